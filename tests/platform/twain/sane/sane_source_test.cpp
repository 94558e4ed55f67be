// The data source over SANE, driven as a standard TWAIN 2 application drives
// it (DSM_Entry, the standard's triplets, the manager's memory entry points,
// a callback and no message loop) against SANE's own test backend, enabled
// through a private SANE_CONFIG_DIR. Pages are compared pixel for pixel with
// what scanimage writes from the same configuration and options. Every test
// runs under our manager and under the same manager built as a standard one
// on Linux is: memory of its own, one source per library asked by MSG_GET.
#include <dlfcn.h>
#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <twain.h>

#include "support/shell.h"
#include "support/twain_application.h"

// SANE's test backend frees its reader thread's buffer only when the reader
// ends on its own; the backend cancels the reader once a frame was read.
extern "C" __attribute__((visibility("default"))) const char* __lsan_default_suppressions() { return "leak:libsane-test.so\n"; }

namespace {

using twaintest::BinaryDir;
using twaintest::Callback;

// The product name of the test backend's device: its vendor and model.
constexpr const char* kTestDevice = "Noname frontend-tester";

// A page as samples, top row first: 1 channel (black and white as 0 and 255)
// or 3.
struct Raster {
  int width = 0, height = 0, channels = 1;
  std::vector<uint8_t> samples;
  bool operator==(const Raster& o) const {
    return width == o.width && height == o.height && channels == o.channels && samples == o.samples;
  }
};

std::ostream& operator<<(std::ostream& out, const Raster& r) {
  return out << r.width << " x " << r.height << " x " << r.channels;
}

// A binary PNM file as scanimage writes it (P4, P5 of 8 or 16 bits, P6).
Raster ReadPnm(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string magic;
  in >> magic;
  auto number = [&] {
    int c;
    while ((c = in.peek()) == '#' || std::isspace(c)) {
      if (c == '#') {
        std::string comment;
        std::getline(in, comment);
      } else {
        in.get();
      }
    }
    int n = 0;
    in >> n;
    return n;
  };
  Raster r;
  r.width = number();
  r.height = number();
  int maxval = magic == "P4" ? 1 : number();
  in.get();
  r.channels = magic == "P6" ? 3 : 1;
  size_t count = static_cast<size_t>(r.width) * r.height * r.channels;
  if (magic == "P4") {
    size_t rowBytes = (static_cast<size_t>(r.width) + 7) / 8;
    std::vector<uint8_t> bits(rowBytes * r.height);
    in.read(reinterpret_cast<char*>(bits.data()), static_cast<std::streamsize>(bits.size()));
    for (int y = 0; y < r.height; ++y)
      for (int x = 0; x < r.width; ++x)
        r.samples.push_back((bits[y * rowBytes + x / 8] >> (7 - x % 8)) & 1 ? 0 : 255);  // 1 is black
    return r;
  }
  int bytes = maxval > 255 ? 2 : 1;
  std::vector<uint8_t> raw(count * bytes);
  in.read(reinterpret_cast<char*>(raw.data()), static_cast<std::streamsize>(raw.size()));
  for (size_t i = 0; i < count; ++i) r.samples.push_back(raw[i * bytes]);  // 16 bits: the high byte comes first
  return r;
}

// SANE reads its configuration folder once in a process (its libraries stay
// loaded): one folder for every test, each test writing the test backend's
// configuration afresh.
class SaneConfiguration : public ::testing::Environment {
 public:
  void SetUp() override {
    char pattern[] = "/tmp/twain-sane-config-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder = pattern;
    std::ofstream(folder + "/dll.conf") << "test\n";
    setenv("SANE_CONFIG_DIR", folder.c_str(), 1);
  }
  void TearDown() override { std::filesystem::remove_all(folder); }
  static inline std::string folder;
};
::testing::Environment* const g_configuration = ::testing::AddGlobalTestEnvironment(new SaneConfiguration);

class SaneSource : public twaintest::Application {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/twain-sane-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    std::filesystem::create_directories(root_ + "/sources");
    std::filesystem::create_directories(root_ + "/pages");
    // Copies, not links: a standard manager skips links.
    for (const char* ds : {"sane.ds", "vscan.ds"})
      std::filesystem::copy_file(BinaryDir() + "/lib/" + ds, root_ + "/sources/" + ds);
    std::ofstream(root_ + "/sources/virtual.profile") << "[identity]\nProductName = Virtual Beside\n";
    Configure("");
    setenv("TESSIVANE_TWAIN_SOURCES", (root_ + "/sources").c_str(), 1);
    unsetenv("TESSIVANE_VSCAN_PROFILES");
    unsetenv("TESSIVANE_TWAIN_DEFAULT_SOURCE");
    unsetenv("TESSIVANE_SANE_DEVICE");
    LoadManager();
    app_.SupportedGroups = DG_CONTROL | DG_IMAGE | DF_APP2;
    app_.ProtocolMajor = 2;
    std::strcpy(app_.ProductName, "Sane Test Application");
    ASSERT_EQ(Manager(DAT_PARENT, MSG_OPENDSM, nullptr), TWRC_SUCCESS);
    memory_.Size = sizeof memory_;
    ASSERT_EQ(Manager(DAT_ENTRYPOINT, MSG_GET, &memory_), TWRC_SUCCESS);
  }

