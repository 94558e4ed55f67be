// Reading the virtual scanner's profile files.
#include "profile.h"

#include "capability_engine.h"

#include <dirent.h>
#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace vscan {
namespace {

// Turns the text of a profile into a Profile and translates between TWAIN constant names and their
// values. ReadProfiles picks the files of a folder, ReadProfile loads one of them, and
// ReadProfileText sets the defaults and passes each line to one Reader. The Reader remembers the
// section opened last and sends each setting to that section's method, which writes straight into
// the Profile. Capabilities are checked by CapabilityProblem once the whole text is read. The
// first error ends the reading of that profile, and its reason travels up in the shared error
// string.
struct Named {
  const char* group;
  const char* name;
  TW_UINT32 value;
};

// Each macro turns one (name, value) pair of a TWAIN list into a table row, with #name giving the
// constant's spelling as text, so a constant added to a list is found here without another edit.
#define ENTRY_TWRC(name, value) {"TWRC", #name, value},
#define ENTRY_TWCC(name, value) {"TWCC", #name, value},
#define ENTRY_MSG(name, value) {"MSG", #name, value},
#define ENTRY_DAT(name, value) {"DAT", #name, value},
#define ENTRY_TWTY(name, value) {"TWTY", #name, value},
#define ENTRY_CAP(name, value) {"CAP", #name, value},
#define ENTRY_TWEI(name, value) {"TWEI", #name, value},
const Named kNames[] = {
    TWAIN_TWRC_LIST(ENTRY_TWRC) TWAIN_TWCC_LIST(ENTRY_TWCC) TWAIN_MSG_LIST(ENTRY_MSG)
    TWAIN_DAT_LIST(ENTRY_DAT) TWAIN_TWTY_LIST(ENTRY_TWTY) TWAIN_CAP_LIST(ENTRY_CAP)
    TWAIN_TWEI_LIST(ENTRY_TWEI)
    {"DG", "DG_CONTROL", DG_CONTROL},
    {"DG", "DG_IMAGE", DG_IMAGE},
    {"DG", "DG_AUDIO", DG_AUDIO},
    {"DF", "DF_DSM2", DF_DSM2},
    {"DF", "DF_APP2", DF_APP2},
    {"DF", "DF_DS2", DF_DS2},
    {"TWON", "TWON_ARRAY", TWON_ARRAY},
    {"TWON", "TWON_ENUMERATION", TWON_ENUMERATION},
    {"TWON", "TWON_ONEVALUE", TWON_ONEVALUE},
    {"TWON", "TWON_RANGE", TWON_RANGE},
};

std::string Trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

// Parts are trimmed and empty ones dropped: "a, ,b" gives two parts, and a header or triplet may
// have several spaces between its words. A text of separators alone gives an empty list.
std::vector<std::string> Split(const std::string& s, char sep) {
  std::vector<std::string> parts;
  std::stringstream in(s);
  std::string part;
  while (std::getline(in, part, sep)) {
    part = Trim(part);
    if (!part.empty()) parts.push_back(part);
  }
  return parts;
}

bool Number(const std::string& s, TW_UINT32& out) {
  if (s.empty()) return false;
  char* end = nullptr;
  // Base 0 lets the prefix choose the notation: "0x10" is 16, "010" is octal 8 and "10" is ten.
  long long v = std::strtoll(s.c_str(), &end, 0);
  // The whole text must be the number: a NUL inside it ends the C text early.
  if (end != s.c_str() + s.size()) return false;
  // The cast keeps the low 32 bits, so "-1" becomes 0xFFFFFFFF; a caller that casts the result to
  // int gets -1 back.
  out = static_cast<TW_UINT32>(v);
  return true;
}

// A value named by constants or numbers joined with "|".
bool Value(const std::string& text, TW_UINT32& out) {
  // Starts from zero because the parts are or-ed in: "DG_CONTROL | DG_IMAGE" gives 1 | 2 = 3. One
  // unknown part fails the whole value, and so does an empty text.
  out = 0;
  std::vector<std::string> parts = Split(text, '|');
  if (parts.empty()) return false;
  for (const std::string& p : parts) {
    TW_UINT32 v;
    if (!ConstantValue(p, v)) return false;
    out |= v;
  }
  return true;
}

// Any other text reads as false without an error, "on" included.
bool Flag(const std::string& s) { return s == "1" || strcasecmp(s.c_str(), "true") == 0 || strcasecmp(s.c_str(), "yes") == 0; }

void CopyName(char* field, const std::string& value) {
  // The TWAIN name fields written here hold 34 bytes. At most 33 characters are copied, a shorter
  // name is padded with zeros, and the last byte is then set to zero because strncpy adds no
  // terminator to a text that fills its limit.
  std::strncpy(field, value.c_str(), 33);
  field[33] = 0;
}

bool Version(const std::string& s, TW_UINT16& major, TW_UINT16& minor) {
  unsigned a = 0, b = 0;
  // The minor number may be left out: "2" reads as 2.0 and "2.4" as 2 and 4. Only a text without a
  // leading number fails.
  if (std::sscanf(s.c_str(), "%u.%u", &a, &b) < 1) return false;
  major = static_cast<TW_UINT16>(a);
  minor = static_cast<TW_UINT16>(b);
  return true;
}

// Leaves `out` unchanged when the word is unknown, so the caller's default stands until the error
// is reported.
bool RequestOf(const std::string& s, Request& out) {
  if (strcasecmp(s.c_str(), "none") == 0) out = Request::None;
  else if (strcasecmp(s.c_str(), "closereq") == 0 || strcasecmp(s.c_str(), "cancel") == 0) out = Request::CloseRequest;
  else if (strcasecmp(s.c_str(), "closeok") == 0 || strcasecmp(s.c_str(), "ok") == 0) out = Request::CloseOk;
  else return false;
  return true;
}

bool UserActionOf(const std::string& s, UserAction& out) {
  const char* t = s.c_str();
  if (strcasecmp(t, "none") == 0 || strcasecmp(t, "scan") == 0) out = UserAction::Scan;
  else if (strcasecmp(t, "closereq") == 0 || strcasecmp(t, "cancel") == 0) out = UserAction::Cancel;
  else if (strcasecmp(t, "closeok") == 0 || strcasecmp(t, "ok") == 0) out = UserAction::Ok;
  else if (strcasecmp(t, "deviceevent") == 0) out = UserAction::DeviceEvent;
  else if (strcasecmp(t, "nothing") == 0) out = UserAction::Nothing;
  else if (strcasecmp(t, "lostready") == 0) out = UserAction::LostReady;
  else return false;
  return true;
}

// A TWEI code named as a constant or a number ("TWEI_PAGESIDE", "0x8015").
bool ExtInfoCode(const std::string& key, TW_UINT16& code) {
  TW_UINT32 v = 0;
  // The range check lets callers tell such a key from an ordinary setting, and its upper bound
  // makes the cast to 16 bits lossless.
  if (!ConstantValue(key, v) || v < 0x1200 || v > 0xFFFF) return false;
  code = static_cast<TW_UINT16>(v);
  return true;
}

// One extended image information key: "TWEI_xxx = value", or a layout of
// its answer: "TWEI_xxx.Items", "TWEI_xxx.Block", "TWEI_xxx.Unterminated".
// False when the key is not one; a bad layout value sets `bad`.
bool ExtInfoKey(const std::string& key, const std::string& value, std::map<TW_UINT16, std::string>& values,
                std::map<TW_UINT16, ExtInfoShape>& shapes, bool& bad) {
  // Without a dot, substr(0, npos) yields the whole key, which then names the value itself. With
  // one, the text after the first dot chooses the layout field.
  size_t dot = key.find('.');
  TW_UINT16 code;
  if (!ExtInfoCode(key.substr(0, dot), code)) return false;
  bad = false;
  if (dot == std::string::npos) {
    values[code] = value;
    return true;
  }
  std::string what = key.substr(dot + 1);
  TW_UINT32 n = 0;
  // Creates the shape with its defaults at the first layout key of a code. Later keys of the same
  // code fill in the same shape, so Items and Block can stand on separate lines in either order.
  ExtInfoShape& shape = shapes[code];
  if (what == "unterminated") shape.unterminated = Flag(value);
  else if (what == "items" && Number(value, n) && n <= 0xFFFF) shape.items = static_cast<int>(n);
  else if (what == "block" && Number(value, n)) shape.block = static_cast<long>(n);
  else bad = true;
  return true;
}

struct Reader {
  Profile& p;
  std::string& error;
  std::string section;
  std::string sectionArg;

