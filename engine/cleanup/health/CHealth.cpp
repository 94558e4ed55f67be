// CHealth.cpp: scanner health analysis: the enable test, the settings and results in
// the store, the working entry and the measurement of one side.
//
//   Store     CHealth_Enable, CHealth_LoadSettings, CHealth_InitResults,
//             CHealth_SaveResults, CHealth_LoadResults
//   Entry     CHealth_AnalyzeTarget
//   Steps     CHealth_CheckImage, CHealth_TrimBottom, CHealth_MeasureTarget
//   Scores    CHealth_UniformityScore, CHealth_ClarityScore
//
// A side is analysed only when, after the uniform scanner background below the page is
// trimmed, it is at least 7 inches tall and its top inches hold the target's first
// label (read at least the required number of times). A gray or colour page is then
// measured: the labels at its four edges bound the target, the two thick lines are
// measured between them (HealthLines.cpp), and the toolkit's column analysis gives the
// background levels and the streaked columns between the target's left and right.
#include "engine/cleanup/health/CHealth.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "engine/cleanup/health/HealthInternal.h"
#include "engine/core/base/AttributeStore.h"
#include "engine/core/base/EngineImage.h"
#include "engine/core/base/ModuleStore.h"
#include "engine/core/toolkit/Histogram.h"
#include "engine/core/base/Units.h"

namespace {

constexpr int32_t kMinTargetInches = 7;          // a target page is at least this tall
constexpr int32_t kUniformRowTolerance = 5;      // gray levels a trimmed row may vary by
constexpr int32_t kUniformRowStep = 8;           // pixels: every eighth pixel is compared
// A letter page: 8 x 10.5 inches counts as letter size.
constexpr double kLetterShortInches = 8.0;
constexpr double kLetterLongInches = 10.5;

// Unlike the two other label texts, this one is not read from the store; CHealth_LoadSettings
// copies it into the settings as it stands.
constexpr const char* kThirdText = "*TELVO-HT-V1.00*";

// Results keys.
constexpr const char* kDoneKey = "CHealth.Analysis_Done.Bool";
// CHealth_SaveResults writes these keys and CHealth_LoadResults reads them in the same order, each
// key deciding whether the following ones matter, so a change to one function needs the same
// change in the other.
constexpr const char* kFoundKey = "CHealth.FoundHealthTarget.Bool";
constexpr const char* kStatusKey = "CHealth.AnalysisStatus.Int";
constexpr const char* kValidKey = "CHealth.DataValidStatus.Int";
constexpr const char* kUniformityKey = "CHealth.Uniformity.Int";
constexpr const char* kClarityKey = "CHealth.Clarity.Int";
constexpr const char* kRollersKey = "CHealth.Rollers.Int";
constexpr const char* kLineDistKey = "CHealth.RollersMaxLineDist.Double";
constexpr const char* kAngleSpreadKey = "CHealth.RollersAngleSpread.Double";
constexpr const char* kStretchSpreadKey = "CHealth.RollersStretchSpread.Double";
constexpr const char* kVertStretchKey = "CHealth.RollersVertStretch.Double";

// The fallback goes into out before the store is asked, so out holds a terminated text even when
// the read fails. A non-negative status other than ENGINE_OK keeps the fallback and is reported as
// success. out must have room for HEALTH_TEXT_ROOM bytes; longer texts are cut to fit.
EngineStatus ReadText(int32_t store, const char* key, const char* fallback, char* out) {
    std::snprintf(out, HEALTH_TEXT_ROOM, "%s", fallback);
    char value[HEALTH_TEXT_ROOM] = {};
    EngineStatus rc = Attr_GetString(store, key, ATTR_PROPERTY, value, sizeof value);
    if (rc < 0) return rc;
    if (rc == ENGINE_OK) std::snprintf(out, HEALTH_TEXT_ROOM, "%s", value);
    return ENGINE_OK;
}

// Runs the tests from cheap to costly and stops at the first one the side fails. A side that is no
// target leaves with a non-negative *rc and an untouched *r, so the caller must have initialised
// *r. The image is a by-value copy, so shortening it below does not change the caller's height.
void AnalyzeSide(const HealthSettings& s, EngineImage image, HealthResults* r, EngineStatus* rc) {
    int32_t height = 0;
    if ((*rc = CHealth_TrimBottom(image, &height)) < 0) return;
    // At 300 dpi the trimmed page needs 2100 rows. A wholly uniform side has height 0 and ends
    // here too.
    if (height < kMinTargetInches * image.yDpi) return;
    // From here on the last row is the last row of the page, not of the scanner background, which
    // the label search and the bottom limit of the measurement depend on.
    image.height = height;
    LabelRead first;
    if ((*rc = CHealth_FindTargetLabel(image, s, &first)) < 0) return;
    if (!first.found) return;
    r->FoundHealthTarget = 1;
    // A 1-bit side reports only that the target was found; its scores and roller figures keep
    // their initial values.
    if (image.bits == 1) return;
    *rc = CHealth_MeasureTarget(image, s, first, r);
}

}  // namespace

