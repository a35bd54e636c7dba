// DOS drives and files over host directories. Only standard C and C++ here, so
// that a Win32 build can take this file as it is.
//
// A DOS path is first made canonical without touching the disk (drive, that
// drive's current directory, ".", "..", 8.3 names), then mapped onto the host
// one component at a time with a lookup that prefers an exact match and
// otherwise folds case among the entries that have a valid 8.3 name.
#include "host/dos.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <optional>
#include <set>
#include <string_view>

namespace fsys = std::filesystem;

namespace dos {

namespace {

constexpr int kDriveCount = 26;
constexpr int kFirstHandle = 5;  // 0-4 are the standard devices under DOS
constexpr std::size_t kChunk = 4096;
constexpr unsigned char kCtrlZ = 0x1A;
constexpr fsys::perms kNewFilePerms = fsys::perms::owner_read | fsys::perms::owner_write |
                                      fsys::perms::group_read | fsys::perms::others_read;

char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

bool IsNameChar(char ch) {
  const auto c = static_cast<unsigned char>(ch);
  if (c >= 0x80) return true;  // code-page characters
  if (IsAsciiLetter(ch) || (c >= '0' && c <= '9')) return true;
  return c != 0 && std::strchr("!#$%&'()-@^_`{}~", c) != nullptr;
}

bool IsValid83(std::string_view name) {
  const std::size_t dot = name.find('.');
  const std::string_view base = name.substr(0, dot);
  const std::string_view ext = dot == std::string_view::npos ? "" : name.substr(dot + 1);
  if (base.empty() || base.size() > 8) return false;
  if (dot != std::string_view::npos && (ext.empty() || ext.size() > 3)) return false;
  return std::all_of(base.begin(), base.end(), IsNameChar) &&
         std::all_of(ext.begin(), ext.end(), IsNameChar);
}

std::string_view TrimTrailingBlanks(std::string_view s) {
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (Upper(a[i]) != Upper(b[i])) return false;
  }
  return true;
}

std::string UpperCopy(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = Upper(c);
  return out;
}

// The DOS form "\DIR\SUB" of the names below a root ("\" for the root itself).
std::string DosDirectory(const std::vector<std::string>& names) {
  if (names.empty()) return "\\";
  std::string out;
  for (const std::string& name : names) {
    out += '\\';
    out += UpperCopy(name);
  }
  return out;
}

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

// True when `p` (which exists) lies under `root` once every link is resolved.
bool Inside(const fsys::path& root, const fsys::path& p) {
  std::error_code ec;
  const fsys::path real_root = fsys::canonical(root, ec);
  if (ec) return false;
  const fsys::path real = fsys::canonical(p, ec);
  if (ec) return false;
  const fsys::path rel = real.lexically_relative(real_root);
  return !rel.empty() && *rel.begin() != "..";
}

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

// An open handle. Unbuffered, like a DOS handle, so that a failed write is
// reported by the write that failed.
struct OpenHandle {
  std::FILE* file = nullptr;
  bool writable = false;
  std::string replacement;  // host path of a replacement being built, else empty
};

}  // namespace

struct Stream {
  std::FILE* file = nullptr;
  FileSystem::State* owner = nullptr;
  bool text = false;
  bool writing = false;
  bool at_end = false;
  std::array<char, kChunk> buffer{};
  std::size_t pos = 0;
  std::size_t len = 0;
};

struct FileSystem::State {
  struct Drive {
    bool mapped = false;
    fsys::path root;
    // Host spellings of the current directory's components.
    std::vector<std::string> cwd;
  };

  // A DOS path made canonical: its drive and the names from the root down.
  struct DosPath {
    int drive = -1;
    std::vector<std::string> names;
    bool dir_only = false;  // written with a final separator, "." or ".."
  };

  struct Mapping {
    Resolved resolved;
    std::vector<std::string> host_names;  // spellings found, for a directory
  };

