// A short, fixed budget of mutations through the fuzz entry, so that every
// test run (under the sanitizers in CI) exercises the Exif reader and the
// TIFF page counter on damaged directories.
#include <random>

#include "FilesTestUtil.h"
#include "FuzzTargets.h"
#include "TiffFixture.h"
#include "engine/files/codecs/MetadataCodec.h"

using namespace filestest;

namespace {

// Builds a bare Exif block, without a JPEG segment around it: an 8-byte TIFF header, then IFD0,
// Exif and GPS back to back. The text fills all three directories, so mutations can hit pointers,
// counts and values in each.
std::vector<uint8_t> ExifSeed(bool bigEndian) {
    const char text[] =
        "Model: M\nArtist: someone\nExposure Time: 1/250\nISO Speed Rating: 1, 2, 3\nUser Comments: 1 2 3 4 5 6\n"
        "Unique Image ID: 0123456789abcdef0123456789abcdef\nGPS Latitude: 1/1 2/1 3/1\nGPS Map Datum: WGS-84\n";
    std::vector<uint8_t> ifd0(512), exif(512), gps(512);
    int32_t p0 = 0, pe = 0, pg = 0, s0 = 512, se = 512, sg = 512;
    BuildExifIfds(text, 0, &p0, &s0, ifd0.data(), &pe, &se, exif.data(), &pg, &sg, gps.data(), bigEndian);
    // The starts are 8, 8 + s0 and 8 + s0 + se, matching the order of the inserts below.
    RelocateIfdBlob(ifd0.data(), s0, 8, bigEndian, uint32_t(s0), uint32_t(se));
    RelocateIfdBlob(exif.data(), se, 8 + uint32_t(s0), bigEndian, 0, 0);
    RelocateIfdBlob(gps.data(), sg, 8 + uint32_t(s0 + se), bigEndian, 0, 0);
    std::vector<uint8_t> out = bigEndian ? std::vector<uint8_t>{'M', 'M', 0, 42, 0, 0, 0, 8}
                                         : std::vector<uint8_t>{'I', 'I', 42, 0, 8, 0, 0, 0};
    out.insert(out.end(), ifd0.begin(), ifd0.begin() + s0);
    out.insert(out.end(), exif.begin(), exif.begin() + se);
    out.insert(out.end(), gps.begin(), gps.begin() + sg);
    return out;
}

// Nothing is compared: a run fails by crashing or by a sanitizer report.
TEST(FuzzBudget, MutatedDirectoriesNeverReadOutside) {
    TiffMaker pages(true);
    pages.AddGrayPage(4, 4);
    pages.AddGrayPage(4, 4, {{254, 4, 1, pages.U32(0)}});
    const std::vector<std::vector<uint8_t>> seeds = {ExifSeed(false), ExifSeed(true), pages.Bytes()};
    // The fixed seed repeats the same mutations on each run, so a failure can be reproduced.
    std::mt19937 rng(20240101);
    // Small counts, and values at the edges of signed and unsigned 16-bit and 32-bit numbers,
    // where size and offset sums tend to overflow.
    const uint32_t extremes[] = {0, 1, 2, 4, 8, 0x7FFF, 0x8000, 0xFFFF, 0x7FFFFFFF, 0xFFFFFFFF};
    for (const auto& seed : seeds) {
        for (int round = 0; round < 3000; ++round) {
            std::vector<uint8_t> b = seed;
            int edits = 1 + int(rng() % 4);
            for (int e = 0; e < edits; ++e) {
                size_t at = rng() % b.size();
                switch (rng() % 4) {
                case 0: b[at] = uint8_t(rng()); break;
                case 1: {
                    uint32_t v = extremes[rng() % (sizeof extremes / sizeof extremes[0])];
                    // Writes the low byte first whatever the seed's order, and stops at the end of
                    // the data.
                    for (size_t k = 0; k < 4 && at + k < b.size(); ++k) b[at + k] = uint8_t(v >> (8 * k));
                    break;
                }
                // Keeps at least one byte, because the next edit takes a remainder by the size.
                case 2: b.resize(at + 1); break;
                default: b.insert(b.begin() + long(at), b.begin(), b.begin() + long(at < 24 ? at : 24)); break;
                }
            }
            FuzzExifAndTiffCount(b.data(), b.size());
        }
    }
}

}  // namespace
