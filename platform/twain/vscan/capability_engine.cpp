// The virtual scanner's capability engine (see capability_engine.h).
//
// Containers are built in global memory in the TWAIN layouts: one value
// (the item in a 32-bit field when it has at most 4 bytes), enumeration,
// array and range. MSG_SET takes a one value (checked against the items or
// the range; "Nearest" snaps with TWRC_CHECKSTATUS), or an enumeration or
// array that narrows the items, as drivers do.
#include "capability_engine.h"
#include "handle_memory.h"

#include <windows.h>

#include <strings.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace vscan {
namespace {

// The TWTY_ codes run in order: numbers up to TWTY_FIX32 (7), TWTY_FRAME (8), then the strings
// TWTY_STR32 to TWTY_STR1024 (9 to 13). A frame is therefore neither text nor number, and callers
// treat it as a third case.
bool IsText(int type) { return type >= TWTY_STR32 && type <= TWTY_STR1024; }
bool IsNumber(int type) { return type <= TWTY_FIX32; }

// A number as a whole number, held to what a long long holds (a profile may
// write any number; converting one beyond that range is undefined). The
// item types' fields then take its low bits.
long long WholeNumber(double x) {
  // LLONG_MAX has no exact double, so the literal rounds up to 2^63, one past the largest long
  // long. That is why the test below is >= and not >: 2^63 itself must not reach the cast.
  constexpr double kLimit = 9223372036854775807.0;  // 2^63, as a double
  if (std::isnan(x)) return 0;
  if (x >= kLimit) return LLONG_MAX;
  if (x <= -kLimit) return LLONG_MIN;
  return static_cast<long long>(x);
}

TW_FIX32 ToFix32(double x) {
  long long n = WholeNumber(std::round(x * 65536.0));
  TW_FIX32 f;
  f.Whole = static_cast<TW_INT16>(n >> 16);
  f.Frac = static_cast<TW_UINT16>(n & 0xFFFF);
  return f;
}

double FromFix32(TW_FIX32 f) { return f.Whole + f.Frac / 65536.0; }

// The item as its bytes (item size) or as a 32-bit field.
void WriteItem(uint8_t* p, int type, const CapItem& item, bool field32) {
  long long x = WholeNumber(item.number);
  uint32_t field = 0;
  switch (type) {
    // Signed types are widened with their sign, so an INT8 of -1 fills the whole 32-bit field as
    // 0xFFFFFFFF; the unsigned types below are filled up with zeros.
    case TWTY_INT8: field = static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(x))); break;
    case TWTY_INT16: field = static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(x))); break;
    case TWTY_INT32: field = static_cast<uint32_t>(static_cast<int32_t>(x)); break;
    case TWTY_UINT8: field = static_cast<uint8_t>(x); break;
    case TWTY_UINT16:
    case TWTY_BOOL: field = static_cast<uint16_t>(x); break;
    case TWTY_UINT32: field = static_cast<uint32_t>(x); break;
    case TWTY_FIX32: {
      TW_FIX32 f = ToFix32(item.number);
      // TW_FIX32 goes in as its own four bytes, Whole before Frac. It must not pass through an
      // integer conversion, which would lose the fraction.
      std::memcpy(&field, &f, 4);
      break;
    }
    // A frame is four TW_FIX32 in a row, 16 bytes, written straight to the block because it cannot
    // pass through `field`; `field32` has no effect here.
    case TWTY_FRAME:
      for (int i = 0; i < 4; ++i) {
        TW_FIX32 f = ToFix32(item.frame[i]);
        std::memcpy(p + 4 * i, &f, 4);
      }
      return;
    default:
      if (IsText(type)) {
        int size = TwainItemSize(type);
        // The whole item is cleared first and at most size - 1 characters are copied, so the text
        // in the block ends with a zero even when it had to be cut, and no stale bytes follow it.
        std::memset(p, 0, static_cast<size_t>(size));
        std::strncpy(reinterpret_cast<char*>(p), item.text.c_str(), static_cast<size_t>(size - 1));
      }
      return;
  }
  // A list item takes just its own 1, 2 or 4 bytes, which are the low bytes of `field` since the
  // host is little-endian. With `field32` all four are written, as one values and ranges need.
  std::memcpy(p, &field, field32 ? 4 : static_cast<size_t>(TwainItemSize(type)));
}

