// LinearTwoOfFive.cpp: Interleaved 2 of 5 and 2 of 5 with five bars.
//
//   LinearReader_StartI2of5, LinearReader_StopI2of5, LinearReader_DecodeI2of5
//   LinearReader_MatchI2of5Pair, LinearReader_CheckI2of5Uniformity
//   LinearReader_Start2of5, LinearReader_Stop2of5, LinearReader_Decode2of5
//   LinearReader_Check2of5Digits
//   LinearReader_NeedsConfirmation, LinearReader_ConfirmRead
//
// A 2 of 5 digit is five elements of which exactly two are wide. Interleaved
// 2 of 5 carries a pair of digits in ten elements, the first digit in the
// five bars and the second in the five spaces between them; start narrow
// bar, narrow space twice; stop wide bar, narrow space, narrow bar. The
// five-bar form (start two narrow bars, stop wide bar, narrow space, narrow
// bar) carries one digit in each five bars and leaves its spaces narrow.
//
// The digit count comes first: the runs after the start up to the first run
// too wide for any element are the digits and the stop, so their number less
// three must be a multiple of five. Counting before decoding lets a symbol
// whose runs do not add up be refused at once, and the uniformity test (every
// pair about as wide as every other, bars and spaces of a pair of similar
// weight) keeps a stretch of text from reading as a few digits. Neither form
// has a check character of its own, so a read must end on a quiet zone, and
// the five-bar form's spaces must all be narrow, well below its wide bars.
//
// Nor does either form's read show where the line met the symbol: a line
// that enters or leaves a tilted symbol through its bar ends finds real
// white there, and a start-like and a stop-like stretch of the digits
// between read as a shorter symbol. A line about two modules away meets the
// bar ends elsewhere along the symbol and reads other digits, or none, while
// a line across the whole symbol reads the same digits there: a read of
// either form (Interleaved 2 of 5 unless its check character was verified)
// stands only when the stretch before its first bar is white on its line and
// on the lines two modules above and below, and one of those reads it again
// (LinearReader_ConfirmRead).
#include "engine/recognition/barcode/linear/LinearReaderInternal.h"

#include <cstring>
#include <initializer_list>

