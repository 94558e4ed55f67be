// LinearWidthSets.cpp: the built-in width-window sets of the linear reader.
//
//   LinearWidthSets_AutoGroupA, LinearWidthSets_AutoGroupB   automatic lists
//   LinearWidthSets_GroupA, LinearWidthSets_GroupB           a fixed module width
//   LinearWidthSets_BuildGroupA, LinearWidthSets_BuildGroupB module widths of 8 and more
//
// A width set tells, for one nominal module width, which pixel widths count
// as 1, 2, 3 or 4 modules (group B) or as narrow and wide (group A), with
// separate windows for spaces and bars. Printing and scanning make bars
// grow and spaces shrink by the same amount (or the reverse), so every array
// starts with its nominal set and goes on with sets whose space windows and
// bar windows are moved by a pixel or two, often in opposite directions: a
// symbol with ink gain or loss still fits one of them. Decoders try the sets
// of an array in order, so the likelier shifts come first.
//
// Group A sets are thresholds: narrow is 1 .. T, wide T + 1 .. a maximum, with
// a threshold for spaces and one for bars. Nominal narrow widths n and wide
// widths q * n (q = 2 or 3) lie on either side of T with room for a pixel of
// jitter; the maximum bounds a wide element well below the quiet zone.
//
// Group B sets give four windows per element kind. The nominal windows of a
// module width lie around k * d; the shifted sets move them whole.
#include "engine/recognition/barcode/linear/LinearReaderInternal.h"

#include <array>
#include <cstddef>

