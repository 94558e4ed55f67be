// Pixel-format conversion.
//
// Every row goes through three steps. The source row is decoded into a work
// row of one of three forms: levels (bitonal and gray), indices (palettes and
// 4-bit gray) or red-green-blue triples (RGB, CMY, CMYK); samples stay 16-bit
// only when the destination keeps 16 bits per sample, otherwise they are
// reduced with a carry running along the row. The main step maps the form to
// the destination's class (bitonal by threshold, gray by the weights or the
// entry's gray, RGB by repetition or the entry's colour, palette by the
// inverse colour map). The last step packs the row at the destination's depth:
// 16 gray levels with error diffusion, 4-bit nibble pairs, 8-bit samples
// widened by 257, CMY and CMYK by inverting and taking out black.
//
// Bitmaps of the same pixel type, depth and table size are copied row for row
// with the source's table, whatever that table holds.

#include "scanlib/dib/dib_convert.h"
#include "scanlib/dib/dib_owner.h"
#include "scanlib/dib/dib_read.h"

#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

enum Form { kLevels, kIndices, kTriples };
enum Class { kClassBW = 0, kClassGray = 1, kClassRGB = 2, kClassPalette = 3 };

// 16-bit sample to 8 bits, carrying the remainder along the row.
inline uint16_t Reduce16(unsigned sample, int& carry) {
  int out = (int)((carry + sample) >> 8);
  if (out > 255) out = 255;
  carry = carry + (int)sample - 256 * out;
  if (carry > 255) carry = 255;
  return (uint16_t)out;
}

inline unsigned Sample16(const BYTE* p, size_t i) { return (unsigned)(p[2 * i] | (p[2 * i + 1] << 8)); }
inline void Put16(BYTE* p, size_t i, unsigned v) { p[2 * i] = (BYTE)v, p[2 * i + 1] = (BYTE)(v >> 8); }
inline int Clamp255(int v) { return v < 0 ? 0 : v > 255 ? 255 : v; }

int ClassOf(int type, int depth) {
  switch (type) {
    case TWPT_BW: return kClassBW;
    case TWPT_GRAY: return depth == 4 ? kClassPalette : kClassGray;  // 4-bit gray is indexed
    case TWPT_PALETTE: return kClassPalette;
    default: return kClassRGB;
  }
}

struct Converter {
  const BITMAPINFOHEADER* src = nullptr;
  BITMAPINFOHEADER* dst = nullptr;
  int width = 0;
  int srcType = 0, dstType = 0, srcClass = 0, dstClass = 0, srcDepth = 0, dstDepth = 0;
  bool dstWide = false;   // destination keeps 16-bit samples
  bool workWide = false;  // work rows hold 16-bit samples
  bool diffuse = false;
  int threshold = 128;
  BYTE srcGray[256] = {};
  RGBQUAD srcEntry[256] = {};
  BYTE indexMap[256] = {};
  RGBQUAD dstTable[256] = {};
  int dstEntries = 0;
  std::unique_ptr<BYTE[]> inverseMap;
  std::vector<uint16_t> work, mapped;
  std::vector<BYTE> out;
  std::vector<BYTE> levels16;  // 16-level row before packing
  std::vector<int> slots;  // diffusion errors handed to the next row, one guard pixel each side
  // Direct paths: whole rows straight from source to destination bytes.
  enum Direct { kNone, kRgbToGray, kCmyToGray, kRgbToBW, kCmyToBW, kIndexToBW, kLevelToBW } direct = kNone;
  BYTE setBit[256] = {};  // 8-bit sources to 1 bit: 1 when the entry's level reaches the threshold

  bool Prepare();
  bool PrepareDirect();
  void DirectRow(const BYTE* p, BYTE* o) const;
  Form Decode(const BYTE* p);
  Form Map(Form form);
  void Encode(Form form);
  void Threshold(Form form);
  void Diffuse16(const uint16_t* levels, BYTE* outLevels);
  void PaletteRow(const uint16_t* rgb, uint16_t* indices);
};

