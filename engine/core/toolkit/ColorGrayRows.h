// ColorGrayRows.h: the row loops of the colour-to-gray conversion, shared by
// the plain (Color.cpp) and wide (ColorAvx2.cpp) forms. The loops live in an
// unnamed namespace, so each file compiles its own copy with its own flags;
// the wide file's copy is vectorised by the compiler for AVX2 from the same
// integer steps, so both give the same bytes.
#pragma once

#include <cstdint>

// The weight sets the engine uses have loops of their own.
enum GrayWeightKind : int32_t {
    GRAY_BLUE,       // 1, 0, 0
    GRAY_GREEN,      // 0, 1, 0
    GRAY_RED,        // 0, 0, 1
    GRAY_1_7_2,      // (B + 7 G + 2 R) / 10
    GRAY_4_7_5,      // (4 B + 7 G + 5 R) / 16
    GRAY_2_11_3,     // (2 B + 11 G + 3 R) / 16
    GRAY_ANY,        // (a B + b G + c R) / (a + b + c)
};

struct GrayWeights {
    GrayWeightKind kind;
    unsigned a, b, c;   // the weights of blue, green and red (GRAY_ANY)
};

namespace {

inline GrayWeightKind GrayWeights_KindOf(int a, int b, int c) {
    if (a == 1 && b == 0 && c == 0) return GRAY_BLUE;
    if (a == 0 && b == 1 && c == 0) return GRAY_GREEN;
    if (a == 0 && b == 0 && c == 1) return GRAY_RED;
    if (a == 1 && b == 7 && c == 2) return GRAY_1_7_2;
    if (a == 4 && b == 7 && c == 5) return GRAY_4_7_5;
    if (a == 2 && b == 11 && c == 3) return GRAY_2_11_3;
    return GRAY_ANY;
}

template <int N, typename F>
void GrayRowsLoop(const uint8_t* const* src, uint8_t* const* dest, int32_t height, int32_t width, F f) {
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* __restrict s = src[y];
        uint8_t* __restrict d = dest[y];
        for (int32_t x = 0; x < width; ++x, s += N) d[x] = uint8_t(f(s[0], s[1], s[2]));
    }
}

template <typename F>
void GrayRowsOf(int32_t channels, const uint8_t* const* src, uint8_t* const* dest, int32_t height, int32_t width,
                F f) {
    if (channels == 3) GrayRowsLoop<3>(src, dest, height, width, f);
    else GrayRowsLoop<4>(src, dest, height, width, f);
}

// Gray rows of three- or four-byte pixels (blue, green, red first).
inline void GrayRows(const GrayWeights& w, int32_t channels, const uint8_t* const* src, uint8_t* const* dest,
                     int32_t height, int32_t width) {
    switch (w.kind) {
    case GRAY_BLUE:
        return GrayRowsOf(channels, src, dest, height, width, [](unsigned B, unsigned, unsigned) { return B; });
    case GRAY_GREEN:
        return GrayRowsOf(channels, src, dest, height, width, [](unsigned, unsigned G, unsigned) { return G; });
    case GRAY_RED:
        return GrayRowsOf(channels, src, dest, height, width, [](unsigned, unsigned, unsigned R) { return R; });
    case GRAY_1_7_2:
        // v / 10 == (v x 6554) >> 16 for every v up to 2550.
        return GrayRowsOf(channels, src, dest, height, width,
                          [](unsigned B, unsigned G, unsigned R) { return ((B + 7 * G + 2 * R) * 6554u) >> 16; });
    case GRAY_4_7_5:
        return GrayRowsOf(channels, src, dest, height, width,
                          [](unsigned B, unsigned G, unsigned R) { return (4 * B + 7 * G + 5 * R) >> 4; });
    case GRAY_2_11_3:
        return GrayRowsOf(channels, src, dest, height, width,
                          [](unsigned B, unsigned G, unsigned R) { return (2 * B + 11 * G + 3 * R) >> 4; });
    case GRAY_ANY:
        break;
    }
    const unsigned ua = w.a, ub = w.b, uc = w.c, sum = ua + ub + uc;
    GrayRowsOf(channels, src, dest, height, width,
               [=](unsigned B, unsigned G, unsigned R) { return (ua * B + ub * G + uc * R) / sum; });
}

}  // namespace
