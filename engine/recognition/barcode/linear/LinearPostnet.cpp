// LinearPostnet.cpp: POSTNET, read by the heights of its bars.
//
//   Postnet_Read                  rows, then columns, each way round
//   Postnet_DigitFromBars         five heights to a digit
//   Postnet_DecodeDigits          the whole symbol with its modulo-10 check
//   Postnet_TraceBarVertical      a bar's height along the columns, read
//                                 straight from the rows
//
// POSTNET bars are evenly spaced and equally wide; a digit is five bars, two
// of them tall. A row scan looks for a black word after two white words, the
// tall frame bar that opens the symbol, and calibrates on it: its height
// gives the tall/short threshold (60% of it), the shortest bar accepted (a
// fifth) and the pitch and gaps to expect. Each bar's height is traced up
// and down from a point on the previous bar's foot, where short and tall bars
// meet, so the search steps from bar to bar along the baseline; every fifth
// bar the last five must make a digit, which stops text and other
// symbologies early. A symbol turned half round has its baseline on top:
// the second direction starts from the bars' tops and reads the heights
// backwards. 32, 37, 52 or 62 bars (6, 7, 10 or 12 digits, the last the
// check digit) make a symbol when the digits add up to a multiple of 10.
// Column scans are the same a quarter turn round.
//
// Most pages hold no POSTNET symbol, and their text offers thousands of
// candidates: a line is scanned once for both ways round (the second reads
// the candidates the first kept, from their first bars), and a column's scan
// serves the other columns of its 16-pixel word. The plain scans (the line
// search's switch) run every way and every column on its own.
#include "engine/recognition/barcode/linear/LinearReaderInternal.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <iterator>
#include <vector>

namespace {

constexpr int kMaxBars = 62;
constexpr int kLengths[] = {32, 37, 52};     // decoded when no bar follows; 62 at once
constexpr int kFirstLimit = 85;              // rows a bar may have before calibration
constexpr int kFirstGap = 6;                 // gap tolerance (row traces) before calibration
constexpr int kFirstClass = 6;               // window class (column traces) before calibration
constexpr int kMinFirstBar = 20;             // a fifth of it must be at least 4 rows
constexpr int kCrossBlack = 10;              // pixels across a row bar
constexpr int kCrossPoints = 8;
constexpr int kBarsPerDigit = 5;
constexpr int kRowStartWord = 4;             // words the row walk starts before start x
constexpr int kRowWhiteWords = 2;
constexpr int kRowWordsLeft = 10;
constexpr int kColumnWhiteRows = 32;
constexpr int kColumnRowsLeft = 100;
constexpr int kColumnStartBack = 4;
constexpr int kEndClearance = 3;             // pixels past the last bar's middle before its end is looked for

// Digit patterns, first bar the highest bit, 1 = tall.
constexpr uint8_t kDigitPatterns[10] = {0x18, 0x03, 0x05, 0x06, 0x09, 0x0A, 0x0C, 0x11, 0x12, 0x14};

struct Calibration {
    int limit = kFirstLimit;
    int threshold = 0;
    int minBar = 0;
    int gap = 0, tolerance = kFirstGap, pitch = 0;   // rows: tolerance is the gap tolerance, columns the class
    int thickness = 0;
};

// A bar's height (row scans) or length (column scans) from (x, y), with the
// points along it from one end to the other; false when a trace reaches the
// limit or finds no black.
struct Bar {
    int height;
    LinearPointList points;
};

void Join(const LinearPointList& before, LinearPoint middle, const LinearPointList& after, LinearPointList* out) {
    out->count = 0;
    for (int k = before.count - 1; k >= 0 && out->count < POINT_LIST_CAPACITY; --k) out->points[out->count++] = before.points[k];
    if (out->count < POINT_LIST_CAPACITY) out->points[out->count++] = middle;
    for (int k = 0; k < after.count && out->count < POINT_LIST_CAPACITY; ++k) out->points[out->count++] = after.points[k];
}

// The bar follower's step from the six pixels at cx - 2 (bit 0 the leftmost):
// the cursor's move, or kLost when the bar is lost on the row.
constexpr int8_t kLost = 99;
constexpr struct FollowTable {
    int8_t move[64];
    constexpr FollowTable() : move() {
        for (int w = 0; w < 64; ++w) {
            const bool p0 = w & 1, p1 = w & 2, p2 = w & 4, p3 = w & 8, p4 = w & 16, p5 = w & 32;
            int8_t m = 0;
            if (p0 && p1) m = -2;
            else if (p2 && p3) m = 0;
            else if (p4 && p5) m = 2;
            else if (!p2 && !p3) m = (p4 || p5) ? 2 : (p0 || p1) ? -2 : kLost;
            move[w] = m;
        }
    }
} kFollow;

}  // namespace

