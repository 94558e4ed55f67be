// EvenLight.cpp: strong fall-off of the light divided out before
// binarisation (see EvenLight.h for the method).
#include "engine/cleanup/binarize/EvenLight.h"

#include <algorithm>
#include <cmath>

#include "engine/core/base/Mem.h"
#include "engine/core/toolkit/Geom.h"
#include "engine/geometry/pagedetect/CSkwDetIllum.h"

namespace {

constexpr int32_t kGrid = 16;           // the surface is sampled on 17 x 17 points of the page's box
constexpr double kLeastLight = 0.15;    // the surface is held above this share of its top, so that
                                        // a fit running to zero past the paper samples divides by no zero
constexpr double kFullScale = 255.0;

bool Deep(const EngineImage& im) {
    return im.rows != nullptr && im.width > 0 && im.height > 0 &&
           ((im.bits == 8 && im.channels == 1) || (im.bits == 24 && (im.channels == 3 || im.channels == 4)));
}

double Surface(const double* k, double x, double y) {
    return k[0] * x * x + k[1] * x * y + k[2] * y * y + k[3] * x + k[4] * y + k[5];
}

// Lowest and highest of channel c's surface on the grid points inside the page.
void SurfaceRange(const IlluminationModel& m, int32_t c, const EngineImage& im, Tetragon page, double* low,
                  double* high) {
    const double x0 = std::clamp(std::min(page.tlX, page.blX), 0.0, im.width - 1.0);
    const double x1 = std::clamp(std::max(page.trX, page.brX), 0.0, im.width - 1.0);
    const double y0 = std::clamp(std::min(page.tlY, page.trY), 0.0, im.height - 1.0);
    const double y1 = std::clamp(std::max(page.blY, page.brY), 0.0, im.height - 1.0);
    *low = 1e300;
    *high = -1e300;
    for (int32_t j = 0; j <= kGrid; ++j)
        for (int32_t i = 0; i <= kGrid; ++i) {
            const double x = x0 + (x1 - x0) * i / kGrid, y = y0 + (y1 - y0) * j / kGrid;
            if (!Tetra_ContainsPoint(page, int32_t(x), int32_t(y))) continue;
            const double v = Surface(m.surface[c], x, y);
            *low = std::min(*low, v);
            *high = std::max(*high, v);
        }
}

int32_t LightChannel(const EngineImage& im) { return im.bits == 8 ? 0 : 1; }   // gray, else green

}  // namespace

EngineStatus Binarize_LightFallOff(EngineImage image, Tetragon page, double* share, IlluminationModel* model) {
    if (share == nullptr) return Engine_Error(ENGINE_BAD_ARGUMENT);
    *share = 1.0;
    if (!Deep(image)) return ENGINE_OK;
    IlluminationModel m{};
    const EngineStatus rc = CSkwDet_AnalyseIllumination(image, page, ILLUM_BLOCK_SIZE, &m);
    if (rc == ENGINE_NO_MEMORY) return rc;
    if (rc != ILLUM_MODELLED) return ENGINE_OK;   // no paper to model, or a page the model refuses
    double low = 0.0, high = 0.0;
    SurfaceRange(m, LightChannel(image), image, page, &low, &high);
    if (high < low || high <= 0.0) return ENGINE_OK;   // no grid point inside the page
    *share = std::max(low, 0.0) / high;
    if (model != nullptr) *model = m;
    return ENGINE_OK;
}

EngineStatus Binarize_EvenLight(EngineImage image, Tetragon page, EngineImage* even, int32_t* evened) {
    if (even == nullptr || evened == nullptr) return Engine_Error(ENGINE_BAD_ARGUMENT);
    *evened = 0;
    double share = 1.0;
    IlluminationModel m{};
    EngineStatus rc = Binarize_LightFallOff(image, page, &share, &m);
    if (rc < 0) return rc;
    if (share >= BINARIZE_STRONG_FALL_OFF) return ENGINE_OK;
    const int32_t channels = image.bits == 8 ? 1 : 3;
    double top[3] = {0.0, 0.0, 0.0};
    for (int32_t c = 0; c < channels; ++c) {
        double low = 0.0;
        SurfaceRange(m, c, image, page, &low, &top[c]);
        top[c] = std::clamp(top[c], 1.0, kFullScale);
    }
    if ((rc = Image_Duplicate(image, even)) < 0) return rc;
    const int32_t pixelBytes = image.bits == 8 ? 1 : image.channels;
    for (int32_t y = 0; y < image.height; ++y) {
        uint8_t* row = even->rows[y];
        for (int32_t c = 0; c < channels; ++c) {
            // Along the row the surface is c0 x^2 + (c1 y + c3) x + (c2 y^2 + c4 y + c5).
            const double* k = m.surface[c];
            const double linear = k[1] * y + k[3], constant = k[2] * double(y) * y + k[4] * y + k[5];
            const double floor = top[c] * kLeastLight;
            uint8_t* p = row + c;
            for (int32_t x = 0; x < image.width; ++x, p += pixelBytes) {
                const double light = std::max((k[0] * x + linear) * x + constant, floor);
                const double v = *p * top[c] / light + 0.5;
                *p = uint8_t(std::min(v, kFullScale));
            }
        }
    }
    *evened = 1;
    return ENGINE_OK;
}
