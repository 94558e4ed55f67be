// The attribute store: lookups, suffixes, fallback, limits, images, sides.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine/core/base/AttributeStore.h"
#include "engine/core/base/Mem.h"

namespace {

const char* const P = ATTR_PROPERTY;

// The tables live in one global, g_attributeStore, so every test has to start from a cleared store
// or it would see names left by an earlier one.
class AttrStore : public ::testing::Test {
protected:
    void SetUp() override { Attr_ClearAll(); }
    void TearDown() override {
        // Freeing comes first because clearing wipes the entries, pixel pointers included. In the
        // other order the blocks could no longer be reached and would leak.
        Attr_FreeAll();
        Attr_ClearAll();
    }
};

}  // namespace

// Status 0 means found and 2 means absent. A read strips the type suffix from its key, tries the
// bare name, then .Int, then .Bool in one store, and moves to the parent store when all three
// miss.
TEST_F(AttrStore, IntegerReadsTable) {
    // Each case: writes (store, name, value), then a read (store, key) and
    // its expected result and value.
    struct Write {
        int store;
        const char* name;
        int value;
    };
    struct Case {
        const char* what;
        std::vector<Write> writes;
        int readStore;
        // A null key stands for the 99-character key that the loop builds, since that one is not
        // spelled out in the table.
        const char* key;
        int result;
        // Cases that expect absence list -5, the value preset before the read, which shows that a
        // miss leaves the output untouched.
        int value;
    };
    const Case cases[] = {
        {"fallback 3 to 1 to 0, any case", {{0, "auto_crop", 1}}, 3, "AUTO_CROP", 0, 1},
        {"fallback 4 to 2 to 0", {{0, "auto_crop", 1}}, 4, "auto_crop", 0, 1},
        {"store 1 shadows 0 for 3", {{0, "K", 1}, {1, "K", 7}}, 3, "K", 0, 7},
        {"store 1 shadows 0 for 1", {{0, "K", 1}, {1, "K", 7}}, 1, "K", 0, 7},
        {"but not for 4", {{0, "K", 1}, {1, "K", 7}}, 4, "K", 0, 1},
        {"nor for 2", {{0, "K", 1}, {1, "K", 7}}, 2, "K", 0, 1},
        {"no fallback upwards", {{3, "K", 1}}, 1, "K", 2, -5},
        {"bare name first", {{0, "X.Bool", 3}, {0, "X.Int", 2}, {0, "X", 1}}, 0, "X.Int", 0, 1},
        {".Int before .Bool", {{0, "X.Bool", 3}, {0, "X.Int", 2}}, 0, "X.Int", 0, 2},
        {".Bool last", {{0, "X.Bool", 3}}, 0, "X.Int", 0, 3},
        {"stripped key with .Bool", {{0, "X.Int", 2}}, 0, "X.Bool", 0, 2},
        {"every variant tried in 3 before 1", {{1, "X", 9}, {3, "X.Bool", 4}}, 3, "X", 0, 4},
        {"writes keep the exact name", {{0, "X.Str", 2}}, 0, "X", 2, -5},
        {"absent", {}, 3, "nothing", 2, -5},
        {"99-character key", {}, 0, nullptr, 0, 5},
    };
    for (const Case& c : cases) {
        // Cases reuse names such as "K" and "X" with different values, so leftovers from the
        // previous row would change the answer.
        Attr_ClearAll();
        // 99 characters is the longest name accepted; LimitsAndRefusals shows 100 being refused.
        std::string longKey(99, 'k');
        for (const Write& w : c.writes) {
            ASSERT_EQ(Attr_SetInt(w.store, w.name, P, w.value), 0);
        }
        if (c.key == nullptr) {
            ASSERT_EQ(Attr_SetInt(0, longKey.c_str(), P, 5), 0);
        }
        int32_t v = -5;
        EXPECT_EQ(Attr_GetInt(c.readStore, c.key ? c.key : longKey.c_str(), P, &v), c.result)
            << c.what;
        EXPECT_EQ(v, c.value) << c.what;
    }
}

