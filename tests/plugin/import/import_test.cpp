// The import's dialog (through the open-file dialog's responder), the
// dialog's title, which files count as importable, and the nominal ranges of
// the supported values.
#include <gtest/gtest.h>

#include <commdlg.h>
#include <windows.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "plugin/CodePages.h"
#include "plugin/ScanImport.h"
#include "plugin/ScanSupportedValues.h"
#include "scanlib/attach.h"
#include "scanlib/log.h"
#include "tests/support/scratch.h"

namespace {

// Returns the path and also creates the file with one byte in it, since the dialog refuses a
// selection that does not exist.
std::string Scratch(const std::string& name) {
  std::string folder = testsupport::ProcessScratchDir("import") + "/import";
  std::string made = "mkdir -p '" + folder + "'";
  if (std::system(made.c_str()) != 0) ADD_FAILURE() << made;
  std::string path = folder + "/" + name;
  std::ofstream(path) << "x";
  return path;
}

// Installs a responder for one test and removes it afterwards.
struct ScriptedDialog {
  // The responder captures this, so the object must stay where it was built. The destructor takes
  // the responder away, as a later dialog would otherwise call into a dead object.
  explicit ScriptedDialog(FileDialogAnswer a) : answer(std::move(a)) {
    Win32_SetFileDialogResponder([this](const FileDialogRequest& r) {
      seen.push_back(r);
      return answer;
    });
  }
  ~ScriptedDialog() { Win32_SetFileDialogResponder(nullptr); }
  FileDialogAnswer answer;
  std::vector<FileDialogRequest> seen;
};

// Goes through the shared dialog manager, so what it remembers, such as the filter index, carries
// over from one call to the next.
std::vector<std::wstring> Open(const std::wstring& title = L"Tessivane - Pick") {
  return TheDialogManager().OpenFiles(nullptr, title, kImportFilter);
}

std::vector<std::wstring> Wide(const std::vector<std::string>& paths) {
  std::vector<std::wstring> out;
  for (const auto& p : paths) out.push_back(Utf8ToWide(p));
  return out;
}

TEST(ImportDialog, OneFileIsItsFullPathAndSeveralShareTheirFolder) {
  // The names are chosen to trip a naive split or conversion: one has a space, one has two-byte
  // UTF-8 letters.
  std::string a = Scratch("a.tif"), b = Scratch("b c.jpg"), c = Scratch("\xc3\xa9t\xc3\xa9.pdf");
  {
    ScriptedDialog d({true, {a}});
    EXPECT_EQ(Open(), Wide({a}));
  }
  {
    ScriptedDialog d({true, {c, a, b}});
    EXPECT_EQ(Open(), Wide({c, a, b}));  // the user's order, joined with our separator
    ASSERT_EQ(d.seen.size(), 1u);
    const FileDialogRequest& r = d.seen[0];
    EXPECT_EQ(r.title, "Tessivane - Pick");
    EXPECT_EQ(r.flags, kImportDialogFlags);
    EXPECT_EQ(r.defaultExt, "*.*");
    EXPECT_EQ(r.initialDir, "");
    // The vector counts from 0, so filters[4] is the fifth pair; filterIndex follows Win32 and
    // counts from 1.
    ASSERT_EQ(r.filters.size(), 7u);
    EXPECT_EQ(r.filters[4].first, "PDF Files (*.pdf)");
    EXPECT_EQ(r.filters[4].second, "*.pdf");
  }
}

TEST(ImportDialog, LogsEveryChosenFileWhole) {
  // With an empty name Scratch returns the folder with a trailing slash, and its attempt to open
  // that as a file fails without effect. The log folder is therefore "log" inside the scratch
  // folder.
  std::string logs = Scratch("") + "log";
  ASSERT_EQ(std::system(("mkdir -p '" + logs + "'").c_str()), 0);
  setenv("TESSIVANE_LOG_DIR", logs.c_str(), 1);
  NIMBREL_Attach();
  TWAIN_LogFile(2);
  std::string a = Scratch("\xc3\xa9t\xc3\xa9.pdf"), b = Scratch("b.tif");
  {
    ScriptedDialog d({true, {a, b}});
    EXPECT_EQ(Open().size(), 2u);
  }
  // Buffered lines must reach the disk before the file is read. The text is kept in memory, so
  // logging can be switched off and the library detached before the checks.
  LogFlush();
  std::ifstream in(LogTarget());
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  TWAIN_LogFile(0);
  NIMBREL_Detach();
  // The search includes the label and the line end, so a name that is cut short or mangled is not
  // found.
  EXPECT_NE(text.find("  file: \xc3\xa9t\xc3\xa9.pdf\n"), std::string::npos) << text;
  EXPECT_NE(text.find("  file: b.tif\n"), std::string::npos) << text;
}

TEST(ImportDialog, CancelFailureAndImpossibleSelectionsGiveNoPaths) {
  std::string a = Scratch("a.tif");
  // The cancel row still carries a path, which must be ignored. In the two-folder row both files
  // exist, the second one level up, so only the differing folders can be the reason for the
  // refusal.
  struct Case {
    const char* what;
    FileDialogAnswer answer;
    DWORD error;
  } cases[] = {
      {"cancel", {false, {a}}, 0},
      {"failure", {true, {a}, 0, CDERR_DIALOGFAILURE}, CDERR_DIALOGFAILURE},
      {"missing file", {true, {a + ".gone"}}, FNERR_INVALIDFILENAME},
      {"relative path", {true, {"a.tif"}}, FNERR_INVALIDFILENAME},
      {"two folders", {true, {a, Scratch("../elsewhere.tif")}}, FNERR_INVALIDFILENAME},
  };
  for (const Case& c : cases) {
    ScriptedDialog d(c.answer);
    EXPECT_TRUE(Open().empty()) << c.what;
    EXPECT_EQ(CommDlgExtendedError(), c.error) << c.what;
  }
  // Nobody answers: a cancel.
  EXPECT_TRUE(Open().empty());
  // The last row of the table left FNERR_INVALIDFILENAME behind, so 0 also shows that a new dialog
  // clears the earlier error.
  EXPECT_EQ(CommDlgExtendedError(), 0u);
}

TEST(ImportDialog, RemembersTheFilterTheUserChose) {
  std::string a = Scratch("a.png");
  {
    // The answer is a cancel with filter 6 chosen: the choice is kept although no file was picked.
    ScriptedDialog d({false, {}, 6});
    Open();
  }
  ScriptedDialog d({true, {a}});
  Open();
  ASSERT_EQ(d.seen.size(), 1u);
  EXPECT_EQ(d.seen[0].filterIndex, 6u);
  EXPECT_EQ(TheDialogManager().FilterIndex(), 6u);
}

TEST(ImportDialog, SelectionLongerThanTheBufferFails) {
  std::string a = Scratch("a.tif");
  ScriptedDialog d({true, {a}});
  // Calls the Win32 function directly, with room for 8 characters, less than the full scratch path
  // needs. As Win32 does for this error, the required size comes back in the buffer's first
  // element.
  std::vector<WCHAR> small(8, 0);
  OPENFILENAMEW ofn{};
  ofn.lStructSize = sizeof ofn;
  ofn.lpstrFile = small.data();
  ofn.nMaxFile = static_cast<DWORD>(small.size());
  EXPECT_FALSE(GetOpenFileNameW(&ofn));
  EXPECT_EQ(CommDlgExtendedError(), FNERR_BUFFERTOOSMALL);
  EXPECT_EQ(static_cast<size_t>(small[0]), a.size() + 2);
}

TEST(ImportDialog, TitleIsTheProductNameThenThePagesPrompt) {
  EXPECT_EQ(ImportDialogTitle("Select files"), "Tessivane - Select files");
  EXPECT_EQ(ImportDialogTitle(""), "Tessivane");
  // CR and LF each become one space, so the pair gives two, and the product name stays in front
  // whatever the page passes.
  EXPECT_EQ(ImportDialogTitle("Windows Security\r\nEnter your password"),
            "Tessivane - Windows Security  Enter your password");
}

TEST(ImportFiles, ImportableByExtensionAndNamedByBaseName) {
  // The rows cover upper case, a name with no extension, and a folder called a.pdf: only the last
  // path component's extension counts.
  struct Case {
    const wchar_t* path;
    bool importable;
  } cases[] = {{L"/a/b.TIF", true}, {L"/a/b.tiff", true}, {L"/a/b.bmp", true}, {L"/a/b.jpeg", true},
               {L"/a/b.jpg", true}, {L"/a/b.png", true},  {L"/a/b.gif", true}, {L"/a/b.pdf", true},
               {L"/a/b.doc", false}, {L"/a/b.dcx", false}, {L"/a/b", false},   {L"/a.pdf/b.txt", false}};
  for (const Case& c : cases) EXPECT_EQ(IsImportableFile(c.path), c.importable) << WideToUtf8(c.path);
  EXPECT_EQ(FileBaseName(L"/home/ann/My Documents/letter.pdf"), "letter.pdf");
  EXPECT_EQ(FileBaseName(L"letter.pdf"), "letter.pdf");
}

// ---- nominal ranges -------------------------------------------------------------

HGLOBAL Block(const void* bytes, size_t size) {
  // A movable block has to be locked to get a pointer and unlocked again before its handle is
  // passed on.
  HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, size);
  std::memcpy(GlobalLock(h), bytes, size);
  GlobalUnlock(h);
  return h;
}

