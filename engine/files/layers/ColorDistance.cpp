// ColorDistance.cpp: L*u*v* distances, histogram clusters and the palette of
// a page's ink (ColorDistance.h).
#include "engine/files/layers/ColorDistance.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "engine/core/base/EngineImage.h"
#include "engine/core/base/Mem.h"
#include "engine/core/toolkit/ComponentFilters.h"
#include "engine/core/toolkit/Pixel.h"

namespace {

// The histogram sits in a volume padded by 3 cells on every side, so that the
// 5 x 5 cube of a peak and the 3 x 3 x 3 step beyond it never leave it.
constexpr int32_t kPad = 3;
constexpr int32_t kSide = COLOR_LAYER_HIST_SIDE + 2 * kPad;   // 38
constexpr int32_t kCells = kSide * kSide * kSide;
constexpr int32_t kStrideR = kSide * kSide, kStrideG = kSide;
// Samples are taken this far in from the image borders: scanner edges and
// the page frame are not ink.
constexpr int32_t kBorder = 10;
// Passes of the palette's gap filling: a cell 32 steps from any label is
// farther than any ink hue from another.
constexpr int32_t kGapPasses = 32;

// Reference white and the CIE constants of the L*u*v* conversion.
constexpr double kYThreshold = 2.267136;   // 255 x 0.008856, compared with Y itself
constexpr double kUn = 0.1978394, kVn = 0.4683422;

// Expects a cell number packed as 5 bits each of red, green and blue, blue lowest. Cell 0 lands on
// 3 x 1444 + 3 x 38 + 3 = 4449, so a move of up to three cells along each axis still addresses the
// volume.
inline int32_t Padded(int32_t cell) {
    int32_t r = cell >> 10, g = (cell >> 5) & 31, b = cell & 31;
    return (r + kPad) * kStrideR + (g + kPad) * kStrideG + (b + kPad);
}

// The weights add up to 10, so for channels of 0 to 255 the result stays within a byte: white
// gives 2550 / 10 = 255, pure blue 25.
inline uint8_t Brightness(int32_t red, int32_t green, int32_t blue) {
    return uint8_t((7 * green + 2 * red + blue) / 10);
}

void SetColor(PaletteColor* c, int32_t red, int32_t green, int32_t blue) {
    c->red = uint8_t(red);
    c->green = uint8_t(green);
    c->blue = uint8_t(blue);
    c->brightness = Brightness(red, green, blue);
}

// Labels of all cells through the remap table (n and other labels >= size
// of the table keep their value).
void ApplyRemap(int32_t* labels, const int32_t* remap, int32_t n) {
    // Each label is looked up just once, so a remap that swaps numbers works in place. The table
    // needs n + 1 entries because label n is looked up as well.
    for (int32_t i = 0; i < COLOR_LAYER_HIST_CELLS; ++i)
        if (labels[i] >= 0 && labels[i] <= n) labels[i] = remap[labels[i]];
}

}  // namespace

void ColorLayer_RgbToLuv(int32_t red, int32_t green, int32_t blue, double* L, double* u, double* v) {
    const double R = red, G = green, B = blue;
    const double X = 0.412453 * R + 0.35758 * G + 0.180423 * B;
    const double Y = 0.212671 * R + 0.71516 * G + 0.072169 * B;
    const double Z = 0.019334 * R + 0.119193 * G + 0.950227 * B;
    // Y runs from 0 to 255, hence the division: white has Y = 255 and L = 116 - 16 = 100. Near
    // black the cube root gives way to a straight line, which reaches L = 0 at Y = 0.
    const double l = Y > kYThreshold ? 116.0 * std::cbrt(Y / 255.0) - 16.0 : 903.3 * Y / 255.0;
    const double d = X + 15.0 * Y + 3.0 * Z;
    double up = 0, vp = 0;
    // Black has d = 0 and must not be divided by. The zeros left in up and vp do no harm, as l is
    // 0 too and makes u and v 0.
    if (d > 0.00001) {
        up = 4.0 * X / d;
        vp = 9.0 * Y / d;
    }
    *L = l;
    *u = 13.0 * l * (up - kUn);
    *v = 13.0 * l * (vp - kVn);
}

