// The virtual scanner's image transfers.
//
// A page's pixels come from the BMP file its [page] section names (1, 4, 8
// or 24 bits, uncompressed), else from a white page of the section's size.
// The native transfer hands the page over as a packed bitmap in a global
// memory block; the memory transfer sends it in strips of the preferred
// buffer size, chunky or planar, with 1-bit and gray samples in the pixel
// flavour the profile names; the file transfer writes it as a BMP file.
//
// The [transfer] section can switch on the habits of real drivers that the
// application must survive: BytesWritten 0, BytesPerRow or XOffset
// TWON_DONTCARE32, Columns wider than the image, an unknown image length, a
// cancel or a failure after k strips, a delay per strip, a transfer that never
// finishes, and lies (BytesWritten above the
// buffer, a row step below the row width, strips past the image, a palette
// larger than the colour table, a header larger than its block).
#include "vscan_transfer.h"
#include "handle_memory.h"
#include "platform/little_endian.h"

#include <windows.h>
#include <strings.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace vscan {
namespace {

struct TransferSpec {
  int mechanism = -1;  // ICAP_XFERMECH the source insists on; -1: not answered here
  bool planar = false;
  int flavor = -1;     // ICAP_PIXELFLAVOR; -1: chocolate, not answered
  uint32_t buffer = 65536;
  int pixelType = -1;  // TWPT_CMY or TWPT_CMYK for colour pages
  std::string fileName;
  // Habits and lies.
  bool bytesWrittenZero = false;
  bool bytesPerRowDontCare = false;
  bool xOffsetDontCare = false;
  uint32_t extraColumns = 0;
  bool unknownLength = false;
  int cancelAfter = -1;
  int failAfter = -1;
  TW_UINT16 failCc = TWCC_BUMMER;
  uint32_t bytesWrittenOver = 0;
  bool shortRowStep = false;
  bool stripsPast = false;
  int paletteColors = -1;
  bool headerOver = false;
  std::string compressed;  // a JPEG or single-strip CCITT TIFF file sent as compressed blocks
  int stripDelayMs = 0;    // each strip is answered after this many milliseconds
  bool neverFinish = false;  // every strip succeeds with no rows and no bytes
};

std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), ::tolower);
  return s;
}

std::string Trim(const std::string& s) {
  size_t a = s.find_first_not_of(" \t\r\n"), b = s.find_last_not_of(" \t\r\n");
  return a == std::string::npos ? "" : s.substr(a, b - a + 1);
}

long Num(const std::string& v) { return std::strtol(v.c_str(), nullptr, 0); }

TransferSpec ReadSpec(const Profile& profile) {
  TransferSpec t;
  std::ifstream in(profile.file);
  std::string line;
  bool inside = false;
  while (std::getline(in, line)) {
    line = Trim(line);
    if (line.empty() || line[0] == ';' || line[0] == '#') continue;
    if (line[0] == '[') {
      inside = Lower(Trim(line.substr(1, line.find(']') - 1))) == "transfer";
      continue;
    }
    size_t eq = line.find('=');
    if (!inside || eq == std::string::npos) continue;
    std::string key = Lower(Trim(line.substr(0, eq))), v = Trim(line.substr(eq + 1)), lv = Lower(v);
    if (key == "mechanism") t.mechanism = lv == "memory" ? TWSX_MEMORY : lv == "file" ? TWSX_FILE : lv == "file2" ? TWSX_FILE2 : TWSX_NATIVE;
    else if (key == "planar") t.planar = Num(v) != 0;
    else if (key == "pixelflavor") t.flavor = lv == "vanilla" ? TWPF_VANILLA : TWPF_CHOCOLATE;
    else if (key == "buffer") t.buffer = static_cast<uint32_t>(std::max(1L, Num(v)));
    else if (key == "pixeltype") t.pixelType = lv == "cmyk" ? TWPT_CMYK : lv == "cmy" ? TWPT_CMY : -1;
    else if (key == "filename") t.fileName = v;
    else if (key == "byteswrittenzero") t.bytesWrittenZero = Num(v) != 0;
    else if (key == "bytesperrowdontcare") t.bytesPerRowDontCare = Num(v) != 0;
    else if (key == "xoffsetdontcare") t.xOffsetDontCare = Num(v) != 0;
    else if (key == "extracolumns") t.extraColumns = static_cast<uint32_t>(Num(v));
    else if (key == "unknownlength") t.unknownLength = Num(v) != 0;
    else if (key == "cancelafter") t.cancelAfter = static_cast<int>(Num(v));
    else if (key == "failafter") t.failAfter = static_cast<int>(Num(v));
    else if (key == "failcc") {
      TW_UINT32 cc = 0;
      if (ConstantValue(v, cc)) t.failCc = static_cast<TW_UINT16>(cc);
    } else if (key == "byteswrittenover") t.bytesWrittenOver = static_cast<uint32_t>(Num(v));
    else if (key == "shortrowstep") t.shortRowStep = Num(v) != 0;
    else if (key == "stripspast") t.stripsPast = Num(v) != 0;
    else if (key == "palettecolors") t.paletteColors = static_cast<int>(Num(v));
    else if (key == "headerover") t.headerOver = Num(v) != 0;
    else if (key == "compressed") t.compressed = v;
    else if (key == "stripdelayms") t.stripDelayMs = static_cast<int>(std::clamp(Num(v), 0L, 60000L));
    else if (key == "neverfinish") t.neverFinish = Num(v) != 0;
  }
  return t;
}

