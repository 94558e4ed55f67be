// CpuFeatures.h: the processor-feature flags that choose between the plain,
// packed (SSE2) and wide (AVX2) forms of the engine's row kernels (toolkit,
// binarisation, rotation, rectification and illumination).
//
//   CBinarize_DetectCpuFeatures   probes the processor, sets the flags, returns the MMX flag
//   Cpu_UseVectorForms            1 when the packed (SSE2) row forms run
//   Cpu_UseWideForms              1 when the wide (AVX2) row forms run
//   Cpu_ForcePlainForms           test hook: 1 runs the plain forms only
//   Cpu_ForceNarrowForms          test hook: 1 runs the packed forms in place of the wide ones
//
// Every form of a kernel gives the same bytes: the packed forms only run the
// plain form's integer arithmetic on several pixels at once. The flags are
// process-wide and only ever set to the processor's answer, so probing from
// several threads is harmless (the probe runs once, thread-safe).
#pragma once

#include <cstdint>

struct CpuFeatureFlags {
    int32_t mmx;        // the processor reports MMX
    int32_t sseOrAmd;   // SSE, or AMD's MMX extensions
};

// The flags as probed (the probe runs on first use).
const CpuFeatureFlags& Cpu_Features();

// Reads the feature words of processor identification leaf 1 (and AMD's
// extended leaf); 1 when the processor has MMX. Processors without those
// instructions (other architectures) get both flags 0.
int32_t CBinarize_DetectCpuFeatures();

// 1 when the packed forms are used: the build has them (x86-64 with SSE2), the
// processor has SSE or the AMD extensions, and the test hook does not force the
// plain forms. Probes the processor on first use.
int32_t Cpu_UseVectorForms();

// 1 when the wide forms are used: the packed forms are, the build can
// compile AVX2 forms (x86-64 with GCC or Clang), the processor has AVX2 and
// the test hook does not hold them back.
int32_t Cpu_UseWideForms();

// Test hook: force 1 runs the plain forms everywhere, 0 lets the flags decide.
void Cpu_ForcePlainForms(int32_t force);

// Test hook: force 1 runs the packed forms where wide ones exist, 0 lets the
// flags decide.
void Cpu_ForceNarrowForms(int32_t force);
