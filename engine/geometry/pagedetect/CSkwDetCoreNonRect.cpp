// CSkwDetCoreNonRect.cpp: the non-rectangular page model, one pass of the
// page model's scan loop at a time.
//
//   Pass          CSkwDet_NonRectangularPass
//   Side trust    CSkwDet_CoverageDistrust, CSkwDet_OneInchDistrust
//   Built sides   CSkwDet_SyntheticSidePoints
//
// A page photographed at an angle, or pressed unevenly under the lid, is a
// quadrilateral whose sides need not be parallel, and a bent sheet has
// curved sides. Each side is fitted on its own, straight (a robust line fit
// to its smooth points inside the image, keeping a quarter of them), and,
// with curved fits on, refitted as a parabola through the points within
// 0.08 inch of that line when the kept points reach along 65 % of the side.
// A side is trusted only when its fit holds and its neighbours' points do
// not run past its corners by more than the camera margin (a side that
// stops short of them belongs to something else: a shadow, a tab, the hand
// holding the page), and when the page it makes is more than an inch wide
// and high. On a photograph, a side whose neighbours run past it by less
// than the shadow allowance must show a step in brightness (else it is the
// ends of text lines inside a page lying at the photograph's border); a
// page whose corners lie more than an inch beyond the image is none. While
// a side is not trusted and its pair can still be scanned finer, the pair
// is rescanned; once its step is at the least step, the page is completed
// from the trusted sides by a corner model, which places the missing sides
// a margin inside the image, and those sides get evenly spaced synthetic
// points so that the later steps see a whole page.
//
// A complete page whose corner angles differ from right angles by more than
// the rectangularisation threshold is reported as deformed: its deformation
// angle, its four side curves, its corners as the crop, the upright (or
// turned) rectangle of the same area it is straightened into, and the edge
// points carried onto that rectangle by their side coordinates. The
// rectangle fit of the scan loop then runs on the carried points for the
// skew angle. A page at or under the threshold is left to the rectangle fit
// alone. The corner angles come from fitted lines a few hundred pixels long,
// so on a clean scan the deformation angle is good to about 0.1 degree.
#include <algorithm>
#include <cmath>
#include <iterator>

#include "engine/core/base/Mem.h"
#include "engine/geometry/pagedetect/CSkwDetCore.h"
#include "engine/geometry/pagedetect/CSkwDetCropFallback.h"
#include "engine/geometry/pagedetect/CSkwDetGeometry.h"
#include "engine/geometry/pagedetect/CSkwDetCornerModels.h"
#include "engine/geometry/pagedetect/CSkwDetEdgeFilters.h"
#include "engine/geometry/pagedetect/CSkwDetQuad.h"
#include "engine/geometry/pagedetect/CSkwDetSideFits.h"
#include "engine/geometry/pagedetect/CSkwDetNonRect.h"

namespace {

// The side tolerances of the edge record, widened by half for single sides.
constexpr double kToleranceFactor = 1.5;
// The fit box keeps points this far inside the image borders, pixels
// (points at the border are the border, not the page).
constexpr int32_t kFitBoxMarginX = 4;
constexpr int32_t kFitBoxMarginY = 2;
// A curved refit is kept when its points reach along this share of the side.
constexpr double kRefitCoverage = 0.65;
// Damping of the reference slopes: sides built across two trusted ones keep
// their full direction, two adjacent trusted sides turn the built sides half
// way, one trusted side builds axis-parallel sides.
constexpr CornerModelDamping kCornerDamping{0.0, 0.5, 1.0};
// The shadow allowance is set in 1/200 inch.
constexpr int64_t kShadowUnitsPerInch = 200;
// A deformation needs the page's own edges on this many sides.
constexpr int32_t kLeastEdgeSides = 3;

enum Step : int32_t {
    STEP_PARTIAL,      // complete the page with a corner model
    STEP_COMPLETE,     // the four sides stand: test and report the page
    STEP_INCOMPLETE,   // no page from this pass
    STEP_HAND_BACK,    // a deformed page was reported
};

bool Vertical(int32_t side) { return side == NONRECT_LEFT || side == NONRECT_RIGHT; }

// A double held into [0, limit] and truncated (NaN gives 0).
int32_t HeldTrunc(double v, int32_t limit) {
    if (!(v > 0.0)) return 0;
    return v >= limit ? limit : static_cast<int32_t>(v);
}

// v + 0.5 truncated, held inside the int range.
int32_t RoundedInt(double v) {
    constexpr double kLimit = 2147483647.0;
    const double r = v + 0.5;
    if (!(r > -kLimit)) return r < 0.0 ? -2147483647 : 0;
    return r >= kLimit ? 2147483647 : static_cast<int32_t>(r);
}

struct Model {
    NonRectPass* p;
    const PageDetectSettings& s;
    const CorePageOutputs& out;
    EdgeFitRecord* main;
    int32_t W, H;
    double xDpi, yDpi;
    FitBox box;
    int32_t ok[4];
    double tol[4];
    bool lrAtLeast, tbAtLeast;   // the pair's step is at most the least step
    // Integer point lists: one for the vertical fits, one each for the top
    // and the bottom (their counts kept for the refits), and the backups
    // of a horizontal refit.
    int32_t *vx, *vy, *tx, *ty, *bx, *by, *backX, *backY;
    int32_t topSelected = 0, bottomSelected = 0;

