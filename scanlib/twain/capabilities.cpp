// The capability get and set core, the deferred settings and their
// negotiation, the setters and queries of scan settings, the paper table.
#include "scanlib/twain/capabilities.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "scanlib/attach.h"
#include "scanlib/errors.h"
#include "scanlib/files/sibling_bindings.h"
#include "scanlib/log.h"
#include "scanlib/twain/session.h"
#include "scanlib/twain/twain_memory.h"
#include "scanlib/twain/twain_names.h"

namespace {

// CAP_XFERCOUNT is a TWTY_INT16: larger counts would wrap to negatives.
constexpr int kMaxXferCount = 32767;
// The duplex question is asked once more after this pause when the first
// answer is "none": some drivers answer before the device is ready.
constexpr DWORD kDuplexRetryMs = 200;

constexpr int kCapabilityTextSize = 512;

DeferredSettings g_deferred;
CapabilityCaches g_caches;

// The match respects case and finds the text anywhere in the name, which is why some checks list
// two spellings.
bool ProductHas(const char* part) { return std::strstr(Session().sourceIdentity.ProductName, part) != nullptr; }

// Gives the session code its hooks into this file. Both accessors call it, so the hooks are in
// place before a setting or cache is first reached through them.
void RegisterLinks() {
  static std::once_flag once;
  std::call_once(once, [] {
    SessionLinks().resetDeferredSettings = ResetDeferredSettings;
    SessionLinks().clearExtendedCaps = [] { g_caches.extendedCaps = false; };
  });
}

// Compressions the library's transfers can take.
bool CompressionTaken(int c) { return c == TWCP_NONE || (c >= TWCP_GROUP31D && c <= TWCP_JPEG); }

// Relies on the TWTY integer codes being consecutive. TWTY_BOOL lies just outside, so a Boolean
// matches only a Boolean in GetCapCurrent.
bool IntegerType(int t) { return t >= TWTY_INT8 && t <= TWTY_UINT32; }

}  // namespace

DeferredSettings& Deferred() {
  RegisterLinks();
  return g_deferred;
}

CapabilityCaches& CapCaches() {
  RegisterLinks();
  return g_caches;
}

// Back to "nothing asked for". Of the caches, only the values read from a device are forgotten;
// the feeder choice and the requested pixel type stay.
void ResetDeferredSettings() {
  g_deferred = DeferredSettings{};
  g_caches.currentXferMech = -1;
  g_caches.currentPixelType = -1;
  g_caches.currentUnits = -1;
}

const ScanRegion& CurrentRegion() { return g_deferred.region; }

// --- Core -----------------------------------------------------------------------

int CheckStateForSet(int capability) {
  int state = TWAIN_State();
  char text[kCapabilityTextSize];
  std::snprintf(text, sizeof text, "Setting capability 0x%04x in State %d.", capability, state);
  if (state <= DSM_OPEN) {
    RecordError(kErrNoDeviceOpen, text);
    return 0;
  }
  // Settings are normally taken only while the source is open and not yet enabled. After
  // CAP_EXTENDEDCAPS has gone through SetCap, later states are let through as well.
  if (state == SOURCE_OPEN || CapCaches().extendedCaps) return 1;
  RecordError(kErrOutsideState4, text);
  return 0;
}

// The shared query behind the getters; msg selects which one, such as MSG_GET or MSG_GETCURRENT.
// The caller owns the container returned and must free it with CONTAINER_Free. Null means no
// usable answer.
CapContainer* GetCap(TW_UINT16 msg, int capability) {
  SessionHold hold;
  if (TWAIN_State() <= DSM_OPEN) {
    RecordErrorF(kErrNoDeviceOpen, "MSG_%s", MsgShortName(msg));
    ReportLastError("");
    return nullptr;
  }
  // For these models the query is answered with null without asking the device, just as if it did
  // not know the capability.
  if (capability == 0x80C8 && (ProductHas(" i1120") || ProductHas("i1140"))) {
    LogPrintf("#Hack[Kodak i1120, i1400] don't GET cap 0x80C8\n");
    return nullptr;
  }
  // The source picks the container type, so callers must handle more than one format.
  TW_CAPABILITY cap{static_cast<TW_UINT16>(capability), TWON_DONTCARE16, nullptr};
  if (!CallSource(DG_CONTROL, DAT_CAPABILITY, msg, &cap)) {
    // A source may hand back a container even when the call fails, and the application has to free
    // it.
    if (cap.hContainer) TwainFree(cap.hContainer);
    return nullptr;
  }
  CapContainer* c = CONTAINER_Wrap(cap.ConType, cap.hContainer);
  // Adds landscape to the list this model reports. SetCap holds the matching half: a refused
  // orientation on the same model is counted as accepted.
  if (c && capability == ICAP_ORIENTATION && msg == MSG_GET && ProductHas(" 1400U") &&
      !CONTAINER_ContainsValue(c, TWOR_LANDSCAPE)) {
    LogPrintf("#Hack[Kodak 1400U] does so do Landscape\n");
    CONTAINER_InsertValue(c, -1, TWOR_LANDSCAPE);
  }
  return c;
}

CapContainer* TWAIN_Get(int capability) {
  LogTwainEntry("Get(%04x) ", capability);
  return GetCap(MSG_GET, capability);
}

