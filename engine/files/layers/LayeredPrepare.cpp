// LayeredPrepare.cpp: binarisation, picture share, negative test and white
// balance of a page before its colour layers (LayeredPrepare.h).
#include "engine/files/layers/LayeredPrepare.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "engine/cleanup/binarize/CBinarize.h"
#include "engine/cleanup/binarize/CDetectColorObjects.h"
#include "engine/core/base/EngineImage.h"
#include "engine/core/base/Mem.h"
#include "engine/core/toolkit/Bits.h"
#include "engine/core/toolkit/Color.h"
#include "engine/core/toolkit/Pixel.h"
#include "engine/core/toolkit/ToolkitServices.h"
#include "engine/files/layers/ColorDistance.h"
#include "engine/files/layers/LayerSeparation.h"
#include "engine/recognition/orient/CAOrient.h"
#include "engine/recognition/textlines/CFindText.h"

namespace {

// Store of the settings the layered conversion binarises with.
constexpr int32_t kSettingsStore = 0;
// Below this resolution a page is written as one picture.
constexpr int32_t kMinLayeredDpi = 140;
// Above this resolution the binariser runs its two passes.
constexpr int32_t kEnhanceDpi = 350;
// A page whose pictures cover more than this share (percent) is one picture.
constexpr int64_t kMostlyPicturesPercent = 80;
// More black than this share (percent) of the non-picture area: a negative.
constexpr int64_t kNegativePercent = 50;
// The 1-bit page's mask layer: factor, JPEG 2000 rate and the factor of the
// page size.
constexpr int32_t kBitonalLayerFactor = 3;
constexpr double kBitonalLayerRate = 0.003;
constexpr int32_t kBitonalPageFactor = 4;
// White balance: samples every 4th pixel of every 4th row, 10 pixels in
// from the borders; 50 clusters; the light-neutral test's white level,
// light-gray level and margin.
constexpr int32_t kBalanceBorder = 10, kBalanceStep = 4, kBalanceClusters = 50;
constexpr int32_t kBalanceWhite = 224, kBalanceLightGray = 164, kBalanceMargin = 16;

// Kinds 4 to 6 are pictures. A record of another kind, such as a nested rectangle turned into kind
// 8, may stay in the list but clears no mask bits.
bool IsPicture(const ColorObjectRecord& r) { return r.type >= 4 && r.type <= 6; }

// Flips all stride bytes of a row, so padding bits past the width change too; later readers have
// to stop at the width.
void InvertRows(EngineImage* image) {
    for (int32_t y = 0; y < image->height; ++y) {
        uint8_t* row = image->rows[y];
        for (int32_t i = 0; i < image->stride; ++i) row[i] = uint8_t(~row[i]);
    }
}

// The 1-bit page as one black mask layer over white paper.
EngineStatus BitonalLayer(EngineImage work, ColorObjectList* objects, ColorLayer* layers,
                          int32_t* layerCount, int32_t* factor) {
    CBinarize_FreeColorObjects(objects);
    *factor = kBitonalPageFactor;
    ColorLayer& l = layers[0];
    l.factor = kBitonalLayerFactor;
    l.rate = kBitonalLayerRate;
    l.kind = 1;
    l.left = l.top = l.right = l.bottom = 0;
    l.dark = 1;
    // A 1 x 1 image at 1 dpi is the writer's solid colour: black.
    EngineStatus st = Image_Alloc(&l.color, 24, 4, -1, 1, 1, 1, 1, 1);
    if (st == ENGINE_OK) st = Image_Duplicate(work, &l.mask);
    // layerCount is still 0 here although layers[0] may already own its colour image, so cleanup
    // after a failure has to go by the entries, not by the count.
    if (st != ENGINE_OK) return st;
    *layerCount = 1;
    return ENGINE_OK;
}

}  // namespace

// Replaces the list with one kind 4 record over the whole image. Corners are inclusive: a 2480 x
// 3508 image gives right 2479 and bottom 3507, while left and top stay 0 from the zeroed
// allocation. The flag is set on success alone.
EngineStatus ColorLayer_WholePagePicture(EngineImage image, ColorObjectList* objects, int32_t* flag) {
    if (!objects) return Engine_Error(ENGINE_BAD_ARGUMENT);
    // The old records go before the new one is allocated, so they are lost even when memory runs
    // out.
    CBinarize_FreeColorObjects(objects);
    auto* record = static_cast<ColorObjectRecord*>(Mem_Calloc(1, sizeof(ColorObjectRecord)));
    if (!record) return Engine_Error(ENGINE_NO_MEMORY);
    record->type = 4;
    record->right = image.width - 1;
    record->bottom = image.height - 1;
    objects->records = record;
    objects->count = 1;
    objects->done = 1;
    if (flag) *flag = 1;
    return ENGINE_OK;
}

