// Tests of the debug image dump (names, sequence numbers, bottom trimming,
// the trusted folder and switch, files checked with ImageMagick's identify)
// and of resolution correction through its wrapper.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

#include "engine/cleanup/CDPICorr.h"
#include "engine/cleanup/CDumpImg.h"
#include "engine/core/modules/Wrappers.h"
#include "tests/engine/cleanup/CleanupTestUtil.h"

namespace {

using cleanuptest::MakeImage;
using geomtest::MustRun;
using geomtest::ScratchDir;
using geomtest::StoredImage;
using geomtest::StoreSide;

// Each fixture case starts from an emptied attribute store with dumping switched on into its own
// folder. A case sets keys in the front data store, has Load read them into a DumpImgSettings,
// passes that with a page to the dump call, and checks the returned path, the file itself or the
// refusal. The settings are a snapshot, so a case that changes a key or the configured folder
// loads again before the next dump. The last two tests run without the fixture and prepare
// configuration and store themselves.
constexpr int32_t kFrontData = ATTR_STORE_FRONT_DATA;
constexpr int32_t kFrontSettings = ATTR_STORE_FRONT_SETTINGS;

// Dumps allowed into a private folder below the scratch folder; off again at the end.
class DumpTest : public ::testing::Test {
protected:
    // A fatal failure here skips the test body, but TearDown still runs. The mode must be 0700,
    // because a folder that others can read is refused.
    void SetUp() override {
        // The trailing slash lets tests append a file name directly.
        folder = scratch / "dumps/";
        ASSERT_EQ(mkdir((scratch / "dumps").c_str(), 0700), 0);
        ASSERT_EQ(CDumpImg_Configure(1, folder.c_str()), 0);
        cleanuptest::FreshStore();
    }
    // The configuration outlives the test object, so without this a later test would start with
    // dumping on and this test's folder.
    void TearDown() override { CDumpImg_Configure(0, nullptr); }

    // Uses EXPECT because ASSERT needs a function returning void; after a failed load the test
    // therefore goes on with whatever s holds.
    DumpImgSettings Load(int32_t store = kFrontData, int32_t colour = 1) {
        DumpImgSettings s;
        EXPECT_EQ(CDumpImg_LoadSettings(store, colour, 1, &s), 0);
        return s;
    }

