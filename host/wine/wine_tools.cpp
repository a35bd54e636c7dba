#include "host/wine/wine_tools.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <utility>

#include "host/posix/spawn.h"
#include "host/wine/wine_files.h"

extern char** environ;

namespace host::wine {

namespace {

// Temporary regedit files, in the prefix's own TEMP directory.
constexpr char kToolFilePrefix[] = "runway-";

int OpenNull(int flags) { return ::open("/dev/null", flags | O_CLOEXEC); }

}  // namespace

bool OnPath(const std::string& program) { return !host::posix::FindProgram(program).empty(); }

WineTools::WineTools(std::vector<std::string> runner, const fsys::path& prefix, fsys::path tool_dir)
    : runner_(std::move(runner)), tool_dir_(std::move(tool_dir)) {
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::strncmp(*e, "WINEPREFIX=", 11) != 0) env_.push_back(*e);
  }
  env_.push_back("WINEPREFIX=" + prefix.string());
  // Wine's errors say why a product did not start; its "fixme" lines are
  // noise about what it does not implement.
  if (std::getenv("WINEDEBUG") == nullptr) env_.push_back("WINEDEBUG=fixme-all");
}

void WineTools::Cool() { agent_.Stop(); }

pid_t WineTools::StartProgram(const std::vector<std::string>& args, const std::string& cwd,
                              int out_fd) {
  std::vector<std::string> words = runner_;
  words.insert(words.end(), args.begin(), args.end());
  const int null_in = OpenNull(O_RDONLY);
  // In its own process group, with a clean signal state and only these
  // three descriptors.
  const pid_t pid = host::posix::SpawnWith(words, env_, cwd, null_in, out_fd, out_fd);
  if (null_in >= 0) ::close(null_in);
  return pid;
}

void WineTools::RemoveLeftovers() {
  std::error_code ec;
  for (fsys::directory_iterator it(tool_dir_, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.rfind(kToolFilePrefix, 0) == 0 && name.size() > 4 &&
        name.compare(name.size() - 4, 4, ".reg") == 0) {
      std::error_code rm;
      fsys::remove(it->path(), rm);
    }
  }
}

void WineTools::Warm(const fsys::path& agent_file, int err_fd) {
  std::vector<std::string> words = runner_;
  words.push_back(agent_file.string());
  agent_.Launch(words, env_, tool_dir_.string(), err_fd);
}

// Starts a Wine tool in the prefix with its output discarded.
pid_t WineTools::StartTool(const std::vector<std::string>& args) {
  const int null_out = OpenNull(O_WRONLY);
  const pid_t pid = StartProgram(args, tool_dir_.string(), null_out);
  if (null_out >= 0) ::close(null_out);
  return pid;
}

// The tool's exit status, -1 when it could not run or did not exit.
int WineTools::WaitTool(pid_t pid) {
  if (pid < 0) return -1;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string WineTools::ToolFile() {
  return std::string(kToolFilePrefix) + std::to_string(::getpid()) + "-" +
         std::to_string(++tool_files_) + ".reg";
}

bool WineTools::Import(const std::string& bytes) {
  const std::string name = ToolFile();
  const fsys::path file = tool_dir_ / name;
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << bytes;
    // The close writes what the stream still holds: a short file would be
    // imported as if whole.
    out.close();
    if (!out) {
      std::error_code ec;
      fsys::remove(file, ec);
      return false;
    }
  }
  const int rc = RunTool({"regedit", "/S", name});
  std::error_code ec;
  fsys::remove(file, ec);
  return rc == 0;
}

}  // namespace host::wine
