// CSkwDetTabs.h: removal of small tabs standing out of the page's sides
// (CSkwDetTabs.cpp).
//
//   Small tabs      CSkwDet_RemoveSmallTabs, CSkwDet_RemoveSmallTabsLR / TB
#pragma once

#include <cstdint>

#include "engine/core/base/EngineRecords.h"
#include "engine/core/toolkit/EdgeFit.h"
#include "engine/geometry/pagedetect/CSkwDet.h"
#include "engine/geometry/pagedetect/CSkwDetGeometry.h"

// Peels off outermost layers of edge points that hold a tiny share of a side
// (a tab standing out of the page) and gives them back when peeling did not
// help. Limits are the search area inside the image's margins; d the layer
// thickness in pixels.
void CSkwDet_RemoveSmallTabs(Tetragon page, SideFit fit, EdgeFitRecord* rec, int32_t leftLimit,
                             int32_t topLimit, int32_t rightLimit, int32_t bottomLimit,
                             SkewGeometry geometry, double d);
void CSkwDet_RemoveSmallTabsLR(Tetragon page, SideFit fit, EdgeFitRecord* rec, int32_t topLimit,
                               int32_t bottomLimit, SkewGeometry geometry, double d);
void CSkwDet_RemoveSmallTabsTB(Tetragon page, SideFit fit, EdgeFitRecord* rec, int32_t leftLimit,
                               int32_t rightLimit, SkewGeometry geometry, double d);
