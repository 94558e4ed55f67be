// The metadata codec: every row of the label table through the directories
// and back in both byte orders, the malformed values, the reader's rules
// (types by row, counts, room, loops) and hostile directories.
#include <cstring>

#include "FilesTestUtil.h"
#include "engine/files/codecs/CodecIo.h"
#include "engine/files/codecs/MetadataCodec.h"

using namespace filestest;

namespace {

struct Built {
    std::vector<uint8_t> tiff;  // header + IFD0 + Exif + GPS, relocated like a JPEG's segment
    EngineStatus status;
};

// Builds the three directories and lays them out behind an 8-byte header.
Built BuildTiff(const std::string& text, bool bigEndian) {
    const int32_t capacity = int32_t(2 * text.size()) + 64;
    std::vector<uint8_t> ifd0(static_cast<size_t>(capacity)), exif(static_cast<size_t>(capacity)), gps(static_cast<size_t>(capacity));
    int32_t p0 = 0, pe = 0, pg = 0, s0 = capacity, se = capacity, sg = capacity;
    Built b;
    b.status = BuildExifIfds(text.c_str(), 0, &p0, &s0, ifd0.data(), &pe, &se, exif.data(), &pg, &sg, gps.data(),
                             bigEndian);
    if (b.status != 0) return b;
    if (p0) RelocateIfdBlob(ifd0.data(), s0, 8, bigEndian, uint32_t(s0), uint32_t(se));
    if (pe) RelocateIfdBlob(exif.data(), se, 8 + uint32_t(s0), bigEndian, 0, 0);
    if (pg) RelocateIfdBlob(gps.data(), sg, 8 + uint32_t(s0 + se), bigEndian, 0, 0);
    b.tiff = bigEndian ? std::vector<uint8_t>{'M', 'M', 0, 42, 0, 0, 0, 8} : std::vector<uint8_t>{'I', 'I', 42, 0, 8, 0, 0, 0};
    b.tiff.insert(b.tiff.end(), ifd0.begin(), ifd0.begin() + s0);
    b.tiff.insert(b.tiff.end(), exif.begin(), exif.begin() + se);
    b.tiff.insert(b.tiff.end(), gps.begin(), gps.begin() + sg);
    return b;
}

std::string Parse(const std::vector<uint8_t>& tiff, bool bigEndian, int32_t capacity = 20000,
                  std::string prefix = "") {
    std::vector<char> text(size_t(capacity) + 1, 0);
    std::memcpy(text.data(), prefix.c_str(), prefix.size());
    ParseExifIfd(text.data(), capacity, bigEndian, tiff.data(), tiff.size(), 0, 8, nullptr, nullptr, nullptr);
    return std::string(text.data());
}

TEST(MetadataCodec, EveryRowRoundTripsInBothByteOrders) {
    ASSERT_EQ(MetadataLabelTableSize, kMetadataWrittenRows + 7);
    // Text in the order the reader gives it back: IFD0 rows, then the Exif
    // directory (its pointer comes first), then the GPS directory.
    std::string expected;
    for (MetadataDirectory d : {MetadataDirectory::Ifd0, MetadataDirectory::Exif, MetadataDirectory::Gps})
        for (size_t i = 0; i < kMetadataWrittenRows; ++i)
            if (MetadataLabelTable[i].directory == d)
                expected += std::string(MetadataLabelTable[i].label) + SampleMetadataValue(MetadataLabelTable[i]) + "\n";
    for (bool be : {false, true}) {
        SCOPED_TRACE(be ? "big-endian" : "little-endian");
        Built b = BuildTiff(expected, be);
        ASSERT_EQ(b.status, 0);
        EXPECT_EQ(Parse(b.tiff, be), expected);
        // One row at a time as well, so that a row that hides behind another cannot pass unseen.
        for (size_t i = 0; i < kMetadataWrittenRows; ++i) {
            const MetadataLabelRow& row = MetadataLabelTable[i];
            std::string line = std::string(row.label) + SampleMetadataValue(row) + "\n";
            Built one = BuildTiff(line, be);
            ASSERT_EQ(one.status, 0) << line;
            EXPECT_EQ(Parse(one.tiff, be), line);
        }
    }
}

TEST(MetadataCodec, ValuesInTheReaderNotation) {
    struct Case {
        std::string text, readBack;
    } cases[] = {
        {"Flash: 16\n", "Flash: 16\n"},
        {"Exposure Bias Value: -2/3\n", "Exposure Bias Value: -2/3\n"},
        {"Exposure Time: 1/250\n", "Exposure Time: 1/250\n"},
        {"Exposure Time: 72, 1\n", "Exposure Time: 72/1\n"},
        {"ISO Speed Rating: 40000\n", "ISO Speed Rating: -25536\n"},
        {"ISO Speed Rating: 100 200 400\n", "ISO Speed Rating: 100, 200, 400\n"},
        {"Image Title: \n", "Image Title: \n"},
        {"Image Title: carriage\r\n", "Image Title: carriage\r\n"},
        {"Image Title: see Model: X9\nFlash: 1\n", "Image Title: see Model: X9\nModel: X9\nFlash: 1\n"},
        {"GPS Altitude Reference: 257\n", "GPS Altitude Reference: 1\n"},
        {"nothing known here\n", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Built b = BuildTiff(c.text, true);
        ASSERT_EQ(b.status, 0);
        EXPECT_EQ(Parse(b.tiff, true), c.readBack);
    }
}

TEST(MetadataCodec, FlashAloneBuildsOneEntryAndThePointer) {
    uint8_t ifd0[64] = {}, exif[64] = {}, gps[64] = {};
    int32_t p0 = 0, pe = 0, pg = 0, s0 = 64, se = 64, sg = 64;
    ASSERT_EQ(BuildExifIfds("Flash: 16\n", 0, &p0, &s0, ifd0, &pe, &se, exif, &pg, &sg, gps, 0), 0);
    EXPECT_EQ(pe, 1);
    EXPECT_EQ(pg, 0);
    EXPECT_EQ(sg, 0);
    EXPECT_EQ(se, 2 + 12 + 4);
    const uint8_t entry[12] = {0x09, 0x92, 3, 0, 1, 0, 0, 0, 16, 0, 0, 0};
    EXPECT_EQ(std::memcmp(exif + 2, entry, 12), 0);
    EXPECT_EQ(p0, 1);
    EXPECT_EQ(ifd0[0], 1);  // only the Exif pointer
    EXPECT_EQ(codec::GetLE16(ifd0 + 2), 0x8769);
    // No text, or no known label: nothing built.
    s0 = se = sg = 64;
    EXPECT_EQ(BuildExifIfds("", 0, &p0, &s0, ifd0, &pe, &se, exif, &pg, &sg, gps, 0), 0);
    EXPECT_EQ(p0 + pe + pg + s0 + se + sg, 0);
    // A directory that would pass its blob's capacity is refused.
    s0 = se = sg = 10;
    EXPECT_EQ(BuildExifIfds("Flash: 16\n", 0, &p0, &s0, ifd0, &pe, &se, exif, &pg, &sg, gps, 0), -22);
}

TEST(MetadataCodec, MalformedValuesAreRefused) {
    const char* bad[] = {
        "Flash: 16",                              // no newline after the label
        "Subject Area: 5\n",                      // needs 2 to 4 values
        "Original Date Time: 2024:01:02 03:04:5\n",    // 18 characters
        "Original Date Time: 2024:01:02 03:04:055\n",  // 20 characters
        "EXIF Version: 0 2 2\n",                  // needs four numbers
        "GPS Latitude: 1/1 2/1 3\n",              // five numbers, two pairs
        "GPS Latitude Reference: \n",             // needs count 2
        "Flash: \n",                              // needs one number
        "Unique Image ID: 0123456789abcdef\n",    // needs 32 characters
    };
    for (const char* text : bad) {
        Built b = BuildTiff(text, false);
        EXPECT_EQ(b.status, -22) << text;
    }
    EXPECT_EQ(BuildTiff("Original Date Time: 2024:01:02 03:04:05\n", false).status, 0);
    EXPECT_EQ(BuildTiff("Unique Image ID: 0123456789abcdef0123456789abcdef\n", false).status, 0);
}

TEST(MetadataCodec, ReaderDropsWholeLinesThatDoNotFit) {
    std::string comment = "User Comments: ";
    for (int i = 0; i < 200; ++i) comment += (i ? ", " : "") + std::to_string(i % 10);
    Built b = BuildTiff(comment + "\nFlash: 9\n", false);
    ASSERT_EQ(b.status, 0);
    EXPECT_EQ(Parse(b.tiff, false, 100, "kept\n"), "kept\nFlash: 9\n");
    EXPECT_EQ(Parse(b.tiff, false, 8, "kept\n"), "kept\n");
}

// Hand-made directories: each must give fewer lines, never a read outside.
TEST(MetadataCodec, HostileDirectories) {
    auto entry = [](std::vector<uint8_t>& d, uint16_t tag, uint16_t type, uint32_t count, uint32_t value) {
        uint8_t e[12];
        codec::PutLE16(e, tag);
        codec::PutLE16(e + 2, type);
        codec::PutLE32(e + 4, count);
        codec::PutLE32(e + 8, value);
        d.insert(d.end(), e, e + 12);
    };
    {
        // BYTE x 8 at the window's end for a RATIONAL row: printed as rationals it would read 64 bytes.
        std::vector<uint8_t> d = {'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0};
        entry(d, 0x829A, TIFF_TYPE_BYTE, 8, 26);
        d.insert(d.end(), {0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8});
        EXPECT_EQ(Parse(d, false), "");
    }
    {
        // An Exif pointer back to IFD0, and a GPS pointer to itself: each directory once.
        std::vector<uint8_t> d = {'I', 'I', 42, 0, 8, 0, 0, 0, 3, 0};
        entry(d, 0x9209, TIFF_TYPE_SHORT, 1, 5);
        entry(d, 0x8769, TIFF_TYPE_LONG, 1, 8);
        entry(d, 0x8825, TIFF_TYPE_LONG, 1, 8);
        d.insert(d.end(), {0, 0, 0, 0});
        EXPECT_EQ(Parse(d, false), "Flash: 5\n");
    }
    {
        // Many pointers fanning out to the same few directories.
        std::vector<uint8_t> d = {'I', 'I', 42, 0, 8, 0, 0, 0, 100, 0};
        for (int i = 0; i < 100; ++i) entry(d, 0x8769, TIFF_TYPE_LONG, 1, 8);
        d.insert(d.end(), {0, 0, 0, 0});
        EXPECT_EQ(Parse(d, false), "");
    }
    {
        // Counts and offsets that point far outside, a count with the top bit set.
        std::vector<uint8_t> d = {'I', 'I', 42, 0, 8, 0, 0, 0, 3, 0};
        entry(d, 0x9286, TIFF_TYPE_UNDEFINED, 0xFFFFFFFF, 0xFFFFFFF0);
        entry(d, 0x8824, TIFF_TYPE_ASCII, 0x40000000, 30);
        entry(d, 0x829D, TIFF_TYPE_RATIONAL, 1, 0xFFFFFFFC);
        d.insert(d.end(), {0, 0, 0, 0});
        EXPECT_EQ(Parse(d, false), "");
        std::vector<uint8_t> neg = {'I', 'I', 42, 0, 8, 0, 0, 0, 0xFF, 0xFF};
        EXPECT_EQ(Parse(neg, false), "");
    }
    {
        // Unique Image ID only with count 33; resolution tags print nothing but give results.
        std::vector<uint8_t> d = {'I', 'I', 42, 0, 8, 0, 0, 0, 3, 0};
        entry(d, 0xA420, TIFF_TYPE_ASCII, 3, 0x4141);
        entry(d, 0x011A, TIFF_TYPE_RATIONAL, 1, 50);
        entry(d, 0x0128, TIFF_TYPE_SHORT, 1, 3);
        d.insert(d.end(), {0, 0, 0, 0});
        uint8_t r[8];
        codec::PutLE32(r, 600);
        codec::PutLE32(r + 4, 2);
        d.insert(d.end(), r, r + 8);
        char text[100] = "";
        double x = -1, y = -1;
        int32_t unit = -1;
        ParseExifIfd(text, sizeof text, 0, d.data(), d.size(), 0, 8, &x, &y, &unit);
        EXPECT_STREQ(text, "");
        EXPECT_EQ(x, 300.0);
        EXPECT_EQ(y, -1.0);
        EXPECT_EQ(unit, 3);
    }
}

// GPS directories and gain controls as earlier releases wrote them (GPS
// fields from the eleventh on numbered 0x0010 to 0x0030, gain control
// RATIONAL) still read back under their own labels; a directory in the
// standard's numbering reads by number.
TEST(MetadataCodec, EarlierNumberingReadsBack) {
    struct Entry {
        uint16_t tag, type;
        uint32_t count;
        std::vector<uint8_t> value;  // out of line when longer than 4 bytes
    };
    const std::vector<uint8_t> one = {1, 0, 0, 0, 1, 0, 0, 0}, two = {4, 0, 0, 0, 2, 0, 0, 0};
    const std::vector<uint8_t> datum = {'W', 'G', 'S', '-', '8', '4', 0};
    const std::vector<uint8_t> date = {'2', '0', '2', '4', ':', '0', '1', ':', '0', '2', 0};
    const struct {
        const char* name;
        std::vector<Entry> entries;
        const char* text;
    } cases[] = {
        {"old: a tag only it uses decides",
         {{0x0010, TIFF_TYPE_ASCII, 2, {'3', 0}}, {0x0029, TIFF_TYPE_ASCII, 11, date}},
         "GPS Measure Mode: 3\nGPS Date Stamp: 2024:01:02\n"},
        {"old: types vote (map datum ASCII at 0x0018)",
         {{0x0016, TIFF_TYPE_ASCII, 2, {'T', 0}}, {0x0018, TIFF_TYPE_ASCII, 7, datum}},
         "GPS Image Direction Reference: T\nGPS Map Datum: WGS-84\n"},
        {"standard: a tag only it uses decides",
         {{0x0010, TIFF_TYPE_ASCII, 2, {'M', 0}}, {0x001D, TIFF_TYPE_ASCII, 11, date}},
         "GPS Image Direction Reference: M\nGPS Date Stamp: 2024:01:02\n"},
        {"standard: types vote (bearing RATIONAL at 0x0018)",
         {{0x0012, TIFF_TYPE_ASCII, 7, datum}, {0x0018, TIFF_TYPE_RATIONAL, 1, one}},
         "GPS Map Datum: WGS-84\nGPS Destination Bearing: 1/1\n"},
        {"nothing either way reads as the standard's",
         {{0x0010, TIFF_TYPE_ASCII, 2, {'M', 0}}},
         "GPS Image Direction Reference: M\n"},
        {"gain control RATIONAL reads as its quotient",
         {{0xA407, TIFF_TYPE_RATIONAL, 1, two}},
         "Gain Control: 2\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> d = {'I', 'I', 42, 0, 8, 0, 0, 0, uint8_t(c.entries.size()), 0};
        uint32_t valueAt = uint32_t(8 + 2 + 12 * c.entries.size() + 4);
        std::vector<uint8_t> values;
        for (const Entry& e : c.entries) {
            uint8_t b[12] = {};
            codec::PutLE16(b, e.tag);
            codec::PutLE16(b + 2, e.type);
            codec::PutLE32(b + 4, e.count);
            if (e.value.size() <= 4 && e.type != TIFF_TYPE_RATIONAL) {
                std::memcpy(b + 8, e.value.data(), e.value.size());
            } else {
                codec::PutLE32(b + 8, valueAt + uint32_t(values.size()));
                values.insert(values.end(), e.value.begin(), e.value.end());
            }
            d.insert(d.end(), b, b + 12);
        }
        d.insert(d.end(), {0, 0, 0, 0});
        d.insert(d.end(), values.begin(), values.end());
        EXPECT_EQ(Parse(d, false), c.text);
    }
    // Text of earlier releases gives the gain control as a rational; it writes as the SHORT of its quotient.
    Built b = BuildTiff("Gain Control: 2/1\n", false);
    ASSERT_EQ(b.status, 0);
    EXPECT_EQ(Parse(b.tiff, false), "Gain Control: 2\n");
}

TEST(MetadataCodec, FindLabelValue) {
    char* value = nullptr;
    ASSERT_EQ(FindMetadataLabel("Artist: A B\nModel: X1\n", "Model: ", &value), 0);
    EXPECT_STREQ(value, "X1");
    Mem_Free(&value);
    ASSERT_EQ(FindMetadataLabel("Model: last", "Model: ", &value), 0);
    EXPECT_STREQ(value, "last");
    Mem_Free(&value);
    ASSERT_EQ(FindMetadataLabel("Artist: A\n", "Model: ", &value), 0);
    EXPECT_EQ(value, nullptr);
}

}  // namespace
