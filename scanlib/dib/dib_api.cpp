// The public bitmap functions: thin locked entries over the bitmap workers.
//
// Every entry that does work writes one log entry line ("DIB_" and its
// name and arguments), checks its handle (57 for null or stale handles, 52
// for blocks that hold compressed transfer data) and records the worker's
// failure with its own name. Header reads only read: they tolerate any handle
// and record nothing.

#include "scanlib/dib/dib_api.h"

#include "scanlib/dib/dib_analysis.h"
#include "scanlib/dib/dib_convert.h"
#include "scanlib/dib/dib_crop.h"
#include "scanlib/dib/dib_geometry.h"
#include "scanlib/dib/dib_owner.h"
#include "scanlib/dib/dib_read.h"
#include "scanlib/errors.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <new>

namespace {

// The bitmap for a worker that reads or writes pixels; null after recording
// why there is none.
BITMAPINFOHEADER* PixelsOf(const DibView& view, const char* name) {
  // The null test has to come first, because DibHasPixelData reads the locked block. Callers
  // return at once on null and record nothing more, so a refused handle leaves a single error.
  if (!view) {
    RecordError(kErrParameter, name);
    return nullptr;
  }
  if (!DibHasPixelData(view.get())) {
    RecordError(kErrWrongType, name);
    return nullptr;
  }
  return view.get();
}

// The header for a worker that reads or writes header fields only.
BITMAPINFOHEADER* HeaderOf(const DibView& view, const char* name) {
  // Compressed blocks pass here, unlike in PixelsOf, so the callers must stay off the rows.
  if (!view) RecordError(kErrParameter, name);
  return view.get();
}

// The bitmap for a row access with a caller's buffer; null after recording
// why the row cannot be read or written.
BITMAPINFOHEADER* RowFor(const DibView& view, int row, const void* buffer, const char* name) {
  // PixelsOf has already recorded its own error when it returns null, so the second test runs only
  // with a usable bitmap and a bad call is recorded once. Rows run from 0 to height - 1.
  BITMAPINFOHEADER* bmi = PixelsOf(view, name);
  if (bmi && (!buffer || row < 0 || row >= DibHeight(bmi))) {
    RecordError(kErrParameter, name);
    return nullptr;
  }
  return bmi;
}

// The header holds whole pixels per metre, so a round figure does not survive storage: 300 dpi is
// 11811.02 per metre, is held as 11811 and converts back to 299.9994 before the snap.
double Dpi(LONG ppm) { return DibSnapDpi(DibPpmToDpi(ppm)); }

// Shared path of the format conversions: creates the target at the source's size, lets DibConvert
// fill it and records failures under the caller's name. The owner frees the target on each failing
// return.
HDIB Convert(HDIB hdib, int pixelType, int depth, const DibConvertOptions& options, const char* name) {
  DibView src(hdib);
  if (!PixelsOf(src, name)) return nullptr;
  DibOwner out(DibCreate(depth, DibWidth(src.get()), DibHeight(src.get()), pixelType));
  if (!out) {
    RecordError(kErrMemory, name);
    return nullptr;
  }
  DibView dst(out.get());
  bool ok = dst && DibConvert(dst.get(), src.get(), &options);
  // Unlocked before both exits, so that neither the owner's free nor DibCompact meets a block this
  // function still holds locked.
  dst.Unlock();
  if (!ok) {
    RecordError(kErrFailure, name);
    return nullptr;
  }
  // Ownership passes to DibCompact here, and the caller must use the handle it returns, not the
  // one released.
  return DibCompact(out.release());
}

// Entries whose table ends where the rows start.
int TableEntries(const BITMAPINFOHEADER* bmi) {
  // With BI_BITFIELDS the header is followed by channel masks, not colours. Only the low byte is
  // compared, since the upper bits can hold other values, which DIB_SetCompression preserves.
  if ((bmi->biCompression & 0xFF) == BI_BITFIELDS) return 0;
  return (int)(DibTableBytes(bmi) / 4);
}

}  // namespace

// ---- creation, copy, release ----------------------------------------------------

HDIB DIB_Create(int pixelType, int width, int height, int depth) {
  // A depth below 1 becomes the pixel type's default, 15 becomes 16.
  HDIB hdib = DibCreate(depth < 1 ? 0 : depth == 15 ? 16 : depth, width, height, pixelType);
  // The depth is read back from the new block, so the log shows what was really created: a request
  // for 15 is noted as "using Depth=16". After a failure it equals the request and no note
  // appears.
  int used = hdib ? DIB_Depth(hdib) : depth;
  char note[32] = "";
  if (used != depth) snprintf(note, sizeof note, " (using Depth=%d)", used);
  LogDibEntry("Create(%d, %d, %d, %d)%s\n", pixelType, width, height, depth, note);
  if (!hdib) {
    DibLog("|--> GlobalAlloc Failed!\n");
    RecordError(kErrMemory, "DIB_Create");
    return nullptr;
  }
  DibLog(" => 0x%p\n", hdib);
  return hdib;
}