// A page image: the packed bitmap (header, table, bottom-up rows padded to
// 4 bytes) exactly as the native transfer hands it over, held in its own
// vector or, for the native transfer, straight in the block handed over.
struct PageImage {
  std::vector<uint8_t> own;
  uint8_t* bytes = nullptr;  // own's bytes, or the block's
  size_t size = 0;
  int width = 0, height = 0, bits = 0, colors = 0;
  uint32_t stride = 0;
  LONG xppm = 0, yppm = 0;

  uint8_t* data() const { return bytes; }
  const BITMAPINFOHEADER* header() const { return reinterpret_cast<const BITMAPINFOHEADER*>(bytes); }
  const RGBQUAD* table() const { return reinterpret_cast<const RGBQUAD*>(bytes + sizeof(BITMAPINFOHEADER)); }
  const uint8_t* row(int y) const {  // counted from the top
    return bytes + sizeof(BITMAPINFOHEADER) + colors * sizeof(RGBQUAD) + static_cast<size_t>(height - 1 - y) * stride;
  }
  bool grayTable() const {
    if (colors != 256) return false;
    for (int i = 0; i < 256; ++i)
      if (table()[i].rgbRed != table()[i].rgbGreen || table()[i].rgbGreen != table()[i].rgbBlue) return false;
    return true;
  }
  int pixelType() const {
    if (bits == 1) return TWPT_BW;
    if (bits == 24) return TWPT_RGB;
    return grayTable() ? TWPT_GRAY : TWPT_PALETTE;
  }
};

// Where a page image is made: null for its own vector, else a function that
// gives the block of the given size to fill (null when it cannot be had).
// Every byte of a block is written: the header and table are cleared, the
// rows read or painted whole.
using PageBlock = std::function<uint8_t*(size_t)>;

// MakeImage's outcome: made, a size out of range, or no memory for it.
enum class Made { Yes, BadSize, NoMemory };

Made MakeImage(int width, int height, int bits, int colors, PageImage& out, const PageBlock& block = nullptr) {
  if (width <= 0 || height <= 0 || width > 30000 || height > 30000) return Made::BadSize;
  out.width = width;
  out.height = height;
  out.bits = bits;
  out.colors = colors;
  out.stride = static_cast<uint32_t>((static_cast<uint64_t>(width) * bits + 31) / 32 * 4);
  size_t head = sizeof(BITMAPINFOHEADER) + colors * sizeof(RGBQUAD);
  out.size = head + static_cast<size_t>(out.stride) * height;
  if (block) {
    out.own.clear();
    out.bytes = block(out.size);
    if (!out.bytes) return Made::NoMemory;
    std::memset(out.bytes, 0, head);
  } else {
    out.own.assign(out.size, 0);
    out.bytes = out.own.data();
  }
  auto* h = reinterpret_cast<BITMAPINFOHEADER*>(out.bytes);
  h->biSize = sizeof(BITMAPINFOHEADER);
  h->biWidth = width;
  h->biHeight = height;
  h->biPlanes = 1;
  h->biBitCount = static_cast<WORD>(bits);
  h->biSizeImage = out.stride * static_cast<uint32_t>(height);
  h->biClrUsed = static_cast<DWORD>(colors);
  return Made::Yes;
}

// A file's bytes in one read (empty when it cannot be read).
std::vector<uint8_t> ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  std::vector<uint8_t> bytes;
  std::streamoff size = in ? static_cast<std::streamoff>(in.tellg()) : 0;
  if (size <= 0) return bytes;
  bytes.resize(static_cast<size_t>(size));
  in.seekg(0);
  if (!in.read(reinterpret_cast<char*>(bytes.data()), size)) bytes.clear();
  return bytes;
}