bool Converter::Prepare() {
  width = DibWidth(src);
  srcDepth = src->biBitCount;
  dstDepth = dst->biBitCount;
  srcType = DibPixelType(src);
  dstType = DibPixelType(dst);
  if (srcType < 0 || dstType < 0) return false;
  srcClass = ClassOf(srcType, srcDepth);
  dstClass = ClassOf(dstType, dstDepth);
  if (dstClass == kClassPalette && dstType == TWPT_GRAY) dstClass = kClassGray;  // 4-bit gray destination
  bool srcWide = srcDepth == 48 || (srcDepth == 16 && srcType == TWPT_GRAY);
  dstWide = dstDepth == 48 || (dstDepth == 16 && dstType == TWPT_GRAY);
  workWide = srcWide && dstWide;

  int n = (src->biCompression & 0xFF) == BI_BITFIELDS ? 0 : DibColorCount(src);
  if (srcDepth <= 8 && n > (1 << srcDepth)) n = 1 << srcDepth;
  if (n > 256) n = 256;
  for (int i = 0; i < n; i++) {
    srcEntry[i] = DibColorTable(src)[i];
    srcGray[i] = (BYTE)DibGrayOf(srcEntry[i].rgbRed, srcEntry[i].rgbGreen, srcEntry[i].rgbBlue);
  }
  for (int i = 0; i < 256; i++) indexMap[i] = (BYTE)i;

  try {
    work.assign((size_t)width * 3 + 8, 0);
    mapped.assign((size_t)width * 3 + 8, 0);
    out.assign((size_t)DibStride(dst) + 8, 0);
  } catch (const std::bad_alloc&) {
    return false;
  }

  // Destination table.
  if (dstClass != kClassPalette) {
    DibDefaultColorTable(dst, dstType);
  } else if (srcClass == kClassBW || srcClass == kClassGray) {
    DibGrayRamp(dst);
  } else if (srcClass == kClassPalette) {
    if (DibColorCount(dst) >= DibColorCount(src)) {
      DibCopyColorTable(dst, src);
    } else {
      // A table too small for the source's: each entry maps to the nearest one.
      int m = DibColorCount(dst) > 256 ? 256 : DibColorCount(dst);
      for (int i = 0; i < n; i++)
        indexMap[i] = (BYTE)DibNearestColor(DibColorTable(dst), m, srcEntry[i].rgbRed, srcEntry[i].rgbGreen,
                                            srcEntry[i].rgbBlue);
    }
  } else {
    int entries = DibColorCount(dst) > 256 ? 256 : DibColorCount(dst);
    static const BYTE kFixed[15][3] = {
        {0, 0, 0},       {255, 0, 0},     {0, 255, 0},     {255, 255, 0},   {0, 0, 255},
        {255, 0, 255},   {0, 255, 255},   {255, 255, 255}, {128, 128, 128}, {128, 128, 255},
        {128, 255, 128}, {255, 128, 128}, {255, 255, 128}, {255, 128, 255}, {128, 255, 255},
    };
    int fixed = entries >= 17 ? 15 : 0;
    for (int i = 0; i < fixed; i++) dstTable[i] = RGBQUAD{kFixed[i][2], kFixed[i][1], kFixed[i][0], 0};
    int leafDepth = dstDepth < 8 ? dstDepth : 8;
    DibOctreePtr tree = DibBuildOctreePalette(src, entries - fixed, leafDepth);
    if (!tree) return false;
    int used = fixed + DibOctreeEntries(tree.get(), dstTable + fixed, entries - fixed);
    if (used < 1) used = 1;
    RGBQUAD* ct = DibColorTable(dst);
    memset(ct, 0, (size_t)entries * 4);
    memcpy(ct, dstTable, (size_t)used * 4);
    if (used < entries) dst->biClrUsed = (DWORD)used;
    dstEntries = used;
    inverseMap = DibInverseColorMap(dstTable, used);
    if (!inverseMap) return false;
  }
  if (srcType == dstType && DibTableBytes(src) == DibTableBytes(dst)) DibCopyColorTable(dst, src);

  bool indexedLevels = dstClass == kClassGray || (dstClass == kClassPalette && srcClass <= kClassGray);
  if (diffuse && dstDepth == 4 && indexedLevels) {
    try {
      slots.assign((size_t)width + 2, 0);
      levels16.assign((size_t)width + 1, 0);
    } catch (const std::bad_alloc&) {
      return false;
    }
  } else if (diffuse && inverseMap) {
    try { slots.assign(((size_t)width + 2) * 3, 0); } catch (const std::bad_alloc&) { return false; }
  } else {
    diffuse = false;
  }
  return true;
}

