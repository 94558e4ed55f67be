// Page post-processing with the image engine: a stand-in engine behind the
// bindings shows the options each result pixel type asks for, the blank-page
// verdict and a failed page run.
#include <gtest/gtest.h>

#include <string>

#include "plugin/ScanAPI.h"
#include "plugin/root_fixture.h"
#include "scanlib/dib/dib_api.h"
#include "scanlib/engine_bindings.h"

namespace {

struct Fake {
  int32_t result = 0;
  std::string report;
  int runs = 0;
} g_fake;

// Answers every page with the page itself and the report it is given.
const ZmtEngineApi kFakeApi = {
    [](OzmtInitBlock) { return (int32_t)0; },
    []() { return (int32_t)0; },
    [](char* text, int32_t size) { snprintf(text, (size_t)size, "stand-in"); },
    [](const char*, char* report, int32_t size, const EngineImage* in, EngineImage* out, EngineImage*,
       const EngineImage*, EngineImage*, EngineImage*, ProgressCallback, void*) -> int32_t {
      ++g_fake.runs;
      snprintf(report, (size_t)size, "%s", g_fake.report.c_str());
      if (g_fake.result) return g_fake.result;
      *out = *in;
      return 0;
    },
    [](EngineImage* image) { *image = EngineImage{}; },
};

class ScanEngine : public plugintest::RootFixture {
 protected:
  void SetUp() override {
    g_fake = Fake{};
    ZMT_SetEngineApi(&kFakeApi);
    RootFixture::SetUp();
    scan_ = root_->GetScan().get();
    scan_->SetProperty("ApplyZMT", true);
  }
  void TearDown() override {
    RootFixture::TearDown();
    ZMT_SetEngineApi(nullptr);
  }
  // Post-processes a 24-bit page with the current properties.
  bool Run(HDIB& h, FB::VariantList& barcodes) {
    scan_->BeginRun();
    char patch = 0;
    return scan_->PostProcessImage(h, barcodes, patch);
  }
  ScanAPI* scan_ = nullptr;
};

TEST_F(ScanEngine, EachResultPixelTypeAsksTheEngineForItsConversion) {
  struct Case {
    int result;
    bool autoColor, binarize, grayscale;
    int depth;  // of the kept page
  } cases[] = {
      {-2, true, false, false, 24}, {-1, false, true, false, 24}, {0, false, true, false, 1},
      {1, false, false, true, 8},   {2, false, false, false, 24}, {3, false, false, false, 24},
  };
  for (const Case& c : cases) {
    scan_->SetProperty("ResultPixelType", c.result);
    HDIB h = DIB_Create(TWPT_RGB, 40, 30, 24);
    DIB_SetResolution(h, 200, 200);
    FB::VariantList barcodes;
    ASSERT_TRUE(Run(h, barcodes)) << c.result;
    const ZmtOptions& o = ZMT_Options();
    EXPECT_EQ(o.AutoColor != 0, c.autoColor) << c.result;
    EXPECT_EQ(o.Binarize != 0, c.binarize) << c.result;
    EXPECT_EQ(o.Grayscale != 0, c.grayscale) << c.result;
    ASSERT_NE(h, nullptr);
    // The stand-in returns colour: the reduction after the engine does the rest.
    EXPECT_EQ(DIB_Depth(h), c.depth) << c.result;
    DIB_Free(h);
  }
}

TEST_F(ScanEngine, ABlankVerdictDropsThePageAndReadsNoBarcodes) {
  scan_->SetProperty("DiscardBlankPages", true);
  scan_->set_Barcodes(FB::VariantMap{});
  g_fake.report = "   Front side is blank\n";
  HDIB h = DIB_Create(TWPT_RGB, 40, 30, 24);
  DIB_SetResolution(h, 200, 200);
  FB::VariantList barcodes{"stale"};
  EXPECT_TRUE(Run(h, barcodes));
  EXPECT_EQ(h, nullptr);
  EXPECT_TRUE(barcodes.empty());
  EXPECT_TRUE(ZMT_Options().BlankPageDetection);
}

TEST_F(ScanEngine, AFailedRunRefusesThePageAndLeavesItToTheCaller) {
  g_fake.result = -1;
  HDIB h = DIB_Create(TWPT_RGB, 40, 30, 24);
  DIB_SetResolution(h, 200, 200);
  FB::VariantList barcodes;
  EXPECT_FALSE(Run(h, barcodes));
  ASSERT_NE(h, nullptr);
  EXPECT_TRUE(DIB_IsValid(h));
  DIB_Free(h);
}

TEST_F(ScanEngine, APatchCodeIsFoundOnACopyWithTheEngineOff) {
  scan_->SetProperty("ApplyZMT", false);
  scan_->SetProperty("DetectPatchCodes", true);
  g_fake.report = "BarCodeData,n,TypeNum,TypeName,DataFmtNum,DataSize,Data\n"
                  "BarCodeData,1,27,Patch,1,10,PatchCodeT\n";
  HDIB h = DIB_Create(TWPT_GRAY, 40, 30, 8);
  DIB_SetResolution(h, 200, 200);
  HDIB given = h;
  scan_->BeginRun();
  FB::VariantList barcodes;
  char patch = 0;
  ASSERT_TRUE(scan_->PostProcessImage(h, barcodes, patch));
  EXPECT_EQ(patch, 'T');
  EXPECT_EQ(g_fake.runs, 1);  // the copy only
  EXPECT_EQ(h, given);        // the page itself is only normalised: gray stays
  EXPECT_EQ(DIB_Depth(h), 8);
  EXPECT_EQ(TWAIN_LastErrorCode(), 0);
  DIB_Free(h);
}

}  // namespace
