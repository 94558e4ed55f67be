// ByteMap.cpp: the plain form of ByteMap_Row and the choice of form (see
// ByteMap.h; the wide form is in ByteMapAvx2.cpp).
#include "engine/core/toolkit/ByteMap.h"

#include "engine/core/toolkit/ByteMapAvx2.h"
#include "engine/core/toolkit/CpuFeatures.h"

namespace {

// Maps a row of bytes in place in two steps: a kernel picked for the processor handles a leading
// run and returns how many bytes it finished, then the table loop maps the rest. The fallbacks
// return 0, which leaves the whole row to the loop. A knee map carries its three parameters for
// the kernel and a filled table for the loop, so both must describe the same lines.
size_t NoForm(const uint8_t*, uint8_t*, size_t) { return 0; }

// The map's form, chosen once (CpuFeatures.h).
using MapRunFn = size_t (*)(const uint8_t*, uint8_t*, size_t);
CpuKernel<MapRunFn> g_mapRun{[]([[maybe_unused]] CpuForms f) -> MapRunFn {
#if defined(CPU_WIDE_FORMS)
    if (f >= CPU_FORMS_AVX2) return ByteMap_RowAvx2;
#endif
    return NoForm;
}};

using KneeRunFn = size_t (*)(int32_t, int32_t, int32_t, uint8_t*, size_t);
size_t NoKneeForm(int32_t, int32_t, int32_t, uint8_t*, size_t) { return 0; }
CpuKernel<KneeRunFn> g_kneeRun{[]([[maybe_unused]] CpuForms f) -> KneeRunFn {
#if defined(CPU_WIDE_FORMS)
    if (f >= CPU_FORMS_AVX2) return ByteMap_KneeRowAvx2;
#endif
    return NoKneeForm;
}};

}  // namespace

void ByteMap_RowPlain(const uint8_t map[256], uint8_t* bytes, size_t n) {
    for (size_t i = 0; i < n; ++i) bytes[i] = map[bytes[i]];
}

void ByteMap_Row(const uint8_t map[256], uint8_t* bytes, size_t n) {
    const size_t done = g_mapRun()(map, bytes, n);
    // Starts at done because the row is mapped in place: a byte taken twice would become
    // map[map[v]].
    ByteMap_RowPlain(map, bytes + done, n - done);
}

bool ByteMap_MakeKnee(int32_t knee, int32_t kneeValue, int32_t white, ByteMapKnee* map) {
    if (map == nullptr || kneeValue <= 0 || kneeValue >= knee || knee >= white || white > 255) return false;
    map->knee = knee;
    map->kneeValue = kneeValue;
    map->white = white;
    for (int32_t i = 0; i < 256; ++i) {
        // With knee 128, kneeValue 64 and white 240, 200 gives 72 * 176 / 112 + 64 = 177, while
        // 255 gives 263 and is held at 255.
        const int32_t v =
            i < knee ? i * kneeValue / knee : (i - knee) * (white - kneeValue) / (white - knee) + kneeValue;
        map->table[i] = uint8_t(v < 255 ? v : 255);
    }
    return true;
}

void ByteMap_KneeRow(const ByteMapKnee& map, uint8_t* bytes, size_t n) {
    const size_t done = g_kneeRun()(map.knee, map.kneeValue, map.white, bytes, n);
    ByteMap_RowPlain(map.table, bytes + done, n - done);
}