  std::array<Drive, kDriveCount> drives;
  int current = 2;
  long long write_budget = -1;
  long long read_budget = -1;
  std::map<int, OpenHandle> handles;
  std::set<Stream*> streams;
  unsigned long replacement_counter = 0;

  ~State() {
    for (Stream* s : streams) s->owner = nullptr;
    for (auto& [number, h] : handles) {
      std::fclose(h.file);
      if (!h.replacement.empty()) {
        std::error_code ec;
        fsys::remove(h.replacement, ec);
      }
    }
  }

  bool Mapped(int drive) const { return drive >= 0 && drive < kDriveCount && drives[drive].mapped; }

  bool Parse(std::string_view path, bool allow_empty, DosPath* out) const {
    int drive = current;
    if (path.size() >= 2 && path[1] == ':') {
      if (!IsAsciiLetter(path[0])) return false;
      drive = Upper(path[0]) - 'A';
      path.remove_prefix(2);
    }
    if (!Mapped(drive)) return false;
    out->drive = drive;
    out->dir_only = false;
    if (path.empty()) {
      if (!allow_empty) return false;
      out->names = drives[drive].cwd;
      out->dir_only = true;
      return true;
    }
    if (IsSeparator(path.front())) {
      out->names.clear();
    } else {
      out->names = drives[drive].cwd;
    }
    std::size_t start = 0;
    for (;;) {
      std::size_t end = start;
      while (end < path.size() && !IsSeparator(path[end])) ++end;
      const std::string_view raw = path.substr(start, end - start);
      const bool last = end == path.size();
      if (!raw.empty()) {
        const std::string_view name = TrimTrailingBlanks(raw);
        if (name == "..") {
          if (!out->names.empty()) out->names.pop_back();
        } else if (name != ".") {
          if (!IsValid83(name)) return false;
          out->names.emplace_back(name);
        }
        if (last) out->dir_only = name == "." || name == "..";
      } else if (last) {
        out->dir_only = true;
      }
      if (last) return true;
      start = end + 1;
    }
  }

