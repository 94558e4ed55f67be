// Capabilities of the data source over SANE (see sane_capabilities.h).
//
// Containers are built in the TWAIN layouts through the handle memory of the
// calling instance (the manager's once it gave its entry points): one value
// (an item of up to 4 bytes in a 32-bit field), enumeration, array, range.
// MSG_SET takes a one value, the current item of an enumeration or the
// current value of a range.
#include "sane_capabilities.h"

#include <sane/saneopts.h>
#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <vector>

#include "handle_memory.h"

namespace saneds {

using vscan::MemAlloc;
using vscan::MemHolds;
using vscan::MemLock;
using vscan::MemUnlock;

// Carries a capability's state in both directions: Describe fills it for Handle to pack into a
// container, and Handle or Layout fills `type` and `current` or `frame` from the application's
// data for Set to read. A double holds each 32-bit integer and each 16.16 fixed value exactly, so
// one number type serves all the numeric item types.
struct Capabilities::Answer {
  TW_UINT16 type = TWTY_UINT16;
  TW_UINT16 kind = TWON_ONEVALUE;
  std::vector<double> items;  // enumeration, array
  // Describe leaves both at 0 for compression and pixel flavor, which is the one item they list.
  double current = 0, def = 0;
  double min = 0, max = 0, step = 1;
  double frame[4] = {0, 0, 0, 0};      // a TWTY_FRAME one value (current)
  double defFrame[4] = {0, 0, 0, 0};  // its default
};

namespace {

// Left, top, right, bottom: the same order as TW_FRAME and Answer::frame, so one index serves all
// three. Entries 0 and 2 bound the width, 1 and 3 the height.
constexpr const char* kGeometry[4] = {SANE_NAME_SCAN_TL_X, SANE_NAME_SCAN_TL_Y, SANE_NAME_SCAN_BR_X,
                                      SANE_NAME_SCAN_BR_Y};

std::string Lower(std::string s) {
  // The cast to unsigned char is needed because std::tolower is undefined for negative values,
  // which bytes above 127 can be in a signed char.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

bool Has(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

// 16.16 fixed point. The shift rounds down, so a negative number gets a lower Whole and a positive
// Frac: -0.5 gives n = -32768, Whole = -1, Frac = 32768, and FromFix32 adds them back to -0.5. The
// clamp keeps n within 32 bits.
TW_FIX32 ToFix32(double x) {
  long n = std::lround(std::clamp(x, -32768.0, 32767.99) * 65536.0);
  TW_FIX32 f;
  f.Whole = static_cast<TW_INT16>(n >> 16);
  f.Frac = static_cast<TW_UINT16>(n & 0xFFFF);
  return f;
}

double FromFix32(TW_FIX32 f) { return f.Whole + f.Frac / 65536.0; }

// An item in its own bytes (`field32`: widened to a 32-bit field).
void PutItem(uint8_t* p, TW_UINT16 type, double v, bool field32) {
  uint32_t field = 0;
  // One clamp covers the lowest signed and the highest unsigned 32-bit value; the cast for the
  // item type then narrows the number.
  long n = std::lround(std::clamp(v, -2147483648.0, 4294967295.0));
  switch (type) {
    case TWTY_INT8: field = static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(n))); break;
    // Signed types are sign-extended so that the whole 32-bit field is defined: -1 as TWTY_INT16
    // becomes 0xFFFFFFFF.
    case TWTY_INT16: field = static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(n))); break;
    case TWTY_INT32: field = static_cast<uint32_t>(static_cast<int32_t>(n)); break;
    case TWTY_UINT8: field = static_cast<uint8_t>(n); break;
    case TWTY_UINT16:
    case TWTY_BOOL: field = static_cast<uint16_t>(n); break;
    case TWTY_UINT32: field = static_cast<uint32_t>(n); break;
    case TWTY_FIX32: {
      // Built from `v` and not from `n`, which has already lost the fraction.
      TW_FIX32 f = ToFix32(v);
      std::memcpy(&field, &f, 4);
      break;
    }
  }
  std::memcpy(p, &field, field32 ? 4 : static_cast<size_t>(TwainItemSize(type)));
}

// TWTY_INT8 to TWTY_FIX32: the item types that hold one number.
bool IsNumber(TW_UINT16 type) { return type <= TWTY_FIX32; }

// Finds the first item within 0.001 of `v`, or -1. The tolerance absorbs the rounding of a value
// that went through TWTY_FIX32, whose step is 1/65536.
int IndexOf(const std::vector<double>& items, double v) {
  for (size_t i = 0; i < items.size(); ++i)
    if (std::fabs(items[i] - v) < 1e-3) return static_cast<int>(i);
  return -1;
}

// The unit factor: TWAIN units per inch.
double PerInch(TW_UINT16 units, double dpi) {
  // Inches and unknown units fall through to 1. Pixels without a known resolution also count as 1,
  // so the factor is never zero and Set can divide by it.
  switch (units) {
    case TWUN_CENTIMETERS: return 2.54;
    case TWUN_PICAS: return 6;
    case TWUN_POINTS: return 72;
    case TWUN_TWIPS: return 1440;
    case TWUN_PIXELS: return dpi > 0 ? dpi : 1;
    case TWUN_MILLIMETERS: return 25.4;
  }
  return 1;
}

// TWAIN's brightness and contrast run from -1000 to 1000, its threshold from
// 0 to 255; the device's option has a range of its own.
void TwainRange(TW_UINT16 cap, double* min, double* max) {
  *min = cap == ICAP_THRESHOLD ? 0 : -1000;
  *max = cap == ICAP_THRESHOLD ? 255 : 1000;
}

// Whatever is neither brightness nor contrast gets the threshold option, so call it for the three
// tone capabilities only.
const char* ToneOption(TW_UINT16 cap) {
  return cap == ICAP_BRIGHTNESS ? SANE_NAME_BRIGHTNESS : cap == ICAP_CONTRAST ? SANE_NAME_CONTRAST : SANE_NAME_THRESHOLD;
}

