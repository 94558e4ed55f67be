// OrientNets.cpp: net slots, the net file parser, the glyph sampler and the
// fixed-point evaluation of the orientation nets (see OrientNets.h).
#include "engine/recognition/orient/OrientNets.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <array>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "engine/core/base/Mem.h"

// Loads orientation nets into a shared slot table and runs them on glyphs. Loading checks each
// record's ranges against the header, and the evaluation relies on that, indexing weights and
// values without further tests. A glyph box is sampled into a grid, the net in the feature slot
// turns the grid into nine windows of features, and the script nets score those features; further
// turns of the glyph are made by rearranging the features, not by sampling again. Nets have to be
// loaded before the work buffers are allocated, because the buffers are sized from the loaded
// headers. The table and the net folder are globals used without a lock.
OrientationSlot g_orientSlots = {};

namespace {

// Feature nets: one record of this many outputs, over a patch that fits a window.
constexpr int32_t kFeatureOutputs = ORIENT_FEATURES_PER_WINDOW;
// Fraction bits are shift counts of 32-bit sums.
constexpr int32_t kMaxFractionBits = 15;
// Layered sums are shifted by (input + weight fraction bits - 8).
constexpr int32_t kSigmoidInputBits = 8;
// Feature sums are shifted by (input + weight fraction bits + 2), below 32.
constexpr int32_t kFeatureExtraShift = 2;
// Shifting a 32-bit value by 32 or more is undefined in C++.
constexpr int32_t kMaxShift = 31;

// ---- parsing ----------------------------------------------------------------

// A read cursor that never passes the end of its buffer.
struct Cursor {
    const uint8_t* p;
    size_t left;
};

// OrientNet_Read: copies count little-endian items of width bytes (1, 2 or 4)
// and advances; false, nothing advanced, when the buffer is too short.
bool OrientNet_Read(Cursor* c, void* out, size_t width, size_t count) {
    // Dividing instead of multiplying keeps a huge count from overflowing the test, and the check
    // for 0 keeps the division defined. A count of 0 succeeds and moves nothing.
    if (count != 0 && c->left / count < width) return false;
    uint8_t* o = static_cast<uint8_t*>(out);
    for (size_t i = 0; i < count; ++i) {
        uint32_t v = 0;
        // Building the value from single bytes gives the same result on a host of either byte
        // order.
        for (size_t b = 0; b < width; ++b) v |= static_cast<uint32_t>(c->p[i * width + b]) << (8 * b);
        if (width == 1) o[i] = static_cast<uint8_t>(v);
        if (width == 2) {
            const uint16_t u = static_cast<uint16_t>(v);
            std::memcpy(o + 2 * i, &u, 2);
        }
        if (width == 4) std::memcpy(o + 4 * i, &v, 4);
    }
    c->p += width * count;
    c->left -= width * count;
    return true;
}

bool FractionBitsOk(const OrientNetLayer& r) {
    return r.weightFractionBits >= 0 && r.weightFractionBits <= kMaxFractionBits &&
           r.inputFractionBits >= 0 && r.inputFractionBits <= kMaxFractionBits;
}

// The one record of a feature net: a patch of header[4] x header[2] pixels
// that fits a 12 x 12 window, 16 outputs inside the value array, its weights
// inside W.
bool FeatureRecordOk(const int32_t* h, const OrientNetLayer& r) {
    // These bounds also keep the patch within the fixed 12 x 12 array that OrientNet_Features
    // fills.
    if (h[2] < 1 || h[2] > ORIENT_WINDOW || h[4] < 1 || h[4] > ORIENT_WINDOW) return false;
    if (h[5] != kFeatureOutputs || r.outputCount != kFeatureOutputs) return false;
    if (r.inputCount != h[2] * h[4]) return false;
    if (r.firstOutput < 0 || int64_t{r.firstOutput} + r.outputCount > h[9]) return false;
    // Computed in 64 bits so that large file values cannot wrap past the test. A 12 x 12 patch
    // needs 16 x 144 = 2304 weights from the offset on.
    if (r.weightOffset < 0 || int64_t{r.weightOffset} + int64_t{r.outputCount} * r.inputCount > h[0])
        return false;
    // The single caps are not enough here: 15 + 15 + 2 is 32, one more than a 32-bit shift allows,
    // so the total is tested too.
    return FractionBitsOk(r) &&
           r.inputFractionBits + r.weightFractionBits + kFeatureExtraShift <= kMaxShift;
}

// A record of a layered net: its segments gather exactly n values from inside
// the value array, n fits the gather buffer (header[1] + 1 entries), its
// outputs lie inside the value array and its rows of n + 1 weights inside W,
// and its shift is not negative.
bool LayeredRecordOk(const int32_t* h, const OrientNetLayer& r) {
    if (r.inputCount < 1 || r.inputCount > h[1]) return false;
    if (r.segmentCount < 1 || r.segmentLength < 1 || r.segmentStride < 0) return false;
    if (int64_t{r.segmentCount} * r.segmentLength != r.inputCount) return false;
    // As the stride is not negative, the last segment reaches furthest, and testing its end covers
    // the others. With first input 0 and 3 segments of 16 at stride 48, the last one starts at 96
    // and ends at 112. A stride below the length is allowed and makes segments overlap.
    if (r.firstInput < 0 ||
        int64_t{r.firstInput} + int64_t{r.segmentCount - 1} * r.segmentStride + r.segmentLength > h[9])
        return false;
    if (r.outputCount < 1 || r.firstOutput < 0 || int64_t{r.firstOutput} + r.outputCount > h[9])
        return false;
    // Each output has one weight more than there are inputs, for the bias: 144 inputs and 4
    // outputs take 4 x 145 = 580 weights.
    if (r.weightOffset < 0 ||
        int64_t{r.weightOffset} + int64_t{r.outputCount} * (int64_t{r.inputCount} + 1) > h[0])
        return false;
    // Only the lower end needs a test, since two counts at their cap give a shift of 15 + 15 - 8 =
    // 22.
    return FractionBitsOk(r) && r.inputFractionBits + r.weightFractionBits >= kSigmoidInputBits;
}

// The header of a net for a slot: slot 0 a feature net, others script nets
// of 144 inputs and 4 outputs; counts inside the caps.
bool HeaderOk(const int32_t* h, int32_t slot) {
    if (h[0] < 0 || h[9] < 1 || h[9] > ORIENT_VALUE_CAP) return false;
    // The output block starts at header[10] and is header[5] long; OrientNet_Forward copies it out
    // of the value array without checking again.
    if (h[5] < 1 || h[10] < 0 || int64_t{h[10]} + h[5] > h[9]) return false;
    if (slot == ORIENT_FEATURE_SLOT) return h[5] == kFeatureOutputs;
    // A script net's inputs are first copied to the front of the value array, so the array has to
    // hold at least header[1] values.
    return h[1] == ORIENT_FEATURES && h[5] == ORIENT_OUTPUTS && h[1] <= h[9];
}

// ---- sigmoid ------------------------------------------------------------------

using SigmoidTable = std::array<int16_t, 2 * ORIENT_SIGMOID_HALF>;

// Tabulates the logistic function for arguments in steps of 1/256, which matches the 8 fraction
// bits layered sums are shifted to: x = 0 gives half of ORIENT_SIGMOID_ONE, and x = 256 stands for
// 1.0 and gives about 0.731 of it.
SigmoidTable BuildSigmoid() {
    SigmoidTable t{};
    for (int32_t x = -ORIENT_SIGMOID_HALF; x < ORIENT_SIGMOID_HALF; ++x) {
        const double s = ORIENT_SIGMOID_ONE / (1.0 + std::exp(-x / 256.0));
        t[x + ORIENT_SIGMOID_HALF] = static_cast<int16_t>(std::lround(s));
    }
    return t;
}

// Filled during static initialisation, so a static initialiser in another source file must not
// evaluate a net: the order between files is not fixed. Afterwards it is only read.
const SigmoidTable kSigmoid = BuildSigmoid();

// ---- dot products -------------------------------------------------------------

// OrientNet_Dot: the 32-bit sum of products of two 16-bit vectors, wrapping
// (unsigned words), as a signed value. With SSE2 eight products at a time:
// pmaddwd adds products in pairs into 32-bit lanes, and the lanes add with
// wrap-around, so the sum is the same to the bit.
int32_t OrientNet_Dot(const int16_t* a, const int16_t* b, int32_t n) {
    uint32_t s = 0;
    int32_t m = 0;
#if defined(__SSE2__)
    __m128i acc = _mm_setzero_si128();
    // Unaligned loads are needed because a weight row can start at any element. A row of 145 takes
    // 18 blocks of eight here and leaves one product to the loop below.
    for (; m + 8 <= n; m += 8) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + m));
        const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + m));
        acc = _mm_add_epi32(acc, _mm_madd_epi16(x, y));
    }
    uint32_t lanes[4];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes), acc);
    s = lanes[0] + lanes[1] + lanes[2] + lanes[3];
