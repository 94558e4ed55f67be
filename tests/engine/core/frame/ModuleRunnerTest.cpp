// The module runner frame with stub modules: views, outputs, timing, the
// error map and the both-sides decision.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "engine/core/base/AttributeStore.h"
#include "engine/core/base/EngineImage.h"
#include "engine/core/base/Mem.h"
#include "engine/core/frame/ModuleRunner.h"
#include "engine/core/base/Timers.h"

namespace {

const char* const P = ATTR_PROPERTY;

class Runner : public ::testing::Test {
protected:
    void SetUp() override {
        Attr_ClearAll();
        Timer_ResetAll();
        GXN_SetTimingDirectory(nullptr);
    }
    void TearDown() override {
        Attr_FreeAll();
        Attr_ClearAll();
        GXN_SetTimingDirectory(nullptr);
    }
    // Stores a new image of the given kind, every byte `fill`, under the key.
    static void Store(int store, const char* key, int bits, int channels, int width, int height,
                      uint8_t fill) {
        EngineImage im;
        Image_Clear(&im);
        ASSERT_EQ(Image_Alloc(&im, bits, channels, -1, width, height, 300, 200, 0), 0);
        Image_Fill(&im, fill);
        ASSERT_EQ(GXN_PutOutputImage(store, key, &im), 0);
        EXPECT_EQ(im.buffer, nullptr);   // the record became a view of the stored copy
    }
    static StoreImage* Stored(int store, const char* key) {
        AttrImageEntry* e = nullptr;
        return Attr_FindImage(store, key, &e) == 0 ? &e->image : nullptr;
    }
};

}  // namespace

TEST_F(Runner, OneBitImageIsInvertedOnce) {
    Store(3, "Image", 1, 1, 20, 2, 0x0F);
    Store(3, "CBinarize.Alt_Image.Image", 1, 1, 20, 2, 0x0F);
    EngineImage view;
    Image_Clear(&view);
    ASSERT_EQ(GXN_GetInputImage(3, "Image", &view), 0);
    EXPECT_EQ(view.bits, 1);
    EXPECT_EQ(view.rows, Stored(3, "Image")->rows);
    EXPECT_EQ(view.rows[1][2], 0xF0);
    int32_t flag = 0;
    EXPECT_EQ(Attr_GetInt(3, "Inverted.Bitonal.Image", P, &flag), 0);
    EXPECT_EQ(flag, 1);
    ASSERT_EQ(GXN_GetInputImage(3, "Image", &view), 0);
    EXPECT_EQ(view.rows[1][2], 0xF0);   // not inverted back
    Image_Free(&view);                   // a view owns nothing
    EXPECT_NE(Stored(3, "Image")->rows, nullptr);

    ASSERT_EQ(GXN_GetInputImage(3, "CBinarize.Alt_Image.Image", &view), 0);
    EXPECT_EQ(view.rows[0][0], 0x0F);   // other keys never invert

    // The other side's flag is its own.
    Store(4, "Image", 1, 1, 8, 1, 0x00);
    ASSERT_EQ(GXN_GetInputImage(4, "Image", &view), 0);
    EXPECT_EQ(view.rows[0][0], 0xFF);
}

TEST_F(Runner, InputViewsOfEveryKind) {
    struct Case {
        int bps, spp, result, bits;
    } cases[] = {{1, 1, 0, 1}, {8, 1, 0, 8}, {8, 3, 0, 24}, {8, 4, 0, 24},
                 {8, 2, -9, 0}, {16, 1, -9, 0}, {1, 3, -9, 0}};
    for (const Case& c : cases) {
        Attr_FreeAll();
        Attr_ClearAll();
        Store(3, "X", 8, 1, 4, 4, 7);
        StoreImage* im = Stored(3, "X");
        im->bitsPerSample = c.bps;
        im->samplesPerPixel = c.spp;
        EngineImage view;
        Image_Clear(&view);
        EXPECT_EQ(GXN_GetInputImage(3, "X", &view), c.result) << c.bps << "x" << c.spp;
        if (c.result == 0) {
            EXPECT_EQ(view.bits, c.bits);
            EXPECT_EQ(view.channels, c.spp);
        } else {
            EXPECT_EQ(view.rows, nullptr);
        }
    }
    EngineImage view;
    Image_Clear(&view);
    EXPECT_EQ(GXN_GetInputImage(3, "Absent", &view), 2);
    EXPECT_EQ(GXN_GetInputImage(5, "X", &view), -16);
}

