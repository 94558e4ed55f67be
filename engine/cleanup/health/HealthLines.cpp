// HealthLines.cpp: the health target's two thick diagonal lines: finding their
// crossings row by row, their four edges as arrays by column, the edge fits and the
// Rollers figures.
//
//   CHealth_FindThickLines, CHealth_FitEdge, CHealth_RollerFigures, CHealth_RollerScore
//
// The page is made bitonal at the label threshold and, for a portrait target, turned so
// that its rows cross the lines. On each row the two lines show as two black stretches
// of the line width with the line gap between them; the rows whose widths and gap agree
// with the medians give the lines' four edges. A healthy scanner moves the paper
// evenly: the edges are straight (small deviation from a fitted line, in 1/200 inch),
// short segments of them all have the same angle (small angle spread), and the labels
// along the four sides have the same length (small stretch spread).
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "engine/cleanup/health/HealthInternal.h"
#include "engine/core/base/EngineImage.h"
#include "engine/core/base/Mem.h"
#include "engine/core/toolkit/Bits.h"
#include "engine/core/toolkit/Color.h"
#include "engine/core/toolkit/LeastSquares.h"
#include "engine/core/toolkit/Pixel.h"
#include "engine/core/toolkit/Rotate90.h"
#include "engine/core/base/Units.h"

namespace {

constexpr int32_t kRunsAhead = 4;          // runs a line's end or the second line may lie ahead
constexpr int32_t kNeighbourRows = 3;      // rows either side that must confirm an edge value
constexpr int32_t kPortraitInches = 11;    // the third label's target is portrait from this height
constexpr int32_t kFitSampleTarget = 400;  // a fit samples about this many points
constexpr double kFitTolerance = 3.0;      // pixels: farther points are left out of a fit
constexpr double kFitLineX = 1000.0;       // the second point of a fitted line for distances
constexpr double kMinEdgeAngle = 22.5;     // degrees: the lines must lie between these
constexpr double kMaxEdgeAngle = 67.5;
constexpr int32_t kSegmentFactor = 8;      // segments needed: this times the minimum segments
constexpr double kNoAngle = 99999.0;

// One row's crossing of the two lines: the four edge columns (-1 dropped).
struct Crossing {
    int32_t row;
    int32_t x[4];
    int32_t w1, w2, gap;
};

struct Run {
    int32_t first, last;
    bool candidate;
};

int32_t Median(std::vector<int32_t> v) {
    if (v.empty()) return 0;
    std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
    return v[v.size() / 2];
}

int32_t BlackBetween(const std::vector<Run>& runs, size_t a, size_t b) {
    int32_t n = 0;
    for (size_t i = a; i <= b; ++i) n += runs[i].last - runs[i].first + 1;
    return n;
}

// The best pair of line stretches on one row; false when the row has none.
struct PairRule {
    int32_t M, D, gap, gapTol, blackPercent, whitePercent;
};

bool BestPair(const std::vector<Run>& runs, const PairRule& p, Crossing* best) {
    int64_t bestScore = INT64_MAX;
    const size_t n = runs.size();
    for (size_t a = 0; a < n; ++a) {
        if (!runs[a].candidate) continue;
        for (size_t b = a; b < n && b <= a + kRunsAhead; ++b) {
            if (!runs[b].candidate) continue;
            const int32_t w1 = runs[b].last - runs[a].first + 1;
            if (w1 <= p.M - 2 * p.D || w1 >= p.M + 2 * p.D) continue;
            if (int64_t(w1 - BlackBetween(runs, a, b)) * 100 >= int64_t(p.blackPercent) * w1) continue;
            for (size_t c = b + 1; c < n && c <= b + 1 + kRunsAhead; ++c) {
                if (!runs[c].candidate) continue;
                const int32_t gap = runs[c].first - runs[b].last - 1;
                if (gap <= p.gap - 2 * p.gapTol || gap >= p.gap + 2 * p.gapTol) continue;
                const int32_t inGap = c > b + 1 ? BlackBetween(runs, b + 1, c - 1) : 0;
                if (int64_t(inGap) * 100 >= int64_t(p.whitePercent) * gap) continue;
                for (size_t d = c; d < n && d <= c + kRunsAhead; ++d) {
                    if (!runs[d].candidate) continue;
                    const int32_t w2 = runs[d].last - runs[c].first + 1;
                    if (w2 <= p.M - 2 * p.D || w2 >= p.M + 2 * p.D || std::abs(w2 - w1) >= p.D) continue;
                    if (int64_t(w2 - BlackBetween(runs, c, d)) * 100 >= int64_t(p.blackPercent) * w2) continue;
                    const int64_t score = std::abs(w1 - p.M) + std::abs(gap - p.gap) + std::abs(w2 - p.M);
                    if (score >= bestScore) continue;
                    bestScore = score;
                    *best = Crossing{0, {runs[a].first, runs[b].last, runs[c].first, runs[d].last}, w1, w2, gap};
                }
            }
        }
    }
    return bestScore != INT64_MAX;
}

// Drops the rows that disagree with the medians, the edge values no neighbour row
// confirms, and the first and last rows.
void CleanCrossings(std::vector<Crossing>* rows, int32_t k, int32_t medianGap, int32_t gapTol, int32_t D) {
    std::vector<Crossing> kept;
    for (const Crossing& c : *rows) {
        if (std::abs(c.w1 - k) >= D || std::abs(c.w2 - k) >= D || 2 * std::abs(c.w1 - c.w2) >= D) continue;
        if (c.gap <= medianGap - gapTol || c.gap >= medianGap + gapTol) continue;
        kept.push_back(c);
    }
    std::vector<Crossing> confirmed = kept;
    for (size_t i = 0; i < kept.size(); ++i)
        for (int e = 0; e < 4; ++e) {
            bool near = false;
            for (size_t j = i > size_t(kNeighbourRows) ? i - kNeighbourRows : 0;
                 j < kept.size() && kept[j].row <= kept[i].row + kNeighbourRows && !near; ++j)
                near = j != i && kept[j].row >= kept[i].row - kNeighbourRows &&
                       std::abs(kept[j].x[e] - kept[i].x[e]) < D;
            if (!near) confirmed[i].x[e] = -1;
        }
    if (confirmed.size() <= 2) {
        rows->clear();
        return;
    }
    rows->assign(confirmed.begin() + 1, confirmed.end() - 1);
}

}  // namespace

