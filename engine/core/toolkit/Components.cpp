// Components.cpp: run scanning, component labelling, shape statistics and
// clusters.
//
// Labelling. Each run of the chosen colour starts as its own component. A run
// joins the component of the first run of the row above that touches it
// (overlap, or a shared corner under eight-connectivity); every further
// touching run of another component merges the two, the component with fewer
// runs taking the other's number, so each run is renumbered O(log n) times.
// Every component keeps its runs as a chain from its tail run backwards; the
// components are numbered in the order of their tail runs from the last run of
// the image to the first.
//
// Orientation. The principal axis of a set of pixels comes from its centred
// second moments: theta = atan2(2 Sxy, Sxx - Syy) / 2; the ratio of the two
// moments along and across the axis is near 0 for a thin stroke and 1 for a
// blob or a single pixel.
#include "engine/core/toolkit/Components.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/core/base/Mem.h"
#include "engine/core/base/Units.h"

namespace {

// Lies far outside the degrees OrientationFromMoments returns, so a reader can tell it from a real
// angle.
constexpr double ANGLE_NOT_COMPUTED = -9999.0;
// Highest label a kept cluster may carry (labels are 16-bit in the marker maps).
constexpr int32_t CLUSTER_LABEL_LIMIT = 65534;
// The bounds hold for both radii. At 99 the full window is 199 by 199, which is 39601 probes for
// one queued pixel, so cost grows with the square of the radius.
constexpr int32_t RADIUS_MIN = 1;
constexpr int32_t RADIUS_MAX = 99;

// Gives the pixel's mask, not 0 or 1, so callers may only test it against 0. Column 10 is byte 1,
// mask 0x20.
inline int32_t PixelBit(const uint8_t* row, int32_t x) { return row[x >> 3] & (0x80 >> (x & 7)); }

// Moments -> (angle, ratio) shared by the run and point forms.
double OrientationFromMoments(double n, double sx, double sy, double sxx, double syy, double sxy,
                              double* ratio) {
    // No pixels means no axis; returning here also keeps the divisions by n below defined.
    if (n <= 0) {
        *ratio = 1.0;
        return 0.0;
    }
    // Centring takes the position out of the moments, so only the shape counts. Pixels (0,0) and
    // (1,1) give Sxx = Syy = Sxy = 0.5, hence theta = 45 degrees: a positive angle means columns
    // and rows grow together.
    double Sxx = sxx - sx * sx / n;
    double Syy = syy - sy * sy / n;
    double Sxy = sxy - sx * sy / n;
    double theta = 0.5 * std::atan2(2.0 * Sxy, Sxx - Syy);
    double c = std::cos(theta), s = std::sin(theta);
    // The spread along theta (l1) and across it (l2). A level run of three pixels gives Sxx = 2
    // and Syy = 0, so l1 = 2, l2 = 0, ratio 0 and angle 0.
    double l1 = Sxx * c * c + Syy * s * s + 2.0 * Sxy * s * c;
    double l2 = Sxx * s * s + Syy * c * c - 2.0 * Sxy * s * c;
    // A single pixel has both spreads 0, which would make the division 0 / 0; it gets ratio 1 like
    // a round blob.
    if (l1 < 0 || l2 < 0 || (l1 == 0 && l2 == 0))
        *ratio = 1.0;
    else
        *ratio = std::min(l1, l2) / std::max(l1, l2);
    double angle = theta * 180.0 / ENGINE_PI;
    // Written as a negated less-than so that a tie also takes this branch: a single pixel or a
    // square block has theta 0 and is reported as 90 degrees.
    if (!(l2 < l1)) angle += 90.0;
    return angle;
}

// Sum of k*k for k = 1..m (m >= 0), exact in doubles for image coordinates.
inline double SumSquares(double m) { return m * (m + 1) * (2 * m + 1) / 6.0; }

// What sets the public cluster searches apart within the one GrowClusters. They fill it by
// position, so a change in field order must be carried into each of them.
struct ClusterJob {
    // True: neighbours lie only on the pixel's own row or column; false: anywhere in the window.
    bool cross;
    bool weighted;
    // One value per pixel, rows packed at the image width whatever its stride or channels; read
    // only when weighted is set.
    const double* weights;
    int32_t maxLabel;  // unweighted: stop once the label exceeds it
    int32_t maxCount;  // weighted: stop once the accepted count exceeds it
};

// Scans for marked pixels in row order and floods outwards from each one through a queue. Marks
// are consumed as they are reached, including those of clusters later rejected, so the marker
// image cannot be searched twice. A radius of 2 bridges a gap of one unmarked pixel, so clusters
// need not be connected in the usual sense.
EngineStatus GrowClusters(EngineImage m, ClusterRecord* recs, int32_t firstLabel,
                          int32_t* lastLabel, int32_t colR, int32_t rowR, int32_t minW,
                          int32_t minH, int32_t minPixels, int32_t orientation,
                          const ClusterJob& job, int32_t* nextLabel, int32_t* accepted) {
    // The weighted search reports a radius out of range with a status of its own, so its callers
    // can tell this from a bad image.
    const EngineStatus radiusError = job.weighted ? ENGINE_DEGENERATE : ENGINE_BAD_ARGUMENT;
    if (colR < RADIUS_MIN || colR > RADIUS_MAX || rowR < RADIUS_MIN || rowR > RADIUS_MAX)
        return Engine_Error(radiusError);
    if (!m.rows || m.bits != 8 || m.width <= 0 || m.height <= 0)
        return Engine_Error(ENGINE_BAD_ARGUMENT);
    // The queues hold 16-bit coordinates.
    if (m.width > BITRUN_MAX_COORD || m.height > BITRUN_MAX_COORD)
        return Engine_Error(ENGINE_BAD_ARGUMENT);
    // A pixel loses its mark when it is queued and so enters at most once. One entry per byte of
    // the image is therefore enough as long as the stride covers the width.
    const size_t room = static_cast<size_t>(m.height) * static_cast<size_t>(m.stride);
    int16_t* qx = static_cast<int16_t*>(Mem_Alloc(room * sizeof(int16_t)));
    int16_t* qy = static_cast<int16_t*>(Mem_Alloc(room * sizeof(int16_t)));
    if (!qx || !qy) {
        Mem_Free(&qx);
        Mem_Free(&qy);
        return Engine_Error(ENGINE_NO_MEMORY);
    }
    // Only the first byte of each pixel carries the mark; a channel count of 0 is taken as 1.
    const int32_t pix = m.channels > 0 ? m.channels : 1;
    int32_t label = firstLabel;
    int32_t kept = 0;
    bool stop = false;
    for (int32_t y = 0; y < m.height && !stop; ++y) {
        for (int32_t x = 0; x < m.width && !stop; ++x) {
            if (m.rows[y][x * pix] != CLUSTER_MARK) continue;
            m.rows[y][x * pix] = CLUSTER_VISITED;
            // The record is filled in place before the cluster is judged. A rejected cluster
            // leaves label as it was and the next one overwrites it, so after the search the
            // record just past lastLabel may hold a reject. The array needs room for that one too.
            ClusterRecord& r = recs[label];
            r.label = label;
            r.seedColumn = x;
            r.seedRow = y;
            r.rowRadius = rowR;
            r.columnRadius = colR;
            r.pixelCount = 1;
            r.mark11 = r.mark12 = -1;
            int32_t x0 = x, x1 = x, y0 = y, y1 = y;
            double wsum = job.weighted ? job.weights[static_cast<size_t>(y) * m.width + x] : 0.0;
            size_t head = 0, tail = 0;
            qx[tail] = static_cast<int16_t>(x);
            qy[tail++] = static_cast<int16_t>(y);
            // The entries are never removed, only passed by head, so when the loop ends the queue
            // lists every pixel of the cluster.
            while (head < tail) {
                const int32_t cx = qx[head], cy = qy[head];
                ++head;
                for (int32_t dy = -rowR; dy <= rowR; ++dy) {
                    const int32_t ny = cy + dy;
                    if (ny < 0 || ny >= m.height) continue;
                    uint8_t* row = m.rows[ny];
                    for (int32_t dx = -colR; dx <= colR; ++dx) {
                        if (job.cross && dx != 0 && dy != 0) continue;
                        const int32_t nx = cx + dx;
                        if (nx < 0 || nx >= m.width || row[nx * pix] != CLUSTER_MARK) continue;
                        // Cleared on queueing rather than on leaving the queue; otherwise a pixel
                        // within reach of several others would be queued and counted more than
                        // once.
                        row[nx * pix] = CLUSTER_VISITED;
                        ++r.pixelCount;
                        x0 = std::min(x0, nx);
                        x1 = std::max(x1, nx);
                        y0 = std::min(y0, ny);
                        y1 = std::max(y1, ny);
                        if (job.weighted) wsum += job.weights[static_cast<size_t>(ny) * m.width + nx];
                        qx[tail] = static_cast<int16_t>(nx);
                        qy[tail++] = static_cast<int16_t>(ny);
                    }
                }
            }
            r.firstColumn = x0;
            r.firstRow = y0;
            r.lastColumn = x1;
            r.lastRow = y1;
            if (orientation) {
                // The two queues now serve as the cluster's point list, which is why they are
                // freed only after the whole scan.
                r.angle = Stats_PointOrientation(qy, qx, static_cast<int32_t>(tail), &r.ratio);
            } else {
                r.angle = ANGLE_NOT_COMPUTED;
                // The weighted search without orientation leaves ratio as the caller had it.
                if (!job.weighted) r.ratio = -1.0;
            }
            if (job.weighted) r.weightSum = wsum;
            // The pixel count must be met, but width or height alone is enough for the size: with
            // minW = minH = 5, a cluster of 1 by 8 passes and one of 4 by 4 does not.
            if (label < CLUSTER_LABEL_LIMIT && r.pixelCount >= minPixels &&
                (x1 - x0 + 1 >= minW || y1 - y0 + 1 >= minH)) {
                ++label;
                ++kept;
            }
            // Checked after each cluster, kept or not. Unweighted, no new cluster starts once
            // label has passed maxLabel. Weighted, the scan ends only when maxCount is exceeded,
            // so an accepted count of maxCount + 1 tells the caller there were too many.
            stop = job.weighted ? kept > job.maxCount : label > job.maxLabel;
        }
    }
    Mem_Free(&qx);
    Mem_Free(&qy);
    *lastLabel = label - 1;
    if (nextLabel) *nextLabel = label;
    if (accepted) *accepted = kept;
    return ENGINE_OK;
}

}  // namespace

