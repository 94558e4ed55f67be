// PageProcess.cpp: OZMT_ProcessPage, one page from the operations string to
// the output images and the report.
//
// The string's tags become store keys; the input images go into the side
// data stores; the named settings files load; the pipeline runs; the output
// images go back to the caller's records or into files; the report is
// composed. Every call starts from an empty store and releases it at the end.
#include <cstdio>
#include <cstring>
#include <string>

#include "engine/core/base/AttributeStore.h"
#include "engine/core/toolkit/Draw.h"
#include "engine/core/base/EngineImage.h"
#include "engine/core/base/Mem.h"
#include "engine/core/modules/ModuleInterface.h"
#include "engine/core/frame/ModuleRunner.h"
#include "engine/core/frame/OpsString.h"
#include "engine/core/frame/Ozmt.h"
#include "engine/core/frame/Pipeline.h"
#include "engine/core/frame/Report.h"
#include "engine/core/toolkit/Resize.h"
#include "engine/core/frame/Settings.h"
#include "engine/core/modules/ModuleWrapper.h"
#include "engine/files/codecs/ImageFiles.h"

namespace {

// Longest path taken from a load or save tag. ProcessPage_GetTagValue treats a longer value as an
// absent tag, so an overlong _SaveFrontImage_ path means no file is written and an overlong
// _LoadFrontImage_ path means no image is loaded.
constexpr size_t kFileValueMax = 254;
constexpr size_t kSettingValueMax = 255;
constexpr int32_t kMetadataSize = 2000;
constexpr int32_t kMessageSize = 2000;

// Process-wide and kept between calls: a hook stays in force for each later page until
// ProcessPage_SetStoreHook replaces it or sets it to null.
ProcessPageStoreHook g_storeHook = nullptr;
void* g_storeHookUser = nullptr;

const char* const P = ATTR_PROPERTY;

// What one call holds; released on every way out.
struct Page {
    std::string ops;
    bool takeInputs = false;   // the caller's input records hand their pixels over
    // The caller's buffer, borrowed for the length of the call. It is terminated before the first
    // append, and warnings, error lines and the composed report all add to the same text.
    char* report = nullptr;
    int32_t reportSize = 0;
    PoolArray<BarcodeResults> barcodes;
    ImageOwner front, back;   // the inputs (views of a caller's record, or read from files)
    ImageOwner canvas;        // outline canvas
    std::string frontMetadata, backMetadata;
    // previewFlags is a bit set: 1 draws the outline, 2 asks for the blur line, 4 for the
    // saturation lines. blurLines is set only outside preview, by _DoBlurAndIlluminationCheck_,
    // and asks for both kinds of line. duplex becomes 1 only once a back image has passed the
    // comparison with the front.
    int32_t preview = 0, previewFlags = 0, duplex = 0, blurLines = 0;