// The reverse of WriteItem. It reads just the item's own bytes, so it serves both packed list
// items and 32-bit fields, whose low bytes come first. The caller must have checked that the block
// holds them. Values are copied with memcpy because an item often sits unaligned, such as at
// offset 2 of a one value.
CapItem ReadItem(const uint8_t* p, int type) {
  CapItem item;
  switch (type) {
    case TWTY_INT8: item.number = static_cast<int8_t>(*p); break;
    case TWTY_UINT8: item.number = *p; break;
    case TWTY_INT16: { int16_t v; std::memcpy(&v, p, 2); item.number = v; break; }
    case TWTY_UINT16:
    case TWTY_BOOL: { uint16_t v; std::memcpy(&v, p, 2); item.number = v; break; }
    case TWTY_INT32: { int32_t v; std::memcpy(&v, p, 4); item.number = v; break; }
    case TWTY_UINT32: { uint32_t v; std::memcpy(&v, p, 4); item.number = v; break; }
    case TWTY_FIX32: { TW_FIX32 f; std::memcpy(&f, p, 4); item.number = FromFix32(f); break; }
    case TWTY_FRAME:
      for (int i = 0; i < 4; ++i) {
        TW_FIX32 f;
        std::memcpy(&f, p + 4 * i, 4);
        item.frame[i] = FromFix32(f);
      }
      break;
    default:
      // A text that fills its item without a closing zero ends at the item size instead of running
      // into what follows.
      if (IsText(type)) item.text.assign(reinterpret_cast<const char*>(p), strnlen(reinterpret_cast<const char*>(p), TwainItemSize(type)));
  }
  return item;
}

CapItem ParseItem(const std::string& text, int type) {
  CapItem item;
  if (IsText(type)) {
    item.text = text;
  } else if (type == TWTY_FRAME) {
    // Frames are written as four numbers parted by blanks, such as "0 0 8.5 11". With fewer
    // numbers the remaining sides keep what CapItem starts with.
    std::sscanf(text.c_str(), "%lf %lf %lf %lf", &item.frame[0], &item.frame[1], &item.frame[2], &item.frame[3]);
  } else {
    TW_UINT32 named = 0;
    char* end = nullptr;
    double v = std::strtod(text.c_str(), &end);
    // The text counts as a number only if strtod used all of it: "300" does, while "300x" goes on
    // to the lookup of constant names. If that fails too, the item keeps its initial number.
    if (end && *end == 0 && !text.empty()) item.number = v;
    else if (ConstantValue(text, named)) item.number = named;
  }
  return item;
}

// Numbers match within 1e-4 because a TW_FIX32 moves in steps of 1/65536, about 0.000015. An
// application's 8.27 comes back as about 8.270004 and must still match the 8.27 of a profile.
bool SameItem(const CapItem& a, const CapItem& b, int type) {
  if (IsText(type)) return a.text == b.text;
  if (type == TWTY_FRAME) {
    for (int i = 0; i < 4; ++i)
      if (std::fabs(a.frame[i] - b.frame[i]) > 1e-4) return false;
    return true;
  }
  return std::fabs(a.number - b.number) < 1e-4;
}

std::string ItemText(const CapItem& item, int type) {
  char text[160];
  // Text returns before the buffer is used, so its length does not matter; the buffer takes at
  // most four short %g numbers.
  if (IsText(type)) return "\"" + item.text + "\"";
  if (type == TWTY_FRAME)
    std::snprintf(text, sizeof text, "{%g, %g, %g, %g}", item.frame[0], item.frame[1], item.frame[2], item.frame[3]);
  else
    std::snprintf(text, sizeof text, "%g", item.number);
  return text;
}

// Gives the first match or -1. It serves the item lists as well as the refuse list, so both follow
// the tolerance of SameItem.
int IndexOf(const std::vector<CapItem>& items, const CapItem& v, int type) {
  for (size_t i = 0; i < items.size(); ++i)
    if (SameItem(items[i], v, type)) return static_cast<int>(i);
  return -1;
}

HGLOBAL Alloc(size_t size) { return MemAlloc(size); }

// A one-value block.
HGLOBAL OneValue(int type, const CapItem& item) {
  int size = TwainItemSize(type);
  // Two bytes of item type, then the item: 6 bytes for everything up to 4 bytes, which gets a full
  // 32-bit field, and 18 for a frame. The block passes to the application through hContainer, and
  // by the TWAIN rules the application frees it.
  HGLOBAL h = Alloc(size <= 4 ? 6 : static_cast<size_t>(size) + 2);
  auto* p = static_cast<uint8_t*>(MemLock(h));
  if (!p) return h;
  TW_UINT16 t = static_cast<TW_UINT16>(type);
  std::memcpy(p, &t, 2);
  WriteItem(p + 2, type, item, size <= 4);
  MemUnlock(h);
  return h;
}

