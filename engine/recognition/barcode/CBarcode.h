// CBarcode.h: the barcode module: its settings, its working records and its
// entry points, as the frame, its wrapper (engine/core/modules/CBarcodeWrapper.cpp)
// and the module's own files use them. Entries answer 0 or a negative module code.
//
//   Settings and results   CBarcode_Enable, CBarcode_LoadSettings,
//                          CBarcode_SaveResults, CBarcode_LoadResults
//                          (CBarcodeSettings.cpp)
//   Reading driver         CBarcode_ReadBarcodes, CBarcode_ReadLinearBarcodes and
//                          their inner steps (CBarcode.cpp)
//   Patch codes            CBarcode_FindPatchCodes, CBarcode_CountPatchPattern
//                          (CBarcodePatch.cpp)
//   Area fitting           CBarcode_FitBarcodeAreas and the four edge tracers
//                          (CBarcodeFit.cpp)
//   Merging                CBarcode_MergeReads, CBarcode_CopyResults and their
//                          tests (CBarcodeMerge.cpp)
//
// The module reads on 1-bit threshold images of the page: the linear reader
// (linear/LinearReader.h) and the patch-code detector give each symbol as a
// point, a direction and its data; the area fitting finds the symbol's
// quadrilateral around that point; the reads of one threshold image are
// merged and folded into the page's BarcodeResults (engine/core/frame/
// EngineRecords.h, the one record layout every reader of the results shares).
#pragma once

#include <cstdint>

#include "engine/core/base/EngineRecords.h"

// The symbology table: entries 0 to 10 are linear symbologies (10, PDF417,
// has no reader), 11 to 16 the six patch codes.
enum BarcodeSymbologyIndex : int32_t {
    BARCODE_INDEX_CODE39 = 0,
    BARCODE_INDEX_I2OF5 = 1,
    BARCODE_INDEX_CODE128 = 2,
    BARCODE_INDEX_EAN = 3,
    BARCODE_INDEX_UPCA = 4,
    BARCODE_INDEX_UPCE = 5,
    BARCODE_INDEX_CODABAR = 6,
    BARCODE_INDEX_CODE93 = 7,
    BARCODE_INDEX_POSTNET = 8,
    BARCODE_INDEX_L2OF5 = 9,
    BARCODE_INDEX_PDF417 = 10,
    BARCODE_INDEX_PATCH1 = 11,
    BARCODE_INDEX_PATCH6 = 16,
    BARCODE_INDEX_NONE = 17,   // a symbology bit the table does not know
};
constexpr int32_t BARCODE_ENTRIES = 17;
constexpr int32_t BARCODE_LINEAR_ENTRIES = 11;   // entries 0 to 10
constexpr int32_t BARCODE_PATCH_ENTRIES = 6;     // entries 11 to 16

// Symbology bits of a read: bit i for linear entry i (the linear reader's
// own codes for 0 to 9), and the patch codes 1, 2, 3, 4, T, 6 from 0x400 on.
constexpr int32_t BARCODE_BIT_L2OF5 = 0x200;
constexpr int32_t BARCODE_BIT_PDF417 = 0x400;
constexpr int32_t BARCODE_BIT_PATCH1 = 0x400;

// Direction codes of a read.
enum BarcodeDirection : int32_t {
    BARCODE_LEFT_TO_RIGHT = 1,
    BARCODE_RIGHT_TO_LEFT = 2,
    BARCODE_TOP_TO_BOTTOM = 4,
    BARCODE_BOTTOM_TO_TOP = 8,
};
// Search directions of the settings.
constexpr int32_t BARCODE_SEARCH_ALL = 0xF;

// The reads one threshold image may give, and the reads of a page.
constexpr int32_t BARCODE_READS_MAX = 64;
static_assert(BARCODE_READS_MAX == BARCODE_RESULTS_MAX);
// Minima of a read job that no setting has lowered.
constexpr int32_t BARCODE_UNSET = 9999;

struct BarcodeSymbologyEntry {
    int32_t enabled;      // only 1 counts
    double minWidth;      // inches
    double maxWidth;
    double minHeight;
    double maxHeight;
    int32_t minLength;    // characters
    int32_t maxLength;
};

