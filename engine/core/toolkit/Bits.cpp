// Bitonal runs, spans and bit operations.
//
// The run builder scans each row for changes of pixel value a byte at a time:
// the bits of the current byte that differ from the run's value are found with
// one XOR and a count of leading zeros, and whole bytes equal to the run's value
// are passed eight bytes (64 pixels) at a time while whole words lie inside the
// row, then a byte at a time. Its run arrays grow before a row is
// scanned whenever the row could overrun them (a row holds at most
// (width + 1) / 2 runs of one kind).
#include "engine/core/toolkit/Bits.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "engine/core/base/Mem.h"

namespace {

int32_t Clamp(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : (v > hi ? hi : v); }

// Length of the run of value v (0 or 1) that starts at column x of a row of
// width w.
int32_t RunLength(const uint8_t* row, int32_t x, int32_t w, int v) {
    const uint8_t same = v ? 0xFF : 0x00;
    int32_t i = x >> 3;
    // Bits before x count as equal to the run.
    unsigned diff = unsigned(row[i] ^ same) & (0xFFu >> (x & 7));
    const int32_t lastByte = (w - 1) >> 3;
    if (diff == 0 && i < lastByte) {
        // The first byte past i that differs from the run, else lastByte.
        int32_t j = i + 1;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
        const uint64_t same64 = v ? ~uint64_t(0) : uint64_t(0);
        for (; j + 8 <= lastByte; j += 8) {
            uint64_t word;
            std::memcpy(&word, row + j, sizeof word);
            word ^= same64;
            if (word != 0) {
                j += __builtin_ctzll(word) >> 3;   // the lowest address is the lowest byte
                break;
            }
        }
#endif
        while (j < lastByte && row[j] == same) ++j;
        i = j;
        diff = unsigned(row[i] ^ same);
    }
    int32_t end = diff ? (i << 3) + (__builtin_clz(diff) - 24) : w;
    return std::min(end, w) - x;
}

struct RunArray {
    PoolArray<BitRun> runs;
    int32_t count = 0;
};

bool Grow(RunArray* a, int64_t newCap) {
    auto grown = PoolArray<BitRun>::Zeroed(size_t(newCap));
    if (!grown) return false;
    if (a->count) std::memcpy(grown.get(), a->runs.get(), size_t(a->count) * sizeof(BitRun));
    a->runs = std::move(grown);
    return true;
}

void SpanBits(uint8_t* row, int32_t first, int32_t last, bool set) {
    int32_t b0 = first >> 3, b1 = last >> 3;
    const uint8_t headMask = uint8_t(0xFFu >> (first & 7));
    const uint8_t tailMask = uint8_t(0xFF00u >> ((last & 7) + 1));
    if (b0 == b1) {
        const uint8_t m = headMask & tailMask;
        row[b0] = set ? uint8_t(row[b0] | m) : uint8_t(row[b0] & ~m);
        return;
    }
    row[b0] = set ? uint8_t(row[b0] | headMask) : uint8_t(row[b0] & ~headMask);
    if (b1 > b0 + 1) std::memset(row + b0 + 1, set ? 0xFF : 0x00, size_t(b1 - b0 - 1));
    row[b1] = set ? uint8_t(row[b1] | tailMask) : uint8_t(row[b1] & ~tailMask);
}

bool Writable1Bit(const EngineImage* image) {
    return image != nullptr && image->bits == 1 && image->rows != nullptr;
}

EngineStatus FillRuns(int32_t count, const BitRun* runs, EngineImage* image, int32_t colOffset,
                      int32_t rowOffset, bool set) {
    if (!Writable1Bit(image)) return Engine_Error(ENGINE_BAD_ARGUMENT);
    if (count > 0 && runs == nullptr) return Engine_Error(ENGINE_BAD_ARGUMENT);
    for (int32_t k = 0; k < count; ++k) {
        const int32_t y = runs[k].row - rowOffset;
        if (y < 0 || y >= image->height) continue;
        Bits_FillSpan(image, y, runs[k].first - colOffset, runs[k].last - colOffset, set);
    }
    return ENGINE_OK;
}

}  // namespace