TEST_F(Runner, PuttingViewsBackAndNewImages) {
    Store(3, "Image", 8, 3, 10, 4, 50);
    StoreImage before = *Stored(3, "Image");
    EXPECT_EQ(before.stride, 32);
    EngineImage view;
    Image_Clear(&view);
    ASSERT_EQ(GXN_GetInputImage(3, "Image", &view), 0);
    view.rows[0][0] = 99;   // in place
    ASSERT_EQ(GXN_PutOutputImage(3, "Image", &view), 0);
    EXPECT_EQ(std::memcmp(Stored(3, "Image"), &before, sizeof before), 0);
    EXPECT_EQ(Stored(3, "Image")->rows[0][0], 99);

    // Narrowed in place: width and stride change, the pixels stay.
    view.width = 5;
    ASSERT_EQ(GXN_PutOutputImage(3, "Image", &view), 0);
    EXPECT_EQ(Stored(3, "Image")->width, 5);
    EXPECT_EQ(Stored(3, "Image")->stride, 16);
    EXPECT_EQ(Stored(3, "Image")->pixels, before.pixels);
    // A view cannot grow past its rows.
    view.width = 50;
    EXPECT_EQ(GXN_PutOutputImage(3, "Image", &view), -9);

    // A new image replaces the entry and becomes a view of the copy.
    EngineImage gray;
    Image_Clear(&gray);
    ASSERT_EQ(Image_Alloc(&gray, 8, 1, -1, 6, 3, 100, 100, 0), 0);
    Image_Fill(&gray, 33);
    ASSERT_EQ(GXN_PutOutputImage(3, "Image", &gray), 0);
    StoreImage* now = Stored(3, "Image");
    EXPECT_EQ(now->samplesPerPixel, 1);
    EXPECT_EQ(now->stride, 8);
    EXPECT_EQ(gray.rows, now->rows);
    EXPECT_EQ(gray.buffer, nullptr);
    EXPECT_EQ(now->rows[2][5], 33);

    // Nothing to put: nothing stored.
    EngineImage empty;
    Image_Clear(&empty);
    EXPECT_EQ(GXN_PutOutputImage(3, "Other", &empty), 0);
    EXPECT_EQ(Stored(3, "Other"), nullptr);
}

// A one-block image passes to the store without a copy; an image held in
// separate rows (or with a wider stride) is copied. Taking a stored image
// out moves its block into the caller's record and leaves the entry empty.
TEST_F(Runner, TheStoreAdoptsOneBlockImagesAndHandsThemOut) {
    EngineImage page;
    Image_Clear(&page);
    ASSERT_EQ(Image_Alloc(&page, 24, 3, -1, 7, 5, 300, 300, 0), 0);
    Image_Fill(&page, 77);
    uint8_t* const block = page.buffer;
    ASSERT_EQ(GXN_PutOutputImage(3, "Image", &page), 0);
    EXPECT_EQ(Stored(3, "Image")->pixels, block);
    EXPECT_EQ(page.buffer, nullptr);
    EXPECT_EQ(page.rows, Stored(3, "Image")->rows);

    EngineImage wide;
    Image_Clear(&wide);
    ASSERT_EQ(Image_Alloc(&wide, 8, 1, 64, 7, 5, 300, 300, 0), 0);   // stride 64, the store's is 8
    Image_Fill(&wide, 5);
    uint8_t* const wideBlock = wide.buffer;
    ASSERT_EQ(GXN_PutOutputImage(4, "Image", &wide), 0);
    EXPECT_NE(Stored(4, "Image")->pixels, wideBlock);
    EXPECT_EQ(Stored(4, "Image")->stride, 8);
    EXPECT_EQ(Stored(4, "Image")->rows[4][6], 5);

    EngineImage view, out;
    Image_Clear(&view);
    ASSERT_EQ(GXN_GetInputImage(3, "Image", &view), 0);
    std::memset(&out, 0xA5, sizeof out);   // the caller's record is overwritten
    ASSERT_EQ(GXN_TakeOutputImage(3, "Image", view, &out), 0);
    EXPECT_EQ(out.buffer, block);
    EXPECT_EQ(out.rowBuffers, nullptr);
    EXPECT_EQ(out.width, 7);
    EXPECT_EQ(out.stride, 24);
    EXPECT_EQ(out.rows[4][20], 77);
    EngineImage gone;
    Image_Clear(&gone);
    EXPECT_EQ(GXN_GetInputImage(3, "Image", &gone), ENGINE_ABSENT);
    EXPECT_EQ(GXN_TakeOutputImage(3, "Image", view, &gone), ENGINE_ABSENT);
    Image_Free(&out);   // the caller owns it now; the store's release frees nothing twice
}