    EdgePoint* Points(int32_t side) const { return main->Points(side); }
    int32_t* Count(int32_t side) const { return &main->Count(side); }
    int32_t Capacity(int32_t side) const { return main->Capacity(side); }
    int32_t* Xs(int32_t side) const { return side == NONRECT_TOP ? tx : side == NONRECT_BOTTOM ? bx : vx; }
    int32_t* Ys(int32_t side) const { return side == NONRECT_TOP ? ty : side == NONRECT_BOTTOM ? by : vy; }
    int32_t* Selected(int32_t side) { return side == NONRECT_TOP ? &topSelected : &bottomSelected; }
    bool AllTrusted() const { return ok[0] && ok[1] && ok[2] && ok[3]; }
    bool LrDoubtful() const { return !ok[NONRECT_LEFT] || !ok[NONRECT_RIGHT]; }
    bool TbDoubtful() const { return !ok[NONRECT_TOP] || !ok[NONRECT_BOTTOM]; }
};

// Whether the hand-back will ask for a pair to be rescanned.
bool RescanFollows(const Model& m) {
    return *m.p->scanLr != 0 || *m.p->scanTb != 0 || (m.LrDoubtful() && !m.lrAtLeast) ||
           (m.TbDoubtful() && !m.tbAtLeast);
}

// Straight fit of one side into the edge record (its flag and curve), then
// into the model's flag, work curve and saved curve.
EngineStatus FitSide(Model& m, int32_t side) {
    SideCurve* curve = &m.main->curves[side];
    curve->a = 0.0;
    int32_t* flag = &m.main->sideFlags[side];
    const EngineStatus st =
        Vertical(side)
            ? CSkwDet_FitVerticalSide(m.box, m.tol[side], *m.Count(side), m.Points(side), m.vx, m.vy, flag, curve)
            : CSkwDet_FitHorizontalSide(m.box, m.tol[side], *m.Count(side), m.Points(side), m.Xs(side), m.Ys(side),
                                        m.Selected(side), flag, curve);
    return st < 0 ? Engine_Error(st) : ENGINE_OK;
}

// A side's flag and straight curve as the edge record holds them.
void TakeSide(Model& m, int32_t side) {
    m.ok[side] = m.main->sideFlags[side] == 1 ? 1 : 0;
    m.p->work[side] = m.main->curves[side];
    m.p->saved[side] = m.p->work[side];
}

void Defaults(Model& m) {
    SideCurve* w = m.p->work;
    CSkwDet_DefaultMissingSides(m.W, m.H, m.ok[0], m.ok[1], m.ok[2], m.ok[3], &w[0], &w[1], &w[2], &w[3]);
}

EngineStatus Corners(Model& m, const SideCurve* k) {
    const EngineStatus st = CSkwDet_CornersFromCurves(m.W, m.H, 0, k[0], k[1], k[2], k[3], &m.p->corners);
    return st < 0 ? Engine_Error(st) : ENGINE_OK;
}

// Curved refits of the trusted sides into their saved curves, over the side
// ranges between the current corners; the flags stay.
EngineStatus RefitTrusted(Model& m) {
    const Tetragon& c = m.p->corners;
    const int32_t from[4] = {HeldTrunc(c.tlY, m.H), HeldTrunc(c.trY, m.H), HeldTrunc(c.tlX, m.W),
                             HeldTrunc(c.blX, m.W)};
    const int32_t to[4] = {HeldTrunc(c.blY, m.H), HeldTrunc(c.brY, m.H), HeldTrunc(c.trX, m.W),
                           HeldTrunc(c.brX, m.W)};
    for (int32_t side = 0; side < 4; ++side) {
        if (!m.ok[side]) continue;
        int32_t flag = 0;
        const SideCurve prior = m.p->work[side];
        SideCurve* curve = &m.p->saved[side];
        const EngineStatus st =
            Vertical(side)
                ? CSkwDet_RefitVerticalSide(m.box, prior, from[side], to[side], m.tol[side], m.p->tubeFine,
                                            kRefitCoverage, *m.Count(side), m.Points(side), m.vx, m.vy, &flag, curve)
                : CSkwDet_RefitHorizontalSide(m.box, prior, from[side], to[side], m.tol[side], m.p->tubeFine,
                                              kRefitCoverage, *m.Count(side), m.Points(side), m.backX, m.backY,
                                              m.Xs(side), m.Ys(side), m.Selected(side), &flag, curve);
        if (st < 0) return Engine_Error(st);
    }
    return ENGINE_OK;
}

constexpr int32_t kSideFlags[4] = {PAGE_SIDE_LEFT, PAGE_SIDE_RIGHT, PAGE_SIDE_TOP, PAGE_SIDE_BOTTOM};

// Whether a trusted side shows the page's edge as a step in brightness. A
// gradient work image shows an edge as a ridge, not a step: there every
// trusted side does.
bool ShowsEdgeStep(const Model& m, int32_t side) {
    return m.s.use_image == PAGE_WORK_GRADIENT ||
           CSkwDet_SideEdgeSupport(m.p->image, m.p->corners, kSideFlags[side], m.p->image.xDpi) >=
               PAGE_EDGE_SUPPORT_PERCENT;
}

// The coverage test lets a neighbour's points run past a side by the
// shadow allowance beyond the margin, for a shadow band along the side. On
// a photograph the ends of left-aligned text lines also make a straight
// side inside the page, where the page's own edge lies too near the
// photograph's border to be scanned; the neighbours' points run past it
// too. Such a side is trusted only when it shows a step in brightness, as a
// shadow band or the desk beyond the page does. The number of sides
// distrusted.
int32_t DistrustSidesWithoutStep(Model& m, int32_t margin) {
    if (m.s.Device_Type != ENGINE_DEVICE_CAMERA) return 0;
    int32_t strict[4] = {m.ok[0], m.ok[1], m.ok[2], m.ok[3]};
    if (CSkwDet_CoverageDistrust(m.main, m.p->work, m.tol, m.p->corners, margin, 0, strict) == 0) return 0;
    int32_t n = 0;
    for (int32_t side = 0; side < 4; ++side) {
        if (!m.ok[side] || strict[side] || ShowsEdgeStep(m, side)) continue;
        m.ok[side] = 0;
        ++n;
    }
    return n;
}

// Step: the coverage and one-inch tests of a page whose corners stand.
EngineStatus TestCoverage(Model& m) {
    int64_t shadow = 0;
    if (m.s.Remove_Shadows == 1)
        shadow = std::clamp<int64_t>(static_cast<int64_t>(m.s.Shadow_Dist) * static_cast<int64_t>(m.xDpi) /
                                         kShadowUnitsPerInch,
                                     0, INT32_MAX);
    const int32_t runPast = CSkwDet_CoverageDistrust(m.main, m.p->work, m.tol, m.p->corners,
                                                     m.s.Phone_Camera_Margin, static_cast<int32_t>(shadow), m.ok);
    const int32_t stepless = DistrustSidesWithoutStep(m, m.s.Phone_Camera_Margin);
    if (runPast + stepless > 0) {
        m.p->modelComplete = 0;
        Defaults(m);
        const EngineStatus st = Corners(m, m.p->work);
        if (st < 0) return st;
    }
    if (CSkwDet_OneInchDistrust(m.p->corners, m.W, m.H, m.xDpi, m.ok) == 1) m.p->modelComplete = 0;
    return ENGINE_OK;
}

// Completeness of the fitted sides and the choice of what follows.
EngineStatus Assess(Model& m, Step* next) {
    int32_t& scanLr = *m.p->scanLr;
    int32_t& scanTb = *m.p->scanTb;
    m.p->modelComplete = 0;
    if (m.TbDoubtful() && !m.tbAtLeast) {
        scanTb = 1;
    } else {
        scanTb = 0;
        if (!scanLr) {
            m.p->modelComplete = m.AllTrusted() ? 1 : 0;
            if (!m.p->modelComplete) Defaults(m);
            EngineStatus st = Corners(m, m.p->work);
            if (st < 0) return st;
            if (m.p->modelComplete == 1 || m.lrAtLeast || m.tbAtLeast) {
                st = TestCoverage(m);
                if (st < 0) return st;
            }
            if (m.s.try_parabolic_fit == 1) {
                st = RefitTrusted(m);
                if (st < 0) return st;
            }
        }
    }
    if ((m.LrDoubtful() && m.lrAtLeast) || (m.TbDoubtful() && m.tbAtLeast))
        // A page completed while the other pair still waits for its rescan
        // would be dropped by the next pass, after its points had been
        // carried onto the straightened page: not completed in this pass.
        *next = RescanFollows(m) ? STEP_INCOMPLETE : STEP_PARTIAL;
    else
        *next = m.p->modelComplete == 1 ? STEP_COMPLETE : STEP_INCOMPLETE;
    return ENGINE_OK;
}

// The corner model for the trusted sides; 1 when it placed every side.
int32_t RunCornerModel(Model& m) {
    const ImageCorners img{{0.0, 0.0}, {m.W - 1.0, 0.0}, {0.0, m.H - 1.0}, {m.W - 1.0, m.H - 1.0}};
    BuiltSide built[EDGE_SIDES];
    for (int32_t side = 0; side < EDGE_SIDES; ++side) built[side] = BuiltSide{&m.p->work[side], &m.p->saved[side]};
    const int32_t trusted = m.ok[0] | m.ok[1] << 1 | m.ok[2] << 2 | m.ok[3] << 3;
    int32_t ok = 0;
    CSkwDet_CompleteFromTrustedSides(img, m.s.Phone_Camera_Margin, kCornerDamping, trusted, m.p->saved, built, &ok,
                                     m.main);
    return ok;
}

// A page completed from the sides that could be trusted.
EngineStatus CompletePartialPage(Model& m, Step* next) {
    Defaults(m);
    EngineStatus st = Corners(m, m.p->work);
    if (st < 0) return st;
    if (m.s.try_parabolic_fit == 1) {
        st = RefitTrusted(m);
        if (st < 0) return st;
    }
    *next = STEP_INCOMPLETE;
    if (RunCornerModel(m) != 1) return ENGINE_OK;
    m.p->modelComplete = 1;
    st = Corners(m, m.p->work);
    if (st < 0) return st;
    *next = STEP_COMPLETE;
    return ENGINE_OK;
}

// Synthetic points along every side that is still not trusted.
void AddSyntheticSides(Model& m) {
    const Tetragon& c = m.p->corners;
    const double ends[4][4] = {{c.tlX, c.tlY, c.blX, c.blY},
                               {c.trX, c.trY, c.brX, c.brY},
                               {c.tlX, c.tlY, c.trX, c.trY},
                               {c.blX, c.blY, c.brX, c.brY}};
    for (int32_t side = 0; side < 4; ++side) {
        if (m.ok[side]) continue;
        const double* e = ends[side];
        const bool lists = !Vertical(side);
        CSkwDet_SyntheticSidePoints(m.s.min_num_lms_edges, e[0], e[1], e[2], e[3], m.Capacity(side), m.Points(side),
                                    m.Count(side), lists ? m.Xs(side) : nullptr, lists ? m.Ys(side) : nullptr,
                                    lists ? m.Selected(side) : nullptr);
    }
}

// A page may run off the photograph a little; corners more than an inch
// beyond it come from sides that are not the page's own (the whole
// photograph would be straightened by them).
bool CornersNearImage(const Model& m) {
    const Tetragon& c = m.p->corners;
    const double xs[4] = {c.tlX, c.trX, c.blX, c.brX}, ys[4] = {c.tlY, c.trY, c.blY, c.brY};
    for (int32_t k = 0; k < 4; ++k)
        if (!(xs[k] >= -m.xDpi && xs[k] <= m.W - 1 + m.xDpi && ys[k] >= -m.yDpi && ys[k] <= m.H - 1 + m.yDpi))
            return false;
    return true;
}

bool SidesParallelEnough(const Model& m) {
    const SideCurve* w = m.p->work;
    const double lr = std::fabs(std::atan(w[NONRECT_LEFT].b) - std::atan(w[NONRECT_RIGHT].b)) *
                      ENGINE_DEGREES_PER_RADIAN;
    const double tb = std::fabs(std::atan(w[NONRECT_TOP].b) - std::atan(w[NONRECT_BOTTOM].b)) *
                      ENGINE_DEGREES_PER_RADIAN;
    return lr < m.s.side_angle_diff_thr && tb < m.s.side_angle_diff_thr;
}

// The trusted sides of the complete page along which its edge shows as a
// step in brightness.
int32_t EdgeSides(const Model& m) {
    int32_t n = 0;
    for (int32_t side = 0; side < 4; ++side)
        if (m.ok[side] && ShowsEdgeStep(m, side)) ++n;
    return n;
}

// The tests of a complete page and, for a deformed one, its report.
EngineStatus ReportCompletePage(Model& m, Step* next) {
    NonRectPass* p = m.p;
    const SideCurve* k = p->saved;
    Tetragon& c = p->corners;
    EngineStatus st;
    *next = STEP_INCOMPLETE;
    if (k[0].a != 0.0 || k[1].a != 0.0 || k[2].a != 0.0 || k[3].a != 0.0) {
        st = Corners(m, k);
        if (st < 0) return st;
    }
    AddSyntheticSides(m);
    // More than an inch each way, sides near enough to parallel, corners
    // near the image.
    if (!(c.tlX < c.trX - m.xDpi && c.blX < c.brX - m.xDpi && c.tlY < c.blY - m.yDpi && c.trY < c.brY - m.yDpi) ||
        !SidesParallelEnough(m) || !CornersNearImage(m)) {
        p->modelComplete = 0;
        return ENGINE_OK;
    }
    // Diagonals that do not cross give no centre to straighten about: no
    // page from this pass (the call's status is not touched).
    PagePoint crossing{};
    if (CSkwDet_DiagonalCrossing(c, &crossing) != ENGINE_OK) {
        p->modelComplete = 0;
        return ENGINE_OK;
    }
    const PagePoint centre{(c.tlX + c.trX + c.blX + c.brX) / 4.0, (c.tlY + c.trY + c.blY + c.brY) / 4.0};

    CSkwDet_DropBeyondCurves(k[0], k[1], k[2], k[3], m.main);
    st = CSkwDet_CopyEdgePoints(m.main, m.out.second);
    if (st < 0) return st;
    *m.out.rectDev90Error = CSkwDet_CornerAngleDeviation(c);
    if (*m.out.rectDev90Error <= m.s.rectangularization_angle_thr) return ENGINE_OK;   // a rectangle
    // Only a page whose own edges show on three sides or more is reported
    // deformed: where paper and background look alike the "sides" are the
    // ends of text lines, and straightening by them loses content.
    if (EdgeSides(m) < kLeastEdgeSides) {
        *m.out.rectDev90Error = 0.0;
        return ENGINE_OK;
    }

    const double ratio = CSkwDet_DocumentAspectRatio(m.s.document_smaller_dim, m.s.document_larger_dim);
    Tetragon& target = m.out.rect->target;
    CSkwDet_TargetRectangle(m.s.auto_deskew, ratio, c, centre, crossing, &target);
    if (CSkwDet_CornersInOrder(target) != 1) {
        p->modelComplete = 0;
        return ENGINE_OK;
    }
    st = CSkwDet_MapPointsToTarget(m.main, k[0], k[1], k[2], k[3], target);
    if (st < 0) return st;

    *m.out.rectDevDetected = 1;
    m.out.crop->rect = c;
    m.out.crop->page = c;
    std::copy(std::begin(p->saved), std::end(p->saved), m.out.curves);
    *next = STEP_HAND_BACK;
    return ENGINE_OK;
}

// No page from this pass: the points as they were scanned, nothing kept.
EngineStatus DropPage(Model& m) {
    if (*m.out.rectDevDetected == 1) return ENGINE_OK;
    const EngineStatus st = CSkwDet_CopyEdgePoints(m.out.second, m.main);
    if (st < 0) return st;
    std::fill(std::begin(m.p->work), std::end(m.p->work), SideCurve{});
    std::fill(std::begin(m.p->saved), std::end(m.p->saved), SideCurve{});
    m.p->corners = Tetragon{};
    m.out.rect->target = Tetragon{};
    return ENGINE_OK;
}

// The next pass or the rectangle fit.
EngineStatus HandBack(Model& m, int32_t* outcome) {
    m.out.page->found = 0;
    if (m.LrDoubtful() && !m.lrAtLeast) *m.p->scanLr = 1;
    if (m.TbDoubtful() && !m.tbAtLeast) *m.p->scanTb = 1;
    if (!*m.p->scanLr && !*m.p->scanTb) {
        *outcome = NONRECT_FIT_RECTANGLE;
        return ENGINE_OK;
    }
    *outcome = NONRECT_RESCAN;
    return CSkwDet_CopyEdgePoints(m.main, m.out.second);
}

}  // namespace

