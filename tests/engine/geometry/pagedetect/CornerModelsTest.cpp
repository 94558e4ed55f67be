// Corner models: completing a page from one, two or three trusted sides.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "EdgeRecordFixture.h"
#include "engine/geometry/pagedetect/CSkwDetCornerModels.h"

using pdtest::EdgeRecord;

namespace {

constexpr int32_t W = 1000;
constexpr int32_t H = 800;
constexpr double R = W - 1;   // right column
constexpr double B = H - 1;   // bottom row
constexpr int32_t M = 10;
const ImageCorners kImage{{0, 0}, {R, 0}, {0, B}, {R, B}};

// The sides of a page turned by about 2 degrees that runs out of the image
// on every side (left x at the bottom row below 0 and so on) — and the same
// page well inside the image.
struct Sides {
    SideCurve left, right, top, bottom;
};

const Sides kInside{{0, -0.035, 120, 0}, {0, -0.035, 900, 0}, {0, 0.035, 60, 0},
                    {0, 0.035, 700, 0}};

// The built curves of one run, and where they are saved.
struct Built {
    SideCurve work[4]{};
    SideCurve saved[4]{};
    BuiltSide Side(int k) { return {&work[k], &saved[k]}; }
};

enum { L, Rt, T, Bt };

constexpr int32_t kL = 1 << L, kR = 1 << Rt, kT = 1 << T, kB = 1 << Bt;

// The model for the trusted sides (bits kL ...), with the dampings the page
// model uses unless told.
void Complete(int32_t trusted, const Sides& s, Built& b, int32_t* ok, EdgeFitRecord* r,
              CornerModelDamping f = {0.0, 0.5, 1.0}) {
    const SideCurve curves[4] = {s.left, s.right, s.top, s.bottom};
    const BuiltSide built[4] = {b.Side(L), b.Side(Rt), b.Side(T), b.Side(Bt)};
    CSkwDet_CompleteFromTrustedSides(kImage, M, f, trusted, curves, built, ok, r);
}

struct Member {
    const char* name;
    int32_t trusted;
    int32_t points;               // corner points a success adds
    std::vector<int> builds;      // sides it builds
    void Run(const Sides& s, Built& b, int32_t* ok, EdgeFitRecord* r) const { Complete(trusted, s, b, ok, r); }
};

std::vector<Member> Members() {
    return {
        {"BuildBottomSide", kL | kR | kT, 2, {Bt}},
        {"BuildTopSide", kL | kR | kB, 2, {T}},
        {"BuildRightSide", kL | kT | kB, 2, {Rt}},
        {"BuildLeftSide", kR | kT | kB, 2, {L}},
        {"CompleteFromLeftTop", kL | kT, 3, {Rt, Bt}},
        {"CompleteFromRightTop", kR | kT, 3, {L, Bt}},
        {"CompleteFromLeftBottom", kL | kB, 3, {Rt, T}},
        {"CompleteFromRightBottom", kR | kB, 3, {L, T}},
        {"CompleteFromLeft", kL, 4, {Rt, T, Bt}},
        {"CompleteFromRight", kR, 4, {L, T, Bt}},
        {"CompleteFromTop", kT, 4, {L, Rt, Bt}},
        {"CompleteFromBottom", kB, 4, {L, Rt, T}},
    };
}

double At(const SideCurve& k, double v) { return k.a * v * v + k.b * v + k.c; }

// How far a built side lies inside its image border at the two ends of the
// border (pixels, positive inside).
double Inside(int side, const SideCurve& k, double at) {
    switch (side) {
        case L: return At(k, at);
        case Rt: return R - At(k, at);
        case T: return At(k, at);
        default: return B - At(k, at);
    }
}

}  // namespace

TEST(CornerModels, EveryMemberPlacesItsSidesAMarginInside) {
    for (const Member& m : Members()) {
        SCOPED_TRACE(m.name);
        EdgeRecord rec(W, H);
        rec->extraCount = 1;   // one point already held
        Built b;
        int32_t ok = -1;
        m.Run(kInside, b, &ok, rec.get());
        ASSERT_EQ(ok, 1);
        EXPECT_EQ(rec->extraCount, 1 + m.points);
        for (int32_t i = 1; i < rec->extraCount; ++i) EXPECT_EQ(rec->extra[i].kind, EDGE_BORDER);
        for (int side : m.builds) {
            const SideCurve& k = b.work[side];
            EXPECT_EQ(k.a, 0.0);
            EXPECT_EQ(std::memcmp(&k, &b.saved[side], sizeof k), 0);
            // Over the recorded ends the side comes exactly m inside at its
            // outermost one.
            double nearest = 1e9;
            for (int32_t i = 1; i < rec->extraCount; ++i) {
                const double along = (side == L || side == Rt) ? rec->extra[i].y : rec->extra[i].x;
                nearest = std::min(nearest, Inside(side, k, along));
            }
            EXPECT_NEAR(nearest, M, 1e-9) << side;
        }
    }
}

