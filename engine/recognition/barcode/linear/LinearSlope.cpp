// LinearSlope.cpp: the slope of the bars at a scan line's candidate.
//
//   LinearReader_AngleSteps, LinearReader_AngleKind    the angle table
//   LinearReader_TraceRowSlope                         a vertical bar edge (row scans)
//   LinearReader_TraceEdgeSlope                        a horizontal bar edge (column scans)
//   LinearReader_LastSlope, LinearReader_SetLastSlope  the slope the re-scans re-use
//
// A symbol is rarely square to the scan line. Where a row scan meets a bar,
// the bar's left edge is followed up and down for up to 65 rows (98 when the
// slanted pass wants the edge's points): a 6-pixel window around the cursor
// keeps its middle pair on black, moving two pixels sideways when the bar
// drifts (leftwards first, so that the cursor stays on the left edge both
// ways and the drift is measured within 2 pixels). The drift per row, times 65, picks an entry of the angle table;
// its step string then walks the scan line across the bars at right angles
// to them (a 2 in the string is a step along and one sideways), so the runs
// measure the bars' true widths whatever the tilt up to 45 degrees; column
// scans take the steeper symbols. Column scans trace a horizontal bar's top
// edge to the right and left in the same way, with a 3-pixel mask at the end
// of the 8-pixel window that found the bar.
//
// An edge needs evidence: more than 24 rows (or steps) traced, drift counting
// a quarter. Shorter black is text or noise and no candidate. An edge that
// ends within 5 rows of the line moves the sampling line 10 rows into the
// bar. The second and third lines of a re-scan series re-use the last slope
// turned by one table step either way instead of tracing again.
#include "engine/recognition/barcode/linear/LinearReaderInternal.h"

#include <bit>
#include <cstdlib>
#include <cstring>

namespace {

// Step strings by index range: the share of 2s is the slope (0 to 1).
struct AngleRange {
    int last;            // last index of the range
    const char* steps;
};
constexpr AngleRange kAngleRanges[] = {
    {2, "1111111111"},
    {5, "1111111111112"},
    {8, "111111112"},
    {11, "111112"},
    {14, "11112"},
    {17, "1112"},
    {20, "1121121121"},
    {23, "11211211211211212121"},
    {26, "11212"},
    {29, "121212121212121"},
    {32, "121212"},
    {35, "221212121221"},
    {38, "122122122112212212211221221222"},
    {41, "122"},
    {44, "222122212212221"},
    {47, "1222"},
    {50, "122222"},
    {53, "222122212222222"},
    {56, "222222212222222"},
    {65, "222222"},
};
static_assert(kAngleRanges[sizeof kAngleRanges / sizeof kAngleRanges[0] - 1].last == ANGLE_ENTRIES - 1,
              "the ranges cover indices 0 to 65");
constexpr bool StepStringsFit() {
    for (const AngleRange& r : kAngleRanges) {
        int n = 0;
        while (r.steps[n] != 0) ++n;
        if (n < 1 || n > 32) return false;
    }
    return true;
}
static_assert(StepStringsFit(), "every step string has 1 to 32 steps (LinearSteps keeps them in one word)");

constexpr int kKind1From = 21;
constexpr int kKind2From = 41;
constexpr int kEvidenceRows = 24;     // rows (or steps) of edge a candidate must exceed
constexpr int kShortTrace = 5;        // a trace this short ends near the line
constexpr int kLineShift = 10;        // rows (columns) the sampling line moves into the bar
constexpr int kReuseStep = 3;         // table steps the re-used slope turns by

LinearSlope g_last = {0, 1, 0};

int Clamp(int index) { return index < 0 ? 1 : index > ANGLE_ENTRIES - 1 ? ANGLE_ENTRIES - 1 : index; }

// The re-used slope of re-scan line 2 (+3) or 3 (-3).
int ReusedIndex(int rescanIndex) {
    return Clamp(g_last.index + (rescanIndex == 2 ? kReuseStep : -kReuseStep));
}

void AddPoint(LinearPointList* points, int32_t x, int32_t y) {
    if (points != nullptr && points->count < POINT_LIST_ENTRIES) points->points[points->count++] = {x, y};
}

// Puts a trace's points into points in order (the first list backwards, the
// centre, then the second list). On a rescan that reuses the last slope it
// gives that slope and returns 1, or 0 when it is the slope just tried;
// otherwise -1: the trace's own slope is to be measured.
int StoreTrace(LinearPointList* points, const LinearPoint* first, int nFirst, LinearPoint centre,
               const LinearPoint* second, int nSecond, int rescan, LinearSlope* slope) {
    points->count = 0;
    for (int k = nFirst - 1; k >= 0; --k) AddPoint(points, first[k].x, first[k].y);
    AddPoint(points, centre.x, centre.y);
    for (int k = 0; k < nSecond; ++k) AddPoint(points, second[k].x, second[k].y);
    if (rescan != 2 && rescan != 3) return -1;
    const int index = ReusedIndex(rescan);
    if (index == g_last.index) return 0;
    slope->index = index;
    slope->sign = g_last.sign;
    return 1;
}

}  // namespace