// The common reductions of a scan (24-bit colour to 8-bit gray or 1 bit, 8
// bits to 1 bit) go straight from source to destination bytes with the same
// arithmetic as the three steps: the gray weights of Map, the threshold of
// Threshold, the levels of Decode.
bool Converter::PrepareDirect() {
  bool toGray = dstClass == kClassGray && dstDepth == 8 && dstType == TWPT_GRAY;
  bool toBW = dstClass == kClassBW && dstDepth == 1;
  bool cmy = srcType == TWPT_CMY;
  if (srcDepth == 24 && (srcType == TWPT_RGB || cmy) && (toGray || toBW)) {
    direct = toGray ? (cmy ? kCmyToGray : kRgbToGray) : (cmy ? kCmyToBW : kRgbToBW);
    return true;
  }
  if (srcDepth == 8 && toBW) {
    bool identity = srcClass == kClassGray;
    for (int i = 0; i < 256; i++) {
      int level = srcClass == kClassGray ? srcEntry[i].rgbGreen : srcGray[i];
      setBit[i] = level >= threshold;
      identity = identity && level == i;
    }
    direct = identity ? kLevelToBW : kIndexToBW;
    return true;
  }
  return false;
}

namespace {

// Eight 0-or-1 values to one byte, the first in the high bit.
inline BYTE PackBits(const BYTE* bits) {
  return (BYTE)(bits[0] << 7 | bits[1] << 6 | bits[2] << 5 | bits[3] << 4 | bits[4] << 3 | bits[5] << 2 |
                bits[6] << 1 | bits[7]);
}

// kReversed[b]: the bits of b in reverse order (SSE2 masks give the first
// pixel in the low bit).
struct ReversedBits {
  BYTE v[256];
  constexpr ReversedBits() : v() {
    for (int b = 0; b < 256; b++)
      for (int i = 0; i < 8; i++)
        if (b & (1 << i)) v[b] |= (BYTE)(0x80 >> i);
  }
};
constexpr ReversedBits kReversed;

}  // namespace

void Converter::DirectRow(const BYTE* p, BYTE* o) const {
  switch (direct) {
    case kRgbToGray:
      DibGrayOfRow24(p, width, o);
      return;
    case kCmyToGray:
      for (int x = 0; x < width; x++, p += 3) o[x] = (BYTE)DibGrayOf(255 - p[0], 255 - p[1], 255 - p[2]);
      return;
    case kRgbToBW:
    case kCmyToBW: {
      bool cmy = direct == kCmyToBW;
      BYTE bits[8];
      int x = 0;
      for (; x < width; x++, p += 3) {
        int level = cmy ? DibGrayOf(255 - p[0], 255 - p[1], 255 - p[2]) : DibGrayOf(p[2], p[1], p[0]);
        bits[x & 7] = level >= threshold;
        if ((x & 7) == 7) o[x >> 3] = PackBits(bits);
      }
      if (x & 7) {
        for (int i = x & 7; i < 8; i++) bits[i] = 0;
        o[x >> 3] = PackBits(bits);
      }
      return;
    }
    case kLevelToBW:
    case kIndexToBW: {
      int x = 0;
#if defined(__SSE2__)
      if (direct == kLevelToBW && threshold >= 1 && threshold <= 255) {
        // p >= threshold exactly where max(p, threshold) == p.
        const __m128i t = _mm_set1_epi8((char)threshold);
        for (; x + 16 <= width; x += 16) {
          __m128i v = _mm_loadu_si128((const __m128i*)(p + x));
          int mask = _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_max_epu8(v, t), v));
          o[x >> 3] = kReversed.v[mask & 0xFF];
          o[(x >> 3) + 1] = kReversed.v[mask >> 8];
        }
      }
#endif
      BYTE bits[8];
      for (; x + 8 <= width; x += 8) {
        for (int i = 0; i < 8; i++) bits[i] = setBit[p[x + i]];
        o[x >> 3] = PackBits(bits);
      }
      if (x < width) {
        for (int i = 0; i < 8; i++) bits[i] = x + i < width ? setBit[p[x + i]] : 0;
        o[x >> 3] = PackBits(bits);
      }
      return;
    }
    default:
      return;
  }
}

