// The JPEG codec: sampling, density, the size protocol, messages, files of
// cjpeg and ImageMagick, and damaged input.
#include <cstring>

#include "FilesTestUtil.h"

using namespace filestest;

namespace {

// Encodes in two calls: the first measures, and its size becomes both the allocation and the
// capacity of the second. The checks are EXPECT because gtest's ASSERT cannot be used in a
// function that returns a value.
std::vector<uint8_t> WriteJpeg(const EngineImage& im, int32_t type, int32_t quality = 85,
                               const char* metadata = nullptr) {
    char message[2000] = "";
    int32_t size = 0;
    EXPECT_EQ(WriteImageToBufferByType(nullptr, &size, type, quality, im, metadata, message, 2000), -11);
    std::vector<uint8_t> out(static_cast<size_t>(size));
    EXPECT_EQ(WriteImageToBufferByType(out.data(), &size, type, quality, im, metadata, message, 2000), 0) << message;
    return out;
}

// Single quotes keep the shell away from the percent signs and brackets of the format, so neither
// argument may contain a single quote itself.
std::string Identify(const std::string& path, const std::string& format) {
    return MustRun("/usr/bin/identify -format '" + format + "' '" + path + "'");
}

// The two types differ only in how colour is sampled. A gray image has no colour components, so
// both must give identical bytes.
TEST(JpegWriter, SamplingOfTypes2And99) {
    Image gray(8, 1, 40, 24);
    PaintGray(gray.im);
    EXPECT_EQ(WriteJpeg(gray.im, 2), WriteJpeg(gray.im, 99));

    Image colour(24, 4, 40, 24);
    PaintColour(colour.im);
    const std::string full = TempPath("full.jpg"), sub = TempPath("sub.jpg");
    WriteBytes(full, WriteJpeg(colour.im, 99));
    WriteBytes(sub, WriteJpeg(colour.im, 2));
    // Equal factors keep colour at full resolution. 2x2 for the first component means that the
    // other two are halved in both directions.
    EXPECT_EQ(Identify(full, "%[jpeg:sampling-factor]"), "1x1,1x1,1x1");
    EXPECT_EQ(Identify(sub, "%[jpeg:sampling-factor]"), "2x2,1x1,1x1");
    // The file writer gives the same bytes as the buffer writer.
    char message[2000] = "";
    const std::string file = TempPath("file.jpg");
    // The quality must equal the default of WriteJpeg, or the bytes would differ for that reason
    // alone.
    ASSERT_EQ(WriteImageToFileByType(file.c_str(), 99, 85, colour.im, nullptr, message, 2000), 0);
    EXPECT_EQ(ReadBytes(file), ReadBytes(full));
}

TEST(JpegWriter, DensityAndColoursReadBack) {
    Image colour(24, 3, 48, 32, 300);
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 48; ++x) {
            uint8_t* p = colour.row(y) + 3 * x;
            // Pixels are stored blue, green, red. The bands change at 16 and 32, on edges of the 8
            // x 8 blocks, so with type 99 each block holds one flat colour and survives
            // compression nearly unchanged.
            p[0] = x < 16 ? 200 : 20;  // blue on the left
            p[1] = 30;
            p[2] = x >= 32 ? 220 : 10;  // red on the right
        }
    const std::string path = TempPath("c.jpg");
    WriteBytes(path, WriteJpeg(colour.im, 99, 95));
    std::vector<uint8_t> b = ReadBytes(path);
    // Must stop the test when it fails, since the lines below index up to byte 17.
    ASSERT_GT(b.size(), 20u);
    // SOI, then the JFIF APP0 with unit 1 and 300 x 300.
    EXPECT_EQ(std::vector<uint8_t>(b.begin(), b.begin() + 4), (std::vector<uint8_t>{0xFF, 0xD8, 0xFF, 0xE0}));
    EXPECT_EQ(std::string(b.begin() + 6, b.begin() + 10), "JFIF");
    EXPECT_EQ(b[13], 1);
    // Densities are stored high byte first: 300 is 1 and 44, and 1 x 256 + 44 = 300.
    EXPECT_EQ(b[14] << 8 | b[15], 300);
    EXPECT_EQ(b[16] << 8 | b[17], 300);
    EXPECT_EQ(Identify(path, "%x %y %U"), "300 300 PixelsPerInch");
    Image back;
    ASSERT_EQ(ReadFile(path, &back.im, 3), 0);
    EXPECT_EQ(back.im.xDpi, 300);
    EXPECT_EQ(back.im.bits, 24);
    EXPECT_EQ(back.im.channels, 3);
    // Pixels 4 and 44 lie well inside the left and right bands, away from the colour edges.
    const uint8_t* left = back.row(16) + 3 * 4;
    const uint8_t* right = back.row(16) + 3 * 44;
    EXPECT_NEAR(left[0], 200, 8);
    EXPECT_NEAR(right[2], 220, 8);
    EXPECT_NEAR(right[0], 20, 8);
}

