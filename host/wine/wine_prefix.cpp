#include "host/wine/wine_prefix.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <thread>
#include <utility>

#include "host/dos.h"
#include "host/dos/dos_path.h"
#include "host/hex.h"
#include "host/posix/dos_services.h"
#include "host/posix/spawn.h"
#include "host/profile/profile.h"
#include "host/profile/profile_blanks.h"
#include "host/registry/registry_state.h"
#include "host/registry/registry_sync.h"
#include "host/wine/wine_registry.h"

extern char** environ;

namespace host::posix {

namespace fsys = std::filesystem;

namespace {

// In the prefix: the drive links this run made, so that a later start can
// remove them after a killed run.
constexpr char kLinkState[] = ".runway-links";
// Temporary regedit files, in the prefix's own TEMP directory.
constexpr char kToolFilePrefix[] = "runway-";

bool ReadFile(const fsys::path& p, std::string* out) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return false;
  std::ostringstream ss;
  ss << in.rdbuf();
  *out = ss.str();
  return true;
}

// `bytes` at `p` by way of a new file, synced before and after the rename,
// so that a kill at any moment leaves the old file or the new one.
bool WriteDurably(const fsys::path& p, const std::string& bytes) {
  const fsys::path temp = p.string() + ".new";
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  const bool ok = done == bytes.size() && ::fsync(fd) == 0;
  ::close(fd);
  if (!ok || ::rename(temp.c_str(), p.c_str()) != 0) {
    ::unlink(temp.c_str());
    return false;
  }
  SyncPath(p.parent_path().string());
  return true;
}

void RemoveDurably(const fsys::path& p) {
  if (::unlink(p.c_str()) == 0) SyncPath(p.parent_path().string());
}

fsys::path Canonical(const fsys::path& p) {
  std::error_code ec;
  fsys::path c = fsys::canonical(p, ec);
  return ec ? fsys::path() : c;
}

// The directory a dosdevices entry leads to, resolved; empty when none.
fsys::path LinkDirectory(const fsys::path& link) {
  std::error_code ec;
  if (!fsys::is_symlink(fsys::symlink_status(link, ec))) return {};
  if (!fsys::is_directory(link, ec)) return {};
  return Canonical(link);
}

bool OnPath(const std::string& program) {
  if (program.find('/') != std::string::npos) return ::access(program.c_str(), X_OK) == 0;
  const char* path = std::getenv("PATH");
  std::istringstream dirs(path != nullptr ? path : "");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    const std::string candidate = (dir.empty() ? "." : dir) + "/" + program;
    struct stat st {};
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        ::access(candidate.c_str(), X_OK) == 0) {
      return true;
    }
  }
  return false;
}

int OpenNull(int flags) { return ::open("/dev/null", flags | O_CLOEXEC); }

// A Wine process in its own process group, with a clean signal state and
// only the three descriptors given.
pid_t Spawn(const std::vector<std::string>& words, const std::vector<std::string>& env,
            const std::string& cwd, int in_fd, int out_fd, int err_fd) {
  std::vector<std::string> argv_text = words;
  std::vector<char*> argv = SpawnList(argv_text);
  std::vector<std::string> env_text = env;
  std::vector<char*> envp = SpawnList(env_text);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  InitChildAttributes(&attr);
  posix_spawn_file_actions_adddup2(&actions, in_fd, 0);
  posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
  posix_spawn_file_actions_adddup2(&actions, err_fd, 2);
  if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  pid_t pid = -1;
  const int err = posix_spawnp(&pid, argv[0], &actions, &attr, argv.data(), envp.data());
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  return err == 0 ? pid : -1;
}

// Passes the products' output on to runway's standard error.
// The products write into pipes of their own, so that whatever Wine leaves
// running after them holds those pipes and never runway's descriptors: a
// reader of runway's output sees its end when runway exits.
class Relay {
 public:
  ~Relay() { Stop(); }

