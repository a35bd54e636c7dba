// Where a user's CD mounts live and how a run's entries there are named:
// read by the sweep of dead runs' mounts and by runway's entry, which loads
// the image module for that sweep only when some entry needs it. Header only:
// it needs neither libcdio nor FUSE.
#pragma once

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace host::cdimage {

// The directories that may hold this user's mounts, looked for, not made.
inline std::vector<std::string> MountBases() {
  std::vector<std::string> bases = {"/tmp/runway-cd-" + std::to_string(::getuid())};
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && runtime[0] == '/')
    bases.push_back(std::string(runtime) + "/runway-cd");
  return bases;
}

// The process id of the run that made entry `name` (a mount point
// PID-LETTER, or PID-LETTER.cue); 0 when the name is none of a run's.
inline long EntryRun(std::string_view name, bool* cue) {
  const size_t dash = name.find('-');
  *cue = dash != std::string_view::npos && name.size() == dash + 6 &&
         name.compare(dash + 2, 4, ".cue") == 0;
  if (dash == std::string_view::npos || dash == 0 || (name.size() != dash + 2 && !*cue)) return 0;
  long pid = 0;
  for (size_t i = 0; i < dash; ++i) {
    if (name[i] < '0' || name[i] > '9' || pid > 99999999) return 0;
    pid = pid * 10 + (name[i] - '0');
  }
  return pid;
}

// Whether run `pid` is gone. This process's own id names an earlier
// process's entry, which is gone too.
inline bool RunIsGone(long pid) {
  return pid == ::getpid() || (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH);
}

}  // namespace host::cdimage