HGLOBAL List(const CapValue& v, bool enumeration) {
  int size = TwainItemSize(v.itemType);
  // An enumeration has type (2), count (4), current index (4) and default index (4) before its
  // items; an array has just type and count. Six TW_FIX32 resolutions thus take 14 + 24 = 38
  // bytes.
  size_t header = enumeration ? 14 : 6;
  HGLOBAL h = Alloc(header + v.items.size() * static_cast<size_t>(size));
  auto* p = static_cast<uint8_t*>(MemLock(h));
  if (!p) return h;
  TW_UINT16 t = v.itemType;
  TW_UINT32 n = static_cast<TW_UINT32>(v.items.size());
  std::memcpy(p, &t, 2);
  std::memcpy(p + 2, &n, 4);
  if (enumeration) {
    int cur = IndexOf(v.items, v.current, v.itemType);
    int def = IndexOf(v.items, v.defaultValue, v.itemType);
    // TWAIN wants positions here, not values. A current or default value that is not among the
    // items, for instance a default cut out by a narrowing MSG_SET, is reported as index 0.
    TW_UINT32 c = static_cast<TW_UINT32>(cur < 0 ? 0 : cur), d = static_cast<TW_UINT32>(def < 0 ? 0 : def);
    std::memcpy(p + 6, &c, 4);
    std::memcpy(p + 10, &d, 4);
  }
  for (size_t i = 0; i < v.items.size(); ++i) WriteItem(p + header + i * size, v.itemType, v.items[i], false);
  MemUnlock(h);
  return h;
}

// TW_RANGE: the item type, then minimum, maximum, step, default and current
// each in a 32-bit field. Only numbers fit those fields, so a range of frames
// or texts gets no block (the profile loader refuses such a capability).
constexpr size_t kRangeBytes = 2 + 5 * 4;

HGLOBAL Range(const CapValue& v) {
  // Handle turns this null into TWCC_BADVALUE for a range.
  if (!IsNumber(v.itemType)) return nullptr;
  HGLOBAL h = Alloc(kRangeBytes);
  auto* p = static_cast<uint8_t*>(MemLock(h));
  if (!p) return h;
  TW_UINT16 t = v.itemType;
  std::memcpy(p, &t, 2);
  CapItem fields[5];
  fields[0].number = v.min;
  fields[1].number = v.max;
  fields[2].number = v.step;
  fields[3] = v.defaultValue;
  fields[4] = v.current;
  // The fields land at offsets 2, 6, 10, 14 and 18. Handle reads the current value of a range back
  // from offset 18, so this order and that offset belong together.
  for (int i = 0; i < 5; ++i) WriteItem(p + 2 + 4 * i, v.itemType, fields[i], true);
  MemUnlock(h);
  return h;
}

// True when the application's container block holds `bytes` bytes.
bool Holds(HGLOBAL h, size_t bytes) { return MemHolds(h, bytes); }

// The bytes a container of `kind` with `count` items of `type` takes.
size_t ContainerBytes(TW_UINT16 kind, int type, size_t count) {
  size_t size = static_cast<size_t>(TwainItemSize(type));
  switch (kind) {
    // Even a one-byte item needs the full 32-bit field, so the least is 6 bytes; a frame needs 18.
    case TWON_ONEVALUE: return 2 + (size < 4 ? 4 : size);
    case TWON_RANGE: return kRangeBytes;
    case TWON_ENUMERATION: return 14 + count * size;
    case TWON_ARRAY: return 6 + count * size;
  }
  // Zero marks an unknown container kind. Callers must test for it before asking Holds, since it
  // is no real size.
  return 0;
}