TEST(CornerModels, AFailedModelLeavesNoPointsBehind) {
    // Every trusted side runs across the far end of the border lines: the
    // left side reaches the right column, the top side the bottom row, ...
    const Sides far{{0, 0, R, 0}, {0, 0, -5, 0}, {0, 0, B + 5, 0}, {0, 0, -5, 0}};
    for (const Member& m : Members()) {
        SCOPED_TRACE(m.name);
        EdgeRecord rec(W, H);
        rec->extraCount = 2;
        Built b;
        int32_t ok = -1;
        m.Run(far, b, &ok, rec.get());
        EXPECT_EQ(ok, 0);
        EXPECT_EQ(rec->extraCount, 2);
    }
}

TEST(CornerModels, AxisParallelSidesAndEndsOnTheBorder) {
    EdgeRecord rec(W, H);
    Built b;
    int32_t ok;
    // Both trusted sides parallel to the image axes: the bottom is the row B - m.
    Complete(kL | kR | kT, {{0, 0, 100, 0}, {0, 0, 900, 0}, {}, {}}, b, &ok, rec.get());
    ASSERT_EQ(ok, 1);
    EXPECT_EQ(b.work[Bt].b, 0.0);
    EXPECT_EQ(b.work[Bt].c, B - M);

    // A left side leaving through the left column above the bottom row ends
    // in the bottom-left image corner.
    rec->extraCount = 0;
    Complete(kL | kR | kT, {{0, -0.2, 100, 0}, {0, 0, 900, 0}, {}, {}}, b, &ok, rec.get());
    ASSERT_EQ(ok, 1);
    EXPECT_EQ(rec->extra[0].x, 0.0);
    EXPECT_EQ(rec->extra[0].y, B);

    // A model that fails after appending a point takes it back.
    rec->extraCount = 0;
    Complete(kL | kR | kT, {{0, 0, 100, 0}, {0, 0, -5, 0}, {}, {}}, b, &ok, rec.get());
    EXPECT_EQ(ok, 0);
    EXPECT_EQ(rec->extraCount, 0);

    // An end on a row exactly at the right column fails; on a column exactly
    // at the bottom row it is accepted.
    rec->extraCount = 0;
    Complete(kL | kR | kT, {{0, 0, R, 0}, {0, 0, 900, 0}, {}, {}}, b, &ok, rec.get());
    EXPECT_EQ(ok, 0);
    Complete(kL | kT | kB, {{}, {}, {0, 0, 50, 0}, {0, 0, B, 0}}, b, &ok, rec.get());
    EXPECT_EQ(ok, 1);
    EXPECT_EQ(rec->extra[1].y, B);

    // One trusted side builds axis-parallel sides whatever its slope.
    rec->extraCount = 0;
    Complete(kL, {{0, 0.1, 40, 0}, {}, {}, {}}, b, &ok, rec.get());
    ASSERT_EQ(ok, 1);
    EXPECT_EQ(b.work[Rt].b, 0.0);
    EXPECT_EQ(b.work[Rt].c, R - M);
    EXPECT_EQ(b.work[T].c, M);
    EXPECT_EQ(b.work[Bt].c, B - M);
    EXPECT_EQ(rec->extra[1].x, R);   // the top-right image corner
    EXPECT_EQ(rec->extra[1].y, 0.0);
}

TEST(CornerModels, OppositeSidesBuildTheOtherTwoAndNoneOrAllBuildNothing) {
    // Two opposite trusted sides build each other side as three trusted
    // sides would.
    for (const auto& [pair, first, second] : {std::tuple{kL | kR, T, Bt}, std::tuple{kT | kB, L, Rt}}) {
        SCOPED_TRACE(pair);
        EdgeRecord rec(W, H);
        rec->extraCount = 1;
        Built b;
        int32_t ok = -1;
        Complete(pair, kInside, b, &ok, rec.get());
        ASSERT_EQ(ok, 1);
        EXPECT_EQ(rec->extraCount, 1 + 4);   // two ends for each built side
        for (int side : {first, second}) {
            EdgeRecord one(W, H);
            Built alone;
            Complete((kL | kR | kT | kB) & ~(1 << side), kInside, alone, &ok, one.get());
            ASSERT_EQ(ok, 1);
            EXPECT_EQ(std::memcmp(&b.work[side], &alone.work[side], sizeof(SideCurve)), 0) << side;
        }
    }

    // The second side fails (the right side leaves the bottom row beyond the
    // left column): the first side's points go too.
    EdgeRecord rec(W, H);
    rec->extraCount = 1;
    Built b;
    int32_t ok = -1;
    Complete(kL | kR, {{0, 0, 100, 0}, {0, -1.2, 900, 0}, {}, {}}, b, &ok, rec.get());
    EXPECT_EQ(ok, 0);
    EXPECT_EQ(rec->extraCount, 1);

    for (int32_t trusted : {0, kL | kR | kT | kB}) {
        Complete(trusted, kInside, b, &ok, rec.get());
        EXPECT_EQ(ok, 0) << trusted;
        EXPECT_EQ(rec->extraCount, 1) << trusted;
    }
}