EngineStatus CHealth_FindThickLines(EngineImage image, const HealthSettings& s, const LabelRead& first,
                                    HealthWork* work) {
    if (work == nullptr || s.lineWidth <= 0) return ENGINE_BAD_ARGUMENT;
    const int32_t xres = image.xDpi, yres = image.yDpi;
    const int32_t W = Units_ToPixels(s.lineWidth, xres), G = Units_ToPixels(s.lineGap, xres),
                  D = Units_ToPixels(s.delta, xres);
    const int32_t T = s.lineGap * D / s.lineWidth;
    ImageOwner bitonal, turned;
    EngineStatus rc = Convert_ToBitonal(image, bitonal.get(), first.threshold);
    if (rc < 0) return rc;
    const bool turn = first.text == 0 || (first.text == 2 && (image.height + yres / 2) / yres >= kPortraitInches);
    if (turn && (rc = Rotate_QuarterTurns(*bitonal, turned.get(), 3)) < 0) return rc;
    const EngineImage& lines = turn ? *turned : *bitonal;
    // The run list is freed on every way out, a failed allocation of the rows too.
    struct RunListOwner {
        RunList list;
        RunListOwner() { RunList_Init(&list); }
        ~RunListOwner() { RunList_Free(&list); }
    } owned;
    const RunList& list = owned.list;
    if ((rc = RunList_Build(lines, &owned.list)) < 0) return rc;

    // Rows of the work image, each with its black runs; the target's columns bound
    // the runs on an unturned page and the rows on a turned one.
    const int32_t lw = lines.width, lh = lines.height, quarter = lines.yDpi / 4, half = lines.xDpi / 2;
    std::vector<std::vector<Run>> rows(static_cast<size_t>(lh));
    std::vector<int32_t> lengths;
    for (int32_t i = 0; i < list.zeroCount; ++i) {
        const BitRun& r = list.zeroRuns[i];
        if (turn ? (r.row < work->left || r.row > work->right) : (r.last < work->left || r.first > work->right))
            continue;
        const int32_t len = r.last - r.first + 1;
        const bool candidate = len < 2 * W && r.first > 1 && r.last < lw - 2 && r.row > quarter &&
                               r.row < lh - 1 - quarter;
        rows[size_t(r.row)].push_back(Run{r.first, r.last, candidate});
        if (candidate && 2 * len > W && r.first > half && r.last < lw - half) lengths.push_back(len);
    }
    const int32_t M = Median(lengths);
    const int32_t gap = W > 0 ? int32_t(int64_t(G) * M / W) : 0;
    const int32_t gapTol = W > 0 ? int32_t(int64_t(T) * M / W) : 0;
    const PairRule rule{M, D, gap, gapTol, s.gapThrBlack, s.gapThrWhite};
    std::vector<Crossing> crossings;
    for (int32_t y = 0; y < lh; ++y) {
        Crossing c{};
        if (!rows[size_t(y)].empty() && BestPair(rows[size_t(y)], rule, &c)) {
            c.row = y;
            crossings.push_back(c);
        }
    }
    std::vector<int32_t> widths, gaps;
    for (const Crossing& c : crossings) {
        widths.push_back(c.w1);
        widths.push_back(c.w2);
        gaps.push_back(c.gap);
    }
    work->lineWidth = Median(widths);
    CleanCrossings(&crossings, work->lineWidth, Median(gaps), gapTol, D);

    const size_t size = size_t(std::max(image.width, image.height));
    for (auto& e : work->edges) e.assign(size, 0);
    if (crossings.empty()) return ENGINE_OK;
    if (turn) {
        // A turned row is a column of the page; a turned column x is page row lw - x - 1.
        for (const Crossing& c : crossings)
            for (int e = 0; e < 4; ++e)
                if (c.x[e] >= 0) work->edges[e][size_t(c.row)] = lw - c.x[e] - 1;
        return ENGINE_OK;
    }
    // Per column, the first and last row each line covers; an edge at the first or
    // last measured row is where the measurement stopped, not the line's edge.
    const int32_t firstRow = crossings.front().row, lastRow = crossings.back().row;
    for (const Crossing& c : crossings)
        for (int line = 0; line < 2; ++line) {
            const int32_t from = c.x[2 * line], to = c.x[2 * line + 1];
            if (from < 0 || to < 0) continue;
            for (int32_t x = std::max(from, 0); x <= to && size_t(x) < size; ++x) {
                int32_t& top = work->edges[2 * line][size_t(x)];
                if (top == 0) top = c.row;
                work->edges[2 * line + 1][size_t(x)] = c.row;
            }
        }
    for (size_t x = 0; x < size; ++x)
        for (int line = 0; line < 2; ++line) {
            int32_t& top = work->edges[2 * line][x];
            int32_t& bottom = work->edges[2 * line + 1][x];
            if (top == firstRow || bottom == lastRow) top = bottom = 0;
        }
    return ENGINE_OK;
}

