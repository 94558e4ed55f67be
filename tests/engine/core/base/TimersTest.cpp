// Timer slots and their text, with an injected clock in milliseconds.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engine/core/base/Timers.h"

namespace {

// Checks how timer slots gather runs and how they are laid out as text. The fixture swaps in a
// clock that moves only when a test adds to g_nowMs, so durations are exact and whole lines can be
// compared. Run puts such a step between start and stop, and Print collects the slot's line in a
// fresh buffer. Slots live in the global TimerTable, so SetUp clears them before each test.
int64_t g_nowMs = 0;
// Reports 1000 ticks per second, so a tick is one millisecond; the slot keeps seconds, and a run
// of 1 tick shows there as 0.001.
int64_t FakeClock(int64_t* frequency) {
    *frequency = 1000;
    return g_nowMs;
}

class Timers : public ::testing::Test {
protected:
    void SetUp() override {
        Timer_SetClock(FakeClock);
        Timer_ResetAll();
        g_nowMs = 1000;
    }
    // The clock is shared by the process; null brings back the built-in one, which later tests
    // would otherwise miss.
    void TearDown() override { Timer_SetClock(nullptr); }
    void Run(int32_t slot, int64_t ms) {
        Timer_Start(slot);
        g_nowMs += ms;
        Timer_Stop(slot);
    }
    std::string Print(int32_t slot, const char (*labels)[32] = nullptr) {
        char buf[1024] = "";
        Timer_Print(labels, slot, nullptr, 0, buf, sizeof buf);
        return buf;
    }
};

}  // namespace

TEST_F(Timers, CountsTotalsAndExtremes) {
    Run(7, 2);
    Run(7, 1);
    Run(7, 3);
    const TimerSlot& t = TimerTable[7];
    EXPECT_EQ(t.count, 3);
    EXPECT_DOUBLE_EQ(Timer_TotalMs(7), 6.0);
    EXPECT_DOUBLE_EQ(t.minimum, 0.001);
    // Runs are numbered from 1: of 2, 1 and 3 ms the second is the shortest and the third the
    // longest.
    EXPECT_EQ(t.minimumAt, 2);
    EXPECT_DOUBLE_EQ(t.maximum, 0.003);
    EXPECT_EQ(t.maximumAt, 3);
    EXPECT_EQ(Print(7),
              "    #    7: Number:     3  Time:      6.00 Avg:      2.00 Max:      3.00 (    3) "
              "Min:      1.00 (    2) ms\n");

    Timer_Reset(7);
    EXPECT_EQ(Print(7), "");   // count 0 prints nothing
    EXPECT_EQ(TimerTable[7].minimum, 999999990.0);
    // Out-of-range slots are ignored.
    Timer_Start(3001);
    Timer_Stop(-2);
    Timer_Reset(5000);
    EXPECT_EQ(Print(3001), "");
}

TEST_F(Timers, DefaultClockMeasures) {
    Timer_SetClock(nullptr);
    Timer_Start(9);
    Timer_Stop(9);
    EXPECT_EQ(TimerTable[9].count, 1);
    EXPECT_GT(TimerTable[9].frequency, 0);
    EXPECT_GE(Timer_TotalMs(9), 0.0);
    EXPECT_LT(Timer_TotalMs(9), 1000.0);
}

TEST_F(Timers, LineLayoutBySlot) {
    Run(2905, 4);   // caller timer 4
    Run(3000, 1);   // caller timer 99
    Run(0, 5);
    Run(200, 2);
    // Caller timers print as slot minus 2901: 2905 gives 4 and 3000 gives 99.
    EXPECT_EQ(Print(2905),
              "    #    4: Number:     1  Time:      4.00 Avg:      4.00 Max:      4.00 (    1) "
              "Min:      4.00 (    1) ms\n");
    EXPECT_EQ(Print(3000).substr(0, 20), " #   99: Number:    ");
    EXPECT_EQ(Print(0).substr(0, 20), " #    0:    Number: ");
    EXPECT_EQ(Print(200).substr(0, 20), " #  200:    Number: ");

    // Static storage keeps this large table off the stack and zero-fills it, leaving the other
    // labels empty.
    static char labels[TIMER_SLOTS][32];
    std::strcpy(labels[200], "Binarize");
    EXPECT_EQ(Print(200, labels).substr(0, 22), " Binarize    Number:  ");

    // The summary counts slots 0, 100, ..., 2900 only, never the caller's.
    EXPECT_EQ(Print(TIMER_SUMMARY),
              "---------------------------------------------------------------------------------\n"
              "                                      Time:      7.00 msecs Avg:      7.00 msecs\n");
}

TEST_F(Timers, OutputsAndTheBoundedBuffer) {
    Run(3, 1);
    // A 4,990-byte text in a 5,000-byte buffer takes no further line.
    std::string text(4990, 'x');
    char buf[5000];
    std::memcpy(buf, text.c_str(), text.size() + 1);
    Timer_Print(nullptr, 3, nullptr, 0, buf, sizeof buf);
    EXPECT_EQ(std::strlen(buf), 4990u);
    // An unterminated buffer is left alone.
    std::memset(buf, 'y', sizeof buf);
    Timer_Print(nullptr, 3, nullptr, 0, buf, sizeof buf);
    EXPECT_EQ(buf[sizeof buf - 1], 'y');

    // The file receives the same line.
    char* mem = nullptr;
    size_t len = 0;
    FILE* f = open_memstream(&mem, &len);
    char small[200] = "";
    Timer_Print(nullptr, 3, f, 0, small, sizeof small);
    // mem and len are settled only once the stream is flushed or closed, so the close comes before
    // the comparison.
    std::fclose(f);
    EXPECT_STREQ(mem, small);
    EXPECT_GT(len, 50u);
    free(mem);
}