  Mapping Map(const DosPath& dp) const {
    Mapping m;
    Resolved& r = m.resolved;
    r.drive = dp.drive;
    r.status = Resolved::Status::kNoPath;
    const fsys::path& root = drives[dp.drive].root;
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

  Mapping MapPath(const char* path, bool allow_empty = false) const {
    DosPath dp;
    if (path == nullptr || !Parse(path, allow_empty, &dp)) return Mapping{};
    return Map(dp);
  }

  Resolved Resolve(const char* path) const { return MapPath(path).resolved; }

  // Where a write to `path` goes: an existing writable file or a new name in
  // an existing directory.
  std::optional<Resolved> WriteTarget(const char* path) const {
    Resolved r = Resolve(path);
    if (r.status == Resolved::Status::kFile && !IsReadOnly(r.host_path)) return r;
    if (r.status == Resolved::Status::kNoFile) return r;
    return std::nullopt;
  }

  // Bytes that may still be written or read under the fault seam.
  static std::size_t Allowance(long long budget, std::size_t wanted) {
    if (budget < 0) return wanted;
    return static_cast<std::size_t>(
        std::min<unsigned long long>(static_cast<unsigned long long>(budget), wanted));
  }
  static void Spend(long long& budget, std::size_t n) {
    if (budget >= 0) budget -= static_cast<long long>(n);
  }

  // An existing file, opened for reading.
  std::FILE* OpenForReading(const char* path) const {
    const Resolved r = Resolve(path);
    return r.status == Resolved::Status::kFile ? std::fopen(r.host_path.c_str(), "rb") : nullptr;
  }

  // The write target of `path`, created or truncated; a file that did not
  // exist becomes a normal rw-r--r-- file whatever the process's umask.
  std::FILE* OpenForWriting(const char* path, const char* mode) const {
    const std::optional<Resolved> r = WriteTarget(path);
    if (!r) return nullptr;
    std::FILE* f = std::fopen(r->host_path.c_str(), mode);
    if (f != nullptr && r->status == Resolved::Status::kNoFile) {
      std::error_code ec;
      fsys::permissions(r->host_path, kNewFilePerms, ec);
    }
    return f;
  }

  int AddHandle(OpenHandle h) {
    std::setvbuf(h.file, nullptr, _IONBF, 0);
    int number = kFirstHandle;
    while (handles.count(number) != 0) ++number;
    handles.emplace(number, std::move(h));
    return number;
  }

  OpenHandle* FindHandle(int number) {
    auto it = handles.find(number);
    return it == handles.end() ? nullptr : &it->second;
  }

  // Ends a handle; its file is closed and, for a replacement, removed.
  int DropHandle(int number) {
    auto it = handles.find(number);
    if (it == handles.end()) return -1;
    const int rc = std::fclose(it->second.file) == 0 ? 0 : -1;
    if (!it->second.replacement.empty()) {
      std::error_code ec;
      fsys::remove(it->second.replacement, ec);
    }
    handles.erase(it);
    return rc;
  }

  int Open(const char* path, int mode) {
    if (mode != kOpenRead && mode != kOpenCreate) return -1;
    const bool writable = mode == kOpenCreate;
    std::FILE* f = writable ? OpenForWriting(path, "w+b") : OpenForReading(path);
    if (f == nullptr) return -1;
    return AddHandle(OpenHandle{f, writable, {}});
  }

  int Read(int number, void* buffer, unsigned count) {
    OpenHandle* h = FindHandle(number);
    if (h == nullptr || (buffer == nullptr && count > 0)) return -1;
    if (count == 0) return 0;
    if (read_budget == 0) return -1;
    const std::size_t wanted = Allowance(read_budget, count);
    const std::size_t n = std::fread(buffer, 1, wanted, h->file);
    if (n == 0 && std::ferror(h->file)) return -1;
    Spend(read_budget, n);
    return static_cast<int>(n);
  }

  // -1 for a handle that cannot be written at all; a short count when the
  // disk is full.
  int Write(int number, const void* buffer, unsigned count) {
    OpenHandle* h = FindHandle(number);
    if (h == nullptr || !h->writable || (buffer == nullptr && count > 0)) return -1;
    const std::size_t allowed = Allowance(write_budget, count);
    const std::size_t n = allowed == 0 ? 0 : std::fwrite(buffer, 1, allowed, h->file);
    Spend(write_budget, n);
    return static_cast<int>(n);
  }

  int OpenReplacement(const char* path) {
    const std::optional<Resolved> r = WriteTarget(path);
    if (!r) return -1;
    const fsys::path dir = fsys::path(r->host_path).parent_path();
    // The leading dot keeps a leftover out of every DOS listing.
    for (int attempt = 0; attempt < 100; ++attempt) {
      const std::string name = ".~rw" + std::to_string(++replacement_counter) + ".tmp";
      const std::string temp = (dir / name).string();
      std::FILE* f = std::fopen(temp.c_str(), "w+bx");
      if (f != nullptr) return AddHandle(OpenHandle{f, true, temp});
      if (!Exists(temp)) return -1;
    }
    return -1;
  }

  int CommitReplacement(int number, const char* path) {
    auto it = handles.find(number);
    if (it == handles.end() || it->second.replacement.empty()) return -1;
    const std::string temp = it->second.replacement;
    const bool closed = std::fclose(it->second.file) == 0;
    handles.erase(it);

    std::error_code ec;
    const std::optional<Resolved> r = closed ? WriteTarget(path) : std::nullopt;
    if (r) {
      fsys::perms perms = kNewFilePerms;
      if (r->status == Resolved::Status::kFile)
        perms = fsys::status(r->host_path, ec).permissions();
      if (!ec) fsys::permissions(temp, perms, ec);
      if (!ec) fsys::rename(temp, r->host_path, ec);
      if (!ec) return 0;
    }
    fsys::remove(temp, ec);
    return -1;
  }

  bool ReplaceFile(const char* path, const std::string& bytes) {
    const int h = OpenReplacement(path);
    if (h < 0) return false;
    std::size_t done = 0;
    while (done < bytes.size()) {
      const unsigned part =
          static_cast<unsigned>(std::min<std::size_t>(bytes.size() - done, 1u << 20));
      const int n = Write(h, bytes.data() + done, part);
      if (n != static_cast<int>(part)) {
        DropHandle(h);
        return false;
      }
      done += part;
    }
    return CommitReplacement(h, path) == 0;
  }

  bool ReadWholeFile(const char* path, std::string* bytes) {
    if (bytes == nullptr) return false;
    const int h = Open(path, kOpenRead);
    if (h < 0) return false;
    std::string data;
    char chunk[kChunk];
    int n;
    while ((n = Read(h, chunk, sizeof chunk)) > 0) data.append(chunk, static_cast<std::size_t>(n));
    DropHandle(h);
    if (n < 0) return false;
    bytes->swap(data);
    return true;
  }

  int FindFirst(const char* pattern, FindData* data) const {
    if (pattern == nullptr || data == nullptr) return -1;
    data->pending.clear();
    data->name[0] = '\0';
    data->size = 0;

    const std::string_view s = pattern;
    std::size_t cut = s.find_last_of("\\/");
    if (cut != std::string_view::npos) {
      ++cut;
    } else {
      cut = (s.size() >= 2 && s[1] == ':') ? 2 : 0;
    }
    const std::string dir_part(s.substr(0, cut));
    const std::string_view name_pattern = TrimTrailingBlanks(s.substr(cut));
    if (name_pattern.empty()) return -1;
    const Resolved dir = MapPath(dir_part.c_str(), true).resolved;
    if (dir.status != Resolved::Status::kDirectory) return -1;

    const std::string name_pattern_text(name_pattern);
    const fsys::path& root = drives[dir.drive].root;
    std::vector<std::pair<std::string, uint32_t>> found;
    std::error_code ec;
    for (fsys::directory_iterator it(dir.host_path, ec), end; !ec && it != end; it.increment(ec)) {
      std::string name = it->path().filename().string();
      // Matching also keeps out host names that are not valid 8.3 names.
      if (!WildcardMatch(name_pattern_text.c_str(), name.c_str())) continue;
      std::error_code entry_ec;
      if (!it->is_regular_file(entry_ec) || entry_ec) continue;
      if (it->is_symlink(entry_ec) && !Inside(root, it->path())) continue;
      const std::uintmax_t size = it->file_size(entry_ec);
      if (entry_ec) continue;
      found.emplace_back(std::move(name), static_cast<uint32_t>(std::min<std::uintmax_t>(
                                              size, std::numeric_limits<uint32_t>::max())));
    }
    if (found.empty()) return -1;
    // The host's directory order is arbitrary; DOS names carry no case.
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
      const std::string ua = UpperCopy(a.first), ub = UpperCopy(b.first);
      return ua != ub ? ua < ub : a.first < b.first;
    });
    data->pending.assign(found.rbegin(), found.rend());
    return dos::FindNext(data);
  }
};