  // Returns false in every case, so that a method can end with "return Bad(...)" or "test ||
  // Bad(...)" and record the reason only when the test failed.
  bool Bad(const std::string& what) {
    error = what;
    return false;
  }

  bool Identity(const std::string& key, const std::string& v) {
    TW_IDENTITY& id = p.identity;
    if (key == "productname") CopyName(id.ProductName, v);
    else if (key == "productfamily") CopyName(id.ProductFamily, v);
    else if (key == "manufacturer") CopyName(id.Manufacturer, v);
    else if (key == "version") return Version(v, id.Version.MajorNum, id.Version.MinorNum) || Bad("Version: " + v);
    else if (key == "versioninfo") CopyName(id.Version.Info, v);
    else if (key == "protocol") return Version(v, id.ProtocolMajor, id.ProtocolMinor) || Bad("Protocol: " + v);
    else if (key == "supportedgroups") {
      TW_UINT32 groups = 0;  // the packed field is set by value
      if (!Value(v, groups)) return Bad("SupportedGroups: " + v);
      id.SupportedGroups = groups;
    }
    else return Bad("unknown key " + key);
    return true;
  }

  bool Device(const std::string& key, const std::string& v) {
    TW_UINT32 n = 0;
    if (key == "feeder") p.feeder = Flag(v);
    else if (key == "duplex") p.duplex = Flag(v);
    else if (key == "pages") return (Number(v, n) && (p.pages = static_cast<int>(n), true)) || Bad("Pages: " + v);
    else if (key == "mechanisms") p.mechanisms = Split(v, ',');
    else if (key == "chdir") p.changeDirectory = v;
    else if (key == "emptyfeeder") {
      if (strcasecmp(v.c_str(), "silent") == 0) p.emptyFeeder = EmptyFeeder::Silent;
      else if (strcasecmp(v.c_str(), "enable") == 0) p.emptyFeeder = EmptyFeeder::Enable;
      else if (strcasecmp(v.c_str(), "transfer") == 0) p.emptyFeeder = EmptyFeeder::Transfer;
      else return Bad("EmptyFeeder: " + v);
    } else if (key == "emptyfeedercc") {
      if (!Value(v, n)) return Bad("EmptyFeederCc: " + v);
      p.emptyFeederCc = static_cast<TW_UINT16>(n);
    } else return Bad("unknown key " + key);
    return true;
  }

