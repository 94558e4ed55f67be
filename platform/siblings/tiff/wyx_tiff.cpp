// The TIFF sibling library over libtiff: any page of a file or a file image in
// memory into a bitmap, page counts, single-page and multipage writing to
// files and memory.
//
//   Reading:    WYXTIFF_DibFromFile, WYXTIFF_DibFromBuffer,
//               WYXTIFF_CountPagesInFile, WYXTIFF_CountPagesInMemory
//   Writing:    WYXTIFF_BmiWriteToFile, WYXTIFF_BmiWriteToMemory,
//               WYXTIFF_WriteArrayToMemory, WYXTIFF_BeginMultipageFile,
//               WYXTIFF_DibWritePage, WYXTIFF_EndMultipageFile
//   Settings:   WYXTIFF_SetCompression, WYXTIFF_GetCompression,
//               WYXTIFF_SetSoftwareName, WYXTIFF_SetJpegQuality,
//               WYXTIFF_SetPageCount, WYXTIFF_SetAppendFlag, strip size, ...
//   Handlers:   WYXTIFF_SetErrorHandler, WYXTIFF_SetLogHandler (per thread)
//
// Files and memory go through one client-I/O port, so both paths decode and
// encode alike. Reading takes bilevel, gray and palette pages of 1, 2, 4 and 8
// bits and 8-bit RGB (also JPEG-compressed YCbCr, delivered as RGB) row by
// row; every other page (tiles, 16-bit samples, CMYK, Lab, ...) goes through
// libtiff's RGBA reader and arrives as 24-bit colour. Sizes are checked
// before any bitmap is allocated and libtiff's own allocations are capped, so
// a crafted directory cannot make either allocate without bound.
//
// Writing picks the photometric interpretation from the colour table: a
// rising gray ramp is min-is-black, a falling one min-is-white, any other
// table a palette. The compression comes from the table per pixel type; one
// that does not fit the page (CCITT for more than 1 bit, JPEG for a palette
// or bilevel page) falls back to none.
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <tiffio.h>

#include "platform/siblings/common/sibling_common.h"
#include "platform/siblings/wyx_tiff.h"

using namespace sibling;

