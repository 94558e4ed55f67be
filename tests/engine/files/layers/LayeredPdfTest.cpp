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

// PSNR of poppler's rendering of the PDF at the page's resolution against the page.
double RenderedPsnr(const Written& w, const EngineImage& page, const std::string& name) {
    const std::string src = TempPath(name + ".ppm"), out = TempPath(name + "-out");
    doctest::WritePnm(src, page);
    MustRun("pdftocairo -r " + std::to_string(page.xDpi) + " -png -singlefile '" + w.pdf + "' '" + out + "'");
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
    EXPECT_GT(psnrLayered, 24.0);
    EXPECT_LT(layered.size * 3, single.size);
}

}  // namespace
