// The binarisation module in page processing: bitonal output turns a colour
// text page into a 1-bit page with its ink, and stores the brightness level
// used as "global_threshold"; gray output with nothing that needs it leaves
// the module off.
#include <gtest/gtest.h>

#include <algorithm>

#include "engine/core/base/AttributeStore.h"
#include "support/PageRoad.h"
#include "support/TestImage.h"
#include "support/page_render.h"

namespace {

// The page store's "global_threshold" when the hook runs (-1: absent).
void TakeThreshold(void* user) {
    int32_t value = -1;
    if (Attr_GetInt(ATTR_STORE_PAGE, "global_threshold", ATTR_PROPERTY, &value) != ENGINE_OK) value = -1;
    *static_cast<int32_t*>(user) = value;
}

TEST(CBinarizeModule, BitonalOutputBinarisesThePage) {
    InitEngine();
    testsupport::TextPageLayout layout;
    layout.width = 900;
    layout.height = 700;
    layout.channels = 3;
    layout.paper[0] = 240, layout.paper[1] = 236, layout.paper[2] = 226;
    layout.ink[0] = 30, layout.ink[1] = 30, layout.ink[2] = 60;
    const testsupport::Page rendered = testsupport::RenderTextPage(layout);
    ImageOwner page = test_support::MakeImage(24, 3, layout.width, layout.height, 300, 300);
    int64_t ink = 0;
    for (int y = 0; y < layout.height; ++y)
        for (int x = 0; x < layout.width; ++x) {
            const uint8_t* p = rendered.Row(y) + 3 * x;
            std::copy(p, p + 3, page->rows[y] + 3 * x);
            ink += p[0] == layout.ink[0];
        }
    ASSERT_GT(ink, 10000);

    struct Case {
        const char* ops;
        int32_t bits;
    };
    for (const Case c : {Case{"_DoBinarization_", 1}, Case{"_DoGrayOutput_", 8}}) {
        int32_t threshold = -2;
        char report[4096];
        EngineImage out;
        Image_Clear(&out);
        EngineImage in = *page;
        {
            StoreHookScope hook(TakeThreshold, &threshold);
            ASSERT_EQ(OZMT_ProcessPage(c.ops, report, sizeof report, &in, &out, nullptr, nullptr, nullptr, nullptr,
                                       nullptr, nullptr),
                      0)
                << c.ops;
        }
        ASSERT_NE(out.rows, nullptr) << c.ops;
        EXPECT_EQ(out.bits, c.bits) << c.ops;
        EXPECT_EQ(out.width, layout.width) << c.ops;
        if (c.bits == 1) {
            int64_t black = 0;
            for (int y = 0; y < out.height; ++y)
                for (int x = 0; x < out.width; ++x) black += ((out.rows[y][x >> 3] >> (7 - (x & 7))) & 1) == 0;
            EXPECT_GT(black, ink * 8 / 10);
            EXPECT_LT(black, ink * 13 / 10);
            EXPECT_EQ(threshold, 255 - 127);   // the default fixed brightness level
        } else {
            EXPECT_EQ(threshold, -1);   // the module stayed off
        }
        OZMT_ReleaseImage(&out);
    }
}

}  // namespace
