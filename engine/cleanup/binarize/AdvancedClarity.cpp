// AdvancedClarity.cpp: speck and dot-matrix classification and the text-loss level.
//
//   Entry            CBinarize_AdvancedClarity
//   Classification   CBinarize_ClassifySpecks, CBinarize_CountSpeckBlocks
//   Dot matrix       CBinarize_DotMatrixScore, CBinarize_DotMatrixBands
//   Levels           CBinarize_TextMask, CBinarize_MaskContrastHistogram,
//                    CBinarize_TextLossLevel
//
// A noisy scan binarised by local contrast keeps its specks: dust and paper
// grain have edges too, only weaker ones than print. The plane's first 1-bit
// result is cut into blocks and the isolated specks of each block are counted
// (at full resolution for small specks, at half resolution for large ones);
// many blocks with several scattered specks make a speckled page. Specks in a
// line within one block (a dotted rule) are print and do not count.
//
// On a speckled page the text components are found (through the orientation
// classifier's character test, else through text lines), and the local rise
// (how much brighter the brightest pixel of the 7 x 7 window is) is
// histogrammed for the text pixels and for the speck pixels. The contrast
// level then rises while little text falls below it and comes back down over
// levels where no further speck drops out, so that the specks vanish when the
// plane is converted again at the new level.
//
// Dot-matrix print is made of specks itself. It is recognised from its lines:
// in vertical strips of the page, bands of rows of the dot-matrix line height
// between blank rows, moderately filled, without solid strokes, and lined up
// with a band of the next strip. A dot-matrix page keeps its level.
#include "engine/cleanup/binarize/AdvancedClarity.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "engine/cleanup/binarize/TetraRows.h"
#include "engine/core/base/Mem.h"
#include "engine/core/toolkit/Bits.h"
#include "engine/core/toolkit/Components.h"
#include "engine/core/toolkit/CpuFeatures.h"
#include "engine/core/toolkit/Pixel.h"
#include "engine/core/toolkit/Resize.h"
#include "engine/core/toolkit/Thin.h"
#include "engine/recognition/orient/CAOrient.h"
#include "engine/recognition/textlines/CFindText.h"
#include "engine/core/base/Units.h"

