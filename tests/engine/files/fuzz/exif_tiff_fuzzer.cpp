// libFuzzer target over the Exif reader and the TIFF page counter.
#include <cstddef>
#include <cstdint>

#include "../FuzzTargets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return filestest::FuzzExifAndTiffCount(data, size);
}
