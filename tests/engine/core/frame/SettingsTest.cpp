// Settings files: bag and XML fixtures (LF and CR LF), inline properties,
// and hostile input.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <unistd.h>

#include "engine/core/base/AttributeStore.h"
#include "engine/core/frame/Settings.h"
#include "engine/core/base/EngineImage.h"
#include "engine/core/modules/ModuleInterface.h"

namespace {

// Passed as the property argument of the Attr_ getters below.
const char* const P = ATTR_PROPERTY;
// Kept apart from the words it joins because a hex escape takes in each hex digit that follows:
// written in one literal, "\x7fdefaults" would read d, e, f and a as part of the number.
const std::string kSep = "\x7f";

// Builds a five-part header line around the key. With full set to false the bracket closes right
// after the key, so the key is the last of four parts.
std::string Header(const std::string& key, bool full = true) {
    return "[Root" + kSep + "defaults.bag" + kSep + "Attribute.Value" + kSep + key +
           (full ? kSep + "Attribute.Value]" : "]");
}

// Puts a CR before each LF without looking for one already there, so the input must use plain LF.
// "a\nb" grows from three to four characters.
std::string WithCrLf(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

// The attribute stores are global, so each test starts from cleared stores and works in a
// directory of its own.
class SettingsFiles : public ::testing::Test {
protected:
    void SetUp() override {
        Attr_ClearAll();
        // A variable that is set but empty counts as unset; otherwise the template would start at
        // the root directory.
        const char* base = std::getenv("TESSIVANE_TEST_TMP");
        std::string tmpl = std::string(base && *base ? base : "/tmp") + "/settingsXXXXXX";
        // mkdtemp replaces the six X characters inside tmpl, so after success tmpl itself holds
        // the real path. On failure the shared /tmp is used, which TearDown recognises by name.
        dir_ = mkdtemp(tmpl.data()) ? tmpl : "/tmp";
    }
    void TearDown() override {
        Attr_FreeAll();
        Attr_ClearAll();
        std::string cmd = "rm -rf '" + dir_ + "'";
        // The shared fallback directory must not be deleted. The command's status is dropped, so a
        // failed clean-up does not fail the test.
        if (dir_ != "/tmp") (void)std::system(cmd.c_str());
    }
    // Binary mode keeps LF and CR LF as given. The temporary stream closes at the end of its
    // statement, so the text is on disk before the path is returned. Writing the same name again
    // replaces the old content.
    std::string Write(const std::string& name, const std::string& text) {
        std::string path = dir_ + "/" + name;
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    // Folds every nonzero result of Attr_GetInt into -12345, so that number stands for "no such
    // integer" and no fixture may store it.
    static int Int(const char* key, int store = 0) {
        int32_t v = -12345;
        return Attr_GetInt(store, key, P, &v) == 0 ? v : -12345;
    }
    // Asks for the key as an integer, a double and a string, and one hit is enough. Buffers are
    // not asked for here; the tests check them with Attr_GetBuffer.
    static bool Has(const char* key) {
        int32_t v;
        double d;
        char s[8];
        return Attr_GetInt(0, key, P, &v) == 0 || Attr_GetDouble(0, key, P, &d) == 0 ||
               Attr_GetString(0, key, P, s, sizeof s) == 0;
    }
    std::string dir_;
};

}  // namespace

TEST_F(SettingsFiles, BagFileInBothLineEndings) {
    // K has its field names and type in lower case and is followed by a line of spaces, yet must
    // load like the others. INHERIT has no lines of its own, so its 17 can only come from the
    // block before it.
    const std::string bag =
        "; a comment line\n" + Header("K") + "\ntype=dword\nsize=1\nvalue=300\n   \n" +
        Header("D4") + "\nType=DOUBLE\nSize=4\nValue=1.5\n" +
        Header("D8") + "\nType=DOUBLE\nSize=8\nValue=2.25\n" +
        "[Roo" + kSep + "defaults.bag" + kSep + "Attribute.Value" + kSep + "BAD" + kSep +
        "Attribute.Value]\nSize=4\nType=DWORD\nValue=17\n" +
        Header("INHERIT") + "\n" +
        Header("K2", false) + "\nType=STRING\nSize=1\nValue=hello world\n" +
        Header("LAST") + "\nType=DWORD\nSize=4\nValue=-7";   // no final line end
    // Clearing on each pass keeps values of the LF pass from satisfying the CR LF pass. A CR left
    // on a line would show up in the exact comparison of "hello world".
    for (const std::string& text : {bag, WithCrLf(bag)}) {
        Attr_ClearAll();
        // The result is 0 although two entries are refused: a bad entry is skipped and does not
        // fail the load.
        ASSERT_EQ(Settings_LoadBag(0, Write("s.ini", text).c_str()), 0);
        EXPECT_EQ(Int("K"), 44);          // 300 masked to 8 bits
        EXPECT_FALSE(Has("D4"));          // DOUBLE needs size 8
        double d = 0;
        EXPECT_EQ(Attr_GetDouble(0, "D8", P, &d), 0);
        EXPECT_EQ(d, 2.25);
        EXPECT_FALSE(Has("BAD"));         // not a setting header...
        EXPECT_EQ(Int("INHERIT"), 17);    // ...its lines went to the next one
        char s[32] = "";
        EXPECT_EQ(Attr_GetString(0, "K2", P, s, sizeof s), 0);   // part 4 kept
        EXPECT_STREQ(s, "hello world");
        EXPECT_EQ(Int("LAST"), -7);       // stored at the end of the file
        // Exactly these keys, nothing else.
        int ints = 0;
        // A slot with an empty name is free. Counting the used slots also catches a value stored
        // under an unexpected name; the three are K, INHERIT and LAST.
        for (const auto& e : g_attributeStore.stores[0].ints) ints += e.name[0] != '\0';
        EXPECT_EQ(ints, 3);
    }
    EXPECT_EQ(Settings_LoadBag(0, (dir_ + "/missing.ini").c_str()), 1);
    // s.ini still exists from the loop, so -23 comes from the store number and not from a missing
    // file.
    EXPECT_EQ(Settings_LoadBag(5, (dir_ + "/s.ini").c_str()), -23);
}

TEST_F(SettingsFiles, BagFileHostileInput) {
    // The longest key a 999-character header line can carry.
    const std::string longKey(940, 'k');
    // With the 52 characters around it, the 940-character key makes a header of 992, which fits a
    // 999-character line. Buf1 claims 50 bytes but has three, while Buf2 and Neg claim negative
    // sizes. Ok comes last to show that reading goes on after all of this.
    const std::string text =
        Header("Buf1") + "\nType=BUFFER\nSize=50\nValue=abc\n" +
        Header("Buf2") + "\nType=BUFFER\nSize=-5\nValue=abc\n" +
        Header("Neg") + "\nType=DWORD\nSize=-4\nValue=9\n" +
        Header(longKey) + "\nType=DWORD\nSize=4\nValue=1\n" +
        Header("CSkwDet.ProgressFunc.Buffer") + "\nType=BUFFER\nSize=8\nValue=0x401000\n" +
        Header("CODMEL.GXN_Timing_To_File.Bool") + "\nType=DWORD\nSize=4\nValue=1\n" +
        Header("CSkwDet.ProgressFuncData.Buffer") + "\nType=BUFFER\nSize=8\nValue=12345678\n" +
        Header("CODMEL.GXN_Timing_Buffer.Buffer") + "\nType=BUFFER\nSize=4\nValue=text\n" +
        Header("CODMEL.GXN_Timing_Pathfilename.String") + "\nType=STRING\nSize=9\nValue=/etc/x\n" +
        "[" + std::string(3000, '\x7f') + "]\n" +   // many parts, over-long line
        Header("Ok") + "\nType=DWORD\nSize=4\nValue=" + std::string(2000, '5') + "\n";
    const std::string path = Write("h.ini", text);

    // Buffers kept within their value text; no reserved keys, no over-long names.
    ASSERT_EQ(Settings_LoadBag(0, path.c_str()), 0);
    // Larger than the 50 bytes Buf1 claims, so a loader that believed the claim would show up as a
    // wrong size and not as a buffer too small to read into.
    uint8_t data[64];
    // Holds the capacity on entry and the stored length on return, so it must be set again before
    // each call.
    int32_t size = sizeof data;
    ASSERT_EQ(Attr_GetBuffer(0, "Buf1", P, data, &size), 0);
    EXPECT_EQ(size, 3);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(data), 3), "abc");
    size = sizeof data;
    ASSERT_EQ(Attr_GetBuffer(0, "Buf2", P, data, &size), 0);
    // A negative size gives an empty buffer, not a missing one: the key is found and its length is
    // 0.
    EXPECT_EQ(size, 0);
    for (const char* reserved : {"CSkwDet.ProgressFunc.Buffer", "CSkwDet.ProgressFuncData.Buffer",
                                 "CODMEL.GXN_Timing_Buffer.Buffer"}) {
        size = sizeof data;
        EXPECT_EQ(Attr_GetBuffer(0, reserved, P, data, &size), 2) << reserved;
    }
    EXPECT_FALSE(Has("CODMEL.GXN_Timing_Pathfilename.String"));
    EXPECT_FALSE(Has("Neg"));
    EXPECT_EQ(Int("CODMEL.GXN_Timing_To_File.Bool"), -12345);
    int ints = 0;
    for (const auto& e : g_attributeStore.stores[0].ints) ints += e.name[0] != '\0';
    // Only Ok is left. Neg, the reserved flag and the long key occupy no slot, not even under a
    // shortened name.
    EXPECT_EQ(ints, 1);
    // "Value=" takes 6 of the 999 characters, which leaves 993 digits.
    EXPECT_EQ(Int("Ok"), INT32_MAX);   // the first 993 digits, held within 32 bits
}

