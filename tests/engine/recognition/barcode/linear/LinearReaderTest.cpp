// The reader's interface: opening, refusals, the slot, the width sets built
// for a module width, what a read takes from its request, the queue, and the
// shared routines of start detection.
#include <gtest/gtest.h>

#include "engine/core/base/Mem.h"
#include "tests/engine/recognition/barcode/linear/LinearTestSupport.h"

using namespace linear_test;

namespace {

uint32_t OpenStatus(uint16_t mask, uint16_t moduleWidth = 0, uint16_t options = 0) {
    LinearOpenRequest r{};
    r.header.status = 0xDEAD;
    r.mask = mask;
    r.moduleWidth = moduleWidth;
    r.options = options;
    LinearReader_Open(&r);
    return r.header.status;
}

uint32_t Close(uint32_t slot = 0) {
    LinearCloseRequest r{};
    r.header.status = 0xDEAD;
    r.slot = slot;
    LinearReader_Close(&r);
    return r.header.status;
}

class Reader : public testing::Test {
protected:
    void TearDown() override { Close(); }
};

TEST_F(Reader, OpenRefusesBadMasksAndModuleWidthOne) {
    const struct {
        uint16_t mask, moduleWidth;
        uint32_t status;
    } cases[] = {
        {0, 0, LINEAR_READER_BAD_REQUEST},     {0x400, 0, LINEAR_READER_BAD_REQUEST},
        {0x800, 0, LINEAR_READER_BAD_REQUEST}, {0x8001, 4, LINEAR_READER_BAD_REQUEST},
        {0x3FF, 0, LINEAR_READER_OK},          {0x1, 1, LINEAR_READER_BAD_REQUEST},
        {0x1, 2, LINEAR_READER_OK},            {0xbc, 9999, LINEAR_READER_OK},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(OpenStatus(c.mask, c.moduleWidth), c.status) << "mask " << c.mask << " width " << c.moduleWidth;
        // A refused open leaves the slot free: the next open succeeds.
        if (c.status != LINEAR_READER_OK) {
            EXPECT_EQ(OpenStatus(0x1), LINEAR_READER_OK);
        }
        EXPECT_EQ(Close(), LINEAR_READER_OK);
    }
}

TEST_F(Reader, OneSlot) {
    EXPECT_EQ(OpenStatus(0x1), LINEAR_READER_OK);
    EXPECT_EQ(OpenStatus(0x1), LINEAR_READER_BUSY);
    EXPECT_EQ(Close(1), LINEAR_READER_BAD_REQUEST);
    EXPECT_EQ(LinearReader_Tables(), nullptr) << "every close frees the tables";
    EXPECT_EQ(Close(), LINEAR_READER_OK);
    EXPECT_EQ(OpenStatus(0x1), LINEAR_READER_OK);
    EXPECT_NE(LinearReader_Tables(), nullptr);
}

TEST_F(Reader, PostnetTakesTheSlotAlone) {
    EXPECT_EQ(OpenStatus(0x101), LINEAR_READER_OK);
    EXPECT_EQ(LinearReader_Slot().mask, LINEAR_POSTNET);
}

// Tables that cannot be allocated refuse the open; with memory back the open
// succeeds.
TEST_F(Reader, OpenWithoutMemoryIsRefused) {
    Mem_SetFaultHook([](size_t, void*) { return 1; }, nullptr);
    EXPECT_EQ(OpenStatus(0x1), LINEAR_READER_BAD_REQUEST);
    Mem_SetFaultHook(nullptr, nullptr);
    EXPECT_EQ(LinearReader_Slot().inUse, 0);
    EXPECT_EQ(OpenStatus(0x1), LINEAR_READER_OK);
}

// Module width 8, ratio 3: group A narrow 4..12 (h = 4), wide 15..33 (w = 24,
// e = 9); group B 5..11, 13..19, 21..27, 29..35 (f = 3); bars as spaces; all
// three lists of a group use the built set.
TEST_F(Reader, BuiltSetsForModuleWidthEight) {
    ASSERT_EQ(OpenStatus(LINEAR_CODE39 | LINEAR_CODE128, 8), LINEAR_READER_OK);
    const LinearReaderSlot& s = LinearReader_Slot();
    const WidthWindowSet& a = s.builtA[0];
    EXPECT_EQ(a.space[0].min, 4);
    EXPECT_EQ(a.space[0].max, 12);
    EXPECT_EQ(a.space[1].min, 15);
    EXPECT_EQ(a.space[1].max, 33);
    EXPECT_EQ(a.bar[0].min, 4);
    EXPECT_EQ(a.bar[1].max, 33);
    const int b[4][2] = {{5, 11}, {13, 19}, {21, 27}, {29, 35}};
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(s.builtB[0].space[k].min, b[k][0]);
        EXPECT_EQ(s.builtB[0].space[k].max, b[k][1]);
        EXPECT_EQ(s.builtB[0].bar[k].min, b[k][0]);
        EXPECT_EQ(s.builtB[0].bar[k].max, b[k][1]);
    }
    EXPECT_TRUE(IsEndSet(&s.builtA[1]));
    EXPECT_TRUE(IsEndSet(&s.builtB[1]));
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(s.headsA[k]->sets, s.builtA);
        EXPECT_EQ(s.headsB[k]->sets, s.builtB);
        EXPECT_EQ(s.headsA[k]->next, nullptr);
    }
}

