// Image transfers: preparing an acquisition, waiting for the source, one
// transfer by the negotiated mechanism (native, memory in strips, file),
// ending it, checking each received bitmap and finishing the acquisition.
//
// A source's strip figures are outside input: before a byte of a strip is
// copied, its rows, row step and columns are checked in 64-bit arithmetic
// against the strip buffer, the bytes the source says it wrote and the
// bitmap; a row step below the row's width clips the columns to what the
// step holds. A bitmap that fails PostProcessDib's checks is freed.
//
// Both strip loops check the cancel request before each strip and end a
// transfer whose source keeps answering strips that bring nothing (1,000 in
// a row or 30 s); a transfer that fails after a cancel request is reported
// as the cancel (19), whatever the mechanism.
//
// Compressed memory transfers (CCITT G3 and G4, JPEG) are gathered whole and
// decoded on receipt by the TIFF and JPEG readers into a plain bitmap, so no
// compressed block reaches pixel code. In a Citrix session the wait for the
// source also asks it whether an image is ready, since its transfer-ready
// event can be lost on the way.
#include "scanlib/twain/transfer.h"

#include <unistd.h>
#include <strings.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "scanlib/attach.h"
#include "scanlib/dib/dib_api.h"
#include "scanlib/dib/dib_page_gray.h"
#include "scanlib/errors.h"
#include "scanlib/files/file_dispatch.h"
#include "scanlib/log.h"
#include "scanlib/twain/capabilities.h"
#include "scanlib/twain/ext_image_info.h"
#include "scanlib/twain/session.h"
#include "scanlib/twain/sources.h"
#include "scanlib/twain/twain_memory.h"

namespace {

struct TransferState {
  DibApiOwner lastImage;  // the image of the last transfer, until taken
  MemoryXferHandlerProc handler = MemoryXferHandler;
  char savedDirectory[260] = "";
  bool directorySaved = false;
  char fileName[256] = "";
  TW_UINT16 fileFormat = 0;
  bool lastPageBlank = false;
  bool reportShown = false;
  bool deferGeometry = false;     // DeferPageGeometry
  HDIB pendingPage = nullptr;     // the last page kept with its geometry left to the caller
  PageGeometry pending;
};

TransferState& T() {
  // Never destroyed: an image still waiting at exit is not freed after the
  // log and the memory layer have gone.
  static TransferState* state = new TransferState;
  return *state;
}

void ResetTransferState() {
  TransferState& t = T();
  t.lastImage.reset();
  t.handler = MemoryXferHandler;
  t.lastPageBlank = false;
  t.deferGeometry = false;
  t.pendingPage = nullptr;
}

const bool g_linked = (SessionLinks().resetTransferSettings = ResetTransferState, true);

DWORD Ms(DWORD start) { return GetTickCount() - start; }

bool CancelPending() { return Session().cancelRequest.load(); }

// ---- the strip loops' bounds ---------------------------------------------------

// A source that answers every strip with success and nothing in it would
// keep a strip loop going for ever: a transfer ends after this many strips
// in a row, or this long, without progress.
constexpr int kMaxIdleStrips = 1000;
constexpr DWORD kMaxIdleMs = 30000;

// Counts the strips of one transfer that brought nothing.
class StripProgress {
 public:
  // Notes one strip; false (logged) when the run without progress is too long.
  bool Note(bool progress) {
    if (progress) {
      idle_ = 0;
      since_ = GetTickCount();
      return true;
    }
    if (++idle_ < kMaxIdleStrips && GetTickCount() - since_ < kMaxIdleMs) return true;
    LogPrintf("**no progress in %d strips [%dms], ending transfer\n", idle_, static_cast<int>(GetTickCount() - since_));
    return false;
  }

 private:
  int idle_ = 0;
  DWORD since_ = GetTickCount();
};

// Checked before each strip: a cancel request ends the transfer at once.
bool StripCancelled() {
  if (!CancelPending()) return false;
  LogPrintf("**cancel requested, ending transfer\n");
  return true;
}

// ---- the incompatibility report ------------------------------------------------

void MemTransferError(const char* reason, int plane, const TW_IMAGEMEMXFER& mx, const TW_IMAGEINFO& info) {
  TransferState& t = T();
  if (t.reportShown) return;
  t.reportShown = true;
  const TW_IDENTITY& id = Session().sourceIdentity;
  char text[2048];
  std::snprintf(text, sizeof text,
                "NIMBREL %d.%02d: Memory Transfer Incompatibility\n(%s)\n\n"
                "This text has been copied to the clipboard. Please paste it into a message to "
                "support@tessivane.invalid.\n\n"
                "Product \"%s\"\nVersion %u-%u  Vendor: \"%s\"\nChannel: %d   MXB.Memory.Flags: 0x%08x\n"
                "MXB.Memory.Length: %ld\nMXB.Comp: %u, BytesPerRow: %ld, BytesWritten: %ld\n"
                "MXB.Columns: %ld, Rows: %ld, XOffset: %ld, YOffset: %ld\nINFO.ImageWidth: %ld, ImageLength: %ld\n"
                "INFO.SPP: %d, BPS: [%d, %d, %d, %d], BPP: %d\nINFO.Planar: %d, PixelType: %d, Compression: %u\n",
                3, 98, reason, id.ProductName, static_cast<unsigned>(id.Version.MajorNum),
                static_cast<unsigned>(id.Version.MinorNum), id.Manufacturer, plane, mx.Memory.Flags,
                static_cast<long>(mx.Memory.Length), mx.Compression, static_cast<long>(static_cast<TW_INT32>(mx.BytesPerRow)),
                static_cast<long>(static_cast<TW_INT32>(mx.BytesWritten)), static_cast<long>(static_cast<TW_INT32>(mx.Columns)),
                static_cast<long>(static_cast<TW_INT32>(mx.Rows)), static_cast<long>(static_cast<TW_INT32>(mx.XOffset)),
                static_cast<long>(static_cast<TW_INT32>(mx.YOffset)), static_cast<long>(info.ImageWidth),
                static_cast<long>(info.ImageLength), info.SamplesPerPixel, info.BitsPerSample[0], info.BitsPerSample[1],
                info.BitsPerSample[2], info.BitsPerSample[3], info.BitsPerPixel, info.Planar, info.PixelType,
                info.Compression);
  LogPrintf("MemTransferError - message follows -\n");
  LogText("%s", text);
  std::string crlf;
  for (const char* p = text; *p; ++p) {
    if (*p == '\n') crlf += '\r';
    crlf += *p;
  }
  if (OpenClipboard(nullptr)) {
    EmptyClipboard();
    HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, crlf.size() + 1);
    if (char* p = static_cast<char*>(GlobalLock(h))) {
      std::memcpy(p, crlf.c_str(), crlf.size() + 1);
      GlobalUnlock(h);
      if (!SetClipboardData(CF_TEXT, h)) GlobalFree(h);
    } else if (h) {
      GlobalFree(h);
    }
    CloseClipboard();
  }
  ErrorBox(text);
}

