// The settings-key table and the holding of values read: every key the page
// modules read on the page road is in the table with its default inside its
// range, and values outside a range are held at its ends.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <set>
#include <string>

#include "engine/core/base/EngineImage.h"
#include "engine/core/frame/Ozmt.h"
#include "engine/core/base/ModuleStore.h"
#include "engine/core/base/SettingKeys.h"
#include "support/PageRoad.h"

namespace {

// A page on a dark backing: paper inset by a tenth of each side, with a few
// dark blocks of "print", so that page detection and the later modules find
// a page and work on it.
EngineImage BackedPage(int bits, int channels, int width, int height, int dpi) {
    EngineImage im;
    // The record starts out uninitialised, and Image_Alloc refuses one that seems to hold rows, so
    // it has to be cleared first.
    Image_Clear(&im);
    Image_Alloc(&im, bits, channels, -1, width, height, dpi, dpi, 1);
    // Bytes per pixel: 3 or 4 for a 24-bit page, by channels, and 1 for gray. The 1-bit branch
    // below doesn't use it.
    const int px = bits == 24 ? channels : 1;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // Both comparisons are strict. At 400 x 520 the paper covers x 41 to 359 and y 53 to
            // 467, and the rest is backing.
            const bool paper = x > width / 10 && x < width - width / 10 && y > height / 10 && y < height - height / 10;
            // Print comes in bands 12 rows high, one in each 36 rows, cut into blocks 60 pixels
            // wide with gaps of 20. At width 400 the side limits leave x 81 to 319, which gives
            // blocks at 100 to 159, 180 to 239 and 260 to 319.
            const bool print = paper && (y / 12) % 3 == 1 && (x / 20) % 4 != 0 && x > width / 5 && x < width * 4 / 5;
            const uint8_t v = print ? 20 : (paper ? 235 : 40);
            if (bits == 1) {
                // Bits run from the high end of each byte, and a set bit is white. For x = 10 this
                // is byte 1 with mask 0x20. Of the three values only paper, 235, lies above 128,
                // so print and backing both turn black.
                if (v > 128) im.rows[y][x >> 3] |= uint8_t(0x80 >> (x & 7));
                else im.rows[y][x >> 3] &= uint8_t(~(0x80 >> (x & 7)));
            } else {
                // In 24-bit pages the third byte of print is 160 while the others are 20, so the
                // print has a colour that colour detection can meet. A gray page never reaches c
                // == 2 and keeps 20.
                for (int c = 0; c < px; ++c) im.rows[y][size_t(x) * px + c] = c == 2 && print ? 160 : v;
            }
        }
    }
    // The record is handed back by value with its pixel pointers, so the caller owns the pixels
    // and must call Image_Free on it.
    return im;
}

// A set, because the same key is read on many pages and the same finding should be listed once.
struct Problems {
    std::set<std::string> lines;
};

// Called back for a key that fails the check; `user` is the pointer given along with the hook. The
// default is part of the line, so one key read with two different defaults gives two lines.
void Collect(const char* key, SettingType type, double fallback, const char* problem, void* user) {
    // std::to_string writes a double with six decimals, so an integer default of 15 shows as "int
    // 15.000000".
    static_cast<Problems*>(user)->lines.insert(std::string(key) + (type == SETTING_INT ? " int " : " double ") +
                                               std::to_string(fallback) + ": " + problem);
}

