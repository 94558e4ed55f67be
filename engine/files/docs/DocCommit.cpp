// DocCommit.cpp: the one write of an update's new tail.
#include "engine/files/docs/DocCommit.h"

#include <sys/types.h>
#include <unistd.h>

#include <cstring>

#include "engine/core/base/Mem.h"

namespace {

// Replaces a document's bytes from one offset on, in a file or in caller memory. The file route
// runs one seek, write, flush, cut and sync sequence, and runs it again with the old tail when the
// first pass fails. The memory route works out the new end and checks it before copying.
bool WriteAt(FILE* f, int64_t offset, const DocBytes& bytes) {
    if (fseeko(f, off_t(offset), SEEK_SET) != 0) return false;
    if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) return false;
    if (std::fflush(f) != 0) return false;
    // The flush has to come first: ftruncate acts on the descriptor and does not see bytes stdio
    // still buffers.
    if (ftruncate(fileno(f), off_t(offset + int64_t(bytes.size()))) != 0) return false;
    return fsync(fileno(f)) == 0;
}

}  // namespace

EngineStatus DocCommit_File(FILE* file, int64_t offset, const DocBytes& tail,
                            const DocBytes& oldTail) {
    if (!file || offset < 0) return Engine_Error(ENGINE_BAD_ARGUMENT);
    if (WriteAt(file, offset, tail)) return ENGINE_OK;
    std::clearerr(file);
    WriteAt(file, offset, oldTail);
    return Engine_Error(ENGINE_SHORT_WRITE);
}

EngineStatus DocCommit_Memory(uint8_t* buffer, int32_t capacity, int32_t oldUsed, int64_t offset,
                              const DocBytes& tail, int32_t* size) {
    int64_t end = offset + int64_t(tail.size());
    if (end > INT32_MAX) {
        if (size) *size = INT32_MAX;
        return Engine_Error(ENGINE_SHORT_WRITE);
    }
    if (size) *size = int32_t(end);
    if (!buffer || offset < 0 || end > capacity) return Engine_Error(ENGINE_SHORT_WRITE);
    if (!tail.empty()) std::memcpy(buffer + offset, tail.data(), tail.size());
    // With oldUsed 900 and a new end of 700, bytes 700 to 899 become zero.
    if (oldUsed > end) std::memset(buffer + end, 0, size_t(oldUsed - end));
    return ENGINE_OK;
}
