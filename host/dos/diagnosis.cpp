// Only standard C++ here, like the DOS services that call it.
#include "host/dos/diagnosis.h"

#include <filesystem>
#include <map>
#include <set>
#include <string_view>
#include <utility>
#include <vector>

#include "host/dos.h"
#include "host/dos/dos_path.h"

namespace fsys = std::filesystem;

namespace host {

namespace {

struct Notes {
  std::string fault;
  // A file that could not be written stays noted after later successes, as a
  // loop over several files reports its failure only at its end; writing
  // that same file withdraws it.
  std::string write_fault;
  std::string write_path;  // canonical, upper case
  // The file system the failed changes of directory belong to: tests install
  // one after another.
  const dos::FileSystem* owner = nullptr;
  std::map<int, std::string> failed_chdir;                 // by drive
  std::vector<std::pair<std::string, std::string>> named;  // canonical DOS path, setting
};

Notes& N() {
  static Notes notes;
  return notes;
}

// The drive a DOS path names, or the current one; -1 for no drive letter.
int DriveOf(std::string_view path) {
  if (path.size() >= 2 && path[1] == ':') return dos::DriveFromLetter(path[0]);
  return dos::Current().current_drive();
}

bool Relative(std::string_view path) {
  if (path.size() >= 2 && path[1] == ':') path.remove_prefix(2);
  return path.empty() || (path[0] != '\\' && path[0] != '/');
}

std::map<int, std::string>& FailedChdir() {
  Notes& n = N();
  if (n.owner != &dos::Current()) {
    n.failed_chdir.clear();
    n.owner = &dos::Current();
  }
  return n.failed_chdir;
}

const std::string* SettingOf(const std::string& canonical) {
  for (const auto& [dir, setting] : N().named) {
    if (dir == dos::UpperCopy(canonical)) return &setting;
  }
  return nullptr;
}

bool OwnerMay(const std::string& host_path, fsys::perms bit) {
  std::error_code ec;
  const fsys::file_status st = fsys::status(host_path, ec);
  return !ec && (st.permissions() & bit) != fsys::perms::none;
}

std::string DriveVariable(char letter) { return std::string("RUNWAY_DRIVE_") + letter; }

std::string MissingDirectory(const std::string& dir, const std::string& host_path) {
  const std::string where = "directory " + dir + " does not exist (host path " + host_path + ")";
  if (const std::string* setting = SettingOf(dir)) {
    return where + ": it is " + *setting + "; correct that setting or create the directory";
  }
  if (dir.size() == 10 && dos::UpperCopy(dir.substr(1)) == ":\\LNCHTMP") {
    return where + ": " + dir +
           " must exist on the hard drive, the INI backups are kept there while a product "
           "runs; create it with mkdir " +
           host_path;
  }
  return where + ": create it or correct the path that names it";
}

// The parent directory of a canonical path "X:\A\B" ("X:\" for a name in the root).
std::string ParentOf(const std::string& canonical) {
  const size_t cut = canonical.find_last_of('\\');
  return cut <= 2 ? canonical.substr(0, 3) : canonical.substr(0, cut);
}

}  // namespace

std::string ExplainPath(const char* path, Need need) {
  if (path == nullptr) return "";
  dos::FileSystem& fs = dos::Current();
  const int drive = DriveOf(path);
  if (drive < 0) return "";
  const char letter = static_cast<char>('A' + drive);
  if (!fs.drive_mapped(drive)) {
    return std::string(path) + " is on drive " + letter + ":, which is not mapped: set " +
           DriveVariable(letter) + " to the host directory that stands for it";
  }
  const std::string root = fs.host_root(drive);
  std::error_code ec;
  if (!fsys::is_directory(root, ec)) {
    return std::string("drive ") + letter + ": stands for " + root + " (" + DriveVariable(letter) +
           "), which is not an existing directory: create it or correct " + DriveVariable(letter);
  }
  const std::string canonical = fs.Canonical(path);
  if (canonical.size() < 3) return "";  // not a valid DOS path: no matter of the set-up

  if (Relative(path)) {
    const auto it = FailedChdir().find(drive);
    if (it != FailedChdir().end() && !it->second.empty()) {
      return canonical + " was looked for in " + ParentOf(canonical) +
             " because the directory meant could not be made current: " + it->second;
    }
  }

  // Every directory on the way must exist.
  size_t from = 3;
  while (from < canonical.size()) {
    const size_t next = canonical.find('\\', from);
    if (next == std::string::npos) break;
    const std::string dir = canonical.substr(0, next);
    const dos::Resolved r = fs.Resolve(dir.c_str());
    if (r.status == dos::Resolved::Status::kFile) {
      return dir + " is a file, not a directory (host path " + r.host_path + ")";
    }
    if (r.status != dos::Resolved::Status::kDirectory) {
      return MissingDirectory(dir, r.host_path.empty() ? root : r.host_path);
    }
    from = next + 1;
  }

  const dos::Resolved r = fs.Resolve(canonical.c_str());
  using S = dos::Resolved::Status;
  if (need == Need::kDirectory) {
    if (r.status == S::kFile) {
      return canonical + " is a file, not a directory (host path " + r.host_path + ")";
    }
    if (r.status == S::kNoFile) return MissingDirectory(canonical, r.host_path);
    return "";
  }
  if (r.status == S::kDirectory) {
    return canonical + " is a directory, not a file (host path " + r.host_path + ")";
  }
  if (r.status == S::kNoFile && need == Need::kFileToRead) {
    std::string text = "file " + canonical + " does not exist (host path " + r.host_path + ")";
    if (const std::string* setting = SettingOf(ParentOf(canonical))) {
      text += "; " + ParentOf(canonical) + " is " + *setting;
    }
    return text;
  }
  if (r.status == S::kNoFile) {
    const std::string dir = fsys::path(r.host_path).parent_path().string();
    if (!OwnerMay(dir, fsys::perms::owner_write)) {
      return "cannot create " + canonical + ": the host directory " + dir +
             " is not writable; make it writable with chmod u+w " + dir;
    }
    return "";
  }
  if (r.status != S::kFile) return "";
  if (need == Need::kFileToWrite && !OwnerMay(r.host_path, fsys::perms::owner_write)) {
    return "file " + canonical + " is read-only (host path " + r.host_path +
           " has no write permission for its owner): make it writable with chmod u+w " +
           r.host_path;
  }
  if (need == Need::kFileToRead && !OwnerMay(r.host_path, fsys::perms::owner_read)) {
    return "file " + canonical + " cannot be read (host path " + r.host_path +
           " has no read permission for its owner): chmod u+r " + r.host_path;
  }
  return "";
}

void OperationSucceeded() { N().fault.clear(); }

void OperationSucceeded(const char* path, Need need) {
  Notes& n = N();
  n.fault.clear();
  if (need == Need::kFileToWrite && path != nullptr && !n.write_path.empty() &&
      dos::UpperCopy(dos::Current().Canonical(path)) == n.write_path) {
    n.write_fault.clear();
    n.write_path.clear();
  }
}

void OperationFailed(const char* path, Need need) {
  Notes& n = N();
  n.fault = ExplainPath(path, need);
  if (need == Need::kFileToWrite && !n.fault.empty()) {
    n.write_fault = n.fault;
    n.write_path = dos::UpperCopy(dos::Current().Canonical(path));
  }
}

void DeferredWriteFailed(const char* path) {
  Notes& n = N();
  std::string why = ExplainPath(path, Need::kFileToWrite);
  if (why.empty()) return;
  n.write_fault = std::move(why);
  n.write_path = dos::UpperCopy(dos::Current().Canonical(path));
}

void ChangeDirectoryResult(const char* path, bool changed) {
  const int drive = path != nullptr ? DriveOf(path) : -1;
  if (changed) {
    OperationSucceeded();
    if (drive >= 0) FailedChdir().erase(drive);
    return;
  }
  OperationFailed(path, Need::kDirectory);
  if (drive >= 0) FailedChdir()[drive] = N().fault;
}

void SearchResult(const char* pattern, bool found) {
  if (found || pattern == nullptr) {
    OperationSucceeded();
    return;
  }
  const std::string_view s = pattern;
  size_t cut = s.find_last_of("\\/");
  cut = cut != std::string_view::npos ? cut + 1 : (s.size() >= 2 && s[1] == ':') ? 2 : 0;
  const std::string dir = std::string(s.substr(0, cut)) + ".";
  const std::string canonical = dos::Current().Canonical(dir.c_str());
  const dos::Resolved r = dos::Current().Resolve(canonical.c_str());
  if (!canonical.empty() && r.status == dos::Resolved::Status::kDirectory) {
    OperationSucceeded();  // nothing matched in a directory that is there
  } else {
    OperationFailed(dir.c_str(), Need::kDirectory);
  }
}

void NameDirectory(const char* dos_path, const char* setting) {
  if (dos_path == nullptr || setting == nullptr) return;
  std::string dir = dos::UpperCopy(dos_path);
  for (char& c : dir) {
    if (c == '/') c = '\\';
  }
  while (dir.size() > 3 && dir.back() == '\\') dir.pop_back();
  N().named.emplace_back(std::move(dir), setting);
}

bool ReportOnce(const std::string& what) {
  static std::set<std::string> told;
  return told.insert(dos::UpperCopy(what)).second;
}

void NoteFault(std::string text) { N().fault = std::move(text); }

void ForgetFaults() {
  Notes& n = N();
  n.fault.clear();
  n.write_fault.clear();
  n.write_path.clear();
  n.failed_chdir.clear();
  n.owner = nullptr;
}

std::string TakeFault() {
  Notes& n = N();
  std::string text = !n.fault.empty() ? n.fault : n.write_fault;
  n.fault.clear();
  n.write_fault.clear();
  n.write_path.clear();
  return text;
}

}  // namespace host