HDIB DIB_Allocate(int depth, int width, int height) {
  LogDibEntry("Allocate(%d, %d, %d)\n", depth, width, height);
  if (depth == 15) DibLog(" (using depth=16)\n");
  else if (depth == 16 || depth == 32 || depth == 48) DibLog(" (odd depth, but OK...)\n");
  HDIB hdib = DibCreate(depth, width, height, -1);
  if (!hdib) {
    DibLog("**GlobalAlloc Failed\n");
    RecordError(kErrMemory, "DIB_Allocate");
    return nullptr;
  }
  DibLog(" => 0x%p\n", hdib);
  return hdib;
}

HDIB DIB_Copy(HDIB hdib) {
  LogDibEntry("Copy(0x%p)\n", hdib);
  {
    // The view has its own scope so that the lock is gone before DibCopy works on the handle.
    // Checking only the header lets blocks with compressed data be copied too.
    DibView view(hdib);
    if (!HeaderOf(view, "DIB_Copy")) return nullptr;
  }
  HDIB copy = DibCopy(hdib);
  if (!copy) RecordError(kErrMemory, "DIB_Copy");
  return copy;
}

HDIB DIB_FromBitmap(HANDLE bitmap, HANDLE deviceContext) {
  LogDibEntry("FromBitmap(0x%p, 0x%p)\n", bitmap, deviceContext);
  // Must be paired with DecrementLogIndent on every way out, or all later log lines stay indented.
  IncrementLogIndent();
  // There are no device bitmaps to read on this platform.
  RecordError(kErrFailure, "DIB_FromBitmap");
  DibLog("DIB_FromBitmap =>0x%p\n", (void*)nullptr);
  DecrementLogIndent();
  return nullptr;
}

void DIB_Free(HDIB hdib) {
  if (!hdib) {
    LogDibEntry("Free(NULL)\n");
    return;
  }
  // This line is left open without a newline; the LogText call after the release completes it, so
  // the count it prints no longer includes this bitmap.
  LogDibEntry("Free(%p) ", hdib);
  DibFree(hdib);
  LogText(" in use: %ld\n", (long)DibsInUse());
}

void DIB_FreeArray(HDIB* array, int n) {
  LogDibEntry("FreeArray(0x%p, %d)\n", (void*)array, n);
  if (!array) return;
  // Null entries are skipped. The entries are not reset and the array itself stays the caller's,
  // so the handles in it must not be used or freed again. DibFree is called directly, so there is
  // no log line per bitmap.
  for (int i = 0; i < n; i++)
    if (array[i]) DibFree(array[i]);
}

// ---- header reads ------------------------------------------------------------------

bool DIB_IsValid(HDIB hdib) {
  DibView v(hdib);
  if (!v) return false;
  // Only header fields are examined. A true result does not promise pixel rows, so the functions
  // that go through PixelsOf can still refuse the handle.
  int d = v->biBitCount;
  return v->biSize == 40 && v->biPlanes == 1 && v->biClrUsed <= 256 && v->biClrImportant <= 256 &&
         (d == 1 || d == 4 || d == 8 || d == 15 || d == 16 || d == 24 || d == 32 || d == 48);
}

int DIB_Width(HDIB hdib) {
  DibView v(hdib);
  return v ? DibWidth(v.get()) : 0;
}

int DIB_Height(HDIB hdib) {
  DibView v(hdib);
  return v ? DibHeight(v.get()) : 0;
}

int DIB_Depth(HDIB hdib) {
  DibView v(hdib);
  return v ? v->biBitCount : 0;
}

int DIB_BitsPerPixel(HDIB hdib) { return DIB_Depth(hdib); }

int DIB_BitsPerSample(HDIB hdib) {
  DibView v(hdib);
  // For example, 24 bits over three samples give 8, and 48 bits give 16.
  return v ? v->biBitCount / DibSamplesPerPixel(v.get()) : 0;
}

int DIB_PixelType(HDIB hdib) {
  DibView v(hdib);
  return v ? DibPixelType(v.get()) : TWPT_RGB;
}

