// WritePrivateProfileString over the real call: the value cut at its line
// end and the key name trimmed, as the stand-in's profile engine writes
// them, the file named without the trailing blanks that DOS ignores, and the
// registry-mapped WIN.INI keys saved before the real call changes them.
#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "host/profile/profile_blanks.h"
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
    while (*start != '\0' && host::profile::IsBlank(*start)) ++start;
    cut.assign(start, std::strcspn(start, "\r\n"));
  }
  // Trailing blanks of a DOS name do not count (the settings script's names
  // are padded to their column), but the real call looks the file up in the
  // registry's IniFileMapping with them, and would miss WIN.INI.
  std::string path = file != nullptr ? file : "";
  while (!path.empty() && path.back() == ' ') path.pop_back();
  // The file's key is found without the blanks around its name (a script's
  // "Wallpaper = x"); the registry value that stands for it must be named so too.
  std::string name;
  if (key != nullptr) {
    const std::string_view trimmed = host::profile::Trim(key);
    name.assign(trimmed.data(), trimmed.size());
  }
  const char* key_arg = key != nullptr ? name.c_str() : nullptr;
  // A mapped value changed with its earlier state unsaved could never be put back.
  if (file != nullptr && section != nullptr &&
      !host::win32::ProfileWriting(path, section, key_arg)) {
    return FALSE;
  }
  return WritePrivateProfileStringA(section, key_arg, value != nullptr ? cut.c_str() : nullptr,
                                    file != nullptr ? path.c_str() : nullptr);
}
