// Zip.cpp: CRC-32 and the stored ZIP records, field by field.
#include "engine/files/docs/Zip.h"

#include <array>
#include <cstring>

#include "engine/core/base/Mem.h"

namespace {

// Table of the reflected polynomial: entry i is the CRC register after eight
// shifts of i (entry 1 is 0x77073096).
constexpr std::array<uint32_t, 256> MakeCrcTable() {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        // The low bit decides whether the polynomial is folded in after the shift. For i = 128 the
        // first seven steps only shift it down to 1, and the eighth gives 0xEDB88320, which is
        // entry 128.
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        t[i] = c;
    }
    return t;
}
constexpr std::array<uint32_t, 256> kCrcTable = MakeCrcTable();
// Checked while compiling, so a changed polynomial or shift direction stops the build instead of
// giving archives with wrong checksums.
static_assert(kCrcTable[1] == 0x77073096u);

void Put16(DocStream* s, uint16_t v) {
    // The bytes are cut out by shifting, low byte first, so the file layout does not depend on the
    // machine's byte order.
    uint8_t b[2] = {uint8_t(v), uint8_t(v >> 8)};
    DocStream_Write(b, 1, 2, s);
}
void Put32(DocStream* s, uint32_t v) {
    // ZIP_LOCAL_SIGNATURE, 0x04034b50, comes out as the bytes 50 4B 03 04.
    uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
    DocStream_Write(b, 1, 4, s);
}
void PutBytes(DocStream* s, const void* p, size_t n) {
    // A null pointer writes nothing even when n is not 0, so an entry's lengths and pointers must
    // agree; otherwise its header promises bytes that do not follow.
    if (n && p) DocStream_Write(p, 1, n, s);
}

bool Get16(DocStream* s, uint16_t* v) {
    uint8_t b[2];
    // A short read returns false and leaves *v as it was; the callers chain these calls with &&
    // and stop at the first failure.
    if (DocStream_Read(b, 1, 2, s) != 2) return false;
    *v = uint16_t(b[0] | (b[1] << 8));
    return true;
}
bool Get32(DocStream* s, uint32_t* v) {
    uint8_t b[4];
    if (DocStream_Read(b, 1, 4, s) != 4) return false;
    *v = uint32_t(b[0]) | (uint32_t(b[1]) << 8) | (uint32_t(b[2]) << 16) | (uint32_t(b[3]) << 24);
    return true;
}

// Bytes between the stream's position and its end.
int64_t Remaining(DocStream* s) {
    // A file stream is measured by seeking to its end, and the old position must be restored
    // because the caller goes on reading from there. Otherwise the used size of the stream's
    // buffer gives the end.
    if (s->file) {
        int64_t here = DocStream_Tell64(s);
        DocStream_Seek64(s, 0, 2);
        int64_t end = DocStream_Tell64(s);
        DocStream_Seek64(s, here, 0);
        return end > here ? end - here : 0;
    }
    int64_t left = int64_t(s->usedSize) - s->position;
    return left > 0 ? left : 0;
}

// A terminated copy of n bytes read from the stream; -1 no memory or short.
EngineStatus ReadOwned(DocStream* s, uint32_t n, void** out) {
    *out = Mem_Alloc(size_t(n) + 1);
    if (!*out) return Engine_Error(ENGINE_NO_MEMORY);
    auto* p = static_cast<uint8_t*>(*out);
    // The terminator is set before the read, so the block is terminated even if the read falls
    // short. The extra byte also gives a zero-length name a valid empty text.
    p[n] = 0;
    if (n && DocStream_Read(p, 1, n, s) != n) return Engine_Error(ENGINE_NO_MEMORY);
    return ENGINE_OK;
}

// The fields a local header and a directory record share, in their order.
bool ReadCommonFields(DocStream* s, ZipEntry* e) {
    // && runs left to right, so the order of the calls is the order of the bytes. These 26 bytes
    // and the signature make up ZIP_LOCAL_HEADER_BYTES (30); WriteCommonFields must keep the same
    // order.
    return Get16(s, &e->versionNeeded) && Get16(s, &e->flags) && Get16(s, &e->method) &&
           Get16(s, &e->modTime) && Get16(s, &e->modDate) && Get32(s, &e->crc32) &&
           Get32(s, &e->compressedSize) && Get32(s, &e->uncompressedSize) &&
           Get16(s, &e->nameLength) && Get16(s, &e->extraLength);
}

void WriteCommonFields(DocStream* s, const ZipEntry* e) {
    Put16(s, e->versionNeeded);
    Put16(s, e->flags);
    Put16(s, e->method);
    Put16(s, e->modTime);
    Put16(s, e->modDate);
    Put32(s, e->crc32);
    Put32(s, e->compressedSize);
    Put32(s, e->uncompressedSize);
    Put16(s, e->nameLength);
    Put16(s, e->extraLength);
}

}  // namespace

const uint32_t* Crc32_Table() { return kCrcTable.data(); }

