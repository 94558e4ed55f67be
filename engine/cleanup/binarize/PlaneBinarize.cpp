// PlaneBinarize.cpp: binarisation of one plane by local contrast.
//
//   CBinarize_BinarizePlane
//
// Steps, in order: a fixed contrast level is mapped at once when advanced
// clarity is on; a plane whose brightest sampled value is crowded (clipped
// paper) gets its highlights compressed, so that the paper's faint texture
// does not read as edges; the plane is smoothed when asked; an automatic
// level comes from the nine deciles of the neighbour differences
// (PlaneContrast.h); the row converter decides the edge pixels at that
// gradient level with brightness 0, so every undecided pixel stays white;
// advanced clarity may then raise the level on a speckled page and convert
// again, so that the specks drop out. The map
// keeps the converter's edge decisions, split into decided black and
// decided white by the converter's own bits.
#include "engine/cleanup/binarize/PlaneBinarize.h"

#include <algorithm>
#include <array>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "engine/cleanup/binarize/AdvancedClarity.h"
#include "engine/core/toolkit/CpuFeatures.h"
#include "engine/cleanup/binarize/PlaneContrast.h"
#include "engine/core/toolkit/RowConverter.h"
#include "engine/core/base/Mem.h"
#include "engine/core/toolkit/Color.h"
#include "engine/core/toolkit/Histogram.h"
#include "engine/core/toolkit/Pixel.h"

namespace {

constexpr int32_t kLevels = 256;
constexpr int32_t kMaxFixedLevel = 255;
// The highlight test compares the count at the brightest value W with the
// five values below it; below 6 there are not five.
constexpr int32_t kHighlightSpan = 5;
constexpr int32_t kPercent = 100;
constexpr int32_t kBorderRows = 3;   // rows the converter has no window for

bool IsFixed(int32_t level) { return level >= 0 && level <= kMaxFixedLevel; }

// Compresses the plane's highlights when its brightest sampled value W holds
// more than oversaturation percent of the five values below it together.
void CompressCrowdedHighlights(const BinarizeSettings* s, EngineImage* plane, Tetragon t,
                               const EngineImage* pictureMask, const EngineImage* bkgMask) {
    int32_t histogram[kLevels];
    uint8_t highest = 0, lowest = 0, mode = 0;
    Hist_InTetragon(*plane, t, pictureMask, bkgMask, s->step, histogram, &highest, &lowest, &mode);
    const int32_t w = highest;
    if (w < kHighlightSpan + 1) return;
    int64_t below = 0;
    for (int32_t i = w - kHighlightSpan; i < w; ++i) below += histogram[i];
    if (histogram[w] > below * s->oversaturation / kPercent) Tone_CompressHighlights(plane, w);
}

// Decisions and result of one conversion of the smoothed plane.
EngineStatus Convert(const BinarizeSettings* s, EngineImage smoothed, int32_t gradient, EngineImage* decisions,
                     EngineImage* result) {
    return CBinarize_ConvertToBitonal(smoothed, result, decisions, gradient, 0, s->edgeAggressiveness);
}

// The eight pixels of a 1-bit byte as bytes, 0xFF for a white (set) pixel,
// leftmost first.
const std::array<uint64_t, 256>& WhiteBytes() {
    static const std::array<uint64_t, 256> table = [] {
        std::array<uint64_t, 256> t{};
        for (int32_t v = 0; v < 256; ++v)
            for (int32_t k = 0; k < 8; ++k)
                if ((v >> (7 - k)) & 1) t[size_t(v)] |= uint64_t(0xFF) << (8 * k);
        return t;
    }();
    return table;
}

// The map's border rows are undecided; edge pixels the converter made black
// become decided black. Sixteen pixels at a time where the processor has the
// packed compares: a decided-white byte over a black bit drops by
// 255 - 128; both ways give the same bytes.
// The packed form splits the pairs of whole bytes of a row and returns the
// first byte it left (the plain one none).
using SplitRunFn = int32_t (*)(const uint8_t* bits, int32_t w, uint8_t* d);
int32_t SplitRunNone(const uint8_t*, int32_t, uint8_t*) { return 0; }
#if defined(__SSE2__)
int32_t SplitRunPacked(const uint8_t* bits, int32_t w, uint8_t* d) {
    const std::array<uint64_t, 256>& white = WhiteBytes();
    const __m128i decidedWhite = _mm_set1_epi8(static_cast<char>(BINARIZE_DECIDED_WHITE));
    const __m128i drop = _mm_set1_epi8(0x7F);
    int32_t i = 0;
    for (; 8 * i + 16 <= w; i += 2) {
        if ((bits[i] & bits[i + 1]) == 0xFF) continue;   // sixteen white pixels
        const __m128i whiteBits =
            _mm_set_epi64x(static_cast<long long>(white[bits[i + 1]]), static_cast<long long>(white[bits[i]]));
        uint8_t* at = d + 8 * i;
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
        const __m128i split = _mm_andnot_si128(whiteBits, _mm_cmpeq_epi8(v, decidedWhite));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(at), _mm_sub_epi8(v, _mm_and_si128(split, drop)));
    }
    return i;
}
#endif
CpuKernel<SplitRunFn> g_splitRun{[]([[maybe_unused]] CpuForms f) -> SplitRunFn {
#if defined(__SSE2__)
    if (f >= CPU_FORMS_SSE2) return SplitRunPacked;
#endif
    return SplitRunNone;
}};

