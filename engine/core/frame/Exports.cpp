// Exports.cpp: the engine's exported interface other than page processing.
#include <cstdio>
#include <cstring>
#include <string>

#include "engine/core/base/EngineImage.h"
#include "engine/core/frame/HostSettings.h"
#include "engine/core/base/Mem.h"
#include "engine/core/modules/ModuleInterface.h"
#include "engine/core/frame/Ozmt.h"
#include "engine/core/base/Timers.h"
#include "engine/core/toolkit/Argb.h"
#include "engine/files/codecs/ImageFiles.h"
#include "engine/files/docs/DocDrivers.h"

namespace {

constexpr int32_t kMessageSize = 2000;
// The terminator counts against this limit, so one call adds at most 4095 characters.
constexpr size_t kCopyLimit = 4096;   // bytes one copy call may add to an unbounded output
constexpr const char kVersion[] = "1.1.0.0430";

bool Ready() { return g_engineState.initialised != 0; }

// The cast tests both ends at once: -1 becomes 4294967295 and fails like 100 does.
bool TimerOk(int32_t timer) { return static_cast<uint32_t>(timer) < 100u; }

// Appends a formatted piece to the bounded output; false when it is full.
bool AppendBounded(char* out, size_t size, const char* text) {
    size_t have = strnlen(out, size);
    size_t add = std::strlen(text);
    // Equality is refused because the terminator needs a byte: with size 10 and 4 characters
    // present, 5 more fit and 6 do not. An output with no terminator inside size gives have equal
    // to size and is refused as well.
    if (have + add >= size) return false;
    std::memcpy(out + have, text, add + 1);
    return true;
}

}  // namespace