  bool Events(const std::string& key, const std::string& v) {
    TW_UINT32 n = 0;
    if (key == "delivery") {
      if (strcasecmp(v.c_str(), "auto") == 0) p.delivery = Delivery::Automatic;
      else if (strcasecmp(v.c_str(), "message") == 0) p.delivery = Delivery::Message;
      else if (strcasecmp(v.c_str(), "callback") == 0) p.delivery = Delivery::Callback;
      else if (strcasecmp(v.c_str(), "thread") == 0) p.delivery = Delivery::Thread;
      else if (strcasecmp(v.c_str(), "callbackonly") == 0) p.delivery = Delivery::CallbackOnly;
      else if (strcasecmp(v.c_str(), "inline") == 0) p.delivery = Delivery::Inline;
      else return Bad("Delivery: " + v);
    } else if (key == "delayms") {
      if (!Number(v, n)) return Bad("DelayMs: " + v);
      p.delayMs = static_cast<int>(n);
    } else if (key == "onenable") {
      // A second OnEnable line replaces the list of the first instead of adding to it.
      p.userActions.clear();
      for (const std::string& a : Split(v, ',')) {
        UserAction action;
        if (!UserActionOf(a, action)) return Bad("OnEnable: " + v);
        p.userActions.push_back(action);
      }
      // A list of just one closing action is also recorded in onEnable. A longer list such as
      // "scan, cancel" lives in userActions alone.
      if (p.userActions.size() == 1 && p.userActions[0] == UserAction::Cancel) p.onEnable = Request::CloseRequest;
      if (p.userActions.size() == 1 && p.userActions[0] == UserAction::Ok) p.onEnable = Request::CloseOk;
    } else if (key == "deviceevent") {
      if (!Number(v, n)) return Bad("DeviceEvent: " + v);
      p.deviceEvent = n;
    } else if (key == "afterlastpage") {
      return RequestOf(v, p.afterLastPage) || Bad("AfterLastPage: " + v);
    } else if (key == "settingsdialog") {
      return RequestOf(v, p.uiOnlyResult) || Bad("SettingsDialog: " + v);
    } else {
      return Bad("unknown key " + key);
    }
    return true;
  }

