// Resize.cpp: reduction by box averaging, 1-bit reductions and enlargements,
// pixel replication, area-average resampling and paste.
//
// Box reduction averages each f x f cell per colour byte, rounded half up;
// with the keep flag the partial cells at the right and bottom borders give
// the mean of their in-image pixels. The reduction by 2 is the one run on
// every page, so it has its own loop; its borders truncate and its corner
// copies the last pixel.
//
// Area averaging. Output column i of N covers the source span [i*W, (i+1)*W)
// in units of 1/N source pixel; each source column contributes the length of
// its overlap with that span, so the weights of an output pixel sum to W and
// the result is exact integer arithmetic: (weighted sum + W/2) / W. The same
// rule serves shrinking and enlarging, in columns and in rows.
#include "engine/core/toolkit/Resize.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "engine/core/toolkit/Bits.h"
#include "engine/core/base/EngineImage.h"
#include "engine/core/base/Mem.h"

namespace {

// Colour bytes per pixel and the pixel step of 8- and 24-bit images.
bool ColourLayout(const EngineImage& img, int32_t* bytes, int32_t* step) {
    // An 8-bit image is taken as one byte per pixel whatever its channels field says. When the
    // function returns false, neither output is set, so callers must leave before using them.
    if (img.bits == 8) {
        *bytes = 1;
        *step = 1;
        return true;
    }
    // A 24-bit image may hold four bytes per pixel; then bytes is 3 and step is 4, so loops that
    // use both skip the fourth byte.
    if (img.bits == 24 && (img.channels == 3 || img.channels == 4)) {
        *bytes = 3;
        *step = img.channels;
        return true;
    }
    return false;
}

// Checks the row table and the sizes, not the row pointers in it. Positive sizes matter later,
// where width and height become divisors.
bool Readable(const EngineImage& img) { return img.rows && img.width > 0 && img.height > 0; }

// Pixel 0 is the most significant bit: x = 10 reads byte 1 and shifts it right by 5.
inline int32_t BitAt(const uint8_t* row, int32_t x) { return (row[x >> 3] >> (7 - (x & 7))) & 1; }

// Any v other than 0 sets the bit, and the other seven bits of the byte keep their values. For x =
// 10 the mask is 0x20 in byte 1.
inline void PutBit(uint8_t* row, int32_t x, int32_t v) {
    const uint8_t m = static_cast<uint8_t>(0x80 >> (x & 7));
    row[x >> 3] = v ? (row[x >> 3] | m) : (row[x >> 3] & static_cast<uint8_t>(~m));
}

// General box reduction (any factor); also the body of the fixed-factor
// members other than 2, whose rounding forms give the same values.
EngineStatus BoxReduce(const EngineImage& src, EngineImage* out, int32_t f, int32_t keep) {
    int32_t nb, step;
    // ColourLayout has to run before nb and step are used, and f is tested here because it divides
    // everything below.
    if (src.bits == 1 || !ColourLayout(src, &nb, &step) || f <= 0)
        return Engine_Error(ENGINE_BAD_ARGUMENT);
    // The output record must already be empty; it is refused, not freed, when it is not.
    if (Image_CheckEmpty(out) != ENGINE_OK) return Engine_Error(ENGINE_BAD_ARGUMENT);
    const int32_t W = src.width, H = src.height;
    // For W = 10 and f = 3, keep gives 4 columns, the last one built from a single source column;
    // without keep there are 3 and source column 9 is dropped.
    const int32_t ow = keep ? (W + f - 1) / f : W / f;
    const int32_t oh = keep ? (H + f - 1) / f : H / f;
    EngineStatus st =
        Image_Alloc(out, src.bits, src.channels, -1, ow, oh, src.xDpi / f, src.yDpi / f, 0);
    if (st != ENGINE_OK) return st;
    // Without keep, this stops the column loop before the leftover columns, for which acc has no
    // cell. For W = 10 and f = 3 it is 9, with keep 10.
    const int32_t xEnd = std::min(W, ow * f);
    // One running sum per colour byte of an output row, cleared and reused for each row of cells.
    std::vector<uint32_t> acc(static_cast<size_t>(ow) * nb);
    for (int32_t oy = 0; oy < oh; ++oy) {
        std::fill(acc.begin(), acc.end(), 0u);
        // The bottom row of cells can be short: with H = 10 and f = 3, the fourth one starts at
        // row 9 and has rowsIn = 1.
        const int32_t y0 = oy * f, rowsIn = std::min(f, H - y0);
        for (int32_t y = y0; y < y0 + rowsIn; ++y) {
            const uint8_t* p = src.rows[y];
            uint32_t* a = acc.data();
            // The counter c moves the sum pointer on after every f pixels, which spares a division
            // per pixel. In a partial last cell it does not reach f, and the loop ends at xEnd
            // instead.
            for (int32_t x = 0, c = 0; x < xEnd; ++x, p += step) {
                for (int32_t k = 0; k < nb; ++k) a[k] += p[k];
                if (++c == f) {
                    c = 0;
                    a += nb;
                }
            }
        }
        uint8_t* q = out->rows[oy];
        for (int32_t ox = 0; ox < ow; ++ox, q += step) {
            // The divisor is the number of pixels really summed, so a partial cell is not
            // darkened. It cannot be 0, since each output cell begins inside the source. A sum of
            // 7 over 2 pixels gives (7 + 1) / 2 = 4.
            const uint32_t n = static_cast<uint32_t>(rowsIn * std::min(f, W - ox * f));
            for (int32_t k = 0; k < nb; ++k)
                q[k] = static_cast<uint8_t>((acc[static_cast<size_t>(ox) * nb + k] + n / 2) / n);
        }
    }
    return ENGINE_OK;
}

// NB is the number of colour bytes averaged and STEP the distance between pixels, both fixed at
// compile time. The output must have been allocated for the same keep value, because the border
// code writes to column fw and row fh.
template <int NB, int STEP>
void By2Rows(const EngineImage& src, EngineImage* out, int32_t keep) {
    const int32_t W = src.width, H = src.height;
    const int32_t fw = W / 2, fh = H / 2;
    // Full cells add 2 before the shift, which rounds half up: 1, 2, 2, 2 sum to 7, and 9 >> 2 is
    // 2.
    for (int32_t oy = 0; oy < fh; ++oy) {
        const uint8_t* a = src.rows[2 * oy];
        const uint8_t* b = src.rows[2 * oy + 1];
        uint8_t* q = out->rows[oy];
        for (int32_t ox = 0; ox < fw; ++ox, a += 2 * STEP, b += 2 * STEP, q += STEP)
            for (int k = 0; k < NB; ++k)
                q[k] = static_cast<uint8_t>((a[k] + a[k + STEP] + b[k] + b[k + STEP] + 2) >> 2);
        // The inner loop has left a, b and q on the odd last column, so this must follow it
        // directly. The shift drops the remainder: 3 and 4 give 3.
        if (keep && (W & 1))
            for (int k = 0; k < NB; ++k) q[k] = static_cast<uint8_t>((a[k] + b[k]) >> 1);
    }
    // An odd last row has no partner below it, so its pixels are averaged in horizontal pairs.
    // After the loop a and q stand on the corner pixel, which has no neighbour to average with.
    if (keep && (H & 1)) {
        const uint8_t* a = src.rows[H - 1];
        uint8_t* q = out->rows[fh];
        for (int32_t ox = 0; ox < fw; ++ox, a += 2 * STEP, q += STEP)
            for (int k = 0; k < NB; ++k) q[k] = static_cast<uint8_t>((a[k] + a[k + STEP]) >> 1);
        if (W & 1)
            for (int k = 0; k < NB; ++k) q[k] = a[k];
    }
}

// ---- 1-bit tables ------------------------------------------------------------

// The even-column bits (MSB first: columns 0, 2, 4, 6) of a byte as 4 bits.
const std::array<uint8_t, 256>& EvenBitsTable() {
    // Built on the first call and shared afterwards; initialisation of a local static is
    // thread-safe. Example: 0xA0 has columns 0 and 2 set, which become 8 and 4, so the entry is
    // 12.
    static const std::array<uint8_t, 256> t = [] {
        std::array<uint8_t, 256> r{};
        for (int v = 0; v < 256; ++v)
            r[v] = static_cast<uint8_t>(((v >> 4) & 8) | ((v >> 3) & 4) | ((v >> 2) & 2) |
                                        ((v >> 1) & 1));
        return r;
    }();
    return t;
}

// Index upper byte x 256 + lower byte: the four 2x2 cells of the byte pair,
// each white when at least three of its pixels are white, in the low 4 bits.
// A cell has three white pixels or more when one of its rows is all white
// and the other has a white pixel, so each entry joins two masks of its
// bytes' pixel pairs (both white, any white): one step an entry.
const std::vector<uint8_t>& Cell2x2Table() {
    static const std::vector<uint8_t> t = [] {
        uint8_t both[256], any[256];
        for (int x = 0; x < 256; ++x) {
            int b = 0, a = 0;
            for (int p = 0; p < 4; ++p) {
                // Pair 0 is the leftmost two pixels, and shifting b and a left each time keeps
                // that order, so the leftmost cell ends in bit 3 of the masks.
                const int pair = (x >> (6 - 2 * p)) & 3;
                b = (b << 1) | (pair == 3 ? 1 : 0);
                a = (a << 1) | (pair != 0 ? 1 : 0);
            }
            both[x] = static_cast<uint8_t>(b);
            any[x] = static_cast<uint8_t>(a);
        }
        std::vector<uint8_t> r(65536);
        // Example: upper byte 0xC0 has both pixels of pair 0 white and lower byte 0x40 has one.
        // both[u] is 8 and any[l] is 8, so the entry is 8: three white pixels make the first cell
        // white.
        for (int u = 0; u < 256; ++u)
            for (int l = 0; l < 256; ++l)
                r[u * 256 + l] = static_cast<uint8_t>((both[u] & any[l]) | (both[l] & any[u]));
        return r;
    }();
    return t;
}

// Each bit of a byte repeated N times, most significant first (16 or 32 bits).
template <typename Word, int N>
const std::array<Word, 256>& RepeatBitsTable() {
    // The pattern is gathered in 32 bits, so N may be at most 4, and Word must hold 8 x N bits.
    // With N = 2 the byte 0x80 becomes 0xC000; with N = 4 the byte 0x81 becomes 0xF000000F.
    static const std::array<Word, 256> t = [] {
        std::array<Word, 256> r{};
        const uint32_t ones = (1u << N) - 1;
        for (int v = 0; v < 256; ++v) {
            uint32_t o = 0;
            for (int b = 7; b >= 0; --b) o = (o << N) | (((v >> b) & 1) ? ones : 0u);
            r[v] = static_cast<Word>(o);
        }
        return r;
    }();
    return t;
}

// The kept requested size of an enlargement by n: n*s <= req < n*(s+1).
int32_t RequestedSize(int32_t requested, int32_t size, int32_t n) {
    // For n = 4 and size 10 the accepted range is 40 to 43: a request of 43 is kept, while 44 or
    // an unrelated value falls back to 40. The bounds are 64-bit so that the product cannot
    // overflow before the comparison.
    const int64_t lo = static_cast<int64_t>(n) * size, hi = lo + n;
    return (requested >= lo && requested < hi) ? requested : static_cast<int32_t>(lo);
}

EngineStatus EnlargeBitonal(const EngineImage& src, EngineImage* out, int32_t n) {
    if (src.bits != 1 || !Readable(src)) return Engine_Error(ENGINE_BAD_ARGUMENT);
    const int32_t W = src.width, H = src.height;
    // The requested size arrives in the output record itself, so it must be read before that
    // record is cleared and allocated.
    const int32_t ow = RequestedSize(out->width, W, n);
    const int32_t oh = RequestedSize(out->height, H, n);
    Image_Clear(out);
    EngineStatus st = Image_Alloc(out, 1, src.channels, -1, ow, oh, src.xDpi * n, src.yDpi * n, 0);
    if (st != ENGINE_OK) return st;
    const int32_t srcBytes = (W + 7) / 8;
    // Bounds the table writes below. A source 3 pixels wide doubled gives 6 columns, one output
    // byte, though the table supplies two bytes for its single source byte.
    const int32_t outBytes = (ow + 7) / 8;
    for (int32_t y = 0; y < H; ++y) {
        const uint8_t* s = src.rows[y];
        uint8_t* q = out->rows[y * n];
        // Each source row is expanded once into output row y * n. Factors 2 and 4 go through a
        // table, a whole source byte at a time, with the high byte of the entry leftmost.
        if (n == 2) {
            const auto& t = RepeatBitsTable<uint16_t, 2>();
            for (int32_t i = 0; i < srcBytes && 2 * i < outBytes; ++i) {
                uint16_t v = t[s[i]];
                q[2 * i] = static_cast<uint8_t>(v >> 8);
                if (2 * i + 1 < outBytes) q[2 * i + 1] = static_cast<uint8_t>(v);
            }
        } else if (n == 4) {
            const auto& t = RepeatBitsTable<uint32_t, 4>();
            for (int32_t i = 0; i < srcBytes && 4 * i < outBytes; ++i) {
                uint32_t v = t[s[i]];
                for (int32_t k = 0; k < 4 && 4 * i + k < outBytes; ++k)
                    q[4 * i + k] = static_cast<uint8_t>(v >> (24 - 8 * k));
            }
        } else {
            // Other factors start from a white row and clear a run of n bits for each black pixel.
            // The fill is needed because PutBit changes single bits and leaves the rest as they
            // were.
            std::memset(q, 0xFF, static_cast<size_t>(out->stride));
            for (int32_t x = 0; x < W; ++x)
                if (!BitAt(s, x))
                    for (int32_t k = 0; k < n; ++k) PutBit(q, x * n + k, 0);
        }
        // Columns beyond n*W repeat the row's last pixel.
        const int32_t last = BitAt(s, W - 1);
        // For factors 2 and 4 these bits came from the padding behind the source row, so they have
        // to be overwritten. RequestedSize allows at most n - 1 such columns, and none when no
        // larger size was kept.
        for (int32_t x = n * W; x < ow; ++x) PutBit(q, x, last);
        // The copies come last so that they include the repeated border columns.
        for (int32_t k = 1; k < n; ++k)
            std::memcpy(out->rows[y * n + k], q, static_cast<size_t>(out->stride));
    }
    // Extra requested rows, at most n - 1, repeat the last finished row.
    for (int32_t y = n * H; y < oh; ++y)
        std::memcpy(out->rows[y], out->rows[n * H - 1], static_cast<size_t>(out->stride));
    return ENGINE_OK;
}

// Per output index: first and last source index with their weights; the
// indices between weigh n (units of 1/n source pixel, sum w).
struct SpanWeights {
    PoolArray<int32_t> first, firstWeight, last, lastWeight;
    // Fills the spans for n output pixels over w source pixels. For w = 5 and n = 3, output 1
    // covers [5, 10): source pixel 1 with weight 1, pixel 2 with weight 3 and pixel 3 with weight
    // 1, together 5.
    bool Build(int32_t w, int32_t n) {
        const size_t cnt = static_cast<size_t>(n);
        first = PoolArray<int32_t>::Uninitialised(cnt);
        firstWeight = PoolArray<int32_t>::Uninitialised(cnt);
        last = PoolArray<int32_t>::Uninitialised(cnt);
        lastWeight = PoolArray<int32_t>::Uninitialised(cnt);
        // The arrays start uninitialised, which is fine because the loop writes every entry. If
        // one allocation fails, nothing is computed and the callers report that memory ran out.
        if (!first || !firstWeight || !last || !lastWeight) return false;
        for (int32_t i = 0; i < n; ++i) {
            // The product i * w can exceed 32 bits for large images, hence the 64-bit span bounds.
            const int64_t s = static_cast<int64_t>(i) * w, e = s + w;
            first[i] = static_cast<int32_t>(s / n);
            // The span end is exclusive. Without the - 1, a span ending on a pixel boundary would
            // name one pixel too many, and the last output pixel would name source index w,
            // outside the image.
            last[i] = static_cast<int32_t>((e - 1) / n);
            // When enlarging, a span often lies within one source pixel. That pixel takes the
            // whole weight w, and the last weight is 0 so that it is not counted twice.
            if (first[i] == last[i]) {
                firstWeight[i] = w;
                lastWeight[i] = 0;
            } else {
                firstWeight[i] = static_cast<int32_t>(n - s % n);
                lastWeight[i] = static_cast<int32_t>(e - static_cast<int64_t>(last[i]) * n);
            }
        }
        return true;
    }
};

// Exact (v + d/2) / d by multiplication, for v * d < 2^40 (sums of bytes
// over at most 65535 units); plain division otherwise.
struct RoundedDivider {
    // The divisor must be positive. The result fits a byte because callers pass a weighted sum of
    // bytes whose weights add up to d, so the mean is at most 255.
    uint32_t d, half;
    uint64_t magic;
    bool fast;
    explicit RoundedDivider(int32_t divisor)
        : d(static_cast<uint32_t>(divisor)),
          half(static_cast<uint32_t>(divisor / 2)),
          magic((uint64_t{1} << 40) / static_cast<uint32_t>(divisor) + 1),
          fast(divisor < 65536) {}
    uint8_t operator()(uint32_t v) const {
        v += half;
        return static_cast<uint8_t>(fast ? (static_cast<uint64_t>(v) * magic) >> 40 : v / d);
    }
};

// Flattened contributions of the source columns to each output column.
struct ColumnTaps {
    // start[i] is the offset of output column i in weight, and count[i] the number of its entries.
    // The table is built once and then used for every row of the image.
    std::vector<int32_t> start, count, weight;
    // units is the weight of a source column lying wholly inside a span. For 5 columns resampled
    // to 3, weight holds 3, 2, then 1, 3, 1, then 2, 3, with starts 0, 2, 5 and counts 2, 3, 2.
    void Build(const SpanWeights& sw, int32_t n, int32_t units) {
        start.resize(static_cast<size_t>(n) + 1);
        count.resize(static_cast<size_t>(n));
        weight.clear();
        for (int32_t i = 0; i < n; ++i) {
            start[i] = static_cast<int32_t>(weight.size());
            weight.push_back(sw.firstWeight[i]);
            for (int32_t j = sw.first[i] + 1; j < sw.last[i]; ++j) weight.push_back(units);
            // A span within a single source column gets one entry, so no zero weight is stored for
            // it.
            if (sw.last[i] != sw.first[i]) weight.push_back(sw.lastWeight[i]);
            count[i] = static_cast<int32_t>(weight.size()) - start[i];
        }
    }
};

// The spans say where to begin in the source row and the taps how much each following pixel
// counts. Source pixels of a span are consecutive, so s simply steps on together with the weight
// index.
template <int NB, int STEP>
void ResampleRowColumns(const uint8_t* p, uint8_t* q, int32_t n, const SpanWeights& sw,
                        const ColumnTaps& taps, const RoundedDivider& div) {
    for (int32_t i = 0; i < n; ++i, q += STEP) {
        const uint8_t* s = p + static_cast<size_t>(sw.first[i]) * STEP;
        const int32_t* w = taps.weight.data() + taps.start[i];
        const int32_t cnt = taps.count[i];
        uint32_t sum[NB] = {};
        for (int32_t j = 0; j < cnt; ++j, s += STEP)
            for (int k = 0; k < NB; ++k) sum[k] += static_cast<uint32_t>(s[k]) * w[j];
        for (int k = 0; k < NB; ++k) q[k] = div(sum[k]);
    }
}

EngineStatus ResampleColumns(const EngineImage& src, int32_t n, EngineImage* out) {
    int32_t nb, step;
    if (!Readable(src) || !ColourLayout(src, &nb, &step)) return Engine_Error(ENGINE_BAD_ARGUMENT);
    const int32_t w = src.width;
    // Only the horizontal resolution scales with the width: 300 dpi at 1000 columns becomes 150 at
    // 500. The product is formed in 64 bits before the division.
    EngineStatus st = Image_Alloc(out, src.bits, src.channels, -1, n, src.height,
                                  static_cast<int32_t>(static_cast<int64_t>(src.xDpi) * n / w),
                                  src.yDpi, 0);
    if (st != ENGINE_OK) return st;
    SpanWeights sw;
    // The output is already allocated at this point and stays with the caller to free.
    if (!sw.Build(w, n)) return Engine_Error(ENGINE_NO_MEMORY);
    ColumnTaps taps;
    taps.Build(sw, n, n);
    // The divisor is the source width, not n, because the weights of each output pixel sum to w.
    const RoundedDivider div(w);
    for (int32_t y = 0; y < src.height; ++y) {
        if (nb == 1)
            ResampleRowColumns<1, 1>(src.rows[y], out->rows[y], n, sw, taps, div);
        else if (step == 3)
            ResampleRowColumns<3, 3>(src.rows[y], out->rows[y], n, sw, taps, div);
        else
            ResampleRowColumns<3, 4>(src.rows[y], out->rows[y], n, sw, taps, div);
    }
    return ENGINE_OK;
}

EngineStatus ResampleRows(const EngineImage& src, int32_t n, EngineImage* out) {
    int32_t nb, step;
    if (!Readable(src) || !ColourLayout(src, &nb, &step)) return Engine_Error(ENGINE_BAD_ARGUMENT);
    const int32_t h = src.height;
    EngineStatus st = Image_Alloc(out, src.bits, src.channels, -1, src.width, n, src.xDpi,
                                  static_cast<int32_t>(static_cast<int64_t>(src.yDpi) * n / h), 0);
    if (st != ENGINE_OK) return st;
    SpanWeights sw;
    if (!sw.Build(h, n)) return Engine_Error(ENGINE_NO_MEMORY);
    // Counts the bytes of the pixels alone, without any padding up to the stride.
    const size_t rowBytes = static_cast<size_t>(src.width) * step;
    std::vector<uint32_t> acc(rowBytes), mid(rowBytes);
    const RoundedDivider div(h);
    // Each output row is built from whole source rows: the first times its weight, the inner ones
    // times n, the last times its weight. For 5 rows resampled to 3, output row 1 is (row 1 + 3 x
    // row 2 + row 3 + 2) / 5.
    for (int32_t i = 0; i < n; ++i) {
        const int32_t f = sw.first[i], l = sw.last[i];
        const uint32_t fw = static_cast<uint32_t>(sw.firstWeight[i]);
        const uint32_t lw = static_cast<uint32_t>(sw.lastWeight[i]);
        const uint8_t* pf = src.rows[f];
        for (size_t b = 0; b < rowBytes; ++b) acc[b] = pf[b] * fw;
        // Inner rows share the weight n, so they are summed plainly in mid and multiplied once at
        // the end, instead of once per row.
        if (l > f + 1) {
            std::fill(mid.begin(), mid.end(), 0u);
            for (int32_t j = f + 1; j < l; ++j) {
                const uint8_t* pj = src.rows[j];
                for (size_t b = 0; b < rowBytes; ++b) mid[b] += pj[b];
            }
            for (size_t b = 0; b < rowBytes; ++b) acc[b] += mid[b] * static_cast<uint32_t>(n);
        }
        // With a single-row span the first weight already covers everything, and the last weight
        // is 0.
        if (l != f) {
            const uint8_t* pl = src.rows[l];
            for (size_t b = 0; b < rowBytes; ++b) acc[b] += pl[b] * lw;
        }
        uint8_t* q = out->rows[i];
        if (step == 4) {
            // The fourth byte of four-byte pixels is not computed.
            for (size_t b = 0; b < rowBytes; ++b)
                if ((b & 3) != 3) q[b] = div(acc[b]);
        } else {
            for (size_t b = 0; b < rowBytes; ++b) q[b] = div(acc[b]);
        }
    }
    return ENGINE_OK;
}

}  // namespace

