// Drawing and region fills. Every shape is painted as horizontal spans, each
// clipped to the image once and written with memset for 8-bit images, bit
// spans for 1-bit images and a byte loop for colour images.
#include "engine/core/toolkit/Draw.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "engine/core/toolkit/Bits.h"
#include "engine/core/toolkit/Geom.h"

namespace {

// The drawing functions test this before they touch rows, so the helpers below can index rows[y]
// without checks of their own. A depth other than 1, 8 or 24 bits turns the call into a no-op
// instead of an error.
bool Drawable(const EngineImage* im) {
    return im != nullptr && im->rows != nullptr && im->width > 0 && im->height > 0 &&
           (im->bits == 1 || im->bits == 8 || im->bits == 24);
}

// Byte step between neighbouring pixels. Colour images step by channels, so a four-byte pixel is
// stepped over whole although three bytes are written. It has no meaning for 1-bit images, which
// take other paths.
int PixelSize(const EngineImage& im) { return im.bits == 8 ? 1 : im.channels; }

// Colour of a painting call in the image's terms.
struct Paint {
    uint8_t bytes[3];  // byte 0 blue, 1 green, 2 red
    bool white;        // 1-bit
    // The 1-bit value is passed separately because callers disagree on it: FromRgb sets white
    // above 128, Draw_FillDisc for any red other than 0. Components are cut to 8 bits without
    // clamping, so 256 becomes 0.
    Paint(int red, int green, int blue, bool white1) {
        bytes[0] = uint8_t(blue);
        bytes[1] = uint8_t(green);
        bytes[2] = uint8_t(red);
        white = white1;
    }
    static Paint FromRgb(int red, int green, int blue) { return Paint(red, green, blue, red > 128); }
};

// Paints columns x0..x1 (inclusive) of row y, clipped.
void Span(EngineImage* im, int32_t y, int32_t x0, int32_t x1, const Paint& p) {
    if (y < 0 || y >= im->height) return;
    // Clipping has to come before the memset: a negative start would write ahead of the row, and
    // an inverted range would turn into a huge size_t length. On a row 100 wide, -5..3 becomes
    // 0..3 and sets 4 pixels.
    x0 = std::max(x0, 0);
    x1 = std::min(x1, im->width - 1);
    if (x0 > x1) return;
    if (im->bits == 1) {
        Bits_FillSpan(im, y, x0, x1, p.white ? 1 : 0);
        return;
    }
    uint8_t* r = im->rows[y];
    if (im->bits == 8) {
        std::memset(r + x0, p.bytes[2], size_t(x1 - x0 + 1));
        return;
    }
    const int n = im->channels;
    // The pointer is set up from the clipped x0 before x0 starts serving as the loop counter; both
    // must advance together.
    for (uint8_t* q = r + size_t(x0) * n; x0 <= x1; ++x0, q += n) {
        q[0] = p.bytes[0];
        q[1] = p.bytes[1];
        q[2] = p.bytes[2];
    }
}

void Point(EngineImage* im, int32_t x, int32_t y, const Paint& p) { Span(im, y, x, x, p); }

// A double coordinate truncated, or false when it lies far outside any image.
bool Trunc(double v, int32_t* out) {
    // Written as a negated range test so that NaN fails too. The limit keeps the int32_t
    // conversion defined and leaves headroom for adding a half-width afterwards. On failure *out
    // keeps its old value, which SideRange relies on.
    if (!(v > -1e9 && v < 1e9)) return false;
    *out = int32_t(v);
    return true;
}

// Y forms: for column x the band of rows around f(x); X forms: for row y the
// band of columns around f(y).
template <typename F>
void BandAlongColumns(EngineImage* im, F f, int32_t x0, int32_t x1, int32_t t, const Paint& p, int extend) {
    // The range end is exclusive here, unlike in Span, so callers that want the last column pass
    // it plus one.
    const int32_t from = std::max(x0, 0), to = std::min(x1, im->width);
    // The loop runs over the whole width, not just from..to, because the dotted extension lies
    // outside the range. Dots sit at multiples of 4 in image columns, so their phase doesn't
    // depend on x0.
    for (int32_t x = 0; x < im->width; ++x) {
        const bool inRange = x >= from && x < to;
        if (!inRange && !(extend && x % 4 == 0)) continue;
        int32_t y;
        if (!Trunc(f(double(x)), &y)) continue;
        // Clamping the rows first keeps a steep curve from looping over rows outside the image.
        // With y = 10 and t = 3, rows 7..13 are painted. A column whose centre is off the image
        // still shows the part of its band that reaches in.
        for (int32_t yy = std::max(y - t, 0); yy <= std::min(y + t, im->height - 1); ++yy) Point(im, x, yy, p);
    }
}

template <typename F>
void BandAlongRows(EngineImage* im, F f, int32_t y0, int32_t y1, int32_t t, const Paint& p, int extend) {
    const int32_t from = std::max(y0, 0), to = std::min(y1, im->height);
    for (int32_t y = 0; y < im->height; ++y) {
        const bool inRange = y >= from && y < to;
        if (!inRange && !(extend && y % 4 == 0)) continue;
        int32_t x;
        if (!Trunc(f(double(y)), &x)) continue;
        // A band around a row's centre is horizontal, so one Span covers it and does the clipping;
        // the column form needs a call per pixel.
        Span(im, y, x - t, x + t, p);
    }
}

// Range of a side between two coordinates: from the smaller truncated to the
// larger truncated, inclusive.
void SideRange(double u, double v, int32_t* from, int32_t* toExclusive) {
    // Zero is the fallback for a coordinate that Trunc rejects. For 10.7 and 3.2 the result is
    // from = 3 and toExclusive = 11, which makes the bands cover 3..10.
    int32_t a = 0, b = 0;
    Trunc(std::min(u, v), &a);
    Trunc(std::max(u, v), &b);
    *from = a;
    *toExclusive = b + 1;
}

int Noisy(int base, int n, int spread) {
    // This return also prevents a modulo by zero, since Draw_FillDisc passes a spread of 2 * n.
    // With n = 5, a spread of 10 gives offsets -5..4 and a spread of 11 gives -5..5. The values
    // come from std::rand, so they depend on the global seed and on the order of calls.
    if (n <= 0) return base;
    const int r = std::rand() % spread;
    return std::clamp(base + r - n, 0, 255);
}

}  // namespace

