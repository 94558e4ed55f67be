// XPS packages, new and with pages added, checked with unzip, zipinfo and
// libgxps' xpstopdf (then pdfinfo and pdftocairo against the source page).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/core/base/Mem.h"
#include "engine/files/FilesTestUtil.h"
#include "engine/files/docs/DocDrivers.h"
#include "engine/files/docs/PdfTestUtil.h"
#include "engine/files/docs/XpsWriter.h"
#include "engine/files/docs/Zip.h"

namespace {

using doctest::Count;
using doctest::MakePage;
using doctest::Page;
using doctest::Text;
using filestest::MustRun;
using filestest::ReadBytes;
using filestest::Run;
using filestest::TempPath;
using filestest::WriteBytes;

// Writes at quality 80 to a path, with no memory buffer. An append of 0 starts a new package and 1
// adds the page to the one at the path. The writer's result code is passed back unchanged so tests
// can tell success (0) from a refusal (-8) or a failed write (-11).
int32_t WriteXps(const EngineImage& page, const std::string& path, int32_t append) {
    return WriteDocumentByType(DOC_FILE_XPS, 80, page, path.c_str(), nullptr, nullptr, append);
}

// The names come in the order of the ZIP central directory, which can differ from the order in
// which the data is stored.
std::vector<std::string> Members(const std::string& path) {
    std::string list = MustRun("zipinfo -1 '" + path + "'");
    std::vector<std::string> names;
    for (size_t at = 0; at < list.size();) {
        // On a last line without a newline, end is npos and substr clamps the huge count to the
        // rest of the text. With a final newline, at reaches the size and no empty name is added.
        size_t end = list.find('\n', at);
        names.push_back(list.substr(at, end - at));
        at = end == std::string::npos ? list.size() : end + 1;
    }
    return names;
}

// The package converted by xpstopdf: its pdfinfo text.
std::string Convert(const std::string& xps) {
    // Tests the archive's checksums before the conversion. The PDF stays beside the package as xps
    // + ".pdf", and the render checks read it from there, so they must come after a call to this
    // function.
    MustRun("unzip -tq '" + xps + "'");
    MustRun("xpstopdf '" + xps + "' '" + xps + ".pdf'");
    // The page range makes pdfinfo print one "Page N size" line per page instead of a single size
    // for the document. It reaches as far as page 9.
    return MustRun("pdfinfo -f 1 -l 9 '" + xps + ".pdf'");
}

// unzip treats the name as a pattern, so a member such as [Content_Types].xml, whose brackets form
// a character set, would need escaping. The names asked for in these tests contain no pattern
// characters.
std::string Member(const std::string& xps, const std::string& name) {
    return MustRun("unzip -p '" + xps + "' '" + name + "'");
}

TEST(XpsWriter, NewPackagesHoldTheirMembersInOrderAndConvertAtTheirSize) {
    struct Case { int32_t bits; const char* ext; };
    for (const Case& c : {Case{24, "jpg"}, Case{8, "jpg"}, Case{1, "tif"}}) {
        SCOPED_TRACE(c.bits);
        Page page;   // 8.5 x 11 inches
        if (c.bits == 24) doctest::MakeSmoothColour(&page, 850, 1100, 100);
        else MakePage(&page, c.bits, 850, 1100, 100);
        std::string xps = TempPath(std::to_string(c.bits) + ".xps");
        ASSERT_EQ(WriteXps(page.im, xps, 0), 0);
        // FixedDoc.fdoc has to be the last member: adding a page overwrites it with the new
        // members and a longer page list, and a package that ends differently is refused.
        const std::vector<std::string> expected = {
            "FixedDocSeq.fdseq", "[Content_Types].xml", "_rels/.rels", "Documents/1/_rels/FixedDoc.fdoc.rels",
            "Documents/1/Pages/_rels/1.fpage.rels", "Documents/1/Pages/1.fpage",
            std::string("Resources/Images/00000001/PImg00.") + c.ext, "Documents/1/FixedDoc.fdoc"};
        EXPECT_EQ(Members(xps), expected);
        std::string info = Convert(xps);
        EXPECT_NE(info.find("Pages:           1"), std::string::npos) << info;
        // The page is 850 x 1100 pixels at 100 dpi. PDF points are 1/72 inch, so 8.5 x 72 = 612
        // and 11 x 72 = 792. The XPS page below counts 1/96 inch, giving 816 and 1056.
        EXPECT_NE(info.find("612 x 792 pts"), std::string::npos) << info;
        std::string fpage = Member(xps, "Documents/1/Pages/1.fpage");
        // The page markup must start with the UTF-8 byte order mark.
        EXPECT_EQ(fpage.compare(0, 3, "\xEF\xBB\xBF"), 0);
        EXPECT_NE(fpage.find("Width=\"816.000000\" Height=\"1056.000000\""), std::string::npos) << fpage;
        EXPECT_NE(fpage.find(std::string("/Resources/Images/00000001/PImg00.") + c.ext + "\""), std::string::npos);
        EXPECT_NE(Member(xps, "Documents/1/Pages/_rels/1.fpage.rels").find(std::string("PImg00.") + c.ext + "\" Id=\"rQvt00\""),
                  std::string::npos);

        // Rendered at the page's resolution, the page is the source page.
        std::string src = xps + ".pnm", out = xps + ".out";
        doctest::WritePnm(src, page.im);
        // At 100 dpi the render has the source's 850 x 1100 pixels, so the two images can be
        // compared pixel by pixel.
        MustRun("pdftocairo -r 100 " + std::string(c.bits == 24 ? "" : "-gray ") + "-png -singlefile '" + xps +
                ".pdf' '" + out + "'");
        if (c.bits == 1) {
            // The bilevel page must come back exactly. The JPEG pages lose detail in compression,
            // so they are held to a PSNR above 30 dB instead.
            EXPECT_EQ(filestest::PixelsDiffering(src, out + ".png"), 0);
        } else {
            EXPECT_GT(doctest::Metric("/usr/bin/compare -metric PSNR '" + src + "' '" + out + ".png' null:"), 30.0);
        }
    }
}

TEST(XpsWriter, PagesAreSizedInInchesWhateverTheResolutions) {
    Page page;
    MakePage(&page, 24, 600, 400, 300);
    // Overrides the 300 dpi set for both axes, so 600 / 300 and 400 / 200 both give 2 inches: 192
    // units in the XPS page and 144 points in the PDF. Using one resolution for both axes would
    // not give a square page.
    page.im.yDpi = 200;   // 2 x 2 inches
    std::string xps = TempPath("aniso.xps");
    ASSERT_EQ(WriteXps(page.im, xps, 0), 0);
    std::string fpage = Member(xps, "Documents/1/Pages/1.fpage");
    EXPECT_NE(fpage.find("Width=\"192.000000\" Height=\"192.000000\""), std::string::npos) << fpage;
    EXPECT_NE(Convert(xps).find("144 x 144 pts"), std::string::npos);
}

TEST(XpsWriter, EachRegionShowsItsPartOfTheOnePageImage) {
    Page page;
    MakePage(&page, 1, 400, 300, 100);
    OutputBinarizeParams params;
    InitOutputBinarizeParams(&params);
    // Each record starts with its kind, then left, top, right and bottom with the last pixel
    // included. Kinds 4, 5 and 6 tile the 400 x 300 page as the left half, upper right and lower
    // right without gaps or overlap, which is why the render can match the whole source. Kind 7
    // spans the full page but must add no path.
    const ColorObjectRecord regions[] = {{4, 0, 0, 199, 299, 0, 0, 0, 0, 0, 0}, {7, 0, 0, 399, 299, 0, 0, 0, 0, 0, 0},
                                         {5, 200, 0, 399, 149, 0, 0, 0, 0, 0, 0}, {6, 200, 150, 399, 299, 0, 0, 0, 0, 0, 0}};
    std::string xps = TempPath("regions.xps");
    ASSERT_EQ(XpsWriter_WritePage(params, nullptr, 0, page.im, regions, 4, xps.c_str(), nullptr, nullptr, 0), 0);
    EXPECT_EQ(Members(xps).size(), 8u) << "one image for all regions";
    EXPECT_EQ(Count(Member(xps, "Documents/1/Pages/1.fpage"), "<Path "), 3) << "kind 7 is no picture";
    Convert(xps);
    std::string src = xps + ".pgm", out = xps + ".out";
    doctest::WritePnm(src, page.im);
    MustRun("pdftocairo -r 100 -gray -png -singlefile '" + xps + ".pdf' '" + out + "'");
    EXPECT_EQ(filestest::PixelsDiffering(src, out + ".png"), 0);
}

TEST(XpsWriter, PagesAddedToFilesAndBuffers) {
    Page colour, bilevel;
    MakePage(&colour, 24, 300, 200, 100);
    MakePage(&bilevel, 1, 400, 500, 200);
    std::string xps = TempPath("grow.xps");
    ASSERT_EQ(WriteXps(colour.im, xps, 1), 0) << "appending to no file makes one";
    ASSERT_EQ(WriteXps(bilevel.im, xps, 1), 0);
    ASSERT_EQ(WriteXps(colour.im, xps, 1), 0);
    std::string info = Convert(xps);
    EXPECT_NE(info.find("Pages:           3"), std::string::npos) << info;
    EXPECT_NE(info.find("Page    2 size:  144 x 180 pts"), std::string::npos) << info;
    std::vector<std::string> names = Members(xps);
    // A one-page package has 8 members and each further page brings three: its relations, its
    // markup and its image. So 8 + 2 x 3 = 14. Page 2 starts at index 7, where the fixed document
    // stood before, and that document moves to the end.
    ASSERT_EQ(names.size(), 14u);
    EXPECT_EQ(names[7], "Documents/1/Pages/_rels/2.fpage.rels");
    EXPECT_EQ(names[9], "Resources/Images/00000002/PImg00.tif");
    EXPECT_EQ(names.back(), "Documents/1/FixedDoc.fdoc");
    std::string fdoc = Member(xps, "Documents/1/FixedDoc.fdoc");
    EXPECT_EQ(Count(fdoc, "<PageContent Source=\"Pages/"), 3);

    // In memory: the package's end is found although its last bytes are zeros.
    std::vector<uint8_t> memory(300000, 0);
    uint8_t probe = 0;
    int32_t size = 1;
    // A one-byte buffer cannot hold the package, so the call fails with -11 but leaves the size it
    // needs in size.
    EXPECT_EQ(WriteDocumentByType(DOC_FILE_XPS, 80, colour.im, nullptr, &probe, &size, 0), -11);
    int32_t needed = size;
    // The size is the buffer's capacity on the way in and the package's length on the way out, so
    // it has to be set again before each write.
    size = int32_t(memory.size());
    DocumentJob job{};
    job.page = colour.im;
    job.quality = 80;
    job.xpsBuffer = memory.data();
    job.xpsSize = &size;
    // Appending to a buffer of zeros makes a new package, just as appending to a missing file
    // does, and its length must equal the one asked for above.
    job.append = 1;
    ASSERT_EQ(WriteDocumentImage(job), 0);
    EXPECT_EQ(size, needed);
    int32_t one = size;
    size = one + 100;   // too small for a second page: nothing changes
    std::vector<uint8_t> before(memory.begin(), memory.begin() + one);
    EXPECT_EQ(WriteDocumentImage(job), -11);
    EXPECT_GT(size, one + 100);
    EXPECT_TRUE(std::equal(before.begin(), before.end(), memory.begin()));
    // Gives the full capacity and not the package's length, so the writer has to locate the end of
    // the existing package itself.
    size = int32_t(memory.size());
    ASSERT_EQ(WriteDocumentImage(job), 0);
    std::string mem = TempPath("mem.xps");
    WriteBytes(mem, std::vector<uint8_t>(memory.begin(), memory.begin() + size));
    EXPECT_NE(Convert(mem).find("Pages:           2"), std::string::npos);
}

// The package again with every member passed through `edit` (name, data);
// with lastStoredFirst the last member's data is stored in front of the
// others, the directory keeping its order.
void Repack(const std::string& path, const std::function<void(std::string&, std::string&)>& edit,
            bool lastStoredFirst = false) {
    // Rewrites the file in place. The function returns void because the ASSERT macros need it, and
    // a failed one leaves only this function, not the calling test.
    std::vector<uint8_t> bytes = ReadBytes(path);
    DocStream in{};
    DocStream_Open(nullptr, "rb", &in, bytes.data(), int32_t(bytes.size()));
    in.usedSize = int32_t(bytes.size());
    ZipEndRecord end{};
    // A ZIP end record without a comment is exactly 22 bytes long, so this works only for packages
    // that have no comment.
    DocStream_Seek(&in, -22, 2);
    ASSERT_EQ(Zip_ReadEndRecord(&end, &in), 0);
    std::vector<ZipEntry> dir(end.totalEntries);
    ZipEntries_Clear(dir.data(), int32_t(dir.size()));
    DocStream_Seek(&in, int32_t(end.directoryOffset), 0);
    ASSERT_EQ(Zip_ReadCentralDirectory(int32_t(dir.size()), dir.data(), &in), 0);
    // Leaves room for edits that lengthen names or data. The stream writes straight into this
    // vector, so it must not be resized until the writing is done.
    std::vector<uint8_t> out(bytes.size() * 2 + 1000, 0);
    DocStream o{};
    DocStream_Open(nullptr, "wb", &o, out.data(), int32_t(out.size()));
    std::vector<ZipEntry> made(dir.size());
    std::vector<std::string> datas;
    int32_t count = 0;
    for (ZipEntry& e : dir) {
        ZipEntry local{};
        DocStream_Seek(&in, int32_t(e.localHeaderOffset), 0);
        ASSERT_EQ(Zip_ReadLocalFile(&local, &in), 0);
        // Name and data are copied out, so the edit can change their length and the entry can be
        // freed at the end of the pass.
        std::string name = local.name, data(reinterpret_cast<char*>(local.data), local.uncompressedSize);
        edit(name, data);
        Zip_AddEntry(made.data(), name.c_str(), e.modDate, e.modTime, reinterpret_cast<const uint8_t*>(data.data()),
                     uint32_t(data.size()), &count);
        datas.push_back(data);
        ZipEntries_Free(&local, 1);
    }
    for (int32_t k = 0; k < count; ++k) {
        // With five members the storing order becomes 4, 0, 1, 2, 3.
        size_t i = lastStoredFirst ? size_t((k + count - 1) % count) : size_t(k);
        Zip_WriteLocalFile(&made[i], reinterpret_cast<const uint8_t*>(datas[i].data()), &o);
    }
    // The directory starts here, after the local files whose offsets it records. Its size is the
    // distance from this point once its entries are written.
    int32_t at = DocStream_Tell(&o);
    for (int32_t i = 0; i < count; ++i) Zip_WriteCentralDirectory(&made[size_t(i)], &o);
    Zip_WriteEndRecord(count, uint32_t(DocStream_Tell(&o) - at), uint32_t(at), nullptr, 0, &o);
    out.resize(size_t(o.usedSize));
    WriteBytes(path, out);
    ZipEntries_Free(dir.data(), int32_t(dir.size()));
    ZipEntries_Free(made.data(), count);
    ZipEndRecord_Free(&end);
}

// The search resumes after the inserted text, so a replacement that contains the searched text is
// not replaced again. The searched text must not be empty, or the loop would never end.
void ReplaceAll(std::string& s, const std::string& from, const std::string& to) {
    for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) s.replace(at, from.size(), to);
}