namespace {

// The reading entries open a FileInput, whose Port gives libtiff its read, write and seek
// callbacks, and pass the handle to ReadPage or CountPages. The writing entries open a Port on a
// descriptor or a growing vector and send each bitmap through WritePage, which ends one TIFF
// directory. Settings are shared by all threads under a mutex and copied at the start of a page,
// while handlers and warning records are per thread. A multipage file is one process-wide state
// that must go through begin, pages and end in that order. libtiff messages reach the thread's
// error record and handlers through callbacks set at opening.
constexpr int kVersion = 164;  // 1.64
// libtiff may allocate at most this much at once for one directory's data.
constexpr tmsize_t kMaxLibtiffAllocation = 512 << 20;
// More pages than this are not counted (a directory chain that long is
// crafted).
constexpr int kMaxPages = 65535;

// Per thread, so a handler set on one thread is not called for work done on another.
thread_local WYXTIFF_TextHandler t_errorHandler = nullptr;
thread_local WYXTIFF_TextHandler t_logHandler = nullptr;

struct Settings {
  // Guards the fields below; the functions in this library that read or change them take it first.
  std::mutex lock;
  std::string software;
  std::string scannerModel;
  std::string description;
  std::string documentName;
  // Indexed by the result of PixelTypeOf: 0 bilevel, 1 gray, 2 colour, 3 palette. The value 1 is
  // TIFF's code for no compression.
  int compression[6] = {COMPRESSION_CCITTFAX4, 1, 1, 1, 1, 1};
  int jpegQuality = 75;
  // -1 means no count was set. TakePageCount puts it back to -1 after one use.
  int pageCount = -1;
  // Rows per strip; 0 leaves the choice to libtiff.
  int stripSize = 0;
  bool append = false;
};
// Static objects, not leaked heap blocks: the library may be unloaded.
Settings& Config() {
  static Settings s;
  return s;
}

// Declared separately so that the attribute lets the compiler check the arguments against the
// format.
void Report(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Report(const char* format, ...) {
  char text[512];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  // The first message is kept, since libtiff often follows the real cause with more general
  // errors. The handler still gets each one.
  if (!ThreadError().code) SetError(kErrJpeg, "%s", text);
  if (t_errorHandler) t_errorHandler(text);
}

int OnTiffError(TIFF*, void*, const char* module, const char* format, va_list args) {
  char text[400];
  vsnprintf(text, sizeof text, format, args);
  Report("%s: %s", module ? module : "TIFF", text);
  // A nonzero result tells libtiff the message is handled, so its global handler is not called as
  // well.
  return 1;
}

// Warnings of the current read: libtiff repairs a damaged strip layout and
// decodes damaged data with warnings only; a page with either is refused.
struct ReadWarnings {
  // ReadPage resets the whole record before it selects the directory and again before it reads
  // pixels.
  int count = 0;
  bool stripLayout = false;
  char last[512] = "";
};
// Per thread, because the libtiff callback gets no pointer to the read it belongs to.
thread_local ReadWarnings t_warnings;

int OnTiffWarning(TIFF*, void*, const char* module, const char* format, va_list args) {
  char text[400];
  vsnprintf(text, sizeof text, format, args);
  ReadWarnings& w = t_warnings;
  snprintf(w.last, sizeof w.last, "%s: %s", module ? module : "TIFF", text);
  w.count++;
  // Matches on the wording of libtiff's message, in any letter case. Only ReadPage looks at this
  // flag, right after selecting the directory.
  if (strcasestr(text, "strip")) w.stripLayout = true;
  if (t_logHandler) t_logHandler(w.last);
  return 1;
}

// Refuses the page when the read so far gave a decoding warning.
bool DecodedCleanly() {
  // Call it after the last row, because a warning may come at any point of decoding.
  if (t_warnings.count == 0) return true;
  Report("TIFF page data damaged (%s)", t_warnings.last);
  return false;
}

// ---- client I/O over a descriptor or memory --------------------------------

struct Port {
  int fd = -1;                // a file, or -1 for memory
  const BYTE* input = nullptr;  // read-only memory
  std::vector<BYTE>* output = nullptr;  // growing memory
  // Length of input only; growing memory uses the length of its vector.
  uint64_t size = 0;
  // Position for memory only; a descriptor has its own offset in the kernel.
  uint64_t pos = 0;
};

// Returns the bytes delivered, which can be fewer than asked. libtiff compares the count itself
// and reports a short read.
tmsize_t PortRead(thandle_t h, void* buf, tmsize_t n) {
  Port* p = (Port*)h;
  if (n < 0) return -1;
  if (p->fd >= 0) {
    ssize_t got = 0;
    while (got < n) {
      ssize_t r = read(p->fd, (BYTE*)buf + got, (size_t)(n - got));
      // A signal may interrupt the call before any byte arrives; that is retried and not taken as
      // the end.
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) break;
      got += r;
    }
    return got;
  }
  const BYTE* data = p->input ? p->input : p->output->data();
  uint64_t size = p->input ? p->size : p->output->size();
  // A seek may leave the position past the end. Without this test the subtraction below would wrap
  // to a huge length.
  if (p->pos >= size) return 0;
  // With 100 bytes and position 90, a request for 20 delivers 10.
  uint64_t take = std::min<uint64_t>((uint64_t)n, size - p->pos);
  memcpy(buf, data + p->pos, (size_t)take);
  p->pos += take;
  return (tmsize_t)take;
}

tmsize_t PortWrite(thandle_t h, void* buf, tmsize_t n) {
  Port* p = (Port*)h;
  if (n < 0) return -1;
  if (p->fd >= 0) {
    ssize_t put = 0;
    while (put < n) {
      ssize_t r = write(p->fd, (const BYTE*)buf + put, (size_t)(n - put));
      if (r < 0 && errno == EINTR) continue;
      // A write that makes no progress counts as failure, which also keeps the loop from spinning.
      if (r <= 0) return -1;
      put += r;
    }
    return put;
  }
  // Memory opened for reading has no output vector and refuses writes.
  if (!p->output) return -1;
  uint64_t end = p->pos + (uint64_t)n;
  if (end > kMaxBlockBytes) return -1;
  // An exception must not pass through libtiff's C frames, so a failed allocation becomes an
  // ordinary write error.
  try {
    // Grows only when the write passes the end. libtiff also goes back to patch offsets, and those
    // writes must keep the bytes after them. A gap left by a seek is filled with zeros.
    if (end > p->output->size()) p->output->resize((size_t)end);
  } catch (...) {
    return -1;
  }
  memcpy(p->output->data() + p->pos, buf, (size_t)n);
  p->pos = end;
  return n;
}

toff_t PortSeek(thandle_t h, toff_t off, int whence) {
  Port* p = (Port*)h;
  if (p->fd >= 0) {
    off_t r = lseek(p->fd, (off_t)off, whence);
    return r < 0 ? (toff_t)-1 : (toff_t)r;
  }
  uint64_t size = p->input ? p->size : p->output->size();
  int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? (int64_t)p->pos : (int64_t)size;
  // The offset type is unsigned, so a backward seek arrives as a wrapped value and the cast
  // restores its sign. From position 100, an offset of -20 gives 80.
  int64_t target = base + (int64_t)off;
  // Positions past the end are allowed up to the block limit; PortWrite fills the gap later.
  if (target < 0 || (uint64_t)target > kMaxBlockBytes) return (toff_t)-1;
  p->pos = (uint64_t)target;
  return (toff_t)target;
}

// Leaves the descriptor open. Its owner closes it after TIFFClose and can then check the result of
// close.
int PortClose(thandle_t) { return 0; }

toff_t PortSize(thandle_t h) {
  Port* p = (Port*)h;
  if (p->fd >= 0) {
    struct stat st;
    return fstat(p->fd, &st) == 0 ? (toff_t)st.st_size : 0;
  }
  return p->input ? p->size : p->output->size();
}

// Zero means no mapping, which makes libtiff read through PortRead.
int NoMap(thandle_t, void**, toff_t*) { return 0; }
void NoUnmap(thandle_t, void*, toff_t) {}

// libtiff keeps the port pointer, so the Port must stay at its address until TIFFClose. On failure
// the caller still owns the descriptor.
TIFF* OpenPort(Port* port, const char* name, const char* mode) {
  TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
  if (!options) {
    SetError(kErrMemory, "TIFF open options");
    return nullptr;
  }
  // Limits a single allocation, so a false size in a directory fails instead of reserving huge
  // memory.
  TIFFOpenOptionsSetMaxSingleMemAlloc(options, kMaxLibtiffAllocation);
  TIFFOpenOptionsSetErrorHandlerExtR(options, OnTiffError, nullptr);
  TIFFOpenOptionsSetWarningHandlerExtR(options, OnTiffWarning, nullptr);
  TIFF* tif = TIFFClientOpenExt(name, mode, (thandle_t)port, PortRead, PortWrite, PortSeek, PortClose,
                                PortSize, NoMap, NoUnmap, options);
  // libtiff has taken over the option values by now, so they can be freed even though the handle
  // lives on.
  TIFFOpenOptionsFree(options);
  // Some failures may come without a libtiff message; this makes sure an error is recorded.
  if (!tif && !ThreadError().code) Report("%s: cannot open as TIFF", name);
  return tif;
}

// A file open for reading, closed with the object.
struct FileInput {
  Port port;
  TIFF* tif = nullptr;
  // May be called once per object, since a second call would lose the first descriptor. A failure
  // after the open is cleaned up by the destructor.
  bool Open(const char* path) {
    port.fd = open(path, O_RDONLY | O_CLOEXEC);
    if (port.fd < 0) {
      SetError(OpenErrorCode(errno), "cannot open %s", path);
      // SetError only records, so the handler is called here by hand. Report would have set a
      // general code instead of the one derived from errno.
      if (t_errorHandler) t_errorHandler(ThreadError().text);
      return false;
    }
    // The m in the mode turns memory mapping off.
    tif = OpenPort(&port, path, "rm");
    return tif != nullptr;
  }
  bool Open(const void* data, size_t length) {
    // A classic TIFF header alone takes 8 bytes.
    if (!data || length < 8) {
      Report("TIFF in memory: %zu bytes is no TIFF", length);
      return false;
    }
    // The caller's bytes are used in place and must stay valid while this object lives.
    port.input = (const BYTE*)data;
    port.size = length;
    tif = OpenPort(&port, "TIFF in memory", "rm");
    return tif != nullptr;
  }
  ~FileInput() {
    // libtiff may still use the descriptor while closing, so the handle goes first.
    if (tif) TIFFClose(tif);
    if (port.fd >= 0) close(port.fd);
  }
};

// ---- reading ------------------------------------------------------------------

LONG ResolutionPpm(TIFF* tif, ttag_t tag) {
  float value = 0;
  uint16_t unit = RESUNIT_INCH;
  // Written as !(value > 0) so that NaN is refused too. A result of 0 means no resolution is
  // known.
  if (!TIFFGetField(tif, tag, &value) || !(value > 0) || !std::isfinite(value)) return 0;
  TIFFGetFieldDefaulted(tif, TIFFTAG_RESOLUTIONUNIT, &unit);
  // 118.11 dots per centimetre become 11811 per metre. The bound keeps the rounded value within a
  // LONG.
  if (unit == RESUNIT_CENTIMETER) return value * 100 < 1e9 ? (LONG)std::lround(value * 100) : 0;
  if (unit == RESUNIT_INCH) return DpiToPpm(value);
  return 0;
}

// Reads the rows through libtiff's RGBA reader into a 24-bit bitmap.
HGLOBAL ReadRgba(TIFF* tif, uint32_t width, uint32_t height) {
  char why[1024] = "";
  // Asks libtiff beforehand whether it can convert this layout, and gets a reason for the error
  // text if not.
  if (!TIFFRGBAImageOK(tif, why)) {
    Report("TIFF page not supported: %s", why);
    return nullptr;
  }
  // Each side is within the limit, but the product needs 64 bits: 40000 x 40000 x 4 is 6.4 billion
  // bytes.
  uint64_t rasterBytes = (uint64_t)width * height * 4;
  if (rasterBytes > kMaxBlockBytes) {
    Report("TIFF page of %ux%u too large", width, height);
    return nullptr;
  }
  BITMAPINFOHEADER* bmi;
  HGLOBAL dib = NewBitmap(width, height, 24, 0, &bmi);
  if (!dib) return nullptr;
  std::vector<uint32_t> raster;
  try {
    raster.resize((size_t)width * height);
  } catch (...) {
    DiscardBitmap(dib);
    SetError(kErrMemory, "TIFF raster");
    return nullptr;
  }
  // Asks for the top row first whatever the page's orientation, which matches RowFromTop below.
  // The last argument makes libtiff stop at the first error instead of going on with damaged data.
  if (!TIFFReadRGBAImageOriented(tif, width, height, raster.data(), ORIENTATION_TOPLEFT, 1)) {
    DiscardBitmap(dib);
    if (!ThreadError().code) Report("TIFF page cannot be decoded");
    return nullptr;
  }
  if (!DecodedCleanly()) {
    DiscardBitmap(dib);
    return nullptr;
  }
  for (uint32_t y = 0; y < height; y++) {
    BYTE* row = RowFromTop(bmi, (int)y);
    const uint32_t* src = raster.data() + (size_t)y * width;
    for (uint32_t x = 0; x < width; x++) {
      // libtiff packs each pixel into one 32-bit word; the macros take out the channels, and alpha
      // is left behind.
      row[3 * x] = (BYTE)TIFFGetB(src[x]);
      row[3 * x + 1] = (BYTE)TIFFGetG(src[x]);
      row[3 * x + 2] = (BYTE)TIFFGetR(src[x]);
    }
  }
  return dib;
}

// Pages count from 0. The function selects the directory, decides between row-by-row reading and
// ReadRgba, then builds the colour table and copies the rows. Failures after the allocation
// discard the bitmap and return null.
HGLOBAL ReadPage(TIFF* tif, int page) {
  // Warnings from opening the file, or from an earlier read on this thread, must not condemn this
  // page.
  t_warnings = ReadWarnings{};
  if (page < 0 || page > kMaxPages || !TIFFSetDirectory(tif, (tdir_t)page)) {
    Report("TIFF page %d not found", page);
    return nullptr;
  }
  if (t_warnings.stripLayout) {
    Report("TIFF page with a damaged strip layout (%s)", t_warnings.last);
    return nullptr;
  }
  // Other directory warnings, such as those about unknown tags, are forgiven here. From now on a
  // warning counts as damaged pixel data.
  t_warnings = ReadWarnings{};
  uint32_t width = 0, height = 0;
  uint16_t bps = 1, spp = 1, photometric = 0, planar = PLANARCONFIG_CONTIG, compression = 1;
  if (!TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width) || !TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height)) {
    Report("TIFF page without a size");
    return nullptr;
  }
  // Tested before any size is computed, which bounds the later products and the casts of row
  // numbers to int.
  if (width == 0 || height == 0 || width > kMaxDimension || height > kMaxDimension) {
    Report("TIFF page size %ux%u out of range", width, height);
    return nullptr;
  }
  TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bps);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
  TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
  TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
  // Without the tag, three or more samples are taken as RGB and fewer as bilevel-style
  // white-is-zero. The guess is stored in the handle so that libtiff's RGBA reader sees it as
  // well.
  if (!TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric)) {
    photometric = spp >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISWHITE;
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, photometric);
  }
  if (photometric == PHOTOMETRIC_YCBCR && compression == COMPRESSION_JPEG) {
    // Makes the JPEG codec deliver RGB, so these pages can take the direct row path. It must be
    // set before the scanline size is asked, which depends on it.
    TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
    photometric = PHOTOMETRIC_RGB;
  }
  bool tiled = TIFFIsTiled(tif);
  bool single = spp == 1 && (bps == 1 || bps == 2 || bps == 4 || bps == 8) &&
                (photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_MINISWHITE ||
                 photometric == PHOTOMETRIC_PALETTE);
  // A fourth sample is accepted but skipped when rows are copied. Separate planes do not fit the
  // row loop and go to ReadRgba.
  bool rgb = photometric == PHOTOMETRIC_RGB && bps == 8 && spp >= 3 && spp <= 4 &&
             planar == PLANARCONFIG_CONTIG;
  if (tiled || (!single && !rgb)) return ReadRgba(tif, width, height);

  tmsize_t lineBytes = TIFFScanlineSize(tif);
  // Ten pixels of 2 bits give (20 + 7) / 8 = 3 bytes. An exact match guarantees that the row
  // copies below stay inside both buffers.
  uint64_t expected = ((uint64_t)width * bps * spp + 7) / 8;
  if (lineBytes <= 0 || (uint64_t)lineBytes != expected) {
    Report("TIFF scanline size %lld unexpected", (long long)lineBytes);
    return nullptr;
  }
  // Two-bit pages become 4-bit bitmaps, and the row loop spreads their pixels.
  int depth = rgb ? 24 : bps == 2 ? 4 : bps;
  int colors = rgb ? 0 : 1 << depth;
  BITMAPINFOHEADER* bmi;
  HGLOBAL dib = NewBitmap(width, height, depth, colors, &bmi);
  if (!dib) return nullptr;
  if (photometric == PHOTOMETRIC_PALETTE) {
    // These point into libtiff's own memory and must not be freed.
    uint16_t *r, *g, *b;
    if (!TIFFGetField(tif, TIFFTAG_COLORMAP, &r, &g, &b)) {
      DiscardBitmap(dib);
      Report("TIFF palette page without a colour map");
      return nullptr;
    }
    int n = 1 << bps;
    bool eightBit = true;  // some writers store 8-bit values in the map
    // One value of 256 or more anywhere proves a 16-bit map. The test covers the whole map because
    // a single dark entry may be small in either form.
    for (int i = 0; i < n; i++) eightBit = eightBit && r[i] < 256 && g[i] < 256 && b[i] < 256;
    RGBQUAD* t = ColorTable(bmi);
    for (int i = 0; i < n; i++) {
      // A 16-bit 0xFF00 shifts down to 255. A stored 8-bit 200 would become 0 with that shift, so
      // it is taken as it is.
      int shift = eightBit ? 0 : 8;
      t[i] = RGBQUAD{(BYTE)(b[i] >> shift), (BYTE)(g[i] >> shift), (BYTE)(r[i] >> shift), 0};
    }
    if (bps == 2) bmi->biClrUsed = 16;  // the upper 12 entries stay black
  } else if (!rgb) {
    bool whiteIsZero = photometric == PHOTOMETRIC_MINISWHITE;
    if (bps == 2) {
      // 2-bit gray goes into a 4-bit table of four levels.
      RGBQUAD* t = ColorTable(bmi);
      for (int i = 0; i < 4; i++) {
        // Gives 0, 85, 170, 255, or the reverse order when zero means white. Pixel values can thus
        // be copied without inverting them.
        BYTE v = (BYTE)(whiteIsZero ? 255 - i * 85 : i * 85);
        t[i] = RGBQUAD{v, v, v, 0};
      }
    } else {
      // The white-is-zero case is expressed in the table, so the row bits stay as they are in the
      // file.
      SetGrayRamp(bmi, whiteIsZero);
    }
  }
  bmi->biXPelsPerMeter = ResolutionPpm(tif, TIFFTAG_XRESOLUTION);
  bmi->biYPelsPerMeter = ResolutionPpm(tif, TIFFTAG_YRESOLUTION);
  std::vector<BYTE> line;
  try {
    line.resize((size_t)lineBytes);
  } catch (...) {
    DiscardBitmap(dib);
    SetError(kErrMemory, "TIFF row buffer");
    return nullptr;
  }
  for (uint32_t y = 0; y < height; y++) {
    // Rows are read in rising order, because compressed strips cannot be decoded at random
    // positions.
    if (TIFFReadScanline(tif, line.data(), y, 0) < 0) {
      DiscardBitmap(dib);
      if (!ThreadError().code) Report("TIFF row %u cannot be read", y);
      return nullptr;
    }
    BYTE* row = RowFromTop(bmi, (int)y);
    if (rgb) {
      for (uint32_t x = 0; x < width; x++) {
        // Steps by the samples per pixel, so a fourth one is passed over, and swaps to the
        // bitmap's blue-first order.
        const BYTE* s = line.data() + (size_t)x * spp;
        row[3 * x] = s[2], row[3 * x + 1] = s[1], row[3 * x + 2] = s[0];
      }
    } else if (bps == 2) {
      for (uint32_t x = 0; x < width; x++) {
        // For x = 5 the pixel is in byte 1, shifted down by 6 - 2 = 4. It goes into the low half
        // of row byte 2, since odd pixels take the low four bits. The OR needs a row that starts
        // at zero.
        int v = (line[x / 4] >> (6 - 2 * (x % 4))) & 3;
        row[x / 2] |= (BYTE)(v << (x % 2 ? 0 : 4));
      }
    } else {
      memcpy(row, line.data(), (size_t)lineBytes);
    }
  }
  // Damage that libtiff only warned about still refuses the page, even though each row was
  // returned.
  if (!DecodedCleanly()) {
    DiscardBitmap(dib);
    return nullptr;
  }
  GlobalUnlock(dib);
  return dib;
}

