// CSharpen.cpp: sharpening of gray and colour pages: the toolkit's 3 x 3
// sharpening filter at the strength of the slider (1, 2 or 4), in place.
#include "engine/cleanup/CSharpen.h"

#include <algorithm>
#include <cstring>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "engine/core/base/AttributeStore.h"
#include "engine/core/base/EngineImage.h"
#include "engine/core/base/Mem.h"
#include "engine/core/base/ModuleStore.h"

namespace {

constexpr int32_t kDefaultStrength = 1;
constexpr int32_t kBorder = 2;   // pixels along each edge the filter leaves as they are

// One row of the toolkit's 3 x 3 sharpening (Filter_Sharpen3x3): the centre
// weight times the pixel less its four neighbours, scaled down by Shift and
// clamped to a byte (v < 255 << Shift is the same test as v >> Shift < 255);
// up and c are the original rows above and at y, dn the row below. N bytes a
// pixel; with four, the fourth byte stays. The sums fit 16 bits (at most
// 8 x 255), which lets the compiler work on many bytes at once.
template <int N, int Centre, int Shift>
void SharpenRow(const uint8_t* __restrict up, const uint8_t* __restrict c, const uint8_t* __restrict dn,
                uint8_t* __restrict d, int32_t width) {
    const int32_t end = (width - kBorder) * N;
    int32_t j = kBorder * N;
#if defined(__SSE2__)
    // Sixteen bytes at a time in 16-bit lanes; the saturating pack is the clamp.
    if constexpr (N != 4) {
        const __m128i zero = _mm_setzero_si128();
        const __m128i weight = _mm_set1_epi16(Centre);
        auto half = [&](__m128i cc, __m128i u, __m128i dd, __m128i l, __m128i r) {
            const __m128i sum = _mm_add_epi16(_mm_add_epi16(u, dd), _mm_add_epi16(l, r));
            return _mm_srai_epi16(_mm_sub_epi16(_mm_mullo_epi16(cc, weight), sum), Shift);
        };
        auto load = [](const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); };
        for (; j + 16 <= end; j += 16) {
            const __m128i cc = load(c + j), u = load(up + j), dd = load(dn + j);
            const __m128i l = load(c + j - N), r = load(c + j + N);
            const __m128i lo = half(_mm_unpacklo_epi8(cc, zero), _mm_unpacklo_epi8(u, zero),
                                    _mm_unpacklo_epi8(dd, zero), _mm_unpacklo_epi8(l, zero),
                                    _mm_unpacklo_epi8(r, zero));
            const __m128i hi = half(_mm_unpackhi_epi8(cc, zero), _mm_unpackhi_epi8(u, zero),
                                    _mm_unpackhi_epi8(dd, zero), _mm_unpackhi_epi8(l, zero),
                                    _mm_unpackhi_epi8(r, zero));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(d + j), _mm_packus_epi16(lo, hi));
        }
    }
#endif
    for (; j < end; ++j) {
        if constexpr (N == 4)
            if (j % 4 == 3) continue;
        const int16_t v = int16_t(Centre * c[j] - (up[j] + dn[j] + c[j - N] + c[j + N]));
        const int16_t scaled = int16_t(v >> Shift);
        d[j] = uint8_t(std::clamp<int16_t>(scaled, 0, 255));
    }
}

template <int N>
void SharpenRowAt(int32_t slider, const uint8_t* up, const uint8_t* c, const uint8_t* dn, uint8_t* d,
                  int32_t width) {
    if (slider == 1)
        SharpenRow<N, 5, 0>(up, c, dn, d, width);
    else if (slider == 2)
        SharpenRow<N, 6, 1>(up, c, dn, d, width);
    else
        SharpenRow<N, 8, 2>(up, c, dn, d, width);
}

}  // namespace

EngineStatus CSharpen_Enable(int32_t store, int32_t* enabled) {
    if (enabled == nullptr) return ENGINE_BAD_ARGUMENT;
    *enabled = 0;
    int32_t data = 0;
    EngineStatus rc = Attr_SideDataStore(store, ATTR_SIDE_CURRENT, &data);
    if (rc < 0) return rc;
    return module_store::ReadInt(data, "CSharpen.Enable", 0, enabled);
}

EngineStatus CSharpen_LoadSettings(int32_t store, int32_t* slider) {
    if (slider == nullptr) return ENGINE_BAD_ARGUMENT;
    *slider = kDefaultStrength;
    int32_t data = 0;
    EngineStatus rc = Attr_SideDataStore(store, ATTR_SIDE_CURRENT, &data);
    if (rc < 0) return rc;
    return module_store::ReadInt(data, "CSharpen.Slider_Pos.Int", kDefaultStrength, slider);
}

// The same result as Filter_Sharpen3x3 on a copy of the page, without copying
// the page: only the original rows at and above the current one are kept.
EngineStatus CSharpen_SharpenImage(EngineImage* image, int32_t slider) {
    if (image == nullptr || !Image_IsValid(*image) || image->bits < 2) return Engine_Error(ENGINE_BAD_ARGUMENT);
    if (slider != 1 && slider != 2 && slider != 4) return Engine_Error(ENGINE_BAD_ARGUMENT);
    const int n = image->bits == 8 ? 1 : image->channels;
    const int32_t h = image->height, w = image->width;
    if (h <= 2 * kBorder || w <= 2 * kBorder) return ENGINE_OK;
    const size_t rowBytes = size_t(w) * n;
    PoolArray<uint8_t> saved = PoolArray<uint8_t>::Zeroed(2 * rowBytes);
    if (!saved) return Engine_Error(ENGINE_NO_MEMORY);
    uint8_t* above = saved.get();
    uint8_t* here = saved.get() + rowBytes;
    std::memcpy(above, image->rows[kBorder - 1], rowBytes);
    for (int32_t y = kBorder; y < h - kBorder; ++y) {
        std::memcpy(here, image->rows[y], rowBytes);
        const uint8_t* below = image->rows[y + 1];
        uint8_t* d = image->rows[y];
        if (n == 1)
            SharpenRowAt<1>(slider, above, here, below, d, w);
        else if (n == 3)
            SharpenRowAt<3>(slider, above, here, below, d, w);
        else
            SharpenRowAt<4>(slider, above, here, below, d, w);
        std::swap(above, here);
    }
    return ENGINE_OK;
}