// Clears the bits of picture rectangles in a mask that starts out all set. A null record array is
// accepted and changes nothing.
void ColorLayer_ClearPictureRects(EngineImage* image, const ColorObjectRecord* records, int32_t count) {
    for (int32_t i = 0; records && i < count; ++i)
        if (IsPicture(records[i]))
            Bits_FillRect(image, records[i].left, records[i].top, records[i].right, records[i].bottom, 0);
}

// Sums the clear bits byte by byte through a table. The last width % 8 columns are left out: a row
// 1003 pixels wide is counted over 125 bytes, or 1000 pixels. An image that is invalid or not
// 1-bit counts as 0.
int64_t ColorLayer_CountBlack(EngineImage image) {
    if (!Image_IsValid(image) || image.bits != 1) return 0;
    const int32_t whole = image.width / 8;
    int64_t n = 0;
    for (int32_t y = 0; y < image.height; ++y) {
        const uint8_t* row = image.rows[y];
        for (int32_t i = 0; i < whole; ++i) n += kZeroBitsOfByte[row[i]];
    }
    return n;
}

// Draws the rectangles into a mask and counts its clear bits instead of adding up rectangle areas,
// so overlapping pictures count once. A caller that passes a mask gets it back for further use.
EngineStatus ColorLayer_PictureShare(EngineImage image, const ColorObjectList* objects,
                                     EngineImage* mask, int64_t* pictureCount, int64_t* percent) {
    *pictureCount = 0;
    *percent = 0;
    // Stands in when the caller wants no mask, and releases the temporary image on return.
    ImageOwner local;
    EngineImage* m = mask ? mask : local.get();
    EngineStatus st = Image_Alloc(m, 1, 1, -1, image.width, image.height, image.xDpi, image.yDpi, 0);
    if (st != ENGINE_OK) return st;
    Image_Fill(m, 0xFF);
    if (objects) ColorLayer_ClearPictureRects(m, objects->records, objects->count);
    *pictureCount = ColorLayer_CountBlack(*m);
    // The products need 64 bits: a fully covered page of 4960 x 7016 pixels gives 34,799,360 *
    // 100, which is more than an int32_t holds.
    const int64_t area = int64_t(image.width) * int64_t(image.height);
    *percent = area > 0 ? *pictureCount * 100 / area : 0;
    return ENGINE_OK;
}

// Measures black outside the pictures and inverts the bitonal image in place when it prevails, so
// that set bits mean paper again. A mask byte counts only if all 8 of its pixels lie outside the
// pictures; bytes on a picture's edge are skipped.
void ColorLayer_DetectNegative(EngineImage rectMask, int64_t pictureCount, EngineImage* bitonal,
                               int32_t* flag) {
    *flag = 0;
    if (!bitonal || !Image_IsValid(*bitonal) || !Image_IsValid(rectMask)) return;
    const int32_t rows = std::min(bitonal->height, rectMask.height);
    const int32_t whole = std::min(bitonal->width, rectMask.width) / 8;
    int64_t black = 0;
    for (int32_t y = 0; y < rows; ++y) {
        const uint8_t* m = rectMask.rows[y];
        const uint8_t* b = bitonal->rows[y];
        for (int32_t i = 0; i < whole; ++i)
            if (m[i] == 0xFF) black += kZeroBitsOfByte[b[i]];
    }
    const int64_t area = int64_t(bitonal->height) * int64_t(bitonal->width) - pictureCount;
    // The division truncates, so inversion starts at 51 percent. With an area of 800,000 pixels,
    // 408,000 black ones give 51 and invert, while 407,999 give 50 and do not. The area is 0 when
    // pictures fill the page.
    if (area > 0 && black * 100 / area > kNegativePercent) {
        InvertRows(bitonal);
        *flag = 1;
    }
}

