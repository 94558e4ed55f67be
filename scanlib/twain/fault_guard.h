// The guard around calls into the source manager and the sources: a
// processor fault (invalid access, bus error, arithmetic fault, illegal
// instruction) raised inside the call returns to the caller instead of
// ending the process.
//
// The signal handlers are installed once and act only for a thread whose
// guard is armed, that is, while that thread is inside a guarded call; any
// other fault goes on to the handler that was there before (the default
// action, or a sanitizer's report). Each thread that makes guarded calls gets
// an alternate signal stack, so a fault from a blown stack is caught too.
#pragma once

#include <windows.h>

#include <twain.h>

// Windows exception codes the faults are reported as.
constexpr DWORD kExceptionAccessViolation = 0xC0000005u;
constexpr DWORD kExceptionIllegalInstruction = 0xC000001Du;
constexpr DWORD kExceptionIntDivideByZero = 0xC0000094u;

// Calls entry(origin, dest, dg, dat, msg, data) under the guard. Returns true
// with the return code in *rc when the call came back, false with the
// exception code in *exceptionCode when it faulted. After a fault the callee's
// state is unknown: the caller must not call into it again.
bool GuardedDsmEntry(DSMENTRYPROC entry, pTW_IDENTITY origin, pTW_IDENTITY dest, TW_UINT32 dg, TW_UINT16 dat,
                     TW_UINT16 msg, TW_MEMREF data, TW_UINT16* rc, DWORD* exceptionCode);