  bool FaultKey(const std::string& key, const std::string& v) {
    // StartSection has added this element before a key of the section can arrive, so the list is
    // not empty here. Keys go to the section opened last.
    Fault& f = p.faults.back();
    TW_UINT32 n = 0;
    if (key == "triplet") {
      std::vector<std::string> parts = Split(v, ' ');
      TW_UINT32 dat = 0, msg = 0;
      // The three parts are split at spaces, so constants joined within one part must be written
      // without spaces around the "|". Example: "DG_CONTROL DAT_CAPABILITY MSG_GET".
      if (parts.size() != 3 || !Value(parts[0], f.dg) || !Value(parts[1], dat) || !Value(parts[2], msg))
        return Bad("Triplet: " + v);
      f.dat = static_cast<TW_UINT16>(dat);
      f.msg = static_cast<TW_UINT16>(msg);
    } else if (key == "call") {
      if (!Number(v, n)) return Bad("Call: " + v);
      f.call = static_cast<int>(n);
    } else if (key == "action") {
      if (strcasecmp(v.c_str(), "fail") == 0) f.action = FaultAction::Fail;
      else if (strcasecmp(v.c_str(), "crash") == 0) f.action = FaultAction::Crash;
      else if (strcasecmp(v.c_str(), "reenter") == 0) f.action = FaultAction::Reenter;
      else return Bad("Action: " + v);
    } else if (key == "rc") {
      if (!Value(v, n)) return Bad("Rc: " + v);
      f.rc = static_cast<TW_UINT16>(n);
    } else if (key == "cc") {
      if (!Value(v, n)) return Bad("Cc: " + v);
      f.cc = static_cast<TW_UINT16>(n);
    } else {
      return Bad("unknown key " + key);
    }
    return true;
  }

  bool Capability(const std::string& key, const std::string& v) {
    CapabilitySpec& c = p.capabilities.back();
    TW_UINT32 n = 0;
    if (key == "type") {
      if (!Value(v, n)) return Bad("Type: " + v);
      c.itemType = static_cast<TW_UINT16>(n);
      // Marks the type as written, since the default TWTY_UINT16 could not otherwise be told from
      // the same type given in the profile. kindGiven does this for the container.
      c.typeGiven = true;
    } else if (key == "container") {
      if (!Value(v, n)) return Bad("Container: " + v);
      c.kind = static_cast<TW_UINT16>(n);
      c.kindGiven = true;
    } else if (key == "values" || key == "value") {
      // Both spellings fill the same list, and the later line wins. A comma separates items even
      // for a single Value, so a text item cannot contain one.
      c.values = Split(v, ',');
    } else if (key == "min") c.min = v;
    else if (key == "max") c.max = v;
    else if (key == "step") c.step = v;
    else if (key == "current") c.current = v;
    else if (key == "default") c.defaultValue = v;
    else if (key == "refuse") c.refuse = Split(v, ',');
    else if (key == "refusecc") {
      if (!Value(v, n)) return Bad("RefuseCc: " + v);
      c.refuseCc = static_cast<TW_UINT16>(n);
    } else if (key == "nearest") c.nearest = Flag(v);
    else if (key == "readonly") c.readOnly = Flag(v);
    else if (key == "noreset") c.noReset = Flag(v);
    else if (key == "unsupported") c.unsupported = Flag(v);
    else return Bad("unknown key " + key);
    return true;
  }

