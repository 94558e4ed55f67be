// BinarizePass.cpp: the binarisation of one image with its levels.
//
//   CBinarize_BinarizeWithLevels
//
// Local contrast decides the pixels near edges (PlaneBinarize.h): 128 black,
// 255 white. Every pixel it left undecided is black when its smoothed gray
// value lies below the brightness level, fixed or chosen as the cheapest cut
// through the undecided values (AutoBrightness.h); pictures may get a level
// of their own. With colour analysis the decisions of the colour planes fill
// in where the gray plane decided nothing, so that coloured print on coloured
// paper keeps its edges. The page frame, where the converter has no window,
// follows the brightness level alone. Clean-up then removes small diagonal
// specks, single-pixel specks and holes; pictures may be re-detected on the
// result and, for halftone output, rendered as an error-diffused dot pattern
// (PictureDither.h); barcode areas are thresholded again at the reader's own
// level so that the bars keep the widths the reader measured.
#include <algorithm>
#include <array>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "engine/cleanup/binarize/AutoBrightness.h"
#include "engine/cleanup/binarize/BinarizeDriver.h"
#include "engine/cleanup/binarize/BinarizePassAvx2.h"
#include "engine/core/toolkit/BitonalRows.h"
#include "engine/cleanup/binarize/CDetectColorObjects.h"
#include "engine/core/toolkit/CpuFeatures.h"
#include "engine/cleanup/binarize/PictureDither.h"
#include "engine/cleanup/binarize/PlaneBinarize.h"
#include "engine/core/toolkit/RowConverter.h"
#include "engine/core/base/Mem.h"
#include "engine/core/toolkit/Color.h"
#include "engine/core/toolkit/Draw.h"
#include "engine/core/toolkit/Geom.h"
#include "engine/core/toolkit/Thin.h"
#include "engine/core/toolkit/ToolkitServices.h"
#include "engine/recognition/textlines/CFindText.h"

