// The profile functions and GetWindowsDirectory: file access through the DOS
// services, INI rules in host/profile/profile.cpp.
#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

#include "host/dos.h"
#include "host/dos/diagnosis.h"
#include "host/dos/dos_path.h"
#include "host/dos/file_events.h"
#include "host/dos/resolved_files.h"
#include "host/profile/profile.h"
#include "host/win/win_internal.h"

namespace {

// The Windows directory without a trailing separator, except that a root
// ("C:\" or "\") keeps its own.
std::string WindowsDir() {
  const char* setting = host::WindowsDirectory();
  std::string dir = setting != nullptr ? setting : "";
  const bool has_drive = dir.size() >= 2 && dir[1] == ':' && dos::DriveFromLetter(dir[0]) >= 0;
  size_t root = has_drive ? 3 : 1;
  while (dir.size() > root && dos::IsSeparator(dir.back())) dir.pop_back();
  return dir;
}

// A plain file name ("WIN.INI") lives in the Windows directory; anything with
// a directory or a drive in it is a DOS path like any other.
std::string ProfilePath(const char* file) {
  if (std::strpbrk(file, "\\/:") != nullptr) return file;
  std::string path = WindowsDir();
  if (!path.empty() && !dos::IsSeparator(path.back())) path += '\\';
  return path + file;
}

// A zero-separated name list: the names, then one more zero. When the list
// does not fit, it is cut to size - 2 bytes and closed with two zeros, so the
// reader still finds the list's end; the result counts the bytes before the
// final zero.
int CopyList(const std::string& names, char* buffer, int size) {
  size_t room = static_cast<size_t>(size);
  if (names.size() + 1 <= room) {
    std::memcpy(buffer, names.data(), names.size());
    buffer[names.size()] = '\0';
    // An empty list still reads as one: two zeros when there is room.
    if (names.empty() && room >= 2) buffer[1] = '\0';
    return static_cast<int>(names.size());
  }
  if (room < 2) {
    buffer[0] = '\0';
    return 0;
  }
  std::memcpy(buffer, names.data(), room - 2);
  buffer[room - 2] = '\0';
  buffer[room - 1] = '\0';
  return size - 2;
}

int CopyValue(const std::string& value, char* buffer, int size) {
  const size_t count = std::min(value.size(), static_cast<size_t>(size - 1));
  std::memcpy(buffer, value.data(), count);
  buffer[count] = '\0';
  return static_cast<int>(count);
}

int ReadProfileString(LPCSTR section, LPCSTR key, LPCSTR default_value, LPSTR buffer, int size,
                      LPCSTR file) {
  if (buffer == nullptr || size <= 0) return 0;
  host::profile::FileBytes content;
  bool have_file = file != nullptr && *file != '\0' && content.Read(ProfilePath(file).c_str());
  if (section == nullptr || key == nullptr) {
    // A listing of a missing file or section is empty; the default is a
    // value, not a list.
    return CopyList(have_file ? host::profile::List(content, section) : std::string(), buffer,
                    size);
  }
  std::string value;
  if (!have_file || !host::profile::Lookup(content, section, key, &value)) {
    value = host::profile::Default(default_value);
  }
  return CopyValue(value, buffer, size);
}

BOOL WriteProfileString(LPCSTR section, LPCSTR key, LPCSTR value, LPCSTR file) {
  // With everything null this is Windows' request to flush its cache; there
  // is no cache, so nothing is left to do.
  if (section == nullptr) return key == nullptr && value == nullptr ? TRUE : FALSE;
  if (file == nullptr || *file == '\0') return FALSE;
  const std::string path = ProfilePath(file);
  // Resolved once: the read, the replacement and the note of the write all go
  // where this leads.
  const dos::Resolved where = dos::Current().Resolve(path.c_str());
  std::string content;
  switch (where.status) {
    case dos::Resolved::Status::kFile:
      // An unreadable file must not be replaced by one holding a single key.
      if (!host::Noted(dos::ReadWholeFile(where, &content), path.c_str(),
                       host::Need::kFileToRead)) {
        return FALSE;
      }
      // A read-only file refuses every write, also one that would change nothing.
      if (where.read_only) return FALSE;
      break;
    case dos::Resolved::Status::kNoFile:
    case dos::Resolved::Status::kNoPath:
      // A missing file reads as empty; a deletion then changes nothing and
      // succeeds, a write fails below when the directory is missing.
      break;
    case dos::Resolved::Status::kDirectory:
    case dos::Resolved::Status::kBadName:
    case dos::Resolved::Status::kError:
      // Nothing is known of a path the host failed to look up: it is no
      // missing file to create.
      return FALSE;
  }
  std::string updated;
  const bool changed = host::profile::Update(content, section, key, value, &updated);
  if (changed &&
      !host::Noted(dos::ReplaceFile(where, updated), path.c_str(), host::Need::kFileToWrite)) {
    return FALSE;
  }
  // Also a write that leaves the file as it was: whatever else reads these
  // settings must hold them too.
  if (host::FileEvents* events = host::CurrentFileEvents()) {
    events->ProfileWritten(where.host_path, section, key, changed ? updated : content);
  }
  return TRUE;
}

}  // namespace

UINT GetWindowsDirectory(LPSTR buffer, UINT size) {
  std::string dir = WindowsDir();
  if (dir.empty()) return 0;
  if (buffer == nullptr || size < dir.size() + 1) return static_cast<UINT>(dir.size() + 1);
  std::memcpy(buffer, dir.c_str(), dir.size() + 1);
  return static_cast<UINT>(dir.size());
}

int GetPrivateProfileString(LPCSTR section, LPCSTR key, LPCSTR default_value, LPSTR buffer,
                            int size, LPCSTR file) {
  int result = ReadProfileString(section, key, default_value, buffer, size, file);
  host::Trace(host::win::TraceCall("GetPrivateProfileString")
                  .TextOrNull("section", section)
                  .TextOrNull("key", key)
                  .TextOrNull("file", file)
                  .Num("result", result));
  return result;
}

BOOL WritePrivateProfileString(LPCSTR section, LPCSTR key, LPCSTR value, LPCSTR file) {
  BOOL result = WriteProfileString(section, key, value, file);
  // Programs rarely look at the result: a file the host keeps from being
  // written is told once as it happens, not only at some later box.
  if (!result && file != nullptr) {
    std::string path = ProfilePath(file);
    // The DOS services ignore a name's trailing blanks, and so does the reader.
    path.erase(path.find_last_not_of(' ') + 1);
    const std::string why = host::ExplainPath(path.c_str(), host::Need::kFileToWrite);
    if (!why.empty() && host::ReportOnce("WritePrivateProfileString " + path)) {
      host::CurrentPlatform().Progress(
          ("WritePrivateProfileString left " + path + " unchanged: " + why).c_str());
    }
  }
  host::Trace(host::win::TraceCall("WritePrivateProfileString")
                  .TextOrNull("section", section)
                  .TextOrNull("key", key)
                  .TextOrNull("value", value)
                  .TextOrNull("file", file));
  return result;
}
