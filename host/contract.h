// The host contract on Linux: the RUNWAY_* variables that map drives, name the
// Windows directory and set up the posix platform. A program's entry reads
// them once and hands each part to the layer it configures.
#pragma once

#include <map>
#include <optional>
#include <string>

namespace host {

struct HostContract {
  std::map<char, std::string> drives;       // RUNWAY_DRIVE_<L>, set and not empty
  std::string windows_dir = "C:\\WINDOWS";  // RUNWAY_WINDIR, set and not empty
  // The platform's settings as written; the posix options check them.
  std::optional<std::string> answers;      // RUNWAY_ANSWERS
  std::optional<std::string> box_hold_ms;  // RUNWAY_BOX_HOLD_MS
  std::optional<std::string> runner;       // RUNWAY_RUNNER
  std::optional<std::string> trace;        // RUNWAY_TRACE
  std::string wine_prefix;                 // RUNWAY_WINEPREFIX, empty: not set or empty
  std::string dos_path;                    // RUNWAY_DOS_PATH, else PATH: WinExec's last search
  std::optional<std::string> cd_label;     // RUNWAY_CD_LABEL
  std::optional<std::string> cd_serial;    // RUNWAY_CD_SERIAL
};

HostContract ReadHostContract();

}  // namespace host