// The capabilities this source can answer, in the order CAP_SUPPORTEDCAPS
// lists them.
constexpr TW_UINT16 kMapped[] = {CAP_XFERCOUNT, CAP_SUPPORTEDCAPS, ICAP_XFERMECH, ICAP_UNITS, ICAP_COMPRESSION,
                                 ICAP_PIXELFLAVOR, ICAP_XRESOLUTION, ICAP_YRESOLUTION, ICAP_PIXELTYPE, ICAP_BITDEPTH,
                                 CAP_FEEDERENABLED, CAP_DUPLEX, CAP_DUPLEXENABLED, CAP_FEEDERLOADED, ICAP_FRAMES,
                                 ICAP_PHYSICALWIDTH, ICAP_PHYSICALHEIGHT, ICAP_BRIGHTNESS, ICAP_CONTRAST,
                                 ICAP_THRESHOLD};

}  // namespace

// Sorts a device's free-text mode name into a TWAIN pixel type by the words in it, or returns -1
// when none is known. FindModes skips a mode with -1.
int PixelTypeOfMode(const std::string& mode) {
  std::string m = Lower(mode);
  // Tested before gray and color, so "Gray Halftone" counts as black and white. The short forms
  // "bw" and "b/w" must be the whole name, as they could turn up inside other words.
  if (Has(m, "lineart") || Has(m, "line art") || Has(m, "binary") || Has(m, "black & white") ||
      Has(m, "black and white") || m == "bw" || m == "b/w" || Has(m, "halftone") || Has(m, "dither"))
    return TWPT_BW;
  if (Has(m, "gray") || Has(m, "grey")) return TWPT_GRAY;
  if (Has(m, "color") || Has(m, "colour") || Has(m, "rgb")) return TWPT_RGB;
  return -1;
}

// Returns 0 for a source that is no feeder, 1 for a one-sided feeder, 2 for both sides and -1 for
// backs only: "Flatbed" gives 0, "ADF Front" 1, "ADF Duplex" 2, "ADF Back" -1. Callers test `> 0`
// for a usable feeder, which leaves -1 out.
int FeederKindOfSource(const std::string& source) {
  std::string s = Lower(source);
  bool feeder = Has(s, "adf") || Has(s, "feeder") || Has(s, "automatic document") || Has(s, "duplex");
  if (!feeder) return 0;
  if (Has(s, "back")) return -1;  // backs only: no TWAIN setting asks for that
  return Has(s, "duplex") || Has(s, "both") ? 2 : 1;
}

namespace {

// The device's mode for each pixel type; black and white may be the gray
// mode at depth 1 when the device has no lineart mode.
struct Modes {
  // Names exactly as the device lists them, since they are sent back to it; an empty one means the
  // device has no mode for that type.
  std::string bw, gray, rgb;
  // Set when `bw` holds the gray mode's name. SelectPixelType must then get depth 1 as well, or
  // the scan would be gray.
  bool bwByDepth = false;
};

bool DepthListed(DeviceOptions& o, double depth) {
  std::vector<double> depths = o.NumberList(SANE_NAME_BIT_DEPTH);
  return IndexOf(depths, depth) >= 0;
}

// Picks one mode per pixel type from the device's list. The first match wins, except that a
// halftone mode gives way to a lineart mode and a 16-bit gray or 48-bit color mode gives way to a
// plain one.
Modes FindModes(DeviceOptions& o) {
  Modes m;
  std::string halftone;
  for (const std::string& mode : o.TextList(SANE_NAME_SCAN_MODE)) {
    int type = PixelTypeOfMode(mode);
    std::string lower = Lower(mode);
    // A name without "16" or "48" may replace one that has it: for "Gray16", "Gray8" the first
    // fills the empty slot and the second then takes it over.
    bool plain = !Has(lower, "16") && !Has(lower, "48");
    if (type == TWPT_BW && (Has(lower, "halftone") || Has(lower, "dither"))) {
      // Kept aside so that lineart wins wherever it stands in the list; used after the loop only
      // if no lineart mode turned up.
      if (halftone.empty()) halftone = mode;
    } else if (type == TWPT_BW && m.bw.empty()) {
      m.bw = mode;
    } else if (type == TWPT_GRAY && (m.gray.empty() || (plain && PixelTypeOfMode(m.gray) == TWPT_GRAY &&
                                                         (Has(Lower(m.gray), "16"))))) {
      m.gray = mode;
    } else if (type == TWPT_RGB && (m.rgb.empty() || (plain && Has(Lower(m.rgb), "48")))) {
      m.rgb = mode;
    }
  }
  if (m.bw.empty()) m.bw = halftone;
  // Last resort for black and white: the gray mode, provided the device lists a depth of 1.
  if (m.bw.empty() && !m.gray.empty() && DepthListed(o, 1)) {
    m.bw = m.gray;
    m.bwByDepth = true;
  }
  return m;
}

// Gray at depth 1 is reported as black and white, the counterpart of Modes::bwByDepth. Returns -1
// when the mode cannot be read or its name is not known.
int CurrentPixelType(DeviceOptions& o) {
  std::string mode;
  if (!o.GetText(SANE_NAME_SCAN_MODE, &mode)) return -1;
  int type = PixelTypeOfMode(mode);
  double depth = 0;
  if (type == TWPT_GRAY && o.GetNumber(SANE_NAME_BIT_DEPTH, &depth) && depth == 1) return TWPT_BW;
  return type;
}

// Selects a pixel type's mode (and depth); false when the device refused.
bool SelectPixelType(DeviceOptions& o, int type, bool* inexact) {
  Modes m = FindModes(o);
  // Any type other than black and white or gray takes the color mode, so the caller must have
  // checked the type against the offered items, as Set does.
  const std::string& mode = type == TWPT_BW ? m.bw : type == TWPT_GRAY ? m.gray : m.rgb;
  if (mode.empty()) return false;
  std::string now;
  // The mode is written only if it differs from the present one. It goes before the depth, because
  // setting a SANE option can change which other options are active and what they allow.
  if (!(o.GetText(SANE_NAME_SCAN_MODE, &now) && now == mode) && !o.SetText(SANE_NAME_SCAN_MODE, mode, inexact))
    return false;
  // Bits per sample, so color also asks for 8; ICAP_BITDEPTH reports bits per pixel, 24 for the
  // same mode.
  double depth = type == TWPT_BW ? 1 : 8;
  if (o.Settable(SANE_NAME_BIT_DEPTH) && DepthListed(o, depth)) {
    double was = 0;
    if (!(o.GetNumber(SANE_NAME_BIT_DEPTH, &was) && was == depth) && !o.SetNumber(SANE_NAME_BIT_DEPTH, depth))
      return false;
  } else if (type == TWPT_BW && m.bwByDepth) {
    // The gray mode stands in for black and white here, and without a settable depth of 1 the
    // result would not be black and white.
    return false;
  }
  return true;
}

struct Sources {
  std::string flatbed, front, duplex;
};

// Keeps the first source name of each kind; an empty name means the device has none.
Sources FindSources(DeviceOptions& o) {
  Sources s;
  for (const std::string& source : o.TextList(SANE_NAME_SCAN_SOURCE)) {
    int kind = FeederKindOfSource(source);
    // A kind of -1 has no slot of its own. The reference still has to bind to something, so it
    // names the flatbed, and the `kind >= 0` test below stops the write.
    std::string& slot = kind == 0 ? s.flatbed : kind == 1 ? s.front : kind == 2 ? s.duplex : s.flatbed;
    if (kind >= 0 && slot.empty()) slot = source;
  }
  return s;
}

int CurrentFeederKind(DeviceOptions& o) {
  std::string source;
  // A device without a readable source option counts as a flatbed.
  if (!o.GetText(SANE_NAME_SCAN_SOURCE, &source)) return 0;
  return FeederKindOfSource(source);
}

// False when the device has no such source or refuses it. If the source is already selected
// nothing is written and `inexact` keeps its value.
bool SelectSource(DeviceOptions& o, const std::string& source, bool* inexact) {
  if (source.empty()) return false;
  std::string now;
  if (o.GetText(SANE_NAME_SCAN_SOURCE, &now) && now == source) return true;
  return o.SetText(SANE_NAME_SCAN_SOURCE, source, inexact);
}

// A geometry option's value in inches.
bool GeometryInches(DeviceOptions& o, const char* name, double dpi, double* inches) {
  // A missing option and an unreadable one both give false; Describe tells them apart by looking
  // for the option first.
  const SANE_Option_Descriptor* d = o.Find(name);
  double v = 0;
  if (!d || !o.GetNumber(name, &v)) return false;
  *inches = d->unit == SANE_UNIT_PIXEL ? v / (dpi > 0 ? dpi : 1) : v / 25.4;
  return true;
}

// The inverse of GeometryInches: 2 inches become 50.8 mm, or 600 pixels at 300 dpi.
double InDeviceUnits(const SANE_Option_Descriptor& d, double inches, double dpi) {
  return d.unit == SANE_UNIT_PIXEL ? inches * (dpi > 0 ? dpi : 1) : inches * 25.4;
}

}  // namespace

