// PlaneContrast.cpp: how strong an edge must be for the plane converter.
//
//   Level        CBinarize_MapContrastLevel
//   Measuring    CBinarize_ContrastHistogram, CBinarize_AutoContrast
//
// The automatic level is a regression on the distribution of neighbour
// differences: on a clean page most differences are near 0 (paper, ink
// interiors) and the deciles of the distribution say how much of the
// variation is noise; the fitted coefficients turn the nine deciles into the
// contrast level that separates print edges from that noise. The background
// suppression of the slider position scales the result.
#include "engine/cleanup/binarize/PlaneContrast.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "engine/cleanup/binarize/TetraRows.h"

namespace {

constexpr int32_t kMaxLevel = 255;
// Mapping bands: below the knee every level step moves the value by 3.5,
// between the knees by 1/4, above by 1/8.
constexpr int32_t kKnee1 = 64;
constexpr int32_t kKnee2 = 128;
constexpr int32_t kBand2Base = 224;
constexpr int32_t kBand3Base = 240;
constexpr int32_t kNeighbours = 3;   // differences to the next three pixels each way
constexpr double kPercent = 100.0;

// Row y of an optional 1-bit mask: no mask samples every pixel, a row past
// the mask's end or a byte past its stride none, and otherwise a pixel whose
// mask byte is the wanted one.
struct MaskRow {
    const uint8_t* row = nullptr;
    int32_t stride = 0;
    bool none = false;
    MaskRow(const EngineImage* mask, int32_t y) {
        if (mask == nullptr || mask->rows == nullptr || mask->height <= 0) return;
        none = y >= mask->height;
        if (!none) row = mask->rows[y], stride = mask->stride;
    }
    bool Sampled(int32_t x, uint8_t wanted) const {
        return row == nullptr || ((x >> 3) < stride && row[x >> 3] == wanted);
    }
};

}  // namespace

int32_t CBinarize_MapContrastLevel(int32_t level) {
    if (level < 0) return kMaxLevel;
    if (level > kMaxLevel - 1) level = kMaxLevel;
    if (level <= kKnee1) return kMaxLevel - 7 * level / 2;
    if (level <= kKnee2) return kMaxLevel - ((level - kKnee1) / 4 + kBand2Base);
    return kMaxLevel - ((level - kKnee2) / 8 + kBand3Base);
}

void CBinarize_ContrastHistogram(EngineImage plane, Tetragon t, const EngineImage* pictureMask,
                                 const EngineImage* bkgMask, int32_t step,
                                 int32_t histogram[CONTRAST_HISTOGRAM_SIZE]) {
    std::fill(histogram, histogram + CONTRAST_HISTOGRAM_SIZE, 0);
    if (plane.rows == nullptr || plane.width <= 0 || plane.height <= 0) return;
    if (step < 1) step = 1;
    const int32_t top = TetraRows_Top(t), bottom = TetraRows_Bottom(t, plane.height);
    for (int32_t y = top; y < bottom - kNeighbours; y += step) {
        int32_t first = 0, last = 0;
        if (!TetraRows_Range(t, y, plane.width, &first, &last)) continue;
        const MaskRow pictures(pictureMask, y), background(bkgMask, y);
        if (pictures.none || background.none) continue;
        const uint8_t* row = plane.rows[y];
        const uint8_t* below[kNeighbours] = {plane.rows[y + 1], plane.rows[y + 2], plane.rows[y + 3]};
        for (int32_t x = first; x < last - kNeighbours; x += step) {
            if (!pictures.Sampled(x, 0xFF) || !background.Sampled(x, 0)) continue;
            const int32_t v = row[x];
            for (int32_t d = 1; d <= kNeighbours; ++d) {
                ++histogram[std::abs(v - row[x + d])];
                ++histogram[std::abs(v - below[d - 1][x])];
            }
        }
    }
}

int32_t CBinarize_AutoContrast(const BinarizeSettings* settings, int32_t smallest, int32_t largest,
                               const int32_t histogram[CONTRAST_HISTOGRAM_SIZE]) {
    double c[CONTRAST_HISTOGRAM_SIZE];
    c[0] = histogram[0];
    for (int32_t i = 1; i < CONTRAST_HISTOGRAM_SIZE; ++i) c[i] = c[i - 1] + histogram[i];
    int32_t level = 0;
    if (c[CONTRAST_HISTOGRAM_SIZE - 1] > 1) {
        const double total = c[CONTRAST_HISTOGRAM_SIZE - 1];
        for (double& v : c) v /= total;
        double s = settings->contrastConstant;
        for (int32_t k = 0; k < BINARIZE_DECILES; ++k) {
            const double d = (k + 1) / 10.0;
            double p = 0;
            if (d > c[0]) {
                int32_t i = 1;
                while (i < CONTRAST_HISTOGRAM_SIZE - 1 && c[i] < d) ++i;
                p = (i - 1) + (d - c[i - 1]) / (c[i] - c[i - 1]);
            } else {
                p = d / c[0] - 1;
            }
            s += settings->contrastCoeff[k] * p;
        }
        level = static_cast<int32_t>(std::trunc(s * settings->bkgSuppression / kPercent + 0.5));
    }
    const int32_t raised = std::max(level, smallest);
    return raised < largest ? raised : largest;
}
