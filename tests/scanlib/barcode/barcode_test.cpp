// The engine table and the BARCODE_ functions: names, selection, the errors
// of an engine that is not there, result limits and the outside engines'
// mapping tables.
#include "scanlib/barcode/barcode_engine.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "scanlib/attach.h"
#include "scanlib/barcode/outside_engines.h"
#include "scanlib/errors.h"

namespace {

// Starts each test with the native engine selected, since the selection belongs to the library and
// a test may leave another one behind. The library is attached only if it never was, and a failed
// selection here keeps the test body from running.
class BarcodeApi : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!LibraryEverAttached()) NIMBREL_Attach();
    SuppressErrorMessages(1);
    ASSERT_TRUE(BARCODE_SelectEngine(1));
  }
};

TEST_F(BarcodeApi, TypeNames) {
  struct Case {
    int bit;
    const char* name;
  } cases[] = {{0x40, "Code 128"}, {0x3, "0x0003"}, {0, "<unknown>"}, {0x10, "Code 39"},
               {0x80, "Interleaved 2 of 5"}, {0x8000000, "Patch Code"}, {0x20000, "Micro QR Code"},
               {0x10000000, "checksums"}, {0x123456, "0x123456"}};
  // Only a known single value has a name. Others come out in hex with at least four digits, so 0x3
  // gives 0x0003 and 0x123456 keeps its six, while 0 has a text of its own.
  for (const Case& c : cases) EXPECT_STREQ(BARCODE_TypeName(c.bit), c.name) << c.bit;
}

TEST_F(BarcodeApi, EngineTableAndSelection) {
  const char* names[] = {"None", "Native", "Axtel", "LeadTools V15", "Black Ice", "LeadTools V16", "INBarcode",
                         "Honeywell SwiftDecoder"};
  // The names are listed by engine index, so a new engine needs its name at the same place here.
  for (int i = 0; i < kBarcodeEngineCount; ++i) EXPECT_STREQ(BARCODE_EngineName(i), names[i]);
  EXPECT_STREQ(BARCODE_EngineName(8), "");
  EXPECT_STREQ(BARCODE_EngineName(-1), "");
  // The Patch Code bit 0x8000000 together with the Code 39 bit 0x10.
  EXPECT_EQ(BarcodeEngineAt(1)->SupportedSymbologies(), 0x8000010);

  // The outside engines' libraries are absent: selecting them fails twice
  // (the failed load is remembered) and the native engine stays selected.
  for (int index : {2, 3, 4, 5, 6, 7, 8, -1}) {
    // 8 and -1 lie outside the table and are refused in the same way.
    EXPECT_FALSE(BARCODE_SelectEngine(index)) << index;
    EXPECT_FALSE(BARCODE_SelectEngine(index)) << index;
    EXPECT_EQ(BARCODE_SelectedEngine(), 1) << index;
  }
}

TEST_F(BarcodeApi, NoneEngineAndBadArguments) {
  HDIB page = DibCreate(8, 64, 64, 1);
  ASSERT_TRUE(BARCODE_SelectEngine(0));
  EXPECT_EQ(BARCODE_Recognize(page, 10, kSymCode39), -1);
  EXPECT_EQ(TWAIN_LastErrorCode(), 50);
  EXPECT_NE(std::strstr(TWAIN_LastErrorText(), "Engine(None) not available"), nullptr) << TWAIN_LastErrorText();
  // With a working engine selected again, the failures below come from the arguments.
  ASSERT_TRUE(BARCODE_SelectEngine(1));

  TWAIN_ClearError();
  EXPECT_EQ(BARCODE_Recognize(page, 0, kSymCode39), -3);
  EXPECT_EQ(TWAIN_LastErrorCode(), 57);
  TWAIN_ClearError();
  EXPECT_EQ(BARCODE_Recognize(page, -2, kSymCode39), -3);
  TWAIN_ClearError();
  EXPECT_EQ(BARCODE_Recognize(nullptr, 10, kSymCode39), -3);
  // A count of -1 or above 64 becomes the store's 64, and a smaller positive one stays. Recognize
  // refuses 0 and -2 instead of adjusting them.
  EXPECT_EQ(CBarcodeEngine::EffectiveMaxCount(-1), 64);
  EXPECT_EQ(CBarcodeEngine::EffectiveMaxCount(65), 64);
  EXPECT_EQ(CBarcodeEngine::EffectiveMaxCount(3), 3);
  EXPECT_EQ(BARCODE_Recognize(page, -1, kSymCode39), 0);  // -1 is the full store

  // Readers outside the last analysis give the neutral values.
  double l = 1, t = 1, r = 1, b = 1;
  EXPECT_STREQ(BARCODE_Text(0), "");
  EXPECT_EQ(BARCODE_Type(0), 0);
  EXPECT_FALSE(BARCODE_GetRect(0, &l, &t, &r, &b));
  EXPECT_FALSE(BARCODE_GetRect(0, &l, nullptr, &r, &b));
  EXPECT_EQ(TWAIN_LastErrorCode(), 0);  // the urgent report clears what it showed
  DibFree(page);
}