// Every module on: the tags and the settings that switch on the modules no tag
// names.
const char* const kEveryModule[] = {
    "_DoCropCorrection__DoSkewCorrectionPage__DoBinarization__DoBlankPageDetection__DoHoleFill_"
    "_DoColorDetection__DoDespeck_2_DoBarcodeDetection_1_DoFindTextLines__DoHealthAnalysis_"
    "_DoSharpen_2_DoScannerBkgFill__DoContourCleaning__DoEdgeCleanup__DoBackgroundSmoothing_"
    "_DoIlluminationCorrection__DoBlurAndIlluminationCheck__Do90DegreeRotation_4_DoMergeFrontBack_"
    "_LoadSetting_<PropertyName=\"CColorAdj.Enable\" Value=\"1\"/>"
    "_LoadSetting_<PropertyName=\"CDPICorr.Enable\" Value=\"1\"/>"
    "_LoadSetting_<PropertyName=\"Color.BackgroundBleach.Enable\" Value=\"1\"/>"
    "_LoadSetting_<PropertyName=\"DetectOrientation.Enable\" Value=\"1\"/>"
    "_LoadSetting_<PropertyName=\"Halftone.Enable\" Value=\"1\"/>"
    "_LoadSetting_<PropertyName=\"ZMT.Blank.Page.Deletion.Enable\" Value=\"1\"/>"
    "_LoadSetting_<PropertyName=\"ZMT.Analyze.Color.Enable\" Value=\"1\"/>",
    // Colour output: colour detection and background bleaching.
    "_DoCropCorrection__DoSkewCorrectionPage__DoColorDetection__DoBlankPageDetection__DoBinarization_"
    "_LoadSetting_<PropertyName=\"ColorDetect.Enable\" Value=\"1\"/>"
    "_LoadSetting_<PropertyName=\"output_image_color_format\" Value=\"1\"/>"
    "_LoadSetting_<PropertyName=\"Color.BackgroundBleach.Enable\" Value=\"1\"/>"
    "_LoadSetting_<PropertyName=\"CColorAdj.Enable\" Value=\"1\"/>",
    "_DoPreview_",
    "_DoEnhancedBinarization__DoRectangularizationDetection__DoScaleImageToDPI_150_DoSkewCorrectionAlt_",
    "_DoGrayOutput__DoCropCorrection__DoSkewCorrectionPage__DoNoPageDetection__DoPreScale_",
    // A scanner that crops, deskews and switches colour itself.
    "_DoCropCorrection__DoSkewCorrectionPage__DoColorDetection__DoBinarization_"
    "_LoadSetting_<PropertyName=\"qvtscsi_scanner_inuse\" Value=\"1\"/>"
    "_LoadSetting_<PropertyName=\"ColorDetect.Enable\" Value=\"1\"/>"
    "_LoadSetting_<PropertyName=\"QvtScsi.Color.Bitonal.Switching.Capable\" Value=\"1\"/>",
};

// Runs 4 page forms x 6 operation strings x one or two sides, 48 calls in all, while the hook
// gathers complaints. A module that none of the strings switches on has its keys unchecked, so a
// new module needs its tag or setting added to kEveryModule.
TEST(SettingKeys, EveryKeyReadOnThePageRoadIsListedWithItsDefaultInRange) {
    InitEngine();
    Problems problems;
    // The hook keeps the address of a local, so it has to be taken out again before this test
    // returns.
    SettingKeys_SetCheckHook(Collect, &problems);
    struct Form { int bits, channels; };
    const Form forms[] = {{8, 1}, {24, 3}, {24, 4}, {1, 1}};
    char report[20000];
    for (const Form& f : forms) {
        for (const char* ops : kEveryModule) {
            // Simplex passes null for the back page and for its output. The back image is made and
            // freed either way, which keeps the release below the same for both.
            for (int duplex = 0; duplex < 2; ++duplex) {
                EngineImage front = BackedPage(f.bits, f.channels, 400, 520, 100);
                EngineImage back = BackedPage(f.bits, f.channels, 400, 520, 100);
                EngineImage frontOut, backOut;
                // The outputs are cleared so that Image_Free can be called on them even if
                // processing has put nothing there.
                Image_Clear(&frontOut);
                Image_Clear(&backOut);
                // The result code plays no part in this test; it judges what the hook collected.
                OZMT_ProcessPage(ops, report, sizeof report, &front, &frontOut, nullptr, duplex ? &back : nullptr,
                                 duplex ? &backOut : nullptr, nullptr, nullptr, nullptr);
                Image_Free(&frontOut);
                Image_Free(&backOut);
                Image_Free(&front);
                Image_Free(&back);
            }
        }
    }
    // From here on no reader can call Collect with the address of `problems`.
    SettingKeys_SetCheckHook(nullptr, nullptr);
    // All findings go into one message, so a single failing run names each key that needs an entry
    // or a new range.
    std::string all;
    for (const std::string& line : problems.lines) all += line + "\n";
    EXPECT_TRUE(problems.lines.empty()) << problems.lines.size() << " keys:\n" << all;
}

