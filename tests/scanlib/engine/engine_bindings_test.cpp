// The engine bindings: the operations string, the settings allow-list, the
// report reading, the error mapping and the page run through a stand-in
// engine and through the real one.
#include "scanlib/engine_bindings.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "scanlib/attach.h"
#include "scanlib/dib/dib_api.h"
#include "scanlib/errors.h"

namespace {

// CRLF closes the pieces of the operations string. The exact comparisons below include it, so a
// change to a line end or to the order of the pieces shows up as a failure.
const std::string kCrLf = "\r\n";
// The default options add these three settings to a 24-bit page, after the place of
// _DoBinarization_ and before the rotation. They stay when a settings text takes _DoBinarization_
// out, and a 1-bit page gets none of them.
const std::string kContrast =
    "_LoadSetting_<PropertyName=\"intelligent_contrast_enabled\" Value=\"1\" Comment=\"DEFAULT 0\"/>";
const std::string kBrightness =
    "_LoadSetting_<PropertyName=\"intelligent_brightness_enabled\" Value=\"1\" Comment=\"DEFAULT "
    "0\"/>";
const std::string kClarity =
    "_LoadSetting_<PropertyName=\"CBinarize.Do_Adv_Clarity.Bool\" Value=\"1\" Comment=\"DEFAULT "
    "0\"/>";

// The options, the error record and the engine table outlive a single test. The fixture therefore
// puts the options back on both sides of a test and clears the error first, because a recorded
// error would keep later ones out of the record.
class EngineBindings : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { NIMBREL_Attach(); }
  static void TearDownTestSuite() { NIMBREL_Detach(); }
  void SetUp() override {
    ZMT_ResetOptions();
    TWAIN_ClearError();
  }
  void TearDown() override {
    ZMT_ResetOptions();
    // A null table takes out what a FakeEngine test installed, so the test at the end of this file
    // can derive from this fixture and still reach the real engine.
    ZMT_SetEngineApi(nullptr);
  }
};

TEST_F(EngineBindings, DefaultOperationsOnColourAndBitonalPages) {
  EXPECT_EQ(ZMT_BuildOperations(ZMT_Options(), 24),
            "_DoSkewCorrectionAlt_" + kCrLf + "_DoCropCorrection_" + kCrLf + "_DoBinarization_" +
                kCrLf + kContrast + kCrLf + kBrightness + kCrLf + kClarity + kCrLf +
                "_Do90DegreeRotation_4" + kCrLf);
  // Despeckling takes a different form by depth: a 1-bit page gets a _LoadSetting_ property, while
  // an 8-bit page gets the operation _DoDespeck_2.
  ZMT_Despeckle(1);
  EXPECT_EQ(ZMT_BuildOperations(ZMT_Options(), 1),
            "_DoSkewCorrectionAlt_" + kCrLf + "_DoCropCorrection_" + kCrLf +
                "_LoadSetting_<PropertyName=\"Despeckle_enable_despeckle\" Value=\"1\" "
                "Comment=\"DEFAULT 0\"/>" +
                kCrLf + "_Do90DegreeRotation_4" + kCrLf);
  EXPECT_NE(ZMT_BuildOperations(ZMT_Options(), 8).find("_DoDespeck_2\r\n"), std::string::npos);
}

TEST_F(EngineBindings, OutputTypeChoiceAndSuppressedBackground) {
  // Binarization must be off here for the other output types to show. 0x100 has a zero low byte,
  // so gray output stays off and the choice falls to colour detection.
  ZMT_Binarize(0);
  ZMT_Grayscale(0x100);  // only the low byte counts
  ZMT_AutoColor(1);
  ZMT_SuppressBackgroundColor(1);
  std::string ops = ZMT_BuildOperations(ZMT_Options(), 24);
  EXPECT_EQ(ops.find("_DoGrayOutput_"), std::string::npos);
  // The background setting follows the detection tag directly, without a CRLF between them, so the
  // two form one line of the string.
  EXPECT_NE(ops.find("_DoColorDetection__LoadSetting_<PropertyName=\"ColorDetect."
                     "DropBGColorForBitonalFG\" Value=\"1\" Comment=\"DEFAULT 0\"/>\r\n"),
            std::string::npos);
  // Automatic colour is still switched on at this point, yet gray output wins and
  // _DoColorDetection_ disappears. The output types exclude each other in the built string.
  ZMT_Grayscale(1);
  ops = ZMT_BuildOperations(ZMT_Options(), 24);
  EXPECT_NE(ops.find("_DoGrayOutput_\r\n"), std::string::npos);
  EXPECT_EQ(ops.find("_DoColorDetection_"), std::string::npos);
}