double DIB_XResolution(HDIB hdib) {
  DibView v(hdib);
  return v ? Dpi(v->biXPelsPerMeter) : 0;
}

double DIB_YResolution(HDIB hdib) {
  DibView v(hdib);
  return v ? Dpi(v->biYPelsPerMeter) : 0;
}

bool DIB_FirstColorIsWhite(HDIB hdib) {
  DibView v(hdib);
  // Entry 0 may be read only if the header counts at least one colour and the block has room for a
  // table; otherwise the read would land in masks or pixel rows.
  if (!v || TableEntries(v.get()) == 0 || DibColorCount(v.get()) == 0) return false;
  const RGBQUAD& q = DibColorTable(v.get())[0];
  return q.rgbRed == 255 && q.rgbGreen == 255 && q.rgbBlue == 255;
}

bool DIB_FirstColorIsBlack(HDIB hdib) {
  DibView v(hdib);
  if (!v) return false;
  // Without a table the answer is true, the opposite of DIB_FirstColorIsWhite, so a bitmap without
  // a table is treated as starting at black.
  if (TableEntries(v.get()) == 0 || DibColorCount(v.get()) == 0) return true;
  const RGBQUAD& q = DibColorTable(v.get())[0];
  return q.rgbRed == 0 && q.rgbGreen == 0 && q.rgbBlue == 0;
}

int DIB_ColorTableGreen(HDIB hdib, int index) {
  DibView v(hdib);
  // Both limits are needed: the colour count is what the header claims, the table entries are what
  // lies in front of the rows. An index beyond either reads as 0.
  if (!v || index < 0 || index >= DibColorCount(v.get()) || index >= TableEntries(v.get())) return 0;
  return DibColorTable(v.get())[index].rgbGreen;
}

// ---- header and colour-table writes ------------------------------------------------

void DIB_SetResolution(HDIB hdib, double xDpi, double yDpi) {
  LogDibEntry("SetResolution(0x%p, %g, %g)\n", hdib, xDpi, yDpi);
  DibView v(hdib);
  if (!HeaderOf(v, "DIB_SetResolution")) return;
  v->biXPelsPerMeter = DibDpiToPpm(xDpi);
  v->biYPelsPerMeter = DibDpiToPpm(yDpi);
}

bool DIB_SetColorCount(HDIB hdib, int n) {
  LogDibEntry("SetColorCount(0x%p, %d)\n", hdib, n);
  DibView v(hdib);
  if (!PixelsOf(v, "DIB_SetColorCount")) return false;
  int depth = v->biBitCount;
  if (depth > 8 || (v->biCompression & 0xFF) == BI_BITFIELDS || n < 0 || n > (1 << depth)) {
    RecordError(kErrParameter, "DIB_SetColorCount");
    return false;
  }
  // From here on, want is the real number of entries, while biClrUsed receives n itself. For 8
  // bits, n = 0 therefore sizes a table of 256 and stores 0.
  int want = n ? n : 1 << depth;
  int have = TableEntries(v.get());
  // The count can already agree while the space in front of the rows differs, so both must match
  // before the work is skipped.
  if (want == DibColorCount(v.get()) && want == have) return true;
  // The image size and the old offset are taken while the header is unchanged; once biClrUsed is
  // written they could no longer be derived from it.
  uint64_t image = DibImageBytes(v.get());
  uint64_t oldOffset = DibBitsOffset(v.get()), newOffset = v->biSize + 4ull * want;
  if (want < have) {
    // The rows move down behind the shorter table; the block then shrinks.
    BYTE* base = (BYTE*)v.get();
    // The ranges can overlap, hence memmove. Going from 256 to 16 colours with a 40-byte header
    // moves the rows from offset 1064 to 104, which frees 960 bytes.
    memmove(base + newOffset, base + oldOffset, (size_t)image);
    v->biClrUsed = (DWORD)n;
    v.Unlock();
    DibCompact(hdib);
    return true;
  }
  uint64_t need = newOffset + image;
  SIZE_T size = GlobalSize(hdib);
  // Growing may move the block, so the pointer is given up first and the handle locked afresh
  // afterwards. The header is still untouched at this point, so a failed allocation leaves the
  // bitmap as it was.
  v.Unlock();
  if (need > size) {
    // The size limit is tested before the cast to SIZE_T. A block that already has enough spare
    // room is not reallocated at all.
    if (need > kDibMaxBlockBytes || !GlobalReAlloc(hdib, (SIZE_T)need, GMEM_MOVEABLE)) {
      RecordError(kErrMemory, "DIB_SetColorCount");
      return false;
    }
  }
  DibView grown(hdib);
  if (!grown) {
    RecordError(kErrFailure, "DIB_SetColorCount");
    return false;
  }
  BYTE* base = (BYTE*)grown.get();
  // The rows must move before the gap is cleared, or the memset would wipe their start. From 16 to
  // 256 colours they go from offset 104 to 1064, and the 240 new entries read as black.
  memmove(base + newOffset, base + oldOffset, (size_t)image);
  memset(base + oldOffset, 0, (size_t)(newOffset - oldOffset));
  grown->biClrUsed = (DWORD)n;
  return true;
}

