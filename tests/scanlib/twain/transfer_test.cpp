// Image transfers through the real manager and the virtual scanner: page
// images made by ImageMagick arrive identical by every mechanism, sources
// that lie about their strips are refused without a stray access, a cancel
// in mid-transfer is the user's cancel and strips that never end are ended.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "scanlib/dib/dib_api.h"
#include "scanlib/files/bmp.h"
#include "scanlib/twain/capabilities.h"
#include "scanlib/twain/transfer.h"
#include "support/page_render.h"
#include "twain_fixture.h"

#include "win32_platform.h"

namespace {

using twaintest::TwainBench;

class TransferTest : public TwainBench {
 protected:
  void SetUp() override {
    TwainBench::SetUp();
    // ImageMagick's worker threads spin while they wait, which on a busy
    // machine costs far more than the one thread they save.
    setenv("MAGICK_THREAD_LIMIT", "1", 1);
    TWAIN_SetHideUI(1);
    live_ = DibsInUse();
    blocks_ = Win32_GlobalLiveBlocks();
  }
  void TearDown() override {
    TWAIN_SetHideUI(0);
    TwainBench::TearDown();
    EXPECT_EQ(DibsInUse(), live_);
    EXPECT_EQ(Win32_GlobalLiveBlocks(), blocks_);
  }

  std::string Path(const std::string& name) { return root_ + "/" + name; }

  // Writes a resolution into a BMP file's header (netpbm leaves it 0).
  void SetBmpResolution(const std::string& path, double dpi) {
    std::string bytes = twaintest::ReadFile(path);
    ASSERT_GE(bytes.size(), 54u);
    auto ppm = static_cast<uint32_t>(dpi / 0.0254 + 0.5);
    for (int at : {38, 42})
      for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(ppm >> (8 * i));
    std::ofstream(path, std::ios::binary) << bytes;
  }

  // Starts the log afresh, so a check sees only what follows.
  void ResetLog() {
    TWAIN_LogFile(0);
    std::remove(LogTarget());
    TWAIN_LogFile(2);
  }

  int Run(const std::string& cmd) { return std::system(cmd.c_str()); }

  // A page image made by ImageMagick: "rgb", "gray" or "bw".
  std::string MakePage(const std::string& kind, int width, int height, const std::string& name = "page.bmp") {
    std::string out = Path(name);
    std::string draw = " -fill black -draw 'rectangle 10,12 70,50' -fill '#3080c0' -draw 'circle 120,90 150,110'";
    std::string type = kind == "gray" ? " -colorspace Gray -depth 8" : kind == "bw" ? " -monochrome" : " -type TrueColor";
    std::string target = kind == "gray" ? "pgm:" + Path("page.pgm") : "BMP3:" + out;
    std::string cmd = "/usr/bin/convert -size " + std::to_string(width) + "x" + std::to_string(height) +
                      " gradient:'#ffe0a0'-'#206040'" + draw + type + " -density 300 -units PixelsPerInch " + target +
                      " 2>/dev/null";
    EXPECT_EQ(Run(cmd), 0) << cmd;
    if (kind == "gray") {
      // ImageMagick packs gray BMP files with the levels in use; a scanner's
      // gray page has the full ramp.
      testsupport::Page gray;
      EXPECT_TRUE(testsupport::ReadPnm(Path("page.pgm"), &gray));
      HDIB hdib = DIB_Allocate(8, gray.width, gray.height);
      DIB_SetGrayColorTable(hdib);
      for (int y = 0; y < gray.height; ++y) DIB_WriteRow(hdib, y, gray.Row(y));
      DIB_SetResolution(hdib, 300, 300);
      EXPECT_EQ(WriteToBmp(hdib, out.c_str()), 0);
      DIB_Free(hdib);
    }
    return out;
  }

  void WriteScanner(const std::string& transfer, const std::string& pages) {
    WriteProfile("scanner.profile", twaintest::Profile("Transfer Scanner", "", "[transfer]\n" + transfer + "\n" + pages));
  }

