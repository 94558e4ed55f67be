// Component filters on 1-bit images.
#include "engine/core/toolkit/ComponentFilters.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>

#include "engine/core/toolkit/Bits.h"
#include "engine/core/toolkit/Components.h"
#include "engine/core/frame/Mem.h"
#include "engine/core/toolkit/Thin.h"

namespace {

// Labels the components of 0 pixels and whitens those the predicate picks.
template <typename Pick>
EngineStatus WhitenComponents(EngineImage* image, int32_t labelLimit, int32_t connectivity, Pick pick) {
    if (image == nullptr || !Image_IsValid(*image) || image->bits != 1) return Engine_Error(ENGINE_BAD_ARGUMENT);
    RunList runs;
    RunList_Init(&runs);
    EngineStatus rc = RunList_Build(*image, &runs);
    if (rc != ENGINE_OK) return rc;
    ComponentList list;
    ComponentList_Init(&list);
    rc = Stats_LabelComponents(*image, labelLimit, 0, runs.zeroCount, runs.zeroRuns, runs.zeroRowStart,
                               connectivity ? 1 : 0, &list);
    if (rc == ENGINE_OK) {
        for (int32_t i = 0; i < list.count; ++i) {
            const ComponentItem& c = list.items[i];
            if (pick(c)) Bits_SetRuns(c.runCount, c.runs, image, 0, 0);
        }
    }
    ComponentList_Free(&list);
    RunList_Free(&runs);
    return rc;
}

int32_t BoxWidth(const ComponentItem& c) { return c.lastColumn - c.firstColumn + 1; }
int32_t BoxHeight(const ComponentItem& c) { return c.lastRow - c.firstRow + 1; }

}  // namespace

EngineStatus Bits_RemoveSpeckles(EngineImage* image, int32_t type, int32_t third) {
    if (type == 1 || type == 2) {
        if (image == nullptr || !Image_IsValid(*image) || image->bits != 1) return Engine_Error(ENGINE_BAD_ARGUMENT);
        if (type == 1)
            Speck_FillSingle(*image, third, nullptr);
        else
            Speck_FillSmall(*image, third, nullptr);
        return ENGINE_OK;
    }
    return WhitenComponents(image, INT32_MAX, third, [type](const ComponentItem& c) {
        return BoxWidth(c) <= type && BoxHeight(c) <= type;
    });
}

EngineStatus Bits_FilterComponents(EngineImage* image, int32_t w1, int32_t h1, int32_t w2, int32_t h2,
                                   int32_t w3, int32_t h3, int32_t connectivity) {
    return WhitenComponents(image, INT32_MAX, connectivity, [=](const ComponentItem& c) {
        const int32_t w = BoxWidth(c), h = BoxHeight(c);
        return (w <= w1 && h <= h1) || (w <= w2 && h <= h2) || (w <= w3 && h <= h3);
    });
}

EngineStatus Bits_CleanupComponents(EngineImage* image, int32_t size, int32_t area, double ratioLimit,
                                    double angle) {
    if (size == 0) return ENGINE_OK;
    if (image == nullptr || !Image_IsValid(*image)) return Engine_Error(ENGINE_BAD_ARGUMENT);
    const int32_t limit = int32_t(std::min<int64_t>(int64_t(image->width) * image->height / 4, INT32_MAX));
    return WhitenComponents(image, limit, 1, [=](const ComponentItem& c) {
        const int32_t w = BoxWidth(c), h = BoxHeight(c);
        if (w < size && h < size) return true;
        if (int64_t(w) * h >= area) return false;
        double ratio = 1.0;
        const double a = std::fabs(Stats_ComponentOrientation(c, &ratio));
        if (ratio >= ratioLimit) return false;
        return std::fabs(a - angle) <= 20.0 || std::fabs(a - (angle + 90.0)) <= 20.0;
    });
}

EngineStatus Bits_CloseInRect(EngineImage image, EngineImage* dest, int32_t left, int32_t top, int32_t right,
                              int32_t bottom, int32_t thinning, int32_t xSize, int32_t ySize) {
    if (dest == nullptr || !Image_IsValid(image) || image.bits != 1) return Engine_Error(ENGINE_BAD_ARGUMENT);
    const int32_t rect[4] = {std::max(left, 0), std::max(top, 0), std::min(right, image.width - 1),
                             std::min(bottom, image.height - 1)};
    xSize = std::abs(xSize);
    ySize = std::abs(ySize);
    EngineImage grown, closed;
    Image_Clear(&grown);
    Image_Clear(&closed);
    EngineStatus rc = Image_AllocFilled(image, &grown, 0, 0);
    if (rc == ENGINE_OK) rc = Image_CopyPixelsInto(image, &grown);
    if (rc == ENGINE_OK) rc = Bits_DilateWindow(image, &grown, xSize, ySize, rect);
    if (rc == ENGINE_OK && thinning == 1) Speck_FillTwoRow(grown, rect);
    if (rc == ENGINE_OK) rc = Image_AllocFilled(grown, &closed, 0, 0);
    if (rc == ENGINE_OK) rc = Image_CopyPixelsInto(grown, &closed);
    if (rc == ENGINE_OK) rc = Bits_ErodeWindow(nullptr, grown, &closed, xSize, ySize, rect);
    if (rc == ENGINE_OK) rc = Image_CopyPixelsInto(closed, dest);
    Image_Free(&grown);
    Image_Free(&closed);
    return rc;
}