// The separate X option is used only when the device lacks the common resolution option. With
// neither, the common name is returned and Describe's search for it reports the capability as
// unsupported.
const char* Capabilities::XOption() {
  return options_.Find(SANE_NAME_SCAN_X_RESOLUTION) && !options_.Find(SANE_NAME_SCAN_RESOLUTION)
             ? SANE_NAME_SCAN_X_RESOLUTION
             : SANE_NAME_SCAN_RESOLUTION;
}

const char* Capabilities::YOption() {
  // The Y option must be active, not merely present. Otherwise Y shares X's option, and setting or
  // resetting one changes both.
  return options_.Active(SANE_NAME_SCAN_Y_RESOLUTION) ? SANE_NAME_SCAN_Y_RESOLUTION : XOption();
}

double Capabilities::XResolution() {
  double v = 0;
  // 0 stands for unknown; the pixel conversions then use a factor of 1.
  return options_.GetNumber(XOption(), &v) ? v : 0;
}

double Capabilities::YResolution() {
  double v = 0;
  return options_.GetNumber(YOption(), &v) ? v : XResolution();
}

bool Capabilities::FeederSelected() { return CurrentFeederKind(options_) > 0; }

// Records the device's present values as the defaults that MSG_GETDEFAULT reports and Reset writes
// back, so it has to run before the application changes anything. An option that cannot be read
// adds no entry; Describe then mostly falls back to the current value.
void Capabilities::TakeDefaults() {
  for (const char* name : {SANE_NAME_SCAN_RESOLUTION, SANE_NAME_SCAN_X_RESOLUTION, SANE_NAME_SCAN_Y_RESOLUTION,
                           SANE_NAME_BIT_DEPTH, SANE_NAME_BRIGHTNESS, SANE_NAME_CONTRAST, SANE_NAME_THRESHOLD,
                           kGeometry[0], kGeometry[1], kGeometry[2], kGeometry[3]}) {
    double v = 0;
    if (options_.GetNumber(name, &v)) numberDefaults_[name] = v;
  }
  for (const char* name : {SANE_NAME_SCAN_MODE, SANE_NAME_SCAN_SOURCE}) {
    std::string v;
    if (options_.GetText(name, &v)) textDefaults_[name] = v;
  }
}

// Does nothing for an option without a recorded default. The device's refusal is not passed on, so
// read the state again to learn what is in force.
void Capabilities::Restore(const char* name) {
  if (auto it = textDefaults_.find(name); it != textDefaults_.end()) options_.SetText(name, it->second);
  if (auto it = numberDefaults_.find(name); it != numberDefaults_.end()) options_.SetNumber(name, it->second);
}

