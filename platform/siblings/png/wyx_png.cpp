// The PNG sibling library over libpng: PNG files and file images in memory
// into bitmaps, and bitmaps into PNG files or memory.
//
//   Reading:   WYXPNG_DibFromFile, WYXPNG_DibFromBuffer
//   Writing:   WYXPNG_BmiWriteToFile, WYXPNG_BmiWriteToBuffer
//   Settings:  WYXPNG_Version
//
// Reading keeps 1-, 4- and 8-bit gray and palette images at their depth
// (2-bit ones are widened to 8 bits), takes 16-bit samples down to 8, drops
// alpha and gives colour as 24-bit rows; the pHYs resolution becomes the
// bitmap's. libpng's own user limits cap the size before any row is read.
// Writing gives a gray PNG for a rising gray ramp of full length, a palette
// PNG for any other colour table, and RGB for 16-, 24- and 32-bit bitmaps.
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <vector>

#include <cerrno>
#include <unistd.h>

#include <png.h>

#include "platform/siblings/common/sibling_common.h"
#include "platform/siblings/wyx_png_gif_dcx.h"

using namespace sibling;

namespace {

// A read entry supplies a small callback to Decode, which installs it as libpng's source and
// returns a new bitmap. A write entry fills a Sink with either a file or a byte vector and passes
// it to Encode, which feeds libpng one row at a time. libpng errors go through OnError, which
// records the text and jumps back to the setjmp point in Decode or Encode, where everything held
// so far is released. Because that jump runs no destructors, the buffers in those two functions
// are plain heap pointers. The entries clear the thread's error first and close their own files
// afterwards.
constexpr int kVersion = 116;  // 1.16
// Largest file image read into memory from a file, and largest chunk.
constexpr png_alloc_size_t kMaxChunkBytes = 64 << 20;

// libpng requires an error handler not to return, so this one ends in the jump. The text is stored
// first because the setjmp branches only clean up and return failure.
void OnError(png_structp png, png_const_charp text) {
  SetError(kErrJpeg, "PNG: %s", text ? text : "error");
  longjmp(png_jmpbuf(png), 1);
}
// Warnings are dropped here; with no handler libpng would print them to stderr.
void OnWarning(png_structp, png_const_charp) {}

// The bytes belong to the caller and are not copied. ReadFromMemory keeps pos at or below size.
struct MemoryInput {
  const BYTE* data;
  size_t size;
  size_t pos;
};
void ReadFromMemory(png_structp png, png_bytep out, png_size_t n) {
  MemoryInput* in = (MemoryInput*)png_get_io_ptr(png);
  // Comparing with the bytes left avoids the overflow that pos + n could have. With size 100 and
  // pos 90, a request for 12 exceeds the 10 left and ends the decode.
  if (n > in->size - in->pos) png_error(png, "PNG data ends early");
  memcpy(out, in->data + in->pos, n);
  in->pos += n;
}
void ReadFromFile(png_structp png, png_bytep out, png_size_t n) {
  FILE* f = (FILE*)png_get_io_ptr(png);
  if (fread(out, 1, n, f) != n) png_error(png, "PNG data ends early");
}

// Decodes from a source set up by `attach`; null with the error recorded.
template <class Attach>
HGLOBAL Decode(Attach attach) {
  // The version string lets libpng refuse a library that does not match the header it was compiled
  // with; the result is then null.
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, OnError, OnWarning);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!info) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    SetError(kErrMemory, "PNG reader");
    return nullptr;
  }
  // Both pointers are set after setjmp and read after a jump back. Without volatile their values
  // would be indeterminate there.
  HGLOBAL volatile dib = nullptr;
  std::vector<png_bytep>* volatile rows = nullptr;
  // Reached a second time through longjmp for any later error. It releases whatever exists at that
  // moment, so code added below must keep its resources reachable from here.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    DiscardBitmap(dib);
    delete rows;
    return nullptr;
  }
  // The limits and the source must be in place before png_read_info, which already parses chunks
  // and checks the size.
  png_set_user_limits(png, (png_uint_32)kMaxDimension, (png_uint_32)kMaxDimension);
  png_set_chunk_malloc_max(png, kMaxChunkBytes);
  attach(png);
  png_read_info(png, info);
  png_uint_32 width = png_get_image_width(png, info), height = png_get_image_height(png, info);
  int bitDepth = png_get_bit_depth(png, info), colorType = png_get_color_type(png, info);
  if (bitDepth == 16) png_set_strip_16(png);
  if (colorType & PNG_COLOR_MASK_ALPHA) png_set_strip_alpha(png);
  int depth, colors;
  bool palette = colorType == PNG_COLOR_TYPE_PALETTE;
  if (colorType == PNG_COLOR_TYPE_GRAY || colorType == PNG_COLOR_TYPE_GRAY_ALPHA || palette) {
    // 16-bit gray is stripped to 8 above, so the bitmap depth follows the transformed samples and
    // not the file's.
    depth = bitDepth == 16 ? 8 : bitDepth;
    if (depth == 2) {
      // Palette indexes must keep their values, so packing only spreads them to one byte each.
      // Gray levels are scaled instead: 0, 1, 2, 3 become 0, 85, 170, 255 and fit the 256-step
      // ramp.
      if (palette)
        png_set_packing(png);
      else
        png_set_expand_gray_1_2_4_to_8(png);
      depth = 8;
    }
    colors = 1 << depth;
  } else {
    // Bitmap rows hold blue first, so libpng swaps red and blue while it decodes.
    png_set_bgr(png);
    depth = 24;
    colors = 0;
  }
  // Needed before the update call so that png_read_image can run all passes of an interlaced file.
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  // The transforms must give exactly the row the bitmap expects, since libpng writes straight into
  // its memory. Ten pixels of 1 bit need (10 + 7) / 8 = 2 bytes; a longer row would overrun the
  // bitmap.
  if (png_get_rowbytes(png, info) != ((uint64_t)width * depth + 7) / 8) png_error(png, "unexpected PNG row size");
  BITMAPINFOHEADER* bmi = nullptr;
  dib = NewBitmap(width, height, depth, colors, &bmi);
  // Jumps directly instead of through png_error, so OnError does not put a PNG message over the
  // allocation failure.
  if (!dib) longjmp(png_jmpbuf(png), 1);
  if (palette) {
    png_colorp map = nullptr;
    int n = 0;
    png_get_PLTE(png, info, &map, &n);
    RGBQUAD* t = ColorTable(bmi);
    // The copy stops at the shorter of the two tables. A 2-bit palette image has up to 4 entries
    // but a 256-entry bitmap table.
    for (int i = 0; i < n && i < colors; i++) t[i] = RGBQUAD{map[i].blue, map[i].green, map[i].red, 0};
  } else if (colors) {
    // Gray of 2 bits was widened, so the ramp spans the bitmap's depth.
    SetGrayRamp(bmi, false);
  }
  png_uint_32 xppu = 0, yppu = 0;
  int unit = 0;
  // An unknown unit gives only an aspect ratio and is ignored. The upper bound keeps the values
  // positive in the signed header fields.
  if (png_get_pHYs(png, info, &xppu, &yppu, &unit) && unit == PNG_RESOLUTION_METER && xppu < 0x7FFFFFFF &&
      yppu < 0x7FFFFFFF) {
    bmi->biXPelsPerMeter = (LONG)xppu;
    bmi->biYPelsPerMeter = (LONG)yppu;
  }
  rows = new std::vector<png_bytep>(height);
  // libpng counts rows from the top, and RowFromTop finds the matching bitmap row, so the image
  // needs no flipping afterwards.
  for (png_uint_32 y = 0; y < height; y++) (*rows)[y] = RowFromTop(bmi, (int)y);
  png_read_image(png, rows->data());
  // Reads the chunks after the pixels; an error there still discards the whole bitmap.
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  delete rows;
  GlobalUnlock(dib);
  return dib;
}

