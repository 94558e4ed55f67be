// CColrDetWrapper.cpp: the wrapper of colour detection. The detector has no two-
// side mode: a duplex page gets two calls, and a merged page whose sides
// disagree is set to the colour choice.
#include <cstring>

#include "engine/core/modules/ModuleWrapper.h"
#include "engine/core/modules/Wrappers.h"

using namespace wrappers;

namespace {

EngineStatus DetectColour(GxnSide* side, ColorDetectResults* result) {
    PageDetectResults page{};
    ColorDetectSettings s{};
    WRAP_STORE(CSkwDet_LoadResults(side->settingsStore, &page, side->image));
    WRAP_STORE(CColrDet_LoadSettings(side->dataStore, &s, 0));
    WRAP_ENTRY(CColrDet_DetectColor(side->image, page.page, &s, result));
    return ENGINE_OK;
}

// Content codes 0, 1 and 2 are stored as they are, every colour code as 3.
EngineStatus SaveColour(GxnSide* side, ColorDetectResults* result) {
    if (result->content < 0 || result->content > 2) result->content = COLOR_CONTENT_BACKGROUND;
    WRAP_STORE(CColrDet_SaveResults(side->dataStore, result));
    return ENGINE_OK;
}

EngineStatus ColourOne(void*, GxnSide* side) {
    ColorDetectResults r{};
    WRAP_ENTRY(DetectColour(side, &r));
    return SaveColour(side, &r);
}

// The detector has no two-side mode: two calls, this side first.
EngineStatus ColourBoth(void*, GxnSide* self, GxnSide* other) {
    ColorDetectResults a{}, b{};
    WRAP_ENTRY(DetectColour(self, &a));
    WRAP_ENTRY(DetectColour(other, &b));
    int32_t merge = 0;
    WRAP_STORE(ReadInt(self->dataStore, "Merge.Sides", 0, &merge));
    if (merge == 1 && a.content != b.content) {
        int32_t deletion = 0, blankSelf = 0, blankOther = 0;
        WRAP_STORE(ReadInt(self->dataStore, "ZMT.Blank.Page.Deletion.Enable", 0, &deletion));
        WRAP_STORE(ReadInt(self->dataStore, "ZMT.Blank.Page.Is.Blank", 0, &blankSelf));
        WRAP_STORE(ReadInt(other->dataStore, "ZMT.Blank.Page.Is.Blank", 0, &blankOther));
        if ((blankSelf != 1 && blankOther != 1) || deletion != 1) {
            WRAP_STORE(SetInt(self->dataStore, "ColorDetect.ColorSelection.Choice", 2));
            WRAP_STORE(SetInt(other->dataStore, "ColorDetect.ColorSelection.Choice", 2));
        }
    }
    WRAP_ENTRY(SaveColour(self, &a));
    return SaveColour(other, &b);
}

}  // namespace

EngineStatus CColrDet_ProcessProc(int32_t store) {
    static const GxnTwoSideModule m = {"CColrDet.gxn", "CColrDet.Processing_Done.Bool",
                                       GXN_PlainEnable<CColrDet_Enable>, ColourBoth, ColourOne, 1, 0};
    return GXN_RunBothSides(store, m, nullptr);
}
