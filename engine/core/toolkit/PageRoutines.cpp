// Page-level image routines: resolution correction, the scanner-background
// mask and fill, the light-and-neutral test and the content split search.
#include "engine/core/toolkit/PageRoutines.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "engine/core/toolkit/Bits.h"
#include "engine/core/toolkit/Color.h"
#include "engine/core/toolkit/Components.h"
#include "engine/core/base/Mem.h"
#include "engine/core/toolkit/Pixel.h"
#include "engine/core/toolkit/Rotate90.h"

namespace {

int PixelSize(const EngineImage& im) { return im.bits == 8 ? 1 : im.channels; }

// Index and weight tables of a one-dimensional stretch from n source samples
// at resolution lowDpi to the samples of highDpi.
struct Stretch {
    PoolArray<int32_t> lo, hi, wLo, wHi;
    bool Build(int32_t outCount, int32_t n, int64_t lowDpi, int64_t highDpi) {
        lo = PoolArray<int32_t>::Uninitialised(size_t(outCount));
        hi = PoolArray<int32_t>::Uninitialised(size_t(outCount));
        wLo = PoolArray<int32_t>::Uninitialised(size_t(outCount));
        wHi = PoolArray<int32_t>::Uninitialised(size_t(outCount));
        if (!lo || !hi || !wLo || !wHi) return false;
        for (int32_t j = 0; j < outCount; ++j) {
            int64_t l = j * lowDpi / highDpi, h = (j + 1) * lowDpi / highDpi;
            wLo[j] = int32_t(highDpi * h - lowDpi * j);
            wHi[j] = int32_t(lowDpi * (j + 1) - highDpi * h);
            // The last sample lies past the source; every index stays inside it.
            lo[j] = int32_t(std::min<int64_t>(l, n - 1));
            hi[j] = int32_t(std::min<int64_t>(h, n - 1));
        }
        return true;
    }
};

// Repeats rows of a 1-bit image (nearest row) for xDpi > yDpi.
EngineStatus RepeatBitonalRows(const EngineImage& src, EngineImage* dest) {
    const int64_t h = int64_t(src.height) * src.xDpi / src.yDpi;
    if (h <= 0 || h > INT32_MAX) return Engine_Error(ENGINE_BAD_ARGUMENT);
    EngineStatus rc = Image_Alloc(dest, 1, src.channels, src.stride, src.width, int32_t(h), src.xDpi, src.xDpi, 0);
    if (rc != ENGINE_OK) return rc;
    for (int64_t i = 0; i < h; ++i) {
        const int64_t s = std::min<int64_t>(i * src.yDpi / src.xDpi, src.height - 1);
        std::memcpy(dest->rows[i], src.rows[s], size_t(dest->stride));
    }
    return ENGINE_OK;
}

}  // namespace