// ---- writing ------------------------------------------------------------------

struct Sink {
  // One of the two is set. WriteOut tests file first and uses bytes only when file is null.
  FILE* file = nullptr;
  std::vector<BYTE>* bytes = nullptr;
};
void WriteOut(png_structp png, png_bytep data, png_size_t n) {
  Sink* s = (Sink*)png_get_io_ptr(png);
  if (s->file) {
    if (fwrite(data, 1, n, s->file) != n) png_error(png, "PNG write failed");
    return;
  }
  // Checked before the vector grows, so an oversized image fails through libpng's error path.
  if (s->bytes->size() + n > kMaxBlockBytes) png_error(png, "PNG image too large");
  s->bytes->insert(s->bytes->end(), data, data + n);
}
void FlushOut(png_structp png) {
  Sink* s = (Sink*)png_get_io_ptr(png);
  if (s->file) fflush(s->file);
}

// Validates the bitmap before any libpng object exists, so the early returns have nothing to free.
// The sink stays with the caller, who closes or removes the file.
bool Encode(const BITMAPINFOHEADER* bmi, Sink* sink) {
  if (!HeaderUsable(bmi, 0)) {
    SetError(kErrParameter, "bitmap header not usable for PNG");
    return false;
  }
  int depth = bmi->biBitCount;
  bool indexed = depth == 1 || depth == 4 || depth == 8;
  bool masked16 = depth == 16 && (bmi->biCompression == BI_RGB || bmi->biCompression == BI_BITFIELDS);
  bool packed = depth == 24 || (depth == 32 && (bmi->biCompression == BI_RGB || bmi->biCompression == BI_BITFIELDS));
  if (!(indexed && bmi->biCompression == BI_RGB) && !packed && !masked16) {
    SetError(kErrWrongType, "PNG writer: %d-bit image of compression 0x%x not supported", depth,
             (unsigned)bmi->biCompression);
    return false;
  }
  // PNG gray has no table, so the ramp must cover the whole depth. An 8-bit image with a 16-entry
  // ramp would change its brightness as gray and is written as a palette.
  bool gray = indexed && ClassifyTable(bmi) == TableKind::kRising && ColorCount(bmi) == (1 << depth);
  int width = Width(bmi), height = Height(bmi);
  // 16-bit masks: 5-5-5 unless the masks say 5-6-5.
  bool is565 = false;
  // With BI_BITFIELDS the three channel masks stand where the colour table would be. Entry 1 is
  // green, and 0x07E0 is the six-bit green of 5-6-5.
  if (masked16 && bmi->biCompression == BI_BITFIELDS) is565 = ((const DWORD*)ColorTable(bmi))[1] == 0x07E0;

  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, OnError, OnWarning);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    SetError(kErrMemory, "PNG writer");
    return false;
  }
  // Large enough for RGB output; an indexed row needs at most one byte per pixel.
  std::vector<BYTE>* volatile line = new std::vector<BYTE>((size_t)width * 3 + 4);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    delete line;
    return false;
  }
  png_set_write_fn(png, sink, WriteOut, FlushOut);
  int colorType = gray ? PNG_COLOR_TYPE_GRAY : indexed ? PNG_COLOR_TYPE_PALETTE : PNG_COLOR_TYPE_RGB;
  png_set_IHDR(png, info, (png_uint_32)width, (png_uint_32)height, indexed ? depth : 8, colorType,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (colorType == PNG_COLOR_TYPE_PALETTE) {
    png_color map[256] = {};
    int n = ColorCount(bmi);
    // PNG forbids more entries than the depth can index and also an empty palette, so the count is
    // held between 1 and 1 << depth.
    if (n > (1 << depth)) n = 1 << depth;
    if (n < 1) n = 1;
    const RGBQUAD* t = ColorTable(bmi);
    for (int i = 0; i < n; i++) map[i] = png_color{t[i].rgbRed, t[i].rgbGreen, t[i].rgbBlue};
    png_set_PLTE(png, info, map, n);
  }
  if (bmi->biXPelsPerMeter > 0 && bmi->biYPelsPerMeter > 0)
    png_set_pHYs(png, info, (png_uint_32)bmi->biXPelsPerMeter, (png_uint_32)bmi->biYPelsPerMeter,
                 PNG_RESOLUTION_METER);
  png_write_info(png, info);
  for (int y = 0; y < height; y++) {
    const BYTE* src = RowFromTop(bmi, y);
    BYTE* out = line->data();
    if (indexed) {
      // Both formats put the leftmost pixel in the high bits, so the bytes go over unchanged. Only
      // the used part is copied: 10 pixels of 4 bits take 5 bytes, without the bitmap's row
      // padding.
      memcpy(out, src, (size_t)(((uint64_t)width * depth + 7) / 8));
    } else if (masked16) {
      for (int x = 0; x < width; x++) {
        unsigned v = src[2 * x] | src[2 * x + 1] << 8;
        unsigned r = is565 ? v >> 11 : (v >> 10) & 31, g = is565 ? (v >> 5) & 63 : (v >> 5) & 31, b = v & 31;
        // Scales so that the largest value reaches 255: 31 * 255 / 31 = 255. A six-bit green of 32
        // gives 32 * 255 / 63 = 129.
        out[3 * x] = (BYTE)(r * 255 / 31);
        out[3 * x + 1] = (BYTE)(g * 255 / (is565 ? 63 : 31));
        out[3 * x + 2] = (BYTE)(b * 255 / 31);
      }
    } else {
      int step = depth / 8;
      for (int x = 0; x < width; x++) {
        // Steps 3 or 4 bytes per pixel; the fourth byte of a 32-bit pixel is not written.
        const BYTE* s = src + (size_t)x * step;
        out[3 * x] = s[2], out[3 * x + 1] = s[1], out[3 * x + 2] = s[0];
      }
    }
    png_write_row(png, out);
  }
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  delete line;
  return true;
}

}  // namespace

