// The scanning library with a data source that is not ours, written to the
// standard alone (standard_source.cpp): it scans its pages through our
// manager and through the same manager built with memory of its own, as a
// standard manager on Linux has it. There a container the library built in
// global memory would not lock in the source, and a bitmap of the manager's
// would not lock in the library.
#include <dlfcn.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <vector>

#include "scanlib/dib/dib_api.h"
#include "scanlib/twain/capabilities.h"
#include "scanlib/twain/sources.h"
#include "scanlib/twain/transfer.h"
#include "twain_fixture.h"

namespace {

using twaintest::BinaryDir;
using twaintest::TwainBench;

struct ManagerCase {
  const char* name;
  const char* folder;  // below the build's lib/
  bool ownMemory;
};

class StandardSource : public TwainBench, public ::testing::WithParamInterface<ManagerCase> {
 protected:
  void SetUp() override {
    TwainBench::SetUp();
    std::string folder = BinaryDir() + "/lib/" + GetParam().folder;
    setenv("TESSIVANE_WINDOWS_DIR", folder.c_str(), 1);
    setenv("TESSIVANE_TWAIN_DEFAULT_SOURCE", "Standard Source", 1);
    std::string ds = sources_ + "/standard.ds";
    std::error_code copied;
    ASSERT_TRUE(std::filesystem::copy_file(BinaryDir() + "/lib/standard_source/standard.ds", ds, copied))
        << copied.message();
    // Both libraries stay loaded past the session, so that their counts can
    // be read at the end.
    source_ = dlopen(ds.c_str(), RTLD_NOW);
    manager_ = dlopen((folder + "/libTWAIN_32.so").c_str(), RTLD_NOW);
    ASSERT_TRUE(source_ && manager_) << dlerror();
    TWAIN_SetHideUI(1);
  }

  void TearDown() override {
    TWAIN_SetHideUI(0);
    TwainBench::TearDown();
    if (source_) dlclose(source_);
    if (manager_) dlclose(manager_);
  }

  long Count(void* module, const char* name) {
    auto f = reinterpret_cast<long (*)()>(dlsym(module, name));
    EXPECT_NE(f, nullptr) << name;
    return f ? f() : -1;
  }

  void* source_ = nullptr;
  void* manager_ = nullptr;
};

TEST_P(StandardSource, ScansPagesThroughTheLibrary) {
  for (int page = 0; page < 2; ++page) {
    SCOPED_TRACE(page);
    HDIB image = TWAIN_Acquire(nullptr);
    ASSERT_NE(image, nullptr) << TWAIN_LastErrorCode() << " " << TWAIN_LastErrorText();
    ASSERT_EQ(DIB_Width(image), 40);
    ASSERT_EQ(DIB_Height(image), 30);
    ASSERT_EQ(DIB_Depth(image), 8);
    // Each pixel (x + 2y) mod 256 on the first page of an acquisition.
    std::vector<BYTE> row(40);
    int wrong = 0;
    for (int y = 0; y < 30; ++y) {
      ASSERT_TRUE(DIB_ReadRowGray(image, y, row.data()));
      for (int x = 0; x < 40; ++x) wrong += row[x] != static_cast<BYTE>(x + 2 * y);
    }
    EXPECT_EQ(wrong, 0);
    DIB_Free(image);
    TWAIN_Shutdown();
  }
  EXPECT_EQ(Count(source_, "STD_BadHandles"), 0);
  if (GetParam().ownMemory) {
    EXPECT_EQ(Count(manager_, "OwnMemory_ForeignHandles"), 0);
    EXPECT_EQ(Count(manager_, "OwnMemory_LiveBlocks"), 0);
  }
}

// A range holds 4-byte items only: a current frame read from a range of frames
// would take 16 bytes from the 4 at the block's end and run past it.
TEST_P(StandardSource, AWideItemIsNotReadFromARange) {
  ASSERT_EQ(TWAIN_OpenSource("Standard Source"), 1);
  TW_FRAME frame{};
  std::memset(&frame, 0x5A, sizeof frame);
  EXPECT_EQ(GetCapCurrent(ICAP_FRAMES, TWTY_FRAME, &frame), 0);
  const auto* bytes = reinterpret_cast<const unsigned char*>(&frame);
  EXPECT_EQ(std::count(bytes, bytes + sizeof frame, 0x5A), static_cast<long>(sizeof frame));
  TWAIN_Shutdown();
}

INSTANTIATE_TEST_SUITE_P(Managers, StandardSource,
                         ::testing::Values(ManagerCase{"ours", ".", false},
                                           ManagerCase{"own_memory", "own_memory_manager", true}),
                         [](const ::testing::TestParamInfo<ManagerCase>& info) { return info.param.name; });

}  // namespace
