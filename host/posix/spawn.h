// What every child the host starts gets from posix_spawn, whatever else its
// caller asks for.
#pragma once

#include <spawn.h>

namespace host::posix {

// Initialises `attr` for a child in a process group of its own, so that
// ending the group ends whatever the child started, and with a clean signal
// state, whatever this process ignores or blocks. The caller destroys it.
void InitChildAttributes(posix_spawnattr_t* attr);

}  // namespace host::posix