bool CHealth_FitEdge(const int32_t* index, const int32_t* value, int32_t count, int32_t usablePercentage,
                     double* slope, double* offset, double* angle, double* deviation, EngineStatus* status) {
    *slope = *offset = *angle = 0.0;
    *deviation = HEALTH_NOT_MEASURED;
    *status = ENGINE_OK;
    if (count <= 0) return false;
    const int32_t every = std::max(2, count / kFitSampleTarget);
    std::vector<int32_t> xs, ys;
    for (int32_t i = 0; i < count; i += every) {
        xs.push_back(index[i]);
        ys.push_back(value[i]);
    }
    const int32_t n = int32_t(xs.size());
    double b = 0.0, c = 0.0;
    int32_t firstKept = 0, lastKept = 0, success = 0;
    EngineStatus rc = Fit_LineRobustAlt(xs.data(), ys.data(), n, n / 2, kFitTolerance, &b, &c, &firstKept,
                                        &lastKept, &success);
    if (rc < 0) *status = rc;
    if (rc < 0 || success != 1) return false;
    std::vector<double> distances(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i)
        distances[size_t(i)] = Geom_DistanceToLine(0.0, c, kFitLineX, b * kFitLineX + c, index[i], value[i]);
    std::sort(distances.begin(), distances.end());
    const size_t at = std::min(size_t(count) - 1, size_t(int64_t(count) * usablePercentage / 100));
    *slope = b;
    *offset = c;
    *deviation = distances[at];
    *angle = std::atan(b) * ENGINE_DEGREES_PER_RADIAN;
    if (*angle < 0) *angle += 90.0;
    return true;
}