// ---------------------------------------------------------------------------
// FileSystem

FileSystem::FileSystem(std::map<char, std::string> drives) : state_(std::make_unique<State>()) {
  int first = -1;
  for (const auto& [letter, dir] : drives) {
    if (!IsAsciiLetter(letter)) continue;
    const int d = Upper(letter) - 'A';
    std::error_code ec;
    fsys::path root = fsys::absolute(dir, ec);
    if (ec) continue;
    state_->drives[d].mapped = true;
    state_->drives[d].root = root.lexically_normal();
    if (first < 0 || d < first) first = d;
  }
  if (!state_->Mapped(2) && first >= 0) state_->current = first;
}

std::unique_ptr<FileSystem> FileSystem::FromEnvironment() {
  std::map<char, std::string> drives;
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    const std::string name = std::string("RUNWAY_DRIVE_") + letter;
    const char* value = std::getenv(name.c_str());
    if (value != nullptr && *value != '\0') drives[letter] = value;
  }
  return std::make_unique<FileSystem>(std::move(drives));
}

FileSystem::~FileSystem() = default;

Resolved FileSystem::Resolve(const char* path) const { return state_->Resolve(path); }

std::string FileSystem::Canonical(const char* path) const {
  State::DosPath dp;
  if (path == nullptr || !state_->Parse(path, true, &dp)) return "";
  return std::string{static_cast<char>('A' + dp.drive), ':'} + DosDirectory(dp.names);
}