// Answers 1 only for a side that is switched on, has not been analysed yet and belongs to a first
// page. The keys are read from the current side's data store, which is looked up from the store
// passed in.
EngineStatus CHealth_Enable(int32_t store, int32_t* enabled) {
    if (enabled == nullptr) return ENGINE_BAD_ARGUMENT;
    *enabled = 0;
    int32_t data = 0;
    EngineStatus rc = Attr_SideDataStore(store, ATTR_SIDE_CURRENT, &data);
    if (rc < 0) return rc;
    if ((rc = module_store::ReadInt(data, "CHealth.Enable", 0, enabled)) < 0) return rc;
    // A setting other than 1 is handed back as read, so callers have to compare with 1 rather than
    // test for non-zero.
    if (*enabled != 1) return ENGINE_OK;
    int32_t done = 0, firstPage = 1;
    if ((rc = module_store::ReadInt(data, kDoneKey, 0, &done)) < 0) return rc;
    // CHealth_SaveResults sets this flag even when no target was found, so a side is not analysed
    // twice.
    if (done == 1) {
        *enabled = 0;
        return ENGINE_OK;
    }
    // The fallback is 1: a side that carries no page information is treated as a first page.
    if ((rc = module_store::ReadInt(data, "CHealth.bym_Image_Is_First_Page.Bool", 1, &firstPage)) < 0) return rc;
    if (firstPage == 0) *enabled = 0;
    return ENGINE_OK;
}