void Draw_LineY(EngineImage* image, double a, double b, int32_t x0, int32_t x1, int32_t t, int red,
                int green, int blue, int extend) {
    if (!Drawable(image)) return;
    BandAlongColumns(image, [=](double x) { return a * x + b; }, x0, x1, t, Paint::FromRgb(red, green, blue),
                     extend);
}

void Draw_CurveY(EngineImage* image, double a, double b, double c, int32_t x0, int32_t x1, int32_t t,
                 int red, int green, int blue, int extend) {
    if (!Drawable(image)) return;
    BandAlongColumns(image, [=](double x) { return a * x * x + b * x + c; }, x0, x1, t,
                     Paint::FromRgb(red, green, blue), extend);
}

void Draw_LineX(EngineImage* image, double a, double b, int32_t y0, int32_t y1, int32_t t, int red,
                int green, int blue, int extend) {
    if (!Drawable(image)) return;
    BandAlongRows(image, [=](double y) { return a * y + b; }, y0, y1, t, Paint::FromRgb(red, green, blue),
                  extend);
}

void Draw_CurveX(EngineImage* image, double a, double b, double c, int32_t y0, int32_t y1, int32_t t,
                 int red, int green, int blue, int extend) {
    if (!Drawable(image)) return;
    BandAlongRows(image, [=](double y) { return a * y * y + b * y + c; }, y0, y1, t,
                  Paint::FromRgb(red, green, blue), extend);
}