namespace {

// Wide elements of each digit: five bits, first element highest.
constexpr uint8_t kDigitPatterns[10] = {0x06, 0x11, 0x09, 0x18, 0x05, 0x14, 0x0C, 0x03, 0x12, 0x0A};
constexpr int kStartEntries = 4;
constexpr int kStopEntries = 3;
constexpr int kPairEntries = 10;
constexpr int kI2of5DigitEntries = 5;
constexpr int k2of5DigitEntries = 10;
constexpr int kCheckModulus = 10;
constexpr int kEvenWeight = 3;   // weight of the first digit of a pair

// The digit of each five-bit pattern, or -1.
constexpr struct DigitTable {
    int8_t digit[32];
    constexpr DigitTable() : digit() {
        for (int8_t& d : digit) d = -1;
        for (int d = 0; d < 10; ++d) digit[kDigitPatterns[d]] = static_cast<int8_t>(d);
    }
    constexpr int8_t operator[](int pattern) const { return digit[pattern]; }
} kDigitOfPattern;

// The digit of five widths at a stride, or -1: each at most the maximum,
// wide from the minimum on, exactly two wide.
int DigitOf(const int16_t* runs, int stride, const WidthWindow& wide) {
    int pattern = 0;
    for (int k = 0; k < 5; ++k) {
        int16_t w = runs[k * stride];
        if (w > wide.max) return -1;
        pattern = (pattern << 1) | (w >= wide.min ? 1 : 0);
    }
    return kDigitOfPattern[pattern];
}

// Both digits of an interleaved pair with one set; false when either fails.
bool PairOf(const int16_t* runs, const WidthWindowSet* s, int* a, int* b) {
    *a = DigitOf(runs, 2, s->bar[1]);
    *b = DigitOf(runs + 1, 2, s->space[1]);
    return *a >= 0 && *b >= 0;
}

// Runs from `from` up to the first that reaches `limit` (the end marker at
// count stops the count at the latest).
int CountBelow(const int16_t* runs, int from, int count, int32_t limit) {
    int n = 0;
    while (from + n < count && runs[from + n] < limit) ++n;
    return n;
}

// The white after a symbol's stop (entry end) is a quiet zone: at least
// twice the symbol's widest element, or the line's end. A stretch inside a
// symbol too wide for an element ends the digit count as white would, and
// the digits before it with a stop-like end then read as part of the symbol:
// neither form of 2 of 5 carries a check character that would refuse it.
constexpr int kQuietElements = 2;
bool QuietAfter(const int16_t* runs, int first, int end, int count) {
    if (end >= count) return true;
    int32_t widest = 0;
    for (int k = first; k < end; ++k) widest = runs[k] > widest ? runs[k] : widest;
    return runs[end] >= kQuietElements * widest;
}

// The five-bar form's spaces carry nothing and are all narrow: count spaces
// from the first at a stride of 2 (an Interleaved 2 of 5 symbol, whose bars
// read as five-bar digits, has wide spaces).
bool SpacesNarrow(const int16_t* spaces, int count, const WidthWindowSet* s) {
    for (int k = 0; k < count; ++k)
        if (!InWindow(spaces[2 * k], s->space[0])) return false;
    return true;
}

// The five-bar form's spaces against its bars over the whole symbol: every
// space below the middle between the widest narrow bar and the narrowest
// wide bar. Each digit may be read with a set of its own, and a set whose
// narrow spaces are wide enough for an Interleaved 2 of 5 symbol's wide
// spaces reads that symbol's bars as five-bar digits; its wide spaces are
// about as wide as its wide bars.
bool SpacesBelowWideBars(const int16_t* runs, int first, int digitsFrom, const uint8_t* data, int digits) {
    const int stop = digitsFrom + k2of5DigitEntries * digits;
    // The start's two bars and the stop's last are narrow, the stop's first wide.
    int32_t narrowMax = runs[first] > runs[first + 2] ? runs[first] : runs[first + 2];
    narrowMax = runs[stop + 2] > narrowMax ? runs[stop + 2] : narrowMax;
    int32_t wideMin = runs[stop], spaceMax = 0;
    for (int k = 0; k < digits; ++k) {
        const uint8_t pattern = kDigitPatterns[data[k] - '0'];
        for (int j = 0; j < 5; ++j) {
            const int32_t w = runs[digitsFrom + k2of5DigitEntries * k + 2 * j];
            if ((pattern >> (4 - j)) & 1) wideMin = w < wideMin ? w : wideMin;
            else narrowMax = w > narrowMax ? w : narrowMax;
        }
    }
    for (int k = first + 1; k < stop + kStopEntries; k += 2) spaceMax = runs[k] > spaceMax ? runs[k] : spaceMax;
    return 2 * spaceMax < narrowMax + wideMin;
}

bool I2of5Stop(const int16_t* e, const WidthWindowSet* s, int32_t limit) {
    return e[0] >= s->bar[1].min && e[0] <= limit && InWindow(e[1], s->space[0]) && InWindow(e[2], s->bar[0]);
}

}  // namespace

int LinearReader_MatchI2of5Pair(const int16_t* runs, LinearScanContext* ctx) {
    int a = 0, b = 0;
    return PairOf(runs, ctx->set, &a, &b) ? 1 : 0;
}

int LinearReader_StartI2of5(const int16_t* runs, LinearScanContext* ctx) {
    return IsNarrowBar(ctx, runs[0]) && IsNarrowSpace(ctx, runs[1]) && IsNarrowBar(ctx, runs[2]) &&
                   IsNarrowSpace(ctx, runs[3]) && LinearReader_MatchI2of5Pair(runs + kStartEntries, ctx)
               ? 1
               : 0;
}

// The stop checks read the digits before a stop met backwards from their
// last run on, at a stride of -2, in place of a reversed copy.
int LinearReader_StopI2of5(const int16_t* runs, LinearScanContext* ctx) {
    if (!(IsNarrowBar(ctx, runs[0]) && IsNarrowSpace(ctx, runs[1]) && IsWideBar(ctx, runs[2]))) return 0;
    const int16_t* last = runs + kStopEntries + kPairEntries - 1;
    return DigitOf(last, -2, ctx->set->bar[1]) >= 0 && DigitOf(last - 1, -2, ctx->set->space[1]) >= 0 ? 1 : 0;
}