// The casts keep the bit pattern: -1000 is stored as 4294966296, and the item type TWTY_INT32
// tells the reader to take it as signed. Default and current value are both set to the minimum.
CapContainer* Range(int min, int max, int step) {
  TW_RANGE r{TWTY_INT32, static_cast<TW_UINT32>(min), static_cast<TW_UINT32>(max), static_cast<TW_UINT32>(step),
             static_cast<TW_UINT32>(min), static_cast<TW_UINT32>(min)};
  return CONTAINER_Wrap(TWON_RANGE, Block(&r, sizeof r));
}

CapContainer* Enum32(const std::vector<int32_t>& items) {
  // Lays out the packed enumeration by hand: type at 0, count at 2, two indexes at 6 and 10, items
  // from 14, so three items take 26 bytes. The 4-byte fields are not aligned, hence memcpy.
  std::vector<uint8_t> bytes(14 + 4 * items.size());
  TW_UINT16 type = TWTY_INT32;
  TW_UINT32 n = static_cast<TW_UINT32>(items.size()), zero = 0;
  std::memcpy(&bytes[0], &type, 2);
  std::memcpy(&bytes[2], &n, 4);
  std::memcpy(&bytes[6], &zero, 4);
  std::memcpy(&bytes[10], &zero, 4);
  if (!items.empty()) std::memcpy(&bytes[14], items.data(), 4 * items.size());
  return CONTAINER_Wrap(TWON_ENUMERATION, Block(bytes.data(), bytes.size()));
}

