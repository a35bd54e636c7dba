// WritePrivateProfileString over the real call: the value cut at its line
// end, as the stand-in's profile engine writes it, the file named without
// the trailing blanks that DOS ignores, and the registry-mapped WIN.INI keys
// saved before the real call changes them.
#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "host/win32/compat.h"
#include "host/win32/win32_host.h"

namespace host::win32 {

bool EndWindowsRequested() {
  const char* setting = std::getenv("RUNWAY_END_WINDOWS");
  return setting != nullptr && std::strcmp(setting, "1") == 0;
}

}  // namespace host::win32

BOOL WritePrivateProfileString(LPCSTR section, LPCSTR key, LPCSTR value, LPCSTR file) {
  std::string cut;
  if (value != nullptr) {
    // The real call writes a line break into the file as it stands, which
    // leaves stray lines there; a read could only return the text before it.
    const char* start = value;
    while (*start == ' ' || *start == '\t') ++start;
    cut.assign(start, std::strcspn(start, "\r\n"));
  }
  // Trailing blanks of a DOS name do not count (the settings script's names
  // are padded to their column), but the real call looks the file up in the
  // registry's IniFileMapping with them, and would miss WIN.INI.
  std::string path = file != nullptr ? file : "";
  while (!path.empty() && path.back() == ' ') path.pop_back();
  if (file != nullptr && section != nullptr) host::win32::ProfileWriting(path, section, key);
  return WritePrivateProfileStringA(section, key, value != nullptr ? cut.c_str() : nullptr,
                                    file != nullptr ? path.c_str() : nullptr);
}
