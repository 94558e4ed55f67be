// CBlkPage.cpp: blank-page detection: is a side of the sheet empty?
//
//   CBlkPage_Enable, CBlkPage_LoadSettings, CBlkPage_SaveResults   store side
//   CBlkPage_DetectBlankPage, CBlkPage_TestSide                    the test
//
// A side is examined inside its page outline moved inwards by a margin (the
// step-in). The page is covered by one-inch cells at half-inch steps: each
// content pixel and each content run (a run of at least the minimum length)
// is added to the four cells that hold its half-inch block, and the side is
// not blank as soon as one cell holds more pixels or more runs than allowed
// (450 pixels and 75 runs of two pixels an inch at 300 dpi by default). On
// a bitonal page content is black, read a byte at a time through tables of
// zero-bit counts and run ends; a page mostly black is read with its colours
// swapped. On a gray or colour page content is every pixel whose level
// (in steps of 8) differs from the page's own paper colour by the colour
// edge or more. Punch holes and the scanner background can be painted out
// first, and marks near the corners ignored.
//
// A wrong "blank" deletes a page, so the limits keep their exact defaults
// and every check stops at the first cell over its limit. The show-through
// test of a duplex sheet is not run by this module: with both sides not
// blank each stays not blank, the safe answer.
#include "engine/cleanup/CBlkPage.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/core/frame/AttributeStore.h"
#include "engine/core/frame/EngineImage.h"
#include "engine/core/frame/Mem.h"
#include "engine/core/modules/ModuleStore.h"
#include "engine/core/toolkit/ComponentFilters.h"
#include "engine/core/toolkit/Draw.h"
#include "engine/core/toolkit/Geom.h"
#include "engine/core/toolkit/PageRoutines.h"
#include "engine/core/toolkit/Region.h"