TEST(JpegWriter, BilevelBecomesGrayOfBlackAndWhite) {
    // Nine pixels need a second byte in each row and a second, mostly padded 8 x 8 block, which
    // tests both the bit unpacking and the edge filling.
    Image bilevel(1, 1, 9, 8);
    PaintBilevel(bilevel.im);
    const std::string path = TempPath("b.jpg"), pgm = TempPath("b.pgm");
    WriteBytes(path, WriteJpeg(bilevel.im, 2, 100));
    MustRun("djpeg -pnm '" + path + "' > '" + pgm + "'");
    std::vector<uint8_t> p = ReadBytes(pgm);
    const std::string header = "P5\n9 8\n255\n";
    // djpeg writes P5 only for a gray image, so the header also proves that the JPEG has a single
    // component.
    ASSERT_EQ(std::string(p.begin(), p.begin() + long(header.size())), header);
    int off = 0;
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 9; ++x) {
            // Bits run from the highest down and a set bit is white: pixel 8 is bit 0x80 of byte
            // 1.
            bool white = bilevel.row(y)[x / 8] & (0x80 >> (x % 8));
            int v = p[header.size() + size_t(y * 9 + x)];
            // JPEG is lossy, so white may fall to 200 and black may rise to 55. Counting the
            // misses gives one failure instead of one for each pixel.
            off += white ? v < 200 : v > 55;
        }
    EXPECT_EQ(off, 0);
}

TEST(JpegReader, UnitTwoDensityAndPageIndex) {
    const std::string path = TempPath("cm.jpg");
    // 118 per centimetre x 2.54 = 299.72, which rounds to 300. A reader that ignored the unit
    // would report 118.
    MustRun("/usr/bin/convert -size 16x16 xc:gray -units PixelsPerCentimeter -density 118 '" + path + "'");
    Image im;
    ASSERT_EQ(ReadFile(path, &im.im), 0);
    EXPECT_EQ(im.im.xDpi, 300);
    EXPECT_EQ(im.im.yDpi, 300);
    EXPECT_EQ(im.im.bits, 8);
    Image none;
    int32_t count = 0;
    // Page index 1 is past the only page and is refused, yet the page count is still filled in.
    EXPECT_EQ(ReadFile(path, &none.im, 4, 1, &count), -13);
    EXPECT_EQ(count, 1);
}

// Damage and absence are told apart by status and text. A truncated file still decodes, with a
// warning, while an empty or missing one gives -8 and no image.
TEST(JpegReader, MessagesOfTruncatedEmptyAndMissingFiles) {
    Image gray(8, 1, 64, 64);
    PaintGray(gray.im);
    std::vector<uint8_t> jpeg = WriteJpeg(gray.im, 2);
    const std::string cut = TempPath("cut.jpg");
    WriteBytes(cut, std::vector<uint8_t>(jpeg.begin(), jpeg.begin() + long(jpeg.size() / 2)));
    char message[2000] = "";
    int32_t count = 0;
    EngineImage im{};
    ASSERT_EQ(ReadJpegImageFromFile(cut.c_str(), &im, 0, &count, nullptr, 0, message, 2000), 0);
    EXPECT_NE(strstr(message, "Premature end of JPEG file\n"), nullptr) << message;
    // The space after the number stops a longer length that begins with the same digits from
    // matching. Only the file reader adds this line; the buffer reader below must not.
    EXPECT_NE(strstr(message, ("JPEG-File-Length " + std::to_string(jpeg.size() / 2) + " ").c_str()), nullptr);
    // This record is used again by the next read, so its pixels must be released first.
    FreeImageFileRecord(&im);

    // Messages are appended to what the buffer holds, so it is emptied before each step. Otherwise
    // text of an earlier step could satisfy or spoil the checks.
    message[0] = 0;
    ASSERT_EQ(ReadJpegImageFromBuffer(jpeg.data(), jpeg.size(), &im, 0, &count, nullptr, 0, message, 2000), 0);
    EXPECT_EQ(strstr(message, "JPEG-File-Length"), nullptr);
    FreeImageFileRecord(&im);

    const std::string empty = TempPath("empty.jpg");
    WriteBytes(empty, {});
    message[0] = 0;
    EXPECT_EQ(ReadJpegImageFromFile(empty.c_str(), &im, 0, &count, nullptr, 0, message, 2000), -8);
    EXPECT_NE(strstr(message, "Empty input file\n"), nullptr) << message;
    EXPECT_EQ(im.buffer, nullptr);

    message[0] = 0;
    const std::string absent = TempPath("absent.jpg");
    EXPECT_EQ(ReadJpegImageFromFile(absent.c_str(), &im, 0, &count, nullptr, 0, message, 2000), -8);
    EXPECT_EQ(std::string(message), "can't open " + absent + "\n");
    message[0] = 0;
    const std::string folder = TempDir() + "/no/such/dir/x.jpg";
    // A file that cannot be created gives -11, unlike the -8 of one that cannot be read.
    EXPECT_EQ(WriteImageToFileByType(folder.c_str(), 2, 80, gray.im, nullptr, message, 2000), -11);
    EXPECT_EQ(std::string(message), "can't open " + folder + "\n");
}

