// ImageFiles.cpp: the engine's single door to image files.
//
//   DetectImageFileType      the type from the first four bytes
//   Write..ByType, AppendImageToFileByType, Read..ByType
//                            dispatch to the codec of the type
//   GetNumImagesInFile/Buffer, FreeImageFileRecord, AppendCodecMessage
//
// A type is recognised by its signature, never by the file name: "BM" for
// BMP, FF D8 FF for JPEG, "II*\0" or "MM\0*" for TIFF, and 'P', a digit 1 to
// 6 and a white-space or control byte for PNM (only P4 to P6 are read). The
// layer opens the file only to detect its type; the codec opens it again.
// After a successful read it gives the record its row table and raises both
// resolutions to at least 25 dpi, so a file without resolution reads as 25.
#include "engine/files/codecs/ImageFiles.h"

#include <cstring>

#include "engine/files/codecs/CodecIo.h"
#include "engine/files/codecs/TiffPort.h"

namespace {

// Resolution reported for files that carry none.
constexpr int32_t kMinimumDpi = 25;

// The caller supplies four readable bytes. The formats differ in their first byte, so the order of
// the tests does not matter. A miss returns a negative status where a match returns a positive
// type, and callers tell the two apart by sign.
int32_t DetectFromFour(const uint8_t* b) {
    if (b[0] == 'B' && b[1] == 'M') return IMAGE_FILE_BMP;
    if (b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF) return IMAGE_FILE_JPEG;
    if ((b[0] == 'I' && b[1] == 'I' && b[2] == '*' && b[3] == 0) ||
        (b[0] == 'M' && b[1] == 'M' && b[2] == 0 && b[3] == '*'))
        return IMAGE_FILE_TIFF;
    // The third byte must be a separator no greater than 0x20, so "P5" followed by a newline
    // matches while "P5x" does not.
    if (b[0] == 'P' && b[1] >= '1' && b[1] <= '6' && b[2] <= 0x20) return IMAGE_FILE_PNM;
    return ENGINE_UNSUPPORTED_TYPE;
}

// Finishes a successful read: row table and minimum resolution. On failure
// the record is released.
EngineStatus FinishRead(EngineStatus status, EngineImage* record) {
    // Codecs deliver one pixel block without row pointers. Building the table can fail too, and
    // its status then replaces the codec's, so the failure path below serves both.
    if (status == ENGINE_OK) status = codec::BuildRowTable(record);
    if (status != ENGINE_OK) {
        // A codec may fail after it has allocated pixels. The JPEG reader, for one, leaves such a
        // block in the record and relies on this release.
        FreeImageFileRecord(record);
        return Engine_Error(status);
    }
    // The axes are raised separately: 0 by 300 becomes 25 by 300. A real value below 25 stored in
    // the file is raised as well.
    if (record->xDpi < kMinimumDpi) record->xDpi = kMinimumDpi;
    if (record->yDpi < kMinimumDpi) record->yDpi = kMinimumDpi;
    return ENGINE_OK;
}

// Type of a file from its first four bytes; -8 when it cannot be opened.
int32_t DetectFileAtPath(const char* path) {
    // A null path takes the same exit as a failed open. A file that opens but holds fewer than
    // four bytes gives -12 instead.
    FILE* f = path ? std::fopen(path, "rb") : nullptr;
    if (!f) return ENGINE_CANNOT_OPEN;
    int32_t type = DetectImageFileType(f, nullptr, 0);
    std::fclose(f);
    return type;
}

}  // namespace

// When both sources are given, the file wins and bytes is ignored. The read moves the file
// position on by four bytes and does not restore it, so decoding from the same handle would need a
// rewind first.
int32_t DetectImageFileType(FILE* file, const uint8_t* bytes, size_t length) {
    uint8_t b[4];
    if (file) {
        if (std::fread(b, 1, 4, file) != 4) return ENGINE_UNSUPPORTED_TYPE;
    } else {
        if (!bytes || length < 4) return ENGINE_UNSUPPORTED_TYPE;
        std::memcpy(b, bytes, 4);
    }
    return DetectFromFour(b);
}

