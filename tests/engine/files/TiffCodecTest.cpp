// The TIFF codec and its port: pages written and appended, the memory layout
// of a bilevel page, descriptive tags, resolutions, files from tiffcp and
// ImageMagick, the page counter on hostile chains, and the port's memory rules.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "FilesTestUtil.h"
#include "TiffFixture.h"
#include "engine/files/codecs/TiffPort.h"

using namespace filestest;

namespace {

// Tests TIFF writing, reading and page counting through the engine's by-type calls, where type 3
// is TIFF, and then the port functions directly on a handle. Input comes from the engine's own
// writer, from TiffMaker for pages with chosen tags or broken links, and from tiffcp and
// ImageMagick. Output is read back or inspected with tiffinfo and tiffdump, so these programs must
// be installed. Many tests reuse a file name within the temporary directory and depend on each
// write replacing the file before it.
EngineStatus WriteTiff(const std::string& path, const EngineImage& im, const char* mode = "w",
                       const char* metadata = nullptr, int32_t quality = 80) {
    char message[2000] = "";
    // Just the first letter of the mode counts: 'a' appends a page, anything else writes the file
    // anew.
    return mode[0] == 'a' ? AppendImageToFileByType(path.c_str(), 3, quality, im, metadata, message, 2000)
                          : WriteImageToFileByType(path.c_str(), 3, quality, im, metadata, message, 2000);
}

std::vector<uint8_t> TiffBuffer(const EngineImage& im, int32_t quality = 0, const char* metadata = nullptr) {
    char message[2000] = "";
    int32_t size = 0;
    // The null buffer makes this call fail with -11 while it sets the size needed. The second call
    // must get the same image, quality and metadata, or the size would not fit.
    EXPECT_EQ(WriteImageToBufferByType(nullptr, &size, 3, quality, im, metadata, message, 2000), -11);
    std::vector<uint8_t> out(static_cast<size_t>(size));
    EXPECT_EQ(WriteImageToBufferByType(out.data(), &size, 3, quality, im, metadata, message, 2000), 0) << message;
    return out;
}

EngineStatus ReadTiffBytes(const std::vector<uint8_t>& b, EngineImage* out, int32_t page = 0,
                           int32_t* count = nullptr, char* metadata = nullptr, int32_t capacity = 0,
                           char* message = nullptr, int32_t messageSize = 0) {
    int32_t pages = 0;
    char local[2000] = "";
    // A caller that leaves out count or message gets local ones, so the reader always has
    // somewhere to write. messageSize is used only together with the caller's own message.
    return ReadImageFromBufferByType(b.data(), b.size(), out, page, count ? count : &pages, metadata, capacity,
                                     message ? message : local, message ? messageSize : 2000);
}

TEST(TiffWriter, PagesWrittenThenAppendedReadBack) {
    Image first(1, 1, 37, 21, 200);
    PaintBilevel(first.im);
    Image second(1, 1, 40, 12, 300);
    // A row of 40 pixels is 5 bytes, so y % 5 moves the marked byte one step right on each row. A
    // shifted or repeated row would show.
    for (int y = 0; y < 12; ++y) second.row(y)[y % 5] = 0x5A;
    Image third(24, 3, 30, 20, 150);
    PaintColour(third.im);
    const std::string path = TempPath("multi.tif");
    ASSERT_EQ(WriteTiff(path, first.im), 0);
    ASSERT_EQ(WriteTiff(path, second.im, "a"), 0);
    ASSERT_EQ(WriteTiff(path, third.im, "a", nullptr, 90), 0);
    int32_t count = 0;
    EXPECT_EQ(GetNumImagesInFile(path.c_str(), &count), 0);
    EXPECT_EQ(count, 3);
    // The order of the redirections sends the error output to the pipe and drops the normal
    // output. Searching for "rror" finds both "Error" and "error".
    std::string info = MustRun("tiffinfo -D '" + path + "' 2>&1 >/dev/null");
    EXPECT_EQ(info.find("rror"), std::string::npos) << info;
    std::string dirs = MustRun("tiffinfo '" + path + "' | grep -c 'TIFF Directory'");
    EXPECT_EQ(std::stoi(dirs), 3);
    Image a, b, c;
    ASSERT_EQ(ReadFile(path, &a.im, 4, 0), 0);
    ASSERT_EQ(ReadFile(path, &b.im, 4, 1), 0);
    ASSERT_EQ(ReadFile(path, &c.im, 3, 2, &count), 0);
    EXPECT_EQ(count, 3);
    // Size, resolution and content differ between the pages, so a mixed-up page index is noticed.
    // The colour page is checked by depth and resolution, not by pixels.
    EXPECT_TRUE(SamePixels(first.im, a.im));
    EXPECT_TRUE(SamePixels(second.im, b.im));
    EXPECT_EQ(a.im.xDpi, 200);
    EXPECT_EQ(b.im.xDpi, 300);
    EXPECT_EQ(c.im.bits, 24);
    EXPECT_EQ(c.im.xDpi, 150);
    Image none;
    // Pages count from 0, so page 3 of three is the first one missing. The reader returns -13 but
    // still reports the number of pages.
    EXPECT_EQ(ReadFile(path, &none.im, 4, 3, &count), -13);
    EXPECT_EQ(count, 3);
}

TEST(TiffWriter, AppendCreatesAMissingFileAndNeverTruncates) {
    Image page(1, 1, 16, 8);
    const std::string fresh = TempPath("fresh.tif");
    // Removes what an earlier run may have left, so that the append really meets a missing file.
    std::remove(fresh.c_str());
    ASSERT_EQ(WriteTiff(fresh, page.im, "a"), 0);
    int32_t count = 0;
    EXPECT_EQ(GetNumImagesInFile(fresh.c_str(), &count), 0);
    EXPECT_EQ(count, 1);

    // A file that cannot be opened for update is left as it was.
    const std::string locked = TempPath("locked.tif");
    ASSERT_EQ(WriteTiff(locked, page.im), 0);
    std::vector<uint8_t> before = ReadBytes(locked);
    chmod(locked.c_str(), 0444);
    // Root may write to a file in spite of mode 0444, and then the append would succeed and the
    // checks below would fail.
    if (access(locked.c_str(), W_OK) != 0) {  // not when the tests run as root
        char message[2000] = "";
        EXPECT_EQ(AppendImageToFileByType(locked.c_str(), 3, 0, page.im, nullptr, message, 2000), -11);
        EXPECT_NE(strstr(message, "Cannot open"), nullptr) << message;
        EXPECT_EQ(ReadBytes(locked), before);
    }
    // Write permission is given back so that a later run can write the same file again.
    chmod(locked.c_str(), 0644);

    // Appending to something that is not a TIFF fails and leaves it alone.
    const std::string other = TempPath("other.tif");
    WriteBytes(other, {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', '\n'});
    EXPECT_NE(WriteTiff(other, page.im, "a"), 0);
    EXPECT_EQ(ReadBytes(other).size(), 12u);
}

// The PDF writer takes the group 4 strip out of this layout.
TEST(TiffWriter, BilevelMemoryLayout) {
    Image page(1, 1, 50, 30, 300);
    PaintBilevel(page.im);
    std::vector<uint8_t> b = TiffBuffer(page.im, 0);
    const std::string path = TempPath("mem.tif");
    WriteBytes(path, b);
    std::string dump = MustRun("tiffdump '" + path + "'");
    // The strip must begin at offset 8, directly after the 8-byte header, and there must be just
    // one.
    EXPECT_NE(dump.find("StripOffsets (273) LONG (4) 1<8>"), std::string::npos) << dump;
    size_t w = dump.find("ImageWidth (256)"), l = dump.find("ImageLength (257)"), s = dump.find("BitsPerSample (258)");
    ASSERT_NE(w, std::string::npos);
    EXPECT_LT(w, l);
    EXPECT_LT(l, s);
    // ImageWidth is the directory's first entry.
    size_t firstEntry = dump.find('\n', dump.find("Directory 0:")) + 1;
    EXPECT_EQ(firstEntry, w);
    // Compression 4 is group 4 fax coding, and photometric 0 below means that a zero bit is white.
    EXPECT_NE(dump.find("Compression (259) SHORT (3) 1<4>"), std::string::npos);
    EXPECT_NE(dump.find("Photometric (262) SHORT (3) 1<0>"), std::string::npos);
    // StripByteCounts is the group 4 data that lies between the header and the directory.
    uint32_t dir = uint32_t(b[4]) | uint32_t(b[5]) << 8 | uint32_t(b[6]) << 16 | uint32_t(b[7]) << 24;
    const std::string counts = "StripByteCounts (279) LONG (4) 1<";
    size_t at = dump.find(counts);
    ASSERT_NE(at, std::string::npos);
    uint32_t bytes = uint32_t(std::stoul(dump.substr(at + counts.size())));
    // One extra byte is allowed because a directory starts at an even offset. A strip of 101 bytes
    // ends at 109 and the directory follows at 110; a strip of 100 bytes needs no padding.
    EXPECT_GE(dir, 8 + bytes);
    EXPECT_LE(dir, 8 + bytes + 1);
}

TEST(TiffWriter, DescriptiveTagsFromTheLabels) {
    Image page(8, 1, 16, 16);
    const std::string path = TempPath("tags.tif");
    ASSERT_EQ(WriteTiff(path, page.im, "w", "Model: X1\nArtist: A B\n"), 0);
    std::string dump = MustRun("tiffdump '" + path + "'");
    // The count includes the closing zero byte: "X1" is stored as 3 bytes and "A B" as 4.
    EXPECT_NE(dump.find("Model (272) ASCII (2) 3<X1\\0>"), std::string::npos) << dump;
    EXPECT_NE(dump.find("Artist (315) ASCII (2) 4<A B\\0>"), std::string::npos) << dump;
    // A label that is not in the metadata must give no tag at all, neither an empty one nor a
    // default.
    for (const char* absent : {"(270)", "(271)", "(305)", "(306)", "(33432)", "(34665)", "(34853)"})
        EXPECT_EQ(dump.find(absent), std::string::npos) << absent;
    // First occurrence counts, also inside another line.
    ASSERT_EQ(WriteTiff(path, page.im, "w", "Image Title: see Model: M2\nModel: M3\n"), 0);
    dump = MustRun("tiffdump '" + path + "'");
    EXPECT_NE(dump.find("Model (272) ASCII (2) 3<M2\\0>"), std::string::npos) << dump;
    EXPECT_NE(dump.find("ImageDescription (270) ASCII (2) 14<see Model: M2\\0>"), std::string::npos) << dump;
}

TEST(TiffReader, ResolutionUnitsAndPhotometric) {
    struct Case {
        const char* name;
        // The entries are built from the maker in use because the value bytes depend on its byte
        // order. The lambdas capture nothing, which lets them convert to a plain function pointer.
        std::vector<TiffEntry> (*extra)(const TiffMaker&);
        // 200 per centimetre is 200 * 2.54 = 508 per inch. A missing unit tag means inches, as the
        // standard says, but unit 1 gives no absolute size, so its 150 is ignored and 25 is
        // reported, the same as with no resolution.
        int32_t dpi;
    } cases[] = {
        {"per cm", [](const TiffMaker& m) { return std::vector<TiffEntry>{{282, 5, 1, m.Rational(200, 1)}, {283, 5, 1, m.Rational(200, 1)}, {296, 3, 1, m.U16(3)}}; }, 508},
        {"no unit", [](const TiffMaker& m) { return std::vector<TiffEntry>{{282, 5, 1, m.Rational(150, 1)}, {283, 5, 1, m.Rational(150, 1)}}; }, 150},
        {"unit none", [](const TiffMaker& m) { return std::vector<TiffEntry>{{282, 5, 1, m.Rational(150, 1)}, {283, 5, 1, m.Rational(150, 1)}, {296, 3, 1, m.U16(1)}}; }, 25},
        {"no resolution", [](const TiffMaker&) { return std::vector<TiffEntry>{}; }, 25},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TiffMaker m;
        m.AddGrayPage(8, 4, c.extra(m));
        Image im;
        ASSERT_EQ(ReadTiffBytes(m.Bytes(), &im.im), 0);
        EXPECT_EQ(im.im.xDpi, c.dpi);
        EXPECT_EQ(im.im.bits, 8);
        // The last pixel of the last row has the fill value, so all four rows were read.
        EXPECT_EQ(im.row(3)[7], 0x80);
    }
    // The same bilevel picture stored white-is-zero and black-is-zero.
    Image pics[2];
    for (int photometric = 0; photometric < 2; ++photometric) {
        // The second pass also switches the file to big-endian, so the comparison after the loop
        // covers both byte orders.
        TiffMaker m(photometric == 1);
        std::vector<uint8_t> rows = {0xF0, 0x0F, 0x3C, 0xC3};
        // Under photometric 0 the same picture is stored with every bit turned over.
        if (photometric == 0)
            for (uint8_t& v : rows) v = uint8_t(~v);
        m.AddPage({{256, 3, 1, m.U16(8)}, {257, 3, 1, m.U16(4)}, {258, 3, 1, m.U16(1)}, {259, 3, 1, m.U16(1)},
                   {262, 3, 1, m.U16(uint32_t(photometric))}, {277, 3, 1, m.U16(1)}, {278, 3, 1, m.U16(4)}},
                  rows);
        ASSERT_EQ(ReadTiffBytes(m.Bytes(), &pics[photometric].im), 0);
        EXPECT_EQ(pics[photometric].im.bits, 1);
    }
    EXPECT_TRUE(SamePixels(pics[0].im, pics[1].im));
    // A set bit is white in the record, so black-is-zero data is taken over unchanged.
    EXPECT_EQ(pics[1].row(0)[0], 0xF0);
}

// TIFFs of other writers read with the colours ImageMagick decodes.
TEST(TiffReader, FilesFromTiffcpAndImageMagick) {
    const std::string dir = TempPath("");
    const std::string src = dir + "src.tif", gray = dir + "gray.tif", mono = dir + "mono.tif";
    MustRun("ppmpat -g2 -randomseed=9 45 29 | /usr/bin/convert - -compress none '" + src + "'");
    MustRun("/usr/bin/convert -size 45x29 gradient:black-white -depth 8 -compress none '" + gray + "'");
    MustRun("/usr/bin/convert -size 45x29 pattern:checkerboard -monochrome -depth 1 -compress none '" + mono + "'");
    struct Case {
        const char* name;
        std::string make;  // writes $dir/in.tif
        int bits;
        // A value other than 0 turns the pixel comparison off; the number itself is not compared
        // with anything. The JPEG case is then checked only by depth, width and a successful
        // write.
        long tolerance;    // pixels allowed to differ (lossy codings)
    } cases[] = {
        {"big-endian", "tiffcp -B '" + src + "'", 24, 0},
        {"tiled", "tiffcp -t '" + src + "'", 24, 0},
        {"lzw", "tiffcp -c lzw '" + src + "'", 24, 0},
        {"jpeg", "tiffcp -c jpeg '" + src + "'", 24, 45 * 29},
        {"gray lzw", "tiffcp -c lzw '" + gray + "'", 8, 0},
        {"gray 16-bit", "/usr/bin/convert '" + gray + "' -depth 16", 8, 0},
        {"g4 big-endian", "tiffcp -B -c g4 '" + mono + "'", 1, 0},
        {"g3", "tiffcp -c g3 '" + mono + "'", 1, 0},
        {"palette", "/usr/bin/convert '" + src + "' -type palette -compress none", 24, 0},
    };
    // The expected depth is that of the record, not of the file: 16-bit gray comes back as 8 bits
    // and a palette image as 24-bit colour.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string in = dir + "in.tif", ours = dir + "ours.pnm";
        // The commands in the table end before their output name, which is added here.
        std::string cmd = c.make + " '" + in + "'";
        MustRun(cmd);
        Image im;
        ASSERT_EQ(ReadFile(in, &im.im), 0);
        EXPECT_EQ(im.im.bits, c.bits);
        EXPECT_EQ(im.im.width, 45);
        char message[2000] = "";
        ASSERT_EQ(WriteImageToFileByType(ours.c_str(), 4, 0, im.im, nullptr, message, 2000), 0);
        if (c.tolerance == 0) {
            EXPECT_EQ(PixelsDiffering(in, ours), 0);
        }
    }
}

TEST(TiffReader, TruncatedJpegPageReadsTolerantly) {
    const std::string dir = TempPath("");
    const std::string src = dir + "src.tif", jpeg = dir + "jpeg.tif";
    MustRun("ppmpat -g2 -randomseed=2 200 150 | /usr/bin/convert - -compress none '" + src + "'");
    // With 150 rows in a strip the whole image of 150 rows is one strip, so the damage below falls
    // inside it.
    MustRun("tiffcp -c jpeg -r 150 '" + src + "' '" + jpeg + "'");
    std::vector<uint8_t> b = ReadBytes(jpeg);
    // The directory follows the strip: cut inside the strip but keep the directory.
    uint32_t dirOffset = uint32_t(b[4]) | uint32_t(b[5]) << 8 | uint32_t(b[6]) << 16 | uint32_t(b[7]) << 24;
    ASSERT_GT(dirOffset, 500u);
    // The bytes are set to zero rather than removed, so offsets and the strip's length stay valid
    // while the JPEG data breaks off. With the directory at 10000, bytes 5000 to 9995 are cleared.
    for (uint32_t i = dirOffset / 2; i < dirOffset - 4; ++i) b[i] = 0;
    Image im;
    char message[2000] = "";
    // The damaged page counts as read, and the caller gets a colour image with a buffer, not an
    // error.
    EXPECT_EQ(ReadTiffBytes(b, &im.im, 0, nullptr, nullptr, 0, message, 2000), 0) << message;
    EXPECT_EQ(im.im.bits, 24);
    EXPECT_NE(im.im.buffer, nullptr);
}

// An old-style JPEG page whose strip is a whole JFIF stream goes to the
// engine's JPEG reader; the file reader names the strip in its messages.
TEST(TiffReader, OldStyleJpegStripOfAJfifStream) {
    Image colour(24, 3, 24, 16, 200);
    PaintColour(colour.im);
    char message[2000] = "";
    int32_t size = 0;
    WriteImageToBufferByType(nullptr, &size, 2, 95, colour.im, nullptr, message, 2000);
    std::vector<uint8_t> jfif(static_cast<size_t>(size));
    ASSERT_EQ(WriteImageToBufferByType(jfif.data(), &size, 2, 95, colour.im, nullptr, message, 2000), 0);
    TiffMaker m;
    // Three 16-bit values make 6 bytes. That is more than the 4 an entry can hold, so the maker
    // stores them after the directory.
    std::vector<uint8_t> bps = m.U16(8), more = m.U16(8);
    bps.insert(bps.end(), more.begin(), more.end());
    bps.insert(bps.end(), more.begin(), more.end());
    // Compression 6 is old-style JPEG and photometric 6 is YCbCr. No tag points to the JPEG
    // stream, so the strip itself is the only place to find it.
    m.AddPage({{256, 3, 1, m.U16(24)}, {257, 3, 1, m.U16(16)}, {258, 3, 3, bps}, {259, 3, 1, m.U16(6)},
               {262, 3, 1, m.U16(6)}, {277, 3, 1, m.U16(3)}, {278, 3, 1, m.U16(16)},
               {282, 5, 1, m.Rational(200, 1)}, {283, 5, 1, m.Rational(200, 1)}, {296, 3, 1, m.U16(2)}},
              jfif);
    const std::string path = TempPath("ojpeg.tif");
    WriteBytes(path, m.Bytes());
    EngineImage im{};
    int32_t count = 0;
    message[0] = 0;
    ASSERT_EQ(ReadImageFromFileByType(path.c_str(), &im, 0, &count, nullptr, 0, message, 2000), 0) << message;
    EXPECT_EQ(im.bits, 24);
    EXPECT_EQ(im.xDpi, 200);
    // The strip is the first thing the maker puts after the 8-byte header, which gives the offset
    // 8 followed by the stream's length.
    EXPECT_NE(strstr(message, (" TIFF_JPEG_FILE 8 " + std::to_string(jfif.size()) + " ").c_str()), nullptr) << message;
    Image direct;
    ASSERT_EQ(ReadFile(path, &direct.im, 4), 0);
    // The record is used again for the next read, so its pixels are released first; otherwise they
    // would be lost.
    FreeImageFileRecord(&im);
    // The text of the file read must go, or the check that a buffer read names no strip would find
    // the old words.
    message[0] = 0;
    ASSERT_EQ(ReadImageFromBufferByType(m.Bytes().data(), m.Bytes().size(), &im, 0, &count, nullptr, 0, message, 2000), 0);
    EXPECT_EQ(strstr(message, "TIFF_JPEG_FILE"), nullptr) << message;
    // The same pixels as the JPEG itself.
    Image ref;
    int32_t pages = 0;
    ref.im.channels = 4;
    ASSERT_EQ(ReadImageFromBufferByType(jfif.data(), jfif.size(), &ref.im, 0, &pages, nullptr, 0, message, 2000), 0);
    EXPECT_TRUE(SamePixels(ref.im, im));
    FreeImageFileRecord(&im);
}

// The first header has the bytes of 42 in the wrong order for a big-endian file, the second points
// to a directory far past its end, and the third stops before the directory offset.
TEST(TiffReader, RefusedInput) {
    const std::vector<std::vector<uint8_t>> inputs = {
        {'M', 'M', '*', 0, 0, 0, 0, 8},
        {'I', 'I', '*', 0, 0xFF, 0xFF, 0xFF, 0x7F},
        {'I', 'I', '*', 0},
    };
    for (const auto& in : inputs) {
        Image im;
        EXPECT_NE(ReadTiffBytes(in, &im.im), 0);
        EXPECT_EQ(im.im.buffer, nullptr);
    }
    // A page of 65500 x 65500 is refused before anything is allocated.
    TiffMaker m;
    // 65500 * 65500 is 4290250000 pixels. That still fits 32 unsigned bits but not 32 signed ones,
    // so a limit that looks only for unsigned overflow would let it pass. The strip holds just 64
    // bytes.
    m.AddPage({{256, 4, 1, m.U32(65500)}, {257, 4, 1, m.U32(65500)}, {258, 3, 1, m.U16(8)}, {259, 3, 1, m.U16(1)},
               {262, 3, 1, m.U16(1)}, {277, 3, 1, m.U16(1)}, {278, 4, 1, m.U32(1)}},
              std::vector<uint8_t>(64, 0));
    Image im;
    EXPECT_EQ(ReadTiffBytes(m.Bytes(), &im.im), -8);
}

TEST(TiffPageCount, DirectoryChains) {
    {
        // The second directory begins 254, 256, 257, 258: counted.
        TiffMaker m;
        m.AddGrayPage(4, 4);
        // The maker sorts entries by tag, so the extra 254 comes to stand before 256.
        m.AddGrayPage(4, 4, {{254, 4, 1, m.U32(0)}});
        int32_t count = 0;
        EXPECT_EQ(GetNumImagesInBuffer(m.Bytes().data(), m.Bytes().size(), &count), 0);
        EXPECT_EQ(count, 2);
    }
    {
        // A directory 256, 258, 259, 262 (no ImageLength) ends the count before it.
        TiffMaker m;
        m.AddGrayPage(4, 4);
        m.AddPage({{256, 3, 1, m.U16(4)}, {258, 3, 1, m.U16(8)}, {259, 3, 1, m.U16(1)}, {262, 3, 1, m.U16(1)}}, {0});
        int32_t count = 0;
        EXPECT_EQ(GetNumImagesInBuffer(m.Bytes().data(), m.Bytes().size(), &count), 0);
        EXPECT_EQ(count, 1);
    }
    {
        // A link past the end; then a loop back to the first directory.
        TiffMaker m;
        uint32_t first = m.AddGrayPage(4, 4);
        m.AddGrayPage(4, 4);
        // The second directory is complete, so it still counts; only the link after it leads
        // nowhere.
        m.LinkLastTo(0x7FFFFFF0);
        int32_t count = 0;
        EXPECT_EQ(GetNumImagesInBuffer(m.Bytes().data(), m.Bytes().size(), &count), 0);
        EXPECT_EQ(count, 2);
        // Writes over the same link field. The counter has to notice the loop and stop at 2
        // instead of going round for ever.
        m.LinkLastTo(first);
        EXPECT_EQ(GetNumImagesInBuffer(m.Bytes().data(), m.Bytes().size(), &count), 0);
        EXPECT_EQ(count, 2);
        const std::string path = TempPath("loop.tif");
        WriteBytes(path, m.Bytes());
        EXPECT_EQ(GetNumImagesInFile(path.c_str(), &count), 0);
        EXPECT_EQ(count, 2);
        Image im;
        // The page inside the loop can still be read by its index.
        EXPECT_EQ(ReadFile(path, &im.im, 4, 1), 0);
    }
    {
        // Big-endian, three pages, made by tiffcp.
        const std::string one = TempPath("one.tif"), three = TempPath("three.tif");
        MustRun("/usr/bin/convert -size 8x8 xc:gray -compress none '" + one + "'");
        MustRun("tiffcp -B '" + one + "' '" + one + "' '" + one + "' '" + three + "'");
        int32_t count = 0;
        EXPECT_EQ(GetNumImagesInFile(three.c_str(), &count), 0);
        EXPECT_EQ(count, 3);
        // Replaces the file with a bare header whose 42 is in the wrong byte order, to see the
        // page counter's own error status.
        WriteBytes(one, {'M', 'M', '*', 0, 0, 0, 0, 8});
        EXPECT_EQ(GetTiffPageCount(one.c_str(), &count), -8);
    }
}

TEST(TiffPort, MemoryWritesSeeksAndReads) {
    uint8_t block[100] = {};
    uint8_t data[60];
    std::memset(data, 7, sizeof data);
    TiffPortHandle h{};
    h.buffer = block;
    h.capacity = sizeof block;
    EXPECT_EQ(TiffPort_Write(&h, data, 60), 60u);
    EXPECT_EQ(h.overflow, 0);
    // Only 40 bytes are left, so nothing of this write is stored, as block[60] shows. It still
    // reports 60 and raises used to 120, which is how a caller learns the size it needs.
    EXPECT_EQ(TiffPort_Write(&h, data, 60), 60u);
    EXPECT_EQ(h.overflow, 1);
    EXPECT_EQ(h.used, 120u);
    EXPECT_EQ(block[59], 7);
    EXPECT_EQ(block[60], 0);

    TiffPortHandle r{};
    r.readMode = 1;
    r.buffer = block;
    // For reading, used is the length of the data, so both fields are set to 100.
    r.capacity = r.used = sizeof block;
    // A seek past the end stops at the end, 100, and sets the overflow mark. A read from there
    // returns 0 bytes.
    EXPECT_EQ(TiffPort_Seek(&r, 500, 0), 100u);
    EXPECT_EQ(r.overflow, 1);
    uint8_t out[8];
    EXPECT_EQ(TiffPort_Read(&r, out, 8), 0u);
    EXPECT_EQ(TiffPort_Seek(&r, 10, 0), 10u);
    // The last argument chooses the base: 0 the start, 1 the current position, 2 the end. From 10,
    // a step of -4 leads to 6.
    EXPECT_EQ(TiffPort_Seek(&r, -4, 1), 6u);  // relative seek backwards
    EXPECT_EQ(TiffPort_Seek(&r, 0, 2), 100u);
    EXPECT_EQ(TiffPort_Read(nullptr, out, 8), 0u);
    EXPECT_EQ(TiffPort_Size(&r), 100u);
}

TEST(TiffPort, BadModeAndUnopenableFile) {
    char message[2000] = "";
    TiffPortHandle h{};
    EXPECT_EQ(TiffPort_OpenFile(message, 2000, &h, TempPath("x.tif").c_str(), "q"), nullptr);
    EXPECT_STREQ(message, "TIFFOpen: \"q\": Bad mode.\n");
    // Emptied so that the exact comparison below sees only the text of the second failure.
    message[0] = 0;
    // The folder does not exist, so opening fails for every user, root included.
    const std::string bad = TempDir() + "/no/such/dir/x.tif";
    EXPECT_EQ(TiffPort_OpenFile(message, 2000, &h, bad.c_str(), "r"), nullptr);
    EXPECT_EQ(std::string(message), "TIFFOpen: " + bad + ": Cannot open.\n");
}

}  // namespace
