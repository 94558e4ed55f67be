// Pipeline.h: the fixed order in which page processing runs the modules.
//
//   Pipeline_Run           the 23 wrappers, front then back, with progress
//   Pipeline_StepCount     the number of steps
//   Pipeline_StepName      the wrapper's name of a step
//   Pipeline_SetObserver   tests watch (and may fail) each wrapper call
//
// Each step switches the current side to the front, runs its wrapper, and on
// a duplex page switches to the back and runs it again; then the step
// counter advances by the step's progress, and the caller's callback sees
// counter x 100 / total after each single increment (page detection adds
// its progress at once and reports once). Preview mode ends after page
// detection. The first negative result ends the pipeline with that code.
#pragma once

#include <cstdint>

#include "engine/core/base/EngineRecords.h"

EngineStatus Pipeline_Run(int32_t preview, int32_t total, int32_t duplex, int32_t* counter,
                          ProgressCallback callback, void* userData);

int32_t Pipeline_StepCount();
const char* Pipeline_StepName(int32_t step);

// Called in place of each wrapper with the step index (0 based) and the side
// (1 front, 0 back); it may call the real wrapper or answer a code of its own.
typedef EngineStatus (*PipelineObserver)(int32_t step, int32_t front,
                                         EngineStatus (*wrapper)(int32_t store), void* user);
void Pipeline_SetObserver(PipelineObserver observer, void* user);