TEST_F(SettingsFiles, XmlFileInBothLineEndings) {
    // XML entries carry no type or size, so the key's ending decides how a value is stored. The
    // spaced variants around "=" and inside the tags must read like the tight ones.
    const std::string xml =
        "<PropertyName=\"Outside.Int\" Value=\"1\"/>\n"
        "<QOLDAR>\n"
        "  <PropertyName = \"A.Double\"  Value = \"2.5\" />\n"
        "  <PropertyName=\"B.Int\" Value=\"12\"/>\n"
        "  <PropertyName=\"S.Str\" Value=\"text\"/>\n"
        "  <PropertyName=\"By.Byte\" Value=\"300\"/>\n"
        "  <PropertyName=\"CODMEL.GXN_Timing_Pathfilename.String\" Value=\"/etc/x\"/>\n"
        "</QOLDAR>\n"
        "<QOLDAR_X>\n  <PropertyName=\"X.Int\" Value=\"5\"/>\n</QOLDAR_X>\n"
        "<QOLDAR_Y>\n  <PropertyName=\"Y.Int\" Value=\"6\"/>\n</QOLDAR_Y>\n"
        "< QOLDAR >\n  <PropertyName=\"C.Int\" Value=\"3\"/>\n</ QOLDAR >\n"
        "<PropertyName=\"After.Int\" Value=\"1\"/>\n";
    // X is listed, so the QOLDAR_X block is read; Y is not, so its block is skipped.
    const char ids[2][SETTINGS_DOC_ID_SIZE] = {"", "X"};
    for (const std::string& text : {xml, WithCrLf(xml)}) {
        Attr_ClearAll();
        ASSERT_EQ(Settings_LoadXml(0, Write("s.xml", text).c_str(), ids, 2), 0);
        double d = 0;
        EXPECT_EQ(Attr_GetDouble(0, "A.Double", P, &d), 0);
        EXPECT_EQ(d, 2.5);
        EXPECT_EQ(Int("B.Int"), 12);
        char s[16] = "";
        EXPECT_EQ(Attr_GetString(0, "S.Str", P, s, sizeof s), 0);
        EXPECT_STREQ(s, "text");
        uint8_t b = 0;
        // The .Byte ending limits the value to 8 bits: 300 - 256 = 44.
        EXPECT_EQ(Attr_GetByte(0, "By.Byte", P, &b), 0);
        EXPECT_EQ(b, 44);
        EXPECT_EQ(Int("X.Int"), 5);
        EXPECT_EQ(Int("C.Int"), 3);
        EXPECT_FALSE(Has("Outside.Int"));
        EXPECT_FALSE(Has("Y.Int"));
        EXPECT_FALSE(Has("After.Int"));
        EXPECT_FALSE(Has("CODMEL.GXN_Timing_Pathfilename.String"));
    }
}