    // The store is released at the end of every call, after the test hook saw it.
    ~Page() {
        // The destructor body runs before the members are destroyed, so the hook sees a full store
        // and the store is emptied while the image owners still exist. Moving Attr_FreeAll ahead
        // of the hook would leave the hook nothing to read.
        if (g_storeHook != nullptr) g_storeHook(g_storeHookUser);
        Attr_FreeAll();
    }
    bool Has(const char* tag) const { return Ops_HasTag(ops, tag); }
};

EngineStatus SetInt(int32_t store, const char* key, int32_t value) {
    return Attr_SetInt(store, key, P, value);
}

// The format must hold exactly one %s. The line is built in 600 bytes and snprintf cuts what does
// not fit; values limited to 254 or 255 characters leave room for the message around them.
EngineStatus AppendLine(Page& p, const char* format, const std::string& value) {
    char line[600];
    std::snprintf(line, sizeof line, format, value.c_str());
    return Text_AppendBounded(p.report, p.reportSize, line);
}

EngineStatus Append(Page& p, const char* text) { return Text_AppendBounded(p.report, p.reportSize, text); }

// A resolution a loaded file cannot mean (none, the file layer's floor of 25,
// or beyond 1200) is taken as 200.
int32_t RepairDpi(int32_t dpi) { return (dpi < 26 || dpi > 1200) ? 200 : dpi; }

// Fills image from the caller's record if that has rows, otherwise from the file named by the tag;
// a record therefore takes precedence and the tag is not even looked at. With neither, the call
// succeeds and image stays empty: Run reports a missing front as OZMT_NO_FRONT_IMAGE and takes a
// missing back as a one-sided page.
EngineStatus LoadInput(Page& p, const EngineImage* record, const char* tag, const char* errorLine,
                       EngineImage* image, std::string* metadata) {
    if (record != nullptr && record->rows != nullptr) {
        // Checked before anything is taken, so a rejected record still owns its pixels when this
        // returns. Ozmt_ProcessPageHandingOver then releases them at its end.
        if (!Image_IsValid(*record)) return Engine_Error(ENGINE_BAD_ARGUMENT);
        *image = *record;
        // Only a record with a buffer or row buffers of its own can be handed over. The copy made
        // above then carries the ownership, and clearing the caller's record prevents two records
        // from owning the same pixels.
        if (p.takeInputs && (record->buffer != nullptr || record->rowBuffers != nullptr)) {
            // Handed over (Ozmt_ProcessPageHandingOver, whose records are the
            // caller's own): the store takes the block, or copies a page of
            // separate rows, and the caller's record is left empty.
            Image_Clear(const_cast<EngineImage*>(record));
            return ENGINE_OK;
        }
        // A view of the caller's pixels: the store copies them once, and the
        // caller's record is never written or released.
        image->buffer = nullptr;
        // With the ownership fields emptied, the page's image owner has nothing to release, while
        // rows still points at the caller's pixels. These must stay alive until StoreInput has
        // run.
        image->rowBuffers = nullptr;
        image->allocatedRows = 0;
        return ENGINE_OK;
    }
    std::string path;
    if (!ProcessPage_GetTagValue(p.ops, tag, kFileValueMax, &path, nullptr)) return ENGINE_OK;
    image->channels = 3;
    char meta[kMetadataSize] = {0};
    char message[kMessageSize] = {0};
    int32_t pages = 0;
    EngineStatus rc = ReadImageFromFileByType(path.c_str(), image, 0, &pages, meta, sizeof meta,
                                              message, sizeof message);
    // A failed read may leave a partly filled image, so it is freed and cleared before returning.
    // The read error is the result unless the report has no room for the message, in which case
    // that error is returned instead.
    if (rc < 0) {
        Image_Free(image);
        Image_Clear(image);
        EngineStatus full = AppendLine(p, errorLine, path);
        return full < 0 ? full : rc;
    }
    // Guarantees an end to the text even if the reader filled the whole array, since the
    // assignment to metadata reads up to the terminator.
    meta[sizeof meta - 1] = '\0';
    *metadata = meta;
    // Only images read from files are repaired. A caller's record keeps its resolution, and for a
    // scanner page CheckSide refuses values below 26. Here 25 becomes 200, 26 and 1200 stay, and
    // 1201 becomes 200.
    image->xDpi = RepairDpi(image->xDpi);
    image->yDpi = RepairDpi(image->yDpi);
    return ENGINE_OK;
}

// A side must measure at least one inch each way at its own resolution: at 300 dpi a width of 300
// pixels passes and 299 gives OZMT_BAD_SIZE. The resolution test comes first, so a zero dpi cannot
// make the size test pass.
EngineStatus CheckSide(const EngineImage& im) {
    if (im.xDpi < 26 || im.yDpi < 26) return OZMT_BAD_RESOLUTION;
    if (im.width < im.xDpi || im.height < im.yDpi) return OZMT_BAD_SIZE;
    return ENGINE_OK;
}

// Takes the resolution at which the image would hold an 8.5 by 11 inch page with 100 pixels to
// spare in each direction; doubling the short side and dividing by 17 avoids the fraction. The
// smaller estimate wins so that both sides fit. For 3000 by 4000 pixels, the long side gives 3900
// / 11 = 354 and the short side 5800 / 17 = 341, so the result is 341. Orientation does not
// matter, and small images get at least 50.
int32_t EstimateDpi(const EngineImage& im) {
    int32_t s = im.width < im.height ? im.width : im.height;
    int32_t l = im.width < im.height ? im.height : im.width;
    int32_t a = (l - 100) / 11, b = (2 * s - 200) / 17;
    int32_t dpi = a < b ? a : b;
    return dpi < 50 ? 50 : dpi;
}

// The kind of image an input of the given bits per pixel is.
EngineColorFormat InputFormatOf(int32_t bits) {
    if (bits == 1) return ENGINE_FORMAT_BITONAL;
    return bits == 8 ? ENGINE_FORMAT_GRAY : ENGINE_FORMAT_COLOR;
}

// Moves an input into the side's data store together with its colour kind. The bit depth is saved
// first because Image_Clear wipes the record, and both the format key and the polarity key need it
// afterwards. The caller must likewise save any field it wants to use later, as Run does.
EngineStatus StoreInput(int32_t dataStore, EngineImage* image) {
    const int32_t bits = image->bits;
    WRAP_STORE(GXN_PutOutputImage(dataStore, GXN_IMAGE_KEY, image));
    Image_Clear(image);   // a view of the store now
    WRAP_STORE(SetInt(dataStore, "input_image_color_format", InputFormatOf(bits)));
    // Callers hand 1-bit pages in the engine's polarity (set bit white).
    if (bits == 1) WRAP_STORE(SetInt(dataStore, GXN_INVERTED_KEY, 1));
    return ENGINE_OK;
}

// The requested output wins over the input's depth, and binarization wins over gray when both tags
// are present. Without a tag the page keeps its own kind: 24 bits stay colour, 8 stay gray, and
// the rest become bitonal.
int32_t OutputFormatFor(const Page& p, int32_t bits) {
    if (p.Has("_DoBinarization_") || p.Has("_DoEnhancedBinarization_")) return ENGINE_FORMAT_BITONAL;
    if (p.Has("_DoGrayOutput_")) return ENGINE_FORMAT_GRAY;
    if (bits == 24) return ENGINE_FORMAT_COLOR;
    return bits == 8 ? ENGINE_FORMAT_GRAY : ENGINE_FORMAT_BITONAL;
}

// Turns the remaining tags into store keys. It needs the bit depths of both sides and p.duplex, so
// it runs after the inputs are stored, and it runs before LoadSettings so that a settings file can
// override a tag. A missing or unusable number generally leaves the key unwritten; rotation is
// stricter and fails the page.
EngineStatus ApplyTags(Page& p) {
    const std::string& ops = p.ops;
    int32_t n = 0;
    if (p.Has("_DoPreScale_")) WRAP_STORE(SetInt(ATTR_STORE_PAGE, "CSkewDetect.scale_image_down.Bool", 1));
    size_t pos = Ops_FindTag(ops, "_DoBarcodeDetection_");
    if (pos != std::string::npos) {
        WRAP_STORE(SetInt(ATTR_STORE_PAGE, "CBarcode.Enable", 1));
        // The type list starts directly behind the tag text, so the position is moved past it. An
        // empty list or an unknown type number is an error that ends the call, not a request for
        // default types.
        WRAP_ENTRY(ProcessPage_SetBarcodeTypes(ATTR_STORE_PAGE, ops, pos + std::strlen("_DoBarcodeDetection_")));
    }
    if (Ops_TagNumber(ops, "_BarcodeSearchDirection_", &n)) WRAP_ENTRY(ProcessPage_SetBarcodeDirections(ATTR_STORE_PAGE, n));
    if (Ops_TagNumber(ops, "_BarcodeMaxPerImage_", &n)) {
        // Caps the count at 64: 100 becomes 64 and 63 stays. Zero or a negative number leaves the
        // key unwritten.
        if (n > 63) n = 64;
        if (n > 0) WRAP_STORE(SetInt(ATTR_STORE_PAGE, "CBarcode.BarPerPageMax.Int", n));
    }
    if (p.Has("_DoHealthAnalysis_")) WRAP_STORE(SetInt(ATTR_STORE_PAGE, "CHealth.Enable", 1));
    if (p.Has("_DoRectangularizationDetection_"))
        WRAP_STORE(SetInt(ATTR_STORE_PAGE, "CSkewDetect.do_rectangularization_detection.Bool", 1));
    // In preview this tag is ignored, because Run decides on the check from the device and the
    // preview flags. Outside preview, blurLines also makes the report carry the blur and
    // saturation lines.
    if (p.Has("_DoBlurAndIlluminationCheck_") && !p.preview) {
        WRAP_STORE(SetInt(ATTR_STORE_PAGE, "CSkewDetect.do_blur_and_illumination_check.Bool", 1));
        p.blurLines = 1;
    }
    // The closing underscore is part of the tag, so _DoRectangularizationDetection_ does not match
    // here. Correcting needs the detection as well, hence both keys.
    if (p.Has("_DoRectangularization_")) {
        WRAP_STORE(SetInt(ATTR_STORE_PAGE, "CSkewDetect.do_rectangularization_detection.Bool", 1));
        WRAP_STORE(SetInt(ATTR_STORE_PAGE, "CSkewDetect.do_rectangularization.Bool", 1));
    }
    if (p.Has("_DoIlluminationCorrection_")) WRAP_STORE(SetInt(ATTR_STORE_PAGE, "CSkewDetect.correct_illumination.Bool", 1));
    if (p.Has("_DoColorDetection_")) WRAP_STORE(SetInt(ATTR_STORE_PAGE, "ColorDetect.Enable", 1));
    if (p.Has("_DoEnhancedBinarization_")) WRAP_STORE(SetInt(ATTR_STORE_PAGE, "CBinarize.Enhance_Binarization.Int", 1));
    // A bitonal page renders its pictures as dot patterns, not by threshold
    // (which turns a photograph's mid tones solid black); settings files,
    // loaded after the tags, may switch either key off.
    if (p.Has("_DoBinarization_") || p.Has("_DoEnhancedBinarization_")) {
        WRAP_STORE(SetInt(ATTR_STORE_PAGE, "ZMT.Ignore.Pictures.Enable", 1));
        WRAP_STORE(SetInt(ATTR_STORE_PAGE, "Halftone.Enable", 1));
    }
    // Reads the depth that Run put back into the cleared record after StoreInput. Without that
    // step each page would count as bitonal unless a tag chose gray.
    WRAP_STORE(SetInt(ATTR_STORE_FRONT_SETTINGS, "output_image_color_format", OutputFormatFor(p, p.front->bits)));
    if (p.duplex) WRAP_STORE(SetInt(ATTR_STORE_BACK_SETTINGS, "output_image_color_format", OutputFormatFor(p, p.back->bits)));
    if (p.Has("_DoEdgeCleanup_")) WRAP_STORE(SetInt(ATTR_STORE_PAGE, "EdgeCleanup.enable", 1));
    if (p.Has("_DoBlankPageDetection_")) WRAP_STORE(SetInt(ATTR_STORE_PAGE, "ZMT.Blank.Page.Deletion.Enable", 1));
    if (p.Has("_DoScannerBkgFill_")) {
        WRAP_STORE(SetInt(ATTR_STORE_FRONT_DATA, "CSBkgFil.Enable", 1));
        WRAP_STORE(SetInt(ATTR_STORE_BACK_DATA, "CSBkgFil.Enable", 1));
        // Contour cleaning is looked for only together with the background fill; on its own the
        // tag does nothing. Both settings go to the data stores of both sides, also for a
        // one-sided page.
        if (p.Has("_DoContourCleaning_")) {
            WRAP_STORE(SetInt(ATTR_STORE_FRONT_DATA, "CSBkgDet.Do_Contour.Bool", 1));
            WRAP_STORE(SetInt(ATTR_STORE_BACK_DATA, "CSBkgDet.Do_Contour.Bool", 1));
        }
    }
    if (p.Has("_DoHoleFill_")) WRAP_STORE(SetInt(ATTR_STORE_PAGE, "ZMT.Fill.Holes.Enable", 1));
    double d = 0;
    // The position is assigned inside the condition and the number is read only if the tag was
    // found, so npos is never used as an offset. Each dimension is optional and independent of the
    // other.
    if ((pos = Ops_FindTag(ops, "_DocDimSmall_")) != std::string::npos &&
        Ops_ReadDouble(ops, pos + std::strlen("_DocDimSmall_"), &d))
        WRAP_STORE(Attr_SetDouble(ATTR_STORE_PAGE, "CSkewDetect.document_smaller_dim.double", P, d));
    if ((pos = Ops_FindTag(ops, "_DocDimLarge_")) != std::string::npos &&
        Ops_ReadDouble(ops, pos + std::strlen("_DocDimLarge_"), &d))
        WRAP_STORE(Attr_SetDouble(ATTR_STORE_PAGE, "CSkewDetect.document_larger_dim.double", P, d));
    if (p.Has("_Do90DegreeRotation_")) {
        // A bare tag or a number outside 0 to 4 fails the whole page, since a page turned the
        // wrong way would be a wrong result. 0 to 3 are fixed turns and 4 asks for the orientation
        // to be detected.
        if (!Ops_TagNumber(ops, "_Do90DegreeRotation_", &n) || n < 0 || n > 4) return ENGINE_BAD_ARGUMENT;
        WRAP_STORE(SetInt(ATTR_STORE_PAGE, "CRotate.Enable", 1));
        if (n == 4) {
            WRAP_STORE(SetInt(ATTR_STORE_PAGE, "DetectOrientation.Enable", 1));
        } else {
            WRAP_STORE(SetInt(ATTR_STORE_PAGE, "DetectOrientation.Found.Front", n));
            // The back gets the opposite quarter turn, as the sheet is seen from its other side: 1
            // becomes 3 and 3 becomes 1, while 0 and 2 stay the same.
            if (p.duplex) WRAP_STORE(SetInt(ATTR_STORE_PAGE, "DetectOrientation.Found.back", n == 1 ? 3 : (n == 3 ? 1 : n)));
        }
    }
    if (p.Has("_DoBackgroundSmoothing_")) WRAP_STORE(SetInt(ATTR_STORE_PAGE, "Color.BackgroundBleach.Enable", 1));
    if (p.Has("_DoFindTextLines_")) WRAP_STORE(SetInt(ATTR_STORE_PAGE, "CFindText.Enable", 1));
    if (Ops_TagNumber(ops, "_DoSharpen_", &n) && n >= 1 && n <= 3) {
        WRAP_STORE(SetInt(ATTR_STORE_PAGE, "CSharpen.Enable", 1));
        // The tag's scale runs opposite to the slider's: 1 gives position 4, 2 gives 2 and 3 gives
        // 4 / 3 = 1. The range test above also keeps zero out of the division.
        WRAP_STORE(SetInt(ATTR_STORE_PAGE, "CSharpen.Slider_Pos.Int", 4 / n));
    }
    if (Ops_TagNumber(ops, "_DoDespeck_", &n) && n > 0) {
        WRAP_STORE(SetInt(ATTR_STORE_PAGE, "Despeckle_enable_despeckle", 1));
        WRAP_STORE(SetInt(ATTR_STORE_PAGE, "Despeckle.speckle_width", n));
        WRAP_STORE(SetInt(ATTR_STORE_PAGE, "Despeckle.speckle_height", n));
    }
    // A preview is not scaled by tags. Any of the three tags turns scaling on and stores its own
    // resolution; the general one is spread over the colour and bitonal keys later, in Run, once
    // the settings files have been read.
    if (!p.preview) {
        static const char* const kScale[3][2] = {
            {"_DoScaleCGImageToDPI_", "CSkewDetect.scaled_cg_image_dpi.Int"},
            {"_DoScaleBWImageToDPI_", "CSkewDetect.scaled_bw_image_dpi.Int"},
            {"_DoScaleImageToDPI_", "CSkewDetect.scaled_image_dpi.Int"}};
        for (const auto& s : kScale) {
            if (Ops_TagNumber(ops, s[0], &n) && n > 0) {
                WRAP_STORE(SetInt(ATTR_STORE_PAGE, "CSkewDetect.do_scale_to_dpi.Bool", 1));
                WRAP_STORE(SetInt(ATTR_STORE_PAGE, s[1], n));
            }
        }
    }
    if (p.Has("_DoMergeFrontBack_")) WRAP_STORE(SetInt(ATTR_STORE_PAGE, "Merge.Sides", 1));
    return ENGINE_OK;
}

// The length is compared first because subtracting a longer extension from a short name would step
// before the start of the text.
bool EndsWithNoCase(const std::string& s, const char* ext) {
    size_t n = std::strlen(ext);
    return s.size() >= n && Str_CompareNoCase(s.c_str() + s.size() - n, ext) == 0;
}

// Loads each _LoadSetting_ value in the order of the string. A name ending in .ini or .xml is a
// file, and anything else is taken as a single setting. A failed load only adds a warning to the
// report and the page goes on; the function itself fails only when the report cannot take that
// warning.
EngineStatus LoadSettings(Page& p) {
    std::string docId;
    char ids[1][SETTINGS_DOC_ID_SIZE] = {{0}};
    // Without a document id the array stays empty and Settings_LoadXml is told that there are zero
    // ids.
    if (ProcessPage_GetTagValue(p.ops, "_DocID_", kSettingValueMax - 1, &docId, nullptr))
        std::snprintf(ids[0], sizeof ids[0], "%s", docId.c_str());
    const char* tag = "_LoadSetting_";
    size_t from = 0;
    for (;;) {
        std::string value;
        size_t at = std::string::npos;
        bool found = ProcessPage_GetTagValue(p.ops, tag, kSettingValueMax, &value, nullptr, from, &at);
        // The tag position, not the return value, ends the loop. A tag whose value is missing or
        // too long returns false but still sets the position, so it earns a warning and the search
        // goes on.
        if (at == std::string::npos) break;
        // Moves past the start of this tag before any continue; without it a bad value would be
        // found again forever.
        from = at + 1;
        if (!found) {
            WRAP_ENTRY(Append(p, "\n   Warning: Problem with load settings filename\n"));
            continue;
        }
        EngineStatus rc;
        if (EndsWithNoCase(value, ".ini")) {
            rc = Settings_LoadBag(ATTR_STORE_PAGE, value.c_str());
            if (rc != 0) WRAP_ENTRY(AppendLine(p, "\n   Warning: Problem loading settings file %s\n", value));
        } else if (EndsWithNoCase(value, ".xml")) {
            rc = Settings_LoadXml(ATTR_STORE_PAGE, value.c_str(), ids, docId.empty() ? 0 : 1);
            if (rc != 0) WRAP_ENTRY(AppendLine(p, "\n   Warning: Problem loading settings file %s\n", value));
        } else {
            // ProcessPage_GetTagValue has removed the angle brackets, and the property loader is
            // given the line with them, so they are put back.
            std::string line = "<" + value + ">";
            rc = Settings_LoadProperty(ATTR_STORE_PAGE, line.c_str());
            if (rc != 0) WRAP_ENTRY(AppendLine(p, "\n   Warning: Problem loading setting: %s\n", line));
        }
    }
    return ENGINE_OK;
}

EngineStatus ReadIntOr(int32_t store, const char* key, int32_t fallback, int32_t* out) {
    return module_store::ReadInt(store, key, fallback, out);
}

// The page outline of the preview, on a canvas when the tetragon reaches
// outside the image, else on the result itself.
EngineStatus DrawOutline(Page& p, EngineImage* result) {
    PageDetectResults r{};
    WRAP_STORE(CSkwDet_LoadResults(ATTR_STORE_FRONT_SETTINGS, &r, *result));
    const bool rect = r.rect_dev_detected != 0;
    // With a detected rectangle deviation the crop tetragon sets the bounds, otherwise the page
    // tetragon does.
    Tetragon t = rect ? r.crop : r.page;
    double left = t.tlX < t.blX ? t.tlX : t.blX, top = t.tlY < t.trY ? t.tlY : t.trY;
    double right = t.trX > t.brX ? t.trX : t.brX, bottom = t.blY > t.brY ? t.blY : t.brY;
    // The bounds are widened to hold the whole image, so the canvas is never smaller than the
    // result and no pixels are lost in the paste.
    if (left > 0) left = 0;
    if (top > 0) top = 0;
    if (right < result->width - 1) right = result->width - 1;
    if (bottom < result->height - 1) bottom = result->height - 1;
    EngineImage* target = result;
    if (left < 0 || top < 0 || right > result->width - 1 || bottom > result->height - 1) {
        // Adding 0.9999999 before truncating rounds up to whole pixels. A left edge at -2.3 gives
        // 3.2999999, hence a shift of 3, while exactly -2 gives 2.9999999, hence 2.
        const int32_t sx = left < 0 ? static_cast<int32_t>(0.9999999 - left) : 0;
        const int32_t sy = top < 0 ? static_cast<int32_t>(0.9999999 - top) : 0;
        // The bounds are last pixel positions, so one is added to get a size. A 100 pixel wide
        // image with right at 99 and a shift of 3 needs 99 + 3 + 1 = 103 columns. The sum is made
        // in 64 bits and checked below before it is narrowed.
        const int64_t w = static_cast<int64_t>(right + 0.9999999) + sx + 1;
        const int64_t h = static_cast<int64_t>(bottom + 0.9999999) + sy + 1;
        if (w > INT32_MAX / 4 || h > INT32_MAX / 4) return ENGINE_BAD_ARGUMENT;
        WRAP_ENTRY(Image_Alloc(p.canvas.get(), result->bits, result->channels, -1, static_cast<int32_t>(w),
                             static_cast<int32_t>(h), result->xDpi, result->yDpi, 1));
        // The paste copies whole pixels at any bit offset, so 1-bit results work too.
        WRAP_ENTRY(Image_Paste(*result, p.canvas.get(), sx, sy));
        // Both tetragons are moved, whichever set the bounds, because the drawing call receives
        // both and they must share the canvas's coordinates.
        Tetragon* both[2] = {&r.page, &r.crop};
        for (Tetragon* q : both) {
            q->tlX += sx; q->trX += sx; q->blX += sx; q->brX += sx;
            q->tlY += sy; q->trY += sy; q->blY += sy; q->brY += sy;
        }
        if (rect) {
            ProcessPage_ShiftSideCurve(sx, sy, &r.left);
            ProcessPage_ShiftSideCurve(sx, sy, &r.right);
            // Top and bottom curves run along x, so the two shifts change places: the first
            // argument is the shift across the side and the second the shift along it.
            ProcessPage_ShiftSideCurve(sy, sx, &r.top);
            ProcessPage_ShiftSideCurve(sy, sx, &r.bottom);
        }
        target = p.canvas.get();
    }
    ProcessPage_DrawPageOutline(target, rect ? 1 : 0, r.left, r.right, r.top, r.bottom, r.page, r.crop);
    return ENGINE_OK;
}

// A result into the caller's record or into the named file. The caller's
// record takes the pixels over from the canvas or the store where their
// layout allows it, so a page is not copied on its way out.
EngineStatus DeliverSide(Page& p, int32_t dataStore, const EngineImage& result, EngineImage* out,
                         const char* saveTag, const std::string& metadata, const char* unknownLine,
                         const char* writeLine) {
    if (out != nullptr) {
        // The record's former content is overwritten without being released, so the caller must
        // not pass one that still owns pixels.
        std::memset(out, 0, sizeof *out);
        // Equal row pointers mean that the result is the outline canvas, which this call owns and
        // can give away. The callers pass only results with rows, so an empty canvas never
        // matches.
        if (result.rows == p.canvas->rows) {
            *out = p.canvas.release();
            return ENGINE_OK;
        }
        // Three outcomes: a negative code is an error, ENGINE_OK means that the pixels were moved
        // out of the store, and a positive code falls through to a plain copy.
        EngineStatus rc = GXN_TakeOutputImage(dataStore, GXN_IMAGE_KEY, result, out);
        if (rc < 0) return GXN_MapError(rc);
        if (rc == ENGINE_OK) return ENGINE_OK;
        return Image_Duplicate(result, out);
    }
    std::string name;
    if (!ProcessPage_GetTagValue(p.ops, saveTag, kFileValueMax, &name, nullptr)) return ENGINE_OK;
    // The next call may append .tif to the name. The text as requested is kept for the message
    // about an unknown format, while a write failure names the file actually tried.
    const std::string asked = name;
    int32_t type = ProcessPage_FileTypeFromName(&name, result.bits);
    if (type == 0) {
        // A requested file that is never written is an error, not success.
        WRAP_ENTRY(AppendLine(p, unknownLine, asked));
        return ENGINE_UNSUPPORTED_TYPE;
    }
    char message[kMessageSize] = {0};
    EngineStatus rc = WriteImageToFileByType(name.c_str(), type, 80, result,
                                             metadata.empty() ? nullptr : metadata.c_str(), message,
                                             sizeof message);
    if (rc < 0) {
        WRAP_ENTRY(AppendLine(p, writeLine, name));
        return rc;
    }
    return ENGINE_OK;
}

// Reports whole percent, rounded down: step 1 of 36 gives 2. A null callback is allowed.
void Progress(ProgressCallback cb, void* user, int32_t counter, int32_t total) {
    if (cb != nullptr && total > 0) cb(counter * 100 / total, user);
}

// Carries out one page in a fixed order: device and preview keys, inputs, page-finding keys, the
// remaining tags, settings files, pipeline, delivery, report. Later writes to a key replace
// earlier ones, so moving a step changes which source wins. It may return early anywhere, since
// the Page destructor releases the store and ProcessPage resets the progress function.
EngineStatus Run(Page& p, const EngineImage* frontIn, EngineImage* frontOut, const EngineImage* backIn,
                 EngineImage* backOut, ProgressCallback callback, void* userData) {
    const std::string& ops = p.ops;
    int32_t device = ENGINE_DEVICE_SCANNER;
    // A tag without a readable number counts as absent, so the device falls back to the scanner.
    if (!Ops_TagNumber(ops, "_DeviceType_", &device)) device = ENGINE_DEVICE_SCANNER;
    WRAP_STORE(SetInt(ATTR_STORE_PAGE, "CSkewDetect.Device_Type.Int", device));
    WRAP_ENTRY(ProcessPage_SetExternalCorners(ops, 3, "_ExternalCornersFront_", "_ExternalTetragonSidesFront_"));
    WRAP_ENTRY(ProcessPage_SetExternalCorners(ops, 4, "_ExternalCornersBack_", "_ExternalTetragonSidesBack_"));
    if (device == ENGINE_DEVICE_CAMERA)
        WRAP_STORE(ProcessPage_SetCameraPreset(ATTR_STORE_PAGE));

    size_t pos = Ops_FindTag(ops, "_DoPreview_");
    if (pos != std::string::npos) {
        int32_t flags = 0;
        // A bare _DoPreview_ tag asks for everything: 255 sets all eight flag bits.
        if (!Ops_ReadNumber(ops, pos + std::strlen("_DoPreview_"), &flags)) flags = 255;
        p.preview = 1;
        // Going through unsigned keeps the low eight bits for negative numbers too: -1 becomes 255
        // and 257 becomes 1.
        p.previewFlags = static_cast<int32_t>(static_cast<uint32_t>(flags) % 256u);
        WRAP_STORE(SetInt(ATTR_STORE_PAGE, "CSkewDetect.do_preview.Bool", 1));
        // These zeros are starting values. ApplyTags and the settings files run later and may
        // write the same keys again.
        for (const char* key : {"CSkewDetect.do_rectangularization.Bool", "CSkewDetect.correct_illumination.Bool",
                                "CSkewDetect.do_scale_to_dpi.Bool", "CSkewDetect.scale_image_down.Bool"})
            WRAP_STORE(SetInt(ATTR_STORE_PAGE, key, 0));
        if (device == ENGINE_DEVICE_CAMERA) {
            if (p.previewFlags & 6) WRAP_STORE(SetInt(ATTR_STORE_PAGE, "CSkewDetect.do_blur_and_illumination_check.Bool", 1));
            // Must come after the camera preset above, which writes the edge cleanup settings; in
            // the other order the preset would win.
            WRAP_STORE(SetInt(ATTR_STORE_PAGE, "EdgeCleanup.enable", 0));
        }
    } else {
        WRAP_STORE(SetInt(ATTR_STORE_PAGE, "CSkewDetect.do_preview.Bool", 0));
    }

    WRAP_ENTRY(LoadInput(p, frontIn, "_LoadFrontImage_",
                       "\n   Error: Problem with reading front side image filename -> %s\n", p.front.get(),
                       &p.frontMetadata));
    WRAP_ENTRY(LoadInput(p, backIn, "_LoadBackImage_",
                       "\n   Error: Problem with reading back side image filename -> %s\n", p.back.get(),
                       &p.backMetadata));
    if (p.front->rows == nullptr) return OZMT_NO_FRONT_IMAGE;
    // The two sides must agree in resolution, and their widths may differ by at most a tenth of an
    // inch: 30 pixels at 300 dpi. Heights are not compared. The test uses the resolutions as
    // given, before the camera estimate replaces them.
    if (p.back->rows != nullptr) {
        if (p.front->xDpi != p.back->xDpi || p.front->yDpi != p.back->yDpi) return OZMT_BAD_RESOLUTION;
        int32_t diff = p.front->width - p.back->width;
        if (diff < 0) diff = -diff;
        if (diff > p.front->xDpi / 10) return OZMT_BAD_SIZE;
        p.duplex = 1;
    }
    if (device == ENGINE_DEVICE_CAMERA) {
        // For camera images the given resolution is discarded and each side is estimated from its
        // own pixel size. This has to happen before CheckSide and StoreInput, which use the value.
        p.front->xDpi = p.front->yDpi = EstimateDpi(p.front);
        if (p.duplex) p.back->xDpi = p.back->yDpi = EstimateDpi(p.back);
    }
    WRAP_STORE(SetInt(ATTR_STORE_FRONT_SETTINGS, "front_side.Bool", 1));
    if (p.duplex) WRAP_STORE(SetInt(ATTR_STORE_PAGE, "scan_duplex", 1));
    WRAP_STORE(SetInt(ATTR_STORE_PAGE, "CSkwDet.PageDetection.Bool", 1));
    for (const char* key : {"auto_crop", "auto_deskew", "auto_deskew_edges", "auto_deskew_content"})
        WRAP_STORE(SetInt(ATTR_STORE_PAGE, key, 0));
    if (p.Has("_DoCropCorrection_")) WRAP_STORE(SetInt(ATTR_STORE_PAGE, "auto_crop", 1));
    if (p.Has("_DoSkewCorrectionPage_")) {
        // Both skew tags turn on auto_deskew and differ in what guides it, page edges or content.
        // With both tags present both guides are on.
        WRAP_STORE(SetInt(ATTR_STORE_PAGE, "auto_deskew", 1));
        WRAP_STORE(SetInt(ATTR_STORE_PAGE, "auto_deskew_edges", 1));
    }
    if (p.Has("_DoSkewCorrectionAlt_")) {
        WRAP_STORE(SetInt(ATTR_STORE_PAGE, "auto_deskew", 1));
        WRAP_STORE(SetInt(ATTR_STORE_PAGE, "auto_deskew_content", 1));
    }
    if (p.Has("_DoNoPageDetection_")) {
        WRAP_STORE(SetInt(ATTR_STORE_FRONT_DATA, "CSkewDetect.page_already_deskewed_and_cropped", 1));
        WRAP_STORE(SetInt(ATTR_STORE_BACK_DATA, "CSkewDetect.page_already_deskewed_and_cropped", 1));
    }
    WRAP_ENTRY(CheckSide(p.front));
    // StoreInput empties the records, so the values needed later are saved here: the depths for
    // ApplyTags and the front resolution for the report.
    const int32_t frontBits = p.front->bits, frontXDpi = p.front->xDpi;
    const int32_t backBits = p.back->bits;
    WRAP_ENTRY(StoreInput(ATTR_STORE_FRONT_DATA, p.front.get()));
    p.front->bits = frontBits;
    if (p.duplex) {
        WRAP_ENTRY(CheckSide(p.back));
        WRAP_ENTRY(StoreInput(ATTR_STORE_BACK_DATA, p.back.get()));
        p.back->bits = backBits;
    }
    WRAP_ENTRY(ApplyTags(p));
    WRAP_ENTRY(LoadSettings(p));

    int32_t scale = 0, cg = 0, bw = 0;
    // Read back from the store rather than from the tags, because a settings file may have
    // switched scaling on or changed a resolution.
    WRAP_STORE(ReadIntOr(ATTR_STORE_PAGE, "CSkewDetect.do_scale_to_dpi.Bool", 0, &scale));
    WRAP_STORE(ReadIntOr(ATTR_STORE_PAGE, "CSkewDetect.scaled_cg_image_dpi.Int", 0, &cg));
    WRAP_STORE(ReadIntOr(ATTR_STORE_PAGE, "CSkewDetect.scaled_bw_image_dpi.Int", 0, &bw));
    // Only when neither specific resolution is set does the general one fill both. Enhanced
    // binarization doubles the bitonal value: a general 200 gives 200 for colour and gray and 400
    // for bitonal. If just one specific value is set, the other is left as it is.
    if (scale == 1 && cg <= 0 && bw <= 0) {
        int32_t dpi = 0, enhanced = 0;
        WRAP_STORE(ReadIntOr(ATTR_STORE_PAGE, "CSkewDetect.scaled_image_dpi.Int", 0, &dpi));
        WRAP_STORE(ReadIntOr(ATTR_STORE_PAGE, "CBinarize.Enhance_Binarization.Int", 0, &enhanced));
        WRAP_STORE(SetInt(ATTR_STORE_PAGE, "CSkewDetect.scaled_cg_image_dpi.Int", dpi));
        WRAP_STORE(SetInt(ATTR_STORE_PAGE, "CSkewDetect.scaled_bw_image_dpi.Int", enhanced == 1 ? 2 * dpi : dpi));
    }
    int32_t verbose = 0;
    WRAP_STORE(ReadIntOr(ATTR_STORE_PAGE, "Verbose", 0, &verbose));

    // The number of progress steps for each kind of run, used as the divisor for the percentages.
    // A step added to or removed from the pipeline must be matched here, or the reported
    // percentages drift from the work done.
    const int32_t total = p.preview ? (p.duplex ? 19 : 14) : (p.duplex ? 43 : 36);
    int32_t counter = 1;
    Progress(callback, userData, counter, total);
    // The counter is passed by address so that the delivery and report steps below carry on from
    // where the pipeline stopped.
    WRAP_ENTRY(Pipeline_Run(p.preview, total, p.duplex, &counter, callback, userData));

    EngineImage frontResult, backResult;
    Image_Clear(&frontResult);
    Image_Clear(&backResult);
    WRAP_STORE(GXN_GetInputImage(ATTR_STORE_FRONT_DATA, GXN_IMAGE_KEY, &frontResult));
    if (frontResult.rows == nullptr) return OZMT_NO_FRONT_IMAGE;
    if (p.preview && (p.previewFlags & 1)) WRAP_ENTRY(DrawOutline(p, &frontResult));
    ++counter;
    Progress(callback, userData, counter, total);
    // The canvas is chosen only if DrawOutline had to make one; otherwise the outline, if any, is
    // already in frontResult.
    WRAP_ENTRY(DeliverSide(p, ATTR_STORE_FRONT_DATA, p.canvas->rows != nullptr ? *p.canvas : frontResult,
                           frontOut, "_SaveFrontImage_", p.frontMetadata,
                           "\n   Error: Problem unknown file format for front side processed image filename -> %s\n",
                           "\n   Error: Problem with writing front side processed image filename -> %s\n"));
    if (p.duplex) {
        WRAP_STORE(GXN_GetInputImage(ATTR_STORE_BACK_DATA, GXN_IMAGE_KEY, &backResult));
        int32_t merged = 0;
        WRAP_STORE(ReadIntOr(ATTR_STORE_BACK_DATA, "Sides.Merged", 0, &merged));
        // The back has become part of the front image, so the caller's back record is emptied and
        // _SaveBackImage_ writes no file.
        if (merged == 1) {
            if (backOut != nullptr) std::memset(backOut, 0, sizeof *backOut);
        } else if (backResult.rows != nullptr) {
            WRAP_ENTRY(DeliverSide(p, ATTR_STORE_BACK_DATA, backResult, backOut, "_SaveBackImage_",
                                   p.backMetadata,
                                   "\n   Error: Problem unknown file format for back side processed image filename -> %s\n",
                                   "\n   Error: Problem with writing back side processed image filename -> %s\n"));
        }
    }
    WRAP_STORE(Attr_SetCurrentSide(ATTR_STORE_PAGE, ATTR_CURRENT_FRONT));
    ReportInputs in{};
    in.duplex = p.duplex;
    in.healthAnalysis = p.Has("_DoHealthAnalysis_") ? 1 : 0;
    in.preview = p.preview;
    // The conditional operator binds last, so the whole or-expression decides. The two sources
    // exclude each other: the flags count only in preview, and blurLines is set only outside it.
    in.blurLine = (p.preview && (p.previewFlags & 2)) || p.blurLines ? 1 : 0;
    in.saturationLines = (p.preview && (p.previewFlags & 4)) || p.blurLines ? 1 : 0;
    in.verbose = verbose;
    // The front resolution as it was when the page was stored, after any camera estimate but
    // before any scaling.
    in.frontXDpi = frontXDpi;
    in.front = frontResult;
    in.back = backResult;
    in.barcodes = p.barcodes.get();
    // Composed after delivery, so warnings and error lines from the earlier steps stand ahead of
    // it in the text.
    WRAP_ENTRY(Report_Compose(p.report, p.reportSize, in));
    Progress(callback, userData, counter + 1, total);
    return ENGINE_OK;
}

}  // namespace

