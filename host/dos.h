// DOS drives and files: drive letters, each drive with its own current
// directory, 8.3 names matched without regard to case. The free functions
// below are the C-runtime style services the programs call.
//
// Two hosts implement them, and differ only here:
// - Linux (host/dos/): drives are host directories named by the
//   RUNWAY_DRIVE_<L> variables, in the FileSystem installed with Use(); a
//   host entry without an 8.3 name is invisible; what the machine must do
//   (drive claims, syncs, whether a process runs) comes through the
//   HostServices that the platform's entry installs.
// - Win32 (host/win32/dos_win32.cpp): drives are the machine's logical
//   drives with the current directories the C runtime keeps, so a FileSystem
//   holds no drive table there and Use() does not exist; a search sees only
//   normal files with 8.3 names.
// Both share the text rules of streams (host/dos/dos_stream.*), the DOS path
// rules (host/dos/dos_path.*) and the names of replacement files with the test
// of which are leftovers (host/dos/replacement_names.*). The console key read
// is a seam of its own (host/console.h); the fault hooks of tests are in
// host/test_hooks.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace dos {

// The drive a letter names, in either case (0 = A); -1 for any other byte.
// Every drive letter of a path or an argument is read through this.
int DriveFromLetter(char letter);

// Where a DOS path leads on the host.
struct Resolved {
  enum class Status {
    kFile,       // an existing file (host_path set)
    kDirectory,  // an existing directory (host_path set)
    kNoFile,     // the directory exists but not the name (host_path = where it would be created)
    kNoPath,     // a directory on the way does not exist
    kBadName,    // no such drive, an invalid 8.3 name, or an empty name
    kError,      // the host failed to answer a lookup: nothing is known of the path
  };
  Status status = Status::kBadName;
  std::string host_path;
  int drive = -1;
  bool read_only = false;  // kFile, kDirectory: the entry lacks its owner's write permission
};

// What the DOS layer needs of the machine beyond standard C++, installed by
// the platform's entry (host/posix/dos_services.h). A file system without
// them guards no drive, syncs nothing, and takes every process that named a
// replacement file for one still running.
// What the host tells of an existing file, so that a read kept in memory is
// known to be still the file's: any change of it by any process moves one of
// these (a change of its times or size, or a new file under its name).
struct FileIdentity {
  unsigned long long device = 0;
  unsigned long long inode = 0;
  unsigned long long size = 0;
  long long modified_ns = 0;  // since the epoch of the system clock
  long long changed_ns = 0;   // the status change time, which no one can set
  bool operator==(const FileIdentity&) const = default;
};

// One look at a host entry (HostServices::look).
struct HostEntry {
  enum class Kind { kMissing, kFile, kDirectory, kLink, kOther, kError };
  Kind kind = Kind::kError;
  int error = 0;          // kMissing, kError: the host's error number (errno)
  unsigned mode = 0;      // permission bits, as the host gives them (0644)
  FileIdentity identity;  // kFile
};

struct HostServices {
  // Called before the first search or write in a directory, with the drive
  // it lies on and its host path; false refuses that operation, which then
  // fails. What is claimed is the directory itself, whatever letter reaches
  // it.
  std::function<bool(int drive, const std::string& host_dir)> claim_directory;
  // The DOS path of a directory whose files runs on every hard drive share
  // (the Windows directory): claimed before the first other directory this
  // process claims, so that a run refused there has written nothing
  // anywhere. Empty: none.
  std::string shared_directory;
  // Puts a file's data, or a directory's entries, on the disk; false when that
  // failed.
  std::function<bool(const std::string& host_path)> sync;
  // Puts what was written through `file`, still open, on the disk; false when
  // that failed. It spares a durable replacement the reopen of its file that
  // `sync` would need; without it, `sync` of `host_path` does the same.
  std::function<bool(std::FILE* file, const std::string& host_path)> sync_file;
  // This process, and whether the process `pid` still runs.
  unsigned long process_id = 0;
  std::function<bool(unsigned long pid)> process_alive;
  // The identity of the existing file at `host_path`; false when it cannot
  // be told. Without it, or `look`, no read is kept in memory.
  std::function<bool(const std::string& host_path, FileIdentity* identity)> identify;
  // The entry at `host_path` without following a link, for the walk that
  // resolves a DOS path: one look gives its kind, its permission bits and, for
  // a regular file, its identity, so that a kept read needs no look of its
  // own. Without it the walk asks the standard library.
  std::function<HostEntry(const std::string& host_path)> look;
};

struct FileSystemState;

class FileSystem {
 public:
  // `drives` maps letters 'A'..'Z' to existing host directories.
  explicit FileSystem(std::map<char, std::string> drives);
  // From the host contract's RUNWAY_DRIVE_<L> variables (host/contract.h).
  static std::unique_ptr<FileSystem> FromEnvironment();
  ~FileSystem();

  FileSystem(const FileSystem&) = delete;
  FileSystem& operator=(const FileSystem&) = delete;

  // Resolution of a DOS path: optional drive, "\" or "/" separators, "." and
  // "..", never above the root, 8.3 lookup with an exact match first.
  Resolved Resolve(const char* path) const;
  // Canonical DOS form "C:\DIR\NAME" of a path, without touching the disk
  // beyond the drive table; empty when the drive does not exist.
  std::string Canonical(const char* path) const;

