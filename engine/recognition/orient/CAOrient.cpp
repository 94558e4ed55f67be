// CAOrient.cpp: the orientation module: settings, voting runs, decisions and
// results (see CAOrient.h).
#include "engine/recognition/orient/CAOrient.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "engine/core/base/AttributeStore.h"
#include "engine/core/toolkit/Bits.h"
#include "engine/core/base/EngineImage.h"
#include "engine/core/toolkit/Geom.h"
#include "engine/core/base/Mem.h"
#include "engine/core/toolkit/Pixel.h"
#include "engine/core/base/Timers.h"
#include "engine/core/base/ModuleStore.h"
#include "engine/recognition/orient/OrientGlyphs.h"

namespace {

// Engine timer slots stopped after the nets are loaded and after the
// polarity runs.
constexpr int32_t kTimerNetsLoaded = 940;
constexpr int32_t kTimerVoted = 950;
// Walk steps: primes, so a step visits every component once.
constexpr int32_t kWalkStep = 997;
// With 1994 components a step of 997 would go back and forth between 0 and 997, while 991 shares
// no factor with 1994 and reaches them all.
constexpr int32_t kWalkStepOnMultiple = 991;
// The fast path: every tetragon corner within this many pixels of the
// image's corner.
constexpr double kCornerSlack = 8.0;
// The polarity test looks at the page less a border of 16 rows and 2 bytes.
constexpr int32_t kPolarityBorderRows = 16;
constexpr int32_t kPolarityBorderBytes = 2;
// A user file name is read into room larger than the path's, so that an
// overlong name is seen rather than cut to a shorter, other name.
constexpr int32_t kNameReadRoom = 4 * ORIENT_PATH_ROOM;
// Marks that no script has reached the minimum count yet. A real ratio stays at 3 or below,
// because each of the three other directions has at most the winner's votes.
constexpr double kNoRatio = 9999999.0;

// One row per script: the name is pasted into the setting keys, and the slot indexes the per-slot
// settings, the vote table and the net slots. Slots 7 and 8 have no row, so CAOrient_LoadSettings
// never enables them.
struct ScriptKeys {
    const char* name;
    int32_t slot;
    int32_t enabled, threshold, cross, opposite;
};

// Scripts in slot order with their defaults (Enabled, Confidence_Thr,
// Max_Cross_Perc, Max_Opp_Perc).
constexpr ScriptKeys kScripts[ORIENT_SCRIPTS] = {
    {"Latin", 1, 1, 60, 95, 85},    {"Chinese_Japanese", 2, 1, 80, 95, 34},
    {"Korean", 3, 1, 60, 70, 75},   {"Cyrillic", 4, 1, 60, 95, 48},
    {"Greek", 5, 1, 60, 70, 95},    {"Arabic", 6, 1, 75, 60, 80},
    {"User1", 9, 0, 75, 60, 80},    {"User2", 10, 0, 75, 60, 80},
    {"User3", 11, 0, 75, 60, 80},   {"User4", 12, 0, 75, 60, 80},
    {"User5", 13, 0, 75, 60, 80},   {"User6", 14, 0, 75, 60, 80},
    {"User7", 15, 0, 75, 60, 80},   {"User8", 16, 0, 75, 60, 80},
};

// Slot 1 is bit 0 and slot 16 is bit 15. Slot 0 has no bit and must not be passed, since the shift
// would be negative.
uint32_t SlotBit(int32_t slot) { return 1u << (slot - 1); }

// Store reads that keep the default when the key is absent; the first error
// sticks in rc and later reads are skipped.
struct Reader {
    int32_t store;
    EngineStatus rc = ENGINE_OK;
    // *v holds the default; a value found is held within its key's range.
    void Int(const char* key, int32_t* v) {
        if (rc < 0) return;
        const int32_t fallback = *v;
        rc = Attr_GetInt(store, key, ATTR_PROPERTY, v);
        // A non-negative status other than ENGINE_OK means that no value was found, not that the
        // read failed. The range check may itself set rc to an error, which then stops the later
        // reads.
        if (rc >= 0) rc = SettingKeys_HoldInt(key, fallback, rc == ENGINE_OK, v);
    }
    void Double(const char* key, double* v) {
        if (rc < 0) return;
        const double fallback = *v;
        rc = Attr_GetDouble(store, key, ATTR_PROPERTY, v);
        if (rc >= 0) rc = SettingKeys_HoldDouble(key, fallback, rc == ENGINE_OK, v);
    }
    void String(const char* key, char* v, int32_t size) {
        if (rc >= 0) rc = Attr_GetString(store, key, ATTR_PROPERTY, v, size);
    }
    // Folds the non-negative statuses into ENGINE_OK, so that a key missing on the last read does
    // not reach the caller as a special status.
    EngineStatus Result() const { return rc < 0 ? rc : ENGINE_OK; }
};

void Defaults(OrientSettings* s) {
    // Zeroing first gives an empty mask, empty paths and zero user flags. CAOrient_LoadSettings
    // relies on this for the user nets' Complex flags, which get no other default.
    std::memset(s, 0, sizeof *s);
    s->tryOtherPolarity = 1;
    s->alwaysTryBothPolarities = 0;
    s->invertImage = 0;
    s->forceOrientationDecision = 1;
    s->ifNotConfidentUseOtherSide = 1;
    s->speedAccuracy = 40;
    s->numActToAvg = 2;
    s->minCompCount = 30;
    s->minAcceptanceCount = 8;
    // Entry 0 of these three arrays belongs to no script. CAOrient_DecideScript meets it when no
    // slot was picked, and there the votes are all zero, so the minimum count refuses before a
    // share is compared.
    s->confidenceThreshold[0] = 80;
    s->maxCrossPerc[0] = 60;
    s->maxOppositePerc[0] = 80;
    s->minWidthHeight = 10;
    s->maxBlacknessPerc = 75;
    s->minBlacknessPerc = 4;
    s->maxWhHwRatio = 3.0;
    s->maxCompPageRatio = 4;
    s->minPixels = 20;
    s->aspectRatioAllow = 0.2;
    s->aspectRatioKill = 0.05;
    s->thrAngleDev45 = 25;
    s->maxTransitionsComplex = 6;
    s->maxTransitionsSimple = 3;
}

// The values are matched to the fields by position, so this order must follow the declaration of
// OrientFilterLimits.
OrientFilterLimits Limits(const OrientSettings& s) {
    return OrientFilterLimits{s.minPixels,        s.minWidthHeight,   s.maxWhHwRatio,
                              s.maxCompPageRatio, s.minBlacknessPerc, s.maxBlacknessPerc,
                              s.aspectRatioKill,  s.aspectRatioAllow, s.thrAngleDev45,
                              s.maxTransitionsComplex, s.maxTransitionsSimple};
}

EngineStatus CheckImage(EngineImage image, const OrientSettings* s) {
    // With 0 here WalkDone would be true with nothing accepted, and the walk would end after the
    // first component that passes the filter.
    if (s->speedAccuracy < 1) return Engine_Error(ENGINE_SETTING_OUT_OF_RANGE);
    if (image.rows == nullptr || image.width < 1 || image.height < 1) return Engine_Error(ENGINE_BAD_ARGUMENT);
    // The stride is in bytes and the product is taken in 64 bits. A width of 100 needs 13 bytes,
    // as 12 hold only 96 pixels. This tests for one bit per pixel, whatever the image's depth.
    if (int64_t{image.stride} * 8 < image.width) return Engine_Error(ENGINE_STRIDE_TOO_SMALL);
    return ENGINE_OK;
}

// The built-in nets when not yet loaded, then every enabled user net whose
// slot is still empty.
EngineStatus LoadNets(const OrientSettings* s) {
    // The slots are global and outlive the page, so only the first page pays for loading the
    // built-in nets.
    if (g_orientSlots.builtInState == 0) {
        const EngineStatus rc = CAOrient_LoadBuiltInNets();
        if (rc != ENGINE_OK) return rc;
    }
    for (int32_t u = 0; u < ORIENT_USER_NETS; ++u) {
        const int32_t slot = ORIENT_FIRST_USER_SLOT + u;
        // A slot that is already loaded keeps its net, whatever path these settings name for it.
        if (!(s->scriptMask & SlotBit(slot)) || g_orientSlots.nets[slot].loaded) continue;
        const EngineStatus rc = CAOrient_LoadNetFile(s->userNetPath[u], slot, s->userComplex[u]);
        if (rc != ENGINE_OK) return rc;
    }
    return ENGINE_OK;
}

// True when the page fills the image, so that nothing needs whitening. The tests are strict and
// one-sided: a left edge at 7.9 passes and one at 8.0 does not, while corners beyond the image's
// border pass as well.
bool FastPath(EngineImage image, Tetragon t) {
    const double w = image.width, h = image.height;
    return t.tlX < kCornerSlack && t.tlY < kCornerSlack && t.trX > w - kCornerSlack && t.trY < kCornerSlack &&
           t.blX < kCornerSlack && t.blY > h - kCornerSlack && t.brX > w - kCornerSlack && t.brY > h - kCornerSlack;
}

// Whitens what lies outside the tetragon, row by row, with a margin of a
// few bytes kept inside the tetragon's range.
void WhitenOutside(EngineImage* work, Tetragon t) {
    for (int32_t y = 0; y < work->height; ++y) {
        uint8_t* row = work->rows[y];
        int32_t left = 0, right = 0;
        Tetra_RowRange(y, t, &left, &right);
        // The tetragon does not touch the image in this row, so the whole row becomes white.
        if (left > work->width || right < 0) {
            std::memset(row, 0xFF, static_cast<size_t>(work->stride));
            continue;
        }
        const int32_t l = std::clamp(left, 0, work->width - 1), r = std::clamp(right, 0, work->width - 1);
        // Both cuts fall inside the page, which removes dark edges along its border. For a left
        // edge at pixel 80, j is 13 and bytes 0 to 12 turn white, up to pixel 103. For a right
        // edge at 800, i is 98 and white starts at pixel 784.
        const int32_t j = std::min(l / 8 + 3, work->width - 1);
        const int32_t i = std::max(r / 8 - 2, 0);
        if (j >= i) continue;
        // Bounding by the stride keeps the fill inside this row's bytes.
        std::memset(row, 0xFF, static_cast<size_t>(std::min(j, work->stride)));
        if (i < work->stride) std::memset(row + i, 0xFF, static_cast<size_t>(work->stride - i));
    }
}

// Everything a page's voting runs share.
struct PageWork {
    EngineImage source;   // the image the runs describe (profiles read it)
    EngineImage white;    // components are drawn here one at a time
    RunList runs;
    OrientNetWork nets;
    std::vector<uint16_t> rowProfile, columnProfile;
    // Everything is put into an empty state before any allocation, so the destructor can run after
    // an early return at any stage.
    PageWork() {
        Image_Clear(&source);
        Image_Clear(&white);
        RunList_Init(&runs);
        nets = {};
    }
    // The source is not freed here: it is the caller's image, held only as a shallow reference.
    ~PageWork() {
        Image_Free(&white);
        RunList_Free(&runs);
        OrientNet_FreeWork(&nets);
    }
    // A copy would share the same buffers, and both destructors would free them.
    PageWork(const PageWork&) = delete;
    PageWork& operator=(const PageWork&) = delete;
};

// The net work memory is allocated from the slot table, so LoadNets must have run before this. The
// profiles get one entry per row and one per column of the image that the filter will read.
EngineStatus AllocProfiles(EngineImage image, PageWork* w) {
    EngineStatus rc = OrientNet_AllocWork(&g_orientSlots, &w->nets);
    if (rc != ENGINE_OK) return rc;
    w->rowProfile.assign(static_cast<size_t>(image.height), 0);
    w->columnProfile.assign(static_cast<size_t>(image.width), 0);
    return ENGINE_OK;
}

// CAOrient_AddComponentVotes: classifies one component and adds its votes.
EngineStatus CAOrient_AddComponentVotes(const ComponentItem& item, int32_t complex,
                                        const OrientSettings* s, PageWork* w, OrientVoteTable* table) {
    uint8_t grid[ORIENT_GRID_BYTES];
    EngineStatus rc = CAOrient_DrawGlyph(item, &w->white, grid);
    if (rc != ENGINE_OK) return rc;
    // Left unset on purpose: only the rows of enabled slots are read below, and the same mask is
    // handed to the classifier.
    double outputs[ORIENT_SLOT_COUNT][ORIENT_OUTPUTS];
    rc = OrientNet_ClassifyGlyph(grid, &g_orientSlots, s->numActToAvg, s->scriptMask, complex, &w->nets, outputs);
    if (rc != ENGINE_OK) return rc;
    for (int32_t slot = ORIENT_FIRST_SCRIPT_SLOT; slot < ORIENT_SLOT_COUNT; ++slot) {
        if (!(s->scriptMask & SlotBit(slot))) continue;
        int32_t d = 0;
        const double m = OrientNet_TopMargin(outputs[slot], ORIENT_OUTPUTS, &d);
        // The margin is cut to whole percent before the comparison, so 0.599 counts as 59 and
        // misses a threshold of 60. Each script is judged by itself, so one component can vote in
        // several slots, or in none.
        if (static_cast<int32_t>(m * 100) >= s->confidenceThreshold[slot]) {
            ++table->votes[slot][d];
            ++table->accepted[slot];
        }
    }
    return ENGINE_OK;
}

// One script with enough accepted components ends the run, whichever directions they voted for.
// With the default of 40, a page of clear text needs only a small part of its components
// classified.
bool WalkDone(const OrientVoteTable& t, const OrientSettings* s) {
    for (int32_t slot = ORIENT_FIRST_SCRIPT_SLOT; slot < ORIENT_SLOT_COUNT; ++slot)
        if (t.accepted[slot] >= s->speedAccuracy) return true;
    return false;
}

// CAOrient_VoteComponents: one voting run over the components of one
// polarity (0: the 0-pixels, 1: the 1-pixels).
EngineStatus CAOrient_VoteComponents(int32_t polarity, const OrientSettings* s, PageWork* w,
                                     OrientVoteTable* table, int32_t* code, int32_t* slot) {
    // Clearing the table here lets callers pass one that is not initialised, and keeps the two
    // polarities' votes apart.
    std::memset(table, 0, sizeof *table);
    *code = 0;
    *slot = 0;
    ComponentList list;
    ComponentList_Init(&list);
    const int32_t runCount = polarity ? w->runs.oneCount : w->runs.zeroCount;
    const BitRun* runs = polarity ? w->runs.oneRuns : w->runs.zeroRuns;
    const int32_t* rowStart = polarity ? w->runs.oneRowStart : w->runs.zeroRowStart;
    // The runs were built beforehand from the page with its surroundings whitened, if that was
    // needed, so components outside the page do not appear in the list.
    EngineStatus rc = Stats_LabelComponents(w->source, INT32_MAX, 0, runCount, runs, rowStart, 1, &list);
    const OrientFilterLimits limits = Limits(*s);
    const int64_t count = list.count;
    const int64_t step = CAOrient_WalkStep(count);
    // The position stays reduced modulo the count, so that it cannot overflow.
    int64_t p = 0;
    for (int64_t visit = 0; rc == ENGINE_OK && visit < count; ++visit) {
        const ComponentItem& item = list.items[p];
        // The position moves on before the filter, so a rejected component cannot stall the walk.
        // With 5000 components the order is 0, 997, 1994, 2991, 3988, 4985, 982: an early stop has
        // still sampled the whole list, not just its beginning.
        p = (p + step) % count;
        int32_t passes = 0, complex = 0;
        rc = CAOrient_FilterComponent(item, w->source, limits, w->rowProfile.data(), w->columnProfile.data(),
                                      &passes, &complex);
        // An error also takes this path; the loop condition then ends the walk.
        if (rc != ENGINE_OK || !passes) continue;
        rc = CAOrient_AddComponentVotes(item, complex, s, w, table);
        if (rc == ENGINE_OK && WalkDone(*table, s)) break;
    }
    // The loop has no return of its own, so that the list is released after an error too.
    ComponentList_Free(&list);
    if (rc != ENGINE_OK) return rc;
    CAOrient_PickScript(table, s, slot, code);
    return ENGINE_OK;
}

int64_t Sum(const int64_t v[ORIENT_OUTPUTS]) { return v[0] + v[1] + v[2] + v[3]; }

// Zero would make CAOrient_ClassifyComponents stop before its first component, as its loop runs
// while fewer than this many are found.
void ClampSettings(OrientSettings* s) {
    if (s->minAcceptanceCount < 1) s->minAcceptanceCount = 1;
}

}  // namespace

