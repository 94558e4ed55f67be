// Capability containers: blocks in the four TWAIN layouts (array,
// enumeration, one value, range) wrapped in a CapContainer that keeps the
// block locked while it lives. The blocks are the TWAIN memory of the session
// (twain_memory.h): the manager's when it handed out its entry points, else
// movable global memory.
//
//   Life:    CONTAINER_Wrap, CONTAINER_OneValue, CONTAINER_Free,
//            CONTAINER_Release, CONTAINER_Handle
//   Reads:   CONTAINER_Format, CONTAINER_ItemType, CONTAINER_ItemCount,
//            CONTAINER_FloatValue, CONTAINER_IntValue, CONTAINER_Float/IntMinValue,
//            CONTAINER_Float/IntMaxValue, CONTAINER_Float/IntStepSize,
//            CONTAINER_CurrentIndex, CONTAINER_DefaultIndex,
//            CONTAINER_Float/IntCurrentValue, CONTAINER_Float/IntDefaultValue,
//            CONTAINER_FindValue, CONTAINER_ContainsValue,
//            CONTAINER_ContainsFloatValue, CONTAINER_ItemAddress,
//            CONTAINER_ValueText, CONTAINER_StringValue
//   Edits:   CONTAINER_SetCurrentIndex, CONTAINER_SetDefaultIndex,
//            CONTAINER_SetCurrentValue, CONTAINER_SetDefaultValue,
//            CONTAINER_SetFrame, CONTAINER_DeleteItem, CONTAINER_InsertValue
//   Numbers: TwtyItemSize, Fix32ToDouble, DoubleToFix32, RoundToInt
//
// Every function accepts a null, freed or foreign pointer and then answers -1,
// 0 or null: a container counts only while it is in the table of live
// containers, so a freed record is never read. Wrapping checks that the block
// holds the header and NumItems items of the item type. A range's item count
// is (Max - Min) / Step + 1 (a step of 0 counts as 1), never below 0 and never
// above kMaxRangeItems, so a tiny step or a minimum above the maximum cannot
// make a caller walk billions of items.
#pragma once

#include <windows.h>

#include <twain.h>

constexpr uint32_t kContainerTag = 0xFADE3210u;
constexpr uint32_t kContainerFreedTag = 0xFFFFFFFFu;
// Largest item count a range reports (about a million items).
constexpr int kMaxRangeItems = 1 << 20;
// Text buffers of CONTAINER_ValueText.
constexpr int kContainerTextSize = 1024;

struct CapContainer {
  uint32_t tag;
  int32_t type;       // TWON_ARRAY, TWON_ENUMERATION, TWON_ONEVALUE, TWON_RANGE
  HGLOBAL handle;     // the block; owned unless wrapped for a look only
  uint8_t* data;      // the block, locked while the container lives
  bool owned;
};

// Size of one item of a TWAIN item type; 0 above TWTY_HANDLE.
int TwtyItemSize(int itemType);
// Whole + Frac / 65536, exact.
double Fix32ToDouble(TW_FIX32 value);
// Rounds half away from zero and saturates to the signed 32-bit range.
TW_FIX32 DoubleToFix32(double value);
// Rounds half away from zero, saturating at the int range (NaN gives 0).
int RoundToInt(double value);

// Life. Wrap takes the caller's handle either way: a block that cannot be
// locked or is too small for its layout is unlocked and freed.
CapContainer* CONTAINER_Wrap(int type, HGLOBAL handle);
// Wraps a block the caller keeps: nothing is freed on failure, and the
// container must be given back with CONTAINER_Release.
CapContainer* WrapContainerForLook(int type, HGLOBAL handle);
// A new one-value container of the item type holding number (integer types
// truncated, FIX32 rounded), in session memory; the caller frees it. Null
// when memory is short.
CapContainer* CONTAINER_OneValue(int itemType, double number);
// Free unlocks and frees the block and the container; Release unlocks and
// forgets the container, leaving the block to whoever holds its handle. Both
// answer 0 and ignore a pointer that is no live container.
int CONTAINER_Free(CapContainer* c);
int CONTAINER_Release(CapContainer* c);
// The block's handle (the container keeps owning it); null for no container.
HGLOBAL CONTAINER_Handle(CapContainer* c);
// Whether a pointer is a live container.
bool IsValidContainer(const CapContainer* c);

// Reads; -1 for no container or a read that does not apply to the layout.
int CONTAINER_Format(CapContainer* c);
int CONTAINER_ItemType(CapContainer* c);
int CONTAINER_ItemCount(CapContainer* c);
double CONTAINER_FloatValue(CapContainer* c, int index);
int CONTAINER_IntValue(CapContainer* c, int index);
double CONTAINER_FloatMinValue(CapContainer* c);
double CONTAINER_FloatMaxValue(CapContainer* c);
int CONTAINER_IntMinValue(CapContainer* c);
int CONTAINER_IntMaxValue(CapContainer* c);
double CONTAINER_FloatStepSize(CapContainer* c);
int CONTAINER_IntStepSize(CapContainer* c);
int CONTAINER_CurrentIndex(CapContainer* c);
int CONTAINER_DefaultIndex(CapContainer* c);
double CONTAINER_FloatCurrentValue(CapContainer* c);
double CONTAINER_FloatDefaultValue(CapContainer* c);
int CONTAINER_IntCurrentValue(CapContainer* c);
int CONTAINER_IntDefaultValue(CapContainer* c);
int CONTAINER_FindValue(CapContainer* c, double number);
int CONTAINER_ContainsValue(CapContainer* c, int number);
int CONTAINER_ContainsFloatValue(CapContainer* c, double number);
void* CONTAINER_ItemAddress(CapContainer* c, int index);
// The item as text into a buffer of kContainerTextSize characters.
void CONTAINER_ValueText(CapContainer* c, int index, char* buffer);
// The same text in a buffer of 1025 characters kept per thread.
const char* CONTAINER_StringValue(CapContainer* c, int index);

// Edits; 1 on success, 0 otherwise.
int CONTAINER_SetCurrentIndex(CapContainer* c, int index);
int CONTAINER_SetDefaultIndex(CapContainer* c, int index);
int CONTAINER_SetCurrentValue(CapContainer* c, double number);
int CONTAINER_SetDefaultValue(CapContainer* c, double number);
int CONTAINER_SetFrame(CapContainer* c, int index, double left, double top, double right, double bottom);
int CONTAINER_DeleteItem(CapContainer* c, int index);
int CONTAINER_InsertValue(CapContainer* c, int index, double number);
