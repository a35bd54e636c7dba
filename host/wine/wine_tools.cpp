#include "host/wine/wine_tools.h"

#include <cstdlib>
#include <cstring>
#include <utility>

#include "host/posix/spawn.h"
#include "host/wine/wine_files.h"

extern char** environ;

namespace host::wine {

namespace {

// Temporary regedit files, in the prefix's own TEMP directory.
constexpr char kToolFilePrefix[] = "runway-";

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

}  // namespace host::wine