int CountPages(TIFF* tif) {
  // libtiff walks the directory chain to get this number, so the cost grows with the pages.
  tdir_t n = TIFFNumberOfDirectories(tif);
  return n > kMaxPages ? kMaxPages : (int)n;
}

// ---- writing ------------------------------------------------------------------

int PixelTypeOf(const BITMAPINFOHEADER* bmi) {
  // The result is the index into the compression settings. Depth is tested first because bitmaps
  // above 8 bits have no colour table to classify.
  if (bmi->biBitCount > 8) return 2;
  TableKind kind = ClassifyTable(bmi);
  if (kind == TableKind::kPalette) return 3;
  return bmi->biBitCount == 1 ? 0 : 1;
}

// Page number for the TIFF tag, counted from 0, and the total. A count of -1 means unknown, and
// then no page number is written.
struct PageLabel {
  int index = 0;
  int count = -1;
};

// Writes one page as the current directory; false with the error reported.
bool WritePage(TIFF* tif, const BITMAPINFOHEADER* bmi, PageLabel label) {
  if (!HeaderUsable(bmi, 0)) {
    Report("bitmap header not usable for TIFF");
    return false;
  }
  int depth = bmi->biBitCount;
  bool packedRgb = depth == 24 || (depth == 32 && (bmi->biCompression == BI_RGB || bmi->biCompression == BI_BITFIELDS));
  if (!packedRgb && !((depth == 1 || depth == 4 || depth == 8) && bmi->biCompression == BI_RGB)) {
    Report("TIFF writer: %d-bit image of compression 0x%x not supported", depth, (unsigned)bmi->biCompression);
    return false;
  }
  uint32_t width = (uint32_t)Width(bmi), height = (uint32_t)Height(bmi);
  int pixelType = PixelTypeOf(bmi);
  // For RGB the kind is a filler; the tests below look at packedRgb or the depth first.
  TableKind kind = packedRgb ? TableKind::kPalette : ClassifyTable(bmi);
  int compression, quality, stripSize;
  std::string software;
  {
    // The settings are copied in this block and the lock is released before encoding, so a long
    // page does not block setters and later changes do not affect it.
    Settings& s = Config();
    std::lock_guard<std::mutex> hold(s.lock);
    compression = s.compression[pixelType];
    quality = s.jpegQuality;
    stripSize = s.stripSize;
    software = s.software;
  }
  bool bilevel = depth == 1 && kind != TableKind::kPalette;
  bool jpegable = packedRgb || (depth == 8 && kind == TableKind::kRising);
  // Codes 2 to 4 are the CCITT methods, which need one bit per pixel. A codec absent from this
  // libtiff build also ends in no compression, so an unsuitable setting does not fail the page.
  if ((compression >= 2 && compression <= 4 && !bilevel) || (compression == COMPRESSION_JPEG && !jpegable) ||
      !TIFFIsCODECConfigured((uint16_t)compression))
    compression = COMPRESSION_NONE;

  uint16_t photometric = packedRgb                       ? PHOTOMETRIC_RGB
                         : kind == TableKind::kRising    ? PHOTOMETRIC_MINISBLACK
                         : kind == TableKind::kFalling   ? PHOTOMETRIC_MINISWHITE
                                                         : PHOTOMETRIC_PALETTE;
  uint16_t spp = packedRgb ? 3 : 1;
  uint16_t bps = packedRgb ? 8 : (uint16_t)depth;
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, height);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, bps);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, spp);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tif, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
  TIFFSetField(tif, TIFFTAG_FILLORDER, FILLORDER_MSB2LSB);
  // Must come before the JPEG and predictor tags below, which libtiff knows only once their codec
  // is selected.
  TIFFSetField(tif, TIFFTAG_COMPRESSION, (uint16_t)compression);
  if (compression == COMPRESSION_JPEG && packedRgb) {
    // The file stores YCbCr with halved colour resolution both ways, while the colour mode lets
    // the row loop go on supplying RGB and leaves the conversion to the codec.
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_YCBCR);
    TIFFSetField(tif, TIFFTAG_YCBCRSUBSAMPLING, 2, 2);
    TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
  } else {
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, photometric);
  }
  if (compression == COMPRESSION_JPEG) TIFFSetField(tif, TIFFTAG_JPEGQUALITY, quality < 1 ? 1 : quality > 100 ? 100 : quality);
  // Storing differences between neighbouring samples helps LZW; it is used only for whole-byte
  // samples.
  if (compression == COMPRESSION_LZW && bps == 8) TIFFSetField(tif, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
  if (photometric == PHOTOMETRIC_PALETTE) {
    int n = 1 << bps, have = ColorCount(bmi);
    std::vector<uint16_t> r(n, 0), g(n, 0), b(n, 0);
    const RGBQUAD* t = ColorTable(bmi);
    // TIFF maps have 16 bits per value: 255 * 257 = 65535 and 128 * 257 = 32896, which ReadPage
    // shifts back to 128. Any value above 0 becomes at least 257, so the map is not mistaken for
    // an 8-bit one.
    for (int i = 0; i < n && i < have; i++) r[i] = t[i].rgbRed * 257, g[i] = t[i].rgbGreen * 257, b[i] = t[i].rgbBlue * 257;
    TIFFSetField(tif, TIFFTAG_COLORMAP, r.data(), g.data(), b.data());
  }
  // JPEG strips must be a multiple of the codec's block height, 16 rows with 2 x 2 subsampling.
  // The fixed 64 meets that, so the strip setting is ignored for JPEG.
  uint32_t rows = compression == COMPRESSION_JPEG ? 64
                  : stripSize > 0                 ? (uint32_t)stripSize
                                                  : TIFFDefaultStripSize(tif, 0);
  // Set after size, depth and compression, on which the default strip size depends.
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, rows);
  double xdpi = PpmToDpi(bmi->biXPelsPerMeter), ydpi = PpmToDpi(bmi->biYPelsPerMeter);
  if (xdpi > 0 && ydpi > 0) {
    TIFFSetField(tif, TIFFTAG_XRESOLUTION, (float)xdpi);
    TIFFSetField(tif, TIFFTAG_YRESOLUTION, (float)ydpi);
    TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
  }
  if (!software.empty()) TIFFSetField(tif, TIFFTAG_SOFTWARE, software.c_str());
  if (label.count > 1 || label.index > 0) TIFFSetField(tif, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
  if (label.count > 0) TIFFSetField(tif, TIFFTAG_PAGENUMBER, (uint16_t)label.index, (uint16_t)label.count);

  std::vector<BYTE> line((size_t)width * 3 + 4);
  for (uint32_t y = 0; y < height; y++) {
    const BYTE* src = RowFromTop(bmi, (int)y);
    if (packedRgb) {
      int step = depth / 8;
      for (uint32_t x = 0; x < width; x++) {
        const BYTE* s = src + (size_t)x * step;
        line[3 * x] = s[2], line[3 * x + 1] = s[1], line[3 * x + 2] = s[0];
      }
    } else {
      // Copies the used bytes without the bitmap's row padding: 10 pixels of 1 bit take 2 bytes.
      memcpy(line.data(), src, (size_t)(((uint64_t)width * depth + 7) / 8));
    }
    if (TIFFWriteScanline(tif, line.data(), y, 0) < 0) {
      if (!ThreadError().code) Report("TIFF row %u cannot be written", y);
      return false;
    }
  }
  // Finishes this page and leaves the handle ready for the next one, which is how the multipage
  // callers can repeat WritePage.
  if (!TIFFWriteDirectory(tif)) {
    if (!ThreadError().code) Report("TIFF directory cannot be written");
    return false;
  }
  return true;
}

