// CBarcodeFit.cpp: the quadrilateral of every read symbol, from its traced bar edges.
//
//   CBarcode_FitBarcodeAreas
//   CBarcode_TraceBarStartRows, CBarcode_TraceBarEndRows,
//   CBarcode_TraceBarStartColumns, CBarcode_TraceBarEndColumns
//
// The reader and the patch-code detector give a symbol by a point and a
// direction. Near the point the fitting finds the first bar, traces its long
// edge, steps across the bars perpendicular to that edge to the quiet zone
// (a white run of twice the widest element), traces the last bar's far edge,
// and traces every bar from its start to both ends for the top and bottom
// sides. The four point sets go to the side fit of the toolkit, which fits a
// rectangle whose sides share one slope; its corners become the read's
// points. Reads crossed along rows have upright bars (the row case); reads
// crossed along columns have lying bars (the column case, rows and columns
// exchanged).
//
// A traced edge moves at most 3 pixels towards the bar and 4 away from it
// from one line to the next, so a bar that leans more is lost there. The
// first edge of upright bars is fitted as x over y: the edge is near
// vertical, and regressing y on x would give a wild slope for an edge whose
// columns hardly vary; an exactly upright edge has no slope and takes the
// mean of its traced columns.
#include <cmath>
#include <cstring>
#include <initializer_list>

#include "engine/core/base/Mem.h"
#include "engine/core/toolkit/EdgeFit.h"
#include "engine/core/toolkit/LeastSquares.h"
#include "engine/recognition/barcode/CBarcode.h"

namespace {

// Class number of every point handed to the side fit, and the classes tried
// (the points the fit of one class rejects move on to the next).
constexpr int32_t kFirstClass = 11;
constexpr int32_t kLastClass = 19;
// Bars crossed for symbologies of four or five bars (Linear 2 of 5, patch codes).
constexpr int32_t kShortSymbolBars = 4;
// Distance kept from the image edge by the tracers, and their windows.
constexpr int32_t kTraceMargin = 4;
constexpr int32_t kIncreasingWindow = 3;
constexpr int32_t kIncreasingWindowEndBackward = 4;   // the backward passes of end edges
constexpr int32_t kDecreasingWindow = 4;
// The walk across the bars starts this far before the middle of the first edge.
constexpr int32_t kWalkLead = 4;
// POSTNET reads, and the grain of their positions (pixels).
constexpr int32_t kPostnetBit = 0x100;
constexpr int32_t kPostnetGrain = 16;
// A slope at most this is taken as no slope (the edge is upright).
constexpr double kMinSlope = 1e-6;

// 1-bit pixel of a row-major image; outside the image every pixel is white.
inline bool Black(const EngineImage& im, int32_t x, int32_t y) {
    if (x < 0 || y < 0 || x >= im.width || y >= im.height) return false;
    return (im.rows[y][x >> 3] & (0x80 >> (x & 7))) == 0;
}

// One tracer: lines are rows (coordinate x) or columns (coordinate y); a
// start edge has its bar at increasing coordinates, an end edge at
// decreasing ones.
struct Tracer {
    const EngineImage& im;
    bool rows;
    bool startEdge;
    bool Pixel(int32_t coordinate, int32_t line) const {
        return rows ? Black(im, coordinate, line) : Black(im, line, coordinate);
    }
    int32_t Extent() const { return rows ? im.width : im.height; }
    int32_t Lines() const { return rows ? im.height : im.width; }

