// Golden report texts from hand-filled result records stored through the
// results savers and read back by the report.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <string>

#include "engine/core/base/AttributeStore.h"
#include "engine/core/base/Mem.h"
#include "engine/core/modules/ModuleInterface.h"
#include "engine/core/frame/Report.h"
#include "support/PageRoad.h"

namespace {

// Checks the report as exact text. Each test fills result records by hand, saves them in the
// attribute stores as the modules would, and lets Report_Compose read them back together with the
// switches in ReportInputs. The later tests feed report text to the exports that copy corners and
// sides out of it, and try buffers that are too small. The stores are global, so the fixture
// clears them before and after each test.
BarcodeResult Code(int valid, int symbology, const std::string& data, Tetragon corners) {
    BarcodeResult r{};
    r.valid = valid;
    r.symbology = symbology;
    std::memcpy(r.data, data.data(), data.size());
    r.dataLength = static_cast<int32_t>(data.size());
    r.corners = corners;
    return r;
}

// Spreads the record over the saver's arguments, whose order must be kept: the four roller
// measurements come before the three scores. Store 1 holds the front's results and store 2 the
// back's.
EngineStatus SaveHealth(int32_t store, const HealthResults& h) {
    return CHealth_SaveResults(store, h.RollersMaxLineDist, h.RollersAngleSpread, h.RollersStretchSpread,
                               h.RollersVertStretch, h.Rollers, h.Uniformity, h.Clarity, h.FoundHealthTarget,
                               h.AnalysisStatus, h.DataValidStatus);
}

struct ReportTest : ::testing::Test {
    BarcodeResults* block = nullptr;
    EngineImage page;
    char report[8000];
    void SetUp() override {
        Attr_ClearAll();
        Attr_SetCurrentSide(0, 1);
        // Stays zeroed in these tests: the codes that appear in the report come from the store,
        // not from this block.
        block = static_cast<BarcodeResults*>(Mem_Calloc(1, sizeof(BarcodeResults)));
        page = MakePage(8, 100, 120, 200);
        report[0] = '\0';
    }
    void TearDown() override {
        Image_Free(&page);
        Mem_Free(&block);
        Attr_FreeAll();
        Attr_ClearAll();
    }
    ReportInputs Inputs(int duplex = 0) {
        ReportInputs in{};
        in.duplex = duplex;
        in.frontXDpi = 200;
        // Both sides are copies of one record and share its pixels, so the inputs own nothing and
        // TearDown frees the page once.
        in.front = page;
        in.back = page;
        in.barcodes = block;
        return in;
    }
};

TEST_F(ReportTest, BarcodeSectionWithBothDataFormats) {
    auto* codes = static_cast<BarcodeResults*>(Mem_Calloc(1, sizeof(BarcodeResults)));
    codes->count = 4;
    codes->results[0] = Code(1, 2, "ABC", {10.5, -0.7, 20, 1, 10, 30, 20, 30});
    // Invalid codes are left out and the rest renumbered: four records give a count of 3 with the
    // numbers 0 to 2.
    codes->results[1] = Code(0, 2, "skipped", {});
    // The explicit length is needed because the data starts with a zero byte, which would end a C
    // string at once.
    codes->results[2] = Code(1, 0, std::string("\x00\x01\x02", 3), {1, 2, 3, 4, 5, 6, 7, 8});
    codes->results[3] = Code(1, 11, "PatchCode1", {});
    ASSERT_EQ(CBarcode_SaveResults(3, codes), 0);
    Mem_Free(&codes);
    ASSERT_EQ(Report_Compose(report, sizeof report, Inputs()), 0);
    // Corners become whole numbers, 10.5 turning into 11 and -0.7 into 0, in the order top left,
    // top right, bottom left, bottom right. The type number is not the stored symbology: 2 is
    // listed as 1, 0 as 6 and 11 as 10. The size is that of the printed text, so three raw bytes
    // count as 4 once they are written as AAEC.
    EXPECT_STREQ(report,
                 "\nMetadata:\n"
                 "Front Barcodes Start\n"
                 "Barcodes Begin (Format 1)\n"
                 "BarCodesFound,3\n"
                 "BarCode,n,TopLeftX,Y,TopRightX,Y,BottomLeftX,Y,BottomRightX,Y\n"
                 "BarCode,0,11,0,20,1,10,30,20,30\n"
                 "BarCode,1,1,2,3,4,5,6,7,8\n"
                 "BarCode,2,0,0,0,0,0,0,0,0\n"
                 "BarCodeData,n,TypeNum,TypeName,DataFmtNum,DataSize,Data\n"
                 "BarCodeData,0,1,CODE128,1,3,ABC\n"
                 "BarCodeData,1,6,CODE39,2,4,AAEC\n"
                 "BarCodeData,2,10,PATCH1,1,10,PatchCode1\n"
                 "Barcodes End\n"
                 "Front Barcodes End\n");
}

TEST_F(ReportTest, DataThatCouldFakeReportLinesGoesOutAsBase64) {
    struct Case { std::string data; int format; std::string text; };
    // Format 1 is plain text and 2 is Base64. Commas separate fields and newlines separate lines
    // in the report, so data holding either is encoded, as are tabs and bytes outside ASCII; a
    // space alone is harmless and empty data stays plain.
    const Case cases[] = {
        {"Hello World!", 1, "Hello World!"},
        {"A\nBarCodeData,9,1,CODE128,1,3,FAKE", 2, "QQpCYXJDb2RlRGF0YSw5LDEsQ09ERTEyOCwxLDMsRkFLRQ=="},
        {"1,10,PatchCode1", 2, "MSwxMCxQYXRjaENvZGUx"},
        {"tab\there", 2, "dGFiCWhlcmU="},
        {std::string("\xff\xfe", 2), 2, "//4="},
        {"", 1, ""},
    };
    for (const Case& c : cases) {
        BarcodeResult r = Code(1, 2, c.data, {});
        // Starts at 0, which is neither format, so the check below proves that the call set it.
        int32_t format = 0;
        EXPECT_EQ(Barcode_DataText(r, &format), c.text) << c.data;
        EXPECT_EQ(format, c.format);
    }
}

TEST_F(ReportTest, HealthTetragonBlankOrientationAndTextLines) {
    HealthResults h{};
    h.FoundHealthTarget = 1;
    h.Rollers = 90;
    h.RollersAngleSpread = 1.5;
    h.RollersMaxLineDist = 2.25;
    h.RollersStretchSpread = 0.5;
    h.RollersVertStretch = 1;
    h.Uniformity = 80;
    h.Clarity = 70;
    ASSERT_EQ(SaveHealth(1, h), 0);
    PageDetectResults p{};
    p.rect_dev_attempted = 1;
    // The deviation is printed because an attempt is recorded; with the rest of p at zero the line
    // ends in "rectangularization failed".
    p.rect_dev_90_error = 0.5;
    p.image_blurry = 1;
    ASSERT_EQ(CSkwDet_SavePageDetectResults(1, &p, 200, 200), 0);
    ASSERT_EQ(Attr_SetInt(1, "ZMT.Blank.Page.Is.Blank", ATTR_PROPERTY, 1), 0);
    ASSERT_EQ(Attr_SetInt(3, "CAOrient.Processing_Done.Bool", ATTR_PROPERTY, 1), 0);
    // Counts quarter turns: 3 is reported as 270 degrees.
    ASSERT_EQ(Attr_SetInt(ATTR_STORE_PAGE, "DetectOrientation.Found.Front", ATTR_PROPERTY, 3), 0);
    ASSERT_EQ(Attr_SetInt(3, "CFindText.Enable", ATTR_PROPERTY, 1), 0);
    TextLineRecord line{{1, 2, 30, 2, 1, 12, 30, 12}};
    TextLineResults lines{1, 1, &line};
    ASSERT_EQ(CFindText_SaveResults(3, &lines), 0);
    ReportInputs in = Inputs();
    in.healthAnalysis = 1;
    in.blurLine = 1;
    ASSERT_EQ(Report_Compose(report, sizeof report, in), 0);
    // The order of the sections is the report's own and not that of the saves: health comes before
    // the metadata header, text lines, blur and tetragon after it.
    EXPECT_STREQ(report,
                 "\nHealth Analysis:\n"
                 "     Health Target found, SCORES:  Rollers  90 ( Angle   1.50, Dist   2.25, Spread   0.50,"
                 " Vert Stretch   1.00 )  Uniformity  80  Clarity  70"
                 "\nMetadata:\n"
                 "Front Find Text Start\n"
                 "Text Line:    0 - TL:    1    2  TR:   30    2  BL:    1   12  BR:   30   12\n"
                 "Front Find Text End\n"
                 "\nSide 1: BLURRY"
                 "\nSide 1 tetragon: max deviation from 90 = 0.500 degrees, rectangularization failed\n"
                 "   Front side is blank\n"
                 " Auto Orientation Done\n"
                 "   Turned 270 degrees counter-clockwise\n");
}

TEST_F(ReportTest, DuplexHealthAndWarnings) {
    HealthResults front{}, back{};
    front.FoundHealthTarget = 1;
    // Two status bits give two reasons in the same warning, which takes the place of the scores.
    // The 200 in the text is frontXDpi from Inputs.
    front.AnalysisStatus = 4 | 1;
    back.FoundHealthTarget = 0;
    ASSERT_EQ(SaveHealth(1, front), 0);
    ASSERT_EQ(SaveHealth(2, back), 0);
    ReportInputs in = Inputs(1);
    in.healthAnalysis = 1;
    ASSERT_EQ(Report_Compose(report, sizeof report, in), 0);
    EXPECT_STREQ(report,
                 "\nHealth Analysis:\n"
                 "     Side 1: Health Target found, WARNING: Analysis NOT performed because"
                 "  could not find all barcodes  DPI = 200 is too small"
                 "     Backside:  Health Target not found ");
}

TEST_F(ReportTest, PreviewCornerBlocksAndTheCopyExports) {
    InitEngine();
    PageDetectResults p{};
    p.crop = Tetragon{1, 2, 3, 4, 5, 6, 7, 8};
    p.left = SideCurve{0.5, 1, 2, 3};
    ASSERT_EQ(CSkwDet_SavePageDetectResults(1, &p, 200, 200), 0);
    ASSERT_EQ(CSkwDet_SavePageDetectResults(2, &p, 200, 200), 0);
    ReportInputs in = Inputs(1);
    in.preview = 1;
    ASSERT_EQ(Report_Compose(report, sizeof report, in), 0);
    const std::string r = report;
    // The two sides are laid out differently: side 1 ends its top right pair with a semicolon,
    // side 2 does not.
    EXPECT_NE(r.find("TR: x, y           3.0000          4.0000;\n"), std::string::npos);
    EXPECT_NE(r.find("Side 2 tetragon corners:\nTL: x, y           1.0000          2.0000;       "
                     "TR: x, y           3.0000          4.0000\n"), std::string::npos);
    EXPECT_EQ(r.find("\nMetadata:\n"), std::string::npos);

    char out[2000] = "";
    EXPECT_EQ(OZMT_CopyFoundCornersData(report, "Side 1 tetragon corners:", "F: ", out), 0);
    EXPECT_STREQ(out, "F: TL: x, y           1.0000           2.0000; TR: x, y           3.0000           4.0000; "
                      "BL: x, y           5.0000           6.0000; BR: x, y           7.0000           8.0000; ");
    // Emptied before each export call, so that text from the previous one cannot satisfy a check.
    out[0] = '\0';
    EXPECT_EQ(OZMT_CopyFoundTetragonSidesData(report, "Side 1 tetragon sides:", "", out), 0);
    // Searching backwards from position 0 is a starts-with test, so only the left row is compared.
    EXPECT_EQ(std::string(out).rfind(" Left:               0.50000000      1.00000000      2.00000000      3.00000000 ", 0), 0u);
    // Side 2's side block has no row labels; its corner block has no "BR" after a
    // missing tag check: the tag is absent in this text.
    out[0] = '\0';
    EXPECT_EQ(OZMT_CopyFoundTetragonSidesData(report, "Side 2 tetragon sides:", "", out), -88);
    out[0] = '\0';
    // A tag that is not found is no error, and not even the prefix is written.
    EXPECT_EQ(OZMT_CopyFoundCornersData(report, "no such tag", "x", out), 0);
    EXPECT_STREQ(out, "");
    out[0] = '\0';
    // The bottom right corner is missing, so the call fails, but the corners copied before that
    // stay in the output.
    EXPECT_EQ(OZMT_CopyFoundCornersData("T TL: x, y 1 2 TR: x, y 3 4 BL: x, y 5 6", "T", "", out), -88);
    EXPECT_NE(std::string(out).find("BL: x, y"), std::string::npos);
    out[0] = '\0';
    // The 1 touches the colon of its label and is not read as a value: the row starts at 2, and
    // the fourth place is filled with 0.
    EXPECT_EQ(OZMT_CopyFoundTetragonSidesData("T Left:1 2 3 4 Right: 1 1 1 1 Top: 1 1 1 1 Bottom: 1 1 1 1",
                                              "T", "", out), 0);
    EXPECT_EQ(std::string(out).rfind(" Left:               2.00000000      3.00000000      4.00000000      0.00000000 ", 0), 0u);
}

TEST_F(ReportTest, FullBufferEndsWithMinus7KeepingWhatFits) {
    ReportInputs in = Inputs();
    in.healthAnalysis = 1;
    char small[10] = "";
    // The health heading alone has 18 characters and the buffer takes 9 plus the terminator. A
    // piece that does not fit is dropped whole, so the text stays empty.
    EXPECT_EQ(Report_Compose(small, sizeof small, in), -7);
    EXPECT_STREQ(small, "");
    char text[8] = "abc";
    // Three characters plus four plus the terminator need 8 bytes, one more than the stated 7. The
    // failed call must leave "abc" untouched, or the next append could not give "abcdef".
    EXPECT_EQ(Text_AppendBounded(text, 7, "defg"), -7);   // no room for the terminator
    EXPECT_EQ(Text_AppendBounded(text, 7, "def"), 0);
    EXPECT_STREQ(text, "abcdef");
}

TEST_F(ReportTest, TimingTextWithoutTerminatorIsCut) {
    ASSERT_EQ(Attr_SetInt(3, "CODMEL.GXN_Timing.Bool", ATTR_PROPERTY, 1), 0);
    ASSERT_EQ(Attr_SetInt(3, "CODMEL.GXN_Timing_To_Buffer.Bool", ATTR_PROPERTY, 1), 0);
    std::string text(5000, 'x');
    ASSERT_EQ(Attr_SetBuffer(3, "CODMEL.GXN_Timing_Buffer.Buffer", ATTR_PROPERTY, text.data(), 5000), 0);
    // Larger than the timing text, so the cut comes from reading that text and not from a full
    // report.
    static char big[6000];
    big[0] = '\0';
    ASSERT_EQ(Report_Compose(big, sizeof big, Inputs()), 0);
    // One of the 5000 bytes is given up for the terminator.
    EXPECT_EQ(std::strlen(big), 4999u);
}

}  // namespace