// ---------------------------------------------------------------------------
// Runs
// ---------------------------------------------------------------------------

int32_t Bits_NextRun(EngineImage img, int32_t row, int32_t start, int32_t end, int32_t* value) {
    // Nothing is written to value here, so a caller must look at the length before the colour.
    if (start < 0 || start >= img.width) return 0;
    if (end > img.width) end = img.width;
    const uint8_t* r = img.rows[row];
    const int32_t bit = PixelBit(r, start);
    *value = bit;
    if (start >= end) return 0;
    // Work on bytes in which the run's pixels are 0 bits.
    const uint8_t flip = bit ? 0xFF : 0x00;
    int32_t x = start;
    const int32_t lastByte = (end - 1) >> 3;
    int32_t byteIndex = x >> 3;
    // The shift drops the pixels left of start and brings in zeros on the right. Byte 0x1C from
    // column 1 becomes 0x38, whose 8-bit count of leading zeros is 2: the run is columns 1 and 2.
    // The count of 24 taken off is for the upper bytes of the 32-bit word.
    uint32_t b = static_cast<uint8_t>((r[byteIndex] ^ flip) << (x & 7));
    int32_t inByte = 8 - (x & 7);
    int32_t zeros = b ? __builtin_clz(b) - 24 : 8;
    // If b is not 0, its first set bit lies among the inByte real pixels and the run ends there.
    // If it is 0, the count is 8, which is never below inByte, and the run goes on into the next
    // byte.
    if (zeros < inByte) return std::min(x + zeros, end) - start;
    x += inByte;
    ++byteIndex;
    // Whole bytes of the run's colour are skipped. The last byte is left out because it may hold
    // pixels beyond end.
    while (byteIndex < lastByte && r[byteIndex] == flip) {
        x += 8;
        ++byteIndex;
    }
    // The index test keeps the read inside the range when the first byte was also the last. A
    // count that goes beyond end is cut by the final min.
    if (x < end && byteIndex <= lastByte) {
        b = static_cast<uint8_t>(r[byteIndex] ^ flip);
        x += b ? __builtin_clz(b) - 24 : 8;
    }
    return std::min(x, end) - start;
}

