// The SANE library's lifetime, the listed devices and an open device's
// options (see sane_device.h).
#include "sane_device.h"

#include <dlfcn.h>
#include <link.h>
#include <strings.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace saneds {
namespace {

// Held by the SaneLibrary constructor and destructor around the user count and the calls to
// sane_init and sane_exit, so two threads cannot start or end SANE at once.
std::mutex g_libraryLock;
int g_libraryUsers = 0;

constexpr size_t kNameChars = sizeof(TW_STR32) - 2;  // 32 characters and the terminator

// An array parameter is really a pointer, so the size is taken from the type. Zeroing first and
// copying at most 32 bytes leaves the last two bytes zero, so longer text is cut and still
// terminated.
void Copy(TW_STR32 out, const std::string& text) {
  std::memset(out, 0, sizeof(TW_STR32));
  std::strncpy(out, text.c_str(), kNameChars);
}

std::string Text(const char* s) { return s ? s : ""; }

// The product name of a device before duplicates are told apart.
std::string ProductName(const SANE_Device& d) {
  std::string vendor = Text(d.vendor), model = Text(d.model);
  std::string both = vendor.empty() ? model : model.empty() ? vendor : vendor + " " + model;
  // A 20-character vendor and a 15-character model make 36 with the space, over the 32 that fit,
  // so the model alone is used; if that is still too long, it is cut.
  if (both.size() <= kNameChars) return both;
  std::string name = model.empty() ? both : model;
  return name.substr(0, kNameChars);
}

bool SameText(const char* a, const char* b, size_t n) { return strncasecmp(a, b, n) == 0; }

}  // namespace

SaneLibrary::SaneLibrary() {
  std::lock_guard<std::mutex> hold(g_libraryLock);
  if (g_libraryUsers == 0) {
    SANE_Int version = 0;
    // A failed start leaves the count at zero and ok_ unset: the destructor then does nothing, and
    // the next SaneLibrary tries again.
    if (sane_init(&version, nullptr) != SANE_STATUS_GOOD) return;
  }
  ++g_libraryUsers;
  ok_ = true;
}

namespace {

// Keeps SANE's libraries (libsane and the backends it loaded) in memory for
// the rest of the process. They keep what they read at their start (their
// configuration folders among it) for as long as they are loaded and lose it
// unfreed when they are unloaded, and a backend's thread or handler left
// after sane_exit must never run in unmapped code.
int PinSaneModule(dl_phdr_info* info, size_t, void*) {
  const char* name = info->dlpi_name;
  const char* base = name ? std::strrchr(name, '/') : nullptr;
  // RTLD_NOLOAD yields a handle only for a module already in memory, and RTLD_NODELETE marks that
  // module as permanent. The dlclose gives back just the extra reference; the mark stays.
  if (base && std::strncmp(base + 1, "libsane", 7) == 0)
    if (void* again = dlopen(name, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE)) dlclose(again);
  return 0;
}

}  // namespace

SaneLibrary::~SaneLibrary() {
  if (!ok_) return;
  std::lock_guard<std::mutex> hold(g_libraryLock);
  if (--g_libraryUsers != 0) return;
  // Must come before sane_exit, which can unload backends: only modules still loaded are visited
  // here.
  dl_iterate_phdr(PinSaneModule, nullptr);
  sane_exit();
}

