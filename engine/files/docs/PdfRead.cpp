// PdfRead.cpp: opening an existing PDF document for an incremental update.
//
// The newest cross-reference section is the one "startxref" names in the last
// 1024 bytes; older sections follow through /Prev. Values of newer sections
// win: an object listed in two sections keeps the newer offset, and /Root,
// /Info and /ID come from the newest trailer that has them. Objects are read
// by their offsets and must start with their own number, so a table that
// points elsewhere is refused rather than trusted.
#include "engine/files/docs/PdfRead.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <set>

#include "engine/core/base/Mem.h"

namespace {

constexpr size_t kTail = 1024;          // bytes searched for "startxref" and "%%EOF"
constexpr size_t kChunk = 65536;        // bytes read at a time while searching on
constexpr size_t kOverlap = 24;         // bytes repeated between chunks

bool IsSpace(uint8_t c) { return c == 0 || c == 1 || c == 9 || c == 10 || c == 12 || c == 13 || c == 32; }
bool IsDigit(uint8_t c) { return c >= '0' && c <= '9'; }
// Bytes that end a name: white space and the delimiters.
bool EndsName(uint8_t c) { return IsSpace(c) || std::strchr("()<>[]{}/%", c) != nullptr; }

size_t SkipSpace(const std::string& t, size_t p) {
    while (p < t.size() && IsSpace(uint8_t(t[p]))) ++p;
    return p;
}

// One reading pass over the stream; knows the document's length.
struct Reader {
    DocStream* stream;
    int64_t length;
    std::set<int64_t> visited;   // sections already read
};

int64_t StreamLength(DocStream* s) {
    if (!s->file) return s->usedSize;
    DocStream_Seek64(s, 0, 2);
    int64_t n = DocStream_Tell64(s);
    return n > 0 ? n : 0;
}

// Up to n bytes at offset; zero bytes become byte 1 so that text searches see
// one string.
std::string ReadAt(Reader& r, int64_t offset, size_t n) {
    std::string s;
    if (offset < 0 || offset >= r.length) return s;
    n = size_t(std::min<int64_t>(int64_t(n), r.length - offset));
    s.resize(n);
    DocStream_Seek64(r.stream, offset, 0);
    size_t got = DocStream_Read(s.data(), 1, n, r.stream);
    s.resize(got);
    for (char& c : s)
        if (c == 0) c = 1;
    return s;
}

// Raw bytes at offset (stream data: zero bytes stay); false when short.
bool ReadRaw(Reader& r, int64_t offset, int64_t n, std::vector<uint8_t>* out) {
    if (offset < 0 || n < 0 || offset > r.length || n > r.length - offset) return false;
    out->resize(size_t(n));
    DocStream_Seek64(r.stream, offset, 0);
    return n == 0 || DocStream_Read(out->data(), 1, size_t(n), r.stream) == size_t(n);
}

// Reads on from offset until `marker` is found (searching the text read so
// far) or `cap` bytes are read; the text holds everything read. Returns the
// marker's index or npos.
size_t ReadUntil(Reader& r, int64_t offset, const char* marker, int64_t cap, std::string* text) {
    text->clear();
    size_t from = 0;
    while (int64_t(text->size()) < cap) {
        size_t want = size_t(std::min<int64_t>(int64_t(kChunk), cap - int64_t(text->size())));
        std::string more = ReadAt(r, offset + int64_t(text->size()), want);
        text->append(more);
        size_t at = text->find(marker, from);
        if (at != std::string::npos) return at;
        if (more.size() < want || more.empty()) break;
        from = text->size() > kOverlap ? text->size() - kOverlap : 0;
    }
    return std::string::npos;
}

// Inflates a Flate stream of at most kPdfMaxInflated bytes (and at most 100
// times its compressed length). -10 when the data does not inflate.
EngineStatus Inflate(const std::vector<uint8_t>& in, std::vector<uint8_t>* out) {
    const int64_t cap = std::min<int64_t>(kPdfMaxInflated, 100 * int64_t(in.size()));
    out->clear();
    z_stream z{};
    if (inflateInit(&z) != Z_OK) return Engine_Error(ENGINE_NO_MEMORY);
    z.next_in = const_cast<Bytef*>(in.data());
    z.avail_in = uInt(in.size());
    size_t used = 0;
    int rc = Z_OK;
    for (;;) {
        if (used == out->size()) {
            if (int64_t(used) >= cap) break;   // more than a stream of this size may hold
            out->resize(size_t(std::min<int64_t>(cap, std::max<int64_t>(4096, 2 * int64_t(used)))));
        }
        z.next_out = out->data() + used;
        z.avail_out = uInt(out->size() - used);
        rc = inflate(&z, Z_NO_FLUSH);
        used = out->size() - z.avail_out;
        if (rc == Z_STREAM_END) break;
        if (rc != Z_OK && rc != Z_BUF_ERROR) break;
        if (z.avail_out != 0) break;   // the input ended before the stream did
    }
    inflateEnd(&z);
    out->resize(used);
    if (rc != Z_STREAM_END) return Engine_Error(ENGINE_DEGENERATE);
    return ENGINE_OK;
}

// The dictionary text at or after `from` (from its "<<" through its ">>").
bool Dictionary(const std::string& t, size_t from, std::string* dict, size_t* end) {
    size_t open = t.find("<<", from);
    if (open == std::string::npos) return false;
    size_t close = PdfRead_DictionaryEnd(t, open);
    if (close == std::string::npos) return false;
    *dict = t.substr(open, close - open);
    if (end) *end = close;
    return true;
}

// Table of /Size + 1000 zeroed entries, made by the first (newest) section.
EngineStatus MakeTable(Reader& r, PdfExistingDocument* doc, int64_t size) {
    if (!doc->table.empty()) return ENGINE_OK;
    if (size < 1 || size > kPdfMaxObjects || size > r.length) return Engine_Error(ENGINE_BAD_PDF);
    doc->table.assign(size_t(size) + 1000, PdfXrefEntry{0, 0, 0, 0});
    doc->tableSize = int32_t(size);
    return ENGINE_OK;
}

// /Root, /Info, /ID and /Prev of a trailer or cross-reference stream
// dictionary; newer values win.
void TakeTrailerValues(const std::string& dict, PdfExistingDocument* doc, int64_t* prev) {
    int32_t v = 0;
    if (doc->root < 0 && PdfRead_FindIntAfterKey(dict, "/Root", &v)) doc->root = v;
    if (doc->info < 0 && PdfRead_FindIntAfterKey(dict, "/Info", &v)) doc->info = v;
    size_t id = PdfRead_FindKey(dict, "/ID");
    if (doc->idText.empty() && id != std::string::npos) {
        size_t close = dict.find(']', id);
        if (close != std::string::npos && close - id < size_t(kPdfIdCapacity))
            doc->idText = dict.substr(id, close - id);
    }
    int64_t p = 0;
    *prev = PdfRead_FindInt64AfterKey(dict, "/Prev", &p) ? p : -1;
}

EngineStatus XrefChain(Reader& r, int64_t offset, PdfExistingDocument* doc, int32_t depth);

EngineStatus ContinueChain(Reader& r, int64_t prev, PdfExistingDocument* doc, int32_t depth) {
    if (depth == 0) doc->prev = prev;
    if (prev <= 0) return ENGINE_OK;
    return XrefChain(r, prev, doc, depth + 1);
}

// Stores one entry unless a newer section already set it. A hybrid file's
// stream also replaces the entries its own table marks free (that is how such
// a table hides compressed objects from older readers).
void Store(PdfExistingDocument* doc, int64_t number, int64_t offset, int64_t generation, char type,
           int32_t depth, bool overFree = false) {
    if (number < 0 || number >= doc->tableSize) return;
    PdfXrefEntry& e = doc->table[size_t(number)];
    if (e.type != 0 && !(overFree && e.type == 'f' && e.section == depth && type == 'n')) return;
    e = PdfXrefEntry{offset, int32_t(std::clamp<int64_t>(generation, 0, 65535)), type, depth};
}

// One classic table: subsection headers, each followed by count entries of
// exactly 20 bytes. -17 when a count claims more entries than the text holds.
EngineStatus XrefSection(const std::string& t, PdfExistingDocument* doc, int32_t depth) {
    size_t p = 0;
    for (;;) {
        while (p < t.size() && !IsDigit(uint8_t(t[p]))) ++p;
        if (p >= t.size()) return ENGINE_OK;
        int64_t first = PdfRead_NextInt64(t, &p);
        while (p < t.size() && !IsDigit(uint8_t(t[p]))) ++p;
        int64_t count = PdfRead_NextInt64(t, &p);
        if (first < 0 || count < 0) return Engine_Error(ENGINE_BAD_PDF);
        while (p < t.size() && !IsDigit(uint8_t(t[p]))) ++p;
        if (count == 0) continue;
        // Entries are 20 bytes; the last may lack its line end.
        if (p >= t.size() || count > int64_t(t.size() - p + 2) / 20) return Engine_Error(ENGINE_BAD_PDF);
        for (int64_t i = 0; i < count; ++i, p += 20) {
            if (p + 18 > t.size()) return Engine_Error(ENGINE_BAD_PDF);
            size_t q = 0, g = 0;
            int64_t offset = PdfRead_NextInt64(t.substr(p, 10), &q);
            int64_t generation = PdfRead_NextInt64(t.substr(p + 11, 5), &g);
            char type = t[p + 17];
            if (offset < 0 || generation < 0 || (type != 'n' && type != 'f'))
                return Engine_Error(ENGINE_BAD_PDF);
            Store(doc, first + i, offset, generation, type, depth);
        }
    }
}

uint64_t BigEndian(const uint8_t* p, int32_t n) {
    uint64_t v = 0;
    for (int32_t i = 0; i < n; ++i) v = (v << 8) | p[i];
    return v;
}

// One cross-reference stream; `chained` 0 for the stream a classic trailer
// names with /XRefStm, whose entries fill what the table left unset and
// whose dictionary adds nothing to the trailer's.
EngineStatus XrefStream(Reader& r, int64_t offset, PdfExistingDocument* doc, int32_t depth, bool chained = true) {
    std::string head;
    size_t streamAt = ReadUntil(r, offset, "stream", kPdfMaxObjectText, &head);
    std::string dict;
    size_t dictEnd = 0;
    if (!Dictionary(head, 0, &dict, &dictEnd) || streamAt == std::string::npos)
        return Engine_Error(ENGINE_BAD_PDF);
    if (PdfRead_FindKey(dict, "/Encrypt") != std::string::npos) return Engine_Error(ENGINE_ENCRYPTED_PDF);
    if (PdfRead_FindKey(dict, "/XRef") == std::string::npos) return Engine_Error(ENGINE_BAD_PDF);
    streamAt = head.find("stream", dictEnd);
    if (streamAt == std::string::npos) return Engine_Error(ENGINE_BAD_PDF);
    size_t data = streamAt + 6;
    while (data < head.size() && (head[data] == '\r' || head[data] == '\n')) ++data;

    int64_t length = -1, size = -1;
    if (!PdfRead_FindInt64AfterKey(dict, "/Length", &length) || !PdfRead_FindInt64AfterKey(dict, "/Size", &size) ||
        PdfRead_FindKey(dict, "/FlateDecode") == std::string::npos)
        return Engine_Error(ENGINE_BAD_PDF);
    size_t w = PdfRead_FindKey(dict, "/W");
    int64_t widths[3];
    if (w == std::string::npos || PdfRead_BracketInts(dict.substr(w), 3, widths) != ENGINE_OK)
        return Engine_Error(ENGINE_BAD_PDF);
    for (int64_t width : widths)
        if (width < 0 || width > 8) return Engine_Error(ENGINE_BAD_PDF);
    const int32_t w1 = int32_t(widths[0]), w2 = int32_t(widths[1]), w3 = int32_t(widths[2]);
    const int32_t row = w1 + w2 + w3;
    if (row == 0) return Engine_Error(ENGINE_BAD_PDF);

    EngineStatus st = MakeTable(r, doc, size);
    if (st != ENGINE_OK) return st;

    std::vector<uint8_t> packed, rows;
    if (!ReadRaw(r, offset + int64_t(data), length, &packed)) return Engine_Error(ENGINE_BAD_PDF);
    st = Inflate(packed, &rows);
    if (st != ENGINE_OK) return st;

    int32_t columns = 0, predictor = 0;
    size_t parms = PdfRead_FindKey(dict, "/DecodeParms");
    std::string parmsDict;
    if (parms != std::string::npos && Dictionary(dict, parms, &parmsDict, nullptr)) {
        PdfRead_FindIntAfterKey(parmsDict, "/Predictor", &predictor);
        if (PdfRead_FindIntAfterKey(parmsDict, "/Columns", &columns) && columns > 0) {
            if (predictor >= 10 && predictor <= 15) {
                st = PdfRead_PngPredictor(&rows, columns);
                if (st != ENGINE_OK) return st;
            } else if (predictor > 1) {
                return Engine_Error(ENGINE_BAD_PDF);
            }
        }
    }

    // The subsections: every /Index pair, or objects 0 to /Size - 1.
    std::vector<std::pair<int64_t, int64_t>> ranges;
    size_t index = PdfRead_FindKey(dict, "/Index");
    if (index != std::string::npos) {
        size_t open = dict.find('[', index), close = dict.find(']', index);
        if (open == std::string::npos || close == std::string::npos || close < open)
            return Engine_Error(ENGINE_BAD_PDF);
        std::string list = dict.substr(open + 1, close - open - 1);
        size_t p = 0;
        for (;;) {
            int64_t first = PdfRead_NextInt64(list, &p), count = PdfRead_NextInt64(list, &p);
            if (first < 0 || count < 0) break;
            ranges.push_back({first, count});
        }
    } else {
        ranges.push_back({0, size});
    }
    size_t at = 0;
    for (const auto& [first, count] : ranges) {
        for (int64_t k = 0; k < count; ++k, at += size_t(row)) {
            if (at + size_t(row) > rows.size()) goto done;   // rows only inside the data
            const uint8_t* p = rows.data() + at;
            uint64_t type = w1 ? BigEndian(p, w1) : 1;
            uint64_t f2 = BigEndian(p + w1, w2), f3 = BigEndian(p + w1 + w2, w3);
            if (type == 1 && f2 <= uint64_t(INT64_MAX)) {
                Store(doc, first + k, int64_t(f2), int64_t(std::min<uint64_t>(f3, 65535)), 'n', depth, !chained);
            } else if (type == 2 && f2 >= 1 && f2 < uint64_t(doc->tableSize)) {
                // In object stream f2 at index f3: kept as minus the stream's number.
                Store(doc, first + k, -int64_t(f2), int64_t(std::min<uint64_t>(f3, 65535)), 'n', depth, !chained);
            } else if (type == 1 || type == 2) {
                Store(doc, first + k, 0, 0, 'f', depth);   // points nowhere usable
            } else {
                // Free and unknown types: offset and generation as read.
                Store(doc, first + k, int64_t(std::min<uint64_t>(f2, uint64_t(INT64_MAX))),
                      int64_t(std::min<uint64_t>(f3, 65535)), 'f', depth);
            }
        }
    }
done:
    if (!chained) return ENGINE_OK;
    int64_t prev = -1;
    TakeTrailerValues(dict, doc, &prev);
    return ContinueChain(r, prev, doc, depth);
}

EngineStatus XrefChain(Reader& r, int64_t offset, PdfExistingDocument* doc, int32_t depth) {
    if (depth >= kPdfMaxSections || offset < 0 || offset >= r.length || !r.visited.insert(offset).second)
        return Engine_Error(ENGINE_BAD_PDF);
    std::string head = ReadAt(r, offset, kTail);
    size_t skip = SkipSpace(head, 0);
    offset += int64_t(skip);
    if (head.compare(skip, 4, "xref") != 0) return XrefStream(r, offset, doc, depth);

    std::string section;
    // A section holds at most one 20-byte entry per object the format allows.
    const int64_t sectionCap = std::min<int64_t>(r.length - offset, 20 * int64_t(kPdfMaxObjects) + int64_t(kChunk));
    size_t trailer = ReadUntil(r, offset, "trailer", sectionCap, &section);
    if (trailer == std::string::npos) return Engine_Error(ENGINE_BAD_PDF);
    std::string tail = ReadAt(r, offset + int64_t(trailer), kChunk);
    std::string dict;
    if (!Dictionary(tail, 0, &dict, nullptr)) return Engine_Error(ENGINE_BAD_PDF);
    if (PdfRead_FindKey(dict, "/Encrypt") != std::string::npos) return Engine_Error(ENGINE_ENCRYPTED_PDF);
    int64_t size = -1;
    if (doc->table.empty() && !PdfRead_FindInt64AfterKey(dict, "/Size", &size)) return Engine_Error(ENGINE_BAD_PDF);
    EngineStatus st = MakeTable(r, doc, size);
    if (st != ENGINE_OK) return st;
    st = XrefSection(section.substr(4, trailer - 4), doc, depth);
    if (st != ENGINE_OK) return st;
    // A hybrid file keeps its compressed objects in a stream the trailer names.
    int64_t hybrid = -1;
    if (PdfRead_FindInt64AfterKey(dict, "/XRefStm", &hybrid)) {
        if (hybrid >= r.length || !r.visited.insert(hybrid).second) return Engine_Error(ENGINE_BAD_PDF);
        st = XrefStream(r, hybrid, doc, depth, false);
        if (st != ENGINE_OK) return st;
        if (depth == 0) doc->hybrid = 1;
    }
    int64_t prev = -1;
    TakeTrailerValues(dict, doc, &prev);
    return ContinueChain(r, prev, doc, depth);
}

// An object out of the object stream at `offset`.
EngineStatus ObjectStream(Reader& r, int32_t number, int32_t holder, int64_t offset, std::string* text) {
    std::string head;
    size_t streamAt = ReadUntil(r, offset, "stream", kPdfMaxObjectText, &head);
    std::string dict;
    size_t dictEnd = 0;
    size_t p0 = SkipSpace(head, 0);
    if (streamAt == std::string::npos || p0 >= head.size() || !IsDigit(uint8_t(head[p0])) ||
        PdfRead_NextInt(head, &p0) != holder ||
        !Dictionary(head, 0, &dict, &dictEnd))
        return Engine_Error(ENGINE_BAD_PDF);
    streamAt = head.find("stream", dictEnd);
    if (streamAt == std::string::npos) return Engine_Error(ENGINE_BAD_PDF);
    size_t data = streamAt + 6;
    while (data < head.size() && (head[data] == '\r' || head[data] == '\n')) ++data;
    int64_t length = -1, first = -1, n = -1;
    if (PdfRead_FindKey(dict, "/ObjStm") == std::string::npos ||
        PdfRead_FindKey(dict, "/FlateDecode") == std::string::npos ||
        !PdfRead_FindInt64AfterKey(dict, "/Length", &length) || !PdfRead_FindInt64AfterKey(dict, "/First", &first) ||
        !PdfRead_FindInt64AfterKey(dict, "/N", &n))
        return Engine_Error(ENGINE_BAD_PDF);
    std::vector<uint8_t> packed, bytes;
    if (!ReadRaw(r, offset + int64_t(data), length, &packed)) return Engine_Error(ENGINE_BAD_PDF);
    EngineStatus st = Inflate(packed, &bytes);
    if (st != ENGINE_OK) return st;
    const int64_t size = int64_t(bytes.size());
    // Each pair takes at least four bytes ("1 0 ") of the header before /First.
    if (first < 0 || first > size || n < 0 || n > first / 4 + 1) return Engine_Error(ENGINE_BAD_PDF);
    std::string header(bytes.begin(), bytes.begin() + first);
    size_t p = 0;
    int64_t previous = -1, start = -1, end = -1;
    for (int64_t i = 0; i < n; ++i) {
        int64_t object = PdfRead_NextInt64(header, &p), at = PdfRead_NextInt64(header, &p);
        if (object < 0 || at < 0 || at <= previous || first + at > size) return Engine_Error(ENGINE_BAD_PDF);
        if (start >= 0 && end < 0) end = first + at;
        if (object == number && start < 0) start = first + at;
        previous = at;
    }
    if (start < 0) return Engine_Error(ENGINE_BAD_PDF);
    if (end < 0) end = size;
    if (end - start > kPdfMaxObjectText) return Engine_Error(ENGINE_BAD_PDF);
    text->clear();
    text->append(std::to_string(number)).append(" 0 obj ");
    text->append(reinterpret_cast<const char*>(bytes.data()) + start, size_t(end - start));
    text->append(" endobj\n");
    return ENGINE_OK;
}

EngineStatus ObjectText(Reader& r, const PdfExistingDocument& doc, int32_t number, std::string* text) {
    if (number < 0 || number >= doc.tableSize) return Engine_Error(ENGINE_BAD_PDF);
    const PdfXrefEntry& e = doc.table[size_t(number)];
    if (e.type != 'n') return Engine_Error(ENGINE_BAD_PDF);
    if (e.offset < 0) {
        // The holder must itself be a plain object: no chains of object streams.
        int64_t holder = -e.offset;
        if (holder >= doc.tableSize) return Engine_Error(ENGINE_BAD_PDF);
        const PdfXrefEntry& h = doc.table[size_t(holder)];
        if (h.type != 'n' || h.offset < 0) return Engine_Error(ENGINE_BAD_PDF);
        return ObjectStream(r, number, int32_t(holder), h.offset, text);
    }
    size_t end = ReadUntil(r, e.offset, "endobj", kPdfMaxObjectText, text);
    size_t p = SkipSpace(*text, 0);
    if (end == std::string::npos || p >= text->size() || !IsDigit(uint8_t((*text)[p])) ||
        PdfRead_NextInt(*text, &p) != number)
        return Engine_Error(ENGINE_BAD_PDF);
    text->resize(std::min(text->size(), end + 7));
    return ENGINE_OK;
}

// Whether the catalog carries forms or signatures (an update must not touch
// what a signature covers beyond adding the page).
bool MayBeSigned(const std::string& catalog) {
    return PdfRead_FindKey(catalog, "/AcroForm") != std::string::npos ||
           PdfRead_FindKey(catalog, "/Perms") != std::string::npos;
}

EngineStatus OpenImpl(DocStream* stream, PdfExistingDocument* doc, int32_t updateDate, std::time_t now) {
    *doc = PdfExistingDocument{};
    Reader r{stream, StreamLength(stream), {}};
    if (r.length <= 20) {
        doc->table.assign(1000, PdfXrefEntry{0, 0, 0, 0});
        doc->pages.assign(1, 0);
        return ENGINE_OK;
    }
    int64_t tailAt = std::max<int64_t>(0, r.length - int64_t(kTail));
    std::string tail = ReadAt(r, tailAt, kTail);
    size_t eof = tail.rfind("%%EOF"), sx = tail.rfind("startxref");
    if (eof == std::string::npos || sx == std::string::npos) return Engine_Error(ENGINE_BAD_PDF);
    size_t p = sx + 9;
    doc->startXref = PdfRead_NextInt64(tail, &p);
    if (doc->startXref < 0) return Engine_Error(ENGINE_BAD_PDF);

    EngineStatus st = XrefChain(r, doc->startXref, doc, 0);
    if (st != ENGINE_OK) return st;

    st = ObjectText(r, *doc, doc->root, &doc->catalogText);
    if (st != ENGINE_OK) return st;
    if (!PdfRead_FindIntAfterKey(doc->catalogText, "/Pages", &doc->pagesTree)) return Engine_Error(ENGINE_BAD_PDF);
    PdfRead_FindIntAfterKey(doc->catalogText, "/Metadata", &doc->metadata);
    PdfRead_FindIntAfterKey(doc->catalogText, "/StructTreeRoot", &doc->structTreeRoot);
    st = ObjectText(r, *doc, doc->pagesTree, &doc->pagesTreeText);
    if (st != ENGINE_OK) return st;
    if (doc->structTreeRoot >= 0) {
        st = ObjectText(r, *doc, doc->structTreeRoot, &doc->structTreeText);
        if (st != ENGINE_OK) return st;
        int32_t k = -1, parents = -1;
        if (PdfRead_FindIntAfterKey(doc->structTreeText, "/K", &k)) {
            st = ObjectText(r, *doc, k, &doc->structKText);
            if (st != ENGINE_OK) return st;
        }
        if (PdfRead_FindIntAfterKey(doc->structTreeText, "/ParentTree", &parents)) {
            st = ObjectText(r, *doc, parents, &doc->parentTreeText);
            if (st != ENGINE_OK) return st;
        }
    }
    // Every page is an object of its own: a count beyond /Size is not a count.
    if (!PdfRead_FindIntAfterKey(doc->pagesTreeText, "/Count", &doc->pageCount) ||
        doc->pageCount > doc->tableSize)
        return Engine_Error(ENGINE_BAD_PDF);
    st = PdfRead_ParseKids(&doc->pages, doc->pageCount, doc->pagesTreeText);
    if (st != ENGINE_OK) return st;

    if (doc->metadata >= 0 && updateDate == 1 && !MayBeSigned(doc->catalogText)) {
        std::string meta;
        if (ObjectText(r, *doc, doc->metadata, &meta) == ENGINE_OK &&
            doc->table[size_t(doc->metadata)].offset >= 0 && PdfRead_UpdateModifyDate(&meta, now))
            doc->metadataText = meta;
    }
    for (int32_t i = 0; i < doc->tableSize; ++i) {
        PdfXrefEntry& e = doc->table[size_t(i)];
        if (e.offset == 0 && e.generation == 0 && e.type == 0) e.section = -1;
    }
    return ENGINE_OK;
}

}  // namespace