// Clusters a sparse colour histogram, takes the brightest sufficiently large light-neutral cluster
// as paper white and scales each channel so that this colour becomes 255. Without such a cluster,
// or with another pixel depth, the image stays as it is and the result is still ENGINE_OK.
EngineStatus ColorLayer_WhiteBalance(EngineImage* image) {
    if (!image || !Image_IsValid(*image) || (image->bits != 8 && image->bits != 24)) return ENGINE_OK;
    const int32_t w = image->width, h = image->height, n = image->channels;
    PoolArray<uint32_t> hist = PoolArray<uint32_t>::Zeroed(size_t(COLOR_LAYER_HIST_CELLS));
    PoolArray<int32_t> labels = PoolArray<int32_t>::Uninitialised(size_t(COLOR_LAYER_HIST_CELLS));
    if (!hist || !labels) return Engine_Error(ENGINE_NO_MEMORY);
    // An image of 20 pixels or fewer in either direction yields no samples and leaves the
    // histogram empty.
    for (int32_t y = kBalanceBorder; y < h - kBalanceBorder; y += kBalanceStep) {
        const uint8_t* row = image->rows[y];
        for (int32_t x = kBalanceBorder; x < w - kBalanceBorder; x += kBalanceStep) {
            const uint8_t* px = row + size_t(x) * size_t(n);
            ++hist[size_t(n == 1 ? ColorLayer_HistGrayCell(px[0]) : ColorLayer_HistCell(px))];
        }
    }
    EngineStatus st = ColorLayer_FindDominantColors(hist.get(), labels.get(), kBalanceClusters);
    if (st != ENGINE_OK) return st;

    struct Cluster { int64_t sum[3]; int64_t total; int32_t rgb[3]; int32_t brightness; };
    Cluster clusters[kBalanceClusters] = {};
    for (int32_t i = 0; i < COLOR_LAYER_HIST_CELLS; ++i) {
        const int32_t l = labels[size_t(i)];
        // Cells whose label lies outside the cluster range, and cells without samples, add nothing
        // to a mean.
        if (l < 0 || l >= kBalanceClusters || hist[size_t(i)] == 0) continue;
        Cluster& c = clusters[l];
        const int64_t count = hist[size_t(i)];
        // A cell index packs three 5-bit channels: red in the top bits, green in the middle, blue
        // in the lowest.
        c.sum[0] += int64_t(i >> 10) * count;
        c.sum[1] += int64_t((i >> 5) & 31) * count;
        c.sum[2] += int64_t(i & 31) * count;
        c.total += count;
    }
    for (Cluster& c : clusters) {
        // Multiplying by 8 brings the 5-bit mean to the 8-bit scale: 100 samples with red 30 sum
        // to 3000 and give 24004 / 100 = 240. An empty cluster becomes black instead of dividing
        // by zero.
        for (int k = 0; k < 3; ++k) c.rgb[k] = c.total > 0 ? int32_t((8 * c.sum[k] + 4) / c.total) : 0;
        c.brightness = (7 * c.rgb[1] + 2 * c.rgb[0] + c.rgb[2]) / 10;
    }
    // Largest first, which lets the search below stop at the first cluster that is too small. The
    // stable sort keeps equal totals in label order, so the choice is repeatable.
    std::stable_sort(clusters, clusters + kBalanceClusters,
                     [](const Cluster& a, const Cluster& b) { return a.total > b.total; });
    // One square inch expressed in samples, since one pixel in 16 is sampled: 300 x 300 dpi gives
    // 90000 / 16 = 5625. The paper cluster has to exceed this.
    const int64_t squareInch = int64_t(image->xDpi) * int64_t(image->yDpi) / 16;
    const Cluster* ref = nullptr;
    for (const Cluster& c : clusters) {
        if (c.total < COLOR_LAYER_MIN_COLOR_COUNT) break;
        if (c.total <= squareInch ||
            !Tone_IsLightNeutral(c.rgb[0], c.rgb[1], c.rgb[2], kBalanceWhite, kBalanceLightGray, kBalanceMargin))
            continue;
        // Sorted by total: on equal brightness the larger cluster came first.
        if (!ref || c.brightness > ref->brightness) ref = &c;
    }
    if (!ref) return ENGINE_OK;
    // Tables of blue, green and red; the light-neutral test keeps every
    // reference channel far above 0.
    uint8_t table[3][256];
    const int32_t channel[3] = {ref->rgb[2], ref->rgb[1], ref->rgb[0]};
    // With a reference of 240, an input of 120 becomes 127, 240 becomes 255, and anything brighter
    // is clipped to 255.
    for (int k = 0; k < 3; ++k)
        for (int32_t v = 0; v < 256; ++v)
            table[k][v] = uint8_t(std::min(255, channel[k] > 0 ? v * 255 / channel[k] : 255));
    for (int32_t y = 0; y < h; ++y) {
        uint8_t* row = image->rows[y];
        if (n == 1) {
            for (int32_t x = 0; x < w; ++x) row[x] = table[0][row[x]];
            continue;
        }
        // The step is the channel count, but just the first three bytes change; a fourth byte, if
        // there is one, keeps its value.
        for (int32_t x = 0; x < w; ++x) {
            uint8_t* px = row + size_t(x) * size_t(n);
            px[0] = table[0][px[0]];
            px[1] = table[1][px[1]];
            px[2] = table[2][px[2]];
        }
    }
    return ENGINE_OK;
}

