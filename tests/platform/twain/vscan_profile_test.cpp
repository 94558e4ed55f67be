// The virtual scanner's profile reader and capability answers, called
// directly: containers TWAIN does not allow are refused when the profile is
// read, every answer's block is as large as its item type needs, and an
// application's container smaller than it claims is refused.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include <twain.h>

#include "capability_engine.h"
#include "profile.h"
#include "support/heap_limit.h"

namespace {

using vscan::CapabilityEngine;
using vscan::Profile;

constexpr size_t kFixtureHeapBytes = 64u << 20;

std::string Fixture(const char* name) {
  return std::string(TESSIVANE_SOURCE_DIR) + "/tests/platform/twain/fixtures/" + name;
}

bool Read(const std::string& text, Profile& profile, std::string& error) {
  return vscan::ReadProfileText(text, "test.profile", profile, error);
}

// A range of frames or of texts would put 16-byte frames or 34-byte texts in
// a range's 32-bit fields: the profile is refused with the reason, whether
// the section declares a capability of its own or changes a built-in one.
TEST(VscanProfile, RangesOfAnythingButNumbersAreRefused) {
  struct Case {
    const char* fixture;
    const char* text;
    const char* error;
  };
  const Case cases[] = {
      // Its capability is named by a NUL, which is no number either.
      {"vscan-range-of-frames.profile", nullptr, ".profile:3: capability "},
      {nullptr, "[identity]\nProductName=E\n[capability 0]\nContainer=TWON_RANGE\nType=TWTY_FRAME",
       "a TWON_RANGE holds numbers only, not TWTY_FRAME"},
      {"vscan-range-of-str32.profile", nullptr, "a TWON_RANGE holds numbers only, not TWTY_STR32"},
      {nullptr, "[identity]\nProductName=A\n[capability ICAP_BRIGHTNESS]\nType=TWTY_FRAME\n",
       "ICAP_BRIGHTNESS: a TWON_RANGE holds numbers only, not TWTY_FRAME"},
      {nullptr, "[identity]\nProductName=A\n[capability ICAP_FRAMES]\nContainer=TWON_RANGE\n",
       "a TWON_RANGE holds numbers only, not TWTY_FRAME"},
      {nullptr, "[identity]\nProductName=A\n[capability 0x8001]\nType=99\nContainer=TWON_ONEVALUE\n",
       "item type 0x0063 is not a TWAIN type"},
      {nullptr, "[identity]\nProductName=A\n[capability 0x8001]\nType=TWTY_UINT16\nContainer=12\n",
       "container 0x000c is not a TWAIN container"},
  };
  for (const Case& c : cases) {
    std::string outcome = testsupport::RunWithHeapLimit(kFixtureHeapBytes, [&] {
      Profile profile;
      std::string error;
      bool read = c.fixture ? vscan::ReadProfile(Fixture(c.fixture), profile, error) : Read(c.text, profile, error);
      if (read) return 1;
      if (error.find(c.error) == std::string::npos) {
        std::fprintf(stderr, "error: %s\n", error.c_str());
        return 2;
      }
      return 0;
    });
    EXPECT_EQ(outcome, "") << (c.fixture ? c.fixture : c.text);
  }
}

class VscanAnswers : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(Read("[identity]\nProductName=A\n"
                     "[capability 0x8001]\nType=TWTY_FRAME\nContainer=TWON_ENUMERATION\n"
                     "Values=0 0 1 1, 0 0 8.5 11\nCurrent=0 0 8.5 11\n"
                     "[capability 0x8002]\nType=TWTY_STR255\nContainer=TWON_ARRAY\nValues=one, two, three\n"
                     "[capability 0x8003]\nType=TWTY_STR32\nContainer=TWON_ONEVALUE\nValue=name\n",
                     profile_, error))
        << error;
    engine_.Load(profile_);
  }

  // MSG_GET on cap: the block's size, or 0 when the call failed.
  size_t GetBytes(TW_UINT16 id, TW_UINT16 kind) {
    TW_CAPABILITY cap{id, TWON_DONTCARE16, nullptr};
    TW_UINT16 cc = 0;
    if (engine_.Handle(MSG_GET, &cap, &cc) != TWRC_SUCCESS || cap.ConType != kind) return 0;
    size_t size = GlobalSize(cap.hContainer);
    GlobalFree(cap.hContainer);
    return size;
  }

  // MSG_SET on cap with a block of `bytes` bytes starting with `head`; the
  // condition code (0 on success).
  TW_UINT16 Set(TW_UINT16 id, TW_UINT16 kind, const std::string& head, size_t bytes) {
    HGLOBAL h = GlobalAlloc(GHND, bytes);
    auto* p = static_cast<uint8_t*>(GlobalLock(h));
    std::memcpy(p, head.data(), head.size() < bytes ? head.size() : bytes);
    GlobalUnlock(h);
    TW_CAPABILITY cap{id, kind, h};
    TW_UINT16 cc = 0;
    TW_UINT16 rc = engine_.Handle(MSG_SET, &cap, &cc);
    GlobalFree(h);
    return rc == TWRC_SUCCESS || rc == TWRC_CHECKSTATUS ? 0 : cc;
  }

  Profile profile_;
  CapabilityEngine engine_;
};

