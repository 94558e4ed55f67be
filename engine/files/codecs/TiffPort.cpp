// TiffPort.cpp: libtiff's client procedures over a file or a memory block,
// the opening of TIFFs on them, and the per-handle message handlers.
//
//   TiffPort_Read, TiffPort_Write, TiffPort_Seek, TiffPort_Close, TiffPort_Size
//   TiffPort_OpenHandle, TiffPort_OpenFile, TiffPort_Message
//
// Memory output never passes the capacity: a write that does not fit stores
// nothing, still advances the position and the used length, and sets the
// overflow flag, so the writer learns the length it would have needed. Read
// mode clamps positions to the block.
//
// Every TIFF opened here carries its handle's message buffer to the library's
// error and warning handlers (one per handle, not process-wide), which append
// "<module>: [Warning, ]<message>.\n" through AppendCodecMessage.
//
// Files are opened "rb" to read, "wb" to create and, to add pages, "r+b" when
// the file exists ("w+b" only when it does not), so an existing file is never
// truncated and a new page is always linked into its chain of directories.
#include "engine/files/codecs/TiffPort.h"

#include <sys/stat.h>

#include <cstdarg>
#include <cstring>

#include <tiffio.h>

#include "engine/files/codecs/ImageFiles.h"

namespace {

// Largest single block libtiff may allocate for one handle.
constexpr tmsize_t kLibraryMaxAlloc = tmsize_t(1) << 30;

void FormatMessage(char* message, int32_t messageSize, bool warning, const char* module,
                   const char* format, va_list args) {
    char text[1024];
    size_t n = 0;
    if (module && *module) n = size_t(std::snprintf(text, sizeof text, "%s: ", module));
    if (n < sizeof text && warning) n += size_t(std::snprintf(text + n, sizeof text - n, "Warning, "));
    if (n < sizeof text) n += size_t(std::vsnprintf(text + n, sizeof text - n, format, args));
    if (n >= sizeof text - 3) n = sizeof text - 3;
    text[n] = '.';
    text[n + 1] = '\n';
    text[n + 2] = 0;
    AppendCodecMessage(message, messageSize, text);
}

int HandleError(TIFF*, void* user, const char* module, const char* format, va_list args) {
    auto* h = static_cast<TiffPortHandle*>(user);
    FormatMessage(h ? h->message : nullptr, h ? h->messageSize : 0, false, module, format, args);
    return 1;
}

int HandleWarning(TIFF*, void* user, const char* module, const char* format, va_list args) {
    auto* h = static_cast<TiffPortHandle*>(user);
    FormatMessage(h ? h->message : nullptr, h ? h->messageSize : 0, true, module, format, args);
    return 1;
}

tmsize_t ProcRead(thandle_t h, void* data, tmsize_t size) {
    return tmsize_t(TiffPort_Read(static_cast<TiffPortHandle*>(h), data, size_t(size)));
}
tmsize_t ProcWrite(thandle_t h, void* data, tmsize_t size) {
    return tmsize_t(TiffPort_Write(static_cast<TiffPortHandle*>(h), data, size_t(size)));
}
toff_t ProcSeek(thandle_t h, toff_t offset, int whence) {
    // libtiff passes offsets unsigned; a relative seek backwards arrives as a
    // huge value, which the two's-complement cast turns back into negative.
    return TiffPort_Seek(static_cast<TiffPortHandle*>(h), int64_t(offset), whence);
}
int ProcClose(thandle_t h) { return TiffPort_Close(static_cast<TiffPortHandle*>(h)); }
toff_t ProcSize(thandle_t h) { return TiffPort_Size(static_cast<TiffPortHandle*>(h)); }
int ProcMap(thandle_t, void**, toff_t*) { return 0; }
void ProcUnmap(thandle_t, void*, toff_t) {}

bool ValidMode(const char* mode) {
    return mode && (mode[0] == 'r' || mode[0] == 'w' || mode[0] == 'a');
}

}  // namespace

void TiffPort_Message(char* message, int32_t messageSize, bool warning, const char* module,
                      const char* format, ...) {
    va_list args;
    va_start(args, format);
    FormatMessage(message, messageSize, warning, module, format, args);
    va_end(args);
}

size_t TiffPort_Read(TiffPortHandle* h, void* data, size_t size) {
    if (!h) return 0;
    if (h->file) return std::fread(data, 1, size, h->file);
    uint64_t available = h->used > h->position ? h->used - h->position : 0;
    size_t n = available < size ? size_t(available) : size;
    if (n) std::memcpy(data, h->buffer + h->position, n);
    h->position += n;
    if (n < size) h->overflow = 1;
    return n;
}