TEST(CornerModels, ACurvedSideBeyondTheBorderIsFollowedToItsCrossing) {
    // The right side bulges out through the right column: it crosses it at
    // y ~ 340.6 (the plus root; the other root lies above the image).
    const SideCurve left{0, -0.05, 300, 0};
    const SideCurve right{0.001, -0.05, 900, 0};
    EdgeRecord rec(W, H);
    Built b;
    int32_t ok;
    Complete(kL | kR | kT, {left, right, {}, {}}, b, &ok, rec.get());
    ASSERT_EQ(ok, 1);
    const double y = (0.05 + std::sqrt(0.0025 + 4 * 0.001 * 99)) / 0.002;
    EXPECT_GT(b.work[Bt].b, 0.0);
    EXPECT_NEAR(b.work[Bt].c, y - b.work[Bt].b * R - M, 1e-9);
    EXPECT_EQ(rec->extra[1].x, R);   // its end: the bottom-right image corner

    // The same side straight has no crossing to follow.
    rec->extraCount = 0;
    Complete(kL | kR | kT, {left, {0, -0.01, 1100, 0}, {}, {}}, b, &ok, rec.get());
    EXPECT_EQ(ok, 0);
    EXPECT_EQ(rec->extraCount, 0);
}

namespace {

// Mirrors left to right: x -> R - x.
SideCurve MirrorVertical(const SideCurve& k) { return {-k.a, -k.b, R - k.c, k.c_crop}; }
SideCurve MirrorHorizontal(const SideCurve& k) {
    // y = a x^2 + b x + c with x = R - x'.
    return {k.a, -2 * k.a * R - k.b, k.a * R * R + k.b * R + k.c, k.c_crop};
}
Sides Mirror(const Sides& s) {
    return {MirrorVertical(s.right), MirrorVertical(s.left), MirrorHorizontal(s.top),
            MirrorHorizontal(s.bottom)};
}
int MirrorSide(int side) { return side == L ? Rt : side == Rt ? L : side; }

std::vector<std::pair<double, double>> Points(const EdgeFitRecord* rec, bool mirror) {
    std::vector<std::pair<double, double>> out;
    for (int32_t i = 0; i < rec->extraCount; ++i)
        out.push_back({mirror ? R - rec->extra[i].x : rec->extra[i].x, rec->extra[i].y});
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace

TEST(CornerModels, MirroringTheInputMirrorsTheOutputOfThePartner) {
    const std::vector<Member> members = Members();
    auto find = [&](const std::string& name) {
        for (const Member& m : members)
            if (name == m.name) return &m;
        return static_cast<const Member*>(nullptr);
    };
    auto partner = [](std::string name) {
        for (auto [a, b] : {std::pair<std::string, std::string>{"LeftTop", "RightTop"},
                            {"LeftBottom", "RightBottom"}, {"FromLeft", "FromRight"},
                            {"LeftSide", "RightSide"}}) {
            if (auto p = name.find(a); p != std::string::npos) return name.replace(p, a.size(), b);
            if (auto p = name.find(b); p != std::string::npos) return name.replace(p, b.size(), a);
        }
        return name;
    };
    const Sides inputs[] = {kInside,
                            {{0, -0.05, 300, 0}, {0.001, -0.05, 900, 0}, {0, 0.02, 30, 0},
                             {0, 0.01, 760, 0}},
                            {{0, 0.04, -20, 0}, {0, 0.04, 1010, 0}, {0, -0.04, 10, 0},
                             {0, -0.04, 790, 0}}};
    for (const Sides& in : inputs)
        for (const Member& m : members) {
            const Member* p = find(partner(m.name));
            ASSERT_NE(p, nullptr);
            SCOPED_TRACE(std::string(m.name) + " / " + p->name);
            EdgeRecord a(W, H), b(W, H);
            Built ba, bb;
            int32_t oka, okb;
            m.Run(in, ba, &oka, a.get());
            p->Run(Mirror(in), bb, &okb, b.get());
            ASSERT_EQ(oka, okb);
            if (!oka) continue;
            const auto pa = Points(a.get(), true), pb = Points(b.get(), false);
            ASSERT_EQ(pa.size(), pb.size());
            for (size_t i = 0; i < pa.size(); ++i) {
                EXPECT_NEAR(pa[i].first, pb[i].first, 1e-9);
                EXPECT_NEAR(pa[i].second, pb[i].second, 1e-9);
            }
            for (int side : m.builds) {
                const SideCurve& k = ba.work[side];
                const SideCurve expect = (side == L || side == Rt) ? MirrorVertical(k)
                                                                   : MirrorHorizontal(k);
                const SideCurve& got = bb.work[MirrorSide(side)];
                EXPECT_NEAR(got.b, expect.b, 1e-9) << side;
                EXPECT_NEAR(got.c, expect.c, 1e-6) << side;
            }
        }
}
