// The interposed C library file calls behind file_faults.h. Each wrapper asks
// Decide() whether its call is an operation to count and whether it fails,
// then calls the next definition (the sanitizer's interceptor or the C
// library). Bookkeeping runs only while armed, so the rest of a test program
// pays one flag test per call.
#include "tests/fault/file_faults.h"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <utility>

#include "tests/fault/shim_config.h"

namespace fault {
namespace {

constexpr int kMaxFd = 4096;

struct State {
  std::recursive_mutex lock;
  std::string prefix;
  long count = 0;
  long fail_at = 0;
  long kill_at = 0;
  int error = EIO;
  int log_fd = -1;  // the shim's log file; -1 in a test program
  bool keep_log = true;
  std::vector<Operation> log;
  std::array<std::string, kMaxFd> fd_paths;  // empty: not below the prefix
  std::vector<std::pair<FILE*, std::string>> streams;
  std::vector<std::pair<DIR*, std::string>> dirs;
};

// Never destroyed: wrappers may run while the program ends.
State& S() {
  static State* state = new State;
  return *state;
}

std::atomic<bool> g_armed{false};
std::atomic<bool> g_paused{false};
thread_local int t_depth = 0;

// Keeps a wrapper's own bookkeeping (which allocates and may do I/O) from
// being counted as operations.
struct Inside {
  Inside() { ++t_depth; }
  ~Inside() { --t_depth; }
};

template <class F>
F Next(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}
#define NEXT(name) static const auto next_##name = fault::Next<decltype(&::name)>(#name)

bool Active() { return g_armed.load(std::memory_order_relaxed) && t_depth == 0; }

bool Below(const State& s, const std::string& path) {
  return !s.prefix.empty() && path.compare(0, s.prefix.size(), s.prefix) == 0 &&
         (path.size() == s.prefix.size() || path[s.prefix.size()] == '/');
}

std::string FdPath(const State& s, int fd) {
  return fd >= 0 && fd < kMaxFd ? s.fd_paths[static_cast<size_t>(fd)] : std::string();
}

// The host path a (dirfd, path) pair names, when it is one the fault counts.
std::string AtPath(const State& s, int dirfd, const char* path) {
  if (path == nullptr) return {};
  if (path[0] == '/') return Below(s, path) ? std::string(path) : std::string();
  if (dirfd == AT_FDCWD) return {};
  const std::string dir = FdPath(s, dirfd);
  return dir.empty() ? std::string() : dir + "/" + path;
}

void WriteLogLine(State& s, long n, const Operation& op, const char* note) {
  if (s.log_fd < 0) return;
  static const auto next_write = Next<decltype(&::write)>("write");
  const std::string line = std::to_string(n) + " " + Describe(op) + note + "\n";
  next_write(s.log_fd, line.data(), line.size());
}

// True when this operation must fail; errno is then set. Counts it first.
bool Decide(const char* call, const std::string& path) {
  if (path.empty() || g_paused.load(std::memory_order_relaxed)) return false;
  State& s = S();
  Inside inside;
  std::lock_guard<std::recursive_mutex> guard(s.lock);
  const long n = ++s.count;
  Operation op{call, path, n == s.fail_at};
  if (n == s.kill_at) {
    WriteLogLine(s, n, op, " KILL");
    syscall(SYS_kill, getpid(), SIGKILL);
  }
  WriteLogLine(s, n, op, op.failed ? " FAIL" : "");
  if (s.keep_log) s.log.push_back(op);
  if (op.failed) {
    errno = s.error;
    return true;
  }
  return false;
}

bool DecidePath(const char* call, const char* path) {
  if (!Active() || path == nullptr) return false;
  State& s = S();
  std::string p;
  {
    Inside inside;
    if (Below(s, path)) p = path;
  }
  return Decide(call, p);
}

bool DecideAt(const char* call, int dirfd, const char* path) {
  if (!Active()) return false;
  std::string p;
  {
    Inside inside;
    p = AtPath(S(), dirfd, path);
  }
  return Decide(call, p);
}

bool DecideFd(const char* call, int fd) {
  if (!Active()) return false;
  std::string p;
  {
    Inside inside;
    p = FdPath(S(), fd);
  }
  return Decide(call, p);
}

template <class T>
std::string Find(const std::vector<std::pair<T*, std::string>>& v, const T* key) {
  for (const auto& [k, path] : v) {
    if (k == key) return path;
  }
  return {};
}

template <class T>
void Forget(std::vector<std::pair<T*, std::string>>& v, const T* key) {
  for (auto it = v.begin(); it != v.end(); ++it) {
    if (it->first == key) {
      v.erase(it);
      return;
    }
  }
}

bool DecideStream(const char* call, FILE* stream) {
  if (!Active()) return false;
  std::string p;
  {
    Inside inside;
    std::lock_guard<std::recursive_mutex> guard(S().lock);
    p = Find(S().streams, stream);
  }
  return Decide(call, p);
}

void TrackFd(int fd, const std::string& path) {
  if (fd < 0 || fd >= kMaxFd || path.empty() || !Active()) return;
  Inside inside;
  std::lock_guard<std::recursive_mutex> guard(S().lock);
  S().fd_paths[static_cast<size_t>(fd)] = path;
}

void ForgetFd(int fd) {
  if (fd < 0 || fd >= kMaxFd) return;
  Inside inside;
  std::lock_guard<std::recursive_mutex> guard(S().lock);
  S().fd_paths[static_cast<size_t>(fd)].clear();
}

void TrackStream(FILE* f, const char* path) {
  if (f == nullptr || !Active()) return;
  Inside inside;
  State& s = S();
  if (!Below(s, path)) return;
  std::lock_guard<std::recursive_mutex> guard(s.lock);
  s.streams.emplace_back(f, path);
}

void SetStreamError(FILE* f) { f->_flags |= _IO_ERR_SEEN; }

void Reset(State& s) {
  s.count = 0;
  s.log.clear();
  for (std::string& p : s.fd_paths) p.clear();
  s.streams.clear();
  s.dirs.clear();
}

}  // namespace

void Arm(const std::string& prefix, long fail_at, int error) {
  State& s = S();
  Inside inside;
  std::lock_guard<std::recursive_mutex> guard(s.lock);
  Reset(s);
  s.prefix = prefix;
  s.fail_at = fail_at;
  s.kill_at = 0;
  s.error = error;
  g_paused = false;
  g_armed = true;
}

std::vector<Operation> Disarm() {
  State& s = S();
  Inside inside;
  std::lock_guard<std::recursive_mutex> guard(s.lock);
  g_armed = false;
  std::vector<Operation> log = std::move(s.log);
  Reset(s);
  return log;
}

void Pause(bool paused) { g_paused = paused; }

std::string Describe(const Operation& op) { return op.call + " " + op.path; }

void ArmFromShimConfig(const ShimConfig& config) {
  State& s = S();
  Inside inside;
  std::lock_guard<std::recursive_mutex> guard(s.lock);
  Reset(s);
  s.prefix = config.prefix;
  s.fail_at = config.fail_at;
  s.kill_at = config.kill_at;
  s.error = EIO;
  s.log_fd = config.log_fd;
  s.keep_log = false;
  g_armed = !s.prefix.empty();
}

}  // namespace fault