    // One pass from the start line by step (+1 or -1); records points and
    // returns the line at which it stopped; *coordinate is the tracked one.
    int32_t Pass(int32_t* coordinate, int32_t startLine, int32_t step, int32_t* coordinates, int32_t* lines,
                 int32_t* count) const {
        const int32_t increasing = !startEdge && step < 0 ? kIncreasingWindowEndBackward : kIncreasingWindow;
        int32_t x = *coordinate, line = startLine;
        for (; line >= 0 && line < Lines(); line += step) {
            if (x < kTraceMargin || x > Extent() - kTraceMargin) break;
            const bool black = Pixel(x, line);
            // The edge lies towards increasing coordinates from the white side
            // of a start edge and from the black side of an end edge.
            const int32_t dir = black != startEdge ? 1 : -1;
            const int32_t window = dir > 0 ? increasing : kDecreasingWindow;
            int32_t found = -1;
            for (int32_t k = 1; k <= window && found < 0; ++k)
                if (Pixel(x + dir * k, line) != black) found = x + dir * k;
            if (found < 0) {
                if (black) continue;   // deep inside a bar: the line is skipped
                break;                 // no bar near: the edge is lost
            }
            x = found;
            coordinates[*count] = x;
            lines[*count] = line;
            ++*count;
        }
        *coordinate = x;
        return line;
    }

