// CSkwDetBkgSample.cpp: the scanner background measured round a found page.
//
//   CSkwDet_SampleScannerBkg, CSkwDet_AddWindowStats, CSkwDet_HistQuantiles
//
// Once the page is known, the ring from distance E to 2E outside it is pure
// scanner background (the page edge and its shadow lie inside E). Its pixels
// are sampled, thinned for large rings so that about 2000 / E samples fall on
// each unit of perimeter, into value histograms, histograms of the 3 x 7
// window statistics, and one-inch cells whose medians tell how much the
// background level drifts across the scan.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

#include "engine/core/toolkit/Geom.h"
#include "engine/geometry/pagedetect/CSkwDetBkgSample.h"

namespace {

// Cells with this many samples or fewer give no median.
constexpr int32_t kLeastCellSamples = 30;
// The least low and high quantile spreads.
constexpr int32_t kLeastQuantileSpread = 4;
// The ring's sampling step: perimeter x E / kPerimeterPerStep.
constexpr int64_t kPerimeterPerStep = 2000;
// Cell histograms beyond this many bytes are refused: only a bogus
// resolution asks for them.
constexpr int64_t kMostCellBytes = int64_t{1} << 30;
constexpr int32_t kNoCellRange = -999;
constexpr int32_t kStats = 4;

bool WindowInside(const EngineImage& image, int32_t row, int32_t column) {
    return row >= 1 && row + 1 < image.height && column >= 3 && column + 3 < image.width;
}

int32_t Level(int64_t target, const int32_t hist[256]) {
    int64_t running = 0;
    for (int32_t v = 0; v < 256; ++v) {
        running += hist[v];
        if (running >= target) return v;
    }
    return 255;
}

}  // namespace

void CSkwDet_HistQuantiles(int32_t count, const int32_t hist[256], int32_t* eighth,
                           int32_t* lowSpread, int32_t* sevenEighths, int32_t* highSpread) {
    const int32_t l16 = Level(count / 16, hist), l8 = Level(count / 8, hist);
    const int32_t l78 = Level(static_cast<int64_t>(count) * 7 / 8, hist);
    const int32_t l1516 = Level(static_cast<int64_t>(count) * 15 / 16, hist);
    *eighth = l8;
    *lowSpread = std::max(kLeastQuantileSpread, l8 - l16);
    *sevenEighths = l78;
    *highSpread = std::max(kLeastQuantileSpread, l1516 - l78);
}

namespace {

// Bytes a pixel: colour pixels take three or four (a fourth byte unused).
int32_t PixelBytes(const EngineImage& image) { return image.bits == 8 ? 1 : image.channels == 4 ? 4 : 3; }

void CountWindow(const BkgCornerStats& w, int32_t channels, int32_t hists[4][3][256]) {
    const int32_t index[kStats] = {BKG_LEVEL, BKG_LOW, BKG_HIGH, BKG_RANGE};
    for (int32_t s = 0; s < kStats; ++s)
        for (int32_t c = 0; c < channels; ++c)
            ++hists[s][c][std::clamp(w.channel[c][index[s]], 0, 255)];
}

// The windows of the ring's samples, counted into the statistics'
// histograms a batch at a time (the counts do not depend on the order).
class WindowCounter {
public:
    WindowCounter(const EngineImage& image, int32_t hists[4][3][256]) : image_(image), hists_(hists) {}
    ~WindowCounter() { Flush(); }
    void Add(int32_t row, int32_t column) {
        if (!WindowInside(image_, row, column) || (image_.bits != 8 && image_.bits != 24)) return;
        const size_t at = static_cast<size_t>(column - 3) * PixelBytes(image_);
        windows_[n_++] = BkgWindowRows{{image_.rows[row - 1] + at, image_.rows[row] + at, image_.rows[row + 1] + at}};
        if (n_ == kBatch) Flush();
    }
    void Flush() {
        if (n_ == 0) return;
        BkgCornerStats stats[kBatch];
        CSkwDet_LocalWindowStatsBatch(windows_, n_, PixelBytes(image_), stats);
        for (int32_t k = 0; k < n_; ++k) CountWindow(stats[k], image_.bits == 8 ? 1 : 3, hists_);
        n_ = 0;
    }

private:
    static constexpr int32_t kBatch = 80;
    const EngineImage& image_;
    int32_t (*hists_)[3][256];
    BkgWindowRows windows_[kBatch];
    int32_t n_ = 0;
};

}  // namespace

void CSkwDet_AddWindowStats(EngineImage image, int32_t row, int32_t column,
                            int32_t hists[4][3][256]) {
    if (!WindowInside(image, row, column) || (image.bits != 8 && image.bits != 24)) return;
    const int32_t bpp = PixelBytes(image);
    const size_t at = static_cast<size_t>(column - 3) * bpp;
    BkgCornerStats w;
    CSkwDet_LocalWindowStats(image.rows[row - 1] + at, image.rows[row] + at, image.rows[row + 1] + at,
                             bpp, &w);
    CountWindow(w, image.bits == 8 ? 1 : 3, hists);
}