// Only lends the container to the source: the caller still owns it and frees it, whatever the
// result.
int SetCap(CapContainer* container, int capability) {
  SessionHold hold;
  HGLOBAL handle = CONTAINER_Handle(container);
  if (!handle) {
    RecordErrorF(kErrAppContainer, "Set(0x%04x)", capability);
    return 0;
  }
  if (!CheckStateForSet(capability)) return 0;
  if (capability == CAP_EXTENDEDCAPS) CapCaches().extendedCaps = true;
  TW_CAPABILITY cap{static_cast<TW_UINT16>(capability), static_cast<TW_UINT16>(CONTAINER_Format(container)), handle};
  int ok = CallSource(DG_CONTROL, DAT_CAPABILITY, MSG_SET, &cap);
  // Only a plain TWRC_FAILURE is turned into success. The stored codes are reset as well, so that
  // a later look at LastTwrc agrees with the result.
  if (!ok && capability == ICAP_ORIENTATION && LastTwrc() == TWRC_FAILURE && ProductHas(" 1400U")) {
    LogPrintf("#Hack[Kodak 1400U] make it do Landscape...\n");
    SetLastTwainCodes(TWRC_SUCCESS, TWCC_SUCCESS);
    ok = 1;
  }
  return ok;
}

// Copies the raw bytes of the current value to out, which must have room for one item of itemType.
// When it returns 0, out is unchanged, so callers can keep a default.
int GetCapCurrent(int capability, int itemType, void* out) {
  SessionHold hold;
  if (TWAIN_State() < SOURCE_OPEN) {
    RecordError(kErrNoDeviceOpen, "GetCapCurrent");
    return 0;
  }
  // Asks for a single value, but the switch below also takes an enumeration or a range, since the
  // source may answer in its own way.
  TW_CAPABILITY cap{static_cast<TW_UINT16>(capability), TWON_ONEVALUE, nullptr};
  if (!CallSource(DG_CONTROL, DAT_CAPABILITY, MSG_GETCURRENT, &cap)) {
    if (cap.hContainer) TwainFree(cap.hContainer);
    return 0;
  }
  int copied = 0;
  int size = TwtyItemSize(itemType);
  CapContainer* c = CONTAINER_Wrap(cap.ConType, cap.hContainer);
  if (c && size > 0) {
    int stored = CONTAINER_ItemType(c);
    // Signed and unsigned integers may stand in for each other only at equal size. A stored INT16
    // serves a UINT16 request; a UINT32 does not, because copying two of its bytes could lose part
    // of the value.
    bool typeOk = stored == itemType || (IntegerType(stored) && IntegerType(itemType) && TwtyItemSize(stored) == size);
    const uint8_t* item = nullptr;
    switch (CONTAINER_Format(c)) {
      case TWON_ENUMERATION: {
        int index = CONTAINER_CurrentIndex(c);
        // The index comes from the source, so it is checked against the item count before an
        // address is taken.
        if (index >= 0 && index < CONTAINER_ItemCount(c)) item = static_cast<const uint8_t*>(CONTAINER_ItemAddress(c, index));
        break;
      }
      // The value follows the 2-byte item type.
      case TWON_ONEVALUE: item = c->data + 2; break;
      // A range's fields are 4 bytes: a wider item type cannot be in one.
      case TWON_RANGE:
        // The current value comes last in a range, after the 2-byte item type and four 4-byte
        // fields for minimum, maximum, step and default: 2 + 16 = 18.
        if (size <= 4) item = c->data + 18;
        break;
    }
    if (typeOk && item) {
      std::memcpy(out, item, static_cast<size_t>(size));
      copied = 1;
    }
  }
  CONTAINER_Free(c);
  return copied;
}

int Reset(int capability) {
  SessionHold hold;
  LogPrintf("Reset(%04x)\n", capability);
  int ok = 0;
  if (TWAIN_State() >= SOURCE_OPEN) {
    TW_CAPABILITY cap{static_cast<TW_UINT16>(capability), TWON_DONTCARE16, nullptr};
    ok = CallSource(DG_CONTROL, DAT_CAPABILITY, MSG_RESET, &cap);
    if (cap.hContainer) TwainFree(cap.hContainer);
  } else {
    RecordError(kErrNoDeviceOpen, "Reset");
  }
  // The cached values are dropped even when the reset failed, so the next reader asks the source
  // again. The deferred mechanism goes too, or NegotiateSettings would put it back.
  if (capability == ICAP_PIXELTYPE) CapCaches().currentPixelType = -1;
  if (capability == ICAP_XFERMECH) {
    CapCaches().currentXferMech = -1;
    Deferred().xferMech = -1;
  }
  return ok;
}

int SetCapOneValue(int capability, int itemType, int value) {
  // Takes the types from INT8 to BOOL, whose values fit an int. Fixed-point values go through
  // SetCapFix32 instead.
  if (itemType < TWTY_INT8 || itemType > TWTY_BOOL) {
    ReportUrgentError(kErrParameter, "SetCapOneValue - ItemType");
    return 0;
  }
  CapContainer* c = CONTAINER_OneValue(itemType, value);
  if (!c) {
    RecordError(kErrMemory, "SetCapOneValue");
    return 0;
  }
  int ok = SetCap(c, capability);
  CONTAINER_Free(c);
  return ok;
}

int TWAIN_SetCapOneValue(int capability, int itemType, int value) {
  LogTwainEntry("SetCapOneValue: ");
  return SetCapOneValue(capability, itemType, value);
}

int SetCapFix32(int capability, double value) {
  CapContainer* c = CONTAINER_OneValue(TWTY_FIX32, value);
  if (!c) {
    RecordError(kErrMemory, "SetCapFix32");
    return 0;
  }
  int ok = SetCap(c, capability);
  CONTAINER_Free(c);
  return ok;
}