void Draw_Square(EngineImage* image, int32_t x, int32_t y, int32_t h, int red, int green, int blue) {
    if (!Drawable(image)) return;
    const Paint p = Paint::FromRgb(red, green, blue);
    // Rows are clamped here so that a square far outside costs no iterations; columns are left to
    // Span. A negative h paints nothing.
    for (int32_t yy = std::max(y - h, 0); yy <= std::min(y + h, image->height - 1); ++yy)
        Span(image, yy, x - h, x + h, p);
}

void Draw_TetragonLines(EngineImage* image, int32_t t, int red, int green, int blue, Tetragon q) {
    if (!Drawable(image)) return;
    // A side along x (top, bottom) as y = a x + b; along y (left, right) as x = a y + b.
    auto alongX = [&](double xa, double ya, double xb, double yb) {
        const double a = xb != xa ? (yb - ya) / (xb - xa) : 0.0;
        int32_t from, to;
        SideRange(xa, xb, &from, &to);
        Draw_LineY(image, a, ya - a * xa, from, to, t, red, green, blue, 0);
    };
    // Upright sides are expressed as x over y because their slope in the other form would be huge
    // or infinite, and the band would then be measured in the wrong direction.
    auto alongY = [&](double xa, double ya, double xb, double yb) {
        const double a = yb != ya ? (xb - xa) / (yb - ya) : 0.0;
        int32_t from, to;
        SideRange(ya, yb, &from, &to);
        Draw_LineX(image, a, xa - a * ya, from, to, t, red, green, blue, 0);
    };
    alongX(q.tlX, q.tlY, q.trX, q.trY);
    alongX(q.blX, q.blY, q.brX, q.brY);
    alongY(q.tlX, q.tlY, q.blX, q.blY);
    alongY(q.trX, q.trY, q.brX, q.brY);
}

void Draw_SideCurves(EngineImage* image, int32_t t, int red, int green, int blue, SideCurve left,
                     SideCurve right, SideCurve top, SideCurve bottom, Tetragon crop) {
    if (!Drawable(image)) return;
    int32_t from, to;
    // Only the extent comes from the crop corners; the position comes from the curve itself. Left
    // and right therefore take their range from corner rows, top and bottom from corner columns.
    SideRange(crop.tlY, crop.blY, &from, &to);
    Draw_CurveX(image, left.a, left.b, left.c_crop, from, to, t, red, green, blue, 0);
    SideRange(crop.trY, crop.brY, &from, &to);
    Draw_CurveX(image, right.a, right.b, right.c_crop, from, to, t, red, green, blue, 0);
    SideRange(crop.tlX, crop.trX, &from, &to);
    Draw_CurveY(image, top.a, top.b, top.c_crop, from, to, t, red, green, blue, 0);
    SideRange(crop.blX, crop.brX, &from, &to);
    Draw_CurveY(image, bottom.a, bottom.b, bottom.c_crop, from, to, t, red, green, blue, 0);
}

void Draw_CornerSquares(EngineImage* image, int32_t h, int red, int green, int blue, Tetragon q) {
    if (!Drawable(image)) return;
    const double corners[4][2] = {{q.tlX, q.tlY}, {q.trX, q.trY}, {q.blX, q.blY}, {q.brX, q.brY}};
    for (auto& c : corners) {
        int32_t x, y;
        // Adding 0.5 before truncation rounds non-negative coordinates to the nearest pixel. A
        // corner that Trunc rejects is skipped and the others are still drawn.
        if (!Trunc(c[0] + 0.5, &x) || !Trunc(c[1] + 0.5, &y)) continue;
        Draw_Square(image, x, y, h + 1, red, green, blue);
    }
}

