// CBarcodePatch.cpp: patch codes on a 1-bit threshold image.
//
//   CBarcode_FindPatchCodes, CBarcode_CountPatchPattern
//
// A patch code is four parallel bars, two thick and two thin, in one of six
// orders, with thin spaces between them and wide quiet zones around them,
// near an edge of the page. Every step-th row of the page, and of the page
// turned by a quarter turn (for bars that lie across the rows), is split into
// its black and white runs between the page tetragon's sides; every window of
// nine runs white-bar-white-...-white is tested against the thick, thin and
// quiet-zone widths (thousandths of an inch scaled by the resolution and by
// the tetragon's skew). A pattern seen near the start of a row counts as read
// left to right, near its end as read right to left, so one table per
// orientation counts the rows on which each pattern appears; a pattern seen
// on more rows than the minimum count becomes a read. Rows are handled as
// run lengths, never pixel by pixel.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "engine/core/base/EngineImage.h"
#include "engine/core/base/Mem.h"
#include "engine/core/toolkit/Components.h"
#include "engine/core/toolkit/Geom.h"
#include "engine/core/toolkit/Rotate90.h"
#include "engine/core/toolkit/ToolkitServices.h"
#include "engine/recognition/barcode/CBarcode.h"

namespace {

constexpr int32_t kOrientations = 4;
// Direction code given to the reads of each orientation: 0 the unturned page
// left to right, 1 the turned page left to right, 2 and 3 right to left.
constexpr int32_t kOrientationDirection[kOrientations] = {BARCODE_LEFT_TO_RIGHT, BARCODE_TOP_TO_BOTTOM,
                                                          BARCODE_RIGHT_TO_LEFT, BARCODE_BOTTOM_TO_TOP};
// The characters after "PatchCode" of pattern entries 1 to 6.
constexpr char kPatchNames[PATCH_PATTERNS] = {'\0', '1', '2', '3', '4', 'T', '6'};
constexpr int32_t kPatchDataLength = 10;
// Runs of one pattern: W B W B W B W B W.
constexpr int32_t kWhiteRunsPerPattern = 5;

// Pixel lengths of one pass, from thousandths of an inch.
struct PatchWidths {
    int32_t thickMin, thickMax;
    int32_t thinMin, thinMax;
    int32_t deadZone;
    int32_t allowed;
    bool Thin(int32_t w) const { return w >= thinMin && w <= thinMax; }
    bool Thick(int32_t w) const { return w >= thickMin && w <= thickMax; }
};

PatchWidths WidthsFor(const CBarcodeSettings& s, int32_t dpi, const Tetragon& t) {
    // The cosine of the top side's angle: bars of a skewed page cross a row longer.
    const double dx = t.trX - t.tlX, dy = t.trY - t.tlY;
    const double length = std::sqrt(dx * dx + dy * dy);
    double v = length > 0.0 ? std::fabs(dx) / length : 1.0;
    if (!(v > 0.0)) v = 1.0;
    const double d = dpi;
    const double g = d * s.patchWidthMargin / 1000.0 / v;
    const double thick = d * s.patchWidthThick / 1000.0 / v;
    const double thin = d * s.patchWidthThin / 1000.0 / v;
    PatchWidths w;
    w.deadZone = static_cast<int32_t>(d * s.patchDeadZone / 1000.0 / v + 0.5);
    w.allowed = static_cast<int32_t>(d * s.patchAllowedDist / 1000.0 / v + 0.5);
    w.thickMin = static_cast<int32_t>(thick - g - 1.5);
    w.thickMax = static_cast<int32_t>(thick + g + 0.5);
    w.thinMin = static_cast<int32_t>(thin - g - 0.5);
    w.thinMax = static_cast<int32_t>(thin + g + 0.5);
    return w;
}

struct PatchArrays {
    PoolArray<int32_t> first, last, black, white;
    bool Allocate(int32_t n) {
        const size_t rows = static_cast<size_t>(n);
        const size_t runs = static_cast<size_t>(n + 1) / 2 + 1;
        first = PoolArray<int32_t>::Uninitialised(rows);
        last = PoolArray<int32_t>::Uninitialised(rows);
        black = PoolArray<int32_t>::Zeroed(runs);
        white = PoolArray<int32_t>::Zeroed(runs);
        return first && last && black && white;
    }
};

// One row's runs matched against the patterns; sightings counted in the
// tables of this pass (left to right, right to left).
void MatchRow(const PatchWidths& w, const PatchArrays& a, int32_t row, int32_t rangeStart, int32_t rangeEnd,
              int32_t firstIsWhite, int32_t blackCount, int32_t whiteCount, int32_t pass,
              PatchPatternEntry* forward, PatchPatternEntry* backward) {
    // A leading black run (the page's dark border) is dropped.
    const int32_t skip = firstIsWhite ? 0 : 1;
    const int32_t* W = a.white.get();
    const int32_t* B = a.black.get() + skip;
    const int32_t bars = blackCount - skip;
    int32_t start = rangeStart + (skip ? a.black[0] : 0);   // where W(k) begins
    for (int32_t k = 0; k + kWhiteRunsPerPattern <= whiteCount && k + 3 < bars; ++k) {
        const int32_t p = start + W[k];
        start = p + B[k];
        if (W[k] < w.deadZone || W[k + 4] < w.deadZone) continue;
        if (!w.Thin(W[k + 1]) || !w.Thin(W[k + 2]) || !w.Thin(W[k + 3])) continue;
        int32_t thin[4], thinCount = 0;
        bool ok = true;
        for (int32_t j = 0; j < 4 && ok; ++j) {
            thin[j] = w.Thin(B[k + j]) ? 1 : 0;
            ok = thin[j] == 1 || w.Thick(B[k + j]);
            thinCount += thin[j];
        }
        if (!ok || thinCount != 2) continue;
        const int32_t e = p + B[k] + W[k + 1] + B[k + 1] + W[k + 2] + B[k + 2] + W[k + 3] + B[k + 3];
        if (e - rangeStart <= w.allowed)
            CBarcode_CountPatchPattern(thin[0], thin[1], thin[2], forward, p, row, pass);
        else if (rangeEnd - p <= w.allowed)
            CBarcode_CountPatchPattern(thin[3], thin[2], thin[1], backward, p, row, pass);
    }
}

EngineStatus SearchPass(const CBarcodeSettings& s, EngineImage image, const Tetragon& t, int32_t pass,
                        const PatchArrays& a, PatchPatternEntry (*tables)[PATCH_PATTERNS]) {
    RowRange_FromTetra(&t, image.width, image.height, a.first.get(), a.last.get());
    const PatchWidths w = WidthsFor(s, image.xDpi, t);
    PatchPatternEntry* forward = tables[pass == 0 ? 0 : 1];
    PatchPatternEntry* backward = tables[pass == 0 ? 2 : 3];
    for (int32_t row = 0; row < image.height; row += s.patchStep) {
        int32_t firstIsWhite = 0, blackCount = 0, whiteCount = 0;
        EngineStatus rc = Row_SplitRuns(image, row, a.first[row], a.last[row], &firstIsWhite, &blackCount,
                                        &whiteCount, a.black.get(), a.white.get());
        if (rc < 0) return rc;
        if (whiteCount < kWhiteRunsPerPattern) continue;
        MatchRow(w, a, row, a.first[row], a.last[row], firstIsWhite, blackCount, whiteCount, pass, forward,
                 backward);
    }
    return ENGINE_OK;
}

}  // namespace