double ColorLayer_LuvDistance(double L1, double u1, double v1, double L2, double u2, double v2) {
    const double a = L1 - L2, b = u1 - u2, c = v1 - v2;
    return std::sqrt(a * a + b * b + c * c);
}

void ColorLayer_LinearLuv(int32_t red, int32_t green, int32_t blue, int32_t* linear, double* L,
                          double* u, double* v) {
    // Squaring approximates linear light and keeps the byte scale: 255 becomes 65025 >> 8 = 254,
    // and values below 16 become 0. The linear brightness therefore runs from 0 to 10 x 254 =
    // 2540, ten times the scale of Brightness.
    const int32_t r = (red * red) >> 8, g = (green * green) >> 8, b = (blue * blue) >> 8;
    *linear = 7 * g + 2 * r + b;
    ColorLayer_RgbToLuv(r, g, b, L, u, v);
}

// Stretches the L*u*v* distance as the brightness gap grows: a gap of 255, if within the limit,
// multiplies it by 2550 / 2295, about 1.11. Beyond the limit the plain distance is returned.
// Brightnesses from ColorLayer_LinearLuv differ by at most 2540, which keeps the divisor at 10 or
// more.
double ColorLayer_WeightedDistance(double L1, double u1, double v1, int32_t linear1, double L2,
                                   double u2, double v2, int32_t linear2) {
    const double D = ColorLayer_LuvDistance(L1, u1, v1, L2, u2, v2);
    const int32_t b = std::abs(linear1 - linear2);
    if (b > COLOR_LAYER_MAX_LINEAR) return D;
    return D * 2550.0 / (2550.0 - b);
}

// The reference colour comes in already converted, so a caller testing many pixels converts it
// once. Its four values must come from ColorLayer_LinearLuv, as those in the palette entries do;
// values from ColorLayer_RgbToLuv are on another scale.
double ColorLayer_PixelDistance(int32_t red, int32_t green, int32_t blue, double L, double u,
                                double v, int32_t linear) {
    int32_t lin = 0;
    double l, uu, vv;
    ColorLayer_LinearLuv(red, green, blue, &lin, &l, &uu, &vv);
    return ColorLayer_WeightedDistance(l, uu, vv, lin, L, u, v, linear);
}

// Works on the channel values as they are, without the squaring and the brightness stretch, so its
// results can't be held against the same threshold as those of ColorLayer_PixelDistance.
double ColorLayer_RgbDistance(int32_t red1, int32_t green1, int32_t blue1, int32_t red2,
                              int32_t green2, int32_t blue2) {
    double L1, u1, v1, L2, u2, v2;
    ColorLayer_RgbToLuv(red1, green1, blue1, &L1, &u1, &v1);
    ColorLayer_RgbToLuv(red2, green2, blue2, &L2, &u2, &v2);
    return ColorLayer_LuvDistance(L1, u1, v1, L2, u2, v2);
}

// Sorts the largest count first. Entries of equal count compare as equal, and qsort leaves their
// order open.
int ColorLayer_CompareByCount(const void* a, const void* b) {
    const int32_t ca = static_cast<const PaletteColor*>(a)->count;
    const int32_t cb = static_cast<const PaletteColor*>(b)->count;
    return ca > cb ? -1 : ca < cb ? 1 : 0;
}

int ColorLayer_CompareBytes(const void* a, const void* b) {
    const uint8_t x = *static_cast<const uint8_t*>(a), y = *static_cast<const uint8_t*>(b);
    return x < y ? -1 : x > y ? 1 : 0;
}