  void TearDown() override {
    if (open_) {
      TW_PENDINGXFERS pending{};
      Source(DG_CONTROL, DAT_PENDINGXFERS, MSG_RESET, &pending);
      TW_USERINTERFACE ui{0, 0, nullptr};
      Source(DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, &ui);
      EXPECT_EQ(Manager(DAT_IDENTITY, MSG_CLOSEDS, &source_), TWRC_SUCCESS);
    }
    if (entry_) {
      EXPECT_EQ(Manager(DAT_PARENT, MSG_CLOSEDSM, nullptr), TWRC_SUCCESS);
    }
    ExpectOwnMemoryClean();
    UnloadManager();
    std::filesystem::remove_all(root_);
  }

  // The test backend's configuration: one device, the colour pattern on a
  // small page, and the lines given. Every setting is written: the backend
  // stays loaded and keeps what an earlier configuration said otherwise.
  // The backend cancels its reader thread (asynchronously) once a frame's
  // bytes were read, and a thread cancelled on its way out can leave the
  // dynamic loader's lock taken for good: with a delay after each buffer the
  // reader is asleep, a safe place, when the cancel comes.
  void Configure(const std::string& extra) {
    std::ofstream(SaneConfiguration::folder + "/test.conf")
        << "number_of_devices 1\nmode Gray\ndepth 8\nhand-scanner false\nthree-pass false\n"
           "test-picture \"Color pattern\"\nread-limit false\nread-delay true\nread-delay-duration 10000\nread-status-code \"Default\"\n"
           "resolution 50\ntl_x 0.0\ntl_y 0.0\nbr_x 40.0\nbr_y 30.0\n"
        << extra;
  }

  TW_UINT16 Condition() {
    TW_STATUS status{};
    Source(DG_CONTROL, DAT_STATUS, MSG_GET, &status);
    return status.ConditionCode;
  }

  std::vector<std::string> Names() {
    std::vector<std::string> names;
    TW_IDENTITY id{};
    for (TW_UINT16 rc = Manager(DAT_IDENTITY, MSG_GETFIRST, &id); rc == TWRC_SUCCESS;
         rc = Manager(DAT_IDENTITY, MSG_GETNEXT, &id))
      names.push_back(id.ProductName);
    return names;
  }

  void OpenSource(const char* name = kTestDevice) {
    source_ = TW_IDENTITY{};
    std::strcpy(source_.ProductName, name);
    ASSERT_EQ(Manager(DAT_IDENTITY, MSG_OPENDS, &source_), TWRC_SUCCESS);
    open_ = true;
    TW_CALLBACK cb{reinterpret_cast<TW_MEMREF>(&Callback), 0, 0};
    ASSERT_EQ(Source(DG_CONTROL, DAT_CALLBACK, MSG_REGISTER_CALLBACK, &cb), TWRC_SUCCESS);
  }

  // Sets a one value of a number item type.
  TW_UINT16 Set(TW_UINT16 capability, TW_UINT16 type, double value) {
    TW_HANDLE h = memory_.DSM_MemAllocate(sizeof(TW_ONEVALUE));
    auto* v = static_cast<pTW_ONEVALUE>(memory_.DSM_MemLock(h));
    v->ItemType = type;
    TW_UINT32 item = 0;
    if (type == TWTY_FIX32) {
      TW_FIX32 f{static_cast<TW_INT16>(value), static_cast<TW_UINT16>((value - static_cast<int>(value)) * 65536)};
      std::memcpy(&item, &f, 4);
    } else {
      item = static_cast<TW_UINT32>(static_cast<int32_t>(value));
    }
    v->Item = item;
    memory_.DSM_MemUnlock(h);
    TW_CAPABILITY cap{capability, TWON_ONEVALUE, h};
    TW_UINT16 rc = Source(DG_CONTROL, DAT_CAPABILITY, MSG_SET, &cap);
    memory_.DSM_MemFree(h);
    return rc;
  }

