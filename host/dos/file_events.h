// What the DOS and profile layers tell an observer about files they change,
// so that a platform can keep something of its own in step with them (the
// Wine prefix keeps its registry in step with WIN.INI). No observer is
// installed by default, and then nothing is reported.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace host {

class FileEvents {
 public:
  virtual ~FileEvents() = default;
  // `host_path` has just been replaced as a whole. `copied_from` is the host
  // path of the file that was open for reading when the replacement began
  // (the source of a copy), else empty. False when what the observer keeps
  // in step could not follow: the replacement then reports a failure, so
  // that a caller keeps what it would delete after a success.
  virtual bool Replaced(const std::string& host_path, const std::string& copied_from) = 0;
  // `host_path`, `size` bytes long, is about to be deleted. False when what
  // the observer keeps in step could not follow: the file then stays and
  // the deletion fails.
  virtual bool Removing(const std::string& host_path, uintmax_t size) = 0;
  // A profile write of `key` (null: the whole section) in `section` has been
  // handled; `content` is the file's content afterwards.
  virtual void ProfileWritten(const std::string& host_path, const char* section, const char* key,
                              std::string_view content) = 0;
};

void SetFileEvents(FileEvents* events);
FileEvents* CurrentFileEvents();

// Profile writes that the Windows layer holds in memory and has not yet put
// in their files. Each DOS service that takes a path hands it here before it
// acts, so that whatever opens, copies, lists, tests or removes a file sees
// what those writes made of it.
class PendingWrites {
 public:
  virtual ~PendingWrites() = default;
  // False while nothing is held: the DOS services then skip the look-up.
  virtual bool Holding() const = 0;
  // Puts in place the writes held for `host_path`: a file, a name where a
  // file would be created, or a directory (then those of every file in it).
  virtual void Flush(const std::string& host_path) = 0;
};

void SetPendingWrites(PendingWrites* pending);
PendingWrites* CurrentPendingWrites();

}  // namespace host
