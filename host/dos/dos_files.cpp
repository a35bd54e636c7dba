// DOS handles, the opening of streams, replacement files and whole-file
// helpers, over the host files the drives map to; with the fault seam that
// lets tests run out of disk or have a read fail.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string_view>
#include <system_error>

#include "host/dos/diagnosis.h"
#include "host/dos/dos_internal.h"
#include "host/dos/file_events.h"
#include "host/dos/replacement_names.h"
#include "host/dos/resolved_files.h"
#include "host/test_hooks.h"

namespace dos {

namespace {

constexpr int kFirstHandle = 5;  // 0-4 are the standard devices under DOS

// An existing file, opened for reading.
std::FILE* OpenForReading(const FileSystemState& st, const Resolved& r,
                          std::string* host_path = nullptr) {
  if (r.status != Resolved::Status::kFile || r.host_path == st.failing_open) return nullptr;
  if (host_path != nullptr) *host_path = r.host_path;
  return std::fopen(r.host_path.c_str(), "rb");
}

std::FILE* OpenForReading(const FileSystemState& st, const char* path,
                          std::string* host_path = nullptr) {
  return OpenForReading(st, ResolvePath(st, path), host_path);
}

// The write target of `path`, created or truncated; a file that did not
// exist becomes a normal rw-r--r-- file whatever the process's umask.
std::FILE* OpenForWriting(FileSystemState& st, const char* path, const char* mode) {
  const std::optional<Resolved> r = ClaimedWriteTarget(st, path);
  if (!r) return nullptr;
  std::FILE* f = std::fopen(r->host_path.c_str(), mode);
  if (f == nullptr) return nullptr;
  ++st.changes;
  if (r->status == Resolved::Status::kNoFile) {
    std::error_code ec;
    fsys::permissions(r->host_path, kNewFilePerms, ec);
  }
  return f;
}

}  // namespace

// Looked for once per directory: no one else makes new ones while this
// process holds the directory.
void SweepLeftovers(FileSystemState& st, const fsys::path& dir) {
  if (!st.swept.insert(dir.string()).second) return;
  LeftoverFacts facts;
  facts.self = st.services.process_id;
  facts.drive_held = st.claimed.count(dir.string()) != 0;
  facts.alive = st.services.process_alive;
  facts.open_here = [&st, &dir](std::string_view name) {
    const std::string path = (dir / std::string(name)).string();
    for (const auto& [number, h] : st.handles) {
      if (h.replacement == path) return true;
    }
    return false;
  };
  std::vector<fsys::path> gone;
  std::error_code ec;
  for (fsys::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (IsLeftover(it->path().filename().string(), facts)) gone.push_back(it->path());
  }
  for (const fsys::path& p : gone) {
    std::error_code remove_ec;
    if (fsys::remove(p, remove_ec) && !remove_ec) ++st.changes;
  }
}

namespace {

int AddHandle(FileSystemState& st, OpenHandle h) {
  std::setvbuf(h.file, nullptr, _IONBF, 0);
  int number = kFirstHandle;
  while (st.handles.count(number) != 0) ++number;
  st.handles.emplace(number, std::move(h));
  return number;
}

OpenHandle* FindHandle(FileSystemState& st, int number) {
  auto it = st.handles.find(number);
  return it == st.handles.end() ? nullptr : &it->second;
}

}  // namespace

FileSystemState::~FileSystemState() {
  for (Stream* s : streams) s->seam = nullptr;
  for (auto& [number, h] : handles) {
    std::fclose(h.file);
    if (!h.replacement.empty()) {
      std::error_code ec;
      fsys::remove(h.replacement, ec);
    }
  }
}

std::size_t Allowance(long long budget, std::size_t wanted) {
  if (budget < 0) return wanted;
  return static_cast<std::size_t>(
      std::min<unsigned long long>(static_cast<unsigned long long>(budget), wanted));
}

void Spend(long long& budget, std::size_t n) {
  if (budget >= 0) budget -= static_cast<long long>(n);
}

bool FileSystemState::TakeReadByte() {
  if (read_budget == 0) return false;
  Spend(read_budget, 1);
  return true;
}

std::size_t FileSystemState::WriteAllowance(std::size_t wanted) {
  return Allowance(write_budget, wanted);
}

void FileSystemState::Wrote(std::size_t n) {
  Spend(write_budget, n);
  if (n > 0) ++changes;
}

void FileSystemState::Closing(Stream* stream) { streams.erase(stream); }

void FailWritesAfter(FileSystem& fs, long long bytes) {
  StateOf(fs).write_budget = bytes < 0 ? -1 : bytes;
}

void FailReadsAfter(FileSystem& fs, long long bytes) {
  StateOf(fs).read_budget = bytes < 0 ? -1 : bytes;
}

void FailReadOpensOf(FileSystem& fs, const char* path) {
  StateOf(fs).failing_open = path != nullptr ? fs.Resolve(path).host_path : std::string();
}

int DropHandle(FileSystemState& st, int number) {
  auto it = st.handles.find(number);
  if (it == st.handles.end()) return -1;
  const int rc = std::fclose(it->second.file) == 0 ? 0 : -1;
  if (!it->second.replacement.empty()) {
    std::error_code ec;
    fsys::remove(it->second.replacement, ec);
  }
  st.handles.erase(it);
  return rc;
}

// ---------------------------------------------------------------------------
// Streams: the text rules are dos_stream.cpp's, the budgets this state's.

Stream* FOpen(const char* path, const char* mode) {
  const std::optional<StreamMode> m = ParseStreamMode(mode);
  if (!m) return nullptr;
  FileSystemState& st = InstalledState();
  FlushHeldWrites(st, path);
  std::FILE* f = m->writing ? OpenForWriting(st, path, "wb") : OpenForReading(st, path);
  host::Noted(f != nullptr, path, m->writing ? host::Need::kFileToWrite : host::Need::kFileToRead);
  if (f == nullptr) return nullptr;
  Stream* s = NewStream(f, *m, &st);
  st.streams.insert(s);
  return s;
}

// ---------------------------------------------------------------------------
// Handles

int Open(const char* path, int mode) {
  if (mode != kOpenRead && mode != kOpenCreate) return -1;
  FileSystemState& st = InstalledState();
  FlushHeldWrites(st, path);
  const bool writable = mode == kOpenCreate;
  std::string host_path;
  std::FILE* f = writable ? OpenForWriting(st, path, "w+b") : OpenForReading(st, path, &host_path);
  host::Noted(f != nullptr, path, writable ? host::Need::kFileToWrite : host::Need::kFileToRead);
  if (f == nullptr) return -1;
  const int number = AddHandle(st, OpenHandle{f, writable, {}, host_path, {}});
  if (!writable) st.last_read_handle = number;
  return number;
}

int Read(int handle, void* buffer, unsigned count) {
  FileSystemState& st = InstalledState();
  OpenHandle* h = FindHandle(st, handle);
  if (h == nullptr || (buffer == nullptr && count > 0)) return -1;
  if (count == 0) return 0;
  if (st.read_budget == 0) return -1;
  const std::size_t wanted = Allowance(st.read_budget, count);
  const std::size_t n = std::fread(buffer, 1, wanted, h->file);
  if (n == 0 && std::ferror(h->file)) return -1;
  Spend(st.read_budget, n);
  return static_cast<int>(n);
}

// -1 for a handle that cannot be written at all; a short count when the disk
// is full.
int Write(int handle, const void* buffer, unsigned count) {
  FileSystemState& st = InstalledState();
  OpenHandle* h = FindHandle(st, handle);
  if (h == nullptr || !h->writable || (buffer == nullptr && count > 0)) return -1;
  const std::size_t allowed = Allowance(st.write_budget, count);
  const std::size_t n = allowed == 0 ? 0 : std::fwrite(buffer, 1, allowed, h->file);
  Spend(st.write_budget, n);
  if (n > 0) ++st.changes;
  return static_cast<int>(n);
}

// Closing a replacement without committing it abandons it.
int Close(int handle) { return DropHandle(InstalledState(), handle); }

// ---------------------------------------------------------------------------
// Replacement files and whole files

namespace {

int NewReplacement(FileSystemState& st, const Resolved& target) {
  const std::optional<Resolved> r = ClaimedWriteTarget(st, target);
  if (!r) return -1;
  const fsys::path dir = fsys::path(r->host_path).parent_path();
  // Each name is new to this process, and its pid and random part keep it
  // apart from every other's; an attempt that still meets an existing file
  // simply tries the next name. An open that fails on a name that does not
  // exist is a failure of the directory, not a collision.
  for (;;) {
    const std::string temp =
        (dir / ReplacementName(st.services.process_id, ++st.replacement_counter, st.random()))
            .string();
    std::FILE* f = std::fopen(temp.c_str(), "w+bx");
    if (f != nullptr) {
      ++st.changes;
      const OpenHandle* source = FindHandle(st, st.last_read_handle);
      return AddHandle(st, OpenHandle{f, true, temp, {}, source ? source->host_path : ""});
    }
    if (!Exists(temp)) return -1;
  }
}

}  // namespace

int OpenReplacement(const char* path) {
  FileSystemState& st = InstalledState();
  FlushHeldWrites(st, path);
  const int h = NewReplacement(st, ResolvePath(st, path));
  host::Noted(h >= 0, path, host::Need::kFileToWrite);
  return h;
}

namespace {

// Renames the replacement over the target that `path` names, or over
// `target` when the caller has resolved it already.
int Commit(FileSystemState& st, int handle, const char* path, const Resolved* target,
           bool durably) {
  auto it = st.handles.find(handle);
  if (it == st.handles.end() || it->second.replacement.empty()) return -1;
  const std::string temp = it->second.replacement;
  const std::string copied_from = it->second.copied_from;
  const std::function<bool(const std::string&)>& sync = st.services.sync;
  const auto& sync_file = st.services.sync_file;
  // The data goes to the disk through the descriptor it was written through;
  // a machine that can only sync a path does it once the file is closed.
  const bool synced_open = durably && sync_file && sync_file(it->second.file, temp);
  const bool closed = std::fclose(it->second.file) == 0;
  st.handles.erase(it);

  std::error_code ec;
  std::optional<Resolved> r;
  if (closed)
    r = target != nullptr ? ClaimedWriteTarget(st, *target) : ClaimedWriteTarget(st, path);
  if (r && (!durably || synced_open || (!sync_file && (!sync || sync(temp))))) {
    fsys::perms perms = kNewFilePerms;
    if (r->status == Resolved::Status::kFile) perms = fsys::status(r->host_path, ec).permissions();
    if (!ec) fsys::permissions(temp, perms, ec);
    if (!ec) fsys::rename(temp, r->host_path, ec);
    if (!ec) {
      ++st.changes;
      // The observer hears of the new file whatever follows: it is in place.
      host::FileEvents* events = host::CurrentFileEvents();
      const bool followed = events == nullptr || events->Replaced(r->host_path, copied_from);
      // A caller that asked for it on the disk must not take it for there
      // before its directory entry is.
      if (durably && sync && !sync(fsys::path(r->host_path).parent_path().string())) return -1;
      return followed ? 0 : -1;
    }
  }
  fsys::remove(temp, ec);
  return -1;
}

}  // namespace

int CommitReplacementDurably(int handle, const char* path) {
  FlushHeldWrites(InstalledState(), path);
  return Commit(InstalledState(), handle, path, nullptr, true);
}

void AbandonReplacement(int handle) {
  FileSystemState& st = InstalledState();
  const OpenHandle* h = FindHandle(st, handle);
  if (h != nullptr && !h->replacement.empty()) DropHandle(st, handle);
}

namespace {

// Writes `bytes` to replacement `h`; on a short write the replacement is
// abandoned, so that the file it stands for stays as it was.
bool WriteAllOrDrop(FileSystemState& st, int h, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const unsigned part =
        static_cast<unsigned>(std::min<std::size_t>(bytes.size() - done, 1u << 20));
    if (Write(h, bytes.data() + done, part) != static_cast<int>(part)) {
      DropHandle(st, h);
      return false;
    }
    done += part;
  }
  return true;
}

}  // namespace

