// Capability negotiation: the get and set core over TWAIN capabilities with
// the library's device workarounds, the settings made before a source is open
// ("deferred") and the fixed order in which NegotiateSettings applies them,
// and every setter and query of scan settings.
//
//   Core:      CheckStateForSet, GetCap, TWAIN_Get, SetCap, GetCapCurrent,
//              Reset, SetCapOneValue, TWAIN_SetCapOneValue, SetCapFix32,
//              SetCapDeduced, GetCapBool, GetCapFix32, GetCapUint16
//   Settings:  TWAIN_SetXferMech, CurrentXferMech, TWAIN_SetXferCount,
//              SetUnits, TWAIN_SetResolution, SetContrast,
//              TWAIN_SetNominalContrast, TWAIN_SetNominalBrightness,
//              TWAIN_SetThreshold, TWAIN_SetPixelType, GetPixelType,
//              SetBitDepth, TWAIN_SelectFeeder, SetAutoFeed,
//              TWAIN_SetAutoScan, TWAIN_SetIndicators, SetLightPath,
//              TWAIN_EnableDuplex, TWAIN_CanDoDuplex, TWAIN_IsDuplexEnabled,
//              TWAIN_SetPaperSize, SetRegion, TWAIN_ResetImageLayout
//   Queries:   IsFeederSelected, TWAIN_HasFeeder, TWAIN_ProbablyHasFlatbed,
//              DuplexSupport
//   Opening:   NegotiatePixelTypes, NegotiateSettings
//   Paper:     LookupPaperSize
//
// Deferred values live from the setter until the source closes; every close
// and every shutdown resets them to "not set".
#pragma once

#include <windows.h>

#include <twain.h>

#include "scanlib/twain/containers.h"

// A region: right == 0 means none.
struct ScanRegion {
  double left = 0, top = 0, right = 0, bottom = 0;
  int units = 0;
};

struct DeferredSettings {
  int xferMech = 0;             // 0 native, 1 file, 2 memory; -1 after a reset
  int xferCount = 0;            // 0 not set
  int xferCountWhileOpen = 0;   // the count set while a source was open
  int units = -1;
  double xResolution = -1, yResolution = -1;
  double contrast = -32768;
  unsigned pixelTypeMask = 0;   // bit 1 << type
  int bitDepth = -1;
  int compression = -1;
  int feeder = -1;
  int autoFeed = -1;
  int autoScan = -1;
  int duplex = -1;
  int indicators = -1;
  int lightPath = -1;
  int paperSize = -1;
  int fileFormat = 0;
  ScanRegion region;
};

struct CapabilityCaches {
  int currentXferMech = -1;
  int currentPixelType = -1;
  int requestedPixelType = -1;  // kept across closing
  int currentUnits = -1;
  bool extendedCaps = false;
  bool feederSelected = false;
  bool feederOn = false;  // what the caller selected, while feederSelected
};

constexpr double kContrastNotSet = -32768;

// The process-wide deferred settings and capability caches. The first call
// hooks ResetDeferredSettings and the extended-capabilities flag into the
// session, so a closing source and TWAIN_Shutdown reset them.
DeferredSettings& Deferred();
CapabilityCaches& CapCaches();
// Every deferred field back to "not set" and the current transfer
// mechanism, pixel type and units to unknown (-1); the requested pixel type
// and the feeder and extended-capabilities flags are kept.
void ResetDeferredSettings();
// The soft-crop region (right == 0: none), kept by the library until the
// next SetRegion or reset.
const ScanRegion& CurrentRegion();

// ---- core -----------------------------------------------------------------------
//
// A capability the source simply refuses records no library error: the
// function answers 0 and LastTwrc and LastTwcc hold the source's codes. Each
// call that reaches the source takes the session lock.