// ---- module entries ------------------------------------------------------------------

EngineStatus CAOrient_Enable(int32_t store, int32_t* enabled) {
    *enabled = 0;
    int32_t data = 0, value = 0;
    EngineStatus rc = Attr_SideDataStore(store, ATTR_SIDE_CURRENT, &data);
    if (rc < 0) return rc;
    // A missing key reads as 0, so detection stays off unless it is switched on.
    rc = module_store::ReadInt(data, "DetectOrientation.Enable", 0, &value);
    if (rc < 0) return rc;
    *enabled = value != 0;
    return ENGINE_OK;
}

EngineStatus CAOrient_SaveResults(int32_t store, int32_t orientation, int32_t confidence,
                                  int32_t front) {
    // Any value of front other than 1 means the back side. The orientation goes first, and if it
    // cannot be stored the confidence is not written either.
    const EngineStatus rc = module_store::SetInt(
        store, front == 1 ? "DetectOrientation.Found.Front" : "DetectOrientation.Found.back", orientation);
    if (rc < 0) return rc;
    return module_store::SetInt(
        store, front == 1 ? "AutoOrientation.Confidence.Front" : "AutoOrientation.Confidence.Back", confidence);
}

// Empties the slots that all pages share, so no classification may be running.
EngineStatus CAOrient_FreeNets() { return OrientNet_FreeSlots(); }

