// LinearCode128.cpp: Code 128 from measured runs.
//
//   LinearReader_BuildCode128Table                        set-up
//   LinearReader_MatchCode128Char                         one character
//   LinearReader_StartCode128, LinearReader_StopCode128   start checks
//   LinearReader_DecodeCode128                            the decoder
//
// A Code 128 character is six elements (bar first) of 1 to 4 modules, eleven
// modules in all. The module counts index a 4096-entry table (two bits per
// element, first element highest) that gives the character's value 0 to 102;
// the first six elements of the stop give 103. The three start characters
// are tested by the start checks, which also fix the first code set.
//
// Values become bytes through the code set in force: sets A and B give
// ASCII (A the controls and upper case, B upper and lower case), set C two
// digits per value; set changes write nothing; the function characters are
// written as the bytes 128 (Shift), 129 (FNC1), 130 (FNC2), 131 (FNC3) and
// 132 (FNC4), uninterpreted: Shift does not switch the set of the next
// character and FNC4 does not extend the following byte.
//
// The last character before the stop is the check character: the start
// value plus each character's value times its position, modulo 103. It is
// always verified and its bytes are removed from the data.
#include "engine/recognition/barcode/linear/LinearReaderInternal.h"

#include <cstring>

namespace {

// Element widths in modules of the values 0 to 102, then the stop's first six.
constexpr const char* kPatterns[104] = {
    "212222", "222122", "222221", "121223", "121322", "131222", "122213", "122312", "132212", "221213",
    "221312", "231212", "112232", "122132", "122231", "113222", "123122", "123221", "223211", "221132",
    "221231", "213212", "223112", "312131", "311222", "321122", "321221", "312212", "322112", "322211",
    "212123", "212321", "232121", "111323", "131123", "131321", "112313", "132113", "132311", "211313",
    "231113", "231311", "112133", "112331", "132131", "113123", "113321", "133121", "313121", "211331",
    "231131", "213113", "213311", "213131", "311123", "311321", "331121", "312113", "312311", "332111",
    "314111", "221411", "431111", "111224", "111422", "121124", "121421", "141122", "141221", "112214",
    "112412", "122114", "122411", "142112", "142211", "241211", "221114", "413111", "241112", "134111",
    "111242", "121142", "121241", "114212", "124112", "124211", "411212", "421112", "421211", "212141",
    "214121", "412121", "111143", "111341", "131141", "114113", "114311", "411113", "411311", "113141",
    "114131", "311141", "411131", "233111"};

constexpr int kCharEntries = 6;
constexpr int kCharModules = 11;

static_assert(PatternsSpan(kPatterns, kCharEntries, kCharModules), "six elements of eleven modules in every pattern");
constexpr int kStopEntries = 7;
constexpr int kModulus = 103;
constexpr int kStartA = 103, kStartB = 104, kStartC = 105;
constexpr int kSetA = 0, kSetB = 1, kSetC = 2;

// Bytes of the function characters.
constexpr uint8_t kShift = 128, kFnc1 = 129, kFnc2 = 130, kFnc3 = 131, kFnc4 = 132;

// The start value at runs (103, 104, 105), or 0.
int StartValue(const int16_t* runs, LinearScanContext* ctx) {
    static constexpr int kLead[3] = {2, 1, 1};
    static constexpr int kA[3] = {4, 1, 2}, kB[3] = {2, 1, 4}, kC[3] = {2, 3, 2};
    if (!LinearReader_ModulesAre(ctx->set, runs, kLead, 3)) return 0;
    // Entries 3 to 5 begin with a space: compare them shifted by one.
    auto tail = [&](const int* want) {
        return LinearReader_SpaceModules(ctx->set, runs[3]) == want[0] &&
               LinearReader_BarModules(ctx->set, runs[4]) == want[1] &&
               LinearReader_SpaceModules(ctx->set, runs[5]) == want[2];
    };
    if (tail(kA)) return kStartA;
    if (tail(kB)) return kStartB;
    if (tail(kC)) return kStartC;
    return 0;
}

}  // namespace

void LinearReader_BuildCode128Table(LinearTables* t) {
    std::memset(t->code128, CODE128_NONE, sizeof t->code128);
    for (int v = 0; v < 104; ++v) {
        int modules[6];
        for (int k = 0; k < 6; ++k) modules[k] = kPatterns[v][k] - '0';
        t->code128[LinearReader_SixModuleIndex(modules)] = static_cast<uint8_t>(v);
    }
    for (int set = kSetA; set <= kSetC; ++set) {
        uint8_t* s = t->code128Sets[set];
        for (int v = 0; v < 104; ++v) s[v] = CODE128_NONE;
        for (int v = 0; v < 96; ++v) {
            if (set == kSetC) s[v] = CODE128_DIGITS;
            else if (v < 64) s[v] = static_cast<uint8_t>(v + 32);
            else s[v] = static_cast<uint8_t>(set == kSetA ? v - 64 : v + 32);
        }
        s[102] = kFnc1;
        if (set == kSetC) {
            for (int v = 96; v < 100; ++v) s[v] = CODE128_DIGITS;
            s[100] = CODE128_TO_B;
            s[101] = CODE128_TO_A;
            continue;
        }
        s[96] = kFnc3;
        s[97] = kFnc2;
        s[98] = kShift;
        s[99] = CODE128_TO_C;
        s[100] = set == kSetA ? CODE128_TO_B : kFnc4;
        s[101] = set == kSetA ? kFnc4 : CODE128_TO_A;
    }
}

