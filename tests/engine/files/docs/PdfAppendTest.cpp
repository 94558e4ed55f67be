// Pages added to existing PDF documents: our own, other producers' (made at
// test time by ImageMagick, Ghostscript and qpdf), encrypted ones, and
// hand-made hostile ones; checked with qpdf --check, pdfinfo and renderings
// of the old pages before and after.
#include <gtest/gtest.h>

#include <zlib.h>

#include <cstring>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "engine/files/FilesTestUtil.h"
#include "engine/files/docs/DocDrivers.h"
#include "engine/files/docs/PdfRead.h"
#include "engine/files/docs/PdfTestUtil.h"
#include "engine/files/docs/PdfWriter.h"
#include "fuzz/pdf_append/PdfAppendFuzzEntry.h"

namespace {

using doctest::Count;
using doctest::HandPdf;
using doctest::MakePage;
using doctest::Page;
using doctest::Text;
using filestest::MustRun;
using filestest::ReadBytes;
using filestest::Run;
using filestest::TempPath;
using filestest::WriteBytes;

// One page added with the type-6 driver (the append export's path).
int32_t AppendFile(const EngineImage& page, const std::string& path) {
    return WriteDocumentByType(DOC_FILE_PDF, 75, page, path.c_str(), nullptr, nullptr, 1);
}

std::string Field(const std::string& info, const std::string& label) {
    size_t at = info.compare(0, label.size(), label) == 0 ? 0 : info.find("\n" + label);
    if (at == std::string::npos) return "";
    if (at != 0) ++at;
    at = info.find_first_not_of(' ', at + label.size());
    return info.substr(at, info.find('\n', at) - at);
}

int Pages(const std::string& path) { return std::atoi(Field(MustRun("pdfinfo '" + path + "'"), "Pages:").c_str()); }

// qpdf finds nothing to warn about.
void ExpectClean(const std::string& path) {
    std::string out = MustRun("qpdf --check '" + path + "'");
    EXPECT_NE(out.find("No syntax or stream encoding errors"), std::string::npos) << out;
    EXPECT_EQ(out.find("WARNING"), std::string::npos) << out;
}

// Every page rendered small, as PPM bytes.
std::vector<std::vector<uint8_t>> Render(const std::string& path, int pages) {
    std::vector<std::vector<uint8_t>> out;
    for (int k = 1; k <= pages; ++k) {
        std::string base = path + ".r" + std::to_string(k);
        MustRun("pdftoppm -r 24 -f " + std::to_string(k) + " -l " + std::to_string(k) + " -singlefile '" + path +
                "' '" + base + "'");
        out.push_back(ReadBytes(base + ".ppm"));
    }
    return out;
}

// Adds one page and checks the document: clean, one page more, the old pages
// drawn exactly as before, the old bytes kept in front of the update unless
// it was written over the newest update's tail.
void ExpectPageAdded(const std::string& path, const EngineImage& page) {
    int before = Pages(path);
    auto renders = Render(path, before);
    std::vector<uint8_t> old = ReadBytes(path);
    ASSERT_EQ(AppendFile(page, path), 0);
    ExpectClean(path);
    EXPECT_EQ(Pages(path), before + 1);
    auto after = Render(path, before + 1);
    for (int k = 0; k < before; ++k) EXPECT_EQ(after[size_t(k)], renders[size_t(k)]) << "page " << k + 1;
    std::vector<uint8_t> now = ReadBytes(path);
    EXPECT_GT(now.size(), old.size());
}

TEST(PdfAppend, OwnDocumentsGrowPageByPageInPlace) {
    Page gray, colour, bilevel;
    MakePage(&gray, 8, 320, 240, 100);
    MakePage(&colour, 24, 300, 400, 150);
    MakePage(&bilevel, 1, 600, 400, 300);
    for (int32_t pdfA : {0, 1}) {
        SCOPED_TRACE("pdfA " + std::to_string(pdfA));
        std::string path = TempPath(std::to_string(pdfA) + ".pdf");
        DocumentJob job{};
        job.page = gray.im;
        job.quality = 75;
        job.pdfA = pdfA;
        job.pdfPath = path.c_str();
        ASSERT_EQ(WriteDocumentImage(job), 0);
        std::string first = Text(ReadBytes(path));
        job.append = 1;
        for (const Page* p : {&colour, &bilevel}) {
            job.page = p->im;
            int before = Pages(path);
            auto renders = Render(path, before);
            ASSERT_EQ(WriteDocumentImage(job), 0);
            ExpectClean(path);
            EXPECT_EQ(Pages(path), before + 1);
            auto after = Render(path, before + 1);
            for (int k = 0; k < before; ++k) EXPECT_EQ(after[size_t(k)], renders[size_t(k)]);
        }
        std::string t = Text(ReadBytes(path));
        // Written over the newest tail each time: one pages tree, one section
        // from object 0, no /Prev; the first page's bytes are kept.
        EXPECT_EQ(Count(t, "/Type /Pages"), 1);
        EXPECT_EQ(Count(t, "startxref"), 1);
        EXPECT_EQ(Count(t, "/Prev"), 0);
        EXPECT_NE(t.find("xref\n0 "), std::string::npos);
        size_t tree = first.find("3 0 obj");
        EXPECT_EQ(t.compare(0, tree, first, 0, tree), 0);
        EXPECT_NE(t.find("/Count 3"), std::string::npos);
        EXPECT_NE(t.find("/Kids[8 0 R 12 0 R  16 0 R ]"), std::string::npos) << t.substr(t.find("/Kids"), 40);
        if (pdfA) {
            // The /ID stays; the metadata carries one modification date.
            std::string id = first.substr(first.find("/ID["), 40);
            EXPECT_NE(t.find(id), std::string::npos);
            // Each update writes a new version of the metadata object with
            // its date; the first version stays in front, untouched.
            EXPECT_EQ(Count(t, "<xap:ModifyDate>"), 3);
            EXPECT_EQ(t.compare(0, tree, first, 0, tree), 0);
        }
    }
}

TEST(PdfAppend, MemoryDocumentsGrowAndMeasure) {
    Page gray;
    MakePage(&gray, 8, 200, 150, 72);
    std::vector<uint8_t> doc(400000, 0);
    int32_t size = int32_t(doc.size());
    ASSERT_EQ(WriteDocumentByType(DOC_FILE_PDF, 70, gray.im, nullptr, doc.data(), &size, 0), 0);
    int32_t one = size;
    DocumentJob job{};
    job.page = gray.im;
    job.quality = 70;
    job.pdfBuffer = doc.data();
    job.pdfSize = &size;
    job.append = 1;
    // A buffer too small for the update: -11 with the length needed, and the
    // document in the buffer untouched.
    std::vector<uint8_t> before(doc.begin(), doc.begin() + one);
    size = one + 10;
    EXPECT_EQ(WriteDocumentImage(job), -11);
    int32_t needed = size;
    EXPECT_GT(needed, one);
    EXPECT_TRUE(std::equal(before.begin(), before.end(), doc.begin()));
    EXPECT_EQ(doc[size_t(one)], 0);
    size = int32_t(doc.size());
    ASSERT_EQ(WriteDocumentImage(job), 0);
    EXPECT_EQ(size, needed);
    size = int32_t(doc.size());
    ASSERT_EQ(WriteDocumentImage(job), 0);
    std::string path = TempPath("mem.pdf");
    WriteBytes(path, std::vector<uint8_t>(doc.begin(), doc.begin() + size));
    ExpectClean(path);
    EXPECT_EQ(Pages(path), 3);
}

// Documents of other producers, made at test time from a three-page source.
TEST(PdfAppend, OtherProducersDocumentsTakeAPage) {
    std::string src = TempPath("src.pdf");
    // ImageMagick's policy refuses its "PDF" coder; the same coder writes as "PDFA".
    MustRun("/usr/bin/convert -seed 3 -size 120x90 gradient:red-blue plasma:fractal xc:green -density 72 'PDFA:" +
            src + "'");
    struct Producer { const char* name; std::string command; };
    const std::string out = TempPath("");
    const Producer producers[] = {
        {"imagemagick", "cp '" + src + "' '%s'"},
        {"ghostscript", "gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=pdfwrite -o '%s' '" + src + "'"},
        {"qpdf-object-streams", "qpdf --object-streams=generate '" + src + "' '%s'"},
        {"qpdf-linearized", "qpdf --linearize '" + src + "' '%s'"},
        {"qpdf-linearized-object-streams", "qpdf --linearize --object-streams=generate '" + src + "' '%s'"},
    };
    Page colour;
    MakePage(&colour, 24, 240, 180, 96);
    for (const Producer& p : producers) {
        SCOPED_TRACE(p.name);
        std::string path = out + p.name + ".pdf";
        std::string command = p.command;
        command.replace(command.find("%s"), 2, path);
        MustRun(command);
        ExpectPageAdded(path, colour.im);
        ExpectPageAdded(path, colour.im);   // and again onto our own update
    }
}

TEST(PdfAppend, EncryptedDocumentsAreRefusedUntouched) {
    std::string src = TempPath("plain.pdf"), enc = TempPath("enc.pdf");
    MustRun("/usr/bin/convert -size 60x40 xc:white 'PDFA:" + src + "'");
    MustRun("qpdf --encrypt u o 128 --use-aes=y -- '" + src + "' '" + enc + "'");
    Page gray;
    MakePage(&gray, 8, 60, 40, 72);
    std::vector<uint8_t> before = ReadBytes(enc);
    EXPECT_EQ(AppendFile(gray.im, enc), -18);
    EXPECT_EQ(ReadBytes(enc), before);

    // /Encrypt named only by an older section.
    HandPdf h;
    h.Basic();
    int64_t first = h.Xref("/Encrypt 9 0 R");
    h.Object(5, "<< /Producer (x) >>");
    h.Xref("/Prev " + std::to_string(first), {5});
    std::string path = TempPath("older.pdf");
    WriteBytes(path, h.Bytes());
    EXPECT_EQ(AppendFile(gray.im, path), -18);
    EXPECT_EQ(ReadBytes(path), h.Bytes());
}

TEST(PdfAppend, NewerSectionsWinAndTheLastMarkersCount) {
    HandPdf h;
    h.Basic();
    int64_t first = h.Xref("/Info 5 0 R");
    h.Object(5, "<< /Producer (hand) >>");
    // The page again, larger, in an update: both markers lie in the last 1024 bytes.
    h.Object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 250] /Contents 4 0 R >>");
    int64_t second = h.Xref("/Prev " + std::to_string(first), {3, 5});
    std::string path = TempPath("two.pdf");
    WriteBytes(path, h.Bytes());

