// The GIF sibling library over giflib: the first image of a GIF file or file
// image in memory into an 8-bit palette bitmap, and bitmaps of up to 8 bits
// into GIF files or memory.
//
//   Reading:   WYXGIF_DibFromFile, WYXGIF_DibFromBuffer
//   Writing:   WYXGIF_BmiWriteToFile, WYXGIF_BmiWriteToBuffer
//   Settings:  WYXGIF_Version
//
// Reading checks the logical screen and the first image against the size caps
// and allocates only once the first image is described: a screen without an
// image, or with more pixels than the file's bytes could fill, is refused
// first. The image is placed line by line on the screen filled with the
// background colour (frames beyond the first are not read). Writing takes the
// bitmap's colour table as the global colour map, widened to a power of two;
// deeper bitmaps are reduced to a palette by the caller first.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gif_lib.h>

#include "platform/siblings/common/sibling_common.h"
#include "platform/siblings/wyx_png_gif_dcx.h"

using namespace sibling;

namespace {

constexpr int kVersion = 110;  // 1.10

struct MemoryInput {
  const BYTE* data;
  size_t size;
  size_t pos;
};
int ReadFromMemory(GifFileType* gif, GifByteType* out, int n) {
  MemoryInput* in = (MemoryInput*)gif->UserData;
  if (n < 0) return 0;
  size_t take = std::min<size_t>((size_t)n, in->size - in->pos);
  memcpy(out, in->data + in->pos, take);
  in->pos += take;
  return (int)take;
}

// An LZW code of w bits names a string of at most 2^w pixels, so a code
// stream gives at most 4096 pixels per 12 bits: the most pixels one byte of
// a file can stand for.
constexpr uint64_t kMaxPixelsPerByte = 4096 * 8 / 12 + 1;

// Places the lines of the image just described onto the canvas bitmap
// (clipped to it), in interlaced order when the image says so.
bool ReadImageLines(GifFileType* gif, BITMAPINFOHEADER* bmi, int canvasWidth, int canvasHeight) {
  const GifImageDesc& d = gif->Image;
  std::vector<GifPixelType> line((size_t)d.Width);
  static const int kStart[4] = {0, 4, 2, 1}, kStep[4] = {8, 8, 4, 2};
  int passes = d.Interlace ? 4 : 1;
  for (int pass = 0; pass < passes; pass++) {
    int first = d.Interlace ? kStart[pass] : 0, step = d.Interlace ? kStep[pass] : 1;
    for (int y = first; y < d.Height; y += step) {
      if (DGifGetLine(gif, line.data(), d.Width) != GIF_OK) {
        SetError(kErrRead, "GIF: %s", GifErrorString(gif->Error));
        return false;
      }
      int row = d.Top + y;
      if (row < 0 || row >= canvasHeight) continue;
      BYTE* out = RowFromTop(bmi, row);
      for (int x = 0; x < d.Width; x++) {
        int col = d.Left + x;
        if (col >= 0 && col < canvasWidth) out[col] = line[x];
      }
    }
  }
  return true;
}

// Skips records up to the first image descriptor and reads it; false with
// the error recorded when the file ends or fails first.
bool FindFirstImage(GifFileType* gif) {
  GifRecordType type = TERMINATE_RECORD_TYPE;
  do {
    if (DGifGetRecordType(gif, &type) != GIF_OK) {
      SetError(kErrRead, "GIF: %s", GifErrorString(gif->Error));
      return false;
    }
    if (type == IMAGE_DESC_RECORD_TYPE) {
      if (DGifGetImageDesc(gif) == GIF_OK) return true;
      SetError(kErrRead, "GIF: %s", GifErrorString(gif->Error));
      return false;
    }
    if (type == EXTENSION_RECORD_TYPE) {
      int code = 0;
      GifByteType* ext = nullptr;
      bool failed = DGifGetExtension(gif, &code, &ext) != GIF_OK;
      while (!failed && ext) failed = DGifGetExtensionNext(gif, &ext) != GIF_OK;
      if (failed) {
        SetError(kErrRead, "GIF: %s", GifErrorString(gif->Error));
        return false;
      }
    }
  } while (type != TERMINATE_RECORD_TYPE);
  SetError(kErrRead, "GIF without an image");
  return false;
}

// Reads the first image of an opened file of fileBytes bytes; closes it in
// every case. Nothing is allocated for pixels before the first image
// descriptor is read. The canvas is the logical screen, refused when it has
// more pixels than the file's bytes could fill; the image is read line by
// line into it.
HGLOBAL Decode(GifFileType* gif, int openError, uint64_t fileBytes) {
  if (!gif) {
    SetError(kErrRead, "GIF: %s", GifErrorString(openError));
    return nullptr;
  }
  HGLOBAL dib = nullptr;
  BITMAPINFOHEADER* bmi = nullptr;
  const GifImageDesc& d = gif->Image;
  if (gif->SWidth <= 0 || gif->SHeight <= 0 || gif->SWidth > kMaxDimension || gif->SHeight > kMaxDimension) {
    SetError(kErrRead, "GIF screen %dx%d out of range", gif->SWidth, gif->SHeight);
  } else if (!FindFirstImage(gif)) {
    // recorded
  } else if (d.Width <= 0 || d.Height <= 0 || d.Width > kMaxDimension || d.Height > kMaxDimension || d.Left < 0 ||
             d.Top < 0) {
    SetError(kErrRead, "GIF image %dx%d out of range", d.Width, d.Height);
  } else {
    int width = gif->SWidth, height = gif->SHeight;
    const ColorMapObject* map = d.ColorMap ? d.ColorMap : gif->SColorMap;
    if (!map) {
      SetError(kErrRead, "GIF image without colours");
    } else if ((uint64_t)width * (uint64_t)height > kMaxPixelsPerByte * fileBytes) {
      SetError(kErrRead, "GIF screen %dx%d larger than its %llu bytes can fill", width, height,
               (unsigned long long)fileBytes);
    } else if ((dib = NewBitmap(width, height, 8, 256, &bmi)) != nullptr) {
      int background = gif->SColorMap ? gif->SBackGroundColor : 0;
      for (int y = 0; y < height; y++) memset(RowFromTop(bmi, y), background, (size_t)width);
      RGBQUAD* t = ColorTable(bmi);
      for (int i = 0; i < map->ColorCount && i < 256; i++)
        t[i] = RGBQUAD{map->Colors[i].Blue, map->Colors[i].Green, map->Colors[i].Red, 0};
      if (ReadImageLines(gif, bmi, width, height)) {
        GlobalUnlock(dib);
      } else {
        DiscardBitmap(dib);
        dib = nullptr;
      }
    }
  }
  int err = 0;
  DGifCloseFile(gif, &err);
  return dib;
}

// ---- writing ------------------------------------------------------------------

int WriteToVector(GifFileType* gif, const GifByteType* data, int n) {
  std::vector<BYTE>* out = (std::vector<BYTE>*)gif->UserData;
  if (n < 0 || out->size() + (size_t)n > kMaxBlockBytes) return 0;
  out->insert(out->end(), data, data + n);
  return n;
}

bool Encodable(const BITMAPINFOHEADER* bmi) {
  if (!HeaderUsable(bmi, 0)) {
    SetError(kErrParameter, "bitmap header not usable for GIF");
    return false;
  }
  int depth = bmi->biBitCount;
  if (!(depth == 1 || depth == 4 || depth == 8) || bmi->biCompression != BI_RGB || Width(bmi) > 65535 ||
      Height(bmi) > 65535) {
    SetError(kErrWrongType, "GIF writer: %d-bit image not supported", depth);
    return false;
  }
  return true;
}

// Writes the bitmap into an opened encoder and closes it; false with the
// error recorded.
bool Encode(const BITMAPINFOHEADER* bmi, GifFileType* gif, int openError) {
  if (!gif) {
    SetError(kErrWrite, "GIF: %s", GifErrorString(openError));
    return false;
  }
  int depth = bmi->biBitCount, width = Width(bmi), height = Height(bmi);
  int entries = 1 << depth, have = ColorCount(bmi);
  std::vector<GifColorType> colors((size_t)entries, GifColorType{0, 0, 0});
  const RGBQUAD* t = ColorTable(bmi);
  for (int i = 0; i < entries && i < have; i++) colors[i] = GifColorType{t[i].rgbRed, t[i].rgbGreen, t[i].rgbBlue};
  ColorMapObject* map = GifMakeMapObject(entries, colors.data());
  bool ok = map != nullptr;
  ok = ok && EGifPutScreenDesc(gif, width, height, depth, 0, map) == GIF_OK;
  ok = ok && EGifPutImageDesc(gif, 0, 0, width, height, false, nullptr) == GIF_OK;
  std::vector<GifPixelType> line((size_t)width);
  for (int y = 0; ok && y < height; y++) {
    const BYTE* src = RowFromTop(bmi, y);
    int perByte = 8 / depth, mask = entries - 1;
    for (int x = 0; x < width; x++) line[x] = (GifPixelType)((src[x / perByte] >> (8 - depth * (x % perByte + 1))) & mask);
    ok = EGifPutLine(gif, line.data(), width) == GIF_OK;
  }
  if (!ok) SetError(kErrWrite, "GIF: %s", GifErrorString(gif->Error));
  int err = 0;
  if (EGifCloseFile(gif, &err) != GIF_OK && ok) {
    ok = false;
    SetError(kErrWrite, "GIF: %s", GifErrorString(err));
  }
  GifFreeMapObject(map);
  return ok;
}

}  // namespace

