// The BMP codec: the written layout, colour tables on reading, files from
// ImageMagick and netpbm, and hostile headers.
#include <cstring>

#include "FilesTestUtil.h"

using namespace filestest;

namespace {

// Reads byte by byte, so the result does not depend on the byte order of the machine. There is no
// bounds check: at + 3 must lie inside the buffer.
uint32_t Le32(const std::vector<uint8_t>& b, size_t at) {
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}
// Low byte first: 0x12345678 is stored as 78 56 34 12. It overwrites in place and never grows the
// buffer, so the field must already exist.
void SetLe32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
}
// Only the low 16 bits are kept; higher bits of the value are dropped.
void SetLe16(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    b[at] = uint8_t(v);
    b[at + 1] = uint8_t(v >> 8);
}

// A BMP built by hand: 40-byte header, the given table, rows bottom-up.
std::vector<uint8_t> HandBmp(int32_t width, int32_t height, int bits,
                             const std::vector<std::vector<uint8_t>>& table,
                             const std::vector<std::vector<uint8_t>>& rowsBottomUp,
                             uint32_t important, uint32_t used) {
    // 54 bytes are the 14-byte file header and the 40-byte info header. Fields not set below stay
    // zero, among them compression, image size and resolution.
    std::vector<uint8_t> b(54, 0);
    b[0] = 'B';
    b[1] = 'M';
    // Counts four bytes per table entry, so two entries put the pixels at 62. Entries of another
    // length would make this offset disagree with the bytes appended below.
    size_t offset = 54 + 4 * table.size();
    SetLe32(b, 10, uint32_t(offset));
    SetLe32(b, 14, 40);
    SetLe32(b, 18, uint32_t(width));
    // A negative height passes through as two's complement: -2 becomes 0xFFFFFFFE, which marks
    // rows stored from the top down.
    SetLe32(b, 22, uint32_t(height));
    SetLe16(b, 26, 1);
    SetLe16(b, 28, uint32_t(bits));
    // Beware of the argument order: the file holds "used" at 46 before "important" at 50, while
    // this function takes important first.
    SetLe32(b, 46, used);
    SetLe32(b, 50, important);
    for (const auto& e : table) b.insert(b.end(), e.begin(), e.end());
    // Rows are appended as given, without padding, so callers must supply multiples of four bytes,
    // as in {0x5A, 0, 0, 0}.
    for (const auto& r : rowsBottomUp) b.insert(b.end(), r.begin(), r.end());
    // The file size can only be filled in once the table and rows have been appended.
    SetLe32(b, 2, uint32_t(b.size()));
    return b;
}

EngineStatus ReadBuffer(const std::vector<uint8_t>& bytes, EngineImage* out, int32_t channels = 4) {
    char message[2000] = "";
    int32_t count = 0;
    // The channel count is an input: it has to be set before the read, and it asks for three or
    // four channels for colour results.
    out->channels = channels;
    return ReadImageFromBufferByType(bytes.data(), bytes.size(), out, 0, &count, nullptr, 0,
                                     message, sizeof message);
}

// Writes in two steps: a call without a destination yields the size, and a second call fills a
// buffer of that size. The image must not change in between. Only the second status is checked.
std::vector<uint8_t> WriteBuffer(const EngineImage& im) {
    char message[2000] = "";
    int32_t size = 0;
    WriteImageToBufferByType(nullptr, &size, 1, 0, im, nullptr, message, 2000);
    std::vector<uint8_t> out(static_cast<size_t>(size));
    EXPECT_EQ(WriteImageToBufferByType(out.data(), &size, 1, 0, im, nullptr, message, 2000), 0);
    return out;
}

