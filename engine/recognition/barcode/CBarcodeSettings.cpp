// CBarcodeSettings.cpp: the barcode module's settings and its results in the store.
//
//   CBarcode_LoadSettings, CBarcode_SaveResults, CBarcode_LoadResults
//
// Every setting is one store key with a default. The entries' size keys and
// the safeguard bar sizes are doubles in inches although their names end in
// ".Int": they are read as double entries under the name without its suffix
// or with ".Double", so an integer entry of the ".Int" name is not taken for a
// size. After the reads the masks, the search directions and the safeguards
// are derived; settings that would stall or break reading (no threshold, a
// patch step below one row, a negative acceptance count) are refused in
// favour of the nearest sound value.
#include <cstdio>
#include <cstring>

#include "engine/core/base/AttributeStore.h"
#include "engine/core/base/ModuleStore.h"
#include "engine/recognition/barcode/CBarcode.h"

using module_store::ReadInt;

namespace {

constexpr int32_t kDefaultPerPage = 20;
constexpr int32_t kDefaultPerLine = 10;
constexpr int32_t kDefaultPatchStep = 8;          // rows
constexpr int32_t kDefaultPatchMinCount = 5;      // sampled rows
constexpr int32_t kDefaultThresholds = 1;
constexpr int32_t kDefaultBarsToCheck = 8;
constexpr double kDefaultSafeGuardHeight = 0.1;   // inches
constexpr double kDefaultMinHeight = 0.1;         // inches
constexpr double kNoUpperSize = 99999.0;          // inches
constexpr int32_t kDefaultMaxLength = 2500;       // characters
// Least data lengths of the entries without a length key. One character
// would do for most symbologies, but a few digits or characters of printed
// text pass the checks of the 2 of 5 forms and of Codabar (none has a check
// character of its own): four digits and three characters rule text out.
constexpr int32_t kDefaultMinLength = 1;
constexpr int32_t kDefaultMinLength2of5 = 4;
constexpr int32_t kDefaultMinLengthCodabar = 3;

int32_t DefaultMinLength(int32_t entry) {
    if (entry == BARCODE_INDEX_I2OF5 || entry == BARCODE_INDEX_L2OF5) return kDefaultMinLength2of5;
    if (entry == BARCODE_INDEX_CODABAR) return kDefaultMinLengthCodabar;
    return kDefaultMinLength;
}

// Key words of the linear entries 0 to 10 and of the patch entries 11 to 16.
constexpr const char* kEntryWords[BARCODE_ENTRIES] = {
    "3of9", "I2of5", "128", "EAN", "UPC_A", "UPC_E", "CODABAR", "CODE93", "POSTNET", "L2of5", "PDF417",
    "PatchCode1", "PatchCode2", "PatchCode3", "PatchCode4", "PatchCodeT", "PatchCode6"};
// Safeguard key words of the linear entries 0 to 9 (reader bits 0x1 to 0x200).
constexpr const char* kSafeGuardWords[10] = {"3of9", "Interleaved_2of5", "128", "EAN", "UPC_A",
                                              "UPC_E", "CodaBar", "Code93", "PostNet", "Linear_2of5"};
// Search keys and their direction bits.
struct SearchKey {
    const char* key;
    int32_t bit;
};
constexpr SearchKey kSearchKeys[] = {{"CBarcode.Search_0_Degrees.Bool", 0x1},
                                     {"CBarcode.Search_90_Degrees.Bool", 0x4},
                                     {"CBarcode.Search_180_Degrees.Bool", 0x2},
                                     {"CBarcode.Search_270_Degrees.Bool", 0x8}};

// A size key read as a double: the name without its type suffix, then with ".Double".
EngineStatus ReadSize(int32_t store, const char* key, double fallback, double* out) {
    *out = fallback;
    char base[ATTR_NAME_SIZE];
    Attr_StripTypeSuffix(base, sizeof base, key);
    EngineStatus rc = Attr_GetDouble(store, base, ATTR_PROPERTY, out);
    if (rc < 0) return rc;
    if (rc != ENGINE_OK) {
        char typed[ATTR_NAME_SIZE + 8];
        std::snprintf(typed, sizeof typed, "%s.Double", base);
        rc = Attr_GetDouble(store, typed, ATTR_PROPERTY, out);
        if (rc < 0) return rc;
    }
    return SettingKeys_HoldDouble(key, fallback, rc == ENGINE_OK, out);
}

// "CBarcode.BC_<word><suffix>".
const char* EntryKey(char* buffer, size_t size, int32_t entry, const char* suffix) {
    std::snprintf(buffer, size, "CBarcode.BC_%s%s", kEntryWords[entry], suffix);
    return buffer;
}

EngineStatus ReadLinearEntry(int32_t store, int32_t i, BarcodeSymbologyEntry* e) {
    char key[ATTR_NAME_SIZE];
    EngineStatus rc;
    if ((rc = ReadInt(store, EntryKey(key, sizeof key, i, ".Bool"), 0, &e->enabled)) < 0) return rc;
    if ((rc = ReadSize(store, EntryKey(key, sizeof key, i, "_MinWidth.Int"), 0.0, &e->minWidth)) < 0) return rc;
    if ((rc = ReadSize(store, EntryKey(key, sizeof key, i, "_MaxWidth.Int"), kNoUpperSize, &e->maxWidth)) < 0) return rc;
    if ((rc = ReadSize(store, EntryKey(key, sizeof key, i, "_MinHeight.Int"), kDefaultMinHeight, &e->minHeight)) < 0)
        return rc;
    if ((rc = ReadSize(store, EntryKey(key, sizeof key, i, "_MaxHeight.Int"), kNoUpperSize, &e->maxHeight)) < 0)
        return rc;
    if ((rc = ReadInt(store, EntryKey(key, sizeof key, i, "_MinLength.Int"), DefaultMinLength(i), &e->minLength)) < 0)
        return rc;
    return ReadInt(store, EntryKey(key, sizeof key, i, "_MaxLength.Int"), kDefaultMaxLength, &e->maxLength);
}

// The keys before the symbology table, in the order they are read.
EngineStatus ReadGeneral(int32_t store, CBarcodeSettings* s, int32_t* halftone) {
    CBarcodeSettings& b = *s;
    const module_store::IntKey first[] = {
        {"CBarcode.BarRatio2To1.Bool", 0, &b.ratio2},
        {"CBarcode.BarPerPageMax.Int", kDefaultPerPage, &b.maxPerPage},
        {"CBarcode.BarPerLineMax.Int", kDefaultPerLine, &b.maxPerLine},
        {"CBarcode.BarQuality.Int", 0, &b.quality},
        {"CBarcode.BarQualifiers.Int", 0, &b.qualifiers},
        {"CBarcode.PatchStep.Int", kDefaultPatchStep, &b.patchStep},
        {"CBarcode.PatchMinCount.Int", kDefaultPatchMinCount, &b.patchMinCount},
        {"CBarcode.PatchWidthMargin.Int", 10, &b.patchWidthMargin},
        {"CBarcode.PatchWidthThick.Int", 200, &b.patchWidthThick},
        {"CBarcode.PatchWidthThin.Int", 80, &b.patchWidthThin},
        {"CBarcode.PatchDeadZone.Int", 250, &b.patchDeadZone},
        {"CBarcode.PatchAllowedDist.Int", 3750, &b.patchAllowedDist},
        {"CBinarize.SafeGuard_Barcode_Dithering.Bool", 0, &b.safeGuardBarcodeDithering},
        {"CBinarize.SafeGuard_Patchcode_Dithering.Bool", 0, &b.safeGuardPatchcodeDithering},
        {"Halftone.Enable", 0, halftone},
        {"CBinarize.SafeGuard_Barcodes_Adaptive_Thresholding.Bool", 0, &b.safeGuardBarcodesAdaptive},
        {"CBinarize.SafeGuard_Patchcodes_Adaptive_Thresholding.Bool", 0, &b.safeGuardPatchcodesAdaptive},
    };
    EngineStatus rc = module_store::ReadInts(store, first);
    if (rc < 0) return rc;
    // BarPerPageMax compared as unsigned: a negative value is above 64 too.
    if (static_cast<uint32_t>(b.maxPerPage) > static_cast<uint32_t>(BARCODE_READS_MAX))
        b.maxPerPage = BARCODE_READS_MAX;
    if ((rc = ReadSize(store, "CBarcode.SafeGuard_BarWidth.Int", 0.0, &b.safeGuardBarWidth)) < 0) return rc;
    if ((rc = ReadSize(store, "CBarcode.SafeGuard_BarHeight.Int", kDefaultSafeGuardHeight, &b.safeGuardBarHeight)) < 0)
        return rc;
    return ReadInt(store, "CBarcode.SafeGuard_BarLength.Int", 1, &b.safeGuardLength);
}

EngineStatus ReadFitting(int32_t store, CBarcodeSettings* s) {
    CBarcodeSettings& b = *s;
    const module_store::IntKey keys[] = {
        {"CBarcode.Sharpen_Enable.Bool", 0, &b.sharpenEnable},
        {"CBarcode.Max_DPI_Sharpen.Int", 500, &b.maxDpiSharpen},
        {"CBarcode.Step_Out_Dist.Int", 5, &b.stepOutDist},
        {"CBarcode.Num_Thresholds.Int", kDefaultThresholds, &b.numThresholds},
        {"CBarcode.Num_Bars_To_Check.Int", kDefaultBarsToCheck, &b.barsToCheck},
        {"CBarcode.Min_Mid_Dist.Int", 20, &b.minMidDist},
        {"CBarcode.Search_Dist.Int", 10, &b.searchDist},
        {"CBarcode.Min_Rect_Conf.Int", 15, &b.minRectConf},
        {"CBarcode.Min_Rect_Support.Int", 8, &b.minRectSupport},
        {"CBarcode.Bar_Tube.Int", 5, &b.barTube},
    };
    return module_store::ReadInts(store, keys);
}

// Settings that would stall or break reading take the nearest sound value:
// no threshold image divides by zero, a patch step below one row never ends
// its row loop, a negative acceptance count reports the never-counted entry.
void RefuseBrokenValues(CBarcodeSettings* s) {
    if (s->numThresholds < 1) s->numThresholds = kDefaultThresholds;
    if (s->patchStep < 1) s->patchStep = kDefaultPatchStep;
    if (s->patchMinCount < 0) s->patchMinCount = 0;
}

}  // namespace

