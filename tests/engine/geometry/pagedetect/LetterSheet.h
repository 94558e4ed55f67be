// LetterSheet.h: the rendered sheet most page-detection tests start from.
#pragma once

#include "tests/support/side_render.h"

namespace pdtest {

// A letter page (8 x 10.5 inches) of light paper on a dark scanner
// background with a little noise, the image 9 x 12 inches, the page turned
// clockwise by angle degrees about the image centre.
inline testsupport::SideScene LetterSheet(int dpi, double angle, int bits = 24) {
    testsupport::SideScene s;
    s.bits = bits;
    s.dpi = dpi;
    s.width = static_cast<int>(9.0 * dpi);
    s.height = static_cast<int>(12.0 * dpi);
    s.pageWidth = 8.0 * dpi;
    s.pageHeight = 10.5 * dpi;
    s.angle = angle;
    s.background = ColorBGR{30, 32, 34};
    s.backgroundNoise = 2;
    s.paper = ColorBGR{238, 240, 242};
    return s;
}

}  // namespace pdtest
