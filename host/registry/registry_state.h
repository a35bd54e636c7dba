// The saved state of the registry values behind the mapped WIN.INI keys, as
// text: the state file that lies beside the WIN.INI backup in the work
// directory (one format for Wine mode and the Win32 build), the regedit lines
// that hold one value, and the IniFileMapping targets. Pure code, so that the
// formats can be tested without Windows.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace host::registry {

// The state file's name: a search for "*.INI" never finds it.
inline constexpr char kRegistryStateName[] = ".runway-registry";

// One value as it was before the first change of a run: its regedit lines,
// or absent.
struct SavedValue {
  std::string key;   // full key, "HKEY_CURRENT_USER\Control Panel\Desktop"
  std::string name;  // the value's name, as the profile write named it
  bool present = false;
  std::string lines;  // `"name"=...` and its continuations, each ended by CR LF
};

std::string StateText(const std::vector<SavedValue>& values);
// False for a text that is not a whole state file: every line, the last one
// too, ends with its newline, and each holds exactly the fields of its kind.
// `values` holds what was read, nothing of what it held before.
bool ParseState(std::string_view text, std::vector<SavedValue>* values);

// A value's regedit lines: `"name"="text"` for a string of printable ASCII,
// `dword:` for a DWORD, `hex:`/`hex(N):` with the bytes otherwise; "@" names
// the default value. `data` holds the value's bytes as the registry keeps
// them (UTF-16 for strings); `name` is UTF-8.
std::string ValueLines(std::string_view name, unsigned long type, std::string_view data);
// The inverse of ValueLines, continuation lines included; false when the
// lines hold no value.
bool ParseValueLines(std::string_view lines, std::string* name, unsigned long* type,
                     std::string* data);

// Where an IniFileMapping entry sends a section or key: "USR:" is the
// current user's hive, "SYS:" the machine's SOFTWARE key; the leading "!", "#" and "@" of
// Windows' entries only say when the file is also read or written.
struct MappingTarget {
  bool user = true;
  std::string path;  // below the hive
};
bool ParseMappingTarget(std::string_view text, MappingTarget* target);
// The full key name of a target, as the state file names it.
std::string FullKeyName(const MappingTarget& target);
bool SplitFullKeyName(std::string_view full, MappingTarget* target);

}  // namespace host::registry
