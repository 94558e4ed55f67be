// The engine's file exports for PDF and XPS documents: a page written, then
// pages appended (types 6 and 7), short targets refused untouched; every
// type measured with a null buffer.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "engine/core/frame/Ozmt.h"
#include "engine/files/FilesTestUtil.h"
#include "engine/files/docs/DocDrivers.h"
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

// An append target of 1 to 20 bytes holds no document but someone's bytes:
// refused as a document that cannot be updated and left as it was; an empty
// file takes a new document.
TEST(DocExports, ShortAppendTargetsAreRefusedUntouched) {
    OzmtInitBlock block{};
    OZMT_Init(block);
    doctest::Page gray;
    doctest::MakePage(&gray, 8, 60, 80, 20);
    struct Case { int32_t type; const char* name; int32_t refused; const char* check; };
    for (const Case& c : {Case{6, "s.pdf", -17, "qpdf --check '%s'"}, Case{7, "s.xps", -8, "xpstopdf '%s' '%s.pdf'"}}) {
        SCOPED_TRACE(c.type);
        const std::string path = TempPath(c.name);
        for (const std::string& held : {std::string("x"), std::string("%PDF-1.4\n"), std::string(20, 'y')}) {
            SCOPED_TRACE(held.size());
            const std::vector<uint8_t> bytes(held.begin(), held.end());
            filestest::WriteBytes(path, bytes);
            EXPECT_EQ(OZMT_AppendImageToFile(path.c_str(), c.type, 75, nullptr, gray.im), c.refused);
            EXPECT_EQ(filestest::ReadBytes(path), bytes);
            // The same bytes at the start of caller memory.
            std::vector<uint8_t> memory(100000, 0);
            std::copy(bytes.begin(), bytes.end(), memory.begin());
            int32_t size = int32_t(memory.size());
            EXPECT_EQ(WriteDocumentByType(c.type, 75, gray.im, nullptr, memory.data(), &size, 1), c.refused);
            EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), memory.begin()));
            EXPECT_EQ(std::count(memory.begin() + long(bytes.size()), memory.end(), 0), long(memory.size() - bytes.size()));
        }
        filestest::WriteBytes(path, {});
        ASSERT_EQ(OZMT_AppendImageToFile(path.c_str(), c.type, 75, nullptr, gray.im), 0);
        char command[512];
        std::snprintf(command, sizeof command, c.check, path.c_str(), path.c_str());
        MustRun(command);
    }
}

// A null buffer measures every output type alike: -11 and the exact length,
// which a buffer of that length then takes whole; the bytes are a file a
// reader opens.
TEST(DocExports, NullBufferMeasuresEveryType) {
    OzmtInitBlock block{};
    OZMT_Init(block);
    doctest::Page gray;
    doctest::MakePage(&gray, 8, 170, 220, 20);
    struct Case { int32_t type; const char* name; const char* check; };
    for (const Case& c : {Case{1, "m.bmp", "/usr/bin/convert '%s' info:"}, Case{2, "m.jpg", "/usr/bin/convert '%s' info:"},
                          Case{3, "m.tif", "tiffinfo '%s'"}, Case{4, "m.pgm", "/usr/bin/convert '%s' info:"},
                          Case{5, "m.png", "/usr/bin/convert '%s' info:"}, Case{6, "m.pdf", "qpdf --check '%s'"},
                          Case{7, "m.xps", "xpstopdf '%s' '%s.pdf'"}}) {
        SCOPED_TRACE(c.type);
        int32_t size = 12345;
        ASSERT_EQ(OZMT_WriteImageToBuffer(nullptr, &size, c.type, 75, nullptr, gray.im), -11);
        ASSERT_GT(size, 0);
        std::vector<uint8_t> bytes(size_t(size), 0);
        int32_t tooSmall = size - 1;
        EXPECT_EQ(OZMT_WriteImageToBuffer(bytes.data(), &tooSmall, c.type, 75, nullptr, gray.im), -11);
        EXPECT_EQ(tooSmall, size);
        int32_t exact = size;
        ASSERT_EQ(OZMT_WriteImageToBuffer(bytes.data(), &exact, c.type, 75, nullptr, gray.im), 0);
        EXPECT_EQ(exact, size);
        const std::string path = TempPath(c.name);
        filestest::WriteBytes(path, bytes);
        char command[512];
        std::snprintf(command, sizeof command, c.check, path.c_str(), path.c_str());
        MustRun(command);
    }
}

}  // namespace
