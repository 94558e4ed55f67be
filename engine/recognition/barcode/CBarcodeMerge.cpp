// CBarcodeMerge.cpp: one read per symbol, folded into the page's results.
//
//   CBarcode_MergeReads, CBarcode_CopyResults
//   CBarcode_ReadTetragon, CBarcode_SameRead, CBarcode_ReadMatchesResult,
//   CBarcode_ConvertRead, CBarcode_SymbologyIndex
//
// A page is read on several threshold images and a symbol may be read more
// than once on each. Two reads are of one symbol when the centre of either
// lies in the other's fitted quadrilateral; of those the read with the longer
// data stays (the earlier one on equal lengths, within one image and across
// images alike), so that a partly decoded symbol gives way to a full read.
#include <cmath>
#include <cstring>

#include "engine/core/toolkit/Geom.h"
#include "engine/recognition/barcode/CBarcode.h"

namespace {

void ReadCentre(const BarcodeReadRecord& r, int32_t* x, int32_t* y) {
    // 64-bit sums: four 32-bit coordinates cannot overflow them.
    const int64_t sx = int64_t{r.points[0]} + r.points[2] + r.points[4] + r.points[6];
    const int64_t sy = int64_t{r.points[1]} + r.points[3] + r.points[5] + r.points[7];
    *x = static_cast<int32_t>(sx / 4);
    *y = static_cast<int32_t>(sy / 4);
}

double Distance(double x0, double y0, double x1, double y1) {
    return std::sqrt((x1 - x0) * (x1 - x0) + (y1 - y0) * (y1 - y0));
}

void RemoveRead(BarcodeReadJob* job, int32_t at) {
    for (int32_t k = at; k + 1 < job->readCount; ++k) job->reads[k] = job->reads[k + 1];
    --job->readCount;
    std::memset(&job->reads[job->readCount], 0, sizeof job->reads[0]);
}

int32_t HeldCount(int32_t count) {
    return count < 0 ? 0 : (count > BARCODE_READS_MAX ? BARCODE_READS_MAX : count);
}

}  // namespace

Tetragon CBarcode_ReadTetragon(const BarcodeReadRecord& r) {
    const int32_t* p = r.points;
    // p0 left of p2: p0 TL, p1 BL, p2 BR, p3 TR; otherwise p0 TR, p1 TL, p2 BL, p3 BR.
    if (p[0] < p[4]) return Tetragon{double(p[0]), double(p[1]), double(p[6]), double(p[7]),
                                     double(p[2]), double(p[3]), double(p[4]), double(p[5])};
    return Tetragon{double(p[2]), double(p[3]), double(p[0]), double(p[1]),
                    double(p[4]), double(p[5]), double(p[6]), double(p[7])};
}

int32_t CBarcode_SameRead(const BarcodeReadRecord& a, const BarcodeReadRecord& b) {
    int32_t ax, ay, bx, by;
    ReadCentre(a, &ax, &ay);
    ReadCentre(b, &bx, &by);
    return Tetra_ContainsPoint(CBarcode_ReadTetragon(a), bx, by) == 1 ||
                   Tetra_ContainsPoint(CBarcode_ReadTetragon(b), ax, ay) == 1
               ? 1
               : 0;
}

int32_t CBarcode_ReadMatchesResult(const BarcodeReadRecord& read, const BarcodeResult& result) {
    int32_t rx, ry;
    ReadCentre(read, &rx, &ry);
    return Tetra_ContainsPoint(CBarcode_ReadTetragon(read), result.centerX, result.centerY) == 1 ||
                   Tetra_ContainsPoint(result.corners, rx, ry) == 1
               ? 1
               : 0;
}

int32_t CBarcode_SymbologyIndex(int32_t bit) {
    for (int32_t i = 0; i < BARCODE_ENTRIES - 1; ++i) {
        // Bits 0x1 to 0x200 are entries 0 to 9, 0x400 to 0x8000 entries 11 to 16.
        const int32_t index = i < 10 ? i : i + 1;
        if (bit & (1 << i)) return index;
    }
    return BARCODE_INDEX_NONE;
}

void CBarcode_ConvertRead(const BarcodeReadRecord& read, BarcodeResult* result, uint8_t threshold) {
    std::memset(result, 0, sizeof *result);
    // The characters up to their terminating zero, and never fewer than the
    // data length (data may hold zero bytes); the length held within the record.
    const int32_t room = BARCODE_DATA_SIZE - 1;
    const int32_t n = read.dataLength < 0 ? 0 : (read.dataLength > room ? room : read.dataLength);
    const int32_t text = static_cast<int32_t>(strnlen(read.data, static_cast<size_t>(room)));
    std::memcpy(result->data, read.data, static_cast<size_t>(text > n ? text : n));
    result->x = read.x;
    result->y = read.y;
    result->direction = read.direction;
    result->dataLength = n;
    result->fitted = read.fitted;
    result->symbology = CBarcode_SymbologyIndex(read.symbology);
    result->threshold = threshold;
    result->corners = CBarcode_ReadTetragon(read);
    ReadCentre(read, &result->centerX, &result->centerY);
    const Tetragon& t = result->corners;
    result->width = static_cast<int32_t>(Distance(t.tlX, t.tlY, t.trX, t.trY) + 0.5);
    result->height = static_cast<int32_t>(Distance(t.tlX, t.tlY, t.blX, t.blY) + 0.5);
}

void CBarcode_MergeReads(BarcodeReadJob* job) {
    job->readCount = HeldCount(job->readCount);
    for (int32_t i = 0; i < job->readCount;) {
        if (job->reads[i].fitted != 1) RemoveRead(job, i);
        else ++i;
    }
    for (int32_t i = 0; i < job->readCount; ++i) {
        for (int32_t j = i + 1; j < job->readCount;) {
            if (CBarcode_SameRead(job->reads[i], job->reads[j]) != 1) {
                ++j;
                continue;
            }
            if (job->reads[j].dataLength > job->reads[i].dataLength) {
                // The earlier read is the shorter: it goes, and i is looked at again.
                RemoveRead(job, i);
                j = i + 1;
            } else {
                RemoveRead(job, j);
            }
        }
    }
}

void CBarcode_CopyResults(const BarcodeReadJob* job, uint8_t threshold, BarcodeResults* results) {
    const int32_t reads = HeldCount(job->readCount);
    results->count = HeldCount(results->count);
    if (results->count == 0) {
        for (int32_t i = 0; i < reads; ++i) CBarcode_ConvertRead(job->reads[i], &results->results[i], threshold);
        results->count = reads;
        return;
    }
    for (int32_t i = 0; i < reads; ++i) {
        const BarcodeReadRecord& read = job->reads[i];
        int32_t match = -1;
        for (int32_t k = 0; k < results->count && match < 0; ++k)
            if (CBarcode_ReadMatchesResult(read, results->results[k]) == 1) match = k;
        if (match >= 0) {
            if (read.dataLength > results->results[match].dataLength)
                CBarcode_ConvertRead(read, &results->results[match], threshold);
        } else if (results->count < BARCODE_RESULTS_MAX) {
            CBarcode_ConvertRead(read, &results->results[results->count++], threshold);
        }
    }
}