// The follower's six pixels are read from the row's bytes where both bytes
// lie inside the image (elsewhere as every sample is, white outside), and its
// step is looked up.
int Postnet_TraceBarVertical(const LinearScanContext* ctx, int32_t x, int32_t y, int rowStep, int maxRows,
                             int gapTolerance, LinearPointList* points) {
    points->count = 0;
    int32_t cx = LinearReader_SkipToBlack(ctx, x, y, static_cast<int32_t>(ctx->bytesPerRow * 8) - ctx->originX);
    if (cx < 0) return 0;
    const int64_t lastByte = static_cast<int64_t>(ctx->bytesPerRow) - 2;
    const int64_t rows = ctx->imageRows;
    int length = 0, gap = 0;
    int32_t row = y;
    for (int k = 0; k < maxRows; ++k) {
        row += rowStep;
        const int64_t ax = static_cast<int64_t>(cx) - 2 + ctx->originX;
        const int64_t ay = static_cast<int64_t>(row) + ctx->originY;
        uint32_t w;
        if (ax >= 0 && ay >= 0 && ay < rows && (ax >> 3) <= lastByte && ctx->image != nullptr) {
            const uint8_t* p = ctx->image + static_cast<size_t>(ay) * ctx->bytesPerRow + static_cast<size_t>(ax >> 3);
            w = ((p[0] | static_cast<uint32_t>(p[1]) << 8) >> (ax & 7)) & 63;
        } else {
            w = LinearImage_Bits(ctx, cx - 2, row, 6);
        }
        const int8_t move = kFollow.move[w];
        if (move == kLost) {
            if (++gap > gapTolerance) break;
            continue;
        }
        cx += move;
        length += gap + 1;
        gap = 0;
        if (points->count < POINT_LIST_CAPACITY) points->points[points->count++] = {cx, row};
    }
    return length;
}

