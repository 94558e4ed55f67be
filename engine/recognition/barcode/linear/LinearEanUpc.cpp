// LinearEanUpc.cpp: EAN-13, EAN-8, UPC-A and UPC-E from measured runs.
//
//   LinearReader_BuildEanTables                                  set-up
//   LinearReader_MatchEanLeftPair, LinearReader_MatchEanRightPair two characters
//   LinearReader_StartEan, LinearReader_StopEanUpca, LinearReader_DecodeEan
//   LinearReader_StartUpca, LinearReader_DecodeUpca
//   LinearReader_StartUpce, LinearReader_StopUpce, LinearReader_DecodeUpce
//
// An EAN/UPC digit is four elements of seven modules. Left-half digits begin
// with a space and come in two parities, L (odd) and G (even); right-half
// digits begin with a bar (R). Each character's seven-module string (1 for a
// bar module, first module highest) indexes a table holding its digit
// character or 0. Characters are classified two at a time: a pair carries
// fourteen modules, enough for a set whose windows fit the symbol to show.
//
// EAN-13 carries its first digit in the parities of left characters two to
// six; UPC-E carries its check digit in the parities of its six characters.
// Both parity tables hold the digit as a character ('0' to '9'), 0 marking a
// pattern that stands for no digit, so that a first digit or check digit of
// zero decodes like any other.
//
// EAN-8 is told from EAN-13 after four left characters: the centre guard
// follows where a fifth and sixth character would, and every character so
// far was odd. EAN and UPC-A must end on their end guard. The check digit of
// every form is always verified and never written: EAN-13 gives 12 digits,
// EAN-8 7, UPC-A 11, and UPC-E the 11 digits of the UPC-A number it stands
// for (number system 0 first).
#include "engine/recognition/barcode/linear/LinearReaderInternal.h"

#include <cstring>

