// LinearReaderInternal.h: what the parts of the linear reader share.
//
//   WidthWindowSet, WidthSetNode        width windows of one module width
//   LinearTables, LinearReader_Tables   the tables built at set-up
//   LinearScanContext                   the working record of one read
//   LinearReader_RunBuffer, ResultQueue process-wide run and result buffers
//   the shared run reader                window tests, module classification,
//                                        unit-width raising, reversal, mod 7
//   LinearReader_FindStart, LinearReader_Dispatch, and the start checks and
//   decoders of every symbology
//
// A scan line is measured into runs (signed 16-bit widths in pixels): the
// entries before a candidate's first bar add up to its position along the
// line, then bars and spaces alternate, and the last entry is the white after
// the symbol. A start check tests the first runs of a candidate with one
// loaded WidthWindowSet; a decoder receives the runs in reading order and
// tries the width sets of its group's node list in turn.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

#include "engine/recognition/barcode/linear/LinearReader.h"

// One width window, in the order the sets store them: maximum first.
struct WidthWindow {
    int32_t max;
    int32_t min;
};
inline bool InWindow(int32_t width, const WidthWindow& w) { return w.min <= width && width <= w.max; }

// Windows for spaces and bars of 1 to 4 modules. Group A uses only the first
// two of each half (narrow, wide). An array of sets ends with a set whose
// first word is -1.
struct WidthWindowSet {
    WidthWindow space[4];
    WidthWindow bar[4];
};
static_assert(sizeof(WidthWindowSet) == 64, "eight pairs of 32-bit widths");
constexpr int32_t WIDTH_SET_END = -1;
inline bool IsEndSet(const WidthWindowSet* s) { return s->space[0].max == WIDTH_SET_END; }
constexpr WidthWindowSet kWidthSetEnd = {{{WIDTH_SET_END, 0}, {0, 0}, {0, 0}, {0, 0}},
                                        {{0, 0}, {0, 0}, {0, 0}, {0, 0}}};

struct WidthSetNode {
    const WidthSetNode* next;
    const WidthWindowSet* sets;
    int32_t ratio;         // 2 or 3
    int32_t moduleWidth;   // nominal narrow width in pixels
};

// Built-in node lists (LinearWidthSets.cpp).
const WidthSetNode* LinearWidthSets_AutoGroupA();
const WidthSetNode* LinearWidthSets_AutoGroupB();
// The built-in array for a fixed module width d (2 to 7) and ratio q as the
// open uses it; lenient selects the array of the 0x200 and 0x400 lists (they
// differ from the default only for group B at d = 7).
const WidthWindowSet* LinearWidthSets_GroupA(int d, int q);
const WidthWindowSet* LinearWidthSets_GroupB(int d, bool lenient);
// The one set built for module width d >= 8 (integer division throughout).
WidthWindowSet LinearWidthSets_BuildGroupA(int d, int q);
WidthWindowSet LinearWidthSets_BuildGroupB(int d);

// Tables built at set-up and freed at clean-up.
struct LinearTables {
    uint8_t bitCount[256];        // number of 1 bits of a byte
    uint8_t edgeSide[256];        // 1 black touches the high end, 2 the low end
    uint8_t blackBitOffset[256];  // pixel to re-centre on in an 8-pixel window
    uint8_t codabar[128];         // seven wide/narrow bits -> character, 0 none
    // EAN/UPC characters by their seven-module string (1 = bar, first module
    // highest): the digit character, or 0.
    uint8_t eanL[256], eanG[256], eanLG[256], eanR[256], upceG[256], upceLG[256];
    uint8_t ean13Parity[32];      // parities of characters 2..6 (1 = G) -> first digit '0'..'9', 0 none
    uint8_t upceParity[64];       // parities of the six characters (1 = L) -> check digit '0'..'9', 0 none
    uint8_t code128[4096];        // six module counts -> value 0..102, 103 stop, 255 none
    uint8_t code128Sets[3][104];  // value -> byte or CODE128_* marker, sets A, B, C
    uint8_t code93[4096];         // six module counts -> value + 1, 48 start/stop, 0 none
};
// Null before set-up (and after clean-up).
const LinearTables* LinearReader_Tables();

void LinearReader_BuildCodabarTable(LinearTables* t);
void LinearReader_BuildEanTables(LinearTables* t);
void LinearReader_BuildCode128Table(LinearTables* t);
void LinearReader_BuildCode93Table(LinearTables* t);

// The start detection's masks of the width-set lists, built on first use:
// those of the slot's own lists forgotten at every open, whose lists may be
// new (the automatic lists' masks are kept).
void LinearReader_ForgetSetMasks();

// Set-up and clean-up of the tables (run by Open and Close). Init returns
// false when the tables cannot be allocated.
bool LinearReader_Init();
void LinearReader_Cleanup();
// Dots per inch of a resolution code.
int LinearReader_ResolutionDpi(uint32_t code);