// ---------------------------------------------------------------------------
// Box reduction
// ---------------------------------------------------------------------------

EngineStatus Reduce_ByFactor(EngineImage src, EngineImage* out, int32_t factor, int32_t keep) {
    // Rejected before the switch so that factor 1 does not copy a 1-bit image while other factors
    // refuse it.
    if (src.bits == 1) return Engine_Error(ENGINE_BAD_ARGUMENT);
    switch (factor) {
    case 1:
        return Image_Duplicate(src, out);
    case 2:
        return Reduce_By2(src, out, keep);
    case 3:
        return Reduce_By3(src, out, keep);
    case 4:
        return Reduce_By4(src, out, keep);
    case 6:
        return Reduce_By6(src, out, keep);
    default:
        // Zero and negative factors also end up here and are refused by BoxReduce.
        return BoxReduce(src, out, factor, keep);
    }
}

// Not interchangeable with BoxReduce at factor 2 when keep is set: a border pair of 3 and 4 gives
// 3 here and 4 there. Full cells agree.
EngineStatus Reduce_By2(EngineImage src, EngineImage* out, int32_t keep) {
    int32_t nb, step;
    if (src.bits == 1 || !Readable(src) || !ColourLayout(src, &nb, &step))
        return Engine_Error(ENGINE_BAD_ARGUMENT);
    if (Image_CheckEmpty(out) != ENGINE_OK) return Engine_Error(ENGINE_BAD_ARGUMENT);
    const int32_t ow = keep ? (src.width + 1) / 2 : src.width / 2;
    const int32_t oh = keep ? (src.height + 1) / 2 : src.height / 2;
    EngineStatus st =
        Image_Alloc(out, src.bits, src.channels, -1, ow, oh, src.xDpi / 2, src.yDpi / 2, 0);
    if (st != ENGINE_OK) return st;
    if (nb == 1)
        By2Rows<1, 1>(src, out, keep);
    else if (step == 3)
        By2Rows<3, 3>(src, out, keep);
    else
        By2Rows<3, 4>(src, out, keep);
    return ENGINE_OK;
}

