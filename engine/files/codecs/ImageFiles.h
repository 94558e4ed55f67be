// ImageFiles.h: the engine's image file layer and the codecs behind it.
//
//   Type detection and dispatch
//     DetectImageFileType, WriteImageToFileByType, WriteImageToBufferByType,
//     AppendImageToFileByType, ReadImageFromFileByType,
//     ReadImageFromBufferByType, GetNumImagesInFile, FreeImageFileRecord
//   Codec messages
//     AppendCodecMessage
//   Codecs (BMP, PNM, JPEG, TIFF) to and from files and memory, and the PNG
//   encoder (memory only).
//
// File types: 1 BMP, 2 JPEG, 3 TIFF, 4 PNM, and 99 JPEG with every component at
// full resolution (written only, never detected).
//
// Pixels at this boundary: rows through `rows`, top row first; 1-bit rows with
// the leftmost pixel in the most significant bit and a set bit white; 8-bit
// gray with 0 black; 24-bit colour as blue, green, red, 3 or 4 bytes a pixel.
//
// Memory outputs follow one size protocol: *size holds the capacity on entry
// and the length produced on return; a null buffer only measures (capacity 0);
// -11 means the output did not fit and *size holds the length needed.
//
// Readers: the caller may preset record->channels to 3 to get 3-byte colour
// pixels, any other value gives 4-byte pixels. A reader fills `buffer` (one
// pixel block) and the geometry; the file layer then builds `rows`. A failed
// read through the file layer leaves the record empty.
//
// The codec message buffer is the caller's bounded text; messages are added
// only through AppendCodecMessage, each distinct message once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "engine/core/base/EngineRecords.h"

enum : int32_t {
    IMAGE_FILE_BMP = 1,
    IMAGE_FILE_JPEG = 2,
    IMAGE_FILE_TIFF = 3,
    IMAGE_FILE_PNM = 4,
    IMAGE_FILE_JPEG_FULL_RES = 99,
};

// --- the file layer -------------------------------------------------------

// Exactly one of file and bytes is given. With a file, reads its first four
// bytes from the current position; otherwise looks at the first four of the
// `length` bytes. Returns 1, 2, 3 or 4, else -12 (also for fewer than 4 bytes).
int32_t DetectImageFileType(FILE* file, const uint8_t* bytes, size_t length);

EngineStatus WriteImageToFileByType(const char* path, int32_t type, int32_t quality,
                                    EngineImage image, const char* metadata,
                                    char* message, int32_t messageSize);
EngineStatus WriteImageToBufferByType(uint8_t* buffer, int32_t* size, int32_t type,
                                      int32_t quality, EngineImage image,
                                      const char* metadata, char* message,
                                      int32_t messageSize);
// Adds a page to an existing TIFF (type 3) or to the end of a PNM file (4);
// -16 for BMP and JPEG, -12 for anything else.
EngineStatus AppendImageToFileByType(const char* path, int32_t type, int32_t quality,
                                     EngineImage image, const char* metadata,
                                     char* message, int32_t messageSize);
EngineStatus ReadImageFromFileByType(const char* path, EngineImage* record,
                                     int32_t pageIndex, int32_t* pageCount,
                                     char* metadata, int32_t metadataCapacity,
                                     char* message, int32_t messageSize);
EngineStatus ReadImageFromBufferByType(const uint8_t* bytes, size_t length,
                                       EngineImage* record, int32_t pageIndex,
                                       int32_t* pageCount, char* metadata,
                                       int32_t metadataCapacity, char* message,
                                       int32_t messageSize);
// Pages of a TIFF file, 1 for the other known types; -8 cannot open, -12 unknown.
EngineStatus GetNumImagesInFile(const char* path, int32_t* count);
// Same count from a file held in memory.
EngineStatus GetNumImagesInBuffer(const uint8_t* bytes, size_t length, int32_t* count);
// Releases what a reader allocated into the record; a null record is ignored.
void FreeImageFileRecord(EngineImage* record);

