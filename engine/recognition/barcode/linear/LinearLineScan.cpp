// LinearLineScan.cpp: runs along one scan line of the linear reader's image,
// a row or a column.
//
//   LinearReader_ScanRow      candidates, slope, sampling and runs of one row
//   LinearReader_ScanColumn   the same down one column
//
// Both scans are one walk over a view of the image as lines: a position
// along the line and one across it, which a row view maps to (x, y) and a
// column view to (y, x), so each sampler and the scan's frame are written
// once. What differs by view is how a candidate is found and traced:
//
//   rows     the row is walked a 16-bit word at a time: white words only
//            add to the white count, so a page's margins and line gaps cost
//            one read per 16 pixels. A word with black after at least 16
//            pixels of white (times the module scale, so that letter gaps
//            at high resolution do not qualify) is a candidate: its bar
//            edge must be traceable over more than 24 rows, which rules out
//            most text. Sampling starts at the white word before it.
//   columns  the column is walked two rows at a time through the 8-pixel
//            window that holds it (the column map skips white and black
//            stretches by words). A window with black after at least 16
//            white rows (times the module scale) whose black touches one
//            end of the window is a candidate (a bar crossing the whole
//            window touches both); the 3 pixels at that end trace the bar's
//            top edge sideways, and the column moves onto the window's
//            black. Sampling starts two rows above the window. Interleaved
//            2 of 5 alone is always read slanted: its thin bars break up in
//            columns.
//
// The candidate's runs are sampled along the traced slope by one of three
// passes that the line search chooses:
//   straight (pass 0)  one pixel per sample;
//   voted (pass 1)     a sample is black when enough of a small block is:
//                      rows, the 8 rows from the line down (3 for steep
//                      bars, where 8 rows would cross into the next
//                      element); columns, a 3-row block of the window (or
//                      of the 3 edge pixels for steep bars);
//   slanted (2 to 4)   the points of the whole traced edge, each put onto
//                      the bar's edge in its own line, advance together; a
//                      sample is black when a share of them (1/2, 1/6, 5/6)
//                      is: a comb along the bars that reads through spots,
//                      breaks and blur.
// A candidate whose first window no start check takes is dropped, and the
// walk skips its black stretch at word speed. The first candidate that
// starts a symbol is decoded, and the line's scan ends with its result.
//
// The runs before the candidate's window add up to its first bar's position
// along the line: the skipped start, the white span to the sampling's
// start, and the white counted by sampling. A column decode leaves in the
// context where the sampling stopped.
#include "engine/recognition/barcode/linear/LinearReaderInternal.h"

#include <bit>
#include <climits>
#include <cstdint>

