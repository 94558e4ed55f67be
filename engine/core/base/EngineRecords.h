// EngineRecords.h: the records that every part of the image engine shares,
// and that the scanning library's engine bindings pass across the interface.
//
//   EngineStatus codes        the engine's result numbers
//   EngineImage               the one image record
//   MemBlockHeader, MemoryPool, EngineState
//                             the caller pool and the process-wide engine state
//   OzmtInitBlock             the start record handed to OZMT_Init
//   StoreImage                an image held in the attribute store
//   ProgressCallback          the caller's progress function
//   Tetragon, BitRun, RunList page quadrilaterals and 1-bit run records
//   PageDetectResults, HolesInfo, ColorObjectList,
//   BarcodeResults, TextLineResults
//                             results the modules leave for each other (the
//                             health results live in engine/cleanup/health/CHealth.h)
//
// 64-bit layout: fields that were 32-bit words holding pointers hold native
// pointers; every other field keeps its width and its order. Each record is
// checked below with static_assert so that a change of layout cannot slip in
// unnoticed.
#pragma once

#include <cstddef>
#include <cstdint>

// ---------------------------------------------------------------------------
// Status codes. 0 is success; negative codes are failures; store reads answer
// 2 for an absent key. The same number can mean different things inside the
// engine and at its exported interface (GXN_MapError translates).
// ---------------------------------------------------------------------------
typedef int32_t EngineStatus;

enum : int32_t {
    ENGINE_OK = 0,
    ENGINE_ABSENT = 2,              // store read: key not found
    ENGINE_NO_MEMORY = -1,          // inside the engine
    ENGINE_CANNOT_CREATE = -2,      // cannot create a file
    ENGINE_BAD_RESOLUTION = -3,     // a module's input check: a resolution below 1
    ENGINE_BAD_SIZE = -4,           // a module's input check: a width or height below 1
    ENGINE_STRIDE_TOO_SMALL = -5,   // a stride too small for the width
    ENGINE_BAD_CHANNELS = -6,
    ENGINE_REPORT_FULL = -7,
    ENGINE_CANNOT_OPEN = -8,        // cannot open or parse
    ENGINE_BAD_ARGUMENT = -9,       // bad image or argument
    ENGINE_DEGENERATE = -10,        // degenerate geometry
    ENGINE_SHORT_WRITE = -11,       // short write or output buffer too small
    ENGINE_UNSUPPORTED_TYPE = -12,  // file type not supported
    ENGINE_BAD_PAGE = -13,          // a page number a file does not have
    ENGINE_BAD_STORE = -16,         // bad store index or refused operation
    ENGINE_BAD_PDF = -17,           // an existing PDF whose structure cannot be found
    ENGINE_ENCRYPTED_PDF = -18,
    ENGINE_SETTING_OUT_OF_RANGE = -20,  // an orientation setting outside its range
    ENGINE_NET_CANNOT_OPEN = -21,   // an orientation net file that cannot be opened
    ENGINE_BAD_METADATA = -22,      // image metadata that cannot be read or written
    ENGINE_BAD_FIELD = -24,         // unknown image field code
    ENGINE_UNKNOWN_PAPER = -68,     // an unknown "Merge.Max.Paper.Size" code
    ENGINE_REFUSED_GEOMETRY = -88,  // a page geometry page detection refuses
    ENGINE_INCONSISTENT_COUNTS = -999,  // text lines: classified counts disagree with the array
    // Codes of the exported interface (after GXN_MapError or from page
    // processing); OZMT_MODULE_ codes are a module's engine code as the map
    // turns it.
    OZMT_MODULE_BAD_ARGUMENT = -1,
    OZMT_NO_FRONT_IMAGE = -2,
    OZMT_BAD_RESOLUTION = -3,
    OZMT_BAD_SIZE = -4,
    OZMT_MODULE_UNSUPPORTED_TYPE = -8,
    OZMT_MODULE_BAD_FIELD = -9,
    OZMT_MODULE_FAILED = -10,
    OZMT_MODULE_BAD_PAGE = -11,
    OZMT_MODULE_REPORT_FULL = -13,
    OZMT_STORE_ERROR = -23,
    OZMT_BAD_OPERATION_VALUE = -88,
    OZMT_NO_MEMORY = -101,
    OZMT_MISSING_ARGUMENT = -102,
    OZMT_MODULE_UNKNOWN_PAPER = -103,
    OZMT_NOT_INITIALISED = -1000,
};

