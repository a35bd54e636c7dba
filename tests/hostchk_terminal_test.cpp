// hostchk at "Press any key" on a real terminal (a pseudo-terminal): a key
// that sends several bytes is taken whole, and the terminal is put back as it
// was however the program ends, a signal included.
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "tests/support/temp_dir.h"
#include "tests/support/terminal.h"

namespace {

using testing_support::TempDir;

constexpr char kPrompt[] = "Press any key to continue . . .";

// hostchk C with a PATH that finds no Windows: it prints the help and waits.
class HostchkAtPrompt : public testing_support::TerminalRun {
 public:
  explicit HostchkAtPrompt(const TempDir& dir)
      : TerminalRun(HOSTCHK_BIN, {"C"}, {"RUNWAY_DRIVE_C=" + dir.Host("C"), "PATH=C:\\NOWIN"}) {}
};

void ExpectModesRestored(const testing_support::TerminalRun& run) {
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
    HostchkAtPrompt run(dir);
    ASSERT_TRUE(run.started());
    ASSERT_TRUE(run.WaitFor(kPrompt));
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
    HostchkAtPrompt run(dir);
    ASSERT_TRUE(run.started());
    ASSERT_TRUE(run.WaitFor(kPrompt));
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