  int current_drive() const;  // 0 = A
  bool drive_mapped(int drive) const;
  // The host directory that stands for `drive`; empty when it is not mapped.
  std::string host_root(int drive) const;
  // The current directory of `drive`, as "\DIR\SUB" ("\" at the root).
  std::string current_dir(int drive) const;
  std::string current_host_dir() const;

  void SetDisk(int drive);
  int ChDir(const char* path);

  void SetServices(HostServices services);
  // The changes this process has made on the drives: files created,
  // truncated, written, renamed or removed.
  unsigned long long changes() const;

 private:
  friend FileSystemState& StateOf(FileSystem& fs);
  friend const FileSystemState& StateOf(const FileSystem& fs);
  std::unique_ptr<FileSystemState> state_;
};

// The file system the free functions act on. Use(nullptr) goes back to the
// default built from the environment.
void Use(FileSystem* fs);
FileSystem& Current();

// Selecting an unmapped drive changes nothing.
void SetDisk(int drive);
int GetDisk();
// Changes the current directory of the drive the path names (else of the
// current drive); 0 or -1.
int ChDir(const char* path);

// Existence (mode 0) or write permission (mode 2); 0 or -1.
int Access(const char* path, int mode);
// The attributes of a file or directory, as DOS's function 43h gives them: 0
// with `*attributes` set (0x01 read-only, 0x10 directory), else the error: 2
// when the directory is there but not the name, 3 when a directory on the way
// is not, 5 when no file can have the path (no such drive, a name that is not
// 8.3), 31 when the machine could not answer a lookup.
int GetFileAttr(const char* path, unsigned* attributes);
// Removes a file; 0 or -1. Where the machine can sync, the removal is on the
// disk when it returns.
int Unlink(const char* path);

// The program's own line on why the operation before its next message box
// failed and what the user can do, shown right after that box. A cause the
// DOS services noted for that operation follows it on the same line.
void NoteForNextBox(const char* text);

// Directory search over normal files (read-only ones included). The matches
// are a snapshot taken by FindFirst, so deleting the entry just found does not
// disturb the search.
struct FindData {
  char name[13] = {};  // 8.3 name as the host spells it, without directory
  uint32_t size = 0;
  // The search met an I/O error (a directory read or an entry's status), not
  // just the end of the matches: there may be matches it did not deliver.
  bool failed = false;
  std::vector<std::pair<std::string, uint32_t>> pending;
};
// 0, or -1 at the end of the matches and on an error (then `failed` is set).
int FindFirst(const char* pattern, FindData* data, int attrib);
int FindNext(FindData* data);
// DOS wildcard match of an 8.3 name against a pattern such as "*.INI".
bool WildcardMatch(const char* pattern, const char* name);

// Streams. Modes: "r"/"rt" text read, "rb" binary read, "w"/"wt"/"w+t" text
// create-or-truncate, "wb"/"w+b" binary create-or-truncate. Text reading drops
// every carriage return and ends the data at byte 0x1A; text writing stores
// "\n" as CR LF.
struct Stream;
Stream* FOpen(const char* path, const char* mode);
size_t FRead(void* buffer, size_t size, size_t count, Stream* stream);
// Reads up to n - 1 bytes, stopping after a line feed (kept), and terminates
// them. Returns the number of bytes stored (a line may hold zero bytes, so
// the length, not strlen, tells how much was read), or -1 at the end.
int FGetLine(char* buffer, int n, Stream* stream);
size_t FWrite(const void* buffer, size_t size, size_t count, Stream* stream);
int FPuts(const char* text, Stream* stream);  // 0 or -1
int FClose(Stream* stream);                   // 0 or -1

// Handles, binary. kOpenRead: an existing file for reading; kOpenCreate: a
// file created or truncated for reading and writing. Result -1 on failure.
constexpr int kOpenRead = 0;
constexpr int kOpenCreate = 1;
int Open(const char* path, int mode);
int Read(int handle, void* buffer, unsigned count);         // count, 0 at end, -1
int Write(int handle, const void* buffer, unsigned count);  // count written
int Close(int handle);                                      // 0 or -1

// Whole-file helpers for the profile functions. ReplaceFile writes `bytes` to
// a new file beside `path` and renames it over `path`, keeping the old file's
// permission bits; it refuses a read-only file and never creates directories.
bool ReadWholeFile(const char* path, std::string* bytes);
bool ReplaceFile(const char* path, const std::string& bytes);

// Building a file's replacement beside it, so that a failure half-way never
// leaves a partial file at `path`. OpenReplacement gives a handle to a new
// file in the directory of `path` under a name DOS never lists and no other
// process or attempt uses; it fails (-1) when that directory is missing or an
// existing `path` is read-only. Replacement files that runs since gone left in
// that directory are removed on the way. CommitReplacement closes the handle
// and renames the new file over `path` (keeping an existing file's permission
// bits); CommitReplacementDurably also puts the new file on the disk before
// the rename and the directory entry after it, so that a power cut leaves
// either the old file or the whole new one; AbandonReplacement closes and
// removes it. All three end the handle.
int OpenReplacement(const char* path);
int CommitReplacementDurably(int handle, const char* path);  // 0 or -1
void AbandonReplacement(int handle);

}  // namespace dos

// A DOS program's own entry, called by the host's main with the command line
// as DOS hands it to main.
int DosMain(int argc, char** argv);
