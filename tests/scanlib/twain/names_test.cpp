/*
 * Pins the texts given for TWAIN numbers and capability containers, which logs and messages show
 * in place of raw values. The name functions take an int and return a C string, falling back to a
 * text with the number in it when the value has no name. The container tests build a block of
 * global memory by hand, wrap it with its format number, compare the text and free the container.
 */
#include "scanlib/twain/twain_names.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

TEST(TwainNames, KnownAndUnknownValues) {
  struct Case {
    const char* (*name)(int);
    int value;
    const char* text;
  } cases[] = {
      {TwrcName, TWRC_DATANOTAVAILABLE, "TWRC_DATANOTAVAILABLE"},
      {TwrcName, TWRC_SCANNERLOCKED, "TWRC_SCANNERLOCKED"},
      {TwrcName, 12, "TWRC_ RC=12??"},
      {TwccName, TWCC_NOMEDIA, "TWCC_NOMEDIA"},
      {TwccName, 7, "*****CC:0x0007"},
      {MsgName, MSG_XFERREADY, "MSG_XFERREADY"},
      {MsgName, MSG_RESETALL, "MSG_RESETALL"},
      {MsgName, 0x0777, "MSG_0x0777"},
      {MsgName, 0x8005, "MSG_CUSTOMBASE+5"},
      {MsgShortName, MSG_XFERREADY, "XFERREADY"},
      {MsgShortName, 0x8005, "CUSTOMBASE+5"},
      {DatName, DAT_ENTRYPOINT, "DAT_ENTRYPOINT"},
      {DatName, DAT_CUSTOMBASE, "DAT_CUSTOMBASE"},
      {DatName, DAT_SETUPFILEXFER2, "DAT_SETUPFILEXFER2"},
      {DatName, 0x0300, "DAT_0x0300"},
      {TwtyName, TWTY_STR1024, "str1024?"},
      {TwtyName, 16, "TWTY_0x10?"},
      {TweiName, TWEI_BARCODEX, "TWEI_BARCODEX"},
      {TweiName, 0x11ff, "TWEI_11ff"},
      {CapName, CAP_XFERCOUNT, "CAP_XFERCOUNT"},
      {CapName, ICAP_SUPPORTEDEXTIMAGEINFO, "ICAP_SUPPORTEDEXTIMAGEINFO"},
      {CapName, 0x80c8, "CAP_0x80c8"},
  };
  for (const Case& k : cases) EXPECT_STREQ(k.name(k.value), k.text) << k.value;
}

// Runs through all 65536 values; insert().second turns false when a name has already been seen. A
// value without a name gets a text starting with CAP_0x, so the count covers the named ones and
// changes whenever a capability name is added or removed.
TEST(TwainNames, CapabilityNamesAreUniqueOverAllValues) {
  std::set<std::string> names;
  int known = 0;
  for (int cap = 0; cap <= 0xFFFF; ++cap) {
    std::string name = CapName(cap);
    EXPECT_TRUE(names.insert(name).second) << name << " names two values";
    if (name.rfind("CAP_0x", 0) != 0) ++known;
  }
  EXPECT_EQ(known, 144);
}

TEST(TwainNames, UnknownTextsArePerThread) {
  // The pointer is kept while another thread asks for a different unknown value, so a text buffer
  // shared between threads would now read MSG_0x0666.
  const char* mine = MsgName(0x0777);
  std::thread([] { EXPECT_STREQ(MsgName(0x0666), "MSG_0x0666"); }).join();
  EXPECT_STREQ(mine, "MSG_0x0777");
}

// An array of UINT32 items 1..n.
CapContainer* Numbers(int n, TW_UINT16 itemType = TWTY_UINT32) {
  // The layout is packed: 2 bytes of item type, 4 of count, then 4 per item, so three items take
  // 18 bytes. The count lies at offset 2, unaligned for a 32-bit value, hence memcpy.
  HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, 6 + 4 * n);
  auto* p = static_cast<uint8_t*>(GlobalLock(h));
  std::memcpy(p, &itemType, 2);
  TW_UINT32 count = n;
  std::memcpy(p + 2, &count, 4);
  for (TW_UINT32 i = 0; i < count; ++i) {
    TW_UINT32 v = i + 1;
    std::memcpy(p + 6 + 4 * i, &v, 4);
  }
  GlobalUnlock(h);
  return CONTAINER_Wrap(TWON_ARRAY, h);
}

TEST(TwainNames, ContainerTexts) {
  CapContainer* sixteen = Numbers(16);
  EXPECT_EQ(ContainerText(CAP_XFERCOUNT, sixteen), "[1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16]");
  CONTAINER_Free(sixteen);
  // Sixteen items are still written out in full; of twenty, the first eight and last eight stay
  // and 9 to 12 become two dots.
  CapContainer* twenty = Numbers(20);
  EXPECT_EQ(ContainerText(CAP_XFERCOUNT, twenty), "[1,2,3,4,5,6,7,8,..,13,14,15,16,17,18,19,20]");
  CONTAINER_Free(twenty);
  // The capability decides the notation: these items are plain numbers under CAP_XFERCOUNT but
  // hexadecimal here, where they stand for capabilities.
  CapContainer* caps = Numbers(3);
  EXPECT_EQ(ContainerText(CAP_SUPPORTEDCAPS, caps), "[0x01,0x02,0x03]");
  CONTAINER_Free(caps);
  CapContainer* one = CONTAINER_OneValue(TWTY_FIX32, 123.456789);
  EXPECT_EQ(ContainerText(ICAP_XRESOLUTION, one), "123.46");
  CONTAINER_Free(one);
  // The range fields are unsigned, so -100 is stored by its bit pattern and the item type
  // TWTY_INT32 brings the sign back in the text.
  HGLOBAL range = GlobalAlloc(GMEM_MOVEABLE, sizeof(TW_RANGE));
  *static_cast<TW_RANGE*>(GlobalLock(range)) = TW_RANGE{TWTY_INT32, static_cast<TW_UINT32>(-100), 100, 1, 0, 0};
  GlobalUnlock(range);
  CapContainer* r = CONTAINER_Wrap(TWON_RANGE, range);
  EXPECT_EQ(ContainerText(ICAP_CONTRAST, r), "(-100 To 100 By 1 =0*)");
  CONTAINER_Free(r);
  EXPECT_EQ(ContainerText(ICAP_CONTRAST, nullptr), "NULL");
  // The block is left unfilled because the expected text depends on the unknown format number 9
  // alone.
  HGLOBAL odd = GlobalAlloc(GMEM_MOVEABLE, 8);
  CapContainer* strange = CONTAINER_Wrap(9, odd);
  EXPECT_EQ(ContainerText(ICAP_CONTRAST, strange), "<format 9?>");
  CONTAINER_Free(strange);
}

}  // namespace
