// Capability containers over the four packed TWAIN layouts.
//
// Offsets (bytes): every layout starts with ItemType (u16). Array: NumItems
// (u32) at 2, items from 6. Enumeration: NumItems at 2, CurrentIndex at 6,
// DefaultIndex at 10, items from 14. One value: the item at 2, in a 32-bit
// field when the item has at most 4 bytes. Range: Min, Max, Step, Default and
// Current as 32-bit fields at 2, 6, 10, 14 and 18.
//
// Items of up to 4 bytes are read from the low bytes of their field with
// their own width (the field is little-endian), so a source that wrote only
// the item's own bytes reads the same as one that widened it.
#include "scanlib/twain/containers.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <mutex>
#include <unordered_set>

#include "platform/little_endian.h"
#include "scanlib/twain/twain_memory.h"

namespace {

// Every container call here works straight on a locked block of memory: the exported functions
// check the pointer against a process-wide table of live containers, then branch on the layout
// through the helpers of the unnamed namespace. Wrapping locks a block, measures it against its
// declared item count and lists it last; freeing or releasing takes it off the list first. Numbers
// travel as doubles and are narrowed only when written. The current and default entries share
// their helpers and differ only in the pair of byte offsets passed in.
constexpr size_t kArrayHeader = 6;
constexpr size_t kEnumHeader = 14;
// The two-byte item type plus five 32-bit fields, 2 + 5 * 4.
constexpr size_t kRangeSize = 22;

// Containers alive in this process; a pointer counts as a container only
// while it is listed, so nothing reads a freed record.
struct LiveContainers {
  // Guards the set only, not the contents of the blocks; two threads that edit one container have
  // to take turns by their own means.
  std::mutex lock;
  std::unordered_set<const CapContainer*> set;
};

// The table is created on first use and never deleted, so containers can still be checked and
// freed while static objects are being destroyed.
LiveContainers& Live() {
  static LiveContainers* live = new LiveContainers;
  return *live;
}

bool IsListLayout(int type) { return type == TWON_ARRAY || type == TWON_ENUMERATION; }

// Meant for list layouts only: anything but an array gets the enumeration's 14.
size_t ItemsOffset(int type) { return type == TWON_ARRAY ? kArrayHeader : kEnumHeader; }

// Bytes a layout needs for `count` items of `itemSize` bytes.
uint64_t LayoutSize(int type, uint64_t count, int itemSize) {
  // The sums are 64-bit, so a block that declares 4294967295 items cannot wrap round to a small
  // size and pass the check in Wrap. An array of three 2-byte items needs 6 + 3 * 2 = 12 bytes.
  switch (type) {
    case TWON_ARRAY: return kArrayHeader + count * itemSize;
    case TWON_ENUMERATION: return kEnumHeader + count * itemSize;
    // A one-byte item still occupies the whole 32-bit field, giving 2 + 4 = 6; a 16-byte frame
    // gives 2 + 16 = 18.
    case TWON_ONEVALUE: return itemSize <= 4 ? 6 : static_cast<uint64_t>(itemSize) + 2;
    case TWON_RANGE: return kRangeSize;
  }
  // An unknown layout needs no more than its item type. Such a block can be wrapped, but Count
  // answers -1 for it.
  return 2;
}


// The number truncated toward zero into the signed 64-bit range.
int64_t Truncate64(double x) {
  // Converting NaN or an out-of-range double to an integer is undefined in C++, so these cases are
  // settled before the cast. The limits lie slightly inside the true 64-bit range (about
  // 9.223e18), and values beyond them go to the extreme.
  if (std::isnan(x)) return 0;
  if (x >= 9.2e18) return std::numeric_limits<int64_t>::max();
  if (x <= -9.2e18) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(x);
}

// Writes a number into an item of `itemType`; false for non-numeric types.
bool WriteItem(uint8_t* p, int itemType, double x) {
  // Narrow types keep the low bits of the truncated number: 300 goes into a UINT8 as 44, and -1
  // into a UINT16 as 65535.
  int64_t n = Truncate64(x);
  switch (itemType) {
    case TWTY_INT8:
    case TWTY_UINT8: p[0] = static_cast<uint8_t>(n); return true;
    case TWTY_INT16:
    case TWTY_UINT16:
    case TWTY_BOOL: {
      uint16_t v = static_cast<uint16_t>(n);
      std::memcpy(p, &v, 2);
      return true;
    }
    case TWTY_INT32:
    case TWTY_UINT32: WriteLe32(p, static_cast<uint32_t>(n)); return true;
    case TWTY_FIX32: {
      // Converts x rather than n, which has already lost the fraction.
      TW_FIX32 f = DoubleToFix32(x);
      std::memcpy(p, &f, 4);
      return true;
    }
  }
  // The bytes are left untouched here; CONTAINER_InsertValue relies on that to keep the zeros it
  // has just written.
  return false;
}

// Writes a number into a 32-bit field of a one-value or range container:
// signed types sign-extended, unsigned zero-extended, FIX32 as its halves.
bool WriteField(uint8_t* p, int itemType, double x) {
  // The upper bytes are filled so that a reader of all 32 bits sees the same number as a reader of
  // the low ones: -5 as INT16 is stored as FFFFFFFB, 65531 as UINT16 as 0000FFFB.
  int64_t n = Truncate64(x);
  switch (itemType) {
    case TWTY_INT8: WriteLe32(p, static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(n)))); return true;
    case TWTY_INT16: WriteLe32(p, static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(n)))); return true;
    case TWTY_UINT8: WriteLe32(p, static_cast<uint8_t>(n)); return true;
    case TWTY_UINT16:
    case TWTY_BOOL: WriteLe32(p, static_cast<uint16_t>(n)); return true;
  }
  // The remaining numeric types fill all four bytes by themselves.
  return WriteItem(p, itemType, x);
}

