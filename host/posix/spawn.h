// What every child the host starts gets from posix_spawn, whatever else its
// caller asks for.
#pragma once

#include <spawn.h>
#include <sys/types.h>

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
// `words` (the program found on PATH when it has no "/") started with the
// environment `env`, in `cwd` when not empty, with these three descriptors
// as its standard input, output and error; -1 when it could not be.
pid_t SpawnWith(const std::vector<std::string>& words, const std::vector<std::string>& env,
                const std::string& cwd, int in_fd, int out_fd, int err_fd);
// `program` as an executable file: itself when it has a "/", else the first
// one of that name in PATH; "" when there is none.
std::string FindProgram(const std::string& program);

}  // namespace host::posix