TEST_F(EngineBindings, SettingsTextSuppressesDuplicatesOnlyInTheCopy) {
  // The three leading blanks are dropped on storing, while the blank between the two operations is
  // kept.
  ASSERT_TRUE(ZMT_LoadSettings("   _DoGrayOutput_ _DoCropCorrection_"));
  EXPECT_STREQ(ZMT_Options().settingsText, "_DoGrayOutput_ _DoCropCorrection_");
  ZmtOptions copy = ZMT_Options();
  // The text names gray output and cropping, so the copy loses its own _DoBinarization_ and
  // _DoCropCorrection_. The page then gets one output type and one crop, both from the text, which
  // is appended last.
  ZMT_SuppressDuplicateOps(&copy, copy.settingsText);
  std::string ops = ZMT_BuildOperations(copy, 24);
  EXPECT_EQ(ops, "_DoSkewCorrectionAlt_" + kCrLf + kContrast + kCrLf + kBrightness + kCrLf +
                     kClarity + kCrLf + "_Do90DegreeRotation_4" + kCrLf +
                     "_DoGrayOutput_ _DoCropCorrection_" + kCrLf);
  EXPECT_EQ(ZMT_Options().Binarize, 1);  // the stored option stays on

  // A text that starts with a bare property is accepted, and by the time it is in the operations
  // string it carries the _LoadSetting_ tag in front.
  ASSERT_TRUE(ZMT_LoadSettings(" <PropertyName=\"CBarcode.BarPerPageMax.Int\" Value=\"3\" />"));
  ops = ZMT_BuildOperations(ZMT_Options(), 1);
  EXPECT_NE(ops.find("\r\n_LoadSetting_<PropertyName=\"CBarcode.BarPerPageMax.Int\" Value=\"3\" "
                     "/>\r\n"),
            std::string::npos);
  // Null counts as success and removes the stored text. A 1-bit page with default options has no
  // _LoadSetting_ of its own, so finding none proves that the text is gone.
  ASSERT_TRUE(ZMT_LoadSettings(nullptr));
  EXPECT_EQ(ZMT_BuildOperations(ZMT_Options(), 1).find("_LoadSetting_"), std::string::npos);
}

TEST_F(EngineBindings, PatchCodeAndNoDetectPieces) {
  // ZMT_ClearOptions switches the defaults off, unlike ZMT_ResetOptions, which restores them. What
  // remains comes from the two options set next, so the whole string can be compared.
  ZMT_ClearOptions();
  ZMT_NoDetectPage(1);
  ZMT_PatchCodeDetection(1);
  // The no-detect setting has a line to itself. The barcode operation and its four settings run
  // together and share one CRLF at the end.
  EXPECT_EQ(ZMT_BuildOperations(ZMT_Options(), 24),
            "_LoadSetting_<PropertyName=\"CSkewDetect.page_already_deskewed_and_cropped\" "
            "Value=\"1\" Comment=\"DEFAULT 0\" />\r\n"
            "_DoBarcodeDetection_"
            "_LoadSetting_<PropertyName=\"CBarcode.BC_PatchCodeAll.Bool\" Value=\"1\" "
            "Comment=\"DEFAULT 0\"/>"
            "_LoadSetting_<PropertyName=\"CBarcode.PatchWidthThick.Int\" Value=\"180\" "
            "Comment=\"DEFAULT 200\" />"
            "_LoadSetting_<PropertyName=\"CBarcode.PatchWidthMargin.Int\" Value=\"30\" "
            "Comment=\"DEFAULT 10\" />"
            "_LoadSetting_<PropertyName=\"CSkewDetect.keep_filler_if_no_crop.Bool\" Value=\"1\" "
            "/>\r\n");
}

