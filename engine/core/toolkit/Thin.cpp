// Thin.cpp: byte-parallel speckle removal and thinning of 1-bit images, and
// the window growth used by closings.
//
// Method. Each pass looks at one row byte at a time together with the bytes
// of the rows around it. A table indexed by the row byte and the byte of a
// neighbouring row marks, for all eight columns at once, the columns whose
// pattern within the byte can match; all-white bytes are skipped before any
// lookup, so a page of text costs little more than one read per byte. Only
// marked columns are then settled by explicit tests on their neighbourhood,
// and the columns at the byte's edges by rules that also read the
// neighbouring bytes. Pixels outside the row read as white for the speckle
// passes; the thinning passes stand a black row in for rows outside the image.
#include "engine/core/toolkit/Thin.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/core/base/EngineImage.h"
#include "engine/core/base/Mem.h"
#include "engine/core/toolkit/CpuFeatures.h"

namespace {

// ---- pixel access ------------------------------------------------------------

// Pixel at column k of byte b (k may leave the byte); outside the row: outside.
inline int32_t Px(const uint8_t* row, int32_t nbytes, int32_t b, int32_t k, int32_t outside) {
    // The sign is tested before the shift so that a column left of the row never becomes an index.
    // The right-hand test works in whole bytes: padding bits beyond the image width but inside the
    // last byte are returned as stored, not as outside.
    const int32_t c = 8 * b + k;
    if (c < 0 || (c >> 3) >= nbytes) return outside;
    return (row[c >> 3] >> (7 - (c & 7))) & 1;
}

// The same for a column the caller knows lies inside the row.
inline int32_t PxInside(const uint8_t* row, int32_t b, int32_t k) {
    // With b = 2 and k = -1 this gives c = 15, the lowest bit of byte 1. No bound is tested, so a
    // caller must have ruled out the first byte for negative k and the last byte for k above 7.
    const int32_t c = 8 * b + k;
    return (row[c >> 3] >> (7 - (c & 7))) & 1;
}

// Setting a bit makes the pixel white, clearing it makes the pixel black. Column 10, for instance,
// is byte 1 with mask 0x20. Neither helper tests the column against the row's ends.
inline void SetAt(uint8_t* row, int32_t c) { row[c >> 3] |= static_cast<uint8_t>(0x80 >> (c & 7)); }
inline void ClearAt(uint8_t* row, int32_t c) {
    row[c >> 3] &= static_cast<uint8_t>(~(0x80 >> (c & 7)));
}

// ---- white bytes -----------------------------------------------------------------

// The first byte from b on, before end, that holds a black pixel (is not
// 0xFF), or end. The passes only look at such bytes and call this again from
// the byte after, on the row as their fills and clears left it, so skipping
// a run of white bytes at once visits exactly the bytes a byte-by-byte walk
// would. The whole-word form passes eight white bytes a step.
using InkByteFn = int32_t (*)(const uint8_t* row, int32_t b, int32_t end);

// Finishes the tail of the word form as well, and returns end at once when b is already at or past
// end, which the passes rely on when they ask again from b + 1 at the last byte.
int32_t NextInkBytePlain(const uint8_t* row, int32_t b, int32_t end) {
    while (b < end && row[b] == 0xFF) ++b;
    return b;
}

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
// Inverting the word turns black pixels into 1 bits, so the count of trailing zeros finds the
// first byte that is not 0xFF. For bytes FF FF 7F the inverted word has its lowest 1 at bit 23,
// and 23 / 8 gives byte 2. The condition b + 8 <= end keeps the load inside the range.
int32_t NextInkByteWords(const uint8_t* row, int32_t b, int32_t end) {
    for (; b + 8 <= end; b += 8) {
        uint64_t v;
        // memcpy because row + b need not be aligned to eight bytes.
        std::memcpy(&v, row + b, 8);
        // The lowest byte in memory is the word's low byte.
        if (v != ~uint64_t{0}) return b + __builtin_ctzll(~v) / 8;
    }
    return NextInkBytePlain(row, b, end);
}
#endif

// Picks the form when the processor's forms are known; calling g_nextInkByte() then yields the
// function. The word form counts from the low byte of the word, so it is offered on little-endian
// builds only and the byte loop serves elsewhere.
CpuKernel<InkByteFn> g_nextInkByte{[]([[maybe_unused]] CpuForms f) -> InkByteFn {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    if (f >= CPU_FORMS_SSE2) return NextInkByteWords;
#endif
    return NextInkBytePlain;
}};

// ---- tables ------------------------------------------------------------------

// Byte whose column x holds column x + k of v (columns 0..7 from the most
// significant bit); columns beyond the byte read as `outside`.
constexpr uint32_t Shifted(uint32_t v, int k, uint32_t outside) {
    // For v = 0x01 and k = 1 the result is 0x02, or 0x03 when outside is 1, since column 7 then
    // takes its value from beyond the byte. For k = -1 column 0 is the one filled from outside,
    // mask 0x80.
    if (k > 0) return ((v << k) & 0xFF) | (outside ? (1u << k) - 1 : 0);
    if (k < 0) return (v >> -k) | (outside ? (0xFFu << (8 + k)) & 0xFF : 0);
    return v;
}

// The tables are built eight columns at a time: each column's test is a
// bitwise expression over the row bytes shifted by the test's offsets, so
// building costs a few operations an entry (it runs on the first page of
// every process).
struct Tables {
    // single is indexed by one row byte. The other four tables are indexed by two bytes as lo +
    // 256 * hi, and a set bit 0x80 >> x in an entry means that column x deserves the full test.
    // The marks only narrow the search: the passes still check the remaining rows and the
    // neighbouring bytes before they change a pixel.
    std::array<uint8_t, 256> single{};
    std::vector<uint8_t> twoRow, threeRow, thinPair, thinCleanup;

