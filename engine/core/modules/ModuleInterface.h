// ModuleInterface.h: every page module's records and entry points, for the
// frame and the wrappers that call them all.
//
// Each module Cxxx has Cxxx_Enable (page-level store, out: flag), a
// Cxxx_LoadSettings that fills its settings record from store keys with their
// defaults, one working entry named by its verb and, where it keeps results,
// Cxxx_SaveResults / Cxxx_LoadResults. Results: 0 or a negative module code.
// Records the wrappers hand on "by value" are passed as const pointers: the
// module must not change them.
//
// Each module declares them in a header of its own beside its source (its
// folder under engine/geometry, engine/cleanup or engine/recognition); this
// header only gathers those (engine/core/modules/README.md tells how a
// module is added).
#pragma once

#include "engine/geometry/pagedetect/CSkwDet.h"
#include "engine/geometry/background/CSBkgDet.h"
#include "engine/geometry/background/CSBkgFil.h"
#include "engine/geometry/holes/CHoleDet.h"
#include "engine/geometry/holes/CHoleFil.h"
#include "engine/geometry/CSkwCorr.h"
#include "engine/geometry/CBrdCrop.h"
#include "engine/geometry/CMergeFB.h"
#include "engine/geometry/CRotate.h"
#include "engine/cleanup/binarize/CBinarize.h"
#include "engine/cleanup/binarize/CDetectColorObjects.h"
#include "engine/recognition/textlines/CFindText.h"
#include "engine/cleanup/CBleach.h"
#include "engine/cleanup/CBlkPage.h"
#include "engine/cleanup/CColorCorr.h"
#include "engine/cleanup/CColrDet.h"
#include "engine/cleanup/CDumpImg.h"
#include "engine/cleanup/health/CHealth.h"
#include "engine/cleanup/CColorAdj.h"
#include "engine/cleanup/CDespeck.h"
#include "engine/cleanup/CDPICorr.h"
#include "engine/cleanup/CSharpen.h"
#include "engine/recognition/orient/CAOrient.h"
#include "engine/recognition/barcode/CBarcode.h"
