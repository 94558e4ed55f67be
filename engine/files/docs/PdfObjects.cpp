// PdfObjects.cpp: the objects a new document gets once, and the page object.
//
//   PdfWriter_EmitObject, PdfWriter_WriteDocumentObjects,
//   PdfWriter_BuildXmpPacket, PdfWriter_RandomHex
//
// Document identifiers (the XMP DocumentID and the trailer's /ID) come from a
// generator local to this file, seeded once per process from the clock and
// the system's entropy source, so two documents written in the same second
// still get different identifiers and the host's rand() state is untouched.
#include <mutex>
#include <random>

#include "engine/files/docs/PdfText.h"
#include "engine/files/docs/PdfWriter.h"

using pdftext::Fix;
using pdftext::Line;

namespace {

// Namespace names of the XMP packet, fixed by the RDF, Dublin Core, XMP and
// PDF/A identification schemas.
constexpr const char* kRdfNamespace = "http://www.w3.org/1999/02/22-rdf-syntax-ns#";
constexpr const char* kDcNamespace = "http://purl.org/dc/elements/1.1/";
constexpr const char* kXapNamespace = "http://ns.adobe.com/xap/1.0/";
constexpr const char* kXapMMNamespace = "http://ns.adobe.com/xap/1.0/mm/";
constexpr const char* kPdfaIdNamespace = "http://www.aiim.org/pdfa/ns/id/";

// The closing Z declares UTC, so t has to come from gmtime_r rather than local time. tm_year
// counts from 1900 and tm_mon from 0: 124 and 0 become year 2024, month 1.
void XmpDate(std::string& s, const std::tm& t) {
    pdftext::Padded(s, t.tm_year + 1900, 4);
    s += '-';
    pdftext::Padded(s, t.tm_mon + 1, 2);
    s += '-';
    pdftext::Padded(s, t.tm_mday, 2);
    s += 'T';
    pdftext::Padded(s, t.tm_hour, 2);
    s += ':';
    pdftext::Padded(s, t.tm_min, 2);
    s += ':';
    pdftext::Padded(s, t.tm_sec, 2);
    s += 'Z';
}

// Does not claim the number. PdfWriter_EmitObject records the text under st->nextObject, so a
// header for that function must carry exactly that value.
std::string ObjectHeader(int32_t number) {
    std::string s;
    Line(s) << number << " 0 obj";
    return s;
}

// Writes an object whose whole value is the integer 0, which uses up one number so that the
// objects after it land on the numbers expected of them.
void EmitPlaceholder(PdfWriterState* st, DocStream* stream) {
    std::string s = ObjectHeader(st->nextObject);
    s += "0\nendobj\n";
    PdfWriter_EmitObject(st, stream, s);
}

}  // namespace

// The text must already begin with the number st->nextObject holds on entry; it is not checked
// here. The offset is taken before the write, so it points at the object's first byte. Stream data
// may be written after the call, provided the writer adds its size to byteCount.
void PdfWriter_EmitObject(PdfWriterState* st, DocStream* stream, const std::string& text) {
    size_t number = size_t(st->nextObject);
    // Growing 1000 entries past the number keeps resizes rare: object 1 on an empty table makes
    // 1001 entries, good up to number 1000.
    if (st->table.size() <= number) st->table.resize(number + 1000, PdfXrefEntry{0, 0, 0, 0});
    st->table[number] = PdfXrefEntry{st->base + DocStream_Tell64(stream), 0, 'n', 0};
    ++st->nextObject;
    DocStream_Write(text.data(), 1, text.size(), stream);
    st->byteCount += int64_t(text.size());
}

// Replaces an object whose number is already in the table: the table is not grown and nextObject
// stays put. The number also goes into st->rewritten.
void PdfWriter_EmitExisting(PdfWriterState* st, DocStream* stream, int32_t number,
                            const std::string& text) {
    PdfXrefEntry& e = st->table[size_t(number)];
    // An object taken out of an object stream keeps its index in the
    // generation field; as a plain object it has generation 0.
    int32_t generation = e.offset >= 0 ? e.generation : 0;
    e = PdfXrefEntry{st->base + DocStream_Tell64(stream), generation, 'n', 0};
    st->rewritten.push_back(number);
    DocStream_Write(text.data(), 1, text.size(), stream);
    st->byteCount += int64_t(text.size());
}

