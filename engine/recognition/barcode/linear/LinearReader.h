// LinearReader.h: the engine's own reader of one-dimensional barcodes.
//
//   LinearReader_Open, LinearReader_Read, LinearReader_Close
//   LinearOpenRequest, LinearReadRequest, LinearCloseRequest, LinearResultEntry
//   the status codes, the symbology codes, the read flags
//
// The reader knows nothing of engine images, stores or settings. Its caller
// (the barcode module's reading driver) copies a strip of the page into a
// 1-bit buffer, fills one request record and calls one of the three
// operations; every result and every refusal comes back in the same record.
// Calling order: Open, Read as often as wanted (each read may bring other
// image parameters, hints and flags), Close. There is one reader slot in the
// process, so a second Open before Close is refused as busy.
//
// Image convention of every read: one bit per pixel, 1 = black; pixel x of a
// row is bit (x mod 8), least significant first, of byte x / 8 of the row.
// Rows follow one another at row length / 8 bytes. Samples outside the image
// read as white.
//
// Symbologies are identified by the reader's own bits (LinearSymbology); the
// caller maps its own symbology table onto them. The narrow/wide symbologies
// (Code 39, Interleaved 2 of 5, Codabar, 2 of 5) are group A, the module
// symbologies (Code 128, EAN, UPC-A, UPC-E, Code 93) group B; POSTNET is read
// by bar heights and takes the slot alone.
#pragma once

#include <cstdint>

// Request status words (the header's first field).
constexpr uint32_t LINEAR_READER_OK = 0;
constexpr uint32_t LINEAR_READER_BUSY = 0x20001001;
constexpr uint32_t LINEAR_READER_BAD_REQUEST = 0x20001009;

// Symbology bits of the open mask and of a result.
enum LinearSymbology : uint16_t {
    LINEAR_CODE39 = 0x1,
    LINEAR_I2OF5 = 0x2,
    LINEAR_CODE128 = 0x4,
    LINEAR_EAN = 0x8,
    LINEAR_UPCA = 0x10,
    LINEAR_UPCE = 0x20,
    LINEAR_CODABAR = 0x40,
    LINEAR_CODE93 = 0x80,
    LINEAR_POSTNET = 0x100,
    LINEAR_2OF5 = 0x200,
};
constexpr uint16_t LINEAR_GROUP_A = LINEAR_CODE39 | LINEAR_I2OF5 | LINEAR_CODABAR | LINEAR_2OF5;   // 0x243
constexpr uint16_t LINEAR_GROUP_B = LINEAR_CODE128 | LINEAR_EAN | LINEAR_UPCA | LINEAR_UPCE | LINEAR_CODE93;  // 0xbc
constexpr uint16_t LINEAR_ALL_SYMBOLOGIES = 0x3FF;

// Open options.
constexpr uint16_t LINEAR_OPEN_RATIO2 = 0x10;   // wide elements are twice the narrow width (else three times)

// Read flags (the open options are ORed into them at every read).
enum LinearReadFlag : uint16_t {
    LINEAR_ROWS_FORWARD = 0x1,       // rows, symbols read left to right
    LINEAR_ROWS_BACKWARD = 0x2,      // rows, symbols read right to left
    LINEAR_COLUMNS_FORWARD = 0x4,    // columns, symbols read top to bottom
    LINEAR_COLUMNS_BACKWARD = 0x8,   // columns, symbols read bottom to top
    LINEAR_VERIFY_CHECK = 0x20,      // decoders verify optional check characters
    LINEAR_FROM_EDGE = 0x40,         // line order from the image edge
    LINEAR_MULTI = 0x80,             // up to 7 symbols per scan line, the others queued
    LINEAR_NEXT_QUEUED = 0x100,      // hand out the next queued result
    LINEAR_STRICT_VOTES = 0x200,     // strict voting, third width-set list
    LINEAR_LENIENT_VOTES = 0x400,    // lenient voting, second width-set list
    LINEAR_REMOVE_CHECK = 0x1000,    // a verified check character leaves the data
    LINEAR_FAR_CORNER = 0x8000,      // compute far row and far column
};

// Direction codes of a result.
enum LinearDirection : uint16_t {
    LINEAR_LEFT_TO_RIGHT = 1,
    LINEAR_RIGHT_TO_LEFT = 2,
    LINEAR_TOP_TO_BOTTOM = 4,
    LINEAR_BOTTOM_TO_TOP = 8,
};

// Resolution codes (the caller converts its dots per inch to these; every
// other value means 200 dpi).
enum LinearResolution : uint32_t {
    LINEAR_DPI_75 = 1, LINEAR_DPI_100 = 2, LINEAR_DPI_150 = 4, LINEAR_DPI_200 = 8,
    LINEAR_DPI_240 = 16, LINEAR_DPI_300 = 32, LINEAR_DPI_400 = 64, LINEAR_DPI_600 = 128,
    LINEAR_DPI_180 = 512, LINEAR_DPI_360 = 1024, LINEAR_DPI_720 = 2048, LINEAR_DPI_500 = 8192,
};

