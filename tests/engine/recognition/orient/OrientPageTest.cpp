// Orientation of page sides: settings, the vote decisions, the walk, the
// cross-side rule, the tetragon, and rendered pages of each script (by
// ImageMagick) turned by quarter turns, white on black too.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/core/base/AttributeStore.h"
#include "engine/core/toolkit/Bits.h"
#include "engine/core/base/EngineImage.h"
#include "engine/core/frame/Ozmt.h"
#include "engine/core/toolkit/Rotate90.h"
#include "engine/recognition/orient/CAOrient.h"
#include "support/TestImage.h"
#include "support/page_render.h"

namespace {

// Tests the page orientation classifier, from its settings up to whole page processing. Settings
// come from the attribute store through Defaults(), and both that store and the loaded nets in
// g_orientSlots outlive a test, so the fixtures reset them around each one. The decision tests
// feed hand-made vote tables and results. The page tests draw text with ImageMagick, read it back
// as a 1-bit image, turn it in memory and compare the code found with the number of clockwise
// quarter turns. Codes 0 to 3 are those turns, while the script decisions return 4 plus the
// leading direction when they accept none.
constexpr int32_t kStore = 0;

// Runs on both sides of a test, so that an attribute set in one test cannot change the defaults
// that the next one loads.
void ResetStore() {
    Attr_FreeAll();
    Attr_ClearAll();
}

// Reads the store afresh at each call. The result is a snapshot: a test that sets an attribute
// must call this again to see its effect. It uses EXPECT, not ASSERT, because a fatal gtest
// assertion cannot stand in a function that returns a value.
OrientSettings Defaults() {
    OrientSettings s;
    EXPECT_EQ(CAOrient_LoadSettings(kStore, &s, ""), ENGINE_OK);
    return s;
}

class OrientSettingsTest : public ::testing::Test {
protected:
    void SetUp() override { ResetStore(); }
    // Nets loaded by one test would stay in their slots for the next, which would then find a user
    // net loaded that it never asked for, so the slots go along with the attributes.
    void TearDown() override {
        ResetStore();
        OrientNet_FreeSlots();
    }
};

}  // namespace

TEST_F(OrientSettingsTest, DefaultsThresholdsAndTheScriptMask) {
    OrientSettings s = Defaults();
    // Slot n is bit n - 1 of the mask, as slot 0 holds the feature net and has no bit. 0x3F
    // therefore enables slots 1 to 6 and leaves the user slots off.
    EXPECT_EQ(s.scriptMask, 0x3Fu);
    EXPECT_EQ(s.speedAccuracy, 40);
    EXPECT_EQ(s.minAcceptanceCount, 8);
    EXPECT_EQ(s.maxCrossPerc[2], 95);
    EXPECT_EQ(s.maxOppositePerc[2], 34);
    EXPECT_EQ(s.confidenceThreshold[0], 80);  // the feature slot is never changed
    EXPECT_EQ(s.confidenceThreshold[9], 75);  // nor a disabled user slot
    // The path is joined from the net folder and the file name while the settings load, so the
    // folder must be set before Defaults() is called.
    EXPECT_STREQ(s.userNetPath[0], (std::string(OrientNet_NetFolder()) + "/NOT_USED").c_str());
    // Latin threshold 60, changed by 3 - 3 x Num_Act_To_Avg.
    const int32_t expected[][2] = {{2, 57}, {1, 60}, {3, 54}};
    // Worked through: 60 + 3 - 3 x 2 = 57, 60 + 3 - 3 x 1 = 60 and 60 + 3 - 3 x 3 = 54. The change
    // is taken from the base of 60 at each load and does not add up over the loop.
    for (const auto& e : expected) {
        ASSERT_EQ(Attr_SetInt(kStore, "CAOrient.Num_Act_To_Avg.Int", ATTR_PROPERTY, e[0]), ENGINE_OK);
        EXPECT_EQ(Defaults().confidenceThreshold[1], e[1]) << e[0];
    }
    // Only an Enabled value of exactly 1 enables.
    Attr_SetInt(kStore, "CAOrient.Latin_Enabled.Bool", ATTR_PROPERTY, 2);
    Attr_SetInt(kStore, "CAOrient.User3_Enabled.Bool", ATTR_PROPERTY, 1);
    Attr_SetInt(kStore, "CAOrient.Min_Acceptance_Count.Int", ATTR_PROPERTY, 0);
    s = Defaults();
    // The value 2 counts as off, so Latin loses bit 0 and 0x3F becomes 0x3E. User3 is slot 11 and
    // adds bit 10, which is 0x400.
    EXPECT_EQ(s.scriptMask, 0x3Eu | 0x400u);
    EXPECT_EQ(s.minAcceptanceCount, 1) << "a count below 1 would divide by zero votes";
}

