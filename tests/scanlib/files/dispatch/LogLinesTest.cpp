// What the sibling bindings write to the library's log: the loader's lines,
// the "Loaded Libraries" lines of the log header, and TIFF messages.
#include "../../log_file_test.h"
#include "scanlib/errors.h"
#include "scanlib/files/file_dispatch.h"
#include "scanlib/files/sibling_bindings.h"

namespace {

// Triggers sibling loads and a failing TIFF read, then searches the text logged since a remembered
// size for the expected lines. Both tests call ForgetSiblings first, so that the load and its log
// lines fall inside the stretch being searched.
class SiblingLog : public LogFileTest {};

TEST_F(SiblingLog, LoaderAndHeaderLines) {
  ForgetSiblings();
  size_t mark = Logged().size();
  ASSERT_TRUE(LoadWYXJpeg());
  std::string loading = LoggedSince(mark);
  EXPECT_NE(loading.find("LoadLibraryEx("), std::string::npos) << loading;
  EXPECT_NE(loading.find("Loaded DLL:      /"), std::string::npos) << loading;
  EXPECT_NE(loading.find("OK. Loaded WYXJpeg.dll 1.64"), std::string::npos) << loading;

  mark = Logged().size();
  LogHeader();
  std::string header = LoggedSince(mark);
  size_t libs = header.find("Loaded Libraries:\n");
  ASSERT_NE(libs, std::string::npos) << header;
  std::string lines = header.substr(libs);
  // LoadWYXJpeg is the one load asked for since ForgetSiblings, so the JPEG line carries a version
  // and path while the DCX and TIFF lines say they are not loaded.
  EXPECT_NE(lines.find("   WYXDcx.dll: Not loaded."), std::string::npos) << lines;
  EXPECT_NE(lines.find("  WYXJpeg.dll: 1.64 from /"), std::string::npos) << lines;
  EXPECT_NE(lines.find("  WYXTiff.dll: Not loaded."), std::string::npos) << lines;
  EXPECT_LT(lines.find("WYXDcx"), lines.find("WYXGif"));
  EXPECT_LT(lines.find("WYXJpeg"), lines.find("WYXPdf"));
  EXPECT_LT(lines.find("WYXPng"), lines.find("WYXTiff"));
}

TEST_F(SiblingLog, TiffMessagesGoToTheLogAndRecordErrors) {
  // A little-endian TIFF header whose directory at offset 8 claims one entry. The array is 11
  // bytes with its terminator, so the entry itself is cut off.
  const char junk[] = "II*\0\x08\0\0\0\x01\0";
  ForgetSiblings();
  size_t mark = Logged().size();
  ClearThreadError();
  EXPECT_EQ(DIB_LoadPageFromBuffer(junk, sizeof junk, 0), nullptr);
  EXPECT_EQ(TWAIN_LastErrorCode(), 41);
  EXPECT_NE(std::string(TWAIN_LastErrorText()).find("TIFF error: "), std::string::npos) << TWAIN_LastErrorText();
  std::string text = LoggedSince(mark);
  EXPECT_NE(text.find("OK. Loaded WYXTiff.dll 1.64"), std::string::npos) << text;
  ClearThreadError();
}

}  // namespace
