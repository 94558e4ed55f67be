// CpuFeatures.h: the processor probe and the one choice of the row kernels'
// forms (toolkit, binarisation, rotation, rectification, illumination, the
// codecs' row steps and the scanning library's bitmap reader).
//
//   CBinarize_DetectCpuFeatures   probes the processor, returns the MMX flag
//   Cpu_Features                  the flags as probed
//   Cpu_Forms                     the richest forms the kernels run
//   Cpu_FormsNamed                the cap a name gives (TESSIVANE_CPU_FORMS)
//   Cpu_LimitForms                caps the forms (test hook; also read from TESSIVANE_CPU_FORMS)
//   CpuFormsLimit                 the cap for one scope (tests, benchmarks)
//   CpuKernel                     one kernel's form, chosen once into a pointer
//
// Each kernel has a plain form and may have packed (SSE2, SSSE3) and wide
// (AVX2) ones; every form gives the same bytes, the packed ones running the
// plain form's arithmetic on several pixels at once. (Filter_Smooth3x3's
// MMX variant is no form but the processor's own result: it follows the
// MMX flag, not the cap.) A kernel's form is chosen
// once, at its first use, from Cpu_Forms() into a function pointer
// (`CpuKernel`); a change of the cap makes every kernel choose again at its
// next use. The processor is probed once (thread-safe).
//
// The cap: the environment variable TESSIVANE_CPU_FORMS ("plain", "sse2",
// "ssse3" or "avx2"), read once at the probe, and Cpu_LimitForms, which
// replaces it; neither can raise the forms above what the processor runs.
//
// Wide forms live in files of their own named *Avx2.cpp, which the build
// compiles with -mavx2 where this header defines CPU_WIDE_FORMS (x86-64, GCC
// or Clang: the build's condition too, cmake/Tessivane.cmake); elsewhere
// those files compile to nothing. Such a file includes only the
// intrinsics and its kernels' own header and calls no inline function of
// another header, so that no code built for AVX2 is shared with the rest of
// the program; its helpers live in an unnamed namespace.
#pragma once

#include <atomic>
#include <cstdint>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define CPU_WIDE_FORMS 1
#endif

struct CpuFeatureFlags {
    int32_t mmx;        // the processor reports MMX
    int32_t sseOrAmd;   // SSE, or AMD's MMX extensions
    int32_t sse2;       // SSE2
    int32_t ssse3;      // SSSE3 (byte shuffles)
    int32_t avx2;       // AVX2, with the operating system saving its registers
};

// The forms of the row kernels, each level including those below it.
enum CpuForms : int32_t {
    CPU_FORMS_PLAIN = 0,   // plain C++ only
    CPU_FORMS_SSE2 = 1,    // packed forms over SSE2
    CPU_FORMS_SSSE3 = 2,   // packed forms using SSSE3's byte shuffles too
    CPU_FORMS_AVX2 = 3,    // wide forms over AVX2
};

// The flags as probed (the probe runs on first use).
const CpuFeatureFlags& Cpu_Features();

// Probes the processor (once); 1 when it has MMX. Processors without the
// identification instructions (other architectures) get every flag 0.
int32_t CBinarize_DetectCpuFeatures();

// The richest forms the kernels run: what the build compiled and the
// processor runs, capped by the cap (see above). Probes on first use.
CpuForms Cpu_Forms();

// The cap a name of TESSIVANE_CPU_FORMS gives: "plain", "sse2", "ssse3";
// any other name (or none) lifts it (CPU_FORMS_AVX2).
CpuForms Cpu_FormsNamed(const char* name);

// Replaces the cap: CPU_FORMS_AVX2 lifts it, CPU_FORMS_PLAIN runs the plain
// forms only. Every kernel chooses its form again at its next use. For tests
// and benchmarks, while no kernel runs on another thread.
void Cpu_LimitForms(CpuForms limit);

// Counts the changes of the cap (starts at 1); kernels compare it with the
// count they chose at.
uint32_t Cpu_FormsGeneration();

// Holds the cap at `limit` for one scope and puts back the one before, also
// when a test's assertion leaves the scope early.
class CpuFormsLimit {
public:
    explicit CpuFormsLimit(CpuForms limit);
    ~CpuFormsLimit();
    CpuFormsLimit(const CpuFormsLimit&) = delete;
    CpuFormsLimit& operator=(const CpuFormsLimit&) = delete;

private:
    CpuForms previous_;
};

// One kernel's form: `pick` maps the forms in force to the kernel's function
// (of type Fn, a function pointer); the pointer is chosen at the first call
// and again after the cap changes. A constant-initialised global:
//
//     CpuKernel<RowFn> g_row{[](CpuForms f) -> RowFn { return f >= CPU_FORMS_SSE2 ? RowPacked : RowPlain; }};
//     g_row()(src, dst, n);
template <typename Fn>
class CpuKernel {
public:
    using Picker = Fn (*)(CpuForms);
    constexpr explicit CpuKernel(Picker pick) : pick_(pick) {}

    Fn operator()() {
        const uint32_t now = Cpu_FormsGeneration();
        if (chosenAt_.load(std::memory_order_acquire) != now) {
            fn_.store(pick_(Cpu_Forms()), std::memory_order_relaxed);
            chosenAt_.store(now, std::memory_order_release);
        }
        return fn_.load(std::memory_order_relaxed);
    }

private:
    Picker pick_;
    std::atomic<Fn> fn_{nullptr};
    std::atomic<uint32_t> chosenAt_{0};
};