int FileSystem::current_drive() const { return state_->current; }

bool FileSystem::drive_mapped(int drive) const { return state_->Mapped(drive); }

std::string FileSystem::current_dir(int drive) const {
  return state_->Mapped(drive) ? DosDirectory(state_->drives[drive].cwd) : "";
}

std::string FileSystem::current_host_dir() const {
  if (!state_->Mapped(state_->current)) return "";
  const State::Drive& d = state_->drives[state_->current];
  fsys::path p = d.root;
  for (const std::string& name : d.cwd) p /= name;
  return p.string();
}

void FileSystem::SetDisk(int drive) {
  if (state_->Mapped(drive)) state_->current = drive;
}

int FileSystem::ChDir(const char* path) {
  const State::Mapping m = state_->MapPath(path);
  if (m.resolved.status != Resolved::Status::kDirectory) return -1;
  state_->drives[m.resolved.drive].cwd = m.host_names;
  return 0;
}

void FileSystem::FailWritesAfter(long long bytes) { state_->write_budget = bytes < 0 ? -1 : bytes; }

void FileSystem::FailReadsAfter(long long bytes) { state_->read_budget = bytes < 0 ? -1 : bytes; }

// ---------------------------------------------------------------------------
// The installed file system

namespace {

FileSystem* g_installed = nullptr;

std::unique_ptr<FileSystem>& DefaultFileSystem() {
  static std::unique_ptr<FileSystem> fs;
  return fs;
}

FileSystem::State& St() { return Current().state(); }

}  // namespace

void Use(FileSystem* fs) { g_installed = fs; }

FileSystem& Current() {
  if (g_installed != nullptr) return *g_installed;
  std::unique_ptr<FileSystem>& fs = DefaultFileSystem();
  if (!fs) fs = FileSystem::FromEnvironment();
  return *fs;
}

void SetDisk(int drive) { Current().SetDisk(drive); }

int GetDisk() { return Current().current_drive(); }

int ChDir(const char* path) { return Current().ChDir(path); }

int Access(const char* path, int mode) {
  const Resolved r = St().Resolve(path);
  if (r.status != Resolved::Status::kFile && r.status != Resolved::Status::kDirectory) return -1;
  if ((mode & 2) != 0 && IsReadOnly(r.host_path)) return -1;
  return 0;
}

int Unlink(const char* path) {
  const Resolved r = St().Resolve(path);
  if (r.status != Resolved::Status::kFile || IsReadOnly(r.host_path)) return -1;
  std::error_code ec;
  return fsys::remove(r.host_path, ec) && !ec ? 0 : -1;
}

int Rename(const char* from, const char* to) {
  FileSystem::State& st = St();
  const Resolved source = st.Resolve(from);
  if (source.status != Resolved::Status::kFile) return -1;
  const std::optional<Resolved> target = st.WriteTarget(to);
  if (!target || target->drive != source.drive) return -1;
  std::error_code ec;
  fsys::rename(source.host_path, target->host_path, ec);
  return ec ? -1 : 0;
}

// ---------------------------------------------------------------------------
// Directory search