void ProcessPage_SetStoreHook(ProcessPageStoreHook hook, void* user) {
    g_storeHook = hook;
    g_storeHookUser = user;
}

namespace {

// Shared body of both entry points. A missing argument returns before the Page exists, so nothing
// is cleared and the hook is not called. From the Page's construction on, each return releases the
// store through its destructor.
int32_t ProcessPage(bool takeInputs, const char* operations, char* report, int32_t reportSize,
                    const EngineImage* frontIn, EngineImage* frontOut, const EngineImage* backIn,
                    EngineImage* backOut, ProgressCallback callback, void* userData) {
    if (operations == nullptr || report == nullptr || reportSize <= 0) return OZMT_MISSING_ARGUMENT;
    // Text is only ever appended to the report, so it must be a terminated empty string before the
    // first message.
    report[0] = '\0';
    Attr_ClearAll();
    Page page;
    page.takeInputs = takeInputs;
    page.ops = operations;
    page.report = report;
    page.reportSize = reportSize;
    page.barcodes = PoolArray<BarcodeResults>::Zeroed(1);
    if (!page.barcodes) return ENGINE_NO_MEMORY;
    if (g_engineState.initialised == 0) return OZMT_NOT_INITIALISED;
    // The progress function travels as a typed value, never as text in the store.
    GXN_SetProgress(callback, userData);
    // Run is a separate function so that its many early returns all come back here and the
    // progress function is reset; otherwise the caller's pointers would stay registered after the
    // call.
    EngineStatus rc = Run(page, frontIn, frontOut, backIn, backOut, callback, userData);
    GXN_SetProgress(nullptr, nullptr);
    return rc;
}

}  // namespace