#endif
    // One product of two 16-bit values fits 32 bits, even -32768 squared; the sum may not, and
    // unsigned addition gives it a defined wrap-around.
    for (; m < n; ++m) s += static_cast<uint32_t>(static_cast<int32_t>(a[m]) * static_cast<int32_t>(b[m]));
    return static_cast<int32_t>(s);
}

// OrientNet_DotBlocks: feature mode, one dot product per output over the patch.
void OrientNet_DotBlocks(const int16_t* patch, const OrientNetLayer& r, const int16_t* weights,
                         int16_t* values) {
    const int32_t shift = r.inputFractionBits + r.weightFractionBits + kFeatureExtraShift;
    for (int32_t k = 0; k < r.outputCount; ++k) {
        const int32_t s = OrientNet_Dot(patch, weights + r.weightOffset + k * r.inputCount, r.inputCount);
        // The right shift rounds a negative sum downwards, not towards zero: -1 stays -1 at any
        // shift. The result is cut to 16 bits, not clamped.
        values[r.firstOutput + k] = static_cast<int16_t>(s >> shift);  // low 16 bits
    }
}

// OrientNet_SigmoidLayer: one layered record, gathered inputs with the bias
// in front, each output's sum through the sigmoid table.
void OrientNet_SigmoidLayer(const OrientNetLayer& r, const int16_t* weights, int16_t* values,
                            int16_t* gather) {
    // The bias input is 1.0 in the fixed-point format of the inputs. With 15 fraction bits that is
    // 32768, one too many for 16 bits, so it is held at 32767.
    const int32_t bias = 1 << r.inputFractionBits;
    gather[0] = static_cast<int16_t>(bias > INT16_MAX ? INT16_MAX : bias);
    // All inputs are copied out before an output is written, so a record may write over values it
    // reads. The copy also makes scattered segments one contiguous vector for the dot product.
    for (int32_t j = 0; j < r.segmentCount; ++j)
        std::memcpy(gather + 1 + j * r.segmentLength, values + r.firstInput + j * r.segmentStride,
                    sizeof(int16_t) * r.segmentLength);
    // Brings the product's fraction bits down to the 8 the sigmoid table expects: 14 input bits
    // and 10 weight bits give a shift of 16.
    const int32_t shift = r.inputFractionBits + r.weightFractionBits - kSigmoidInputBits;
    const int32_t rowLength = r.inputCount + 1;
    for (int32_t k = 0; k < r.outputCount; ++k) {
        const int32_t y = OrientNet_Dot(gather, weights + r.weightOffset + k * rowLength, rowLength) >> shift;
        values[r.firstOutput + k] = OrientNet_Sigmoid(y);
    }
}