// The reader slot (one per process).
struct LinearReaderSlot {
    int32_t inUse;
    uint16_t options, mask, moduleWidth;
    WidthWindowSet builtA[2];    // built set and end marker (module widths of 8 and more)
    WidthWindowSet builtB[2];
    const WidthSetNode* headsA[3];   // default, flag 0x400, flag 0x200
    WidthSetNode nodesA[3];
    const WidthSetNode* headsB[3];
    WidthSetNode nodesB[3];
    int32_t quietZone;
    int32_t ratio;
};
const LinearReaderSlot& LinearReader_Slot();

constexpr int RUN_BUFFER_ENTRIES = 2400;
constexpr int16_t RUN_END_MARKER = 2000;   // written after the last run; no window holds it
// The process-wide run buffer shared by the scanners and the decoders.
int16_t* LinearReader_RunBuffer();

constexpr int RESULT_QUEUE_ENTRIES = 7;
struct ResultQueue {
    LinearResultEntry entries[RESULT_QUEUE_ENTRIES];
    int32_t readIndex;   // next entry to hand out
    int32_t count;       // entries still to hand out
};
ResultQueue* LinearReader_Queue();

struct LinearScanContext {
    const uint8_t* image;
    uint32_t height;
    uint32_t width;          // rounded up to a multiple of 16
    uint32_t bytesPerRow;
    const WidthSetNode* groupA;
    const WidthSetNode* groupB;
    const WidthWindowSet* set;   // the loaded width set
    int32_t quietZone;       // a run at least this long ends a symbol
    int32_t windowLength;    // runs handed to the start checks
    int32_t rescanIndex;
    uint16_t direction;
    uint16_t flags;
    uint32_t options;
    uint32_t resolution;
    uint16_t reverse;        // the last start check matched backwards
    uint16_t postnetDirection;
    uint16_t trial;          // symbologies in trial
    uint16_t enabled;        // symbologies enabled by the open
    uint8_t verifyCheck;     // read flag 0x20
    uint8_t optionBit0;
    uint8_t* data;           // LINEAR_DATA_BYTES of room
    uint16_t dataLength;
    uint16_t lineSpacing, minDataLength, ratio;
    uint32_t spanWord;       // low half: window span (multi mode, columns); high half: scanned span
    uint16_t x, y, startX, startY, linesTried, maxLines, partial;
    uint16_t farRow, farColumn;
    int32_t moduleScale, effectiveModuleScale;
    // The search's window in the caller's image: multi mode narrows the
    // image to the stretch around one symbol by moving the origin and the
    // width or height; samples stay bounded by the whole image.
    int32_t originX, originY;
    uint32_t imageRows;      // rows of the whole image
    int32_t passCounter;     // sampling pass of the line scans: 0 straight, 1 voted, 2 to 4 slanted
    int32_t stopOffset;      // column scans: rows from the column's top to where collection stopped
    // Told of every line the search scans (line, sampling pass); null in reads.
    void (*lineObserver)(void* cookie, int32_t line, int pass);
    void* observerCookie;
};

// Fills a fresh context from a read request and the open slot (read steps 3,
// 4, 6 and 7); the data pointer is set to the request's result data.
// LINEAR_READER_BAD_REQUEST when bytes per row, width, image, height or line
// spacing is 0 (the context is then unusable), else 0.
uint32_t LinearReader_InitContext(LinearScanContext* ctx, LinearReadRequest* request);

// Samples of the read's image (LinearImage.cpp). Pixel x of row y is black
// when 1; every sample outside the image (a row above the first or below the
// last, a column left of the first or at or past the row length) reads as
// white, whatever lies in memory there: bar traces and candidate windows
// reach well beyond the line they start from.
int LinearImage_Pixel(const LinearScanContext* ctx, int32_t x, int32_t y);
// The count (1 to 32) pixels from x on row y, pixel x in bit 0. Windows that
// lie inside a row are read here straight from it; the others, byte by byte
// with every byte outside the image white, by LinearImage_BitsBounded.
uint32_t LinearImage_BitsBounded(const LinearScanContext* ctx, int32_t x, int32_t y, int count);
inline uint32_t LinearImage_Bits(const LinearScanContext* ctx, int32_t x, int32_t y, int count) {
    // Negative positions compare as large unsigned ones: one test a bound.
    // The five bytes lie inside the row when x is below 8 (bytes per row - 4).
    const uint64_t ax = static_cast<uint64_t>(static_cast<int64_t>(x) + ctx->originX);
    const uint64_t ay = static_cast<uint64_t>(static_cast<int64_t>(y) + ctx->originY);
    const uint64_t rowLimit = ctx->bytesPerRow >= 5 ? (uint64_t{ctx->bytesPerRow} - 4) * 8 : 0;
    if (count <= 0 || count > 32 || ctx->image == nullptr || ay >= ctx->imageRows || ax >= rowLimit)
        return LinearImage_BitsBounded(ctx, x, y, count);
    const uint8_t* p = ctx->image + static_cast<size_t>(ay) * ctx->bytesPerRow + static_cast<size_t>(ax >> 3);
    const uint64_t window = static_cast<uint64_t>(p[0]) | static_cast<uint64_t>(p[1]) << 8 |
                            static_cast<uint64_t>(p[2]) << 16 | static_cast<uint64_t>(p[3]) << 24 |
                            static_cast<uint64_t>(p[4]) << 32;
    const uint64_t mask = count == 32 ? 0xFFFFFFFFull : ((1ull << count) - 1);
    return static_cast<uint32_t>((window >> (ax & 7)) & mask);
}