namespace {

constexpr uint8_t kLPatterns[10] = {0x0D, 0x19, 0x13, 0x3D, 0x23, 0x31, 0x2F, 0x3B, 0x37, 0x0B};
// Parities of EAN-13 characters 2 to 6 (1 = G, character 2 highest) for the
// first digits 0 to 9.
constexpr uint8_t kEan13Parities[10] = {0x00, 0x0B, 0x0D, 0x0E, 0x13, 0x19, 0x1C, 0x15, 0x16, 0x1A};
// Parities of the six UPC-E characters (1 = L, first highest) for the check
// digits 0 to 9 of number system 0.
constexpr uint8_t kUpceParities[10] = {0x07, 0x0B, 0x0D, 0x0E, 0x13, 0x19, 0x1C, 0x15, 0x16, 0x1A};

constexpr int kCharEntries = 4;
constexpr int kCharModules = 7;
constexpr int kPairEntries = 8;
constexpr int kGuardEntries = 3;
constexpr int kCentreEntries = 5;
constexpr int kUpceEndEntries = 6;
constexpr int kEanMinEntries = 38, kUpcaMinEntries = 59, kUpceMinEntries = 33;
constexpr int kEanRaise = 56, kUpcaRaise = 56, kUpceRaise = 24;

uint8_t Reverse7(uint8_t v) {
    uint8_t r = 0;
    for (int k = 0; k < 7; ++k) r = static_cast<uint8_t>(r | (((v >> k) & 1) << (6 - k)));
    return r;
}

// The seven-module string of one character, or -1.
int CharString(const WidthWindowSet* s, const int16_t* runs, bool barFirst) {
    int modules[kCharEntries];
    if (!LinearReader_ClassifyModules(s, runs, kCharEntries, barFirst, modules)) return -1;
    int total = modules[0] + modules[1] + modules[2] + modules[3];
    if (total != kCharModules) return -1;
    int bits = 0;
    for (int k = 0; k < kCharEntries; ++k) {
        int bit = ((k & 1) == 0) == barFirst ? 1 : 0;
        for (int m = 0; m < modules[k]; ++m) bits = (bits << 1) | bit;
    }
    return bits;
}

// n (at most six) one-module elements, bar first.
bool ModulesAreOne(const WidthWindowSet* s, const int16_t* runs, int n) {
    static constexpr int kOnes[kUpceEndEntries] = {1, 1, 1, 1, 1, 1};
    return n <= kUpceEndEntries && LinearReader_ModulesAre(s, runs, kOnes, n);
}

// The centre guard with one set: a space of any width, then 1-module bar,
// space, bar and space.
bool IsCentreGuard(const WidthWindowSet* s, const int16_t* runs) {
    return LinearReader_SpaceModules(s, runs[0]) != 0 && ModulesAreOne(s, runs + 1, 4);
}

// The end guard at pos: three one-module elements, bar first, before the
// white after the symbol; the set that reads it stays loaded.
bool EndGuardInNode(LinearScanContext* ctx, const WidthSetNode* node, const int16_t* runs, int pos, int count) {
    if (pos + kGuardEntries >= count) return false;
    for (const WidthWindowSet* s = node->sets; !IsEndSet(s); ++s) {
        if (ModulesAreOne(s, runs + pos, kGuardEntries)) {
            ctx->set = s;
            return true;
        }
    }
    return false;
}

bool CentreGuardInNode(LinearScanContext* ctx, const WidthSetNode* node, const int16_t* runs) {
    for (const WidthWindowSet* s = node->sets; !IsEndSet(s); ++s) {
        if (IsCentreGuard(s, runs)) {
            ctx->set = s;
            return true;
        }
    }
    return false;
}

// Two characters with the sets from *from on; the first set that reads both
// wins and is left in *from. Left pairs use the two tables given, right pairs the R table.
bool PairInNode(LinearScanContext* ctx, const int16_t* runs, const uint8_t* a,
                const uint8_t* b, bool right, const WidthWindowSet** from, int* patterns) {
    for (const WidthWindowSet* s = *from; !IsEndSet(s); ++s) {
        ctx->set = s;
        bool ok = right ? LinearReader_MatchEanRightPair(runs, ctx, patterns)
                        : LinearReader_MatchEanLeftPair(runs, ctx, a, b, patterns);
        if (ok) {
            *from = s;
            return true;
        }
    }
    return false;
}

int CheckDigit(const uint8_t* digits, int n, int firstWeight) {
    int sum = 0;
    for (int k = 0; k < n; ++k) sum += (digits[k] - '0') * ((k & 1) == 0 ? firstWeight : 4 - firstWeight);
    return (10 - sum % 10) % 10;
}

void RaiseFrom(int16_t* runs, int from, int count, int most) {
    int n = count - from < most ? count - from : most;
    if (n > 0) LinearReader_RaiseUnitWidths(runs + from, n);
}

// The right half from pos: `chars` R characters ending digits[0 .. n), the
// last being the check digit of the others with the given first weight. The
// last pair is tried with every set of the node that reads it until the
// check holds.
bool RightHalf(LinearScanContext* ctx, const WidthSetNode* node, const int16_t* runs, int pos, int count,
               uint8_t* digits, int n, int chars, int firstWeight) {
    const LinearTables* t = LinearReader_Tables();
    for (int have = 0; have < chars; have += 2, pos += kPairEntries) {
        if (pos + kPairEntries > count) return false;
        const bool last = have + 2 == chars;
        const int at = n - chars + have;
        bool found = false;
        int patterns[2];
        for (const WidthWindowSet* from = node->sets; !found && PairInNode(ctx, runs + pos, nullptr, nullptr, true, &from, patterns); ++from) {
            digits[at] = t->eanR[patterns[0]];
            digits[at + 1] = t->eanR[patterns[1]];
            found = !last || CheckDigit(digits, n - 1, firstWeight) == digits[n - 1] - '0';
        }
        if (!found) return false;
    }
    return true;
}

// The UPC-A number behind six UPC-E digits (number system 0): 11 digits.
void ExpandUpce(const uint8_t* e, uint8_t* out) {
    const char z = '0';
    uint8_t m[10];
    switch (e[5]) {
    case '0':
    case '1':
    case '2': {
        const uint8_t v[10] = {e[0], e[1], e[5], z, z, z, z, e[2], e[3], e[4]};
        std::memcpy(m, v, 10);
        break;
    }
    case '3': {
        const uint8_t v[10] = {e[0], e[1], e[2], z, z, z, z, z, e[3], e[4]};
        std::memcpy(m, v, 10);
        break;
    }
    case '4': {
        const uint8_t v[10] = {e[0], e[1], e[2], e[3], z, z, z, z, z, e[4]};
        std::memcpy(m, v, 10);
        break;
    }
    default: {
        const uint8_t v[10] = {e[0], e[1], e[2], e[3], e[4], z, z, z, z, e[5]};
        std::memcpy(m, v, 10);
        break;
    }
    }
    out[0] = '0';
    std::memcpy(out + 1, m, 10);
}

}  // namespace

