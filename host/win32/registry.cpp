// The registry values behind the mapped WIN.INI keys, saved before the
// settings script's first change of each and put back with the INI backups,
// by the rules of host/registry/registry_sync.h. What is here is the Win32
// side of them: the values through the registry calls, the state file
// through the file calls, and the machine's IniFileMapping.
#include <windows.h>

#include <string>
#include <vector>

#include "host/dos/dos_path.h"
#include "host/registry/registry_state.h"
#include "host/registry/registry_sync.h"
#include "host/win32/win32_host.h"

namespace host::win32 {

namespace {

using host::registry::FullKeyName;
using host::registry::MappingTarget;
using host::registry::ParseMappingTarget;
using host::registry::ParseValueLines;
using host::registry::SavedValue;
using host::registry::SplitFullKeyName;
using host::registry::ValueLines;

constexpr char kIniMapping[] =
    "Software\\Microsoft\\Windows NT\\CurrentVersion\\IniFileMapping\\win.ini";

std::string Parent(const std::string& full) {
  const size_t cut = full.find_last_of("\\/");
  return cut == std::string::npos ? std::string() : full.substr(0, cut);
}

bool IsLiveWinIni(const std::string& path) {
  char windows[MAX_PATH];
  const UINT n = GetWindowsDirectoryA(windows, sizeof windows);
  if (n == 0 || n >= sizeof windows) return false;
  const std::string full = FullPath(path);
  return host::registry::IsWinIniName(full) &&
         dos::UpperCopy(Parent(full)) == dos::UpperCopy(FullPath(windows));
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

class Win32Registry : public host::registry::SyncHost {
 public:
  bool ReadValues(const std::vector<host::registry::ValueName>& names,
                  std::vector<SavedValue>* values) override {
    for (const host::registry::ValueName& n : names) {
      MappingTarget target;
      SavedValue v;
      if (!SplitFullKeyName(n.key, &target) || !Query(target, n.name, &v)) {
        return false;
      }
      values->push_back(std::move(v));
    }
    return true;
  }

  // Each value is tried, so that as many as can go back do.
  bool WriteValues(const std::vector<SavedValue>& values) override {
    bool ok = true;
    for (const SavedValue& v : values) ok = PutBack(v) && ok;
    return ok;
  }

  bool IsWinIni(const std::string& path) override { return IsLiveWinIni(path); }

  // Upper-cased: Windows spells one directory in any case.
  std::string DirectoryOf(const std::string& path) override {
    return dos::UpperCopy(Parent(FullPath(path)));
  }
  std::string StatePath(const std::string& dir) override {
    return dir + "\\" + host::registry::kRegistryStateName;
  }
  bool Exists(const std::string& path) override {
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
  }
  bool ReadText(const std::string& path, std::string* text) override {
    return win32::ReadText(path, text);
  }
  bool WriteDurably(const std::string& path, const std::string& text) override {
    return win32::WriteDurably(path, text);
  }
  void Remove(const std::string& path) override { DeleteFileA(path.c_str()); }
  bool WinIniExists() override { return win32::WinIniExists(); }
  bool EmptyWinIniBackup(const std::string& dir) override { return win32::EmptyWinIniBackup(dir); }
};

host::registry::RegistrySync& Sync() {
  static Win32Registry registry;
  static host::registry::RegistrySync sync(&registry);
  return sync;
}

}  // namespace

bool ProfileWriting(const std::string& file, const char* section, const char* key) {
  if (key == nullptr || !IsLiveWinIni(file)) return true;
  MappingTarget target;
  if (!MappedKey(section, key, &target)) return true;
  // Without a WIN.INI backup nothing would put the value back either.
  return Sync().Save({{FullKeyName(target), key}}) != host::registry::SaveResult::kFailed;
}

bool FileReplaced(const std::string& target, const std::string& source) {
  return Sync().Replaced(target, source);
}

void FileNotReplaced(const std::string& target, const std::string& source) {
  if (!source.empty()) Sync().NotReplaced(target, source);
}

bool FileRemoving(const std::string& path, unsigned long long size) {
  return Sync().Removing(path, size);
}

}  // namespace host::win32