// Eight draws give two digits each, 16 in all. Form 2 groups them 8-4-4 and form 3 groups them
// 4-12, so the two joined by a dash have the 8-4-4-4-12 shape of a UUID. Other values of form
// return the digits without dashes.
std::string PdfWriter_RandomHex(int32_t form) {
    static std::mutex lock;
    static std::mt19937 generator = [] {
        std::random_device device;
        std::seed_seq seed{uint32_t(std::time(nullptr)), device(), device()};
        return std::mt19937(seed);
    }();
    static const char kDigits[] = "0123456789abcdef";
    std::string s;
    // Initialising the static generator is thread-safe by itself, but drawing from it changes its
    // state, so the draws are made under the lock.
    std::lock_guard<std::mutex> guard(lock);
    for (int i = 0; i < 8; ++i) {
        uint32_t v = generator();
        s += kDigits[(v >> 4) & 15];
        s += kDigits[v & 15];
    }
    if (form == 2) {
        // The later position goes first; a dash put in at 8 would shift the digits behind it and
        // misplace the second one.
        s.insert(12, "-");
        s.insert(8, "-");
    } else if (form == 3) {
        s.insert(4, "-");
    }
    return s;
}

// Both dates come from the single time passed in, so a new document's creation and modification
// times agree.
std::string PdfWriter_BuildXmpPacket(std::time_t now) {
    std::tm t{};
    gmtime_r(&now, &t);
    std::string s;
    // The three escaped bytes are the UTF-8 byte order mark, which tells a packet scanner the
    // encoding.
    Line(s) << "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>";
    Line(s) << "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">";
    Line(s) << "<rdf:RDF xmlns:rdf=\"" << kRdfNamespace << "\">";
    Line(s) << "<rdf:Description rdf:about=\"\" xmlns:dc=\"" << kDcNamespace
            << "\"><dc:format>application/pdf</dc:format>";
    Line(s) << "</rdf:Description>";
    {
        // One Line stays open across the XmpDate calls, which append to s directly, so the dates
        // land between the tags. The block closes it before the next Line begins.
        Line l(s);
        l << "<rdf:Description rdf:about=\"\" xmlns:xap=\"" << kXapNamespace << "\"><xap:CreateDate>";
        XmpDate(s, t);
        l << "</xap:CreateDate><xap:ModifyDate>";
        XmpDate(s, t);
        l << "</xap:ModifyDate>";
    }
    Line(s) << "</rdf:Description>";
    Line(s) << "<rdf:Description rdf:about=\"\" xmlns:xapMM=\"" << kXapMMNamespace
            << "\"><xapMM:DocumentID>uuid:" << PdfWriter_RandomHex(2) << "-" << PdfWriter_RandomHex(3)
            << "</xapMM:DocumentID>";
    Line(s) << "</rdf:Description>";
    // Claims PDF/A-1 level B unconditionally, so the packet belongs only in documents written with
    // pdfA set.
    Line(s) << "<rdf:Description rdf:about=\"\" xmlns:pdfaid=\"" << kPdfaIdNamespace
            << "\" pdfaid:part=\"1\" pdfaid:conformance=\"B\">";
    Line(s) << "</rdf:Description>";
    Line(s) << "</rdf:RDF></x:xmpmeta>";
    Line(s) << "<?xpacket end='w'?>";
    return s;
}

