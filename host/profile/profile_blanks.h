// The blanks of the real profile functions: C's white space and 0x1A, the
// old end-of-file mark that DOS editors leave in files. Names and values are
// matched and written without the blanks around them. Header-only, so that
// the Win32 host trims what it hands the real functions as the engine does.
#pragma once

#include <string_view>

namespace host::profile {

inline bool IsLineEnd(char c) { return c == '\r' || c == '\n'; }

// The blanks that can stand inside a line.
inline bool IsInLineBlank(char c) {
  return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\x1A';
}

inline bool IsBlank(char c) { return IsInLineBlank(c) || IsLineEnd(c); }

inline std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace host::profile
