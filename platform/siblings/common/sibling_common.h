// Helpers every sibling codec library shares: the per-thread error record,
// bitmaps in the process-wide global memory, row access and resolution units.
// A sibling never links the scanning library; it makes and reads the same
// packed bitmap layout (40-byte header, colour table, bottom-up rows padded
// to 4 bytes) on its own.
#pragma once

#include <windows.h>

#include <cstdarg>
#include <cstddef>
#include <cstdint>

// The siblings report the scanning library's error codes (kErrNotFound,
// kErrFileAccess, kErrMemory, kErrJpeg for a codec's own error, kErrRead,
// kErrWrite, kErrWrongType, kErrParameter); the enum is header-only, so no
// sibling links the library for it.
#include "scanlib/error_codes.h"

// Entry points of a sibling are exported C functions.
#define WYX_EXPORT extern "C" __attribute__((visibility("default")))

namespace sibling {

// Largest width or height a sibling reads or writes, and the largest bitmap
// block: every offset then fits a signed 32-bit integer.
constexpr int64_t kMaxDimension = 100000;
constexpr uint64_t kMaxBlockBytes = 0x7FFFFFFFu;


// The calling thread's last error of this sibling.
struct ErrorRecord {
  int code = 0;
  char text[512] = "";
};
// The record lives for the thread. ClearError empties it; SetError replaces
// it with a library error code and a printf text cut to 511 characters.
ErrorRecord& ThreadError();
void ClearError();
void SetError(int code, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Formats a log line of at most kLogLineChars characters and hands it to a
// sibling's log handler; nothing when there is no handler.
constexpr size_t kLogLineChars = 399;
void LogToHandler(void (*handler)(const char* text), const char* format, va_list args);

// The code for an errno value from opening a file.
int OpenErrorCode(int err);
// The code for an errno value from creating a file: no access, else a write
// error.
int CreateErrorCode(int err);

// ((depth x width + 31) div 32) x 4, 64-bit.
inline uint64_t StrideFor(int depth, int64_t width) { return ((uint64_t)depth * (uint64_t)width + 31) / 32 * 4; }

// The row and table helpers read the header as it stands: a bitmap from
// outside goes through HeaderUsable first.
// Colour table entries: biClrUsed when set, else 2^depth up to 8 bits, else 0.
int ColorCount(const BITMAPINFOHEADER* bmi);
// The table right after the header.
inline RGBQUAD* ColorTable(BITMAPINFOHEADER* bmi) { return (RGBQUAD*)((BYTE*)bmi + bmi->biSize); }
inline const RGBQUAD* ColorTable(const BITMAPINFOHEADER* bmi) {
  return (const RGBQUAD*)((const BYTE*)bmi + bmi->biSize);
}
// Bytes between header and rows: the three masks for BI_BITFIELDS, else the
// table's 4 bytes an entry.
uint32_t TableBytes(const BITMAPINFOHEADER* bmi);
// Row y counted from the top.
const BYTE* RowFromTop(const BITMAPINFOHEADER* bmi, int y);
BYTE* RowFromTop(BITMAPINFOHEADER* bmi, int y);
inline int Width(const BITMAPINFOHEADER* bmi) { return bmi->biWidth < 0 ? -bmi->biWidth : bmi->biWidth; }
inline int Height(const BITMAPINFOHEADER* bmi) { return bmi->biHeight < 0 ? -bmi->biHeight : bmi->biHeight; }
// Whether the header is plausible: sizes within the caps and the block (of
// blockBytes, 0 when unknown) large enough for header, table and rows.
bool HeaderUsable(const BITMAPINFOHEADER* bmi, uint64_t blockBytes);

// A new movable block holding a bitmap of the given size with `colors` table
// entries, locked into *bmi; null when the size is beyond the caps
// (kErrParameter recorded) or memory is short (kErrMemory). Not counted: the
// caller's library counts the bitmaps it receives.
HGLOBAL NewBitmap(int64_t width, int64_t height, int depth, int colors, BITMAPINFOHEADER** bmi);
// Unlocks and frees a block made by NewBitmap.
void DiscardBitmap(HGLOBAL h);
// Fills the table with an even gray ramp, black to white (white to black
// when whiteIsZero).
void SetGrayRamp(BITMAPINFOHEADER* bmi, bool whiteIsZero);

// Table entry kinds: gray ramp rising from black, falling from white, or not a
// ramp (a palette). A 1-bit table of black and white counts as a ramp.
enum class TableKind { kRising, kFalling, kPalette };
TableKind ClassifyTable(const BITMAPINFOHEADER* bmi);
inline bool EntryIsGray(const RGBQUAD& q) { return q.rgbRed == q.rgbGreen && q.rgbGreen == q.rgbBlue; }

// Pixels per metre to dots per inch, snapped to a whole number when within
// 0.05 of one (300 dpi is stored as 11811 per metre), and back.
double PpmToDpi(LONG ppm);
LONG DpiToPpm(double dpi);

}  // namespace sibling