// This and the next two members use the general loop, so their partial border cells are rounded
// half up, unlike those of Reduce_By2.
EngineStatus Reduce_By3(EngineImage src, EngineImage* out, int32_t keep) {
    return BoxReduce(src, out, 3, keep);
}

EngineStatus Reduce_By4(EngineImage src, EngineImage* out, int32_t keep) {
    return BoxReduce(src, out, 4, keep);
}

EngineStatus Reduce_By6(EngineImage src, EngineImage* out, int32_t keep) {
    return BoxReduce(src, out, 6, keep);
}

EngineStatus Reduce_WithMask(EngineImage src, EngineImage mask, EngineImage* out,
                             EngineImage* outMask, int32_t f, int32_t keep) {
    // Both outputs are tested before either is allocated, so a refusal leaves them as they were.
    if (Image_CheckEmpty(out) != ENGINE_OK || Image_CheckEmpty(outMask) != ENGINE_OK)
        return Engine_Error(ENGINE_BAD_ARGUMENT);
    int32_t nb, step;
    if (src.bits == 1 || f < 1 || !Readable(src) || !ColourLayout(src, &nb, &step))
        return Engine_Error(ENGINE_BAD_ARGUMENT);
    // A mask that is not a 1-bit image covering the source would be read
    // outside its rows.
    if (!Readable(mask) || mask.bits != 1 || mask.width < src.width || mask.height < src.height)
        return Engine_Error(ENGINE_BAD_ARGUMENT);
    const int32_t W = src.width, H = src.height;
    const int32_t ow = keep ? (W + f - 1) / f : W / f;
    const int32_t oh = keep ? (H + f - 1) / f : H / f;
    EngineStatus st =
        Image_Alloc(out, src.bits, src.channels, -1, ow, oh, src.xDpi / f, src.yDpi / f, 0);
    if (st != ENGINE_OK) return st;
    st = Image_Alloc(outMask, 1, 1, -1, ow, oh, src.xDpi / f, src.yDpi / f, 0);
    // If the mask cannot be allocated, the image output already exists and remains the caller's to
    // free.
    if (st != ENGINE_OK) return st;
    // The output mask starts with its bits set; later only cells without a counted pixel are
    // cleared.
    Image_Fill(outMask, 0xFF);
    const int32_t xEnd = std::min(W, ow * f);
    std::vector<uint32_t> acc(static_cast<size_t>(ow) * nb);
    // Counted pixels per output column over all rows of the cell; with a mask the divisor differs
    // from cell to cell.
    std::vector<uint32_t> cnt(static_cast<size_t>(ow));
    for (int32_t oy = 0; oy < oh; ++oy) {
        std::fill(acc.begin(), acc.end(), 0u);
        std::fill(cnt.begin(), cnt.end(), 0u);
        const int32_t y0 = oy * f, rowsIn = std::min(f, H - y0);
        for (int32_t y = y0; y < y0 + rowsIn; ++y) {
            const uint8_t* p = src.rows[y];
            const uint8_t* m = mask.rows[y];
            // Whole mask bytes without a set bit are passed over at once;
            // the output column advances with a counter, not a division.
            int32_t ox = 0, inCell = 0;
            for (int32_t x = 0; x < xEnd;) {
                // The skip needs x on a byte boundary and all 8 pixels before xEnd; otherwise the
                // pixels are tested one by one.
                if ((x & 7) == 0 && x + 8 <= xEnd && m[x >> 3] == 0) {
                    x += 8;
                    // Eight pixels can finish several cells. With f = 3, skipping pixels 0 to 7
                    // leaves inCell = 2 and ox = 2, which is right for pixel 8, the third pixel of
                    // cell 2.
                    inCell += 8;
                    while (inCell >= f) inCell -= f, ++ox;
                    continue;
                }
                if (BitAt(m, x)) {
                    const uint8_t* px = p + static_cast<size_t>(x) * step;
                    uint32_t* a = acc.data() + static_cast<size_t>(ox) * nb;
                    if (nb == 3) {
                        a[0] += px[0], a[1] += px[1], a[2] += px[2];
                    } else {
                        a[0] += px[0];
                    }
                    ++cnt[ox];
                }
                ++x;
                // Runs for masked-out pixels too, since the output column depends on position, not
                // on what was counted.
                if (++inCell == f) inCell = 0, ++ox;
            }
        }
        uint8_t* q = out->rows[oy];
        for (int32_t ox = 0; ox < ow; ++ox, q += step) {
            const uint32_t n = cnt[ox];
            // Catches the division by zero for a cell with nothing counted.
            if (n == 0) {
                for (int32_t k = 0; k < nb; ++k) q[k] = 0;
                PutBit(outMask->rows[oy], ox, 0);
                continue;
            }
            // Rounded half up over the counted pixels: 4 of them with sum 402 give (402 + 2) / 4 =
            // 101.
            for (int32_t k = 0; k < nb; ++k)
                q[k] = static_cast<uint8_t>((acc[static_cast<size_t>(ox) * nb + k] + n / 2) / n);
        }
    }
    return ENGINE_OK;
}

