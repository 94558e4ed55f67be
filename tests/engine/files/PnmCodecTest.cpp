// The PNM codec: written bytes, appending, sample scaling, header forms and
// damaged input; netpbm's own tools check the files.
#include <cstring>

#include "FilesTestUtil.h"

using namespace filestest;

namespace {

// Writes images as PNM and compares exact bytes, then reads hand-made headers and samples and
// compares the status and the first row. Writing uses the same two calls as other encoders here,
// first for the size and then for the data. Further tests append a second image to a file and pass
// files made by netpbm through the reader and the writer. Those last tests need the netpbm
// programs on the machine.
std::vector<uint8_t> Bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

std::vector<uint8_t> WritePnm(const EngineImage& im) {
    char message[2000] = "";
    int32_t size = 0;
    // The status of this sizing call is not looked at; only the size it leaves is used. The second
    // call must succeed.
    WritePnmImageToBuffer(nullptr, &size, 0, im, message, 2000);
    std::vector<uint8_t> out(static_cast<size_t>(size));
    EXPECT_EQ(WritePnmImageToBuffer(out.data(), &size, 0, im, message, 2000), 0);
    return out;
}

EngineStatus ReadPnm(const std::vector<uint8_t>& bytes, EngineImage* out, int32_t channels = 3) {
    char message[2000] = "";
    int32_t count = 0;
    // The channel count is an input of the reader, so it has to be in the record before the call.
    out->channels = channels;
    return ReadImageFromBufferByType(bytes.data(), bytes.size(), out, 0, &count, nullptr, 0,
                                     message, sizeof message);
}

TEST(PnmWriter, BytesOfEachKind) {
    Image bilevel(1, 1, 10, 2);
    bilevel.row(0)[0] = 0xF0;
    bilevel.row(0)[1] = 0xC0;
    std::vector<uint8_t> b = WritePnm(bilevel.im);
    std::vector<uint8_t> want = Bytes("P4\n10\n2\n");
    // P4 stores black as 1 and the record stores white as 1, so each byte is inverted: 0xF0
    // becomes 0x0F. The unused low six bits of the second byte are inverted too, so 0xC0 becomes
    // 0x3F. Row 1 was left at zero and comes out as 0xFF 0xFF.
    for (uint8_t v : {0x0F, 0x3F, 0xFF, 0xFF}) want.push_back(v);
    EXPECT_EQ(b, want);

    Image colour(24, 4, 3, 1);
    for (int i = 0; i < 12; ++i) colour.row(0)[i] = uint8_t(i + 1);
    want = Bytes("P6\n3\n1\n255\n");
    // Record pixels are blue, green, red and a spare byte. Bytes 1 2 3 4 are written as 3 2 1, and
    // the fourth byte of each pixel is dropped.
    for (uint8_t v : {3, 2, 1, 7, 6, 5, 11, 10, 9}) want.push_back(v);
    EXPECT_EQ(WritePnm(colour.im), want);

    Image gray(8, 1, 2, 1);
    gray.row(0)[0] = 9;
    gray.row(0)[1] = 200;
    want = Bytes("P5\n2\n1\n255\n");
    want.push_back(9);
    want.push_back(200);
    EXPECT_EQ(WritePnm(gray.im), want);
}

TEST(PnmWriter, AppendAddsACompleteSecondImage) {
    Image gray(8, 1, 6, 4);
    PaintGray(gray.im);
    Image colour(24, 3, 5, 3);
    PaintColour(colour.im);
    std::string path = TempPath("two.pnm");
    char message[2000] = "";
    ASSERT_EQ(WriteImageToFileByType(path.c_str(), 4, 0, gray.im, nullptr, message, 2000), 0);
    std::vector<uint8_t> first = ReadBytes(path);
    ASSERT_EQ(AppendImageToFileByType(path.c_str(), 4, 0, colour.im, nullptr, message, 2000), 0);
    std::vector<uint8_t> both = ReadBytes(path);
    ASSERT_GT(both.size(), first.size());
    EXPECT_TRUE(std::equal(first.begin(), first.end(), both.begin()));
    std::vector<uint8_t> second(both.begin() + long(first.size()), both.end());
    // The appended part equals a file written on its own, header included, so the images simply
    // follow each other.
    EXPECT_EQ(second, WritePnm(colour.im));
    // netpbm sees two images.
    std::string out = MustRun("pamfile -allimages '" + path + "'");
    EXPECT_NE(out.find("6 by 4"), std::string::npos) << out;
    EXPECT_NE(out.find("5 by 3"), std::string::npos) << out;
    // Our reader takes the first.
    Image back;
    ASSERT_EQ(ReadFile(path, &back.im), 0);
    EXPECT_TRUE(SamePixels(gray.im, back.im));
}

TEST(PnmReader, HeaderAndSampleVectors) {
    // Samples become value * 255 / max, rounded down: 7 of 15 gives 119, and 0x8000 of 65535 gives
    // 127, not 128. Values above the maximum count as the maximum, so 99 of 15 gives 255.
    struct Case {
        const char* name;
        std::string header;
        std::vector<uint8_t> samples;
        // -12 stands for a kind or maximum that is not supported, -8 for a header whose numbers
        // are missing, zero or too large together. 60000 x 60000 x 3 is 10.8 thousand million
        // bytes, although each side alone is reasonable.
        int32_t status, bits;
        std::vector<uint8_t> firstRow;  // record bytes of row 0
        int32_t channels = 3;           // asked of the reader for colour
    } cases[] = {
        {"max 15", "P5\n3 1\n15\n", {15, 7, 0}, 0, 8, {255, 119, 0}},
        {"max 65535", "P5 2 1 65535\n", {0xFF, 0xFF, 0x80, 0x00}, 0, 8, {255, 127}},
        {"above max clamps", "P5 2 1 15\n", {15, 200}, 0, 8, {255, 255}},
        {"comments", "P5\n# made by hand\n2 # width\n1\n255\n", {4, 5}, 0, 8, {4, 5}},
        {"P6 order", "P6 1 1 255\n", {10, 20, 30}, 0, 24, {30, 20, 10}},
        {"P6 four channels", "P6 2 1 255\n", {10, 20, 30, 40, 50, 60}, 0, 24, {30, 20, 10, 0, 60, 50, 40, 0}, 4},
        {"P6 max 15", "P6 2 1 15\n", {15, 7, 0, 1, 2, 99}, 0, 24, {0, 119, 255, 255, 34, 17}},
        {"P4 inverted", "P4 9 1\n", {0x80, 0x7F}, 0, 1, {0x7F, 0x80}},
        {"max 0", "P5 2 1 0\n", {0, 0}, -12, 0, {}},
        {"max 70000", "P5 2 1 70000\n", {0, 0, 0, 0}, -12, 0, {}},
        {"P3", "P3 1 1 255\n", {'1', ' ', '2', ' ', '3'}, -12, 0, {}},
        {"P2", "P2 1 1 255\n", {'1'}, -12, 0, {}},
        {"no number", "P5 x 1 255\n", {0}, -8, 0, {}},
        {"zero width", "P5 0 1 255\n", {0}, -8, 0, {}},
        {"huge", "P5 99999999 99999999 255\n", {0}, -8, 0, {}},
        {"huge product", "P6 60000 60000 255\n", {0}, -8, 0, {}},
        {"header ends early", "P5 4", {}, -8, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> bytes = Bytes(c.header);
        bytes.insert(bytes.end(), c.samples.begin(), c.samples.end());
        Image im;
        ASSERT_EQ(ReadPnm(bytes, &im.im, c.channels), c.status);
        if (c.status != 0) {
            // A refused file must leave no pixel buffer behind in the record.
            EXPECT_EQ(im.im.buffer, nullptr);
            continue;
        }
        EXPECT_EQ(im.im.bits, c.bits);
        // PNM has no field for resolution; the reader reports 25 in its place.
        EXPECT_EQ(im.im.xDpi, 25);
        EXPECT_EQ(std::vector<uint8_t>(im.row(0), im.row(0) + c.firstRow.size()), c.firstRow);
    }
}

TEST(PnmReader, MissingRowsAreZero) {
    std::vector<uint8_t> bytes = Bytes("P5 3 3 255\n");
    for (uint8_t v : {1, 2, 3, 4, 5}) bytes.push_back(v);  // one and a half rows
    Image im;
    ASSERT_EQ(ReadPnm(bytes, &im.im), 0);
    EXPECT_EQ(im.row(0)[2], 3);
    // Row 1 has two of its three samples in the file, but a row that is not complete is dropped
    // whole, so even the 4 is not kept.
    EXPECT_EQ(im.row(1)[0], 0);
    EXPECT_EQ(im.row(2)[2], 0);
}

TEST(PnmCodec, NetpbmFilesBothWays) {
    const std::string dir = TempPath("");
    struct Case {
        const char* name;
        std::string make;  // writes to stdout
        int bits;
    } cases[] = {
        {"pbm", "pbmmake -gray 13 5", 1},
        {"pgm", "pgmramp -lr 17 4", 8},
        {"pgm 16-bit", "pgmramp -lr 17 4 | pamdepth 65535", 8},
        {"ppm", "ppmpat -g2 -randomseed=3 21 9", 24},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string in = dir + "in.pnm", ours = dir + "ours.pnm";
        MustRun(c.make + " > '" + in + "'");
        Image im;
        ASSERT_EQ(ReadFile(in, &im.im), 0);
        EXPECT_EQ(im.im.bits, c.bits);
        char message[2000] = "";
        ASSERT_EQ(WriteImageToFileByType(ours.c_str(), 4, 0, im.im, nullptr, message, 2000), 0);
        std::string info = MustRun("pnmfile '" + ours + "'");
        EXPECT_NE(info.find(std::to_string(im.im.width) + " by " + std::to_string(im.im.height)), std::string::npos) << info;
        // This holds for the 16-bit file as well: pamdepth multiplies 8-bit samples by 257, and
        // scaling to 255 undoes that exactly.
        EXPECT_EQ(PixelsDiffering(in, ours), 0);
    }
}

}  // namespace