int32_t CSkwDet_CoverageDistrust(const EdgeFitRecord* rec, const SideCurve work[4], const double tol[4],
                                 Tetragon c, int32_t margin, int32_t shadow, int32_t ok[4]) {
    if (rec == nullptr || work == nullptr || tol == nullptr || ok == nullptr) return 0;
    int32_t lo[4], hi[4];
    for (int32_t side = 0; side < 4; ++side) {
        const SideCurve& k = work[side];
        const int32_t n = rec->Count(side);
        const EdgePoint* pts = rec->Points(side);
        if (Vertical(side))
            CSkwDet_SideExtentY(n, pts, k.a, k.b, k.c, tol[side], &lo[side], &hi[side]);
        else
            CSkwDet_SideExtentX(n, pts, k.a, k.b, k.c, tol[side], &lo[side], &hi[side]);
    }
    // In 64 bits: an extent without points sits near the int range's ends.
    const double m = margin, s = shadow;
    auto start = [&](int32_t side) { return static_cast<double>(lo[side]) + s; };
    auto end = [&](int32_t side) { return static_cast<double>(hi[side]) - s; };
    const bool distrust[4] = {
        start(NONRECT_TOP) < c.tlX - m || start(NONRECT_BOTTOM) < c.blX - m,
        end(NONRECT_TOP) > c.trX + m || end(NONRECT_BOTTOM) > c.brX + m,
        start(NONRECT_LEFT) < c.tlY - m || start(NONRECT_RIGHT) < c.trY - m,
        end(NONRECT_LEFT) > c.blY + m || end(NONRECT_RIGHT) > c.brY + m,
    };
    int32_t dropped = 0;
    for (int32_t side = 0; side < 4; ++side) {
        if (!distrust[side] || !ok[side]) continue;
        ok[side] = 0;
        ++dropped;
    }
    return dropped;
}

