// LinearLineSearch.cpp: the line search of the linear reader, not yet built.
//
//   LinearReader_ScanImage      the row and column passes over the image
//   LinearReader_MeasureExtent  the far corner of a decoded symbol
//   Postnet_Read                the POSTNET search by bar heights
//
// The search for scan lines, the run measurement along a line and the
// POSTNET reader come next (issue 45) and replace this file. Until then a
// read finds nothing: every search reports "no symbol", the far corner is the
// symbol's own position, and the decoders are reached through
// LinearReader_FindStart and LinearReader_Dispatch on measured runs.
#include "engine/recognition/barcode/linear/LinearReaderInternal.h"

int LinearReader_ScanImage(LinearScanContext*) { return 1; }

void LinearReader_MeasureExtent(LinearScanContext* ctx) {
    ctx->farRow = ctx->y;
    ctx->farColumn = ctx->x;
}

int Postnet_Read(LinearScanContext*) { return 1; }
