/*
 * Builds raw container blocks byte by byte, wraps them and checks what the CONTAINER_ functions
 * read, change, refuse and print. Block makes the global memory; Range and Enum16 lay out a range
 * or an enumeration and pass the block to CONTAINER_Wrap, while CONTAINER_OneValue makes both
 * container and block itself. Wrapping hands the block over: CONTAINER_Free releases it later, and
 * a refused wrap frees it at once. Failures show as return values, -1 for reads, 0 for changes and
 * null for pointers, so the tests probe the indexes just beyond each end.
 */
#include "scanlib/twain/containers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "scanlib/twain/twain_names.h"

namespace {

// Builds a container block of the given layout in movable global memory.
HGLOBAL Block(const void* bytes, size_t size, size_t extra = 0) {
  // Movable memory yields a handle, not an address, so the copy has to go through GlobalLock. The
  // extra bytes stay unset; they only make the block larger than its layout needs.
  HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, size + extra);
  std::memcpy(GlobalLock(h), bytes, size);
  GlobalUnlock(h);
  return h;
}

// The five numbers are raw 32-bit fields in the encoding of the type: plain integers for the UINT
// types, but bit patterns from Fix for TWTY_FIX32.
CapContainer* Range(TW_UINT16 type, TW_UINT32 min, TW_UINT32 max, TW_UINT32 step, TW_UINT32 def, TW_UINT32 cur) {
  TW_RANGE r{type, min, max, step, def, cur};
  return CONTAINER_Wrap(TWON_RANGE, Block(&r, sizeof r));
}

// Copies the bits of the FIX32 instead of converting the number. Fix(1.0 / 65536) gives a field
// with Whole 0 and Frac 1, the smallest step the type can express.
TW_UINT32 Fix(double v) {
  TW_FIX32 f = DoubleToFix32(v);
  TW_UINT32 field;
  std::memcpy(&field, &f, 4);
  return field;
}

// An enumeration of UINT16 items.
CapContainer* Enum16(const std::vector<TW_UINT16>& items, TW_UINT32 current, TW_UINT32 def, size_t extra = 0) {
  // The header is packed: type at 0, count at 2, current index at 6, default index at 10, and the
  // items from 14 on. Three items make 14 + 2 * 3 = 20 bytes.
  std::vector<uint8_t> bytes(14 + 2 * items.size());
  TW_UINT16 type = TWTY_UINT16;
  TW_UINT32 n = static_cast<TW_UINT32>(items.size());
  std::memcpy(&bytes[0], &type, 2);
  std::memcpy(&bytes[2], &n, 4);
  std::memcpy(&bytes[6], &current, 4);
  std::memcpy(&bytes[10], &def, 4);
  // With no items the vector ends at byte 14, so &bytes[14] would index past its end.
  if (!items.empty()) std::memcpy(&bytes[14], items.data(), 2 * items.size());
  return CONTAINER_Wrap(TWON_ENUMERATION, Block(bytes.data(), bytes.size(), extra));
}

// The items are computed from the bounds: (600 - 50) / 50 + 1 = 12 items, the last one 50 + 11 *
// 50 = 600. The value 300 is at (300 - 50) / 50 = 5, and 275 falls between two steps, so it is not
// found.
TEST(Containers, RangeFiftyToSixHundred) {
  CapContainer* c = Range(TWTY_UINT16, 50, 600, 50, 300, 200);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(CONTAINER_ItemCount(c), 12);
  EXPECT_EQ(CONTAINER_IntValue(c, 11), 600);
  EXPECT_EQ(CONTAINER_FloatValue(c, 12), -1);
  EXPECT_EQ(CONTAINER_FloatValue(c, -1), -1);
  EXPECT_EQ(CONTAINER_FindValue(c, 300), 5);
  EXPECT_EQ(CONTAINER_FindValue(c, 275), -1);
  EXPECT_EQ(CONTAINER_CurrentIndex(c), 3);
  EXPECT_EQ(CONTAINER_DefaultIndex(c), 5);
  EXPECT_EQ(CONTAINER_IntStepSize(c), 50);
  // A range stores bounds and a step but no items, so there is no address to give out.
  EXPECT_EQ(CONTAINER_ItemAddress(c, 0), nullptr);
  EXPECT_EQ(CONTAINER_SetCurrentValue(c, 450), 1);
  EXPECT_EQ(CONTAINER_IntCurrentValue(c), 450);
  EXPECT_EQ(CONTAINER_SetCurrentIndex(c, 12), 0);
  // The current value is marked by a leading = and the default by a trailing *. It is still 450,
  // which shows that the refused index 12 changed nothing.
  EXPECT_EQ(ContainerText(ICAP_XRESOLUTION, c), "(50 To 600 By 50 =450 300*)");
  CONTAINER_Free(c);
}

