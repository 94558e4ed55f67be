// Fuzz target: every page module through OZMT_ProcessPage with a page made
// from the input, module tags from the input and any value for the settings
// keys the modules read (the keys of the settings-key table, SettingKeys.h),
// written as a settings file that the operations string loads.
//
// Input layout (missing bytes read as 0):
//   byte 0      form: bits 0-1 pixel form (1-bit, 8-bit, 24-bit in 3 bytes,
//               24-bit in 4 bytes), bit 2 duplex, bits 3-4 resolution
//               (100, 150, 200, 300 dpi), bits 5-7 picture (backed page,
//               noise, stripes, backed page with noise)
//   bytes 1-2   width  (16 + value % 2000, or a strip 4000..20000 wide when
//               the top bit is set)
//   bytes 3-4   height (16 + value % 2000, or a strip as above)
//   bytes 5-8   the tags switched on, one bit each (kTags)
//   byte 9      the number of settings that follow (at most 24)
//   then        per setting: 2 bytes key index into the table, 1 byte value
//               kind, 8 bytes value (see Value below)
//   the rest    the pixel noise and the back page's seed
// Pages are held to kMaxPixels in all, so that each input runs quickly.
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "engine/core/base/SettingKeys.h"
#include "fuzz_support.h"
#include "support/PageRoad.h"