// ---- one strip -----------------------------------------------------------------

struct StripContext {
  const TW_IMAGEINFO* info;
  int plane;
  const BYTE* buffer;   // the strip buffer handed to the source
  uint64_t bufferSize;
};

// The bytes a strip may hold: what the buffer handed over can take, whatever
// the source wrote back into the record's Length.
uint64_t StripCapacity(const TW_IMAGEMEMXFER& mx, uint64_t bufferSize) {
  return std::min<uint64_t>(mx.Memory.Length, bufferSize);
}

// Writes one strip into the locked bitmap; 0 on a failure that ends the
// transfer, 1 when the strip was written or skipped.
int BmiCopyMemoryBuffer(BITMAPINFOHEADER* bmi, TW_IMAGEMEMXFER& mx, const StripContext& ctx) {
  const TW_IMAGEINFO& info = *ctx.info;
  int planes = info.Planar ? std::max<int>(1, info.SamplesPerPixel) : 1;
  // Bits per pixel of what is copied from each row, as the strip writers
  // take them: the bitmap's depth, or one sample for a colour plane.
  int depth = bmi->biBitCount;
  int bits = planes > 1 && depth > 23 ? (depth == 48 ? 16 : 8) : depth;
  // The buffer handed over, or a block of the source's when it answered
  // with a handle; either way never more bytes than the memory holds.
  const BYTE* mem = ctx.buffer;
  uint64_t capacity = StripCapacity(mx, ctx.bufferSize);
  bool handle = (mx.Memory.Flags & TWMF_HANDLE) != 0 && (mx.Memory.Flags & TWMF_POINTER) == 0;
  if (handle) {
    mem = static_cast<const BYTE*>(TwainLock(static_cast<TW_HANDLE>(mx.Memory.TheMem)));
    if (!mem) {
      RecordError(kErrTransferFailed, "GlobalLock failed");
      return 0;
    }
    capacity = std::min<uint64_t>(mx.Memory.Length, TwainBlockSize(static_cast<TW_HANDLE>(mx.Memory.TheMem)));
  }
  auto done = [&](int result) {
    if (handle) TwainUnlock(static_cast<TW_HANDLE>(mx.Memory.TheMem));
    return result;
  };
  if (!mem) return done(0);
  int64_t width = DibWidth(bmi), height = DibHeight(bmi);
  int64_t y = mx.YOffset == TWON_DONTCARE32 ? 0 : static_cast<TW_INT32>(mx.YOffset);
  if (y < 0 || y >= height) {
    LogPrintf("invalid YOffset(%d)\n", static_cast<int>(y));
    return done(1);
  }
  int64_t x = 0;
  if (mx.XOffset == TWON_DONTCARE32) {
    LogPrintf("#Hack[HP] XOffset DONTCARE32\n");
  } else {
    x = static_cast<TW_INT32>(mx.XOffset);
    if (x < 0 || x >= width) {
      LogPrintf("invalid XOffset(%d)\n", static_cast<int>(x));
      return done(1);
    }
  }
  int64_t rows = std::min<int64_t>(mx.Rows, height - y);
  int64_t columns = std::min<int64_t>(mx.Columns, width - x);
  if (rows <= 0 || columns <= 0 || (mx.BytesWritten == 0 && mx.BytesPerRow == TWON_DONTCARE32)) return done(1);
  uint64_t perRow = mx.BytesPerRow;
  uint64_t written = mx.BytesWritten;
  uint64_t minStep = (static_cast<uint64_t>(columns) * bits + 7) / 8;
  uint64_t step = perRow;
  if (static_cast<uint64_t>(rows) * perRow != written) {
    if (static_cast<TW_INT32>(mx.BytesWritten) <= 0) {
      LogPrintf("**mx.BytesWritten = %d??\n", static_cast<int>(static_cast<TW_INT32>(mx.BytesWritten)));
      written = static_cast<uint64_t>(rows) * perRow;
    }
    if (perRow < minStep) LogPrintf("**mx.BytesPerRow < uMinStep(%u)\n", static_cast<unsigned>(minStep));
    if (static_cast<uint64_t>(rows) * perRow > written) {
      LogPrintf("**mx.BytesPerRow(%u) * mx.Rows(%u) > mx.BytesWritten(%u)\n", mx.BytesPerRow, mx.Rows, mx.BytesWritten);
      step = written / static_cast<uint64_t>(rows);
    }
  }
  // What the strip holds must lie inside the buffer the source wrote into.
  uint64_t available = std::min<uint64_t>(written, capacity);
  if (step == 0) return done(1);
  if (step < minStep) {
    // A row step below the row's width: copy only the columns it holds.
    columns = static_cast<int64_t>(step * 8 / static_cast<uint64_t>(bits));
    minStep = (static_cast<uint64_t>(columns) * bits + 7) / 8;
    if (columns <= 0) return done(1);
  }
  if (static_cast<uint64_t>(rows - 1) * step + minStep > available) {
    rows = available < minStep ? 0 : static_cast<int64_t>((available - minStep) / step + 1);
    LogPrintf("**strip rows beyond the strip buffer, clipped to %d\n", static_cast<int>(rows));
    if (rows <= 0) return done(0);
  }
  LogPrintf("using nRowStep = %u\n", static_cast<unsigned>(step));
  if (step > 0x7FFFFFFFu) return done(0);
  if (planes > 1)
    DibPutPlane(bmi, ctx.plane, static_cast<int>(x), static_cast<int>(y), static_cast<int>(columns),
                static_cast<int>(rows), mem, static_cast<int>(step));
  else
    DibPutStrip(bmi, static_cast<int>(x), static_cast<int>(y), static_cast<int>(columns), static_cast<int>(rows), mem,
                static_cast<int>(step));
  return done(1);
}