// Fills the settings in groups and returns at the first failing read. Fields of the groups after
// it then stay 0 instead of getting their fallbacks, so the settings are usable only after a
// non-negative return.
EngineStatus CHealth_LoadSettings(int32_t store, HealthSettings* s) {
    if (s == nullptr) return ENGINE_BAD_ARGUMENT;
    std::memset(s, 0, sizeof *s);
    std::snprintf(s->thirdText, sizeof s->thirdText, "%s", kThirdText);
    int32_t data = 0;
    EngineStatus rc = Attr_SideDataStore(store, ATTR_SIDE_CURRENT, &data);
    if (rc < 0) return rc;
    if ((rc = ReadText(data, "CHealth.BarcodeStringPortrait.Str", "*TELVOH10P*", s->portraitText)) < 0) return rc;
    if ((rc = ReadText(data, "CHealth.BarcodeStringLandscape.Str", "*TELVOH10L*", s->landscapeText)) < 0) return rc;
    // Each entry holds the key, the value used when the key is absent, and the field that receives
    // it.
    const module_store::IntKey ints[] = {
        {"CHealth.NumReqMatches.Int", 2, &s->requiredMatches},
        {"CHealth.TopInchsToCheck.Int", 3, &s->topInches},
        {"CHealth.MinAllowedDPI.Int", 100, &s->minDpi},
        {"CHealth.ThickLineWidth.Int", 80, &s->lineWidth},
        {"CHealth.ThickLineGap.Int", 485, &s->lineGap},
        {"CHealth.Delta.Int", 12, &s->delta},
        {"CHealth.GapThrBlack.Int", 10, &s->gapThrBlack},
        {"CHealth.GapThrWhite.Int", 10, &s->gapThrWhite},
        {"CHealth.Step.Int", 100, &s->step},
        {"CHealth.SegmentLength.Int", 200, &s->segmentLength},
        {"CHealth.UsablePercentage.Int", 95, &s->usablePercentage},
        {"CHealth.MinSegments.Int", 5, &s->minSegments},
    };
    if ((rc = module_store::ReadInts(data, ints)) < 0) return rc;
    const module_store::DoubleKey doubles[] = {
        {"CHealth.MaxHealthyDistToLine.Double", 0.7, &s->healthyLineDist},
        {"CHealth.MaxHealthyStretchSpread.Double", 1.0, &s->healthyStretchSpread},
        {"CHealth.MaxHealthyAngleSpread.Double", 0.6, &s->healthyAngleSpread},
        {"CHealth.LineDistScaler.Double", 10.0, &s->lineDistScaler},
        {"CHealth.AngleSpreadScaler.Double", 20.0, &s->angleSpreadScaler},
        {"CHealth.StretchSpreadScaler.Double", 5.0, &s->stretchSpreadScaler},
    };
    if ((rc = module_store::ReadDoubles(data, doubles)) < 0) return rc;
    const module_store::IntKey scores[] = {
        {"CHealth.MaxHealthyBkgDiff.Int", 0, &s->healthyBkgDiff},
        {"CHealth.UniformityScaler.Int", 20, &s->uniformityScaler},
        {"CHealth.MaxHealthyNumStreaks.Int", 0, &s->healthyStreaks},
        {"CHealth.ClarityScaler.Int", 1, &s->clarityScaler},
    };
    return module_store::ReadInts(data, scores);
}

// Zero is a possible measurement for the line distance and the two spreads, so these start at
// HEALTH_NOT_MEASURED; the other fields start at 0. Call it before CHealth_AnalyzeTarget, which
// does not reset the results itself.
void CHealth_InitResults(HealthResults* r) {
    if (r == nullptr) return;
    std::memset(r, 0, sizeof *r);
    r->RollersMaxLineDist = r->RollersAngleSpread = r->RollersStretchSpread = HEALTH_NOT_MEASURED;
}

// Side B is looked at only when side A still counts as a target after its measurement. Both result
// records must come in initialised, because the found flag of side A is tested even if its
// analysis stopped early.
EngineStatus CHealth_AnalyzeTarget(int32_t twoSided, const HealthSettings* sa, EngineImage imageA, HealthResults* ra,
                                   const HealthSettings* sb, EngineImage imageB, HealthResults* rb) {
    if (sa == nullptr || ra == nullptr) return ENGINE_BAD_ARGUMENT;
    // The work lists (runs, crossings, edge arrays) grow as the page needs; running
    // out of memory for them ends the call with -1, as the engine's own arrays do.
    try {
        EngineStatus rc = ENGINE_OK;
        AnalyzeSide(*sa, imageA, ra, &rc);
        // CHealth_MeasureTarget can take the found flag back, so it is tested after the whole of
        // side A has run.
        if (rc < 0 || twoSided != 1 || ra->FoundHealthTarget != 1) return rc;
        // Checked this late so that one-sided callers, and pages whose side A is no target, may
        // pass null for side B.
        if (sb == nullptr || rb == nullptr) return ENGINE_BAD_ARGUMENT;
        AnalyzeSide(*sb, imageB, rb, &rc);
        return rc;
    } catch (const std::bad_alloc&) {
        return ENGINE_NO_MEMORY;
    }
}