namespace {

// Remembered between pages by the enable test; 999 means "none seen yet".
constexpr int32_t kNothingSeen = 999;
int32_t g_lastSensitivity = kNothingSeen;
int32_t g_lastHoleOption = kNothingSeen;

constexpr int32_t kBaseDpi = 300;             // settings are pixels at 300 dpi
constexpr int32_t kNeutralSensitivity = 128;
constexpr int32_t kCentralHalfWindow = 200;   // pixels each side of the page centre
constexpr int32_t kHoleWhite = 247;           // any non-zero value paints 1-bit white
constexpr int32_t kHoleGrowthPercent = 8;     // hole discs grow by 8 % of an inch
constexpr int32_t kHistStep = 8;              // page colour sampled every 8th pixel
constexpr int32_t kHistBins = 32;

EngineStatus SideStores(int32_t store, int32_t* data, int32_t* settings) {
    EngineStatus rc = Attr_SideDataStore(store, ATTR_SIDE_CURRENT, data);
    if (rc < 0) return rc;
    return Attr_SideSettingsStore(store, ATTR_SIDE_CURRENT, settings);
}

// field + trunc(d x scaler), at least 0.
int32_t Scaled(int32_t field, int32_t d, double scaler) {
    const int32_t v = field + int32_t(std::trunc(double(d) * scaler));
    return v < 0 ? 0 : v;
}

int32_t AtDpi(int32_t value, int32_t dpi) { return int32_t(int64_t(value) * dpi / kBaseDpi); }

bool TetragonInOrder(const Tetragon& t) {
    return t.tlY < t.blY && t.trY < t.brY && t.blX < t.brX && t.tlX < t.trX;
}

EngineStatus CheckSide(EngineImage image, const Tetragon& t) {
    if (image.xDpi < 1 || image.yDpi < 1) return -3;
    if (image.width < 1 || image.height < 1) return -4;
    if (!TetragonInOrder(t)) return ENGINE_BAD_ARGUMENT;
    if (!Image_IsValid(image)) return ENGINE_BAD_ARGUMENT;
    return ENGINE_OK;
}

// The inner page area: the tetragon moved inwards by the inset, and its rows.
struct InnerArea {
    Tetragon t;
    int32_t inset;
    int32_t top;
    int32_t bottom;
};

InnerArea MakeInnerArea(const Tetragon& page, EngineImage image, int32_t stepIn) {
    InnerArea a{};
    const double s = (page.blX - page.tlX) / (page.blY - page.tlY);
    a.inset = int32_t(std::trunc(std::sqrt(1.0 + s * s) * double(stepIn) * image.xDpi / kBaseDpi));
    a.t = page;
    Tetra_Offset(double(a.inset), &a.t);
    a.top = int32_t(std::trunc(std::max(double(a.inset), std::min(a.t.tlY, a.t.trY))));
    a.bottom = int32_t(std::trunc(std::min(double(image.height - a.inset), std::max(a.t.blY, a.t.brY))));
    a.top = std::max(a.top, 0);
    a.bottom = std::min(a.bottom, image.height);
    return a;
}

// Columns examined on row y; false when the row is skipped.
bool RowSpan(const InnerArea& a, int32_t width, int32_t y, int32_t* left, int32_t* right) {
    int32_t l, r;
    Tetra_RowRange(y, a.t, &l, &r);
    if (l > width || r < 0) return false;
    l = std::max(l, a.inset);
    r = std::min(r, width - a.inset - 1);
    if (l >= r - a.inset) return false;
    *left = l;
    *right = r;
    return true;
}

// Two grids of one-inch cells (four half-inch blocks each) and their limits.
class CellGrid {
public:
    bool Init(const EngineImage& image, int64_t limit) {
        // Half an inch, at least one pixel so that tiny resolutions still divide.
        h_ = std::max(1, image.xDpi / 2);
        cols_ = image.width / h_ + 2;
        rows_ = image.height / h_ + 2;
        limit_ = limit;
        cells_ = PoolArray<int32_t>::Zeroed(size_t(cols_) * size_t(rows_));
        return bool(cells_);
    }
    // Adds amount to the four cells holding (x, y); true once one exceeds the limit.
    bool Add(int32_t x, int32_t y, int32_t amount) {
        const int32_t r = std::clamp(y / h_, 0, rows_ - 2);
        const int32_t c = std::clamp(x / h_, 0, cols_ - 2);
        int32_t* base = cells_.get() + size_t(r) * cols_ + c;
        int32_t* const four[4] = {base, base + 1, base + cols_, base + cols_ + 1};
        for (int32_t* cell : four) {
            *cell += amount;
            if (*cell > limit_) return true;
        }
        return false;
    }

private:
    PoolArray<int32_t> cells_;
    int32_t h_ = 1, cols_ = 0, rows_ = 0;
    int64_t limit_ = 0;
};

// Within one inch of a corner of the moved outline.
struct Corners {
    int32_t x[4], y[4];
    int64_t reach2;
    explicit Corners(const Tetragon& t, int32_t dpi) {
        const double cx[4] = {t.tlX, t.trX, t.blX, t.brX}, cy[4] = {t.tlY, t.trY, t.blY, t.brY};
        for (int i = 0; i < 4; ++i) {
            x[i] = int32_t(std::trunc(cx[i]));
            y[i] = int32_t(std::trunc(cy[i]));
        }
        reach2 = int64_t(dpi) * dpi;
    }
    bool Near(int32_t px, int32_t py) const {
        for (int i = 0; i < 4; ++i) {
            const int64_t dx = px - x[i], dy = py - y[i];
            if (dx * dx + dy * dy <= reach2) return true;
        }
        return false;
    }
};

// The four byte tables of the bitonal test (0 bits black, most significant bit first).
struct ByteTables {
    uint8_t zeros[256], lead[256], trail[256], inner[256];
    explicit ByteTables(int32_t minRun) {
        for (int b = 0; b < 256; ++b) {
            int z = 0;
            for (int i = 0; i < 8; ++i) z += ((b >> i) & 1) == 0;
            zeros[b] = uint8_t(z);
            int l = 0;
            while (l < 8 && ((b >> (7 - l)) & 1) == 0) ++l;
            lead[b] = uint8_t(l);
            int t = 0;
            while (t < 8 && ((b >> t) & 1) == 0) ++t;
            trail[b] = uint8_t(t);
            // Zero runs bounded by one bits on both sides.
            int runs = 0, len = 0;
            bool seenOne = false;
            for (int i = 7; i >= 0; --i) {
                if ((b >> i) & 1) {
                    if (seenOne && len >= minRun) ++runs;
                    seenOne = true;
                    len = 0;
                } else {
                    ++len;
                }
            }
            inner[b] = uint8_t(runs);
        }
    }
};

void PaintHoles(EngineImage* image, const HolesInfo* holes, const uint8_t* bgr) {
    if (holes == nullptr) return;
    const int32_t count = std::clamp(holes->count, 0, HOLES_MAX);
    const int32_t grow = image->xDpi * kHoleGrowthPercent / 100;
    for (int32_t i = 0; i < count; ++i) {
        const HoleRecord& h = holes->holes[i];
        if (h.kind != 1 && h.kind != 2) continue;
        if (h.size < 0) continue;
        Draw_FillDisc(image, h.centerX, h.centerY, h.size + grow, bgr[2], bgr[1], bgr[0], 0, 0, 0);
    }
}

EngineStatus TestBitonal(const BlkPageSettings* s, const Tetragon& page, EngineImage* image,
                         const HolesInfo* holes, int32_t* blank) {
    const int32_t xres = image->xDpi;
    if (s->ignoreHoles) {
        const uint8_t white[3] = {kHoleWhite, kHoleWhite, kHoleWhite};
        PaintHoles(image, holes, white);
    }
    if (s->despeckSize >= 1 || s->despeckThickness >= 1 || s->despeckLength >= 1) {
        EngineStatus rc = Bits_FilterComponents(image, s->despeckThickness, s->despeckLength, s->despeckLength,
                                                s->despeckThickness, s->despeckSize, s->despeckSize, 1);
        if (rc < 0) return rc;
    }
    const int32_t minRun = std::max(1, AtDpi(s->run, xres));
    const ByteTables tab(minRun);
    const InnerArea a = MakeInnerArea(page, *image, s->stepIn);
    const int32_t width = image->width;
    const int32_t lastByte = (width - 1) / 8;

    // Central window: a page full of one colour is not blank whatever its grid says,
    // and the minority colour decides which bits are content.
    const int32_t mid = (a.top + a.bottom) / 2;
    int64_t zeros = 0, bits = 0;
    {
        int32_t l, r;
        Tetra_RowRange(std::clamp(mid, 0, image->height - 1), a.t, &l, &r);
        const int32_t mc = (l + r) / 2;
        const int32_t c0 = std::clamp(std::max(mc - kCentralHalfWindow, l), 0, width - 1);
        const int32_t c1 = std::clamp(std::min(mc + kCentralHalfWindow, r), 0, width - 1);
        const int32_t r0 = std::max(std::max(mid - kCentralHalfWindow, a.top), 0);
        const int32_t r1 = std::min(std::min(mid + kCentralHalfWindow, a.bottom), image->height - 1);
        if (l <= r && c0 <= c1) {
            for (int32_t y = r0; y <= r1; ++y) {
                const uint8_t* row = image->rows[y];
                for (int32_t b = c0 / 8; b <= c1 / 8; ++b) zeros += tab.zeros[row[b]];
                bits += 8 * int64_t(c1 / 8 - c0 / 8 + 1);
            }
        }
    }
    const int64_t ones = bits - zeros;
    if (std::min(zeros, ones) > s->minCountBlack) {
        *blank = 0;
        return ENGINE_OK;
    }
    const uint8_t flip = ones > zeros ? 0x00 : 0xFF;

    CellGrid content, edges;
    const int64_t tBlack = (int64_t(xres) * s->minCountBlack / kBaseDpi) * xres / kBaseDpi;
    const int64_t tEdge = int64_t(xres) * s->minCountEdge / kBaseDpi;
    if (!content.Init(*image, tBlack) || !edges.Init(*image, tEdge)) return Engine_Error(ENGINE_NO_MEMORY);
    *blank = 1;
    if (a.top >= a.bottom) return ENGINE_OK;
    const Corners corners(a.t, xres);

    for (int32_t y = a.top; y < a.bottom; ++y) {
        int32_t left, right;
        if (!RowSpan(a, width, y, &left, &right)) continue;
        const uint8_t* row = image->rows[y];
        const int32_t b0 = left / 8, b1 = std::min(right / 8, lastByte);
        int32_t p = 0;
        bool hit = false;
        for (int32_t b = b0; b <= b1 && !hit; ++b) {
            const uint8_t v = uint8_t(row[b] ^ flip);
            const int32_t x = 8 * b + 4;
            const bool corner = s->ignoreCorners && corners.Near(x, y);
            if (!corner && tab.zeros[v] != 0) hit = content.Add(x, y, tab.zeros[v]);
            if (hit) break;
            if (v == 0xFF) {
                if (p >= minRun) {
                    hit = edges.Add(x, y, 1);
                    p = 0;
                }
            } else if (v == 0x00) {
                if (!corner) p += 8;
            } else {
                if (!(p <= 0 && corner) && tab.lead[v] + p >= minRun) hit = edges.Add(x, y, 1);
                if (!corner) {
                    if (!hit && tab.inner[v] != 0) hit = edges.Add(x, y, tab.inner[v]);
                    p = tab.trail[v];
                } else {
                    p = 0;
                }
            }
        }
        if (!hit && p >= minRun) hit = edges.Add(8 * (b1 + 1) + 4, y, 1);
        if (hit) {
            *blank = 0;
            return ENGINE_OK;
        }
    }
    return ENGINE_OK;
}

EngineStatus TestGrayColor(const BlkPageSettings* s, const Tetragon& page, EngineImage* image,
                           EngineImage mask, const HolesInfo* holes, int32_t* blank) {
    const int32_t xres = image->xDpi;
    uint8_t colour[3] = {0, 0, 0};
    EngineStatus rc = Hist_ColorCubeInTetragon(*image, page, double(s->stepIn), kHistStep, kHistBins, colour);
    if (rc < 0) return rc;
    if (s->scannerBkgDetect == 1 && mask.rows != nullptr) Page_FillScannerBackground(mask, colour, image);

    CellGrid content, edges;
    const int64_t tBlack = (int64_t(xres) * s->minCountBlack / kBaseDpi) * xres / kBaseDpi;
    const int64_t tEdge = int64_t(xres) * s->minCountEdge / kBaseDpi;
    if (!content.Init(*image, tBlack) || !edges.Init(*image, tEdge)) return Engine_Error(ENGINE_NO_MEMORY);
    const int32_t minRun = std::max(1, AtDpi(s->run, xres));
    const InnerArea a = MakeInnerArea(page, *image, s->stepIn);
    if (s->ignoreHoles) PaintHoles(image, holes, colour);

    *blank = 1;
    if (a.top >= a.bottom) return ENGINE_OK;
    const Corners corners(a.t, xres);
    const int32_t n = image->bits == 8 ? 1 : image->channels;
    const int32_t compared = image->bits == 8 ? 1 : 3;
    const int32_t edge = s->colorEdge;
    int32_t ref[3];
    for (int i = 0; i < 3; ++i) ref[i] = colour[i] >> 3;
    for (int32_t y = a.top; y < a.bottom; ++y) {
        int32_t left, right;
        if (!RowSpan(a, image->width, y, &left, &right)) continue;
        const uint8_t* px = image->rows[y] + size_t(left) * n;
        int32_t p = 0;
        for (int32_t x = left; x <= right; ++x, px += n) {
            bool background = true;
            for (int i = 0; i < compared; ++i)
                if (std::abs((px[i] >> 3) - ref[i]) >= edge) background = false;
            bool hit = false;
            if (background) {
                if (p >= minRun) {
                    hit = edges.Add(x, y, 1);
                    p = 0;
                }
            } else if (!(s->ignoreCorners && corners.Near(x, y))) {
                hit = content.Add(x, y, 1);
                ++p;
            }
            if (hit) {
                *blank = 0;
                return ENGINE_OK;
            }
        }
    }
    return ENGINE_OK;
}

}  // namespace

