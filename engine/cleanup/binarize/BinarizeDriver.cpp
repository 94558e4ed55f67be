// BinarizeDriver.cpp: one side's page to 1 bit, in one pass or two.
//
//   Driver   CBinarize_BinarizeImage
//   Pass     CBinarize_RunPass
//
// One pass binarises the page at full resolution (its dither areas smoothed
// first when dither detection is on, see DitherSmooth.h). Two passes first binarise
// the page reduced by f (2 below 600 dpi, 3 up to 899, ...), where the levels
// settle on a page small enough that noise averages out and pictures are
// found cheaply; the full-resolution pass then starts from those levels
// (brightness fixed, contrast a little higher, smoothing on) and its result
// replaces the enlarged first one: its edge decisions, and its brightness
// result everywhere else. The reduction's box averaging lightens strokes of
// two or three pixels towards the paper, so the first pass's own result
// leaves low-contrast strokes thin and broken; it stands only where the
// picture mask keeps it. Light that falls off strongly across the page is
// divided out before either (EvenLight.h).
#include <algorithm>
#include <cstring>

#include "engine/cleanup/binarize/BinarizeDriver.h"
#include "engine/core/toolkit/BitonalRows.h"
#include "engine/cleanup/binarize/CDetectColorObjects.h"
#include "engine/cleanup/binarize/DitherSmooth.h"
#include "engine/cleanup/binarize/EvenLight.h"
#include "engine/cleanup/binarize/PlaneBinarize.h"
#include "engine/core/toolkit/RowConverter.h"
#include "engine/core/base/Mem.h"
#include "engine/core/toolkit/Geom.h"
#include "engine/core/toolkit/Resize.h"
#include "engine/recognition/textlines/CFindText.h"