extern "C" {

int32_t OZMT_Init(OzmtInitBlock block) {
    // The pool is installed first, so that anything the later steps allocate through Mem_Alloc
    // already comes from it. A null address leaves the allocator as it is.
    if (block.poolAddress != nullptr) Mem_InitPool(block.poolAddress, block.poolSize);
    g_engineState.initialised = 1;
    Timer_ResetAll();
    // A refused host setting leaves dumps off and the profile folder as it was; the
    // engine still starts.
    Engine_ApplyHostSettings();
    return ENGINE_OK;
}

int32_t OZMT_Shutdown() {
    // The nets go first: a page-sized heap block passed to Mem_Free may be kept rather than
    // returned, and the next call then gives it back. The result of this step is the one reported.
    const int32_t rc = CAOrient_FreeNets();
    Mem_ReleaseKept();   // the page-sized blocks kept for the next page
    return rc;
}

void OZMT_GetVersion(char* text, int32_t size) {
    if (text == nullptr || size < 1) return;
    // A short buffer gets a cut but terminated text: size 4 yields "1.1". No initialisation is
    // needed to ask for the version.
    std::snprintf(text, static_cast<size_t>(size), "%s", kVersion);
}

int32_t OZMT_CreateImage(EngineImage* image, int32_t bits, int32_t channels, int32_t width,
                         int32_t height, int32_t xDpi, int32_t yDpi, int32_t zero) {
    if (!Ready()) return OZMT_NOT_INITIALISED;
    // Both checks come before Image_Clear, so a refused call leaves the caller's record untouched.
    if (image == nullptr) return ENGINE_BAD_ARGUMENT;
    Image_Clear(image);
    return Image_Alloc(image, bits, channels, -1, width, height, xDpi, yDpi, zero);
}

EngineImage* OZMT_InitImage(EngineImage* image) { return Image_Clear(image); }

void OZMT_ReleaseImage(EngineImage* image) { Image_Free(image); }

int32_t OZMT_convert_ARGB_to_BGR(EngineImage source, EngineImage* dest) {
    if (!Ready()) return OZMT_NOT_INITIALISED;
    return Image_FromARGB(source, dest);
}

int32_t OZMT_convert_BGR_to_ARGB(EngineImage source, EngineImage* dest, int32_t alphaFlag,
                                 uint8_t alpha) {
    if (!Ready()) return OZMT_NOT_INITIALISED;
    return Image_ToARGB(source, dest, alphaFlag, alpha);
}

int32_t OZMT_WriteImageToFile(const char* path, int32_t type, int32_t parameter,
                              const char* metadata, EngineImage image) {
    if (!Ready()) return OZMT_NOT_INITIALISED;
    // The message text lives only for this call; the caller learns of a failure through the return
    // code alone.
    char message[kMessageSize] = {0};
    // The test relies on the image file types being numbered without a break from BMP to PNM.
    // Metadata is passed on only in this branch; the document drivers below do not receive it.
    if (type >= IMAGE_FILE_BMP && type <= IMAGE_FILE_PNM)
        return WriteImageToFileByType(path, type, parameter, image, metadata, message, sizeof message);
    // PNG, PDF, XPS and colour-layered PDF: the document drivers.
    return WriteDocumentByType(type, parameter, image, path, nullptr, nullptr, 0);
}

int32_t OZMT_AppendImageToFile(const char* path, int32_t type, int32_t parameter,
                               const char* metadata, EngineImage image) {
    if (!Ready()) return OZMT_NOT_INITIALISED;
    char message[kMessageSize] = {0};
    // Among the types from BMP to PNM, only TIFF takes a further page here. For documents, the
    // final argument 1 in the call below, where OZMT_WriteImageToFile passes 0, marks the append.
    if (type == IMAGE_FILE_TIFF)
        return AppendImageToFileByType(path, IMAGE_FILE_TIFF, parameter, image, metadata, message, sizeof message);
    // A further page of a PDF or XPS document; PNG and the rest answer -12.
    if (type >= DOC_FILE_PDF && type <= DOC_FILE_LAYERED_PDF) return WriteDocumentByType(type, parameter, image, path, nullptr, nullptr, 1);
    return ENGINE_UNSUPPORTED_TYPE;
}

int32_t OZMT_WriteImageToBuffer(uint8_t* buffer, int32_t* size, int32_t type, int32_t parameter,
                                const char* metadata, EngineImage image) {
    if (!Ready()) return OZMT_NOT_INITIALISED;
    if (size == nullptr) return ENGINE_BAD_ARGUMENT;
    char message[kMessageSize] = {0};
    if (type >= IMAGE_FILE_BMP && type <= IMAGE_FILE_PNM)
        return WriteImageToBufferByType(buffer, size, type, parameter, image, metadata, message,
                                        sizeof message);
    // With no buffer given, the caller's size may hold anything, so it is zeroed before the driver
    // can read it as a capacity.
    if (buffer == nullptr) *size = 0;
    return WriteDocumentByType(type, parameter, image, nullptr, buffer, size, 0);
}

int32_t OZMT_ReadImageFromFile(const char* path, EngineImage* image, char* metadata,
                               int32_t metadataSize, int32_t pageIndex, int32_t* pageCount) {
    if (!Ready()) return OZMT_NOT_INITIALISED;
    // Emptied before the read, so that a failed read still leaves a terminated text in the
    // caller's buffer.
    if (metadata != nullptr && metadataSize > 0) metadata[0] = '\0';
    char message[kMessageSize] = {0};
    int32_t pages = 0;
    // The reader gets a valid page count pointer even when the caller wants none, and a metadata
    // length of 0 whenever the metadata pointer is null, so the two agree.
    return ReadImageFromFileByType(path, image, pageIndex, pageCount != nullptr ? pageCount : &pages,
                                   metadata, metadata != nullptr ? metadataSize : 0, message,
                                   sizeof message);
}

int32_t OZMT_ReadImageFromBuffer(const uint8_t* data, int32_t length, EngineImage* image,
                                 char* metadata, int32_t metadataSize, int32_t pageIndex,
                                 int32_t* pageCount) {
    if (!Ready()) return OZMT_NOT_INITIALISED;
    // A negative length must be stopped here: the cast to size_t below would turn -1 into an
    // enormous size. A length of 0 passes on to the reader.
    if (data == nullptr || length < 0) return ENGINE_BAD_ARGUMENT;
    if (metadata != nullptr && metadataSize > 0) metadata[0] = '\0';
    char message[kMessageSize] = {0};
    int32_t pages = 0;
    return ReadImageFromBufferByType(data, static_cast<size_t>(length), image, pageIndex,
                                     pageCount != nullptr ? pageCount : &pages, metadata,
                                     metadata != nullptr ? metadataSize : 0, message, sizeof message);
}

int32_t OZMT_GetNumImages(const char* path, int32_t* count) {
    if (!Ready()) return OZMT_NOT_INITIALISED;
    if (count == nullptr) return ENGINE_BAD_ARGUMENT;
    return GetNumImagesInFile(path, count);
}

int32_t OZMT_CopyFoundCornersData(const char* report, const char* tag, const char* prefix,
                                  char* output) {
    if (!Ready()) return OZMT_NOT_INITIALISED;
    if (output == nullptr) return ENGINE_BAD_ARGUMENT;
    // The output's real size is unknown, so the bound is its present text plus kCopyLimit. The
    // output must therefore already hold a terminated text, an empty one at least, with 4096 bytes
    // of room from its terminator on.
    return Ozmt_CopyFoundCorners(report, tag, prefix, output, std::strlen(output) + kCopyLimit);
}

int32_t OZMT_CopyFoundTetragonSidesData(const char* report, const char* tag, const char* prefix,
                                        char* output) {
    if (!Ready()) return OZMT_NOT_INITIALISED;
    if (output == nullptr) return ENGINE_BAD_ARGUMENT;
    // The caller owes the same terminated text and room as for the corners. Four sides take 320
    // characters while each number keeps to its 16 columns, plus the prefix.
    return Ozmt_CopyFoundTetragonSides(report, tag, prefix, output, std::strlen(output) + kCopyLimit);
}

int32_t OZMT_ResetTimer(int32_t timer) {
    if (!Ready()) return OZMT_NOT_INITIALISED;
    if (!TimerOk(timer)) return ENGINE_BAD_ARGUMENT;
    // Caller timer 7 is slot 2908, and timer 99 is slot 3000, the last in the table.
    Timer_Reset(TIMER_CALLER_BASE + timer);
    return ENGINE_OK;
}

int32_t OZMT_StartTimer(int32_t timer) {
    if (!Ready()) return OZMT_NOT_INITIALISED;
    if (!TimerOk(timer)) return ENGINE_BAD_ARGUMENT;
    Timer_Start(TIMER_CALLER_BASE + timer);
    return ENGINE_OK;
}

int32_t OZMT_StopTimer(int32_t timer) {
    if (!Ready()) return OZMT_NOT_INITIALISED;
    if (!TimerOk(timer)) return ENGINE_BAD_ARGUMENT;
    Timer_Stop(TIMER_CALLER_BASE + timer);
    return ENGINE_OK;
}

int32_t OZMT_PrintTimer(int32_t timer, const char* path) {
    if (!Ready()) return OZMT_NOT_INITIALISED;
    if (!TimerOk(timer)) return ENGINE_BAD_ARGUMENT;
    // Append mode collects the lines of repeated calls in one file. If it cannot be opened, file
    // stays null and the line goes to standard output only, still with ENGINE_OK.
    FILE* file = path != nullptr ? std::fopen(path, "a") : nullptr;
    // Without labels the line carries the caller's own number, such as "#    7:", because
    // Timer_Print subtracts TIMER_CALLER_BASE again.
    Timer_Print(nullptr, TIMER_CALLER_BASE + timer, file, 1, nullptr, 0);
    if (file != nullptr) std::fclose(file);
    return ENGINE_OK;
}

}  // extern "C"