TEST(JpegWriter, WriteErrorEndsCleanly) {
    Image gray(8, 1, 300, 300);
    PaintGray(gray.im);
    char message[2000] = "";
    // On Linux this device opens normally but fails each write as if the disk were full, so the
    // error comes up inside the encoder and not at opening. Reaching the next line shows that it
    // did not end the process.
    EXPECT_EQ(WriteImageToFileByType("/dev/full", 2, 90, gray.im, nullptr, message, 2000), -11);
    EXPECT_NE(strstr(message, "Output file write error"), nullptr) << message;
}

// Files of other encoders decode to what djpeg decodes.
TEST(JpegReader, FilesOfCjpegAndImageMagick) {
    const std::string dir = TempPath("");
    const std::string src = dir + "src.ppm", gray = dir + "src.pgm";
    // The fixed seed repeats the same picture. Neither 61 nor 37 is a multiple of 8, so the last
    // blocks of each row and column are partly padding.
    MustRun("ppmpat -g2 -randomseed=5 61 37 > '" + src + "'");
    MustRun("ppmtopgm '" + src + "' > '" + gray + "'");
    struct Case {
        const char* name;
        std::string make;
        int bits;
    } cases[] = {
        {"cjpeg colour", "cjpeg -quality 80 '" + src + "'", 24},
        {"cjpeg gray", "cjpeg -grayscale '" + src + "'", 8},
        {"cjpeg restart", "cjpeg -restart 1 '" + src + "'", 24},
        {"cjpeg progressive", "cjpeg -progressive '" + src + "'", 24},
        {"cjpeg 1x1", "cjpeg -sample 1x1 '" + src + "'", 24},
        {"convert progressive", "/usr/bin/convert '" + src + "' -interlace JPEG JPEG:-", 24},
        {"convert gray", "/usr/bin/convert '" + gray + "' JPEG:-", 8},
    };
    // Each round decodes one JPEG twice, with djpeg and with the reader, and compares the two as
    // PNM files. No pixel may differ, so this also depends on both using the same inverse
    // transform and colour upsampling.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string jpg = dir + "in.jpg", ref = dir + "ref.pnm", ours = dir + "ours.pnm";
        MustRun(c.make + " > '" + jpg + "'");
        MustRun("djpeg -pnm '" + jpg + "' > '" + ref + "'");
        Image im;
        ASSERT_EQ(ReadFile(jpg, &im.im), 0);
        EXPECT_EQ(im.im.bits, c.bits);
        EXPECT_EQ(im.im.width, 61);
        char message[2000] = "";
        ASSERT_EQ(WriteImageToFileByType(ours.c_str(), 4, 0, im.im, nullptr, message, 2000), 0);
        EXPECT_EQ(PixelsDiffering(ref, ours), 0);
    }
}

TEST(JpegReader, CmykBecomesColour) {
    const std::string path = TempPath("cmyk.jpg");
    MustRun("/usr/bin/convert -size 20x10 xc:'#ff0000' -colorspace CMYK '" + path + "'");
    Image im;
    ASSERT_EQ(ReadFile(path, &im.im, 3), 0);
    EXPECT_EQ(im.im.bits, 24);
    // The middle pixel, in blue, green, red order. The limits are wide because the trip through
    // CMYK and JPEG does not keep exact values.
    const uint8_t* p = im.row(5) + 3 * 10;
    EXPECT_GT(p[2], 200);
    EXPECT_LT(p[1], 60);
    EXPECT_LT(p[0], 60);
}