EngineStatus Page_CorrectAspectDpi(EngineImage src, EngineImage* dest) {
    if (dest == nullptr || !Image_IsValid(src) || src.xDpi <= 0 || src.yDpi <= 0)
        return Engine_Error(ENGINE_BAD_ARGUMENT);
    if (src.xDpi == src.yDpi) return 3;
    if (Image_CheckEmpty(dest) != ENGINE_OK) return Engine_Error(ENGINE_BAD_ARGUMENT);

    if (src.bits == 1) {
        if (src.xDpi > src.yDpi) return RepeatBitonalRows(src, dest);
        // Turn so that the higher resolution runs along the rows, repeat, turn back.
        ImageOwner turned, repeated;
        EngineStatus rc = Rotate_QuarterTurns(src, turned.get(), 3);
        if (rc == ENGINE_OK) rc = RepeatBitonalRows(*turned, repeated.get());
        if (rc == ENGINE_OK) rc = Rotate_QuarterTurns(*repeated, dest, 1);
        return rc;
    }

    const int n = PixelSize(src);
    const int colours = src.bits == 8 ? 1 : 3;
    if (src.xDpi < src.yDpi) {
        // Wider: blend neighbouring columns.
        const int64_t w = int64_t(src.width) * src.yDpi / src.xDpi;
        if (w <= 0 || w > INT32_MAX / 4) return Engine_Error(ENGINE_BAD_ARGUMENT);
        Stretch t;
        if (!t.Build(int32_t(w), src.width, src.xDpi, src.yDpi)) return Engine_Error(ENGINE_NO_MEMORY);
        EngineStatus rc = Image_Alloc(dest, src.bits, src.channels, -1, int32_t(w), src.height, src.yDpi, src.yDpi, 0);
        if (rc != ENGINE_OK) return rc;
        const int32_t x = src.xDpi;
        for (int32_t y = 0; y < src.height; ++y) {
            const uint8_t* s = src.rows[y];
            uint8_t* d = dest->rows[y];
            for (int32_t j = 0; j < int32_t(w); ++j, d += n) {
                const uint8_t* pl = s + size_t(t.lo[j]) * n;
                const uint8_t* ph = s + size_t(t.hi[j]) * n;
                if (t.lo[j] == t.hi[j]) {
                    for (int c = 0; c < colours; ++c) d[c] = pl[c];
                    continue;
                }
                for (int c = 0; c < colours; ++c) d[c] = uint8_t((ph[c] * t.wHi[j] + pl[c] * t.wLo[j]) / x);
            }
        }
        return ENGINE_OK;
    }

    // Taller: blend neighbouring rows, every byte of the row.
    const int64_t h = int64_t(src.height) * src.xDpi / src.yDpi;
    if (h <= 0 || h > INT32_MAX) return Engine_Error(ENGINE_BAD_ARGUMENT);
    Stretch t;
    if (!t.Build(int32_t(h), src.height, src.yDpi, src.xDpi)) return Engine_Error(ENGINE_NO_MEMORY);
    EngineStatus rc = Image_Alloc(dest, src.bits, src.channels, src.stride, src.width, int32_t(h), src.xDpi, src.xDpi, 0);
    if (rc != ENGINE_OK) return rc;
    const int32_t yd = src.yDpi, bytes = std::min(src.stride, dest->stride);
    for (int32_t i = 0; i < int32_t(h); ++i) {
        const uint8_t* pl = src.rows[t.lo[i]];
        const uint8_t* ph = src.rows[t.hi[i]];
        uint8_t* d = dest->rows[i];
        if (t.lo[i] == t.hi[i]) {
            std::memcpy(d, pl, size_t(bytes));
            continue;
        }
        const int32_t a = t.wHi[i], b = t.wLo[i];
        for (int32_t k = 0; k < bytes; ++k) d[k] = uint8_t((ph[k] * a + pl[k] * b) / yd);
    }
    return ENGINE_OK;
}

// ---------------------------------------------------------------------------
// Scanner background
// ---------------------------------------------------------------------------