using fault::DecideAt;
using fault::DecideFd;
using fault::DecidePath;
using fault::DecideStream;

// ---------------------------------------------------------------------------
// The wrappers. A failing call does nothing but fail, except the closes,
// which release the descriptor as the kernel does.

namespace {

mode_t ModeArg(int flags, va_list args) {
  return (flags & (O_CREAT | O_TMPFILE)) != 0 ? static_cast<mode_t>(va_arg(args, int)) : 0;
}

std::string PathIfBelow(const char* path) {
  if (path == nullptr || !fault::Active()) return {};
  fault::Inside inside;
  return fault::Below(fault::S(), path) ? std::string(path) : std::string();
}

std::string AtPathNow(int dirfd, const char* path) {
  if (!fault::Active()) return {};
  fault::Inside inside;
  return fault::AtPath(fault::S(), dirfd, path);
}

}  // namespace

extern "C" {

int open(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = ModeArg(flags, args);
  va_end(args);
  NEXT(open);
  if (DecidePath("open", path)) return -1;
  const int fd = next_open(path, flags, mode);
  fault::TrackFd(fd, PathIfBelow(path));
  return fd;
}

int open64(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = ModeArg(flags, args);
  va_end(args);
  NEXT(open64);
  if (DecidePath("open", path)) return -1;
  const int fd = next_open64(path, flags, mode);
  fault::TrackFd(fd, PathIfBelow(path));
  return fd;
}

int openat(int dirfd, const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = ModeArg(flags, args);
  va_end(args);
  NEXT(openat);
  if (DecideAt("open", dirfd, path)) return -1;
  const std::string where = AtPathNow(dirfd, path);
  const int fd = next_openat(dirfd, path, flags, mode);
  fault::TrackFd(fd, where);
  return fd;
}

int openat64(int dirfd, const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = ModeArg(flags, args);
  va_end(args);
  NEXT(openat64);
  if (DecideAt("open", dirfd, path)) return -1;
  const std::string where = AtPathNow(dirfd, path);
  const int fd = next_openat64(dirfd, path, flags, mode);
  fault::TrackFd(fd, where);
  return fd;
}

int creat(const char* path, mode_t mode) {
  NEXT(creat);
  if (DecidePath("open", path)) return -1;
  const int fd = next_creat(path, mode);
  fault::TrackFd(fd, PathIfBelow(path));
  return fd;
}

int close(int fd) {
  NEXT(close);
  const bool fail = DecideFd("close", fd);
  fault::ForgetFd(fd);
  const int rc = next_close(fd);
  if (fail) {
    errno = EIO;
    return -1;
  }
  return rc;
}

ssize_t read(int fd, void* buffer, size_t count) {
  NEXT(read);
  if (DecideFd("read", fd)) return -1;
  return next_read(fd, buffer, count);
}

ssize_t write(int fd, const void* buffer, size_t count) {
  NEXT(write);
  if (DecideFd("write", fd)) return -1;
  return next_write(fd, buffer, count);
}

ssize_t pread(int fd, void* buffer, size_t count, off_t offset) {
  NEXT(pread);
  if (DecideFd("read", fd)) return -1;
  return next_pread(fd, buffer, count, offset);
}

ssize_t pwrite(int fd, const void* buffer, size_t count, off_t offset) {
  NEXT(pwrite);
  if (DecideFd("write", fd)) return -1;
  return next_pwrite(fd, buffer, count, offset);
}

int fsync(int fd) {
  NEXT(fsync);
  if (DecideFd("fsync", fd)) return -1;
  return next_fsync(fd);
}

int fdatasync(int fd) {
  NEXT(fdatasync);
  if (DecideFd("fsync", fd)) return -1;
  return next_fdatasync(fd);
}

int ftruncate(int fd, off_t length) {
  NEXT(ftruncate);
  if (DecideFd("ftruncate", fd)) return -1;
  return next_ftruncate(fd, length);
}

int fchmod(int fd, mode_t mode) {
  NEXT(fchmod);
  if (DecideFd("chmod", fd)) return -1;
  return next_fchmod(fd, mode);
}

int fstat(int fd, struct stat* st) {
  NEXT(fstat);
  if (DecideFd("stat", fd)) return -1;
  return next_fstat(fd, st);
}

ssize_t sendfile(int out_fd, int in_fd, off_t* offset, size_t count) {
  NEXT(sendfile);
  if (DecideFd("sendfile", in_fd)) return -1;
  return next_sendfile(out_fd, in_fd, offset, count);
}

int stat(const char* path, struct stat* st) {
  NEXT(stat);
  if (DecidePath("stat", path)) return -1;
  return next_stat(path, st);
}

int lstat(const char* path, struct stat* st) {
  NEXT(lstat);
  if (DecidePath("lstat", path)) return -1;
  return next_lstat(path, st);
}

int fstatat(int dirfd, const char* path, struct stat* st, int flags) {
  NEXT(fstatat);
  if (DecideAt("stat", dirfd, path)) return -1;
  return next_fstatat(dirfd, path, st, flags);
}

int statx(int dirfd, const char* path, int flags, unsigned mask, struct statx* st) {
  NEXT(statx);
  if (DecideAt("stat", dirfd, path)) return -1;
  return next_statx(dirfd, path, flags, mask, st);
}

int access(const char* path, int mode) {
  NEXT(access);
  if (DecidePath("access", path)) return -1;
  return next_access(path, mode);
}

int faccessat(int dirfd, const char* path, int mode, int flags) {
  NEXT(faccessat);
  if (DecideAt("access", dirfd, path)) return -1;
  return next_faccessat(dirfd, path, mode, flags);
}

ssize_t readlink(const char* path, char* buffer, size_t size) {
  NEXT(readlink);
  if (DecidePath("readlink", path)) return -1;
  return next_readlink(path, buffer, size);
}

ssize_t readlinkat(int dirfd, const char* path, char* buffer, size_t size) {
  NEXT(readlinkat);
  if (DecideAt("readlink", dirfd, path)) return -1;
  return next_readlinkat(dirfd, path, buffer, size);
}

char* realpath(const char* path, char* resolved) {
  NEXT(realpath);
  if (DecidePath("realpath", path)) return nullptr;
  return next_realpath(path, resolved);
}

int rename(const char* from, const char* to) {
  NEXT(rename);
  if (DecidePath("rename", from) || DecidePath("rename to", to)) return -1;
  return next_rename(from, to);
}

int renameat(int from_dir, const char* from, int to_dir, const char* to) {
  NEXT(renameat);
  if (DecideAt("rename", from_dir, from) || DecideAt("rename to", to_dir, to)) return -1;
  return next_renameat(from_dir, from, to_dir, to);
}

int renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned flags) {
  NEXT(renameat2);
  if (DecideAt("rename", from_dir, from) || DecideAt("rename to", to_dir, to)) return -1;
  return next_renameat2(from_dir, from, to_dir, to, flags);
}

