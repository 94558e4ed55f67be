// PngEncoder.h: the chunk writers behind EncodePngImage (declared in
// ImageFiles.h), open for tests of the chunk layout.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/files/codecs/CodecIo.h"

// One chunk: length, type, data and the CRC-32 of type and data.
void PngWriteChunk(codec::ByteSink& out, const char type[4], const uint8_t* data, size_t length);
// The compressed stream as IDAT chunks of 8192 bytes, the last one shorter.
void PngWriteImageData(codec::ByteSink& out, const uint8_t* compressed, size_t length);