// Stores only as much as is meaningful: the done and found flags, then the analysis status if a
// target was found, then the data status if the analysis status is 0, and the figures only if both
// are 0. The values go straight into the given store, so it has to be the side's data store for
// CHealth_Enable to see the done flag.
EngineStatus CHealth_SaveResults(int32_t store, double maxLineDist, double angleSpread, double stretchSpread,
                                 double vertStretch, int32_t rollers, int32_t uniformity, int32_t clarity,
                                 int32_t found, int32_t analysisStatus, int32_t dataValidStatus) {
    EngineStatus rc = Attr_SetInt(store, kDoneKey, ATTR_PROPERTY, 1);
    if (rc >= 0) rc = Attr_SetInt(store, kFoundKey, ATTR_PROPERTY, found);
    if (rc < 0 || found != 1) return rc < 0 ? rc : ENGINE_OK;
    if ((rc = Attr_SetInt(store, kStatusKey, ATTR_PROPERTY, analysisStatus)) < 0 || analysisStatus != 0) return rc;
    if ((rc = Attr_SetInt(store, kValidKey, ATTR_PROPERTY, dataValidStatus)) < 0 || dataValidStatus != 0) return rc;
    const struct { const char* key; int32_t value; } ints[] = {
        {kUniformityKey, uniformity}, {kClarityKey, clarity}, {kRollersKey, rollers}};
    // A failing write ends the loop; the keys written before it stay in the store.
    for (const auto& k : ints)
        if ((rc = Attr_SetInt(store, k.key, ATTR_PROPERTY, k.value)) < 0) return rc;
    const struct { const char* key; double value; } doubles[] = {
        {kLineDistKey, maxLineDist}, {kAngleSpreadKey, angleSpread},
        {kStretchSpreadKey, stretchSpread}, {kVertStretchKey, vertStretch}};
    for (const auto& k : doubles)
        if ((rc = Attr_SetDouble(store, k.key, ATTR_PROPERTY, k.value)) < 0) return rc;
    return ENGINE_OK;
}

// Follows the gates of CHealth_SaveResults and stops where saving stopped. Fields beyond that
// point keep the values of CHealth_InitResults, so unmeasured figures stay recognisable.
EngineStatus CHealth_LoadResults(int32_t store, HealthResults* r) {
    if (r == nullptr) return ENGINE_BAD_ARGUMENT;
    CHealth_InitResults(r);
    int32_t done = 0;
    EngineStatus rc = module_store::ReadInt(store, kDoneKey, 0, &done);
    // Without a finished analysis this returns the read's own status with initialised results, not
    // an error.
    if (rc < 0 || done != 1) return rc;
    if ((rc = module_store::ReadInt(store, kFoundKey, 0, &r->FoundHealthTarget)) < 0) return rc;
    if (r->FoundHealthTarget != 1) return ENGINE_OK;
    if ((rc = module_store::ReadInt(store, kStatusKey, 0, &r->AnalysisStatus)) < 0) return rc;
    if (r->AnalysisStatus != 0) return ENGINE_OK;
    if ((rc = module_store::ReadInt(store, kValidKey, 0, &r->DataValidStatus)) < 0) return rc;
    if (r->DataValidStatus != 0) return ENGINE_OK;
    const module_store::IntKey ints[] = {{kUniformityKey, 0, &r->Uniformity},
                                         {kClarityKey, 0, &r->Clarity},
                                         {kRollersKey, 0, &r->Rollers}};
    if ((rc = module_store::ReadInts(store, ints)) < 0) return rc;
    const module_store::DoubleKey doubles[] = {
        {kLineDistKey, HEALTH_NOT_MEASURED, &r->RollersMaxLineDist},
        {kAngleSpreadKey, HEALTH_NOT_MEASURED, &r->RollersAngleSpread},
        {kStretchSpreadKey, HEALTH_NOT_MEASURED, &r->RollersStretchSpread},
        {kVertStretchKey, 0.0, &r->RollersVertStretch}};
    return module_store::ReadDoubles(store, doubles);
}