TEST_F(OrientSettingsTest, UserNetsComeOnlyFromTheNetFolder) {
    const std::string folder = testsupport::ScratchPath("nets");
    std::filesystem::create_directories(folder);
    // The folder is state outside the attribute store, so ResetStore() does not undo it; this test
    // has to put it back itself at its end.
    ASSERT_EQ(OrientNet_SetNetFolder(folder.c_str()), ENGINE_OK);
    EngineImage page;
    Image_Clear(&page);
    ASSERT_EQ(Image_Alloc(&page, 1, 1, -1, 200, 200, 300, 300, 0), ENGINE_OK);
    // An all-white page has no characters to vote on, so the return codes below depend on the
    // loading of the nets alone. It also shows that a net that fails to load is reported even when
    // the page is blank.
    Image_Fill(&page, 0xFF);
    // The corners go top left, top right, bottom left, bottom right: row by row, not around the
    // outline.
    const Tetragon all{0, 0, 200, 0, 0, 200, 200, 200};
    OrientResult r{};
    Attr_SetInt(kStore, "CAOrient.User1_Enabled.Bool", ATTR_PROPERTY, 1);
    // The default name "NOT_USED" names no file.
    OrientSettings s = Defaults();
    EXPECT_EQ(CAOrient_ClassifyPage(page, &s, all, &r, nullptr), ENGINE_NET_CANNOT_OPEN);
    // Names that leave the folder, and an overlong one, are refused.
    for (const std::string& name : {std::string("../x.net"), std::string("/etc/hostname"), std::string(300, 'n')}) {
        Attr_SetString(kStore, "CAOrient.User1_Filename1.Str", ATTR_PROPERTY, name.c_str());
        // The path was copied into the settings when they were loaded, so the new name counts only
        // after another load.
        s = Defaults();
        EXPECT_STREQ(s.userNetPath[0], "");
        EXPECT_EQ(CAOrient_ClassifyPage(page, &s, all, &r, nullptr), ENGINE_NET_CANNOT_OPEN) << name.size();
    }
    // The feature net's own file in the folder is no script net: refused
    // by the parser, the slot stays empty.
    std::filesystem::copy_file(std::string(TESSIVANE_SOURCE_DIR) + "/engine/recognition/orient/nets/feature.net",
                               folder + "/feature.net");
    Attr_SetString(kStore, "CAOrient.User1_Filename1.Str", ATTR_PROPERTY, "feature.net");
    s = Defaults();
    // The file opens this time, so the code differs from the one for a missing file: the name
    // passed the folder check and the contents were refused.
    EXPECT_EQ(CAOrient_ClassifyPage(page, &s, all, &r, nullptr), ORIENT_NET_MALFORMED);
    // A script net there loads once and stays loaded.
    std::filesystem::copy_file(std::string(TESSIVANE_SOURCE_DIR) + "/engine/recognition/orient/nets/greek.net",
                               folder + "/greek.net");
    Attr_SetString(kStore, "CAOrient.User1_Filename1.Str", ATTR_PROPERTY, "greek.net");
    s = Defaults();
    EXPECT_EQ(CAOrient_ClassifyPage(page, &s, all, &r, nullptr), ENGINE_OK);
    // User1 has slot 9, which is userNetPath[0]; the user paths count from 0 while the slots count
    // on after the scripts.
    EXPECT_EQ(g_orientSlots.nets[9].loaded, 1);
    // Eight is the feature net, the six scripts of the default mask and this one user net. The
    // refused tries before it added nothing to the count.
    EXPECT_EQ(g_orientSlots.loadedCount, 8);
    Image_Free(&page);
    // Put back before the folder is deleted; otherwise later tests in the same process would look
    // for their user nets in a directory that is gone.
    OrientNet_SetNetFolder(nullptr);
    std::filesystem::remove_all(folder);
}

TEST_F(OrientSettingsTest, ChecksComeBeforeAnyWork) {
    EngineImage page;
    Image_Clear(&page);
    ASSERT_EQ(Image_Alloc(&page, 1, 1, -1, 64, 64, 300, 300, 0), ENGINE_OK);
    const Tetragon all{0, 0, 64, 0, 0, 64, 64, 64};
    OrientResult r{};
    Attr_SetInt(kStore, "CAOrient.Speed_Accuracy.Int", ATTR_PROPERTY, 0);
    // Loading accepts a speed of 0 without complaint, since Defaults() expects ENGINE_OK. The
    // range is checked by the classifier, which is why the error shows up only in the next call.
    OrientSettings s = Defaults();
    EXPECT_EQ(CAOrient_ClassifyPage(page, &s, all, &r, nullptr), ENGINE_SETTING_OUT_OF_RANGE);
    s.speedAccuracy = 40;
    // A copy of the struct with one field spoiled. It is never freed itself; the pixels are
    // released once, through page. The copy without rows further down works the same way.
    EngineImage narrow = page;
    narrow.stride = 7;  // 56 pixels for a width of 64
    EXPECT_EQ(CAOrient_ClassifyPage(narrow, &s, all, &r, nullptr), ENGINE_STRIDE_TOO_SMALL);
    // A gray page (no binarisation ran) gets no decision.
    EngineImage gray;
    Image_Clear(&gray);
    ASSERT_EQ(Image_Alloc(&gray, 8, 1, -1, 64, 64, 300, 300, 1), ENGINE_OK);
    // Filled with a decision beforehand, so the zeros checked below prove that the call overwrote
    // the result and did not just leave it alone.
    r = OrientResult{2, 50};
    EXPECT_EQ(CAOrient_ClassifyPage(gray, &s, all, &r, nullptr), ENGINE_OK);
    EXPECT_EQ(r.orientation, 0);
    EXPECT_EQ(r.confidence, 0);
    Image_Free(&gray);
    EngineImage none = page;
    none.rows = nullptr;
    EXPECT_EQ(CAOrient_ClassifyPage(none, &s, all, &r, nullptr), ENGINE_BAD_ARGUMENT);
    Image_Free(&page);
}