// For capabilities whose item type differs between devices: the type is read from the device
// first, then the value is sent in that type. For an integer type the fraction is cut off.
int SetCapDeduced(int capability, double value) {
  // Checked before the query, so that the device is not asked when the setting could not follow.
  if (!CheckStateForSet(capability)) return 0;
  CapContainer* c = GetCap(MSG_GET, capability);
  int type = c ? CONTAINER_ItemType(c) : -1;
  CONTAINER_Free(c);
  if (type < 0) {
    RecordErrorF(kErrSettingRejected, "Can't deduce ItemType of cap(0x%04x)", capability);
    return 0;
  }
  if (type == TWTY_FIX32) return SetCapFix32(capability, value);
  return SetCapOneValue(capability, type, static_cast<int>(value));
}

// The default is used only when the source gives no container; any non-zero current value counts
// as 1.
int GetCapBool(int capability, int defaultValue) {
  CapContainer* c = GetCap(MSG_GET, capability);
  if (!c) return defaultValue;
  int v = CONTAINER_IntCurrentValue(c) != 0 ? 1 : 0;
  CONTAINER_Free(c);
  return v;
}

double GetCapFix32(int capability, double defaultValue) {
  TW_FIX32 v{};
  return GetCapCurrent(capability, TWTY_FIX32, &v) ? Fix32ToDouble(v) : defaultValue;
}

// The default covers a refused query and a value of another size alike. A stored INT16 is read as
// unsigned, so -1 comes back as 65535.
int GetCapUint16(int capability, int defaultValue) {
  TW_UINT16 v = 0;
  return GetCapCurrent(capability, TWTY_UINT16, &v) ? v : defaultValue;
}

// --- Transfer mechanism and count ------------------------------------------------

namespace {

// Success means that the mechanism will be or already is in force. Before opening, the wish is
// stored; while open it is sent; once enabled it can no longer be changed and only a match counts.
int SetXferMechWorker(int mechanism) {
  int state = TWAIN_State();
  if (state < SOURCE_OPEN) {
    Deferred().xferMech = mechanism;
    LogPrintf("Deferred: xfermech=%d\n", mechanism);
    return 1;
  }
  if (state == SOURCE_OPEN) {
    // A source may keep a mechanism it insists on: the current one is read
    // from it again when next needed.
    CapCaches().currentXferMech = -1;
    if (SetCapOneValue(ICAP_XFERMECH, TWTY_UINT16, mechanism)) return 1;
    // A refusal still counts as success if the source already uses this mechanism.
    return CurrentXferMech() == mechanism ? 1 : 0;
  }
  if (CurrentXferMech() == mechanism) return 1;
  LogPrintf("**SetXferMech(%d) failed in State %d!\n", mechanism, state);
  return 0;
}

int SetXferCountWorker(int count) {
  if (TWAIN_State() < SOURCE_OPEN) {
    Deferred().xferCount = count;
    LogPrintf(" Deferred\n");
    return 1;
  }
  LogEndLine();
  // A count of 40000 is sent as 32767, since it would otherwise wrap to -25536. The deferred field
  // below keeps the number as the caller gave it.
  int value = std::clamp(count, -32768, kMaxXferCount);
  int ok = SetCapOneValue(CAP_XFERCOUNT, TWTY_INT16, value);
  // Kept apart from the deferred count, so FeederDefaults can see that a caller chose a count
  // after the source was opened.
  Deferred().xferCountWhileOpen = count;
  return ok;
}

}  // namespace

int TWAIN_SetXferMech(int mechanism) {
  SessionHold hold;
  LogTwainEntry("SetXferMech(%d)\n", mechanism);
  return SetXferMechWorker(mechanism);
}

int CurrentXferMech() {
  SessionHold hold;
  int mech;
  if (TWAIN_State() < SOURCE_OPEN) {
    mech = Deferred().xferMech;
  } else {
    // A negative cache means unknown. A failed read leaves it at -1, so the next call asks again.
    if (CapCaches().currentXferMech < 0) CapCaches().currentXferMech = GetCapUint16(ICAP_XFERMECH, -1);
    mech = CapCaches().currentXferMech;
  }
  LogPrintf("CurrentXferMech()=>%d\n", mech);
  return mech;
}

int TWAIN_SetXferCount(int count) {
  SessionHold hold;
  LogTwainEntry("SetXferCount(%d)", count);
  return SetXferCountWorker(count);
}

// --- Units, resolution, contrast, brightness, threshold ------------------------------

int SetUnits(int units) {
  SessionHold hold;
  LogPrintf("SetUnits(%d)", units);
  // Deferred in any state but SOURCE_OPEN, also while the source is enabled, unlike the setters
  // that defer only before opening.
  if (TWAIN_State() != SOURCE_OPEN) {
    Deferred().units = units;
    LogPrintf(" Deferred\n");
    return 1;
  }
  LogEndLine();
  int ok = SetCapOneValue(ICAP_UNITS, TWTY_UINT16, units);
  if (ok) CapCaches().currentUnits = units;
  return ok;
}

int TWAIN_SetResolution(double dpi) {
  SessionHold hold;
  LogTwainEntry("SetResolution(%g)\n", dpi);
  // A negative value is stored even while a source is open. It withdraws an earlier wish, because
  // NegotiateSettings looks for values of 0 or more.
  if (TWAIN_State() < SOURCE_OPEN || dpi < 0) {
    Deferred().xResolution = dpi;
    LogPrintf(" Defer: x-res=%g\n", dpi);
    Deferred().yResolution = dpi;
    LogPrintf(" Defer: y-res=%g\n", dpi);
    return 1;
  }
  int x = SetCapFix32(ICAP_XRESOLUTION, dpi);
  if (!x) RecordError(kErrSettingRejected, "Setting Resolution");
  // Y is sent even if X was refused, but only both together count as success.
  int y = SetCapFix32(ICAP_YRESOLUTION, dpi);
  return x && y ? 1 : 0;
}

