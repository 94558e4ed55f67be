// The colour-layered PDF (export type 8) of rendered pages: a real reader
// checks the file, poppler renders it close to the page, and it is much
// smaller than the same page as one picture (type 6). Pages that go out as
// one picture after all, negative pages and 1-bit pages.
#include <gtest/gtest.h>

#include <string>

#include "engine/core/frame/Ozmt.h"
#include "engine/files/FilesTestUtil.h"
#include "engine/files/docs/DocDrivers.h"
#include "engine/files/docs/PdfTestUtil.h"
#include "engine/files/layers/LayersTestUtil.h"

namespace {

using filestest::MustRun;
using filestest::ReadBytes;
using filestest::TempPath;

struct Written {
    std::string pdf, text;
    int64_t size = 0;
};

Written WriteType(int32_t type, const EngineImage& page, const std::string& name) {
    Written w;
    w.pdf = TempPath(name);
    EXPECT_EQ(WriteDocumentByType(type, 75, page, w.pdf.c_str(), nullptr, nullptr, 0), 0);
    std::vector<uint8_t> bytes = ReadBytes(w.pdf);
    w.text = doctest::Text(bytes);
    w.size = int64_t(bytes.size());
    return w;
}

// PSNR against the page of a poppler rendering at the page's resolution:
// pdftocairo puts each image pixel on one device pixel; pdftoppm's splash
// renderer smooths images and meets the page less closely.
double RenderedPsnr(const Written& w, const EngineImage& page, const std::string& name, bool cairo = true) {
    const std::string src = TempPath(name + ".ppm"), out = TempPath(name + (cairo ? "-cairo" : "-ppm"));
    doctest::WritePnm(src, page);
    const std::string dpi = std::to_string(page.xDpi);
    if (cairo) MustRun("pdftocairo -r " + dpi + " -png -singlefile '" + w.pdf + "' '" + out + "'");
    else MustRun("pdftoppm -r " + dpi + " -png -singlefile '" + w.pdf + "' '" + out + "'");
    return doctest::Metric("/usr/bin/compare -metric PSNR '" + src + "' '" + out + ".png' null:");
}

TEST(LayeredPdf, ColourPageWithThreeInksAndAPhotoIsSmallAndClose) {
    OzmtInitBlock block{};
    OZMT_Init(block);
    layerstest::ColourPage spec;
    doctest::Page page;
    layerstest::Render(spec, &page.im);
    Written layered = WriteType(DOC_FILE_LAYERED_PDF, page.im, "layered.pdf");
    Written single = WriteType(DOC_FILE_PDF, page.im, "single.pdf");
    MustRun("qpdf --check '" + layered.pdf + "'");
    // Paper and ink as JPEG 2000 images, the ink through a group 4 mask.
    EXPECT_EQ(doctest::Count(layered.text, "/JPXDecode"), 2);
    EXPECT_EQ(doctest::Count(layered.text, "/CCITTFaxDecode"), 2);
    const double psnrLayered = RenderedPsnr(layered, page.im, "layered");
    const double psnrSingle = RenderedPsnr(single, page.im, "single");
    std::printf("layered %lld bytes PSNR %.2f; single %lld bytes PSNR %.2f\n",
                static_cast<long long>(layered.size), psnrLayered,
                static_cast<long long>(single.size), psnrSingle);
    EXPECT_GT(psnrLayered, 29.0);
    // At least as close as the single picture, in a third of its size.
    EXPECT_GT(psnrLayered, psnrSingle - 0.5);
    EXPECT_LT(layered.size * 3, single.size);
    // The smoothing renderer meets both alike.
    const double ppmLayered = RenderedPsnr(layered, page.im, "layered", false);
    EXPECT_GT(ppmLayered, 18.0);
    EXPECT_GT(ppmLayered, RenderedPsnr(single, page.im, "single", false) - 0.5);
}

TEST(LayeredPdf, NegativeGrayAndBitonalPages) {
    OzmtInitBlock block{};
    OZMT_Init(block);
    // Light text on dark blue paper.
    layerstest::ColourPage spec;
    spec.width = 900, spec.height = 1000;
    spec.photo[2] = 0;
    spec.paper = {30, 35, 70};
    spec.inks = {{245, 245, 235}};
    doctest::Page negative;
    layerstest::Render(spec, &negative.im);
    Written w = WriteType(DOC_FILE_LAYERED_PDF, negative.im, "negative.pdf");
    MustRun("qpdf --check '" + w.pdf + "'");
    EXPECT_EQ(doctest::Count(w.text, "/JPXDecode"), 2);
    EXPECT_GT(RenderedPsnr(w, negative.im, "negative"), 28.0);

    // A gray page: converted to colour, layered as one.
    doctest::Page gray;
    Image_Alloc(&gray.im, 8, 1, -1, 900, 1000, 300, 300, 0);
    for (int32_t y = 0; y < 1000; ++y)
        for (int32_t x = 0; x < 900; ++x) {
            const uint8_t* px = negative.im.rows[y] + 3 * x;
            gray.im.rows[y][x] = uint8_t(255 - px[1]);   // dark text on light paper
        }
    w = WriteType(DOC_FILE_LAYERED_PDF, gray.im, "gray.pdf");
    MustRun("qpdf --check '" + w.pdf + "'");
    EXPECT_EQ(doctest::Count(w.text, "/JPXDecode"), 2);
    EXPECT_GT(RenderedPsnr(w, gray.im, "gray"), 28.0);

    // A 1-bit page: a white page and one black stencil mask, rendered exactly.
    doctest::Page bitonal;
    doctest::MakePage(&bitonal, 1, 400, 300, 300);
    w = WriteType(DOC_FILE_LAYERED_PDF, bitonal.im, "bitonal.pdf");
    MustRun("qpdf --check '" + w.pdf + "'");
    EXPECT_EQ(doctest::Count(w.text, "/CCITTFaxDecode"), 2);
    EXPECT_EQ(doctest::Count(w.text, "/ImageMask true"), 1);
    EXPECT_EQ(doctest::Count(w.text, "/JPXDecode"), 0);
    const std::string src = TempPath("bitonal.pgm"), out = TempPath("bitonal-out");
    doctest::WritePnm(src, bitonal.im);
    MustRun("pdftocairo -r 300 -gray -png -singlefile '" + w.pdf + "' '" + out + "'");
    EXPECT_EQ(doctest::Metric("/usr/bin/compare -metric AE '" + src + "' '" + out + ".png' null:"), 0.0);
}

TEST(LayeredPdf, CoarseAndMostlyPicturePagesAreOnePicture) {
    OzmtInitBlock block{};
    OZMT_Init(block);
    // The busy photographs go out at the page band's JPEG quality and half
    // resolution: a lower bound.
    struct Case { const char* name; int32_t dpi, gutter; double psnr; };
    for (const Case& c : {Case{"coarse", 100, 0, 25.0}, Case{"pictures", 300, 30, 20.0}}) {
        SCOPED_TRACE(c.name);
        layerstest::ColourPage spec;
        spec.width = 900, spec.height = 1200, spec.dpi = c.dpi;
        if (c.gutter) {
            spec.photo[0] = 30, spec.photo[1] = 30, spec.photo[2] = 870, spec.photo[3] = 1170;
            spec.gutter = c.gutter;
            spec.blocks = true;
        }
        doctest::Page page;
        layerstest::Render(spec, &page.im);
        Written w = WriteType(DOC_FILE_LAYERED_PDF, page.im, std::string(c.name) + ".pdf");
        MustRun("qpdf --check '" + w.pdf + "'");
        // One picture: a single image, no layers and no masks.
        EXPECT_EQ(doctest::Count(w.text, "/Subtype /Image"), 1);
        EXPECT_EQ(doctest::Count(w.text, "/CCITTFaxDecode"), 0);
        EXPECT_GT(RenderedPsnr(w, page.im, c.name), c.psnr);
    }
}

}  // namespace
