// Capability negotiation through the real manager and the virtual scanner's
// capability engine: the order of the deferred settings, every pixel-type
// path, nominal scaling, paper sizes and regions, and the product-keyed
// workarounds.
#include <cmath>
#include <cstring>
#include <sstream>

#include "scanlib/twain/capabilities.h"
#include "scanlib/twain/sources.h"
#include "scanlib/twain/twain_fixture.h"

namespace {

using twaintest::Profile;
using twaintest::TwainBench;
using Lines = std::vector<std::string>;

// Lets a test read the calls that reached the device from the bench's trace file. The usual course
// is to write a profile, open the source, forget the trace so that the sets made by opening drop
// out, make the call under test and compare Sets() with the expected list.
class CapabilitiesTest : public TwainBench {
 protected:
  // The MSG_SET calls of the trace as "CAP=value" (and the image layout as
  // "LAYOUT=frame"), in order.
  Lines Sets() {
    Lines out;
    std::stringstream in(Trace());
    std::string line;
    while (std::getline(in, line)) {
      size_t cap = line.find("DAT_CAPABILITY MSG_SET Cap=");
      if (cap != std::string::npos) {
        // Skips the 27 characters of the text searched for, so the rest starts with the
        // capability's name.
        std::string rest = line.substr(cap + 27);
        std::string name = rest.substr(0, rest.find(' '));
        size_t v = rest.find("Value=");
        // The value runs up to the arrow, not to the next space, because a frame such as {0, 0,
        // 8.5, 11} contains spaces. The 6 is the length of "Value=".
        std::string value = rest.substr(v + 6, rest.find(" => ") - v - 6);
        out.push_back(name + "=" + value);
      }
      size_t layout = line.find("DAT_IMAGELAYOUT MSG_SET Frame=");
      if (layout != std::string::npos) {
        // The text searched for is 30 characters long, so the rest starts at the frame itself.
        std::string rest = line.substr(layout + 30);
        out.push_back("LAYOUT=" + rest.substr(0, rest.find(" => ")));
      }
    }
    return out;
  }
  bool TraceHas(const std::string& part) { return Trace().find(part) != std::string::npos; }
  // Starts the trace afresh, after the sets of opening.
  void ForgetTrace() { std::remove((root_ + "/trace.txt").c_str()); }
};

// A feeder tells whether it holds paper, as drivers do; an empty one says
// so before it is enabled.
TEST_F(CapabilitiesTest, AFeederTellsWhetherItIsLoaded) {
  // The fallback of -1 differs from both answers, so a failed read cannot pass for an empty
  // feeder. Shutting down in each round makes the next one open the profile just written.
  for (int pages : {0, 2}) {
    SCOPED_TRACE(pages);
    WriteProfile("a.profile", Profile("Feeder", "", "[device]\nFeeder = 1\nPages = " + std::to_string(pages) + "\n"));
    ASSERT_EQ(TWAIN_OpenSource(""), 1);
    EXPECT_EQ(GetCapBool(CAP_FEEDERLOADED, -1), pages > 0 ? 1 : 0);
    TWAIN_Shutdown();
  }
}

// `more` is appended to the profile and may begin a section of its own. An empty `logLine` means
// that no log line is checked.
struct OrderCase {
  const char* name;
  const char* more;
  int mechanism;
  int compression;  // deferred, -1 none
  Lines middle;     // the sets between the bit depth and the resolutions
  const char* logLine;
};

class NegotiationOrder : public CapabilitiesTest, public ::testing::WithParamInterface<OrderCase> {};

// All settings are made while no source is open, so they are only stored. Opening the source then
// sends them, and the whole list is compared, so an extra, missing or misplaced set fails the
// test.
TEST_P(NegotiationOrder, AppliesEveryDeferredSettingInItsPlace) {
  const OrderCase& k = GetParam();
  WriteProfile("a.profile", Profile("Ordered", "Delivery = message",
                                    std::string("[device]\nFeeder = 1\nDuplex = 1\nMechanisms = native, memory\n") + k.more));
  TWAIN_SetXferMech(k.mechanism);
  TWAIN_SelectFeeder(1);
  TWAIN_EnableDuplex(1);
  SetAutoFeed(1);
  SetUnits(TWUN_INCHES);
  TWAIN_SetPixelType(TWPT_RGB);
  SetBitDepth(24);
  // The compression is written straight into the deferred settings, where -1 leaves the choice to
  // the negotiation.
  Deferred().compression = k.compression;
  TWAIN_SetResolution(300);
  SetContrast(10);
  TWAIN_SetPaperSize(TWSS_USLETTER);
  SetLightPath(1);
  TWAIN_SetXferCount(5);
  TWAIN_SetAutoScan(1);
  TWAIN_SetIndicators(0);
  SetRegion(0, 0, 8.5, 11);
  ASSERT_EQ(TWAIN_OpenSource(""), 1);
  // In the trace's lists "=" marks the current value and "*" the default, so {=2*} is a list cut
  // down to RGB alone. It is followed by a plain set of the same value. The feeder is enabled
  // twice, once for itself and once more just before automatic feeding.
  Lines expected{"ICAP_XFERMECH=" + std::to_string(k.mechanism),
                 "CAP_FEEDERENABLED=1",
                 "CAP_DUPLEXENABLED=1",
                 "CAP_FEEDERENABLED=1",
                 "CAP_AUTOFEED=1",
                 "ICAP_UNITS=0",
                 "ICAP_PIXELTYPE={=2*}",
                 "ICAP_PIXELTYPE=2",
                 "ICAP_BITDEPTH=24"};
  expected.insert(expected.end(), k.middle.begin(), k.middle.end());
  // The vertical resolution goes out before the horizontal one. The region comes last and is sent
  // twice, as the image layout and as ICAP_FRAMES.
  for (const char* line : {"ICAP_YRESOLUTION=300", "ICAP_XRESOLUTION=300", "ICAP_CONTRAST=10",
                           "ICAP_SUPPORTEDSIZES=3", "ICAP_LIGHTPATH=1", "CAP_XFERCOUNT=5", "CAP_AUTOSCAN=1",
                           "CAP_INDICATORS=0", "LAYOUT={0, 0, 8.5, 11}", "ICAP_FRAMES={0, 0, 8.5, 11}"})
    expected.push_back(line);
  EXPECT_EQ(Sets(), expected);
  // Exactly one line is required, so a message that is repeated fails as well as one that is
  // missing.
  if (*k.logLine) {
    EXPECT_EQ(LogLinesStartingWith(k.logLine).size(), 1u) << LogText();
  }
  // Everything deferred was used up or is reset by closing.
  ASSERT_EQ(TWAIN_CloseSource(), 1);
  // Both are back at their unset values, -1 for a resolution and a right edge of 0 for a region,
  // so nothing carries over to the next source.
  EXPECT_EQ(Deferred().xResolution, -1);
  EXPECT_EQ(Deferred().region.right, 0);
}

// The device starts with PackBits in force, so a memory transfer has to deal with a compression
// that nobody asked for.
const char kPackBitsCurrent[] = "[capability ICAP_COMPRESSION]\nValues = 0, 1, 6\nCurrent = 1\n";

// Native transfers, and memory transfers on a device without this section, send no compression at
// all. With PackBits current, a memory transfer turns it off, even when PackBits was the deferred
// choice. JPEG is accepted and brings its quality setting with it.
INSTANTIATE_TEST_SUITE_P(
    Compression, NegotiationOrder,
    ::testing::Values(OrderCase{"Native", "", TWSX_NATIVE, -1, {}, ""},
                      OrderCase{"MemoryKeepsTheDevicesCompression", "", TWSX_MEMORY, -1, {}, ""},
                      OrderCase{"MemoryForcesPackBitsOff", kPackBitsCurrent, TWSX_MEMORY, -1, {"ICAP_COMPRESSION=0"},
                                "**Unsupported compression, forcing it off."},
                      OrderCase{"MemoryIgnoresADeferredPackBits", kPackBitsCurrent, TWSX_MEMORY, TWCP_PACKBITS,
                                {"ICAP_COMPRESSION=0"}, "**Compression(1) ignored: Not supported by Nimbrel"},
                      OrderCase{"MemoryJpegSetsTheQuality", kPackBitsCurrent, TWSX_MEMORY, TWCP_JPEG,
                                {"ICAP_COMPRESSION=6", "ICAP_JPEGQUALITY=75"}, ""}),
    [](const ::testing::TestParamInfo<OrderCase>& info) { return std::string(info.param.name); });

// Bit n of `mask` allows pixel type n. An empty `sets` means that the negotiation must end without
// sending anything to the device.
struct PixelCase {
  const char* name;
  const char* capability;  // the ICAP_PIXELTYPE section
  unsigned mask;
  int result;
  int error;
  Lines sets;
};

class PixelTypes : public CapabilitiesTest, public ::testing::WithParamInterface<PixelCase> {};

TEST_P(PixelTypes, NegotiateEachContainerKind) {
  const PixelCase& k = GetParam();
  WriteProfile("a.profile", Profile("Pixels", "", std::string("[capability ICAP_PIXELTYPE]\n") + k.capability));
  ASSERT_EQ(TWAIN_OpenSource(""), 1);
  // Opening sends sets of its own, which would otherwise mix with those of the negotiation.
  ForgetTrace();
  EXPECT_EQ(NegotiatePixelTypes(k.mask), k.result);
  EXPECT_EQ(TWAIN_LastErrorCode(), k.error);
  EXPECT_EQ(Sets(), k.sets);
}

// Bit(1) | Bit(2) is 6, which allows grey and RGB.
constexpr unsigned Bit(int type) { return 1u << type; }

// The container the device returns decides the course. Enumerations and arrays are cut down to the
// mask and sent back, and an enumeration left with one type is followed by a plain set of it. A
// single value is only compared with the mask, so it is never sent. Ranges, unreadable
// capabilities and lists with nothing in the mask fail before any set. In the refused case both
// forms are tried before the failure is reported.
INSTANTIATE_TEST_SUITE_P(
    Kinds, PixelTypes,
    ::testing::Values(
        // The old current type is gone: RGB becomes current, the default is
        // found again by value.
        PixelCase{"EnumerationTrimmed", "Values = 0, 1, 2\nCurrent = 0\nDefault = 1\n", Bit(1) | Bit(2), 1, 0,
                  {"ICAP_PIXELTYPE={1*,=2}"}},
        // The default is gone too: it follows the chosen current type.
        PixelCase{"EnumerationWithoutItsDefault", "Values = 0, 1, 2, 4\nCurrent = 4\nDefault = 0\n", Bit(1) | Bit(4),
                  1, 0, {"ICAP_PIXELTYPE={1,=4*}"}},
        PixelCase{"EnumerationToOne", "Values = 0, 1, 2\nCurrent = 0\n", Bit(2), 1, 0,
                  {"ICAP_PIXELTYPE={=2*}", "ICAP_PIXELTYPE=2"}},
        PixelCase{"Array", "Container = TWON_ARRAY\nValues = 0, 1, 2\n", Bit(0) | Bit(2), 1, 0,
                  {"ICAP_PIXELTYPE=[0,2]"}},
        PixelCase{"OneValueInTheMask", "Container = TWON_ONEVALUE\nCurrent = 2\n", Bit(2), 1, 0, {}},
        PixelCase{"OneValueOutsideTheMask", "Container = TWON_ONEVALUE\nCurrent = 0\n", Bit(2), 0, 16, {}},
        PixelCase{"Range", "Container = TWON_RANGE\nMin = 0\nMax = 2\nStep = 1\n", Bit(2), 0, 13, {}},
        PixelCase{"NoneOfTheMask", "Values = 0, 1\n", Bit(2), 0, 16, {}},
        PixelCase{"Unreadable", "Unsupported = 1\n", Bit(2), 0, 2, {}},
        PixelCase{"Refused", "Values = 0, 1, 2\nRefuse = *\nRefuseCc = TWCC_BADCAP\n", Bit(2), 0, 3,
                  {"ICAP_PIXELTYPE={=2*}", "ICAP_PIXELTYPE=2"}}),
    [](const ::testing::TestParamInfo<PixelCase>& info) { return std::string(info.param.name); });

// The wanted types are kept as bits of a 32-bit mask, so 31 is the highest type that fits.
// Shifting by 32 or more would be undefined in C++, which is why such types have to be refused
// before the mask is built.
TEST_F(CapabilitiesTest, PixelTypesOutsideTheMaskAreRefused) {
  for (int type : {32, 40, 1000}) {
    // Clears the error of the round before, so the code read below belongs to this type.
    TWAIN_ClearError();
    EXPECT_EQ(TWAIN_SetPixelType(type), 0);
    EXPECT_EQ(TWAIN_LastErrorCode(), 57);
  }
  EXPECT_EQ(TWAIN_SetPixelType(31), 1);
  EXPECT_EQ(Deferred().pixelTypeMask, 1u << 31);
  // A type of -1 withdraws the request and leaves the mask empty.
  EXPECT_EQ(TWAIN_SetPixelType(-1), 1);
  EXPECT_EQ(Deferred().pixelTypeMask, 0u);
}

struct NominalCase {
  double nominal;
  const char* set;
};

class NominalContrast : public CapabilitiesTest, public ::testing::WithParamInterface<NominalCase> {};

// Nominal values run from -1000 to 1000 and are mapped onto the device's own range. Here that is
// -100 to 100, so 500, three quarters of the way up, becomes 50. The two ends must map exactly to
// the ends of the range.
TEST_P(NominalContrast, ScalesToTheDevicesRange) {
  WriteProfile("a.profile", Profile("Contrast", "",
                                    "[capability ICAP_CONTRAST]\nMin = -100\nMax = 100\nStep = 1\nCurrent = 0\n"));
  ASSERT_EQ(TWAIN_OpenSource(""), 1);
  ForgetTrace();
  EXPECT_EQ(TWAIN_SetNominalContrast(GetParam().nominal), 1);
  EXPECT_EQ(Sets(), Lines{GetParam().set});
}

INSTANTIATE_TEST_SUITE_P(Examples, NominalContrast,
                         ::testing::Values(NominalCase{500, "ICAP_CONTRAST=50"}, NominalCase{-1000, "ICAP_CONTRAST=-100"},
                                           NominalCase{1000, "ICAP_CONTRAST=100"}, NominalCase{0, "ICAP_CONTRAST=0"}),
                         [](const ::testing::TestParamInfo<NominalCase>& info) {
                           // 500 -> "Nominal500", -1000 -> "NominalMinus1000"
                           const int v = int(info.param.nominal);
                           // GoogleTest accepts only letters, digits and underscores in these
                           // names, so the minus sign is spelled out.
                           return std::string(v < 0 ? "NominalMinus" : "Nominal") + std::to_string(v < 0 ? -v : v);
                         });

// The profile makes reading capabilities fail, so the range is unknown. The nominal value is then
// sent unchanged instead of being refused.
TEST_F(CapabilitiesTest, NominalValueIsNotScaledWithoutTheRange) {
  WriteProfile("a.profile", Profile("Blind", "", "[fault]\nTriplet = DG_CONTROL DAT_CAPABILITY MSG_GET\nCall = 0\n"));
  ASSERT_EQ(TWAIN_OpenSource(""), 1);
  ForgetTrace();
  EXPECT_EQ(TWAIN_SetNominalBrightness(500), 1);
  EXPECT_EQ(Sets(), Lines{"ICAP_BRIGHTNESS=500"});
}

// A nominal value cannot wait for a source the way SetContrast's value can, because scaling needs
// the range of an open device. The error text names the capability by number, here the one for
// contrast.
TEST_F(CapabilitiesTest, NominalValueWithoutASourceIsRefused) {
  EXPECT_EQ(TWAIN_SetNominalContrast(500), 0);
  EXPECT_EQ(TWAIN_LastErrorCode(), 48);
  EXPECT_STREQ(TWAIN_LastErrorText(), "No TWAIN device is currently open (Setting capability 0x1103 in State 1.)");
}

// The table is converted to the units asked for: US Legal is 8.5 by 14 inches, which at 72 points
// to the inch gives 612 by 1008. The tolerance of 0.005 allows for expected values rounded to two
// decimals, such as 8.27 for 210 mm, which is 8.2677 inches.
TEST_F(CapabilitiesTest, PaperTableSpotChecks) {
  struct Spot {
    int code, units;
    double width, height;
  } spots[] = {{TWSS_A4, TWUN_INCHES, 8.27, 11.69},       {TWSS_USLETTER, TWUN_INCHES, 8.5, 11},
               {TWSS_BUSINESSCARD, TWUN_INCHES, 2, 3.5}, {TWSS_A4, TWUN_CENTIMETERS, 21, 29.7},
               {TWSS_USLEGAL, TWUN_POINTS, 612, 1008},    {TWSS_A5, TWUN_MILLIMETERS, 148, 210},
               {8, TWUN_INCHES, 0, 0}};
  for (const Spot& s : spots) {
    // Starting from -1 shows that code 8 really writes its zeros. It is a known code without a
    // size, unlike 0 and 54 below, which are not found at all.
    double w = -1, h = -1;
    ASSERT_TRUE(LookupPaperSize(s.code, s.units, &w, &h)) << s.code;
    EXPECT_NEAR(w, s.width, 0.005) << s.code;
    EXPECT_NEAR(h, s.height, 0.005) << s.code;
  }
  double w, h;
  EXPECT_FALSE(LookupPaperSize(0, TWUN_INCHES, &w, &h));
  EXPECT_FALSE(LookupPaperSize(54, TWUN_INCHES, &w, &h));
}

// The device lists only sizes 0 and 3, so A4, which is 1, is tried and refused. The library then
// sends A4's measurements as a region and still reports success, so a caller cannot tell the two
// ways apart by the result.
TEST_F(CapabilitiesTest, RefusedPaperSizeFallsBackToTheRegion) {
  WriteProfile("a.profile", Profile("Sizes", "", "[capability ICAP_SUPPORTEDSIZES]\nValues = 0, 3\n"));
  ASSERT_EQ(TWAIN_OpenSource(""), 1);
  ForgetTrace();
  EXPECT_EQ(TWAIN_SetPaperSize(TWSS_A4), 1);
  EXPECT_EQ(Sets(), (Lines{"ICAP_SUPPORTEDSIZES=1", "LAYOUT={0, 0, 8.26772, 11.6929}",
                           "ICAP_FRAMES={0, 0, 8.26772, 11.6929}"}));
  EXPECT_NEAR(CurrentRegion().right, 8.2677, 1e-3);
  TWAIN_ClearError();
  // This code has no measurements, so there is no region to send and the call fails.
  EXPECT_EQ(TWAIN_SetPaperSize(8), 0);  // no size to fall back to
  EXPECT_EQ(TWAIN_LastErrorCode(), 57);
  EXPECT_EQ(TWAIN_SetPaperSize(TWSS_USLETTER), 1);
}

TEST_F(CapabilitiesTest, InvalidRegionIsRecordedAndCleared) {
  EXPECT_EQ(SetRegion(0, 0, 8.5, 11), 1);
  EXPECT_EQ(CurrentRegion().units, TWUN_INCHES);
  // Left and right are equal, which leaves no width. The refusal also wipes the valid region set
  // before, so a later scan cannot quietly use the old one.
  EXPECT_EQ(SetRegion(1, 0, 1, 2), 0);
  EXPECT_EQ(TWAIN_LastErrorCode(), 46);
  EXPECT_STREQ(TWAIN_LastErrorText(), "Invalid scan region (Left 1, Top 0, Right 1, Bottom 2)");
  EXPECT_EQ(CurrentRegion().right, 0);
}

// Checks the limits on the values sent and on the state in which they may be sent. The count is a
// signed 16-bit number, so 40000 is held at 32767, while -1 passes through unchanged.
TEST_F(CapabilitiesTest, TransferMechanismAndCount) {
  WriteProfile("a.profile", Profile("Mechanic", "Delivery = message\nOnEnable = nothing"));
  ASSERT_EQ(TWAIN_OpenSource(""), 1);
  ForgetTrace();
  EXPECT_EQ(TWAIN_SetXferCount(40000), 1);  // a TWTY_INT16: kept at its largest value
  EXPECT_EQ(TWAIN_SetXferCount(-1), 1);
  EXPECT_EQ(Sets(), (Lines{"CAP_XFERCOUNT=32767", "CAP_XFERCOUNT=-1"}));
  ASSERT_EQ(EnableSource(ResolveParentWindow(nullptr)), 1);
  // Once the source is enabled the mechanism can no longer be switched to memory. Asking for
  // native, which is already in force, still succeeds.
  EXPECT_EQ(TWAIN_SetXferMech(TWSX_MEMORY), 0);
  EXPECT_EQ(LogLinesStartingWith("**SetXferMech(2) failed in State 5!").size(), 1u);
  EXPECT_EQ(TWAIN_SetXferMech(TWSX_NATIVE), 1);
  // In state 5 a capability is set only after extended capabilities.
  TWAIN_ClearError();
  EXPECT_EQ(TWAIN_SetIndicators(1), 0);
  EXPECT_EQ(TWAIN_LastErrorCode(), 10);
}

// Two devices are asked the same questions. The first confirms duplex at once, so no retry may be
// logged, while the second is asked again before the answer 0 is accepted. The flatbed query
// answers 1 even for the device with a feeder.
TEST_F(CapabilitiesTest, FeederAndDuplexQueries) {
  WriteProfile("a.profile", Profile("Feeder", "", "[device]\nFeeder = 1\nDuplex = 1\n"));
  WriteProfile("b.profile", Profile("Flatbed"));
  ASSERT_EQ(TWAIN_OpenSource("Feeder"), 1);
  EXPECT_EQ(TWAIN_CanDoDuplex(), 1);
  EXPECT_EQ(TWAIN_EnableDuplex(1), 1);
  EXPECT_EQ(TWAIN_IsDuplexEnabled(), 1);
  EXPECT_EQ(TWAIN_HasFeeder(), 1);
  EXPECT_EQ(TWAIN_ProbablyHasFlatbed(), 1);
  EXPECT_TRUE(LogLinesStartingWith("#HACK: Duplex Retry").empty());
  // The first source is still open here, so this call has to change from one source to the other.
  ASSERT_EQ(TWAIN_OpenSource("Flatbed"), 1);
  EXPECT_EQ(TWAIN_CanDoDuplex(), 0);
  EXPECT_EQ(LogLinesStartingWith("#HACK: Duplex Retry => 0").size(), 1u);
  EXPECT_EQ(TWAIN_EnableDuplex(1), 0);
  EXPECT_EQ(TWAIN_HasFeeder(), 0);
  EXPECT_EQ(TWAIN_ProbablyHasFlatbed(), 1);
}

TEST_F(CapabilitiesTest, DeskewIsDelegatedToTheScanner) {
  // A plain device claims neither deskew nor border detection: the library keeps its deskew.
  WriteProfile("a.profile", Profile("Plain"));
  // The wish is stored before opening, as opening is when the library finds out whether the device
  // can take the work over.
  TWAIN_SetAutoDeskew(1);
  ASSERT_EQ(TWAIN_OpenSource(""), 1);
  EXPECT_TRUE(LogLinesStartingWith("AutoDeskew delegated to scanner.").empty());
  // The option stays on, so the library goes on deskewing by itself.
  EXPECT_EQ(GetLibraryOptions().autoDeskew, 1);
  for (int cap : {ICAP_AUTOMATICDESKEW, ICAP_AUTOMATICBORDERDETECTION}) {
    TW_UINT32 value = 0;
    EXPECT_EQ(GetCapCurrent(cap, TWTY_BOOL, &value), 0) << cap;
  }
  // Closing everything and removing the trace leaves only the second opening for Sets() to report.
  TWAIN_Shutdown();
  std::remove((root_ + "/trace.txt").c_str());
  // A profile that declares it makes the scanner deskew.
  WriteProfile("a.profile", Profile("Deskewer", "", "[capability ICAP_AUTOMATICDESKEW]\nCurrent = 0\n"));
  TWAIN_SetAutoDeskew(1);
  ASSERT_EQ(TWAIN_OpenSource(""), 1);
  EXPECT_EQ(LogLinesStartingWith("AutoDeskew delegated to scanner.").size(), 1u);
  // The library's own option is switched off once the scanner has accepted the task, so a page is
  // not deskewed by both.
  EXPECT_EQ(GetLibraryOptions().autoDeskew, 0);
  EXPECT_EQ(Sets(), (Lines{"ICAP_XFERMECH=0", "ICAP_UNITS=0", "ICAP_AUTOMATICDESKEW=1"}));
}

// The start of `name` selects the checks in the test, and `triggers` says whether this product
// must set the workaround off.
struct HackCase {
  const char* name;     // the test's name
  const char* product;  // the profile's ProductName
  const char* more;
  bool triggers;
};

class Workarounds : public CapabilitiesTest, public ::testing::WithParamInterface<HackCase> {};

// Each product-keyed workaround with a product that triggers it and one that
// does not.
TEST_P(Workarounds, ApplyOnlyToTheirProducts) {
  const HackCase& k = GetParam();
  WriteProfile("a.profile", Profile(k.product, "", k.more));
  ASSERT_EQ(TWAIN_OpenSource(""), 1);
  std::string which = k.name;
  bool t = k.triggers;
  // Compares only the beginning, so "Strobe" and "StrobeOther" share one branch and differ in what
  // they expect.
  if (which.rfind("Strobe", 0) == 0) {
    EXPECT_EQ(Sets(), (Lines{t ? "ICAP_XFERMECH=2" : "ICAP_XFERMECH=0", "ICAP_UNITS=0"}));
    EXPECT_EQ(LogLinesStartingWith("#Hack[Visioneer,Strobe] forcing native => memory xfer").size(), t ? 1u : 0u);
  } else if (which.rfind("Documate", 0) == 0) {
    // The deferred mechanism follows, so the next step does not undo it.
    EXPECT_EQ(Sets(), t ? (Lines{"ICAP_XFERMECH=2", "ICAP_XFERMECH=2", "ICAP_UNITS=0"})
                        : (Lines{"ICAP_XFERMECH=0", "ICAP_UNITS=0"}));
    EXPECT_EQ(LogLinesStartingWith("#Hack[Documate] forcing native => memory xfer").size(), t ? 1u : 0u);
    EXPECT_EQ(CurrentXferMech(), t ? TWSX_MEMORY : TWSX_NATIVE);
  } else if (which.rfind("Kodak1400U", 0) == 0) {
    // The device offers no landscape and refuses it when set. The workaround must add it to the
    // list returned and report the set as successful; the other product shows the device's plain
    // answers. The container belongs to the caller and has to be freed.
    CapContainer* c = TWAIN_Get(ICAP_ORIENTATION);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(CONTAINER_ContainsValue(c, TWOR_LANDSCAPE), t ? 1 : 0);
    CONTAINER_Free(c);
    EXPECT_EQ(SetCapOneValue(ICAP_ORIENTATION, TWTY_UINT16, TWOR_LANDSCAPE), t ? 1 : 0);
    EXPECT_EQ(LogLinesStartingWith("#Hack[Kodak 1400U] does so do Landscape").size(), t ? 1u : 0u);
    EXPECT_EQ(LogLinesStartingWith("#Hack[Kodak 1400U] make it do Landscape...").size(), t ? 1u : 0u);
  } else {
    // The result is null with or without the workaround, so only the trace can tell them apart: a
    // product that triggers it must never receive the request.
    EXPECT_EQ(GetCap(MSG_GET, 0x80C8), nullptr);
    EXPECT_EQ(TraceHas("Cap=0x80c8"), !t);
    EXPECT_EQ(LogLinesStartingWith("#Hack[Kodak i1120, i1400] don't GET cap 0x80C8").size(), t ? 1u : 0u);
  }
}

// Memory transfer has to be on offer, or the forced change of mechanism could not be told from a
// refusal.
const char kMemory[] = "[device]\nMechanisms = native, memory\n";
const char kNoLandscape[] = "[capability ICAP_ORIENTATION]\nValues = 0, 1, 2\nRefuse = 3\n";

// Each product that triggers a workaround is paired with a near miss. "StrobeXP" and "DocuMate152"
// show that the model word must stand by itself, "1400" lacks the U, and "i1220" differs from
// "i1120" in one digit.
INSTANTIATE_TEST_SUITE_P(
    Products, Workarounds,
    ::testing::Values(HackCase{"Strobe", "Visioneer Strobe 500", kMemory, true},
                      HackCase{"StrobeOther", "Visioneer StrobeXP", kMemory, false},
                      HackCase{"Documate", "Xerox DocuMate 152", kMemory, true},
                      HackCase{"DocumateOther", "Xerox DocuMate152", kMemory, false},
                      HackCase{"Kodak1400U", "Kodak 1400U Scanner", kNoLandscape, true},
                      HackCase{"Kodak1400UOther", "Kodak 1400 Scanner", kNoLandscape, false},
                      HackCase{"KodakI1120", "Kodak i1120", "", true},
                      HackCase{"KodakI1120Other", "Kodak i1220", "", false}),
    [](const ::testing::TestParamInfo<HackCase>& info) { return std::string(info.param.name); });

// The container is checked before the state, so a null one gives error 55 although no source is
// open either. The errors are cleared in between so that each code read comes from the call just
// before it.
TEST_F(CapabilitiesTest, CapabilitiesNeedAnOpenSource) {
  EXPECT_EQ(GetCap(MSG_GET, ICAP_XRESOLUTION), nullptr);  // recorded and shown
  EXPECT_EQ(LogLinesStartingWith("**RecordError: No TWAIN device is currently open (MSG_GET)").size(), 1u);
  TWAIN_ClearError();
  EXPECT_EQ(SetCap(nullptr, ICAP_XRESOLUTION), 0);
  EXPECT_EQ(TWAIN_LastErrorCode(), 55);
  TWAIN_ClearError();
  EXPECT_EQ(Reset(ICAP_XRESOLUTION), 0);
  EXPECT_EQ(TWAIN_LastErrorCode(), 48);
}

// The profile's current value, 200, and its default, 100, differ, so a reset can be told from a
// call that did nothing. A set that the device adjusts counts as a failure, although the device
// has accepted a value: 250 is not on the list and 200 is what reads back.
TEST_F(CapabilitiesTest, CurrentValuesAndResets) {
  WriteProfile("a.profile", Profile("Reader", "", "[capability ICAP_XRESOLUTION]\nValues = 100, 200, 300\nCurrent = 200\nDefault = 100\nNearest = 1\n"));
  ASSERT_EQ(TWAIN_OpenSource(""), 1);
  EXPECT_EQ(GetCapFix32(ICAP_XRESOLUTION, -1), 200);
  EXPECT_EQ(GetCapUint16(ICAP_XRESOLUTION, -1), -1);  // a FIX32 is not read as an integer
  EXPECT_EQ(SetCapFix32(ICAP_XRESOLUTION, 250), 0);   // TWRC_CHECKSTATUS: the device took the nearest
  EXPECT_EQ(LastTwrc(), TWRC_CHECKSTATUS);
  EXPECT_EQ(GetCapFix32(ICAP_XRESOLUTION, -1), 200);
  // Here the caller names no item type, so the library has to find the right one for the
  // capability itself.
  EXPECT_EQ(SetCapDeduced(ICAP_XRESOLUTION, 300), 1);
  EXPECT_EQ(GetCapFix32(ICAP_XRESOLUTION, -1), 300);
  EXPECT_EQ(Reset(ICAP_XRESOLUTION), 1);
  EXPECT_EQ(GetCapFix32(ICAP_XRESOLUTION, -1), 100);
  // Resetting the transfer mechanism also drops the deferred choice, so a later opening does not
  // bring the old one back.
  EXPECT_EQ(Reset(ICAP_XFERMECH), 1);
  EXPECT_EQ(Deferred().xferMech, -1);
}

}  // namespace