EngineStatus CSkwDet_SampleScannerBkg(EngineImage image, Tetragon page, int32_t distance,
                                      BkgSampleStats* out) {
    if (out == nullptr) return ENGINE_BAD_ARGUMENT;
    std::memset(out, 0, sizeof *out);
    out->v[BKG_SAMPLE_VALID] = 1;
    if ((image.bits != 8 && image.bits != 24) || image.rows == nullptr || image.xDpi < 1 ||
        image.yDpi < 1 || image.width < 1 || image.height < 1)
        return ENGINE_BAD_ARGUMENT;
    const int32_t w = image.width, h = image.height;
    const int32_t channels = image.bits / 8, bpp = PixelBytes(image);
    const int32_t e = std::max(0, distance);

    const int64_t cellCols = w / image.xDpi + 1, cellRows = h / image.yDpi + 1;
    const int64_t cells = cellCols * cellRows;
    if (cells * (3 * 256 + 1) * static_cast<int64_t>(sizeof(int32_t)) > kMostCellBytes) return ENGINE_NO_MEMORY;
    std::vector<int32_t> cellCount, cellHist;
    try {
        cellCount.assign(static_cast<size_t>(cells), 0);
        cellHist.assign(static_cast<size_t>(cells) * 3 * 256, 0);
    } catch (const std::bad_alloc&) {
        return ENGINE_NO_MEMORY;
    }

    Tetragon inner = page, outer = page;
    Tetra_Offset(-e, &inner);
    Tetra_Offset(-2.0 * e, &outer);
    int32_t step = 1;
    if (outer.tlX > e && outer.blX > e && outer.trX < w - e && outer.brX < w - e && outer.tlY > e &&
        outer.trY > e && outer.blY < h - e && outer.brY < h - e) {
        const double perimeter = (outer.trX - outer.tlX) + (outer.brX - outer.blX) +
                                 (outer.blY - outer.tlY) + (outer.brY - outer.trY);
        step = static_cast<int32_t>(static_cast<int64_t>(perimeter) * e / kPerimeterPerStep);
        step = std::max(step, 1);
    }

    int32_t hist[3][256] = {};
    static_assert(sizeof(int32_t[kStats][3][256]) <= 16 * 1024);
    int32_t stats[kStats][3][256] = {};
    int32_t count = 0;
    WindowCounter windows(image, stats);
    const int32_t y0 = std::max(e, static_cast<int32_t>(std::min(outer.tlY, outer.trY)));
    const int32_t y1 = std::min(h - e, static_cast<int32_t>(std::max(outer.blY, outer.brY)));
    for (int32_t y = std::max(y0, 0); y < y1; y += step) {
        int32_t of = 0, ol = 0;
        Tetra_RowRange(y, outer, &of, &ol);
        if (of == TETRA_NO_FIRST || ol == TETRA_NO_LAST) continue;
        of = std::clamp(of, e, w - e);
        ol = std::clamp(ol, e, w - e);
        int32_t inf = 0, inl = 0;
        Tetra_RowRange(y, inner, &inf, &inl);
        if (inf == TETRA_NO_FIRST || inl == TETRA_NO_LAST) inf = inl = ol;
        auto sample = [&](int32_t x) {
            const uint8_t* px = image.rows[y] + static_cast<size_t>(x) * bpp;
            const size_t cell =
                static_cast<size_t>((y / image.yDpi) * cellCols + x / image.xDpi);
            ++count;
            ++cellCount[cell];
            for (int32_t c = 0; c < channels; ++c) {
                ++hist[c][px[c]];
                ++cellHist[(cell * 3 + c) * 256 + px[c]];
            }
            windows.Add(y, x);
        };
        for (int32_t x = of; x < std::min(inf, ol); x += step) sample(x);
        for (int32_t x = std::max(inl, of); x < ol; x += step) sample(x);
    }
    windows.Flush();

    out->v[BKG_SAMPLE_COUNT] = count;
    const int32_t statIndex[kStats] = {BKG_SAMPLE_STAT_MEDIAN, BKG_SAMPLE_STAT_LOW,
                                       BKG_SAMPLE_STAT_HIGH, BKG_SAMPLE_STAT_RANGE};
    for (int32_t c = 0; c < channels; ++c) {
        CSkwDet_HistMedianSpread(count, hist[c], &out->v[BKG_SAMPLE_MEDIAN + c],
                                 &out->v[BKG_SAMPLE_SPREAD + c]);
        for (int32_t s = 0; s < kStats; ++s)
            CSkwDet_HistMedianSpread(count, stats[s][c], &out->v[statIndex[s] + c],
                                     &out->v[statIndex[s] + 3 + c]);
        CSkwDet_HistQuantiles(count, hist[c], &out->v[BKG_SAMPLE_EIGHTH + c],
                              &out->v[BKG_SAMPLE_LOW_SPREAD + c],
                              &out->v[BKG_SAMPLE_SEVEN_EIGHTHS + c],
                              &out->v[BKG_SAMPLE_HIGH_SPREAD + c]);
        int32_t lowest = 256, highest = -1;
        for (int64_t k = 0; k < cells; ++k) {
            if (cellCount[k] <= kLeastCellSamples) continue;
            int32_t m = 0, spread = 0;
            CSkwDet_HistMedianSpread(cellCount[k], &cellHist[(k * 3 + c) * 256], &m, &spread);
            lowest = std::min(lowest, m);
            highest = std::max(highest, m);
        }
        out->v[BKG_SAMPLE_CELL_RANGE + c] = highest < 0 ? kNoCellRange : highest - lowest + 1;
    }
    return 0;
}
