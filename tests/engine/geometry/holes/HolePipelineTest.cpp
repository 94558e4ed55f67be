// Both hole modules through page processing: with "_DoHoleFill_" a punched
// page (scanned to its edges, the black backing showing only through the
// holes) comes back with its holes painted in the paper's colour and the
// holes recorded for the side; without it the page comes back untouched.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "engine/core/base/AttributeStore.h"
#include "engine/core/frame/Ozmt.h"
#include "support/PageRoad.h"
#include "tests/engine/geometry/holes/PunchedPage.h"

namespace {

using namespace holetest;

// The darkest level inside each drawn hole of the output.
int DarkestInHoles(const EngineImage& out, const Punched& page) {
    int darkest = 255;
    for (const SceneHole& t : page.truth)
        for (int y = int(t.centerY - t.width / 2); y <= int(t.centerY + t.width / 2); ++y)
            for (int x = int(t.centerX - t.width / 2); x <= int(t.centerX + t.width / 2); ++x)
                if (std::hypot(x - t.centerX, y - t.centerY) < t.width / 2 - 3)
                    darkest = std::min<int>(darkest, out.rows[y][x]);
    return darkest;
}

// The front's holes as the store holds them when processing ends.
void KeepHoles(void* user) { CHoleDet_LoadResults(ATTR_STORE_FRONT_SETTINGS, static_cast<HolesInfo*>(user)); }

TEST(HolePipeline, HoleFillPaintsTheHolesOfThePage) {
    InitEngine();
    PunchedPage p;
    p.marginInches = 0;
    p.backing = ColorBGR{8, 8, 8};
    p.holes = {{0.5, 1.5, 0.25}, {0.5, 1.5 + 80 / 25.4, 0.25}};
    Punched page = Render(p);
    for (const char* ops : {"_DoHoleFill_", ""}) {
        const bool fill = std::strlen(ops) > 0;
        char report[20000] = {};
        EngineImage in = page.side.View();
        EngineImage out;
        Image_Clear(&out);
        HolesInfo holes{};
        ProcessPage_SetStoreHook(KeepHoles, &holes);
        const int32_t rc = OZMT_ProcessPage(ops, report, sizeof report, &in, &out, nullptr, nullptr, nullptr,
                                            nullptr, nullptr, nullptr);
        ProcessPage_SetStoreHook(nullptr, nullptr);
        ASSERT_EQ(rc, 0) << ops;
        ASSERT_EQ(out.width, in.width) << ops;
        ASSERT_EQ(out.height, in.height) << ops;
        if (fill) {
            EXPECT_GT(DarkestInHoles(out, page), 200) << report;
            EXPECT_EQ(Found(holes).size(), 2u);
        } else {
            EXPECT_LT(DarkestInHoles(out, page), 30) << report;
            EXPECT_EQ(holes.count, 0);
        }
        OZMT_ReleaseImage(&out);
    }
}

}  // namespace
