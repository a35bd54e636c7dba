// The registry values behind the mapped WIN.INI keys, saved before the
// settings script's first change of each and put back with the INI backups.
// The real profile functions keep those sections in the registry only, so
// the restore's copy of WIN.INI alone would leave the product's settings in
// place. The state file lies beside the WIN.INI backup in the work directory
// (registry_state.h) and follows the backup: a copy back onto the live
// WIN.INI (the restore, the recovery's Yes) puts the values back, deleting
// the backup unrestored (the recovery's No) discards them.
#include <windows.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "host/dos/dos_path.h"
#include "host/registry/registry_state.h"
#include "host/win32/win32_host.h"

namespace host::win32 {

namespace {

constexpr char kIniMapping[] =
    "Software\\Microsoft\\Windows NT\\CurrentVersion\\IniFileMapping\\win.ini";

struct Tracking {
  std::string work_dir;              // where WIN.INI was last backed up
  std::set<std::string> own_states;  // state files this run wrote, by directory
  std::string empty_backup_dir;      // an empty WIN.INI backup was deleted there
};

Tracking& Track() {
  static Tracking tracking;
  return tracking;
}

std::string Parent(const std::string& full) {
  const size_t cut = full.find_last_of("\\/");
  return cut == std::string::npos ? std::string() : full.substr(0, cut);
}

std::string NameOf(const std::string& full) {
  const size_t cut = full.find_last_of("\\/");
  return cut == std::string::npos ? full : full.substr(cut + 1);
}

bool IsWinIniName(const std::string& full) { return dos::UpperCopy(NameOf(full)) == "WIN.INI"; }

bool IsWinIni(const std::string& path) {
  char windows[MAX_PATH];
  const UINT n = GetWindowsDirectoryA(windows, sizeof windows);
  if (n == 0 || n >= sizeof windows) return false;
  const std::string full = FullPath(path);
  return IsWinIniName(full) && dos::UpperCopy(Parent(full)) == dos::UpperCopy(FullPath(windows));
}

std::string StatePath(const std::string& dir) { return dir + "\\" + kRegistryStateName; }

bool HasState(const std::string& dir) {
  return GetFileAttributesA(StatePath(dir).c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool ReadText(const std::string& path, std::string* text) {
  const HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  text->clear();
  char buffer[4096];
  DWORD got = 0;
  bool ok = true;
  while ((ok = ReadFile(file, buffer, sizeof buffer, &got, nullptr) != 0) && got > 0) {
    text->append(buffer, got);
  }
  CloseHandle(file);
  return ok;
}

// A new file beside the old one, flushed, then renamed over it: a kill at any
// moment leaves the old state or the new one.
bool WriteDurably(const std::string& path, const std::string& text) {
  const std::string temp = path + ".new";
  const HANDLE file = CreateFileA(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  const bool ok =
      WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
      written == text.size() && FlushFileBuffers(file);
  CloseHandle(file);
  if (!ok || !MoveFileExA(temp.c_str(), path.c_str(),
                          MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    DeleteFileA(temp.c_str());
    return false;
  }
  return true;
}

// False when a saved state is there but could not be read: it may hold
// values, so nothing may take it for empty or write over it. A damaged one
// counts as empty, since no later try could read more of it.
bool LoadState(const std::string& dir, std::vector<SavedValue>* values) {
  values->clear();
  if (!HasState(dir)) return true;
  std::string text;
  if (!ReadText(StatePath(dir), &text)) return false;
  if (!ParseState(text, values)) values->clear();
  return true;
}

void Discard(const std::string& dir) {
  DeleteFileA(StatePath(dir).c_str());
  Track().own_states.erase(dos::UpperCopy(dir));
}

std::wstring Wide(const std::string& text, UINT code_page) {
  const int n =
      MultiByteToWideChar(code_page, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(code_page, 0, text.data(), static_cast<int>(text.size()), wide.data(), n);
  return wide;
}

std::string Utf8(const std::wstring& wide) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr,
                                    0, nullptr, nullptr);
  std::string text(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), text.data(), n,
                      nullptr, nullptr);
  return text;
}

bool QueryString(HKEY key, const char* name, std::string* value) {
  char buffer[1024];
  DWORD size = sizeof buffer - 1;
  DWORD type = 0;
  if (RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size) !=
          ERROR_SUCCESS ||
      (type != REG_SZ && type != REG_EXPAND_SZ)) {
    return false;
  }
  buffer[size] = '\0';
  *value = buffer;
  return true;
}

// The registry key that `key` of WIN.INI's `section` is read from, as the
// machine's IniFileMapping says: a subkey named after the section decides
// per key (its default value for keys it does not name); otherwise a value
// named after the section; otherwise the mapping's default value, below
// which each section has a key of its own. False when the file holds the key.
bool MappedKey(const char* section, const char* key, MappingTarget* target) {
  HKEY mapping;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kIniMapping, 0, KEY_READ, &mapping) != ERROR_SUCCESS) {
    return false;
  }
  std::string text;
  bool found = false;
  HKEY per_key;
  if (RegOpenKeyExA(mapping, section, 0, KEY_READ, &per_key) == ERROR_SUCCESS) {
    found = QueryString(per_key, key, &text) || QueryString(per_key, nullptr, &text);
    RegCloseKey(per_key);
  } else if (QueryString(mapping, section, &text)) {
    found = true;
  } else if (QueryString(mapping, nullptr, &text)) {
    found = true;
    text.append("\\").append(section);
  }
  RegCloseKey(mapping);
  return found && ParseMappingTarget(text, target);
}

HKEY Hive(const MappingTarget& target) {
  return target.user ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE;
}

// What `name` under `target` holds now; false when the registry could not
// tell (a missing key or value is an answer: no value).
bool Query(const MappingTarget& target, const std::string& name, SavedValue* v) {
  v->key = FullKeyName(target);
  v->name = name;
  v->present = false;
  HKEY key;
  LONG rc = RegOpenKeyExW(Hive(target), Wide(target.path, CP_ACP).c_str(), 0, KEY_READ, &key);
  if (rc != ERROR_SUCCESS) return rc == ERROR_FILE_NOT_FOUND;
  const std::wstring wide_name = Wide(name, CP_ACP);
  DWORD type = 0;
  DWORD size = 0;
  rc = RegQueryValueExW(key, wide_name.c_str(), nullptr, &type, nullptr, &size);
  if (rc == ERROR_SUCCESS) {
    std::string data(size, '\0');
    rc = RegQueryValueExW(key, wide_name.c_str(), nullptr, &type,
                          reinterpret_cast<BYTE*>(data.data()), &size);
    if (rc == ERROR_SUCCESS) {
      data.resize(size);
      v->present = true;
      v->lines = ValueLines(Utf8(wide_name), type, data);
    }
  }
  RegCloseKey(key);
  return rc == ERROR_SUCCESS || rc == ERROR_FILE_NOT_FOUND;
}

bool PutBack(const SavedValue& v) {
  MappingTarget target;
  if (!SplitFullKeyName(v.key, &target)) return false;
  const std::wstring path = Wide(target.path, CP_ACP);
  if (!v.present) {
    HKEY key;
    if (RegOpenKeyExW(Hive(target), path.c_str(), 0, KEY_SET_VALUE, &key) != ERROR_SUCCESS) {
      return true;  // no key, so no value either
    }
    const LONG rc = RegDeleteValueW(key, Wide(v.name, CP_ACP).c_str());
    RegCloseKey(key);
    return rc == ERROR_SUCCESS || rc == ERROR_FILE_NOT_FOUND;
  }
  std::string name;
  unsigned long type = 0;
  std::string data;
  if (!ParseValueLines(v.lines, &name, &type, &data)) return false;
  HKEY key;
  if (RegCreateKeyExW(Hive(target), path.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key,
                      nullptr) != ERROR_SUCCESS) {
    return false;
  }
  const LONG rc =
      RegSetValueExW(key, Wide(name, CP_UTF8).c_str(), 0, type,
                     reinterpret_cast<const BYTE*>(data.data()), static_cast<DWORD>(data.size()));
  RegCloseKey(key);
  return rc == ERROR_SUCCESS;
}

// Puts back every value saved in `dir`, then forgets them; a value that
// cannot be put back keeps the state file, and the caller keeps the backup
// beside it, for the next start.
bool Restore(const std::string& dir) {
  std::vector<SavedValue> values;
  bool ok = LoadState(dir, &values);
  for (const SavedValue& v : values) ok = PutBack(v) && ok;
  if (ok) Discard(dir);
  return ok;
}

// The Windows directory's WIN.INI is there.
bool WinIniExists() {
  char windows[MAX_PATH];
  const UINT n = GetWindowsDirectoryA(windows, sizeof windows);
  return n > 0 && n < sizeof windows &&
         GetFileAttributesA((std::string(windows) + "\\WIN.INI").c_str()) !=
             INVALID_FILE_ATTRIBUTES;
}

// An empty WIN.INI backup in `dir`: WIN.INI did not exist before the run.
bool EmptyWinIniBackup(const std::string& dir) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  return !dir.empty() &&
         GetFileAttributesExA((dir + "\\WIN.INI").c_str(), GetFileExInfoStandard, &data) &&
         data.nFileSizeHigh == 0 && data.nFileSizeLow == 0;
}

}  // namespace

