// ToolkitServices.cpp: light-neutral colour tests and the block-map split.
//
// Light neutral. A colour is accepted when its channels lie close together
// relative to their level: the band between the pair line "smaller = u + t x
// larger" and the diagonal widens from nothing at 256 to margin levels at the
// light-gray level, so bright near-whites with a slight cast pass while
// saturated light colours do not.
//
// Block-map split. A cut along a run of unused columns saves the run itself
// (its width times the area's height) and, on each side, the rows that the
// side's used cells do not reach (times the side's width): the area that two
// separate boxes no longer have to cover.
#include "engine/core/ToolkitServices.h"

#include <algorithm>
#include <cstring>

#include "engine/core/Geom.h"
#include "engine/core/Mem.h"

namespace {

bool PairsWithinBand(int32_t r, int32_t g, int32_t b, double t, double u) {
    const int32_t c[3] = {r, g, b};
    for (int i = 0; i < 3; ++i)
        for (int j = i + 1; j < 3; ++j) {
            const int32_t lo = std::min(c[i], c[j]), hi = std::max(c[i], c[j]);
            if (lo < u + t * hi) return false;
        }
    return true;
}

bool AllAtLeast(int32_t r, int32_t g, int32_t b, int32_t level) {
    return r >= level && g >= level && b >= level;
}

// Per line (column or row) of the area: whether it holds a used cell, and the
// span of its used cells across the other direction.
struct Lines {
    int32_t n = 0;
    uint8_t* used = nullptr;
    int32_t* lo = nullptr;
    int32_t* hi = nullptr;
    ~Lines() {
        Mem_Free(&used);
        Mem_Free(&lo);
        Mem_Free(&hi);
    }
    bool Alloc(int32_t count) {
        n = count;
        used = static_cast<uint8_t*>(Mem_Calloc(static_cast<size_t>(count), 1));
        lo = static_cast<int32_t*>(Mem_Alloc(static_cast<size_t>(count) * sizeof(int32_t)));
        hi = static_cast<int32_t*>(Mem_Alloc(static_cast<size_t>(count) * sizeof(int32_t)));
        if (!used || !lo || !hi) return false;
        for (int32_t i = 0; i < count; ++i) {
            lo[i] = INT32_MAX;
            hi[i] = INT32_MIN;
        }
        return true;
    }
    void Mark(int32_t i, int32_t across) {
        used[i] = 1;
        lo[i] = std::min(lo[i], across);
        hi[i] = std::max(hi[i], across);
    }
};

struct Cut {
    int64_t saving = -1;
    int32_t a = 0, b = 0;  // the unused run, line indices
};

// Best cut along the lines; `across` is the area's extent the other way.
Cut BestCut(const Lines& L, int32_t across) {
    Cut best;
    // Spans of used cells before line i (prefix) and after it (suffix).
    int32_t i = 0;
    while (i < L.n && !L.used[i]) ++i;
    int32_t preLo = INT32_MAX, preHi = INT32_MIN;
    for (; i < L.n; ++i) {
        if (L.used[i]) {
            preLo = std::min(preLo, L.lo[i]);
            preHi = std::max(preHi, L.hi[i]);
            continue;
        }
        int32_t j = i;
        while (j < L.n && !L.used[j]) ++j;
        if (j == L.n) break;  // no used line after the run
        int32_t sufLo = INT32_MAX, sufHi = INT32_MIN;
        for (int32_t k = j; k < L.n; ++k)
            if (L.used[k]) {
                sufLo = std::min(sufLo, L.lo[k]);
                sufHi = std::max(sufHi, L.hi[k]);
            }
        const int64_t run = j - i, w1 = i, w2 = L.n - j;
        const int64_t saving = run * across + w1 * (across - (preHi - preLo + 1)) +
                               w2 * (across - (sufHi - sufLo + 1));
        if (saving > best.saving) {
            best.saving = saving;
            best.a = i;
            best.b = j - 1;
        }
        i = j - 1;
    }
    return best;
}

void UsedBox(const EngineImage& m, int32_t left, int32_t top, int32_t right, int32_t bottom,
             int32_t box[4]) {
    int32_t x0 = INT32_MAX, y0 = INT32_MAX, x1 = INT32_MIN, y1 = INT32_MIN;
    for (int32_t y = top; y <= bottom; ++y)
        for (int32_t x = left; x <= right; ++x)
            if (m.rows[y][x] == BLOCKMAP_USED) {
                x0 = std::min(x0, x);
                x1 = std::max(x1, x);
                y0 = std::min(y0, y);
                y1 = std::max(y1, y);
            }
    box[0] = x0;
    box[1] = y0;
    box[2] = x1;
    box[3] = y1;
}

}  // namespace

