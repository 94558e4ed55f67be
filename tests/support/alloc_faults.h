// Failing an engine routine's allocations one at a time.
//
//   EachAllocationFails   runs a routine once per allocation it makes, that one failing
//   FaultHook             the engine's allocation hook for one scope, off again on every way out
#pragma once

#include <cstdint>

#include "engine/core/base/Mem.h"

namespace testsupport {

// Sets the engine's allocation hook for its scope and takes it off again,
// also when an assertion leaves the scope early.
class FaultHook {
public:
    FaultHook(MemFaultHook hook, void* user) { Mem_SetFaultHook(hook, user); }
    ~FaultHook() { Mem_SetFaultHook(nullptr, nullptr); }
    FaultHook(const FaultHook&) = delete;
    FaultHook& operator=(const FaultHook&) = delete;
};

// Runs prepare() then run() once with every allocation counted, then again
// for each allocation n of that run (1 to the count) with the nth failing;
// check(n, rc) sees each answer. prepare() runs before every run() with the
// hook off, so it may reset the inputs freely. Answers the count (the first
// run must succeed and allocate: a routine the hook never reaches is no test).
template <typename Prepare, typename Run, typename Check>
int64_t EachAllocationFails(Prepare prepare, Run run, Check check) {
    prepare();
    Mem_FailNthAllocation(0);
    const EngineStatus first = run();
    const int64_t count = Mem_CountedAllocations();
    Mem_SetFaultHook(nullptr, nullptr);
    if (first < 0) return -1;
    for (int64_t n = 1; n <= count; ++n) {
        prepare();
        Mem_FailNthAllocation(n);
        const EngineStatus rc = run();
        Mem_SetFaultHook(nullptr, nullptr);
        check(n, rc);
    }
    return count;
}

}  // namespace testsupport
