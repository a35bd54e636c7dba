// Path formatting for the settings transaction: a path that does not fit its
// buffer is refused, never cut, so a cut name can never touch another file.
#pragma once

#include <cstddef>
#include <cstdio>

template <class... Args>
bool FormatPath(char* buffer, size_t size, const char* format, Args... args) {
  int length = std::snprintf(buffer, size, format, args...);
  return length >= 0 && static_cast<size_t>(length) < size;
}