int SetContrast(double value) {
  SessionHold hold;
  LogPrintf("SetContrast(%g) ", value);
  // The "not set" value is stored rather than sent, and NegotiateSettings then leaves the contrast
  // alone.
  if (value == kContrastNotSet || TWAIN_State() < SOURCE_OPEN) {
    Deferred().contrast = value;
    LogEndLine();
    return 1;
  }
  LogEndLine();
  if (SetCapFix32(ICAP_CONTRAST, value)) return 1;
  CONTAINER_Free(GetCap(MSG_GET, ICAP_CONTRAST));  // for the log
  return 0;
}

namespace {

// A nominal value of -1000 to 1000 covers the device's range: positive values
// scale to the maximum, negative ones to the minimum.
int SetNominal(int capability, double value) {
  if (TWAIN_State() >= SOURCE_OPEN) {
    CapContainer* c = GetCap(MSG_GET, capability);
    // Without the device's range nothing can be scaled.
    if (c && CONTAINER_Format(c) != TWON_ONEVALUE && value != 0) {
      // With a device maximum of 500, a value of 400 becomes 200. With a minimum of -250, a value
      // of -400 becomes -100, since both factors come out positive here.
      if (value > 0)
        value *= CONTAINER_FloatMaxValue(c) / 1000;
      else
        value *= CONTAINER_FloatMinValue(c) / -1000;
    }
    CONTAINER_Free(c);
  }
  LogEndLine();
  // Nothing is deferred: without an open source, SetCap records an error and the result is 0.
  return SetCapFix32(capability, value);
}

}  // namespace

int TWAIN_SetNominalContrast(double value) {
  SessionHold hold;
  LogTwainEntry("SetNominalContrast(%g) ", value);
  return SetNominal(ICAP_CONTRAST, value);
}

int TWAIN_SetNominalBrightness(double value) {
  SessionHold hold;
  LogTwainEntry("SetNominalBrightness(%g) ", value);
  return SetNominal(ICAP_BRIGHTNESS, value);
}

// Needs an open source and is not stored for later; the value goes to the device unscaled.
int TWAIN_SetThreshold(double value) {
  SessionHold hold;
  LogTwainEntry("SetThreshold: %g\n", value);
  return SetCapFix32(ICAP_THRESHOLD, value);
}

// --- Pixel type and bit depth -------------------------------------------------------

int TWAIN_SetPixelType(int type) {
  SessionHold hold;
  LogTwainEntry("SetPixelType(%d) ", type);
  // The type becomes a bit of a 32-bit mask.
  if (type > 31) {
    LogEndLine();
    RecordError(kErrParameter, "SetPixelType");
    return 0;
  }
  CapabilityCaches& caches = CapCaches();
  // A negative type withdraws the request, both the remembered type and the mask that
  // NegotiateSettings would apply.
  if (type < 0) {
    caches.requestedPixelType = -1;
    Deferred().pixelTypeMask = 0;
    LogPrintf("Cleared.\n");
    return 1;
  }
  if (TWAIN_State() < SOURCE_OPEN) {
    caches.requestedPixelType = type;
    // Type 2 becomes mask 4, a choice of exactly one type for NegotiatePixelTypes.
    Deferred().pixelTypeMask = 1u << type;
    LogPrintf("Deferred.\n");
    return 1;
  }
  LogEndLine();
  int ok = SetCapOneValue(ICAP_PIXELTYPE, TWTY_UINT16, type);
  // After a refusal the current type is unknown, and GetPixelType reads it from the source again.
  caches.currentPixelType = ok ? type : -1;
  return ok;
}

int GetPixelType() {
  SessionHold hold;
  CapabilityCaches& caches = CapCaches();
  // A type requested before opening wins over the device's answer for as long as it is remembered.
  if (TWAIN_State() < SOURCE_OPEN || caches.requestedPixelType >= 0) return caches.requestedPixelType;
  if (caches.currentPixelType < 0) caches.currentPixelType = GetCapUint16(ICAP_PIXELTYPE, -1);
  return caches.currentPixelType;
}

int SetBitDepth(int bits) {
  SessionHold hold;
  LogPrintf("SetBitDepth(%d)\n", bits);
  if (TWAIN_State() < SOURCE_OPEN) {
    Deferred().bitDepth = bits;
    LogPrintf("(Deferred)\n");
    return 1;
  }
  return SetCapOneValue(ICAP_BITDEPTH, TWTY_UINT16, bits);
}