int LinearReader_CheckI2of5Uniformity(const int16_t* runs, int digits) {
    int pairs = digits / 2;
    if (pairs <= 0) return 1;
    int32_t lightest = 0x7FFFFFFF, heaviest = 0, narrowest = 0x7FFFFFFF, widest = 0;
    for (int p = 0; p < pairs; ++p) {
        int32_t bars = 0, spaces = 0;
        for (int k = 0; k < kPairEntries; k += 2) {
            bars += runs[p * kPairEntries + k];
            spaces += runs[p * kPairEntries + k + 1];
        }
        for (int32_t sum : {bars, spaces}) {
            if (sum < lightest) lightest = sum;
            if (sum > heaviest) heaviest = sum;
        }
        int32_t width = bars + spaces;
        if (width < narrowest) narrowest = width;
        if (width > widest) widest = width;
    }
    return lightest >= heaviest / 4 && (widest + 2) / 4 + narrowest >= widest ? 1 : 0;
}

int LinearReader_DecodeI2of5(LinearScanContext* ctx, int16_t* runs, int count, int first) {
    if (!LinearReader_BeginDecode(ctx, runs, count, first)) return 1;
    uint8_t data[LINEAR_DATA_BYTES];
    for (const WidthSetNode* node = ctx->groupA; node != nullptr; node = node->next) {
        const WidthWindowSet* start = LinearReader_MatchStartInNode(ctx, node, LinearReader_StartI2of5, runs + first);
        if (start == nullptr) continue;
        LinearReader_NoteStart(ctx, runs, first);

        const int digitsFrom = first + kStartEntries;
        int32_t tooWide = start->space[1].max > start->bar[1].max ? start->space[1].max : start->bar[1].max;
        int counted = CountBelow(runs, digitsFrom, count, tooWide) - kStopEntries;
        if (counted < 0 || counted % kI2of5DigitEntries != 0) return 1;
        int digits = counted / kI2of5DigitEntries;
        if (digits < ctx->minDataLength || !LinearReader_CheckI2of5Uniformity(runs + digitsFrom, digits) ||
            count - first < kI2of5DigitEntries * digits + 7)
            return 1;
        if (digits > LINEAR_DATA_BYTES) return 1;   // more than the data area holds

        int32_t limit = start->bar[1].max;
        int length = 0;
        bool failed = false;
        bool stopped = false;
        for (int pos = digitsFrom; !failed && !stopped; pos += kPairEntries) {
            if (pos + kPairEntries > count || length + 2 > digits) {
                failed = true;
                break;
            }
            bool last = length + 2 == digits;
            const int16_t* stop = runs + pos + kPairEntries;
            if (last && pos + kPairEntries + kStopEntries > count) {
                failed = true;
                break;
            }
            const WidthWindowSet* used = nullptr;
            int a = 0, b = 0;
            for (const WidthWindowSet* s = node->sets; !IsEndSet(s); ++s) {
                if (s->bar[1].max > limit) continue;
                if (!PairOf(runs + pos, s, &a, &b)) continue;
                if (last && !I2of5Stop(stop, s, limit)) continue;
                used = s;
                break;
            }
            if (used == nullptr) {
                failed = true;
                break;
            }
            ctx->set = used;
            limit = used->bar[1].max;
            data[length++] = static_cast<uint8_t>('0' + a);
            data[length++] = static_cast<uint8_t>('0' + b);
            stopped = last;
        }
        if (failed) continue;
        if (!QuietAfter(runs, first, digitsFrom + kI2of5DigitEntries * digits + kStopEntries, count)) return 1;

        bool checked = false;
        if (ctx->verifyCheck) {
            int sum = 0;
            for (int k = 0; k < length; k += 2) sum += kEvenWeight * (data[k] - '0') + (data[k + 1] - '0');
            if (sum % kCheckModulus != 0) return 1;
            checked = true;
        } else if (ctx->optionBit0) {
            if (!LinearReader_CheckMod7(data, length)) return 1;
            checked = true;
        }
        if ((ctx->flags & LINEAR_REMOVE_CHECK) && checked) --length;
        return LinearReader_Accept(ctx, runs, first, data, length) ? 0 : 1;
    }
    ctx->dataLength = 0;
    return 1;
}

int LinearReader_Check2of5Digits(const int16_t* runs, LinearScanContext* ctx) {
    return DigitOf(runs, 2, ctx->set->bar[1]) >= 0 && DigitOf(runs + k2of5DigitEntries, 2, ctx->set->bar[1]) >= 0
               ? 1
               : 0;
}

