// Fuzz target: the operations string through OZMT_ProcessPage, which parses
// its tags and values, loads the settings it names and runs the page modules
// they switch on, on a small gray front and, when the input's first byte is
// odd, a back. Seeds: the tags of every module, alone and together.
#include <string>

#include "fuzz_support.h"
#include "support/PageRoad.h"

namespace {
// One inch at 200 dpi and a little more: the smallest page the checks take,
// so that the modules run quickly.
constexpr int kPageWidth = 240, kPageHeight = 300, kPageDpi = 200;
constexpr int kReportBytes = 20000;
// Operations strings longer than this are not run: the parser is not the
// only thing measured per input, and real strings are far shorter.
constexpr size_t kMaxOperations = 4096;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kMaxOperations) return 0;
  static const bool started = (InitEngine(), true);
  (void)started;
  static EngineImage front = MakePage(8, kPageWidth, kPageHeight, kPageDpi);
  static EngineImage back = MakePage(8, kPageWidth, kPageHeight, kPageDpi);
  std::string ops(reinterpret_cast<const char*>(data), size);  // terminated at its first NUL
  static char report[kReportBytes];
  EngineImage frontOut, backOut;
  Image_Clear(&frontOut);
  Image_Clear(&backOut);
  bool duplex = size > 0 && (data[0] & 1);
  OZMT_ProcessPage(ops.c_str(), report, sizeof report, &front, &frontOut, nullptr, duplex ? &back : nullptr,
                   duplex ? &backOut : nullptr, nullptr, nullptr, nullptr);
  Image_Free(&frontOut);
  Image_Free(&backOut);
  return 0;
}

namespace fuzz {

bool FuzzSeeds(const std::string& folder) {
  const char* seeds[] = {
      "_DoPreview_",
      "_DoSharpen_2",
      "_DoBarcodeDetection_1,6,102_BarcodeMaxPerImage_10_BarcodeSearchDirection_5",
      "_Do90DegreeRotation_4",
      "_DoScannerBkgFill__DoContourCleaning_",
      "_DoDespeck_3",
      "_DoScaleBWImageToDPI_300",
      "_DoBinarization_",
      "_DoGrayOutput_",
      "_DoCropCorrection__DoSkewCorrectionPage_",
      "_DeviceType_2_DoHealthAnalysis_",
      "_LoadSetting_<PropertyName=\"CSharpen.Slider_Pos.Int\" Value=\"3\">",
      "_DoCropCorrection__DoSkewCorrectionPage__DoBinarization__DoDespeck_2_DoBarcodeDetection_1",
  };
  bool ok = true;
  int n = 0;
  for (const char* s : seeds) ok = ok && SeedFile(folder, "ops-" + std::to_string(n++) + ".txt", s);
  return ok;
}

}  // namespace fuzz
