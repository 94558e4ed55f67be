// LinearReader.cpp: the linear reader's requests, slot, tables and read frame.
//
//   LinearReader_Open, LinearReader_Read, LinearReader_Close   the interface
//   LinearReader_Init, LinearReader_Cleanup, LinearReader_Tables
//   LinearReader_InitContext, LinearReader_ResolutionDpi
//   LinearReader_Slot, LinearReader_RunBuffer, LinearReader_Queue
//
// The reader has one slot. Open builds the tables (once per Open after a
// Close), takes the slot and chooses the width sets: for a fixed module width
// d of 2 to 7 one built-in array per group and list; for 8 and more one set
// per group built from d; for d = 0 (automatic) the built-in lists that try
// every module width. Close frees the slot and the tables.
//
// The quiet zone (a white run at least this long ends a symbol) follows the
// module width and the symbologies that may be met: a Code 39 gap can reach
// a wide element, module symbologies need a few modules of margin. With the
// automatic width it is 40 pixels at 200 dpi and grows with the resolution.
//
// A read either hands out the next result queued by a multi-mode read, or
// fills a fresh scan context from the request and the slot and runs the line
// search; the results travel back in the request's result entry.
#include "engine/recognition/barcode/linear/LinearReaderInternal.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include "engine/core/base/Mem.h"

namespace {

LinearTables* g_tables = nullptr;
LinearReaderSlot g_slot = {};
int16_t g_runs[RUN_BUFFER_ENTRIES];
ResultQueue g_queue = {};

constexpr int32_t kAutoQuietZone = 40;            // pixels at 200 dpi and below
constexpr int32_t kSmallModuleQuietZone = 4;      // extra margin below module width 5
constexpr int kSmallModuleLimit = 5;
constexpr int kBuiltSetModuleWidth = 8;           // from here on the sets are built from d
constexpr uint32_t kFarCornerReach = 1370;   // pixels a far corner may lie past the symbol (multi mode: up to 1,070)

// Window lengths: the runs a start check needs (Code 39's nine elements and
// a little; Code 128's start and one character; Codabar's two characters;
// the module symbologies' guard and two characters; 2 of 5's start and two
// digits).
constexpr int32_t kWindowDefault = 12;
constexpr int32_t kWindowCode128 = 14;
constexpr int32_t kWindowCodabar = 16;
constexpr int32_t kWindowModules = 17;
constexpr int32_t kWindow2of5 = 27;

void BuildBitCount(LinearTables* t) {
    for (int i = 0; i < 256; ++i) {
        int n = 0;
        for (int b = i; b != 0; b >>= 1) n += b & 1;
        t->bitCount[i] = static_cast<uint8_t>(n);
    }
}

// 1 when the black of an 8-pixel window touches its high end, 2 its low end.
void BuildEdgeSide(LinearTables* t) {
    std::memset(t->edgeSide, 0, sizeof t->edgeSide);
    for (int v : {0x80, 0xC0, 0xE0, 0xF0, 0xF8, 0xFC, 0xFE, 0xFF, 0xF7, 0xFB, 0xFD}) t->edgeSide[v] = 1;
    for (int v : {0x01, 0x03, 0x07, 0x0F, 0x1F, 0x3F, 0x7F, 0xBF, 0xDF, 0xEF}) t->edgeSide[v] = 2;
}

// The black pixel to re-centre on: 2, 3, 4 in turn, then 1, 5, and 6 when
// pixel 0 is white.
void BuildBlackBitOffset(LinearTables* t) {
    for (int i = 0; i < 256; ++i) {
        uint8_t o = 0;
        if (i & 0x04) o = 2;
        else if (i & 0x08) o = 3;
        else if (i & 0x10) o = 4;
        else if (i & 0x02) o = 1;
        else if (i & 0x20) o = 5;
        else if ((i & 0x40) && !(i & 0x01)) o = 6;
        t->blackBitOffset[i] = o;
    }
}

void SetUpHeads(LinearReaderSlot& s, const WidthWindowSet* a[3], const WidthWindowSet* b[3], int q, int d) {
    for (int k = 0; k < 3; ++k) {
        s.nodesA[k] = {nullptr, a[k], q, d};
        s.nodesB[k] = {nullptr, b[k], q, d};
        s.headsA[k] = &s.nodesA[k];
        s.headsB[k] = &s.nodesB[k];
    }
}

void ClearResultFields(LinearReadRequest* r) {
    r->result.direction = 0;
    r->result.dataLength = 0;
    r->result.x = 0;
    r->result.y = 0;
    r->result.stillQueued = 0;
    r->result.symbology = 0;
    r->result.farRow = 0;
    r->result.farColumn = 0;
    r->result.spanWord = 0;
}

void HandOutQueued(LinearReadRequest* r) {
    ResultQueue& q = g_queue;
    if (q.count <= 0 || q.readIndex < 0 || q.readIndex >= RESULT_QUEUE_ENTRIES) {
        r->header.status = LINEAR_READER_BAD_REQUEST;
        return;
    }
    r->result = q.entries[q.readIndex];
    uint16_t dir = r->result.direction;
    q.readIndex += (dir == LINEAR_RIGHT_TO_LEFT || dir == LINEAR_BOTTOM_TO_TOP) ? -1 : 1;
    q.count -= 1;
    r->result.stillQueued = static_cast<uint16_t>(q.count);
}

}  // namespace