bool LinearReader_FollowBar(const LinearScanContext* ctx, int32_t* cx, int32_t y) {
    uint32_t w = LinearImage_Bits(ctx, *cx - 2, y, 6);
    bool p0 = w & 1, p1 = w & 2, p2 = w & 4, p3 = w & 8, p4 = w & 16, p5 = w & 32;
    // Black on both pixels left of the pair moves left first: the cursor
    // then keeps to the bar's left edge whichever way the bar leans, instead
    // of lagging a bar's width behind an edge that moves left.
    if (p0 && p1) return *cx -= 2, true;
    if (p2 && p3) return true;
    if (p4 && p5) return *cx += 2, true;
    if (!p2 && !p3) {
        if (p4 || p5) return *cx += 2, true;
        if (p0 || p1) return *cx -= 2, true;
        return false;
    }
    return true;
}

namespace {

// One step of the horizontal edge follower: true while the edge goes on;
// moves the tracked row t towards the nearest all-black row. window(d) is
// the 3-pixel window at the mask column on row t + d.
template <class Window>
bool FollowStep(Window window, int32_t* t, int* moves) {
    if (window(0) == 7) return true;
    constexpr int kNear[] = {-1, 1, -2, 2, -3};
    for (int d : kNear) {
        if (window(d) == 7) {
            *t += d < 0 ? -1 : 1;
            ++*moves;
            return true;
        }
    }
    for (int d = -3; d <= 2; ++d)
        if (window(d) != 0) return true;
    return false;
}

constexpr int kFollowAbove = 3, kFollowBelow = 2;   // rows the follower looks at around t
constexpr int kFollowRows = kFollowAbove + kFollowBelow + 1;

// The follower at mask column x, every window read on its own (the plain
// scans).
bool FollowColumn(const LinearScanContext* ctx, int32_t x, int32_t* t, int* moves) {
    const int32_t row = *t;
    return FollowStep([&](int d) { return LinearImage_Bits(ctx, x, row + d, 3); }, t, moves);
}

// The follower over the six rows it looks at (t - 3 to t + 2), each kept as
// two masks over a 56-pixel word from column base (bit i: the window from
// base + i all black; not white): a step only tests a bit of each, a move of
// t shifts the masks and reads one new row, and the rows are read again when
// the mask leaves the word. The same windows as the plain follower's reads.
class EdgeRows {
    static constexpr int32_t kRowPixels = 56;   // pixels of a row word
    static constexpr int32_t kReachBack = 24;   // pixels of the word behind a fresh read's mask

public:
    explicit EdgeRows(const LinearScanContext* ctx) : ctx_(ctx) {}
    // FollowStep on the six windows at once.
    bool Step(int32_t x, int32_t* t, int* moves, int direction) {
        Cover(x, *t, direction);
        const uint64_t bit = uint64_t{1} << (x - base_);
        if (full_[3] & bit) return true;
        // The nearest all-black row in FollowStep's order: -1, 1, -2, 2, -3.
        const int d = (full_[2] & bit)   ? -1
                      : (full_[4] & bit) ? 1
                      : (full_[1] & bit) ? -1
                      : (full_[5] & bit) ? 1
                      : (full_[0] & bit) ? -1
                                         : 0;
        if (d != 0) {
            *t += d;
            ++*moves;
            return true;
        }
        return ((any_[0] | any_[1] | any_[2] | any_[3] | any_[4] | any_[5]) & bit) != 0;
    }

private:
    // Pixels base to base + 55 of row y: straight from the row where its
    // eight bytes lie inside the image, else through the bounded reads.
    uint64_t Row(int32_t y) const {
        const int64_t ay = int64_t{y} + ctx_->originY;
        if (direct_ && ay >= 0 && ay < static_cast<int64_t>(ctx_->imageRows)) {
            uint64_t v;
            std::memcpy(&v, ctx_->image + static_cast<size_t>(ay) * ctx_->bytesPerRow + static_cast<size_t>(ax_ >> 3),
                        sizeof v);
            if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
            return v >> (ax_ & 7);
        }
        return static_cast<uint64_t>(LinearImage_Bits(ctx_, base_, y, 32)) |
               static_cast<uint64_t>(LinearImage_Bits(ctx_, base_ + 32, y, 24)) << 32;
    }
    // Row y's masks into slot k (masks that lie inside the word only).
    void Load(int k, int32_t y) {
        constexpr uint64_t kMasks = (uint64_t{1} << (kRowPixels - 2)) - 1;
        const uint64_t r = Row(y);
        full_[k] = r & (r >> 1) & (r >> 2) & kMasks;
        any_[k] = (r | (r >> 1) | (r >> 2)) & kMasks;
    }
    // Masks for the mask at x (3 pixels) on the rows around t.
    void Cover(int32_t x, int32_t t, int direction) {
        const bool inside = loaded_ && x >= base_ && x + 2 < base_ + kRowPixels;
        if (inside && t == t_) return;
        if (inside && t == t_ + 1) {
            full_[0] = full_[1], full_[1] = full_[2], full_[2] = full_[3], full_[3] = full_[4], full_[4] = full_[5];
            any_[0] = any_[1], any_[1] = any_[2], any_[2] = any_[3], any_[3] = any_[4], any_[4] = any_[5];
            Load(kFollowRows - 1, t + kFollowBelow);
        } else if (inside && t == t_ - 1) {
            full_[5] = full_[4], full_[4] = full_[3], full_[3] = full_[2], full_[2] = full_[1], full_[1] = full_[0];
            any_[5] = any_[4], any_[4] = any_[3], any_[3] = any_[2], any_[2] = any_[1], any_[1] = any_[0];
            Load(0, t - kFollowAbove);
        } else {
            // Most edges end within a few dozen columns: the word reaches
            // back past the trace's start too, so the other side's trace
            // (which begins beside it) mostly reads no rows of its own.
            base_ = direction > 0 ? x - kReachBack : x + 3 + kReachBack - kRowPixels;
            ax_ = int64_t{base_} + ctx_->originX;
            direct_ = ctx_->image != nullptr && ax_ >= 0 && (ax_ >> 3) + 8 <= static_cast<int64_t>(ctx_->bytesPerRow);
            for (int k = 0; k < kFollowRows; ++k) Load(k, t - kFollowAbove + k);
            loaded_ = true;
        }
        t_ = t;
    }
    const LinearScanContext* ctx_;
    bool loaded_ = false, direct_ = false;
    int32_t base_ = 0, t_ = 0;
    int64_t ax_ = 0;   // base in the image
    // Row t - 3 + k: bit i where the mask at base + i is all black, not white.
    uint64_t full_[kFollowRows] = {}, any_[kFollowRows] = {};
};
static_assert(kFollowAbove == 3 && kFollowRows == 6, "the follower's rows as EdgeRows keeps them");

}  // namespace