// The quiet zone: 4 below module width 5, 3 d q with Code 39, max(d, 3)(q + 1),
// 5 d with a module symbology; 40 for the automatic width.
TEST_F(Reader, QuietZone) {
    const struct {
        uint16_t mask, d, options;
        int32_t quiet;
    } cases[] = {
        {LINEAR_CODE39 | LINEAR_CODE128, 4, 0, 4 + 36 + 16 + 20},
        {LINEAR_CODE39, 4, LINEAR_OPEN_RATIO2, 4 + 24 + 12},
        {LINEAR_I2OF5, 2, 0, 4 + 12},
        {LINEAR_EAN, 8, 0, 32 + 40},
        {LINEAR_EAN, 0, 0, 40},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(OpenStatus(c.mask, c.d, c.options), LINEAR_READER_OK);
        EXPECT_EQ(LinearReader_Slot().quietZone, c.quiet) << "mask " << c.mask << " d " << c.d;
        Close();
    }
}

// Module width 7: group B uses module 7 by default and module 6 for the
// lists of flags 0x200 and 0x400; a read picks the list by its flags.
TEST_F(Reader, ListsByFlags) {
    ASSERT_EQ(OpenStatus(LINEAR_CODE128, 7), LINEAR_READER_OK);
    const LinearReaderSlot& s = LinearReader_Slot();
    EXPECT_EQ(s.headsB[0]->sets, LinearWidthSets_GroupB(7, false));
    EXPECT_EQ(s.headsB[1]->sets, LinearWidthSets_GroupB(6, false));
    EXPECT_EQ(s.headsB[2]->sets, LinearWidthSets_GroupB(6, false));
    uint8_t pixel = 0;
    for (uint16_t flags : {0x1, 0x401, 0x201, 0x601}) {
        LinearReadRequest r{};
        r.image = &pixel;
        r.rowBits = 8;
        r.width = r.height = r.lineSpacing = 1;
        r.flags = flags;
        LinearScanContext ctx;
        ASSERT_EQ(LinearReader_InitContext(&ctx, &r), LINEAR_READER_OK);
        int list = (flags & 0x200) ? 2 : (flags & 0x400) ? 1 : 0;
        EXPECT_EQ(ctx.groupB, s.headsB[list]) << flags;
    }
}

// Resolution codes, module scale and the automatic quiet zone; the window
// length by the enabled symbologies; a minimum data length of 0 read as 1.
TEST_F(Reader, ContextFromTheRequest) {
    EXPECT_EQ(LinearReader_ResolutionDpi(3), 200);
    EXPECT_EQ(LinearReader_ResolutionDpi(8192), 500);
    const struct {
        uint32_t code;
        int dpi, scale, quiet;
    } resolutions[] = {{3, 200, 1, 40}, {128, 600, 3, 120}, {32, 300, 2, 60}, {2048, 720, 4, 144}, {1, 75, 1, 40}};
    ASSERT_EQ(OpenStatus(LINEAR_CODE39, 0), LINEAR_READER_OK);
    uint8_t pixel = 0;
    for (const auto& c : resolutions) {
        LinearReadRequest r{};
        r.image = &pixel;
        r.rowBits = 8;
        r.width = r.height = r.lineSpacing = 1;
        r.resolution = c.code;
        LinearScanContext ctx;
        ASSERT_EQ(LinearReader_InitContext(&ctx, &r), LINEAR_READER_OK);
        EXPECT_EQ(LinearReader_ResolutionDpi(c.code), c.dpi);
        EXPECT_EQ(ctx.moduleScale, c.scale) << c.code;
        EXPECT_EQ(ctx.quietZone, c.quiet) << c.code;
        EXPECT_EQ(ctx.minDataLength, 1);
    }
    Close();
    const struct {
        uint16_t mask;
        int32_t window;
    } windows[] = {{LINEAR_CODE39, 12}, {LINEAR_CODE128 | LINEAR_CODE39, 14}, {LINEAR_CODABAR | LINEAR_CODE128, 16},
                   {LINEAR_EAN | LINEAR_CODABAR, 17}, {LINEAR_I2OF5, 17}, {LINEAR_2OF5 | LINEAR_EAN, 27}};
    for (const auto& w : windows) {
        ReaderSession reader(w.mask, 0);
        EXPECT_EQ(reader.ctx().windowLength, w.window) << w.mask;
    }
}

