// Row and pixel readers of every depth and pixel type.
//
// A reader is chosen once per bitmap and channel: the colour table is turned
// into a 256-entry lookup of levels (or of one channel's byte), so 1-, 4- and
// 8-bit rows cost one table read per pixel. The gray of a gray entry (v, v, v)
// is v itself, so the lookup reads an identity ramp, a 4-bit ramp of
// multiples of 17 and any other gray table exactly. 1-bit rows expand eight
// pixels at a time: whole bytes read 255 for a set bit and 0 for a clear one
// (inverted when entry 0 is not black), the pixels of the last partial byte
// read the gray of their own entry.

#include "scanlib/dib/dib_read.h"

#include <cstring>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

#include "engine/core/toolkit/CpuFeatures.h"

namespace {

#if defined(__SSE2__)
// Four pixels a round: the bytes are spread to 16-bit (blue, green) and
// (red, 0) pairs, and one multiply-add per pair gives 32-bit weighted sums,
// exactly the scalar ones. The 16-byte load reads 4 bytes past the last
// pixel of a round, so the rounds stop two pixels short of the end.
__attribute__((target("ssse3"))) int GrayRow24Ssse3(const BYTE* bgr, int n, BYTE* out) {
  // The three weights add up to 6882 + 23593 + 2293 = 32768, that is 2^15, so the shift by 15
  // below turns white into exactly 255. _mm_set_epi16 lists the highest lane first, which puts
  // blue's weight in the even lanes and green's in the odd ones, matching the shuffle.
  const __m128i blueGreenWeights = _mm_set_epi16(23593, 2293, 23593, 2293, 23593, 2293, 23593, 2293);
  const __m128i redWeights = _mm_set_epi16(0, 6882, 0, 6882, 0, 6882, 0, 6882);
  // An index of -1 makes the shuffle write a zero byte, which widens each sample to 16 bits
  // without a separate unpack. Bytes 0 to 11 of the load are used, the last four are not.
  const __m128i blueGreen = _mm_setr_epi8(0, -1, 1, -1, 3, -1, 4, -1, 6, -1, 7, -1, 9, -1, 10, -1);
  const __m128i red = _mm_setr_epi8(2, -1, -1, -1, 5, -1, -1, -1, 8, -1, -1, -1, 11, -1, -1, -1);
  int x = 0;
  // The bound is x + 6 because 16 bytes are loaded: five remaining pixels hold only 15. For n = 9
  // one round runs and five pixels are left to the caller.
  for (; x + 6 <= n; x += 4) {
    __m128i v = _mm_loadu_si128((const __m128i*)(bgr + 3 * x));
    __m128i sum = _mm_add_epi32(_mm_madd_epi16(_mm_shuffle_epi8(v, blueGreen), blueGreenWeights),
                                _mm_madd_epi16(_mm_shuffle_epi8(v, red), redWeights));
    // Each sum is at most 255 * 32768, so the shifted values lie in 0 to 255 and neither pack
    // below saturates.
    __m128i gray = _mm_srli_epi32(sum, 15);
    gray = _mm_packs_epi32(gray, gray);
    gray = _mm_packus_epi16(gray, gray);
    uint32_t four = (uint32_t)_mm_cvtsi128_si32(gray);
    memcpy(out + x, &four, 4);
  }
  // The count of pixels written, a multiple of four. DibGrayOfRow24 carries on from there, so a
  // form may stop early but must never report more than it wrote.
  return x;
}

#endif

// Reporting zero pixels done leaves the whole row to the scalar loop of DibGrayOfRow24.
int GrayRow24None(const BYTE*, int, BYTE*) { return 0; }

// The gray rows' form, chosen once (CpuFeatures.h).
using GrayRunFn = int (*)(const BYTE*, int, BYTE*);
CpuKernel<GrayRunFn> g_grayRun{[]([[maybe_unused]] CpuForms f) -> GrayRunFn {
#if defined(__SSE2__)
  // The comparison relies on the forms being ordered, a higher one including what the lower ones
  // can run.
  if (f >= CPU_FORMS_SSSE3) return GrayRow24Ssse3;
#endif
  return GrayRow24None;
}};

// kExpandBits[b] holds the eight pixels of byte b, 255 for a set bit.
struct ExpandTable {
  BYTE v[256][8];
  // The top bit is the leftmost pixel: b = 0xA0 gives 255, 0, 255 and then five zeros.
  constexpr ExpandTable() : v() {
    for (int b = 0; b < 256; b++)
      for (int i = 0; i < 8; i++) v[b][i] = (b & (0x80 >> i)) ? 255 : 0;
  }
};
constexpr ExpandTable kExpandBits;

// Scales 0..31 to 0..255, the 15 rounding to nearest: 1 gives 270 / 31 = 8, 16 gives 4095 / 31 =
// 132 and 31 gives 255.
inline int Widen5(int c) { return (c * 255 + 15) / 31; }

// 16-bit sample to 8 bits, carrying the remainder along the row.
inline BYTE Reduce16(unsigned sample, int& carry) {
  // What the shift drops goes to the next pixel, so a run keeps its mean level. Two samples of
  // 4736 (18.5 * 256) starting with carry 0 give 18 with 128 carried, then 4864 >> 8 = 19 with
  // nothing carried.
  int out = (int)((carry + sample) >> 8);
  if (out > 255) out = 255;
  carry = carry + (int)sample - 256 * out;
  // Only a capped output can leave more than 255: sample 65535 with carry 255 gives 65790 - 65280
  // = 510. The cap keeps a long white run from piling up a remainder that would brighten the
  // darker pixels after it.
  if (carry > 255) carry = 255;
  return (BYTE)out;
}

// Built from single bytes, low byte first, so the row pointer needs no 16-bit alignment.
inline uint16_t Sample16(const BYTE* p, int i) { return (uint16_t)(p[2 * i] | (p[2 * i + 1] << 8)); }

// Adds the black ink to one colour ink, caps the sum at full ink and inverts it to light: 50 and
// 30 give 175, 200 and 100 give 0.
inline BYTE Inked(int ink, int black) {
  int s = ink + black;
  return (BYTE)(255 - (s > 255 ? 255 : s));
}

int TableEntries(const BITMAPINFOHEADER* bmi) {
  // With BI_BITFIELDS the words after the header are channel masks, not colours, so no entries are
  // reported and Entry answers black.
  if ((bmi->biCompression & 0xFF) == BI_BITFIELDS) return 0;
  int n = DibColorCount(bmi);
  // The table is cut to what the depth can index, so a header claiming more colours than that has
  // no effect here.
  int max = bmi->biBitCount <= 8 ? 1 << bmi->biBitCount : 256;
  return n < max ? n : max;
}

// Entry i of the table, black for indices the table does not hold.
inline RGBQUAD Entry(const BITMAPINFOHEADER* bmi, int n, int i) {
  return i < n ? DibColorTable(bmi)[i] : RGBQUAD{0, 0, 0, 0};
}

// Pixels are packed from the high bits down. At depth 1, x = 10 is bit 5 of byte 1; at depth 4 an
// even x is the high nibble.
inline int IndexAt(const BYTE* p, int x, int depth) {
  switch (depth) {
    case 1: return (p[x >> 3] >> (7 - (x & 7))) & 1;
    case 4: return (x & 1) ? (p[x >> 1] & 15) : (p[x >> 1] >> 4);
    default: return p[x];
  }
}

// ---- RGB ------------------------------------------------------------------

void RowRGB(const BITMAPINFOHEADER* bmi, int row, BYTE* out) {
  int width = DibWidth(bmi), depth = bmi->biBitCount;
  // This test must come before DibRowPointer. A bad row or a block without pixels gives a black
  // row, so the caller's buffer is filled in every case.
  if (row < 0 || row >= DibHeight(bmi) || !DibHasPixelData(bmi)) {
    memset(out, 0, (size_t)width * 3);
    return;
  }
  const BYTE* p = DibRowPointer(bmi, row);
  bool cmy = DibIsCmyMarked(bmi);
  switch (depth) {
    case 1:
    case 4:
    case 8: {
      int n = TableEntries(bmi);
      for (int x = 0; x < width; x++, out += 3) {
        RGBQUAD q = Entry(bmi, n, IndexAt(p, x, depth));
        out[0] = q.rgbRed, out[1] = q.rgbGreen, out[2] = q.rgbBlue;
      }
      break;
    }
    case 16:
      if (DibPixelType(bmi) == TWPT_GRAY) {
        // The carry starts at zero in each row, so a row's bytes depend on that row alone and rows
        // can be read in any order.
        int carry = 0;
        for (int x = 0; x < width; x++, out += 3) out[0] = out[1] = out[2] = Reduce16(Sample16(p, x), carry);
      } else {
        for (int x = 0; x < width; x++, out += 3) {
          int v = Sample16(p, x);
          out[0] = (BYTE)Widen5((v >> 10) & 31), out[1] = (BYTE)Widen5((v >> 5) & 31), out[2] = (BYTE)Widen5(v & 31);
        }
      }
      break;
    case 24:
      for (int x = 0; x < width; x++, out += 3, p += 3) {
        // CMY samples are stored in output order and only need inverting, while RGB samples are
        // stored blue first and are swapped.
        if (cmy) out[0] = (BYTE)(255 - p[0]), out[1] = (BYTE)(255 - p[1]), out[2] = (BYTE)(255 - p[2]);
        else out[0] = p[2], out[1] = p[1], out[2] = p[0];
      }
      break;
    case 32:
      for (int x = 0; x < width; x++, out += 3, p += 4) {
        if (cmy) out[0] = Inked(p[0], p[3]), out[1] = Inked(p[1], p[3]), out[2] = Inked(p[2], p[3]);
        else out[0] = p[2], out[1] = p[1], out[2] = p[0];
      }
      break;
    case 48: {
      // One remainder per channel; a shared one would leak one colour's rounding into another.
      int carry[3] = {0, 0, 0};
      for (int x = 0; x < width; x++, out += 3, p += 6) {
        for (int c = 0; c < 3; c++) {
          // CMY is inverted at 16 bits, before the reduction, so the carried remainder is one of
          // light, as for RGB.
          unsigned s = cmy ? 65535u - Sample16(p, c) : Sample16(p, 2 - c);
          out[c] = Reduce16(s, carry[c]);
        }
      }
      break;
    }
    default:
      memset(out, 0, (size_t)width * 3);
  }
}

// ---- gray -----------------------------------------------------------------

void GrayZero(const DibRowReader& r, int, BYTE* out) { memset(out, 0, (size_t)r.width); }

void Gray1(const DibRowReader& r, int row, BYTE* out) {
  const BYTE* p = DibRowPointer(r.bmi, row);
  int whole = r.width / 8;
  // Inverting the byte before the lookup swaps black and white. With g0 = 255 and a byte of 0xF0
  // the lookup index is 0x0F: four black pixels, then four white ones.
  BYTE inv = r.g0 > 0 ? 0xFF : 0;
  for (int i = 0; i < whole; i++) memcpy(out + 8 * i, kExpandBits.v[p[i] ^ inv], 8);
  // The last width % 8 pixels are taken bit by bit, so out is not written past width. Here entries
  // that are neither black nor white show their true gray.
  for (int x = whole * 8; x < r.width; x++) out[x] = (BYTE)(((p[x >> 3] >> (7 - (x & 7))) & 1) ? r.g1 : r.g0);
}

void GrayIndexed(const DibRowReader& r, int row, BYTE* out) {
  const BYTE* p = DibRowPointer(r.bmi, row);
  if (r.depth == 8) {
    for (int x = 0; x < r.width; x++) out[x] = r.lut[p[x]];
  } else if (r.depth == 4) {
    for (int x = 0; x < r.width; x++) out[x] = r.lut[IndexAt(p, x, 4)];
  } else {
    // 1-bit gray goes through Gray1, so this branch serves the red, green and blue channels of
    // 1-bit colour bitmaps.
    for (int x = 0; x < r.width; x++) out[x] = r.lut[IndexAt(p, x, 1)];
  }
}

// An 8-bit row whose table reads every index as itself (the identity ramp).
void GrayIdentity8(const DibRowReader& r, int row, BYTE* out) { memcpy(out, DibRowPointer(r.bmi, row), (size_t)r.width); }

void Gray16(const DibRowReader& r, int row, BYTE* out) {
  const BYTE* p = DibRowPointer(r.bmi, row);
  // No remainder is carried here, unlike in RowRGB: two samples of 4736 read 18 and 18, where
  // RowRGB gives 18 and 19.
  if (r.graySamples) {  // the high byte of each level
    for (int x = 0; x < r.width; x++) out[x] = p[2 * x + 1];
    return;
  }
  for (int x = 0; x < r.width; x++) {
    int v = Sample16(p, x);
    out[x] = (BYTE)DibGrayOf(Widen5((v >> 10) & 31), Widen5((v >> 5) & 31), Widen5(v & 31));
  }
}

void Gray24(const DibRowReader& r, int row, BYTE* out) {
  const BYTE* p = DibRowPointer(r.bmi, row);
  if (r.cmy) {
    // DibGrayOfRow24 takes plain blue, green, red bytes, so inverted samples need their own loop.
    for (int x = 0; x < r.width; x++, p += 3) out[x] = (BYTE)DibGrayOf(255 - p[0], 255 - p[1], 255 - p[2]);
  } else {
    DibGrayOfRow24(p, r.width, out);
  }
}

// The fourth byte counts as black ink for CMYK and is ignored for RGB.
void Gray32(const DibRowReader& r, int row, BYTE* out) {
  const BYTE* p = DibRowPointer(r.bmi, row);
  if (r.cmy) {
    for (int x = 0; x < r.width; x++, p += 4)
      out[x] = (BYTE)DibGrayOf(Inked(p[0], p[3]), Inked(p[1], p[3]), Inked(p[2], p[3]));
  } else {
    for (int x = 0; x < r.width; x++, p += 4) out[x] = (BYTE)DibGrayOf(p[2], p[1], p[0]);
  }
}

void Gray48(const DibRowReader& r, int row, BYTE* out) {
  const BYTE* p = DibRowPointer(r.bmi, row);
  for (int x = 0; x < r.width; x++, p += 6) {
    unsigned red, green, blue;
    if (r.cmy) red = 65535u - Sample16(p, 0), green = 65535u - Sample16(p, 1), blue = 65535u - Sample16(p, 2);
    else red = Sample16(p, 2), green = Sample16(p, 1), blue = Sample16(p, 0);
    // The weighting is done on the full 16-bit samples, and since the weights add up to 32768 the
    // result stays within 65535.
    uint32_t g = (uint32_t)(((uint64_t)6882 * red + (uint64_t)23593 * green + (uint64_t)2293 * blue) >> 15);
    // This divides by 257 and truncates, so a level of v * 257 gives exactly v, while 256 still
    // reads 0. It is not the same as taking the high byte.
    out[x] = (BYTE)(g * 255 / 65535);
  }
}

// ---- channels -------------------------------------------------------------

void ChannelIndexed(const DibRowReader& r, int row, BYTE* out) { GrayIndexed(r, row, out); }

void ChannelDirect(const DibRowReader& r, int row, BYTE* out) {
  const BYTE* p = DibRowPointer(r.bmi, row);
  int c = r.channel - 1;  // 0 red, 1 green, 2 blue
  switch (r.depth) {
    case 16:
      // The shift is 10 for red, 5 for green and 0 for blue.
      for (int x = 0; x < r.width; x++) out[x] = (BYTE)Widen5((Sample16(p, x) >> (10 - 5 * c)) & 31);
      break;
    case 24:
      for (int x = 0; x < r.width; x++, p += 3) out[x] = r.cmy ? (BYTE)(255 - p[c]) : p[2 - c];
      break;
    case 32:
      for (int x = 0; x < r.width; x++, p += 4) out[x] = r.cmy ? Inked(p[c], p[3]) : p[2 - c];
      break;
    case 48: {
      // Run over one channel from zero, this carry gives the same bytes as that channel in RowRGB.
      int carry = 0;
      for (int x = 0; x < r.width; x++, p += 6)
        out[x] = Reduce16(r.cmy ? 65535u - Sample16(p, c) : Sample16(p, 2 - c), carry);
      break;
    }
    default:
      memset(out, 0, (size_t)r.width);
  }
}

void Colorful(const DibRowReader& r, int row, BYTE* out) {
  const BYTE* rgb;
  // The spread between the largest and smallest sample does not depend on their order, so
  // blue-first rows are read straight from the bitmap. The condition must agree with the one in
  // DibRowReaderFor that allocates scratch, or a null buffer would be used here.
  bool bgr = r.depth == 24 && !r.cmy;
  if (bgr) {
    rgb = DibRowPointer(r.bmi, row);
  } else {
    RowRGB(r.bmi, row, r.scratch.get());
    rgb = r.scratch.get();
  }
  for (int x = 0; x < r.width; x++, rgb += 3) {
    int a = rgb[0], b = rgb[1], c = rgb[2];
    int hi = a > b ? (a > c ? a : c) : (b > c ? b : c);
    int lo = a < b ? (a < c ? a : c) : (b < c ? b : c);
    // For example 200, 120, 90 gives 110, and any gray pixel gives 0.
    out[x] = (BYTE)(hi - lo);
  }
}

void Hue(const DibRowReader& r, int row, BYTE* out) {
  RowRGB(r.bmi, row, r.scratch.get());
  const BYTE* rgb = r.scratch.get();
  for (int x = 0; x < r.width; x++, rgb += 3) out[x] = (BYTE)DibHueOf(rgb[0], rgb[1], rgb[2]);
}

// A reader whose row argument is checked once here, not in every branch.
void Checked(const DibRowReader& r, int row, BYTE* out, DibRowReadFn fn) {
  if (row < 0 || row >= DibHeight(r.bmi)) {
    memset(out, 0, (size_t)r.width);
    return;
  }
  fn(r, row, out);
}

}  // namespace

