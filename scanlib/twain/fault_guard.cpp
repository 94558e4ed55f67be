// Signal guard for calls into the source manager and the sources.
//
// A guarded call saves a jump point (sigsetjmp with the signal mask) in a
// record of the calling thread and marks it armed; the handler, running on
// the thread's alternate stack, jumps back to that point when the faulting
// thread is armed, and otherwise hands the signal to the previous handler.
#include "scanlib/twain/fault_guard.h"

#include <setjmp.h>
#include <signal.h>

#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

struct Guard {
  sigjmp_buf jump;
  volatile sig_atomic_t armed = 0;
  volatile int signal = 0;
  Guard* outer = nullptr;
};

thread_local Guard* t_guard = nullptr;

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL};
struct sigaction g_previous[sizeof kSignals / sizeof kSignals[0]];

// The alternate signal stack of a thread, released when the thread ends.
struct AltStack {
  void* memory = nullptr;
  ~AltStack() {
    if (!memory) return;
    stack_t current{};
    if (sigaltstack(nullptr, &current) == 0 && current.ss_sp == memory) {
      stack_t off{};
      off.ss_flags = SS_DISABLE;
      sigaltstack(&off, nullptr);
    }
    std::free(memory);
  }
};

thread_local AltStack t_altStack;

// Gives the thread an alternate stack unless it has one (a sanitizer may
// have set one up already).
void EnsureAltStack() {
  if (t_altStack.memory) return;
  stack_t current{};
  if (sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE) && current.ss_size >= 64 * 1024)
    return;
  constexpr size_t kSize = 256 * 1024;
  void* memory = std::malloc(kSize);
  if (!memory) return;
  stack_t stack{};
  stack.ss_sp = memory;
  stack.ss_size = kSize;
  if (sigaltstack(&stack, nullptr) != 0) {
    std::free(memory);
    return;
  }
  t_altStack.memory = memory;
}

void Handler(int sig, siginfo_t* info, void* context) {
  Guard* g = t_guard;
  if (g && g->armed) {
    g->armed = 0;
    g->signal = sig;
    siglongjmp(g->jump, 1);
  }
  // Not ours: pass it on as if this handler were not there.
  for (size_t i = 0; i < sizeof kSignals / sizeof kSignals[0]; ++i) {
    if (kSignals[i] != sig) continue;
    const struct sigaction& prev = g_previous[i];
    if (prev.sa_flags & SA_SIGINFO) {
      if (prev.sa_sigaction) {
        prev.sa_sigaction(sig, info, context);
        return;
      }
    } else if (prev.sa_handler != SIG_DFL && prev.sa_handler != SIG_IGN) {
      prev.sa_handler(sig);
      return;
    }
    signal(sig, SIG_DFL);
    raise(sig);
    return;
  }
}

void InstallHandlers() {
  static std::once_flag once;
  std::call_once(once, [] {
    for (size_t i = 0; i < sizeof kSignals / sizeof kSignals[0]; ++i) {
      struct sigaction action {};
      action.sa_sigaction = Handler;
      action.sa_flags = SA_SIGINFO | SA_ONSTACK;
      sigemptyset(&action.sa_mask);
      sigaction(kSignals[i], &action, &g_previous[i]);
    }
  });
}

DWORD ExceptionCodeOf(int sig) {
  switch (sig) {
    case SIGILL: return kExceptionIllegalInstruction;
    case SIGFPE: return kExceptionIntDivideByZero;
  }
  return kExceptionAccessViolation;
}

}  // namespace

bool GuardedDsmEntry(DSMENTRYPROC entry, pTW_IDENTITY origin, pTW_IDENTITY dest, TW_UINT32 dg, TW_UINT16 dat,
                     TW_UINT16 msg, TW_MEMREF data, TW_UINT16* rc, DWORD* exceptionCode) {
  InstallHandlers();
  EnsureAltStack();
  Guard guard;
  guard.outer = t_guard;
  t_guard = &guard;
  if (sigsetjmp(guard.jump, 1) != 0) {
    t_guard = guard.outer;
    if (exceptionCode) *exceptionCode = ExceptionCodeOf(guard.signal);
    return false;
  }
  guard.armed = 1;
  TW_UINT16 result = entry(origin, dest, dg, dat, msg, data);
  guard.armed = 0;
  t_guard = guard.outer;
  if (rc) *rc = result;
  return true;
}