void SplitDecisions(EngineImage* decisions, EngineImage result) {
    static_assert(BINARIZE_DECIDED_WHITE - BINARIZE_DECIDED_BLACK == 0x7F);
    const SplitRunFn splitRun = g_splitRun();
    const int32_t h = decisions->height, w = decisions->width;
    for (int32_t y = 0; y < h; ++y) {
        uint8_t* d = decisions->rows[y];
        if (y < kBorderRows || y >= h - kBorderRows) {
            std::memset(d, BINARIZE_UNDECIDED, size_t(w));
            continue;
        }
        const uint8_t* bits = result.rows[y];
        for (int32_t i = splitRun(bits, w, d); i < (w + 7) / 8; ++i) {
            if (bits[i] == 0xFF) continue;   // eight white pixels: nothing to split
            for (int32_t x = 8 * i; x < std::min(w, 8 * i + 8); ++x)
                if (d[x] == BINARIZE_DECIDED_WHITE && ((bits[x >> 3] >> (7 - (x & 7))) & 1) == 0)
                    d[x] = BINARIZE_DECIDED_BLACK;
        }
    }
}

}  // namespace

EngineStatus CBinarize_BinarizePlane(const BinarizeSettings* s, int32_t smallest, int32_t largest,
                                     const OrientSettings* orient, EngineImage* plane, Tetragon t,
                                     const EngineImage* pictureMask, const EngineImage* bkgMask,
                                     int32_t* contrast, int32_t* gradient, EngineImage* decisions,
                                     EngineImage* result, EngineImage* smoothed) {
    if (s == nullptr || plane == nullptr || contrast == nullptr || gradient == nullptr || decisions == nullptr ||
        result == nullptr || smoothed == nullptr || !Image_IsValid(*plane) || plane->bits != 8 ||
        plane->channels != 1)
        return Engine_Error(ENGINE_BAD_ARGUMENT);
    if (Image_CheckEmpty(decisions) < 0 || Image_CheckEmpty(result) < 0 || Image_CheckEmpty(smoothed) < 0)
        return Engine_Error(ENGINE_BAD_ARGUMENT);

    const bool fixed = IsFixed(*contrast);
    if (fixed && s->advancedClarity == 1) *contrast = CBinarize_MapContrastLevel(*contrast);

    if (s->darkenOversaturated == 1) CompressCrowdedHighlights(s, plane, t, pictureMask, bkgMask);

    EngineStatus rc = ENGINE_OK;
    if (s->smoothImage == 1) {
        if ((rc = Image_AllocFilled(*plane, smoothed, 0, 0)) < 0) return rc;
        if ((rc = Filter_Smooth3x3(*plane, smoothed)) < 0) return rc;
    } else {
        Image_Clear(smoothed);
        *smoothed = *plane;
        smoothed->buffer = nullptr;   // a view: the plane keeps its pixels
        smoothed->rowBuffers = nullptr;
        smoothed->allocatedRows = 0;
    }

    int32_t converterLevel = *contrast;
    if (!fixed) {
        int32_t histogram[CONTRAST_HISTOGRAM_SIZE];
        CBinarize_ContrastHistogram(*smoothed, t, pictureMask, bkgMask, s->step, histogram);
        *contrast = CBinarize_AutoContrast(s, smallest, largest, histogram);
        converterLevel = CBinarize_MapContrastLevel(*contrast);
    }

    *gradient = CBinarize_GradientThreshold(converterLevel);
    if ((rc = Image_Alloc(decisions, 8, 1, -1, plane->width, plane->height, plane->xDpi, plane->yDpi, 1)) < 0)
        return rc;
    if ((rc = Image_Alloc(result, 1, 1, -1, plane->width, plane->height, plane->xDpi, plane->yDpi, 0)) < 0)
        return rc;
    if ((rc = Convert(s, *smoothed, *gradient, decisions, result)) < 0) return rc;

    if (s->advancedClarity == 1) {
        int32_t level = *contrast;
        if ((rc = CBinarize_AdvancedClarity(s, orient, *plane, *smoothed, t, pictureMask, bkgMask, *result, &level,
                                            nullptr)) < 0)
            return rc;
        if (level != *contrast) {
            *contrast = level;
            *gradient = CBinarize_GradientThreshold(CBinarize_MapContrastLevel(level));
            if ((rc = Convert(s, *smoothed, *gradient, decisions, result)) < 0) return rc;
        }
    }

    SplitDecisions(decisions, *result);
    return ENGINE_OK;
}