int FindFirst(const char* pattern, FindData* data, int /*attrib*/) {
  // Only normal files are ever reported: the programs search with attribute 0.
  return St().FindFirst(pattern, data);
}

int FindNext(FindData* data) {
  if (data == nullptr || data->pending.empty()) return -1;
  const auto [name, size] = std::move(data->pending.back());
  data->pending.pop_back();
  const std::size_t n = std::min(name.size(), sizeof data->name - 1);
  std::memcpy(data->name, name.data(), n);
  data->name[n] = '\0';
  data->size = size;
  return 0;
}

namespace {

// One part of a name in its fixed-width directory form: blank-padded, and a
// "*" turns the rest of the part into "?".
void FillPart(std::string_view part, std::size_t width, char* out) {
  std::size_t j = 0;
  for (std::size_t i = 0; i < part.size() && j < width; ++i) {
    if (part[i] == '*') {
      while (j < width) out[j++] = '?';
      break;
    }
    out[j++] = Upper(part[i]);
  }
}

std::array<char, 11> FixedForm(std::string_view name) {
  std::array<char, 11> out;
  out.fill(' ');
  const std::size_t dot = name.find('.');
  FillPart(name.substr(0, dot), 8, out.data());
  if (dot != std::string_view::npos) FillPart(name.substr(dot + 1), 3, out.data() + 8);
  return out;
}

}  // namespace

