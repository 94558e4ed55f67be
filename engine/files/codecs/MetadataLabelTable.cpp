// MetadataLabelTable.cpp: the labels of metadata text and the directory
// entries they stand for.
//
// How to read a row: label, tag, directory, TIFF type, allowed count (0, 0 is
// any count). The rows of each directory stand in the order the builder
// writes them, ascending by tag. ASCII counts include the terminating NUL: a
// date and time "YYYY:MM:DD hh:mm:ss" is 20, a GPS date 11, a reference
// letter 2, a 32-character unique image id 33.
//
// Tags and types are those of the Exif standard, so that every other reader
// names the fields as we do. Files of earlier releases numbered the GPS rows
// from the eleventh on by their position written in decimal and read as
// hexadecimal (position 10 as 0x0010) and wrote "Gain Control" as RATIONAL;
// the reader still knows that numbering (MetadataCodec.cpp).
#include "engine/files/codecs/MetadataCodec.h"

using D = MetadataDirectory;

// Maps the label text of metadata to the directory entry it stands for, as constant data that
// holds no logic and changes no state. A lookup can run either way: from a label to its directory,
// tag, type and count limits, or from a tag read in a file back to its label. Row order carries
// meaning: Exif, GPS and Ifd0 rows come first, and the ReaderOnly rows close the table. The size
// constant and the assertion below depend on that split. The last three rows have a null label, so
// code comparing labels must test for null first.
const MetadataLabelRow MetadataLabelTable[] = {
    {"Exposure Time: ", 0x829A, D::Exif, TIFF_TYPE_RATIONAL, 1, 1},
    {"F-Number: ", 0x829D, D::Exif, TIFF_TYPE_RATIONAL, 1, 1},
    {"Exposure Program: ", 0x8822, D::Exif, TIFF_TYPE_SHORT, 1, 1},
    {"Spectral Sensitivity: ", 0x8824, D::Exif, TIFF_TYPE_ASCII, 0, 0},
    {"ISO Speed Rating: ", 0x8827, D::Exif, TIFF_TYPE_SHORT, 0, 0},
    {"Opto-Electric Conversion Factor: ", 0x8828, D::Exif, TIFF_TYPE_UNDEFINED, 0, 0},
    {"EXIF Version: ", 0x9000, D::Exif, TIFF_TYPE_UNDEFINED, 4, 4},
    {"Original Date Time: ", 0x9003, D::Exif, TIFF_TYPE_ASCII, 20, 20},
    {"Digitized Date Time: ", 0x9004, D::Exif, TIFF_TYPE_ASCII, 20, 20},
    {"Shutter Speed Value: ", 0x9201, D::Exif, TIFF_TYPE_SRATIONAL, 1, 1},
    {"Aperture Value: ", 0x9202, D::Exif, TIFF_TYPE_RATIONAL, 1, 1},
    {"Brightness Value: ", 0x9203, D::Exif, TIFF_TYPE_SRATIONAL, 1, 1},
    {"Exposure Bias Value: ", 0x9204, D::Exif, TIFF_TYPE_SRATIONAL, 1, 1},
    {"Max Lens Aperature: ", 0x9205, D::Exif, TIFF_TYPE_RATIONAL, 1, 1},
    {"Subject Distance: ", 0x9206, D::Exif, TIFF_TYPE_RATIONAL, 1, 1},
    {"Metering Mode: ", 0x9207, D::Exif, TIFF_TYPE_SHORT, 1, 1},
    {"Light Source: ", 0x9208, D::Exif, TIFF_TYPE_SHORT, 1, 1},
    {"Flash: ", 0x9209, D::Exif, TIFF_TYPE_SHORT, 1, 1},
    {"Lens Focal Length: ", 0x920A, D::Exif, TIFF_TYPE_RATIONAL, 1, 1},
    {"Subject Area: ", 0x9214, D::Exif, TIFF_TYPE_SHORT, 2, 4},
    {"Manufacturer Notes: ", 0x927C, D::Exif, TIFF_TYPE_UNDEFINED, 0, 0},
    {"User Comments: ", 0x9286, D::Exif, TIFF_TYPE_UNDEFINED, 0, 0},
    {"Sub-Second Date Time: ", 0x9290, D::Exif, TIFF_TYPE_ASCII, 0, 0},
    {"Original Date Time Sub-Second: ", 0x9291, D::Exif, TIFF_TYPE_ASCII, 0, 0},
    {"Digitized Date Time Sub-Second: ", 0x9292, D::Exif, TIFF_TYPE_ASCII, 0, 0},
    {"FlashPix Version: ", 0xA000, D::Exif, TIFF_TYPE_UNDEFINED, 4, 4},
    {"Flash Energy: ", 0xA20B, D::Exif, TIFF_TYPE_RATIONAL, 1, 1},
    {"Spatial Frequency Response: ", 0xA20C, D::Exif, TIFF_TYPE_UNDEFINED, 0, 0},
    {"Subject Location: ", 0xA214, D::Exif, TIFF_TYPE_SHORT, 2, 2},
    {"Exposure Index: ", 0xA215, D::Exif, TIFF_TYPE_RATIONAL, 1, 1},
    {"Sensing Method: ", 0xA217, D::Exif, TIFF_TYPE_SHORT, 1, 1},
    {"File Source: ", 0xA300, D::Exif, TIFF_TYPE_UNDEFINED, 1, 1},
    {"Scene Type: ", 0xA301, D::Exif, TIFF_TYPE_UNDEFINED, 1, 1},
    {"CFA Pattern: ", 0xA302, D::Exif, TIFF_TYPE_UNDEFINED, 0, 0},
    {"Custom Rendered: ", 0xA401, D::Exif, TIFF_TYPE_SHORT, 1, 1},
    {"Exposure Mode: ", 0xA402, D::Exif, TIFF_TYPE_SHORT, 1, 1},
    {"White Balance: ", 0xA403, D::Exif, TIFF_TYPE_SHORT, 1, 1},
    {"Digital Zoom Ratio: ", 0xA404, D::Exif, TIFF_TYPE_RATIONAL, 1, 1},
    {"Focal Length 35mm Film: ", 0xA405, D::Exif, TIFF_TYPE_SHORT, 1, 1},
    {"Scene Capture Type: ", 0xA406, D::Exif, TIFF_TYPE_SHORT, 1, 1},
    {"Gain Control: ", 0xA407, D::Exif, TIFF_TYPE_SHORT, 1, 1},
    {"Contrast: ", 0xA408, D::Exif, TIFF_TYPE_SHORT, 1, 1},
    {"Saturation: ", 0xA409, D::Exif, TIFF_TYPE_SHORT, 1, 1},
    {"Sharpness: ", 0xA40A, D::Exif, TIFF_TYPE_SHORT, 1, 1},
    {"Device Setting Description: ", 0xA40B, D::Exif, TIFF_TYPE_UNDEFINED, 0, 0},
    {"Subject Distance Range: ", 0xA40C, D::Exif, TIFF_TYPE_SHORT, 1, 1},
    {"Unique Image ID: ", 0xA420, D::Exif, TIFF_TYPE_ASCII, 33, 33},
    {"GPS Tag Version: ", 0x0000, D::Gps, TIFF_TYPE_BYTE, 4, 4},
    {"GPS Latitude Reference: ", 0x0001, D::Gps, TIFF_TYPE_ASCII, 2, 2},
    {"GPS Latitude: ", 0x0002, D::Gps, TIFF_TYPE_RATIONAL, 3, 3},
    {"GPS Longitude Reference: ", 0x0003, D::Gps, TIFF_TYPE_ASCII, 2, 2},
    {"GPS Longitude: ", 0x0004, D::Gps, TIFF_TYPE_RATIONAL, 3, 3},
    {"GPS Altitude Reference: ", 0x0005, D::Gps, TIFF_TYPE_BYTE, 1, 1},
    {"GPS Altitude: ", 0x0006, D::Gps, TIFF_TYPE_RATIONAL, 1, 1},
    {"GPS Time Stamp: ", 0x0007, D::Gps, TIFF_TYPE_RATIONAL, 3, 3},
    {"GPS Satellites: ", 0x0008, D::Gps, TIFF_TYPE_ASCII, 0, 0},
    {"GPS Status: ", 0x0009, D::Gps, TIFF_TYPE_ASCII, 2, 2},
    {"GPS Measure Mode: ", 0x000A, D::Gps, TIFF_TYPE_ASCII, 2, 2},
    {"GPS Measurement Precision: ", 0x000B, D::Gps, TIFF_TYPE_RATIONAL, 1, 1},
    {"GPS Speed Reference: ", 0x000C, D::Gps, TIFF_TYPE_ASCII, 2, 2},
    {"GPS Receiver Speed: ", 0x000D, D::Gps, TIFF_TYPE_RATIONAL, 1, 1},
    {"GPS Track Reference: ", 0x000E, D::Gps, TIFF_TYPE_ASCII, 2, 2},
    {"GPS Movement Track: ", 0x000F, D::Gps, TIFF_TYPE_RATIONAL, 1, 1},
    {"GPS Image Direction Reference: ", 0x0010, D::Gps, TIFF_TYPE_ASCII, 2, 2},
    {"GPS Image Direction: ", 0x0011, D::Gps, TIFF_TYPE_RATIONAL, 1, 1},
    {"GPS Map Datum: ", 0x0012, D::Gps, TIFF_TYPE_ASCII, 0, 0},
    {"GPS Destination Latitude Reference: ", 0x0013, D::Gps, TIFF_TYPE_ASCII, 2, 2},
    {"GPS Destination Latitude: ", 0x0014, D::Gps, TIFF_TYPE_RATIONAL, 3, 3},
    {"GPS Destination Longitude Reference: ", 0x0015, D::Gps, TIFF_TYPE_ASCII, 2, 2},
    {"GPS Destination Longitude: ", 0x0016, D::Gps, TIFF_TYPE_RATIONAL, 3, 3},
    {"GPS Destination Bearing Reference: ", 0x0017, D::Gps, TIFF_TYPE_ASCII, 2, 2},
    {"GPS Destination Bearing: ", 0x0018, D::Gps, TIFF_TYPE_RATIONAL, 1, 1},
    {"GPS Destination Distance Reference: ", 0x0019, D::Gps, TIFF_TYPE_ASCII, 2, 2},
    {"GPS Destination Distance: ", 0x001A, D::Gps, TIFF_TYPE_RATIONAL, 1, 1},
    {"GPS Processing Method: ", 0x001B, D::Gps, TIFF_TYPE_UNDEFINED, 0, 0},
    {"GPS Area Information: ", 0x001C, D::Gps, TIFF_TYPE_UNDEFINED, 0, 0},
    {"GPS Date Stamp: ", 0x001D, D::Gps, TIFF_TYPE_ASCII, 11, 11},
    {"GPS Differential Correction: ", 0x001E, D::Gps, TIFF_TYPE_SHORT, 1, 1},
    {"Image Title: ", 0x010E, D::Ifd0, TIFF_TYPE_ASCII, 0, 0},
    {"Manufacturer: ", 0x010F, D::Ifd0, TIFF_TYPE_ASCII, 0, 0},
    {"Model: ", 0x0110, D::Ifd0, TIFF_TYPE_ASCII, 0, 0},
    {"Software Used: ", 0x0131, D::Ifd0, TIFF_TYPE_ASCII, 0, 0},
    {"File_Change_Date_Time: ", 0x0132, D::Ifd0, TIFF_TYPE_ASCII, 20, 20},
    {"Artist: ", 0x013B, D::Ifd0, TIFF_TYPE_ASCII, 0, 0},
    {"Copyright: ", 0x8298, D::Ifd0, TIFF_TYPE_ASCII, 0, 0},
    // Known to the reader only.
    {"Orientation: ", 0x0112, D::ReaderOnly, TIFF_TYPE_SHORT, 0, 0},
    {"Focal Plane X Resolution: ", 0xA20E, D::ReaderOnly, TIFF_TYPE_RATIONAL, 0, 0},
    {"Focal Plane Y Resolution: ", 0xA20F, D::ReaderOnly, TIFF_TYPE_RATIONAL, 0, 0},
    {"Focal Plane Resolution Unit: ", 0xA210, D::ReaderOnly, TIFF_TYPE_SHORT, 0, 0},
    {nullptr, 0x011A, D::ReaderOnly, TIFF_TYPE_RATIONAL, 0, 0},  // X resolution
    {nullptr, 0x011B, D::ReaderOnly, TIFF_TYPE_RATIONAL, 0, 0},  // Y resolution
    {nullptr, 0x0128, D::ReaderOnly, TIFF_TYPE_SHORT, 0, 0},     // resolution unit
};

// Whole array size divided by the size of one row, so the value follows the table when rows are
// added: 85 written rows and 7 reader rows give 92. Code that sees the array only as a declaration
// without a bound cannot apply sizeof to it and needs this constant to end its loop. A const
// object at namespace scope has internal linkage in C++ unless an extern declaration is seen
// first, so both the table and this count need such a declaration from the included header to be
// reachable from other source files.
const size_t MetadataLabelTableSize = sizeof MetadataLabelTable / sizeof MetadataLabelTable[0];

// Stops the build when the table and kMetadataWrittenRows drift apart. A new Exif, GPS or Ifd0 row
// needs the constant raised by one, while a new ReaderOnly row needs the 7 raised here: with 86
// written rows and the constant still 85, the sum 93 differs from 92 and compiling fails. Only the
// total is compared. Whether a row stands in the right block, ascending by tag, is left to whoever
// edits the table. The seven Ifd0 labels are also spelled out in kDescriptiveTags of
// TiffCodec.cpp, so a changed label has to be changed there as well.
static_assert(sizeof MetadataLabelTable / sizeof MetadataLabelTable[0] == kMetadataWrittenRows + 7,
              "85 written rows and 7 rows of the reader");