// Source row to work row (the pre-conversion).
Form Converter::Decode(const BYTE* p) {
  uint16_t* w = work.data();
  bool cmy = srcType == TWPT_CMY || srcType == TWPT_CMYK;
  switch (srcDepth) {
    case 1:
      for (int x = 0; x < width; x++) {
        int bit = (p[x >> 3] >> (7 - (x & 7))) & 1;
        w[x] = srcClass == kClassBW ? srcGray[bit] : (uint16_t)bit;
      }
      return srcClass == kClassBW ? kLevels : kIndices;
    case 4:
      for (int x = 0; x < width; x++) w[x] = (x & 1) ? (p[x >> 1] & 15) : (p[x >> 1] >> 4);
      return kIndices;
    case 8:
      if (srcClass == kClassGray) {
        for (int x = 0; x < width; x++) w[x] = srcEntry[p[x]].rgbGreen;
        return kLevels;
      }
      for (int x = 0; x < width; x++) w[x] = p[x];
      return kIndices;
    case 16:
      if (srcType == TWPT_GRAY) {
        if (workWide) {
          for (int x = 0; x < width; x++) w[x] = (uint16_t)Sample16(p, x);
        } else {
          int carry = 0;
          for (int x = 0; x < width; x++) w[x] = Reduce16(Sample16(p, x), carry);
        }
        return kLevels;
      } else {
        bool is565 = DibIs565(src);
        for (int x = 0; x < width; x++) {
          unsigned v = Sample16(p, x);
          uint16_t* t = w + 3 * x;
          if (is565) t[0] = (uint16_t)(((v >> 11) & 31) * 255 / 31), t[1] = (uint16_t)(((v >> 5) & 63) * 255 / 63);
          else t[0] = (uint16_t)(((v >> 10) & 31) * 255 / 31), t[1] = (uint16_t)(((v >> 5) & 31) * 255 / 31);
          t[2] = (uint16_t)((v & 31) * 255 / 31);
        }
        return kTriples;
      }
    case 24:
      for (int x = 0; x < width; x++, p += 3) {
        uint16_t* t = w + 3 * x;
        if (cmy) t[0] = (uint16_t)(255 - p[0]), t[1] = (uint16_t)(255 - p[1]), t[2] = (uint16_t)(255 - p[2]);
        else t[0] = p[2], t[1] = p[1], t[2] = p[0];
      }
      return kTriples;
    case 32:
      for (int x = 0; x < width; x++, p += 4) {
        uint16_t* t = w + 3 * x;
        if (cmy) {
          for (int c = 0; c < 3; c++) t[c] = (uint16_t)(255 - (p[c] + p[3] > 255 ? 255 : p[c] + p[3]));
        } else {
          t[0] = p[2], t[1] = p[1], t[2] = p[0];
        }
      }
      return kTriples;
    case 48: {
      int carry[3] = {0, 0, 0};
      for (int x = 0; x < width; x++) {
        uint16_t* t = w + 3 * x;
        for (int c = 0; c < 3; c++) {
          unsigned s = cmy ? 65535u - Sample16(p, 3 * (size_t)x + c) : Sample16(p, 3 * (size_t)x + 2 - c);
          t[c] = workWide ? (uint16_t)s : Reduce16(s, carry[c]);
        }
      }
      return kTriples;
    }
    default:
      return kLevels;
  }
}

