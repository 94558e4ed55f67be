// CpuFeatures.cpp: the processor probe and the choice of the row kernels'
// forms (see CpuFeatures.h).
//
// On x86-64 every processor has MMX and SSE2, so the probe always finds both;
// it still reads the feature words rather than assuming them, so that a build
// for another x86 target answers for its processor. A build for another
// architecture has no packed forms and reports none.
#include "engine/core/toolkit/CpuFeatures.h"

#include <cstdlib>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace {

constexpr unsigned kMmxBit = 1u << 23;        // leaf 1, EDX
constexpr unsigned kSseBit = 1u << 25;        // leaf 1, EDX
constexpr unsigned kSse2Bit = 1u << 26;       // leaf 1, EDX
constexpr unsigned kSsse3Bit = 1u << 9;       // leaf 1, ECX
constexpr unsigned kAmdMmxExtBit = 1u << 22;  // leaf 0x80000001, EDX
constexpr unsigned kExtendedLeaves = 0x80000000u;

CpuFeatureFlags Probe() {
    CpuFeatureFlags f = {0, 0, 0, 0, 0};
#if defined(__x86_64__) || defined(__i386__)
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid(1, &a, &b, &c, &d)) return f;
    if (d & kMmxBit) f.mmx = 1;
    if (d & kSse2Bit) f.sse2 = 1;
    if (c & kSsse3Bit) f.ssse3 = 1;
#if defined(__GNUC__)
    // The library's probe also checks that the system saves the wide registers.
    f.avx2 = __builtin_cpu_supports("avx2") != 0 ? 1 : 0;
#endif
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

// What the build compiled and the processor runs.
CpuForms Supported(const CpuFeatureFlags& f) {
#if defined(__SSE2__)
    if (f.sseOrAmd == 0 || f.sse2 == 0) return CPU_FORMS_PLAIN;
    if (f.ssse3 == 0) return CPU_FORMS_SSE2;
#if defined(CPU_WIDE_FORMS)
    if (f.avx2 != 0) return CPU_FORMS_AVX2;
#endif
    return CPU_FORMS_SSSE3;
#else
    (void)f;
    return CPU_FORMS_PLAIN;
#endif
}

struct FormsState {
    CpuForms supported;
    std::atomic<int32_t> cap;
    std::atomic<uint32_t> generation{1};
    FormsState() : supported(Supported(Cpu_Features())), cap(Cpu_FormsNamed(std::getenv("TESSIVANE_CPU_FORMS"))) {}
};

FormsState& State() {
    static FormsState state;
    return state;
}

}  // namespace

const CpuFeatureFlags& Cpu_Features() {
    static const CpuFeatureFlags flags = Probe();
    return flags;
}

int32_t CBinarize_DetectCpuFeatures() { return Cpu_Features().mmx; }

CpuForms Cpu_FormsNamed(const char* name) {
    if (name == nullptr) return CPU_FORMS_AVX2;
    if (std::strcmp(name, "plain") == 0) return CPU_FORMS_PLAIN;
    if (std::strcmp(name, "sse2") == 0) return CPU_FORMS_SSE2;
    if (std::strcmp(name, "ssse3") == 0) return CPU_FORMS_SSSE3;
    return CPU_FORMS_AVX2;
}

CpuForms Cpu_Forms() {
    FormsState& s = State();
    const int32_t cap = s.cap.load(std::memory_order_relaxed);
    return cap < s.supported ? CpuForms(cap) : s.supported;
}

void Cpu_LimitForms(CpuForms limit) {
    FormsState& s = State();
    const int32_t clamped = limit < CPU_FORMS_PLAIN ? CPU_FORMS_PLAIN : limit > CPU_FORMS_AVX2 ? CPU_FORMS_AVX2 : limit;
    s.cap.store(clamped, std::memory_order_relaxed);
    s.generation.fetch_add(1, std::memory_order_acq_rel);
}

uint32_t Cpu_FormsGeneration() { return State().generation.load(std::memory_order_acquire); }

CpuFormsLimit::CpuFormsLimit(CpuForms limit) : previous_(CpuForms(State().cap.load(std::memory_order_relaxed))) {
    Cpu_LimitForms(limit);
}

CpuFormsLimit::~CpuFormsLimit() { Cpu_LimitForms(previous_); }