// Claims up to n clusters, strongest first, by repeatedly taking the unclaimed cell with the
// largest 3 x 3 x 3 sum as a peak. Labels 0 to n - 1 are clusters and n means unclaimed; all of
// them must fit the byte volume, hence the limit of 255.
EngineStatus ColorLayer_FindDominantColors(const uint32_t* histogram, int32_t* labels, int32_t n) {
    if (!histogram || !labels || n < 1 || n > 255) return Engine_Error(ENGINE_BAD_ARGUMENT);
    PoolArray<uint32_t> counts = PoolArray<uint32_t>::Zeroed(size_t(kCells));
    PoolArray<uint64_t> sums = PoolArray<uint64_t>::Zeroed(size_t(kCells));
    PoolArray<uint8_t> label = PoolArray<uint8_t>::Uninitialised(size_t(kCells));
    if (!counts || !sums || !label) return Engine_Error(ENGINE_NO_MEMORY);
    for (int32_t i = 0; i < COLOR_LAYER_HIST_CELLS; ++i) counts[size_t(Padded(i))] = histogram[i];
    // The padding gets n as well. A cube at the edge may claim padding cells, but they have count
    // 0, are not searched for peaks and are not copied back.
    std::memset(label.get(), n, size_t(kCells));
    // The 3 x 3 x 3 sums do not change while clusters are claimed: once.
    for (int32_t i = 0; i < COLOR_LAYER_HIST_CELLS; ++i) {
        const int32_t c = Padded(i);
        uint64_t s = 0;
        for (int dr = -1; dr <= 1; ++dr)
            for (int dg = -1; dg <= 1; ++dg)
                for (int db = -1; db <= 1; ++db) s += counts[size_t(c + dr * kStrideR + dg * kStrideG + db)];
        sums[size_t(c)] = s;
    }
    for (int32_t m = 0; m < n; ++m) {
        uint64_t best = 0;
        int32_t peak = -1;
        for (int32_t i = 0; i < COLOR_LAYER_HIST_CELLS; ++i) {
            const int32_t c = Padded(i);
            // Starting from best = 0 with a strict comparison means that a cell with an empty
            // neighbourhood is no peak, and that the lowest cell wins a tie.
            if (label[size_t(c)] == n && sums[size_t(c)] > best) {
                best = sums[size_t(c)];
                peak = c;
            }
        }
        // No populated neighbourhood is left, so the remaining cluster numbers stay without cells.
        if (peak < 0) break;
        // The cube, then one downhill step from each cell the cube claimed.
        int32_t claimed[125];
        int32_t claimedCount = 0;
        for (int dr = -2; dr <= 2; ++dr)
            for (int dg = -2; dg <= 2; ++dg)
                for (int db = -2; db <= 2; ++db) {
                    const int32_t c = peak + dr * kStrideR + dg * kStrideG + db;
                    // Cells of earlier, stronger clusters are not taken over, so a later cube may
                    // claim fewer than its 125 cells.
                    if (label[size_t(c)] != n) continue;
                    label[size_t(c)] = uint8_t(m);
                    claimed[claimedCount++] = c;
                }
        // Cells labelled here are not added to claimed, which limits growth to one cell beyond the
        // cube. Only strictly smaller counts are taken: a cell of 40 claims a neighbour of 12, but
        // not one of 40 or 55, so the cluster does not climb towards another peak.
        for (int32_t k = 0; k < claimedCount; ++k) {
            const int32_t c = claimed[k];
            for (int dr = -1; dr <= 1; ++dr)
                for (int dg = -1; dg <= 1; ++dg)
                    for (int db = -1; db <= 1; ++db) {
                        const int32_t e = c + dr * kStrideR + dg * kStrideG + db;
                        if (label[size_t(e)] == n && counts[size_t(e)] < counts[size_t(c)])
                            label[size_t(e)] = uint8_t(m);
                    }
        }
    }
    for (int32_t i = 0; i < COLOR_LAYER_HIST_CELLS; ++i) labels[i] = label[size_t(Padded(i))];
    return ENGINE_OK;
}