// Narrows the source's list of pixel types to those in mask, where bit n stands for type n. If the
// source offers 0, 1 and 2, mask 5 leaves 0 and 2. Returns 1 when the source took the shorter list
// or the one type left.
int NegotiatePixelTypes(unsigned mask) {
  SessionHold hold;
  LogPrintf("NegotiatePixelTypes(%u): ", mask);
  if (TWAIN_State() != SOURCE_OPEN) {
    LogEndLine();
    RecordError(kErrOutsideState4, "NegotiatePixelTypes");
    return 0;
  }
  if (mask == 0) {
    LogPrintf("No action.\n");
    return 1;
  }
  LogEndLine();
  CapContainer* c = GetCap(MSG_GET, ICAP_PIXELTYPE);
  if (!c) {
    RecordError(kErrCapabilityGet, "PIXELTYPE");
    return 0;
  }
  // The range test comes first: a shift by 32 or more is undefined, and sources may report custom
  // codes that large.
  auto wanted = [mask](int type) { return type >= 0 && type <= 31 && (mask & (1u << type)) != 0; };
  int format = CONTAINER_Format(c);
  // The source offers one fixed type, so there is nothing to send; only whether the caller wants
  // it matters.
  if (format == TWON_ONEVALUE) {
    int ok = wanted(CONTAINER_IntValue(c, 0));
    if (!ok) RecordError(kErrNoneOfRequested, "Pixel Types");
    CONTAINER_Free(c);
    return ok;
  }
  if (format != TWON_ARRAY && format != TWON_ENUMERATION) {
    RecordError(kErrContainerType, "PIXELTYPE");
    CONTAINER_Free(c);
    return 0;
  }
  // Remembered as values, because positions no longer fit once items are deleted.
  double oldCurrent = CONTAINER_FloatCurrentValue(c);
  double oldDefault = CONTAINER_FloatDefaultValue(c);
  // Goes backwards, so that deleting an item does not move those still to be looked at.
  for (int i = CONTAINER_ItemCount(c) - 1; i >= 0; --i)
    if (!wanted(CONTAINER_IntValue(c, i))) CONTAINER_DeleteItem(c, i);
  int count = CONTAINER_ItemCount(c);
  if (count <= 0) {
    RecordError(kErrNoneOfRequested, "Pixel Types");
    CONTAINER_Free(c);
    return 0;
  }
  if (format == TWON_ENUMERATION) {
    // Deleting items leaves the indexes where they were: both are found again
    // by value, so the enumeration sent back points at items it holds.
    int current = CONTAINER_FindValue(c, oldCurrent);
    // If the old current type was removed, the richest one left is taken: colour, gray, then black
    // and white. With mask 3 and an old current of RGB, gray is chosen. The first item serves when
    // none of these is present.
    for (int type : {TWPT_RGB, TWPT_GRAY, TWPT_BW})
      if (current < 0) current = CONTAINER_FindValue(c, type);
    if (current < 0) current = 0;
    CONTAINER_SetCurrentIndex(c, current);
    int def = CONTAINER_FindValue(c, oldDefault);
    CONTAINER_SetDefaultIndex(c, def >= 0 ? def : current);
  }
  int set = SetCap(c, ICAP_PIXELTYPE);
  int single = 0;
  // With one type left it is also sent as a single value, for sources that refuse a shortened
  // list. Only this call tells for sure which type is current, so only it fills the cache.
  if (count == 1) {
    single = SetCapOneValue(ICAP_PIXELTYPE, TWTY_UINT16, CONTAINER_IntValue(c, 0));
    if (single) CapCaches().currentPixelType = CONTAINER_IntValue(c, 0);
  }
  if (!single) CapCaches().currentPixelType = -1;
  if (!set && !single) RecordError(kErrSettingRejected, "Setting PixelType");
  CONTAINER_Free(c);
  return set || single ? 1 : 0;
}

// --- Feeder, auto-feed, auto-scan, indicators, light path, duplex -----------------------

namespace {

// The choice is noted before the source is asked, because FeederDefaults and SetAutoFeed want to
// know what the caller decided, not what the device took.
int SelectFeederWorker(int on) {
  CapCaches().feederSelected = true;
  CapCaches().feederOn = on != 0;
  if (TWAIN_State() < SOURCE_OPEN) {
    Deferred().feeder = on;
    LogPrintf("Deferred\n");
    return 1;
  }
  // The wish is used up once a source is open. NegotiateSettings therefore copies it before it
  // calls this.
  Deferred().feeder = -1;
  if (SetCapOneValue(CAP_FEEDERENABLED, TWTY_BOOL, on)) return 1;
  // A source that refuses the setting but is already in the wanted state counts as success.
  return IsFeederSelected() == (on ? 1 : 0) ? 1 : 0;
}

int SetAutoScanWorker(int on) {
  if (TWAIN_State() < SOURCE_OPEN) {
    Deferred().autoScan = on;
    LogPrintf("Deferred\n");
    return 1;
  }
  LogEndLine();
  // The answer is ignored: auto-scan only helps speed, and a source without it can still deliver
  // the pages.
  SetCapOneValue(CAP_AUTOSCAN, TWTY_BOOL, on);
  return 1;
}

int SetIndicatorsWorker(int on) {
  if (TWAIN_State() < SOURCE_OPEN) {
    Deferred().indicators = on;
    LogPrintf("Deferred\n");
    return 1;
  }
  return SetCapOneValue(CAP_INDICATORS, TWTY_BOOL, on);
}

int EnableDuplexWorker(int on) {
  if (TWAIN_State() < SOURCE_OPEN) {
    Deferred().duplex = on;
    LogPrintf("Deferred\n");
    return 1;
  }
  // A source without duplex gives 0 without being sent the setting, even when duplex is to be
  // turned off.
  if (DuplexSupport() == TWDX_NONE) return 0;
  return SetCapOneValue(CAP_DUPLEXENABLED, TWTY_BOOL, on);
}

}  // namespace

int TWAIN_SelectFeeder(int on) {
  SessionHold hold;
  LogTwainEntry("SelectFeeder(%d)\n", on);
  return SelectFeederWorker(on);
}

int SetAutoFeed(int on) {
  SessionHold hold;
  LogPrintf("SetAutoFeed(%d) ", on);
  if (TWAIN_State() < SOURCE_OPEN) {
    Deferred().autoFeed = on;
    LogPrintf("Deferred\n");
    return 1;
  }
  LogEndLine();
  // Turning auto-feed on always selects the feeder. Turning it off deselects the feeder only if
  // the caller has made no feeder choice, so an explicit one is not undone.
  if (on || !CapCaches().feederSelected) SelectFeederWorker(on);
  return SetCapOneValue(CAP_AUTOFEED, TWTY_BOOL, on);
}

