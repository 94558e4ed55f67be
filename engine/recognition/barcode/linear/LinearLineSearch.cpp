// LinearLineSearch.cpp: which lines the linear reader scans, and in what order.
//
//   LinearReader_ScanImage                                  rows, then columns
//   LinearReader_ScanRows, LinearReader_ScanColumns         one symbol
//   LinearReader_ScanRowsMulti, LinearReader_ScanColumnsMulti   up to 7 on a line
//   LinearReader_TraceBarVertical, LinearReader_TraceBarHorizontal,
//   LinearReader_SkipToBlack                                bar tracing
//   LinearReader_MeasureExtent                              the far corner
//
// A read scans lines from the middle of the image outwards (m, m + s, m - s,
// ...) or from the edge (4, 4 + s, ...), a start hint first, until one line
// decodes. A line on which a start pattern matched but the symbol did not
// decode (the decoders' partial flag) is insisted on: nearby lines are
// re-scanned at growing offsets (+2, -2, +4, -4, ...; the series stops where
// an offset would pass half the line spacing, so the re-scans stay between
// the regular lines), first with the straight sampling pass, then voted,
// then slanted with three voting shares. The start match narrows the
// symbologies to the matched one, so a re-scan series costs little; when
// every pass is spent, the line is scanned again with the symbologies not yet
// tried on it, which recovers a start that matched inside another symbol.
// Interleaved 2 of 5 alone, whose start is short and easily missed, insists
// on its first line without a start match. A read of a symbology with no
// check character stands only when a line beside it reads it again
// (LinearReader_ConfirmRead, with the decoders).
//
// Multi mode reads several symbols side by side: after a first decode it
// measures the symbol's height by tracing a bar, walks the symbol's centre
// line for black stretches wider than a few words, and searches a window
// around each stretch on its own. The decodes go into the result queue in
// line order (the first overwriting the provisional first decode), to be
// handed out forwards, or backwards for symbols read right to left, so the
// symbol met first in reading order comes first.
//
// Bar tracing follows one bar across the scan direction with a small window
// that keeps to the bar's black, bridging short gaps: it measures a symbol's
// height (multi mode, far corner) and POSTNET's bar heights.
#include "engine/recognition/barcode/linear/LinearReaderInternal.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>

const int8_t kLinearRescanSteps[RESCAN_STEPS] = {2,  -4,  6,  -8,  10, -12, 14, -16, 20, -24, 28,
                                                 -32, 36, -40, 44, -48, 27,  -6, 8,   -10, 15, -20,
                                                 24,  -28, 32, -36, 37, -38, 41, -44, 48, -52};