void ProcessPage_DrawPageOutline(EngineImage* image, int32_t rectangularisationDetected,
                                 SideCurve left, SideCurve right, SideCurve top, SideCurve bottom,
                                 Tetragon page, Tetragon crop) {
    if (!Drawable(image)) return;
    // The flag picks the geometry: curves and rounded crop corners when set, straight lines and
    // truncated page corners otherwise. Squares are painted after the sides so they stay on top.
    // They are 13 pixels across in the first case (half size 5 + 1) and 11 in the second.
    if (rectangularisationDetected) {
        Draw_SideCurves(image, 3, 0, 255, 0, left, right, top, bottom, crop);
        Draw_CornerSquares(image, 5, 255, 0, 255, crop);
        return;
    }
    Draw_TetragonLines(image, 3, 0, 255, 0, page);
    const double corners[4][2] = {{page.tlX, page.tlY}, {page.trX, page.trY}, {page.blX, page.blY},
                                  {page.brX, page.brY}};
    for (auto& c : corners) {
        int32_t x, y;
        if (Trunc(c[0], &x) && Trunc(c[1], &y)) Draw_Square(image, x, y, 5, 255, 0, 255);
    }
}

void Draw_FillDisc(EngineImage* image, int32_t cx, int32_t cy, int32_t diameter, int red, int green,
                   int blue, int redNoise, int greenNoise, int blueNoise) {
    if (!Drawable(image) || diameter < 0) return;
    // Integer halving makes diameters 4 and 5 the same disc, 5 pixels across; 0 and 1 both give
    // one pixel.
    const int32_t r = diameter / 2;
    // An 8-bit image considers red noise alone, and a 1-bit image always takes the Span path.
    const bool noisy = (image->bits == 24 && (redNoise > 0 || greenNoise > 0 || blueNoise > 0)) ||
                       (image->bits == 8 && redNoise > 0);
    const Paint plain(red, green, blue, red != 0);
    for (int32_t y = std::max(cy - r, 0); y <= std::min(cy + r, image->height - 1); ++y) {
        const double dy = double(y - cy);
        // Half-width of the disc at this row, rounded. The loop bounds keep |dy| <= r, so the root
        // is never taken of a negative number. For r = 2 the rows from top to bottom are 1, 5, 5,
        // 5 and 1 pixels wide.
        const int32_t h = int32_t(std::sqrt(double(r) * r - dy * dy) + 0.5);
        if (!noisy) {
            Span(image, y, cx - h, cx + h, plain);
            continue;
        }
        const int32_t x0 = std::max(cx - h, 0), x1 = std::min(cx + h, image->width - 1);
        for (int32_t x = x0; x <= x1; ++x) {
            uint8_t* q = image->rows[y] + size_t(x) * PixelSize(*image);
            if (image->bits == 8) {
                q[0] = uint8_t(Noisy(red, redNoise, 2 * redNoise));
                continue;
            }
            // Each channel gets its own random offset, so the noise shifts hue as well as
            // brightness. A channel with zero noise keeps its base value.
            q[0] = uint8_t(Noisy(blue, blueNoise, 2 * blueNoise));
            q[1] = uint8_t(Noisy(green, greenNoise, 2 * greenNoise));
            q[2] = uint8_t(Noisy(red, redNoise, 2 * redNoise));
        }
    }
}

void Draw_FillRect(EngineImage* image, int32_t left, int32_t top, int32_t right, int32_t bottom, int red,
                   int green, int blue) {
    if (!Drawable(image)) return;
    const Paint p = Paint::FromRgb(red, green, blue);
    for (int32_t y = std::max(top, 0); y <= std::min(bottom, image->height - 1); ++y) Span(image, y, left, right, p);
}