EngineStatus CBlkPage_Enable(int32_t store, int32_t* enabled) {
    if (enabled == nullptr) return Engine_Error(ENGINE_BAD_ARGUMENT);
    *enabled = 0;
    int32_t data = 0, settings = 0;
    EngineStatus rc = SideStores(store, &data, &settings);
    if (rc < 0) return rc;
    int32_t detectOnly = 0;
    if ((rc = module_store::ReadInt(settings, "ZMT.Blank.Page.Detect.Only", 0, &detectOnly)) < 0) return rc;
    if ((rc = module_store::SetInt(settings, "ZMT.Blank.Page.Is.Detect.Only", detectOnly)) < 0) return rc;
    int32_t deletion = 0;
    if ((rc = module_store::ReadInt(data, "ZMT.Blank.Page.Deletion.Enable", 0, &deletion)) < 0) return rc;
    if (deletion == 0) {
        g_lastSensitivity = kNothingSeen;
        g_lastHoleOption = kNothingSeen;
        for (const char* key : {"ZMT.Blank.Page.Is.Blank", "ZMT.Blank.Page.Is.Detect.Only",
                                "CBlkPage.Blank_Page_Detection_Done.Bool"})
            if ((rc = module_store::SetInt(settings, key, 0)) < 0) return rc;
        return ENGINE_OK;
    }
    bool changed = false;
    int32_t sensitivity = 0, ignoreHoles = 0, fillHoles = 0;
    if ((rc = module_store::ReadInt(data, "ZMT.Blank.Page.Content.Sensitivity", kNeutralSensitivity,
                                    &sensitivity)) < 0)
        return rc;
    if (sensitivity != g_lastSensitivity) {
        changed = true;
        g_lastSensitivity = sensitivity;
    }
    if ((rc = module_store::ReadInt(data, "ZMT.Ignore.Holes.Enable", 0, &ignoreHoles)) < 0) return rc;
    if ((rc = module_store::ReadInt(data, "ZMT.Fill.Holes.Enable", 0, &fillHoles)) < 0) return rc;
    const int32_t holeOption = (ignoreHoles != 0 || fillHoles != 0) ? 1 : 0;
    if (holeOption != g_lastHoleOption) {
        changed = true;
        g_lastHoleOption = holeOption;
    }
    int32_t done = 0, hardware = 0;
    if ((rc = module_store::ReadInt(data, "CBlkPage.Blank_Page_Detection_Done.Bool", 0, &done)) < 0) return rc;
    if ((rc = module_store::ReadInt(data, "SystemConfig.ZMTHardwareAvailable", 0, &hardware)) < 0) return rc;
    *enabled = (done == 0 || changed || hardware != 0) ? 1 : 0;
    return ENGINE_OK;
}

