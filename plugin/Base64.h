// Base64 text of binary data, the form every binary exchange with the page
// takes.
//
//   Base64Encode, Base64EncodedLength, Base64Decode, SecureWipe
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Standard Base64 (RFC 4648 alphabet, "=" padding, no line breaks) of n
// bytes, replacing the output. False when the text would be larger than
// kMaxBase64Text or cannot be allocated; the output is then empty.
bool Base64Encode(const void* bytes, size_t n, std::string& out);
// 4 x ((n + 2) / 3), in 64 bits.
uint64_t Base64EncodedLength(uint64_t n);
// The largest Base64 text handed to the page: it must fit a script string
// (32-bit length) with room to spare.
constexpr uint64_t kMaxBase64Text = uint64_t{1} << 31;

// Decodes the text into a new buffer (the caller frees it with free()):
// the decoded length, with a zero byte after the data; 0 and no buffer for
// text without a whole group or when memory runs out. Characters below the
// blank and bytes from 0x80 up are skipped between groups (line breaks);
// inside a group a character outside the alphabet adds nothing.
size_t Base64Decode(const std::string& text, unsigned char** out);

// Overwrites memory in a way the compiler cannot drop (key material).
void SecureWipe(void* p, size_t n);
void SecureWipe(std::string& s);