// Walks up from the last row while rows are uniform and returns the number of rows left above
// them. Nothing is trimmed if the last row itself is not uniform; a fully uniform image gives 0.
EngineStatus CHealth_TrimBottom(EngineImage image, int32_t* height) {
    if (height == nullptr) return ENGINE_BAD_ARGUMENT;
    *height = 0;
    // The rows are read here first, so the stride is checked here too.
    EngineStatus rc = CHealth_CheckImage(image);
    if (rc < 0) return rc;
    // All rows are compared with this one byte at the bottom left, not with the row below them, so
    // a slow drift in brightness cannot carry the trimming up into the page.
    const uint8_t reference = image.rows[image.height - 1][0];
    // For colour pixels the offset lands on the first byte of each pixel, so only that channel is
    // compared. The 1-bit branch works on whole bytes and does not use this value.
    const int32_t pixelBytes = image.bits == 1 ? 0 : std::max(1, image.bits / 8);
    int32_t y = image.height - 1;
    for (; y >= 0; --y) {
        const uint8_t* row = image.rows[y];
        bool uniform = true;
        if (image.bits == 1) {
            // Bytes must match exactly, with no tolerance. The last width % 8 pixels are left out:
            // a 1700-pixel row compares 212 bytes and ignores 4 pixels, so padding bits cannot
            // matter.
            for (int32_t i = 0; i < image.width / 8 && uniform; ++i) uniform = row[i] == reference;
        } else {
            // A reference of 30 accepts 25 to 35; a 2550-pixel row is judged by 319 samples.
            for (int32_t x = 0; x < image.width && uniform; x += kUniformRowStep)
                uniform = std::abs(int32_t(row[size_t(x) * pixelBytes]) - reference) <= kUniformRowTolerance;
        }
        if (!uniform) break;
    }
    *height = y + 1;
    return ENGINE_OK;
}

// Works in three stages: the edge labels confirm and bound the target, the thick lines give the
// roller figures, and the column analysis gives uniformity and clarity. Missing labels or thin
// lines are reported in the status fields with ENGINE_OK; a negative return means that a step
// failed.
EngineStatus CHealth_MeasureTarget(EngineImage image, const HealthSettings& s, const LabelRead& first,
                                   HealthResults* r) {
    EngineStatus rc = CHealth_CheckImage(image);
    if (rc < 0) return rc;
    EdgeLabels labels;
    if ((rc = CHealth_FindLabels(image, s, &labels)) < 0) return rc;
    // The first label alone is not enough. With none of the other three required labels the page
    // is taken for something else, and the flag set by AnalyzeSide is withdrawn, which also keeps
    // side B from being analysed.
    if (!labels.bottomFound && !labels.leftFound && !labels.rightFound) {
        r->FoundHealthTarget = 0;
        return ENGINE_OK;
    }
    r->FoundHealthTarget = 1;
    r->AnalysisStatus = 0;
    r->DataValidStatus = 0;
    // All three labels are needed to bound the measurement. The bits added below narrow down the
    // cause, and several can be set together.
    if (!labels.bottomFound || !labels.leftFound || !labels.rightFound) {
        r->AnalysisStatus = HEALTH_STATUS_LABELS_MISSING;
        // At 200 dpi a portrait page needs 1600 x 2100 pixels. The height is the trimmed one when
        // called from AnalyzeSide.
        const bool portrait = image.width >= int32_t(kLetterShortInches * image.xDpi) &&
                              image.height >= int32_t(kLetterLongInches * image.yDpi);
        const bool landscape = image.height >= int32_t(kLetterShortInches * image.yDpi) &&
                               image.width >= int32_t(kLetterLongInches * image.xDpi);
        if (!portrait && !landscape) r->AnalysisStatus |= HEALTH_STATUS_PAGE_TOO_SMALL;
        if (image.xDpi < s.minDpi || image.yDpi < s.minDpi) r->AnalysisStatus |= HEALTH_STATUS_LOW_DPI;
        return ENGINE_OK;
    }
    HealthWork work;
    work.left = labels.left;
    work.right = labels.right;
    work.height = image.height;
    if ((rc = CHealth_FindThickLines(image, s, first, &work)) < 0) return rc;
    // The limit is half the configured width, halved as an integer before conversion: 80 gives 40.
    // Lines below it skip the roller figures, which keep their initial values, while the two
    // scores are still computed.
    if (work.lineWidth < Units_ToPixels(s.lineWidth / 2, image.xDpi)) {
        r->DataValidStatus |= HEALTH_DATA_LINES_THIN;
    } else if ((rc = CHealth_RollerFigures(s, image.xDpi, labels, &work, r)) < 0) {
        return rc;
    }
    HealthAnalysisRecord rec{};
    // The top label is optional; without it the analysis starts at row 0. A bottom label that is
    // not below the top row is replaced by the last row, so the range does not turn upside down.
    rec.topRow = labels.topFound ? labels.top : 0;
    rec.bottomRow = labels.bottom > rec.topRow ? labels.bottom : image.height - 1;
    rec.leftColumn = labels.left;
    rec.rightColumn = labels.right;
    if ((rc = Hist_Analyze(image, first.threshold, &rec)) < 0) return rc;
    int32_t spread = 0;
    // The channel with the widest range of background levels decides: a gray image has one channel
    // to look at, others three.
    for (int k = 0; k < (image.bits == 8 ? 1 : 3); ++k) spread = std::max(spread, rec.maxBright[k] - rec.minBright[k]);
    r->Uniformity = CHealth_UniformityScore(s, spread);
    r->Clarity = CHealth_ClarityScore(s, image.xDpi, rec.flaggedColumns, image.width);
    return ENGINE_OK;
}

