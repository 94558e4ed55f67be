// trainer.cpp: training of one script net in floating point and its
// quantisation into the net file's fixed point.
//
// The float net has the file's topology: nine window layers (16 features to
// 20 sigmoid units), four block layers (two windows' 40 units to 20) and the
// output layer (80 units to 4), every unit with a bias. Inputs are the
// feature values in units of 1/1024, exactly what the fixed-point net reads.
// Each output is trained with the logistic loss: 1 for the page's turn, 0
// for the other three, and 0 for all four on glyphs of scripts of other
// families (so a net stays quiet on a script it does not know); glyphs of
// the other scripts of its family (Latin, Cyrillic, Greek share many
// letters) count with their turns, so that such a net votes right on them. Plain minibatch Adam,
// seeded shuffles, fixed epoch count: the same seed gives the same net.
// Quantisation picks per layer the most weight fraction bits (8 to 10) that
// keep every weight inside 16 bits and every 32-bit sum from overflowing.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "tools/orient-net-builder/builder.h"

namespace {

constexpr int32_t kValues = 408;
constexpr int32_t kBatch = 32;
constexpr double kBeta1 = 0.9, kBeta2 = 0.999, kEpsilon = 1e-8;
// Features are read in units of 1/1024 (input fraction bits 10).
constexpr double kFeatureUnit = 1.0 / 1024.0;
// Weights beyond this would not fit 16 bits at 8 fraction bits.
constexpr double kWeightClip = 127.0;
// Largest feature magnitude the hand-made feature net gives (about 4 units
// for a patch of full ink, see net_layout.cpp), with room.
constexpr double kMaxFeature = 9180.0;
constexpr double kSumLimit = 2147483647.0;

struct FloatNet {
    std::vector<OrientNetLayer> layers;
    std::vector<double> w, m, v, grad;
};

inline double Sigmoid(double z) {
    if (z > 16.0) return 1.0;  // the fixed-point table saturates there too
    if (z < -16.0) return 0.0;
    return 1.0 / (1.0 + std::exp(-z));
}

void Gather(const OrientNetLayer& r, const double* a, double* g) {
    g[0] = 1.0;
    for (int32_t j = 0; j < r.segmentCount; ++j)
        for (int32_t i = 0; i < r.segmentLength; ++i) g[1 + j * r.segmentLength + i] = a[r.firstInput + j * r.segmentStride + i];
}

void Forward(const FloatNet& net, const int16_t* features, double* a) {
    for (int32_t i = 0; i < ORIENT_FEATURES; ++i) a[i] = features[i] * kFeatureUnit;
    double g[ORIENT_FEATURES + 1];
    for (const OrientNetLayer& r : net.layers) {
        Gather(r, a, g);
        const int32_t row = r.inputCount + 1;
        for (int32_t k = 0; k < r.outputCount; ++k) {
            const double* wk = &net.w[static_cast<size_t>(r.weightOffset + k * row)];
            double z = 0;
            for (int32_t i = 0; i < row; ++i) z += wk[i] * g[i];
            a[r.firstOutput + k] = Sigmoid(z);
        }
    }
}

// Adds the gradient of one sample's loss (weight scale) to net.grad.
double Backward(FloatNet* net, const int16_t* features, const double* target, double scale) {
    double a[kValues] = {}, d[kValues] = {};
    Forward(*net, features, a);
    double loss = 0;
    for (int32_t k = 0; k < ORIENT_OUTPUTS; ++k) {
        const double y = std::clamp(a[404 + k], 1e-7, 1.0 - 1e-7);
        loss -= scale * (target[k] * std::log(y) + (1 - target[k]) * std::log(1 - y));
    }
    double g[ORIENT_FEATURES + 1];
    for (size_t li = net->layers.size(); li-- > 0;) {
        const OrientNetLayer& r = net->layers[li];
        const bool output = li + 1 == net->layers.size();
        Gather(r, a, g);
        const int32_t row = r.inputCount + 1;
        for (int32_t k = 0; k < r.outputCount; ++k) {
            const double y = a[r.firstOutput + k];
            const double dz = output ? scale * (y - target[k]) : d[r.firstOutput + k] * y * (1 - y);
            if (dz == 0) continue;
            const size_t base = static_cast<size_t>(r.weightOffset + k * row);
            for (int32_t i = 0; i < row; ++i) net->grad[base + i] += dz * g[i];
            if (li < 9) continue;  // the window layers' inputs are the features
            for (int32_t j = 0; j < r.segmentCount; ++j)
                for (int32_t i = 0; i < r.segmentLength; ++i)
                    d[r.firstInput + j * r.segmentStride + i] += dz * net->w[base + 1 + j * r.segmentLength + i];
        }
    }
    return loss;
}

void AdamStep(FloatNet* net, double rate, int64_t step) {
    const double c1 = 1 - std::pow(kBeta1, static_cast<double>(step));
    const double c2 = 1 - std::pow(kBeta2, static_cast<double>(step));
    for (size_t i = 0; i < net->w.size(); ++i) {
        const double gr = net->grad[i] / kBatch;
        net->m[i] = kBeta1 * net->m[i] + (1 - kBeta1) * gr;
        net->v[i] = kBeta2 * net->v[i] + (1 - kBeta2) * gr * gr;
        net->w[i] -= rate * (net->m[i] / c1) / (std::sqrt(net->v[i] / c2) + kEpsilon);
        net->w[i] = std::clamp(net->w[i], -kWeightClip, kWeightClip);
        net->grad[i] = 0;
    }
}

// The fraction bits for one layer: most bits (10 down to 8) for which every
// weight fits 16 bits and no sum can overflow 32 bits.
int32_t FractionBits(const FloatNet& net, const OrientNetLayer& r, bool windowLayer) {
    const int32_t row = r.inputCount + 1;
    for (int32_t bits = 10; bits > 8; --bits) {
        const double scale = std::ldexp(1.0, bits);
        bool fits = true;
        for (int32_t k = 0; k < r.outputCount && fits; ++k) {
            double sum = 0;
            for (int32_t i = 0; i < row; ++i) {
                const double wq = std::fabs(std::round(net.w[static_cast<size_t>(r.weightOffset + k * row + i)] * scale));
                const double x = i == 0 ? std::ldexp(1.0, r.inputFractionBits) : windowLayer ? kMaxFeature : 4096.0;
                fits = fits && wq <= 32767.0;
                sum += wq * x;
            }
            fits = fits && sum < kSumLimit;
        }
        if (fits) return bits;
    }
    return 8;
}

}  // namespace