  bool Page(const std::string& key, const std::string& v) {
    // Extended information keys are tried after the plain page names. When ExtInfoKey does not
    // recognise a key it leaves `bad` unset, so `bad` is read only after a match.
    PageSpec& pg = p.pageSpecs.back();
    TW_UINT32 n = 0;
    if (key == "side") pg.side = v;
    else if (key == "width") return (Number(v, n) && (pg.width = static_cast<int>(n), true)) || Bad("Width: " + v);
    else if (key == "height") return (Number(v, n) && (pg.height = static_cast<int>(n), true)) || Bad("Height: " + v);
    else if (key == "bits") return (Number(v, n) && (pg.bits = static_cast<int>(n), true)) || Bad("Bits: " + v);
    else if (key == "dpi") pg.dpi = std::atof(v.c_str());
    else if (key == "image") pg.image = v;
    else if (bool bad; ExtInfoKey(key, v, pg.extInfo, pg.extShape, bad)) return !bad || Bad(key + ": " + v);
    else if (key == "condition") {
      if (!Value(v, n)) return Bad("Condition: " + v);
      pg.condition = static_cast<TW_UINT16>(n);
    } else return Bad("unknown key " + key);
    return true;
  }

  bool StartSection(const std::string& header) {
    std::vector<std::string> words = Split(header, ' ');
    if (words.empty()) return Bad("empty section");
    section = words[0];
    // Only the section word is lowered, as Line compares it with lower-case names. The argument
    // keeps its case, and words after the second are ignored.
    std::transform(section.begin(), section.end(), section.begin(), ::tolower);
    sectionArg = words.size() > 1 ? words[1] : "";
    if (section == "transfer") return true;  // read by the transfers (vscan_transfer.cpp)
    if (section == "fault") {
      p.faults.emplace_back();
    } else if (section == "capability") {
      TW_UINT32 cap;
      // Accepts a constant name or a number. Each header adds a fresh entry, so two sections for
      // the same capability stay separate, in file order.
      if (!Value(sectionArg, cap)) return Bad("capability " + sectionArg);
      p.capabilities.emplace_back();
      p.capabilities.back().cap = static_cast<TW_UINT16>(cap);
    } else if (section == "page") {
      TW_UINT32 n;
      if (!Number(sectionArg, n)) return Bad("page " + sectionArg);
      p.pageSpecs.emplace_back();
      p.pageSpecs.back().number = static_cast<int>(n);
    } else if (section != "identity" && section != "device" && section != "events" && section != "trace" &&
               section != "extimageinfo") {
      return Bad("unknown section " + section);
    }
    return true;
  }

  bool Line(const std::string& raw) {
    std::string line = Trim(raw);
    // A comment takes a whole line. A ";" or "#" further along stays part of the value.
    if (line.empty() || line[0] == ';' || line[0] == '#') return true;
    if (line[0] == '[') {
      size_t close = line.find(']');
      if (close == std::string::npos) return Bad("unclosed section: " + line);
      return StartSection(line.substr(1, close - 1));
    }
    // Splits at the first "=", so the value may contain others.
    size_t eq = line.find('=');
    if (eq == std::string::npos) return Bad("not a setting: " + line);
    std::string key = Trim(line.substr(0, eq));
    // Keys are lowered because the section methods compare them with lower-case names; the value
    // keeps its case for paths and product names.
    std::transform(key.begin(), key.end(), key.begin(), ::tolower);
    std::string value = Trim(line.substr(eq + 1));
    if (section == "transfer") return true;
    if (section == "identity") return Identity(key, value);
    if (section == "device") return Device(key, value);
    if (section == "events") return Events(key, value);
    if (section == "trace") return key == "file" ? (p.trace = value, true) : Bad("unknown key " + key);
    if (section == "fault") return FaultKey(key, value);
    if (section == "capability") return Capability(key, value);
    if (section == "page") return Page(key, value);
    if (section == "extimageinfo") {
      bool bad = false;
      if (!ExtInfoKey(key, value, p.extInfo, p.extShape, bad)) return Bad("not an extended image information code: " + key);
      return !bad || Bad(key + ": " + value);
    }
    // Reached when a setting comes before the first header, while the section name is still empty.
    return Bad("setting outside a section: " + line);
  }
};

}  // namespace

