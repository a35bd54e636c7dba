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
#include <mutex>
#include <utility>

#include "host/exit_status.h"

namespace host::posix {

namespace {

// The locks this process holds, by lock file. Each is unlinked before it is
// given up at the end, so lock files do not pile up; a launch that opened
// one just before must then find the path gone or another file there, and
// tries again (see LockDrive).
std::map<std::string, int>& HeldLocks() {
  static std::map<std::string, int> held;
  return held;
}

}  // namespace

void ReleaseDriveLocks() {
  for (const auto& [path, fd] : HeldLocks()) {
    ::unlink(path.c_str());
    ::close(fd);
  }
  HeldLocks().clear();
}

namespace {

std::string Errno(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

// Opens the lock file, creating it when there is none; existing files are
// opened without O_CREAT, which a sticky directory may refuse for files of
// other users.
int OpenLockFile(const std::string& path) {
  for (;;) {
    int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY);
    if (fd >= 0 || errno != ENOENT) return fd;
    fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_CREAT | O_EXCL, 0644);
    if (fd >= 0) {
      // Every user's launches must be able to take it.
      ::fchmod(fd, 0666);
      return fd;
    }
    if (errno != EEXIST) return -1;
  }
}

}  // namespace

DriveLock LockDrive(const std::string& host_root, const std::string& lock_dir) {
  DriveLock result;
  struct stat root {};
  if (::stat(host_root.c_str(), &root) != 0) {
    result.problem = Errno(host_root.c_str());
    return result;
  }
  char name[96];
  std::snprintf(name, sizeof name, "/runway-drive-%llu-%llu.lock",
                static_cast<unsigned long long>(root.st_dev),
                static_cast<unsigned long long>(root.st_ino));
  const std::string path = lock_dir + name;
  // Two letters of one run may stand for the same directory.
  if (HeldLocks().count(path) != 0) {
    result.outcome = DriveLock::Outcome::kHeld;
    return result;
  }

  for (;;) {
    const int fd = OpenLockFile(path);
    if (fd < 0) {
      result.problem = Errno(path.c_str());
      return result;
    }
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    if (::fcntl(fd, F_SETLK, &lock) != 0) {
      if (errno != EACCES && errno != EAGAIN) {
        result.problem = Errno(path.c_str());
        ::close(fd);
        return result;
      }
      struct flock probe {};
      probe.l_type = F_WRLCK;
      probe.l_whence = SEEK_SET;
      const bool asked = ::fcntl(fd, F_GETLK, &probe) == 0;
      ::close(fd);
      if (asked && probe.l_type == F_UNLCK) continue;  // released meanwhile
      result.outcome = DriveLock::Outcome::kRefused;
      result.holder = asked ? static_cast<long>(probe.l_pid) : 0;
      return result;
    }
    // The lock counts only on the file that is still at the path: a holder
    // that ended may have unlinked this one after it was opened.
    struct stat opened {};
    struct stat named {};
    if (::fstat(fd, &opened) != 0 || ::lstat(path.c_str(), &named) != 0 ||
        opened.st_dev != named.st_dev || opened.st_ino != named.st_ino) {
      ::close(fd);
      continue;
    }
    // For whoever looks at the file; the lock itself names its holder, so a
    // failed write changes nothing.
    char pid[32];
    const int n = std::snprintf(pid, sizeof pid, "%ld\n", static_cast<long>(::getpid()));
    if (::ftruncate(fd, 0) == 0) {
      const ssize_t written = ::pwrite(fd, pid, static_cast<size_t>(n), 0);
      static_cast<void>(written);
    }
    static std::once_flag registered;
    std::call_once(registered, [] { std::atexit(ReleaseDriveLocks); });
    HeldLocks().emplace(path, fd);
    result.outcome = DriveLock::Outcome::kHeld;
    return result;
  }
}

bool ClaimDrive(int drive, const std::string& host_root) {
  const DriveLock lock = LockDrive(host_root, kLockDirectory);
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

bool ProcessAlive(unsigned long pid) {
  if (pid == 0 || pid > static_cast<unsigned long>(INT32_MAX)) return false;
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

dos::HostServices DosServices() {
  dos::HostServices services;
  services.claim_drive = ClaimDrive;
  services.sync = SyncPath;
  services.process_id = static_cast<unsigned long>(::getpid());
  services.process_alive = ProcessAlive;
  return services;
}

}  // namespace host::posix