EngineStatus CBlkPage_LoadSettings(int32_t store, int32_t scannerBkgBlack, BlkPageSettings* s) {
    if (s == nullptr) return Engine_Error(ENGINE_BAD_ARGUMENT);
    std::memset(s, 0, sizeof *s);
    int32_t data = 0;
    EngineStatus rc = Attr_SideDataStore(store, ATTR_SIDE_CURRENT, &data);
    if (rc < 0) return rc;
    struct IntKey { const char* key; int32_t fallback; int32_t* field; };
    const IntKey ints[] = {
        {"CBlkPage.Scanner_Bkg_Detect.Bool", 0, &s->scannerBkgDetect},
        {"CBlkPage.Scanner_Bkg_Diff.Int", 64, &s->scannerBkgDiff},
        {"CBlkPage.Scanner_Bkg_Fill_Dist.Int", 16, &s->scannerBkgFillDist},
        {"CBlkPage.Scanner_Bkg_Picture_Reject_Coe.Int", 225, &s->scannerBkgPictureReject},
        {"ZMT.Blank.Page.Detect.Bleed.Through", 1, &s->bleedThrough},
        {"CBlkPage.Ignore_Corners.Bool", 0, &s->ignoreCorners},
        {"CBlkPage.Despeck_Size.Int", 0, &s->despeckSize},
        {"CBlkPage.Despeck_Thickness.Int", 0, &s->despeckThickness},
        {"CBlkPage.Despeck_Length.Int", 0, &s->despeckLength},
        {"CBlkPage.Min_Count_Edge.Int", 75, &s->minCountEdge},
        {"CBlkPage.Min_Count_Black.Int", 450, &s->minCountBlack},
        {"CBlkPage.Step_In.Int", 50, &s->stepIn},
        {"CBlkPage.Run.Int", 2, &s->run},
        {"CBlkPage.Color_Edge.Int", 7, &s->colorEdge},
        {"CBlkPage.Scanner_Bkg_Thr.Int", 16, &s->scannerBkgThr},
        {"CBlkPage.Page_Bkg_Thr.Int", 24, &s->pageBkgThr},
        {"CBlkPage.Page_Color_Edge_Thr.Int", 24, &s->pageColorEdgeThr},
        {"CBlkPage.Bright_Thr.Int", 232, &s->brightThr},
        {"CBlkPage.X_Look_Dist_1.Int", 24, &s->lookDist1},
        {"CBlkPage.X_Look_Dist_2.Int", 45, &s->lookDist2},
        {"CBlkPage.Match_Block_Width.Int", 30, &s->matchBlockWidth},
        {"CBlkPage.Match_Block_Height.Int", 150, &s->matchBlockHeight},
        {"CBlkPage.Min_Block_Count.Int", 108, &s->minBlockCount},
        {"CBlkPage.Max_Speck_Size.Int", 18, &s->maxSpeckSize},
        {"CBlkPage.BT_Edge_Thr.Int", 8, &s->btEdgeThr},
        {"CBlkPage.BT_Gray_Thr.Int", 32, &s->btGrayThr},
        {"CBlkPage.BT_Radius.Int", 6, &s->btRadius},
    };
    for (const IntKey& k : ints)
        if ((rc = module_store::ReadInt(data, k.key, k.fallback, k.field)) < 0) return rc;
    if (scannerBkgBlack == 0) s->scannerBkgDetect = 0;
    int32_t ignoreHoles = 0, fillHoles = 0;
    if ((rc = module_store::ReadInt(data, "ZMT.Ignore.Holes.Enable", 0, &ignoreHoles)) < 0) return rc;
    if ((rc = module_store::ReadInt(data, "ZMT.Fill.Holes.Enable", 0, &fillHoles)) < 0) return rc;
    s->ignoreHoles = (ignoreHoles != 0 || fillHoles != 0) ? 1 : 0;
    if ((rc = module_store::ReadDouble(data, "CBlkPage.Max_Stretch_Factor.Double", 0.02, &s->maxStretchFactor)) < 0)
        return rc;

    int32_t sensitivity = kNeutralSensitivity;
    if ((rc = module_store::ReadInt(data, "ZMT.Blank.Page.Content.Sensitivity", kNeutralSensitivity,
                                    &sensitivity)) < 0)
        return rc;
    struct Scaler { const char* key; double fallback; double value; };
    Scaler sc[] = {
        {"CBlkPage.Pos_Min_Count_Edge_Scaler.Double", -45.0 / 127, 0},
        {"CBlkPage.Neg_Min_Count_Edge_Scaler.Double", -125.0 / 127, 0},
        {"CBlkPage.Pos_Min_Count_Black_Scaler.Double", -270.0 / 127, 0},
        {"CBlkPage.Neg_Min_Count_Black_Scaler.Double", -1100.0 / 127, 0},
        {"CBlkPage.Max_Speck_Size_Scaler.Double", -12.0 / 127, 0},
        {"CBlkPage.Color_Edge_Scaler.Double", 0, 0},
        {"CBlkPage.Scanner_Bkg_Thr_Scaler.Double", 0, 0},
        {"CBlkPage.Page_Bkg_Thr_Scaler.Double", 0, 0},
        {"CBlkPage.Page_Color_Edge_Thr_Scaler.Double", 0, 0},
        {"CBlkPage.Bright_Thr_Scaler.Double", 0, 0},
        {"CBlkPage.Bt_Edge_Thr_Scaler.Double", 0, 0},
        {"CBlkPage.Bt_Gray_Thr_Scaler.Double", 0, 0},
        {"CBlkPage.Bt_Radius_Scaler.Double", 0, 0},
    };
    for (Scaler& k : sc)
        if ((rc = module_store::ReadDouble(data, k.key, k.fallback, &k.value)) < 0) return rc;
    const int32_t d = sensitivity - kNeutralSensitivity;
    const bool below = sensitivity < kNeutralSensitivity;
    s->minCountEdge = Scaled(s->minCountEdge, d, below ? sc[1].value : sc[0].value);
    s->minCountBlack = Scaled(s->minCountBlack, d, below ? sc[3].value : sc[2].value);
    int32_t* const rest[] = {&s->maxSpeckSize, &s->colorEdge, &s->scannerBkgThr, &s->pageBkgThr,
                             &s->pageColorEdgeThr, &s->brightThr, &s->btEdgeThr, &s->btGrayThr,
                             &s->btRadius};
    for (int i = 0; i < 9; ++i) *rest[i] = Scaled(*rest[i], d, sc[4 + i].value);
    return ENGINE_OK;
}

