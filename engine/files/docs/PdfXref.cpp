// PdfXref.cpp: the pages tree, the cross-reference section, the trailer and
// the end marker that close every page the writer adds.
//
//   PdfWriter_UpdateInPlace, PdfWriter_WritePagesXrefTrailer, PdfWriter_WriteXrefEntry
//
// A new document gets one classic table from object 0; a page added to an
// existing document gets a section listing what changed, chained to the
// previous one through /Prev (or written over the newest update's tail).
// An update carries the existing /ID when it is well formed; a broken one is
// replaced (its first string kept when that parses), never copied.
#include <algorithm>
#include <cctype>

#include "engine/core/base/Mem.h"
#include "engine/files/docs/PdfRead.h"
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

// The existing pages tree text with the new page added to its /Kids and its
// /Count set to the new page count; -17 when "/Count" with its number,
// "/Kids" or the kids' brackets are missing.
EngineStatus PdfWriter_RewritePagesTree(const std::string& t, int32_t newPage, int32_t count,
                                        std::string* out) {
    size_t countAt = PdfRead_FindKey(t, "/Count"), kidsAt = PdfRead_FindKey(t, "/Kids");
    if (countAt == std::string::npos || kidsAt == std::string::npos) return Engine_Error(ENGINE_BAD_PDF);
    size_t digits = t.find_first_of("0123456789", countAt + 6);
    size_t open = t.find_first_not_of(" \t\r\n\f\x01", kidsAt + 5);
    if (digits == std::string::npos || open == std::string::npos || t[open] != '[')
        return Engine_Error(ENGINE_BAD_PDF);
    size_t close = t.find(']', open);
    if (close == std::string::npos) return Engine_Error(ENGINE_BAD_PDF);
    size_t after = t.find_first_not_of("0123456789", digits);
    if (after == std::string::npos) return Engine_Error(ENGINE_BAD_PDF);
    std::string kid = " " + std::to_string(newPage) + " 0 R ]";
    out->clear();
    if (countAt < kidsAt) {
        if (after > kidsAt) return Engine_Error(ENGINE_BAD_PDF);
        out->append(t, 0, digits);
        if (digits == 0 || t[digits - 1] != ' ') *out += ' ';
        *out += std::to_string(count);
        out->append(t, after, close - after);
        *out += kid;
        out->append(t, close + 1, std::string::npos);
    } else {
        if (digits < close) return Engine_Error(ENGINE_BAD_PDF);
        out->append(t, 0, close);
        *out += kid;
        out->append(t, close + 1, countAt + 6 - (close + 1));
        *out += " " + std::to_string(count) + " ";
        out->append(t, after, std::string::npos);
    }
    return ENGINE_OK;
}

namespace {

// One subsection per run of consecutive numbers in the sorted list.
void WriteRuns(DocStream* stream, PdfWriterState* st, std::vector<int32_t> numbers) {
    std::sort(numbers.begin(), numbers.end());
    numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
    for (size_t i = 0; i < numbers.size();) {
        size_t j = i + 1;
        while (j < numbers.size() && numbers[j] == numbers[j - 1] + 1) ++j;
        PdfWriter_WriteXrefEntry(stream, st, numbers[i], int32_t(j - i));
        i = j;
    }
}

bool IsPdfSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\0'; }

size_t SkipPdfSpace(const std::string& t, size_t at) {
    while (at < t.size() && IsPdfSpace(t[at])) ++at;
    return at;
}

// The end of the string object starting at `at` (a hexadecimal string, or a
// literal one with balanced parentheses and backslash escapes), or npos.
size_t StringObjectEnd(const std::string& t, size_t at) {
    if (at >= t.size()) return std::string::npos;
    if (t[at] == '<') {
        for (++at; at < t.size(); ++at) {
            if (t[at] == '>') return at + 1;
            if (!std::isxdigit(static_cast<unsigned char>(t[at])) && !IsPdfSpace(t[at])) break;
        }
        return std::string::npos;
    }
    if (t[at] != '(') return std::string::npos;
    int depth = 0;
    for (; at < t.size(); ++at) {
        if (t[at] == '\\') {
            ++at;
        } else if (t[at] == '(') {
            ++depth;
        } else if (t[at] == ')' && --depth == 0) {
            return at + 1;
        }
    }
    return std::string::npos;
}

// The /ID line of an update from the existing trailer's text ("/ID" up to
// its closing bracket): that text when it is an array of two strings; its
// first string, the permanent identifier, with a fresh second when only the
// first parses; a fresh pair when not even that does, so that a broken /ID
// never reaches the new trailer.
std::string UpdateIdLine(const std::string& idText) {
    const std::string fresh = "<" + PdfWriter_RandomHex(0) + ">";
    size_t at = SkipPdfSpace(idText, 3);
    if (idText.compare(0, 3, "/ID") != 0 || at >= idText.size() || idText[at] != '[')
        return "/ID[" + fresh + fresh + "]";
    const size_t first = SkipPdfSpace(idText, at + 1);
    const size_t firstEnd = StringObjectEnd(idText, first);
    if (firstEnd == std::string::npos) return "/ID[" + fresh + fresh + "]";
    const size_t secondEnd = StringObjectEnd(idText, SkipPdfSpace(idText, firstEnd));
    if (secondEnd != std::string::npos && SkipPdfSpace(idText, secondEnd) == idText.size()) return idText + "]";
    return "/ID[" + idText.substr(first, firstEnd - first) + fresh + "]";
}

}  // namespace

