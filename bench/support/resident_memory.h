// Resident memory of the bench process, read from /proc/self/status, and the
// reset of its peak, for benches that report what a step adds to memory.
#pragma once

#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

// The value of a "<field>:" line of /proc/self/status (given in kB), in MB;
// 0 when it cannot be read.
inline double BenchProcStatusMb(const char* field) {
    std::FILE* f = std::fopen("/proc/self/status", "r");
    if (!f) return 0;
    const size_t n = std::strlen(field);
    char line[256];
    double kb = 0;
    while (std::fgets(line, sizeof line, f))
        if (std::strncmp(line, field, n) == 0 && line[n] == ':') kb = std::atof(line + n + 1);
    std::fclose(f);
    return kb / 1024;
}

// The peak resident memory since the last reset, in MB.
inline double PeakResidentMb() { return BenchProcStatusMb("VmHWM"); }

// The resident memory now, in MB.
inline double ResidentMb() { return BenchProcStatusMb("VmRSS"); }

// Starts the peak at what is live now: the heap first gives back what earlier
// runs freed, so that each run's peak is its own.
inline void ResetPeakResident() {
    malloc_trim(0);
    if (std::FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
        std::fputs("5", f);
        std::fclose(f);
    }
}