namespace {

constexpr int32_t kMaxLevel = 255;
constexpr int32_t kMaskRowStep = 8;    // picture-mask presence: every eighth row
constexpr int32_t kMaskByteStep = 2;   // and every second byte
constexpr double kDiagonalDegrees = 45.0;
// The page frame set by the brightness level alone: four columns at the left,
// three at the right, four rows at the top, three at the bottom.
constexpr int32_t kFrameLeft = 4;
constexpr int32_t kFrameRight = 3;
constexpr int32_t kFrameTop = 4;
constexpr int32_t kFrameBottom = 3;
constexpr uint8_t kAllWhite = 0xFF;
// Gray of a colour pixel for barcode areas: (2 blue + 11 green + 3 red) / 16.
constexpr int32_t kBarcodeBlue = 2, kBarcodeGreen = 11, kBarcodeRed = 3, kBarcodeShift = 4;

bool HasRows(const EngineImage* m) { return m != nullptr && m->rows != nullptr && m->height > 0; }


// A picture mask counts when it has the image's size and, sampled inside the
// working tetragon, holds both picture (0) and non-picture (1) pixels.
bool PictureMaskUsable(const EngineImage* mask, EngineImage image, Tetragon t) {
    if (!HasRows(mask) || mask->bits != 1 || mask->width != image.width || mask->height != image.height) return false;
    const int32_t top = std::max(0, static_cast<int32_t>(std::min(t.tlY, t.trY)));
    const int32_t bottom = std::min(mask->height, static_cast<int32_t>(std::max(t.blY, t.brY)));
    const int32_t bytes = (mask->width + 7) / 8;
    bool picture = false, other = false;
    for (int32_t y = top; y < bottom; y += kMaskRowStep) {
        int32_t first = 0, last = 0;
        Tetra_RowRange(y, t, &first, &last);
        const int32_t from = std::max(0, first / 8), to = std::min(bytes - 1, last / 8);
        for (int32_t i = from; i <= to; i += kMaskByteStep) {
            const uint8_t b = mask->rows[y][i];
            picture |= b != kAllWhite;
            other |= b != 0;
            if (picture && other) return true;
        }
    }
    return false;
}

// The symbols whose kind the two switches name: barcodes (codes 0..10) and
// patch codes (11..16).
bool Guarded(const BarcodeResult& r, int32_t barcodes, int32_t patchCodes) {
    if (r.symbology >= 0 && r.symbology <= BINARIZE_LAST_BARCODE_CODE) return barcodes == 1;
    if (r.symbology > BINARIZE_LAST_BARCODE_CODE && r.symbology <= BINARIZE_LAST_PATCH_CODE) return patchCodes == 1;
    return false;
}

int32_t BarcodeCount(const BarcodeResults* b) {
    return b == nullptr ? 0 : std::clamp(b->count, 0, BARCODE_RESULTS_MAX);
}

// The pixels held by a plane binarisation, released on every way out.
struct PlaneOutputs {
    ImageOwner decisions, result, smoothed;
    int32_t gradient = 0;
};

// Binarises one plane with its allowed range and contrast level (in/out).
EngineStatus Plane(const BinarizeContext& c, const BinarizeSettings& s, int32_t smallest, int32_t largest,
                   EngineImage* plane, Tetragon t, const EngineImage* pictureMask, const EngineImage* bkgMask,
                   int32_t* contrast, PlaneOutputs* out) {
    return CBinarize_BinarizePlane(&s, smallest, largest, c.orient, plane, t, pictureMask, bkgMask, contrast,
                                   &out->gradient, out->decisions.get(), out->result.get(), out->smoothed.get());
}

// A colour plane's decisions: one channel taken out and binarised without
// highlight compression.
EngineStatus ColourPlane(const BinarizeContext& c, EngineImage image, int32_t blue, int32_t green, int32_t red,
                         int32_t smallest, int32_t largest, Tetragon t, const EngineImage* pictureMask,
                         const EngineImage* bkgMask, int32_t* contrast, ImageOwner* decisions) {
    ImageOwner channel;
    EngineStatus rc = Image_Alloc(channel.get(), 8, 1, -1, image.width, image.height, image.xDpi, image.yDpi, 0);
    if (rc >= 0) rc = Convert_ColorToGray(blue, green, red, image, channel.get());
    if (rc < 0) return rc;
    BinarizeSettings s = *c.settings;
    s.darkenOversaturated = 0;
    PlaneOutputs out;
    if ((rc = Plane(c, s, smallest, largest, channel.get(), t, pictureMask, bkgMask, contrast, &out)) < 0) return rc;
    *decisions = std::move(out.decisions);
    return ENGINE_OK;
}

// Where gray decided nothing, the analysed colour planes decide in order:
// each plane fills what is still undecided (0). The packed form merges
// sixteen pixels at a time and returns the first column it left (the plain
// one none); both ways give the same bytes.
using MergeRunFn = int32_t (*)(uint8_t* d, const ImageOwner* planes[], int32_t count, int32_t y, int32_t w);
int32_t MergeRunNone(uint8_t*, const ImageOwner*[], int32_t, int32_t, int32_t) { return 0; }
#if defined(__SSE2__)
int32_t MergeRunPacked(uint8_t* d, const ImageOwner* planes[], int32_t count, int32_t y, int32_t w) {
    const __m128i undecided = _mm_set1_epi8(static_cast<char>(BINARIZE_UNDECIDED));
    int32_t x = 0;
    for (; x + 16 <= w; x += 16) {
        __m128i r = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + x));
        for (int32_t k = 0; k < count; ++k) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>((*planes[k])->rows[y] + x));
            r = _mm_or_si128(r, _mm_and_si128(_mm_cmpeq_epi8(r, undecided), v));
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + x), r);
    }
    return x;
}
#endif
CpuKernel<MergeRunFn> g_mergeRun{[]([[maybe_unused]] CpuForms f) -> MergeRunFn {
#if defined(__SSE2__)
    if (f >= CPU_FORMS_SSE2) return MergeRunPacked;
#endif
    return MergeRunNone;
}};

void MergeDecisions(EngineImage* gray, const ImageOwner* planes[], int32_t count) {
    // An undecided byte ORed with a plane's byte takes the plane's.
    static_assert(BINARIZE_UNDECIDED == 0);
    const MergeRunFn mergeRun = g_mergeRun();
    for (int32_t y = 0; y < gray->height; ++y) {
        uint8_t* d = gray->rows[y];
        const int32_t w = gray->width;
        for (int32_t x = mergeRun(d, planes, count, y, w); x < w; ++x) {
            if (d[x] != BINARIZE_UNDECIDED) continue;
            for (int32_t k = 0; k < count; ++k) {
                const uint8_t v = (*planes[k])->rows[y][x];
                if (v != BINARIZE_UNDECIDED) {
                    d[x] = v;
                    break;
                }
            }
        }
    }
}

