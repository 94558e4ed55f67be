// The inputs a fuzzer drives: the Exif directory reader (alone and as a
// JPEG's APP1 segment) and the TIFF page counter, on arbitrary bytes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace filestest {
// Runs every reader on the bytes; returns 0 (crashes and out-of-bounds reads
// are what a fuzzer looks for).
int FuzzExifAndTiffCount(const uint8_t* data, size_t size);
}  // namespace filestest