// The bytes a compressed transfer sends and their TWCP_ code: a JPEG file as
// it is, or the one strip of a CCITT-compressed TIFF file (as tiffcp -c g4
// or ImageMagick's -compress Group4 write it with a single strip).
bool ReadCompressed(const std::string& path, std::vector<uint8_t>& bytes, TW_UINT16& compression) {
  std::vector<uint8_t> f = ReadWholeFile(path);
  bytes.clear();
  if (f.size() >= 2 && f[0] == 0xFF && f[1] == 0xD8) {
    compression = TWCP_JPEG;
    bytes = std::move(f);
    return true;
  }
  if (f.size() < 8 || !((f[0] == 'I' && f[1] == 'I') || (f[0] == 'M' && f[1] == 'M'))) return false;
  bool big = f[0] == 'M';
  auto u16 = [&](size_t at) -> uint32_t { return big ? f[at] << 8 | f[at + 1] : f[at] | f[at + 1] << 8; };
  auto u32 = [&](size_t at) -> uint32_t {
    return big ? static_cast<uint32_t>(f[at]) << 24 | f[at + 1] << 16 | f[at + 2] << 8 | f[at + 3] : ReadLe32(&f[at]);
  };
  size_t ifd = u32(4);
  if (ifd + 2 > f.size()) return false;
  uint32_t entries = u16(ifd), tiffCompression = 1, t4 = 0, offset = 0, count = 0, strips = 0;
  for (uint32_t i = 0; i < entries && ifd + 2 + 12 * (i + 1) <= f.size(); ++i) {
    size_t e = ifd + 2 + 12 * i;
    uint32_t tag = u16(e), type = u16(e + 2), n = u32(e + 4);
    uint32_t value = type == 3 ? u16(e + 8) : u32(e + 8);
    if (tag == 259) tiffCompression = value;
    else if (tag == 292) t4 = value;
    else if (tag == 273) offset = value, strips = n;
    else if (tag == 279) count = value;
  }
  if (strips != 1 || offset > f.size() || count > f.size() - offset || count == 0) return false;
  if (tiffCompression == 2) compression = TWCP_GROUP31D;
  else if (tiffCompression == 3) compression = (t4 & 1) ? TWCP_GROUP32D : TWCP_GROUP31DEOL;
  else if (tiffCompression == 4) compression = TWCP_GROUP4;
  else return false;
  bytes.assign(f.begin() + offset, f.begin() + offset + count);
  return true;
}

// Reads an uncompressed BMP file of 1, 4, 8 or 24 bits: the headers and the
// table first, then the pixel rows straight into the page (in one read when
// the file stores them bottom-up, as the page does). Made::BadSize for a
// file that cannot be read.
Made ReadBmp(const std::string& path, PageImage& out, const PageBlock& block) {
  constexpr size_t kHeaders = 54;  // file header and BITMAPINFOHEADER
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  std::streamoff size = in ? static_cast<std::streamoff>(in.tellg()) : 0;
  if (size < static_cast<std::streamoff>(kHeaders)) return Made::BadSize;
  std::vector<uint8_t> f(kHeaders);
  in.seekg(0);
  if (!in.read(reinterpret_cast<char*>(f.data()), kHeaders) || f[0] != 'B' || f[1] != 'M') return Made::BadSize;
  uint32_t offBits = ReadLe32(&f[10]), hsize = ReadLe32(&f[14]);
  int32_t w = static_cast<int32_t>(ReadLe32(&f[18])), h = static_cast<int32_t>(ReadLe32(&f[22]));
  int bits = f[28] | f[29] << 8;
  uint32_t compression = ReadLe32(&f[30]);
  if (hsize < 40 || compression != 0 || (bits != 1 && bits != 4 && bits != 8 && bits != 24)) return Made::BadSize;
  bool topDown = h < 0;
  if (topDown) h = -h;
  uint32_t used = ReadLe32(&f[46]);
  int colors = bits <= 8 ? (used ? static_cast<int>(std::min<uint32_t>(used, 1u << bits)) : 1 << bits) : 0;
  if (Made made = MakeImage(w, h, bits, bits <= 8 ? 1 << bits : 0, out, block); made != Made::Yes) return made;
  uint64_t tableAt = 14 + static_cast<uint64_t>(hsize);
  if (tableAt + colors * 4 > static_cast<uint64_t>(size)) return Made::BadSize;
  if (colors > 0) {
    std::vector<uint8_t> table(static_cast<size_t>(colors) * 4);
    in.seekg(static_cast<std::streamoff>(tableAt));
    if (!in.read(reinterpret_cast<char*>(table.data()), static_cast<std::streamsize>(table.size()))) return Made::BadSize;
    std::memcpy(out.data() + sizeof(BITMAPINFOHEADER), table.data(), table.size());
  }
  uint64_t pixels = static_cast<uint64_t>(out.stride) * h;
  if (offBits + pixels > static_cast<uint64_t>(size)) return Made::BadSize;
  in.seekg(offBits);
  if (!topDown) {
    if (!in.read(reinterpret_cast<char*>(const_cast<uint8_t*>(out.row(h - 1))), static_cast<std::streamsize>(pixels)))
      return Made::BadSize;
  } else {
    for (int y = 0; y < h; ++y)
      if (!in.read(reinterpret_cast<char*>(const_cast<uint8_t*>(out.row(y))), out.stride)) return Made::BadSize;
  }
  auto* header = reinterpret_cast<BITMAPINFOHEADER*>(out.data());
  header->biXPelsPerMeter = out.xppm = static_cast<LONG>(ReadLe32(&f[38]));
  header->biYPelsPerMeter = out.yppm = static_cast<LONG>(ReadLe32(&f[42]));
  return Made::Yes;
}

