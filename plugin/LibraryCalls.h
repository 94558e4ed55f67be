// Scanning-library entries that the scripting layer calls but that are built
// apart from the parts it links today. Declared weak: a missing entry reads as
// null, and each caller logs that it is missing instead of calling it.
#pragma once

#include <windows.h>

#include <cstddef>

// Source listing.
extern int TWAIN_GetSourceList() __attribute__((weak));
extern int TWAIN_GetNextSourceName(char* buffer, size_t size) __attribute__((weak));
extern const char* TWAIN_DefaultSourceName() __attribute__((weak));