  // TWAIN_Acquire with a watchdog that cancels a wait that hangs.
  HDIB Acquire() {
    std::atomic<bool> done{false};
    std::thread watchdog([&] {
      for (int i = 0; i < 1000 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      if (!done) TWAIN_AsynchronousCancel(1);
    });
    HDIB image = TWAIN_Acquire(nullptr);
    done = true;
    watchdog.join();
    return image;
  }

  // Pixel difference between a bitmap (written as BMP) and a file.
  long Difference(HDIB hdib, const std::string& expected) {
    std::string got = Path("got.bmp");
    EXPECT_EQ(WriteToBmp(hdib, got.c_str()), 0);
    std::string cmd = "/usr/bin/compare -metric AE " + got + " " + expected + " null: 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    char text[64] = "";
    if (p) {
      if (!fgets(text, sizeof text, p)) text[0] = 0;
      pclose(p);
    }
    return std::strtol(text, nullptr, 10) + (text[0] >= '0' && text[0] <= '9' ? 0 : 1000000);
  }

  LONG live_ = 0;
  long blocks_ = 0;
};

// The same BMP file stored top-down: a negative height and the rows in the
// other order.
std::string TopDownTwin(const std::string& bottomUp, const std::string& out) {
  std::ifstream in(bottomUp, std::ios::binary);
  std::vector<uint8_t> f((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto le32 = [&](size_t at) { return (uint32_t)f[at] | f[at + 1] << 8 | f[at + 2] << 16 | (uint32_t)f[at + 3] << 24; };
  uint32_t offBits = le32(10), width = le32(18), height = le32(22), bits = f[28] | f[29] << 8;
  size_t stride = ((size_t)width * bits + 31) / 32 * 4;
  std::vector<uint8_t> twin(f);
  int32_t negative = -(int32_t)height;
  std::memcpy(&twin[22], &negative, 4);
  for (uint32_t y = 0; y < height; y++)
    std::memcpy(&twin[offBits + y * stride], &f[offBits + (height - 1 - y) * stride], stride);
  std::ofstream(out, std::ios::binary).write(reinterpret_cast<const char*>(twin.data()), (std::streamsize)twin.size());
  return out;
}

TEST_F(TransferTest, ATopDownBmpPageArrivesAsItsBottomUpTwin) {
  for (const char* kind : {"rgb", "bw"}) {
    SCOPED_TRACE(kind);
    std::string page = MakePage(kind, 203, 151);
    WriteScanner("Mechanism = native", "[page 1]\nImage = " + TopDownTwin(page, Path("top-down.bmp")) + "\n");
    HDIB image = Acquire();
    ASSERT_NE(image, nullptr) << TWAIN_LastErrorCode();
    EXPECT_EQ(Difference(image, page), 0);
    DIB_Free(image);
    TWAIN_Shutdown();
  }
}

// A default virtual scanner does not claim automatic deskew: the library
// keeps the deskew and a skewed page arrives straightened.
TEST_F(TransferTest, ADefaultScannerLeavesTheDeskewToTheLibrary) {
  testsupport::TextPageLayout layout;
  layout.seed = 5;
  testsupport::Page skewed = testsupport::RenderSkewedPage(layout, 3.0);
  HDIB page = DIB_Allocate(8, skewed.width, skewed.height);
  DIB_SetGrayColorTable(page);
  for (int y = 0; y < skewed.height; ++y) DIB_WriteRow(page, y, skewed.Row(y));
  DIB_SetResolution(page, 150, 150);
  ASSERT_EQ(WriteToBmp(page, Path("skewed.bmp").c_str()), 0);
  DIB_Free(page);
  WriteScanner("Mechanism = native", "[page 1]\nImage = " + Path("skewed.bmp") + "\n");
  TWAIN_SetAutoDeskew(1);
  HDIB image = Acquire();
  TWAIN_SetAutoDeskew(0);
  ASSERT_NE(image, nullptr) << TWAIN_LastErrorCode();
  EXPECT_TRUE(LogLinesStartingWith("AutoDeskew delegated to scanner.").empty());
  ASSERT_EQ(WriteToBmp(image, Path("got.bmp").c_str()), 0);
  DIB_Free(image);
  std::string angle = testsupport::ToolOutput("/usr/bin/convert '" + Path("got.bmp") +
                                              "' -deskew 40% -format '%[deskew:angle]' info:");
  EXPECT_LT(std::fabs(std::strtod(angle.c_str(), nullptr)), 0.1) << angle;
}

struct MechanismCase {
  const char* kind;
  const char* transfer;
};

TEST_F(TransferTest, PagesArriveIdenticalByEveryMechanism) {
  const MechanismCase cases[] = {
      {"rgb", "Mechanism = native"},
      {"rgb", "Mechanism = memory\nBuffer = 7000"},
      {"rgb", "Mechanism = memory\nPlanar = 1\nBuffer = 5000"},
      {"gray", "Mechanism = native"},
      {"gray", "Mechanism = memory\nBuffer = 3000"},
      {"gray", "Mechanism = memory\nPixelFlavor = vanilla"},
      {"bw", "Mechanism = native"},
      {"bw", "Mechanism = memory\nPixelFlavor = chocolate\nBuffer = 500"},
      {"bw", "Mechanism = memory\nPixelFlavor = vanilla\nBuffer = 500"},
      {"rgb", "Mechanism = memory\nBytesWrittenZero = 1"},
      {"rgb", "Mechanism = memory\nXOffsetDontCare = 1"},
      {"rgb", "Mechanism = memory\nBytesPerRowDontCare = 1\nBuffer = 4000"},
  };
  TWAIN_SetAutoNegate(0);
  for (const MechanismCase& c : cases) {
    SCOPED_TRACE(std::string(c.kind) + " / " + c.transfer);
    std::string page = MakePage(c.kind, 203, 151);
    WriteScanner(c.transfer, "[page 1]\nImage = " + page + "\n");
    HDIB image = Acquire();
    ASSERT_NE(image, nullptr) << TWAIN_LastErrorCode();
    EXPECT_EQ(Difference(image, page), 0);
    EXPECT_NEAR(DIB_XResolution(image), 300, 0.5);
    DIB_Free(image);
    TWAIN_Shutdown();
  }
  TWAIN_SetAutoNegate(1);
}

TEST_F(TransferTest, CmyAndCmykPagesAreMarkedAndReadAsColour) {
  std::string page = MakePage("rgb", 203, 151);
  const struct {
    const char* type;
    int pixelType;
  } cases[] = {{"cmy", TWPT_CMY}, {"cmyk", TWPT_CMYK}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    WriteScanner(std::string("Mechanism = memory\nBuffer = 5000\nPixelType = ") + c.type, "[page 1]\nImage = " + page + "\n");
    HDIB image = Acquire();
    ASSERT_NE(image, nullptr) << TWAIN_LastErrorCode();
    EXPECT_EQ(DIB_PixelType(image), c.pixelType);
    HDIB rgb = DIB_ConvertToPixelType(image, TWPT_RGB);
    ASSERT_NE(rgb, nullptr);
    EXPECT_EQ(Difference(rgb, page), 0);
    DIB_Free(rgb);
    DIB_Free(image);
    TWAIN_Shutdown();
  }
}

TEST_F(TransferTest, PalettePagesTakeTheirTableFromTheSource) {
  // 8-bit and 4-bit palette pages; the source's palette claims 256 entries,
  // more than a 4-bit table holds, which must not spill into the pixels.
  for (const char* colors : {"200", "12"}) {
    SCOPED_TRACE(colors);
    std::string page = Path("palette.bmp");
    ASSERT_EQ(Run(std::string("/usr/bin/convert -size 150x90 plasma:fractal -seed 3 -colors ") + colors +
                  " -type Palette -compress None BMP3:" + page + " 2>/dev/null"),
              0);
    for (const char* transfer : {"Mechanism = memory\nBuffer = 3000", "Mechanism = memory\nPaletteColors = 256"}) {
      WriteScanner(transfer, "[page 1]\nImage = " + page + "\n");
      HDIB image = Acquire();
      ASSERT_NE(image, nullptr) << transfer << " error " << TWAIN_LastErrorCode();
      EXPECT_EQ(DIB_PixelType(image), TWPT_PALETTE);
      EXPECT_EQ(Difference(image, page), 0) << transfer;
      DIB_Free(image);
      TWAIN_Shutdown();
    }
  }
}

TEST_F(TransferTest, CompressedStripsAreDecodedOnReceipt) {
  // JPEG bytes from ImageMagick, and the single strip of CCITT TIFF files in
  // each coding, sent in blocks far smaller than the whole; the page arrives
  // as a plain bitmap equal to ImageMagick's reading of the file.
  std::string colour = MakePage("rgb", 301, 207, "colour.bmp");
  std::string bw = MakePage("bw", 301, 207, "bw.bmp");
  std::string tif = Path("bw.tif");
  const std::string strip = " -r 100000 ";
  const struct {
    const char* name;
    std::string page, make, file;
    const char* more;  // further [transfer] keys
  } cases[] = {
      {"jpeg", colour, "/usr/bin/convert " + colour + " -quality 85 " + Path("page.jpg"), Path("page.jpg"), ""},
      {"g4", bw, "/usr/bin/convert " + bw + " " + Path("plain.tif") + " && tiffcp -c g4" + strip + Path("plain.tif") + " " + tif, tif, ""},
      {"g3 1d", bw, "/usr/bin/convert " + bw + " " + Path("plain.tif") + " && tiffcp -c g3:1d" + strip + Path("plain.tif") + " " + tif, tif, ""},
      {"g3 2d", bw, "/usr/bin/convert " + bw + " " + Path("plain.tif") + " && tiffcp -c g3:2d" + strip + Path("plain.tif") + " " + tif, tif, ""},
      // Bits where 0 is white, sent as such with the vanilla flavour.
      {"g4 vanilla", bw, "/usr/bin/convert " + bw + " -define quantum:polarity=min-is-white " + Path("plain.tif") +
       " && tiffcp -c g4" + strip + Path("plain.tif") + " " + tif, tif, "\nPixelFlavor = vanilla"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string expected = Path("expected.bmp");
    ASSERT_EQ(Run(c.make + " 2>/dev/null && /usr/bin/convert " + c.file + " -type TrueColor BMP3:" + expected), 0);
    WriteScanner("Mechanism = memory\nBuffer = 1000\nCompressed = " + c.file + c.more, "[page 1]\nImage = " + c.page + "\n");
    HDIB image = Acquire();
    ASSERT_NE(image, nullptr) << TWAIN_LastErrorCode();
    EXPECT_EQ(DIB_Width(image), 301);
    EXPECT_EQ(DIB_Height(image), 207);
    EXPECT_EQ(Difference(image, expected), 0);
    DIB_Free(image);
    TWAIN_Shutdown();
  }
}

TEST_F(TransferTest, PagesAreSoftCroppedToTheRegion) {
  // A page one pixel wider and higher than 8.5 x 11 inches at 300 dpi is cut
  // to the region; marks in its last column and row go with the cut.
  TWAIN_SetAutoNegate(0);
  for (int extra : {1, 0}) {
    SCOPED_TRACE(extra);
    int w = 2550 + extra, h = 3300 + extra;
    std::string page = Path("letter.bmp"), pbm = Path("letter.pbm"), cut = Path("cut.pbm");
    // netpbm makes the page: a white sheet, a black block over its
    // bottom-right corner and one near the top-left.
    ASSERT_EQ(Run("pbmmake -white " + std::to_string(w) + " " + std::to_string(h) + " > " + Path("sheet.pbm") +
                  " && pbmmake -black " + std::to_string(w - 2000) + " " + std::to_string(h - 3000) + " > " + Path("corner.pbm") + " && pbmmake -black 260 50 > " +
                  Path("mark.pbm") + " && pnmpaste " + Path("corner.pbm") + " 2000 3000 " + Path("sheet.pbm") +
                  " | pnmpaste " + Path("mark.pbm") + " 40 40 > " + pbm + " && ppmtobmp -windows " + pbm + " > " +
                  page + " 2>/dev/null && pamcut -left 0 -top 0 -width 2550 -height 3300 " + pbm + " > " + cut),
              0);
    SetBmpResolution(page, 300);
    WriteScanner("Mechanism = native", "[page 1]\nImage = " + page + "\n");
    ASSERT_EQ(SetRegion(0, 0, 8.5, 11), 1);
    HDIB image = Acquire();
    ASSERT_NE(image, nullptr) << TWAIN_LastErrorCode();
    EXPECT_EQ(DIB_Width(image), 2550);
    EXPECT_EQ(DIB_Height(image), 3300);
    EXPECT_EQ(Difference(image, cut), 0);
    EXPECT_EQ(LogText().find("? Soft Crop to x=0 y=0 w=2550 h=3300") != std::string::npos, extra == 1);
    DIB_Free(image);
    TWAIN_Shutdown();
    ResetLog();
  }
  TWAIN_SetAutoNegate(1);
}

TEST_F(TransferTest, MissingResolutionIsTakenFromTheSource) {
  // A page without resolution, and a product whose header is not believed,
  // take the source's current resolution, in its units.
  const struct {
    const char* product;
    const char* dpi;
    const char* caps;
    double expected;
  } cases[] = {
      {"Transfer Scanner", "0", "[capability ICAP_XRESOLUTION]\nCurrent = 150\n[capability ICAP_YRESOLUTION]\nCurrent = 150\n", 150},
      {"SHARP TWAIN AR/DM", "300", "[capability ICAP_XRESOLUTION]\nCurrent = 200\n[capability ICAP_YRESOLUTION]\nCurrent = 200\n", 200},
      // Pixels per centimetre, from a source without a Y resolution.
      {"Transfer Scanner", "0",
       "[capability ICAP_UNITS]\nCurrent = 1\nReadOnly = 1\n[capability ICAP_XRESOLUTION]\nCurrent = 75\n"
       "[capability ICAP_YRESOLUTION]\nUnsupported = 1\n",
       7500 * 0.0254},
      {"Transfer Scanner", "300", "[capability ICAP_XRESOLUTION]\nCurrent = 150\n", 300},
  };
  for (const auto& c : cases) {
    for (const char* mech : {"native", "memory"}) {
      SCOPED_TRACE(std::string(c.product) + " " + c.dpi + " " + mech);
      WriteProfile("scanner.profile", twaintest::Profile(c.product, "", std::string("[transfer]\nMechanism = ") + mech +
                                                                            "\n[page 1]\nBits = 8\nDpi = " + c.dpi + "\n" + c.caps));
      HDIB image = Acquire();
      ASSERT_NE(image, nullptr) << TWAIN_LastErrorCode();
      EXPECT_NEAR(DIB_XResolution(image), c.expected, 0.05);
      EXPECT_NEAR(DIB_YResolution(image), c.expected, 0.05);
      DIB_Free(image);
      TWAIN_Shutdown();
    }
  }
}

TEST_F(TransferTest, ProductHabitsAtTheEndOfAJob) {
  // A Canon DR-20xx without its UI is disabled at the end of the job;
  // another product stays enabled. Multi-transfer keeps the source open
  // afterwards, so only the workaround's own disable reaches the source.
  HDIB image = nullptr;
  for (const char* product : {"Canon DR-2010C", "Canon DR-9080C"}) {
    SCOPED_TRACE(product);
    bool canon = std::string(product) == "Canon DR-2010C";
    TWAIN_SetHideUI(1);
    WriteProfile("scanner.profile", twaintest::Profile(product, "", "[page 1]\nBits = 8\n"));
    TWAIN_SetMultiTransfer(1);
    image = Acquire();
    TWAIN_SetMultiTransfer(0);
    ASSERT_NE(image, nullptr);
    DIB_Free(image);
    EXPECT_EQ(LogText().find("#Hack[Canon DR-20xx] end of job, no UI, force Disable.\n") != std::string::npos, canon);
    EXPECT_EQ(TraceCount("DAT_USERINTERFACE MSG_DISABLEDS ShowUI=0 ModalUI=0 => TWRC_SUCCESS"), canon ? 1u : 0u);
    EXPECT_EQ(TWAIN_State(), canon ? SOURCE_OPEN : SOURCE_ENABLED);
    TWAIN_Shutdown();
    ResetLog();
    std::remove((root_ + "/trace.txt").c_str());
  }
  TWAIN_SetHideUI(1);
  // With multi-transfer on and pages still pending, finishing accepts no
  // close request, so the source stays ready for the next page.
  WriteProfile("scanner.profile", twaintest::Profile("Kyocera Feeder", "", "[device]\nPages = 2\n"));
  TWAIN_SetMultiTransfer(1);
  image = Acquire();
  TWAIN_SetMultiTransfer(0);
  ASSERT_NE(image, nullptr);
  DIB_Free(image);
  EXPECT_NE(LogText().find("#Hack[Kyocera] Ignore CLOSEDSREQ\n"), std::string::npos);
  EXPECT_EQ(TWAIN_State(), TRANSFER_READY);
  TWAIN_Shutdown();
  // A WIA source whose user cancels ends the job normally; another source's
  // cancel stays an error.
  for (const char* product : {"WIA-Scanner", "Other Scanner"}) {
    SCOPED_TRACE(product);
    TWAIN_SetHideUI(1);
    WriteProfile("scanner.profile", twaintest::Profile(product, "Delivery = message\nOnEnable = closereq", "[page 1]\nBits = 8\n"));
    TWAIN_SetMultiTransfer(1);
    EXPECT_EQ(Acquire(), nullptr);
    TWAIN_SetMultiTransfer(0);
    bool wia = std::string(product).rfind("WIA-", 0) == 0;
    EXPECT_EQ(TWAIN_LastErrorCode(), wia ? 0 : 19);
    EXPECT_EQ(LogText().find("#Hack[WIA] USER CANCEL => normal EOJ\n") != std::string::npos, wia);
    TWAIN_Shutdown();
    ResetLog();
  }
}

TEST_F(TransferTest, TheCurrentDirectoryIsRestoredAfterASourceMovedIt) {
  char before[4096];
  ASSERT_NE(getcwd(before, sizeof before), nullptr);
  WriteProfile("scanner.profile", twaintest::Profile("Wandering Scanner", "", "[device]\nChdir = " + root_ +
                                                                             "/empty\n[page 1]\nBits = 8\n"));
  HDIB image = Acquire();
  ASSERT_NE(image, nullptr);
  DIB_Free(image);
  char after[4096];
  ASSERT_NE(getcwd(after, sizeof after), nullptr);
  EXPECT_STREQ(after, before);
}

TEST_F(TransferTest, AMissedTransferReadyIsDetectedInACitrixSession) {
  // The source becomes ready but its event never arrives; in a Citrix
  // session the wait asks the source and goes on to the transfer.
  setenv("SESSIONNAME", "ICA-tcp#3", 1);
  WriteProfile("scanner.profile", twaintest::Profile("Remote Scanner", "OnEnable = lostready", "[page 1]\nBits = 8\n"));
  HDIB image = Acquire();
  unsetenv("SESSIONNAME");
  ASSERT_NE(image, nullptr) << TWAIN_LastErrorCode();
  EXPECT_EQ(DIB_Width(image), 200);
  DIB_Free(image);
  std::string log = LogText();
  EXPECT_NE(log.find("#Hack[Citrix] try to detect missed XFERREADY\n"), std::string::npos);
  EXPECT_NE(log.find("#Hack[Citrix]: Missed XFERREADY, jump to State 6\n"), std::string::npos);
}

TEST_F(TransferTest, AWaitThatCannotBeginEndsInACitrixSession) {
  // After a page, with multi-transfer on, the source waits in state 5 with
  // nothing more to send and no dialog: every wait fails at once. The
  // detection asks a bounded number of times and gives up without a cancel.
  Win32_SetMessageBoxResponder([](const MessageBoxRequest&) { return IDOK; });
  setenv("SESSIONNAME", "ica-tcp#0", 1);
  WriteProfile("scanner.profile", twaintest::Profile("Remote Scanner", "OnEnable = lostready", "[page 1]\nBits = 8\n"));
  TWAIN_SetMultiTransfer(1);
  HDIB image = Acquire();
  ASSERT_NE(image, nullptr);
  DIB_Free(image);
  ASSERT_EQ(TWAIN_State(), SOURCE_ENABLED);
  std::atomic<bool> done{false}, cancelled{false};
  std::thread watchdog([&] {
    for (int i = 0; i < 1500 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!done) {
      cancelled = true;
      TWAIN_AsynchronousCancel(1);
    }
  });
  EXPECT_EQ(WaitForNativeXfer(nullptr), nullptr);
  done = true;
  watchdog.join();
  EXPECT_FALSE(cancelled);
  EXPECT_EQ(TWAIN_LastErrorCode(), 58);  // the failed wait's error
  TWAIN_SetMultiTransfer(0);
  unsetenv("SESSIONNAME");
  Win32_SetMessageBoxResponder(nullptr);
}

TEST_F(TransferTest, AnA4ColourPageArrivesIdenticalInStrips) {
  std::string page = MakePage("rgb", 2480, 3508);
  for (const char* transfer : {"Mechanism = native", "Mechanism = memory", "Mechanism = memory\nPlanar = 1"}) {
    SCOPED_TRACE(transfer);
    WriteScanner(transfer, "[page 1]\nImage = " + page + "\n");
    HDIB image = Acquire();
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(DIB_Width(image), 2480);
    EXPECT_EQ(Difference(image, page), 0);
    DIB_Free(image);
    TWAIN_Shutdown();
  }
}

TEST_F(TransferTest, StripHabitsAreLoggedAndRepaired) {
  std::string page = MakePage("rgb", 120, 80);
  const char* habits[][2] = {{"XOffsetDontCare = 1", "#Hack[HP] XOffset DONTCARE32\n"},
                             {"ExtraColumns = 8", "#HACK[HP PictureScan 3] mx.Columns > info.ImageWidth\n"},
                             {"BytesWrittenZero = 1\nBuffer = 4000", "**mx.BytesWritten = 0??\n"}};
  for (const auto& habit : habits) {
    SCOPED_TRACE(habit[0]);
    WriteScanner(std::string("Mechanism = memory\n") + habit[0], "[page 1]\nImage = " + page + "\n");
    HDIB image = Acquire();
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(Difference(image, page), 0);
    DIB_Free(image);
    EXPECT_NE(LogText().find(habit[1]), std::string::npos);
    TWAIN_Shutdown();
  }
  EXPECT_NE(LogText().find("RGB transfer: BmiBuggerAll.\n"), std::string::npos);
}

struct FailureCase {
  const char* transfer;
  const char* page;
  int error;
};

TEST_F(TransferTest, FailuresGiveNoImageAndTheirErrors) {
  const FailureCase cases[] = {
      {"Mechanism = memory\nUnknownLength = 1", "", 28},
      {"Mechanism = memory\nFailAfter = 2\nBuffer = 4000\nFailCc = TWCC_PAPERJAM", "", 76},
      {"Mechanism = memory", "Condition = TWCC_PAPERDOUBLEFEED\n", 77},
      {"Mechanism = native", "Condition = TWCC_PAPERJAM\n", 76},
      {"Mechanism = file\nFileName = /dev/null", "Condition = TWCC_CHECKDEVICEONLINE\n", 78},
      {"Mechanism = memory", "Condition = TWCC_INTERLOCK\n", 79},
      // Any other condition: the failed call's own error, which stays first.
      {"Mechanism = native", "Condition = TWCC_BUMMER\n", 5},
      {"Mechanism = memory\nCancelAfter = 1\nBuffer = 4000", "", 19},
      // A native bitmap whose header claims more than its block.
      {"Mechanism = native\nHeaderOver = 1", "", 31},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.transfer);
    WriteScanner(c.transfer, std::string("[page 1]\nWidth = 300\nHeight = 200\nBits = 8\n") + c.page);
    HDIB image = Acquire();
    EXPECT_EQ(image, nullptr);
    EXPECT_EQ(TWAIN_LastErrorCode(), c.error);
    DIB_Free(image);
    TWAIN_Shutdown();
  }
}

TEST_F(TransferTest, LyingStripsAreRefusedWithoutStrayAccess) {
  // Under AddressSanitizer any read past the strip buffer or write past the
  // bitmap fails this test.
  Win32_SetMessageBoxResponder([](const MessageBoxRequest&) { return IDOK; });
  std::string page = MakePage("rgb", 97, 61);
  // A strip larger than its buffer ends the transfer with an error; rows too
  // short for the image and rows past its end are clipped to what is there.
  const struct {
    const char* transfer;
    bool refused;
  } lies[] = {{"Mechanism = memory\nBytesWrittenOver = 100", true},
              {"Mechanism = memory\nShortRowStep = 1\nBuffer = 900", false},
              {"Mechanism = memory\nStripsPast = 1\nBuffer = 2000", false}};
  for (const auto& lie : lies) {
    SCOPED_TRACE(lie.transfer);
    WriteScanner(lie.transfer, "[page 1]\nImage = " + page + "\n");
    HDIB image = Acquire();
    EXPECT_EQ(image == nullptr, lie.refused);
    EXPECT_EQ(TWAIN_LastErrorCode() != 0, lie.refused);
    if (image) {
      EXPECT_EQ(DIB_Width(image), 97);
      DIB_Free(image);
    }
    TWAIN_Shutdown();
  }
  Win32_SetMessageBoxResponder(nullptr);
  // The report's text stays on the clipboard, with CR LF line ends.
  ASSERT_TRUE(OpenClipboard(nullptr));
  HGLOBAL text = GetClipboardData(CF_TEXT);
  ASSERT_NE(text, nullptr);
  const char* chars = static_cast<const char*>(GlobalLock(text));
  EXPECT_EQ(std::string(chars).rfind("NIMBREL 3.98: Memory Transfer Incompatibility\r\n(mx.BytesWritten > mx.Memory.Length)\r\n", 0), 0u);
  GlobalUnlock(text);
  EmptyClipboard();
  CloseClipboard();
  EXPECT_NE(LogText().find("MemTransferError - message follows -\n"), std::string::npos);
}

TEST_F(TransferTest, FileTransferWritesThePage) {
  std::string page = MakePage("rgb", 64, 48);
  std::string out = Path("scanned.bmp");
  for (const char* mech : {"file", "file2"}) {
    SCOPED_TRACE(mech);
    std::remove(out.c_str());
    WriteScanner(std::string("Mechanism = ") + mech + "\nFileName = " + out, "[page 1]\nImage = " + page + "\n");
    EXPECT_EQ(Acquire(), nullptr);
    EXPECT_EQ(TWAIN_LastErrorCode(), 0);
    EXPECT_EQ(Run("/usr/bin/compare -metric AE " + out + " " + page + " null: 2>/dev/null"), 0);
    TWAIN_Shutdown();
  }
}

TEST_F(TransferTest, ATransferReadyInsideTheEnableIsNoFailure) {
  // The source signals its transfer before MSG_ENABLEDS returns: the enable
  // ends in state 6, ready, and the acquisition records no error.
  WriteProfile("scanner.profile", twaintest::Profile("Eager Scanner", "Delivery = inline", "[page 1]\nBits = 8\n"));
  HDIB image = Acquire();
  ASSERT_NE(image, nullptr);
  DIB_Free(image);
  EXPECT_EQ(TWAIN_LastErrorCode(), 0) << TWAIN_LastErrorText();
  EXPECT_NE(LogText().find("during MSG_ENABLEDS, kept."), std::string::npos);
}

// Stands in for the page's Abort from inside a source call.
void CancelFromInside(void*) { TWAIN_AsynchronousCancel(1); }

TEST_F(TransferTest, ACancelInMidTransferIsTheUsersCancelOnEveryMechanism) {
  std::string page = MakePage("rgb", 301, 207);
  std::string jpeg = Path("page.jpg");
  ASSERT_EQ(Run("/usr/bin/convert " + page + " -quality 85 " + jpeg), 0);
  auto setHook = reinterpret_cast<void (*)(void (*)(void*), void*)>(ScannerFunction("VSCAN_SetReenterHook"));
  ASSERT_NE(setHook, nullptr);
  setHook(CancelFromInside, nullptr);
  const std::string inside = "\n[fault]\nAction = reenter\nTriplet = DG_IMAGE ";
  const struct {
    const char* name;
    std::string transfer, page;
    bool fromThread;  // the cancel comes from another thread once strips flow
  } cases[] = {
      // 2000 strips of one row, 5 ms each: far longer than a cancel takes.
      {"memory", "Mechanism = memory\nBuffer = 300\nStripDelayMs = 5", "Width = 300\nHeight = 2000\nBits = 8\n", true},
      {"compressed", "Mechanism = memory\nBuffer = 64\nStripDelayMs = 5\nNeverFinish = 1\nCompressed = " + jpeg,
       "Image = " + page + "\n", true},
      {"native", "Mechanism = native" + inside + "DAT_IMAGENATIVEXFER MSG_GET", "Bits = 8\n", false},
      {"file", "Mechanism = file\nFileName = " + Path("out.bmp") + inside + "DAT_IMAGEFILEXFER MSG_GET", "Bits = 8\n",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteScanner(c.transfer, "[page 1]\n" + c.page);
    std::atomic<bool> over{false};
    std::thread canceller([&] {
      if (!c.fromThread) return;
      while (!over && TWAIN_State() != TRANSFERRING) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      TWAIN_AsynchronousCancel(1);
    });
    HDIB image = Acquire();
    over = true;
    canceller.join();
    EXPECT_EQ(image, nullptr);
    DIB_Free(image);
    EXPECT_EQ(TWAIN_LastErrorCode(), 19);
    if (c.fromThread) {
      EXPECT_LT(TraceCount("DAT_IMAGEMEMXFER MSG_GET"), 100u);
    }
    TWAIN_Shutdown();
    std::remove((root_ + "/trace.txt").c_str());
  }
  setHook(nullptr, nullptr);
}

TEST_F(TransferTest, StripsThatNeverBringAnythingEndTheTransfer) {
  std::string page = MakePage("rgb", 64, 48);
  std::string jpeg = Path("page.jpg");
  ASSERT_EQ(Run("/usr/bin/convert " + page + " " + jpeg), 0);
  for (const std::string& more : {std::string(), "\nCompressed = " + jpeg}) {
    SCOPED_TRACE(more);
    WriteScanner("Mechanism = memory\nNeverFinish = 1" + more, "[page 1]\nImage = " + page + "\n");
    EXPECT_EQ(Acquire(), nullptr);
    EXPECT_EQ(TWAIN_LastErrorCode(), 6);
    EXPECT_EQ(TraceCount("DAT_IMAGEMEMXFER MSG_GET"), 1000u);
    EXPECT_EQ(LogLinesStartingWith("**no progress in 1000 strips").size(), 1u);
    TWAIN_Shutdown();
    ResetLog();
    std::remove((root_ + "/trace.txt").c_str());
  }
}

}  // namespace

namespace {

// Received bitmaps made in memory: the checks and repairs of PostProcessDib.
class PostProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    NIMBREL_Attach();
    live_ = DibsInUse();
  }
  void TearDown() override {
    EXPECT_EQ(DibsInUse(), live_);
    NIMBREL_Detach();
  }
  LONG live_ = 0;
};

// A 1-bit page with the given fraction of black pixels and colour table.
HDIB BitonalPage(double black, bool entry0Black) {
  HDIB hdib = DIB_Allocate(1, 100, 100);
  DIB_SetColorTableEntry(hdib, 0, entry0Black ? 0 : 255, entry0Black ? 0 : 255, entry0Black ? 0 : 255);
  DIB_SetColorTableEntry(hdib, 1, entry0Black ? 255 : 0, entry0Black ? 255 : 0, entry0Black ? 255 : 0);
  int blackRows = static_cast<int>(black * 100);
  BYTE row[16];
  for (int y = 0; y < 100; ++y) {
    // Index of black: 0 with a chocolate table, 1 otherwise.
    bool isBlack = y < blackRows;
    memset(row, (isBlack == entry0Black) ? 0x00 : 0xFF, sizeof row);
    DIB_WriteRow(hdib, y, row);
  }
  return hdib;
}

double BlackFraction(HDIB hdib) {
  LONG counts[256] = {};
  EXPECT_TRUE(DIB_Histogram(hdib, 0, counts));
  return counts[0] / (100.0 * 100.0);
}

TEST_F(PostProcessTest, MostlyBlackBitonalPagesAreTurnedAround) {
  for (bool entry0Black : {true, false}) {
    SCOPED_TRACE(entry0Black ? "entry 0 black" : "entry 0 white");
    HDIB page = PostProcessDib(BitonalPage(0.9, entry0Black), nullptr);
    ASSERT_NE(page, nullptr);
    EXPECT_TRUE(DIB_FirstColorIsBlack(page));
    // Entry 0 black: the bits are inverted; entry 0 white: the table is
    // replaced, so what was drawn as black reads as white.
    EXPECT_NEAR(BlackFraction(page), 0.1, 0.001);
    DIB_Free(page);
  }
  HDIB light = PostProcessDib(BitonalPage(0.5, true), nullptr);
  EXPECT_NEAR(BlackFraction(light), 0.5, 0.001);
  DIB_Free(light);
}

TEST_F(PostProcessTest, InvertedGrayTableBecomesTheStandardRamp) {
  HDIB hdib = DIB_Allocate(8, 64, 4);
  for (int i = 0; i < 256; ++i) DIB_SetColorTableEntry(hdib, i, 255 - i, 255 - i, 255 - i);
  BYTE row[64];
  for (int x = 0; x < 64; ++x) row[x] = static_cast<BYTE>(x * 4);  // shown as 255 - 4x
  for (int y = 0; y < 4; ++y) DIB_WriteRow(hdib, y, row);
  HDIB page = PostProcessDib(hdib, nullptr);
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(DIB_ColorTableGreen(page, 0), 0);
  EXPECT_EQ(DIB_ColorTableGreen(page, 255), 255);
  BYTE gray[64];
  ASSERT_TRUE(DIB_ReadRowGray(page, 2, gray));
  for (int x = 0; x < 64; ++x) EXPECT_EQ(gray[x], 255 - x * 4) << x;
  DIB_Free(page);
}

TEST_F(PostProcessTest, BlankPagesAreFlaggedAndLeftAsTheyCame) {
  // A white page with a speck: blank below the threshold, so neither
  // straightened nor cropped even with both options on.
  TWAIN_SetBlankPageMode(1);
  TWAIN_SetAutoDeskew(1);
  TWAIN_SetAutoCrop(1);
  for (bool blank : {true, false}) {
    SCOPED_TRACE(blank);
    HDIB hdib = DIB_Allocate(8, 300, 200);
    DIB_SetGrayColorTable(hdib);
    DIB_SetResolution(hdib, 100, 100);
    BYTE row[300];
    for (int y = 0; y < 200; ++y) {
      memset(row, 0xFF, sizeof row);
      if (!blank && y >= 30 && y < 170) memset(row + 40, 0, 220);
      if (y >= 98 && y < 102) memset(row + 148, 0, 4);
      DIB_WriteRow(hdib, y, row);
    }
    HDIB page = PostProcessDib(hdib, nullptr);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(LastPageWasBlank(), blank);
    if (blank) {
      EXPECT_EQ(page, hdib);
      EXPECT_EQ(DIB_Width(page), 300);
      EXPECT_EQ(DIB_Height(page), 200);
    }
    DIB_Free(page);
  }
  TWAIN_SetAutoCrop(0);
  TWAIN_SetAutoDeskew(0);
  TWAIN_SetBlankPageMode(0);
}

TEST_F(PostProcessTest, BitmapsThatFailTheChecksAreFreedAndReported) {
  // biSizeImage above the block, and a header whose rows run past the block.
  for (int lie : {0, 1}) {
    HDIB hdib = DIB_Allocate(24, 50, 50);
    auto* bmi = static_cast<BITMAPINFOHEADER*>(GlobalLock(hdib));
    if (lie == 0) bmi->biSizeImage = 1u << 30;
    else bmi->biHeight = 5000, bmi->biSizeImage = 0;
    GlobalUnlock(hdib);
    ClearThreadError();
    EXPECT_EQ(PostProcessDib(hdib, nullptr), nullptr);
    EXPECT_EQ(TWAIN_LastErrorCode(), 31);
  }
}

}  // namespace
