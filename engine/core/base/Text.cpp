// Text.cpp: the engine's text helpers below every layer.
#include "engine/core/base/Text.h"

int32_t Str_CompareNoCase(const char* a, const char* b) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
    for (;; ++a, ++b) {
        if (lower(*a) != lower(*b)) return 1;
        if (*a == '\0') return 0;
    }
}