EngineStatus CBarcode_LoadSettings(int32_t store, CBarcodeSettings* settings) {
    if (settings == nullptr) return ENGINE_BAD_ARGUMENT;
    std::memset(settings, 0, sizeof *settings);
    int32_t data = 0;
    EngineStatus rc = Attr_SideDataStore(store, ATTR_SIDE_CURRENT, &data);
    if (rc < 0) return rc;
    CBarcodeSettings& s = *settings;
    int32_t halftone = 0;
    if ((rc = ReadGeneral(data, &s, &halftone)) < 0) return rc;
    int32_t guards[10] = {};
    char key[ATTR_NAME_SIZE];
    for (int32_t i = 0; i < 10; ++i) {
        std::snprintf(key, sizeof key, "CBarcode.SafeGuard_%s.Bool", kSafeGuardWords[i]);
        if ((rc = ReadInt(data, key, 0, &guards[i])) < 0) return rc;
    }
    int32_t search[4] = {};
    for (int32_t i = 0; i < 4; ++i)
        if ((rc = ReadInt(data, kSearchKeys[i].key, 0, &search[i])) < 0) return rc;
    if ((rc = ReadFitting(data, &s)) < 0) return rc;
    for (int32_t i = 0; i < BARCODE_LINEAR_ENTRIES; ++i)
        if ((rc = ReadLinearEntry(data, i, &s.entries[i])) < 0) return rc;
    for (int32_t i = BARCODE_LINEAR_ENTRIES; i < BARCODE_ENTRIES; ++i)
        if ((rc = ReadInt(data, EntryKey(key, sizeof key, i, ".Bool"), 0, &s.entries[i].enabled)) < 0) return rc;
    int32_t all = 0;
    if ((rc = ReadInt(data, "CBarcode.BC_PatchCodeAll.Bool", 0, &all)) < 0) return rc;

    // Derived fields.
    if (halftone != 1) {
        s.safeGuardBarcodeDithering = 0;
        s.safeGuardPatchcodeDithering = 0;
    }
    for (int32_t i = 0; i < 4; ++i)
        if (search[i] == 1) s.searchDirections |= kSearchKeys[i].bit;
    if (s.searchDirections == 0) s.searchDirections = BARCODE_SEARCH_ALL;
    if (all == 1)
        for (int32_t i = BARCODE_LINEAR_ENTRIES; i < BARCODE_ENTRIES; ++i) s.entries[i].enabled = 1;
    bool patch = false;
    for (int32_t i = 0; i < BARCODE_ENTRIES; ++i) {
        if (s.entries[i].enabled != 1) continue;
        s.fullMask |= 1 << i;
        if (i < BARCODE_LINEAR_ENTRIES) s.readerMask |= 1 << i;
        else patch = true;
    }
    for (int32_t i = 0; i < 10; ++i)
        if (guards[i] == 1) s.readerMask |= 1 << i;
    if (s.readerMask == 0) {
        s.safeGuardBarcodeDithering = 0;
        s.safeGuardBarcodesAdaptive = 0;
    }
    if (!patch) {
        s.safeGuardPatchcodeDithering = 0;
        s.safeGuardPatchcodesAdaptive = 0;
    }
    RefuseBrokenValues(&s);
    return ENGINE_OK;
}

