/*
 * Checks module handles and library loading in a Win32 layer built as a shared object. An address
 * inside a module gives its handle, a handle gives the path of its file, and a DLL name given to
 * the loader must lead to the same handle. Paths are compared with the library folder of the
 * build, so libwin32.so has to lie there when the tests run.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

namespace {

std::string FileNameOf(HMODULE module) {
  // Starts empty, so a call that writes nothing gives an empty string.
  char path[MAX_PATH] = "";
  GetModuleFileNameA(module, path, MAX_PATH);
  return path;
}

std::string LibraryFolder() { return std::string(TESSIVANE_BINARY_DIR) + "/lib"; }

TEST(Modules, HandleFromAnAddressNamesItsImage) {
  HMODULE own = nullptr, layer = nullptr;
  ASSERT_TRUE(GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCSTR>(&FileNameOf), &own));
  ASSERT_TRUE(GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCSTR>(&GlobalAlloc),
                                 &layer));
  EXPECT_EQ(own, GetModuleHandleA(nullptr));  // this test program
  EXPECT_NE(own, layer);
  EXPECT_EQ(FileNameOf(own), FileNameOf(nullptr));
  EXPECT_EQ(FileNameOf(layer), LibraryFolder() + "/libwin32.so");
  // The DLL name stands for libwin32.so, which is in the process already.
  EXPECT_EQ(GetModuleHandleA("win32.dll"), layer);
}

TEST(Modules, FileNameIsCutToTheBuffer) {
  char small[8];
  DWORD n = GetModuleFileNameA(nullptr, small, sizeof small);
  // A cut path returns the full buffer size, 8: seven characters and the terminator.
  EXPECT_EQ(n, sizeof small);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_EQ(small[7], 0);
  wchar_t wide[MAX_PATH];
  EXPECT_GT(GetModuleFileNameW(nullptr, wide, MAX_PATH), 0u);
  EXPECT_EQ(wide[0], L'/');
}

TEST(Modules, DllNamesLoadSharedObjectsOfTheSameFolder) {
  // Upper case on purpose: the name must still find libwin32.so on a file system that tells case
  // apart.
  std::string path = LibraryFolder() + "/WIN32.DLL";
  HMODULE byPath = LoadLibraryA(path.c_str());
  ASSERT_NE(byPath, nullptr) << path;
  HMODULE layer = nullptr;
  GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCSTR>(&GlobalAlloc), &layer);
  EXPECT_EQ(byPath, layer);
  auto tick = reinterpret_cast<DWORD (*)()>(GetProcAddress(byPath, "GetTickCount"));
  ASSERT_NE(tick, nullptr);
  EXPECT_GT(tick(), 0u);
  EXPECT_EQ(GetProcAddress(byPath, "NoSuchEntry"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));
  EXPECT_TRUE(FreeLibrary(byPath));
  EXPECT_FALSE(FreeLibrary(byPath));  // only one load was owed
}

TEST(Modules, MissingLibrariesFail) {
  std::string missing = LibraryFolder() + "/NoSuchSibling.dll";
  EXPECT_EQ(LoadLibraryA(missing.c_str()), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
  EXPECT_EQ(LoadLibraryW(L"NoSuchSibling.dll"), nullptr);
  EXPECT_EQ(GetModuleHandleA("NoSuchSibling.dll"), nullptr);
  EXPECT_EQ(LoadLibraryA(""), nullptr);
}

}  // namespace
