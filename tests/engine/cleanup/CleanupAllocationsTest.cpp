// The small cleanup modules with each of their allocations failing in turn:
// a failure answers -1 and leaves the page as it was, and an allocation with
// a fallback gives the result of a run without failure. A table of modules
// over small pages of text on textured paper.
#include <gtest/gtest.h>

#include <functional>

#include "engine/cleanup/CBleach.h"
#include "engine/cleanup/CBlkPage.h"
#include "engine/cleanup/CDespeck.h"
#include "engine/cleanup/CSharpen.h"
#include "tests/engine/cleanup/CleanupTestUtil.h"
#include "tests/support/alloc_faults.h"

namespace {

using namespace cleanuptest;

constexpr int32_t kData = ATTR_STORE_FRONT_DATA;

ImageOwner TextPage(int bits, int channels) {
    ImageOwner page = MakeImage(bits, channels, 320, 400);
    if (bits == 1) {
        Image_Fill(page.get(), 0xFF);
        for (int y = 40; y < 360; y += 23)
            for (int x = 30 + y % 7; x < 290; x += 9) page->rows[y][x >> 3] &= uint8_t(~(0xC0 >> (x & 7)));
        return page;
    }
    FillPaper(*page, Rgb{236, 232, 220}, 4, 3, 7);
    DrawText(*page, 30, 12, 24, Rgb{30, 30, 40}, 3);
    FillRect(*page, 180, 250, 260, 330, Rgb{200, 40, 40});
    return page;
}

struct ModuleCase {
    const char* name;
    int bits, channels;
    // Runs the module on the page in place; *decision receives what it
    // decided where it decides something (else left alone).
    std::function<EngineStatus(EngineImage* page, int32_t* decision)> run;
};

TEST(CleanupAllocations, EachFailedAllocationFailsWholeOrChangesNothing) {
    FreshStore();
    BleachSettings bleach{};
    ASSERT_EQ(CBleach_LoadSettings(kData, &bleach, 1), 0);
    BlkPageSettings blank{};
    ASSERT_EQ(CBlkPage_LoadSettings(kData, 1, &blank), 0);
    ImageOwner pictureMask = MakeImage(1, 1, 320, 400);
    Image_Fill(pictureMask.get(), 0xFF);
    const ModuleCase cases[] = {
        {"despeckle", 1, 1, [&](EngineImage* p, int32_t*) { return CDespeck_DespeckleImage(5, *pictureMask, p); }},
        {"sharpen", 24, 3, [](EngineImage* p, int32_t*) { return CSharpen_SharpenImage(p, 2); }},
        {"bleach", 24, 3, [&](EngineImage* p, int32_t*) { return CBleach_BleachImage(&bleach, WholeImage(*p), p); }},
        {"blank page", 24, 3,
         [&](EngineImage* p, int32_t* d) {
             return CBlkPage_DetectBlankPage(MODULE_ONE_SIDE, &blank, WholeImage(*p), *p, nullptr, d, nullptr,
                                             Tetragon{}, EngineImage{}, nullptr, nullptr);
         }},
    };
    for (const ModuleCase& c : cases) {
        SCOPED_TRACE(c.name);
        const ImageOwner original = TextPage(c.bits, c.channels);
        ImageOwner whole, page;
        int32_t wholeDecision = -1, decision = -1;
        ASSERT_EQ(Image_Duplicate(*original, whole.get()), 0);
        ASSERT_EQ(c.run(whole.get(), &wholeDecision), 0);
        int wrong = 0;
        const int64_t count = testsupport::EachAllocationFails(
            [&] {
                page.reset();
                ASSERT_EQ(Image_Duplicate(*original, page.get()), 0);
                decision = -1;
            },
            [&] { return c.run(page.get(), &decision); },
            [&](int64_t n, EngineStatus rc) {
                const bool failed = rc == ENGINE_NO_MEMORY && geomtest::SamePixels(*page, *original);
                const bool same = rc == ENGINE_OK && decision == wholeDecision && geomtest::SamePixels(*page, *whole);
                if (!failed && !same && ++wrong <= 3) ADD_FAILURE() << "allocation " << n << ": " << rc;
            });
        EXPECT_GT(count, 0);
        EXPECT_EQ(wrong, 0) << "of " << count;
    }
}

}  // namespace
