// Capabilities of the data source over SANE, answered from the device's
// option descriptors:
//
//   ICAP_XRESOLUTION, ICAP_YRESOLUTION   "resolution" ("x-resolution",
//                                        "y-resolution" where the device has them)
//   ICAP_PIXELTYPE, ICAP_BITDEPTH        "mode" and "depth" (the backends' mode
//                                        names: Lineart, Binary, Gray, Color, ...)
//   CAP_FEEDERENABLED, CAP_DUPLEX,       "source" ("Flatbed", "ADF", "Automatic
//   CAP_DUPLEXENABLED, CAP_FEEDERLOADED  Document Feeder", "ADF Duplex", ...;
//                                        "page-loaded" where the device has it)
//   ICAP_FRAMES, DAT_IMAGELAYOUT,        "tl-x", "tl-y", "br-x", "br-y"
//   ICAP_PHYSICALWIDTH, ICAP_PHYSICALHEIGHT
//   ICAP_BRIGHTNESS, ICAP_CONTRAST,      "brightness", "contrast", "threshold",
//   ICAP_THRESHOLD                       scaled from TWAIN's ranges to the device's
//
// and of the source itself: CAP_XFERCOUNT, ICAP_XFERMECH (native, memory),
// ICAP_UNITS, ICAP_COMPRESSION (none), ICAP_PIXELFLAVOR (chocolate) and
// CAP_SUPPORTEDCAPS, which lists exactly what the device answers. A
// capability whose option the device lacks is TWCC_CAPUNSUPPORTED; one whose
// option is inactive now (it depends on another setting) TWCC_CAPSEQERROR; a
// read-only option refuses MSG_SET with TWCC_CAPBADOPERATION. A value the
// device takes only approximately answers TWRC_CHECKSTATUS.
//
// Bit depths are those of the pages handed over (1, 8, 24): a device that
// scans 16 bits per sample is read at 8. Defaults (MSG_GETDEFAULT,
// MSG_RESET) are the option values the device had when it was opened.
//
// Every call here makes SANE calls on the device: the caller holds the
// device lock, and changes (MSG_SET, MSG_RESET) come only in state 4.
#pragma once

#include <map>
#include <string>

#include <twain.h>

#include "sane_device.h"

namespace saneds {

class Capabilities {
 public:
  explicit Capabilities(DeviceOptions& options) : options_(options) {}

  // Keeps the device's current option values as the defaults.
  void TakeDefaults();
  // One DAT_CAPABILITY call; `settable` is false outside state 4.
  TW_UINT16 Handle(TW_UINT16 msg, pTW_CAPABILITY cap, bool settable, TW_UINT16* cc);
  // DG_IMAGE DAT_IMAGELAYOUT.
  TW_UINT16 Layout(TW_UINT16 msg, pTW_IMAGELAYOUT layout, bool settable, TW_UINT16* cc);

  // What the transfers need.
  double XResolution();
  double YResolution();
  bool FeederSelected();
  int XferCount() const { return xferCount_; }
  TW_UINT16 XferMech() const { return xferMech_; }

 private:
  struct Answer;
  TW_UINT16 Describe(TW_UINT16 cap, Answer& a);
  TW_UINT16 Set(TW_UINT16 cap, const Answer& value, bool* inexact);
  TW_UINT16 Reset(TW_UINT16 cap);
  bool ReadOnly(TW_UINT16 cap);
  void Restore(const char* name);
  const char* XOption();
  const char* YOption();

  DeviceOptions& options_;
  std::map<std::string, double> numberDefaults_;
  std::map<std::string, std::string> textDefaults_;
  int xferCount_ = -1;
  TW_UINT16 xferMech_ = TWSX_NATIVE;
  TW_UINT16 units_ = TWUN_INCHES;
};

// How a backend's mode name reads as a TWAIN pixel type: TWPT_BW, TWPT_GRAY,
// TWPT_RGB, or -1 for modes TWAIN has no type for (Halftone counts as black
// and white, after Lineart).
int PixelTypeOfMode(const std::string& mode);

// How a backend's source name reads: 0 flatbed (or anything not a feeder),
// 1 a feeder scanning fronts, 2 a feeder scanning both sides.
int FeederKindOfSource(const std::string& source);

}  // namespace saneds