// ---- decisions ------------------------------------------------------------------------

TEST_F(OrientSettingsTest, DecisionsOfOneScript) {
    OrientSettings s = Defaults();
    // The limits are held per script slot; 1 is Latin, the slot passed to CAOrient_DecideScript
    // below. They are set by hand so that the percentages in the table fall on both sides of them.
    s.maxCrossPerc[1] = 60;
    s.maxOppositePerc[1] = 85;
    struct Case {
        int64_t v[4];
        // The winning direction 0 to 3 when accepted, otherwise 4 plus the leading direction. {0,
        // 7, 0, 0} leads with 1 but has fewer than 8 votes, so it gives 5; all zeros count as led
        // by 0 and give 4.
        int32_t code;
    };
    // Each rival is measured as a percentage of the winner's votes, and the two neighbours are
    // tested one by one. In the first case both have 5 of 10, so each is at 50 and passes under
    // 60, though their sum would be 100.
    const Case cases[] = {
        {{10, 5, 0, 5}, 0},   // cross 50 < 60, opposite 0
        {{10, 6, 0, 0}, 4},   // cross 60 is not below 60
        {{10, 0, 0, 6}, 4},   // the other neighbour too
        {{10, 0, 8, 0}, 0},   // opposite 80 <= 85
        {{10, 0, 9, 0}, 4},   // opposite 90
        {{0, 7, 0, 0}, 5},    // below Min_Acceptance_Count
        {{9, 9, 0, 0}, 4},    // a tie: the lower index wins, its neighbour is 100 %
        {{0, 9, 0, 9}, 5},    // the winner 1, its opposite 3 at 100 %
        {{3, 3, 3, 3}, 4},
        {{0, 0, 0, 0}, 4},
    };
    for (const Case& c : cases) {
        int32_t accepted = -1;
        EXPECT_EQ(CAOrient_DecideScript(c.v, 1, &s, &accepted), c.code) << c.v[0] << c.v[1] << c.v[2] << c.v[3];
        // An accepted result and a code below 4 must always go together. The -1 set before the
        // call makes a flag that was never written fail both ways.
        EXPECT_EQ(accepted, c.code < 4);
    }
}

TEST_F(OrientSettingsTest, TheScriptWithTheCleanestVotesIsPicked) {
    OrientSettings s = Defaults();
    OrientVoteTable t{};
    int32_t slot = -1, code = 0;
    // With no votes at all the outputs are still written: slot 0, which is no script, and code 4
    // for undecided.
    CAOrient_PickScript(&t, &s, &slot, &code);
    EXPECT_EQ(slot, 0);
    EXPECT_EQ(code, 4);
    // Latin accepted 2 with others 4/20; Greek accepted 1 with 1/30: Greek.
    t.votes[1][2] = 20;
    t.votes[1][1] = 4;
    t.votes[5][1] = 30;
    t.votes[5][3] = 1;
    // The lower share of votes against the winner decides, not the larger count: 4 / 20 is 0.2 for
    // Latin and 1 / 30 is about 0.03 for Greek. Both pass their limits, so Greek wins with its
    // direction 1.
    CAOrient_PickScript(&t, &s, &slot, &code);
    EXPECT_EQ(slot, 5);
    EXPECT_EQ(code, 1);
    // An accepted script is not displaced by a cleaner one that is not.
    t.votes[5][1] = 9;
    t.votes[5][3] = 0;
    t.votes[5][2] = 9;  // opposite 100 % > 95 %: not accepted, ratio 1
    t.votes[1][1] = 0;
    t.votes[1][0] = 8;  // Latin: ratio 8/20, accepted (cross 40 < 95)
    CAOrient_PickScript(&t, &s, &slot, &code);
    EXPECT_EQ(slot, 1);
    EXPECT_EQ(code, 2);
    // Nobody reaches Min_Acceptance_Count: the largest count's code, its slot.
    OrientVoteTable few{};
    few.votes[3][1] = 5;
    few.votes[4][2] = 6;
    // Slot 4 leads with 6 votes for direction 2, hence code 4 + 2 = 6. Slot 3 has only 5 votes,
    // and both stay under the minimum of 8.
    CAOrient_PickScript(&few, &s, &slot, &code);
    EXPECT_EQ(slot, 4);
    EXPECT_EQ(code, 6);
    // A disabled script does not count.
    s.scriptMask &= ~0x8u;
    // Bit 3 belongs to slot 4, so the 6 votes there drop out although they are still in the table.
    // Slot 3 is left with direction 1, and the code is 4 + 1 = 5.
    CAOrient_PickScript(&few, &s, &slot, &code);
    EXPECT_EQ(slot, 3);
    EXPECT_EQ(code, 5);
}

