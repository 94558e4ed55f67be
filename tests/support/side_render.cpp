// Rendered scanner sides of known truth: see side_render.h.
//
// The page is a projective map of its own rectangle (page pixels u, v) onto
// the image; its inverse tells for every sample point whether it lies on
// the page and where in the page's own coordinates, so a rotated rectangle
// and a perspective quadrilateral take the same path. A pixel whose corners
// and centre all see the same thing (background, paper or ink) and that lies
// away from the page corners takes one sample; any other pixel is the mean
// of 16 samples spread over 16 columns and 16 rows of the pixel.
#include "support/side_render.h"

#include <gtest/gtest.h>
#include <jpeglib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "support/page_render.h"

namespace testsupport {

namespace {

// Draws a synthetic scan whose page corners are known exactly, then saves or compares such sides
// for tests. RenderSide hands the scene to a one-shot Renderer, whose Run fixes geometry in
// Layout, places glyphs in Content, classifies and mixes the pixels, then adds dust, streak,
// filler, the JPEG round trip and 1-bit packing in that order. These steps share one random
// generator, so moving or adding a draw changes everything drawn after it. The file writers and
// KeepSideIfFailed work on the finished side alone and expand 1-bit sides to gray first.
constexpr double kPi = 3.14159265358979323846;
constexpr int kSamples = 16;                   // for pixels on an edge
// With 16 samples the rows come out as 0, 7, 14, 5, 12, 3 and so on. A stride sharing a factor
// with 16 would revisit some rows and skip others.
constexpr int kSampleRowStride = 7;            // coprime with kSamples: every row once
constexpr double kCornerGuard = 2.0;           // pixels around a page corner always supersampled
constexpr double kGlyphGap = 3.0;              // page pixels between glyphs of a word
constexpr double kWordGapMin = 8.0, kWordGapMax = 18.0;
constexpr double kGlyphWidthMin = 4.0, kGlyphWidthMax = 11.0;
constexpr int kGlyphsPerWordMin = 2, kGlyphsPerWordMax = 8;
constexpr uint8_t kDustLevel = 30;

// The scene's generator: SplitMix64, the same numbers on every machine.
struct Rng {
    uint64_t s;
    uint64_t Next() {
        uint64_t z = (s += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // The top 53 bits fill a double's mantissa exactly, so the largest result is 1 - 2^-53 and 1.0
    // cannot occur.
    double Uniform() { return (Next() >> 11) * (1.0 / 9007199254740992.0); }   // [0, 1)
    double Range(double lo, double hi) { return lo + (hi - lo) * Uniform(); }
    // Both ends are included: IntRange(2, 8) takes the draw modulo 7 and adds 2. hi must not be
    // below lo.
    int IntRange(int lo, int hi) { return lo + static_cast<int>(Next() % static_cast<uint64_t>(hi - lo + 1)); }
    // Standard normal by Box-Muller (one value a call).
    double Normal() {
        double u1 = Uniform();
        // Uniform can return 0, whose logarithm is minus infinity; the tiny floor keeps the result
        // finite.
        if (u1 < 1e-300) u1 = 1e-300;
        return std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * kPi * Uniform());
    }
};

// Square-to-quadrilateral projective map and its inverse.
struct Projective {
    double m[9];     // (s, t, 1) -> image
    double inv[9];   // image -> (s, t) up to scale

