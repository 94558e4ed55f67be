// CpuFeatures.cpp: the processor probe of the row kernels (see CpuFeatures.h).
//
// On x86-64 every processor has MMX and SSE2, so the probe always finds both;
// it still reads the feature words rather than assuming them, so that a build
// for another x86 target answers for its processor. A build for another
// architecture has no packed forms and reports none.
#include "engine/core/toolkit/CpuFeatures.h"

#include <atomic>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace {

std::atomic<int32_t> g_forcePlain{0};
std::atomic<int32_t> g_forceNarrow{0};

constexpr unsigned kMmxBit = 1u << 23;        // leaf 1, EDX
constexpr unsigned kSseBit = 1u << 25;        // leaf 1, EDX
constexpr unsigned kAmdMmxExtBit = 1u << 22;  // leaf 0x80000001, EDX
constexpr unsigned kExtendedLeaves = 0x80000000u;

CpuFeatureFlags Probe() {
    CpuFeatureFlags f = {0, 0};
#if defined(__x86_64__) || defined(__i386__)
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid(1, &a, &b, &c, &d)) return f;
    if (d & kMmxBit) f.mmx = 1;
    if (d & kSseBit) {
        f.sseOrAmd = 1;
        return f;
    }
    unsigned vendor[3] = {0, 0, 0}, top = 0;
    __get_cpuid(0, &top, &vendor[0], &vendor[2], &vendor[1]);
    char text[13];
    std::memcpy(text, vendor, 12);
    text[12] = 0;
    const unsigned highest = __get_cpuid_max(kExtendedLeaves, nullptr);
    if (std::strcmp(text, "AuthenticAMD") == 0 && highest > kExtendedLeaves &&
        __get_cpuid(kExtendedLeaves + 1, &a, &b, &c, &d) && (d & kAmdMmxExtBit))
        f.sseOrAmd = 1;
#endif
    return f;
}

}  // namespace

const CpuFeatureFlags& Cpu_Features() {
    static const CpuFeatureFlags flags = Probe();
    return flags;
}

int32_t CBinarize_DetectCpuFeatures() { return Cpu_Features().mmx; }

int32_t Cpu_UseVectorForms() {
#if defined(__SSE2__)
    if (g_forcePlain.load(std::memory_order_relaxed) != 0) return 0;
    return Cpu_Features().sseOrAmd;
#else
    return 0;
#endif
}

int32_t Cpu_UseWideForms() {
#if defined(__GNUC__) && defined(__x86_64__)
    static const bool avx2 = __builtin_cpu_supports("avx2") != 0;
    if (!avx2 || g_forceNarrow.load(std::memory_order_relaxed) != 0) return 0;
    return Cpu_UseVectorForms();
#else
    return 0;
#endif
}

void Cpu_ForcePlainForms(int32_t force) { g_forcePlain.store(force != 0 ? 1 : 0, std::memory_order_relaxed); }

void Cpu_ForceNarrowForms(int32_t force) { g_forceNarrow.store(force != 0 ? 1 : 0, std::memory_order_relaxed); }