    void Trace(int32_t* coordinate, int32_t* farCoordinate, int32_t* line, int32_t* farLine, int32_t* coordinates,
               int32_t* lines, int32_t* count) const {
        *count = 0;
        const int32_t start = *coordinate, startLine = *line;
        int32_t x = start;
        *farLine = Pass(&x, startLine, 1, coordinates, lines, count) - 1;
        *farCoordinate = x;
        x = start;
        const int32_t stop = Pass(&x, startLine, -1, coordinates, lines, count);
        *line = stop + 1 > 0 ? stop + 1 : 0;
        *coordinate = x;
    }
};

// Working storage of one call, reused for every read.
struct FitWork {
    PoolArray<int32_t> coordinates, lines;   // traced points
    PoolArray<double> startX, startY;        // bar starts met by the walk
    int32_t barRoom = 0;
    EdgeFitRecord rec;
    FitWork() { EdgeFit_Init(&rec); }
    ~FitWork() { EdgeFit_Free(&rec); }
    EngineStatus Allocate(const EngineImage& im) {
        const int32_t n = im.width > im.height ? im.width : im.height;
        coordinates = PoolArray<int32_t>::Uninitialised(static_cast<size_t>(n) + 1);
        lines = PoolArray<int32_t>::Uninitialised(static_cast<size_t>(n) + 1);
        barRoom = (n + 1) / 2;
        startX = PoolArray<double>::Uninitialised(static_cast<size_t>(barRoom));
        startY = PoolArray<double>::Uninitialised(static_cast<size_t>(barRoom));
        if (!coordinates || !lines || !startX || !startY) return Engine_Error(ENGINE_NO_MEMORY);
        EdgeFit_Free(&rec);
        return EdgeFit_Alloc(im.width, im.height, &rec);
    }
};

void AddPoint(EdgePoint* side, int32_t* count, int32_t capacity, double x, double y) {
    if (*count >= capacity) return;
    side[*count] = EdgePoint{x, y, kFirstClass};
    ++*count;
}

// Geometry of one read in its own frame: "along" runs across the bars (x in
// the row case, y in the column case), "cross" along them.
struct ReadFrame {
    bool rows;
    int32_t Along(int32_t x, int32_t y) const { return rows ? x : y; }
    int32_t Cross(int32_t x, int32_t y) const { return rows ? y : x; }
    int32_t X(int32_t along, int32_t cross) const { return rows ? along : cross; }
    int32_t Y(int32_t along, int32_t cross) const { return rows ? cross : along; }
};

// The walk across the bars: one step along per pixel, the cross coordinate
// carried as a double.
struct Walk {
    const EngineImage& im;
    ReadFrame f;
    int32_t along;
    double cross;
    double delta;
    int32_t AlongExtent() const { return f.rows ? im.width : im.height; }
    int32_t CrossExtent() const { return f.rows ? im.height : im.width; }
    int32_t CrossPixel() const { return static_cast<int32_t>(std::floor(cross)); }
    bool Inside() const {
        const int32_t c = CrossPixel();
        return along >= 0 && along < AlongExtent() && c >= 0 && c < CrossExtent();
    }
    bool IsBlack() const { return Black(im, f.X(along, CrossPixel()), f.Y(along, CrossPixel())); }
    // One step; false at the image border (the walk stays on the last pixel).
    bool Step() {
        const int32_t a = along;
        const double c = cross;
        ++along;
        cross += delta;
        if (Inside()) return true;
        along = a;
        cross = c;
        return false;
    }
    // Steps while the pixel has the colour; false at the border.
    bool Through(bool black) {
        while (IsBlack() == black)
            if (!Step()) return false;
        return true;
    }
};

// The read's first bar: the dark pixel of the search square (S lines from
// the read's line on, S pixels along each from its point) that lies first
// across the bars, the earliest line of equals. The reader reports a symbol
// from the first line that decodes it, which on a turned symbol may pass
// above the first bars' ends: the first dark pixel in line order would then
// be a later bar. False when the square holds no dark pixel.
bool FirstBar(const EngineImage& im, const ReadFrame& f, int32_t S, BarcodeReadRecord* r) {
    const int32_t a0 = f.Along(r->x, r->y), c0 = f.Cross(r->x, r->y);
    // The POSTNET reader gives its symbol's position on a whole 16-pixel word.
    const int32_t reach = r->symbology == kPostnetBit ? S + kPostnetGrain - 1 : S;
    int32_t bestA = -1, bestC = -1;
    for (int32_t c = c0; c < c0 + S; ++c) {
        const int32_t end = bestA >= 0 ? bestA : a0 + reach;
        for (int32_t a = a0; a < end; ++a) {
            if (!Black(im, f.X(a, c), f.Y(a, c))) continue;
            bestA = a;
            bestC = c;
            break;
        }
    }
    if (bestA < 0) return false;
    r->x = f.X(bestA, bestC);
    r->y = f.Y(bestA, bestC);
    return true;
}

// The fitted line of the first edge, y = s·x + c in page coordinates. For
// upright bars (the row case) the fit is made as x over y and turned round;
// an edge without slope has success 0.
struct EdgeLine {
    int32_t success = 0;
    double s = 0.0, c = 0.0;
};

EngineStatus FitFirstEdge(const ReadFrame& f, const FitWork& w, int32_t count, int32_t barTube, EdgeLine* out) {
    *out = EdgeLine{};
    int32_t first = 0, last = 0, success = 0;
    double b = 0.0, c = 0.0;
    // Row case: points are (x = coordinate, y = line); fit x = b·y + c.
    // Column case: points are (x = line, y = coordinate); fit y = b·x + c.
    EngineStatus rc = Fit_LineRobustAlt(w.lines.get(), w.coordinates.get(), count, count / 4,
                                        static_cast<double>(barTube), &b, &c, &first, &last, &success);
    if (rc < 0) return rc;
    if (!success) return ENGINE_OK;
    if (f.rows) {
        if (!(std::fabs(b) > kMinSlope)) return ENGINE_OK;   // upright: no slope
        out->s = 1.0 / b;
        out->c = -c / b;
    } else {
        out->s = b;
        out->c = c;
    }
    out->success = 1;
    return ENGINE_OK;
}

double MeanCoordinate(const FitWork& w, int32_t count) {
    double sum = 0.0;
    for (int32_t i = 0; i < count; ++i) sum += w.coordinates[i];
    return count > 0 ? sum / count : 0.0;
}

// A side the fit could not place keeps its sentinel: such a fit gives no
// quadrilateral (its corners would lie 100,000 pixels away).
bool AllSidesFitted(const SideFitResult& fit) {
    for (const double v : {fit.left, fit.right, fit.top, fit.bottom, fit.slope})
        if (!std::isfinite(v) || std::fabs(v) >= EDGEFIT_SENTINEL) return false;
    return true;
}

// Fits one read; false leaves it unfitted. *rc carries a memory failure.
bool FitRead(const CBarcodeSettings& s, const EngineImage& im, FitWork& w, BarcodeReadRecord* r,
             EngineStatus* rc) {
    *rc = ENGINE_OK;
    const int32_t bars = r->symbology >= BARCODE_BIT_L2OF5 ? kShortSymbolBars : s.barsToCheck;
    r->fitted = 0;
    if (bars < 1) return false;   // the widest element needs one crossed bar
    const ReadFrame f{r->direction == BARCODE_LEFT_TO_RIGHT || r->direction == BARCODE_RIGHT_TO_LEFT};
    if (!FirstBar(im, f, s.searchDist, r)) return false;
    const Tracer first{im, f.rows, true};
    const Tracer last{im, f.rows, false};

    // The first bar's long edge: ends at lines e1 (upper or left) and e2.
    int32_t coordinate = f.Along(r->x, r->y), line = f.Cross(r->x, r->y), farCoordinate = 0, farLine = 0, count = 0;
    first.Trace(&coordinate, &farCoordinate, &line, &farLine, w.coordinates.get(), w.lines.get(), &count);
    const int32_t e1 = line, e2 = farLine;
    EdgeLine edge;
    if ((*rc = FitFirstEdge(f, w, count, s.barTube, &edge)) < 0) return false;

    // End points of the first edge and the middle of the walk, in (along, cross).
    const int32_t ref = f.Cross(r->x, r->y);
    int32_t a1, a2, aMid, cMid;
    double delta = 0.0;
    if (f.rows) {
        // Edge y = s·x + c; along is x.
        if (edge.success) delta = -1.0 / edge.s;
        if (edge.success && edge.s > kMinSlope) {
            a1 = static_cast<int32_t>((e1 - edge.c) / edge.s + 0.5);
            a2 = static_cast<int32_t>((e2 - edge.c) / edge.s + 0.5);
            cMid = e2 - ref >= s.minMidDist ? ref + (e2 - ref) / 2 : e1 + (e2 - e1) / 2;
            aMid = static_cast<int32_t>((cMid - edge.c) / edge.s + 0.5);
        } else {
            a1 = a2 = aMid = static_cast<int32_t>(MeanCoordinate(w, count) + 0.5);
            cMid = ref + (e2 - ref) / 2;
        }
    } else {
        // Edge y = s·x + c over columns x; along is y.
        if (edge.success) {
            delta = -edge.s;
            a1 = static_cast<int32_t>(edge.s * e1 + edge.c + 0.5);
            a2 = static_cast<int32_t>(edge.s * e2 + edge.c + 0.5);
        } else {
            a1 = a2 = static_cast<int32_t>(MeanCoordinate(w, count) + 0.5);
        }
        cMid = e2 - ref >= s.minMidDist ? ref + (e2 - ref) / 2 : e1 + (e2 - e1) / 2;
        aMid = edge.success ? static_cast<int32_t>(edge.s * cMid + edge.c + 0.5) : a1;
    }
    // Points of the first edge: (x1, y1) and (x2, y2) in page coordinates.
    const int32_t x1 = f.X(a1, e1), y1 = f.Y(a1, e1), x2 = f.X(a2, e2), y2 = f.Y(a2, e2);

    EdgeFitRecord& rec = w.rec;
    rec.leftCount = rec.rightCount = rec.topCount = rec.bottomCount = 0;
    // The first edge's points: the left side (row case) or the top side.
    EdgePoint* firstSide = f.rows ? rec.left : rec.top;
    int32_t* firstCount = f.rows ? &rec.leftCount : &rec.topCount;
    const int32_t firstRoom = f.rows ? rec.leftCapacity : rec.topCapacity;
    for (int32_t i = 0; i < count; ++i)
        AddPoint(firstSide, firstCount, firstRoom, f.X(w.coordinates[i], w.lines[i]), f.Y(w.coordinates[i], w.lines[i]));

    // Walk across the bars.
    const int32_t alongExtent = f.rows ? im.width : im.height, crossExtent = f.rows ? im.height : im.width;
    if (aMid < kWalkLead || aMid >= alongExtent || cMid < 0 || cMid >= crossExtent) return false;
    Walk walk{im, f, aMid - kWalkLead, static_cast<double>(cMid), delta};
    int32_t starts = 0;
    auto addStart = [&]() {
        if (starts >= w.barRoom) return;
        w.startX[starts] = walk.along;
        w.startY[starts] = walk.CrossPixel();
        ++starts;
    };
    int32_t widest = 0, lastStart = 0, lastEnd = -1, crossed = 0;
    bool border = false;
    for (; crossed < bars; ++crossed) {
        if (!walk.Through(false)) { border = true; break; }
        if (lastEnd >= 0 && walk.along - lastEnd > widest) widest = walk.along - lastEnd;
        lastStart = walk.along;
        addStart();
        if (!walk.Through(true)) { border = true; break; }
        lastEnd = walk.along;
    }
    if (crossed == 0) return false;
    if (!border && lastEnd - lastStart > widest) widest = lastEnd - lastStart;
    addStart();

    // On to the quiet zone: a white run of twice the widest element. A bar
    // that touches the image border ends the walk there. A patch code's
    // quiet zone is its dead zone, which the patch search has measured on
    // both sides: twice its thick bar may reach past it into the page's
    // dark border.
    int32_t quiet = 2 * widest;
    if (r->symbology >= BARCODE_BIT_PATCH1) {
        const int32_t deadZone = static_cast<int32_t>(static_cast<double>(im.xDpi) * s.patchDeadZone / 1000.0);
        if (deadZone >= 1 && deadZone < quiet) quiet = deadZone;
    }
    int32_t farAlong = walk.along;
    double farCross = walk.cross;
    while (!border) {
        if (!walk.Through(true)) { border = true; break; }
        farAlong = walk.along;
        farCross = walk.cross;
        int32_t run = 0;
        bool bar = false;
        while (run < quiet) {
            if (walk.IsBlack()) { bar = true; break; }
            if (!walk.Step()) break;
            ++run;
        }
        if (!bar) break;
        addStart();
    }
    if (border) {
        farAlong = walk.along;
        farCross = walk.cross;
    }
    const int32_t farC = static_cast<int32_t>(std::floor(farCross));
    if (farAlong < 0 || farAlong >= alongExtent || farC < 0 || farC >= crossExtent) return false;

    // The last bar's far edge.
    int32_t lastCoordinate = farAlong, lastLine = farC, lastFarCoordinate = 0, lastFarLine = 0;
    last.Trace(&lastCoordinate, &lastFarCoordinate, &lastLine, &lastFarLine, w.coordinates.get(), w.lines.get(),
               &count);
    EdgePoint* lastSide = f.rows ? rec.right : rec.bottom;
    int32_t* lastCount = f.rows ? &rec.rightCount : &rec.bottomCount;
    const int32_t lastRoom = f.rows ? rec.rightCapacity : rec.bottomCapacity;
    for (int32_t i = 0; i < count; ++i)
        AddPoint(lastSide, lastCount, lastRoom, f.X(w.coordinates[i], w.lines[i]), f.Y(w.coordinates[i], w.lines[i]));

    // Both ends of every bar: the top and bottom sides (row case) or left and right.
    EdgePoint* nearSide = f.rows ? rec.top : rec.left;
    int32_t* nearCount = f.rows ? &rec.topCount : &rec.leftCount;
    const int32_t nearRoom = f.rows ? rec.topCapacity : rec.leftCapacity;
    EdgePoint* farSide = f.rows ? rec.bottom : rec.right;
    int32_t* farCount = f.rows ? &rec.bottomCount : &rec.rightCount;
    const int32_t farRoom = f.rows ? rec.bottomCapacity : rec.rightCapacity;
    for (int32_t b = 0; b < starts; ++b) {
        int32_t bc = static_cast<int32_t>(w.startX[b]), bl = static_cast<int32_t>(w.startY[b]), fc = 0, fl = 0, n = 0;
        first.Trace(&bc, &fc, &bl, &fl, w.coordinates.get(), w.lines.get(), &n);
        AddPoint(nearSide, nearCount, nearRoom, f.X(bc, bl), f.Y(bc, bl));
        AddPoint(farSide, farCount, farRoom, f.X(fc, fl), f.Y(fc, fl));
    }
    AddPoint(nearSide, nearCount, nearRoom, x1, y1);
    AddPoint(nearSide, nearCount, nearRoom, f.X(lastCoordinate, lastLine), f.Y(lastCoordinate, lastLine));
    AddPoint(farSide, farCount, farRoom, x2, y2);
    AddPoint(farSide, farCount, farRoom, f.X(lastFarCoordinate, lastFarLine), f.Y(lastFarCoordinate, lastFarLine));

    // The best side fit of the classes.
    SideFitResult best{};
    bool found = false;
    for (int32_t cls = kFirstClass; cls <= kLastClass; ++cls) {
        SideFitResult fit{};
        const int32_t confidence = EdgeFit_FitSides(s.minRectSupport, cls, &rec, &fit);
        if (confidence > s.minRectConf && AllSidesFitted(fit) && (!found || fit.total > best.total)) {
            best = fit;
            found = true;
        }
    }
    if (!found) return false;
    Tetragon t;
    Tetra_FromRotatedRect(best, &t);
    const bool flip = f.rows ? y1 >= lastLine : y1 >= y2;
    const double order[2][8] = {
        {t.tlX, t.tlY, t.blX, t.blY, t.brX, t.brY, t.trX, t.trY},
        {t.trX, t.trY, t.tlX, t.tlY, t.blX, t.blY, t.brX, t.brY},
    };
    for (int32_t k = 0; k < 8; ++k) {
        const double v = order[flip ? 1 : 0][k];
        r->points[k] = std::isfinite(v) && std::fabs(v) < 2e9 ? static_cast<int32_t>(v) : 0;
    }
    r->fitted = 1;
    return true;
}

}  // namespace

