// The outside engines' wrappers. See outside_engines.h.
//
// The wrappers load their libraries and check the entry points the engines
// need. The libraries' calling conventions and records are those of 32-bit
// Windows; a library that loads here anyway is answered with an engine
// failure (-5) rather than called with records it was not built for.
#include "scanlib/barcode/outside_engines.h"

#include <strings.h>

#include <cstring>

#include "scanlib/errors.h"
#include "scanlib/log.h"

namespace {


// One row pairs a request bit with the type bit the LEAD library uses. Every lead value carries
// the top bit 0x80000000 plus one bit of its own, so rows can be ORed together into one request.
struct LeadType {
  int symbology;
  unsigned lead;
};
// Request bits and the LEAD 1D types; Code 39 Full ASCII is asked as Code 39.
constexpr LeadType kLeadTypes[] = {
    {kSymEan13, 0x80000001}, {kSymEan8, 0x80000002},    {kSymUpcA, 0x80000004},    {kSymUpcE, 0x80000008},
    {kSymCode39, 0x80000010}, {kSymCode39Full, 0x80000010}, {kSymCode128, 0x80000020}, {kSymI2of5, 0x80000040},
    {kSymCodabar, 0x80000080}, {kSymGs1_128, 0x80000100}, {kSymCode93, 0x80000200},
};

// A row of a name table: the text an engine reports for a symbology and the request bit it maps
// to.
struct NamedType {
  const char* name;
  int symbology;
};
constexpr NamedType kINBarcodeNames[] = {
    {"ean13", kSymEan13}, {"ean8", kSymEan8},       {"upc-a", kSymUpcA},    {"code39", kSymCode39},
    {"code128", kSymCode128}, {"2/5i", kSymI2of5}, {"ean128", kSymGs1_128},
};
constexpr NamedType kBlackIceNames[] = {
    {"UPC-A", kSymUpcA}, {"Code39", kSymCode39}, {"Code128", kSymCode128},
    {"Interleaved 2 from 5", kSymI2of5}, {"Codabar", kSymCodabar},
};

// Linear search that ignores case, so "EAN13" finds the row "ean13". The whole name must match,
// and a null name or one without a row gives 0.
int ByName(const NamedType* table, size_t n, const char* name) {
  if (!name) return 0;
  for (size_t i = 0; i < n; ++i)
    if (strcasecmp(table[i].name, name) == 0) return table[i].symbology;
  return 0;
}

// Every named entry point is exported by the module.
bool HasEntries(HMODULE module, std::initializer_list<const char*> names) {
  // Only the presence of each export is checked; the addresses are not kept.
  for (const char* name : names)
    if (!GetProcAddress(module, name)) return false;
  return true;
}

// Loads a library of the LEAD family with its own log texts; null when absent.
HMODULE LoadLead(const char* looking, const char* file, const char* unable) {
  // The texts go through "%s" so that a percent sign in them could not be taken as a format.
  LogPrintf("%s", looking);
  HMODULE module = LoadLibraryA(file);
  if (!module) {
    LogPrintf("%s", unable);
    return nullptr;
  }
  LogPrintf("Loaded: %s\n", file);
  CBarcodeEngine::LogDllVersion(file);
  // The caller owns the handle: CLeadWrap::IsAvailable keeps the kernel in module_, while
  // CLeadWrap::BindEntries frees the barcode library after its check.
  return module;
}

}  // namespace

// ---- mappings ----------------------------------------------------------------------

unsigned LeadTypesOfRequest(int requested) {
  // Bits without a row add nothing, so a request with no LEAD type gives 0. Code 39 with Code 128
  // gives 0x80000010 | 0x80000020 = 0x80000030.
  unsigned types = 0;
  for (const LeadType& t : kLeadTypes)
    if (requested & t.symbology) types |= t.lead;
  return types;
}

// Takes a single type, not a mask: the comparison is exact, so a combination such as 0x80000030
// gives -1.
int SymbologyOfLeadType(unsigned leadType) {
  for (const LeadType& t : kLeadTypes)
    if (t.lead == leadType) return t.symbology;  // Code 39 comes before Full ASCII
  return -1;
}

