// OrientNets.h: the orientation nets, their files and the glyph classifier.
//
//   Slots          CAOrient_LoadBuiltInNets, CAOrient_LoadNetFromBuffer,
//                  CAOrient_LoadNetFile, OrientNet_FreeSlots
//   Net folder     OrientNet_SetNetFolder, OrientNet_NetFolder, OrientNet_JoinUserPath
//   Glyphs         OrientNet_SampleGlyph
//   Evaluation     OrientNet_Sigmoid, OrientNet_Forward, OrientNet_Features,
//                  OrientNet_RotateFeatureGrid, OrientNet_ClassifyGlyph,
//                  OrientNet_TopMargin
//   Work buffers   OrientNet_AllocWork, OrientNet_FreeWork
//
// A character candidate is resampled into a 24 x 24 glyph grid (ink 255,
// paper 0), turned a quarter turn clockwise. The feature net (slot 0) looks at
// nine 12 x 12 windows of the grid, 6 pixels apart, and gives 16 features per
// window: 144 features. Each script net (slots 1-16) maps them through one
// small layer per window, one per 2 x 2 block of windows and an output layer
// to four values, one per orientation U, R, D, L: the number of clockwise
// quarter turns of the page the glyph came from. A page turned clockwise by
// q quarter turns therefore votes q, and turning it back by q quarter turns
// counter-clockwise (the rotation module's direction) sets it upright.
//
// All net arithmetic is 16-bit fixed point with 32-bit sums (kept in unsigned
// words, so an overflowing sum wraps instead of being undefined). A sigmoid
// takes units of 1/256 and gives units of 1/4096 (an 8192-entry table).
// Turning the glyph a quarter turn permutes the nine feature blocks and the
// features inside a block (OrientNet_RotateFeatureGrid): features 0-7 of a
// block take the old features 8-15, four of them negated, and features 8-15
// take the old 0-7. With a feature net built for it (filters 8-15 the turned
// filters 0-7, filters 0, 1, 4, 5 odd and 2, 3, 6, 7 even under a half turn)
// features(turn(glyph)) equals turn(features(glyph)), up to one unit where
// the final shift rounds a negated sum; so one feature pass serves a script
// net's look at all four orientations of a glyph.
//
// Net file format (little-endian, no padding, no magic): eleven int32 header
// words (weight count W, input count, patch width, -, patch height, output
// count, -, -, -, value count V, first output index), int32 label count N,
// N label bytes, int32 layer count M, M records of ten int32 (first input,
// input count n, segment count, segment stride, segment length, first output,
// output count, weight offset, weight fraction bits, input fraction bits),
// then W int16 weights. The format has no check of its own; the parser checks
// every count against the buffer's length and every record against V, W and
// the input count before anything of the file is kept, so a hostile file is
// refused, never read past its end or used to index past an array.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/core/base/EngineRecords.h"

constexpr int32_t ORIENT_SLOT_COUNT = 17;
constexpr int32_t ORIENT_FEATURE_SLOT = 0;
constexpr int32_t ORIENT_FIRST_SCRIPT_SLOT = 1;
constexpr int32_t ORIENT_SCRIPT_SLOT_COUNT = 16;
constexpr int32_t ORIENT_FIRST_USER_SLOT = 9;
constexpr int32_t ORIENT_USER_NETS = 8;
constexpr int32_t ORIENT_BUILT_IN_COUNT = 7;
constexpr int32_t ORIENT_LABEL_ROOM = 1000;
constexpr int32_t ORIENT_HEADER_WORDS = 11;
constexpr int32_t ORIENT_RECORD_WORDS = 10;
// Room of a joined user net path: 255 characters and the terminating zero.
constexpr int32_t ORIENT_PATH_ROOM = 256;

// Glyph grid: 24 x 24 bytes, the component in the centred 20 x 20 area.
constexpr int32_t ORIENT_GRID = 24;
constexpr int32_t ORIENT_CELLS = 20;
constexpr int32_t ORIENT_GRID_BORDER = 2;
constexpr int32_t ORIENT_GRID_BYTES = ORIENT_GRID * ORIENT_GRID;
// Feature vector: 3 x 3 windows of 12 x 12 pixels, 6 apart, 16 features each.
constexpr int32_t ORIENT_WINDOW = 12;
constexpr int32_t ORIENT_WINDOW_STEP = 6;
constexpr int32_t ORIENT_WINDOWS = 9;
constexpr int32_t ORIENT_FEATURES_PER_WINDOW = 16;
constexpr int32_t ORIENT_FEATURES = ORIENT_WINDOWS * ORIENT_FEATURES_PER_WINDOW;
constexpr int32_t ORIENT_OUTPUTS = 4;

