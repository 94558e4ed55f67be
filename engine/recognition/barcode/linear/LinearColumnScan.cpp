// LinearColumnScan.cpp: runs down one column of the linear reader's image.
//
//   LinearReader_ScanColumn   candidates, slope, sampling and runs of one column
//
// The twin of the row scan for symbols whose bars lie across the columns. The
// column is walked two rows at a time through the 8-pixel window that holds
// it: white windows only add to the white count. A window with black after
// at least 16 white rows (times the module scale) whose black touches one end
// of the window is a candidate (a bar crossing the whole window touches
// both); the 3 pixels at that end trace the bar's top edge sideways, and the
// column moves onto the window's black. Sampling then runs down the column
// along the traced slope by the pass the line search chose: straight, voted
// (a 3-row block of the window, or of the 3 edge pixels for steep bars,
// counted against a threshold) or slanted (the traced edge's points, put
// onto the bar's edge in their own columns, advance together). Interleaved
// 2 of 5 alone is always read slanted: its thin bars break up in columns.
//
// The runs before the window add up to the first bar's row from the top of
// the column: the skipped start and the white span to the sampled row. A
// decode leaves in the context where the sampling stopped.
#include "engine/recognition/barcode/linear/LinearReaderInternal.h"

namespace {

constexpr int32_t kMinStartOffset = 40;    // start offsets beyond this skip rows
constexpr int32_t kStartBackRows = 34;     // rows the skip stops short of the start offset
constexpr int kWindowPixels = 8;
constexpr int kTraceSteps = 65;
constexpr int kVotedThreshold = 12, kVotedStrict = 21, kVotedLenient = 6;      // of 3 x 8 pixels
constexpr int kSteepThreshold = 5, kSteepStrict = 8, kSteepLenient = 2;        // of 3 x 3 pixels
constexpr int kSlantBack = 1;              // rows each edge point moves up before finding the bar
constexpr int kSlantForward = 13;          // rows it may then move down onto the bar
constexpr int kSpanRounding = 4;

// A sampling line down the column: one row per sample, one column sideways
// (by sign) at each 2 of the step string.
struct ColumnLine {
    const LinearScanContext* ctx;
    int32_t x, y, end;
    LinearSteps steps;
    int sign = 1;
    int32_t Remaining() const { return end - y; }
    int Advance() {
        ++y;
        if (!steps.Next()) return 0;
        x += sign;
        return 1;
    }
};

struct StraightColumn : ColumnLine {
    int Black() const { return LinearImage_At(ctx, x, y); }
};

struct VotedColumn : ColumnLine {
    int left = -3, pixels = kWindowPixels, threshold = kVotedThreshold;
    int Black() const {
        int n = 0;
        for (int r = 0; r < 3; ++r)
            for (int k = 0; k < pixels; ++k) n += LinearImage_At(ctx, x + left + k, y + r);
        return n >= threshold ? 1 : 0;
    }
};

struct SlantedColumn : ColumnLine {
    LinearPointList* points = nullptr;
    LinearComb comb = {};
    int num = 1, den = 2;
    int Black() const {
        const int n = LinearImage_CountBlack(ctx, comb);
        return n * den >= num * points->count ? 1 : 0;
    }
    int Advance() {
        int side = ColumnLine::Advance();
        comb.Move(side * sign, 1);
        return side;
    }
};

template <class Line>
RunOutcome Collect(LinearScanContext* ctx, RunCollector& rc, Line& line, int32_t lead) {
    RunOutcome outcome = LinearReader_CollectRuns(ctx, rc, line, lead);
    ctx->stopOffset = line.y - line.y % kSpanRounding;
    return outcome;
}

RunOutcome SampleCandidate(LinearScanContext* ctx, RunCollector& rc, int32_t column, int32_t edgeX,
                           int32_t lineStart, const LinearSlope& slope, LinearPointList* points, bool slanted,
                           int pass) {
    ColumnLine base{ctx, column, lineStart, static_cast<int32_t>(ctx->height), LinearSteps(LinearReader_AngleSteps(slope.index))};
    base.sign = slope.sign;
    if (!slanted && pass == 0) {
        StraightColumn line{base};
        return Collect(ctx, rc, line, 0);
    }
    if (!slanted) {
        VotedColumn line{base};
        const bool strict = (ctx->flags & LINEAR_STRICT_VOTES) != 0;
        const bool lenient = !strict && (ctx->flags & LINEAR_LENIENT_VOTES) != 0;
        if (LinearReader_AngleKind(slope.index) == 2) {
            line.left = -1;
            line.pixels = 3;
            line.threshold = strict ? kSteepStrict : lenient ? kSteepLenient : kSteepThreshold;
        } else {
            line.threshold = strict ? kVotedStrict : lenient ? kVotedLenient : kVotedThreshold;
        }
        return Collect(ctx, rc, line, 0);
    }
    int reference = 0;
    for (int k = 0; k < points->count; ++k) {
        LinearPoint& p = points->points[k];
        p.y -= kSlantBack;
        for (int s = 0; s < kSlantForward && !LinearImage_At(ctx, p.x, p.y); ++s) ++p.y;
        if (p.x == edgeX) reference = k;
    }
    SlantedColumn line{base};
    line.points = points;
    line.comb.Start(ctx, points);
    line.x = points->points[reference].x;
    line.y = points->points[reference].y;
    line.den = pass == 3 || pass == 4 ? 6 : 2;
    line.num = pass == 4 ? 5 : 1;
    int32_t lead = line.y - lineStart;
    if (lead < 0) lead = 0;
    return Collect(ctx, rc, line, lead);
}

}  // namespace