void Draw_FillRectNoise(EngineImage* image, int32_t left, int32_t top, int32_t right, int32_t bottom,
                        const uint8_t* colour, const uint8_t* noise) {
    if (!Drawable(image) || colour == nullptr || noise == nullptr) return;
    if (image->bits == 1) {
        Bits_FillRect(image, left, top, right, bottom, colour[0] > 128 ? 1 : 0);
        return;
    }
    // For 8-bit images the second and third entries are not read, so one-byte arrays suffice
    // there.
    int n[3] = {noise[0], image->bits == 8 ? 0 : noise[1], image->bits == 8 ? 0 : noise[2]};
    // Noise such as 5, 0, 5 becomes 0, 0, 0, which sends every row down the plain Span path.
    if (image->bits == 24 && (n[0] == 0 || n[1] == 0 || n[2] == 0)) n[0] = n[1] = n[2] = 0;
    const int32_t x0 = std::max(left, 0), x1 = std::min(right, image->width - 1);
    const int colours = image->bits == 8 ? 1 : 3, step = PixelSize(*image);
    // Plain colour: the array's bytes in order (an 8-bit pixel takes byte 0).
    const Paint plain = image->bits == 8 ? Paint(colour[0], 0, 0, false) : Paint(colour[2], colour[1], colour[0], false);
    for (int32_t y = std::max(top, 0); y <= std::min(bottom, image->height - 1); ++y) {
        if (n[0] == 0 && n[1] == 0 && n[2] == 0) {
            Span(image, y, x0, x1, plain);
            continue;
        }
        for (int32_t x = x0; x <= x1; ++x) {
            uint8_t* q = image->rows[y] + size_t(x) * step;
            for (int c = 0; c < colours; ++c) q[c] = uint8_t(Noisy(colour[c], n[c], 2 * n[c] + 1));
        }
    }
}

void Tetra_Fill(EngineImage* image, Tetragon q, int red, int green, int blue) {
    if (!Drawable(image)) return;
    const Paint p = Paint::FromRgb(red, green, blue);
    int32_t y0, y1;
    // The half pixel widens the row range so border rows are offered to Tetra_RowRange: upper
    // corners at 10.2 and 12.6 start at row 9. A row whose range comes back with first > last is
    // dropped by Span.
    if (!Trunc(std::max(std::min(q.tlY, q.trY) - 0.5, 0.0), &y0)) return;
    if (!Trunc(std::min(std::max(q.blY, q.brY) + 0.5, double(image->height - 1)), &y1)) return;
    for (int32_t y = y0; y <= y1; ++y) {
        int32_t first, last;
        Tetra_RowRange(y, q, &first, &last);
        Span(image, y, first, last, p);
    }
}

void Tetra_FillInside(EngineImage* image, Tetragon q, int32_t clipLeft, int32_t clipTop, int32_t clipRight,
                      int32_t clipBottom, int red, int green, int blue) {
    if (!Drawable(image)) return;
    const int32_t w = image->width, h = image->height;
    if (clipLeft < 1) clipLeft = 0;
    if (clipTop < 1) clipTop = 0;
    if (clipRight >= w - 1) clipRight = w - 1;
    if (clipBottom >= h - 1) clipBottom = h - 1;
    const Paint p = Paint::FromRgb(red, green, blue);
    for (int32_t y = clipTop; y <= clipBottom; ++y) {
        int32_t first, last;
        Tetra_RowRange(y, q, &first, &last);
        if (!(first < w && last >= 0)) continue;
        // For first = 10, last = 50 and a clip rectangle covering the row, the painted part is
        // 12..48.
        const int32_t i = first + 2, j = last - 2;
        const int32_t start = std::max(i, std::min(clipLeft, j));
        const int32_t end = image->bits == 1 ? std::max(i, std::min(clipRight, j))
                                             : std::max(start + 2, std::min(clipRight, j));
        Span(image, y, start, end, p);
    }
}

int32_t Pixel_Compare(int32_t kind, const uint8_t* p, const uint8_t* q, int32_t tolerance) {
    if ((kind != 1 && kind != 3) || p == nullptr || q == nullptr) return -1;
    bool equal = true, far = false;
    // kind doubles as the number of bytes to compare. With tolerance 10, differences of 3, 0 and
    // 12 give 3, and differences of 3, 0 and 9 give 2.
    for (int k = 0; k < kind; ++k) {
        const int d = std::abs(int(p[k]) - int(q[k]));
        equal &= d == 0;
        far |= d >= tolerance;
    }
    // Equality is tested first because with a tolerance of 0 identical bytes also set far.
    if (equal) return 1;
    return far ? 3 : 2;
}
