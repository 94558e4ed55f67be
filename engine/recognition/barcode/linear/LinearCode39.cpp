// LinearCode39.cpp: Code 39 from measured runs.
//
//   LinearReader_StartCode39, LinearReader_StopCode39   start checks
//   LinearReader_DecodeCode39                           the decoder
//   LinearReader_Code39StrictNarrow                     the test of "$ / + %"
//
// A Code 39 character is nine elements (five bars, four spaces), three of
// them wide, and a gap; '*' starts and ends the symbol. An element is wide
// when it reaches the minimum of its wide window and must stay within the
// wide window's maximum. The wide-bar maximum of the set that read the last
// character (at first the start's set) is the limit L: a later character
// may be read only with sets whose wide bars stay within L, and a gap wider
// than L ends the symbol there. This keeps a decoder from sliding into a
// coarser width set in the middle of a symbol or across into its neighbour.
//
// The four characters with three wide spaces ("$", "/", "+", "%") differ from
// others only in which spaces are wide, so they are accepted only when their
// narrow elements are clearly narrower than their wide ones.
//
// Checks: with the verify switch the last character is the modulo-43 check
// of the others; a symbol that fails it is still accepted when its digits
// pass the modulo-7 check (so about one in seven misreads with a wrong
// check character passes as verified). With option bit 0 alone, the modulo-7
// check must hold.
#include "engine/recognition/barcode/linear/LinearReaderInternal.h"

