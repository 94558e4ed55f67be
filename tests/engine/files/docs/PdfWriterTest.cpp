// The PDF writer and the document output drivers, checked with qpdf, poppler,
// ImageMagick's compare and OpenJPEG's opj_dump.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/core/base/EngineImage.h"
#include "engine/files/FilesTestUtil.h"
#include "engine/files/docs/DocDrivers.h"
#include "engine/files/docs/PdfWriter.h"
#include "engine/files/docs/PdfTestUtil.h"

namespace {

using doctest::Count;
using doctest::MakePage;
using doctest::Page;
using doctest::Text;
using filestest::MustRun;
using filestest::ReadBytes;
using filestest::TempPath;

// Most tests here follow one path: a page drawn in code goes into a job or straight to the page
// writer, the result lands in a file or in memory, and outside tools or searches in the raw bytes
// judge it. This helper starts that path with quality 75 and rate 0.05. The job is zeroed first,
// so PDF/A, JPEG 2000 and appending stay off until a test sets them. A null path sends the output
// to the buffer, and size is both the capacity going in and the length coming out.
DocumentJob PdfJob(const EngineImage& page, const char* path, uint8_t* buffer, int32_t* size) {
    DocumentJob job{};
    job.page = page;
    job.quality = 75;
    job.rate = 0.05;
    job.pdfPath = path;
    job.pdfBuffer = buffer;
    job.pdfSize = size;
    return job;
}

// Writes the job into memory (measuring first) and returns the document.
std::vector<uint8_t> WriteToMemory(DocumentJob job) {
    // A capacity of 0 makes the first call fail with -11 but still leave the needed length in
    // size. The one-byte probe gives it a buffer pointer that is not null, so this is the overflow
    // path and not the path without a buffer.
    int32_t size = 0;
    uint8_t probe = 0;
    job.pdfBuffer = &probe;
    job.pdfSize = &size;
    EXPECT_EQ(WriteDocumentImage(job), -11);
    // The 100 spare bytes show that the writer reports the length it used and not the capacity it
    // was given; the resize below then cuts the document to that length.
    std::vector<uint8_t> doc(size_t(size) + 100, 0);
    job.pdfBuffer = doc.data();
    size = int32_t(doc.size());
    EXPECT_EQ(WriteDocumentImage(job), 0);
    doc.resize(size_t(size));
    return doc;
}

// The value of a "Label:   value" line of pdfinfo.
std::string Field(const std::string& info, const std::string& label) {
    // The newline in front ties the label to the start of a line, so the same words inside another
    // value don't match; a label on the very first line would not be found either. For "\nPages:
    // 1\n" the search skips the newline, the label and the spaces and returns "1". A missing label
    // gives an empty text, which fails the callers' comparisons.
    size_t at = info.find("\n" + label);
    if (at == std::string::npos) return "";
    at = info.find_first_not_of(' ', at + 1 + label.size());
    return info.substr(at, info.find('\n', at) - at);
}

void ExpectValidPdf(const std::string& path, const char* version) {
    MustRun("qpdf --check '" + path + "'");
    std::string info = MustRun("pdfinfo '" + path + "'");
    // Holds only for pages of 2480 x 3508 pixels at 300 dpi: 2480 * 72 / 300 = 595.2 points and
    // 3508 * 72 / 300 = 841.92 points.
    EXPECT_NE(info.find("595.2 x 841.92 pts"), std::string::npos) << info;
    EXPECT_EQ(Field(info, "PDF version:"), version) << info;
    EXPECT_EQ(Field(info, "Pages:"), "1") << info;
}

// An A4 page at 300 dpi, plain and PDF/A, to a file and into memory.
void ExpectA4Documents(int32_t bits) {
    Page page;
    MakePage(&page, bits, 2480, 3508, 300);
    // The plain document and the PDF/A one go through the same steps, and the trace names the one
    // that failed.
    for (int32_t pdfA : {0, 1}) {
        SCOPED_TRACE("pdfA " + std::to_string(pdfA));
        std::string path = TempPath(std::to_string(pdfA) + ".pdf");
        DocumentJob job = PdfJob(page.im, path.c_str(), nullptr, nullptr);
        job.pdfA = pdfA;
        ASSERT_EQ(WriteDocumentImage(job), 0);
        ExpectValidPdf(path, "1.4");
        // Into memory with room to spare: the length comes back in size.
        std::vector<uint8_t> memory(ReadBytes(path).size() + 100, 0);
        int32_t size = int32_t(memory.size());
        job.pdfPath = nullptr;
        job.pdfBuffer = memory.data();
        job.pdfSize = &size;
        ASSERT_EQ(WriteDocumentImage(job), 0);
        memory.resize(size_t(size));
        std::string memPath = path + ".mem.pdf";
        filestest::WriteBytes(memPath, memory);
        ExpectValidPdf(memPath, "1.4");
        // Only the plain document is compared byte for byte. A PDF/A document also carries an /ID
        // and an XMP packet with dates and a uuid, which need not repeat from one call to the
        // next.
        if (!pdfA) {
            EXPECT_EQ(memory, ReadBytes(path)) << "file and memory give the same bytes";
        }
        std::string text = Text(memory);
        EXPECT_NE(text.find("/MediaBox [0 0 595.200 841.920]"), std::string::npos);
        // Sixteen bytes: the 8 of the version, a carriage return, a percent sign, four bytes above
        // 127 and a line end. The four high bytes are the customary PDF mark that tells transfer
        // tools to treat the file as binary.
        EXPECT_EQ(text.compare(0, 16, "%PDF-1.4\r%\xE2\xE3\xCF\xD3\r\n"), 0);
        EXPECT_EQ(text.substr(text.size() - 6), "%%EOF\n");
    }
}

TEST(PdfWriter, A4ColourPageBecomesValidOnePageDocuments) { ExpectA4Documents(24); }
TEST(PdfWriter, A4GrayPageBecomesValidOnePageDocuments) { ExpectA4Documents(8); }
TEST(PdfWriter, A4BilevelPageBecomesValidOnePageDocuments) { ExpectA4Documents(1); }

TEST(PdfWriter, BilevelPageRendersPixelExactAndColourWithinBound) {
    Page bilevel;
    MakePage(&bilevel, 1, 2480, 3508, 300);
    std::string pdf = TempPath("bw.pdf"), src = TempPath("bw.pgm"), out = TempPath("bw-out");
    ASSERT_EQ(WriteDocumentImage(PdfJob(bilevel.im, pdf.c_str(), nullptr, nullptr)), 0);
    doctest::WritePnm(src, bilevel.im);
    // Poppler's cairo renderer puts each image pixel on one device pixel at
    // the image's own resolution (its splash renderer smooths 1-bit images).
    MustRun("pdftocairo -r 300 -gray -png -singlefile '" + pdf + "' '" + out + "'");
    EXPECT_EQ(doctest::Metric("/usr/bin/compare -metric AE '" + src + "' '" + out + ".png' null:"), 0.0);
    // The decoded group 4 stream itself.
    MustRun("pdfimages '" + pdf + "' '" + out + "'");
    EXPECT_EQ(doctest::Metric("/usr/bin/compare -metric AE '" + src + "' '" + out + "-000.pbm' null:"), 0.0);

    Page colour;
    // This page has no bars, dots or sharp blocks, which JPEG blurs most, so the 35 dB bound below
    // measures ordinary coding loss.
    doctest::MakeSmoothColour(&colour, 1240, 1754, 150);
    pdf = TempPath("c.pdf"), src = TempPath("c.ppm"), out = TempPath("c-out");
    DocumentJob job = PdfJob(colour.im, pdf.c_str(), nullptr, nullptr);
    job.quality = 90;
    ASSERT_EQ(WriteDocumentImage(job), 0);
    doctest::WritePnm(src, colour.im);
    // The render resolution equals the page's 150 dpi, so the picture comes out at 1240 x 1754
    // again and can be compared pixel by pixel.
    MustRun("pdftocairo -r 150 -png -singlefile '" + pdf + "' '" + out + "'");
    EXPECT_GT(doctest::Metric("/usr/bin/compare -metric PSNR '" + src + "' '" + out + ".png' null:"), 35.0);
}

TEST(PdfWriter, Jpeg2000PageIsAValidJp2StreamInAVersion15Document) {
    Page colour;
    doctest::MakeSmoothColour(&colour, 1240, 1754, 150);
    std::string pdf = TempPath("jpx.pdf");
    DocumentJob job = PdfJob(colour.im, pdf.c_str(), nullptr, nullptr);
    // JPXDecode entered the format with PDF 1.5, so choosing it for the page has to raise the
    // header from 1.4 as well.
    job.jpeg2000Page = 1;
    job.rate = 0.05;
    ASSERT_EQ(WriteDocumentImage(job), 0);
    std::string text = Text(ReadBytes(pdf));
    EXPECT_NE(text.find("/Filter /JPXDecode"), std::string::npos);
    EXPECT_EQ(text.compare(0, 8, "%PDF-1.5"), 0);
    MustRun("qpdf --check '" + pdf + "'");
    // Object 11 is the page image (page 8, resources 9, content 10).
    std::string jp2 = TempPath("page.jp2");
    // Raw stream data leaves the filter in place, so what lands in the file is the embedded JP2
    // itself and opj_dump can read it.
    MustRun("qpdf --show-object=11 --raw-stream-data '" + pdf + "' > '" + jp2 + "'");
    std::string dump = MustRun("opj_dump -i '" + jp2 + "'");
    EXPECT_NE(dump.find("x1=1240, y1=1754"), std::string::npos) << dump;
    EXPECT_NE(dump.find("numcomps=3"), std::string::npos) << dump;
    // The stream keeps about the rate's share of the raw size.
    int64_t length = int64_t(ReadBytes(jp2).size());
    // The raw page has 1240 * 1754 * 3 = 6,524,880 bytes. A rate of 0.05 aims at about 326,000,
    // and the bound of a tenth, 652,488, leaves room for twice that.
    EXPECT_LT(length, int64_t(1240) * 1754 * 3 / 10);
    std::string src = TempPath("jpx.ppm"), out = TempPath("jpx-out");
    doctest::WritePnm(src, colour.im);
    MustRun("pdftocairo -r 150 -png -singlefile '" + pdf + "' '" + out + "'");
    EXPECT_GT(doctest::Metric("/usr/bin/compare -metric PSNR '" + src + "' '" + out + ".png' null:"), 35.0);

    // Tiny and gray images, and lossless at rate 1.
    for (auto [bits, w, h, rate] : {std::tuple{8, 5, 3, 1.0}, {24, 1, 1, 0.01}, {24, 31, 17, 0.02}}) {
        Page small;
        MakePage(&small, bits, w, h, 300);
        int32_t size = 0;
        // Without a buffer the encoder only measures: it returns -11 and sets size, which then
        // serves as the exact capacity of the next call.
        EXPECT_EQ(PdfWriter_EncodeJpeg2000(small.im, nullptr, &size, rate), -11);
        std::vector<uint8_t> bytes(static_cast<size_t>(size));
        EXPECT_EQ(PdfWriter_EncodeJpeg2000(small.im, bytes.data(), &size, rate), 0) << w;
        // One byte less than the stream needs must be refused, which shows that the measured
        // length is exact and not a generous estimate.
        int32_t tooSmall = size - 1;
        EXPECT_EQ(PdfWriter_EncodeJpeg2000(small.im, bytes.data(), &tooSmall, rate), -11);
        std::string path = TempPath("small" + std::to_string(w) + ".jp2");
        filestest::WriteBytes(path, bytes);
        MustRun("opj_dump -i '" + path + "'");
    }
}

TEST(PdfWriter, PdfAChecklist) {
    Page colour;
    MakePage(&colour, 24, 600, 800, 100);
    DocumentJob job = PdfJob(colour.im, nullptr, nullptr, nullptr);
    job.pdfA = 1;
    // Both JPEG 2000 switches are set on purpose: the PDF/A setting has to win over them, as the
    // search for /JPXDecode below confirms.
    job.jpeg2000Page = 1;      // refused in PDF/A
    job.jpeg2000Layers = 1;
    std::vector<uint8_t> doc = WriteToMemory(job);
    std::string path = TempPath("a.pdf");
    filestest::WriteBytes(path, doc);
    MustRun("qpdf --check '" + path + "'");
    std::string t = Text(doc);
    EXPECT_EQ(t.compare(0, 16, "%PDF-1.4\r%\xE2\xE3\xCF\xD3\r\n"), 0);
    EXPECT_EQ(t.substr(t.size() - 6), "%%EOF\n");
    EXPECT_NE(t.find("/OutputIntents [<< /Type /OutputIntent /S /GTS_PDFA1 "), std::string::npos);
    // The claim as poppler reads it: level B, which asks no logical structure;
    // the document neither claims level A nor calls itself tagged.
    std::string claim = MustRun("pdfinfo -meta '" + path + "'");
    EXPECT_NE(claim.find("pdfaid:part=\"1\" pdfaid:conformance=\"B\""), std::string::npos) << claim;
    EXPECT_EQ(claim.find("pdfaid:conformance=\"A\""), std::string::npos) << claim;
    EXPECT_EQ(Field(MustRun("pdfinfo '" + path + "'"), "Tagged:"), "no");
    EXPECT_EQ(t.find("/Marked true"), std::string::npos);
    // What level B asks: the XMP packet uncompressed, the output intent with its profile, the /ID.
    std::string xmp = MustRun("qpdf --show-object=4 '" + path + "'");
    EXPECT_NE(xmp.find("/Subtype /XML"), std::string::npos) << xmp;
    EXPECT_EQ(xmp.find("/Filter"), std::string::npos) << xmp;
    EXPECT_NE(t.find("/ID[<"), std::string::npos);
    // PDF/A-1 builds on PDF 1.4 and bars JPEG 2000, transparency and encryption. Fonts would have
    // to be embedded, so the Courier-Bold object that a plain document carries must be left out
    // here.
    for (const char* banned : {"/JPXDecode", "/SMask", "/Encrypt", "/Font", "/Interpolate true"})
        EXPECT_EQ(t.find(banned), std::string::npos) << banned;
    // The trailer's two identifiers are equal 16-digit texts.
    size_t id = t.find("/ID[<");
    // The opening "/ID[<" takes 5 characters, so the first text covers 5 to 20. The two characters
    // "><" follow at 21 and 22, and the second text starts at 23.
    EXPECT_EQ(t.substr(id + 5, 16), t.substr(id + 23, 16));

    // The profile, read back by qpdf: an RGB display profile with /N 3.
    std::string icc = TempPath("p.icc");
    MustRun("qpdf --show-object=5 --filtered-stream-data '" + path + "' > '" + icc + "'");
    std::vector<uint8_t> p = ReadBytes(icc);
    // An ICC profile opens with a 128-byte header and a 4-byte tag count, so anything shorter than
    // 132 bytes cannot be one. The check is fatal because the lines below index into those bytes.
    ASSERT_GE(p.size(), 132u);
    // Bytes 12 to 23 are three four-letter fields: the device class (display), the colour space of
    // the data and the connection space. The trailing blanks belong to the fields.
    EXPECT_EQ(std::string(p.begin() + 12, p.begin() + 24), "mntrRGB XYZ ");
    EXPECT_EQ(std::string(p.begin() + 36, p.begin() + 40), "acsp");
    // Byte 8 is the profile's major version.
    EXPECT_EQ(p[8], 2);
    // The first four bytes give the profile's own length, highest byte first, and must agree with
    // the length of the stream.
    EXPECT_EQ(uint32_t(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3], p.size());
    EXPECT_NE(t.find("/N 3"), std::string::npos);
    // The XMP packet as pdfinfo reads it.
    std::string meta = MustRun("pdfinfo -meta '" + path + "'");
    EXPECT_NE(meta.find("<xapMM:DocumentID>uuid:"), std::string::npos) << meta;
}

TEST(PdfWriter, XmpDatesAreUtcAndIdentifiersHaveTheirShape) {
    // 2026-01-05 07:08:09 UTC.
    std::string x = PdfWriter_BuildXmpPacket(std::time_t(1767596889));
    EXPECT_NE(x.find("<xap:CreateDate>2026-01-05T07:08:09Z</xap:CreateDate>"), std::string::npos) << x;
    EXPECT_NE(x.find("<xap:ModifyDate>2026-01-05T07:08:09Z</xap:ModifyDate>"), std::string::npos);
    // The 22 bytes are 17 of text up to the quote, the 3-byte UTF-8 byte order mark, the closing
    // quote and a blank. XMP readers use the mark to recognise the packet's encoding.
    EXPECT_EQ(x.compare(0, 22, "<?xpacket begin=\"\xEF\xBB\xBF\" "), 0);
    // The 'w' in the closing line declares that the packet may be edited in place.
    EXPECT_EQ(x.substr(x.size() - 20), "<?xpacket end='w'?>\n");
    std::string a = PdfWriter_RandomHex(0), b = PdfWriter_RandomHex(0);
    EXPECT_EQ(a.size(), 16u);
    EXPECT_NE(a, b) << "two identifiers in the same second differ";
    EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
    // Shape 2 puts dashes after 8 and 12 digits (8-4-4, 18 characters) and shape 3 after 4 (4-12,
    // 17 characters). Joined by one more dash they would have the usual 8-4-4-4-12 layout of a
    // uuid.
    std::string f2 = PdfWriter_RandomHex(2), f3 = PdfWriter_RandomHex(3);
    EXPECT_EQ(f2.size(), 18u);
    EXPECT_EQ(f2[8], '-');
    EXPECT_EQ(f2[13], '-');
    EXPECT_EQ(f3.size(), 17u);
    EXPECT_EQ(f3[4], '-');
    // The host's rand() sequence is untouched.
    std::srand(7);
    int first = std::rand();
    std::srand(7);
    PdfWriter_RandomHex(0);
    EXPECT_EQ(std::rand(), first);
}

TEST(PdfWriter, NewDocumentStructure) {
    Page gray;
    MakePage(&gray, 8, 200, 100, 72);
    std::vector<uint8_t> doc = WriteToMemory(PdfJob(gray.im, nullptr, nullptr, nullptr));
    std::string t = Text(doc);
    // Objects 1 to 11 (page 8, resources 9, content 10, image 11), the pages tree 3.
    EXPECT_NE(t.find("3 0 obj\n<<\n/Type /Pages\n/Kids[8 0 R]\n/Count 1\n>>\nendobj\n"), std::string::npos);
    EXPECT_NE(t.find("/XObject << /ImK0 11 0 R >>\n"), std::string::npos);
    EXPECT_NE(t.find("/ColorSpace /DeviceGray"), std::string::npos);
    EXPECT_NE(t.find("7 0 obj\n<<\n/Type /Font\n/Subtype /Type1\n/BaseFont /Courier-Bold\n"), std::string::npos);
    // The search runs from the end to take the last section, and the 1 steps over the newline, so
    // xref is the offset that startxref has to name.
    size_t xref = t.rfind("\nxref\n") + 1;
    EXPECT_EQ(t.compare(xref, 30, "xref\n0 12\n0000000000 65535 f \n"), 0);
    // Each entry's offset points at its object.
    for (int n = 1; n < 12; ++n) {
        // The two heading lines "xref" and "0 12" take 10 bytes and each entry takes 20, so entry
        // n starts at xref + 10 + 20 * n; entry 1, for example, at xref + 30. Reading stops at the
        // blank after the ten digits.
        int64_t offset = std::atoll(t.c_str() + xref + 10 + 20 * n);
        EXPECT_EQ(t.compare(size_t(offset), std::to_string(n).size() + 6, std::to_string(n) + " 0 obj"), 0) << n;
    }
    EXPECT_NE(t.find("trailer\n<<\n/Size 12\n/Root 1 0 R\n>>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n"),
              std::string::npos);
    // A plain document has no identifier, which keeps its bytes repeatable for the tests that
    // compare whole documents.
    EXPECT_EQ(t.find("/ID"), std::string::npos);
    // A 1-bit page takes a placeholder before its image.
    Page bw;
    MakePage(&bw, 1, 64, 64, 72);
    t = Text(WriteToMemory(PdfJob(bw.im, nullptr, nullptr, nullptr)));
    // The placeholder takes number 11, so the image moves to 12 and the resources must name 12; an
    // off-by-one here would draw the wrong object.
    EXPECT_NE(t.find("11 0 obj\n0\nendobj\n"), std::string::npos);
    EXPECT_NE(t.find("/XObject << /ImK0 12 0 R >>"), std::string::npos);
    EXPECT_NE(t.find("/Decode[0 1.0]"), std::string::npos);
}

TEST(PdfWriter, MemoryOutputMeasuresAndOverflows) {
    Page colour;
    MakePage(&colour, 24, 300, 200, 96);
    OutputBinarizeParams params;
    InitOutputBinarizeParams(&params);
    // The region's corners are inclusive: 0 to 299 and 0 to 199 cover the whole 300 x 200 page.
    ColorObjectRecord region{4, 0, 0, 299, 199, 0, 0, 0, 0.0, 0, 0};
    // A stale value that the measuring call must replace. The next call then has to succeed with
    // exactly the reported number of bytes.
    int32_t size = 12345;
    EXPECT_EQ(PdfWriter_WritePage(params, 1, nullptr, 0, colour.im, 300, 200, nullptr, nullptr, 0,
                                  &region, 1, nullptr, nullptr, &size, 0, nullptr), -11);
    std::vector<uint8_t> exact(size_t(size), 0);
    int32_t got = size;
    EXPECT_EQ(PdfWriter_WritePage(params, 1, nullptr, 0, colour.im, 300, 200, nullptr, nullptr, 0,
                                  &region, 1, nullptr, exact.data(), &got, 0, nullptr), 0);
    EXPECT_EQ(got, size);
    std::vector<uint8_t> shortBuf(size_t(size) - 1, 0);
    // With one byte too few the call fails, yet got must come back as the full length and not as
    // the part that fitted, so that a caller can allocate and try again.
    got = size - 1;
    EXPECT_EQ(PdfWriter_WritePage(params, 1, nullptr, 0, colour.im, 300, 200, nullptr, nullptr, 0,
                                  &region, 1, nullptr, shortBuf.data(), &got, 0, nullptr), -11);
    EXPECT_EQ(got, size);
    EXPECT_EQ(std::memcmp(exact.data(), shortBuf.data(), 1000), 0) << "what fits is written";
    // Each page takes its resolution band's quality.
    EngineImage lo = colour.im, hi = colour.im;
    lo.xDpi = lo.yDpi = 100;    // band 0: quality 70
    hi.xDpi = hi.yDpi = 250;    // band 2: quality 30
    int32_t loSize = 0, hiSize = 0;
    PdfWriter_WritePage(params, 1, nullptr, 0, lo, 300, 200, nullptr, nullptr, 0, &region, 1, nullptr,
                        nullptr, &loSize, 0, nullptr);
    PdfWriter_WritePage(params, 1, nullptr, 0, hi, 300, 200, nullptr, nullptr, 0, &region, 1, nullptr,
                        nullptr, &hiSize, 0, nullptr);
    EXPECT_GT(loSize, hiSize + 1000);
}

TEST(PdfWriter, NumbersIgnoreADecimalCommaLocale) {
    std::string dir = filestest::TempDir() + "/locales";
    int rc = 0;
    filestest::Run("mkdir -p '" + dir + "' && localedef -i de_DE -f UTF-8 '" + dir + "/de_DE.UTF-8'", &rc);
    // The C library looks for locales under LOCPATH, so the test can use one it has just built
    // without installing it on the machine.
    setenv("LOCPATH", dir.c_str(), 1);
    if (!std::setlocale(LC_NUMERIC, "de_DE.UTF-8")) GTEST_SKIP() << "no German locale can be made";
    char probe[16];
    // The check on printf itself proves that the comma is in force; without it the test could pass
    // under a locale that changes nothing.
    std::snprintf(probe, sizeof probe, "%.1f", 1.5);
    EXPECT_STREQ(probe, "1,5") << "the locale has a decimal comma";
    Page bilevel;
    MakePage(&bilevel, 1, 2480, 3508, 300);
    std::string path = TempPath("de.pdf");
    DocumentJob job = PdfJob(bilevel.im, path.c_str(), nullptr, nullptr);
    EngineStatus st = WriteDocumentImage(job);
    // The locale goes back before the first fatal check, since a failed ASSERT leaves the function
    // at once and would carry the comma into later tests of the same process.
    std::setlocale(LC_NUMERIC, "C");
    unsetenv("LOCPATH");
    ASSERT_EQ(st, 0);
    ExpectValidPdf(path, "1.4");
    std::string qdf = TempPath("de-qdf.pdf");
    // The QDF form unpacks the streams, so the drawing operators can be searched as text; the
    // MediaBox is looked up in the document as written.
    MustRun("qpdf --qdf --object-streams=disable '" + path + "' '" + qdf + "'");
    EXPECT_NE(Text(ReadBytes(path)).find("/MediaBox [0 0 595.200 841.920]"), std::string::npos);
    std::string t = Text(ReadBytes(qdf));
    EXPECT_NE(t.find("595.20000 0 0 841.92000 0.00000 0.00000 cm"), std::string::npos) << "content";
}

TEST(PdfImages, FindTiffStripAcceptsOnlyItsDirectoryShapes) {
    // A little-endian TIFF header and a 5-entry directory with the given tags;
    // 273 and 279 follow the first four.
    auto tiff = [](std::vector<uint16_t> tags) {
        // The header gives the byte order, the TIFF number 42 and the directory's offset, 8. Four
        // given tags plus two make six entries, so the directory takes 2 + 6 * 12 = 74 bytes from
        // offset 8, and filler runs from 82 to 120.
        std::vector<uint8_t> b = {'I', 'I', 42, 0, 8, 0, 0, 0};
        tags.push_back(273);
        tags.push_back(279);
        b.push_back(uint8_t(tags.size()));
        b.push_back(0);
        for (uint16_t t : tags) {
            // One 12-byte entry: tag, type 4 (a 32-bit number), count 1, and the value in the last
            // four bytes. Tag 273 gives the strip's offset, 110, and tag 279 its length, 6, so the
            // strip ends at 116.
            uint8_t e[12] = {uint8_t(t), uint8_t(t >> 8), 4, 0, 1, 0, 0, 0, 0, 0, 0, 0};
            if (t == 273) e[8] = 110;
            if (t == 279) e[8] = 6;
            b.insert(b.end(), e, e + 12);
        }
        b.resize(120, 0xAB);
        return b;
    };
    struct Case { std::vector<uint16_t> tags; EngineStatus status; };
    // Tags 256 and 257, width and height, may come first, second or third, but always next to each
    // other and in that order. The fourth case lacks 257 and the fifth has the two swapped, so
    // both are refused.
    const Case cases[] = {
        {{256, 257, 258, 259}, 0},
        {{254, 256, 257, 258}, 0},
        {{254, 255, 256, 257}, 0},
        {{254, 255, 256, 258}, -10},
        {{257, 256, 258, 259}, -10},
    };
    for (const Case& c : cases) {
        auto b = tiff(c.tags);
        uint32_t off = 0, count = 0;
        EXPECT_EQ(PdfWriter_FindTiffStrip(b.data(), int32_t(b.size()), &off, &count), c.status) << c.tags[0] << c.tags[1];
        if (c.status == 0) {
            EXPECT_EQ(off, 110u);
            EXPECT_EQ(count, 6u);
        }
    }
    auto past = tiff({256, 257, 258, 259});
    // The strip needs bytes 110 to 115 and the data now ends after 112. The last call goes further
    // and passes 6 bytes, fewer than the 8-byte header.
    past.resize(113);   // the strip runs past the end
    uint32_t off, count;
    EXPECT_EQ(PdfWriter_FindTiffStrip(past.data(), int32_t(past.size()), &off, &count), -10);
    EXPECT_EQ(PdfWriter_FindTiffStrip(past.data(), 6, &off, &count), -10);
}

TEST(PdfImages, PreEncodedJpegIsEmbeddedWhenItFitsTheWorkBuffer) {
    Page colour;
    MakePage(&colour, 24, 64, 64, 72);
    // Only the first two bytes look like a JPEG and the rest is a constant fill. A long run of
    // 0x11 in the output can therefore come only from copying these bytes, not from encoding the
    // page.
    std::vector<uint8_t> jpeg(5000, 0x11);
    jpeg[0] = 0xFF, jpeg[1] = 0xD8;
    // The 5000 bytes fit a work buffer of 6000 but not one of 4000. In the second case the call
    // must still succeed, with an image that is not this stream.
    for (int32_t capacity : {6000, 4000}) {
        std::vector<uint8_t> out(1 << 20, 0);
        DocStream s{};
        DocStream_Open(nullptr, "wb", &s, out.data(), int32_t(out.size()));
        PdfWriterState st;
        st.nextObject = 11;
        PdfWorkBuffer work;
        work.bytes.resize(size_t(capacity));
        OutputBinarizeParams p;
        InitOutputBinarizeParams(&p);
        ASSERT_EQ(PdfWriter_WriteColorImage(p, colour.im, jpeg.data(), 5000, 80, 0.02, 0, &s, &work, &st, 0, 0), 0);
        std::string t(out.begin(), out.begin() + s.usedSize);
        bool embedded = t.find("/Length 5000\n") != std::string::npos &&
                        t.find(std::string(4000, 0x11)) != std::string::npos;
        EXPECT_EQ(embedded, capacity == 6000) << capacity;
    }
}

// A layered page with a solid-colour mask layer, a picture mask layer, an
// image layer and one picture region.
struct LayeredFixture {
    Page page;
    std::vector<ColorLayer> layers = std::vector<ColorLayer>(3);
    ColorObjectRecord region{5, 10, 10, 59, 39, 0, 0, 0, 0.0, 0, 0};
    uint8_t background[3] = {200, 220, 240};
    LayeredFixture() {
        MakePage(&page, 24, 160, 120, 200);
        ColorLayer_InitLayers(layers.data(), 0.01, 0, 3);
        layers[0].kind = 1;   // solid-colour mask
        layers[1].kind = 1;   // mask filled with a picture
        layers[2].kind = 0;   // image layer
        for (ColorLayer& l : layers) {
            l.factor = 1;
            // Each mask has the page's full 160 x 120 pixels. The fill 0xF0 gives stripes of four
            // set and four clear pixels, so the masks are neither empty nor full.
            Image_Alloc(&l.mask, 1, 1, -1, 160, 120, 200, 200, 0);
            Image_Fill(&l.mask, 0xF0);
        }
        // A single pixel is enough for a solid colour. Its bytes run blue, green, red, so 0, 0,
        // 255 is pure red, which the draw operators later show as "1.00 0.00 0.00 rg".
        Image_Alloc(&layers[0].color, 24, 3, -1, 1, 1, 1, 1, 0);
        layers[0].color.rows[0][0] = 0, layers[0].color.rows[0][1] = 0, layers[0].color.rows[0][2] = 255;
        // 20 x 15 pixels at 25 dpi cover the same area as the 160 x 120 page at 200 dpi: every
        // figure is divided by 8.
        Image_Alloc(&layers[1].color, 24, 3, -1, 20, 15, 25, 25, 0);
        Image_Fill(&layers[1].color, 90);
        Image_Alloc(&layers[2].color, 24, 3, -1, 20, 15, 25, 25, 0);
        Image_Fill(&layers[2].color, 160);
    }
    ~LayeredFixture() { ColorLayer_FreeLayers(layers.data(), 0, 3); }
    std::string Write(OutputBinarizeParams p, int32_t regionCount, const std::string& path) {
        int32_t size = 0;
        EngineStatus st = PdfWriter_WritePage(p, 0, nullptr, 0, page.im, 160, 120, background, layers.data(), 3,
                                              &region, regionCount, path.c_str(), nullptr, &size, 0, nullptr);
        EXPECT_EQ(st, 0);
        MustRun("qpdf --check '" + path + "'");
        // The render's picture is not looked at; the step makes a second reader, besides qpdf,
        // work through the masks and images.
        MustRun("pdftoppm -r 50 -singlefile '" + path + "' '" + path + "-render'");
        return Text(ReadBytes(path));
    }
};

TEST(PdfLayers, MasksAndLayerImagesTakeTheirObjects) {
    LayeredFixture f;
    OutputBinarizeParams p;
    InitOutputBinarizeParams(&p);
    p.jpeg2000Layers = 0;
    std::string t = f.Write(p, 1, TempPath("layers.pdf"));
    // Page 8: image layer 11, solid mask 12+13, picture mask 14+15 and its
    // colour 16 masked by 15, region 17; no white page (one picture region).
    EXPECT_NE(t.find("/XObject << /ImK0 11 0 R /ImK1 13 0 R /ImK2 15 0 R /ImK3 16 0 R /ImK4 17 0 R >>"),
              std::string::npos) << t.substr(0, 2000);
    EXPECT_NE(t.find("/Mask 15 0 R"), std::string::npos);
    EXPECT_EQ(Count(t, "/ImageMask true"), 2);
    // Stencil masks carry no colour space and no decode array.
    size_t mask = t.find("13 0 obj");
    // Cutting from the object's number to the word "stream" keeps the dictionary alone, so colour
    // spaces of other objects can't disturb the two searches.
    std::string maskDict = t.substr(mask, t.find("stream", mask) - mask);
    EXPECT_EQ(maskDict.find("/ColorSpace"), std::string::npos) << maskDict;
    EXPECT_EQ(maskDict.find("/Decode["), std::string::npos);

    // Mode 2 asks for soft masks: the same object 15 is now named by /SMask, and both masks become
    // ordinary images with an inverted decode array in place of stencils.
    p.maskMode = 2;
    t = f.Write(p, 1, TempPath("soft.pdf"));
    EXPECT_NE(t.find("/SMask 15 0 R"), std::string::npos);
    EXPECT_EQ(Count(t, "/Decode[1.0 0]"), 2);
    EXPECT_EQ(t.find("/ImageMask"), std::string::npos);

    // PDF/A turns soft masks into stencil masks.
    p.pdfA = 1;
    t = f.Write(p, 1, TempPath("softA.pdf"));
    EXPECT_EQ(t.find("/SMask"), std::string::npos);
    EXPECT_NE(t.find("/Mask 15 0 R"), std::string::npos);
}

TEST(PdfLayers, WithoutPicturesTheWhitePageComesFirstThenTheBackground) {
    LayeredFixture f;
    OutputBinarizeParams p;
    InitOutputBinarizeParams(&p);
    p.jpeg2000Layers = 1;
    PdfPageInput in;
    in.params = p;
    in.singleImage = 0;
    in.page = f.page.im;
    in.pageWidth = 160;
    in.pageHeight = 120;
    in.background = f.background;
    in.layers = f.layers.data();
    in.layerCount = 3;
    in.regions = &f.region;
    in.regionCount = 0;
    // Planning starts at object 11, the first number after the page's own objects. The plan and
    // the operators are built without writing, so their order can be checked as text.
    PdfImagePlan plan = PdfWriter_PlanImages(in, 11);
    EXPECT_EQ(plan.whitePage, 1);
    std::string ops = PdfWriter_BuildDrawOps(in, plan, 72.0 / 200, 72.0 / 200);
    // A reverse search limited to position 0 asks whether the text starts this way. At 72 / 200
    // points a pixel the page is 57.6 x 43.2, and the white image is one point larger each way.
    // The background bytes 200, 220, 240 are blue, green, red, so they print as 0.94 0.86 0.78.
    EXPECT_EQ(ops.rfind("q\n58.60000 0 0 44.20000 0.00000 0.00000 cm\n/ImK0 Do\nQ\n"
                                  "q\n0.94 0.86 0.78 RG\n0.94 0.86 0.78 rg\n0 0 57.60000 43.20000 re\nB\nQ\n", 0),
              0u) << ops;
    // The white page takes ImK0 and pushes the others up by one, so the solid mask, ImK1 in a
    // document without a white page, is ImK2 here.
    EXPECT_NE(ops.find("1.00 0.00 0.00 rg\n/ImK2 Do"), std::string::npos) << ops;
    std::string t = f.Write(p, 0, TempPath("white.pdf"));
    EXPECT_EQ(Count(t, "/JPXDecode"), 2);
}

TEST(PdfWriter, AppendingOnlyCreatesMissingDocumentsAndNeverDestroysOne) {
    Page gray;
    MakePage(&gray, 8, 100, 100, 72);
    std::string path = TempPath("new.pdf");
    DocumentJob job = PdfJob(gray.im, path.c_str(), nullptr, nullptr);
    job.append = 1;
    ASSERT_EQ(WriteDocumentImage(job), 0);
    MustRun("qpdf --check '" + path + "'");
    // An existing document gets the page as an update.
    EXPECT_EQ(WriteDocumentImage(job), 0);
    MustRun("qpdf --check '" + path + "'");
    EXPECT_NE(MustRun("pdfinfo '" + path + "'").find("Pages:           2"), std::string::npos);
    // Something that exists but cannot be opened for update is not replaced.
    std::string dir = TempPath("folder.pdf");
    mkdir(dir.c_str(), 0700);
    job.pdfPath = dir.c_str();
    EXPECT_EQ(WriteDocumentImage(job), -2);
    struct stat info;
    EXPECT_EQ(stat(dir.c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    // A file of 20 bytes or fewer holds no document, but its bytes are kept;
    // an empty one takes the new document from its start.
    std::string tiny = TempPath("tiny.pdf");
    filestest::WriteBytes(tiny, std::vector<uint8_t>(12, 'x'));
    job.pdfPath = tiny.c_str();
    // Refusing is not enough: the read below checks that the twelve bytes are still there after
    // the failed call.
    EXPECT_EQ(WriteDocumentImage(job), -17);
    EXPECT_EQ(ReadBytes(tiny), std::vector<uint8_t>(12, 'x'));
    filestest::WriteBytes(tiny, {});
    ASSERT_EQ(WriteDocumentImage(job), 0);
    EXPECT_EQ(Text(ReadBytes(tiny)).compare(0, 8, "%PDF-1.4"), 0);
    MustRun("qpdf --check '" + tiny + "'");
}

TEST(DocDrivers, QualityIsClampedAndPresetsChecked) {
    Page colour;
    MakePage(&colour, 24, 120, 90, 72);
    auto doc = [&](int32_t quality) {
        DocumentJob job = PdfJob(colour.im, nullptr, nullptr, nullptr);
        job.quality = quality;
        return WriteToMemory(job);
    };
    // Qualities below 1 act as 1 and 100 acts as 99. Whole documents are compared, and the pair 2
    // and 1 shows that values inside the range still make a difference.
    EXPECT_EQ(doc(0), doc(1));
    EXPECT_EQ(doc(-5), doc(1));
    EXPECT_EQ(doc(100), doc(99));
    EXPECT_NE(doc(2), doc(1));
    EXPECT_LT(doc(1).size(), doc(99).size());

    OutputBinarizeParams p;
    InitOutputBinarizeParams(&p);
    OutputBinarizeParams before = p;
    // Each row has one bad value between two good ones. The third and fifth arguments refuse 0 and
    // 6, the fourth refuses 0 and 8.
    const int bad[][3] = {{0, 3, 3}, {6, 3, 3}, {3, 3, 0}, {3, 3, 8}, {3, 0, 3}, {3, 6, 3}};
    for (auto& b : bad) {
        EXPECT_EQ(SetOutputBinarizeParams(&p, 1, b[1], b[2], b[0], 0, 0), -9);
        // A refused call must leave the whole record as it was, not half filled with new presets.
        EXPECT_EQ(std::memcmp(&p, &before, sizeof p), 0);
    }
    // Both fields start with values the accepted call has to overwrite, so the checks below can't
    // pass on leftovers: maskMode goes from 2 to 1 and jpeg2000Page from 1 to 0.
    p.maskMode = 2;
    p.jpeg2000Page = 1;
    ASSERT_EQ(SetOutputBinarizeParams(&p, 0, 4, 5, 2, 1, 0), 0);
    EXPECT_EQ(p.jpeg2000Page, 0);
    EXPECT_EQ(p.jpeg2000Layers, 0);
    EXPECT_EQ(p.maskMode, 1);
    EXPECT_EQ(p.binarizerLevel, 4);
    EXPECT_EQ(p.layerQuality, 75);
    EXPECT_EQ(p.bands[3].quality, 70);
    EXPECT_EQ(p.rateBands[3].factor, 1);
    EXPECT_DOUBLE_EQ(p.layerRate, 0.004);

    DocumentRequest r{};
    r.page = colour.im;
    r.layered = 1;
    r.bandPreset = 0, r.qualityPreset = 3, r.level = 3;
    // The folder doesn't exist, so opening the path would fail too. Getting -9 shows that the
    // presets are checked before the file is touched.
    r.path = "/nonexistent/never.pdf";
    EXPECT_EQ(WritePdfDocumentImage(r), -9);
    // No target: nothing is written and nothing fails.
    EXPECT_EQ(WriteDocumentImage(PdfJob(colour.im, nullptr, nullptr, nullptr)), 0);
}

TEST(DocDrivers, PngWritersAndTypeDispatch) {
    Page noise;
    MakePage(&noise, 1, 997, 301, 300);
    // The formula gives bytes with little pattern for the compressor to use. It fills the whole
    // stride, so the unused bits after pixel 997 hold noise as well; 997 pixels are 124 full bytes
    // and 5 bits.
    for (int32_t y = 0; y < noise.im.height; ++y)
        for (int32_t x = 0; x < noise.im.stride; ++x) noise.im.rows[y][x] = uint8_t((x * 1103515245u + y * 12345u) >> 7);
    std::string path = TempPath("noise.png");
    ASSERT_EQ(WritePngImageToFile(noise.im, path.c_str()), 0);
    MustRun("pngcheck '" + path + "'");
    // On Linux /dev/full opens normally and then fails writes for lack of space, so this reaches
    // the write error, -11. The next path can't be opened at all and gives -2.
    EXPECT_EQ(WritePngImageToFile(noise.im, "/dev/full"), -11);
    EXPECT_EQ(WritePngImageToFile(noise.im, "/nonexistent/x.png"), -2);
    int32_t size = 0;
    EXPECT_EQ(WritePngImageToBuffer(noise.im, nullptr, &size), -11);
    std::vector<uint8_t> png(static_cast<size_t>(size));
    EXPECT_EQ(WritePngImageToBuffer(noise.im, png.data(), &size), 0);
    EXPECT_EQ(png, ReadBytes(path));

    Page gray;
    MakePage(&gray, 8, 100, 80, 150);
    std::string pdf = TempPath("type6.pdf");
    EXPECT_EQ(WriteDocumentByType(DOC_FILE_PDF, 80, gray.im, pdf.c_str(), nullptr, nullptr, 0), 0);
    MustRun("qpdf --check '" + pdf + "'");
    size = 0;
    EXPECT_EQ(WriteDocumentByType(DOC_FILE_PDF, 80, gray.im, nullptr, nullptr, &size, 0), -11)
        << "no buffer: measured";
    EXPECT_EQ(size_t(size), ReadBytes(pdf).size());
    // A buffer that is too small reports the same status and the same full length as no buffer, so
    // callers can treat both as a measurement.
    uint8_t one = 0;
    size = 1;
    EXPECT_EQ(WriteDocumentByType(DOC_FILE_PDF, 80, gray.im, nullptr, &one, &size, 0), -11);
    EXPECT_EQ(size_t(size), ReadBytes(pdf).size());
    EXPECT_EQ(WriteDocumentByType(DOC_FILE_PNG, 0, gray.im, path.c_str(), nullptr, nullptr, 1), -12);
    EXPECT_EQ(WriteDocumentByType(9, 0, gray.im, path.c_str(), nullptr, nullptr, 0), -12);
}

}  // namespace