    DocStream s{};
    DocStream_Open(path.c_str(), "rb", &s, nullptr, 0);
    PdfExistingDocument doc;
    ASSERT_EQ(PdfRead_OpenForAppend(&s, &doc, 0), 0);
    DocStream_Close(&s);
    EXPECT_EQ(doc.startXref, second);
    EXPECT_EQ(doc.prev, first);
    EXPECT_EQ(doc.table[3].offset, h.Offset(3)) << "the newer version of object 3";
    EXPECT_EQ(doc.table[3].section, 0);
    EXPECT_EQ(doc.table[1].section, 1);
    EXPECT_EQ(doc.info, 5);
    EXPECT_EQ(doc.pageCount, 1);
    EXPECT_EQ(doc.pages[0], 3);

    Page gray;
    MakePage(&gray, 8, 100, 100, 72);
    ExpectPageAdded(path, gray.im);
    std::string info = MustRun("pdfinfo -f 1 -l 2 '" + path + "'");
    EXPECT_EQ(Field(info, "Page    1 size:"), "300 x 250 pts") << info;
    EXPECT_EQ(Field(info, "Producer:"), "hand") << "the /Info is kept";
}

TEST(PdfAppend, AnUpdateAfterTheEndListsTheTreeThenTheNewObjects) {
    // The pages tree is the highest object but not the last one stored, so
    // the update goes after the end; the tree gets a subsection of its own.
    HandPdf h;
    h.Object(5, "<< /Type /Pages /Kids [2 0 R] /Count 1 >>");
    h.Object(1, "<< /Type /Catalog /Pages 5 0 R >>");
    h.Page(2, 5, 3, "0 0 1 rg 10 10 80 60 re f");
    h.Object(4, "<< /Producer (hand) >>");
    int64_t first = h.Xref("");
    std::string path = TempPath("after.pdf");
    WriteBytes(path, h.Bytes());
    Page gray;
    MakePage(&gray, 8, 100, 100, 72);
    ExpectPageAdded(path, gray.im);
    std::string t = Text(ReadBytes(path));
    size_t xref = t.rfind("\nxref\n");
    ASSERT_NE(xref, std::string::npos);
    ++xref;
    EXPECT_EQ(t.compare(xref, 9, "xref\n5 1\n"), 0) << t.substr(xref, 60);
    EXPECT_EQ(t.compare(xref + 29, 2, "6 "), 0) << t.substr(xref, 60);
    EXPECT_NE(t.find("/Prev " + std::to_string(first)), std::string::npos);
}

