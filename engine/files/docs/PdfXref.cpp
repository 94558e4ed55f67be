// PdfXref.cpp: the pages tree, the cross-reference section, the trailer and
// the end marker that close every page the writer adds.
//
//   PdfWriter_UpdateInPlace, PdfWriter_WritePagesXrefTrailer, PdfWriter_WriteXrefEntry
//
// A new document gets one classic table from object 0; a page added to an
// existing document gets a section listing what changed, chained to the
// previous one through /Prev (or written over the newest update's tail).
#include "engine/core/Mem.h"
#include "engine/files/docs/PdfText.h"
#include "engine/files/docs/PdfWriter.h"

using pdftext::Line;

namespace {

void Write(PdfWriterState* st, DocStream* stream, const std::string& s) {
    DocStream_Write(s.data(), 1, s.size(), stream);
    st->byteCount += int64_t(s.size());
}

void XrefLine(std::string& s, int64_t offset, int32_t generation, char kind) {
    pdftext::Padded(s, offset, 10);
    s += ' ';
    pdftext::Padded(s, generation, 5);
    s += ' ';
    s += kind;
    s += " \n";
}

}  // namespace

int32_t PdfWriter_UpdateInPlace(const PdfWriterState& st) {
    const auto& t = st.table;
    size_t tree = size_t(st.pagesTree);
    if (tree >= t.size() || t[tree].section != 0 || t[tree].offset < 0) return 0;
    size_t largest = 0;
    for (size_t i = 0; i < t.size() && i < size_t(st.firstNew); ++i) {
        if (t[i].section == 0 && t[i].offset < 0) return 0;   // in an object stream
        if (t[i].offset > t[largest].offset) largest = i;
    }
    return largest == tree ? 1 : 0;
}

void PdfWriter_WriteXrefEntry(DocStream* stream, PdfWriterState* st, int32_t first, int32_t count) {
    std::string s;
    Line(s) << first << " " << count;
    for (int32_t i = first; i < first + count; ++i) {
        const PdfXrefEntry& e = st->table[size_t(i)];
        XrefLine(s, e.offset, e.generation, (e.type == 'f' || e.type == 'F') ? 'f' : 'n');
    }
    Write(st, stream, s);
}

EngineStatus PdfWriter_WritePagesXrefTrailer(DocStream* stream, PdfWriterState* st, int32_t pdfA) {
    if (size_t(st->pagesTree) >= st->table.size()) st->table.resize(size_t(st->pagesTree) + 1000);
    std::string s;
    if (st->pageCount != 1 || !st->pagesTreeText.empty()) {
        // Pages added to an existing document need its pages tree text, which
        // only the reader of existing documents provides.
        return Engine_Error(ENGINE_BAD_PDF);
    }
    st->table[size_t(st->pagesTree)] = PdfXrefEntry{DocStream_Tell64(stream), 0, 'n', 0};
    Line(s) << st->pagesTree << " 0 obj";
    Line(s) << "<<";
    Line(s) << "/Type /Pages";
    Line(s) << "/Kids[" << st->pages[0] << " 0 R]";
    Line(s) << "/Count 1";
    Line(s) << ">>";
    Line(s) << "endobj";
    Write(st, stream, s);

    int64_t xref = DocStream_Tell64(stream);
    s.clear();
    Line(s) << "xref";
    Line(s) << "0 " << st->nextObject;
    s += "0000000000 65535 f \n";
    for (int32_t i = 1; i < st->nextObject; ++i) XrefLine(s, st->table[size_t(i)].offset, 0, 'n');
    Line(s) << "trailer";
    Line(s) << "<<";
    Line(s) << "/Size " << st->nextObject;
    Line(s) << "/Root " << st->root << " 0 R";
    if (pdfA) {
        if (!st->idText.empty()) {
            Line(s) << st->idText << "]";
        } else {
            std::string id = PdfWriter_RandomHex(0);
            Line(s) << "/ID[<" << id << "><" << id << ">]";
        }
    }
    Line(s) << ">>";
    Line(s) << "startxref";
    Line(s) << static_cast<long long>(xref);
    Line(s) << "%%EOF";
    Write(st, stream, s);
    return ENGINE_OK;
}