EngineStatus CBlkPage_TestSide(const BlkPageSettings* s, Tetragon page, EngineImage* image,
                               const HolesInfo* holes, int32_t* blank) {
    if (s == nullptr || image == nullptr || blank == nullptr) return Engine_Error(ENGINE_BAD_ARGUMENT);
    *blank = 0;
    EngineStatus rc = CheckSide(*image, page);
    if (rc != ENGINE_OK) return rc;
    ImageOwner mask;
    if (s->scannerBkgDetect == 1 && image->bits > 1) {
        const int32_t diff = std::min(s->scannerBkgDiff, 4 * s->colorEdge);
        const uint8_t median[3] = {s->scannerMedian.blue, s->scannerMedian.green, s->scannerMedian.red};
        uint8_t low[3], high[3];
        for (int i = 0; i < 3; ++i) {
            low[i] = uint8_t(std::max(0, median[i] - diff));
            high[i] = uint8_t(std::min(255, median[i] + diff));
        }
        rc = Page_ScannerBackgroundMask(1, s->scannerBkgFillDist, *image, low, high, s->scannerBkgPictureReject,
                                        mask.get());
        if (rc < 0) return rc;
    }
    if (image->bits == 1) return TestBitonal(s, page, image, holes, blank);
    return TestGrayColor(s, page, image, *mask, holes, blank);
}