// Run length for 1-bit, 8-bit and 24-bit images. The value differs in form: 1-bit images give 0 or
// a non-zero bit mask, the others 0 for dark and 255 for light, so compare it with 0 only.
int32_t Scan_NextRun(EngineImage img, int32_t row, int32_t start, int32_t end, int32_t* value,
                     int32_t threshold) {
    if (img.bits == 1) return Bits_NextRun(img, row, start, end, value);
    // Any other depth yields a length of 1 and leaves value unset.
    if (img.bits != 8 && img.bits != 24) return 1;
    if (start >= img.width) return 0;
    if (end > img.width) end = img.width;
    // An empty or reversed range gives a length of 0 or less, so callers must test for that before
    // stepping on.
    if (start >= end) return end - start;
    const int32_t step = img.bits == 8 ? (img.channels > 0 ? img.channels : 1) : img.channels;
    // A 24-bit pixel is judged by its second byte alone.
    const uint8_t* p = img.rows[row] + (img.bits == 24 ? 1 : 0);
    // The threshold itself counts as light: with 128, 127 is dark and 128 is light.
    const bool dark = p[start * step] < threshold;
    *value = dark ? 0 : 255;
    int32_t x = start + 1;
    while (x < end && (p[x * step] < threshold) == dark) ++x;
    return x - start;
}