namespace {

// Both copy exports: the labels' numbers after the tag, reformatted.
int32_t CopyLabels(const char* report, const char* tag, const char* prefix, char* output, size_t size,
                   const char* const* labels, const char* const* formats, int count, int numbers) {
    if (report == nullptr || tag == nullptr || output == nullptr || size == 0) return ENGINE_BAD_ARGUMENT;
    const char* at = std::strstr(report, tag);
    // A report without the tag is not an error: the output stays as it was, without even the
    // prefix.
    if (at == nullptr) return ENGINE_OK;
    if (prefix != nullptr && !AppendBounded(output, size, prefix)) return ENGINE_SHORT_WRITE;
    for (int i = 0; i < count; ++i) {
        // Each search starts again at the tag, not after the previous label, so the labels may
        // stand in any order behind it. The output follows the order of the labels array.
        const char* l = std::strstr(at, labels[i]);
        // Pieces appended before a missing label stay in the output, so a caller that needs all or
        // nothing must remember the old length.
        if (l == nullptr) return OZMT_BAD_OPERATION_VALUE;
        const char* p = l + std::strlen(labels[i]);
        // The four-number form reads from the second character after the label.
        if (numbers == 4 && *p != '\0') ++p;
        double v[4] = {0, 0, 0, 0};
        for (int k = 0; k < numbers; ++k) {
            char* end = nullptr;
            // strtod skips white space but no other separator: "12.5 40" gives 12.5 and 40, while
            // "12.5, 40" gives 12.5 and 0. When nothing converts, end equals p, so the remaining
            // values are 0 too.
            v[k] = std::strtod(p, &end);
            p = end;
        }
        char piece[256];
        // The formats hold two or four conversions, so numbers must match the table passed in.
        // Entry i of formats belongs to entry i of labels.
        if (numbers == 2)
            std::snprintf(piece, sizeof piece, formats[i], v[0], v[1]);
        else
            std::snprintf(piece, sizeof piece, formats[i], v[0], v[1], v[2], v[3]);
        // A piece that does not fit is left out whole, while the earlier ones remain.
        if (!AppendBounded(output, size, piece)) return ENGINE_SHORT_WRITE;
    }
    return ENGINE_OK;
}

}  // namespace

