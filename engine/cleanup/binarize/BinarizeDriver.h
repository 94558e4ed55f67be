// BinarizeDriver.h: the binarisation of a page, pass by pass.
//
//   Driver   CBinarize_BinarizeImage (CBinarize.h)
//   Pass     CBinarize_RunPass, CBinarize_BinarizeWithLevels
//
// A pass binarises one image (the page, or the page reduced for the first of
// two passes) by local contrast plane by plane, sets the flat areas by a
// global brightness level, treats pictures, barcodes and patch codes apart
// and cleans the result. The 1-bit convention throughout: bit 1 white
// (paper), bit 0 black (ink), leftmost pixel in the most significant bit.
#pragma once

#include <cstdint>

#include "engine/cleanup/binarize/CBinarize.h"
#include "engine/core/base/EngineImage.h"

// What stays the same through the passes of one page: the records the
// caller hands in (barcodes optional, at most BARCODE_RESULTS_MAX records).
// objectsFoundOn, set by a pass that has just found the colour objects of
// its image (whole page tetragon, no text mask, the barcode exclusion of
// these settings) into the pass's picture mask and object list: the pixels
// of that image. Detection depends on nothing else, so the picture step of
// the same image with the same inputs keeps those results instead of
// finding them again.
struct BinarizeContext {
    const BinarizeSettings* settings;
    const OrientSettings* orient;
    const ColorObjectSettings* objectSettings;
    const TextLineSettings* lineSettings;
    const BarcodeResults* barcodes;
    const uint8_t* const* objectsFoundOn = nullptr;
};

// Barcode reader codes: 0..10 barcodes, 11..16 patch codes.
constexpr int32_t BINARIZE_LAST_BARCODE_CODE = 10;
constexpr int32_t BINARIZE_LAST_PATCH_CODE = 16;

// The exclusion mask of the dithering safeguards: the quadrilaterals of the
// symbols whose kind "SafeGuard_Barcode_Dithering" / "SafeGuard_Patchcode_
// Dithering" names, set in a new zeroed 1-bit image of the page's size;
// *exclusion stays empty when no symbol is guarded. 0 or the allocation's
// status.
EngineStatus CBinarize_BarcodeExclusion(const BinarizeSettings& settings, const BarcodeResults* barcodes,
                                        EngineImage page, ImageOwner* exclusion);

// One pass over image (8 or 24 bits; 1 bit is copied) into output, the
// caller's 1-bit image of the image's size. With singlePass 1, fixed levels
// and every option off the page is converted in one step with
// "Threshold.alpha_strength". Otherwise dither areas are smoothed first into
// *dither (when dither detection is on and dither is given: filled on first
// use), the colour objects are found when ignore pictures asks for them and
// objects is not yet done, and the pass binarises with the levels.
// pictureMask, bkgMask, dither, lines and objects are optional. The first
// failing status.
EngineStatus CBinarize_RunPass(const BinarizeContext& context, int32_t singlePass, Tetragon page,
                               EngineImage image, EngineImage* dither, BinarizeLevels* levels,
                               TextLineResults* lines, ColorObjectList* objects, EngineImage* pictureMask,
                               const EngineImage* bkgMask, EngineImage* output);

// Binarises image into output with the levels (0..255 fixed, else
// automatic): the plane binariser decides the edges of the weighted gray
// plane (and of the analysed colour planes, merged where gray decided
// nothing), the brightness level the rest; then small diagonals, small text,
// the page frame, one-pixel specks and holes, pictures and barcode areas.
// levels->decisions (empty or engine-allocated) receives the gray decision
// map and the levels are written back. A 1-bit image is copied and leaves
// the levels alone. The first failing status; output may then be partly
// written.
EngineStatus CBinarize_BinarizeWithLevels(const BinarizeContext& context, Tetragon page, BinarizeLevels* levels,
                                          EngineImage image, TextLineResults* lines, ColorObjectList* objects,
                                          EngineImage* pictureMask, const EngineImage* bkgMask,
                                          EngineImage* output);