int unlink(const char* path) {
  NEXT(unlink);
  if (DecidePath("unlink", path)) return -1;
  return next_unlink(path);
}

int unlinkat(int dirfd, const char* path, int flags) {
  NEXT(unlinkat);
  if (DecideAt("unlink", dirfd, path)) return -1;
  return next_unlinkat(dirfd, path, flags);
}

int remove(const char* path) {
  NEXT(remove);
  if (DecidePath("remove", path)) return -1;
  return next_remove(path);
}

int rmdir(const char* path) {
  NEXT(rmdir);
  if (DecidePath("rmdir", path)) return -1;
  return next_rmdir(path);
}

int mkdir(const char* path, mode_t mode) {
  NEXT(mkdir);
  if (DecidePath("mkdir", path)) return -1;
  return next_mkdir(path, mode);
}

int chmod(const char* path, mode_t mode) {
  NEXT(chmod);
  if (DecidePath("chmod", path)) return -1;
  return next_chmod(path, mode);
}

int fchmodat(int dirfd, const char* path, mode_t mode, int flags) {
  NEXT(fchmodat);
  if (DecideAt("chmod", dirfd, path)) return -1;
  return next_fchmodat(dirfd, path, mode, flags);
}

int truncate(const char* path, off_t length) {
  NEXT(truncate);
  if (DecidePath("truncate", path)) return -1;
  return next_truncate(path, length);
}

