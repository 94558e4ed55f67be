// The file layer: type detection, the size protocol of every buffer writer,
// appending, the codec message buffer and what every read hands back.
#include <cstring>

#include "FilesTestUtil.h"

using namespace filestest;

namespace {

// Each case is tried twice, once as bytes in memory with no file and once through an open file
// with no bytes, and both must agree. The near misses matter most: big-endian TIFF puts 42 as 0,
// '*', so the swapped pair is refused, and a PNM digit needs white space behind it, so "P5x" is
// not an image.
TEST(ImageFileDetection, SignaturesFromTheFirstFourBytes) {
    struct Case {
        std::vector<uint8_t> bytes;
        int32_t type;
    } cases[] = {
        {{'B', 'M', 0, 0}, 1},
        {{0xFF, 0xD8, 0xFF, 0xE0}, 2},
        {{'I', 'I', '*', 0}, 3},
        {{'M', 'M', 0, '*'}, 3},
        {{'M', 'M', '*', 0}, -12},
        {{'P', '3', ' ', '1'}, 4},
        {{'P', '6', '\n', '1'}, 4},
        {{'P', '7', '\n', '1'}, -12},
        {{'P', '5', 'x', '1'}, -12},
        {{'B', 'M', 0}, -12},  // fewer than four bytes
        {{}, -12},
    };
    for (const Case& c : cases) {
        // An empty vector may hand over a null pointer here, with length 0.
        EXPECT_EQ(DetectImageFileType(nullptr, c.bytes.data(), c.bytes.size()), c.type)
            << "case of " << c.bytes.size() << " bytes, first " << (c.bytes.empty() ? 0 : c.bytes[0]);
        std::string path = TempPath("detect");
        WriteBytes(path, c.bytes);
        FILE* f = fopen(path.c_str(), "rb");
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(DetectImageFileType(f, nullptr, 0), c.type);
        fclose(f);
    }
}

// Detection accepts "P3" as type 4, but reading it gives -12. Counting pages still succeeds with
// 1, so a good count does not promise a readable image.
TEST(ImageFileDetection, PnmTextFormsAreDetectedButRefused) {
    std::string path = TempPath("p3.pnm");
    WriteBytes(path, {'P', '3', '\n', '1', ' ', '1', '\n', '2', '5', '5', '\n', '0', ' ', '0', ' ', '0', '\n'});
    Image im;
    EXPECT_EQ(ReadFile(path, &im.im), -12);
    EXPECT_EQ(im.im.buffer, nullptr);
    EXPECT_EQ(im.im.rows, nullptr);
    int32_t count = 0;
    EXPECT_EQ(GetNumImagesInFile(path.c_str(), &count), 0);
    EXPECT_EQ(count, 1);
    // A missing file gives -8, while a file with an unknown signature gives -12. Callers can tell
    // the two apart.
    EXPECT_EQ(GetNumImagesInFile(TempPath("absent").c_str(), &count), -8);
    WriteBytes(path, {'G', 'I', 'F', '8'});
    EXPECT_EQ(GetNumImagesInFile(path.c_str(), &count), -12);
    EXPECT_EQ(ReadFile(TempPath("absent"), &im.im), -8);
}

// Every writer type: a null buffer measures, the exact capacity holds the same
// bytes as the file, one byte less is refused with the needed length.
TEST(ImageFileWriters, SizeProtocolOfEveryBufferWriter) {
    // The widths leave every packed row off a multiple of four bytes: 21 x 3 = 63, 13, and 19 bits
    // in 3 bytes. BMP pads its rows to four, so a writer that forgets the padding shows up here.
    Image colour(24, 3, 21, 9);
    PaintColour(colour.im);
    Image gray(8, 1, 13, 5);
    PaintGray(gray.im);
    Image bilevel(1, 1, 19, 7);
    PaintBilevel(bilevel.im);
    for (int32_t type : {1, 2, 99, 3, 4}) {
        for (EngineImage* im : {&colour.im, &gray.im, &bilevel.im}) {
            SCOPED_TRACE("type " + std::to_string(type) + " bits " + std::to_string(im->bits));
            char message[2000] = "";
            // Starts at a wrong value to prove that measuring overwrites it. Measuring returns
            // -11, the same status as a buffer that is too small.
            int32_t size = 12345;
            EXPECT_EQ(WriteImageToBufferByType(nullptr, &size, type, 80, *im, nullptr, message, 2000), -11);
            ASSERT_GT(size, 0);
            const int32_t needed = size;
            // The writer is told only the needed length, and the extra bytes hold a pattern that
            // reveals a write behind it.
            std::vector<uint8_t> exact(size_t(needed) + 8, 0xAA);
            EXPECT_EQ(WriteImageToBufferByType(exact.data(), &size, type, 80, *im, nullptr, message, 2000), 0);
            EXPECT_EQ(size, needed);
            EXPECT_EQ(exact[size_t(needed)], 0xAA) << "wrote past the length";
            std::vector<uint8_t> shorter(size_t(needed) - 1);
            // The size is both input and output, so it must be set again before each call that
            // offers another capacity.
            size = needed - 1;
            EXPECT_EQ(WriteImageToBufferByType(shorter.data(), &size, type, 80, *im, nullptr, message, 2000), -11);
            EXPECT_EQ(size, needed);
            if (type != 3) {  // a TIFF's header is completed last
                // A refused call still fills the bytes that fit, so they must be the start of the
                // full output.
                EXPECT_TRUE(std::equal(shorter.begin(), shorter.end(), exact.begin()));
            }

            std::string path = TempPath("out");
            ASSERT_EQ(WriteImageToFileByType(path.c_str(), type, 80, *im, nullptr, message, 2000), 0);
            std::vector<uint8_t> file = ReadBytes(path);
            ASSERT_EQ(file.size(), size_t(needed));
            size_t differing = 0;
            // Each comparison adds 0 or 1. Counting the differences, instead of comparing whole
            // vectors, lets exactly one byte differ in the one case that allows it.
            for (size_t i = 0; i < file.size(); ++i) differing += file[i] != exact[i];
            // A bilevel BMP's white entry keeps its reserved byte 255 in files, 0 in memory.
            EXPECT_EQ(differing, type == 1 && im->bits == 1 ? 1u : 0u);
        }
    }
}

// Types 1 and 2 can be written but not appended to and give -16. For appending, 99 counts as
// unknown and gives -12, although it is a valid type for writing.
TEST(ImageFileWriters, AppendRefusedForBmpAndJpegUnknownForOthers) {
    Image gray(8, 1, 4, 4);
    std::string path = TempPath("keep.bmp");
    char message[2000] = "";
    ASSERT_EQ(WriteImageToFileByType(path.c_str(), 1, 0, gray.im, nullptr, message, 2000), 0);
    std::vector<uint8_t> before = ReadBytes(path);
    EXPECT_EQ(AppendImageToFileByType(path.c_str(), 1, 0, gray.im, nullptr, message, 2000), -16);
    EXPECT_EQ(AppendImageToFileByType(path.c_str(), 2, 0, gray.im, nullptr, message, 2000), -16);
    EXPECT_EQ(AppendImageToFileByType(path.c_str(), 99, 0, gray.im, nullptr, message, 2000), -12);
    EXPECT_EQ(AppendImageToFileByType(path.c_str(), 5, 0, gray.im, nullptr, message, 2000), -12);
    // Compared before the next write to this path, so that it covers just the refused appends.
    EXPECT_EQ(ReadBytes(path), before);
    EXPECT_EQ(WriteImageToFileByType(path.c_str(), 7, 0, gray.im, nullptr, message, 2000), -12);
    int32_t size = 0;
    EXPECT_EQ(WriteImageToBufferByType(nullptr, &size, 6, 0, gray.im, nullptr, message, 2000), -12);
}

// Each record has one thing wrong, so the status can be traced to it. The buffer is null
// throughout, and a valid image would give -11, so these codes show that the image is checked even
// when only measuring.
TEST(ImageFileWriters, ImagesThatCannotBeWrittenAreRefused) {
    char message[2000] = "";
    int32_t size = 0;
    EngineImage none{};
    EXPECT_EQ(WriteImageToBufferByType(nullptr, &size, 1, 0, none, nullptr, message, 2000), -9);
    Image gray(8, 1, 10, 2);
    EngineImage narrow = gray.im;
    narrow.stride = 8;  // shorter than the width
    EXPECT_EQ(WriteImageToBufferByType(nullptr, &size, 4, 0, narrow, nullptr, message, 2000), -5);
    // Starts again from the good image, not from the narrow one, so that its stride is valid.
    EngineImage badBits = gray.im;
    badBits.bits = 16;
    EXPECT_EQ(WriteImageToBufferByType(nullptr, &size, 4, 0, badBits, nullptr, message, 2000), -9);
}

TEST(CodecMessages, EachMessageOnceAndTheMarkerWhenFull) {
    // The 15 kept free hold the marker's 14 characters and the terminator, so a full buffer ends
    // at 24 + 14 = 38 characters, inside 40.
    char buf[40] = "";
    AppendCodecMessage(buf, sizeof buf, "alpha\n");
    AppendCodecMessage(buf, sizeof buf, "alpha\n");
    EXPECT_STREQ(buf, "alpha\n");
    // 6 + 18 = 24 < 40 - 15: still fits.
    AppendCodecMessage(buf, sizeof buf, "0123456789abcdef\n\n");
    EXPECT_EQ(strlen(buf), 24u);
    // 24 + 1 = 25 is not below 25: the marker goes in instead, once.
    AppendCodecMessage(buf, sizeof buf, "x");
    EXPECT_STREQ(buf, "alpha\n0123456789abcdef\n\n and more ...\n");
    AppendCodecMessage(buf, sizeof buf, "y");
    EXPECT_STREQ(buf, "alpha\n0123456789abcdef\n\n and more ...\n");
    EXPECT_LT(strlen(buf), sizeof buf);

    char tight[20] = "abcde";  // 5 + 15 is not below 20: not even the marker
    AppendCodecMessage(tight, sizeof tight, "z");
    EXPECT_STREQ(tight, "abcde");
    // Has no result to check: a null buffer must simply be ignored.
    AppendCodecMessage(nullptr, 10, "z");
}

TEST(ImageFileReaders, ChannelRequestAndMinimumResolution) {
    Image colour(24, 3, 5, 3, 0);
    PaintColour(colour.im);
    std::string path = TempPath("c.bmp");
    char message[2000] = "";
    ASSERT_EQ(WriteImageToFileByType(path.c_str(), 1, 0, colour.im, nullptr, message, 2000), 0);
    // Only a request for 3 gives three bytes a pixel; 0, 4 and 1 all give four. The bit count
    // stays 24 either way, so code that steps through pixels must use the channel count.
    for (int32_t preset : {3, 0, 4, 1}) {
        Image back;
        ASSERT_EQ(ReadFile(path, &back.im, preset), 0);
        EXPECT_EQ(back.im.channels, preset == 3 ? 3 : 4);
        EXPECT_EQ(back.im.bits, 24);
        // Rows are rounded up to four bytes: 5 pixels take 15 bytes and a stride of 16 with three
        // channels, or 20 and 20 with four.
        EXPECT_EQ(back.im.stride, (back.im.channels * 5 + 3) / 4 * 4);
        // The image was made with resolution 0, and the reader raises it to 25.
        EXPECT_EQ(back.im.xDpi, 25);
        EXPECT_EQ(back.im.yDpi, 25);
        ASSERT_NE(back.im.rows, nullptr);
        EXPECT_TRUE(SamePixels(colour.im, back.im));
        if (back.im.channels == 4) {
            EXPECT_EQ(back.row(1)[3], 0);
        }
    }
}

}  // namespace