// ---- settings ----------------------------------------------------------------------

EngineStatus CAOrient_LoadSettings(int32_t store, OrientSettings* settings, const char* folder) {
    OrientSettings* s = settings;
    Defaults(s);
    int32_t enabled[ORIENT_SCRIPTS];
    for (int32_t i = 0; i < ORIENT_SCRIPTS; ++i) {
        enabled[i] = kScripts[i].enabled;
        // The script defaults must be in place before the reads, which treat the current value as
        // the fallback.
        s->confidenceThreshold[kScripts[i].slot] = kScripts[i].threshold;
        s->maxCrossPerc[kScripts[i].slot] = kScripts[i].cross;
        s->maxOppositePerc[kScripts[i].slot] = kScripts[i].opposite;
    }
    if (folder != nullptr) std::snprintf(s->netFolder, sizeof s->netFolder, "%s", folder);
    Reader r{store};
    r.Int("CAOrient.Try_Other_Polarity.Bool", &s->tryOtherPolarity);
    r.Int("CAOrient.Always_Try_Both_Polarities.Bool", &s->alwaysTryBothPolarities);
    r.Int("CAOrient.Invert_Image.Bool", &s->invertImage);
    r.Int("CAOrient.Force_Orientation_Decision.Bool", &s->forceOrientationDecision);
    r.Int("CAOrient.If_Not_Confident_Use_Other_Side.Bool", &s->ifNotConfidentUseOtherSide);
    r.Int("CAOrient.Speed_Accuracy.Int", &s->speedAccuracy);
    r.Int("CAOrient.Num_Act_To_Avg.Int", &s->numActToAvg);
    r.Int("CAOrient.Min_Comp_Count.Int", &s->minCompCount);
    r.Int("CAOrient.Min_Acceptance_Count.Int", &s->minAcceptanceCount);
    r.Int("CAOrient.Confidence_Threshold.Int", &s->confidenceThreshold[0]);
    r.Int("CAOrient.Max_Cross_Perc.Int", &s->maxCrossPerc[0]);
    r.Int("CAOrient.Max_Opposite_Perc.Int", &s->maxOppositePerc[0]);
    r.Int("CAOrient.Min_Width_Height.Int", &s->minWidthHeight);
    r.Int("CAOrient.Max_Blackness_Perc.Int", &s->maxBlacknessPerc);
    r.Int("CAOrient.Min_Blackness_Perc.Int", &s->minBlacknessPerc);
    r.Double("CAOrient.Max_WH_HW_Ratio.Double", &s->maxWhHwRatio);
    r.Int("CAOrient.Max_Comp_Page_Ratio.Int", &s->maxCompPageRatio);
    r.Int("CAOrient.Min_Pixels.Int", &s->minPixels);
    r.Double("CAOrient.Aspect_Ratio_Allow.Double", &s->aspectRatioAllow);
    r.Double("CAOrient.Aspect_Ratio_Kill.Double", &s->aspectRatioKill);
    r.Int("CAOrient.Thr_Angle_Dev_45.Int", &s->thrAngleDev45);
    r.Int("CAOrient.Max_Transitions_Complex.Int", &s->maxTransitionsComplex);
    r.Int("CAOrient.Max_Transitions_Simple.Int", &s->maxTransitionsSimple);
    char key[96];
    for (int32_t i = 0; i < ORIENT_SCRIPTS; ++i) {
        const ScriptKeys& k = kScripts[i];
        std::snprintf(key, sizeof key, "CAOrient.%s_Enabled.Bool", k.name);
        r.Int(key, &enabled[i]);
        std::snprintf(key, sizeof key, "CAOrient.%s_Confidence_Thr.Int", k.name);
        r.Int(key, &s->confidenceThreshold[k.slot]);
        std::snprintf(key, sizeof key, "CAOrient.%s_Max_Cross_Perc.Int", k.name);
        r.Int(key, &s->maxCrossPerc[k.slot]);
        std::snprintf(key, sizeof key, "CAOrient.%s_Max_Opp_Perc.Int", k.name);
        r.Int(key, &s->maxOppositePerc[k.slot]);
    }
    for (int32_t u = 0; u < ORIENT_USER_NETS; ++u) {
        // This text stays when the key is absent, and then goes through the same joining step as a
        // real name.
        char name[kNameReadRoom] = "NOT_USED";
        std::snprintf(key, sizeof key, "CAOrient.User%d_Filename%d.Str", u + 1, u + 1);
        r.String(key, name, sizeof name);
        std::snprintf(key, sizeof key, "CAOrient.User%d_Complex.Bool", u + 1);
        r.Int(key, &s->userComplex[u]);
        // An overlong or not bare name leaves the path empty (see the header).
        if (std::strlen(name) < ORIENT_PATH_ROOM) OrientNet_JoinUserPath(folder, name, s->userNetPath[u]);
    }
    s->scriptMask = 0;
    for (int32_t i = 0; i < ORIENT_SCRIPTS; ++i) {
        // Exactly 1 enables a script. The mask is built after all reads, from the final flags.
        if (enabled[i] != 1) continue;
        s->scriptMask |= SlotBit(kScripts[i].slot);
        // Averaging more activations lowers the bar by 3 points for each one beyond the first:
        // with the default of 2, Latin's 60 becomes 57, and with 1 it stays 60. Only enabled
        // scripts are adjusted.
        s->confidenceThreshold[kScripts[i].slot] += 3 - 3 * s->numActToAvg;
    }
    ClampSettings(s);
    // The settings are complete even on an error: values not read keep their defaults.
    return r.Result();
}