// Refused reads: the status is set and the result fields are cleared (not
// the result word and not the lines tried). A read that finds nothing is no
// refusal: result word 1, status untouched.
TEST_F(Reader, ReadRefusals) {
    uint8_t image[16] = {};
    auto request = [&] {
        LinearReadRequest r{};
        r.image = image;
        r.rowBits = 16;
        r.width = 16;
        r.height = 8;
        r.lineSpacing = 2;
        r.flags = 0x3;
        r.result.result = 7;
        r.result.linesTried = 9;
        r.result.direction = r.result.dataLength = r.result.x = r.result.y = 5;
        r.result.stillQueued = r.result.symbology = r.result.farRow = r.result.farColumn = 5;
        r.result.spanWord = 5;
        return r;
    };
    LinearReadRequest r = request();
    LinearReader_Read(&r);
    EXPECT_EQ(r.header.status, LINEAR_READER_BAD_REQUEST) << "no open slot";

    ASSERT_EQ(OpenStatus(LINEAR_CODE39, 0), LINEAR_READER_OK);
    const struct {
        const char* what;
        void (*change)(LinearReadRequest&);
    } cases[] = {
        {"height 0", [](LinearReadRequest& q) { q.height = 0; }},
        {"spacing 0", [](LinearReadRequest& q) { q.lineSpacing = 0; }},
        {"width 0", [](LinearReadRequest& q) { q.width = 0; }},
        {"row length 0", [](LinearReadRequest& q) { q.rowBits = 7; }},
        {"no image", [](LinearReadRequest& q) { q.image = nullptr; }},
        {"empty queue", [](LinearReadRequest& q) { q.flags |= LINEAR_NEXT_QUEUED; }},
    };
    for (const auto& c : cases) {
        LinearReadRequest q = request();
        c.change(q);
        LinearReader_Read(&q);
        EXPECT_EQ(q.header.status, LINEAR_READER_BAD_REQUEST) << c.what;
        EXPECT_EQ(q.result.result, 7) << c.what;
        EXPECT_EQ(q.result.linesTried, 9) << c.what;
        EXPECT_EQ(q.result.direction + q.result.dataLength + q.result.x + q.result.y + q.result.stillQueued +
                      q.result.symbology + q.result.farRow + q.result.farColumn,
                  0)
            << c.what;
        EXPECT_EQ(q.result.spanWord, 0u) << c.what;
    }
    LinearReadRequest bad = request();
    bad.slot = 1;
    LinearReader_Read(&bad);
    EXPECT_EQ(bad.header.status, LINEAR_READER_BAD_REQUEST) << "slot 1";

    LinearReadRequest plain = request();
    LinearReader_Read(&plain);
    EXPECT_EQ(plain.header.status, 0u);
    EXPECT_EQ(plain.result.result, 1);
}

// Queued hand-outs: each read with flag 0x100 copies the entry at the read
// pointer, which moves forwards, or backwards after an entry read right to
// left (the queue of a reversed multi-mode read runs backwards).
TEST_F(Reader, QueuedHandOuts) {
    ASSERT_EQ(OpenStatus(LINEAR_CODE39, 0), LINEAR_READER_OK);
    const struct {
        uint16_t direction;
        int start;
        int order[2];
    } cases[] = {{LINEAR_LEFT_TO_RIGHT, 1, {1, 2}}, {LINEAR_RIGHT_TO_LEFT, 2, {2, 1}}, {LINEAR_BOTTOM_TO_TOP, 5, {5, 4}}};
    for (const auto& c : cases) {
        ResultQueue* q = LinearReader_Queue();
        for (int k = 0; k < RESULT_QUEUE_ENTRIES; ++k) {
            q->entries[k] = LinearResultEntry{};
            q->entries[k].x = static_cast<uint16_t>(100 + k);
            q->entries[k].direction = c.direction;
        }
        q->readIndex = c.start;
        q->count = 2;
        uint8_t pixel = 0;
        for (int n = 0; n < 3; ++n) {
            LinearReadRequest r{};
            r.image = &pixel;
            r.flags = LINEAR_NEXT_QUEUED;
            LinearReader_Read(&r);
            if (n == 2) {
                EXPECT_EQ(r.header.status, LINEAR_READER_BAD_REQUEST) << "queue used up";
                break;
            }
            EXPECT_EQ(r.header.status, 0u);
            EXPECT_EQ(r.result.x, 100 + c.order[n]);
            EXPECT_EQ(r.result.stillQueued, 1 - n);
        }
    }
}