// ---- feature grid turn ----------------------------------------------------------

constexpr int32_t kHalf = ORIENT_FEATURES_PER_WINDOW / 2;

// OrientNet_CopyHalf: eight features unchanged.
void OrientNet_CopyHalf(const int16_t* from, int16_t* to) { std::memcpy(to, from, sizeof(int16_t) * kHalf); }

// OrientNet_CopyHalfNegated: eight features, those at 0, 1, 4 and 5 negated
// (the features that are odd under a half turn).
void OrientNet_CopyHalfNegated(const int16_t* from, int16_t* to) {
    static constexpr bool kNegated[kHalf] = {true, true, false, false, true, true, false, false};
    // Negating -32768 gives 32768, which wraps back to -32768 in 16 bits.
    for (int32_t i = 0; i < kHalf; ++i)
        to[i] = kNegated[i] ? static_cast<int16_t>(-from[i]) : from[i];
}

// OrientNet_RotateOutputs: realigned[k] = output[(k + i) mod 4].
void OrientNet_RotateOutputs(const int16_t* output, int32_t i, double* realigned) {
    for (int32_t k = 0; k < ORIENT_OUTPUTS; ++k)
        realigned[k] = output[(k + i) % ORIENT_OUTPUTS] * ORIENT_OUTPUT_SCALE;
}

// ---- net folder ---------------------------------------------------------------------

char g_netFolder[ORIENT_PATH_ROOM] = "";

// Takes absolute paths that fit with their terminator. A refusal, which includes null as getenv
// returns for an unset variable, leaves the stored folder as it was.
bool SetFolderText(const char* folder) {
    if (folder == nullptr || folder[0] != '/') return false;
    const size_t n = std::strlen(folder);
    if (n >= sizeof g_netFolder) return false;
    std::memcpy(g_netFolder, folder, n + 1);
    return true;
}