// Takes the page count set for the next file (one use only).
int TakePageCount() {
  Settings& s = Config();
  std::lock_guard<std::mutex> hold(s.lock);
  // Read and reset under one lock, so two threads cannot take the same count.
  int n = s.pageCount;
  s.pageCount = -1;
  return n;
}

bool AppendSet() {
  Settings& s = Config();
  std::lock_guard<std::mutex> hold(s.lock);
  return s.append;
}

// Copies a finished file image out under the size rule.
intptr_t DeliverImage(const std::vector<BYTE>& bytes, void* buffer, size_t size) {
  // A buffer that is null or too small gets nothing, but the needed size is still returned.
  if (buffer && size >= bytes.size()) memcpy(buffer, bytes.data(), bytes.size());
  return (intptr_t)bytes.size();
}

// State of the single multipage file, kept between calls. A non-null tif means open. The port is
// stored here because libtiff holds its address until the end call.
struct Multipage {
  std::mutex lock;
  Port port;
  TIFF* tif = nullptr;
  int written = 0;
  int count = -1;
};
Multipage& Open() {
  static Multipage m;
  return m;
}

int OpenForWriting(Port* port, const char* path, bool append) {
  // Reading is needed too, since libtiff reads the existing directories when it appends. Only
  // without append is an existing file emptied.
  int flags = O_RDWR | O_CREAT | O_CLOEXEC | (append ? 0 : O_TRUNC);
  port->fd = open(path, flags, 0666);
  if (port->fd < 0) {
    SetError(CreateErrorCode(errno), "cannot create %s", path);
    if (t_errorHandler) t_errorHandler(ThreadError().text);
    return -2;
  }
  return 0;
}

}  // namespace

