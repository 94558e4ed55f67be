// Edge records of known truth for the page-detection geometry tests: points
// sampled on the sides of a quadrilateral (a rotated rectangle or a
// perspective view), with optional noise and outliers, in an owned
// EdgeFitRecord.
#pragma once

#include <cmath>
#include <cstdint>
#include <random>

#include "engine/core/toolkit/EdgeFit.h"
#include "engine/geometry/pagedetect/CSkwDetGeometry.h"

namespace pdtest {

// An EdgeFitRecord allocated for an image size and freed with the owner.
class EdgeRecord {
public:
    EdgeRecord(int32_t width, int32_t height) {
        ok_ = EdgeFit_Alloc(width, height, &rec_) == ENGINE_OK;
        rec_.xStep = rec_.yStep = 1;
        rec_.chosenClass = -1;
    }
    ~EdgeRecord() { EdgeFit_Free(&rec_); }
    EdgeRecord(const EdgeRecord&) = delete;
    EdgeRecord& operator=(const EdgeRecord&) = delete;

    bool ok() const { return ok_; }
    EdgeFitRecord* get() { return &rec_; }
    EdgeFitRecord* operator->() { return &rec_; }

private:
    EdgeFitRecord rec_{};
    bool ok_ = false;
};

inline Tetragon RotatedRect(double cx, double cy, double w, double h, double degrees) {
    const double a = degrees * ENGINE_PI / 180.0;
    const double c = std::cos(a), s = std::sin(a);
    auto at = [&](double u, double v, double* x, double* y) {
        *x = cx + c * u - s * v;
        *y = cy + s * u + c * v;
    };
    Tetragon t;
    at(-w / 2, -h / 2, &t.tlX, &t.tlY);
    at(w / 2, -h / 2, &t.trX, &t.trY);
    at(-w / 2, h / 2, &t.blX, &t.blY);
    at(w / 2, h / 2, &t.brX, &t.brY);
    return t;
}

struct SampleOptions {
    int32_t step = 4;        // pixels between samples (x step and y step)
    double noise = 0.0;      // standard deviation across the side, pixels
    int32_t cls = EDGE_SMOOTH;
    uint32_t seed = 7;
};

// Points on the four sides of t, one a step along the running coordinate
// (y for left and right, x for top and bottom), in list order.
inline void SampleSides(const Tetragon& t, const SampleOptions& o, EdgeFitRecord* rec) {
    std::mt19937 gen(o.seed);
    std::normal_distribution<double> jitter(0.0, o.noise > 0 ? o.noise : 1.0);
    auto noise = [&]() { return o.noise > 0 ? jitter(gen) : 0.0; };
    rec->xStep = rec->yStep = o.step;
    auto vertical = [&](double x0, double y0, double x1, double y1, EdgePoint* pts, int32_t* n) {
        *n = 0;
        for (double y = std::ceil(y0); y <= y1; y += o.step) {
            const double x = x0 + (x1 - x0) * (y - y0) / (y1 - y0);
            pts[(*n)++] = {x + noise(), y, o.cls};
        }
    };
    auto horizontal = [&](double x0, double y0, double x1, double y1, EdgePoint* pts, int32_t* n) {
        *n = 0;
        for (double x = std::ceil(x0); x <= x1; x += o.step) {
            const double y = y0 + (y1 - y0) * (x - x0) / (x1 - x0);
            pts[(*n)++] = {x, y + noise(), o.cls};
        }
    };
    vertical(t.tlX, t.tlY, t.blX, t.blY, rec->left, &rec->leftCount);
    vertical(t.trX, t.trY, t.brX, t.brY, rec->right, &rec->rightCount);
    horizontal(t.tlX, t.tlY, t.trX, t.trY, rec->top, &rec->topCount);
    horizontal(t.blX, t.blY, t.brX, t.brY, rec->bottom, &rec->bottomCount);
}

inline int32_t CountClass(const EdgePoint* pts, int32_t n, int32_t cls) {
    int32_t k = 0;
    for (int32_t i = 0; i < n; ++i) k += pts[i].cls == cls;
    return k;
}

}  // namespace pdtest