namespace {

constexpr WidthWindowSet NarrowWide(int32_t spaceT, int32_t barT, int32_t maxWide) {
    return {{{spaceT, 1}, {maxWide, spaceT + 1}, {0, 0}, {0, 0}},
            {{barT, 1}, {maxWide, barT + 1}, {0, 0}, {0, 0}}};
}

// Nominal group B windows (min, max for 1 to 4 modules) of one module width.
struct ModuleWindows {
    int32_t lo[4];
    int32_t hi[4];
};

constexpr WidthWindow Shifted(int32_t lo, int32_t hi, int32_t shift) {
    int32_t a = lo + shift;
    return {hi + shift, a < 1 ? 1 : a};
}

// The nominal windows moved by spaceShift for spaces and barShift for bars.
constexpr WidthWindowSet Modules(const ModuleWindows& m, int32_t spaceShift, int32_t barShift) {
    WidthWindowSet s{};
    for (int k = 0; k < 4; ++k) {
        s.space[k] = Shifted(m.lo[k], m.hi[k], spaceShift);
        s.bar[k] = Shifted(m.lo[k], m.hi[k], barShift);
    }
    return s;
}

// Nominal windows by module width. For 2 the windows touch one another (every
// pixel width has a module count); from 5 on they leave room for a pixel of
// jitter each way and a pixel or two of gain; from 11 on gaps separate them.
constexpr ModuleWindows kNominal2 = {{1, 3, 5, 7}, {2, 4, 6, 10}};
constexpr ModuleWindows kNominal3 = {{1, 5, 8, 11}, {4, 7, 10, 14}};
constexpr ModuleWindows kNominal4 = {{2, 6, 10, 14}, {5, 9, 13, 18}};
constexpr ModuleWindows kNominal5 = {{2, 8, 13, 18}, {7, 12, 17, 22}};
constexpr ModuleWindows kNominal6 = {{3, 9, 15, 21}, {8, 14, 20, 27}};
constexpr ModuleWindows kNominal7 = {{3, 11, 18, 25}, {10, 17, 24, 31}};

// Module widths 8 to 14: k * d - a .. k * d + b, a = d / 2 and b = d / 2 - 1
// up to 10, a = (d - 2) / 2 and b = (d - 4) / 2 above (8: 4..11, 12..19, ...;
// 14: 8..19, 22..33, 36..47, 50..61).
constexpr ModuleWindows WideNominal(int32_t d) {
    int32_t a = d <= 10 ? d / 2 : (d - 2) / 2;
    int32_t b = d <= 10 ? d / 2 - 1 : (d - 4) / 2;
    ModuleWindows m{};
    for (int k = 0; k < 4; ++k) {
        m.lo[k] = (k + 1) * d - a;
        m.hi[k] = (k + 1) * d + b;
    }
    return m;
}

// --- Group A arrays (thresholds for spaces, bars; wide maximum) ---------------

// Ratio 3, module 3 (narrow 3, wide 9; also serves ratio 2 at module 4).
// After the first two, the sets that treat spaces and bars alike come
// before the lopsided ones: a lopsided set that fits the bars of an
// Interleaved 2 of 5 symbol but not its spaces would let 2 of 5 (which reads
// bars only) claim the symbol first.
constexpr std::array<WidthWindowSet, 21> kA3m3 = {
    NarrowWide(5, 5, 16), NarrowWide(4, 6, 16), NarrowWide(4, 4, 16), NarrowWide(6, 6, 16),
    NarrowWide(3, 3, 16), NarrowWide(7, 7, 16), NarrowWide(8, 8, 16), NarrowWide(6, 4, 16),
    NarrowWide(3, 5, 16), NarrowWide(5, 3, 16), NarrowWide(5, 7, 16), NarrowWide(7, 5, 16),
    NarrowWide(4, 5, 16), NarrowWide(5, 4, 16), NarrowWide(5, 6, 16), NarrowWide(6, 5, 16),
    NarrowWide(3, 4, 16), NarrowWide(4, 3, 16), NarrowWide(6, 7, 16), NarrowWide(7, 6, 16),
    kWidthSetEnd};
constexpr std::array<WidthWindowSet, 4> kA3m4 = {
    NarrowWide(7, 7, 20), NarrowWide(6, 8, 20), NarrowWide(8, 6, 20), kWidthSetEnd};
constexpr std::array<WidthWindowSet, 5> kA3m5 = {
    NarrowWide(9, 9, 24), NarrowWide(8, 10, 24), NarrowWide(10, 8, 24), NarrowWide(7, 7, 24), kWidthSetEnd};
constexpr std::array<WidthWindowSet, 6> kA3m6 = {
    NarrowWide(11, 11, 28), NarrowWide(10, 12, 28), NarrowWide(12, 10, 28), NarrowWide(9, 9, 28),
    NarrowWide(13, 13, 28), kWidthSetEnd};
// One broad set for large modules: narrow 1..16, wide 17..46.
constexpr std::array<WidthWindowSet, 2> kA3m10 = {NarrowWide(16, 16, 46), kWidthSetEnd};
// Modules of 14 to 24 pixels (30 mil at 600 dpi, 0.1 inch at 150 dpi) at
// either ratio: narrow up to 27, wide up to 80; bars grown or shrunk by a
// few pixels in the other two. Tried after every other set.
constexpr std::array<WidthWindowSet, 4> kA18 = {NarrowWide(27, 27, 80), NarrowWide(24, 30, 80),
                                                NarrowWide(30, 24, 80), kWidthSetEnd};

// Ratio 2, module 3 (narrow 3, wide 6), also module 2 of either ratio
// (narrow 2, wide 4 or 6): thresholds 2 to 6, gain (spaces low, bars high)
// before loss.
constexpr std::array<WidthWindowSet, 23> kA2m3 = {
    NarrowWide(4, 4, 12), NarrowWide(3, 3, 12), NarrowWide(2, 3, 12), NarrowWide(3, 2, 12),
    NarrowWide(3, 4, 12), NarrowWide(4, 3, 12), NarrowWide(5, 5, 12), NarrowWide(2, 2, 12),
    NarrowWide(4, 5, 12), NarrowWide(5, 4, 12), NarrowWide(2, 4, 12), NarrowWide(4, 2, 12),
    NarrowWide(3, 5, 12), NarrowWide(5, 3, 12), NarrowWide(6, 6, 12), NarrowWide(5, 6, 12),
    NarrowWide(6, 5, 12), NarrowWide(2, 5, 12), NarrowWide(5, 2, 12), NarrowWide(4, 6, 12),
    NarrowWide(6, 4, 12), NarrowWide(3, 6, 12), kWidthSetEnd};
constexpr std::array<WidthWindowSet, 7> kA2m5 = {
    NarrowWide(7, 7, 20), NarrowWide(6, 8, 20), NarrowWide(8, 6, 20), NarrowWide(6, 6, 20),
    NarrowWide(8, 8, 20), NarrowWide(7, 8, 20), kWidthSetEnd};
// Module 6 and 7 (narrow 6..7, wide 12..14).
constexpr std::array<WidthWindowSet, 13> kA2m6 = {
    NarrowWide(9, 9, 24), NarrowWide(8, 10, 24), NarrowWide(10, 8, 24), NarrowWide(8, 8, 24),
    NarrowWide(10, 10, 24), NarrowWide(9, 10, 24), NarrowWide(10, 9, 24), NarrowWide(11, 11, 24),
    NarrowWide(8, 9, 24), NarrowWide(9, 8, 24), NarrowWide(11, 10, 24), NarrowWide(10, 11, 24),
    kWidthSetEnd};

// --- Group B arrays (space shift, bar shift) ----------------------------------

constexpr std::array<WidthWindowSet, 13> kBm2 = {
    Modules(kNominal2, 0, 0), Modules(kNominal2, 0, 1), Modules(kNominal2, 1, 0),
    Modules(kNominal2, -1, 1), Modules(kNominal2, 1, -1), Modules(kNominal2, 0, -1),
    Modules(kNominal2, -1, 0), Modules(kNominal2, 1, 1), Modules(kNominal2, 0, 2),
    Modules(kNominal2, 2, 0), Modules(kNominal2, -1, 2), Modules(kNominal2, 2, -1), kWidthSetEnd};

// Module 3: every pair of shifts from -2 to 2 (nominal first, single shifts,
// opposite shifts), then the pairs again with the widest windows narrowed by
// one at the top, for symbols whose four-module elements run short.
constexpr WidthWindowSet Tightened(WidthWindowSet s) {
    s.space[3].max -= 1;
    s.bar[3].max -= 1;
    return s;
}
constexpr std::array<WidthWindowSet, 40> kBm3 = {
    Modules(kNominal3, 0, 0), Modules(kNominal3, 0, 1), Modules(kNominal3, 1, 0),
    Modules(kNominal3, 0, -1), Modules(kNominal3, -1, 0), Modules(kNominal3, -1, 1),
    Modules(kNominal3, 1, -1), Modules(kNominal3, 1, 1), Modules(kNominal3, -1, -1),
    Modules(kNominal3, 0, 2), Modules(kNominal3, 2, 0), Modules(kNominal3, 0, -2),
    Modules(kNominal3, -2, 0), Modules(kNominal3, -2, 2), Modules(kNominal3, 2, -2),
    Modules(kNominal3, -1, 2), Modules(kNominal3, 2, -1), Modules(kNominal3, 1, -2),
    Modules(kNominal3, -2, 1), Modules(kNominal3, 1, 2), Modules(kNominal3, 2, 1),
    Modules(kNominal3, -1, -2), Modules(kNominal3, -2, -1), Modules(kNominal3, 2, 2),
    Modules(kNominal3, -2, -2),
    Tightened(Modules(kNominal3, 0, 0)), Tightened(Modules(kNominal3, 0, 1)),
    Tightened(Modules(kNominal3, 1, 0)), Tightened(Modules(kNominal3, 0, -1)),
    Tightened(Modules(kNominal3, -1, 0)), Tightened(Modules(kNominal3, -1, 1)),
    Tightened(Modules(kNominal3, 1, -1)), Tightened(Modules(kNominal3, 1, 1)),
    Tightened(Modules(kNominal3, -1, -1)), Tightened(Modules(kNominal3, 0, 2)),
    Tightened(Modules(kNominal3, 2, 0)), Tightened(Modules(kNominal3, -2, 2)),
    Tightened(Modules(kNominal3, 2, -2)), Tightened(Modules(kNominal3, 0, -2)), kWidthSetEnd};
constexpr std::array<WidthWindowSet, 13> kBm4 = {
    Modules(kNominal4, 0, 0), Modules(kNominal4, 0, 1), Modules(kNominal4, 1, 0),
    Modules(kNominal4, 0, -1), Modules(kNominal4, -1, 0), Modules(kNominal4, 1, -1),
    Modules(kNominal4, -1, 1), Modules(kNominal4, 1, 1), Modules(kNominal4, -1, -1),
    Modules(kNominal4, 0, 2), Modules(kNominal4, 2, 0), Modules(kNominal4, 2, -2), kWidthSetEnd};
constexpr std::array<WidthWindowSet, 4> kBm5 = {
    Modules(kNominal5, 0, 0), Modules(kNominal5, 1, -1), Modules(kNominal5, -1, 1), kWidthSetEnd};
constexpr std::array<WidthWindowSet, 6> kBm6 = {
    Modules(kNominal6, 0, 0), Modules(kNominal6, 1, -1), Modules(kNominal6, -1, 1),
    Modules(kNominal6, 2, -2), Modules(kNominal6, -2, 2), kWidthSetEnd};
constexpr std::array<WidthWindowSet, 4> kBm7 = {
    Modules(kNominal7, 0, 0), Modules(kNominal7, 1, -1), Modules(kNominal7, -1, 1), kWidthSetEnd};

// Module widths 8 to 14: nominal, spaces one pixel higher and bars one lower,
// then the reverse.
constexpr std::array<WidthWindowSet, 4> WideArray(int32_t d) {
    return {Modules(WideNominal(d), 0, 0), Modules(WideNominal(d), 1, -1), Modules(WideNominal(d), -1, 1),
            kWidthSetEnd};
}
constexpr std::array<WidthWindowSet, 4> kBm8 = WideArray(8);
constexpr std::array<WidthWindowSet, 4> kBm9 = WideArray(9);
constexpr std::array<WidthWindowSet, 4> kBm10 = WideArray(10);
constexpr std::array<WidthWindowSet, 4> kBm11 = WideArray(11);
constexpr std::array<WidthWindowSet, 4> kBm12 = WideArray(12);
constexpr std::array<WidthWindowSet, 4> kBm13 = WideArray(13);
constexpr std::array<WidthWindowSet, 4> kBm14 = WideArray(14);
constexpr std::array<WidthWindowSet, 4> kBm16 = WideArray(16);
constexpr std::array<WidthWindowSet, 4> kBm18 = WideArray(18);
constexpr std::array<WidthWindowSet, 4> kBm20 = WideArray(20);

static_assert(kA3m3.size() == 20 + 1 && kA2m3.size() == 22 + 1 && kA2m6.size() == 12 + 1,
              "set counts of the group A arrays (plus the end marker)");
static_assert(kBm2.size() == 12 + 1 && kBm3.size() == 39 + 1 && kBm4.size() == 12 + 1,
              "set counts of the group B arrays (plus the end marker)");
static_assert(kBm8[0].space[0].min == 4 && kBm8[0].space[3].max == 35 && kBm14[0].space[0].min == 8 &&
                  kBm14[0].space[0].max == 19 && kBm14[0].space[3].min == 50 && kBm14[0].space[3].max == 61,
              "nominal windows of module widths 8 and 14");
static_assert(kBm5[0].space[0].min == 2 && kBm5[0].space[0].max == 7 && kBm5[0].bar[3].max == 22,
              "nominal windows of module width 5");

// --- Automatic lists -----------------------------------------------------------

// Group A, in trial order: module widths 10, 6, 3, 4, 5 at ratio 3, then 5, 6,
// 3 at ratio 2, and last the modules of 14 to 24 pixels. The broad set of
// module 10 goes first because it alone covers most large symbols.
constexpr WidthSetNode kAutoA9 = {nullptr, kA18.data(), 3, 18};
constexpr WidthSetNode kAutoA8 = {&kAutoA9, kA2m3.data(), 2, 3};
constexpr WidthSetNode kAutoA7 = {&kAutoA8, kA2m6.data(), 2, 6};
constexpr WidthSetNode kAutoA6 = {&kAutoA7, kA2m5.data(), 2, 5};
constexpr WidthSetNode kAutoA5 = {&kAutoA6, kA3m5.data(), 3, 5};
constexpr WidthSetNode kAutoA4 = {&kAutoA5, kA3m4.data(), 3, 4};
constexpr WidthSetNode kAutoA3 = {&kAutoA4, kA3m3.data(), 3, 3};
constexpr WidthSetNode kAutoA2 = {&kAutoA3, kA3m6.data(), 3, 6};
constexpr WidthSetNode kAutoA1 = {&kAutoA2, kA3m10.data(), 3, 10};

// Group B, in trial order: 6, 2, 3, 4, 5, 7, 8 .. 14, then 16, 18 and 20
// (each covers a module width two either side).
constexpr WidthSetNode kAutoB16 = {nullptr, kBm20.data(), 0, 20};
constexpr WidthSetNode kAutoB15 = {&kAutoB16, kBm18.data(), 0, 18};
constexpr WidthSetNode kAutoB14 = {&kAutoB15, kBm16.data(), 0, 16};
constexpr WidthSetNode kAutoB13 = {&kAutoB14, kBm14.data(), 0, 14};
constexpr WidthSetNode kAutoB12 = {&kAutoB13, kBm13.data(), 0, 13};
constexpr WidthSetNode kAutoB11 = {&kAutoB12, kBm12.data(), 0, 12};
constexpr WidthSetNode kAutoB10 = {&kAutoB11, kBm11.data(), 0, 11};
constexpr WidthSetNode kAutoB9 = {&kAutoB10, kBm10.data(), 0, 10};
constexpr WidthSetNode kAutoB8 = {&kAutoB9, kBm9.data(), 0, 9};
constexpr WidthSetNode kAutoB7 = {&kAutoB8, kBm8.data(), 0, 8};
constexpr WidthSetNode kAutoB6 = {&kAutoB7, kBm7.data(), 0, 7};
constexpr WidthSetNode kAutoB5 = {&kAutoB6, kBm5.data(), 0, 5};
constexpr WidthSetNode kAutoB4 = {&kAutoB5, kBm4.data(), 0, 4};
constexpr WidthSetNode kAutoB3 = {&kAutoB4, kBm3.data(), 0, 3};
constexpr WidthSetNode kAutoB2 = {&kAutoB3, kBm2.data(), 0, 2};
constexpr WidthSetNode kAutoB1 = {&kAutoB2, kBm6.data(), 0, 6};

}  // namespace