// Loads the settings of the four modules, runs the binariser over the whole page and hands back
// its images, objects and levels. levels is read as well as written. On success threshold holds an
// image of its own, which callers rely on for the page size.
EngineStatus ColorLayer_BinarizeForLayers(EngineImage image, int32_t level, int32_t ignorePictures,
                                          int32_t enhance, int32_t ignoreTextLines,
                                          EngineImage* threshold, int32_t levels[2],
                                          ColorObjectList* objects, EngineImage* pictureMask,
                                          EngineImage* bitonal) {
    if (!threshold || !levels || !objects || !pictureMask || !bitonal || !Image_IsValid(image))
        return Engine_Error(ENGINE_BAD_ARGUMENT);
    // Records of the modules' settings: large, so on the heap.
    PoolArray<BinarizeSettings> binarize = PoolArray<BinarizeSettings>::Zeroed(1);
    PoolArray<OrientSettings> orient = PoolArray<OrientSettings>::Zeroed(1);
    PoolArray<ColorObjectSettings> detector = PoolArray<ColorObjectSettings>::Zeroed(1);
    if (!binarize || !orient || !detector) return Engine_Error(ENGINE_NO_MEMORY);
    TextLineSettings lines{};
    // Negative statuses are errors and stop the chain of loads; positive ones pass.
    EngineStatus st = CBinarize_LoadSettings(kSettingsStore, binarize.get(), level, level, ignorePictures,
                                             0, 1, 1);
    // The nets come from the installation's net folder, never from a folder
    // relative to the process's working directory.
    if (st >= 0) st = CAOrient_LoadSettings(kSettingsStore, orient.get(), OrientNet_NetFolder());
    if (st >= 0) st = CDetectColorObjects_LoadSettings(kSettingsStore, detector.get());
    if (st >= 0) st = CFindText_LoadSettings(kSettingsStore, &lines.slider);
    if (st < 0) return st;
    // Set after the loads so that the caller's choices win over the stored settings.
    binarize.get()->twoPass = enhance;
    detector.get()->ignoreTextLines = ignoreTextLines;

    // Corners as x, y pairs: top left, top right, bottom left, bottom right, with inclusive
    // coordinates.
    const Tetragon whole = {0, 0, double(image.width - 1), 0, 0, double(image.height - 1),
                            double(image.width - 1), double(image.height - 1)};
    BinarizeLevels result{};
    result.brightness = levels[0];
    result.contrast = levels[1];
    TextLineResults found;
    CFindText_InitResults(&found);
    st = CBinarize_BinarizeImage(binarize.get(), orient.get(), detector.get(), &lines, whole, image,
                                 &found, nullptr, objects, pictureMask, nullptr, threshold, &result,
                                 bitonal);
    // Both results are released before the status is looked at, so a failed run does not leak
    // them.
    CFindText_FreeResults(&found);
    Image_Free(&result.decisions);
    if (st < 0) return st;
    levels[0] = result.brightness;
    levels[1] = result.contrast;
    // Without a smoothed page of its own the binariser took its levels from
    // the page itself.
    if (threshold->rows == nullptr) return Image_Duplicate(image, threshold);
    return ENGINE_OK;
}