namespace {

int TraceBarVertical(const LinearScanContext* ctx, int32_t x, int32_t y, int rowStep, int maxRows, int gapTolerance,
                     LinearPointList* points) {
    return LinearReader_PlainScans() ? LinearReader_TraceBarVertical(ctx, x, y, rowStep, maxRows, gapTolerance, points)
                                     : Postnet_TraceBarVertical(ctx, x, y, rowStep, maxRows, gapTolerance, points);
}

bool TraceRowBar(const LinearScanContext* ctx, int32_t x, int32_t y, const Calibration& cal, Bar* bar) {
    LinearPointList up, down;
    int u = TraceBarVertical(ctx, x, y, -1, cal.limit, cal.tolerance, &up);
    if (u >= cal.limit) return false;
    int d = TraceBarVertical(ctx, x, y, 1, cal.limit, cal.tolerance, &down);
    bar->height = u + d;
    if (bar->height >= cal.limit || bar->height == 0) return false;
    int32_t cx = LinearReader_SkipToBlack(ctx, x, y, x + 16);
    Join(up, {cx < 0 ? x : cx, y}, down, &bar->points);
    return true;
}

bool TraceColumnBar(const LinearScanContext* ctx, int32_t x, int32_t y, const Calibration& cal, Bar* bar) {
    LinearPointList left, right;
    int32_t row = y;
    int r = LinearReader_TraceBarHorizontal(ctx, x, y, 1, 1, cal.limit, cal.tolerance, &right, &row);
    if (r >= cal.limit) return false;
    int l = LinearReader_TraceBarHorizontal(ctx, x, y, 1, -1, cal.limit, cal.tolerance, &left);
    bar->height = r + l;
    if (bar->height >= cal.limit || bar->height == 0) return false;
    Join(left, {x, row}, right, &bar->points);
    return true;
}

// Calibration on the first bar; false when it is too short to be a frame bar.
bool Calibrate(int h, bool rows, Calibration* cal) {
    if (h / 5 < kMinFirstBar / 5) return false;
    cal->threshold = (h + h / 5) / 2;
    cal->minBar = h / 5;
    if (rows) {
        cal->limit = h + h / 4;
        if (h <= 30) *cal = {cal->limit, cal->threshold, cal->minBar, 10, 5, 6, 0};
        else if (h <= 42) *cal = {cal->limit, cal->threshold, cal->minBar, 12, 7, 9, 0};
        else *cal = {cal->limit, cal->threshold, cal->minBar, 16, 8, 12, 0};
    } else {
        cal->limit = (h + 8) / 4 + h;
        if (h <= 30) *cal = {cal->limit, cal->threshold, cal->minBar, 10, 5, 0, 10};
        else if (h <= 42) *cal = {cal->limit, cal->threshold, cal->minBar, 12, 7, 0, 14};
        else *cal = {cal->limit, cal->threshold, cal->minBar, 16, 8, 0, 12};
    }
    return true;
}

// From a point on the current bar across it to the next bar, along the row
// (rows) or down the column (columns): 1 found (at *next), 0 try another
// point, -1 the candidate ends.
int CrossPlain(const LinearScanContext* ctx, LinearPoint p, bool rows, const Calibration& cal, LinearPoint* next) {
    auto black = [&](int k) { return rows ? LinearImage_At(ctx, p.x + k, p.y) : LinearImage_At(ctx, p.x, p.y + k); };
    int k = 0;
    for (int white = 0; !black(k); ++k)
        if (++white > cal.gap) return -1;
    const int across = rows ? kCrossBlack : cal.thickness;
    const int barFrom = k;
    while (black(k))
        if (++k - barFrom > across) return -1;
    const int width = k - barFrom;
    const int gapFrom = k;
    while (!black(k))
        if (++k - gapFrom > cal.gap) return 0;
    if (rows && width + (k - gapFrom) <= cal.pitch) return 0;
    *next = rows ? LinearPoint{p.x + k, p.y} : LinearPoint{p.x, p.y + k};
    return 1;
}

// The same along a row from 64 pixels at once: the white before the bar,
// the bar and the gap after it are the runs of zeros and ones from bit 0.
// The longest white and bar looked at (16 + 10 + 16 pixels) fit the window.
int CrossRow(const LinearScanContext* ctx, LinearPoint p, const Calibration& cal, LinearPoint* next) {
    static_assert(16 + kCrossBlack + 16 < 64, "the window holds the longest gap, bar and gap");
    const uint64_t v = LinearImage_Bits(ctx, p.x, p.y, 32) | uint64_t{LinearImage_Bits(ctx, p.x + 32, p.y, 32)} << 32;
    const int before = std::countr_zero(v);
    if (before > cal.gap) return -1;
    const int width = std::countr_one(v >> before);
    if (width > kCrossBlack) return -1;
    const int gap = std::countr_zero(v >> (before + width));
    if (gap > cal.gap) return 0;
    if (width + gap <= cal.pitch) return 0;
    *next = LinearPoint{p.x + before + width + gap, p.y};
    return 1;
}

int Cross(const LinearScanContext* ctx, LinearPoint p, bool rows, const Calibration& cal, LinearPoint* next) {
    return rows && !LinearReader_PlainScans() ? CrossRow(ctx, p, cal, next) : CrossPlain(ctx, p, rows, cal, next);
}

// The next bar from up to 8 points at the bar's baseline end (its foot for
// direction 0, its top for direction 1).
bool NextBar(const LinearScanContext* ctx, const Bar& bar, bool rows, bool fromEnd, const Calibration& cal,
             LinearPoint* next) {
    const int n = bar.points.count;
    for (int k = 0; k < std::min(n, kCrossPoints); ++k) {
        const LinearPoint& p = bar.points.points[fromEnd ? n - 1 - k : k];
        int r = Cross(ctx, p, rows, cal, next);
        if (r == 1) return true;
        if (r < 0) return false;
    }
    return false;
}

bool IsAcceptedLength(int n) { return std::find(std::begin(kLengths), std::end(kLengths), n) != std::end(kLengths); }

// The far end of the bar across the line: the last black pixel from the
// bar's middle point along the row (rows) or down the column (columns).
int32_t BarFarSide(const LinearScanContext* ctx, const Bar& bar, bool rows) {
    const LinearPoint m = bar.points.points[bar.points.count / 2];
    int k = 0;
    while (k < kCrossBlack * 4 && (rows ? LinearImage_At(ctx, m.x + k + 1, m.y) : LinearImage_At(ctx, m.x, m.y + k + 1)))
        ++k;
    return (rows ? m.x : m.y) + k;
}

// True when the bar that ended the search is where the symbol ends: the
// search can lose the next bar where the bars' feet drift off its line (a
// skewed symbol), and a symbol's first 32, 37 or 52 bars then make a
// shorter symbol whose check may well pass. Beyond the last bar, for two
// pitches, no line across the bars' band may hold a short bar's worth of black.
bool SymbolEndsAt(const LinearScanContext* ctx, const Bar& last, int32_t firstAlong, int n, bool rows,
                  const Calibration& cal) {
    int32_t lo = INT32_MAX, hi = INT32_MIN;
    for (int k = 0; k < last.points.count; ++k) {
        const int32_t across = rows ? last.points.points[k].y : last.points.points[k].x;
        lo = std::min(lo, across), hi = std::max(hi, across);
    }
    const int32_t end = BarFarSide(ctx, last, rows);
    const int32_t pitch = std::max<int32_t>((end - firstAlong) / std::max(1, n - 1), 2);
    // The far side is taken at the bar's middle: a skewed or blurred bar
    // reaches a pixel or two further at its ends, short of the next bar's gap.
    for (int32_t along = end + std::max<int32_t>(kEndClearance, pitch / 3); along <= end + 2 * pitch; ++along) {
        int black = 0;
        for (int32_t a = lo - 2; a <= hi + 2; ++a) black += rows ? LinearImage_At(ctx, along, a) : LinearImage_At(ctx, a, along);
        if (black >= cal.minBar) return false;
    }
    return true;
}

// A candidate's first bar, the frame bar that calibrates the read: its trace
// and calibration are the same whichever way the symbol is read.
struct FirstBar {
    Bar bar;
    Calibration cal;
};

bool ReadFirstBar(const LinearScanContext* ctx, int32_t x, int32_t y, bool rows, FirstBar* first) {
    first->cal = Calibration{};
    first->cal.tolerance = rows ? kFirstGap : kFirstClass;
    if (!(rows ? TraceRowBar(ctx, x, y, first->cal, &first->bar) : TraceColumnBar(ctx, x, y, first->cal, &first->bar)))
        return false;
    return Calibrate(first->bar.height, rows, &first->cal) && first->bar.height >= first->cal.minBar;
}

// The rest of a candidate from its first bar at (x, y), read in the context's
// POSTNET direction: 1 decoded. The first bar's trace is the scratch of the
// bars after it.
int ReadAfterFirstBar(LinearScanContext* ctx, int32_t x, int32_t y, bool rows, FirstBar* first) {
    const bool backward = ctx->postnetDirection != 0;
    int16_t heights[kMaxBars];
    const Calibration& cal = first->cal;
    Bar& bar = first->bar;
    const int32_t firstAlong = rows ? x : y;
    // Rows: the foot is the bottom end of the points (direction 0), the top
    // for direction 1. Columns: the left end for direction 0, the right for 1.
    const bool fromEnd = rows ? !backward : backward;
    heights[0] = static_cast<int16_t>(bar.height);
    int n = 1;
    for (;;) {
        if (n > 1 && (n - 1) % kBarsPerDigit == 0) {
            const int16_t* group = backward ? &heights[n - 1] : &heights[n - kBarsPerDigit];
            if (Postnet_DigitFromBars(group, cal.threshold, backward ? -1 : 1) == 0) return 0;
        }
        if (n == kMaxBars) break;
        LinearPoint next;
        if (!NextBar(ctx, bar, rows, fromEnd, cal, &next)) {
            // A symbol ends on a tall frame bar with nothing after it.
            if (IsAcceptedLength(n) && bar.height > cal.threshold && SymbolEndsAt(ctx, bar, firstAlong, n, rows, cal))
                break;
            return 0;
        }
        if (!(rows ? TraceRowBar(ctx, next.x, next.y, cal, &bar) : TraceColumnBar(ctx, next.x, next.y, cal, &bar)))
            return 0;
        if (bar.height < cal.minBar) return 0;
        heights[n++] = static_cast<int16_t>(bar.height);
    }
    return backward ? Postnet_DecodeDigits(ctx, heights + n - 1, n, -1) : Postnet_DecodeDigits(ctx, heights, n, 1);
}

// One candidate from its first bar at (x, y): 1 decoded.
int ReadCandidate(LinearScanContext* ctx, int32_t x, int32_t y, bool rows) {
    FirstBar first;
    return ReadFirstBar(ctx, x, y, rows, &first) ? ReadAfterFirstBar(ctx, x, y, rows, &first) : 0;
}

// The candidates of a row: a black word after two white words, with black on
// at least half the rows around it. visit(x, y, at) reads one (1 decoded);
// at is the word's first pixel, the read's place along the row.
template <typename Visit>
int ScanRow(LinearScanContext* ctx, int32_t row, int32_t rowBytes, Visit&& visit) {
    const int32_t words = rowBytes / 2;
    int32_t w = ctx->startX / 16 > kRowStartWord ? ctx->startX / 16 - kRowStartWord : 0;
    int white = 0;
    for (; w < words; ++w) {
        uint32_t v = LinearImage_Bits(ctx, w * 16, row, 16);
        if (v == 0) {
            ++white;
            continue;
        }
        const bool follows = white >= kRowWhiteWords;
        white = 0;
        if (!follows) continue;
        if (words - w < kRowWordsLeft) return 1;
        int32_t x = w * 16 + ((v & 0xFF) == 0 ? 8 : 0);
        int rowsWithBlack = 0;
        for (int r = -5; r <= 4; ++r) rowsWithBlack += LinearImage_Bits(ctx, x, row + r, 16) != 0;
        if (rowsWithBlack < 5) continue;
        int32_t bx = LinearReader_SkipToBlack(ctx, x, row, x + 16);
        if (bx < 0) continue;
        if (visit(bx, row, w * 16)) {
            ctx->x = static_cast<uint16_t>(std::min<int32_t>(w * 16, 0xFFFF));
            return 0;
        }
    }
    return 1;
}

// The candidates of a column, which looks at the 16-pixel word holding it: a
// black word after 32 white rows, with 20 black pixels in the four rows from
// it. visit(x, y, at) as for rows; at is the row.
template <typename Visit>
int ScanColumn(LinearScanContext* ctx, int32_t column, Visit&& visit) {
    const int32_t height = static_cast<int32_t>(ctx->height);
    const int32_t wordX = column & ~15;
    int32_t r = ctx->startY != 0 ? ctx->startY - kColumnStartBack : 0;
    int white = 0;
    for (; r < height; ++r) {
        uint32_t v = LinearImage_Bits(ctx, wordX, r, 16);
        if (v == 0) {
            ++white;
            continue;
        }
        const bool follows = white >= kColumnWhiteRows;
        white = 0;
        if (!follows) continue;
        if (height - r < kColumnRowsLeft) return 1;
        const int32_t x = wordX + std::countr_zero(v);
        int blackPixels = 0;
        for (int k = 0; k < 4; ++k) blackPixels += std::popcount(LinearImage_Bits(ctx, x, r + k, 32));
        if (blackPixels < 20) continue;
        if (visit(x, r, r)) {
            ctx->y = static_cast<uint16_t>(std::min<int32_t>(r, 0xFFFF));
            return 0;
        }
    }
    return 1;
}

// The line order of the linear search, each line read once by
// scanLine(line) (0 decoded).
template <typename ScanLine>
int ScanLines(LinearScanContext* ctx, bool rows, ScanLine&& scanLine) {
    const int32_t bound = static_cast<int32_t>(rows ? ctx->height : ctx->width);
    const int32_t s = ctx->lineSpacing;
    const bool fromEdge = (ctx->flags & LINEAR_FROM_EDGE) != 0;
    const int32_t hint = rows ? ctx->startY : ctx->startX;
    const uint16_t keepX = ctx->startX, keepY = ctx->startY;
    uint32_t count = 0;
    bool hintFirst = hint > 0 && hint < bound;
    const int32_t m = fromEdge ? 4 : bound / 2;
    int result = 1;
    for (int32_t n = hintFirst && !fromEdge ? -1 : 0;; ++n) {
        int32_t line;
        if (n < 0) line = hint;
        else if (fromEdge) line = n == 0 && hintFirst ? hint : m + n * s;
        else line = n == 0 ? m : (n & 1) ? m + (n + 1) / 2 * s : m - n / 2 * s;
        if ((fromEdge || n <= 0 || (n & 1)) && line >= bound) break;
        if (line <= 0) continue;
        ++count;
        if (ctx->maxLines != 0 && count > ctx->maxLines) {
            --count;
            break;
        }
        if (rows) {
            if (scanLine(line) == 0) {
                ctx->y = static_cast<uint16_t>(line);
                ctx->direction = ctx->postnetDirection ? LINEAR_RIGHT_TO_LEFT : LINEAR_LEFT_TO_RIGHT;
                result = 0;
                break;
            }
            ctx->startX = 0;
        } else {
            if (scanLine(line) == 0) {
                ctx->x = static_cast<uint16_t>(line);
                ctx->direction = ctx->postnetDirection ? LINEAR_BOTTOM_TO_TOP : LINEAR_TOP_TO_BOTTOM;
                result = 0;
                break;
            }
            ctx->startY = 0;
        }
    }
    ctx->linesTried = static_cast<uint16_t>(std::min<uint32_t>(count, 0xFFFF));
    if (result != 0) {
        ctx->startX = keepX;
        ctx->startY = keepY;
    }
    return result;
}

// Both ways round, a line meets the same candidates, and a candidate's
// first bar is the same: the pass read first keeps, line by line, the
// candidates whose first bar calibrated, and the other way round reads those
// alone, without scanning its lines again.
struct Candidate {
    int32_t x, y, at;
    int32_t height;   // the first bar's
    int count;        // its points the other way's crossings start from (at most kCrossPoints)
    LinearPoint ends[kCrossPoints];
};
struct LineSpan {
    uint32_t first, count;
};
struct PassRecord {
    std::vector<Candidate> candidates;
    std::vector<LineSpan> lines;
};

// One way's pass of rows or columns: read from the image, kept in record,
// or, with replay, from the candidates another way's pass kept. A column's
// scan looks at the 16-pixel word holding it alone, so the columns of a word
// scanned from the top give the same candidates: a word's later columns
// take its first one's.
int ScanLinesShared(LinearScanContext* ctx, bool rows, PassRecord* record, const PassRecord* replay) {
    if (replay != nullptr) {
        size_t index = 0;
        return ScanLines(ctx, rows, [&](int32_t) {
            if (index >= replay->lines.size()) return 1;
            const LineSpan span = replay->lines[index++];
            for (uint32_t k = span.first; k < span.first + span.count; ++k) {
                const Candidate& c = replay->candidates[k];
                FirstBar first;
                first.bar.height = c.height;
                first.bar.points.count = c.count;
                std::copy(c.ends, c.ends + c.count, first.bar.points.points);
                Calibrate(c.height, rows, &first.cal);
                if (ReadAfterFirstBar(ctx, c.x, c.y, rows, &first)) {
                    (rows ? ctx->x : ctx->y) = static_cast<uint16_t>(std::min<int32_t>(c.at, 0xFFFF));
                    return 0;
                }
            }
            return 1;
        });
    }
    auto visit = [&](int32_t x, int32_t y, int32_t at) {
        FirstBar first;
        if (!ReadFirstBar(ctx, x, y, rows, &first)) return 0;
        // The other way's crossings start from the bar's other end: rows
        // from its top points, columns from its right-hand ones.
        const LinearPointList& points = first.bar.points;
        Candidate c{x, y, at, first.bar.height, std::min(points.count, kCrossPoints), {}};
        std::copy_n(rows ? points.points : points.points + points.count - c.count, c.count, c.ends);
        record->candidates.push_back(c);
        return ReadAfterFirstBar(ctx, x, y, rows, &first);
    };
    std::vector<int32_t> wordLine(rows ? 0 : ctx->width / 16 + 1, -1);
    return ScanLines(ctx, rows, [&](int32_t line) {
        const uint32_t first = static_cast<uint32_t>(record->candidates.size());
        int found;
        if (rows) {
            found = ScanRow(ctx, line, static_cast<int32_t>(ctx->width / 8), visit);
        } else {
            const size_t word = static_cast<size_t>(line) / 16;
            const bool fromTop = ctx->startY == 0 && word < wordLine.size();
            if (fromTop && wordLine[word] >= 0) {
                record->lines.push_back(record->lines[static_cast<size_t>(wordLine[word])]);
                return 1;
            }
            found = ScanColumn(ctx, line, visit);
            if (fromTop && found != 0) wordLine[word] = static_cast<int32_t>(record->lines.size());
        }
        record->lines.push_back({first, static_cast<uint32_t>(record->candidates.size()) - first});
        return found;
    });
}

int ScanLinesPlain(LinearScanContext* ctx, bool rows) {
    auto visit = [&](int32_t x, int32_t y, int32_t) { return ReadCandidate(ctx, x, y, rows); };
    return ScanLines(ctx, rows, [&](int32_t line) {
        return rows ? ScanRow(ctx, line, static_cast<int32_t>(ctx->width / 8), visit) : ScanColumn(ctx, line, visit);
    });
}

}  // namespace