int DibHueOf(int red, int green, int blue) {
  int c[3] = {red, green, blue};
  int hi = 0, lo = 0;
  for (int i = 1; i < 3; i++) {
    if (c[i] > c[hi]) hi = i;
    if (c[i] < c[lo]) lo = i;
  }
  // The indices are equal only when all three samples are, since the comparisons above are strict.
  // A gray has no hue, and returning here also avoids dividing by zero.
  if (hi == lo) return 0;
  int hue = (c[(hi + 1) % 3] - c[(hi + 2) % 3]) * 60 / (c[hi] - c[lo]) + 60 * (1 << hi);
  return hue * 255 / 360;
}

void DibGrayOfRow24(const BYTE* bgr, int n, BYTE* out) {
  // The kernel does as many pixels as it can and the scalar loop finishes from that pixel, so rows
  // of any length work, even those too short for one round.
  int x = g_grayRun()(bgr, n, out);
  for (const BYTE* p = bgr + 3 * x; x < n; x++, p += 3) out[x] = (BYTE)DibGrayOf(p[2], p[1], p[0]);
}

// The reader keeps the bitmap pointer, so the bitmap must stay locked in place while the reader is
// used. False means only that the scratch row could not be allocated; the reader then still works
// and gives zero rows.
bool DibRowReaderFor(const BITMAPINFOHEADER* bmi, int channel, DibRowReader* r) {
  r->bmi = bmi;
  r->channel = channel;
  r->width = DibWidth(bmi);
  r->depth = bmi->biBitCount;
  r->scratch.reset();
  r->graySamples = false;
  int type = DibPixelType(bmi);
  r->cmy = type == TWPT_CMY || type == TWPT_CMYK;
  // This relies on the order of the TWAIN pixel types, where black-and-white and gray come before
  // RGB.
  bool colour = type >= TWPT_RGB;
  // Set first, so that each early return below leaves a reader that can be called and fills rows
  // with zeros.
  r->read = GrayZero;
  if (!DibHasPixelData(bmi) || channel < 0 || channel > 5) return true;
  // Black-and-white and gray bitmaps have neither colour spread nor hue, so channels 4 and 5 read
  // zero.
  if (!colour && channel >= 4) return true;
  int n = TableEntries(bmi);
  // Without colour, channels 1 to 3 are the gray itself, so they share the gray readers.
  if (channel == 0 || !colour) {
    switch (r->depth) {
      case 1:
        r->g0 = DibGrayOf(Entry(bmi, n, 0).rgbRed, Entry(bmi, n, 0).rgbGreen, Entry(bmi, n, 0).rgbBlue);
        r->g1 = DibGrayOf(Entry(bmi, n, 1).rgbRed, Entry(bmi, n, 1).rgbGreen, Entry(bmi, n, 1).rgbBlue);
        r->read = Gray1;
        return true;
      case 4:
      case 8: {
        bool identity = r->depth == 8;
        for (int i = 0; i < 256; i++) {
          RGBQUAD q = Entry(bmi, n, i);
          r->lut[i] = (BYTE)DibGrayOf(q.rgbRed, q.rgbGreen, q.rgbBlue);
          // All 256 entries must match. A ramp of 200 entries fails at index 200, which Entry
          // reads as black, so a short table never takes the plain copy.
          identity = identity && r->lut[i] == i;
        }
        r->read = identity ? GrayIdentity8 : GrayIndexed;
        return true;
      }
      case 16:
        r->graySamples = type == TWPT_GRAY;
        r->read = Gray16;
        return true;
      case 24: r->read = Gray24; return true;
      case 32: r->read = Gray32; return true;
      case 48: r->read = Gray48; return true;
      default: return true;
    }
  }
  if (channel <= 3) {
    if (r->depth <= 8) {
      for (int i = 0; i < 256; i++) {
        RGBQUAD q = Entry(bmi, n, i);
        r->lut[i] = channel == 1 ? q.rgbRed : channel == 2 ? q.rgbGreen : q.rgbBlue;
      }
      r->read = ChannelIndexed;
    } else {
      r->read = ChannelDirect;
    }
    return true;
  }
  // Colorful reads plain 24-bit RGB in place; the other cases of channels 4 and 5 first convert
  // the row into scratch.
  if (channel == 5 || r->depth != 24 || r->cmy) {
    r->scratch.reset(new (std::nothrow) BYTE[(size_t)r->width * 3 + 3]);
    if (!r->scratch) {
      // Hue and Colorful would write through the null scratch, so the zero reader takes their
      // place. DibReadRowChannel ignores the result and depends on this.
      r->read = GrayZero;
      return false;
    }
  }
  r->read = channel == 4 ? Colorful : Hue;
  return true;
}