Made LoadPage(const PageSpec& page, PageImage& out, const PageBlock& block = nullptr) {
  if (!page.image.empty()) return ReadBmp(page.image, out, block);
  int bits = page.bits == 1 || page.bits == 8 ? page.bits : 24;
  if (Made made = MakeImage(page.width, page.height, bits, bits <= 8 ? 1 << bits : 0, out, block); made != Made::Yes)
    return made;
  auto* table = reinterpret_cast<RGBQUAD*>(out.data() + sizeof(BITMAPINFOHEADER));
  for (int i = 0; i < out.colors; ++i) {
    BYTE level = static_cast<BYTE>(out.colors == 2 ? i * 255 : i);
    table[i] = RGBQUAD{level, level, level, 0};
  }
  size_t at = sizeof(BITMAPINFOHEADER) + out.colors * sizeof(RGBQUAD);
  std::memset(out.data() + at, 0xFF, out.size - at);
  auto* header = reinterpret_cast<BITMAPINFOHEADER*>(out.data());
  header->biXPelsPerMeter = header->biYPelsPerMeter = out.xppm = out.yppm = static_cast<LONG>(page.dpi / 0.0254 + 0.5);
  return Made::Yes;
}

double Dpi(LONG ppm) { return ppm * 0.0254; }

TW_FIX32 Fix32(double v) {
  TW_FIX32 f{};
  long value = static_cast<long>(v * 65536.0 + (v < 0 ? -0.5 : 0.5));
  f.Whole = static_cast<TW_INT16>(value >> 16);
  f.Frac = static_cast<TW_UINT16>(value & 0xFFFF);
  return f;
}

// The image as the memory transfer sends it: rows of samples in TWAIN's
// order (RGB, 0 black for chocolate samples), each plane on its own. Rows are
// made as the strips need them.
struct Wire {
  int planes = 1;
  int bitsPerPlanePixel = 1;
  uint32_t rowBytes = 0;  // of one plane
  int pixelType = TWPT_BW;
  int samples = 1;
  bool vanilla = false;
};

Wire MakeWire(const PageImage& img, const TransferSpec& t) {
  Wire w;
  w.pixelType = img.pixelType();
  if (w.pixelType == TWPT_RGB && t.pixelType >= 0) w.pixelType = t.pixelType;
  bool planarRgb = t.planar && img.bits == 24 && w.pixelType == TWPT_RGB;
  w.planes = planarRgb ? 3 : 1;
  w.samples = w.pixelType == TWPT_CMYK ? 4 : img.bits == 24 ? 3 : 1;
  w.bitsPerPlanePixel = img.bits == 24 ? (planarRgb ? 8 : w.samples * 8) : img.bits;
  w.rowBytes = static_cast<uint32_t>((static_cast<uint64_t>(img.width) * w.bitsPerPlanePixel + 7) / 8);
  w.vanilla = t.flavor == TWPF_VANILLA;
  return w;
}

