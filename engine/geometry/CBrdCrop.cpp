// CBrdCrop.cpp: border crop: a fixed border cut off all round (edge cleanup
// after automatic deskew and crop), a manual clip rectangle from the user
// interface, or that rectangle moved by the border when both apply.
//
//   CBrdCrop_Enable, CBrdCrop_CheckEdgeCleanup, CBrdCrop_LoadSettings
//   CBrdCrop_CropFits, CBrdCrop_CropImage
//
// The border is given in pixels, or in 1/200 inch when prorated for the
// resolution. It is cut only from pages more than an inch plus both borders
// in each direction, so that a small page keeps its content; the rectangle
// must lie inside the image less its outermost rows and columns. 1-bit rows
// that start inside a byte are copied with a bit shift, others byte-wise.
#include "engine/geometry/CBrdCrop.h"

#include <cstring>

#include "engine/core/base/AttributeStore.h"
#include "engine/core/base/EngineImage.h"
#include "engine/core/base/Mem.h"
#include "engine/core/base/ModuleStore.h"
#include "engine/core/toolkit/Bits.h"
#include "engine/core/toolkit/GeometryChecks.h"
#include "engine/core/base/Units.h"

namespace {

using module_store::ReadInt;

// Bits per sample of the side's stored "Image" (1 when there is none).
int32_t StoredBitsPerSample(int32_t dataStore) {
    AttrImageEntry* entry = nullptr;
    if (Attr_GetImage(dataStore, "Image", &entry) != ENGINE_OK || entry == nullptr) return 1;
    return entry->image.bitsPerSample;
}

int32_t EffectiveDistance(const BrdCropSettings& s, int32_t xDpi) {
    return s.prorate == 1 ? Units_ToPixels(s.cropDist, xDpi) : s.cropDist;
}

}  // namespace

EngineStatus CBrdCrop_CheckEdgeCleanup(int32_t dataStore, int32_t uiStore, int32_t* due) {
    *due = 0;
    int32_t deskew = 0, crop = 0, cleanup = 0, complete = 0, edges = 1, scanner = 0, control = 0;
    EngineStatus rc = ReadInt(dataStore, "auto_deskew", 0, &deskew);
    if (rc >= 0) rc = ReadInt(dataStore, "auto_crop", 0, &crop);
    if (rc >= 0) rc = ReadInt(dataStore, "EdgeCleanup.enable", 0, &cleanup);
    if (rc >= 0) rc = ReadInt(dataStore, "QvtScsi.Edge.Cleanup.Complete", 0, &complete);
    if (rc >= 0) rc = ReadInt(uiStore, "auto_deskew_edges", 1, &edges);
    if (rc >= 0) rc = ReadInt(dataStore, "qvtscsi_scanner_inuse", 0, &scanner);
    if (rc >= 0) rc = ReadInt(dataStore, "Edge.Cleanup.Color.Control", 0, &control);
    if (rc < 0) return rc;
    const bool scannerHandlesDeep = scanner != 0 && control == 0 && StoredBitsPerSample(dataStore) == 8;
    *due = deskew == 1 && crop == 1 && cleanup == 1 && complete == 0 && edges == 1 && !scannerHandlesDeep;
    return ENGINE_OK;
}

EngineStatus CBrdCrop_Enable(int32_t store, int32_t* enabled) {
    *enabled = 0;
    int32_t ui = 0, data = 0, manual = 0, due = 0;
    EngineStatus rc = Attr_CheckStoreIndex(store, "ui.bag", ATTR_PROPERTY, &ui);
    if (rc >= 0) rc = ReadInt(ui, "ZMT.ManualClip.Enable", 0, &manual);
    if (rc >= 0) rc = Attr_SideDataStore(store, ATTR_SIDE_CURRENT, &data);
    if (rc >= 0) rc = CBrdCrop_CheckEdgeCleanup(data, ui, &due);
    if (rc < 0) return rc;
    *enabled = manual == 1 || due == 1;
    return ENGINE_OK;
}

