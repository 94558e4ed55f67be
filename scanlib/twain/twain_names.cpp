// Name tables of TWAIN values, built from the value lists of the TWAIN
// definitions so that each name is written once.
#include "scanlib/twain/twain_names.h"

#include <cstdio>
#include <cstring>

namespace {

// Turns TWAIN numbers into names for the log. The list macros expand into constant tables that
// Find searches from the start, while item types index their own table directly. A value that is
// not found is formatted into a thread-local buffer of the function asked. Callers get a pointer
// to a literal or to that buffer, so they must not free it, and must copy the text to keep it past
// the next unknown value.
struct NamedValue {
  int value;
  const char* name;
};

// Stringizing the name keeps text and number together: an entry (TWRC_SUCCESS, 0) becomes {0,
// "TWRC_SUCCESS"}.
#define TWAIN_NAME_ENTRY(name, value) {value, #name},
constexpr NamedValue kTwrcNames[] = {TWAIN_TWRC_LIST(TWAIN_NAME_ENTRY)};
constexpr NamedValue kTwccNames[] = {TWAIN_TWCC_LIST(TWAIN_NAME_ENTRY)};
constexpr NamedValue kMsgNames[] = {TWAIN_MSG_LIST(TWAIN_NAME_ENTRY)};
constexpr NamedValue kDatNames[] = {TWAIN_DAT_LIST(TWAIN_NAME_ENTRY)};
constexpr NamedValue kTweiNames[] = {TWAIN_TWEI_LIST(TWAIN_NAME_ENTRY)};
constexpr NamedValue kCapNames[] = {TWAIN_CAP_LIST(TWAIN_NAME_ENTRY)};
#undef TWAIN_NAME_ENTRY

// Stops the build when the list gains or loses an entry, so the count here has to change with it.
static_assert(sizeof kTwrcNames / sizeof kTwrcNames[0] == 12, "return codes 0 to 11");
static_assert(sizeof kCapNames / sizeof kCapNames[0] == 144, "CAP_XFERCOUNT to ICAP_SUPPORTEDEXTIMAGEINFO");

// The lowercase item type names of the log; the last three are marked as
// types the library does not read.
constexpr const char* kTwtyNames[] = {"int8",  "int16",  "int32",  "uint8",  "uint16",   "uint32",
                                      "bool",  "fix32",  "frame",  "str32",  "str64",    "str128",
                                      "str255", "str1024?", "uni512?", "handle"};
// The position in the table is the item type, so order matters, and the size must match the bound
// of 16 in TwtyName.
static_assert(sizeof kTwtyNames / sizeof kTwtyNames[0] == 16, "item types 0 to 15");

// N is deduced, so the table must be passed as an array and not as a pointer. If a value occurs
// twice, the first entry wins; null tells the caller to build a text.
template <size_t N>
const char* Find(const NamedValue (&table)[N], int value) {
  for (const NamedValue& entry : table)
    if (entry.value == value) return entry.name;
  return nullptr;
}

// Each function has its own buffer per thread for unknown values.
struct UnknownBuffer {
  // The longest text fits: "MSG_CUSTOMBASE+" with ten digits and the terminator takes 26 bytes.
  char text[40];
};

}  // namespace

const char* TwrcName(int code) {
  if (const char* name = Find(kTwrcNames, code)) return name;
  thread_local UnknownBuffer b;
  std::snprintf(b.text, sizeof b.text, "TWRC_ RC=%d??", code);
  return b.text;
}

const char* TwccName(int code) {
  if (const char* name = Find(kTwccNames, code)) return name;
  thread_local UnknownBuffer b;
  std::snprintf(b.text, sizeof b.text, "*****CC:0x%04x", code);
  return b.text;
}

const char* MsgName(int message) {
  if (const char* name = Find(kMsgNames, message)) return name;
  thread_local UnknownBuffer b;
  // Custom messages are shown as an offset from the base: MSG_CUSTOMBASE + 3 gives
  // "MSG_CUSTOMBASE+3". Lower unknown values appear in hexadecimal.
  if (message < MSG_CUSTOMBASE)
    std::snprintf(b.text, sizeof b.text, "MSG_0x%04X", message);
  else
    std::snprintf(b.text, sizeof b.text, "MSG_CUSTOMBASE+%u", static_cast<unsigned>(message - MSG_CUSTOMBASE));
  return b.text;
}

// Relies on the table names and both fallback texts starting with the four characters "MSG_". For
// an unknown message the result points into MsgName's buffer and lives only as long as that text.
const char* MsgShortName(int message) { return MsgName(message) + 4; }

const char* DatName(int dat) {
  if (const char* name = Find(kDatNames, dat)) return name;
  thread_local UnknownBuffer b;
  std::snprintf(b.text, sizeof b.text, "DAT_0x%04X", dat);
  return b.text;
}

const char* TwtyName(int itemType) {
  // Both ends are checked before indexing, so a negative type also gets the fallback text.
  if (itemType >= 0 && itemType < 16) return kTwtyNames[itemType];
  thread_local UnknownBuffer b;
  std::snprintf(b.text, sizeof b.text, "TWTY_0x%x?", itemType);
  return b.text;
}

const char* TweiName(int code) {
  if (const char* name = Find(kTweiNames, code)) return name;
  thread_local UnknownBuffer b;
  std::snprintf(b.text, sizeof b.text, "TWEI_%04x", code);
  return b.text;
}

const char* CapName(int capability) {
  if (const char* name = Find(kCapNames, capability)) return name;
  thread_local UnknownBuffer b;
  std::snprintf(b.text, sizeof b.text, "CAP_0x%04x", capability);
  return b.text;
}
