// The decoders' rules: check characters, lengths, limits and what is
// written, on zint symbols (some with parts exchanged to break one rule).
#include <gtest/gtest.h>

#include "tests/engine/recognition/barcode/linear/LinearTestSupport.h"

using namespace linear_test;

namespace {

constexpr int kZintCode39 = 8, kZintI2of5 = 3, kZintCodabar = 18, kZintCode128 = 20, kZintEan = 13,
              kZintCode93 = 25;
constexpr int kD = 4;   // module width of these cases

std::vector<int> Zint(int type, const std::string& data, const std::string& extra = "") {
    std::vector<int> m = ZintModules(type, data, extra);
    EXPECT_FALSE(m.empty()) << "zint " << type << " " << data;
    return m;
}

std::vector<int16_t> Runs(const std::vector<int>& modules) { return RunsFrom(modules, kD, Jitter::OnePixel, false); }

struct CheckCase {
    const char* input;
    uint16_t flags;
    uint32_t options;
    const char* expected;
};

// Code 39 with the verify switch (0x20), check removal (0x1000) and option
// bit 0: "ABCX" carries its modulo-43 check (10 + 11 + 12 = 33 = X); "125"
// fails it (1 + 2 = 3) but passes modulo 7 (12 mod 7 = 5); "124" fails both.
TEST(Code39, CheckCharacters) {
    const CheckCase cases[] = {
        {"ABCX", 0x3 | 0x20, 0, "ABCX"},
        {"ABCX", 0x3 | 0x20 | 0x1000, 0, "ABC"},
        {"125", 0x3 | 0x20, 0, "125"},
        {"124", 0x3 | 0x20, 0, "<not decoded>"},
        {"124", 0x3, 0, "124"},
        {"125", 0x3, 1, "125"},
        {"125", 0x3 | 0x1000, 1, "12"},
        {"124", 0x3, 1, "<not decoded>"},
    };
    for (const CheckCase& c : cases) {
        ReaderSession reader(LINEAR_CODE39, kD, 3, c.flags, 1, c.options);
        EXPECT_EQ(reader.Decode(Runs(WithRatio(Zint(kZintCode39, c.input), 3))), c.expected)
            << c.input << " flags " << c.flags << " options " << c.options;
    }
}

// A gap wider than the wide-bar maximum of the set that read the last
// character ends the call. Automatic module width on a 3-pixel symbol: the
// first list node that reads its start allows wide bars up to 16 pixels; a
// later node (module 4, up to 20) would read the symbol, gap of 18 and all,
// as a reader fixed at module width 4 shows.
TEST(Code39, WideGapEndsTheCall) {
    std::vector<int> modules = WithRatio(Zint(kZintCode39, "AB"), 3);
    std::vector<int16_t> runs = RunsFrom(modules, 3, Jitter::None, false);
    const int gapAfterA = 1 + 10 + 9;   // leading white, '*' and its gap, the nine elements of 'A'
    ASSERT_EQ(runs[gapAfterA], 3);
    runs[gapAfterA] = 18;
    {
        ReaderSession automatic(LINEAR_CODE39, 0);
        EXPECT_EQ(automatic.Decode(runs), "<not decoded>");
    }
    {
        ReaderSession fixed(LINEAR_CODE39, 4);
        EXPECT_EQ(fixed.Decode(runs), "AB");
    }
    runs[gapAfterA] = 9;
    ReaderSession automatic(LINEAR_CODE39, 0);
    EXPECT_EQ(automatic.Decode(runs), "AB");
}

// Interleaved 2 of 5: "1234567895" passes the check (weights 3, 1 from the
// left: 3 + 2 + 9 + 4 + 15 + 6 + 21 + 8 + 27 + 5 = 100); "1234567890" does
// not, and a failed check ends the call.
TEST(I2of5, CheckDigit) {
    const CheckCase cases[] = {
        {"1234567895", 0x3 | 0x20, 0, "1234567895"},
        {"1234567895", 0x3 | 0x20 | 0x1000, 0, "123456789"},
        {"1234567890", 0x3 | 0x20, 0, "<not decoded>"},
        {"1234567890", 0x3, 0, "1234567890"},
    };
    for (const CheckCase& c : cases) {
        ReaderSession reader(LINEAR_I2OF5, kD, 3, c.flags, 1, c.options);
        EXPECT_EQ(reader.Decode(Runs(Zint(kZintI2of5, c.input))), c.expected) << c.input;
    }
}

// The digit count: the runs after the start up to the first run too wide for
// an element. Three digits' worth of runs (an odd count) never reach the
// stop; a symbol whose runs end at its last bar is counted up to the end
// marker and decodes.
TEST(I2of5, DigitCount) {
    std::vector<int> modules = Zint(kZintI2of5, "1234");
    ReaderSession reader(LINEAR_I2OF5, kD);
    std::vector<int16_t> runs = Runs(modules);
    std::string text;

    // Start, pair "12", five more elements, stop: 18 runs counted, 3 digits.
    std::vector<int16_t> odd(runs.begin(), runs.begin() + 1 + 4 + 10 + 5);
    odd.insert(odd.end(), runs.end() - 4, runs.end());
    EXPECT_EQ(reader.DecodeWith(LinearReader_DecodeI2of5, odd, &text), 1);

    std::vector<int16_t> noTrailingWhite(runs.begin(), runs.end() - 1);
    EXPECT_EQ(reader.DecodeWith(LinearReader_DecodeI2of5, noTrailingWhite, &text), 0);
    EXPECT_EQ(text, "1234");
}

// Codabar with the verify switch off: what follows the white after the stop
// must be at least the quiet zone; at the end of the runs the symbol ends.
// With the switch on, the characters' values must add up to a multiple of 16
// (zint's --vers=1 adds that check character).
TEST(Codabar, EndOfSymbol) {
    std::vector<int16_t> runs = Runs(WithRatio(Zint(kZintCodabar, "A1234B"), 3));
    ReaderSession reader(LINEAR_CODABAR, kD);
    EXPECT_EQ(reader.Decode(runs), "1234");

    std::vector<int16_t> followed = runs;
    followed.back() = static_cast<int16_t>(3 * kD);   // the white after the stop
    followed.push_back(static_cast<int16_t>(2 * kD));  // a bar shorter than the quiet zone
    followed.push_back(200);
    ASSERT_LT(2 * kD, reader.ctx().quietZone);
    EXPECT_EQ(reader.Decode(followed), "<not decoded>");

    ReaderSession verifying(LINEAR_CODABAR, kD, 3, 0x3 | 0x20);
    EXPECT_EQ(verifying.Decode(runs), "<not decoded>") << "16 + 10 + 17 is no multiple of 16";
    std::string checked = verifying.Decode(Runs(WithRatio(Zint(kZintCodabar, "A1234B", "--vers=1"), 3)));
    ASSERT_EQ(checked.size(), 5u);
    EXPECT_EQ(checked.substr(0, 4), "1234");
    ReaderSession removing(LINEAR_CODABAR, kD, 3, 0x3 | 0x20 | 0x1000);
    EXPECT_EQ(removing.Decode(Runs(WithRatio(Zint(kZintCodabar, "A1234B", "--vers=1"), 3))), "1234");
}

// Code 128: set A value 65 writes byte 1; Shift (98) in set B writes byte
// 128 and the next character stays in set B (so the shifted control
// character 1 reads as "a"); the check character's bytes leave the data;
// data shorter than the minimum length are not decoded.
TEST(Code128, CodeSetsAndLengths) {
    {
        ReaderSession reader(LINEAR_CODE128, kD);
        EXPECT_EQ(reader.Decode(Runs(Zint(kZintCode128, "\\x01A", "--esc"))), std::string("\x01" "A"));
        EXPECT_EQ(reader.Decode(Runs(Zint(kZintCode128, "ab\\x01cd", "--esc"))), std::string("ab\x80" "acd"));
        EXPECT_EQ(reader.Decode(Runs(Zint(kZintCode128, "1234"))), "1234");
        EXPECT_EQ(reader.ctx().dataLength, 4);
    }
    ReaderSession three(LINEAR_CODE128, kD, 3, 0x3, 3);
    EXPECT_EQ(three.Decode(Runs(Zint(kZintCode128, "AB"))), "<not decoded>");
    ReaderSession two(LINEAR_CODE128, kD, 3, 0x3, 2);
    EXPECT_EQ(two.Decode(Runs(Zint(kZintCode128, "AB"))), "AB");
}

// Code 93 full ASCII: ($)A is byte 1, (%)V is "@", (+)Z is "z". Both check
// characters are verified: a symbol whose K is exchanged for another
// character is refused although C is right.
TEST(Code93, ShiftsAndChecks) {
    ReaderSession reader(LINEAR_CODE93, kD);
    EXPECT_EQ(reader.Decode(Runs(Zint(kZintCode93, "\\x01@z", "--esc"))), std::string("\x01@z"));

    std::vector<int> modules = Zint(kZintCode93, "TEST93");
    const size_t k = 6 + 6 * 6 + 6;   // start, six data characters, C
    ASSERT_EQ(modules.size(), k + 6 + 6 + 1);
    std::vector<int> wrongK = modules;
    std::copy(modules.begin() + 6, modules.begin() + 12, wrongK.begin() + static_cast<long>(k));   // K := 'T'
    EXPECT_EQ(reader.Decode(Runs(modules)), "TEST93");
    EXPECT_EQ(reader.Decode(Runs(wrongK)), "<not decoded>");
}

// The EAN check digit is verified: an EAN-13 whose last character is
// another symbol's check digit is refused.
TEST(Ean, WrongCheckDigitIsRefused) {
    std::vector<int> good = Zint(kZintEan, "400638133393");
    std::vector<int> other = Zint(kZintEan, "400638133394");
    ASSERT_EQ(good.size(), other.size());
    std::vector<int> bad = good;
    // The check character: the four elements before the three of the end guard.
    std::copy(other.end() - 7, other.end() - 3, bad.end() - 7);
    ASSERT_NE(bad, good);
    ReaderSession reader(LINEAR_EAN, kD);
    EXPECT_EQ(reader.Decode(Runs(good)), "400638133393");
    EXPECT_EQ(reader.Decode(Runs(bad)), "<not decoded>");
}

// EAN-8 and EAN-13 end on their end guard. A line entering a UPC-A symbol
// through its bar ends may meet a clipped bar of one module and a space
// before its third character: a guard-like start, then four left
// characters, the real centre guard and four right characters, whose last
// passes as the check digit of the seven before it one time in ten (here
// '9' for 9258722); what follows is a character, not the end guard.
TEST(Ean, EndsOnItsEndGuard) {
    const std::vector<int> upca = Zint(34, "70925872299");
    ASSERT_EQ(upca.size(), 59u);
    std::vector<int> inner = {1, 1, 1};
    inner.insert(inner.end(), upca.begin() + 11, upca.end());
    std::vector<int> ean8 = Zint(kZintEan, "9258722");
    ReaderSession reader(LINEAR_EAN, kD);
    EXPECT_EQ(reader.Decode(Runs(upca)), "070925872299");
    EXPECT_EQ(reader.Decode(Runs(ean8)), "9258722");
    EXPECT_EQ(reader.Decode(Runs(inner)), "<not decoded>");
    // The EAN-8 symbol with its end guard's last bar gone is no symbol either.
    ean8.resize(ean8.size() - 2);
    EXPECT_EQ(reader.Decode(Runs(ean8)), "<not decoded>");
}

// Symbols with more characters than the 256-byte data area are refused, not
// cut short; a little shorter, they decode. Interleaved 2 of 5 and Codabar
// repeat a character of a zint symbol; Code 128 repeats set C value 12 and
// ends with the check character its checksum needs.
std::vector<int> Repeat(const std::vector<int>& modules, size_t from, size_t length, int times) {
    std::vector<int> out(modules.begin(), modules.begin() + static_cast<long>(from));
    for (int t = 0; t < times; ++t)
        out.insert(out.end(), modules.begin() + static_cast<long>(from),
                   modules.begin() + static_cast<long>(from + length));
    out.insert(out.end(), modules.begin() + static_cast<long>(from + length), modules.end());
    return out;
}

std::vector<int> Code128C(int pairs) {
    // Value v alone in set C: zint's "vvvv" is start C, v, v, check, stop.
    auto value = [](int v) {
        char digits[16];
        std::snprintf(digits, sizeof digits, "%02d%02d", v, v);
        std::vector<int> m = ZintModules(kZintCode128, digits);
        return std::vector<int>(m.begin() + 6, m.begin() + 12);
    };
    std::vector<int> start = ZintModules(kZintCode128, "1212");
    std::vector<int> out(start.begin(), start.begin() + 6);
    std::vector<int> twelve = value(12);
    long checksum = 105;
    for (int k = 1; k <= pairs; ++k) {
        out.insert(out.end(), twelve.begin(), twelve.end());
        checksum += 12L * k;
    }
    std::vector<int> check = value(static_cast<int>(checksum % 103));
    out.insert(out.end(), check.begin(), check.end());
    out.insert(out.end(), start.end() - 7, start.end());
    return out;
}

TEST(DataArea, LongerSymbolsAreRefused) {
    std::vector<int> i2of5 = Zint(kZintI2of5, "12");
    std::vector<int> codabar = Zint(kZintCodabar, "A1B");
    struct LongCase {
        uint16_t mask;
        std::vector<int> fits, tooLong;
        size_t fitsLength;
    } cases[] = {
        {LINEAR_I2OF5, Repeat(i2of5, 4, 10, 128), Repeat(i2of5, 4, 10, 129), 256},
        {LINEAR_CODABAR, Repeat(codabar, 8, 8, 256), Repeat(codabar, 8, 8, 257), 256},
        {LINEAR_CODE128, Code128C(128), Code128C(129), 256},
    };
    for (const LongCase& c : cases) {
        ReaderSession reader(c.mask, 2);
        EXPECT_EQ(reader.Decode(RunsFrom(c.fits, 2, Jitter::None, false)).size(), c.fitsLength) << c.mask;
        EXPECT_EQ(reader.Decode(RunsFrom(c.tooLong, 2, Jitter::None, false)), "<not decoded>") << c.mask;
    }
}

// Runs cut off inside a symbol never give the symbol's data and never read
// past the last run: every prefix of a symbol, with and without the
// trailing white.
TEST(DataArea, TruncatedSymbolsAreNotDecoded) {
    const struct {
        uint16_t mask;
        int type;
        const char* data;
        const char* decoded;
        size_t untestedTail;   // end guard, Code 128's last stop bar, Code 93's termination bar
    } symbols[] = {{LINEAR_CODE39, kZintCode39, "TRUNC", "TRUNC", 0},
                   {LINEAR_I2OF5, kZintI2of5, "123456", "123456", 0},
                   {LINEAR_CODABAR, kZintCodabar, "A123B", "123", 0},
                   {LINEAR_2OF5, 4, "123", "123", 0},
                   {LINEAR_CODE128, kZintCode128, "Trunc", "Trunc", 1},
                   {LINEAR_EAN, kZintEan, "400638133393", "400638133393", 3},
                   {LINEAR_UPCA, 34, "03600029145", "03600029145", 3},
                   {LINEAR_UPCE, 37, "0425261", "04210000526", 6},
                   {LINEAR_CODE93, kZintCode93, "TRUNC", "TRUNC", 1}};
    for (const auto& s : symbols) {
        std::vector<int> modules = Zint(s.type, s.data);
        if (s.mask & LINEAR_GROUP_A) modules = WithRatio(modules, 3);
        ReaderSession reader(s.mask, kD);
        ASSERT_EQ(reader.Decode(RunsFrom(modules, kD, Jitter::None, false)), s.decoded);
        for (size_t n = 1; n + s.untestedTail < modules.size(); n += 2) {
            std::vector<int> cut(modules.begin(), modules.begin() + static_cast<long>(n));
            std::vector<int16_t> runs = RunsFrom(cut, kD, Jitter::None, false);
            EXPECT_NE(reader.Decode(runs), s.decoded) << s.mask << " cut at " << n;
            runs.pop_back();
            EXPECT_NE(reader.Decode(runs), s.decoded) << s.mask << " cut at " << n << " without white";
        }
    }
}

}  // namespace