TEST(Containers, RangeCountsAreBounded) {
  struct Case {
    TW_UINT32 min, max, step;
    int count;
  } cases[] = {
      {10, 20, 0, 11},                       // a step of 0 counts as 1
      {600, 50, 50, 0},                      // minimum above maximum
      {0, 0xFFFFFFFFu, 1, kMaxRangeItems},   // more items than anyone can walk
  };
  for (const Case& k : cases) {
    CapContainer* c = Range(TWTY_UINT32, k.min, k.max, k.step, k.min, k.min);
    EXPECT_EQ(CONTAINER_ItemCount(c), k.count) << k.min << ".." << k.max << " by " << k.step;
    CONTAINER_Free(c);
  }
  // A FIX32 range with the smallest step still answers a find at once.
  CapContainer* c = Range(TWTY_FIX32, Fix(0), Fix(600), Fix(1.0 / 65536), Fix(0), Fix(0));
  // From 0 to 600 in steps of 1/65536 there are 600 * 65536 + 1 = 39321601 values, more than the
  // cap. The find must come from arithmetic, 1.0 / (1 / 65536) = 65536.
  EXPECT_EQ(CONTAINER_ItemCount(c), kMaxRangeItems);
  EXPECT_EQ(CONTAINER_FindValue(c, 1.0), 65536);
  CONTAINER_Free(c);
}

// A FIX32 is Whole + Frac / 65536 with Frac unsigned, so negatives round Whole down: -0.5 is -1 +
// 32768 / 65536. Values outside the type clamp to its largest or smallest number instead of
// wrapping.
TEST(Containers, Fix32Halves) {
  struct Case {
    double value;
    TW_INT16 whole;
    TW_UINT16 frac;
  } cases[] = {{0.5, 0, 32768}, {-0.5, -1, 32768}, {1.25, 1, 16384}, {1e12, 32767, 65535}, {-1e12, -32768, 0}};
  for (const Case& k : cases) {
    CapContainer* c = CONTAINER_OneValue(TWTY_FIX32, k.value);
    ASSERT_NE(c, nullptr);
    auto* one = static_cast<TW_ONEVALUE*>(GlobalLock(CONTAINER_Handle(c)));
    TW_FIX32 f;
    std::memcpy(&f, &one->Item, 4);
    GlobalUnlock(CONTAINER_Handle(c));
    EXPECT_EQ(f.Whole, k.whole) << k.value;
    EXPECT_EQ(f.Frac, k.frac) << k.value;
    // Halves are exact both as a FIX32 and as a double, so reading them back must give the very
    // same number.
    if (k.value == 0.5 || k.value == -0.5) {
      EXPECT_EQ(CONTAINER_FloatValue(c, 0), k.value);
    }
    CONTAINER_Free(c);
  }
}