// Random writes and reads of integers (names of mixed case sharing long
// prefixes, with and without type suffixes, over every store, the store
// cleared between rounds) answer as a plain model does: each store's names in the order they were first
// written, the first one equal but for case wins, then the parent stores.
TEST_F(AttrStore, IntegerLookupsMatchAPlainModelOnRandomNames) {
    struct Entry {
        std::string name;
        int value;
    };
    // Each vector keeps the order of first writing, which decides the winner when several names
    // could match.
    std::vector<Entry> model[ATTR_STORE_COUNT];
    auto same = [](const std::string& a, const std::string& b) {
        if (a.size() != b.size()) return false;
        for (size_t i = 0; i < a.size(); ++i) {
            // Folds ASCII letters by hand: 'A' is 65 and 'a' is 97, hence the 32. Digits, dots and
            // underscores pass through unchanged.
            auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c + 32) : c; };
            if (lower(a[i]) != lower(b[i])) return false;
        }
        return true;
    };
    auto find = [&](int store, const std::string& name) -> const Entry* {
        for (const Entry& e : model[store])
            if (same(e.name, name)) return &e;
        return nullptr;
    };
    // The fixed seed makes each run produce the same sequence, so a failing step can be
    // reproduced.
    std::mt19937 rng(7);
    // Two stems differ only in case and one extends another, so a comparison that stops early or
    // heeds case would pick the wrong entry.
    const char* const stems[] = {"CSkewDetect.", "CSkewDetect.Side", "CBinarize.", "cbinarize.", "a"};
    const char* const tails[] = {"", ".Int", ".Bool", ".int", ".BOOL"};
    auto randomKey = [&]() {
        std::string k = stems[rng() % 5];
        // The loop runs from 0, 1 or 2 down to 0 and so adds one to three characters. The small
        // alphabet makes repeated names likely, which exercises updates as well as inserts.
        for (int i = int(rng() % 3); i >= 0; --i) k += "xXyY_"[rng() % 5];
        return k + tails[rng() % 5];
    };
    // The model has no size limit while a store drops integer names beyond its table size.
    // Clearing every 2000 steps, about half of them writes spread over the stores, keeps the
    // tables far from full.
    for (int step = 0; step < 6000; ++step) {
        if (step % 2000 == 0) {   // a fresh store now and then, as every page starts with one
            Attr_ClearAll();
            for (auto& m : model) m.clear();
        }
        const int store = int(rng() % ATTR_STORE_COUNT);
        const std::string key = randomKey();
        if (rng() % 2 == 0) {
            const int value = int(rng() % 1000);
            ASSERT_EQ(Attr_SetInt(store, key.c_str(), P, value), 0);
            bool found = false;
            // A name already present in any case is updated in place and keeps its position and
            // first spelling; otherwise it goes to the end.
            for (Entry& e : model[store])
                if (same(e.name, key)) {
                    e.value = value;
                    found = true;
                    break;
                }
            if (!found) model[store].push_back({key, value});
            continue;
        }
        char base[128];
        // The stripped name is the base of all three variants, so a key ending in .BOOL can still
        // find an entry written as .Int.
        Attr_StripTypeSuffix(base, sizeof base, key.c_str());
        const Entry* want = nullptr;
        // All variants are tried in one store before its parent, so a .Bool entry in store 3 beats
        // a bare name in store 1.
        for (int s = store; want == nullptr;) {
            for (const char* suffix : {"", ".Int", ".Bool"})
                if (want == nullptr) want = find(s, std::string(base) + suffix);
            // Store 0 is its own parent, so without this stop a missing name would loop forever.
            if (s == 0) break;
            s = Attr_ParentStore(s);
        }
        int got = -1;
        const EngineStatus rc = Attr_GetInt(store, key.c_str(), P, &got);
        ASSERT_EQ(rc, want != nullptr ? ENGINE_OK : ENGINE_ABSENT) << key << " in " << store;
        if (want != nullptr) {
            ASSERT_EQ(got, want->value) << key << " in " << store;
        }
    }
}