namespace {

constexpr int32_t kUnbinarized = -2;         // the levels of a page that was already 1-bit
constexpr int32_t kReductionDpi = 300;       // one more step of reduction per 300 dpi
constexpr int32_t kPass2MaxContrast = 120;   // the refining pass's contrast stays moderate
constexpr double kPercent = 100.0;

bool HasRows(const EngineImage* m) { return m != nullptr && m->rows != nullptr && m->height > 0; }

void LevelsFromSettings(const BinarizeSettings& s, BinarizeLevels* levels) {
    levels->brightness = s.brightnessLevel;
    levels->contrast = levels->contrastBlue = levels->contrastGreen = levels->contrastRed = s.contrastLevel;
}

// A 1-bit image of the page's size and resolution, white or zeroed.
EngineStatus AllocBitonal(EngineImage page, int32_t width, int32_t height, uint8_t fill, EngineImage* out) {
    EngineStatus rc = Image_Alloc(out, 1, 1, -1, width, height, page.xDpi, page.yDpi, fill == 0 ? 1 : 0);
    if (rc >= 0 && fill != 0) rc = Image_Fill(out, fill);
    return rc;
}

// The symbols' positions divided by f: corners as doubles, the integer
// position fields by integer division.
void ScaleBarcodes(BarcodeResults* b, int32_t f) {
    for (int32_t k = 0; k < b->count; ++k) {
        BarcodeResult& r = b->results[k];
        double* corner = &r.corners.tlX;
        for (int32_t i = 0; i < 8; ++i) corner[i] /= f;
        r.x /= f, r.y /= f, r.width /= f, r.height /= f, r.centerX /= f, r.centerY /= f;
    }
}

void ScaleObjects(ColorObjectList* objects, int32_t f) {
    for (int32_t k = 0; objects->records != nullptr && k < objects->count; ++k) {
        ColorObjectRecord& r = objects->records[k];
        r.left *= f, r.top *= f, r.right *= f, r.bottom *= f;
    }
}

// Two passes: the reduced pass settles the levels, the full pass refines.
EngineStatus TwoPasses(const BinarizeContext& c, Tetragon page, EngineImage image, TextLineResults* lines,
                       BarcodeResults* barcodes, ColorObjectList* objects, EngineImage* pictureMask,
                       const EngineImage* bkgMask, EngineImage* dither, BinarizeLevels* levels, EngineImage* output) {
    const BinarizeSettings& s = *c.settings;
    const int32_t f = std::max(1, image.xDpi / kReductionDpi) + 1;
    ImageOwner reduced, reducedResult, reducedBkg, pass1Pictures;
    EngineStatus rc = Reduce_ByFactor(image, reduced.get(), f, 0);
    if (rc < 0) return rc;
    if (reduced->width <= 0 || reduced->height <= 0) return Engine_Error(ENGINE_BAD_ARGUMENT);
    if ((rc = AllocBitonal(*reduced, reduced->width, reduced->height, 0, reducedResult.get())) < 0) return rc;

    BinarizeSettings s1 = s;
    BinarizeLevels pass1{};
    LevelsFromSettings(s1, &pass1);
    ImageOwner pass1Map;   // owns pass1.decisions once written
    PoolArray<BarcodeResults> scaled = PoolArray<BarcodeResults>::Zeroed(1);
    if (!scaled) return Engine_Error(ENGINE_NO_MEMORY);
    *scaled.get() = *barcodes;
    ScaleBarcodes(scaled.get(), f);
    Tetragon reducedPage = page;
    Tetra_ScalePercent(static_cast<double>(static_cast<int32_t>(kPercent) / f), &reducedPage);
    if (HasRows(bkgMask) && (rc = Reduce_BitonalByFactor(*bkgMask, reducedBkg.get(), f)) < 0) return rc;

    TextLineResults pass1Lines;
    CFindText_InitResults(&pass1Lines);
    const int32_t doneBefore = objects != nullptr ? objects->done : 1;
    BinarizeContext c1 = c;
    c1.settings = &s1;
    c1.barcodes = scaled.get();
    rc = CBinarize_RunPass(c1, 0, reducedPage, *reduced, nullptr, &pass1, &pass1Lines, objects, pass1Pictures.get(),
                           reducedBkg.empty() ? nullptr : reducedBkg.get(), reducedResult.get());
    pass1Map = ImageOwner(pass1.decisions);
    Image_Clear(&pass1.decisions);
    CFindText_FreeResults(&pass1Lines);
    if (rc < 0) return rc;

    // Back to full size: the result, the picture mask and the objects found
    // on the reduced page.
    ImageOwner enlarged;
    enlarged->width = image.width;
    enlarged->height = image.height;
    if ((rc = Enlarge_BitonalByFactor(*reducedResult, enlarged.get(), f)) < 0) return rc;
    if (pictureMask != nullptr && !pass1Pictures.empty()) {
        Image_Free(pictureMask);
        Image_Clear(pictureMask);
        pictureMask->width = image.width;
        pictureMask->height = image.height;
        if ((rc = Enlarge_BitonalByFactor(*pass1Pictures, pictureMask, f)) < 0) return rc;
        pictureMask->xDpi = image.xDpi;
        pictureMask->yDpi = image.yDpi;
    }
    const bool detectedReduced = objects != nullptr && objects->done == 1 &&
                                 (doneBefore != 1 || s1.halftone == 1 || s1.picturesForced == 1);
    if (detectedReduced) ScaleObjects(objects, f);

    // The refining pass: brightness as settled, contrast a little higher.
    BinarizeSettings s2 = s;
    s2.intelligentBrightness = 0;
    s2.protectSmallText = 0;
    s2.picturesForced = 0;
    s2.smoothImage = 1;
    BinarizeLevels pass2{};
    pass2.brightness = pass1.brightness;
    pass2.contrast = std::min(kPass2MaxContrast, pass1.contrast + s.runContrastDelta);
    int32_t* colours2[3] = {&pass2.contrastBlue, &pass2.contrastGreen, &pass2.contrastRed};
    const int32_t colours1[3] = {pass1.contrastBlue, pass1.contrastGreen, pass1.contrastRed};
    for (int32_t k = 0; k < 3; ++k)
        *colours2[k] = Binarize_IsFixedLevel(colours1[k]) ? std::min(kPass2MaxContrast, colours1[k] + s.runContrastDelta)
                                            : colours1[k];
    ImageOwner fullResult;
    if ((rc = AllocBitonal(image, image.width, image.height, 0, fullResult.get())) < 0) return rc;
    BinarizeContext c2 = c;
    c2.settings = &s2;
    rc = CBinarize_RunPass(c2, 0, page, image, dither, &pass2, lines, objects, pictureMask, bkgMask,
                           fullResult.get());
    ImageOwner pass2Map(pass2.decisions);
    Image_Clear(&pass2.decisions);
    if (rc < 0) return rc;

    // The enlarged first result, replaced by the second pass (and, for
    // dithered pictures, in the pictures): every edge the full-resolution
    // pass decides is taken, and elsewhere its result by the brightness
    // level: where only the reduced pass saw an edge, show-through and paper
    // grain that its lower contrast took for strokes stay paper; where
    // neither saw one, the inside of a faint stroke stays ink, which the
    // reduced pass's averaging had lightened past the level.
    const int32_t bytes = std::min(output->stride, enlarged->stride);
    for (int32_t y = 0; y < image.height; ++y) std::memcpy(output->rows[y], enlarged->rows[y], size_t(bytes));
    const bool refine = pictureMask != nullptr && !pass1Map.empty() && !pass2Map.empty() &&
                        (!HasRows(pictureMask) || s.halftone == 1);
    if (refine) {
        const bool pictures = HasRows(pictureMask) && pictureMask->width == image.width &&
                              pictureMask->height == image.height;
        for (int32_t y = 0; y < image.height; ++y) {
            const uint8_t* d2 = pass2Map->rows[y];
            const uint8_t* r2 = fullResult->rows[y];
            const uint8_t* m = pictures ? pictureMask->rows[y] : nullptr;
            uint8_t* o = output->rows[y];
            for (int32_t x = 0; x < image.width; ++x) {
                if (m != nullptr && !BitonalRows_White(m, x)) {
                    BitonalRows_Put(o, x, BitonalRows_White(r2, x));
                    continue;
                }
                if (d2[x] == BINARIZE_DECIDED_BLACK) BitonalRows_Put(o, x, false);
                else if (d2[x] == BINARIZE_DECIDED_WHITE) BitonalRows_Put(o, x, true);
                else BitonalRows_Put(o, x, BitonalRows_White(r2, x));
            }
        }
    }
    Image_Free(&levels->decisions);
    *levels = pass2;
    levels->decisions = pass2Map.release();
    return ENGINE_OK;
}

}  // namespace