TEST_F(Runner, PutUpdatesTheParentStoresEntry) {
    Store(1, "Mask.Image", 1, 1, 16, 2, 0);
    Store(3, "Mask.Image", 1, 1, 24, 3, 0xFF);   // absent in 3, present in its parent 1
    EXPECT_EQ(Stored(3, "Mask.Image"), nullptr);
    ASSERT_NE(Stored(1, "Mask.Image"), nullptr);
    EXPECT_EQ(Stored(1, "Mask.Image")->width, 24);
}

TEST_F(Runner, FullImageTableRefusesThePut) {
    for (int i = 0; i < ATTR_ENTRIES; ++i) {
        char key[16];
        std::snprintf(key, sizeof key, "im%d", i);
        Store(4, key, 8, 1, 1, 1, 0);
        if (HasFatalFailure()) return;
    }
    EngineImage im;
    Image_Clear(&im);
    ASSERT_EQ(Image_Alloc(&im, 8, 1, -1, 2, 2, 1, 1, 0), 0);
    EXPECT_EQ(GXN_PutOutputImage(4, "one.more", &im), -16);
    EXPECT_EQ(GXN_MapError(-16), -23);
    EXPECT_NE(im.buffer, nullptr);   // still the caller's
    Image_Free(&im);
}

TEST(RunnerMap, MapErrorTable) {
    const int table[][2] = {
        {5, 5}, {0, 0}, {-1, -101}, {-2, -10}, {-7, -13}, {-9, -1}, {-12, -8}, {-13, -11},
        {-16, -23}, {-24, -9}, {-26, -16}, {-47, -104}, {-49, -5}, {-57, -3}, {-67, -3},
        {-68, -103}, {-95, -4}, {-108, -102}, {-134, -17}, {-136, -12}, {-144, -14},
        {-148, -6}, {-155, -10}, {-183, -2}, {-255, -1000}, {-3, -10}, {-1000, -10}};
    for (auto& t : table) EXPECT_EQ(GXN_MapError(t[0]), t[1]) << t[0];
}

TEST_F(Runner, TimingOutputs) {
    const char* base = std::getenv("TESSIVANE_TEST_TMP");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/timingXXXXXX";
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    const std::string dir = tmpl;
    Attr_SetCurrentSide(0, 1);
    Attr_SetInt(0, "CODMEL.GXN_Timing.Bool", P, 1);

    // All outputs off: the timer runs, nothing is written.
    ASSERT_EQ(GXN_StartTiming(0), 0);
    ASSERT_EQ(GXN_StopTiming(0, "CSharpen.gxn", 0), 0);
    EXPECT_EQ(TimerTable[0].count, 1);
    int32_t size = 10;
    char text[GXN_TIMING_BUFFER_SIZE];
    EXPECT_EQ(Attr_GetBuffer(3, "CODMEL.GXN_Timing_Buffer.Buffer", P, text, &size), 2);

    // Buffer and file: the banner for the first module, the label, the line.
    Attr_SetInt(1, "CODMEL.GXN_Timing_To_Buffer.Bool", P, 1);
    Attr_SetInt(1, "CODMEL.GXN_Timing_To_File.Bool", P, 1);
    Attr_SetString(1, "CODMEL.GXN_Timing_Pathfilename.String", P, "../../elsewhere/t.txt");
    GXN_SetTimingDirectory(dir.c_str());
    GXN_StartTiming(0);
    ASSERT_EQ(GXN_StopTiming(0, "CDumpImg.gxn", 1), 0);
    GXN_StartTiming(0);
    ASSERT_EQ(GXN_StopTiming(0, "CSharpen.gxn", 0), 0);
    size = sizeof text;
    ASSERT_EQ(Attr_GetBuffer(3, "CODMEL.GXN_Timing_Buffer.Buffer", P, text, &size), 0);
    std::string got(text);
    EXPECT_EQ(static_cast<size_t>(size), got.size() + 1);
    EXPECT_EQ(got.rfind("\n\n############ Image Start ##############\n\n        CDumpImg.gxn  #    0:    Number:     1", 0), 0u) << got;
    EXPECT_NE(got.find("\n        CSharpen.gxn  #    0:    Number:     1  Time: "), std::string::npos);
    // The path from the store only names the file inside the caller's directory.
    std::ifstream in(dir + "/t.txt");
    std::stringstream file;
    file << in.rdbuf();
    EXPECT_EQ(file.str(), got);

    // The buffer stays bounded however many modules run.
    for (int i = 0; i < 200; ++i) {
        GXN_StartTiming(0);
        ASSERT_EQ(GXN_StopTiming(0, "CSharpen.gxn", 0), 0);
    }
    size = sizeof text;
    ASSERT_EQ(Attr_GetBuffer(3, "CODMEL.GXN_Timing_Buffer.Buffer", P, text, &size), 0);
    EXPECT_LT(size, GXN_TIMING_BUFFER_SIZE);
    EXPECT_EQ(text[size - 1], '\0');

    // Without a directory no file is written.
    GXN_SetTimingDirectory(nullptr);
    std::remove((dir + "/t.txt").c_str());
    GXN_StartTiming(0);
    GXN_StopTiming(0, "CSharpen.gxn", 0);
    EXPECT_FALSE(std::ifstream(dir + "/t.txt").good());
    rmdir(dir.c_str());
}