EngineStatus Page_ScannerBackgroundMask(int32_t contourTest, int32_t growth, EngineImage image,
                                        const uint8_t* lower, const uint8_t* upper, int32_t contourPercent,
                                        EngineImage* mask) {
    if (mask == nullptr || lower == nullptr || upper == nullptr || !Image_IsValid(image) || image.bits == 1)
        return Engine_Error(ENGINE_BAD_ARGUMENT);
    if (Image_CheckEmpty(mask) != ENGINE_OK) return Engine_Error(ENGINE_BAD_ARGUMENT);
    const int32_t w = image.width, h = image.height;
    EngineStatus rc = Image_Alloc(mask, 1, 1, -1, w, h, image.xDpi, image.yDpi, 1);
    if (rc != ENGINE_OK) return rc;

    const int n = PixelSize(image);
    const bool gray = image.bits == 8;
    for (int32_t y = 0; y < h; ++y) {
        const uint8_t* s = image.rows[y];
        uint8_t* m = mask->rows[y];
        for (int32_t x = 0; x < w; ++x, s += n) {
            bool bkg;
            if (gray)
                bkg = (s[0] >= lower[0] && s[0] <= upper[0]) || s[0] == 0;
            else
                bkg = (s[0] >= lower[0] && s[0] <= upper[0] && s[1] >= lower[1] && s[1] <= upper[1] &&
                       s[2] >= lower[2] && s[2] <= upper[2]) ||
                      (s[0] == 0 && s[1] == 0 && s[2] == 0);
            if (bkg) m[x >> 3] |= uint8_t(0x80u >> (x & 7));
        }
    }
    // The two outermost rows and columns on every side.
    Bits_FillRect(mask, 0, 0, w - 1, 1, 1);
    Bits_FillRect(mask, 0, h - 2, w - 1, h - 1, 1);
    Bits_FillRect(mask, 0, 0, 1, h - 1, 1);
    Bits_FillRect(mask, w - 2, 0, w - 1, h - 1, 1);
    // Grow the set area by one pixel all round.
    Convert_Invert(*mask, mask);
    rc = Bits_Erode3x3(mask, nullptr);
    Convert_Invert(*mask, mask);
    if (rc != ENGINE_OK) {
        Image_Free(mask);
        return rc;
    }

    RunList runs;
    RunList_Init(&runs);
    ComponentList list;
    ComponentList_Init(&list);
    rc = RunList_Build(*mask, &runs);
    if (rc == ENGINE_OK)
        rc = Stats_LabelComponents(*mask, INT32_MAX, 0, runs.oneCount, runs.oneRuns, runs.oneRowStart, 1, &list);
    if (rc == ENGINE_OK) {
        // Only background connected to the image border counts.
        for (int32_t i = 0; i < list.count; ++i) {
            const ComponentItem& c = list.items[i];
            if (c.firstColumn > 0 && c.lastColumn < w - 1 && c.firstRow > 0 && c.lastRow < h - 1)
                Bits_ClearRuns(c.runCount, c.runs, mask, 0, 0);
        }
        if (growth > 0) {
            for (int32_t i = 0; i < list.count; ++i) {
                const ComponentItem& c = list.items[i];
                if (c.firstColumn > 0 && c.lastColumn < w - 1 && c.firstRow > 0 && c.lastRow < h - 1) continue;
                for (int32_t k = 0; k < c.runCount; ++k) {
                    const BitRun& r = c.runs[k];
                    Bits_FillRect(mask, r.first - growth, r.row - growth, r.last + growth, r.row + growth, 1);
                }
            }
        }
    }
    ComponentList_Free(&list);
    RunList_Free(&runs);

    if (rc == ENGINE_OK && contourTest) {
        rc = RunList_Build(*mask, &runs);
        if (rc == ENGINE_OK) {
            const int32_t longRun = image.xDpi / 10;
            int64_t rows = 0, sum = 0;
            int32_t k = 0;
            for (int32_t y = image.yDpi / 2; y <= h - image.yDpi / 2 - 1; ++y) {
                while (k < runs.oneCount && runs.oneRuns[k].row < y) ++k;
                int32_t count = 0;
                int64_t lengths = 0;
                for (int32_t j = k; j < runs.oneCount && runs.oneRuns[j].row == y; ++j) {
                    const int32_t len = runs.oneRuns[j].last - runs.oneRuns[j].first;
                    if (len > longRun) {
                        ++count;
                        lengths += len;
                    }
                }
                if (count >= 2) {
                    ++rows;
                    sum += lengths;
                }
            }
            if (rows > image.xDpi && contourPercent * rows / 100 < sum) Image_Fill(mask, 0);
        }
        RunList_Free(&runs);
    }
    if (rc != ENGINE_OK) Image_Free(mask);
    return rc;
}

void Page_FillScannerBackground(EngineImage mask, const uint8_t* colour, EngineImage* target) {
    if (mask.rows == nullptr || colour == nullptr || target == nullptr || !Image_IsValid(*target)) return;
    if (mask.width <= 0 || mask.height <= 0) return;
    const int32_t w = target->width, h = target->height;
    const int n = PixelSize(*target);
    auto paint = [&](uint8_t* p) {
        if (target->bits == 8) {
            p[0] = colour[0];
        } else {
            p[0] = colour[0];
            p[1] = colour[1];
            p[2] = colour[2];
        }
    };
    if (mask.width == w && mask.height == h) {
        for (int32_t y = 0; y < h; ++y) {
            const uint8_t* m = mask.rows[y];
            uint8_t* t = target->rows[y];
            if (target->bits == 1) {
                const int32_t bytes = std::min(mask.stride, target->stride);
                for (int32_t i = 0; i < bytes; ++i) t[i] |= m[i];
                continue;
            }
            for (int32_t x = 0; x < w; ++x)
                if (m[x >> 3] & (0x80u >> (x & 7))) paint(t + size_t(x) * n);
        }
        return;
    }
    // Another size: mask index = index x 100 / scale, kept inside the mask (a
    // target more than 100 times narrower would give a scale of 0).
    const int32_t scale = std::max<int32_t>(1, int32_t(int64_t(w) * 100 / mask.width));
    const int32_t maskBytes = (mask.width + 7) / 8;
    for (int32_t y = 0; y < h; ++y) {
        const int32_t my = int32_t(std::min<int64_t>(int64_t(y) * 100 / scale, mask.height - 1));
        const uint8_t* m = mask.rows[my];
        uint8_t* t = target->rows[y];
        if (target->bits == 1) {
            // Whole bytes: byte k takes mask byte k x 100 / scale.
            const int32_t bytes = (w + 7) / 8;
            for (int32_t k = 0; k < bytes; ++k)
                t[k] |= m[std::min<int64_t>(int64_t(k) * 100 / scale, maskBytes - 1)];
            continue;
        }
        for (int32_t x = 0; x < w; ++x) {
            const int32_t mx = int32_t(std::min<int64_t>(int64_t(x) * 100 / scale, mask.width - 1));
            if (m[mx >> 3] & (0x80u >> (mx & 7))) paint(t + size_t(x) * n);
        }
    }
}

