// LinearDispatch.cpp: start detection and the hand-over to the decoders.
//
//   LinearReader_FindStart   which symbology starts at a candidate, and which way
//   LinearReader_Dispatch    the runs in reading order to that decoder
//
// While a scan line is measured, the first window of runs of every candidate
// is offered to the start checks of the symbologies in trial. For each node
// of the group's width-set list and each set of the node, the checks run in a
// fixed order (group A: Interleaved 2 of 5, 2 of 5, Code 39, Codabar; group B:
// Code 128, EAN, UPC-A, UPC-E, Code 93), each forwards when the read accepts
// left-to-right (or top-to-bottom) symbols and backwards when it accepts the
// reverse. A backward check recognises a symbol's end seen from the right, so
// a symbol printed upside down is found from the same scan; the dispatch then
// reverses its runs so every decoder reads forwards. The first match wins and
// keeps its width set loaded in the context.
//
// Most candidates of a page are text, and most width sets cannot take a
// text window for any check: every check of a group demands that the
// window's first runs lie in certain windows of the set. For each list the
// sets that hold a width in each such window are kept as bit masks by width
// (one bit per set, in list order); a candidate's runs then pick, with AND
// and OR operations on the masks, the sets worth running the checks on, and
// the checks run on those in the list's order, so the first match is the one
// a walk over every set would find. The masks ask what the checks ask up to
// their tables: a 2 of 5 digit's five widths each within the wide maximum
// and exactly two wide (counted in bit-sliced counters, one per set), a
// module character's elements adding up to its module count (the sets
// reaching each partial sum, element by element), Codabar's elements within
// the wide maxima.
#include "engine/recognition/barcode/linear/LinearReaderInternal.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>
#include <initializer_list>