// Filled by CBarcode_LoadSettings; every field is cleared first.
struct CBarcodeSettings {
    int32_t safeGuardBarcodeDithering;     // "CBinarize.SafeGuard_Barcode_Dithering.Bool"
    int32_t safeGuardBarcodesAdaptive;     // "CBinarize.SafeGuard_Barcodes_Adaptive_Thresholding.Bool"
    int32_t safeGuardPatchcodeDithering;   // "CBinarize.SafeGuard_Patchcode_Dithering.Bool"
    int32_t safeGuardPatchcodesAdaptive;   // "CBinarize.SafeGuard_Patchcodes_Adaptive_Thresholding.Bool"
    int32_t readerMask;         // bits 0x1 to 0x400: enabled linear entries and safeguard symbologies
    double safeGuardBarWidth;   // inches
    double safeGuardBarHeight;  // inches
    int32_t safeGuardLength;    // characters
    int32_t searchDirections;   // 0x1 0 degrees, 0x4 90, 0x2 180, 0x8 270
    int32_t ratio2;             // wide elements twice the narrow ones
    int32_t maxPerPage;         // 0 to 64
    int32_t maxPerLine;
    int32_t quality;
    int32_t qualifiers;         // extra reader flags
    int32_t stepOutDist;        // pixels
    int32_t numThresholds;
    int32_t barsToCheck;
    int32_t minMidDist;         // pixels
    int32_t searchDist;         // pixels
    int32_t minRectConf;        // percent
    int32_t minRectSupport;     // points
    int32_t barTube;            // pixels
    int32_t patchStep;          // rows
    int32_t patchMinCount;      // sampled rows
    int32_t patchWidthMargin;   // thousandths of an inch, as the four below
    int32_t patchWidthThick;
    int32_t patchWidthThin;
    int32_t patchDeadZone;
    int32_t patchAllowedDist;
    int32_t fullMask;           // bit i for every enabled entry i (0 to 16)
    int32_t sharpenEnable;      // "CBarcode.Sharpen_Enable.Bool"
    int32_t maxDpiSharpen;      // "CBarcode.Max_DPI_Sharpen.Int"
    BarcodeSymbologyEntry entries[BARCODE_ENTRIES];
};

// One read of a threshold image. The points hold the fitted quadrilateral
// (zero while not fitted); they are signed, so that a symbol whose fitted
// side reaches a little past the top or left page border keeps its area.
struct BarcodeReadRecord {
    char data[BARCODE_DATA_SIZE];   // the characters and a terminating zero
    int32_t x, y;                   // reference point, page pixels
    int32_t symbology;              // one symbology bit
    int32_t direction;              // BarcodeDirection
    int32_t dataLength;
    int32_t fitted;
    int32_t points[8];              // p0 x, y, p1 x, y, p2 x, y, p3 x, y
};

// One page's reading parameters and the read list of one threshold image.
struct BarcodeReadJob {
    int32_t readerMask;
    int32_t moduleWidth;     // pixels, BARCODE_UNSET when no setting lowered it
    int32_t minBarHeight;    // pixels
    int32_t minDataLength;   // characters
    int32_t ratio2;
    int32_t searchDirections;
    int32_t maxPerPage;
    int32_t maxPerLine;
    int32_t readCount;
    int32_t quality;
    int32_t qualifiers;
    // The least data length any use of linear symbology i (reader bit 1 << i)
    // takes: its entry's minimum, or the safeguards'; reads shorter than it
    // can never be kept and are not taken (they would use up the page's reads).
    int32_t leastLength[10];
    BarcodeReadRecord reads[BARCODE_READS_MAX];
};

// ---- Settings and results ----------------------------------------------------------

// "CBarcode.Enable" (default 1) of the current side's data store (with its
// fallbacks). 0, or the store's negative code.
EngineStatus CBarcode_Enable(int32_t store, int32_t* enabled);

// Clears the record and reads every setting from the current side's data
// store, then derives the masks, the directions and the safeguards. Values
// that would break reading are refused: a non-positive threshold count, patch
// step or bars-to-check count takes its default, a negative patch minimum
// count 0. 0, or the first negative code of a store read (the record is then
// partly filled).
EngineStatus CBarcode_LoadSettings(int32_t store, CBarcodeSettings* settings);

// Writes the count (held to 0..64) as "CBarcode.NumFound.Int" and that many
// records as "CBarcode.BarInfo.Buffer". 0, or the store's negative code.
EngineStatus CBarcode_SaveResults(int32_t store, const BarcodeResults* results);

// Clears the record, then reads the count (held to 0..64) and the records; a
// buffer is taken only when it holds exactly the counted records, else the
// count stays 0. 0, or the store's negative code.
EngineStatus CBarcode_LoadResults(int32_t store, BarcodeResults* results);

// ---- Reading driver ------------------------------------------------------------------

// Reads barcodes and patch codes on the page (1, 8 or 24 bits) inside the
// page tetragon into the results, which it clears first; marks the results
// that pass the enabled symbologies' checks valid. 0; -1 no memory; -9 the
// reader refused to open (PDF417 enabled) or a page the reader cannot take;
// -10 a result of an unknown symbology; or an image allocation's error. The
// results hold what was gathered up to an error.
EngineStatus CBarcode_ReadBarcodes(const CBarcodeSettings* settings, EngineImage image,
                                   Tetragon page, BarcodeResults* results);

// Empties the job's read list and fills it with the linear reader's reads of
// the 1-bit image. 0, -1 no memory, -9 the reader refused.
EngineStatus CBarcode_ReadLinearBarcodes(EngineImage image, BarcodeReadJob* job);

// The reader's resolution code of a resolution in dots per inch (200 dpi for
// any other value).
uint32_t CBarcode_ResolutionCode(int32_t dpi);

