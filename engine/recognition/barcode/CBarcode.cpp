// CBarcode.cpp: the barcode module's enable test and its reading driver.
//
//   CBarcode_Enable, CBarcode_ReadBarcodes, CBarcode_ReadLinearBarcodes,
//   CBarcode_ResolutionCode
//
// A page is read on 1-bit threshold images: a 1-bit page is its own, a gray
// or colour page gives one to eleven images at levels evenly spaced between
// its darkest and brightest sampled levels inside the page tetragon (white
// outside it). On each image the linear reader crosses the page in strips,
// row strips and then column strips, each strip starting past the symbol read
// last; the patch-code detector reads the patch codes; the area fitting finds
// every read's quadrilateral; the reads are merged and folded into the page's
// results, where a symbol read on several images keeps its longest read. On
// a gray or colour page, the places where the reader saw bars of modules
// under two pixels without decoding them are then read again at twice the
// resolution, interpolated from the page (see "Narrow modules" below). Last
// the fitted areas are grown by the step-out distance and the results whose
// symbology is enabled and whose size and length lie in the entry's limits
// are marked valid; the others (read only for the safeguards) stay with valid 0.
#include "engine/recognition/barcode/CBarcode.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "engine/core/base/AttributeStore.h"
#include "engine/core/base/EngineImage.h"
#include "engine/core/base/Mem.h"
#include "engine/core/base/ModuleStore.h"
#include "engine/core/toolkit/CpuFeatures.h"
#include "engine/core/toolkit/Geom.h"
#include "engine/core/toolkit/Pixel.h"
#include "engine/core/toolkit/Region.h"
#include "engine/recognition/barcode/linear/LinearReader.h"