namespace {

struct StartChecks {
    uint16_t symbology;
    LinearStartCheck forward;
    LinearStartCheck backward;
};

constexpr StartChecks kGroupA[] = {
    {LINEAR_I2OF5, LinearReader_StartI2of5, LinearReader_StopI2of5},
    {LINEAR_2OF5, LinearReader_Start2of5, LinearReader_Stop2of5},
    {LINEAR_CODE39, LinearReader_StartCode39, LinearReader_StopCode39},
    {LINEAR_CODABAR, LinearReader_StartCodabarCheck, LinearReader_StopCodabar},
};
constexpr StartChecks kGroupB[] = {
    {LINEAR_CODE128, LinearReader_StartCode128, LinearReader_StopCode128},
    {LINEAR_EAN, LinearReader_StartEan, LinearReader_StopEanUpca},
    {LINEAR_UPCA, LinearReader_StartUpca, LinearReader_StopEanUpca},
    {LINEAR_UPCE, LinearReader_StartUpce, LinearReader_StopUpce},
    {LINEAR_CODE93, LinearReader_StartCode93, LinearReader_StopCode93},
};

// What every group A check, forwards or backwards, demands of a window with
// a set: a narrow first bar and a narrow or wide third element (Interleaved
// 2 of 5, 2 of 5 and Code 39 both ways: a reversed '*' ends with its first
// element and has a wide bar third from the end), or Codabar's start or stop:
// a wide middle space and a first or seventh bar below the wide bars.
bool GroupAMayStart(const int16_t* window, const WidthWindowSet* s) {
    return (InWindow(window[0], s->bar[0]) && (InWindow(window[2], s->bar[0]) || InWindow(window[2], s->bar[1]))) ||
           (InWindow(window[3], s->space[1]) && (window[0] < s->bar[1].min || window[6] < s->bar[1].min));
}

// What every group B check, forwards or backwards, demands of a window's
// first three runs with a set: a bar of 1 or 2 modules (Code 128 starts and
// ends with 2, the others with 1), a 1-module space, a bar of 1 or 4 modules
// (Code 93's stop seen from the right). (A width's modules are those of the
// first window that holds it.)
bool GroupBMayStart(const int16_t* window, const WidthWindowSet* s) {
    const int32_t bar0 = window[0], bar2 = window[2];
    return (InWindow(bar0, s->bar[0]) || InWindow(bar0, s->bar[1])) && InWindow(window[1], s->space[0]) &&
           (InWindow(bar2, s->bar[0]) ||
            (InWindow(bar2, s->bar[3]) && !InWindow(bar2, s->bar[1]) && !InWindow(bar2, s->bar[2])));
}

// Sets of one list as bit masks by width: for each width below kMaskWidths and
// each window test, the sets (bit k: the list's k-th set) whose windows give
// the width that answer. Group A's tests: narrow bar, wide bar, narrow
// space, wide space, below the wide bars, at most the wide bars' maximum,
// at most the wide spaces' maximum, below the wide spaces; group B's: a bar
// of 1, 2, 3 or 4 modules, a space of 1, 2, 3 or 4 modules.
constexpr int kMaskWidths = 256;
constexpr int kMaskWords = 2;
constexpr int kMaskSets = 64 * kMaskWords;
constexpr int kTests = 8;
constexpr int kCachedLists = 6;   // three lists a group

struct SetMask {
    uint64_t w[kMaskWords];
};

struct ListMasks {
    const WidthSetNode* head;
    bool groupA;
    bool builtIn;                     // an automatic list: its sets never change
    int sets;                         // in list order; 0 when the list has too many
    const WidthWindowSet* set[kMaskSets];
    SetMask test[kTests][kMaskWidths];
};

ListMasks g_lists[kCachedLists];
int g_listCount = 0;

enum GroupATest {
    kNarrowBar,
    kWideBar,
    kNarrowSpace,
    kWideSpace,
    kBelowWideBars,
    kBarAtMostWide,
    kSpaceAtMostWide,
    kBelowWideSpaces
};
static_assert(kBelowWideSpaces < kTests, "group A's tests fit the masks");
// Group B: test kBarModules + m - 1 for a bar of m modules, kSpaceModules + m - 1 for a space.
constexpr int kBarModules = 0, kSpaceModules = 4;

void AddSet(ListMasks& m, int n, const WidthWindowSet* s) {
    const uint64_t bit = uint64_t{1} << (n % 64);
    const int word = n / 64;
    for (int32_t w = 0; w < kMaskWidths; ++w) {
        if (m.groupA) {
            const bool tests[] = {InWindow(w, s->bar[0]),   InWindow(w, s->bar[1]), InWindow(w, s->space[0]),
                                  InWindow(w, s->space[1]), w < s->bar[1].min,      w <= s->bar[1].max,
                                  w <= s->space[1].max,     w < s->space[1].min};
            for (int t = 0; t <= kBelowWideSpaces; ++t)
                if (tests[t]) m.test[t][w].w[word] |= bit;
            continue;
        }
        if (const int bar = LinearReader_BarModules(s, w)) m.test[kBarModules + bar - 1][w].w[word] |= bit;
        if (const int space = LinearReader_SpaceModules(s, w)) m.test[kSpaceModules + space - 1][w].w[word] |= bit;
    }
}

void BuildList(ListMasks& m, const WidthSetNode* head, bool groupA) {
    std::memset(&m, 0, sizeof m);
    m.head = head;
    m.groupA = groupA;
    m.builtIn = head == LinearWidthSets_AutoGroupA() || head == LinearWidthSets_AutoGroupB();
    int n = 0;
    for (const WidthSetNode* node = head; node != nullptr; node = node->next)
        for (const WidthWindowSet* s = node->sets; !IsEndSet(s); ++s) {
            if (n == kMaskSets) {
                m.sets = 0;
                return;
            }
            m.set[n] = s;
            AddSet(m, n, s);
            ++n;
        }
    m.sets = n;
}

// The masks of a list, built on first use after an open (the slot's lists
// and sets change only at an open, which forgets their masks; those of the
// automatic lists, which are constant, are kept); null when the list is too
// long for them (or the cache is full).
const ListMasks* MasksOf(const WidthSetNode* head, bool groupA) {
    for (int k = 0; k < g_listCount; ++k)
        if (g_lists[k].head == head && g_lists[k].groupA == groupA) return g_lists[k].sets > 0 ? &g_lists[k] : nullptr;
    if (g_listCount == kCachedLists) return nullptr;
    ListMasks& m = g_lists[g_listCount++];
    BuildList(m, head, groupA);
    return m.sets > 0 ? &m : nullptr;
}

// The sets holding width w in test t; every set for a width past the masks
// (those are left to the set's own test).

SetMask operator&(SetMask a, const SetMask& b) {
    for (int k = 0; k < kMaskWords; ++k) a.w[k] &= b.w[k];
    return a;
}
SetMask operator|(SetMask a, const SetMask& b) {
    for (int k = 0; k < kMaskWords; ++k) a.w[k] |= b.w[k];
    return a;
}
SetMask operator~(SetMask a) {
    for (int k = 0; k < kMaskWords; ++k) a.w[k] = ~a.w[k];
    return a;
}
constexpr SetMask kEverySet = {{~uint64_t{0}, ~uint64_t{0}}};

bool InMasks(int32_t w) { return w >= 0 && w < kMaskWidths; }

// The sets holding width w in test t; every set for a width past the masks
// (those are left to the set's own test).
SetMask Holding(const ListMasks& m, int t, int32_t w) { return InMasks(w) ? m.test[t][w] : kEverySet; }

// The sets on which five widths, w[0] to w[8] at a stride of 2, bars or
// spaces, read as a 2 of 5 digit: each at most the wide maximum, exactly two
// from the wide minimum on. Every set when a width lies past the masks.
SetMask DigitSets(const ListMasks& m, const int16_t* w, bool bars) {
    for (int k = 0; k < 5; ++k)
        if (!InMasks(w[2 * k])) return kEverySet;
    const int atMost = bars ? kBarAtMostWide : kSpaceAtMostWide;
    const int below = bars ? kBelowWideBars : kBelowWideSpaces;
    SetMask fit = kEverySet, none = kEverySet, one{}, two{};   // sets with 0, 1, 2 wide so far
    for (int k = 0; k < 5; ++k) {
        fit = fit & m.test[atMost][w[2 * k]];
        const SetMask wide = ~m.test[below][w[2 * k]];
        two = (two & ~wide) | (one & wide);
        one = (one & ~wide) | (none & wide);
        none = none & ~wide;
    }
    return fit & two;
}

// The sets on which the n elements from window[from] (a bar at an even
// index, a space at an odd one) take `modules` modules together, each 1 to 4.
// Every set when a width lies past the masks.
constexpr int kMostCharModules = 11;
SetMask ModuleSum(const ListMasks& m, const int16_t* window, int from, int n, int modules) {
    if (modules > kMostCharModules) return kEverySet;
    for (int i = from; i < from + n; ++i)
        if (!InMasks(window[i])) return kEverySet;
    // sums[t]: the sets whose elements so far take t modules; after k
    // elements only the sums from k to 4k that leave each later element a
    // module at least are reached.
    SetMask sums[kMostCharModules + 1] = {};
    sums[0] = kEverySet;
    for (int k = 0; k < n; ++k) {
        const int kind = ((from + k) & 1) == 0 ? kBarModules : kSpaceModules;
        const int32_t w = window[from + k];
        const int hi = std::min(4 * (k + 1), modules - (n - k - 1));
        SetMask next[kMostCharModules + 1] = {};
        for (int t = k; t <= 4 * k && t < hi; ++t)
            for (int mod = 1; mod <= 4 && t + mod <= hi; ++mod)
                next[t + mod] = next[t + mod] | (sums[t] & m.test[kind + mod - 1][w]);
        for (int t = 0; t <= modules; ++t) sums[t] = next[t];
    }
    return sums[modules];
}

// The sets on which the elements window[from] to window[from + 6] each lie
// within the wide maximum of their kind (a Codabar character's test).
SetMask WithinWide(const ListMasks& m, const int16_t* window, int from) {
    SetMask c = kEverySet;
    for (int i = from; i < from + 7; ++i)
        if (InMasks(window[i])) c = c & m.test[(i & 1) == 0 ? kBarAtMostWide : kSpaceAtMostWide][window[i]];
    return c;
}

// The sets of the list on which a check of a symbology in trial may match
// the window, each check asking its elements' windows:
//   Interleaved 2 of 5  start: narrow bar, space, bar, space, then a pair of
//                       digits; stop: narrow bar, narrow space, wide bar,
//                       then a pair of digits;
//   2 of 5              start: narrow first and third bars; stop: narrow
//                       first bar, wide third; then two digits in the bars;
//   Code 39             '*' forwards, or backwards from its ninth element;
//   Codabar             a wide middle space, the first (start) or seventh
//                       (stop) bar below the wide bars, and the elements of
//                       two characters within the wide maxima;
//   Code 128            a start character (2, 1, 1 modules, then 4, 1, 2 or
//                       2, 1, 4 or 2, 3, 2), or the stop from the right,
//                       then a character of 11 modules;
//   EAN, UPC-A, UPC-E   the guard of three one-module elements (six for
//                       UPC-E's end), then two characters of 7 modules;
//   Code 93             the start (1, 1, 1, 1, 4, 1) or the stop from the
//                       right (1, 1, 4, 1, 1, 1, 1), then a character of 9
//                       modules.
// The digit and character tests run only where the first elements left sets.
bool Any(const SetMask& a) {
    uint64_t any = 0;
    for (int k = 0; k < kMaskWords; ++k) any |= a.w[k];
    return any != 0;
}

SetMask Candidates(const ListMasks& m, const int16_t* window, uint16_t trial, bool forward, bool backward) {
    auto h = [&](int t, int i) { return Holding(m, t, window[i]); };
    SetMask c{};
    if (!m.groupA) {
        // Modules of element i: a bar at even i, a space at odd i.
        auto is = [&](const std::initializer_list<int>& modules) {
            SetMask all = kEverySet;
            int i = 0;
            for (int mod : modules) {
                all = all & h(((i & 1) == 0 ? kBarModules : kSpaceModules) + mod - 1, i);
                ++i;
            }
            return all;
        };
        // The lead's sets that also take `modules` modules over the n elements from `from`.
        auto then = [&](const SetMask& lead, int from, int n, int modules) {
            return Any(lead) ? lead & ModuleSum(m, window, from, n, modules) : lead;
        };
        if (trial & LINEAR_CODE128) {
            if (forward)
                c = c | then(is({2, 1, 1, 4, 1, 2}) | is({2, 1, 1, 2, 1, 4}) | is({2, 1, 1, 2, 3, 2}), 6, 6, 11);
            if (backward) c = c | then(is({2, 1, 1, 1, 3, 3, 2}), 7, 6, 11);
        }
        if ((trial & (LINEAR_EAN | LINEAR_UPCA | LINEAR_UPCE)) != 0) {
            // Both ways the guard's two characters lie in elements 3 to 10.
            if (forward || (backward && (trial & (LINEAR_EAN | LINEAR_UPCA)) != 0))
                c = c | then(then(is({1, 1, 1}), 3, 4, 7), 7, 4, 7);
            if (backward && (trial & LINEAR_UPCE) != 0) c = c | then(then(is({1, 1, 1, 1, 1, 1}), 6, 4, 7), 10, 4, 7);
        }
        if (trial & LINEAR_CODE93) {
            if (forward) c = c | then(is({1, 1, 1, 1, 4, 1}), 6, 6, 9);
            if (backward) c = c | then(is({1, 1, 4, 1, 1, 1, 1}), 7, 6, 9);
        }
        return c;
    }
    // The lead's sets on which the bars from element `bars` and, when
    // spaces >= 0, the spaces from element `spaces` read as digits.
    auto digits = [&](SetMask lead, int bars, int spaces) {
        if (Any(lead)) lead = lead & DigitSets(m, window + bars, true);
        if (spaces >= 0 && Any(lead)) lead = lead & DigitSets(m, window + spaces, false);
        return lead;
    };
    const SetMask nb0 = h(kNarrowBar, 0);
    if (trial & LINEAR_I2OF5) {
        // The pair: bars 4 to 12 and spaces 5 to 13 forwards; backwards, seen
        // from the stop, bars 4 to 12 and spaces 3 to 11.
        const SetMask begin = nb0 & h(kNarrowSpace, 1);
        if (forward) c = c | digits(begin & h(kNarrowBar, 2) & h(kNarrowSpace, 3), 4, 5);
        if (backward) c = c | digits(begin & h(kWideBar, 2), 4, 3);
    }
    if (trial & LINEAR_2OF5) {
        // Two digits in the bars 4 to 12 and 14 to 22, either way.
        if (forward) c = c | digits(digits(nb0 & h(kNarrowBar, 2), 4, -1), 14, -1);
        if (backward) c = c | digits(digits(nb0 & h(kWideBar, 2), 4, -1), 14, -1);
    }
    if (trial & LINEAR_CODE39) {
        if (forward)
            c = c | (nb0 & h(kWideSpace, 1) & h(kNarrowBar, 2) & h(kNarrowSpace, 3) & h(kWideBar, 4) &
                     h(kNarrowSpace, 5) & h(kWideBar, 6) & h(kNarrowSpace, 7) & h(kNarrowBar, 8));
        if (backward)
            c = c | (nb0 & h(kNarrowSpace, 1) & h(kWideBar, 2) & h(kNarrowSpace, 3) & h(kWideBar, 4) &
                     h(kNarrowSpace, 5) & h(kNarrowBar, 6) & h(kWideSpace, 7) & h(kNarrowBar, 8));
    }
    if (trial & LINEAR_CODABAR) {
        // Both characters' elements, 0 to 6 and 8 to 14, either way.
        const SetMask ws3 = h(kWideSpace, 3);
        SetMask ends{};
        if (forward) ends = ends | (ws3 & h(kBelowWideBars, 0));
        if (backward) ends = ends | (ws3 & h(kBelowWideBars, 6));
        if (Any(ends)) ends = ends & WithinWide(m, window, 0) & WithinWide(m, window, 8);
        c = c | ends;
    }
    return c;
}

// Runs the checks of one set: the matched symbology bit, or 0.
template <size_t N>
uint16_t CheckSet(LinearScanContext* ctx, const WidthWindowSet* s, const StartChecks (&checks)[N],
                  const int16_t* window, bool forward, bool backward) {
    ctx->set = s;
    for (const StartChecks& c : checks) {
        if ((ctx->trial & c.symbology) == 0) continue;
        if (forward && c.forward(window, ctx)) return c.symbology;
        if (backward && c.backward(window, ctx)) {
            ctx->reverse = 1;
            return c.symbology;
        }
    }
    return 0;
}

// Tries the checks of one group over its node list; the matched symbology
// bit, or 0. mayStart rules out a set for every check at once; the list's
// masks, where it has them, pick the sets it leaves.
template <size_t N>
uint16_t MatchGroup(LinearScanContext* ctx, const WidthSetNode* head, const StartChecks (&checks)[N],
                    const int16_t* window, bool groupA) {
    const bool forward = (ctx->flags & (LINEAR_ROWS_FORWARD | LINEAR_COLUMNS_FORWARD)) != 0;
    const bool backward = (ctx->flags & (LINEAR_ROWS_BACKWARD | LINEAR_COLUMNS_BACKWARD)) != 0;
    bool (*mayStart)(const int16_t*, const WidthWindowSet*) = groupA ? GroupAMayStart : GroupBMayStart;
    if (const ListMasks* m = LinearReader_PlainScans() ? nullptr : MasksOf(head, groupA)) {
        const SetMask c = Candidates(*m, window, ctx->trial, forward, backward);
        for (int k = 0; k < kMaskWords; ++k)
            for (uint64_t bits = c.w[k]; bits != 0; bits &= bits - 1) {
                const int n = 64 * k + std::countr_zero(bits);
                if (n >= m->sets) return 0;
                const WidthWindowSet* s = m->set[n];
                if (!mayStart(window, s)) continue;
                if (uint16_t matched = CheckSet(ctx, s, checks, window, forward, backward)) return matched;
            }
        return 0;
    }
    for (const WidthSetNode* node = head; node != nullptr; node = node->next) {
        for (const WidthWindowSet* s = node->sets; !IsEndSet(s); ++s) {
            if (!mayStart(window, s)) continue;
            if (uint16_t matched = CheckSet(ctx, s, checks, window, forward, backward)) return matched;
        }
    }
    return 0;
}

}  // namespace