// Finds up to n ink colours, most frequent first; ink pixels are the clear bits. colors and remap
// need n + 1 entries, labels one per histogram cell. On return, labels 0 to *kept - 1 index the
// sorted colors, and n marks cells without a kept colour.
EngineStatus ColorLayer_RegionColors(EngineImage color, EngineImage ink, PaletteColor* colors,
                                     int32_t* kept, int32_t n, int32_t* remap, int32_t* labels) {
    if (kept) *kept = 0;
    if (!colors || !kept || !remap || !labels || n < 1 || n > 255 || !Image_IsValid(color) ||
        color.bits != 24 || !Image_IsValid(ink) || ink.bits != 1 || ink.width != color.width ||
        ink.height != color.height)
        return Engine_Error(ENGINE_BAD_ARGUMENT);
    const int32_t w = color.width, h = color.height;

    // first: the ink less a one-pixel rim (white grown); second: the ink
    // closed and then grown, which thin strokes do not survive.
    ImageOwner first, second;
    EngineStatus st = Image_Duplicate(ink, first.get());
    if (st == ENGINE_OK) st = Bits_Dilate3x3(first.get(), nullptr);
    if (st == ENGINE_OK) st = Image_AllocFilled(ink, second.get(), 0, 0);
    if (st == ENGINE_OK) st = Bits_CloseInRect(ink, second.get(), 0, 0, w - 1, h - 1, 0, 1, 1);
    if (st == ENGINE_OK) st = Bits_Erode3x3(second.get(), nullptr);
    if (st != ENGINE_OK) return st;
    // The last w % 8 columns are left out here, which has no effect on the histogram: it stops 10
    // columns before the right border.
    const int32_t wholeBytes = w / 8;
    for (int32_t y = 2; y < h - 2; ++y) {
        uint8_t* f = first->rows[y];
        const uint8_t* s = second->rows[y];
        const uint8_t* m = ink.rows[y];
        // Clears a bit, making it ink again, where the source has ink but the closed image shows
        // white. Thin strokes thus count in full, while thick shapes count without their rim,
        // whose colours are mixed with the paper.
        for (int32_t i = 0; i < wholeBytes; ++i) f[i] &= uint8_t(~(s[i] & uint8_t(~m[i])));
    }

    PoolArray<uint32_t> hist = PoolArray<uint32_t>::Zeroed(size_t(COLOR_LAYER_HIST_CELLS));
    if (!hist) return Engine_Error(ENGINE_NO_MEMORY);
    const int32_t channels = color.channels;
    // A page of 20 pixels or less in either direction yields an empty histogram, and every cluster
    // then has count 0.
    for (int32_t y = kBorder; y < h - kBorder; ++y) {
        const uint8_t* bits = first->rows[y];
        const uint8_t* px = color.rows[y];
        for (int32_t x = kBorder; x < w - kBorder; ++x)
            if (!(bits[x >> 3] & (0x80 >> (x & 7)))) ++hist[size_t(ColorLayer_HistCell(px + size_t(x) * size_t(channels)))];
    }
    st = ColorLayer_FindDominantColors(hist.get(), labels, n);
    if (st != ENGINE_OK) return st;

    // Peak cell and total of every cluster.
    PoolArray<int32_t> peak = PoolArray<int32_t>::Uninitialised(size_t(n));
    PoolArray<int64_t> total = PoolArray<int64_t>::Zeroed(size_t(n));
    if (!peak || !total) return Engine_Error(ENGINE_NO_MEMORY);
    std::fill(peak.get(), peak.get() + n, -1);
    for (int32_t i = 0; i < COLOR_LAYER_HIST_CELLS; ++i) {
        const int32_t l = labels[i];
        if (l < 0 || l >= n) continue;
        total[size_t(l)] += hist[size_t(i)];
        // The most populated cell stands for the cluster, not an average, so the palette holds a
        // colour that occurs in the ink. The lowest cell wins a tie.
        if (peak[size_t(l)] < 0 || hist[size_t(i)] > hist[size_t(peak[size_t(l)])]) peak[size_t(l)] = i;
    }
    for (int32_t i = 0; i < n; ++i) {
        // A cluster without cells still has peak -1; it takes cell 0 so that the shifts below
        // work, and its count is 0.
        const int32_t cell = std::max(peak[size_t(i)], 0);
        PaletteColor& c = colors[i];
        std::memset(&c, 0, sizeof c);
        // Uses the middle of the 8 values a cell covers: cell 0 gives 4, cell 31 gives 252.
        SetColor(&c, ((cell >> 10) & 31) * 8 + 4, ((cell >> 5) & 31) * 8 + 4, (cell & 31) * 8 + 4);
        c.count = int32_t(std::min<int64_t>(total[size_t(i)], std::numeric_limits<int32_t>::max()));
        c.label = i;
    }
    // Entry n belongs to label n, the cells without a colour. It stays out of the sort below and
    // so keeps its place.
    SetColor(&colors[n], 0, 0, 255);
    colors[n].brightness = 25;
    std::qsort(colors, size_t(n), sizeof(PaletteColor), ColorLayer_CompareByCount);

    remap[n] = n;
    // label still holds the cluster number from before the sort. If clusters 0 and 1 have counts
    // 500 and 900, cluster 1 sorts first, giving remap[1] = 0 and remap[0] = 1.
    for (int32_t p = 0; p < n; ++p) {
        if (colors[p].count < COLOR_LAYER_MIN_COLOR_COUNT) {
            remap[colors[p].label] = n;
        } else {
            remap[colors[p].label] = p;
            ++*kept;
        }
    }
    ApplyRemap(labels, remap, n);
    // Must follow the remap, which needs the old numbers.
    for (int32_t p = 0; p < n; ++p) colors[p].label = p;
    return ENGINE_OK;
}

