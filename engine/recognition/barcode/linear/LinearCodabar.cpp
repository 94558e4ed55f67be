// LinearCodabar.cpp: Codabar from measured runs.
//
//   LinearReader_BuildCodabarTable                      set-up
//   LinearReader_MatchCodabarChar                       one character
//   LinearReader_StartCodabar, LinearReader_StopCodabar start checks
//   LinearReader_DecodeCodabar                          the decoder
//
// A Codabar character is seven elements (four bars, three spaces), each
// narrow or wide, and a gap; "A" to "D" start and stop the symbol. The seven
// wide/narrow bits index a 128-entry table built at set-up. Without a check
// character the end of the symbol is made sure of by what follows the stop:
// the run after the stop's gap must be at least the quiet zone (or the end of
// the runs), so that a stop letter read inside a longer pattern does not end
// a symbol early. With the verify switch the values of all characters must
// add up to a multiple of 16 instead.
//
// The data are the characters between start and stop.
#include "engine/recognition/barcode/linear/LinearReaderInternal.h"

#include <cstring>

namespace {

constexpr char kCharacters[] = "0123456789-$:/.+ABCD";
constexpr int kCharacterCount = 20;
// Wide elements of each character of kCharacters: seven bits, first highest.
constexpr uint8_t kPatterns[kCharacterCount] = {
    0x03, 0x06, 0x09, 0x60, 0x12, 0x42, 0x21, 0x24, 0x30, 0x48,   // 0-9
    0x0C, 0x18, 0x45, 0x51, 0x54, 0x15,                           // - $ : / . +
    0x1A, 0x29, 0x0B, 0x0E};                                      // A B C D
static_assert(sizeof(kCharacters) - 1 == kCharacterCount, "one pattern per character");

constexpr int kElements = 7;
constexpr int kCharEntries = 8;       // seven elements and the gap
constexpr int kChecksumModulus = 16;
constexpr int kLeastCharacters = 3;   // start, one character, stop

bool IsStartStop(int c) { return c >= 'A' && c <= 'D'; }

int ValueOf(uint8_t c) {
    const char* p = std::strchr(kCharacters, c);
    return p == nullptr || c == 0 ? 0 : static_cast<int>(p - kCharacters);
}

}  // namespace

void LinearReader_BuildCodabarTable(LinearTables* t) {
    std::memset(t->codabar, 0, sizeof t->codabar);
    for (int k = 0; k < kCharacterCount; ++k) t->codabar[kPatterns[k]] = static_cast<uint8_t>(kCharacters[k]);
}

int LinearReader_MatchCodabarChar(const int16_t* runs, LinearScanContext* ctx) {
    const LinearTables* t = LinearReader_Tables();
    if (t == nullptr) return 0;
    int pattern = 0;
    for (int k = 0; k < kElements; ++k) {
        const WidthWindow& wide = (k & 1) ? ctx->set->space[1] : ctx->set->bar[1];
        if (runs[k] > wide.max) return 0;
        pattern = (pattern << 1) | (runs[k] >= wide.min ? 1 : 0);
    }
    return t->codabar[pattern];
}

// What "A" to "D" share: a narrow first bar and a wide middle space. Tested
// first, it spares most candidates the whole character.
bool MayBeStartStop(int16_t firstBar, int16_t middleSpace, const LinearScanContext* ctx) {
    return firstBar < ctx->set->bar[1].min && InWindow(middleSpace, ctx->set->space[1]);
}

int LinearReader_StartCodabar(const int16_t* runs, LinearScanContext* ctx, uint8_t* startChar) {
    if (!MayBeStartStop(runs[0], runs[3], ctx)) return 0;
    int c = LinearReader_MatchCodabarChar(runs, ctx) & 0xFF;
    if (!IsStartStop(c) || (LinearReader_MatchCodabarChar(runs + kCharEntries, ctx) & 0xFF) == 0) return 0;
    if (startChar != nullptr) *startChar = static_cast<uint8_t>(c);
    return 1;
}

int LinearReader_StartCodabarCheck(const int16_t* runs, LinearScanContext* ctx) {
    return LinearReader_StartCodabar(runs, ctx, nullptr);
}

int LinearReader_StopCodabar(const int16_t* runs, LinearScanContext* ctx) {
    if (!MayBeStartStop(runs[kElements - 1], runs[3], ctx)) return 0;
    int16_t stop[kElements], next[kElements];
    LinearReader_CopyReversed(runs, stop, kElements);
    if (!IsStartStop(LinearReader_MatchCodabarChar(stop, ctx) & 0xFF)) return 0;
    LinearReader_CopyReversed(runs + kCharEntries, next, kElements);
    return (LinearReader_MatchCodabarChar(next, ctx) & 0xFF) != 0 ? 1 : 0;
}

int LinearReader_DecodeCodabar(LinearScanContext* ctx, int16_t* runs, int count, int first) {
    if (!LinearReader_BeginDecode(ctx, runs, count, first)) return 1;
    int least = ctx->minDataLength + 2 > kLeastCharacters ? ctx->minDataLength + 2 : kLeastCharacters;
    const int minEntries = kCharEntries * least;
    // Start and stop are collected with the data and removed at the end.
    uint8_t chars[LINEAR_DATA_BYTES + 2];
    for (const WidthSetNode* node = ctx->groupA; node != nullptr; node = node->next) {
        const WidthWindowSet* start =
            LinearReader_MatchStartInNode(ctx, node, LinearReader_StartCodabarCheck, runs + first);
        if (start == nullptr) continue;
        LinearReader_NoteStart(ctx, runs, first);
        if (count - first < minEntries) return 1;
        int n = 0;
        chars[n++] = static_cast<uint8_t>(LinearReader_MatchCodabarChar(runs + first, ctx));
        bool failed = false;
        int stopAt = -1;
        for (int pos = first + kCharEntries; stopAt < 0; pos += kCharEntries) {
            if (pos + kElements > count) {
                failed = true;
                break;
            }
            LinearReader_RaiseUnitWidths(runs + pos, pos + kCharEntries <= count ? kCharEntries : kElements);
            int c = 0;
            for (const WidthWindowSet* s = node->sets; !IsEndSet(s); ++s) {
                ctx->set = s;
                c = LinearReader_MatchCodabarChar(runs + pos, ctx) & 0xFF;
                if (c != 0) break;
            }
            if (c == 0) {
                failed = true;
                break;
            }
            if (n == LINEAR_DATA_BYTES + 2) return 1;   // more than the data area holds
            chars[n++] = static_cast<uint8_t>(c);
            if (IsStartStop(c)) {
                stopAt = pos;
                break;
            }
            if (runs[pos + kElements] > ctx->set->bar[1].max) return 1;
        }
        if (failed) continue;
        if (n < least) continue;
        if (ctx->verifyCheck) {
            int sum = 0;
            for (int k = 0; k < n; ++k) sum += ValueOf(chars[k]);
            if (sum % kChecksumModulus != 0) continue;
        } else {
            // At the end of the runs (the end marker) the symbol ends there.
            int after = stopAt + kCharEntries;
            if (after < count && runs[after] < ctx->quietZone) continue;
        }
        int length = n - 2;
        if ((ctx->flags & LINEAR_REMOVE_CHECK) && ctx->verifyCheck && length > 0) --length;
        return LinearReader_Accept(ctx, runs, first, chars + 1, length) ? 0 : 1;
    }
    ctx->dataLength = 0;
    return 1;
}