namespace {

constexpr int32_t kMaxThresholds = 11;
// The page histogram: inside the tetragon moved this far inwards (pixels),
// every 8th pixel of every 8th row, nothing cut at either end.
constexpr double kHistogramInset = 30.0;
constexpr int32_t kHistogramStep = 8;
// Results read on a 1-bit page carry no threshold level.
constexpr uint8_t kNoThreshold = 0;
// White rows above and below the page in the reader's buffer: the reader
// traces bars up to this far past the rows it reads.
constexpr int32_t kReaderMarginRows = 140;
// The reader keeps coordinates in 16 bits and refuses a far corner within
// 1,370 pixels of that limit.
constexpr int32_t kReaderMaxExtent = 0xFFFF - 1370;
constexpr int32_t kReaderMaxRowBytes = 0xFFFF / 8;
// Read flags always asked: line order from the image edge, far corner.
constexpr uint32_t kBaseReadFlags = LINEAR_FROM_EDGE | LINEAR_FAR_CORNER;
constexpr int32_t kRowFlags = LINEAR_ROWS_FORWARD | LINEAR_ROWS_BACKWARD;
constexpr int32_t kColumnFlags = LINEAR_COLUMNS_FORWARD | LINEAR_COLUMNS_BACKWARD;
// A minimum height below this (inches) sets no lower height limit.
constexpr double kLeastCheckedHeight = 0.11;
// How far past the patch dead zone the patch search reaches beyond the page
// tetragon, in thousandths of an inch.
constexpr double kPatchAreaMargin = 50.0;
// Column strips start on whole bytes of the reader's rows.
constexpr int32_t kColumnAlign = 8;

// Unsigned "lower when not greater" of the job's minima.
void Lower(int32_t* minimum, int64_t value) {
    if (value >= 0 && static_cast<uint64_t>(value) <= static_cast<uint32_t>(*minimum))
        *minimum = static_cast<int32_t>(value);
}

int32_t Trunc(double v) { return static_cast<int32_t>(v); }

// The job of one page and whether linear reading and the patch search are on.
void BuildJob(const CBarcodeSettings& s, int32_t dpi, BarcodeReadJob* job, bool* linear, bool* patch) {
    std::memset(job, 0, sizeof *job);
    job->moduleWidth = job->minBarHeight = job->minDataLength = BARCODE_UNSET;
    job->quality = s.quality;
    job->qualifiers = s.qualifiers;
    job->ratio2 = s.ratio2;
    job->searchDirections = s.searchDirections;
    job->maxPerPage = s.maxPerPage;
    job->maxPerLine = s.maxPerLine;
    *linear = *patch = false;
    const double d = dpi;
    for (int32_t& least : job->leastLength) least = INT32_MAX;
    if (s.safeGuardBarcodeDithering == 1 || s.safeGuardBarcodesAdaptive == 1) {
        job->readerMask = s.readerMask;
        *linear = s.readerMask != 0;
        for (int32_t i = 0; i < 10; ++i)
            if ((s.readerMask >> i) & 1) job->leastLength[i] = std::min(job->leastLength[i], s.safeGuardLength);
        Lower(&job->moduleWidth, Trunc(d * s.safeGuardBarWidth));
        Lower(&job->minBarHeight, Trunc(d * s.safeGuardBarHeight));
        Lower(&job->minDataLength, s.safeGuardLength);
    }
    if (s.safeGuardPatchcodeDithering == 1 || s.safeGuardPatchcodesAdaptive == 1) {
        *patch = true;
        Lower(&job->moduleWidth, Trunc(d * s.safeGuardBarWidth));
        Lower(&job->minBarHeight, Trunc(d * s.safeGuardBarHeight));
        Lower(&job->minDataLength, s.safeGuardLength);
    }
    for (int32_t i = 0; i < BARCODE_ENTRIES; ++i) {
        const BarcodeSymbologyEntry& e = s.entries[i];
        if (e.enabled != 1) continue;
        if (i >= BARCODE_LINEAR_ENTRIES) {
            *patch = true;
            continue;
        }
        job->readerMask |= 1 << i;
        *linear = true;
        if (i < 10) job->leastLength[i] = std::min(job->leastLength[i], e.minLength);
        // An entry's minimum width is the whole symbol's: it bounds the final
        // check, not the reader's narrow element.
        Lower(&job->minBarHeight, Trunc(d * e.minHeight));
        Lower(&job->minDataLength, e.minLength);
    }
}

// The narrow element width the reader is opened with: a safeguard bar width
// of 2 pixels or more, else automatic (the reader cannot take 1 pixel).
uint16_t ReaderModuleWidth(int32_t moduleWidth) {
    return moduleWidth >= 2 && moduleWidth < BARCODE_UNSET ? static_cast<uint16_t>(moduleWidth) : 0;
}

// One box per read for the containment test.
struct ReadBox {
    int32_t top, left, extentX, extentY, dataLength, dropped;
};

void NoteReadBox(ReadBox* boxes, int32_t index, int32_t minBarHeight, const LinearResultEntry& r, int32_t x,
                 int32_t y) {
    ReadBox& b = boxes[index];
    b.left = x;
    b.top = y;
    const int64_t span = int64_t{3} * minBarHeight;
    b.extentX = static_cast<int32_t>(span > r.spanWord ? span : r.spanWord);
    b.extentY = r.scannedSpan;
    b.dataLength = r.dataLength;
    b.dropped = 0;
}

bool PointInBox(int32_t x, int32_t y, const ReadBox& b) {
    return b.left <= x && int64_t{x} <= int64_t{b.left} + b.extentX && b.top <= y &&
           int64_t{y} <= int64_t{b.top} + b.extentY;
}

void TakeReaderResult(const LinearResultEntry& r, int32_t x, int32_t y, BarcodeReadRecord* read) {
    std::memset(read, 0, sizeof *read);
    // The characters up to their terminating zero (POSTNET keeps its check
    // digit there, outside the length), and never fewer than the length.
    int32_t n = static_cast<int32_t>(strnlen(reinterpret_cast<const char*>(r.data), LINEAR_DATA_BYTES));
    if (n < r.dataLength) n = r.dataLength > LINEAR_DATA_BYTES ? LINEAR_DATA_BYTES : r.dataLength;
    std::memcpy(read->data, r.data, static_cast<size_t>(n));
    n = r.dataLength > LINEAR_DATA_BYTES ? LINEAR_DATA_BYTES : r.dataLength;
    read->x = x;
    read->y = y;
    read->symbology = r.symbology;
    read->direction = r.direction;
    read->dataLength = n;
}

bool DataWithin(const BarcodeReadRecord& inner, const BarcodeReadRecord& outer) {
    if (inner.dataLength > outer.dataLength) return false;
    for (int32_t at = 0; at + inner.dataLength <= outer.dataLength; ++at)
        if (std::memcmp(outer.data + at, inner.data, static_cast<size_t>(inner.dataLength)) == 0) return true;
    return false;
}

// A read whose data lie within another read's data, one point in the other's
// box, is the same symbol read in part: it goes.
void DropContainedReads(BarcodeReadRecord* reads, ReadBox* boxes, int32_t* count) {
    for (int32_t i = 0; i < *count; ++i) {
        for (int32_t j = i + 1; j < *count; ++j) {
            const bool iShorter = reads[i].dataLength <= reads[j].dataLength;
            const int32_t shortIndex = iShorter ? i : j, longIndex = iShorter ? j : i;
            if (!DataWithin(reads[shortIndex], reads[longIndex])) continue;
            if (PointInBox(reads[i].x, reads[i].y, boxes[j]) || PointInBox(reads[j].x, reads[j].y, boxes[i]))
                boxes[shortIndex].dropped = 1;
        }
    }
    int32_t kept = 0;
    for (int32_t i = 0; i < *count; ++i) {
        if (boxes[i].dropped) continue;
        if (kept != i) {
            reads[kept] = reads[i];
            boxes[kept] = boxes[i];
        }
        ++kept;
    }
    for (int32_t i = kept; i < *count; ++i) std::memset(&reads[i], 0, sizeof reads[i]);
    *count = kept;
}

// Eight bytes inverted, each with its bit order reversed: bits swapped in
// pairs, then pairs of bits, then halves.
uint64_t InvertReversed(uint64_t v) {
    v = ~v;
    v = ((v >> 1) & 0x5555555555555555ull) | ((v & 0x5555555555555555ull) << 1);
    v = ((v >> 2) & 0x3333333333333333ull) | ((v & 0x3333333333333333ull) << 2);
    return ((v >> 4) & 0x0F0F0F0F0F0F0F0Full) | ((v & 0x0F0F0F0F0F0F0F0Full) << 4);
}

// The page rows from row 140 on, inverted and bit-reversed: the reader sees
// 1 for black, least significant bit first. Eight bytes at a time, the
// row's last few bytes through the byte table.
void PrepareReaderRows(const EngineImage& image, uint8_t* buffer) {
    const size_t stride = static_cast<size_t>(image.stride);
    for (int32_t y = 0; y < image.height; ++y) {
        uint8_t* row = buffer + (static_cast<size_t>(y) + kReaderMarginRows) * stride;
        const uint8_t* src = image.rows[y];
        size_t b = 0;
        for (; b + sizeof(uint64_t) <= stride; b += sizeof(uint64_t)) {
            uint64_t v;
            std::memcpy(&v, src + b, sizeof v);
            v = InvertReversed(v);
            std::memcpy(row + b, &v, sizeof v);
        }
        for (size_t k = b; k < stride; ++k) row[k] = static_cast<uint8_t>(~src[k]);
        Bytes_ReverseBits(row + b, stride - b);
    }
}

// One strip pass of the reader over the buffer.
struct LinearPass {
    const EngineImage& image;
    const uint8_t* buffer;
    BarcodeReadJob* job;
    ReadBox* boxes;
    LinearReadRequest base;   // the pass's fixed request fields
    bool columns;

