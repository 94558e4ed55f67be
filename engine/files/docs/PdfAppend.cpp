// PdfAppend.cpp: opening an existing document for a further page.
//
// Adding a page to an existing document needs its cross-reference chain, its
// catalog and its pages tree; the reader of existing documents is not part of
// this build yet, so an existing document is refused with -17 and left
// exactly as it was (nothing has been written when this answers).
#include "engine/core/Mem.h"
#include "engine/files/docs/PdfWriter.h"

EngineStatus PdfWriter_OpenExisting(DocStream* stream, PdfWriterState* st) {
    (void)stream;
    (void)st;
    return Engine_Error(ENGINE_BAD_PDF);
}
