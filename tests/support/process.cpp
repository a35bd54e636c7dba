#include "tests/support/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

namespace testing_support {
namespace {

long long NowMs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}

void CloseFd(int* fd) {
  if (*fd >= 0) close(*fd);
  *fd = -1;
}

}  // namespace

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& args,
                           const std::map<std::string, std::string>& env) {
  // A child that ends without reading all of its input must not end this
  // process: the failed write is reported instead.
  ::signal(SIGPIPE, SIG_IGN);

  int in[2], out[2], err[2];
  if (pipe2(in, O_CLOEXEC) != 0) return;
  if (pipe2(out, O_CLOEXEC) != 0) {
    close(in[0]);
    close(in[1]);
    return;
  }
  if (pipe2(err, O_CLOEXEC) != 0) {
    for (int fd : {in[0], in[1], out[0], out[1]}) close(fd);
    return;
  }

  std::vector<std::string> env_text;
  for (const auto& [key, value] : env) env_text.push_back(key + "=" + value);
  std::vector<std::string> argv_text = {program};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv, envp;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);

  // The pipes close on exec; the three copies made here stay open.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  // Ignored signals would be inherited: a program that must survive a gone
  // reader has to do so by itself.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  if (posix_spawn(&pid_, program.c_str(), &actions, &attr, argv.data(), envp.data()) != 0) {
    pid_ = -1;
  }
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);

  close(in[0]);
  close(out[1]);
  close(err[1]);
  in_ = in[1];
  out_ = out[0];
  err_ = err[0];
}

ChildProcess::~ChildProcess() {
  if (started() && !exited_) {
    Kill();
    Wait(-1);
  }
  for (int* fd : {&in_, &out_, &err_}) CloseFd(fd);
}

bool ChildProcess::Write(const std::string& bytes) {
  size_t done = 0;
  while (in_ >= 0 && done < bytes.size()) {
    ssize_t n = write(in_, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return done == bytes.size();
}

void ChildProcess::CloseInput() { CloseFd(&in_); }

void ChildProcess::CloseErrorReader() { CloseFd(&err_); }

void ChildProcess::Drain(short revents, int* fd, std::string* text) {
  if (*fd < 0 || (revents & (POLLIN | POLLHUP | POLLERR)) == 0) return;
  char buffer[4096];
  ssize_t n = read(*fd, buffer, sizeof buffer);
  if (n > 0) {
    text->append(buffer, static_cast<size_t>(n));
  } else if (n == 0 || errno != EINTR) {
    CloseFd(fd);
  }
}

bool ChildProcess::Pump(int timeout_ms) {
  if (out_ < 0 && err_ < 0) return false;
  pollfd fds[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
  if (poll(fds, 2, timeout_ms) > 0) {
    Drain(fds[0].revents, &out_, &out_text_);
    Drain(fds[1].revents, &err_, &err_text_);
  }
  return out_ >= 0 || err_ >= 0;
}

bool ChildProcess::ReadUntil(const std::string& suffix, int timeout_ms) {
  const long long deadline = NowMs() + timeout_ms;
  for (;;) {
    if (!suffix.empty() && out_text_.ends_with(suffix)) return true;
    if (out_ < 0 && err_ < 0) return suffix.empty();
    const long long left = deadline - NowMs();
    if (left <= 0) return false;
    Pump(static_cast<int>(left));
  }
}

void ChildProcess::Kill() { Signal(SIGKILL); }

void ChildProcess::Signal(int sig) {
  if (started() && !exited_) kill(pid_, sig);
}

std::optional<int> ChildProcess::Wait(int timeout_ms) {
  const long long deadline = NowMs() + timeout_ms;
  while (started() && !exited_) {
    int status = 0;
    pid_t r = waitpid(pid_, &status, timeout_ms < 0 ? 0 : WNOHANG);
    if (r == pid_) {
      exited_ = true;
      if (WIFEXITED(status)) exit_code_ = WEXITSTATUS(status);
      if (WIFSIGNALED(status)) signal_ = WTERMSIG(status);
      break;
    }
    if (r < 0 && errno != EINTR) return std::nullopt;
    if (timeout_ms >= 0 && NowMs() >= deadline) return std::nullopt;
    if (r == 0) usleep(5000);
  }
  if (!exited_) return std::nullopt;
  return exit_code_;
}

ProcessResult RunProcess(const std::string& program, const ProcessOptions& options) {
  ProcessResult result;
  ChildProcess child(program, options.args, options.env);
  if (!child.started()) return result;
  if (options.stderr_reader_gone) child.CloseErrorReader();
  child.Write(options.stdin_text);
  child.CloseInput();

  const long long start = NowMs();
  bool killed = false;
  while (child.Pump(20)) {
    const long long elapsed = NowMs() - start;
    if (result.exited_ms < 0 && child.Wait(0)) result.exited_ms = elapsed;
    // Something it left behind holds its output open: stop waiting for it.
    if (result.exited_ms >= 0 && elapsed >= options.timeout_ms) break;
    struct stat st;
    if (result.exited_ms < 0 && !killed &&
        ((options.kill_after_ms > 0 && elapsed >= options.kill_after_ms) ||
         (!options.kill_when_exists.empty() && stat(options.kill_when_exists.c_str(), &st) == 0) ||
         elapsed >= options.timeout_ms)) {
      child.Kill();
      killed = true;
    }
  }
  result.output_ended_ms = NowMs() - start;
  result.exit_code = child.Wait(-1).value_or(-1);
  if (result.exited_ms < 0) result.exited_ms = NowMs() - start;
  result.signal = child.signal();
  result.out = child.out();
  result.err = child.err();
  return result;
}

}  // namespace testing_support