// Each kind has its own rule for suffixes: doubles and buffers need the full name, while bytes and
// strings also try other forms. Letter case is ignored and parent stores are searched here too.
TEST_F(AttrStore, OtherKindsAndTheirSuffixes) {
    ASSERT_EQ(Attr_SetDouble(0, "X", P, 1.0), 0);
    ASSERT_EQ(Attr_SetDouble(0, "X.Double", P, 2.0), 0);
    double d = 0;
    // Read from store 3, this falls back to store 0 and takes 2.0 from "X.Double", although the
    // bare "X" with 1.0 was written first.
    ASSERT_EQ(Attr_GetDouble(3, "x.double", P, &d), 0);
    EXPECT_EQ(d, 2.0);
    EXPECT_EQ(Attr_GetDouble(0, "Y.Double", P, &d), 2);
    ASSERT_EQ(Attr_SetDouble(0, "Z", P, 3.0), 0);
    EXPECT_EQ(Attr_GetDouble(0, "Z.Double", P, &d), 2);   // exact key only

    // Bytes: out-of-range entries are passed over.
    Attr_SetInt(0, "B.Byte", P, 300);
    // Bytes are read from what Attr_SetInt wrote, so values that do not fit are possible. The
    // preset 9 shows that a rejected entry leaves the output alone.
    uint8_t b = 9;
    EXPECT_EQ(Attr_GetByte(0, "B.Byte", P, &b), 2);
    EXPECT_EQ(b, 9);
    Attr_SetInt(0, "B", P, -1);   // unsigned comparison: not a byte either
    EXPECT_EQ(Attr_GetByte(0, "B.Byte", P, &b), 2);
    Attr_SetInt(1, "B.Byte", P, 200);   // found in the parent of 3
    // The bare key finds "B.Byte" in store 1, and the search ends there before reaching the unfit
    // entries in store 0.
    EXPECT_EQ(Attr_GetByte(3, "B", P, &b), 0);
    EXPECT_EQ(b, 200);

    // Strings: ".String", ".Str", bare; cut to the out size.
    Attr_SetString(0, "S", P, "bare");
    Attr_SetString(0, "S.Str", P, "abcdef");
    char out[16];
    // The size counts the terminator, so 4 leaves room for "abc". The .Str entry wins over the
    // bare one written before it.
    ASSERT_EQ(Attr_GetString(0, "S.String", P, out, 4), 0);
    EXPECT_STREQ(out, "abc");
    Attr_SetString(0, "S.String", P, "long form");
    ASSERT_EQ(Attr_GetString(0, "S", P, out, sizeof out), 0);
    EXPECT_STREQ(out, "long form");
    out[0] = 'q';
    ASSERT_EQ(Attr_GetString(0, "S", P, out, 0), 0);   // size 0 writes nothing
    EXPECT_EQ(out[0], 'q');
    std::string longText(300, 'y');
    Attr_SetString(0, "T", P, longText.c_str());
    // The target is larger than the text, so the cut to 255 characters comes from the store's own
    // limit and not from the output size.
    char big[400];
    ASSERT_EQ(Attr_GetString(0, "T", P, big, sizeof big), 0);
    EXPECT_EQ(std::strlen(big), 255u);

    // Buffers: exact key, copied count.
    const uint8_t four[4] = {1, 2, 3, 4};
    ASSERT_EQ(Attr_SetBuffer(0, "Buf.Buffer", P, four, 4), 0);
    uint8_t data[10] = {};
    // The size goes in as the capacity of the target and comes back as the number of bytes copied.
    int32_t size = 10;
    ASSERT_EQ(Attr_GetBuffer(3, "BUF.buffer", P, data, &size), 0);
    EXPECT_EQ(size, 4);
    EXPECT_EQ(data[3], 4);
    // With room for 2 of the 4 bytes the call still succeeds, and data[2] staying 0 proves that
    // nothing was written past the capacity.
    size = 2;
    std::memset(data, 0, sizeof data);
    ASSERT_EQ(Attr_GetBuffer(0, "Buf.Buffer", P, data, &size), 0);
    EXPECT_EQ(size, 2);
    EXPECT_EQ(data[2], 0);
    EXPECT_EQ(Attr_GetBuffer(0, "Buf", P, data, &size), 2);
    // Rewriting releases the old block (AddressSanitizer sees a leak otherwise).
    ASSERT_EQ(Attr_SetBuffer(0, "Buf.Buffer", P, four, 2), 0);
    EXPECT_EQ(Attr_SetBuffer(0, "Neg", P, four, -1), -9);
}