uint8_t Postnet_DigitFromBars(const int16_t* heights, int threshold, int step) {
    int pattern = 0;
    for (int k = 0; k < kBarsPerDigit; ++k) pattern = (pattern << 1) | (heights[k * step] > threshold ? 1 : 0);
    for (int d = 0; d < 10; ++d)
        if (kDigitPatterns[d] == pattern) return static_cast<uint8_t>('0' + d);
    return 0;
}

int Postnet_DecodeDigits(LinearScanContext* ctx, const int16_t* heights, int count, int step) {
    if (count < 1 + kBarsPerDigit || ctx->data == nullptr) return 0;
    const int frame = heights[0];
    const int digits = (count - 1) / kBarsPerDigit;
    const int threshold = (frame + frame / 5) / 2;
    uint8_t text[kMaxBars / kBarsPerDigit + 1];
    int sum = 0;
    for (int k = 0; k < digits; ++k) {
        uint8_t c = Postnet_DigitFromBars(heights + (1 + k * kBarsPerDigit) * step, threshold, step);
        if (c == 0) return 0;
        text[k] = c;
        sum += c - '0';
    }
    if (sum % 10 != 0) return 0;
    std::copy(text, text + digits, ctx->data);
    ctx->data[digits] = 0;
    ctx->dataLength = static_cast<uint16_t>(digits - 1);
    return 1;
}