    // Takes one result when it lies inside the page.
    void Take(const LinearResultEntry& r, int32_t originRow, int32_t originColumn) {
        const int32_t x = r.x + originColumn, y = r.y + originRow;
        if (x >= image.width || y >= image.height || job->readCount >= BARCODE_READS_MAX) return;
        // Too short for every use of its symbology (a few digits of text
        // read as 2 of 5): not kept, so that it takes none of the page's reads.
        const int bit = r.symbology != 0 ? std::countr_zero(static_cast<uint32_t>(r.symbology)) : 0;
        if (bit < 10 && r.dataLength < job->leastLength[bit]) return;
        NoteReadBox(boxes, job->readCount, job->minBarHeight, r, x, y);
        TakeReaderResult(r, x, y, &job->reads[job->readCount]);
        ++job->readCount;
    }

    void Run() {
        const uint32_t maxPerPage = static_cast<uint32_t>(job->maxPerPage);
        int32_t originRow = 0, originColumn = 0;
        while (static_cast<uint32_t>(job->readCount) < maxPerPage) {
            LinearReadRequest req = base;
            req.image = buffer + (static_cast<size_t>(originRow) + kReaderMarginRows) * image.stride + originColumn / 8;
            req.width = static_cast<uint16_t>(image.width - originColumn);
            req.height = static_cast<uint16_t>(image.height - originRow);
            LinearReader_Read(&req);
            if (req.result.result != 0 || req.header.status != LINEAR_READER_OK) return;
            Take(req.result, originRow, originColumn);
            LinearResultEntry last = req.result;
            if (req.result.stillQueued > 0) {
                uint32_t n = req.result.stillQueued;
                const uint32_t perLine = static_cast<uint32_t>(job->maxPerLine) - 1;
                if (n > perLine) n = perLine;
                const uint32_t room = maxPerPage - static_cast<uint32_t>(job->readCount);
                if (n > room) n = room;
                for (uint32_t k = 0; k < n; ++k) {
                    LinearReadRequest next = req;
                    next.header.status = LINEAR_READER_OK;
                    next.flags = static_cast<uint16_t>(req.flags | LINEAR_NEXT_QUEUED);
                    next.result = LinearResultEntry{};
                    LinearReader_Read(&next);
                    if (next.header.status != LINEAR_READER_OK) break;
                    Take(next.result, originRow, originColumn);
                    last = next.result;
                }
            }
            // POSTNET reads come without a far corner: the strip then moves
            // past the read line by the least bar height, so that the same
            // symbol is not read again on every following line.
            const int32_t height = job->minBarHeight < BARCODE_UNSET ? job->minBarHeight : 0;
            if (!columns) {
                int32_t far = last.farRow;
                if (far == 0) far = last.y + height;
                originRow += far > base.lineSpacing ? far : base.lineSpacing;
                if (originRow >= image.height) return;
            } else {
                const int32_t far = last.farColumn != 0 ? last.farColumn : last.x + height;
                int32_t next = (originColumn + far) / kColumnAlign * kColumnAlign;
                // A strip always moves on, so that a symbol outside the page
                // cannot be read again and again.
                if (next <= originColumn) next = originColumn + kColumnAlign;
                originColumn = next;
                if (originColumn >= image.width) return;
            }
        }
    }
};

// Moves every side of a fitted result outwards and checks it against its entry.
EngineStatus FinalChecks(const CBarcodeSettings& s, int32_t dpi, BarcodeResults* results) {
    const double d = dpi;
    const int32_t count = results->count < 0 ? 0 : (results->count > BARCODE_RESULTS_MAX ? BARCODE_RESULTS_MAX : results->count);
    for (int32_t i = 0; i < count; ++i) {
        BarcodeResult& r = results->results[i];
        if (r.fitted == 1) Tetra_Offset(-static_cast<double>(s.stepOutDist), &r.corners);
        if (r.symbology < 0 || r.symbology > BARCODE_INDEX_PATCH6) return Engine_Error(ENGINE_DEGENERATE);
        const BarcodeSymbologyEntry& e = s.entries[r.symbology];
        if (r.symbology < BARCODE_LINEAR_ENTRIES) {
            const double h = e.minHeight >= kLeastCheckedHeight ? e.minHeight : 0.0;
            const bool size = Trunc(e.minWidth * d + 0.5) <= r.width && r.width <= Trunc(e.maxWidth * d + 0.5) &&
                              Trunc(h * d + 0.5) <= r.height && r.height <= Trunc(e.maxHeight * d + 0.5);
            const bool length = e.minLength <= r.dataLength && r.dataLength <= e.maxLength;
            if (e.enabled == 1 && size && length) r.valid = 1;
        } else {
            // Patch directions told as the bars lie rather than as they were crossed.
            switch (r.direction) {
                case BARCODE_LEFT_TO_RIGHT: r.direction = BARCODE_TOP_TO_BOTTOM; break;
                case BARCODE_TOP_TO_BOTTOM: r.direction = BARCODE_LEFT_TO_RIGHT; break;
                case BARCODE_RIGHT_TO_LEFT: r.direction = BARCODE_BOTTOM_TO_TOP; break;
                default: r.direction = BARCODE_RIGHT_TO_LEFT; break;
            }
            if (e.enabled == 1) r.valid = 1;
        }
    }
    return ENGINE_OK;
}

// Threshold images of a gray or colour page; levels in thresholds.
struct ThresholdImages {
    PoolArray<EngineImage> images;
    int32_t count = 0;
    uint8_t levels[kMaxThresholds] = {};
    ~ThresholdImages() {
        for (int32_t k = 0; k < count; ++k) Image_Free(&images[static_cast<size_t>(k)]);
    }
    // Levels from the page tetragon t; pixels masked inside area.
    EngineStatus Make(const CBarcodeSettings& s, const EngineImage& page, const Tetragon& t, const Tetragon& area) {
        int32_t n = s.numThresholds < 1 ? 1 : (s.numThresholds > kMaxThresholds ? kMaxThresholds : s.numThresholds);
        int32_t low = 0, high = 255, mode = 0;
        EngineStatus rc = Hist_InOffsetTetragon(page, t, kHistogramInset, kHistogramStep, 0, 0, &low, &high, &mode);
        if (rc < 0) return rc;
        const int32_t step = (high - low) / (n + 1);
        for (int32_t k = 0; k < n; ++k) levels[k] = static_cast<uint8_t>(low + (k + 1) * step);
        images = PoolArray<EngineImage>::Zeroed(static_cast<size_t>(n));
        if (!images) return Engine_Error(ENGINE_NO_MEMORY);
        for (int32_t k = 0; k < n; ++k) {
            EngineImage& im = images[static_cast<size_t>(k)];
            Image_Clear(&im);
            rc = Image_Alloc(&im, 1, 1, -1, page.width, page.height, page.xDpi, page.yDpi, 0);
            if (rc < 0) return rc;
            ++count;
            if ((rc = Image_Fill(&im, 0xFF)) < 0) return rc;
        }
        return Stats_MaskedTetraValues(page, n, levels, area, images.get());
    }
};

// One opening of the reader for the mask: the row pass and the column pass
// the directions ask, their reads added to the job's list. 0, or -9 when
// the reader refuses to open.
EngineStatus ReadOpening(const EngineImage& image, const uint8_t* buffer, int32_t mask, BarcodeReadJob* job,
                         ReadBox* boxes) {
    const uint32_t height = static_cast<uint32_t>(job->minBarHeight);
    uint32_t spacing = job->quality == 1 ? height / 3 : job->quality == 2 ? height / 5 : height / 11;
    if (spacing < 1) spacing = 1;
    if (spacing > 0xFFFF) spacing = 0xFFFF;
    const uint32_t traceGap = job->quality == 1 ? 2 : job->quality == 2 ? 4 : 8;
    uint32_t flags = (static_cast<uint32_t>(job->qualifiers) | static_cast<uint32_t>(job->searchDirections) |
                      kBaseReadFlags) & 0xFFFF;
    if (flags & LINEAR_VERIFY_CHECK) flags |= LINEAR_REMOVE_CHECK;
    if (static_cast<uint32_t>(job->maxPerLine) > 1) flags |= LINEAR_MULTI;

    LinearOpenRequest open{};
    open.options = job->ratio2 ? LINEAR_OPEN_RATIO2 : 0;
    open.mask = static_cast<uint16_t>(mask & 0xFFFF);
    open.moduleWidth = ReaderModuleWidth(job->moduleWidth);
    if (mask > 0xFFFF) open.mask = 0xFFFF;   // refused as a mask above the reader's bits
    LinearReader_Open(&open);
    if (open.header.status != LINEAR_READER_OK) return Engine_Error(ENGINE_BAD_ARGUMENT);

    LinearReadRequest base{};
    base.slot = open.slot;
    base.rowBits = static_cast<uint16_t>(image.stride * 8);
    base.lineSpacing = static_cast<uint16_t>(spacing);
    base.minDataLength = static_cast<uint16_t>(job->minDataLength > 0xFFFF ? 0xFFFF : job->minDataLength);
    base.options = traceGap;
    base.resolution = CBarcode_ResolutionCode(image.xDpi);

    const int32_t dirs = job->searchDirections;
    const bool rowsAsked = (dirs & kRowFlags) != 0, columnsAsked = (dirs & kColumnFlags) != 0;
    if (rowsAsked || !columnsAsked) {
        base.flags = static_cast<uint16_t>(rowsAsked && columnsAsked ? flags & ~static_cast<uint32_t>(kColumnFlags) : flags);
        LinearPass{image, buffer, job, boxes, base, false}.Run();
    }
    if (columnsAsked) {
        base.flags = static_cast<uint16_t>(flags & ~static_cast<uint32_t>(kRowFlags));
        LinearPass{image, buffer, job, boxes, base, true}.Run();
    }
    LinearCloseRequest close{};
    close.slot = open.slot;
    LinearReader_Close(&close);
    return ENGINE_OK;
}

// ---- Narrow modules ------------------------------------------------------------
//
// A module of under two pixels is one or two pixels in a threshold image, as
// the module's edges fall on the pixel grid, and its elements' widths no
// longer tell their module counts. The gray page knows better: its profile
// across an edge passes the threshold between two pixels. Where the reader
// matched a start with a width set of narrow bars but decoded nothing, the
// place is read again on a threshold image at twice the resolution, whose
// pixels interpolate the gray page (each new pixel's value is the bilinear
// blend of the four nearest page pixels, weights 1/4 and 3/4), so that every
// edge lands within half a pixel of where the gray profile crosses the level.
constexpr int32_t kFineNarrowMax = 2;    // pixels: the widest narrow bar of a set that asks for it
constexpr int32_t kFineBefore = 48;      // pixels of a place before its matched start
constexpr int32_t kFineAlong = 720;      // pixels after the start, along the line: 480 modules of 1.5
constexpr int32_t kFineAcross = 80;      // pixels either side of the line
constexpr int32_t kFineRegions = 8;      // places read again a page, first met first

struct FineRegion {
    int32_t x0, y0, x1, y1;   // page pixels, the far ends excluded
    int32_t level;            // threshold index
    int64_t Area() const { return int64_t{x1 - x0} * (y1 - y0); }
};

FineRegion Union(const FineRegion& a, const FineRegion& b) {
    return {std::min(a.x0, b.x0), std::min(a.y0, b.y0), std::max(a.x1, b.x1), std::max(a.y1, b.y1), a.level};
}

// The places to read again: a partial hit of a narrow set that lies in no
// result already read, boxed, clipped to the image and merged with a place
// it mostly overlaps.
int32_t FineRegions(const LinearPartialLog& log, const int32_t* levels, const BarcodeResults& results,
                    const EngineImage& image, FineRegion* out) {
    int32_t n = 0;
    const int32_t kept = std::min<int32_t>(log.kept, LINEAR_PARTIAL_HITS);
    for (int32_t k = 0; k < kept; ++k) {
        const LinearPartialHit& h = log.hits[k];
        if (h.narrow <= 0 || h.narrow > kFineNarrowMax) continue;
        bool known = false;
        for (int32_t i = 0; i < results.count && i < BARCODE_RESULTS_MAX && !known; ++i)
            known = Tetra_ContainsPoint(results.results[i].corners, h.x, h.y) == 1;
        if (known) continue;
        FineRegion r = h.columns ? FineRegion{h.x - kFineAcross, h.y - kFineBefore, h.x + kFineAcross, h.y + kFineAlong, levels[k]}
                                 : FineRegion{h.x - kFineBefore, h.y - kFineAcross, h.x + kFineAlong, h.y + kFineAcross, levels[k]};
        r.x0 = std::max(r.x0, 0);
        r.y0 = std::max(r.y0, 0);
        r.x1 = std::min(r.x1, image.width);
        r.y1 = std::min(r.y1, image.height);
        if (r.x1 - r.x0 < 16 || r.y1 - r.y0 < 16) continue;
        for (int32_t j = 0; j < n;) {
            const FineRegion u = Union(out[j], r);
            if (out[j].level != r.level || u.Area() > out[j].Area() + r.Area()) {
                ++j;
                continue;
            }
            r = u;
            out[j] = out[--n];
            j = 0;
        }
        if (n < kFineRegions) out[n++] = r;
    }
    return n;
}

void FineRowPlain(const int32_t* upper, const int32_t* lower, int32_t wu, int32_t from, int32_t to, int32_t limit,
                  uint8_t* o) {
    const int32_t wl = 4 - wu;
    for (int32_t x = from; x <= to; ++x) {
        // Columns x - 1, x, x + 1 of the region sit at indices x, x + 1, x + 2.
        const int32_t left = wu * upper[x] + wl * lower[x];
        const int32_t mid = wu * upper[x + 1] + wl * lower[x + 1];
        const int32_t right = wu * upper[x + 2] + wl * lower[x + 2];
        const int32_t ox = 2 * x;
        if (left + 3 * mid < limit) o[ox >> 3] = static_cast<uint8_t>(o[ox >> 3] & ~(0x80 >> (ox & 7)));
        if (3 * mid + right < limit)
            o[(ox + 1) >> 3] = static_cast<uint8_t>(o[(ox + 1) >> 3] & ~(0x80 >> ((ox + 1) & 7)));
    }
}

#if defined(__SSE2__)
// Four columns from a multiple of four make one output byte: the blends of
// columns x .. x + 5 in lanes, the left and right halves' sums compared in
// four lanes each, their four-bit masks spread to the byte's even and odd
// bits (pixel 2x in its top bit).
constexpr struct FineSpread {
    uint8_t even[16], odd[16];
    constexpr FineSpread() : even(), odd() {
        for (int m = 0; m < 16; ++m)
            for (int i = 0; i < 4; ++i)
                if ((m >> i) & 1) {
                    even[m] = static_cast<uint8_t>(even[m] | (0x80 >> (2 * i)));
                    odd[m] = static_cast<uint8_t>(odd[m] | (0x40 >> (2 * i)));
                }
    }
} kFineSpread;

void FineRowPacked(const int32_t* upper, const int32_t* lower, int32_t wu, int32_t from, int32_t to, int32_t limit,
                   uint8_t* o) {
    int32_t x = from;
    const int32_t head = std::min(to, (from + 3) / 4 * 4 - 1);
    if (head >= x) FineRowPlain(upper, lower, wu, x, head, limit, o), x = head + 1;
    const __m128i bound = _mm_set1_epi32(limit);
    auto blend = [&](int32_t at) {
        const __m128i u = _mm_loadu_si128(reinterpret_cast<const __m128i*>(upper + at));
        const __m128i l = _mm_loadu_si128(reinterpret_cast<const __m128i*>(lower + at));
        // wu * u + (4 - wu) * l with wu 1 or 3: the sum and twice the heavier.
        return _mm_add_epi32(_mm_add_epi32(u, l), _mm_slli_epi32(wu == 1 ? l : u, 1));
    };
    for (; x + 3 <= to; x += 4) {
        const __m128i left = blend(x), mid = blend(x + 1), right = blend(x + 2);
        const __m128i mid3 = _mm_add_epi32(mid, _mm_slli_epi32(mid, 1));
        const int even = _mm_movemask_ps(_mm_castsi128_ps(_mm_cmplt_epi32(_mm_add_epi32(left, mid3), bound)));
        const int odd = _mm_movemask_ps(_mm_castsi128_ps(_mm_cmplt_epi32(_mm_add_epi32(mid3, right), bound)));
        o[x >> 2] = static_cast<uint8_t>(o[x >> 2] & ~(kFineSpread.even[even] | kFineSpread.odd[odd]));
    }
    if (x <= to) FineRowPlain(upper, lower, wu, x, to, limit, o);
}
#endif

using FineRowFn = void (*)(const int32_t*, const int32_t*, int32_t, int32_t, int32_t, int32_t, uint8_t*);
CpuKernel<FineRowFn> g_fineRow{[]([[maybe_unused]] CpuForms f) -> FineRowFn {
#if defined(__SSE2__)
    if (f >= CPU_FORMS_SSE2) return FineRowPacked;
#endif
    return FineRowPlain;
}};

// The region at twice the resolution as a 1-bit image (engine convention: 1
// white), black where the interpolated gray is below the level; pixels whose
// page pixel lies outside the area stay white.
EngineStatus FineImage(const EngineImage& page, const Tetragon& area, const FineRegion& r, uint8_t level,
                       EngineImage* out) {
    const int32_t w = r.x1 - r.x0, h = r.y1 - r.y0;
    Image_Clear(out);
    EngineStatus rc = Image_Alloc(out, 1, 1, -1, 2 * w, 2 * h, 2 * page.xDpi, 2 * page.yDpi, 0);
    if (rc < 0) return rc;
    if ((rc = Image_Fill(out, 0xFF)) < 0) return rc;
    const int32_t step = page.bits == 8 ? 1 : page.channels;
    // Gray rows py - 1, py and py + 1 of the page from column x0 - 1 to x1,
    // pixels outside the page repeating its edge.
    const size_t span = static_cast<size_t>(w) + 2;
    PoolArray<int32_t> rows = PoolArray<int32_t>::Zeroed(3 * span);
    if (!rows) return Engine_Error(ENGINE_NO_MEMORY);
    int32_t* gray[3] = {rows.get(), rows.get() + span, rows.get() + 2 * span};
    auto grayRow = [&](int32_t y, int32_t* into) {
        y = std::clamp(y, 0, page.height - 1);
        const uint8_t* row = page.rows[y];
        for (size_t i = 0; i < span; ++i) {
            const uint8_t* p = row + static_cast<size_t>(std::clamp(r.x0 - 1 + static_cast<int32_t>(i), 0, page.width - 1)) * step;
            into[i] = step == 1 ? p[0] : (11 * p[1] + 3 * p[2] + 2 * p[0]) >> 4;
        }
    };
    grayRow(r.y0 - 1, gray[0]);
    grayRow(r.y0, gray[1]);
    const int32_t limit = 16 * level;
    for (int32_t y = 0; y < h; ++y) {
        const int32_t py = r.y0 + y;
        grayRow(py + 1, gray[2]);
        int32_t first = 0, last = -1;
        Tetra_RowRange(py, area, &first, &last);
        first = std::max(first, r.x0);
        last = std::min(last, r.x1 - 1);
        for (int32_t half = 0; half < 2 && first <= last; ++half) {
            // Output row 2y + half lies a quarter pixel above (half 0) or
            // below (half 1) page row py: rows py - 1 and py, or py and py + 1.
            g_fineRow()(gray[half], gray[half + 1], half == 0 ? 1 : 3, first - r.x0, last - r.x0, limit,
                        out->rows[2 * y + half]);
        }
        int32_t* spare = gray[0];
        gray[0] = gray[1];
        gray[1] = gray[2];
        gray[2] = spare;
    }
    return ENGINE_OK;
}

int32_t Half(int32_t v) { return v >= 0 ? v / 2 : -((1 - v) / 2); }

// Reads the places again at twice the resolution; their reads, moved back to
// page pixels, fold into the results as the threshold images' do.
EngineStatus ReadNarrowModules(const CBarcodeSettings& s, const EngineImage& page, const Tetragon& area,
                               const LinearPartialLog& log, const int32_t* hitLevels, const uint8_t* levels,
                               BarcodeResults* results) {
    FineRegion regions[kFineRegions];
    const int32_t n = FineRegions(log, hitLevels, *results, page, regions);
    if (n == 0) return ENGINE_OK;
    PoolArray<BarcodeReadJob> job = PoolArray<BarcodeReadJob>::Zeroed(1);
    if (!job) return Engine_Error(ENGINE_NO_MEMORY);
    for (int32_t k = 0; k < n; ++k) {
        const FineRegion& r = regions[k];
        ImageOwner fine;
        EngineStatus rc = FineImage(page, area, r, levels[r.level], fine.get());
        if (rc < 0) return rc;
        BarcodeReadJob& j = *job.get();
        bool linear = false, patch = false;
        BuildJob(s, 2 * page.xDpi, &j, &linear, &patch);
        if ((rc = CBarcode_ReadLinearBarcodes(*fine, &j)) < 0) return rc;
        if ((rc = CBarcode_FitBarcodeAreas(&s, *fine, &j)) < 0) return rc;
        CBarcode_MergeReads(&j);
        for (int32_t i = 0; i < j.readCount; ++i) {
            BarcodeReadRecord& read = j.reads[i];
            read.x = Half(read.x) + r.x0;
            read.y = Half(read.y) + r.y0;
            for (int32_t p = 0; p < 8; ++p) read.points[p] = Half(read.points[p]) + (p % 2 == 0 ? r.x0 : r.y0);
        }
        CBarcode_CopyResults(&j, levels[r.level], results);
    }
    return ENGINE_OK;
}

// The reader's partial-hit log while alive.
struct PartialLogScope {
    explicit PartialLogScope(LinearPartialLog* log) { LinearReader_SetPartialLog(log); }
    ~PartialLogScope() { LinearReader_SetPartialLog(nullptr); }
};

}  // namespace

