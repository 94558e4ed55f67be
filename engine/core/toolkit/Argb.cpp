// Argb.cpp: the exports' four-byte pixels to and from engine images.
#include "engine/core/toolkit/Argb.h"

#include "engine/core/base/Mem.h"
#include "engine/core/toolkit/Color.h"

// Drops the alpha byte and reverses the other three, giving a new 24-bit image with the source's
// size and resolutions.
EngineStatus Image_FromARGB(EngineImage src, EngineImage* dest) {
    if (dest == nullptr) return Engine_Error(ENGINE_BAD_ARGUMENT);
    // Cleared ahead of the checks, so a refused source leaves dest cleared rather than holding old
    // fields.
    Image_Clear(dest);
    if (src.channels != 4 || src.width <= 0 || src.height <= 0 || !Image_IsValid(src))
        return Engine_Error(ENGINE_BAD_ARGUMENT);
    EngineStatus rc = Image_Alloc(dest, 24, 3, -1, src.width, src.height, src.xDpi, src.yDpi, 0);
    if (rc != ENGINE_OK) return rc;
    for (int32_t y = 0; y < src.height; ++y) {
        const uint8_t* s = src.rows[y];
        uint8_t* d = dest->rows[y];
        for (int32_t x = 0; x < src.width; ++x, s += 4, d += 3) {
            // Source bytes FF 10 20 30 become 30 20 10; s[0], the alpha, is never read.
            d[0] = s[3];
            d[1] = s[2];
            d[2] = s[1];
        }
    }
    return ENGINE_OK;
}

// Works in two passes: the source is first brought to four bytes per pixel in the engine's own
// order, then each pixel is reversed in place.
EngineStatus Image_ToARGB(EngineImage src, EngineImage* dest, int32_t alphaFlag, uint8_t alpha) {
    if (dest == nullptr) return Engine_Error(ENGINE_BAD_ARGUMENT);
    Image_Clear(dest);
    if (!Image_IsValid(src)) return Engine_Error(ENGINE_BAD_ARGUMENT);
    // Converted pixels leave their fourth byte alone: allocate those zeroed,
    // so that byte 0 of the result is 0 without the alpha flag.
    EngineStatus rc = Image_Alloc(dest, 24, 4, -1, src.width, src.height, src.xDpi, src.yDpi,
                                  src.channels == 4 ? 0 : 1);
    if (rc != ENGINE_OK) return rc;
    // Depth is tested before channels, so the last two branches see only deeper images. The
    // three-channel converter gives no status, and rc keeps the allocation's success.
    if (src.bits == 1) rc = Convert_BitonalToDeep(src, dest);
    else if (src.bits == 8) rc = Convert_GrayToRGB(src, dest);
    else if (src.channels == 3) Convert_RGBToRGBX(src, dest);
    else rc = Image_CopyPixelsInto(src, dest);
    if (rc != ENGINE_OK) return rc;
    for (int32_t y = 0; y < dest->height; ++y) {
        uint8_t* p = dest->rows[y];
        for (int32_t x = 0; x < dest->width; ++x, p += 4) {
            // Bytes 0 and 1 are saved because the next two lines overwrite them. 30 20 10 00
            // becomes 00 10 20 30, and with alphaFlag 1 and alpha FF it ends as FF 10 20 30.
            uint8_t b0 = p[0], b1 = p[1];
            p[0] = p[3];
            p[1] = p[2];
            p[2] = b1;
            p[3] = b0;
            if (alphaFlag == 1) p[0] = alpha;
        }
    }
    return ENGINE_OK;
}