TEST(JpegReader, DamagedStreamsAreRefusedOrToleratedNeverOverRead) {
    Image colour(24, 3, 33, 17);
    PaintColour(colour.im);
    const std::vector<uint8_t> good = WriteJpeg(colour.im, 2);
    // Start of frame: FF C0, length, precision, height, width.
    size_t sof = 0;
    // The search starts behind the two bytes of the start marker, so 0 can stand for not found.
    // Its upper limit keeps the size fields, up to 8 bytes past the marker, inside the data.
    for (size_t i = 2; i + 9 < good.size(); ++i)
        if (good[i] == 0xFF && good[i + 1] == 0xC0) {
            sof = i;
            break;
        }
    ASSERT_GT(sof, 0u);
    std::vector<std::vector<uint8_t>> inputs;
    auto huge = good;
    huge[sof + 5] = 0xFF;
    huge[sof + 6] = 0xDC;
    huge[sof + 7] = 0xFF;
    // 0xFFDC is 65500, the largest side libjpeg itself accepts, so its own dimension check does
    // not catch this one.
    huge[sof + 8] = 0xDC;  // 65500 x 65500
    inputs.push_back(huge);
    auto zero = good;
    // Only the height becomes 0; the width stays valid.
    zero[sof + 5] = zero[sof + 6] = 0;
    inputs.push_back(zero);
    // Ends right after the frame's length field, so the header promises bytes that never come.
    inputs.push_back(std::vector<uint8_t>(good.begin(), good.begin() + long(sof) + 4));
    inputs.push_back({0xFF, 0xD8, 0xFF});
    auto garbage = good;
    // The first byte changed is the 0xFF of the frame marker itself, and then every seventh byte
    // to the end.
    for (size_t i = sof; i < garbage.size(); i += 7) garbage[i] ^= 0x5A;
    inputs.push_back(garbage);
    for (size_t k = 0; k < inputs.size(); ++k) {
        SCOPED_TRACE("input " + std::to_string(k));
        char message[2000] = "";
        int32_t count = 0;
        EngineImage im{};
        EngineStatus s = ReadImageFromBufferByType(inputs[k].data(), inputs[k].size(), &im, 0, &count, nullptr, 0,
                                                   message, 2000);
        // Inputs 0 to 2 are the huge, the zero and the cut frame. The garbage input, number 4, has
        // no fixed status: it may decode or fail, but a failure must leave no buffer.
        if (k < 3) {
            EXPECT_EQ(s, -8) << message;
        }
        if (k == 3) {
            EXPECT_EQ(s, -12);  // too short to be recognised
        }
        if (s != 0) {
            EXPECT_EQ(im.buffer, nullptr);
        }
        // Runs after failures too, so releasing a record without pixels has to work.
        FreeImageFileRecord(&im);
    }
    // Every 8 x 8 block takes at least a bit, so a frame of 8000 x 8000 from
    // a few hundred bytes is refused before its pixels are allocated (found
    // by fuzzing: the library made up 374 MB of blocks for 406 bytes), from
    // memory and from a file alike.
    auto large = good;
    // 0x1F40 is 8000. That makes 1000 x 1000 blocks for brightness alone, so at one bit each the
    // data would need at least 125000 bytes.
    large[sof + 5] = 0x1F, large[sof + 6] = 0x40, large[sof + 7] = 0x1F, large[sof + 8] = 0x40;
    const std::string path = TempPath("large.jpg");
    WriteBytes(path, large);
    for (int fromFile = 0; fromFile < 2; ++fromFile) {
        char message[2000] = "";
        int32_t count = 0;
        EngineImage im{};
        EngineStatus s = fromFile ? ReadJpegImageFromFile(path.c_str(), &im, 0, &count, nullptr, 0, message, 2000)
                                  : ReadJpegImageFromBuffer(large.data(), large.size(), &im, 0, &count, nullptr, 0,
                                                            message, 2000);
        EXPECT_EQ(s, -8) << fromFile;
        // The status -8 is shared with other failures, so the text is what proves that this
        // particular check refused the frame.
        EXPECT_NE(strstr(message, "JPEG frame larger than its data can code\n"), nullptr) << message;
        EXPECT_EQ(im.buffer, nullptr);
        FreeImageFileRecord(&im);
    }
}

}  // namespace