// Row y (from the top) of one plane, rowBytes bytes into out.
void WireRow(const PageImage& img, const Wire& w, int plane, int y, uint8_t* out) {
  const uint8_t* src = img.row(y);
  const RGBQUAD* table = img.table();
  if (img.bits == 1) {
    // Chocolate: a set bit is white.
    bool invert = (table[0].rgbGreen >= 128) != w.vanilla;
    for (uint32_t i = 0; i < w.rowBytes; ++i) out[i] = invert ? static_cast<uint8_t>(~src[i]) : src[i];
  } else if (w.pixelType == TWPT_GRAY) {
    for (int x = 0; x < img.width; ++x) {
      uint8_t level = table[src[x]].rgbGreen;
      out[x] = w.vanilla ? static_cast<uint8_t>(255 - level) : level;
    }
  } else if (img.bits <= 8) {
    std::memcpy(out, src, w.rowBytes);  // palette indices
  } else if (w.planes == 3) {
    const uint8_t* s = src + (2 - plane);  // pixels are stored blue, green, red
    for (int x = 0; x < img.width; ++x, s += 3) out[x] = *s;
  } else if (w.pixelType == TWPT_CMY || w.pixelType == TWPT_CMYK) {
    for (int x = 0; x < img.width; ++x, src += 3, out += w.samples) {
      out[0] = static_cast<uint8_t>(255 - src[2]);
      out[1] = static_cast<uint8_t>(255 - src[1]);
      out[2] = static_cast<uint8_t>(255 - src[0]);
      if (w.samples == 4) out[3] = 0;
    }
  } else {
    for (int x = 0; x < img.width; ++x, src += 3, out += 3) {
      out[0] = src[2];
      out[1] = src[1];
      out[2] = src[0];
    }
  }
}

void FillInfo(const PageImage& img, const TransferSpec& t, TW_UINT16 compression, pTW_IMAGEINFO info) {
  *info = TW_IMAGEINFO{};
  int type = img.pixelType();
  if (type == TWPT_RGB && t.pixelType >= 0) type = t.pixelType;
  int samples = type == TWPT_CMYK ? 4 : img.bits == 24 ? 3 : 1;
  info->XResolution = Fix32(Dpi(img.xppm));
  info->YResolution = Fix32(Dpi(img.yppm));
  info->ImageWidth = img.width;
  info->ImageLength = t.unknownLength ? -1 : img.height;
  info->SamplesPerPixel = static_cast<TW_INT16>(samples);
  for (int i = 0; i < samples; ++i) info->BitsPerSample[i] = static_cast<TW_INT16>(img.bits == 24 ? 8 : img.bits);
  info->BitsPerPixel = static_cast<TW_INT16>(img.bits == 24 ? samples * 8 : img.bits);
  info->Planar = t.planar && img.bits == 24 && type == TWPT_RGB;
  info->PixelType = static_cast<TW_INT16>(type);
  info->Compression = t.compressed.empty() ? static_cast<TW_UINT16>(TWCP_NONE) : compression;
}

struct Cursor {
  bool specRead = false;
  TransferSpec spec;  // the [transfer] section, read once per opening
  bool loaded = false;
  PageImage image;
  Wire wire;
  std::vector<uint8_t> scratch;  // one row, for strips whose rows are shorter
  int plane = 0;
  int row = 0;
  int strips = 0;
  TW_UINT16 fileFormat = TWFF_BMP;
  std::string fileName;
  bool pastSent = false;
  std::vector<uint8_t> bytes;  // compressed strips
  TW_UINT16 compression = TWCP_NONE;
  size_t sent = 0;
};

std::map<TW_UINT32, Cursor>& Cursors() {
  static std::map<TW_UINT32, Cursor> cursors;  // under the source library's lock
  return cursors;
}

bool WriteBmp(const PageImage& img, const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  uint32_t size = static_cast<uint32_t>(14 + img.size);
  uint32_t off = static_cast<uint32_t>(14 + sizeof(BITMAPINFOHEADER) + img.colors * sizeof(RGBQUAD));
  uint8_t fh[14] = {'B', 'M', static_cast<uint8_t>(size), static_cast<uint8_t>(size >> 8), static_cast<uint8_t>(size >> 16),
                    static_cast<uint8_t>(size >> 24), 0, 0, 0, 0, static_cast<uint8_t>(off), static_cast<uint8_t>(off >> 8),
                    static_cast<uint8_t>(off >> 16), static_cast<uint8_t>(off >> 24)};
  bool ok = std::fwrite(fh, 1, 14, f) == 14 && std::fwrite(img.data(), 1, img.size, f) == img.size;
  return std::fclose(f) == 0 && ok;
}

TW_UINT16 Failure(TW_UINT16& cc, TW_UINT16 code) {
  cc = code;
  return TWRC_FAILURE;
}