TEST_F(EngineBindings, SettingsTextOutsideTheAllowListIsRefused) {
  // Each entry breaks the grammar in one place or names something outside the list. A bare
  // property may open a text, as an earlier test shows, but a second bare one after it is refused,
  // and _DoDespeck_ needs its number.
  const char* refused[] = {
      // settings files, in the path form and hidden in a property form
      "<C:/secrets/settings.xml>",
      "_LoadSetting_</etc/passwd>",
      "_DoCropCorrection_ _LoadSetting_<x.xml>",
      "_LoadSetting_ <settings.INI>",
      "_LoadSetting_<PropertyName=\"a\"/../../evil.ini>",
      "<PropertyName=\"a\"/../x.XML>",
      "<PropertyName=\"A.b\" Value=\"1\" Comment=\"_LoadSetting_<x.ini>\"/>",
      // image files, document ids, external geometry
      "_SaveFrontImage_</tmp/page.tif>",
      "_LoadBackImage_<back.bmp>",
      "_DocID_<invoice>",
      "_ExternalCornersFront_ TL: 1, 2 TR: 3, 4 BL: 5, 6 BR: 7, 8",
      // timing, dump, net-file and text-typed keys
      "<PropertyName=\"CODMEL.GXN_Timing_Pathfilename.String\" Value=\"/tmp/t\" />",
      "<PropertyName=\"CDumpImg.dump_src_images\" Value=\"1\" />",
      "<PropertyName=\"COrient.Name.Str\" Value=\"12\" />",
      // values that are no numbers, tags inside keys and values
      "<PropertyName=\"A.b\" Value=\"_LoadSetting_</etc/x>\" />",
      "<PropertyName=\"A.b\" Value=\"on\" />",
      "<PropertyName=\"A_DoHoleFill_b\" Value=\"1\" />",
      // anything between or after the pieces
      "_DoHoleFill_ hello",
      "<PropertyName=\"A.b\" Value=\"1\"/> <PropertyName=\"A.c\" Value=\"1\"/>",
      "<PropertyName=\"A.b\" Value=\"1\"",
      "_DoDespeck_",
      "_DoUnknownThing_",
  };
  for (const char* text : refused) {
    TWAIN_ClearError();
    // A valid text is stored first, so the null check below proves that a refusal also throws away
    // the earlier text. Without this line the pointer would be null from the start and prove
    // nothing.
    ASSERT_TRUE(ZMT_LoadSettings("_DoHoleFill_"));
    EXPECT_FALSE(ZMT_LoadSettings(text)) << text;
    EXPECT_EQ(ZMT_Options().settingsText, nullptr) << text;
    EXPECT_EQ(TWAIN_LastErrorCode(), 57) << text;
  }
  // These mark the edges of what is accepted: pieces may touch or be split by blanks or CRLF, and
  // numbers may be negative, fractional or a comma list.
  const char* allowed[] = {
      "_DoHoleFill_ _Do90DegreeRotation_2",
      "<PropertyName=\"CBinarize.Contrast_Slider_Pos.Int\" Value=\"2\" />",
      "_DoDespeck_3_LoadSetting_<PropertyName=\"EdgeCleanup.enable\" Value=\"1\" />",
      "_DoBarcodeDetection_1,6,102\r\n_BarcodeMaxPerImage_ 4\r\n_DoPreview_ _DocDimSmall_8.5",
      "_LoadSetting_<PropertyName=\"CSkewDetect.min_ok_skew_confidence\" Value=\"-1\" Comment=\"DEFAULT 0\"/>",
  };
  for (const char* text : allowed) EXPECT_TRUE(ZMT_LoadSettings(text)) << text;
}