// Covers the edges: a full table, store indexes outside 0 to 4, unknown property names and
// overlong keys. A dropped write still answers 0, so the counter is what reveals it.
TEST_F(AttrStore, LimitsAndRefusals) {
    // 1025th integer key is dropped, still answering 0.
    char key[32];
    for (int i = 0; i < ATTR_INT_ENTRIES; ++i) {
        std::snprintf(key, sizeof key, "k%d", i);
        ASSERT_EQ(Attr_SetInt(2, key, P, i), 0);
    }
    // The counter is compared with its value just before the write, so the check does not depend
    // on where it started.
    uint32_t dropped = g_attributeStore.droppedWrites;
    EXPECT_EQ(Attr_SetInt(2, "one.too.many", P, 1), 0);
    EXPECT_EQ(g_attributeStore.droppedWrites, dropped + 1);
    int32_t v = 0;
    EXPECT_EQ(Attr_GetInt(2, "one.too.many", P, &v), 2);
    EXPECT_EQ(Attr_SetInt(2, "k1023", P, 77), 0);   // existing names still update
    EXPECT_EQ(Attr_GetInt(2, "k1023", P, &v), 0);
    EXPECT_EQ(v, 77);

    // Store index out of range, and negative.
    uint8_t b;
    double d;
    char s[8];
    int32_t n = 8;
    AttrImageEntry* e;
    // 5 and -1 lie just outside the valid range on either side.
    for (int store : {5, -1}) {
        EXPECT_EQ(Attr_GetInt(store, "k", P, &v), -16);
        EXPECT_EQ(Attr_GetByte(store, "k", P, &b), -16);
        EXPECT_EQ(Attr_GetDouble(store, "k", P, &d), -16);
        EXPECT_EQ(Attr_GetString(store, "k", P, s, 8), -16);
        EXPECT_EQ(Attr_GetBuffer(store, "k", P, s, &n), -16);
        EXPECT_EQ(Attr_SetInt(store, "k", P, 1), -16);
        EXPECT_EQ(Attr_SetString(store, "k", P, "x"), -16);
        EXPECT_EQ(Attr_GetImage(store, "k", &e), -16);
        EXPECT_EQ(Attr_SideDataStore(store, 1, &v), -16);
        // The parent is the return value itself, so the error arrives in the same place as an
        // index and a caller must tell them apart by sign.
        EXPECT_EQ(Attr_ParentStore(store), -16);
    }

    // Only "Attribute.Value" is a property.
    EXPECT_EQ(Attr_SetInt(0, "p", "Attribute.Values", 5), 0);
    // The write above answered 0 yet stored nothing: an unknown property is ignored, not reported.
    EXPECT_EQ(Attr_GetInt(0, "p", P, &v), 2);
    Attr_SetInt(0, "p", P, 5);
    EXPECT_EQ(Attr_GetInt(0, "p", "Attribute.Values", &v), 2);
    EXPECT_EQ(Attr_GetInt(0, "p", "Attribute", &v), 2);
    EXPECT_EQ(Attr_GetInt(0, "p", nullptr, &v), 2);

    // Keys of 100 characters or more never enter and never match a cut name.
    std::string longKey(100, 'a');
    EXPECT_EQ(Attr_SetInt(0, longKey.c_str(), P, 1), -9);
    // This is exactly what the 100-character key would become if cut to fit, so a lookup that
    // truncated its key would wrongly find it.
    Attr_SetInt(0, std::string(99, 'a').c_str(), P, 1);
    EXPECT_EQ(Attr_GetInt(0, longKey.c_str(), P, &v), 2);
    std::string hugeKey(999, 'z');
    EXPECT_EQ(Attr_GetString(0, hugeKey.c_str(), P, s, 8), 2);
    EXPECT_EQ(Attr_SetDouble(0, hugeKey.c_str(), P, 1.0), -9);
}

