// CodecRows.h: the row conversions image files need on the way in and out.
//
//   SwapRedBlue        three-byte pixels with their first and third bytes
//                      exchanged (blue, green, red <-> red, green, blue)
//   InvertBytes        every byte inverted (a bilevel row whose set bit is
//                      black <-> one whose set bit is white)
//
// Each has a plain form beside it, giving the same bytes a pixel or a byte at
// a time. src and dst are either the same row or rows that do not overlap.
#pragma once

#include <cstddef>
#include <cstdint>

namespace codec {

void SwapRedBlue(const uint8_t* src, uint8_t* dst, size_t pixels);
void SwapRedBluePlain(const uint8_t* src, uint8_t* dst, size_t pixels);

void InvertBytes(const uint8_t* src, uint8_t* dst, size_t bytes);
void InvertBytesPlain(const uint8_t* src, uint8_t* dst, size_t bytes);

}  // namespace codec