// Fills `a` with what MSG_GET answers; TWCC_SUCCESS when the device can.
TW_UINT16 Capabilities::Describe(TW_UINT16 cap, Answer& a) {
  DeviceOptions& o = options_;
  // Two failures are kept apart: TWCC_CAPUNSUPPORTED means the device lacks the feature and drops
  // it from CAP_SUPPORTEDCAPS, while TWCC_CAPSEQERROR means it exists but cannot be answered in
  // the present state.
  switch (cap) {
    case CAP_XFERCOUNT:
      // A signed type, because -1 is TWAIN's count for transferring all pages.
      a.type = TWTY_INT16;
      a.current = xferCount_;
      a.def = -1;
      return TWCC_SUCCESS;
    case CAP_SUPPORTEDCAPS:
      a.type = TWTY_UINT16;
      a.kind = TWON_ARRAY;
      for (TW_UINT16 c : kMapped) {
        Answer probe;
        // The test for CAP_SUPPORTEDCAPS must come first: it keeps Describe from calling itself
        // without end. A capability that answers TWCC_CAPSEQERROR is still listed.
        if (c == CAP_SUPPORTEDCAPS || Describe(c, probe) != TWCC_CAPUNSUPPORTED) a.items.push_back(c);
      }
      return TWCC_SUCCESS;
    case ICAP_XFERMECH:
      a.kind = TWON_ENUMERATION;
      a.items = {TWSX_NATIVE, TWSX_MEMORY};
      a.current = xferMech_;
      a.def = TWSX_NATIVE;
      return TWCC_SUCCESS;
    case ICAP_UNITS:
      a.kind = TWON_ENUMERATION;
      a.items = {TWUN_INCHES, TWUN_CENTIMETERS, TWUN_PICAS, TWUN_POINTS, TWUN_TWIPS, TWUN_PIXELS, TWUN_MILLIMETERS};
      a.current = units_;
      a.def = TWUN_INCHES;
      return TWCC_SUCCESS;
    case ICAP_COMPRESSION:
    case ICAP_PIXELFLAVOR:
      a.kind = TWON_ENUMERATION;
      a.items = {0};  // TWCP_NONE, TWPF_CHOCOLATE
      return TWCC_SUCCESS;
    case ICAP_XRESOLUTION:
    case ICAP_YRESOLUTION: {
      const char* name = cap == ICAP_XRESOLUTION ? XOption() : YOption();
      if (!o.Find(name)) return TWCC_CAPUNSUPPORTED;
      if (!o.Active(name) || !o.GetNumber(name, &a.current)) return TWCC_CAPSEQERROR;
      a.type = TWTY_FIX32;
      a.def = numberDefaults_.count(name) ? numberDefaults_[name] : a.current;
      if (o.Range(name, &a.min, &a.max, &a.step)) {
        a.kind = TWON_RANGE;
        // SANE uses a step of 0 for a range without fixed steps, which is reported here as 1. Set
        // checks only the limits, so values between the steps still reach the device.
        if (a.step <= 0) a.step = 1;
      } else {
        a.items = o.NumberList(name);
        // With neither a range nor a list the current value is all there is to report, and Set
        // leaves the check to the device.
        a.kind = a.items.empty() ? TWON_ONEVALUE : TWON_ENUMERATION;
      }
      return TWCC_SUCCESS;
    }
    case ICAP_PIXELTYPE: {
      if (!o.Find(SANE_NAME_SCAN_MODE)) return TWCC_CAPUNSUPPORTED;
      Modes m = FindModes(o);
      a.kind = TWON_ENUMERATION;
      if (!m.bw.empty()) a.items.push_back(TWPT_BW);
      if (!m.gray.empty()) a.items.push_back(TWPT_GRAY);
      if (!m.rgb.empty()) a.items.push_back(TWPT_RGB);
      int current = CurrentPixelType(o);
      if (a.items.empty() || current < 0) return TWCC_CAPSEQERROR;
      a.current = current;
      int def = textDefaults_.count(SANE_NAME_SCAN_MODE) ? PixelTypeOfMode(textDefaults_[SANE_NAME_SCAN_MODE]) : current;
      // The same rule as in CurrentPixelType, applied to the recorded defaults: gray at depth 1 is
      // black and white.
      if (def == TWPT_GRAY && numberDefaults_.count(SANE_NAME_BIT_DEPTH) && numberDefaults_[SANE_NAME_BIT_DEPTH] == 1)
        def = TWPT_BW;
      a.def = def < 0 ? current : def;
      return TWCC_SUCCESS;
    }
    case ICAP_BITDEPTH: {
      if (!o.Find(SANE_NAME_SCAN_MODE)) return TWCC_CAPUNSUPPORTED;
      int type = CurrentPixelType(o);
      if (type < 0) return TWCC_CAPSEQERROR;
      a.kind = TWON_ENUMERATION;
      // Bits per pixel, so color is 3 x 8 = 24. The depth follows from the pixel type and is the
      // only item, so Set accepts just the depth already in force.
      a.current = a.def = type == TWPT_BW ? 1 : type == TWPT_GRAY ? 8 : 24;
      a.items = {a.current};
      return TWCC_SUCCESS;
    }
    case CAP_FEEDERENABLED:
    case CAP_FEEDERLOADED: {
      Sources s = FindSources(o);
      // A device whose only feeder source scans backs has both names empty and counts as having no
      // feeder.
      if (s.front.empty() && s.duplex.empty()) return TWCC_CAPUNSUPPORTED;
      a.type = TWTY_BOOL;
      bool feeder = CurrentFeederKind(o) > 0;
      a.current = feeder;
      // `count` has to be asked before `[]`, which would add an empty entry that Restore would
      // later send to the device as its default.
      a.def = textDefaults_.count(SANE_NAME_SCAN_SOURCE) && FeederKindOfSource(textDefaults_[SANE_NAME_SCAN_SOURCE]) > 0;
      double loaded = 0;
      // Without a readable page sensor option, paper is assumed to be loaded whenever the feeder
      // is selected.
      if (cap == CAP_FEEDERLOADED) a.current = a.def = o.GetNumber(SANE_NAME_PAGE_LOADED, &loaded) ? loaded != 0 : feeder;
      return TWCC_SUCCESS;
    }
    case CAP_DUPLEX:
      if (!o.Find(SANE_NAME_SCAN_SOURCE)) return TWCC_CAPUNSUPPORTED;
      a.current = a.def = FindSources(o).duplex.empty() ? TWDX_NONE : TWDX_1PASSDUPLEX;
      return TWCC_SUCCESS;
    case CAP_DUPLEXENABLED: {
      if (FindSources(o).duplex.empty()) return TWCC_CAPUNSUPPORTED;
      a.type = TWTY_BOOL;
      a.current = CurrentFeederKind(o) == 2;
      a.def = textDefaults_.count(SANE_NAME_SCAN_SOURCE) && FeederKindOfSource(textDefaults_[SANE_NAME_SCAN_SOURCE]) == 2;
      return TWCC_SUCCESS;
    }
    case ICAP_FRAMES: {
      double dpi = XResolution(), per = PerInch(units_, dpi);
      for (int i = 0; i < 4; ++i) {
        if (!o.Find(kGeometry[i])) return TWCC_CAPUNSUPPORTED;
        double inches = 0;
        if (!GeometryInches(o, kGeometry[i], dpi, &inches)) return TWCC_CAPSEQERROR;
        // Device units to inches to the application's units: a right edge of 215.9 mm is 8.5
        // inches, or 21.59 with centimeters set.
        a.frame[i] = inches * per;
        auto it = numberDefaults_.find(kGeometry[i]);
        const SANE_Option_Descriptor* d = o.Find(kGeometry[i]);
        double v = it == numberDefaults_.end() ? 0 : it->second;
        // Defaults are recorded in the device's units, so they are converted on each call with the
        // resolution and units now in force.
        a.defFrame[i] = it == numberDefaults_.end() ? a.frame[i]
                        : (d->unit == SANE_UNIT_PIXEL ? v / (dpi > 0 ? dpi : 1) : v / 25.4) * per;
      }
      a.type = TWTY_FRAME;
      return TWCC_SUCCESS;
    }
    case ICAP_PHYSICALWIDTH:
    case ICAP_PHYSICALHEIGHT: {
      const char* low = cap == ICAP_PHYSICALWIDTH ? kGeometry[0] : kGeometry[1];
      const char* high = cap == ICAP_PHYSICALWIDTH ? kGeometry[2] : kGeometry[3];
      double lo = 0, hi = 0, minLow = 0, maxHigh = 0, q = 0;
      const SANE_Option_Descriptor* d = o.Find(high);
      // Only the lowest value of the near edge and the highest of the far edge count; `lo`, `hi`
      // and `q` just receive the rest. Edges from 0 to 215.9 mm give a width of 8.5 inches.
      if (!d || !o.Range(low, &minLow, &lo, &q) || !o.Range(high, &hi, &maxHigh, &q)) return TWCC_CAPUNSUPPORTED;
      double dpi = XResolution();
      double inches = (maxHigh - minLow) / (d->unit == SANE_UNIT_PIXEL ? (dpi > 0 ? dpi : 1) : 25.4);
      a.type = TWTY_FIX32;
      a.current = a.def = inches * PerInch(units_, dpi);
      return TWCC_SUCCESS;
    }
    case ICAP_BRIGHTNESS:
    case ICAP_CONTRAST:
    case ICAP_THRESHOLD: {
      const char* name = ToneOption(cap);
      double lo, hi, q, v;
      // An empty range is refused because `scale` divides by `hi - lo`.
      if (!o.Find(name) || !o.Range(name, &lo, &hi, &q) || hi <= lo) return TWCC_CAPUNSUPPORTED;
      if (!o.GetNumber(name, &v)) return TWCC_CAPSEQERROR;
      TwainRange(cap, &a.min, &a.max);
      a.type = TWTY_FIX32;
      a.kind = TWON_RANGE;
      a.step = 1;
      // Maps the device's range linearly onto TWAIN's: 50 on a device range of -100 to 100 is
      // -1000 + 150/200 x 2000 = 500. Set does the reverse.
      auto scale = [&](double x) { return std::round(a.min + (x - lo) / (hi - lo) * (a.max - a.min)); };
      a.current = scale(v);
      a.def = numberDefaults_.count(name) ? scale(numberDefaults_[name]) : a.current;
      return TWCC_SUCCESS;
    }
  }
  return TWCC_CAPUNSUPPORTED;
}

