// LinearColumnMap.cpp: where the column scans' windows hold black.
//
//   LinearColumnMap_Begin, LinearColumnMap_End   serve one column search
//   LinearColumnMap_Column                       one column's words
//   LinearColumnMap_NextRow                      the next black or white window
//   LinearColumnMap_Free                         the map's memory (clean-up)
//   LinearReader_SetPlainScans                   the plain walks, for tests
//
// A column scan walks down its column two rows at a time and reads the
// 8-pixel window at the column in every row it visits; on a page that is
// mostly white nearly every window is white, and each read lands in another
// row of the image, so the walk is bound by memory rather than by work. The
// map holds one bit per (column, row) of the search window, set when the
// window at that column and row holds black, a column's rows in 64-bit
// words: the walk then finds the next window with black, or the end
// of a black stretch, with a mask for the row parity and a count of trailing
// zeros, and reads only those windows. The map is built 512 columns at a time
// when a scan first asks for one of them: per row, the 64 windows as one
// word (the row's pixels ORed with the next seven), then 64-by-64 bit
// transposes (the wide form four at a time, LinearColumnMapAvx2.cpp). It serves the search window of one column search (the search
// begins and ends it), so the image it was built from cannot change under it.
// The bits equal the window reads exactly, samples outside the image being
// white here as there.
#include "engine/recognition/barcode/linear/LinearReaderInternal.h"

#include <bit>
#include <cstring>

#include "engine/core/base/Mem.h"
#include "engine/core/toolkit/CpuFeatures.h"
#include "engine/recognition/barcode/linear/LinearColumnMapAvx2.h"

