// LinearRuns.cpp: the run reader every decoder of the linear reader shares.
//
//   LinearReader_RaiseUnitWidths, LinearReader_ReverseRuns, LinearReader_CopyReversed
//   LinearReader_CheckMod7, LinearReader_PositionOf
//   LinearReader_SixModuleIndex
//   LinearReader_MatchStartInNode, LinearReader_BeginDecode, LinearReader_NoteStart,
//   LinearReader_Accept
//
// Runs are pixel widths along a scan line. A width of 1 is raised to 2 before
// it is classified: a one-pixel element is as likely a two-pixel one thinned
// by sampling, and no width set starts its windows below 1 anyway.
//
// The frame helpers hold what every decoder does the same way: the end
// marker after the last run, the partial flag and the symbol's position once
// its start matched, and the bounded copy of the data into the result's
// 256-byte area (a symbol with more characters is not decoded rather than
// cut short).
#include "engine/recognition/barcode/linear/LinearReaderInternal.h"

#include <cstring>

void LinearReader_RaiseUnitWidths(int16_t* runs, int n) {
    for (int k = 0; k < n; ++k)
        if (runs[k] == 1) runs[k] = 2;
}

void LinearReader_ReverseRuns(int16_t* runs, int n) {
    for (int a = 0, b = n - 1; a < b; ++a, --b) {
        int16_t t = runs[a];
        runs[a] = runs[b];
        runs[b] = t;
    }
}

void LinearReader_CopyReversed(const int16_t* source, int16_t* destination, int n) {
    for (int k = 0; k < n; ++k) destination[n - 1 - k] = source[k];
}

int LinearReader_CheckMod7(const uint8_t* digits, int n) {
    if (n <= 0) return 0;
    uint32_t number = 0;
    for (int k = 0; k < n; ++k)
        if (digits[k] < '0' || digits[k] > '9') return 0;
    for (int k = 0; k < n - 1; ++k) number = number * 10u + static_cast<uint32_t>(digits[k] - '0');
    return static_cast<uint32_t>(digits[n - 1] - '0') == number % 7u ? 1 : 0;
}

uint16_t LinearReader_PositionOf(const int16_t* runs, int first) {
    int32_t sum = 0;
    for (int k = 0; k < first; ++k) sum += runs[k];
    if (sum < 0) return 0;
    return sum > 0xFFFF ? 0xFFFF : static_cast<uint16_t>(sum);
}

int LinearReader_SixModuleIndex(const int* modules) {
    int index = 0;
    for (int k = 0; k < 6; ++k) index = index * 4 + (modules[k] - 1);
    return index;
}

const WidthWindowSet* LinearReader_MatchStartInNode(LinearScanContext* ctx, const WidthSetNode* node,
                                                    LinearStartCheck check, const int16_t* runs) {
    for (const WidthWindowSet* s = node->sets; !IsEndSet(s); ++s) {
        ctx->set = s;
        if (check(runs, ctx)) return s;
    }
    return nullptr;
}

bool LinearReader_BeginDecode(LinearScanContext* ctx, int16_t* runs, int count, int first) {
    ctx->x = 0;
    ctx->dataLength = 0;
    if (runs == nullptr || count <= 0 || count >= RUN_BUFFER_ENTRIES || first < 0 || first >= count) return false;
    runs[count] = RUN_END_MARKER;
    return true;
}

void LinearReader_NoteStart(LinearScanContext* ctx, const int16_t* runs, int first) {
    ctx->partial = 1;
    ctx->x = LinearReader_PositionOf(runs, first);
    ctx->startX = ctx->x;
}

bool LinearReader_Accept(LinearScanContext* ctx, const int16_t* runs, int first, const uint8_t* data,
                         int length) {
    if (length < 0 || length > LINEAR_DATA_BYTES || ctx->data == nullptr) return false;
    std::memcpy(ctx->data, data, static_cast<size_t>(length));
    ctx->dataLength = static_cast<uint16_t>(length);
    ctx->x = LinearReader_PositionOf(runs, first);
    ctx->startX = ctx->x;
    return true;
}
