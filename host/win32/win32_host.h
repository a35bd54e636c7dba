// What the files of the Win32 host tell one another: the user's setting for
// the end of the session, and the file changes that the saved registry state
// of the mapped WIN.INI keys follows.
#pragma once

#include <string>

namespace host::win32 {

// The full Win32 path of `path`; "" when it has none within MAX_PATH.
std::string FullPath(const std::string& path);

// RUNWAY_END_WINDOWS=1: ExitWindows ends the user's Windows session, as the
// launcher's end of a run ended Windows under DOS. Otherwise only the
// launcher's own process ends.
bool EndWindowsRequested();

// Full Win32 paths. `target` has just been replaced by a copy of `source`.
// False when registry values saved for it could not be put back: the copy
// then counts as failed, and the backup it came from stays.
bool FileReplaced(const std::string& target, const std::string& source);
// A copy of `source` onto `target` failed and left `target` as it was (it
// cannot be written): registry values saved for it go back all the same.
void FileNotReplaced(const std::string& target, const std::string& source);
// `path`, `size` bytes long, is about to be deleted; false (the file stays)
// when the saved registry values that its deletion puts back could not be.
bool FileRemoving(const std::string& path, unsigned long long size);
// A WIN.INI key is about to be written through the real profile call, which
// keeps the mapped sections in the registry: their earlier state is saved.
// False when it could not be saved: the call must then change nothing.
bool ProfileWriting(const std::string& file, const char* section, const char* key);

// One launch per drive: called before this process first searches or writes
// `drive`. A drive that another launch holds ends this process with status 1,
// after a box that says so, before anything was written.
void ClaimDrive(int drive);
// A DOS program of its own (hostchk) shares the drives with a launch.
void LeaveDrivesUnguarded();

}  // namespace host::win32