void RunList_Init(RunList* list) {
    if (list) std::memset(list, 0, sizeof(*list));
}

void RunList_Free(RunList* list) {
    if (!list) return;
    Mem_Free(&list->zeroRuns);
    Mem_Free(&list->zeroRowStart);
    Mem_Free(&list->oneRuns);
    Mem_Free(&list->oneRowStart);
    RunList_Init(list);
}

EngineStatus RunList_Build(EngineImage image, RunList* list) {
    if (list == nullptr) return Engine_Error(ENGINE_BAD_ARGUMENT);
    RunList_Init(list);
    if (!Image_IsValid(image) || image.bits != 1) return Engine_Error(ENGINE_BAD_ARGUMENT);
    const int32_t w = image.width, h = image.height;
    // Rows and columns must fit the 16-bit fields of a run.
    if (w > BITRUN_MAX_COORD + 1 || h > BITRUN_MAX_COORD + 1) return Engine_Error(ENGINE_BAD_ARGUMENT);

    const int64_t perRow = (int64_t(w) + 1) / 2;
    int64_t cap = std::max<int64_t>(int64_t(h) * w / 20, w);
    RunArray kinds[2];
    PoolArray<int32_t> rowStart[2] = {PoolArray<int32_t>::Zeroed(size_t(h)),
                                      PoolArray<int32_t>::Zeroed(size_t(h))};
    kinds[0].runs = PoolArray<BitRun>::Zeroed(size_t(cap));
    kinds[1].runs = PoolArray<BitRun>::Zeroed(size_t(cap));
    if (!rowStart[0] || !rowStart[1] || !kinds[0].runs || !kinds[1].runs)
        return Engine_Error(ENGINE_NO_MEMORY);

    for (int32_t y = 0; y < h; ++y) {
        while (std::max(kinds[0].count, kinds[1].count) + perRow > cap) {
            const int64_t grown = cap * 2;
            if (!Grow(&kinds[0], grown) || !Grow(&kinds[1], grown)) return Engine_Error(ENGINE_NO_MEMORY);
            cap = grown;
        }
        const uint8_t* row = image.rows[y];
        bool seen[2] = {false, false};
        for (int32_t x = 0; x < w;) {
            const int v = (row[x >> 3] >> (7 - (x & 7))) & 1;
            const int32_t len = RunLength(row, x, w, v);
            RunArray& a = kinds[v];
            if (!seen[v]) {
                rowStart[v][y] = a.count;
                seen[v] = true;
            }
            BitRun& r = a.runs[a.count++];
            r.row = int16_t(y);
            r.first = int16_t(x);
            r.last = int16_t(x + len - 1);
            r.spare1 = r.spare2 = 0;
            x += len;
        }
    }

    // Copy each kind into an array of exactly its size.
    PoolArray<BitRun> exact[2];
    for (int k = 0; k < 2; ++k) {
        exact[k] = PoolArray<BitRun>::Uninitialised(size_t(std::max(kinds[k].count, 1)));
        if (!exact[k]) return Engine_Error(ENGINE_NO_MEMORY);
        std::memcpy(exact[k].get(), kinds[k].runs.get(), size_t(kinds[k].count) * sizeof(BitRun));
    }
    list->zeroCount = kinds[0].count;
    list->zeroRuns = exact[0].release();
    list->zeroRowStart = rowStart[0].release();
    list->oneCount = kinds[1].count;
    list->oneRuns = exact[1].release();
    list->oneRowStart = rowStart[1].release();
    return ENGINE_OK;
}

EngineStatus Bits_ClearRuns(int32_t count, const BitRun* runs, EngineImage* image, int32_t colOffset,
                            int32_t rowOffset) {
    return FillRuns(count, runs, image, colOffset, rowOffset, false);
}

EngineStatus Bits_SetRuns(int32_t count, const BitRun* runs, EngineImage* image, int32_t colOffset,
                          int32_t rowOffset) {
    return FillRuns(count, runs, image, colOffset, rowOffset, true);
}