// The capabilities a plain device answers; the profile adds and overrides.
std::vector<CapabilitySpec> BuiltIn(const Profile& p) {
  auto spec = [](TW_UINT16 cap, TW_UINT16 type, TW_UINT16 kind, std::vector<std::string> values, std::string current,
                 std::string def = "") {
    CapabilitySpec s;
    s.cap = cap;
    s.itemType = type;
    s.kind = kind;
    s.values = std::move(values);
    s.current = current;
    // Without a default of its own, a capability resets to the value it starts with.
    s.defaultValue = def.empty() ? current : def;
    return s;
  };
  auto range = [](TW_UINT16 cap, TW_UINT16 type, const char* min, const char* max, const char* step, const char* cur) {
    CapabilitySpec s;
    s.cap = cap;
    s.itemType = type;
    s.kind = TWON_RANGE;
    s.min = min;
    s.max = max;
    s.step = step;
    s.current = s.defaultValue = cur;
    return s;
  };
  std::vector<std::string> mechanisms;
  for (const std::string& m : p.mechanisms) {
    if (strcasecmp(m.c_str(), "native") == 0) mechanisms.push_back("0");
    if (strcasecmp(m.c_str(), "file") == 0) mechanisms.push_back("1");
    if (strcasecmp(m.c_str(), "memory") == 0) mechanisms.push_back("2");
  }
  // The enumeration of transfer mechanisms must have an item, so a profile that names none of the
  // three known ones gets native transfer.
  if (mechanisms.empty()) mechanisms.push_back("0");
  std::vector<std::string> boolBoth{"0", "1"};
  // Values are texts, as in a profile, so that Merge can replace them and FromSpec parses both
  // alike. An empty value list means MSG_SET does not check against items, as for CAP_XFERCOUNT.
  // The order counts: the read-only marks below pick entries 5 and 8 by position, so a new entry
  // goes after those or the positions must change with it.
  std::vector<CapabilitySpec> out{
      spec(CAP_XFERCOUNT, TWTY_INT16, TWON_ONEVALUE, {}, "-1"),
      spec(CAP_FEEDERENABLED, TWTY_BOOL, TWON_ONEVALUE, p.feeder ? boolBoth : std::vector<std::string>{"0"},
           p.feeder ? "1" : "0"),
      spec(CAP_AUTOFEED, TWTY_BOOL, TWON_ONEVALUE, boolBoth, "0"),
      spec(CAP_AUTOSCAN, TWTY_BOOL, TWON_ONEVALUE, boolBoth, "0"),
      spec(CAP_INDICATORS, TWTY_BOOL, TWON_ONEVALUE, boolBoth, "1"),
      spec(CAP_DUPLEX, TWTY_UINT16, TWON_ONEVALUE, {}, p.duplex ? "1" : "0"),
      spec(CAP_DUPLEXENABLED, TWTY_BOOL, TWON_ONEVALUE, p.duplex ? boolBoth : std::vector<std::string>{"0"}, "0"),
      spec(CAP_EXTENDEDCAPS, TWTY_UINT16, TWON_ARRAY, {}, ""),
      spec(CAP_SUPPORTEDCAPS, TWTY_UINT16, TWON_ARRAY, {}, ""),
      spec(ICAP_XFERMECH, TWTY_UINT16, TWON_ENUMERATION, mechanisms, "0"),
      spec(ICAP_UNITS, TWTY_UINT16, TWON_ENUMERATION, {"0", "1", "2", "3", "4", "5", "6"}, "0"),
      spec(ICAP_XRESOLUTION, TWTY_FIX32, TWON_ENUMERATION, {"75", "100", "150", "200", "300", "600"}, "100"),
      spec(ICAP_YRESOLUTION, TWTY_FIX32, TWON_ENUMERATION, {"75", "100", "150", "200", "300", "600"}, "100"),
      range(ICAP_BRIGHTNESS, TWTY_FIX32, "-1000", "1000", "1", "0"),
      range(ICAP_CONTRAST, TWTY_FIX32, "-1000", "1000", "1", "0"),
      range(ICAP_THRESHOLD, TWTY_FIX32, "0", "255", "1", "128"),
      spec(ICAP_PIXELTYPE, TWTY_UINT16, TWON_ENUMERATION, {"0", "1", "2"}, "0"),
      spec(ICAP_BITDEPTH, TWTY_UINT16, TWON_ENUMERATION, {"1", "8", "24"}, "1"),
      spec(ICAP_COMPRESSION, TWTY_UINT16, TWON_ENUMERATION, {"0"}, "0"),
      range(ICAP_JPEGQUALITY, TWTY_INT16, "0", "100", "1", "75"),
      spec(ICAP_AUTOMATICBORDERDETECTION, TWTY_BOOL, TWON_ONEVALUE, boolBoth, "0"),
      spec(ICAP_AUTOMATICDESKEW, TWTY_BOOL, TWON_ONEVALUE, boolBoth, "0"),
      spec(ICAP_SUPPORTEDSIZES, TWTY_UINT16, TWON_ENUMERATION, {"0", "1", "3", "4"}, "0"),
      spec(ICAP_FRAMES, TWTY_FRAME, TWON_ONEVALUE, {}, "0 0 8.5 11"),
      spec(ICAP_LIGHTPATH, TWTY_UINT16, TWON_ENUMERATION, {"0", "1"}, "0"),
      spec(ICAP_ORIENTATION, TWTY_UINT16, TWON_ENUMERATION, {"0", "1", "2", "3"}, "0"),
      spec(ICAP_PIXELFLAVOR, TWTY_UINT16, TWON_ENUMERATION, {"0", "1"}, "0"),
      spec(ICAP_EXTIMAGEINFO, TWTY_BOOL, TWON_ONEVALUE, boolBoth, "0"),
  };
  out[5].readOnly = true;   // CAP_DUPLEX
  out[8].readOnly = true;   // CAP_SUPPORTEDCAPS
  // The device passes its page images through unchanged: it neither
  // straightens nor crops them, so it does not claim to. A profile section
  // over either makes it supported (the page images are then what such a
  // device delivers).
  for (CapabilitySpec& s : out)
    if (s.cap == ICAP_AUTOMATICBORDERDETECTION || s.cap == ICAP_AUTOMATICDESKEW) s.unsupported = true;
  return out;
}

