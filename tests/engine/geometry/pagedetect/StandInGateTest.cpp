// While detection itself is the stand-in, the page-detection step stays off:
// the loader's page-store write (the polar rotation applied once) and the
// result keys must not reach a page that nothing detected. This file goes
// with the stand-in.
#include <gtest/gtest.h>

#include "PageDetectStore.h"
#include "support/PageRoad.h"
#include "engine/core/frame/ModuleRunner.h"
#include "engine/core/modules/Wrappers.h"
#include "engine/geometry/pagedetect/CSkwDet.h"

namespace {

using StandInGate = PageDetectStore;

TEST_F(StandInGate, TheStepLeavesThePageAlone) {
    SetInt(ATTR_STORE_PAGE, ATTR_CURRENT_SIDE_KEY, 1);
    SetInt(ATTR_STORE_PAGE, "polar_rotate_angle", 500);
    EngineImage page = MakePage(8, 200, 120, 200);
    ASSERT_EQ(GXN_PutOutputImage(ATTR_STORE_FRONT_DATA, GXN_IMAGE_KEY, &page), 0);
    int32_t enabled = 0;
    ASSERT_EQ(CSkwDet_Enable(ATTR_STORE_PAGE, &enabled), 0);
    ASSERT_EQ(enabled, 1);   // the enable test itself would run detection
    EXPECT_EQ(CSkwDet_ProcessProc(ATTR_STORE_PAGE), 0);
    EXPECT_EQ(GetInt(ATTR_STORE_PAGE, "polar_rotate_angle"), 500);
    EXPECT_EQ(GetInt(ATTR_STORE_FRONT_SETTINGS, "PlusFeatures.Skew.Detection.Completed"), -999999);
    EXPECT_EQ(GetInt(ATTR_STORE_FRONT_DATA, "CSkewDetect.Processing_Done.Bool"), -999999);
}

}  // namespace
