// Ozmt.h: the engine's exported function interface (C linkage).
//
//   Start and images   OZMT_Init, OZMT_Shutdown, OZMT_GetVersion, OZMT_CreateImage,
//                      OZMT_InitImage, OZMT_ReleaseImage, OZMT_convert_ARGB_to_BGR,
//                      OZMT_convert_BGR_to_ARGB
//   Pages              OZMT_ProcessPage
//   Files              OZMT_WriteImageToFile, OZMT_AppendImageToFile, OZMT_WriteImageToBuffer,
//                      OZMT_ReadImageFromFile, OZMT_ReadImageFromBuffer, OZMT_GetNumImages
//   Report copying     OZMT_CopyFoundCornersData, OZMT_CopyFoundTetragonSidesData
//   Timers             OZMT_ResetTimer, OZMT_StartTimer, OZMT_StopTimer, OZMT_PrintTimer
//
// Every export but OZMT_Init, OZMT_InitImage, OZMT_ReleaseImage, OZMT_Shutdown
// and OZMT_GetVersion answers -1000 until OZMT_Init has run. The engine is
// process-wide and unlocked: one caller thread at a time.
#pragma once

#include <cstdint>

#include "engine/core/base/EngineRecords.h"

extern "C" {

int32_t OZMT_Init(OzmtInitBlock block);
int32_t OZMT_Shutdown();
void OZMT_GetVersion(char* text, int32_t size);
int32_t OZMT_CreateImage(EngineImage* image, int32_t bits, int32_t channels, int32_t width,
                         int32_t height, int32_t xDpi, int32_t yDpi, int32_t zero);
EngineImage* OZMT_InitImage(EngineImage* image);
void OZMT_ReleaseImage(EngineImage* image);
int32_t OZMT_convert_ARGB_to_BGR(EngineImage source, EngineImage* dest);
int32_t OZMT_convert_BGR_to_ARGB(EngineImage source, EngineImage* dest, int32_t alphaFlag,
                                 uint8_t alpha);

int32_t OZMT_ProcessPage(const char* operations, char* report, int32_t reportSize,
                         const EngineImage* frontIn, EngineImage* frontOut, EngineImage* frontExtra,
                         const EngineImage* backIn, EngineImage* backOut, EngineImage* backExtra,
                         ProgressCallback callback, void* userData);

int32_t OZMT_WriteImageToFile(const char* path, int32_t type, int32_t parameter,
                              const char* metadata, EngineImage image);
int32_t OZMT_AppendImageToFile(const char* path, int32_t type, int32_t parameter,
                               const char* metadata, EngineImage image);
int32_t OZMT_WriteImageToBuffer(uint8_t* buffer, int32_t* size, int32_t type, int32_t parameter,
                                const char* metadata, EngineImage image);
int32_t OZMT_ReadImageFromFile(const char* path, EngineImage* image, char* metadata,
                               int32_t metadataSize, int32_t pageIndex, int32_t* pageCount);
int32_t OZMT_ReadImageFromBuffer(const uint8_t* data, int32_t length, EngineImage* image,
                                 char* metadata, int32_t metadataSize, int32_t pageIndex,
                                 int32_t* pageCount);
int32_t OZMT_GetNumImages(const char* path, int32_t* count);

// The output text must hold a terminated text with room for what is
// appended; at most 4,096 bytes are added in one call.
int32_t OZMT_CopyFoundCornersData(const char* report, const char* tag, const char* prefix,
                                  char* output);
int32_t OZMT_CopyFoundTetragonSidesData(const char* report, const char* tag, const char* prefix,
                                        char* output);

int32_t OZMT_ResetTimer(int32_t timer);
int32_t OZMT_StartTimer(int32_t timer);
int32_t OZMT_StopTimer(int32_t timer);
int32_t OZMT_PrintTimer(int32_t timer, const char* path);

}  // extern "C"

// Bounded forms of the two copy exports: the output holds outputSize bytes.
int32_t Ozmt_CopyFoundCorners(const char* report, const char* tag, const char* prefix,
                              char* output, size_t outputSize);
int32_t Ozmt_CopyFoundTetragonSides(const char* report, const char* tag, const char* prefix,
                                    char* output, size_t outputSize);

// OZMT_ProcessPage for a caller that hands its input pages over (the engine
// runner, whose pages are read only to be processed): each input record
// that owns its pixels gives them to the engine, which stores them without a
// copy where they lie as one block (OZMT_CreateImage's layout), and is left
// empty, whatever the outcome; a record that is only a view is copied and
// left as it is. Everything else is as OZMT_ProcessPage.
int32_t Ozmt_ProcessPageHandingOver(const char* operations, char* report, int32_t reportSize,
                                    EngineImage* frontIn, EngineImage* frontOut, EngineImage* backIn,
                                    EngineImage* backOut, ProgressCallback callback, void* userData);

// Test hook: called with the attribute store just before page processing
// releases it, on every way out.
typedef void (*ProcessPageStoreHook)(void* user);
void ProcessPage_SetStoreHook(ProcessPageStoreHook hook, void* user);
