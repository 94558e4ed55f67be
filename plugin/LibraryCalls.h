// Scanning-library entries that the scripting layer calls but that are built
// apart from the parts it links today. Declared weak: a missing entry reads as
// null, and each caller logs that it is missing instead of calling it.
#pragma once

#include <windows.h>

#include <cstddef>

// Scan-another-page prompt (multipage acquisition).
extern void TWAIN_SetScanAnotherPagePrompt(const char* text) __attribute__((weak));
// Barcode engine selection.
extern int BARCODE_SelectEngine(int index) __attribute__((weak));
// Data encryption.
extern int TWAIN_SetEncryptionAlgorithm(int algorithm) __attribute__((weak));
extern BOOL TWAIN_SetSymmetricEncryptionKey(const void* key, int length) __attribute__((weak));
// Source listing.
extern int TWAIN_GetSourceList() __attribute__((weak));
extern int TWAIN_GetNextSourceName(char* buffer, size_t size) __attribute__((weak));
extern const char* TWAIN_DefaultSourceName() __attribute__((weak));