// Resolution, size and stride are tested before Image_IsValid so that each problem gets its own
// status. Passing it guarantees positive dimensions and resolution, which the row reads and inch
// limits elsewhere rely on.
EngineStatus CHealth_CheckImage(EngineImage image) {
    if (image.xDpi <= 0 || image.yDpi <= 0) return ENGINE_BAD_RESOLUTION;
    if (image.width <= 0 || image.height <= 0) return ENGINE_BAD_SIZE;
    // Computed in 64 bits so that wide images cannot overflow. A 1-bit row of 1700 pixels needs a
    // stride of 213, since 212 bytes hold only 1696; with three channels it needs 5100.
    const bool tooNarrow = image.bits == 1 ? int64_t(image.width) > 8 * int64_t(image.stride)
                                           : int64_t(image.channels) * image.width > image.stride;
    if (tooNarrow) return ENGINE_STRIDE_TOO_SMALL;
    return Image_IsValid(image) ? ENGINE_OK : ENGINE_BAD_ARGUMENT;
}

// Starts at 100 and loses uniformityScaler tenths of a point per level above the healthy
// difference. With scaler 20 and healthy difference 0, a difference of 10 scores 80, and 50 or
// more scores 0.
int32_t CHealth_UniformityScore(const HealthSettings& s, int32_t difference) {
    const int64_t t = std::max<int64_t>(0, int64_t(difference) - s.healthyBkgDiff);
    const int64_t loss = s.uniformityScaler * t / 10;
    return loss <= 100 ? int32_t(100 - loss) : 0;
}

// Scales the streak count to a 12-inch width, so that pages of different width and resolution
// compare. At 300 dpi, 17 streaks over 2550 pixels give 300 * 17 * 12 / 2550 = 24, which scores 76
// with scaler 1 and no streaks allowed. Counts within the healthy number cost nothing, and the
// score does not fall below 0.
int32_t CHealth_ClarityScore(const HealthSettings& s, int32_t xDpi, int32_t streaks, int32_t width) {
    if (width <= 0) return 0;
    const int64_t u = int64_t(xDpi) * streaks * 12 / width - s.healthyStreaks;
    return int32_t(std::max<int64_t>(0, 100 - int64_t(s.clarityScaler) * std::max<int64_t>(0, u)));
}
