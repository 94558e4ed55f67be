// CDPICorr.h: resolution (aspect) correction: its records and entry points as the frame
// and its wrapper (engine/core/modules/CDPICorrWrapper.cpp) use them. The module adds
// fields of its own after the listed ones; entries answer 0 or a negative module code.
#pragma once

#include <cstdint>

#include "engine/core/base/EngineRecords.h"

EngineStatus CDPICorr_Enable(int32_t store, int32_t* enabled);
