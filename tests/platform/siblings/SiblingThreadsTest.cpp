// The sibling libraries on their own, loaded by name as the scanning library
// loads them: error records and TIFF handlers belong to the calling thread,
// bitmaps come from the shared global memory, and bad arguments fail cleanly.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <string>
#include <thread>

#include "platform/siblings/wyx_jpeg.h"
#include "platform/siblings/wyx_tiff.h"

namespace {

// A sibling from the folder of this program, as the library loads it from the
// folder of its module.
HMODULE LoadSibling(const char* name) {
  char self[MAX_PATH];
  DWORD n = GetModuleFileNameA(nullptr, self, sizeof self);
  std::string path(self, n);
  path = path.substr(0, path.rfind('/') + 1) + name;
  return LoadLibraryA(path.c_str());
}

template <class F>
F Entry(HMODULE m, const char* name) {
  FARPROC f = GetProcAddress(m, name);
  EXPECT_NE(f, nullptr) << name;
  return reinterpret_cast<F>(f);
}

thread_local int t_errors = 0;
std::atomic<int> g_errorsSeen{0};
void CountError(const char*) {
  t_errors++;
  g_errorsSeen++;
}

TEST(Siblings, TiffHandlersAndErrorsArePerThread) {
  HMODULE tiff = LoadSibling("WYXTiff.dll");
  ASSERT_NE(tiff, nullptr);
  auto setErrorHandler = Entry<WYXTIFF_SetHandler_t>(tiff, "WYXTIFF_SetErrorHandler");
  auto fromBuffer = Entry<WYXTIFF_DibFromBuffer_t>(tiff, "WYXTIFF_DibFromBuffer");
  const char junk[] = "II*\0junk-junk-junk";
  setErrorHandler(CountError);
  // Another thread without a handler: its failures never reach this one's.
  std::thread other([&] { EXPECT_EQ(fromBuffer(junk, sizeof junk, 0), nullptr); });
  other.join();
  EXPECT_EQ(g_errorsSeen.load(), 0);
  EXPECT_EQ(fromBuffer(junk, sizeof junk, 0), nullptr);
  EXPECT_GE(t_errors, 1);
  setErrorHandler(nullptr);
  FreeLibrary(tiff);
}

TEST(Siblings, JpegErrorsArePerThreadAndBitmapsAreGlobalMemory) {
  HMODULE jpeg = LoadSibling("WYXJpeg.dll");
  ASSERT_NE(jpeg, nullptr);
  auto fromBuffer = Entry<WYXJPEG_DibFromBuffer_t>(jpeg, "WYXJPEG_DibFromBuffer");
  auto toMemory = Entry<WYXJPEG_BmiWriteToMemory_t>(jpeg, "WYXJPEG_BmiWriteToMemory");
  auto lastCode = Entry<WYXJPEG_LastErrorCode_t>(jpeg, "WYXJPEG_LastErrorCode");
  auto lastText = Entry<WYXJPEG_LastErrorText_t>(jpeg, "WYXJPEG_LastErrorText");
  auto version = Entry<WYXJPEG_Version_t>(jpeg, "WYXJPEG_Version");
  auto dct = Entry<WYXJPEG_DibForwardDCT_t>(jpeg, "WYXJPEG_DibForwardDCT");
  EXPECT_GE(version(), 100);

  const unsigned char bad[] = {0xFF, 0xD8, 0xFF, 0xE0, 0, 2, 0, 0};
  EXPECT_EQ(fromBuffer(bad, sizeof bad), nullptr);
  int code = lastCode();
  EXPECT_NE(code, 0);
  std::thread other([&] { EXPECT_EQ(lastCode(), 0) << "a fresh thread has no error"; });
  other.join();
  EXPECT_EQ(lastCode(), code);
  EXPECT_STRNE(lastText(), "");
  EXPECT_EQ(dct(nullptr), nullptr);
  HGLOBAL none = (HGLOBAL)1;
  EXPECT_LT(toMemory(nullptr, &none), 0);
  EXPECT_EQ(none, nullptr);

  // A 2 x 2 gray bitmap encoded into a global block and decoded again.
  struct {
    BITMAPINFOHEADER h;
    RGBQUAD table[256];
    BYTE rows[2][4];
  } dib{};
  dib.h = BITMAPINFOHEADER{40, 2, 2, 1, 8, BI_RGB, 8, 0, 0, 256, 0};
  for (int i = 0; i < 256; i++) dib.table[i] = RGBQUAD{(BYTE)i, (BYTE)i, (BYTE)i, 0};
  HGLOBAL encoded = nullptr;
  intptr_t n = toMemory(&dib.h, &encoded);
  ASSERT_GT(n, 0);
  ASSERT_NE(encoded, nullptr);
  EXPECT_GE(GlobalSize(encoded), (SIZE_T)n);
  const void* bytes = GlobalLock(encoded);
  HGLOBAL decoded = fromBuffer(bytes, (size_t)n);
  GlobalUnlock(encoded);
  GlobalFree(encoded);
  ASSERT_NE(decoded, nullptr);
  auto* bmi = (const BITMAPINFOHEADER*)GlobalLock(decoded);
  EXPECT_EQ(bmi->biWidth, 2);
  EXPECT_EQ(bmi->biBitCount, 8);
  GlobalUnlock(decoded);
  GlobalFree(decoded);
  FreeLibrary(jpeg);
}

}  // namespace
