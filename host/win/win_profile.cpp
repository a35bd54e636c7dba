// The profile functions and GetWindowsDirectory: file access through the DOS
// services, INI rules in host/profile/profile.cpp.
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/dos.h"
#include "host/dos/diagnosis.h"
#include "host/dos/dos_path.h"
#include "host/dos/file_events.h"
#include "host/dos/resolved_files.h"
#include "host/profile/profile.h"
#include "host/session.h"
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

// Why a write failed, told once as it happens: programs rarely look at the
// result, and a file the host keeps from being written should not be known
// only from some later box.
void ReportFailedWrite(std::string path) {
  // The DOS services ignore a name's trailing blanks, and so does the reader.
  path.erase(path.find_last_not_of(' ') + 1);
  const std::string why = host::ExplainPath(path.c_str(), host::Need::kFileToWrite);
  if (!why.empty() && host::ReportOnce("WritePrivateProfileString " + path)) {
    host::CurrentPlatform().Progress(
        ("WritePrivateProfileString left " + path + " unchanged: " + why).c_str());
  }
}

// The writes to one file since its last replacement, held in memory: a
// script of many keys rewrites the file once, not once per key. The first
// write of a run of them goes to the file as it comes, so that a file that
// cannot be written fails there, as it always has; the others wait until
// anything else is to see the file (any DOS service on it, a product's
// start, a box, the message loop, the session's end) and then go in one
// replacement.
struct HeldWrite {
  std::optional<std::string> section, key;
};

struct HeldFile {
  dos::FileSystem* fs = nullptr;  // the file system `where` was resolved on
  dos::Resolved where;
  std::string path;                // the DOS path of the first write, for notes
  std::vector<std::string> names;  // canonical upper-case DOS paths that lead here
  std::string content;             // what the file holds once the writes are in
  bool dirty = false;              // content differs from the file
  std::string stamp;               // dos::Stamp of the file as last written here
  std::vector<HeldWrite> writes;   // for the observer, told once they are in place
};

std::string NameKey(const std::string& path) {
  return dos::UpperCopy(dos::Current().Canonical(path.c_str()));
}

// The directory part of a host path, with its last separator.
std::string_view DirectoryOf(std::string_view host_path) {
  const size_t cut = host_path.find_last_of('/');
  return cut == std::string_view::npos ? std::string_view() : host_path.substr(0, cut + 1);
}

bool SameFile(const std::string& held, const std::string& host_path) {
  if (held == host_path) return true;
  // The same name spelt otherwise in the same directory: the DOS services
  // match names without regard to case.
  const std::string_view dir = DirectoryOf(held);
  return !dir.empty() && DirectoryOf(host_path) == dir &&
         dos::UpperCopy(std::string_view(held).substr(dir.size())) ==
             dos::UpperCopy(std::string_view(host_path).substr(dir.size()));
}

bool InDirectory(const std::string& held, const std::string& dir) {
  const std::string_view own = DirectoryOf(held);
  return !own.empty() && std::string_view(own.data(), own.size() - 1) == dir;
}

// The string a write reads its file into, kept from one write's end to the
// next write, so that a large file meets no fresh memory and its pages stay
// mapped. Its size is kept too: a read of a file as large as the last one
// fills nothing before it reads.
std::string g_spare;

void Recycle(std::string&& content) {
  if (content.capacity() > g_spare.capacity()) g_spare = std::move(content);
}

class HeldFiles final : public host::PendingWrites {
 public:
  bool Holding() const override { return !files_.empty(); }

  void Flush(const std::string& host_path) override {
    for (size_t i = 0; i < files_.size();) {
      const std::string& held = files_[i].where.host_path;
      if (SameFile(held, host_path) || InDirectory(held, host_path)) {
        Put(i);
      } else {
        ++i;
      }
    }
  }

  void FlushAll() {
    while (!files_.empty()) Put(files_.size() - 1);
  }