TEST(BmpWriter, HeaderFieldsAndRowPadding) {
    struct Case {
        int bits, channels, width;
        // Rows are rounded up to four bytes: 33 one-bit pixels need 5 bytes and take 8, five
        // 24-bit pixels need 15 and take 16. A four-channel image gives the same 16, so its fourth
        // channel is not stored.
        uint32_t palette, rowBytes;
    } cases[] = {
        {1, 1, 1, 2, 4}, {1, 1, 9, 2, 4}, {1, 1, 33, 2, 8},
        {8, 1, 5, 256, 8}, {24, 3, 5, 0, 16}, {24, 4, 5, 0, 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("bits " + std::to_string(c.bits) + " width " + std::to_string(c.width));
        Image im(c.bits, c.channels, c.width, 3, 96);
        std::vector<uint8_t> b = WriteBuffer(im.im);
        // The reads below have no bounds check, so a shorter buffer has to end the test here.
        ASSERT_GE(b.size(), 54u);
        uint32_t offset = 54 + 4 * c.palette;
        // For the 9-pixel bilevel case the offset is 54 + 8 = 62 and three rows of 4 bytes bring
        // the file to 74.
        EXPECT_EQ(Le32(b, 2), offset + 3 * c.rowBytes);
        EXPECT_EQ(b.size(), offset + 3 * c.rowBytes);
        EXPECT_EQ(Le32(b, 10), offset);
        EXPECT_EQ(Le32(b, 14), 40u);
        // A positive height means the rows are written bottom-up.
        EXPECT_EQ(Le32(b, 22), 3u);
        EXPECT_EQ(b[28], c.bits == 24 ? 24 : c.bits);
        EXPECT_EQ(Le32(b, 34), 3 * c.rowBytes);
        // The field is in pixels per metre: 96 / 0.0254 is 3779.5, so the writer must round rather
        // than cut.
        EXPECT_EQ(Le32(b, 38), 3780u);  // 96 dpi
        EXPECT_EQ(Le32(b, 46), 0u);
        // The writer puts the table length in "important" and leaves "used" at zero, so a reader
        // that trusts only the latter sees no count here.
        EXPECT_EQ(Le32(b, 50), c.palette);
    }
}

TEST(BmpWriter, PixelsRoundTripWithResolution) {
    Image colour(24, 4, 17, 6, 96);
    PaintColour(colour.im);
    Image gray(8, 1, 11, 4, 300);
    PaintGray(gray.im);
    Image bilevel(1, 1, 9, 5, 200);
    PaintBilevel(bilevel.im);
    // All three widths leave row padding: 17 colour pixels take 51 bytes of 52, 11 gray ones 11 of
    // 12, and 9 bilevel ones 2 of 4. A wrong row step would therefore shift the pixels.
    for (EngineImage* im : {&colour.im, &gray.im, &bilevel.im}) {
        Image back;
        ASSERT_EQ(ReadBuffer(WriteBuffer(*im), &back.im), 0);
        EXPECT_EQ(back.im.bits, im->bits);
        // Resolution survives only with rounding on the way back: 300 dpi is stored as 11811 per
        // metre, which is 299.9994 dpi and would be cut to 299.
        EXPECT_EQ(back.im.xDpi, im->xDpi);
        EXPECT_EQ(back.im.yDpi, im->yDpi);
        EXPECT_TRUE(SamePixels(*im, back.im));
    }
}

// What a table means on reading: the table alone decides the shape, so each
// table below must give its own result.
TEST(BmpReader, ColourTablesDecideTheShape) {
    const std::vector<uint8_t> ink = {0x5A, 0, 0, 0};  // 1-bit row 01011010
    {
        // White, black: inverted so that a set bit is white again.
        auto b = HandBmp(8, 1, 1, {{255, 255, 255, 0}, {0, 0, 0, 0}}, {ink}, 2, 0);
        Image im;
        ASSERT_EQ(ReadBuffer(b, &im.im), 0);
        EXPECT_EQ(im.im.bits, 1);
        // Index 0 is white in this table, so each bit flips: 01011010 becomes 10100101.
        EXPECT_EQ(im.row(0)[0], 0xA5);
    }
    {
        // Only "colours used" names the table.
        auto b = HandBmp(8, 1, 1, {{0, 0, 0, 0}, {255, 255, 255, 0}}, {ink}, 0, 2);
        Image im;
        ASSERT_EQ(ReadBuffer(b, &im.im), 0);
        EXPECT_EQ(im.im.bits, 1);
        // Black comes first here, so an index already equals its pixel bit and the row is
        // unchanged.
        EXPECT_EQ(im.row(0)[0], 0x5A);
    }
    {
        // No count and no room for a table before the data: raw bits.
        auto b = HandBmp(8, 1, 1, {}, {ink}, 0, 0);
        Image im;
        ASSERT_EQ(ReadBuffer(b, &im.im), 0);
        EXPECT_EQ(im.im.bits, 1);
        // The data starts at byte 54, right behind the headers. With no table to consult, a set
        // bit is taken as it stands.
        EXPECT_EQ(im.row(0)[0], 0x5A);
    }
    {
        // A gray pair other than black/white gives gray pixels.
        auto b = HandBmp(8, 1, 1, {{40, 40, 40, 0}, {200, 200, 200, 0}}, {ink}, 2, 0);
        Image im;
        ASSERT_EQ(ReadBuffer(b, &im.im), 0);
        EXPECT_EQ(im.im.bits, 8);
        // The row begins with bits 0 and 1, which select the first and second entry, so one-bit
        // input widens to gray levels 40 and 200.
        EXPECT_EQ(im.row(0)[0], 40);
        EXPECT_EQ(im.row(0)[1], 200);
    }
    {
        // A coloured pair gives colour.
        auto b = HandBmp(8, 1, 1, {{0, 0, 255, 0}, {255, 0, 0, 0}}, {ink}, 2, 0);
        Image im;
        // Three channels are requested so that the pixel step in the checks below is 3.
        ASSERT_EQ(ReadBuffer(b, &im.im, 3), 0);
        EXPECT_EQ(im.im.bits, 24);
        // Table entries are in blue, green, red order, so {0, 0, 255} is red and lands in the
        // third byte of the pixel.
        EXPECT_EQ(im.row(0)[0 * 3 + 2], 255);  // red
        EXPECT_EQ(im.row(0)[1 * 3 + 0], 255);  // blue
    }
    {
        // An inverted 256-level ramp: every value v reads as 255 - v.
        std::vector<std::vector<uint8_t>> ramp;
        for (int i = 0; i < 256; ++i) ramp.push_back({uint8_t(255 - i), uint8_t(255 - i), uint8_t(255 - i), 0});
        auto b = HandBmp(4, 1, 8, ramp, {{0, 10, 200, 255}}, 256, 0);
        Image im;
        ASSERT_EQ(ReadBuffer(b, &im.im), 0);
        EXPECT_EQ(im.im.bits, 8);
        EXPECT_EQ(std::vector<uint8_t>(im.row(0), im.row(0) + 4), (std::vector<uint8_t>{255, 245, 55, 0}));
    }
    {
        // 4 bits through a two-entry table: the index past the end takes the last entry.
        auto b = HandBmp(3, 1, 4, {{10, 10, 10, 0}, {90, 90, 90, 0}}, {{0x01, 0xF0, 0, 0}}, 2, 0);
        Image im;
        ASSERT_EQ(ReadBuffer(b, &im.im), 0);
        EXPECT_EQ(im.im.bits, 8);
        // The high half of a byte is the left pixel: 0x01 gives indexes 0 and 1, and 0xF0 gives
        // 15, which is held to the last entry, 90.
        EXPECT_EQ(std::vector<uint8_t>(im.row(0), im.row(0) + 3), (std::vector<uint8_t>{10, 90, 90}));
    }
}

TEST(BmpReader, TopDownRowsAndShortFiles) {
    // With a negative height the rows are taken in file order, so the first row given is image row
    // 0 despite the parameter's name.
    auto b = HandBmp(4, -2, 8, {}, {{1, 2, 3, 4}, {5, 6, 7, 8}}, 0, 0);
    Image im;
    ASSERT_EQ(ReadBuffer(b, &im.im), 0);
    // The sign only tells the direction; the image itself gets a positive height.
    EXPECT_EQ(im.im.height, 2);
    EXPECT_EQ(im.row(0)[0], 1);
    EXPECT_EQ(im.row(1)[0], 5);

    // Bottom-up with the last file row missing: the top image row stays zero.
    auto s = HandBmp(4, 2, 8, {}, {{1, 2, 3, 4}, {5, 6, 7, 8}}, 0, 0);
    // Cutting two bytes leaves 5 and 6 of the second file row. An incomplete row is not used at
    // all, so row 0 starts with 0, not 5, and the read still succeeds.
    s.resize(s.size() - 2);
    Image cut;
    ASSERT_EQ(ReadBuffer(s, &cut.im), 0);
    EXPECT_EQ(cut.row(1)[0], 1);
    EXPECT_EQ(cut.row(0)[0], 0);
}

TEST(BmpReader, RefusedAndHostileHeaders) {
    // Image size is left at zero in this valid file and is accepted. The "image size" case writes
    // 9, where two rows of 4 bytes make 8, and is refused.
    const auto good = HandBmp(4, 2, 8, {}, {{1, 2, 3, 4}, {5, 6, 7, 8}}, 0, 0);
    struct Case {
        const char* name;
        // A plain function pointer is enough because the edits capture nothing; each one changes
        // header fields by offset or cuts the buffer.
        void (*edit)(std::vector<uint8_t>&);
        int32_t status;  // 0 means: read, but safely
    } cases[] = {
        {"16 bits", [](std::vector<uint8_t>& b) { SetLe16(b, 28, 16); }, -8},
        {"32 bits", [](std::vector<uint8_t>& b) { SetLe16(b, 28, 32); }, -8},
        {"RLE", [](std::vector<uint8_t>& b) { SetLe32(b, 30, 1); }, -8},
        {"image size", [](std::vector<uint8_t>& b) { SetLe32(b, 34, 9); }, -8},
        {"signature", [](std::vector<uint8_t>& b) { b[1] = 'A'; }, -12},
        {"zero width", [](std::vector<uint8_t>& b) { SetLe32(b, 18, 0); }, -8},
        {"negative width", [](std::vector<uint8_t>& b) { SetLe32(b, 18, 0xFFFFFFF0u); }, -8},
        {"huge height", [](std::vector<uint8_t>& b) { SetLe32(b, 22, 0x7FFFFFFFu); }, -8},
        {"huge both", [](std::vector<uint8_t>& b) { SetLe32(b, 18, 65500); SetLe32(b, 22, 65500); }, -8},
        {"short header size", [](std::vector<uint8_t>& b) { SetLe32(b, 14, 12); }, -8},
        {"table count huge", [](std::vector<uint8_t>& b) { SetLe32(b, 50, 0xFFFFFFFFu); }, 0},
        {"header size past end", [](std::vector<uint8_t>& b) { SetLe32(b, 14, 0x7FFFFFF0u); SetLe32(b, 50, 5); }, 0},
        {"data past end", [](std::vector<uint8_t>& b) { SetLe32(b, 10, 0xFFFFFF00u); }, 0},
        {"truncated header", [](std::vector<uint8_t>& b) { b.resize(30); }, -8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case edits a fresh copy, so the edits do not add up.
        std::vector<uint8_t> b = good;
        c.edit(b);
        Image im;
        EXPECT_EQ(ReadBuffer(b, &im.im), c.status);
        if (c.status != 0) {
            // After a refusal the caller must not be left with a pixel buffer. For the cases that
            // succeed only the status is checked, not the pixels.
            EXPECT_EQ(im.im.buffer, nullptr);
        }
    }
}

TEST(BmpReader, FileErrorsGoToTheMessageBuffer) {
    char message[2000] = "";
    int32_t count = 0;
    EngineImage im{};
    std::string absent = TempPath("absent.bmp");
    EXPECT_EQ(ReadBmpImageFromFile(absent.c_str(), &im, 0, &count, message, 2000), -2);
    EXPECT_EQ(std::string(message), "File " + absent + " could not be opened\n");
    // The same absent file gives -13 instead of -2 when the third argument is 1.
    EXPECT_EQ(ReadBmpImageFromFile(absent.c_str(), &im, 1, &count, message, 2000), -13);
    // Empties the buffer so that the exact comparison below sees only the text of the failed
    // write.
    message[0] = 0;
    Image gray(8, 1, 2, 2);
    std::string bad = TempDir() + "/no/such/folder/x.bmp";
    EXPECT_EQ(WriteBmpImageToFile(bad.c_str(), gray.im, message, 2000), -2);
    EXPECT_EQ(std::string(message), "File " + bad + " could not be written\n");
}

// BMP files of other programs, with every kind of header and table, must read
// with the colours those programs decode.
TEST(BmpReader, FilesFromImageMagickAndNetpbm) {
    const std::string dir = TempPath("");
    const std::string src = dir + "src.ppm", gray = dir + "gray.pgm", mono = dir + "mono.pbm";
    // Only four colours are used, so the picture fits the 16 entries of a 4-bit table. The shapes
    // are not symmetric and the last pixel is white, which exposes flipped or shifted rows.
    MustRun("/usr/bin/convert -size 23x11 xc:'#d02010' -fill '#1040c0' -draw 'rectangle 3,2 10,8' "
            "-fill '#80ff20' -draw 'rectangle 12,1 20,9' -fill white -draw 'point 22,10' '" + src + "'");
    MustRun("/usr/bin/convert -size 23x11 gradient:black-white -depth 8 '" + gray + "'");
    MustRun("/usr/bin/convert -size 23x11 pattern:checkerboard -monochrome '" + mono + "'");
    struct Case {
        const char* name;
        std::string command;  // makes $OUT
        // Palette files with colours are expected as 24 bits, gray ones as 8 and bilevel ones as
        // 1, so the table contents, not the stored depth, decide this value.
        int bits;             // expected shape
    } cases[] = {
        {"ppmtobmp 1", "ppmtobmp -bpp 1 '" + mono + "'", 1},
        {"ppmtobmp 4", "ppmtobmp -bpp 4 '" + src + "'", 24},
        {"ppmtobmp 8", "ppmtobmp -bpp 8 '" + src + "'", 24},
        {"ppmtobmp 24", "ppmtobmp -bpp 24 '" + src + "'", 24},
        {"ppmtobmp gray 8", "ppmtobmp -bpp 8 '" + gray + "'", 8},
        {"convert BMP3 palette", "/usr/bin/convert '" + src + "' -type palette BMP3:-", 24},
        {"convert BMP3 24", "/usr/bin/convert '" + src + "' -type truecolor BMP3:-", 24},
        {"convert BMP v5 24", "/usr/bin/convert '" + src + "' -type truecolor BMP:-", 24},
        {"convert BMP v5 palette", "/usr/bin/convert '" + src + "' -type palette BMP:-", 24},
        {"convert BMP v5 gray palette", "/usr/bin/convert '" + gray + "' -type palette BMP:-", 8},
        {"convert BMP v5 bilevel", "/usr/bin/convert '" + mono + "' -type bilevel BMP:-", 1},
        {"convert BMP3 bilevel", "/usr/bin/convert '" + mono + "' -type bilevel BMP3:-", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both names are reused, so each case overwrites the files of the one before.
        const std::string bmp = dir + "ext.bmp", ours = dir + "ours.pnm";
        MustRun(c.command + " > '" + bmp + "'");
        Image im;
        ASSERT_EQ(ReadFile(bmp, &im.im), 0);
        EXPECT_EQ(im.im.bits, c.bits);
        char message[2000] = "";
        ASSERT_EQ(WriteImageToFileByType(ours.c_str(), 4, 0, im.im, nullptr, message, 2000), 0);
        // The outside tools' BMP is compared with our decoded pixels written as PNM, so the
        // expected colours do not come from this codec.
        EXPECT_EQ(PixelsDiffering(bmp, ours), 0);
    }
}

TEST(BmpWriter, OutputReadByImageMagick) {
    Image colour(24, 4, 13, 7, 150);
    PaintColour(colour.im);
    Image bilevel(1, 1, 9, 5, 150);
    PaintBilevel(bilevel.im);
    for (EngineImage* im : {&colour.im, &bilevel.im}) {
        const std::string bmp = TempPath("ours.bmp"), pnm = TempPath("ours.pnm");
        char message[2000] = "";
        ASSERT_EQ(WriteImageToFileByType(bmp.c_str(), 1, 0, *im, nullptr, message, 2000), 0);
        // The same image written as PNM, type 4, serves as the expected picture for the BMP, type
        // 1.
        ASSERT_EQ(WriteImageToFileByType(pnm.c_str(), 4, 0, *im, nullptr, message, 2000), 0);
        EXPECT_EQ(PixelsDiffering(bmp, pnm), 0);
        std::string info = MustRun("/usr/bin/identify -format '%w %h %x' '" + bmp + "'");
        // Only width and height are checked; the resolution is printed by the command but appears
        // solely in the failure text.
        EXPECT_NE(info.find(std::to_string(im->width) + " " + std::to_string(im->height)), std::string::npos) << info;
    }
}

}  // namespace
