// CMergeFB.h: the merge of front and back into one image: its records and entry points
// as the frame and its wrapper (engine/core/modules/CMergeFBWrapper.cpp) use them. The
// module adds fields of its own after the listed ones; entries answer 0 or a negative
// module code.
#pragma once

#include <cstdint>

#include "engine/core/frame/EngineRecords.h"

struct MergeFBSettings {
    double maxPaperWidth;        // inches, from "Merge.Max.Paper.Size"
    double maxPaperHeight;
};

EngineStatus CMergeFB_Enable(int32_t store, int32_t* enabled);

// -68 for an unknown paper size code.
EngineStatus CMergeFB_LoadSettings(int32_t store, MergeFBSettings* settings);

EngineStatus CMergeFB_MergeSides(const MergeFBSettings* settings, EngineImage front,
                                 EngineImage back, EngineImage* merged, int32_t* frontX,
                                 int32_t* frontY, int32_t* backX, int32_t* backY);