EngineStatus CBlkPage_DetectBlankPage(int32_t mode, const BlkPageSettings* s1, Tetragon page1,
                                      EngineImage image1, const HolesInfo* holes1, int32_t* blank1,
                                      const BlkPageSettings* s2, Tetragon page2, EngineImage image2,
                                      const HolesInfo* holes2, int32_t* blank2) {
    if (s1 == nullptr || blank1 == nullptr) return Engine_Error(ENGINE_BAD_ARGUMENT);
    *blank1 = 0;
    const bool both = mode == MODULE_BOTH_SIDES;
    if (both) {
        if (s2 == nullptr || blank2 == nullptr) return Engine_Error(ENGINE_BAD_ARGUMENT);
        *blank2 = 0;
    }
    EngineStatus rc = CheckSide(image1, page1);
    if (rc != ENGINE_OK) return rc;
    ImageOwner copy1;
    rc = Image_Duplicate(image1, copy1.get());
    if (rc < 0) return rc;
    rc = CBlkPage_TestSide(s1, page1, copy1.get(), holes1, blank1);
    if (rc < 0 || !both) return rc;
    if ((rc = CheckSide(image2, page2)) != ENGINE_OK) return rc;
    ImageOwner copy2;
    if ((rc = Image_Duplicate(image2, copy2.get())) < 0) return rc;
    return CBlkPage_TestSide(s2, page2, copy2.get(), holes2, blank2);
}

EngineStatus CBlkPage_SaveResults(int32_t store, int32_t blank) {
    return module_store::SetInt(store, "ZMT.Blank.Page.Is.Blank", blank);
}
