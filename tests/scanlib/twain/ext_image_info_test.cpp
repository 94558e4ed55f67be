// Extended image information through the real manager and the virtual
// scanner: requests, inline and block answers, the Kodak endorser item, and
// a source without extended information.
#include <win32_platform.h>

#include <dlfcn.h>

#include <cstring>
#include <string>

#include "scanlib/twain/capabilities.h"
#include "scanlib/twain/ext_image_info.h"
#include "scanlib/twain/sources.h"
#include "scanlib/twain/twain_memory.h"
#include "scanlib/twain/twain_fixture.h"

namespace {

using twaintest::Profile;
using twaintest::TwainBench;

// Mixes codes the profiles below answer, leave empty or do not mention, so one request meets each
// kind of reply.
const int kAsked[] = {TWEI_PAGESIDE, TWEI_CAMERA, TWEI_PAGENUMBER, TWEI_ENDORSEDTEXT, TWEI_BOOKNAME, 0x8015};

class ExtImageInfoTest : public TwainBench {
 protected:
  // The answers go before the bench is torn down, because their blocks may belong to the manager's
  // memory and have to be freed through it.
  void TearDown() override {
    FreeExtendedInfoAnswers();
    // The table is process-wide: every code a test may have asked for goes.
    for (int code = TWEI_BARCODEX; code <= TWEI_BARCODEX + kMaxExtendedInfos; ++code) TWAIN_EnableExtendedInfo(code, 0);
    // This code lies outside the loop's run of codes and needs its own call. The loop itself runs
    // one code past the limit, because the test of the full table enables that one too.
    TWAIN_EnableExtendedInfo(0x8015, 0);
    TwainBench::TearDown();
  }