TEST_F(AttrStore, StripTypeSuffix) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"A.Int", "A"},       {"A.bool", "A"},   {"A.BYTE", "A"},     {"A.Double", "A"},
        {"A.String", "A"},    {"A.Str", "A"},    {"A.Buffer", "A"},   {"A.Image", "A.Image"},
        {"A.Struct", "A.Struct"}, {"A.Int.Int", "A.Int"}, {".Int", ""}, {"Int", "Int"},
        {"CSkewDetect.x.double", "CSkewDetect.x"},
    };
    for (const Case& c : cases) {
        char out[ATTR_NAME_SIZE];
        Attr_StripTypeSuffix(out, sizeof out, c.in);
        EXPECT_STREQ(out, c.out) << c.in;
    }
}

// A side equal to the current one maps to data store 3 and settings store 1, the other side to 4
// and 2. These pairs agree with the parent chain, where 3 leads to 1 and 4 to 2.
TEST_F(AttrStore, SidesAndParents) {
    int32_t s = -1;
    // Key absent: the current side counts as the back.
    ASSERT_EQ(Attr_SideDataStore(0, 1, &s), 0);
    EXPECT_EQ(s, 4);
    ASSERT_EQ(Attr_SideDataStore(0, 0, &s), 0);
    EXPECT_EQ(s, 3);
    int32_t side = 9;
    EXPECT_EQ(Attr_GetCurrentSide(0, &side), 2);
    // Unlike Attr_GetInt, a miss here overwrites the output, replacing the preset 9 with 0.
    EXPECT_EQ(side, 0);
    Attr_SetCurrentSide(0, 1);
    Attr_SideDataStore(0, 1, &s);
    EXPECT_EQ(s, 3);
    Attr_SideSettingsStore(0, 1, &s);
    EXPECT_EQ(s, 1);
    Attr_SideSettingsStore(0, 0, &s);
    EXPECT_EQ(s, 2);
    EXPECT_EQ(Attr_GetCurrentSide(0, &side), 0);
    EXPECT_EQ(side, 1);
    const int parents[] = {0, 0, 0, 1, 2};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(Attr_ParentStore(i), parents[i]);
    EXPECT_EQ(Attr_CheckStoreIndex(4, "a", "b", &s), 0);
    EXPECT_EQ(s, 4);
}

// The usual life of an image entry: a failed lookup hands out an empty entry, the caller sets its
// properties, allocates the rows and then names it, after which lookups find it.
TEST_F(AttrStore, ImageEntries) {
    AttrImageEntry* e = nullptr;
    // Absent: 2 and the first empty entry of the asked store.
    ASSERT_EQ(Attr_GetImage(3, "Image", &e), 2);
    ASSERT_EQ(e, &g_attributeStore.stores[3].images[0]);
    StoreImage* im = nullptr;
    Attr_EntryImage(e, &im);
    Attr_SetImageProperty(im, 500, 10);
    Attr_SetImageProperty(im, 501, 3);
    Attr_SetImageProperty(im, 513, 1);
    Attr_SetImageProperty(im, 514, 1);
    Attr_SetImageField(im, 15, 300, nullptr);
    Attr_SetImageField(im, 16, 200, nullptr);
    // Allocation has to follow the properties, because the stride and the row pointers are
    // computed from them. Row 2 starts at 2 * 4 = 8 bytes.
    ASSERT_EQ(Attr_AllocStoreImage(im, 2), 0);
    EXPECT_EQ(im->stride, 4);   // (10 + 7) / 8 rounded to 4
    EXPECT_EQ(im->rows[2], im->pixels + 8);
    ASSERT_EQ(Attr_NameImageEntry(3, "Image", e), 0);

    EngineStatus st = 5;
    EXPECT_EQ(Attr_GetImageDpi(im, 15, &st), 300);
    EXPECT_EQ(Attr_GetImageDpi(im, 16, &st), 200);
    // Fields 15 and 16 give back the values set above; another field number yields 0 and puts the
    // error in the status argument.
    EXPECT_EQ(Attr_GetImageDpi(im, 17, &st), 0);
    EXPECT_EQ(st, -24);

    // ".Image" suffix optional either way; stores 1 and 0 reached from 3.
    AttrImageEntry* found = nullptr;
    EXPECT_EQ(Attr_FindImage(3, "image.IMAGE", &found), 0);
    EXPECT_EQ(found, e);
    // Store 4 searches 2 and 0 but never 3, so "Image" is absent and the caller gets a free entry
    // of store 4 itself.
    EXPECT_EQ(Attr_GetImage(4, "Image", &found), 2);
    EXPECT_EQ(found, &g_attributeStore.stores[4].images[0]);
    AttrImageEntry* mask = nullptr;
    Attr_GetImage(1, "Mask.Image", &mask);
    Attr_NameImageEntry(1, "Mask.Image", mask);
    EXPECT_EQ(Attr_GetImage(3, "Mask", &found), 0);
    EXPECT_EQ(found, mask);

    int32_t stride = 0;
    // 5 * 8 * 3 is 120 bits or 15 bytes, rounded up to 16. With 4 as the last factor the row is 20
    // bytes, already a multiple of 4.
    Attr_ImageStride(5, 8, 3, &stride);
    EXPECT_EQ(stride, 16);
    Attr_ImageStride(5, 8, 4, &stride);
    EXPECT_EQ(stride, 20);

    // A full image table gives no entry.
    for (int i = 0; i < ATTR_ENTRIES; ++i) {
        char key[16];
        std::snprintf(key, sizeof key, "im%d", i);
        AttrImageEntry* x = nullptr;
        Attr_GetImage(2, key, &x);
        ASSERT_NE(x, nullptr);
        Attr_NameImageEntry(2, key, x);
    }
    EXPECT_EQ(Attr_GetImage(2, "more", &found), 2);
    // Absent can therefore come with a null entry, which a caller must check before filling it.
    // Free entries in other stores are not offered instead.
    EXPECT_EQ(found, nullptr);

    // FreeAll releases pixels and buffers but keeps names.
    Attr_FreeAll();
    EXPECT_EQ(im->pixels, nullptr);
    EXPECT_EQ(Attr_FindImage(3, "Image", &found), 0);
}