std::vector<ListedDevice> ListDevices() {
  std::vector<ListedDevice> out;
  const SANE_Device** list = nullptr;
  // SANE_FALSE asks for network devices as well as local ones. The array and its strings belong to
  // SANE, so whatever is kept is copied into ListedDevice.
  if (sane_get_devices(&list, SANE_FALSE) != SANE_STATUS_GOOD || !list) return out;
  for (const SANE_Device** d = list; *d; ++d) {
    if (!(*d)->name || !*(*d)->name) continue;
    ListedDevice device;
    device.name = (*d)->name;
    std::string name = ProductName(**d);
    // A second device of the same make and model gets a number.
    for (int n = 2;; ++n) {
      bool taken = false;
      // Compares without regard to case, as the lookups by product name below do; names differing
      // only in case would otherwise be ambiguous there.
      for (const ListedDevice& earlier : out)
        if (SameText(earlier.identity.ProductName, name.c_str(), sizeof(TW_STR32))) taken = true;
      if (!taken) break;
      std::string suffix = " #" + std::to_string(n);
      // Cuts the base name to make room for the suffix: with " #2", a 32-character name keeps 29
      // characters. Starting from ProductName again keeps suffixes from piling up as n grows.
      name = ProductName(**d).substr(0, kNameChars - suffix.size()) + suffix;
    }
    TW_IDENTITY& id = device.identity;
    id.Version.MajorNum = 1;
    id.Version.MinorNum = 0;
    id.Version.Language = 2;  // TWLG_ENGLISH
    id.Version.Country = 1;   // TWCY_USA
    // The SANE name travels in the version info, where DeviceFor looks for it first.
    Copy(id.Version.Info, device.name);
    id.ProtocolMajor = 2;
    id.ProtocolMinor = 4;
    id.SupportedGroups = DG_CONTROL | DG_IMAGE | DF_DS2;
    Copy(id.Manufacturer, Text((*d)->vendor));
    Copy(id.ProductFamily, Text((*d)->model));
    Copy(id.ProductName, name);
    out.push_back(device);
  }
  return out;
}

// Returns an index into the list, or -1. Without the environment variable the first device is
// taken; a variable naming an absent device gives -1 rather than some other device.
int AnnouncedDevice(const std::vector<ListedDevice>& devices) {
  if (devices.empty()) return -1;
  const char* wanted = std::getenv("TESSIVANE_SANE_DEVICE");
  if (!wanted || !*wanted) return 0;
  for (size_t i = 0; i < devices.size(); ++i)
    if (strcasecmp(devices[i].name.c_str(), wanted) == 0 ||
        SameText(devices[i].identity.ProductName, wanted, sizeof(TW_STR32)))
      return static_cast<int>(i);
  return -1;
}

int DeviceFor(const std::vector<ListedDevice>& devices, const TW_IDENTITY& wanted) {
  // One byte more than the field, so the text is terminated even if the caller filled all of it.
  char info[sizeof(TW_STR32) + 1] = "";
  std::memcpy(info, wanted.Version.Info, sizeof(TW_STR32));
  char product[sizeof(TW_STR32) + 1] = "";
  std::memcpy(product, wanted.ProductName, sizeof(TW_STR32));
  // The SANE name is tried on the whole list before any product name, because a number such as "
  // #2" depends on the order in which devices were listed.
  for (size_t i = 0; i < devices.size(); ++i)
    if (*info && devices[i].name == info) return static_cast<int>(i);
  for (size_t i = 0; i < devices.size(); ++i)
    if (*product && SameText(devices[i].identity.ProductName, product, sizeof(TW_STR32))) return static_cast<int>(i);
  return -1;
}

TW_UINT16 ConditionFor(SANE_Status status) {
  switch (status) {
    case SANE_STATUS_GOOD: return TWCC_SUCCESS;
    case SANE_STATUS_JAMMED: return TWCC_PAPERJAM;
    case SANE_STATUS_COVER_OPEN: return TWCC_INTERLOCK;
    case SANE_STATUS_NO_DOCS: return TWCC_NOMEDIA;
    case SANE_STATUS_IO_ERROR: return TWCC_CHECKDEVICEONLINE;
    case SANE_STATUS_NO_MEM: return TWCC_LOWMEMORY;
    case SANE_STATUS_ACCESS_DENIED: return TWCC_DENIED;
    default: return TWCC_BUMMER;  // unsupported, busy, invalid, an early end
  }
}

// SANE_Fixed carries 16 fraction bits, so the word 98304 reads as 1.5; other types are taken as
// whole numbers.
double WordValue(const SANE_Option_Descriptor& d, SANE_Word w) {
  return d.type == SANE_TYPE_FIXED ? SANE_UNFIX(w) : static_cast<double>(w);
}

