// Zip.h: CRC-32 and the records of a stored (uncompressed) ZIP archive.
//
//   Crc32_Compute
//   Zip_AddEntry
//   Zip_WriteLocalFile, Zip_WriteCentralDirectory, Zip_WriteEndRecord
//   Zip_ReadLocalFile, Zip_ReadCentralDirectory, Zip_ReadEndRecord
//   ZipEntries_Clear, ZipEntries_Free, ZipEndRecord_Clear, ZipEndRecord_Free
//
// Every record is written and read field by field, little-endian, through a
// DocStream. Members are always stored (method 0); the readers refuse any
// other method with -8, since nothing here can inflate a member.
//
// Owned texts and bytes come from Mem_Alloc and carry a terminator; what a
// reader allocated before failing stays in the record for the caller's free.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/core/base/EngineRecords.h"
#include "engine/files/docs/DocStream.h"

constexpr uint32_t ZIP_LOCAL_SIGNATURE = 0x04034b50;
constexpr uint32_t ZIP_CENTRAL_SIGNATURE = 0x02014b50;
constexpr uint32_t ZIP_END_SIGNATURE = 0x06054b50;
constexpr int32_t ZIP_LOCAL_HEADER_BYTES = 30;
constexpr int32_t ZIP_END_RECORD_BYTES = 22;

struct ZipEntry {
    uint32_t signature;
    uint32_t localHeaderOffset;
    uint16_t diskNumberStart;
    uint16_t internalAttributes;
    uint32_t externalAttributes;
    uint16_t versionMadeBy;
    uint16_t versionNeeded;
    uint16_t flags;
    uint16_t method;
    uint16_t modTime;
    uint16_t modDate;
    uint32_t crc32;
    uint32_t compressedSize;
    uint32_t uncompressedSize;
    uint16_t nameLength;
    uint16_t extraLength;
    uint16_t commentLength;
    char* name;
    uint8_t* extra;
    char* comment;
    uint8_t* data;   // filled only by Zip_ReadLocalFile
};

struct ZipEndRecord {
    uint32_t signature;
    uint16_t diskNumber;
    uint16_t directoryDisk;
    uint16_t entriesOnDisk;
    uint16_t totalEntries;
    uint32_t directorySize;
    uint32_t directoryOffset;
    uint16_t commentLength;
    char* comment;
};

// The reflected CRC-32 of ZIP and PNG (polynomial 0xEDB88320); 0 for no bytes.
uint32_t Crc32_Compute(const uint8_t* data, size_t length);
// The 256-entry table behind it.
const uint32_t* Crc32_Table();

// Fills entries[*count] for a stored member and increments *count; -1 (count
// unchanged) when the name cannot be copied. The caller guarantees room.
EngineStatus Zip_AddEntry(ZipEntry* entries, const char* name, uint16_t modDate, uint16_t modTime,
                          const uint8_t* data, uint32_t length, int32_t* count);
// Each writer does nothing unless the stream is open.
void Zip_WriteLocalFile(ZipEntry* entry, const uint8_t* data, DocStream* stream);
void Zip_WriteCentralDirectory(const ZipEntry* entry, DocStream* stream);
void Zip_WriteEndRecord(int32_t entryCount, uint32_t directorySize, uint32_t directoryOffset,
                        const char* comment, uint16_t commentLength, DocStream* stream);
// 0; -8 a wrong signature, a short fixed field, a compressed member or a size
// beyond what the stream holds; -1 no memory or a short variable part.
EngineStatus Zip_ReadLocalFile(ZipEntry* entry, DocStream* stream);
EngineStatus Zip_ReadCentralDirectory(int32_t count, ZipEntry* entries, DocStream* stream);
EngineStatus Zip_ReadEndRecord(ZipEndRecord* record, DocStream* stream);

void ZipEntries_Clear(ZipEntry* entries, int32_t n);
void ZipEntries_Free(ZipEntry* entries, int32_t n);
void ZipEndRecord_Clear(ZipEndRecord* record);
void ZipEndRecord_Free(ZipEndRecord* record);
