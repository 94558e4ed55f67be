// LinearRowScan.cpp: runs along one row of the linear reader's image.
//
//   LinearReader_ScanRow   candidates, slope, sampling and runs of one row
//
// The row is walked a 16-bit word at a time: white words only add to the
// white count, so a page's margins and line gaps cost one read per 16
// pixels. A word with black after at least 16 pixels of white (times the
// module scale, so that letter gaps at high resolution do not qualify) is a
// candidate: its bar edge must be traceable over more than 24 rows, which
// rules out most text. The candidate's runs are sampled from the start of
// the white word before it, along the traced slope, by one of three passes
// that the line search chooses:
//   straight (pass 0)  one pixel per sample;
//   voted (pass 1)     a sample is black when most of the 8 rows from the
//                      line down are (3 rows for steep bars, where 8 rows
//                      would cross into the next element);
//   slanted (2 to 4)   the points of the whole traced edge, each put onto
//                      the bar's edge in its own row, advance together; a
//                      sample is black when a share of them (1/2, 1/6, 5/6)
//                      is: a comb along the bars that reads through spots,
//                      breaks and blur.
// A candidate whose first window no start check takes is dropped, and the
// walk skips its black stretch at word speed. The first candidate that
// starts a symbol is decoded, and the row's scan ends with its result.
//
// The runs before the candidate's window add up to its first bar's position
// on the row: the skipped start, the white span to the sampled word, and the
// white counted by sampling.
#include "engine/recognition/barcode/linear/LinearReaderInternal.h"

#include <bit>

namespace {

constexpr int kWordPixels = 16;
constexpr int kMinStartWords = 3;      // start x beyond this many words skips words
constexpr int kStartBackWords = 2;     // words the skip stops short of start x
constexpr int kTraceRows = 65;         // rows traced for the slope
constexpr int kVotedRows = 8, kVotedThreshold = 5, kVotedStrict = 7, kVotedLenient = 1;
constexpr int kSteepVotedRows = 3, kSteepThreshold = 2, kSteepStrict = 3, kSteepLenient = 1;
constexpr int kSlantBack = 16;         // pixels each edge point moves back before finding the bar
constexpr int kSlantForward = 25;      // pixels it may then move forward onto the bar

// A sampling line across the bars: one pixel along the row per sample, one
// row sideways (by sign) at each 2 of the step string.
struct RowLine {
    const LinearScanContext* ctx;
    int32_t x, y, end;
    LinearSteps steps;
    int sign = 1;
    int32_t Remaining() const { return end - x; }
    int Advance() {
        ++x;
        if (!steps.Next()) return 0;
        y += sign;
        return 1;
    }
};

struct StraightRow : RowLine {
    int Black() const { return LinearImage_At(ctx, x, y); }
    // Passes the samples of colour from here, at most limit of them (the
    // first is of colour), reading 32 pixels of a row at a time between
    // sideways steps; the samples passed, sideways steps added to *side.
    int32_t Span(int colour, int32_t limit, int32_t* side) {
        int32_t n = 0;
        while (n < limit) {
            const int toSide = steps.ToSide();
            const int32_t segment = toSide != 0 && toSide < limit - n ? toSide : limit - n;
            int32_t m = 0;
            while (m < segment) {
                uint32_t bits = LinearImage_Bits(ctx, x + m, y, 32);
                if (colour) bits = ~bits;
                const int r = std::countr_zero(bits);
                m += r;
                if (r < 32) break;
            }
            if (m > segment) m = segment;
            x += m;
            steps.Skip(m);
            n += m;
            if (m == toSide) {
                y += sign;
                ++*side;
            }
            if (m < segment || m != toSide) break;
        }
        return n;
    }
};

struct VotedRow : RowLine {
    int rows = kVotedRows, threshold = kVotedThreshold;
    int Black() const {
        int n = 0;
        for (int k = 0; k < rows; ++k) n += LinearImage_At(ctx, x, y + k);
        return n >= threshold ? 1 : 0;
    }
};

// The comb of edge points; x and y follow the reference point (the one on
// the scanned row).
struct SlantedRow : RowLine {
    LinearPointList* points = nullptr;
    LinearComb comb = {};
    int num = 1, den = 2;
    int Black() const {
        const int n = LinearImage_CountBlack(ctx, comb);
        return n * den >= num * points->count ? 1 : 0;
    }
    int Advance() {
        int side = RowLine::Advance();
        comb.Move(1, side * sign);
        return side;
    }
};

// The slanted pass's share of black points: 1/2, 1/6 or 5/6.
void SlantShare(int pass, int* num, int* den) {
    *den = pass == 2 ? 2 : 6;
    *num = pass == 2 ? 1 : pass == 3 ? 1 : 5;
}

void VotedThresholds(const LinearScanContext* ctx, int kind, VotedRow* line) {
    const bool strict = (ctx->flags & LINEAR_STRICT_VOTES) != 0;
    const bool lenient = !strict && (ctx->flags & LINEAR_LENIENT_VOTES) != 0;
    if (kind == 2) {
        line->rows = kSteepVotedRows;
        line->threshold = strict ? kSteepStrict : lenient ? kSteepLenient : kSteepThreshold;
    } else {
        line->rows = kVotedRows;
        line->threshold = strict ? kVotedStrict : lenient ? kVotedLenient : kVotedThreshold;
    }
}

// Samples one candidate whose first black pixel is x0 and whose sampling
// starts at lineStart (the white word before it).
RunOutcome SampleCandidate(LinearScanContext* ctx, RunCollector& rc, int32_t row, int32_t lineStart, int32_t lineEnd,
                           const LinearSlope& slope, LinearPointList* points) {
    RowLine base{ctx, lineStart, row + slope.lineShift, lineEnd, LinearSteps(LinearReader_AngleSteps(slope.index))};
    base.sign = slope.sign;
    const int pass = ctx->passCounter;
    if (pass == 0) {
        StraightRow line{base};
        return LinearReader_CollectRuns(ctx, rc, line, 0);
    }
    if (pass == 1) {
        VotedRow line{base};
        VotedThresholds(ctx, LinearReader_AngleKind(slope.index), &line);
        return LinearReader_CollectRuns(ctx, rc, line, 0);
    }
    // Every edge point back off the bar, then forward onto its edge.
    int reference = 0;
    for (int k = 0; k < points->count; ++k) {
        LinearPoint& p = points->points[k];
        p.x -= kSlantBack;
        for (int s = 0; s < kSlantForward && !LinearImage_At(ctx, p.x, p.y); ++s) ++p.x;
        if (p.y == row) reference = k;
    }
    SlantedRow line{base};
    line.points = points;
    line.comb.Start(ctx, points);
    line.x = points->points[reference].x;
    line.y = row;
    SlantShare(pass, &line.num, &line.den);
    int32_t lead = line.x - lineStart;
    if (lead < 0) lead = 0;
    return LinearReader_CollectRuns(ctx, rc, line, lead);
}

}  // namespace