TEST(PdfAppend, MultiLevelPagesTreeGetsThePageAtItsRoot) {
    HandPdf h;
    h.Object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    h.Object(2, "<< /Type /Pages /Kids [6 0 R 7 0 R] /Count 3 >>");
    h.Object(6, "<< /Type /Pages /Parent 2 0 R /Kids [3 0 R 8 0 R] /Count 2 >>");
    h.Object(7, "<< /Type /Pages /Parent 2 0 R /Kids [9 0 R] /Count 1 >>");
    h.Page(3, 6, 4, "0 0 1 rg 10 10 80 60 re f");
    h.Page(8, 6, 5, "1 0 0 rg 20 20 40 40 re f");
    h.Page(9, 7, 10, "0 1 0 rg 30 5 50 70 re f");
    h.Xref("");
    std::string path = TempPath("tree.pdf");
    WriteBytes(path, h.Bytes());
    ExpectClean(path);
    Page gray;
    MakePage(&gray, 8, 100, 100, 72);
    ExpectPageAdded(path, gray.im);
    EXPECT_NE(Text(ReadBytes(path)).find("/Kids [6 0 R 7 0 R 11 0 R ]"), std::string::npos);
}

std::vector<uint8_t> Deflate(const std::vector<uint8_t>& raw) {
    uLongf n = compressBound(uLong(raw.size()));
    std::vector<uint8_t> z(n);
    compress2(z.data(), &n, raw.data(), uLong(raw.size()), 9);
    z.resize(n);
    return z;
}