const LinearTables* LinearReader_Tables() { return g_tables; }
const LinearReaderSlot& LinearReader_Slot() { return g_slot; }
int16_t* LinearReader_RunBuffer() { return g_runs; }
ResultQueue* LinearReader_Queue() { return &g_queue; }

bool LinearReader_Init() {
    if (g_tables != nullptr) return true;
    g_tables = static_cast<LinearTables*>(Mem_Calloc(1, sizeof(LinearTables)));
    if (g_tables == nullptr) return false;
    g_slot.inUse = 0;
    BuildBitCount(g_tables);
    BuildEdgeSide(g_tables);
    LinearReader_BuildCodabarTable(g_tables);
    LinearReader_BuildEanTables(g_tables);
    LinearReader_BuildCode128Table(g_tables);
    LinearReader_BuildCode93Table(g_tables);
    BuildBlackBitOffset(g_tables);
    return true;
}

void LinearReader_Cleanup() {
    Mem_Free(&g_tables);
    LinearReader_ForgetSetMasks();
    LinearColumnMap_Free();
}

int LinearReader_ResolutionDpi(uint32_t code) {
    switch (code) {
    case LINEAR_DPI_75: return 75;
    case LINEAR_DPI_100: return 100;
    case LINEAR_DPI_150: return 150;
    case LINEAR_DPI_240: return 240;
    case LINEAR_DPI_300: return 300;
    case LINEAR_DPI_400: return 400;
    case LINEAR_DPI_600: return 600;
    case LINEAR_DPI_180: return 180;
    case LINEAR_DPI_360: return 360;
    case LINEAR_DPI_720: return 720;
    case LINEAR_DPI_500: return 500;
    default: return 200;
    }
}

