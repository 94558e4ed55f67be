// What the scan objects of one process share: the scanner lock that gives the
// TWAIN session and the image engine to one request at a time, and the count
// of live scan objects that decides who starts and stops the engine and the
// TWAIN side.
#pragma once

#include <atomic>
#include <mutex>

// Held by a request for its whole run, by the single-image acquisition, and
// around the TWAIN side's shutdown.
std::mutex& ScannerLock();

// Takes the scanner lock, trying again every 20 ms while the flag stays
// clear and the time limit (milliseconds, negative for none) has not passed;
// false (not taken) once the flag is set or the time is up.
bool LockScanner(const std::atomic<bool>& giveUp, int limitMs = -1);