CapValue FromSpec(const CapabilitySpec& s) {
  CapValue v;
  v.cap = s.cap;
  v.itemType = s.itemType;
  v.kind = s.kind;
  for (const std::string& t : s.values) v.items.push_back(ParseItem(t, s.itemType));
  // MSG_SET may narrow `items`, while `declared` keeps the full list that MSG_RESET restores and
  // later narrowings are checked against.
  v.declared = v.items;
  if (!s.min.empty()) v.min = ParseItem(s.min, s.itemType).number;
  if (!s.max.empty()) v.max = ParseItem(s.max, s.itemType).number;
  if (!s.step.empty()) v.step = ParseItem(s.step, s.itemType).number;
  // The starting value is the first one available of: the written current value, the first item,
  // the minimum, zero.
  v.current = !s.current.empty() ? ParseItem(s.current, s.itemType)
              : !v.items.empty()  ? v.items[0]
                                  : ParseItem(s.min.empty() ? "0" : s.min, s.itemType);
  v.defaultValue = !s.defaultValue.empty() ? ParseItem(s.defaultValue, s.itemType) : v.current;
  // A "*" refuses every value; other entries are parsed in the capability's item type and compared
  // by value.
  for (const std::string& t : s.refuse) {
    if (t == "*") v.refuseAll = true;
    else v.refuse.push_back(ParseItem(t, s.itemType));
  }
  v.refuseCc = s.refuseCc;
  v.nearest = s.nearest;
  v.readOnly = s.readOnly;
  v.noReset = s.noReset;
  v.unsupported = s.unsupported;
  return v;
}

// A profile section over a built-in capability: what it writes replaces.
CapabilitySpec Merge(CapabilitySpec base, const CapabilitySpec& over) {
  if (over.typeGiven) base.itemType = over.itemType;
  if (over.kindGiven) base.kind = over.kind;
  // A new item type drops the old values even when the section lists none, as they were written
  // for the old type.
  if (over.typeGiven || !over.values.empty()) base.values = over.values;
  if (!over.min.empty()) base.min = over.min;
  if (!over.max.empty()) base.max = over.max;
  if (!over.step.empty()) base.step = over.step;
  // A section that writes just a current value also moves the default. With current 200 over
  // ICAP_XRESOLUTION the six values stay, and MSG_RESET returns to 200 rather than to 100.
  if (!over.current.empty()) base.current = over.current;
  if (!over.defaultValue.empty()) base.defaultValue = over.defaultValue;
  else if (!over.current.empty()) base.defaultValue = over.current;
  if (over.typeGiven) {
    // A new item type: nothing of the built-in values fits it.
    base.current = over.current;
    base.defaultValue = over.defaultValue.empty() ? over.current : over.defaultValue;
  }
  // Unlike the values above, the refusal and behaviour settings are taken from the section as a
  // whole, whether or not it wrote them.
  base.refuse = over.refuse;
  base.refuseCc = over.refuseCc;
  base.nearest = over.nearest;
  // Read-only can be added but not removed, so a section over CAP_DUPLEX leaves it read-only.
  base.readOnly = base.readOnly || over.readOnly;
  base.noReset = over.noReset;
  base.unsupported = over.unsupported;
  return base;
}

}  // namespace

// Returns an empty text when the section is usable, else a message for the first problem found.
std::string CapabilityProblem(const CapabilitySpec& spec) {
  TW_UINT16 type = spec.itemType, kind = spec.kind;
  // A section may leave out its type or container, in which case Merge keeps the built-in ones;
  // the checks must judge that merged result. An empty profile will do, since types and kinds in
  // the table do not depend on it.
  for (const CapabilitySpec& b : BuiltIn(Profile{}))
    if (b.cap == spec.cap) {
      if (!spec.typeGiven) type = b.itemType;
      if (!spec.kindGiven) kind = b.kind;
    }
  auto named = [](const char* group, TW_UINT32 value) {
    // Without a group, or for a value without a name, the text is the number in hex.
    const char* name = group ? ConstantName(group, value) : nullptr;
    char number[16];
    std::snprintf(number, sizeof number, "0x%04x", static_cast<unsigned>(value));
    return std::string(name ? name : number);
  };
  std::string what = "capability " + named("CAP", spec.cap) + ": ";
  if (TwainItemSize(type) == 0) return what + "item type " + named(nullptr, type) + " is not a TWAIN type";
  if (kind != TWON_ONEVALUE && kind != TWON_ENUMERATION && kind != TWON_ARRAY && kind != TWON_RANGE)
    return what + "container " + named(nullptr, kind) + " is not a TWAIN container";
  if (kind == TWON_RANGE && !IsNumber(type)) return what + "a TWON_RANGE holds numbers only, not " + named("TWTY", type);
  return "";
}