FILE* fopen(const char* path, const char* mode) {
  NEXT(fopen);
  if (DecidePath("fopen", path)) return nullptr;
  FILE* f = next_fopen(path, mode);
  fault::TrackStream(f, path);
  // A sync goes through the stream's descriptor.
  if (f != nullptr) fault::TrackFd(fileno(f), PathIfBelow(path));
  return f;
}

FILE* fopen64(const char* path, const char* mode) {
  NEXT(fopen64);
  if (DecidePath("fopen", path)) return nullptr;
  FILE* f = next_fopen64(path, mode);
  fault::TrackStream(f, path);
  if (f != nullptr) fault::TrackFd(fileno(f), PathIfBelow(path));
  return f;
}

size_t fread(void* buffer, size_t size, size_t count, FILE* stream) {
  NEXT(fread);
  if (DecideStream("fread", stream)) {
    fault::SetStreamError(stream);
    return 0;
  }
  return next_fread(buffer, size, count, stream);
}

size_t fwrite(const void* buffer, size_t size, size_t count, FILE* stream) {
  NEXT(fwrite);
  if (DecideStream("fwrite", stream)) {
    fault::SetStreamError(stream);
    return 0;
  }
  return next_fwrite(buffer, size, count, stream);
}

int fflush(FILE* stream) {
  NEXT(fflush);
  if (stream != nullptr && DecideStream("fflush", stream)) return EOF;
  return next_fflush(stream);
}

