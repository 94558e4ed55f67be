// Metadata in files: the Exif APP1 of JPEG files and the Exif and GPS
// directories of TIFF files, checked with exiftool and libtiff's tiffdump in
// both directions.
#include <cstring>

#include "FilesTestUtil.h"
#include "TiffFixture.h"
#include "engine/files/codecs/MetadataCodec.h"

using namespace filestest;

namespace {

// One Exif line and one GPS line, and nothing for IFD0, so a file written with this text needs
// both sub-directories while its IFD0 gains only the two pointers to them.
const char kTwoLines[] = "Exposure Time: 1/250\nGPS Latitude: 51/1, 30/1, 1234/100\n";

// Reads one page with a metadata buffer and returns the lines it gave. A failed read is reported
// by EXPECT and does not stop the test, so the caller then compares whatever text is in the
// buffer. The message is handed out after a successful read too, because that is where warnings
// show up.
std::string ReadMetadata(const std::string& path, int32_t page = 0, int32_t* dpi = nullptr,
                         std::string* messages = nullptr) {
    char meta[8000] = "";
    char message[2000] = "";
    int32_t count = 0;
    EngineImage im{};
    EXPECT_EQ(ReadImageFromFileByType(path.c_str(), &im, page, &count, meta, sizeof meta, message, 2000), 0)
        << message;
    if (dpi) *dpi = im.xDpi;
    if (messages) *messages = message;
    FreeImageFileRecord(&im);
    return meta;
}

// Hands the writer's status back unchecked, so that tests can also expect a refusal such as -22.
// In these tests type 2 goes with JPEG paths and type 3 with TIFF paths.
EngineStatus WriteWith(const std::string& path, int32_t type, const EngineImage& im, const char* metadata,
                       bool append = false) {
    char message[2000] = "";
    return append ? AppendImageToFileByType(path.c_str(), type, 80, im, metadata, message, 2000)
                  : WriteImageToFileByType(path.c_str(), type, 80, im, metadata, message, 2000);
}

// Position of the first marker of that code in a JPEG, or npos.
size_t FindMarker(const std::vector<uint8_t>& b, uint8_t code) {
    // Starts after the two-byte SOI marker. The bound keeps both the marker and the two length
    // bytes inside the buffer.
    for (size_t i = 2; i + 4 <= b.size();) {
        if (b[i] != 0xFF) return std::string::npos;
        if (b[i + 1] == code) return i;
        // Compressed data follows the start of scan without segment lengths, so the walk has to
        // end here. The code is compared first, which lets a caller look for 0xDA itself.
        if (b[i + 1] == 0xDA) return std::string::npos;
        // The big-endian length counts its own two bytes but not the marker's two. A segment at 2
        // with length 16 is therefore followed by one at 2 + 2 + 16 = 20.
        i += 2 + size_t(b[i + 2] << 8 | b[i + 3]);
    }
    return std::string::npos;
}

TEST(ExifJpeg, SegmentLayoutAndReadBack) {
    Image im(24, 3, 32, 16, 300);
    PaintColour(im.im);
    const std::string path = TempPath("exif.jpg");
    ASSERT_EQ(WriteWith(path, 2, im.im, kTwoLines), 0);
    std::vector<uint8_t> b = ReadBytes(path);
    EXPECT_EQ(b[2], 0xFF);
    EXPECT_EQ(b[3], 0xE0);  // JFIF first
    // The JFIF marker sits at 2 and its length field at 4. Since the length counts from its own
    // first byte, the next segment starts at 4 + length, and the Exif segment has to be exactly
    // there.
    size_t app1 = 4 + size_t(b[4] << 8 | b[5]);
    ASSERT_EQ(app1, FindMarker(b, 0xE1));
    const uint8_t prefix[] = {0xFF, 0xE1};
    EXPECT_EQ(std::memcmp(&b[app1], prefix, 2), 0);
    // Skips the marker and the length. The 14 bytes are the six of the Exif identifier, then the
    // TIFF header: MM for big-endian, 42 (the asterisk) and the offset 8 of IFD0. It takes memcmp
    // because the text holds zero bytes.
    EXPECT_EQ(std::memcmp(&b[app1 + 4], "Exif\0\0MM\0*\0\0\0\x08", 14), 0);
    // 4 bytes of marker and length, 6 of identifier and 8 of TIFF header come before the
    // directory.
    const size_t ifd0 = app1 + 4 + 6 + 8;
    EXPECT_EQ(b[ifd0] << 8 | b[ifd0 + 1], 2);  // the two pointers only
    EXPECT_EQ(b[ifd0 + 2] << 8 | b[ifd0 + 3], 0x8769);
    // A directory is a two-byte count followed by 12-byte entries, so the second entry's tag is at
    // 2 + 12 = 14.
    EXPECT_EQ(b[ifd0 + 14] << 8 | b[ifd0 + 15], 0x8825);
    EXPECT_EQ(ReadMetadata(path), kTwoLines);
    std::string tool = MustRun("exiftool -G1 -a -s -n '" + path + "'");
    // 1/250 is 0.004. The latitude is 51 + 30/60 + 12.34/3600 = 51.50343 degrees, of which only
    // the leading digits are matched.
    EXPECT_NE(tool.find("[ExifIFD]       ExposureTime                    : 0.004"), std::string::npos) << tool;
    EXPECT_NE(tool.find("[GPS]           GPSLatitude                     : 51.5034"), std::string::npos) << tool;
    std::string verbose = MustRun("exiftool -v3 '" + path + "'");
    // Leaving off the first letter matches the word with either a capital or a small w.
    EXPECT_EQ(verbose.find("arning"), std::string::npos) << verbose;
}

TEST(ExifJpeg, WhichDirectoriesAreWritten) {
    Image im(8, 1, 16, 16);
    const std::string path = TempPath("ifd0.jpg");
    ASSERT_EQ(WriteWith(path, 2, im.im, "Model: X1\nArtist: A B\n"), 0);
    std::vector<uint8_t> b = ReadBytes(path);
    size_t app1 = FindMarker(b, 0xE1);
    ASSERT_NE(app1, std::string::npos);
    const size_t ifd0 = app1 + 4 + 6 + 8;
    // Both lines belong to IFD0, so its two entries are the tags themselves. A pointer to an empty
    // Exif or GPS directory would raise this count.
    EXPECT_EQ(b[ifd0] << 8 | b[ifd0 + 1], 2);
    EXPECT_EQ(b[ifd0 + 2] << 8 | b[ifd0 + 3], 0x0110);
    EXPECT_EQ(b[ifd0 + 14] << 8 | b[ifd0 + 15], 0x013B);
    EXPECT_EQ(ReadMetadata(path), "Model: X1\nArtist: A B\n");
    std::string tool = MustRun("exiftool -G1 -a -s '" + path + "'");
    EXPECT_NE(tool.find("[IFD0]          Model                           : X1"), std::string::npos) << tool;
    EXPECT_NE(tool.find("[IFD0]          Artist                          : A B"), std::string::npos) << tool;

    // Empty text and text with no known label both count as nothing to write: the status is 0 and
    // no APP1 appears.
    for (const char* none : {"", "nothing known\n"}) {
        ASSERT_EQ(WriteWith(path, 2, im.im, none), 0);
        EXPECT_EQ(FindMarker(ReadBytes(path), 0xE1), std::string::npos);
    }
    // A malformed value: the file is written whole, without the segment, and the writer says so.
    EXPECT_EQ(WriteWith(path, 2, im.im, "Subject Area: 1\n"), -22);
    // The bytes held so far are those of an earlier file, so they are read again before the marker
    // search.
    b = ReadBytes(path);
    EXPECT_EQ(FindMarker(b, 0xE1), std::string::npos);
    Image back;
    EXPECT_EQ(ReadFile(path, &back.im), 0);
    // Directories too large for one segment are refused, never written with a wrapped length.
    std::string huge = "User Comments: ";
    // Each number becomes one byte of the value. 70000 bytes exceed the 65535 that a segment's
    // 16-bit length can state; wrapped, they would read as 4464.
    for (int i = 0; i < 70000; ++i) huge += "1 ";
    huge += "\n";
    EXPECT_EQ(WriteWith(path, 2, im.im, huge.c_str()), -22);
    EXPECT_EQ(FindMarker(ReadBytes(path), 0xE1), std::string::npos);
}

// The file is written with a JFIF density of 72 and then given 300 in IFD0, so the dpi read back
// tells which of the two sources was used.
TEST(ExifJpeg, ResolutionFromTheExifSegment) {
    Image im(8, 1, 16, 16, 72);
    const std::string path = TempPath("res.jpg");
    ASSERT_EQ(WriteWith(path, 2, im.im, nullptr), 0);
    MustRun("exiftool -q -overwrite_original -IFD0:XResolution=300 -IFD0:YResolution=300 "
            "-IFD0:ResolutionUnit=inches '" + path + "'");
    int32_t dpi = 0;
    ReadMetadata(path, 0, &dpi);
    EXPECT_EQ(dpi, 300);
    // Without a metadata buffer the JFIF density stands.
    Image plain;
    // ReadFile passes a null metadata buffer with capacity 0, unlike ReadMetadata.
    ASSERT_EQ(ReadFile(path, &plain.im), 0);
    EXPECT_EQ(plain.im.xDpi, 72);
    // Assigning nothing deletes the tag. The 300 then stands without a unit, and the reader is
    // expected to fall back to the JFIF density.
    MustRun("exiftool -q -overwrite_original -IFD0:ResolutionUnit= '" + path + "'");
    ReadMetadata(path, 0, &dpi);
    EXPECT_EQ(dpi, 72);
    // An XMP APP1 gives no lines.
    MustRun("exiftool -q -overwrite_original -all= -XMP-dc:Title=x '" + path + "'");
    // XMP uses the same 0xE1 marker as Exif, so the marker alone must not make the reader take the
    // segment for a directory.
    EXPECT_EQ(ReadMetadata(path), "");
}

// Both byte orders of a segment read the same lines: the twin's segment is
// built little-endian and put in place of the big-endian one.
TEST(ExifJpeg, LittleEndianTwinReadsTheSame) {
    Image im(8, 1, 16, 16);
    const std::string mm = TempPath("mm.jpg"), ii = TempPath("ii.jpg");
    const char text[] = "Model: Z\nISO Speed Rating: 100, 200, 400\nFlash: 16\nGPS Altitude: 120/1\n";
    ASSERT_EQ(WriteWith(mm, 2, im.im, text), 0);
    std::vector<uint8_t> jpeg = ReadBytes(mm);
    const size_t app1 = FindMarker(jpeg, 0xE1);
    ASSERT_NE(app1, std::string::npos);
    const size_t app1End = app1 + 2 + size_t(jpeg[app1 + 2] << 8 | jpeg[app1 + 3]);

    // Each directory gets its own buffer. The sizes go in as capacities and come back as the bytes
    // used, which the calls and inserts below rely on.
    std::vector<uint8_t> ifd0(200), exif(200), gps(200);
    int32_t p0 = 0, pe = 0, pg = 0, s0 = 200, se = 200, sg = 200;
    ASSERT_EQ(BuildExifIfds(text, 0, &p0, &s0, ifd0.data(), &pe, &se, exif.data(), &pg, &sg, gps.data(), 0), 0);
    // The directories will lie back to back after the 8-byte TIFF header, and their offsets count
    // from that header. With s0 = 50 and se = 60, Exif starts at 58 and GPS at 118. Only IFD0
    // holds pointers to the other two, so only its call gets their sizes.
    RelocateIfdBlob(ifd0.data(), s0, 8, 0, uint32_t(s0), uint32_t(se));
    RelocateIfdBlob(exif.data(), se, 8 + uint32_t(s0), 0, 0, 0);
    RelocateIfdBlob(gps.data(), sg, 8 + uint32_t(s0 + se), 0, 0, 0);
    // The two zeros after the marker hold the place of the length until the segment is complete.
    // From II onward the numbers are little-endian: 42, then the offset 8.
    std::vector<uint8_t> seg = {0xFF, 0xE1, 0, 0, 'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 0x2A, 0, 8, 0, 0, 0};
    seg.insert(seg.end(), ifd0.begin(), ifd0.begin() + s0);
    seg.insert(seg.end(), exif.begin(), exif.begin() + se);
    seg.insert(seg.end(), gps.begin(), gps.begin() + sg);
    // The JPEG length stays big-endian whatever the byte order of the directories inside, and
    // leaves out the two marker bytes.
    seg[2] = uint8_t((seg.size() - 2) >> 8);
    seg[3] = uint8_t(seg.size() - 2);
    std::vector<uint8_t> twin(jpeg.begin(), jpeg.begin() + long(app1));
    twin.insert(twin.end(), seg.begin(), seg.end());
    twin.insert(twin.end(), jpeg.begin() + long(app1End), jpeg.end());
    WriteBytes(ii, twin);
    // Confirms with an outside reader that the twin really is little-endian; without this, equal
    // lines would prove nothing about the second byte order.
    std::string tool = MustRun("exiftool -s -ExifByteOrder -Model '" + ii + "'");
    EXPECT_NE(tool.find("Little-endian"), std::string::npos) << tool;
    EXPECT_NE(tool.find(": Z"), std::string::npos) << tool;
    EXPECT_EQ(ReadMetadata(mm), text);
    EXPECT_EQ(ReadMetadata(ii), text);
}

// What exiftool writes into JPEG and TIFF files, the engine reads in its own words.
TEST(ExifFiles, FilesWrittenByExiftool) {
    for (const char* name : {"tool.jpg", "tool.tif"}) {
        SCOPED_TRACE(name);
        const std::string path = TempPath(name);
        MustRun("/usr/bin/convert -size 16x16 xc:gray -compress none '" + path + "'");
        // The # after Flash makes exiftool take 16 as the raw value instead of looking it up as a
        // description.
        MustRun("exiftool -q -overwrite_original -ExposureTime=1/60 -FNumber=2.8 -ISO=400 -ExifIFD:Flash#=16 "
                "-Model=Cam -Artist='A B' -DateTimeOriginal='2024:01:02 03:04:05' "
                "-ExposureCompensation=-0.6666667 -GPSLatitude=51.5 -GPSLatitudeRef=N -GPSAltitude=120 "
                "-UserComment=hello -Copyright=C -GPSMapDatum=WGS-84 -GPSDateStamp=2024:01:02 '" + path + "'");
        std::string text = ReadMetadata(path);
        // The expected fractions are the ones stored in the file: 2.8 as 14/5, and 51.5 degrees as
        // 51, 30 and 0. The user comment begins with its eight-byte character code, ASCII and
        // three zeros, before the five letters of hello.
        std::vector<std::string> lines = {"Exposure Time: 1/60\n", "F-Number: 14/5\n", "ISO Speed Rating: 400\n",
                                          "Flash: 16\n", "Original Date Time: 2024:01:02 03:04:05\n",
                                          "Exposure Bias Value: -6666667/10000000\n",
                                          "User Comments: 65, 83, 67, 73, 73, 0, 0, 0, 104, 101, 108, 108, 111\n",
                                          "GPS Latitude Reference: N\n", "GPS Latitude: 51/1, 30/1, 0/1\n",
                                          "GPS Altitude: 120/1\n"};
        // IFD0's own tags come back from JPEG files only: in a TIFF they are the page's tags.
        if (std::string(name) == "tool.jpg")
            for (const char* l : {"Model: Cam\n", "Artist: A B\n", "Copyright: C\n"}) lines.push_back(l);
        // Each line is searched for on its own, so neither the order nor further lines from the
        // tool matter.
        for (const std::string& line : lines) EXPECT_NE(text.find(line), std::string::npos) << line << " in\n" << text;
        // Fields past the tenth GPS one keep their standard names.
        EXPECT_NE(text.find("GPS Map Datum: WGS-84\n"), std::string::npos) << text;
        EXPECT_NE(text.find("GPS Date Stamp: 2024:01:02\n"), std::string::npos) << text;
        // No speed reference was written, so finding this label would mean that another field had
        // been given the wrong name.
        EXPECT_EQ(text.find("GPS Speed Reference: "), std::string::npos) << text;
    }
}

// Every Exif and GPS row written into a JPEG and a TIFF: exiftool names each
// entry by its tag as the row's label does, finds no entry of a non-standard
// type, and our reader gives the text back.
TEST(ExifFiles, EveryRowCarriesTheStandardTagAndType) {
    // exiftool's name for each Exif and GPS row, in table order. Maker notes
    // it does not recognise it reports only as a warning.
    static const char* const kNames[] = {
        "ExposureTime", "FNumber", "ExposureProgram", "SpectralSensitivity", "ISO",
        "Opto-ElectricConvFactor", "ExifVersion", "DateTimeOriginal", "CreateDate", "ShutterSpeedValue",
        "ApertureValue", "BrightnessValue", "ExposureCompensation", "MaxApertureValue", "SubjectDistance",
        "MeteringMode", "LightSource", "Flash", "FocalLength", "SubjectArea", nullptr, "UserComment",
        "SubSecTime", "SubSecTimeOriginal", "SubSecTimeDigitized", "FlashpixVersion", "FlashEnergy",
        "SpatialFrequencyResponse", "SubjectLocation", "ExposureIndex", "SensingMethod", "FileSource",
        "SceneType", "CFAPattern", "CustomRendered", "ExposureMode", "WhiteBalance", "DigitalZoomRatio",
        "FocalLengthIn35mmFormat", "SceneCaptureType", "GainControl", "Contrast", "Saturation", "Sharpness",
        "DeviceSettingDescription", "SubjectDistanceRange", "ImageUniqueID",
        "GPSVersionID", "GPSLatitudeRef", "GPSLatitude", "GPSLongitudeRef", "GPSLongitude", "GPSAltitudeRef",
        "GPSAltitude", "GPSTimeStamp", "GPSSatellites", "GPSStatus", "GPSMeasureMode", "GPSDOP", "GPSSpeedRef",
        "GPSSpeed", "GPSTrackRef", "GPSTrack", "GPSImgDirectionRef", "GPSImgDirection", "GPSMapDatum",
        "GPSDestLatitudeRef", "GPSDestLatitude", "GPSDestLongitudeRef", "GPSDestLongitude", "GPSDestBearingRef",
        "GPSDestBearing", "GPSDestDistanceRef", "GPSDestDistance", "GPSProcessingMethod", "GPSAreaInformation",
        "GPSDateStamp", "GPSDifferential",
    };
    std::string text;
    std::vector<const MetadataLabelRow*> rows;
    // The text follows the table's order, and the read-back below is compared as a whole, so the
    // reader has to give the lines in that same order.
    for (size_t i = 0; i < kMetadataWrittenRows; ++i) {
        const MetadataLabelRow& row = MetadataLabelTable[i];
        if (row.directory == MetadataDirectory::Ifd0) continue;
        rows.push_back(&row);
        text += std::string(row.label) + SampleMetadataValue(row) + "\n";
    }
    // Names and rows are paired by index alone. This stops the test before a table of another
    // length could be read past its end.
    ASSERT_EQ(rows.size(), sizeof kNames / sizeof kNames[0]);
    Image im(24, 3, 32, 16, 300);
    PaintColour(im.im);
    for (const char* name : {"rows.jpg", "rows.tif"}) {
        SCOPED_TRACE(name);
        const std::string path = TempPath(name);
        ASSERT_EQ(WriteWith(path, std::string(name).find("jpg") != std::string::npos ? 2 : 3, im.im, text.c_str()), 0);
        EXPECT_EQ(ReadMetadata(path), text);
        std::string tool = MustRun("exiftool -a -G1 -s -H -n '" + path + "'");
        for (size_t i = 0; i < rows.size(); ++i) {
            // The row without a name is still covered by the text comparison above.
            if (!kNames[i]) continue;
            char id[16];
            // The name is closed with a space in the search, so that GPSLatitude cannot match the
            // start of GPSLatitudeRef.
            std::snprintf(id, sizeof id, "0x%04x ", rows[i]->tag);
            const std::string group = rows[i]->directory == MetadataDirectory::Gps ? "[GPS]" : "[ExifIFD]";
            size_t at = tool.find(id + std::string(kNames[i]) + " ");
            EXPECT_NE(at, std::string::npos) << rows[i]->label << "as " << id << kNames[i] << " in\n" << tool;
            if (at != std::string::npos) {
                // The nearest group name before the match has to start the same output line. On
                // the first line rfind gives npos, and npos + 1 wraps to 0, the start of the text.
                EXPECT_EQ(tool.rfind(group, at), tool.rfind('\n', at) + 1) << rows[i]->label;
            }
        }
        std::string checks = MustRun("exiftool -validate -warning -a '" + path + "'");
        EXPECT_EQ(checks.find("Non-standard format"), std::string::npos) << checks;
    }
}

TEST(ExifTiff, PointersAndReadBack) {
    Image im(1, 1, 40, 30, 300);
    PaintBilevel(im.im);
    const std::string path = TempPath("exif.tif");
    ASSERT_EQ(WriteWith(path, 3, im.im, kTwoLines), 0);
    std::string dump = MustRun("tiffdump '" + path + "'");
    // Each pointer has to be a single LONG; the bracket opens tiffdump's list of values.
    EXPECT_NE(dump.find("34665 (0x8769) LONG (4) 1<"), std::string::npos) << dump;
    EXPECT_NE(dump.find("34853 (0x8825) LONG (4) 1<"), std::string::npos) << dump;
    // The order of the redirections matters: errors go to the captured output first, and only then
    // is the normal output dropped.
    std::string info = MustRun("tiffinfo -D '" + path + "' 2>&1 >/dev/null");
    EXPECT_EQ(info.find("rror"), std::string::npos) << info;
    EXPECT_EQ(ReadMetadata(path), kTwoLines);
    std::string tool = MustRun("exiftool -G1 -a -s -n '" + path + "'");
    EXPECT_NE(tool.find("[ExifIFD]       ExposureTime                    : 0.004"), std::string::npos) << tool;
    EXPECT_NE(tool.find("[GPS]           GPSLatitude                     : 51.5034"), std::string::npos) << tool;
    // The same from memory.
    char message[2000] = "";
    int32_t size = 0;
    // With no buffer this call only asks for the size. Its status is not looked at; the second
    // call, into a buffer of that size, has to succeed.
    WriteImageToBufferByType(nullptr, &size, 3, 0, im.im, kTwoLines, message, 2000);
    std::vector<uint8_t> mem(static_cast<size_t>(size));
    ASSERT_EQ(WriteImageToBufferByType(mem.data(), &size, 3, 0, im.im, kTwoLines, message, 2000), 0);
    EXPECT_EQ(mem, ReadBytes(path));
    char meta[1000] = "";
    int32_t count = 0;
    EngineImage back{};
    ASSERT_EQ(ReadImageFromBufferByType(mem.data(), mem.size(), &back, 0, &count, meta, sizeof meta, message, 2000), 0);
    EXPECT_STREQ(meta, kTwoLines);
    // The same record is filled again below, so its first image is released here.
    FreeImageFileRecord(&back);
    // A capacity of 0 leaves the caller's text alone.
    strcpy(meta, "untouched");
    ASSERT_EQ(ReadImageFromBufferByType(mem.data(), mem.size(), &back, 0, &count, meta, 0, message, 2000), 0);
    EXPECT_STREQ(meta, "untouched");
    FreeImageFileRecord(&back);
}

TEST(ExifTiff, EachPageGivesItsOwnLinesAlsoInBigEndianFiles) {
    Image gray(8, 1, 24, 16, 200);
    PaintGray(gray.im);
    const std::string le = TempPath("pages.tif"), be = TempPath("pages-be.tif");
    ASSERT_EQ(WriteWith(le, 3, gray.im, "Flash: 1\nGPS Altitude: 10/1\n"), 0);
    // Gives a big-endian file for the engine to append to, as its own writer starts files in
    // little-endian order.
    MustRun("tiffcp -B '" + le + "' '" + be + "'");
    for (const std::string& path : {le, be}) {
        SCOPED_TRACE(path);
        // The appended page has to follow the byte order the file already has, including inside
        // its Exif and GPS directories.
        ASSERT_EQ(WriteWith(path, 3, gray.im, "Flash: 2\nGPS Altitude: 20/1\n", true), 0);
        std::string info = MustRun("tiffinfo -D '" + path + "' 2>&1 >/dev/null");
        EXPECT_EQ(info.find("rror"), std::string::npos) << info;
        std::string second = ReadMetadata(path, 1);
        EXPECT_EQ(second, "Flash: 2\nGPS Altitude: 20/1\n");
        // Only this file's first page was written by the engine; the other's came through tiffcp.
        if (path == le) {
            EXPECT_EQ(ReadMetadata(path, 0), "Flash: 1\nGPS Altitude: 10/1\n");
        }
        std::string tool = MustRun("exiftool -G1 -a -s -n '" + path + "'");
        EXPECT_NE(tool.find("ExifByteOrder                   : " + std::string(path == be ? "MM" : "II")),
                  std::string::npos) << tool;
    }
}

TEST(ExifTiff, PointerOfTheWrongTypeIsSkippedWithAWarning) {
    TiffMaker m;
    // An Exif pointer (34665) of type 3, SHORT, where the writer's own files have a LONG.
    m.AddGrayPage(4, 4, {{34665, 3, 1, m.U16(8)}});
    const std::string path = TempPath("short.tif");
    WriteBytes(path, m.Bytes());
    std::string messages;
    EXPECT_EQ(ReadMetadata(path, 0, nullptr, &messages), "");
    // ReadMetadata has already required status 0, so the bad pointer costs the lines and leaves a
    // message, not a failed read.
    EXPECT_NE(messages.find("\"EXIF_IFD\""), std::string::npos) << messages;
}

}  // namespace