// Asks the device whether the option behind a capability can be set, so the answer may change with
// other settings. Handle uses it both to refuse changes and to answer MSG_QUERYSUPPORT.
bool Capabilities::ReadOnly(TW_UINT16 cap) {
  switch (cap) {
    case CAP_SUPPORTEDCAPS:
    case CAP_DUPLEX:
    case CAP_FEEDERLOADED:
    case ICAP_PHYSICALWIDTH:
    case ICAP_PHYSICALHEIGHT: return true;
    case ICAP_XRESOLUTION: return !options_.Settable(XOption());
    case ICAP_YRESOLUTION: return !options_.Settable(YOption());
    case ICAP_PIXELTYPE:
    case ICAP_BITDEPTH: return !options_.Settable(SANE_NAME_SCAN_MODE);
    case CAP_FEEDERENABLED:
    case CAP_DUPLEXENABLED: return !options_.Settable(SANE_NAME_SCAN_SOURCE);
    case ICAP_FRAMES:
      // One fixed edge makes the whole frame read-only, since Set writes all four.
      for (const char* g : kGeometry)
        if (!options_.Settable(g)) return true;
      return false;
    case ICAP_BRIGHTNESS:
    case ICAP_CONTRAST:
    case ICAP_THRESHOLD: return !options_.Settable(ToneOption(cap));
  }
  // Reached by the values kept in this class or with a single choice, which need no device option,
  // and by unknown capabilities, which Describe turns down.
  return false;
}