int SymbologyOfINBarcodeName(const char* name) {
  return ByName(kINBarcodeNames, sizeof kINBarcodeNames / sizeof kINBarcodeNames[0], name);
}

int SymbologyOfBlackIceName(const char* name) {
  return ByName(kBlackIceNames, sizeof kBlackIceNames / sizeof kBlackIceNames[0], name);
}

int SymbologyOfSwiftDecoder(int symbology, char modifier, int extendedModifier) {
  switch (symbology) {
    case 4:  // the UPC/EAN family, told apart by the modifier
      // strchr also finds the terminating zero of its string, so without the test of modifier a
      // zero modifier would pass as EAN-13.
      if (strchr("4Ee", modifier) && modifier) return kSymEan13;
      if (strchr("3Dd", modifier) && modifier) return kSymEan8;
      if (strchr("0Aa", modifier) && modifier) return kSymUpcA;
      if (strchr("12BCbc", modifier) && modifier) return kSymUpcE;
      LogPrintf("**Unrecognized modifier\n");
      return 0;
    // Here the modifier is read as bits, not as a character: 0x10 selects Full ASCII.
    case 32: return (modifier & 0x10) ? kSymCode39Full : kSymCode39;
    case 16: return kSymCode128;
    case 512: return kSymI2of5;
    case 64: return kSymCodabar;
    case 0x40000: return kSymCode93;
    case 0x80000: return kSymAztec;
    case 8192: return kSymPostnet;
    // The lowest bit of extendedModifier picks the micro variant, here and for QR: 1 or 3 gives
    // the micro form, 0 or 2 the full one.
    case 4096: return (extendedModifier & 1) ? kSymMicroPdf417 : kSymPdf417;
    case 256: return kSymDataMatrix;
    case 0x4000: return (extendedModifier & 1) ? kSymMicroQr : kSymQr;
    default: LogPrintf("**Unrecognized SD symbology\n"); return 0;
  }
}

// ---- engines ----------------------------------------------------------------------

COutsideEngine::~COutsideEngine() {
  // module_ is null after a failed load or a failed entry check, so only a library still held is
  // freed.
  ClearResults();
  if (module_) FreeLibrary(module_);
}

bool COutsideEngine::IsAvailable() {
  if (module_) return true;
  if (busy_ && !retry_) return false;  // failed before
  // Set before the attempt and cleared only once the library is loaded and its entries are found.
  // Left set, it marks a failure, which the next call honours unless retry_ is on.
  busy_ = true;
  module_ = LoadLibraryA(libraryFile_);
  if (!module_) {
    LogPrintf("LoadLibrary(%s) failed GLE(%d)\n", libraryFile_, (int)GetLastError());
    return false;
  }
  LogPrintf("Loaded %s\n", libraryFile_);
  // BindEntries reads module_, so it can run only after the load has stored the handle.
  if (!BindEntries()) {
    LogPrintf("Missing entry point in %s\n", libraryFile_);
    FreeLibrary(module_);
    // Without this reset the next call would report the engine as available and the destructor
    // would free the library a second time.
    module_ = nullptr;
    return false;
  }
  busy_ = false;
  return true;
}

// The old results are dropped before any check, so a refused call leaves none behind. The count is
// tested before the handle: with both refused, Axtel answers -2 through RefusedCountCode, not -3.
// A library that does not load gives -1, one that loads -5.
int COutsideEngine::DibAnalyze(HDIB hdib, int maxCount, int requested, int /*search*/) {
  ClearResults();
  requested_ = requested;
  maxCount_ = EffectiveMaxCount(maxCount);
  if (!maxCount_) return RefusedCountCode();
  if (!hdib) return -3;
  if (!IsAvailable()) return -1;
  LogPrintf("**%s: no binding for this library on this platform\n", name_);
  return -5;
}

bool CAxtelWrap::BindEntries() { return HasEntries(module_, {"AxBarDIB32"}); }