void DIB_SetColorTableEntry(HDIB hdib, int index, int red, int green, int blue) {
  LogDibEntry("SetColorTableEntry(0x%p, %d, %d, %d, %d)\n", hdib, index, red, green, blue);
  DibView v(hdib);
  if (!HeaderOf(v, "DIB_SetColorTableEntry")) return;
  // An index outside the table is ignored without recording an error.
  if (index < 0 || index >= DibColorCount(v.get()) || index >= TableEntries(v.get())) return;
  // RGBQUAD stores blue first. The casts keep the low byte only, so 256 becomes 0 and is not
  // limited to 255.
  DibColorTable(v.get())[index] = RGBQUAD{(BYTE)blue, (BYTE)green, (BYTE)red, 0};
}

void DIB_SetGrayColorTable(HDIB hdib) {
  LogDibEntry("SetGrayColorTable(0x%p)\n", hdib);
  DibView v(hdib);
  if (HeaderOf(v, "DIB_SetGrayColorTable")) DibGrayRamp(v.get());
}

void DIB_SetCompression(HDIB hdib, int code) {
  LogDibEntry("SetCompression(0x%p, %d)\n", hdib, code);
  DibView v(hdib);
  // 16-bit bitmaps keep their code, and no error is recorded for them.
  if (!HeaderOf(v, "DIB_SetCompression") || v->biBitCount == 16) return;
  // Only the low byte is replaced: 0x1203 with code 1 becomes 0x1201.
  v->biCompression = (v->biCompression & ~0xFFu) | (DWORD)(code & 0xFF);
}

void DIB_SwapRedBlue(HDIB hdib) {
  LogDibEntry("SwapRedBlue(0x%p)\n", hdib);
  DibView v(hdib);
  // Other pixel types are left alone silently; only an unusable handle records an error.
  if (PixelsOf(v, "DIB_SwapRedBlue") && DibPixelType(v.get()) == TWPT_RGB) DibSwapRedBlue(v.get());
}

void DIB_Negate(HDIB hdib) {
  LogDibEntry("Negate(0x%p)\n", hdib);
  DibView v(hdib);
  if (!PixelsOf(v, "DIB_Negate")) return;
  // Just the bytes that carry pixels are inverted, not the row's alignment padding. The colour
  // table is not touched either, so in a palette bitmap the indexes change: 3 becomes 252 at 8
  // bits.
  uint32_t used = DibUsedRowBytes(v.get());
  for (int y = 0; y < DibHeight(v.get()); y++) DibInvertBytes(DibRowPointer(v.get(), y), used);
}

// ---- rows and statistics ---------------------------------------------------------

bool DIB_ReadRowGray(HDIB hdib, int row, BYTE* buffer) {
  DibView v(hdib);
  if (!RowFor(v, row, buffer, "DIB_ReadRowGray")) return false;
  DibReadRowGray(v.get(), row, buffer);
  return true;
}

bool DIB_WriteRow(HDIB hdib, int row, const BYTE* bytes) {
  DibView v(hdib);
  if (!RowFor(v, row, bytes, "DIB_WriteRow")) return false;
  DibPutRow(v.get(), row, bytes);
  return true;
}

bool DIB_Histogram(HDIB hdib, int channel, LONG counts[256]) {
  LogDibEntry("Histogram(0x%p, %d)\n", hdib, channel);
  // Cleared before the handle is checked, so a caller that ignores a refusal finds zeros instead
  // of leftovers. A null array is reported only after the handle has passed.
  if (counts) memset(counts, 0, 256 * sizeof(LONG));
  DibView v(hdib);
  if (!PixelsOf(v, "DIB_Histogram")) return false;
  if (!counts) {
    RecordError(kErrParameter, "DIB_Histogram");
    return false;
  }
  if (!DibHistogram(v.get(), channel, counts)) {
    RecordError(kErrMemory, "DIB_Histogram");
    return false;
  }
  return true;
}

