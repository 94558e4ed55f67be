// Component filters on 1-bit images.
#include "engine/core/toolkit/ComponentFilters.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "engine/core/toolkit/Bits.h"
#include "engine/core/toolkit/Components.h"
#include "engine/core/base/Mem.h"
#include "engine/core/toolkit/Thin.h"

namespace {

// Labels the components of 0 pixels and whitens those the predicate picks.
template <typename Pick>
EngineStatus WhitenComponents(EngineImage* image, int32_t labelLimit, int32_t connectivity, Pick pick) {
    if (image == nullptr || !Image_IsValid(*image) || image->bits != 1) return Engine_Error(ENGINE_BAD_ARGUMENT);
    RunList runs;
    RunList_Init(&runs);
    EngineStatus rc = RunList_Build(*image, &runs);
    if (rc != ENGINE_OK) return rc;
    ComponentList list;
    ComponentList_Init(&list);
    rc = Stats_LabelComponents(*image, labelLimit, 0, runs.zeroCount, runs.zeroRuns, runs.zeroRowStart,
                               connectivity ? 1 : 0, &list);
    if (rc == ENGINE_OK) {
        for (int32_t i = 0; i < list.count; ++i) {
            const ComponentItem& c = list.items[i];
            if (pick(c)) Bits_SetRuns(c.runCount, c.runs, image, 0, 0);
        }
    }
    ComponentList_Free(&list);
    RunList_Free(&runs);
    return rc;
}

int32_t BoxWidth(const ComponentItem& c) { return c.lastColumn - c.firstColumn + 1; }
int32_t BoxHeight(const ComponentItem& c) { return c.lastRow - c.firstRow + 1; }

// ---- Box filters: components picked by their box alone ---------------------------
//
// Speckle removal and the size classes need only each component's box, so
// they skip the general labelling (runs of both colours, one run array per
// component): the black runs are read a 64-bit word at a time, joined to the
// runs they touch on the row above in a union-find forest whose roots carry
// the box, and the runs of the picked components are whitened. The result is
// the same, pixel for pixel, as whitening the labelled components.

struct BlackRun {
    int32_t first;
    int32_t last;
};

struct Box {
    int16_t left, top, right, bottom;
};

// The forest's arrays, one run, parent and box per black run, sized once for
// the page's count of black runs.
class RunForest {
public:
    bool Allocate(int64_t count) {
        const size_t n = size_t(std::max<int64_t>(count, 1));
        runs_ = PoolArray<BlackRun>::Uninitialised(n);
        parent_ = PoolArray<int32_t>::Uninitialised(n);
        box_ = PoolArray<Box>::Uninitialised(n);
        return runs_ && parent_ && box_;
    }
    void Add(int32_t first, int32_t last, int32_t row) {
        runs_[count_] = BlackRun{first, last};
        parent_[count_] = count_;
        box_[count_] = Box{int16_t(first), int16_t(row), int16_t(last), int16_t(row)};
        ++count_;
    }
    // A parent never lies after its child (see Join), so walking up only
    // ever moves to lower indices.
    int32_t Find(int32_t i) {
        while (parent_[i] != i) {
            parent_[i] = parent_[parent_[i]];
            i = parent_[i];
        }
        return i;
    }
    // The lower index becomes the root and takes the joined box.
    void Join(int32_t a, int32_t b) {
        a = Find(a);
        b = Find(b);
        if (a == b) return;
        if (b < a) std::swap(a, b);
        parent_[b] = a;
        Box& r = box_[a];
        const Box& o = box_[b];
        r.left = std::min(r.left, o.left);
        r.top = std::min(r.top, o.top);
        r.right = std::max(r.right, o.right);
        r.bottom = std::max(r.bottom, o.bottom);
    }
    // Points every run straight at its root: in index order a run's parent
    // has already been pointed at the root.
    void Flatten() {
        for (int32_t i = 0; i < count_; ++i) parent_[i] = parent_[parent_[i]];
    }
    int32_t count() const { return count_; }
    const BlackRun& run(int32_t i) const { return runs_[i]; }
    // After Flatten: the box of run i's component.
    const Box& ComponentBox(int32_t i) const { return box_[parent_[i]]; }

private:
    PoolArray<BlackRun> runs_;
    PoolArray<int32_t> parent_;
    PoolArray<Box> box_;
    int32_t count_ = 0;
};

// The last, partial word of a row (see BlackWord): read byte by byte so that
// nothing past the row is touched.
__attribute__((noinline)) uint64_t BlackTailWord(const uint8_t* row, int32_t from, int32_t width) {
    uint8_t b[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    std::memcpy(b, row + from / 8, size_t(std::min<int32_t>(8, (width - from + 7) / 8)));
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v = (v << 8) | b[i];
    v = ~v;
    const int32_t valid = width - from;
    if (valid < 64) v &= ~uint64_t(0) << (64 - valid);
    return v;
}

// The 64 pixels of a row from column 64 * word on, black as 1 bits, the
// leftmost pixel in the top bit; pixels past the width read as white. bytes:
// the bytes a row holds (its stride), so that a whole word is read in one
// load wherever the row has room for it.
inline uint64_t BlackWord(const uint8_t* row, int32_t word, int32_t width, int32_t bytes) {
    const int32_t from = word * 64;
    if (from + 64 > width || from / 8 + 8 > bytes) return BlackTailWord(row, from, width);
    uint64_t v;
    std::memcpy(&v, row + from / 8, 8);
    return ~__builtin_bswap64(v);
}

// Bits set in v, by adding neighbouring bit counts in parallel (the build
// targets processors without a population-count instruction).
int32_t Popcount(uint64_t v) {
    v = v - ((v >> 1) & 0x5555555555555555ull);
    v = (v & 0x3333333333333333ull) + ((v >> 2) & 0x3333333333333333ull);
    v = (v + (v >> 4)) & 0x0F0F0F0F0F0F0F0Full;
    return int32_t((v * 0x0101010101010101ull) >> 56);
}

// The number of black runs of one row: black pixels whose left neighbour is
// white (or the row's start).
int64_t CountRowRuns(const uint8_t* row, int32_t width, int32_t bytes) {
    int64_t n = 0;
    uint64_t carry = 0;  // the last pixel of the previous word, in the top bit
    for (int32_t w = 0, words = (width + 63) / 64; w < words; ++w) {
        const uint64_t v = BlackWord(row, w, width, bytes);
        if (v == 0) {
            carry = 0;
            continue;
        }
        n += Popcount(v & ~((v >> 1) | carry));
        carry = v << 63;
    }
    return n;
}

// Adds the black runs of one row to the forest, whose arrays have room.
void AddRowRuns(const uint8_t* row, int32_t width, int32_t bytes, int32_t y, RunForest* forest) {
    int32_t start = -1;
    for (int32_t w = 0, words = (width + 63) / 64; w < words; ++w) {
        const uint64_t v = BlackWord(row, w, width, bytes);
        if (start < 0 && v == 0) continue;
        if (start >= 0 && v == ~uint64_t(0)) continue;
        const int32_t base = w * 64;
        int pos = 0;
        while (pos < 64) {
            if (start < 0) {
                const uint64_t rest = v << pos;
                if (rest == 0) break;
                pos += __builtin_clzll(rest);
                start = base + pos;
            } else {
                const uint64_t rest = ~v << pos;
                if (rest == 0) break;
                pos += __builtin_clzll(rest);
                forest->Add(start, base + pos - 1, y);
                start = -1;
            }
        }
    }
    if (start >= 0) forest->Add(start, width - 1, y);
}

// Sets the bits of one run of a row.
void WhitenSpan(uint8_t* row, const BlackRun& r) {
    const int32_t b0 = r.first >> 3, b1 = r.last >> 3;
    const uint8_t head = uint8_t(0xFFu >> (r.first & 7)), tail = uint8_t(0xFF00u >> ((r.last & 7) + 1));
    if (b0 == b1) {
        row[b0] |= uint8_t(head & tail);
        return;
    }
    row[b0] |= head;
    if (b1 > b0 + 1) std::memset(row + b0 + 1, 0xFF, size_t(b1 - b0 - 1));
    row[b1] |= tail;
}

// Whitens the black components (eight-connected when connectivity is 1, else
// four-connected) for which pick(box width, box height) is true. *done false
// (image untouched) asks for the general labelling: a page with more black
// runs than half its pixels (a fine checkerboard of odd width) may have more
// components than that labelling lists, and only it knows which it keeps.
template <typename Pick>
EngineStatus WhitenBoxes(EngineImage* image, int32_t connectivity, Pick pick, bool* done) {
    *done = true;
    if (image == nullptr || !Image_IsValid(*image) || image->bits != 1) return Engine_Error(ENGINE_BAD_ARGUMENT);
    const int32_t w = image->width, h = image->height;
    // The limit of the runs the general labelling works on.
    if (w > BITRUN_MAX_COORD + 1 || h > BITRUN_MAX_COORD + 1) return Engine_Error(ENGINE_BAD_ARGUMENT);
    const int32_t f = connectivity ? 1 : 0;
    const int32_t bytes = image->stride;
    int64_t total = 0;
    for (int32_t y = 0; y < h; ++y) total += CountRowRuns(image->rows[y], w, bytes);
    if (total > int64_t(h) * w / 2) {
        *done = false;
        return ENGINE_OK;
    }
    auto rowStart = PoolArray<int32_t>::Uninitialised(size_t(h) + 1);
    RunForest forest;
    if (!rowStart || !forest.Allocate(total)) return Engine_Error(ENGINE_NO_MEMORY);
    for (int32_t y = 0; y < h; ++y) {
        rowStart[y] = forest.count();
        AddRowRuns(image->rows[y], w, bytes, y, &forest);
        if (y == 0) continue;
        // Join each run to the runs above it that it touches; both rows are in
        // column order, so one sweep serves the row.
        int32_t k = rowStart[y - 1];
        const int32_t aboveEnd = rowStart[y];
        for (int32_t c = rowStart[y]; c < forest.count() && k < aboveEnd; ++c) {
            const BlackRun rc = forest.run(c);
            while (k < aboveEnd && forest.run(k).last + f < rc.first) ++k;
            for (int32_t j = k; j < aboveEnd && forest.run(j).first <= rc.last + f; ++j) forest.Join(j, c);
        }
    }
    rowStart[h] = forest.count();
    forest.Flatten();
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t i = rowStart[y]; i < rowStart[y + 1]; ++i) {
            const Box& b = forest.ComponentBox(i);
            if (pick(b.right - b.left + 1, b.bottom - b.top + 1)) WhitenSpan(image->rows[y], forest.run(i));
        }
    }
    return ENGINE_OK;
}

}  // namespace