int32_t CSkwDet_OneInchDistrust(Tetragon c, int32_t width, int32_t height, double inch, int32_t ok[4]) {
    if (ok == nullptr) return 0;
    int32_t any = 0;
    auto drop = [&](int32_t side) {
        ok[side] = 0;
        any = 1;
    };
    // Left or right: the top corners, then the bottom ones.
    if (c.trX - inch <= c.tlX) drop(width - c.trX < c.tlX ? NONRECT_LEFT : NONRECT_RIGHT);
    if (c.brX - inch <= c.blX) drop(width - c.brX < c.blX ? NONRECT_LEFT : NONRECT_RIGHT);
    // Top or bottom: the left corners, then the right ones.
    if (c.blY - inch <= c.tlY) drop(height - c.blY < c.tlY ? NONRECT_TOP : NONRECT_BOTTOM);
    if (c.brY - inch <= c.trY) drop(height - c.brY < c.trY ? NONRECT_TOP : NONRECT_BOTTOM);
    return any;
}

int32_t CSkwDet_SyntheticSidePoints(int32_t count, double x0, double y0, double x1, double y1, int32_t capacity,
                                    EdgePoint* pts, int32_t* listCount, int32_t* xs, int32_t* ys,
                                    int32_t* selected) {
    if (pts == nullptr || listCount == nullptr || capacity < 2) return 0;
    const int32_t n = std::clamp(count, 1, capacity - 1);
    for (int32_t i = 0; i <= n; ++i) {
        const double f = static_cast<double>(i) / n;
        pts[i] = {x0 + f * (x1 - x0), y0 + f * (y1 - y0), EDGE_SMOOTH};
        if (xs != nullptr && ys != nullptr) {
            xs[i] = RoundedInt(pts[i].x);
            ys[i] = RoundedInt(pts[i].y);
        }
    }
    *listCount = n + 1;
    if (xs != nullptr && ys != nullptr && selected != nullptr) *selected = n + 1;
    return n + 1;
}