// The readers hold a value outside its key's range at the nearer end, refuse
// a double that is no number (the default stays), keep every value of a
// switch, and leave defaults and unlisted keys alone.
TEST(SettingKeys, ReadersHoldValuesWithinTheKeyRange) {
    InitEngine();
    const int32_t store = ATTR_STORE_PAGE;
    struct IntCase { const char* key; int32_t stored; int32_t want; };
    // The wanted values show the range ends: 0 and 32767 for the first key, but 1 as the low end
    // for the blur step, where a stored 0 is raised to 1.
    const IntCase ints[] = {
        {"CBlkPage.Step_In.Int", -999999999, 0},
        {"CBlkPage.Step_In.Int", 2147483647, 32767},
        {"CBlkPage.Step_In.Int", 120, 120},
        {"ZMT.Blank.Page.Content.Sensitivity", -2147483648, 0},
        {"CSkewDetect.Blur_Illum_Step_X.Int", 0, 1},
        {"Some.Unlisted.Key", -2147483648, -2147483648},
        {"CDespeck.Enable", 2, 2},
    };
    // The default passed is 7, which no case wants, so a reader that fell back to the default
    // instead of holding the value would fail.
    for (const IntCase& c : ints) {
        ASSERT_EQ(Attr_SetInt(store, c.key, ATTR_PROPERTY, c.stored), ENGINE_OK);
        int32_t v = 0;
        EXPECT_EQ(module_store::ReadInt(store, c.key, 7, &v), ENGINE_OK) << c.key;
        EXPECT_EQ(v, c.want) << c.key << " = " << c.stored;
    }
    // None of the cases above stores this key, so the reader has to hand back the 15 it is given.
    int32_t v = 0;
    EXPECT_EQ(module_store::ReadInt(store, "CHoleDet.Step_In.Int", 15, &v), ENGINE_OK);
    EXPECT_EQ(v, 15) << "an absent key gives its default";

    // The status is ENGINE_OK in each row: a refused value shows in the result, not in the code
    // returned. Infinity gives the default 0.02, whereas 1e308 is finite and is held at the upper
    // end, 1000000.
    struct DoubleCase { double stored; EngineStatus rc; double want; };
    const double inf = std::numeric_limits<double>::infinity();
    const DoubleCase doubles[] = {
        {std::nan(""), ENGINE_OK, 0.02},
        {inf, ENGINE_OK, 0.02},
        {-inf, ENGINE_OK, 0.02},
        {1e308, ENGINE_OK, 1000000},
        {0.5, ENGINE_OK, 0.5},
    };
    for (const DoubleCase& c : doubles) {
        // Storing NaN or infinity succeeds; the refusal happens when the value is read.
        ASSERT_EQ(Attr_SetDouble(store, "CBlkPage.Max_Stretch_Factor.Double", ATTR_PROPERTY, c.stored), ENGINE_OK);
        double d = 0;
        EXPECT_EQ(module_store::ReadDouble(store, "CBlkPage.Max_Stretch_Factor.Double", 0.02, &d), c.rc) << c.stored;
        EXPECT_EQ(d, c.want) << c.stored;
    }
    // Empties the attributes so that the extreme values stored here don't stay behind for later
    // tests.
    Attr_ClearAll();
}

