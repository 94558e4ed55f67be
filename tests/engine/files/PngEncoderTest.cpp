// The PNG encoder: chunk layout, pHYs, the IDAT split, the size protocol,
// and pngcheck / pngtopnm on its output.
#include <cstring>

#include "FilesTestUtil.h"
#include "engine/files/codecs/PngEncoder.h"

using namespace filestest;

namespace {

// Encodes small test images in memory and checks the result, both by taking the PNG apart and by
// giving it to pngcheck and pngtopnm. Encoding takes two calls: one with a null buffer, which
// returns -11 but sets the size, and one that fills a buffer of that size. The layout test splits
// the bytes into chunks and compares their names and header fields. The cutting of image data into
// IDAT chunks is tested apart from the encoder, through a byte sink.
std::vector<uint8_t> Png(const EngineImage& im) {
    int32_t size = 0;
    EXPECT_EQ(EncodePngImage(im, nullptr, &size), -11);
    std::vector<uint8_t> out(static_cast<size_t>(size));
    EXPECT_EQ(EncodePngImage(im, out.data(), &size), 0);
    EXPECT_EQ(size_t(size), out.size());
    return out;
}

struct Chunk {
    std::string type;
    std::vector<uint8_t> data;
};

std::vector<Chunk> Chunks(const std::vector<uint8_t>& png) {
    std::vector<Chunk> out;
    // Starts past the 8-byte signature and steps by 12 + n: length, type and CRC take 4 bytes each
    // besides the n data bytes. The CRC is stepped over, not compared.
    for (size_t at = 8; at + 12 <= png.size();) {
        uint32_t n = uint32_t(png[at]) << 24 | uint32_t(png[at + 1]) << 16 | uint32_t(png[at + 2]) << 8 | png[at + 3];
        out.push_back({std::string(png.begin() + long(at) + 4, png.begin() + long(at) + 8),
                       std::vector<uint8_t>(png.begin() + long(at) + 8, png.begin() + long(at + 8 + n))});
        at += 12 + n;
    }
    return out;
}

uint32_t Be32(const std::vector<uint8_t>& b, size_t at) {
    return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
}

TEST(PngEncoder, ChunksAndResolution) {
    Image bilevel(1, 1, 17, 5, 300);
    PaintBilevel(bilevel.im);
    Image gray(8, 1, 6, 4, 96);
    Image colour(24, 3, 6, 4, 96);
    struct Case {
        EngineImage* im;
        std::vector<std::string> types;
        // Pixels per metre, rounded down: 300 / 0.0254 gives 11811, and 96 / 0.0254 = 3779.5 gives
        // 3779.
        uint32_t ppm;
        int depth, colourType;
    } cases[] = {
        {&bilevel.im, {"IHDR", "PLTE", "pHYs", "IDAT", "IEND"}, 11811, 1, 3},
        {&gray.im, {"IHDR", "pHYs", "IDAT", "IEND"}, 3779, 8, 0},
        {&colour.im, {"IHDR", "pHYs", "IDAT", "IEND"}, 3779, 8, 2},
    };
    for (const Case& c : cases) {
        std::vector<Chunk> chunks = Chunks(Png(*c.im));
        std::vector<std::string> types;
        for (const Chunk& k : chunks) types.push_back(k.type);
        EXPECT_EQ(types, c.types);
        // Width and height fill bytes 0 to 7 of IHDR, so the depth is byte 8 and the colour type
        // byte 9.
        EXPECT_EQ(chunks[0].data[8], c.depth);
        EXPECT_EQ(chunks[0].data[9], c.colourType);
        // pHYs is third from the end with or without a palette: index 5 - 3 = 2 for bilevel, 4 - 3
        // = 1 for the others.
        const Chunk& phys = chunks[c.types.size() - 3];
        EXPECT_EQ(Be32(phys.data, 0), c.ppm);
        EXPECT_EQ(Be32(phys.data, 4), c.ppm);
        EXPECT_EQ(phys.data[8], 1);
    }
}

TEST(PngEncoder, SizeProtocolAndPixelWidth) {
    Image colour4(24, 4, 23, 11);
    PaintColour(colour4.im);
    Image colour3(24, 3, 23, 11);
    PaintColour(colour3.im);
    std::vector<uint8_t> png = Png(colour4.im);
    EXPECT_EQ(png, Png(colour3.im));
    int32_t size = int32_t(png.size()) - 1;
    std::vector<uint8_t> shorter(png.size() - 1);
    // With one byte too few the call fails, yet it reports the full size and the bytes that fit
    // are the same as in the complete file.
    EXPECT_EQ(EncodePngImage(colour4.im, shorter.data(), &size), -11);
    EXPECT_EQ(size_t(size), png.size());
    EXPECT_TRUE(std::equal(shorter.begin(), shorter.end(), png.begin()));
}

TEST(PngEncoder, ImageDataSplitIntoPiecesOf8192) {
    std::vector<uint8_t> data(20000, 7);
    codec::ByteSink sink = codec::ByteSink::ToMemory(nullptr, 0);
    // The null sink only measures: 20000 data bytes plus 12 for each of three chunks make 20036.
    PngWriteImageData(sink, data.data(), data.size());
    std::vector<uint8_t> out(size_t(sink.position()));
    codec::ByteSink real = codec::ByteSink::ToMemory(out.data(), int32_t(out.size()));
    PngWriteImageData(real, data.data(), data.size());
    out.insert(out.begin(), 8, 0);  // a signature's room, for Chunks()
    std::vector<size_t> sizes;
    for (const Chunk& c : Chunks(out)) {
        EXPECT_EQ(c.type, "IDAT");
        sizes.push_back(c.data.size());
    }
    EXPECT_EQ(sizes, (std::vector<size_t>{8192, 8192, 3616}));
}

TEST(PngEncoder, PngcheckAndPngtopnmAgree) {
    Image colour(24, 4, 151, 97, 200);
    PaintColour(colour.im);
    Image gray(8, 1, 64, 33, 200);
    PaintGray(gray.im);
    Image bilevel(1, 1, 77, 41, 200);
    PaintBilevel(bilevel.im);
    for (EngineImage* im : {&colour.im, &gray.im, &bilevel.im}) {
        const std::string png = TempPath("o.png"), ours = TempPath("o.pnm"), via = TempPath("via.pnm");
        WriteBytes(png, Png(*im));
        std::string check = MustRun("pngcheck -v '" + png + "'");
        EXPECT_NE(check.find("No errors detected"), std::string::npos) << check;
        char message[2000] = "";
        ASSERT_EQ(WriteImageToFileByType(ours.c_str(), 4, 0, *im, nullptr, message, 2000), 0);
        MustRun("pngtopnm '" + png + "' > '" + via + "'");
        EXPECT_EQ(PixelsDiffering(via, ours), 0);
    }
}

}  // namespace
