// ModuleRunner.h: what every module wrapper of the engine shares.
//
//   GXN_MapError                       module codes to the codes of the interface
//   GXN_StartTiming, GXN_StopTiming    module timing in slot 0 and its outputs
//   GXN_GetInputImage                  a view of a stored image (no copy)
//   GXN_PutOutputImage                 a module's image back into the store
//   GXN_DecideSides, GXN_RunOneSide, GXN_RunBothSides
//                                      the two wrapper patterns
//   GXN_AllocResultsBlock              the wrappers' zeroed results block
//   GXN_SetProgress, GXN_GetProgress, GXN_CallProgress
//                                      the caller's progress function, kept typed
//   GXN_SetTimingDirectory             where timing files may be written
//
// A wrapper is the only place where a module meets the attribute store: it
// runs the enable test, picks the stores of the current side, hands the
// module views of the stored images, runs the working entry, puts images
// and results back, sets the done flag, times the run and maps the result.
//
// Views: GXN_GetInputImage fills an EngineImage whose rows are the stored
// image's own row table (buffer and rowBuffers null), so a module working in
// place changes the store directly and Image_Free of a view does nothing. A
// 1-bit "Image" is inverted into the engine's polarity the first time it is
// taken ("Inverted.Bitonal.Image" then marks the store). Replacing an entry
// with a new image frees the pixels earlier views of that entry point into:
// a wrapper finishes with its views of an entry before it replaces it.
//
// Trust: the progress function is kept as a typed value here, never as text
// in the store, and timing files are written only inside a directory that
// the engine's caller names (GXN_SetTimingDirectory); the store's timing path
// chooses at most the file name inside it.
#pragma once

#include <cstdint>

#include "engine/core/base/EngineRecords.h"

constexpr const char* GXN_IMAGE_KEY = "Image";
constexpr const char* GXN_INVERTED_KEY = "Inverted.Bitonal.Image";
constexpr const char* GXN_TIMING_KEY = "CODMEL.GXN_Timing.Bool";
constexpr const char* GXN_TIMING_TO_FILE_KEY = "CODMEL.GXN_Timing_To_File.Bool";
constexpr const char* GXN_TIMING_PATH_KEY = "CODMEL.GXN_Timing_Pathfilename.String";
constexpr const char* GXN_TIMING_TO_BUFFER_KEY = "CODMEL.GXN_Timing_To_Buffer.Bool";
constexpr const char* GXN_TIMING_BUFFER_KEY = "CODMEL.GXN_Timing_Buffer.Buffer";
constexpr const char* GXN_TIMING_TO_SCREEN_KEY = "CODMEL.GXN_Timing_To_Screen.Bool";
constexpr const char* GXN_TIMING_DEFAULT_PATH = "C:\\Ostrale\\Timing_Results\\Timing_Results.txt";
constexpr int32_t GXN_TIMING_BUFFER_SIZE = 5000;   // with its terminating zero

// Positive codes and 0 unchanged; negative module codes translated.
EngineStatus GXN_MapError(EngineStatus code);

EngineStatus GXN_StartTiming(int32_t store);
EngineStatus GXN_StopTiming(int32_t store, const char* label, int32_t firstModule);

// 0 found (view filled); 2 absent (view untouched); -9 unsupported image;
// other negative store errors.
EngineStatus GXN_GetInputImage(int32_t store, const char* key, EngineImage* view);
// Stores the image under the key (the key's existing entry, found with the
// store fallback, or a new entry of the asked store). A view of that entry
// only updates the geometry; any other image passes to the store and the
// record becomes a view of the stored one: its block is taken over when it
// is one block with the store's stride (Image_Alloc's layout), else it is
// copied and released. -16 when the store has no free image entry.
EngineStatus GXN_PutOutputImage(int32_t store, const char* key, EngineImage* image);
// Moves the pixels of the stored image under the key into *out (the caller's
// record, overwritten; it then owns them and releases them with Image_Free)
// instead of copying them: view is the view of that entry in hand, and stays
// usable until *out is released. The entry keeps its name without pixels.
// 0 moved; 2 when the entry is absent, is not the view's, or is not laid out
// as one block (the caller then copies); negative store errors.
EngineStatus GXN_TakeOutputImage(int32_t store, const char* key, const EngineImage& view, EngineImage* out);

// The zeroed block of one BarcodeResults record; null when memory runs out.
void* GXN_AllocResultsBlock();

// ---- Wrapper patterns ---------------------------------------------------------

// One side as a wrapper sees it.
struct GxnSide {
    int32_t dataStore;       // ATTR_STORE_FRONT_DATA or ATTR_STORE_BACK_DATA
    int32_t settingsStore;   // ATTR_STORE_FRONT_SETTINGS or ATTR_STORE_BACK_SETTINGS
    int32_t front;           // 1 for the front side
    int32_t hasImage;        // "Image" was found
    int32_t done;            // the module's done flag as read
    EngineImage image;       // view of the side's "Image" (empty when absent)
};

// Which sides a both-sides wrapper treats in this call.
enum GxnSideRun : int32_t {
    GXN_RUN_NONE = 0,
    GXN_RUN_BOTH = 1,
    GXN_RUN_THIS = 2,    // the current side alone
    GXN_RUN_OTHER = 3,   // the other side alone
};

GxnSideRun GXN_DecideSides(int32_t thisImage, int32_t otherImage, int32_t thisDone,
                           int32_t otherDone);

// Callbacks return 0 to go on, or a negative code that the wrapper returns
// as it is: a callback maps its own store failures with GXN_MapError and
// returns a failure of the module's working entry unmapped. Every callback
// gets the wrapper's context (the enable test may fill it for the run).
typedef EngineStatus (*GxnEnableFn)(void* context, int32_t store, int32_t* enabled);
typedef EngineStatus (*GxnOneSideFn)(void* context, GxnSide* side);
typedef EngineStatus (*GxnTwoSideFn)(void* context, GxnSide* first, GxnSide* second);

// The enable callback of a module whose enable test needs no context.
template <EngineStatus (*Enable)(int32_t store, int32_t* enabled)>
EngineStatus GXN_PlainEnable(void*, int32_t store, int32_t* enabled) {
    return Enable(store, enabled);
}

// One side per call: timing, enable test, then run with the current side's
// stores (no image is fetched: the callback takes what it needs).
struct GxnOneSideModule {
    const char* label;   // timing label, as "CSharpen.gxn"
    GxnEnableFn enable;
    GxnOneSideFn run;
};
EngineStatus GXN_RunOneSide(int32_t store, const GxnOneSideModule& module, void* context);

// Both sides in one call: reads each side's done flag and "Image", decides
// with GXN_DecideSides, runs, and sets the done flag of every side it ran.
struct GxnTwoSideModule {
    const char* label;
    const char* doneKey;      // as "CHoleDet.Processing_Done.Bool"
    GxnEnableFn enable;
    GxnTwoSideFn runBoth;     // front side first unless currentFirst is 1
    GxnOneSideFn runOne;
    int32_t currentFirst;     // 1: the current side first in a two-side call
    int32_t firstModule;      // 1 for the first module of the pipeline (timing banner)
};
EngineStatus GXN_RunBothSides(int32_t store, const GxnTwoSideModule& module, void* context);

// ---- Caller settings held outside the store -------------------------------------

void GXN_SetProgress(ProgressCallback callback, void* userData);
void GXN_GetProgress(ProgressCallback* callback, void** userData);
// Calls the progress function, when one is set, with the percent.
void GXN_CallProgress(int32_t percent);
// Timing files go into this directory only; null or "" writes no file.
void GXN_SetTimingDirectory(const char* directory);