void CBarcode_FineRow(const int32_t* upper, const int32_t* lower, int32_t upperWeight, int32_t from, int32_t to,
                      int32_t limit, uint8_t* out) {
    g_fineRow()(upper, lower, upperWeight, from, to, limit, out);
}

EngineStatus CBarcode_Enable(int32_t store, int32_t* enabled) {
    if (enabled == nullptr) return ENGINE_BAD_ARGUMENT;
    *enabled = 1;
    int32_t data = 0;
    EngineStatus rc = Attr_SideDataStore(store, ATTR_SIDE_CURRENT, &data);
    if (rc < 0) return rc;
    return module_store::ReadInt(data, "CBarcode.Enable", 1, enabled);
}

uint32_t CBarcode_ResolutionCode(int32_t dpi) {
    struct Code { int32_t dpi; uint32_t code; };
    static constexpr Code kCodes[] = {
        {75, LINEAR_DPI_75},   {100, LINEAR_DPI_100}, {150, LINEAR_DPI_150}, {180, LINEAR_DPI_180},
        {200, LINEAR_DPI_200}, {240, LINEAR_DPI_240}, {300, LINEAR_DPI_300}, {360, LINEAR_DPI_360},
        {400, LINEAR_DPI_400}, {500, LINEAR_DPI_500}, {600, LINEAR_DPI_600}, {720, LINEAR_DPI_720},
    };
    for (const Code& c : kCodes)
        if (c.dpi == dpi) return c.code;
    return LINEAR_DPI_200;
}

