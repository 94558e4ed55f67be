// TiffPort.h: the TIFF codec's I/O port over files or memory, its opening
// and message handlers, and the page counter that walks a TIFF's chain of
// directories without the library.
//
//   TiffPortHandle, TiffPort_OpenHandle, TiffPort_OpenFile
//   GetTiffPageCount, CountTiffDirectories, CountTiffDirectoriesInBuffer
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "engine/core/base/EngineRecords.h"

typedef struct tiff TIFF;

// One handle stands for an open file or for a block of memory. Memory output
// never passes the capacity: a write that does not fit is counted in `used`
// and sets `overflow` instead.
struct TiffPortHandle {
    FILE* file;        // open stream, or null for memory
    int32_t readMode;  // 1: positions are clamped to the block
    uint8_t* buffer;
    uint64_t used;     // valid bytes (read: the input's length; write: highest position)
    uint64_t position;
    uint64_t capacity;
    int32_t overflow;  // a read came up short, a write did not fit, or a seek left the block
    char* message;     // where the library's messages for this handle go
    int32_t messageSize;
};

// Appends a library-style message ("<module>: [Warning, ]<text>.\n") to a
// codec message buffer.
void TiffPort_Message(char* message, int32_t messageSize, bool warning, const char* module,
                      const char* format, ...);

// Procedures of the port (also used directly by tests).
size_t TiffPort_Read(TiffPortHandle* h, void* data, size_t size);
size_t TiffPort_Write(TiffPortHandle* h, const void* data, size_t size);
uint64_t TiffPort_Seek(TiffPortHandle* h, int64_t offset, int whence);
int TiffPort_Close(TiffPortHandle* h);
uint64_t TiffPort_Size(TiffPortHandle* h);

// Opens a TIFF over the handle (the handle must outlive the TIFF) with the
// library's messages going to the message buffer. Returns null on failure.
TIFF* TiffPort_OpenHandle(char* message, int32_t messageSize, TiffPortHandle* handle,
                          const char* name, const char* mode);
// Opens a TIFF file: mode "r" reads, "w" creates, "a" adds directories to an
// existing file (opened for update, never truncated). The handle receives the
// open stream; null on failure with "<path>: Cannot open" or
// "\"<mode>\": Bad mode" in the message buffer.
TIFF* TiffPort_OpenFile(char* message, int32_t messageSize, TiffPortHandle* handle,
                        const char* path, const char* mode);

// Pages of a TIFF file; 0, or -8 when it cannot be opened or is no TIFF.
EngineStatus GetTiffPageCount(const char* path, int32_t* count);
// Image directories of an open file or of a buffer; byteOrder 0x4949 or 0x4D4D.
// The walk ends at a link of 0, past the data, at a directory that is no image
// directory, at a directory already counted, or after 65536 directories.
EngineStatus CountTiffDirectories(FILE* file, int32_t byteOrder, int32_t* count);
EngineStatus CountTiffDirectoriesInBuffer(const uint8_t* bytes, size_t length,
                                          int32_t byteOrder, int32_t* count);
// Offset of image directory `index` in a buffer or file (the walk above); 0
// when there is none.
uint64_t FindTiffDirectoryOffset(const uint8_t* bytes, size_t length, FILE* file,
                                 int32_t byteOrder, int32_t index);