// Code 93 characters by module counts (1,1,1,1,4,1 is start/stop, code 48;
// 1,3,1,1,1,2 is value 0, code 1; ten modules are no character) and the
// modulo-7 check.
TEST(SharedRoutines, Code93CharactersAndMod7) {
    ReaderSession reader(LINEAR_CODE93, 4);
    reader.ctx().set = reader.ctx().groupB->sets;
    const struct {
        int modules[6];
        int code;
    } cases[] = {{{1, 1, 1, 1, 4, 1}, 48}, {{1, 3, 1, 1, 1, 2}, 1}, {{1, 3, 1, 1, 2, 2}, 0}, {{4, 1, 1, 1, 1, 1}, 0}};
    for (const auto& c : cases) {
        int16_t runs[6];
        for (int k = 0; k < 6; ++k) runs[k] = static_cast<int16_t>(c.modules[k] * 4);
        EXPECT_EQ(LinearReader_MatchCode93Char(runs, &reader.ctx()), c.code);
    }
    const struct {
        const char* digits;
        int ok;
    } mod7[] = {{"125", 1}, {"123", 0}, {"0", 1}, {"70", 1}, {"12a", 0}, {"", 0}};
    for (const auto& m : mod7)
        EXPECT_EQ(LinearReader_CheckMod7(reinterpret_cast<const uint8_t*>(m.digits), static_cast<int>(std::strlen(m.digits))),
                  m.ok)
            << m.digits;
}

// Reversal keeps the trailing white last; raising touches only widths of 1.
TEST(SharedRoutines, ReverseAndRaise) {
    int16_t runs[6] = {5, 1, 2, 3, 1, 9};
    LinearReader_RaiseUnitWidths(runs, 6);
    const int16_t raised[6] = {5, 2, 2, 3, 2, 9};
    for (int k = 0; k < 6; ++k) EXPECT_EQ(runs[k], raised[k]);
    LinearReader_ReverseRuns(runs + 1, 4);
    const int16_t reversed[6] = {5, 2, 3, 2, 2, 9};
    for (int k = 0; k < 6; ++k) EXPECT_EQ(runs[k], reversed[k]);
    int16_t copy[3];
    LinearReader_CopyReversed(runs, copy, 3);
    EXPECT_EQ(copy[0], 3);
    EXPECT_EQ(copy[2], 5);
}

}  // namespace

namespace {

// Reads inside the image give its pixels; every read that reaches outside
// (left of column 0, at or past the row length, above row 0, below the last
// row) reads white there, although the memory around the strip is black.
TEST(ImageSamples, OutsideTheImageIsWhite) {
    // Three rows of 3 bytes inside a black frame of memory.
    uint8_t memory[5 * 3 + 2] = {};
    for (uint8_t& b : memory) b = 0xFF;
    uint8_t* image = memory + 3 + 1;   // a black row before the strip and a black byte
    const uint8_t rows[3][3] = {{0x01, 0x80, 0x0F}, {0x00, 0x00, 0x00}, {0xF0, 0xFF, 0x81}};
    for (int y = 0; y < 3; ++y)
        for (int b = 0; b < 3; ++b) image[y * 3 + b] = rows[y][b];
    LinearScanContext ctx{};
    ctx.image = image;
    ctx.height = 3;
    ctx.imageRows = 3;
    ctx.bytesPerRow = 3;
    const struct {
        int32_t x, y;
        int count;
        uint32_t bits;
    } cases[] = {
        {0, 0, 8, 0x01},         {15, 0, 1, 1},           {0, 0, 24, 0x0F8001},    {8, 0, 16, 0x0F80},
        {20, 0, 8, 0x00},        {16, 0, 32, 0x0F},       {-4, 0, 8, 0x10},        {-40, 0, 32, 0},
        {0, -1, 32, 0},          {0, 3, 32, 0},           {0, 1, 24, 0},           {4, 2, 16, 0x1FFF},
        {23, 2, 16, 0x1},        {-1, 2, 2, 0},           {-100000, 1, 32, 0},     {1 << 30, 0, 32, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LinearImage_Bits(&ctx, c.x, c.y, c.count), c.bits) << "x " << c.x << " y " << c.y << " n " << c.count;
    EXPECT_EQ(LinearImage_Pixel(&ctx, 0, 0), 1);
    EXPECT_EQ(LinearImage_Pixel(&ctx, 1, 0), 0);
    EXPECT_EQ(LinearImage_Pixel(&ctx, 24, 2), 0);
    EXPECT_EQ(LinearImage_Pixel(&ctx, -1, 0), 0);
}

}  // namespace