TEST(SupportedValues, NominalRangeRescalesTheDevicesStep) {
  // The expected steps agree with step * 2000 / (max - min). For 0..255 that is 2000 / 255 = 7.84,
  // rounded to 8; for -100..100 it is 2000 / 200 = 10. Three values over 0..100 count as a step of
  // 33, times 20 is 660. Without a span the step is 0, and a result too large for an int is held
  // at INT_MAX.
  struct Case {
    const char* what;
    CapContainer* c;
    int step;
  } cases[] = {
      {"0..255 step 1", Range(0, 255, 1), 8},
      {"-1000..1000 keeps its step", Range(-1000, 1000, 10), 10},
      {"-100..100 step 1", Range(-100, 100, 1), 10},
      {"enumeration of three over 0..100", Enum32({0, 50, 100}), 660},
      {"one value", CONTAINER_OneValue(TWTY_INT32, 128), 0},
      {"range of one value", Range(128, 128, 1), 0},
      {"empty enumeration", Enum32({}), 0},
      {"the whole int range", Range(INT_MIN, INT_MAX, 1), 0},
      {"a step beyond the int range", Range(0, 1, INT_MAX), INT_MAX},
      {"no container", nullptr, 0},
  };
  for (const Case& k : cases) {
    FB::VariantMap r = NominalRange(k.c);
    EXPECT_EQ(r["min"].convert_cast<int>(), -1000) << k.what;
    EXPECT_EQ(r["max"].convert_cast<int>(), 1000) << k.what;
    EXPECT_EQ(r["step"].convert_cast<int>(), k.step) << k.what;
    // The containers built in the table belong to the test, which frees each after its row; the
    // last row has none.
    if (k.c) CONTAINER_Free(k.c);
  }
}

}  // namespace