EngineStatus CBarcode_ReadLinearBarcodes(EngineImage image, BarcodeReadJob* job) {
    if (job == nullptr || image.bits != 1 || image.rows == nullptr || image.width <= 0 || image.height <= 0)
        return Engine_Error(ENGINE_BAD_ARGUMENT);
    job->readCount = 0;
    // The reader's geometry is 16-bit: a page it cannot address is refused
    // rather than read in part.
    if (image.width > kReaderMaxExtent || image.height > kReaderMaxExtent || image.stride > kReaderMaxRowBytes)
        return Engine_Error(ENGINE_BAD_ARGUMENT);
    const size_t rows = static_cast<size_t>(image.height) + 2 * kReaderMarginRows;
    PoolArray<uint8_t> buffer = PoolArray<uint8_t>::Zeroed(rows * static_cast<size_t>(image.stride));
    if (!buffer) return Engine_Error(ENGINE_NO_MEMORY);
    PrepareReaderRows(image, buffer.get());
    PoolArray<ReadBox> boxes = PoolArray<ReadBox>::Zeroed(BARCODE_READS_MAX);
    if (!boxes) return Engine_Error(ENGINE_NO_MEMORY);

    // A reader opened for POSTNET reads POSTNET alone: the width
    // symbologies and POSTNET are read in two openings, so that asking for
    // POSTNET as well loses none of the others. A mask the reader refuses
    // goes to it whole.
    const int32_t mask = job->readerMask;
    const bool split = (mask & LINEAR_POSTNET) != 0 && (mask & ~LINEAR_POSTNET) != 0 &&
                       (mask & ~static_cast<int32_t>(LINEAR_ALL_SYMBOLOGIES)) == 0;
    const int32_t openings[2] = {split ? mask & ~LINEAR_POSTNET : mask, split ? LINEAR_POSTNET : 0};
    for (int32_t opening : openings) {
        if (opening == 0) continue;
        EngineStatus rc = ReadOpening(image, buffer.get(), opening, job, boxes.get());
        if (rc < 0) return rc;
    }
    if (job->readCount > 1) DropContainedReads(job->reads, boxes.get(), &job->readCount);
    return ENGINE_OK;
}

