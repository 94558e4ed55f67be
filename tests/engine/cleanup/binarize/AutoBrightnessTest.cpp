// Automatic brightness level: a blank page gives the middle of the allowed
// range, a flat gray region pushes the level off its value, masks steer
// pixels between the text and picture areas or out of both, and a page of
// dark marks on gray paper gets a level between ink and paper.
#include <gtest/gtest.h>

#include <vector>

#include "engine/cleanup/binarize/AutoBrightness.h"
#include "engine/cleanup/binarize/BinarizeSettings.h"
#include "engine/cleanup/binarize/BinarizeTestSupport.h"
#include "engine/core/base/AttributeStore.h"

namespace {

constexpr int32_t kSize = 400;
constexpr int32_t kDpi = 300;

struct Image8 {
    std::vector<uint8_t> pixels;
    std::vector<uint8_t*> rows;
    EngineImage image{};
    Image8(int32_t w, int32_t h, int32_t bits, uint8_t v) {
        const int32_t stride = bits == 1 ? (w + 7) / 8 : w;
        pixels.assign(size_t(stride) * h, v);
        rows.resize(h);
        for (int32_t y = 0; y < h; ++y) rows[y] = pixels.data() + size_t(y) * stride;
        image.rows = rows.data();
        image.width = w;
        image.height = h;
        image.stride = stride;
        image.bits = bits;
        image.channels = 1;
        image.xDpi = image.yDpi = kDpi;
    }
};

Tetragon Whole() { return {0, 0, kSize, 0, 0, kSize, kSize, kSize}; }

TEST(AutoBrightness, MasksSteerThePixels) {
    const BinarizeSettings s = binarize_test::DefaultBinarizeSettings();
    ASSERT_EQ(s.minAutoBrightness, 25);
    ASSERT_EQ(s.maxAutoBrightness, 200);
    Image8 blank(kSize, kSize, 8, 255), gray(kSize, kSize, 8, 100), undecided(kSize, kSize, 8, 0);
    Image8 allPicture(kSize, kSize, 1, 0x00), allBackground(kSize, kSize, 1, 0xFF);
    // A flat region at 100 makes 97..103 costly; the cheapest run is 25..96,
    // whose middle is 25 + 71 / 2.
    constexpr int32_t kOffGray = 25 + 71 / 2;
    constexpr int32_t kMiddle = 25 + 175 / 2;
    struct Case {
        const char* name;
        const Image8* plane;
        const EngineImage* picture;
        const EngineImage* background;
        int32_t text, pictureLevel;
    };
    const Case cases[] = {
        {"blank page", &blank, nullptr, nullptr, kMiddle, -5},
        {"flat gray", &gray, nullptr, nullptr, kOffGray, -5},
        {"all picture", &gray, &allPicture.image, nullptr, kMiddle, kOffGray},
        {"all scanner background", &gray, &allPicture.image, &allBackground.image, kMiddle, kMiddle},
    };
    for (const Case& c : cases) {
        int32_t text = -5, picture = -5;
        ASSERT_EQ(CBinarize_AutoBrightness(&s, Whole(), c.plane->image, undecided.image, c.picture,
                                           c.background, &text, &picture),
                  ENGINE_OK)
            << c.name;
        EXPECT_EQ(text, c.text) << c.name;
        EXPECT_EQ(picture, c.pictureLevel) << c.name;
    }
}

TEST(AutoBrightness, DarkMarksOnGrayPaper) {
    const BinarizeSettings s = binarize_test::DefaultBinarizeSettings();
    constexpr uint8_t kPaper = 200, kInk = 30;
    Image8 plane(kSize, kSize, 8, kPaper), decisions(kSize, kSize, 8, 0);
    // 20 x 20 marks; their outline is decided black, the paper ring around
    // it decided white, everything else is undecided.
    for (int32_t top = 40; top + 20 < kSize - 40; top += 60)
        for (int32_t left = 40; left + 20 < kSize - 40; left += 60)
            for (int32_t y = top - 1; y <= top + 20; ++y)
                for (int32_t x = left - 1; x <= left + 20; ++x) {
                    const bool inside = y >= top && y < top + 20 && x >= left && x < left + 20;
                    const bool edge = inside && (y <= top + 1 || y >= top + 18 || x <= left + 1 || x >= left + 18);
                    if (inside) plane.rows[y][x] = kInk;
                    if (edge) decisions.rows[y][x] = 128;
                    if (!inside) decisions.rows[y][x] = 255;
                }
    int32_t text = 0, picture = -5;
    ASSERT_EQ(CBinarize_AutoBrightness(&s, Whole(), plane.image, decisions.image, nullptr, nullptr,
                                       &text, &picture),
              ENGINE_OK);
    EXPECT_GT(text, kInk + 30);
    EXPECT_LT(text, kPaper - 10);
    EXPECT_EQ(picture, -5);
}

TEST(AutoBrightness, BadPlanesAreRefused) {
    const BinarizeSettings s = binarize_test::DefaultBinarizeSettings();
    Image8 a(kSize, kSize, 8, 0), b(kSize, kSize - 1, 8, 0);
    int32_t text = -5, picture = -5;
    EXPECT_EQ(CBinarize_AutoBrightness(&s, Whole(), a.image, b.image, nullptr, nullptr, &text, &picture),
              ENGINE_BAD_ARGUMENT);
    a.image.xDpi = 0;
    EXPECT_EQ(CBinarize_AutoBrightness(&s, Whole(), a.image, a.image, nullptr, nullptr, &text, &picture),
              ENGINE_BAD_ARGUMENT);
    EXPECT_EQ(text, -5);
}

}  // namespace