// Returns a condition code, TWCC_SUCCESS being 0. `inexact` is written only on paths that reach
// the device, so the caller must start it at false.
TW_UINT16 Capabilities::Set(TW_UINT16 cap, const Answer& v, bool* inexact) {
  DeviceOptions& o = options_;
  Answer now;
  // Besides refusing what the device lacks, this supplies the items and limits that the new value
  // is checked against below.
  if (TW_UINT16 cc = Describe(cap, now)) return cc;
  if ((v.type == TWTY_FRAME) != (cap == ICAP_FRAMES)) return TWCC_BADVALUE;
  double x = v.current;
  switch (cap) {
    case CAP_XFERCOUNT:
      if (x == 0 || x < -1 || x > 32767) return TWCC_BADVALUE;
      xferCount_ = static_cast<int>(x);
      return TWCC_SUCCESS;
    case ICAP_XFERMECH:
    case ICAP_UNITS:
    case ICAP_COMPRESSION:
    case ICAP_PIXELFLAVOR:
      // Compression and pixel flavor offer only 0, so passing this check is all that setting them
      // takes.
      if (IndexOf(now.items, x) < 0) return TWCC_BADVALUE;
      if (cap == ICAP_XFERMECH) xferMech_ = static_cast<TW_UINT16>(x);
      if (cap == ICAP_UNITS) units_ = static_cast<TW_UINT16>(x);
      return TWCC_SUCCESS;
    case ICAP_XRESOLUTION:
    case ICAP_YRESOLUTION: {
      // The margin of 0.001 lets a limit through that was rounded on its way through TWTY_FIX32.
      if (now.kind == TWON_RANGE ? (x < now.min - 1e-3 || x > now.max + 1e-3)
                                 : (now.kind == TWON_ENUMERATION && IndexOf(now.items, x) < 0))
        return TWCC_BADVALUE;
      return o.SetNumber(cap == ICAP_XRESOLUTION ? XOption() : YOption(), x, inexact) ? TWCC_SUCCESS : TWCC_BADVALUE;
    }
    case ICAP_PIXELTYPE:
      if (IndexOf(now.items, x) < 0) return TWCC_BADVALUE;
      return SelectPixelType(o, static_cast<int>(x), inexact) ? TWCC_SUCCESS : TWCC_BADVALUE;
    case ICAP_BITDEPTH:
      return IndexOf(now.items, x) < 0 ? TWCC_BADVALUE : TWCC_SUCCESS;
    case CAP_FEEDERENABLED: {
      Sources s = FindSources(o);
      int kind = CurrentFeederKind(o);
      // A feeder already in use stays as it is, so enabling it again does not switch a duplex
      // source back to one side.
      if (x != 0 && kind > 0) return TWCC_SUCCESS;
      // Turning the feeder on prefers the one-sided source. Turning it off on a device without a
      // flatbed leaves the name empty, and SelectSource then fails.
      std::string wanted = x != 0 ? (s.front.empty() ? s.duplex : s.front) : s.flatbed;
      return SelectSource(o, wanted, inexact) ? TWCC_SUCCESS : TWCC_BADVALUE;
    }
    case CAP_DUPLEXENABLED: {
      Sources s = FindSources(o);
      int kind = CurrentFeederKind(o);
      // Turning duplex off when it is not on changes nothing, so it cannot move the device from
      // the flatbed to the feeder.
      if ((x != 0) == (kind == 2)) return TWCC_SUCCESS;
      // Turning duplex on also selects the feeder, as both live in the one source option. Turning
      // it off stays with the feeder if it has a one-sided source.
      std::string wanted = x != 0 ? s.duplex : (s.front.empty() ? s.flatbed : s.front);
      return SelectSource(o, wanted, inexact) ? TWCC_SUCCESS : TWCC_BADVALUE;
    }
    case ICAP_FRAMES: {
      double dpi = XResolution(), per = PerInch(units_, dpi);
      const double* f = v.frame;
      // Checked before the first write, so a frame that is empty, reversed or negative leaves the
      // device untouched.
      if (f[0] < 0 || f[1] < 0 || f[0] >= f[2] || f[1] >= f[3]) return TWCC_BADVALUE;
      // Top-left first, then bottom-right, each held to the device's range.
      bool clipped = false;
      for (int i = 0; i < 4; ++i) {
        const SANE_Option_Descriptor* d = o.Find(kGeometry[i]);
        // `d` is used without a test because Describe has already found all four options. With
        // centimeters set, 21 becomes 21 / 2.54 inches and then 210 mm.
        double value = InDeviceUnits(*d, f[i] / per, dpi), lo, hi, q;
        if (o.Range(kGeometry[i], &lo, &hi, &q) && (value < lo || value > hi)) {
          value = std::clamp(value, lo, hi);
          clipped = true;
        }
        // Each edge gets a flag of its own, so an exact later edge cannot hide the rounding of an
        // earlier one.
        bool near = false;
        if (!o.SetNumber(kGeometry[i], value, &near)) return TWCC_BADVALUE;
        clipped = clipped || near;
      }
      if (inexact) *inexact = clipped;
      return TWCC_SUCCESS;
    }
    case ICAP_BRIGHTNESS:
    case ICAP_CONTRAST:
    case ICAP_THRESHOLD: {
      const char* name = ToneOption(cap);
      double lo, hi, q;
      if (x < now.min - 1e-3 || x > now.max + 1e-3 || !o.Range(name, &lo, &hi, &q)) return TWCC_BADVALUE;
      // The reverse of `scale` in Describe: 500 on -1000 to 1000 becomes -100 + 1500/2000 x 200 =
      // 50 on a device range of -100 to 100.
      double value = lo + (x - now.min) / (now.max - now.min) * (hi - lo);
      const SANE_Option_Descriptor* d = o.Find(name);
      // An integer option needs a whole number: a threshold of 128 on a device range of 0 to 100
      // comes to 50.2 and is sent as 50.
      if (d && d->type == SANE_TYPE_INT) value = std::round(value);
      return o.SetNumber(name, value, inexact) ? TWCC_SUCCESS : TWCC_BADVALUE;
    }
  }
  // Reached by capabilities that Describe answers but that have no case here, such as CAP_DUPLEX.
  return TWCC_CAPBADOPERATION;
}

// Puts back the recorded device defaults or this class's own initial values. It always returns
// TWCC_SUCCESS, so callers run Describe afterwards to see the result.
TW_UINT16 Capabilities::Reset(TW_UINT16 cap) {
  switch (cap) {
    case CAP_XFERCOUNT: xferCount_ = -1; break;
    case ICAP_XFERMECH: xferMech_ = TWSX_NATIVE; break;
    case ICAP_UNITS: units_ = TWUN_INCHES; break;
    case ICAP_XRESOLUTION: Restore(XOption()); break;
    case ICAP_YRESOLUTION: Restore(YOption()); break;
    case ICAP_PIXELTYPE:
    case ICAP_BITDEPTH:
      // Pixel type and depth are one setting here, so resetting either restores both, the mode
      // first because the allowed depths can depend on it.
      Restore(SANE_NAME_SCAN_MODE);
      Restore(SANE_NAME_BIT_DEPTH);
      break;
    case CAP_FEEDERENABLED:
    case CAP_DUPLEXENABLED: Restore(SANE_NAME_SCAN_SOURCE); break;
    case ICAP_FRAMES:
      for (const char* g : kGeometry) Restore(g);
      break;
    case ICAP_BRIGHTNESS:
    case ICAP_CONTRAST:
    case ICAP_THRESHOLD: Restore(ToneOption(cap)); break;
  }
  return TWCC_SUCCESS;
}