int16_t* LinearReader_FindStart(LinearScanContext* ctx, int16_t* window) {
    if (ctx == nullptr || window == nullptr) return nullptr;
    if (ctx->windowLength >= 1) LinearReader_RaiseUnitWidths(window, ctx->windowLength);
    ctx->reverse = 0;
    uint16_t matched = 0;
    if ((ctx->trial & LINEAR_GROUP_A) != 0 && ctx->groupA != nullptr)
        matched = MatchGroup(ctx, ctx->groupA, kGroupA, window, true);
    if (matched == 0 && (ctx->trial & LINEAR_GROUP_B) != 0 && ctx->groupB != nullptr)
        matched = MatchGroup(ctx, ctx->groupB, kGroupB, window, false);
    if (matched == 0) return nullptr;
    ctx->trial = matched;
    return window;
}

int LinearReader_Dispatch(LinearScanContext* ctx, int16_t* runs, int count, int first) {
    if (ctx == nullptr || runs == nullptr || first < 0 || count <= first || count >= RUN_BUFFER_ENTRIES) return 1;
    // The trailing white stays last: only the symbol's own runs turn round.
    if (ctx->reverse) LinearReader_ReverseRuns(runs + first, count - first - 1);
    switch (ctx->trial) {
    case LINEAR_I2OF5: return LinearReader_DecodeI2of5(ctx, runs, count, first);
    case LINEAR_CODE128: return LinearReader_DecodeCode128(ctx, runs, count, first);
    case LINEAR_EAN: return LinearReader_DecodeEan(ctx, runs, count, first);
    case LINEAR_UPCA: return LinearReader_DecodeUpca(ctx, runs, count, first);
    case LINEAR_UPCE: return LinearReader_DecodeUpce(ctx, runs, count, first);
    case LINEAR_CODABAR: return LinearReader_DecodeCodabar(ctx, runs, count, first);
    case LINEAR_CODE93: return LinearReader_DecodeCode93(ctx, runs, count, first);
    case LINEAR_2OF5: return LinearReader_Decode2of5(ctx, runs, count, first);
    default: return LinearReader_DecodeCode39(ctx, runs, count, first);
    }
}

