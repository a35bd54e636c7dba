// What the rooms of the Win32 host tell one another: the user's setting for
// the end of the session, and the file changes that the saved registry state
// of the mapped WIN.INI keys follows.
#pragma once

#include <string>

namespace host::win32 {

// RUNWAY_END_WINDOWS=1: ExitWindows ends the user's Windows session, as the
// launcher's end of a run ended Windows under DOS. Otherwise only the
// launcher's own process ends.
bool EndWindowsRequested();

// Full Win32 paths. `target` has just been replaced by a copy of `source`.
void FileReplaced(const std::string& target, const std::string& source);
// `path`, `size` bytes long, is about to be deleted.
void FileRemoving(const std::string& path, unsigned long long size);
// A WIN.INI key is about to be written through the real profile call, which
// keeps the mapped sections in the registry: their earlier state is saved.
void ProfileWriting(const std::string& file, const char* section, const char* key);

}  // namespace host::win32
