// DocDrivers.cpp: the document output drivers.
//
// Single-image pages (types 6 and 7) are written as one picture region over
// the whole page, every band at the caller's quality and rate. The layered
// path (type 8) takes the presets of the layered conversion, then turns the
// page into a background image, colour layers and picture regions
// (engine/files/layers/) and declares the page size in whole multiples of the
// layers' reduction factor.
#include "engine/files/docs/DocDrivers.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "engine/core/base/EngineImage.h"
#include "engine/core/base/Mem.h"
#include "engine/core/base/Timers.h"
#include "engine/core/toolkit/Color.h"
#include "engine/cleanup/binarize/CBinarize.h"
#include "engine/files/codecs/ImageFiles.h"
#include "engine/files/docs/PdfWriter.h"
#include "engine/files/docs/XpsWriter.h"
#include "engine/files/layers/LayeredPrepare.h"

namespace {

// Turns one page image into a PNG, PDF or XPS document, on disk or in caller memory. The
// dispatcher at the end settles the target and fills in fixed settings, then hands over to a
// driver for the type. Plain PDF and XPS pages meet in one routine that describes the page as a
// single picture region; layered PDF pages first get their presets, then pass through layer
// preparation before the PDF writer. Status codes travel back up unchanged, and the layer and
// object lists are freed after the writers have returned.
struct QualityPreset { int32_t layerQuality, paperFactor, inkFactor; double layerRate; };
constexpr QualityPreset kQualityPresets[7] = {
    {25, 4, 7, 0.003}, {37, 3, 7, 0.003}, {50, 3, 6, 0.003}, {62, 2, 4, 0.004},
    {75, 2, 2, 0.004}, {80, 1, 2, 0.005}, {85, 1, 1, 0.005},
};

// One cell of the table below. The first two values go to the band's quality settings and the last
// two to its rate settings, so each pair of a rate and its own factor stays together.
struct BandPreset { int32_t quality, factor; double rate; int32_t rateFactor; };
// Rows: band presets 1 to 5; columns: resolution bands 0 to 3.
constexpr BandPreset kBandPresets[5][4] = {
    {{50, 1, 0.005, 1}, {20, 1, 0.02, 2}, {30, 2, 0.02, 2}, {25, 2, 0.005, 2}},
    {{65, 1, 0.01, 1}, {25, 1, 0.01, 1}, {70, 2, 0.05, 2}, {30, 2, 0.01, 2}},
    {{80, 1, 0.02, 1}, {30, 1, 0.02, 1}, {30, 1, 0.02, 1}, {50, 2, 0.02, 2}},
    {{85, 1, 0.03, 1}, {50, 1, 0.03, 1}, {50, 1, 0.03, 1}, {70, 2, 0.02, 1}},
    {{90, 1, 0.05, 1}, {70, 1, 0.05, 1}, {65, 1, 0.05, 1}, {30, 1, 0.04, 1}},
};

// Timer slot of the layered conversion of a page.
constexpr int32_t kLayeredTimer = 0;

// A buffer counts only together with its size pointer, which carries the capacity in and the
// length out. A null or empty path counts as no path.
bool HasTarget(const char* path, uint8_t* buffer, int32_t* size) {
    return (path && *path) || (buffer && size);
}

}  // namespace

EngineStatus WritePngImageToBuffer(EngineImage image, uint8_t* buffer, int32_t* size) {
    return EncodePngImage(image, buffer, size);
}