// BMP receives neither quality nor metadata, and PNM no metadata, so those arguments are dropped
// without an error. Types 2 and 99 share the JPEG writer and differ in the last argument, which is
// 1 for 99.
EngineStatus WriteImageToFileByType(const char* path, int32_t type, int32_t quality,
                                    EngineImage image, const char* metadata,
                                    char* message, int32_t messageSize) {
    switch (type) {
    case IMAGE_FILE_BMP: return WriteBmpImageToFile(path, image, message, messageSize);
    case IMAGE_FILE_JPEG:
    case IMAGE_FILE_JPEG_FULL_RES:
        return WriteJpegImageToFile(path, quality, image, metadata, message, messageSize, "wb",
                                    type == IMAGE_FILE_JPEG_FULL_RES);
    case IMAGE_FILE_TIFF:
        return WriteTiffImageToFile(path, quality, image, metadata, message, messageSize, "w");
    case IMAGE_FILE_PNM:
        return WritePnmImageToFile(path, quality, image, message, messageSize, "wb");
    default: return Engine_Error(ENGINE_UNSUPPORTED_TYPE);
    }
}

EngineStatus WriteImageToBufferByType(uint8_t* buffer, int32_t* size, int32_t type,
                                      int32_t quality, EngineImage image,
                                      const char* metadata, char* message,
                                      int32_t messageSize) {
    // size carries the capacity in and the length out for whichever codec is chosen, so it is
    // required even when buffer is null.
    if (!size) return Engine_Error(ENGINE_BAD_ARGUMENT);
    switch (type) {
    case IMAGE_FILE_BMP: return WriteBmpImageToBuffer(buffer, size, image, message, messageSize);
    case IMAGE_FILE_JPEG:
    case IMAGE_FILE_JPEG_FULL_RES:
        return WriteJpegImageToBuffer(buffer, size, quality, image, metadata, message, messageSize,
                                      type == IMAGE_FILE_JPEG_FULL_RES);
    case IMAGE_FILE_TIFF:
        return WriteTiffImageToBuffer(buffer, size, quality, image, metadata, message, messageSize);
    case IMAGE_FILE_PNM:
        return WritePnmImageToBuffer(buffer, size, quality, image, message, messageSize);
    default: return Engine_Error(ENGINE_UNSUPPORTED_TYPE);
    }
}

// The mode string alone separates appending from writing: the same TIFF and PNM writers are used
// with "a" and "ab".
EngineStatus AppendImageToFileByType(const char* path, int32_t type, int32_t quality,
                                     EngineImage image, const char* metadata,
                                     char* message, int32_t messageSize) {
    switch (type) {
    case IMAGE_FILE_TIFF:
        return WriteTiffImageToFile(path, quality, image, metadata, message, messageSize, "a");
    case IMAGE_FILE_PNM:
        return WritePnmImageToFile(path, quality, image, message, messageSize, "ab");
    // These formats are known but refused for appending, hence a different status from an unknown
    // type. Type 99 is not listed and falls to the default.
    case IMAGE_FILE_BMP:
    case IMAGE_FILE_JPEG: return Engine_Error(ENGINE_BAD_STORE);
    default: return Engine_Error(ENGINE_UNSUPPORTED_TYPE);
    }
}

EngineStatus ReadImageFromFileByType(const char* path, EngineImage* record,
                                     int32_t pageIndex, int32_t* pageCount,
                                     char* metadata, int32_t metadataCapacity,
                                     char* message, int32_t messageSize) {
    if (!record) return Engine_Error(ENGINE_BAD_ARGUMENT);
    int32_t countStore = 0;
    // A caller that does not want the count may pass null; the codec then writes to a local.
    if (!pageCount) pageCount = &countStore;
    // The reset comes before detection because a detection failure returns without passing through
    // FinishRead. It also precedes the codec because FinishRead frees whatever buffer the record
    // holds on failure.
    codec::ResetReaderRecord(record);
    int32_t type = DetectFileAtPath(path);
    if (type < 0) return Engine_Error(type);
    EngineStatus status;
    switch (type) {
    case IMAGE_FILE_BMP:
        status = ReadBmpImageFromFile(path, record, pageIndex, pageCount, message, messageSize);
        break;
    case IMAGE_FILE_JPEG:
        status = ReadJpegImageFromFile(path, record, pageIndex, pageCount, metadata,
                                       metadataCapacity, message, messageSize);
        break;
    case IMAGE_FILE_TIFF:
        status = ReadTiffImageFromFile(path, record, pageIndex, pageCount, metadata,
                                       metadataCapacity, message, messageSize);
        break;
    // Detection yields 1 to 4 or a negative status, so PNM is what remains here. A newly detected
    // type needs its own case, or it would be handed to the PNM reader.
    default:
        status = ReadPnmImageFromFile(path, record, pageIndex, pageCount, message, messageSize);
        break;
    }
    return FinishRead(status, record);
}