int32_t Tone_IsLightNeutral(int32_t red, int32_t green, int32_t blue, int32_t white,
                            int32_t lightGray, int32_t margin) {
    if (lightGray < white && lightGray + margin < 256) {
        const double t = static_cast<double>(white - lightGray) / (256 - margin - lightGray);
        const double u = white - 256.0 * t;
        return PairsWithinBand(red, green, blue, t, u) ? 1 : 0;
    }
    return AllAtLeast(red, green, blue, lightGray) ? 1 : 0;
}

int32_t Color_IsNearWhite(int32_t red, int32_t green, int32_t blue, int32_t white,
                          int32_t lightGray, int32_t spread) {
    if (lightGray < white) {
        if (lightGray + spread < 256) {
            const double t = static_cast<double>(white - lightGray) / (256 - spread - lightGray);
            const double u = white - 256.0 * t;
            return PairsWithinBand(red, green, blue, t, u) ? 1 : 0;
        }
        return AllAtLeast(red, green, blue, white) ? 1 : 0;
    }
    return AllAtLeast(red, green, blue, lightGray) ? 1 : 0;
}

EngineStatus BlockMap_BestSplit(EngineImage map, int32_t left, int32_t top, int32_t right,
                                int32_t bottom, int32_t limit, int32_t firstBox[4],
                                int32_t secondBox[4], int32_t* split) {
    *split = 0;
    if (!map.rows || map.bits != 8) return Engine_Error(ENGINE_BAD_ARGUMENT);
    left = std::max(left, 0);
    top = std::max(top, 0);
    right = std::min(right, map.width - 1);
    bottom = std::min(bottom, map.height - 1);
    if (right < left || bottom < top) return ENGINE_OK;
    const int32_t W = right - left + 1, H = bottom - top + 1;
    Lines cols, rows;
    if (!cols.Alloc(W) || !rows.Alloc(H)) return Engine_Error(ENGINE_NO_MEMORY);
    for (int32_t y = top; y <= bottom; ++y)
        for (int32_t x = left; x <= right; ++x)
            if (map.rows[y][x] == BLOCKMAP_USED) {
                cols.Mark(x - left, y - top);
                rows.Mark(y - top, x - left);
            }
    const Cut byColumns = BestCut(cols, H);
    const Cut byRows = BestCut(rows, W);
    const bool vertical = byColumns.saving >= byRows.saving;
    const Cut& best = vertical ? byColumns : byRows;
    if (best.saving <= limit) return ENGINE_OK;
    if (vertical) {
        UsedBox(map, left, top, left + best.a - 1, bottom, firstBox);
        UsedBox(map, left + best.b + 1, top, right, bottom, secondBox);
    } else {
        UsedBox(map, left, top, right, top + best.a - 1, firstBox);
        UsedBox(map, left, top + best.b + 1, right, bottom, secondBox);
    }
    *split = 1;
    return ENGINE_OK;
}

void Tetra_RotateQuarter(int32_t width, int32_t height, int32_t angle, Tetragon t, Tetragon* out) {
    Tetra_QuarterTurn(width, height, angle, t, out);
}