// Sigmoid table: inputs -4096..4095 in units of 1/256, outputs 0..4096 in
// units of 1/4096; a net output times ORIENT_OUTPUT_SCALE is 0..1.
constexpr int32_t ORIENT_SIGMOID_HALF = 4096;
constexpr int32_t ORIENT_SIGMOID_ONE = 4096;
constexpr double ORIENT_OUTPUT_SCALE = 1.0 / 4096.0;

// Largest net file the user-net path reads: the built-in script nets are
// 20,348 bytes, so 1 MiB leaves room for larger nets and bounds the read.
constexpr int64_t ORIENT_NET_FILE_CAP = 1 << 20;
// Largest value array and layer count a net may ask for; far above the
// built-in nets (408 values, 14 layers) and small enough for any page.
constexpr int32_t ORIENT_VALUE_CAP = 1 << 16;
constexpr int32_t ORIENT_LAYER_CAP = 4096;

// A malformed net answers the code of no memory: either way the net is not
// loaded.
constexpr EngineStatus ORIENT_NET_MALFORMED = ENGINE_NO_MEMORY;

// One layer record, in file order.
struct OrientNetLayer {
    int32_t firstInput;
    int32_t inputCount;
    int32_t segmentCount;
    int32_t segmentStride;
    int32_t segmentLength;
    int32_t firstOutput;
    int32_t outputCount;
    int32_t weightOffset;
    int32_t weightFractionBits;
    int32_t inputFractionBits;
};

static_assert(sizeof(OrientNetLayer) == ORIENT_RECORD_WORDS * 4);

// One net slot. The slot owns its layers and weights (Mem_Alloc).
struct OrientationNet {
    int32_t header[ORIENT_HEADER_WORDS];
    int32_t layerCount;
    int32_t loaded;
    OrientNetLayer* layers;
    int16_t* weights;
    uint8_t labels[ORIENT_LABEL_ROOM];
    int32_t complex;
};

// The slot table. The engine serves one page at a time on the calling thread
// (the engine is serialised process-wide), which is what makes the lazy
// loading of the process-wide table safe; nothing here locks.
struct OrientationSlot {
    OrientationNet nets[ORIENT_SLOT_COUNT];
    int32_t loadedCount;
    int32_t builtInState;  // 1 once the seven built-in nets are loaded
};

extern OrientationSlot g_orientSlots;

// The seven built-in nets in the net file format, in slot order (feature,
// Latin, Chinese_Japanese, Korean, Cyrillic, Greek, Arabic).
struct OrientBuiltInNet {
    const uint8_t* bytes;
    size_t size;
};
extern const OrientBuiltInNet kOrientBuiltInNets[ORIENT_BUILT_IN_COUNT];

// ---- slots ------------------------------------------------------------------

// Parses the seven built-in nets into slots 0-6 of g_orientSlots (2 and 3
// complex), counting each. 0 with the built-in state 1; the first failure
// (-1) with every slot freed.
EngineStatus CAOrient_LoadBuiltInNets();

// Parses one net from size bytes into slots->nets[slot]. Slot 0 takes a
// feature net (one 16-output record over a patch that fits a window), any
// other slot a script net (144 inputs, 4 outputs). Returns 0 with the slot's
// loaded flag set, or -1 (malformed data, no memory, a loaded slot, a bad
// slot) with the slot as it was. Notes:
//   (1) the loaded count is the caller's to keep.
EngineStatus CAOrient_LoadNetFromBuffer(OrientationSlot* slots, int32_t slot, const uint8_t* buffer,
                                        size_t size, int32_t complex);

// Loads the net file at path (a path joined by OrientNet_JoinUserPath) into
// a slot of g_orientSlots and counts it. 0; -21 for an empty path, a file
// that cannot be opened, is not a regular file or is larger than
// ORIENT_NET_FILE_CAP; -1 for no memory or a malformed net.
EngineStatus CAOrient_LoadNetFile(const char* path, int32_t slot, int32_t complex);

