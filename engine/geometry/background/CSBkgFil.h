// CSBkgFil.h: scanner-background fill: its records and entry points as the frame and its
// wrapper (engine/core/modules/CSBkgFilWrapper.cpp) use them; entries answer 0 or a
// negative module code.
#pragma once

#include <cstdint>

#include "engine/core/base/EngineRecords.h"

// "CSBkgFil.Fill_Type.Int"; any other value takes the configured colour.
enum SBkgFillType : int32_t {
    SBKG_FILL_WHITE = 1,
    SBKG_FILL_BLACK = 2,
    SBKG_FILL_PAGE_COLOR = 3,
};

// Filled by CSBkgFil_LoadSettings.
struct SBkgFilSettings {
    int32_t fillType;        // SBkgFillType
    ColorBGR fillColor;      // "CSBkgFil.Fill_Color_Red/Green/Blue.Byte"
    ColorBGR pageColor;      // "CSkewDetect.Page_Red/Green/Blue.Byte" (page detection)
    uint8_t fillGray;        // "CSBkgFil.Fill_Color_Gray.Byte"
    uint8_t pageGray;        // "CSkewDetect.Page_Gray.Byte"
    int32_t hasGamma;        // 1: gammaTable holds "Gamma.lut"
    uint8_t gammaTable[256]; // tone table of the page colour
};

// "CSBkgFil.Enable" of the side's data store; it gates detection and fill.
EngineStatus CSBkgFil_Enable(int32_t store, int32_t* enabled);

EngineStatus CSBkgFil_LoadSettings(int32_t store, SBkgFilSettings* settings);

// Paints the masked pixels of image (1-bit pages: the mask ORed in). 0; -3
// resolution below 1, -4 size below 1, -5 stride too small (nothing painted).
EngineStatus CSBkgFil_FillScannerBkg(const SBkgFilSettings* settings, EngineImage mask,
                                     EngineImage* image);