void DibReadRow(const DibRowReader& r, int row, BYTE* out) {
  if (r.read) Checked(r, row, out, r.read);
}

const BYTE* DibRowInPlace(const DibRowReader& r, int row) {
  // The pointer is lent from the bitmap and saves a copy when the stored bytes already are the
  // gray levels. Null tells the caller to use DibReadRow instead.
  if (r.read != GrayIdentity8 || row < 0 || row >= DibHeight(r.bmi)) return nullptr;
  return DibRowPointer(r.bmi, row);
}

void DibReadRowGray(const BITMAPINFOHEADER* bmi, int row, BYTE* out) { DibReadRowChannel(bmi, row, out, 0); }

void DibReadRowChannel(const BITMAPINFOHEADER* bmi, int row, BYTE* out, int channel) {
  // The reader, with its 256-entry lookup for indexed gray, is built anew on each call. Loops over
  // many rows do better with one DibRowReaderFor and DibReadRow.
  DibRowReader r;
  DibRowReaderFor(bmi, channel, &r);
  Checked(r, row, out, r.read);
}

void DibReadRowRGB(const BITMAPINFOHEADER* bmi, int row, BYTE* out) { RowRGB(bmi, row, out); }

void DibReadPixelRGB(const BITMAPINFOHEADER* bmi, int x, int row, BYTE rgb[3]) {
  // Zeroed first, so a position outside the bitmap or an unsupported depth reads black.
  rgb[0] = rgb[1] = rgb[2] = 0;
  if (x < 0 || x >= DibWidth(bmi) || row < 0 || row >= DibHeight(bmi) || !DibHasPixelData(bmi)) return;
  const BYTE* p = DibRowPointer(bmi, row);
  int depth = bmi->biBitCount;
  bool cmy = DibIsCmyMarked(bmi);
  switch (depth) {
    case 1:
    case 4:
    case 8: {
      RGBQUAD q = Entry(bmi, TableEntries(bmi), IndexAt(p, x, depth));
      rgb[0] = q.rgbRed, rgb[1] = q.rgbGreen, rgb[2] = q.rgbBlue;
      return;
    }
    case 16: {
      int v = Sample16(p, x);
      if (DibPixelType(bmi) == TWPT_GRAY) {
        // A single pixel has no left neighbour to take a remainder from, so the result can be one
        // lower than the same pixel in RowRGB.
        int carry = 0;
        rgb[0] = rgb[1] = rgb[2] = Reduce16((unsigned)v, carry);
      } else {
        rgb[0] = (BYTE)Widen5((v >> 10) & 31), rgb[1] = (BYTE)Widen5((v >> 5) & 31), rgb[2] = (BYTE)Widen5(v & 31);
      }
      return;
    }
    case 24:
      p += (size_t)x * 3;
      if (cmy) rgb[0] = (BYTE)(255 - p[0]), rgb[1] = (BYTE)(255 - p[1]), rgb[2] = (BYTE)(255 - p[2]);
      else rgb[0] = p[2], rgb[1] = p[1], rgb[2] = p[0];
      return;
    case 32:
      p += (size_t)x * 4;
      if (cmy) rgb[0] = Inked(p[0], p[3]), rgb[1] = Inked(p[1], p[3]), rgb[2] = Inked(p[2], p[3]);
      else rgb[0] = p[2], rgb[1] = p[1], rgb[2] = p[0];
      return;
    case 48:
      p += (size_t)x * 6;
      for (int c = 0; c < 3; c++) {
        int carry = 0;
        rgb[c] = Reduce16(cmy ? 65535u - Sample16(p, c) : Sample16(p, 2 - c), carry);
      }
      return;
    default:
      return;
  }
}