void CapabilityEngine::Load(const Profile& profile) {
  std::vector<CapabilitySpec> specs = BuiltIn(profile);
  for (const CapabilitySpec& s : profile.capabilities) {
    bool merged = false;
    // Sections apply in order. A second section for the same capability merges over the result of
    // the first, even when the first one added a capability that is not built in.
    for (CapabilitySpec& b : specs)
      if (b.cap == s.cap) {
        b = Merge(b, s);
        merged = true;
      }
    if (!merged) specs.push_back(s);
  }
  caps_.clear();
  for (const CapabilitySpec& s : specs) caps_.push_back(FromSpec(s));
  // Filled last, because only now is it settled which capabilities the profile added or turned
  // off. The list goes into `declared` too, or a MSG_RESET would empty it.
  if (CapValue* supported = Find(CAP_SUPPORTEDCAPS)) {
    supported->items.clear();
    for (const CapValue& v : caps_) {
      if (v.unsupported) continue;
      CapItem item;
      item.number = v.cap;
      supported->items.push_back(item);
    }
    supported->declared = supported->items;
  }
}

// Also finds capabilities marked unsupported, so callers must check that themselves. The pointer
// goes into caps_ and holds until the next Load.
CapValue* CapabilityEngine::Find(TW_UINT16 cap) {
  for (CapValue& v : caps_)
    if (v.cap == cap) return &v;
  return nullptr;
}

const CapValue* CapabilityEngine::Find(TW_UINT16 cap) const {
  for (const CapValue& v : caps_)
    if (v.cap == cap) return &v;
  return nullptr;
}

bool CapabilityEngine::Supported(TW_UINT16 cap) const {
  const CapValue* v = Find(cap);
  return v && !v->unsupported;
}

// Gives the numeric value only, so it suits number and BOOL capabilities, not texts or frames.
double CapabilityEngine::Current(TW_UINT16 cap, double fallback) const {
  const CapValue* v = Find(cap);
  return v && !v->unsupported ? v->current.number : fallback;
}

// Describes the container of a request as text without changing it: a one value as it is, an
// enumeration as "{75*,=100,200}" with = before the current item and * after the default, an array
// in square brackets, a range as "(0..255)". A block that is missing or too small for its claims
// gives an empty text.
std::string CapabilityEngine::SetText(const TW_CAPABILITY* cap) {
  if (!cap || !cap->hContainer) return "";
  auto* p = static_cast<const uint8_t*>(MemLock(cap->hContainer));
  if (!p) return "";
  TW_UINT16 type = 0;
  if (Holds(cap->hContainer, 2)) std::memcpy(&type, p, 2);
  int size = TwainItemSize(type);
  TW_UINT32 count = 0;
  if ((cap->ConType == TWON_ENUMERATION || cap->ConType == TWON_ARRAY) && Holds(cap->hContainer, 6))
    std::memcpy(&count, p + 2, 4);
  // At most 64 items are shown, so the block is only checked for that many. The same limit on `n`
  // below must stay equal to this one, or the loop would read past what was checked.
  if (count > 64) count = 64;
  size_t need = ContainerBytes(cap->ConType, type, count);
  if (cap->ConType == TWON_RANGE && !IsNumber(type)) need = 0;
  std::string text;
  if (size > 0 && need > 0 && Holds(cap->hContainer, need)) {
    if (cap->ConType == TWON_ONEVALUE) {
      text = ItemText(ReadItem(p + 2, type), type);
    } else if (cap->ConType == TWON_ENUMERATION || cap->ConType == TWON_ARRAY) {
      bool e = cap->ConType == TWON_ENUMERATION;
      TW_UINT32 n, cur = 0, def = 0;
      std::memcpy(&n, p + 2, 4);
      if (e) {
        std::memcpy(&cur, p + 6, 4);
        std::memcpy(&def, p + 10, 4);
      }
      if (n > 64) n = 64;
      text = e ? "{" : "[";
      for (TW_UINT32 i = 0; i < n; ++i) {
        if (i) text += ",";
        if (e && i == cur) text += "=";
        text += ItemText(ReadItem(p + (e ? 14 : 6) + i * size, type), type);
        if (e && i == def) text += "*";
      }
      text += e ? "}" : "]";
    } else if (cap->ConType == TWON_RANGE) {
      text = "(" + ItemText(ReadItem(p + 2, type), type) + ".." + ItemText(ReadItem(p + 6, type), type) + ")";
    }
  }
  MemUnlock(cap->hContainer);
  return text;
}