TEST_F(VscanAnswers, EveryContainerIsSizedByItsItemType) {
  EXPECT_EQ(GetBytes(0x8001, TWON_ENUMERATION), 14u + 2 * 16);
  EXPECT_EQ(GetBytes(0x8002, TWON_ARRAY), 6u + 3 * 256);
  EXPECT_EQ(GetBytes(0x8003, TWON_ONEVALUE), 2u + 34);
  EXPECT_EQ(GetBytes(ICAP_BRIGHTNESS, TWON_RANGE), 2u + 5 * 4);
}

// A number beyond what any field holds is held to the largest whole number
// first (its conversion was undefined; found by fuzzing), so a one value of
// 1e30 answers the field's low bits of it, all ones.
TEST(VscanNumbers, NumbersBeyondAnyFieldAreHeldToTheLargest) {
  Profile profile;
  std::string error;
  ASSERT_TRUE(Read("[identity]\nProductName=A\n[capability 0x8004]\nType=TWTY_UINT16\nValue=1e30\n"
                   "[capability 0x8005]\nType=TWTY_INT32\nValue=-1e30\n",
                   profile, error))
      << error;
  CapabilityEngine engine;
  engine.Load(profile);
  for (auto [id, want] : {std::pair<TW_UINT16, uint32_t>{0x8004, 0xFFFF}, {0x8005, 0}}) {
    TW_CAPABILITY cap{id, TWON_DONTCARE16, nullptr};
    TW_UINT16 cc = 0;
    ASSERT_EQ(engine.Handle(MSG_GET, &cap, &cc), TWRC_SUCCESS) << id;
    uint32_t field = 0;
    std::memcpy(&field, static_cast<uint8_t*>(GlobalLock(cap.hContainer)) + 2, 4);
    GlobalUnlock(cap.hContainer);
    GlobalFree(cap.hContainer);
    EXPECT_EQ(field, want) << id;
  }
}

TEST_F(VscanAnswers, ContainersSmallerThanTheyClaimOrRangesOfFramesAreRefused) {
  auto head = [](TW_UINT16 type, TW_UINT32 count = 0) {
    std::string s(6, '\0');
    std::memcpy(&s[0], &type, 2);
    std::memcpy(&s[2], &count, 4);
    return s;
  };
  // A frame in one value needs 2 + 16 bytes.
  EXPECT_EQ(Set(0x8001, TWON_ONEVALUE, head(TWTY_FRAME), 6), TWCC_BADVALUE);
  EXPECT_EQ(Set(0x8001, TWON_RANGE, head(TWTY_FRAME), 64), TWCC_BADVALUE);
  // An array claiming 1,000 texts of 256 bytes in a block of 64.
  EXPECT_EQ(Set(0x8002, TWON_ARRAY, head(TWTY_STR255, 1000), 64), TWCC_BADVALUE);
  // A block too short to hold even its item type.
  EXPECT_EQ(Set(ICAP_BRIGHTNESS, TWON_ONEVALUE, "", 1), TWCC_BADVALUE);
  // A one value holding its number, inside the range, is taken.
  EXPECT_EQ(Set(ICAP_BRIGHTNESS, TWON_ONEVALUE, head(TWTY_FIX32), 6), 0);
}

}  // namespace