void Bits_FillSpan(EngineImage* image, int32_t row, int32_t first, int32_t last, int32_t set) {
    if (!Writable1Bit(image) || row < 0 || row >= image->height) return;
    first = std::max(first, 0);
    last = std::min(last, image->width - 1);
    if (first > last) return;
    SpanBits(image->rows[row], first, last, set == 1);
}

void Bits_SetSpan(EngineImage* image, int32_t row, int32_t first, int32_t last) {
    Bits_FillSpan(image, row, first, last, 1);
}

void Bits_ClearSpan(EngineImage* image, int32_t row, int32_t first, int32_t last) {
    Bits_FillSpan(image, row, first, last, 0);
}

void Bits_FillRect(EngineImage* image, int32_t left, int32_t top, int32_t right, int32_t bottom,
                   int32_t set) {
    if (!Writable1Bit(image) || image->width <= 0 || image->height <= 0) return;
    left = Clamp(left, 0, image->width - 1);
    right = Clamp(right, 0, image->width - 1);
    top = Clamp(top, 0, image->height - 1);
    bottom = Clamp(bottom, 0, image->height - 1);
    for (int32_t y = top; y <= bottom; ++y) Bits_FillSpan(image, y, left, right, set != 0 ? 1 : 0);
}

uint8_t Bits_ByteAtShift(uint8_t a, uint8_t b, int s) {
    return uint8_t((unsigned(a) << s) | (unsigned(b) >> (8 - s)));
}

EngineStatus Bits_CopyShifted(const uint8_t* src, uint8_t* dst, int p, int n, int s) {
    if (src == nullptr || dst == nullptr || p > 15 || s > 7 || p < s || n <= 0 || (s == 0 && p > 7))
        return Engine_Error(ENGINE_BAD_ARGUMENT);
    for (int k = 0; k < n; ++k) {
        const int from = p + k, to = p - s + k;
        const int bit = (src[from >> 3] >> (7 - (from & 7))) & 1;
        const uint8_t m = uint8_t(0x80u >> (to & 7));
        dst[to >> 3] = bit ? uint8_t(dst[to >> 3] | m) : uint8_t(dst[to >> 3] & ~m);
    }
    return ENGINE_OK;
}

// ---------------------------------------------------------------------------
// Tables
// ---------------------------------------------------------------------------

namespace {

struct MaskTables {
    uint8_t clear[64];
    uint8_t set[64];
    MaskTables() {
        std::memset(clear, 0xFF, sizeof clear);
        std::memset(set, 0, sizeof set);
        for (int i = 0; i < 8; ++i)
            for (int j = i; j < 8; ++j) {
                const uint8_t bits = uint8_t((0xFFu >> i) & (0xFF00u >> (j + 1)));
                set[i * 8 + j] = bits;
                clear[i * 8 + j] = uint8_t(~bits);
            }
    }
};

const MaskTables& Masks() {
    static const MaskTables tables;
    return tables;
}

// kTranspose[i][b]: byte j holds bit 7 - i when bit 7 - j of b is set, so the OR
// over the eight rows of a block is its transpose.
struct RotationTables {
    uint64_t transpose[8][256];
    RotationTables() {
        for (int i = 0; i < 8; ++i)
            for (int b = 0; b < 256; ++b) {
                uint64_t v = 0;
                for (int j = 0; j < 8; ++j)
                    if (b & (0x80 >> j)) v |= uint64_t(0x80u >> i) << (8 * j);
                transpose[i][b] = v;
            }
    }
};

const RotationTables& Rotation() {
    static const RotationTables tables;
    return tables;
}

}  // namespace

const uint8_t* Bits_ClearMaskTable() {
    const uint8_t* t = Masks().clear;
    g_engineState.clearMasksReady = 1;
    return t;
}

const uint8_t* Bits_SetMaskTable() {
    const uint8_t* t = Masks().set;
    g_engineState.setMasksReady = 1;
    return t;
}

void Bits_BuildRotationTables() {
    Rotation();
    g_engineState.rotationTablesReady = 1;
}

uint64_t Bits_TransposeBlock(const uint8_t block[8]) {
    const RotationTables& t = Rotation();
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v |= t.transpose[i][block[i]];
    return v;
}