// Takes the colours of ColorLayer_RegionColors, merges the closest ones while there are more than
// maxColors, renumbers by count and spreads the labels into empty cells. mergeDistance is in
// thousandths of a distance unit and has priority: if the remaining clusters are too far apart,
// *kept may exceed maxColors. colors needs COLOR_LAYER_PALETTE_COLORS + 1 entries.
EngineStatus ColorLayer_BuildPalette(int32_t maxColors, int32_t mergeDistance, EngineImage color,
                                     EngineImage ink, int32_t* kept, PaletteColor* colors,
                                     int32_t* labels) {
    constexpr int32_t N = COLOR_LAYER_PALETTE_COLORS;
    if (kept) *kept = 0;
    if (!kept || !colors || !labels) return Engine_Error(ENGINE_BAD_ARGUMENT);
    PoolArray<int32_t> r = PoolArray<int32_t>::Zeroed(size_t(N) + 1);
    if (!r) return Engine_Error(ENGINE_NO_MEMORY);
    int32_t count = 0;
    EngineStatus st = ColorLayer_RegionColors(color, ink, colors, &count, N, r.get(), labels);
    if (st != ENGINE_OK) return st;
    // The table is reused from the call above and starts as the identity, with the dropped colours
    // going to N.
    for (int32_t i = 0; i <= N; ++i) r[size_t(i)] = i < count ? i : N;
    for (int32_t i = 0; i < count; ++i) {
        PaletteColor& c = colors[i];
        ColorLayer_LinearLuv(c.red, c.green, c.blue, &c.linearBrightness, &c.L, &c.u, &c.v);
    }

    if (count > maxColors) {
        PoolArray<int32_t> d = PoolArray<int32_t>::Zeroed(size_t(count) * size_t(count));
        // Member lists: members[i] holds the colours of cluster i.
        PoolArray<int32_t> members = PoolArray<int32_t>::Zeroed(size_t(count) * size_t(count));
        PoolArray<int32_t> size = PoolArray<int32_t>::Zeroed(size_t(count));
        if (!d || !members || !size) return Engine_Error(ENGINE_NO_MEMORY);
        for (int32_t i = 0; i < count; ++i) {
            members[size_t(i) * size_t(count)] = i;
            size[size_t(i)] = 1;
            for (int32_t j = 0; j < count; ++j) {
                const PaletteColor &a = colors[i], &b = colors[j];
                d[size_t(i) * size_t(count) + size_t(j)] = int32_t(
                    ColorLayer_WeightedDistance(a.L, a.u, a.v, a.linearBrightness, b.L, b.u, b.v,
                                                b.linearBrightness) * 1000.0);
            }
        }
        int32_t clusters = count;
        while (clusters > maxColors) {
            int64_t best = std::numeric_limits<int64_t>::max();
            int32_t bi = -1, bj = -1;
            for (int32_t i = 0; i < count; ++i) {
                if (size[size_t(i)] == 0) continue;
                for (int32_t j = i + 1; j < count; ++j) {
                    if (size[size_t(j)] == 0) continue;
                    // A link is the largest distance between members of the two clusters, which
                    // prevents chains. With A-B and B-C at 2000, A-C at 4000 and a mergeDistance
                    // of 3000, A and B merge but C stays apart.
                    int64_t link = 0;
                    for (int32_t a = 0; a < size[size_t(i)]; ++a)
                        for (int32_t b = 0; b < size[size_t(j)]; ++b)
                            link = std::max<int64_t>(
                                link, d[size_t(members[size_t(i) * size_t(count) + size_t(a)]) * size_t(count) +
                                        size_t(members[size_t(j) * size_t(count) + size_t(b)])]);
                    if (link < best) {
                        best = link;
                        bi = i;
                        bj = j;
                    }
                }
            }
            if (bi < 0 || best >= mergeDistance) break;
            // Lists start with their own index and are only appended to, so this is bi itself. As
            // bi < bj and the colours are sorted by count, the more frequent colour's entry
            // survives.
            const int32_t target = r[size_t(members[size_t(bi) * size_t(count)])];
            for (int32_t b = 0; b < size[size_t(bj)]; ++b) {
                const int32_t member = members[size_t(bj) * size_t(count) + size_t(b)];
                // Members that bj absorbed earlier are redirected too, so a single lookup in r
                // leads to the surviving colour.
                r[size_t(member)] = target;
                members[size_t(bi) * size_t(count) + size_t(size[size_t(bi)]++)] = member;
            }
            size[size_t(bj)] = 0;
            colors[bj].count = 0;
            SetColor(&colors[bj], 255, 255, 255);
            --clusters;
        }
    }
    // Has to run before the sort, because r refers to the positions the colours have now.
    ApplyRemap(labels, r.get(), N);

    std::qsort(colors, size_t(N), sizeof(PaletteColor), ColorLayer_CompareByCount);
    count = 0;
    r[size_t(N)] = N;
    for (int32_t p = 0; p < N; ++p) {
        if (colors[p].count < COLOR_LAYER_MIN_COLOR_COUNT) {
            r[size_t(colors[p].label)] = N;
        } else {
            r[size_t(colors[p].label)] = p;
            ++count;
        }
    }
    ApplyRemap(labels, r.get(), N);
    for (int32_t p = 0; p < N; ++p) colors[p].label = p;
    *kept = count;

    // Gap filling; a pass that changes nothing ends it, as every later pass
    // would read the same volume.
    PoolArray<int32_t> copy = PoolArray<int32_t>::Uninitialised(size_t(COLOR_LAYER_HIST_CELLS));
    if (!copy) return Engine_Error(ENGINE_NO_MEMORY);
    // Each pass reads the copy and writes to labels, so labels advance one cell per pass whatever
    // the scan order.
    for (int32_t pass = 0; pass < kGapPasses; ++pass) {
        std::memcpy(copy.get(), labels, sizeof(int32_t) * size_t(COLOR_LAYER_HIST_CELLS));
        bool changed = false;
        // Cells on the faces of the cube are left out, so the 3 x 3 x 3 neighbourhood needs no
        // bounds checks; they are still read as neighbours.
        for (int32_t cr = 1; cr <= 30; ++cr)
            for (int32_t cg = 1; cg <= 30; ++cg)
                for (int32_t cb = 1; cb <= 30; ++cb) {
                    const int32_t c = cr * 1024 + cg * 32 + cb;
                    if (copy[size_t(c)] != N) continue;
                    int32_t seen[27], seenCount[27], distinct = 0;
                    for (int dr = -1; dr <= 1; ++dr)
                        for (int dg = -1; dg <= 1; ++dg)
                            for (int db = -1; db <= 1; ++db) {
                                const int32_t l = copy[size_t(c + dr * 1024 + dg * 32 + db)];
                                if (l < 0 || l >= N) continue;
                                int32_t k = 0;
                                while (k < distinct && seen[k] != l) ++k;
                                if (k == distinct) {
                                    seen[distinct] = l;
                                    seenCount[distinct++] = 0;
                                }
                                ++seenCount[k];
                            }
                    // No labelled cell is adjacent yet; a later pass may reach this one.
                    if (distinct == 0) continue;
                    // The most common neighbouring label wins, the lower one on a tie. Five
                    // neighbours of label 2, five of label 0 and three of label 1 give 0, which is
                    // also the more frequent colour.
                    int32_t pick = 0;
                    for (int32_t k = 1; k < distinct; ++k)
                        if (seenCount[k] > seenCount[pick] ||
                            (seenCount[k] == seenCount[pick] && seen[k] < seen[pick]))
                            pick = k;
                    labels[c] = seen[pick];
                    changed = true;
                }
        if (!changed) break;
    }
    return ENGINE_OK;
}