int LinearReader_ScanColumn(LinearScanContext* ctx, int32_t column) {
    const LinearTables* tables = LinearReader_Tables();
    if (tables == nullptr) return 1;
    const int32_t scale = ctx->rescanIndex != 0 ? 1 : ctx->moduleScale;
    ctx->effectiveModuleScale = scale;
    const int32_t height = static_cast<int32_t>(ctx->height);
    const bool i2of5 = ctx->trial == LINEAR_I2OF5;
    const int pass = ctx->passCounter;
    const bool slanted = pass >= 2 || i2of5;
    RunCollector rc{LinearReader_RunBuffer(), 0, -1};
    int32_t r = 0;
    const int32_t d = ctx->startY;
    if (d > kMinStartOffset) {
        r = d - kStartBackRows;
        rc.StoreSpan(r);
    }
    const int32_t prefixEnd = r;
    const int prefixCount = rc.count;
    int32_t steps = 0;
    const LinearColumnWords map = LinearColumnMap_Column(ctx, column);
    while (r < height) {
        if (map.words != nullptr) {
            // Past the white windows at once: each counts a step.
            const int32_t next = LinearColumnMap_NextRow(map, r, height, true);
            steps += (next - r) / 2;
            r = next;
            if (r >= height) break;
            if (steps < kWindowPixels * scale) {
                // Black too soon after black: this window and every black
                // one after it reset the count, so the walk goes on at the
                // next white window.
                steps = 0;
                r = LinearColumnMap_NextRow(map, r + 2, height, false);
                continue;
            }
        }
        uint32_t win = LinearImage_Bits(ctx, column, r, kWindowPixels);
        if (win == 0) {
            ++steps;
            r += 2;
            continue;
        }
        if (steps < kWindowPixels * scale) {
            steps = 0;
            r += 2;
            continue;
        }
        const int side = tables->edgeSide[win];
        if (side == 0) {
            ++steps;
            r += 2;
            continue;
        }
        const uint8_t mask = side == 1 ? 0xE0 : 0x07;
        LinearSlope slope;
        LinearPointList points;
        if (!LinearReader_TraceEdgeSlope(ctx, column, r, mask, slanted ? POINT_LIST_ENTRIES : kTraceSteps,
                                         slanted ? &points : nullptr, &slope)) {
            steps = 0;
            r += 2;
            continue;
        }
        const int32_t edgeX = column + (mask == 0xE0 ? 5 : 0);
        const int32_t sampleX = column + tables->blackBitOffset[win] + slope.lineShift;
        const int32_t lineStart = r - 2;
        rc.count = prefixCount;
        rc.StoreSpan(lineStart - prefixEnd);
        RunOutcome outcome = SampleCandidate(ctx, rc, sampleX, edgeX, lineStart, slope, &points, slanted,
                                             i2of5 && pass < 2 ? 2 : pass);
        if (outcome == RunOutcome::Decoded) return 0;
        if (outcome != RunOutcome::NoStart) return 1;
        LinearReader_NoteNarrowWindow(ctx, false, column, rc.runs, rc.firstBar);
        rc.count = prefixCount;
        if (map.words != nullptr) r = LinearColumnMap_NextRow(map, r + 2, height, false);
        else
            for (r += 2; r < height && LinearImage_Bits(ctx, column, r, kWindowPixels) != 0;) r += 2;
        steps = 0;
    }
    return 1;
}