EngineStatus PdfRead_OpenForAppend(DocStream* stream, PdfExistingDocument* doc, int32_t updateDate,
                                   std::time_t now) {
    if (!stream || !doc || !stream->isOpen) return Engine_Error(ENGINE_BAD_ARGUMENT);
    try {
        return OpenImpl(stream, doc, updateDate, now);
    } catch (const std::bad_alloc&) {
        return Engine_Error(ENGINE_NO_MEMORY);
    }
}

EngineStatus PdfRead_ObjectText(DocStream* stream, const PdfExistingDocument& doc, int32_t number,
                                std::string* text) {
    if (!stream || !text) return Engine_Error(ENGINE_BAD_ARGUMENT);
    Reader r{stream, StreamLength(stream), {}};
    try {
        return ObjectText(r, doc, number, text);
    } catch (const std::bad_alloc&) {
        return Engine_Error(ENGINE_NO_MEMORY);
    }
}

EngineStatus PdfRead_ParseKids(std::vector<int32_t>* pages, int32_t count, const std::string& text) {
    size_t kids = PdfRead_FindKey(text, "/Kids");
    if (kids == std::string::npos || count < 0) return Engine_Error(ENGINE_BAD_PDF);
    size_t open = SkipSpace(text, kids + 5);
    if (open >= text.size() || text[open] != '[') return Engine_Error(ENGINE_BAD_PDF);
    size_t close = text.find(']', open);
    if (close == std::string::npos) return Engine_Error(ENGINE_BAD_PDF);
    std::string list = text.substr(open + 1, close - open - 1);
    pages->assign(size_t(count) + 1, 0);
    size_t p = 0;
    for (int32_t i = 0; i < count; ++i) {
        // number, generation, "R"
        int32_t number = PdfRead_NextInt(list, &p);
        if (number < 0) break;
        PdfRead_NextInt(list, &p);
        size_t r = list.find('R', p);
        if (r == std::string::npos) break;
        p = r + 1;
        (*pages)[size_t(i)] = number;
    }
    return ENGINE_OK;
}

