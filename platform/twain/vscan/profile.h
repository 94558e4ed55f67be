// The virtual scanner's profiles: one text file per listed source (see
// PROFILES.md beside this file for the format).
#pragma once

#include <map>
#include <string>
#include <vector>

#include <twain.h>

namespace vscan {

// How a source tells the application that a transfer is ready or that it
// wants to be closed.
enum class Delivery {
  Automatic,  // the TWAIN 2 callback when one is registered, else a message
  Message,    // a window message to the parent, found by MSG_PROCESSEVENT
  Callback,   // the callback, called from inside MSG_PROCESSEVENT
  Thread,     // the callback, called from the source's own thread
  CallbackOnly,  // the callback from the source's own thread, never a message
  Inline,        // the callback from inside the call that raises the event, never a message
};

// What the source does after it was enabled, or after its last page.
enum class Request { None, CloseRequest, CloseOk };

enum class FaultAction { Fail, Crash, Reenter };

// What a feeder without paper does when it is enabled.
enum class EmptyFeeder {
  Silent,    // the enable succeeds and no transfer is ever signalled
  Enable,    // MSG_ENABLEDS fails with the profile's condition
  Transfer,  // a transfer is signalled and fails with the profile's condition
};

struct Fault {
  TW_UINT32 dg = 0;
  TW_UINT16 dat = 0;
  TW_UINT16 msg = 0;
  int call = 1;  // the k-th call of the triplet (counting from 1); 0 = every call
  FaultAction action = FaultAction::Fail;
  TW_UINT16 rc = TWRC_FAILURE;
  TW_UINT16 cc = TWCC_BUMMER;
};

// A capability as the profile declares it; the values stay text until the
// capability engine reads them with the item type.
struct CapabilitySpec {
  TW_UINT16 cap = 0;
  TW_UINT16 itemType = TWTY_UINT16;
  TW_UINT16 kind = TWON_ONEVALUE;  // the container MSG_GET answers with
  std::vector<std::string> values;  // items (array, enumeration) or the one value
  std::string min, max, step;       // range
  std::string current, defaultValue;
  std::vector<std::string> refuse;  // values MSG_SET refuses
  TW_UINT16 refuseCc = TWCC_BADVALUE;
  bool nearest = false;   // MSG_SET of a value between items takes the nearest (TWRC_CHECKSTATUS)
  bool readOnly = false;  // MSG_SET refused with TWCC_CAPBADOPERATION
  bool noReset = false;   // MSG_RESET refused
  bool unsupported = false;  // every message refused with TWCC_CAPUNSUPPORTED
  bool typeGiven = false, kindGiven = false;  // Type and Container were written
};

// How an extended image information answer is laid out, for sources that
// answer blocks of another size than their items need.
struct ExtInfoShape {
  int items = -1;             // NumItems claimed; -1: one
  long block = -1;            // bytes of the block; -1: what the items need
  bool unterminated = false;  // a text fills its whole block, without a terminator
};

struct PageSpec {
  int number = 0;            // counting from 1
  std::string side = "front";  // front, back
  int width = 200, height = 100, bits = 1;
  double dpi = 100;
  std::string image;         // a BMP file for the page's pixels; empty: a white page
  TW_UINT16 condition = 0;   // a TWCC_ the device fails with at this page (0 = none)
  std::map<TW_UINT16, std::string> extInfo;  // TWEI code -> value for this page
  std::map<TW_UINT16, ExtInfoShape> extShape;  // TWEI code -> how its answer is laid out
};

// What the simulated user does after the source was enabled.
enum class UserAction {
  Scan,         // a transfer is signalled when pages are pending
  Cancel,       // the user closes the source's dialog (MSG_CLOSEDSREQ)
  Ok,           // the user closes it with OK (MSG_CLOSEDSOK)
  DeviceEvent,  // the device reports an event (MSG_DEVICEEVENT)
  Nothing,      // nothing at all
  LostReady,    // ready to transfer (state 6) with the event lost on the way
};

struct Profile {
  std::string file;
  TW_IDENTITY identity{};
  Delivery delivery = Delivery::Automatic;
  int delayMs = 0;
  Request onEnable = Request::None;    // instead of a transfer
  std::vector<UserAction> userActions;  // per enable (the last one repeats); empty: from onEnable
  TW_UINT32 deviceEvent = TWDE_DEVICEREADY;  // the Event of DAT_DEVICEEVENT
  std::string changeDirectory;         // the source changes the current directory when listed or opened
  std::map<TW_UINT16, std::string> extInfo;  // TWEI code -> value for every page
  std::map<TW_UINT16, ExtInfoShape> extShape;  // TWEI code -> layout of its answer for every page
  Request afterLastPage = Request::None;
  Request uiOnlyResult = Request::CloseOk;  // the settings dialog's answer
  int pages = 1;                       // pages pending after enabling
  bool feeder = false;
  bool duplex = false;
  EmptyFeeder emptyFeeder = EmptyFeeder::Silent;  // a feeder with Pages = 0
  TW_UINT16 emptyFeederCc = TWCC_NOMEDIA;
  std::vector<std::string> mechanisms{"native"};
  std::string trace;                   // trace file; empty: the setting TESSIVANE_VSCAN_TRACE
  std::vector<Fault> faults;
  std::vector<CapabilitySpec> capabilities;
  std::vector<PageSpec> pageSpecs;
};

// Reads a profile; false with a reason when the text is not a profile.
bool ReadProfile(const std::string& path, Profile& out, std::string& error);
// The same over a profile's text already read; `path` names it in errors.
bool ReadProfileText(const std::string& text, const std::string& path, Profile& out, std::string& error);

// The profiles in a folder ("*.profile", in file-name order).
std::vector<Profile> ReadProfiles(const std::string& folder);

// Names and values of the TWAIN constants a profile may name.
bool ConstantValue(const std::string& name, TW_UINT32& value);
const char* ConstantName(const char* group, TW_UINT32 value);

}  // namespace vscan
