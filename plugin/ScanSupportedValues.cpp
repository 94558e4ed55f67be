// The supported-values request: what the source named in the request
// supports, collected into one object and handed to the page's callback.
//
//   Request   ScanAPI::BackgroundGetSupportedValues
//   Values    SupportedValues, NominalRange, CapabilityValueList
//
// Brightness and contrast are reported on the nominal scale -1000 to 1000
// that the page sets them in: only their step says something of the device,
// the device's step rescaled to that scale. Every container read is freed.
#include "plugin/ScanSupportedValues.h"

#include <cmath>
#include <cstdint>
#include <limits>

#include "plugin/ScanAPI.h"
#include "plugin/TessivaneAPI.h"
#include "scanlib/log.h"
#include "scanlib/twain/capabilities.h"
#include "scanlib/twain/sources.h"

namespace {

constexpr int kNominalMin = -1000;
constexpr int kNominalMax = 1000;

FB::VariantList TrueFalse() { return FB::VariantList{std::string("true"), std::string("false")}; }

FB::VariantMap Range(int min, int max, int step) { return FB::VariantMap{{"min", min}, {"max", max}, {"step", step}}; }

// A capability read as a container, freed when this goes.
class CapRead {
 public:
  explicit CapRead(int capability) : m_c(TWAIN_Get(capability)) {}
  ~CapRead() {
    if (m_c) CONTAINER_Free(m_c);
  }
  CapRead(const CapRead&) = delete;
  CapRead& operator=(const CapRead&) = delete;
  explicit operator bool() const { return m_c != nullptr; }
  CapContainer* get() const { return m_c; }

 private:
  CapContainer* m_c;
};

int ClampToInt(double value) {
  if (!(value > std::numeric_limits<int>::min())) return std::numeric_limits<int>::min();
  if (value >= std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
  return static_cast<int>(value);
}

}  // namespace

FB::VariantMap NominalRange(CapContainer* c) {
  int min = CONTAINER_IntMinValue(c), max = CONTAINER_IntMaxValue(c);
  // The span in 64 bits: a device range may cover the whole int range.
  int64_t span = int64_t{max} - int64_t{min};
  int step = 0;  // a single value has nothing to step
  if (span > 0) {
    step = 1;
    int format = CONTAINER_Format(c);
    if (format == TWON_RANGE) {
      step = CONTAINER_IntStepSize(c);
    } else if (format == TWON_ENUMERATION) {
      int count = CONTAINER_ItemCount(c);
      if (count > 0) step = static_cast<int>(span / count);
    }
    if (min != kNominalMin || max != kNominalMax)
      step = ClampToInt(std::trunc(double(step) * (kNominalMax - kNominalMin) / double(span) + 0.5));
  }
  return Range(kNominalMin, kNominalMax, step);
}

void CapabilityValueList(int capability, FB::VariantList& list) {
  list.clear();
  CapRead c(capability);
  if (!c) return;
  int n = CONTAINER_ItemCount(c.get());
  for (int i = 0; i < n; ++i) list.emplace_back(CONTAINER_IntValue(c.get(), i));
}

FB::VariantMap SupportedValues() {
  FB::VariantMap values;
  if (CapRead c{ICAP_BRIGHTNESS}) values["brightness"] = NominalRange(c.get());
  if (CapRead c{ICAP_CONTRAST}) values["contrast"] = NominalRange(c.get());
  if (CapRead c{ICAP_XRESOLUTION}) {
    if (CONTAINER_Format(c.get()) == TWON_RANGE) {
      values["dpi"] = Range(CONTAINER_IntMinValue(c.get()), CONTAINER_IntMaxValue(c.get()),
                            CONTAINER_IntStepSize(c.get()));
    } else {
      FB::VariantList dpi;
      int n = CONTAINER_ItemCount(c.get());
      for (int i = 0; i < n; ++i) dpi.emplace_back(CONTAINER_IntValue(c.get(), i));
      values["dpi"] = dpi;
    }
  }
  FB::VariantList duplex{0};
  if (TWAIN_CanDoDuplex()) duplex.push_back(1);
  values["duplex"] = duplex;
  FB::VariantList feeder;
  if (TWAIN_ProbablyHasFlatbed()) feeder.push_back(0);
  if (TWAIN_HasFeeder()) feeder.push_back(1);
  values["feeder"] = feeder;
  FB::VariantList orientation;
  if (CapRead c{ICAP_ORIENTATION}) {
    if (CONTAINER_ContainsValue(c.get(), TWOR_PORTRAIT)) orientation.push_back(0);
    if (CONTAINER_ContainsValue(c.get(), TWOR_LANDSCAPE)) orientation.push_back(1);
  } else {
    orientation.push_back(0);
  }
  values["orientation"] = orientation;
  FB::VariantList paperSizes, pixelTypes;
  CapabilityValueList(ICAP_SUPPORTEDSIZES, paperSizes);
  values["paperSize"] = paperSizes;
  values["patchCodes"] = TrueFalse();
  CapabilityValueList(ICAP_PIXELTYPE, pixelTypes);
  values["pixelType"] = pixelTypes;
  values["showProgress"] = TrueFalse();
  values["showScannerUI"] = TrueFalse();
  if (CapRead c{ICAP_THRESHOLD}) values["threshold"] = Range(0, 255, 1);
  return values;
}

void ScanAPI::BackgroundGetSupportedValues(const ScanRequest& request) {
  LogPrintf("BackgroundGetSupportedValues starting\n");
  LogScope scope;
  FB::VariantMap values;
  if (TWAIN_OpenSource(request.source.c_str()) != 1) {
    m_pRoot->ScanErrorFromLibrary();
  } else if (!m_bAbort) {
    values = SupportedValues();
  }
  if (!m_bStop && request.callback) {
    LogPrintf("calling back [\n");
    DWORD start = GetTickCount();
    request.callback->InvokeAsync("", FB::VariantList{values});
    LogPrintf("] done in [%dms]\n", static_cast<int>(GetTickCount() - start));
  }
  scope.Leave();
  LogPrintf("GetSupportedValues done\n");
}