void Train_ScriptNet(std::vector<TrainItem> items, const TrainOptions& options, NetSpec* layout) {
    Rng rng(options.seed);
    FloatNet net;
    net.layers = layout->layers;
    net.w.assign(layout->weights.size(), 0);
    net.m.assign(net.w.size(), 0);
    net.v.assign(net.w.size(), 0);
    net.grad.assign(net.w.size(), 0);
    for (const OrientNetLayer& r : net.layers) {
        const double range = 2.4 / std::sqrt(static_cast<double>(r.inputCount));
        for (int32_t i = 0; i < r.outputCount * (r.inputCount + 1); ++i)
            net.w[static_cast<size_t>(r.weightOffset + i)] = (2 * rng.Unit() - 1) * range;
    }
    int64_t step = 0;
    for (int32_t epoch = 0; epoch < options.epochs; ++epoch) {
        for (size_t i = items.size(); i > 1; --i) std::swap(items[i - 1], items[rng.Below(static_cast<uint32_t>(i))]);
        // The rate falls linearly to a tenth over the epochs.
        const double rate = options.learningRate * (1.0 - 0.9 * epoch / std::max(1, options.epochs - 1));
        double loss = 0;
        int32_t inBatch = 0;
        for (const TrainItem& it : items) {
            double target[ORIENT_OUTPUTS] = {};
            if (!it.noOrientation) target[it.sample->turn] = 1.0;
            loss += Backward(&net, it.sample->features, target, it.weight);
            if (++inBatch == kBatch) {
                AdamStep(&net, rate, ++step);
                inBatch = 0;
            }
        }
        std::fprintf(stderr, "  epoch %d: loss %.4f\n", epoch + 1, loss / static_cast<double>(items.size()));
    }
    for (size_t li = 0; li < layout->layers.size(); ++li) {
        OrientNetLayer& r = layout->layers[li];
        r.weightFractionBits = FractionBits(net, r, li < 9);
        const double scale = std::ldexp(1.0, r.weightFractionBits);
        for (int32_t i = 0; i < r.outputCount * (r.inputCount + 1); ++i) {
            const size_t at = static_cast<size_t>(r.weightOffset + i);
            layout->weights[at] = static_cast<int16_t>(std::clamp(std::round(net.w[at] * scale), -32767.0, 32767.0));
        }
    }
}