// Work row to the destination's class (the main converter), into mapped.
Form Converter::Map(Form form) {
  const uint16_t* w = work.data();
  uint16_t* m = mapped.data();
  switch (dstClass) {
    case kClassBW:
    case kClassGray:
      if (form == kLevels) {
        memcpy(m, w, (size_t)width * 2);
      } else if (form == kIndices) {
        for (int x = 0; x < width; x++) m[x] = srcGray[w[x] & 255];
      } else {
        for (int x = 0; x < width; x++, w += 3)
          m[x] = (uint16_t)(((uint32_t)6882 * w[0] + (uint32_t)23593 * w[1] + (uint32_t)2293 * w[2]) >> 15);
      }
      return kLevels;
    case kClassRGB:
      if (form == kLevels) {
        for (int x = 0; x < width; x++) m[3 * x] = m[3 * x + 1] = m[3 * x + 2] = w[x];
      } else if (form == kIndices) {
        for (int x = 0; x < width; x++) {
          const RGBQUAD& q = srcEntry[w[x] & 255];
          m[3 * x] = q.rgbRed, m[3 * x + 1] = q.rgbGreen, m[3 * x + 2] = q.rgbBlue;
        }
      } else {
        memcpy(m, w, (size_t)width * 6);
      }
      return kTriples;
    default:  // palette
      if (form == kLevels) {
        memcpy(m, w, (size_t)width * 2);
        return kLevels;
      }
      if (form == kIndices) {
        for (int x = 0; x < width; x++) m[x] = indexMap[w[x] & 255];
      } else {
        PaletteRow(w, m);
      }
      return kIndices;
  }
}

// RGB triples to palette indices through the inverse map, with error
// diffusion when asked: the error of each channel goes partly to the pixel
// on the right (carry), partly to the pixels below and below-left (slots).
void Converter::PaletteRow(const uint16_t* rgb, uint16_t* indices) {
  const BYTE* map = inverseMap.get();
  if (!diffuse) {
    for (int x = 0; x < width; x++, rgb += 3) indices[x] = map[DibInverseMapIndex(rgb[0], rgb[1], rgb[2])];
    return;
  }
  int carry[3] = {0, 0, 0};
  int* s = slots.data();
  for (int x = 0; x < width; x++, rgb += 3) {
    int* prev = s + 3 * x;       // pixel x - 1 (guard at x = 0)
    int* here = s + 3 * (x + 1);
    int v[3], cl[3];
    for (int c = 0; c < 3; c++) v[c] = rgb[c] + carry[c] + here[c], cl[c] = Clamp255(v[c]);
    int idx = map[DibInverseMapIndex(cl[0], cl[1], cl[2])];
    indices[x] = (uint16_t)idx;
    const RGBQUAD& q = dstTable[idx];
    int e, e1;
    e = v[0] - q.rgbRed;
    prev[0] += e / 4, e1 = e - e / 4, here[0] = e1 / 4, carry[0] = e1 - e1 / 4;
    e = v[1] - q.rgbGreen;
    prev[1] += e / 3, e1 = e - e / 3, here[1] = e1 / 2, carry[1] = e1 - e1 / 2;
    e = v[2] - q.rgbBlue;
    prev[2] += e / 4, e1 = e - e / 4, here[2] = e1 / 3, carry[2] = e1 - e1 / 3;
  }
}

// 8-bit levels to 16 gray levels: the error goes half to the pixel below,
// half to the pixel on the right.
void Converter::Diffuse16(const uint16_t* levels, BYTE* outLevels) {
  int s = 0;
  int* slot = slots.data() + 1;
  for (int x = 0; x < width; x++) {
    s += levels[x] + slot[x];
    int level = (s + 8) / 17;
    level = level < 0 ? 0 : level > 15 ? 15 : level;
    int e = s - 17 * level;
    slot[x] = e / 2;
    s = e - e / 2;
    outLevels[x] = (BYTE)level;
  }
}

