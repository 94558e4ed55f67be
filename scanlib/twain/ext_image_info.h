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

// Asks the open source to turn extended image information on; 1 when it
// says it is on.
int TWAIN_IsExtendedInfoSupported();
// Adds (on) or removes (off) an item code from what every transfer asks for.
// 1 when the code is (or was) in the table; 0 when off found nothing, or with
// error 58 when the table's 512 entries are taken.
int TWAIN_EnableExtendedInfo(int code, int on);
// The items of the code's last answer that can be read; 0 when none.
int TWAIN_ExtendedInfoItemCount(int code);
// Item index of the code's last answer as a number; -1 when it is absent,
// with error 57 for a code below TWEI_BARCODEX or a negative index, 58 for an
// item that is no number or a block that cannot be locked.
double ExtendedInfoValue(int code, int index);
// The same cut to an int, with the API entry line.
int TWAIN_ExtendedInfoInt(int code, int index);
// Item index as text (a number, "TRUE(1)", a frame or the string) in the
// caller's buffer of size bytes, always ended. 1 when written; 0 with the
// buffer empty when the item is absent, or with a placeholder text for an
// item type the library does not know.
int ExtendedInfoText(int code, int index, char* buffer, size_t size);
// ExtendedInfoText into a buffer of the library's (1025 bytes) kept until the
// next call; empty when the item cannot be read.
const char* TWAIN_ExtendedInfoString(int code, int index);
// After a transfer: frees the last answers and asks the source for the
// enabled codes (Kodak's endorser text stands in for TWEI_ENDORSEDTEXT when
// that went unanswered). 1 when the source answered; 0 when nothing is
// enabled, a cancel is pending or the source refused.
int RetrieveExtendedImageInfo();
// Frees the answers kept from the last retrieval.
void FreeExtendedInfoAnswers();