  // MSG_GET of a capability: its container kind and items (the current
  // value for a one value or a range), or the failure's condition.
  struct Got {
    TW_UINT16 rc = TWRC_FAILURE, cc = 0, kind = 0;
    std::vector<double> items;
    double current = 0, min = 0, max = 0;
  };
  Got Get(TW_UINT16 capability, TW_UINT16 msg = MSG_GET) {
    Got g;
    TW_CAPABILITY cap{capability, TWON_DONTCARE16, nullptr};
    g.rc = Source(DG_CONTROL, DAT_CAPABILITY, msg, &cap);
    if (g.rc != TWRC_SUCCESS) {
      g.cc = Condition();
      return g;
    }
    g.kind = cap.ConType;
    const auto* p = static_cast<const uint8_t*>(memory_.DSM_MemLock(cap.hContainer));
    TW_UINT16 type;
    std::memcpy(&type, p, 2);
    auto item = [&](const uint8_t* at) -> double {
      if (type == TWTY_FIX32) {
        TW_FIX32 f;
        std::memcpy(&f, at, 4);
        return f.Whole + f.Frac / 65536.0;
      }
      if (type == TWTY_INT16) {
        int16_t v;
        std::memcpy(&v, at, 2);
        return v;
      }
      uint16_t v;
      std::memcpy(&v, at, 2);
      return v;
    };
    int size = TwainItemSize(type);
    if (cap.ConType == TWON_ONEVALUE) {
      g.current = item(p + 2);
    } else if (cap.ConType == TWON_RANGE) {
      g.min = item(p + 2);
      g.max = item(p + 6);
      g.current = item(p + 18);
    } else {
      TW_UINT32 n;
      std::memcpy(&n, p + 2, 4);
      size_t header = cap.ConType == TWON_ENUMERATION ? 14 : 6;
      for (TW_UINT32 i = 0; i < n; ++i) g.items.push_back(item(p + header + i * size));
      if (cap.ConType == TWON_ENUMERATION) {
        TW_UINT32 cur;
        std::memcpy(&cur, p + 6, 4);
        g.current = cur < n ? g.items[cur] : -1;
      }
    }
    memory_.DSM_MemUnlock(cap.hContainer);
    memory_.DSM_MemFree(cap.hContainer);
    return g;
  }

  // Enables the source; true once its transfer-ready event came.
  bool Enable() {
    ClearHeard();
    TW_USERINTERFACE ui{0, 0, nullptr};
    if (Source(DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS, &ui) != TWRC_SUCCESS) return false;
    return Heard(MSG_XFERREADY, std::chrono::seconds(60));
  }

  // A native transfer; its return code in *rc.
  Raster Native(TW_UINT16* rc) {
    Raster r;
    TW_HANDLE dib = nullptr;
    *rc = Source(DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET, &dib);
    if (*rc != TWRC_XFERDONE) return r;
    const auto* p = static_cast<const uint8_t*>(memory_.DSM_MemLock(dib));
    // The bitmap header's fields: biSize, biWidth, biHeight at 0, 4 and 8,
    // biBitCount at 14, biClrUsed at 32.
    auto field = [&](size_t at, size_t bytes) {
      uint32_t v = 0;
      std::memcpy(&v, p + at, bytes);
      return v;
    };
    uint32_t depth = field(14, 2), used = field(32, 4);
    r.width = static_cast<int>(field(4, 4));
    r.height = static_cast<int>(field(8, 4));
    r.channels = depth == 24 ? 3 : 1;
    uint32_t colors = depth <= 8 ? (used ? used : 1u << depth) : 0;
    const uint8_t* table = p + field(0, 4);
    const uint8_t* bits = table + colors * 4;
    size_t stride = (static_cast<size_t>(r.width) * depth + 31) / 32 * 4;
    for (int y = r.height - 1; y >= 0; --y) {
      const uint8_t* row = bits + y * stride;
      for (int x = 0; x < r.width; ++x) {
        if (depth == 1) r.samples.push_back(table[4 * ((row[x / 8] >> (7 - x % 8)) & 1)]);
        else if (depth == 8) r.samples.push_back(table[4 * row[x]]);
        else for (int c = 2; c >= 0; --c) r.samples.push_back(row[3 * x + c]);
      }
    }
    memory_.DSM_MemUnlock(dib);
    memory_.DSM_MemFree(dib);
    return r;
  }