namespace {

constexpr int32_t kNoSpeckYet = 999999;       // smallest column and row before the first speck
constexpr int32_t kTwoRowSpeckPass = 1;       // Thin_Pass table: specks up to 2 x 2 pixels
constexpr int32_t kRiseRadius = 3;            // 7 x 7 window of the rise
constexpr int32_t kTetraInset = 3;            // rows left out at the tetragon's top and bottom
constexpr int32_t kPercent = 100;
constexpr int32_t kTopPercent = 99;           // a distribution at 99 % has (almost) everything
constexpr int32_t kResolutionBounds[3] = {150, 250, 350};  // dpi classes of the component size
constexpr int32_t kMaxRow = CLARITY_LEVELS - 1;

bool HasRows(const EngineImage* m) { return m != nullptr && m->rows != nullptr && m->height > 0; }

bool IsBitonal(const EngineImage& image) { return Image_IsValid(image) && image.bits == 1; }

int32_t BlockStep(const BinarizeSettings* s) { return std::max(s->blockStep, 1); }

// Score = coefficient x count / blocks, in 64 bits (a noisy page at 600 dpi
// counts tens of thousands of blocks), held to the int range.
int32_t SpeckScore(const BinarizeSettings* s, int64_t count, int64_t blocks) {
    const int64_t score = int64_t{s->speckScoreCoeff} * count / blocks;
    return static_cast<int32_t>(std::clamp<int64_t>(score, INT32_MIN, INT32_MAX));
}

int32_t MinCompSize(const BinarizeSettings* s, int32_t dpi) {
    int32_t k = 0;
    while (k < 3 && dpi >= kResolutionBounds[k]) ++k;
    return s->minCompDim[k];
}

// ---- dot-matrix bands ---------------------------------------------------------

struct DotBand {
    int32_t first;
    int32_t last;
    int32_t linked;
};

struct BandLimits {
    int32_t stripWidth, lineHeight, heightDelta, jump, increase, blankRows, blankLimit, gap;
    int32_t minFill, maxFill, vertFill;
};

BandLimits Limits(const BinarizeSettings* s, int32_t dpi) {
    BandLimits b{};
    b.stripWidth = Units_ToPixels(s->dmStep, dpi) / 8 * 8;
    b.lineHeight = Units_ToPixels(s->dmLineHeight, dpi);
    b.heightDelta = Units_ToPixels(s->dmLineHeightDelta, dpi);
    b.jump = Units_ToPixels(s->dmLineJump, dpi);
    b.increase = Units_ToPixels(s->dmLineIncrease, dpi);
    b.blankRows = std::max(Units_ToPixels(s->dmBlankLines, dpi), 0);
    b.blankLimit = Units_ToPixels(s->dmBlankLinesCount, dpi);
    // A run ends after this many empty columns; none would end no run.
    b.gap = std::max(Units_ToPixels(s->dmBlankGap, dpi), 1);
    b.minFill = s->dmMinFill;
    b.maxFill = s->dmMaxFill;
    b.vertFill = s->dmVertFill;
    return b;
}

// Rows and columns exchanged: out(x, y) = in(y, x), built from 8 x 8 blocks.
EngineStatus Transpose(EngineImage in, EngineImage* out) {
    Image_Clear(out);
    EngineStatus rc = Image_Alloc(out, 1, 1, -1, in.height, in.width, in.yDpi, in.xDpi, 0);
    if (rc != ENGINE_OK) return rc;
    Image_Fill(out, 0xFF);
    const int32_t inBytes = (in.width + 7) / 8;
    for (int32_t r0 = 0; r0 < in.height; r0 += 8) {
        for (int32_t b = 0; b < inBytes; ++b) {
            uint8_t block[8];
            for (int32_t i = 0; i < 8; ++i) block[i] = r0 + i < in.height ? in.rows[r0 + i][b] : 0xFF;
            const uint64_t v = Bits_TransposeBlock(block);
            for (int32_t j = 0; j < 8 && 8 * b + j < in.width; ++j)
                out->rows[8 * b + j][r0 / 8] = static_cast<uint8_t>(v >> (8 * j));
        }
    }
    return ENGINE_OK;
}

// Whether rows first..last of the strip hold a solid stroke (a group of 8
// columns too full) or a run of inked columns wider than the band is tall.
bool HasSolidParts(EngineImage image, int32_t strip, int32_t first, int32_t last,
                   const BandLimits& b) {
    const int32_t height = last - first + 1;
    const int32_t firstByte = strip / 8, bytes = b.stripWidth / 8;
    const int64_t fullGroup = int64_t{b.vertFill} * height / 2;
    int32_t runStart = -1, empty = 0;
    for (int32_t k = 0; k < bytes; ++k) {
        int32_t black = 0;
        uint8_t inked = 0;
        for (int32_t y = first; y <= last; ++y) {
            const uint8_t v = image.rows[y][firstByte + k];
            black += kZeroBitsOfByte[v];
            inked |= static_cast<uint8_t>(~v);
        }
        if (black > fullGroup) return true;
        for (int32_t bit = 0; bit < 8; ++bit) {
            const int32_t column = 8 * k + bit;
            if (inked & (0x80 >> bit)) {
                if (runStart < 0) runStart = column;
                empty = 0;
                if (column - runStart + 1 > height - 1) return true;
            } else if (runStart >= 0 && ++empty >= b.gap) {
                runStart = -1;
            }
        }
    }
    return false;
}

// The bands of one strip into bands[0..room-1]; returns how many were kept.
int32_t StripBands(EngineImage image, int32_t strip, const BandLimits& b, int32_t* profile,
                   DotBand* bands, int32_t room) {
    const int32_t firstByte = strip / 8, bytes = b.stripWidth / 8;
    for (int32_t y = 0; y < image.height; ++y) {
        int32_t black = 0;
        for (int32_t k = 0; k < bytes; ++k) black += kZeroBitsOfByte[image.rows[y][firstByte + k]];
        profile[y] = black;
    }
    auto blank = [&](int32_t y) { return profile[y] <= b.blankLimit; };
    const int32_t nb = b.blankRows;
    int32_t kept = 0;
    int32_t y = nb + 1;
    while (y < image.height - nb - 1 && kept < room) {
        bool starts = !blank(y);
        for (int32_t k = y - nb - 1; starts && k < y; ++k) starts = blank(k);
        if (!starts) {
            ++y;
            continue;
        }
        // The end: the first non-blank row followed by nb blank rows.
        int32_t end = -1;
        for (int32_t e = y; e + nb < image.height && end < 0; ++e) {
            if (blank(e)) continue;
            bool followed = true;
            for (int32_t k = e + 1; followed && k <= e + nb; ++k) followed = blank(k);
            if (followed) end = e;
        }
        if (end < 0) break;
        const int32_t height = end - y + 1;
        int64_t ink = 0;
        for (int32_t k = y; k <= end; ++k) ink += profile[k];
        const int64_t fill = ink * kPercent / (int64_t{height} * b.stripWidth);
        if (height >= b.lineHeight - b.heightDelta && height <= b.lineHeight + b.heightDelta &&
            fill > b.minFill && fill < b.maxFill && !HasSolidParts(image, strip, y, end, b)) {
            bands[kept++] = DotBand{y, end, 0};
        }
        y = end + nb + 1;
    }
    return kept;
}

int32_t BandsOfLines(const BinarizeSettings* s, EngineImage image) {
    const BandLimits b = Limits(s, image.xDpi);
    if (b.stripWidth < 8 || b.lineHeight <= 0 || image.width <= b.stripWidth) return 0;
    const int32_t room = image.height / b.lineHeight;
    if (room <= 0) return 0;
    const int32_t strips = (image.width - b.stripWidth + b.stripWidth - 1) / b.stripWidth;
    PoolArray<int32_t> profile = PoolArray<int32_t>::Uninitialised(size_t(image.height));
    PoolArray<DotBand> bands = PoolArray<DotBand>::Zeroed(size_t(strips) * size_t(room));
    PoolArray<int32_t> counts = PoolArray<int32_t>::Zeroed(size_t(strips));
    if (!profile || !bands || !counts) return Engine_Error(ENGINE_NO_MEMORY);
    for (int32_t k = 0; k < strips; ++k)
        counts[k] = StripBands(image, k * b.stripWidth, b, profile.get(), &bands[size_t(k) * room], room);
    auto near = [](int32_t a, int32_t c, int32_t limit) { return a - c <= limit && c - a <= limit; };
    for (int32_t k = 0; k + 1 < strips; ++k) {
        DotBand* here = &bands[size_t(k) * room];
        DotBand* next = &bands[size_t(k + 1) * room];
        for (int32_t i = 0; i < counts[k]; ++i)
            for (int32_t j = 0; j < counts[k + 1]; ++j) {
                const int32_t h1 = here[i].last - here[i].first, h2 = next[j].last - next[j].first;
                if (near(here[i].first, next[j].first, b.jump) && near(here[i].last, next[j].last, b.jump) &&
                    near(h1, h2, b.increase)) {
                    here[i].linked = 1;
                    next[j].linked = 1;
                }
            }
    }
    int32_t score = 0;
    for (size_t i = 0; i < bands.size(); ++i) score += bands[i].linked;
    return score;
}

// ---- speck mask -----------------------------------------------------------------

// The bitwise steps of the speck mask, o = op(o, a, b) byte by byte.
enum class RowOp { kSame, kOr, kKeptSame, kOrA };

template <typename T>
inline T ApplyRowOp(RowOp op, T o, T a, T b) {
    switch (op) {
    case RowOp::kSame: return T(~(a ^ b));            // where a and b agree
    case RowOp::kOr: return T(a | b);
    case RowOp::kKeptSame: return T(o & ~(a ^ b));    // o, and a and b agree
    case RowOp::kOrA: return T(o | a);
    }
    return o;
}

// One row's bytes through op: the plain form byte by byte, the whole-word
// form eight bytes a step (the steps are bitwise, so both give the same bytes).
using CombineRowFn = void (*)(RowOp, uint8_t*, const uint8_t*, const uint8_t*, int32_t);

template <RowOp op>
void CombineRowOf(bool words, uint8_t* o, const uint8_t* a, const uint8_t* b, int32_t bytes) {
    int32_t k = 0;
    for (; words && k + 8 <= bytes; k += 8) {
        uint64_t vo, va, vb;
        std::memcpy(&vo, o + k, 8);
        std::memcpy(&va, a + k, 8);
        std::memcpy(&vb, b + k, 8);
        vo = ApplyRowOp<uint64_t>(op, vo, va, vb);
        std::memcpy(o + k, &vo, 8);
    }
    for (; k < bytes; ++k) o[k] = ApplyRowOp<uint8_t>(op, o[k], a[k], b[k]);
}

template <bool words>
void CombineRow(RowOp op, uint8_t* o, const uint8_t* a, const uint8_t* b, int32_t bytes) {
    switch (op) {
    case RowOp::kSame: CombineRowOf<RowOp::kSame>(words, o, a, b, bytes); break;
    case RowOp::kOr: CombineRowOf<RowOp::kOr>(words, o, a, b, bytes); break;
    case RowOp::kKeptSame: CombineRowOf<RowOp::kKeptSame>(words, o, a, b, bytes); break;
    case RowOp::kOrA: CombineRowOf<RowOp::kOrA>(words, o, a, b, bytes); break;
    }
}

CpuKernel<CombineRowFn> g_combineRow{[](CpuForms f) -> CombineRowFn {
    return f >= CPU_FORMS_SSE2 ? CombineRow<true> : CombineRow<false>;
}};

// out = op(out, a, b) over the first rows and bytes.
void CombineRows(EngineImage* out, const EngineImage& a, const EngineImage& b, int32_t rows, int32_t bytes,
                 RowOp op) {
    const CombineRowFn combine = g_combineRow();
    for (int32_t y = 0; y < rows; ++y) combine(op, out->rows[y], a.rows[y], b.rows[y], bytes);
}

// Sets every bit of each row past the image's width.
void WhitenPastWidth(EngineImage* image) {
    const int32_t full = image->width / 8, partial = image->width % 8;
    for (int32_t y = 0; y < image->height; ++y) {
        uint8_t* row = image->rows[y];
        int32_t from = full;
        if (partial != 0) row[from++] |= uint8_t(0xFF >> partial);
        if (from < image->stride) std::memset(row + from, 0xFF, size_t(image->stride - from));
    }
}

// The speck mask of w: 0 where the half-resolution pass removed a speck over
// black pixels of w (half, halfCleaned), or where the full-resolution pass
// removed one (cleaned); 1 elsewhere.
EngineStatus SpeckMask(EngineImage w, EngineImage cleaned, EngineImage half, EngineImage halfCleaned,
                       EngineImage* mask) {
    ImageOwner kept;
    EngineStatus rc = Image_AllocFilled(half, kept.get(), 0, 0);
    if (rc != ENGINE_OK) return rc;
    CombineRows(kept.get(), half, halfCleaned, half.height, std::min(half.stride, halfCleaned.stride), RowOp::kSame);
    ImageOwner enlarged;
    if ((rc = Enlarge_BitonalBy2(*kept, enlarged.get())) != ENGINE_OK) return rc;
    // The enlargement writes the bytes of its width only; an odd page's last
    // column has no half-resolution pixel, so what lies past that width
    // counts as kept (white) instead of as whatever the memory held.
    WhitenPastWidth(enlarged.get());
    if ((rc = Image_AllocFilled(w, mask, 1, 0xFF)) != ENGINE_OK) return rc;
    CombineRows(mask, *enlarged, w, std::min(w.height, enlarged->height), std::min(w.stride, enlarged->stride),
                RowOp::kOr);
    CombineRows(mask, w, cleaned, std::min(mask->height, cleaned.height), std::min(mask->stride, cleaned.stride),
                RowOp::kKeptSame);
    return ENGINE_OK;
}

// The rise at (x, y): how much brighter than the pixel its brightest
// neighbour in the 7 x 7 window is.
int32_t Rise(EngineImage plane, int32_t x, int32_t y) {
    const int32_t v = plane.rows[y][x];
    int32_t brightest = v;
    for (int32_t dy = -kRiseRadius; dy <= kRiseRadius; ++dy) {
        const uint8_t* row = plane.rows[y + dy] + x;
        for (int32_t dx = -kRiseRadius; dx <= kRiseRadius; ++dx) brightest = std::max<int32_t>(brightest, row[dx]);
    }
    return brightest - v;
}

}  // namespace