// ---- reading entries ------------------------------------------------------------

WYX_EXPORT HGLOBAL WYXTIFF_DibFromFile(const char* path, int page) {
  ClearError();
  if (!path) {
    Report("no file name");
    return nullptr;
  }
  // Closes the handle and the descriptor on return, after ReadPage has made its own bitmap.
  FileInput in;
  return in.Open(path) ? ReadPage(in.tif, page) : nullptr;
}

WYX_EXPORT HGLOBAL WYXTIFF_DibFromBuffer(const void* data, size_t length, int page) {
  ClearError();
  FileInput in;
  return in.Open(data, length) ? ReadPage(in.tif, page) : nullptr;
}

WYX_EXPORT int WYXTIFF_CountPagesInFile(const char* path) {
  ClearError();
  if (!path) return -1;
  FileInput in;
  return in.Open(path) ? CountPages(in.tif) : -1;
}

WYX_EXPORT int WYXTIFF_CountPagesInMemory(const void* data, size_t length) {
  ClearError();
  FileInput in;
  return in.Open(data, length) ? CountPages(in.tif) : -1;
}

// ---- writing entries ------------------------------------------------------------

WYX_EXPORT int WYXTIFF_BmiWriteToFile(const BITMAPINFOHEADER* bmi, const char* path) {
  ClearError();
  // Taken before the arguments are checked, so even a failed call uses up the count.
  int count = TakePageCount();
  if (!bmi || !path) {
    Report("no image or no file name");
    return -1;
  }
  bool append = AppendSet();
  Port port;
  if (OpenForWriting(&port, path, append) != 0) return -2;
  TIFF* tif = OpenPort(&port, path, append ? "a" : "w");
  bool ok = tif && WritePage(tif, bmi, PageLabel{0, count});
  // TIFFClose writes what is still pending and must come before the descriptor is closed.
  if (tif) TIFFClose(tif);
  if (close(port.fd) != 0 && ok) {
    ok = false;
    Report("%s: write failed", path);
  }
  // In append mode the file may hold earlier pages, so it is not removed on failure.
  if (!ok && !append) unlink(path);
  return ok ? 0 : -4;
}