  // A memory transfer in strips of `buffer` bytes; the image information's
  // length in *length.
  Raster Memory(TW_UINT16* rc, TW_INT32* length = nullptr, TW_UINT32 buffer = 4000) {
    Raster r;
    TW_IMAGEINFO info{};
    *rc = Source(DG_IMAGE, DAT_IMAGEINFO, MSG_GET, &info);
    if (*rc != TWRC_SUCCESS) return r;
    if (length) *length = info.ImageLength;
    r.width = info.ImageWidth;
    r.channels = info.SamplesPerPixel;
    TW_HANDLE strip = memory_.DSM_MemAllocate(buffer);
    for (int strips = 0; strips < 100000; ++strips) {
      TW_IMAGEMEMXFER mx{};
      mx.Memory.Flags = TWMF_APPOWNS | TWMF_HANDLE;
      mx.Memory.Length = buffer;
      mx.Memory.TheMem = strip;
      *rc = Source(DG_IMAGE, DAT_IMAGEMEMXFER, MSG_GET, &mx);
      if (*rc != TWRC_SUCCESS && *rc != TWRC_XFERDONE) break;
      const auto* p = static_cast<const uint8_t*>(memory_.DSM_MemLock(strip));
      TW_UINT32 top = mx.YOffset;  // packed: read by copy
      EXPECT_EQ(top, static_cast<TW_UINT32>(r.height));
      for (TW_UINT32 row = 0; row < mx.Rows; ++row, ++r.height) {
        const uint8_t* at = p + row * mx.BytesPerRow;
        for (int x = 0; x < r.width * (info.BitsPerPixel == 1 ? 1 : r.channels); ++x)
          r.samples.push_back(info.BitsPerPixel == 1 ? ((at[x / 8] >> (7 - x % 8)) & 1 ? 255 : 0) : at[x]);
      }
      memory_.DSM_MemUnlock(strip);
      if (*rc == TWRC_XFERDONE) break;
    }
    memory_.DSM_MemFree(strip);
    return r;
  }

  // MSG_ENDXFER: the pending count.
  int EndTransfer() {
    TW_PENDINGXFERS pending{};
    EXPECT_EQ(Source(DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, &pending), TWRC_SUCCESS);
    return static_cast<TW_INT16>(pending.Count);
  }

  void Disable() {
    TW_USERINTERFACE ui{0, 0, nullptr};
    EXPECT_EQ(Source(DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, &ui), TWRC_SUCCESS);
  }

  // What scanimage writes for the same configuration and these options: one
  // page, or with `--batch` every page of the feeder.
  std::vector<Raster> Scanimage(const std::string& options) {
    std::string out = root_ + "/pages";
    std::filesystem::remove_all(out);
    std::filesystem::create_directories(out);
    std::string command = "scanimage -d test:0 --format=pnm " + options;
    bool batch = options.find("--batch") != std::string::npos;
    if (batch) command = "cd '" + out + "' && " + command + " --batch=page-%03d.pnm";
    else command += " > '" + out + "/page-001.pnm'";
    int status = 0;
    std::string said = testsupport::RunCapture(command, &status);
    std::vector<Raster> pages;
    for (int n = 1;; ++n) {
      char name[32];
      std::snprintf(name, sizeof name, "/page-%03d.pnm", n);
      if (!std::filesystem::exists(out + name)) break;
      pages.push_back(ReadPnm(out + name));
    }
    if (!batch) {
      EXPECT_EQ(status, 0) << said;
    }
    return pages;
  }

  std::string root_;
  bool open_ = false;
};