int TWAIN_SetAutoScan(int on) {
  SessionHold hold;
  LogTwainEntry("SetAutoScan(%d) ", on);
  return SetAutoScanWorker(on);
}

int TWAIN_SetIndicators(int on) {
  SessionHold hold;
  LogTwainEntry("SetIndicators(%d)\n", on);
  return SetIndicatorsWorker(on);
}

int SetLightPath(int path) {
  SessionHold hold;
  LogPrintf("SetLightPath(%d)\n", path);
  if (TWAIN_State() < SOURCE_OPEN) {
    Deferred().lightPath = path ? 1 : 0;
    LogPrintf("Deferred\n");
    return 1;
  }
  return SetCapOneValue(ICAP_LIGHTPATH, TWTY_UINT16, path);
}

int TWAIN_EnableDuplex(int on) {
  SessionHold hold;
  LogTwainEntry("EnableDuplex(%d)\n", on);
  return EnableDuplexWorker(on);
}

// Returns a TWDX code and never a negative number. Inside, -1 means no answer, which leads to the
// next query, and in the end counts as none.
int DuplexSupport() {
  SessionHold hold;
  auto read = [](TW_UINT16 msg) {
    CapContainer* c = GetCap(msg, CAP_DUPLEX);
    int v = c ? CONTAINER_IntValue(c, 0) : -1;
    CONTAINER_Free(c);
    return v;
  };
  int support = read(MSG_GETCURRENT);
  if (support < 0) support = read(MSG_GET);
  // A source that truly has no duplex pays for this pause on each call, so avoid asking in a loop.
  if (support <= 0) {
    Sleep(kDuplexRetryMs);
    support = read(MSG_GET);
    LogPrintf("#HACK: Duplex Retry => %d\n", support);
  }
  if (support < 0) support = TWDX_NONE;
  LogPrintf(" GetDuplexSupport=> %d\n", support);
  return support;
}

int TWAIN_CanDoDuplex() {
  LogTwainEntry("CanDoDuplex()\n");
  return DuplexSupport() != TWDX_NONE ? 1 : 0;
}

int TWAIN_IsDuplexEnabled() {
  LogTwainEntry("IsDuplexEnabled ");
  return GetCapBool(CAP_DUPLEXENABLED, 0);
}

int IsFeederSelected() {
  SessionHold hold;
  LogPrintf("IsFeederSelected\n");
  if (TWAIN_State() < SOURCE_OPEN) return 0;
  TW_UINT16 current = 0;
  // The quick way needs a value typed as Boolean. Sources that use another type are read through
  // the container below, and one that gives no answer counts as not selected.
  if (GetCapCurrent(CAP_FEEDERENABLED, TWTY_BOOL, &current)) return current ? 1 : 0;
  CapContainer* c = GetCap(MSG_GET, CAP_FEEDERENABLED);
  int v = c ? CONTAINER_IntCurrentValue(c) : -1;
  CONTAINER_Free(c);
  return v > 0 ? 1 : 0;
}

// Finds out by trying: a feeder exists if it can be switched on. The trial leaves the feeder off,
// as it was found, since a selected one has already returned above.
int TWAIN_HasFeeder() {
  SessionHold hold;
  LogTwainEntry("HasFeeder\n");
  if (IsFeederSelected()) return 1;
  int has = SetCapOneValue(CAP_FEEDERENABLED, TWTY_BOOL, 1) || IsFeederSelected();
  SetCapOneValue(CAP_FEEDERENABLED, TWTY_BOOL, 0);
  return has ? 1 : 0;
}

int TWAIN_ProbablyHasFlatbed() {
  SessionHold hold;
  LogTwainEntry("ProbablyHasFlatbed\n");
  if (TWAIN_State() < SOURCE_OPEN) {
    RecordError(kErrNoDeviceOpen, "TWAIN_ProbablyHasFlatbed");
    return 0;
  }
  // A source that does not answer the feeder question has no feeder to switch, so a flatbed is
  // assumed.
  int answer = 1;
  CapContainer* kept = GetCap(MSG_GETCURRENT, CAP_FEEDERENABLED);
  if (kept) {
    Reset(CAP_FEEDERENABLED);
    SetCapOneValue(CAP_FEEDERENABLED, TWTY_BOOL, 0);
    // If the feeder still reads as on after being switched off, there is no glass to fall back to.
    // An unreadable value counts as on.
    answer = GetCapBool(CAP_FEEDERENABLED, 1) ? 0 : 1;
    // Puts back the setting read at the start, which the reset and the trial have changed.
    SetCap(kept, CAP_FEEDERENABLED);
    CONTAINER_Free(kept);
  }
  LogPrintf("=> %d\n", answer);
  return answer;
}

// --- Paper size and region --------------------------------------------------------------