bool ReplaceFile(const char* path, const std::string& bytes) {
  FlushHeldWrites(InstalledState(), path);
  const int h = OpenReplacement(path);
  if (h < 0) return false;
  if (!WriteAllOrDrop(InstalledState(), h, bytes)) return false;
  return Commit(InstalledState(), h, path, nullptr, false) == 0;
}

bool ReadWholeFile(const char* path, std::string* bytes) {
  if (bytes == nullptr) return false;
  const int h = Open(path, kOpenRead);
  if (h < 0) return false;
  std::string data;
  char chunk[kChunk];
  int n;
  while ((n = Read(h, chunk, sizeof chunk)) > 0) data.append(chunk, static_cast<std::size_t>(n));
  DropHandle(InstalledState(), h);
  if (n < 0) return false;
  bytes->swap(data);
  return true;
}

// ---------------------------------------------------------------------------
// One resolution for a whole call

bool ReplaceFile(const Resolved& target, const std::string& bytes) {
  FileSystemState& st = InstalledState();
  const int h = NewReplacement(st, target);
  if (h < 0) return false;
  if (!WriteAllOrDrop(st, h, bytes)) return false;
  return Commit(st, h, nullptr, &target, false) == 0;
}

namespace {

// Reads open handle `h` of `f` whole into `data`, whose room is used again.
// Sized from the file: one read takes it whole, and the byte of room after it
// shows the end. A file that grows meanwhile, or whose size the host cannot
// tell, is read in pieces that double.
// `known_size` is the size when the caller has just looked.
bool ReadAll(int h, std::FILE* f, const std::string& host_path, std::string* data,
             const std::uintmax_t* known_size = nullptr) {
  std::error_code ec;
  const std::uintmax_t size = known_size != nullptr ? *known_size : fsys::file_size(host_path, ec);
  const std::size_t first = ec || size >= (std::uintmax_t{1} << 30)
                                ? kWholeFileFirstRead
                                : static_cast<std::size_t>(size) + 1;
  // Room for a write that adds a line, so that it moves nothing.
  if (data->capacity() < first) data->reserve(first + first / 16 + 4096);
  // Only what the string did not hold before is filled.
  data->resize(first);
  std::size_t got = 0;
  bool failed = false;
  for (;;) {
    if (got == data->size()) data->resize(data->size() * 2);
    const std::size_t room = std::min<std::size_t>(data->size() - got, 1u << 30);
    const int n = Read(h, data->data() + got, static_cast<unsigned>(room));
    failed = n < 0;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
    // A short read that met the end of the file needs no read more to say so.
    if (static_cast<std::size_t>(n) < room && (std::feof(f) || std::ferror(f))) {
      failed = std::ferror(f) != 0;
      break;
    }
  }
  data->resize(got);
  return !failed;
}

long long NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// How long before a read a file must have last changed for the read to be
// kept: the coarsest time stamps (FAT's 2 s) and the lag of a coarse clock.
constexpr long long kSettledNs = 3'000'000'000LL;

// Numbers the kept reads of every file system, so that no two share one.
unsigned long long g_kept_generations = 0;

}  // namespace

