// What every child the host starts gets from posix_spawn, whatever else its
// caller asks for.
#pragma once

#include <spawn.h>

#include <string>
#include <vector>

namespace host::posix {

// Initialises `attr` for a child in a process group of its own, so that
// ending the group ends whatever the child started, and with a clean signal
// state, whatever this process ignores or blocks. The caller destroys it.
void InitChildAttributes(posix_spawnattr_t* attr);
// The null-ended list of pointers into `texts` that posix_spawn takes for
// argv and envp; valid while `texts` is unchanged.
std::vector<char*> SpawnList(std::vector<std::string>& texts);

}  // namespace host::posix