TEST(Containers, OneValueFieldsAndRounding) {
  CapContainer* big = CONTAINER_OneValue(TWTY_UINT32, 4294967295.0);
  EXPECT_EQ(CONTAINER_FloatValue(big, 0), 4294967295.0);
  // The double holds the full unsigned value, but an int cannot, so the integer read stops at the
  // largest int.
  EXPECT_EQ(CONTAINER_IntValue(big, 0), 2147483647);
  CONTAINER_Free(big);
  CapContainer* negative = CONTAINER_OneValue(TWTY_INT16, -2);
  auto* one = static_cast<TW_ONEVALUE*>(GlobalLock(CONTAINER_Handle(negative)));
  // Item sits at offset 2 of a packed struct and EXPECT_EQ takes references, so the field is
  // copied to an aligned local first.
  TW_UINT32 field = one->Item;
  EXPECT_EQ(field, 0xFFFFFFFEu);  // sign-extended into the 32-bit field
  GlobalUnlock(CONTAINER_Handle(negative));
  EXPECT_EQ(CONTAINER_IntValue(negative, 0), -2);
  EXPECT_EQ(CONTAINER_CurrentIndex(negative), 0);
  EXPECT_EQ(CONTAINER_SetCurrentIndex(negative, 0), 0);  // one value: refused
  CONTAINER_Free(negative);
  // Halves round away from zero on both sides, and a value beyond the int range saturates.
  EXPECT_EQ(RoundToInt(2.5), 3);
  EXPECT_EQ(RoundToInt(-2.5), -3);
  EXPECT_EQ(RoundToInt(-3e9), -2147483647 - 1);
}

TEST(Containers, InsertGrowsBy128AndKeepsIndexes) {
  CapContainer* c = Enum16({100, 150, 300}, 1, 2);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(CONTAINER_InsertValue(c, 2, 200), 1);
  SIZE_T size = GlobalSize(CONTAINER_Handle(c));
  // The fourth item did not fit the 20-byte block, so it was regrown to the 22 bytes needed plus
  // 128 spare, 150 in all.
  EXPECT_EQ(size, 14u + 4 * 2 + 128);
  EXPECT_EQ(CONTAINER_InsertValue(c, 99, 600), 1);  // appends, fits in the slack
  EXPECT_EQ(GlobalSize(CONTAINER_Handle(c)), size);
  EXPECT_EQ(CONTAINER_ItemCount(c), 5);
  std::vector<int> items;
  for (int i = 0; i < 5; ++i) items.push_back(CONTAINER_IntValue(c, i));
  EXPECT_EQ(items, (std::vector<int>{100, 150, 200, 300, 600}));
  EXPECT_EQ(CONTAINER_CurrentIndex(c), 1);  // indexes are left as they are
  EXPECT_EQ(CONTAINER_SetCurrentValue(c, 200), 1);
  // Default index 2 meant 300 before the insert and 200 after it, so the default is set again by
  // value.
  EXPECT_EQ(CONTAINER_SetDefaultValue(c, 300), 1);
  EXPECT_EQ(ContainerText(ICAP_XRESOLUTION, c), "{100,150,=200,300*,600}");
  EXPECT_EQ(CONTAINER_DeleteItem(c, 0), 1);
  // Four items remain after the first delete, so index 4 is now one past the end.
  EXPECT_EQ(CONTAINER_DeleteItem(c, 4), 0);
  EXPECT_EQ(CONTAINER_IntValue(c, 0), 150);
  EXPECT_EQ(CONTAINER_IntMinValue(c), 150);
  EXPECT_EQ(CONTAINER_IntMaxValue(c), 600);
  CONTAINER_Free(c);
}

TEST(Containers, InvalidAndFreedContainers) {
  CapContainer* c = Enum16({1, 2}, 5, 0);  // current index outside the items
  EXPECT_EQ(CONTAINER_FloatCurrentValue(c), -1);
  // The result is 0 for the first call and for the repeated one, so it does not tell whether
  // anything was freed.
  EXPECT_EQ(CONTAINER_Free(c), 0);
  // Reads of a freed container never touch it.
  EXPECT_EQ(CONTAINER_Free(c), 0);
  EXPECT_EQ(CONTAINER_ItemCount(c), -1);
  EXPECT_EQ(CONTAINER_Handle(c), nullptr);
  EXPECT_EQ(CONTAINER_ItemCount(nullptr), -1);
  EXPECT_EQ(CONTAINER_InsertValue(nullptr, 0, 1), 0);
  // A struct filled in by hand has the right tag but null pointers; the tag alone does not make it
  // readable.
  CapContainer foreign{kContainerTag, TWON_ONEVALUE, nullptr, nullptr, true};
  EXPECT_EQ(CONTAINER_FloatValue(&foreign, 0), -1);
  EXPECT_EQ(CONTAINER_Wrap(TWON_ARRAY, nullptr), nullptr);
}