// ---- decisions -----------------------------------------------------------------------

int32_t CAOrient_WalkStep(int64_t count) {
    // A count of 0 gets the normal step; the callers' loops then do not run, so nothing is divided
    // by it.
    return count > 0 && count % kWalkStep == 0 ? kWalkStepOnMultiple : kWalkStep;
}

// Returns the winning direction as 0 to 3, or the same direction plus 4 when it is refused, so
// callers can still recover it with % 4. The neighbours d+1 and d+3 are the cross directions and
// d+2 the opposite one. For Chinese_Japanese, votes of 20, 0, 7, 0 give an opposite share of 35,
// above 34, so the result is 4.
int32_t CAOrient_DecideScript(const int64_t v[ORIENT_OUTPUTS], int32_t slot,
                              const OrientSettings* settings, int32_t* accepted) {
    // A tie goes to the lower direction, because only a strictly larger count replaces it.
    int32_t d = 0;
    for (int32_t k = 1; k < ORIENT_OUTPUTS; ++k)
        if (v[k] > v[d]) d = k;
    const int64_t top = v[d];
    // The winner's count is at least Min_Acceptance_Count >= 1 before any share.
    const bool ok = top >= std::max(settings->minAcceptanceCount, 1) &&
                    v[(d + 1) % 4] * 100 / top < settings->maxCrossPerc[slot] &&
                    v[(d + 3) % 4] * 100 / top < settings->maxCrossPerc[slot] &&
                    v[(d + 2) % 4] * 100 / top <= settings->maxOppositePerc[slot];
    if (accepted != nullptr) *accepted = ok;
    return ok ? d : d + 4;
}

