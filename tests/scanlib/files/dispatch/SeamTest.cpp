// The sibling loader's failure paths, driven through the loader seam: the real
// siblings are loaded, but a scenario can hide a library or an entry point,
// or make the TIFF sibling report an old version.
#include <set>

#include "dispatch_test_util.h"

using namespace dispatchtest;
using testsupport::ScratchPath;

namespace {

// Checks the order in which the loader tries paths, and what callers see when a library, an entry
// point or a version does not suit it. The seam functions stand between the loader and the
// platform calls: they consult the one Scenario that g_scenario points to, and pass on whatever it
// does not hide or replace. A test edits the scenario, calls ForgetSiblings where a sibling may
// already be loaded, and then reads the return values, the thread error and the recorded loads.
struct Scenario {
  std::set<std::string> absentLibraries;
  std::set<std::string> absentEntries;
  int tiffVersion = 0;  // 0: the sibling's own
  std::vector<std::string> loads;
  int unloads = 0;
};
Scenario* g_scenario = nullptr;
// FakeVersion takes no arguments, so SeamGetProc leaves its answer here before handing out the
// function.
int g_fakeVersion = 0;

int FakeVersion() { return g_fakeVersion; }

bool EndsWith(const std::string& s, const std::string& end) {
  // The size test comes first because the unsigned subtraction would wrap for a string shorter
  // than the ending.
  return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

HMODULE SeamLoad(const char* path) {
  g_scenario->loads.push_back(path);
  // Names match as path endings: "WYXJpeg.dll" hides the library in the module folder and under
  // its bare name, while "/WYXJpeg.dll" hides only paths with a folder.
  for (const std::string& lib : g_scenario->absentLibraries)
    if (EndsWith(path, lib)) {
      SetLastError(126);
      return nullptr;
    }
  return LoadLibraryA(path);
}

FARPROC SeamGetProc(HMODULE module, const char* name) {
  if (g_scenario->absentEntries.count(name)) return nullptr;
  if (g_scenario->tiffVersion && strcmp(name, "WYXTIFF_Version") == 0) {
    g_fakeVersion = g_scenario->tiffVersion;
    return (FARPROC)FakeVersion;
  }
  return GetProcAddress(module, name);
}

BOOL SeamUnload(HMODULE module) {
  g_scenario->unloads++;
  return FreeLibrary(module);
}

const SiblingLoaderSeam kSeam{SeamLoad, SeamGetProc, SeamUnload};

class SiblingLoading : public FilesTest {
 protected:
  void SetUp() override {
    FilesTest::SetUp();
    // The seam functions use g_scenario without a null check, so it is set before the seam is
    // installed and cleared only after the seam is removed.
    g_scenario = &scenario_;
    SetSiblingLoaderSeam(&kSeam);
  }
  void TearDown() override {
    SetSiblingLoaderSeam(nullptr);
    g_scenario = nullptr;
    ClearThreadError();
    FilesTest::TearDown();
  }
  Scenario scenario_;
};

void ExpectError(int code, const std::string& text) {
  EXPECT_EQ(TWAIN_LastErrorCode(), code);
  EXPECT_NE(std::string(TWAIN_LastErrorText()).find(text), std::string::npos) << TWAIN_LastErrorText();
}

TEST_F(SiblingLoading, ModuleFolderFirstThenBareName) {
  EXPECT_TRUE(LoadWYXJpeg());
  ASSERT_FALSE(scenario_.loads.empty());
  std::string folder = LibraryModuleFolder();
  EXPECT_EQ(scenario_.loads[0], folder.empty() ? "WYXJpeg.dll" : folder + "/WYXJpeg.dll");
  // The leading slash makes the folder path fail but lets the bare name through to LoadLibraryA,
  // which forces the second attempt.
  scenario_.absentLibraries = {"/WYXJpeg.dll"};
  ForgetSiblings();
  scenario_.loads.clear();
  LoadWYXJpeg();  // found or not, depending on the program's search path
  ASSERT_EQ(scenario_.loads.size(), 2u);
  EXPECT_EQ(scenario_.loads[1], "WYXJpeg.dll");
}

TEST_F(SiblingLoading, MissingJpegLibrary) {
  scenario_.absentLibraries = {"WYXJpeg.dll"};
  Dib page(DibOfType(TWPT_GRAY));
  EXPECT_EQ(WriteToFilename(page.h, ScratchPath("x.jpg").c_str()), -3);
  ExpectError(22, "WYXJpeg.dll not found or failed to load.");
  ClearThreadError();
  const uint8_t jpeg[] = {0xFF, 0xD8, 0xFF, 0xE0, 0, 0};
  EXPECT_EQ(DIB_LoadPageFromBuffer(jpeg, sizeof jpeg, 0), nullptr);
  ExpectError(22, "WYXJpeg.dll not found or failed to load.");
  ClearThreadError();
  // Even asking for the size with a null buffer needs the JPEG sibling, so it fails like a real
  // write.
  EXPECT_EQ(DIB_WriteToBuffer(page.h, kFormatJpeg, nullptr, 0), -3);
  EXPECT_EQ(TWAIN_LastErrorCode(), 22);
}

TEST_F(SiblingLoading, JpegEntryPoints) {
  scenario_.absentEntries = {"WYXJPEG_LastErrorText"};  // required
  EXPECT_FALSE(LoadWYXJpeg());
  // A library that loads but lacks a required entry must be released again.
  EXPECT_GE(scenario_.unloads, 1);
  // The memory reader is optional: without it the library still loads, and
  // reading from memory fails cleanly instead of calling a missing entry.
  scenario_.absentEntries = {"WYXJPEG_DibFromBuffer", "WYXJPEG_DibForwardDCT"};
  // There is no ForgetSiblings here: the failed attempt above must not stop a later one from
  // succeeding.
  EXPECT_TRUE(LoadWYXJpeg());
  Dib page(DibOfType(TWPT_GRAY));
  Bytes b = Encode(page.h, kFormatJpeg);
  ASSERT_FALSE(b.empty());
  EXPECT_EQ(DIB_LoadPageFromBuffer(b.data(), b.size(), 0), nullptr);
  EXPECT_EQ(TWAIN_LastErrorCode(), 22);
}

TEST_F(SiblingLoading, TiffFailures) {
  struct Case {
    const char* name;
    std::set<std::string> absentLibraries;
    std::set<std::string> absentEntries;
    int version;
    int code;
    const char* text;
  } cases[] = {
      {"no JPEG sibling", {"WYXJpeg.dll"}, {}, 0, 22, "WYXJpeg.dll not found or failed to load."},
      {"no TIFF sibling", {"WYXTiff.dll"}, {}, 0, 40, "Could not load WYXTiff.dll"},
      {"missing entry", {}, {"WYXTIFF_SetTagShort"}, 0, 63, "wrong version: WYXTiff.dll"},
      {"version 1.63", {}, {}, 163, 63, "WYXTiff.dll needs to be updated to 1.64 or newer."},
  };
  std::string path = ScratchPath("page.tif");
  {
    // Written before anything is hidden, so that the failures below come from the loader and not
    // from a missing file.
    Dib page(DibOfType(TWPT_BW));
    ASSERT_EQ(WriteToFilename(page.h, path.c_str()), 0);
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The TIFF sibling is loaded by now, from the write above or an earlier case; without this the
    // new scenario would not be consulted.
    ForgetSiblings();
    scenario_.absentLibraries = c.absentLibraries;
    scenario_.absentEntries = c.absentEntries;
    scenario_.tiffVersion = c.version;
    ClearThreadError();
    EXPECT_EQ(DIB_LoadPageA(path.c_str(), 0), nullptr);
    ExpectError(c.code, c.text);
    ClearThreadError();
    EXPECT_EQ(FilePageCountA(path.c_str()), -1);
    ClearThreadError();
    Dib page(DibOfType(TWPT_BW));
    EXPECT_EQ(WriteToFilename(page.h, ScratchPath("out.tif").c_str()), -3);
    EXPECT_EQ(TWAIN_LastErrorCode(), c.code);
    // The dialogs only ask; nothing is recorded.
    ClearThreadError();
    EXPECT_EQ(BuildOpenFileFilter().find("TIFF"), std::string::npos);
    EXPECT_EQ(TWAIN_LastErrorCode(), 0);
  }
  // Version 1.64 is accepted.
  ForgetSiblings();
  // Assigning in place keeps g_scenario valid, since it points at this same member.
  scenario_ = Scenario{};
  scenario_.tiffVersion = 164;
  Dib back(DIB_LoadPageA(path.c_str(), 0));
  EXPECT_TRUE(back);
  EXPECT_NE(BuildOpenFileFilter().find("TIFF Files (*.tif;*.tiff;*.mpt)"), std::string::npos);
}

}  // namespace