int LinearReader_Start2of5(const int16_t* runs, LinearScanContext* ctx) {
    return IsNarrowBar(ctx, runs[0]) && IsNarrowBar(ctx, runs[2]) &&
                   LinearReader_Check2of5Digits(runs + kStartEntries, ctx)
               ? 1
               : 0;
}

int LinearReader_Stop2of5(const int16_t* runs, LinearScanContext* ctx) {
    if (!(IsNarrowBar(ctx, runs[0]) && IsWideBar(ctx, runs[2]))) return 0;
    const int16_t* last = runs + kStopEntries + 2 * k2of5DigitEntries - 1;
    return DigitOf(last, -2, ctx->set->bar[1]) >= 0 && DigitOf(last - k2of5DigitEntries, -2, ctx->set->bar[1]) >= 0
               ? 1
               : 0;
}

int LinearReader_Decode2of5(LinearScanContext* ctx, int16_t* runs, int count, int first) {
    if (!LinearReader_BeginDecode(ctx, runs, count, first)) return 1;
    uint8_t data[LINEAR_DATA_BYTES];
    for (const WidthSetNode* node = ctx->groupA; node != nullptr; node = node->next) {
        const WidthWindowSet* start = LinearReader_MatchStartInNode(ctx, node, LinearReader_Start2of5, runs + first);
        if (start == nullptr) continue;
        LinearReader_NoteStart(ctx, runs, first);

        const int digitsFrom = first + kStartEntries;
        if (!SpacesNarrow(runs + first + 1, 2, start)) return 1;
        int counted = CountBelow(runs, digitsFrom, count, start->bar[1].max) - kStopEntries;
        if (counted < 0 || counted % 5 != 0) return 1;
        int digits = counted / k2of5DigitEntries;
        if (digits < ctx->minDataLength || count - first < k2of5DigitEntries * digits + 7) return 1;
        if (digits > LINEAR_DATA_BYTES) return 1;

        int length = 0;
        bool failed = false;
        for (int pos = digitsFrom; length < digits; pos += k2of5DigitEntries) {
            bool last = length + 1 == digits;
            if (pos + k2of5DigitEntries > count || (last && pos + k2of5DigitEntries + kStopEntries > count)) {
                failed = true;
                break;
            }
            const int16_t* stop = runs + pos + k2of5DigitEntries;
            int digit = -1;
            for (const WidthWindowSet* s = node->sets; !IsEndSet(s); ++s) {
                digit = DigitOf(runs + pos, 2, s->bar[1]);
                if (digit < 0) continue;
                if (!SpacesNarrow(runs + pos + 1, 5, s)) {
                    digit = -1;
                    continue;
                }
                if (last && !(InWindow(stop[0], s->bar[1]) && InWindow(stop[1], s->space[0]) &&
                              InWindow(stop[2], s->bar[0]))) {
                    digit = -1;
                    continue;
                }
                ctx->set = s;
                break;
            }
            if (digit < 0) {
                failed = true;
                break;
            }
            data[length++] = static_cast<uint8_t>('0' + digit);
        }
        if (failed) continue;
        if (!QuietAfter(runs, first, digitsFrom + k2of5DigitEntries * digits + kStopEntries, count)) return 1;
        if (!SpacesBelowWideBars(runs, first, digitsFrom, data, length)) return 1;
        return LinearReader_Accept(ctx, runs, first, data, length) ? 0 : 1;
    }
    ctx->dataLength = 0;
    return 1;
}

namespace {

// Lines tried either side of a read's line: about two narrow elements.
int32_t ConfirmDistance(const WidthWindowSet* s) {
    const int32_t d = s != nullptr ? s->bar[0].min + s->bar[0].max : 0;
    return d < 4 ? 4 : d;
}

// The white before a symbol's first element (along position first of the
// line): a stretch of kQuietNarrow narrow elements ending a narrow element
// and d short of it (bars tilted up to 45 degrees move that far on the
// lines beside), mostly white on the line and on the lines d to either side.
// A line that entered a tilted symbol through its bar ends finds white
// before its first bar, but a line beside it finds the symbol's bars there;
// a window cut round part of a symbol (multi mode) finds bars beyond it.
constexpr int32_t kQuietNarrow = 5;
bool QuietBefore(const LinearScanContext* ctx, bool rows, int32_t line, int64_t first, int32_t d,
                 const WidthWindowSet* s) {
    const int32_t narrow = s->bar[0].max > 1 ? s->bar[0].max : 1;
    const int64_t to = first - d - narrow;
    int64_t from = to - int64_t{kQuietNarrow} * narrow;
    if (from < 0) from = 0;
    if (to <= from) return true;
    for (int32_t l : {line - d, line, line + d}) {
        int64_t black = 0;
        for (int64_t a = from; a < to; ++a)
            black += rows ? LinearImage_At(ctx, static_cast<int32_t>(a), l) : LinearImage_At(ctx, l, static_cast<int32_t>(a));
        if (4 * black > to - from) return false;
    }
    return true;
}

}  // namespace