EngineStatus CBinarize_CountSpeckBlocks(const BinarizeSettings* s, EngineImage* image, int32_t* count) {
    *count = 0;
    if (image == nullptr || !IsBitonal(*image)) return Engine_Error(ENGINE_BAD_ARGUMENT);
    const int32_t step = BlockStep(s);
    const int32_t columns = (image->width + step - 1) / step;
    const int32_t rows = (image->height + step - 1) / step;
    const int32_t bins = std::max(s->maxSpeckCount, 1);
    PoolArray<SpeckleCell> cells = PoolArray<SpeckleCell>::Zeroed(size_t(columns) * size_t(rows));
    PoolArray<int32_t> histogram = PoolArray<int32_t>::Zeroed(size_t(bins));
    if (!cells || !histogram) return Engine_Error(ENGINE_NO_MEMORY);
    for (size_t i = 0; i < cells.size(); ++i) cells[i].minColumn = cells[i].minRow = kNoSpeckYet;
    int32_t specks = 0;
    Thin_Pass(*image, kTwoRowSpeckPass, &specks, cells.get(), step, columns);
    for (size_t i = 0; i < cells.size(); ++i) {
        const SpeckleCell& c = cells[i];
        const bool scattered =
            c.maxColumn - c.minColumn > s->speckSpread && c.maxRow - c.minRow > s->speckSpread;
        if (c.count < s->speckLineMin || scattered) ++histogram[std::min(c.count, bins - 1)];
    }
    for (int32_t i = std::max(s->minSpeckCount, 0); i < bins; ++i) *count += histogram[i];
    return ENGINE_OK;
}