    // p: top-left, top-right, bottom-right, bottom-left.
    void Build(const double x[4], const double y[4]) {
        const double dx1 = x[1] - x[2], dx2 = x[3] - x[2], dx3 = x[0] - x[1] + x[2] - x[3];
        const double dy1 = y[1] - y[2], dy2 = y[3] - y[2], dy3 = y[0] - y[1] + y[2] - y[3];
        double g = 0.0, h = 0.0;
        // For a parallelogram, which includes a rotated rectangle, dx3 and dy3 are zero up to
        // rounding. g and h then stay 0 and the map is affine; otherwise they carry the
        // perspective.
        if (std::fabs(dx3) > 1e-12 || std::fabs(dy3) > 1e-12) {
            const double den = dx1 * dy2 - dx2 * dy1;
            g = (dx3 * dy2 - dx2 * dy3) / den;
            h = (dx1 * dy3 - dx3 * dy1) / den;
        }
        const double a = x[1] - x[0] + g * x[1], b = x[3] - x[0] + h * x[3], c = x[0];
        const double d = y[1] - y[0] + g * y[1], e = y[3] - y[0] + h * y[3], f = y[0];
        const double mm[9] = {a, b, c, d, e, f, g, h, 1.0};
        std::memcpy(m, mm, sizeof m);
        // Adjugate: the inverse up to a scale, which the division removes.
        inv[0] = e - f * h;
        inv[1] = c * h - b;
        inv[2] = b * f - c * e;
        inv[3] = f * g - d;
        inv[4] = a - c * g;
        inv[5] = c * d - a * f;
        inv[6] = d * h - e * g;
        inv[7] = b * g - a * h;
        inv[8] = a * e - b * d;
    }
    void ToSquare(double px, double py, double* s, double* t) const {
        // Without perspective w is the same at every point. For a page from (10, 5) to (30, 15) it
        // is 20 * 10 = 200, and the image point (20, 10) gives s = t = 100 / 200 = 0.5.
        const double w = inv[6] * px + inv[7] * py + inv[8];
        *s = (inv[0] * px + inv[1] * py + inv[2]) / w;
        *t = (inv[3] * px + inv[4] * py + inv[5]) / w;
    }
};

// The values index the share array in Run and are stored as bytes in its corner rows, so they must
// stay 0, 1 and 2.
enum SampleKind { BACKGROUND = 0, PAPER = 1, INK = 2 };

// Horizontal extent of an ink block in page pixels, x0 included and x1 excluded. Its vertical
// extent follows from the index of its line.
struct Glyph {
    double x0, x1;
};

// Renders one scene once: Run appends to lines_ and moves out_ away, so an instance is not
// reusable. It keeps a reference to the scene, which must outlive it.
class Renderer {
public:
    explicit Renderer(const SideScene& s) : s_(s), rng_{s.seed * 0x2545F4914F6CDD1Dull + 1} {}

    RenderedSide Run();

private:
    void Layout();
    void Content();
    SampleKind Classify(double x, double y, double* u, double* v) const;
    void Pack();
    bool IsInk(double u, double v) const;
    double Background(int c, int x, int y, double u, double v) const;
    double ChannelOf(const ColorBGR& colour, int c) const;

