#include "tests/support/terminal.h"

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utmp.h>

#include <chrono>
#include <thread>

namespace testing_support {

namespace {

using Clock = std::chrono::steady_clock;

Clock::time_point After(int ms) { return Clock::now() + std::chrono::milliseconds(ms); }

}  // namespace

TerminalRun::TerminalRun(const std::string& program, const std::vector<std::string>& args,
                         const std::vector<std::string>& env) {
  if (openpty(&master_, &slave_, nullptr, nullptr, nullptr) != 0) return;
  tcgetattr(slave_, &original_);
  std::vector<char*> argv = {const_cast<char*>(program.c_str())};
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  pid_ = fork();
  if (pid_ == 0) {
    close(master_);
    if (login_tty(dup(slave_)) != 0) _exit(126);
    close(slave_);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) signal(sig, SIG_DFL);
    rlimit no_core{0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    execve(program.c_str(), argv.data(), envp.data());
    _exit(127);
  }
}

TerminalRun::~TerminalRun() {
  if (pid_ > 0 && !ended_) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  for (int fd : {master_, slave_}) {
    if (fd >= 0) close(fd);
  }
}

void TerminalRun::Drain(int wait_ms) {
  pollfd p{master_, POLLIN, 0};
  while (poll(&p, 1, wait_ms) > 0 && (p.revents & POLLIN) != 0) {
    char buffer[4096];
    const ssize_t n = read(master_, buffer, sizeof buffer);
    if (n <= 0) return;
    output_.append(buffer, static_cast<size_t>(n));
    wait_ms = 0;
  }
}

bool TerminalRun::WaitFor(const std::string& text, int timeout_ms) {
  const auto deadline = After(timeout_ms);
  while (output_.find(text) == std::string::npos) {
    if (Clock::now() >= deadline) return false;
    Drain(20);
  }
  return true;
}

bool TerminalRun::WaitForKeyMode(int timeout_ms) const {
  const auto deadline = After(timeout_ms);
  while ((Modes().c_lflag & (ECHO | ICANON)) != 0) {
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

void TerminalRun::Type(const std::string& bytes) {
  const ssize_t n = write(master_, bytes.data(), bytes.size());
  (void)n;
}

termios TerminalRun::Modes() const {
  termios t{};
  tcgetattr(slave_, &t);
  return t;
}

int TerminalRun::Wait(int timeout_ms) {
  const auto deadline = After(timeout_ms);
  for (;;) {
    Drain(0);
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      ended_ = true;
      Drain(0);
      return status;
    }
    if (Clock::now() >= deadline) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

std::string TerminalRun::Unread() {
  termios raw = Modes();
  cfmakeraw(&raw);
  tcsetattr(slave_, TCSANOW, &raw);
  std::string left;
  pollfd p{slave_, POLLIN, 0};
  while (poll(&p, 1, 100) > 0) {
    char buffer[64];
    const ssize_t n = read(slave_, buffer, sizeof buffer);
    if (n <= 0) break;
    left.append(buffer, static_cast<size_t>(n));
  }
  return left;
}

}  // namespace testing_support
