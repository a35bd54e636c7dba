// Wine's processes in the prefix: runway's helper there (wine_agent.h),
// whose start also warms the prefix's wineserver, and Wine's tools
// (regedit) with the files they read and write in the prefix's TEMP
// directory, and the leftovers of a killed run's tools.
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
  // The tool files a killed run left in the TEMP directory go.
  void RemoveLeftovers();

  // `args` run through Wine in `cwd`, standard output and error on `out_fd`.
  pid_t StartProgram(const std::vector<std::string>& args, const std::string& cwd, int out_fd);

  // regedit imports `bytes`; false when it could not.
  bool Import(const std::string& bytes);

 private:
  pid_t StartTool(const std::vector<std::string>& args);
  static int WaitTool(pid_t pid);
  int RunTool(const std::vector<std::string>& args) { return WaitTool(StartTool(args)); }
  std::string ToolFile();

  std::vector<std::string> runner_;
  std::vector<std::string> env_;
  fsys::path tool_dir_;  // where regedit files are made
  WineAgent agent_;
  unsigned tool_files_ = 0;
};

}  // namespace host::wine