    const SideScene& s_;
    Rng rng_;
    RenderedSide out_;
    Projective map_;
    double pageW_ = 0, pageH_ = 0;
    // Entry k is the text line starting at contentMargin + k * linePitch. IsInk relies on that
    // index and on the glyphs of a line being sorted from left to right without overlap.
    std::vector<std::vector<Glyph>> lines_;
    double texPeriod_[3] = {}, texPhase_[3] = {};
    double contentCos_ = 1.0, contentSin_ = 0.0;   // content turned back by its extra angle
};

double Clamp255(double v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }

double Dist(double ax, double ay, double bx, double by) { return std::hypot(ax - bx, ay - by); }

// These are EXPECT checks, so a bad scene marks the test as failed but does not stop the
// rendering.
void RenderedSideLayoutCheck(const SideScene& s) {
    EXPECT_TRUE(s.bits == 1 || s.bits == 8 || s.bits == 24) << "a rendered side is 1, 8 or 24 bits";
    EXPECT_GT(s.width, 0);
    EXPECT_GT(s.height, 0);
}

// Sets the true corners, the page size and the map that Classify needs, so it must run before any
// point is classified and before Content reads the page size.
void Renderer::Layout() {
    // Pixel centres lie at whole numbers, so the middle of an 850 pixel wide canvas is 424.5, not
    // 425.
    const double cx = s_.centerX < 0 ? (s_.width - 1) / 2.0 : s_.centerX;
    const double cy = s_.centerY < 0 ? (s_.height - 1) / 2.0 : s_.centerY;
    Tetragon& t = out_.truth;
    if (s_.useCorners) {
        t = s_.corners;
        // A perspective page has no single size, so each dimension is the mean of two opposite
        // sides. Centre, size and angle from the scene are not used in this branch.
        pageW_ = (Dist(t.tlX, t.tlY, t.trX, t.trY) + Dist(t.blX, t.blY, t.brX, t.brY)) / 2;
        pageH_ = (Dist(t.tlX, t.tlY, t.blX, t.blY) + Dist(t.trX, t.trY, t.brX, t.brY)) / 2;
    } else {
        pageW_ = s_.pageWidth;
        pageH_ = s_.pageHeight;
        const double a = s_.angle * kPi / 180.0, co = std::cos(a), si = std::sin(a);
        // Turns an offset from the page centre by the angle and adds the centre. As y points down,
        // a positive angle appears clockwise.
        auto place = [&](double dx, double dy, double* x, double* y) {
            *x = cx + dx * co - dy * si;
            *y = cy + dx * si + dy * co;
        };
        place(-pageW_ / 2, -pageH_ / 2, &t.tlX, &t.tlY);
        place(pageW_ / 2, -pageH_ / 2, &t.trX, &t.trY);
        place(-pageW_ / 2, pageH_ / 2, &t.blX, &t.blY);
        place(pageW_ / 2, pageH_ / 2, &t.brX, &t.brY);
    }
    // Build wants the corners in order around the page, whereas Tetragon lists bottom-left before
    // bottom-right; hence the swap of the last two.
    const double x[4] = {t.tlX, t.trX, t.brX, t.blX}, y[4] = {t.tlY, t.trY, t.brY, t.blY};
    map_.Build(x, y);
    // Drawn even when the texture is off, so switching it on leaves the glyph layout of the same
    // seed unchanged.
    for (int i = 0; i < 3; ++i) {
        texPeriod_[i] = rng_.Range(7.0, 31.0);
        texPhase_[i] = rng_.Range(0.0, 2 * kPi);
    }
}

// Fills lines_ with random words in the page's unturned coordinates. A content angle does not move
// the glyphs; IsInk turns the queried point back instead.
void Renderer::Content() {
    if (!s_.content) return;
    contentCos_ = std::cos(-s_.contentAngle * kPi / 180.0);
    contentSin_ = std::sin(-s_.contentAngle * kPi / 180.0);
    const double m = s_.contentMargin;
    // linePitch must be positive for this to end. With the default scene, top may reach 950 - 60 -
    // 12 = 878, which gives 35 lines, the last at 876.
    for (double top = m; top + s_.glyphHeight <= pageH_ - m; top += s_.linePitch) {
        std::vector<Glyph> line;
        double x = m;
        while (true) {
            const int glyphs = rng_.IntRange(kGlyphsPerWordMin, kGlyphsPerWordMax);
            for (int g = 0; g < glyphs; ++g) {
                const double w = rng_.Range(kGlyphWidthMin, kGlyphWidthMax);
                // Leaves just the current word, cut short at the right margin. The word gap added
                // below then takes x too far for another glyph, so the check after it ends the
                // line.
                if (x + w > pageW_ - m) break;
                line.push_back(Glyph{x, x + w});
                x += w + kGlyphGap;
            }
            // This comes on top of the kGlyphGap already added after the last glyph, so words
            // stand 11 to 21 page pixels apart.
            x += rng_.Range(kWordGapMin, kWordGapMax);
            if (x + kGlyphWidthMax > pageW_ - m) break;
        }
        // A line is stored even when no glyph fitted, since dropping it would shift the index of
        // the lines below.
        lines_.push_back(std::move(line));
    }
}

bool Renderer::IsInk(double u, double v) const {
    if (lines_.empty()) return false;
    if (s_.contentAngle != 0.0) {
        // Turns the point about the page centre by the negative content angle, which brings it
        // into the coordinates in which the glyphs were laid out.
        const double du = u - pageW_ / 2, dv = v - pageH_ / 2;
        u = pageW_ / 2 + du * contentCos_ - dv * contentSin_;
        v = pageH_ / 2 + du * contentSin_ + dv * contentCos_;
    }
    const double rel = v - s_.contentMargin;
    // Must precede the cast: a negative value converted to size_t would not give a usable line
    // index.
    if (rel < 0) return false;
    const auto k = static_cast<size_t>(rel / s_.linePitch);
    if (k >= lines_.size() || rel - k * s_.linePitch >= s_.glyphHeight) return false;
    const auto& line = lines_[k];
    // Finds the first glyph ending to the right of u. As glyphs are sorted and disjoint, it is the
    // one candidate, and u lies either in it or in the gap before it.
    auto it = std::upper_bound(line.begin(), line.end(), u, [](double value, const Glyph& g) { return value < g.x1; });
    return it != line.end() && u >= it->x0;
}

// Decides what an image point shows, testing page, holes and ink in that order, so turned content
// is cut off at the page edge and a hole removes the ink under it. u and v are set for points off
// the page too, because Background measures the shadow from them.
SampleKind Renderer::Classify(double x, double y, double* u, double* v) const {
    double s, t;
    map_.ToSquare(x, y, &s, &t);
    *u = s * pageW_;
    *v = t * pageH_;
    if (s < 0 || s >= 1 || t < 0 || t >= 1) return BACKGROUND;
    for (const SceneHole& h : s_.holes) {
        const double dx = x - h.centerX, dy = y - h.centerY;
        if (h.round) {
            // width is the diameter, so the squared radius is width * width / 4. height and angle
            // play no part for a round hole.
            if (dx * dx + dy * dy <= h.width * h.width / 4) return BACKGROUND;
            continue;
        }
        // Turns the point back by the hole's angle, so that the rectangle can be tested along its
        // own axes.
        const double a = -h.angle * kPi / 180.0;
        const double hx = dx * std::cos(a) - dy * std::sin(a), hy = dx * std::sin(a) + dy * std::cos(a);
        if (std::fabs(hx) <= h.width / 2 && std::fabs(hy) <= h.height / 2) return BACKGROUND;
    }
    return IsInk(*u, *v) ? INK : PAPER;
}

// The gray weights 1, 7 and 2 add up to 10, so a neutral colour keeps its level: 245, 245, 245
// stays 245. c counts only for 24-bit sides, in blue, green, red order.
double Renderer::ChannelOf(const ColorBGR& colour, int c) const {
    if (s_.bits != 24) return (colour.blue + 7 * colour.green + 2 * colour.red) / 10;
    return c == 0 ? colour.blue : (c == 1 ? colour.green : colour.red);
}

// The background's level at a pixel: colour, texture and the page's shadow.
double Renderer::Background(int c, int x, int y, double u, double v) const {
    double value = ChannelOf(s_.background, c);
    if (s_.backgroundTexture > 0) {
        // Each of the two terms stays within -0.5 and 0.5, so the texture never exceeds
        // backgroundTexture in either direction.
        const double t = 0.5 * std::sin(2 * kPi * x / texPeriod_[0] + texPhase_[0]) *
                             std::sin(2 * kPi * y / texPeriod_[1] + texPhase_[1]) +
                         0.5 * std::sin(2 * kPi * (x + y) / texPeriod_[2] + texPhase_[2]);
        value += s_.backgroundTexture * t;
    }
    if (s_.shadowSides != 0 && s_.shadowWidth > 0) {
        // Distance outside the page in page pixels; -1 means no shadow. The conditions exclude
        // each other, and the areas diagonally beyond a page corner match none. A hole's pixels
        // have u and v inside the page, so they get no shadow either.
        double d = -1;
        const bool alongV = v >= 0 && v <= pageH_, alongU = u >= 0 && u <= pageW_;
        if ((s_.shadowSides & SIDE_LEFT) && u < 0 && alongV) d = -u;
        if ((s_.shadowSides & SIDE_RIGHT) && u > pageW_ && alongV) d = u - pageW_;
        if ((s_.shadowSides & SIDE_TOP) && v < 0 && alongU) d = -v;
        if ((s_.shadowSides & SIDE_BOTTOM) && v > pageH_ && alongU) d = v - pageH_;
        // With depth 20 and width 10, a point 5 pixels off the edge is darkened by 20 * (1 - 0.5)
        // = 10 levels.
        if (d >= 0 && d < s_.shadowWidth) value -= s_.shadowDepth * (1.0 - d / s_.shadowWidth);
    }
    return value;
}

RenderedSide Renderer::Run() {
    RenderedSideLayoutCheck(s_);
    const int channels = s_.bits == 24 ? 3 : 1;
    out_.width = s_.width;
    out_.height = s_.height;
    // A 1-bit side is rendered in gray here and thresholded by Pack at the very end, after noise
    // and JPEG have had their effect.
    out_.bits = s_.bits == 24 ? 24 : 8;
    out_.dpi = s_.dpi;
    out_.angle = s_.useCorners ? 0.0 : s_.angle;
    // Rounds up to a multiple of 4: 850 colour pixels take 2550 bytes and a stride of 2552. The
    // padding bytes stay 0.
    out_.stride = (s_.width * channels + 3) / 4 * 4;
    out_.pixels.assign(static_cast<size_t>(out_.stride) * s_.height, 0);
    Layout();
    Content();
    const Tetragon& t = out_.truth;
    const double cornersX[4] = {t.tlX, t.trX, t.blX, t.brX}, cornersY[4] = {t.tlY, t.trY, t.blY, t.brY};
    const double cx = (s_.width - 1) / 2.0, cy = (s_.height - 1) / 2.0, halfDiag = std::hypot(cx, cy);

    // Classes of the pixel corners, one row of them ahead: corner k of row y
    // is (k - 0.5, y - 0.5).
    std::vector<uint8_t> above(static_cast<size_t>(s_.width) + 1), below(above.size());
    auto cornerRow = [&](int y, std::vector<uint8_t>* out) {
        for (int k = 0; k <= s_.width; ++k) {
            double uu, vv;
            (*out)[k] = static_cast<uint8_t>(Classify(k - 0.5, y - 0.5, &uu, &vv));
        }
    };
    cornerRow(0, &above);
    for (int y = 0; y < s_.height; ++y) {
        uint8_t* row = out_.Row(y);
        cornerRow(y + 1, &below);
        for (int x = 0; x < s_.width; ++x) {
            double u, v;
            const SampleKind centre = Classify(x, y, &u, &v);
            // The corners and the centre agreeing is taken as a pixel without an edge, which
            // spares the 16 samples on most of a plain page.
            bool uniform = above[x] == centre && above[x + 1] == centre && below[x] == centre && below[x + 1] == centre;
            // The tip of a page corner can reach into a pixel without covering any of the five
            // tested points, so pixels close to it in both directions are always sampled.
            for (int k = 0; k < 4 && uniform; ++k)
                if (std::fabs(cornersX[k] - x) < kCornerGuard && std::fabs(cornersY[k] - y) < kCornerGuard)
                    uniform = false;
            double share[3] = {0, 0, 0};
            if (uniform) {
                share[centre] = 1.0;
            } else {
                // 16 samples with 16 different columns and 16 different rows
                // (rows in a stride-7 order), so a nearly upright or nearly
                // level edge is placed to 1/16 pixel.
                const double w = 1.0 / kSamples;
                for (int i = 0; i < kSamples; ++i) {
                    double uu, vv;
                    share[Classify(x - 0.5 + (i + 0.5) / kSamples, y - 0.5 + ((i * kSampleRowStride) % kSamples + 0.5) / kSamples,
                                   &uu, &vv)] += w;
                }
            }
            // On an edge pixel the two noise strengths are mixed by area; ink counts as paper.
            const double sigma = share[BACKGROUND] * s_.backgroundNoise + (1.0 - share[BACKGROUND]) * s_.paperNoise;
            // One value serves all channels, so colour noise changes brightness, not hue. No
            // number is drawn when sigma is 0, so noise settings also affect where the dust lands.
            const double noise = sigma > 0 ? sigma * rng_.Normal() : 0.0;
            double light = 1.0;
            if (s_.falloff > 0) {
                // r is 0 at the canvas centre and 1 at the centre of a corner pixel. A falloff of
                // 0.2 thus turns paper of 245 into 196 in the corners.
                const double r = std::hypot(x - cx, y - cy) / halfDiag;
                light = 1.0 - s_.falloff * r * r;
            }
            for (int c = 0; c < channels; ++c) {
                double value = share[BACKGROUND] * Background(c, x, y, u, v) +
                               share[PAPER] * ChannelOf(s_.paper, c) + share[INK] * ChannelOf(s_.ink, c);
                value = (value + noise) * light;
                // Clamping comes first because noise can push a level below 0 or above 255, which
                // would wrap in a byte.
                row[x * channels + c] = static_cast<uint8_t>(std::lround(Clamp255(value)));
            }
        }
        above.swap(below);
    }

    // Dust, streak and filler are written over the finished pixels, so falloff and noise do not
    // touch them. Where they overlap the later one wins.
    for (int d = 0; d < s_.dustCount; ++d) {
        const double dx = rng_.Range(0, s_.width), dy = rng_.Range(0, s_.height), r = rng_.Range(0.5, 1.5);
        // The box is a little larger than the speck; the distance test decides. A small speck
        // between pixel centres, such as radius 0.5 at (10.5, 10.5), reaches none and leaves no
        // mark.
        for (int y = static_cast<int>(dy - r); y <= static_cast<int>(dy + r) + 1; ++y)
            for (int x = static_cast<int>(dx - r); x <= static_cast<int>(dx + r) + 1; ++x)
                if (x >= 0 && y >= 0 && x < s_.width && y < s_.height && std::hypot(x - dx, y - dy) <= r)
                    for (int c = 0; c < channels; ++c) out_.Row(y)[x * channels + c] = kDustLevel;
    }

    // Fills columns x0 to x1 - 1 and rows y0 to y1 - 1, clipped to the image, so a band wider than
    // the canvas is harmless and an empty range paints nothing.
    auto paint = [&](int x0, int y0, int x1, int y1, const ColorBGR& colour) {
        for (int y = std::max(0, y0); y < std::min(s_.height, y1); ++y)
            for (int x = std::max(0, x0); x < std::min(s_.width, x1); ++x)
                for (int c = 0; c < channels; ++c)
                    out_.Row(y)[x * channels + c] = static_cast<uint8_t>(ChannelOf(colour, c));
    };
    if (s_.streakColumn >= 0) paint(s_.streakColumn, 0, s_.streakColumn + s_.streakWidth, s_.height, s_.streak);
    const int fw = s_.fillerWidth;
    // fillerSide is compared as a whole value, so a combination of several borders paints no band.
    if (s_.fillerSide == SIDE_LEFT) paint(0, 0, fw, s_.height, s_.filler);
    if (s_.fillerSide == SIDE_RIGHT) paint(s_.width - fw, 0, s_.width, s_.height, s_.filler);
    if (s_.fillerSide == SIDE_TOP) paint(0, 0, s_.width, fw, s_.filler);
    if (s_.fillerSide == SIDE_BOTTOM) paint(0, s_.height - fw, s_.width, s_.height, s_.filler);

    if (s_.jpegQuality > 0) {
        // Compress into memory and decode again.
        jpeg_compress_struct cinfo;
        jpeg_error_mgr jerr;
        // The error handler must be in place before the create call, which can already report
        // errors. The library's standard handler ends the program on a fatal one.
        cinfo.err = jpeg_std_error(&jerr);
        jpeg_create_compress(&cinfo);
        unsigned char* mem = nullptr;
        unsigned long size = 0;
        // The library allocates the buffer and may replace it as it grows; mem and size are final
        // after jpeg_finish_compress. The caller owns it and releases it with free.
        jpeg_mem_dest(&cinfo, &mem, &size);
        cinfo.image_width = s_.width;
        cinfo.image_height = s_.height;
        cinfo.input_components = channels;
        // Must be set before jpeg_set_defaults, which derives the compression settings from it.
        cinfo.in_color_space = channels == 3 ? JCS_RGB : JCS_GRAYSCALE;
        jpeg_set_defaults(&cinfo);
        jpeg_set_quality(&cinfo, std::min(100, s_.jpegQuality), TRUE);
        jpeg_start_compress(&cinfo, TRUE);
        std::vector<uint8_t> line(static_cast<size_t>(s_.width) * channels);
        for (int y = 0; y < s_.height; ++y) {
            std::memcpy(line.data(), out_.Row(y), line.size());
            // The side stores blue, green, red, but JCS_RGB expects red first. The decoding loop
            // swaps back.
            if (channels == 3)
                for (int x = 0; x < s_.width; ++x) std::swap(line[x * 3], line[x * 3 + 2]);
            JSAMPROW p = line.data();
            jpeg_write_scanlines(&cinfo, &p, 1);
        }
        jpeg_finish_compress(&cinfo);
        jpeg_destroy_compress(&cinfo);

        jpeg_decompress_struct dinfo;
        dinfo.err = jpeg_std_error(&jerr);
        jpeg_create_decompress(&dinfo);
        // The decoder reads straight from mem, so the buffer is freed only after the decompressor
        // is destroyed.
        jpeg_mem_src(&dinfo, mem, size);
        jpeg_read_header(&dinfo, TRUE);
        jpeg_start_decompress(&dinfo);
        for (int y = 0; y < s_.height && dinfo.output_scanline < dinfo.output_height; ++y) {
            JSAMPROW p = line.data();
            jpeg_read_scanlines(&dinfo, &p, 1);
            if (channels == 3)
                for (int x = 0; x < s_.width; ++x) std::swap(line[x * 3], line[x * 3 + 2]);
            std::memcpy(out_.Row(y), line.data(), line.size());
        }
        jpeg_finish_decompress(&dinfo);
        jpeg_destroy_decompress(&dinfo);
        free(mem);
    }
    if (s_.bits == 1) Pack();
    // out_ is a member, so without the move the pixels would be copied.
    return std::move(out_);
}

// The 8-bit rendering to 1 bit: set (white) at the threshold and above,
// the leftmost pixel in the most significant bit, rows padded to 4 bytes.
void Renderer::Pack() {
    // The gray pixels are moved aside because out_ is rebuilt with its own stride; the truth,
    // angle and resolution must be carried over by hand.
    RenderedSide gray = std::move(out_);
    out_ = RenderedSide{};
    out_.width = gray.width;
    out_.height = gray.height;
    out_.bits = 1;
    out_.dpi = gray.dpi;
    out_.truth = gray.truth;
    out_.angle = gray.angle;
    // Whole bytes first, then a multiple of 4: 850 pixels need 107 bytes and get 108.
    out_.stride = ((gray.width + 7) / 8 + 3) / 4 * 4;
    out_.pixels.assign(static_cast<size_t>(out_.stride) * gray.height, 0);
    // Pixel 10, for instance, is bit 0x80 >> 2 = 0x20 of byte 1. Pixels below the threshold stay 0
    // from the assignment above.
    for (int y = 0; y < gray.height; ++y)
        for (int x = 0; x < gray.width; ++x)
            if (gray.Row(y)[x] >= s_.bitonalThreshold) out_.Row(y)[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
}

}  // namespace

// The row pointers live in this object, so the view also ends with it. A copied side needs its own
// View call, since copied pointers still lead to the first side's pixels.
EngineImage RenderedSide::View() {
    rows_.resize(height);
    for (int y = 0; y < height; ++y) rows_[y] = Row(y);
    EngineImage image{};
    image.rows = rows_.data();
    image.height = height;
    image.width = width;
    image.stride = stride;
    image.channels = bits == 24 ? 3 : 1;
    image.bits = bits;
    image.xDpi = image.yDpi = dpi;
    return image;
}

RenderedSide RenderSide(const SideScene& scene) { return Renderer(scene).Run(); }

namespace {

// A 1-bit side as 0 and 255 levels, for the file writers.
RenderedSide Expanded(const RenderedSide& side) {
    RenderedSide gray;
    gray.width = side.width;
    gray.height = side.height;
    gray.bits = 8;
    gray.dpi = side.dpi;
    gray.stride = (side.width + 3) / 4 * 4;
    gray.pixels.assign(static_cast<size_t>(gray.stride) * side.height, 0);
    for (int y = 0; y < side.height; ++y)
        for (int x = 0; x < side.width; ++x)
            gray.Row(y)[x] = (side.Row(y)[x >> 3] & (0x80 >> (x & 7))) != 0 ? 255 : 0;
    return gray;
}

}  // namespace

bool WriteSidePnm(const std::string& path, const RenderedSide& side) {
    // Recurses just once, because Expanded returns an 8-bit side.
    if (side.bits == 1) return WriteSidePnm(path, Expanded(side));
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    const int channels = side.bits == 24 ? 3 : 1;
    bool ok = std::fprintf(f, "P%d\n%d %d\n255\n", channels == 3 ? 6 : 5, side.width, side.height) > 0;
    // Rows are written from a tight copy, since the format has no room for the stride's padding.
    std::vector<uint8_t> line(static_cast<size_t>(side.width) * channels);
    for (int y = 0; ok && y < side.height; ++y) {
        std::memcpy(line.data(), side.Row(y), line.size());
        if (channels == 3)
            for (int x = 0; x < side.width; ++x) std::swap(line[x * 3], line[x * 3 + 2]);
        ok = std::fwrite(line.data(), 1, line.size(), f) == line.size();
    }
    // fclose stands first so that the file is closed even after a failed write. Its own result
    // counts too, as buffered data may fail to reach the disk only then.
    return std::fclose(f) == 0 && ok;
}

bool WriteSidePng(const std::string& path, const RenderedSide& side) {
    if (side.bits == 1) return WriteSidePng(path, Expanded(side));
    return WritePngRows(path, side.width, side.height, side.bits == 24 ? 3 : 1, true, side.pixels.data(),
                        side.stride);
}

// Corners are paired by name, not by nearness: the same quadrilateral with its corners named one
// step round gives a large distance.
double MaxCornerDistance(const Tetragon& a, const Tetragon& b) {
    const double d[4] = {Dist(a.tlX, a.tlY, b.tlX, b.tlY), Dist(a.trX, a.trY, b.trX, b.trY),
                         Dist(a.blX, a.blY, b.blX, b.blY), Dist(a.brX, a.brY, b.brX, b.brY)};
    return *std::max_element(d, d + 4);
}

std::string KeepSideIfFailed(const std::string& name, const RenderedSide& side) {
    // Call this after the test's checks, since a failure that comes later is not seen here.
    if (!::testing::Test::HasFailure()) return "";
    std::filesystem::path dir(TESSIVANE_KEPT_FIXTURES_DIR);
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    std::string base = name;
    // Suite and test name go in front, so that tests using the same name do not overwrite each
    // other's files.
    if (const auto* info = ::testing::UnitTest::GetInstance()->current_test_info())
        base = std::string(info->test_suite_name()) + "." + info->name() + "." + name;
    // Names of parameterised tests contain slashes, which would otherwise be taken as subfolders.
    for (char& ch : base)
        if (ch == '/') ch = '_';
    const std::string path = (dir / base).string();
    // The PNG is not attempted when the first file fails. The base path is returned in either
    // case, and the printed line tells whether writing worked.
    const bool ok = WriteSidePnm(path + (side.bits == 24 ? ".ppm" : ".pgm"), side) && WriteSidePng(path + ".png", side);
    std::printf("kept fixture %s%s\n", path.c_str(), ok ? "" : " (could not be written)");
    return path;
}

}  // namespace testsupport