EngineStatus PdfWriter_WritePagesXrefTrailer(DocStream* stream, PdfWriterState* st, int32_t pdfA) {
    if (size_t(st->pagesTree) >= st->table.size()) st->table.resize(size_t(st->pagesTree) + 1000);
    std::string s;
    if (!st->appending) {
        st->table[size_t(st->pagesTree)] = PdfXrefEntry{st->base + DocStream_Tell64(stream), 0, 'n', 0};
        Line(s) << st->pagesTree << " 0 obj";
        Line(s) << "<<";
        Line(s) << "/Type /Pages";
        Line(s) << "/Kids[" << st->pages[0] << " 0 R]";
        Line(s) << "/Count 1";
        Line(s) << ">>";
        Line(s) << "endobj";
        Write(st, stream, s);
    } else {
        std::string tree;
        EngineStatus status = PdfWriter_RewritePagesTree(st->pagesTreeText, st->pages[size_t(st->pageCount) - 1],
                                                         st->pageCount, &tree);
        if (status != ENGINE_OK) return status;
        PdfWriter_EmitExisting(st, stream, st->pagesTree, tree);
    }

    int64_t xref = st->base + DocStream_Tell64(stream);
    s.clear();
    Line(s) << "xref";
    if (!st->appending) {
        Line(s) << "0 " << st->nextObject;
        s += "0000000000 65535 f \n";
        for (int32_t i = 1; i < st->nextObject; ++i) XrefLine(s, st->table[size_t(i)].offset, 0, 'n');
        Write(st, stream, s);
    } else {
        Write(st, stream, s);
        if (st->inPlace) {
            // Every entry of the replaced section and of this update.
            std::vector<int32_t> numbers;
            for (int32_t i = 0; i < st->nextObject; ++i)
                if (st->table[size_t(i)].section == 0 && st->table[size_t(i)].type != 0) numbers.push_back(i);
            WriteRuns(stream, st, numbers);
        } else {
            // The pages tree, any other object written again (the metadata),
            // then the new objects from the former /Size on.
            PdfWriter_WriteXrefEntry(stream, st, st->pagesTree, 1);
            for (int32_t n : st->rewritten)
                if (n != st->pagesTree) PdfWriter_WriteXrefEntry(stream, st, n, 1);
            if (st->nextObject > st->firstNew)
                PdfWriter_WriteXrefEntry(stream, st, st->firstNew, st->nextObject - st->firstNew);
        }
    }
    s.clear();
    Line(s) << "trailer";
    Line(s) << "<<";
    Line(s) << "/Size " << st->nextObject;
    Line(s) << "/Root " << st->root << " 0 R";
    if (st->info >= 0) Line(s) << "/Info " << st->info << " 0 R";
    if (!st->idText.empty()) {
        Line(s) << UpdateIdLine(st->idText);
    } else if (pdfA) {
        std::string id = PdfWriter_RandomHex(0);
        Line(s) << "/ID[<" << id << "><" << id << ">]";
    }
    int64_t prev = st->inPlace ? st->existingPrev : st->existingStartXref;
    if (st->appending && prev >= 0) Line(s) << "/Prev " << static_cast<long long>(prev);
    Line(s) << ">>";
    Line(s) << "startxref";
    Line(s) << static_cast<long long>(xref);
    Line(s) << "%%EOF";
    Write(st, stream, s);
    return ENGINE_OK;
}