namespace {

// Stub modules: record which sides ran and return a set code.
struct Stub {
    int32_t enabled = 1;
    EngineStatus enableResult = 0;
    EngineStatus runResult = 0;
    std::string calls;
};
// The enable test gets the wrapper's context, as the run does.
EngineStatus StubEnable(void* ctx, int32_t, int32_t* enabled) {
    *enabled = static_cast<Stub*>(ctx)->enabled;
    return static_cast<Stub*>(ctx)->enableResult;
}
std::string SideName(const GxnSide* s) { return s->front ? "F" : "B"; }
EngineStatus StubOne(void* ctx, GxnSide* side) {
    static_cast<Stub*>(ctx)->calls += "one:" + SideName(side) + ";";
    return static_cast<Stub*>(ctx)->runResult;
}
EngineStatus StubBoth(void* ctx, GxnSide* first, GxnSide* second) {
    static_cast<Stub*>(ctx)->calls += "both:" + SideName(first) + SideName(second) + ";";
    return static_cast<Stub*>(ctx)->runResult;
}

const GxnTwoSideModule kTwoSide = {"CHoleDet.gxn", "CHoleDet.Processing_Done.Bool", StubEnable,
                                   StubBoth, StubOne, 0, 0};
const GxnOneSideModule kOneSide = {"CSharpen.gxn", StubEnable, StubOne};

}  // namespace

TEST_F(Runner, BothSidesDecisionTable) {
    struct Case {
        int current;   // 1 front, 0 back
        bool frontImage, backImage, frontDone, backDone;
        const char* calls;
        bool frontDoneAfter, backDoneAfter;
    } cases[] = {
        {1, true, true, false, false, "both:FB;", true, true},
        {0, true, true, false, false, "both:FB;", true, true},   // front first from the back too
        {1, true, true, true, false, "both:FB;", true, true},
        {1, true, true, true, true, "", true, true},
        {1, true, false, false, false, "one:F;", true, false},
        {1, true, false, true, false, "", true, false},
        {1, false, true, false, false, "one:B;", false, true},   // the other side alone
        {1, false, true, false, true, "", false, true},
        {0, false, false, false, false, "", false, false},
        {0, true, false, false, false, "one:F;", true, false},
    };
    for (const Case& c : cases) {
        Attr_FreeAll();
        Attr_ClearAll();
        Attr_SetCurrentSide(0, c.current);
        if (c.frontImage) Store(3, "Image", 8, 1, 4, 4, 1);
        if (c.backImage) Store(4, "Image", 8, 1, 4, 4, 1);
        if (c.frontDone) Attr_SetInt(3, kTwoSide.doneKey, P, 1);
        if (c.backDone) Attr_SetInt(4, kTwoSide.doneKey, P, 1);
        Stub stub;
        EXPECT_EQ(GXN_RunBothSides(0, kTwoSide, &stub), 0);
        EXPECT_EQ(stub.calls, c.calls) << "case " << (&c - cases);
        int32_t f = 0, b = 0;
        Attr_GetInt(3, kTwoSide.doneKey, P, &f);
        Attr_GetInt(4, kTwoSide.doneKey, P, &b);
        EXPECT_EQ(f == 1, c.frontDoneAfter) << "case " << (&c - cases);
        EXPECT_EQ(b == 1, c.backDoneAfter) << "case " << (&c - cases);
    }
    // Simplex road: the front call treats the front; the back call finds it done.
    EXPECT_EQ(GXN_DecideSides(1, 0, 1, 0), GXN_RUN_NONE);
}