int32_t Tone_LevelStretch(uint8_t first, uint8_t second, uint8_t third, uint8_t high, uint8_t low,
                          uint8_t margin) {
    int level = low;
    if (low < high) {
        if (int(low) + margin < 256) {
            const double t = double(high - low) / double(256 - margin - low);
            const double u = high - 256.0 * t;
            auto ok = [&](int a, int b) {
                const int small = std::min(a, b), large = std::max(a, b);
                return small >= u + t * large;
            };
            return ok(first, second) && ok(first, third) && ok(third, second) ? 1 : 0;
        }
        level = high;
    }
    return first >= level && second >= level && third >= level ? 1 : 0;
}

// ---------------------------------------------------------------------------
// Content split search
// ---------------------------------------------------------------------------

namespace {

// Split of lines lo..hi (columns or rows) whose marked pixels lie between
// first[k] and last[k] along the other axis (posLo..posHi; none: posHi + 1 and
// posLo - 1). Outputs in line terms: A spans lo..aEnd, B spans bStart..hi.
struct SplitResult {
    bool found = false;
    int64_t best = 0;
    int32_t aEnd = 0, bStart = 0;
    int32_t aFirst = 0, aLast = 0, bFirst = 0, bLast = 0;
};

bool SplitLines(const int32_t* first, const int32_t* last, int32_t lo, int32_t hi, int32_t posLo,
                int32_t posHi, int64_t minimum, SplitResult* out) {
    const int32_t n = hi - lo + 1;
    auto pMin = PoolArray<int32_t>::Uninitialised(size_t(n));
    auto pMax = PoolArray<int32_t>::Uninitialised(size_t(n));
    auto sMin = PoolArray<int32_t>::Uninitialised(size_t(n));
    auto sMax = PoolArray<int32_t>::Uninitialised(size_t(n));
    const bool ok = pMin && pMax && sMin && sMax;
    if (ok) {
        for (int32_t k = 0; k < n; ++k) {
            pMin[k] = k ? std::min(pMin[k - 1], first[k]) : first[k];
            pMax[k] = k ? std::max(pMax[k - 1], last[k]) : last[k];
        }
        for (int32_t k = n - 1; k >= 0; --k) {
            sMin[k] = k < n - 1 ? std::min(sMin[k + 1], first[k]) : first[k];
            sMax[k] = k < n - 1 ? std::max(sMax[k + 1], last[k]) : last[k];
        }
        const int64_t across = int64_t(posHi) - posLo + 1;
        int64_t best = -1;
        for (int32_t b = lo + 1; b < hi;) {
            int32_t i = b;
            while (i < hi && first[i - lo] > posHi) ++i;  // first line with a marked pixel
            const int32_t a = b - 1 - lo, c = i - lo;
            const int64_t area = (int64_t(pMin[a]) - posLo + posHi - pMax[a]) * (b - lo) +
                                 (int64_t(sMin[c]) - posLo + posHi - sMax[c]) * (hi - i + 1) +
                                 int64_t(i - b) * across;
            if (area > best) {
                best = area;
                out->aEnd = b - 1;
                out->bStart = i;
                out->aFirst = pMin[a];
                out->aLast = pMax[a];
                out->bFirst = sMin[c];
                out->bLast = sMax[c];
            }
            b = i + 1;
        }
        out->found = best > minimum;
        out->best = out->found ? best : 0;
    }
    return ok;
}

bool ClampRegion(const EngineImage& im, int32_t* l, int32_t* t, int32_t* r, int32_t* b) {
    *l = std::max(*l, 0);
    *t = std::max(*t, 0);
    *r = std::min(*r, im.width - 1);
    *b = std::min(*b, im.height - 1);
    return *l <= *r && *t <= *b;
}

enum class Axis { Columns, Rows };

EngineStatus Split(Axis axis, EngineImage image, int32_t left, int32_t top, int32_t right, int32_t bottom,
                   int64_t minimum, int32_t* rectA, int32_t* rectB, int32_t* found, int64_t* bestArea) {
    if (found) *found = 0;
    if (bestArea) *bestArea = 0;
    if (!Image_IsValid(image) || image.bits != 8 || !rectA || !rectB || !found || !bestArea)
        return Engine_Error(ENGINE_BAD_ARGUMENT);
    if (!ClampRegion(image, &left, &top, &right, &bottom)) return ENGINE_OK;
    const bool cols = axis == Axis::Columns;
    const int32_t lo = cols ? left : top, hi = cols ? right : bottom;
    const int32_t posLo = cols ? top : left, posHi = cols ? bottom : right;
    const int32_t n = hi - lo + 1;
    auto first = PoolArray<int32_t>::Uninitialised(size_t(n));
    auto last = PoolArray<int32_t>::Uninitialised(size_t(n));
    if (!first || !last) return Engine_Error(ENGINE_NO_MEMORY);
    for (int32_t k = 0; k < n; ++k) {
        first[k] = posHi + 1;
        last[k] = posLo - 1;
    }
    const int px = image.channels;
    for (int32_t y = top; y <= bottom; ++y) {
        const uint8_t* r = image.rows[y];
        for (int32_t x = left; x <= right; ++x) {
            if (r[size_t(x) * px] != 255) continue;
            const int32_t line = (cols ? x : y) - lo, pos = cols ? y : x;
            first[line] = std::min(first[line], pos);
            last[line] = std::max(last[line], pos);
        }
    }
    SplitResult s;
    const bool ok = SplitLines(first.get(), last.get(), lo, hi, posLo, posHi, minimum, &s);
    if (!ok) return Engine_Error(ENGINE_NO_MEMORY);
    *bestArea = s.best;
    if (!s.found) return ENGINE_OK;
    *found = 1;
    if (cols) {
        const int32_t a[4] = {left, s.aFirst, s.aEnd, s.aLast}, b[4] = {s.bStart, s.bFirst, right, s.bLast};
        std::memcpy(rectA, a, sizeof a);
        std::memcpy(rectB, b, sizeof b);
    } else {
        const int32_t a[4] = {s.aFirst, top, s.aLast, s.aEnd}, b[4] = {s.bFirst, s.bStart, s.bLast, bottom};
        std::memcpy(rectA, a, sizeof a);
        std::memcpy(rectB, b, sizeof b);
    }
    return ENGINE_OK;
}

}  // namespace

