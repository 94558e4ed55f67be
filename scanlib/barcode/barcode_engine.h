// Barcode engines: the engine base class with its result store, the table of
// eight engines, the engine-table layer and the public BARCODE_ functions.
//
//   Engines:      CBarcodeEngine (AddSymbol, ClearResults, LogDllVersion)
//   Table:        BarcodeEngineAt, kBarcodeEngineCount
//   Engine layer: WYXSymbol_SelectEngine, WYXSymbol_EngineName,
//                 WYXSymbol_DibAnalyze, WYXSymbol_Text, WYXSymbol_Type,
//                 WYXSymbol_GetRect, WYXSymbol_Orientation
//   API:          BARCODE_SelectEngine, BARCODE_SelectedEngine,
//                 BARCODE_EngineName, BARCODE_Recognize, BARCODE_Text,
//                 BARCODE_Type, BARCODE_Orientation, BARCODE_GetRect,
//                 BARCODE_TypeName
//
// Engines by index: 0 "None", 1 "Native" (selected at start), 2 "Axtel",
// 3 "LeadTools V15", 4 "Black Ice", 5 "LeadTools V16", 6 "INBarcode",
// 7 "Honeywell SwiftDecoder". Each keeps the results of its last analysis,
// at most 64. Selection, last count and results are process-wide and
// unlocked: one thread at a time analyses and reads results.
//
// Barcode texts can carry personal data: the log shows them only when the
// log level has the verbose-barcode bit (kLogBarcodeTexts) set.
#pragma once

#include "scanlib/dib/dib.h"

// BarcodeSymbology bits.
constexpr int kSymEan13 = 0x1;
constexpr int kSymEan8 = 0x2;
constexpr int kSymUpcA = 0x4;
constexpr int kSymUpcE = 0x8;
constexpr int kSymCode39 = 0x10;
constexpr int kSymCode39Full = 0x20;
constexpr int kSymCode128 = 0x40;
constexpr int kSymI2of5 = 0x80;
constexpr int kSymCodabar = 0x100;
constexpr int kSymGs1_128 = 0x200;
constexpr int kSymCode93 = 0x400;
constexpr int kSymAztec = 0x800;
constexpr int kSymPostnet = 0x1000;
constexpr int kSymPdf417 = 0x2000;
constexpr int kSymDataMatrix = 0x4000;
constexpr int kSymQr = 0x8000;
constexpr int kSymMicroPdf417 = 0x10000;
constexpr int kSymMicroQr = 0x20000;
constexpr int kSymPatchCode = 0x8000000;
constexpr int kSymChecksums = 0x10000000;   // request option: verify check digits
constexpr int kSymExtendedOption = 0x20000000;  // request option of the Honeywell kit

constexpr int kMaxBarcodes = 64;
constexpr int kBarcodeEngineCount = 8;
// Log level bit: barcode texts appear in the log.
constexpr int kLogBarcodeTexts = 8;

struct BarcodeBounds {
  int left, top, right, bottom;
};

class CBarcodeEngine {
 public:
  CBarcodeEngine(const char* name, int supported) : name_(name), supported_(supported) {}
  virtual ~CBarcodeEngine();
  CBarcodeEngine(const CBarcodeEngine&) = delete;
  CBarcodeEngine& operator=(const CBarcodeEngine&) = delete;

  virtual bool IsAvailable() { return true; }
  int SupportedSymbologies() const { return supported_; }
  virtual int Capabilities() { return 0; }
  // The number of results, or -1 no engine, -2/-3 bad arguments, -4 memory
  // or conversion, -5 engine failure.
  virtual int DibAnalyze(HDIB hdib, int maxCount, int requested, int search);
  virtual const char* Text(int index);
  int TextLength(int index);
  virtual int Type(int index);
  virtual bool GetRect(int index, int* left, int* top, int* right, int* bottom);
  virtual int Orientation(int index);

  const char* Name() const { return name_; }
  int ResultCount() const { return count_; }

  // Stores a result unless its symbology is not requested or the store is
  // full; the store owns the (malloc'ed) text in every case.
  void AddSymbol(int symbology, int length, char* text, const BarcodeBounds& bounds, int angle);
  void ClearResults();
  static void LogDllVersion(const char* path);
  // -1 or above 64 means 64; 0 or below -1 gives 0 (refused).
  static int EffectiveMaxCount(int maxCount);

 protected:
  // Plain readers of the store.
  const char* StoredText(int index) const { return index >= 0 && index < count_ && texts_[index] ? texts_[index] : ""; }
  int StoredType(int index) const { return index >= 0 && index < count_ ? types_[index] : 0; }
  // Stores without filtering (engines whose decoders look only for what was
  // requested).
  void StoreSymbol(int symbology, int length, char* text, const BarcodeBounds& bounds, int angle);

  const char* name_;
  int supported_;
  bool busy_ = false;
  int maxCount_ = kMaxBarcodes;
  int requested_ = 0;
  int count_ = 0;
  int types_[kMaxBarcodes] = {};
  BarcodeBounds bounds_[kMaxBarcodes] = {};
  char* texts_[kMaxBarcodes] = {};
  int lengths_[kMaxBarcodes] = {};
  int angles_[kMaxBarcodes] = {};
};

// The engine at index 0..7 (null outside).
CBarcodeEngine* BarcodeEngineAt(int index);

// Whether barcode texts may be logged.
bool LogBarcodeTexts();

bool WYXSymbol_SelectEngine(int index);
const char* WYXSymbol_EngineName(int index);
int WYXSymbol_SelectedEngine();
int WYXSymbol_DibAnalyze(HDIB hdib, int maxCount, int requested, int search);
const char* WYXSymbol_Text(int index);
int WYXSymbol_Type(int index);
bool WYXSymbol_GetRect(int index, int* left, int* top, int* right, int* bottom);
int WYXSymbol_Orientation(int index);

bool BARCODE_SelectEngine(int index);
int BARCODE_SelectedEngine();
const char* BARCODE_EngineName(int index);
int BARCODE_Recognize(HDIB hdib, int maxCount, int requested);
const char* BARCODE_Text(int index);
int BARCODE_Type(int index);
int BARCODE_Orientation(int index);
bool BARCODE_GetRect(int index, double* left, double* top, double* right, double* bottom);
const char* BARCODE_TypeName(int symbology);