bool Valid(const CapContainer* c) { return IsValidContainer(c); }

int ItemTypeOf(const CapContainer* c) { return ReadLe16(c->data); }

// Only for list layouts; in a one value or a range these bytes hold the item or Min.
uint32_t NumItems(const CapContainer* c) { return ReadLe32(c->data + 2); }

double RangeField(const CapContainer* c, size_t offset) { return TwainItemNumber(c->data + offset, ItemTypeOf(c)); }

// A zero step is replaced so that RangeCount and RangeIndexOf never divide by zero. Code that
// needs the stored step reads the field itself.
double RangeStep(const CapContainer* c) {
  double step = RangeField(c, 10);
  return step == 0 ? 1 : step;
}

int RangeCount(const CapContainer* c) {
  // Min 100, Max 600 and Step 100 give 500 / 100 + 1 = 6 items. With Max 650 the result is 6.5,
  // which the final cast cuts to 6, so a partial last step adds no item.
  double n = (RangeField(c, 6) - RangeField(c, 2)) / RangeStep(c) + 1;
  // The bounds are tested while n is still a double, because the cast to int is defined only for
  // values that fit.
  if (!std::isfinite(n) || n < 0) return 0;
  if (n > kMaxRangeItems) return kMaxRangeItems;
  return static_cast<int>(n);
}

int Count(const CapContainer* c) {
  switch (c->type) {
    case TWON_ARRAY:
    case TWON_ENUMERATION: {
      // A count above the int range saturates instead of turning negative, which callers would
      // take for an error or an empty list.
      uint32_t n = NumItems(c);
      return n > static_cast<uint32_t>(std::numeric_limits<int>::max()) ? std::numeric_limits<int>::max()
                                                                         : static_cast<int>(n);
    }
    case TWON_ONEVALUE: return 1;
    case TWON_RANGE: return RangeCount(c);
  }
  return -1;
}

// Does no bounds check, so callers must have checked or clamped the index. Item 3 of an INT16
// enumeration lies at 14 + 3 * 2 = 20; a one value ignores the index.
uint8_t* ItemPointer(const CapContainer* c, int index) {
  if (c->type == TWON_ONEVALUE) return c->data + 2;
  return c->data + ItemsOffset(c->type) + static_cast<size_t>(index) * TwtyItemSize(ItemTypeOf(c));
}

// Item `index` as a number, or -1 when the index is outside the items.
double Value(const CapContainer* c, int index) {
  // An unknown layout has count -1, so every index falls outside. Since -1 can also be a real
  // item, callers that must tell the two apart compare the index with the count.
  int count = Count(c);
  if (index < 0 || index >= count) return -1;
  if (c->type == TWON_RANGE) {
    // Range items are not stored but computed: Min 100 and Step 200 make item 2 equal 500.
    double v = RangeField(c, 2) + index * RangeStep(c);
    double max = RangeField(c, 6);
    // No item is reported above Max, whatever the multiplication yields.
    return v > max ? max : v;
  }
  return TwainItemNumber(ItemPointer(c, index), ItemTypeOf(c));
}

