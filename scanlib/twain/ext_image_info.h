// Extended image information: the items (TWEI codes) the application asks
// for, retrieved from the source after every transfer and kept until the
// next one.
//
//   Requests:  TWAIN_IsExtendedInfoSupported, TWAIN_EnableExtendedInfo
//   Answers:   TWAIN_ExtendedInfoItemCount, ExtendedInfoValue,
//              TWAIN_ExtendedInfoInt, ExtendedInfoText,
//              TWAIN_ExtendedInfoString
//   Retrieval: RetrieveExtendedImageInfo, FreeExtendedInfoAnswers
//
// One process-wide table of at most 512 entries in the TWAIN layout. An item
// is kept in TW_INFO.Item itself when NumItems times its size is at most 4
// bytes, else in a global-memory block that the source allocated and the
// library frees at the next retrieval. Blocks are outside input: only the
// whole items the block really holds are read (its GlobalSize, whatever
// NumItems claims); an item past them is absent, and the item count answers
// only the items that can be read.
#pragma once

#include <cstddef>

#include <twain.h>

constexpr int kMaxExtendedInfos = 512;

int TWAIN_IsExtendedInfoSupported();
int TWAIN_EnableExtendedInfo(int code, int on);
int TWAIN_ExtendedInfoItemCount(int code);
double ExtendedInfoValue(int code, int index);
int TWAIN_ExtendedInfoInt(int code, int index);
int ExtendedInfoText(int code, int index, char* buffer, size_t size);
const char* TWAIN_ExtendedInfoString(int code, int index);
int RetrieveExtendedImageInfo();
// Frees the answers kept from the last retrieval.
void FreeExtendedInfoAnswers();