  void Add(int from, int to) {
    std::lock_guard<std::mutex> lock(mutex_);
    ::fcntl(from, F_SETFL, ::fcntl(from, F_GETFL) | O_NONBLOCK);
    routes_.emplace_back(from, to);
    if (!thread_.joinable()) {
      if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) wake_[0] = wake_[1] = -1;
      thread_ = std::thread([this] { Loop(); });
    } else {
      Wake();
    }
  }

  // Passes on what the pipes hold now and stops.
  void Stop() {
    if (!thread_.joinable()) return;
    stopping_ = true;
    Wake();
    thread_.join();
    for (int fd : wake_) {
      if (fd >= 0) ::close(fd);
    }
    for (auto& [from, to] : routes_) ::close(from);
    routes_.clear();
  }

 private:
  void Wake() {
    if (wake_[1] >= 0) {
      const char b = 0;
      ssize_t ignored = ::write(wake_[1], &b, 1);
      (void)ignored;
    }
  }

  // False at the end of `from`.
  static bool Pass(int from, int to) {
    char buf[4096];
    for (;;) {
      const ssize_t n = ::read(from, buf, sizeof buf);
      if (n > 0) {
        ssize_t done = 0;
        while (done < n) {
          const ssize_t w = ::write(to, buf + done, static_cast<size_t>(n - done));
          if (w < 0 && errno == EINTR) continue;
          if (w <= 0) break;  // a reader that has gone loses the output, never the run
          done += w;
        }
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
  }

  void Loop() {
    for (;;) {
      std::vector<pollfd> fds;
      std::vector<std::pair<int, int>> routes;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        routes = routes_;
      }
      fds.push_back({wake_[0], POLLIN, 0});
      for (auto& [from, to] : routes) fds.push_back({from, POLLIN, 0});
      // Read once a pass: a stop that comes during it gets a whole pass more,
      // so output written before the stop is never left in a pipe.
      const bool last = stopping_;
      ::poll(fds.data(), fds.size(), last ? 0 : 1000);
      if (wake_[0] >= 0) {
        char drain[64];
        while (::read(wake_[0], drain, sizeof drain) > 0) {
        }
      }
      std::vector<int> ended;
      for (size_t i = 0; i < routes.size(); ++i) {
        if ((fds[i + 1].revents & (POLLIN | POLLHUP | POLLERR)) != 0 || last) {
          if (!Pass(routes[i].first, routes[i].second)) ended.push_back(routes[i].first);
        }
      }
      {
        std::lock_guard<std::mutex> lock(mutex_);
        for (int fd : ended) {
          for (auto it = routes_.begin(); it != routes_.end(); ++it) {
            if (it->first == fd) {
              ::close(fd);
              routes_.erase(it);
              break;
            }
          }
        }
      }
      if (last) return;
    }
  }

  std::mutex mutex_;
  std::vector<std::pair<int, int>> routes_;
  std::thread thread_;
  int wake_[2] = {-1, -1};
  std::atomic<bool> stopping_{false};
};

bool IsAscii(const std::string& s) {
  for (unsigned char c : s) {
    if (c >= 0x80) return false;
  }
  return true;
}