// The caller owns the returned bitmap. Decode catches libpng's jumps itself, so the file is closed
// on success and on failure alike.
WYX_EXPORT HGLOBAL WYXPNG_DibFromFile(const char* path) {
  ClearError();
  if (!path) {
    SetError(kErrParameter, "no file name");
    return nullptr;
  }
  FILE* f = fopen(path, "rbe");
  if (!f) {
    SetError(OpenErrorCode(errno), "cannot open %s", path);
    return nullptr;
  }
  HGLOBAL dib = Decode([f](png_structp png) { png_set_read_fn(png, f, ReadFromFile); });
  fclose(f);
  return dib;
}

WYX_EXPORT HGLOBAL WYXPNG_DibFromBuffer(const void* data, size_t length) {
  ClearError();
  // Eight bytes are the length of the PNG signature, so anything shorter cannot be a PNG.
  if (!data || length < 8) {
    SetError(kErrParameter, "no PNG data in memory");
    return nullptr;
  }
  MemoryInput in{(const BYTE*)data, length, 0};
  return Decode([&in](png_structp png) { png_set_read_fn(png, &in, ReadFromMemory); });
}

// Returns 0 on success, -1 for missing arguments, -2 when the file cannot be created and -4 when
// encoding or closing fails.
WYX_EXPORT int WYXPNG_BmiWriteToFile(const BITMAPINFOHEADER* bmi, const char* path) {
  ClearError();
  if (!bmi || !path) {
    SetError(kErrParameter, "no image or no file name");
    return -1;
  }
  Sink sink;
  sink.file = fopen(path, "wbe");
  if (!sink.file) {
    SetError(CreateErrorCode(errno), "cannot create %s", path);
    return -2;
  }
  bool ok = Encode(bmi, &sink);
  // Closing flushes the last buffered bytes, so a full disk may show up only here. An earlier
  // encoding error is kept in preference to this one.
  if (fclose(sink.file) != 0 && ok) {
    ok = false;
    SetError(kErrWrite, "%s: write failed", path);
  }
  if (!ok) {
    // Removes the partial file. An existing file of that name was already truncated by the open.
    unlink(path);
    return -4;
  }
  return 0;
}

// Returns the size of the encoded image, or -1. A null or too small buffer is left untouched, so a
// caller can ask for the size first and call again; the image is encoded on each call.
WYX_EXPORT intptr_t WYXPNG_BmiWriteToBuffer(const BITMAPINFOHEADER* bmi, void* buffer, size_t size) {
  ClearError();
  if (!bmi) {
    SetError(kErrParameter, "no image");
    return -1;
  }
  std::vector<BYTE> bytes;
  Sink sink;
  sink.bytes = &bytes;
  if (!Encode(bmi, &sink)) return -1;
  if (buffer && size >= bytes.size()) memcpy(buffer, bytes.data(), bytes.size());
  return (intptr_t)bytes.size();
}

WYX_EXPORT int WYXPNG_Version() { return kVersion; }
