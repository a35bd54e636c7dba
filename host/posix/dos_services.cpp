#include "host/posix/dos_services.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <utility>

#include "host/exit_status.h"

namespace host::posix {

namespace {

// The locks this process holds, by lock file. Closing any descriptor of a
// lock file would drop its lock, so each is opened once.
std::map<std::string, int>& HeldLocks() {
  static std::map<std::string, int> held;
  return held;
}

std::string Errno(const std::string& what) { return what + ": " + std::strerror(errno); }

// Whether `path` is a directory that this user alone can enter.
bool PrivateDirectory(const std::string& path, std::string* problem) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    *problem = Errno(path);
    return false;
  }
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) {
    *problem = path + ": not a directory of this user's alone (mode 0700)";
    return false;
  }
  return true;
}

}  // namespace

void ReleaseDriveLocks() {
  for (const auto& [path, fd] : HeldLocks()) ::close(fd);
  HeldLocks().clear();
}

std::string LockDirectory(std::string* problem) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  std::string why;
  if (runtime != nullptr && runtime[0] == '/' && PrivateDirectory(runtime, &why)) return runtime;
  const std::string own = "/tmp/runway-" + std::to_string(static_cast<unsigned long>(::geteuid()));
  // Made once and kept: another user cannot remove it from the sticky /tmp.
  if (::mkdir(own.c_str(), 0700) != 0 && errno != EEXIST) {
    *problem = Errno(own);
    return "";
  }
  if (!PrivateDirectory(own, problem)) return "";
  return own;
}

DriveLock LockDrive(const std::string& host_dir) {
  DriveLock result;
  const std::string dir = LockDirectory(&result.problem);
  if (dir.empty()) return result;
  return LockDrive(host_dir, dir);
}

std::string LockFileName(const std::string& host_dir, const struct stat& st) {
  char name[128];
  // A directory removed while a run still holds it gives its number to the
  // next one made; the time it was made tells the two apart where the file
  // system keeps it.
  struct statx born {};
  if (::statx(AT_FDCWD, host_dir.c_str(), 0, STATX_BTIME, &born) == 0 &&
      (born.stx_mask & STATX_BTIME) != 0) {
    std::snprintf(name, sizeof name, "runway-drive-%llu-%llu-%lld.%09u.lock",
                  static_cast<unsigned long long>(st.st_dev),
                  static_cast<unsigned long long>(st.st_ino),
                  static_cast<long long>(born.stx_btime.tv_sec), born.stx_btime.tv_nsec);
  } else {
    std::snprintf(name, sizeof name, "runway-drive-%llu-%llu.lock",
                  static_cast<unsigned long long>(st.st_dev),
                  static_cast<unsigned long long>(st.st_ino));
  }
  return name;
}