namespace {

constexpr int32_t kEdgeFirstLine = 4;        // first line of a search from the image edge
constexpr int kLastPass = 4;
constexpr int kSlantedRescans = 3;           // re-scan steps of the slanted passes
constexpr int32_t kPass2Distance = 50;       // rows between partial lines that each earn the slanted passes
constexpr int kTraceLimit = 600;             // rows or columns a bar trace follows
constexpr int kFarMargin = 20;               // pixels past the traced bar's end
constexpr int kMultiEntries = RESULT_QUEUE_ENTRIES;
constexpr int32_t kStretchLeft = 64;         // pixels of window left of (above) a stretch
constexpr int32_t kStretchRight = 48;        // pixels right of a row stretch
constexpr int32_t kStretchBelow = 150 - 64;  // rows below a column stretch (its window is stretch + 150)
constexpr int32_t kColumnQuietRows = 20;     // white rows around a column stretch
constexpr int32_t kColumnStretchRows = 80;   // a column stretch longer than this is a candidate
constexpr int32_t kLargeModule = 16;         // wide space of this many pixels: walk in 32-bit words
// A window of bars of modules under two pixels: half its runs one or two
// pixels wide (single modules), none wider than four modules.
constexpr int16_t kNarrowWindowRun = 2;
constexpr int16_t kNarrowWindowWidest = 7;
constexpr int kNarrowWindowRuns = 17;         // runs looked at: the module symbologies' window

uint16_t Clamp16(int64_t v) { return v < 0 ? 0 : v > 0xFFFF ? 0xFFFF : static_cast<uint16_t>(v); }

LinearPartialLog* g_partialLog = nullptr;

// Notes a line's first partial hit in the log, in the caller's image.
void NotePartial(const LinearScanContext* ctx, bool rows, int32_t line, int32_t along) {
    LinearPartialLog* log = g_partialLog;
    if (log == nullptr) return;
    ++log->seen;
    if (log->kept < 0 || log->kept >= LINEAR_PARTIAL_HITS) return;
    LinearPartialHit& h = log->hits[log->kept++];
    h.columns = rows ? 0 : 1;
    h.symbology = ctx->trial;
    h.x = ctx->originX + (rows ? along : line);
    h.y = ctx->originY + (rows ? line : along);
    h.narrow = ctx->set != nullptr ? ctx->set->bar[0].max : 0;
}

// Lines in search order: the hint, then from the middle outwards or from the
// edge onwards; -1 when the lines run out.
class LineOrder {
public:
    LineOrder(int32_t bound, int32_t spacing, bool fromEdge, int32_t hint)
        : bound_(bound), spacing_(spacing), fromEdge_(fromEdge), hint_(hint > 0 && hint < bound ? hint : 0) {}
    int32_t Next() {
        for (;;) {
            const int32_t n = n_++;
            if (fromEdge_) {
                int32_t line = n == 0 && hint_ ? hint_ : kEdgeFirstLine + n * spacing_;
                return line < bound_ ? line : -1;
            }
            if (hint_ && !hintDone_) {
                hintDone_ = true;
                --n_;
                return hint_;
            }
            const int32_t m = bound_ / 2;
            const int32_t j = (n + 1) / 2;
            const int32_t line = n == 0 ? m : (n & 1) ? m + j * spacing_ : m - j * spacing_;
            if ((n == 0 || (n & 1)) && line >= bound_) return -1;
            if (line <= 0) continue;
            return line;
        }
    }

private:
    int32_t bound_, spacing_;
    bool fromEdge_;
    int32_t hint_;
    bool hintDone_ = false;
    int32_t n_ = 0;
};

// The single-symbol search over rows or columns.
int SearchLines(LinearScanContext* ctx, bool rows) {
    const int32_t bound = static_cast<int32_t>(rows ? ctx->height : ctx->width);
    const int32_t spacing = ctx->lineSpacing;
    const uint16_t columnHint = ctx->startX;
    ctx->passCounter = 0;
    ctx->rescanIndex = ctx->enabled == LINEAR_I2OF5 ? 1 : 0;
    ctx->partial = 0;
    ctx->trial = ctx->enabled;
    LineOrder order(bound, spacing, (ctx->flags & LINEAR_FROM_EDGE) != 0, rows ? ctx->startY : ctx->startX);
    int32_t along = rows ? ctx->startX : ctx->startY;   // start position along the line
    int32_t lastPass2 = -1;
    uint32_t count = 0;
    for (int32_t line = order.Next(); line >= 0; line = order.Next()) {
        uint16_t tried = 0;
        int32_t anchor = -1, anchorAlong = 0;
        int32_t cur = line;
        bool counted = true;
        bool insisting = ctx->rescanIndex != 0;
        ctx->trial = ctx->enabled;
        for (;;) {
            if (counted) {
                ++count;
                if (ctx->maxLines != 0 && count > ctx->maxLines) {
                    ctx->linesTried = Clamp16(count - 1);
                    return 1;
                }
                counted = false;
            }
            ctx->partial = 0;
            if (ctx->lineObserver != nullptr) ctx->lineObserver(ctx->observerCookie, cur, ctx->passCounter);
            if (rows) ctx->startX = Clamp16(along);
            else ctx->startY = Clamp16(along);
            int found = rows ? LinearReader_ScanRow(ctx, cur, static_cast<int32_t>(ctx->width / 8))
                             : LinearReader_ScanColumn(ctx, cur);
            // A read with no check character must be read again beside its line.
            if (found == 0 && !LinearReader_ConfirmRead(ctx, rows, cur)) {
                found = 1;
                ctx->partial = 0;
            }
            if (found == 0) {
                ctx->linesTried = Clamp16(count);
                if (rows) {
                    ctx->y = Clamp16(cur);
                    ctx->direction = ctx->reverse ? LINEAR_RIGHT_TO_LEFT : LINEAR_LEFT_TO_RIGHT;
                } else {
                    ctx->y = ctx->x;
                    ctx->x = Clamp16(cur);
                    ctx->direction = ctx->reverse ? LINEAR_BOTTOM_TO_TOP : LINEAR_TOP_TO_BOTTOM;
                    ctx->spanWord = (static_cast<uint32_t>(Clamp16(ctx->stopOffset)) << 16) | (ctx->spanWord & 0xFFFFu);
                }
                ctx->startX = rows ? ctx->startX : columnHint;
                return 0;
            }
            if (ctx->partial) along = ctx->startX;   // the decoders leave the symbol's start there
            if (!rows) ctx->startX = columnHint;
            if (ctx->partial && anchor < 0 && ctx->passCounter == 0) NotePartial(ctx, rows, cur, along);
            if (ctx->partial || insisting) {
                if (anchor < 0) {
                    anchor = cur;
                    anchorAlong = along;
                }
                insisting = true;
            }
            if (!insisting) {
                // A retry that met no start leaves the line: the next line
                // starts from the row's beginning again, not at this line's
                // partial hit (which would hide every symbol left of it).
                if (tried != 0) along = 0;
                break;
            }
            // The next re-scan line, a new pass on the anchor, a retry with
            // the symbologies not yet tried, or the next line.
            bool again = false;
            while (!again) {
                const int idx = ctx->rescanIndex;
                const bool over = idx >= RESCAN_STEPS || (ctx->passCounter >= 2 && idx >= kSlantedRescans) ||
                                  std::abs(kLinearRescanSteps[idx]) / 2 > spacing;
                if (!over) {
                    cur += kLinearRescanSteps[idx];
                    ctx->rescanIndex = idx + 1;
                    if (cur >= 1 && cur <= bound - 1) again = true;
                    continue;
                }
                bool newSeries = false;
                if (ctx->passCounter < kLastPass) {
                    ++ctx->passCounter;
                    if (ctx->passCounter != 2) {
                        newSeries = true;
                    } else if (lastPass2 < 0 || std::abs(anchor - lastPass2) >= kPass2Distance) {
                        lastPass2 = anchor;
                        newSeries = true;
                    }
                }
                ctx->rescanIndex = 0;
                cur = anchor;
                along = anchorAlong;
                if (newSeries) {
                    counted = true;
                    again = true;
                    continue;
                }
                // The insistence on this line ends.
                ctx->passCounter = 0;
                tried = static_cast<uint16_t>(tried | ctx->trial);
                const uint16_t untried = static_cast<uint16_t>(ctx->enabled & ~tried);
                if (untried == 0) break;
                ctx->trial = untried;
                insisting = false;
                anchor = -1;
                again = true;
            }
            if (!again) {
                along = 0;
                break;
            }
        }
    }
    ctx->linesTried = Clamp16(count);
    return 1;
}

// Gap tolerance (rows) or window class of multi mode's bar traces.
int MultiTraceTolerance(const LinearScanContext* ctx) {
    return (ctx->options & 0x2u) ? 1 : (ctx->options & 0x4u) ? 2 : 4;
}

void KeepEntry(LinearResultEntry* e, const LinearScanContext* ctx, const uint8_t* data) {
    e->result = 0;
    e->direction = ctx->direction;
    e->dataLength = ctx->dataLength;
    std::memcpy(e->data, data, std::min<size_t>(ctx->dataLength, LINEAR_DATA_BYTES));
    e->x = ctx->x;
    e->y = ctx->y;
    e->linesTried = ctx->linesTried;
    e->symbology = ctx->trial;
}

// The window of one candidate stretch, and what a search on it changes.
struct SavedGeometry {
    int32_t originX, originY;
    uint32_t width, height;
    uint16_t lineSpacing, startX, startY;
    uint8_t* data;
    void Save(const LinearScanContext* c) {
        originX = c->originX;
        originY = c->originY;
        width = c->width;
        height = c->height;
        lineSpacing = c->lineSpacing;
        startX = c->startX;
        startY = c->startY;
        data = c->data;
    }
    void Restore(LinearScanContext* c) const {
        c->originX = originX;
        c->originY = originY;
        c->width = width;
        c->height = height;
        c->lineSpacing = lineSpacing;
        c->startX = startX;
        c->startY = startY;
        c->data = data;
    }
};

// Hands the queue's first result to the context, and queues the rest.
int FinishMulti(LinearScanContext* ctx, const LinearResultEntry& first, int decoded, uint16_t linesTried) {
    ResultQueue* q = LinearReader_Queue();
    const LinearResultEntry* chosen = &first;
    q->count = 0;
    q->readIndex = 0;
    if (decoded > 0) {
        const bool backward = q->entries[decoded - 1].direction == LINEAR_RIGHT_TO_LEFT ||
                              q->entries[decoded - 1].direction == LINEAR_BOTTOM_TO_TOP;
        chosen = backward ? &q->entries[decoded - 1] : &q->entries[0];
        q->readIndex = backward ? decoded - 2 : 1;
        q->count = decoded - 1;
    }
    const LinearResultEntry e = *chosen;
    ctx->x = e.x;
    ctx->y = e.y;
    ctx->dataLength = e.dataLength;
    ctx->trial = e.symbology;
    ctx->direction = e.direction;
    ctx->farRow = e.farRow;
    ctx->farColumn = e.farColumn;
    ctx->linesTried = linesTried;
    std::memcpy(ctx->data, e.data, std::min<size_t>(e.dataLength, LINEAR_DATA_BYTES));
    return 0;
}

}  // namespace