EngineStatus CHealth_RollerFigures(const HealthSettings& s, int32_t xres, const EdgeLabels& labels,
                                   HealthWork* work, HealthResults* r) {
    std::vector<int32_t> xs[4], ys[4];
    for (int e = 0; e < 4; ++e)
        for (size_t i = 0; i < work->edges[e].size(); ++i)
            if (work->edges[e][i] > 0) {
                xs[e].push_back(int32_t(i));
                ys[e].push_back(work->edges[e][i]);
            }
    EngineStatus rc = ENGINE_OK;
    for (int e = 0; e < 4; ++e) {
        double angle = 0, deviation = 0;
        if (!CHealth_FitEdge(xs[e].data(), ys[e].data(), int32_t(xs[e].size()), s.usablePercentage,
                             &work->slope[e], &work->offset[e], &angle, &deviation, &rc)) {
            if (rc < 0) return rc;
            r->DataValidStatus = HEALTH_DATA_EDGE_FIT_FAILED;
            return ENGINE_OK;
        }
        if (std::fabs(angle) <= kMinEdgeAngle || std::fabs(angle) >= kMaxEdgeAngle) {
            r->RollersMaxLineDist = r->RollersAngleSpread = HEALTH_NOT_MEASURED;
            r->Rollers = 0;
            return ENGINE_OK;
        }
    }

    // Segments of every edge in the four orientations: the points turned by quarter
    // turns and taken in the order of their new index.
    const int32_t L0 = Units_ToPixels(s.segmentLength, xres), stepPx = Units_ToPixels(s.step, xres);
    double largest = -kNoAngle, smallest = kNoAngle, worst = 0.0;
    int32_t fitted = 0;
    std::vector<std::pair<int32_t, int32_t>> points;
    std::vector<int32_t> px, py;
    for (int o = 0; o < 4; ++o)
        for (int e = 0; e < 4; ++e) {
            points.clear();
            for (size_t i = 0; i < xs[e].size(); ++i) {
                const int32_t x = xs[e][i], y = ys[e][i];
                const std::pair<int32_t, int32_t> turned[4] = {{x, y}, {y, -x}, {-x, -y}, {-y, x}};
                points.push_back(turned[o]);
            }
            std::stable_sort(points.begin(), points.end(),
                             [](const auto& a, const auto& b) { return a.first < b.first; });
            const int32_t E = int32_t(points.size());
            const int32_t L = std::min(L0, E);
            if (L <= 0) continue;
            for (int32_t nth = 0; int64_t(nth) * stepPx < E; ++nth) {
                const int32_t start = int32_t(std::min<int64_t>(int64_t(nth) * stepPx, E - L));
                px.clear();
                py.clear();
                for (int32_t i = start; i < start + L; ++i) {
                    px.push_back(points[size_t(i)].first);
                    py.push_back(points[size_t(i)].second);
                }
                double slope = 0, offset = 0, angle = 0, deviation = 0;
                if (CHealth_FitEdge(px.data(), py.data(), L, s.usablePercentage, &slope, &offset, &angle,
                                    &deviation, &rc)) {
                    const double a = 90.0 - angle;
                    largest = std::max(largest, a);
                    smallest = std::min(smallest, a);
                    worst = std::max(worst, deviation * 200.0 / xres);
                    ++fitted;
                } else if (rc < 0) {
                    return rc;
                }
                if (stepPx <= 0) break;
            }
        }
    if (fitted < kSegmentFactor * s.minSegments) return ENGINE_OK;
    r->RollersAngleSpread = std::fabs(largest - smallest);
    r->RollersMaxLineDist = worst;

    // Label lengths corrected for the target's tilt. A side whose label was not read
    // (the top label is not required) stays out of the spread and the stretch.
    const double s1 = work->slope[0], s4 = work->slope[3], root2 = std::sqrt(2.0);
    const double top = labels.topLength * root2 / std::sqrt(1 + s1 * s1);
    const double right = labels.rightLength * root2 / std::sqrt(1 / (s1 * s1) + 1);
    const double bottom = labels.bottomLength * root2 / std::sqrt(1 + s4 * s4);
    const double left = labels.leftLength * root2 / std::sqrt(1 / (s4 * s4) + 1);
    double most = 0, least = 0;
    bool any = false;
    for (double v : {top, right, bottom, left}) {
        if (!(v > 0)) continue;
        most = any ? std::max(most, v) : v;
        least = any ? std::min(least, v) : v;
        any = true;
    }
    r->RollersStretchSpread = any ? (most - least) * 100.0 / least : HEALTH_NOT_MEASURED;
    const double horizontal = top > 0 ? (top + bottom) / 2 : bottom;
    r->RollersVertStretch = horizontal > 0 ? ((left + right) / 2) * 100.0 / horizontal : 0.0;
    r->Rollers = CHealth_RollerScore(s, r->RollersMaxLineDist, r->RollersAngleSpread, r->RollersStretchSpread);
    return ENGINE_OK;
}

int32_t CHealth_RollerScore(const HealthSettings& s, double maxLineDist, double angleSpread, double stretchSpread) {
    // Losses of 100 or more (or not a number) score 0 before any conversion to an integer.
    const double lineLoss = s.lineDistScaler * std::max(0.0, maxLineDist - s.healthyLineDist);
    const double angleLoss = s.angleSpreadScaler * std::max(0.0, angleSpread - s.healthyAngleSpread);
    const double stretchLoss = std::max(0.0, stretchSpread - s.healthyStretchSpread) * s.stretchSpreadScaler;
    const int32_t line = lineLoss < 100.0 ? int32_t(100.0 - lineLoss) : 0;
    const int32_t angle = angleLoss < 100.0 ? 100 - int32_t(angleLoss) : 0;
    const int32_t stretch = stretchLoss < 100.0 ? 100 - int32_t(stretchLoss) : 0;
    return std::min({line, angle, stretch});
}
