// CSkwDetIllum.cpp: illumination model and correction, brightness stretch
// (see CSkwDetIllum.h for the method).
//
// The correction of a block channel, BlendPercent(q, v, v - e) truncated and
// held to 0..255, is v + floor(-q e / 100) held to 0..255 for every v (a
// negative blend truncates towards zero and is held to 0 either way), so the
// pixel loop only adds a per-block offset. Per row of blocks the offsets of
// each channel are computed block by block, spread over a row of per-byte
// offsets and added to the three pixel rows; on processors with AVX2 each
// of the three steps has a wide form giving the same values.
#include "engine/geometry/pagedetect/CSkwDetIllum.h"

#include <algorithm>
#include <cmath>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include "engine/core/toolkit/ColorHist.h"
#include "engine/core/toolkit/CpuFeatures.h"
#include "engine/geometry/pagedetect/CSkwDetIllumAvx2.h"
#include "engine/core/base/EngineImage.h"
#include "engine/core/base/Mem.h"
#include "engine/core/toolkit/Geom.h"
#include "engine/core/toolkit/Histogram.h"
#include "engine/core/toolkit/LeastSquares.h"

namespace {

// The grid must have this many blocks across and down to be modelled.
constexpr int32_t kMinBlocksAcross = 5;
// Clustering of a block: bin distance, background share (percent), clusters,
// and the level below which a cluster is ink, not background.
constexpr int32_t kClusterDistance = 2;
constexpr int32_t kBackgroundPercent = 15;
constexpr int32_t kMaxClusters = 3;
constexpr int32_t kDarkLevel = 60;
// A paper sample holds more than this share of the block (percent) and is
// lighter than kPaperLevel in some channel; its green must be above
// kGreenFloor so that the tint ratios stay finite.
constexpr int64_t kPaperSharePercent = 15;
constexpr double kPaperLevel = 96.0;
constexpr double kGreenFloor = 5.0;
// Fewer paper samples than this give no model.
constexpr size_t kMinSamples = 9;
// A sample whose tint (sum of the two ratio distances) is this far from the
// paper's is not paper.
constexpr double kTintTolerance = 0.125;
constexpr double kNotKept = 999999.9;
// Surface fit: rejection distance in levels; the least kept share is a
// quarter of the points.
constexpr double kFitTolerance = 6.0;
// Stretch: inset of the sampled area (pixels), sample step, the low and high
// percentiles, the least spread that is stretched, and the furthest the ends
// may lie from black and white.
constexpr double kStretchInset = 50.0;
constexpr int32_t kStretchStep = 8;
constexpr double kStretchLowPercent = 1.0;
constexpr double kStretchHighPercent = 3.0;
constexpr int32_t kStretchMinSpread = 128;
constexpr int32_t kStretchLowest = 64;
constexpr int32_t kStretchHighest = 192;
// A deviation beyond this saturates every pixel at any percentage.
constexpr double kMaxDeviation = 1.0e9;

struct PaperSample {
    bool kept = false;
    double blue = 0.0, green = 0.0, red = 0.0;
    double Value() const { return (7.0 * green + red + 2.0 * blue) / 10.0; }
};

struct BlockRecord {
    int32_t x0, y0;
    PaperSample sample[2];   // primary, secondary
};

bool IsPaper(const ColorHistCluster& c, int64_t least, bool colour) {
    if (c.count <= least) return false;
    if (colour)
        return (c.red > kPaperLevel || c.green > kPaperLevel || c.blue > kPaperLevel) &&
               c.green > kGreenFloor;
    PaperSample s{true, c.blue, c.green, c.red};
    return s.Value() > kPaperLevel;
}

// The secondary cluster: the primary when fewer than two hold pixels, else
// the largest other flagged one (the first on a tie), else cluster 0.
int32_t Secondary(const int32_t counts[kMaxClusters], const int32_t background[kMaxClusters],
                  int32_t primary) {
    int32_t filled = 0;
    for (int32_t k = 0; k < kMaxClusters; ++k) filled += counts[k] > 0;
    if (filled < 2) return primary;
    int32_t best = -1;
    for (int32_t k = 0; k < kMaxClusters; ++k)
        if (k != primary && background[k] == 1 && (best < 0 || counts[k] > counts[best])) best = k;
    return best < 0 ? 0 : best;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Deviations whose offsets are looked up; an offset beyond +-512 saturates
// every pixel, so it is held there.
constexpr int32_t kTableDeviation = 1024;
constexpr int32_t kMaxOffset = 512;

// floor(-q e / 100) held to +-kMaxOffset: the offset a block channel's
// values get for the deviation e.
int32_t OffsetFor(int32_t percent, int64_t e) {
    const int64_t n = -static_cast<int64_t>(percent) * e;
    const int64_t q = n / 100, r = n % 100;
    return static_cast<int32_t>(std::clamp<int64_t>(r < 0 ? q - 1 : q, -kMaxOffset, kMaxOffset));
}

// The offsets of the deviations -kTableDeviation .. kTableDeviation.
struct OffsetTable {
    int16_t v[2 * kTableDeviation + 1];
    explicit OffsetTable(int32_t percent) {
        for (int32_t e = -kTableDeviation; e <= kTableDeviation; ++e)
            v[e + kTableDeviation] = static_cast<int16_t>(OffsetFor(percent, e));
    }
};

// The offset of a block channel whose surface minus the mean, less a half,
// is dev: e = trunc(dev).
int16_t BlockOffset(const OffsetTable& table, int32_t percent, double dev) {
    if (!std::isfinite(dev)) return 0;
    const int64_t e = static_cast<int64_t>(std::clamp(dev, -kMaxDeviation, kMaxDeviation));
    if (e >= -kTableDeviation && e <= kTableDeviation) return table.v[e + kTableDeviation];
    return static_cast<int16_t>(OffsetFor(percent, e));
}

// row[i] + offsets[i] held to 0..255 for the first count bytes; sixteen at a
// time, the saturating pack doing the holding.
void AddOffsetsPlain(const int16_t* offsets, size_t count, uint8_t* row) {
    size_t i = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    for (; i + 16 <= count; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + i));
        const __m128i lo = _mm_add_epi16(_mm_unpacklo_epi8(v, zero),
                                         _mm_loadu_si128(reinterpret_cast<const __m128i*>(offsets + i)));
        const __m128i hi = _mm_add_epi16(_mm_unpackhi_epi8(v, zero),
                                         _mm_loadu_si128(reinterpret_cast<const __m128i*>(offsets + i + 8)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(row + i), _mm_packus_epi16(lo, hi));
    }
#endif
    for (; i < count; ++i) row[i] = static_cast<uint8_t>(std::clamp(row[i] + offsets[i], 0, 255));
}

// The offsets of the blocks at x = 0, 3, 6, ... below xEnd of one channel
// along a row of blocks, the surface there being (k0 x + linear) x + constant.
void BlockOffsetsPlain(const OffsetTable& table, int32_t percent, double k0, double linear,
                       double constant, int32_t xEnd, int16_t* out) {
    for (int32_t x = 0, b = 0; x < xEnd; x += 3, ++b)
        out[b] = BlockOffset(table, percent, (k0 * x + linear) * x + constant);
}

#if defined(CPU_WIDE_FORMS)
// The wide forms: whole groups of 32 bytes or four blocks (CSkwDetIllumAvx2.cpp),
// the plain forms finishing; a group of blocks whose deviation lies beyond
// the table (or is not finite) takes the plain path.
void AddOffsetsWide(const int16_t* offsets, size_t count, uint8_t* row) {
    const size_t i = CSkwDet_AddOffsetsAvx2(offsets, count, row);
    AddOffsetsPlain(offsets + i, count - i, row + i);
}

void BlockOffsetsWide(const OffsetTable& table, int32_t percent, double k0, double linear, double constant,
                      int32_t xEnd, int16_t* out) {
    const int32_t blocks = (xEnd + 2) / 3;
    int32_t b = 0;
    for (;;) {
        b = CSkwDet_BlockOffsetsAvx2(table.v + kTableDeviation, kTableDeviation, k0, linear, constant, b, blocks,
                                      out);
        if (b + 4 > blocks) break;
        for (int32_t k = 0; k < 4; ++k, ++b) {
            const int32_t x = 3 * b;
            out[b] = BlockOffset(table, percent, (k0 * x + linear) * x + constant);
        }
    }
    for (int32_t x = b * 3; x < xEnd; x += 3, ++b) out[b] = BlockOffset(table, percent, (k0 * x + linear) * x + constant);
}
#endif

int32_t SpreadOffsets3None(int16_t* const[3], int32_t, int16_t*) { return 0; }

// The three steps' forms, chosen once (CpuFeatures.h).
using AddOffsetsFn = void (*)(const int16_t*, size_t, uint8_t*);
using BlockOffsetsFn = void (*)(const OffsetTable&, int32_t, double, double, double, int32_t, int16_t*);
using SpreadOffsets3Fn = int32_t (*)(int16_t* const[3], int32_t, int16_t*);
CpuKernel<AddOffsetsFn> g_addOffsets{[]([[maybe_unused]] CpuForms f) -> AddOffsetsFn {
#if defined(CPU_WIDE_FORMS)
    if (f >= CPU_FORMS_AVX2) return AddOffsetsWide;
#endif
    return AddOffsetsPlain;
}};
CpuKernel<BlockOffsetsFn> g_blockOffsets{[]([[maybe_unused]] CpuForms f) -> BlockOffsetsFn {
#if defined(CPU_WIDE_FORMS)
    if (f >= CPU_FORMS_AVX2) return BlockOffsetsWide;
#endif
    return BlockOffsetsPlain;
}};
CpuKernel<SpreadOffsets3Fn> g_spreadOffsets3{[]([[maybe_unused]] CpuForms f) -> SpreadOffsets3Fn {
#if defined(CPU_WIDE_FORMS)
    if (f >= CPU_FORMS_AVX2) return CSkwDet_SpreadOffsets3Avx2;
#endif
    return SpreadOffsets3None;
}};

bool DeepImage(const EngineImage& image) {
    return Image_IsValid(image) && (image.bits == 8 || image.bits == 24);
}

}  // namespace