void CBarcode_CountPatchPattern(int32_t firstThin, int32_t secondThin, int32_t thirdThin,
                                PatchPatternEntry* table, int32_t position, int32_t row,
                                int32_t overwrite) {
    int32_t entry;
    if (!firstThin) entry = !secondThin ? 1 : (thirdThin ? 2 : 3);
    else entry = secondThin ? 6 : (thirdThin ? 5 : 4);
    PatchPatternEntry& e = table[entry];
    ++e.count;
    if (overwrite == 1 || e.position == 0) {
        e.position = position;
        e.row = row;
    }
}

EngineStatus CBarcode_FindPatchCodes(const CBarcodeSettings* settings, EngineImage image,
                                     Tetragon page, BarcodeReadJob* job) {
    if (settings == nullptr || job == nullptr || image.bits != 1 || image.rows == nullptr || image.width <= 0 ||
        image.height <= 0)
        return Engine_Error(ENGINE_BAD_ARGUMENT);
    CBarcodeSettings s = *settings;
    if (s.patchStep < 1) s.patchStep = 1;   // a row loop must advance
    PatchArrays arrays;
    if (!arrays.Allocate(image.width > image.height ? image.width : image.height))
        return Engine_Error(ENGINE_NO_MEMORY);
    PatchPatternEntry tables[kOrientations][PATCH_PATTERNS] = {};
    EngineStatus rc = SearchPass(s, image, page, 0, arrays, tables);
    if (rc < 0) return rc;
    ImageOwner turned;
    if ((rc = Rotate_90Bitonal(image, turned.get())) < 0) return rc;
    Tetragon turnedPage;
    Tetra_RotateQuarter(image.width, image.height, 90, page, &turnedPage);
    if ((rc = SearchPass(s, *turned, turnedPage, 1, arrays, tables)) < 0) return rc;

    const int32_t minCount = s.patchMinCount < 0 ? 0 : s.patchMinCount;
    for (int32_t o = 0; o < kOrientations; ++o) {
        for (int32_t entry = 1; entry < PATCH_PATTERNS; ++entry) {
            const PatchPatternEntry& e = tables[o][entry];
            if (e.count <= minCount || job->readCount >= BARCODE_READS_MAX) continue;
            BarcodeReadRecord& r = job->reads[job->readCount++];
            std::memset(&r, 0, sizeof r);
            std::snprintf(r.data, sizeof r.data, "PatchCode%c", kPatchNames[entry]);
            r.symbology = BARCODE_BIT_PATCH1 << (entry - 1);
            r.direction = kOrientationDirection[o];
            r.dataLength = kPatchDataLength;
            const bool turnedPass = o == 1 || o == 3;
            r.x = turnedPass ? image.width - 1 - e.row : e.position;
            r.y = turnedPass ? e.position : e.row;
        }
    }
    return ENGINE_OK;
}