// ---------------------------------------------------------------------------
// 1-bit reductions and enlargements
// ---------------------------------------------------------------------------

EngineStatus Reduce_BitonalSubsample2(EngineImage src, EngineImage* out) {
    // Keeps the pixels at even rows and even columns and ignores the others, so a thin line on an
    // odd row or column vanishes.
    if (src.bits != 1 || !Readable(src)) return Engine_Error(ENGINE_BAD_ARGUMENT);
    EngineStatus st = Image_Alloc(out, 1, src.channels, -1, src.width / 2, src.height / 2,
                                  src.xDpi / 2, src.yDpi / 2, 1);
    if (st != ENGINE_OK) return st == ENGINE_NO_MEMORY ? Engine_Error(ENGINE_NO_MEMORY) : st;
    const auto& t = EvenBitsTable();
    const int32_t outBytes = (out->width + 7) / 8;
    for (int32_t k = 0; k < out->height; ++k) {
        const uint8_t* s = src.rows[2 * k];
        uint8_t* q = out->rows[k];
        for (int32_t j = 0; j < outBytes; ++j) {
            // The last output byte may ask for a source byte past the row. A width of 18 gives 9
            // columns in 2 bytes, and the second needs source bytes 2 and 3 though pixels fill
            // just 0 to 2; beyond the stride 0 is used.
            const uint8_t a = 2 * j < src.stride ? s[2 * j] : 0;
            const uint8_t b = 2 * j + 1 < src.stride ? s[2 * j + 1] : 0;
            q[j] = static_cast<uint8_t>((t[a] << 4) | t[b]);
        }
    }
    return ENGINE_OK;
}