EngineStatus WritePngImageToFile(EngineImage image, const char* path) {
    // Measure first, then encode into a block of exactly that size: a fixed
    // guess is either far too large or, for noisy 1-bit pages, too small.
    int32_t length = 0;
    // With a null buffer the encoder only reports the length, so a short-write status is the
    // expected answer here and not a failure. Other errors end the call before anything is
    // allocated or created.
    EngineStatus st = EncodePngImage(image, nullptr, &length);
    if (st != ENGINE_SHORT_WRITE && st != ENGINE_OK) return st;
    uint8_t* work = static_cast<uint8_t*>(Mem_Alloc(size_t(length > 0 ? length : 1)));
    if (!work) return Engine_Error(ENGINE_NO_MEMORY);
    // On this second pass length goes in as the capacity of the block and comes back as the
    // encoded length, which is the count written below. The file is opened only after encoding
    // succeeded, so an encoder error does not truncate an existing file.
    st = EncodePngImage(image, work, &length);
    if (st == ENGINE_OK) {
        FILE* f = path && *path ? std::fopen(path, "wb") : nullptr;
        if (!f) {
            st = Engine_Error(ENGINE_CANNOT_CREATE);
        } else {
            size_t written = std::fwrite(work, 1, size_t(length), f);
            // Buffered bytes reach the disk at the close: its failure is a short write too.
            if (std::fclose(f) != 0 || written != size_t(length)) st = Engine_Error(ENGINE_SHORT_WRITE);
        }
    }
    Mem_Free(&work);
    return st;
}

// Needs a record that is already initialised: the mask mode is read under PDF/A and otherwise left
// as it was. All ranges are checked before the first store, so a rejected call changes nothing.
EngineStatus SetOutputBinarizeParams(OutputBinarizeParams* p, int32_t ignorePictures,
                                     int32_t bandPreset, int32_t qualityPreset, int32_t level,
                                     int32_t pdfA, int32_t whiteBalance) {
    if (!p || level < 1 || level > 5 || bandPreset < 1 || bandPreset > 5 || qualityPreset < 1 ||
        qualityPreset > 7)
        return Engine_Error(ENGINE_BAD_ARGUMENT);
    // Reverses the scale: level 1 gives 5, level 3 stays 3 and level 5 gives 1.
    p->binarizerLevel = 6 - level;
    p->ignorePictures = ignorePictures;
    p->whiteBalance = whiteBalance;
    p->pdfA = pdfA;
    if (pdfA == 1) {
        p->jpeg2000Page = 0;
        p->jpeg2000Layers = 0;
        if (p->maskMode == 2) p->maskMode = 1;
    }
    const QualityPreset& q = kQualityPresets[qualityPreset - 1];
    p->layerQuality = q.layerQuality;
    p->paperFactor = q.paperFactor;
    p->inkFactor = q.inkFactor;
    p->layerRate = q.layerRate;
    // Presets count from 1 and table rows from 0. Band preset 3 reads row 2, so its band 1 gets
    // quality 30, factor 1, rate 0.02 and rate factor 1.
    for (int b = 0; b < 4; ++b) {
        const BandPreset& bp = kBandPresets[bandPreset - 1][b];
        p->bands[b] = {bp.quality, bp.factor};
        p->rateBands[b] = {bp.rate, bp.rateFactor};
    }
    return ENGINE_OK;
}

EngineStatus WriteDocumentImage(const DocumentJob& job) {
    // Values from 2 to 98 pass unchanged; 0 or a negative value becomes 1, and 150 becomes 99.
    int32_t quality = job.quality < 2 ? 1 : job.quality > 98 ? 99 : job.quality;
    OutputBinarizeParams params{};
    // The same quality and rate go into all four bands, with factor 1, so the choice of band makes
    // no difference for a single-picture page.
    for (int b = 0; b < 4; ++b) {
        params.bands[b] = {quality, 1};
        params.rateBands[b] = {job.rate, 1};
    }
    params.jpeg2000Page = job.jpeg2000Page;
    params.jpeg2000Layers = job.jpeg2000Layers;
    params.pdfA = job.pdfA;
    params.whiteBalance = job.whiteBalance;
    if (!Image_IsValid(job.page)) return Engine_Error(ENGINE_BAD_ARGUMENT);

    // The PDF writer takes a layer array even for a page without layers. The slots are initialised
    // so that they can be passed with a count of 0 and freed at the end.
    std::vector<ColorLayer> layers(COLOR_LAYER_SLOTS);
    ColorLayer_InitLayers(layers.data(), 0.0, 0, COLOR_LAYER_SLOTS);
    ColorObjectRecord region{};
    region.type = 4;
    // The region's edges are inclusive: a page 100 pixels wide has right edge 99.
    region.right = job.page.width - 1;
    region.bottom = job.page.height - 1;

    EngineStatus st = ENGINE_OK;
    if (HasTarget(job.pdfPath, job.pdfBuffer, job.pdfSize)) {
        st = PdfWriter_WritePage(params, 1, nullptr, 0, job.page, double(job.page.width),
                                 double(job.page.height), nullptr, layers.data(), 0, &region, 1,
                                 job.pdfPath, job.pdfBuffer, job.pdfSize, job.append, nullptr);
    }
    // The XPS target is tried only when the PDF step succeeded or was not asked for. A PDF already
    // written stays in place if this step fails.
    if (st == ENGINE_OK && HasTarget(job.xpsPath, job.xpsBuffer, job.xpsSize)) {
        st = XpsWriter_WritePage(params, nullptr, 0, job.page, &region, 1, job.xpsPath,
                                 job.xpsBuffer, job.xpsSize, job.append);
    }
    ColorLayer_FreeLayers(layers.data(), 0, COLOR_LAYER_SLOTS);
    return st;
}