// Clearing empties every named entry of every kind, also an image entry named
// past a gap and one only handed out, and a later write starts from the front.
TEST_F(AttrStore, ClearingEmptiesEveryEntryInUse) {
    for (int i = 0; i < 300; ++i) Attr_SetInt(2, ("Key" + std::to_string(i)).c_str(), P, i);
    Attr_SetDouble(1, "Scale", P, 0.5);
    Attr_SetString(4, "Label", P, "text");
    // Naming entry 40 directly leaves the ones before it empty, so a clear that stopped at the
    // first empty entry would miss it.
    AttrImageEntry* far = &g_attributeStore.stores[2].images[40];
    ASSERT_EQ(Attr_NameImageEntry(2, "Far.Image", far), 0);
    AttrImageEntry* handed = nullptr;
    ASSERT_EQ(Attr_GetImage(0, "Loose", &handed), 2);
    // The pointer is just a non-null marker into the global table, not an allocated block.
    // Clearing must forget it without trying to free it.
    handed->image.pixels = reinterpret_cast<uint8_t*>(handed);   // set but never named

    Attr_ClearAll();
    int32_t v = -1;
    EXPECT_EQ(Attr_GetInt(2, "Key299", P, &v), 2);
    double d = 0;
    EXPECT_EQ(Attr_GetDouble(1, "Scale", P, &d), 2);
    AttrImageEntry* found = nullptr;
    EXPECT_EQ(Attr_FindImage(2, "Far", &found), ENGINE_ABSENT);
    EXPECT_EQ(far->name[0], '\0');
    EXPECT_EQ(handed->image.pixels, nullptr);
    // Looks at the tables directly, since a lookup by name would not reveal a stale entry that
    // nobody asks for.
    for (const AttrStoreTables& t : g_attributeStore.stores) {
        for (const auto& e : t.ints) ASSERT_EQ(e.name[0], '\0');
        for (const auto& e : t.doubles) ASSERT_EQ(e.name[0], '\0');
        for (const auto& e : t.strings) ASSERT_EQ(e.name[0], '\0');
        for (const auto& e : t.images) ASSERT_EQ(e.name[0], '\0');
    }
    Attr_SetInt(2, "Again", P, 7);
    // The new name landing in entry 0 shows that the fill position was reset along with the names.
    EXPECT_STREQ(g_attributeStore.stores[2].ints[0].name, "Again");
    EXPECT_EQ(Attr_GetInt(2, "Again", P, &v), 0);
    EXPECT_EQ(v, 7);
}
