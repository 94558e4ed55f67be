// Format recognition, file-name mapping, writing by name and the buffer
// protocol, with BMP (coded by the library itself) as the format under test.
#include <dirent.h>
#include <sys/stat.h>

#include "dispatch_test_util.h"
#include "scanlib/files/bmp.h"

using namespace dispatchtest;
using testsupport::ScratchPath;

namespace {

// Near misses sit beside their matches to pin how many bytes each format needs: "GIFx" still
// counts as GIF on three letters, while "%PD" and "%PDx" fail because PDF needs all of "%PDF".
TEST(FormatFromMagic, FirstFourBytesOnly) {
  struct Case {
    std::string bytes;
    int format;
  } cases[] = {
      {"BM", 2},                      // shorter input counts as padded with zeros
      {"II", 0},
      {"MM", 0},
      {"II*\0", 0},
      {"MM\0+", 0},                   // the version number plays no part
      {"%PDF-1.4", 99},
      {"%PDx", -1},
      {"%PD", -1},
      {"GIF89a", 98},
      {"GIFx", 98},
      {"\x89PNG\r\n", 7},
      {"\x89PNx", -1},
      {"\xB1\x68\xDE\x3A", 97},
      {"\xB1\x68\xDE\x3B", -1},
      {"\xFF\xD8\xFF\xE0", 4},
      {"\xFF\xD8\xFE", -1},
      {"", -1},
      {"XY", -1},
  };
  // The length goes in with the pointer, so an entry under four bytes, down to the empty one with
  // length 0, has to be judged on what is there.
  for (const Case& c : cases)
    EXPECT_EQ(FormatFromMagic(c.bytes.data(), c.bytes.size()), c.format) << "bytes '" << c.bytes << "'";
  // A null buffer has to give -1 even when the length beside it claims four bytes.
  EXPECT_EQ(DIB_FormatOfBuffer(nullptr, 4), -1);
}

// The second argument is what an unmatched name gives back; -5 is used because it is no format
// code and differs from the -1 of the magic test. A name without a dot is tried whole as an
// extension, so "bmp" gives 2 while "noext" falls through to -5. Slash and backslash both end a
// folder part.
TEST(FormatFromExtension, BareDottedPathAndCase) {
  struct Case {
    const char* name;
    int format;
  } cases[] = {
      {"bmp", 2},          {".jpg", 4},
      {"jpeg", 4},         {"scan.tif", 0},
      {"TIFF", 0},         {"a.MPT", 0},
      {"x.png", 7},        {"c:\\docs\\page.PDF", 99},
      {"/tmp/p.gif", 98},  {"dir/p.dcx", 97},
      {"/tmp/dir.jpg/page", -5},  // a dot only in a folder name
      {"c:\\a.b\\page", -5},
      {"page.xyz", -5},    {"", -5},
      {nullptr, -5},       {"noext", -5},
  };
  // Streaming a null char pointer is undefined, so the failure message substitutes a text for the
  // null case.
  for (const Case& c : cases)
    EXPECT_EQ(TWAIN_FormatFromExtension(c.name, -5), c.format) << (c.name ? c.name : "(null)");
}

// This mapping is no inverse of the one from extensions: 6 gives ".mpt", which reads back as 0,
// and 10 gives ".pdf", which reads back as 99. Codes without an extension, such as 12, return the
// caller's fallback text.
TEST(ExtensionOfFormat, EveryCode) {
  const struct {
    int format;
    const char* ext;
  } cases[] = {{0, ".tif"},   {1, ".pict"}, {2, ".bmp"},   {3, ".xbm"},  {4, ".jpg"},   {5, ".fpx"},
               {6, ".mpt"},   {7, ".png"},  {8, ".spiff"}, {9, ".exif"}, {10, ".pdf"},  {11, ".jp2"},
               {13, ".jpx"},  {14, ".djvu"}, {97, ".dcx"}, {98, ".gif"}, {99, ".pdf"},  {12, "dflt"},
               {-1, "dflt"},  {100, "dflt"}};
  for (const auto& c : cases) EXPECT_STREQ(ExtensionOfFormat(c.format, "dflt"), c.ext) << c.format;
}

class WriteByName : public FilesTest {};

TEST_F(WriteByName, NoDotAppendsBmpAndUnknownExtensionKeepsName) {
  Dib page(DibOfType(TWPT_GRAY));
  std::string bare = ScratchPath("named/page");
  EXPECT_EQ(WriteToFilename(page.h, bare.c_str()), 0);
  Bytes written = FileBytes(bare + ".bmp");
  ASSERT_GE(written.size(), 2u);
  EXPECT_EQ(FormatFromMagic(written.data(), written.size()), kFormatBmp);
  // The recorded name stays as the caller gave it, although the file on disk gained ".bmp".
  EXPECT_STREQ(LastOutputFileName(), bare.c_str());

  std::string odd = ScratchPath("named/page.xyz");
  EXPECT_EQ(WriteToFilename(page.h, odd.c_str()), 0);
  Bytes oddBytes = FileBytes(odd);
  EXPECT_EQ(FormatFromMagic(oddBytes.data(), oddBytes.size()), kFormatBmp);

  // The dot in the folder name must not pass for an extension, or this page would go out as JPEG
  // under the bare name.
  std::string dotted = ScratchPath("named/dir.jpg/page");
  EXPECT_EQ(WriteToFilename(page.h, dotted.c_str()), 0);
  EXPECT_EQ(FileBytes(dotted + ".bmp").size(), written.size());
}

TEST_F(WriteByName, MissingFoldersAreMadeAndFailuresGiveMinusTwo) {
  Dib page(DibOfType(TWPT_BW));
  std::string deep = ScratchPath("deep/a/b/c/page.bmp");
  EXPECT_EQ(WriteToFilename(page.h, deep.c_str()), 0);
  EXPECT_FALSE(FileBytes(deep).empty());
  // A folder that is a file cannot be made.
  std::string blocker = ScratchPath("blocker");
  ASSERT_TRUE(WriteBytes(blocker, Bytes{1}));
  // Clearing first ties the 67 below to this write and not to an earlier call.
  ClearThreadError();
  EXPECT_EQ(WriteToFilename(page.h, (blocker + "/sub/page.bmp").c_str()), -2);
  EXPECT_EQ(TWAIN_LastErrorCode(), 67);
}

TEST_F(WriteByName, EmptyNameIsACancelledDialog) {
  Dib page(DibOfType(TWPT_BW));
  // -1 keeps an empty name apart from a failed write, which gives -2.
  EXPECT_EQ(WriteToFilename(page.h, ""), -1);
  EXPECT_EQ(DIB_LoadPageA(nullptr, 0), nullptr);
}

class Loading : public FilesTest {};

TEST_F(Loading, ErrorsForMissingUnknownAndUnreadable) {
  EXPECT_EQ(DIB_LoadPageA(ScratchPath("nothing-here.bmp").c_str(), 0), nullptr);
  EXPECT_EQ(TWAIN_LastErrorCode(), 33);
  ClearThreadError();
  std::string junk = ScratchPath("junk.bmp");
  // The name ends in .bmp but the content decides: no known magic gives 51, whereas a missing file
  // gives 33.
  ASSERT_TRUE(WriteBytes(junk, Bytes{'x', 'y', 'z', 'w', 1, 2}));
  EXPECT_EQ(DIB_LoadPageA(junk.c_str(), 0), nullptr);
  EXPECT_EQ(TWAIN_LastErrorCode(), 51);
  EXPECT_NE(std::string(TWAIN_LastErrorText()).find(junk), std::string::npos);
  ClearThreadError();
  EXPECT_EQ(FilePageCountA(junk.c_str()), -1);
  EXPECT_EQ(TWAIN_LastErrorCode(), 51);
  ClearThreadError();
  EXPECT_EQ(DIB_LoadPageFromBuffer("xyzw", 4, 0), nullptr);
  EXPECT_EQ(TWAIN_LastErrorCode(), 51);
  ClearThreadError();
  // Both slots start as non-null junk, so the null checks prove that a failed load clears the
  // whole array.
  HDIB slots[2] = {(HDIB)1, (HDIB)1};
  EXPECT_EQ(DIB_LoadArrayFromBuffer(slots, 2, "xyzw", 4), -1);
  EXPECT_EQ(slots[0], nullptr);
  EXPECT_EQ(slots[1], nullptr);
}

TEST_F(Loading, BmpByNarrowAndWideNamesAndFromMemory) {
  Dib page(DibOfType(TWPT_RGB));
  std::string path = ScratchPath("wide/p\xC3\xA4ge.bmp");  // a non-ASCII name is mapped and read from memory
  ASSERT_EQ(WriteToFilename(page.h, path.c_str()), 0);
  std::wstring wide = L"";
  // Widening char by char is right only for ASCII, so the a-umlaut, two UTF-8 bytes in the narrow
  // name, is appended separately as one wide character.
  for (wchar_t c : ScratchPath("wide/p")) wide += c;
  wide += L"\u00e4ge.bmp";
  Dib fromWide(DIB_LoadPageW(wide.c_str(), 0));
  ASSERT_TRUE(fromWide);
  Dib fromNarrow(DIB_LoadPageA(path.c_str(), 0));
  ASSERT_TRUE(fromNarrow);
  EXPECT_EQ(DibImageBytes(fromWide.bmi), DibImageBytes(page.bmi));
  EXPECT_EQ(memcmp(DibRowPointer(fromWide.bmi, 0), DibRowPointer(page.bmi, 0), DibStride(page.bmi)), 0);
  EXPECT_EQ(TWAIN_FilePageCountW(wide.c_str()), 1);
  EXPECT_EQ(TWAIN_FormatOfFileW(wide.c_str()), kFormatBmp);
}

class BufferProtocol : public FilesTest {};

TEST_F(BufferProtocol, ShortBufferAnswersFullSizeAndRetrySucceeds) {
  Dib page(DibOfType(TWPT_GRAY));
  // Ten bytes cannot hold even the 14-byte BMP file header, so the call must answer with the size
  // needed, which the retry then allocates.
  Bytes small(10, 0xAA);
  int need = DIB_WriteToBuffer(page.h, kFormatBmp, small.data(), small.size());
  EXPECT_GT(need, 10);
  Bytes full((size_t)need);
  EXPECT_EQ(DIB_WriteToBuffer(page.h, kFormatBmp, full.data(), full.size()), need);
  Dib back(DIB_LoadPageFromBuffer(full.data(), full.size(), 0));
  ASSERT_TRUE(back);
  EXPECT_EQ(DibImageBytes(back.bmi), DibImageBytes(page.bmi));
}

// Formats without a writer of their own go through a temporary file, which
// is made privately and removed again.
TEST_F(BufferProtocol, TemporaryFileRouteLeavesNothingBehind) {
  std::string tmp = ScratchPath("tmpdir");
  mkdir(tmp.c_str(), 0700);
  // An empty string here stands for an unset variable and makes the restore below unset it again.
  std::string saved = getenv("TMPDIR") ? getenv("TMPDIR") : "";
  setenv("TMPDIR", tmp.c_str(), 1);
  Dib page(DibOfType(TWPT_GRAY));
  char name[260];
  ASSERT_TRUE(GenerateTempImageName("WYXTDWB", kFormatPict, name));
  struct stat st;
  // The file must already exist once its name is handed out, which keeps another process from
  // taking the name first.
  ASSERT_EQ(stat(name, &st), 0);
  std::string folder = std::string(name).substr(0, std::string(name).rfind('/'));
  ASSERT_EQ(stat(folder.c_str(), &st), 0);
  // The mask drops the file-type bits of st_mode; 0700 leaves the folder to its owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_NE(std::string(name).find("WYXTDWB"), std::string::npos);
  RemoveTempImage(name);
  // PICT is not written by this library: the file holds BMP data.
  Bytes b = Encode(page.h, kFormatPict);
  ASSERT_FALSE(b.empty());
  EXPECT_EQ(FormatFromMagic(b.data(), b.size()), kFormatBmp);
  // The environment is put back before the folder is examined, so a failed check below cannot
  // leave later tests with this TMPDIR.
  if (saved.empty())
    unsetenv("TMPDIR");
  else
    setenv("TMPDIR", saved.c_str(), 1);
  DIR* d = opendir(tmp.c_str());
  ASSERT_NE(d, nullptr);
  int entries = 0;
  // Subfolders count as well as files, so a private folder left behind after its image was deleted
  // also fails the test.
  while (dirent* e = readdir(d))
    if (strcmp(e->d_name, ".") && strcmp(e->d_name, "..")) entries++;
  closedir(d);
  EXPECT_EQ(entries, 0) << "temporary files left in " << tmp;
}

}  // namespace