double DIB_AvgRegion(HDIB hdib, int channel, int x, int y, int width, int height) {
  LogDibEntry("AvgRegion(0x%p, %d, %d, %d, %d, %d)\n", hdib, channel, x, y, width, height);
  DibView v(hdib);
  if (!PixelsOf(v, "DIB_AvgRegion")) return 0;
  // The edges are inclusive and computed in 64 bits, so a large x plus width cannot overflow. With
  // x = -10 and width = 30 on a wide page, right is 19 and left is 0, and 20 columns are averaged.
  // An empty intersection gives 0 without an error.
  int64_t right = std::min<int64_t>((int64_t)x + width - 1, DibWidth(v.get()) - 1);
  int64_t bottom = std::min<int64_t>((int64_t)y + height - 1, DibHeight(v.get()) - 1);
  int64_t left = std::max(x, 0), top = std::max(y, 0);
  if (right < left || bottom < top) return 0;
  double avg = DibAvgRegion(v.get(), (int)left, (int)top, (int)(right - left + 1), (int)(bottom - top + 1), channel);
  // A mean level cannot be negative, so a negative value is the worker's failure mark.
  if (avg < 0) {
    RecordError(kErrFailure, "DIB_AvgRegion");
    return 0;
  }
  return avg;
}

double DIB_AvgRow(HDIB hdib, int channel, int row) {
  // A row outside the bitmap clips to nothing and reads 0 without an error. A bad handle gives
  // width 0 here and is then recorded under DIB_AvgRegion.
  return DIB_AvgRegion(hdib, channel, 0, row, DIB_Width(hdib), 1);
}

double DIB_DarkFraction(HDIB hdib) {
  LogDibEntry("DarkFraction(0x%p)\n", hdib);
  DibView v(hdib);
  if (!PixelsOf(v, "DIB_DarkFraction")) return 0;
  double f = DibDarkFraction(v.get());
  if (f < 0) {
    RecordError(kErrMemory, "DIB_DarkFraction");
    return 0;
  }
  return f;
}

bool DIB_IsBlank(HDIB hdib, double threshold) {
  DibView v(hdib);
  // The worker is called directly because DIB_DarkFraction turns a failure into 0, which would
  // look like a perfectly blank page. Here -1 stays visible as "not measured".
  double f = -1;
  if (PixelsOf(v, "DIB_IsBlank")) {
    f = DibDarkFraction(v.get());
    if (f < 0) RecordError(kErrMemory, "DIB_IsBlank");
  }
  // Without the test for f >= 0, the failure value -1 would fall below any positive threshold. A
  // fraction equal to the threshold is not blank.
  bool blank = f >= 0 && f < threshold;
  LogDibEntry("IsBlank(%0.4f : %0.4f) => %d\n", f, threshold, blank ? 1 : 0);
  return blank;
}

int DIB_AutoThreshold(HDIB hdib) {
  LogDibEntry("AutoThreshold(0x%p)\n", hdib);
  DibView v(hdib);
  // A handle that cannot be locked yields the middle level 128, while the other failures return 0.
  // DIB_ThresholdToBW treats 0 as 128 as well.
  if (!v) {
    RecordError(kErrParameter, "DIB_AutoThreshold");
    return 128;
  }
  if (!PixelsOf(v, "DIB_AutoThreshold")) return 0;
  LONG counts[256];
  if (!DibHistogram(v.get(), kChanGray, counts)) {
    RecordError(kErrMemory, "DIB_AutoThreshold");
    return 0;
  }
  return DibAutoThreshold(counts);
}

HDIB DIB_ProjectRows(HDIB hdib, int channel) {
  LogDibEntry("ProjectRows(0x%p, %d)\n", hdib, channel);
  DibView v(hdib);
  if (!PixelsOf(v, "DIB_ProjectRows")) return nullptr;
  int w = DibWidth(v.get()), h = DibHeight(v.get());
  // The result lies on its side: as wide as the source is high, with source row y landing in pixel
  // y.
  DibOwner out(DibCreate(8, h, 1, TWPT_GRAY));
  DibRowReader reader;
  // The extra byte keeps both arrays non-empty when the bitmap has no columns or rows.
  std::unique_ptr<BYTE[]> row(new (std::nothrow) BYTE[(size_t)w + 1]);
  std::unique_ptr<BYTE[]> means(new (std::nothrow) BYTE[(size_t)h + 1]);
  if (!out || !row || !means || !DibRowReaderFor(v.get(), channel, &reader)) {
    RecordError(kErrMemory, "DIB_ProjectRows");
    return nullptr;
  }
  for (int y = 0; y < h; y++) {
    DibReadRow(reader, y, row.get());
    uint64_t sum = 0;
    for (int x = 0; x < w; x++) sum += row[x];
    means[y] = (BYTE)(w ? sum / (uint64_t)w : 0);
  }
  DibView o(out.get());
  DibPutRow(o.get(), 0, means.get());
  // Pixels along the result follow the source's rows, so its horizontal resolution is the source's
  // vertical one. A single row has no meaningful vertical resolution, hence 0.
  o->biXPelsPerMeter = v->biYPelsPerMeter;
  o->biYPelsPerMeter = 0;
  return out.release();
}