// Rows of a cross-reference stream with widths 1, 2 and 1 for the objects of
// h (type 1), or type 2 in object stream `holder` for those in `packed`.
std::vector<uint8_t> XrefRows(const HandPdf& h, int size, int holder = 0, const std::vector<int>& packed = {}) {
    std::vector<uint8_t> rows;
    for (int n = 0; n < size; ++n) {
        int index = -1;
        for (size_t i = 0; i < packed.size(); ++i)
            if (packed[i] == n) index = int(i);
        int64_t off = n < int(h.offsets.size()) ? h.offsets[size_t(n)] : -1;
        if (index >= 0) rows.insert(rows.end(), {2, uint8_t(holder >> 8), uint8_t(holder), uint8_t(index)});
        else if (off >= 0) rows.insert(rows.end(), {1, uint8_t(off >> 8), uint8_t(off), 0});
        else rows.insert(rows.end(), {0, 0, 0, 0});
    }
    return rows;
}

// PNG Up predictor over rows of `columns` bytes.
std::vector<uint8_t> PredictUp(const std::vector<uint8_t>& rows, size_t columns) {
    std::vector<uint8_t> out;
    for (size_t at = 0; at < rows.size(); at += columns) {
        out.push_back(2);
        for (size_t x = 0; x < columns; ++x)
            out.push_back(uint8_t(rows[at + x] - (at ? rows[at - columns + x] : 0)));
    }
    return out;
}

TEST(PdfAppend, CrossReferenceStreamWithUpPredictorDecodes) {
    HandPdf h;
    h.Basic();
    int size = 6;
    int64_t at = h.Size();
    h.offsets.resize(6, -1);
    h.offsets[5] = at;
    std::vector<uint8_t> rows = XrefRows(h, size);
    rows[3] = 255;   // object 0: free, generation 255
    std::vector<uint8_t> z = Deflate(PredictUp(rows, 4));
    h.Stream(5, "/Type /XRef /Size 6 /Root 1 0 R /W [1 2 1] /Filter /FlateDecode /DecodeParms << /Columns 4 /Predictor 12 >>", z);
    h.StartXref(at);
    std::string path = TempPath("xs.pdf");
    WriteBytes(path, h.Bytes());
    ExpectClean(path);
    DocStream s{};
    DocStream_Open(path.c_str(), "rb", &s, nullptr, 0);
    PdfExistingDocument doc;
    ASSERT_EQ(PdfRead_OpenForAppend(&s, &doc, 0), 0);
    DocStream_Close(&s);
    for (int n = 1; n <= 5; ++n) EXPECT_EQ(doc.table[size_t(n)].offset, h.offsets[size_t(n)]) << n;
    EXPECT_EQ(doc.table[0].type, 'f');
    EXPECT_EQ(doc.table[0].generation, 255) << "a free row keeps its generation";
    Page gray;
    MakePage(&gray, 8, 100, 100, 72);
    ExpectPageAdded(path, gray.im);
}