bool LinearReader_NeedsConfirmation(const LinearScanContext* ctx) {
    if (ctx->trial == LINEAR_2OF5) return true;
    return ctx->trial == LINEAR_I2OF5 && !ctx->verifyCheck && !ctx->optionBit0;
}

bool LinearReader_ConfirmRead(LinearScanContext* ctx, bool rows, int32_t line) {
    if (!LinearReader_NeedsConfirmation(ctx) || ctx->data == nullptr) return true;
    // The read as the decoder left it, restored whatever the other lines do.
    uint8_t data[LINEAR_DATA_BYTES];
    const uint16_t length = ctx->dataLength;
    std::memcpy(data, ctx->data, length);
    const uint16_t x = ctx->x, startX = ctx->startX, startY = ctx->startY, reverse = ctx->reverse;
    const uint16_t trial = ctx->trial, partial = ctx->partial;
    const WidthWindowSet* set = ctx->set;
    const int32_t rescanIndex = ctx->rescanIndex, stopOffset = ctx->stopOffset, scale = ctx->effectiveModuleScale;
    const uint32_t spanWord = ctx->spanWord;
    const LinearSlope slope = LinearReader_LastSlope();

    const int32_t d = ConfirmDistance(set);
    const int32_t bound = static_cast<int32_t>(rows ? ctx->height : ctx->width);
    // The other lines run the whole length of the image: a window narrowed
    // round a stretch of black (multi mode) may cut a symbol at a wide space,
    // and its part would read again the same within the window.
    const int32_t originX = ctx->originX, originY = ctx->originY;
    const uint32_t width = ctx->width, height = ctx->height;
    int64_t from = int64_t{x} - d;
    if (rows) {
        from += originX;
        ctx->originX = 0;
        ctx->width = (ctx->bytesPerRow * 8) & ~15u;
    } else {
        from += originY;
        ctx->originY = 0;
        ctx->height = ctx->imageRows;
    }
    const uint16_t along = static_cast<uint16_t>(from < 0 ? 0 : from > 0xFFFF ? 0xFFFF : from);
    bool confirmed = false;
    const bool quiet = set == nullptr || QuietBefore(ctx, rows, line, from + d, d, set);
    for (int32_t other : {line + d, line - d}) {
        if (!quiet) break;
        if (other < 1 || other > bound - 1) continue;
        ctx->trial = trial;
        ctx->partial = 0;
        // A re-scan's sampling: every candidate is looked at and its slope traced.
        ctx->rescanIndex = 1;
        if (rows) ctx->startX = along;
        else ctx->startY = along;
        const int found = rows ? LinearReader_ScanRow(ctx, other, static_cast<int32_t>(ctx->width / 8))
                               : LinearReader_ScanColumn(ctx, other);
        confirmed = found == 0 && ctx->trial == trial && ctx->dataLength == length &&
                    std::memcmp(ctx->data, data, length) == 0;
        if (confirmed) break;
    }
    ctx->originX = originX;
    ctx->originY = originY;
    ctx->width = width;
    ctx->height = height;
    std::memcpy(ctx->data, data, length);
    ctx->dataLength = length;
    ctx->x = x;
    ctx->startX = startX;
    ctx->startY = startY;
    ctx->reverse = reverse;
    ctx->trial = trial;
    ctx->partial = partial;
    ctx->set = set;
    ctx->rescanIndex = rescanIndex;
    ctx->stopOffset = stopOffset;
    ctx->effectiveModuleScale = scale;
    ctx->spanWord = spanWord;
    LinearReader_SetLastSlope(slope.index, slope.sign);
    return confirmed;
}