WYX_EXPORT HGLOBAL WYXGIF_DibFromFile(const char* path) {
  ClearError();
  if (!path) {
    SetError(kErrParameter, "no file name");
    return nullptr;
  }
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    SetError(OpenErrorCode(errno), "cannot open %s", path);
    return nullptr;
  }
  struct stat st;
  uint64_t bytes = fstat(fd, &st) == 0 && st.st_size > 0 ? (uint64_t)st.st_size : 0;
  int err = 0;
  GifFileType* gif = DGifOpenFileHandle(fd, &err);  // owns fd from here
  return Decode(gif, err, bytes);
}

WYX_EXPORT HGLOBAL WYXGIF_DibFromBuffer(const void* data, size_t length) {
  ClearError();
  if (!data || length < 6) {
    SetError(kErrParameter, "no GIF data in memory");
    return nullptr;
  }
  MemoryInput in{(const BYTE*)data, length, 0};
  int err = 0;
  GifFileType* gif = DGifOpen(&in, ReadFromMemory, &err);
  return Decode(gif, err, length);
}

WYX_EXPORT int WYXGIF_BmiWriteToFile(const BITMAPINFOHEADER* bmi, const char* path) {
  ClearError();
  if (!bmi || !path) {
    SetError(kErrParameter, "no image or no file name");
    return -1;
  }
  if (!Encodable(bmi)) return -3;
  int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) {
    SetError(CreateErrorCode(errno), "cannot create %s", path);
    return -2;
  }
  int err = 0;
  GifFileType* gif = EGifOpenFileHandle(fd, &err);  // closes fd
  if (!gif) close(fd);
  if (!Encode(bmi, gif, err)) {
    unlink(path);
    return -4;
  }
  return 0;
}

WYX_EXPORT intptr_t WYXGIF_BmiWriteToBuffer(const BITMAPINFOHEADER* bmi, void* buffer, size_t size) {
  ClearError();
  if (!bmi) {
    SetError(kErrParameter, "no image");
    return -1;
  }
  if (!Encodable(bmi)) return -1;
  std::vector<BYTE> bytes;
  int err = 0;
  GifFileType* gif = EGifOpen(&bytes, WriteToVector, &err);
  if (!Encode(bmi, gif, err)) return -1;
  if (buffer && size >= bytes.size()) memcpy(buffer, bytes.data(), bytes.size());
  return (intptr_t)bytes.size();
}

WYX_EXPORT int WYXGIF_Version() { return kVersion; }