// An engine that finds the symbols it is handed.
class ScriptedEngine : public CBarcodeEngine {
 public:
  ScriptedEngine() : CBarcodeEngine("Scripted", 0xFF) {}
  // Ignores the bitmap and offers five symbols, Code 39 at 0, 2 and 4 and Interleaved 2 of 5 at 1
  // and 3. The limit and the mask must be set before the first AddSymbol, which filters by them;
  // clearing first lets one engine be run again.
  int DibAnalyze(HDIB, int maxCount, int requested, int) override {
    ClearResults();
    maxCount_ = EffectiveMaxCount(maxCount);
    requested_ = requested;
    for (int i = 0; i < 5; ++i)
      AddSymbol(i % 2 ? kSymI2of5 : kSymCode39, 2, strdup(i % 2 ? "12" : "AB"), {i, i, i + 10, i + 10}, 0);
    return count_;
  }
  const char* Text(int i) override { return StoredText(i); }
  int Type(int i) override { return StoredType(i); }
};

// Of the five symbols offered, the Code 39 mask keeps three and both masks keep all five. With a
// limit of 2 the first two fill the store and the rest are dropped, and Code 128 matches none.
TEST(BarcodeStore, AddSymbolFiltersByMaskAndFullStore) {
  ScriptedEngine engine;
  struct Case {
    int max, mask, count;
  } cases[] = {{64, kSymCode39, 3}, {64, kSymCode39 | kSymI2of5, 5}, {2, kSymCode39 | kSymI2of5, 2},
               {64, kSymCode128, 0}};
  for (const Case& c : cases) {
    EXPECT_EQ(engine.DibAnalyze(nullptr, c.max, c.mask, 1), c.count) << c.max << " " << c.mask;
    for (int i = 0; i < c.count; ++i) EXPECT_TRUE(engine.Type(i) & c.mask);
  }
  int l, t, r, b;
  EXPECT_TRUE(engine.GetRect(0, &l, &t, &r, &b) == false);  // the last case kept nothing
  EXPECT_EQ(engine.Orientation(0), -1);
}

TEST(OutsideEngines, MappingTables) {
  // Full ASCII Code 39 is requested as the plain Code 39 type, so the way back below can only give
  // kSymCode39.
  EXPECT_EQ(LeadTypesOfRequest(kSymCode39Full), 0x80000010u);
  EXPECT_EQ(SymbologyOfLeadType(0x80000010u), kSymCode39);
  EXPECT_EQ(SymbologyOfLeadType(0x80000040u), kSymI2of5);
  // An unknown type number gives -1 here, whereas the name lookups below give 0.
  EXPECT_EQ(SymbologyOfLeadType(0x12345u), -1);
  EXPECT_EQ(SymbologyOfINBarcodeName("EAN13"), kSymEan13);
  EXPECT_EQ(SymbologyOfINBarcodeName("2/5I"), kSymI2of5);
  EXPECT_EQ(SymbologyOfINBarcodeName("qr"), 0);
  EXPECT_EQ(SymbologyOfBlackIceName("interleaved 2 from 5"), kSymI2of5);
  EXPECT_EQ(SymbologyOfBlackIceName("Code93"), 0);
  struct Sd {
    int symbology;
    char modifier;
    int extended, result;
  } sd[] = {{0x4000, 0, 1, kSymMicroQr}, {0x4000, 0, 0, kSymQr}, {4, 'E', 0, kSymEan13}, {4, 'c', 0, kSymUpcE},
            {4, 'x', 0, 0}, {32, 0x10, 0, kSymCode39Full}, {32, 0, 0, kSymCode39}, {4096, 0, 1, kSymMicroPdf417},
            {999, 0, 0, 0}};
  // The modifier tells apart kinds that share a number: 4 is EAN-13 with E, UPC-E with c and
  // nothing with x. The extended flag picks the micro form, so 0x4000 is Micro QR with 1 and QR
  // with 0.
  for (const Sd& c : sd)
    EXPECT_EQ(SymbologyOfSwiftDecoder(c.symbology, c.modifier, c.extended), c.result) << c.symbology;
}

}  // namespace