namespace {

// Paper sizes by TWSS code, width and height in millimetres (US sizes from
// their inches at 25.4 mm per inch); code 8 has no size.
struct PaperSize {
  double width, height;
};
// The index is the code itself, so the order of entries must not change: code 1 is 210 by 297,
// code 3 is 215.9 by 279.4.
constexpr PaperSize PaperSizeTable[54] = {
    {0, 0},          {210, 297},      {182, 257},       {215.9, 279.4},  {215.9, 355.6},  {148, 210},
    {250, 353},      {125, 176},      {0, 0},           {279.4, 431.8},  {184.15, 266.7}, {297, 420},
    {353, 500},      {105, 148},      {229, 324},       {162, 229},      {114, 162},      {1682, 2378},
    {1189, 1682},    {841, 1189},     {594, 841},       {420, 594},      {74, 105},       {52, 74},
    {37, 52},        {26, 37},        {1000, 1414},     {707, 1000},     {500, 707},      {176, 250},
    {88, 125},       {62, 88},        {44, 62},         {31, 44},        {1030, 1456},    {728, 1030},
    {515, 728},      {364, 515},      {257, 364},       {128, 182},      {91, 128},       {64, 91},
    {45, 64},        {32, 45},        {917, 1297},      {648, 917},      {458, 648},      {324, 458},
    {81, 114},       {57, 81},        {40, 57},         {28, 40},        {139.7, 215.9},  {50.8, 88.9},
};
// Holds the table to the upper limit of 53 that LookupPaperSize checks.
static_assert(sizeof PaperSizeTable / sizeof PaperSizeTable[0] == 54, "codes 0 to 53");

// Inches into TWAIN units; pixels are taken at the device's resolution when
// a source is open, else at 1 per inch.
double InchesTo(int units, double inches) {
  switch (units) {
    case TWUN_CENTIMETERS: return inches * 2.54;
    case TWUN_PICAS: return inches * 6;
    case TWUN_POINTS: return inches * 72;
    case TWUN_TWIPS: return inches * 1440;
    case TWUN_PIXELS: return inches * (TWAIN_State() >= SOURCE_OPEN ? GetCapFix32(ICAP_XRESOLUTION, 1) : 1);
    case TWUN_MILLIMETERS: return inches * 25.4;
  }
  // Inches and unknown units come back unchanged.
  return inches;
}

bool RegionValid(double left, double top, double right, double bottom) {
  // Touching edges are refused too, because such a region has no area.
  return !(left < 0 || top < 0 || left >= right || top >= bottom);
}

int ApplyPaperSize(int code) {
  // A negative code gives the choice back to the device and reports success even if the source
  // refuses the reset.
  if (code < 0) {
    Reset(ICAP_SUPPORTEDSIZES);
    TWAIN_ResetImageLayout();
    return 1;
  }
  if (code == 0) {
    int ok = SetCapOneValue(ICAP_SUPPORTEDSIZES, TWTY_UINT16, TWSS_NONE);
    TWAIN_ResetImageLayout();
    return ok;
  }
  // When the source refuses the code, the same area is set as a region from the table. With units
  // in inches, code 3 becomes 8.5 by 11 from the top left corner.
  if (SetCapOneValue(ICAP_SUPPORTEDSIZES, TWTY_UINT16, code)) return 1;
  double width = 0, height = 0;
  int units = GetCapUint16(ICAP_UNITS, TWUN_INCHES);
  // Catches codes outside the table and code 8, whose entry is zero by zero.
  if (!LookupPaperSize(code, units, &width, &height) || width <= 0 || height <= 0) {
    RecordError(kErrParameter, "");
    return 0;
  }
  return SetRegion(0, 0, width, height);
}

}  // namespace

bool LookupPaperSize(int code, int units, double* width, double* height) {
  // On false, width and height are left as they were.
  if (code < 1 || code > 53) return false;
  *width = InchesTo(units, PaperSizeTable[code].width / 25.4);
  *height = InchesTo(units, PaperSizeTable[code].height / 25.4);
  return true;
}

int TWAIN_SetPaperSize(int code) {
  SessionHold hold;
  LogTwainEntry("SetPaperSize(%d)\n", code);
  if (TWAIN_State() != SOURCE_OPEN) {
    Deferred().paperSize = code;
    LogPrintf("Deferred\n");
    return 1;
  }
  return ApplyPaperSize(code);
}

int SetRegion(double left, double top, double right, double bottom) {
  SessionHold hold;
  LogPrintf("SetRegion(%g, %g, %g, %g)\n", left, top, right, bottom);
  ScanRegion& region = Deferred().region;
  if (!RegionValid(left, top, right, bottom)) {
    char text[128];
    std::snprintf(text, sizeof text, "Left %g, Top %g, Right %g, Bottom %g", left, top, right, bottom);
    RecordError(kErrScanRegion, text);
    // A right edge of 0 marks "no region", so NegotiateSettings does not send an older region
    // after a bad one was given.
    region.right = 0;
    return 0;
  }
  region = ScanRegion{left, top, right, bottom, Deferred().units >= 0 ? Deferred().units : TWUN_INCHES};
  if (TWAIN_State() < SOURCE_OPEN) return 1;
  // Once a source is open, the numbers are taken to be in its current units, whatever was
  // deferred.
  region.units = GetCapUint16(ICAP_UNITS, TWUN_INCHES);
  TW_IMAGELAYOUT layout{};
  layout.Frame = TW_FRAME{DoubleToFix32(left), DoubleToFix32(top), DoubleToFix32(right), DoubleToFix32(bottom)};
  layout.DocumentNumber = layout.PageNumber = layout.FrameNumber = TWON_DONTCARE32;
  int ok = CallSource(DG_IMAGE, DAT_IMAGELAYOUT, MSG_SET, &layout);
  CapContainer* frame = CONTAINER_OneValue(TWTY_FRAME, 0);
  // The same frame is also offered through ICAP_FRAMES, for sources that follow that capability.
  // Its outcome is not reported; the result is that of the layout call.
  if (frame && CONTAINER_SetFrame(frame, 0, left, top, right, bottom)) SetCap(frame, ICAP_FRAMES);
  CONTAINER_Free(frame);
  return ok;
}

int TWAIN_ResetImageLayout() {
  SessionHold hold;
  LogTwainEntry("ResetImageLayout\n");
  TW_IMAGELAYOUT layout{};
  return CallSource(DG_IMAGE, DAT_IMAGELAYOUT, MSG_RESET, &layout);
}

