// The fuzz entry shared by the libFuzzer target and the short mutation run of
// the test suite.
#include "FuzzTargets.h"

#include <vector>

#include "engine/files/codecs/ExifJpegSegment.h"
#include "engine/files/codecs/MetadataCodec.h"
#include "engine/files/codecs/TiffPort.h"

namespace filestest {

int FuzzExifAndTiffCount(const uint8_t* data, size_t size) {
    // A window copied to its own block, so that any read past it is seen.
    std::vector<uint8_t> window(data, data + size);
    char text[600];
    for (int bigEndian = 0; bigEndian < 2; ++bigEndian) {
        text[0] = 0;
        double x = -1, y = -1;
        int32_t unit = -1;
        uint32_t dir = size >= 8 ? uint32_t(data[4]) | uint32_t(data[5]) << 8 : 8;
        ParseExifIfd(text, sizeof text, bigEndian, window.data(), window.size(), 0, dir % 4096, &x, &y, &unit);
        int32_t count = 0;
        CountTiffDirectoriesInBuffer(window.data(), window.size(), bigEndian ? 0x4D4D : 0x4949, &count);
    }
    std::vector<uint8_t> segment = {'E', 'x', 'i', 'f', 0, 0};
    segment.insert(segment.end(), data, data + size);
    text[0] = 0;
    ExifDensity density;
    ReadExifApp1(segment.data(), segment.size(), text, sizeof text, &density);
    return 0;
}

}  // namespace filestest