// 1 when the capability may be set now: in state 4, or in state 5 and above
// once CAP_EXTENDEDCAPS was set. 0 with kErrNoDeviceOpen (state 3 or below)
// or kErrOutsideState4 recorded, the detail naming capability and state.
int CheckStateForSet(int capability);
// The source's container for the capability read with msg (MSG_GET,
// MSG_GETCURRENT, MSG_GETDEFAULT), with the device workarounds applied. The
// caller owns it (CONTAINER_Free). Null when the source refuses, answers an
// unusable block or is a product known to mishandle the capability; in state
// 3 or below null with kErrNoDeviceOpen recorded and shown (ReportLastError).
// TWAIN_Get is MSG_GET with the API entry line.
CapContainer* GetCap(TW_UINT16 msg, int capability);
CapContainer* TWAIN_Get(int capability);
// Sends the container (the caller keeps it) with MSG_SET. 1 when the source
// took it; 0 with kErrAppContainer for a container without a block, 0 when
// CheckStateForSet refuses (its error recorded) or the source refuses.
int SetCap(CapContainer* container, int capability);
// Copies the current value (MSG_GETCURRENT) into out, which must hold
// TwtyItemSize(itemType) bytes: the current item of an enumeration, the item
// of a one value, the CurrentValue of a range (items of at most 4 bytes, as
// its fields are); an array gives nothing. The stored type must be itemType,
// or an integer type of the same size. 1 when copied; 0 with out untouched
// otherwise (kErrNoDeviceOpen below state 4).
int GetCapCurrent(int capability, int itemType, void* out);
// Sends MSG_RESET (state 4 and above, else kErrNoDeviceOpen recorded); 1 when
// the source took it. Resetting ICAP_PIXELTYPE or ICAP_XFERMECH forgets the
// cached value (and the deferred mechanism) whatever the source answered.
int Reset(int capability);
// Sets a one-value container of itemType (TWTY_INT8 to TWTY_BOOL) holding
// value, through SetCap. 1 when the source took it; 0 with an urgent
// kErrParameter for another item type, kErrMemory when no container could be
// made, or SetCap's failure. TWAIN_SetCapOneValue adds the API entry line.
int SetCapOneValue(int capability, int itemType, int value);
int TWAIN_SetCapOneValue(int capability, int itemType, int value);
// The same with a TWTY_FIX32 value (rounded to 1/65536).
int SetCapFix32(int capability, double value);
// The same with the item type the source's MSG_GET container declares
// (FIX32 takes the value, other types its truncation to int); 0 when
// CheckStateForSet refuses or, with kErrSettingRejected, when the type
// cannot be had.
int SetCapDeduced(int capability, double value);
// Typed reads of the current value; defaultValue when the read fails.
// GetCapBool reads MSG_GET (1 for any non-zero value), the others
// GetCapCurrent as TWTY_FIX32 and TWTY_UINT16.
int GetCapBool(int capability, int defaultValue);
double GetCapFix32(int capability, double defaultValue);
int GetCapUint16(int capability, int defaultValue);

// ---- settings ---------------------------------------------------------------------
//
// Each setter takes the session lock and writes its log line. Below state 4
// (some in every state but 4, as noted) the value is only deferred and the
// answer is 1; NegotiateSettings sends it when a source opens. With a source
// open the answer is 1 when the source took the value, else 0 with nothing
// recorded unless said.

