// CSkwDetStreaksBitonal.cpp: streak columns of 1-bit work images.
//
//   CSkwDet_FindStreaksBitonal
//
// A streak of a 1-bit scan is a column that stays a thin line along the
// whole image: dark on the paper (a dirty scanner element) or light across a
// dark background (a failed one). The image is turned a quarter so that each
// column becomes a row whose neighbours (the next columns) lie in the rows
// above and below, and every such row is cut into seven segments along the
// image height; a segment is classed by how much of it is a thin line. A
// row is a streak when the line runs through nearly all middle segments, so
// short rulings, letters and page edges, which cover only part of the
// height, are not taken.
//
// The first search follows dark lines one or two pixels wide (the wide
// classes are tried before the one-pixel classes, so a solid one-pixel line
// reports as wide; the thin kind is a faint line that the wide classes do not
// carry). The second looks at the columns left over for broken dark lines
// (dashes shorter than a quarter inch that start on clean white) and for
// light lines between black neighbours. A light streak right beside a dark
// one is the same fault seen twice; the weaker of the two goes. The list
// comes back sorted by column.
#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

#include "engine/core/toolkit/Rotate90.h"
#include "engine/geometry/pagedetect/CSkwDetStreaks.h"
#include "engine/core/base/Units.h"

namespace {

constexpr int32_t kSegments = 7;
constexpr int32_t kMiddleFirst = 1;   // segments 1 .. 5 are the middle ones
constexpr int32_t kMiddleLast = 5;

// Segment classes: no line, weak evidence, ... , a line through the segment.
constexpr int32_t kClassNone = 0;
constexpr int32_t kClassUnsure = 2;
constexpr int32_t kClassLine = 4;

// First search: lines shorter than this many pixels are ignored; a wide line
// class needs this many line pixels in the segment; a segment with no line
// but more than a quarter of its length white has none.
constexpr int32_t kSearch1MinRun = 4;
constexpr int32_t kSearch1MinLine = 15;
constexpr int32_t kThinPercent = 2;   // percent of line pixels a thin class 4 needs
// Rows kept off the turned image's ends: the wide test looks two rows away.
constexpr int32_t kSearch1Margin = 3;
constexpr int32_t kSearch2Margin = 1;

// Second search: dashes of 4 pixels up to a quarter inch (exclusive);
// light runs of at least 3 pixels.
constexpr int32_t kDashMin = 4;
constexpr int32_t kDashMaxPer200 = 50;   // a quarter inch in 1/200 inch
constexpr int32_t kLightMin = 3;
constexpr int32_t kDarkClassLength = 10;   // dash pixels a dark class 4 needs
constexpr int32_t kDarkClassesNeeded = 2;
constexpr int32_t kLightBlackMax = 15;     // black pixels a light class tolerates
constexpr int32_t kLightStrongLength = 10;
constexpr int32_t kLightTotalMin = 35;     // light pixels over the row
constexpr int32_t kLightTotalSure = 50;    // below this two closed runs are needed
constexpr int32_t kLightClosedNeeded = 2;

// The first pixel of a 1-bit row is the most significant bit; a set bit is white.
inline bool White(const uint8_t* row, int32_t x) { return (row[x >> 3] & (0x80 >> (x & 7))) != 0; }

// 64 pixels from pixel x (a multiple of 64) on: most of a row holds no line
// pixel at all and is passed over a word at a time. Only whole-word masks
// and bit counts are taken, so the byte order within the word is of no
// matter.
constexpr int32_t kWordPixels = 64;
inline uint64_t Word(const uint8_t* row, int32_t x) {
    uint64_t w;
    std::memcpy(&w, row + (x >> 3), sizeof w);
    return w;
}

// A run of pixels that meet a condition, summed into total when it is long
// enough when it ends.
struct Run {
    int32_t length = 0;
    void Extend() { ++length; }
    // Ends the run; returns its length and clears it.
    int32_t End() {
        const int32_t n = length;
        length = 0;
        return n;
    }
};

struct Search1Segment {
    int32_t thin = 0;   // D: pixels of thin runs of at least kSearch1MinRun
    int32_t wide = 0;   // A
    int32_t white = 0;  // W
    int32_t length = 0; // L
};

// Segment [x0, x1) of turned row r (rows r - 2 .. r + 2 exist).
Search1Segment MeasureSearch1(const EngineImage& t, int32_t r, int32_t x0, int32_t x1) {
    const uint8_t* up2 = t.rows[r - 2];
    const uint8_t* up = t.rows[r - 1];
    const uint8_t* row = t.rows[r];
    const uint8_t* down = t.rows[r + 1];
    const uint8_t* down2 = t.rows[r + 2];
    Search1Segment s;
    s.length = std::max(0, x1 - x0);
    Run thin, wide;
    auto endThin = [&]() {
        const int32_t n = thin.End();
        if (n >= kSearch1MinRun) s.thin += n;
    };
    auto endWide = [&]() {
        const int32_t n = wide.End();
        if (n >= kSearch1MinRun) s.wide += n;
    };
    for (int32_t x = x0; x < x1;) {
        // A whole word or byte without a line pixel ends every run: its white
        // pixels are counted in one go.
        if ((x & (kWordPixels - 1)) == 0 && x + kWordPixels <= x1) {
            const uint64_t r = Word(row, x), a = Word(up, x), b = Word(down, x);
            const uint64_t lines = ~r & ((a & (Word(down2, x) | b)) | (~a & Word(up2, x) & b));
            if (lines == 0) {
                s.white += std::popcount(r);
                endThin();
                endWide();
                x += kWordPixels;
                continue;
            }
        }
        if ((x & 7) == 0 && x + 8 <= x1) {
            const size_t i = static_cast<size_t>(x >> 3);
            const uint8_t dark = static_cast<uint8_t>(~row[i]);
            const uint8_t lines = static_cast<uint8_t>(
                dark & ((up[i] & down[i]) | (up[i] & (down2[i] | down[i])) |
                        (~up[i] & up2[i] & down[i])));
            if (lines == 0) {
                s.white += std::popcount(row[i]);
                endThin();
                endWide();
                x += 8;
                continue;
            }
        }
        if (White(row, x)) {
            ++s.white;
            endThin();
            endWide();
            ++x;
            continue;
        }
        const bool upW = White(up, x), downW = White(down, x);
        if (upW && downW)
            thin.Extend();
        else
            endThin();
        const bool wideTop = upW && (White(down2, x) || downW);
        const bool wideBottom = !upW && White(up2, x) && downW;
        if (wideTop || wideBottom)
            wide.Extend();
        else
            endWide();
        ++x;
    }
    endThin();
    endWide();
    return s;
}

int32_t WideClass(const Search1Segment& s, int32_t percent) {
    const int64_t share = static_cast<int64_t>(s.wide + s.white) * percent / 100;
    if (s.wide > share && s.wide >= kSearch1MinLine) return kClassLine;
    if (s.wide < kSearch1MinLine && s.white > s.length / 4) return kClassNone;
    return kClassUnsure;
}

int32_t ThinClass(const Search1Segment& s) {
    const int64_t share = static_cast<int64_t>(s.thin + s.white) * kThinPercent / 100;
    if (s.thin > share) return kClassLine;
    if (s.thin < kSearch1MinLine && s.white > s.length / 4) return kClassNone;
    return kClassUnsure;
}

// A line through the row: at most one middle segment without it, at least
// one with it for sure.
bool LineThrough(const int32_t classes[kSegments]) {
    int32_t none = 0, line = 0;
    for (int32_t k = kMiddleFirst; k <= kMiddleLast; ++k) {
        none += classes[k] == kClassNone;
        line += classes[k] == kClassLine;
    }
    return none <= 1 && line >= 1;
}

int32_t Sum(const int32_t classes[kSegments]) {
    int32_t n = 0;
    for (int32_t k = 0; k < kSegments; ++k) n += classes[k];
    return n;
}

struct Search2Segment {
    int32_t dash = 0;      // dark-line length
    int32_t light = 0;     // light-line length
    int32_t black = 0;     // B
    int32_t closed = 0;    // light runs that ended on a black pixel
};

Search2Segment MeasureSearch2(const EngineImage& t, int32_t r, int32_t x0, int32_t x1,
                              int32_t dashMax) {
    const uint8_t* up = t.rows[r - 1];
    const uint8_t* row = t.rows[r];
    const uint8_t* down = t.rows[r + 1];
    Search2Segment s;
    Run dash, light;
    bool dashOpen = false;   // a dash may run: it began after a white triple
    bool prevTriple = x0 > 0 && White(up, x0 - 1) && White(row, x0 - 1) && White(down, x0 - 1);
    auto endDash = [&]() {
        const int32_t n = dash.End();
        if (n >= kDashMin && n < dashMax) s.dash += n;
        dashOpen = false;
    };
    auto endLight = [&](bool onBlack) {
        const int32_t n = light.End();
        if (n >= kLightMin) {
            s.light += n;
            if (onBlack) ++s.closed;
        }
    };
    for (int32_t x = x0; x < x1;) {
        // A whole word or byte without a dash or light-line pixel ends both
        // runs, the light one on a black pixel when its first pixel is black.
        if ((x & (kWordPixels - 1)) == 0 && x + kWordPixels <= x1) {
            const uint64_t a = Word(up, x), b = Word(row, x), c = Word(down, x);
            if (((~b & a & c) | (b & ~a & ~c)) == 0) {
                const size_t last = static_cast<size_t>((x + kWordPixels - 1) >> 3);
                endDash();
                endLight((row[x >> 3] & 0x80) == 0);
                s.black += kWordPixels - std::popcount(b);
                prevTriple = (up[last] & row[last] & down[last] & 1) != 0;
                x += kWordPixels;
                continue;
            }
        }
        if ((x & 7) == 0 && x + 8 <= x1) {
            const uint8_t a = up[x >> 3], b = row[x >> 3], c = down[x >> 3];
            const uint8_t dash = static_cast<uint8_t>(~b & a & c);
            const uint8_t lightLine = static_cast<uint8_t>(b & ~a & ~c);
            if (dash == 0 && lightLine == 0) {
                endDash();
                endLight((b & 0x80) == 0);
                s.black += 8 - std::popcount(b);
                prevTriple = (a & b & c & 1) != 0;
                x += 8;
                continue;
            }
        }
        const bool upW = White(up, x), w = White(row, x), downW = White(down, x);
        if (w) {
            endDash();
            if (!upW && !downW)
                light.Extend();
            else
                endLight(false);
        } else {
            ++s.black;
            endLight(true);
            if (upW && downW && (dashOpen || prevTriple)) {
                dash.Extend();
                dashOpen = true;
            } else {
                endDash();
            }
        }
        prevTriple = upW && w && downW;
        ++x;
    }
    endDash();
    endLight(false);
    return s;
}

int32_t DarkClass(const Search2Segment& s) { return s.dash >= kDarkClassLength ? kClassLine : kClassNone; }

int32_t LightClass(const Search2Segment& s) {
    if (s.black > kLightBlackMax && s.light < s.black) return kClassNone;
    if (s.light > kLightStrongLength && s.light >= s.black) return kClassLine;
    if (s.light > 0 && s.light >= s.black) return 3;
    if (s.black > 0) return 1;
    return kClassUnsure;
}

// Turned row r shows the image column turnedHeight - r - 1.
int32_t ColumnOf(const EngineImage& t, int32_t r) { return t.height - r - 1; }

bool Listed(const StreakEntry* entries, int32_t n, int32_t column) {
    for (int32_t i = 0; i < n; ++i)
        if (entries[i].column == column) return true;
    return false;
}

void Search1(const EngineImage& t, int32_t percent, int32_t capacity, StreakEntry* entries,
             int32_t* n) {
    const int32_t tw = t.width;
    const int32_t q = std::min(tw, std::max(0, t.xDpi / 4));
    const int32_t u = std::max(0, (tw - t.xDpi / 2) / 5);
    int32_t bounds[kSegments + 1];
    bounds[0] = 0;
    bounds[1] = q;
    for (int32_t k = 2; k < kSegments; ++k) bounds[k] = std::min(tw, bounds[k - 1] + u);
    bounds[kSegments] = tw;
    for (int32_t r = t.height - 1 - kSearch1Margin; r >= kSearch1Margin && *n < capacity; --r) {
        int32_t wide[kSegments], thin[kSegments];
        for (int32_t k = 0; k < kSegments; ++k) {
            const Search1Segment s = MeasureSearch1(t, r, bounds[k], bounds[k + 1]);
            wide[k] = WideClass(s, percent);
            thin[k] = ThinClass(s);
        }
        if (LineThrough(wide))
            entries[(*n)++] = {ColumnOf(t, r), STREAK_DARK_WIDE, Sum(wide)};
        else if (LineThrough(thin))
            entries[(*n)++] = {ColumnOf(t, r), STREAK_DARK_THIN, Sum(thin)};
    }
}

void Search2(const EngineImage& t, int32_t capacity, StreakEntry* entries, int32_t* n) {
    const int32_t tw = t.width;
    const int32_t dashMax = Units_ToPixels(kDashMaxPer200, t.xDpi);
    const int32_t listedBefore = *n;
    for (int32_t r = t.height - 1 - kSearch2Margin; r >= kSearch2Margin && *n < capacity; --r) {
        const int32_t column = ColumnOf(t, r);
        if (Listed(entries, listedBefore, column)) continue;
        int32_t dark[kSegments], light[kSegments];
        int32_t strongDark = 0, lightTotal = 0, closed = 0, lightSome = 0, lightNone = 0;
        for (int32_t k = 0; k < kSegments; ++k) {
            const int32_t x0 = static_cast<int32_t>(static_cast<int64_t>(tw) * k / kSegments);
            const int32_t x1 = static_cast<int32_t>(static_cast<int64_t>(tw) * (k + 1) / kSegments);
            const Search2Segment s = MeasureSearch2(t, r, x0, x1, dashMax);
            dark[k] = DarkClass(s);
            light[k] = LightClass(s);
            strongDark += dark[k] == kClassLine;
            lightTotal += s.light;
            closed += s.closed;
            lightSome += light[k] >= 3;
            lightNone += light[k] == kClassNone;
        }
        if (strongDark >= kDarkClassesNeeded) {
            entries[(*n)++] = {column, STREAK_DARK_SECOND, Sum(dark)};
            continue;
        }
        const bool enough = lightTotal >= kLightTotalMin &&
                            !(lightTotal < kLightTotalSure && closed < kLightClosedNeeded);
        const bool spread = (lightSome >= 1 && lightNone < 2) || (lightSome >= 2 && lightNone < 3);
        if (enough && spread) entries[(*n)++] = {column, STREAK_LIGHT, Sum(light)};
    }
}

// Of a light and a dark streak one column apart, one goes: a wide dark line
// always wins, otherwise the higher class sum (the light one on a tie when it
// lies right of the dark one, the dark one when it lies left).
void DropTwinStreaks(StreakEntry* entries, int32_t* n) {
    // A dropped entry's column becomes kGone until the list is packed.
    constexpr int32_t kGone = INT32_MIN;
    for (int32_t i = 0; i < *n; ++i) {
        for (int32_t j = i + 1; j < *n && entries[i].column != kGone; ++j) {
            if (entries[j].column == kGone) continue;
            const int32_t d = entries[j].column - entries[i].column;
            if (d != 1 && d != -1) continue;
            if ((entries[i].kind == STREAK_LIGHT) == (entries[j].kind == STREAK_LIGHT)) continue;
            StreakEntry& e = entries[d == 1 ? i : j];   // the left one of the two
            StreakEntry& l = entries[d == 1 ? j : i];
            if (l.kind != STREAK_LIGHT) {
                const bool lightGoes = l.kind == STREAK_DARK_WIDE || l.classSum > e.classSum;
                (lightGoes ? e : l).column = kGone;
            } else {
                const bool darkGoes = e.kind != STREAK_DARK_WIDE && l.classSum >= e.classSum;
                (darkGoes ? e : l).column = kGone;
            }
        }
    }
    int32_t kept = 0;
    for (int32_t i = 0; i < *n; ++i)
        if (entries[i].column != kGone) entries[kept++] = entries[i];
    *n = kept;
}

}  // namespace

EngineStatus CSkwDet_FindStreaksBitonal(EngineImage image, int32_t searches, int32_t percent,
                                        int32_t capacity, StreakEntry* entries, int32_t* count) {
    if (count != nullptr) *count = 0;
    if (entries == nullptr || count == nullptr) return ENGINE_BAD_ARGUMENT;
    if (image.bits != 1 || !Image_IsValid(image)) return ENGINE_BAD_ARGUMENT;
    capacity = std::max(0, capacity);

    ImageOwner turned;
    const EngineStatus rc = Rotate_90(image, turned.get());
    if (rc != ENGINE_OK) return rc;
    const EngineImage& t = *turned;

    int32_t n = 0;
    if ((searches & STREAK_SEARCH_LINES) != 0 && t.height > 2 * kSearch1Margin)
        Search1(t, percent, capacity, entries, &n);
    if ((searches & STREAK_SEARCH_BROKEN) != 0 && t.height > 2 * kSearch2Margin)
        Search2(t, capacity, entries, &n);
    DropTwinStreaks(entries, &n);
    std::stable_sort(entries, entries + n,
                     [](const StreakEntry& a, const StreakEntry& b) { return a.column < b.column; });
    *count = n;
    return ENGINE_OK;
}