void LinearReader_Open(LinearOpenRequest* request) {
    if (request == nullptr) return;
    request->header.status = LINEAR_READER_OK;
    LinearReader_ForgetSetMasks();
    if (!LinearReader_Init()) {
        request->header.status = LINEAR_READER_BAD_REQUEST;
        return;
    }
    if (request->mask == 0 || (request->mask & ~LINEAR_ALL_SYMBOLOGIES) != 0) {
        request->header.status = LINEAR_READER_BAD_REQUEST;
        return;
    }
    if (g_slot.inUse) {
        request->header.status = LINEAR_READER_BUSY;
        return;
    }
    LinearReaderSlot& s = g_slot;
    s = LinearReaderSlot{};
    s.inUse = 1;
    s.options = request->options;
    s.mask = request->mask;
    s.moduleWidth = request->moduleWidth;
    request->slot = 0;

    if (s.mask & LINEAR_POSTNET) {
        s.mask = LINEAR_POSTNET;
        return;
    }
    const int q = (s.options & LINEAR_OPEN_RATIO2) ? 2 : 3;
    const int d = s.moduleWidth;
    s.ratio = q;
    if (d == 1) {
        s.inUse = 0;
        request->header.status = LINEAR_READER_BAD_REQUEST;
        return;
    }
    if (d == 0) {
        for (int k = 0; k < 3; ++k) {
            s.headsA[k] = LinearWidthSets_AutoGroupA();
            s.headsB[k] = LinearWidthSets_AutoGroupB();
        }
        s.quietZone = kAutoQuietZone;
        return;
    }
    int32_t quiet = d < kSmallModuleLimit ? kSmallModuleQuietZone : 0;
    if (s.mask & LINEAR_CODE39) quiet += 3 * d * q;
    quiet += std::max(d, 3) * (q + 1);
    if (s.mask & (LINEAR_CODE128 | LINEAR_EAN | LINEAR_UPCA | LINEAR_UPCE | LINEAR_CODE93)) quiet += 5 * d;
    s.quietZone = quiet;

    if (d < kBuiltSetModuleWidth) {
        const WidthWindowSet* a[3] = {LinearWidthSets_GroupA(d, q), LinearWidthSets_GroupA(d, q),
                                      LinearWidthSets_GroupA(d, q)};
        const WidthWindowSet* b[3] = {LinearWidthSets_GroupB(d, false), LinearWidthSets_GroupB(d, true),
                                      LinearWidthSets_GroupB(d, true)};
        SetUpHeads(s, a, b, q, d);
        return;
    }
    s.builtA[0] = LinearWidthSets_BuildGroupA(d, q);
    s.builtA[1] = kWidthSetEnd;
    s.builtB[0] = LinearWidthSets_BuildGroupB(d);
    s.builtB[1] = kWidthSetEnd;
    const WidthWindowSet* a[3] = {s.builtA, s.builtA, s.builtA};
    const WidthWindowSet* b[3] = {s.builtB, s.builtB, s.builtB};
    SetUpHeads(s, a, b, q, d);
}

uint32_t LinearReader_InitContext(LinearScanContext* ctx, LinearReadRequest* r) {
    *ctx = LinearScanContext{};
    ctx->image = r->image;
    ctx->height = r->height;
    ctx->imageRows = r->height;
    ctx->width = (static_cast<uint32_t>(r->width) + 15u) & ~15u;
    ctx->bytesPerRow = r->rowBits / 8u;
    ctx->lineSpacing = r->lineSpacing;
    ctx->startX = r->startX;
    ctx->startY = r->startY;
    ctx->maxLines = r->maxLines;
    ctx->options = r->options;
    ctx->resolution = r->resolution;
    ctx->data = r->result.data;
    if (ctx->bytesPerRow == 0 || r->width == 0 || ctx->image == nullptr || ctx->height == 0 ||
        ctx->lineSpacing == 0)
        return LINEAR_READER_BAD_REQUEST;
    // A far corner lies up to a bar trace and its margin past the symbol; on
    // an image so long that it could pass the 16-bit fields the read is
    // refused rather than reporting a corner cut short.
    if ((r->flags & LINEAR_FAR_CORNER) != 0 &&
        (ctx->height + kFarCornerReach > 0xFFFFu || ctx->width + kFarCornerReach > 0xFFFFu))
        return LINEAR_READER_BAD_REQUEST;

    const LinearReaderSlot& s = g_slot;
    const int dpi = LinearReader_ResolutionDpi(r->resolution);
    ctx->moduleScale = (dpi * 75 + 500) / 1000 / 16 + 1;
    ctx->effectiveModuleScale = ctx->moduleScale;
    ctx->flags = static_cast<uint16_t>(r->flags | s.options);
    ctx->verifyCheck = (ctx->flags & LINEAR_VERIFY_CHECK) ? 1 : 0;
    ctx->optionBit0 = (r->options & 1u) ? 1 : 0;
    ctx->enabled = s.mask;
    ctx->trial = s.mask;
    ctx->ratio = static_cast<uint16_t>(s.ratio);
    if (s.mask == LINEAR_POSTNET) return LINEAR_READER_OK;

    ctx->windowLength = kWindowDefault;
    if (s.mask & LINEAR_CODE128) ctx->windowLength = kWindowCode128;
    if (s.mask & LINEAR_CODABAR) ctx->windowLength = kWindowCodabar;
    if (s.mask & (LINEAR_EAN | LINEAR_UPCA | LINEAR_UPCE | LINEAR_CODE93 | LINEAR_I2OF5))
        ctx->windowLength = kWindowModules;
    if (s.mask & LINEAR_2OF5) ctx->windowLength = kWindow2of5;

    ctx->minDataLength = r->minDataLength == 0 ? 1 : r->minDataLength;
    int list = (ctx->flags & LINEAR_STRICT_VOTES) ? 2 : (ctx->flags & LINEAR_LENIENT_VOTES) ? 1 : 0;
    ctx->groupA = s.headsA[list];
    ctx->groupB = s.headsB[list];
    ctx->quietZone = s.quietZone;
    if (s.moduleWidth == 0 && dpi > 200) ctx->quietZone = s.quietZone * (dpi / 2) / 100;
    return LINEAR_READER_OK;
}