// Our manager lists every device; a standard manager (the own-memory build
// lists one source per library) the one the library announces.
TEST_P(SaneSource, ListedBesideTheVirtualScanner) {
  Configure("number_of_devices 2\n");
  bool standard = GetParam().ownMemory;
  setenv("TESSIVANE_SANE_DEVICE", "test:1", 1);
  EXPECT_EQ(Names(), standard ? (std::vector<std::string>{"Noname frontend-tester #2", "Virtual Beside"})
                              : (std::vector<std::string>{kTestDevice, "Noname frontend-tester #2", "Virtual Beside"}));
  OpenSource("Noname frontend-tester #2");
  unsetenv("TESSIVANE_SANE_DEVICE");
  TW_IDENTITY self = source_;  // as the source answered the opening
  EXPECT_STREQ(self.Manufacturer, "Noname");
  EXPECT_STREQ(self.ProductFamily, "frontend-tester");
  EXPECT_STREQ(self.Version.Info, "test:1");
  EXPECT_TRUE(self.SupportedGroups & DF_DS2);
  // A name no device has is no source.
  TW_IDENTITY missing{};
  std::strcpy(missing.ProductName, "No Such Scanner");
  EXPECT_EQ(Manager(DAT_IDENTITY, MSG_OPENDS, &missing), TWRC_FAILURE);
}

// A standard manager asks the library itself, once, for its one source.
TEST_P(SaneSource, AnnouncesOneDeviceByMsgGet) {
  Configure("number_of_devices 2\n");
  void* ds = dlopen((root_ + "/sources/sane.ds").c_str(), RTLD_NOW);
  ASSERT_NE(ds, nullptr);
  auto entry = reinterpret_cast<DSENTRYPROC>(dlsym(ds, "DS_Entry"));
  struct Case {
    const char* setting;
    TW_UINT16 rc;
    const char* info;
  } cases[] = {{nullptr, TWRC_SUCCESS, "test:0"}, {"test:1", TWRC_SUCCESS, "test:1"},
               {"NONAME FRONTEND-TESTER #2", TWRC_SUCCESS, "test:1"}, {"test:7", TWRC_FAILURE, ""}};
  for (const Case& k : cases) {
    if (k.setting) setenv("TESSIVANE_SANE_DEVICE", k.setting, 1);
    TW_IDENTITY id{};
    EXPECT_EQ(entry(&app_, DG_CONTROL, DAT_IDENTITY, MSG_GET, &id), k.rc) << (k.setting ? k.setting : "");
    EXPECT_STREQ(id.Version.Info, k.info);
  }
  unsetenv("TESSIVANE_SANE_DEVICE");
  dlclose(ds);
}