TEST_F(EngineBindings, ReportReadingTakesOnlyItsOwnLines) {
  struct Case {
    const char* report;
    bool blank;
    char code;
  };
  // The patch code is the character after "PatchCode", so PatchCodeT gives 'T' and the unknown 9
  // gives 0. In the Code39 record of size 24, the data run from the first line feed through the
  // one after "blank", so the blank sentence lies inside the barcode data.
  const Case cases[] = {
      {"Image processed\n   Front side is blank\n", true, 0},
      {"x\n   Back side is blank\n", true, 0},
      {"Barcodes Begin (Format 1)\nBarCodesFound,1\n"
       "BarCodeData,n,TypeNum,TypeName,DataFmtNum,DataSize,Data\n"
       "BarCodeData,0,10,PatchCode,1,10,PatchCodeT\nBarcodes End\n",
       false, 'T'},
      {"BarCodeData,n,TypeNum,TypeName,DataFmtNum,DataSize,Data\n"
       "BarCodeData,0,10,PatchCode,1,10,PatchCode9\n",
       false, 0},
      // Barcode data that print the blank line or a patch marker fake nothing.
      {"BarCodeData,n,TypeNum,TypeName,DataFmtNum,DataSize,Data\n"
       "BarCodeData,0,6,Code39,1,24,\n   Front side is blank\n\n",
       false, 0},
      {"BarCodeData,n,TypeNum,TypeName,DataFmtNum,DataSize,Data\n"
       "BarCodeData,0,6,Code39,1,16,1,10,PatchCode1\n",
       false, 0},
      {"side is blank 1,10,PatchCode1", false, 0},
  };
  for (const Case& c : cases) {
    // Both results start out wrong for a report that says nothing. No case expects 'x', so the
    // reader has to write the code each time, even when it is 0.
    bool blank = true;
    char code = 'x';
    ZMT_ReadReport(c.report, &blank, &code);
    EXPECT_EQ(blank, c.blank) << c.report;
    EXPECT_EQ(code, c.code) << c.report;
  }
}

TEST_F(EngineBindings, EngineErrorMapping) {
  struct Case {
    int result;
    int code;
    const char* text;
  };
  // -1 has a code of its own, and -2 to -6 share code 52 with differing texts. Results without an
  // entry, negative or positive, become code 86 with the number appended, as in "OZMT_ProcessPage
  // => 7".
  const Case cases[] = {
      {0, 0, ""},
      {-1, 35, "OZMT_ProcessPage"},
      {-2, 52, "OZMT (pixeltype or depth?)"},
      {-3, 52, "OZMT - invalid DPI"},
      {-4, 52, "OZMT - invalid width or height"},
      {-5, 52, "OZMT - bad linewidth or bad channel"},
      {-6, 52, "OZMT - bad linewidth or bad channel"},
      {-88, 86, "OZMT_ProcessPage => -88"},
      {7, 86, "OZMT_ProcessPage => 7"},
  };
  for (const Case& c : cases) {
    // The buffer starts with text in it, so the success case has to empty it actively.
    char text[100] = "junk";
    EXPECT_EQ(ZMT_MapEngineError(c.result, "OZMT_ProcessPage", text, sizeof text), c.code);
    EXPECT_STREQ(text, c.text);
  }
  char text[100];
  // The buffer has room for 99 characters, but the result stops at 64. The limit therefore belongs
  // to the mapping and not to the size passed in.
  std::string longName(100, 'n');
  ZMT_MapEngineError(-50, longName.c_str(), text, sizeof text);
  EXPECT_EQ(strlen(text), 64u);
}

// ---- a stand-in engine ----------------------------------------------------------

struct Fake {
  // The first two results are chosen by a test and handed back by the fake, with 0 for success.
  // The ops, seen and firstRow fields record what the bindings passed in.
  int32_t initResult = 0;
  int32_t pageResult = 0;
  std::string ops;
  std::string report;
  // This copies the image descriptor but not its pixels, which still belong to the caller. That is
  // why firstRow keeps its own bytes for checks after the call.
  EngineImage seen{};
  std::vector<uint8_t> firstRow;
  int outBits = 0;  // 0: echo the input
  // outPixels and outRows own the memory the output image points into, so they have to live on
  // after the page function returns.
  std::vector<uint8_t> outPixels;
  std::vector<uint8_t*> outRows;
  int released = 0;
  OzmtInitBlock initBlock{};
} g_fake;