  // The held file that `name` (a NameKey) leads to, on the installed file
  // system; held files of any other are forgotten, as that one is gone.
  HeldFile* Find(const std::string& name) {
    if (name.empty()) return nullptr;
    for (HeldFile& f : files_) {
      if (f.fs != &dos::Current()) {
        files_.clear();
        return nullptr;
      }
      if (std::find(f.names.begin(), f.names.end(), name) != f.names.end()) return Current(f);
    }
    return nullptr;
  }

  HeldFile* FindResolved(const std::string& host_path) {
    for (HeldFile& f : files_) {
      if (f.where.host_path == host_path) return Current(f);
    }
    return nullptr;
  }

  void Hold(HeldFile file) {
    if (files_.empty()) host::SetPendingWrites(this);
    files_.push_back(std::move(file));
  }

  void Forget() { files_.clear(); }

 private:
  // Writes held file `i` and drops it, whatever the outcome: a write that
  // failed here failed as it would have when it was asked for.
  void Put(size_t i) {
    HeldFile file = std::move(files_[i]);
    files_.erase(files_.begin() + static_cast<std::ptrdiff_t>(i));
    PutFile(file);
    Recycle(std::move(file.content));
  }

  void PutFile(const HeldFile& file) {
    if (!file.dirty) return;
    // Looked up again: a file made read-only since refuses the writes, as
    // it would have refused each of them.
    const dos::Resolved now = dos::Current().Resolve(file.path.c_str());
    const bool writable = now.host_path == file.where.host_path &&
                          ((now.status == dos::Resolved::Status::kFile && !now.read_only) ||
                           now.status == dos::Resolved::Status::kNoFile);
    // A read-only file refuses a write before anything is tried, so no
    // note is left for a box; a replacement that fails leaves one.
    if (!writable) {
      ReportFailedWrite(file.path);
      return;
    }
    if (!dos::ReplaceFile(now, file.content)) {
      host::DeferredWriteFailed(file.path.c_str());
      ReportFailedWrite(file.path);
      return;
    }
    if (host::FileEvents* events = host::CurrentFileEvents()) {
      for (const HeldWrite& w : file.writes) {
        events->ProfileWritten(file.where.host_path, w.section ? w.section->c_str() : nullptr,
                               w.key ? w.key->c_str() : nullptr, file.content);
      }
    }
  }

  // `f` while its file is as this process last wrote it. A file changed by
  // anyone else since replaced what the held writes made of it, as it would
  // have replaced them had they been written: they are dropped, and the
  // next write starts from the file anew.
  HeldFile* Current(HeldFile& f) {
    if (!f.stamp.empty() && dos::Stamp(f.where) == f.stamp) return &f;
    files_.erase(files_.begin() + (&f - files_.data()));
    return nullptr;
  }

  std::vector<HeldFile> files_;
};

HeldFiles g_held;

std::optional<std::string> Copied(const char* text) {
  return text != nullptr ? std::optional<std::string>(text) : std::nullopt;
}

// A write to a file that is held: only the content in memory changes.
BOOL WriteHeld(HeldFile& file, const std::string& path, LPCSTR section, LPCSTR key, LPCSTR value) {
  // In place: a long script neither allocates nor copies the file per key.
  if (host::profile::Update(file.content, section, key, value, &file.content)) file.dirty = true;
  if (host::CurrentFileEvents() != nullptr) file.writes.push_back({Copied(section), Copied(key)});
  // What a write to the file notes when it succeeds.
  host::OperationSucceeded(path.c_str(), host::Need::kFileToWrite);
  return TRUE;
}