// Accepts a single path component, so the joined path names an entry directly in the folder.
// Backslashes are refused as well as slashes; dots inside a longer name are allowed.
bool IsBareName(const char* name) {
    if (name == nullptr || name[0] == '\0') return false;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) return false;
    return std::strchr(name, '/') == nullptr && std::strchr(name, '\\') == nullptr;
}

// Leaves loadedCount to the caller. The header and labels keep their old contents, so loaded has
// to be tested before they are used.
void ReleaseSlot(OrientationNet* net) {
    Mem_Free(&net->layers);
    Mem_Free(&net->weights);
    net->loaded = 0;
    net->layerCount = 0;
}

}  // namespace

// ---- slots --------------------------------------------------------------------------

EngineStatus CAOrient_LoadNetFromBuffer(OrientationSlot* slots, int32_t slot, const uint8_t* buffer,
                                        size_t size, int32_t complex) {
    if (slots == nullptr || buffer == nullptr || slot < 0 || slot >= ORIENT_SLOT_COUNT)
        return Engine_Error(ORIENT_NET_MALFORMED);
    OrientationNet* net = &slots->nets[slot];
    // An occupied slot is refused because storing over it would lose the arrays it owns; the
    // caller has to release it first.
    if (net->loaded) return Engine_Error(ORIENT_NET_MALFORMED);

    // Everything is parsed into locals and new arrays, and the slot is written only after the last
    // check, so a malformed file leaves it unchanged.
    Cursor c{buffer, size};
    int32_t header[ORIENT_HEADER_WORDS];
    int32_t labelCount = 0, layerCount = 0;
    if (!OrientNet_Read(&c, header, 4, ORIENT_HEADER_WORDS) || !HeaderOk(header, slot))
        return Engine_Error(ORIENT_NET_MALFORMED);
    if (!OrientNet_Read(&c, &labelCount, 4, 1) || labelCount < 0 || labelCount > ORIENT_LABEL_ROOM)
        return Engine_Error(ORIENT_NET_MALFORMED);
    uint8_t labels[ORIENT_LABEL_ROOM] = {};
    if (!OrientNet_Read(&c, labels, 1, static_cast<size_t>(labelCount)))
        return Engine_Error(ORIENT_NET_MALFORMED);
    if (!OrientNet_Read(&c, &layerCount, 4, 1) || layerCount < 1 || layerCount > ORIENT_LAYER_CAP)
        return Engine_Error(ORIENT_NET_MALFORMED);
    if (slot == ORIENT_FEATURE_SLOT && layerCount != 1) return Engine_Error(ORIENT_NET_MALFORMED);
    // The rest of the file is exactly the records and the weights.
    const size_t rest = size_t{ORIENT_RECORD_WORDS} * 4 * static_cast<size_t>(layerCount) +
                        2 * static_cast<size_t>(header[0]);
    // Until here header[0] is only known not to be negative. Requiring an exact match ties it to
    // the bytes really present before memory is allocated for it, and refuses trailing data.
    if (c.left != rest) return Engine_Error(ORIENT_NET_MALFORMED);

    OrientNetLayer* layers =
        static_cast<OrientNetLayer*>(Mem_Alloc(sizeof(OrientNetLayer) * static_cast<size_t>(layerCount)));
    int16_t* weights = static_cast<int16_t*>(Mem_Alloc(sizeof(int16_t) * static_cast<size_t>(header[0])));
    if (layers == nullptr || weights == nullptr) {
        Mem_Free(&layers);
        Mem_Free(&weights);
        return Engine_Error(ENGINE_NO_MEMORY);
    }
    // The records are read as a plain run of 32-bit words, so OrientNetLayer has to consist of
    // ORIENT_RECORD_WORDS such fields in file order, without padding.
    bool ok = OrientNet_Read(&c, layers, 4, size_t{ORIENT_RECORD_WORDS} * static_cast<size_t>(layerCount)) &&
              OrientNet_Read(&c, weights, 2, static_cast<size_t>(header[0]));
    for (int32_t i = 0; ok && i < layerCount; ++i)
        ok = slot == ORIENT_FEATURE_SLOT ? FeatureRecordOk(header, layers[i]) : LayeredRecordOk(header, layers[i]);
    if (!ok) {
        Mem_Free(&layers);
        Mem_Free(&weights);
        return Engine_Error(ORIENT_NET_MALFORMED);
    }
    // From here the slot owns both arrays. The loaded count is not raised here; both callers in
    // this file do that after success.
    std::memcpy(net->header, header, sizeof header);
    std::memcpy(net->labels, labels, sizeof labels);
    net->layerCount = layerCount;
    net->layers = layers;
    net->weights = weights;
    net->complex = complex;
    net->loaded = 1;
    return ENGINE_OK;
}