TEST_F(SettingsFiles, XmlFileHostileInput) {
    // One document with the code it must return. A load that stops with -8 keeps what it stored
    // before the bad line, which the first case shows with A.Int present and B.Int absent.
    struct Case {
        const char* what;
        std::string text;
        int result;
        const char* stored;   // a key expected to be stored, or null
        const char* absent;   // a key expected to be absent, or null
    };
    // With "<QOLDAR_" and ">" around it, an id of 247 characters makes a tag of 256; one of 246
    // would make 255.
    const std::string longId(247, 'i');
    const Case cases[] = {
        {"unquoted value ends the load",
         "<QOLDAR>\n<PropertyName=\"A.Int\" Value=\"1\"/>\n<PropertyName=\"U.Int\" Value=7/>\n"
         "<PropertyName=\"B.Int\" Value=\"2\"/>\n</QOLDAR>\n",
         -8, "A.Int", "B.Int"},
        {"unterminated key", "<QOLDAR>\n<PropertyName=\"A.Int Value=1\n", -8, nullptr, "A.Int"},
        {"unterminated block still reads", "<QOLDAR>\n<PropertyName=\"A.Int\" Value=\"1\"/>\n", 0,
         "A.Int", nullptr},
        {"an id over 246 characters never opens",
         "<QOLDAR_" + longId + ">\n<PropertyName=\"L.Int\" Value=\"1\"/>\n</QOLDAR_" + longId + ">\n",
         0, nullptr, "L.Int"},
        {"over-long line is cut, never overflows",
         "<QOLDAR>\n<PropertyName=\"" + std::string(400, 'k') + "\" Value=\"1\"/>\n</QOLDAR>\n", -8,
         nullptr, nullptr},
    };
    char ids[2][SETTINGS_DOC_ID_SIZE];
    // The extra byte copies the terminator. The second id gets none, so the loader has to stop at
    // the array's size when it compares ids.
    std::memcpy(ids[0], longId.c_str(), longId.size() + 1);
    std::memset(ids[1], 'j', SETTINGS_DOC_ID_SIZE);   // 255 bytes, no terminator
    // Neither id names the plain QOLDAR block, yet A.Int is expected from it: that block opens
    // whatever ids are passed.
    for (const Case& c : cases) {
        Attr_ClearAll();
        EXPECT_EQ(Settings_LoadXml(0, Write("h.xml", c.text).c_str(), ids, 2), c.result) << c.what;
        if (c.stored) {
            EXPECT_TRUE(Has(c.stored)) << c.what;
        }
        if (c.absent) {
            EXPECT_FALSE(Has(c.absent)) << c.what;
        }
    }
    // A null id list is accepted with a count of 0. The next call uses h.xml, left by the last
    // case, so its -23 is about store 7.
    EXPECT_EQ(Settings_LoadXml(0, (dir_ + "/none.xml").c_str(), nullptr, 0), 1);
    EXPECT_EQ(Settings_LoadXml(7, (dir_ + "/h.xml").c_str(), nullptr, 0), -23);
}