// Index of a range's value, or -1 when the value is not one of its items.
int RangeIndexOf(const CapContainer* c, double x) {
  int count = RangeCount(c);
  if (count <= 0) return -1;
  // The division only estimates the position; the exact comparison below decides. With Min 100 and
  // Step 50, 200 gives t = 2 and matches item 2, while 210 gives 2.2, matches none of items 3, 2
  // and 1, and ends as -1.
  double t = (x - RangeField(c, 2)) / RangeStep(c);
  if (!std::isfinite(t)) return -1;
  double nearest = std::floor(t + 0.5);
  // Both neighbours are tried because the division may round. Going downward lets the highest
  // index win among equal items, as the search through lists does. The candidate stays a double
  // until it is known to lie below count, so a huge estimate is never cast.
  for (double i = nearest + 1; i >= nearest - 1; i -= 1) {
    if (i < 0 || i >= count) continue;
    if (Value(c, static_cast<int>(i)) == x) return static_cast<int>(i);
  }
  return -1;
}

CapContainer* Wrap(int type, HGLOBAL handle, bool owned) {
  if (!handle) return nullptr;
  auto* data = static_cast<uint8_t*>(TwainLock(handle));
  // Undoes what has been done so far, unlocking before freeing. With owned set, the caller's
  // handle is gone after a failure and must not be used again.
  auto fail = [&]() -> CapContainer* {
    if (data) TwainUnlock(handle);
    if (owned) TwainFree(handle);
    return nullptr;
  };
  if (!data) return fail();
  // A block of the manager's that a source filled has no size to check; its
  // layout is then taken as it is declared.
  uint64_t size = TwainBlockSize(handle);
  // The item type must be present before it is read below.
  if (size < 2) return fail();
  // NumItems is read only when the block reaches byte 6. A shorter list counts as empty and then
  // still fails the next check, since even an empty array needs 6 bytes.
  uint64_t count = IsListLayout(type) && size >= 6 ? ReadLe32(data + 2) : 0;
  if (size < LayoutSize(type, count, TwtyItemSize(ReadLe16(data)))) return fail();
  // The non-throwing new lets a shortage of memory go through fail, so the lock and an owned block
  // are not leaked.
  auto* c = new (std::nothrow) CapContainer{kContainerTag, type, handle, data, owned};
  if (!c) return fail();
  std::lock_guard<std::mutex> hold(Live().lock);
  // Listed only once every member is set, since from here on other calls accept the pointer.
  Live().set.insert(c);
  return c;
}

// Removes a container from the live table; false when it was not there.
bool Retire(CapContainer* c) {
  // Lookup and removal happen under one lock, so of two callers retiring the same pointer just one
  // gets true and goes on to release it. The record is written to only after the pointer was
  // found.
  std::lock_guard<std::mutex> hold(Live().lock);
  if (!c || !Live().set.erase(c)) return false;
  c->tag = kContainerFreedTag;
  return true;
}

int SetIndex(CapContainer* c, int index, size_t enumOffset, size_t rangeOffset) {
  // Arrays and one values have no current or default field to set.
  if (!Valid(c) || (c->type != TWON_ENUMERATION && c->type != TWON_RANGE)) return 0;
  if (index < 0 || index >= Count(c)) return 0;
  if (c->type == TWON_ENUMERATION) {
    WriteLe32(c->data + enumOffset, static_cast<uint32_t>(index));
    return 1;
  }
  // A range stores the value, not the index: with Min 100 and Step 100, index 2 writes 300.
  return WriteField(c->data + rangeOffset, ItemTypeOf(c), Value(c, index)) ? 1 : 0;
}

int IndexOf(CapContainer* c, size_t enumOffset, size_t rangeOffset) {
  if (!Valid(c)) return -1;
  switch (c->type) {
    case TWON_ENUMERATION: {
      uint32_t i = ReadLe32(c->data + enumOffset);
      // The stored index is returned without comparing it with NumItems; only one beyond the int
      // range becomes -1.
      return i > static_cast<uint32_t>(std::numeric_limits<int>::max()) ? -1 : static_cast<int>(i);
    }
    // A range has no stored index, so it is worked out from the stored value; a value between two
    // steps gives -1.
    case TWON_RANGE: return RangeIndexOf(c, RangeField(c, rangeOffset));
    case TWON_ONEVALUE: return 0;
  }
  return -1;
}