void DibReadPixelGray(const BITMAPINFOHEADER* bmi, int x, int row, BYTE* gray) {
  DibReadPixelChannel(bmi, x, row, 0, gray);
}

void DibReadPixelChannel(const BITMAPINFOHEADER* bmi, int x, int row, int channel, BYTE* value) {
  *value = 0;
  if (x < 0 || x >= DibWidth(bmi) || row < 0 || row >= DibHeight(bmi) || !DibHasPixelData(bmi)) return;
  int type = DibPixelType(bmi);
  int depth = bmi->biBitCount;
  if (type < TWPT_RGB && channel >= 4) return;
  if (channel == 0 || type < TWPT_RGB) {
    // Gray: the row reader's rule for this pixel.
    if (depth == 1) {
      // Built only for the gray of the two entries, so that this pixel follows the same rule as
      // Gray1.
      DibRowReader r;
      DibRowReaderFor(bmi, 0, &r);
      const BYTE* p = DibRowPointer(bmi, row);
      bool set = (p[x >> 3] >> (7 - (x & 7))) & 1;
      // With a width of 12, r.width & ~7 is 8: pixels 0 to 7 read pure black or white, pixels 8 to
      // 11 the gray of their entry.
      if (x < (r.width & ~7)) *value = (BYTE)((set ? 255 : 0) ^ (r.g0 > 0 ? 255 : 0));
      else *value = (BYTE)(set ? r.g1 : r.g0);
      return;
    }
    if (depth == 16 && type == TWPT_GRAY) {
      *value = DibRowPointer(bmi, row)[2 * x + 1];
      return;
    }
    // Weighted at 16 bits as in Gray48; going through DibReadPixelRGB would round each channel
    // first and could give another level.
    if (depth == 48) {
      const BYTE* p = DibRowPointer(bmi, row) + (size_t)x * 6;
      bool cmy = DibIsCmyMarked(bmi);
      unsigned s[3];
      for (int c = 0; c < 3; c++) s[c] = cmy ? 65535u - Sample16(p, c) : Sample16(p, 2 - c);
      uint32_t g = (uint32_t)(((uint64_t)6882 * s[0] + (uint64_t)23593 * s[1] + (uint64_t)2293 * s[2]) >> 15);
      *value = (BYTE)(g * 255 / 65535);
      return;
    }
    BYTE rgb[3];
    DibReadPixelRGB(bmi, x, row, rgb);
    *value = (BYTE)DibGrayOf(rgb[0], rgb[1], rgb[2]);
    return;
  }
  BYTE rgb[3];
  DibReadPixelRGB(bmi, x, row, rgb);
  switch (channel) {
    case 1: case 2: case 3: *value = rgb[channel - 1]; return;
    case 4: {
      int hi = rgb[0], lo = rgb[0];
      for (int c = 1; c < 3; c++) hi = rgb[c] > hi ? rgb[c] : hi, lo = rgb[c] < lo ? rgb[c] : lo;
      *value = (BYTE)(hi - lo);
      return;
    }
    case 5: *value = (BYTE)DibHueOf(rgb[0], rgb[1], rgb[2]); return;
    // Other channel numbers keep the zero set at the start.
    default: return;
  }
}