// Splits a stretch of a row into black and white lengths. Pixels 1 1 0 0 0 1 give firstIsWhite 1,
// white 2 and 1, black 3; since colours alternate, that flag is all that is needed to put the
// order back. Each array needs room for half the pixels, rounded up.
EngineStatus Row_SplitRuns(EngineImage img, int32_t row, int32_t first, int32_t end,
                           int32_t* firstIsWhite, int32_t* blackCount, int32_t* whiteCount,
                           int32_t* blackLengths, int32_t* whiteLengths) {
    *blackCount = *whiteCount = 0;
    *firstIsWhite = 0;
    if (!img.rows || img.bits != 1 || row < 0 || row >= img.height)
        return Engine_Error(ENGINE_BAD_ARGUMENT);
    first = std::max(first, 0);
    end = std::min(end, img.width);
    bool firstRun = true;
    for (int32_t x = first; x < end;) {
        int32_t v = 0;
        int32_t len = Bits_NextRun(img, row, x, end, &v);
        if (len <= 0) break;
        if (firstRun) *firstIsWhite = v ? 1 : 0;
        firstRun = false;
        if (v)
            whiteLengths[(*whiteCount)++] = len;
        else
            blackLengths[(*blackCount)++] = len;
        x += len;
    }
    return ENGINE_OK;
}

// ---------------------------------------------------------------------------
// Labelling
// ---------------------------------------------------------------------------

void ComponentList_Init(ComponentList* list) {
    // All zeros is the empty state that ComponentList_Free can take, so this must come before
    // labelling, which does not set items2.
    if (list) std::memset(list, 0, sizeof(*list));
}