double ChosenValue(CapContainer* c, size_t enumOffset, size_t rangeOffset) {
  if (!Valid(c)) return -1;
  switch (c->type) {
    case TWON_ENUMERATION: {
      uint32_t i = ReadLe32(c->data + enumOffset);
      // Compared as unsigned before the cast, so an index past the items cannot reach Value.
      if (i >= NumItems(c)) return -1;
      return Value(c, static_cast<int>(i));
    }
    case TWON_ONEVALUE: return Value(c, 0);
    // The field is read as it stands, so a value between two steps is still reported although
    // IndexOf finds no index for it.
    case TWON_RANGE: return RangeField(c, rangeOffset);
  }
  return -1;
}

double Extreme(CapContainer* c, bool wantMax) {
  if (!Valid(c)) return -1;
  switch (c->type) {
    case TWON_ONEVALUE: return Value(c, 0);
    // A range answers with its declared limits, not its items: Min 0, Max 10 and Step 4 give the
    // items 0, 4 and 8 but a maximum of 10.
    case TWON_RANGE: return RangeField(c, wantMax ? 6 : 2);
    case TWON_ARRAY:
    case TWON_ENUMERATION: {
      int count = Count(c);
      if (count <= 0) return -1;
      double best = Value(c, 0);
      // List items may come in any order, so all of them are compared.
      for (int i = 1; i < count; ++i) {
        double v = Value(c, i);
        if (wantMax ? v > best : v < best) best = v;
      }
      return best;
    }
  }
  return -1;
}

}  // namespace

int TwtyItemSize(int itemType) { return TwainItemSize(itemType); }

// Whole is signed and Frac is always added: -1.5 is held as Whole -2 and Frac 32768.
double Fix32ToDouble(TW_FIX32 value) { return (value.Whole * 65536.0 + value.Frac) / 65536.0; }

TW_FIX32 DoubleToFix32(double value) {
  double scaled = value * 65536.0;
  // 0.1 scales to 6553.6 and is stored as 6554, so reading it back gives about 0.100006, not 0.1.
  double rounded = scaled >= 0 ? std::floor(scaled + 0.5) : std::ceil(scaled - 0.5);
  int32_t n;
  if (std::isnan(rounded))
    n = 0;
  else if (rounded >= 2147483647.0)
    n = std::numeric_limits<int32_t>::max();
  else if (rounded <= -2147483648.0)
    n = std::numeric_limits<int32_t>::min();
  else
    n = static_cast<int32_t>(rounded);
  TW_FIX32 f;
  // The shift rounds down for negative numbers, which leaves the low 16 bits as a non-negative
  // fraction: -98304 splits into -2 and 32768.
  f.Whole = static_cast<TW_INT16>(n >> 16);
  f.Frac = static_cast<TW_UINT16>(n & 0xFFFF);
  return f;
}

int RoundToInt(double value) {
  if (std::isnan(value)) return 0;
  // Half is added away from zero and the cast then truncates: 2.5 becomes 3 and -2.5 becomes -3.
  double r = value >= 0 ? value + 0.5 : value - 0.5;
  if (r >= 2147483647.0) return std::numeric_limits<int>::max();
  if (r <= -2147483648.0) return std::numeric_limits<int>::min();
  return static_cast<int>(r);
}

bool IsValidContainer(const CapContainer* c) {
  if (!c) return false;
  std::lock_guard<std::mutex> hold(Live().lock);
  // The order matters: the tag is read only when the pointer is in the table, so a foreign or
  // freed address is looked up but never dereferenced.
  return Live().set.count(c) && c->tag == kContainerTag;
}

CapContainer* CONTAINER_Wrap(int type, HGLOBAL handle) { return Wrap(type, handle, true); }

// CONTAINER_Free does not consult the owned flag, so using it on such a container would free the
// caller's block.
CapContainer* WrapContainerForLook(int type, HGLOBAL handle) { return Wrap(type, handle, false); }