int32_t CBinarize_DotMatrixBands(const BinarizeSettings* s, EngineImage image, int32_t vertical) {
    if (!IsBitonal(image)) return Engine_Error(ENGINE_BAD_ARGUMENT);
    if (!vertical) return BandsOfLines(s, image);
    ImageOwner turned;
    const EngineStatus rc = Transpose(image, turned.get());
    if (rc != ENGINE_OK) return rc;
    return BandsOfLines(s, *turned);
}

int32_t CBinarize_DotMatrixScore(const BinarizeSettings* s, EngineImage image, int32_t threshold) {
    const int32_t horizontal = CBinarize_DotMatrixBands(s, image, 0);
    if (horizontal < 0 || horizontal > threshold) return horizontal;
    return CBinarize_DotMatrixBands(s, image, 1);
}

EngineStatus CBinarize_ClassifySpecks(const BinarizeSettings* s, EngineImage w, int32_t picturePercent,
                                      EngineImage* speckMask, int32_t* smallScore, int32_t* largeScore,
                                      int32_t* dotMatrixScore, int32_t* speckClass) {
    *speckClass = SPECK_CLASS_CLEAN;
    *smallScore = *largeScore = *dotMatrixScore = -1;
    if (!IsBitonal(w) || speckMask == nullptr) return Engine_Error(ENGINE_BAD_ARGUMENT);
    const int64_t step = BlockStep(s);
    const int64_t blocks = int64_t{w.width} * w.height / step / step * (kPercent - picturePercent) / kPercent;
    // Nothing but picture: no text to clean, the page keeps its level.
    if (blocks <= 1) return ENGINE_OK;

    ImageOwner cleaned;
    EngineStatus rc = Image_Duplicate(w, cleaned.get());
    if (rc != ENGINE_OK) return rc;
    int32_t smallCount = 0;
    if ((rc = CBinarize_CountSpeckBlocks(s, cleaned.get(), &smallCount)) != ENGINE_OK) return rc;
    *smallScore = SpeckScore(s, smallCount, blocks);
    const int32_t dmThreshold = s->faintDotMatrixThr;
    if (*smallScore > s->smallSpeckThr) {
        if (s->dotMatrix == 1) {
            *dotMatrixScore = CBinarize_DotMatrixScore(s, w, dmThreshold);
            if (*dotMatrixScore < 0) return *dotMatrixScore;
            if (*dotMatrixScore > dmThreshold) {
                *speckClass = SPECK_CLASS_DOT_MATRIX_SMALL;
                return ENGINE_OK;
            }
        }
        *speckClass = SPECK_CLASS_SMALL;
    }

    ImageOwner half, halfCleaned;
    if ((rc = Reduce_BitonalBy2(*cleaned, half.get())) != ENGINE_OK) return rc;
    if ((rc = Image_Duplicate(*half, halfCleaned.get())) != ENGINE_OK) return rc;
    int32_t largeCount = 0;
    if ((rc = CBinarize_CountSpeckBlocks(s, halfCleaned.get(), &largeCount)) != ENGINE_OK) return rc;
    ImageOwner mask;
    if ((rc = SpeckMask(w, *cleaned, *half, *halfCleaned, mask.get())) != ENGINE_OK) return rc;
    *largeScore = SpeckScore(s, largeCount, blocks);
    if (*largeScore > s->largeSpeckThr) {
        bool computedNow = false;
        if (s->dotMatrix == 1 && *dotMatrixScore == -1) {
            *dotMatrixScore = CBinarize_DotMatrixScore(s, w, dmThreshold);
            if (*dotMatrixScore < 0) return *dotMatrixScore;
            computedNow = true;
        }
        *speckClass = computedNow && *dotMatrixScore > dmThreshold ? SPECK_CLASS_DOT_MATRIX_LARGE
                                                                    : SPECK_CLASS_LARGE;
    }
    *speckMask = mask.release();
    return ENGINE_OK;
}