EngineStatus Reduce_BitonalBy2(EngineImage src, EngineImage* out) {
    if (src.bits != 1 || !Readable(src)) return Engine_Error(ENGINE_BAD_ARGUMENT);
    Image_Clear(out);
    EngineStatus st = Image_Alloc(out, 1, src.channels, -1, src.width / 2, src.height / 2,
                                  src.xDpi / 2, src.yDpi / 2, 1);
    if (st != ENGINE_OK) return st;
    const auto& t = Cell2x2Table();
    // Each output byte consumes two source bytes from both rows, so half the source stride keeps 2
    // * j + 1 inside the row.
    const int32_t bytes = std::min(out->stride, src.stride / 2);
    for (int32_t k = 0; k < out->height; ++k) {
        const uint8_t* u = src.rows[2 * k];
        const uint8_t* l = src.rows[2 * k + 1];
        uint8_t* q = out->rows[k];
        // Each table lookup yields four cells; the left source byte fills the high half of the
        // output byte.
        for (int32_t j = 0; j < bytes; ++j)
            q[j] = static_cast<uint8_t>((t[u[2 * j] * 256 + l[2 * j]] << 4) |
                                        t[u[2 * j + 1] * 256 + l[2 * j + 1]]);
    }
    return ENGINE_OK;
}