size_t TiffPort_Write(TiffPortHandle* h, const void* data, size_t size) {
    if (!h) return 0;
    if (h->file) return std::fwrite(data, 1, size, h->file);
    // A gap left by a seek past the end reads as zeros, as in a file.
    if (h->position > h->used && h->used < h->capacity)
        std::memset(h->buffer + h->used, 0, size_t((h->position < h->capacity ? h->position : h->capacity) - h->used));
    if (h->position + size > h->capacity) {
        h->overflow = 1;
    } else if (size) {
        std::memcpy(h->buffer + h->position, data, size);
    }
    h->position += size;
    if (h->position > h->used) h->used = h->position;
    return size;
}

uint64_t TiffPort_Seek(TiffPortHandle* h, int64_t offset, int whence) {
    if (!h) return 0;
    if (h->file) {
        int w = whence == 1 ? SEEK_CUR : whence == 2 ? SEEK_END : SEEK_SET;
        if (fseeko(h->file, off_t(offset), w) != 0) return uint64_t(-1);
        off_t at = ftello(h->file);
        return at < 0 ? uint64_t(-1) : uint64_t(at);
    }
    int64_t target = whence == 1 ? int64_t(h->position) + offset : whence == 2 ? int64_t(h->used) : offset;
    if (target < 0 || uint64_t(target) > h->capacity) {
        h->overflow = 1;
        if (h->readMode) target = target < 0 ? 0 : int64_t(h->capacity);
    }
    if (target < 0) target = 0;
    h->position = uint64_t(target);
    return h->position;
}

int TiffPort_Close(TiffPortHandle* h) {
    if (!h || !h->file) return 0;
    int rc = std::fclose(h->file);
    h->file = nullptr;
    return rc;
}

uint64_t TiffPort_Size(TiffPortHandle* h) {
    if (!h) return 0;
    if (!h->file) return h->used;
    off_t here = ftello(h->file);
    fseeko(h->file, 0, SEEK_END);
    off_t end = ftello(h->file);
    fseeko(h->file, here, SEEK_SET);
    return end < 0 ? 0 : uint64_t(end);
}

TIFF* TiffPort_OpenHandle(char* message, int32_t messageSize, TiffPortHandle* handle,
                          const char* name, const char* mode) {
    handle->message = message;
    handle->messageSize = messageSize;
    if (!ValidMode(mode)) {
        TiffPort_Message(message, messageSize, false, "TIFFClientOpen", "\"%s\": Bad mode", mode ? mode : "");
        TiffPort_Close(handle);
        return nullptr;
    }
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    if (!options) {
        TiffPort_Message(message, messageSize, false, "TIFFClientOpen", "%s: Out of memory (TIFF structure)", name);
        TiffPort_Close(handle);
        return nullptr;
    }
    TIFFOpenOptionsSetErrorHandlerExtR(options, HandleError, handle);
    TIFFOpenOptionsSetWarningHandlerExtR(options, HandleWarning, handle);
    TIFFOpenOptionsSetMaxSingleMemAlloc(options, kLibraryMaxAlloc);
    const char* libraryMode = mode[0] == 'r' ? "r" : mode[0] == 'w' ? "w" : "a";
    TIFF* tif = TIFFClientOpenExt(name, libraryMode, handle, ProcRead, ProcWrite, ProcSeek, ProcClose,
                                  ProcSize, ProcMap, ProcUnmap, options);
    TIFFOpenOptionsFree(options);
    return tif;
}

TIFF* TiffPort_OpenFile(char* message, int32_t messageSize, TiffPortHandle* handle,
                        const char* path, const char* mode) {
    std::memset(handle, 0, sizeof *handle);
    handle->message = message;
    handle->messageSize = messageSize;
    if (!ValidMode(mode)) {
        TiffPort_Message(message, messageSize, false, "TIFFOpen", "\"%s\": Bad mode", mode ? mode : "");
        return nullptr;
    }
    const char* fileMode = "rb";
    if (mode[0] == 'w') {
        fileMode = "wb";
    } else if (mode[0] == 'a') {
        struct stat st;
        fileMode = path && stat(path, &st) == 0 ? "r+b" : "w+b";
    }
    FILE* f = path ? std::fopen(path, fileMode) : nullptr;
    if (!f) {
        TiffPort_Message(message, messageSize, false, "TIFFOpen", "%s: Cannot open", path ? path : "");
        return nullptr;
    }
    handle->file = f;
    return TiffPort_OpenHandle(message, messageSize, handle, path, mode);
}