void CSkwDet_BlockRanges(int32_t size, int32_t limit, int32_t count, int32_t major, int32_t minor,
                         int32_t* first, int32_t* last) {
    if (first == nullptr || last == nullptr || count <= 0) return;
    std::fill(first, first + count, 0);
    std::fill(last, last + count, 0);
    if (size <= 0) return;
    const int64_t lo = int64_t{size} * major, hi = lo + size - 1;
    const int64_t a = int64_t{size} * minor;
    const int32_t b = static_cast<int32_t>(std::min<int64_t>(a + size - 1, int64_t{limit} - 1));
    for (int64_t i = std::max<int64_t>(lo, 0); i <= hi && i < count; ++i) {
        first[i] = static_cast<int32_t>(a);
        last[i] = b;
    }
}

int32_t CSkwDet_BlendPercent(int32_t percent, int32_t value, int32_t target) {
    const int64_t n = (100 - int64_t{percent}) * value + int64_t{percent} * target;
    return static_cast<int32_t>(std::clamp<int64_t>(n / 100, INT32_MIN, INT32_MAX));
}

EngineStatus CSkwDet_AnalyseIllumination(EngineImage image, Tetragon page, int32_t blockSize,
                                         IlluminationModel* model) {
    if (model == nullptr) return Engine_Error(ENGINE_BAD_ARGUMENT);
    *model = IlluminationModel{};
    if (!DeepImage(image) || blockSize < 1) return Engine_Error(ENGINE_BAD_ARGUMENT);
    const int32_t C = blockSize;
    const int32_t columns = image.width / C, rows = image.height / C;
    if (columns < kMinBlocksAcross || rows < kMinBlocksAcross) return ILLUM_NOT_MODELLED;
    const bool colour = image.bits == 24;

    // The areas stay clean between blocks: each block costs only the bins it fills.
    ColorHistSparseAreas areas;
    EngineStatus rc = areas.Allocate();
    if (rc != ENGINE_OK) return rc;
    // The clustering sees one block at a time: a view of the block's rows,
    // with the ranges of those rows only.
    PoolArray<int32_t> first = PoolArray<int32_t>::Uninitialised(size_t(C));
    PoolArray<int32_t> end = PoolArray<int32_t>::Uninitialised(size_t(C));
    if (!first || !end) return Engine_Error(ENGINE_NO_MEMORY);

    std::vector<BlockRecord> blocks;
    std::vector<double> ratioRG, ratioBG, values;
    const int64_t least = int64_t{C} * C * kPaperSharePercent / 100;
    const int32_t q = C / 4;
    for (int32_t row = 0; row < rows; ++row) {
        for (int32_t col = 0; col < columns; ++col) {
            const int32_t x0 = C * col, y0 = C * row;
            const int32_t x1 = std::min(x0 + C - 1, image.width - 1);
            const int32_t y1 = std::min(y0 + C - 1, image.height - 1);
            if (!Tetra_ContainsPoint(page, x0 + q, y0 + q) ||
                !Tetra_ContainsPoint(page, x1 - q, y0 + q) ||
                !Tetra_ContainsPoint(page, x0 + q, y1 - q) ||
                !Tetra_ContainsPoint(page, x1 - q, y1 - q))
                continue;
            // Per row of the block its first and last column; the clustering
            // takes an exclusive end.
            EngineImage block = image;
            block.rows = image.rows + y0;
            block.height = y1 - y0 + 1;
            CSkwDet_BlockRanges(C, image.width, block.height, 0, col, first.get(), end.get());
            for (int32_t y = 0; y < block.height; ++y) ++end[y];
            int32_t counts[kMaxClusters] = {}, background[kMaxClusters] = {};
            ColorHistCluster clusters[kMaxClusters] = {};
            ColorHistSummary summary{};
            rc = ColorHist_FindClustersSparse(block, first.get(), end.get(), kClusterDistance,
                                              kBackgroundPercent, kMaxClusters, kDarkLevel, &areas,
                                              clusters, counts, background, &summary);
            if (rc < 0) return rc;
            const int32_t picks[2] = {summary.largest, Secondary(counts, background, summary.largest)};
            BlockRecord rec{x0, y0, {}};
            for (int32_t k = 0; k < 2; ++k) {
                const ColorHistCluster& c = clusters[picks[k]];
                if (!IsPaper(c, least, colour)) continue;
                rec.sample[k] = PaperSample{true, c.blue, c.green, c.red};
                if (colour) {
                    ratioRG.push_back(c.red / c.green);
                    ratioBG.push_back(c.blue / c.green);
                } else {
                    values.push_back(rec.sample[k].Value());
                }
            }
            if (rec.sample[0].kept || rec.sample[1].kept) blocks.push_back(rec);
        }
    }
    if ((colour ? ratioRG.size() : values.size()) < kMinSamples) return ILLUM_NOT_MODELLED;
    const double medRG = colour ? Median(ratioRG) : 0.0;
    const double medBG = colour ? Median(ratioBG) : 0.0;
    const double medValue = colour ? 0.0 : Median(values);

    std::vector<int32_t> xs, ys, zs[3];
    double sums[3] = {0.0, 0.0, 0.0};
    for (const BlockRecord& b : blocks) {
        double d[2];
        for (int32_t k = 0; k < 2; ++k) {
            const PaperSample& s = b.sample[k];
            d[k] = !s.kept ? kNotKept
                   : colour ? std::fabs(s.blue / s.green - medBG) + std::fabs(s.red / s.green - medRG)
                            : std::fabs(s.Value() - medValue);
        }
        int32_t take = -1;
        if (colour) {
            if (d[0] <= d[1] && d[0] < kTintTolerance) take = 0;
            else if (d[1] <= d[0] && d[1] < kTintTolerance) take = 1;
        } else {
            take = d[0] <= d[1] ? 0 : 1;
        }
        if (take < 0) continue;
        const PaperSample& s = b.sample[take];
        const double means[3] = {s.blue, s.green, s.red};
        xs.push_back(b.x0 + C / 2);
        ys.push_back(b.y0 + C / 2);
        for (int32_t ch = 0; ch < 3; ++ch) {
            zs[ch].push_back(static_cast<int32_t>(means[ch]));
            sums[ch] += means[ch];
        }
    }
    // No block's sample has the paper's tint: there is no surface to fit,
    // and no mean to divide out.
    const int32_t n = static_cast<int32_t>(xs.size());
    if (n == 0) return ILLUM_NOT_MODELLED;
    const int32_t gridBlocks = columns * rows;
    for (int32_t ch = 0; ch < 3; ++ch) {
        model->mean[ch] = sums[ch] / n;
        double coef[6] = {0, 0, 0, 0, 0, 0};
        int32_t firstKept = 0, lastKept = 0, kept = 0, ran = 0;
        rc = Fit_CurveB(xs.data(), ys.data(), zs[ch].data(), n, n / 4, kFitTolerance, coef,
                        &firstKept, &lastKept, &kept, &ran);
        if (rc < 0) return rc;
        if (ran == 0 || int64_t{kept} * 4 < gridBlocks) {
            std::fill(coef, coef + 6, 0.0);
            coef[5] = model->mean[ch];
        }
        std::copy(coef, coef + 6, model->surface[ch]);
    }
    return ILLUM_MODELLED;
}