// Line search and POSTNET, reached by the read.
int LinearReader_ScanImage(LinearScanContext* ctx);
int Postnet_Read(LinearScanContext* ctx);
void LinearReader_MeasureExtent(LinearScanContext* ctx);

// --- Line search (LinearLineSearch.cpp) ------------------------------------------
// Each returns 0 when a symbol was decoded, else 1.
int LinearReader_ScanRows(LinearScanContext* ctx);
int LinearReader_ScanColumns(LinearScanContext* ctx);
int LinearReader_ScanRowsMulti(LinearScanContext* ctx);
int LinearReader_ScanColumnsMulti(LinearScanContext* ctx);

// The re-scan offsets applied one after another to a partial hit's line.
constexpr int RESCAN_STEPS = 32;
extern const int8_t kLinearRescanSteps[RESCAN_STEPS];

// Up to 98 positions along a traced bar or bar edge (pixel x, row y, in the
// search window's coordinates).
constexpr int POINT_LIST_ENTRIES = 98;
struct LinearPoint {
    int32_t x, y;
};
constexpr int POINT_LIST_CAPACITY = 128;   // also a POSTNET bar's trace each way
struct LinearPointList {
    LinearPoint points[POINT_LIST_CAPACITY];
    int count;
};

// Follows a black bar from row y down (rowStep 1) or up (rowStep -1) from the
// first black pixel at or right of x, for at most maxRows rows, bridging
// white gaps of up to gapTolerance rows. The rows followed (0 when the row
// holds no black from x to its end); points, when given, receive the
// accepted positions.
int LinearReader_TraceBarVertical(const LinearScanContext* ctx, int32_t x, int32_t y, int rowStep, int maxRows,
                                  int gapTolerance, LinearPointList* points);
// Follows a black bar from column x to the right (direction 1) or left (-1),
// for at most maxColumns columns: windowClass 1 to 4 pixels of window (more
// than 4: a 4-pixel window and windowClass - 4 gap columns allowed). The
// search for the bar's row steps down (rowStep 1) or up (-1) from y. The
// columns followed, 0 when no black is found.
int LinearReader_TraceBarHorizontal(const LinearScanContext* ctx, int32_t x, int32_t y, int rowStep, int direction,
                                    int maxColumns, int windowClass, LinearPointList* points, int32_t* barRow = nullptr);
// The first black pixel at or right of x on row y, searched 16 pixels at a
// time up to limitX; -1 when there is none.
int32_t LinearReader_SkipToBlack(const LinearScanContext* ctx, int32_t x, int32_t y, int32_t limitX);

// --- POSTNET (LinearPostnet.cpp) -------------------------------------------------
// The digit of five bar heights from heights[0] on in steps of step (+1 / -1):
// a height above threshold is tall; '0' to '9', or 0 for no digit.
uint8_t Postnet_DigitFromBars(const int16_t* heights, int threshold, int step);
// Decodes count heights (frame bar, digits of five bars, frame bar), read
// from the first forwards (step 1) or from the last backwards (step -1): 1
// when every group is a digit and their sum is a multiple of 10; the digits
// (check digit included) go to the data, the length excludes the check digit.
int Postnet_DecodeDigits(LinearScanContext* ctx, const int16_t* heights, int count, int step);
// LinearReader_TraceBarVertical as the POSTNET reader runs it: the same
// length and points, the follower's pixels read straight from the rows.
int Postnet_TraceBarVertical(const LinearScanContext* ctx, int32_t x, int32_t y, int rowStep, int maxRows,
                             int gapTolerance, LinearPointList* points);

// A candidate's first window that no start check took but whose runs are
// all one or two pixels wide: what bars of modules under two pixels look
// like, noted in the partial-hit log (fresh lines of the first pass only).
void LinearReader_NoteNarrowWindow(const LinearScanContext* ctx, bool rows, int32_t line, const int16_t* runs,
                                   int firstBar);