TW_UINT16 CapabilityEngine::Handle(TW_UINT16 msg, pTW_CAPABILITY cap, TW_UINT16* cc) {
  if (!cap) {
    *cc = TWCC_BADVALUE;
    return TWRC_FAILURE;
  }
  // A capability marked unsupported answers exactly like one that does not exist.
  CapValue* v = Find(cap->Cap);
  if (!v || v->unsupported) {
    *cc = TWCC_CAPUNSUPPORTED;
    return TWRC_FAILURE;
  }
  switch (msg) {
    case MSG_GET: {
      HGLOBAL h = v->kind == TWON_RANGE         ? Range(*v)
                  : v->kind == TWON_ENUMERATION ? List(*v, true)
                  : v->kind == TWON_ARRAY       ? List(*v, false)
                                                : OneValue(v->itemType, v->current);
      if (!h) {
        *cc = v->kind == TWON_RANGE ? TWCC_BADVALUE : TWCC_LOWMEMORY;
        return TWRC_FAILURE;
      }
      cap->ConType = v->kind;
      cap->hContainer = h;
      return TWRC_SUCCESS;
    }
    case MSG_GETCURRENT:
    case MSG_GETDEFAULT:
      cap->ConType = TWON_ONEVALUE;
      cap->hContainer = OneValue(v->itemType, msg == MSG_GETCURRENT ? v->current : v->defaultValue);
      return TWRC_SUCCESS;
    case MSG_RESET:
      if (v->noReset) {
        *cc = TWCC_CAPBADOPERATION;
        return TWRC_FAILURE;
      }
      // Undoes an earlier narrowing as well as the value: the full declared list comes back first,
      // then the default becomes current and is handed back as a one value.
      v->items = v->declared;
      v->current = v->defaultValue;
      cap->ConType = TWON_ONEVALUE;
      cap->hContainer = OneValue(v->itemType, v->current);
      return TWRC_SUCCESS;
    case MSG_QUERYSUPPORT: {
      CapItem flags;
      flags.number = 0x1 | 0x2 | 0x4 | 0x8 | 0x10;  // get, set, get default, get current, reset
      cap->ConType = TWON_ONEVALUE;
      cap->hContainer = OneValue(TWTY_INT32, flags);
      return TWRC_SUCCESS;
    }
    // Only MSG_SET goes on past the switch; the other messages have returned by then.
    case MSG_SET: break;
    default: *cc = TWCC_CAPBADOPERATION; return TWRC_FAILURE;
  }
  if (v->readOnly) {
    *cc = TWCC_CAPBADOPERATION;
    return TWRC_FAILURE;
  }
  auto* p = cap->hContainer ? static_cast<const uint8_t*>(MemLock(cap->hContainer)) : nullptr;
  if (!p) {
    *cc = TWCC_BADVALUE;
    return TWRC_FAILURE;
  }
  TW_UINT16 type = 0xFFFF;  // no item type: refused below
  if (Holds(cap->hContainer, 2)) std::memcpy(&type, p, 2);
  int size = TwainItemSize(type);
  // Once the block is locked, every return goes through here, so that it is unlocked and the
  // condition code is set. A new exit below must do the same.
  auto unlock = [&](TW_UINT16 rc, TW_UINT16 condition) {
    MemUnlock(cap->hContainer);
    *cc = condition;
    return rc;
  };
  // Number types may be mixed, so a TWTY_INT16 of 300 can set a TWTY_FIX32 resolution. Text goes
  // only with text and a frame only with a frame, because ReadItem fills a different member of
  // CapItem for each.
  if (size <= 0 || (IsText(type) != IsText(v->itemType)) || ((type == TWTY_FRAME) != (v->itemType == TWTY_FRAME)))
    return unlock(TWRC_FAILURE, TWCC_BADVALUE);
  // A range holds numbers only; every container must hold what it claims.
  if (cap->ConType == TWON_RANGE && !IsNumber(type)) return unlock(TWRC_FAILURE, TWCC_BADVALUE);
  TW_UINT32 count = 0;
  if ((cap->ConType == TWON_ENUMERATION || cap->ConType == TWON_ARRAY) && Holds(cap->hContainer, 6))
    std::memcpy(&count, p + 2, 4);
  size_t need = ContainerBytes(cap->ConType, type, count);
  if (need == 0 || !Holds(cap->hContainer, need)) return unlock(TWRC_FAILURE, TWCC_BADVALUE);
  auto refused = [&](const CapItem& item) { return v->refuseAll || IndexOf(v->refuse, item, v->itemType) >= 0; };
  // Membership is checked for numbers with a list only. Texts, frames and capabilities without
  // items take what is sent unless it is refused, and ranges have their own bounds check.
  bool checkItems = !v->items.empty() && IsNumber(v->itemType) && v->kind != TWON_RANGE;
  if (cap->ConType == TWON_ONEVALUE || cap->ConType == TWON_RANGE) {
    // From a range only its current value, at offset 18, is used; the minimum, maximum and step
    // sent along do not change the capability.
    CapItem item = ReadItem(p + (cap->ConType == TWON_RANGE ? 18 : 2), type);
    // Refusals come before the bounds and list checks, so the profile's own condition code wins
    // even for a value that would fail those too.
    if (refused(item)) return unlock(TWRC_FAILURE, v->refuseCc);
    TW_UINT16 rc = TWRC_SUCCESS;
    if (v->kind == TWON_RANGE && IsNumber(v->itemType)) {
      if (item.number < v->min - 1e-9 || item.number > v->max + 1e-9) {
        if (!v->nearest) return unlock(TWRC_FAILURE, TWCC_BADVALUE);
        // With `nearest`, 300 sent to a threshold of 0 to 255 becomes 255, and TWRC_CHECKSTATUS
        // tells the application that its value was changed.
        item.number = item.number < v->min ? v->min : v->max;
        rc = TWRC_CHECKSTATUS;
      }
    } else if (checkItems && IndexOf(v->items, item, v->itemType) < 0) {
      if (!v->nearest) return unlock(TWRC_FAILURE, TWCC_BADVALUE);
      // The strict comparison lets the earlier item win a tie: 175 lies 25 from both 150 and 200
      // and becomes 150.
      size_t best = 0;
      for (size_t i = 1; i < v->items.size(); ++i)
        if (std::fabs(v->items[i].number - item.number) < std::fabs(v->items[best].number - item.number)) best = i;
      item = v->items[best];
      rc = TWRC_CHECKSTATUS;
    }
    // Reached only after all checks, so a refused request leaves the old value in place.
    v->current = item;
    return unlock(rc, TWCC_SUCCESS);
  }
  if (cap->ConType != TWON_ENUMERATION && cap->ConType != TWON_ARRAY) return unlock(TWRC_FAILURE, TWCC_BADVALUE);
  bool e = cap->ConType == TWON_ENUMERATION;
  TW_UINT32 n, cur = 0;
  std::memcpy(&n, p + 2, 4);
  if (e) std::memcpy(&cur, p + 6, 4);
  std::vector<CapItem> items;
  CapItem chosen;
  bool haveChosen = false;
  for (TW_UINT32 i = 0; i < n && i < 4096; ++i) {
    CapItem item = ReadItem(p + (e ? 14 : 6) + i * size, type);
    // Items that are refused or not declared are left out without failing the request. The test
    // uses `declared`, not `items`, so a list narrowed to 200 and 300 can later be set to 75 and
    // 100.
    if (refused(item) || (checkItems && IndexOf(v->declared, item, v->itemType) < 0)) continue;
    items.push_back(item);
    // `cur` counts positions in the application's list, so it is compared with `i` before any gaps
    // close. If the item it points at was left out, nothing is chosen here.
    if (e && i == cur) {
      chosen = item;
      haveChosen = true;
    }
  }
  // An empty result is an error except for CAP_EXTENDEDCAPS, where an empty array is a valid
  // setting.
  if (items.empty() && v->cap != CAP_EXTENDEDCAPS) return unlock(TWRC_FAILURE, v->refuseAll ? v->refuseCc : static_cast<TW_UINT16>(TWCC_BADVALUE));
  v->items = items;
  // The current value must stay among the items. Without a chosen one the old value is kept if it
  // is still listed, else the first item is taken: with 100 current, an array of 200 and 300 makes
  // it 200.
  if (haveChosen) v->current = chosen;
  else if (!items.empty() && IndexOf(items, v->current, v->itemType) < 0) v->current = items[0];
  return unlock(TWRC_SUCCESS, TWCC_SUCCESS);
}