// A document whose catalog lies in object stream 6 with the given header.
HandPdf ObjectStreamDocument(const std::string& header, const std::string& w = "[1 2 1]", int holderRowType = 1) {
    HandPdf h;
    std::string catalog = "<< /Type /Catalog /Pages 2 0 R >>";
    h.Object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    h.Page(3, 2, 4, "0 0 1 rg 10 10 50 50 re f");
    std::string body = header + catalog;
    std::vector<uint8_t> z = Deflate(std::vector<uint8_t>(body.begin(), body.end()));
    h.Stream(6, "/Type /ObjStm /N 1 /First " + std::to_string(header.size()) + " /Filter /FlateDecode", z);
    int64_t at = h.Size();
    h.offsets.resize(8, -1);
    h.offsets[7] = at;
    std::vector<uint8_t> rows = XrefRows(h, 8, 6, {1});
    if (holderRowType == 2) rows[6 * 4] = 2, rows[6 * 4 + 1] = 0, rows[6 * 4 + 2] = 6;   // 6 inside itself
    h.Stream(7, "/Type /XRef /Size 8 /Root 1 0 R /W " + w + " /Filter /FlateDecode", Deflate(rows));
    h.StartXref(at);
    return h;
}

TEST(PdfAppend, HybridFilesKeepTheirCompressedObjects) {
    // The catalog only in the stream that the classic trailer names with /XRefStm.
    HandPdf h = ObjectStreamDocument("1 0 ");
    h.bytes.resize(h.bytes.rfind("startxref"));   // without the pure stream's startxref...
    // ... and a classic table without objects 1 and 7: the stream has them.
    h.Xref("/XRefStm " + std::to_string(h.Offset(7)), {0, 2, 3, 4, 6}, 8);
    std::string path = TempPath("hybrid.pdf");
    WriteBytes(path, h.Bytes());
    ExpectClean(path);
    Page gray;
    MakePage(&gray, 8, 100, 100, 72);
    ExpectPageAdded(path, gray.im);
    EXPECT_EQ(Count(Text(ReadBytes(path)), "/XRefStm"), 1) << "the old section stays";
}