CapContainer* CONTAINER_OneValue(int itemType, double number) {
  int size = TwtyItemSize(itemType);
  SIZE_T bytes = static_cast<SIZE_T>(LayoutSize(TWON_ONEVALUE, 1, size));
  HGLOBAL h = TwainAlloc(bytes);
  if (!h) return nullptr;
  CapContainer* c = CONTAINER_Wrap(TWON_ONEVALUE, h);
  // The failed wrap has already freed the block, so nothing is left to release.
  if (!c) return nullptr;
  uint16_t type = static_cast<uint16_t>(itemType);
  std::memcpy(c->data, &type, 2);
  // Small items go through WriteField so that the upper bytes of the 32-bit field are defined too.
  if (size <= 4)
    WriteField(c->data + 2, itemType, number);
  else
    WriteItem(c->data + 2, itemType, number);
  return c;
}

int CONTAINER_Free(CapContainer* c) {
  // Retiring comes first, so no later call finds the container while its block goes away, and a
  // second free of the same pointer does nothing.
  if (!Retire(c)) return 0;
  TwainUnlock(c->handle);
  TwainFree(c->handle);
  delete c;
  return 0;
}

int CONTAINER_Release(CapContainer* c) {
  if (!Retire(c)) return 0;
  TwainUnlock(c->handle);
  // The handle goes with the record, so a caller that needs it must ask CONTAINER_Handle before
  // releasing.
  delete c;
  return 0;
}

HGLOBAL CONTAINER_Handle(CapContainer* c) { return Valid(c) ? c->handle : nullptr; }

int CONTAINER_Format(CapContainer* c) { return Valid(c) ? c->type : -1; }

int CONTAINER_ItemType(CapContainer* c) { return Valid(c) ? ItemTypeOf(c) : -1; }

int CONTAINER_ItemCount(CapContainer* c) { return Valid(c) ? Count(c) : -1; }

double CONTAINER_FloatValue(CapContainer* c, int index) { return Valid(c) ? Value(c, index) : -1; }

// The -1 of a failed read survives the rounding, so the integer readers signal failure just as the
// floating-point ones do.
int CONTAINER_IntValue(CapContainer* c, int index) { return RoundToInt(CONTAINER_FloatValue(c, index)); }

double CONTAINER_FloatMinValue(CapContainer* c) { return Extreme(c, false); }

double CONTAINER_FloatMaxValue(CapContainer* c) { return Extreme(c, true); }

int CONTAINER_IntMinValue(CapContainer* c) { return RoundToInt(CONTAINER_FloatMinValue(c)); }

int CONTAINER_IntMaxValue(CapContainer* c) { return RoundToInt(CONTAINER_FloatMaxValue(c)); }

double CONTAINER_FloatStepSize(CapContainer* c) {
  return Valid(c) && c->type == TWON_RANGE ? RangeField(c, 10) : -1;
}

int CONTAINER_IntStepSize(CapContainer* c) { return RoundToInt(CONTAINER_FloatStepSize(c)); }

// The first offset is the enumeration's index, the second the range's value. The default pair is
// 10 and 14: an enumeration puts current before default, a range puts default first.
int CONTAINER_CurrentIndex(CapContainer* c) { return IndexOf(c, 6, 18); }

int CONTAINER_DefaultIndex(CapContainer* c) { return IndexOf(c, 10, 14); }

double CONTAINER_FloatCurrentValue(CapContainer* c) { return ChosenValue(c, 6, 18); }

double CONTAINER_FloatDefaultValue(CapContainer* c) { return ChosenValue(c, 10, 14); }

int CONTAINER_IntCurrentValue(CapContainer* c) { return RoundToInt(CONTAINER_FloatCurrentValue(c)); }

int CONTAINER_IntDefaultValue(CapContainer* c) { return RoundToInt(CONTAINER_FloatDefaultValue(c)); }

int CONTAINER_FindValue(CapContainer* c, double number) {
  if (!Valid(c)) return -1;
  if (c->type == TWON_RANGE) return RangeIndexOf(c, number);
  // Searching from the end makes duplicates answer the highest index. The comparison is exact, so
  // a FIX32 item that was stored from 0.1 is not found by searching for 0.1.
  for (int i = Count(c) - 1; i >= 0; --i)
    if (Value(c, i) == number) return i;
  return -1;
}

int CONTAINER_ContainsValue(CapContainer* c, int number) { return CONTAINER_FindValue(c, number) >= 0 ? 1 : 0; }