EngineStatus CAOrient_LoadBuiltInNets() {
    // The state stays 0 until each built-in net is in, so a load that fails part way does not look
    // complete.
    g_orientSlots.builtInState = 0;
    for (int32_t s = 0; s < ORIENT_BUILT_IN_COUNT; ++s) {
        OrientationNet* net = &g_orientSlots.nets[s];
        // A net left from an earlier load is released and taken off the count first, as the loader
        // refuses an occupied slot.
        if (net->loaded) {
            ReleaseSlot(net);
            --g_orientSlots.loadedCount;
        }
        const int32_t complex = s == 2 || s == 3;
        const EngineStatus rc = CAOrient_LoadNetFromBuffer(&g_orientSlots, s, kOrientBuiltInNets[s].bytes,
                                                           kOrientBuiltInNets[s].size, complex);
        if (rc != ENGINE_OK) {
            // This empties the whole table, so user nets loaded before go too and have to be
            // loaded again.
            OrientNet_FreeSlots();
            return rc;
        }
        ++g_orientSlots.loadedCount;
    }
    g_orientSlots.builtInState = 1;
    return ENGINE_OK;
}

EngineStatus CAOrient_LoadNetFile(const char* path, int32_t slot, int32_t complex) {
    if (path == nullptr || path[0] == '\0') return Engine_Error(ENGINE_NET_CANNOT_OPEN);
    if (slot < 0 || slot >= ORIENT_SLOT_COUNT) return Engine_Error(ORIENT_NET_MALFORMED);
    // Non-blocking, so that a FIFO in the folder cannot hold the open.
    const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return Engine_Error(ENGINE_NET_CANNOT_OPEN);
    struct stat st {};
    // The checks use the open descriptor, not the path, so they describe the very file that is
    // read even if the name is replaced meanwhile.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > ORIENT_NET_FILE_CAP) {
        close(fd);
        return Engine_Error(ENGINE_NET_CANNOT_OPEN);
    }
    const size_t size = static_cast<size_t>(st.st_size);
    uint8_t* buffer = static_cast<uint8_t*>(Mem_Alloc(size));
    if (buffer == nullptr) {
        close(fd);
        return Engine_Error(ENGINE_NO_MEMORY);
    }
    size_t got = 0;
    // A read may return fewer bytes than asked, so it is repeated until the size is reached. An
    // interrupted call is retried; end of file or another error ends the loop, and the parser
    // judges what arrived.
    while (got < size) {
        const ssize_t n = read(fd, buffer + got, size - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    close(fd);
    // A file that shrank under the read parses as what was read.
    EngineStatus rc = CAOrient_LoadNetFromBuffer(&g_orientSlots, slot, buffer, got, complex);
    // The parser has copied what it keeps, so the buffer is freed on success and failure alike.
    Mem_Free(&buffer);
    if (rc != ENGINE_OK) return rc;
    ++g_orientSlots.loadedCount;
    return ENGINE_OK;
}

// Clears built-in and user slots alike and leaves the table ready for loading. Pointers to layers
// or weights taken earlier are invalid afterwards.
EngineStatus OrientNet_FreeSlots() {
    for (OrientationNet& net : g_orientSlots.nets)
        if (net.loaded) ReleaseSlot(&net);
    g_orientSlots.loadedCount = 0;
    g_orientSlots.builtInState = 0;
    return ENGINE_OK;
}

// ---- net folder ---------------------------------------------------------------------

EngineStatus OrientNet_SetNetFolder(const char* folder) {
    // Null forgets the folder, so the next OrientNet_NetFolder call looks it up afresh.
    if (folder == nullptr) {
        g_netFolder[0] = '\0';
        return ENGINE_OK;
    }
    if (!SetFolderText(folder)) return Engine_Error(ENGINE_BAD_ARGUMENT);
    return ENGINE_OK;
}

const char* OrientNet_NetFolder() {
    // A folder set earlier wins, then the environment variable, then the default; a relative or
    // overlong variable counts as unset. The choice is stored, so later changes to the environment
    // have no effect until the folder is cleared.
    if (g_netFolder[0] == '\0' && !SetFolderText(std::getenv("TESSIVANE_ORIENT_NETS")))
        SetFolderText(ORIENT_DEFAULT_NET_FOLDER);
    return g_netFolder;
}

EngineStatus OrientNet_JoinUserPath(const char* folder, const char* name, char path[ORIENT_PATH_ROOM]) {
    // Emptied first, so each refusal below leaves an empty path, which CAOrient_LoadNetFile
    // answers with its cannot-open code.
    path[0] = '\0';
    if (!IsBareName(name)) return Engine_Error(ENGINE_NET_CANNOT_OPEN);
    if (folder == nullptr || folder[0] != '/') folder = OrientNet_NetFolder();
    const size_t f = std::strlen(folder);
    const bool slash = f > 0 && folder[f - 1] == '/';
    // The length without the terminator, hence the test with >=. "/nets" and "a.bin" give 5 + 1 +
    // 5 = 11, and a folder ending in a slash gets no second one.
    const size_t total = f + (slash ? 0 : 1) + std::strlen(name);
    if (total >= ORIENT_PATH_ROOM) return Engine_Error(ENGINE_NET_CANNOT_OPEN);
    std::memcpy(path, folder, f);
    size_t at = f;
    if (!slash) path[at++] = '/';
    std::memcpy(path + at, name, std::strlen(name) + 1);
    return ENGINE_OK;
}

// ---- glyphs ---------------------------------------------------------------------------

void OrientNet_SampleGlyph(uint8_t* const* rows, int32_t left, int32_t top, int32_t right,
                           int32_t bottom, uint8_t grid[ORIENT_GRID_BYTES]) {
    std::memset(grid, 0, ORIENT_GRID_BYTES);
    const int64_t c = ORIENT_CELLS;
    const int32_t w = right - left + 1, h = bottom - top + 1;
    if (w < 1 || h < 1) return;
    const int64_t L = w > h ? w : h;
    // Both lengths are scaled by the longer side and rounded up, which keeps the proportions and
    // leaves even a very thin glyph one cell. A box 10 wide and 20 high fills all cells down and
    // half of them, rounded up, across.
    const int32_t len = static_cast<int32_t>((c * w + L - 1) / L);  // cells across the columns
    const int32_t n = static_cast<int32_t>((c * h + L - 1) / L);    // cells across the rows
    // The longer side fills the cells, so only the shorter one is centred, by half the cells left
    // over.
    const int32_t dx = n < len ? (ORIENT_CELLS - n) / 2 : 0;
    const int32_t dy = n >= len ? (ORIENT_CELLS - len) / 2 : 0;

    // Covered area per cell on the lattice where a pixel is c x c units and a
    // cell L x L: per pixel row, the covered length per column cell, spread
    // over the row cells the pixel row overlaps.
    int64_t area[ORIENT_CELLS][ORIENT_CELLS] = {};
    int64_t across[ORIENT_CELLS];
    for (int32_t y = 0; y < h; ++y) {
        const uint8_t* row = rows[top + y];
        std::memset(across, 0, sizeof across);
        bool any = false;
        for (int32_t x = 0; x < w;) {
            const int32_t px = left + x;
            if (row[px >> 3] & (0x80 >> (px & 7))) {
                ++x;
                continue;
            }
            int32_t end = x + 1;  // ink run x..end-1
            while (end < w && !(row[(left + end) >> 3] & (0x80 >> ((left + end) & 7)))) ++end;
            const int64_t u0 = x * c, u1 = end * c;
            // Splits the run over the cells it touches. If there were 2 cells and L were 5, pixels
            // 1 and 2 would cover units 2 to 6: cell 0 gets 3 and cell 1 gets 1, together the 4
            // units of two pixels.
            for (int64_t i = u0 / L; i < len && i * L < u1; ++i) {
                const int64_t a = u0 > i * L ? u0 : i * L;
                const int64_t b = u1 < (i + 1) * L ? u1 : (i + 1) * L;
                across[i] += b - a;
            }
            any = true;
            x = end;
        }
        if (!any) continue;
        const int64_t v0 = y * c, v1 = v0 + c;
        // The same split down the rows; covered width times covered height is the area added to a
        // cell.
        for (int64_t r = v0 / L; r < n && r * L < v1; ++r) {
            const int64_t a = v0 > r * L ? v0 : r * L;
            const int64_t b = v1 < (r + 1) * L ? v1 : (r + 1) * L;
            for (int32_t i = 0; i < len; ++i) area[r][i] += across[i] * (b - a);
        }
    }
    for (int32_t r = 0; r < n; ++r)
        for (int32_t i = 0; i < len; ++i) {
            // A fully inked cell holds L x L units and gives 255, a half inked one 127, as the
            // division truncates. A last cell that the box covers only in part comes out lighter.
            int64_t v = 255 * area[r][i] / L / L;
            if (v > 255) v = 255;
            // The glyph is stored turned a quarter clockwise: its columns become grid rows, and
            // its top row lands at the right. Changing this changes what the nets see.
            grid[(ORIENT_GRID_BORDER + i + dy) * ORIENT_GRID + ORIENT_GRID_BORDER + ORIENT_CELLS - 1 - r - dx] =
                static_cast<uint8_t>(v);
        }
}

// ---- evaluation --------------------------------------------------------------------------

int16_t OrientNet_Sigmoid(int32_t x) {
    // The table ends at ORIENT_SIGMOID_HALF - 1, so the upper bound itself already saturates.
    // Testing before adding the offset also keeps extreme sums from overflowing.
    if (x >= ORIENT_SIGMOID_HALF) return ORIENT_SIGMOID_ONE;
    if (x < -ORIENT_SIGMOID_HALF) return 0;
    return kSigmoid[x + ORIENT_SIGMOID_HALF];
}

EngineStatus OrientNet_AllocWork(const OrientationSlot* slots, OrientNetWork* work) {
    // Cleared first, so that OrientNet_FreeWork sees defined pointers if an allocation fails.
    std::memset(work, 0, sizeof *work);
    int32_t values = 1, inputs = ORIENT_FEATURES;
    for (const OrientationNet& net : slots->nets) {
        if (!net.loaded) continue;
        // One pair of buffers serves all nets, sized for the largest loaded. Loading a larger net
        // later calls for a new allocation.
        if (net.header[9] > values) values = net.header[9];
        if (net.header[1] > inputs) inputs = net.header[1];
    }
    // Zeroed, so that an output no record writes reads 0.
    work->values = static_cast<int16_t*>(Mem_Calloc(static_cast<size_t>(values), sizeof(int16_t)));
    work->gather = static_cast<int16_t*>(Mem_Calloc(static_cast<size_t>(inputs) + 1, sizeof(int16_t)));
    if (work->values == nullptr || work->gather == nullptr) {
        OrientNet_FreeWork(work);
        return Engine_Error(ENGINE_NO_MEMORY);
    }
    work->valueCount = values;
    work->gatherCount = inputs + 1;
    return ENGINE_OK;
}

void OrientNet_FreeWork(OrientNetWork* work) {
    Mem_Free(&work->values);
    Mem_Free(&work->gather);
    work->valueCount = 0;
    work->gatherCount = 0;
}

void OrientNet_Forward(const int16_t* input, int16_t* output, const OrientationSlot* slots,
                       int32_t slot, int32_t layered, OrientNetWork* work) {
    const OrientationNet& net = slots->nets[slot];
    if (!layered) {
        OrientNet_DotBlocks(input, net.layers[0], net.weights, work->values);
    } else {
        std::memcpy(work->values, input, sizeof(int16_t) * static_cast<size_t>(net.header[1]));
        // Records run in file order over one value array, so a later record can read what an
        // earlier one wrote.
        for (int32_t i = 0; i < net.layerCount; ++i)
            OrientNet_SigmoidLayer(net.layers[i], net.weights, work->values, work->gather);
    }
    // The value array is overwritten by the next call, so the outputs are copied out here.
    std::memcpy(output, work->values + net.header[10], sizeof(int16_t) * static_cast<size_t>(net.header[5]));
}

void OrientNet_Features(const uint8_t grid[ORIENT_GRID_BYTES], const OrientationSlot* slots,
                        OrientNetWork* work, int16_t features[ORIENT_FEATURES]) {
    const OrientationNet& net = slots->nets[ORIENT_FEATURE_SLOT];
    const int32_t pw = net.header[2], ph = net.header[4];
    int16_t patch[ORIENT_WINDOW * ORIENT_WINDOW];
    for (int32_t w = 0; w < ORIENT_WINDOWS; ++w) {
        // Windows are numbered row by row in a 3 x 3 layout: window 5 is in row 1, column 2, so it
        // starts one step down and two steps across.
        const int32_t top = (w / 3) * ORIENT_WINDOW_STEP, left = (w % 3) * ORIENT_WINDOW_STEP;
        for (int32_t r = 0; r < ph; ++r)
            for (int32_t col = 0; col < pw; ++col)
                patch[r * pw + col] = grid[(top + r) * ORIENT_GRID + left + col];
        OrientNet_Forward(patch, features + w * ORIENT_FEATURES_PER_WINDOW, slots, ORIENT_FEATURE_SLOT, 0, work);
    }
}

// Gives the features of the glyph turned a quarter clockwise. Cell (r, c) moves to (c, 2 - r), so
// the top left goes to the top right, and within a cell the halves swap, the second changing signs
// on its way to the front. Two turns give each half its sign changes once, and four restore the
// start. The arrays must not overlap, because cells are written before others are read.
void OrientNet_RotateFeatureGrid(const int16_t in[ORIENT_FEATURES], int16_t out[ORIENT_FEATURES]) {
    for (int32_t r = 0; r < 3; ++r)
        for (int32_t c = 0; c < 3; ++c) {
            const int16_t* from = in + (3 * r + c) * ORIENT_FEATURES_PER_WINDOW;
            int16_t* to = out + (3 * c + (2 - r)) * ORIENT_FEATURES_PER_WINDOW;
            OrientNet_CopyHalfNegated(from + kHalf, to);
            OrientNet_CopyHalf(from, to + kHalf);
        }
}

EngineStatus OrientNet_ClassifyGlyph(const uint8_t grid[ORIENT_GRID_BYTES],
                                     const OrientationSlot* slots, int32_t rotations, uint32_t mask,
                                     int32_t complexComponent, OrientNetWork* work,
                                     double outputs[ORIENT_SLOT_COUNT][ORIENT_OUTPUTS]) {
    // A slot whose net is not run keeps zeros, and so does every slot when no net qualifies and
    // the call still succeeds.
    std::memset(outputs, 0, sizeof(double) * ORIENT_SLOT_COUNT * ORIENT_OUTPUTS);
    if (!slots->nets[ORIENT_FEATURE_SLOT].loaded || rotations < 1) return Engine_Error(ENGINE_NO_MEMORY);
    int16_t turns[2][ORIENT_FEATURES];
    OrientNet_Features(grid, slots, work, turns[0]);
    bool anyNet = false;
    bool run[ORIENT_SLOT_COUNT] = {};
    for (int32_t s = ORIENT_FIRST_SCRIPT_SLOT; s < ORIENT_SLOT_COUNT; ++s) {
        const OrientationNet& net = slots->nets[s];
        // Slot s answers to mask bit s - 1, so slot 3 needs mask value 4. A complex component goes
        // only to nets marked complex, a simple one to all enabled nets.
        run[s] = (mask >> (s - 1) & 1u) && net.loaded && (!complexComponent || net.complex);
        anyNet = anyNet || run[s];
    }
    if (!anyNet) return ENGINE_OK;
    int16_t out[ORIENT_OUTPUTS];
    double realigned[ORIENT_OUTPUTS];
    for (int32_t i = 0; i < rotations; ++i) {
        const int16_t* features = turns[i & 1];
        // Two buffers take turns: each pass builds its features from those of the pass before, and
        // the pointer above already refers to the one filled here.
        if (i > 0) OrientNet_RotateFeatureGrid(turns[(i - 1) & 1], turns[i & 1]);
        for (int32_t s = ORIENT_FIRST_SCRIPT_SLOT; s < ORIENT_SLOT_COUNT; ++s) {
            if (!run[s]) continue;
            OrientNet_Forward(features, out, slots, s, 1, work);
            OrientNet_RotateOutputs(out, i % ORIENT_OUTPUTS, realigned);
            for (int32_t k = 0; k < ORIENT_OUTPUTS; ++k) outputs[s][k] += realigned[k];
        }
    }
    for (int32_t s = ORIENT_FIRST_SCRIPT_SLOT; s < ORIENT_SLOT_COUNT; ++s)
        for (int32_t k = 0; run[s] && k < ORIENT_OUTPUTS; ++k) outputs[s][k] /= rotations;
    return ENGINE_OK;
}

// Returns how far the largest value leads the next one: 0.1, 0.7, 0.2, 0.3 give index 1 and margin
// 0.4. Among equal maxima the first wins with margin 0. At least one value is required, and a
// single one gets a huge margin from the -999999 start.
double OrientNet_TopMargin(const double* values, int32_t count, int32_t* index) {
    int32_t best = 0;
    for (int32_t i = 1; i < count; ++i)
        if (values[i] > values[best]) best = i;
    double other = -999999.0;
    for (int32_t i = 0; i < count; ++i)
        if (i != best && values[i] > other) other = values[i];
    if (index != nullptr) *index = best;
    return values[best] - other;
}