TEST_P(SaneSource, NegotiatesFromTheOptionDescriptors) {
  OpenSource();
  Got types = Get(ICAP_PIXELTYPE);
  ASSERT_EQ(types.rc, TWRC_SUCCESS);
  EXPECT_EQ(types.kind, TWON_ENUMERATION);
  // Gray and Color, and black and white as gray at depth 1.
  EXPECT_EQ(types.items, (std::vector<double>{TWPT_BW, TWPT_GRAY, TWPT_RGB}));
  EXPECT_EQ(types.current, TWPT_GRAY);
  Got x = Get(ICAP_XRESOLUTION);
  EXPECT_EQ(x.kind, TWON_RANGE);
  EXPECT_EQ(x.min, 1);
  EXPECT_EQ(x.max, 1200);
  EXPECT_EQ(x.current, 50);
  Got supported = Get(CAP_SUPPORTEDCAPS);
  EXPECT_EQ(supported.kind, TWON_ARRAY);
  std::vector<double> expected{CAP_XFERCOUNT, CAP_SUPPORTEDCAPS, ICAP_XFERMECH, ICAP_UNITS, ICAP_COMPRESSION,
                               ICAP_PIXELFLAVOR, ICAP_XRESOLUTION, ICAP_YRESOLUTION, ICAP_PIXELTYPE, ICAP_BITDEPTH,
                               CAP_FEEDERENABLED, CAP_DUPLEX, CAP_FEEDERLOADED, ICAP_FRAMES, ICAP_PHYSICALWIDTH,
                               ICAP_PHYSICALHEIGHT};
  EXPECT_EQ(supported.items, expected);
  // What the device cannot do is not claimed.
  for (TW_UINT16 cap : {CAP_DUPLEXENABLED, ICAP_BRIGHTNESS, ICAP_CONTRAST, ICAP_THRESHOLD, CAP_AUTOFEED}) {
    Got g = Get(cap);
    EXPECT_EQ(g.rc, TWRC_FAILURE) << cap;
    EXPECT_EQ(g.cc, TWCC_CAPUNSUPPORTED) << cap;
  }
  struct SetCase {
    TW_UINT16 cap, type;
    double value;
    TW_UINT16 rc, cc;
  } sets[] = {
      {ICAP_XRESOLUTION, TWTY_FIX32, 1300, TWRC_FAILURE, TWCC_BADVALUE},  // beyond the range
      {ICAP_XRESOLUTION, TWTY_FIX32, 150, TWRC_SUCCESS, TWCC_SUCCESS},
      {ICAP_PIXELTYPE, TWTY_UINT16, TWPT_PALETTE, TWRC_FAILURE, TWCC_BADVALUE},
      {ICAP_PIXELTYPE, TWTY_UINT16, TWPT_RGB, TWRC_SUCCESS, TWCC_SUCCESS},
      {ICAP_BITDEPTH, TWTY_UINT16, 8, TWRC_FAILURE, TWCC_BADVALUE},  // colour pages are 24 bits
      {ICAP_XFERMECH, TWTY_UINT16, TWSX_FILE, TWRC_FAILURE, TWCC_BADVALUE},
      {CAP_SUPPORTEDCAPS, TWTY_UINT16, 1, TWRC_FAILURE, TWCC_CAPBADOPERATION},
      {CAP_XFERCOUNT, TWTY_INT16, 0, TWRC_FAILURE, TWCC_BADVALUE},
      {CAP_FEEDERENABLED, TWTY_BOOL, 1, TWRC_SUCCESS, TWCC_SUCCESS},
  };
  for (const SetCase& k : sets) {
    EXPECT_EQ(Set(k.cap, k.type, k.value), k.rc) << k.cap << " = " << k.value;
    EXPECT_EQ(Condition(), k.cc) << k.cap << " = " << k.value;
  }
  EXPECT_EQ(Get(ICAP_XRESOLUTION, MSG_GETCURRENT).current, 150);
  EXPECT_EQ(Get(ICAP_YRESOLUTION, MSG_GETCURRENT).current, 150);  // one "resolution" option for both
  EXPECT_EQ(Get(ICAP_BITDEPTH).items, std::vector<double>{24});
  EXPECT_EQ(Get(CAP_FEEDERENABLED, MSG_GETCURRENT).current, 1);
  EXPECT_EQ(Get(CAP_FEEDERENABLED, MSG_GETDEFAULT).current, 0);
  // The frame in inches against the device's millimetres.
  TW_IMAGELAYOUT layout{};
  ASSERT_EQ(Source(DG_IMAGE, DAT_IMAGELAYOUT, MSG_GET, &layout), TWRC_SUCCESS);
  EXPECT_NEAR(layout.Frame.Right.Whole + layout.Frame.Right.Frac / 65536.0, 40 / 25.4, 1e-3);
  // The device takes whole millimetres: 1.5 inches are 38 mm, as it says.
  layout.Frame.Right = TW_FIX32{1, 0};
  layout.Frame.Bottom = TW_FIX32{1, 0x8000};
  ASSERT_EQ(Source(DG_IMAGE, DAT_IMAGELAYOUT, MSG_SET, &layout), TWRC_CHECKSTATUS);
  ASSERT_EQ(Source(DG_IMAGE, DAT_IMAGELAYOUT, MSG_GET, &layout), TWRC_SUCCESS);
  EXPECT_NEAR(layout.Frame.Bottom.Whole + layout.Frame.Bottom.Frac / 65536.0, 38 / 25.4, 1e-3);
  // The device's own frame comes back with a reset; every setting with its own.
  ASSERT_EQ(Source(DG_IMAGE, DAT_IMAGELAYOUT, MSG_RESET, &layout), TWRC_SUCCESS);
  EXPECT_NEAR(layout.Frame.Bottom.Whole + layout.Frame.Bottom.Frac / 65536.0, 30 / 25.4, 1e-3);
  EXPECT_EQ(Get(ICAP_PIXELTYPE, MSG_RESET).current, TWPT_GRAY);
  // Settings are made in state 4 only.
  ASSERT_TRUE(Enable());
  EXPECT_EQ(Set(ICAP_XRESOLUTION, TWTY_FIX32, 75), TWRC_FAILURE);
  EXPECT_EQ(Condition(), TWCC_SEQERROR);
}