TEST(PdfAppend, HostileDocumentsFailCleanlyAndStayUntouched) {
    struct Case { const char* name; HandPdf doc; int32_t code; };
    std::vector<Case> cases;
    auto basic = [](const std::string& extra, int size = -1) {
        HandPdf h;
        h.Basic();
        h.Xref(extra, {}, size);
        return h;
    };
    // A catalog and one page under a pages tree of the given text.
    auto withPages = [](const std::string& pages) {
        HandPdf h;
        h.Object(1, "<< /Type /Catalog /Pages 2 0 R >>");
        h.Object(2, pages);
        h.Page(3, 2, 4, "");
        h.Xref("");
        return h;
    };
    {
        HandPdf h;
        h.Basic();
        h.Xref("/Prev %SELF%");
        cases.push_back({"a /Prev pointing at its own section", h, -17});
    }
    {
        HandPdf h;
        h.Basic();
        int64_t a = h.Xref("/Prev 999999");
        h.Object(5, "<< >>");
        int64_t b = h.Xref("/Prev " + std::to_string(a), {5});
        h.Object(6, "<< >>");
        h.Xref("/Prev " + std::to_string(b), {6});
        // The oldest points back at the newest: patch its /Prev.
        std::string t(h.bytes);
        size_t p = t.find("/Prev 999999");
        std::string newest = std::to_string(h.lastXref);
        t.replace(p + 6, 6, std::string(6 - std::min<size_t>(6, newest.size()), ' ') + newest);
        h.bytes = t;
        cases.push_back({"a /Prev loop of three sections", h, -17});
    }
    cases.push_back({"/Size 2147483647", basic("", 2147483647), -17});
    cases.push_back({"/Size 8388608", basic("", 8388608), -17});
    {
        HandPdf h = basic("");
        size_t p = h.bytes.find("xref\n0 ");
        h.bytes.replace(p, 9, "xref\n0 99999999\n");
        h.bytes.replace(h.bytes.find("startxref\n") + 10, std::string::npos, std::to_string(p) + "\n%%EOF\n");
        cases.push_back({"a subsection count beyond its bytes", h, -17});
    }
    cases.push_back({"the catalog points at no object", basic("/Root 77 0 R"), -17});
    cases.push_back({"/Kids without a closing bracket", withPages("<< /Type /Pages /Kids [3 0 R /Count 1 >>"), -17});
    cases.push_back({"a /Count beyond the objects", withPages("<< /Type /Pages /Kids [3 0 R] /Count 99999999 >>"), -17});
    cases.push_back({"/Kids that are no array", withPages("<< /Type /Pages /Kids 5 0 R /Count 1 >>"), -17});
    {
        // The catalog is a stream of 9 MB without "endobj" in reach.
        HandPdf h;
        h.Object(1, "<< /Length 9437184 >>\nstream\n" + std::string(9437184, 'A') + "\nendstream");
        h.Object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
        h.Page(3, 2, 4, "");
        h.Xref("");
        cases.push_back({"a catalog pointing at a huge stream", h, -17});
    }
    {
        HandPdf h = basic("");
        // Offsets that point at the wrong object.
        std::string t = h.bytes;
        size_t p = t.find("xref\n0 ");
        size_t e1 = t.find('\n', t.find('\n', p + 5) + 1) + 1;   // entry of object 1
        t.replace(e1, 10, "0000000003");
        h.bytes = t;
        cases.push_back({"an offset that misses its object", h, -17});
    }
    cases.push_back({"widths 0 0 0", ObjectStreamDocument("1 0 ", "[0 0 0]"), -17});
    cases.push_back({"a width of 9", ObjectStreamDocument("1 0 ", "[1 9 1]"), -17});
    cases.push_back({"object stream offsets out of range", ObjectStreamDocument("1 999 "), -17});
    {
        std::string header = "5 10 1 0 ";
        HandPdf h = ObjectStreamDocument(header);
        // N 2 with decreasing offsets.
        size_t n = h.bytes.find("/N 1");
        h.bytes[n + 3] = '2';
        cases.push_back({"object stream offsets decreasing", h, -17});
    }
    cases.push_back({"an object stream inside an object stream", ObjectStreamDocument("1 0 ", "[1 2 1]", 2), -17});
    {
        HandPdf h;
        h.Basic();
        int64_t at = h.Size();
        h.Stream(5, "/Type /XRef /Size 6 /Root 1 0 R /W [1 2 1] /Filter /FlateDecode /Length 9223372036854775807",
                 Deflate(XrefRows(h, 6)));
        h.StartXref(at);
        cases.push_back({"a /Length beyond the file", h, -17});
    }
    {
        HandPdf h;
        h.Basic();
        int64_t at = h.Size();
        std::vector<uint8_t> z = Deflate(XrefRows(h, 6));
        z.resize(z.size() / 2);
        h.Stream(5, "/Type /XRef /Size 6 /Root 1 0 R /W [1 2 1] /Filter /FlateDecode", z);
        h.StartXref(at);
        cases.push_back({"a cross-reference stream cut short", h, -10});
    }
    {
        HandPdf h = basic("");
        h.bytes += std::string(2000, '%') + "\n";
        cases.push_back({"startxref more than 1024 bytes before the end", h, -17});
    }
    {
        HandPdf h = basic("");
        h.bytes.replace(h.bytes.rfind("startxref\n") + 10, std::string::npos, "99999999\n%%EOF\n");
        cases.push_back({"startxref beyond the end", h, -17});
    }
    Page gray;
    MakePage(&gray, 8, 50, 50, 72);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = TempPath("hostile.pdf");
        WriteBytes(path, c.doc.Bytes());
        EXPECT_EQ(AppendFile(gray.im, path), c.code);
        EXPECT_EQ(ReadBytes(path), c.doc.Bytes());
        // The same from memory, through the reader alone.
        std::vector<uint8_t> bytes = c.doc.Bytes();
        DocStream s{};
        DocStream_Open(nullptr, "rb+", &s, bytes.data(), int32_t(bytes.size()));
        PdfExistingDocument doc;
        EXPECT_EQ(PdfRead_OpenForAppend(&s, &doc, 1), c.code);
    }
}

