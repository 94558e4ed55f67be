// CorePageFixture.h: one call of the core page model on a rendered side,
// for the page-model tests: the outputs it writes (CoreRun) and a test base
// with the settings as the per-side driver hands them over (CorePageTest).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>

#include "engine/core/base/AttributeStore.h"
#include "engine/geometry/pagedetect/CSkwDetCore.h"
#include "engine/geometry/pagedetect/CSkwDetCornerBkg.h"
#include "PageDetectStore.h"

namespace pdtest {

// Everything one call of the page model writes.
struct CoreRun {
    CoreRun() = default;
    CoreRun(const CoreRun&) = delete;
    CoreRun& operator=(const CoreRun&) = delete;
    ~CoreRun() {
        EdgeFit_Free(&main);
        EdgeFit_Free(&second);
    }
    CorePageOutputs Outputs() {
        return CorePageOutputs{&dev90, &attempted, &detected, &crop, curves, &rect, &geometry, &page, &second, &main};
    }
    double dev90 = 0;
    int32_t attempted = 0, detected = 0;
    PageCorners crop{}, page{};
    SideCurve curves[4]{};
    RectGeometry rect{};
    SkewGeometry geometry{};
    EdgeFitRecord main{}, second{};
    BkgCornerStats bkg{};
    uint8_t levels[3]{};
};

class CorePageTest : public PageDetectStore {
protected:
    void SetUp() override {
        PageDetectStore::SetUp();
        SetInt(ATTR_STORE_PAGE, ATTR_CURRENT_SIDE_KEY, 1);
    }
    // Settings for an image of bits and dpi with the lengths in pixels, as the
    // per-side driver hands them over.
    PageDetectSettings Settings(int bits, int dpi) {
        PageDetectSettings s{};
        EXPECT_EQ(CSkwDet_LoadSettings(ATTR_STORE_PAGE, bits, 1, &s, nullptr), 0);
        s.offsets_left = s.offsets_left * dpi / 200;
        s.offsets_right = s.offsets_right * dpi / 200;
        s.offsets_top = s.offsets_top * dpi / 200;
        s.offsets_bottom = s.offsets_bottom * dpi / 200;
        s.thr_crop_crop = s.thr_crop_crop * dpi / 200;
        return s;
    }
    // Learns the background from the corners and runs the page model.
    EngineStatus Fit(EngineImage image, const PageDetectSettings& s, CoreRun* run) {
        CSkwDet_CornerBkgStats(image, 0, s, &run->bkg);
        for (int c = 0; c < 3; ++c) run->levels[c] = static_cast<uint8_t>(run->bkg.channel[c][BKG_LEVEL]);
        EXPECT_EQ(EdgeFit_Alloc(image.width, image.height, &run->main), 0);
        run->main.xStep = run->main.yStep = s.step_black_bkg;
        return CSkwDet_FitPageToEdges(image, s, &run->bkg, run->levels, run->Outputs());
    }
};

}  // namespace pdtest