// Prefers the script whose votes agree best, not the one with the most: 30 votes against 3 give
// 0.1 and beat 40 against 10 with 0.25. The caller must set the code beforehand, since it is left
// alone when no script is enabled.
void CAOrient_PickScript(const OrientVoteTable* table, const OrientSettings* settings,
                         int32_t* slot, int32_t* code) {
    double bestRatio = kNoRatio;
    int32_t bestAccepted = 0;
    // Below zero, so that an enabled script without votes still sets the code, to the refused
    // value 4.
    int64_t bestCount = -1;
    *slot = 0;
    const int64_t minAcceptance = std::max(settings->minAcceptanceCount, 1);
    for (int32_t s = ORIENT_FIRST_SCRIPT_SLOT; s < ORIENT_SLOT_COUNT; ++s) {
        if (!(settings->scriptMask & SlotBit(s))) continue;
        int32_t a = 0;
        const int32_t c = CAOrient_DecideScript(table->votes[s], s, settings, &a);
        const int64_t n = table->votes[s][c % 4];
        if (n >= minAcceptance) {
            const double ratio = static_cast<double>(Sum(table->votes[s]) - n) / static_cast<double>(n);
            // A refused script can never displace an accepted one. An accepted script still needs
            // the lower ratio to displace a refused one.
            if (ratio < bestRatio && a >= bestAccepted) {
                *slot = s;
                *code = c;
                bestRatio = ratio;
                bestAccepted = a;
            }
        } else if (bestRatio == kNoRatio && n > bestCount) {
            // Until some script reaches the minimum count, the largest count serves as a fallback.
            // The first script that does reach it replaces this choice, because its ratio is below
            // kNoRatio.
            bestCount = n;
            *code = c;
            // Without a single vote the slot stays 0, whose row in the table is all zeros.
            if (n > 0) *slot = s;
        }
    }
}

