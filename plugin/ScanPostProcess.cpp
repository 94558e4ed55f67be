// Page post-processing: one page, fresh from the scanner or loaded from a
// file, turned into what the page receives.
//
//   PostProcessImage    PreparePage, then CompletePage for a page kept
//   PreparePage         abort check, patch code on a copy, the image engine
//                       (or depth normalising without it), the blank verdict
//   CompletePage        barcodes, the reduction to the asked pixel type
//   NormalizePixelType  the depth a page keeps when the engine is off
//
// The settings are those of the running request (m_run). The caller holds the
// scanner lock, so the process-wide engine options and barcode results serve
// this page alone: a scan's pages are prepared on one thread and completed on
// another, one page at a time on each, and only CompletePage reads barcodes.
#include <cmath>

#include "plugin/CodePages.h"
#include "plugin/ScanAPI.h"
#include "scanlib/barcode/barcode_engine.h"
#include "scanlib/dib/dib_api.h"
#include "scanlib/engine_bindings.h"
#include "scanlib/errors.h"
#include "scanlib/log.h"

namespace {

// Barcode rectangle sides: the value plus one half, truncated toward zero.
int RoundBound(double v) { return static_cast<int>(v + 0.5); }

FB::VariantMap BarcodeRecord(int i) {
  double left = 0, top = 0, right = 0, bottom = 0;
  BARCODE_GetRect(i, &left, &top, &right, &bottom);
  const char* text = BARCODE_Text(i);
  FB::VariantMap bounds{{"left", RoundBound(left)},
                        {"top", RoundBound(top)},
                        {"right", RoundBound(right)},
                        {"bottom", RoundBound(bottom)}};
  return FB::VariantMap{{"data", CodePageToUtf8(text ? text : "", kLibraryCodePage)},
                        {"symbology", std::string(BARCODE_TypeName(BARCODE_Type(i)))},
                        {"bounds", bounds},
                        {"orientation", BARCODE_Orientation(i)}};
}

const char* PixelTypeName(int type) {
  static const char* const kNames[] = {"BW", "Gray", "RGB", "IndexedColor"};
  return type >= 0 && type <= 3 ? kNames[type] : "?";
}

}  // namespace

bool ScanAPI::PostProcessImage(HDIB& hdib, FB::VariantList& barcodes, char& patchCode) {
  barcodes.clear();
  return PreparePage(hdib, patchCode) && (!hdib || CompletePage(hdib, barcodes));
}

bool ScanAPI::PreparePage(HDIB& hdib, char& patchCode) {
  const ScanSettings& s = m_run;
  LogPrintf("Scan::PostProcessImage(0x%p)\n", static_cast<void*>(hdib));
  LogScope scope;
  patchCode = 0;
  bool result = true;
  if (m_bAbort) {
    LogPrintf("Scan process: Stop message received\n");
    TWAIN_RecordError(kErrCancelled, "");
    result = false;
  } else if (!DIB_IsValid(hdib)) {
    LogPrintf("**invalid DIB\n");
    result = false;
  }
  if (result && s.detectPatchCodes) {
    LogPrintf("looking for patch codes\n");
    LogScope patchScope;
    ZMT_ClearOptions();
    ZMT_NoDetectPage(1);
    ZMT_PatchCodeDetection(1);
    ZMT_LoadSettings(s.ozmtSettings.c_str());
    DibApiOwner copy(DIB_Copy(hdib));
    if (copy && ZMT_Process(copy.inout())) patchCode = ZMT_LastPatchCode();
    TWAIN_ClearError();
    copy.reset();
  }
  if (result) {
    if (s.applyZMT) {
      int r = s.resultPixelType;
      LogPrintf("Applying ZMT\n");
      ZMT_ResetOptions();
      ZMT_AutoColor(r == -2);
      ZMT_AutoRotate(s.autoRotate);
      ZMT_Binarize(r == 0 || r == -1);
      ZMT_BlankPageDetection(s.discardBlankPages);
      ZMT_CropCorrection(s.autoCrop);
      ZMT_Deskew(s.deskew);
      ZMT_Despeckle(s.despeckle);
      ZMT_Grayscale(r == 1);
      ZMT_HoleFill(s.holeFill);
      ZMT_LoadSettings(s.ozmtSettings.c_str());
      ZMT_SuppressBackgroundColor(s.suppressBackgroundColor);
      result = ZMT_Process(&hdib) == 1;
      if (ZMT_LastPageBlank()) {
        LogPrintf("discarding page.\n");
        DibApiOwner::Replace(&hdib, nullptr);
      }
    } else {
      LogPrintf("ZMT processing is disabled.\n");
      result = NormalizePixelType(hdib);
    }
  }
  return result;
}

bool ScanAPI::CompletePage(HDIB& hdib, FB::VariantList& barcodes) {
  const ScanSettings& s = m_run;
  int target = s.resultPixelType < 0 ? 2 : s.resultPixelType;
  LogScope scope;
  barcodes.clear();
  bool result = true;
  if (s.barcodeTypes != 0 && s.barcodeCount != 0) {
    int n = BARCODE_Recognize(hdib, s.barcodeCount, static_cast<int>(s.barcodeTypes));
    for (int i = 0; i < n; ++i) barcodes.emplace_back(BarcodeRecord(i));
  }
  if (DIB_PixelType(hdib) > target) {
    HDIB reduced = target == 0 ? DIB_AutoThresholdToBW(hdib) : DIB_ConvertToPixelType(hdib, target);
    if (reduced) {
      DibApiOwner::Replace(&hdib, reduced);
    } else {
      LogPrintf("**PixelType conversion failed.");
      result = false;
    }
  }
  return result;
}

bool ScanAPI::NormalizePixelType(HDIB& hdib) {
  int type = DIB_PixelType(hdib);
  bool wide = DIB_BitsPerSample(hdib) >= 9;
  int wantType, wantDepth;
  switch (type) {
    case 0:
      wantType = 0;
      wantDepth = 1;
      break;
    case 1:
      wantType = 1;
      wantDepth = wide ? 16 : 8;
      break;
    case 3:
      wantType = 3;
      wantDepth = 8;
      break;
    default:
      wantType = 2;
      wantDepth = wide ? 48 : 24;
      break;
  }
  if (type == wantType && DIB_Depth(hdib) == wantDepth) return true;
  LogPrintf("Normalizing to %d-bit %s... ", wantDepth, PixelTypeName(wantType));
  HDIB converted = DIB_ConvertToFormat(hdib, wantType, wantDepth);
  if (!converted) {
    LogPrintf("Failed! Memory?\n");
    return false;
  }
  DibApiOwner::Replace(&hdib, converted);
  return true;
}
