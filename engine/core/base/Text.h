// Text.h: the engine's text helpers below every layer (store names, setting
// keys and file extensions compare without regard to ASCII case).
//
//   Str_CompareNoCase
#pragma once

#include <cstdint>

// 0 when the texts are equal without regard to ASCII case, else 1.
int32_t Str_CompareNoCase(const char* a, const char* b);