void ComponentList_Free(ComponentList* list) {
    if (!list) return;
    // Each item owns its own run array, so these go before the array of items that points to them.
    if (list->items)
        for (int32_t i = 0; i < list->count; ++i) Mem_Free(&list->items[i].runs);
    Mem_Free(&list->items);
    if (list->items2)
        for (int32_t i = 0; i < list->count2; ++i) Mem_Free(&list->items2[i].runs);
    Mem_Free(&list->items2);
    ComponentList_Init(list);
}

// Expects runs of one colour, ordered by row and by column within a row; only the row order is
// checked. The old items pointer is overwritten, so a list that is used again must be freed first.
EngineStatus Stats_LabelComponents(EngineImage img, int32_t labelLimit, int32_t firstLabel,
                                   int32_t n, const BitRun* runs, const int32_t* /*rowFirstRun*/,
                                   int32_t eightConnected, ComponentList* list) {
    list->count = 0;
    list->items = nullptr;
    list->firstLabel = firstLabel;
    list->lastLabel = firstLabel;
    if (n < 1) return ENGINE_OK;

    const int32_t f = eightConnected ? 1 : 0;
    const size_t N = static_cast<size_t>(n);
    // comp gives a run's component number and link the previous run in its chain, -1 at the end.
    // compRuns and compTail are indexed by component number and hold its run count and the run its
    // chain starts from.
    auto comp = PoolArray<int32_t>::Uninitialised(N);
    auto link = PoolArray<int32_t>::Uninitialised(N);
    auto compRuns = PoolArray<int32_t>::Uninitialised(N);
    auto compTail = PoolArray<int32_t>::Uninitialised(N);
    // The rows the runs lie on, with each row's first run and run count.
    const int32_t rowLo = runs[0].row, rowHi = runs[n - 1].row;
    // Rows in reverse would give a negative span; 1 keeps the sizes valid until the test below
    // rejects them.
    const size_t rowSpan = rowHi >= rowLo ? static_cast<size_t>(rowHi - rowLo) + 1 : 1;
    auto rowStart = PoolArray<int32_t>::Uninitialised(rowSpan);
    auto rowCount = PoolArray<int32_t>::Zeroed(rowSpan);
    if (!comp || !link || !compRuns || !compTail || !rowStart || !rowCount || rowHi < rowLo) {
        return Engine_Error(rowHi < rowLo ? ENGINE_BAD_ARGUMENT : ENGINE_NO_MEMORY);
    }
    for (int32_t i = 0; i < n; ++i) {
        comp[i] = i;
        link[i] = -1;
        compRuns[i] = 1;
        compTail[i] = i;
        // Runs must come row by row; anything else would index outside the tables.
        if (runs[i].row < rowLo || runs[i].row > rowHi || (i > 0 && runs[i].row < runs[i - 1].row)) {
            return Engine_Error(ENGINE_BAD_ARGUMENT);
        }
        const size_t r = static_cast<size_t>(runs[i].row - rowLo);
        // rowStart is not initialised, so an entry means something only where rowCount is above 0.
        if (rowCount[r]++ == 0) rowStart[r] = i;
    }

    // Where the next run of the same row takes up the sweep of the row above, which saves starting
    // over for each run.
    int32_t prevRow = INT32_MIN, resume = -1;
    for (int32_t c = 0; c < n; ++c) {
        const BitRun& rc = runs[c];
        if (rc.row == rowLo) continue;  // the first row with runs is taken as it is
        const size_t above = static_cast<size_t>(rc.row - 1 - rowLo);
        // No run lies directly above, so this run stays a component of its own for now; runs below
        // may still join it.
        if (rowCount[above] == 0) {
            prevRow = rc.row;
            resume = -1;
            continue;
        }
        const int32_t aboveFirst = rowStart[above];
        const int32_t aboveEnd = aboveFirst + rowCount[above];
        int32_t k = (rc.row == prevRow && resume >= 0) ? resume : aboveFirst;
        prevRow = rc.row;
        bool joined = false;
        int32_t lastOverlap = -1;
        for (; k < aboveEnd; ++k) {
            const BitRun& rk = runs[k];
            // Runs above are in column order, so all later ones start even further right. With f =
            // 1 a run ending at column 4 touches one starting at column 5 by the corner; with f =
            // 0 it does not.
            if (rk.first > rc.last + f) break;
            if (!(rk.last + f >= rc.first && rc.last + f >= rk.first)) continue;
            lastOverlap = k;
            const int32_t K = comp[k];
            if (!joined) {
                link[c] = compTail[K];
                compTail[K] = c;
                ++compRuns[K];
                // Run c gives up its own number; the zero count keeps that number out of the
                // listing.
                compRuns[c] = 0;
                comp[c] = K;
                joined = true;
                continue;
            }
            const int32_t C = comp[c];
            if (K == C) continue;
            // On a tie the current run's component survives. Say runs 0 and 1 lie above and run 2
            // touches both: 2 first joins 0, making two runs, then component 1 with one run is
            // absorbed into 0.
            const int32_t survivor = compRuns[K] > compRuns[C] ? K : C;
            const int32_t absorbed = survivor == K ? C : K;
            int32_t head = compTail[absorbed];
            for (int32_t r = compTail[absorbed]; r >= 0; r = link[r]) {
                comp[r] = survivor;
                head = r;
            }
            // The absorbed chain is put in front of the survivor's. In that example link[1]
            // becomes 2 and the tail becomes 1, so the chain reads 1, 2, 0. Runs are thus not
            // sorted by row, and the tail need not be the lowest run.
            link[head] = compTail[survivor];
            compTail[survivor] = compTail[absorbed];
            compRuns[survivor] += compRuns[absorbed];
            compRuns[absorbed] = 0;
        }
        // The last run touched above may reach the next run too, as when 0 to 9 lies over both 2
        // to 3 and 6 to 7, so the sweep resumes on it, not after it.
        resume = lastOverlap >= 0 ? lastOverlap : k;
    }

    int64_t limit = std::min<int64_t>(labelLimit, static_cast<int64_t>(img.height) * img.width / 2);
    limit = std::min<int64_t>(limit, n);
    int32_t listed = 0;
    // Each component has one tail run, so this counts it once. The loop that fills the items must
    // use the same test and direction, or the count would not match.
    for (int32_t i = n - 1; i >= 0; --i)
        if (compTail[comp[i]] == i && compRuns[comp[i]] > 0) ++listed;
    // Labels start at firstLabel and stay below limit: a limit of 100 and a first label of 10
    // leave room for 90. Components beyond that are dropped without an error.
    const int64_t room = limit - firstLabel;
    if (listed > room) listed = static_cast<int32_t>(std::max<int64_t>(room, 0));
    list->lastLabel = firstLabel - 1;
    if (listed > 0) {
        list->items = static_cast<ComponentItem*>(Mem_Calloc(listed, sizeof(ComponentItem)));
        if (!list->items) {
            return Engine_Error(ENGINE_NO_MEMORY);
        }
    }
    int32_t made = 0;
    for (int32_t i = n - 1; i >= 0 && made < listed; --i) {
        const int32_t K = comp[i];
        if (compTail[K] != i || compRuns[K] <= 0) continue;
        ComponentItem& it = list->items[made];
        it.label = firstLabel + made;
        it.runCount = compRuns[K];
        it.runs = static_cast<BitRun*>(Mem_Alloc(static_cast<size_t>(it.runCount) * sizeof(BitRun)));
        if (!it.runs) {
            // Counts only the finished items, so ComponentList_Free can still release them after
            // this error.
            list->count = made;
            return Engine_Error(ENGINE_NO_MEMORY);
        }
        it.firstColumn = it.firstRow = INT32_MAX;
        it.lastColumn = it.lastRow = INT32_MIN;
        int32_t j = 0, pixels = 0;
        for (int32_t r = i; r >= 0; r = link[r]) {
            const BitRun& br = runs[r];
            it.runs[j++] = br;
            pixels += br.last - br.first + 1;
            it.firstColumn = std::min<int32_t>(it.firstColumn, br.first);
            it.lastColumn = std::max<int32_t>(it.lastColumn, br.last);
            it.firstRow = std::min<int32_t>(it.firstRow, br.row);
            it.lastRow = std::max<int32_t>(it.lastRow, br.row);
        }
        it.pixelCount = pixels;
        ++made;
        list->count = made;
        list->lastLabel = it.label;
    }
    return ENGINE_OK;
}