// Values found to overflow, read outside the page or turn no number into an
// integer, each on the page road with the modules that read it: the page is
// processed (a double that is no number is refused as a bad argument).
TEST(SettingKeys, HostileValuesOnThePageRoad) {
    InitEngine();
    const std::string every =
        "_DoCropCorrection__DoSkewCorrectionPage__DoBinarization__DoBlankPageDetection__DoHoleFill_"
        "_DoColorDetection__DoBarcodeDetection_1_DoFindTextLines_"
        "_LoadSetting_<PropertyName=\"DetectOrientation.Enable\" Value=\"1\"/>"
        "_LoadSetting_<PropertyName=\"Halftone.Enable\" Value=\"1\"/>"
        "_LoadSetting_<PropertyName=\"ZMT.Blank.Page.Deletion.Enable\" Value=\"1\"/>";
    const std::string colour = every +
                               "_LoadSetting_<PropertyName=\"ColorDetect.Enable\" Value=\"1\"/>"
                               "_LoadSetting_<PropertyName=\"output_image_color_format\" Value=\"1\"/>"
                               "_LoadSetting_<PropertyName=\"Color.BackgroundBleach.Enable\" Value=\"1\"/>";
    // Values are text because they are pasted into the operation string and go through its
    // parsing, unlike the direct Attr_SetInt above.
    struct Case { const char* key; const char* value; };
    // The numbers press on 32-bit arithmetic: 2147483647 overflows when 1 is added, -2147483648
    // has no positive counterpart, and 999999999 overflows when multiplied by 3. The smaller -300
    // stays in integer range but is negative as a step. 1e308 becomes infinite when multiplied by
    // 10.
    const Case cases[] = {
        {"CBlkPage.Step_In.Int", "-999999999"},
        {"CBlkPage.Step_In.Int", "-300"},
        {"CHoleDet.Step_In.Int", "-999999999"},
        {"CHoleDet.Step_In.Int", "-300"},
        {"CHoleDet.Step_In.Int", "999999999"},
        {"CHoleDet.Step_In.Int", "2147483647"},
        {"CSkewDetect.thr_streak_color_edge", "-926154870"},
        {"CSkewDetect.max_edge_jump_mult", "-657768863"},
        {"CSkewDetect.max_edge_jump_mult", "999999999"},
        {"CSkewDetect.max_edge_jump_mult", "1698161108"},
        {"CSkewDetect.color.dx", "-999999999"},
        {"CSkewDetect.front.gray.dy", "999999999"},
        {"CSkewDetect.color.thr_crop_crop", "-999999999"},
        {"CAOrient.Num_Act_To_Avg.Int", "999999999"},
        {"CAOrient.Num_Act_To_Avg.Int", "-999999999"},
        {"CAOrient.Arabic_Confidence_Thr.Int", "-2147483648"},
        {"CBinarize.Wei_Blue_To_Gray.Int", "999999999"},
        {"CBinarize.Wei_Blue_To_Gray.Int", "2147483647"},
        {"CBinarize.Enhanced_Run_Contrast_Delta_3.Int", "2147483647"},
        {"CBinarize.Step_3.Int", "2147483647"},
        {"CBlkPage.X_Look_Dist_1.Int", "999999999"},
        {"CBlkPage.X_Look_Dist_1.Int", "-999999999"},
        {"ZMT.Blank.Page.Content.Sensitivity", "-999999999"},
        {"ZMT.Blank.Page.Content.Sensitivity", "-2147483648"},
        {"CColrDet.min_edge_strength.Int", "999999999"},
        {"CColrDet.min_edge_strength.Int", "-999999999"},
        {"CDetectColorObjects.MinPictureBlockSize.Int", "999999999"},
        {"CDetectColorObjects.MinPictureBlockSize.Int", "-999999999"},
        {"CSBkgDet.Scanner_Bkg_Diff.Int", "-2147483648"},
        {"Color.BackgroundBleach.Aggressiveness", "-2147483648"},
        {"Halftone.Density", "-2147483648"},
        {"global_threshold", "-2147483648"},
        {"CBarcode.Search_Dist.Int", "2147483647"},
        {"CBarcode.BC_3of9_MaxWidth.Int", "7300000"},
        {"CBarcode.BC_3of9_MinHeight.Int", "2147483647"},
        {"CBlkPage.Pos_Min_Count_Edge_Scaler.Double", "1e308"},
    };
    struct Form { int bits, channels; };
    const Form forms[] = {{8, 1}, {24, 3}};
    char report[20000];
    for (const Case& c : cases) {
        for (const Form& f : forms) {
            // Colour output only for the colour page.
            for (const std::string* prefix : {&every, &colour}) {
                // `prefix` points at one of the two strings, so comparing addresses tells which.
                // Each case therefore runs three times: once on the gray page and twice on the
                // colour page.
                if (prefix == &colour && f.bits != 24) continue;
                // The setting under test comes last, after the switches that turn on the modules
                // reading it.
                const std::string ops =
                    *prefix + "_LoadSetting_<PropertyName=\"" + c.key + "\" Value=\"" + c.value + "\"/>";
                // Both sides are built anew for each run, so no run sees pages an earlier one has
                // worked on.
                EngineImage front = BackedPage(f.bits, f.channels, 240, 320, 100);
                EngineImage back = BackedPage(f.bits, f.channels, 240, 320, 100);
                EngineImage frontOut, backOut;
                Image_Clear(&frontOut);
                Image_Clear(&backOut);
                const int32_t rc = OZMT_ProcessPage(ops.c_str(), report, sizeof report, &front, &frontOut, nullptr,
                                                    &back, &backOut, nullptr, nullptr, nullptr);
                // Zero and positive codes both pass; a negative one is an error. EXPECT rather
                // than ASSERT lets the images be freed and the remaining cases run.
                EXPECT_GE(rc, 0) << c.key << " = " << c.value << " on " << f.bits << "-bit pages";
                Image_Free(&frontOut);
                Image_Free(&backOut);
                Image_Free(&front);
                Image_Free(&back);
            }
        }
    }
}