// The values follow the field order of LeadFiles: file, looking text and unable text for the
// kernel, then the same for the barcode library. CLeadWrap keeps a reference to the table, so it
// must outlive the engines.
const LeadFiles kLead15Files = {"ltkrn15u.dll", "Looking for LeadTools V15 kernel\n",
                                "Unable to load ltkrn15u.dll\n", "ltbar15u.dll",
                                "Looking for LeadTools V15 1D barcode engine\n", "Unable to load ltbar15u.dll\n"};
const LeadFiles kLead16Files = {"ltkrnu.dll", "Looking for LeadTools V16 kernel\n", "Unable to load LTKRN\n",
                                "Ltbaru.dll", "Looking for LeadTools V16 1D barcode engine\n",
                                "Unable to load Ltbaru.dll\n"};

// Replaces the base version to log the LEAD texts. It does not look at retry_, so one failure is
// final for this object.
bool CLeadWrap::IsAvailable() {
  if (module_) return true;
  if (busy_) return false;
  busy_ = true;
  module_ = LoadLead(files_.lookingKernel, files_.kernel, files_.unableKernel);
  if (!module_) return false;
  if (!BindEntries()) {
    LogPrintf("LeadTools - Missing entry point\n");
    FreeLibrary(module_);
    module_ = nullptr;
    return false;
  }
  busy_ = false;
  return true;
}

// Needs both libraries: module_ must already hold the kernel, and the barcode library is loaded
// only when the kernel's entries are there.
bool CLeadWrap::BindEntries() {
  if (!HasEntries(module_, {"L_VersionInfo", "L_ConvertFromDIB", "L_FreeBitmap"})) return false;
  HMODULE bar = LoadLead(files_.lookingBarcode, files_.barcode, files_.unableBarcode);
  bool ok = bar && HasEntries(bar, {"L_BarCodeInit", "L_BarCodeExit", "L_BarCodeRead", "L_BarCodeFree"});
  // The barcode library was loaded just for the check and is released whatever the outcome;
  // module_ keeps the kernel alone.
  if (bar) FreeLibrary(bar);
  return ok;
}

bool CINBarcode::BindEntries() {
  return HasEntries(module_, {"FindBarcodesFile", "GetBarcodesResult", "GetBarcodeVersionInfo", "Disable2of5"});
}

bool CBlackIce::IsAvailable() {
  // Logged on the first attempt only: after a success module_ is set, after a failure busy_ stays
  // set.
  if (!module_ && !busy_) LogPrintf("Looking for Black Ice 1D barcode engine\n");
  return COutsideEngine::IsAvailable();
}

bool CBlackIce::BindEntries() {
  return HasEntries(module_, {"DetectBarCodePositions", "AutomaticReadSkewedBarCode", "AutomaticReadHorVerBarCode",
                              "ReadSkewedCode39BarCode", "ReadSkewedInterleaved25BarCode"});
}

bool CHoneywell::BindEntries() {
  return HasEntries(module_, {"SD_Create", "SD_Set", "SD_Decode", "SD_Get", "SD_GetLastError", "SD_Destroy"});
}

int CHoneywell::DibAnalyze(HDIB hdib, int maxCount, int requested, int search) {
  // A refused count is caught ahead of the base method, which would answer -3 and record no error.
  // As the base is then not reached, the results have to be cleared here.
  if (!EffectiveMaxCount(maxCount)) {
    ClearResults();
    RecordError(kErrParameter, "CHoneywell::DibAnalyze");
    return -5;
  }
  return COutsideEngine::DibAnalyze(hdib, maxCount, requested, search);
}

const char* CHoneywell::Text(int index) {
  // An index out of range is recorded as a parameter error and answered with an empty text, so the
  // caller does not get null for it.
  if (index < 0 || index >= count_) {
    RecordErrorF(kErrParameter, "CHoneywell::Text(%d)", index);
    return "";
  }
  return StoredText(index);
}

int CHoneywell::Type(int index) {
  if (index < 0 || index >= count_) {
    RecordErrorF(kErrParameter, "CHoneywell::Type(%d)", index);
    return -1;
  }
  return StoredType(index);
}