const char* LinearReader_AngleSteps(int index) {
    for (const AngleRange& r : kAngleRanges)
        if (index <= r.last) return r.steps;
    return kAngleRanges[0].steps;
}

int LinearReader_AngleKind(int index) { return index < kKind1From ? 0 : index < kKind2From ? 1 : 2; }

LinearSlope LinearReader_LastSlope() { return g_last; }

void LinearReader_SetLastSlope(int index, int sign) { g_last = {index, sign, 0}; }

int LinearReader_TraceRowSlope(LinearScanContext* ctx, int32_t x, int32_t y, int maxRows, LinearPointList* points,
                               LinearSlope* slope) {
    const int rescan = ctx->rescanIndex;
    slope->lineShift = 0;
    if (points == nullptr && (rescan == 2 || rescan == 3)) {
        slope->index = ReusedIndex(rescan);
        slope->sign = g_last.sign;
        return 1;
    }
    // Upwards first (drift to the right positive), then downwards for the rows left.
    LinearPoint upper[POINT_LIST_ENTRIES];
    int drift = 0, up = 0, down = 0;
    int32_t cx = x;
    for (int r = 1; r <= maxRows; ++r) {
        int32_t before = cx;
        if (!LinearReader_FollowBar(ctx, &cx, y - r)) break;
        drift += cx - before;
        if (up < POINT_LIST_ENTRIES) upper[up] = {cx, y - r};
        ++up;
    }
    cx = x;
    LinearPoint lower[POINT_LIST_ENTRIES];
    for (int r = 1; up + down < maxRows; ++r) {
        int32_t before = cx;
        if (!LinearReader_FollowBar(ctx, &cx, y + r)) break;
        drift -= cx - before;
        if (down < POINT_LIST_ENTRIES) lower[down] = {cx, y + r};
        ++down;
    }
    if (std::abs(drift) / 4 + up + down <= kEvidenceRows) return 0;
    if (points != nullptr) {
        const int stored = StoreTrace(points, upper, up, {x, y}, lower, down, rescan, slope);
        if (stored >= 0) return stored;
    }
    if (up < kShortTrace) slope->lineShift += kLineShift;
    if (down < kShortTrace && down != 0) slope->lineShift -= kLineShift;
    int index = (std::abs(drift) * 650 / (up + down) + 5) / 10;
    if (index >= ANGLE_ENTRIES) return 0;
    slope->index = index;
    slope->sign = drift <= 0 ? -1 : 1;
    LinearReader_SetLastSlope(slope->index, slope->sign);
    return 1;
}

