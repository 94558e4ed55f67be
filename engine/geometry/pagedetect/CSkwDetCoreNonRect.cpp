// CSkwDetCoreNonRect.cpp: the non-rectangular pass of the page model as it
// stands until the non-rectangular page model is built: the attempt is
// recorded and the pass goes on to the rectangle fit, so that a page with
// rectangularisation detection on is found as a rotated rectangle.
#include "engine/geometry/pagedetect/CSkwDetCore.h"

EngineStatus CSkwDet_NonRectangularPass(NonRectPass* pass, int32_t* outcome) {
    if (pass == nullptr || outcome == nullptr || pass->out == nullptr) return ENGINE_BAD_ARGUMENT;
    *pass->out->rectDevAttempted = 1;
    pass->modelComplete = 0;
    *outcome = NONRECT_FIT_RECTANGLE;
    return ENGINE_OK;
}