// ---------------------------------------------------------------------------
// Shape statistics
// ---------------------------------------------------------------------------

double Stats_ComponentOrientation(ComponentItem item, double* ratio) {
    double n = 0, sx = 0, sy = 0, sxx = 0, syy = 0, sxy = 0;
    for (int32_t i = 0; i < item.runCount; ++i) {
        const BitRun& r = item.runs[i];
        const double x0 = r.first, x1 = r.last, y = r.row;
        const double m = x1 - x0 + 1;
        if (m <= 0) continue;
        const double rx = m * (x0 + x1) / 2.0;
        // Sum of x*x over x0..x1, for any sign of x0.
        double rxx = 0;
        // Differences of sums from 1: 2 to 4 gives 30 - 1 = 29. Squares ignore the sign, so -3 to
        // -2 gives 14 - 1 = 13, and -1 to 2 adds both sides, 1 + 5 = 6.
        if (x0 >= 0)
            rxx = SumSquares(x1) - SumSquares(x0 - 1);
        else if (x1 < 0)
            rxx = SumSquares(-x0) - SumSquares(-x1 - 1);
        else
            rxx = SumSquares(-x0) + SumSquares(x1);
        n += m;
        sx += rx;
        sxx += rxx;
        sy += m * y;
        syy += m * y * y;
        // The row is constant along a run, so it factors out of the sum of products; this lets a
        // run of any length cost the same.
        sxy += y * rx;
    }
    return OrientationFromMoments(n, sx, sy, sxx, syy, sxy, ratio);
}

