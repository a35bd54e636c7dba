// The DOS drive and file services of host/dos.h on Win32, over the C runtime:
// the drives are the machine's logical drives, each with the current
// directory that the C runtime keeps for it, and the paths are Windows'
// own. What DOS did differently is kept here: changing the directory of
// another drive leaves the current drive alone, a search sees only normal
// files with 8.3 names, and a file is replaced only once its new content is
// whole. The text rules of streams are host/dos/dos_stream.cpp's, as on Linux.
#include <direct.h>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <cerrno>
#include <cstdio>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/dos.h"
#include "host/dos/dos_path.h"
#include "host/dos/dos_stream.h"
#include "host/dos/replacement_names.h"
#include "host/win32/win32_host.h"

namespace dos {

namespace {

std::string FullPath(const char* path) { return host::win32::FullPath(path); }

bool DriveExists(int drive) {
  return drive >= 0 && drive < kDriveCount && (GetLogicalDrives() & (1u << drive)) != 0;
}

// The drive a path names, else the current one.
int DriveOf(const char* path) {
  if (path[0] != '\0' && path[1] == ':') return DriveFromLetter(path[0]);
  return GetDisk();
}

DWORD Attributes(const std::string& path) { return GetFileAttributesA(path.c_str()); }

bool IsFile(DWORD attributes) {
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool IsReadOnly(DWORD attributes) {
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0;
}

struct Handle {
  std::string path;         // full path of the file
  bool reading = false;     // opened for reading only
  std::string replacement;  // full path of a replacement being built, else empty
  std::string copied_from;  // the file open for reading when the replacement began
};

std::map<int, Handle>& Handles() {
  static std::map<int, Handle> handles;
  return handles;
}

// The file most recently opened for reading that is still open: the source
// of a copy into the replacement that begins now.
std::string OpenSource() {
  for (auto it = Handles().rbegin(); it != Handles().rend(); ++it) {
    if (it->second.reading) return it->second.path;
  }
  return "";
}

unsigned long long SizeOf(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data)) return 0;
  return (static_cast<unsigned long long>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

}  // namespace

// The drives are the machine's own: the state holds nothing.
struct FileSystemState {};

FileSystem::FileSystem(std::map<char, std::string> /*drives*/)
    : state_(std::make_unique<FileSystemState>()) {}

FileSystem::~FileSystem() = default;

Resolved FileSystem::Resolve(const char* path) const {
  Resolved r;
  if (path == nullptr) return r;
  char full[MAX_PATH];
  char* name = nullptr;
  const DWORD n = GetFullPathNameA(path, sizeof full, full, &name);
  if (n == 0 || n >= sizeof full) return r;
  r.drive = DriveFromLetter(full[0]);
  if (full[1] != ':' || !DriveExists(r.drive)) return r;
  const DWORD attributes = Attributes(full);
  const DWORD error = attributes == INVALID_FILE_ATTRIBUTES ? GetLastError() : ERROR_SUCCESS;
  if (attributes != INVALID_FILE_ATTRIBUTES) {
    r.status = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? Resolved::Status::kDirectory
                                                            : Resolved::Status::kFile;
    r.read_only = IsReadOnly(attributes);
  } else if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND &&
             error != ERROR_INVALID_NAME && error != ERROR_BAD_PATHNAME) {
    // The machine could not answer (a drive not ready, no access): nothing
    // is known, least of all that the file is missing.
    r.status = Resolved::Status::kError;
  } else if (name == nullptr) {
    r.status = Resolved::Status::kNoPath;
  } else {
    const DWORD dir = Attributes(std::string(full, static_cast<size_t>(name - full)));
    r.status = dir != INVALID_FILE_ATTRIBUTES && (dir & FILE_ATTRIBUTE_DIRECTORY) != 0
                   ? Resolved::Status::kNoFile
                   : Resolved::Status::kNoPath;
  }
  r.host_path = full;
  return r;
}

FileSystem& Current() {
  static FileSystem machine({});
  return machine;
}

void SetDisk(int drive) {
  if (DriveExists(drive)) _chdrive(drive + 1);
}

int GetDisk() { return _getdrive() - 1; }

int ChDir(const char* path) {
  if (path == nullptr) return -1;
  // The C runtime's chdir also makes the named drive current; DOS's changes
  // only that drive's directory.
  const int current = _getdrive();
  const int drive = DriveOf(path);
  if (!DriveExists(drive)) return -1;
  const int rc = _chdir(path);
  if (drive + 1 != current) _chdrive(current);
  return rc == 0 ? 0 : -1;
}

int Access(const char* path, int mode) {
  if (path == nullptr) return -1;
  return _access(path, mode & 2) == 0 ? 0 : -1;
}

int GetFileAttr(const char* path, unsigned* attributes) {
  return FileAttributes(Current().Resolve(path), attributes);
}

int Unlink(const char* path) {
  if (path == nullptr) return -1;
  const std::string full = FullPath(path);
  const DWORD attributes = Attributes(full);
  if (!IsFile(attributes) || IsReadOnly(attributes)) return -1;
  host::win32::ClaimDrive(DriveOf(full.c_str()));
  if (!host::win32::FileRemoving(full, SizeOf(full))) return -1;
  return DeleteFileA(full.c_str()) ? 0 : -1;
}

// ---------------------------------------------------------------------------
// Search

// The real message box has nothing after it: the line goes to whoever
// watches the program, and to its standard error (or the console of the
// program that started it), before the box opens.
void NoteForNextBox(const char* text) {
  if (text == nullptr || *text == '\0') return;
  OutputDebugStringA(text);
  HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
  if ((err == nullptr || err == INVALID_HANDLE_VALUE) && AttachConsole(ATTACH_PARENT_PROCESS)) {
    err =
        CreateFileA("CONOUT$", GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  }
  if (err == nullptr || err == INVALID_HANDLE_VALUE) return;
  const std::string line = std::string("runway: ") + text + "\r\n";
  DWORD written = 0;
  WriteFile(err, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
}

int FindFirst(const char* pattern, FindData* data, int /*attrib*/) {
  // Only normal files are ever reported: the programs search with attribute 0.
  if (pattern == nullptr || data == nullptr) return -1;
  data->pending.clear();
  data->name[0] = '\0';
  data->size = 0;

  const std::string_view s = pattern;
  const std::size_t cut = SearchDirectoryEnd(s);
  const std::string name_pattern(TrimTrailingBlanks(s.substr(cut)));
  if (name_pattern.empty()) return -1;
  // Windows matches a pattern against the short names too ("*.INI" finds
  // "notes.ini.bak" by its short name): every entry is matched here instead.
  const std::string all = std::string(s.substr(0, cut)) + "*";
  host::win32::ClaimDrive(DriveOf(pattern));

  std::vector<std::pair<std::string, uint32_t>> found;
  _finddata_t entry;
  data->failed = false;
  const intptr_t search = _findfirst(all.c_str(), &entry);
  if (search == -1) {
    // No entry, or no such directory, is the end of the matches; anything
    // else may hide some.
    data->failed = errno != ENOENT;
    return -1;
  }
  do {
    if ((entry.attrib & (_A_SUBDIR | _A_HIDDEN | _A_SYSTEM)) != 0) continue;
    if (!WildcardMatch(name_pattern.c_str(), entry.name)) continue;
    found.emplace_back(entry.name, static_cast<uint32_t>(entry.size));
  } while (_findnext(search, &entry) == 0);
  // The listing ends with ENOENT; anything else may have hidden matches.
  data->failed = errno != ENOENT;
  _findclose(search);
  return FirstMatch(data, std::move(found));
}

// ---------------------------------------------------------------------------
// Streams: the text rules are dos_stream.cpp's.

Stream* FOpen(const char* path, const char* mode) {
  const std::optional<StreamMode> m = ParseStreamMode(mode);
  if (path == nullptr || !m) return nullptr;
  if (!m->writing && !IsFile(Attributes(FullPath(path)))) return nullptr;
  if (m->writing) host::win32::ClaimDrive(DriveOf(path));
  // Binary always: the text rules are DOS's, applied there.
  std::FILE* f = std::fopen(path, m->writing ? "wb" : "rb");
  if (f == nullptr) return nullptr;
  return NewStream(f, *m, nullptr);
}

// ---------------------------------------------------------------------------
// Handles

int Open(const char* path, int mode) {
  if (path == nullptr || (mode != kOpenRead && mode != kOpenCreate)) return -1;
  const std::string full = FullPath(path);
  if (full.empty()) return -1;
  int fd;
  if (mode == kOpenRead) {
    if (!IsFile(Attributes(full))) return -1;
    fd = _open(full.c_str(), _O_RDONLY | _O_BINARY);
  } else {
    host::win32::ClaimDrive(DriveOf(full.c_str()));
    fd = _open(full.c_str(), _O_RDWR | _O_CREAT | _O_TRUNC | _O_BINARY, _S_IREAD | _S_IWRITE);
  }
  if (fd < 0) return -1;
  Handles()[fd] = Handle{full, mode == kOpenRead, "", ""};
  return fd;
}

int Read(int handle, void* buffer, unsigned count) {
  if (Handles().count(handle) == 0 || (buffer == nullptr && count > 0)) return -1;
  if (count == 0) return 0;
  const int n = _read(handle, buffer, count);
  return n < 0 ? -1 : n;
}

int Write(int handle, const void* buffer, unsigned count) {
  auto it = Handles().find(handle);
  if (it == Handles().end() || it->second.reading || (buffer == nullptr && count > 0)) return -1;
  const int n = _write(handle, buffer, count);
  return n < 0 ? -1 : n;
}

int Close(int handle) {
  auto it = Handles().find(handle);
  if (it == Handles().end()) return -1;
  const std::string replacement = it->second.replacement;
  Handles().erase(it);
  const int rc = _close(handle) == 0 ? 0 : -1;
  // Closing a replacement without committing it abandons it.
  if (!replacement.empty()) DeleteFileA(replacement.c_str());
  return rc;
}

// ---------------------------------------------------------------------------
// Replacement files

namespace {

bool ProcessRuns(DWORD pid) {
  const HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, pid);
  if (process == nullptr) return GetLastError() == ERROR_ACCESS_DENIED;
  const bool runs = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
  CloseHandle(process);
  return runs;
}

// Replacements that a killed run left in `dir`. The drive is not taken for
// held: the guard may be off, and then another launch may be working there.
void RemoveLeftovers(const std::string& dir) {
  dos::LeftoverFacts facts;
  facts.self = GetCurrentProcessId();
  facts.alive = [](unsigned long pid) { return ProcessRuns(static_cast<DWORD>(pid)); };
  facts.open_here = [&dir](std::string_view name) {
    for (const auto& [fd, h] : Handles()) {
      if (h.replacement == dir + std::string(name)) return true;
    }
    return false;
  };
  _finddata_t entry;
  const intptr_t search = _findfirst((dir + ".~rw*.tmp").c_str(), &entry);
  if (search == -1) return;
  do {
    if (dos::IsLeftover(entry.name, facts)) DeleteFileA((dir + entry.name).c_str());
  } while (_findnext(search, &entry) == 0);
  _findclose(search);
}

}  // namespace

int OpenReplacement(const char* path) {
  if (path == nullptr) return -1;
  char full[MAX_PATH];
  char* name = nullptr;
  const DWORD n = GetFullPathNameA(path, sizeof full, full, &name);
  if (n == 0 || n >= sizeof full || name == nullptr || *name == '\0') return -1;
  // A copy that cannot even begin leaves its destination as it was.
  const auto refused = [&full] {
    host::win32::FileNotReplaced(full, OpenSource());
    return -1;
  };
  const DWORD existing = Attributes(full);
  if (existing != INVALID_FILE_ATTRIBUTES && (!IsFile(existing) || IsReadOnly(existing))) {
    return refused();
  }
  const std::string dir(full, static_cast<size_t>(name - full));
  const DWORD dir_attributes = Attributes(dir);
  if (dir_attributes == INVALID_FILE_ATTRIBUTES ||
      (dir_attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    // The box that follows cannot say why: its text is the program's.
    std::string shown = dir.size() > 3 ? dir.substr(0, dir.size() - 1) : dir;
    NoteForNextBox(("directory " + shown + " does not exist: the file " + full +
                    " cannot be written there; create it with mkdir " + shown)
                       .c_str());
    return refused();
  }
  host::win32::ClaimDrive(DriveOf(full));
  RemoveLeftovers(dir);
  static unsigned long counter = 0;
  static std::mt19937_64 random{std::random_device{}()};
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string temp = dir + dos::ReplacementName(GetCurrentProcessId(), ++counter,
                                                        static_cast<unsigned long long>(random()));
    const int fd =
        _open(temp.c_str(), _O_RDWR | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
    if (fd >= 0) {
      Handles()[fd] = Handle{full, false, temp, OpenSource()};
      return fd;
    }
    if (Attributes(temp) == INVALID_FILE_ATTRIBUTES) return refused();
  }
  return refused();
}

int CommitReplacementDurably(int handle, const char* path) {
  auto it = Handles().find(handle);
  if (it == Handles().end() || it->second.replacement.empty() || path == nullptr) return -1;
  const Handle h = it->second;
  Handles().erase(it);
  const bool written = _commit(handle) == 0;
  const bool closed = _close(handle) == 0 && written;
  const std::string target = FullPath(path);
  const DWORD existing = Attributes(target);
  const DWORD flags = MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH;
  const bool ok = closed && !target.empty() && !IsReadOnly(existing) &&
                  MoveFileExA(h.replacement.c_str(), target.c_str(), flags);
  if (!ok) {
    DeleteFileA(h.replacement.c_str());
    host::win32::FileNotReplaced(target, h.copied_from);
    return -1;
  }
  return host::win32::FileReplaced(target, h.copied_from) ? 0 : -1;
}

void AbandonReplacement(int handle) {
  auto it = Handles().find(handle);
  if (it != Handles().end() && !it->second.replacement.empty()) Close(handle);
}

}  // namespace dos

namespace host::win32 {

std::string FullPath(const std::string& path) {
  char full[MAX_PATH];
  const DWORD n = GetFullPathNameA(path.c_str(), sizeof full, full, nullptr);
  return n == 0 || n >= sizeof full ? std::string() : std::string(full, n);
}

}  // namespace host::win32