  // Enables the source, transfers one page and retrieves the answers; the
  // page's bitmap is freed.
  int TransferOne() {
    // Retrieval comes after the transfer and before any EndXfer, as the source answers only while
    // it is in the transferring state. The session is left in that state for the caller.
    OpenAndEnable();
    // EXPECT rather than ASSERT, because a fatal assertion can only be used in a function that
    // returns void.
    EXPECT_EQ(WaitForStateChange(), 1);
    HGLOBAL dib = nullptr;
    EXPECT_EQ(CallSource(DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET, &dib), 1);
    GlobalFree(dib);
    return RetrieveExtendedImageInfo();
  }
};

// Enabling is a switch, not a count: two enables of the page side take one entry and one disable
// removes it, so the second disable finds nothing and returns 0.
TEST_F(ExtImageInfoTest, EntriesAreSharedAndReused) {
  WriteProfile("a.profile", Profile("Informer", "Delivery = message",
                                    "[extimageinfo]\nTWEI_PAGESIDE = 2\nTWEI_CAMERA = Bottom\nTWEI_PAGENUMBER = 7\n"));
  EXPECT_EQ(TWAIN_EnableExtendedInfo(TWEI_PAGESIDE, 1), 1);
  EXPECT_EQ(TWAIN_EnableExtendedInfo(TWEI_PAGESIDE, 1), 1);
  EXPECT_EQ(TWAIN_EnableExtendedInfo(TWEI_CAMERA, 1), 1);
  EXPECT_EQ(TWAIN_EnableExtendedInfo(TWEI_PAGESIDE, 0), 1);
  EXPECT_EQ(TWAIN_EnableExtendedInfo(TWEI_PAGESIDE, 0), 0);
  // Takes over entry 0, which the page side gave up, while the camera keeps entry 1. The log must
  // therefore show entries 0 and 1 and no entry 2.
  EXPECT_EQ(TWAIN_EnableExtendedInfo(TWEI_PAGENUMBER, 1), 1);
  ASSERT_EQ(TransferOne(), 1);
  std::string log = LogText();
  EXPECT_NE(log.find("[0] TWEI_PAGENUMBER"), std::string::npos) << log;
  EXPECT_NE(log.find("[1] TWEI_CAMERA"), std::string::npos) << log;
  EXPECT_EQ(log.find("[2] "), std::string::npos) << log;
  EXPECT_EQ(TWAIN_ExtendedInfoInt(TWEI_PAGENUMBER, 0), 7);
  // The profile has an answer for this code, but it was switched off before the transfer and so
  // never requested.
  EXPECT_EQ(TWAIN_ExtendedInfoItemCount(TWEI_PAGESIDE), 0);
}

// Fills the table to its limit. A full table still accepts a code it already holds, refuses a new
// one with an error, and accepts that same code once another has been removed.
TEST_F(ExtImageInfoTest, TheFiveHundredThirteenthCodeIsRefused) {
  for (int i = 0; i < kMaxExtendedInfos; ++i) ASSERT_EQ(TWAIN_EnableExtendedInfo(TWEI_BARCODEX + i, 1), 1) << i;
  EXPECT_EQ(TWAIN_EnableExtendedInfo(TWEI_BARCODEX, 1), 1);  // already there
  EXPECT_EQ(TWAIN_EnableExtendedInfo(TWEI_BARCODEX + kMaxExtendedInfos, 1), 0);
  EXPECT_EQ(TWAIN_LastErrorCode(), 58);
  EXPECT_STREQ(TWAIN_LastErrorText(), "Failure: too many x-infos enabled");
  EXPECT_EQ(TWAIN_EnableExtendedInfo(TWEI_BARCODEX + 3, 0), 1);
  EXPECT_EQ(TWAIN_EnableExtendedInfo(TWEI_BARCODEX + kMaxExtendedInfos, 1), 1);
}

TEST_F(ExtImageInfoTest, InlineAndBlockItemsAreReadAndFreed) {
  WriteProfile("a.profile", Profile("Informer", "Delivery = message",
                                    "[extimageinfo]\nTWEI_PAGESIDE = 1\nTWEI_CAMERA = Bottom camera\n"
                                    "TWEI_BOOKNAME =\n[page 1]\nTWEI_PAGESIDE = 2\n"));
  // Taken before the source is opened, so the later counts show what the session and the answers
  // still hold.
  long before = Win32_GlobalLiveBlocks();
  for (int code : kAsked) TWAIN_EnableExtendedInfo(code, 1);
  ASSERT_EQ(TransferOne(), 1);
  EXPECT_EQ(TWAIN_ExtendedInfoItemCount(TWEI_PAGESIDE), 1);
  EXPECT_EQ(TWAIN_ExtendedInfoInt(TWEI_PAGESIDE, 0), 2);  // the page's own answer
  // There is one item, so index 1 is past the end. The -1 of a failed read could also be a real
  // value; the error code tells them apart.
  EXPECT_EQ(ExtendedInfoValue(TWEI_PAGESIDE, 1), -1);
  EXPECT_STREQ(TWAIN_ExtendedInfoString(TWEI_CAMERA, 0), "Bottom camera");
  EXPECT_NE(LogText().find("treating item(0x"), std::string::npos);
  EXPECT_STREQ(TWAIN_ExtendedInfoString(TWEI_PAGESIDE, 0), "2");
  // Not supported and not available: no items.
  EXPECT_EQ(TWAIN_ExtendedInfoItemCount(TWEI_PAGENUMBER), 0);
  EXPECT_EQ(TWAIN_ExtendedInfoItemCount(TWEI_BOOKNAME), 0);
  // An absent item reads as an empty string, not as null, so callers can use the result directly.
  EXPECT_STREQ(TWAIN_ExtendedInfoString(TWEI_BOOKNAME, 0), "");
  EXPECT_EQ(ExtendedInfoValue(TWEI_PAGENUMBER, 0), -1);
  // Reads with a wrong code or type.
  TWAIN_ClearError();
  EXPECT_EQ(ExtendedInfoValue(0x11FF, 0), -1);
  EXPECT_EQ(TWAIN_LastErrorCode(), 57);
  // Cleared between the two reads so that the 57 of the unknown code cannot be taken for the
  // result of the type mismatch.
  TWAIN_ClearError();
  EXPECT_EQ(ExtendedInfoValue(TWEI_CAMERA, 0), -1);
  EXPECT_EQ(TWAIN_LastErrorCode(), 58);
  EXPECT_STREQ(TWAIN_LastErrorText(), "Failure: type mismatch reading x-info");
  // The next retrieval frees the answers of this one first.
  long kept = Win32_GlobalLiveBlocks();
  // The page side fits in the item field itself; only the text needed a block, so the answers hold
  // exactly one.
  EXPECT_EQ(kept, before + 1);  // the camera's block
  // The session is still in the transferring state, so a second request is allowed. One block is
  // freed and one received, which leaves the count level.
  EXPECT_EQ(RetrieveExtendedImageInfo(), 1);
  EXPECT_EQ(Win32_GlobalLiveBlocks(), kept);
  FreeExtendedInfoAnswers();
  EXPECT_EQ(Win32_GlobalLiveBlocks(), before);
}

// Under a manager with memory of its own (as a standard manager on Linux
// has it) the answers' blocks are the manager's: read and freed through its
// entry points, none left and none of another kind touched.
TEST_F(ExtImageInfoTest, BlocksOfTheManagersMemoryAreReadAndFreedThroughIt) {
  std::string folder = twaintest::BinaryDir() + "/lib/own_memory_manager";
  // Has to be set before the session starts, since it decides which manager library gets loaded.
  setenv("TESSIVANE_WINDOWS_DIR", folder.c_str(), 1);
  // This extra reference keeps the library mapped after TWAIN_Shutdown, so its counters can still
  // be called at the end.
  void* manager = dlopen((folder + "/libTWAIN_32.so").c_str(), RTLD_NOW);  // kept past the session
  ASSERT_NE(manager, nullptr) << dlerror();
  auto foreign = reinterpret_cast<long (*)()>(dlsym(manager, "OwnMemory_ForeignHandles"));
  auto live = reinterpret_cast<long (*)()>(dlsym(manager, "OwnMemory_LiveBlocks"));
  ASSERT_TRUE(foreign && live);
  WriteProfile("a.profile",
               Profile("Informer", "Delivery = message", "[extimageinfo]\nTWEI_CAMERA = Bottom camera\n"));
  TWAIN_EnableExtendedInfo(TWEI_CAMERA, 1);
  // TransferOne is not used here because it frees the bitmap with GlobalFree; this bitmap is the
  // manager's and has to go through TwainFree.
  OpenAndEnable();
  // Without the manager's memory in use, the zero counts at the end would prove nothing.
  ASSERT_TRUE(TwainMemoryIsManagers());
  ASSERT_EQ(WaitForStateChange(), 1);
  TW_HANDLE dib = nullptr;
  ASSERT_EQ(CallSource(DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET, &dib), 1);
  TwainFree(dib);
  ASSERT_EQ(RetrieveExtendedImageInfo(), 1);
  EXPECT_STREQ(TWAIN_ExtendedInfoString(TWEI_CAMERA, 0), "Bottom camera");
  // Done while the manager is still open, because the blocks can only be returned through its
  // entry points.
  FreeExtendedInfoAnswers();
  TWAIN_Shutdown();
  EXPECT_EQ(foreign(), 0);
  EXPECT_EQ(live(), 0);
  // Comes last: both counter functions live in this library.
  dlclose(manager);
}

// A source's block is read only as far as it holds whole items: a text in a
// block shorter than its type, or more items claimed than the block has
// room for, leave the missing items absent.
struct LayoutCase {
  const char* layout;  // keys beside the item
  int code;
  int count;           // the items that can be read
  int index;
  std::string text;    // the text read at index
};

class ExtInfoLayout : public ExtImageInfoTest, public ::testing::WithParamInterface<LayoutCase> {};

// Count, text and value have to agree: an item that does not fit wholly in the block is missing
// from the count, reads as empty text and, for the page number, gives -1.
TEST_P(ExtInfoLayout, OnlyTheItemsTheBlockHoldsAreRead) {
  const LayoutCase& c = GetParam();
  WriteProfile("a.profile", Profile("Informer", "Delivery = message",
                                    "[extimageinfo]\nTWEI_CAMERA = Bottom camera\nTWEI_PAGENUMBER = 7\n" +
                                        std::string(c.layout)));
  TWAIN_EnableExtendedInfo(c.code, 1);
  ASSERT_EQ(TransferOne(), 1);
  EXPECT_EQ(TWAIN_ExtendedInfoItemCount(c.code), c.count);
  // One side is a std::string, so this compares the characters and not the pointers.
  EXPECT_EQ(TWAIN_ExtendedInfoString(c.code, c.index), c.text);
  if (c.code == TWEI_PAGENUMBER) {
    EXPECT_EQ(ExtendedInfoValue(c.code, c.index), c.text.empty() ? -1 : 7);
  }
}

const std::string kCameraText = "Bottom camera";

// Cycles through the camera text to build the expected content of a block without a terminator;
// Repeated(15) is the 13 characters followed by "Bo".
std::string Repeated(size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += kCameraText[i % kCameraText.size()];
  return s;
}

// A camera text takes 256 bytes and a page number 4. So 100 bytes hold no text, 300 hold one and
// 600 hold two; 4 bytes hold one number and 10 hold two. A full text without terminator yields 255
// characters, as the last byte is given up to end it.
INSTANTIATE_TEST_SUITE_P(
    Blocks, ExtInfoLayout,
    ::testing::Values(LayoutCase{"TWEI_CAMERA.Block = 8\n", TWEI_CAMERA, 0, 0, ""},
                      LayoutCase{"TWEI_CAMERA.Block = 100\nTWEI_CAMERA.Unterminated = 1\n", TWEI_CAMERA, 0, 0, ""},
                      LayoutCase{"TWEI_CAMERA.Block = 256\nTWEI_CAMERA.Unterminated = 1\n", TWEI_CAMERA, 1, 0,
                                 Repeated(255)},
                      LayoutCase{"TWEI_CAMERA.Items = 2\nTWEI_CAMERA.Block = 600\n", TWEI_CAMERA, 2, 1, kCameraText},
                      LayoutCase{"TWEI_CAMERA.Items = 2\nTWEI_CAMERA.Block = 300\n", TWEI_CAMERA, 1, 1, ""},
                      LayoutCase{"TWEI_PAGENUMBER.Items = 3\nTWEI_PAGENUMBER.Block = 4\n", TWEI_PAGENUMBER, 1, 0, "7"},
                      LayoutCase{"TWEI_PAGENUMBER.Items = 3\nTWEI_PAGENUMBER.Block = 4\n", TWEI_PAGENUMBER, 1, 1, ""},
                      LayoutCase{"TWEI_PAGENUMBER.Items = 3\nTWEI_PAGENUMBER.Block = 10\n", TWEI_PAGENUMBER, 2, 2, ""},
                      LayoutCase{"TWEI_PAGENUMBER.Items = 3\n", TWEI_PAGENUMBER, 3, 2, "7"}));

struct EndorserCase {
  const char* manufacturer;
  const char* text;
};

class KodakEndorser : public ExtImageInfoTest, public ::testing::WithParamInterface<EndorserCase> {};

// Only the standard code is enabled, and the source answers it with nothing. The text under 0x8015
// must then come back under the standard code.
TEST_P(KodakEndorser, VendorItemStandsInForAnEmptyEndorsedText) {
  WriteProfile("a.profile", "[identity]\nProductName = Kodak i4200\nManufacturer = " +
                                std::string(GetParam().manufacturer) +
                                "\n[events]\nDelivery = message\n[extimageinfo]\nTWEI_ENDORSEDTEXT =\n0x8015 = "
                                "ENDORSED 0001\n");
  TWAIN_EnableExtendedInfo(TWEI_ENDORSEDTEXT, 1);
  ASSERT_EQ(TransferOne(), 1);
  EXPECT_STREQ(TWAIN_ExtendedInfoString(TWEI_ENDORSEDTEXT, 0), GetParam().text);
}

// The product name is the same in both cases, so the manufacturer alone decides whether the vendor
// item is used.
INSTANTIATE_TEST_SUITE_P(Makers, KodakEndorser,
                         ::testing::Values(EndorserCase{"Eastman Kodak Company", "ENDORSED 0001"},
                                           EndorserCase{"Tessivane", ""}));

TEST_F(ExtImageInfoTest, SourceWithoutExtendedInformationLeavesTheTransferAlone) {
  WriteProfile("a.profile", Profile("Plain", "Delivery = message", "[capability ICAP_EXTIMAGEINFO]\nUnsupported = 1\n"));
  ASSERT_EQ(TWAIN_OpenSource(""), 1);
  EXPECT_EQ(TWAIN_IsExtendedInfoSupported(), 0);
  // Closed again because TransferOne opens the source itself.
  ASSERT_EQ(TWAIN_CloseSource(), 1);
  for (int code : kAsked) TWAIN_EnableExtendedInfo(code, 1);
  EXPECT_EQ(TransferOne(), 0);
  // The failed retrieval must not disturb the session: the page still has to be ended in the
  // normal way, which EndXfer then does.
  EXPECT_EQ(TWAIN_State(), TRANSFERRING);
  for (int code : kAsked) EXPECT_EQ(TWAIN_ExtendedInfoItemCount(code), 0);
  EndXfer();
  EXPECT_EQ(TWAIN_State(), SOURCE_ENABLED);
}

// With an empty table the function returns 0 before it reaches the source, so the trace has no
// such call and the log notes the skip once.
TEST_F(ExtImageInfoTest, NothingRequestedNothingAsked) {
  WriteProfile("a.profile", Profile("Informer", "Delivery = message"));
  EXPECT_EQ(TransferOne(), 0);
  EXPECT_EQ(LogLinesStartingWith("RetrieveExtendedImageInfo - nothing to do").size(), 1u);
  EXPECT_EQ(Trace().find("DAT_EXTIMAGEINFO"), std::string::npos);
}

}  // namespace