DriveLock LockDrive(const std::string& host_dir, const std::string& lock_dir) {
  DriveLock result;
  struct stat target {};
  if (::stat(host_dir.c_str(), &target) != 0) {
    result.problem = Errno(host_dir);
    return result;
  }
  const std::string path = lock_dir + "/" + LockFileName(host_dir, target);
  // Two letters or paths of one run may stand for the same directory.
  if (HeldLocks().count(path) != 0) {
    result.outcome = DriveLock::Outcome::kHeld;
    return result;
  }

  // Made by the first launch ever to claim the directory and never removed,
  // so a run creates, unlinks and closes nothing for it.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0600);
  if (fd < 0) {
    result.problem = Errno(path);
    return result;
  }
  for (;;) {
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    if (::fcntl(fd, F_SETLK, &lock) == 0) {
      HeldLocks().emplace(path, fd);
      result.outcome = DriveLock::Outcome::kHeld;
      return result;
    }
    if (errno != EACCES && errno != EAGAIN) {
      result.problem = Errno(path);
      ::close(fd);
      return result;
    }
    // The lock names its holder.
    struct flock probe {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    const bool asked = ::fcntl(fd, F_GETLK, &probe) == 0;
    if (asked && probe.l_type == F_UNLCK) continue;  // released meanwhile
    ::close(fd);
    result.outcome = DriveLock::Outcome::kRefused;
    result.holder = asked ? static_cast<long>(probe.l_pid) : 0;
    return result;
  }
}

bool ClaimDirectory(int drive, const std::string& host_dir) {
  const DriveLock lock = LockDrive(host_dir);
  const char letter = static_cast<char>('A' + drive);
  switch (lock.outcome) {
    case DriveLock::Outcome::kHeld:
      return true;
    case DriveLock::Outcome::kRefused:
      std::fprintf(stderr,
                   "runway: another launch is running on drive %c: (process %ld); nothing was "
                   "changed\n",
                   letter, lock.holder);
      std::fflush(stderr);
      std::exit(kExitAnotherLaunch);
    case DriveLock::Outcome::kUnavailable:
      break;
  }
  std::fprintf(stderr, "runway: drive %c: cannot be guarded against a second launch (%s)\n", letter,
               lock.problem.c_str());
  return true;
}

bool SyncPath(const std::string& host_path) {
  const int fd = ::open(host_path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return false;
  int rc;
  while ((rc = ::fsync(fd)) != 0 && errno == EINTR) {
  }
  ::close(fd);
  return rc == 0;
}

bool SyncFile(std::FILE* file, const std::string& /*host_path*/) {
  if (std::fflush(file) != 0) return false;
  // fsync, not fdatasync: the file is new, so its size and blocks are
  // metadata that fdatasync would have to write as well; it would save
  // nothing here.
  int rc;
  while ((rc = ::fsync(::fileno(file))) != 0 && errno == EINTR) {
  }
  return rc == 0;
}

bool ProcessAlive(unsigned long pid) {
  if (pid == 0 || pid > static_cast<unsigned long>(INT32_MAX)) return false;
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

namespace {

dos::FileIdentity IdentityOf(const struct stat& st) {
  auto ns = [](const struct timespec& t) {
    return static_cast<long long>(t.tv_sec) * 1'000'000'000LL + t.tv_nsec;
  };
  dos::FileIdentity identity;
  identity.device = static_cast<unsigned long long>(st.st_dev);
  identity.inode = static_cast<unsigned long long>(st.st_ino);
  identity.size = static_cast<unsigned long long>(st.st_size);
  identity.modified_ns = ns(st.st_mtim);
  identity.changed_ns = ns(st.st_ctim);
  return identity;
}

}  // namespace

bool IdentifyFile(const std::string& host_path, dos::FileIdentity* identity) {
  struct stat st {};
  if (::stat(host_path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  *identity = IdentityOf(st);
  return true;
}

dos::HostEntry LookEntry(const std::string& host_path) {
  dos::HostEntry entry;
  struct stat st {};
  if (::lstat(host_path.c_str(), &st) != 0) {
    entry.error = errno;
    entry.kind = errno == ENOENT || errno == ENOTDIR ? dos::HostEntry::Kind::kMissing
                                                     : dos::HostEntry::Kind::kError;
    return entry;
  }
  entry.mode = static_cast<unsigned>(st.st_mode & 07777);
  if (S_ISREG(st.st_mode)) {
    entry.kind = dos::HostEntry::Kind::kFile;
    entry.identity = IdentityOf(st);
  } else if (S_ISDIR(st.st_mode)) {
    entry.kind = dos::HostEntry::Kind::kDirectory;
  } else if (S_ISLNK(st.st_mode)) {
    entry.kind = dos::HostEntry::Kind::kLink;
  } else {
    entry.kind = dos::HostEntry::Kind::kOther;
  }
  return entry;
}

dos::HostServices DosServices() {
  dos::HostServices services;
  services.claim_directory = ClaimDirectory;
  services.sync = SyncPath;
  services.sync_file = SyncFile;
  services.process_id = static_cast<unsigned long>(::getpid());
  services.process_alive = ProcessAlive;
  services.identify = IdentifyFile;
  services.look = LookEntry;
  return services;
}

}  // namespace host::posix
