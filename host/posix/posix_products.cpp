// The products on the real machine: each one a child process in its own
// process group, watched without blocking and ended with its group. This
// process is the subreaper of what a product starts, so a product has ended
// only when every process it started has (a hand-off stub that starts the
// real program and exits is not the end), and the end of the session ends
// each of them, also one that left the product's group.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

#include "host/exit_status.h"
#include "host/posix/posix_internal.h"
#include "host/posix/signals.h"
#include "host/posix/spawn.h"
#include "host/test_hooks.h"

extern char** environ;

namespace host::posix {

namespace {

// To the product's whole group; to the product alone should the group be gone,
// so that the wait for its end that follows cannot hang. Only for a product
// whose own process is not reaped yet: its number can be no other's.
void Signal(pid_t product, int sig) {
  if (::kill(-product, sig) != 0) ::kill(product, sig);
}

// The processes of the machine by parent, from /proc; empty without /proc.
std::multimap<pid_t, pid_t> ProcessesByParent() {
  std::multimap<pid_t, pid_t> children;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return children;
  while (const dirent* entry = ::readdir(proc)) {
    char* end = nullptr;
    const long pid = std::strtol(entry->d_name, &end, 10);
    if (pid <= 0 || *end != '\0') continue;
    std::ifstream stat(std::string("/proc/") + entry->d_name + "/stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // "pid (comm) state ppid ...": the name may hold blanks and parentheses.
    const size_t paren = line.rfind(')');
    if (paren == std::string::npos) continue;
    std::istringstream rest(line.substr(paren + 1));
    char state = 0;
    long ppid = 0;
    if (rest >> state >> ppid) {
      children.emplace(static_cast<pid_t>(ppid), static_cast<pid_t>(pid));
    }
  }
  ::closedir(proc);
  return children;
}

// Whether this process has a child, ended or not; none is reaped.
bool HasChildren() {
  siginfo_t info{};
  for (;;) {
    if (::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) == 0) return true;
    if (errno != EINTR) return errno != ECHILD;
  }
}

// Every process below this one but those of `skip` and what is below them.
std::vector<pid_t> Descendants(const std::set<pid_t>& skip) {
  const std::multimap<pid_t, pid_t> children = ProcessesByParent();
  std::vector<pid_t> found;
  std::vector<pid_t> next{::getpid()};
  while (!next.empty()) {
    const pid_t parent = next.back();
    next.pop_back();
    const auto [from, to] = children.equal_range(parent);
    for (auto it = from; it != to; ++it) {
      if (skip.count(it->second) != 0) continue;
      found.push_back(it->second);
      next.push_back(it->second);
    }
  }
  return found;
}

// Why posix_spawn could not start a product, for the note after its box.
std::string StartFailure(int err, const std::string& runner, const std::string& host_program,
                         const std::string& dos_program) {
  std::string text = "WinExec code 0 (the host could not start it) for " + dos_program + ": ";
  if (!runner.empty() && err == ENOENT) {
    return text + "the runner \"" + runner +
           "\" of RUNWAY_RUNNER was not found in PATH: install it or correct RUNWAY_RUNNER";
  }
  if (!runner.empty()) {
    return text + "the runner \"" + runner +
           "\" of RUNWAY_RUNNER could not be started: " + std::strerror(err);
  }
  if (err == ENOEXEC) {
    return text + "the host file " + host_program +
           " is not a program of this machine: set RUNWAY_RUNNER (for example to wine) to run "
           "it";
  }
  return text + "the host file " + host_program + " could not be started: " + std::strerror(err);
}

}  // namespace

int PosixPlatform::StartProduct(const std::string& host_program,
                                const std::vector<std::string>& args, const std::string& cwd,
                                const std::string& dos_program, const std::string& dos_command) {
  NoticeSignal();
  // An ending run starts nothing: the product it asked for has ended
  // already, and the run goes on to its restore.
  if (state_->ending_signal != 0) {
    PlatformState::Product ended;
    ended.alive = false;
    state_->products.push_back(ended);
    return static_cast<int>(state_->products.size());
  }
  if (state_->opt.starter != nullptr) {
    PlatformState::Product product;
    const int rc = state_->opt.starter->Start(host_program, args, cwd, dos_program, dos_command,
                                              &product.pid, &state_->note);
    if (rc < 0) return rc;
    // The starter has said how it started the product.
    state_->products.push_back(product);
    return static_cast<int>(state_->products.size());
  }
  const bool use_runner = !state_->opt.runner.empty();
  if (!use_runner) {
    struct stat st {};
    if (::stat(host_program.c_str(), &st) != 0) {
      state_->note = StartFailure(errno, "", host_program, dos_program);
      return -1;
    }
    if (!S_ISREG(st.st_mode) || (st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) == 0) {
      state_->note = "WinExec code 11 (not executable) for " + dos_program + ": the host file " +
                     host_program +
                     " has no execute permission and RUNWAY_RUNNER is empty: make it executable "
                     "with chmod +x, or set RUNWAY_RUNNER (for example to wine) for a Windows "
                     "program";
      return -11;
    }
  }

  std::vector<std::string> words;
  if (use_runner) words = state_->opt.runner;
  words.push_back(host_program);
  words.insert(words.end(), args.begin(), args.end());
  std::string command = dos_program;
  for (const std::string& arg : args) command += " " + arg;
  if (state_->opt.preview != nullptr) {
    state_->opt.preview->WouldStart(command, words, cwd);
    std::fflush(nullptr);
    std::exit(0);
  }
  std::vector<char*> argv = SpawnList(words);
  // Before the product exists, so that nothing it starts can be orphaned
  // past this process.
  if (!state_->subreaper) {
    // What runs below this process before its first product (a FUSE mount's
    // watchdog, say) is not a product's. Taken only now: once products run,
    // a process adopted from one of them is that product's.
    // Most runs have no child yet: then the machine's process list, which
    // costs milliseconds on a busy machine, is not read.
    if (HasChildren()) {
      const std::multimap<pid_t, pid_t> children = ProcessesByParent();
      const auto [from, to] = children.equal_range(::getpid());
      for (auto it = from; it != to; ++it) state_->not_products.insert(it->second);
    }
    state_->subreaper = ::prctl(PR_SET_CHILD_SUBREAPER, 1) == 0;
  }

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  InitChildAttributes(&attr);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());