// A settings file's double that is no number, or infinite, is refused: the
// key keeps its default and the page is processed as without it.
TEST(SettingKeys, NoNumberIsRefusedOnThePageRoad) {
    InitEngine();
    // The process id in the name keeps test processes running side by side from writing the same
    // file.
    const std::string path = ScratchDir() + "/setting-keys-nan-" + std::to_string(::getpid()) + ".ini";
    // The pieces are separate literals because a hex escape takes in all hex digits that follow:
    // \x7F directly before "defaults" or "Attribute" would swallow their first letters.
    const std::string bag = std::string("[Root\x7F") + "defaults.bag\x7F" + "Attribute.Value\x7F";
    for (const char* value : {"nan", "inf", "-inf"}) {
        // Mode "wb" empties the file on each round, so the three values can share one path.
        FILE* f = std::fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        const std::string text = bag + "CBlkPage.Pos_Min_Count_Edge_Scaler.Double\x7F" +
                                 "Attribute.Value]\nSize=8\nType=DOUBLE\nValue=" + value + "\n";
        std::fwrite(text.data(), 1, text.size(), f);
        // Closing writes out the buffered text, which must be on disk before the page run loads
        // the file.
        std::fclose(f);
        // The same tag takes a file path or a single property. Blank page deletion is switched on
        // so that the module whose key the file sets has work to do.
        const std::string ops = "_DoCropCorrection__DoBlankPageDetection__LoadSetting_<" + path + ">" +
                                "_LoadSetting_<PropertyName=\"ZMT.Blank.Page.Deletion.Enable\" Value=\"1\"/>"
                                "_LoadSetting_<PropertyName=\"ZMT.Blank.Page.Content.Sensitivity\" Value=\"200\"/>";
        EngineImage front = BackedPage(8, 1, 300, 400, 100);
        EngineImage frontOut;
        Image_Clear(&frontOut);
        char report[20000];
        // Exactly 0 is expected here, stricter than the test above, since the refused value should
        // leave no trace in the result.
        EXPECT_EQ(OZMT_ProcessPage(ops.c_str(), report, sizeof report, &front, &frontOut, nullptr, nullptr, nullptr,
                                   nullptr, nullptr, nullptr),
                  0)
            << value;
        Image_Free(&frontOut);
        Image_Free(&front);
    }
    std::remove(path.c_str());
}

// Every entry has a name, a type and a range that is one.
TEST(SettingKeys, TableEntriesAreWellFormed) {
    size_t n = 0;
    const SettingKey* keys = SettingKeys_All(&n);
    // An empty table would let the loop below pass without checking anything.
    ASSERT_GT(n, 0u);
    std::set<std::string> names;
    for (size_t i = 0; i < n; ++i) {
        // insert() reports false in `second` when the name is already there, which catches a key
        // listed twice.
        EXPECT_TRUE(names.insert(keys[i].key).second) << "twice: " << keys[i].key;
        // Equal ends are allowed; such a range holds a key at one value.
        EXPECT_LE(keys[i].range.low, keys[i].range.high) << keys[i].key;
        // Compares addresses, not contents: the lookup must lead back to this very entry.
        EXPECT_EQ(SettingKeys_Find(keys[i].key), &keys[i]);
    }
}

}  // namespace
