// net_layout.cpp: net files, the hand-made feature net and the script net
// layout of the orientation net builder.
//
// The feature net's sixteen filters are eight base filters on a 12 x 12
// patch and those eight turned a quarter turn. Filters 0, 1, 4 and 5 are odd
// under a half turn (gradients: where the ink lies), 2, 3, 6 and 7 even (mass,
// spread, bars, stripes). With filter 8 + k the base filter k turned and, for
// the odd ones, negated, turning the glyph a quarter turn moves features
// exactly as OrientNet_RotateFeatureGrid says. Each filter is scaled so that
// a fully inked patch gives at most about 4 units (4096 at 10 fraction bits).
#include <cmath>

#include "tools/orient-net-builder/builder.h"

namespace {

constexpr int32_t kPatch = ORIENT_WINDOW;
constexpr int32_t kPatchPixels = kPatch * kPatch;
constexpr int32_t kBase = ORIENT_FEATURES_PER_WINDOW / 2;
// Sum of absolute weights of one filter: a patch of full ink (255) gives
// 255 x sum >> 17 at most, about 4 units of 1/1024.
constexpr double kFilterMass = 2.0e6;
constexpr int32_t kWeightLimit = 32767;  // never -32768, so negation stays exact

void PutInt(std::vector<uint8_t>* out, int32_t v) {
    const uint32_t u = static_cast<uint32_t>(v);
    for (int b = 0; b < 4; ++b) out->push_back(static_cast<uint8_t>(u >> (8 * b)));
}

// Base filter k at patch pixel (row, column); u right, v down, both -1..1.
double BaseFilter(int32_t k, int32_t row, int32_t column) {
    const double u = (column - 5.5) / 5.5, v = (row - 5.5) / 5.5;
    const double r2 = u * u + v * v;
    const double g = std::exp(-r2 / 0.8);
    const double narrow = std::exp(-r2 / 0.25);
    switch (k) {
        case 0: return v * g;                                        // odd: up / down
        case 1: return (u + v) * g;                                  // odd: diagonal
        case 2: return g;                                            // even: mass
        case 3: return (v * v - 0.35) * g;                           // even: vertical spread
        case 4: return v * u * u * g;                                // odd: up / down at the sides
        case 5: return v * narrow;                                   // odd: up / down at the centre
        case 6: return ((u + v) * (u + v) / 2.0 - 0.35) * g;         // even: diagonal spread
        default: return std::cos(3.0 * 3.14159265358979 * v / 2.0) * g;  // even: horizontal stripes
    }
}

}  // namespace

std::vector<uint8_t> NetFile_Write(const NetSpec& net) {
    std::vector<uint8_t> out;
    for (int32_t h : net.header) PutInt(&out, h);
    PutInt(&out, static_cast<int32_t>(net.labels.size()));
    out.insert(out.end(), net.labels.begin(), net.labels.end());
    PutInt(&out, static_cast<int32_t>(net.layers.size()));
    for (const OrientNetLayer& r : net.layers) {
        const int32_t fields[ORIENT_RECORD_WORDS] = {r.firstInput,    r.inputCount,    r.segmentCount,
                                                     r.segmentStride, r.segmentLength, r.firstOutput,
                                                     r.outputCount,   r.weightOffset,  r.weightFractionBits,
                                                     r.inputFractionBits};
        for (int32_t f : fields) PutInt(&out, f);
    }
    for (int16_t w : net.weights) {
        const uint16_t u = static_cast<uint16_t>(w);
        out.push_back(static_cast<uint8_t>(u));
        out.push_back(static_cast<uint8_t>(u >> 8));
    }
    return out;
}

NetSpec Builder_FeatureNet() {
    NetSpec net;
    const int32_t header[ORIENT_HEADER_WORDS] = {2304, 144, 12, 1, 12, 16, 16, 1, 1, 160, 144};
    std::copy(header, header + ORIENT_HEADER_WORDS, net.header);
    net.labels.assign(4, 0);
    net.layers.push_back({0, kPatchPixels, 1, kPatchPixels, kPatchPixels, 144, 16, 0, 15, 0});
    net.weights.assign(16 * kPatchPixels, 0);
    static constexpr int32_t kSign[kBase] = {-1, -1, 1, 1, -1, -1, 1, 1};
    for (int32_t k = 0; k < kBase; ++k) {
        double f[kPatchPixels];
        double mass = 0;
        for (int32_t i = 0; i < kPatchPixels; ++i) {
            f[i] = BaseFilter(k, i / kPatch, i % kPatch);
            mass += std::fabs(f[i]);
        }
        int16_t* base = &net.weights[k * kPatchPixels];
        for (int32_t i = 0; i < kPatchPixels; ++i) {
            double w = std::round(f[i] * kFilterMass / mass);
            if (w > kWeightLimit) w = kWeightLimit;
            if (w < -kWeightLimit) w = -kWeightLimit;
            base[i] = static_cast<int16_t>(w);
        }
        // Filter 8 + k at (a, b) is base filter k at (b, 11 - a), signed: its
        // dot product with a patch is filter k's with the patch turned clockwise.
        int16_t* turned = &net.weights[(k + kBase) * kPatchPixels];
        for (int32_t a = 0; a < kPatch; ++a)
            for (int32_t b = 0; b < kPatch; ++b)
                turned[a * kPatch + b] = static_cast<int16_t>(kSign[k] * base[b * kPatch + (kPatch - 1 - a)]);
    }
    return net;
}

NetSpec Builder_ScriptNetLayout() {
    NetSpec net;
    const int32_t header[ORIENT_HEADER_WORDS] = {9864, 144, 16, 3, 3, 4, 4, 1, 1, 408, 404};
    std::copy(header, header + ORIENT_HEADER_WORDS, net.header);
    net.labels = {'U', 'R', 'D', 'L', 0, 0, 0, 0};
    for (int32_t w = 0; w < ORIENT_WINDOWS; ++w)
        net.layers.push_back({16 * w, 16, 1, 16, 16, 144 + 20 * w, 20, 340 * w, 10, 10});
    const int32_t starts[4] = {144, 164, 204, 224};
    for (int32_t b = 0; b < 4; ++b)
        net.layers.push_back({starts[b], 80, 2, 60, 40, 324 + 20 * b, 20, 3060 + 1620 * b, 10, 12});
    net.layers.push_back({324, 80, 1, 80, 80, 404, 4, 9540, 10, 12});
    net.weights.assign(9864, 0);
    return net;
}
