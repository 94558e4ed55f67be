// Timers.h: the engine's table of elapsed-time slots.
//
//   Timer_Reset, Timer_ResetAll, Timer_Start, Timer_Stop, Timer_TotalMs, Timer_Print
//   Timer_SetClock (tests inject a clock)
//
// 3001 slots, 0 to 3000. Slots 2901 to 3000 are the caller's timers 0 to 99;
// slot 0 times each module run; the rest serve internal measurements. A slot
// keeps the count of starts, the total, and the shortest and longest
// interval with the count at which each occurred. Slot numbers out of range
// are ignored.
#pragma once

#include <cstdint>
#include <cstdio>

constexpr int32_t TIMER_SLOTS = 3001;
constexpr int32_t TIMER_CALLER_BASE = 2901;   // caller timer n is slot 2901 + n
constexpr int32_t TIMER_SUMMARY = -1;         // Timer_Print: the summary line
constexpr double TIMER_RESET_MINIMUM = 999999990.0;

struct TimerSlot {
    int64_t start;
    int64_t frequency;
    int32_t count;
    double total;     // seconds
    double minimum;   // seconds
    int32_t minimumAt;
    double maximum;   // seconds
    int32_t maximumAt;
};

extern TimerSlot TimerTable[TIMER_SLOTS];

// The counter source: returns the counter and stores its frequency (ticks
// per second). The default reads the performance counter.
typedef int64_t (*TimerClock)(int64_t* frequency);
void Timer_SetClock(TimerClock clock);   // null restores the default

void Timer_Reset(int32_t slot);
void Timer_ResetAll();
void Timer_Start(int32_t slot);
// A stop without a matching start measures from the previous start.
void Timer_Stop(int32_t slot);
double Timer_TotalMs(int32_t slot);

// Formats one line for the slot (or the summary for slot -1) and writes it
// to the file when given, to standard output when console is 1, and appends
// it to the buffer when given and its text, the line and a terminator fit in
// size bytes. labels: a table of 32-character slot labels, or null.
void Timer_Print(const char (*labels)[32], int32_t slot, FILE* file, int32_t console,
                 char* buffer, int32_t size);
