// ExifJpegSegment.h: building and reading the Exif APP1 segment of JPEG files.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/core/base/EngineRecords.h"
#include "engine/files/codecs/CodecIo.h"

// The density an Exif segment sets: JFIF units (1 per inch, 2 per cm, 0 none).
struct ExifDensity {
    bool found = false;
    uint16_t x = 0, y = 0;
    int32_t unit = 0;
};

// The APP1 data for the metadata text (without marker and length); *length 0
// when the text yields no directory. 0, -1 no memory, -22 malformed or too
// large for one segment.
EngineStatus BuildExifApp1(const char* metadata, codec::MemBlock* out, size_t* length);

// Appends the segment's metadata lines; false when the data is not Exif. The
// density is set when XResolution, YResolution and ResolutionUnit are all
// present and finite.
bool ReadExifApp1(const uint8_t* data, size_t length, char* metadata, int32_t capacity,
                  ExifDensity* density);
