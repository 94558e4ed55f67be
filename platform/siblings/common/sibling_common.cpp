/*
 * Keeps a last-error record per thread and builds, checks and addresses packed bitmaps in global
 * memory. ColorCount is the base of the layout: TableBytes turns it into the gap between header
 * and rows, and RowFromTop, HeaderUsable and the gray table code all rest on it. A bitmap from
 * elsewhere must pass HeaderUsable before its rows or table are touched, while one from NewBitmap
 * comes back locked and stays so until the caller unlocks or discards it. Failures in NewBitmap go
 * to the record through SetError.
 */
#include "platform/siblings/common/sibling_common.h"

#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace sibling {

ErrorRecord& ThreadError() {
  thread_local ErrorRecord record;
  return record;
}

void ClearError() {
  ThreadError().code = 0;
  ThreadError().text[0] = 0;
}

void SetError(int code, const char* format, ...) {
  ErrorRecord& e = ThreadError();
  e.code = code;
  va_list args;
  va_start(args, format);
  vsnprintf(e.text, sizeof e.text, format, args);
  va_end(args);
}

void LogToHandler(void (*handler)(const char* text), const char* format, va_list args) {
  if (!handler) return;
  char text[kLogLineChars + 1];
  vsnprintf(text, sizeof text, format, args);
  handler(text);
}

int OpenErrorCode(int err) {
  if (err == ENOENT || err == ENOTDIR) return kErrNotFound;
  if (err == EACCES || err == EPERM) return kErrFileAccess;
  return kErrRead;
}

// Unlike OpenErrorCode, a missing directory (ENOENT) counts as a write error here.
int CreateErrorCode(int err) { return err == EACCES || err == EPERM ? kErrFileAccess : kErrWrite; }

int ColorCount(const BITMAPINFOHEADER* bmi) {
  if (bmi->biClrUsed) return (int)bmi->biClrUsed;
  return bmi->biBitCount <= 8 ? 1 << bmi->biBitCount : 0;
}

uint32_t TableBytes(const BITMAPINFOHEADER* bmi) {
  if (bmi->biCompression == BI_BITFIELDS) return 12;
  return (uint32_t)ColorCount(bmi) * 4;
}

const BYTE* RowFromTop(const BITMAPINFOHEADER* bmi, int y) {
  uint64_t stride = StrideFor(bmi->biBitCount, Width(bmi));
  const BYTE* bits = (const BYTE*)bmi + bmi->biSize + TableBytes(bmi);
  // A negative biHeight means rows are stored top-down. With a height of 100, y = 0 is stored row
  // 99 bottom-up and row 0 top-down.
  int row = bmi->biHeight < 0 ? y : Height(bmi) - 1 - y;
  return bits + stride * (uint64_t)row;
}

BYTE* RowFromTop(BITMAPINFOHEADER* bmi, int y) {
  return const_cast<BYTE*>(RowFromTop(const_cast<const BITMAPINFOHEADER*>(bmi), y));
}

bool HeaderUsable(const BITMAPINFOHEADER* bmi, uint64_t blockBytes) {
  if (!bmi || bmi->biSize < sizeof(BITMAPINFOHEADER) || bmi->biSize > 1024) return false;
  int64_t w = Width(bmi), h = Height(bmi);
  if (w <= 0 || h <= 0 || w > kMaxDimension || h > kMaxDimension) return false;
  // Checked before TableBytes, which multiplies the count by 4 in 32 bits and could wrap on a huge
  // one.
  if (bmi->biClrUsed > 256) return false;
  uint64_t need = (uint64_t)bmi->biSize + TableBytes(bmi) + StrideFor(bmi->biBitCount, w) * (uint64_t)h;
  if (need > kMaxBlockBytes) return false;
  return blockBytes == 0 || need <= blockBytes;
}

// For depths up to 8, `colors` must not be 0: ColorCount reads a zero biClrUsed as 2^depth
// entries, and the block would have no room for them.
HGLOBAL NewBitmap(int64_t width, int64_t height, int depth, int colors, BITMAPINFOHEADER** bmi) {
  *bmi = nullptr;
  if (width <= 0 || height <= 0 || width > kMaxDimension || height > kMaxDimension) {
    SetError(kErrParameter, "image size %lldx%lld out of range", (long long)width, (long long)height);
    return nullptr;
  }
  uint64_t stride = StrideFor(depth, width);
  uint64_t bytes = sizeof(BITMAPINFOHEADER) + (uint64_t)colors * 4 + stride * (uint64_t)height;
  if (bytes > kMaxBlockBytes) {
    SetError(kErrParameter, "image of %llu bytes too large", (unsigned long long)bytes);
    return nullptr;
  }
  // Zeroed memory leaves the resolution at 0 (unknown) and table and pixels at 0 until the caller
  // fills them.
  HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, (SIZE_T)bytes);
  BITMAPINFOHEADER* p = h ? (BITMAPINFOHEADER*)GlobalLock(h) : nullptr;
  if (!p) {
    if (h) GlobalFree(h);
    SetError(kErrMemory, "%llu bytes for the image", (unsigned long long)bytes);
    return nullptr;
  }
  p->biSize = sizeof(BITMAPINFOHEADER);
  p->biWidth = (LONG)width;
  p->biHeight = (LONG)height;
  p->biPlanes = 1;
  p->biBitCount = (WORD)depth;
  p->biCompression = BI_RGB;
  p->biSizeImage = (DWORD)(stride * (uint64_t)height);
  p->biClrUsed = (DWORD)colors;
  *bmi = p;
  return h;
}

void DiscardBitmap(HGLOBAL h) {
  if (!h) return;
  GlobalUnlock(h);
  GlobalFree(h);
}

void SetGrayRamp(BITMAPINFOHEADER* bmi, bool whiteIsZero) {
  int n = ColorCount(bmi);
  RGBQUAD* t = ColorTable(bmi);
  for (int i = 0; i < n; i++) {
    // Four entries give 0, 85, 170, 255; a single entry would divide by zero, so it becomes 0.
    int v = n > 1 ? i * 255 / (n - 1) : 0;
    if (whiteIsZero) v = 255 - v;
    t[i] = RGBQUAD{(BYTE)v, (BYTE)v, (BYTE)v, 0};
  }
}

TableKind ClassifyTable(const BITMAPINFOHEADER* bmi) {
  int n = ColorCount(bmi);
  if (n < 2 || n > 256) return TableKind::kPalette;
  const RGBQUAD* t = ColorTable(bmi);
  bool rising = true, falling = true;
  for (int i = 0; i < n; i++) {
    if (!EntryIsGray(t[i])) return TableKind::kPalette;
    // Same integer formula as SetGrayRamp, compared exactly, so a ramp rounded differently counts
    // as a palette.
    int v = i * 255 / (n - 1);
    if (t[i].rgbRed != v) rising = false;
    if (t[i].rgbRed != 255 - v) falling = false;
  }
  if (rising) return TableKind::kRising;
  if (falling) return TableKind::kFalling;
  return TableKind::kPalette;
}

double PpmToDpi(LONG ppm) {
  if (ppm <= 0) return 0;
  double dpi = ppm * 0.0254;
  double whole = std::round(dpi);
  // 2835 per metre is 72.009 dpi and becomes 72; 3000 gives 76.2 and stays.
  return std::fabs(dpi - whole) < 0.05 ? whole : dpi;
}

LONG DpiToPpm(double dpi) {
  // Written as !(dpi > 0) so that NaN also yields 0.
  if (!(dpi > 0) || dpi > 1e6) return 0;
  return (LONG)std::lround(dpi / 0.0254);
}

}  // namespace sibling
