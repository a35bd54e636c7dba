// What the DOS layer needs of the real machine: the drive guard that keeps a
// second launch off a hard drive in use, syncs to the disk, and process ids.
#pragma once

#include <sys/types.h>

#include <string>

#include "host/dos.h"

namespace host::posix {

// The services of this process for dos::FileSystem::SetServices.
dos::HostServices DosServices();

// The lock that keeps a drive to one launch: a write lock on a file in
// `lock_dir` named after the device and inode of the drive's real root
// (`host_root`), held until this process ends; the kernel drops it with the
// process, however that ends. `holder` is the process that holds it when it
// is refused; `problem` says why it could not be tried at all.
struct DriveLock {
  enum class Outcome { kHeld, kRefused, kUnavailable };
  Outcome outcome = Outcome::kUnavailable;
  long holder = 0;
  std::string problem;
};
DriveLock LockDrive(const std::string& host_root, const std::string& lock_dir);
// Gives up the drive locks of this process and removes their files; done at
// exit, and by a process about to end by a signal.
void ReleaseDriveLocks();
// Where the drive locks of every launch on this machine lie.
constexpr char kLockDirectory[] = "/tmp";
// The DOS layer's claim: a drive held by another launch ends this process
// with status 1 and a word on standard error. A lock that cannot be tried is
// reported and the run goes on unguarded.
bool ClaimDrive(int drive, const std::string& host_root);

// fsync of a file or directory by its host path; false when it failed.
bool SyncPath(const std::string& host_path);
// Whether process `pid` still runs (one of another user counts as running).
bool ProcessAlive(unsigned long pid);

}  // namespace host::posix