HDIB DIB_ProjectColumns(HDIB hdib, int x, int y, int width, int height, int channel) {
  LogDibEntry("ProjectColumns(0x%p, %d, %d, %d, %d, %d)\n", hdib, x, y, width, height, channel);
  DibView v(hdib);
  if (!PixelsOf(v, "DIB_ProjectColumns")) return nullptr;
  if (width < 0) {
    RecordError(kErrParameter, "DIB_ProjectColumns");
    return nullptr;
  }
  DibOwner out(DibCreate(8, width, 1, TWPT_GRAY));
  if (!out) {
    RecordError(kErrMemory, "DIB_ProjectColumns");
    return nullptr;
  }
  // Declared after out, so on an early return the lock is released before the owner frees the
  // block.
  DibView o(out.get());
  BYTE* row = DibRowPointer(o.get(), 0);
  // The means are written straight into the new bitmap's only row. Width 0 skips the projection
  // and returns an empty bitmap.
  if (width > 0 && !DibProjectColumns(v.get(), x, y, width, height, channel, row)) {
    RecordError(kErrFailure, "DIB_ProjectColumns");
    return nullptr;
  }
  o->biXPelsPerMeter = v->biXPelsPerMeter;
  o->biYPelsPerMeter = 0;
  return out.release();
}

// ---- new bitmaps ------------------------------------------------------------------

HDIB DIB_ConvertToFormat(HDIB hdib, int pixelType, int depth) {
  LogDibEntry("ConvertToFormat(0x%p, %d, %d)\n", hdib, pixelType, depth);
  DibConvertOptions options;
  options.threshold = 128;
  // Diffusion is requested for gray and palette targets only; the other targets keep the default
  // flags.
  if (pixelType == TWPT_GRAY || pixelType == TWPT_PALETTE) options.flags = kDibConvertDiffuse;
  return Convert(hdib, pixelType, depth, options, "DIB_ConvertToFormat");
}

HDIB DIB_ConvertToPixelType(HDIB hdib, int pixelType) {
  return DIB_ConvertToFormat(hdib, pixelType, 0);  // 0: the pixel type's default depth
}

HDIB DIB_ThresholdToBW(HDIB hdib, int level) {
  LogDibEntry("ThresholdToBW(0x%p, %d)\n", hdib, level);
  // Limited before the cast to BYTE below, where 256 would wrap to 0. Zero and negative levels
  // select 128, so a threshold of 0 cannot be requested.
  if (level > 255) level = 255;
  if (level <= 0) level = 128;
  DibConvertOptions options;
  options.threshold = (BYTE)level;
  return Convert(hdib, TWPT_BW, 1, options, "DIB_ThresholdToBW");
}

HDIB DIB_AutoThresholdToBW(HDIB hdib) {
  {
    // Checked up front so that a bad handle is recorded once, under this name. Otherwise the
    // measuring and the conversion would each record it under theirs.
    DibView v(hdib);
    if (!PixelsOf(v, "DIB_AutoThresholdToBW")) return nullptr;
  }
  return DIB_ThresholdToBW(hdib, DIB_AutoThreshold(hdib));
}

HDIB DIB_ScaledCopy(HDIB hdib, int width, int height) {
  LogDibEntry("ScaledCopy(0x%p, %d, %d)\n", hdib, width, height);
  {
    DibView v(hdib);
    if (!PixelsOf(v, "DIB_ScaledCopy")) return nullptr;
  }
  HDIB out = DibScaleCopy(hdib, width, height);
  if (!out) RecordError(kErrWrongType, "DIB_ScaledCopy");
  return out;
}