uint32_t Crc32_Compute(const uint8_t* data, size_t length) {
    if (!data || length == 0) return 0;
    uint32_t crc = 0xFFFFFFFFu;
    // Each step uses up one byte: the register's low byte, mixed with the data byte, picks the
    // table entry that stands for eight single-bit shifts.
    for (size_t i = 0; i < length; ++i) crc = kCrcTable[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

EngineStatus Zip_AddEntry(ZipEntry* entries, const char* name, uint16_t modDate, uint16_t modTime,
                          const uint8_t* data, uint32_t length, int32_t* count) {
    if (!entries || !name || !count) return Engine_Error(ENGINE_BAD_ARGUMENT);
    size_t nameLength = std::strlen(name);
    // The record's name length has 16 bits; a longer name would be cut by the cast below and the
    // header would no longer match the name.
    if (nameLength > 0xFFFF) return Engine_Error(ENGINE_BAD_ARGUMENT);
    char* copy = static_cast<char*>(Mem_Alloc(nameLength + 1));
    if (!copy) return Engine_Error(ENGINE_NO_MEMORY);
    std::memcpy(copy, name, nameLength + 1);
    ZipEntry& e = entries[*count];
    // Zeroing sets method 0 (stored) and leaves the extra field, comment and data null, so only
    // what differs from that is filled in below.
    std::memset(&e, 0, sizeof e);
    e.signature = ZIP_LOCAL_SIGNATURE;
    e.versionNeeded = 10;
    e.modTime = modTime;
    e.modDate = modDate;
    // The data is only measured and summed here, not kept in the entry. The caller must pass the
    // same bytes to Zip_WriteLocalFile, or the checksum and sizes will not fit.
    e.crc32 = Crc32_Compute(data, length);
    e.compressedSize = length;
    e.uncompressedSize = length;
    e.nameLength = uint16_t(nameLength);
    e.name = copy;
    ++*count;
    return ENGINE_OK;
}

void Zip_WriteLocalFile(ZipEntry* entry, const uint8_t* data, DocStream* stream) {
    if (!entry || !stream || !stream->isOpen) return;
    // Taken before the first header byte goes out. Zip_WriteCentralDirectory writes this offset,
    // so a member's local record has to be written before its directory record.
    entry->localHeaderOffset = uint32_t(DocStream_Tell64(stream));
    Put32(stream, entry->signature);
    WriteCommonFields(stream, entry);
    PutBytes(stream, entry->name, entry->nameLength);
    PutBytes(stream, entry->extra, entry->extraLength);
    PutBytes(stream, data, entry->uncompressedSize);
}

void Zip_WriteCentralDirectory(const ZipEntry* entry, DocStream* stream) {
    if (!entry || !stream || !stream->isOpen) return;
    // The constant is used because entry->signature holds the local header's signature, which
    // Zip_WriteLocalFile writes.
    Put32(stream, ZIP_CENTRAL_SIGNATURE);
    Put16(stream, entry->versionMadeBy);
    WriteCommonFields(stream, entry);
    Put16(stream, entry->commentLength);
    Put16(stream, entry->diskNumberStart);
    Put16(stream, entry->internalAttributes);
    Put32(stream, entry->externalAttributes);
    Put32(stream, entry->localHeaderOffset);
    PutBytes(stream, entry->name, entry->nameLength);
    PutBytes(stream, entry->extra, entry->extraLength);
    PutBytes(stream, entry->comment, entry->commentLength);
}

void Zip_WriteEndRecord(int32_t entryCount, uint32_t directorySize, uint32_t directoryOffset,
                        const char* comment, uint16_t commentLength, DocStream* stream) {
    if (!stream || !stream->isOpen) return;
    Put32(stream, ZIP_END_SIGNATURE);
    // The two zeros are the disk numbers of a single-volume archive, so the entry count on this
    // disk and the total count that follow are the same.
    Put16(stream, 0);
    Put16(stream, 0);
    Put16(stream, uint16_t(entryCount));
    Put16(stream, uint16_t(entryCount));
    Put32(stream, directorySize);
    Put32(stream, directoryOffset);
    // Without a comment the length is forced to 0, whatever was passed, so the record ends right
    // after this field at ZIP_END_RECORD_BYTES (22).
    Put16(stream, comment ? commentLength : 0);
    if (comment) PutBytes(stream, comment, commentLength);
}

EngineStatus Zip_ReadLocalFile(ZipEntry* entry, DocStream* stream) {
    if (!entry || !stream) return Engine_Error(ENGINE_BAD_ARGUMENT);
    if (!Get32(stream, &entry->signature) || entry->signature != ZIP_LOCAL_SIGNATURE ||
        !ReadCommonFields(stream, entry))
        return Engine_Error(ENGINE_CANNOT_OPEN);
    // Only stored members can be used, and no size may claim more bytes than
    // the archive holds (a hostile size would otherwise ask for a huge block).
    if (entry->method != 0 ||
        int64_t(entry->nameLength) + entry->extraLength + entry->uncompressedSize > Remaining(stream))
        return Engine_Error(ENGINE_CANNOT_OPEN);
    void* p = nullptr;
    EngineStatus st = ReadOwned(stream, entry->nameLength, &p);
    // The pointer is stored before the status is tested, so a block from a failed read is still
    // reachable by ZipEntries_Free. The reads below do the same.
    entry->name = static_cast<char*>(p);
    if (st != ENGINE_OK) return st;
    if (entry->extraLength) {
        st = ReadOwned(stream, entry->extraLength, &p);
        entry->extra = static_cast<uint8_t*>(p);
        if (st != ENGINE_OK) return st;
    } else {
        entry->extra = nullptr;
    }
    st = ReadOwned(stream, entry->uncompressedSize, &p);
    entry->data = static_cast<uint8_t*>(p);
    return st;
}

EngineStatus Zip_ReadCentralDirectory(int32_t count, ZipEntry* entries, DocStream* stream) {
    if (!stream || (count > 0 && !entries)) return Engine_Error(ENGINE_BAD_ARGUMENT);
    for (int32_t i = 0; i < count; ++i) {
        ZipEntry* e = &entries[i];
        uint32_t signature = 0;
        if (!Get32(stream, &signature) || signature != ZIP_CENTRAL_SIGNATURE ||
            !Get16(stream, &e->versionMadeBy) || !ReadCommonFields(stream, e) ||
            !Get16(stream, &e->commentLength) || !Get16(stream, &e->diskNumberStart) ||
            !Get16(stream, &e->internalAttributes) || !Get32(stream, &e->externalAttributes) ||
            !Get32(stream, &e->localHeaderOffset))
            return Engine_Error(ENGINE_CANNOT_OPEN);
        // Directory records have their own signature, but the entry keeps the local one, as
        // Zip_AddEntry sets it, so that Zip_WriteLocalFile could write it.
        e->signature = ZIP_LOCAL_SIGNATURE;
        if (e->method != 0) return Engine_Error(ENGINE_CANNOT_OPEN);
        void* p = nullptr;
        EngineStatus st = ReadOwned(stream, e->nameLength, &p);
        e->name = static_cast<char*>(p);
        if (st != ENGINE_OK) return st;
        e->extra = nullptr;
        if (e->extraLength) {
            st = ReadOwned(stream, e->extraLength, &p);
            e->extra = static_cast<uint8_t*>(p);
            if (st != ENGINE_OK) return st;
        }
        e->comment = nullptr;
        if (e->commentLength) {
            st = ReadOwned(stream, e->commentLength, &p);
            e->comment = static_cast<char*>(p);
            if (st != ENGINE_OK) return st;
        }
    }
    return ENGINE_OK;
}

EngineStatus Zip_ReadEndRecord(ZipEndRecord* record, DocStream* stream) {
    if (!record || !stream) return Engine_Error(ENGINE_BAD_ARGUMENT);
    if (!Get32(stream, &record->signature) || record->signature != ZIP_END_SIGNATURE ||
        !Get16(stream, &record->diskNumber) || !Get16(stream, &record->directoryDisk) ||
        !Get16(stream, &record->entriesOnDisk) || !Get16(stream, &record->totalEntries) ||
        !Get32(stream, &record->directorySize) || !Get32(stream, &record->directoryOffset) ||
        !Get16(stream, &record->commentLength))
        return Engine_Error(ENGINE_CANNOT_OPEN);
    // Set only after the fixed fields were read; an earlier failure leaves the pointer as the
    // caller had it, which is why ZipEndRecord_Clear belongs before the read.
    record->comment = nullptr;
    if (record->commentLength == 0) return ENGINE_OK;
    record->comment = static_cast<char*>(Mem_Alloc(size_t(record->commentLength) + 1));
    if (!record->comment) return Engine_Error(ENGINE_NO_MEMORY);
    record->comment[record->commentLength] = 0;
    if (DocStream_Read(record->comment, 1, record->commentLength, stream) != record->commentLength)
        return Engine_Error(ENGINE_CANNOT_OPEN);
    return ENGINE_OK;
}

// Needed before a reader fills the entries: a reader can fail before it sets every pointer, and
// ZipEntries_Free would then meet stray values. Entries that already own memory must be freed
// first, since their pointers are lost here.
void ZipEntries_Clear(ZipEntry* entries, int32_t n) {
    for (int32_t i = 0; entries && i < n; ++i) {
        entries[i].nameLength = entries[i].extraLength = entries[i].commentLength = 0;
        entries[i].name = nullptr;
        entries[i].extra = nullptr;
        entries[i].comment = nullptr;
        entries[i].data = nullptr;
    }
}

void ZipEntries_Free(ZipEntry* entries, int32_t n) {
    for (int32_t i = 0; entries && i < n; ++i) {
        Mem_Free(&entries[i].name);
        Mem_Free(&entries[i].extra);
        Mem_Free(&entries[i].comment);
        Mem_Free(&entries[i].data);
    }
}

void ZipEndRecord_Clear(ZipEndRecord* record) {
    if (!record) return;
    record->commentLength = 0;
    record->comment = nullptr;
}

void ZipEndRecord_Free(ZipEndRecord* record) {
    if (record) Mem_Free(&record->comment);
}