// Numbers are tried first, then the names without regard to case. That matters because Line has
// already lowered keys such as "twei_pageside". `value` is left alone when nothing matches.
bool ConstantValue(const std::string& name, TW_UINT32& value) {
  if (Number(name, value)) return true;
  for (const Named& n : kNames) {
    if (strcasecmp(n.name, name.c_str()) == 0) {
      value = n.value;
      return true;
    }
  }
  return false;
}

// The group is needed because constants of different groups share values. The first match in table
// order wins, and the result points to a string literal the caller must not free; null means no
// name.
const char* ConstantName(const char* group, TW_UINT32 value) {
  for (const Named& n : kNames)
    if (std::strcmp(n.group, group) == 0 && n.value == value) return n.name;
  return nullptr;
}

bool ReadProfile(const std::string& path, Profile& out, std::string& error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = "cannot open " + path;
    return false;
  }
  std::ostringstream text;
  text << in.rdbuf();
  return ReadProfileText(text.str(), path, out, error);
}

bool ReadProfileText(const std::string& text, const std::string& path, Profile& out, std::string& error) {
  std::istringstream in(text);
  // Clears whatever the caller's profile held. The defaults below must follow this and come before
  // the lines, so that the text can override them. After a failure `out` keeps what was read so
  // far.
  out = Profile{};
  out.file = path;
  TW_IDENTITY& id = out.identity;
  id.Version.MajorNum = 1;
  id.Version.Language = TWLG_ENGLISH_USA;
  id.Version.Country = TWCY_USA;
  id.ProtocolMajor = TWAIN_PROTOCOL_MAJOR;
  id.ProtocolMinor = TWAIN_PROTOCOL_MINOR;
  id.SupportedGroups = DG_CONTROL | DG_IMAGE | DF_DS2;
  CopyName(id.Manufacturer, "Tessivane");
  CopyName(id.ProductFamily, "Virtual Scanner");
  Reader reader{out, error, "", ""};
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    if (!reader.Line(line)) {
      // Puts the place before the Reader's reason, as in "a.profile:12: unknown key foo".
      error = path + ":" + std::to_string(number) + ": " + error;
      return false;
    }
  }
  if (!id.ProductName[0]) {
    error = path + ": no ProductName";
    return false;
  }
  // Waits for the end of the text because Type, Container and the range keys of a section may come
  // in any order.
  for (const CapabilitySpec& c : out.capabilities) {
    std::string problem = CapabilityProblem(c);
    if (!problem.empty()) {
      error = path + ": " + problem;
      return false;
    }
  }
  // Pages still at 1 takes the number of page sections: three sections give 3 pages. Another count
  // is kept, so Pages = 5 with three sections stays 5.
  if (!out.pageSpecs.empty() && out.pages == 1) out.pages = static_cast<int>(out.pageSpecs.size());
  return true;
}

std::vector<Profile> ReadProfiles(const std::string& folder) {
  std::vector<std::string> files;
  if (DIR* dir = opendir(folder.c_str())) {
    while (dirent* e = readdir(dir)) {
      std::string name = e->d_name;
      // The suffix has 8 characters, so a file named just ".profile" is skipped. The comparison is
      // case-sensitive.
      if (name.size() > 8 && name.compare(name.size() - 8, 8, ".profile") == 0) files.push_back(folder + "/" + name);
    }
    closedir(dir);
  }
  // readdir promises no order; sorting keeps the list of sources the same from run to run.
  std::sort(files.begin(), files.end());
  std::vector<Profile> profiles;
  // A file that fails is reported on stderr and left out, and the others are still read.
  for (const std::string& f : files) {
    Profile p;
    std::string error;
    if (ReadProfile(f, p, error))
      profiles.push_back(std::move(p));
    else
      std::fprintf(stderr, "vscan: %s\n", error.c_str());
  }
  return profiles;
}

}  // namespace vscan