// ---- preparing the bitmap ---------------------------------------------------------

HDIB MemXferReady(const TW_IMAGEINFO& info) {
  if (info.ImageLength < 0) {
    RecordError(kErrTransferFailed, "unknown image length");
    return nullptr;
  }
  if (info.ImageWidth < 0) {
    RecordError(kErrTransferFailed, "unknown image width");
    return nullptr;
  }
  if (info.Compression != TWCP_NONE) {
    RecordError(kErrTransferFailed, "unsupported compression");
    return nullptr;
  }
  if (info.PixelType > TWPT_CMYK || info.PixelType < 0) {
    RecordError(kErrTransferFailed, "unsupported pixel type");
    return nullptr;
  }
  // 64-bit size check with the bitmap core's cap.
  uint64_t bytes = DibStrideFor(info.BitsPerPixel, info.ImageWidth) * static_cast<uint64_t>(info.ImageLength);
  HDIB hdib = bytes <= kDibMaxBlockBytes ? DIB_Allocate(info.BitsPerPixel, info.ImageWidth, info.ImageLength) : nullptr;
  if (!hdib) {
    RecordError(kErrMemory, "MemXferReady");
    return nullptr;
  }
  auto fix = [](TW_FIX32 f) { return f.Whole + f.Frac / 65536.0; };
  DIB_SetResolution(hdib, fix(info.XResolution), fix(info.YResolution));
  return hdib;
}

// The strip buffer: the size the source prefers, at most 64 MiB (a figure
// from the source is never taken as an allocation size unchecked).
constexpr TW_UINT32 kMaxStripBuffer = 64u << 20;

TW_UINT32 StripBufferSize(const TW_SETUPMEMXFER& setup) {
  return std::clamp<TW_UINT32>(setup.Preferred, 1, kMaxStripBuffer);
}

bool IsCompressedTransfer(const TW_IMAGEINFO& info) {
  return info.Compression >= TWCP_GROUP31D && info.Compression <= TWCP_JPEG;
}

// Wraps one CCITT-compressed image (a single strip) in a little-endian TIFF
// file in memory, so the TIFF reader decodes it: width, length, one bit per
// sample and the coding's options. The decoded bits mean what the
// transfer's pixel flavour says, as in an uncompressed transfer: 0 is black
// (chocolate, the default) or white (vanilla).
bool WrapCcittInTiff(const TW_IMAGEINFO& info, int flavor, const std::vector<BYTE>& data, std::vector<BYTE>& out) {
  if (info.ImageWidth <= 0 || info.ImageLength <= 0 || data.size() > 0xFFFFFF00u - 256) return false;
  uint32_t compression = 4, t4 = 0;
  switch (info.Compression) {
    case TWCP_GROUP31D: compression = 2; break;   // modified Huffman, no EOL codes
    case TWCP_GROUP31DEOL: compression = 3; break;
    case TWCP_GROUP32D: compression = 3, t4 = 1; break;
    case TWCP_GROUP4: compression = 4; break;
    default: return false;
  }
  struct Entry {
    uint16_t tag, type;
    uint32_t value;
  };
  constexpr uint16_t kShort = 3, kLong = 4;
  const Entry entries[] = {{256, kLong, static_cast<uint32_t>(info.ImageWidth)},
                           {257, kLong, static_cast<uint32_t>(info.ImageLength)},
                           {258, kShort, 1},
                           {259, kShort, compression},
                           {262, kShort, flavor == TWPF_VANILLA ? 0u : 1u},
                           {273, kLong, 0},  // strip offset, filled below
                           {277, kShort, 1},
                           {278, kLong, static_cast<uint32_t>(info.ImageLength)},
                           {279, kLong, static_cast<uint32_t>(data.size())},
                           {292, kLong, t4}};
  constexpr size_t kCount = sizeof entries / sizeof entries[0];
  const uint32_t dataAt = static_cast<uint32_t>(8 + 2 + kCount * 12 + 4);
  out.assign(dataAt, 0);
  auto put16 = [&](size_t at, uint32_t v) {
    out[at] = static_cast<BYTE>(v);
    out[at + 1] = static_cast<BYTE>(v >> 8);
  };
  auto put32 = [&](size_t at, uint32_t v) {
    put16(at, v & 0xFFFF);
    put16(at + 2, v >> 16);
  };
  out[0] = out[1] = 'I';
  put16(2, 42);
  put32(4, 8);
  put16(8, kCount);
  for (size_t i = 0; i < kCount; ++i) {
    size_t at = 10 + 12 * i;
    put16(at, entries[i].tag);
    put16(at + 2, entries[i].type);
    put32(at + 4, 1);
    uint32_t value = entries[i].tag == 273 ? dataAt : entries[i].value;
    if (entries[i].type == kShort) put16(at + 8, value);
    else put32(at + 8, value);
  }
  out.insert(out.end(), data.begin(), data.end());
  return true;
}