EngineStatus WriteLayeredDocumentImage(const OutputBinarizeParams& input, EngineImage image,
                                       const char* path, uint8_t* buffer, int32_t* size,
                                       int32_t append) {
    if (!Image_IsValid(image)) return Engine_Error(ENGINE_BAD_ARGUMENT);
    // Works on a copy, because the mask mode may be lowered for a 1-bit page and the caller's
    // record is const.
    OutputBinarizeParams params = input;
    std::vector<ColorLayer> layers(COLOR_LAYER_SLOTS);
    ColorLayer_InitLayers(layers.data(), params.layerRate, 0, COLOR_LAYER_SLOTS);
    Timer_Reset(kLayeredTimer);
    ColorObjectList objects;
    CBinarize_ClearColorObjects(&objects);

    // The working colour image: the page itself (24-bit or 1-bit) or a
    // four-channel copy of a gray page.
    ImageOwner converted, outPage;
    EngineImage work = image;
    EngineStatus st = ENGINE_OK;
    // Gray pages are expanded to colour, while the original still goes to the preparation step
    // beside the working image. A 1-bit page is instead duplicated into outPage. In other depths
    // the page itself is the working image and outPage gets nothing here.
    if (image.bits == 8) {
        st = Image_Alloc(converted.get(), 24, 4, -1, image.width, image.height, image.xDpi,
                         image.yDpi, 0);
        if (st == ENGINE_OK) st = Convert_GrayToRGB(image, converted.get());
        work = *converted;
    } else if (image.bits == 1) {
        st = Image_Duplicate(image, outPage.get());
        if (params.maskMode == 2) params.maskMode = 1;
    }
    int32_t singleImage = 0, layerCount = 0, factor = 1;
    uint8_t background[3] = {255, 255, 255};
    Timer_Start(kLayeredTimer);
    if (st == ENGINE_OK)
        st = PrepareLayeredOutput(params, work, image, outPage.get(), nullptr, &objects, &singleImage,
                                  background, layers.data(), &layerCount, &factor);
    // From here on failures are carried in st instead of returned at once, so that the timer stop
    // and the frees below are reached on every outcome.
    if (st == ENGINE_OK && HasTarget(path, buffer, size)) {
        // Guards the divisions below against a factor of 0. The integer division then rounds the
        // page size down: a width of 2483 with factor 4 is declared as 2480.
        const int32_t f = std::max(factor, 1);
        st = PdfWriter_WritePage(params, singleImage, nullptr, 0, *outPage,
                                 double(outPage->width / f * f), double(outPage->height / f * f),
                                 background, layers.data(), layerCount, objects.records,
                                 objects.count, path, buffer, size, append, nullptr);
    }
    Timer_Stop(kLayeredTimer);
    CBinarize_FreeColorObjects(&objects);
    ColorLayer_FreeLayers(layers.data(), 0, COLOR_LAYER_SLOTS);
    return st;
}