TEST(OrientWalk, EveryComponentIsVisitedOnce) {
    for (int64_t count : {1, 2, 996, 997, 998, 1994, 2991, 100000}) {
        // A walk by a fixed step modulo count reaches every index only if step and count share no
        // factor. 997 is prime, so it fails just for its own multiples, such as 1994, and there
        // the step changes to 991, another prime.
        const int64_t step = CAOrient_WalkStep(count);
        EXPECT_EQ(step, count % 997 == 0 ? 991 : 997) << count;
        std::set<int64_t> seen;
        int64_t p = 0;
        // Exactly count steps are taken, so the set can reach count entries only if no index comes
        // twice. For count 2 the step 997 leaves remainder 1 and the walk is 0, 1.
        for (int64_t i = 0; i < count; ++i) {
            seen.insert(p);
            p = (p + step) % count;
        }
        EXPECT_EQ(static_cast<int64_t>(seen.size()), count) << count;
    }
}

// Mirroring swaps 1 and 3 and keeps 0 and 2, that is (4 - code) % 4. A side counts as undecided by
// its confidence of 0, not by its code, since code 0 is also a proper answer. Two decided sides
// stay as they are, even when they disagree.
TEST(OrientCrossSide, AnUndecidedSideTakesTheOtherSidesMirroredCode) {
    struct Case {
        OrientResult a, b, wantA, wantB;
    };
    const Case cases[] = {
        {{0, 0}, {1, 70}, {3, 70}, {1, 70}},
        {{3, 90}, {0, 0}, {3, 90}, {1, 90}},
        {{0, 0}, {2, 55}, {2, 55}, {2, 55}},
        {{0, 0}, {0, 0}, {0, 0}, {0, 0}},
        {{1, 60}, {2, 80}, {1, 60}, {2, 80}},
    };
    for (const Case& c : cases) {
        // CAOrient_ApplyCrossSide changes both results in place, so it works on copies and the
        // table stays intact.
        OrientResult a = c.a, b = c.b;
        CAOrient_ApplyCrossSide(&a, &b);
        EXPECT_EQ(a.orientation, c.wantA.orientation);
        EXPECT_EQ(a.confidence, c.wantA.confidence);
        EXPECT_EQ(b.orientation, c.wantB.orientation);
        EXPECT_EQ(b.confidence, c.wantB.confidence);
    }
}

// ---- rendered pages ------------------------------------------------------------------------

