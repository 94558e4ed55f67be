// CSBkgFil.cpp: scanner-background fill: the pixels the detection's mask
// marks take white, black, the page's own colour or a configured colour.
//
//   CSBkgFil_Enable, CSBkgFil_LoadSettings, CSBkgFil_FillScannerBkg
#include "engine/geometry/background/CSBkgFil.h"

#include <cstring>

#include "engine/core/base/AttributeStore.h"
#include "engine/core/base/Mem.h"
#include "engine/core/base/ModuleStore.h"
#include "engine/core/toolkit/PageRoutines.h"
#include "engine/core/toolkit/GeometryChecks.h"
#include "engine/geometry/GeometrySettings.h"

using geometry_settings::ReadByte;

// Turns the fill settings into one blue, green, red byte triple and has Page_FillScannerBackground
// paint it through the mask. The enable flag is read from the side's data store, the settings from
// the store the caller passes. The settings record links loading and painting, so it must be
// filled before the fill runs. Negative codes from the store reads and the image check go back to
// the caller.
EngineStatus CSBkgFil_Enable(int32_t store, int32_t* enabled) {
    *enabled = 0;
    int32_t data = 0, value = 0;
    EngineStatus rc = Attr_SideDataStore(store, ATTR_SIDE_CURRENT, &data);
    if (rc >= 0) rc = module_store::ReadInt(data, "CSBkgFil.Enable", 0, &value);
    if (rc < 0) return rc;
    *enabled = value;
    return ENGINE_OK;
}

EngineStatus CSBkgFil_LoadSettings(int32_t store, SBkgFilSettings* s) {
    // Clears the record first, so that a read failing halfway leaves the later fields at zero
    // rather than undefined.
    std::memset(s, 0, sizeof *s);
    // Each read runs only while the ones before it succeeded, so the first negative code is the
    // one returned.
    EngineStatus rc = module_store::ReadInt(store, "CSBkgFil.Fill_Type.Int", SBKG_FILL_PAGE_COLOR, &s->fillType);
    if (rc >= 0) rc = ReadByte(store, "CSkewDetect.Page_Red.Byte", 255, &s->pageColor.red);
    if (rc >= 0) rc = ReadByte(store, "CSkewDetect.Page_Green.Byte", 255, &s->pageColor.green);
    if (rc >= 0) rc = ReadByte(store, "CSkewDetect.Page_Blue.Byte", 255, &s->pageColor.blue);
    if (rc >= 0) rc = ReadByte(store, "CSkewDetect.Page_Gray.Byte", 255, &s->pageGray);
    if (rc >= 0) rc = ReadByte(store, "CSBkgFil.Fill_Color_Red.Byte", 255, &s->fillColor.red);
    if (rc >= 0) rc = ReadByte(store, "CSBkgFil.Fill_Color_Green.Byte", 255, &s->fillColor.green);
    if (rc >= 0) rc = ReadByte(store, "CSBkgFil.Fill_Color_Blue.Byte", 255, &s->fillColor.blue);
    if (rc >= 0) rc = ReadByte(store, "CSBkgFil.Fill_Color_Gray.Byte", 255, &s->fillGray);
    if (rc >= 0) rc = geometry_settings::ReadGamma(store, s->gammaTable, &s->hasGamma);
    return rc < 0 ? rc : ENGINE_OK;
}

EngineStatus CSBkgFil_FillScannerBkg(const SBkgFilSettings* s, EngineImage mask, EngineImage* image) {
    if (s == nullptr || image == nullptr) return Engine_Error(ENGINE_BAD_ARGUMENT);
    EngineStatus rc = Geometry_CheckImage(*image);
    if (rc < 0) return Engine_Error(rc);
    // The image is checked before the mask, so a bad image is reported even when there is nothing
    // to paint.
    if (!Image_IsValid(mask) || mask.bits != 1) return ENGINE_OK;   // no mask: nothing to paint
    // 1-bit and 8-bit pages both count as gray here and take one gray value in all three bytes.
    const bool gray = image->bits != 24;
    uint8_t colour[3];
    switch (s->fillType) {
        case SBKG_FILL_WHITE: colour[0] = colour[1] = colour[2] = 255; break;
        case SBKG_FILL_BLACK: colour[0] = colour[1] = colour[2] = 0; break;
        case SBKG_FILL_PAGE_COLOR: {
            const ColorBGR c = gray ? ColorBGR{s->pageGray, s->pageGray, s->pageGray} : s->pageColor;
            // Only the page colour passes through the tone table: with hasGamma 1 and a red of
            // 240, colour[2] becomes gammaTable[240].
            const uint8_t* t = s->hasGamma == 1 ? s->gammaTable : nullptr;
            colour[0] = t ? t[c.blue] : c.blue;
            colour[1] = t ? t[c.green] : c.green;
            colour[2] = t ? t[c.red] : c.red;
            break;
        }
        default: {
            const ColorBGR c = gray ? ColorBGR{s->fillGray, s->fillGray, s->fillGray} : s->fillColor;
            colour[0] = c.blue;
            colour[1] = c.green;
            colour[2] = c.red;
        }
    }
    Page_FillScannerBackground(mask, colour, image);
    return ENGINE_OK;
}