// The transfer mechanism (TWSX_NATIVE 0, TWSX_FILE 1, TWSX_MEMORY 2). In state
// 4 a refusal still answers 1 when the source's current mechanism is the one
// asked for; in state 5 and above nothing is sent and the answer is whether
// it already is.
int TWAIN_SetXferMech(int mechanism);
// The deferred mechanism below state 4 (-1 after Reset), else the source's
// current one (read once and cached; -1 when it cannot be read).
int CurrentXferMech();
// The number of images to transfer (-1: all the feeder holds), sent as
// CAP_XFERCOUNT clamped to -32768..32767 and remembered as the count set
// while open.
int TWAIN_SetXferCount(int count);
// The units (TWUN_INCHES 0 to TWUN_MILLIMETERS 6) as ICAP_UNITS; deferred in
// every state but 4.
int SetUnits(int units);
// Both resolutions in dots per inch, X then Y; a negative value is deferred
// in any state. 1 only when both were taken; a refused X resolution records
// kErrSettingRejected.
int TWAIN_SetResolution(double dpi);
// ICAP_CONTRAST in the device's own scale; kContrastNotSet is only stored.
// A refusal reads the capability once more for the log.
int SetContrast(double value);
// Contrast and brightness from -1000 to 1000, scaled to the device's minimum
// and maximum when it answers a range or list (sent as given when it answers
// a single value or nothing). Never deferred: below state 4 the set fails
// with kErrNoDeviceOpen, in state 5 and above as CheckStateForSet says.
int TWAIN_SetNominalContrast(double value);
int TWAIN_SetNominalBrightness(double value);
// ICAP_THRESHOLD as given; never deferred (kErrNoDeviceOpen below state 4).
int TWAIN_SetThreshold(double value);
// The pixel type (TWPT_BW 0, TWPT_GRAY 1, TWPT_RGB 2, ...): below state 4 it
// becomes the requested type and the deferred mask; a negative type clears
// both (1); above 31, 0 with kErrParameter. With a source open the current
// type follows the answer (unknown after a refusal).
int TWAIN_SetPixelType(int type);
// The requested pixel type when one is set, else (state 4 and above) the
// source's current one, read once and cached; -1 when unknown.
int GetPixelType();
// ICAP_BITDEPTH in bits per pixel.
int SetBitDepth(int bits);
// The feeder on (non-zero) or off as CAP_FEEDERENABLED; marks the feeder as
// chosen by the caller. A refusal still answers 1 when the feeder already is
// in the wished state.
int TWAIN_SelectFeeder(int on);
// CAP_AUTOFEED; with a source open, first switches the feeder the same way
// when on, or when the caller has not chosen the feeder. The answer is the
// auto-feed set's.
int SetAutoFeed(int on);
// CAP_AUTOSCAN; always 1, a refusal only shows in the log.
int TWAIN_SetAutoScan(int on);
// CAP_INDICATORS: the source's progress indicators on or off.
int TWAIN_SetIndicators(int on);
// ICAP_LIGHTPATH (TWLP_REFLECTIVE 0, TWLP_TRANSMISSIVE 1); deferred as 0 or 1.
int SetLightPath(int path);
// CAP_DUPLEXENABLED; 0 without a set when DuplexSupport answers none.
int TWAIN_EnableDuplex(int on);
// 1 when DuplexSupport is not none, else 0 (with no source open, 0 with
// kErrNoDeviceOpen recorded and shown by GetCap).
int TWAIN_CanDoDuplex();
// CAP_DUPLEXENABLED's current value, 0 when it cannot be read.
int TWAIN_IsDuplexEnabled();
// CAP_DUPLEX: TWDX_NONE 0, TWDX_1PASSDUPLEX 1 or TWDX_2PASSDUPLEX 2, read
// current first, else with MSG_GET. An answer of none or a failed read is
// asked once more after 200 ms (the caller waits, holding the session lock);
// a read that still fails counts as none.
int DuplexSupport();
// The TWSS paper size; deferred in every state but 4. In state 4 a negative
// code resets ICAP_SUPPORTEDSIZES and the layout (1), 0 sets TWSS_NONE, and a
// refused positive code is sent as the region (0, 0, width, height) in the
// source's units instead (SetRegion's answer): 0 with kErrParameter for a
// code without a size.
int TWAIN_SetPaperSize(int code);
// Stores the region in the deferred units (inches when none), which is also
// the soft-crop region; with a source open it is sent in the source's units
// as the image layout and ICAP_FRAMES, and the answer is the layout set's.
// 0 with kErrScanRegion and the region cleared for a negative left or top
// or an empty width or height.
int SetRegion(double left, double top, double right, double bottom);
// DAT_IMAGELAYOUT MSG_RESET; 1 when the source took it.
int TWAIN_ResetImageLayout();

// ---- queries ----------------------------------------------------------------------

// 1 when CAP_FEEDERENABLED reads as on (current value, else MSG_GET); 0
// when off, unreadable or below state 4.
int IsFeederSelected();
// 1 when the feeder is selected or could be switched on; the feeder is then
// switched off again whatever the answer.
int TWAIN_HasFeeder();
// 1 when the feeder could be switched off (or CAP_FEEDERENABLED cannot be
// read at all), the source's setting put back after; 0 with
// kErrNoDeviceOpen below state 4.
int TWAIN_ProbablyHasFlatbed();

// ---- opening ----------------------------------------------------------------------

// Trims the source's ICAP_PIXELTYPE list to the types whose bit is in mask
// (1 << type) and sets it, current and default kept where they survive
// (else RGB, gray, black and white); with one type left it is also set as a
// one value. A single value is only checked against the mask. Mask 0
// answers 1 at once. State 4 only, else 0 with
// kErrOutsideState4. 0 with kErrCapabilityGet (no list), kErrContainerType
// (a range), kErrNoneOfRequested (no wanted type left) or kErrSettingRejected
// (neither set taken).
int NegotiatePixelTypes(unsigned mask);
// Sends the deferred settings to the source just opened, in a fixed order
// (mechanism, feeder, duplex, auto-feed, units, pixel types, bit depth,
// memory compression, resolution, contrast, device deskew, paper, light
// path, count, auto-scan, indicators, region), with the product
// workarounds; a source that deskews switches the library's own
// auto-deskew off. 0 only when the transfer mechanism is refused
// (kErrSettingRejected); other refusals are logged, some recorded
// (kErrSettingRejected for resolution, contrast and light path, the pixel
// type errors above), and negotiation goes on to 1.
int NegotiateSettings();

// Width and height of a TWAIN paper size in the given units (TWUN_ codes;
// pixels at the source's X resolution when one is open, else 1 per inch);
// false with both left untouched for a code outside 1 to 53 (code 8 has no
// size: 0 x 0).
bool LookupPaperSize(int code, int units, double* width, double* height);
