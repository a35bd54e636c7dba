// TLauncherWindow: placeholder expansion of a modification-file line, over
// the pure text expansion beneath it.
#include "settings/placeholders.h"

#include <cstring>

#include "host/win.h"
#include "launcher/launcher.h"

namespace {

bool Refuse(char* line) {
  line[0] = '\0';
  return false;
}

}  // namespace

bool ExpandPlaceholderText(char* line, const PlaceholderValues& values) {
  char out[kLineSize];
  int used = 0;
  int at = 0;
  while (line[at] != '\0') {
    const char* insert = nullptr;
    int insert_length = 0;
    int skip = 1;
    if (line[at] == '{') {
      if (std::strncmp(line + at, "{cvn_HD}", 8) == 0) {
        insert = &values.hd_letter;
        insert_length = 1;
        skip = 8;
      } else if (std::strncmp(line + at, "{cvn_CD}", 8) == 0) {
        insert = &values.cd_letter;
        insert_length = 1;
        skip = 8;
      } else if (std::strncmp(line + at, "{cvn_WIN}", 9) == 0) {
        if (values.windows_dir == nullptr) return Refuse(line);
        insert = values.windows_dir;
        insert_length = static_cast<int>(std::strlen(values.windows_dir));
        skip = 9;
      }
    }
    if (insert == nullptr) {
      insert = line + at;
      insert_length = 1;
    }
    if (used + insert_length > kLineSize - 1) return Refuse(line);
    std::memcpy(out + used, insert, static_cast<size_t>(insert_length));
    used += insert_length;
    at += skip;
  }
  out[used] = '\0';
  std::memcpy(line, out, static_cast<size_t>(used) + 1);
  return true;
}

void TLauncherWindow::ExpandPlaceholders(char* line) {
  PlaceholderValues values{HdDrive[0], CdPath[0], nullptr};
  char windows_dir[kLineSize] = "";
  UINT length = GetWindowsDirectory(windows_dir, sizeof windows_dir);
  // A directory too long for the buffer is not written; a length of 0 means
  // none, and then the placeholder simply goes.
  if (length == 0) {
    windows_dir[0] = '\0';
    values.windows_dir = windows_dir;
  } else if (length < sizeof windows_dir) {
    values.windows_dir = windows_dir;
  }
  ExpandPlaceholderText(line, values);
}