bool ProfileWriting(const std::string& file, const char* section, const char* key) {
  if (key == nullptr || !IsWinIni(file)) return true;
  MappingTarget target;
  if (!MappedKey(section, key, &target)) return true;
  // Without a WIN.INI backup nothing would put the value back either.
  Tracking& track = Track();
  if (track.work_dir.empty()) return true;
  const std::string& dir = track.work_dir;
  std::vector<SavedValue> saved;
  if (track.own_states.count(dos::UpperCopy(dir)) != 0 && !LoadState(dir, &saved)) return false;
  const std::string full_key = dos::UpperCopy(FullKeyName(target));
  for (const SavedValue& v : saved) {
    if (dos::UpperCopy(v.key) == full_key && dos::UpperCopy(v.name) == dos::UpperCopy(key))
      return true;  // saved earlier
  }
  SavedValue now;
  if (!Query(target, key, &now)) return false;
  saved.push_back(std::move(now));
  if (!WriteDurably(StatePath(dir), StateText(saved))) return false;
  track.own_states.insert(dos::UpperCopy(dir));
  return true;
}

bool FileReplaced(const std::string& target, const std::string& source) {
  Tracking& track = Track();
  if (IsWinIni(target)) {
    // The WIN.INI backup copied back: the restore, or the recovery's Yes.
    if (!source.empty() && IsWinIniName(source) && !IsWinIni(source)) {
      const std::string dir = Parent(FullPath(source));
      if (HasState(dir)) return Restore(dir);
    }
    return true;
  }
  if (IsWinIniName(target) && !source.empty() && IsWinIni(source)) {
    const std::string dir = Parent(FullPath(target));
    // A state this run did not write outlived the recovery that had its say.
    if (HasState(dir) && track.own_states.count(dos::UpperCopy(dir)) == 0) Discard(dir);
    track.work_dir = dir;
  }
  return true;
}

bool FileRemoving(const std::string& path, unsigned long long size) {
  Tracking& track = Track();
  if (IsWinIni(path)) {
    // An empty backup restores by deleting WIN.INI, before the backup itself
    // (the restore) or after it.
    std::string dir = track.empty_backup_dir;
    track.empty_backup_dir.clear();
    if (dir.empty() && EmptyWinIniBackup(track.work_dir)) dir = track.work_dir;
    return dir.empty() || !HasState(dir) || Restore(dir);
  }
  if (!IsWinIniName(path)) return true;
  const std::string dir = Parent(FullPath(path));
  if (!HasState(dir)) return true;
  if (size != 0) {
    // Deleted without being copied back: the recovery's No.
    Discard(dir);
  } else if (!WinIniExists()) {
    // WIN.INI is gone already: the values go back with the last record of it.
    return Restore(dir);
  } else {
    track.empty_backup_dir = dir;
  }
  return true;
}

}  // namespace host::win32
