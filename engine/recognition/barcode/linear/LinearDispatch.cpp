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
#include "engine/recognition/barcode/linear/LinearReaderInternal.h"

#include <cstddef>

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
// a set: a narrow first bar (Interleaved 2 of 5, 2 of 5 and Code 39 both
// ways: a reversed '*' ends with its first element), or Codabar's start or
// stop: a wide middle space and a first or seventh bar below the wide bars.
// A set failing it is skipped without running the checks; the first match
// stays the same.
bool GroupAMayStart(const int16_t* window, const WidthWindowSet* s) {
    return InWindow(window[0], s->bar[0]) ||
           (InWindow(window[3], s->space[1]) && (window[0] < s->bar[1].min || window[6] < s->bar[1].min));
}

// What every group B check, forwards or backwards, demands of a window's
// first three runs with a set: a bar of 1 or 2 modules (Code 128 starts and
// ends with 2, the others with 1), a 1-module space, a bar of 1 or 4 modules
// (Code 93's stop seen from the right). A set failing it is skipped without
// running the five checks; the first match stays the same. (A width's
// modules are those of the first window that holds it.)
bool GroupBMayStart(const int16_t* window, const WidthWindowSet* s) {
    const int32_t bar0 = window[0], bar2 = window[2];
    return (InWindow(bar0, s->bar[0]) || InWindow(bar0, s->bar[1])) && InWindow(window[1], s->space[0]) &&
           (InWindow(bar2, s->bar[0]) ||
            (InWindow(bar2, s->bar[3]) && !InWindow(bar2, s->bar[1]) && !InWindow(bar2, s->bar[2])));
}

// Tries the checks of one group over its node list; the matched symbology
// bit, or 0. mayStart, when given, rules out a set for every check at once.
template <size_t N>
uint16_t MatchGroup(LinearScanContext* ctx, const WidthSetNode* head, const StartChecks (&checks)[N],
                    const int16_t* window, bool (*mayStart)(const int16_t*, const WidthWindowSet*)) {
    bool forward = (ctx->flags & (LINEAR_ROWS_FORWARD | LINEAR_COLUMNS_FORWARD)) != 0;
    bool backward = (ctx->flags & (LINEAR_ROWS_BACKWARD | LINEAR_COLUMNS_BACKWARD)) != 0;
    for (const WidthSetNode* node = head; node != nullptr; node = node->next) {
        for (const WidthWindowSet* s = node->sets; !IsEndSet(s); ++s) {
            if (mayStart != nullptr && !mayStart(window, s)) continue;
            ctx->set = s;
            for (const StartChecks& c : checks) {
                if ((ctx->trial & c.symbology) == 0) continue;
                if (forward && c.forward(window, ctx)) return c.symbology;
                if (backward && c.backward(window, ctx)) {
                    ctx->reverse = 1;
                    return c.symbology;
                }
            }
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
        matched = MatchGroup(ctx, ctx->groupA, kGroupA, window, GroupAMayStart);
    if (matched == 0 && (ctx->trial & LINEAR_GROUP_B) != 0 && ctx->groupB != nullptr)
        matched = MatchGroup(ctx, ctx->groupB, kGroupB, window, GroupBMayStart);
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