EngineStatus Reduce_BitonalByFactor(EngineImage src, EngineImage* out, int32_t n) {
    if (src.bits != 1 || n < 1 || !Readable(src)) return Engine_Error(ENGINE_BAD_ARGUMENT);
    Image_Clear(out);
    if (n == 1) return Image_Duplicate(src, out);
    // Factor 2 settles ties differently from the loop below: two black pixels of four make the
    // cell black, while at factor 4 eight black of sixteen leave it white.
    if (n == 2) return Reduce_BitonalBy2(src, out);
    const int32_t ow = src.width / n, oh = src.height / n;
    EngineStatus st = Image_Alloc(out, 1, src.channels, -1, ow, oh, src.xDpi / n, src.yDpi / n, 0);
    if (st != ENGINE_OK) return st;
    Image_Fill(out, 0xFF);
    std::vector<int32_t> zeros(static_cast<size_t>(ow));
    // Black needs strictly more than this: at n = 3 the limit is 4, so 5 of 9 pixels; at n = 4 it
    // is 8, so 9 of 16.
    const int32_t limit = n * n / 2;
    for (int32_t oy = 0; oy < oh; ++oy) {
        std::fill(zeros.begin(), zeros.end(), 0);
        for (int32_t y = oy * n; y < oy * n + n; ++y) {
            const uint8_t* s = src.rows[y];
            // A 0 bit is black, so 1 - BitAt adds one per black pixel. Columns beyond ow * n are
            // left out, since zeros has no entry for them.
            for (int32_t x = 0; x < ow * n; ++x) zeros[x / n] += 1 - BitAt(s, x);
        }
        for (int32_t ox = 0; ox < ow; ++ox)
            if (zeros[ox] > limit) PutBit(out->rows[oy], ox, 0);
    }
    return ENGINE_OK;
}