// Writes the pages in array order into one file image. One bad page fails the whole call, and
// nothing is copied out. Returns the size or -1, with the size rule of DeliverImage.
WYX_EXPORT intptr_t WYXTIFF_WriteArrayToMemory(const HGLOBAL* pages, int count, void* buffer, size_t size) {
  ClearError();
  int label = TakePageCount();
  if (!pages || count <= 0) {
    Report("no pages to write");
    return -1;
  }
  // Without a count set beforehand, the length of the array is written as the total.
  if (label < 0) label = count;
  std::vector<BYTE> bytes;
  Port port;
  port.output = &bytes;
  TIFF* tif = OpenPort(&port, "TIFF in memory", "w");
  bool ok = tif != nullptr;
  for (int i = 0; ok && i < count; i++) {
    const BITMAPINFOHEADER* bmi = pages[i] ? (const BITMAPINFOHEADER*)GlobalLock(pages[i]) : nullptr;
    if (!bmi) {
      Report("page %d cannot be locked", i);
      ok = false;
      break;
    }
    // The real block size is known here, so the header is checked against it; WritePage itself can
    // only check the header alone.
    ok = HeaderUsable(bmi, GlobalSize(pages[i])) ? WritePage(tif, bmi, PageLabel{i, label})
                                                : (Report("page %d is not a usable bitmap", i), false);
    GlobalUnlock(pages[i]);
  }
  // Must precede DeliverImage, because closing may still change the bytes.
  if (tif) TIFFClose(tif);
  return ok ? DeliverImage(bytes, buffer, size) : -1;
}