void Converter::Threshold(Form) {
  BYTE* o = out.data();
  const uint16_t* m = mapped.data();
  memset(o, 0, DibUsedRowBytes(dst));
  for (int x = 0; x < width; x++)
    if (m[x] >= threshold) o[x >> 3] |= (BYTE)(0x80 >> (x & 7));
}

// Mapped row to destination bytes (the post-conversion).
void Converter::Encode(Form form) {
  BYTE* o = out.data();
  const uint16_t* m = mapped.data();
  switch (dstDepth) {
    case 1:
      if (dstClass == kClassBW || form == kLevels) {
        Threshold(form);
      } else {
        memset(o, 0, DibUsedRowBytes(dst));
        for (int x = 0; x < width; x++)
          if (m[x] & 1) o[x >> 3] |= (BYTE)(0x80 >> (x & 7));
      }
      return;
    case 4:
      memset(o, 0, DibUsedRowBytes(dst));
      if (form == kLevels && diffuse) {
        BYTE* lv = levels16.data();
        Diffuse16(m, lv);
        for (int x = 0; x < width; x++) o[x >> 1] |= (BYTE)((x & 1) ? lv[x] : lv[x] << 4);
      } else if (form == kLevels) {
        for (int x = 0; x < width; x++) {
          int level = (m[x] + 7) >> 4;
          level = level > 15 ? 15 : level;
          o[x >> 1] |= (BYTE)((x & 1) ? level : level << 4);
        }
      } else {
        for (int x = 0; x < width; x++) o[x >> 1] |= (BYTE)((x & 1) ? (m[x] & 15) : (m[x] & 15) << 4);
      }
      return;
    case 8:
      for (int x = 0; x < width; x++) o[x] = (BYTE)m[x];
      return;
    case 16:
      if (dstType == TWPT_GRAY) {
        for (int x = 0; x < width; x++) Put16(o, x, workWide ? m[x] : m[x] * 257u);
      } else {
        bool is565 = DibIs565(dst);
        for (int x = 0; x < width; x++, m += 3) {
          unsigned v = is565 ? ((m[0] >> 3) << 11) | ((m[1] >> 2) << 5) | (m[2] >> 3)
                             : ((m[0] >> 3) << 10) | ((m[1] >> 3) << 5) | (m[2] >> 3);
          Put16(o, x, v);
        }
      }
      return;
    case 24:
      for (int x = 0; x < width; x++, m += 3, o += 3) {
        if (dstType == TWPT_CMY) o[0] = (BYTE)(255 - m[0]), o[1] = (BYTE)(255 - m[1]), o[2] = (BYTE)(255 - m[2]);
        else o[0] = (BYTE)m[2], o[1] = (BYTE)m[1], o[2] = (BYTE)m[0];
      }
      return;
    case 32:
      for (int x = 0; x < width; x++, m += 3, o += 4) {
        if (dstType == TWPT_CMYK) {
          int c = 255 - m[0], mg = 255 - m[1], y = 255 - m[2];
          int k = c < mg ? (c < y ? c : y) : (mg < y ? mg : y);
          o[0] = (BYTE)(c - k), o[1] = (BYTE)(mg - k), o[2] = (BYTE)(y - k), o[3] = (BYTE)k;
        } else {
          o[0] = (BYTE)m[2], o[1] = (BYTE)m[1], o[2] = (BYTE)m[0], o[3] = 0;
        }
      }
      return;
    case 48:
      for (int x = 0; x < width; x++, m += 3) {
        for (int c = 0; c < 3; c++) {
          unsigned v = workWide ? m[c] : m[c] * 257u;
          if (dstType == TWPT_CMY) Put16(o, 3 * (size_t)x + c, 65535u - v);
          else Put16(o, 3 * (size_t)x + 2 - c, v);
        }
      }
      return;
    default:
      return;
  }
}

}  // namespace

