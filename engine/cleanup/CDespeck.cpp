// CDespeck.cpp: despeckling of bitonal pages outside the pictures: the
// toolkit's speckle removal up to the larger speckle dimension; where the
// picture mask of colour-object detection has 0 bits (a picture) every white
// bit the removal made is put back to black, so pictures keep their dots.
#include "engine/cleanup/CDespeck.h"

#include <algorithm>
#include <cstring>

#include "engine/core/base/AttributeStore.h"
#include "engine/core/base/EngineImage.h"
#include "engine/core/base/ModuleStore.h"
#include "engine/core/toolkit/ComponentFilters.h"

namespace {

constexpr int32_t kDefaultSpeckle = 1;   // pixels
constexpr int32_t kEightNeighbours = 1;  // connectivity of the speckle labelling

// The mask protects only when it lies on the image pixel for pixel: a mask of
// another geometry (a stale store entry, a page turned without its mask)
// would be read past its rows and protect the wrong places.
bool MaskFits(const EngineImage& mask, const EngineImage& image) {
    return Image_IsValid(mask) && mask.bits == 1 && mask.width == image.width && mask.height == image.height;
}

}  // namespace

EngineStatus CDespeck_Enable(int32_t store, int32_t* enabled) {
    if (enabled == nullptr) return ENGINE_BAD_ARGUMENT;
    *enabled = 0;
    int32_t data = 0;
    EngineStatus rc = Attr_SideDataStore(store, ATTR_SIDE_CURRENT, &data);
    if (rc < 0) return rc;
    int32_t module = 1;
    if ((rc = module_store::ReadInt(data, "CDespeck.Enable", 1, &module)) < 0) return rc;
    if (module != 1) return ENGINE_OK;
    return module_store::ReadInt(data, "Despeckle_enable_despeckle", 0, enabled);
}

EngineStatus CDespeck_LoadSettings(int32_t store, int32_t* size) {
    if (size == nullptr) return ENGINE_BAD_ARGUMENT;
    int32_t w = kDefaultSpeckle, h = kDefaultSpeckle;
    EngineStatus rc = module_store::ReadInt(store, "Despeckle.speckle_width", kDefaultSpeckle, &w);
    if (rc >= 0) rc = module_store::ReadInt(store, "Despeckle.speckle_height", kDefaultSpeckle, &h);
    *size = std::max(w, h);
    return rc < 0 ? rc : ENGINE_OK;
}

EngineStatus CDespeck_DespeckleImage(int32_t size, EngineImage pictureMask, EngineImage* image) {
    if (image == nullptr || !Image_IsValid(*image)) return ENGINE_BAD_ARGUMENT;
    if (image->bits != 1 || size < 1) return ENGINE_OK;
    const bool masked = pictureMask.rows != nullptr && pictureMask.height > 0 && MaskFits(pictureMask, *image);
    ImageOwner saved;
    if (masked) {
        EngineStatus rc = Image_Duplicate(*image, saved.get());
        if (rc < 0) return rc;
    }
    EngineStatus rc = Bits_RemoveSpeckles(image, size, kEightNeighbours);
    if (rc < 0 || !masked) return rc;
    const int32_t bytes = std::min({image->stride, saved->stride, pictureMask.stride});
    for (int32_t y = 0; y < image->height; ++y) {
        uint8_t* row = image->rows[y];
        const uint8_t* before = saved->rows[y];
        const uint8_t* mask = pictureMask.rows[y];
        for (int32_t i = 0; i < bytes; ++i) row[i] = uint8_t(row[i] & (before[i] | mask[i]));
    }
    return ENGINE_OK;
}