EngineStatus Bits_RemoveSpeckles(EngineImage* image, int32_t type, int32_t third) {
    if (type == 1 || type == 2) {
        if (image == nullptr || !Image_IsValid(*image) || image->bits != 1) return Engine_Error(ENGINE_BAD_ARGUMENT);
        if (type == 1)
            Speck_FillSingle(*image, third, nullptr);
        else
            Speck_FillSmall(*image, third, nullptr);
        return ENGINE_OK;
    }
    const auto small = [type](int32_t w, int32_t h) { return w <= type && h <= type; };
    bool done = false;
    const EngineStatus rc = WhitenBoxes(image, third, small, &done);
    if (rc != ENGINE_OK || done) return rc;
    return WhitenComponents(image, INT32_MAX, third,
                            [&](const ComponentItem& c) { return small(BoxWidth(c), BoxHeight(c)); });
}

EngineStatus Bits_FilterComponents(EngineImage* image, int32_t w1, int32_t h1, int32_t w2, int32_t h2,
                                   int32_t w3, int32_t h3, int32_t connectivity) {
    const auto inClass = [=](int32_t w, int32_t h) {
        return (w <= w1 && h <= h1) || (w <= w2 && h <= h2) || (w <= w3 && h <= h3);
    };
    bool done = false;
    const EngineStatus rc = WhitenBoxes(image, connectivity, inClass, &done);
    if (rc != ENGINE_OK || done) return rc;
    return WhitenComponents(image, INT32_MAX, connectivity,
                            [&](const ComponentItem& c) { return inClass(BoxWidth(c), BoxHeight(c)); });
}