EngineStatus Enlarge_By2(EngineImage src, EngineImage* out) {
    int32_t nb, step;
    if (src.bits == 1 || !Readable(src) || !ColourLayout(src, &nb, &step))
        return Engine_Error(ENGINE_BAD_ARGUMENT);
    EngineStatus st = Image_Alloc(out, src.bits, src.channels, -1, 2 * src.width, 2 * src.height,
                                  src.xDpi * 2, src.yDpi * 2, 0);
    if (st != ENGINE_OK) return st;
    for (int32_t y = 0; y < src.height; ++y) {
        const uint8_t* p = src.rows[y];
        uint8_t* a = out->rows[2 * y];
        uint8_t* b = out->rows[2 * y + 1];
        // Each source pixel is written to a 2 x 2 block, without interpolation, through two output
        // row pointers moving in step.
        for (int32_t x = 0; x < src.width; ++x, p += step, a += 2 * step, b += 2 * step)
            for (int32_t k = 0; k < nb; ++k) a[k] = a[k + step] = b[k] = b[k + step] = p[k];
    }
    return ENGINE_OK;
}

EngineStatus Enlarge_BitonalByFactor(EngineImage src, EngineImage* out, int32_t n) {
    if (src.bits != 1 || n < 1) return Engine_Error(ENGINE_BAD_ARGUMENT);
    // Factor 1 is a plain copy; a size requested in the output record plays no part here.
    if (n == 1) {
        Image_Clear(out);
        return Image_Duplicate(src, out);
    }
    return EnlargeBitonal(src, out, n);
}

EngineStatus Enlarge_BitonalBy2(EngineImage src, EngineImage* out) {
    return EnlargeBitonal(src, out, 2);
}

EngineStatus Enlarge_BitonalBy4(EngineImage src, EngineImage* out) {
    return EnlargeBitonal(src, out, 4);
}

// ---------------------------------------------------------------------------
// Area-average resampling
// ---------------------------------------------------------------------------

EngineStatus Resize_ShrinkColumns(EngineImage src, int32_t newWidth, EngineImage* out) {
    Image_Clear(out);
    // The same averaging serves both directions, and newWidth is not compared with the source
    // width.
    return ResampleColumns(src, newWidth, out);
}