void LinearReader_SetPartialLog(LinearPartialLog* log) { g_partialLog = log; }

void LinearReader_NoteNarrowWindow(const LinearScanContext* ctx, bool rows, int32_t line, const int16_t* runs,
                                   int firstBar) {
    LinearPartialLog* log = g_partialLog;
    if (log == nullptr || ctx->passCounter != 0 || ctx->rescanIndex != 0 || firstBar < 0) return;
    if (log->kept < 0 || log->kept >= LINEAR_PARTIAL_HITS) return;
    // The window's first runs only: asking for 2 of 5 lengthens the window
    // the start checks take, and the narrow test must not change with it.
    const int n = ctx->windowLength < kNarrowWindowRuns ? ctx->windowLength : kNarrowWindowRuns;
    int narrow = 0;
    for (int k = 0; k < n; ++k) {
        if (runs[firstBar + k] > kNarrowWindowWidest) return;
        narrow += runs[firstBar + k] <= kNarrowWindowRun;
    }
    if (2 * narrow < n) return;
    LinearPartialHit& h = log->hits[log->kept++];
    const int32_t along = LinearReader_PositionOf(runs, firstBar);
    h.columns = rows ? 0 : 1;
    h.symbology = 0;
    h.x = ctx->originX + (rows ? along : line);
    h.y = ctx->originY + (rows ? line : along);
    h.narrow = kNarrowWindowRun;
}

