// DocCommit.h: writing the tail of an updated document in one go.
//
//   DocCommit_File, DocCommit_Memory
//
// An update of an existing PDF or XPS document replaces the document's bytes
// from one offset on (its old trailer or directory, or nothing when the update
// goes after the end). The writers build the whole new tail in memory first
// and hand it here, so that a failure part-way never leaves the existing
// document without a valid trailer: a file whose write, flush or sync fails
// gets its old tail back and its old length; a buffer too small for the new
// tail is not touched at all.
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

#include "engine/core/base/EngineRecords.h"
#include "engine/files/docs/DocStream.h"

// Writes `tail` at `offset` of the open file, flushes and syncs it and cuts
// the file at offset + tail size. On failure puts `oldTail` back at offset,
// cuts the file to offset + its size, and returns -11.
EngineStatus DocCommit_File(FILE* file, int64_t offset, const DocBytes& tail,
                            const DocBytes& oldTail);
// Copies `tail` into buffer at offset when it fits the capacity, clearing any
// old bytes between the new end and oldUsed (the data of a memory document
// ends at its last non-zero byte); *size becomes offset + tail size. Otherwise
// -11 with *size the length needed, the buffer untouched.
EngineStatus DocCommit_Memory(uint8_t* buffer, int32_t capacity, int32_t oldUsed, int64_t offset,
                              const DocBytes& tail, int32_t* size);