// A compressed memory transfer (CCITT or JPEG): the blocks are gathered as
// they come, growing the store to what each block needs, and decoded on
// receipt into a plain bitmap, so no compressed block ever reaches pixel
// code.
HDIB CompressedTransfer(const TW_SETUPMEMXFER& setup, const TW_IMAGEINFO& info, int flavor, BYTE* buffer) {
  std::vector<BYTE> bytes;
  const TW_UINT32 length = StripBufferSize(setup);
  TW_IMAGEMEMXFER mx{};
  StripProgress progress;
  for (;;) {
    if (StripCancelled()) return nullptr;
    mx = TW_IMAGEMEMXFER{};
    mx.Memory.Flags = TWMF_APPOWNS | TWMF_POINTER;
    mx.Memory.Length = length;
    mx.Memory.TheMem = buffer;
    if (!CallSource(DG_IMAGE, DAT_IMAGEMEMXFER, MSG_GET, &mx)) return nullptr;
    if (mx.BytesWritten > StripCapacity(mx, length)) {
      MemTransferError("mx.BytesWritten > mx.Memory.Length", 0, mx, info);
      return nullptr;
    }
    try {
      // Grows to what the block needs; a whole larger than any bitmap the
      // library makes is refused like a failed allocation.
      if (bytes.size() + mx.BytesWritten > kDibMaxBlockBytes) throw std::bad_alloc();
      bytes.insert(bytes.end(), buffer, buffer + mx.BytesWritten);
    } catch (const std::bad_alloc&) {
      RecordError(kErrMemory, "GlobalReAlloc");
      return nullptr;
    }
    if (LastTwrc() == TWRC_XFERDONE) break;
    if (!progress.Note(mx.BytesWritten > 0)) return nullptr;
  }
  LogPrintf("  RC = TWRC_XFERDONE, ending transfer\n    %u compressed bytes\n", static_cast<unsigned>(bytes.size()));
  RetrieveExtendedImageInfo();
  HDIB hdib = nullptr;
  if (info.Compression == TWCP_JPEG) {
    if (!bytes.empty()) hdib = DibFromBuffer(bytes.data(), bytes.size(), 0);
  } else {
    std::vector<BYTE> tiff;
    bool wrapped = false;
    try {
      wrapped = WrapCcittInTiff(info, flavor, bytes, tiff);
    } catch (const std::bad_alloc&) {
      RecordError(kErrMemory, "GlobalReAlloc");
      return nullptr;
    }
    if (wrapped && !bytes.empty()) hdib = DibFromBuffer(tiff.data(), tiff.size(), 0);
  }
  if (!hdib) {
    RecordError(kErrTransferFailed, "unsupported compression");
    return nullptr;
  }
  auto fix = [](TW_FIX32 f) { return f.Whole + f.Frac / 65536.0; };
  if (DIB_XResolution(hdib) <= 0) DIB_SetResolution(hdib, fix(info.XResolution), fix(info.YResolution));
  return hdib;
}

}  // namespace

// ---- memory transfer ---------------------------------------------------------------

void SetMemoryXferHandler(MemoryXferHandlerProc handler) { T().handler = handler ? handler : MemoryXferHandler; }

int MemoryXferHandler(int) {
  TransferState& t = T();
  TW_SETUPMEMXFER setup{};
  TW_IMAGEINFO info{};
  TW_IMAGEMEMXFER mx{};
  LogPrintf("start of MemoryXferHandler\n");
  if (!CallSource(DG_CONTROL, DAT_SETUPMEMXFER, MSG_GET, &setup)) return 0;
  if (!CallSource(DG_IMAGE, DAT_IMAGEINFO, MSG_GET, &info)) {
    LogPrintf("**aborting transfer\n");
    return 0;
  }
  const TW_UINT32 length = StripBufferSize(setup);
  uint64_t pixels = static_cast<uint64_t>(std::max<TW_INT32>(0, info.ImageWidth)) *
                    static_cast<uint64_t>(std::max<TW_INT32>(0, info.ImageLength));
  int planes = info.Planar ? std::max<int>(1, info.SamplesPerPixel) : 1;
  if (info.Planar && planes != 1) LogPrintf("Starting Channel 0\n");
  int flavor = info.PixelType == TWPT_BW ? GetCapUint16(ICAP_PIXELFLAVOR, -1) : -1;
  if (info.PixelType == TWPT_GRAY) flavor = GetCapUint16(ICAP_PIXELFLAVOR, -1);
  bool done = false;
  BYTE* buffer = nullptr;
  if (IsCompressedTransfer(info) && info.ImageLength >= 0 && info.ImageWidth >= 0) {
    buffer = static_cast<BYTE*>(std::malloc(length));
    HDIB decoded = nullptr;
    if (!buffer) {
      LogPrintf("**malloc failed!\n");
      RecordError(kErrMemory, "Memory Transfer");
    } else {
      decoded = CompressedTransfer(setup, info, flavor, buffer);
    }
    std::free(buffer);
    if (decoded) t.lastImage.reset(PostProcessDib(decoded, &info));
    done = static_cast<bool>(t.lastImage);
    if (!done && LastTwrc() == TWRC_CANCEL) RecordError(kErrCancelled, "");
    LogPrintf("__finally.  bDone = %s\n", done ? "true" : "false");
    LogPrintf("MemoryXferHandler => %s\n", done ? "TRUE" : "FALSE");
    return done ? 1 : 0;
  }
  // The bitmap being filled is held as the last image from the start, so
  // a transfer that fails frees it below.
  HDIB hdib = MemXferReady(info);
  if (hdib) t.lastImage.reset(hdib);
  if (!hdib) {
    LogPrintf("MemXferReady(info) returned false!\n** aborting transfer\n");
  } else if (!(buffer = static_cast<BYTE*>(std::malloc(length)))) {
    LogPrintf("**malloc failed!\n");
    t.lastImage.reset();
    hdib = nullptr;
    RecordError(kErrMemory, "Memory Transfer");
  } else {
    DibView view(hdib);
    BITMAPINFOHEADER* bmi = view.get();
    uint64_t remaining = pixels;
    int plane = 0;
    StripProgress progress;
    for (;;) {
      if (StripCancelled()) break;
      mx = TW_IMAGEMEMXFER{};
      mx.Memory.Flags = TWMF_APPOWNS | TWMF_POINTER;
      mx.Memory.Length = length;
      mx.Memory.TheMem = buffer;
      if (!CallSource(DG_IMAGE, DAT_IMAGEMEMXFER, MSG_GET, &mx)) break;
      if (mx.BytesWritten != TWON_DONTCARE32 && mx.BytesWritten > StripCapacity(mx, length)) {
        MemTransferError("mx.BytesWritten > mx.Memory.Length", plane, mx, info);
        break;
      }
      if (mx.XOffset == 0 && mx.Columns != TWON_DONTCARE32 && mx.Columns > static_cast<TW_UINT32>(info.ImageWidth)) {
        LogPrintf("#HACK[HP PictureScan 3] mx.Columns > info.ImageWidth\n");
        if (mx.BytesWritten != 0 && static_cast<uint64_t>(mx.BytesWritten) == static_cast<uint64_t>(mx.Rows) * mx.BytesPerRow)
          mx.Columns = static_cast<TW_UINT32>(info.ImageWidth);
      }
      StripContext ctx{&info, plane, buffer, length};
      if (!BmiCopyMemoryBuffer(bmi, mx, ctx)) {
        MemTransferError("BmiCopyMemoryBuffer failed", plane, mx, info);
        break;
      }
      uint64_t strip = static_cast<uint64_t>(mx.Rows == TWON_DONTCARE32 ? 0 : mx.Rows) *
                       (mx.Columns == TWON_DONTCARE32 ? 0 : mx.Columns);
      bool progressed = strip > 0 && remaining > 0;
      remaining = strip >= remaining ? 0 : remaining - strip;
      if (LastTwrc() == TWRC_XFERDONE) {
        LogPrintf("  RC = TWRC_XFERDONE, ending transfer\n    nPixels = %d\n", static_cast<int>(remaining));
        done = true;
        RetrieveExtendedImageInfo();
        break;
      }
      if (remaining == 0) {
        if (++plane < planes) {
          LogPrintf("Starting Channel %d\n", plane);
          remaining = pixels;
        } else {
          LogPrintf("%d Planes filled, ending transfer\n", planes);
          done = true;
          break;
        }
      }
      if (!progress.Note(progressed)) break;
    }
    view.Unlock();
    if (!done && LastTwrc() == TWRC_CANCEL) {
      LogPrintf("\n");
      RecordError(kErrCancelled, "");
    }
    if (done) {
      switch (info.PixelType) {
        case TWPT_BW:
        case TWPT_GRAY:
          if (flavor == TWPF_VANILLA) DIB_Negate(hdib);
          break;
        case TWPT_RGB:
          // Chunky strips arrive red first; planes were put in place.
          if (planes == 1) {
            LogPrintf("RGB transfer: BmiBuggerAll.\n");
            DIB_SwapRedBlue(hdib);
          }
          break;
        case TWPT_PALETTE: {
          TW_PALETTE8 palette{};
          if (!CallSource(DG_IMAGE, DAT_PALETTE8, MSG_GET, &palette)) {
            LogPrintf("  DAT_PALETTE8, MSG_GET failed\n");
            RecordError(kErrTwainOperation, "DAT_PALETTE8/MSG_GET");
            done = false;
            break;
          }
          // Never more entries than the bitmap's table holds.
          int n = std::min<int>({palette.NumColors, 256, info.BitsPerPixel <= 8 ? 1 << info.BitsPerPixel : 0});
          for (int i = 0; i < n; ++i)
            DIB_SetColorTableEntry(hdib, i, palette.Colors[i].Channel1, palette.Colors[i].Channel2,
                                   palette.Colors[i].Channel3);
          break;
        }
        case TWPT_CMY:
        case TWPT_CMYK:
          if (DibView b{hdib}) b->biCompression = (b->biCompression & ~0xFFu) | kDibCompressionCmy;
          break;
      }
      if (done) {
        t.lastImage.reset(PostProcessDib(t.lastImage.release(), &info));
        hdib = t.lastImage.get();
        if (!hdib) done = false;
      }
    }
  }
  LogPrintf("__finally.  bDone = %s\n", done ? "true" : "false");
  if (!done) t.lastImage.reset();
  std::free(buffer);
  LogPrintf("MemoryXferHandler => %s\n", done ? "TRUE" : "FALSE");
  return done ? 1 : 0;
}