int LinearReader_TraceEdgeSlope(LinearScanContext* ctx, int32_t x, int32_t y, uint8_t edgeMask, int maxSteps,
                                LinearPointList* points, LinearSlope* slope) {
    const int rescan = ctx->rescanIndex;
    slope->lineShift = 0;
    if (points == nullptr && rescan == 2) {
        slope->index = ReusedIndex(rescan);
        slope->sign = g_last.sign;
        return 1;
    }
    const int32_t mx = x + (edgeMask == 0xE0 ? 5 : 0);   // first pixel of the 3-pixel mask
    int moves = 0, right = 0, left = 0;
    int32_t t = y;
    LinearPoint rightPoints[POINT_LIST_ENTRIES];
    const bool plain = LinearReader_PlainScans();
    EdgeRows rows(ctx);
    auto follow = [&](int32_t x, int direction) {
        return plain ? FollowColumn(ctx, x, &t, &moves) : rows.Step(x, &t, &moves, direction);
    };
    for (int k = 1; k <= maxSteps; ++k) {
        if (!follow(mx + k, 1)) break;
        if (right < POINT_LIST_ENTRIES) rightPoints[right] = {mx + k, t};
        ++right;
    }
    const int32_t rightEnd = t;
    t = y;
    LinearPoint leftPoints[POINT_LIST_ENTRIES];
    for (int k = 1; right + left < maxSteps; ++k) {
        if (!follow(mx - k, -1)) break;
        if (left < POINT_LIST_ENTRIES) leftPoints[left] = {mx - k, t};
        ++left;
    }
    const int32_t leftEnd = t;
    if (moves / 2 + right + left <= kEvidenceRows) return 0;
    if (right < kShortTrace) slope->lineShift -= kLineShift;
    if (left < kShortTrace && left != 0) slope->lineShift += kLineShift;
    if (points != nullptr) {
        const int stored = StoreTrace(points, leftPoints, left, {mx, y}, rightPoints, right, rescan, slope);
        if (stored >= 0) return stored;
    }
    int index = std::abs(rightEnd - leftEnd) * 65 / (right + left);
    if (index > ANGLE_ENTRIES - 1) return 0;
    slope->index = index;
    slope->sign = rightEnd > leftEnd ? -1 : 1;
    LinearReader_SetLastSlope(slope->index, slope->sign);
    return 1;
}