// The lambdas are matched to the members of ZmtEngineApi by position, so their order must follow
// that struct. They have to convert to plain function pointers and so cannot capture, which is why
// their state sits in g_fake.
const ZmtEngineApi kFakeApi = {
    [](OzmtInitBlock b) {
      g_fake.initBlock = b;
      return g_fake.initResult;
    },
    []() { return (int32_t)0; },
    [](char* text, int32_t size) { snprintf(text, (size_t)size, "fake 1.0"); },
    [](const char* ops, char* report, int32_t size, const EngineImage* in, EngineImage* out,
       EngineImage*, const EngineImage*, EngineImage*, EngineImage*, ProgressCallback,
       void*) -> int32_t {
      g_fake.ops = ops;
      g_fake.seen = *in;
      g_fake.firstRow.assign(in->rows[0], in->rows[0] + in->stride);
      snprintf(report, (size_t)size, "%s", g_fake.report.c_str());
      // The failure leaves before the output image is touched, but after the report is written.
      // The bindings have to cope with an output descriptor the engine never filled.
      if (g_fake.pageResult) return g_fake.pageResult;
      int bits = g_fake.outBits ? g_fake.outBits : in->bits;
      *out = *in;
      out->bits = bits;
      out->channels = bits == 24 ? 3 : 1;
      // Rows are padded to whole 32-bit words: 8 pixels at 1 bit take 4 bytes, and 8 pixels at 24
      // bits take 24.
      out->stride = ((in->width * bits + 31) / 32) * 4;
      // The tests feed pages at 300 or 150 dpi, so a resolution of 200 on the result can have come
      // only from the engine's output.
      out->xDpi = 200;
      out->yDpi = 200;
      g_fake.outPixels.assign((size_t)out->stride * (size_t)in->height, 0x5A);
      g_fake.outRows.resize((size_t)in->height);
      for (int y = 0; y < in->height; y++)
        g_fake.outRows[(size_t)y] = g_fake.outPixels.data() + (size_t)y * (size_t)out->stride;
      out->rows = g_fake.outRows.data();
      // The copy of the input descriptor brought its buffer pointer along. Clearing it keeps the
      // output from claiming the caller's memory.
      out->buffer = nullptr;
      return 0;
    },
    [](EngineImage* image) {
      // Nothing is freed, because the pixels belong to g_fake. The count lets tests check that the
      // output is handed back exactly once.
      g_fake.released++;
      *image = EngineImage{};
    },
};

// The base set-up runs first, then the record is emptied and the fake table installed. The base
// TearDown takes the table out again, so none is needed here.
class FakeEngine : public EngineBindings {
 protected:
  void SetUp() override {
    EngineBindings::SetUp();
    g_fake = Fake{};
    ZMT_SetEngineApi(&kFakeApi);
  }
};

// Every settings value the engine would load, read as the engine reads the
// string: the text between the first "<" after each "_LoadSetting_" and the
// next ">".
std::vector<std::string> LoadSettingValues(const std::string& ops) {
  std::vector<std::string> values;
  // The search resumes one character after the last tag's start, not after its value, so a tag
  // hidden inside another tag's value is found too.
  for (size_t at = ops.find("_LoadSetting_"); at != std::string::npos; at = ops.find("_LoadSetting_", at + 1)) {
    size_t open = ops.find('<', at), close = open == std::string::npos ? open : ops.find('>', open);
    // A tag without a complete bracket pair yields an empty value. That fails the caller's prefix
    // check, so a broken tag is not passed over silently.
    values.push_back(close == std::string::npos ? std::string() : ops.substr(open + 1, close - open - 1));
  }
  return values;
}

TEST_F(FakeEngine, OnlyAllowedFormsReachTheEngine) {
  const char* texts[] = {
      "_LoadSetting_<PropertyName=\"a\"/../../evil.ini>",
      "_DoBarcodeDetection_6 <PropertyName=\"x\" Value=\"1\"/>_SaveFrontImage_<out.bmp>",
      "_DoHoleFill_ _LoadSetting_<PropertyName=\"CBarcode.BarPerPageMax.Int\" Value=\"3\" />",
      "<PropertyName=\"CSharpen.Slider_Pos.Int\" Value=\"2\" Comment=\"DEFAULT 1\"/>_DoGrayOutput_",
  };
  for (const char* text : texts) {
    // The result is ignored on purpose: some of these texts are refused and others accepted, and
    // in both cases the page must run with a string that holds allowed forms.
    ZMT_LoadSettings(text);
    HDIB h = DIB_Create(TWPT_GRAY, 16, 4, 8);
    ASSERT_NE(h, nullptr);
    DIB_SetResolution(h, 300, 300);
    ASSERT_EQ(ZMT_Process(&h), 1) << text;
    for (const char* tag : {"_LoadFrontImage_", "_LoadBackImage_", "_SaveFrontImage_", "_SaveBackImage_", "_DocID_"})
      EXPECT_EQ(g_fake.ops.find(tag), std::string::npos) << text;
    for (const std::string& v : LoadSettingValues(g_fake.ops)) {
      // rfind with position 0 can match only at the start, so this is a prefix test.
      EXPECT_EQ(v.rfind("PropertyName=\"", 0), 0u) << v;
      std::string tail = v.size() >= 4 ? v.substr(v.size() - 4) : v;
      for (char& c : tail) c = (char)tolower((unsigned char)c);
      EXPECT_NE(tail, ".ini") << v;
      EXPECT_NE(tail, ".xml") << v;
    }
    DIB_Free(h);
  }
}

