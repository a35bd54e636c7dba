// Wine's processes in the prefix: runway's helper there (wine_agent.h),
// whose start also warms the prefix's wineserver and which makes every
// registry call of the run, and the regedit files that earlier runs left in
// the prefix's TEMP directory.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

#include "host/wine/wine_agent.h"

namespace host::wine {

namespace fsys = std::filesystem;

// `program` is an executable file, found on PATH when it has no "/".
bool OnPath(const std::string& program);

class WineTools {
 public:
  // `runner` starts Wine (["wine"]); every process gets runway's
  // environment with WINEPREFIX set to `prefix`, and Wine's "fixme" lines
  // off unless WINEDEBUG says otherwise.
  WineTools(std::vector<std::string> runner, const fsys::path& prefix, fsys::path tool_dir);
  ~WineTools() { Cool(); }
  WineTools(const WineTools&) = delete;
  WineTools& operator=(const WineTools&) = delete;

  const std::vector<std::string>& runner() const { return runner_; }

  // Starts runway's helper `agent_file` in the prefix now, and with it the
  // prefix's wineserver; its error output, and its products' output, go to
  // `err_fd`. It stays until Cool, which waits for it to end.
  void Warm(const fsys::path& agent_file, int err_fd);
  void Cool();
  WineAgent& agent() { return agent_; }
  // The regedit files a killed run of an earlier runway left in the TEMP
  // directory go.
  void RemoveLeftovers();

 private:
  std::vector<std::string> runner_;
  std::vector<std::string> env_;
  fsys::path tool_dir_;  // the helper's directory, where regedit files were made
  WineAgent agent_;
};

}  // namespace host::wine
