// The scanning library's bindings to the image engine: start and stop, one
// process-wide set of engine options, the operations string built from them,
// and the page run that hands an HDIB to the engine and takes its result back.
//
//   Engine:     ZMT_StartEngine, ZMT_StopEngine, ZMT_SetEngineApi
//   Options:    ZMT_ResetOptions, ZMT_ClearOptions, the twelve setters,
//               ZMT_LoadSettings
//   Results:    ZMT_LastPageBlank, ZMT_LastPatchCode
//   Pages:      ZMT_Process, ZMT_ProcessDib, ZMT_BuildOperations,
//               ZMT_NormalizeInputDib, ZMT_SuppressDuplicateOps
//   Errors:     ZMT_MapEngineError
//
// One caller thread at a time, like the engine itself.
#pragma once

#include <cstddef>
#include <string>

#include "engine/core/base/EngineRecords.h"
#include "scanlib/dib/dib.h"

// The engine exports the bindings call. Tests may put another engine behind
// the same table.
struct ZmtEngineApi {
  int32_t (*init)(OzmtInitBlock block);
  int32_t (*shutdown)();
  void (*getVersion)(char* text, int32_t size);
  int32_t (*processPage)(const char* operations, char* report, int32_t reportSize,
                         const EngineImage* frontIn, EngineImage* frontOut, EngineImage* frontExtra,
                         const EngineImage* backIn, EngineImage* backOut, EngineImage* backExtra,
                         ProgressCallback callback, void* userData);
  void (*releaseImage)(EngineImage* image);
};

// Null puts the real engine back.
void ZMT_SetEngineApi(const ZmtEngineApi* api);

struct ZmtOptions {
  bool lastPageBlank;
  char lastPatchCode;
  BYTE Binarize;
  BYTE NoDetectPage;
  BYTE Grayscale;
  BYTE IntelligentContrast;
  BYTE IntelligentBrightness;
  BYTE AdvancedClarity;
  BYTE AutoRotate;
  BYTE AutoColor;
  BYTE Despeckle;
  BYTE Deskew;
  BYTE CropCorrection;
  BYTE HoleFill;
  BYTE BlankPageDetection;
  BYTE SuppressBackgroundColor;
  BYTE PatchCodeDetection;
  char* settingsText;
};

constexpr int kZmtReportSize = 2048;
constexpr int kZmtVersionSize = 64;

bool ZMT_StartEngine(const char* startText);
void ZMT_StopEngine();
// The engine's version text from the last start.
const char* ZMT_EngineVersion();

void ZMT_ResetOptions();
void ZMT_ClearOptions();
void ZMT_NoDetectPage(int on);
void ZMT_Binarize(int on);
void ZMT_Grayscale(int on);
void ZMT_AutoColor(int on);
void ZMT_SuppressBackgroundColor(int on);
void ZMT_Deskew(int on);
void ZMT_CropCorrection(int on);
void ZMT_Despeckle(int on);
void ZMT_AutoRotate(int on);
void ZMT_BlankPageDetection(int on);
void ZMT_HoleFill(int on);
void ZMT_PatchCodeDetection(int on);

// Stores an engine settings text (leading blanks skipped; null is empty).
// Only an allow-list is taken: processing tags with their values and
// in-string properties with a number for value. Anything else (a settings
// file, an image load or save, a document id, a text-typed key, a timing,
// dump or net-file key, text between the pieces) is refused, logged and
// recorded (57), and the stored text cleared.
bool ZMT_LoadSettings(const char* text);
// Why a settings text would be refused, or null when it is acceptable.
const char* ZMT_SettingsRefusal(const char* text);

bool ZMT_LastPageBlank();
char ZMT_LastPatchCode();
// The stored options (read only) and the last report text.
const ZmtOptions& ZMT_Options();
const char* ZMT_LastReport();

// The operations string for the options on a bitmap of the given depth.
std::string ZMT_BuildOperations(const ZmtOptions& options, int depth);
void ZMT_SuppressDuplicateOps(ZmtOptions* options, const char* text);

int ZMT_Process(HDIB* phdib);
int ZMT_ProcessDib(HDIB* phdib, const char* operations, bool* blank, char* patchCode, char* report,
                   int reportSize, int* errorCode, const char** errorText);
bool ZMT_NormalizeInputDib(HDIB* phdib);

// Reads the blank flag and the patch code from a report; the log lines go out.
void ZMT_ReadReport(const char* report, bool* blank, char* patchCode);

// Library error code for an engine result (0 for none); the detail text goes
// into text (at most 64 characters kept for the generic form).
int ZMT_MapEngineError(int result, const char* name, char* text, size_t textSize);