EngineStatus Bits_CleanupComponents(EngineImage* image, int32_t size, int32_t area, double ratioLimit,
                                    double angle) {
    if (size == 0) return ENGINE_OK;
    if (image == nullptr || !Image_IsValid(*image)) return Engine_Error(ENGINE_BAD_ARGUMENT);
    const int32_t limit = int32_t(std::min<int64_t>(int64_t(image->width) * image->height / 4, INT32_MAX));
    return WhitenComponents(image, limit, 1, [=](const ComponentItem& c) {
        const int32_t w = BoxWidth(c), h = BoxHeight(c);
        if (w < size && h < size) return true;
        if (int64_t(w) * h >= area) return false;
        double ratio = 1.0;
        const double a = std::fabs(Stats_ComponentOrientation(c, &ratio));
        if (ratio >= ratioLimit) return false;
        return std::fabs(a - angle) <= 20.0 || std::fabs(a - (angle + 90.0)) <= 20.0;
    });
}

EngineStatus Bits_CloseInRect(EngineImage image, EngineImage* dest, int32_t left, int32_t top, int32_t right,
                              int32_t bottom, int32_t thinning, int32_t xSize, int32_t ySize) {
    if (dest == nullptr || !Image_IsValid(image) || image.bits != 1) return Engine_Error(ENGINE_BAD_ARGUMENT);
    const int32_t rect[4] = {std::max(left, 0), std::max(top, 0), std::min(right, image.width - 1),
                             std::min(bottom, image.height - 1)};
    xSize = std::abs(xSize);
    ySize = std::abs(ySize);
    EngineImage grown, closed;
    Image_Clear(&grown);
    Image_Clear(&closed);
    EngineStatus rc = Image_AllocFilled(image, &grown, 0, 0);
    if (rc == ENGINE_OK) rc = Image_CopyPixelsInto(image, &grown);
    if (rc == ENGINE_OK) rc = Bits_DilateWindow(image, &grown, xSize, ySize, rect);
    if (rc == ENGINE_OK && thinning == 1) Speck_FillTwoRow(grown, rect);
    if (rc == ENGINE_OK) rc = Image_AllocFilled(grown, &closed, 0, 0);
    if (rc == ENGINE_OK) rc = Image_CopyPixelsInto(grown, &closed);
    if (rc == ENGINE_OK) rc = Bits_ErodeWindow(nullptr, grown, &closed, xSize, ySize, rect);
    if (rc == ENGINE_OK) rc = Image_CopyPixelsInto(closed, dest);
    Image_Free(&grown);
    Image_Free(&closed);
    return rc;
}