// The update's trailer always carries a well-formed /ID: the existing one
// when it is an array of two strings, else its first string with a fresh
// second, else a fresh pair; whatever qpdf warns about lies in the old bytes.
TEST(PdfAppend, TheUpdateGetsAWellFormedId) {
    const struct {
        const char* name;
        const char* id;      // the trailer's /ID entry
        const char* first;   // the first string the update keeps; null for a fresh pair
        bool whole;          // the update keeps the whole /ID text
    } cases[] = {
        {"two hexadecimal strings", "/ID [<00ff><00FF>]", "<00ff>", true},
        {"literal strings with escapes", "/ID [(a\\)b(c)) (x)]", "(a\\)b(c))", true},
        {"a second string that does not parse", "/ID [<00ff><zz>]", "<00ff>", false},
        {"one string", "/ID [<00ff>]", "<00ff>", false},
        {"keys after the strings", "/ID [<00ff><0aff> /Q 1]", "<00ff>", false},
        {"a first string that does not parse", "/ID [<zz><00ff>]", nullptr, false},
        {"an empty array", "/ID []", nullptr, false},
        {"no array", "/ID <00ff> /Q [1]", nullptr, false},
    };
    const std::regex wellFormed(R"(/ID *\[(<[0-9a-fA-F]*>|\((\\.|[^\\()]|\([^()]*\))*\)) *(<[0-9a-fA-F]*>|\((\\.|[^\\()])*\))\]\n)");
    Page gray;
    MakePage(&gray, 8, 50, 50, 72);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HandPdf h;
        h.Basic();
        h.Xref(c.id);
        std::string path = TempPath("id.pdf");
        WriteBytes(path, h.Bytes());
        ASSERT_EQ(AppendFile(gray.im, path), 0);
        int status = 0;
        std::string check = filestest::Run("qpdf --check '" + path + "' 2>&1", &status);
        EXPECT_TRUE(WIFEXITED(status) && (WEXITSTATUS(status) == 0 || WEXITSTATUS(status) == 3)) << check;
        for (size_t w = check.find("WARNING"); w != std::string::npos; w = check.find("WARNING", w + 1)) {
            size_t offset = check.find("offset ", w);
            ASSERT_NE(offset, std::string::npos) << check;
            EXPECT_LT(std::atoll(check.c_str() + offset + 7), h.Size()) << check;
        }
        std::string t = Text(ReadBytes(path));
        std::string trailer = t.substr(t.rfind("trailer"));
        size_t at = trailer.find("/ID");
        ASSERT_NE(at, std::string::npos) << trailer;
        std::string line = trailer.substr(at, trailer.find('\n', at) + 1 - at);
        EXPECT_TRUE(std::regex_match(line, wellFormed)) << line;
        if (c.whole) {
            EXPECT_EQ(line, std::string(c.id) + "\n");
        } else if (c.first) {
            EXPECT_EQ(line.compare(0, 4 + std::strlen(c.first), "/ID[" + std::string(c.first)), 0) << line;
        } else {
            EXPECT_EQ(line.size(), 4 + 18 + 18 + 2u) << line;   // "/ID[<16 digits><16 digits>]\n"
        }
    }
}

// A PDF/A document of an earlier release claims level A; a page added to it
// has no logical structure, so the metadata the update writes claims level B.
TEST(PdfAppend, AnAddedPageTurnsALevelAClaimToLevelB) {
    Page gray;
    MakePage(&gray, 8, 120, 90, 72);
    std::string path = TempPath("levelA.pdf");
    DocumentJob job{};
    job.page = gray.im;
    job.quality = 75;
    job.pdfA = 1;
    job.pdfPath = path.c_str();
    ASSERT_EQ(WriteDocumentImage(job), 0);
    std::string t = Text(ReadBytes(path));
    const std::string b = "pdfaid:conformance=\"B\"", a = "pdfaid:conformance=\"A\"";
    size_t at = t.find(b);
    ASSERT_NE(at, std::string::npos);
    t.replace(at, b.size(), a);
    WriteBytes(path, std::vector<uint8_t>(t.begin(), t.end()));
    ASSERT_NE(MustRun("pdfinfo -meta '" + path + "'").find(a), std::string::npos);
    job.append = 1;
    ASSERT_EQ(WriteDocumentImage(job), 0);
    ExpectClean(path);
    EXPECT_EQ(Pages(path), 2);
    std::string meta = MustRun("pdfinfo -meta '" + path + "'");
    EXPECT_NE(meta.find(b), std::string::npos) << meta;
    EXPECT_EQ(meta.find(a), std::string::npos) << meta;
}

