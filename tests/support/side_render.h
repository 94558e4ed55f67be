// Scanned sides of exactly known truth for the page-detection tests: a page
// (a rotated rectangle, or any convex quadrilateral for a perspective view)
// on a scanner background, in the engine's own pixel layout.
//
//   SideScene              what to draw: canvas, resolution, depth, background,
//                          page, paper, content, punch holes and scanner faults
//   RenderSide             the image and its truth (corners in Tetragon order)
//   RenderedSide::View     an EngineImage view of the pixels
//   MaxCornerDistance      corner error of a found page against the truth
//   WriteSidePnm, WriteSidePng
//                          P5 / P6 and PNG files of a rendered side
//   KeepSideIfFailed       writes a side as PGM or PPM and PNG when the running
//                          test has failed, so that a person can look at it
//
// Edges are sub-pixel exact: every pixel that a page or glyph edge crosses is
// the mean of 16 samples on 16 distinct columns and rows (edges placed to
// 1/16 pixel). Noise, texture, content, dust and the JPEG
// round trip draw from the scene's own seeded generator, so one scene gives
// the same bytes on every run and machine.
//
// Coordinates: x to the right, y downwards, pixel (x, y) covers
// [x - 0.5, x + 0.5] x [y - 0.5, y + 0.5], so corners are given with pixel
// centres at whole numbers. A positive angle turns the page clockwise on
// the screen (the engine's image coordinates, y down).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/core/base/EngineRecords.h"

namespace testsupport {

// Borders of the image, as a mask.
enum SideBorder : uint32_t {
    SIDE_LEFT = 1,
    SIDE_RIGHT = 2,
    SIDE_TOP = 4,
    SIDE_BOTTOM = 8,
};

// A punch hole through the page, in image coordinates: a disc of the given
// diameter (width) or a rectangle width x height turned by angle degrees
// (clockwise) about its centre. The scanner background shows through it.
struct SceneHole {
    double centerX = 0.0;
    double centerY = 0.0;
    double width = 0.0;
    double height = 0.0;
    bool round = true;
    double angle = 0.0;
};

struct SideScene {
    // Canvas.
    int width = 850;
    int height = 1100;
    int dpi = 100;
    int bits = 8;   // 8 (gray), 24 (blue, green, red) or 1 (the gray rendering thresholded)
    int bitonalThreshold = 128;   // 1-bit sides: levels at or above it are set (white)

    // Scanner background: colour (a gray image takes (b + 7 g + 2 r) / 10),
    // pixel noise (standard deviation, levels) and a smooth texture (peak
    // amplitude, levels).
    ColorBGR background{40, 40, 40};
    double backgroundNoise = 0.0;
    double backgroundTexture = 0.0;

    // Page: centre, size (pixels) and angle (degrees), or with useCorners its
    // four corners (top-left, top-right, bottom-left, bottom-right).
    double centerX = -1.0;   // below 0: the canvas centre
    double centerY = -1.0;
    double pageWidth = 700.0;
    double pageHeight = 950.0;
    double angle = 0.0;
    bool useCorners = false;
    Tetragon corners{};

    // Paper colour and noise.
    ColorBGR paper{245, 245, 245};
    double paperNoise = 0.0;

    // Punch holes.
    std::vector<SceneHole> holes;

    // Content: rows of glyph blocks inside a margin of the page, optionally
    // turned by an extra angle about the page centre.
    bool content = true;
    double contentAngle = 0.0;
    double contentMargin = 60.0;   // page pixels
    double linePitch = 24.0;
    double glyphHeight = 12.0;
    ColorBGR ink{20, 20, 20};

    // A scanner shadow along the chosen page sides, outside the page: darker
    // by shadowDepth levels at the edge, fading to nothing over shadowWidth.
    uint32_t shadowSides = 0;
    double shadowWidth = 0.0;
    double shadowDepth = 0.0;

    // A vertical streak over the whole image (columns streakColumn ..
    // streakColumn + streakWidth - 1); none when streakColumn is below 0.
    int streakColumn = -1;
    int streakWidth = 1;
    ColorBGR streak{255, 255, 255};

    // A filler band of uniform colour along one image border.
    uint32_t fillerSide = 0;   // one SideBorder, or 0 for none
    int fillerWidth = 0;
    ColorBGR filler{0, 0, 0};

    // Illumination falling off from the image centre: 1 - falloff x r^2, r
    // the distance from the centre over the half diagonal.
    double falloff = 0.0;

    // Dark specks of dust, radius 0.5 to 1.5 pixels, anywhere on the image.
    int dustCount = 0;

    // A JPEG round trip at this quality (1 to 100); 0 for none.
    int jpegQuality = 0;

    uint32_t seed = 1;
};

struct RenderedSide {
    int width = 0;
    int height = 0;
    int bits = 8;
    int dpi = 0;
    int stride = 0;               // bytes a row, a multiple of 4
    // Rows top-down; colour pixels blue, green, red; 1-bit rows packed with
    // the leftmost pixel in the most significant bit, a set bit white.
    std::vector<uint8_t> pixels;
    Tetragon truth{};             // the page corners: top-left, top-right, bottom-left, bottom-right
    double angle = 0.0;           // the page's angle (degrees, clockwise positive)

    uint8_t* Row(int y) { return pixels.data() + static_cast<size_t>(y) * stride; }
    const uint8_t* Row(int y) const { return pixels.data() + static_cast<size_t>(y) * stride; }
    // A view for the engine: rows point into pixels (valid while this side
    // lives and is not resized); the engine must not free it.
    EngineImage View();

private:
    std::vector<uint8_t*> rows_;
};

RenderedSide RenderSide(const SideScene& scene);

// P5 for 8-bit and 1-bit sides (1-bit as 0 and 255), P6 (red, green, blue)
// for colour ones.
bool WriteSidePnm(const std::string& path, const RenderedSide& side);
bool WriteSidePng(const std::string& path, const RenderedSide& side);

// The largest distance between corresponding corners of two tetragons,
// pixels: how far a found page lies from the truth.
double MaxCornerDistance(const Tetragon& a, const Tetragon& b);

// When the running test has failed: writes <name>.pgm (or .ppm) and
// <name>.png into the kept-fixtures folder of the build tree and returns the
// base path; otherwise writes nothing and returns "".
std::string KeepSideIfFailed(const std::string& name, const RenderedSide& side);

}  // namespace testsupport