EngineStatus CBarcode_SaveResults(int32_t store, const BarcodeResults* results) {
    if (results == nullptr) return ENGINE_BAD_ARGUMENT;
    int32_t n = results->count < 0 ? 0 : (results->count > BARCODE_RESULTS_MAX ? BARCODE_RESULTS_MAX : results->count);
    EngineStatus rc = Attr_SetInt(store, "CBarcode.NumFound.Int", ATTR_PROPERTY, n);
    if (rc < 0 || n == 0) return rc < 0 ? rc : ENGINE_OK;
    return Attr_SetBuffer(store, "CBarcode.BarInfo.Buffer", ATTR_PROPERTY, results->results,
                          n * static_cast<int32_t>(sizeof(BarcodeResult)));
}

EngineStatus CBarcode_LoadResults(int32_t store, BarcodeResults* results) {
    if (results == nullptr) return ENGINE_BAD_ARGUMENT;
    std::memset(results, 0, sizeof *results);
    int32_t n = 0;
    EngineStatus rc = ReadInt(store, "CBarcode.NumFound.Int", 0, &n);
    if (rc < 0) return rc;
    // A stored count is held to the record's 64 results; the buffer must hold
    // exactly that many (a settings file may plant any count and any buffer).
    n = n < 0 ? 0 : (n > BARCODE_RESULTS_MAX ? BARCODE_RESULTS_MAX : n);
    if (n == 0) return ENGINE_OK;
    const int32_t want = n * static_cast<int32_t>(sizeof(BarcodeResult));
    rc = module_store::ReadExactBuffer(store, "CBarcode.BarInfo.Buffer", results->results, want);
    if (rc < 0) return rc;
    if (rc == ENGINE_OK) results->count = n;
    return ENGINE_OK;
}