EngineStatus CSkwDet_CorrectIllumination(int32_t percent, const IlluminationModel* model,
                                         EngineImage* image) {
    if (model == nullptr || image == nullptr || !DeepImage(*image))
        return Engine_Error(ENGINE_BAD_ARGUMENT);
    const int32_t channels = image->bits == 8 ? 1 : 3;
    const int32_t pixelBytes = image->bits == 8 ? 1 : image->channels;
    const int32_t xEnd = (image->width - 2) / 3 * 3, yEnd = (image->height - 2) / 3 * 3;
    if (xEnd <= 0 || yEnd <= 0) return ENGINE_OK;
    // Per byte of a row of blocks its block's offset (0 for a fourth byte),
    // so that the three rows are corrected by one plain loop over bytes.
    const size_t bytes = static_cast<size_t>(xEnd) * pixelBytes;
    const int32_t blocks = xEnd / 3;
    PoolArray<int16_t> offsets = PoolArray<int16_t>::Zeroed(bytes);
    PoolArray<int16_t> perBlock = PoolArray<int16_t>::Uninitialised(size_t(blocks) * 3);
    if (!offsets || !perBlock) return Engine_Error(ENGINE_NO_MEMORY);
    int16_t* off = offsets.get();
    int16_t* blockOff[3] = {perBlock.get(), perBlock.get() + blocks, perBlock.get() + 2 * size_t(blocks)};
    const OffsetTable table(percent);
    const AddOffsetsFn addOffsets = g_addOffsets();
    const BlockOffsetsFn blockOffsets = g_blockOffsets();
    const SpreadOffsets3Fn spreadOffsets3 = pixelBytes == 3 ? g_spreadOffsets3() : SpreadOffsets3None;
    for (int32_t y = 0; y < yEnd; y += 3) {
        for (int32_t c = 0; c < channels; ++c) {
            // The surface along the row: c0 x^2 + (c1 y + c3) x + (c2 y^2 + c4 y + c5).
            const double* k = model->surface[c];
            const double linear = k[1] * y + k[3];
            const double constant = k[2] * y * y + k[4] * y + k[5] - model->mean[c] - 0.5;
            blockOffsets(table, percent, k[0], linear, constant, xEnd, blockOff[c]);
        }
        const int32_t b = spreadOffsets3(blockOff, blocks, off);
        for (int32_t c = 0; c < channels; ++c)
            for (int32_t i = b; i < blocks; ++i) {
                int16_t* p = off + static_cast<size_t>(3 * i) * pixelBytes + c;
                p[0] = p[pixelBytes] = p[2 * pixelBytes] = blockOff[c][i];
            }
        for (int32_t dy = 0; dy < 3; ++dy) addOffsets(off, bytes, image->rows[y + dy]);
    }
    return ENGINE_OK;
}