bool DibConvert(BITMAPINFOHEADER* dst, const BITMAPINFOHEADER* src, const DibConvertOptions* options) {
  if (!dst || !src) return false;
  if (DibWidth(dst) != DibWidth(src) || DibHeight(dst) != DibHeight(src)) return false;
  if (!DibHasPixelData(src) || !DibHasPixelData(dst)) return false;
  dst->biXPelsPerMeter = src->biXPelsPerMeter;
  dst->biYPelsPerMeter = src->biYPelsPerMeter;
  int height = DibHeight(src);

  // Same type, depth and table: row for row, with the source's table.
  if (src->biBitCount == dst->biBitCount && DibPixelType(src) == DibPixelType(dst) &&
      DibTableBytes(src) == DibTableBytes(dst) && DibPixelType(src) >= 0) {
    DibCopyColorTable(dst, src);
    for (int y = 0; y < height; y++) DibPutRow(dst, y, DibRowPointer(src, y));
    return true;
  }

  std::unique_ptr<Converter> c(new (std::nothrow) Converter);
  if (!c) return false;
  c->src = src;
  c->dst = dst;
  DWORD flags = options ? options->flags : 0;
  c->diffuse = (flags & kDibConvertDiffuse) != 0;
  c->threshold = options && options->threshold ? options->threshold : 128;
  if (!c->Prepare()) return false;
  if (!(flags & kDibConvertRowSteps) && c->PrepareDirect()) {
    // Straight into the destination's rows: a direct row writes exactly the
    // row's used bytes, the bits past the last pixel clear.
    for (int y = 0; y < height; y++) c->DirectRow(DibRowPointer(src, y), DibRowPointer(dst, y));
    return true;
  }
  for (int y = 0; y < height; y++) {
    Form form = c->Decode(DibRowPointer(src, y));
    form = c->Map(form);
    c->Encode(form);
    DibPutRow(dst, y, c->out.data());
  }
  return true;
}

HDIB DibConvertToNew(const BITMAPINFOHEADER* src, int pixelType, int depth, const DibConvertOptions* options) {
  // DibConvert writes every row.
  DibOwner hdib(DibCreateUncleared(depth, DibWidth(src), DibHeight(src), pixelType));
  if (!hdib) return nullptr;
  DibView dst(hdib.get());
  bool ok = dst && DibConvert(dst.get(), src, options);
  dst.Unlock();
  if (!ok) return nullptr;
  return DibCompact(hdib.release());  // a built palette may have left part of the table unused
}

bool DibPaletteToGray(HDIB hdib) {
  BYTE gray[256] = {};
  uint32_t oldTable = 0;
  uint64_t image = 0, size = 0;
  {
    DibView bmi(hdib);
    if (!bmi || bmi->biBitCount != 8 || !DibHasPixelData(bmi.get()) || (bmi->biCompression & 0xFF) == BI_BITFIELDS)
      return false;
    int n = DibColorCount(bmi.get());
    if (n > 256) n = 256;
    for (int i = 0; i < n; i++) {
      const RGBQUAD& q = DibColorTable(bmi.get())[i];
      gray[i] = (BYTE)DibGrayOf(q.rgbRed, q.rgbGreen, q.rgbBlue);
    }
    oldTable = DibTableBytes(bmi.get());
    image = DibImageBytes(bmi.get());
    size = (uint64_t)bmi->biSize + 1024 + image;
  }
  // A short table: the block grows (unlocked) so the full ramp fits, then
  // the rows move behind it.
  bool grow = oldTable < 1024;
  if (grow && (size > kDibMaxBlockBytes || !GlobalReAlloc(hdib, (SIZE_T)size, GMEM_MOVEABLE))) return false;
  DibView view(hdib);
  BITMAPINFOHEADER* bmi = view.get();
  if (!bmi) return false;
  if (grow) {
    BYTE* table = (BYTE*)DibColorTable(bmi);
    memmove(table + 1024, table + oldTable, (size_t)image);
    bmi->biClrUsed = 0;
  }
  int width = DibWidth(bmi), height = DibHeight(bmi);
  for (int y = 0; y < height; y++) {
    BYTE* p = DibRowPointer(bmi, y);
    for (int x = 0; x < width; x++) p[x] = gray[p[x]];
  }
  bmi->biClrUsed = 0;
  DibGrayRamp(bmi);
  return true;
}