EngineStatus CBinarize_TextMask(EngineImage w, const BinarizeSettings* s, const OrientSettings* orient,
                                int32_t minCompSize, EngineImage* mask) {
    if (!IsBitonal(w) || mask == nullptr) return Engine_Error(ENGINE_BAD_ARGUMENT);
    RunList runs;
    RunList_Init(&runs);
    EngineStatus rc = RunList_Build(w, &runs);
    if (rc != ENGINE_OK) return rc;
    ComponentList list;
    ComponentList_Init(&list);
    rc = Stats_LabelComponents(w, INT32_MAX, 0, runs.zeroCount, runs.zeroRuns, runs.zeroRowStart, 1, &list);
    ImageOwner out;
    if (rc == ENGINE_OK) rc = Image_AllocFilled(w, out.get(), 1, 0xFF);
    bool byLines = true;
    if (rc == ENGINE_OK && s->textByOrientation && orient != nullptr) {
        OrientSettings picking = *orient;
        picking.tryOtherPolarity = 0;
        picking.minAcceptanceCount = s->numTextComp;
        int32_t found = 0;
        rc = CAOrient_ClassifyComponents(w, &picking, list.items, list.count, &found, out.get());
        byLines = found < picking.minCompCount && int64_t{found} * 2 < list.count;
    }
    if (rc == ENGINE_OK && byLines) rc = CFindText_FindLinesFromComponents(w, &list, minCompSize, out.get());
    ComponentList_Free(&list);
    RunList_Free(&runs);
    if (rc != ENGINE_OK) return rc;
    *mask = out.release();
    return ENGINE_OK;
}