// An ANSI name as the export spells it, for names of the Latin-1 range.
std::string Latin1ToUtf8(const std::string& s) {
  std::string out;
  for (unsigned char c : s) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// The drive table of a run on `prefix`: its dosdevices/ drives and the
// contract's, with the links the contract's need; false and `error` when a
// contract drive cannot be had without changing a drive of the prefix.
bool PlanDrives(const fsys::path& prefix, const HostContract& contract,
                std::map<char, std::string>* drives, std::map<char, fsys::path>* links,
                std::string* error) {
  std::error_code ec;
  std::map<char, fsys::path> prefix_drives;
  for (fsys::directory_iterator it(prefix / "dosdevices", ec), end; !ec && it != end;
       it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // "d:" is a drive; "d::" its raw device, "com1" and the like are ports.
    if (name.size() != 2 || name[1] != ':' || name[0] < 'a' || name[0] > 'z') continue;
    const fsys::path dir = LinkDirectory(it->path());
    if (dir.empty()) continue;
    prefix_drives[name[0]] = dir;
    (*drives)[static_cast<char>(name[0] - 'a' + 'A')] = dir.string();
  }

  for (const auto& [letter, value] : contract.drives) {
    const std::string var = std::string("RUNWAY_DRIVE_") + letter;
    const fsys::path dir = Canonical(value);
    if (dir.empty() || !fsys::is_directory(dir, ec)) {
      *error = var + ": " + value + " is not a directory";
      return false;
    }
    const char lower = static_cast<char>(letter - 'A' + 'a');
    const fsys::path link = prefix / "dosdevices" / std::string{lower, ':'};
    auto known = prefix_drives.find(lower);
    if (known != prefix_drives.end()) {
      if (known->second != dir) {
        *error = var + " is " + dir.string() + ", but the Wine prefix has drive " + letter +
                 ": as " + known->second.string() + " (" + link.string() +
                 "); runway never changes a drive of the prefix";
        return false;
      }
    } else if (fsys::exists(fsys::symlink_status(link, ec))) {
      *error = var + " is " + dir.string() + ", but " + link.string() +
               " exists and is no drive link to it; runway never replaces it";
      return false;
    } else {
      (*links)[lower] = dir;
    }
    (*drives)[letter] = dir.string();
  }

  return true;
}

}  // namespace

using host::registry::Note;
using host::registry::SavedValue;
using host::registry::ValueName;

struct WinePrefix::Impl : host::registry::SyncHost {
  struct Write {
    std::string key;
    std::string name;
    bool remove = false;
    std::string value;
  };

  fsys::path prefix;
  fsys::path windows_dir;  // drive_c/windows, resolved
  fsys::path tool_dir;     // where regedit files are made
  std::vector<std::string> runner;
  std::vector<std::string> env;
  wine::IniMapping mapping;
  std::unique_ptr<dos::FileSystem> files;
  std::map<char, fsys::path> links_made;  // lower-case letter -> target
  fsys::path work_made;                   // the hard drive's \LNCHTMP, made for the run

  int warm_pipe = -1;  // its standard input: it ends when this closes
  Relay relay;
  bool ended = false;
  unsigned tool_files = 0;

  host::registry::RegistrySync sync{this};
  std::vector<Write> pending;  // written to WIN.INI, not yet to the registry
  bool warned_no_backup = false;

  static void Say(const std::string& text) {
    const std::string line = "runway: " + text + "\n";
    ssize_t ignored = ::write(2, line.data(), line.size());
    (void)ignored;
  }

  fsys::path LinkStatePath() const { return prefix / kLinkState; }

  void RecoverLinks() {
    std::ifstream in(LinkStatePath());
    if (!in) return;
    std::string line;
    while (std::getline(in, line)) {
      const size_t tab = line.find('\t');
      if (line.rfind("+dir\t", 0) == 0) {
        // Still holding a killed run's backups: it stays runway's to remove.
        std::error_code ec;
        const fsys::path dir = line.substr(tab + 1);
        if (fsys::is_directory(dir, ec) && !fsys::remove(dir, ec)) work_made = dir;
        continue;
      }
      if (tab != 2 || line[1] != ':') continue;
      const fsys::path link = prefix / "dosdevices" / line.substr(0, 2);
      std::error_code ec;
      if (fsys::is_symlink(fsys::symlink_status(link, ec)) &&
          fsys::read_symlink(link, ec).string() == line.substr(tab + 1)) {
        fsys::remove(link, ec);
      }
    }
    in.close();
    // A start refused after this must still leave the record of a work
    // directory that stays runway's, or the next start would take it for the
    // prefix's own.
    if (work_made.empty() || !WriteDurably(LinkStatePath(), "+dir\t" + work_made.string() + "\n"))
      RemoveDurably(LinkStatePath());
  }