// The kinds of page image: "input_image_color_format" and
// "output_image_color_format" hold one of these.
enum EngineColorFormat : int32_t {
    ENGINE_FORMAT_COLOR = 1,
    ENGINE_FORMAT_GRAY = 2,
    ENGINE_FORMAT_BITONAL = 3,
};

// "CSkewDetect.Device_Type.Int" (the operations tag "_DeviceType_"): the kind
// of capture device. A camera page gets the device preset and a resolution
// estimated from its size.
enum EngineDeviceType : int32_t {
    ENGINE_DEVICE_SCANNER = 0,
    ENGINE_DEVICE_CAMERA = 2,
};

// The first argument of a module's working entry: the current side alone
// (second-side arguments null), or both sides of a duplex page in one call.
enum ModuleSides : int32_t {
    MODULE_ONE_SIDE = 0,
    MODULE_BOTH_SIDES = 1,
};

// ---------------------------------------------------------------------------
// EngineImage: pixels in one block (buffer) or in separately allocated rows
// (rowBuffers); rows always points at every row. stride is a multiple of 4,
// channels 1, 3 or 4, bits 1, 8 or 24 (24 also for four channels). An empty
// record has buffer, rowBuffers and rows all null.
// ---------------------------------------------------------------------------
struct EngineImage {
    uint8_t* buffer;
    uint8_t** rowBuffers;
    uint8_t** rows;
    int32_t allocatedRows;
    int32_t height;
    int32_t width;
    int32_t stride;
    int32_t channels;
    int32_t bits;
    int32_t xDpi;
    int32_t yDpi;
};

static_assert(offsetof(EngineImage, buffer) == 0);
static_assert(offsetof(EngineImage, rowBuffers) == sizeof(void*));
static_assert(offsetof(EngineImage, rows) == 2 * sizeof(void*));
static_assert(offsetof(EngineImage, allocatedRows) == 3 * sizeof(void*));
static_assert(offsetof(EngineImage, height) == 3 * sizeof(void*) + 4);
static_assert(offsetof(EngineImage, width) == 3 * sizeof(void*) + 8);
static_assert(offsetof(EngineImage, stride) == 3 * sizeof(void*) + 12);
static_assert(offsetof(EngineImage, channels) == 3 * sizeof(void*) + 16);
static_assert(offsetof(EngineImage, bits) == 3 * sizeof(void*) + 20);
static_assert(offsetof(EngineImage, xDpi) == 3 * sizeof(void*) + 24);
static_assert(offsetof(EngineImage, yDpi) == 3 * sizeof(void*) + 28);
static_assert(sizeof(EngineImage) == 3 * sizeof(void*) + 32);

// ---------------------------------------------------------------------------
// Memory pool. The caller's area is cut into blocks that lie back to back in
// address order, each a header followed by its data. A pool word is the size
// of a native pointer, so a header is three words (previous, next, size) and
// every data pointer is aligned for pointers and doubles.
// size: data words, positive for a free block, negative for a used one.
// ---------------------------------------------------------------------------
struct MemBlockHeader {
    MemBlockHeader* previous;
    MemBlockHeader* next;
    intptr_t size;
};

static_assert(sizeof(MemBlockHeader) == 3 * sizeof(void*));
static_assert(offsetof(MemBlockHeader, size) == 2 * sizeof(void*));

struct MemoryPool {
    int32_t inUse;              // 0 heap, 1 pool installed
    MemBlockHeader* firstBlock; // the area's start, aligned to a pool word
    size_t words;               // usable pool words from firstBlock on
    int32_t blockCount;         // blocks in the list, free and used
};

// Process-wide engine state: the initialised flag, the ready flags of the
// lazily built bit tables and the memory pool.
struct EngineState {
    int32_t initialised;
    int32_t clearMasksReady;
    int32_t setMasksReady;
    int32_t rotationTablesReady;
    MemoryPool pool;
};

extern EngineState g_engineState;

// ---------------------------------------------------------------------------
// OZMT_Init start record: the caller's start text, then the pool size in
// bytes and the pool address (null: the engine uses its heap).
// ---------------------------------------------------------------------------
struct OzmtInitBlock {
    char startText[128];
    uint32_t poolSize;
    void* poolAddress;
};

static_assert(offsetof(OzmtInitBlock, poolSize) == 128);
static_assert(offsetof(OzmtInitBlock, poolAddress) == (sizeof(void*) == 8 ? 136 : 132));