bool PdfRead_UpdateModifyDate(std::string* text, std::time_t now) {
    static const char kOpen[] = "<xap:ModifyDate>", kClose[] = "</xap:ModifyDate>";
    std::string dict;
    size_t dictEnd = 0;
    if (!Dictionary(*text, 0, &dict, &dictEnd)) return false;
    // Compressed metadata cannot be edited as text.
    if (PdfRead_FindKey(dict, "/Filter") != std::string::npos) return false;
    size_t open = text->find(kOpen, dictEnd);
    if (open == std::string::npos) return false;
    open += sizeof kOpen - 1;
    size_t close = text->find(kClose, open);
    if (close == std::string::npos || close - open < 20) return false;
    std::tm t{};
    gmtime_r(&now, &t);
    char date[32];
    std::snprintf(date, sizeof date, "%04d-%02d-%02dT%02d:%02d:%02dZ", (t.tm_year + 1900) % 10000,
                  t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
    text->replace(open, 20, date, 20);
    std::fill(text->begin() + long(open + 20), text->begin() + long(close), ' ');
    return true;
}

size_t PdfRead_FindKey(const std::string& text, const char* key, size_t from) {
    size_t n = std::strlen(key);
    for (size_t at = text.find(key, from); at != std::string::npos; at = text.find(key, at + 1)) {
        if (at + n >= text.size() || EndsName(uint8_t(text[at + n]))) return at;
    }
    return std::string::npos;
}

int32_t PdfRead_FindInt64AfterKey(const std::string& text, const char* key, int64_t* value) {
    size_t at = PdfRead_FindKey(text, key);
    if (at == std::string::npos) return 0;
    size_t p = SkipSpace(text, at + std::strlen(key));
    if (p >= text.size() || !IsDigit(uint8_t(text[p]))) return 0;
    int64_t v = PdfRead_NextInt64(text, &p);
    if (v < 0) return 0;
    *value = v;
    return 1;
}

int32_t PdfRead_FindIntAfterKey(const std::string& text, const char* key, int32_t* value) {
    int64_t v = 0;
    if (!PdfRead_FindInt64AfterKey(text, key, &v) || v > INT32_MAX) return 0;
    *value = int32_t(v);
    return 1;
}

EngineStatus PdfRead_BracketInts(const std::string& text, int32_t n, int64_t* values) {
    if (n < 1 || n > 3) return Engine_Error(ENGINE_BAD_ARGUMENT);
    size_t open = text.find('[');
    if (open == std::string::npos) return Engine_Error(ENGINE_BAD_ARGUMENT);
    size_t close = text.find(']', open);
    if (close == std::string::npos) return Engine_Error(ENGINE_BAD_ARGUMENT);
    std::string inside = text.substr(open + 1, close - open - 1);
    size_t p = 0;
    for (int32_t i = 0; i < n; ++i) {
        values[i] = PdfRead_NextInt64(inside, &p);
        if (values[i] < 0) return Engine_Error(ENGINE_BAD_ARGUMENT);
    }
    return ENGINE_OK;
}

EngineStatus PdfRead_BracketText(const std::string& text, char* out, int32_t capacity) {
    size_t open = text.find('[');
    size_t close = open == std::string::npos ? open : text.find(']', open);
    if (close == std::string::npos || !out || capacity < 1) return Engine_Error(ENGINE_BAD_ARGUMENT);
    size_t n = close - open - 1;
    if (n + 1 > size_t(capacity)) return Engine_Error(ENGINE_BAD_ARGUMENT);
    std::memcpy(out, text.data() + open + 1, n);
    out[n] = 0;
    return ENGINE_OK;
}

EngineStatus PdfRead_PngPredictor(std::vector<uint8_t>* data, int32_t columns) {
    if (columns < 1) return Engine_Error(ENGINE_BAD_PDF);
    const size_t in = size_t(columns) + 1, rows = data->size() / in;
    std::vector<uint8_t> out(rows * size_t(columns));
    for (size_t y = 0; y < rows; ++y) {
        const uint8_t* src = data->data() + y * in;
        uint8_t* dst = out.data() + y * size_t(columns);
        const uint8_t* up = y ? dst - columns : nullptr;
        for (size_t x = 0; x < size_t(columns); ++x) {
            int a = x ? dst[x - 1] : 0, b = up ? up[x] : 0, c = (x && up) ? up[x - 1] : 0;
            int v = src[1 + x];
            switch (src[0]) {
            case 0: break;
            case 1: v += a; break;
            case 2: v += b; break;
            case 3: v += (a + b) / 2; break;
            case 4: {
                int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
                v += (pa <= pb && pa <= pc) ? a : pb <= pc ? b : c;
                break;
            }
            default: return Engine_Error(ENGINE_BAD_PDF);
            }
            dst[x] = uint8_t(v);
        }
    }
    *data = std::move(out);
    return ENGINE_OK;
}

int64_t PdfRead_NextInt64(const std::string& text, size_t* pos) {
    size_t p = *pos;
    while (p < text.size() && !IsDigit(uint8_t(text[p]))) ++p;
    if (p >= text.size()) {
        *pos = p;
        return -1;
    }
    int64_t v = 0;
    bool fits = true;
    for (; p < text.size() && IsDigit(uint8_t(text[p])); ++p) {
        if (v > (INT64_MAX - 9) / 10) fits = false;
        else v = v * 10 + (text[p] - '0');
    }
    *pos = p;
    return fits ? v : -1;
}

int32_t PdfRead_NextInt(const std::string& text, size_t* pos) {
    int64_t v = PdfRead_NextInt64(text, pos);
    return v > INT32_MAX ? -1 : int32_t(v);
}

size_t PdfRead_DictionaryEnd(const std::string& t, size_t open) {
    int depth = 0;
    for (size_t p = open; p < t.size(); ++p) {
        char c = t[p];
        if (c == '<' && p + 1 < t.size() && t[p + 1] == '<') {
            ++depth;
            ++p;
        } else if (c == '>' && p + 1 < t.size() && t[p + 1] == '>') {
            ++p;
            if (--depth == 0) return p + 1;
        } else if (c == '<') {
            size_t close = t.find('>', p);   // a hexadecimal string
            if (close == std::string::npos) return std::string::npos;
            p = close;
        } else if (c == '(') {
            int nest = 1;   // a literal string: nested brackets, backslash escapes
            for (++p; p < t.size() && nest > 0; ++p) {
                if (t[p] == '\\') ++p;
                else if (t[p] == '(') ++nest;
                else if (t[p] == ')') --nest;
            }
            if (nest > 0) return std::string::npos;
            --p;
        } else if (c == '%') {
            size_t eol = t.find_first_of("\r\n", p);   // a comment
            if (eol == std::string::npos) return std::string::npos;
            p = eol;
        }
    }
    return std::string::npos;
}