void CAOrient_ApplyCrossSide(OrientResult* a, OrientResult* b) {
    // Seen from the other side of the sheet the quarter turns 1 and 3 change places, while 0 and 2
    // stay. A side at 1 with confidence 90 gives the undecided side 3 with 90.
    static constexpr int32_t kMirror[4] = {0, 3, 2, 1};
    // Nothing changes when both sides are decided or both are not: a side's own decision is never
    // overruled.
    if (a->confidence == 0 && b->confidence > 0) {
        a->orientation = kMirror[b->orientation & 3];
        a->confidence = b->confidence;
    } else if (b->confidence == 0 && a->confidence > 0) {
        b->orientation = kMirror[a->orientation & 3];
        b->confidence = a->confidence;
    }
}

// ---- one side ----------------------------------------------------------------------------

EngineStatus CAOrient_ClassifyPage(EngineImage image, const OrientSettings* settings,
                                   Tetragon page, OrientResult* result, int64_t votes[ORIENT_OUTPUTS]) {
    const OrientSettings* s = settings;
    *result = OrientResult{0, 0};
    // Cleared before the checks, so every early return leaves zero votes beside the zero result.
    if (votes != nullptr) std::fill(votes, votes + ORIENT_OUTPUTS, 0);
    EngineStatus rc = CheckImage(image, s);
    if (rc != ENGINE_OK) return rc;
    // Only the ink of a 1-bit page is read; a gray or colour page (no
    // binarisation ran) gets no decision rather than one read from its bytes.
    if (image.bits != 1) return ENGINE_OK;

    PageWork w;
    w.source = image;
    // Both branches must end with the runs built and the white page entirely 0xFF, because the
    // glyphs are drawn on it.
    if (FastPath(image, page)) {
        rc = Image_AllocFilled(image, &w.white, 1, 0xFF);
        if (rc == ENGINE_OK) rc = RunList_Build(image, &w.runs);
    } else {
        // The copy serves twice: first as the page with its surroundings whitened, from which the
        // runs are taken, then as the blank drawing page. The caller's image is not altered.
        rc = Image_Duplicate(image, &w.white);
        if (rc == ENGINE_OK) {
            WhitenOutside(&w.white, page);
            rc = RunList_Build(w.white, &w.runs);
        }
        // Only after the runs are built, as this wipes the page they are read from.
        if (rc == ENGINE_OK) rc = Image_Fill(&w.white, 0xFF);
    }
    if (rc != ENGINE_OK) return rc;
    rc = LoadNets(s);
    // Stopped before the status is looked at, so the timer also ends when loading fails.
    Timer_Stop(kTimerNetsLoaded);
    if (rc != ENGINE_OK) return rc;
    rc = AllocProfiles(image, &w);
    if (rc != ENGINE_OK) return rc;

    // White text on black: more than half of the middle of the page is black.
    int32_t polarity = 0;
    // The count covers whole rows and bytes with both ends included: a height of 100 leaves rows
    // 16 to 83, which are 68. An image too small to have a middle keeps polarity 0.
    const int64_t rows = int64_t{image.height} - 2 * kPolarityBorderRows;
    const int64_t bytes = int64_t{image.stride} - 2 * kPolarityBorderBytes;
    if (s->invertImage == 0 && (s->tryOtherPolarity == 1 || s->alwaysTryBothPolarities == 0) && rows > 0 &&
        bytes > 0) {
        const int64_t black = Bits_CountBytes(image, kPolarityBorderRows, kPolarityBorderBytes,
                                              image.height - 1 - kPolarityBorderRows,
                                              image.stride - 1 - kPolarityBorderBytes);
        // Half of the 8 pixels in each byte is 4. For 68 rows of 60 bytes the page counts as
        // inverted from 16321 black pixels on.
        polarity = black > 4 * rows * bytes;
    }

    // None of these needs clearing here: each voting run clears its own table, and the sum is
    // written in full before it is read.
    OrientVoteTable table1, table2, summed;
    int32_t code1 = 0, slot1 = 0;
    rc = CAOrient_VoteComponents(polarity, s, &w, &table1, &code1, &slot1);
    if (rc != ENGINE_OK) return rc;
    int32_t code = code1;
    // Points into one of the tables above rather than copying, so they must live until the result
    // is computed.
    const int64_t* current = table1.votes[slot1];
    if (s->tryOtherPolarity == 1 || s->alwaysTryBothPolarities == 1) {
        // The second run is saved when the first was accepted with at least Min_Comp_Count votes
        // for its direction, unless both polarities are demanded.
        const bool skip = code1 < 4 && table1.votes[slot1][code1] >= s->minCompCount && s->alwaysTryBothPolarities != 1;
        if (!skip) {
            int32_t code2 = 0, slot2 = 0;
            rc = CAOrient_VoteComponents(1 - polarity, s, &w, &table2, &code2, &slot2);
            if (rc != ENGINE_OK) return rc;
            const bool a1 = code1 < 4, a2 = code2 < 4;
            int32_t slot = slot1;
            // When exactly one polarity was accepted, its votes stand alone, so that noise from
            // the other cannot dilute them.
            if (a1 != a2) {
                current = a1 ? table1.votes[slot1] : table2.votes[slot2];
                slot = a1 ? slot1 : slot2;
            } else {
                // Both or neither were accepted: the votes are added and the script is picked
                // afresh. Two runs too weak alone, with 5 votes each for one direction, can
                // together pass a minimum of 8.
                for (int32_t i = 0; i < ORIENT_SLOT_COUNT; ++i) {
                    for (int32_t k = 0; k < ORIENT_OUTPUTS; ++k)
                        summed.votes[i][k] = table1.votes[i][k] + table2.votes[i][k];
                    summed.accepted[i] = table1.accepted[i] + table2.accepted[i];
                }
                int32_t summedCode = 0;
                CAOrient_PickScript(&summed, s, &slot, &summedCode);
                current = summed.votes[slot];
            }
            // The decision is taken again from the chosen row with that script's limits, which is
            // why summedCode is not used.
            code = CAOrient_DecideScript(current, slot, s, nullptr);
        }
    }
    Timer_Stop(kTimerVoted);

    if (votes != nullptr) std::copy(current, current + ORIENT_OUTPUTS, votes);
    // Drops the refusal mark, so a refused 6 becomes direction 2 and also gets a confidence from
    // its votes instead of 0.
    if (s->forceOrientationDecision == 1) code %= 4;
    const int64_t total = Sum(current);
    // The winner's share of the votes in whole percent: 50 of 73 gives 68. Testing the total
    // avoids a division by zero when nobody voted.
    result->confidence = code < 4 && total > 0 ? static_cast<int32_t>(current[code] * 100 / total) : 0;
    result->orientation = code % 4;
    return ENGINE_OK;
}