int32_t LinearReader_SkipToBlack(const LinearScanContext* ctx, int32_t x, int32_t y, int32_t limitX) {
    for (int32_t cx = x; cx < limitX; cx += 16) {
        uint32_t v = LinearImage_Bits(ctx, cx, y, 16);
        if (v != 0) {
            int32_t at = cx + std::countr_zero(v);
            return at < limitX ? at : -1;
        }
    }
    return -1;
}

int LinearReader_TraceBarVertical(const LinearScanContext* ctx, int32_t x, int32_t y, int rowStep, int maxRows,
                                  int gapTolerance, LinearPointList* points) {
    if (points != nullptr) points->count = 0;
    int32_t cx = LinearReader_SkipToBlack(ctx, x, y, static_cast<int32_t>(ctx->bytesPerRow * 8) - ctx->originX);
    if (cx < 0) return 0;
    int length = 0, gap = 0;
    int32_t row = y;
    for (int k = 0; k < maxRows; ++k) {
        row += rowStep;
        if (!LinearReader_FollowBar(ctx, &cx, row)) {
            if (++gap > gapTolerance) break;
            continue;
        }
        length += gap + 1;
        gap = 0;
        if (points != nullptr && points->count < POINT_LIST_CAPACITY) points->points[points->count++] = {cx, row};
    }
    return length;
}