WYX_EXPORT intptr_t WYXTIFF_BmiWriteToMemory(const BITMAPINFOHEADER* bmi, void* buffer, size_t size) {
  ClearError();
  int count = TakePageCount();
  if (!bmi) {
    Report("no image");
    return -1;
  }
  std::vector<BYTE> bytes;
  Port port;
  port.output = &bytes;
  TIFF* tif = OpenPort(&port, "TIFF in memory", "w");
  bool ok = tif && WritePage(tif, bmi, PageLabel{0, count});
  if (tif) TIFFClose(tif);
  return ok ? DeliverImage(bytes, buffer, size) : -1;
}

// Returns 0, -6 when a file is already open, or -2 when there is no path or the file cannot be
// opened. The lock is held throughout, so two threads cannot both begin.
WYX_EXPORT int WYXTIFF_BeginMultipageFile(const char* path) {
  ClearError();
  int count = TakePageCount();
  Multipage& m = Open();
  std::lock_guard<std::mutex> hold(m.lock);
  if (m.tif) {
    Report("a multipage TIFF file is already open");
    return -6;
  }
  if (!path) {
    Report("no file name");
    return -2;
  }
  bool append = AppendSet();
  m.port = Port{};
  if (OpenForWriting(&m.port, path, append) != 0) return -2;
  m.tif = OpenPort(&m.port, path, append ? "a" : "w");
  if (!m.tif) {
    // The error was recorded by OpenPort; the descriptor is closed here because PortClose does not
    // do it.
    close(m.port.fd);
    m.port.fd = -1;
    return -2;
  }
  m.written = 0;
  m.count = count;
  return 0;
}