// Rows come before columns in the arguments. Swapping them would mirror the angle about the
// diagonal.
double Stats_PointOrientation(const int16_t* ys, const int16_t* xs, int32_t count, double* ratio) {
    double sx = 0, sy = 0, sxx = 0, syy = 0, sxy = 0;
    for (int32_t i = 0; i < count; ++i) {
        const double x = xs[i], y = ys[i];
        sx += x;
        sy += y;
        sxx += x * x;
        syy += y * y;
        sxy += x * y;
    }
    return OrientationFromMoments(count, sx, sy, sxx, syy, sxy, ratio);
}

// Counts the component's runs in each row and column of its box. The profiles are indexed by image
// coordinates, not from the box's corner, so they must reach lastRow and lastColumn; entries
// outside the box are left alone.
EngineStatus Stats_ComponentProfiles(ComponentItem item, EngineImage img, uint16_t* rowProfile,
                                     uint16_t* columnProfile, int32_t* rowsOver3,
                                     int32_t* columnsOver3) {
    // A null profile is reported as lack of memory, and the two counters are then not written.
    if (!rowProfile || !columnProfile) return Engine_Error(ENGINE_NO_MEMORY);
    *rowsOver3 = *columnsOver3 = 0;
    if (!img.rows || img.bits != 1 || item.runCount <= 0 || !item.runs)
        return Engine_Error(ENGINE_BAD_ARGUMENT);
    if (item.firstRow < 0 || item.firstColumn < 0 || item.lastRow >= img.height ||
        item.lastColumn >= img.width)
        return Engine_Error(ENGINE_BAD_ARGUMENT);
    for (int32_t y = item.firstRow; y <= item.lastRow; ++y) rowProfile[y] = 0;
    for (int32_t x = item.firstColumn; x <= item.lastColumn; ++x) columnProfile[x] = 0;
    const BitRun& r0 = item.runs[0];
    // All runs of a component share one colour, so its first pixel stands for the rest.
    const bool white = PixelBit(img.rows[r0.row], r0.first) != 0;
    for (int32_t i = 0; i < item.runCount; ++i) {
        const BitRun& r = item.runs[i];
        ++rowProfile[r.row];
        const bool lastRow = r.row == img.height - 1;
        const uint8_t* below = lastRow ? nullptr : img.rows[r.row + 1];
        // A column's run is counted at its lower end, where the pixel below differs or the image
        // stops. Pixels in rows 3 to 5 and 8 of a column count 2.
        for (int32_t x = r.first; x <= r.last; ++x)
            if (lastRow || (PixelBit(below, x) != 0) != white) ++columnProfile[x];
    }
    // The comparison adds 0 or 1, so a row with exactly three runs is not counted.
    for (int32_t y = item.firstRow; y <= item.lastRow; ++y) *rowsOver3 += rowProfile[y] > 3;
    for (int32_t x = item.firstColumn; x <= item.lastColumn; ++x)
        *columnsOver3 += columnProfile[x] > 3;
    return ENGINE_OK;
}