namespace {

constexpr int32_t kBlockColumns = 64;
constexpr int32_t kGroupBlocks = 8;
constexpr int32_t kGroupColumns = kGroupBlocks * kBlockColumns;
constexpr int32_t kMaxGroups = (0xFFFF + kBlockColumns * kGroupBlocks) / (kBlockColumns * kGroupBlocks) + 1;   // 16-bit widths
constexpr uint64_t kEvenRows = 0x5555555555555555ull;

bool g_plain = false;

struct ColumnMap {
    bool active = false;
    // The search window served: what the window reads depend on.
    const uint8_t* image = nullptr;
    int32_t originX = 0, originY = 0;
    uint32_t width = 0, height = 0, imageRows = 0, bytesPerRow = 0;
    int64_t wordsPerColumn = 0;
    int32_t blocks = 0;            // of 64 columns
    // Word w of column c at (c / 512 * wordsPerColumn + w) * 512 + c % 64 * 8
    // + c % 512 / 64: a group's words of one 64-row band lie together, as
    // they are built.
    uint64_t* words = nullptr;
    size_t capacity = 0;           // words allocated
    bool built[kMaxGroups] = {};   // by group of blocks
};
ColumnMap g_map;

bool Serves(const ColumnMap& m, const LinearScanContext* ctx) {
    return m.active && m.image == ctx->image && m.originX == ctx->originX && m.originY == ctx->originY &&
           m.width == ctx->width && m.height == ctx->height && m.imageRows == ctx->imageRows &&
           m.bytesPerRow == ctx->bytesPerRow;
}

// Sixteen bytes of a row from byte index at on, as one number (byte k in
// bits 8k to 8k + 7), bytes outside the row white.
unsigned __int128 Load128(const uint8_t* row, int64_t rowBytes, int64_t at) {
    uint64_t lo = 0, hi = 0;
    if (at >= 0 && at + 16 <= rowBytes) {
        std::memcpy(&lo, row + at, sizeof lo);
        std::memcpy(&hi, row + at + 8, sizeof hi);
        if constexpr (std::endian::native == std::endian::big) {
            lo = __builtin_bswap64(lo);
            hi = __builtin_bswap64(hi);
        }
    } else {
        for (int k = 0; k < 16; ++k) {
            if (at + k < 0 || at + k >= rowBytes) continue;
            const uint64_t b = row[at + k];
            if (k < 8) lo |= b << (8 * k);
            else hi |= b << (8 * (k - 8));
        }
    }
    return static_cast<unsigned __int128>(hi) << 64 | lo;
}

// Bit j: the window of pixels x + j to x + j + 7 of image row y holds black.
inline uint64_t WindowWord(const ColumnMap& m, int64_t x, int64_t y) {
    if (y < 0 || y >= static_cast<int64_t>(m.imageRows)) return 0;
    const int64_t at = x >= 0 ? x / 8 : -((-x + 7) / 8);
    const unsigned __int128 v = Load128(m.image + static_cast<size_t>(y) * m.bytesPerRow, m.bytesPerRow, at);
    // Pixel x in bit 0 of low, pixels x + 64 on in high (at least 56 of them).
    const int shift = static_cast<int>(x - at * 8);
    const uint64_t low = static_cast<uint64_t>(v >> shift), high = static_cast<uint64_t>(v >> 64) >> shift;
    // ORs of 2, 4, then 8 pixels from each bit on, the high word feeding the
    // low word's last bits.
    const uint64_t low2 = low | (low >> 1) | (high << 63), high2 = high | (high >> 1);
    const uint64_t low4 = low2 | (low2 >> 2) | (high2 << 62), high4 = high2 | (high2 >> 2);
    return low4 | (low4 >> 4) | (high4 << 60);
}

// Transposes a 64 x 64 bit matrix in place: bit j of word i becomes bit i of
// word j.
void Transpose64(uint64_t* a) {
    uint64_t mask = 0x00000000FFFFFFFFull;
    for (int j = 32; j != 0; j >>= 1, mask ^= mask << j) {
        for (int k = 0; k < 64; k = ((k | j) + 1) & ~j) {
            const uint64_t t = ((a[k] >> j) ^ a[k | j]) & mask;
            a[k] ^= t << j;
            a[k | j] ^= t;
        }
    }
}

// The eight 64 x 64 matrices of a band (row i of block b in rows[i][b]),
// transposed into out[j * 8 + b] (bit i: bit j of rows[i][b]) one block at a
// time; a block of white rows gives white words without its transpose.
void TransposeBandPlain(const uint64_t (*rows)[kGroupBlocks], uint64_t* out) {
    for (int32_t b = 0; b < kGroupBlocks; ++b) {
        uint64_t a[64], any = 0;
        for (int i = 0; i < 64; ++i) any |= a[i] = rows[i][b];
        if (any != 0) Transpose64(a);
        for (int j = 0; j < 64; ++j) out[j * kGroupBlocks + b] = a[j];
    }
}

using TransposeBandFn = void (*)(const uint64_t (*)[kGroupBlocks], uint64_t*);
CpuKernel<TransposeBandFn> g_transposeBand{[](CpuForms f) -> TransposeBandFn {
#if defined(CPU_WIDE_FORMS)
    if (f >= CPU_FORMS_AVX2) return LinearColumnMap_TransposeBandAvx2;
#endif
    (void)f;
    return TransposeBandPlain;
}};

// Builds the blocks of one group: reading a group's rows across eight
// blocks at once keeps the reads of neighbouring rows apart by one stride
// rather than by a stride per block. A band's words lie column by column
// within it, the eight blocks' words of one column of theirs side by side
// (word j * 8 + b: column 64 b + j). A band of white rows is white words.
void BuildGroup(ColumnMap& m, int32_t group) {
    const int32_t firstBlock = group * kGroupBlocks;
    const int32_t blocks = m.blocks - firstBlock < kGroupBlocks ? m.blocks - firstBlock : kGroupBlocks;
    const int64_t x = static_cast<int64_t>(firstBlock) * kBlockColumns + m.originX;
    uint64_t a[64][kGroupBlocks];
    const int64_t perColumn = m.wordsPerColumn;
    const int64_t height = m.height, originY = m.originY;
    uint64_t* out = m.words + static_cast<size_t>(group * perColumn * kGroupColumns);
    const TransposeBandFn transpose = g_transposeBand();
    for (int64_t w = 0; w < perColumn; ++w, out += kGroupColumns) {
        uint64_t any = 0;
        for (int i = 0; i < 64; ++i) {
            const int64_t r = w * 64 + i;
            const bool inside = r < height;
            for (int32_t b = 0; b < kGroupBlocks; ++b)
                any |= a[i][b] = inside && b < blocks ? WindowWord(m, x + b * kBlockColumns, r + originY) : 0;
        }
        if (any == 0) std::memset(out, 0, kGroupColumns * sizeof *out);
        else transpose(a, out);
    }
    m.built[group] = true;
}

}  // namespace

