// Copying text into fixed-size buffers, cutting what does not fit.
#pragma once

#include <cstddef>
#include <cstring>

// Copies at most size - 1 characters of `source` and terminates `target`.
inline void CopyBounded(char* target, size_t size, const char* source) {
  if (!target || size == 0) return;
  size_t n = source ? strnlen(source, size - 1) : 0;
  if (n) std::memcpy(target, source, n);
  target[n] = 0;
}

// Appends to a terminated text in a buffer of `size` bytes.
inline void AppendBounded(char* target, size_t size, const char* source) {
  size_t used = strnlen(target, size);
  if (used < size) CopyBounded(target + used, size - used, source);
}