    ScratchDir scratch;
    std::string folder;
};

// The fixed seed makes every page of one size identical. Random pixels leave no uniform bottom to
// trim, so a dump keeps its full height.
ImageOwner ColourPage(int w = 40, int h = 30, int dpi = 300) {
    ImageOwner im = MakeImage(24, 3, w, h, dpi, dpi);
    geomtest::FillRandom(im.get(), 11);
    return im;
}

// Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole string is returned.
std::string Base(const std::string& path) { return path.substr(path.rfind('/') + 1); }

TEST_F(DumpTest, DefaultNamesAndSanitisedMake) {
    ImageOwner page = ColourPage();
    DumpImgSettings s = Load();
    EXPECT_EQ(s.scanner, "ScannerNameNum_");
    std::string a, b;
    ASSERT_EQ(CDumpImg_DumpImageNamed(MODULE_ONE_SIDE, 1, &s, *page, nullptr, EngineImage{}, &a, &b), 0);
    EXPECT_EQ(a, folder + "ScannerNameNum__co_300.00000a.bmp");
    // BMP stores whole pixels per metre: 300 dpi becomes 11811, which reads back as 299.9994,
    // hence the rounding. %z is the depth per channel, so a 24-bit page gives 8.
    EXPECT_EQ(MustRun("identify -units PixelsPerInch -format '%w %h %z %[fx:round(resolution.x)]' '" + a + "'"),
              "40 30 8 300");

    cleanuptest::FreshStore();
    Attr_SetString(kFrontData, "scan_make", ATTR_PROPERTY, "Big Scan/Co");
    Attr_SetString(kFrontData, "scan_model", ATTR_PROPERTY, "../x");
    s = Load();
    // Make and model are joined by an underscore; a space becomes an underscore and a slash a
    // hyphen, so "../x" cannot lead out of the folder.
    EXPECT_EQ(s.scanner, "Big_Scan-Co_..-x");
    ImageOwner gray = MakeImage(8, 1, 16, 8, 75, 75);
    // The 0 gives the file the letter b. The settings were loaded with colour 1, yet the name says
    // gr: that part follows the image. 75 dpi is padded to 075.
    ASSERT_EQ(CDumpImg_DumpImageNamed(MODULE_ONE_SIDE, 0, &s, *gray, nullptr, EngineImage{}, &a, nullptr), 0);
    EXPECT_EQ(a, folder + "Big_Scan-Co_..-x_gr_075.00000b.bmp");
}

TEST_F(DumpTest, NumbersFollowTheLargestUsedAndNeverOverwrite) {
    ImageOwner page = ColourPage();
    DumpImgSettings s = Load();
    // Only names with this page's prefix and a number count, whichever letter they end in: 0, 2
    // and 1 do, junk and other.00009a do not, so the next number is 3.
    for (const char* name : {"ScannerNameNum__co_300.00000a.bmp", "ScannerNameNum__co_300.00002b.bmp",
                             "ScannerNameNum__co_300.00001a.bmp", "ScannerNameNum__co_300.junk.bmp",
                             "other.00009a.bmp"})
        std::ofstream(folder + name) << "x";
    std::string a;
    ASSERT_EQ(CDumpImg_DumpImageNamed(MODULE_ONE_SIDE, 1, &s, *page, nullptr, EngineImage{}, &a, nullptr), 0);
    EXPECT_EQ(Base(a), "ScannerNameNum__co_300.00003a.bmp");
    // Numbers past five digits are still read, so the next one is past them.
    std::ofstream(folder + "ScannerNameNum__co_300.123456a.bmp") << "x";
    ASSERT_EQ(CDumpImg_DumpImageNamed(MODULE_ONE_SIDE, 1, &s, *page, nullptr, EngineImage{}, &a, nullptr), 0);
    EXPECT_EQ(Base(a), "ScannerNameNum__co_300.123457a.bmp");
}

TEST_F(DumpTest, SequenceKeyNamesAndDuplexPairs) {
    ImageOwner front = ColourPage(), back = ColourPage();
    // The key's value fills the five-digit field (00005); the running number moves to a
    // three-digit field after the process id.
    Attr_SetInt(kFrontData, "CDumpImg.dumped_image_sequence", ATTR_PROPERTY, 5);
    DumpImgSettings s = Load();
    EXPECT_EQ(s.sequencePresent, 1);
    char pidText[16];
    std::snprintf(pidText, sizeof pidText, "%04d", int(getpid()));   // four digits at least
    const std::string pid = pidText;
    std::string a, b;
    // No earlier dump: the number is 0, never -1.
    ASSERT_EQ(CDumpImg_DumpImageNamed(MODULE_ONE_SIDE, 1, &s, *front, nullptr, EngineImage{}, &a, nullptr), 0);
    EXPECT_EQ(Base(a), "ScannerNameNum__co_300_mc" + pid + ".000.00005a.bmp");
    // Earlier captures up to 7 (any process): the largest used number is taken
    // again; its name with this value is free, so nothing is overwritten.
    std::ofstream(folder + "ScannerNameNum__co_300_mc123456.007.00001a.bmp") << "x";
    ASSERT_EQ(CDumpImg_DumpImageNamed(MODULE_BOTH_SIDES, 1, &s, *front, &s, *back, &a, &b), 0);
    EXPECT_EQ(Base(a), "ScannerNameNum__co_300_mc" + pid + ".007.00005a.bmp");
    EXPECT_EQ(Base(b), "ScannerNameNum__co_300_mc" + pid + ".007.00005b.bmp");
    // The same sheet again: the taken names move both files on together.
    ASSERT_EQ(CDumpImg_DumpImageNamed(MODULE_BOTH_SIDES, 0, &s, *back, &s, *front, &a, &b), 0);
    // The 0 marks the first image as side b, and the returned paths keep the order of the
    // arguments, so a now ends in b.
    EXPECT_EQ(Base(a), "ScannerNameNum__co_300_mc" + pid + ".008.00005b.bmp");
    EXPECT_EQ(Base(b), "ScannerNameNum__co_300_mc" + pid + ".008.00005a.bmp");
}

TEST_F(DumpTest, UniformBottomIsLeftOutOfTheDumpOnly) {
    ImageOwner page = MakeImage(8, 1, 50, 400);
    geomtest::FillRandom(page.get(), 3);
    // Values run from 200 to 203, a spread equal to the default tolerance of 3 checked below, so
    // these 300 rows just count as uniform and 100 remain.
    for (int y = 100; y < 400; ++y)
        for (int x = 0; x < 50; ++x) page->rows[y][x] = uint8_t(200 + (x + y) % 4);   // within 3 levels
    DumpImgSettings s = Load(kFrontData, 0);
    EXPECT_EQ(s.fillerVariability, 3);
    std::string a;
    ASSERT_EQ(CDumpImg_DumpImageNamed(MODULE_ONE_SIDE, 1, &s, *page, nullptr, EngineImage{}, &a, nullptr), 0);
    EXPECT_EQ(MustRun("identify -format '%w %h' '" + a + "'"), "50 100");
    // Trimming must not shorten the caller's page, which later steps still need whole.
    EXPECT_EQ(page->height, 400);
    // Switched off: the whole page.
    Attr_SetInt(kFrontData, "CDumpImg.truncate_bottom", ATTR_PROPERTY, 0);
    s = Load(kFrontData, 0);
    ASSERT_EQ(CDumpImg_DumpImageNamed(MODULE_ONE_SIDE, 1, &s, *page, nullptr, EngineImage{}, &a, nullptr), 0);
    EXPECT_EQ(MustRun("identify -format '%w %h' '" + a + "'"), "50 400");
    ImageOwner flat = MakeImage(1, 1, 64, 20);
    // A wholly uniform image keeps one row, so a dump never has height 0.
    EXPECT_EQ(CDumpImg_TrimBottom(*flat, 3), 1);
}

TEST_F(DumpTest, PageSettingsNeitherEnableNorSteerTheDump) {
    // The wrapper dumps the stored page once into the configured folder; the
    // path key of the page is not used.
    ImageOwner page = ColourPage();
    StoreSide(1, *page);
    Attr_SetInt(kFrontData, "CDumpImg.dump_src_images", ATTR_PROPERTY, 1);
    Attr_SetString(kFrontData, "CDumpImg.dumped_image_path.String", ATTR_PROPERTY, (scratch / "steer/").c_str());
    ASSERT_EQ(CDumpImg_ProcessProc(ATTR_STORE_PAGE), 0);
    ASSERT_EQ(CDumpImg_ProcessProc(ATTR_STORE_PAGE), 0);
    // The second call adds no file, because the first left the dumped_image mark that is read back
    // below.
    EXPECT_EQ(MustRun("ls '" + folder + "'"), "ScannerNameNum__co_300.00000a.bmp\n");
    EXPECT_NE(access((scratch / "steer").c_str(), F_OK), 0);
    int32_t done = 0;
    EXPECT_EQ(Attr_GetInt(kFrontSettings, "CDumpImg.dumped_image", ATTR_PROPERTY, &done), 0);
    EXPECT_EQ(done, 1);

    // Without the trusted switch the page's key does nothing.
    CDumpImg_Configure(0, folder.c_str());
    // Clears the mark, so that the 0 from Enable cannot be put down to the page having been dumped
    // already.
    Attr_SetInt(kFrontSettings, "CDumpImg.dumped_image", ATTR_PROPERTY, 0);
    int32_t on = -1;
    ASSERT_EQ(CDumpImg_Enable(ATTR_STORE_PAGE, &on), 0);
    EXPECT_EQ(on, 0);
    EXPECT_EQ(CDumpImg_Configure(1, "relative/dumps"), ENGINE_BAD_ARGUMENT);
}

TEST_F(DumpTest, FolderOpenToOthersOrALinkIsRefused) {
    ImageOwner page = ColourPage();
    ASSERT_EQ(chmod((scratch / "dumps").c_str(), 0755), 0);
    DumpImgSettings s = Load();
    EXPECT_EQ(CDumpImg_DumpImage(MODULE_ONE_SIDE, 1, &s, *page, nullptr, EngineImage{}), ENGINE_CANNOT_CREATE);
    ASSERT_EQ(chmod((scratch / "dumps").c_str(), 0700), 0);
    ASSERT_EQ(symlink((scratch / "dumps").c_str(), (scratch / "link").c_str()), 0);
    ASSERT_EQ(CDumpImg_Configure(1, (scratch / "link").c_str()), 0);
    s = Load();
    // The link's target is private again and would be accepted by its own path, so the refusal
    // comes from the link alone.
    EXPECT_EQ(CDumpImg_DumpImage(MODULE_ONE_SIDE, 1, &s, *page, nullptr, EngineImage{}), ENGINE_CANNOT_CREATE);
    // A missing folder is created private, and its files 0600.
    ASSERT_EQ(CDumpImg_Configure(1, (scratch / "new/deeper").c_str()), 0);
    s = Load();
    std::string a;
    ASSERT_EQ(CDumpImg_DumpImageNamed(MODULE_ONE_SIDE, 1, &s, *page, nullptr, EngineImage{}, &a, nullptr), 0);
    struct stat st {};
    ASSERT_EQ(stat((scratch / "new/deeper").c_str(), &st), 0);
    // The mask drops the file type bits that st_mode also carries.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(stat(a.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(CDumpImgFolder, DefaultIsPerUser) {
    CDumpImg_Configure(0, nullptr);
    const std::string f = CDumpImg_DumpFolder();
    const char* state = std::getenv("XDG_STATE_HOME");
    const char* home = std::getenv("HOME");
    // Only an absolute XDG_STATE_HOME counts; otherwise HOME decides. If neither is absolute, no
    // path is checked.
    if (state != nullptr && state[0] == '/') {
        EXPECT_EQ(f, std::string(state) + "/tessivane/dumps/");
    } else if (home != nullptr && home[0] == '/') {
        EXPECT_EQ(f, std::string(home) + "/.local/state/tessivane/dumps/");
    }
    int32_t on = -1;
    cleanuptest::FreshStore();
    Attr_SetInt(kFrontData, "CDumpImg.dump_src_images", ATTR_PROPERTY, 1);
    ASSERT_EQ(CDumpImg_Enable(ATTR_STORE_PAGE, &on), 0);
    // The page key alone does not enable dumping while the switch is off; on starts at -1 to show
    // that the answer was written.
    EXPECT_EQ(on, 0);
}

TEST(CDPICorr, UnequalResolutionsAreEqualised) {
    cleanuptest::FreshStore();
    int32_t on = 0;
    ASSERT_EQ(CDPICorr_Enable(ATTR_STORE_PAGE, &on), 0);
    // With no key set the correction is on by default.
    EXPECT_EQ(on, 1);
    ImageOwner page = MakeImage(8, 1, 200, 100, 200, 100);
    geomtest::FillRandom(page.get(), 5);
    StoreSide(1, *page);
    ASSERT_EQ(CDPICorr_ProcessProc(ATTR_STORE_PAGE), 0);
    const EngineImage out = StoredImage(kFrontData);
    EXPECT_EQ(out.width, 200);
    // The lower resolution is raised to the higher: 100 rows at 100 dpi become 100 * 200 / 100 =
    // 200 rows, while the width, already at 200 dpi, stays.
    EXPECT_EQ(out.height, 200);
    EXPECT_EQ(out.xDpi, 200);
    EXPECT_EQ(out.yDpi, 200);
    cleanuptest::SetInt(kFrontData, "CDPICorr.Enable", 0);
    ASSERT_EQ(CDPICorr_Enable(ATTR_STORE_PAGE, &on), 0);
    EXPECT_EQ(on, 0);
}

}  // namespace
