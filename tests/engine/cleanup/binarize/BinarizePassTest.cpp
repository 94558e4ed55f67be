// The pass's assembly of output rows in its wide form against the rule it
// states: decided black, or undecided below the level of the pixel's area
// (the picture level where the picture mask's byte is not all white).
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "engine/cleanup/binarize/BinarizePassAvx2.h"
#include "engine/cleanup/binarize/PlaneBinarize.h"
#include "engine/core/toolkit/CpuFeatures.h"

#if defined(CPU_WIDE_FORMS)
TEST(BinarizePass, WideAssemblyGivesTheRulesBits) {
    if (Cpu_Forms() < CPU_FORMS_AVX2) GTEST_SKIP() << "no AVX2";
    std::mt19937 rng(59);
    const uint8_t kinds[] = {BINARIZE_UNDECIDED, BINARIZE_DECIDED_BLACK, BINARIZE_DECIDED_WHITE, 7};
    for (int trial = 0; trial < 200; ++trial) {
        const int32_t w = 1 + int32_t(rng() % 300);
        std::vector<uint8_t> d(static_cast<size_t>(w)), v(static_cast<size_t>(w)), m(static_cast<size_t>(w + 7) / 8);
        for (int32_t x = 0; x < w; ++x) d[x] = kinds[rng() % 4], v[x] = uint8_t(rng());
        for (uint8_t& b : m) b = rng() % 3 == 0 ? uint8_t(rng()) : uint8_t(0xFF);
        const int32_t text = int32_t(rng() % 256), picture = trial % 5 == 0 ? 0 : int32_t(rng() % 256);
        const bool masked = trial % 4 != 0;
        std::vector<uint8_t> out(m.size() + 4, 0x5A);
        const int32_t done = Binarize_AssembleRowAvx2(d.data(), v.data(), masked ? m.data() : nullptr, text, picture, w,
                                                      out.data());
        ASSERT_EQ(done, w / 32 * 32);
        for (int32_t x = 0; x < done; ++x) {
            const int32_t level = !masked || m[x >> 3] == 0xFF ? text : picture;
            const bool black = d[x] == BINARIZE_DECIDED_BLACK || (d[x] == BINARIZE_UNDECIDED && v[x] < level);
            ASSERT_EQ((out[x >> 3] >> (7 - (x & 7))) & 1, black ? 0 : 1) << "trial " << trial << " pixel " << x;
        }
        ASSERT_EQ(out[size_t(done / 8)], 0x5A) << "no byte written past the groups";
    }
}
#endif