int CONTAINER_ContainsFloatValue(CapContainer* c, double number) {
  return CONTAINER_FindValue(c, number) >= 0 ? 1 : 0;
}

void* CONTAINER_ItemAddress(CapContainer* c, int index) {
  // Range items are computed, so they have no address.
  if (!Valid(c) || c->type == TWON_RANGE) return nullptr;
  int count = Count(c);
  if (count <= 0) return nullptr;
  // An index outside the items is clamped, not refused. The pointer leads into the locked block
  // and is void once the container is freed or an insertion moves the block.
  if (index < 0) index = 0;
  if (index > count - 1) index = count - 1;
  return ItemPointer(c, index);
}

void CONTAINER_ValueText(CapContainer* c, int index, char* buffer) {
  if (!buffer) return;
  // Set first so that every early return leaves a terminated, empty text.
  buffer[0] = 0;
  if (!Valid(c)) return;
  int itemType = ItemTypeOf(c);
  // Relies on the numeric types having the lowest TWTY values; BOOL lies among them but is written
  // as a word.
  bool numeric = itemType <= TWTY_FIX32 && itemType != TWTY_BOOL;
  if (c->type == TWON_RANGE) {
    int count = Count(c);
    if (count <= 0) return;
    double v = Value(c, index < 0 ? 0 : (index >= count ? count - 1 : index));
    if (numeric) std::snprintf(buffer, kContainerTextSize, "%g", v);
    if (itemType == TWTY_BOOL) std::snprintf(buffer, kContainerTextSize, "%s", v != 0 ? "TRUE" : "FALSE");
    return;
  }
  auto* item = static_cast<const uint8_t*>(CONTAINER_ItemAddress(c, index));
  if (!item) return;
  if (numeric) {
    std::snprintf(buffer, kContainerTextSize, "%g", TwainItemNumber(item, itemType));
    return;
  }
  size_t keep = 0;  // characters kept including the terminator
  switch (itemType) {
    case TWTY_BOOL: std::snprintf(buffer, kContainerTextSize, "%s", ReadLe16(item) ? "TRUE" : "FALSE"); return;
    case TWTY_FRAME: {
      TW_FRAME f;
      std::memcpy(&f, item, sizeof f);
      std::snprintf(buffer, kContainerTextSize, "{%g, %g, %g, %g}", Fix32ToDouble(f.Left), Fix32ToDouble(f.Top),
                    Fix32ToDouble(f.Right), Fix32ToDouble(f.Bottom));
      return;
    }
    case TWTY_STR32: keep = 33; break;
    case TWTY_STR64: keep = 65; break;
    case TWTY_STR128: keep = 129; break;
    case TWTY_STR255: keep = 256; break;
    case TWTY_STR1024: keep = 1024; break;
    default: return;
  }
  // The length is bounded by the type, so an item without a terminator is not read past its text.
  // The largest keep is 1024, so n is at most 1023 and the terminator still fits the buffer.
  size_t n = strnlen(reinterpret_cast<const char*>(item), keep - 1);
  std::memcpy(buffer, item, n);
  buffer[n] = 0;
}

const char* CONTAINER_StringValue(CapContainer* c, int index) {
  // The next call on the same thread overwrites the text, so callers copy what they want to keep.
  // A failed read gives an empty string, never null.
  thread_local char text[kContainerTextSize + 1];
  CONTAINER_ValueText(c, index, text);
  return text;
}

int CONTAINER_SetCurrentIndex(CapContainer* c, int index) { return SetIndex(c, index, 6, 18); }

int CONTAINER_SetDefaultIndex(CapContainer* c, int index) { return SetIndex(c, index, 10, 14); }

int CONTAINER_SetCurrentValue(CapContainer* c, double number) {
  int i = CONTAINER_FindValue(c, number);
  // A value that is not among the items is refused. An array may contain it and still gets 0, as
  // SetIndex rejects that layout.
  return i < 0 ? 0 : CONTAINER_SetCurrentIndex(c, i);
}

int CONTAINER_SetDefaultValue(CapContainer* c, double number) {
  int i = CONTAINER_FindValue(c, number);
  return i < 0 ? 0 : CONTAINER_SetDefaultIndex(c, i);
}

