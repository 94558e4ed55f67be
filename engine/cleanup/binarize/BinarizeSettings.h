// BinarizeSettings.h: what binarisation shares with the rest of the engine.
//
//   Enable    binarize::Enable
//   Settings  binarize::LoadSettings, binarize::ParseContrastCoefficients
//   Results   binarize::LoadResults, binarize::SaveResults
//
// The module's C entries (CBinarize_Enable, CBinarize_LoadSettings,
// CBinarize_LoadResults, CBinarize_SaveResults) answer through these. The
// record is filled key by key in a fixed order; an absent key leaves the
// field at its default, a failed store read stops the load at once with the
// store's code, the fields read so far keeping their values.
#pragma once

#include <cstdint>

#include "engine/cleanup/binarize/CBinarize.h"

namespace binarize {

// Store keys of the colour objects of a side (its data store).
constexpr const char* COLOR_OBJECTS_DONE_KEY = "CBinarize.Color_Object_Detection_Done.Bool";
constexpr const char* COLOR_OBJECTS_COUNT_KEY = "CBinarize.Num_Color_Objects.Int";
constexpr const char* COLOR_OBJECTS_KEY = "CBinarize.Color_Objects.Struct";
// The most colour objects a side keeps: detection lists far fewer, and a
// stored count beyond it is taken as damage.
constexpr int32_t COLOR_OBJECTS_MAX = 999;

// Sets *enabled to 1 when the page asks for bitonal output
// ("output_image_color_format" 3) or when orientation detection or text-line
// finding is enabled; 0 or the first negative result (then *enabled is 0).
EngineStatus Enable(int32_t store, int32_t* enabled);

// Fills *settings from the stores. store names the store of the caller's
// keys; the others come from the current side's data store. The six
// overrides (cleanup slider, contrast slider, ignore pictures, halftone,
// analyse colour, dither detection) are -1 to take the store's value.
// Returns 0 or the first negative store result.
EngineStatus LoadSettings(int32_t store, BinarizeSettings* settings, int32_t cleanupSlider,
                          int32_t contrastSlider, int32_t ignorePictures, int32_t halftone,
                          int32_t analyseColour, int32_t ditherDetection);

// Parses the automatic-contrast text: the number after the last blank (trailing
// blanks ignored) is the constant; the numbers before it, split at every
// character that is not a digit, point or minus sign, fill the coefficients in
// order (at most BINARIZE_DECILES; the rest 0). A text without a blank has
// no constant (0) and gives every number to the coefficients.
void ParseContrastCoefficients(const char* text, double coefficients[BINARIZE_DECILES],
                               double* constant);

// Reads the side's colour objects into *objects (cleared first). The count
// taken is the stored one bounded by the stored buffer's records and by
// COLOR_OBJECTS_MAX; records missing from the buffer are never left
// uninitialised. Returns 0, -9 when the records cannot be allocated (done and
// count then as read, no records), or the store's negative code.
EngineStatus LoadResults(int32_t store, ColorObjectList* objects);

// Writes done, count and count x 48 bytes of records when done is 1 and the
// count is above 0; otherwise writes nothing. 0 or the store's negative code.
EngineStatus SaveResults(int32_t store, const ColorObjectList* objects);

}  // namespace binarize
