// Argb.h: the four-byte pixels the engine's exports take and give (alpha
// first), to and from the engine's own images.
//
//   Image_FromARGB, Image_ToARGB
#pragma once

#include <cstdint>

#include "engine/core/base/EngineImage.h"

// Four-byte pixels b0 b1 b2 b3 (b0 alpha) to colour bytes b3 b2 b1.
EngineStatus Image_FromARGB(EngineImage src, EngineImage* dest);
// Any image to four-byte pixels with the bytes of each pixel reversed; with
// alphaFlag 1, byte 0 then becomes alpha.
EngineStatus Image_ToARGB(EngineImage src, EngineImage* dest, int32_t alphaFlag, uint8_t alpha);