int Postnet_Read(LinearScanContext* ctx) {
    struct Way {
        uint16_t flag;
        bool rows;
        uint16_t direction;
    };
    constexpr Way kWays[] = {{LINEAR_ROWS_FORWARD, true, 0},
                             {LINEAR_ROWS_BACKWARD, true, 1},
                             {LINEAR_COLUMNS_FORWARD, false, 0},
                             {LINEAR_COLUMNS_BACKWARD, false, 1}};
    if (LinearReader_PlainScans()) {
        for (const Way& way : kWays) {
            if ((ctx->flags & way.flag) == 0) continue;
            ctx->postnetDirection = way.direction;
            if (ScanLinesPlain(ctx, way.rows) == 0) return 0;
        }
        return 1;
    }
    // The ways come in pairs, rows then columns, forwards then backwards.
    for (size_t k = 0; k < std::size(kWays); k += 2) {
        PassRecord forward, backward;
        const bool bothWays = (ctx->flags & kWays[k].flag) != 0;
        for (size_t j = k; j < k + 2; ++j) {
            const Way& way = kWays[j];
            if ((ctx->flags & way.flag) == 0) continue;
            ctx->postnetDirection = way.direction;
            const bool second = j == k + 1;
            if (ScanLinesShared(ctx, way.rows, second ? &backward : &forward, second && bothWays ? &forward : nullptr) == 0)
                return 0;
        }
    }
    return 1;
}