namespace {

// Tests and kVariants refer to the rows of kTexts by index, so new rows belong at the end: putting
// one in the middle would pair the variants with the wrong text.
struct TextCase {
    const char* script;
    // The form of the name depends on the renderer: a label takes ImageMagick's own font name with
    // hyphens, Pango a family name with spaces.
    const char* font;
    bool pango;          // Pango shapes Arabic and lays out the other scripts
    int32_t threshold;   // the script's default confidence threshold
    const char* text;
};

// A paragraph of real text per script (the first articles of the Universal
// Declaration of Human Rights), lines broken by hand.
const TextCase kTexts[] = {
    {"Latin", "DejaVu-Sans", false, 60,
     "All human beings are born free and equal in dignity and\n"
     "rights. They are endowed with reason and conscience and\n"
     "should act towards one another in a spirit of brotherhood.\n"
     "Everyone is entitled to all the rights and freedoms set\n"
     "forth in this Declaration, without distinction of any kind,\n"
     "such as race, colour, sex, language, religion, political\n"
     "or other opinion, national or social origin, property."},
    {"Chinese", "Noto Sans CJK SC", true, 80,
     "人人生而自由，在尊严和权利上一律平等。他们赋有理性\n"
     "和良心，并应以兄弟关系的精神相对待。人人有资格享有\n"
     "本宣言所载的一切权利和自由，不分种族、肤色、性别、\n"
     "语言、宗教、政治或其他见解、国籍或社会出身、财产、\n"
     "出生或其他身分等任何区别。并且不得因一人所属的国家\n"
     "或领土的政治的、行政的或者国际的地位之不同而有所区别。"},
    {"Japanese", "Noto Serif CJK JP", true, 80,
     "すべての人間は、生まれながらにして自由であり、かつ、\n"
     "尊厳と権利とについて平等である。人間は、理性と良心と\n"
     "を授けられており、互いに同胞の精神をもって行動しなけ\n"
     "ればならない。すべて人は、人種、皮膚の色、性、言語、\n"
     "宗教、政治上その他の意見、国民的若しくは社会的出身、\n"
     "財産、門地その他の地位又はこれに類するいかなる事由に\n"
     "よる差別をも受けることなく、この宣言に掲げるすべての\n"
     "権利と自由とを享有することができる。"},
    {"Korean", "NanumGothic", true, 60,
     "모든 인간은 태어날 때부터 자유로우며 그 존엄과 권리에\n"
     "있어 동등하다. 인간은 천부적으로 이성과 양심을\n"
     "부여받았으며 서로 형제애의 정신으로 행동하여야 한다.\n"
     "모든 사람은 인종, 피부색, 성, 언어, 종교, 정치적 또는\n"
     "기타의 견해, 민족적 또는 사회적 출신, 재산, 출생 또는\n"
     "기타의 신분과 같은 어떠한 종류의 차별이 없이, 이 선언에\n"
     "규정된 모든 권리와 자유를 향유할 자격이 있다."},
    {"Cyrillic", "DejaVu Serif", true, 60,
     "Все люди рождаются свободными и равными в своем\n"
     "достоинстве и правах. Они наделены разумом и совестью\n"
     "и должны поступать в отношении друг друга в духе\n"
     "братства. Каждый человек должен обладать всеми правами\n"
     "и всеми свободами, провозглашенными настоящей\n"
     "Декларацией, без какого бы то ни было различия, как-то\n"
     "в отношении расы, цвета кожи, пола, языка, религии."},
    {"Greek", "Noto Serif", true, 60,
     "Όλοι οι άνθρωποι γεννιούνται ελεύθεροι και ίσοι στην\n"
     "αξιοπρέπεια και τα δικαιώματα. Είναι προικισμένοι με\n"
     "λογική και συνείδηση, και οφείλουν να συμπεριφέρονται\n"
     "μεταξύ τους με πνεύμα αδελφοσύνης. Κάθε άνθρωπος\n"
     "δικαιούται να επικαλείται όλα τα δικαιώματα και όλες\n"
     "τις ελευθερίες που προκηρύσσει η παρούσα Διακήρυξη,\n"
     "χωρίς καμία απολύτως διάκριση."},
    {"Arabic", "Noto Naskh Arabic", true, 75,
     "يولد جميع الناس أحرارا متساوين في الكرامة والحقوق.\n"
     "وقد وهبوا عقلا وضميرا وعليهم أن يعامل بعضهم بعضا\n"
     "بروح الإخاء. لكل إنسان حق التمتع بكافة الحقوق والحريات\n"
     "الواردة في هذا الإعلان، دون أي تمييز، كالتمييز بسبب\n"
     "العنصر أو اللون أو الجنس أو اللغة أو الدين أو الرأي\n"
     "السياسي أو أي رأي آخر، أو الأصل الوطني أو الاجتماعي\n"
     "أو الثروة أو الميلاد أو أي وضع آخر."},
};

// The same paragraphs in other fonts, sizes and resolutions.
struct Variant {
    int text;  // index in kTexts
    // Must suit the renderer of the text it is paired with, so the variant of text 0, which is
    // drawn as a label, has a hyphenated name.
    const char* font;
    int points, dpi;
};
const Variant kVariants[] = {
    {0, "Noto-Serif-Regular", 9, 300},       {1, "Noto Serif CJK SC", 14, 300}, {2, "Noto Sans CJK JP", 12, 200},
    {3, "NanumMyeongjo", 9, 300},     {4, "Noto Sans", 12, 200},        {5, "DejaVu Sans", 14, 300},
    {6, "Noto Sans Arabic", 9, 300},
};

// A 1-bit engine image (set = white) from a PBM file.
bool ReadPbm(const std::string& path, int dpi, EngineImage* image) {
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    int w = 0, h = 0;
    if (!(in >> magic >> w >> h) || magic != "P4") return false;
    // One whitespace byte separates the header from the pixels. It is taken with get() because
    // skipping whitespace with >> could also swallow pixel bytes that happen to look like blanks.
    in.get();
    Image_Clear(image);
    if (Image_Alloc(image, 1, 1, -1, w, h, dpi, dpi, 0) != ENGINE_OK) return false;
    // PBM pads each row to a whole byte, so a width of 9 takes 2 bytes. The engine's rows may have
    // another stride, which is why the file is copied row by row.
    const size_t rowBytes = static_cast<size_t>(w + 7) / 8;
    std::vector<char> row(rowBytes);
    for (int y = 0; y < h; ++y) {
        if (!in.read(row.data(), static_cast<std::streamsize>(rowBytes))) return false;
        // In PBM a set bit is black, in the engine image it is white, so every byte is inverted.
        for (size_t i = 0; i < rowBytes; ++i) image->rows[y][i] = static_cast<uint8_t>(~row[i]);
    }
    return true;
}

// Wraps the text in single quotes for the shell, which leaves line breaks and other special
// characters alone. A quote inside closes the string, adds an escaped quote and opens it again:
// it's becomes 'it'\''s'.
std::string Quote(const std::string& s) {
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

class OrientPagesTest : public ::testing::Test {
protected:
    void SetUp() override {
        ResetStore();
        folder_ = testsupport::ScratchPath("pages");
        std::filesystem::create_directories(folder_);
        settings_ = Defaults();
    }
    void TearDown() override {
        ResetStore();
        OrientNet_FreeSlots();
        std::filesystem::remove_all(folder_);
    }
    // Renders the paragraph once (11 points at 300 dpi in the case's font
    // unless told otherwise), white on black when negated: base.pbm, read
    // into base_.
    bool RenderBase(const TextCase& c, bool negated, const char* font = nullptr, int points = 11, int dpi = 300) {
        const std::string text = std::string(c.pango ? "pango:" : "label:") + c.text;
        // The order of the options matters. Density and point size come before the text, as they
        // decide how it is drawn: 11 points at 300 dpi are 11 x 300 / 72, about 46 pixels. The
        // border comes before the negation, so a negated page gets a black margin as well. The
        // threshold leaves no gray for the 1-bit file.
        const std::string cmd = "/usr/bin/convert -density " + std::to_string(dpi) +
                                " -fill black -background white -font " + Quote(font ? font : c.font) +
                                " -pointsize " + std::to_string(points) + " " + Quote(text) +
                                " -bordercolor white -border 60 -threshold 50%" + (negated ? " -negate " : " ") +
                                Quote("pbm:" + folder_ + "/base.pbm");
        dpi_ = dpi;
        // The old page is released first, because ReadPbm resets the struct it is given before it
        // allocates.
        base_ = ImageOwner();
        // The file is read only if the tool succeeded, otherwise the base.pbm of an earlier call
        // could pass for the new page.
        return testsupport::RunTool(cmd) == 0 && ReadPbm(folder_ + "/base.pbm", dpi_, base_.get());
    }
    // The rendered paragraph turned clockwise by turns quarter turns (in
    // memory, as ImageMagick's -rotate turns it); the caller frees it.
    bool Turned(int turns, EngineImage* image) {
        // Needs a RenderBase that worked. base_ itself is not changed, so one rendering serves all
        // four turns without running the tool again.
        if (base_.empty()) return false;
        *image = test_support::TurnedClockwise(*base_, turns).release();
        return true;
    }
    bool Render(const TextCase& c, int turns, bool negated, EngineImage* image) {
        return RenderBase(c, negated) && Turned(turns, image);
    }
    // The right and bottom edges are the width and height themselves, one past the last pixel, so
    // the tetragon covers the whole page.
    static Tetragon Whole(EngineImage image) {
        const double w = image.width, h = image.height;
        return Tetragon{0, 0, w, 0, 0, h, w, h};
    }

    std::string folder_;
    int dpi_ = 300;
    ImageOwner base_;
    OrientSettings settings_;
};

}  // namespace

TEST_F(OrientPagesTest, EveryScriptInEveryTurnAndBackUpright) {
    // Each paragraph in its font at 11 points and 300 dpi, and in another
    // font, size or resolution; four turns each. A case is right when it
    // finds the turn with a confidence above the script's threshold, and
    // when the page turned back by the code (counter-clockwise, as the
    // rotation module turns) then reads upright.
    struct Case {
        const TextCase* text;
        const char* font;
        int points, dpi;
    };
    // Seven texts and seven variants in four turns each make 56 cases.
    std::vector<Case> all;
    for (const TextCase& c : kTexts) all.push_back({&c, c.font, 11, 300});
    for (const Variant& v : kVariants) all.push_back({&kTexts[v.text], v.font, v.points, v.dpi});
    int cases = 0, right = 0, upright = 0;
    std::string misses;
    for (const Case& c : all) {
        ASSERT_TRUE(RenderBase(*c.text, false, c.font, c.points, c.dpi)) << c.font;
        for (int turns = 0; turns < 4; ++turns) {
            EngineImage image;
            ASSERT_TRUE(Turned(turns, &image)) << c.font;
            OrientResult r{};
            int64_t votes[4];
            ASSERT_EQ(CAOrient_ClassifyPage(image, &settings_, Whole(image), &r, votes), ENGINE_OK);
            ++cases;
            // The confidence must be strictly above the threshold; a right code with a confidence
            // equal to it counts as a miss.
            const bool ok = r.orientation == turns && r.confidence > c.text->threshold;
            right += ok;
            EngineImage back;
            Image_Clear(&back);
            // Turned back by the code that was found, not by the known turn, so that the second
            // classification checks whether classifier and rotation module agree on the direction.
            // Mixing up 1 and 3 would leave the page upside down.
            ASSERT_EQ(Rotate_QuarterTurns(image, &back, r.orientation), ENGINE_OK);
            OrientResult again{};
            ASSERT_EQ(CAOrient_ClassifyPage(back, &settings_, Whole(back), &again, nullptr), ENGINE_OK);
            upright += again.orientation == 0;
            if (!ok || again.orientation != 0)
                misses += std::string(c.text->script) + " in " + c.font + " " + std::to_string(c.points) + " pt " +
                          std::to_string(c.dpi) + " dpi turned " + std::to_string(turns) + ": code " +
                          std::to_string(r.orientation) + " confidence " + std::to_string(r.confidence) + " votes " +
                          std::to_string(votes[0]) + " " + std::to_string(votes[1]) + " " + std::to_string(votes[2]) +
                          " " + std::to_string(votes[3]) + ", turned back " + std::to_string(again.orientation) + "\n";
            Image_Free(&back);
            Image_Free(&image);
        }
    }
    // Compared in whole numbers: 56 x 95 is 5320, so at least 54 of the 56 cases must be right and
    // two may miss. The upright count has the same limit but is kept separately.
    EXPECT_GE(right * 100, cases * 95) << right << " of " << cases << "\n" << misses;
    EXPECT_GE(upright * 100, cases * 95) << upright << " of " << cases << "\n" << misses;
    RecordProperty("right", right);
    RecordProperty("cases", cases);
    // The misses are printed even when the test passes, so the tolerated ones stay visible.
    if (!misses.empty()) std::printf("%s", misses.c_str());
}

TEST_F(OrientPagesTest, WhiteOnBlackPagesAreVotedOnTheirWhiteComponents) {
    for (const TextCase& c : {kTexts[0], kTexts[3]}) {
        ASSERT_TRUE(RenderBase(c, true));
        for (int turns : {1, 2}) {
            EngineImage image;
            ASSERT_TRUE(Turned(turns, &image));
            OrientResult r{};
            ASSERT_EQ(CAOrient_ClassifyPage(image, &settings_, Whole(image), &r, nullptr), ENGINE_OK);
            EXPECT_EQ(r.orientation, turns) << c.script;
            EXPECT_GT(r.confidence, c.threshold) << c.script;
            // Without the polarity test only the black components are voted:
            // the black ground is one component, too large to vote.
            OrientSettings fixed = settings_;
            fixed.invertImage = 1;
            fixed.tryOtherPolarity = 0;
            ASSERT_EQ(CAOrient_ClassifyPage(image, &fixed, Whole(image), &r, nullptr), ENGINE_OK);
            EXPECT_EQ(r.confidence, 0) << c.script;
            Image_Free(&image);
        }
    }
}

TEST_F(OrientPagesTest, OnlyComponentsInsideTheTetragonVote) {
    EngineImage image;
    ASSERT_TRUE(Render(kTexts[0], 1, false, &image));
    OrientResult fast{}, near{}, none{};
    ASSERT_EQ(CAOrient_ClassifyPage(image, &settings_, Whole(image), &fast, nullptr), ENGINE_OK);
    // Corners just inside the 8 pixels of slack take the copying path and
    // decide the same.
    const double w = image.width, h = image.height;
    // The rendered page has a white border of 60 pixels, so cutting off 9 on each side loses no
    // ink and the decision must not change.
    const Tetragon inset{9, 9, w - 9, 9, 9, h - 9, w - 9, h - 9};
    ASSERT_EQ(CAOrient_ClassifyPage(image, &settings_, inset, &near, nullptr), ENGINE_OK);
    EXPECT_EQ(fast.orientation, 1);
    EXPECT_EQ(near.orientation, fast.orientation);
    EXPECT_GT(near.confidence, 60);
    // A tetragon in the blank border: nothing to vote, code 0, confidence 0.
    const Tetragon corner{0, 0, 50, 0, 0, 50, 50, 50};
    // The 50 by 50 square lies wholly within the 60 pixel border, so it holds no component even
    // though the page is full of text.
    ASSERT_EQ(CAOrient_ClassifyPage(image, &settings_, corner, &none, nullptr), ENGINE_OK);
    EXPECT_EQ(none.orientation, 0);
    EXPECT_EQ(none.confidence, 0);

    // Two sides: the blank one takes the other's code, mirrored.
    EngineImage blank;
    Image_Clear(&blank);
    ASSERT_EQ(Image_Alloc(&blank, 1, 1, -1, 400, 300, 300, 300, 0), ENGINE_OK);
    Image_Fill(&blank, 0xFF);
    OrientResult a{}, b{};
    ASSERT_EQ(CAOrient_DetectOrientation(1, &settings_, Whole(blank), blank, &a, &settings_, Whole(image), image, &b),
              ENGINE_OK);
    EXPECT_EQ(b.orientation, 1);
    // The image has code 1, and the blank side gets it mirrored: (4 - 1) % 4 = 3. The confidence
    // is carried over unchanged.
    EXPECT_EQ(a.orientation, 3);
    EXPECT_EQ(a.confidence, b.confidence);
    OrientSettings alone = settings_;
    alone.ifNotConfidentUseOtherSide = 0;
    ASSERT_EQ(CAOrient_DetectOrientation(1, &alone, Whole(blank), blank, &a, &alone, Whole(image), image, &b),
              ENGINE_OK);
    EXPECT_EQ(a.orientation, 0);
    EXPECT_EQ(a.confidence, 0);
    Image_Free(&blank);
    Image_Free(&image);
}

TEST_F(OrientPagesTest, ConfidentCharactersAreDrawnForTheBinariser) {
    EngineImage image, out;
    ASSERT_TRUE(Render(kTexts[0], 0, false, &image));
    RunList runs;
    RunList_Init(&runs);
    ComponentList list;
    ComponentList_Init(&list);
    // The runs come first, because the labelling below takes its zero runs, the black ones, from
    // this list.
    ASSERT_EQ(RunList_Build(image, &runs), ENGINE_OK);
    ASSERT_EQ(Stats_LabelComponents(image, INT32_MAX, 0, runs.zeroCount, runs.zeroRuns, runs.zeroRowStart, 1, &list),
              ENGINE_OK);
    Image_Clear(&out);
    ASSERT_EQ(Image_AllocFilled(image, &out, 1, 0), ENGINE_OK);
    int32_t found = -1;
    ASSERT_EQ(CAOrient_ClassifyComponents(image, &settings_, list.items, list.count, &found, &out), ENGINE_OK);
    // The paragraph has far more letters than that: the search stops as soon as the minimum count,
    // 8 by default, has been reached with confidence.
    EXPECT_EQ(found, settings_.minAcceptanceCount);
    // Every pixel drawn is ink of the page.
    int64_t drawn = 0, stray = 0;
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x) {
            // A cleared bit is ink, and the leftmost pixel is the highest bit: x = 10 is in byte 1
            // under the mask 0x80 >> 2 = 0x20.
            const bool o = !(out.rows[y][x >> 3] & (0x80 >> (x & 7)));
            const bool i = !(image.rows[y][x >> 3] & (0x80 >> (x & 7)));
            drawn += o;
            stray += o && !i;
        }
    // Without this check an empty output would pass, as it has no stray pixels either.
    EXPECT_GT(drawn, 0);
    EXPECT_EQ(stray, 0);
    EngineImage small;
    Image_Clear(&small);
    // The output must have the size of the page; 10 by 10 is refused before anything is drawn.
    ASSERT_EQ(Image_Alloc(&small, 1, 1, -1, 10, 10, 300, 300, 0), ENGINE_OK);
    EXPECT_EQ(CAOrient_ClassifyComponents(image, &settings_, list.items, list.count, &found, &small),
              ENGINE_BAD_ARGUMENT);
    Image_Free(&small);
    ComponentList_Free(&list);
    RunList_Free(&runs);
    Image_Free(&out);
    Image_Free(&image);
}

