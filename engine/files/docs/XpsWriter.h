// XpsWriter.h: the XPS package writer's entry, one raster page per call.
#pragma once

#include <cstdint>

#include "engine/core/EngineRecords.h"
#include "engine/files/docs/DocRecords.h"

// 0, -1, -2, -8, the encoders' errors, or -11 when the output buffer
// overflowed (*size then holds the length needed).
EngineStatus XpsWriter_WritePage(const OutputBinarizeParams& params, const uint8_t* preEncoded,
                                 int32_t preEncodedLength, EngineImage page,
                                 const ColorObjectRecord* regions, int32_t regionCount,
                                 const char* path, uint8_t* buffer, int32_t* size, int32_t append);