// One block of a compressed transfer: the next bytes of the file.
TW_UINT16 CompressedStrip(Cursor& c, std::atomic<int>& state, pTW_IMAGEMEMXFER mx, TW_UINT16& cc) {
  if (!mx->Memory.TheMem || mx->Memory.Length == 0 || (mx->Memory.Flags & TWMF_POINTER) == 0)
    return Failure(cc, TWCC_BADVALUE);
  state = 7;
  size_t n = std::min<size_t>(mx->Memory.Length, c.bytes.size() - c.sent);
  std::memcpy(mx->Memory.TheMem, c.bytes.data() + c.sent, n);
  c.sent += n;
  mx->Compression = c.compression;
  mx->BytesPerRow = mx->Columns = mx->Rows = mx->XOffset = mx->YOffset = TWON_DONTCARE32;
  mx->BytesWritten = static_cast<TW_UINT32>(n);
  return c.sent >= c.bytes.size() ? TWRC_XFERDONE : TWRC_SUCCESS;
}

// A strip of a transfer that never finishes: success with nothing in it.
TW_UINT16 EmptyStrip(const Cursor& c, std::atomic<int>& state, pTW_IMAGEMEMXFER mx) {
  state = 7;
  mx->Compression = c.compression;
  mx->BytesPerRow = c.wire.rowBytes;
  mx->Columns = static_cast<TW_UINT32>(c.image.width);
  mx->Rows = 0;
  mx->XOffset = 0;
  mx->YOffset = static_cast<TW_UINT32>(c.row);
  mx->BytesWritten = 0;
  return TWRC_SUCCESS;
}

// One strip of a memory transfer.
TW_UINT16 MemoryStrip(Cursor& c, const TransferSpec& t, std::atomic<int>& state, pTW_IMAGEMEMXFER mx, TW_UINT16& cc) {
  if (t.neverFinish) return EmptyStrip(c, state, mx);
  if (!t.compressed.empty()) return CompressedStrip(c, state, mx, cc);
  const Wire& w = c.wire;
  if (t.failAfter >= 0 && c.strips >= t.failAfter) return Failure(cc, t.failCc);
  if (t.cancelAfter >= 0 && c.strips >= t.cancelAfter) {
    state = 7;
    return TWRC_CANCEL;
  }
  if (!mx->Memory.TheMem || mx->Memory.Length == 0) return Failure(cc, TWCC_BADVALUE);
  uint8_t* out = static_cast<uint8_t*>(mx->Memory.TheMem);
  bool handle = (mx->Memory.Flags & TWMF_HANDLE) != 0;
  if (handle) out = static_cast<uint8_t*>(MemLock(static_cast<HGLOBAL>(mx->Memory.TheMem)));
  if (!out) return Failure(cc, TWCC_LOWMEMORY);
  state = 7;
  uint32_t step = w.rowBytes + t.extraColumns * static_cast<uint32_t>(w.bitsPerPlanePixel) / 8;
  if (t.shortRowStep) step = w.rowBytes > 1 ? w.rowBytes - 1 : 1;
  uint32_t rows = std::max<uint32_t>(1, mx->Memory.Length / std::max<uint32_t>(1, step));
  int height = c.image.height;
  rows = std::min<uint32_t>(rows, static_cast<uint32_t>(height - c.row));
  uint32_t firstRow = static_cast<uint32_t>(c.row);
  if (t.stripsPast && !c.pastSent && c.plane == 0 && c.row + static_cast<int>(rows) >= height) {
    // A strip that claims rows below the image's end.
    c.pastSent = true;
    rows = std::min<uint32_t>(rows, 4);
    firstRow = static_cast<uint32_t>(height - 1);
  } else {
    c.row += static_cast<int>(rows);
  }
  size_t copy = std::min<uint32_t>(step, w.rowBytes);
  c.scratch.resize(w.rowBytes);
  for (uint32_t r = 0; r < rows && static_cast<uint64_t>(r + 1) * step <= mx->Memory.Length; ++r) {
    uint32_t y = std::min<uint32_t>(firstRow + r, static_cast<uint32_t>(height - 1));
    uint8_t* at = out + static_cast<size_t>(r) * step;
    if (copy == w.rowBytes) {
      WireRow(c.image, w, c.plane, static_cast<int>(y), at);
    } else {
      WireRow(c.image, w, c.plane, static_cast<int>(y), c.scratch.data());
      std::memcpy(at, c.scratch.data(), copy);
    }
  }
  if (handle) MemUnlock(static_cast<HGLOBAL>(mx->Memory.TheMem));
  mx->Compression = TWCP_NONE;
  mx->BytesPerRow = t.bytesPerRowDontCare ? TWON_DONTCARE32 : step;
  mx->Columns = static_cast<uint32_t>(c.image.width) + t.extraColumns;
  mx->Rows = rows;
  mx->XOffset = t.xOffsetDontCare ? TWON_DONTCARE32 : 0;
  mx->YOffset = firstRow;
  mx->BytesWritten = t.bytesWrittenZero ? 0 : rows * step;
  if (t.bytesWrittenOver) mx->BytesWritten = mx->Memory.Length + t.bytesWrittenOver;
  ++c.strips;
  if (c.row >= height) {
    if (c.plane + 1 < w.planes) {
      ++c.plane;
      c.row = 0;
    } else {
      return TWRC_XFERDONE;
    }
  }
  return TWRC_SUCCESS;
}

}  // namespace

