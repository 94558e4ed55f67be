// The SANE side of the data source over SANE: the library's lifetime, the
// devices it lists and their TWAIN identities, and the options of an open
// device read and set by name.
//
//   SaneLibrary       sane_init on first use, sane_exit when the last user goes
//   ListDevices       the devices SANE lists, each with its TWAIN identity
//   DeviceOptions     an open device's options: descriptors, values, setting
//                     with SANE's inexact and reload answers
//
// SANE names a device ("test:0", "genesys:libusb:001:004"); TWAIN lists a
// product name of at most 32 characters. The product name is the device's
// vendor and model ("Canon CanoScan LiDE 220"), the model alone when both do
// not fit, cut to fit; a name that an earlier device of the list already has
// gets " #2", " #3" and so on. The SANE name travels in the identity's
// Version.Info, so that opening by identity finds the device again.
#pragma once

#include <sane/sane.h>

#include <map>
#include <string>
#include <vector>

#include <twain.h>

namespace saneds {

// Holds the SANE library initialised while it lives; the first holder calls
// sane_init, the last one sane_exit. Safe from any thread.
class SaneLibrary {
 public:
  SaneLibrary();
  ~SaneLibrary();
  SaneLibrary(const SaneLibrary&) = delete;
  SaneLibrary& operator=(const SaneLibrary&) = delete;
  bool ok() const { return ok_; }

 private:
  bool ok_ = false;
};

struct ListedDevice {
  std::string name;  // SANE's device name
  TW_IDENTITY identity{};
};

// The devices SANE lists now (local and network ones), in SANE's order, each
// with its identity (Id 0). Needs a live SaneLibrary.
std::vector<ListedDevice> ListDevices();

// The index in `devices` of the one a standard manager is told about: the
// one the setting TESSIVANE_SANE_DEVICE names (SANE name or product name,
// letters in any case), else the first; -1 when there is none.
int AnnouncedDevice(const std::vector<ListedDevice>& devices);

// The index of the device an identity names (its SANE name in Version.Info,
// else its product name); -1 when none does.
int DeviceFor(const std::vector<ListedDevice>& devices, const TW_IDENTITY& wanted);

// A SANE status as the TWAIN condition code the application hears.
TW_UINT16 ConditionFor(SANE_Status status);

// The options of an open device. Option numbers are looked up by name and
// forgotten when SANE says the options changed (SANE_INFO_RELOAD_OPTIONS).
class DeviceOptions {
 public:
  explicit DeviceOptions(SANE_Handle handle) : handle_(handle) {}

  // The descriptor of a named option, or null when the device has none.
  const SANE_Option_Descriptor* Find(const char* name, SANE_Int* number = nullptr);
  // Whether the option exists and is active now.
  bool Active(const char* name);
  // Whether it is active and may be set by software.
  bool Settable(const char* name);

  // A number (bool, int or fixed; the first word of an array); false when
  // the option is missing, inactive or not a number.
  bool GetNumber(const char* name, double* value);
  bool GetText(const char* name, std::string* value);
  // Sets a number or a text. *inexact (when given) tells whether the device
  // took a value of its own nearby. False when the device refused it.
  bool SetNumber(const char* name, double value, bool* inexact = nullptr);
  bool SetText(const char* name, const std::string& value, bool* inexact = nullptr);

  // The texts of a string-list option; empty when it has none.
  std::vector<std::string> TextList(const char* name);
  // The numbers of a word-list option; empty when it has none.
  std::vector<double> NumberList(const char* name);
  // The range of a range option; false when it has none.
  bool Range(const char* name, double* min, double* max, double* quant);

 private:
  bool Control(SANE_Int number, SANE_Action action, void* value, SANE_Int* info);
  SANE_Handle handle_;
  std::map<std::string, SANE_Int> numbers_;
  bool listed_ = false;
};

// A SANE word of an option as a number, by the option's type.
double WordValue(const SANE_Option_Descriptor& d, SANE_Word w);

}  // namespace saneds
