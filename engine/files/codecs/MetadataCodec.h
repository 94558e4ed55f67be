// MetadataCodec.h: metadata text and the Exif/GPS directories that carry it.
//
//   BuildExifIfds     metadata text -> IFD0, Exif and GPS directory blobs
//   RelocateIfdBlob   a built blob moved to its final place (and byte order)
//   ParseExifIfd      a directory found in a file -> metadata text lines
//   FindMetadataLabel the value of the first occurrence of a label
//
// Metadata text is lines of a label from MetadataLabelTable ("Exposure
// Time: ", "GPS Latitude: ", "Model: ", ...), the value and "\n". The same
// table drives both directions, so text written through this codec reads back
// in the same words. Tags and types are the Exif standard's. Files of earlier
// releases numbered the GPS fields from the eleventh on 0x0010 to 0x0030
// (where the standard has 0x000A to 0x001E) and wrote "Gain Control" as
// RATIONAL; the reader recognises such a GPS directory by its tags and types
// and reads it in that numbering, and takes a rational gain control as its
// quotient, so those files still read back in the same words.
//
// An IfdBlob is one directory in TIFF layout: entry count, 12-byte entries,
// a next-directory link of 0, then the out-of-line values in entry order.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/core/base/EngineRecords.h"

enum : uint16_t {
    TIFF_TYPE_BYTE = 1,
    TIFF_TYPE_ASCII = 2,
    TIFF_TYPE_SHORT = 3,
    TIFF_TYPE_LONG = 4,
    TIFF_TYPE_RATIONAL = 5,
    TIFF_TYPE_UNDEFINED = 7,
    TIFF_TYPE_SLONG = 9,
    TIFF_TYPE_SRATIONAL = 10,
};

enum : uint16_t {
    EXIF_TAG_EXIF_IFD = 0x8769,  // 34665
    EXIF_TAG_GPS_IFD = 0x8825,   // 34853
};

enum class MetadataDirectory : uint8_t { Ifd0, Exif, Gps, ReaderOnly };

struct MetadataLabelRow {
    const char* label;        // null for the rows that print no line
    uint16_t tag;
    MetadataDirectory directory;
    uint16_t type;            // type written, and the printing type
    uint16_t minCount;        // 0 and 0: any count
    uint16_t maxCount;
};

// The 85 labelled rows in the builder's order, then the rows only the reader
// knows.
extern const MetadataLabelRow MetadataLabelTable[];
extern const size_t MetadataLabelTableSize;       // all rows
constexpr size_t kMetadataWrittenRows = 85;

// Builds the directories. Each size is the blob's capacity on entry and the
// bytes used on return (0 for an empty directory); each present flag is 1
// when its directory got an entry. A null IFD0 blob builds no IFD0. Returns
// 0, -1 no memory, or -22 for a malformed value (a label without "\n" after
// it, a count outside its row's range, or a blob that would pass its
// capacity).
EngineStatus BuildExifIfds(const char* text, uint32_t base,
                           int32_t* ifd0Present, int32_t* ifd0Size, uint8_t* ifd0Blob,
                           int32_t* exifPresent, int32_t* exifSize, uint8_t* exifBlob,
                           int32_t* gpsPresent, int32_t* gpsSize, uint8_t* gpsBlob,
                           int32_t bigEndian);

// Adds delta to the blob's value offsets, points its Exif pointer at delta +
// exifDistance and its GPS pointer at delta + exifDistance + gpsDistance, and
// turns the whole blob big-endian when asked. Each built blob goes through it
// once.
void RelocateIfdBlob(uint8_t* blob, int32_t size, uint32_t delta, int32_t bigEndian,
                     uint32_t exifDistance, uint32_t gpsDistance);

// Appends one line per recognised entry of the directory at dirOffset (and of
// the Exif and GPS directories it points to) behind the text's current
// content, never past capacity (a line that does not fit is left out whole).
// window holds the bytes from windowOffset on. The resolution results are
// written only when the chain holds tags 0x011A, 0x011B, 0x0128.
void ParseExifIfd(char* text, int32_t capacity, int32_t bigEndian, const uint8_t* window,
                  size_t windowLength, uint32_t windowOffset, uint32_t dirOffset,
                  double* xResolution, double* yResolution, int32_t* resolutionUnit);

// The characters after the first occurrence of the label up to the next "\n"
// or the text's end, in a new block from Mem_Alloc owned by the caller (null
// when the label does not occur). 0, or -1 when the block cannot be allocated.
EngineStatus FindMetadataLabel(const char* text, const char* label, char** value);