// ---- checking a received bitmap ---------------------------------------------------------

bool LastPageWasBlank() { return T().lastPageBlank; }

namespace {

// Takes the system's page faults of a fresh block of the page's size here,
// on the transfer's thread, for the straightened copy the caller makes of
// the page on its own: global memory keeps a freed large block for the next
// request of about its size, so the copy finds these pages present (or
// the transfer after it does, when the copy finds one freed before).
void WarmBlockFor(HDIB page) {
  SIZE_T size = GlobalSize(page);
  HGLOBAL block = size ? GlobalAlloc(GMEM_MOVEABLE, size) : nullptr;
  if (!block) return;
  if (auto* p = static_cast<volatile BYTE*>(GlobalLock(block))) {
    for (SIZE_T at = 0; at < size; at += 4096) p[at] = 0;
    GlobalUnlock(block);
  }
  GlobalFree(block);
}

}  // namespace

void DeferPageGeometry(bool on) {
  T().deferGeometry = on;
  if (on) T().pendingPage = nullptr;
}

PageGeometry TakePendingGeometry(HDIB page) {
  TransferState& t = T();
  if (!page || page != t.pendingPage) return {};
  t.pendingPage = nullptr;
  return t.pending;
}

void FinishPageGeometry(HDIB* page, HDIB* gray, PageGeometry geometry) {
  if (geometry.deskew) {
    DWORD t0 = GetTickCount();
    // Null also when no angle stands out: the page is then kept as it is.
    const double* searched = geometry.searched ? &geometry.angle : nullptr;
    if (HDIB straight = DibDeskewedCopyWithGray(*page, gray, searched)) DibApiOwner::Replace(page, straight);
    LogPrintf("AutoDeskew [%dms]\n", static_cast<int>(Ms(t0)));
  }
  if (geometry.crop) {
    DWORD t0 = GetTickCount();
    if (HDIB cropped = DibAutoCropWithGray(*page, gray, 1)) {
      if (cropped != *page) DibApiOwner::Replace(page, cropped);
      LogPrintf("AutoCrop [%dms]\n", static_cast<int>(Ms(t0)));
    }
  }
}