EngineStatus CBinarize_MaskContrastHistogram(EngineImage plane, EngineImage mask, Tetragon t, int32_t step,
                                             int32_t cumulative[CLARITY_LEVELS]) {
    std::fill(cumulative, cumulative + CLARITY_LEVELS, 0);
    if (!Image_IsValid(plane) || plane.bits != 8 || plane.channels != 1 || !IsBitonal(mask) ||
        mask.width != plane.width || mask.height != plane.height)
        return Engine_Error(ENGINE_BAD_ARGUMENT);
    step = std::max(step, 1);
    int32_t counts[CLARITY_LEVELS] = {};
    const int32_t top = TetraRows_Top(t), bottom = TetraRows_Bottom(t, plane.height);
    for (int32_t y = top + kTetraInset; y < bottom - kTetraInset; y += step) {
        int32_t first = 0, last = 0;
        if (!TetraRows_Range(t, y, plane.width, &first, &last)) continue;
        const uint8_t* row = mask.rows[y];
        for (int32_t k = first / 8 + 1; k < last / 8 - 1; k += step) {
            const uint8_t v = row[k];
            if (v == 0xFF) continue;
            for (int32_t bit = 0; bit < 8; ++bit)
                if (!(v & (0x80 >> bit))) ++counts[Rise(plane, 8 * k + bit, y)];
        }
    }
    int64_t total = 0;
    for (int32_t c : counts) total += c;
    if (total == 0) return ENGINE_OK;
    int64_t sum = 0;
    for (int32_t i = 0; i < CLARITY_LEVELS; ++i) {
        sum += counts[i];
        cumulative[i] = static_cast<int32_t>(sum * kPercent / total);
    }
    return ENGINE_OK;
}