// One page per case, native and memory, against scanimage with the same
// options.
TEST_P(SaneSource, PagesEqualScanimagesPixels) {
  struct Case {
    const char* what;
    const char* config;  // more lines for the test backend
    int pixelType;       // -1: the device's own setting
    const char* options;
  } cases[] = {
      {"gray", "", TWPT_GRAY, "--mode Gray --depth 8"},
      {"colour", "", TWPT_RGB, "--mode Color --depth 8"},
      {"black and white", "", TWPT_BW, "--mode Gray --depth 1"},
      {"16-bit gray in host order", "depth 16\n", -1, "--mode Gray --depth 16"},
      {"three-pass colour", "three-pass true\n", TWPT_RGB, "--mode Color --depth 8 --three-pass=yes"},
      {"short reads", "read-limit true\nread-limit-size 7\n", TWPT_RGB, "--mode Color --depth 8"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    Configure(k.config);
    std::vector<Raster> expected = Scanimage(k.options);
    ASSERT_EQ(expected.size(), 1u);
    for (TW_UINT16 mechanism : {TWSX_NATIVE, TWSX_MEMORY}) {
      OpenSource();
      if (k.pixelType >= 0) {
        ASSERT_EQ(Set(ICAP_PIXELTYPE, TWTY_UINT16, k.pixelType), TWRC_SUCCESS);
      }
      ASSERT_EQ(Set(ICAP_XFERMECH, TWTY_UINT16, mechanism), TWRC_SUCCESS);
      ASSERT_TRUE(Enable());
      TW_UINT16 rc = 0;
      Raster got = mechanism == TWSX_NATIVE ? Native(&rc) : Memory(&rc);
      EXPECT_EQ(rc, TWRC_XFERDONE);
      EXPECT_EQ(got, expected[0]) << (mechanism == TWSX_NATIVE ? "native" : "memory");
      EXPECT_EQ(EndTransfer(), 0);  // a flatbed scans one page
      Disable();
      ASSERT_EQ(Manager(DAT_IDENTITY, MSG_CLOSEDS, &source_), TWRC_SUCCESS);
      open_ = false;
    }
  }
}

// A hand scanner does not know its page's length: the memory transfer says
// so and carries the rows as they come; the native one waits for the end.
TEST_P(SaneSource, UnknownLengthCarriedByTheMemoryTransfer) {
  Configure("hand-scanner true\n");
  std::vector<Raster> expected = Scanimage("--mode Gray --depth 8 --hand-scanner=yes");
  ASSERT_EQ(expected.size(), 1u);
  OpenSource();
  ASSERT_EQ(Set(ICAP_XFERMECH, TWTY_UINT16, TWSX_MEMORY), TWRC_SUCCESS);
  ASSERT_TRUE(Enable());
  TW_UINT16 rc = 0;
  TW_INT32 length = 0;
  EXPECT_EQ(Memory(&rc, &length), expected[0]);
  EXPECT_EQ(rc, TWRC_XFERDONE);
  EXPECT_EQ(length, -1);
  EXPECT_EQ(EndTransfer(), 0);
  ASSERT_EQ(Set(ICAP_XFERMECH, TWTY_UINT16, TWSX_NATIVE), TWRC_FAILURE);  // state 5
  Disable();
  ASSERT_EQ(Set(ICAP_XFERMECH, TWTY_UINT16, TWSX_NATIVE), TWRC_SUCCESS);
  ASSERT_TRUE(Enable());
  TW_IMAGEINFO info{};
  ASSERT_EQ(Source(DG_IMAGE, DAT_IMAGEINFO, MSG_GET, &info), TWRC_SUCCESS);
  TW_INT32 whole = info.ImageLength;  // packed: read by copy
  EXPECT_EQ(whole, expected[0].height);
  EXPECT_EQ(Native(&rc), expected[0]);
}

// The test backend's feeder holds 10 sheets: ten pages, then a count of 0.
TEST_P(SaneSource, FeederBatchEndsWhenTheFeederIsEmpty) {
  std::vector<Raster> expected = Scanimage("--mode Gray --source 'Automatic Document Feeder' --batch");
  ASSERT_EQ(expected.size(), 10u);
  OpenSource();
  ASSERT_EQ(Set(CAP_FEEDERENABLED, TWTY_BOOL, 1), TWRC_SUCCESS);
  ASSERT_TRUE(Enable());
  int pages = 0;
  for (int count = -1; count != 0 && pages < 20; ++pages) {
    TW_UINT16 rc = 0;
    Raster got = Native(&rc);
    EXPECT_EQ(rc, TWRC_XFERDONE) << pages;
    EXPECT_EQ(got, expected[pages % 10]) << pages;
    count = EndTransfer();
    EXPECT_EQ(count, pages < 9 ? -1 : 0) << pages;
  }
  EXPECT_EQ(pages, 10);
  // CAP_XFERCOUNT stops a batch after that many pages.
  Disable();
  ASSERT_EQ(Set(CAP_XFERCOUNT, TWTY_INT16, 3), TWRC_SUCCESS);
  ASSERT_TRUE(Enable());
  std::vector<int> counts;
  for (int i = 0; i < 3; ++i) {
    TW_UINT16 rc = 0;
    Native(&rc);
    counts.push_back(EndTransfer());
  }
  EXPECT_EQ(counts, (std::vector<int>{2, 1, 0}));
}

// An application that gives up in mid-page (MSG_RESET) of a slow page ends
// the scan without reading the page to its end, and the device scans again.
TEST_P(SaneSource, ResetInMidPageCancelsTheScan) {
  // A slow page: a quarter of a second after each buffer.
  Configure("resolution 300\nread-delay-duration 250000\n");
  OpenSource();
  ASSERT_EQ(Set(ICAP_XFERMECH, TWTY_UINT16, TWSX_MEMORY), TWRC_SUCCESS);
  for (int round = 0; round < 2; ++round) {
    ASSERT_TRUE(Enable()) << round;
    TW_IMAGEINFO info{};
    ASSERT_EQ(Source(DG_IMAGE, DAT_IMAGEINFO, MSG_GET, &info), TWRC_SUCCESS);
    TW_HANDLE strip = memory_.DSM_MemAllocate(2000);
    TW_IMAGEMEMXFER mx{};
    mx.Memory.Flags = TWMF_APPOWNS | TWMF_HANDLE;
    mx.Memory.Length = 2000;
    mx.Memory.TheMem = strip;
    EXPECT_EQ(Source(DG_IMAGE, DAT_IMAGEMEMXFER, MSG_GET, &mx), TWRC_SUCCESS);
    memory_.DSM_MemFree(strip);
    TW_PENDINGXFERS pending{};
    ASSERT_EQ(Source(DG_CONTROL, DAT_PENDINGXFERS, MSG_RESET, &pending), TWRC_SUCCESS);
    EXPECT_EQ(pending.Count, 0);
    Disable();
  }
}

// A device's fault fails the transfer with the condition the scanning
// library turns into its error, and ends the batch.
TEST_P(SaneSource, DeviceFaultsFailTheTransferWithTheirCondition) {
  struct Case {
    const char* status;
    TW_UINT16 cc;
  } cases[] = {{"SANE_STATUS_JAMMED", TWCC_PAPERJAM},
               {"SANE_STATUS_COVER_OPEN", TWCC_INTERLOCK},
               {"SANE_STATUS_IO_ERROR", TWCC_CHECKDEVICEONLINE},
               {"SANE_STATUS_NO_MEM", TWCC_LOWMEMORY},
               {"SANE_STATUS_ACCESS_DENIED", TWCC_DENIED},
               {"SANE_STATUS_INVAL", TWCC_BUMMER}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.status);
    Configure(std::string("read-status-code \"") + k.status + "\"\n");
    for (TW_UINT16 mechanism : {TWSX_NATIVE, TWSX_MEMORY}) {
      OpenSource();
      ASSERT_EQ(Set(ICAP_XFERMECH, TWTY_UINT16, mechanism), TWRC_SUCCESS);
      ASSERT_EQ(Set(CAP_FEEDERENABLED, TWTY_BOOL, 1), TWRC_SUCCESS);
      ASSERT_TRUE(Enable());
      TW_UINT16 rc = 0;
      if (mechanism == TWSX_NATIVE) {
        Native(&rc);
      } else {
        Memory(&rc);
      }
      EXPECT_EQ(rc, TWRC_FAILURE);
      EXPECT_EQ(Condition(), k.cc);
      EXPECT_EQ(EndTransfer(), 0);
      Disable();
      ASSERT_EQ(Manager(DAT_IDENTITY, MSG_CLOSEDS, &source_), TWRC_SUCCESS);
      open_ = false;
    }
  }
}

TWAIN_TEST_ALL_MANAGERS(SaneSource);

}  // namespace
