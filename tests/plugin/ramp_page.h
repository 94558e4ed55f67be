// A test page: a bitmap of a byte ramp, so that every encoder has content.
#pragma once

#include "scanlib/dib/dib_owner.h"

namespace plugintest {

// 24 bits RGB, 8 bits gray or 1 bit black and white.
inline HDIB MakeRampPage(int width, int height, int depth = 24) {
  HDIB h = DibCreate(depth, width, height, depth == 24 ? 2 : (depth == 8 ? 1 : 0));
  if (!h) return nullptr;
  DibView bmi(h);
  unsigned char* bits = bmi.bits();
  int stride = static_cast<int>(DibStride(bmi.get()));
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < stride; ++x) bits[y * stride + x] = static_cast<unsigned char>((x * 7 + y * 3) & 0xFF);
  return h;
}

}  // namespace plugintest