EngineStatus CAOrient_DetectOrientation(int32_t twoSides, const OrientSettings* settingsA,
                                        Tetragon pageA, EngineImage imageA, OrientResult* resultA,
                                        const OrientSettings* settingsB, Tetragon pageB,
                                        EngineImage imageB, OrientResult* resultB) {
    // For a single side resultB is never touched and may be null. If side B fails later, resultA
    // already holds side A's own result.
    EngineStatus rc = CAOrient_ClassifyPage(imageA, settingsA, pageA, resultA, nullptr);
    if (rc != ENGINE_OK || twoSides != 1) return rc;
    if (resultB == nullptr) return Engine_Error(ENGINE_BAD_ARGUMENT);
    rc = CAOrient_ClassifyPage(imageB, settingsB, pageB, resultB, nullptr);
    if (rc != ENGINE_OK) return rc;
    // Side A's setting decides for both sides. The exchange needs both results complete, so it
    // comes last.
    if (settingsA->ifNotConfidentUseOtherSide == 1) CAOrient_ApplyCrossSide(resultA, resultB);
    return ENGINE_OK;
}

// ---- the binariser's character test ---------------------------------------------------

namespace {

// CAOrient_MarkConfidentComponent: whether an enabled net recognises the
// component as a character of its script.
EngineStatus CAOrient_MarkConfidentComponent(const ComponentItem& item, int32_t complex,
                                             const OrientSettings* s, PageWork* w, bool* confident) {
    *confident = false;
    uint8_t grid[ORIENT_GRID_BYTES];
    EngineStatus rc = CAOrient_DrawGlyph(item, &w->white, grid);
    if (rc != ENGINE_OK) return rc;
    double o[ORIENT_SLOT_COUNT][ORIENT_OUTPUTS];
    rc = OrientNet_ClassifyGlyph(grid, &g_orientSlots, s->numActToAvg, s->scriptMask, complex, &w->nets, o);
    if (rc != ENGINE_OK) return rc;
    for (int32_t slot = ORIENT_FIRST_SCRIPT_SLOT; slot < ORIENT_SLOT_COUNT && !*confident; ++slot) {
        if (!(s->scriptMask & SlotBit(slot))) continue;
        int32_t d = 0;
        const double m = OrientNet_TopMargin(o[slot], ORIENT_OUTPUTS, &d);
        // The lead over the two cross directions only. A shape that looks much the same upside
        // down has a small overall margin but is still a character, and the direction does not
        // matter here.
        const double nearest = std::min(o[slot][d] - o[slot][(d + 1) % 4], o[slot][d] - o[slot][(d + 3) % 4]);
        const int32_t threshold = s->confidenceThreshold[slot];
        *confident = m * 100 >= threshold || nearest * 100 >= threshold / 2;
    }
    return ENGINE_OK;
}

}  // namespace