int LinearReader_TraceBarHorizontal(const LinearScanContext* ctx, int32_t x, int32_t y, int rowStep, int direction,
                                    int maxColumns, int windowClass, LinearPointList* points, int32_t* barRow) {
    if (points != nullptr) points->count = 0;
    const int w = windowClass >= 4 ? 4 : windowClass < 1 ? 1 : windowClass;
    const int gaps = windowClass > 4 ? windowClass - 4 : 0;
    const uint32_t all = (1u << w) - 1;
    auto window = [&](int32_t cx, int32_t r) {
        return LinearImage_Bits(ctx, direction > 0 ? cx : cx - w + 1, r, w) & all;
    };
    int32_t r = y;
    const int32_t rowsInWindow = static_cast<int32_t>(ctx->height);
    while (LinearImage_Bits(ctx, x, r, 16) == 0) {
        r += rowStep;
        if (r < 0 || r >= rowsInWindow) return 0;
    }
    if (std::popcount(LinearImage_Bits(ctx, x, r + 1, 16)) >= std::popcount(LinearImage_Bits(ctx, x, r, 16))) ++r;
    int32_t cx = x;
    for (int k = 0; k < 16 / w && window(cx, r) == 0 && window(cx, r - 1) == 0; ++k) cx += w;
    int length = 0, gap = 0;
    for (int k = 0; k < maxColumns; ++k) {
        cx += direction;
        if (window(cx, r) == 0) {
            if (window(cx, r - rowStep) != 0) r -= rowStep;
            else if (window(cx, r + rowStep) != 0) r += rowStep;
            else {
                if (++gap > gaps) break;
                continue;
            }
        }
        length += gap + 1;
        gap = 0;
        if (points != nullptr && points->count < POINT_LIST_CAPACITY) points->points[points->count++] = {cx, r};
    }
    if (barRow != nullptr) *barRow = r;
    return length;
}

int LinearReader_ScanRows(LinearScanContext* ctx) { return SearchLines(ctx, true); }

int LinearReader_ScanColumns(LinearScanContext* ctx) {
    LinearColumnMap_Begin(ctx);
    const int found = SearchLines(ctx, false);
    LinearColumnMap_End();
    return found;
}