void LinearReader_BuildEanTables(LinearTables* t) {
    std::memset(t->eanL, 0, sizeof t->eanL);
    std::memset(t->eanG, 0, sizeof t->eanG);
    std::memset(t->eanLG, 0, sizeof t->eanLG);
    std::memset(t->eanR, 0, sizeof t->eanR);
    std::memset(t->upceG, 0, sizeof t->upceG);
    std::memset(t->upceLG, 0, sizeof t->upceLG);
    std::memset(t->ean13Parity, 0, sizeof t->ean13Parity);
    std::memset(t->upceParity, 0, sizeof t->upceParity);
    for (int d = 0; d < 10; ++d) {
        uint8_t c = static_cast<uint8_t>('0' + d);
        uint8_t l = kLPatterns[d];
        uint8_t r = static_cast<uint8_t>(~l & 0x7F);
        uint8_t g = Reverse7(r);
        t->eanL[l] = c;
        t->eanG[g] = c;
        t->eanLG[l] = c;
        t->eanLG[g] = c;
        t->eanR[r] = c;
        t->upceG[g] = c;
        t->upceLG[l] = c;
        t->upceLG[g] = c;
        t->ean13Parity[kEan13Parities[d]] = c;
        t->upceParity[kUpceParities[d]] = c;
    }
}

int LinearReader_MatchEanLeftPair(const int16_t* runs, LinearScanContext* ctx, const uint8_t* first,
                                  const uint8_t* second, int* patterns) {
    int a = CharString(ctx->set, runs, false);
    if (a < 0 || first[a] == 0) return 0;
    int b = CharString(ctx->set, runs + kCharEntries, false);
    if (b < 0 || second[b] == 0) return 0;
    patterns[0] = a;
    patterns[1] = b;
    return 1;
}

int LinearReader_MatchEanRightPair(const int16_t* runs, LinearScanContext* ctx, int* patterns) {
    const LinearTables* t = LinearReader_Tables();
    if (t == nullptr) return 0;
    int a = CharString(ctx->set, runs, true);
    if (a < 0 || t->eanR[a] == 0) return 0;
    int b = CharString(ctx->set, runs + kCharEntries, true);
    if (b < 0 || t->eanR[b] == 0) return 0;
    patterns[0] = a;
    patterns[1] = b;
    return 1;
}

int LinearReader_StartEan(const int16_t* runs, LinearScanContext* ctx) {
    const LinearTables* t = LinearReader_Tables();
    int p[2];
    return t != nullptr && ModulesAreOne(ctx->set, runs, kGuardEntries) &&
                   LinearReader_MatchEanLeftPair(runs + kGuardEntries, ctx, t->eanL, t->eanLG, p)
               ? 1
               : 0;
}

int LinearReader_StartUpca(const int16_t* runs, LinearScanContext* ctx) {
    const LinearTables* t = LinearReader_Tables();
    int p[2];
    return t != nullptr && ModulesAreOne(ctx->set, runs, kGuardEntries) &&
                   LinearReader_MatchEanLeftPair(runs + kGuardEntries, ctx, t->eanL, t->eanL, p)
               ? 1
               : 0;
}

int LinearReader_StopEanUpca(const int16_t* runs, LinearScanContext* ctx) {
    if (!ModulesAreOne(ctx->set, runs, kGuardEntries)) return 0;
    int16_t pair[kPairEntries];
    LinearReader_CopyReversed(runs + kGuardEntries, pair, kPairEntries);
    int p[2];
    return LinearReader_MatchEanRightPair(pair, ctx, p);
}

int LinearReader_StartUpce(const int16_t* runs, LinearScanContext* ctx) {
    const LinearTables* t = LinearReader_Tables();
    int p[2];
    return t != nullptr && ModulesAreOne(ctx->set, runs, kGuardEntries) &&
                   LinearReader_MatchEanLeftPair(runs + kGuardEntries, ctx, t->upceG, t->upceLG, p)
               ? 1
               : 0;
}

int LinearReader_StopUpce(const int16_t* runs, LinearScanContext* ctx) {
    const LinearTables* t = LinearReader_Tables();
    if (t == nullptr || !ModulesAreOne(ctx->set, runs, kUpceEndEntries)) return 0;
    int16_t pair[kPairEntries];
    LinearReader_CopyReversed(runs + kUpceEndEntries, pair, kPairEntries);
    int p[2];
    return LinearReader_MatchEanLeftPair(pair, ctx, t->upceLG, t->upceLG, p);
}