  void RemoveToolLeftovers() {
    std::error_code ec;
    for (fsys::directory_iterator it(tool_dir, ec), end; !ec && it != end; it.increment(ec)) {
      const std::string name = it->path().filename().string();
      if (name.rfind(kToolFilePrefix, 0) == 0 && name.size() > 4 &&
          name.compare(name.size() - 4, 4, ".reg") == 0) {
        std::error_code rm;
        fsys::remove(it->path(), rm);
      }
    }
  }

  // The work directory \LNCHTMP belongs to a disc's installation on the
  // hard drive, as the Windows directory does; a prefix that has none gets
  // it for the run.
  void PlanWorkDirectory() {
    if (!work_made.empty()) return;
    const fsys::path drive_c = prefix / "drive_c";
    std::error_code ec;
    for (fsys::directory_iterator it(drive_c, ec), end; !ec && it != end; it.increment(ec)) {
      if (dos::UpperCopy(it->path().filename().string()) == "LNCHTMP") return;
    }
    if (fsys::is_directory(drive_c, ec)) work_made = drive_c / "LNCHTMP";
  }

  bool MakeLinks(std::string* error) {
    PlanWorkDirectory();
    if (links_made.empty() && work_made.empty()) {
      RemoveDurably(LinkStatePath());
      return true;
    }
    std::string state;
    for (const auto& [letter, target] : links_made) {
      state += std::string{letter, ':'} + "\t" + target.string() + "\n";
    }
    if (!work_made.empty()) state += "+dir\t" + work_made.string() + "\n";
    // Recorded first: a kill between the record and the link leaves a record
    // of a link that was never made, which the recovery skips.
    if (!WriteDurably(LinkStatePath(), state)) {
      *error = "cannot write " + LinkStatePath().string() + ": " + std::strerror(errno);
      links_made.clear();
      return false;
    }
    for (auto it = links_made.begin(); it != links_made.end(); ++it) {
      const fsys::path link = prefix / "dosdevices" / std::string{it->first, ':'};
      std::error_code ec;
      fsys::create_directory_symlink(it->second, link, ec);
      if (ec) {
        *error =
            "cannot link " + link.string() + " to " + it->second.string() + ": " + ec.message();
        links_made.erase(it, links_made.end());
        RemoveLinks();
        return false;
      }
    }
    SyncPath((prefix / "dosdevices").string());
    std::error_code ec;
    if (!work_made.empty()) fsys::create_directory(work_made, ec);
    return true;
  }

  void RemoveLinks() {
    for (const auto& [letter, target] : links_made) {
      const fsys::path link = prefix / "dosdevices" / std::string{letter, ':'};
      std::error_code ec;
      if (fsys::read_symlink(link, ec) == target) fsys::remove(link, ec);
    }
    links_made.clear();
    SyncPath((prefix / "dosdevices").string());
    // Only when empty: backups left in it wait for the next start.
    std::error_code ec;
    if (!work_made.empty() && fsys::is_directory(work_made, ec) && !fsys::remove(work_made, ec)) {
      return;
    }
    RemoveDurably(LinkStatePath());
  }

  // The prefix's wineserver and Wine's own helper processes, started now
  // with no descriptor of runway's, so that the product later starts
  // without Wine's cold start. A command interpreter that reads a pipe only
  // runway holds keeps them alive until runway ends, however it ends.
  void Warm() {
    int in[2];
    if (::pipe2(in, O_CLOEXEC) != 0) return;
    const int null_out = OpenNull(O_WRONLY);
    std::vector<std::string> words = runner;
    words.push_back("cmd.exe");
    const pid_t pid = Spawn(words, env, tool_dir.string(), in[0], null_out, null_out);
    ::close(in[0]);
    if (null_out >= 0) ::close(null_out);
    if (pid < 0) {
      ::close(in[1]);
      return;
    }
    warm_pipe = in[1];
  }