// One output byte of up to eight pixels: decided black, or undecided and
// below the level.
uint8_t AssembleByte(const uint8_t* d, const uint8_t* v, int32_t level, int32_t n) {
    uint8_t bits = 0xFF;
    for (int32_t k = 0; k < n; ++k) {
        const bool black = d[k] == BINARIZE_DECIDED_BLACK || (d[k] == BINARIZE_UNDECIDED && v[k] < level);
        if (black) bits &= uint8_t(~(0x80 >> k));
    }
    return bits;
}

// The wide form of the assembly takes whole groups of 32 pixels from a row's
// first (BinarizePassAvx2.cpp); the packed and plain forms finish the row.
using AssembleRunFn = int32_t (*)(const uint8_t* d, const uint8_t* v, const uint8_t* m, int32_t textLevel,
                                  int32_t pictureLevel, int32_t w, uint8_t* o);
int32_t AssembleRunNone(const uint8_t*, const uint8_t*, const uint8_t*, int32_t, int32_t, int32_t, uint8_t*) {
    return 0;
}
CpuKernel<AssembleRunFn> g_assembleRun{[]([[maybe_unused]] CpuForms f) -> AssembleRunFn {
#if defined(CPU_WIDE_FORMS)
    if (f >= CPU_FORMS_AVX2) return Binarize_AssembleRowAvx2;
#endif
    return AssembleRunNone;
}};

// Decided pixels as decided, the rest by the brightness level of their area
// (the picture level where the picture mask's byte is not all white). Thirty-two
// or sixteen pixels at a time where the processor has the wide or packed
// compares; every way gives the same bytes.
void Assemble(EngineImage decisions, EngineImage smoothed, const EngineImage* pictureMask, int32_t textLevel,
              int32_t pictureLevel, EngineImage* output) {
    const int32_t w = decisions.width;
    const AssembleRunFn wideRun = g_assembleRun();
    [[maybe_unused]] const bool packed = Cpu_Forms() >= CPU_FORMS_SSE2;
    const int32_t text = std::clamp(textLevel, 0, kMaxLevel), picture = std::clamp(pictureLevel, 0, kMaxLevel);
    for (int32_t y = 0; y < decisions.height; ++y) {
        const uint8_t* d = decisions.rows[y];
        const uint8_t* v = smoothed.rows[y];
        const uint8_t* m = pictureMask != nullptr ? pictureMask->rows[y] : nullptr;
        uint8_t* o = output->rows[y];
        auto levelOf = [&](int32_t byte) { return m == nullptr || m[byte] == kAllWhite ? textLevel : pictureLevel; };
        int32_t x0 = wideRun(d, v, m, text, picture, w, o);
#if defined(__SSE2__)
        const std::array<uint8_t, 256>& reversed = BitonalRows_ReversedBits();
        const __m128i zero = _mm_setzero_si128();
        const __m128i decidedBlack = _mm_set1_epi8(static_cast<char>(BINARIZE_DECIDED_BLACK));
        constexpr uint64_t kEveryByte = 0x0101010101010101ull;
        for (; packed && x0 + 16 <= w; x0 += 16) {
            const int32_t byte = x0 >> 3;
            const uint64_t low = kEveryByte * uint64_t(std::clamp(levelOf(byte), 0, kMaxLevel));
            const uint64_t high = kEveryByte * uint64_t(std::clamp(levelOf(byte + 1), 0, kMaxLevel));
            const __m128i level = _mm_set_epi64x(static_cast<long long>(high), static_cast<long long>(low));
            const __m128i dv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + x0));
            const __m128i vv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(v + x0));
            const __m128i notBelow = _mm_cmpeq_epi8(_mm_max_epu8(vv, level), vv);
            const __m128i black = _mm_or_si128(_mm_cmpeq_epi8(dv, decidedBlack),
                                               _mm_andnot_si128(notBelow, _mm_cmpeq_epi8(dv, zero)));
            const int32_t mask = _mm_movemask_epi8(black);
            o[byte] = uint8_t(~reversed[mask & 0xFF]);
            o[byte + 1] = uint8_t(~reversed[(mask >> 8) & 0xFF]);
        }
#endif
        for (; x0 < w; x0 += 8)
            o[x0 >> 3] = AssembleByte(d + x0, v + x0, std::clamp(levelOf(x0 >> 3), 0, kMaxLevel), std::min(8, w - x0));
    }
}

