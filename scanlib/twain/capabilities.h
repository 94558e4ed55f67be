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
};

constexpr double kContrastNotSet = -32768;

DeferredSettings& Deferred();
CapabilityCaches& CapCaches();
void ResetDeferredSettings();
// The soft-crop region (right == 0: none).
const ScanRegion& CurrentRegion();

int CheckStateForSet(int capability);
CapContainer* GetCap(TW_UINT16 msg, int capability);
CapContainer* TWAIN_Get(int capability);
int SetCap(CapContainer* container, int capability);
int GetCapCurrent(int capability, int itemType, void* out);
int Reset(int capability);
int SetCapOneValue(int capability, int itemType, int value);
int TWAIN_SetCapOneValue(int capability, int itemType, int value);
int SetCapFix32(int capability, double value);
int SetCapDeduced(int capability, double value);
int GetCapBool(int capability, int defaultValue);
double GetCapFix32(int capability, double defaultValue);
int GetCapUint16(int capability, int defaultValue);

int TWAIN_SetXferMech(int mechanism);
int CurrentXferMech();
int TWAIN_SetXferCount(int count);
int SetUnits(int units);
int TWAIN_SetResolution(double dpi);
int SetContrast(double value);
int TWAIN_SetNominalContrast(double value);
int TWAIN_SetNominalBrightness(double value);
int TWAIN_SetThreshold(double value);
int TWAIN_SetPixelType(int type);
int GetPixelType();
int SetBitDepth(int bits);
int TWAIN_SelectFeeder(int on);
int SetAutoFeed(int on);
int TWAIN_SetAutoScan(int on);
int TWAIN_SetIndicators(int on);
int SetLightPath(int path);
int TWAIN_EnableDuplex(int on);
int TWAIN_CanDoDuplex();
int TWAIN_IsDuplexEnabled();
int DuplexSupport();
int TWAIN_SetPaperSize(int code);
int SetRegion(double left, double top, double right, double bottom);
int TWAIN_ResetImageLayout();
int IsFeederSelected();
int TWAIN_HasFeeder();
int TWAIN_ProbablyHasFlatbed();
int NegotiatePixelTypes(unsigned mask);
int NegotiateSettings();

// Width and height of a TWAIN paper size in the given units; false for a
// code outside 1 to 53 (code 8 has no size: 0 x 0).
bool LookupPaperSize(int code, int units, double* width, double* height);