// Runs once per page. The first page of a new document also gets the header and objects 1 to 7,
// whose references are literal numbers, so nextObject must be 1 then. Either branch ends at 7,
// making the first page object 8.
void PdfWriter_WriteDocumentObjects(DocStream* stream, double pageWidth, double pageHeight,
                                    int32_t xDpi, int32_t yDpi, PdfWriterState* st, int32_t pdfA,
                                    int32_t jpeg2000) {
    // Points per pixel, set anew for each page: 300 dpi gives 0.24, so 2550 pixels become 612
    // points. A resolution of zero or less counts as 72, a factor of 1.
    st->scaleX = 72.0 / (xDpi > 0 ? xDpi : 72);
    st->scaleY = 72.0 / (yDpi > 0 ? yDpi : 72);
    if (st->pageCount == 0 && !st->appending) {
        // JPXDecode came with PDF 1.5, while PDF/A-1 rests on 1.4, so pdfA takes precedence.
        std::string h = (pdfA || !jpeg2000) ? "%PDF-1.4" : "%PDF-1.5";
        // The comment line of bytes above 127 marks the file as binary for transfer tools.
        h += "\r%\xE2\xE3\xCF\xD3\r\n";
        DocStream_Write(h.data(), 1, h.size(), stream);
        st->byteCount += int64_t(h.size());

        std::string s = ObjectHeader(st->nextObject);
        Line(s) << "<<";
        Line(s) << "/Type /Catalog";
        Line(s) << "/Outlines 2 0 R";
        if (pdfA) {
            // Numbers 4, 5 and 6 are the metadata, the colour profile and the structure root, so
            // the emits below must keep that order.
            Line(s) << "/StructTreeRoot 6 0 R";
            Line(s) << "/Pages 3 0 R";
            Line(s) << "/Metadata 4 0 R";
            Line(s) << "/OutputIntents [<< /Type /OutputIntent /S /GTS_PDFA1 "
                       "/OutputConditionIdentifier(Generic RGB Profile)/Info(Generic RGB Profile)"
                       "/DestOutputProfile 5 0 R >>]";
        } else {
            Line(s) << "/Pages 3 0 R";
        }
        Line(s) << ">>";
        Line(s) << "endobj";
        PdfWriter_EmitObject(st, stream, s);

        s = ObjectHeader(st->nextObject);
        s += "<<\n/Type /Outlines\n/Count 0\n>>\nendobj\n";
        PdfWriter_EmitObject(st, stream, s);
        ++st->nextObject;   // 3: the pages tree, written after the page

        if (pdfA) {
            // Built before its dictionary because /Length needs the size; the newline ahead of
            // endstream is not counted.
            std::string packet = PdfWriter_BuildXmpPacket(std::time(nullptr));
            s = ObjectHeader(st->nextObject);
            Line(s) << "<<";
            Line(s) << "/Type /Metadata";
            Line(s) << "/Subtype /XML";
            Line(s) << "/Length " << int64_t(packet.size());
            Line(s) << ">>";
            Line(s) << "stream";
            s += packet;
            s += "\nendstream\nendobj\n";
            PdfWriter_EmitObject(st, stream, s);

            const std::vector<uint8_t>& icc = PdfWriter_SrgbProfile();
            s = ObjectHeader(st->nextObject);
            Line(s) << "<<";
            Line(s) << "/Length " << int64_t(icc.size());
            Line(s) << "/N 3";
            Line(s) << ">>";
            Line(s) << "stream";
            s.append(icc.begin(), icc.end());
            s += "\nendstream\nendobj\n";
            PdfWriter_EmitObject(st, stream, s);

            s = ObjectHeader(st->nextObject);
            s += "<<\n/Type /StructTreeRoot\n>>\nendobj\n";
            PdfWriter_EmitObject(st, stream, s);
            // No font object: nothing draws text, and PDF/A admits no
            // unembedded font.
            EmitPlaceholder(st, stream);
        } else {
            // Fills 4 to 6, which hold real objects only under PDF/A, so the font becomes object
            // 7.
            for (int i = 0; i < 3; ++i) EmitPlaceholder(st, stream);
            s = ObjectHeader(st->nextObject);
            s += "<<\n/Type /Font\n/Subtype /Type1\n/BaseFont /Courier-Bold\n>>\nendobj\n";
            PdfWriter_EmitObject(st, stream, s);
        }
    }
    // Numbers n + 1 and n + 2 are promised to the resources and the contents, so these must take
    // the next two numbers after the page.
    int32_t n = st->nextObject;
    st->pages.resize(size_t(st->pageCount) + 1);
    st->pages[size_t(st->pageCount)] = n;
    ++st->pageCount;
    std::string s = ObjectHeader(n);
    Line(s) << "<<";
    Line(s) << "/Type /Page";
    Line(s) << "/Parent " << st->pagesTree << " 0 R";
    Line(s) << "/MediaBox [0 0 " << Fix{pageWidth * st->scaleX, 3} << " "
            << Fix{pageHeight * st->scaleY, 3} << "]";
    Line(s) << "/Resources " << n + 1 << " 0 R";
    Line(s) << "/Contents " << n + 2 << " 0 R";
    Line(s) << ">>";
    Line(s) << "endobj";
    PdfWriter_EmitObject(st, stream, s);
}
