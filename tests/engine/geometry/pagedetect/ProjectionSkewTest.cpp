// The content skew estimate from projection profiles: its angle on rendered
// text pages of each depth, its fallbacks to the prior angle, and the energy
// of a sheared profile.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <random>
#include <vector>

#include "engine/core/toolkit/CpuFeatures.h"
#include "engine/geometry/pagedetect/CSkwDetProjection.h"
#include "support/side_render.h"

namespace {

using testsupport::RenderedSide;
using testsupport::RenderSide;
using testsupport::SideScene;

// The entries a set of transition lists holds: each list's first `counts`
// entries (the rest are never written), list after list.
std::vector<int32_t> Held(const ProjectionLists::Entries& lists, const std::vector<int32_t>& counts, int32_t stride) {
    std::vector<int32_t> held;
    for (size_t j = 0; j < counts.size(); ++j)
        held.insert(held.end(), lists.begin() + static_cast<std::ptrdiff_t>(j * stride),
                    lists.begin() + static_cast<std::ptrdiff_t>(j * stride + counts[j]));
    return held;
}

// A text page at dpi (a multiple of 100): the renderer's letter-size canvas
// and text rows scaled from its 100 dpi defaults.
SideScene TextPage(double angle, int bits, int dpi = 200) {
    SideScene s;
    const double k = dpi / 100.0;
    s.dpi = dpi;
    s.width = static_cast<int>(s.width * k);
    s.height = static_cast<int>(s.height * k);
    s.pageWidth *= k;
    s.pageHeight *= k;
    s.contentMargin *= k;
    s.linePitch *= k;
    s.glyphHeight *= k;
    s.bits = bits;
    s.background = ColorBGR{30, 30, 30};
    s.angle = angle;
    s.content = true;
    return s;
}

TEST(ProjectionSkew, RecoversTheAngleOfRenderedTextPages) {
    struct Case {
        double angle;
        int bits;
        int dpi;
    };
    for (const Case c : {Case{0.7, 8, 200}, Case{-0.7, 8, 200}, Case{3.3, 8, 200}, Case{-3.3, 8, 200},
                         Case{3.3, 24, 200}, Case{-0.7, 24, 200}, Case{0.7, 1, 300},
                         Case{-3.3, 1, 300}}) {
        SCOPED_TRACE(::testing::Message() << "angle " << c.angle << " bits " << c.bits);
        RenderedSide side = RenderSide(TextPage(c.angle, c.bits, c.dpi));
        SkewGeometry g{};
        g.Angle = 0.25;
        ASSERT_EQ(CSkwDet_EstimateSkewByProjection(side.View(), 8, side.truth, &g), 0);
        EXPECT_NEAR(g.AltAngle, c.angle, 0.1);
        EXPECT_GT(g.alt_angle_confidence, 0);
        EXPECT_EQ(g.Angle, 0.25);
    }
}

TEST(ProjectionSkew, ContentTurnedOnAStraightPageGivesTheContentAngle) {
    SideScene s = TextPage(0.0, 8);
    s.contentAngle = 1.5;
    RenderedSide side = RenderSide(s);
    double angle = 0;
    int32_t conf = 0;
    ASSERT_EQ(CSkwDet_ProjectionSkewDeep(side.View(), 8, side.truth, &angle, &conf), 0);
    EXPECT_NEAR(angle, 1.5, 0.1);
}

TEST(ProjectionSkew, FallsBackToThePriorAngleWithoutRowsOrTransitions) {
    // A page no taller than twice the margin: no row group inside.
    SideScene small = TextPage(2.0, 8);
    small.pageHeight = 120;
    small.pageWidth = 800;
    RenderedSide side = RenderSide(small);
    SkewGeometry g{};
    g.Angle = 1.0;
    ASSERT_EQ(CSkwDet_EstimateSkewByProjection(side.View(), 8, side.truth, &g), 0);
    EXPECT_NEAR(g.AltAngle, 2.0, 1e-6);   // the top side's angle
    EXPECT_EQ(g.alt_angle_confidence, 0);

    // A blank page: rows but no transitions.
    SideScene blank = TextPage(-1.0, 8);
    blank.content = false;
    RenderedSide plain = RenderSide(blank);
    ASSERT_EQ(CSkwDet_EstimateSkewByProjection(plain.View(), 8, plain.truth, &g), 0);
    EXPECT_NEAR(g.AltAngle, -1.0, 1e-6);
    EXPECT_EQ(g.alt_angle_confidence, 0);
}

TEST(ProjectionSkew, RefusesAnImageWithoutRows) {
    EngineImage image{};
    image.bits = 8;
    image.width = image.height = 100;
    SkewGeometry g{};
    g.Angle = 0.5;
    g.alt_angle_confidence = 7;
    EXPECT_EQ(CSkwDet_EstimateSkewByProjection(image, 8, Tetragon{}, &g), ENGINE_BAD_ARGUMENT);
    EXPECT_EQ(g.AltAngle, 0.5);
    EXPECT_EQ(g.alt_angle_confidence, 0);
}

TEST(ProjectionSkew, ShearEnergy) {
    // Two outer entries (rows of four) of two values each: unsheared all
    // four points fall into two bins of two.
    const std::vector<int32_t> lists = {3, 5, 0, 0, 3, 5, 0, 0};
    const std::vector<int32_t> counts = {2, 2};
    std::vector<int32_t> profile(2 * (2 + 2 + 4));
    EXPECT_EQ(CSkwDet_ShearProfileEnergy(0.0, lists.data(), counts.data(), 2, 4, profile.data()), 8);
    // Sheared by 0.6: the second entry moves one bin, every bin holds one.
    EXPECT_EQ(CSkwDet_ShearProfileEnergy(0.6, lists.data(), counts.data(), 2, 4, profile.data()), 4);
    // -0.5 rounds away from zero too.
    EXPECT_EQ(CSkwDet_ShearProfileEnergy(-0.5, lists.data(), counts.data(), 2, 4, profile.data()), 4);
    // 45 degrees and more: nothing is counted.
    EXPECT_EQ(CSkwDet_ShearProfileEnergy(1.0, lists.data(), counts.data(), 2, 4, profile.data()), 0);
    EXPECT_EQ(CSkwDet_ShearProfileEnergy(-1.0, lists.data(), counts.data(), 2, 4, profile.data()), 0);
}

// Synthetic lines of cell rows tilted by a known angle: row i0 + tan(angle) j.
struct TiltedLists {
    int32_t columns = 200, rows = 200;
    std::vector<int32_t> columnList, columnCounts, rowList, rowCounts;
    explicit TiltedLists(double degrees) {
        columnList.assign(columns * rows, 0);
        columnCounts.assign(columns, 0);
        rowList.assign(columns * rows, 0);
        rowCounts.assign(rows, 0);
        const double t = std::tan(degrees * 3.141592654 / 180.0);
        for (int32_t j = 0; j < columns; ++j)
            for (int32_t i0 = 20; i0 < 180; i0 += 10) {
                const int32_t i = static_cast<int32_t>(std::lround(i0 + t * j));
                if (i >= 0 && i < rows) columnList[j * rows + columnCounts[j]++] = i;
            }
    }
};

TEST(ProjectionSkew, SearchNeverReadsBeforeItsTableAndStaysInsideItsRange) {
    std::vector<int32_t> profile(2 * 400);
    // True angles beyond either end of the table: the peak sits at the first
    // or last offset and its missing neighbour is scored apart from the table.
    for (const double truth : {21.0, -21.0}) {
        SCOPED_TRACE(truth);
        TiltedLists l(truth);
        double angle = 0;
        int32_t conf = 0;
        CSkwDet_SearchProjectionAngle(0.0, l.columnList.data(), l.columnCounts.data(), l.rowList.data(),
                                      l.rowCounts.data(), l.columns, l.rows, profile.data(), &angle, &conf);
        EXPECT_NEAR(angle, truth > 0 ? 20.0 : -20.0, 1.0);
    }
    // A prior of 30 degrees: candidates run from 10 to 44 degrees.
    {
        TiltedLists l(40.0);
        double angle = 0;
        int32_t conf = 0;
        CSkwDet_SearchProjectionAngle(30.0, l.columnList.data(), l.columnCounts.data(), l.rowList.data(),
                                      l.rowCounts.data(), l.columns, l.rows, profile.data(), &angle, &conf);
        EXPECT_NEAR(angle, 40.0, 0.2);
        EXPECT_GT(conf, 0);
    }
    // The exact angle on a prior of 0.
    {
        TiltedLists l(2.4);
        double angle = 0;
        int32_t conf = 0;
        CSkwDet_SearchProjectionAngle(0.0, l.columnList.data(), l.columnCounts.data(), l.rowList.data(),
                                      l.rowCounts.data(), l.columns, l.rows, profile.data(), &angle, &conf);
        EXPECT_NEAR(angle, 2.4, 0.1);
    }
}

// The deep cell sums measured a row group at a time and its dark-to-light
// tests four or eight cells a step (the packed and wide forms) give the
// lists the plain form collects, cell by cell, on random pages of every deep
// depth: odd widths, pages reaching past the image, levels near the edge
// threshold.
TEST(ProjectionSkew, PackedCellSumsCollectThePlainLists) {
    std::mt19937 g(63);
    for (int bits : {8, 24, 32}) {
        for (int trial = 0; trial < 12; ++trial) {
            const int w = 200 + int(g() % 300), h = 150 + int(g() % 250), bpp = bits / 8;
            // The image over storage of its own: the library makes no 32-bit images.
            std::vector<uint8_t> pixels(static_cast<size_t>(w) * bpp * h);
            std::vector<uint8_t*> rows(h);
            for (int y = 0; y < h; ++y) rows[y] = pixels.data() + static_cast<size_t>(y) * w * bpp;
            EngineImage image{};
            image.rows = rows.data();
            image.width = w;
            image.height = h;
            image.stride = w * bpp;
            image.channels = bpp;
            image.bits = bits;
            image.xDpi = image.yDpi = 100;
            EngineImage* im = &image;
            const int paper = 150 + int(g() % 100);
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w * bpp; ++x) im->rows[y][x] = uint8_t(paper + int(g() % 9) - 4);
            // Dark strokes: short runs of rows and columns.
            for (int k = 0; k < 300; ++k) {
                const int x0 = int(g() % w), y0 = int(g() % h), len = 2 + int(g() % 20);
                const bool across = g() % 2 == 0;
                for (int i = 0; i < len; ++i) {
                    const int x = across ? std::min(w - 1, x0 + i) : x0, y = across ? y0 : std::min(h - 1, y0 + i);
                    for (int c = 0; c < bpp; ++c) im->rows[y][x * bpp + c] = uint8_t(g() % 80);
                }
            }
            const double m = 60 + double(g() % 80);
            const Tetragon page{-m + double(g() % 60), -10.0 + double(g() % 40), w + m - double(g() % 60), 5.0,
                                -20.0,                 h + 10.0,                 w + 3.0,                  h - 5.0};
            const int32_t threshold = int32_t(g() % 20);
            // The plain form first, then the packed and the wide ones.
            const CpuForms forms[3] = {CPU_FORMS_PLAIN, CPU_FORMS_SSE2, CPU_FORMS_AVX2};
            ProjectionLists lists[3];
            double prior[3] = {0, 0, 0};
            int32_t found[3] = {0, 0, 0};
            for (int f = 0; f < 3; ++f) {
                CpuFormsLimit limit(forms[f]);
                ASSERT_EQ(CSkwDet_CollectCellEdges(*im, threshold, page, &lists[f], &prior[f], &found[f]), 0);
            }
            for (int f = 1; f < 3; ++f) {
                SCOPED_TRACE(::testing::Message() << bits << " bits, trial " << trial << ", forms " << forms[f]);
                EXPECT_EQ(prior[f], prior[0]);
                EXPECT_EQ(found[f], found[0]);
                EXPECT_EQ(lists[f].columnCounts, lists[0].columnCounts);
                EXPECT_EQ(lists[f].rowCounts, lists[0].rowCounts);
                EXPECT_EQ(Held(lists[f].columnList, lists[f].columnCounts, lists[f].rows),
                          Held(lists[0].columnList, lists[0].columnCounts, lists[0].rows));
                EXPECT_EQ(Held(lists[f].rowList, lists[f].rowCounts, lists[f].columns),
                          Held(lists[0].rowList, lists[0].rowCounts, lists[0].columns));
            }
            int64_t points = 0;
            for (int32_t n : lists[0].columnCounts) points += n;
            EXPECT_GT(points, 0) << bits << " bits, trial " << trial;
        }
    }
}