int32_t CBinarize_TextLossLevel(const int32_t text[CLARITY_LEVELS], const int32_t specks[CLARITY_LEVELS],
                                int32_t allowedLoss, int32_t level) {
    if (level < 0 || level > kMaxRow) return level;
    const int32_t start = text[level];
    int32_t i = level + 1;
    while (i < CLARITY_LEVELS && text[i] <= start + allowedLoss && text[i] < kTopPercent) ++i;
    int32_t j = i - 1;
    const int32_t limit = std::max(kTopPercent, specks[j]);
    while (j >= level) {
        if (specks[j] < limit) break;
        if (text[j] > 0 && text[j] < start + allowedLoss / 2) break;
        --j;
    }
    return j < kMaxRow ? j + 1 : i - 1;
}

EngineStatus CBinarize_AdvancedClarity(const BinarizeSettings* s, const OrientSettings* orient,
                                       EngineImage plane, EngineImage smoothed, Tetragon t,
                                       const EngineImage* pictureMask, const EngineImage* bkgMask,
                                       EngineImage planeResult, int32_t* contrastLevel, int32_t* speckClass) {
    if (speckClass != nullptr) *speckClass = SPECK_CLASS_CLEAN;
    if (contrastLevel == nullptr || !IsBitonal(planeResult) || !Image_IsValid(smoothed) ||
        smoothed.width != planeResult.width || smoothed.height != planeResult.height)
        return Engine_Error(ENGINE_BAD_ARGUMENT);
    const int32_t minComp = MinCompSize(s, plane.rows != nullptr ? plane.xDpi : planeResult.xDpi);

    ImageOwner w;
    EngineStatus rc = Image_Duplicate(planeResult, w.get());
    if (rc != ENGINE_OK) return rc;
    Bits_WhiteOutsideTetra(w.get(), t);
    const int32_t bytes = w->stride;
    if (HasRows(bkgMask)) {
        CombineRows(w.get(), *bkgMask, *bkgMask, std::min(w->height, bkgMask->height), std::min(bytes, bkgMask->stride),
                    RowOp::kOrA);
    }
    int64_t picture = 0;
    if (HasRows(pictureMask)) {
        const int32_t rows = std::min(w->height, pictureMask->height);
        const int32_t n = std::min(bytes, pictureMask->stride);
        const int32_t whole = pictureMask->width / 8, tail = pictureMask->width % 8;
        const uint8_t tailBits = static_cast<uint8_t>(0xFF00 >> tail);
        for (int32_t y = 0; y < pictureMask->height; ++y) {
            const uint8_t* m = pictureMask->rows[y];
            uint8_t* v = y < rows ? w->rows[y] : nullptr;
            if (v != nullptr)
                for (int32_t k = 0; k < n; ++k) v[k] |= static_cast<uint8_t>(~m[k]);
            for (int32_t k = 0; k < whole; ++k) picture += kZeroBitsOfByte[m[k]];
            if (tail) picture += kZeroBitsOfByte[m[whole] | static_cast<uint8_t>(~tailBits)];
        }
    }
    const int32_t picturePercent =
        static_cast<int32_t>(picture / w->height * kPercent / std::max(w->width, 1));

    ImageOwner speckMask;
    int32_t smallScore = -1, largeScore = -1, dmScore = -1, pageClass = SPECK_CLASS_CLEAN;
    rc = CBinarize_ClassifySpecks(s, *w, picturePercent, speckMask.get(), &smallScore, &largeScore, &dmScore,
                                  &pageClass);
    if (rc != ENGINE_OK) return rc;
    if (speckClass != nullptr) *speckClass = pageClass;
    if (pageClass != SPECK_CLASS_SMALL && pageClass != SPECK_CLASS_LARGE) return ENGINE_OK;

    ImageOwner text;
    if ((rc = CBinarize_TextMask(*w, s, orient, minComp, text.get())) != ENGINE_OK) return rc;
    int32_t textRise[CLARITY_LEVELS], speckRise[CLARITY_LEVELS];
    if ((rc = CBinarize_MaskContrastHistogram(smoothed, *text, t, s->step, textRise)) != ENGINE_OK) return rc;
    if ((rc = CBinarize_MaskContrastHistogram(smoothed, *speckMask, t, s->step, speckRise)) != ENGINE_OK)
        return rc;
    *contrastLevel =
        std::min(s->maxContrast, CBinarize_TextLossLevel(textRise, speckRise, s->allowedTextLoss, *contrastLevel));
    return ENGINE_OK;
}