TEST_F(Runner, WrapperResultsAndMapping) {
    Attr_SetCurrentSide(0, 1);
    Store(3, "Image", 8, 1, 4, 4, 1);
    Store(4, "Image", 8, 1, 4, 4, 1);
    Stub stub;
    // A failing working entry comes back unmapped, and sets no done flag.
    stub.runResult = -9;
    EXPECT_EQ(GXN_RunBothSides(0, kTwoSide, &stub), -9);
    EXPECT_EQ(GXN_RunOneSide(0, kOneSide, &stub), -9);
    int32_t done = 0;
    EXPECT_EQ(Attr_GetInt(3, kTwoSide.doneKey, P, &done), 2);
    // A store failure of the enable test is mapped.
    stub.runResult = 0;
    stub.enableResult = -16;
    EXPECT_EQ(GXN_RunBothSides(0, kTwoSide, &stub), -23);
    EXPECT_EQ(GXN_RunOneSide(0, kOneSide, &stub), -23);
    // Not enabled: nothing runs.
    stub.enableResult = 0;
    stub.enabled = 0;
    stub.calls.clear();
    EXPECT_EQ(GXN_RunOneSide(0, kOneSide, &stub), 0);
    EXPECT_EQ(stub.calls, "");
    stub.enabled = 1;
    EXPECT_EQ(GXN_RunOneSide(0, kOneSide, &stub), 0);
    EXPECT_EQ(stub.calls, "one:F;");
    Attr_SetCurrentSide(0, 0);
    stub.calls.clear();
    EXPECT_EQ(GXN_RunOneSide(0, kOneSide, &stub), 0);
    EXPECT_EQ(stub.calls, "one:B;");
}

namespace {
int g_lastPercent = -1;
void* g_lastData = nullptr;
void Progress(int32_t percent, void* data) {
    g_lastPercent = percent;
    g_lastData = data;
}
}  // namespace

TEST(RunnerProgress, CallbackIsKeptTyped) {
    int marker = 0;
    GXN_CallProgress(10);   // none set: nothing happens
    EXPECT_EQ(g_lastPercent, -1);
    GXN_SetProgress(Progress, &marker);
    GXN_CallProgress(42);
    EXPECT_EQ(g_lastPercent, 42);
    EXPECT_EQ(g_lastData, &marker);
    GXN_SetProgress(nullptr, nullptr);
    void* block = GXN_AllocResultsBlock();
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(static_cast<uint8_t*>(block)[sizeof(BarcodeResults) - 1], 0);
    Mem_Free(&block);
}

// A page's store traffic with a caller pool installed: every block goes back
// to the pool, and no heap block is handed to it.
TEST(RunnerPool, StoreImagesAndBuffersLiveInThePool) {
    static std::vector<uint8_t> area(1 << 20);
    MemoryPool saved = g_engineState.pool;
    Mem_InitPool(area.data(), area.size());
    Attr_ClearAll();
    Attr_SetCurrentSide(0, 1);
    for (int round = 0; round < 3; ++round) {
        EngineImage im;
        Image_Clear(&im);
        ASSERT_EQ(Image_Alloc(&im, 24, 3, -1, 100, 80, 300, 300, 1), 0);
        ASSERT_EQ(GXN_PutOutputImage(3, "Image", &im), 0);
        EngineImage view;
        Image_Clear(&view);
        ASSERT_EQ(GXN_GetInputImage(3, "Image", &view), 0);
        EngineImage copy;
        Image_Clear(&copy);
        ASSERT_EQ(Image_Duplicate(view, &copy), 0);
        ASSERT_EQ(GXN_PutOutputImage(3, "Copy.Image", &copy), 0);
        const char text[] = "timing text";
        ASSERT_EQ(Attr_SetBuffer(3, "B.Buffer", ATTR_PROPERTY, text, sizeof text), 0);
        ASSERT_EQ(Attr_SetBuffer(3, "B.Buffer", ATTR_PROPERTY, text, 4), 0);
        Attr_FreeAll();
        Attr_ClearAll();
        EXPECT_EQ(g_engineState.pool.blockCount, 1) << "round " << round;
    }
    g_engineState.pool = saved;
}
