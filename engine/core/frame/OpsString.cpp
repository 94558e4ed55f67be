// OpsString.cpp: tag search, numbers and the tag families with values.
#include "engine/core/frame/OpsString.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "engine/core/base/AttributeStore.h"
#include "engine/core/frame/ModuleRunner.h"
#include "engine/files/codecs/ImageFiles.h"

namespace {

// Turns the operations string into settings in the attribute store. Ops_FindTag locates a tag
// outside <...> values, the readers parse the number or bracketed value behind it, and the setters
// write the results under module keys. A reader that fails returns false and leaves the value
// alone; a setter that fails returns a negative code, and what it stored before that stays. Page
// corners and sides are read by a plain label search behind their tag. Choosing a file type and
// moving a side curve touch no store.
bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Where long has 64 bits, 3000000000 becomes 2147483647 instead of wrapping to a negative number.
// Where it has 32 bits, the tests never apply.
int32_t Clamp32(long v) {
    if (v > INT32_MAX) return INT32_MAX;
    if (v < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(v);
}

struct DeviceKey {
    const char* key;
    int32_t value;
};

// Written in full by ProcessPage_SetCameraPreset. Zeros are stored as well, so they replace a
// value that was set earlier under the same key.
const DeviceKey kDevicePreset[] = {
    {"CHealth.Enable", 0},
    {"CSkewDetect.do_rectangularization_detection.Bool", 1},
    {"CSkewDetect.do_rectangularization.Bool", 1},
    {"CSkewDetect.try_parabolic_fit.Bool", 1},
    {"CSkewDetect.Local_Bkg_Search.Bool", 1},
    {"CSkewDetect.double_bkg_check", 1},
    {"CSkewDetect.choose_bkg_check", 1},
    {"CSkewDetect.dist_bkg_check", 32},
    {"CSkewDetect.keep_filler_if_no_crop.Bool", 0},
    {"CSkewDetect.color_stats_error_sum_thr_black_bkg", 36},
    {"CSkewDetect.color_stats_error_sum_thr_white_bkg", 18},
    {"CSkewDetect.step_black_bkg", 32},
    {"CSkewDetect.min_num_edge_neighbors_black_bkg", 2},
    {"CSkewDetect.preserve_page_corners_black.Bool", 1},
    {"CSkewDetect.correct_top", 0},
    {"CSkewDetect.correct_left", 0},
    {"CSkewDetect.correct_width", 0},
    {"CSkewDetect.correct_height", 0},
    {"CSkewDetect.look_for_streaks", 0},
    {"CSkewDetect.min_ok_skew_confidence", -1},
    {"CSkewDetect.min_ok_crop_confidence", -1},
    {"CSkewDetect.min_ok_crop_confidence_top", -1},
    {"CSkewDetect.min_ok_crop_confidence_bottom", -1},
    {"CSkewDetect.min_ok_crop_confidence_left", -1},
    {"CSkewDetect.min_ok_crop_confidence_right", -1},
    {"CSkewDetect.correct_illumination.Bool", 1},
    {"CSkewDetect.Remove_Shadows", 1},
    {"CSkewDetect.Shadow_Dist", 100},
    {"CSkewDetect.Shadow_Step", 3},
    {"EdgeCleanup.enable", 1},
    {"intelligent_contrast_enabled", 1},
    {"intelligent_brightness_enabled", 1},
    {"CBinarize.Do_Adv_Clarity.Bool", 1},
    {"CBinarize.Contrast_Slider_Pos.Int", 2},
    {"CBinarize.Cleanup_Slider_Pos.Int", 2},
    {"CSkewDetect.estimate_dpi.Bool", 1},
};

}  // namespace

// Returns the position of the first match at or after from, or npos. The match is plain text, so a
// tag that is the beginning of a longer one is found there too. An empty tag is never found.
size_t Ops_FindTag(const std::string& ops, const char* tag, size_t from) {
    const size_t n = std::strlen(tag);
    if (n == 0) return std::string::npos;
    bool inside = false;
    // The scan starts at 0 even for a later from, because only the text before it tells whether
    // from lies inside a value. Searching "b" in "a<b>b" gives 4, not 2.
    for (size_t i = 0; i < ops.size(); ++i) {
        char c = ops[i];
        if (inside) {
            if (c == '>') inside = false;
            continue;
        }
        // The comparison comes before the bracket test, so a tag may itself begin with '<'. After
        // a '<' that is never closed, nothing more is found.
        if (i >= from && ops.compare(i, n, tag) == 0) return i;
        if (c == '<') inside = true;
    }
    return std::string::npos;
}

bool Ops_ReadNumber(const std::string& ops, size_t pos, int32_t* value) {
    size_t i = pos;
    while (i < ops.size() && IsBlank(ops[i])) ++i;
    const char* start = ops.c_str() + i;
    const char* p = start;
    if (*p == '+' || *p == '-') ++p;
    // The sign and first digit are checked by hand because strtol would skip further white space
    // and return 0 for plain text. "-5" passes, "- 5" and "abc" do not.
    if (*p < '0' || *p > '9') return false;
    errno = 0;
    long v = std::strtol(start, nullptr, 10);
    // A number too large even for long is pinned to the limit of its sign, and Clamp32 then brings
    // it into 32 bits.
    if (errno == ERANGE) v = (*start == '-') ? LONG_MIN : LONG_MAX;
    *value = Clamp32(v);
    return true;
}

bool Ops_ReadDouble(const std::string& ops, size_t pos, double* value) {
    size_t i = pos;
    while (i < ops.size() && IsBlank(ops[i])) ++i;
    const char* start = ops.c_str() + i;
    char* end = nullptr;
    double v = std::strtod(start, &end);
    // strtod also accepts "inf" and "nan" and returns infinity on overflow; none of these may
    // reach a setting.
    if (end == start || !std::isfinite(v)) return false;
    *value = v;
    return true;
}

bool Ops_TagNumber(const std::string& ops, const char* tag, int32_t* value) {
    size_t pos = Ops_FindTag(ops, tag);
    return pos != std::string::npos && Ops_ReadNumber(ops, pos + std::strlen(tag), value);
}

// Reads a value written as tag <value>, with blanks allowed between the two. An empty value "<>"
// succeeds with an empty string. To tell the failures apart, tooLong is 1 only for an overlong
// value, and tagPos is npos only when the tag is missing.
bool ProcessPage_GetTagValue(const std::string& ops, const char* tag, size_t maxLength,
                             std::string* value, int32_t* tooLong, size_t from, size_t* tagPos) {
    if (tooLong != nullptr) *tooLong = 0;
    size_t pos = Ops_FindTag(ops, tag, from);
    if (tagPos != nullptr) *tagPos = pos;
    if (pos == std::string::npos) return false;
    size_t i = pos + std::strlen(tag);
    while (i < ops.size() && IsBlank(ops[i])) ++i;
    if (i >= ops.size() || ops[i] != '<') return false;
    size_t close = ops.find('>', i + 1);
    if (close == std::string::npos) return false;
    // Both brackets are left out: in "T<abc>" i is 1 and close is 5, which gives 3.
    size_t length = close - i - 1;
    if (length > maxLength) {
        if (tooLong != nullptr) *tooLong = 1;
        return false;
    }
    *value = ops.substr(i + 1, length);
    return true;
}

// Several numbers share one switch: 2 and 3, and 10 to 15. Types are only switched on here, never
// off, so repeating a number does no harm.
EngineStatus ProcessPage_EnableBarcodeType(int32_t store, int32_t n) {
    const char* key = nullptr;
    switch (n) {
        case 1: key = "CBarcode.BC_128.Bool"; break;
        case 2: case 3: key = "CBarcode.BC_EAN.Bool"; break;
        case 4: key = "CBarcode.BC_UPC_A.Bool"; break;
        case 5: key = "CBarcode.BC_UPC_E.Bool"; break;
        case 6: key = "CBarcode.BC_3of9.Bool"; break;
        case 7: key = "CBarcode.BC_I2of5.Bool"; break;
        case 8: key = "CBarcode.BC_CODE93.Bool"; break;
        case 9: key = "CBarcode.BC_CODABAR.Bool"; break;
        case 10: case 11: case 12: case 13: case 14: case 15:
            key = "CBarcode.BC_PatchCodeAll.Bool"; break;
        case 16: key = "CBarcode.BC_POSTNET.Bool"; break;
        case 23: key = "CBarcode.BC_L2of5.Bool"; break;
        case 102: key = "CBarcode.BC_PDF417.Bool"; break;
        default: return OZMT_BAD_OPERATION_VALUE;
    }
    return Attr_SetInt(store, key, ATTR_PROPERTY, 1) < 0 ? OZMT_BAD_OPERATION_VALUE : ENGINE_OK;
}

// Reads a list such as "1,6,7". It ends at a 0, at a missing comma or after 100 numbers. At least
// one number is required, but a trailing comma is accepted. In "1,99" the first type is already on
// when 99 fails the call.
EngineStatus ProcessPage_SetBarcodeTypes(int32_t store, const std::string& ops, size_t afterTag) {
    size_t i = afterTag;
    int32_t read = 0;
    while (read < 100) {
        int32_t number = 0;
        if (!Ops_ReadNumber(ops, i, &number)) return read == 0 ? OZMT_BAD_OPERATION_VALUE : ENGINE_OK;
        ++read;
        if (number == 0) return ENGINE_OK;
        EngineStatus rc = ProcessPage_EnableBarcodeType(store, number);
        if (rc < 0) return rc;
        // Only the digits and commas right after the tag form the list.
        while (i < ops.size() && (IsBlank(ops[i]) || ops[i] == '+' || ops[i] == '-')) ++i;
        while (i < ops.size() && ops[i] >= '0' && ops[i] <= '9') ++i;
        // Ops_ReadNumber does not report where it stopped, so the two loops above step over the
        // same characters to reach the comma.
        if (i >= ops.size() || ops[i] != ',') return ENGINE_OK;
        ++i;
    }
    return ENGINE_OK;
}

EngineStatus ProcessPage_SetBarcodeDirections(int32_t store, int32_t flags) {
    struct { int32_t bit; const char* key; } const kDirections[] = {
        {1, "CBarcode.Search_0_Degrees.Bool"}, {4, "CBarcode.Search_90_Degrees.Bool"},
        {2, "CBarcode.Search_180_Degrees.Bool"}, {8, "CBarcode.Search_270_Degrees.Bool"}};
    // The bits combine: 5 is 1 + 4 and turns on 0 and 90 degrees. Bits that are not set leave
    // their switch unchanged, and bits above 8 are ignored.
    for (const auto& d : kDirections)
        if ((flags & d.bit) && Attr_SetInt(store, d.key, ATTR_PROPERTY, 1) < 0)
            return OZMT_BAD_OPERATION_VALUE;
    return ENGINE_OK;
}

// Numbers after a label found at or after from; skip characters are passed over first.
EngineStatus ParseNumbers(const char* label, const std::string& text, size_t from, size_t skip,
                          int count, double* out) {
    // A plain search, not Ops_FindTag, so labels inside a <...> value are found as well.
    size_t pos = text.find(label, from);
    if (pos == std::string::npos) return OZMT_BAD_OPERATION_VALUE;
    size_t start = pos + std::strlen(label) + skip;
    // The skip may lead past the end when the label closes the text; the clamp then leaves an
    // empty string to parse.
    if (start > text.size()) start = text.size();
    const char* p = text.c_str() + start;
    for (int k = 0; k < count; ++k) {
        char* end = nullptr;
        out[k] = std::strtod(p, &end);
        // A failed parse does not move p, so this number and all after it become 0. Only white
        // space may separate the numbers: "TL: x, y 12 34" gives 12 and 34.
        if (end == p) out[k] = 0.0;
        p = end;
    }
    return ENGINE_OK;
}

EngineStatus ProcessPage_ParseTwoNumbers(const char* label, const std::string& text, size_t from,
                                         double out[2]) {
    return ParseNumbers(label, text, from, 0, 2, out);
}

// Read from the second character after the label.
EngineStatus ProcessPage_ParseFourNumbers(const char* label, const std::string& text, size_t from,
                                          double out[4]) {
    return ParseNumbers(label, text, from, 1, 4, out);
}

// Stops at the first failing key. The code returned is the store's own, not yet passed through
// GXN_MapError.
EngineStatus ProcessPage_SetCameraPreset(int32_t store) {
    for (const DeviceKey& k : kDevicePreset) {
        const EngineStatus rc = Attr_SetInt(store, k.key, ATTR_PROPERTY, k.value);
        if (rc < 0) return rc;
    }
    return 0;
}

EngineStatus ProcessPage_SetExternalCorners(const std::string& ops, int32_t store,
                                            const char* cornersTag, const char* sidesTag) {
    size_t pos = Ops_FindTag(ops, cornersTag);
    if (pos != std::string::npos) {
        EngineStatus rc = Attr_SetInt(store, "CSkewDetect.use_external_page_corners.Bool", ATTR_PROPERTY, 1);
        if (rc < 0) return GXN_MapError(rc);
        static const char* const kLabels[4] = {"TL: x, y", "TR: x, y", "BL: x, y", "BR: x, y"};
        static const char* const kNames[4] = {"tl", "tr", "bl", "br"};
        for (int c = 0; c < 4; ++c) {
            double v[2];
            // Each label is searched from the tag's position, so the corners may come in any
            // order, but all four must be there. The parse error is already an interface code and
            // is returned without mapping, unlike the store errors.
            if ((rc = ProcessPage_ParseTwoNumbers(kLabels[c], ops, pos, v)) < 0) return rc;
            for (int k = 0; k < 2; ++k) {
                // Builds keys such as "CSkewDetect.external_page_corner_tl_x.double".
                std::string key = std::string("CSkewDetect.external_page_corner_") + kNames[c] +
                                  (k == 0 ? "_x.double" : "_y.double");
                if ((rc = Attr_SetDouble(store, key.c_str(), ATTR_PROPERTY, v[k])) < 0) return GXN_MapError(rc);
            }
        }
    }
    // Independent of the corners above: either tag, both or neither may be present, and without
    // them nothing is stored.
    pos = Ops_FindTag(ops, sidesTag);
    if (pos != std::string::npos) {
        EngineStatus rc = Attr_SetInt(store, "CSkewDetect.use_external_tetragon_sides.Bool", ATTR_PROPERTY, 1);
        if (rc < 0) return GXN_MapError(rc);
        static const char* const kLabels[4] = {"Left:", "Right:", "Top:", "Bottom:"};
        static const char* const kNames[4] = {"left", "right", "top", "bottom"};
        static const char* const kParts[4] = {"_a.Double", "_b.Double", "_c.Double", "_c_crop.Double"};
        for (int s = 0; s < 4; ++s) {
            double v[4];
            if ((rc = ProcessPage_ParseFourNumbers(kLabels[s], ops, pos, v)) < 0) return rc;
            for (int k = 0; k < 4; ++k) {
                std::string key = std::string("CSkewDetect.external_") + kNames[s] + kParts[k];
                if ((rc = Attr_SetDouble(store, key.c_str(), ATTR_PROPERTY, v[k])) < 0) return GXN_MapError(rc);
            }
        }
    }
    return ENGINE_OK;
}

// Compares endings without regard to case and returns 0 when no file type fits. The name may be
// changed, so callers have to use it as it stands after the call.
int32_t ProcessPage_FileTypeFromName(std::string* name, int32_t bits) {
    auto endsWith = [&](const char* ext) {
        size_t n = std::strlen(ext);
        return name->size() >= n && Str_CompareNoCase(name->c_str() + name->size() - n, ext) == 0;
    };
    if (endsWith(".bmp")) return IMAGE_FILE_BMP;
    if ((endsWith(".jpg") || endsWith(".jpeg")) && bits > 1) return IMAGE_FILE_JPEG;
    if (endsWith(".pnm") && bits >= 1) return IMAGE_FILE_PNM;
    if (endsWith(".tif") || endsWith(".tiff")) return IMAGE_FILE_TIFF;
    const size_t n = name->size();
    // A dot in fourth or fifth place from the end counts as an extension. A 1-bit "scan.jpg" is
    // refused as JPEG above and becomes "scan.jpg.tif" here.
    const bool dotted = (n >= 4 && (*name)[n - 4] == '.') || (n >= 5 && (*name)[n - 5] == '.');
    if (dotted && bits == 1) {
        *name += ".tif";
        return IMAGE_FILE_TIFF;
    }
    return 0;
}

// Moves the curve x = a*y*y + b*y + c by (dx, dy), which amounts to putting y - dy for y and
// adding dx; a does not change. With a = 1, b = 3, c = 5 and a shift of (10, 2), c becomes 5 + 10
// + 4 - 6 = 13 and b becomes -1.
void ProcessPage_ShiftSideCurve(double dx, double dy, SideCurve* c) {
    if (dx == 0 && dy == 0) return;
    c->c += dx + c->a * dy * dy - c->b * dy;
    c->c_crop += dx + c->a * dy * dy - c->b * dy;
    // Has to come last, since both constant terms above are computed from the old b.
    c->b -= 2 * c->a * dy;
}