HDIB PostProcessDib(HDIB received, const TW_IMAGEINFO* info) {
  (void)info;
  DWORD start = GetTickCount();
  LogPrintf("PostProcessDib(%08lx)\n", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(received)));
  LogScope scope;
  DibApiOwner page(received);
  DibView view(received);
  auto fail = [&]() -> HDIB {
    view.Unlock();
    RecordError(kErrBadDib, "(PostProcessDib)");
    page.reset();
    return nullptr;
  };
  BITMAPINFOHEADER* bmi = view.get();
  if (!bmi) {
    LogPrintf("**Lock failed!\n");
    return fail();
  }
  if (CancelPending()) {
    LogPrintf("**aborting, discard image\n");
    view.Unlock();
    page.reset();
    return nullptr;
  }
  SIZE_T block = GlobalSize(received);
  bool bad = false;
  if (block < sizeof(BITMAPINFOHEADER) || bmi->biSize < sizeof(BITMAPINFOHEADER) || bmi->biSize > block) {
    LogPrintf("**GlobalSize:%d < %d!\n", static_cast<int>(block), static_cast<int>(sizeof(BITMAPINFOHEADER)));
    bad = true;
  } else if (bmi->biSizeImage > block) {
    LogPrintf("**biSizeImage:%d > GlobalSize:%d\n", static_cast<int>(bmi->biSizeImage), static_cast<int>(block));
    bad = true;
  } else if (DibHasPixelData(bmi)) {
    uint64_t need = DibImageBytes(bmi);
    uint64_t whole = static_cast<uint64_t>(DibBitsOffset(bmi)) + need;
    if (bmi->biSizeImage != 0 && need > bmi->biSizeImage) {
      LogPrintf("**BmiImageBytes:%d > biSizeImage:%d\n", static_cast<int>(need), static_cast<int>(bmi->biSizeImage));
      bad = true;
    } else if (whole > block || bmi->biWidth == 0 || bmi->biHeight == 0) {
      // Rows or colour table beyond the block.
      LogPrintf("**BmiImageBytes:%d > GlobalSize:%d\n", static_cast<int>(need), static_cast<int>(block));
      bad = true;
    }
  }
  if (bad) return fail();
  LogDibHeaderInfo(bmi, block);
  // Resolution recovery.
  if ((bmi->biXPelsPerMeter == 0 && bmi->biYPelsPerMeter == 0) ||
      std::strcmp(Session().sourceIdentity.ProductName, "SHARP TWAIN AR/DM") == 0) {
    DWORD t0 = GetTickCount();
    double xr = GetCapFix32(ICAP_XRESOLUTION, 0), yr = GetCapFix32(ICAP_YRESOLUTION, 0);
    if (yr == 0) yr = xr;
    int units = GetCapUint16(ICAP_UNITS, TWUN_INCHES);
    LONG xppm, yppm;
    if (units == TWUN_CENTIMETERS) {
      xppm = static_cast<LONG>(std::lround(xr * 100));
      yppm = static_cast<LONG>(std::lround(yr * 100));
    } else {
      xppm = DibDpiToPpm(xr);
      yppm = DibDpiToPpm(yr);
    }
    bmi->biXPelsPerMeter = xppm;
    bmi->biYPelsPerMeter = yppm;
    LogPrintf("Resolution recovery: XPPM=%d (%g DPI), YPPM=%d (%g DPI) [%dms]\n", static_cast<int>(xppm),
              DibPpmToDpi(xppm), static_cast<int>(yppm), DibPpmToDpi(yppm), static_cast<int>(Ms(t0)));
  }
  int depth = bmi->biBitCount;
  bool pixels = DibHasPixelData(bmi);
  if (depth <= 8) {
    RGBQUAD* table = DibColorTable(bmi);
    for (int i = 0, n = DibColorCount(bmi); i < n; ++i) table[i].rgbReserved = 0;
  }
  if (pixels && depth == 8) {
    RGBQUAD* table = DibColorTable(bmi);
    int n = DibColorCount(bmi);
    // A gray table is a ramp, black to white or white to black.
    bool up = n == 256, down = n == 256;
    for (int i = 0; (up || down) && i < 256; ++i) {
      bool level = table[i].rgbRed == table[i].rgbGreen && table[i].rgbGreen == table[i].rgbBlue;
      up = up && level && table[i].rgbGreen == i;
      down = down && level && table[i].rgbGreen == 255 - i;
    }
    if (up || down) {
      if (down) {
        for (int y = 0, h = DibHeight(bmi); y < h; ++y) DibInvertBytes(DibRowPointer(bmi, y), DibUsedRowBytes(bmi));
      }
      DibGrayRamp(bmi);
    } else {
      LogPrintf("?8-bit DIB with non-gray palette\n");
      if (GetCapUint16(ICAP_PIXELTYPE, -1) == TWPT_GRAY) DibGrayRamp(bmi);
    }
  }
  view.Unlock();
  const LibraryOptions& options = GetLibraryOptions();
  if (pixels && depth == 1 && options.autoNegate) {
    LONG counts[256] = {};
    if (DIB_Histogram(page.get(), 0, counts)) {
      double area = static_cast<double>(DIB_Width(page.get())) * DIB_Height(page.get());
      double blackness = area > 0 ? counts[0] / area : 0;
      LogPrintf("Blackness: %1.1f%%\n", blackness * 100);
      if (blackness > 0.82) {
        if (!DIB_FirstColorIsBlack(page.get())) {
          LogPrintf("  Color table => chocolate\n");
          DIB_SetColorTableEntry(page.get(), 0, 0, 0, 0);
          DIB_SetColorTableEntry(page.get(), 1, 255, 255, 255);
        } else {
          LogPrintf("  DIB_Negate\n");
          DIB_Negate(page.get());
        }
      }
    }
  }
  // Soft crop to the stored region.
  if (pixels && CurrentRegion().right != 0) {
    const ScanRegion& r = CurrentRegion();
    double xdpi = DIB_XResolution(page.get()), ydpi = DIB_YResolution(page.get());
    if (r.right > r.left && r.bottom > r.top && xdpi > 0 && ydpi > 0) {
      double per = r.units == TWUN_CENTIMETERS ? 1 / 2.54 : r.units == TWUN_PICAS ? 1 / 6.0
                   : r.units == TWUN_POINTS ? 1 / 72.0 : r.units == TWUN_TWIPS ? 1 / 1440.0 : 1.0;
      double fx = r.units == TWUN_PIXELS ? 1 : xdpi * per, fy = r.units == TWUN_PIXELS ? 1 : ydpi * per;
      int x = static_cast<int>(std::lround(r.left * fx)), y = static_cast<int>(std::lround(r.top * fy));
      int w = static_cast<int>(std::lround((r.right - r.left) * fx)), h = static_cast<int>(std::lround((r.bottom - r.top) * fy));
      int right = static_cast<int>(std::lround(r.right * fx)), bottom = static_cast<int>(std::lround(r.bottom * fy));
      int width = DIB_Width(page.get()), height = DIB_Height(page.get());
      bool differs = width != w || height != h;
      bool fits = (r.left == 0 && r.top == 0) || (width >= right - 8 && height > bottom - 4);
      if (differs && fits && w > 0 && h > 0) {
        DWORD t0 = GetTickCount();
        HDIB cropped = DIB_RegionCopy(page.get(), x, y, w, h, DIB_FirstColorIsWhite(page.get()) ? 0 : 255);
        if (cropped) {
          page.reset(cropped);
          LogPrintf("? Soft Crop to x=%d y=%d w=%d h=%d [%dms]\n", x, y, w, h, static_cast<int>(Ms(t0)));
        } else {
          LogPrintf("**Soft crop failed.\n");
        }
      }
    }
  }
  // A colour page's gray is made once for the blank check, the skew and crop
  // searches and the page's barcode reading (which finds it by the page).
  DibApiOwner gray;
  if (pixels && (options.blankPageMode || options.autoDeskew || options.autoCropMode)) {
    int bits = DIB_Depth(page.get());
    if (bits == 24 || bits == 32) gray.reset(DibGrayCopy(page.get()));
  }
  if (pixels && options.blankPageMode) {
    if (DIB_IsBlank(gray ? gray.get() : page.get(), kBlankPageThreshold)) {
      gray.reset();
      T().lastPageBlank = true;
      scope.Leave();
      LogPrintf("PostProcessDib took [%dms]\n", static_cast<int>(Ms(start)));
      return page.release();
    }
  }
  T().lastPageBlank = false;
  PageGeometry geometry{pixels && options.autoDeskew, pixels && options.autoCropMode};
  if (T().deferGeometry && (geometry.deskew || geometry.crop)) {
    // The skew is searched here, on the gray; the copies are the caller's.
    if (geometry.deskew && gray) geometry.searched = DibSkewAngleOfGray(page.get(), gray.get(), &geometry.angle);
    if (geometry.deskew && (!geometry.searched || geometry.angle > -9)) WarmBlockFor(page.get());
    T().pendingPage = page.get();
    T().pending = geometry;
  } else {
    FinishPageGeometry(page.inout(), gray.inout(), geometry);
  }
  DibSetPageGray(page.get(), gray.release());
  scope.Leave();
  LogPrintf("PostProcessDib took [%dms]\n", static_cast<int>(Ms(start)));
  return page.release();
}