// --- Column windows (LinearColumnMap.cpp) ---------------------------------------
// A column search serves its scans a map of which 8-pixel windows hold black
// (bit r % 64 of a column's word r / 64: LinearImage_Bits(ctx, column, r, 8)
// is not 0), so that the walks skip white and black stretches by words.
// Begin serves the context's search window until End (the map is built 512
// columns at a time as the scans ask); Column gives one column's words, or
// none (null words) when the map does not serve this window (the walk then reads the
// windows itself). Free releases the memory (the reader's clean-up).
struct LinearColumnWords {
    const uint64_t* words = nullptr;   // word w at words[w * stride]
    int64_t stride = 0;
};
void LinearColumnMap_Begin(const LinearScanContext* ctx);
void LinearColumnMap_End();
LinearColumnWords LinearColumnMap_Column(const LinearScanContext* ctx, int32_t column);
// The first row from row on, of row's parity and below height, whose window
// holds black (black true) or is white (false); height when there is none.
int32_t LinearColumnMap_NextRow(const LinearColumnWords& column, int32_t row, int32_t height, bool black);
void LinearColumnMap_Free();
// With plain scans on, the scans read every window and pixel through the
// bounded reads and the start detection walks every width set: what the
// faster paths (the column map, the direct row reads, the set masks) must
// match exactly. The tests compare the two; reads keep it off.
void LinearReader_SetPlainScans(bool plain);
bool LinearReader_PlainScans();

// --- Run measurement (LinearLineScan.cpp, LinearSlope.cpp) ---
// One scan line: 0 when a decoder accepted a symbol on it, else 1 (the
// context's partial flag tells whether a start matched).
int LinearReader_ScanRow(LinearScanContext* ctx, int32_t row, int32_t rowBytes);
int LinearReader_ScanColumn(LinearScanContext* ctx, int32_t column);

// The slope of a bar edge as an entry of the angle table: index 0 to 65
// (about 65 times the pixels the bar moves per row, or rows per pixel for
// column scans) and the side the sampling moves to.
struct LinearSlope {
    int index;
    int sign;        // +1 / -1
    int lineShift;   // rows (row scans) or columns (column scans) to move the sampling line
};
constexpr int ANGLE_ENTRIES = 66;
// The step string of an entry (1 = one sample along, 2 = along and sideways),
// cyclic, and its kind (0, 1, 2 by steepness).
const char* LinearReader_AngleSteps(int index);
int LinearReader_AngleKind(int index);
// A step string as a sampling line walks it: bit k of sides is set where the
// string's k-th step also goes sideways (a 2), and the steps repeat every
// period (the string's length, at most 32).
struct LinearSteps {
    uint32_t sides = 0;
    int period = 1;
    int at = 0;
    uint64_t repeated = 0;   // sides repeated over 64 steps
    explicit LinearSteps(const char* steps) {
        int n = 0;
        for (; steps[n] != 0 && n < 32; ++n)
            if (steps[n] == '2') sides |= uint32_t{1} << n;
        period = n > 0 ? n : 1;
        if (sides != 0)
            for (int s = 0; s < 64; s += period) repeated |= static_cast<uint64_t>(sides) << s;
    }
    // Bit k: the step k steps from now (0 the next) goes sideways; 32 steps.
    uint32_t Ahead() const { return static_cast<uint32_t>(repeated >> at); }
    // 1 when the next step goes sideways as well as along.
    int Next() {
        const int side = static_cast<int>((sides >> at) & 1);
        if (++at == period) at = 0;
        return side;
    }
    // Steps up to and including the next one that goes sideways; 0 when
    // none does.
    int ToSide() const {
        if (sides == 0) return 0;
        const uint32_t ahead = sides >> at;
        if (ahead != 0) return std::countr_zero(ahead) + 1;
        return period - at + std::countr_zero(sides) + 1;
    }
    // Passes n steps.
    void Skip(int32_t n) { at = static_cast<int>((at + n) % period); }
};
// Traces the edge whose first black pixel is (x, y) upwards and downwards
// (row scans); 1 with slope, 0 when the candidate is no bar edge.
int LinearReader_TraceRowSlope(LinearScanContext* ctx, int32_t x, int32_t y, int maxRows, LinearPointList* points,
                               LinearSlope* slope);
// Traces the top edge of a horizontal bar whose window at (x, y) has black
// under edgeMask (0xE0 or 0x07) to the right and left (column scans).
int LinearReader_TraceEdgeSlope(LinearScanContext* ctx, int32_t x, int32_t y, uint8_t edgeMask, int maxSteps,
                                LinearPointList* points, LinearSlope* slope);