namespace {

// Characters by value (their position in the alphabet), then '*'.
constexpr char kAlphabet[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ-. $/+%";
constexpr int kValues = 43;
constexpr int kStarPattern = 0x094;
// Wide elements of each character: nine bits, first element highest.
constexpr uint16_t kPatterns[kValues] = {
    0x034, 0x121, 0x061, 0x160, 0x031, 0x130, 0x070, 0x025, 0x124, 0x064,   // 0-9
    0x109, 0x049, 0x148, 0x019, 0x118, 0x058, 0x00D, 0x10C, 0x04C, 0x01C,   // A-J
    0x103, 0x043, 0x142, 0x013, 0x112, 0x052, 0x007, 0x106, 0x046, 0x016,   // K-T
    0x181, 0x0C1, 0x1C0, 0x091, 0x190, 0x0D0,                               // U-Z
    0x085, 0x184, 0x0C4, 0x0A8, 0x0A2, 0x08A, 0x02A};                       // - . space $ / + %
static_assert(sizeof(kAlphabet) - 1 == kValues, "one pattern per character of the alphabet");

constexpr int kElements = 9;
constexpr int kCharEntries = 10;   // nine elements and the gap
constexpr int kModulus = 43;
constexpr int kStrictGap = 2;      // pixels between the widest narrow and the narrowest wide

int ValueOf(uint8_t c) {
    for (int v = 0; v < kValues; ++v)
        if (static_cast<uint8_t>(kAlphabet[v]) == c) return v;
    return -1;
}

// The '*' test on nine elements, read forwards or from the last one back.
bool IsStar(const int16_t* runs, const LinearScanContext* ctx, bool reversed) {
    auto e = [&](int k) { return runs[reversed ? kElements - 1 - k : k]; };
    return IsNarrowBar(ctx, e(0)) && IsWideSpace(ctx, e(1)) && IsNarrowBar(ctx, e(2)) && IsNarrowBar(ctx, e(8)) &&
           IsNarrowSpace(ctx, e(3)) && IsNarrowSpace(ctx, e(5)) && IsNarrowSpace(ctx, e(7)) &&
           IsWideBar(ctx, e(4)) && IsWideBar(ctx, e(6));
}

// The character of nine elements with one set: its value, kValues for '*',
// or -1.
int ClassifyChar(const int16_t* e, const WidthWindowSet* s) {
    int pattern = 0;
    for (int k = 0; k < kElements; ++k) {
        const WidthWindow& wide = (k & 1) ? s->space[1] : s->bar[1];
        if (e[k] > wide.max) return -1;
        pattern = (pattern << 1) | (e[k] >= wide.min ? 1 : 0);
    }
    if (pattern == kStarPattern) return kValues;
    for (int v = 0; v < kValues; ++v) {
        if (kPatterns[v] != pattern) continue;
        if (v >= ValueOf('$') && !LinearReader_Code39StrictNarrow(pattern, e)) return -1;
        return v;
    }
    return -1;
}

}  // namespace

int LinearReader_Code39StrictNarrow(int pattern, const int16_t* widths) {
    int widestNarrow = 0;
    int narrowestWide = 0x7FFF;
    for (int k = 0; k < kElements; ++k) {
        bool wide = (pattern >> (kElements - 1 - k)) & 1;
        if (wide) narrowestWide = widths[k] < narrowestWide ? widths[k] : narrowestWide;
        else widestNarrow = widths[k] > widestNarrow ? widths[k] : widestNarrow;
    }
    return widestNarrow + kStrictGap <= narrowestWide ? 1 : 0;
}

int LinearReader_StartCode39(const int16_t* runs, LinearScanContext* ctx) { return IsStar(runs, ctx, false) ? 1 : 0; }

int LinearReader_StopCode39(const int16_t* runs, LinearScanContext* ctx) { return IsStar(runs, ctx, true) ? 1 : 0; }

int LinearReader_DecodeCode39(LinearScanContext* ctx, int16_t* runs, int count, int first) {
    if (!LinearReader_BeginDecode(ctx, runs, count, first)) return 1;
    const int minEntries = kCharEntries * ctx->minDataLength + 20;
    uint8_t data[LINEAR_DATA_BYTES];
    for (const WidthSetNode* node = ctx->groupA; node != nullptr; node = node->next) {
        const WidthWindowSet* start = LinearReader_MatchStartInNode(ctx, node, LinearReader_StartCode39, runs + first);
        if (start == nullptr) continue;
        LinearReader_NoteStart(ctx, runs, first);
        if (count - first < minEntries) return 1;
        int32_t limit = start->bar[1].max;
        int length = 0;
        bool stopped = false;
        bool failed = false;
        for (int pos = first + kCharEntries; !stopped && !failed; pos += kCharEntries) {
            // The nine elements must lie before the end marker.
            if (pos + kElements > count) {
                failed = true;
                break;
            }
            LinearReader_RaiseUnitWidths(runs + pos, pos + kCharEntries <= count ? kCharEntries : kElements);
            int value = -1;
            const WidthWindowSet* used = nullptr;
            for (const WidthWindowSet* s = node->sets; !IsEndSet(s) && value < 0; ++s) {
                if (s->bar[1].max > limit) continue;
                value = ClassifyChar(runs + pos, s);
                used = s;
            }
            if (value < 0) {
                failed = true;
                break;
            }
            ctx->set = used;
            if (value == kValues) {
                stopped = true;
                break;
            }
            if (length == LINEAR_DATA_BYTES) return 1;   // more than the data area holds
            data[length++] = static_cast<uint8_t>(kAlphabet[value]);
            limit = used->bar[1].max;
            if (runs[pos + kElements] > limit) return 1;
        }
        if (failed) continue;
        if (ctx->minDataLength != 0 && length < ctx->minDataLength) continue;
        if (ctx->verifyCheck) {
            if (length < 1) continue;
            int sum = 0;
            for (int k = 0; k < length - 1; ++k) sum += ValueOf(data[k]);
            if (sum % kModulus != ValueOf(data[length - 1]) && !LinearReader_CheckMod7(data, length)) continue;
        } else if (ctx->optionBit0 && !LinearReader_CheckMod7(data, length)) {
            continue;
        }
        if ((ctx->flags & LINEAR_REMOVE_CHECK) && (ctx->verifyCheck || ctx->optionBit0) && length > 0) --length;
        if (!LinearReader_Accept(ctx, runs, first, data, length)) return 1;
        return 0;
    }
    ctx->dataLength = 0;
    return 1;
}
