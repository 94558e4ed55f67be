// Base64 encoding and decoding, and the wipe for key material.
#include "plugin/Base64.h"

#include <string.h>

#include <cstdlib>
#include <new>

namespace {

// Converts binary data to Base64 text and back, and overwrites buffers that held sensitive bytes.
// Encoding sizes the output first and then fills it by index; decoding counts characters to find
// the length, allocates once and then decodes group by group. The functions share no state beyond
// this constant alphabet.
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
static_assert(sizeof kAlphabet == 65, "64 digits and the terminator");

// The value of a Base64 digit ("=" counts 0), or -1 for any other character.
int DigitValue(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  if (c == '=') return 0;
  return -1;
}

}  // namespace

// Rounds up to whole groups of three bytes: 1 and 3 bytes give 4 characters, 4 bytes give 8.
uint64_t Base64EncodedLength(uint64_t n) { return 4 * ((n + 2) / 3); }

bool Base64Encode(const void* bytes, size_t n, std::string& out) {
  out.clear();
  uint64_t length = Base64EncodedLength(n);
  // Checked before the resize, so an oversized request fails without an allocation.
  if (length > kMaxBase64Text) return false;
  try {
    out.resize(static_cast<size_t>(length));
  } catch (const std::bad_alloc&) {
    return false;
  }
  const unsigned char* in = static_cast<const unsigned char*>(bytes);
  size_t o = 0, i = 0;
  for (; i + 3 <= n; i += 3) {
    // Three bytes form 24 bits, read back as four 6-bit digits: "Man" (77, 97, 110) gives 19, 22,
    // 5, 46, which is "TWFu".
    uint32_t v = (uint32_t{in[i]} << 16) | (uint32_t{in[i + 1]} << 8) | in[i + 2];
    out[o++] = kAlphabet[(v >> 18) & 63];
    out[o++] = kAlphabet[(v >> 12) & 63];
    out[o++] = kAlphabet[(v >> 6) & 63];
    out[o++] = kAlphabet[v & 63];
  }
  // One or two bytes remain: "M" becomes "TQ==" and "Ma" becomes "TWE=".
  if (i < n) {
    uint32_t v = uint32_t{in[i]} << 16;
    if (i + 1 < n) v |= uint32_t{in[i + 1]} << 8;
    out[o++] = kAlphabet[(v >> 18) & 63];
    out[o++] = kAlphabet[(v >> 12) & 63];
    out[o++] = i + 1 < n ? kAlphabet[(v >> 6) & 63] : '=';
    out[o++] = '=';
  }
  return true;
}

size_t Base64Decode(const std::string& text, unsigned char** out) {
  if (!out) return 0;
  *out = nullptr;
  const unsigned char* s = reinterpret_cast<const unsigned char*>(text.c_str());
  size_t len = text.size();
  // Count the printable characters before the first "=" (or the end).
  size_t count = 0, pos = 0;
  for (; pos < len && s[pos] != '='; ++pos)
    if (s[pos] >= 0x21 && s[pos] <= 0x7F) ++count;
  size_t pad = 0;
  // "TWE=" has count 3 and pad 1, hence one group and a length of 3 - 1 = 2.
  if (pos < len && s[pos] == '=') pad = (pos + 1 < len && s[pos + 1] == '=') ? 2 : 1;
  size_t groups = (count + pad) / 4;
  if (groups < 1) return 0;
  size_t length = 3 * groups - pad;
  unsigned char* buffer = static_cast<unsigned char*>(std::malloc(length + 4));
  if (!buffer) return 0;
  size_t at = 0, o = 0;
  for (size_t g = 0; g < groups; ++g) {
    while (at < len && (s[at] < 0x20 || s[at] >= 0x80)) ++at;
    uint32_t v = 0;
    for (int k = 0; k < 4; ++k) {
      unsigned char c = at < len ? s[at] : 0;
      if (at < len) ++at;
      int d = DigitValue(c);
      if (d >= 0) v = (v << 6) | static_cast<uint32_t>(d);
    }
    // Only the last group gives up bytes for padding, which keeps the writes equal to length.
    size_t take = g + 1 == groups ? 3 - pad : 3;
    unsigned char three[3] = {static_cast<unsigned char>(v >> 16), static_cast<unsigned char>(v >> 8),
                              static_cast<unsigned char>(v)};
    for (size_t k = 0; k < take; ++k) buffer[o++] = three[k];
  }
  buffer[o] = 0;
  *out = buffer;
  return length;
}

void SecureWipe(void* p, size_t n) {
  if (p && n) explicit_bzero(p, n);
}

void SecureWipe(std::string& s) {
  // The wipe comes before clear(), which resets the size without erasing the characters.
  SecureWipe(s.data(), s.size());
  s.clear();
}