TEST_F(SettingsFiles, InlinePropertiesAndStoreValue) {
    // A line without a property is no error and gives 0, while a property cut off inside its key
    // or value, or lacking a value, gives -8.
    struct Prop {
        std::string line;
        int result;
    } props[] = {
        {"<PropertyName=\"P.Int\" Value=\"5\">", 0},
        {"no property here", 0},
        {"<PropertyName=\"P", -8},
        {"<PropertyName=\"P.Int\">", -8},
        {"<PropertyName=\"P.Int\" Value=\"5", -8},
        {"<PropertyName=\"" + std::string(150, 'q') + ".Int\" Value=\"1\">", 0},
    };
    for (const Prop& p : props)
        EXPECT_EQ(Settings_LoadProperty(0, p.line.c_str()), p.result) << p.line;
    // Nothing is cleared after the first line, so this also shows that the failed lines left the
    // stored 5 alone.
    EXPECT_EQ(Int("P.Int"), 5);
    EXPECT_EQ(Settings_LoadProperty(5, "<PropertyName=\"P.Int\" Value=\"5\">"), -23);

    // Size and type must agree: DWORD takes sizes 1 and 4 here, BYTE only 1. At size 1 the value
    // is cut to its low 8 bits, so 511 becomes 255.
    struct Value {
        const char* size;
        const char* type;
        const char* value;
        int stored;   // -12345: nothing stored
    } values[] = {
        {"1", "DWORD", "300", 44}, {"1", "byte", "511", 255}, {"4", "DWORD", "300", 300},
        {"2", "BYTE", "3", -12345}, {"1", "BYT", "3", -12345}, {"4", "FLOAT", "3", -12345},
        {"4", "DWORDS", "9", 9},   // the type is told by its first five letters
    };
    for (const Value& v : values) {
        Attr_ClearAll();
        // The result is 0 even where nothing is stored, so only reading the key back tells a
        // refused value from a kept one.
        EXPECT_EQ(Settings_StoreValue(0, "V", v.size, v.type, v.value), 0);
        EXPECT_EQ(Int("V"), v.stored) << v.type << "/" << v.size;
    }
    // A bad store number gives -16 here, not the -23 of the load functions.
    EXPECT_EQ(Settings_StoreValue(5, "V", "4", "DWORD", "1"), -16);

    char type[8];
    const struct {
        const char* key;
        const char* type;
    } types[] = {{"A.Byte", "BYTE"}, {"A.double", "DOUBLE"}, {"A.Str", "STRING"},
                 {"A.String", "STRING"}, {"A.Bool", "DWORD"}, {"A", "DWORD"}, {"A.Buffer", "DWORD"}};
    // The ending after the dot is matched without regard to case. Other endings, and a key with no
    // dot, give DWORD; that includes .Buffer.
    for (auto t : types) {
        Settings_TypeFromKey(t.key, type, sizeof type);
        EXPECT_STREQ(type, t.type) << t.key;
    }
    // The length is only an upper limit, as the scan ends at the terminator. CR counts as blank,
    // which CR LF files depend on. In "  x" the letter matters only once the limit reaches 3.
    EXPECT_EQ(Str_IsBlank(" \t\r", 10), 1);
    EXPECT_EQ(Str_IsBlank("  x", 2), 1);
    EXPECT_EQ(Str_IsBlank("  x", 3), 0);
    EXPECT_EQ(Str_CompareNoCasePrefix("Value=3", "VALUE=", 6), 0);
    // Text that ends before the prefix does is a mismatch.
    EXPECT_EQ(Str_CompareNoCasePrefix("Val", "VALUE=", 6), 1);
}

