// A TWAIN 2 application written to the standard alone: it calls DSM_Entry
// with the standard's triplets and handles memory only through the manager's
// entry points, hears its events through a callback and runs no message
// loop. It lists, opens, negotiates and scans the virtual scanner by native
// and by memory transfer, through our manager and through the same manager
// built with memory of its own (as a standard manager on Linux has it), where
// every handle of the wrong kind would be caught.
#include <dlfcn.h>
#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <twain.h>

#include "support/twain_application.h"

namespace {

using twaintest::BinaryDir;
using twaintest::Callback;

class StandardApplication : public twaintest::Application {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/twain-std-app-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    std::error_code copied;
    ASSERT_TRUE(std::filesystem::copy_file(BinaryDir() + "/lib/vscan.ds", root_ + "/vscan.ds", copied))
        << copied.message();
    // An 8-bit gray ramp, 61 x 40 (rows of 61 bytes padded to 64 in the bitmap).
    std::string page = root_ + "/page.bmp";
    ASSERT_EQ(std::system(("/usr/bin/convert -size 40x61 gradient: -rotate 90 -depth 8 -type Palette "
                           "-colors 256 -compress None BMP3:" + page + " 2>/dev/null").c_str()),
              0);
    std::ofstream(root_ + "/std.profile") << "[identity]\nProductName = Standard Scanner\n"
                                             "[device]\nMechanisms = native, memory\n[transfer]\nBuffer = 1000\n"
                                             "[page 1]\nImage = " << page << "\n";
    setenv("TESSIVANE_TWAIN_SOURCES", root_.c_str(), 1);
    unsetenv("TESSIVANE_VSCAN_PROFILES");
    unsetenv("TESSIVANE_TWAIN_DEFAULT_SOURCE");
    unsetenv("TESSIVANE_VSCAN_TRACE");
    LoadManager();
  }

  void TearDown() override {
    UnloadManager();
    std::filesystem::remove_all(root_);
  }

  // A one-value container of a 16-bit item from the manager's memory.
  TW_HANDLE OneValue16(TW_UINT16 item) {
    TW_HANDLE h = memory_.DSM_MemAllocate(sizeof(TW_ONEVALUE));
    auto* v = static_cast<pTW_ONEVALUE>(memory_.DSM_MemLock(h));
    v->ItemType = TWTY_UINT16;
    v->Item = item;
    memory_.DSM_MemUnlock(h);
    return h;
  }

  TW_UINT16 SetMechanism(TW_UINT16 mechanism) {
    TW_CAPABILITY cap{ICAP_XFERMECH, TWON_ONEVALUE, OneValue16(mechanism)};
    TW_UINT16 rc = Source(DG_CONTROL, DAT_CAPABILITY, MSG_SET, &cap);
    memory_.DSM_MemFree(cap.hContainer);
    return rc;
  }

  // Enables the source and waits for its transfer-ready event.
  void EnableAndWait() {
    ClearHeard();
    TW_USERINTERFACE ui{0, 0, nullptr};
    ASSERT_EQ(Source(DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS, &ui), TWRC_SUCCESS);
    ASSERT_TRUE(Heard(MSG_XFERREADY));
  }

  void EndAndDisable() {
    TW_PENDINGXFERS pending{};
    ASSERT_EQ(Source(DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, &pending), TWRC_SUCCESS);
    EXPECT_EQ(pending.Count, 0);
    TW_USERINTERFACE ui{0, 0, nullptr};
    ASSERT_EQ(Source(DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, &ui), TWRC_SUCCESS);
  }

  std::string root_;
};

