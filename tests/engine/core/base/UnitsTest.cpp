// The one rule by which settings lengths (1/200 inch) become pixels.
#include <gtest/gtest.h>

#include <cstdint>

#include "engine/core/base/Units.h"

namespace {

TEST(Units, SettingsLengthsBecomePixelsByOneRule) {
    struct Case {
        int32_t value, dpi, pixels;
    } cases[] = {
        {0, 300, 0},            // 0 stays 0
        {200, 300, 300},        // one inch
        {3, 100, 1},            // truncated below 200 dpi
        {1, 199, 0},
        {-3, 100, -1},          // a signed length truncates toward zero, as its positive
        {-200, 300, -300},
        {32767, 4800, 786408},  // the product is taken in 64 bits
        {100, 0, 0},            // no resolution: no pixels
        {100, -300, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Units_ToPixels(c.value, c.dpi), c.pixels) << c.value << " at " << c.dpi;
}

}  // namespace
