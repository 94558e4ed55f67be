// The exported interface: the initialisation gate, version, timers, file
// types and BMP through files and buffers.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/core/base/Mem.h"
#include "support/PageRoad.h"

namespace {

// Runs before any test of this program initialises the engine.
TEST(ExportsGate, EveryExportButFiveAnswersMinus1000BeforeInit) {
    // The gate shows only while the engine is uninitialised, so a run in which another test came
    // first must skip this one.
    if (g_engineState.initialised) GTEST_SKIP() << "engine already initialised in this process";
    EngineImage im;
    Image_Clear(&im);
    int32_t n = 0;
    uint8_t buf[4] = {0};
    char text[32] = "";
    // Braced initialisers are evaluated from left to right, so the index printed on failure is the
    // call's place in this list: 0 is OZMT_CreateImage and 12 is OZMT_ResetTimer.
    const std::vector<int32_t> results = {
        OZMT_CreateImage(&im, 8, 1, 10, 10, 200, 200, 1),
        OZMT_convert_ARGB_to_BGR(im, &im),
        OZMT_convert_BGR_to_ARGB(im, &im, 0, 0),
        OZMT_ProcessPage("", text, sizeof text, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
        OZMT_WriteImageToFile("x.bmp", 1, 0, nullptr, im),
        OZMT_AppendImageToFile("x.tif", 3, 0, nullptr, im),
        OZMT_WriteImageToBuffer(buf, &n, 1, 0, nullptr, im),
        OZMT_ReadImageFromFile("x.bmp", &im, nullptr, 0, 0, &n),
        OZMT_ReadImageFromBuffer(buf, 4, &im, nullptr, 0, 0, &n),
        OZMT_GetNumImages("x.tif", &n),
        OZMT_CopyFoundCornersData("", "", "", text),
        OZMT_CopyFoundTetragonSidesData("", "", "", text),
        OZMT_ResetTimer(0), OZMT_StartTimer(0), OZMT_StopTimer(0), OZMT_PrintTimer(0, nullptr),
    };
    for (size_t i = 0; i < results.size(); ++i) EXPECT_EQ(results[i], -1000) << i;
    // The calls from here on work without initialisation; shutting down an engine that was never
    // started also succeeds.
    EXPECT_EQ(OZMT_InitImage(&im), &im);
    OZMT_ReleaseImage(&im);
    OZMT_GetVersion(text, sizeof text);
    EXPECT_STREQ(text, "1.1.0.0430");
    EXPECT_EQ(OZMT_Shutdown(), 0);
}

TEST(Exports, VersionTimersAndTypes) {
    InitEngine();
    char v[16];
    // The size includes the terminator: 4 bytes hold the first three characters of the version.
    // With size 0 not even a terminator is written, so the old text survives below.
    OZMT_GetVersion(v, 4);
    EXPECT_STREQ(v, "1.1");
    std::strcpy(v, "keep");
    OZMT_GetVersion(v, 0);
    EXPECT_STREQ(v, "keep");
    // Callers may use timers 0 to 99; the numbers just outside that range are refused with -9.
    EXPECT_EQ(OZMT_StartTimer(100), -9);
    EXPECT_EQ(OZMT_StartTimer(-1), -9);
    EXPECT_EQ(OZMT_StartTimer(99), 0);
    EXPECT_EQ(OZMT_StopTimer(99), 0);
    EngineImage im = MakePage(8, 20, 10, 200);
    const std::string dir = ScratchDir();
    // -12 answers both an append to types 2 and 5 and the unknown type number 9.
    EXPECT_EQ(OZMT_AppendImageToFile((dir + "/a.jpg").c_str(), 2, 80, nullptr, im), -12);
    EXPECT_EQ(OZMT_WriteImageToFile((dir + "/a.x").c_str(), 9, 0, nullptr, im), -12);
    EXPECT_EQ(OZMT_AppendImageToFile((dir + "/a.png").c_str(), 5, 0, nullptr, im), -12);
    // PNG and PDF reach the document drivers.
    ASSERT_EQ(OZMT_WriteImageToFile((dir + "/a.pdf").c_str(), 6, 80, nullptr, im), 0);
    EXPECT_EQ(std::system(("pdfinfo " + dir + "/a.pdf > /dev/null 2>&1").c_str()), 0);
    ASSERT_EQ(OZMT_WriteImageToFile((dir + "/a.png").c_str(), 5, 0, nullptr, im), 0);
    EXPECT_EQ(std::system(("/usr/bin/identify " + dir + "/a.png > /dev/null 2>&1").c_str()), 0);
    Image_Free(&im);
}

TEST(Exports, BmpThroughFilesAndBuffersKeepsPixels) {
    InitEngine();
    const std::string dir = ScratchDir();
    for (int bits : {1, 8, 24}) {
        EngineImage im = MakePage(bits, 37, 11, 300);
        int32_t size = 0;
        // A null buffer asks for the size: the call still answers -11 but stores the number of
        // bytes needed. The two BMP headers alone take 14 + 40 = 54 bytes, so a file with pixels
        // must be larger.
        ASSERT_EQ(OZMT_WriteImageToBuffer(nullptr, &size, 1, 0, nullptr, im), -11);
        ASSERT_GT(size, 54);
        std::vector<uint8_t> data(static_cast<size_t>(size));
        // The size argument is written by the call as well as read, so each attempt gets its own
        // copy and size keeps the true value.
        int32_t short_size = size - 1;
        EXPECT_EQ(OZMT_WriteImageToBuffer(data.data(), &short_size, 1, 0, nullptr, im), -11);
        int32_t exact = size;
        ASSERT_EQ(OZMT_WriteImageToBuffer(data.data(), &exact, 1, 0, nullptr, im), 0);
        EXPECT_EQ(exact, size);
        EngineImage back;
        Image_Clear(&back);
        back.channels = 3;
        int32_t pages = 0;
        ASSERT_EQ(OZMT_ReadImageFromBuffer(data.data(), size, &back, nullptr, 0, 0, &pages), 0);
        // The depth must match before any row is compared, because rowBytes is worked out from the
        // depth written.
        ASSERT_EQ(back.bits, bits);
        // Counts the bytes that hold pixels, without row padding: 5 for 1 bit, 37 for 8 bits and
        // 111 for 24 bits.
        const size_t rowBytes = bits == 1 ? 5 : static_cast<size_t>(37 * bits / 8);
        for (int y = 0; y < 11; ++y) {
            for (size_t x = 0; x < rowBytes; ++x) {
                // In the last 1-bit byte only the upper five bits are pixels; 0xF8 drops the three
                // unused ones, which may differ.
                uint8_t mask = (bits == 1 && x == rowBytes - 1) ? 0xF8 : 0xFF;   // 37 = 4 x 8 + 5
                ASSERT_EQ(back.rows[y][x] & mask, im.rows[y][x] & mask) << bits << " " << y << " " << x;
            }
        }
        // BMP stores whole pixels per metre: 300 dpi becomes 11811, which converts back to
        // 299.9994, so the reader has to round to return 300.
        EXPECT_EQ(back.xDpi, 300);
        OZMT_ReleaseImage(&back);

        const std::string path = dir + "/exp_" + std::to_string(bits) + ".bmp";
        ASSERT_EQ(OZMT_WriteImageToFile(path.c_str(), 1, 0, nullptr, im), 0);
        int32_t count = 0;
        EXPECT_EQ(OZMT_GetNumImages(path.c_str(), &count), 0);
        EXPECT_EQ(count, 1);
        std::string cmd = "/usr/bin/identify -format '%w %h' " + path + " > " + path + ".txt 2>/dev/null";
        // The outside size check is extra: where identify cannot run, it is passed over and the
        // pixel comparison above still counts.
        if (std::system(cmd.c_str()) == 0) {
            FILE* f = std::fopen((path + ".txt").c_str(), "r");
            int w = 0, h = 0;
            ASSERT_EQ(std::fscanf(f, "%d %d", &w, &h), 2);
            std::fclose(f);
            EXPECT_EQ(w, 37);
            EXPECT_EQ(h, 11);
        }
        Image_Free(&im);
    }
    int32_t count = 0;
    EXPECT_EQ(OZMT_GetNumImages((dir + "/none.bmp").c_str(), &count), -8);
}

}  // namespace