// ---- the steps of an acquisition --------------------------------------------------------

int PreAcquire(HWND window) {
  SessionHold hold;
  TwainSession& s = Session();
  TransferState& t = T();
  LogPrintf("PreAcquire <<\n");
  LogScope scope;
  ClearThreadError();
  if (!t.directorySaved && getcwd(t.savedDirectory, sizeof t.savedDirectory)) t.directorySaved = true;
  const LibraryOptions& options = GetLibraryOptions();
  auto finish = [&](int result) {
    CapCaches().feederSelected = false;
    scope.Leave();
    LogEndLine();
    LogPrintf("PreAcquire() => %d\n", result);
    return result;
  };
  if (options.hideUI && s.state == SOURCE_ENABLED) {
    if (s.previousState == SOURCE_OPEN) return finish(1);
    if (!DisableSource()) return finish(0);
  }
  if (s.state <= SOURCE_OPEN) {
    if (!options.multiTransfer) {
      TWAIN_SetAutoScan(0);
      TWAIN_SetXferCount(1);
      SetAutoFeed(0);
    }
    if (s.state < SOURCE_OPEN) {
      if (s.state < DSM_OPEN && !OpenSourceManager(window)) {
        RecordError(kErrManagerInit, "Preparing to Acquire");
        return finish(0);
      }
      if (!OpenDefaultSource()) return finish(0);
    }
    if (s.state == SOURCE_OPEN) NegotiateSettings();
  }
  return finish(s.state > DSM_OPEN ? 1 : 0);
}

namespace {

// A Citrix session (SESSIONNAME "ICA-..."), where a source's transfer-ready
// event can be lost on its way to the application.
bool InCitrixSession() {
  const char* name = std::getenv("SESSIONNAME");
  return name && strncasecmp(name, "ica-", 4) == 0;
}

// Waits for the source, asking it between waits whether it already has an
// image: a source that answers DAT_IMAGEINFO with a whole image is ready to
// transfer even when its event never arrived. Logs only to a log the user
// switched on. A wait that keeps failing at once is given up after this many
// questions (5 s) with the usual "not ready" error, instead of asking
// forever.
constexpr int kMissedXferReadyProbes = 50;

void WaitDetectingMissedXferReady() {
  TwainSession& s = Session();
  LogPrintf("#Hack[Citrix] try to detect missed XFERREADY\n");
  for (int probe = 1;; ++probe) {
    {
      SessionUnlock unlock;
      Sleep(100);
    }
    std::fflush(nullptr);
    TW_IMAGEINFO info{};
    if (CallSource(DG_IMAGE, DAT_IMAGEINFO, MSG_GET, &info) && info.ImageWidth != 0 && info.ImageLength != 0 &&
        info.SamplesPerPixel != 0 && info.BitsPerPixel != 0) {
      LogPrintf("#Hack[Citrix]: Missed XFERREADY, jump to State 6\n");
      {
        SessionUnlock unlock;
        Sleep(100);
      }
      SetTwainState(TRANSFER_READY);
      return;
    }
    if (PumpMessagesUntilStateChange(SOURCE_ENABLED) != 3 || s.cancelRequest || s.state != SOURCE_ENABLED) return;
    if (probe == kMissedXferReadyProbes) {
      if (TWAIN_LastErrorCode() == 0) RecordError(kErrNotResponding, s.sourceIdentity.ProductName);
      return;
    }
  }
}

}  // namespace