EngineStatus CBrdCrop_LoadSettings(int32_t store, BrdCropSettings* s) {
    std::memset(s, 0, sizeof *s);
    int32_t ui = 0, data = 0, due = 0, manual = 0;
    EngineStatus rc = Attr_CheckStoreIndex(store, "ui.bag", ATTR_PROPERTY, &ui);
    if (rc >= 0) rc = Attr_SideDataStore(store, ATTR_SIDE_CURRENT, &data);
    if (rc >= 0) rc = CBrdCrop_CheckEdgeCleanup(data, ui, &due);
    if (rc < 0) return rc;
    if (due == 1) {
        rc = ReadInt(data, "CBrdCrop.Crop_Dist_Prorate_for_DPI.BOOL", 0, &s->prorate);
        if (rc >= 0) rc = ReadInt(data, "CBrdCrop.Crop_Dist.Int", 8, &s->cropDist);
        if (rc < 0) return rc;
        s->edgeCrop = s->cropDist > 0;
    }
    rc = ReadInt(ui, "ZMT.ManualClip.Enable", 0, &manual);
    if (rc < 0) return rc;
    s->manualClip = manual == 1;
    if (!s->manualClip) return ENGINE_OK;
    // Each bound is read only while the ones before it were found.
    int32_t left = 0, width = 0, top = 0, height = 0;
    auto bound = [ui](const char* key, int32_t* v) {
        EngineStatus got = Attr_GetInt(ui, key, ATTR_PROPERTY, v);
        if (got == ENGINE_OK) SettingKeys_HoldInt(key, 0, true, v);
        return got;
    };
    if ((rc = bound("ZMT.ManualClip.Left", &left)) != ENGINE_OK) return rc;
    s->clipLeft = left;
    if ((rc = bound("ZMT.ManualClip.Width", &width)) != ENGINE_OK) return rc;
    s->clipRight = left + width;
    if ((rc = bound("ZMT.ManualClip.Top", &top)) != ENGINE_OK) return rc;
    s->clipTop = top;
    if ((rc = bound("ZMT.ManualClip.Height", &height)) != ENGINE_OK) return rc;
    s->clipBottom = top + height;
    return ENGINE_OK;
}

int32_t CBrdCrop_CropFits(const BrdCropSettings* s, EngineImage image) {
    const int64_t d = EffectiveDistance(*s, image.xDpi);
    return int64_t(image.xDpi) + 2 * d < image.width && int64_t(image.yDpi) + 2 * d < image.height;
}

EngineStatus CBrdCrop_CropImage(const BrdCropSettings* s, EngineImage image, EngineImage* out,
                                int32_t* originX, int32_t* originY) {
    *originX = 0;
    *originY = 0;
    EngineStatus rc = Geometry_CheckImage(image);
    if (rc < 0) return Engine_Error(rc);
    const int32_t w = image.width, h = image.height;
    const int32_t d = EffectiveDistance(*s, image.xDpi);
    int32_t left = 0, right = 0, top = 0, bottom = 0;
    if (CBrdCrop_CropFits(s, image) && s->edgeCrop == 1) {
        if (s->manualClip == 1) {
            left = s->clipLeft + d;
            right = s->clipRight + d;
            top = s->clipTop + d;
            bottom = s->clipBottom + d;
        } else {
            left = d;
            right = w - d;
            top = d;
            bottom = h - d;
        }
    } else if (s->manualClip == 0) {
        return ENGINE_OK;
    } else {
        left = s->clipLeft;
        right = s->clipRight;
        top = s->clipTop;
        bottom = s->clipBottom;
    }
    auto inside = [](int32_t v, int32_t size) { return v > 0 && v < size - 1; };
    if (!inside(left, w) || !inside(right, w) || !inside(top, h) || !inside(bottom, h) || left >= right ||
        top >= bottom)
        return Engine_Error(ENGINE_BAD_ARGUMENT);

    Image_Clear(out);
    rc = Image_Alloc(out, image.bits, image.channels, -1, right - left, bottom - top, image.xDpi,
                     image.yDpi, 1);
    if (rc < 0) return rc;
    const int32_t ow = right - left;
    for (int32_t y = 0; y < out->height; ++y) {
        const uint8_t* src = image.rows[top + y];
        uint8_t* dst = out->rows[y];
        if (image.bits != 1) {
            std::memcpy(dst, src + int64_t(left) * image.channels, size_t(ow) * image.channels);
            continue;
        }
        const int32_t firstByte = left / 8, shift = left % 8, bytes = (ow + 7) / 8;
        if (shift == 0) {
            std::memcpy(dst, src + firstByte, size_t(bytes));
            continue;
        }
        // Each output byte from two source bytes; the byte after the row's
        // last counts as white.
        for (int32_t i = 0; i < bytes; ++i) {
            const int32_t at = firstByte + i;
            const uint8_t next = at + 1 < image.stride ? src[at + 1] : 0xFF;
            dst[i] = Bits_ByteAtShift(src[at], next, shift);
        }
    }
    // Bits after the last pixel of a 1-bit row are white.
    if (image.bits == 1 && ow % 8 != 0)
        for (int32_t y = 0; y < out->height; ++y) out->rows[y][ow / 8] |= uint8_t(0xFFu >> (ow % 8));
    *originX = left;
    *originY = top;
    return ENGINE_OK;
}