// ---------------------------------------------------------------------------
// StoreImage: the image held by an image entry of the attribute store; the
// store owns pixels and rows (a table of height pointers into pixels).
// ---------------------------------------------------------------------------
struct StoreImage {
    uint8_t* pixels;
    int32_t bitsPerSample;   // 1 or 8
    int32_t samplesPerPixel; // 1, 3 or 4
    int32_t height;
    int32_t width;
    int32_t xDpi;
    int32_t yDpi;
    int32_t stride;
    uint8_t** rows;
};

static_assert(offsetof(StoreImage, bitsPerSample) == sizeof(void*));
static_assert(offsetof(StoreImage, stride) == sizeof(void*) + 24);
static_assert(offsetof(StoreImage, rows) == (sizeof(void*) == 8 ? 40 : 32));
static_assert(sizeof(StoreImage) == (sizeof(void*) == 8 ? 48 : 36));

// The caller's progress function: percent (0 to 100) and its user data.
typedef void (*ProgressCallback)(int32_t percent, void* userData);

// ---------------------------------------------------------------------------
// Tetragon: a page quadrilateral, corners top-left, top-right, bottom-left,
// bottom-right, each x (column) then y (row).
// ---------------------------------------------------------------------------
struct Tetragon {
    double tlX, tlY;
    double trX, trY;
    double blX, blY;
    double brX, brY;
};

static_assert(sizeof(Tetragon) == 64);

// One run of equal pixels in a 1-bit row; first and last column inclusive.
// spare1 and spare2 are left 0 by the run builder; component labelling only
// copies them. Images whose rows or columns do not fit 16 bits are refused
// by the routines that build runs.
struct BitRun {
    int16_t row;
    int16_t first;
    int16_t last;
    int16_t spare1;
    int16_t spare2;
};

static_assert(sizeof(BitRun) == 10);

// The largest row or column number a BitRun can hold.
constexpr int32_t BITRUN_MAX_COORD = 32767;

struct RunList {
    int32_t zeroCount;
    BitRun* zeroRuns;
    int32_t* zeroRowStart;
    int32_t oneCount;
    BitRun* oneRuns;
    int32_t* oneRowStart;
};

static_assert(offsetof(RunList, zeroRuns) == sizeof(void*));
static_assert(offsetof(RunList, oneCount) == 3 * sizeof(void*));
static_assert(sizeof(RunList) == 6 * sizeof(void*));

// ===========================================================================
// Result records that the modules of page detection, cleanup and recognition
// leave in the attribute store and that the frame, the wrappers and the page
// report read back. Records stored byte for byte as ".Struct" or ".Buffer"
// values keep an exact layout (checked below); the others only need to be
// copyable by value.
// ===========================================================================

// Three colour bytes in pixel order.
struct ColorBGR {
    uint8_t blue;
    uint8_t green;
    uint8_t red;
};

// ---- Page detection ---------------------------------------------------------

// A page side as a curve: left and right x = a y^2 + b y + c, top and bottom
// y = a x^2 + b x + c; c_crop is the offset through the crop corner.
struct SideCurve {
    double a;
    double b;
    double c;
    double c_crop;
};

// Filler bands along the image borders.
struct PageBands {
    int32_t Preserve_Bands;
    int32_t Found_Bands;
    int32_t Found_Band_Left;
    int32_t Found_Band_Right;
    int32_t Found_Band_Top;
    int32_t Found_Band_Bottom;
    ColorBGR Band_Bkg;
};

// Scanner-background statistics around the page.
struct ScannerBkgInfo {
    int32_t stats_done;
    int32_t Scanner_Bkg_Bitdepth;
    int32_t Scanner_Bkg_Num;
    ColorBGR Min;
    ColorBGR Median;
    ColorBGR Max;
    int32_t Scanner_Bkg_Is_Black;
};

static_assert(offsetof(ScannerBkgInfo, Median) == 15);
static_assert(offsetof(ScannerBkgInfo, Max) == 18);

// Skew angle, shift, output size and confidences of one side.
struct SkewGeometry {
    int32_t skew_valid;
    int32_t alt_angle_used;
    double PageAngle;
    double AltAngle;
    double Angle;
    double ShiftX;
    double ShiftY;
    int32_t RotWidth;
    int32_t RotHeight;
    int32_t Confidence;
    int32_t page_angle_confidence;
    int32_t alt_angle_confidence;
    int32_t CropConfidence;
    int32_t CropConfidenceLeft;
    int32_t CropConfidenceRight;
    int32_t CropConfidenceTop;
    int32_t CropConfidenceBottom;
    int32_t Support;
    int32_t MaxIndex;
    int32_t DeskewType;   // 2 resample into the page box, 0 crop only, 1 shear
};

