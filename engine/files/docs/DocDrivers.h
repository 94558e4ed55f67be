// DocDrivers.h: the engine's document output drivers, behind the file
// exports' output types 5 to 8.
//
//   Type 5 PNG       WritePngImageToFile, WritePngImageToBuffer
//   Types 6 and 8    WritePdfDocumentImage (8: with colour layers)
//   Type 7 XPS       WriteXpsDocumentImage
//   Shared           WriteDocumentImage, WriteLayeredDocumentImage,
//                    SetOutputBinarizeParams
//   Dispatch         WriteDocumentByType (the exports' types 5 to 8)
//
// The drivers own every image, layer and list they make and free them before
// they return; the caller's image is only read. A PDF or XPS target is a path,
// or a buffer together with a size pointer (capacity in, length out).
#pragma once

#include <cstdint>

#include "engine/core/base/EngineRecords.h"
#include "engine/files/layers/DocRecords.h"

enum : int32_t {
    DOC_FILE_PNG = 5,
    DOC_FILE_PDF = 6,
    DOC_FILE_XPS = 7,
    DOC_FILE_LAYERED_PDF = 8,
};

struct DocumentRequest {
    EngineImage page;
    int32_t layered;         // 1: the colour-layered path (type 8)
    int32_t quality;
    double rate;
    int32_t unused1;
    int32_t jpeg2000Page;
    int32_t ignorePictures;
    int32_t bandPreset;      // 1 to 5
    int32_t qualityPreset;   // 1 to 7
    int32_t level;           // 1 to 5
    int32_t whiteBalance;
    int32_t pdfA;
    const void* unusedPointer;
    int32_t unusedInt;
    const char* path;
    uint8_t* buffer;
    int32_t* size;
    int32_t append;          // 1: add the page to the existing document
};

struct DocumentJob {
    EngineImage page;
    int32_t quality;
    double rate;
    int32_t jpeg2000Page;
    int32_t jpeg2000Layers;
    int32_t pdfA;
    int32_t whiteBalance;
    const char* pdfPath;
    uint8_t* pdfBuffer;
    int32_t* pdfSize;
    const char* xpsPath;
    uint8_t* xpsBuffer;
    int32_t* xpsSize;
    int32_t append;
};

// 0; -1 no work buffer; the encoder's error; -2 the file cannot be created;
// -11 the file took fewer bytes than encoded (it stays as far as written).
EngineStatus WritePngImageToFile(EngineImage image, const char* path);
// EncodePngImage into the caller's buffer under the size protocol.
EngineStatus WritePngImageToBuffer(EngineImage image, uint8_t* buffer, int32_t* size);

// Presets of the layered conversion; -9 (nothing changed) for a level
// outside 1..5, a band preset outside 1..5 or a quality preset outside 1..7.
// PDF/A turns both JPEG 2000 switches off and mask mode 2 into 1.
EngineStatus SetOutputBinarizeParams(OutputBinarizeParams* params, int32_t ignorePictures,
                                     int32_t bandPreset, int32_t qualityPreset, int32_t level,
                                     int32_t pdfA, int32_t whiteBalance);

EngineStatus WritePdfDocumentImage(const DocumentRequest& request);
// The five ints after the image and after the quality are not read.
EngineStatus WriteXpsDocumentImage(EngineImage image, int32_t unused1, int32_t quality,
                                   int32_t unused2, int32_t unused3, int32_t unused4,
                                   int32_t unused5, int32_t whiteBalance, const void* unusedPointer,
                                   int32_t unusedInt, const char* path, uint8_t* buffer,
                                   int32_t* size, int32_t append);
// One page as one whole picture, to a PDF target, then to an XPS target; with
// no target 0 and nothing written. Quality is clamped to 1..99.
EngineStatus WriteDocumentImage(const DocumentJob& job);
// One colour-layered page to a PDF target.
EngineStatus WriteLayeredDocumentImage(const OutputBinarizeParams& params, EngineImage image,
                                       const char* path, uint8_t* buffer, int32_t* size,
                                       int32_t append);

// The exports' output types 5 to 8 with their fixed arguments: to the path
// when one is given, else into (buffer, size). A null buffer with a size
// measures: -11 and the size set to the length needed, nothing stored. -12
// for other types and for appending PNG.
EngineStatus WriteDocumentByType(int32_t type, int32_t quality, EngineImage image, const char* path,
                                 uint8_t* buffer, int32_t* size, int32_t append);
