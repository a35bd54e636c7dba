#include "host/wine/cd_drive.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "host/wine/wine_files.h"
#include "host/wine/wine_tools.h"

namespace host::wine {

namespace {

constexpr char kDrivesKey[] = "HKLM\\Software\\Wine\\Drives";

// Runs Wine's reg.exe with `args`; its exit status, -1 when it did not run.
// Its output goes to `out` when given.
int RunReg(WineTools* tools, const fsys::path& prefix, std::vector<std::string> args,
           std::string* out) {
  int pipe_fds[2] = {-1, -1};
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return -1;
  args.insert(args.begin(), "reg");
  const pid_t pid = tools->StartProgram(args, prefix.string(), pipe_fds[1]);
  ::close(pipe_fds[1]);
  std::string text;
  char buffer[4096];
  ssize_t n;
  while ((n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR)) {
    if (n > 0) text.append(buffer, static_cast<size_t>(n));
  }
  ::close(pipe_fds[0]);
  if (pid < 0) return -1;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  if (out != nullptr) *out = text;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string Letter(char lower) { return std::string{lower, ':'}; }

}  // namespace

bool SetDriveTypes(WineTools* tools, const fsys::path& prefix,
                   const std::map<char, std::optional<std::string>>& values) {
  bool ok = true;
  for (const auto& [letter, value] : values) {
    if (value) {
      ok &= RunReg(tools, prefix,
                   {"add", kDrivesKey, "/v", Letter(letter), "/t", "REG_SZ", "/d", *value, "/f",
                    "/reg:64"},
                   nullptr) == 0;
    } else {
      // Deleting a value that is not there fails, and leaves what is wanted.
      RunReg(tools, prefix, {"delete", kDrivesKey, "/v", Letter(letter), "/f", "/reg:64"}, nullptr);
    }
  }
  return ok;
}

bool ReadDriveTypes(WineTools* tools, const fsys::path& prefix, const std::string& letters,
                    std::map<char, std::optional<std::string>>* values) {
  std::string out;
  // Status 1: the key does not exist, so no letter has a value.
  const int rc = RunReg(tools, prefix, {"query", kDrivesKey, "/reg:64"}, &out);
  if (rc != 0 && rc != 1) return false;
  for (char letter : letters) values->emplace(letter, std::nullopt);
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string name, type, data;
    words >> name >> type;
    std::getline(words >> std::ws, data);
    while (!data.empty() && (data.back() == '\r' || data.back() == ' ')) data.pop_back();
    if (name.size() != 2 || name[1] != ':' || type != "REG_SZ") continue;
    const char letter =
        static_cast<char>(name[0] >= 'A' && name[0] <= 'Z' ? name[0] - 'A' + 'a' : name[0]);
    if (values->count(letter) != 0) (*values)[letter] = data;
  }
  return true;
}

void CdDrives::Recover() {
  std::string state;
  if (!ReadFile(StatePath(), &state)) return;
  std::map<char, std::optional<std::string>> values;
  std::istringstream lines(state);
  std::string line;
  while (std::getline(lines, line)) {
    // "d:\t" and the value it had, or "d:-" when it had none.
    if (line.size() < 3 || line[1] != ':') continue;
    if (line[2] == '-') values[line[0]] = std::nullopt;
    if (line[2] == '\t') values[line[0]] = line.substr(3);
  }
  if (values.empty() || SetDriveTypes(tools_, prefix_, values)) RemoveDurably(StatePath());
}

bool CdDrives::Make(const std::string& letters, std::string* error) {
  std::string lower;
  for (char c : letters) lower += static_cast<char>(c - 'A' + 'a');
  made_ = lower;
  std::map<char, std::optional<std::string>> now;
  if (!ReadDriveTypes(tools_, prefix_, lower, &now)) {
    *error = "cannot read the drive types of the Wine prefix " + prefix_.string() +
             " (Wine's reg query failed)";
    return false;
  }
  std::map<char, std::optional<std::string>> wanted;
  std::string state;
  for (const auto& [letter, value] : now) {
    if (value && *value == "cdrom") continue;
    state += value ? Letter(letter) + "\t" + *value + "\n" : Letter(letter) + "-\n";
    wanted[letter] = "cdrom";
  }
  if (wanted.empty()) return true;
  // Recorded first, so that a kill during the change still finds it.
  if (!WriteDurably(StatePath(), state)) {
    *error = "cannot write " + StatePath().string() + ": " + std::strerror(errno);
    return false;
  }
  for (const auto& [letter, value] : now) {
    if (wanted.count(letter) != 0) before_[letter] = value;
  }
  if (!SetDriveTypes(tools_, prefix_, wanted)) {
    Restore();
    *error = "cannot make the CD drive a CD-ROM drive of the Wine prefix " + prefix_.string() +
             " (Wine's reg add failed)";
    return false;
  }
  return true;
}

void CdDrives::Restore() {
  if (before_.empty()) return;
  if (SetDriveTypes(tools_, prefix_, before_)) RemoveDurably(StatePath());
  before_.clear();
}

}  // namespace host::wine