// Releases every loaded slot of g_orientSlots; the loaded count and the
// built-in state become 0. Returns 0.
EngineStatus OrientNet_FreeSlots();

// ---- net folder -------------------------------------------------------------

// The folder user nets are read from: an installation-owned data folder, by
// default ORIENT_DEFAULT_NET_FOLDER, or "TESSIVANE_ORIENT_NETS" from the
// environment when that is an absolute path; never the current directory.
// A trusted caller may set another absolute folder (null restores the
// default); -9 for a relative or overlong folder, the old one kept.
constexpr const char* ORIENT_DEFAULT_NET_FOLDER = "/usr/share/tessivane/orient-nets";
EngineStatus OrientNet_SetNetFolder(const char* folder);
const char* OrientNet_NetFolder();

// Joins a user net's file name to a folder into path (ORIENT_PATH_ROOM
// bytes). The folder is the caller's (trusted); an empty or relative one
// means the net folder above. The name comes from the store and must be a
// bare file name: not empty, no '/' or '\\', not "." or "..". Returns 0, or
// -21 with path empty for a name that is not bare or a joined path over 255
// characters (never truncated).
EngineStatus OrientNet_JoinUserPath(const char* folder, const char* name, char path[ORIENT_PATH_ROOM]);

// ---- glyphs -----------------------------------------------------------------

// Resamples the inclusive box of a 1-bit image (0 = ink) into the glyph grid,
// turned a quarter turn clockwise: the longer side gets 20 cells, the other
// ceil(20 x side / longer), centred; a cell holds the share of its area that
// ink covers (0-255); the border and unused cells are 0. The box must lie in
// the image.
void OrientNet_SampleGlyph(uint8_t* const* rows, int32_t left, int32_t top, int32_t right,
                           int32_t bottom, uint8_t grid[ORIENT_GRID_BYTES]);

// ---- evaluation ---------------------------------------------------------------

// The sigmoid table value for x in -4096..4095 (clamped outside).
int16_t OrientNet_Sigmoid(int32_t x);

// Work buffers of a page: the neuron values and the gather buffer, sized for
// the loaded nets.
struct OrientNetWork {
    int16_t* values;
    int32_t valueCount;
    int16_t* gather;
    int32_t gatherCount;
};

// Sized by the largest value count and input count of the loaded slots.
// 0, or -1 (work left empty). OrientNet_FreeWork releases and zeroes.
EngineStatus OrientNet_AllocWork(const OrientationSlot* slots, OrientNetWork* work);
void OrientNet_FreeWork(OrientNetWork* work);

// Runs the loaded net of a slot on one input vector and writes its header[5]
// outputs. layered 0: feature mode, the first record's dot products of the
// input (the patch) with the weights, no bias, no sigmoid; layered 1: the
// input copied to the start of the value array, then every record with bias
// and sigmoid. The work must come from OrientNet_AllocWork for these slots.
void OrientNet_Forward(const int16_t* input, int16_t* output, const OrientationSlot* slots,
                       int32_t slot, int32_t layered, OrientNetWork* work);

// The feature vector of a glyph grid (the feature net over the nine windows).
void OrientNet_Features(const uint8_t grid[ORIENT_GRID_BYTES], const OrientationSlot* slots,
                        OrientNetWork* work, int16_t features[ORIENT_FEATURES]);

// The feature vector of the glyph turned a quarter turn clockwise.
void OrientNet_RotateFeatureGrid(const int16_t in[ORIENT_FEATURES], int16_t out[ORIENT_FEATURES]);

// Features once, then each script slot whose bit (1 << (slot - 1)) is in
// mask, whose net is loaded, and which is complex when the component is, over
// rotations quarter turns of the features, outputs realigned (run i's output
// k + i counts for k) and averaged, in units of 1. Slots not run get 0.
// 0, or -1 when the feature net is not loaded or rotations is not 1 to 4.
EngineStatus OrientNet_ClassifyGlyph(const uint8_t grid[ORIENT_GRID_BYTES],
                                     const OrientationSlot* slots, int32_t rotations, uint32_t mask,
                                     int32_t complexComponent, OrientNetWork* work,
                                     double outputs[ORIENT_SLOT_COUNT][ORIENT_OUTPUTS]);

// Index of the first largest of count values (a later equal value does not
// win), returned through index, and its margin over the largest of the
// others (that search starts from -999999).
double OrientNet_TopMargin(const double* values, int32_t count, int32_t* index);