EngineStatus CBinarize_RunPass(const BinarizeContext& c, int32_t singlePass, Tetragon page, EngineImage image,
                               EngineImage* dither, BinarizeLevels* levels, TextLineResults* lines,
                               ColorObjectList* objects, EngineImage* pictureMask, const EngineImage* bkgMask,
                               EngineImage* output) {
    const BinarizeSettings& s = *c.settings;
    if (levels == nullptr || output == nullptr || !Image_IsValid(image)) return Engine_Error(ENGINE_BAD_ARGUMENT);
    const bool optionsOff = s.analyzeColor != 1 && s.advancedClarity != 1 && s.ditherDetection != 1 &&
                            s.smoothImage != 1 && s.halftone != 1;
    if (singlePass == 1 && Binarize_IsFixedLevel(levels->brightness) && Binarize_IsFixedLevel(levels->contrast) && optionsOff &&
        image.bits != 1)
        return CBinarize_GrayToBitonal(image, s.alphaStrength, s.weightRed, s.weightGreen, s.weightBlue,
                                       levels->contrast, uint8_t(levels->brightness), output);

    // Dither areas smoothed first, into the caller's record on first use.
    EngineImage source = image;
    if (s.ditherDetection == 1 && dither != nullptr && image.bits != 1) {
        if (dither->rows == nullptr) {
            EngineStatus rc = Image_Duplicate(image, dither);
            if (rc >= 0) rc = CBinarize_SmoothDither(image, dither);
            if (rc < 0) return rc;
        }
        if (dither->width == image.width && dither->height == image.height && dither->bits == image.bits)
            source = *dither;
    }

    // Colour objects, when ignore pictures asks for them and none are known.
    BinarizeContext pass = c;
    pass.objectsFoundOn = nullptr;
    if (s.ignorePictures == 1 && objects != nullptr && objects->done == 0 && c.objectSettings != nullptr &&
        image.bits != 1) {
        ImageOwner exclusion, localMask;
        EngineStatus rc = CBinarize_BarcodeExclusion(s, c.barcodes, source, &exclusion);
        if (rc < 0) return rc;
        EngineImage* mask = pictureMask != nullptr ? pictureMask : localMask.get();
        Image_Free(mask);
        Image_Clear(mask);
        rc = CDetectColorObjects_DetectObjects(c.objectSettings, page, source, nullptr, mask,
                                               exclusion.empty() ? nullptr : exclusion.get(), objects);
        if (rc < 0) return rc;
        objects->done = 1;
        if (pictureMask != nullptr) pass.objectsFoundOn = source.rows;
    }
    return CBinarize_BinarizeWithLevels(pass, page, levels, source, lines, objects, pictureMask, bkgMask, output);
}