TEST(XpsWriter, AddingKeepsTheListedPagesAndNeverListsMissingOnes) {
    Page gray;
    MakePage(&gray, 8, 200, 100, 100);
    std::string xps = TempPath("125.xps");
    for (int i = 0; i < 3; ++i) ASSERT_EQ(WriteXps(gray.im, xps, 1), 0);
    // Page 3 becomes page 5: the package lists pages 1, 2 and 5.
    Repack(xps, [](std::string& name, std::string& data) {
        // Covers both the page and its relations member, since "3.fpage" occurs in each name.
        ReplaceAll(name, "3.fpage", "5.fpage");
        ReplaceAll(name, "00000003", "00000005");
        ReplaceAll(data, "Pages/3.fpage", "Pages/5.fpage");
        ReplaceAll(data, "00000003", "00000005");
    });
    EXPECT_NE(Convert(xps).find("Pages:           3"), std::string::npos);
    ASSERT_EQ(WriteXps(gray.im, xps, 1), 0);
    std::string fdoc = Member(xps, "Documents/1/FixedDoc.fdoc");
    // The new page becomes 6, one past the highest number listed. Numbering by the count of pages
    // would give 4, and listing every number up to 6 would name pages 3 and 4, which do not exist.
    for (const char* listed : {"Pages/1.fpage", "Pages/2.fpage", "Pages/5.fpage", "Pages/6.fpage"})
        EXPECT_NE(fdoc.find(listed), std::string::npos) << listed;
    EXPECT_EQ(Count(fdoc, "<PageContent"), 4);
    EXPECT_NE(Convert(xps).find("Pages:           4"), std::string::npos);

    // Packages that cannot be added to stay as they are.
    struct Case { const char* name; std::function<void(std::string&, std::string&)> edit; };
    const Case cases[] = {
        {"a page number beyond eight digits",
         [](std::string&, std::string& d) { ReplaceAll(d, "Pages/6.fpage", "Pages/100000000.fpage"); }},
        {"a fixed document listing no page", [](std::string&, std::string& d) { ReplaceAll(d, "<PageContent", "<Other"); }},
        {"a fixed document that is not last",
         [](std::string& n, std::string&) { ReplaceAll(n, "Documents/1/FixedDoc.fdoc", "Documents/1/FixedDoc.fdoX"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string bad = TempPath("bad.xps");
        WriteBytes(bad, ReadBytes(xps));
        Repack(bad, c.edit);
        // Taken after the repacking, so the comparison covers just the refused append.
        std::vector<uint8_t> before = ReadBytes(bad);
        EXPECT_EQ(WriteXps(gray.im, bad, 1), -8);
        EXPECT_EQ(ReadBytes(bad), before);
    }
    // The fixed document last in the directory but stored first: writing over
    // it would destroy every page after it.
    std::string early = TempPath("early.xps");
    WriteBytes(early, ReadBytes(xps));
    Repack(early, [](std::string&, std::string&) {}, true);
    // The reordered package still converts with all its pages, so the refusal below comes from the
    // storing order alone.
    ASSERT_NE(Convert(early).find("Pages:           4"), std::string::npos);
    std::vector<uint8_t> stored = ReadBytes(early);
    EXPECT_EQ(WriteXps(gray.im, early, 1), -8);
    EXPECT_EQ(ReadBytes(early), stored);
    // A ZIP comment moves the end record from the last 22 bytes.
    std::string commented = TempPath("comment.xps");
    std::vector<uint8_t> bytes = ReadBytes(xps);
    // The end record closes with the comment's length in two bytes, low byte first. Setting the
    // low byte to 3 matches the three letters added, so the archive remains well formed.
    bytes[bytes.size() - 2] = 3;
    bytes.insert(bytes.end(), {'a', 'b', 'c'});
    WriteBytes(commented, bytes);
    EXPECT_EQ(WriteXps(gray.im, commented, 1), -8);
    EXPECT_EQ(ReadBytes(commented), bytes);
}

TEST(XpsWriter, AFailedWriteLeavesThePackageAsItWas) {
    Page gray, colour;
    MakePage(&gray, 8, 100, 100, 72);
    MakePage(&colour, 24, 400, 400, 72);
    std::string xps = TempPath("full.xps");
    ASSERT_EQ(WriteXps(gray.im, xps, 0), 0);
    std::vector<uint8_t> before = ReadBytes(xps);
    // The file may grow by 2000 bytes, too few for the colour page, so the append fails with -11
    // and the old bytes must all be back in place.
    EXPECT_TRUE(doctest::WithFileSizeLimit(before.size() + 2000, [&] { return WriteXps(colour.im, xps, 1) == -11; }));
    EXPECT_EQ(ReadBytes(xps), before);
    MustRun("unzip -tq '" + xps + "'");
}

}  // namespace
