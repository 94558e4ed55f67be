// PdfAppend.cpp: a further page for an existing document, as an incremental
// update.
//
//   PdfWriter_AppendPage
//
// The existing document is read (PdfRead.h), the update (the new page's
// objects, the pages tree written again, a fresh metadata date when the
// document carries one, with a PDF/A level A claim turned to level B, the new
// cross-reference section and trailer) is built in memory with its offsets
// counted from where it will go, and then written
// in one go: after the end of the document, or over the newest update's tail
// when that ends with the pages tree (PdfWriter_UpdateInPlace), so that a
// document grown page by page keeps one pages tree and one newest section.
// A document that cannot be read, or an update that cannot be written, leaves
// the existing document exactly as it was.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "engine/core/base/Mem.h"
#include "engine/files/docs/DocCommit.h"
#include "engine/files/docs/PdfRead.h"
#include "engine/files/docs/PdfWriter.h"

namespace {

// Room guessed for the update beyond the raw page: objects, tree, section.
constexpr int64_t kUpdateSlack = 65536;
// An output of this many bytes or fewer holds no document. Empty, it takes a
// new one; with bytes in it, they are someone's data and are not written over.
constexpr int64_t kPdfShortestDocument = 20;

void TakeExisting(const PdfExistingDocument& doc, PdfWriterState* st) {
    st->table = doc.table;
    st->nextObject = doc.tableSize;
    st->firstNew = doc.tableSize;
    st->pages = doc.pages;
    st->pageCount = doc.pageCount;
    st->pagesTree = doc.pagesTree;
    st->root = doc.root;
    st->info = doc.info;
    st->idText = doc.idText;
    st->pagesTreeText = doc.pagesTreeText;
    st->existingStartXref = doc.startXref;
    st->existingPrev = doc.prev;
    st->appending = 1;
}

// A page the update adds carries no logical structure, so the document no
// longer meets PDF/A level A if it claimed it (as documents of earlier
// releases did): the claim in the metadata written again becomes level B.
// The letter is replaced in place, so the packet keeps its length.
void ClaimLevelB(std::string* metadata) {
    for (const char* claim : {"pdfaid:conformance=\"A\"", "pdfaid:conformance='A'", "<pdfaid:conformance>A<"}) {
        const size_t n = std::strlen(claim);
        for (size_t at = metadata->find(claim); at != std::string::npos; at = metadata->find(claim, at + n))
            (*metadata)[at + n - 2] = 'B';
    }
}

// The bytes from `from` to `to`: what the update replaces, kept to put back.
bool ReadTail(DocStream* stream, int64_t from, int64_t to, DocBytes* out) {
    out->resize(size_t(to > from ? to - from : 0));
    DocStream_Seek64(stream, from, 0);
    return out->empty() || DocStream_Read(out->data(), 1, out->size(), stream) == out->size();
}

// The update written into a memory stream of the given capacity.
EngineStatus BuildUpdate(const PdfPageInput& in, const PdfExistingDocument& doc, PdfWriterState* st,
                         DocBytes* out) {
    DocStream stream{};
    DocStream_Open(nullptr, "wb", &stream, out->data(), int32_t(out->size()));
    if (!doc.metadataText.empty()) {
        std::string metadata = doc.metadataText;
        ClaimLevelB(&metadata);
        PdfWriter_EmitExisting(st, &stream, doc.metadata, metadata);
    }
    const OutputBinarizeParams& p = in.params;
    PdfWriter_WriteDocumentObjects(&stream, in.pageWidth, in.pageHeight, in.page.xDpi, in.page.yDpi, st,
                                   p.pdfA, p.jpeg2000Page || p.jpeg2000Layers);
    EngineStatus status = PdfWriter_WritePageContent(in, st, &stream, st->pages[size_t(st->pageCount) - 1]);
    if (status == ENGINE_OK) status = PdfWriter_WritePagesXrefTrailer(&stream, st, p.pdfA);
    if (status != ENGINE_OK) return status;
    if (stream.overflow) {
        // Too small a guess: the stream counted what the update needs.
        out->clear();
        out->resize(size_t(stream.usedSize));
        return Engine_Error(ENGINE_SHORT_WRITE);
    }
    out->resize(size_t(stream.usedSize));
    return ENGINE_OK;
}

EngineStatus AppendImpl(const PdfPageInput& in, const char* path, uint8_t* buffer, int32_t* size,
                        int32_t* bytesWritten) {
    const int32_t capacity = size ? *size : 0;
    DocStream stream{};
    if (path) {
        // Only a file that does not exist may be created: "wb" on a file that
        // exists but cannot be opened for update would destroy it.
        struct stat info;
        if (stat(path, &info) != 0) return errno == ENOENT ? kPdfNoDocument : Engine_Error(ENGINE_CANNOT_CREATE);
        DocStream_Open(path, "rb+", &stream, nullptr, 0);
        if (!stream.isOpen) return Engine_Error(ENGINE_CANNOT_CREATE);
        DocStream_Seek64(&stream, 0, 2);
        const int64_t held = DocStream_Tell64(&stream);
        if (held <= kPdfShortestDocument) {
            DocStream_Close(&stream);
            return held == 0 ? kPdfNoDocument : Engine_Error(ENGINE_BAD_PDF);
        }
    } else {
        const int32_t held = DocStream_Open(nullptr, "rb+", &stream, buffer, capacity);
        if (held <= kPdfShortestDocument) return held <= 0 ? kPdfNoDocument : Engine_Error(ENGINE_BAD_PDF);
    }

    PdfExistingDocument doc;
    EngineStatus status = PdfRead_OpenForAppend(&stream, &doc, 1);
    PdfWriterState st;
    int64_t length = 0, insert = 0;
    DocBytes update, oldTail;
    if (status == ENGINE_OK) {
        TakeExisting(doc, &st);
        // A hybrid section's stream would not survive being written over.
        st.inPlace = doc.hybrid ? 0 : PdfWriter_UpdateInPlace(st);
        DocStream_Seek64(&stream, 0, 2);
        length = DocStream_Tell64(&stream);
        insert = st.inPlace ? st.table[size_t(st.pagesTree)].offset : length;
        st.base = insert;
        int64_t guess = kUpdateSlack + int64_t(doc.pagesTreeText.size()) + int64_t(doc.metadataText.size()) +
                        int64_t(in.page.height) * in.page.stride + 40 * int64_t(doc.tableSize);
        update.resize(size_t(std::min<int64_t>(guess, INT32_MAX)));
        PdfWriterState start = st;
        status = BuildUpdate(in, doc, &st, &update);
        if (status == ENGINE_SHORT_WRITE) {
            st = start;
            status = BuildUpdate(in, doc, &st, &update);
        }
    }
    if (status == ENGINE_OK && stream.file) {
        if (!ReadTail(&stream, insert, length, &oldTail)) status = Engine_Error(ENGINE_CANNOT_OPEN);
        else status = DocCommit_File(stream.file, insert, update, oldTail);
    } else if (status == ENGINE_OK) {
        status = DocCommit_Memory(buffer, capacity, stream.usedSize, insert, update, size);
    }
    if (DocStream_Close(&stream) != 0 && status == ENGINE_OK) status = Engine_Error(ENGINE_SHORT_WRITE);
    if (status == ENGINE_OK && path && size) *size = 0;
    if (status == ENGINE_OK && bytesWritten) *bytesWritten = int32_t(std::min<int64_t>(st.byteCount, INT32_MAX));
    return status;
}

}  // namespace

EngineStatus PdfWriter_AppendPage(const PdfPageInput& in, const char* path, uint8_t* buffer,
                                  int32_t* size, int32_t* bytesWritten) {
    try {
        return AppendImpl(in, path, buffer, size, bytesWritten);
    } catch (const std::bad_alloc&) {
        return Engine_Error(ENGINE_NO_MEMORY);
    }
}
