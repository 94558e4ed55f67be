// The engine base class, the engine table and the BARCODE_ functions. See
// barcode_engine.h.
#include "scanlib/barcode/barcode_engine.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cstdint>

#include "scanlib/barcode/native_barcode.h"
#include "scanlib/barcode/outside_engines.h"
#include "scanlib/errors.h"
#include "scanlib/log.h"

namespace {


// The eight engines, constructed in this order and destroyed in reverse.
struct BarcodeEngineTable {
  CAxtelWrap axtel;
  CLead15Wrap lead15;
  CLead16Wrap lead16;
  CINBarcode inBarcode;
  CBlackIce blackIce;
  CHoneywell honeywell;
  CQuorinBarcode native;
  CBarcodeEngine none{"None", 0};
  // The position here is the public engine index, which differs from the member order: axtel is
  // built first but is index 2. The entries point into this same object, so a copied or moved
  // table would still refer to the old one's engines.
  CBarcodeEngine* byIndex[kBarcodeEngineCount] = {&none, &native, &axtel, &lead15,
                                                  &blackIce, &lead16, &inBarcode, &honeywell};
  int selected = 1;
  // Holds the raw return of the last analysis, so it can be a negative error code as well as a
  // count.
  int lastCount = 0;
};

// The table is built on the first call, not at program start, so no engine constructor runs before
// something asks for an engine.
BarcodeEngineTable& Table() {
  static BarcodeEngineTable table;
  return table;
}

// The lookup needs no range check: selected starts at 1 and changes only after BarcodeEngineAt has
// accepted the index.
CBarcodeEngine& Selected() { return *Table().byIndex[Table().selected]; }

// After a failed analysis lastCount is negative, so no index passes and the readers return their
// empty values.
bool InLastAnalysis(int index) { return index >= 0 && index < Table().lastCount; }

// The unsigned subtraction stays right when the tick counter wraps: a start of 0xFFFFFFF0 and a
// current tick of 0x10 give 32 ms.
int Elapsed(DWORD start) { return (int)(GetTickCount() - start); }

}  // namespace

bool LogBarcodeTexts() { return (LogGetLevel() & kLogBarcodeTexts) != 0; }

// ---- engine base ---------------------------------------------------------------------

CBarcodeEngine::~CBarcodeEngine() { ClearResults(); }

// An engine without its own analysis, such as "None", drops earlier results and answers -1, which
// BARCODE_Recognize reports as an engine that is not available.
int CBarcodeEngine::DibAnalyze(HDIB, int, int, int) {
  ClearResults();
  return -1;
}

const char* CBarcodeEngine::Text(int) { return ""; }

// Measures what the virtual Text returns, up to its first zero byte, and does not consult
// lengths_. A text with an embedded zero therefore counts as shorter than its stored length.
int CBarcodeEngine::TextLength(int index) {
  const char* text = Text(index);
  return text ? (int)strlen(text) : 0;
}

int CBarcodeEngine::Type(int) { return 0; }

// On false the four outputs are left untouched, so callers must test the result before using them.
bool CBarcodeEngine::GetRect(int index, int* left, int* top, int* right, int* bottom) {
  if (index < 0 || index >= count_) return false;
  *left = bounds_[index].left;
  *top = bounds_[index].top;
  *right = bounds_[index].right;
  *bottom = bounds_[index].bottom;
  return true;
}

int CBarcodeEngine::Orientation(int index) { return index >= 0 && index < count_ ? angles_[index] : -1; }

int CBarcodeEngine::EffectiveMaxCount(int maxCount) {
  if (maxCount == -1 || maxCount > kMaxBarcodes) return kMaxBarcodes;
  return maxCount < 1 ? 0 : maxCount;
}

// Takes ownership of text even when the store is full. The limit here is the size of the arrays;
// the caller's own maximum is checked in AddSymbol.
void CBarcodeEngine::StoreSymbol(int symbology, int length, char* text, const BarcodeBounds& bounds, int angle) {
  if (count_ >= kMaxBarcodes) {
    free(text);
    return;
  }
  types_[count_] = symbology;
  lengths_[count_] = length;
  texts_[count_] = text;
  bounds_[count_] = bounds;
  angles_[count_] = angle;
  ++count_;
}