void AppendCodecMessage(char* buffer, int32_t size, const char* text);

// --- BMP ------------------------------------------------------------------
EngineStatus WriteBmpImageToFile(const char* path, EngineImage image, char* message,
                                 int32_t messageSize);
EngineStatus WriteBmpImageToBuffer(uint8_t* buffer, int32_t* size, EngineImage image,
                                   char* message, int32_t messageSize);
EngineStatus ReadBmpImageFromFile(const char* path, EngineImage* record, int32_t pageIndex,
                                  int32_t* pageCount, char* message, int32_t messageSize);
EngineStatus ReadBmpImageFromBuffer(const uint8_t* bytes, size_t length, EngineImage* record,
                                    int32_t pageIndex, int32_t* pageCount, char* message,
                                    int32_t messageSize);

// --- PNM (writes P4, P5, P6; reads the same) --------------------------------
// mode: "wb" to write, "ab" to add the image at the end of the file.
EngineStatus WritePnmImageToFile(const char* path, int32_t quality, EngineImage image,
                                 char* message, int32_t messageSize, const char* mode);
EngineStatus WritePnmImageToBuffer(uint8_t* buffer, int32_t* size, int32_t quality,
                                   EngineImage image, char* message, int32_t messageSize);
EngineStatus ReadPnmImageFromFile(const char* path, EngineImage* record, int32_t pageIndex,
                                  int32_t* pageCount, char* message, int32_t messageSize);
EngineStatus ReadPnmImageFromBuffer(const uint8_t* bytes, size_t length, EngineImage* record,
                                    int32_t pageIndex, int32_t* pageCount, char* message,
                                    int32_t messageSize);

// --- JPEG -----------------------------------------------------------------
// fullResolution 1: every component sampled 1 x 1 (type 99); 0: luma 2 x 2.
EngineStatus WriteJpegImageToFile(const char* path, int32_t quality, EngineImage image,
                                  const char* metadata, char* message, int32_t messageSize,
                                  const char* mode, int32_t fullResolution);
EngineStatus WriteJpegImageToBuffer(uint8_t* buffer, int32_t* size, int32_t quality,
                                    EngineImage image, const char* metadata, char* message,
                                    int32_t messageSize, int32_t fullResolution);
EngineStatus ReadJpegImageFromFile(const char* path, EngineImage* record, int32_t pageIndex,
                                   int32_t* pageCount, char* metadata,
                                   int32_t metadataCapacity, char* message,
                                   int32_t messageSize);
EngineStatus ReadJpegImageFromBuffer(const uint8_t* bytes, size_t length, EngineImage* record,
                                     int32_t pageIndex, int32_t* pageCount, char* metadata,
                                     int32_t metadataCapacity, char* message,
                                     int32_t messageSize);

// --- TIFF -----------------------------------------------------------------
// mode: "w" new file, "a" add a page to an existing file.
EngineStatus WriteTiffImageToFile(const char* path, int32_t quality, EngineImage image,
                                  const char* metadata, char* message, int32_t messageSize,
                                  const char* mode);
EngineStatus WriteTiffImageToBuffer(uint8_t* buffer, int32_t* size, int32_t quality,
                                    EngineImage image, const char* metadata, char* message,
                                    int32_t messageSize);
EngineStatus ReadTiffImageFromFile(const char* path, EngineImage* record, int32_t pageIndex,
                                   int32_t* pageCount, char* metadata,
                                   int32_t metadataCapacity, char* message,
                                   int32_t messageSize);
EngineStatus ReadTiffImageFromBuffer(const uint8_t* bytes, size_t length, EngineImage* record,
                                     int32_t pageIndex, int32_t* pageCount, char* metadata,
                                     int32_t metadataCapacity, char* message,
                                     int32_t messageSize);

// --- PNG (encoder only, into memory) ----------------------------------------
EngineStatus EncodePngImage(EngineImage image, uint8_t* buffer, int32_t* size);