TEST_F(FakeEngine, StartAnswersSuccessForZeroAndCopiesTheStartText) {
  std::string text(200, 'k');
  EXPECT_TRUE(ZMT_StartEngine(text.c_str()));
  // The 200 characters are longer than what is compared. The explicit length of 128 avoids relying
  // on a terminator, since those characters are all 'k'.
  EXPECT_EQ(std::string(g_fake.initBlock.startText, 128), std::string(128, 'k'));
  EXPECT_EQ(g_fake.initBlock.poolAddress, nullptr);
  EXPECT_EQ(g_fake.initBlock.poolSize, 0u);
  EXPECT_STREQ(ZMT_EngineVersion(), "fake 1.0");
  g_fake.initResult = -1;
  EXPECT_FALSE(ZMT_StartEngine("x"));
  EXPECT_EQ(TWAIN_LastErrorCode(), 35);
  // Binarization is switched off so that the check after the stop can see ZMT_StopEngine restore
  // the default options.
  ZMT_Binarize(0);
  ZMT_StopEngine();
  EXPECT_EQ(ZMT_Options().Binarize, 1);
}

TEST_F(FakeEngine, WhiteFirstBitonalPageReachesTheEngineBlackFirst) {
  HDIB h = DIB_Create(TWPT_BW, 16, 4, 1);
  ASSERT_NE(h, nullptr);
  // Index 0 is white here, so a 0 bit means white. The engine is to see black first, which means
  // inverted bits: 0xF0 arrives as 0x0F. Sixteen pixels need two bytes, and the other two in the
  // row are padding.
  DIB_SetColorTableEntry(h, 0, 255, 255, 255);
  DIB_SetColorTableEntry(h, 1, 0, 0, 0);
  std::vector<BYTE> row = {0xF0, 0x0F, 0, 0};
  for (int y = 0; y < 4; y++) DIB_WriteRow(h, y, row.data());
  DIB_SetResolution(h, 300, 300);
  HDIB before = h;
  ASSERT_EQ(ZMT_Process(&h), 1);
  EXPECT_EQ(g_fake.seen.bits, 1);
  EXPECT_EQ(g_fake.seen.xDpi, 300);
  EXPECT_EQ(g_fake.firstRow[0], 0x0F);
  EXPECT_EQ(g_fake.firstRow[1], 0xF0);
  EXPECT_EQ(g_fake.ops.find("_DoBinarization_"), std::string::npos);
  EXPECT_EQ(h, before);  // same size: the handle is reused
  EXPECT_TRUE(DIB_FirstColorIsBlack(h));
  EXPECT_EQ(DIB_XResolution(h), 200);
  EXPECT_EQ(g_fake.released, 1);
  DIB_Free(h);
}

TEST_F(FakeEngine, ColourToBitonalGetsANewHandleAndReadsTheReport) {
  HDIB h = DIB_Create(TWPT_RGB, 8, 5, 24);
  ASSERT_NE(h, nullptr);
  DIB_SetResolution(h, 150, 150);
  // Going from 24 bits to 1 changes the size of the bitmap, so ZMT_Process must replace the handle
  // through its pointer. Code that holds a copy of the old handle must not use it afterwards.
  g_fake.outBits = 1;
  ZMT_BlankPageDetection(1);
  g_fake.report = "   Front side is blank\n";
  ASSERT_EQ(ZMT_Process(&h), 1);
  EXPECT_NE(g_fake.ops.find("_DoBlankPageDetection_\r\n"), std::string::npos);
  EXPECT_EQ(DIB_Depth(h), 1) << ZMT_LastReport();
  EXPECT_EQ(DIB_Width(h), 8);
  EXPECT_TRUE(ZMT_LastPageBlank());
  EXPECT_EQ(ZMT_LastPatchCode(), 0);
  DIB_Free(h);
}

