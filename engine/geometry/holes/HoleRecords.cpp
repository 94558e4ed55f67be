// HoleRecords.cpp: the punch-hole detector's settings and its stored results.
//
//   CHoleDet_LoadSettings                    the detector's keys and defaults
//   CHoleDet_SaveResults, CHoleDet_LoadResults   the holes of a side in the store
//
// The holes of a side are kept as "CHoleDet.Num_Holes_Found.Int", the
// threshold byte "CHoleDet.Scanner_Bkg_Thr.Byte" and the buffer
// "CHoleDet.Holes_Info.Struct" of count x 64-byte HoleRecords (the memory
// layout, little-endian). A settings file may store anything under these
// keys, so the loader holds the count to 0..100 and takes the records only
// when the buffer holds exactly that many; readers of the records check
// each record's fields against their image. The threshold bytes are read
// as bytes (an integer read does not find a ".Byte" key).
#include <algorithm>
#include <cstring>

#include "engine/core/base/Mem.h"
#include "engine/core/base/ModuleStore.h"
#include "engine/geometry/holes/CHoleDet.h"

namespace {

constexpr int32_t kThrByteMask = 0xFF;

int32_t ClampCount(int32_t count) { return std::clamp(count, 0, HOLES_MAX); }

// A ".Byte" key: found only under its byte name and holding 0..255, else the default.
EngineStatus ReadByte(int32_t store, const char* key, uint8_t fallback, uint8_t* out) {
    *out = fallback;
    EngineStatus rc = Attr_GetByte(store, key, ATTR_PROPERTY, out);
    if (rc != ENGINE_OK) *out = fallback;
    return rc < 0 ? rc : ENGINE_OK;
}

}  // namespace

EngineStatus CHoleDet_LoadSettings(int32_t store, HoleDetSettings* s) {
    if (s == nullptr) return Engine_Error(ENGINE_BAD_ARGUMENT);
    std::memset(s, 0, sizeof *s);
    using module_store::IntKey;
    const IntKey before[] = {
        {"CHoleDet.Find_Holes_Ind_Round.Bool", 1, &s->findRound},
        {"CHoleDet.Find_Holes_Ind_Rect.Bool", 1, &s->findRect},
        {"CHoleDet.Find_Columns_Of_Holes.Bool", 1, &s->findColumns},
        {"CHoleDet.Step_In.Int", 15, &s->stepIn},
        {"CHoleDet.Step_In_Ind_Rect.Int", 15, &s->stepInRect},
        {"CHoleDet.Step_In_Column.Int", 15, &s->stepInColumn},
    };
    EngineStatus rc;
    if ((rc = module_store::ReadInts(store, before)) < 0) return rc;
    if ((rc = ReadByte(store, "CHoleDet.Scanner_Bkg_Thr1.Byte", 20, &s->scannerBkgThr1)) < 0) return rc;
    if ((rc = ReadByte(store, "CHoleDet.Scanner_Bkg_Thr2.Byte", 40, &s->scannerBkgThr2)) < 0) return rc;
    const IntKey after[] = {
        {"CHoleDet.Good_Hole_Percent.Int", 50, &s->goodHolePercent},
        {"CHoleDet.Min_To_Max_Perc.Int", 70, &s->minToMaxPerc},
        {"CHoleDet.Mask_Fill_Percent.Int", 80, &s->maskFillPercent},
        {"CHoleDet.Margin.Int", 16, &s->margin},
        {"CHoleDet.Margin_Coe.Int", 20, &s->marginCoe},
        {"CHoleDet.Min_Hole_Conf.Int", 82, &s->minHoleConf},
        {"CHoleDet.Min_Single_Hole_Conf.Int", 94, &s->minSingleHoleConf},
        {"CHoleDet.Min_Hole_Diameter.Int", 36, &s->minHoleDiameter},
        {"CHoleDet.Small_Hole_Diameter_Thr.Int", 57, &s->smallHoleDiameterThr},
        {"CHoleDet.Max_Hole_Diameter.Int", 120, &s->maxHoleDiameter},
        {"CHoleDet.Max_Margin_Count.Int", 2, &s->maxMarginCount},
        {"CHoleDet.Min_Small_Holes.Int", 5, &s->minSmallHoles},
        {"CHoleDet.Min_Small_Rect_Holes.Int", 4, &s->minSmallRectHoles},
        {"CHoleDet.Mask_Width_Hole_Detect.Int", 310, &s->maskWidth},
        {"CHoleDet.Mask_Width_Hole_Detect_Ind_Rect.Int", 150, &s->maskWidthRect},
        {"CHoleDet.Mask_Width_Hole_Detect_Column.Int", 150, &s->maskWidthColumn},
        {"CHoleDet.Hole_Mask_Aspect_Ratio.Int", 40, &s->holeMaskAspectRatio},
        {"CHoleDet.Hole_Mask_Aspect_Ratio_Rect.Int", 20, &s->holeMaskAspectRatioRect},
        {"CHoleDet.Core_Threshold_Round.Int", 90, &s->coreThresholdRound},
        {"CHoleDet.Core_Threshold_Rect.Int", 95, &s->coreThresholdRect},
        {"CHoleDet.Comp_Hole_Perc.Int", 80, &s->compHolePerc},
        {"CHoleDet.Comp_Hole_Perc_Rect.Int", 87, &s->compHolePercRect},
        {"CHoleDet.Skip.Int", 2, &s->skip},
    };
    if ((rc = module_store::ReadInts(store, after)) < 0) return rc;
    return ENGINE_OK;
}

EngineStatus CHoleDet_SaveResults(int32_t store, const HolesInfo* h) {
    if (h == nullptr) return Engine_Error(ENGINE_BAD_ARGUMENT);
    const int32_t n = ClampCount(h->count);
    EngineStatus rc = module_store::SetInt(store, "CHoleDet.Num_Holes_Found.Int", n);
    if (rc < 0) return rc;
    if ((rc = module_store::SetInt(store, "CHoleDet.Scanner_Bkg_Thr.Byte", h->bkgThreshold & kThrByteMask)) < 0)
        return rc;
    if (n == 0) return ENGINE_OK;
    return Attr_SetBuffer(store, "CHoleDet.Holes_Info.Struct", ATTR_PROPERTY, h->holes,
                          n * static_cast<int32_t>(sizeof(HoleRecord)));
}

EngineStatus CHoleDet_LoadResults(int32_t store, HolesInfo* h) {
    if (h == nullptr) return Engine_Error(ENGINE_BAD_ARGUMENT);
    std::memset(h, 0, sizeof *h);
    int32_t count = 0;
    uint8_t thr = 0;
    EngineStatus rc = module_store::ReadInt(store, "CHoleDet.Num_Holes_Found.Int", 0, &count);
    if (rc < 0) return rc;
    if ((rc = ReadByte(store, "CHoleDet.Scanner_Bkg_Thr.Byte", 0, &thr)) < 0) return rc;
    h->bkgThreshold = thr;
    count = ClampCount(count);
    if (count == 0) return ENGINE_OK;
    const int32_t want = count * static_cast<int32_t>(sizeof(HoleRecord));
    rc = module_store::ReadExactBuffer(store, "CHoleDet.Holes_Info.Struct", h->holes, want);
    if (rc < 0) return rc;
    if (rc == ENGINE_OK) h->count = count;
    return ENGINE_OK;
}