int LinearReader_ScanRow(LinearScanContext* ctx, int32_t row, int32_t rowBytes) {
    const int32_t scale = ctx->rescanIndex != 0 ? 1 : ctx->moduleScale;
    ctx->effectiveModuleScale = scale;
    const int32_t words = rowBytes / 2;
    const int32_t lineEnd = words * kWordPixels;
    RunCollector rc{LinearReader_RunBuffer(), 0, -1};
    int32_t w = 0;
    const int32_t s = ctx->startX;
    if (s / kWordPixels > kMinStartWords) {
        w = s / kWordPixels - kStartBackWords;
        rc.StoreSpan(w * kWordPixels);
    }
    const int32_t prefixEnd = w * kWordPixels;
    const int prefixCount = rc.count;
    const bool slanted = ctx->passCounter >= 2;
    int32_t white = 0;
    while (w < words) {
        uint32_t v = LinearImage_Bits(ctx, w * kWordPixels, row, kWordPixels);
        if (v == 0) {
            white += kWordPixels;
            ++w;
            continue;
        }
        white += (v & 0xFFF) == 0 ? 12 : (v & 0xFF) == 0 ? 8 : (v & 0xF) == 0 ? 4 : 0;
        if (white < kWordPixels * scale) {
            white = 0;
            ++w;
            continue;
        }
        const int32_t x0 = w * kWordPixels + std::countr_zero(v);
        LinearSlope slope;
        LinearPointList points;
        if (!LinearReader_TraceRowSlope(ctx, x0, row, slanted ? POINT_LIST_ENTRIES : kTraceRows,
                                        slanted ? &points : nullptr, &slope)) {
            white = 0;
            ++w;
            continue;
        }
        rc.count = prefixCount;
        const int32_t lineStart = (w - 1) * kWordPixels;
        rc.StoreSpan(lineStart - prefixEnd);
        RunOutcome outcome = SampleCandidate(ctx, rc, row, lineStart, lineEnd, slope, &points);
        if (outcome == RunOutcome::Decoded) return 0;
        if (outcome != RunOutcome::NoStart) return 1;
        LinearReader_NoteNarrowWindow(ctx, true, row, rc.runs, rc.firstBar);
        // Past the candidate's black stretch; its words join the next white span.
        rc.count = prefixCount;
        for (++w; w < words && LinearImage_Bits(ctx, w * kWordPixels, row, kWordPixels) != 0;) ++w;
        white = 0;
    }
    return 1;
}