TEST_P(StandardApplication, ListsNegotiatesAndScansByNativeAndMemoryTransfer) {
  app_.SupportedGroups = DG_CONTROL | DG_IMAGE | DF_APP2;
  app_.ProtocolMajor = 2;
  std::strcpy(app_.ProductName, "Standard Application");
  ASSERT_EQ(Manager(DAT_PARENT, MSG_OPENDSM, nullptr), TWRC_SUCCESS);
  ASSERT_TRUE(app_.SupportedGroups & DF_DSM2);
  memory_.Size = sizeof memory_;
  ASSERT_EQ(Manager(DAT_ENTRYPOINT, MSG_GET, &memory_), TWRC_SUCCESS);

  // Listing and opening.
  std::vector<std::string> names;
  TW_IDENTITY id{};
  for (TW_UINT16 rc = Manager(DAT_IDENTITY, MSG_GETFIRST, &id); rc == TWRC_SUCCESS;
       rc = Manager(DAT_IDENTITY, MSG_GETNEXT, &id))
    names.push_back(id.ProductName);
  ASSERT_EQ(names, std::vector<std::string>{"Standard Scanner"});
  std::strcpy(source_.ProductName, "Standard Scanner");
  ASSERT_EQ(Manager(DAT_IDENTITY, MSG_OPENDS, &source_), TWRC_SUCCESS);
  TW_CALLBACK cb{reinterpret_cast<TW_MEMREF>(&Callback), 0, 0};
  ASSERT_EQ(Source(DG_CONTROL, DAT_CALLBACK, MSG_REGISTER_CALLBACK, &cb), TWRC_SUCCESS);

  // Negotiation: the source's containers are read and freed through the
  // entry points, and its MSG_SET takes one of the manager's.
  TW_CAPABILITY cap{ICAP_XFERMECH, TWON_DONTCARE16, nullptr};
  ASSERT_EQ(Source(DG_CONTROL, DAT_CAPABILITY, MSG_GET, &cap), TWRC_SUCCESS);
  ASSERT_EQ(cap.ConType, TWON_ENUMERATION);
  auto* mechanisms = static_cast<pTW_ENUMERATION>(memory_.DSM_MemLock(cap.hContainer));
  ASSERT_NE(mechanisms, nullptr);
  EXPECT_EQ(mechanisms->ItemType, TWTY_UINT16);
  TW_UINT32 mechanismCount = mechanisms->NumItems;  // packed: the field sits two bytes in
  EXPECT_EQ(mechanismCount, 2u);
  memory_.DSM_MemUnlock(cap.hContainer);
  memory_.DSM_MemFree(cap.hContainer);
  cap = TW_CAPABILITY{ICAP_PIXELTYPE, TWON_DONTCARE16, nullptr};
  ASSERT_EQ(Source(DG_CONTROL, DAT_CAPABILITY, MSG_GETCURRENT, &cap), TWRC_SUCCESS);
  ASSERT_EQ(cap.ConType, TWON_ONEVALUE);
  auto* pixelType = static_cast<pTW_ONEVALUE>(memory_.DSM_MemLock(cap.hContainer));
  ASSERT_NE(pixelType, nullptr);
  EXPECT_EQ(pixelType->ItemType, TWTY_UINT16);
  memory_.DSM_MemUnlock(cap.hContainer);
  memory_.DSM_MemFree(cap.hContainer);
  ASSERT_EQ(SetMechanism(TWSX_MEMORY), TWRC_SUCCESS);
  cap = TW_CAPABILITY{ICAP_XFERMECH, TWON_DONTCARE16, nullptr};
  ASSERT_EQ(Source(DG_CONTROL, DAT_CAPABILITY, MSG_RESET, &cap), TWRC_SUCCESS);
  if (cap.hContainer) memory_.DSM_MemFree(cap.hContainer);
  cap = TW_CAPABILITY{ICAP_XFERMECH, TWON_DONTCARE16, nullptr};
  ASSERT_EQ(Source(DG_CONTROL, DAT_CAPABILITY, MSG_GETCURRENT, &cap), TWRC_SUCCESS);
  auto* current = static_cast<pTW_ONEVALUE>(memory_.DSM_MemLock(cap.hContainer));
  ASSERT_NE(current, nullptr);
  TW_UINT32 currentItem = current->Item;  // packed: read by copy
  EXPECT_EQ(currentItem, static_cast<TW_UINT32>(TWSX_NATIVE));  // reset to the default
  memory_.DSM_MemUnlock(cap.hContainer);
  memory_.DSM_MemFree(cap.hContainer);

  // Native transfer: the bitmap is a block of the manager's.
  EnableAndWait();
  TW_IMAGEINFO info{};
  ASSERT_EQ(Source(DG_IMAGE, DAT_IMAGEINFO, MSG_GET, &info), TWRC_SUCCESS);
  EXPECT_EQ(info.ImageWidth, 61);
  EXPECT_EQ(info.ImageLength, 40);
  TW_HANDLE dib = nullptr;
  ASSERT_EQ(Source(DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET, &dib), TWRC_XFERDONE);
  const auto* header = static_cast<const uint8_t*>(memory_.DSM_MemLock(dib));
  ASSERT_NE(header, nullptr);
  // The bitmap header's fields: biSize, biWidth, biHeight at 0, 4 and 8,
  // biBitCount at 14, biClrUsed at 32; the table of 4-byte colours follows.
  auto field = [&](size_t at, size_t bytes) {
    uint32_t v = 0;
    std::memcpy(&v, header + at, bytes);
    return v;
  };
  ASSERT_EQ(field(4, 4), 61u);
  ASSERT_EQ(field(8, 4), 40u);
  ASSERT_EQ(field(14, 2), 8u);
  constexpr size_t kStride = 64;
  uint32_t colours = field(32, 4) ? field(32, 4) : 256;
  ASSERT_LE(colours, 256u);
  const uint8_t* table = header + field(0, 4);
  const uint8_t* bits = table + colours * 4;
  std::vector<uint8_t> nativeRows;  // gray levels, top row first
  for (int y = 39; y >= 0; --y)
    for (int x = 0; x < 61; ++x) nativeRows.push_back(table[4 * bits[y * kStride + x]]);
  memory_.DSM_MemUnlock(dib);
  memory_.DSM_MemFree(dib);
  EndAndDisable();

  // Memory transfer into strips of the application's, handed over as handles
  // of the manager's: the same rows arrive.
  ASSERT_EQ(SetMechanism(TWSX_MEMORY), TWRC_SUCCESS);
  EnableAndWait();
  TW_SETUPMEMXFER setup{};
  ASSERT_EQ(Source(DG_CONTROL, DAT_SETUPMEMXFER, MSG_GET, &setup), TWRC_SUCCESS);
  TW_HANDLE strip = memory_.DSM_MemAllocate(setup.Preferred);
  std::vector<uint8_t> memoryRows;
  TW_UINT16 rc = TWRC_SUCCESS;
  for (int strips = 0; rc == TWRC_SUCCESS && strips < 100; ++strips) {
    TW_IMAGEMEMXFER mx{};
    mx.Memory.Flags = TWMF_APPOWNS | TWMF_HANDLE;
    mx.Memory.Length = setup.Preferred;
    mx.Memory.TheMem = strip;
    rc = Source(DG_IMAGE, DAT_IMAGEMEMXFER, MSG_GET, &mx);
    ASSERT_TRUE(rc == TWRC_SUCCESS || rc == TWRC_XFERDONE) << rc;
    const auto* p = static_cast<const uint8_t*>(memory_.DSM_MemLock(strip));
    ASSERT_NE(p, nullptr);
    for (TW_UINT32 r = 0; r < mx.Rows; ++r) memoryRows.insert(memoryRows.end(), p + r * mx.BytesPerRow, p + r * mx.BytesPerRow + 61);
    memory_.DSM_MemUnlock(strip);
  }
  memory_.DSM_MemFree(strip);
  EXPECT_EQ(rc, TWRC_XFERDONE);
  EXPECT_EQ(memoryRows, nativeRows);
  EndAndDisable();

  ASSERT_EQ(Manager(DAT_IDENTITY, MSG_CLOSEDS, &source_), TWRC_SUCCESS);
  ASSERT_EQ(Manager(DAT_PARENT, MSG_CLOSEDSM, nullptr), TWRC_SUCCESS);
  ExpectOwnMemoryClean();
}

TWAIN_TEST_ALL_MANAGERS(StandardApplication);

}  // namespace