namespace {

// Real symbols with some runs changed to random widths, and pure random
// runs, offered with every symbology enabled at fixed and automatic module
// widths: whatever they decode to, the decoders stay inside the runs and the
// data area (the sanitizer build checks every access).
TEST(DataArea, DamagedAndRandomRunsStayInBounds) {
    const struct {
        int type;
        const char* data;
    } symbols[] = {{kZintCode39, "DAMAGE"}, {kZintI2of5, "12345678"}, {kZintCodabar, "A12345B"}, {4, "1234"},
                   {kZintCode128, "Damage 128"}, {kZintEan, "400638133393"}, {kZintEan, "9638507"},
                   {37, "0425261"}, {kZintCode93, "DAMAGE"}};
    std::mt19937 rng(44);
    const uint16_t all = LINEAR_ALL_SYMBOLOGIES & ~LINEAR_POSTNET;
    for (uint16_t moduleWidth : {0, 2, 3, 5, 8, 14}) {
        ReaderSession reader(all, moduleWidth, moduleWidth % 2 ? 2 : 3, 0x3 | 0x20 | 0x1000);
        int d = moduleWidth == 0 ? 4 : moduleWidth;
        for (const auto& s : symbols) {
            std::vector<int16_t> clean = RunsFrom(ZintModules(s.type, s.data), d, Jitter::None, false);
            for (int n = 0; n < 60; ++n) {
                std::vector<int16_t> runs = clean;
                int changes = 1 + static_cast<int>(rng() % 4);
                for (int k = 0; k < changes; ++k)
                    runs[1 + rng() % (runs.size() - 1)] = static_cast<int16_t>(1 + rng() % (6 * d));
                if (rng() % 3 == 0) runs.resize(2 + rng() % (runs.size() - 1));
                if (n % 2) std::reverse(runs.begin() + 1, runs.end() - 1);
                EXPECT_LE(reader.DecodeTryingEach(runs).size(), static_cast<size_t>(LINEAR_DATA_BYTES));
            }
        }
        for (int n = 0; n < 100; ++n) {
            size_t count = 2 + rng() % (n % 10 == 0 ? RUN_BUFFER_ENTRIES - 3 : 80);
            int widest = 1 + static_cast<int>(rng() % 60);
            std::vector<int16_t> runs(count);
            for (int16_t& w : runs) w = static_cast<int16_t>(1 + rng() % widest);
            EXPECT_LE(reader.DecodeTryingEach(runs).size(), static_cast<size_t>(LINEAR_DATA_BYTES));
        }
    }
}

}  // namespace