void WaitForXfer(HWND window) {
  SessionHold hold;
  TwainSession& s = Session();
  DWORD start = GetTickCount();
  LogEndLine();
  LogPrintf("WaitForXfer\n");
  LogScope scope;
  if (window && !IsWindow(window))
    LogPrintf("**Internal error: invalid HWND(0x%p)\n", static_cast<void*>(window));
  LogFlush();
  EnableSource(window);
  if (s.state == SOURCE_ENABLED) {
    LogPrintf("Source enabled, wait for transition.\n");
    if (InCitrixSession()) {
      WaitDetectingMissedXferReady();
    } else if (PumpMessagesUntilStateChange(SOURCE_ENABLED) == 3) {
      if (TWAIN_LastErrorCode() == 0) RecordError(kErrNotResponding, s.sourceIdentity.ProductName);
    }
  }
  scope.Leave();
  LogPrintf("WaitForXfer returning in State %d [%dms]\n", s.state.load(), static_cast<int>(Ms(start)));
}

namespace {

// A failed transfer is the device's error, unless the application asked to
// cancel meanwhile: then the cancel (19) that DoOneTransfer records is.
void TransferFailed() {
  if (!CancelPending()) RecordDeviceError(kErrImageTransfer);
}

void FileTransfer(int mechanism) {
  TransferState& t = T();
  int ok;
  if (mechanism == TWSX_FILE) {
    TW_SETUPFILEXFER setup{};
    static_assert(sizeof setup.FileName == sizeof t.fileName);
    std::memcpy(setup.FileName, t.fileName, sizeof setup.FileName);
    setup.Format = t.fileFormat;
    setup.VRefNum = -1;
    ok = CallSource(DG_CONTROL, DAT_SETUPFILEXFER, MSG_SET, &setup);
  } else {
    static char name[1026];
    std::strncpy(name, t.fileName, sizeof name - 1);
    TW_SETUPFILEXFER2 setup{};
    setup.FileName = name;
    setup.FileNameType = TWTY_STR1024;
    setup.Format = t.fileFormat;
    setup.VRefNum = -1;
    ok = CallSource(DG_CONTROL, DAT_SETUPFILEXFER2, MSG_SET, &setup);
  }
  if (ok && CallSource(DG_IMAGE, DAT_IMAGEFILEXFER, MSG_GET, nullptr))
    RetrieveExtendedImageInfo();
  else
    TransferFailed();
}

}  // namespace

void DoOneTransfer() {
  SessionHold hold;
  TwainSession& s = Session();
  TransferState& t = T();
  LogPrintf("DoOneTransfer()\n");
  LogScope logScope;
  if (!s.cancelRequest) {
    switch (CurrentXferMech()) {
      case TWSX_NATIVE: {
        TW_HANDLE handle = nullptr;
        if (CallSource(DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET, &handle) && handle) {
          // A bitmap in the manager's memory is taken into global memory.
          HDIB hdib = DibCountBlock(TwainBitmapToGlobal(handle));
          RetrieveExtendedImageInfo();
          t.lastImage.reset(PostProcessDib(hdib, nullptr));
        } else {
          t.lastImage.reset();
          TransferFailed();
        }
        break;
      }
      case TWSX_MEMORY: {
        MemoryXferHandlerProc handler = t.handler;
        t.handler = MemoryXferHandler;
        if (!handler(0)) TransferFailed();
        break;
      }
      case TWSX_FILE:
      case TWSX_FILE2: FileTransfer(CurrentXferMech()); break;
      default: break;
    }
  }
  EndXfer();
  if (s.cancelRequest) {
    RecordError(kErrCancelled, "");
    AbortAllPendingXfers();
    t.lastImage.reset();
  }
}

HDIB WaitForNativeXfer(HWND window) {
  SessionHold hold;
  TwainSession& s = Session();
  TransferState& t = T();
  LogPrintf("WaitForNativeXfer ");
  if (t.lastImage) {
    LogPrintf("DIB already waiting.\n");
  } else if (s.state < SOURCE_OPEN) {
    LogPrintf("**Internal Error: WaitForNativeXfer called in state < 4.\n");
  } else {
    LogEndLine();
    WaitForXfer(window);
    if (s.state == TRANSFER_READY) DoOneTransfer();
  }
  return t.lastImage.release();
}

void PostAcquire() {
  SessionHold hold;
  TwainSession& s = Session();
  TransferState& t = T();
  const LibraryOptions& options = GetLibraryOptions();
  LogPrintf("PostAcquire (MultiTransfer=%d)\n", options.multiTransfer);
  LogScope scope;
  if (options.multiTransfer) {
    if (options.hideUI && s.state == TRANSFER_READY && TWAIN_LastErrorCode() == 0) {
      LogPrintf("#Hack[Kyocera] Ignore CLOSEDSREQ\n");
      PumpMessages(kPumpNoCloseRequest);
    } else {
      PumpMessages(kPumpShort);
    }
    if (std::strncmp(s.sourceIdentity.ProductName, "WIA-", 4) == 0 && CloseRequestSeen() && TWAIN_LastErrorCode() == kErrCancelled) {
      LogPrintf("#Hack[WIA] USER CANCEL => normal EOJ\n");
      ClearThreadError();
    }
  } else {
    CloseSource();
  }
  if (t.directorySaved) {
    if (chdir(t.savedDirectory) != 0) LogPrintf("**chdir failed\n");
    t.directorySaved = false;
  }
  LogPrintf("DIBs in use: %ld\n", static_cast<long>(DibsInUse()));
  scope.Leave();
  CapCaches().feederSelected = false;
}

HDIB TWAIN_Acquire(HWND window) {
  SessionHold hold;
  LogTwainEntry("Acquire(0x%p)\n", static_cast<void*>(window));
  HWND parent = ResolveParentWindow(window);
  HDIB image = nullptr;
  if (PreAcquire(parent)) image = WaitForNativeXfer(parent);
  PostAcquire();
  return image;
}