EngineStatus CSkwDet_NonRectangularPass(NonRectPass* pass, int32_t* outcome) {
    if (pass == nullptr || outcome == nullptr || pass->out == nullptr || pass->settings == nullptr ||
        pass->scanLr == nullptr || pass->scanTb == nullptr)
        return Engine_Error(ENGINE_BAD_ARGUMENT);
    const CorePageOutputs& out = *pass->out;
    if (out.rectDev90Error == nullptr || out.rectDevAttempted == nullptr || out.rectDevDetected == nullptr ||
        out.crop == nullptr || out.curves == nullptr || out.rect == nullptr || out.page == nullptr ||
        out.second == nullptr || out.main == nullptr || out.main->left == nullptr || out.second->left == nullptr ||
        pass->image.width <= 0 || pass->image.height <= 0)
        return Engine_Error(ENGINE_BAD_ARGUMENT);
    for (const int32_t* b : pass->buffers)
        if (b == nullptr) return Engine_Error(ENGINE_BAD_ARGUMENT);
    *outcome = NONRECT_FIT_RECTANGLE;

    EdgeFitRecord* main = out.main;
    const EngineImage& image = pass->image;
    Model m{pass, *pass->settings, out, main, image.width, image.height,
            static_cast<double>(image.xDpi), static_cast<double>(image.yDpi),
            FitBox{kFitBoxMarginX, image.width - kFitBoxMarginX, kFitBoxMarginY, image.height - kFitBoxMarginY},
            {0, 0, 0, 0}, {0, 0, 0, 0}, main->yStep <= pass->minStep, main->xStep <= pass->minStep,
            pass->buffers[0], pass->buffers[1], pass->buffers[2], pass->buffers[3],
            pass->buffers[4], pass->buffers[5], pass->buffers[6], pass->buffers[7]};

    // Attempt and tolerances.
    *out.rectDevAttempted = 1;
    EdgeFit_BestLines(main, &m.tol[0], &m.tol[1], &m.tol[2], &m.tol[3]);
    for (double& t : m.tol) t *= kToleranceFactor;

    // Straight fits of the sides whose pair was scanned; the others as the
    // earlier pass left them. The second side of a pair is fitted once the
    // first holds, or at the least step.
    int32_t& scanLr = *pass->scanLr;
    int32_t& scanTb = *pass->scanTb;
    EngineStatus st;
    const int32_t order[2][2] = {{NONRECT_LEFT, NONRECT_RIGHT}, {NONRECT_TOP, NONRECT_BOTTOM}};
    for (int32_t pair = 0; pair < 2; ++pair) {
        const bool scan = pair == 0 ? scanLr != 0 : scanTb != 0;
        const bool atLeast = pair == 0 ? m.lrAtLeast : m.tbAtLeast;
        const int32_t first = order[pair][0], second = order[pair][1];
        if (scan && (st = FitSide(m, first)) < 0) return st;
        TakeSide(m, first);
        if (scan && (m.ok[first] || atLeast) && (st = FitSide(m, second)) < 0) return st;
        TakeSide(m, second);
        if (pair == 0) scanLr = m.ok[NONRECT_LEFT] && m.ok[NONRECT_RIGHT] ? 0 : (!m.lrAtLeast ? 1 : 0);
    }

    Step next = STEP_INCOMPLETE;
    if ((st = Assess(m, &next)) < 0) return st;
    if (next == STEP_PARTIAL && (st = CompletePartialPage(m, &next)) < 0) return st;
    if (next == STEP_COMPLETE && (st = ReportCompletePage(m, &next)) < 0) return st;
    if (next == STEP_INCOMPLETE && (st = DropPage(m)) < 0) return st;
    return HandBack(m, outcome);
}