constexpr int LINEAR_DATA_BYTES = 256;   // room for the decoded characters of one symbol

struct LinearRequestHeader {
    uint32_t status;   // Open and Close always write it; Read only when it refuses
};

struct LinearOpenRequest {
    LinearRequestHeader header;
    uint16_t options;       // LINEAR_OPEN_RATIO2
    uint16_t mask;          // LinearSymbology bits; 0 or a bit above 0x200 is refused
    uint16_t moduleWidth;   // narrow element width in pixels; 0 = automatic; 1 is refused
    uint32_t slot;          // out: 0
};

struct LinearResultEntry {
    uint16_t result;         // 0 a symbol was decoded, 1 none was found
    uint16_t direction;      // LinearDirection
    uint8_t data[LINEAR_DATA_BYTES];
    uint16_t dataLength;
    uint16_t x, y;           // row read: x along the row to the first bar, y the row (columns: the reverse)
    uint16_t linesTried;
    uint16_t stillQueued;    // results still queued after this one
    uint16_t symbology;      // the single LinearSymbology bit decoded
    uint16_t farRow, farColumn;   // with LINEAR_FAR_CORNER
    uint16_t scannedSpan;    // column reads: rows from the column's top to where collection stopped
    uint32_t spanWord;       // multi mode along columns: twice the width of the symbol's window
};

struct LinearReadRequest {
    LinearRequestHeader header;
    uint32_t slot;           // must be 0
    const uint8_t* image;    // first byte of the first row
    uint16_t rowBits;        // row length in bits (a multiple of 8)
    uint16_t width;          // pixels
    uint16_t height;         // rows
    uint16_t startX;         // search hint along rows (0 = none)
    uint16_t startY;         // search hint down columns (0 = none)
    uint16_t maxLines;       // lines after which the search gives up (0 = no limit)
    uint16_t flags;          // LinearReadFlag
    uint16_t lineSpacing;    // pixels between scan lines; 0 is refused
    uint16_t minDataLength;  // least characters a decoder accepts; 0 is taken as 1
    uint32_t options;        // bit 0 to the decoders; bits 1, 2: gap tolerance of bar tracing
    uint32_t resolution;     // LinearResolution
    LinearResultEntry result;
};

struct LinearCloseRequest {
    LinearRequestHeader header;
    uint32_t slot;
};

// Builds the reader's tables when they are not built, checks the request and
// takes the slot. Status: 0; LINEAR_READER_BUSY when the slot is taken;
// LINEAR_READER_BAD_REQUEST for a mask of 0 or above 0x3FF, a module width of
// 1 (the slot is freed again) or tables that could not be allocated.
void LinearReader_Open(LinearOpenRequest* request);

// One search of the image, or (LINEAR_NEXT_QUEUED) one queued hand-out, into
// request->result. The status is written only for a refusal
// (LINEAR_READER_BAD_REQUEST: slot index not 0, no open slot, a zero image
// parameter or line spacing, a hand-out with nothing queued, a far corner
// asked of an image within 1,370 pixels of the 16-bit limit in either
// direction, where the corner could not be reported). A read that
// finds nothing is no error: result word 1.
void LinearReader_Read(LinearReadRequest* request);

// Frees the slot (status 0; another slot index: LINEAR_READER_BAD_REQUEST)
// and, either way, the tables.
void LinearReader_Close(LinearCloseRequest* request);

// Places where a symbol may lie that the whole-pixel runs could not decode,
// for a caller that can look there again more finely (on a gray page, at a
// finer resolution): lines on which a start pattern matched but no symbol
// decoded, as the line search first met them, and candidate windows that no
// start check took whose runs are mostly one or two pixels wide (bars of
// modules under two pixels). Kept while a log is set, up to its room.
struct LinearPartialHit {
    uint16_t columns;     // 0 along a row, 1 down a column
    uint16_t symbology;   // the symbology whose start matched; 0 for a narrow window
    int32_t x, y;         // the window's first bar in the caller's image: column and row
    int32_t narrow;       // pixels: the widest narrow bar of the matched width set, or 2 for a narrow window
};
// Room for a page of every threshold image: a page asked for many
// symbologies notes many hits on its text before the bars of a symbol low on
// it or read down its columns.
constexpr int LINEAR_PARTIAL_HITS = 256;
struct LinearPartialLog {
    LinearPartialHit hits[LINEAR_PARTIAL_HITS];
    int32_t kept;    // hits kept
    int32_t seen;    // start matches met, kept or not
};
// Sets the log the reader's reads add to (null: none); the caller owns it and
// clears it. The reader is one per process, and so is the log.
void LinearReader_SetPartialLog(LinearPartialLog* log);
