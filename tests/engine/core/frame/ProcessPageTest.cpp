// Page processing: operations-string tags against a store dump taken before
// the store is released, input checks, outputs and BMP files end to end.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "engine/core/base/AttributeStore.h"
#include "support/PageRoad.h"

namespace {

// Drives whole pages through the engine's entry points and checks the result code, the report
// text, the output image and the attributes the operations string produced. Those attributes are
// gone once a call returns, so a store hook copies them into dump while the page is still in work,
// and Has and Absent look there. The hook is global and points into the fixture, which is why
// TearDown removes it. Pages from MakePage are freed with Image_Free unless they were handed over;
// images the engine gives out go back through OZMT_ReleaseImage.
struct ProcessPageTest : ::testing::Test {
    StoreDump dump;
    char report[20000];
    void SetUp() override {
        InitEngine();
        ProcessPage_SetStoreHook(TakeStoreDump, &dump);
    }
    void TearDown() override { ProcessPage_SetStoreHook(nullptr, nullptr); }

    // Calls the engine without a progress callback or a back output. A null front is allowed when
    // the operations string names an input file.
    int Run(const std::string& ops, EngineImage* front, EngineImage* back = nullptr,
            EngineImage* frontOut = nullptr) {
        return OZMT_ProcessPage(ops.c_str(), report, sizeof report, front, frontOut, nullptr, back,
                                nullptr, nullptr, nullptr, nullptr);
    }
    // A missing key counts as a mismatch, so a value of 0 is matched only if the key was really
    // stored.
    bool Has(int store, const std::string& key, int32_t value) {
        auto it = dump.ints.find({store, key});
        return it != dump.ints.end() && it->second == value;
    }
    // Looks at integer attributes only; a key stored with the value 0 is not absent.
    bool Absent(int store, const std::string& key) { return dump.ints.count({store, key}) == 0; }
};

TEST_F(ProcessPageTest, TagsSetTheirKeys) {
    EngineImage page = MakePage(8, 400, 500, 200);
    struct Case {
        std::string ops;
        int result;
        std::vector<std::tuple<int, std::string, int>> set;   // store, key, value
        std::vector<std::pair<int, std::string>> absent;
    };
    // Out-of-range values are treated tag by tag: a barcode maximum of 100 is cut to 64 while 0
    // sets nothing, sharpening 4 is ignored, rotation 5 ends the call with -9, and a despeckle
    // number too long for 32 bits becomes 2147483647. Some tags depend on others: contour cleaning
    // has no effect without the scanner fill, and preview suppresses the scaling resolution.
    // Search direction 5 switches on 0 and 90 degrees but not 180.
    const std::vector<Case> cases = {
        {"_DoPreview_", 0, {{0, "CSkewDetect.do_preview.Bool", 1}, {0, "CSkewDetect.scale_image_down.Bool", 0}}, {}},
        {"_DoSharpen_2", 0, {{0, "CSharpen.Enable", 1}, {0, "CSharpen.Slider_Pos.Int", 2}}, {}},
        {"_DoSharpen_4", 0, {}, {{0, "CSharpen.Enable"}}},
        {"_BarcodeMaxPerImage_100", 0, {{0, "CBarcode.BarPerPageMax.Int", 64}}, {}},
        {"_BarcodeMaxPerImage_0", 0, {}, {{0, "CBarcode.BarPerPageMax.Int"}}},
        // The keys are set; the engine reads no PDF417, so the barcode step
        // then refuses the page.
        {"_DoBarcodeDetection_1,6,102", -9,
         {{0, "CBarcode.Enable", 1}, {0, "CBarcode.BC_128.Bool", 1}, {0, "CBarcode.BC_3of9.Bool", 1},
          {0, "CBarcode.BC_PDF417.Bool", 1}}, {}},
        {"_DoBarcodeDetection_17", -88, {}, {}},
        // Commas of later values are no barcode numbers.
        {"_DoBarcodeDetection_1 _LoadSetting_<PropertyName=\"x\" Value=\"1,7\">", 0, {}, {{0, "CBarcode.BC_I2of5.Bool"}}},
        {"_BarcodeSearchDirection_5", 0,
         {{0, "CBarcode.Search_0_Degrees.Bool", 1}, {0, "CBarcode.Search_90_Degrees.Bool", 1}},
         {{0, "CBarcode.Search_180_Degrees.Bool"}}},
        {"_Do90DegreeRotation_5", -9, {}, {}},
        {"_Do90DegreeRotation_4", 0, {{0, "CRotate.Enable", 1}, {0, "DetectOrientation.Enable", 1}}, {}},
        {"_DoContourCleaning_", 0, {}, {{3, "CSBkgDet.Do_Contour.Bool"}}},
        // Page detection's background test switches the front's fill off:
        // this page's background is neither dark nor even
        // (ScannerBkgFillStaysOnForPaperOnADarkBackground keeps it on).
        {"_DoScannerBkgFill__DoContourCleaning_", 0,
         {{3, "CSBkgFil.Enable", 0}, {4, "CSBkgFil.Enable", 1}, {3, "CSBkgDet.Do_Contour.Bool", 1}}, {}},
        {"_DoDespeck_3", 0, {{0, "Despeckle_enable_despeckle", 1}, {0, "Despeckle.speckle_width", 3}}, {}},
        {"_DoScaleBWImageToDPI_300", 0,
         {{0, "CSkewDetect.do_scale_to_dpi.Bool", 1}, {0, "CSkewDetect.scaled_bw_image_dpi.Int", 300}}, {}},
        {"_DoPreview_ _DoScaleBWImageToDPI_300", 0, {}, {{0, "CSkewDetect.scaled_bw_image_dpi.Int"}}},
        {"_DoBinarization_", 0, {{1, "output_image_color_format", 3}}, {}},
        {"_DoGrayOutput_", 0, {{1, "output_image_color_format", 2}}, {}},
        {"", 0, {{1, "output_image_color_format", 2}, {3, "input_image_color_format", 2}, {1, "front_side.Bool", 1}}, {}},
        {"_DoCropCorrection__DoSkewCorrectionPage_", 0,
         {{0, "auto_crop", 1}, {0, "auto_deskew", 1}, {0, "auto_deskew_edges", 1}, {0, "auto_deskew_content", 0}}, {}},
        {"_DeviceType_2", 0, {{0, "CSkewDetect.Device_Type.Int", 2}, {0, "CHealth.Enable", 0}, {0, "EdgeCleanup.enable", 1}}, {}},
        {"_DeviceType_2_DoHealthAnalysis_", 0, {{0, "CHealth.Enable", 1}}, {}},
        // A value holding tag text switches nothing on.
        {"_LoadSetting_<scan_DoHealthAnalysis_.ini>", 0, {}, {{0, "CHealth.Enable"}}},
        {"_DoDespeck_99999999999999999999", 0, {{0, "Despeckle.speckle_width", 2147483647}}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ops);
        // The same page serves all cases, since this entry point leaves the caller's image in
        // place.
        EXPECT_EQ(Run(c.ops, &page), c.result);
        for (const auto& [store, key, value] : c.set) EXPECT_TRUE(Has(store, key, value)) << key;
        // These checks rely on the dump holding the latest run alone: _DoSharpen_4 must show no
        // CSharpen.Enable although _DoSharpen_2 had just set it.
        for (const auto& [store, key] : c.absent) EXPECT_TRUE(Absent(store, key)) << key;
    }
    Image_Free(&page);
}

// Light paper on a dark, even scanner background can be told from it: the
// fill that the tag switches on stays on.
TEST_F(ProcessPageTest, ScannerBkgFillStaysOnForPaperOnADarkBackground) {
    EngineImage page = MakePage(8, 900, 1200, 100);
    // The fixed seed repeats the same grain on every run.
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> grain(-5, 5);
    for (int y = 0; y < page.height; ++y)
        for (int x = 0; x < page.width; ++x) {
            // At 100 dpi the paper is 800 by 1050 pixels, or 8 by 10.5 inches, with background on
            // all four sides.
            const bool paper = x >= 50 && x < 850 && y >= 75 && y < 1125;
            // With the grain, paper stays within 230 to 240 and background within 25 to 35, so the
            // two never overlap and the cast to a byte cannot wrap.
            page.rows[y][x] = static_cast<uint8_t>((paper ? 235 : 30) + grain(rng));
        }
    EXPECT_EQ(Run("_DoScannerBkgFill_", &page), 0);
    EXPECT_TRUE(Has(3, "CSBkgFil.Enable", 1));
    EXPECT_TRUE(Has(4, "CSBkgFil.Enable", 1));
    Image_Free(&page);
}

TEST_F(ProcessPageTest, PreviewFlagsAndRotationMirror) {
    EngineImage front = MakePage(8, 400, 500, 200), back = MakePage(8, 400, 500, 200);
    ASSERT_EQ(Run("_Do90DegreeRotation_1", &front, &back), 0);
    EXPECT_TRUE(Has(0, "DetectOrientation.Found.Front", 1));
    // The back is seen from the other side of the sheet, so it turns the opposite way: one quarter
    // turn on the front pairs with three on the back.
    EXPECT_TRUE(Has(0, "DetectOrientation.Found.back", 3));
    EXPECT_TRUE(Has(0, "scan_duplex", 1));
    Image_Free(&front);
    Image_Free(&back);
}

TEST_F(ProcessPageTest, InputChecks) {
    // A w2 of 0 means no back page, and an estimated of 0 means the output resolution is not
    // checked.
    struct Case { int w1, h1, dpi1, w2, dpi2, device, result, estimated; };
    const Case cases[] = {
        {2550, 3300, 300, 2600, 300, 0, -4, 0},   // widths differ by 50 > 30
        {2550, 3300, 300, 2575, 300, 0, 0, 0},
        {2550, 3300, 300, 2550, 200, 0, -3, 0},
        {400, 500, 20, 0, 0, 0, -3, 0},
        {150, 500, 200, 0, 0, 0, -4, 0},          // narrower than one inch
        {1700, 2200, 50, 0, 0, 2, 0, 188},
    };
    for (const Case& c : cases) {
        EngineImage front = MakePage(1, c.w1, c.h1, c.dpi1), back;
        // Cases without a back page never fill this record, yet it is freed at the end of the
        // loop, so it has to start out empty.
        Image_Clear(&back);
        if (c.w2 > 0) back = MakePage(1, c.w2, c.h1, c.dpi2);
        EngineImage out;
        Image_Clear(&out);
        EXPECT_EQ(Run(c.device == 2 ? "_DeviceType_2" : "", &front, c.w2 > 0 ? &back : nullptr, &out), c.result)
            << c.w1 << " " << c.w2;
        if (c.estimated > 0) {
            // The page claims 50 dpi, which would make it 34 by 44 inches; for this device the
            // output carries 188 in both directions instead.
            EXPECT_EQ(out.xDpi, c.estimated);
            EXPECT_EQ(out.yDpi, c.estimated);
        }
        OZMT_ReleaseImage(&out);
        Image_Free(&front);
        Image_Free(&back);
    }
    // Neither an image nor a file to load is given.
    EXPECT_EQ(Run("", nullptr), -2);
    // The page is missing here too, but the null operations string is what gets reported.
    EXPECT_EQ(OZMT_ProcessPage(nullptr, report, sizeof report, nullptr, nullptr, nullptr, nullptr,
                               nullptr, nullptr, nullptr, nullptr), -102);
}

void Collect(int32_t percent, void* user) { static_cast<std::vector<int>*>(user)->push_back(percent); }

TEST_F(ProcessPageTest, ProgressRisesTo100AndOutputIsTheProcessedPage) {
    EngineImage front = MakePage(24, 300, 400, 150), out;
    Image_Clear(&out);
    std::vector<int> percents;
    ASSERT_EQ(OZMT_ProcessPage("", report, sizeof report, &front, &out, nullptr, nullptr, nullptr,
                               nullptr, Collect, &percents), 0);
    ASSERT_FALSE(percents.empty());
    // The first report is one step of 36: 100 / 36 rounded down is 2.
    EXPECT_EQ(percents.front(), 2);
    EXPECT_EQ(percents.back(), 100);
    for (size_t i = 1; i < percents.size(); ++i) EXPECT_GT(percents[i], percents[i - 1]);
    ASSERT_NE(out.rows, nullptr);
    EXPECT_EQ(out.width, 300);
    EXPECT_EQ(out.bits, 24);
    // Without operations the pixels must come through unchanged. A row holds 300 pixels of 3
    // bytes, so 900 bytes are compared and any row padding is left out.
    for (int y = 0; y < out.height; ++y) ASSERT_EQ(0, std::memcmp(out.rows[y], front.rows[y], 900));
    EXPECT_STREQ(report, "");   // nothing found on a plain page: no metadata header
    OZMT_ReleaseImage(&out);
    Image_Free(&front);
}

// Pages handed over: a page in one block is stored without a copy (the
// output is that very block) and its record is left empty; a view is copied
// and left alone; a call that fails still leaves a handed record empty, its
// pixels released. The output is the one OZMT_ProcessPage gives.
TEST_F(ProcessPageTest, HandedOverPagesAreTakenNotCopied) {
    const std::string ops = "_DoNoPageDetection_";
    EngineImage given = MakePage(24, 300, 400, 150), expected;
    Image_Clear(&expected);
    // The reference output has to be made before the handover, which empties given.
    ASSERT_EQ(Run(ops, &given, nullptr, &expected), 0);

    // Remembered now, because the record's own pointer is null after the call.
    uint8_t* const block = given.buffer;
    EngineImage out;
    Image_Clear(&out);
    ASSERT_EQ(Ozmt_ProcessPageHandingOver(ops.c_str(), report, sizeof report, &given, &out, nullptr, nullptr,
                                          nullptr, nullptr), 0);
    EXPECT_EQ(given.rows, nullptr);
    EXPECT_EQ(given.buffer, nullptr);
    ASSERT_NE(out.rows, nullptr);
    // The first row starts at the very address of the input block, which a copy could not do. From
    // here on the pixels belong to out, so given is not freed.
    EXPECT_EQ(out.rows[0], block);
    ASSERT_EQ(out.height, expected.height);
    for (int y = 0; y < out.height; ++y) ASSERT_EQ(0, std::memcmp(out.rows[y], expected.rows[y], 900)) << y;
    OZMT_ReleaseImage(&out);

    EngineImage view = expected;
    // Without buffer and rowBuffers the record no longer owns its pixels; it only borrows the rows
    // of expected. That is what makes the engine copy it, and why expected alone is released at
    // the end.
    view.buffer = nullptr;
    view.rowBuffers = nullptr;
    ASSERT_EQ(Ozmt_ProcessPageHandingOver(ops.c_str(), report, sizeof report, &view, &out, nullptr, nullptr,
                                          nullptr, nullptr), 0);
    EXPECT_EQ(view.rows, expected.rows);
    EXPECT_NE(out.rows, expected.rows);
    OZMT_ReleaseImage(&out);

    EngineImage failing = MakePage(24, 300, 400, 150);
    // The null report buffer makes the call fail. No Image_Free follows for failing, as the call
    // has already released its pixels.
    EXPECT_EQ(Ozmt_ProcessPageHandingOver(ops.c_str(), nullptr, 0, &failing, &out, nullptr, nullptr, nullptr,
                                          nullptr), OZMT_MISSING_ARGUMENT);
    EXPECT_EQ(failing.rows, nullptr);
    EXPECT_EQ(failing.buffer, nullptr);
    OZMT_ReleaseImage(&expected);
}

TEST_F(ProcessPageTest, FilesInAndOut) {
    const std::string dir = ScratchDir();
    // The resolution of 0 gives a file that states none, which the 200 dpi check below depends on.
    EngineImage page = MakePage(1, 400, 500, 0);
    const std::string in = dir + "/pp_in.bmp";
    ASSERT_EQ(OZMT_WriteImageToFile(in.c_str(), 1, 0, nullptr, page), 0);

    // A 1-bit result under a ".jpg" name is written as TIFF with ".tif" appended;
    // a file without resolution is processed at 200 dpi.
    const std::string jpg = dir + "/pp_out.jpg";
    // A file left by an earlier run is deleted, so the read below can only find what this run
    // wrote.
    std::remove((jpg + ".tif").c_str());
    ASSERT_EQ(Run("_LoadFrontImage_<" + in + ">_SaveFrontImage_<" + jpg + ">", nullptr), 0);
    EngineImage back;
    Image_Clear(&back);
    int32_t pages = 0;
    ASSERT_EQ(OZMT_ReadImageFromFile((jpg + ".tif").c_str(), &back, nullptr, 0, 0, &pages), 0);
    EXPECT_EQ(back.width, 400);
    EXPECT_EQ(back.xDpi, 200);
    OZMT_ReleaseImage(&back);

    // An unsuitable name is an error with its report line, not success.
    EngineImage gray = MakePage(8, 400, 500, 200);
    const std::string grayIn = dir + "/pp_gray.bmp";
    ASSERT_EQ(OZMT_WriteImageToFile(grayIn.c_str(), 1, 0, nullptr, gray), 0);
    Image_Free(&gray);
    // Unlike the 1-bit page, a gray one does not fall back to TIFF under an unsuitable ending.
    EXPECT_EQ(Run("_LoadFrontImage_<" + grayIn + ">_SaveFrontImage_<" + dir + "/pp_out.png>", nullptr), -12);
    EXPECT_NE(std::string(report).find("Error: Problem unknown file format for front side"), std::string::npos);

    // A missing input file: the reader's code and the report line.
    EXPECT_LT(Run("_LoadFrontImage_<" + dir + "/missing.bmp>", nullptr), 0);
    EXPECT_NE(std::string(report).find("Problem with reading front side image filename -> "), std::string::npos);

    // A 255-character output name plus ".tif" (no fixed-size name buffer).
    std::string longName = dir + "/" + std::string(254 - dir.size() - 1 - 4, 'n') + ".xyz";
    // The directory, a slash, the filler and the four characters of ".xyz" add up to 254, and
    // ".tif" makes 258. The filler length is unsigned arithmetic, so the directory may have at
    // most 249 characters.
    ASSERT_EQ(longName.size(), 254u);
    EXPECT_EQ(Run("_LoadFrontImage_<" + in + ">_SaveFrontImage_<" + longName + ">", nullptr), 0);
    std::ifstream written(longName + ".tif");
    EXPECT_TRUE(written.good());
    Image_Free(&page);
}

TEST_F(ProcessPageTest, SettingsWarningsKeepGoing) {
    EngineImage page = MakePage(8, 400, 500, 200);
    const std::string dir = ScratchDir();
    const std::string xml = dir + "/pp_settings.xml";
    {
        std::ofstream f(xml);
        f << "<QOLDAR>\n<PropertyName=\"CSharpen.Enable\" Value=\"1\">\n</QOLDAR>\n";
    }
    // Three settings tags in a row: a file that does not exist, a good one, and one without a file
    // name. The bad ones leave a warning each, the result stays 0, and the good file between them
    // still takes effect.
    ASSERT_EQ(Run("_LoadSetting_<" + dir + "/nothere.ini>_LoadSetting_<" + xml + ">_LoadSetting_", &page), 0);
    const std::string r = report;
    EXPECT_NE(r.find("\n   Warning: Problem loading settings file " + dir + "/nothere.ini\n"), std::string::npos);
    EXPECT_NE(r.find("\n   Warning: Problem with load settings filename\n"), std::string::npos);
    EXPECT_TRUE(Has(0, "CSharpen.Enable", 1));
    Image_Free(&page);
}

}  // namespace