void LinearReader_SetPlainScans(bool plain) { g_plain = plain; }
bool LinearReader_PlainScans() { return g_plain; }

void LinearColumnMap_Begin(const LinearScanContext* ctx) {
    ColumnMap& m = g_map;
    m.active = false;
    if (g_plain || ctx->image == nullptr || ctx->width == 0 || ctx->height == 0) return;
    const int64_t perColumn = (static_cast<int64_t>(ctx->height) + 63) / 64;
    const int64_t blocks = (static_cast<int64_t>(ctx->width) + kBlockColumns - 1) / kBlockColumns;
    const int64_t groups = (blocks + kGroupBlocks - 1) / kGroupBlocks;
    if (groups > kMaxGroups) return;
    const size_t need = static_cast<size_t>(groups * kGroupBlocks * kBlockColumns * perColumn);
    if (need > m.capacity) {
        Mem_Free(&m.words);
        m.capacity = 0;
        m.words = static_cast<uint64_t*>(Mem_Alloc(need * sizeof(uint64_t)));
        if (m.words == nullptr) return;   // the walks read the windows themselves
        m.capacity = need;
    }
    m.image = ctx->image;
    m.originX = ctx->originX;
    m.originY = ctx->originY;
    m.width = ctx->width;
    m.height = ctx->height;
    m.imageRows = ctx->imageRows;
    m.bytesPerRow = ctx->bytesPerRow;
    m.wordsPerColumn = perColumn;
    m.blocks = static_cast<int32_t>(blocks);
    std::memset(m.built, 0, sizeof m.built);
    m.active = true;
}

void LinearColumnMap_End() { g_map.active = false; }

LinearColumnWords LinearColumnMap_Column(const LinearScanContext* ctx, int32_t column) {
    ColumnMap& m = g_map;
    if (!Serves(m, ctx) || column < 0 || static_cast<uint32_t>(column) >= m.width) return {};
    const int32_t group = column / kGroupColumns;
    if (!m.built[group]) BuildGroup(m, group);
    const int32_t within = column % kGroupColumns;
    return {m.words + static_cast<size_t>(group * m.wordsPerColumn * kGroupColumns +
                                          (within % kBlockColumns) * kGroupBlocks + within / kBlockColumns),
            kGroupColumns};
}

int32_t LinearColumnMap_NextRow(const LinearColumnWords& column, int32_t row, int32_t height, bool black) {
    if (row >= height) return height;
    const uint64_t parity = (row & 1) ? ~kEvenRows : kEvenRows;
    const uint64_t flip = black ? 0 : ~0ull;
    const int64_t last = (static_cast<int64_t>(height) - 1) / 64;
    int64_t i = row / 64;
    uint64_t m = (column.words[i * column.stride] ^ flip) & parity & (~0ull << (row % 64));
    while (m == 0) {
        if (++i > last) return height;
        m = (column.words[i * column.stride] ^ flip) & parity;
    }
    const int64_t found = i * 64 + std::countr_zero(m);
    return found < height ? static_cast<int32_t>(found) : height;
}

void LinearColumnMap_Free() {
    g_map.active = false;
    Mem_Free(&g_map.words);
    g_map.capacity = 0;
}