void ForgetTransfers(TW_UINT32 sourceId) { Cursors().erase(sourceId); }

HGLOBAL OneValueBlock(TW_UINT16 type, TW_UINT32 item) {
  HGLOBAL h = MemAlloc(sizeof(TW_ONEVALUE));
  if (auto* v = static_cast<pTW_ONEVALUE>(MemLock(h))) {
    v->ItemType = type;
    v->Item = item;
    MemUnlock(h);
  }
  return h;
}

bool TransferTriplet(const Profile& profile, const PageSpec& page, TW_UINT32 sourceId, std::atomic<int>& state,
                     TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data, TW_UINT16& rc, TW_UINT16& cc) {
  Cursor& c = Cursors()[sourceId];
  if (!c.specRead) {
    c.spec = ReadSpec(profile);
    c.specRead = true;
  }
  const TransferSpec& t = c.spec;
  cc = TWCC_SUCCESS;
  auto ensureImage = [&]() {
    if (state == 6 || !c.loaded) {
      c.loaded = LoadPage(page, c.image) == Made::Yes;
      c.plane = c.row = c.strips = 0;
      c.pastSent = false;
      c.sent = 0;
      c.bytes.clear();
      if (c.loaded && !t.compressed.empty()) {
        c.loaded = ReadCompressed(t.compressed, c.bytes, c.compression);
      }
      if (c.loaded) c.wire = MakeWire(c.image, t);
    }
    return c.loaded;
  };
  if (dg == DG_CONTROL && dat == DAT_CAPABILITY && data) {
    auto* cap = static_cast<pTW_CAPABILITY>(data);
    int value = cap->Cap == ICAP_XFERMECH ? t.mechanism : cap->Cap == ICAP_PIXELFLAVOR ? t.flavor : -1;
    if (value < 0) return false;
    if (msg == MSG_SET || msg == MSG_RESET) {
      rc = TWRC_SUCCESS;  // the source keeps what it insists on
    } else if (msg == MSG_GET || msg == MSG_GETCURRENT || msg == MSG_GETDEFAULT) {
      cap->ConType = TWON_ONEVALUE;
      cap->hContainer = OneValueBlock(TWTY_UINT16, static_cast<TW_UINT32>(value));
      rc = TWRC_SUCCESS;
    } else {
      rc = Failure(cc, TWCC_CAPBADOPERATION);
    }
    return true;
  }
  if (dg == DG_CONTROL && dat == DAT_SETUPMEMXFER && msg == MSG_GET && data) {
    auto* setup = static_cast<pTW_SETUPMEMXFER>(data);
    setup->MinBufSize = 1;
    setup->MaxBufSize = std::max<uint32_t>(t.buffer, 1u << 20);
    setup->Preferred = t.buffer;
    rc = TWRC_SUCCESS;
    return true;
  }
  if (dg == DG_CONTROL && (dat == DAT_SETUPFILEXFER || dat == DAT_SETUPFILEXFER2) && data) {
    if (msg == MSG_SET) {
      if (dat == DAT_SETUPFILEXFER) {
        auto* setup = static_cast<pTW_SETUPFILEXFER>(data);
        c.fileName.assign(setup->FileName, strnlen(setup->FileName, sizeof setup->FileName));
        c.fileFormat = setup->Format;
      } else {
        auto* setup = static_cast<pTW_SETUPFILEXFER2>(data);
        const char* name = static_cast<const char*>(setup->FileName);
        c.fileName = name ? std::string(name, strnlen(name, 1024)) : "";
        c.fileFormat = setup->Format;
      }
      rc = TWRC_SUCCESS;
    } else {
      rc = Failure(cc, TWCC_BADPROTOCOL);
    }
    return true;
  }
  if (dg != DG_IMAGE) return false;
  switch (dat) {
    case DAT_IMAGEINFO:
      if (msg != MSG_GET || !data) return false;
      if (state != 6 && state != 7) {
        rc = Failure(cc, TWCC_SEQERROR);
      } else if (!ensureImage()) {
        rc = Failure(cc, TWCC_BUMMER);
      } else {
        FillInfo(c.image, t, c.compression, static_cast<pTW_IMAGEINFO>(data));
        rc = TWRC_SUCCESS;
      }
      return true;
    case DAT_IMAGENATIVEXFER: {
      if (msg != MSG_GET || !data) return false;
      if (state != 6) {
        rc = Failure(cc, TWCC_SEQERROR);
        return true;
      }
      if (page.condition) {
        rc = Failure(cc, page.condition);
        return true;
      }
      // The page is read straight into the block handed over, which it
      // fills whole: the block is neither cleared first nor copied.
      HGLOBAL dib = nullptr;
      uint8_t* p = nullptr;
      auto block = [&](size_t bytes) -> uint8_t* {
        dib = MemAllocUncleared(bytes);
        p = static_cast<uint8_t*>(MemLock(dib));
        return p;
      };
      Made made;
      if (t.compressed.empty()) {
        made = LoadPage(page, c.image, block);
      } else {
        // A profile whose memory transfers send compressed blocks: the page
        // is read (with its compressed bytes) and copied as before.
        made = !ensureImage() ? Made::BadSize : block(c.image.size) ? Made::Yes : Made::NoMemory;
        if (made == Made::Yes) std::memcpy(p, c.image.own.data(), c.image.size);
      }
      std::vector<uint8_t>().swap(c.image.own);
      c.image.bytes = nullptr;  // the block is the application's
      c.loaded = false;
      if (made != Made::Yes) {
        if (p) MemUnlock(dib);
        if (dib) MemFree(dib);
        rc = Failure(cc, made == Made::NoMemory ? TWCC_LOWMEMORY : TWCC_BUMMER);
        return true;
      }
      if (t.headerOver) reinterpret_cast<BITMAPINFOHEADER*>(p)->biSizeImage += 4096;
      MemUnlock(dib);
      *static_cast<TW_HANDLE*>(data) = dib;
      c.loaded = false;
      state = 7;
      rc = TWRC_XFERDONE;
      return true;
    }
    case DAT_IMAGEMEMXFER:
      if (msg != MSG_GET || !data) return false;
      if (state != 6 && state != 7) {
        rc = Failure(cc, TWCC_SEQERROR);
      } else if (state == 6 && page.condition) {
        rc = Failure(cc, page.condition);
      } else if (!ensureImage()) {
        rc = Failure(cc, TWCC_BUMMER);
      } else {
        if (t.stripDelayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(t.stripDelayMs));
        rc = MemoryStrip(c, t, state, static_cast<pTW_IMAGEMEMXFER>(data), cc);
      }
      return true;
    case DAT_PALETTE8: {
      if (msg != MSG_GET || !data) return false;
      if (!ensureImage() || c.image.bits > 8) {
        rc = Failure(cc, TWCC_BADPROTOCOL);
        return true;
      }
      auto* pal = static_cast<pTW_PALETTE8>(data);
      *pal = TW_PALETTE8{};
      int n = t.paletteColors >= 0 ? std::min(t.paletteColors, 256) : c.image.colors;
      pal->NumColors = static_cast<TW_UINT16>(n);
      pal->PaletteType = TWPA_RGB;
      for (int i = 0; i < std::min(n, c.image.colors); ++i) {
        const RGBQUAD& q = c.image.table()[i];
        pal->Colors[i] = TW_ELEMENT8{static_cast<TW_UINT8>(i), q.rgbRed, q.rgbGreen, q.rgbBlue};
      }
      rc = TWRC_SUCCESS;
      return true;
    }
    case DAT_IMAGEFILEXFER: {
      if (msg != MSG_GET) return false;
      if (state != 6) {
        rc = Failure(cc, TWCC_SEQERROR);
        return true;
      }
      if (page.condition) {
        rc = Failure(cc, page.condition);
        return true;
      }
      std::string name = c.fileName.empty() ? t.fileName : c.fileName;
      if (name.empty() || !ensureImage() || !WriteBmp(c.image, name)) {
        rc = Failure(cc, TWCC_FILEWRITEERROR);
        return true;
      }
      c.loaded = false;
      state = 7;
      rc = TWRC_XFERDONE;
      return true;
    }
  }
  return false;
}

}  // namespace vscan