// One row of the threshold image at twice the resolution that modules under
// two pixels are read again on (engine convention, 1 white): each page
// column x from `from` to `to` (inclusive) gives output pixels 2x and 2x + 1,
// cleared where the blend of the gray rows around them is below limit.
// upper and lower hold a page row's gray values from the column before
// the region's first on (value of column x at index x + 1); the output row
// lies a quarter pixel from the upper row (upperWeight 3) or the lower one
// (upperWeight 1). The plain form clears pixel by pixel; the packed form
// takes four columns a step and gives the same bytes.
void CBarcode_FineRow(const int32_t* upper, const int32_t* lower, int32_t upperWeight, int32_t from, int32_t to,
                      int32_t limit, uint8_t* out);

// ---- Patch codes ----------------------------------------------------------------------

// One patch-pattern table entry: first sighting position, its row and the
// count of sampled rows that showed it. Entry 0 never counts.
struct PatchPatternEntry {
    int32_t position;
    int32_t row;
    int32_t count;
};
constexpr int32_t PATCH_PATTERNS = 7;

// Appends a read to the job for every patch pattern seen on more sampled
// rows than the minimum count, in rows of the page and of the page turned by
// a quarter turn, between the tetragon's sides. 0; -1 no memory; the quarter
// turn's error. On error no read is appended.
EngineStatus CBarcode_FindPatchCodes(const CBarcodeSettings* settings, EngineImage image,
                                     Tetragon page, BarcodeReadJob* job);

// Counts one sighting of the pattern told by the thin flags of its first three
// bars in the table; position and row are kept when overwrite is 1 or the
// entry has none yet.
void CBarcode_CountPatchPattern(int32_t firstThin, int32_t secondThin, int32_t thirdThin,
                                PatchPatternEntry* table, int32_t position, int32_t row,
                                int32_t overwrite);

// ---- Area fitting ----------------------------------------------------------------------

// Fits the quadrilateral of every read of the job on the 1-bit image in which
// it was read; reads whose area is not found stay unfitted. 0, or -1 when
// memory runs out (the reads after it stay unfitted).
EngineStatus CBarcode_FitBarcodeAreas(const CBarcodeSettings* settings, EngineImage image,
                                      BarcodeReadJob* job);

// The edge tracers: from (*coordinate, *line) they follow a bar's edge in both
// directions along the lines; the traced points go to coordinates/lines
// (room for the image's extent along the lines), their count to *count. The
// forward far end comes back in *farCoordinate, *farLine; the backward end
// replaces *coordinate, *line.
//   StartRows: a bar's left edge over rows;    EndRows: its right edge.
//   StartColumns: its top edge over columns;   EndColumns: its bottom edge.
void CBarcode_TraceBarStartRows(EngineImage image, int32_t* coordinate, int32_t* farCoordinate,
                                int32_t* line, int32_t* farLine, int32_t* coordinates,
                                int32_t* lines, int32_t* count);
void CBarcode_TraceBarEndRows(EngineImage image, int32_t* coordinate, int32_t* farCoordinate,
                              int32_t* line, int32_t* farLine, int32_t* coordinates,
                              int32_t* lines, int32_t* count);
void CBarcode_TraceBarStartColumns(EngineImage image, int32_t* coordinate, int32_t* farCoordinate,
                                   int32_t* line, int32_t* farLine, int32_t* coordinates,
                                   int32_t* lines, int32_t* count);
void CBarcode_TraceBarEndColumns(EngineImage image, int32_t* coordinate, int32_t* farCoordinate,
                                 int32_t* line, int32_t* farLine, int32_t* coordinates,
                                 int32_t* lines, int32_t* count);

// ---- Merging ----------------------------------------------------------------------------

// The read's quadrilateral from its four points.
Tetragon CBarcode_ReadTetragon(const BarcodeReadRecord& read);
// 1 when the centre of either read lies in the other's quadrilateral.
int32_t CBarcode_SameRead(const BarcodeReadRecord& a, const BarcodeReadRecord& b);
// 1 when the result's centre lies in the read's quadrilateral or the read's
// centre in the result's corners.
int32_t CBarcode_ReadMatchesResult(const BarcodeReadRecord& read, const BarcodeResult& result);
// The read as a result (valid 0) made on the threshold image of that level.
void CBarcode_ConvertRead(const BarcodeReadRecord& read, BarcodeResult* result, uint8_t threshold);
// Table index of the lowest known symbology bit; BARCODE_INDEX_NONE for none.
int32_t CBarcode_SymbologyIndex(int32_t symbologyBit);
// Removes unfitted reads, and of two reads of one symbol the one with the
// shorter data (the later one on equal lengths).
void CBarcode_MergeReads(BarcodeReadJob* job);
// Folds the reads into the results: a matched result is replaced by a read
// with longer data; an unmatched read is appended while fewer than 64 are in use.
void CBarcode_CopyResults(const BarcodeReadJob* job, uint8_t threshold, BarcodeResults* results);