int32_t Ozmt_CopyFoundCorners(const char* report, const char* tag, const char* prefix, char* output,
                              size_t outputSize) {
    static const char* const kLabels[] = {"TL: x, y", "TR: x, y", "BL: x, y", "BR: x, y"};
    // Each value is rewritten with four decimals, right-aligned in 16 columns, whatever its form
    // in the report; 12.5 becomes 12.5000.
    static const char* const kFormats[] = {"TL: x, y %16.4f %16.4f; ", "TR: x, y %16.4f %16.4f; ",
                                           "BL: x, y %16.4f %16.4f; ", "BR: x, y %16.4f %16.4f; "};
    return CopyLabels(report, tag, prefix, output, outputSize, kLabels, kFormats, 4, 2);
}

int32_t Ozmt_CopyFoundTetragonSides(const char* report, const char* tag, const char* prefix,
                                    char* output, size_t outputSize) {
    static const char* const kLabels[] = {"Left:", "Right:", "Top:", "Bottom:"};
    static const char* const kFormats[] = {" Left:         %16.8f%16.8f%16.8f%16.8f ",
                                           " Right:        %16.8f%16.8f%16.8f%16.8f ",
                                           " Top:          %16.8f%16.8f%16.8f%16.8f ",
                                           " Bottom:       %16.8f%16.8f%16.8f%16.8f "};
    // The last 4 is the count of numbers per side; it also turns on the one-character skip after
    // each label.
    return CopyLabels(report, tag, prefix, output, outputSize, kLabels, kFormats, 4, 4);
}