int LinearReader_ScanRowsMulti(LinearScanContext* ctx) {
    if (LinearReader_ScanRows(ctx) != 0) return 1;
    ResultQueue* q = LinearReader_Queue();
    LinearResultEntry first{};
    KeepEntry(&first, ctx, ctx->data);
    const uint16_t linesTried = ctx->linesTried;
    const bool large = ctx->set != nullptr && (ctx->set->space[1].max + ctx->set->space[1].min) / 2 >= kLargeModule;

    // The symbol's height from its first bar, and a window 25% taller.
    const int32_t x = ctx->x, y = ctx->y;
    const int tolerance = MultiTraceTolerance(ctx);
    int down = LinearReader_TraceBarVertical(ctx, x, y, 1, kTraceLimit, tolerance, nullptr);
    int up = LinearReader_TraceBarVertical(ctx, x, y, -1, kTraceLimit, tolerance, nullptr);
    if (first.symbology == LINEAR_I2OF5) {
        if (down == 0) down = LinearReader_TraceBarVertical(ctx, x, y, 1, kTraceLimit, 4, nullptr);
        if (up == 0) up = LinearReader_TraceBarVertical(ctx, x, y, -1, kTraceLimit, 4, nullptr);
    }
    const int32_t centre = y + (down - up) / 2;
    const int32_t windowHeight = (down + up) * 5 / 4;
    const int32_t below = windowHeight / 2 + centre - y;
    const int32_t top = std::max<int32_t>(0, y - (windowHeight - below));
    const int32_t bottom = std::min<int32_t>(static_cast<int32_t>(ctx->height), y + below);
    first.farRow = Clamp16(static_cast<int64_t>(y) + below + kFarMargin);
    first.farColumn = Clamp16(x);

    SavedGeometry saved;
    saved.Save(ctx);
    ctx->lineSpacing = static_cast<uint16_t>(std::max(1, std::min<int>(ctx->lineSpacing, windowHeight / 10)));
    const int32_t wordPixels = large ? 32 : 16;
    const int32_t minWords = large ? 2 : 4;   // more than 7 bytes, more than 3 words
    const int32_t words = static_cast<int32_t>(saved.width) / wordPixels;
    auto hasBlack = [&](int32_t i) { return LinearImage_Bits(ctx, i * wordPixels, centre, wordPixels) != 0; };
    int decoded = 0;
    int32_t i = 0;
    while (i < words && decoded < kMultiEntries) {
        while (i < words && hasBlack(i)) ++i;
        while (i < words && !hasBlack(i)) ++i;
        const int32_t start = i;
        while (i < words && hasBlack(i)) ++i;
        if (i - start < minWords) continue;
        // The stretch's window; a stretch near the left edge starts at 0.
        const int32_t left = std::max<int32_t>(0, start * wordPixels - kStretchLeft);
        const int32_t right = std::min<int32_t>(static_cast<int32_t>(saved.width), i * wordPixels + kStretchRight);
        LinearResultEntry* e = &q->entries[decoded];
        ctx->originX = saved.originX + left;
        ctx->originY = saved.originY + top;
        ctx->width = static_cast<uint32_t>((right - left + 15) & ~15);
        ctx->height = static_cast<uint32_t>(bottom - top);
        ctx->startX = 0;
        ctx->startY = 0;
        ctx->data = e->data;
        if (ctx->height > 0 && LinearReader_ScanRows(ctx) == 0) {
            ctx->x = Clamp16(static_cast<int64_t>(left) + ctx->x);
            ctx->y = Clamp16(static_cast<int64_t>(top) + ctx->y);
            KeepEntry(e, ctx, e->data);
            e->farRow = first.farRow;
            e->farColumn = e->x;
            ++decoded;
        }
        saved.Restore(ctx);
        ctx->lineSpacing = static_cast<uint16_t>(std::max(1, std::min<int>(saved.lineSpacing, windowHeight / 10)));
    }
    saved.Restore(ctx);
    return FinishMulti(ctx, first, decoded, linesTried);
}

int LinearReader_ScanColumnsMulti(LinearScanContext* ctx) {
    if (LinearReader_ScanColumns(ctx) != 0) return 1;
    ResultQueue* q = LinearReader_Queue();
    LinearResultEntry first{};
    KeepEntry(&first, ctx, ctx->data);
    const uint16_t linesTried = ctx->linesTried;

    // The symbol's bar length from its first bar, and a window 25% wider.
    const int32_t x = ctx->x, y = ctx->y;
    const int tolerance = MultiTraceTolerance(ctx);
    int right = LinearReader_TraceBarHorizontal(ctx, x, y, 1, 1, kTraceLimit, tolerance, nullptr);
    int left = LinearReader_TraceBarHorizontal(ctx, x, y, 1, -1, std::min(x, kTraceLimit), tolerance, nullptr);
    if (first.symbology == LINEAR_I2OF5) {
        if (right == 0) right = LinearReader_TraceBarHorizontal(ctx, x, y, 1, 1, kTraceLimit, 4, nullptr);
        if (left == 0) left = LinearReader_TraceBarHorizontal(ctx, x, y, 1, -1, std::min(x, kTraceLimit), 4, nullptr);
    }
    const int32_t centre = x + (right - left) / 2;
    const int32_t windowWidth = (right + left) * 5 / 4;
    const int32_t rightPart = windowWidth / 2 + centre - x;
    const int32_t winLeft = std::max<int32_t>(0, x - (windowWidth - rightPart));
    const int32_t winRight = std::min<int32_t>(static_cast<int32_t>(ctx->width), x + rightPart);
    first.farColumn = Clamp16(static_cast<int64_t>(x) + rightPart + kFarMargin);
    first.farRow = Clamp16(y);
    const uint32_t span = Clamp16(2 * static_cast<int64_t>(windowWidth));

    SavedGeometry saved;
    saved.Save(ctx);
    const int32_t rows = static_cast<int32_t>(saved.height);
    const int32_t byteX = centre & ~7;
    auto hasBlack = [&](int32_t r) { return LinearImage_Bits(ctx, byteX, r, 8) != 0; };
    int decoded = 0;
    int32_t r = 0;
    while (r < rows && decoded < kMultiEntries) {
        while (r < rows && hasBlack(r)) ++r;
        const int32_t whiteFrom = r;
        while (r < rows && !hasBlack(r)) ++r;
        if (r - whiteFrom < kColumnQuietRows) continue;
        const int32_t start = r;
        int32_t white = 0;
        while (r < rows && white < kColumnQuietRows) {
            white = hasBlack(r) ? 0 : white + 1;
            ++r;
        }
        const int32_t length = r - white - start;
        if (length <= kColumnStretchRows) continue;
        const int32_t top = std::max<int32_t>(0, start - kStretchLeft);
        const int32_t bottom = std::min<int32_t>(rows, start + length + kStretchBelow);
        LinearResultEntry* e = &q->entries[decoded];
        ctx->originX = saved.originX + winLeft;
        ctx->originY = saved.originY + top;
        ctx->width = static_cast<uint32_t>((winRight - winLeft + 15) & ~15);
        ctx->height = static_cast<uint32_t>(bottom - top);
        ctx->lineSpacing = static_cast<uint16_t>(std::max(1, std::min<int>(saved.lineSpacing, windowWidth / 10)));
        ctx->startX = 0;
        ctx->startY = 0;
        ctx->data = e->data;
        if (ctx->width > 0 && LinearReader_ScanColumns(ctx) == 0) {
            ctx->x = Clamp16(static_cast<int64_t>(winLeft) + ctx->x);
            ctx->y = Clamp16(start);
            KeepEntry(e, ctx, e->data);
            e->farRow = Clamp16(start);
            e->farColumn = first.farColumn;
            ++decoded;
        }
        saved.Restore(ctx);
    }
    saved.Restore(ctx);
    ctx->spanWord = (ctx->spanWord & 0xFFFF0000u) | span;
    return FinishMulti(ctx, first, decoded, linesTried);
}

