// hostchk at "Press any key" on a real terminal (a pseudo-terminal): a key
// that sends several bytes is taken whole, and the terminal is put back as it
// was however the program ends, a signal included.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <utmp.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "tests/support/temp_dir.h"

namespace {

using testing_support::TempDir;

constexpr char kPrompt[] = "Press any key to continue . . .";
constexpr int kTimeoutMs = 10000;

// hostchk on the slave side of a pseudo-terminal that this test keeps open
// as well, so that it can look at the terminal's modes and at the input left
// unread once hostchk has ended.
class TerminalRun {
 public:
  explicit TerminalRun(const TempDir& dir) {
    if (openpty(&master_, &slave_, nullptr, nullptr, nullptr) != 0) return;
    tcgetattr(slave_, &original_);
    const std::string drive = "RUNWAY_DRIVE_C=" + dir.Host("C");
    pid_ = fork();
    if (pid_ == 0) {
      close(master_);
      if (login_tty(dup(slave_)) != 0) _exit(126);
      close(slave_);
      for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) signal(sig, SIG_DFL);
      rlimit no_core{0, 0};
      setrlimit(RLIMIT_CORE, &no_core);
      char* argv[] = {const_cast<char*>(HOSTCHK_BIN), const_cast<char*>("C"), nullptr};
      char* envp[] = {const_cast<char*>(drive.c_str()), const_cast<char*>("PATH=C:\\NOWIN"),
                      nullptr};
      execve(HOSTCHK_BIN, argv, envp);
      _exit(127);
    }
  }
  ~TerminalRun() {
    if (pid_ > 0 && !ended_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    for (int fd : {master_, slave_}) {
      if (fd >= 0) close(fd);
    }
  }

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }

  // Reads what hostchk writes until the prompt has arrived.
  bool WaitForPrompt() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kTimeoutMs);
    while (output_.find(kPrompt) == std::string::npos) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      pollfd p{master_, POLLIN, 0};
      if (poll(&p, 1, 50) > 0) {
        char buffer[512];
        const ssize_t n = read(master_, buffer, sizeof buffer);
        if (n <= 0) return false;
        output_.append(buffer, static_cast<size_t>(n));
      }
    }
    return true;
  }

  // The prompt is written before the key read switches the terminal: true
  // once echo and line editing are off.
  bool WaitForKeyMode() const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kTimeoutMs);
    while ((Modes().c_lflag & (ECHO | ICANON)) != 0) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }

  void Type(const std::string& bytes) {
    if (write(master_, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
      ADD_FAILURE() << "could not type";
    }
  }

  termios Modes() const {
    termios t{};
    tcgetattr(slave_, &t);
    return t;
  }
  const termios& original() const { return original_; }

  // The wait status once hostchk has ended, or -1 after the timeout.
  int Wait() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kTimeoutMs);
    for (;;) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        ended_ = true;
        return status;
      }
      if (std::chrono::steady_clock::now() >= deadline) return -1;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  // The typed bytes nobody read: what a shell would find at its prompt.
  std::string Unread() {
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

 private:
  int master_ = -1;
  int slave_ = -1;
  pid_t pid_ = -1;
  bool ended_ = false;
  termios original_{};
  std::string output_;
};

void ExpectModesRestored(const TerminalRun& run) {
  const termios now = run.Modes();
  const termios& was = run.original();
  EXPECT_EQ(now.c_lflag, was.c_lflag);
  EXPECT_EQ(now.c_iflag, was.c_iflag);
  EXPECT_EQ(now.c_oflag, was.c_oflag);
  EXPECT_EQ(now.c_cc[VMIN], was.c_cc[VMIN]);
  EXPECT_EQ(now.c_cc[VTIME], was.c_cc[VTIME]);
}

struct KeyCase {
  const char* name;
  std::vector<std::string> pieces;  // typed with a pause between them
  int pause_ms;
  std::string unread;  // what is left for the shell afterwards
};

TEST(HostchkTerminal, AKeyIsTakenWholeAndTheTerminalPutBack) {
  const KeyCase cases[] = {
      {"letter", {"k"}, 0, ""},
      {"arrow up", {"\x1b[A"}, 0, ""},
      {"F1", {"\x1bOP"}, 0, ""},
      {"F5", {"\x1b[15~"}, 0, ""},
      {"Ctrl+Right", {"\x1b[1;5C"}, 0, ""},
      {"Alt+x", {"\x1bx"}, 0, ""},
      {"e acute in UTF-8", {"\xc3\xa9"}, 0, ""},
      {"arrow whose bytes arrive apart", {"\x1b", "[", "B"}, 20, ""},
      // A lone Escape is a key of its own once no byte follows it.
      {"Escape, then a later key", {"\x1b", "x"}, 600, "x"},
  };
  for (const KeyCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    dir.MakeDir("C/LNCHTMP");
    TerminalRun run(dir);
    ASSERT_TRUE(run.started());
    ASSERT_TRUE(run.WaitForPrompt());
    // Waiting for the key: no echo, no line editing.
    ASSERT_TRUE(run.WaitForKeyMode());
    for (size_t i = 0; i < c.pieces.size(); ++i) {
      if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(c.pause_ms));
      run.Type(c.pieces[i]);
    }
    const int status = run.Wait();
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    ExpectModesRestored(run);
    EXPECT_EQ(run.Unread(), c.unread);
    EXPECT_EQ(dir.Read("C/LNCHTMP/cvnwin.no"), "NONE\r\n");
  }
}

TEST(HostchkTerminal, ASignalRestoresTheTerminalAndStillEndsTheProgram) {
  struct SignalCase {
    int sig;
    const char* typed;  // the key that raises it, or nullptr for kill()
  };
  const SignalCase cases[] = {
      {SIGINT, "\x03"},   {SIGQUIT, "\x1c"}, {SIGINT, nullptr},
      {SIGTERM, nullptr}, {SIGHUP, nullptr}, {SIGQUIT, nullptr},
  };
  for (const SignalCase& c : cases) {
    SCOPED_TRACE(std::string(strsignal(c.sig)) + (c.typed ? " typed" : " sent"));
    TempDir dir;
    dir.MakeDir("C/LNCHTMP");
    TerminalRun run(dir);
    ASSERT_TRUE(run.started());
    ASSERT_TRUE(run.WaitForPrompt());
    ASSERT_TRUE(run.WaitForKeyMode());
    if (c.typed != nullptr) {
      run.Type(c.typed);
    } else {
      kill(run.pid(), c.sig);
    }
    const int status = run.Wait();
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), c.sig);
    ExpectModesRestored(run);
  }
}

}  // namespace