// Random lists of distinct values in random order of density, as the
// collection makes them (each list's values rise).
struct RandomLists {
    int32_t outer, inner;
    std::vector<int32_t> lists, counts;
    RandomLists(std::mt19937& g, int32_t o, int32_t i, double density) : outer(o), inner(i) {
        lists.assign(static_cast<size_t>(outer) * inner, 0);
        counts.assign(outer, 0);
        std::uniform_real_distribution<double> u(0.0, 1.0);
        for (int32_t j = 0; j < outer; ++j)
            for (int32_t v = 0; v < inner; ++v)
                if (u(g) < density) lists[static_cast<size_t>(j) * inner + counts[j]++] = v;
    }
};

// The energy by runs of the table equals the energy point by point, in every
// form, on random lists and shears: tangents of whole tenths of a degree,
// tangents that put i x t exactly on a half, random ones, and |t| >= 1.
TEST(ProjectionSkew, TableEnergyEqualsThePointByPointEnergy) {
    std::mt19937 g(59);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    for (int trial = 0; trial < 40; ++trial) {
        const int32_t outer = 1 + int32_t(g() % 260), inner = 1 + int32_t(g() % 260);
        RandomLists l(g, outer, inner, trial % 5 == 0 ? 0.0 : u(g) * 0.5 + 0.5);
        ShearTable table;
        ASSERT_TRUE(CSkwDet_BuildShearTable(l.lists.data(), l.counts.data(), outer, inner, &table));
        std::vector<int32_t> profile(2 * (outer + inner));
        std::vector<uint16_t> bins(2 * (outer + inner));
        std::vector<double> shears = {0.0, -0.0, 1.0, -1.0, 1.5};
        for (int k = -200; k <= 200; k += 7) shears.push_back(std::tan(k * 3.141592654 / 1800.0));
        for (int k = 0; k < 12; ++k) {
            const int32_t i = 1 + int32_t(g() % outer);
            shears.push_back((0.5 + int32_t(g() % 5)) / i * (k % 2 ? 1 : -1));
            shears.push_back(u(g));
        }
        for (const double t : shears) {
            const int64_t want = CSkwDet_ShearProfileEnergy(t, l.lists.data(), l.counts.data(), outer, inner,
                                                            profile.data());
            for (CpuForms f : {CPU_FORMS_PLAIN, CPU_FORMS_SSE2, CPU_FORMS_AVX2}) {
                CpuFormsLimit forms(f);
                ASSERT_EQ(CSkwDet_ShearTableEnergy(t, table, bins.data()), want)
                    << "trial " << trial << " t " << t << " forms " << f;
            }
        }
    }
}