// One row of following a vertical bar or bar edge: the 6-pixel window from
// cx - 2 keeps its middle pair (cx, cx + 1) on black, moving cx by 2 towards
// the black; false when the window is white.
bool LinearReader_FollowBar(const LinearScanContext* ctx, int32_t* cx, int32_t y);
// The last chosen slope (re-used on the second and third re-scan lines).
LinearSlope LinearReader_LastSlope();
void LinearReader_SetLastSlope(int index, int sign);

// Collects runs along one sampled line into the run buffer (see
// LinearLineScan.cpp): the outcome of one candidate.
enum class RunOutcome { NoStart, LineEnded, Decoded, NotDecoded };
// A position sampler walks the line: Black() samples at the current position,
// Advance(sideways) moves one sample on, AtEnd() tells when the line is done.
// Shared by the row and column scans.
struct RunCollector {
    int16_t* runs;
    int count;        // entries stored
    int firstBar;     // index of the candidate's first bar
    void Store(int32_t width) {
        if (count >= RUN_BUFFER_ENTRIES - 1) return;   // at most 2399 entries; room for the end marker
        if (width > INT16_MAX) width = INT16_MAX;
        runs[count++] = static_cast<int16_t>(width);
    }
    // A span of white before the candidate (entries that only add up).
    void StoreSpan(int32_t width) {
        while (width > 0) {
            int32_t part = width > INT16_MAX ? INT16_MAX : width;
            Store(part);
            width -= part;
        }
    }
};

// --- The shared run reader ---------------------------------------------------

// Every width 1 becomes 2 (n >= 1).
void LinearReader_RaiseUnitWidths(int16_t* runs, int n);
void LinearReader_ReverseRuns(int16_t* runs, int n);
// destination[n - 1 - k] = source[k].
void LinearReader_CopyReversed(const int16_t* source, int16_t* destination, int n);
// The digits before the last form a decimal number (32-bit unsigned); true
// when the last digit equals it modulo 7. False for any non-digit or n = 0.
int LinearReader_CheckMod7(const uint8_t* digits, int n);
// The sum of runs[0 .. first), the position of the first bar along the line.
uint16_t LinearReader_PositionOf(const int16_t* runs, int first);
// Modules (1 to 4) of a bar or a space by the first window of the set that
// holds the width; 0 when none does. (Inline: the start checks call these
// for every width set on every candidate.)
inline int LinearReader_BarModules(const WidthWindowSet* s, int32_t width) {
    for (int k = 0; k < 4; ++k)
        if (InWindow(width, s->bar[k])) return k + 1;
    return 0;
}
inline int LinearReader_SpaceModules(const WidthWindowSet* s, int32_t width) {
    for (int k = 0; k < 4; ++k)
        if (InWindow(width, s->space[k])) return k + 1;
    return 0;
}
// Module counts of n alternating elements (bar first when barFirst) into
// modules; false when one is in no window.
inline bool LinearReader_ClassifyModules(const WidthWindowSet* s, const int16_t* runs, int n, bool barFirst,
                                         int* modules) {
    for (int k = 0; k < n; ++k) {
        bool bar = ((k & 1) == 0) == barFirst;
        modules[k] = bar ? LinearReader_BarModules(s, runs[k]) : LinearReader_SpaceModules(s, runs[k]);
        if (modules[k] == 0) return false;
    }
    return true;
}
// True when n alternating elements, bar first, are want[k] modules each.
inline bool LinearReader_ModulesAre(const WidthWindowSet* s, const int16_t* runs, const int* want, int n) {
    for (int k = 0; k < n; ++k) {
        int m = (k & 1) == 0 ? LinearReader_BarModules(s, runs[k]) : LinearReader_SpaceModules(s, runs[k]);
        if (m != want[k]) return false;
    }
    return true;
}
// Compile-time check of a pattern table: every pattern is `elements` digits
// (module counts) adding up to `modules`.
template <size_t N>
constexpr bool PatternsSpan(const char* const (&patterns)[N], int elements, int modules) {
    for (const char* p : patterns) {
        int sum = 0;
        for (int k = 0; k < elements; ++k) sum += p[k] - '0';
        if (sum != modules || p[elements] != 0) return false;
    }
    return true;
}
// Index of six module counts, first element in the highest bits.
int LinearReader_SixModuleIndex(const int* modules);

// Group A windows of the loaded set.
inline bool IsNarrowBar(const LinearScanContext* c, int32_t w) { return InWindow(w, c->set->bar[0]); }
inline bool IsWideBar(const LinearScanContext* c, int32_t w) { return InWindow(w, c->set->bar[1]); }
inline bool IsNarrowSpace(const LinearScanContext* c, int32_t w) { return InWindow(w, c->set->space[0]); }
inline bool IsWideSpace(const LinearScanContext* c, int32_t w) { return InWindow(w, c->set->space[1]); }

