// Timers.cpp: timer slots over the performance counter and their text lines.
#include "engine/core/base/Timers.h"

#include <windows.h>

#include <cstring>

// Measures elapsed time by storing a counter reading at a start and adding the difference, in
// seconds, at the stop. All functions share this unlocked table and the clock pointer below. The
// table starts zeroed, and a minimum of 0 can never be beaten by a positive interval, so a slot
// has to be reset before its first start. Printing turns the seconds into milliseconds and sends
// the same line to up to three outputs.
TimerSlot TimerTable[TIMER_SLOTS];

namespace {

int64_t PerformanceCounter(int64_t* frequency) {
    LARGE_INTEGER now, ticks;
    QueryPerformanceCounter(&now);
    QueryPerformanceFrequency(&ticks);
    *frequency = ticks.QuadPart;
    return now.QuadPart;
}

// Start and stop must read the same clock; a change between the two subtracts unrelated counters.
TimerClock g_clock = PerformanceCounter;

bool InRange(int32_t slot) { return slot >= 0 && slot < TIMER_SLOTS; }

// Appends the line when the text, the line and a terminator fit in size.
void AppendBounded(char* buffer, int32_t size, const char* line) {
    if (buffer == nullptr || size <= 0) return;
    size_t have = strnlen(buffer, static_cast<size_t>(size));
    if (have >= static_cast<size_t>(size)) return;   // not terminated inside the buffer
    size_t add = std::strlen(line);
    // The line goes in whole or not at all. With size 100 and 40 characters present, a line of 59
    // just fits beside its terminator and one of 60 is dropped.
    if (have + add + 1 > static_cast<size_t>(size)) return;
    std::memcpy(buffer + have, line, add + 1);
}

}  // namespace

void Timer_SetClock(TimerClock clock) { g_clock = clock != nullptr ? clock : PerformanceCounter; }

void Timer_Reset(int32_t slot) {
    if (!InRange(slot)) return;
    TimerSlot& t = TimerTable[slot];
    t.count = 0;
    t.total = 0.0;
    // A huge minimum lets the first measured interval replace it. The -1 positions mean that no
    // interval has been recorded yet.
    t.minimum = TIMER_RESET_MINIMUM;
    t.minimumAt = -1;
    t.maximum = 0.0;
    t.maximumAt = -1;
}

void Timer_ResetAll() {
    for (int32_t i = 0; i < TIMER_SLOTS; ++i) Timer_Reset(i);
}

void Timer_Start(int32_t slot) {
    if (!InRange(slot)) return;
    int64_t frequency = 0;
    TimerTable[slot].start = g_clock(&frequency);
    // Counting at the start makes the first interval number 1, the number that minimumAt and
    // maximumAt later record.
    TimerTable[slot].count++;
}

void Timer_Stop(int32_t slot) {
    if (!InRange(slot)) return;
    TimerSlot& t = TimerTable[slot];
    int64_t now = g_clock(&t.frequency);
    // Without a positive frequency the ticks cannot be turned into seconds, so the totals stay as
    // they were.
    if (t.frequency <= 0) return;
    // The subtraction is done in integers, before any rounding to double. 25000 ticks at 10000000
    // per second give 0.0025 seconds.
    double elapsed = static_cast<double>(now - t.start) / static_cast<double>(t.frequency);
    t.total += elapsed;
    if (elapsed < t.minimum) {
        t.minimum = elapsed;
        t.minimumAt = t.count;
    }
    if (elapsed > t.maximum) {
        t.maximum = elapsed;
        t.maximumAt = t.count;
    }
}

double Timer_TotalMs(int32_t slot) {
    if (!InRange(slot)) return 0.0;
    return TimerTable[slot].total * 1000.0;
}

void Timer_Print(const char (*labels)[32], int32_t slot, FILE* file, int32_t console,
                 char* buffer, int32_t size) {
    char line[512];
    if (slot == TIMER_SUMMARY) {
        double timeSum = 0.0, averageSum = 0.0;
        // Only the thirty slots 0, 100, up to 2900 are summed; the slots between them appear on
        // their own indented lines.
        for (int32_t s = 0; s <= 2900; s += 100) {
            const TimerSlot& t = TimerTable[s];
            timeSum += t.total * 1000.0;
            if (t.count > 0) averageSum += t.total * 1000.0 / t.count;
        }
        std::snprintf(line, sizeof line,
                      "---------------------------------------------------------------------------------\n"
                      "                                      Time: %9.2f msecs Avg: %9.2f msecs\n",
                      timeSum, averageSum);
    } else {
        // A slot never started prints nothing to any output, which also keeps the average below
        // from dividing by zero.
        if (!InRange(slot) || TimerTable[slot].count < 1) return;
        const TimerSlot& t = TimerTable[slot];
        int n = 0;
        if (slot % 100 != 0) n += std::snprintf(line + n, sizeof line - n, "   ");
        if (labels != nullptr) {
            // The precision of 32 stops the read at the end of a label that fills its array
            // without a terminator.
            n += std::snprintf(line + n, sizeof line - n, " %.32s ", labels[slot]);
        } else {
            int32_t number = slot < TIMER_CALLER_BASE ? slot : slot - TIMER_CALLER_BASE;
            n += std::snprintf(line + n, sizeof line - n, " #%5d: ", number);
        }
        // These spaces balance the indent of the other slots, so the columns line up. Slot 3000 is
        // a multiple of 100 too, but it is a caller timer and is left out.
        if (slot % 100 == 0 && slot < TIMER_CALLER_BASE)
            n += std::snprintf(line + n, sizeof line - n, "   ");
        std::snprintf(line + n, sizeof line - n,
                      "Number: %5d  Time: %9.2f Avg: %9.2f Max: %9.2f (%5d) Min: %9.2f (%5d) ms\n",
                      t.count, t.total * 1000.0, t.total * 1000.0 / t.count, t.maximum * 1000.0,
                      t.maximumAt, t.minimum * 1000.0, t.minimumAt);
    }
    if (file != nullptr) std::fputs(line, file);
    if (console == 1) std::fputs(line, stdout);
    AppendBounded(buffer, size, line);
}
