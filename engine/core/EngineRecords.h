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
    ENGINE_BAD_CHANNELS = -6,
    ENGINE_REPORT_FULL = -7,
    ENGINE_CANNOT_OPEN = -8,        // cannot open or parse
    ENGINE_BAD_ARGUMENT = -9,       // bad image or argument
    ENGINE_DEGENERATE = -10,        // degenerate geometry
    ENGINE_SHORT_WRITE = -11,       // short write or output buffer too small
    ENGINE_UNSUPPORTED_TYPE = -12,  // file type not supported
    ENGINE_BAD_STORE = -16,         // bad store index or refused operation
    ENGINE_ENCRYPTED_PDF = -18,
    ENGINE_BAD_FIELD = -24,         // unknown image field code
    // Codes of the exported interface (after GXN_MapError or from page processing).
    OZMT_NO_FRONT_IMAGE = -2,
    OZMT_BAD_RESOLUTION = -3,
    OZMT_BAD_SIZE = -4,
    OZMT_MODULE_FAILED = -10,
    OZMT_STORE_ERROR = -23,
    OZMT_BAD_OPERATION_VALUE = -88,
    OZMT_NO_MEMORY = -101,
    OZMT_MISSING_ARGUMENT = -102,
    OZMT_NOT_INITIALISED = -1000,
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