HDIB DIB_Resample(HDIB hdib, double xDpi, double yDpi) {
  LogDibEntry("Resample(0x%p, %g, %g)\n", hdib, xDpi, yDpi);
  int w, h;
  {
    DibView v(hdib);
    if (!PixelsOf(v, "DIB_Resample")) return nullptr;
    if (v->biBitCount != 8 && v->biBitCount != 24) {
      RecordError(kErrWrongType, "DIB_Resample");
      return nullptr;
    }
    double sx = Dpi(v->biXPelsPerMeter), sy = Dpi(v->biYPelsPerMeter);
    if (sx <= 0 || sy <= 0 || xDpi <= 0 || yDpi <= 0) {
      RecordError(kErrParameter, "DIB_Resample");
      return nullptr;
    }
    int sw = DibWidth(v.get()), sh = DibHeight(v.get());
    // The size scales with the ratio of the resolutions and is rounded: 1700 pixels at 200 dpi
    // become 2550 at 300 dpi.
    double fw = xDpi * sw / sx + 0.5, fh = yDpi * sh / sy + 0.5;
    // Limited while still a double, because converting a value outside int's range is undefined.
    w = fw >= INT32_MAX ? INT32_MAX : (int)fw;
    h = fh >= INT32_MAX ? INT32_MAX : (int)fh;
    // A tiny side must not vanish: 3 pixels from 600 to 72 dpi come to 0.86, which truncates to 0
    // and is raised to 1. A source side that is itself 0 stays 0 and is refused below.
    if (w <= 0 && sw > 0) w = 1;
    if (h <= 0 && sh > 0) h = 1;
    if (w <= 0 || h <= 0) {
      RecordError(kErrParameter, "DIB_Resample");
      return nullptr;
    }
  }
  HDIB out = DibScaleCopy(hdib, w, h);
  if (!out) {
    RecordError(kErrMemory, "DIB_Resample");
    return nullptr;
  }
  DibView o(out);
  o->biXPelsPerMeter = DibDpiToPpm(xDpi);
  o->biYPelsPerMeter = DibDpiToPpm(yDpi);
  return out;
}

HDIB DIB_ScaledCopyToFit(HDIB hdib, int maxWidth, int maxHeight) {
  LogDibEntry("ScaledCopyToFit(0x%p, %d, %d)\n", hdib, maxWidth, maxHeight);
  int64_t w, h, sw, sh;
  {
    DibView v(hdib);
    if (!PixelsOf(v, "DIB_ScaledCopyToFit")) return nullptr;
    if (maxWidth < 1 || maxHeight < 1) {
      RecordError(kErrParameter, "DIB_ScaledCopyToFit");
      return nullptr;
    }
    // w and h become the target size while sw and sh keep the source's for the final comparison.
    // They are 64 bits wide so that the products below cannot overflow an int.
    sw = w = DibWidth(v.get());
    sh = h = DibHeight(v.get());
    double xd = Dpi(v->biXPelsPerMeter), yd = Dpi(v->biYPelsPerMeter);
    // Square pixels first.
    if (xd != 0 && yd != 0 && xd != yd) {
      // The axis with the lower resolution is stretched, so neither loses pixels: 1728 x 1100 at
      // 204 x 98 dpi becomes 1728 x 2290.
      if (yd < xd) h = (int64_t)(xd * h / yd + 0.5);
      else w = (int64_t)(yd * w / xd + 0.5);
    }
  }
  auto fitWidth = [&] {
    // The height must be computed first, as it needs the old width. The minimum of 1 keeps very
    // flat pages from disappearing.
    h = std::max<int64_t>(1, maxWidth * h / w);
    w = maxWidth;
  };
  if (w > maxWidth && h <= maxHeight) {
    fitWidth();
  } else if (h > maxHeight) {
    // Height is fitted first, then width if it is still too large. For a box of 800 x 600, 4000 x
    // 1000 first becomes 2400 x 600 and then 800 x 200. A size already inside the box is not
    // enlarged.
    w = std::max<int64_t>(1, maxHeight * w / h);
    h = maxHeight;
    if (w > maxWidth) fitWidth();
  }
  // If the size did not change, a plain copy avoids the scaler; both calls record their own
  // errors.
  HDIB out = (w == sw && h == sh) ? DIB_Copy(hdib) : DIB_ScaledCopy(hdib, (int)w, (int)h);
  if (out) {
    DibView o(out);
    o->biXPelsPerMeter = 0;
    o->biYPelsPerMeter = 0;
  }
  return out;
}