// Decoder frame helpers.
typedef int (*LinearStartCheck)(const int16_t* runs, LinearScanContext* ctx);
// Loads the node's sets into the context one after another until the check
// matches at runs; the matching set, or null (the context's set is then the
// node's last set).
const WidthWindowSet* LinearReader_MatchStartInNode(LinearScanContext* ctx, const WidthSetNode* node,
                                                    LinearStartCheck check, const int16_t* runs);
// The decoder frame's opening: writes the end marker at runs[count], clears x
// and the data length. False when the runs do not fit the run buffer's rule
// (count of 1 to RUN_BUFFER_ENTRIES - 1, first below count).
bool LinearReader_BeginDecode(LinearScanContext* ctx, int16_t* runs, int count, int first);
// A start matched: the partial flag, and x and the start x from the position.
void LinearReader_NoteStart(LinearScanContext* ctx, const int16_t* runs, int first);
// Success: copies length bytes to the data area and sets the data length, x
// and start x. False (nothing written) when length exceeds the data area.
bool LinearReader_Accept(LinearScanContext* ctx, const int16_t* runs, int first, const uint8_t* data,
                         int length);

// --- Start detection and dispatch ----------------------------------------------

// Offers the window at a candidate's first bar to the start checks of the
// symbologies in trial (group A first, then group B); on a match the trial
// becomes that symbology, reverse is set for a backward match and the window
// is returned; else null. Widths of 1 in the window are raised to 2.
int16_t* LinearReader_FindStart(LinearScanContext* ctx, int16_t* window);
// Puts the runs in reading order (reverse) and calls the decoder of the
// symbology in trial: 0 decoded, non-zero not.
int LinearReader_Dispatch(LinearScanContext* ctx, int16_t* runs, int count, int first);
// Dispatches the candidate whose start matched, and when its decoder fails
// offers the same runs to the start checks and decoders of the other
// symbologies that were in trial (inTrial), in the start detection's order:
// one symbology's start may match inside another's symbol (the EAN end guard
// and two right-hand characters, seen backwards, are a UPC-E start), and
// the line would otherwise be given up for the symbology that matched first.
// 0 decoded. When none decodes, the trial stays the symbology that matched
// first, or the first whose decoder matched its own start (the partial
// hit the line search insists on).
int LinearReader_DispatchInTrial(LinearScanContext* ctx, int16_t* runs, int count, int first, uint16_t inTrial);

// --- Start checks (runs from the first bar, loaded set) and decoders -----------
// Decoders: (context, runs, entry count, index of the first bar) -> 0 decoded.

int LinearReader_StartCode39(const int16_t* runs, LinearScanContext* ctx);
int LinearReader_StopCode39(const int16_t* runs, LinearScanContext* ctx);
int LinearReader_DecodeCode39(LinearScanContext* ctx, int16_t* runs, int count, int first);
// 1 when every narrow element (bit clear, first element highest of nine) is
// at least 2 pixels narrower than the narrowest wide element.
int LinearReader_Code39StrictNarrow(int pattern, const int16_t* widths);

int LinearReader_StartI2of5(const int16_t* runs, LinearScanContext* ctx);
int LinearReader_StopI2of5(const int16_t* runs, LinearScanContext* ctx);
int LinearReader_DecodeI2of5(LinearScanContext* ctx, int16_t* runs, int count, int first);
int LinearReader_MatchI2of5Pair(const int16_t* runs, LinearScanContext* ctx);
int LinearReader_CheckI2of5Uniformity(const int16_t* runs, int digits);
int LinearReader_Start2of5(const int16_t* runs, LinearScanContext* ctx);
int LinearReader_Stop2of5(const int16_t* runs, LinearScanContext* ctx);
int LinearReader_Decode2of5(LinearScanContext* ctx, int16_t* runs, int count, int first);
int LinearReader_Check2of5Digits(const int16_t* runs, LinearScanContext* ctx);
// Reads of both forms of 2 of 5 carry no check that would refuse a part of
// a symbol: true when the read in the context (Interleaved 2 of 5 with its
// check character verified excepted) must be read again on a second line.
bool LinearReader_NeedsConfirmation(const LinearScanContext* ctx);
// Called by the line search when line (a row, or a column) decoded: true
// when the read stands, that is needs no confirmation or a line about two
// modules to either side reads the same symbology and data. The context's
// read is left as it was.
bool LinearReader_ConfirmRead(LinearScanContext* ctx, bool rows, int32_t line);

int LinearReader_StartCodabar(const int16_t* runs, LinearScanContext* ctx, uint8_t* startChar);
int LinearReader_StartCodabarCheck(const int16_t* runs, LinearScanContext* ctx);
int LinearReader_StopCodabar(const int16_t* runs, LinearScanContext* ctx);
int LinearReader_DecodeCodabar(LinearScanContext* ctx, int16_t* runs, int count, int first);
// The character of seven elements (and their gap), or a value whose low byte
// is 0 for none.
int LinearReader_MatchCodabarChar(const int16_t* runs, LinearScanContext* ctx);