// Returns a TWRC code and puts the reason for a failure in `cc`. Containers it creates are handed
// over in `cap->hContainer` and belong to the application from then on; the one passed with
// MSG_SET is only read.
TW_UINT16 Capabilities::Handle(TW_UINT16 msg, pTW_CAPABILITY cap, bool settable, TW_UINT16* cc) {
  *cc = TWCC_SUCCESS;
  auto fail = [&](TW_UINT16 condition) {
    *cc = condition;
    return static_cast<TW_UINT16>(TWRC_FAILURE);
  };
  if (!cap) return fail(TWCC_BADVALUE);
  // A device that scans may refuse questions about its options: changes
  // are refused before it is asked.
  if ((msg == MSG_SET || msg == MSG_RESET) && !settable)
    return fail(ReadOnly(cap->Cap) ? static_cast<TW_UINT16>(TWCC_CAPBADOPERATION) : static_cast<TW_UINT16>(TWCC_SEQERROR));
  Answer a;
  // Comes before the switch, so even MSG_QUERYSUPPORT fails for a capability the device cannot
  // answer now.
  if (TW_UINT16 why = Describe(cap->Cap, a)) return fail(why);
  // The block an answer goes back in.
  auto build = [&](TW_UINT16 kind, bool useDefault) -> HGLOBAL {
    size_t size = static_cast<size_t>(TwainItemSize(a.type));
    if (a.type == TWTY_FRAME) {
      HGLOBAL h = MemAlloc(2 + 16);
      auto* p = static_cast<uint8_t*>(MemLock(h));
      if (!p) return h;
      // Fields are copied byte by byte at fixed offsets: after the 2-byte type, the 32-bit values
      // are not aligned for direct access.
      std::memcpy(p, &a.type, 2);
      const double* f = useDefault ? a.defFrame : a.frame;
      TW_FRAME frame{ToFix32(f[0]), ToFix32(f[1]), ToFix32(f[2]), ToFix32(f[3])};
      std::memcpy(p + 2, &frame, sizeof frame);
      MemUnlock(h);
      return h;
    }
    double value = useDefault ? a.def : a.current;
    if (kind == TWON_ONEVALUE) {
      HGLOBAL h = MemAlloc(6);
      auto* p = static_cast<uint8_t*>(MemLock(h));
      if (!p) return h;
      std::memcpy(p, &a.type, 2);
      PutItem(p + 2, a.type, value, true);
      MemUnlock(h);
      return h;
    }
    if (kind == TWON_RANGE) {
      HGLOBAL h = MemAlloc(2 + 5 * 4);
      auto* p = static_cast<uint8_t*>(MemLock(h));
      if (!p) return h;
      std::memcpy(p, &a.type, 2);
      // The order is fixed by the range layout. The current value comes last, at offset 2 + 4 x 4
      // = 18, where MSG_SET reads it.
      double fields[5] = {a.min, a.max, a.step, a.def, a.current};
      for (int i = 0; i < 5; ++i) PutItem(p + 2 + 4 * i, a.type, fields[i], true);
      MemUnlock(h);
      return h;
    }
    bool enumeration = kind == TWON_ENUMERATION;
    // An enumeration has the type (2), the count (4) and the current and default index (4 each);
    // an array has only the type and count.
    size_t header = enumeration ? 14 : 6;
    HGLOBAL h = MemAlloc(header + a.items.size() * size);
    auto* p = static_cast<uint8_t*>(MemLock(h));
    if (!p) return h;
    TW_UINT32 n = static_cast<TW_UINT32>(a.items.size());
    std::memcpy(p, &a.type, 2);
    std::memcpy(p + 2, &n, 4);
    if (enumeration) {
      int cur = IndexOf(a.items, a.current), def = IndexOf(a.items, a.def);
      // The container holds positions, not values: with 100, 200, 300 and a current value of 300
      // the index is 2. A value missing from the list becomes index 0.
      TW_UINT32 c = static_cast<TW_UINT32>(std::max(cur, 0)), d = static_cast<TW_UINT32>(std::max(def, 0));
      std::memcpy(p + 6, &c, 4);
      std::memcpy(p + 10, &d, 4);
    }
    // List items are packed at their own size: the third TWTY_UINT16 of an enumeration lies at 14
    // + 2 x 2 = 18.
    for (size_t i = 0; i < a.items.size(); ++i) PutItem(p + header + i * size, a.type, a.items[i], false);
    MemUnlock(h);
    return h;
  };
  auto answer = [&](TW_UINT16 kind, bool useDefault) {
    HGLOBAL h = build(kind, useDefault);
    // `cap` is changed only once the block exists, so a failure leaves the application's fields as
    // they were.
    if (!h) return fail(TWCC_LOWMEMORY);
    cap->ConType = kind;
    cap->hContainer = h;
    return static_cast<TW_UINT16>(TWRC_SUCCESS);
  };
  bool readOnly = ReadOnly(cap->Cap);
  switch (msg) {
    case MSG_GET: return answer(a.type == TWTY_FRAME ? static_cast<TW_UINT16>(TWON_ONEVALUE) : a.kind, false);
    case MSG_GETCURRENT: return answer(TWON_ONEVALUE, false);
    case MSG_GETDEFAULT: return answer(TWON_ONEVALUE, true);
    case MSG_QUERYSUPPORT: {
      Answer flags;
      flags.type = TWTY_INT32;
      // The read-only mask lacks 0x2 and 0x10, in step with MSG_SET and MSG_RESET being refused
      // for such a capability.
      flags.current = readOnly ? (0x1 | 0x4 | 0x8) : (0x1 | 0x2 | 0x4 | 0x8 | 0x10);
      // `build` refers to `a`, so replacing it makes the flags the value that is packed.
      a = flags;
      return answer(TWON_ONEVALUE, false);
    }
    case MSG_RESET:
      if (readOnly) return fail(TWCC_CAPBADOPERATION);
      if (!settable) return fail(TWCC_SEQERROR);
      Reset(cap->Cap);
      // Describe appends to `items`, so without a fresh Answer the pixel types would be listed
      // twice.
      a = Answer{};
      if (TW_UINT16 why = Describe(cap->Cap, a)) return fail(why);
      return answer(TWON_ONEVALUE, false);
    case MSG_SET: break;
    default: return fail(TWCC_CAPBADOPERATION);
  }
  if (readOnly) return fail(TWCC_CAPBADOPERATION);
  if (!settable) return fail(TWCC_SEQERROR);
  // The value the application sets.
  auto* p = cap->hContainer ? static_cast<const uint8_t*>(MemLock(cap->hContainer)) : nullptr;
  if (!p) return fail(TWCC_BADVALUE);
  Answer value;
  // 6 bytes, a type and one 32-bit field, are the least that any accepted container needs. The
  // larger ones are checked for their own size below.
  bool ok = MemHolds(cap->hContainer, 6);
  if (ok) std::memcpy(&value.type, p, 2);
  if (ok && value.type == TWTY_FRAME && cap->ConType == TWON_ONEVALUE && MemHolds(cap->hContainer, 18)) {
    TW_FRAME f;
    std::memcpy(&f, p + 2, sizeof f);
    value.frame[0] = FromFix32(f.Left);
    value.frame[1] = FromFix32(f.Top);
    value.frame[2] = FromFix32(f.Right);
    value.frame[3] = FromFix32(f.Bottom);
  } else if (ok && IsNumber(value.type) && cap->ConType == TWON_ONEVALUE) {
    value.current = TwainItemNumber(p + 2, value.type);
  } else if (ok && IsNumber(value.type) && cap->ConType == TWON_RANGE && MemHolds(cap->hContainer, 22)) {
    value.current = TwainItemNumber(p + 18, value.type);
  } else if (ok && IsNumber(value.type) && cap->ConType == TWON_ENUMERATION && MemHolds(cap->hContainer, 14)) {
    TW_UINT32 n, current;
    std::memcpy(&n, p + 2, 4);
    std::memcpy(&current, p + 6, 4);
    size_t size = static_cast<size_t>(TwainItemSize(value.type));
    // The index must lie within the count, and the block must reach the end of the chosen item:
    // index 2 of TWTY_UINT16 needs 14 + 3 x 2 = 20 bytes. Items after it are not looked at.
    ok = current < n && MemHolds(cap->hContainer, 14 + (static_cast<size_t>(current) + 1) * size);
    if (ok) value.current = TwainItemNumber(p + 14 + current * size, value.type);
  } else {
    ok = false;
  }
  // The one unlock for accepted and rejected containers alike, which is why the branches above set
  // `ok` instead of returning.
  MemUnlock(cap->hContainer);
  if (!ok) return fail(TWCC_BADVALUE);
  bool inexact = false;
  if (TW_UINT16 why = Set(cap->Cap, value, &inexact)) return fail(why);
  // TWRC_CHECKSTATUS tells the application that the value in force differs from the one it asked
  // for and should be read back.
  return inexact ? static_cast<TW_UINT16>(TWRC_CHECKSTATUS) : static_cast<TW_UINT16>(TWRC_SUCCESS);
}