HDIB DIB_RegionCopy(HDIB hdib, int x, int y, int width, int height, int fill) {
  LogDibEntry("RegionCopy(0x%p, %d, %d, %d, %d, %d)\n", hdib, x, y, width, height, fill);
  DibView v(hdib);
  if (!PixelsOf(v, "DIB_RegionCopy")) return nullptr;
  // Whole-byte pixels are all written below (the fill or the transfer), so
  // their block is not cleared first; bitonal and 4-bit rows keep the cleared
  // bits past their last pixel.
  auto create = v->biBitCount >= 8 ? DibCreateUncleared : DibCreate;
  // Negative sides are raised to 0, giving an empty bitmap.
  DibOwner out(create(v->biBitCount, std::max(width, 0), std::max(height, 0), DibPixelType(v.get())));
  DibView o(out.get());
  if (!o) {
    RecordError(kErrMemory, "DIB_RegionCopy");
    return nullptr;
  }
  // Pixels are transferred as stored, so the copy needs the source's colour table and compression
  // code for them to mean the same.
  DibCopyColorTable(o.get(), v.get());
  o->biCompression = v->biCompression;
  DibRegionCopy(o.get(), v.get(), x, y, fill);
  return out.release();
}

HDIB DIB_Rotate(HDIB hdib, int quarterTurns) {
  LogDibEntry("Rotate(0x%p, %d)\n", hdib, quarterTurns);
  DibView v(hdib);
  if (!PixelsOf(v, "DIB_Rotate")) return nullptr;
  HDIB out = DibRotateCopy(v.get(), quarterTurns);
  if (!out) RecordError(kErrMemory, "DIB_Rotate");
  return out;
}

HDIB DIB_DeskewedCopy(HDIB hdib, int unused) {
  LogDibEntry("DeskewedCopy(0x%p, %d)\n", hdib, unused);
  double angle;
  {
    // The angle is measured under this lock, which ends with the scope before DibStraightenedCopy
    // takes the handle. The unused argument is only logged.
    DibView v(hdib);
    if (!PixelsOf(v, "DIB_DeskewedCopy")) return nullptr;
    angle = DibTimedSkewAngle(v.get());
  }
  HDIB copy = DibStraightenedCopy(hdib, angle);
  if (!copy) RecordError(kErrMemory, "DIB_Copy");
  return copy;
}

HDIB DIB_AutoCrop(HDIB hdib, int options) {
  LogDibEntry("AutoCrop(0x%p, 0x%x)\n", hdib, options);
  {
    DibView v(hdib);
    if (!PixelsOf(v, "DIB_AutoCrop")) return nullptr;
  }
  int x = 0, y = 0, w = 0, h = 0;
  // Any result but 1 returns null, and nothing is recorded here. On success the rectangle goes to
  // DIB_RegionCopy, which logs and records under its own name.
  if (GetCropRect(hdib, options, &x, &y, &w, &h) != 1) return nullptr;
  return DIB_RegionCopy(hdib, x, y, w, h, 0);
}

// ---- in place -----------------------------------------------------------------------

bool DIB_Paste(HDIB dst, int x, int y, HDIB src, int sx, int sy, int width, int height, int rop) {
  LogDibEntry("Paste(0x%p, %d, %d, 0x%p, %d, %d, %d, %d, %d)\n", dst, x, y, src, sx, sy, width, height, rop);
  DibOwner converted;
  {
    DibView d(dst), s(src);
    if (!PixelsOf(d, "DIB_Paste") || !PixelsOf(s, "DIB_Paste")) return false;
    int type = DibPixelType(d.get());
    if (d->biBitCount != s->biBitCount || type != DibPixelType(s.get())) {
      int depth = d->biBitCount;
      // Type and depth were read beforehand, so both locks can be dropped before the conversion
      // opens the source by its handle.
      s.Unlock();
      d.Unlock();
      converted.reset(DIB_ConvertToFormat(src, type, depth));
      // The conversion has already recorded its failure, so nothing is added here.
      if (!converted) return false;
    }
  }
  DibView d(dst), s(converted ? converted.get() : src);
  bool ok = d && s && DibBlit(d.get(), x, y, s.get(), sx, sy, width, height, rop) == 0;
  // The view may point into the converted bitmap, so it must be unlocked before that bitmap is
  // freed.
  s.Unlock();
  converted.reset();
  if (!ok) RecordError(kErrFailure, "DIB_Paste");
  return ok;
}

bool DIB_AutoContrast(HDIB hdib) {
  LogDibEntry("AutoContrast(0x%p)\n", hdib);
  DibView v(hdib);
  // A handle that cannot be locked counts as nothing to do and gives true without an error.
  if (!v) return true;
  if (!PixelsOf(v, "DIB_AutoContrast")) return false;
  // True does not mean that pixels changed: the worker also succeeds when the format is not
  // handled or the levels are to stay as they are.
  if (!DibAutoContrast(v.get())) {
    RecordError(kErrFailure, "DIB_AutoContrast");
    return false;
  }
  return true;
}