// Draws the recognised components on a white output page and counts them. It walks the list in the
// same scattered order as the voting runs, but accepts a component on looser terms and keeps no
// votes.
EngineStatus CAOrient_ClassifyComponents(EngineImage image, const OrientSettings* settings,
                                         const ComponentItem* items, int32_t count, int32_t* found,
                                         EngineImage* output) {
    const OrientSettings* s = settings;
    *found = 0;
    if (output == nullptr || output->rows == nullptr || output->bits != 1 || output->width != image.width ||
        output->height != image.height)
        return Engine_Error(ENGINE_BAD_ARGUMENT);
    // Whitened before the remaining checks, so later failures do not leave the output's former
    // content in place.
    Image_Fill(output, 0xFF);
    EngineStatus rc = CheckImage(image, s);
    if (rc != ENGINE_OK) return rc;
    // A gray or colour image is an error here, whereas CAOrient_ClassifyPage returns without a
    // decision.
    if (image.bits != 1) return Engine_Error(ENGINE_BAD_ARGUMENT);
    rc = LoadNets(s);
    if (rc != ENGINE_OK) return rc;
    PageWork w;
    w.source = image;
    rc = Image_AllocFilled(image, &w.white, 1, 0xFF);
    if (rc == ENGINE_OK) rc = AllocProfiles(image, &w);
    if (rc != ENGINE_OK) return rc;
    const OrientFilterLimits limits = Limits(*s);
    const int64_t step = CAOrient_WalkStep(count);
    int64_t p = 0;
    // Stops at Min_Acceptance_Count, so the output shows enough characters to prove there is text,
    // not all of them.
    for (int64_t visit = 0; visit < count && *found < s->minAcceptanceCount; ++visit) {
        const ComponentItem& item = items[p];
        p = (p + step) % count;
        int32_t passes = 0, complex = 0;
        rc = CAOrient_FilterComponent(item, image, limits, w.rowProfile.data(), w.columnProfile.data(), &passes,
                                      &complex);
        if (rc != ENGINE_OK) return rc;
        if (!passes) continue;
        bool confident = false;
        rc = CAOrient_MarkConfidentComponent(item, complex, s, &w, &confident);
        // Components drawn before an error stay in the output and in the count.
        if (rc != ENGINE_OK) return rc;
        if (!confident) continue;
        // Clearing the component's runs turns its pixels to 0, black on the white page, at their
        // original position.
        rc = Bits_ClearRuns(item.runCount, item.runs, output, 0, 0);
        if (rc != ENGINE_OK) return rc;
        ++*found;
    }
    return ENGINE_OK;
}