int LinearReader_StartCode128(const int16_t* runs, LinearScanContext* ctx);
int LinearReader_StopCode128(const int16_t* runs, LinearScanContext* ctx);
int LinearReader_DecodeCode128(LinearScanContext* ctx, int16_t* runs, int count, int first);
// The table value of six elements totalling 11 modules, or -1.
int LinearReader_MatchCode128Char(const int16_t* runs, LinearScanContext* ctx);

int LinearReader_StartEan(const int16_t* runs, LinearScanContext* ctx);
int LinearReader_StopEanUpca(const int16_t* runs, LinearScanContext* ctx);
int LinearReader_DecodeEan(LinearScanContext* ctx, int16_t* runs, int count, int first);
int LinearReader_StartUpca(const int16_t* runs, LinearScanContext* ctx);
int LinearReader_DecodeUpca(LinearScanContext* ctx, int16_t* runs, int count, int first);
int LinearReader_StartUpce(const int16_t* runs, LinearScanContext* ctx);
int LinearReader_StopUpce(const int16_t* runs, LinearScanContext* ctx);
int LinearReader_DecodeUpce(LinearScanContext* ctx, int16_t* runs, int count, int first);
// Two characters of four elements each, space first (left half) or bar first
// (right half), each totalling 7 modules and found in its table; their
// seven-module strings in patterns.
int LinearReader_MatchEanLeftPair(const int16_t* runs, LinearScanContext* ctx, const uint8_t* first,
                                  const uint8_t* second, int* patterns);
int LinearReader_MatchEanRightPair(const int16_t* runs, LinearScanContext* ctx, int* patterns);

int LinearReader_StartCode93(const int16_t* runs, LinearScanContext* ctx);
int LinearReader_StopCode93(const int16_t* runs, LinearScanContext* ctx);
int LinearReader_DecodeCode93(LinearScanContext* ctx, int16_t* runs, int count, int first);
// The character code (value + 1, 48 start/stop) of six runs, or 0.
int LinearReader_MatchCode93Char(const int16_t* runs, LinearScanContext* ctx);

// Code 128 set-table markers (values that are not bytes written).
constexpr uint8_t CODE128_TO_A = 0xF0;
constexpr uint8_t CODE128_TO_B = 0xF1;
constexpr uint8_t CODE128_TO_C = 0xF2;
constexpr uint8_t CODE128_DIGITS = 0xF3;   // set C: two digit characters
constexpr uint8_t CODE128_NONE = 255;
constexpr int CODE128_STOP = 103;

// --- The run collector's walk (needs the start checks and dispatch above) ------

// Walks a sampler over the line, storing runs with their slant correction
// ((d + 1) / 3 for d sideways steps within a run), asking the start checks
// once the window from the first bar is stored, and, after a start, going on
// to the first white run of the quiet-zone length (the rest of the line joins
// it) or the line's end, then dispatching. leadWhite is the white known
// before the sampler's first position, stored with the first white run.
//
// A sampler walks the line: Black() samples the current position, Advance()
// moves one sample on and returns 1 when the move went sideways, Remaining()
// is the samples left (0 at the line's end).
template <class Sampler>
RunOutcome LinearReader_CollectRuns(LinearScanContext* ctx, RunCollector& rc, Sampler& sampler, int32_t leadWhite) {
    int colour = 0;
    int32_t length = leadWhite;
    int32_t sideways = 0;
    bool started = false;
    const uint16_t inTrial = ctx->trial;
    int32_t quiet = ctx->quietZone;
    rc.firstBar = -1;
    while (sampler.Remaining() > 0) {
        int sample = sampler.Black();
        if (sample != colour) {
            rc.Store(length + (sideways + 1) / 3);
            if (rc.firstBar < 0) rc.firstBar = rc.count;
            colour = sample;
            length = 0;
            sideways = 0;
            if (!started && rc.count - rc.firstBar >= ctx->windowLength) {
                if (LinearReader_FindStart(ctx, rc.runs + rc.firstBar) == nullptr) return RunOutcome::NoStart;
                started = true;
                // Large modules: a symbol's own spaces may pass the quiet
                // zone's length, so the white that ends it is at least
                // twice the widest element of its start.
                for (int k = 0; k < ctx->windowLength; ++k)
                    if (2 * rc.runs[rc.firstBar + k] > quiet) quiet = 2 * rc.runs[rc.firstBar + k];
            }
        }
        if constexpr (requires(int32_t* side) { sampler.Span(colour, int32_t{1}, side); }) {
            // The whole run at once, stopping where the quiet zone is reached.
            int32_t limit = sampler.Remaining();
            if (started && colour == 0 && quiet - length < limit) limit = quiet - length > 0 ? quiet - length : 1;
            length += LinearReader_PlainScans() ? (sideways += sampler.Advance(), 1)
                                                : sampler.Span(colour, limit, &sideways);
        } else {
            ++length;
            sideways += sampler.Advance();
        }
        if (started && colour == 0 && length >= quiet) {
            length += sampler.Remaining();
            break;
        }
    }
    if (!started) return RunOutcome::LineEnded;
    rc.Store(length + (sideways + 1) / 3);
    return LinearReader_DispatchInTrial(ctx, rc.runs, rc.count, rc.firstBar, inTrial) == 0 ? RunOutcome::Decoded
                                                                                          : RunOutcome::NotDecoded;
}