int LinearReader_MatchCode128Char(const int16_t* runs, LinearScanContext* ctx) {
    const LinearTables* t = LinearReader_Tables();
    int modules[6];
    if (t == nullptr || !LinearReader_ClassifyModules(ctx->set, runs, kCharEntries, true, modules)) return -1;
    int sum = 0;
    for (int m : modules) sum += m;
    if (sum != kCharModules) return -1;
    int v = t->code128[LinearReader_SixModuleIndex(modules)];
    return v == CODE128_NONE ? -1 : v;
}

int LinearReader_StartCode128(const int16_t* runs, LinearScanContext* ctx) {
    return StartValue(runs, ctx) != 0 && LinearReader_MatchCode128Char(runs + kCharEntries, ctx) >= 0 ? 1 : 0;
}

int LinearReader_StopCode128(const int16_t* runs, LinearScanContext* ctx) {
    static constexpr int kStopFromRight[kStopEntries] = {2, 1, 1, 1, 3, 3, 2};
    if (!LinearReader_ModulesAre(ctx->set, runs, kStopFromRight, kStopEntries)) return 0;
    int16_t c[kCharEntries];
    LinearReader_CopyReversed(runs + kStopEntries, c, kCharEntries);
    return LinearReader_MatchCode128Char(c, ctx) >= 0 ? 1 : 0;
}

int LinearReader_DecodeCode128(LinearScanContext* ctx, int16_t* runs, int count, int first) {
    if (!LinearReader_BeginDecode(ctx, runs, count, first)) return 1;
    const LinearTables* t = LinearReader_Tables();
    if (t == nullptr) return 1;
    const int minEntries = 3 * ctx->minDataLength + 20;
    // Room for the check character's bytes, which are written and taken back.
    uint8_t data[LINEAR_DATA_BYTES + 2];
    for (const WidthSetNode* node = ctx->groupB; node != nullptr; node = node->next) {
        const WidthWindowSet* start = LinearReader_MatchStartInNode(ctx, node, LinearReader_StartCode128, runs + first);
        if (start == nullptr) continue;
        LinearReader_NoteStart(ctx, runs, first);
        if (count - first < minEntries) return 1;
        const int startValue = StartValue(runs + first, ctx);
        int set = startValue - kStartA;
        int32_t checksum = startValue;
        int length = 0;
        int lastValue = -1, lastWritten = 0;
        int32_t lastTerm = 0;
        int position = 0;
        bool failed = false;
        for (int pos = first + kCharEntries;; pos += kCharEntries) {
            if (pos + kCharEntries > count) {
                failed = true;
                break;
            }
            LinearReader_RaiseUnitWidths(runs + pos, kCharEntries);
            int v = -1;
            for (const WidthWindowSet* s = node->sets; !IsEndSet(s) && v < 0; ++s) {
                ctx->set = s;
                v = LinearReader_MatchCode128Char(runs + pos, ctx);
            }
            if (v < 0) {
                failed = true;
                break;
            }
            if (v == CODE128_STOP) break;
            ++position;
            lastTerm = static_cast<int32_t>(position) * v;
            checksum += lastTerm;
            lastValue = v;
            uint8_t code = t->code128Sets[set][v];
            lastWritten = 0;
            if (code == CODE128_TO_A || code == CODE128_TO_B || code == CODE128_TO_C) {
                set = code - CODE128_TO_A;
                continue;
            }
            int needed = code == CODE128_DIGITS ? 2 : 1;
            if (length + needed > LINEAR_DATA_BYTES + 2) return 1;   // more than the data area holds
            if (code == CODE128_DIGITS) {
                data[length++] = static_cast<uint8_t>('0' + v / 10);
                data[length++] = static_cast<uint8_t>('0' + v % 10);
            } else {
                data[length++] = code;
            }
            lastWritten = needed;
        }
        if (failed || lastValue < 0) continue;
        length -= lastWritten;
        if (ctx->minDataLength != 0 && length < ctx->minDataLength) continue;
        if ((checksum - lastTerm) % kModulus != lastValue) return 1;
        return LinearReader_Accept(ctx, runs, first, data, length) ? 0 : 1;
    }
    ctx->dataLength = 0;
    return 1;
}