namespace {

// The stored orientation of the front at the end of page processing.
struct StoredOrientation {
    // Neither value can come from a finished detection, so a -1 left at the end means that the
    // hook did not run or found no attribute.
    int32_t found = -1, confidence = -1;
};

// Copies the values while the page is still being processed, so the test does not depend on the
// attributes being there after OZMT_ProcessPage returns.
void ReadStored(void* user) {
    auto* s = static_cast<StoredOrientation*>(user);
    Attr_GetInt(0, "DetectOrientation.Found.Front", ATTR_PROPERTY, &s->found);
    Attr_GetInt(0, "AutoOrientation.Confidence.Front", ATTR_PROPERTY, &s->confidence);
}

}  // namespace

TEST_F(OrientPagesTest, PageProcessingTurnsATurnedPageUpright) {
    // "_Do90DegreeRotation_4" asks for detection: the module stores the code
    // and the rotation module turns the page by it.
    OzmtInitBlock block{};
    ASSERT_EQ(OZMT_Init(block), 0);
    EngineImage turned;
    ASSERT_TRUE(Render(kTexts[4], 3, false, &turned));
    StoredOrientation stored;
    ProcessPage_SetStoreHook(ReadStored, &stored);
    char report[20000] = "";
    EngineImage out;
    Image_Clear(&out);
    const int32_t rc = OZMT_ProcessPage("_Do90DegreeRotation_4", report, sizeof report, &turned, &out, nullptr,
                                        nullptr, nullptr, nullptr, nullptr, nullptr);
    // Removed before the first ASSERT on the result: that could leave the test early, and the hook
    // would keep a pointer to stored, which lives on this stack.
    ProcessPage_SetStoreHook(nullptr, nullptr);
    ASSERT_EQ(rc, 0) << report;
    EXPECT_EQ(stored.found, 3);
    EXPECT_GT(stored.confidence, 60);
    ASSERT_NE(out.rows, nullptr);
    // Three quarter turns exchange width and height, so the size alone already shows that the page
    // was turned by an odd number of them.
    EXPECT_EQ(out.width, turned.height);
    EXPECT_EQ(out.height, turned.width);
    OrientResult again{};
    ASSERT_EQ(CAOrient_ClassifyPage(out, &settings_, Whole(out), &again, nullptr), ENGINE_OK);
    EXPECT_EQ(again.orientation, 0);
    EXPECT_GT(again.confidence, 60);
    // The output was allocated by the library and goes back through its own release call, while
    // turned belongs to the test. Both are released before the shutdown.
    OZMT_ReleaseImage(&out);
    Image_Free(&turned);
    EXPECT_EQ(OZMT_Shutdown(), 0);
    EXPECT_EQ(g_orientSlots.loadedCount, 0) << "the shutdown releases the nets";
}