int CONTAINER_SetFrame(CapContainer* c, int index, double left, double top, double right, double bottom) {
  if (!Valid(c) || c->type == TWON_RANGE || ItemTypeOf(c) != TWTY_FRAME) return 0;
  if (index < 0 || index >= Count(c)) return 0;
  TW_FRAME f{DoubleToFix32(left), DoubleToFix32(top), DoubleToFix32(right), DoubleToFix32(bottom)};
  // Copied bytewise because items may lie at addresses that are not aligned for the structure.
  std::memcpy(ItemPointer(c, index), &f, sizeof f);
  return 1;
}

int CONTAINER_DeleteItem(CapContainer* c, int index) {
  if (!Valid(c) || !IsListLayout(c->type)) return 0;
  int count = Count(c);
  if (index < 0 || index >= count) return 0;
  size_t itemSize = TwtyItemSize(ItemTypeOf(c));
  uint8_t* at = ItemPointer(c, index);
  // The regions overlap, hence memmove. Deleting item 1 of 5 moves 5 - 1 - 1 = 3 items down;
  // deleting the last moves none. The block keeps its size.
  std::memmove(at, at + itemSize, (count - 1 - index) * itemSize);
  WriteLe32(c->data + 2, static_cast<uint32_t>(count - 1));
  return 1;
}

int CONTAINER_InsertValue(CapContainer* c, int index, double number) {
  if (!Valid(c) || !IsListLayout(c->type)) return 0;
  int count = Count(c);
  // The new count must still fit an int; Count also reports this limit for anything larger.
  if (count == std::numeric_limits<int>::max()) return 0;
  // An index outside the list means append, where CONTAINER_DeleteItem would refuse it.
  if (index < 0 || index > count) index = count;
  int itemSize = TwtyItemSize(ItemTypeOf(c));
  uint64_t needed = LayoutSize(c->type, static_cast<uint64_t>(count) + 1, itemSize);
  uint64_t have = TwainBlockSize(c->handle);
  // A block of unknown size is taken to hold just its present items, so an insertion moves it to a
  // larger one.
  if (have == kTwainSizeUnknown) have = LayoutSize(c->type, static_cast<uint64_t>(count), itemSize);
  if (have < needed && TwainMemoryIsManagers()) {
    // The manager's memory cannot grow in place: a larger block takes the
    // items, with room for more as the block is likely to grow again.
    HGLOBAL grown = TwainAlloc(needed + 128);
    auto* data = static_cast<uint8_t*>(TwainLock(grown));
    if (!data) {
      TwainFree(grown);
      return 0;
    }
    std::memcpy(data, c->data, static_cast<size_t>(LayoutSize(c->type, static_cast<uint64_t>(count), itemSize)));
    TwainUnlock(c->handle);
    // The old block is given up only after its contents were copied. If it was only lent, it stays
    // with the caller, and the container owns the new one from here on.
    if (c->owned) TwainFree(c->handle);
    c->handle = grown;
    c->data = data;
    c->owned = true;
  } else if (have < needed) {
    // Grow with room for more items, as the block is likely to grow again.
    GlobalUnlock(c->handle);
    // The block was unlocked first because GlobalReAlloc cannot move a locked one. Its old address
    // is void afterwards and has to be fetched again.
    HGLOBAL grown = GlobalReAlloc(c->handle, static_cast<SIZE_T>(needed + 128), GMEM_MOVEABLE);
    if (!grown) {
      // A failed reallocation leaves the old block intact; it is locked again because the
      // container promises a locked block while it lives.
      c->data = static_cast<uint8_t*>(GlobalLock(c->handle));
      return 0;
    }
    auto* data = static_cast<uint8_t*>(GlobalLock(grown));
    if (!data) {
      c->handle = grown;
      c->data = static_cast<uint8_t*>(GlobalLock(c->handle));
      return 0;
    }
    c->handle = grown;
    c->data = data;
  }
  WriteLe32(c->data + 2, static_cast<uint32_t>(count + 1));
  // Computed only now, since growing may have replaced c->data.
  uint8_t* at = ItemPointer(c, index);
  // Inserting at 1 into 4 items moves 3 up; appending moves none.
  std::memmove(at + itemSize, at, static_cast<size_t>(count - index) * itemSize);
  // Zeroed first, so an item of a non-numeric type, which WriteItem skips, starts out as an empty
  // text or a zero frame.
  std::memset(at, 0, itemSize);
  WriteItem(at, ItemTypeOf(c), number);
  return 1;
}
