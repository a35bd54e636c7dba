// What the DOS layer needs of the real machine: the drive guard that keeps a
// second launch off a hard drive in use, syncs to the disk, and process ids.
#pragma once

#include <sys/types.h>

#include <string>

#include "host/dos.h"

namespace host::posix {

// The services of this process for dos::FileSystem::SetServices.
dos::HostServices DosServices();

// fsync of a file or directory by its host path; false when it failed.
bool SyncPath(const std::string& host_path);
// Whether process `pid` still runs (one of another user counts as running).
bool ProcessAlive(unsigned long pid);

}  // namespace host::posix
