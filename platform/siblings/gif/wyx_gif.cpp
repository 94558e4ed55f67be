// The GIF sibling library over giflib: the first image of a GIF file or file
// image in memory into an 8-bit palette bitmap, and bitmaps of up to 8 bits
// into GIF files or memory.
//
//   Reading:   WYXGIF_DibFromFile, WYXGIF_DibFromBuffer
//   Writing:   WYXGIF_BmiWriteToFile, WYXGIF_BmiWriteToBuffer
//   Settings:  WYXGIF_Version
//
// Reading checks the logical screen and the first image against the size caps
// and places the image line by line on a screen filled with the background
// colour (frames beyond the first are not read). Writing takes the
// bitmap's colour table as the global colour map, widened to a power of two;
// deeper bitmaps are reduced to a palette by the caller first.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include <fcntl.h>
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

// Places the lines of the image just described onto the screen bitmap
// (clipped), in interlaced order when the image says so.
bool ReadImageLines(GifFileType* gif, BITMAPINFOHEADER* bmi) {
  const GifImageDesc& d = gif->Image;
  if (d.Width <= 0 || d.Height <= 0 || d.Width > kMaxDimension || d.Height > kMaxDimension) {
    SetError(kErrRead, "GIF image %dx%d out of range", d.Width, d.Height);
    return false;
  }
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
      if (row < 0 || row >= gif->SHeight) continue;
      BYTE* out = RowFromTop(bmi, row);
      for (int x = 0; x < d.Width; x++) {
        int col = d.Left + x;
        if (col >= 0 && col < gif->SWidth) out[col] = line[x];
      }
    }
  }
  return true;
}

// Reads the first image of an opened file; closes it in every case. Images
// are read line by line into the screen bitmap, so nothing but the capped
// bitmap is ever allocated for the pixels.
HGLOBAL Decode(GifFileType* gif, int openError) {
  if (!gif) {
    SetError(kErrRead, "GIF: %s", GifErrorString(openError));
    return nullptr;
  }
  HGLOBAL dib = nullptr;
  BITMAPINFOHEADER* bmi = nullptr;
  bool ok = false;
  if (gif->SWidth <= 0 || gif->SHeight <= 0 || gif->SWidth > kMaxDimension || gif->SHeight > kMaxDimension) {
    SetError(kErrRead, "GIF screen %dx%d out of range", gif->SWidth, gif->SHeight);
  } else if ((dib = NewBitmap(gif->SWidth, gif->SHeight, 8, 256, &bmi)) != nullptr) {
    int background = gif->SColorMap ? gif->SBackGroundColor : 0;
    for (int y = 0; y < gif->SHeight; y++) memset(RowFromTop(bmi, y), background, (size_t)gif->SWidth);
    GifRecordType type = TERMINATE_RECORD_TYPE;
    bool done = false, failed = false;
    do {
      if (DGifGetRecordType(gif, &type) != GIF_OK) {
        SetError(kErrRead, "GIF: %s", GifErrorString(gif->Error));
        failed = true;
      } else if (type == IMAGE_DESC_RECORD_TYPE) {
        failed = DGifGetImageDesc(gif) != GIF_OK;
        if (failed) SetError(kErrRead, "GIF: %s", GifErrorString(gif->Error));
        const ColorMapObject* map = gif->Image.ColorMap ? gif->Image.ColorMap : gif->SColorMap;
        if (!failed && !map) {
          SetError(kErrRead, "GIF image without colours");
          failed = true;
        }
        if (!failed) {
          RGBQUAD* t = ColorTable(bmi);
          for (int i = 0; i < map->ColorCount && i < 256; i++)
            t[i] = RGBQUAD{map->Colors[i].Blue, map->Colors[i].Green, map->Colors[i].Red, 0};
          failed = !ReadImageLines(gif, bmi);
        }
        done = true;
      } else if (type == EXTENSION_RECORD_TYPE) {
        int code = 0;
        GifByteType* ext = nullptr;
        failed = DGifGetExtension(gif, &code, &ext) != GIF_OK;
        while (!failed && ext) failed = DGifGetExtensionNext(gif, &ext) != GIF_OK;
        if (failed) SetError(kErrRead, "GIF: %s", GifErrorString(gif->Error));
      }
    } while (!failed && !done && type != TERMINATE_RECORD_TYPE);
    ok = done && !failed;
    if (!ok && !failed) SetError(kErrRead, "GIF without an image");
    if (!ok) {
      DiscardBitmap(dib);
      dib = nullptr;
    } else {
      GlobalUnlock(dib);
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
  int err = 0;
  GifFileType* gif = DGifOpenFileHandle(fd, &err);  // owns fd from here
  return Decode(gif, err);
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
  return Decode(gif, err);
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
    SetError(errno == EACCES || errno == EPERM ? kErrAccess : kErrWrite, "cannot create %s", path);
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