// The image layout is another way to the ICAP_FRAMES value, in the units set by ICAP_UNITS. Each
// successful message ends by reading the frame from the device, so after MSG_SET the application
// sees what was really taken.
TW_UINT16 Capabilities::Layout(TW_UINT16 msg, pTW_IMAGELAYOUT layout, bool settable, TW_UINT16* cc) {
  *cc = TWCC_SUCCESS;
  auto fail = [&](TW_UINT16 condition) {
    *cc = condition;
    return static_cast<TW_UINT16>(TWRC_FAILURE);
  };
  if (!layout) return fail(TWCC_BADVALUE);
  TW_UINT16 rc = TWRC_SUCCESS;
  switch (msg) {
    case MSG_SET: {
      if (!settable) return fail(TWCC_SEQERROR);
      if (ReadOnly(ICAP_FRAMES)) return fail(TWCC_BADPROTOCOL);
      Answer value;
      value.type = TWTY_FRAME;
      value.frame[0] = FromFix32(layout->Frame.Left);
      value.frame[1] = FromFix32(layout->Frame.Top);
      value.frame[2] = FromFix32(layout->Frame.Right);
      value.frame[3] = FromFix32(layout->Frame.Bottom);
      bool inexact = false;
      if (TW_UINT16 why = Set(ICAP_FRAMES, value, &inexact)) return fail(why);
      // Held until the end, because the frame still has to be read back into `layout`.
      rc = inexact ? static_cast<TW_UINT16>(TWRC_CHECKSTATUS) : static_cast<TW_UINT16>(TWRC_SUCCESS);
      break;
    }
    case MSG_RESET:
      if (!settable) return fail(TWCC_SEQERROR);
      Reset(ICAP_FRAMES);
      [[fallthrough]];
    case MSG_GET:
    case MSG_GETCURRENT:
    case MSG_GETDEFAULT: break;
    default: return fail(TWCC_BADPROTOCOL);
  }
  Answer a;
  // A layout is no capability, so a device without the geometry options answers with
  // TWCC_BADPROTOCOL.
  if (TW_UINT16 why = Describe(ICAP_FRAMES, a)) return fail(why == TWCC_CAPUNSUPPORTED ? static_cast<TW_UINT16>(TWCC_BADPROTOCOL) : why);
  const double* f = msg == MSG_GETDEFAULT ? a.defFrame : a.frame;
  layout->Frame = TW_FRAME{ToFix32(f[0]), ToFix32(f[1]), ToFix32(f[2]), ToFix32(f[3])};
  layout->DocumentNumber = layout->PageNumber = layout->FrameNumber = 1;
  return rc;
}

}  // namespace saneds
