// The private state of a DOS file system and the helpers its files share:
// the drives and host mapping (dos_drives.cpp), handles, the opening of
// streams and replacement files (dos_files.cpp), directory search
// (dos_search.cpp).
#pragma once

#include <array>
#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "host/dos.h"
#include "host/dos/dos_path.h"
#include "host/dos/dos_stream.h"

namespace dos {

namespace fsys = std::filesystem;

constexpr std::size_t kChunk = 4096;
constexpr std::size_t kWholeFileFirstRead = 64 * 1024;
constexpr fsys::perms kNewFilePerms = fsys::perms::owner_read | fsys::perms::owner_write |
                                      fsys::perms::group_read | fsys::perms::others_read;

// An open handle. Unbuffered, like a DOS handle, so that a failed write is
// reported by the write that failed.
struct OpenHandle {
  std::FILE* file = nullptr;
  bool writable = false;
  std::string replacement;  // host path of a replacement being built, else empty
  std::string host_path;    // the file a reading handle reads
  std::string copied_from;  // for a replacement: the file being read when it began
};

// The state is also its streams' seam: they count against its budgets.
struct FileSystemState final : StreamSeam {
  DriveTable table;
  std::array<fsys::path, kDriveCount> roots;
  // Each root with its links resolved, found once when the drive is mapped
  // (or at first use, for a root that did not exist then).
  mutable std::array<std::string, kDriveCount> real_roots;
  // Host lookups until one fails with EIO; 0: no fault.
  mutable long long lookup_fault = 0;
  long long write_budget = -1;  // bytes until writes come up short; -1: no fault
  long long read_budget = -1;   // bytes until reads fail; -1: no fault
  std::string failing_open;     // host path whose opens for reading fail; empty: none
  std::map<int, OpenHandle> handles;
  std::set<Stream*> streams;
  HostServices services;
  // Host directories the installed claim has granted to this process.
  std::set<std::string> claimed;
  unsigned long long changes = 0;
  unsigned long replacement_counter = 0;
  std::mt19937_64 random{std::random_device{}()};
  // Host directories already cleared of other runs' replacement files.
  std::set<std::string> swept;
  int last_read_handle = -1;
  // The last file read by ReadKeptFile; generation 0: nothing is kept.
  struct KeptRead {
    std::string bytes;
    FileIdentity identity;
    unsigned long long changes = 0;  // `changes` when it was read
    unsigned long long generation = 0;
  } kept;

  ~FileSystemState();
  bool TakeReadByte() override;
  std::size_t WriteAllowance(std::size_t wanted) override;
  void Wrote(std::size_t n) override;
  void Closing(Stream* stream) override;
};

FileSystemState& StateOf(FileSystem& fs);
const FileSystemState& StateOf(const FileSystem& fs);
// The state of the installed file system.
FileSystemState& InstalledState();

// --- host mapping ---

struct Mapping {
  Resolved resolved;
  std::vector<std::string> host_names;  // spellings found, for a directory
  // For a file: its identity, where the look that found it gave one
  // (HostServices::look).
  std::optional<FileIdentity> identity;
};
// The one resolution of a call: every later step of the call (the read, the
// replacement, the permission check) works from its result. kError when the
// host failed to answer a lookup (anything but "no such file or directory").
Mapping MapPath(const FileSystemState& st, const char* path, bool allow_empty = false);
Resolved ResolvePath(const FileSystemState& st, const char* path);
// Where a write to `r` goes: an existing writable file or a new name in an
// existing directory.
std::optional<Resolved> WriteTarget(const Resolved& r);
// WriteTarget, once the drive it lies on is claimed for this process.
std::optional<Resolved> ClaimedWriteTarget(FileSystemState& st, const char* path);
std::optional<Resolved> ClaimedWriteTarget(FileSystemState& st, const Resolved& resolved);
// Asks the installed claim for the directory `host_dir` on `drive` before
// its first search or write, and then clears it of the replacement files of
// runs since gone.
bool ClaimDirectory(FileSystemState& st, int drive, const fsys::path& host_dir);
// The replacement files of runs since gone in `dir`, removed once per
// directory.
void SweepLeftovers(FileSystemState& st, const fsys::path& dir);
// Hands `path` to the Windows layer's held profile writes (see
// host/dos/file_events.h) before a service acts on it; `allow_empty` as for
// MapPath (a search's directory part).
void FlushHeldWrites(const FileSystemState& st, const char* path, bool allow_empty = false);
bool Exists(const fsys::path& p);
// True when `p` (which exists) lies under `root` once every link is resolved.
bool Inside(const fsys::path& root, const fsys::path& p);

// --- the fault seam ---

// Bytes that may still be written or read under `budget`.
std::size_t Allowance(long long budget, std::size_t wanted);
void Spend(long long& budget, std::size_t n);

// --- handles ---

// Ends a handle; its file is closed and, for a replacement, removed.
int DropHandle(FileSystemState& st, int number);

}  // namespace dos