const WidthSetNode* LinearWidthSets_AutoGroupA() { return &kAutoA1; }
const WidthSetNode* LinearWidthSets_AutoGroupB() { return &kAutoB1; }

// Module width d = 2: the ratio 2 module 3 array for both ratios; 3: module 3
// of the ratio (ratio 2 the 22-set array); 4: ratio 3 module 4, ratio 2 the
// ratio 3 module 3 array; 5: module 5 of the ratio; 6 and 7: module 6 of the
// ratio. Null outside 2 to 7.
const WidthWindowSet* LinearWidthSets_GroupA(int d, int q) {
    switch (d) {
    case 2: return kA2m3.data();
    case 3: return q == 2 ? kA2m3.data() : kA3m3.data();
    case 4: return q == 2 ? kA3m3.data() : kA3m4.data();
    case 5: return q == 2 ? kA2m5.data() : kA3m5.data();
    case 6:
    case 7: return q == 2 ? kA2m6.data() : kA3m6.data();
    default: return nullptr;
    }
}

// Module width d = 2 to 6: its own array; 7: module 7 for the default list,
// module 6 for the lists of flags 0x200 and 0x400. Null outside 2 to 7.
const WidthWindowSet* LinearWidthSets_GroupB(int d, bool lenient) {
    switch (d) {
    case 2: return kBm2.data();
    case 3: return kBm3.data();
    case 4: return kBm4.data();
    case 5: return kBm5.data();
    case 6: return kBm6.data();
    case 7: return lenient ? kBm6.data() : kBm7.data();
    default: return nullptr;
    }
}

// Narrow d - h .. d + h with h = (d + 1) / 2; wide w - e .. w + e with w = d * q
// and e = w / 3 + 1; bars as spaces; pairs three and four unused (zero).
WidthWindowSet LinearWidthSets_BuildGroupA(int d, int q) {
    int32_t h = (d + 1) / 2;
    int32_t w = d * q;
    int32_t e = w / 3 + 1;
    WidthWindowSet s{};
    s.space[0] = {d + h, d - h};
    s.space[1] = {w + e, w - e};
    s.bar[0] = s.space[0];
    s.bar[1] = s.space[1];
    return s;
}

// k * d - f .. k * d + f for k = 1 to 4, f = (d - 1) / 2; bars as spaces.
WidthWindowSet LinearWidthSets_BuildGroupB(int d) {
    int32_t f = (d - 1) / 2;
    WidthWindowSet s{};
    for (int k = 0; k < 4; ++k) {
        s.space[k] = {(k + 1) * d + f, (k + 1) * d - f};
        s.bar[k] = s.space[k];
    }
    return s;
}
