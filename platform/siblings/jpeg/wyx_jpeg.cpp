// The JPEG sibling library over libjpeg: baseline decoding of files and file
// images in memory into gray (8-bit) or colour (24-bit) bitmaps, and encoding
// of bitmaps to files or memory with the set quality and the bitmap's
// resolution as JFIF density.
//
//   Reading:   WYXJPEG_DibFromFile, WYXJPEG_DibFromBuffer
//   Writing:   WYXJPEG_BmiWriteToFile, WYXJPEG_BmiWriteToMemory
//   Settings:  WYXJPEG_SetQuality, WYXJPEG_GetQuality, WYXJPEG_Version
//   Errors:    WYXJPEG_LastErrorCode, WYXJPEG_LastErrorText (per thread)
//
// Decoding checks the frame header before a bitmap is allocated (sizes within
// the caps and within what the file's bytes can code, one, three or four
// components) and refuses a stream that ends early. Every libjpeg error unwinds through the error manager's jump back to
// the entry point, which frees what it made. Bitmaps of 1 to 8 bits go out
// through their colour table (gray when the table is gray), 32-bit rows drop
// their fourth byte.
#include <atomic>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

#include <jpeglib.h>
#include <jerror.h>

#include "platform/siblings/common/sibling_common.h"
#include "platform/siblings/wyx_jpeg.h"

using namespace sibling;