void CBarcodeEngine::AddSymbol(int symbology, int length, char* text, const BarcodeBounds& b, int angle) {
  LogPrintf("AddSymbol(symbology=%d '%s' length=%d bounds=[%d,%d,%d,%d] angle=%d\n", symbology,
            BARCODE_TypeName(symbology), length, b.left, b.top, b.right, b.bottom, angle);
  if (LogBarcodeTexts()) LogPrintf("  text '%s'\n", text ? text : "");
  // One shared bit is enough. With requested_ at 0x50, a Code 128 symbol (0x40) is kept and a QR
  // symbol (0x8000) is dropped. requested_ starts at 0, so an engine has to set it before adding
  // symbols or all of them are discarded.
  if (!(symbology & requested_)) {
    LogPrintf("  -- ignored (not looking for these)\n");
    free(text);
    return;
  }
  if (count_ >= maxCount_) {
    LogPrintf("  -- ignored (too many)\n");
    free(text);
    return;
  }
  StoreSymbol(symbology, length, text, b, angle);
}

void CBarcodeEngine::ClearResults() {
  // Walks all 64 slots, not just count_; unused ones hold null, which free accepts. Pointers
  // handed out by StoredText dangle after this. Bounds and lengths keep old values, hidden because
  // count_ returns to 0.
  for (int i = 0; i < kMaxBarcodes; ++i) {
    free(texts_[i]);
    texts_[i] = nullptr;
    types_[i] = 0;
    angles_[i] = 0;
  }
  count_ = 0;
}

// Windows version resources do not exist in this platform's libraries: the
// version line is left out, as for a file without one.
void CBarcodeEngine::LogDllVersion(const char*) {}

CBarcodeEngine* BarcodeEngineAt(int index) {
  return index >= 0 && index < kBarcodeEngineCount ? Table().byIndex[index] : nullptr;
}

// ---- engine-table layer ------------------------------------------------------------------

bool WYXSymbol_SelectEngine(int index) {
  LogPrintf("WYXSymbol_SelectEngine(%d)\n", index);
  CBarcodeEngine* engine = BarcodeEngineAt(index);
  // A refused index or an unavailable engine leaves the earlier selection in force.
  if (!engine || !engine->IsAvailable()) {
    LogPrintf("=> Failed\n");
    return false;
  }
  Table().selected = index;
  LogPrintf("=> OK: %s selected.\n", engine->Name());
  return true;
}

const char* WYXSymbol_EngineName(int index) {
  CBarcodeEngine* engine = BarcodeEngineAt(index);
  return engine ? engine->Name() : "";
}

int WYXSymbol_SelectedEngine() { return Table().selected; }

int WYXSymbol_DibAnalyze(HDIB hdib, int maxCount, int requested, int search) {
  LogPrintf("WYXSymbol_DibAnalyze(0x%08x, %d, 0x%08x, %d)\n", (unsigned)(uintptr_t)hdib, maxCount,
            (unsigned)requested, search);
  CBarcodeEngine& engine = Selected();
  // A search value of 0 is passed on as 1.
  int result = engine.IsAvailable() ? engine.DibAnalyze(hdib, maxCount, requested, search ? search : 1) : -1;
  // Stored on failure too, so results of an earlier analysis can't be read as if they belonged to
  // this one.
  Table().lastCount = result;
  return result;
}

const char* WYXSymbol_Text(int index) { return InLastAnalysis(index) ? Selected().Text(index) : ""; }
int WYXSymbol_Type(int index) { return InLastAnalysis(index) ? Selected().Type(index) : 0; }
bool WYXSymbol_GetRect(int index, int* left, int* top, int* right, int* bottom) {
  return InLastAnalysis(index) && Selected().GetRect(index, left, top, right, bottom);
}
// Outside the last analysis this gives 0, whereas the base engine's own Orientation gives -1 for a
// bad index.
int WYXSymbol_Orientation(int index) { return InLastAnalysis(index) ? Selected().Orientation(index) : 0; }