// Returns 0, -6 without an open file, -3 if the bitmap cannot be locked and -4 if it cannot be
// written. A failure leaves the file open, so the end call is still needed.
WYX_EXPORT int WYXTIFF_DibWritePage(HGLOBAL dib) {
  ClearError();
  Multipage& m = Open();
  std::lock_guard<std::mutex> hold(m.lock);
  if (!m.tif) {
    Report("no multipage TIFF file open");
    return -6;
  }
  const BITMAPINFOHEADER* bmi = dib ? (const BITMAPINFOHEADER*)GlobalLock(dib) : nullptr;
  if (!bmi) {
    Report("page cannot be locked");
    return -3;
  }
  bool ok = HeaderUsable(bmi, GlobalSize(dib)) && WritePage(m.tif, bmi, PageLabel{m.written, m.count});
  if (!ok && !ThreadError().code) Report("page is not a usable bitmap");
  GlobalUnlock(dib);
  if (!ok) return -4;
  // Counts successful pages only, so page numbers stay without gaps.
  m.written++;
  return 0;
}

WYX_EXPORT int WYXTIFF_EndMultipageFile() {
  ClearError();
  Multipage& m = Open();
  std::lock_guard<std::mutex> hold(m.lock);
  if (!m.tif) {
    Report("no multipage TIFF file open");
    return -6;
  }
  TIFFClose(m.tif);
  // Cleared whatever close returns, so a new file can be begun even after a failed end.
  m.tif = nullptr;
  int result = close(m.port.fd) == 0 ? 0 : -4;
  m.port.fd = -1;
  if (result) Report("multipage TIFF file: write failed");
  return result;
}

// ---- settings ---------------------------------------------------------------------

WYX_EXPORT int WYXTIFF_Version() { return kVersion; }
WYX_EXPORT void WYXTIFF_SetErrorHandler(WYXTIFF_TextHandler handler) { t_errorHandler = handler; }
WYX_EXPORT void WYXTIFF_SetLogHandler(WYXTIFF_TextHandler handler) { t_logHandler = handler; }

// The code is stored unchecked; WritePage replaces one that does not fit the page or has no codec.
// Returns -1 only for a pixel type outside 0 to 5.
WYX_EXPORT int WYXTIFF_SetCompression(int pixelType, int compression) {
  if (pixelType < 0 || pixelType > 5) return -1;
  Settings& s = Config();
  std::lock_guard<std::mutex> hold(s.lock);
  s.compression[pixelType] = compression;
  return 0;
}

WYX_EXPORT int WYXTIFF_GetCompression(int pixelType) {
  if (pixelType < 0 || pixelType > 5) return -1;
  Settings& s = Config();
  std::lock_guard<std::mutex> hold(s.lock);
  return s.compression[pixelType];
}

namespace {
// Takes a pointer to member, so the text setters share one locked assignment. Null clears the
// text.
void SetText(std::string Settings::*field, const char* text) {
  Settings& s = Config();
  std::lock_guard<std::mutex> hold(s.lock);
  s.*field = text ? text : "";
}
template <class T>
void SetValue(T Settings::*field, T value) {
  Settings& s = Config();
  std::lock_guard<std::mutex> hold(s.lock);
  s.*field = value;
}
}  // namespace

WYX_EXPORT void WYXTIFF_SetSoftwareName(const char* text) { SetText(&Settings::software, text); }
WYX_EXPORT void WYXTIFF_SetScannerModel(const char* text) { SetText(&Settings::scannerModel, text); }
WYX_EXPORT void WYXTIFF_SetImageDescription(const char* text) { SetText(&Settings::description, text); }
WYX_EXPORT void WYXTIFF_SetDocumentName(const char* text) { SetText(&Settings::documentName, text); }
WYX_EXPORT void WYXTIFF_SetJpegQuality(int quality) { SetValue(&Settings::jpegQuality, quality); }
// Applies to the next file or memory image written by any thread, not just the caller's.
WYX_EXPORT void WYXTIFF_SetPageCount(int count) { SetValue(&Settings::pageCount, count); }
// Stays in force until changed, unlike the page count.
WYX_EXPORT void WYXTIFF_SetAppendFlag(int on) { SetValue(&Settings::append, on != 0); }
WYX_EXPORT void WYXTIFF_SetStripSize(int rows) { SetValue(&Settings::stripSize, rows > 0 ? rows : 0); }
WYX_EXPORT int WYXTIFF_GetStripSize() {
  Settings& s = Config();
  std::lock_guard<std::mutex> hold(s.lock);
  return s.stripSize;
}

// Custom tags are not written by this sibling.
WYX_EXPORT int WYXTIFF_SetTagLong(int, long) { return -1; }
WYX_EXPORT int WYXTIFF_SetTagShort(int, int) { return -1; }
WYX_EXPORT int WYXTIFF_SetTagBytes(int, const void*, int) { return -1; }
WYX_EXPORT int WYXTIFF_SetTagUndefined(int, const void*, int) { return -1; }
WYX_EXPORT int WYXTIFF_SetTagDouble(int, double) { return -1; }
WYX_EXPORT int WYXTIFF_SetTagRational(int, double) { return -1; }
WYX_EXPORT int WYXTIFF_SetTagRationalArray(int, const double*, int) { return -1; }
WYX_EXPORT int WYXTIFF_SetTagAscii(int, const char*) { return -1; }
WYX_EXPORT int WYXTIFF_DefineCustomTag(int, int, int, const char*) { return -1; }
// Leaves an empty string, so a caller that ignores the result does not read an unset buffer.
WYX_EXPORT int WYXTIFF_GetTagAscii(int, char* buffer, int size) {
  if (buffer && size > 0) buffer[0] = 0;
  return -1;
}
WYX_EXPORT void WYXTIFF_ResetTags() {}
