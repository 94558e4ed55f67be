// The engine's file exports for PDF and XPS documents: a page written, then
// pages appended (types 6 and 7).
#include <gtest/gtest.h>

#include <string>

#include "engine/core/Ozmt.h"
#include "engine/files/FilesTestUtil.h"
#include "engine/files/docs/PdfTestUtil.h"

namespace {

using filestest::MustRun;
using filestest::TempPath;

TEST(DocExports, AppendAddsPagesToPdfAndXpsDocuments) {
    OzmtInitBlock block{};
    OZMT_Init(block);
    doctest::Page gray;
    doctest::MakePage(&gray, 8, 170, 220, 20);   // 8.5 x 11 inches
    struct Case { int32_t type; std::string path; const char* convert; };
    for (const Case& c : {Case{6, TempPath("e.pdf"), nullptr}, Case{7, TempPath("e.xps"), "xpstopdf"}}) {
        SCOPED_TRACE(c.type);
        ASSERT_EQ(OZMT_WriteImageToFile(c.path.c_str(), c.type, 75, nullptr, gray.im), 0);
        ASSERT_EQ(OZMT_AppendImageToFile(c.path.c_str(), c.type, 75, nullptr, gray.im), 0);
        ASSERT_EQ(OZMT_AppendImageToFile(c.path.c_str(), c.type, 75, nullptr, gray.im), 0);
        std::string pdf = c.path;
        if (c.convert) {
            pdf += ".pdf";
            MustRun(std::string(c.convert) + " '" + c.path + "' '" + pdf + "'");
        }
        MustRun("qpdf --check '" + pdf + "'");
        std::string info = MustRun("pdfinfo '" + pdf + "'");
        EXPECT_NE(info.find("Pages:           3"), std::string::npos) << info;
        EXPECT_NE(info.find("612 x 792 pts"), std::string::npos) << info;
    }
}

}  // namespace