TEST_F(FakeEngine, PaletteAndGrayInputsAreNormalised) {
  HDIB h = DIB_Create(TWPT_GRAY, 4, 2, 4);
  ASSERT_NE(h, nullptr);
  // The handle is passed by address because a change of depth can need a new bitmap. The caller
  // goes on with h and frees whatever it holds then.
  ASSERT_TRUE(ZMT_NormalizeInputDib(&h));
  EXPECT_EQ(DIB_Depth(h), 8);
  EXPECT_EQ(DIB_PixelType(h), TWPT_GRAY);
  DIB_Free(h);
  h = DIB_Create(TWPT_RGB, 4, 2, 32);
  ASSERT_NE(h, nullptr);
  ASSERT_TRUE(ZMT_NormalizeInputDib(&h));
  EXPECT_EQ(DIB_Depth(h), 24);
  DIB_Free(h);
}

TEST_F(FakeEngine, FailuresKeepTheBitmapAndRecordTheMappedError) {
  HDIB h = DIB_Create(TWPT_RGB, 8, 5, 24);
  ASSERT_NE(h, nullptr);
  g_fake.pageResult = -3;
  EXPECT_EQ(ZMT_Process(&h), 0);
  EXPECT_EQ(TWAIN_LastErrorCode(), 52);
  EXPECT_NE(h, nullptr);
  // The output image is released after a failed page call as well, although the fake did not fill
  // it.
  EXPECT_EQ(g_fake.released, 1);
  EXPECT_EQ(ZMT_Options().Binarize, 1);

  // Compressed transfer data never reach the engine.
  TWAIN_ClearError();
  // Emptying the record clears the earlier operations and the -3 result. An empty ops string then
  // proves that the engine was not called, and the failure cannot come from the fake.
  g_fake = Fake{};
  DibSetTransferCompression(h, 1);
  EXPECT_EQ(ZMT_Process(&h), 0);
  EXPECT_TRUE(g_fake.ops.empty());
  EXPECT_NE(TWAIN_LastErrorCode(), 0);
  DIB_Free(h);
}

// ---- the real engine --------------------------------------------------------------

TEST_F(EngineBindings, ScannedPageRunsThroughTheRealEngine) {
  ASSERT_TRUE(ZMT_StartEngine("scan test"));
  HDIB h = DIB_Create(TWPT_RGB, 400, 500, 24);
  ASSERT_NE(h, nullptr);
  std::vector<BYTE> row(400 * 3, 255);
  // The page has a black bar from column 100 to 299 on white. All three bytes of a pixel are
  // equal, so the comparison does not depend on channel order.
  for (int x = 100; x < 300; x++) row[(size_t)x * 3] = row[(size_t)x * 3 + 1] = row[(size_t)x * 3 + 2] = 0;
  for (int y = 0; y < 500; y++) DIB_WriteRow(h, y, row.data());
  DIB_SetResolution(h, 200, 200);
  // With the options cleared no operation is asked for, so the engine should return the page with
  // its size and pixels unchanged. The default options would crop, rotate and binarize it.
  ZMT_ClearOptions();
  HDIB before = h;
  ASSERT_EQ(ZMT_Process(&h), 1) << TWAIN_LastErrorText() << " report: " << ZMT_LastReport();
  EXPECT_EQ(h, before);
  EXPECT_EQ(DIB_Depth(h), 24);
  EXPECT_EQ(DIB_Width(h), 400);
  EXPECT_EQ(DIB_Height(h), 500);
  EXPECT_NEAR(DIB_XResolution(h), 200, 1);
  std::vector<BYTE> back(row.size());
  // The first, middle and last rows would reveal a page that came back shifted or cut short. The
  // upside-down case would not show, since the rows are identical.
  for (int y : {0, 250, 499}) {
    auto* bmi = (BITMAPINFOHEADER*)GlobalLock(h);
    DibGetRow(bmi, y, back.data());
    GlobalUnlock(h);
    EXPECT_EQ(back, row) << y;
  }
  DIB_Free(h);
  ZMT_StopEngine();
}

}  // namespace