// A settings file may store a buffer of any size under a results key; every
// reader takes one only at the size of the records it counts, but for the
// colour objects, whose count is bounded by the records the buffer holds.
TEST_F(SettingsFiles, ResultsReadersRefuseBuffersOfTheWrongSize) {
    std::string text;
    // Each count or flag says that one result exists, so the readers have a reason to look at the
    // buffers stored next.
    for (const char* key : {"CBarcode.NumFound.Int", "CHoleDet.Num_Holes_Found.Int", "CBinarize.Num_Color_Objects.Int",
                            "CFindText.NumFound.Int", "CSkewDetect.Results_Valid.Bool"})
        text += Header(key) + "\nType=DWORD\nSize=4\nValue=1\n";
    for (const char* key : {"CBarcode.BarInfo.Buffer", "CHoleDet.Holes_Info.Struct", "CBinarize.Color_Objects.Struct",
                            "CFindText.TextLines.Buffer", "CSkewDetect.Results.Buffer"})
        text += Header(key) + "\nType=BUFFER\nSize=100\nValue=" + std::string(100, 'A') + "\n";
    // Loaded into store 0, from which the readers below are expected to get the file's colour
    // object through ATTR_STORE_FRONT_DATA.
    ASSERT_EQ(Settings_LoadBag(0, Write("r.ini", text).c_str()), 0);

    BarcodeResults codes{};
    ASSERT_EQ(CBarcode_LoadResults(ATTR_STORE_FRONT_DATA, &codes), 0);
    // A buffer of the wrong size is not an error for the caller: the load returns 0 and the count
    // is 0.
    EXPECT_EQ(codes.count, 0);
    HolesInfo holes{};
    ASSERT_EQ(CHoleDet_LoadResults(ATTR_STORE_FRONT_DATA, &holes), 0);
    EXPECT_EQ(holes.count, 0);
    ColorObjectList objects{};
    ASSERT_EQ(CBinarize_LoadResults(ATTR_STORE_FRONT_DATA, &objects), 0);
    ASSERT_EQ(objects.count, 1);   // 100 bytes hold one 48-byte record
    // Four bytes of 'A' (0x41) read as one integer, the same in either byte order.
    EXPECT_EQ(objects.records[0].type, 0x41414141);
    CBinarize_FreeColorObjects(&objects);
    TextLineResults lines{};
    ASSERT_EQ(CFindText_LoadResults(ATTR_STORE_FRONT_DATA, &lines), 0);
    EXPECT_EQ(lines.count, 0);
    EXPECT_EQ(lines.lines, nullptr);
    // Only the size is set and no rows are allocated, since the reader needs just the width and
    // height for its fallback.
    EngineImage page;
    Image_Clear(&page);
    page.width = 100;
    page.height = 200;
    PageDetectResults detected{};
    ASSERT_EQ(CSkwDet_LoadResults(ATTR_STORE_FRONT_DATA, &detected, page), 0);
    EXPECT_EQ(detected.page.brX, 99);   // the whole image, not the file's bytes
}
