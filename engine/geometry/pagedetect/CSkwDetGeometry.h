// CSkwDetGeometry.h: what the geometry steps of page detection share once a
// rectangle has been fitted to the edge points of the sides (EdgeFitRecord):
// the point classes, the side masks and the point record. The steps have
// headers of their own: CSkwDetEdgeFilters.h, CSkwDetTabs.h,
// CSkwDetRefit.h, CSkwDetCropConf.h, CSkwDetSideFits.h, CSkwDetQuad.h,
// CSkwDetCornerModels.h.
//
// Conventions shared by all of them: a point with a negative class is
// dropped; the best rectangle fit (SideFit) has one slope N with left and
// right sides x + N y = offset and top and bottom sides y - N x = offset;
// side curves are x = a y^2 + b y + c (left, right) and y = a x^2 + b x + c
// (top, bottom). Angles are degrees, turned into radians with the engine's
// pi (ENGINE_PI, engine/core/base/Units.h).
#pragma once

#include <cstdint>

#include "engine/core/base/EngineRecords.h"
#include "engine/core/toolkit/EdgeFit.h"
#include "engine/geometry/pagedetect/CSkwDet.h"
#include "engine/core/base/Units.h"

// Point classes of the edge lists.
enum EdgePointClass : int32_t {
    EDGE_DROPPED = -1,
    EDGE_BORDER = 2,          // a point at the image border
    EDGE_STEEP = 3,
    EDGE_SMOOTH = 11,         // the class a fit keeps
    EDGE_FIT_REJECTED = 12,
    EDGE_BEYOND_CORNERS = 21,
};


// Side masks of the crop confidence and the merge of two sides.
enum PageSideMask : int32_t {
    PAGE_SIDE_LEFT = 1,
    PAGE_SIDE_RIGHT = 2,
    PAGE_SIDE_TOP = 4,
    PAGE_SIDE_BOTTOM = 8,
    PAGE_SIDES_ALL = 15,
};

// A point of the page plane.
struct PagePoint {
    double x;
    double y;
};