// Only the numbers are cached by name; the descriptor is fetched anew on each call, since its
// size, constraint and active flag can change with other settings.
const SANE_Option_Descriptor* DeviceOptions::Find(const char* name, SANE_Int* number) {
  if (!listed_) {
    numbers_.clear();
    SANE_Int count = 0;
    // Option 0 holds the number of options, itself included, so the named ones run from 1 to count
    // - 1.
    const SANE_Option_Descriptor* first = sane_get_option_descriptor(handle_, 0);
    if (first && first->type == SANE_TYPE_INT && first->size == sizeof(SANE_Word) &&
        Control(0, SANE_ACTION_GET_VALUE, &count, nullptr)) {
      for (SANE_Int i = 1; i < count; ++i) {
        const SANE_Option_Descriptor* d = sane_get_option_descriptor(handle_, i);
        // With duplicate names the lowest number wins.
        if (d && d->name && *d->name && !numbers_.count(d->name)) numbers_[d->name] = i;
      }
    }
    // Set even when the count could not be read: lookups then find nothing until Control sees a
    // reload request. It comes after the Control call above, which may itself clear the flag.
    listed_ = true;
  }
  auto it = numbers_.find(name);
  if (it == numbers_.end()) return nullptr;
  const SANE_Option_Descriptor* d = sane_get_option_descriptor(handle_, it->second);
  // Guards against a cached number that now belongs to another option.
  if (!d || !d->name || std::strcmp(d->name, name) != 0) return nullptr;
  if (number) *number = it->second;
  return d;
}

bool DeviceOptions::Active(const char* name) {
  const SANE_Option_Descriptor* d = Find(name);
  return d && SANE_OPTION_IS_ACTIVE(d->cap);
}

bool DeviceOptions::Settable(const char* name) {
  const SANE_Option_Descriptor* d = Find(name);
  return d && SANE_OPTION_IS_ACTIVE(d->cap) && SANE_OPTION_IS_SETTABLE(d->cap);
}

// Every option access passes through here so that a reload request is noticed, even on a failed
// call. Descriptors found earlier should not be relied on afterwards.
bool DeviceOptions::Control(SANE_Int number, SANE_Action action, void* value, SANE_Int* info) {
  SANE_Int got = 0;
  SANE_Status status = sane_control_option(handle_, number, action, value, &got);
  if (info) *info = got;
  if (got & SANE_INFO_RELOAD_OPTIONS) listed_ = false;
  return status == SANE_STATUS_GOOD;
}

bool DeviceOptions::GetNumber(const char* name, double* value) {
  SANE_Int n = 0;
  const SANE_Option_Descriptor* d = Find(name, &n);
  if (!d || !SANE_OPTION_IS_ACTIVE(d->cap) || d->size < static_cast<SANE_Int>(sizeof(SANE_Word))) return false;
  if (d->type != SANE_TYPE_BOOL && d->type != SANE_TYPE_INT && d->type != SANE_TYPE_FIXED) return false;
  // Copied before the read, which may make the device reload its descriptors and leave d out of
  // date.
  SANE_Word type = d->type;
  // The extra word covers a size that is not a multiple of the word size. For an array option all
  // elements are read and the first is returned.
  std::vector<SANE_Word> words(static_cast<size_t>(d->size) / sizeof(SANE_Word) + 1, 0);
  if (!Control(n, SANE_ACTION_GET_VALUE, words.data(), nullptr)) return false;
  *value = type == SANE_TYPE_FIXED ? SANE_UNFIX(words[0]) : static_cast<double>(words[0]);
  return true;
}

bool DeviceOptions::GetText(const char* name, std::string* value) {
  SANE_Int n = 0;
  const SANE_Option_Descriptor* d = Find(name, &n);
  if (!d || !SANE_OPTION_IS_ACTIVE(d->cap) || d->type != SANE_TYPE_STRING || d->size <= 0) return false;
  // The extra zero byte ends the text even if the backend fills the whole buffer.
  std::vector<char> text(static_cast<size_t>(d->size) + 1, 0);
  if (!Control(n, SANE_ACTION_GET_VALUE, text.data(), nullptr)) return false;
  *value = text.data();
  return true;
}