// The plain route passes on neither the presets nor the level, so they are not range-checked
// there; the layered route rejects bad ones before any image work.
EngineStatus WritePdfDocumentImage(const DocumentRequest& r) {
    if (!r.layered) {
        DocumentJob job{};
        job.page = r.page;
        job.quality = r.quality;
        job.rate = r.rate;
        job.jpeg2000Page = r.jpeg2000Page;
        job.pdfA = r.pdfA;
        job.whiteBalance = r.whiteBalance;
        job.pdfPath = r.path;
        job.pdfBuffer = r.buffer;
        job.pdfSize = r.size;
        job.append = r.append;
        return WriteDocumentImage(job);
    }
    OutputBinarizeParams params;
    // Has to run before the presets are set, since those do not fill every field.
    InitOutputBinarizeParams(&params);
    EngineStatus st = SetOutputBinarizeParams(&params, r.ignorePictures, r.bandPreset,
                                              r.qualityPreset, r.level, r.pdfA, r.whiteBalance);
    if (st != ENGINE_OK) return st;
    return WriteLayeredDocumentImage(params, r.page, r.path, r.buffer, r.size, r.append);
}

EngineStatus WriteXpsDocumentImage(EngineImage image, int32_t, int32_t quality, int32_t, int32_t,
                                   int32_t, int32_t, int32_t whiteBalance, const void*, int32_t,
                                   const char* path, uint8_t* buffer, int32_t* size, int32_t append) {
    // Zeroing the job leaves the PDF target empty, so only the XPS step runs. The rate stays 0.
    DocumentJob job{};
    job.page = image;
    job.quality = quality;
    job.whiteBalance = whiteBalance;
    job.xpsPath = path;
    job.xpsBuffer = buffer;
    job.xpsSize = size;
    job.append = append;
    return WriteDocumentImage(job);
}

EngineStatus WriteDocumentByType(int32_t type, int32_t quality, EngineImage image, const char* path,
                                 uint8_t* buffer, int32_t* size, int32_t append) {
    if (path && !*path) path = nullptr;
    // A null buffer with a size asks for the length alone, as it does for the
    // image types: the writers then fill a memory target of capacity 0 and
    // answer -11 with the length the document needs.
    uint8_t probe = 0;
    // The probe byte only makes the buffer non-null. With the size set to 0 first, nothing fits
    // and nothing is stored in it. PNG is left out because its encoder measures with a null buffer
    // itself.
    if (!path && !buffer && size && type != DOC_FILE_PNG) {
        *size = 0;
        buffer = &probe;
    }
    switch (type) {
    case DOC_FILE_PNG:
        if (append) return Engine_Error(ENGINE_UNSUPPORTED_TYPE);
        if (path) return WritePngImageToFile(image, path);
        return WritePngImageToBuffer(image, buffer, size);
    case DOC_FILE_PDF:
    case DOC_FILE_LAYERED_PDF: {
        DocumentRequest r{};
        r.page = image;
        r.layered = type == DOC_FILE_LAYERED_PDF ? 1 : 0;
        r.quality = quality;
        r.rate = 100.0;
        // One flag drives three switches: a layered page gets JPEG 2000 for the page and ignores
        // pictures, while a plain PDF has both off.
        r.unused1 = r.jpeg2000Page = r.ignorePictures = r.layered;
        r.bandPreset = r.qualityPreset = r.level = 3;
        r.path = path;
        // A path wins over a buffer. Clearing both memory fields leaves the writer a single
        // target, and the caller's size is not passed on.
        r.buffer = path ? nullptr : buffer;
        r.size = path ? nullptr : size;
        r.append = append;
        return WritePdfDocumentImage(r);
    }
    case DOC_FILE_XPS:
        return WriteXpsDocumentImage(image, 0, quality, 0, 3, 3, 3, 0, nullptr, 0, path,
                                     path ? nullptr : buffer, path ? nullptr : size, append);
    default: return Engine_Error(ENGINE_UNSUPPORTED_TYPE);
    }
}