namespace {

constexpr int kVersion = 164;  // 1.64
// Working memory libjpeg may take for one image (a progressive image keeps
// all its coefficients, two bytes a sample): a small crafted header cannot
// make it allocate more.
constexpr long kMaxDecoderMemory = 1L << 30;
// Progressive streams with more scans than this are crafted: real encoders
// write about ten, and each scan costs a pass over the whole image.
constexpr int kMaxScans = 1000;
// A Huffman-coded stream spends at least one bit on every 8 x 8 block of its
// first component: no byte of a file can stand for more pixels than this. A
// header claiming more describes a stream the file does not hold.
constexpr uint64_t kMaxPixelsPerByte = 64 * 8;
constexpr int kDefaultQuality = 75;
std::atomic<int> g_quality{kDefaultQuality};

// The JPEG transfer-compression marker in the second byte of biCompression:
// the block holds JPEG bytes kept from a scanner rather than pixel rows.
constexpr DWORD kTransferJpeg = 6;

struct ErrorManager {
  jpeg_error_mgr pub;
  jmp_buf jump;
  bool endedEarly;
};

void ErrorExit(j_common_ptr cinfo) {
  ErrorManager* err = (ErrorManager*)cinfo->err;
  char text[JMSG_LENGTH_MAX];
  err->pub.format_message(cinfo, text);
  SetError(kErrJpeg, "%s", text);
  longjmp(err->jump, 1);
}

void EmitMessage(j_common_ptr cinfo, int level) {
  ErrorManager* err = (ErrorManager*)cinfo->err;
  // Warnings (level -1): a stream that ends before the last row, or whose
  // coded data ends at a marker before its blocks do (the decoder would
  // make up the rest as zeros), is refused.
  if (level < 0) {
    err->pub.num_warnings++;
    if (err->pub.msg_code == JWRN_JPEG_EOF || err->pub.msg_code == JWRN_HIT_MARKER) err->endedEarly = true;
  }
}

void WatchScans(j_common_ptr cinfo) {
  if (cinfo->is_decompressor && ((j_decompress_ptr)cinfo)->input_scan_number > kMaxScans) {
    SetError(kErrJpeg, "JPEG with more than %d scans", kMaxScans);
    longjmp(((ErrorManager*)cinfo->err)->jump, 1);
  }
}

void InitErrors(ErrorManager* err) {
  jpeg_std_error(&err->pub);
  err->pub.error_exit = ErrorExit;
  err->pub.emit_message = EmitMessage;
  err->endedEarly = false;
}

// CMYK as Adobe writes it (inverted) or plain, to blue, green, red.
void CmykToBgr(const JSAMPLE* in, BYTE* out, int width, bool inverted) {
  for (int x = 0; x < width; x++, in += 4, out += 3) {
    int c = in[0], m = in[1], y = in[2], k = in[3];
    if (!inverted) c = 255 - c, m = 255 - m, y = 255 - y, k = 255 - k;
    out[0] = (BYTE)(y * k / 255);
    out[1] = (BYTE)(m * k / 255);
    out[2] = (BYTE)(c * k / 255);
  }
}

// Decodes from a source set up by `attach` over `bytes` bytes (0 when
// unknown); null with the error recorded.
template <class Attach>
HGLOBAL Decode(Attach attach, uint64_t bytes) {
  jpeg_decompress_struct cinfo;
  ErrorManager err;
  InitErrors(&err);
  cinfo.err = &err.pub;
  // Everything the jump may have to release lives outside the C++ scopes.
  HGLOBAL volatile dib = nullptr;
  JSAMPLE* volatile cmykRow = nullptr;
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&cinfo);
    free(cmykRow);
    DiscardBitmap(dib);
    return nullptr;
  }
  jpeg_create_decompress(&cinfo);
  cinfo.mem->max_memory_to_use = kMaxDecoderMemory;
  jpeg_progress_mgr progress{};
  progress.progress_monitor = WatchScans;
  cinfo.progress = &progress;
  attach(&cinfo);
  if (jpeg_read_header(&cinfo, TRUE) != JPEG_HEADER_OK) {
    SetError(kErrJpeg, "no image in the JPEG data");
    longjmp(err.jump, 1);
  }
  int components = cinfo.num_components;
  if (components == 1) {
    cinfo.out_color_space = JCS_GRAYSCALE;
  } else if (components == 3) {
    cinfo.out_color_space = JCS_EXT_BGR;
  } else if (components == 4) {
    cinfo.out_color_space = JCS_CMYK;
  } else {
    SetError(kErrJpeg, "JPEG with %d components not supported", components);
    longjmp(err.jump, 1);
  }
  if (cinfo.image_width == 0 || cinfo.image_height == 0 || cinfo.image_width > kMaxDimension ||
      cinfo.image_height > kMaxDimension) {
    SetError(kErrJpeg, "JPEG image size %ux%u out of range", cinfo.image_width, cinfo.image_height);
    longjmp(err.jump, 1);
  }
  if (bytes && !cinfo.arith_code && (uint64_t)cinfo.image_width * cinfo.image_height > kMaxPixelsPerByte * bytes) {
    SetError(kErrJpeg, "JPEG image %ux%u larger than its %llu bytes can hold", cinfo.image_width,
             cinfo.image_height, (unsigned long long)bytes);
    longjmp(err.jump, 1);
  }
  int depth = components == 1 ? 8 : 24;
  // The decoder's own buffers come first: they are checked against the
  // memory limit before the bitmap is allocated.
  jpeg_start_decompress(&cinfo);
  if (cinfo.output_width != cinfo.image_width || cinfo.output_height != cinfo.image_height ||
      cinfo.output_components != (components == 4 ? 4 : depth / 8)) {
    SetError(kErrJpeg, "unexpected JPEG output format");
    longjmp(err.jump, 1);
  }
  BITMAPINFOHEADER* bmi = nullptr;
  dib = NewBitmap(cinfo.image_width, cinfo.image_height, depth, depth == 8 ? 256 : 0, &bmi);
  if (!dib) longjmp(err.jump, 1);
  if (depth == 8) SetGrayRamp(bmi, false);
  if (cinfo.density_unit == 1) {
    bmi->biXPelsPerMeter = DpiToPpm(cinfo.X_density);
    bmi->biYPelsPerMeter = DpiToPpm(cinfo.Y_density);
  } else if (cinfo.density_unit == 2) {
    bmi->biXPelsPerMeter = cinfo.X_density * 100;
    bmi->biYPelsPerMeter = cinfo.Y_density * 100;
  }
  if (components == 4) {
    cmykRow = (JSAMPLE*)malloc((size_t)cinfo.output_width * 4);
    if (!cmykRow) {
      SetError(kErrMemory, "JPEG row buffer");
      longjmp(err.jump, 1);
    }
  }
  while (cinfo.output_scanline < cinfo.output_height) {
    BYTE* row = RowFromTop(bmi, (int)cinfo.output_scanline);
    JSAMPROW target = components == 4 ? cmykRow : row;
    if (jpeg_read_scanlines(&cinfo, &target, 1) != 1) {
      SetError(kErrJpeg, "JPEG data ends early");
      longjmp(err.jump, 1);
    }
    if (components == 4) CmykToBgr(cmykRow, row, (int)cinfo.output_width, cinfo.saw_Adobe_marker);
    if (err.endedEarly) break;
  }
  if (err.endedEarly) {
    SetError(kErrJpeg, "Premature end of JPEG data");
    longjmp(err.jump, 1);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  free(cmykRow);
  GlobalUnlock(dib);
  return dib;
}