EngineStatus ReadImageFromBufferByType(const uint8_t* bytes, size_t length,
                                       EngineImage* record, int32_t pageIndex,
                                       int32_t* pageCount, char* metadata,
                                       int32_t metadataCapacity, char* message,
                                       int32_t messageSize) {
    if (!record) return Engine_Error(ENGINE_BAD_ARGUMENT);
    int32_t countStore = 0;
    if (!pageCount) pageCount = &countStore;
    codec::ResetReaderRecord(record);
    // Detection also rejects a null pointer and fewer than four bytes, so the codecs below receive
    // at least a full signature.
    int32_t type = DetectImageFileType(nullptr, bytes, length);
    if (type < 0) return Engine_Error(type);
    EngineStatus status;
    switch (type) {
    case IMAGE_FILE_BMP:
        status = ReadBmpImageFromBuffer(bytes, length, record, pageIndex, pageCount, message,
                                        messageSize);
        break;
    case IMAGE_FILE_JPEG:
        status = ReadJpegImageFromBuffer(bytes, length, record, pageIndex, pageCount, metadata,
                                         metadataCapacity, message, messageSize);
        break;
    case IMAGE_FILE_TIFF:
        status = ReadTiffImageFromBuffer(bytes, length, record, pageIndex, pageCount, metadata,
                                         metadataCapacity, message, messageSize);
        break;
    // As in the file version, the default stands for PNM.
    default:
        status = ReadPnmImageFromBuffer(bytes, length, record, pageIndex, pageCount, message,
                                        messageSize);
        break;
    }
    return FinishRead(status, record);
}

// On a failed detection count is left untouched, so the caller must look at the status before
// using it.
EngineStatus GetNumImagesInFile(const char* path, int32_t* count) {
    if (!count) return Engine_Error(ENGINE_BAD_ARGUMENT);
    int32_t type = DetectFileAtPath(path);
    if (type < 0) return Engine_Error(type);
    if (type == IMAGE_FILE_TIFF) return GetTiffPageCount(path, count);
    *count = 1;
    return ENGINE_OK;
}

EngineStatus GetNumImagesInBuffer(const uint8_t* bytes, size_t length, int32_t* count) {
    if (!count) return Engine_Error(ENGINE_BAD_ARGUMENT);
    int32_t type = DetectImageFileType(nullptr, bytes, length);
    if (type < 0) return Engine_Error(type);
    // The directory counter needs the byte order as the two signature bytes: 0x4D4D for "MM",
    // 0x4949 for "II". Reading bytes[0] relies on detection having matched a TIFF signature.
    if (type == IMAGE_FILE_TIFF)
        return CountTiffDirectoriesInBuffer(bytes, length, bytes[0] == 'M' ? 0x4D4D : 0x4949, count);
    *count = 1;
    return ENGINE_OK;
}

void FreeImageFileRecord(EngineImage* record) {
    if (!record) return;
    // Pixels are stored either as one block in buffer or as separate blocks in rowBuffers. The row
    // table is freed with either of them; a record with rows but neither storage keeps its table.
    if (record->buffer || record->rowBuffers) Mem_Free(&record->rows);
    if (record->buffer) {
        Mem_Free(&record->buffer);
        return;
    }
    if (record->rowBuffers) {
        // The loop runs over allocatedRows, not the image height, and must finish before the array
        // holding the pointers is freed.
        for (int32_t i = 0; i < record->allocatedRows; ++i) Mem_Free(&record->rowBuffers[i]);
        Mem_Free(&record->rowBuffers);
    }
}

// Adds text whole or not at all. When it does not fit, a marker is added in its place to show that
// something was left out.
void AppendCodecMessage(char* buffer, int32_t size, const char* text) {
    static const char kMore[] = " and more ...\n";
    // Room kept back for the marker and its terminator.
    constexpr size_t kReserve = sizeof kMore;  // 15
    if (!buffer || size <= 0 || !text) return;
    size_t length = strnlen(buffer, size_t(size));
    if (length >= size_t(size)) return;  // unterminated: leave it alone
    // The test is for a substring, so text already contained in a longer message is also skipped,
    // and so is an empty text.
    if (std::strstr(buffer, text)) return;
    size_t add = std::strlen(text);
    // Room for the marker stays reserved after an append. With size 100 and 60 characters present,
    // a text of 24 fits (60 + 24 + 15 = 99), while one of 25 gives 100 and leads to the marker.
    if (length + add + kReserve < size_t(size)) {
        std::memcpy(buffer + length, text, add + 1);
        return;
    }
    // The marker is added once. A later text that is short enough can still follow it.
    if (length + kReserve < size_t(size) && !std::strstr(buffer, kMore)) {
        std::memcpy(buffer + length, kMore, sizeof kMore);
    }
}