// The page-detection results of one side; holds no pointers.
struct PageDetectResults {
    int32_t image_modified;
    double rect_dev_90_error;
    int32_t rect_dev_attempted;
    int32_t rect_dev_detected;
    int32_t rect_dev_corrected;
    int32_t image_blurry;
    int32_t image_oversaturated;
    int32_t image_undersaturated;
    int32_t illumination_not_modelled;
    PageBands bands;
    ScannerBkgInfo scannerBkg;
    ColorBGR pageColor;
    int32_t x_dpi;
    int32_t y_dpi;
    SideCurve left;
    SideCurve right;
    SideCurve top;
    SideCurve bottom;
    Tetragon crop;
    Tetragon page;
    Tetragon usePage;
    SkewGeometry geometry;
};

// ---- Punch holes --------------------------------------------------------------

// One punch hole; the same 64 bytes in memory and in "CHoleDet.Holes_Info.Struct".
struct HoleRecord {
    int32_t left;
    int32_t top;
    int32_t right;
    int32_t bottom;
    int32_t centerX;
    int32_t centerY;
    int32_t size;
    int32_t halfWidth;
    int32_t halfHeight;
    int32_t extent;
    int32_t confidence;
    int32_t kind;     // 1 round, 2 rectangular, 0 none; negative: rejected
    int32_t column;   // 0 single, 1 member of a column, 2 added by the column fit
    uint8_t sides;    // 1 left, 2 right, 4 top, 8 bottom
    uint8_t spare[3];
    double slope;
};

static_assert(sizeof(HoleRecord) == 64);
static_assert(offsetof(HoleRecord, sides) == 52);
static_assert(offsetof(HoleRecord, slope) == 56);

constexpr int32_t HOLES_MAX = 100;

struct HolesInfo {
    int32_t bkgThreshold;
    int32_t count;   // 0 to 100
    HoleRecord holes[HOLES_MAX];
};

// ---- Colour objects -------------------------------------------------------------

// One colour object (picture region); 48 bytes as stored in
// "CBinarize.Color_Objects.Struct".
struct ColorObjectRecord {
    int32_t type;   // 4 colour picture, 5 gray picture, 6 colour on monochrome, 7 monochrome page
    int32_t left;
    int32_t top;
    int32_t right;
    int32_t bottom;
    int32_t reserved1;
    int32_t reserved2;
    int32_t reserved3;
    double fillRatio;
    int32_t reserved4;
    int32_t reserved5;
};

static_assert(sizeof(ColorObjectRecord) == 48);
static_assert(offsetof(ColorObjectRecord, fillRatio) == 32);

struct ColorObjectList {
    int32_t done;
    ColorObjectRecord* records;   // owned by the list
    int32_t count;
};

// ---- Barcodes -----------------------------------------------------------------------

constexpr int32_t BARCODE_DATA_SIZE = 2504;
constexpr int32_t BARCODE_RESULTS_MAX = 64;

// One read; stored byte for byte in "CBarcode.BarInfo.Buffer".
struct BarcodeResult {
    int32_t valid;
    char data[BARCODE_DATA_SIZE];
    int32_t x;
    int32_t y;
    int32_t width;
    int32_t height;
    int32_t symbology;   // index 0 to 16 of the barcode module's table
    int32_t direction;   // 1, 2, 4 or 8
    uint8_t threshold;
    int32_t dataLength;
    int32_t fitted;
    Tetragon corners;
    int32_t centerX;
    int32_t centerY;
};

static_assert(offsetof(BarcodeResult, x) == 2508);
static_assert(offsetof(BarcodeResult, threshold) == 2532);
static_assert(offsetof(BarcodeResult, dataLength) == 2536);
static_assert(offsetof(BarcodeResult, corners) == 2544);
static_assert(sizeof(BarcodeResult) == 2616);

struct BarcodeResults {
    int32_t count;      // records in use, 0 to 64
    int32_t reserved;   // keeps the records on an 8-byte boundary
    BarcodeResult results[BARCODE_RESULTS_MAX];
};

static_assert(sizeof(BarcodeResults) == 167432);

// ---- Text lines -------------------------------------------------------------------------

// A text line's box as four corners (the Tetragon order); 64 bytes.
struct TextLineRecord {
    Tetragon corners;
};

static_assert(sizeof(TextLineRecord) == 64);

struct TextLineResults {
    int32_t done;
    int32_t count;
    TextLineRecord* lines;   // count records from Mem_Alloc, owned by the record
};
