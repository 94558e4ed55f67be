// What the scan objects of one process share: the scanner lock that gives the
// TWAIN session and the image engine to one request at a time, and the count
// of live scan objects that decides who starts and stops the engine and the
// TWAIN side.
#pragma once

#include <atomic>
#include <chrono>
#include <mutex>

// Held by a request for its whole run, by the single-image acquisition, and
// around the TWAIN side's shutdown.
std::timed_mutex& ScannerLock();

// Takes the scanner lock, waiting in 100 ms steps while the flag stays clear;
// false (not taken) once the flag is set.
bool LockScanner(const std::atomic<bool>& giveUp);