EngineStatus Resize_EnlargeColumns(EngineImage src, int32_t newWidth, EngineImage* out) {
    return ResampleColumns(src, newWidth, out);
}

EngineStatus Resize_ShrinkRows(EngineImage src, int32_t newHeight, EngineImage* out) {
    return ResampleRows(src, newHeight, out);
}

EngineStatus Resize_EnlargeRows(EngineImage src, int32_t newHeight, EngineImage* out) {
    return ResampleRows(src, newHeight, out);
}

EngineStatus Resize_ToSize(EngineImage src, int32_t N, int32_t M, EngineImage* out) {
    int32_t nb, step;
    if (!Readable(src) || !ColourLayout(src, &nb, &step)) return Engine_Error(ENGINE_BAD_ARGUMENT);
    // Equal sizes are copied and a single changed side takes one pass, which avoids both the
    // temporary image and a second rounding.
    if (N == src.width && M == src.height) return Image_Duplicate(src, out);
    if (M == src.height) return ResampleColumns(src, N, out);
    if (N == src.width) return ResampleRows(src, M, out);
    EngineImage tmp;
    Image_Clear(&tmp);
    EngineStatus st;
    // Narrowing runs columns first and widening runs them last, so the row pass works on the
    // narrower image. From 1000 x 1000 to 500 x 2000, the temporary is 500 x 1000. Each pass
    // rounds to bytes, so swapping the order can change pixel values.
    if (N < src.width) {
        st = ResampleColumns(src, N, &tmp);
        if (st == ENGINE_OK) st = ResampleRows(tmp, M, out);
    } else {
        st = ResampleRows(src, M, &tmp);
        if (st == ENGINE_OK) st = ResampleColumns(tmp, N, out);
    }
    // Reached on success and failure alike, so the temporary is released even when the second pass
    // fails.
    Image_Free(&tmp);
    return st;
}

EngineStatus Resize_EqualizeBitonalDpi(EngineImage src, EngineImage* out) {
    if (src.bits != 1) return Engine_Error(ENGINE_BAD_CHANNELS);
    // Rows can be repeated but not removed here, so the vertical resolution must be the lower one,
    // and positive because it divides below.
    if (src.yDpi >= src.xDpi || src.yDpi <= 0) return Engine_Error(ENGINE_BAD_RESOLUTION);
    if (!Readable(src)) return Engine_Error(ENGINE_BAD_ARGUMENT);
    const int32_t oh =
        static_cast<int32_t>(static_cast<int64_t>(src.height) * src.xDpi / src.yDpi);
    // The source stride is passed on so that whole rows of src.stride bytes can be copied below.
    EngineStatus st =
        Image_Alloc(out, 1, src.channels, src.stride, src.width, oh, src.xDpi, src.xDpi, 0);
    if (st != ENGINE_OK) return st;
    for (int32_t i = 0; i < oh; ++i) {
        // Maps each output row back to a source row, rounding down. At 300 by 200 dpi, output rows
        // 0 to 5 take source rows 0, 0, 1, 2, 2, 3.
        int64_t sr = static_cast<int64_t>(src.yDpi) * i / src.xDpi;
        if (sr >= src.height) sr = src.height - 1;
        std::memcpy(out->rows[i], src.rows[sr], static_cast<size_t>(src.stride));
    }
    return ENGINE_OK;
}

// ---------------------------------------------------------------------------
// Paste
// ---------------------------------------------------------------------------

EngineStatus Image_Paste(EngineImage src, EngineImage* dest, int32_t column, int32_t row) {
    if (!Readable(src) || !dest || !dest->rows || column < 0 || row < 0)
        return Engine_Error(ENGINE_BAD_ARGUMENT);
    // The sums are 64-bit so that a large column or row cannot wrap around and pass the test.
    // Nothing is written until all conditions hold.
    if (static_cast<int64_t>(column) + src.width > dest->width ||
        static_cast<int64_t>(row) + src.height > dest->height || src.channels != dest->channels ||
        src.bits != dest->bits || src.xDpi != dest->xDpi || src.yDpi != dest->yDpi)
        return Engine_Error(ENGINE_BAD_ARGUMENT);
    if (src.bits == 1) {
        // Source pixel 0 lands at bit (column & 7) of the destination byte:
        // read from bit 8 of the byte before the row, shifted left by the rest.
        const int32_t d = column & 7;
        for (int32_t y = 0; y < src.height; ++y) {
            // For column 11 this is byte 1 of the row, d is 3 and the shift is 5, which brings bit
            // 8 to bit 3.
            uint8_t* dst = dest->rows[row + y] + column / 8;
            const EngineStatus st =
                d == 0 ? Bits_CopyShifted(src.rows[y], dst, 0, src.width, 0)
                       : Bits_CopyShifted(src.rows[y] - 1, dst, 8, src.width, 8 - d);
            // A failure stops the paste; rows copied before it stay in the destination.
            if (st != ENGINE_OK) return st;
        }
        return ENGINE_OK;
    }
    // Four-channel pixels are copied whole, their fourth byte included, unlike in the averaging
    // functions.
    const int32_t bpp = src.bits == 8 ? 1 : src.channels;
    const size_t bytes = static_cast<size_t>(src.width) * bpp;
    for (int32_t y = 0; y < src.height; ++y)
        std::memcpy(dest->rows[row + y] + static_cast<size_t>(column) * bpp, src.rows[y], bytes);
    return ENGINE_OK;
}
