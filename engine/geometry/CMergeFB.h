// CMergeFB.h: the merge of front and back into one image: its records and entry points
// as the frame and its wrapper (engine/core/modules/CMergeFBWrapper.cpp) use them;
// entries answer 0 or a negative module code.
#pragma once

#include <cstdint>

#include "engine/core/base/EngineRecords.h"

// "CMergeFB.Type.Int": how the two sides are arranged.
enum MergeType : int32_t {
    MERGE_AUTOMATIC = 0,            // side by side or stacked by the front's shape
    MERGE_SIDE_BY_SIDE_FRONT_LEFT = 1,
    MERGE_STACKED_FRONT_TOP = 2,
    MERGE_SIDE_BY_SIDE_BACK_LEFT = 3,
    MERGE_STACKED_BACK_TOP = 4,
};

// Filled by CMergeFB_LoadSettings from the side's data store.
struct MergeFBSettings {
    double maxPaperWidth;        // inches, the shorter side of "Merge.Max.Paper.Size"
    double maxPaperHeight;       // inches, the longer side
    int32_t scanOrientation;     // "scan_orientation": nearly square fronts side by side when 1
    int32_t mergeType;           // MergeType
    int32_t outerGap;            // "CMergeFB.Gap_Width.Int": margin round the arrangement
    int32_t innerGap;            // the same key: gap between the framed sides
    int32_t doFrame;             // "CMergeFB.Do_Frame.Bool"
    int32_t outerFrame;          // "CMergeFB.Frame_Width.Int": frame on the outer sides
    int32_t innerFrame;          // the same key: frame towards the other side
    ColorBGR frameColor;         // "CMergeFB.Frame_Color_Red/Green/Blue.Byte"
    uint8_t frameGray;           // "CMergeFB.Frame_Color_Gray.Byte"
    uint8_t frameBitonal;        // "CMergeFB.Frame_Color_Bitonal.Byte"
    ColorBGR fillColor;          // "CMergeFB.Fill_Color_Red/Green/Blue.Byte": the canvas
    uint8_t fillGray;
    uint8_t fillBitonal;         // its top bit gives the canvas bits
    int32_t prorateByDpi;        // "CMergeFB.Prorate_By_DPI.Bool": widths in 1/200 inch
    double squareRatioThreshold; // "CMergeFB.square_ratio_thr.Double"
};

EngineStatus CMergeFB_Enable(int32_t store, int32_t* enabled);

// -68 for an unknown paper size code.
EngineStatus CMergeFB_LoadSettings(int32_t store, MergeFBSettings* settings);

// The shorter and longer side (inches) of a paper code; -68 for another code.
EngineStatus CMergeFB_GetPaperSize(int32_t code, double* shorter, double* longer);

// Both sides on one canvas (front first), with the sides' positions in it.
// merged must be empty. -9: resolutions differ, equal depths with different
// channel counts, a merge type outside 0..4, or a canvas too large; -1 no
// memory; paste failures as they come. Nothing is made on failure.
EngineStatus CMergeFB_MergeSides(const MergeFBSettings* settings, EngineImage front,
                                 EngineImage back, EngineImage* merged, int32_t* frontX,
                                 int32_t* frontY, int32_t* backX, int32_t* backY);