bool DeviceOptions::SetNumber(const char* name, double value, bool* inexact) {
  SANE_Int n = 0;
  const SANE_Option_Descriptor* d = Find(name, &n);
  if (!d || !SANE_OPTION_IS_ACTIVE(d->cap) || !SANE_OPTION_IS_SETTABLE(d->cap)) return false;
  if (d->size < static_cast<SANE_Int>(sizeof(SANE_Word)) || !std::isfinite(value)) return false;
  SANE_Word w;
  if (d->type == SANE_TYPE_FIXED) {
    // A fixed-point word holds values only up to just under 32768, so larger ones are refused
    // before the conversion can overflow.
    if (std::fabs(value) >= 32767.0) return false;
    w = SANE_FIX(value);
  } else if (d->type == SANE_TYPE_INT || d->type == SANE_TYPE_BOOL) {
    if (std::fabs(value) >= 2147483647.0) return false;
    // Rounds to the nearest whole number, so 299.6 becomes 300 instead of being cut to 299.
    w = static_cast<SANE_Word>(std::lround(value));
    if (d->type == SANE_TYPE_BOOL) w = w ? SANE_TRUE : SANE_FALSE;
  } else {
    return false;
  }
  // An array option takes the value in every element.
  std::vector<SANE_Word> words(static_cast<size_t>(d->size) / sizeof(SANE_Word), w);
  SANE_Int info = 0;
  if (!Control(n, SANE_ACTION_SET_VALUE, words.data(), &info)) return false;
  // Written only on success; on a false return the caller's flag keeps its earlier value.
  if (inexact) *inexact = (info & SANE_INFO_INEXACT) != 0;
  return true;
}

bool DeviceOptions::SetText(const char* name, const std::string& value, bool* inexact) {
  SANE_Int n = 0;
  const SANE_Option_Descriptor* d = Find(name, &n);
  if (!d || !SANE_OPTION_IS_ACTIVE(d->cap) || !SANE_OPTION_IS_SETTABLE(d->cap) || d->type != SANE_TYPE_STRING)
    return false;
  // The option's size counts the terminator: a size of 8 takes at most seven characters. Longer
  // text is refused, not cut.
  if (value.size() + 1 > static_cast<size_t>(d->size)) return false;
  // Sized to the full option, because the backend may access that many bytes; the zero fill
  // supplies the terminator.
  std::vector<char> text(static_cast<size_t>(d->size), 0);
  std::memcpy(text.data(), value.c_str(), value.size());
  SANE_Int info = 0;
  if (!Control(n, SANE_ACTION_SET_VALUE, text.data(), &info)) return false;
  if (inexact) *inexact = (info & SANE_INFO_INEXACT) != 0;
  return true;
}

std::vector<std::string> DeviceOptions::TextList(const char* name) {
  std::vector<std::string> out;
  const SANE_Option_Descriptor* d = Find(name);
  if (!d || d->type != SANE_TYPE_STRING || d->constraint_type != SANE_CONSTRAINT_STRING_LIST) return out;
  // The list ends with a null pointer. The strings are copied, so the result outlives a descriptor
  // reload.
  for (const SANE_String_Const* s = d->constraint.string_list; s && *s; ++s) out.push_back(*s);
  return out;
}

std::vector<double> DeviceOptions::NumberList(const char* name) {
  std::vector<double> out;
  const SANE_Option_Descriptor* d = Find(name);
  if (!d || d->constraint_type != SANE_CONSTRAINT_WORD_LIST || !d->constraint.word_list) return out;
  const SANE_Word* list = d->constraint.word_list;
  // The first word is the count: {3, 75, 150, 300} gives 75, 150 and 300. The limit of 4096 bounds
  // the walk if the count is absurd.
  for (SANE_Word i = 1; i <= list[0] && i <= 4096; ++i) out.push_back(WordValue(*d, list[i]));
  return out;
}

// On false the three outputs are untouched. A quant of 0 means the device states no step, so
// callers must not divide by it unchecked.
bool DeviceOptions::Range(const char* name, double* min, double* max, double* quant) {
  const SANE_Option_Descriptor* d = Find(name);
  if (!d || d->constraint_type != SANE_CONSTRAINT_RANGE || !d->constraint.range) return false;
  *min = WordValue(*d, d->constraint.range->min);
  *max = WordValue(*d, d->constraint.range->max);
  *quant = WordValue(*d, d->constraint.range->quant);
  return true;
}

}  // namespace saneds