// --- Negotiation ---------------------------------------------------------------------

int NegotiateSettings() {
  SessionHold hold;
  // Sends the deferred wishes in a fixed order, because later settings depend on earlier ones.
  // Only a refused transfer mechanism ends it with 0; other refusals let it go on, so a batch may
  // run with some wishes unmet.
  DeferredSettings& d = Deferred();
  LogPrintf("NegotiateSettings\n");
  // 1. Transfer mechanism.
  if (d.xferMech == TWSX_NATIVE || CurrentXferMech() == TWSX_NATIVE) {
    if (ProductHas("Strobe ")) {
      LogPrintf("#Hack[Visioneer,Strobe] forcing native => memory xfer\n");
      d.xferMech = TWSX_MEMORY;
    } else if (ProductHas("Documate ") || ProductHas("DocuMate ")) {
      LogPrintf("#Hack[Documate] forcing native => memory xfer\n");
      SetXferMechWorker(TWSX_MEMORY);
      // The next step sets the deferred mechanism: it must not undo this one.
      d.xferMech = TWSX_MEMORY;
    }
  }
  if (d.xferMech >= 0 && !SetXferMechWorker(d.xferMech)) {
    RecordError(kErrSettingRejected, "Negotiating Transfer Mode.");
    return 0;
  }
  // The feeder as deferred decides auto-feed and auto-scan below.
  int feeder = d.feeder;
  // 2., 3., 4. Feeder, duplex, auto-feed.
  if (d.feeder >= 0) SelectFeederWorker(d.feeder);
  // SelectFeederWorker has already cleared d.feeder when a source is open, so the steps below test
  // the local copy.
  if (d.duplex >= 0) EnableDuplexWorker(d.duplex);
  if (feeder > 0 && d.autoFeed >= 0) SetAutoFeed(d.autoFeed);
  // Used up even when no feeder was asked for, so the value does not reach a later negotiation.
  d.autoFeed = -1;
  // 5., 6., 7. Units, pixel types, bit depth.
  if (d.units >= 0) SetUnits(d.units);
  if (d.pixelTypeMask) {
    NegotiatePixelTypes(d.pixelTypeMask);
    d.pixelTypeMask = 0;
  }
  // Comes after the pixel type, because the depths a source allows depend on the type in use.
  if (d.bitDepth > 0) SetBitDepth(d.bitDepth);
  // 8. Compression, for memory transfers only.
  if (CurrentXferMech() == TWSX_MEMORY) {
    int compression;
    if (d.compression < 0) {
      // Without a wish from the caller, the source's own compression stays if the transfer code
      // can take it; otherwise it is switched off.
      compression = GetCapUint16(ICAP_COMPRESSION, TWCP_NONE);
      if (!CompressionTaken(compression)) {
        LogPrintf("**Unsupported compression, forcing it off.\n");
        compression = TWCP_NONE;
        SetCapOneValue(ICAP_COMPRESSION, TWTY_UINT16, compression);
      }
    } else {
      compression = d.compression;
      if (!CompressionTaken(compression)) {
        LogPrintf("**Compression(%d) ignored: Not supported by Nimbrel\n", compression);
        // An unsupported wish is replaced by no compression and still sent, so the source does not
        // keep an older mode.
        compression = TWCP_NONE;
      }
      SetCapOneValue(ICAP_COMPRESSION, TWTY_UINT16, compression);
      d.compression = -1;
    }
    if (compression == TWCP_JPEG) SetCapOneValue(ICAP_JPEGQUALITY, TWTY_INT16, TWAIN_JpegQuality());
  }
  // 9. Resolution, Y first.
  if (d.xResolution >= 0 || d.yResolution >= 0) {
    int y = SetCapFix32(ICAP_YRESOLUTION, d.yResolution);
    int x = SetCapFix32(ICAP_XRESOLUTION, d.xResolution);
    if (!(x && y)) RecordError(kErrSettingRejected, "Negotiating resolution(DPI)");
  }
  // 10. Contrast.
  if (d.contrast != kContrastNotSet && !SetContrast(d.contrast)) RecordError(kErrSettingRejected, "Negotiating Contrast.");
  // 11. Deskew by the device.
  if (GetLibraryOptions().autoDeskew && SetCapDeduced(ICAP_AUTOMATICDESKEW, 1)) {
    LogPrintf("AutoDeskew delegated to scanner.\n");
    // The device now straightens the pages, so the library's own deskew is switched off to keep
    // them from being processed twice.
    SetAutoDeskewOption(0);
  }
  // 12., 13., 14. Paper size, light path, transfer count.
  if (d.paperSize >= 0) ApplyPaperSize(d.paperSize);
  if (d.lightPath >= 0 && !SetLightPath(d.lightPath)) RecordError(kErrSettingRejected, "Negotiating LightPath.");
  // Zero means that no count was chosen, and the source keeps its own.
  if (d.xferCount != 0) SetXferCountWorker(d.xferCount);
  // 15., 16. Auto-scan, indicators.
  if (feeder > 0 && d.autoScan >= 0) SetAutoScanWorker(d.autoScan);
  // Cleared after use like auto-feed, whether or not it was sent.
  d.autoScan = -1;
  if (d.indicators >= 0) SetIndicatorsWorker(d.indicators);
  // 17. Region.
  if (d.region.right > 0) {
    // Comes after the paper size, so an explicit region has the last word. SetRegion writes to
    // d.region itself, hence the copy.
    ScanRegion r = d.region;
    SetRegion(r.left, r.top, r.right, r.bottom);
  }
  return 1;
}
