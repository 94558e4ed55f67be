// ByteMap.cpp: the plain form of ByteMap_Row and the choice of form (see
// ByteMap.h; the wide form is in ByteMapAvx2.cpp).
#include "engine/core/toolkit/ByteMap.h"

#include "engine/core/toolkit/ByteMapAvx2.h"
#include "engine/core/toolkit/CpuFeatures.h"

namespace {

size_t NoForm(const uint8_t*, uint8_t*, size_t) { return 0; }

// The map's form, chosen once (CpuFeatures.h).
using MapRunFn = size_t (*)(const uint8_t*, uint8_t*, size_t);
CpuKernel<MapRunFn> g_mapRun{[]([[maybe_unused]] CpuForms f) -> MapRunFn {
#if defined(CPU_WIDE_FORMS)
    if (f >= CPU_FORMS_AVX2) return ByteMap_RowAvx2;
#endif
    return NoForm;
}};

}  // namespace

void ByteMap_RowPlain(const uint8_t map[256], uint8_t* bytes, size_t n) {
    for (size_t i = 0; i < n; ++i) bytes[i] = map[bytes[i]];
}

void ByteMap_Row(const uint8_t map[256], uint8_t* bytes, size_t n) {
    const size_t done = g_mapRun()(map, bytes, n);
    ByteMap_RowPlain(map, bytes + done, n - done);
}
