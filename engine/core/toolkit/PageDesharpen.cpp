// Edge-step repair beside sharpened edges: one- and two-pixel over- and
// undershoots found on a gray rendering are replaced by the flat level behind
// them.
//
// Steps are found along rows and along columns with two seven-sample tests
// (bright-to-dark and dark-to-bright); the marks of each kind are joined
// across gaps of one or two pixels along the edge, cleaned of specks, and then
// drive the repair of the target image.
#include "engine/core/toolkit/PageRoutines.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "engine/core/toolkit/Color.h"
#include "engine/core/toolkit/ComponentFilters.h"
#include "engine/core/base/Mem.h"

namespace {

int PixelSize(const EngineImage& im) { return im.bits == 8 ? 1 : im.channels; }

}  // namespace

namespace {

// Masks mark a pixel by clearing its bit.
bool Marked(const EngineImage& m, int32_t x, int32_t y) { return !((m.rows[y][x >> 3] >> (7 - (x & 7))) & 1); }
void Mark(EngineImage& m, int32_t x, int32_t y) { m.rows[y][x >> 3] &= uint8_t(~(0x80u >> (x & 7))); }

// The two step tests on seven samples D C A E B F G along a line.
bool DarkStep(int D, int C, int A, int E, int B, int F, int G, int step, int flat, int tol) {
    return (C > D - tol || A > D - tol) && (B < G + tol || F < G + tol) && E < A && E < D && B < E && F < E &&
           D - G > step && A - D < flat && C - D < flat && G - B < flat && G - F < flat;
}

bool LightStep(int D, int C, int A, int E, int B, int F, int G, int step, int flat, int tol) {
    return (C < D + tol || A < D + tol) && (B > G - tol || F > G - tol) && A < E && D < E && E < B && E < F &&
           G - D > step && D - A < flat && D - C < flat && B - G < flat && F - G < flat;
}

// Closes single and double gaps between marked pixels along one direction.
template <typename At, typename Set>
void CloseGaps(int32_t n, At marked, Set mark) {
    for (int32_t i = 1; i <= n - 3; ++i) {
        if (!marked(i - 1) || marked(i)) continue;
        if (marked(i + 1)) {
            mark(i);
        } else if (marked(i + 2)) {
            mark(i);
            mark(i + 1);
        }
    }
}

}  // namespace

EngineStatus Page_Desharpen(EngineImage src, EngineImage* target, int32_t step, int32_t flatness,
                            int32_t tolerance) {
    if (target == nullptr || !Image_IsValid(src) || !Image_IsValid(*target) || src.bits == 1 ||
        target->bits == 1 || src.width != target->width || src.height != target->height)
        return Engine_Error(ENGINE_BAD_ARGUMENT);
    const int32_t w = src.width, h = src.height;
    EngineImage gray;
    Image_Clear(&gray);
    EngineImage work;
    if (src.bits == 8)
        work = src;
    else if (target->bits == 8)
        work = *target;
    else {
        EngineStatus rc = Image_Alloc(&gray, 8, 1, -1, w, h, src.xDpi, src.yDpi, 0);
        if (rc == ENGINE_OK) rc = Convert_ColorToGray(1, 7, 2, src, &gray);
        if (rc != ENGINE_OK) {
            Image_Free(&gray);
            return rc;
        }
        work = gray;
    }
    EngineImage vDark, vLight, hDark, hLight;
    EngineImage* masks[4] = {&vDark, &vLight, &hDark, &hLight};
    EngineStatus rc = ENGINE_OK;
    for (EngineImage* m : masks) {
        Image_Clear(m);
        if (rc == ENGINE_OK) rc = Image_Alloc(m, 1, 1, -1, w, h, src.xDpi, src.yDpi, 0);
        if (rc == ENGINE_OK) Image_Fill(m, 0xFF);
    }
    auto P = [&](int32_t x, int32_t y) { return int(work.rows[y][x]); };
    if (rc == ENGINE_OK) {
        for (int32_t y = 3; y <= h - 6; ++y)
            for (int32_t x = 3; x <= w - 6; ++x) {
                // Along the row.
                int D = P(x - 2, y), C = P(x - 1, y), A = P(x, y), E = P(x + 1, y), B = P(x + 2, y),
                    F = P(x + 3, y), G = P(x + 4, y);
                if (std::abs(A - B) > step) {
                    if (DarkStep(D, C, A, E, B, F, G, step, flatness, tolerance)) Mark(vDark, x + 2, y);
                    if (LightStep(D, C, A, E, B, F, G, step, flatness, tolerance)) Mark(vLight, x, y);
                }
                // Along the column.
                D = P(x, y - 2), C = P(x, y - 1), A = P(x, y), E = P(x, y + 1), B = P(x, y + 2), F = P(x, y + 3),
                G = P(x, y + 4);
                if (std::abs(A - B) > step) {
                    if (DarkStep(D, C, A, E, B, F, G, step, flatness, tolerance)) Mark(hDark, x, y + 2);
                    if (LightStep(D, C, A, E, B, F, G, step, flatness, tolerance)) Mark(hLight, x, y);
                }
            }
        // Edges found along columns run along rows, and the other way round.
        for (EngineImage* m : {&hDark, &hLight})
            for (int32_t y = 0; y < h; ++y)
                CloseGaps(w, [&](int32_t i) { return Marked(*m, i, y); }, [&](int32_t i) { Mark(*m, i, y); });
        for (EngineImage* m : {&vDark, &vLight})
            for (int32_t x = 0; x < w; ++x)
                CloseGaps(h, [&](int32_t i) { return Marked(*m, x, i); }, [&](int32_t i) { Mark(*m, x, i); });
        for (EngineImage* m : masks)
            if (rc == ENGINE_OK) rc = Bits_RemoveSpeckles(m, 2, 1);
    }
    if (rc == ENGINE_OK) {
        const int n = PixelSize(*target);
        auto copyPixel = [&](int32_t x, int32_t y, int32_t fx, int32_t fy) {
            std::memcpy(target->rows[y] + size_t(x) * n, target->rows[fy] + size_t(fx) * n, size_t(n));
        };
        for (int32_t y = 2; y <= h - 3; ++y)
            for (int32_t x = 2; x <= w - 3; ++x) {
                if (Marked(vLight, x, y) && !Marked(vDark, x - 1, y) && !Marked(vDark, x - 2, y)) {
                    copyPixel(x, y, x - 2, y);
                    copyPixel(x - 1, y, x - 2, y);
                } else if (Marked(hLight, x, y) && !Marked(hDark, x, y - 1) && !Marked(hDark, x, y - 2)) {
                    copyPixel(x, y, x, y - 2);
                    copyPixel(x, y - 1, x, y - 2);
                } else if (Marked(vDark, x, y) && !Marked(vLight, x + 1, y) && !Marked(vLight, x + 2, y)) {
                    copyPixel(x, y, x + 2, y);
                    copyPixel(x + 1, y, x + 2, y);
                } else if (Marked(hDark, x, y) && !Marked(hLight, x, y + 1) && !Marked(hLight, x, y + 2)) {
                    copyPixel(x, y, x, y + 2);
                    copyPixel(x, y + 1, x, y + 2);
                }
            }
    }
    for (EngineImage* m : masks) Image_Free(m);
    Image_Free(&gray);
    return rc;
}