bool WildcardMatch(const char* pattern, const char* name) {
  if (pattern == nullptr || name == nullptr || !IsValid83(name)) return false;
  // Compared in the fixed-width form, a "?" facing a pad blank is what lets
  // it stand for no character at the end of a part.
  const std::array<char, 11> p = FixedForm(TrimTrailingBlanks(pattern));
  const std::array<char, 11> n = FixedForm(name);
  for (std::size_t i = 0; i < p.size(); ++i) {
    if (p[i] != '?' && p[i] != n[i]) return false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// Streams

namespace {

// Next byte of a reading stream: 1 and the byte, 0 at the end, -1 on failure.
int NextByte(Stream* s, char* out) {
  for (;;) {
    if (s->at_end) return 0;
    if (s->pos == s->len) {
      s->pos = 0;
      s->len = std::fread(s->buffer.data(), 1, s->buffer.size(), s->file);
      if (s->len == 0) {
        if (std::ferror(s->file)) return -1;
        s->at_end = true;
        return 0;
      }
    }
    const char c = s->buffer[s->pos];
    if (s->text && static_cast<unsigned char>(c) == kCtrlZ) {
      s->at_end = true;
      return 0;
    }
    ++s->pos;
    if (s->text && c == '\r') continue;
    if (s->owner != nullptr) {
      if (s->owner->read_budget == 0) {
        --s->pos;
        return -1;
      }
      FileSystem::State::Spend(s->owner->read_budget, 1);
    }
    *out = c;
    return 1;
  }
}

// Caller bytes of `data` whose stored form fits entirely in `stored` bytes.
std::size_t WholeBytes(const char* data, std::size_t n, bool text, std::size_t stored) {
  std::size_t used = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t width = (text && data[i] == '\n') ? 2 : 1;
    if (used + width > stored) return i;
    used += width;
  }
  return n;
}

}  // namespace

Stream* FOpen(const char* path, const char* mode) {
  if (mode == nullptr) return nullptr;
  const std::string_view m = mode;
  const bool writing = m == "w" || m == "wt" || m == "w+t" || m == "wb" || m == "w+b";
  const bool text = m == "r" || m == "rt" || m == "w" || m == "wt" || m == "w+t";
  if (!writing && !text && m != "rb") return nullptr;

  FileSystem::State& st = St();
  std::FILE* f = writing ? st.OpenForWriting(path, "wb") : st.OpenForReading(path);
  if (f == nullptr) return nullptr;
  auto* s = new Stream;
  s->file = f;
  s->owner = &st;
  s->text = text;
  s->writing = writing;
  st.streams.insert(s);
  return s;
}

size_t FRead(void* buffer, size_t size, size_t count, Stream* stream) {
  if (stream == nullptr || stream->writing || buffer == nullptr || size == 0 || count == 0) {
    return 0;
  }
  if (count > std::numeric_limits<size_t>::max() / size) {
    count = std::numeric_limits<size_t>::max() / size;
  }
  char* out = static_cast<char*>(buffer);
  const size_t total = size * count;
  size_t got = 0;
  while (got < total && NextByte(stream, out + got) == 1) ++got;
  return got / size;
}

int FGetLine(char* buffer, int n, Stream* stream) {
  if (buffer == nullptr || n <= 0) return -1;
  buffer[0] = '\0';
  // A buffer with room for the terminator alone can hold no line.
  if (stream == nullptr || stream->writing || n == 1) return -1;
  int got = 0;
  while (got < n - 1) {
    const int rc = NextByte(stream, buffer + got);
    if (rc < 0) {
      buffer[0] = '\0';
      return -1;
    }
    if (rc == 0) break;
    if (buffer[got++] == '\n') break;
  }
  buffer[got] = '\0';
  return got == 0 ? -1 : got;
}

size_t FWrite(const void* buffer, size_t size, size_t count, Stream* stream) {
  if (stream == nullptr || !stream->writing || buffer == nullptr || size == 0 || count == 0) {
    return 0;
  }
  if (count > std::numeric_limits<size_t>::max() / size) return 0;
  const char* data = static_cast<const char*>(buffer);
  const size_t total = size * count;

  std::string stored;
  if (stream->text) {
    stored.reserve(total + total / 8);
    for (size_t i = 0; i < total; ++i) {
      if (data[i] == '\n') stored += '\r';
      stored += data[i];
    }
  } else {
    stored.assign(data, total);
  }
  long long unlimited = -1;  // a stream whose file system has gone
  long long& budget = stream->owner != nullptr ? stream->owner->write_budget : unlimited;
  const size_t allowed = FileSystem::State::Allowance(budget, stored.size());
  const size_t written = allowed == 0 ? 0 : std::fwrite(stored.data(), 1, allowed, stream->file);
  FileSystem::State::Spend(budget, written);
  return WholeBytes(data, total, stream->text, written) / size;
}

int FPuts(const char* text, Stream* stream) {
  if (text == nullptr) return -1;
  const size_t n = std::strlen(text);
  if (n == 0) return stream != nullptr && stream->writing ? 0 : -1;
  return FWrite(text, 1, n, stream) == n ? 0 : -1;
}

int FClose(Stream* stream) {
  if (stream == nullptr) return -1;
  if (stream->owner != nullptr) stream->owner->streams.erase(stream);
  const int rc = std::fclose(stream->file) == 0 ? 0 : -1;
  delete stream;
  return rc;
}

// ---------------------------------------------------------------------------
// Handles and whole files

int Open(const char* path, int mode) { return St().Open(path, mode); }

int Read(int handle, void* buffer, unsigned count) { return St().Read(handle, buffer, count); }

int Write(int handle, const void* buffer, unsigned count) {
  return St().Write(handle, buffer, count);
}

// Closing a replacement without committing it abandons it.
int Close(int handle) { return St().DropHandle(handle); }

bool ReadWholeFile(const char* path, std::string* bytes) { return St().ReadWholeFile(path, bytes); }

bool ReplaceFile(const char* path, const std::string& bytes) {
  return St().ReplaceFile(path, bytes);
}

int OpenReplacement(const char* path) { return St().OpenReplacement(path); }

int CommitReplacement(int handle, const char* path) { return St().CommitReplacement(handle, path); }

void AbandonReplacement(int handle) {
  FileSystem::State& st = St();
  const OpenHandle* h = st.FindHandle(handle);
  if (h != nullptr && !h->replacement.empty()) st.DropHandle(handle);
}

}  // namespace dos