EngineStatus CSkwDet_StretchBrightness(Tetragon page, EngineImage* image) {
    if (image == nullptr || image->rows == nullptr) return Engine_Error(ENGINE_BAD_ARGUMENT);
    if (image->bits < 8) return ENGINE_OK;
    // Unchanged when the sides cannot be moved in.
    Tetra_Offset(kStretchInset, &page);
    uint8_t high = 0, low = 0, mode = 0;
    Hist_InTetragonRGB(*image, page, kStretchStep, kStretchLowPercent, kStretchHighPercent, &high,
                       &low, &mode);
    int32_t hi = high, lo = low;
    if (hi - lo <= kStretchMinSpread) return ENGINE_OK;
    lo = std::min(lo, kStretchLowest);
    hi = std::max(hi, kStretchHighest);
    const int32_t top = (hi + 255) / 2;
    const double gain = 255.0 / (hi - lo);
    uint8_t table[256];
    for (int32_t v = 0; v < 256; ++v) {
        const double out = top - gain * (hi - v);
        table[v] = out <= 0.0 ? 0 : out >= 255.0 ? 255 : static_cast<uint8_t>(out);
    }
    const int32_t bytes = image->bits / 8;
    const int32_t pixelBytes = image->bits == 8 ? 1 : image->channels;
    for (int32_t y = 0; y < image->height; ++y) {
        uint8_t* p = image->rows[y];
        for (int32_t x = 0; x < image->width; ++x, p += pixelBytes)
            for (int32_t k = 0; k < bytes; ++k) p[k] = table[p[k]];
    }
    return ENGINE_OK;
}