namespace {

constexpr size_t kHeader = 10;
constexpr size_t kSettingBytes = 11;
constexpr int kMaxSettings = 24;
// The largest page area the target makes (a 20000 x 15 strip or a 550 x 550
// page): large enough for every module's paths, small enough that an input
// runs within the fuzzer's time limit under the sanitizers.
constexpr int64_t kMaxPixels = 300000;
constexpr int kReportBytes = 20000;

// One tag per input bit; the value tags with a value.
const char* const kTags[] = {
    "_DoCropCorrection_",       "_DoSkewCorrectionPage_",   "_DoSkewCorrectionAlt_",
    "_DoBinarization_",         "_DoEnhancedBinarization_", "_DoBlankPageDetection_",
    "_DoHoleFill_",             "_DoColorDetection_",       "_DoDespeck_2",
    "_DoBarcodeDetection_1",    "_DoFindTextLines_",        "_DoHealthAnalysis_",
    "_DoSharpen_2",             "_DoScannerBkgFill_",       "_DoContourCleaning_",
    "_DoEdgeCleanup_",          "_DoBackgroundSmoothing_",  "_DoIlluminationCorrection_",
    "_DoBlurAndIlluminationCheck_", "_Do90DegreeRotation_4", "_DoMergeFrontBack_",
    "_DoGrayOutput_",           "_DoRectangularizationDetection_", "_DoRectangularization_",
    "_DoScaleImageToDPI_150",   "_DoPreScale_",             "_DoNoPageDetection_",
    "_DoPreview_",              "_DeviceType_2",            "_DocDimSmall_",
    "_DoBarcodeDetection_6",    "_DoBarcodeDetection_102",
};
static_assert(sizeof kTags / sizeof kTags[0] == 32, "one tag per bit of bytes 5-8");

struct Input {
    const uint8_t* data;
    size_t size;
    uint8_t At(size_t i) const { return i < size ? data[i] : 0; }
    uint16_t U16(size_t i) const { return uint16_t(At(i) | At(i + 1) << 8); }
    uint64_t U64(size_t i) const {
        uint64_t v = 0;
        for (int k = 7; k >= 0; --k) v = v << 8 | At(i + size_t(k));
        return v;
    }
};

int Side(uint16_t v) { return v & 0x8000 ? 4000 + (v & 0x7FFF) % 16001 : 16 + v % 2000; }

// A page: paper on a dark backing, noise from the input, stripes, or both.
EngineImage MakeInputPage(const Input& in, int bits, int channels, int width, int height, int dpi, int picture,
                          size_t noiseAt, uint8_t seed) {
    EngineImage im;
    Image_Clear(&im);
    if (Image_Alloc(&im, bits, channels, -1, width, height, dpi, dpi, 1) < 0) return im;
    const int px = bits == 24 ? channels : 1;
    const size_t noise = in.size > noiseAt ? in.size - noiseAt : 0;
    size_t k = seed;
    for (int y = 0; y < height; ++y) {
        uint8_t* row = im.rows[y];
        for (int x = 0; x < width; ++x) {
            const bool paper = x > width / 10 && x < width - width / 10 && y > height / 10 && y < height - height / 10;
            uint8_t v = paper ? 232 : 36;
            if (picture == 1 || picture == 3) {
                const uint8_t n = noise > 0 ? in.data[noiseAt + k++ % noise] : uint8_t(k++ * 131);
                v = picture == 1 ? n : uint8_t(v ^ (n & 0x3F));
            } else if (picture == 2) {
                v = ((x / 7 + y / 5) & 1) ? 20 : 240;
            } else if (paper && (y / 10) % 3 == 1 && (x / 16) % 5 != 0) {
                v = 24;
            }
            if (bits == 1) {
                if (v > 128) row[x >> 3] |= uint8_t(0x80 >> (x & 7));
                else row[x >> 3] &= uint8_t(~(0x80 >> (x & 7)));
            } else {
                for (int c = 0; c < px; ++c) row[size_t(x) * px + c] = uint8_t(v + c * seed);
            }
        }
    }
    return im;
}

// A value for a key: its range's ends and their neighbours, the integer and
// double extremes, no number, infinities, or the raw bytes.
std::string Value(const SettingKey& key, uint8_t kind, uint64_t raw) {
    char text[64];
    const double lo = key.range.low, hi = key.range.high;
    if (key.type == SETTING_INT) {
        int64_t v;
        switch (kind % 10) {
            case 0: v = int64_t(lo); break;
            case 1: v = int64_t(hi); break;
            case 2: v = int64_t(lo) - 1; break;
            case 3: v = int64_t(hi) + 1; break;
            case 4: v = INT32_MIN; break;
            case 5: v = INT32_MAX; break;
            case 6: v = (kind & 0x80) ? -999999999 : 999999999; break;
            case 7: v = 0; break;
            case 8: v = (kind & 0x80) ? -1 : 1; break;
            default: v = int32_t(uint32_t(raw)); break;
        }
        std::snprintf(text, sizeof text, "%" PRId64, std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
        return text;
    }
    double v;
    switch (kind % 10) {
        case 0: v = lo; break;
        case 1: v = hi; break;
        case 2: v = std::numeric_limits<double>::quiet_NaN(); break;
        case 3: v = (kind & 0x80) ? -INFINITY : INFINITY; break;
        case 4: v = (kind & 0x80) ? -1e308 : 1e308; break;
        case 5: v = (kind & 0x80) ? -2147483648.0 : 2147483648.0; break;
        case 6: v = 0; break;
        default: std::memcpy(&v, &raw, sizeof v); break;
    }
    std::snprintf(text, sizeof text, "%.17g", v);
    return text;
}

// A page-detection key for one side or one colour kind ("CSkewDetect.front.dx").
std::string Variant(const char* key, uint8_t kind) {
    static const char* const kParts[] = {"", "front.", "back.", "color.", "gray.", "front.color.", "back.gray."};
    const char prefix[] = "CSkewDetect.";
    const size_t n = sizeof prefix - 1;
    const int which = (kind >> 4) % 7;
    if (which == 0 || std::strncmp(key, prefix, n) != 0) return key;
    return std::string(prefix) + kParts[which] + (key + n);
}

// The scratch settings file of this process.
const std::string& ScratchFile() {
    static const std::string path = "/tmp/engine-pages-fuzz-" + std::to_string(getpid()) + ".ini";
    return path;
}

// A key read that the table misses, or whose default lies outside its
// range, is a fault of the table: stop on it.
void Unlisted(const char* key, SettingType, double fallback, const char* problem, void*) {
    std::fprintf(stderr, "settings key %s (default %g): %s\n", key, fallback, problem);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool started = (InitEngine(), SettingKeys_SetCheckHook(Unlisted, nullptr), true);
    (void)started;
    const Input in{data, size};
    const uint8_t form = in.At(0);
    static const int kForms[4][2] = {{1, 1}, {8, 1}, {24, 3}, {24, 4}};
    static const int kDpis[4] = {100, 150, 200, 300};
    const int bits = kForms[form & 3][0], channels = kForms[form & 3][1];
    const bool duplex = (form & 4) != 0;
    const int dpi = kDpis[(form >> 3) & 3];
    const int picture = form >> 5 & 3;
    int width = Side(in.U16(1)), height = Side(in.U16(3));
    // Keep the page within the pixel budget, shortening the other side.
    if (int64_t(width) * height > kMaxPixels) {
        if (width >= height) height = std::max<int>(16, int(kMaxPixels / width));
        else width = std::max<int>(16, int(kMaxPixels / height));
    }
    const uint32_t tags = uint32_t(in.At(5)) | uint32_t(in.At(6)) << 8 | uint32_t(in.At(7)) << 16 |
                          uint32_t(in.At(8)) << 24;

    size_t count = 0;
    const SettingKey* keys = SettingKeys_All(&count);
    const int settings = std::min<int>(in.At(9), kMaxSettings);
    std::string bag;
    std::string properties;
    for (int i = 0; i < settings; ++i) {
        const size_t at = kHeader + size_t(i) * kSettingBytes;
        const SettingKey& key = keys[in.U16(at) % count];
        const uint8_t kind = in.At(at + 2);
        const std::string name = Variant(key.key, kind);
        const std::string value = Value(key, kind, in.U64(at + 3));
        const bool isDouble = key.type == SETTING_DOUBLE;
        bag += std::string("[Root\x7F") + "defaults.bag\x7F" + "Attribute.Value\x7F" + name + "\x7F" +
               "Attribute.Value]\nSize=" + (isDouble ? "8\nType=DOUBLE" : "4\nType=DWORD") + "\nValue=" + value +
               "\n";
        // Also as the page's own text gives it: digits only, up to nine.
        if (!isDouble && (kind & 0x40) != 0 && value.size() <= 10)
            properties += "_LoadSetting_<PropertyName=\"" + name + "\" Value=\"" + value + "\"/>";
    }
    const size_t noiseAt = kHeader + size_t(settings) * kSettingBytes;

    std::string ops;
    for (int b = 0; b < 32; ++b)
        if (tags >> b & 1) ops += kTags[b];
    const std::string& path = ScratchFile();
    if (!bag.empty()) {
        FILE* f = std::fopen(path.c_str(), "wb");
        if (f == nullptr) return 0;
        std::fwrite(bag.data(), 1, bag.size(), f);
        std::fclose(f);
        ops += "_LoadSetting_<" + path + ">";
    }
    ops += properties;

    EngineImage front = MakeInputPage(in, bits, channels, width, height, dpi, picture, noiseAt, 0);
    EngineImage back = duplex ? MakeInputPage(in, bits, channels, width, height, dpi, picture, noiseAt, 7)
                              : EngineImage{};
    if (!duplex) Image_Clear(&back);
    static char report[kReportBytes];
    EngineImage frontOut, backOut;
    Image_Clear(&frontOut);
    Image_Clear(&backOut);
    if (front.rows != nullptr && (!duplex || back.rows != nullptr))
        OZMT_ProcessPage(ops.c_str(), report, sizeof report, &front, &frontOut, nullptr, duplex ? &back : nullptr,
                         duplex ? &backOut : nullptr, nullptr, nullptr, nullptr);
    Image_Free(&frontOut);
    Image_Free(&backOut);
    Image_Free(&front);
    Image_Free(&back);
    if (!bag.empty()) std::remove(path.c_str());
    return 0;
}

namespace fuzz {

namespace {

// A seed: form byte, width, height, tag bits, then settings as (key, kind).
std::vector<uint8_t> Seed(uint8_t form, uint16_t width, uint16_t height, uint32_t tags,
                          const std::vector<std::pair<const char*, uint8_t>>& settings) {
    std::vector<uint8_t> s = {form, uint8_t(width), uint8_t(width >> 8), uint8_t(height), uint8_t(height >> 8),
                              uint8_t(tags), uint8_t(tags >> 8), uint8_t(tags >> 16), uint8_t(tags >> 24),
                              uint8_t(settings.size())};
    size_t count = 0;
    const SettingKey* keys = SettingKeys_All(&count);
    for (const auto& [name, kind] : settings) {
        size_t index = 0;
        while (index < count && std::strcmp(keys[index].key, name) != 0) ++index;
        if (index == count) index = 0;
        const uint8_t record[kSettingBytes] = {uint8_t(index), uint8_t(index >> 8), kind, 0x5A, 0xA5, 0x33, 0x44,
                                               0x01, 0x02, 0x03, 0x04};
        s.insert(s.end(), record, record + kSettingBytes);
    }
    for (int i = 0; i < 64; ++i) s.push_back(uint8_t(i * 37 + 11));
    return s;
}

// Value kinds (Value above).
constexpr uint8_t kIntMin = 4, kIntMax = 5, kOne = 8, kNoNumber = 2;

uint32_t Bit(const char* tag) {
    for (int b = 0; b < 32; ++b)
        if (std::strcmp(kTags[b], tag) == 0) return 1u << b;
    return 0;
}

}  // namespace

bool FuzzSeeds(const std::string& folder) {
    // Small pages (the suite replays every seed under the sanitizers), each
    // tag alone and every module together, in every pixel form, with the
    // settings that switch on the modules no tag names.
    const std::vector<std::pair<const char*, uint8_t>> enables = {
        {"DetectOrientation.Enable", kOne}, {"Halftone.Enable", kOne},   {"ZMT.Blank.Page.Deletion.Enable", kOne},
        {"CColorAdj.Enable", kOne},         {"CDPICorr.Enable", kOne},   {"Color.BackgroundBleach.Enable", kOne},
        {"ColorDetect.Enable", kOne},       {"ZMT.Fill.Holes.Enable", kOne},
    };
    const uint32_t every = Bit("_DoCropCorrection_") | Bit("_DoSkewCorrectionPage_") | Bit("_DoBinarization_") |
                           Bit("_DoBlankPageDetection_") | Bit("_DoHoleFill_") | Bit("_DoColorDetection_") |
                           Bit("_DoDespeck_2") | Bit("_DoBarcodeDetection_1") | Bit("_DoFindTextLines_") |
                           Bit("_DoHealthAnalysis_") | Bit("_DoSharpen_2") | Bit("_DoScannerBkgFill_") |
                           Bit("_DoContourCleaning_") | Bit("_DoEdgeCleanup_") | Bit("_DoBackgroundSmoothing_") |
                           Bit("_DoIlluminationCorrection_") | Bit("_DoBlurAndIlluminationCheck_") |
                           Bit("_Do90DegreeRotation_4") | Bit("_DoMergeFrontBack_");
    bool ok = true;
    int n = 0;
    auto put = [&](const std::vector<uint8_t>& s) {
        ok = ok && SeedFile(folder, "pages-" + std::to_string(n++) + ".bin", s);
    };
    for (uint8_t pixels = 0; pixels < 4; ++pixels) {
        // Every module, simplex and duplex, at 100 dpi.
        put(Seed(uint8_t(pixels), 200, 260, every, enables));
        put(Seed(uint8_t(pixels | 4), 200, 260, every, enables));
    }
    // Colour output, for colour detection and bleaching.
    auto colour = enables;
    colour.push_back({"output_image_color_format", kOne});  // colour
    put(Seed(2 | 4, 200, 260, every, colour));
    // Each tag alone on an 8-bit duplex page.
    for (int b = 0; b < 32; ++b) put(Seed(1 | 4, 180, 240, 1u << b, {}));
    // A long strip and a noise page.
    put(Seed(2, 0x8000 | 2000, 40, every, enables));
    put(Seed(1 | 0x20, 150, 150, every, enables));
    // The values that broke modules: a negative step-in, overflowing products.
    put(Seed(2 | 4, 200, 260, every,
             {{"ZMT.Blank.Page.Deletion.Enable", kOne}, {"CBlkPage.Step_In.Int", kIntMin},
              {"CHoleDet.Step_In.Int", kIntMin}, {"CSkewDetect.max_edge_jump_mult", kIntMax},
              {"CBarcode.Search_Dist.Int", kIntMax}, {"CBlkPage.Pos_Min_Count_Edge_Scaler.Double", kNoNumber}}));
    return ok;
}

}  // namespace fuzz
