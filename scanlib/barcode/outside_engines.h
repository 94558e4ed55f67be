// Wrappers of other firms' barcode libraries: Axtel's AxBar, LEADTOOLS 15 and
// 16, INBarcode, Black Ice and the Honeywell SwiftDecoder kit.
//
//   Engines:   CAxtelWrap, CLead15Wrap, CLead16Wrap, CINBarcode, CBlackIce,
//              CHoneywell
//   Mappings:  LeadTypesOfRequest, SymbologyOfLeadType,
//              SymbologyOfINBarcodeName, SymbologyOfBlackIceName,
//              SymbologyOfSwiftDecoder
//
// Each wrapper loads its library by its bare name on first use. None of these
// libraries exists for this platform, so each engine answers "not available"
// (error 50 through BARCODE_Recognize) and a selection of it fails. A library
// that failed to load is not tried again, except Axtel's, which is retried on
// every call.
#pragma once

#include "scanlib/barcode/barcode_engine.h"

// The LEAD 1D types for a request (Code 39 Full ASCII asks for Code 39).
unsigned LeadTypesOfRequest(int requested);
// -1 for a type outside the table.
int SymbologyOfLeadType(unsigned leadType);
// 0 for a name outside the table (the result is dropped); any case.
int SymbologyOfINBarcodeName(const char* name);
// 0 for a name outside the table; any case.
int SymbologyOfBlackIceName(const char* name);
// 0 for a symbology or modifier outside the table (logged).
int SymbologyOfSwiftDecoder(int symbology, char modifier, int extendedModifier);

// A wrapper whose library is loaded on first use by its bare name.
class COutsideEngine : public CBarcodeEngine {
 public:
  COutsideEngine(const char* name, int supported, const char* libraryFile, bool retry)
      : CBarcodeEngine(name, supported), libraryFile_(libraryFile), retry_(retry) {}
  ~COutsideEngine() override;
  bool IsAvailable() override;
  int Capabilities() override { return 31; }
  int DibAnalyze(HDIB hdib, int maxCount, int requested, int search) override;
  const char* Text(int index) override { return StoredText(index); }
  int Type(int index) override { return StoredType(index); }
  const char* LibraryFile() const { return libraryFile_; }

 protected:
  // Fetches and checks the library's entry points once it loaded.
  virtual bool BindEntries() = 0;
  // The code of a refused maximum count.
  virtual int RefusedCountCode() const { return -3; }
  const char* libraryFile_;
  bool retry_;
  HMODULE module_ = nullptr;
};

class CAxtelWrap : public COutsideEngine {
 public:
  CAxtelWrap() : COutsideEngine("Axtel", 0x7FF, "AXBAR32.DLL", true) {}
 protected:
  bool BindEntries() override;
  int RefusedCountCode() const override { return -2; }
};

// The two LEADTOOLS versions differ only in file names and log texts.
struct LeadFiles {
  const char* kernel;
  const char* lookingKernel;
  const char* unableKernel;
  const char* barcode;
  const char* lookingBarcode;
  const char* unableBarcode;
};

class CLeadWrap : public COutsideEngine {
 public:
  CLeadWrap(const char* name, const LeadFiles& files)
      : COutsideEngine(name, 0x7FF, files.kernel, false), files_(files) {}
  bool IsAvailable() override;
 protected:
  bool BindEntries() override;
  const LeadFiles& files_;
};

extern const LeadFiles kLead15Files, kLead16Files;

class CLead15Wrap : public CLeadWrap {
 public:
  CLead15Wrap() : CLeadWrap("LeadTools V15", kLead15Files) {}
};

class CLead16Wrap : public CLeadWrap {
 public:
  CLead16Wrap() : CLeadWrap("LeadTools V16", kLead16Files) {}
};

class CINBarcode : public COutsideEngine {
 public:
  CINBarcode() : COutsideEngine("INBarcode", 0x2D7, "INBarcodeOCR.DLL", false) {}
  int Capabilities() override { return 15; }
 protected:
  bool BindEntries() override;
  int RefusedCountCode() const override { return -2; }
};

class CBlackIce : public COutsideEngine {
 public:
  CBlackIce() : COutsideEngine("Black Ice", 0xD4, "BiBrw1D.dll", false) {}
  bool IsAvailable() override;
 protected:
  bool BindEntries() override;
};

class CHoneywell : public COutsideEngine {
 public:
  CHoneywell() : COutsideEngine("Honeywell SwiftDecoder", 0x1003FFFF, "SwiftDecoder.dll", false) {}
  int DibAnalyze(HDIB hdib, int maxCount, int requested, int search) override;
  const char* Text(int index) override;
  int Type(int index) override;
 protected:
  bool BindEntries() override;
};