int LinearReader_ScanImage(LinearScanContext* ctx) {
    const uint16_t flags = ctx->flags;
    const uint16_t startX = ctx->startX, startY = ctx->startY;
    const bool multi = (flags & LINEAR_MULTI) != 0;
    if (flags & (LINEAR_ROWS_FORWARD | LINEAR_ROWS_BACKWARD)) {
        ctx->flags = static_cast<uint16_t>(flags & ~(LINEAR_COLUMNS_FORWARD | LINEAR_COLUMNS_BACKWARD));
        const int found = multi ? LinearReader_ScanRowsMulti(ctx) : LinearReader_ScanRows(ctx);
        ctx->flags = flags;
        if (found == 0) return 0;
    }
    if ((flags & (LINEAR_COLUMNS_FORWARD | LINEAR_COLUMNS_BACKWARD)) == 0) return 1;
    ctx->startX = startX;
    ctx->startY = startY;
    ctx->flags = static_cast<uint16_t>(flags & ~(LINEAR_ROWS_FORWARD | LINEAR_ROWS_BACKWARD));
    const int found = multi ? LinearReader_ScanColumnsMulti(ctx) : LinearReader_ScanColumns(ctx);
    ctx->flags = flags;
    return found;
}

void LinearReader_MeasureExtent(LinearScanContext* ctx) {
    ctx->farRow = ctx->y;
    ctx->farColumn = ctx->x;
    if (ctx->direction == LINEAR_LEFT_TO_RIGHT || ctx->direction == LINEAR_RIGHT_TO_LEFT) {
        int length = LinearReader_TraceBarVertical(ctx, ctx->x, ctx->y, 1, kTraceLimit, 4, nullptr);
        ctx->farRow = Clamp16(static_cast<int64_t>(ctx->y) + length + kFarMargin);
    } else if (ctx->direction == LINEAR_TOP_TO_BOTTOM || ctx->direction == LINEAR_BOTTOM_TO_TOP) {
        int length = LinearReader_TraceBarHorizontal(ctx, ctx->x, ctx->y, 1, 1, kTraceLimit, 4, nullptr);
        ctx->farColumn = Clamp16(static_cast<int64_t>(ctx->x) + length + kFarMargin);
    }
}