// The gray or colour sample rows of a bitmap, one row at a time.
class RowSource {
 public:
  explicit RowSource(const BITMAPINFOHEADER* bmi) : bmi_(bmi) {
    int depth = bmi->biBitCount;
    if (depth <= 8) {
      const RGBQUAD* t = ColorTable(bmi);
      int n = ColorCount(bmi);
      gray_ = true;
      for (int i = 0; i < n; i++) gray_ = gray_ && EntryIsGray(t[i]);
      identity_ = depth == 8 && n == 256 && ClassifyTable(bmi) == TableKind::kRising;
    }
  }
  bool Gray() const { return gray_; }
  int Components() const { return gray_ ? 1 : 3; }
  // Samples of row y (from the top) in `out` (width x components bytes), or a
  // pointer into the bitmap when no expansion is needed.
  const BYTE* Row(int y, BYTE* out) const {
    const BYTE* src = RowFromTop(bmi_, y);
    int depth = bmi_->biBitCount, width = Width(bmi_);
    if (depth == 24 || identity_) return src;
    if (depth == 32) {
      for (int x = 0; x < width; x++) memcpy(out + 3 * x, src + 4 * x, 3);
      return out;
    }
    const RGBQUAD* t = ColorTable(bmi_);
    int n = ColorCount(bmi_);
    int perByte = 8 / depth, mask = (1 << depth) - 1;
    for (int x = 0; x < width; x++) {
      int shift = 8 - depth * (x % perByte + 1);
      int index = (src[x / perByte] >> shift) & mask;
      RGBQUAD q = index < n ? t[index] : RGBQUAD{0, 0, 0, 0};
      if (gray_) {
        out[x] = q.rgbRed;
      } else {
        out[3 * x] = q.rgbBlue, out[3 * x + 1] = q.rgbGreen, out[3 * x + 2] = q.rgbRed;
      }
    }
    return out;
  }

 private:
  const BITMAPINFOHEADER* bmi_;
  bool gray_ = false;
  bool identity_ = false;  // 8-bit samples are the gray levels themselves
};

bool Encodable(const BITMAPINFOHEADER* bmi) {
  if (!HeaderUsable(bmi, 0)) {
    SetError(kErrParameter, "bitmap header not usable for JPEG");
    return false;
  }
  int depth = bmi->biBitCount;
  bool ok = (depth == 1 || depth == 4 || depth == 8 || depth == 24 || depth == 32) &&
            (bmi->biCompression == BI_RGB || (depth == 32 && bmi->biCompression == BI_BITFIELDS));
  if (!ok || Width(bmi) > 65500 || Height(bmi) > 65500) {
    SetError(kErrWrongType, "JPEG encoder: %d-bit image of compression %u not supported", depth,
             (unsigned)bmi->biCompression);
    return false;
  }
  return true;
}

// Encodes into a destination set up by `attach`; false with the error recorded.
template <class Attach>
bool Encode(const BITMAPINFOHEADER* bmi, Attach attach) {
  if (!Encodable(bmi)) return false;
  RowSource source(bmi);
  jpeg_compress_struct cinfo;
  ErrorManager err;
  InitErrors(&err);
  cinfo.err = &err.pub;
  BYTE* volatile scratch = nullptr;
  if (setjmp(err.jump)) {
    jpeg_destroy_compress(&cinfo);
    free(scratch);
    return false;
  }
  jpeg_create_compress(&cinfo);
  attach(&cinfo);
  cinfo.image_width = (JDIMENSION)Width(bmi);
  cinfo.image_height = (JDIMENSION)Height(bmi);
  cinfo.input_components = source.Components();
  cinfo.in_color_space = source.Gray() ? JCS_GRAYSCALE : JCS_EXT_BGR;
  jpeg_set_defaults(&cinfo);
  int quality = g_quality.load();
  jpeg_set_quality(&cinfo, quality < 1 ? 1 : quality > 100 ? 100 : quality, TRUE);
  double xdpi = PpmToDpi(bmi->biXPelsPerMeter), ydpi = PpmToDpi(bmi->biYPelsPerMeter);
  if (xdpi >= 1 && ydpi >= 1 && xdpi < 65536 && ydpi < 65536) {
    cinfo.density_unit = 1;
    cinfo.X_density = (UINT16)(xdpi + 0.5);
    cinfo.Y_density = (UINT16)(ydpi + 0.5);
  }
  scratch = (BYTE*)malloc((size_t)Width(bmi) * 3 + 4);
  if (!scratch) {
    SetError(kErrMemory, "JPEG row buffer");
    longjmp(err.jump, 1);
  }
  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW row = (JSAMPROW)source.Row((int)cinfo.next_scanline, scratch);
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  free(scratch);
  return true;
}