TEST(ProjectionSkew, TableRefusesListsItCannotCount) {
    // A value twice, a value past inner, a negative value.
    for (const std::vector<int32_t>& bad : {std::vector<int32_t>{2, 2, 0, 0}, std::vector<int32_t>{1, 4, 0, 0},
                                            std::vector<int32_t>{-1, 2, 0, 0}}) {
        const std::vector<int32_t> lists = {1, 3, 0, 0, bad[0], bad[1], bad[2], bad[3]};
        const std::vector<int32_t> counts = {2, 2};
        ShearTable table;
        EXPECT_FALSE(CSkwDet_BuildShearTable(lists.data(), counts.data(), 2, 4, &table));
        EXPECT_TRUE(table.cumulative.empty());
    }
    // More lists than a 16-bit count holds.
    const std::vector<int32_t> lists(65536, 0), counts(65536, 0);
    ShearTable table;
    EXPECT_FALSE(CSkwDet_BuildShearTable(lists.data(), counts.data(), 65536, 1, &table));
}

// The search scored by runs (the packed form) finds the plain form's angle
// and confidence exactly, on tilted lines among random points, sparse and
// dense, at priors near and far.
TEST(ProjectionSkew, SearchByRunsGivesThePlainSearchsAngle) {
    std::mt19937 g(157);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    for (int trial = 0; trial < 16; ++trial) {
        const int32_t columns = 60 + int32_t(g() % 250), rows = 60 + int32_t(g() % 250);
        const double density = trial % 4 == 0 ? 0.01 : 0.05 + 0.3 * u(g);
        RandomLists c(g, columns, rows, density), r(g, rows, columns, density);
        // Lines of the column lists at a random angle, added where free.
        const double t = std::tan((u(g) * 30.0 - 15.0) * 3.141592654 / 180.0);
        for (int32_t j = 0; j < columns; ++j) {
            std::vector<bool> on(rows, false);
            for (int32_t k = 0; k < c.counts[j]; ++k) on[c.lists[static_cast<size_t>(j) * rows + k]] = true;
            for (int32_t i0 = 5; i0 < rows; i0 += 9) {
                const int32_t i = static_cast<int32_t>(std::lround(i0 + t * j));
                if (i >= 0 && i < rows) on[i] = true;
            }
            c.counts[j] = 0;
            for (int32_t v = 0; v < rows; ++v)
                if (on[v]) c.lists[static_cast<size_t>(j) * rows + c.counts[j]++] = v;
        }
        const double prior = trial % 3 == 0 ? 30.0 : u(g) * 4.0 - 2.0;
        std::vector<int32_t> profile(2 * (columns + rows));
        double angle[2];
        int32_t confidence[2];
        for (int plain : {1, 0}) {
            CpuFormsLimit forms(plain ? CPU_FORMS_PLAIN : CPU_FORMS_AVX2);
            CSkwDet_SearchProjectionAngle(prior, c.lists.data(), c.counts.data(), r.lists.data(), r.counts.data(),
                                          columns, rows, profile.data(), &angle[plain], &confidence[plain]);
        }
        EXPECT_EQ(angle[0], angle[1]) << "trial " << trial;
        EXPECT_EQ(confidence[0], confidence[1]) << "trial " << trial;
    }
}

}  // namespace
