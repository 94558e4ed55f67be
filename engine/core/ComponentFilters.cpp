// Component filters on 1-bit images.
#include "engine/core/ComponentFilters.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include "engine/core/Bits.h"
#include "engine/core/Components.h"
#include "engine/core/Mem.h"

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
    // Only the 0 runs are handed over, so white areas are not labelled. Any nonzero connectivity
    // becomes 1, so a caller passing 8 gets the same labelling as one passing 1.
    rc = Stats_LabelComponents(*image, labelLimit, 0, runs.zeroCount, runs.zeroRuns, runs.zeroRowStart,
                               connectivity ? 1 : 0, &list);
    if (rc == ENGINE_OK) {
        for (int32_t i = 0; i < list.count; ++i) {
            const ComponentItem& c = list.items[i];
            // The list is complete before the first pixel changes, so whitening one component
            // cannot alter the box or runs another is judged by.
            if (pick(c)) Bits_SetRuns(c.runCount, c.runs, image, 0, 0);
        }
    }
    // Reached after a labelling failure as well, so both lists are freed and rc still carries the
    // labelling status.
    ComponentList_Free(&list);
    RunList_Free(&runs);
    return rc;
}

// Both columns are inclusive, hence the + 1: first 3 and last 3 is a width of 1, not 0.
int32_t BoxWidth(const ComponentItem& c) { return c.lastColumn - c.firstColumn + 1; }
int32_t BoxHeight(const ComponentItem& c) { return c.lastRow - c.firstRow + 1; }

}  // namespace

EngineStatus Bits_RemoveSpeckles(EngineImage* image, int32_t type, int32_t third) {
    if (type == 1 || type == 2) return Engine_Error(ENGINE_BAD_ARGUMENT);
    // With type 3 a 3 x 3 box goes and a 4 x 1 box stays. A box is at least 1 x 1, so a type of 0
    // or less picks nothing.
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
    // A quarter of the pixel count, multiplied in 64 bits and capped to fit the parameter: 2480 x
    // 3508 gives 2174960.
    const int32_t limit = int32_t(std::min<int64_t>(int64_t(image->width) * image->height / 4, INT32_MAX));
    return WhitenComponents(image, limit, 1, [=](const ComponentItem& c) {
        const int32_t w = BoxWidth(c), h = BoxHeight(c);
        // Strictly smaller on both sides: with size 5, a 4 x 4 box goes at once, while 5 x 1 must
        // pass the line tests below.
        if (w < size && h < size) return true;
        if (int64_t(w) * h >= area) return false;
        double ratio = 1.0;
        // The sign is dropped, so -15 and 15 degrees count alike. With angle 0, 15 and 80 pass but
        // 45 does not.
        const double a = std::fabs(Stats_ComponentOrientation(c, &ratio));
        if (ratio >= ratioLimit) return false;
        return std::fabs(a - angle) <= 20.0 || std::fabs(a - (angle + 90.0)) <= 20.0;
    });
}
