// TestImage.h: engine images for the tests. They are held in the engine's
// own owner (ImageOwner), so a test releases every image on every way out.
//
//   MakeImage   a zeroed image of the given kind and size
#pragma once

#include <cstdlib>

#include "engine/core/base/EngineImage.h"

namespace test_support {

// A zeroed image; the test aborts when it cannot be allocated (a fixture
// that is not there would only make every later check meaningless).
inline ImageOwner MakeImage(int bits, int channels, int width, int height, int xDpi = 300, int yDpi = 300,
                            int minStride = -1) {
    ImageOwner image;
    if (Image_Alloc(image.get(), bits, channels, minStride, width, height, xDpi, yDpi, 1) != 0) std::abort();
    return image;
}

}  // namespace test_support
