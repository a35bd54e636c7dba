// Why an operation failed, when the cause is the host's set-up rather than the
// program or its data: a drive that is not mapped, a directory that is
// missing, a read-only file, a product that cannot be found. The DOS services
// and WinExec note the cause where they see the failure; the Windows layer
// hands the note to the platform with the next message box, which is how the
// program reports that failure, and the platform shows it right after the box
// (a platform notes its own start failures, such as a runner not installed).
#pragma once

#include <string>

namespace host {

// What a failed operation needed of its DOS path.
enum class Need { kFileToRead, kFileToWrite, kDirectory };

// Hooks of the DOS services. A success withdraws the note of the last
// failure; that of a file that could not be written stays until the file is
// written or a box shows it.
void OperationSucceeded();
void OperationSucceeded(const char* path, Need need);
void OperationFailed(const char* path, Need need);
// A write that was put off and has now failed: noted as a file that could
// not be written, without taking the place of the note of whatever failed
// since the write was asked for.
void DeferredWriteFailed(const char* path);
// Either of the two, by `ok`, which it returns.
inline bool Noted(bool ok, const char* path, Need need) {
  if (ok) {
    OperationSucceeded(path, need);
  } else {
    OperationFailed(path, need);
  }
  return ok;
}
// A failed change of directory leaves relative names on that drive resolving
// elsewhere: later failures of such names say so.
void ChangeDirectoryResult(const char* path, bool changed);
// A directory search: one that found nothing in an existing directory is no
// failure of the set-up.
void SearchResult(const char* pattern, bool found);

// A directory the host itself chose, with the setting that names it, so that
// a missing one can be blamed on that setting (the Windows directory).
void NameDirectory(const char* dos_path, const char* setting);

// A cause found elsewhere (WinExec, the platform's product start).
void NoteFault(std::string text);
// The pending note, withdrawn; empty when there is none.
std::string TakeFault();
// Every note and every failed change of directory, withdrawn (a new session).
void ForgetFaults();

// True the first time `what` is asked about in this process, so that a
// fault met again and again is told once.
bool ReportOnce(const std::string& what);

// Why `path` cannot serve as `need` now, in one line naming the cause, the
// fix and the host path; empty when the cause is not the host's set-up.
std::string ExplainPath(const char* path, Need need);

}  // namespace host