// Small text: where the plane result is black, the bit of a conversion of
// the unsmoothed plane at the text level replaces the output's.
EngineStatus ProtectSmallText(const BinarizeSettings& s, EngineImage gray, const PlaneOutputs& plane,
                              int32_t textLevel, EngineImage* output) {
    ImageOwner unsmoothed;
    EngineStatus rc = Image_AllocFilled(*output, unsmoothed.get(), 0, 0);
    if (rc >= 0)
        rc = CBinarize_ConvertToBitonal(gray, unsmoothed.get(), nullptr, plane.gradient,
                                        uint8_t(std::clamp(textLevel, 0, kMaxLevel)), s.edgeAggressiveness);
    if (rc < 0) return rc;
    const int32_t bytes = std::min(output->stride, plane.result->stride);
    for (int32_t y = 0; y < output->height; ++y) {
        uint8_t* o = output->rows[y];
        const uint8_t* p = plane.result->rows[y];
        const uint8_t* u = unsmoothed->rows[y];
        for (int32_t i = 0; i < bytes; ++i) o[i] = uint8_t((u[i] & ~p[i]) | (p[i] & o[i]));
    }
    return ENGINE_OK;
}

// The page frame follows the brightness level alone.
void SetFrame(EngineImage smoothed, int32_t textLevel, EngineImage* output) {
    const int32_t w = output->width, h = output->height;
    auto set = [&](int32_t x, int32_t y) { BitonalRows_Put(output->rows[y], x, smoothed.rows[y][x] >= textLevel); };
    for (int32_t y = 0; y < h; ++y) {
        const bool wholeRow = y < std::min(kFrameTop, h) || y >= std::max(h - kFrameBottom, 0);
        if (wholeRow) {
            for (int32_t x = 0; x < w; ++x) set(x, y);
            continue;
        }
        for (int32_t x = 0; x < std::min(kFrameLeft, w); ++x) set(x, y);
        for (int32_t x = std::max(w - kFrameRight, 0); x < w; ++x) set(x, y);
    }
}

// The areas of the guarded symbols thresholded again at each symbol's own
// level. Rows and columns outside the image are skipped.
void ThresholdBarcodes(const BinarizeSettings& s, const BarcodeResults* barcodes, EngineImage image,
                       EngineImage* output) {
    const int32_t n = BarcodeCount(barcodes);
    for (int32_t k = 0; k < n; ++k) {
        const BarcodeResult& r = barcodes->results[k];
        if (!Guarded(r, s.guardBarcodeAdaptive, s.guardPatchAdaptive)) continue;
        const Tetragon& q = r.corners;
        const int32_t top = std::max(0, static_cast<int32_t>(std::min(q.tlY, q.trY)));
        const int32_t bottom = std::min(image.height, static_cast<int32_t>(std::max(q.blY, q.brY)));
        for (int32_t y = top; y < bottom; ++y) {
            int32_t first = 0, last = 0;
            Tetra_RowRange(y, q, &first, &last);
            first = std::max(first, 0);
            last = std::min(last, image.width - 1);
            const uint8_t* v = image.rows[y];
            for (int32_t x = first; x <= last; ++x) {
                int32_t value = v[x];
                if (image.channels >= 3) {
                    const uint8_t* p = v + size_t(x) * image.channels;
                    value = (kBarcodeBlue * p[0] + kBarcodeGreen * p[1] + kBarcodeRed * p[2]) >> kBarcodeShift;
                }
                BitonalRows_Put(output->rows[y], x, value >= r.threshold);
            }
        }
    }
}

// Halftone: the picture pixels inside the dithered pictures' box take the
// dot pattern (with Dither_Pictures_Enhance_Edges only those local contrast
// left undecided, so picture edges stay sharp).
EngineStatus TakeDitheredPictures(const BinarizeSettings& s, EngineImage image, EngineImage pictureMask,
                                  EngineImage decisions, EngineImage* output) {
    ImageOwner dithered;
    int32_t box[4] = {-1, -1, -1, -1};
    const EngineStatus rc = CBinarize_DitherPictures(&s, image, pictureMask, dithered.get(), box);
    if (rc < 0) return rc;
    const int32_t left = box[0], top = box[1], right = box[2], bottom = box[3];
    if (dithered.empty() || left < 0 || top < 0 || left >= right || top >= bottom || right >= dithered->width ||
        bottom >= dithered->height || right >= output->width || bottom >= output->height)
        return ENGINE_OK;
    for (int32_t y = top; y <= bottom; ++y) {
        const uint8_t* m = pictureMask.rows[y];
        const uint8_t* dots = dithered->rows[y];
        const uint8_t* d = decisions.rows[y];
        for (int32_t x = left; x <= right; ++x) {
            if (BitonalRows_White(m, x)) continue;
            if (s.ditherEnhanceEdges == 1 && d[x] != BINARIZE_UNDECIDED) continue;
            BitonalRows_Put(output->rows[y], x, BitonalRows_White(dots, x));
        }
    }
    return ENGINE_OK;
}

}  // namespace