void CBarcode_TraceBarStartRows(EngineImage image, int32_t* coordinate, int32_t* farCoordinate, int32_t* line,
                                int32_t* farLine, int32_t* coordinates, int32_t* lines, int32_t* count) {
    Tracer{image, true, true}.Trace(coordinate, farCoordinate, line, farLine, coordinates, lines, count);
}

void CBarcode_TraceBarEndRows(EngineImage image, int32_t* coordinate, int32_t* farCoordinate, int32_t* line,
                              int32_t* farLine, int32_t* coordinates, int32_t* lines, int32_t* count) {
    Tracer{image, true, false}.Trace(coordinate, farCoordinate, line, farLine, coordinates, lines, count);
}

void CBarcode_TraceBarStartColumns(EngineImage image, int32_t* coordinate, int32_t* farCoordinate, int32_t* line,
                                   int32_t* farLine, int32_t* coordinates, int32_t* lines, int32_t* count) {
    Tracer{image, false, true}.Trace(coordinate, farCoordinate, line, farLine, coordinates, lines, count);
}

void CBarcode_TraceBarEndColumns(EngineImage image, int32_t* coordinate, int32_t* farCoordinate, int32_t* line,
                                 int32_t* farLine, int32_t* coordinates, int32_t* lines, int32_t* count) {
    Tracer{image, false, false}.Trace(coordinate, farCoordinate, line, farLine, coordinates, lines, count);
}

EngineStatus CBarcode_FitBarcodeAreas(const CBarcodeSettings* settings, EngineImage image, BarcodeReadJob* job) {
    if (settings == nullptr || job == nullptr || image.bits != 1 || image.rows == nullptr)
        return Engine_Error(ENGINE_BAD_ARGUMENT);
    FitWork work;
    EngineStatus rc = work.Allocate(image);
    if (rc < 0) return rc;
    const int32_t n = job->readCount < 0 ? 0 : (job->readCount > BARCODE_READS_MAX ? BARCODE_READS_MAX : job->readCount);
    for (int32_t i = 0; i < n; ++i) {
        BarcodeReadRecord& r = job->reads[i];
        if (!FitRead(*settings, image, work, &r, &rc)) std::memset(r.points, 0, sizeof r.points);
        if (rc < 0) return rc;
    }
    return ENGINE_OK;
}
