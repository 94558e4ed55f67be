// LinearCode93.cpp: Code 93 from measured runs.
//
//   LinearReader_BuildCode93Table                        set-up
//   LinearReader_MatchCode93Char                         one character
//   LinearReader_StartCode93, LinearReader_StopCode93    start checks
//   LinearReader_DecodeCode93                            the decoder
//
// A Code 93 character is three bars and three spaces of 1 to 4 modules, nine
// modules in all. The module counts index a 4096-entry table (two bits per
// element, first element highest) holding the character's value + 1, 48 for
// the start/stop pattern and 0 for no character; the stop is followed by a
// one-module termination bar. Two check characters C and K end the data and
// are always verified (C over the data with weights 1 to 20, K over the data
// and C with weights 1 to 15, both counted from the right).
//
// Values 0 to 42 are the alphabet's characters; the four shift values
// ($) (%) (/) (+) combine with the next value into one character of full
// ASCII. A shift with no valid partner makes the symbol unreadable.
#include "engine/recognition/barcode/linear/LinearReaderInternal.h"

#include <cstring>

namespace {

constexpr char kAlphabet[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ-. $/+%";
constexpr int kAlphabetValues = 43;
constexpr int kValues = 47;   // the alphabet and the four shifts
static_assert(sizeof(kAlphabet) - 1 == kAlphabetValues, "the 43 characters of the alphabet");
// Element widths in modules of the values 0 to 46, then start/stop.
constexpr const char* kPatterns[kValues + 1] = {
    "131112", "111213", "111312", "111411", "121113", "121212", "121311", "111114", "131211", "141111",
    "211113", "211212", "211311", "221112", "221211", "231111", "112113", "112212", "112311", "122112",
    "132111", "111123", "111222", "111321", "121122", "131121", "212112", "212211", "211122", "211221",
    "221121", "222111", "112122", "112221", "122121", "123111", "121131", "311112", "311211", "321111",
    "112131", "113121", "211131", "121221", "312111", "311121", "122211", "111141"};

constexpr int kStartStopCode = 48;
constexpr int kCharEntries = 6;
constexpr int kCharModules = 9;

static_assert(PatternsSpan(kPatterns, kCharEntries, kCharModules), "six elements of nine modules in every pattern");
constexpr int kStopFromRight = 7;   // termination bar and the stop seen from the right
constexpr int kModulus = 47;
constexpr int kWeightC = 20, kWeightK = 15;
constexpr int kShiftDollar = 43, kShiftPercent = 44, kShiftSlash = 45, kShiftPlus = 46;
constexpr int kValueA = 10, kValueZ = 35;

constexpr int kStopModulesFromRight[kStopFromRight] = {1, 1, 4, 1, 1, 1, 1};
constexpr int kStartStopModules[kCharEntries] = {1, 1, 1, 1, 4, 1};

// The full-ASCII byte of a shift value and the value after it, or -1.
int Shifted(int shift, int v) {
    if (v < 0 || v >= kAlphabetValues) return -1;
    switch (shift) {
    case kShiftDollar: return v >= kValueA && v <= kValueZ ? v - kValueA + 1 : -1;
    case kShiftPercent: {
        // A-E, F-J, K-O, P-T: the four groups of five; U, V, W alone.
        static constexpr int kGroupStart[4] = {27, 59, 91, 123};
        int k = v - kValueA;
        if (k >= 0 && k < 20) return kGroupStart[k / 5] + k % 5;
        if (k == 20) return 0;
        if (k == 21) return 64;
        if (k == 22) return 96;
        return -1;
    }
    case kShiftSlash: return v + 23;
    case kShiftPlus: return v + 87;
    default: return -1;
    }
}

}  // namespace

void LinearReader_BuildCode93Table(LinearTables* t) {
    std::memset(t->code93, 0, sizeof t->code93);
    for (int v = 0; v <= kValues; ++v) {
        int modules[6];
        for (int k = 0; k < 6; ++k) modules[k] = kPatterns[v][k] - '0';
        t->code93[LinearReader_SixModuleIndex(modules)] = static_cast<uint8_t>(v == kValues ? kStartStopCode : v + 1);
    }
}

int LinearReader_MatchCode93Char(const int16_t* runs, LinearScanContext* ctx) {
    const LinearTables* t = LinearReader_Tables();
    if (t == nullptr) return 0;
    int modules[kCharEntries];
    int sum = 0;
    for (int k = 0; k < kCharEntries; ++k) {
        modules[k] = (k & 1) == 0 ? LinearReader_BarModules(ctx->set, runs[k])
                                  : LinearReader_SpaceModules(ctx->set, runs[k]);
        sum += modules[k];
        // Every element takes at least one module: stop once nine cannot be met.
        if (modules[k] == 0 || sum + (kCharEntries - 1 - k) > kCharModules) return 0;
    }
    if (sum != kCharModules) return 0;
    return t->code93[LinearReader_SixModuleIndex(modules)];
}

// The start/stop character is the one pattern 1,1,1,1,4,1: tested element by
// element, so most candidates fail at their first run.
int LinearReader_StartCode93(const int16_t* runs, LinearScanContext* ctx) {
    return LinearReader_ModulesAre(ctx->set, runs, kStartStopModules, kCharEntries) &&
                   LinearReader_MatchCode93Char(runs + kCharEntries, ctx) != 0
               ? 1
               : 0;
}

int LinearReader_StopCode93(const int16_t* runs, LinearScanContext* ctx) {
    if (!LinearReader_ModulesAre(ctx->set, runs, kStopModulesFromRight, kStopFromRight)) return 0;
    int16_t c[kCharEntries];
    LinearReader_CopyReversed(runs + kStopFromRight, c, kCharEntries);
    return LinearReader_MatchCode93Char(c, ctx) != 0 ? 1 : 0;
}

int LinearReader_DecodeCode93(LinearScanContext* ctx, int16_t* runs, int count, int first) {
    if (!LinearReader_BeginDecode(ctx, runs, count, first)) return 1;
    const int minEntries = 6 * ctx->minDataLength + 24;
    // Values of a symbol that fits the run buffer.
    int values[RUN_BUFFER_ENTRIES / kCharEntries];
    constexpr int kMostValues = RUN_BUFFER_ENTRIES / kCharEntries;
    for (const WidthSetNode* node = ctx->groupB; node != nullptr; node = node->next) {
        if (LinearReader_MatchStartInNode(ctx, node, LinearReader_StartCode93, runs + first) == nullptr) continue;
        LinearReader_NoteStart(ctx, runs, first);
        if (count - first < minEntries) return 1;
        int n = 0;
        bool failed = false;
        for (int pos = first + kCharEntries;; pos += kCharEntries) {
            if (pos + kCharEntries > count || n == kMostValues) {
                failed = true;
                break;
            }
            LinearReader_RaiseUnitWidths(runs + pos, kCharEntries);
            int code = 0;
            for (const WidthWindowSet* s = node->sets; !IsEndSet(s) && code == 0; ++s) {
                ctx->set = s;
                code = LinearReader_MatchCode93Char(runs + pos, ctx);
            }
            if (code == 0) {
                failed = true;
                break;
            }
            if (code == kStartStopCode) break;
            values[n++] = code - 1;
        }
        if (failed) continue;
        int dataCount = n >= 2 ? n - 2 : 0;
        if (ctx->minDataLength != 0 && dataCount < ctx->minDataLength) continue;
        if (n < 2) continue;
        int sumC = 0, sumK = 0;
        for (int k = 0; k < dataCount; ++k) {
            int fromRight = dataCount - 1 - k;
            sumC += values[k] * (fromRight % kWeightC + 1);
            sumK += values[k] * ((fromRight + 1) % kWeightK + 1);
        }
        sumK += values[dataCount];
        if (sumC % kModulus != values[dataCount] || sumK % kModulus != values[dataCount + 1]) continue;

        uint8_t data[LINEAR_DATA_BYTES];
        int length = 0;
        bool bad = false;
        for (int k = 0; k < dataCount; ++k) {
            int byte = static_cast<uint8_t>(kAlphabet[values[k] < kAlphabetValues ? values[k] : 0]);
            if (values[k] >= kAlphabetValues) {
                byte = k + 1 < dataCount ? Shifted(values[k], values[k + 1]) : -1;
                ++k;
            }
            if (byte < 0) {
                bad = true;
                break;
            }
            if (length == LINEAR_DATA_BYTES) return 1;   // more than the data area holds
            data[length++] = static_cast<uint8_t>(byte);
        }
        if (bad) continue;
        return LinearReader_Accept(ctx, runs, first, data, length) ? 0 : 1;
    }
    ctx->dataLength = 0;
    return 1;
}