TEST(Containers, WrapChecksTheBlockAgainstItsItems) {
  long before = Win32_GlobalLiveBlocks();
  // An array that claims 1000 STR1024 items in a block of 20 bytes.
  uint8_t bytes[20] = {};
  TW_UINT16 type = TWTY_STR1024;
  TW_UINT32 n = 1000;
  std::memcpy(bytes, &type, 2);
  std::memcpy(bytes + 2, &n, 4);
  // At 1026 bytes an item the claim needs 6 + 1000 * 1026 = 1026006 bytes, far beyond the 20 in
  // the block.
  EXPECT_EQ(CONTAINER_Wrap(TWON_ARRAY, Block(bytes, sizeof bytes)), nullptr);
  EXPECT_EQ(Win32_GlobalLiveBlocks(), before);  // the caller's block was freed
  // A one-value frame needs 18 bytes.
  EXPECT_EQ(CONTAINER_Wrap(TWON_ONEVALUE, Block(bytes, 6)), nullptr);
  // A look at a bad block leaves it to its owner.
  HGLOBAL kept = Block(bytes, sizeof bytes);
  EXPECT_EQ(WrapContainerForLook(TWON_ARRAY, kept), nullptr);
  // GlobalFree returns null on success, which shows the handle was still valid after the refused
  // look.
  EXPECT_EQ(GlobalFree(kept), nullptr);
}

TEST(Containers, ItemSizesAndTexts) {
  EXPECT_EQ(TwtyItemSize(TWTY_STR1024), 1026);
  EXPECT_EQ(TwtyItemSize(TWTY_UNI512), 2048);
  EXPECT_EQ(TwtyItemSize(TWTY_HANDLE), static_cast<int>(sizeof(void*)));
  EXPECT_EQ(TwtyItemSize(16), 0);
  // A frame array, written with SetFrame and read as text.
  std::vector<uint8_t> bytes(6 + 2 * 16);
  // The header of an array is only type and count, 6 bytes; each frame is four FIX32 numbers, 16
  // bytes.
  TW_UINT16 type = TWTY_FRAME;
  TW_UINT32 n = 2;
  std::memcpy(&bytes[0], &type, 2);
  std::memcpy(&bytes[2], &n, 4);
  CapContainer* frames = CONTAINER_Wrap(TWON_ARRAY, Block(bytes.data(), bytes.size()));
  EXPECT_EQ(CONTAINER_SetFrame(frames, 1, 0, 0, 8.5, 11), 1);
  // Writing is strict where reading is lenient: index 2 is refused here, while StringValue moves
  // index 7 to the last frame.
  EXPECT_EQ(CONTAINER_SetFrame(frames, 2, 0, 0, 1, 1), 0);
  EXPECT_STREQ(CONTAINER_StringValue(frames, 1), "{0, 0, 8.5, 11}");
  EXPECT_STREQ(CONTAINER_StringValue(frames, 7), "{0, 0, 8.5, 11}");  // the address clamps
  EXPECT_EQ(ContainerText(ICAP_FRAMES, frames), "[\"{0, 0, 0, 0}\",\"{0, 0, 8.5, 11}\"]");
  CONTAINER_Free(frames);
  // A STR32 one value keeps at most 32 characters.
  std::vector<uint8_t> text(2 + 34, 'x');
  type = TWTY_STR32;
  std::memcpy(&text[0], &type, 2);
  CapContainer* s = CONTAINER_Wrap(TWON_ONEVALUE, Block(text.data(), text.size()));
  // All 34 bytes are x with no terminator, so the read has to stop at 32 characters by itself.
  EXPECT_EQ(std::strlen(CONTAINER_StringValue(s, 0)), 32u);
  CONTAINER_Free(s);
  CapContainer* flag = CONTAINER_OneValue(TWTY_BOOL, 1);
  EXPECT_STREQ(CONTAINER_StringValue(flag, 0), "TRUE");
  CONTAINER_Free(flag);
}

}  // namespace