// ---------------------------------------------------------------------------
// Clusters
// ---------------------------------------------------------------------------

EngineStatus Stats_ClusterRect(EngineImage marker, ClusterRecord* records, int32_t firstLabel,
                               int32_t* lastLabel, int32_t columnRadius, int32_t rowRadius,
                               int32_t minWidth, int32_t minHeight, int32_t minPixels,
                               int32_t orientation, int32_t maxLabel, int32_t* nextLabel) {
    ClusterJob job{false, false, nullptr, maxLabel, 0};
    return GrowClusters(marker, records, firstLabel, lastLabel, columnRadius, rowRadius, minWidth,
                        minHeight, minPixels, orientation, job, nextLabel, nullptr);
}

EngineStatus Stats_ClusterCross(EngineImage marker, ClusterRecord* records, int32_t firstLabel,
                                int32_t* lastLabel, int32_t columnRadius, int32_t rowRadius,
                                int32_t minWidth, int32_t minHeight, int32_t minPixels,
                                int32_t orientation, int32_t maxLabel, int32_t* nextLabel) {
    ClusterJob job{true, false, nullptr, maxLabel, 0};
    return GrowClusters(marker, records, firstLabel, lastLabel, columnRadius, rowRadius, minWidth,
                        minHeight, minPixels, orientation, job, nextLabel, nullptr);
}

EngineStatus Stats_FindPeaks(EngineImage marker, ClusterRecord* records, int32_t firstLabel,
                             int32_t* lastLabel, int32_t columnRadius, int32_t rowRadius,
                             int32_t minWidth, int32_t minHeight, int32_t minPixels,
                             int32_t orientation, int32_t maxLabel, int32_t* nextLabel,
                             int32_t shapeFlag) {
    // Only 1 selects the full window; every other flag value selects the cross.
    return shapeFlag == 1
               ? Stats_ClusterRect(marker, records, firstLabel, lastLabel, columnRadius, rowRadius,
                                   minWidth, minHeight, minPixels, orientation, maxLabel, nextLabel)
               : Stats_ClusterCross(marker, records, firstLabel, lastLabel, columnRadius, rowRadius,
                                    minWidth, minHeight, minPixels, orientation, maxLabel,
                                    nextLabel);
}

EngineStatus Stats_FindClusters(EngineImage marker, const double* weights, ClusterRecord* records,
                                int32_t firstLabel, int32_t* lastLabel, int32_t columnRadius,
                                int32_t rowRadius, int32_t minWidth, int32_t minHeight,
                                int32_t minPixels, int32_t orientation, int32_t maxCount,
                                int32_t* accepted) {
    if (!weights) return Engine_Error(ENGINE_BAD_ARGUMENT);
    // maxLabel is unused in the weighted form, so it is 0; the limit is on the clusters kept,
    // whatever label they start from.
    ClusterJob job{false, true, weights, 0, maxCount};
    return GrowClusters(marker, records, firstLabel, lastLabel, columnRadius, rowRadius, minWidth,
                        minHeight, minPixels, orientation, job, nullptr, accepted);
}