int fclose(FILE* stream) {
  NEXT(fclose);
  const bool fail = DecideStream("fclose", stream);
  if (fault::Active() || fail) {
    fault::Inside inside;
    std::lock_guard<std::recursive_mutex> guard(fault::S().lock);
    fault::Forget(fault::S().streams, stream);
  }
  if (stream != nullptr) fault::ForgetFd(fileno(stream));
  const int rc = next_fclose(stream);
  if (fail) {
    errno = EIO;
    return EOF;
  }
  return rc;
}

DIR* opendir(const char* path) {
  NEXT(opendir);
  if (DecidePath("opendir", path)) return nullptr;
  DIR* d = next_opendir(path);
  const std::string where = PathIfBelow(path);
  if (d != nullptr && !where.empty()) {
    fault::Inside inside;
    std::lock_guard<std::recursive_mutex> guard(fault::S().lock);
    fault::S().dirs.emplace_back(d, where);
  }
  return d;
}

DIR* fdopendir(int fd) {
  NEXT(fdopendir);
  DIR* d = next_fdopendir(fd);
  if (d != nullptr && fault::Active()) {
    fault::Inside inside;
    const std::string where = fault::FdPath(fault::S(), fd);
    std::lock_guard<std::recursive_mutex> guard(fault::S().lock);
    if (!where.empty()) fault::S().dirs.emplace_back(d, where);
  }
  return d;
}

namespace {

std::string DirPath(DIR* d) {
  if (!fault::Active()) return {};
  fault::Inside inside;
  std::lock_guard<std::recursive_mutex> guard(fault::S().lock);
  return fault::Find(fault::S().dirs, d);
}

}  // namespace

struct dirent* readdir(DIR* d) {
  NEXT(readdir);
  if (fault::Decide("readdir", DirPath(d))) return nullptr;
  return next_readdir(d);
}

struct dirent64* readdir64(DIR* d) {
  NEXT(readdir64);
  if (fault::Decide("readdir", DirPath(d))) return nullptr;
  return next_readdir64(d);
}

int closedir(DIR* d) {
  NEXT(closedir);
  if (fault::Active()) {
    fault::Inside inside;
    std::lock_guard<std::recursive_mutex> guard(fault::S().lock);
    const int fd = dirfd(d);
    fault::Forget(fault::S().dirs, d);
    if (fd >= 0 && fd < fault::kMaxFd) fault::S().fd_paths[static_cast<size_t>(fd)].clear();
  }
  return next_closedir(d);
}

}  // extern "C"