void LinearReader_Read(LinearReadRequest* r) {
    if (r == nullptr) return;
    if (r->slot != 0 || !g_slot.inUse || g_tables == nullptr) {
        r->header.status = LINEAR_READER_BAD_REQUEST;
        return;
    }
    ClearResultFields(r);
    if (r->flags & LINEAR_NEXT_QUEUED) {
        HandOutQueued(r);
        return;
    }
    g_queue.count = 0;
    g_queue.readIndex = 0;
    LinearScanContext ctx;
    if (LinearReader_InitContext(&ctx, r) != LINEAR_READER_OK) {
        r->header.status = LINEAR_READER_BAD_REQUEST;
        return;
    }
    if (g_slot.mask == LINEAR_POSTNET) {
        r->result.result = static_cast<uint16_t>(Postnet_Read(&ctx));
        r->result.linesTried = ctx.linesTried;
        if (r->result.result == 0) {
            r->result.x = ctx.x;
            r->result.y = ctx.y;
            r->result.direction = ctx.direction;
            r->result.symbology = LINEAR_POSTNET;
            r->result.dataLength = ctx.dataLength;
        }
        return;
    }
    r->result.result = LinearReader_ScanImage(&ctx) == 0 ? 0 : 1;
    // Lines tried tells how many lines were counted, found or not.
    r->result.linesTried = ctx.linesTried;
    if (r->result.result != 0) return;
    r->result.dataLength = ctx.dataLength;
    r->result.direction = ctx.direction;
    r->result.x = ctx.x;
    r->result.y = ctx.y;
    r->result.scannedSpan = static_cast<uint16_t>(ctx.spanWord >> 16);
    r->result.spanWord = ctx.spanWord & 0xFFFFu;
    r->result.linesTried = ctx.linesTried;
    r->result.symbology = ctx.trial;
    r->result.stillQueued = static_cast<uint16_t>(g_queue.count);
    if (ctx.flags & LINEAR_FAR_CORNER) {
        if (ctx.flags & LINEAR_MULTI) {
            r->result.farRow = ctx.farRow;
            r->result.farColumn = ctx.farColumn;
        } else {
            LinearReader_MeasureExtent(&ctx);
            r->result.farRow = ctx.farRow;
            r->result.farColumn = ctx.farColumn;
        }
    }
}

void LinearReader_Close(LinearCloseRequest* request) {
    if (request != nullptr) {
        if (request->slot == 0) {
            g_slot.inUse = 0;
            request->header.status = LINEAR_READER_OK;
        } else {
            request->header.status = LINEAR_READER_BAD_REQUEST;
        }
    }
    LinearReader_Cleanup();
}