    Tables() : twoRow(65536), threeRow(65536), thinPair(65536), thinCleanup(65536) {
        for (int v = 0; v < 256; ++v) {
            // A 0 bit whose in-byte horizontal neighbours are 1.
            const uint32_t left = (static_cast<uint32_t>(v) >> 1) | 0x80;
            // The shift carries a bit into position 8, which the mask in the next statement drops.
            // For v = 0xBF, one black pixel in column 1, the product of the three terms is 0x40,
            // so only column 1 is marked.
            const uint32_t right = (static_cast<uint32_t>(v) << 1) | 0x01;
            single[v] = static_cast<uint8_t>(~v & left & right & 0xFF);
        }
        // Notch patterns over columns x-1..x+1 (most significant bit x-1) of
        // the row above and the row; columns outside the byte always match.
        static const uint32_t kAbove[4] = {0b000, 0b011, 0b110, 0b111};
        // Entry p of kAbove and entry p of kRow form one pattern. They are the first two rows of
        // the four three-row patterns that Thin_CleanupPass tests, so a change to one side must be
        // made on the other. The centre bit is 0 in each kRow entry, which lets that pass skip
        // bytes of 0xFF.
        static const uint32_t kRow[4] = {0b101, 0b001, 0b100, 0b101};
        for (uint32_t hi = 0; hi < 256; ++hi)
            for (uint32_t lo = 0; lo < 256; ++lo) {
                // The lookups build the same index: FillSmall and Thin_CleanupPass put the current
                // row low and the row above high, PairPassOf puts L low and U high.
                const uint32_t idx = lo + 256 * hi;
                // Speckle tables: lo is the row, hi the row above; outside 1.
                const uint32_t rm1 = Shifted(lo, -1, 1), r1 = Shifted(lo, 1, 1), r2 = Shifted(lo, 2, 1);
                const uint32_t am1 = Shifted(hi, -1, 1), a1 = Shifted(hi, 1, 1), a2 = Shifted(hi, 2, 1);
                // form1 is a black run one pixel wide starting at x, form2 a run of exactly two.
                // Because columns beyond the byte read as white, a run that touches the byte's
                // edge is marked rather than missed, and FillSmall then drops the marks that the
                // next or previous byte contradicts.
                const uint32_t form1 = rm1 & ~lo & r1;
                const uint32_t form2 = rm1 & ~lo & ~r1 & r2;
                // The two-row mark wants white directly above x, and for a run of two also white
                // at x + 1 or x + 2 above. The three-row mark wants all three columns x - 1 to x +
                // 1 above to be white.
                const uint32_t two = (form1 & hi) | (form2 & hi & (a1 | a2));
                const uint32_t three = (form1 | form2) & am1 & hi & a1;
                // Thinning pair table: lo the lower row, hi the upper; outside 0.
                // The last column only asks for white above it.
                const uint32_t L1 = Shifted(lo, 1, 0), L2 = Shifted(lo, 2, 0);
                const uint32_t U1 = Shifted(hi, 1, 0), U2 = Shifted(hi, 2, 0);
                // Two patterns are marked for columns 0 to 6. In the first, the upper bits at x
                // and x + 1 are 0 and the lower bits there differ, so a run starts or ends in the
                // lower row. In the second, a lone upper 1 at x + 1 has zeros on both sides and
                // three zeros below. Column 7 has no right neighbour in the byte, so it is marked
                // by a 0 in the upper row alone.
                const uint32_t pair = (((~hi & ~U1 & (lo ^ L1)) | (~hi & U1 & ~U2 & ~lo & ~L1 & ~L2)) & 0xFE) |
                                      (~hi & 0x01);
                // Notch table: lo the row, hi the row above.
                uint32_t clean = 0;
                for (int p = 0; p < 4; ++p) {
                    uint32_t ok = 0xFF;
                    for (int k = -1; k <= 1; ++k) {
                        const uint32_t wantA = (kAbove[p] >> (1 - k)) & 1, wantR = (kRow[p] >> (1 - k)) & 1;
                        // The outside value is chosen to agree with the wanted one: 1 where a 1 is
                        // wanted, and 0 before the inversion where a 0 is wanted. Either way a
                        // column beyond the byte leaves ok unchanged.
                        ok &= wantA ? Shifted(hi, k, 1) : ~Shifted(hi, k, 0);
                        ok &= wantR ? Shifted(lo, k, 1) : ~Shifted(lo, k, 0);
                    }
                    clean |= ok;
                }
                twoRow[idx] = static_cast<uint8_t>(two);
                threeRow[idx] = static_cast<uint8_t>(three);
                thinPair[idx] = static_cast<uint8_t>(pair);
                thinCleanup[idx] = static_cast<uint8_t>(clean);
            }
    }
};

// The tables are built on the first call and shared by the passes from then on. Initialisation of
// a local static is thread-safe in C++11 and later, so two threads entering their first page
// together still build them once.
const Tables& T() {
    static const Tables t;
    return t;
}

// ---- regions -----------------------------------------------------------------

struct Region {
    int32_t y0, y1, b0, b1;  // rows y0 <= R < y1, bytes b0 <= b < b1
};

// rect holds left, top, right, bottom, with bottom and right acting as exclusive bounds. r0 and r1
// are the rows kept free at the top and bottom of the image so that the passes can read the rows
// around R without testing them. Columns are rounded outwards to bytes: a rect from 10 to 20
// covers bytes 1 and 2, hence columns 8 to 23. On an image too low for the margins y0 reaches y1
// and nothing is visited.
Region SpeckRegion(const EngineImage& img, const int32_t* rect, int32_t r0, int32_t r1) {
    const int32_t left = rect ? rect[0] : 0, top = rect ? rect[1] : 0;
    const int32_t right = rect ? rect[2] : img.width - 1, bottom = rect ? rect[3] : img.height - 1;
    Region g;
    g.y0 = std::max(r0, top);
    g.y1 = std::min(bottom, img.height - r1);
    g.b0 = std::max(0, left / 8);
    g.b1 = std::min((img.width + 7) / 8, (right + 7) / 8);
    return g;
}

// The guard of the speckle and thinning entry points: a missing row table, another depth or an
// empty image ends the pass before any row is touched.
bool Bitonal(const EngineImage& img) { return img.rows && img.bits == 1 && img.width > 0 && img.height > 0; }

// ---- single pixels -------------------------------------------------------------

void FillSingle(const EngineImage& img, const int32_t* rect, bool eight) {
    if (!Bitonal(img)) return;
    const int32_t nb = (img.width + 7) / 8, last = nb - 1;
    // Both forms read only rows R - 1 to R + 1, yet the four-neighbour form leaves two rows alone
    // at the top and bottom where the eight-neighbour form leaves one.
    const Region g = SpeckRegion(img, rect, eight ? 1 : 2, eight ? 1 : 2);
    const auto& single = T().single;
    const InkByteFn next = g_nextInkByte();
    for (int32_t R = g.y0; R < g.y1; ++R) {
        uint8_t* row = img.rows[R];
        const uint8_t* up = img.rows[R - 1];
        const uint8_t* dn = img.rows[R + 1];
        for (int32_t b = next(row, g.b0, g.b1); b < g.b1; b = next(row, b + 1, g.b1)) {
            const uint8_t v = row[b];
            // A byte may hold black pixels without one that is single between its horizontal
            // neighbours; the table settles that with one read.
            if (!single[v]) continue;
            auto P = [&](const uint8_t* r, int k) { return Px(r, nb, b, k, 1); };
            if (eight) {
                uint8_t fill = 0;
                for (int x = 0; x < 8; ++x) {
                    if (P(row, x)) continue;
                    // The image's first column, the last column of the last byte and the padding
                    // columns are never filled, although neighbours outside the row would read as
                    // white.
                    if (x == 0 && b == 0) continue;
                    if (x == 7 && b == last) continue;
                    if (8 * b + x >= img.width) continue;
                    bool ok = true;
                    for (int k = -1; k <= 1 && ok; ++k)
                        ok = P(up, x + k) && P(dn, x + k) && (k == 0 || P(row, x + k));
                    // Fills are collected and written after the byte's eight tests. A pixel
                    // qualifies only if all eight neighbours are white, so two qualifying pixels
                    // are never adjacent and the delay cannot change a result.
                    if (ok) fill |= static_cast<uint8_t>(0x80 >> x);
                }
                row[b] |= fill;
                continue;
            }
            // The four-neighbour form considers one column per byte: column 0 first, then the
            // leftmost match among columns 1 to 6, then column 7. For v = 0x5F columns 0 and 2
            // both match and column 0 is taken; if it then fails a test below, the byte is left as
            // it is.
            int x = -1;
            if ((v & 0xC0) == 0x40) {
                x = 0;
            } else {
                for (int c = 1; c <= 6 && x < 0; ++c)
                    if (P(row, c - 1) && !P(row, c) && P(row, c + 1)) x = c;
                if (x < 0 && (v & 0x03) == 0x02) x = 7;
            }
            if (x < 0 || 8 * b + x >= img.width || !P(up, x) || !P(dn, x)) continue;
            // The table treated the pixel across the byte's edge as white. For columns 0 and 7
            // that pixel is read here, and at the row's own ends the column is rejected.
            if (x == 0 && (b == 0 || !P(row, -1))) continue;
            if (x == 7 && (b == last || !P(row, 8))) continue;
            row[b] |= static_cast<uint8_t>(0x80 >> x);
        }
    }
}

// ---- small specks ----------------------------------------------------------------

struct SpeckRows {
    const uint8_t* t;  // R-2 (three-row only)
    const uint8_t* a;
    uint8_t* b;        // R
    uint8_t* d;        // R+1
    const uint8_t* e;  // R+2
};

// 1: no fill.
int32_t TestTwoRow(const SpeckRows& r, int32_t nb, int32_t byte, int32_t x) {
    // x is the first black column of the speck's upper row. Each test starts from a black pixel
    // near x and returns 1 as soon as another black pixel shows that the shape reaches past the
    // area FillSmall would whiten. With B(0), D(0) and D(1) black and the rest white, no test
    // fires and the three-pixel speck is filled.
    auto A = [&](int k) { return Px(r.a, nb, byte, x + k, 1); };
    auto B = [&](int k) { return Px(r.b, nb, byte, x + k, 1); };
    auto D = [&](int k) { return Px(r.d, nb, byte, x + k, 1); };
    auto E = [&](int k) { return Px(r.e, nb, byte, x + k, 1); };
    if (B(1) == 0 && (A(2) == 0 || B(2) == 0 || D(-1) == 0 || D(2) == 0)) return 1;
    // D(-1) black together with D(1) black would make the lower row three wide, so this rejects it
    // along with anything further left or below.
    if (D(-1) == 0 &&
        (B(-2) == 0 || D(-2) == 0 || D(1) == 0 || E(-2) == 0 || E(-1) == 0 || E(0) == 0))
        return 1;
    if (D(0) == 0 && (E(-1) == 0 || E(0) == 0 || E(1) == 0)) return 1;
    if (D(1) == 0 && (B(2) == 0 || D(2) == 0 || E(0) == 0 || E(1) == 0 || E(2) == 0)) return 1;
    return 0;
}

int32_t TestThreeRow(const SpeckRows& r, int32_t nb, int32_t byte, int32_t x) {
    // The table has already required white at A(1) for columns 0 to 6. A(1) can therefore be black
    // only when x is 7 and it lies in the next byte, and the row R - 2 matters in that case alone.
    auto Tt = [&](int k) { return Px(r.t, nb, byte, x + k, 1); };
    auto A = [&](int k) { return Px(r.a, nb, byte, x + k, 1); };
    auto B = [&](int k) { return Px(r.b, nb, byte, x + k, 1); };
    auto D = [&](int k) { return Px(r.d, nb, byte, x + k, 1); };
    auto E = [&](int k) { return Px(r.e, nb, byte, x + k, 1); };
    if (B(1) == 0) {
        if ((A(1) == 0 && A(2) == 0) || (D(1) == 0 && D(2) == 0) || (D(0) == 0 && A(1) == 0) ||
            (A(1) == 0 && Tt(1) == 0) || (D(1) == 0 && E(1) == 0) || (A(1) == 0 && D(1) == 0) ||
            (D(-1) == 0 && D(0) == 0) || B(2) == 0)
            return 1;
    }
    // Nothing black directly below: the speck is one row high at this column, and the tests above
    // have already settled its width.
    if (D(0) == 1) return 0;
    // The speck goes on into row R + 1, so E(0) must be white. A black D(1) needs white at E(1)
    // and D(2). A black D(-1) needs white at E(-1), D(-2), D(1) and B(1). At most one of the two
    // lower neighbours may thus be black.
    const bool fill = (D(1) == 1 || E(1) == 1) && (D(-1) == 1 || E(-1) == 1) &&
                      (D(-1) == 1 || (D(1) == 1 && D(-2) == 1)) && (D(1) == 1 || D(2) == 1) &&
                      (D(-1) == 1 || (E(-1) == 1 && B(1) == 1)) && E(0) == 1;
    return fill ? 0 : 1;
}

struct Counter {
    // count and cells belong to the caller and are added to, never reset, by the fill.
    int32_t* count;
    SpeckleCell* cells;
    int32_t cellSize, cellsPerRow;
};

void FillSmall(const EngineImage& img, const Region& g, bool twoRow, const Counter* counter) {
    const int32_t nb = (img.width + 7) / 8, last = nb - 1;
    const auto& table = twoRow ? T().twoRow : T().threeRow;
    const InkByteFn next = g_nextInkByte();
    for (int32_t R = g.y0; R < g.y1; ++R) {
        // R must lie at least one row below the top, two for the three-row form, and two rows
        // above the bottom edge; the regions passed in guarantee it. The two-row form gets a null
        // t, which its test does not read.
        SpeckRows r{twoRow ? nullptr : img.rows[R - 2], img.rows[R - 1], img.rows[R],
                    img.rows[R + 1], img.rows[R + 2]};
        for (int32_t b = next(r.b, g.b0, g.b1); b < g.b1; b = next(r.b, b + 1, g.b1)) {
            const uint8_t v = r.b[b];
            // Looked up once per byte. Fills within the byte do not invalidate later marks: a
            // marked column is black with white before it, so neighbouring columns are never both
            // marked, and a fill at x reaches only x - 1 and x + 1.
            uint32_t m = table[v + 256 * r.a[b]];
            if (!m) continue;
            auto Rw = [&](int k) { return Px(r.b, nb, b, k, 1); };
            auto Ab = [&](int k) { return Px(r.a, nb, b, k, 1); };
            // Column 0 starts a run only if the last pixel of the previous byte is white, and the
            // first column of the image is never taken.
            if (b == 0 || Rw(-1) == 0 || (twoRow && Ab(-1) == 0)) m &= ~0x80u;
            // If column 7 is black too, the run from column 6 is two wide only when column 8 is
            // white. In the last byte there is no column 8 to confirm it, so the mark goes.
            if (Rw(7) == 0 && (b == last || Rw(8) == 0)) m &= ~0x02u;
            // For column 7 the run may extend to column 8 but not to column 9, and the two-row
            // form also wants white above column 8.
            if (b == last || (twoRow && Ab(8) == 0) || (Rw(8) == 0 && Rw(9) == 0)) m &= ~0x01u;
            // A column that is black in both rows below belongs to something at least three rows
            // high. ANDing the two rows' white bits drops such columns eight at a time.
            m &= static_cast<uint32_t>(r.d[b] | r.e[b]);
            for (int x = 0; x < 8 && m; ++x) {
                if (!(m & (0x80u >> x))) continue;
                const int32_t t = twoRow ? TestTwoRow(r, nb, b, x) : TestThreeRow(r, nb, b, x);
                if (t != 0) continue;
                const int32_t c = 8 * b + x;
                for (int k = -1; k <= 1; ++k) {
                    // The run's right-hand neighbour may fall beyond the image width, and such a
                    // column is not written.
                    if (c + k < 0 || c + k >= img.width) continue;
                    SetAt(r.b, c + k);
                    if (twoRow) SetAt(r.d, c + k);
                }
                // Only the pixel straight below is whitened in the three-row form; a black
                // neighbour beside it in row R + 1 stays black here.
                if (!twoRow) SetAt(r.d, c);
                if (counter) {
                    ++*counter->count;
                    // The cell's column comes from the first column of the byte, not from c. With
                    // cellSize 100 a speck at column 101 lies in byte 12, which starts at 96, and
                    // so counts in cell column 0, although the recorded extent still says 101.
                    Speck_CellAdd(&counter->cells[counter->cellsPerRow * (R / counter->cellSize) +
                                                  (8 * b) / counter->cellSize],
                                  c, R);
                }
            }
        }
    }
}

// ---- row-pair thinning -------------------------------------------------------

struct PairRows {
    // Four consecutive rows. The tests work on the pair U and L, which may be changed, while A and
    // B only give context. Clears in L are seen by the next pair, where that row is U.
    const uint8_t* A;
    uint8_t* U;
    uint8_t* L;
    const uint8_t* B;
};

// One byte's pair tests, m the columns the table marks. Checked: pixel
// reads are tested against the row's ends; bytes 1 to nb - 2 read columns
// 8b - 1 to 8b + 9 only, all inside the row, and may skip the tests.
template <bool kChecked>
void PairByte(const PairRows& r, int32_t nb, int32_t b, uint32_t m, bool skeleton) {
    // The groups run in the order column 0, 6, 7, then 1 to 5, and each reads the pixels as the
    // groups before it left them while m stays as looked up. Changing the order can change the
    // result. Pixels are only ever cleared to 0, and the skeleton form accepts looser patterns
    // than the plain one.
    const int32_t last = nb - 1;
    auto px = [&](const uint8_t* row, int k) { return kChecked ? Px(row, nb, b, k, 0) : PxInside(row, b, k); };
    auto A = [&](int k) { return px(r.A, k); };
    auto U = [&](int k) { return px(r.U, k); };
    auto L = [&](int k) { return px(r.L, k); };
    auto B = [&](int k) { return px(r.B, k); };
    auto clrU = [&](int k) { ClearAt(r.U, 8 * b + k); };
    auto clrL = [&](int k) { ClearAt(r.L, 8 * b + k); };
    const bool lastByte = b == last;
    // Column 0.
    if (m & 0x80) {
        // Column 0 has its own rules because they may look at column -1 in the previous byte.
        // Otherwise they follow the pair test for columns 1 to 5.
        if (skeleton) {
            if (U(1) == 1) {
                if (A(1) == 0 || (A(1) == 1 && A(2) == 1 && A(3) == 1)) clrU(1);
            } else if (L(1) == 1) {
                if (B(0) == 0 && B(1) == 0) {
                    if (L(2) == 0 || (U(2) == 1 && L(2) == 1 && B(2) == 1)) clrL(1);
                } else if (U(2) == 0 && L(2) == 0 &&
                           (B(1) == 0 || (B(1) == 1 && B(2) == 1 && B(3) == 1))) {
                    clrL(1);
                }
            } else if (B(0) == 0 && B(1) == 0 &&
                       (b == 0 || L(-1) == 0 || (U(-1) == 1 && B(-1) == 1))) {
                // U(0), U(1) and L(1) are 0 here, so the table's mark means that L(0) is 1: the
                // right end of a lower run. In the first byte there is no pixel to its left that
                // could hold it.
                clrL(0);
            }
        } else {
            if (U(1) == 1) {
                if (A(1) == 1 && A(2) == 1 && A(3) == 1) clrU(1);
            } else if (L(1) == 1) {
                if (B(0) == 1 || B(1) == 1) {
                    if (U(2) == 0 && L(2) == 0 && B(1) == 1 && B(2) == 1 && B(3) == 1) clrL(1);
                } else if (U(2) == 1 && L(2) == 1 && B(2) == 1) {
                    clrL(1);
                }
            } else if (b > 0 && B(0) == 0 && B(1) == 0 && U(-1) == 1 && L(-1) == 1 &&
                       B(-1) == 1) {
                clrL(0);
            }
        }
    }
    // Column 6.
    if (m & 0x02) {
        // Column 6 looks at column 8, the next byte. In the last byte that column does not exist,
        // so the skeleton form decides column 7 from the row above or below alone, and the plain
        // form leaves it.
        if (skeleton) {
            if (L(6) == 1) {
                if (B(6) == 0 && B(7) == 0 &&
                    (L(5) == 0 || (U(5) == 1 && L(5) == 1 && B(5) == 1)))
                    clrL(6);
            } else if (lastByte) {
                if (U(7) == 0) {
                    if (B(7) == 0) clrL(7);
                } else if (A(7) == 0) {
                    clrU(7);
                }
            } else if (U(7) == 0) {
                if (B(6) == 0 && B(7) == 0) {
                    if (L(8) == 0 || (U(8) == 1 && L(8) == 1 && B(8) == 1)) clrL(7);
                } else if (U(8) == 0 && L(8) == 0 &&
                           ((B(6) == 1 && B(7) == 1 && B(8) == 1) || B(7) == 0)) {
                    clrL(7);
                }
            } else if (U(8) == 0 && L(8) == 0 &&
                       (A(7) == 0 || (A(6) == 1 && A(7) == 1 && A(8) == 1))) {
                clrU(7);
            }
        } else {
            if (L(6) == 1) {
                if (B(6) == 0 && B(7) == 0 && U(5) == 1 && L(5) == 1 && B(5) == 1) clrL(6);
            } else if (!lastByte) {
                if (U(7) == 0) {
                    if (B(6) == 1 || B(7) == 1) {
                        if (U(8) == 0 && L(8) == 0 && B(6) == 1 && B(7) == 1 && B(8) == 1)
                            clrL(7);
                    } else if (U(8) == 1 && L(8) == 1 && B(8) == 1) {
                        clrL(7);
                    }
                } else if (U(8) == 0 && L(8) == 0 && A(6) == 1 && A(7) == 1 && A(8) == 1) {
                    clrU(7);
                }
            }
        }
    }
    // Column 7.
    if (m & 0x01) {
        // The table promises only that U(7) is 0, so the whole pattern is tested here. When L(7)
        // is 0 the pixel at stake is column 8, and the clear then writes into the next byte; the
        // scan reads that byte afterwards and sees the change.
        if (skeleton) {
            if (lastByte) {
                if (L(7) == 1 && B(7) == 0 &&
                    (L(6) == 0 || (U(6) == 1 && L(6) == 1 && B(6) == 1)))
                    clrL(7);
            } else if (L(7) == 1) {
                if (B(7) == 0 && U(8) == 0 && L(8) == 0 && B(8) == 0 &&
                    (L(6) == 0 || (U(6) == 1 && L(6) == 1 && B(6) == 1)))
                    clrL(7);
            } else if (U(8) == 1) {
                if (U(9) == 0 && L(8) == 0 && L(9) == 0 &&
                    (A(8) == 0 || (A(7) == 1 && A(8) == 1 && A(9) == 1)))
                    clrU(8);
            } else if (U(9) == 0 && L(8) == 1 && L(9) == 0) {
                if (B(8) == 0 || (B(7) == 1 && B(8) == 1 && B(9) == 1)) clrL(8);
            } else if (B(7) == 0) {
                if (L(8) == 1 && B(8) == 0 &&
                    (L(9) == 0 || (U(9) == 1 && L(9) == 1 && B(9) == 1)))
                    clrL(8);
            }
        } else {
            if (L(7) == 1) {
                if (B(7) == 0 && U(6) == 1 && L(6) == 1 && B(6) == 1 &&
                    (lastByte || (U(8) == 0 && L(8) == 0 && B(8) == 0)))
                    clrL(7);
            } else if (!lastByte) {
                if (U(8) == 1) {
                    if (U(9) == 0 && L(8) == 0 && L(9) == 0 && A(7) == 1 && A(8) == 1 &&
                        A(9) == 1)
                        clrU(8);
                } else if (U(9) == 0 && L(8) == 1 && L(9) == 0) {
                    if (B(7) == 1 && B(8) == 1 && B(9) == 1) clrL(8);
                } else if (B(7) == 0 && L(8) == 1 && B(8) == 0 && U(9) == 1 && L(9) == 1 &&
                           B(9) == 1) {
                    clrL(8);
                }
            }
        }
    }
    // Columns 1 to 5: the pair test.
    for (int x = 1; x <= 5; ++x) {
        // Columns 1 to 5 read x - 1 to x + 2, that is columns 0 to 7, and never need a
        // neighbouring byte.
        if (!(m & (0x80u >> x))) continue;
        int32_t res = 0;
        if (U(x + 1) == 0 && L(x) == 0) {
            if (B(x) == 0 && B(x + 1) == 0) {
                // L(x + 1) is the left end of a run with zeros above and below. With upper bits
                // 001, lower 011 and below 001, the middle 1 of the lower row sticks out of a
                // straight vertical edge and is cleared (res 12). The skeleton form also clears it
                // when nothing follows to its right.
                const bool strict = U(x + 2) == 1 && L(x + 2) == 1 && B(x + 2) == 1;
                if (skeleton ? (L(x + 2) == 0 || strict) : strict) res = 12;
            } else if (U(x + 2) == 0 && L(x + 2) == 0) {
                // The same pixel standing on the row below: with three 1 bits under it, it is a
                // bump on a flat edge.
                const bool strict = B(x) == 1 && B(x + 1) == 1 && B(x + 2) == 1;
                if (skeleton ? (strict || B(x + 1) == 0) : strict) res = 11;
            }
        } else if (U(x + 1) == 0 && L(x) == 1) {
            if (B(x) == 0 && B(x + 1) == 0) {
                // The mirror image of case 12: L(x) is the right end of a run and the edge lies at
                // x - 1.
                const bool strict = U(x - 1) == 1 && L(x - 1) == 1 && B(x - 1) == 1;
                if (skeleton ? (L(x - 1) == 0 || strict) : strict) res = 13;
            }
        } else if (U(x + 1) == 1) {
            // A lone 1 at U(x + 1) hangs from the row above, and three 1 bits there make that row
            // a flat edge.
            const bool strict = A(x) == 1 && A(x + 1) == 1 && A(x + 2) == 1;
            if (skeleton ? (strict || A(x + 1) == 0) : strict) res = 10;
        }
        if (res == 10) clrU(x + 1);
        if (res == 11 || res == 12) clrL(x + 1);
        if (res == 13) clrL(x);
    }
}

// The pair tests over a row pair; the fast form reads the inner bytes'
// pixels without testing them against the row's ends.
using PairPassFn = void (*)(const PairRows& r, int32_t nb, bool skeleton);
template <bool kInnerUnchecked>
void PairPassOf(const PairRows& r, int32_t nb, bool skeleton) {
    const auto& table = T().thinPair;
    const InkByteFn next = g_nextInkByte();
    // The scan follows U alone. Each pattern in the table wants a 0 in the upper row at its own
    // column, so a U byte of 0xFF can mark nothing, whatever L holds.
    for (int32_t b = next(r.U, 0, nb); b < nb; b = next(r.U, b + 1, nb)) {
        const uint32_t m = table[r.L[b] + 256 * r.U[b]];
        if (!m) continue;
        if (kInnerUnchecked && b >= 1 && b + 1 < nb)
            PairByte<false>(r, nb, b, m, skeleton);
        else
            PairByte<true>(r, nb, b, m, skeleton);
    }
}
CpuKernel<PairPassFn> g_pairPass{[](CpuForms f) -> PairPassFn {
    // Both forms make the same decisions; the choice affects only whether pixel reads in the inner
    // bytes are bounds-tested.
    return f >= CPU_FORMS_SSE2 ? PairPassOf<true> : PairPassOf<false>;
}};

// ---- window growth ---------------------------------------------------------------

bool SameBitonalGeometry(const EngineImage& a, const EngineImage& b) {
    // Resolution and stride must agree as well as size, so two images of equal width and height
    // can still be refused by the window functions.
    return a.rows && b.rows && a.bits == 1 && b.bits == 1 && a.channels == 1 && b.channels == 1 &&
           a.width == b.width && a.height == b.height && a.stride == b.stride && a.xDpi == b.xDpi &&
           a.yDpi == b.yDpi && a.width > 0 && a.height > 0;
}

inline int32_t Bit(const uint8_t* row, int32_t x) { return (row[x >> 3] >> (7 - (x & 7))) & 1; }

// any[x] = 1 when a row of flags holds a 1 in columns x-before..x+after.
void HorizontalAny(const std::vector<uint8_t>& flags, int32_t before, int32_t after,
                   std::vector<uint8_t>* any) {
    const int32_t w = static_cast<int32_t>(flags.size());
    // pre[x + 1] counts the flags in columns 0 to x, so any window is one subtraction and its
    // width costs nothing. For flags 0 1 0 0 with before 1 and after 0, column 2 gives pre[3] -
    // pre[1] = 1 and column 3 gives pre[4] - pre[2] = 0. The caller sizes any to the row's width.
    std::vector<int32_t> pre(static_cast<size_t>(w) + 1, 0);
    for (int32_t x = 0; x < w; ++x) pre[x + 1] = pre[x] + flags[x];
    for (int32_t x = 0; x < w; ++x) {
        const int32_t lo = std::max(0, x - before), hi = std::min(w - 1, x + after);
        (*any)[x] = pre[hi + 1] - pre[lo] > 0;
    }
}

// Gives the window functions a target that can be written while the source is still being read.
// When out shares its row table with src, the work goes to a temporary image and Close copies it
// back; otherwise target is out itself. Either way the target starts as a copy of src, so pixels
// that are not visited keep their values. Close must follow a successful Open.
struct GrowTarget {
    ImageOwner tmp;
    EngineImage* target = nullptr;
    EngineImage* out = nullptr;
    bool inPlace = false;
    EngineStatus Open(const EngineImage& src, EngineImage* o) {
        tmp.reset();
        out = o;
        inPlace = o->rows == src.rows;
        if (inPlace) {
            EngineStatus st = Image_AllocFilled(src, tmp.get(), 0, 0);
            if (st != ENGINE_OK) return st;
            st = Image_CopyPixelsInto(src, tmp.get());
            if (st != ENGINE_OK) return st;
            target = tmp.get();
            return ENGINE_OK;
        }
        target = o;
        return Image_CopyPixelsInto(src, o);
    }
    EngineStatus Close() { return inPlace ? Image_CopyPixelsInto(*tmp, out) : ENGINE_OK; }
};

// Half-open ranges of window centres: rows y0 to y1 - 1 and columns x0 to x1 - 1.
struct Centres {
    int32_t y0, y1, x0, x1;
};

Centres CentreRegion(const EngineImage& img, int32_t L, int32_t E, const int32_t* rect) {
    // Centres keep L pixels free before them and E after them so that the window stays inside the
    // image. For height 100, L = 1 and E = 2, y1 is 97 without a rect and at most 98 with one.
    if (!rect) return Centres{L, img.height - E - 1, L, img.width - E - 1};
    return Centres{std::max(L, rect[1]), std::min(rect[3], img.height - E), std::max(L, rect[0]),
                   std::min(rect[2], img.width - E)};
}

// For every row y in [outY0, outY1) calls f(y, any) where any[x] tells whether
// flag(r, c) holds for some r in [y-before, y+after], c in [x-before, x+after].
template <typename Flag, typename F>
void SlidingAny(int32_t w, int32_t h, int32_t before, int32_t after, int32_t outY0, int32_t outY1,
                Flag flag, F f) {
    std::vector<uint8_t> flags(static_cast<size_t>(w)), hor(static_cast<size_t>(w)),
        any(static_cast<size_t>(w));
    // count[x] is the number of rows in the current vertical window whose horizontal window around
    // x holds a flag. Moving down one row subtracts one row and adds one, so the cost per output
    // row does not grow with the window's height.
    std::vector<int32_t> count(static_cast<size_t>(w), 0);
    auto addRow = [&](int32_t r, int32_t sign) {
        // Rows outside the image are skipped both when they enter and when they leave, so the
        // counts stay balanced.
        if (r < 0 || r >= h) return;
        // A row's flags are computed again when it leaves the window. flag must return the same
        // values both times or the counts drift, which is why the callers read src and write to a
        // separate target.
        for (int32_t x = 0; x < w; ++x) flags[x] = flag(r, x);
        HorizontalAny(flags, before, after, &hor);
        for (int32_t x = 0; x < w; ++x) count[x] += sign * hor[x];
    };
    if (outY0 >= outY1) return;
    for (int32_t r = outY0 - before; r <= outY0 + after; ++r) addRow(r, 1);
    for (int32_t y = outY0; y < outY1; ++y) {
        if (y > outY0) {
            addRow(y - 1 - before, -1);
            addRow(y + after, 1);
        }
        for (int32_t x = 0; x < w; ++x) any[x] = count[x] > 0;
        f(y, any);
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// Speckle passes
// ---------------------------------------------------------------------------

void Speck_FillSingle(EngineImage image, int32_t flag, const int32_t* rect) {
    // flag 1 asks for white on all eight sides; any other value asks only for the four direct
    // neighbours.
    if (flag == 1)
        Speck_FillSingle8(image, rect);
    else
        Speck_FillSingle4(image, rect);
}

void Speck_FillSingle8(EngineImage image, const int32_t* rect) { FillSingle(image, rect, true); }
void Speck_FillSingle4(EngineImage image, const int32_t* rect) { FillSingle(image, rect, false); }

void Speck_FillSmall(EngineImage image, int32_t flag, const int32_t* rect) {
    if (flag == 1)
        Speck_FillTwoRow(image, rect);
    else
        Speck_FillThreeRow(image, rect);
}

void Speck_FillTwoRow(EngineImage image, const int32_t* rect) {
    if (!Bitonal(image)) return;
    // The two-row test reads rows R - 1 to R + 2, hence margins of one and two rows.
    FillSmall(image, SpeckRegion(image, rect, 1, 2), true, nullptr);
}

void Speck_FillThreeRow(EngineImage image, const int32_t* rect) {
    if (!Bitonal(image)) return;
    // The three-row test also reads R - 2, so the top margin is two.
    FillSmall(image, SpeckRegion(image, rect, 2, 2), false, nullptr);
}

void Speck_FillTwoRowCounted(EngineImage image, int32_t* count, SpeckleCell* cells,
                             int32_t cellSize, int32_t cellsPerRow) {
    // cellSize divides the row and column in FillSmall, so zero must stop here. cells must be
    // large enough for each cell index the image can produce, as no bound is tested there. count
    // is added to, not reset.
    if (!Bitonal(image) || !count || !cells || cellSize <= 0) return;
    Counter c{count, cells, cellSize, cellsPerRow};
    FillSmall(image, Region{1, image.height - 2, 0, (image.width + 7) / 8}, true, &c);
}

void Speck_FillThreeRowCounted(EngineImage image, int32_t* count, SpeckleCell* cells,
                               int32_t cellSize, int32_t cellsPerRow) {
    if (!Bitonal(image) || !count || !cells || cellSize <= 0) return;
    Counter c{count, cells, cellSize, cellsPerRow};
    FillSmall(image, Region{2, image.height - 2, 0, (image.width + 7) / 8}, false, &c);
}

void Speck_CellAdd(SpeckleCell* cell, int32_t column, int32_t row) {
    // The extents only ever widen, so the caller must start each cell with minima above and maxima
    // below any real coordinate, otherwise the starting values remain in the result.
    ++cell->count;
    cell->minColumn = std::min(cell->minColumn, column);
    cell->maxColumn = std::max(cell->maxColumn, column);
    cell->minRow = std::min(cell->minRow, row);
    cell->maxRow = std::max(cell->maxRow, row);
}

void Thin_Pass(EngineImage image, int32_t flag, int32_t* count, SpeckleCell* cells,
               int32_t cellSize, int32_t cellsPerRow) {
    // The count is cleared before the arguments are examined, so an image that is refused reports
    // zero. The cells are not cleared.
    if (count) *count = 0;
    if (flag == 1)
        Speck_FillTwoRowCounted(image, count, cells, cellSize, cellsPerRow);
    else
        Speck_FillThreeRowCounted(image, count, cells, cellSize, cellsPerRow);
}

// ---------------------------------------------------------------------------
// Thinning
// ---------------------------------------------------------------------------

EngineStatus Thin_RunPairPasses(EngineImage image, int32_t skeleton) {
    if (!Bitonal(image)) return Engine_Error(ENGINE_BAD_ARGUMENT);
    const int32_t nb = (image.width + 7) / 8, h = image.height;
    // One row of zeros serves for each row outside the image. It may fill several places of a
    // pair, even U or L, because the pair tests only clear bits and so leave it zero.
    uint8_t* zero = static_cast<uint8_t*>(Mem_Calloc(static_cast<size_t>(nb), 1));
    if (!zero) return Engine_Error(ENGINE_NO_MEMORY);
    if (image.width % 8) {
        // Padding bits set to 1 would count as pixels in the tests, so they are cleared first. For
        // width 10, 0xFF00 >> 2 is 0x3FC0, whose low byte 0xC0 keeps the two columns in use.
        const uint8_t keep = static_cast<uint8_t>(0xFF00 >> (image.width % 8));
        for (int32_t y = 0; y < h; ++y) image.rows[y][nb - 1] &= keep;
    }
    auto row = [&](int32_t y) { return (y >= 0 && y < h) ? image.rows[y] : zero; };
    const bool sk = skeleton != 0;
    const PairPassFn pairPass = g_pairPass();
    // Pairs fully inside the image go first, from top to bottom, each seeing what the pair above
    // cleared. The pairs that need the zero row follow: the top pair, the bottom pair, then the
    // last row by itself. The order affects the result, since every pass works in place.
    for (int32_t R = 1; R <= h - 3; ++R) pairPass({row(R - 1), row(R), row(R + 1), row(R + 2)}, nb, sk);
    pairPass({zero, row(0), row(1), row(2)}, nb, sk);
    pairPass({row(h - 3), row(h - 2), row(h - 1), zero}, nb, sk);
    pairPass({row(h - 2), row(h - 1), zero, zero}, nb, sk);
    Mem_Free(&zero);
    return ENGINE_OK;
}

EngineStatus Thin_TablePass(EngineImage image) { return Thin_RunPairPasses(image, 0); }
EngineStatus Thin_Skeleton(EngineImage image) { return Thin_RunPairPasses(image, 1); }

void Thin_CleanupPass(EngineImage image) {
    if (!Bitonal(image)) return;
    const int32_t nb = (image.width + 7) / 8, last = nb - 1;
    const auto& table = T().thinCleanup;
    const InkByteFn next = g_nextInkByte();
    // The first two and last two rows are left alone, although only the rows next to y are read.
    // The pass works downwards in place, so a already holds the fills made in the row above.
    for (int32_t y = 2; y <= image.height - 3; ++y) {
        const uint8_t* a = image.rows[y - 1];
        uint8_t* r = image.rows[y];
        const uint8_t* n = image.rows[y + 1];
        for (int32_t b = next(r, 0, nb); b < nb; b = next(r, b + 1, nb)) {
            // The table knows the row and the row above it; the row below is tested only for the
            // marked columns.
            const uint32_t m = table[r[b] + 256 * a[b]];
            if (!m) continue;
            // Every column read lies inside the row: columns 1 to 6 read
            // their own byte, column 0 reads the byte before only after the
            // first, column 7 the byte after only before the last.
            auto A = [&](int k) { return PxInside(a, b, k); };
            auto R = [&](int k) { return PxInside(r, b, k); };
            auto N = [&](int k) { return PxInside(n, b, k); };
            for (int x = 0; x < 8; ++x) {
                if (!(m & (0x80u >> x))) continue;
                const int32_t c = 8 * b + x;
                if (c >= image.width) break;
                bool set = false;
                if (x >= 1 && x <= 6) {
                    auto tri = [&](auto P) { return (P(x - 1) << 2) | (P(x) << 1) | P(x + 1); };
                    const int ta = tri(A), tr = tri(R), tn = tri(N);
                    // In each pattern, setting the centre completes a straight edge. Rows 000,
                    // 101, 111 become 000, 111, 111, a flat horizontal edge; 011, 001, 011 become
                    // three times 011, a vertical one. The other two are their mirror images.
                    set = (ta == 0b000 && tr == 0b101 && tn == 0b111) ||
                          (ta == 0b011 && tr == 0b001 && tn == 0b011) ||
                          (ta == 0b110 && tr == 0b100 && tn == 0b110) ||
                          (ta == 0b111 && tr == 0b101 && tn == 0b000);
                } else if (x == 0) {
                    if (b == 0) continue;
                    // The same four patterns for columns -1 to 1. The table has already settled
                    // A(1) and the 0 at the centre, so these branches only pick the pattern from
                    // A(0), R(1) and N(0) and test what is left.
                    if (A(0) == 1 && R(1) == 1) {
                        if (N(0) == 1)
                            set = A(-1) == 0 && R(-1) == 0 && N(-1) == 0 && N(1) == 1;
                        else
                            set = A(-1) == 1 && R(-1) == 1 && N(-1) == 0 && N(1) == 0;
                    } else if (A(0) == 1) {
                        set = A(-1) == 1 && R(-1) == 1 && N(-1) == 1 && N(0) == 1 && N(1) == 0;
                    } else {
                        set = A(-1) == 0 && R(-1) == 1 && N(-1) == 1 && N(0) == 1 && N(1) == 1;
                    }
                } else {
                    if (b == last) continue;
                    // The mirror of the column 0 case, with column 8 from the next byte in place
                    // of column -1.
                    if (A(7) == 1 && R(6) == 1) {
                        if (N(7) == 1)
                            set = A(8) == 0 && R(8) == 0 && N(8) == 0 && N(6) == 1;
                        else
                            set = A(8) == 1 && R(8) == 1 && N(8) == 0 && N(6) == 0;
                    } else if (A(7) == 1) {
                        set = A(8) == 1 && R(8) == 1 && N(8) == 1 && N(6) == 0 && N(7) == 1;
                    } else {
                        set = A(8) == 0 && R(8) == 1 && N(8) == 1 && N(6) == 1 && N(7) == 1;
                    }
                }
                if (set) SetAt(r, c);
            }
        }
    }
}

// ---------------------------------------------------------------------------
// Window growth
// ---------------------------------------------------------------------------

EngineStatus Bits_DilateWindow(EngineImage src, EngineImage* out, int32_t g, int32_t h,
                               const int32_t* rect) {
    if (!out || !SameBitonalGeometry(src, *out)) return Engine_Error(ENGINE_BAD_ARGUMENT);
    // The signs of g and h are ignored and each reach is capped at 7, so g = -9 acts as 7. L is
    // the reach up and to the left, E the reach down and to the right.
    const int32_t L = std::min(std::abs(g), 7), E = std::min(std::abs(h), 7);
    GrowTarget t;
    EngineStatus st = t.Open(src, out);
    if (st != ENGINE_OK) return st;
    const Centres c = CentreRegion(src, L, E, rect);
    if (c.x0 < c.x1) {
        SlidingAny(
            src.width, src.height, L, E, c.y0, c.y1,
            [&](int32_t r, int32_t x) { return static_cast<uint8_t>(Bit(src.rows[r], x)); },
            [&](int32_t y, const std::vector<uint8_t>& any) {
                const uint8_t* s = src.rows[y];
                uint8_t* q = t.target->rows[y];
                for (int32_t x = c.x0; x < c.x1; ++x) {
                    // A whole white byte has nothing to set. x moves to the byte's last column and
                    // the loop's own increment goes on to the next byte; the test on c.x1 keeps
                    // the skip inside the centre range.
                    if ((x & 7) == 0 && x + 8 <= c.x1 && s[x >> 3] == 0xFF) {
                        x += 7;
                        continue;
                    }
                    // any is computed from src, so a pixel set here does not spread further during
                    // the same call.
                    if (!Bit(s, x) && any[x]) SetAt(q, x);
                }
            });
    }
    return t.Close();
}

EngineStatus Bits_ErodeWindow(const EngineImage* mask, EngineImage src, EngineImage* out,
                              int32_t g, int32_t h, const int32_t* rect) {
    if (!out || !SameBitonalGeometry(src, *out)) return Engine_Error(ENGINE_BAD_ARGUMENT);
    // A null mask, or one without rows, means that no pixel is protected. A mask may be larger
    // than the source but not smaller, since it is read at the source's coordinates.
    const bool masked = mask && mask->rows;
    if (masked && (mask->bits != 1 || mask->width < src.width || mask->height < src.height))
        return Engine_Error(ENGINE_BAD_ARGUMENT);
    const int32_t L = std::min(std::abs(g), 7), E = std::min(std::abs(h), 7);
    GrowTarget t;
    EngineStatus st = t.Open(src, out);
    if (st != ENGINE_OK) return st;
    const Centres c = CentreRegion(src, L, E, rect);
    // With no centres the target remains the copy of src that Open made.
    if (c.x0 < c.x1 && c.y0 < c.y1) {
        // A pixel is cleared when a black centre lies within rows y-E..y+L and
        // columns x-E..x+L of it (the window seen from the pixel).
        SlidingAny(
            src.width, src.height, E, L, std::max(0, c.y0 - E), std::min(src.height, c.y1 + L),
            [&](int32_t r, int32_t x) {
                // Only black pixels inside the centre region count as centres. A pixel outside
                // that region can still be cleared by a centre near it.
                return static_cast<uint8_t>(r >= c.y0 && r < c.y1 && x >= c.x0 && x < c.x1 &&
                                            !Bit(src.rows[r], x));
            },
            [&](int32_t y, const std::vector<uint8_t>& any) {
                uint8_t* q = t.target->rows[y];
                // A 1 bit in the mask keeps the pixel as it was in src. The columns run over the
                // full width because a window reaches beyond the centre columns.
                for (int32_t x = 0; x < src.width; ++x)
                    if (any[x] && (!masked || !Bit(mask->rows[y], x))) ClearAt(q, x);
            });
    }
    return t.Close();
}