// ---- BARCODE_ API ---------------------------------------------------------------------------

bool BARCODE_SelectEngine(int index) {
  LogPrintf("BARCODE_SelectEngine(%d)\n", index);
  LogScope scope;
  return WYXSymbol_SelectEngine(index);
}

int BARCODE_SelectedEngine() { return WYXSymbol_SelectedEngine(); }

const char* BARCODE_EngineName(int index) { return WYXSymbol_EngineName(index); }

int BARCODE_Recognize(HDIB hdib, int maxCount, int requested) {
  DWORD start = GetTickCount();
  LogPrintf("BARCODE_Recognize(0x%p, %d, %d)\n", hdib, maxCount, requested);
  int result;
  {
    LogScope scope;
    result = WYXSymbol_DibAnalyze(hdib, maxCount, requested, 1);
    // Zero is a success with no symbols and records no error. Codes without a branch of their own,
    // such as -2 and -5, end in the general failure with the number in its message.
    if (result == -4)
      RecordError(kErrMemory, "BARCODE_Recognize");
    else if (result == -3)
      RecordError(kErrParameter, "BARCODE_Recognize");
    else if (result == -1)
      RecordErrorF(kErrBarcode, "Engine(%s) not available", Selected().Name());
    else if (result < 0)
      RecordErrorF(kErrFailure, "(BARCODE_Recognize => %d)", result);
  }
  LogPrintf("BARCODE_Recognize => %d [%dms]\n", result, Elapsed(start));
  return result;
}

const char* BARCODE_Text(int index) { return WYXSymbol_Text(index); }
int BARCODE_Type(int index) { return WYXSymbol_Type(index); }
int BARCODE_Orientation(int index) { return WYXSymbol_Orientation(index); }

bool BARCODE_GetRect(int index, double* left, double* top, double* right, double* bottom) {
  // All four pointers are required, and they are checked before the index is looked at.
  if (!left || !top || !right || !bottom) {
    ReportUrgentError(kErrParameter, "BARCODE_GetRect:NULL ptr");
    return false;
  }
  // The engine layer works in whole pixels; the locals receive them first, so the caller's doubles
  // change only on success.
  int l, t, r, b;
  if (!WYXSymbol_GetRect(index, &l, &t, &r, &b)) return false;
  *left = l;
  *top = t;
  *right = r;
  *bottom = b;
  return true;
}

const char* BARCODE_TypeName(int symbology) {
  static const struct {
    int bit;
    const char* name;
  } kNames[] = {
      {kSymEan13, "EAN-13"},       {kSymEan8, "EAN-8"},
      {kSymUpcA, "UPC-A"},         {kSymUpcE, "UPC-E"},
      {kSymCode39, "Code 39"},     {kSymCode39Full, "Code 39 (Full ASCII)"},
      {kSymCode128, "Code 128"},   {kSymI2of5, "Interleaved 2 of 5"},
      {kSymCodabar, "Codabar"},    {kSymGs1_128, "GS1-128"},
      {kSymCode93, "Code 93"},     {kSymAztec, "Aztec"},
      {kSymPostnet, "POSTNET"},    {kSymPdf417, "PDF417"},
      {kSymDataMatrix, "Data Matrix"}, {kSymQr, "QR Code"},
      {kSymMicroPdf417, "MicroPDF417"}, {kSymMicroQr, "Micro QR Code"},
      {kSymPatchCode, "Patch Code"}, {kSymChecksums, "checksums"},
      {0, "<unknown>"},
  };
  // Compares the whole value, not single bits, so a combination such as 0x3 matches no entry and
  // comes out as "0x0003". Zero matches the last entry and gives "<unknown>".
  for (const auto& n : kNames)
    if (n.bit == symbology) return n.name;
  static char other[16];  // process-wide: the next such call overwrites it
  snprintf(other, sizeof other, "0x%04x", (unsigned)symbology);
  return other;
}