// EAN-13 and EAN-8 (upca false), or UPC-A (upca true).
static int DecodeEanOrUpca(LinearScanContext* ctx, int16_t* runs, int count, int first, bool upca) {
    if (!LinearReader_BeginDecode(ctx, runs, count, first)) return 1;
    const LinearTables* t = LinearReader_Tables();
    if (t == nullptr) return 1;
    LinearStartCheck check = upca ? LinearReader_StartUpca : LinearReader_StartEan;
    const uint8_t* leftTable = upca ? t->eanL : t->eanLG;
    for (const WidthSetNode* node = ctx->groupB; node != nullptr; node = node->next) {
        if (LinearReader_MatchStartInNode(ctx, node, check, runs + first) == nullptr) continue;
        LinearReader_NoteStart(ctx, runs, first);
        if (count - first < (upca ? kUpcaMinEntries : kEanMinEntries)) return 1;
        RaiseFrom(runs, first + kGuardEntries, count, upca ? kUpcaRaise : kEanRaise);

        // EAN-13 keeps position 0 for the first digit; UPC-A starts there.
        uint8_t digits[13];
        int at = upca ? 0 : 1;
        int chars = 0;
        int parities = 0;   // characters 2 to 6, 1 = G
        bool evenSeen = false, ean8 = false, failed = false;
        int pos = first + kGuardEntries;
        while (chars < 6) {
            const WidthWindowSet* from = node->sets;
            int p[2];
            if (pos + kPairEntries <= count && PairInNode(ctx, runs + pos, leftTable, leftTable, false, &from, p)) {
                for (int k = 0; k < 2; ++k) {
                    bool even = t->eanL[p[k]] == 0;
                    evenSeen = evenSeen || even;
                    if (chars >= 1) parities = (parities << 1) | (even ? 1 : 0);
                    digits[at + chars] = leftTable[p[k]];
                    ++chars;
                }
                pos += kPairEntries;
                continue;
            }
            if (!upca && chars == 4 && !evenSeen && pos + kCentreEntries <= count &&
                CentreGuardInNode(ctx, node, runs + pos)) {
                ean8 = true;
                break;
            }
            failed = true;
            break;
        }
        if (failed) continue;
        if (!ean8 && !(pos + kCentreEntries <= count && CentreGuardInNode(ctx, node, runs + pos))) continue;
        pos += kCentreEntries;

        int n = 0;
        int firstWeight = 3;
        if (ean8) {
            std::memmove(digits, digits + 1, 4);
            n = 8;
        } else if (upca) {
            n = 12;
        } else {
            uint8_t firstDigit = t->ean13Parity[parities & 0x1F];
            if (firstDigit == 0) continue;
            digits[0] = firstDigit;
            n = 13;
            firstWeight = 1;
        }
        int rightChars = ean8 ? 4 : 6;
        if (!RightHalf(ctx, node, runs, pos, count, digits, n, rightChars, firstWeight)) continue;
        // The end guard closes the symbol: without it, a guard-like stretch
        // inside a longer symbol (an EAN-8 inside a UPC-A, entered through
        // its bar ends) reads with a tenth of chance passing its check.
        if (!EndGuardInNode(ctx, node, runs, pos + kCharEntries * rightChars, count)) continue;
        return LinearReader_Accept(ctx, runs, first, digits, n - 1) ? 0 : 1;
    }
    ctx->dataLength = 0;
    return 1;
}

int LinearReader_DecodeEan(LinearScanContext* ctx, int16_t* runs, int count, int first) {
    return DecodeEanOrUpca(ctx, runs, count, first, false);
}

int LinearReader_DecodeUpca(LinearScanContext* ctx, int16_t* runs, int count, int first) {
    return DecodeEanOrUpca(ctx, runs, count, first, true);
}

int LinearReader_DecodeUpce(LinearScanContext* ctx, int16_t* runs, int count, int first) {
    if (!LinearReader_BeginDecode(ctx, runs, count, first)) return 1;
    const LinearTables* t = LinearReader_Tables();
    if (t == nullptr) return 1;
    for (const WidthSetNode* node = ctx->groupB; node != nullptr; node = node->next) {
        if (LinearReader_MatchStartInNode(ctx, node, LinearReader_StartUpce, runs + first) == nullptr) continue;
        LinearReader_NoteStart(ctx, runs, first);
        if (count - first < kUpceMinEntries) return 1;
        RaiseFrom(runs, first + kGuardEntries, count, kUpceRaise);
        uint8_t six[6];
        int parities = 0;   // 1 = L, first character highest
        bool failed = false;
        int pos = first + kGuardEntries;
        for (int chars = 0; chars < 6; chars += 2, pos += kPairEntries) {
            const WidthWindowSet* from = node->sets;
            int p[2];
            if (pos + kPairEntries > count || !PairInNode(ctx, runs + pos, t->upceLG, t->upceLG, false, &from, p)) {
                failed = true;
                break;
            }
            for (int k = 0; k < 2; ++k) {
                bool even = t->upceG[p[k]] != 0;
                parities = (parities << 1) | (even ? 0 : 1);
                six[chars + k] = t->upceLG[p[k]];
            }
        }
        if (failed) continue;
        uint8_t check = t->upceParity[parities & 0x3F];
        if (check == 0) continue;
        uint8_t digits[11];
        ExpandUpce(six, digits);
        if (CheckDigit(digits, 11, 3) != check - '0') continue;
        return LinearReader_Accept(ctx, runs, first, digits, 11) ? 0 : 1;
    }
    ctx->dataLength = 0;
    return 1;
}
