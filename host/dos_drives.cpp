// DOS drives over host directories: the drive table, the installed file
// system, and the mapping of a parsed DOS path onto the host. Only standard C
// and C++ here, so that a Win32 build can take this file as it is.
//
// A DOS path is first made canonical without touching the disk (dos_path.cpp),
// then mapped onto the host one component at a time with a lookup that
// prefers an exact match and otherwise folds case among the entries that have
// a valid 8.3 name.
#include <cstdlib>
#include <utility>

#include "host/contract.h"
#include "host/diagnosis.h"
#include "host/dos_internal.h"
#include "host/file_events.h"

namespace dos {

namespace {

// The host entry of `dir` that DOS name `name` stands for.
std::optional<std::string> Lookup(const fsys::path& dir, const std::string& name) {
  if (Exists(dir / name)) return name;
  std::optional<std::string> best;
  std::error_code ec;
  for (fsys::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::string entry = it->path().filename().string();
    if (!IsValid83(entry) || !EqualNoCase(entry, name)) continue;
    // Several host spellings may fold to one DOS name; pick one that does not
    // depend on the order of the host directory.
    if (!best || entry < *best) best = std::move(entry);
  }
  return best;
}

Mapping Map(const FileSystemState& st, const DosPath& dp) {
  Mapping m;
  Resolved& r = m.resolved;
  r.drive = dp.drive;
  r.status = Resolved::Status::kNoPath;
  const fsys::path& root = st.roots[dp.drive];
  std::error_code ec;
  if (!fsys::is_directory(root, ec)) return m;
  if (dp.names.empty()) {
    r.status = Resolved::Status::kDirectory;
    r.host_path = root.string();
    return m;
  }

  fsys::path dir = root;
  for (std::size_t i = 0; i + 1 < dp.names.size(); ++i) {
    const std::optional<std::string> entry = Lookup(dir, dp.names[i]);
    if (!entry || !fsys::is_directory(dir / *entry, ec)) return m;
    dir /= *entry;
    m.host_names.push_back(*entry);
  }
  // Links inside the drive are followed; one that leads out of it, or
  // nowhere, makes the path unusable rather than a place to create a file.
  if (!Inside(root, dir)) return m;

  const std::string& last = dp.names.back();
  const std::optional<std::string> entry = Lookup(dir, last);
  if (!entry) {
    if (dp.dir_only) return m;
    r.status = Resolved::Status::kNoFile;
    r.host_path = (dir / last).string();
    return m;
  }
  const fsys::path p = dir / *entry;
  if (!fsys::exists(p, ec) || !Inside(root, p)) return m;
  if (fsys::is_directory(p, ec)) {
    r.status = Resolved::Status::kDirectory;
    m.host_names.push_back(*entry);
  } else {
    if (dp.dir_only) return m;
    r.status = Resolved::Status::kFile;
  }
  r.host_path = p.string();
  return m;
}

FileSystem* g_installed = nullptr;

std::unique_ptr<FileSystem>& DefaultFileSystem() {
  static std::unique_ptr<FileSystem> fs;
  return fs;
}

}  // namespace

bool IsReadOnly(const fsys::path& p) {
  std::error_code ec;
  const fsys::file_status st = fsys::status(p, ec);
  if (ec) return false;
  return (st.permissions() & fsys::perms::owner_write) == fsys::perms::none;
}

bool Exists(const fsys::path& p) {
  std::error_code ec;
  return fsys::exists(fsys::symlink_status(p, ec));
}

bool Inside(const fsys::path& root, const fsys::path& p) {
  std::error_code ec;
  const fsys::path real_root = fsys::canonical(root, ec);
  if (ec) return false;
  const fsys::path real = fsys::canonical(p, ec);
  if (ec) return false;
  const fsys::path rel = real.lexically_relative(real_root);
  return !rel.empty() && *rel.begin() != "..";
}

Mapping MapPath(const FileSystemState& st, const char* path, bool allow_empty) {
  if (path == nullptr) return Mapping{};
  const std::optional<DosPath> dp = ParseDosPath(path, st.table, allow_empty);
  return dp ? Map(st, *dp) : Mapping{};
}

Resolved ResolvePath(const FileSystemState& st, const char* path) {
  return MapPath(st, path).resolved;
}

std::optional<Resolved> WriteTarget(const FileSystemState& st, const char* path) {
  Resolved r = ResolvePath(st, path);
  if (r.status == Resolved::Status::kFile && !IsReadOnly(r.host_path)) return r;
  if (r.status == Resolved::Status::kNoFile) return r;
  return std::nullopt;
}

bool ClaimDrive(FileSystemState& st, int drive) {
  if (drive < 0 || drive >= kDriveCount || st.claimed[drive] || !st.services.claim_drive) {
    return true;
  }
  if (!st.services.claim_drive(drive, st.roots[drive].string())) return false;
  st.claimed[drive] = true;
  return true;
}

std::optional<Resolved> ClaimedWriteTarget(FileSystemState& st, const char* path) {
  std::optional<Resolved> r = WriteTarget(st, path);
  if (r && !ClaimDrive(st, r->drive)) return std::nullopt;
  return r;
}

FileSystemState& StateOf(FileSystem& fs) { return *fs.state_; }

const FileSystemState& StateOf(const FileSystem& fs) { return *fs.state_; }

FileSystemState& St() { return StateOf(Current()); }

// ---------------------------------------------------------------------------
// FileSystem

FileSystem::FileSystem(std::map<char, std::string> drives)
    : state_(std::make_unique<FileSystemState>()) {
  DriveTable& table = state_->table;
  int first = -1;
  for (const auto& [letter, dir] : drives) {
    const int d = DriveFromLetter(letter);
    if (d < 0) continue;
    std::error_code ec;
    fsys::path root = fsys::absolute(dir, ec);
    if (ec) continue;
    table.drives[d].mapped = true;
    state_->roots[d] = root.lexically_normal();
    if (first < 0 || d < first) first = d;
  }
  if (!table.Mapped(2) && first >= 0) table.current = first;
}

std::unique_ptr<FileSystem> FileSystem::FromEnvironment() {
  return std::make_unique<FileSystem>(host::ReadHostContract().drives);
}

FileSystem::~FileSystem() = default;

Resolved FileSystem::Resolve(const char* path) const { return ResolvePath(*state_, path); }

std::string FileSystem::Canonical(const char* path) const {
  if (path == nullptr) return "";
  const std::optional<DosPath> dp = ParseDosPath(path, state_->table, true);
  if (!dp) return "";
  return std::string{static_cast<char>('A' + dp->drive), ':'} + DosDirectory(dp->names);
}

int FileSystem::current_drive() const { return state_->table.current; }

bool FileSystem::drive_mapped(int drive) const { return state_->table.Mapped(drive); }

std::string FileSystem::host_root(int drive) const {
  return drive_mapped(drive) ? state_->roots[drive].string() : "";
}

std::string FileSystem::current_dir(int drive) const {
  return drive_mapped(drive) ? DosDirectory(state_->table.drives[drive].cwd) : "";
}

std::string FileSystem::current_host_dir() const {
  const int current = state_->table.current;
  if (!drive_mapped(current)) return "";
  fsys::path p = state_->roots[current];
  for (const std::string& name : state_->table.drives[current].cwd) p /= name;
  return p.string();
}

void FileSystem::SetDisk(int drive) {
  if (drive_mapped(drive)) state_->table.current = drive;
}

void FileSystem::SetServices(HostServices services) { state_->services = std::move(services); }

unsigned long long FileSystem::changes() const { return state_->changes; }

int FileSystem::ChDir(const char* path) {
  const Mapping m = MapPath(*state_, path);
  if (m.resolved.status != Resolved::Status::kDirectory) return -1;
  state_->table.drives[m.resolved.drive].cwd = m.host_names;
  return 0;
}

// ---------------------------------------------------------------------------
// The installed file system

void Use(FileSystem* fs) { g_installed = fs; }

FileSystem& Current() {
  if (g_installed != nullptr) return *g_installed;
  // A program whose entry installs none (hostchk) gets the host contract's
  // drives, read once.
  std::unique_ptr<FileSystem>& fs = DefaultFileSystem();
  if (!fs) fs = FileSystem::FromEnvironment();
  return *fs;
}

void SetDisk(int drive) { Current().SetDisk(drive); }

int GetDisk() { return Current().current_drive(); }

int ChDir(const char* path) {
  const int rc = Current().ChDir(path);
  host::ChangeDirectoryResult(path, rc == 0);
  return rc;
}

int Access(const char* path, int mode) {
  const Resolved r = ResolvePath(St(), path);
  if (r.status != Resolved::Status::kFile && r.status != Resolved::Status::kDirectory) return -1;
  if ((mode & 2) != 0 && IsReadOnly(r.host_path)) return -1;
  return 0;
}

int Unlink(const char* path) {
  FileSystemState& st = St();
  const Resolved r = ResolvePath(st, path);
  if (r.status != Resolved::Status::kFile || IsReadOnly(r.host_path)) return -1;
  if (!ClaimDrive(st, r.drive)) return -1;
  std::error_code ec;
  if (host::FileEvents* events = host::CurrentFileEvents())
    events->Removing(r.host_path, fsys::file_size(r.host_path, ec));
  if (!fsys::remove(r.host_path, ec) || ec) return -1;
  ++st.changes;
  return 0;
}

int Rename(const char* from, const char* to) {
  FileSystemState& st = St();
  const Resolved source = ResolvePath(st, from);
  if (source.status != Resolved::Status::kFile) return -1;
  const std::optional<Resolved> target = ClaimedWriteTarget(st, to);
  if (!target || target->drive != source.drive) return -1;
  std::error_code ec;
  fsys::rename(source.host_path, target->host_path, ec);
  if (ec) return -1;
  ++st.changes;
  return 0;
}

}  // namespace dos