BOOL WriteProfileString(LPCSTR section, LPCSTR key, LPCSTR value, LPCSTR file) {
  // With everything null this is Windows' request to flush its cache.
  if (section == nullptr) {
    if (key != nullptr || value != nullptr) return FALSE;
    g_held.FlushAll();
    return TRUE;
  }
  if (file == nullptr || *file == '\0') return FALSE;
  const std::string path = ProfilePath(file);
  const std::string name = NameKey(path);
  if (HeldFile* held = g_held.Find(name)) return WriteHeld(*held, path, section, key, value);
  // Resolved once: the read, the replacement and the note of the write all go
  // where this leads.
  const dos::Resolved where = dos::Current().Resolve(path.c_str());
  if (HeldFile* held = g_held.FindResolved(where.host_path); held != nullptr && !name.empty()) {
    held->names.push_back(name);
    return WriteHeld(*held, path, section, key, value);
  }
  std::string content = std::move(g_spare);
  g_spare = std::string();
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
      content.clear();
      break;
    case dos::Resolved::Status::kDirectory:
    case dos::Resolved::Status::kBadName:
    case dos::Resolved::Status::kError:
      // Nothing is known of a path the host failed to look up: it is no
      // missing file to create.
      return FALSE;
  }
  // In place: only what follows the changed line moves.
  const bool changed = host::profile::Update(content, section, key, value, &content);
  if (changed &&
      !host::Noted(dos::ReplaceFile(where, content), path.c_str(), host::Need::kFileToWrite)) {
    Recycle(std::move(content));
    return FALSE;
  }
  // Also a write that leaves the file as it was: whatever else reads these
  // settings must hold them too.
  if (host::FileEvents* events = host::CurrentFileEvents()) {
    events->ProfileWritten(where.host_path, section, key, content);
  }
  // The writes that follow wait in memory. A file in a missing directory
  // cannot have any.
  if (where.status != dos::Resolved::Status::kNoPath && !name.empty()) {
    HeldFile held;
    held.fs = &dos::Current();
    held.where = where;
    if (changed) held.where.status = dos::Resolved::Status::kFile;
    held.path = path;
    held.names.push_back(name);
    held.content = std::move(content);
    held.stamp = dos::Stamp(held.where);
    if (!held.stamp.empty()) {
      g_held.Hold(std::move(held));
    } else {
      Recycle(std::move(held.content));
    }
  } else {
    Recycle(std::move(content));
  }
  return TRUE;
}

int ReadProfileString(LPCSTR section, LPCSTR key, LPCSTR default_value, LPSTR buffer, int size,
                      LPCSTR file) {
  if (buffer == nullptr || size <= 0) return 0;
  host::profile::FileBytes bytes;
  std::string_view content;
  bool have_file = false;
  if (file != nullptr && *file != '\0') {
    const std::string path = ProfilePath(file);
    // A file with writes held reads as they have made it, from memory.
    if (const HeldFile* held = g_held.Holding() ? g_held.Find(NameKey(path)) : nullptr) {
      host::OperationSucceeded(path.c_str(), host::Need::kFileToRead);
      content = held->content;
      have_file = true;
    } else {
      have_file = bytes.Read(path.c_str());
      content = bytes;
    }
  }
  if (section == nullptr || key == nullptr) {
    // A listing of a missing file or section is empty; the default is a
    // value, not a list.
    return CopyList(have_file ? host::profile::List(content, section) : std::string(), buffer,
                    size);
  }
  std::string value;
  if (!have_file || !host::profile::Lookup(content, section, key, &value, bytes.Index())) {
    value = host::profile::Default(default_value);
  }
  return CopyValue(value, buffer, size);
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
  // A script may read thousands of keys: no event is built for no trace.
  if (!host::Tracing()) return result;
  host::Trace(host::win::TraceCall("GetPrivateProfileString")
                  .TextOrNull("section", section)
                  .TextOrNull("key", key)
                  .TextOrNull("file", file)
                  .Num("result", result));
  return result;
}

BOOL WritePrivateProfileString(LPCSTR section, LPCSTR key, LPCSTR value, LPCSTR file) {
  BOOL result = WriteProfileString(section, key, value, file);
  if (!result && file != nullptr) ReportFailedWrite(ProfilePath(file));
  if (!host::Tracing()) return result;
  host::Trace(host::win::TraceCall("WritePrivateProfileString")
                  .TextOrNull("section", section)
                  .TextOrNull("key", key)
                  .TextOrNull("value", value)
                  .TextOrNull("file", file));
  return result;
}

namespace host::win {

void PutHeldProfileWrites() { g_held.FlushAll(); }

void ForgetHeldProfileWrites() { g_held.Forget(); }

}  // namespace host::win

namespace host {

void PutHeldProfileWrites() { win::PutHeldProfileWrites(); }

}  // namespace host
