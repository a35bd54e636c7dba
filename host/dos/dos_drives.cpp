// DOS drives over host directories: the drive table, the installed file
// system, and the mapping of a parsed DOS path onto the host. Only standard C
// and C++ here: what the machine must do (claims, syncs) comes through the
// HostServices that the platform's entry installs. The Win32 build has a DOS
// layer of its own (host/win32/dos_win32.cpp) over the drives as they are.
//
// A DOS path is first made canonical without touching the disk (dos_path.cpp),
// then mapped onto the host one component at a time with a lookup that
// prefers an exact match and otherwise folds case among the entries that have
// a valid 8.3 name.
#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>

#include "host/contract.h"
#include "host/dos/diagnosis.h"
#include "host/dos/dos_internal.h"
#include "host/dos/file_events.h"
#include "host/test_hooks.h"

namespace dos {

namespace {

bool Missing(const std::error_code& ec) {
  return ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory;
}

// Every question put to the host file system while a path is resolved goes
// through here, so that a test can make any one of them fail.
bool LookupFaulted(const FileSystemState& st, std::error_code& ec) {
  if (st.lookup_fault <= 0 || --st.lookup_fault != 0) return false;
  ec = std::make_error_code(std::errc::io_error);
  return true;
}

fsys::file_status HostStatus(const FileSystemState& st, const fsys::path& p, bool follow,
                             std::error_code& ec) {
  if (LookupFaulted(st, ec)) return fsys::file_status(fsys::file_type::none);
  return follow ? fsys::status(p, ec) : fsys::symlink_status(p, ec);
}

// The entry at `p` without following a link, as HostStatus tells it, and
// the identity of a regular file where the host's look gives one with it.
fsys::file_status EntryStatus(const FileSystemState& st, const std::string& p,
                              std::optional<FileIdentity>* identity, std::error_code& ec) {
  identity->reset();
  if (!st.services.look) return HostStatus(st, p, false, ec);
  if (LookupFaulted(st, ec)) return fsys::file_status(fsys::file_type::none);
  ec.clear();
  const HostEntry e = st.services.look(p);
  const auto perms = static_cast<fsys::perms>(e.mode & 07777);
  switch (e.kind) {
    case HostEntry::Kind::kFile:
      *identity = e.identity;
      return fsys::file_status(fsys::file_type::regular, perms);
    case HostEntry::Kind::kDirectory:
      return fsys::file_status(fsys::file_type::directory, perms);
    case HostEntry::Kind::kLink:
      return fsys::file_status(fsys::file_type::symlink, perms);
    case HostEntry::Kind::kOther:
      return fsys::file_status(fsys::file_type::unknown, perms);
    case HostEntry::Kind::kMissing:
      ec = std::make_error_code(std::errc::no_such_file_or_directory);
      return fsys::file_status(fsys::file_type::not_found);
    case HostEntry::Kind::kError:
      break;
  }
  ec = std::error_code(e.error != 0 ? e.error : EIO, std::generic_category());
  return fsys::file_status(fsys::file_type::none);
}

// `name` added to the host path `dir`, as fsys::path's "/=" adds it.
void Append(std::string* dir, std::string_view name) {
  if (!dir->empty() && dir->back() != '/') dir->push_back('/');
  dir->append(name);
}

std::string Join(std::string_view dir, std::string_view name) {
  std::string out;
  out.reserve(dir.size() + 1 + name.size());
  out.append(dir);
  Append(&out, name);
  return out;
}

// One step of a walk: an entry found, none of that name, no directory to
// look in any more, or a host failure.
enum class Step { kFound, kNone, kGone, kError };

struct Entry {
  std::string name;                      // as the host spells it
  fsys::file_status status;              // not following a link
  std::string path;                      // the directory looked in, then the name
  std::optional<FileIdentity> identity;  // of a regular file, from the same look
};

// The host entry of `dir` that DOS name `name` stands for: the exact spelling
// with one lstat, else the entries with a valid 8.3 name folded to case.
Step Lookup(const FileSystemState& st, const std::string& dir, const std::string& name,
            Entry* out) {
  std::error_code ec;
  std::string exact = Join(dir, name);
  fsys::file_status s = EntryStatus(st, exact, &out->identity, ec);
  if (!ec && fsys::exists(s)) {
    out->name = name;
    out->status = s;
    out->path = std::move(exact);
    return Step::kFound;
  }
  if (ec && !Missing(ec)) return Step::kError;

  std::optional<std::string> best;
  ec.clear();
  fsys::directory_iterator it;
  if (!LookupFaulted(st, ec)) it = fsys::directory_iterator(dir, ec);
  for (fsys::directory_iterator end; !ec && it != end;) {
    std::string entry = it->path().filename().string();
    // Several host spellings may fold to one DOS name; pick one that does not
    // depend on the order of the host directory.
    if (IsValid83(entry) && EqualNoCase(entry, name) && (!best || entry < *best)) {
      best = std::move(entry);
    }
    if (!LookupFaulted(st, ec)) it.increment(ec);
  }
  if (ec) return Missing(ec) ? Step::kGone : Step::kError;
  if (!best) return Step::kNone;
  std::string folded = Join(dir, *best);
  s = EntryStatus(st, folded, &out->identity, ec);
  if (ec) return Missing(ec) ? Step::kNone : Step::kError;
  out->name = std::move(*best);
  out->status = s;
  out->path = std::move(folded);
  return Step::kFound;
}

// `real` (without links) lies in the drive whose real root is `root`.
bool Within(const std::string& root, const std::string& real) {
  if (real.compare(0, root.size(), root) != 0) return false;
  return real.size() == root.size() || root.back() == '/' || real[root.size()] == '/';
}

// Follows the link `entry` found in the walk: where it really leads, if that
// is inside the drive, with the status (and identity) of what is there. kNone
// for a link out of the drive or to nothing: unusable, but not a host failure.
Step FollowLink(const FileSystemState& st, const std::string& root, Entry* entry) {
  std::error_code ec;
  fsys::path target;
  if (!LookupFaulted(st, ec)) target = fsys::canonical(entry->path, ec);
  if (ec) return Missing(ec) ? Step::kNone : Step::kError;
  std::string real = target.string();
  if (!Within(root, real)) return Step::kNone;
  entry->status = EntryStatus(st, real, &entry->identity, ec);
  if (ec) return Missing(ec) ? Step::kNone : Step::kError;
  entry->path = std::move(real);
  return Step::kFound;
}

// The drive's root with every link resolved, found once: the walk starts
// there. Null, with the status to report, while the root is not a directory.
const std::string* RealRoot(const FileSystemState& st, int drive, Resolved::Status* status) {
  std::string& real = st.real_roots[drive];
  if (!real.empty()) return &real;
  std::error_code ec;
  fsys::path target;
  if (!LookupFaulted(st, ec)) target = fsys::canonical(st.roots[drive], ec);
  fsys::file_status s;
  if (!ec) s = HostStatus(st, target, false, ec);
  if (ec || !fsys::is_directory(s)) {
    *status = ec && !Missing(ec) ? Resolved::Status::kError : Resolved::Status::kNoPath;
    return nullptr;
  }
  real = target.string();
  return &real;
}

bool WritableByOwner(const fsys::file_status& s) {
  return (s.permissions() & fsys::perms::owner_write) != fsys::perms::none;
}

// The walk from the drive's root: each name costs one lstat of the exact
// spelling (a listing only when it is not there), and a link is resolved only
// where one is met. The walk goes on from the link's real target, so every
// later step is checked against the drive's real root too.
Mapping Map(const FileSystemState& st, const DosPath& dp) {
  Mapping m;
  Resolved& r = m.resolved;
  r.drive = dp.drive;
  r.status = Resolved::Status::kError;
  const std::string* root = RealRoot(st, dp.drive, &r.status);
  if (root == nullptr) return m;
  r.status = Resolved::Status::kNoPath;

  std::string spelled = st.roots[dp.drive].string();  // what the caller opens: the names found
  // The same place with every link resolved: the real root until a step is
  // taken.
  std::string real;
  const std::string* dir = root;
  if (dp.names.empty()) {
    std::error_code ec;
    const fsys::file_status s = HostStatus(st, *dir, true, ec);
    if (ec || !fsys::is_directory(s)) {
      if (ec && !Missing(ec)) r.status = Resolved::Status::kError;
      return m;
    }
    r.status = Resolved::Status::kDirectory;
    r.read_only = !WritableByOwner(s);
    r.host_path = std::move(spelled);
    return m;
  }

  for (std::size_t i = 0; i < dp.names.size(); ++i) {
    const bool last = i + 1 == dp.names.size();
    Entry entry;
    Step step = Lookup(st, *dir, dp.names[i], &entry);
    // Links inside the drive are followed; one that leads out of it, or
    // nowhere, makes the path unusable rather than a place to create a file.
    if (step == Step::kFound && fsys::is_symlink(entry.status)) {
      step = FollowLink(st, *root, &entry);
      if (step == Step::kNone) return m;
    }
    const fsys::file_status s = entry.status;
    if (step == Step::kError) {
      r.status = Resolved::Status::kError;
      return m;
    }
    if (step == Step::kGone) return m;
    if (step == Step::kNone) {
      if (!last || dp.dir_only) return m;
      r.status = Resolved::Status::kNoFile;
      r.host_path = Join(spelled, dp.names[i]);
      return m;
    }
    Append(&spelled, entry.name);
    real = std::move(entry.path);
    dir = &real;
    if (fsys::is_directory(s)) {
      m.host_names.push_back(entry.name);
      if (!last) continue;
      r.status = Resolved::Status::kDirectory;
    } else {
      if (!last || dp.dir_only) return m;
      r.status = Resolved::Status::kFile;
      m.identity = entry.identity;
    }
    r.read_only = !WritableByOwner(s);
    r.host_path = std::move(spelled);
  }
  return m;
}

FileSystem* g_installed = nullptr;

std::unique_ptr<FileSystem>& DefaultFileSystem() {
  static std::unique_ptr<FileSystem> fs;
  return fs;
}

}  // namespace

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

void FlushHeldWrites(const FileSystemState& st, const char* path, bool allow_empty) {
  host::PendingWrites* held = host::CurrentPendingWrites();
  if (held == nullptr || path == nullptr || !held->Holding()) return;
  const Resolved r = MapPath(st, path, allow_empty).resolved;
  if (!r.host_path.empty()) held->Flush(r.host_path);
}

std::optional<Resolved> WriteTarget(const Resolved& r) {
  if (r.status == Resolved::Status::kFile && !r.read_only) return r;
  if (r.status == Resolved::Status::kNoFile) return r;
  return std::nullopt;
}

namespace {

// One spelling per directory: a drive's root may come with a trailing
// separator, the parent of a file in it without.
std::string DirectoryKey(const fsys::path& host_dir) {
  fsys::path p = host_dir.lexically_normal();
  if (!p.has_filename() && p.has_relative_path()) p = p.parent_path();
  return p.string();
}

}  // namespace

bool ClaimDirectory(FileSystemState& st, int drive, const fsys::path& host_dir) {
  const std::string key = DirectoryKey(host_dir);
  if (st.services.claim_directory && st.claimed.count(key) == 0) {
    if (!st.services.shared_directory.empty()) {
      const Resolved shared = ResolvePath(st, st.services.shared_directory.c_str());
      // A Windows directory that is not there holds nothing to guard.
      if (shared.status == Resolved::Status::kDirectory && DirectoryKey(shared.host_path) != key &&
          !ClaimDirectory(st, shared.drive, shared.host_path)) {
        return false;
      }
    }
    if (!st.services.claim_directory(drive, key)) return false;
    st.claimed.insert(key);
  }
  // Every start meets its work directory here, whether or not it writes a
  // file there, so a killed run's replacement files go at the next start.
  SweepLeftovers(st, key);
  return true;
}

std::optional<Resolved> ClaimedWriteTarget(FileSystemState& st, const char* path) {
  return ClaimedWriteTarget(st, ResolvePath(st, path));
}

std::optional<Resolved> ClaimedWriteTarget(FileSystemState& st, const Resolved& resolved) {
  std::optional<Resolved> r = WriteTarget(resolved);
  if (r && !ClaimDirectory(st, r->drive, fsys::path(r->host_path).parent_path())) {
    return std::nullopt;
  }
  return r;
}

FileSystemState& StateOf(FileSystem& fs) { return *fs.state_; }

const FileSystemState& StateOf(const FileSystem& fs) { return *fs.state_; }

FileSystemState& InstalledState() { return StateOf(Current()); }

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
    Resolved::Status unused;
    RealRoot(*state_, d, &unused);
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

void FailLookupAt(FileSystem& fs, long long nth) { StateOf(fs).lookup_fault = nth < 0 ? 0 : nth; }

bool LookupFaultPending(const FileSystem& fs) { return StateOf(fs).lookup_fault > 0; }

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
  FlushHeldWrites(InstalledState(), path);
  const Resolved r = ResolvePath(InstalledState(), path);
  if (r.status != Resolved::Status::kFile && r.status != Resolved::Status::kDirectory) return -1;
  if ((mode & 2) != 0 && r.read_only) return -1;
  return 0;
}