// A slanted pass's comb: the points of a traced edge, which move together.
// The points stay where they were put; the comb keeps how far it has moved
// and the box round the moved points, and while the box lies inside the
// image the comb's pixels are read without bounds, from each point's row
// offset and column in the image taken once.
struct LinearComb {
    const LinearPointList* points = nullptr;
    int32_t dx = 0, dy = 0;
    int64_t minX = 0, maxX = -1, minY = 0, maxY = -1;
    int64_t rowOffset[POINT_LIST_CAPACITY];   // (y + origin row) x bytes per row, as put
    int64_t column[POINT_LIST_CAPACITY];      // x + origin column, as put
    // The same as 32-bit numbers, for the wide count, when every one and the
    // image's bytes lie well within them (fits32).
    bool fits32 = false;
    int32_t rowOffset32[POINT_LIST_CAPACITY];
    int32_t column32[POINT_LIST_CAPACITY];
    void Start(const LinearScanContext* ctx, const LinearPointList* list) {
        constexpr int64_t kNarrow = int64_t{1} << 30;
        points = list;
        dx = dy = 0;
        minX = minY = INT64_MAX;
        maxX = maxY = INT64_MIN;
        fits32 = static_cast<int64_t>(ctx->imageRows) * static_cast<int64_t>(ctx->bytesPerRow) < kNarrow;
        for (int k = 0; k < list->count; ++k) {
            const LinearPoint& p = list->points[k];
            minX = p.x < minX ? p.x : minX;
            maxX = p.x > maxX ? p.x : maxX;
            minY = p.y < minY ? p.y : minY;
            maxY = p.y > maxY ? p.y : maxY;
            rowOffset[k] = (int64_t{p.y} + ctx->originY) * static_cast<int64_t>(ctx->bytesPerRow);
            column[k] = int64_t{p.x} + ctx->originX;
            fits32 = fits32 && rowOffset[k] > -kNarrow && rowOffset[k] < kNarrow && column[k] > -kNarrow &&
                     column[k] < kNarrow;
            rowOffset32[k] = static_cast<int32_t>(rowOffset[k]);
            column32[k] = static_cast<int32_t>(column[k]);
        }
    }
    void Move(int32_t x, int32_t y) {
        dx += x;
        dy += y;
        minX += x;
        maxX += x;
        minY += y;
        maxY += y;
    }
};
// The comb's black points: straight from the rows when its box lies inside
// the image (and the plain scans are off), eight points at a time where the
// processor cap allows the wide form, else through the bounded reads.
int LinearImage_CountBlack(const LinearScanContext* ctx, const LinearComb& comb);
// Where a comb along rows lies over its next samples: sample j is dx + j
// pixels along from its points and dy rows across, plus sign for each set
// bit 1 to j of steps (bit j: sample j lies a row further than sample j - 1).
struct RowCombPath {
    int32_t dx, dy;
    uint32_t steps;
    int sign;
};
// Bit j (j below samples, at most 32): at least `least` of the n points
// (0 to 255) on the path are black at sample j. The form the processor cap
// chooses (the plain one under the plain cap); the plain form itself, for
// the tests.
uint32_t LinearImage_AtLeast(const LinearScanContext* ctx, const LinearPoint* points, int n, const RowCombPath& path,
                             int least, int samples);
uint32_t LinearImage_AtLeastPlain(const LinearScanContext* ctx, const LinearPoint* points, int n,
                                  const RowCombPath& path, int least, int samples);

// Fast bounded samples for the scanners: pixel (x, y) of the search window.
inline int LinearImage_At(const LinearScanContext* c, int32_t x, int32_t y) {
    // Negative positions compare as large unsigned ones.
    const uint64_t ax = static_cast<uint64_t>(static_cast<int64_t>(x) + c->originX);
    const uint64_t ay = static_cast<uint64_t>(static_cast<int64_t>(y) + c->originY);
    if (ay >= c->imageRows || ax >= uint64_t{c->bytesPerRow} * 8) return 0;
    return (c->image[static_cast<size_t>(ay) * c->bytesPerRow + static_cast<size_t>(ax >> 3)] >> (ax & 7)) & 1;
}