namespace {

constexpr int kTraceSteps = 65;   // rows (columns: steps sideways) traced for the slope

// A view's constants: the slanted pass's edge seating and the voted pass's
// blocks.
struct VotedBlock {
    int along, acrossFrom, across;   // the block: samples along, first offset across, samples across
    int threshold, strict, lenient;  // black samples a black vote needs
};
struct ViewConstants {
    int slantBack;          // pixels each edge point moves back before finding the bar
    int slantForward;       // pixels it may then move forward onto the bar
    VotedBlock voted, steep;
};
// Rows vote over the 8 (steep: 3) rows from the line down; columns over
// 3 rows of the 8-pixel window (steep: of its 3 edge pixels).
constexpr ViewConstants kRowView = {16, 25, {1, 0, 8, 5, 7, 1}, {1, 0, 3, 2, 3, 1}};
constexpr ViewConstants kColumnView = {1, 13, {3, -3, 8, 12, 21, 6}, {3, -1, 3, 5, 8, 2}};
constexpr int32_t kSpanRounding = 4;   // a column decode's stop offset, in rows

// A sampling line of the view: one pixel along the line per sample, one
// sideways (by sign) at each 2 of the step string.
template <bool kRows>
struct Line {
    const LinearScanContext* ctx;
    int32_t along, across, end;
    LinearSteps steps;
    int sign = 1;
    int32_t Remaining() const { return end - along; }
    int Advance() {
        ++along;
        if (!steps.Next()) return 0;
        across += sign;
        return 1;
    }
    int At(int32_t a, int32_t c) const { return kRows ? LinearImage_At(ctx, a, c) : LinearImage_At(ctx, c, a); }
};

template <bool kRows>
struct StraightLine : Line<kRows> {
    int Black() const { return this->At(this->along, this->across); }
    // Passes the samples of colour from here, at most limit of them (the
    // first is of colour), a stretch between sideways steps at a time; the
    // samples passed, sideways steps added to *side.
    int32_t Span(int colour, int32_t limit, int32_t* side) {
        int32_t n = 0;
        while (n < limit) {
            const int toSide = this->steps.ToSide();
            const int32_t segment = toSide != 0 && toSide < limit - n ? toSide : limit - n;
            int32_t m;
            if constexpr (kRows)
                m = RowRun(colour, segment);
            else
                m = ColumnRun(colour, segment);
            this->along += m;
            this->steps.Skip(m);
            n += m;
            if (m == toSide) {
                this->across += this->sign;
                ++*side;
            }
            if (m < segment || m != toSide) break;
        }
        return n;
    }
    // Rows: samples of colour from here along the row, at most count of
    // them, reading 32 pixels at a time.
    int32_t RowRun(int colour, int32_t count) const
        requires kRows
    {
        int32_t m = 0;
        while (m < count) {
            uint32_t bits = LinearImage_Bits(this->ctx, this->along + m, this->across, 32);
            if (colour) bits = ~bits;
            const int r = std::countr_zero(bits);
            m += r;
            if (r < 32) break;
        }
        return m > count ? count : m;
    }
    // Columns: samples of colour from here down, at most count of them, a
    // row at a time from a pointer into the image where the stretch lies
    // inside it.
    int32_t ColumnRun(int colour, int32_t count) const
        requires(!kRows)
    {
        const LinearScanContext* c = this->ctx;
        const int64_t ax = static_cast<int64_t>(this->across) + c->originX;
        const int64_t ay = static_cast<int64_t>(this->along) + c->originY;
        int32_t m = 0;
        if (ax >= 0 && (ax >> 3) < static_cast<int64_t>(c->bytesPerRow) && ay >= 0 &&
            ay + count <= static_cast<int64_t>(c->imageRows)) {
            const size_t stride = c->bytesPerRow;
            const uint8_t* p = c->image + static_cast<size_t>(ay) * stride + static_cast<size_t>(ax >> 3);
            const int bit = static_cast<int>(ax & 7);
            while (m < count && ((*p >> bit) & 1) == colour) {
                ++m;
                p += stride;
            }
            return m;
        }
        while (m < count && this->At(this->along + m, this->across) == colour) ++m;
        return m;
    }
};

// The decisions of a comb along a row for the next 32 samples, the points
// moving a row at each sideways step of the line. Near the line's end,
// where fewer than `least batch` samples remain, counting one sample costs
// less.
struct RowAhead {
    uint32_t bits = 0;       // bit k: the k-th sample from here is black
    uint32_t sideways = 0;   // bit k: the line steps sideways from that sample to the next
    int count = 0;           // samples decided
    template <class L>
    bool Fill(const L& line, const LinearPoint* points, int n, int32_t dx, int32_t dy, int least, int leastBatch) {
        const int samples = line.Remaining() < 32 ? line.Remaining() : 32;
        if (samples < leastBatch) return false;
        sideways = line.steps.Ahead();
        bits = LinearImage_AtLeast(line.ctx, points, n, {dx, dy, sideways << 1, line.sign}, least, samples);
        count = samples;
        return true;
    }
    // Passes m decided samples (1 to count).
    void Pass(int m) {
        bits = m >= 32 ? 0 : bits >> m;
        sideways = m >= 32 ? 0 : sideways >> m;
        count -= m;
    }
    void Advance() {
        if (count > 0) Pass(1);
    }
    // Samples of colour from here within the batch, at most limit.
    int32_t Run(int colour, int32_t limit) const {
        int32_t r = std::countr_zero(colour ? ~bits : bits);
        if (r > count) r = count;
        return r < limit ? r : limit;
    }
};
constexpr int kVotedBatch = 3;    // samples from which a voted block's rows are read as words
constexpr int kSlantedBatch = 4;  // the same for a slanted comb (up to 98 points)

// A row sampler's decision from its batch, or its own count.
template <class S>
int AheadBlack(S& line) {
    if (line.ahead.count == 0 && !line.Fill()) return line.Counted();
    return static_cast<int>(line.ahead.bits & 1);
}

// A row sampler's runs from its batches (see StraightLine::Span).
template <class S>
int32_t AheadSpan(S& line, int colour, int32_t limit, int32_t* side) {
    int32_t n = 0;
    while (n < limit) {
        if (line.ahead.count == 0 && !line.Fill()) {
            if (n > 0 && line.Counted() != colour) break;
            *side += line.Advance();
            ++n;
            continue;
        }
        const int32_t r = line.ahead.Run(colour, limit - n);
        if (r == 0) break;
        const bool batchEnds = r == line.ahead.count;
        const uint32_t passed = r >= 32 ? ~0u : (uint32_t{1} << r) - 1;
        const int sideSteps = std::popcount(line.ahead.sideways & passed);
        line.SkipAlong(r, sideSteps);
        line.ahead.Pass(r);
        *side += sideSteps;
        n += r;
        if (!batchEnds) break;
    }
    return n;
}

// Black pixels of a byte.
constexpr struct ByteBits {
    uint8_t count[256] = {};
    constexpr ByteBits() {
        for (int v = 0; v < 256; ++v) count[v] = static_cast<uint8_t>((v & 1) + ((v >> 1) & 1) + ((v >> 2) & 1) +
                                                                      ((v >> 3) & 1) + ((v >> 4) & 1) + ((v >> 5) & 1) +
                                                                      ((v >> 6) & 1) + ((v >> 7) & 1));
    }
} kByteBits;

template <bool kRows>
struct VotedLine : Line<kRows> {
    static constexpr int kMostAlong = 3;   // samples along a column's block
    VotedBlock block{};
    int threshold = 0;
    bool fast = false;         // the plain scans off
    LinearPoint rows[8] = {};  // rows: the block's rows, as points from the line
    RowAhead ahead{};
    // Columns: the black of the block's rows at the last sample, which the
    // next sample shares but one when the line went straight on.
    int32_t countedAlong = INT32_MIN, countedAcross = 0;
    int counts[kMostAlong] = {};
    void Prepare() {
        fast = !LinearReader_PlainScans();
        for (int c = 0; c < block.across && c < 8; ++c) rows[c] = {0, block.acrossFrom + c};
    }
    int Black() {
        if (fast && kRows) return AheadBlack(*this);
        if (fast && block.along <= kMostAlong && block.across <= 8) {
            // Columns: the block's rows across the column, a byte's window each.
            auto row = [&](int a) {
                return kByteBits.count[LinearImage_Bits(this->ctx, this->across + block.acrossFrom, this->along + a,
                                                        block.across)];
            };
            if (this->across == countedAcross && this->along == countedAlong + 1) {
                for (int a = 0; a + 1 < block.along; ++a) counts[a] = counts[a + 1];
                counts[block.along - 1] = row(block.along - 1);
            } else if (this->across != countedAcross || this->along != countedAlong) {
                for (int a = 0; a < block.along; ++a) counts[a] = row(a);
            }
            countedAlong = this->along;
            countedAcross = this->across;
            int n = 0;
            for (int a = 0; a < block.along; ++a) n += counts[a];
            return n >= threshold ? 1 : 0;
        }
        return Counted();
    }
    int32_t Span(int colour, int32_t limit, int32_t* side)
        requires kRows
    {
        return AheadSpan(*this, colour, limit, side);
    }
    bool Fill() { return ahead.Fill(*this, rows, block.across, this->along, this->across, threshold, kVotedBatch); }
    int Counted() const {
        int n = 0;
        for (int a = 0; a < block.along; ++a)
            for (int c = 0; c < block.across; ++c) n += this->At(this->along + a, this->across + block.acrossFrom + c);
        return n >= threshold ? 1 : 0;
    }
    // Passes m samples, side of them stepping sideways.
    void SkipAlong(int32_t m, int side) {
        this->along += m;
        this->across += side * this->sign;
        this->steps.Skip(m);
    }
    int Advance() {
        if (kRows) ahead.Advance();
        return Line<kRows>::Advance();
    }
};

// The comb of edge points; along and across follow the reference point.
template <bool kRows>
struct SlantedLine : Line<kRows> {
    LinearPointList* points = nullptr;
    LinearComb comb = {};
    int num = 1, den = 2;
    bool fast = false;   // rows with the plain scans off
    RowAhead ahead{};
    int Black() { return fast ? AheadBlack(*this) : Counted(); }
    int32_t Span(int colour, int32_t limit, int32_t* side)
        requires kRows
    {
        return AheadSpan(*this, colour, limit, side);
    }
    bool Fill() {
        return ahead.Fill(*this, points->points, points->count, comb.dx, comb.dy,
                          (num * points->count + den - 1) / den, kSlantedBatch);
    }
    int Counted() const {
        const int n = LinearImage_CountBlack(this->ctx, comb);
        return n * den >= num * points->count ? 1 : 0;
    }
    void SkipAlong(int32_t m, int side) {
        this->along += m;
        this->across += side * this->sign;
        this->steps.Skip(m);
        comb.Move(m, side * this->sign);
    }
    int Advance() {
        if (kRows) ahead.Advance();
        const int side = Line<kRows>::Advance();
        if (kRows) comb.Move(1, side * this->sign);
        else comb.Move(side * this->sign, 1);
        return side;
    }
};

template <bool kRows>
int32_t& Along(LinearPoint& p) {
    return kRows ? p.x : p.y;
}
template <bool kRows>
int32_t Across(const LinearPoint& p) {
    return kRows ? p.y : p.x;
}

// Where a traced candidate's sampling starts: along the line from
// lineStart, across at sampleAcross; the slanted pass's reference point is
// the edge point at refAcross.
struct Candidate {
    int32_t lineStart;
    int32_t sampleAcross;
    int32_t refAcross;
};

template <bool kRows, class Sampler>
RunOutcome Collect(LinearScanContext* ctx, RunCollector& rc, Sampler& line, int32_t lead) {
    const RunOutcome outcome = LinearReader_CollectRuns(ctx, rc, line, lead);
    if (!kRows) ctx->stopOffset = line.along - line.along % kSpanRounding;
    return outcome;
}

template <bool kRows>
RunOutcome SampleCandidate(LinearScanContext* ctx, RunCollector& rc, const Candidate& c, int32_t lineEnd,
                           const LinearSlope& slope, LinearPointList* points, int pass) {
    const ViewConstants& view = kRows ? kRowView : kColumnView;
    Line<kRows> base{ctx, c.lineStart, c.sampleAcross, lineEnd, LinearSteps(LinearReader_AngleSteps(slope.index))};
    base.sign = slope.sign;
    if (pass == 0) {
        StraightLine<kRows> line{base};
        return Collect<kRows>(ctx, rc, line, 0);
    }
    if (pass == 1) {
        VotedLine<kRows> line{base};
        line.block = LinearReader_AngleKind(slope.index) == 2 ? view.steep : view.voted;
        const bool strict = (ctx->flags & LINEAR_STRICT_VOTES) != 0;
        const bool lenient = !strict && (ctx->flags & LINEAR_LENIENT_VOTES) != 0;
        line.threshold = strict ? line.block.strict : lenient ? line.block.lenient : line.block.threshold;
        line.Prepare();
        return Collect<kRows>(ctx, rc, line, 0);
    }
    // Every edge point back off the bar, then forward onto its edge.
    int reference = 0;
    for (int k = 0; k < points->count; ++k) {
        LinearPoint& p = points->points[k];
        int32_t& along = Along<kRows>(p);
        along -= view.slantBack;
        for (int s = 0; s < view.slantForward && !base.At(along, Across<kRows>(p)); ++s) ++along;
        if (Across<kRows>(p) == c.refAcross) reference = k;
    }
    SlantedLine<kRows> line{base};
    line.points = points;
    line.comb.Start(ctx, points);
    line.along = Along<kRows>(points->points[reference]);
    // Rows sample the scanned row itself; columns the reference point's column.
    line.across = kRows ? c.refAcross : Across<kRows>(points->points[reference]);
    line.den = pass == 2 ? 2 : 6;
    line.num = pass == 4 ? 5 : 1;
    line.fast = kRows && !LinearReader_PlainScans();
    int32_t lead = line.along - c.lineStart;
    if (lead < 0) lead = 0;
    return Collect<kRows>(ctx, rc, line, lead);
}

// The row view's walk: 16-pixel words, white counted in pixels. Where the
// row lies inside the image and its words start on a byte, the words that
// lie inside the row are read straight from it, the rest through the
// bounded reads.
struct RowWalk {
    static constexpr bool kRows = true;
    static constexpr int kWord = 16;
    static constexpr int32_t kMinStartWords = 3;    // start x beyond this many words skips words
    static constexpr int32_t kStartBackWords = 2;   // words the skip stops short of start x
    LinearScanContext* ctx;
    int32_t row, words;
    int32_t w = 0, white = 0;
    int32_t x0 = 0;   // the candidate's first black pixel
    const uint8_t* direct = nullptr;   // byte 0 of word 0, or null
    int32_t directWords = 0;           // words from 0 read straight
    RowWalk(LinearScanContext* c, int32_t line, int32_t rowBytes) : ctx(c), row(line), words(rowBytes / 2) {
        const int64_t ay = int64_t{line} + c->originY;
        if (LinearReader_PlainScans() || c->image == nullptr || c->originX < 0 || (c->originX & 7) != 0 || ay < 0 ||
            ay >= static_cast<int64_t>(c->imageRows))
            return;
        const int64_t first = c->originX / 8;
        const int64_t inside = (static_cast<int64_t>(c->bytesPerRow) - first) / 2;
        if (inside <= 0) return;
        direct = c->image + static_cast<size_t>(ay) * c->bytesPerRow + static_cast<size_t>(first);
        directWords = static_cast<int32_t>(inside < words ? inside : words);
    }
    uint32_t Word(int32_t i) const {
        if (i < directWords) return static_cast<uint32_t>(direct[2 * i]) | static_cast<uint32_t>(direct[2 * i + 1]) << 8;
        return LinearImage_Bits(ctx, i * kWord, row, kWord);
    }
    bool Ready() const { return true; }
    int32_t End() const { return words * kWord; }
    int Pass() const { return ctx->passCounter; }
    // Skips ahead to the start offset: the pixels skipped.
    int32_t SkipTo(int32_t start) {
        if (start / kWord <= kMinStartWords) return 0;
        w = start / kWord - kStartBackWords;
        return w * kWord;
    }
    // The next candidate from here; false at the line's end.
    bool Next(int32_t scale) {
        while (w < words) {
            const uint32_t v = Word(w);
            if (v == 0) {
                white += kWord;
                ++w;
                continue;
            }
            white += (v & 0xFFF) == 0 ? 12 : (v & 0xFF) == 0 ? 8 : (v & 0xF) == 0 ? 4 : 0;
            if (white < kWord * scale) {
                white = 0;
                ++w;
                continue;
            }
            x0 = w * kWord + std::countr_zero(v);
            return true;
        }
        return false;
    }
    bool Trace(bool slanted, LinearPointList* points, LinearSlope* slope, Candidate* c) {
        if (!LinearReader_TraceRowSlope(ctx, x0, row, slanted ? POINT_LIST_ENTRIES : kTraceSteps,
                                        slanted ? points : nullptr, slope))
            return false;
        *c = {(w - 1) * kWord, row + slope->lineShift, row};
        return true;
    }
    void Reject() {
        white = 0;
        ++w;
    }
    // Past the candidate's black stretch; its words join the next white span.
    void SkipBlack() {
        for (++w; w < words && Word(w) != 0;) ++w;
        white = 0;
    }
};

// The column view's walk: the 8-pixel window every second row, white
// counted in steps of two rows.
struct ColumnWalk {
    static constexpr bool kRows = false;
    static constexpr int kWindow = 8;
    static constexpr int32_t kMinStartOffset = 40;   // start offsets beyond this skip rows
    static constexpr int32_t kStartBackRows = 34;    // rows the skip stops short of the start offset
    LinearScanContext* ctx;
    const LinearTables* tables;
    int32_t column, height;
    LinearColumnWords map;
    int32_t r = 0, steps = 0;
    uint32_t win = 0;   // the candidate's window
    int side = 0;
    ColumnWalk(LinearScanContext* c, int32_t line)
        : ctx(c), tables(LinearReader_Tables()), column(line), height(static_cast<int32_t>(c->height)),
          map(LinearColumnMap_Column(c, line)) {}
    bool Ready() const { return tables != nullptr; }
    int32_t End() const { return height; }
    int Pass() const { return ctx->trial == LINEAR_I2OF5 && ctx->passCounter < 2 ? 2 : ctx->passCounter; }
    int32_t SkipTo(int32_t start) {
        if (start <= kMinStartOffset) return 0;
        r = start - kStartBackRows;
        return r;
    }
    bool Next(int32_t scale) {
        while (r < height) {
            if (map.words != nullptr) {
                // Past the white windows at once: each counts a step.
                const int32_t next = LinearColumnMap_NextRow(map, r, height, true);
                steps += (next - r) / 2;
                r = next;
                if (r >= height) break;
                if (steps < kWindow * scale) {
                    // Black too soon after black: this window and every black
                    // one after it reset the count, so the walk goes on at the
                    // next white window.
                    steps = 0;
                    r = LinearColumnMap_NextRow(map, r + 2, height, false);
                    continue;
                }
            }
            win = LinearImage_Bits(ctx, column, r, kWindow);
            if (win == 0) {
                ++steps;
                r += 2;
                continue;
            }
            if (steps < kWindow * scale) {
                steps = 0;
                r += 2;
                continue;
            }
            side = tables->edgeSide[win];
            if (side == 0) {
                ++steps;
                r += 2;
                continue;
            }
            return true;
        }
        return false;
    }
    bool Trace(bool slanted, LinearPointList* points, LinearSlope* slope, Candidate* c) {
        const uint8_t mask = side == 1 ? 0xE0 : 0x07;
        if (!LinearReader_TraceEdgeSlope(ctx, column, r, mask, slanted ? POINT_LIST_ENTRIES : kTraceSteps,
                                         slanted ? points : nullptr, slope))
            return false;
        *c = {r - 2, column + tables->blackBitOffset[win] + slope->lineShift, column + (mask == 0xE0 ? 5 : 0)};
        return true;
    }
    void Reject() {
        steps = 0;
        r += 2;
    }
    void SkipBlack() {
        if (map.words != nullptr) r = LinearColumnMap_NextRow(map, r + 2, height, false);
        else
            for (r += 2; r < height && LinearImage_Bits(ctx, column, r, kWindow) != 0;) r += 2;
        steps = 0;
    }
};

// One line of either view: candidates in turn until one starts a symbol.
template <class Walk>
int ScanLine(LinearScanContext* ctx, Walk& walk, int32_t line) {
    constexpr bool kRows = Walk::kRows;
    if (!walk.Ready()) return 1;
    const int32_t scale = ctx->rescanIndex != 0 ? 1 : ctx->moduleScale;
    ctx->effectiveModuleScale = scale;
    const int pass = walk.Pass();
    const bool slanted = pass >= 2;
    RunCollector rc{LinearReader_RunBuffer(), 0, -1};
    const int32_t prefixEnd = walk.SkipTo(kRows ? ctx->startX : ctx->startY);
    rc.StoreSpan(prefixEnd);
    const int prefixCount = rc.count;
    const int32_t lineEnd = walk.End();
    while (walk.Next(scale)) {
        LinearSlope slope;
        LinearPointList points;
        Candidate c;
        if (!walk.Trace(slanted, &points, &slope, &c)) {
            walk.Reject();
            continue;
        }
        rc.count = prefixCount;
        rc.StoreSpan(c.lineStart - prefixEnd);
        const RunOutcome outcome = SampleCandidate<kRows>(ctx, rc, c, lineEnd, slope, &points, pass);
        if (outcome == RunOutcome::Decoded) return 0;
        if (outcome != RunOutcome::NoStart) return 1;
        LinearReader_NoteNarrowWindow(ctx, kRows, line, rc.runs, rc.firstBar);
        rc.count = prefixCount;
        walk.SkipBlack();
    }
    return 1;
}

}  // namespace

int LinearReader_ScanRow(LinearScanContext* ctx, int32_t row, int32_t rowBytes) {
    RowWalk walk(ctx, row, rowBytes);
    return ScanLine(ctx, walk, row);
}

int LinearReader_ScanColumn(LinearScanContext* ctx, int32_t column) {
    ColumnWalk walk(ctx, column);
    return ScanLine(ctx, walk, column);
}