int GetFileAttr(const char* path, unsigned* attributes) {
  FlushHeldWrites(InstalledState(), path);
  return FileAttributes(ResolvePath(InstalledState(), path), attributes);
}

int Unlink(const char* path) {
  FileSystemState& st = InstalledState();
  FlushHeldWrites(st, path);
  const Resolved r = ResolvePath(st, path);
  if (r.status != Resolved::Status::kFile || r.read_only) return -1;
  if (!ClaimDirectory(st, r.drive, fsys::path(r.host_path).parent_path())) return -1;
  std::error_code ec;
  // An unknown size would pass for a backup's and decide the wrong way.
  const uintmax_t size = fsys::file_size(r.host_path, ec);
  if (ec) return -1;
  host::FileEvents* events = host::CurrentFileEvents();
  if (events != nullptr && !events->Removing(r.host_path, size)) return -1;
  if (!fsys::remove(r.host_path, ec) || ec) return -1;
  ++st.changes;
  // A removal can be the last step the restore relies on before it drops
  // the record of it: it is on the disk when the call returns.
  const std::function<bool(const std::string&)>& sync = st.services.sync;
  if (sync && !sync(fsys::path(r.host_path).parent_path().string())) return -1;
  return 0;
}

void NoteForNextBox(const char* text) {
  if (text == nullptr || *text == '\0') return;
  const std::string cause = host::TakeFault();
  host::NoteFault(cause.empty() ? std::string(text) : std::string(text) + ": " + cause);
}

}  // namespace dos