int LinearReader_DispatchInTrial(LinearScanContext* ctx, int16_t* runs, int count, int first, uint16_t inTrial) {
    if (ctx == nullptr || runs == nullptr || first < 0 || count <= first || count >= RUN_BUFFER_ENTRIES) return 1;
    uint16_t left = inTrial;
    uint16_t keep = ctx->trial, keepReverse = ctx->reverse;
    const WidthWindowSet* keepSet = nullptr;
    bool kept = false;
    for (;;) {
        const uint16_t symbology = ctx->trial;
        const uint16_t reverse = ctx->reverse;
        ctx->partial = 0;
        if (LinearReader_Dispatch(ctx, runs, count, first) == 0) return 0;
        if (keepSet == nullptr) keepSet = ctx->set;
        if (ctx->partial && !kept) {
            keep = symbology;
            keepReverse = reverse;
            kept = true;
        }
        // The runs back in the line's order for the next checks.
        if (reverse) LinearReader_ReverseRuns(runs + first, count - first - 1);
        left = static_cast<uint16_t>(left & ~symbology);
        if (left == 0) break;
        ctx->trial = left;
        if (LinearReader_FindStart(ctx, runs + first) == nullptr) break;
    }
    // The first decoder's set stays loaded, whichever checks ran after it.
    ctx->set = keepSet;
    ctx->trial = keep;
    ctx->reverse = keepReverse;
    ctx->partial = kept ? 1 : 0;
    ctx->dataLength = 0;
    return 1;
}

void LinearReader_ForgetSetMasks() {
    int kept = 0;
    for (int k = 0; k < g_listCount; ++k)
        if (g_lists[k].builtIn) {
            if (kept != k) g_lists[kept] = g_lists[k];
            ++kept;
        }
    g_listCount = kept;
}