bool ReadWholeFile(const Resolved& file, std::string* bytes) {
  if (bytes == nullptr) return false;
  FileSystemState& st = InstalledState();
  std::string host_path;
  std::FILE* f = OpenForReading(st, file, &host_path);
  if (f == nullptr) return false;
  const int h = AddHandle(st, OpenHandle{f, false, {}, host_path, {}});
  const bool ok = ReadAll(h, f, host_path, bytes);
  DropHandle(st, h);
  return ok;
}

bool ReadKeptFile(const char* path, std::string_view* bytes, unsigned long long* generation) {
  FileSystemState& st = InstalledState();
  FlushHeldWrites(st, path);
  FileSystemState::KeptRead& kept = st.kept;
  // Before the look that gives the identity.
  const long long start = NowNs();
  // A test's fault armed on look-ups must meet a real read.
  const bool lookups_faulted = st.lookup_fault != 0;
  const Mapping m = MapPath(st, path);
  const Resolved& r = m.resolved;
  // A test's fault armed on reads must meet a real read too.
  const bool may_keep = r.status == Resolved::Status::kFile && st.read_budget < 0 &&
                        !lookups_faulted && r.host_path != st.failing_open;
  FileIdentity before;
  // The walk's own look at the file, else a look of its own.
  bool known = false;
  if (may_keep && m.identity) {
    before = *m.identity;
    known = true;
  } else if (may_keep && st.services.identify) {
    known = st.services.identify(r.host_path, &before);
  }
  if (known && kept.generation != 0 && kept.changes == st.changes && kept.identity == before) {
    host::Noted(true, path, host::Need::kFileToRead);
    *bytes = kept.bytes;
    *generation = kept.generation;
    return true;
  }
  kept.generation = 0;
  std::string host_path;
  std::FILE* f = OpenForReading(st, r, &host_path);
  host::Noted(f != nullptr, path, host::Need::kFileToRead);
  if (f == nullptr) return false;
  const int h = AddHandle(st, OpenHandle{f, false, {}, host_path, {}});
  st.last_read_handle = h;
  const std::uintmax_t size = before.size;
  const bool ok = ReadAll(h, f, host_path, &kept.bytes, known ? &size : nullptr);
  DropHandle(st, h);
  if (!ok) return false;
  // Kept under the identity seen before the read. Any change from then on,
  // also one while the bytes were read, gives the file a change time of its
  // own (the file's is older than the granularity) and so misses the next
  // time; a change between `start` and the look shows in the times seen.
  if (known && std::max(before.modified_ns, before.changed_ns) < start - kSettledNs) {
    kept.identity = before;
    kept.changes = st.changes;
    kept.generation = ++g_kept_generations;
  }
  *bytes = kept.bytes;
  *generation = kept.generation;
  return true;
}

std::string Stamp(const Resolved& file) {
  const FileSystemState& st = InstalledState();
  if (file.status != Resolved::Status::kFile || st.read_budget >= 0 || st.lookup_fault > 0 ||
      st.failing_open == file.host_path) {
    return "";
  }
  // Two looks, each of which fails for anything but a regular file or a
  // link to one.
  std::error_code ec;
  const uintmax_t size = fsys::file_size(file.host_path, ec);
  if (ec) return "";
  const auto time = fsys::last_write_time(file.host_path, ec);
  if (ec) return "";
  return std::to_string(size) + ":" + std::to_string(time.time_since_epoch().count());
}

}  // namespace dos