EngineStatus Page_SplitContentColumns(EngineImage image, int32_t left, int32_t top, int32_t right,
                                      int32_t bottom, int64_t minimum, int32_t* rectA, int32_t* rectB,
                                      int32_t* found, int64_t* bestArea) {
    return Split(Axis::Columns, image, left, top, right, bottom, minimum, rectA, rectB, found, bestArea);
}

EngineStatus Page_SplitContentRows(EngineImage image, int32_t left, int32_t top, int32_t right, int32_t bottom,
                                   int64_t minimum, int32_t* rectA, int32_t* rectB, int32_t* found,
                                   int64_t* bestArea) {
    return Split(Axis::Rows, image, left, top, right, bottom, minimum, rectA, rectB, found, bestArea);
}

EngineStatus Page_ContentBounds(EngineImage image, int32_t left, int32_t top, int32_t right, int32_t bottom,
                                int64_t minimum, int32_t* rectA, int32_t* rectB, int32_t* found) {
    if (found == nullptr || rectA == nullptr || rectB == nullptr) return Engine_Error(ENGINE_BAD_ARGUMENT);
    *found = 0;
    int32_t ca[4], cb[4], ra[4], rb[4], cf = 0, rf = 0;
    int64_t cArea = 0, rArea = 0;
    EngineStatus rc = Page_SplitContentColumns(image, left, top, right, bottom, minimum, ca, cb, &cf, &cArea);
    if (rc != ENGINE_OK) return rc;
    rc = Page_SplitContentRows(image, left, top, right, bottom, minimum, ra, rb, &rf, &rArea);
    if (rc != ENGINE_OK) return rc;
    const bool rows = rArea >= cArea;
    if (rows ? rf : cf) {
        *found = 1;
        std::memcpy(rectA, rows ? ra : ca, sizeof ca);
        std::memcpy(rectB, rows ? rb : cb, sizeof cb);
    }
    return ENGINE_OK;
}