EngineStatus CBinarize_BarcodeExclusion(const BinarizeSettings& s, const BarcodeResults* barcodes, EngineImage page,
                                       ImageOwner* exclusion) {
    const int32_t n = BarcodeCount(barcodes);
    for (int32_t k = 0; k < n; ++k) {
        const BarcodeResult& r = barcodes->results[k];
        if (!Guarded(r, s.guardBarcodeDither, s.guardPatchDither)) continue;
        if (exclusion->empty()) {
            const EngineStatus rc =
                Image_Alloc(exclusion->get(), 1, 1, -1, page.width, page.height, page.xDpi, page.yDpi, 1);
            if (rc < 0) return rc;
        }
        Tetra_Fill(exclusion->get(), r.corners, kMaxLevel, kMaxLevel, kMaxLevel);
    }
    return ENGINE_OK;
}

EngineStatus CBinarize_BinarizeWithLevels(const BinarizeContext& c, Tetragon page, BinarizeLevels* levels,
                                          EngineImage image, TextLineResults* lines, ColorObjectList* objects,
                                          EngineImage* pictureMask, const EngineImage* bkgMask,
                                          EngineImage* output) {
    const BinarizeSettings& s = *c.settings;
    if (levels == nullptr || output == nullptr || !Image_IsValid(image) || !Image_IsValid(*output) ||
        output->bits != 1 || output->width != image.width || output->height != image.height)
        return Engine_Error(ENGINE_BAD_ARGUMENT);
    int32_t brightness = levels->brightness;
    const bool fixedBrightness = Binarize_IsFixedLevel(brightness);

    Tetragon working = page;
    Tetra_ShrinkByPercent(s.stepIn, page, image.xDpi, &working);
    const EngineImage* pictures = PictureMaskUsable(pictureMask, image, working) ? pictureMask : nullptr;
    const EngineImage* background = s.avoidScannerBkg == 1 && HasRows(bkgMask) && bkgMask->width == image.width &&
                                            bkgMask->height == image.height
                                        ? bkgMask
                                        : nullptr;

    if (image.bits == 1) {
        const int32_t bytes = std::min(image.stride, output->stride);
        for (int32_t y = 0; y < image.height; ++y) std::memcpy(output->rows[y], image.rows[y], size_t(bytes));
        return ENGINE_OK;
    }

    // The working gray plane: the page itself, or a copy the highlight
    // compression may change; for colour the weighted gray image.
    ImageOwner grayOwned;
    EngineImage gray = image;
    EngineStatus rc = ENGINE_OK;
    if (image.channels == 1) {
        if (s.darkenOversaturated == 1) {
            if ((rc = Image_Duplicate(image, grayOwned.get())) < 0) return rc;
            gray = *grayOwned;
        }
    } else {
        if ((rc = Image_Alloc(grayOwned.get(), 8, 1, -1, image.width, image.height, image.xDpi, image.yDpi, 0)) < 0)
            return rc;
        gray = *grayOwned;
    }

    ImageOwner blue, green, red;
    const bool colour = image.channels >= 3;
    if (colour && s.analyzeColor == 1) {
        if (s.analyzeBlue == 1 &&
            (rc = ColourPlane(c, image, 1, 0, 0, s.minContrastBlue, s.maxContrastBlue, working, pictures, background,
                              &levels->contrastBlue, &blue)) < 0)
            return rc;
        if (s.analyzeGreen == 1 &&
            (rc = ColourPlane(c, image, 0, 1, 0, s.minContrastGreen, s.maxContrastGreen, working, pictures,
                              background, &levels->contrastGreen, &green)) < 0)
            return rc;
        if (s.analyzeRed == 1 &&
            (rc = ColourPlane(c, image, 0, 0, 1, s.minContrastRed, s.maxContrastRed, working, pictures, background,
                              &levels->contrastRed, &red)) < 0)
            return rc;
    }
    if (colour && (rc = Convert_ColorToGray(s.weightBlue, s.weightGreen, s.weightRed, image, &gray)) < 0) return rc;

    PlaneOutputs plane;
    if ((rc = Plane(c, s, s.minContrast, s.maxContrast, &gray, working, pictures, background, &levels->contrast,
                    &plane)) < 0)
        return rc;
    // The colour planes fill in for three combinations only: green and red,
    // all three, red alone; the others keep the gray decisions.
    if (colour && s.analyzeColor == 1) {
        const bool b = s.analyzeBlue == 1, g = s.analyzeGreen == 1, r = s.analyzeRed == 1;
        const ImageOwner* order[3] = {&green, &red, &blue};
        if (g && r && !b) MergeDecisions(plane.decisions.get(), order, 2);
        if (g && r && b) MergeDecisions(plane.decisions.get(), order, 3);
        if (r && !g && !b) MergeDecisions(plane.decisions.get(), order + 1, 1);
    }

    int32_t textLevel = brightness, pictureLevel = brightness;
    if (!fixedBrightness) {
        pictureLevel = kMaxLevel;
        if ((rc = CBinarize_AutoBrightness(&s, working, *plane.smoothed, *plane.decisions, pictures, background,
                                           &textLevel, &pictureLevel)) < 0)
            return rc;
    }

    Assemble(*plane.decisions, *plane.smoothed, pictures, textLevel, pictureLevel, output);
    if (s.killSmallDiagonals == 1 &&
        (rc = Bits_CleanupWithMasks(output, s.minCompSize, s.minSlantLength, s.minAspectRatio, kDiagonalDegrees)) < 0)
        return rc;
    if (s.protectSmallText == 1 && s.smoothImage == 1 &&
        (rc = ProtectSmallText(s, gray, plane, textLevel, output)) < 0)
        return rc;
    SetFrame(*plane.smoothed, textLevel, output);
    if (s.sand1x1 == 1) Thin_CleanupPass(*output);
    if (s.fill1x1 == 1 && (rc = Thin_TablePass(*output)) < 0) return rc;

    // Pictures found again on the binarised page.
    if ((s.halftone == 1 || s.picturesForced == 1) && pictureMask != nullptr) {
        ImageOwner lineImage;
        if (c.objectSettings != nullptr && c.objectSettings->ignoreTextLines == 1 && lines != nullptr &&
            (rc = CFindText_FindTextLines(*output, c.lineSettings != nullptr ? c.lineSettings->slider : 0, lines,
                                          lineImage.get())) < 0)
            return rc;
        // Without a text mask the detection would repeat the pass's own on
        // the same pixels: its mask and objects stand.
        const bool alreadyFound = c.objectsFoundOn != nullptr && c.objectsFoundOn == image.rows &&
                                  lineImage.empty() && objects != nullptr;
        if (!alreadyFound) {
            ImageOwner exclusion;
            if ((rc = CBinarize_BarcodeExclusion(s, c.barcodes, image, &exclusion)) < 0) return rc;
            Image_Free(pictureMask);
            Image_Clear(pictureMask);
            ColorObjectList local{};
            ColorObjectList* list = objects != nullptr ? objects : &local;
            CBinarize_FreeColorObjects(list);
            if (c.objectSettings != nullptr)
                rc = CDetectColorObjects_DetectObjects(c.objectSettings, page, image,
                                                       lineImage.empty() ? nullptr : lineImage.get(), pictureMask,
                                                       exclusion.empty() ? nullptr : exclusion.get(), list);
            CBinarize_FreeColorObjects(&local);
            if (rc < 0) return rc;
        }
        if (s.halftone == 1 && HasRows(pictureMask) &&
            (rc = TakeDitheredPictures(s, image, *pictureMask, *plane.decisions, output)) < 0)
            return rc;
    }

    if (BarcodeCount(c.barcodes) > 0 && (s.guardBarcodeAdaptive == 1 || s.guardPatchAdaptive == 1))
        ThresholdBarcodes(s, c.barcodes, image, output);

    levels->brightness = textLevel;
    Image_Free(&levels->decisions);
    levels->decisions = plane.decisions.release();
    return ENGINE_OK;
}