  pid_t pid = -1;
  int err = use_runner ? posix_spawnp(&pid, argv[0], &actions, &attr, argv.data(), environ)
                       : posix_spawn(&pid, argv[0], &actions, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (err != 0) {
    state_->note =
        StartFailure(err, use_runner ? state_->opt.runner.front() : "", host_program, dos_program);
    return -1;
  }

  PlatformState::Product product;
  product.pid = pid;
  state_->products.push_back(product);
  state_->last_host_product = static_cast<int>(state_->products.size());
  std::string how = "pid " + std::to_string(pid);
  if (use_runner) {
    how += ", through";
    for (const std::string& word : state_->opt.runner) how += " " + word;
  }
  state_->Report("product started: " + command + " (" + how + ")");
  return static_cast<int>(state_->products.size());
}

namespace {

std::string HowItEnded(pid_t pid, bool known, int status) {
  std::string how = "pid " + std::to_string(pid);
  if (known && WIFEXITED(status)) {
    how += ", exit status " + std::to_string(WEXITSTATUS(status));
  } else if (known && WIFSIGNALED(status)) {
    how += ", ended by signal " + std::to_string(WTERMSIG(status)) + " (" +
           ::strsignal(WTERMSIG(status)) + ")";
  }
  return how;
}

// Reaps every child that has ended, noting a product's own status; true
// while a child is left.
bool ReapChildren(PlatformState& state) {
  for (;;) {
    int status = 0;
    const pid_t r = ::waitpid(-1, &status, WNOHANG);
    if (r == 0) return true;
    if (r < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    for (PlatformState::Product& p : state.products) {
      if (p.pid == r && !p.own_ended) {
        p.own_ended = true;
        p.status = status;
      }
    }
  }
}

// The children of this process that are no product's own process: what
// products started, adopted when their parents ended.
std::vector<pid_t> AdoptedChildren(const PlatformState& state) {
  const std::multimap<pid_t, pid_t> children = ProcessesByParent();
  std::vector<pid_t> adopted;
  const auto [from, to] = children.equal_range(::getpid());
  for (auto it = from; it != to; ++it) {
    bool product = false;
    for (const PlatformState::Product& p : state.products) product = product || p.pid == it->second;
    if (!product && state.not_products.count(it->second) == 0) adopted.push_back(it->second);
  }
  return adopted;
}

std::string PidList(const std::vector<pid_t>& pids) {
  std::string list;
  for (pid_t pid : pids) list += (list.empty() ? "" : ", ") + std::to_string(pid);
  return list;
}

}  // namespace

bool PosixPlatform::ProductAlive(int id) {
  NoticeSignal();
  if (id < 1 || static_cast<size_t>(id) > state_->products.size()) return false;
  PlatformState::Product& p = state_->products[static_cast<size_t>(id) - 1];
  if (!p.alive) return false;
  if (state_->opt.starter != nullptr) {
    std::string how;
    if (state_->opt.starter->Alive(p.pid, &how)) return true;
    p.alive = false;
    state_->Report("product ended: " + how);
    return false;
  }
  if (!state_->subreaper) {
    int status = 0;
    pid_t r = ::waitpid(p.pid, &status, WNOHANG);
    if (r == 0) return true;
    if (r < 0 && errno == EINTR) return true;
    p.alive = false;  // reaped, or no longer our child: either way it has ended
    state_->Report("product ended: " + HowItEnded(p.pid, r == p.pid, p.status = status));
    return false;
  }
  const bool children_left = ReapChildren(*state_);
  if (!p.own_ended && children_left) return true;
  // Products run one after the other: what is adopted is the last one's.
  if (children_left && id == state_->last_host_product) {
    const std::vector<pid_t> adopted = AdoptedChildren(*state_);
    if (!adopted.empty()) {
      if (!p.own_ended_reported) {
        p.own_ended_reported = true;
        state_->Report("product's own process ended (" + HowItEnded(p.pid, p.own_ended, p.status) +
                       "); it has handed on to pid " + PidList(adopted) +
                       ", watched as the product");
      }
      return true;
    }
  }
  p.alive = false;
  state_->Report("product ended: " + HowItEnded(p.pid, p.own_ended, p.status));
  return false;
}

void PosixPlatform::EndProducts() {
  std::vector<int> ending;
  for (size_t i = 0; i < state_->products.size(); ++i) {
    int id = static_cast<int>(i) + 1;
    if (ProductAlive(id)) {
      if (state_->opt.starter != nullptr) {
        state_->opt.starter->Stop(state_->products[i].pid);
      } else if (!state_->products[i].own_ended) {
        Signal(state_->products[i].pid, SIGTERM);
      }
      ending.push_back(id);
    }
  }
  if (ending.empty()) return;
  // Also what left the products' groups.
  if (state_->subreaper) {
    for (pid_t pid : Descendants(state_->not_products)) ::kill(pid, SIGTERM);
  }
  std::string pids;
  for (int id : ending) {
    pids += (pids.empty() ? "" : ", ") + std::to_string(state_->products[id - 1].pid);
  }
  state_->Report("ending the products still running (pid " + pids + ")");
  uint32_t since = Now();
  while (Now() - since < state_->end_grace_ms) {
    bool any = false;
    for (int id : ending) any = ProductAlive(id) || any;
    if (!any) return;
    Rest(10);
  }
  if (state_->subreaper) {
    // SIGKILL to the whole tree until it is gone: a process that forks as it
    // is ended is found on the next round. Bounded, for a process the kernel
    // cannot end at once.
    for (int round = 0; round < 200; ++round) {
      bool any = false;
      for (int id : ending) any = ProductAlive(id) || any;
      if (!any) return;
      for (int id : ending) {
        const PlatformState::Product& p = state_->products[static_cast<size_t>(id) - 1];
        if (!p.own_ended) Signal(p.pid, SIGKILL);
      }
      for (pid_t pid : Descendants(state_->not_products)) ::kill(pid, SIGKILL);
      Rest(10);
    }
    for (int id : ending) state_->products[static_cast<size_t>(id) - 1].alive = false;
    return;
  }
  for (int id : ending) {
    PlatformState::Product& p = state_->products[static_cast<size_t>(id) - 1];
    if (!ProductAlive(id)) continue;
    if (state_->opt.starter != nullptr) {
      state_->opt.starter->Stop(p.pid);
      p.alive = false;
      continue;
    }
    Signal(p.pid, SIGKILL);
    while (::waitpid(p.pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    p.alive = false;
  }
}

bool PosixPlatform::EndSession(unsigned code) {
  EndProducts();
  if (state_->opt.preview != nullptr) state_->opt.preview->Ended();
  if (state_->opt.starter != nullptr) state_->opt.starter->End();
  const int sig = state_->ending_signal;
  // A preview has shown the run, whichever way the run would have ended.
  const int status = state_->opt.preview != nullptr ? kExitDone : static_cast<int>(code & 0xff);
  state_->Report(sig != 0 ? "session ended (ExitWindows); the run ends by signal " +
                                std::to_string(sig) + " (" + ::strsignal(sig) +
                                "), which asked it to end"
                          : "session ended (ExitWindows); exit status " + std::to_string(status));
  if (!state_->exit_on_end) return true;
  // A run ended by a signal ends as that signal would have ended it, once
  // its settings are back; any other with the launcher's status.
  if (state_->ending_signal != 0) {
    DieBy(state_->ending_signal);
  }
  std::exit(status);
}

void KeepProcessAtEnd(PosixPlatform& platform) { StateOf(platform).exit_on_end = false; }

void SetEndGrace(PosixPlatform& platform, unsigned ms) { StateOf(platform).end_grace_ms = ms; }

}  // namespace host::posix