EngineStatus CBinarize_BinarizeImage(const BinarizeSettings* settings, const OrientSettings* orient,
                                     const ColorObjectSettings* objectSettings, const TextLineSettings* lineSettings,
                                     Tetragon page, EngineImage image, TextLineResults* lines,
                                     const BarcodeResults* barcodes, ColorObjectList* objects,
                                     EngineImage* pictureMask, const EngineImage* scannerBkgMask, EngineImage* work,
                                     BinarizeLevels* levels, EngineImage* bitonal) {
    if (settings == nullptr || levels == nullptr || bitonal == nullptr || !Image_IsValid(image))
        return Engine_Error(ENGINE_BAD_ARGUMENT);
    Image_Clear(&levels->decisions);
    if (Image_CheckEmpty(bitonal) < 0) return Engine_Error(ENGINE_BAD_ARGUMENT);

    // The caller's barcodes, at most the records a result block holds.
    PoolArray<BarcodeResults> symbols = PoolArray<BarcodeResults>::Zeroed(1);
    if (!symbols) return Engine_Error(ENGINE_NO_MEMORY);
    if (barcodes != nullptr) {
        *symbols.get() = *barcodes;
        symbols.get()->count = std::clamp(barcodes->count, 0, BARCODE_RESULTS_MAX);
    }

    if (image.bits == 1) {
        levels->brightness = levels->contrast = kUnbinarized;
        levels->contrastBlue = levels->contrastGreen = levels->contrastRed = kUnbinarized;
        return Image_Duplicate(image, bitonal);
    }
    ImageOwner out;
    EngineStatus rc = AllocBitonal(image, image.width, image.height, 0xFF, out.get());
    if (rc < 0) return rc;
    // Light falling off strongly across the page is divided out first.
    ImageOwner even;
    int32_t evened = 0;
    if ((rc = Binarize_EvenLight(image, page, even.get(), &evened)) < 0) return rc;
    if (evened == 1) image = *even;
    const BinarizeContext c = {settings, orient, objectSettings, lineSettings, symbols.get()};
    if (settings->twoPass == 0) {
        LevelsFromSettings(*settings, levels);
        rc = CBinarize_RunPass(c, 1, page, image, work, levels, lines, objects, pictureMask, scannerBkgMask,
                               out.get());
    } else {
        rc = TwoPasses(c, page, image, lines, symbols.get(), objects, pictureMask, scannerBkgMask, work, levels,
                       out.get());
    }
    if (rc < 0) return rc;
    *bitonal = out.release();
    return ENGINE_OK;
}