// Takes a page from binarisation through the negative test and white balance to the layer split.
// singleImage works both ways: set on entry it skips binarisation, and it is set here when the
// page turns out to be one picture.
EngineStatus PrepareLayeredOutput(OutputBinarizeParams params, EngineImage work,
                                  EngineImage callerPage, EngineImage* outPage,
                                  EngineImage* bitonalCopy, ColorObjectList* objects,
                                  int32_t* singleImage, uint8_t background[3], ColorLayer* layers,
                                  int32_t* layerCount, int32_t* factor) {
    if (!outPage || !objects || !singleImage || !background || !layers || !layerCount || !factor ||
        !Image_IsValid(work))
        return Engine_Error(ENGINE_BAD_ARGUMENT);
    *layerCount = 0;
    *factor = 1;
    background[0] = background[1] = background[2] = 255;
    // A 1-bit page ends here: outPage and bitonalCopy are not written, and the layer's mask
    // carries the content.
    if (work.bits == 1) return BitonalLayer(work, objects, layers, layerCount, factor);
    if (work.bits != 24) return Engine_Error(ENGINE_BAD_ARGUMENT);

    // params is a by-value copy, so these adjustments do not reach the caller.
    OutputParams_SelectBand(&params, work.xDpi);
    EngineStatus st = ENGINE_OK;
    if (work.xDpi < kMinLayeredDpi && (st = ColorLayer_WholePagePicture(work, objects, singleImage)) != ENGINE_OK)
        return st;
    params.enhanceBinarization = work.xDpi > kEnhanceDpi ? 1 : 0;

    ImageOwner page, bitonal, pictureMask;
    int32_t negative = 0;
    if (*singleImage) {
        // bitonal and pictureMask stay empty on this path; for a single whole-page picture the
        // separation returns factor 1 and no layers.
        if ((st = Image_Duplicate(work, page.get())) != ENGINE_OK) return st;
    } else {
        int32_t levels[2] = {-1, -1};
        // An 8-bit caller page is binarised directly instead of its 24-bit work image. Its
        // smoothed gray result is then expanded to 24 bits, because the separation needs a colour
        // page.
        const bool gray = Image_IsValid(callerPage) && callerPage.bits == 8;
        if (gray) {
            ImageOwner threshold;
            st = ColorLayer_BinarizeForLayers(callerPage, params.binarizerLevel, params.ignorePictures,
                                              params.enhanceBinarization, params.ignoreTextLines,
                                              threshold.get(), levels, objects, pictureMask.get(),
                                              bitonal.get());
            if (st == ENGINE_OK)
                st = Image_Alloc(page.get(), 24, 3, -1, threshold->width, threshold->height,
                                 threshold->xDpi, threshold->yDpi, 0);
            if (st == ENGINE_OK) st = Convert_GrayToRGB(*threshold, page.get());
        } else {
            // The smoothed image goes straight into page, so the layers are cut from that and not
            // from work.
            st = ColorLayer_BinarizeForLayers(work, params.binarizerLevel, params.ignorePictures,
                                              params.enhanceBinarization, params.ignoreTextLines,
                                              page.get(), levels, objects, pictureMask.get(),
                                              bitonal.get());
        }
        if (st != ENGINE_OK) return st;

        ImageOwner rectMask;
        int64_t pictureCount = 0, percent = 0;
        // The mask has the size of work, while in the gray case the rectangles were found on
        // callerPage, so both images have to share one pixel grid.
        if ((st = ColorLayer_PictureShare(work, objects, rectMask.get(), &pictureCount, &percent)) != ENGINE_OK)
            return st;
        // The truncated share has to reach 81. rectMask and pictureCount keep describing the
        // detected rectangles even after the list has been replaced, and the negative test below
        // still uses them.
        if (percent > kMostlyPicturesPercent &&
            (st = ColorLayer_WholePagePicture(work, objects, singleImage)) != ENGINE_OK)
            return st;
        // Copied before the negative test, so the caller receives the binariser's own polarity. An
        // image that already has rows is filled in place.
        if (bitonalCopy) {
            st = bitonalCopy->rows ? Image_CopyPixelsInto(*bitonal, bitonalCopy)
                                   : Image_Duplicate(*bitonal, bitonalCopy);
            if (st != ENGINE_OK) return st;
        }
        ColorLayer_DetectNegative(*rectMask, pictureCount, bitonal.get(), &negative);
    }
    // Runs after binarisation, so the thresholds come from the unbalanced colours while the layers
    // get the balanced ones. Single-picture pages are balanced too.
    if (params.whiteBalance == 1 && (st = ColorLayer_WhiteBalance(page.get())) != ENGINE_OK) return st;

    st = ColorLayer_SeparateLayers(params, work, page.get(), *bitonal, *pictureMask, objects->records,
                                   objects->count, negative, background, layers, layerCount, factor);
    // The rectangle is taken from page, not work, because the separation may have trimmed it.
    // Success also overwrites st with ENGINE_OK, which lets the page through the check below.
    if (st == COLOR_LAYER_ALL_INK) {
        // Nothing is paper outside the pictures: the page as one picture.
        if ((st = ColorLayer_WholePagePicture(*page, objects, singleImage)) != ENGINE_OK) return st;
    }
    if (st != ENGINE_OK) return st;
    // page is released on return, so the caller gets a copy; outPage is written last, after every
    // other step has succeeded.
    return Image_Duplicate(*page, outPage);
}
