// What the DOS layer needs of the real machine: the guard that keeps a second
// launch off the directories a launch edits, syncs to the disk, and process
// ids.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdio>
#include <string>

#include "host/dos.h"

namespace host::posix {

// The services of this process for dos::FileSystem::SetServices.
dos::HostServices DosServices();

// The lock that keeps what a launch edits to that launch: a write lock
// (fcntl) on a file in `lock_dir` named after the device and inode of the
// directory `host_dir`, so that every path and drive letter that reaches the
// directory meets it. Held until this process ends; the kernel drops it with
// the process, however that ends, so the file is never removed and the end of
// a run has nothing to do for it. `holder` is the process that holds it when
// it is refused; `problem` says why it could not be tried at all.
struct DriveLock {
  enum class Outcome { kHeld, kRefused, kUnavailable };
  Outcome outcome = Outcome::kUnavailable;
  long holder = 0;
  std::string problem;
};
DriveLock LockDrive(const std::string& host_dir, const std::string& lock_dir);
// The name of the lock file of the directory `host_dir`, whose stat is `st`:
// its device and inode, and the time it was made where that is known.
std::string LockFileName(const std::string& host_dir, const struct stat& st);
// The same in this user's lock directory (LockDirectory).
DriveLock LockDrive(const std::string& host_dir);
// Gives up the locks of this process (for tests; a run keeps them to its end).
void ReleaseDriveLocks();
// Where this user's launches keep their locks: $XDG_RUNTIME_DIR when it is a
// directory of this user's alone, else /tmp/runway-<uid>, made for it with
// mode 0700. No other user can open a lock there, so none can take or block
// a claim; launches of two users do not meet. Empty, with `problem` set,
// when neither can be used.
std::string LockDirectory(std::string* problem);
// The DOS layer's claim of a directory on `drive`: one held by another
// launch ends this process with status 1 and a word on standard error. A
// lock that cannot be tried is reported and the run goes on unguarded.
bool ClaimDirectory(int drive, const std::string& host_dir);

// fsync of a file or directory by its host path; false when it failed.
bool SyncPath(const std::string& host_path);
// fsync of what was written through `file`, flushed first; false when either
// failed. `host_path` only names it.
bool SyncFile(std::FILE* file, const std::string& host_path);
// stat of a regular file: its device, inode, size and times.
bool IdentifyFile(const std::string& host_path, dos::FileIdentity* identity);
// lstat of any entry: its kind, permission bits and, for a regular file, its
// identity.
dos::HostEntry LookEntry(const std::string& host_path);
// Whether process `pid` still runs (one of another user counts as running).
bool ProcessAlive(unsigned long pid);

}  // namespace host::posix
