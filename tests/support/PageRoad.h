// Shared helpers of the page-road tests.
#pragma once

#include <cstdlib>
#include <string>

#include "engine/core/frame/EngineImage.h"
#include "engine/core/frame/Ozmt.h"

inline void InitEngine() {
    OzmtInitBlock block{};
    OZMT_Init(block);
}

inline std::string ScratchDir() {
    const char* d = std::getenv("TESSIVANE_TEST_TMP");
    return d != nullptr ? d : "/tmp";
}

// A page of the given size with a gray ramp (or 1-bit stripes).
inline EngineImage MakePage(int bits, int width, int height, int dpi) {
    EngineImage im;
    Image_Clear(&im);
    Image_Alloc(&im, bits, bits == 24 ? 3 : 1, -1, width, height, dpi, dpi, 1);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < im.stride; ++x) im.rows[y][x] = static_cast<uint8_t>((x * 7 + y) & 0xFF);
    return im;
}