  // Starts a Wine tool in the prefix with its output discarded.
  pid_t StartTool(const std::vector<std::string>& args) {
    std::vector<std::string> words = runner;
    words.insert(words.end(), args.begin(), args.end());
    const int null_in = OpenNull(O_RDONLY);
    const int null_out = OpenNull(O_WRONLY);
    const pid_t pid = Spawn(words, env, tool_dir.string(), null_in, null_out, null_out);
    if (null_in >= 0) ::close(null_in);
    if (null_out >= 0) ::close(null_out);
    return pid;
  }

  // The tool's exit status, -1 when it could not run or did not exit.
  static int WaitTool(pid_t pid) {
    if (pid < 0) return -1;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
      if (errno != EINTR) return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  int RunTool(const std::vector<std::string>& args) { return WaitTool(StartTool(args)); }

  std::string ToolFile() {
    return std::string(kToolFilePrefix) + std::to_string(::getpid()) + "-" +
           std::to_string(++tool_files) + ".reg";
  }

  bool Import(const std::string& bytes) {
    const std::string name = ToolFile();
    const fsys::path file = tool_dir / name;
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

  // Each key as regedit exports it (UTF-8), "" for a key that does not
  // exist (regedit then succeeds without writing a file). False when an
  // export failed: what the key held is unknown then. The exports run side
  // by side: each is a Wine process start.
  bool Export(const std::vector<std::string>& keys, std::map<std::string, std::string>* texts) {
    std::vector<std::pair<std::string, pid_t>> running;
    for (const std::string& key : keys) {
      const std::string name = ToolFile();
      running.emplace_back(name, StartTool({"regedit", "/E", name, key}));
    }
    bool ok = true;
    for (size_t i = 0; i < keys.size(); ++i) {
      const fsys::path file = tool_dir / running[i].first;
      std::string bytes;
      if (WaitTool(running[i].second) != 0) ok = false;
      (*texts)[keys[i]] = ReadFile(file, &bytes) ? wine::Utf16LeToUtf8(bytes) : "";
      std::error_code ec;
      fsys::remove(file, ec);
    }
    return ok;
  }

  bool IsLiveWinIni(const fsys::path& p) const {
    if (p.empty() || dos::UpperCopy(p.filename().string()) != "WIN.INI") return false;
    return Canonical(p.parent_path()) == windows_dir;
  }

  // The WIN.INI of `dir`, under any spelling.
  static std::optional<fsys::path> FindIn(const fsys::path& dir) {
    std::error_code ec;
    if (dir.empty()) return std::nullopt;
    for (fsys::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
      if (dos::UpperCopy(it->path().filename().string()) == "WIN.INI") return it->path();
    }
    return std::nullopt;
  }

  // The registry's side of the saved state, through regedit.
  bool ReadValues(const std::vector<ValueName>& names, std::vector<SavedValue>* values) override {
    std::vector<std::string> keys;
    for (const ValueName& n : names) {
      bool listed = false;
      for (const std::string& k : keys)
        listed = listed || dos::UpperCopy(k) == dos::UpperCopy(n.key);
      if (!listed) keys.push_back(n.key);
    }
    std::map<std::string, std::string> exports;
    if (!Export(keys, &exports)) return false;
    for (const ValueName& n : names) {
      std::string exported;
      for (const auto& [k, text] : exports) {
        if (dos::UpperCopy(k) == dos::UpperCopy(n.key)) exported = text;
      }
      SavedValue v;
      v.key = n.key;
      v.name = n.name;
      v.present = wine::FindExportedValue(exported, n.key, Latin1ToUtf8(n.name), &v.lines);
      values->push_back(std::move(v));
    }
    return true;
  }

  // The saved lines are UTF-8 and go back in a Unicode file; the removal of
  // a value whose ANSI name is not ASCII goes in an ANSI one, where regedit
  // reads the name as the profile write spelled it.
  bool WriteValues(const std::vector<SavedValue>& values) override {
    std::map<std::string, std::string> by_key;  // upper-case key -> text
    std::map<std::string, std::string> key_names;
    std::string ansi_removals;
    for (const SavedValue& v : values) {
      const std::string k = dos::UpperCopy(v.key);
      key_names.emplace(k, v.key);
      if (v.present) {
        by_key[k] += v.lines;
      } else if (IsAscii(v.name)) {
        by_key[k] +=
            (v.name.empty() ? std::string("@") : "\"" + wine::QuoteRegString(v.name) + "\"") +
            "=-\r\n";
      } else {
        ansi_removals += "[" + v.key + "]\r\n\"" + wine::QuoteRegString(v.name) + "\"=-\r\n\r\n";
      }
    }
    bool ok = true;
    if (!by_key.empty()) {
      std::string text = "Windows Registry Editor Version 5.00\r\n\r\n";
      for (const auto& [k, lines] : by_key) text += "[" + key_names[k] + "]\r\n" + lines + "\r\n";
      ok = Import("\xFF\xFE" + wine::Utf8ToUtf16Le(text));
    }
    if (ok && !ansi_removals.empty()) ok = Import("REGEDIT4\r\n\r\n" + ansi_removals);
    return ok;
  }

  bool IsWinIni(const std::string& path) override { return IsLiveWinIni(path); }
  std::string DirectoryOf(const std::string& path) override {
    return Canonical(fsys::path(path).parent_path()).string();
  }
  std::string StatePath(const std::string& dir) override {
    return (fsys::path(dir) / host::registry::kRegistryStateName).string();
  }
  bool Exists(const std::string& path) override {
    std::error_code ec;
    return fsys::exists(path, ec);
  }
  bool ReadText(const std::string& path, std::string* text) override {
    return ReadFile(path, text);
  }
  bool WriteDurably(const std::string& path, const std::string& text) override {
    return posix::WriteDurably(path, text);
  }
  void Remove(const std::string& path) override { RemoveDurably(path); }
  bool WinIniExists() override { return FindIn(windows_dir).has_value(); }
  bool EmptyWinIniBackup(const std::string& dir) override {
    const std::optional<fsys::path> backup = FindIn(dir);
    std::error_code ec;
    return backup && fsys::is_regular_file(*backup, ec) && fsys::file_size(*backup, ec) == 0;
  }
  // The writes not made yet would undo what goes back.
  void PuttingBack() override { pending.clear(); }

  void Report(Note note, const std::string& state) override {
    switch (note) {
      case Note::kDamaged:
        Say("the saved registry state " + state + " is damaged; not used");
        break;
      case Note::kUnreadableBeforeSave:
        Say("the saved registry state " + state +
            " could not be read; the registry is left as it is");
        break;
      case Note::kValuesUnread:
        Say("Wine's regedit could not read the registry values to save; the settings the "
            "product reads from the registry are left as they are");
        break;
      case Note::kNotSaved:
        Say("cannot save the registry state in " + state + "; the registry is left as it is");
        break;
      case Note::kUnreadableAtPutBack:
        Say("the saved registry state " + state +
            " could not be read; it stays, with the WIN.INI backup");
        break;
      case Note::kNotPutBack:
        Say("Wine's regedit could not put back the registry values saved in " + state +
            "; they stay there, with the WIN.INI backup");
        break;
    }
  }

  // The registry gets what the settings script wrote into WIN.INI, after
  // the values it replaces have been saved beside the WIN.INI backup.
  void Flush() {
    if (pending.empty()) return;
    std::vector<Write> writes;
    writes.swap(pending);
    std::vector<ValueName> names;
    for (const Write& w : writes) names.push_back({w.key, w.name});
    switch (sync.Save(names)) {
      case host::registry::SaveResult::kSaved:
        break;
      case host::registry::SaveResult::kNoBackup:
        if (!warned_no_backup) {
          Say("WIN.INI was not backed up under its own name, so the settings Wine reads from "
              "its registry are left as they are (" +
              writes.front().key + " " + writes.front().name + " and others)");
          warned_no_backup = true;
        }
        return;
      case host::registry::SaveResult::kFailed:
        return;
    }
    std::string text = "REGEDIT4\r\n\r\n";
    for (const Write& w : writes) {
      text += "[" + w.key + "]\r\n";
      text += w.name.empty() ? std::string("@") : "\"" + wine::QuoteRegString(w.name) + "\"";
      text += w.remove ? "=-\r\n\r\n" : "=\"" + wine::QuoteRegString(w.value) + "\"\r\n\r\n";
    }
    if (!Import(text)) Say("Wine's regedit could not write the settings the product reads");
  }

  void Finish() {
    if (ended) return;
    ended = true;
    if (warm_pipe >= 0) {
      ::close(warm_pipe);
      warm_pipe = -1;
    }
    relay.Stop();
    RemoveLinks();
  }
};

namespace {

// Why the directory `setting` (canonical: `prefix`) is no Wine prefix; ""
// when it is one.
std::string PrefixProblem(const std::string& setting, const fsys::path& prefix) {
  std::error_code ec;
  if (!prefix.empty() && fsys::is_directory(prefix / "dosdevices", ec)) return "";
  return "RUNWAY_WINEPREFIX: " + setting +
         " is not a Wine prefix (it has no dosdevices/ directory); make one with "
         "\"WINEPREFIX=" +
         setting + " wineboot -i\"";
}

}  // namespace

WinePrefix::WinePrefix(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

WinePrefix::~WinePrefix() { impl_->Finish(); }

std::unique_ptr<WinePrefix> WinePrefix::FromContract(const HostContract& contract,
                                                     std::string* error) {
  error->clear();
  if (contract.wine_prefix.empty()) return nullptr;
  const std::string setting = contract.wine_prefix;

  auto impl = std::make_unique<Impl>();
  std::error_code ec;
  impl->prefix = Canonical(setting);
  *error = PrefixProblem(setting, impl->prefix);
  if (!error->empty()) return nullptr;
  // The runner split as a run without the prefix splits it.
  impl->runner = Options::FromContract(contract).runner;
  if (impl->runner.empty()) impl->runner = {"wine"};
  if (!OnPath(impl->runner[0])) {
    *error = "RUNWAY_WINEPREFIX needs Wine, and \"" + impl->runner[0] +
             "\" is not a program on PATH (install Wine, or name it in RUNWAY_RUNNER)";
    return nullptr;
  }

  for (char** e = environ; *e != nullptr; ++e) {
    if (std::strncmp(*e, "WINEPREFIX=", 11) != 0) impl->env.push_back(*e);
  }
  impl->env.push_back("WINEPREFIX=" + impl->prefix.string());
  if (std::getenv("WINEDEBUG") == nullptr) impl->env.push_back("WINEDEBUG=-all");

  impl->windows_dir = Canonical(impl->prefix / "drive_c" / "windows");
  // WIN.INI and the files of Wine's tools are there: without it, neither
  // would be where Wine looks.
  if (impl->windows_dir.empty()) {
    *error = "RUNWAY_WINEPREFIX: " + setting +
             " has no drive_c/windows/ directory; let Wine make it with \"WINEPREFIX=" + setting +
             " wineboot -i\"";
    return nullptr;
  }
  impl->tool_dir = impl->windows_dir / "temp";
  if (!fsys::is_directory(impl->tool_dir, ec)) impl->tool_dir = impl->prefix / "drive_c";

  // One launch per prefix: a second one would take the first one's links and
  // Wine tool files for a killed run's leftovers and remove them under it.
  const DriveLock lock = LockDrive(impl->prefix.string(), kLockDirectory);
  if (lock.outcome == DriveLock::Outcome::kRefused) {
    *error = "another launch is running on the Wine prefix " + impl->prefix.string() +
             " (process " + std::to_string(lock.holder) + "); nothing was changed";
    return nullptr;
  }
  if (lock.outcome == DriveLock::Outcome::kUnavailable) {
    Impl::Say("warning: cannot guard the Wine prefix against a second launch: " + lock.problem);
  }

  // A killed run's links go first: they are not the prefix's own drives.
  impl->RecoverLinks();
  impl->RemoveToolLeftovers();

  std::map<char, std::string> drives;
  if (!PlanDrives(impl->prefix, contract, &drives, &impl->links_made, error)) return nullptr;

  std::string system_reg;
  if (ReadFile(impl->prefix / "system.reg", &system_reg)) {
    impl->mapping = wine::IniMapping::FromSystemReg(system_reg);
  }
  if (!impl->MakeLinks(error)) return nullptr;
  impl->files = std::make_unique<dos::FileSystem>(std::move(drives));
  impl->Warm();
  return std::unique_ptr<WinePrefix>(new WinePrefix(std::move(impl)));
}

bool WinePrefix::Drives(const HostContract& contract, std::map<char, std::string>* drives,
                        std::string* error) {
  const fsys::path prefix = Canonical(contract.wine_prefix);
  *error = PrefixProblem(contract.wine_prefix, prefix);
  if (!error->empty()) return false;
  std::map<char, fsys::path> links;
  drives->clear();
  return PlanDrives(prefix, contract, drives, &links, error);
}

dos::FileSystem& WinePrefix::files() { return *impl_->files; }

int WinePrefix::Start(const std::string& host_program, const std::vector<std::string>& args,
                      const std::string& cwd, const std::string& dos_program, pid_t* pid,
                      std::string* note) {
  char header[2] = {};
  {
    std::ifstream in(host_program, std::ios::binary);
    in.read(header, 2);
  }
  // DOS accepts both spellings of the executable signature.
  if (!((header[0] == 'M' && header[1] == 'Z') || (header[0] == 'Z' && header[1] == 'M'))) {
    *note = "WinExec code 11 (not executable) for " + dos_program + ": the host file " +
            host_program + " has no executable header (MZ), so Wine cannot run it";
    return -11;
  }
  impl_->Flush();

  std::vector<std::string> words = impl_->runner;
  const std::string canonical = impl_->files->Canonical(dos_program.c_str());
  words.push_back(canonical.empty() ? dos_program : canonical);
  words.insert(words.end(), args.begin(), args.end());
  // Standard output and error both go where runway's own messages go:
  // Wine reports a product it cannot start on standard output.
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return -1;
  const int null_in = OpenNull(O_RDONLY);
  const pid_t child = Spawn(words, impl_->env, cwd, null_in, out[1], out[1]);
  if (null_in >= 0) ::close(null_in);
  ::close(out[1]);
  if (child < 0) {
    ::close(out[0]);
    *note = "WinExec code 0 (the host could not start it) for " + dos_program + ": \"" +
            impl_->runner[0] + "\" could not be started";
    return -1;
  }
  impl_->relay.Add(out[0], 2);
  *pid = child;
  return 0;
}

void WinePrefix::End() { impl_->Finish(); }

bool WinePrefix::Replaced(const std::string& host_path, const std::string& copied_from) {
  return impl_->sync.Replaced(host_path, copied_from);
}

bool WinePrefix::Removing(const std::string& host_path, uintmax_t size) {
  return impl_->sync.Removing(host_path, size);
}

void WinePrefix::ProfileWritten(const std::string& host_path, const char* section, const char* key,
                                std::string_view content) {
  if (section == nullptr || key == nullptr || !impl_->IsWinIni(host_path)) return;
  // The file holds the key under its name without the blanks around it
  // (a script's "Wallpaper = x"), and so must the registry.
  const std::string_view name = host::profile::Trim(key);
  Impl::Write w;
  if (!impl_->mapping.Resolve(host::profile::Trim(section), name, &w.key)) return;
  w.name = std::string(name);
  w.remove = !host::profile::Lookup(content, section, key, &w.value);
  for (Impl::Write& earlier : impl_->pending) {
    if (dos::UpperCopy(earlier.key) == dos::UpperCopy(w.key) &&
        dos::UpperCopy(earlier.name) == dos::UpperCopy(w.name)) {
      earlier = w;
      return;
    }
  }
  impl_->pending.push_back(std::move(w));
}

}  // namespace host::posix