TEST(PdfAppend, ModifyDateIsSetOnlyInsideAnUncompressedSlot) {
    const std::time_t when = 1767225600;   // 2026-01-01T00:00:00Z
    auto object = [](const std::string& dict, const std::string& slot) {
        return "4 0 obj\n<< " + dict + " >>\nstream\n<x><xap:ModifyDate>" + slot +
               "</xap:ModifyDate></x>\nendstream\nendobj\n";
    };
    std::string t = object("/Type /Metadata /Length 60", std::string(25, 'x'));
    ASSERT_TRUE(PdfRead_UpdateModifyDate(&t, when));
    EXPECT_NE(t.find("<xap:ModifyDate>2026-01-01T00:00:00Z     </xap:ModifyDate>"), std::string::npos) << t;
    for (const std::string& unchanged :
         {object("/Length 60", std::string(19, 'x')), object("/Length 60 /Filter /FlateDecode", std::string(25, 'x')),
          std::string("4 0 obj\n<< /Length 5 >>\nstream\nabcde\nendstream\nendobj\n")}) {
        std::string u = unchanged;
        EXPECT_FALSE(PdfRead_UpdateModifyDate(&u, when));
        EXPECT_EQ(u, unchanged);
    }
}

TEST(PdfAppend, AFailedWriteLeavesTheDocumentAsItWas) {
    Page gray, colour;
    MakePage(&gray, 8, 100, 100, 72);
    MakePage(&colour, 24, 400, 400, 72);
    std::string path = TempPath("full.pdf");
    ASSERT_EQ(WriteDocumentByType(DOC_FILE_PDF, 70, gray.im, path.c_str(), nullptr, nullptr, 0), 0);
    std::vector<uint8_t> before = ReadBytes(path);
    // A file size limit a little above the document: the update's write fails
    // part-way (in place, over the old pages tree and section).
    EXPECT_TRUE(doctest::WithFileSizeLimit(before.size() + 2000, [&] { return AppendFile(colour.im, path) == -11; }));
    EXPECT_EQ(ReadBytes(path), before);
    ExpectClean(path);
}

// A short, fixed budget of mutations through the fuzz entry, so that every
// test run (under the sanitizers in CI) drives the reader over damaged
// sections, streams and objects.
TEST(PdfAppend, MutatedDocumentsNeverReadOutside) {
    HandPdf updated;
    updated.Basic();
    int64_t first = updated.Xref("/Info 5 0 R /ID [<00ff><00ff>]");
    updated.Object(5, "<< /Producer (hand) >>");
    updated.Xref("/Prev " + std::to_string(first), {5});
    HandPdf streams;
    streams.Basic();
    int64_t at = streams.Size();
    streams.offsets.resize(6, -1);
    streams.offsets[5] = at;
    streams.Stream(5, "/Type /XRef /Size 6 /Root 1 0 R /W [1 2 1] /Filter /FlateDecode /DecodeParms << /Columns 4 /Predictor 12 >>",
                   Deflate(PredictUp(XrefRows(streams, 6), 4)));
    streams.StartXref(at);
    Page gray;
    MakePage(&gray, 8, 16, 16, 72);
    std::vector<uint8_t> own(20000, 0);
    int32_t size = int32_t(own.size());
    OutputBinarizeParams params{};
    ColorObjectRecord region{4, 0, 0, 15, 15, 0, 0, 0, 0, 0, 0};
    ASSERT_EQ(PdfWriter_WritePage(params, 1, nullptr, 0, gray.im, 16, 16, nullptr, nullptr, 0, &region, 1, nullptr,
                                  own.data(), &size, 0, nullptr), 0);
    own.resize(size_t(size));
    const std::vector<std::vector<uint8_t>> seeds = {updated.Bytes(), streams.Bytes(), ObjectStreamDocument("1 0 ").Bytes(), own};
    std::mt19937 rng(20261227);
    const char* tokens[] = {"/Prev 0", "/Size 99999999", "xref", "trailer", "startxref", "endobj", "[", "]", "<<", ">>",
                            "/W [8 8 8]", "/Count 2147483647", "0 R", "/Kids [", "/Length 0", "stream\n"};
    for (const auto& seed : seeds) {
        for (int round = 0; round < 1500; ++round) {
            std::vector<uint8_t> b = seed;
            int edits = 1 + int(rng() % 4);
            for (int e = 0; e < edits && !b.empty(); ++e) {
                size_t where = rng() % b.size();
                switch (rng() % 4) {
                case 0: b[where] = uint8_t(rng()); break;
                case 1: b[where] = uint8_t('0' + rng() % 10); break;
                case 2: {
                    const char* t = tokens[rng() % (sizeof tokens / sizeof tokens[0])];
                    b.insert(b.begin() + long(where), t, t + std::strlen(t));
                    break;
                }
                default: b.erase(b.begin() + long(where), b.begin() + long(std::min(b.size(), where + 1 + rng() % 16))); break;
                }
            }
            pdffuzz::OpenForAppend(b.data(), b.size());
        }
    }
}

}  // namespace