extern "C" int32_t OZMT_ProcessPage(const char* operations, char* report, int32_t reportSize,
                                    const EngineImage* frontIn, EngineImage* frontOut,
                                    EngineImage* frontExtra, const EngineImage* backIn,
                                    EngineImage* backOut, EngineImage* backExtra,
                                    ProgressCallback callback, void* userData) {
    // The extra outputs are emptied and never filled, so a caller can test them without having
    // initialised them.
    if (frontExtra != nullptr) Image_Clear(frontExtra);
    if (backExtra != nullptr) Image_Clear(backExtra);
    return ProcessPage(false, operations, report, reportSize, frontIn, frontOut, backIn, backOut, callback,
                       userData);
}

int32_t Ozmt_ProcessPageHandingOver(const char* operations, char* report, int32_t reportSize,
                                    EngineImage* frontIn, EngineImage* frontOut, EngineImage* backIn,
                                    EngineImage* backOut, ProgressCallback callback, void* userData) {
    // Pixels that LoadInput took have left their record empty, and the loop below skips it. A
    // record still owning pixels was not reached or was refused, for example because the engine
    // was not initialised or the front image failed before the back was read.
    const int32_t rc = ProcessPage(true, operations, report, reportSize, frontIn, frontOut, backIn, backOut,
                                   callback, userData);
    // Left empty whatever the outcome: a call that failed before taking them
    // releases them here.
    for (EngineImage* in : {frontIn, backIn})
        if (in != nullptr && (in->buffer != nullptr || in->rowBuffers != nullptr)) {
            // Freed first and cleared second; clearing first would lose the pointers and leak the
            // pixels.
            Image_Free(in);
            Image_Clear(in);
        }
    return rc;
}
