// The layered PDF through its two other separations: PDF/A (JPEG layers, the
// block layers) and stencil masks (mask mode 0, the palette layers). A real
// reader checks each file and poppler renders it close to the page.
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
};

Written Read(const std::string& pdf) {
    Written w;
    w.pdf = pdf;
    w.text = doctest::Text(ReadBytes(pdf));
    return w;
}

double Psnr(const Written& w, const EngineImage& page, const std::string& name, bool cairo) {
    const std::string src = TempPath(name + ".ppm"), out = TempPath(name + (cairo ? "-cairo" : "-ppm"));
    doctest::WritePnm(src, page);
    const std::string dpi = std::to_string(page.xDpi);
    MustRun(std::string(cairo ? "pdftocairo" : "pdftoppm") + " -r " + dpi + " -png -singlefile '" + w.pdf +
            "' '" + out + "'");
    return doctest::Metric("/usr/bin/compare -metric PSNR '" + src + "' '" + out + ".png' null:");
}

// Type 8 as PDF/A: JPEG layers, so the block layers, each a JPEG under a
// group 4 mask; the paper's colour as the page's fill.
TEST(BlockPalettePdf, PdfAColourPageTakesTheBlockLayers) {
    OzmtInitBlock block{};
    OZMT_Init(block);
    layerstest::ColourPage spec;
    doctest::Page page;
    layerstest::Render(spec, &page.im);
    DocumentRequest r{};
    r.page = page.im;
    r.layered = 1;
    r.quality = 75;
    r.rate = 100.0;
    r.ignorePictures = 1;
    r.bandPreset = r.qualityPreset = r.level = 3;
    r.pdfA = 1;
    const std::string path = TempPath("block.pdf");
    r.path = path.c_str();
    ASSERT_EQ(WritePdfDocumentImage(r), 0);
    Written w = Read(path);
    MustRun("qpdf --check '" + w.pdf + "'");
    EXPECT_EQ(doctest::Count(w.text, "/JPXDecode"), 0);
    EXPECT_GE(doctest::Count(w.text, "/CCITTFaxDecode"), 2);
    EXPECT_GE(doctest::Count(w.text, "/DCTDecode"), 2);
    const double cairo = Psnr(w, page.im, "block", true), ppm = Psnr(w, page.im, "block", false);
    std::printf("block layers: PSNR %.2f (cairo) %.2f (splash)\n", cairo, ppm);
    EXPECT_GT(cairo, 31.0);
    EXPECT_GT(ppm, 18.0);
}

// Mask mode 0: the paper as one image, each of the three inks a stencil mask
// painted in its colour.
TEST(BlockPalettePdf, StencilMasksTakeThePaletteLayers) {
    OzmtInitBlock block{};
    OZMT_Init(block);
    layerstest::ColourPage spec;
    doctest::Page page;
    layerstest::Render(spec, &page.im);
    OutputBinarizeParams params;
    InitOutputBinarizeParams(&params);
    ASSERT_EQ(SetOutputBinarizeParams(&params, 1, 3, 3, 3, 0, 0), 0);
    params.maskMode = 0;
    const std::string path = TempPath("palette.pdf");
    ASSERT_EQ(WriteLayeredDocumentImage(params, page.im, path.c_str(), nullptr, nullptr, 0), 0);
    Written w = Read(path);
    MustRun("qpdf --check '" + w.pdf + "'");
    EXPECT_EQ(doctest::Count(w.text, "/ImageMask true"), 3);
    const double cairo = Psnr(w, page.im, "palette", true), ppm = Psnr(w, page.im, "palette", false);
    std::printf("palette layers: PSNR %.2f (cairo) %.2f (splash)\n", cairo, ppm);
    EXPECT_GT(cairo, 31.0);
    EXPECT_GT(ppm, 31.0);
}

}  // namespace