// JPEG bytes kept from a scanner: where they are and how many.
bool TransferBytes(const BITMAPINFOHEADER* bmi, const BYTE** data, size_t* length) {
  if (((bmi->biCompression >> 8) & 0xFF) != kTransferJpeg) return false;
  *data = (const BYTE*)bmi + bmi->biSize + TableBytes(bmi);
  *length = bmi->biSizeImage;
  return true;
}

bool WriteAll(FILE* f, const void* data, size_t n) { return fwrite(data, 1, n, f) == n; }

}  // namespace

WYX_EXPORT HGLOBAL WYXJPEG_DibFromFile(const char* path) {
  ClearError();
  if (!path) {
    SetError(kErrParameter, "no file name");
    return nullptr;
  }
  FILE* f = fopen(path, "rbe");
  if (!f) {
    SetError(OpenErrorCode(errno), "cannot open the file");
    return nullptr;
  }
  struct stat st;
  uint64_t bytes = fstat(fileno(f), &st) == 0 && S_ISREG(st.st_mode) ? (uint64_t)st.st_size : 0;
  HGLOBAL dib = Decode([f](j_decompress_ptr cinfo) { jpeg_stdio_src(cinfo, f); }, bytes);
  fclose(f);
  return dib;
}

WYX_EXPORT HGLOBAL WYXJPEG_DibFromBuffer(const void* data, size_t length) {
  ClearError();
  if (!data || length < 4 || length > 0xFFFFFFFFu) {
    SetError(kErrParameter, "no JPEG data in memory");
    return nullptr;
  }
  return Decode([=](j_decompress_ptr cinfo) {
    jpeg_mem_src(cinfo, (const unsigned char*)data, (unsigned long)length);
  }, length);
}

WYX_EXPORT int WYXJPEG_BmiWriteToFile(const BITMAPINFOHEADER* bmi, const char* path) {
  ClearError();
  if (!bmi || !path) {
    SetError(kErrParameter, "no image or no file name");
    return -1;
  }
  FILE* f = fopen(path, "wbe");
  if (!f) {
    SetError(CreateErrorCode(errno), "cannot create the file");
    return -1;
  }
  const BYTE* bytes;
  size_t length;
  bool ok = TransferBytes(bmi, &bytes, &length)
                ? WriteAll(f, bytes, length)
                : Encode(bmi, [f](j_compress_ptr cinfo) { jpeg_stdio_dest(cinfo, f); });
  if (fclose(f) != 0 && ok) {
    ok = false;
    SetError(kErrWrite, "write failed");
  }
  if (!ok) {
    if (!ThreadError().code) SetError(kErrWrite, "write failed");
    unlink(path);
    return -1;
  }
  return 0;
}

WYX_EXPORT intptr_t WYXJPEG_BmiWriteToMemory(const BITMAPINFOHEADER* bmi, HGLOBAL* out) {
  ClearError();
  if (out) *out = nullptr;
  if (!bmi || !out) {
    SetError(kErrParameter, "no image or no result handle");
    return -1;
  }
  const BYTE* transfer;
  size_t transferLength;
  unsigned char* encoded = nullptr;
  unsigned long encodedLength = 0;
  bool isTransfer = TransferBytes(bmi, &transfer, &transferLength);
  if (!isTransfer) {
    if (!Encode(bmi, [&](j_compress_ptr cinfo) { jpeg_mem_dest(cinfo, &encoded, &encodedLength); })) {
      free(encoded);
      return -1;
    }
    transfer = encoded;
    transferLength = encodedLength;
  }
  HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, transferLength ? transferLength : 1);
  void* p = h ? GlobalLock(h) : nullptr;
  if (!p) {
    if (h) GlobalFree(h);
    free(encoded);
    SetError(kErrMemory, "%zu bytes of JPEG data", transferLength);
    return -1;
  }
  memcpy(p, transfer, transferLength);
  GlobalUnlock(h);
  free(encoded);
  *out = h;
  return (intptr_t)transferLength;
}

WYX_EXPORT void WYXJPEG_SetQuality(int quality) { g_quality.store(quality); }
WYX_EXPORT int WYXJPEG_GetQuality() { return g_quality.load(); }
WYX_EXPORT int WYXJPEG_Version() { return kVersion; }
WYX_EXPORT int WYXJPEG_LastErrorCode() { return ThreadError().code; }
WYX_EXPORT const char* WYXJPEG_LastErrorText() { return ThreadError().text; }

WYX_EXPORT HGLOBAL WYXJPEG_DibForwardDCT(const BITMAPINFOHEADER*) {
  SetError(kErrParameter, "forward DCT not supported");
  return nullptr;
}
