// CSkwDetInkScan.h: the first and the last ink pixel of a stretch of a deep
// row (CSkwDetInkScan.cpp).
//
//   CSkwDet_FirstInk, CSkwDet_LastInk
//
// A pixel is ink when one of its first `channels` bytes lies below that
// channel's level in below[]. The content search of page detection walks
// rows beyond a page side this way; the packed form tests 16 bytes a step.
#pragma once

#include <cstdint>

// The smallest (First) or largest (Last) x in [x0, x1) whose pixel of row is
// ink; -1 when none is. bytesPerPixel 1 to 4, channels 1 to 3 (at most
// bytesPerPixel); levels below 0 mark no pixel of that channel.
int32_t CSkwDet_FirstInk(const uint8_t* row, int32_t x0, int32_t x1, int32_t bytesPerPixel, int32_t channels,
                         const int32_t below[3]);
int32_t CSkwDet_LastInk(const uint8_t* row, int32_t x0, int32_t x1, int32_t bytesPerPixel, int32_t channels,
                        const int32_t below[3]);