EngineStatus CBarcode_ReadBarcodes(const CBarcodeSettings* settings, EngineImage image, Tetragon page,
                                   BarcodeResults* results) {
    if (settings == nullptr || results == nullptr) return Engine_Error(ENGINE_BAD_ARGUMENT);
    std::memset(results, 0, sizeof *results);
    if (image.rows == nullptr || (image.bits != 1 && image.bits != 8 && image.bits != 24))
        return Engine_Error(ENGINE_BAD_ARGUMENT);
    const CBarcodeSettings& s = *settings;
    PoolArray<BarcodeReadJob> job = PoolArray<BarcodeReadJob>::Zeroed(1);
    if (!job) return Engine_Error(ENGINE_NO_MEMORY);
    bool linear = false, patch = false;
    BuildJob(s, image.xDpi, job.get(), &linear, &patch);

    // Patch codes lie at the sheet's edge, and their quiet zones may lie
    // beyond where page detection put the page's edge (at the first ink, for
    // a sheet on a white lid): with the patch search on, the threshold
    // images and the patch rows reach past the page tetragon by the patch
    // dead zone and a margin, so that the quiet zone is measured on the
    // image's own pixels (a dark scanner border there is seen as black).
    Tetragon area = page;
    if (patch) Tetra_Offset(-(image.xDpi * (static_cast<double>(s.patchDeadZone) + kPatchAreaMargin) / 1000.0), &area);

    ThresholdImages thresholds;
    const EngineImage* images = &image;
    int32_t imageCount = 1;
    const uint8_t pageLevel = kNoThreshold;
    const uint8_t* levels = &pageLevel;
    if (image.bits != 1) {
        EngineStatus rc = thresholds.Make(s, image, page, area);
        if (rc < 0) return rc;
        images = thresholds.images.get();
        imageCount = thresholds.count;
        levels = thresholds.levels;
    }
    // Partial hits of gray and colour pages, with the threshold image of each.
    PoolArray<LinearPartialLog> log = PoolArray<LinearPartialLog>::Zeroed(image.bits != 1 && linear ? 1 : 0);
    int32_t hitLevels[LINEAR_PARTIAL_HITS] = {};
    {
        PartialLogScope scope(log ? log.get() : nullptr);
        for (int32_t k = 0; k < imageCount; ++k) {
            BarcodeReadJob& j = *job.get();
            std::memset(j.reads, 0, sizeof j.reads);
            j.readCount = 0;
            EngineStatus rc;
            const int32_t before = log ? std::min<int32_t>(log[0].kept, LINEAR_PARTIAL_HITS) : 0;
            if (linear && (rc = CBarcode_ReadLinearBarcodes(images[k], &j)) < 0) return rc;
            if (log)
                for (int32_t h = before; h < std::min<int32_t>(log[0].kept, LINEAR_PARTIAL_HITS); ++h) hitLevels[h] = k;
            if (patch && (rc = CBarcode_FindPatchCodes(&s, images[k], area, &j)) < 0) return rc;
            if ((rc = CBarcode_FitBarcodeAreas(&s, images[k], &j)) < 0) return rc;
            CBarcode_MergeReads(&j);
            CBarcode_CopyResults(&j, levels[k], results);
        }
    }
    if (log) {
        EngineStatus rc = ReadNarrowModules(s, image, area, log[0], hitLevels, levels, results);
        if (rc < 0) return rc;
    }
    return FinalChecks(s, image.xDpi, results);
}