// Works on frame_, which is separate from the ICAP_FRAMES capability: setting one here does not
// change the other.
TW_UINT16 CapabilityEngine::Layout(TW_UINT16 msg, pTW_IMAGELAYOUT layout, TW_UINT16* cc) {
  if (!layout) {
    *cc = TWCC_BADVALUE;
    return TWRC_FAILURE;
  }
  switch (msg) {
    case MSG_SET: {
      double f[4] = {FromFix32(layout->Frame.Left), FromFix32(layout->Frame.Top), FromFix32(layout->Frame.Right),
                     FromFix32(layout->Frame.Bottom)};
      // Sides must not be negative, and right and bottom must lie beyond left and top, so an empty
      // frame is refused and frame_ stays as it was.
      if (f[0] < 0 || f[1] < 0 || f[0] >= f[2] || f[1] >= f[3]) {
        *cc = TWCC_BADVALUE;
        return TWRC_FAILURE;
      }
      std::memcpy(frame_, f, sizeof f);
      return TWRC_SUCCESS;
    }
    // Restores 8.5 by 11, then falls into the reading case so that the caller gets the restored
    // frame back.
    case MSG_RESET:
      frame_[0] = frame_[1] = 0;
      frame_[2] = 8.5;
      frame_[3] = 11;
      [[fallthrough]];
    case MSG_GET:
    case MSG_GETDEFAULT:
    case MSG_GETCURRENT: {
      // The default is answered from constants and leaves the frame in use alone. They must match
      // the values MSG_RESET puts into frame_.
      bool def = msg == MSG_GETDEFAULT;
      layout->Frame = TW_FRAME{ToFix32(def ? 0 : frame_[0]), ToFix32(def ? 0 : frame_[1]), ToFix32(def ? 8.5 : frame_[2]),
                               ToFix32(def ? 11 : frame_[3])};
      layout->DocumentNumber = layout->PageNumber = layout->FrameNumber = 1;
      return TWRC_SUCCESS;
    }
  }
  *cc = TWCC_BADPROTOCOL;
  return TWRC_FAILURE;
}

}  // namespace vscan
