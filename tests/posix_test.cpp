// The platform on the real machine: real child processes, real time (kept
// short), a real trace file and boxes answered from a pipe.
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "host/dos.h"
#include "host/posix/box_text.h"
#include "host/posix/dos_services.h"
#include "host/posix/posix_platform.h"
#include "host/session.h"
#include "host/test_hooks.h"
#include "host/win.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace {

using host::BoxAnswer;
using host::BoxButtons;
using host::BoxIcon;
using host::BoxStyle;
using host::posix::Options;
using host::posix::PosixPlatform;
using testing_support::TempDir;

constexpr BoxStyle kOkBox{BoxButtons::kOk, BoxIcon::kNone};
constexpr BoxStyle kYesNo{BoxButtons::kYesNo, BoxIcon::kNone};
constexpr BoxStyle kYesNoCancel{BoxButtons::kYesNoCancel, BoxIcon::kNone};
constexpr BoxStyle kQuestionBox{BoxButtons::kYesNoCancel, BoxIcon::kQuestion};
constexpr BoxStyle kExclamationBox{BoxButtons::kOk, BoxIcon::kExclamation};

// A console the test can read back.
class Console {
 public:
  Console() : file_(std::tmpfile()) {}
  ~Console() { std::fclose(file_); }
  std::FILE* file() { return file_; }
  std::string Text() {
    std::fflush(file_);
    std::string out;
    std::rewind(file_);
    char buf[512];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, file_)) > 0) out.append(buf, n);
    std::fseek(file_, 0, SEEK_END);
    return out;
  }

 private:
  std::FILE* file_;
};

int Count(const std::string& haystack, const std::string& needle) {
  int n = 0;
  for (size_t at = haystack.find(needle); at != std::string::npos;
       at = haystack.find(needle, at + 1))
    ++n;
  return n;
}

std::string Script(const TempDir& dir, const std::string& rel, const std::string& body,
                   bool executable = true) {
  dir.Write(rel, "#!/bin/sh\n" + body);
  std::string path = dir.Host(rel);
  ::chmod(path.c_str(), executable ? 0755 : 0644);
  return path;
}

Options Quiet(Console& console) {
  Options o;
  o.console = console.file();
  return o;
}

uint32_t WaitForEnd(PosixPlatform& p, int id, uint32_t limit_ms) {
  uint32_t since = p.Now();
  while (p.ProductAlive(id) && p.Now() - since < limit_ms) p.Rest(10);
  return p.Now() - since;
}

double CpuSeconds() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// --- products ---------------------------------------------------------------

TEST(PosixProducts, ChildIsAliveUntilItEnds) {
  TempDir dir;
  Console console;
  PosixPlatform p(Quiet(console));
  std::string prog = Script(dir, "run.sh", "sleep 0.3\n");

  int id = p.StartProduct(prog, {}, dir.path(), "C:\\RUN.SH", "C:\\RUN.SH");
  ASSERT_EQ(id, 1);
  EXPECT_TRUE(p.ProductAlive(id));
  uint32_t lived = WaitForEnd(p, id, 3000);
  EXPECT_FALSE(p.ProductAlive(id));
  EXPECT_GE(lived, 200u);
  EXPECT_LT(lived, 3000u);
  // Its end is remembered: asking again does not turn it alive.
  EXPECT_FALSE(p.ProductAlive(id));

  EXPECT_EQ(p.StartProduct(prog, {}, dir.path(), "C:\\RUN.SH", "C:\\RUN.SH"), 2);
  EXPECT_FALSE(p.ProductAlive(0));
  EXPECT_FALSE(p.ProductAlive(3));
  p.EndProducts();
  EXPECT_FALSE(p.ProductAlive(2));
}

TEST(PosixProducts, ExecuteBitRunnerAndStartFailures) {
  TempDir dir;
  dir.MakeDir("work");
  Console console;
  std::string plain = Script(dir, "plain.sh", "echo ran > ran.txt\n", /*executable=*/false);
  {
    PosixPlatform p(Quiet(console));
    EXPECT_EQ(p.StartProduct(plain, {}, dir.path(), "PLAIN.SH", "PLAIN.SH"), -11);
    EXPECT_EQ(p.StartProduct(dir.Host("missing"), {}, dir.path(), "MISSING", "MISSING"), -1);
    std::string good = Script(dir, "good.sh", "exit 0\n");
    EXPECT_EQ(p.StartProduct(good, {}, dir.Host("no-such-dir"), "GOOD.SH", "GOOD.SH"), -1);
    std::string directory = dir.Host("work");
    EXPECT_EQ(p.StartProduct(directory, {}, dir.path(), "WORK", "WORK"), -11);
  }
  {
    // With a runner the execute bit is the runner's business.
    Options o = Quiet(console);
    o.runner = {"sh", "-e"};
    PosixPlatform p(o);
    int id = p.StartProduct(plain, {}, dir.Host("work"), "PLAIN.SH", "PLAIN.SH");
    ASSERT_GE(id, 1);
    WaitForEnd(p, id, 3000);
    EXPECT_EQ(dir.Read("work/ran.txt"), "ran\n");
  }
  {
    Options o = Quiet(console);
    o.runner = {"no-such-runner-on-path"};
    PosixPlatform p(o);
    EXPECT_EQ(p.StartProduct(plain, {}, dir.path(), "PLAIN.SH", "PLAIN.SH"), -1);
  }
}

TEST(PosixProducts, ArgumentsCwdAndStandardInput) {
  TempDir dir;
  dir.MakeDir("cd");
  Console console;
  PosixPlatform p(Quiet(console));
  std::string prog = Script(dir, "args.sh",
                            "for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done > args.txt\n"
                            "pwd > cwd.txt\n"
                            "readlink /proc/$$/fd/0 > stdin.txt\n");
  int id = p.StartProduct(prog, {"-g:vga", "a;touch pwned", "$HOME", "*", "`id`"}, dir.Host("cd"),
                          "C:\\ARGS.SH", "C:\\ARGS.SH");
  ASSERT_GE(id, 1);
  WaitForEnd(p, id, 3000);
  EXPECT_EQ(dir.Read("cd/args.txt"), "[-g:vga]\n[a;touch pwned]\n[$HOME]\n[*]\n[`id`]\n");
  EXPECT_FALSE(dir.Exists("cd/pwned"));
  char real[4096];
  ASSERT_NE(::realpath(dir.Host("cd").c_str(), real), nullptr);
  EXPECT_EQ(dir.Read("cd/cwd.txt"), std::string(real) + "\n");
  EXPECT_EQ(dir.Read("cd/stdin.txt"), "/dev/null\n");
}

bool Gone(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return true;
  std::string all((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  size_t paren = all.rfind(')');
  return paren != std::string::npos && paren + 2 < all.size() && all[paren + 2] == 'Z';
}

bool GoneWithin(pid_t pid, int ms) {
  for (int i = 0; i < ms / 10; ++i) {
    if (Gone(pid)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return Gone(pid);
}

pid_t ReadPid(const TempDir& dir, const std::string& rel) {
  for (int i = 0; i < 1000 && dir.Read(rel).empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return static_cast<pid_t>(std::atoi(dir.Read(rel).c_str()));
}

TEST(PosixProducts, EndingAProductEndsWhatItStarted) {
  TempDir dir;
  Console console;
  PosixPlatform p(Quiet(console));
  host::posix::SetEndGrace(p, 150);
  // The product leaves a helper of its own behind; ending the product's group
  // ends the helper too.
  std::string polite = Script(dir, "polite.sh", "sleep 30 & echo $! > helper.pid\nwait\n");
  // This one ignores SIGTERM, and so do its children: only SIGKILL ends it.
  std::string stubborn =
      Script(dir, "stubborn.sh", "trap '' TERM\nsleep 30 & echo $! > stubborn.pid\nwait\n");
  // These leave the product's group: one double-forks into a session of its
  // own, the other too and ignores SIGTERM as well, under a product that
  // has ended (a hand-off).
  std::string escaping = Script(dir, "escaping.sh",
                                "sh -c 'setsid sleep 30 & echo $! > escaped.pid'\n"
                                "sleep 30\n");
  std::string hand_off =
      Script(dir, "hand_off.sh", "sh -c 'trap \"\" TERM; setsid sleep 30 & echo $! > deaf.pid'\n");
  int a = p.StartProduct(polite, {}, dir.path(), "POLITE", "POLITE");
  int b = p.StartProduct(stubborn, {}, dir.path(), "STUBBORN", "STUBBORN");
  int c = p.StartProduct(escaping, {}, dir.path(), "ESCAPING", "ESCAPING");
  int d = p.StartProduct(hand_off, {}, dir.path(), "HANDOFF", "HANDOFF");
  ASSERT_GE(a, 1);
  ASSERT_GE(b, 1);
  ASSERT_GE(c, 1);
  ASSERT_GE(d, 1);
  pid_t helper = ReadPid(dir, "helper.pid");
  pid_t stubborn_helper = ReadPid(dir, "stubborn.pid");
  pid_t escaped = ReadPid(dir, "escaped.pid");
  pid_t deaf = ReadPid(dir, "deaf.pid");
  ASSERT_GT(helper, 0);
  ASSERT_GT(stubborn_helper, 0);
  ASSERT_GT(escaped, 0);
  ASSERT_GT(deaf, 0);
  ASSERT_NE(getpgid(escaped), getpgid(ReadPid(dir, "helper.pid")));
  EXPECT_TRUE(p.ProductAlive(d)) << "its own process has ended, what it started has not";

  uint32_t since = p.Now();
  p.EndProducts();
  uint32_t took = p.Now() - since;
  EXPECT_FALSE(p.ProductAlive(a));
  EXPECT_FALSE(p.ProductAlive(b));
  EXPECT_FALSE(p.ProductAlive(c));
  EXPECT_FALSE(p.ProductAlive(d));
  EXPECT_GE(took, 150u);  // the stubborn one held out for the grace time
  EXPECT_LT(took, 1500u);
  // Gone when EndProducts returns, not later.
  EXPECT_TRUE(Gone(helper));
  EXPECT_TRUE(Gone(stubborn_helper));
  EXPECT_TRUE(Gone(escaped));
  EXPECT_TRUE(Gone(deaf));
}

// A product has ended when nothing it started is left: a hand-off stub that
// starts the real program and exits at once, and a child that double-forks
// out of the product's process group, count until they end.
TEST(PosixProducts, AProductLivesWhileAnythingItStartedRuns) {
  struct Case {
    const char* name;
    const char* body;
  };
  const Case cases[] = {
      {"hand-off stub", "(sleep 0.6; echo done > real.txt) &\nexit 0\n"},
      {"double fork out of the group",
       "sh -c 'setsid sh -c \"sleep 0.6; echo done > real.txt\" &' \nexit 0\n"},
      {"a child outlives a product that waits a little",
       "setsid sh -c 'sleep 0.6; echo done > real.txt' &\nsleep 0.1\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    Console console;
    PosixPlatform p(Quiet(console));
    const int id = p.StartProduct(Script(dir, "stub.sh", c.body), {}, dir.path(), "STUB", "STUB");
    ASSERT_GE(id, 1);
    const uint32_t lived = WaitForEnd(p, id, 5000);
    EXPECT_EQ(dir.Read("real.txt"), "done\n") << "ended before what it started";
    EXPECT_GE(lived, 500u);
    EXPECT_LT(lived, 3000u);
    EXPECT_NE(console.Text().find("runway: product ended: pid "), std::string::npos)
        << console.Text();
  }
}

// What already runs below this process when its first product starts (a
// mount's watchdog) is no product's: the product ends with its own process.
TEST(PosixProducts, AChildFromBeforeTheFirstProductIsNotTheProducts) {
  TempDir dir;
  Console console;
  PosixPlatform p(Quiet(console));
  pid_t bystander = -1;
  char sleep_arg0[] = "sleep", sleep_arg1[] = "3";
  char* sleep_argv[] = {sleep_arg0, sleep_arg1, nullptr};
  ASSERT_EQ(posix_spawnp(&bystander, "sleep", nullptr, nullptr, sleep_argv, environ), 0);
  const int id =
      p.StartProduct(Script(dir, "quick.sh", "exit 0\n"), {}, dir.path(), "QUICK", "QUICK");
  ASSERT_GE(id, 1);
  const uint32_t lived = WaitForEnd(p, id, 5000);
  EXPECT_LT(lived, 2000u) << "the product was held alive by a child it did not start";
  EXPECT_EQ(::kill(bystander, 0), 0) << "the bystander ended with the product";
  ::kill(bystander, SIGKILL);
  ::waitpid(bystander, nullptr, 0);
}

TEST(PosixProducts, EndSessionEndsProductsAndReturnsWhenTold) {
  TempDir dir;
  Console console;
  PosixPlatform p(Quiet(console));
  host::posix::KeepProcessAtEnd(p);
  int id = p.StartProduct(Script(dir, "long.sh", "sleep 30\n"), {}, dir.path(), "LONG", "LONG");
  ASSERT_GE(id, 1);
  uint32_t since = p.Now();
  EXPECT_TRUE(p.EndSession(3));
  EXPECT_LT(p.Now() - since, 1000u);
  EXPECT_FALSE(p.ProductAlive(id));
}

TEST(PosixProductsDeathTest, EndSessionEndsTheProcessWithItsCode) {
  for (const unsigned code : {0u, 3u, 7u}) {
    SCOPED_TRACE(code);
    Console console;
    PosixPlatform p(Quiet(console));
    EXPECT_EXIT(p.EndSession(code), testing::ExitedWithCode(static_cast<int>(code)), "");
  }
}

// --- environment ------------------------------------------------------------

struct EnvCase {
  const char* answers;  // nullptr: unset
  std::vector<BoxAnswer> expected;
  const char* reported;  // text expected on stderr, or nullptr for silence
};

using testing_support::ScopedEnv;

TEST(PosixOptions, AnswersFromTheEnvironment) {
  const EnvCase cases[] = {
      {nullptr, {}, nullptr},
      {"", {}, nullptr},
      {"yes,no,cancel", {BoxAnswer::kYes, BoxAnswer::kNo, BoxAnswer::kCancel}, nullptr},
      {"YES,No,CaNcEl", {BoxAnswer::kYes, BoxAnswer::kNo, BoxAnswer::kCancel}, nullptr},
      {"y,n,c", {BoxAnswer::kYes, BoxAnswer::kNo, BoxAnswer::kCancel}, nullptr},
      {" no , yes ", {BoxAnswer::kNo, BoxAnswer::kYes}, nullptr},
      {"yes,", {BoxAnswer::kYes}, nullptr},
      {"yes,maybe,no", {BoxAnswer::kYes, BoxAnswer::kNo}, "\"maybe\""},
      {"ok", {}, "\"ok\""},
      {"yess,cancel", {BoxAnswer::kCancel}, "\"yess\""},
  };
  for (const EnvCase& c : cases) {
    SCOPED_TRACE(c.answers ? c.answers : "(unset)");
    ScopedEnv env("RUNWAY_ANSWERS", c.answers);
    testing::internal::CaptureStderr();
    Options o = Options::FromContract(host::ReadHostContract());
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(o.answers, c.expected);
    if (c.reported) {
      EXPECT_NE(err.find(c.reported), std::string::npos) << err;
    } else {
      EXPECT_EQ(err, "");
    }
  }
}

TEST(PosixOptions, HoldRunnerAndTraceFromTheEnvironment) {
  {
    ScopedEnv hold("RUNWAY_BOX_HOLD_MS", nullptr);
    ScopedEnv runner("RUNWAY_RUNNER", nullptr);
    ScopedEnv trace("RUNWAY_TRACE", nullptr);
    Options o = Options::FromContract(host::ReadHostContract());
    EXPECT_EQ(o.box_hold_ms, 0u);
    EXPECT_TRUE(o.runner.empty());
    EXPECT_EQ(o.trace_path, "");
    EXPECT_EQ(o.interactive, ::isatty(0) == 1);
    EXPECT_EQ(o.input_fd, 0);
    EXPECT_EQ(o.console, stderr);
  }
  {
    ScopedEnv hold("RUNWAY_BOX_HOLD_MS", "250");
    ScopedEnv runner("RUNWAY_RUNNER", "  wine \t --debug  ");
    ScopedEnv trace("RUNWAY_TRACE", "-");
    Options o = Options::FromContract(host::ReadHostContract());
    EXPECT_EQ(o.box_hold_ms, 250u);
    EXPECT_EQ(o.runner, (std::vector<std::string>{"wine", "--debug"}));
    EXPECT_EQ(o.trace_path, "-");
  }
  for (const char* bad : {"abc", "12ms", "-5", "", "99999999999"}) {
    SCOPED_TRACE(bad);
    ScopedEnv hold("RUNWAY_BOX_HOLD_MS", bad);
    testing::internal::CaptureStderr();
    Options o = Options::FromContract(host::ReadHostContract());
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(o.box_hold_ms, 0u);
    EXPECT_NE(err.find("RUNWAY_BOX_HOLD_MS"), std::string::npos);
  }
}

TEST(PosixOptions, ContractNamesTheWindowsDirectoryAndTheDrives) {
  {
    ScopedEnv windir("RUNWAY_WINDIR", nullptr);
    EXPECT_EQ(host::ReadHostContract().windows_dir, "C:\\WINDOWS");
  }
  {
    ScopedEnv windir("RUNWAY_WINDIR", "");
    EXPECT_EQ(host::ReadHostContract().windows_dir, "C:\\WINDOWS");
  }
  {
    ScopedEnv windir("RUNWAY_WINDIR", "d:\\win31\\");
    EXPECT_EQ(host::ReadHostContract().windows_dir, "d:\\win31\\");  // as written
  }
  ScopedEnv y("RUNWAY_DRIVE_Y", "/somewhere");
  ScopedEnv z("RUNWAY_DRIVE_Z", "");
  const host::HostContract contract = host::ReadHostContract();
  EXPECT_EQ(contract.drives.count('Y'), 1u);
  EXPECT_EQ(contract.drives.count('Z'), 0u) << "an empty mapping maps nothing";
}

// --- trace ------------------------------------------------------------------

TEST(PosixTrace, OneJsonLinePerEventInAFreshFile) {
  TempDir dir;
  dir.Write("trace.jsonl", "left over from an earlier run\n");
  Console console;
  Options o = Quiet(console);
  o.trace_path = dir.Host("trace.jsonl");
  host::TraceEvent first;
  first.t = 5;
  first.call = "SetTimer";
  first.Num("id", 1).Num("ms", 2500).Num("result", 1);
  host::TraceEvent second;
  second.t = 7;
  second.call = "MessageBox";
  second.Text("text", "two\nlines \"quoted\"").Text("caption", "C").Num("answer", IDYES);
  {
    PosixPlatform p(o);
    EXPECT_EQ(dir.Read("trace.jsonl"), "");  // truncated when the platform is built
    EXPECT_TRUE(p.Tracing()) << "callers build their events only while this holds";
    p.Trace(first);
    // Written at once, not when the platform goes away.
    EXPECT_EQ(dir.Read("trace.jsonl"), host::ToJsonLine(first) + "\n");
    p.Trace(second);
  }
  std::string text = dir.Read("trace.jsonl");
  EXPECT_EQ(text, host::ToJsonLine(first) + "\n" + host::ToJsonLine(second) + "\n");
  EXPECT_EQ(text.rfind("{\"t\":5,\"call\":\"SetTimer\"", 0), 0u) << text;
  EXPECT_EQ(Count(text, "\n"), 2);  // the text's own line break is escaped

  // An unwritable trace is reported and the platform works without it.
  o.trace_path = dir.Host("no-such-dir/trace.jsonl");
  testing::internal::CaptureStderr();
  PosixPlatform p(o);
  p.Trace(first);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("RUNWAY_TRACE"), std::string::npos);
  EXPECT_FALSE(p.Tracing());
  o.trace_path = "";
  EXPECT_FALSE(PosixPlatform(o).Tracing());
}

// --- clock and waiting ------------------------------------------------------

TEST(PosixClock, WaitBlocksUntilTheDeadlineWithoutCpu) {
  Console console;
  PosixPlatform p(Quiet(console));
  uint32_t t0 = p.Now();
  EXPECT_LT(t0, 100u);  // counted from the platform's start

  // A deadline already passed (also across the 2^32 wrap) returns at once.
  EXPECT_TRUE(p.WaitUntil(t0 - 5));
  EXPECT_TRUE(p.WaitUntil(t0 - 0x7fffffffu));
  EXPECT_LT(p.Now() - t0, 20u);

  double cpu0 = CpuSeconds();
  uint32_t start = p.Now();
  int wakes = 0;
  while (static_cast<int32_t>(p.Now() - (start + 150)) < 0) {
    EXPECT_TRUE(p.WaitUntil(start + 150));
    ++wakes;
  }
  uint32_t waited = p.Now() - start;
  EXPECT_GE(waited, 150u);
  EXPECT_LT(waited, 300u);
  EXPECT_LE(wakes, 2);
  EXPECT_LT(CpuSeconds() - cpu0, 0.05);

  start = p.Now();
  p.Rest(30);
  EXPECT_GE(p.Now() - start, 30u);
}

// --- boxes without a terminal -----------------------------------------------

BoxAnswer RunBox(PosixPlatform& p, const char* text, const char* caption, BoxStyle style,
                 int* wakes = nullptr) {
  p.OpenBox(text, caption, style);
  BoxAnswer answer;
  int n = 0;
  while ((answer = p.PollBox()) == BoxAnswer::kOpen) {
    p.WaitUntil(std::nullopt);
    ++n;
  }
  if (wakes) *wakes = n;
  return answer;
}

TEST(PosixBoxes, HeldOpenThenAnsweredFromTheList) {
  Console console;
  Options o = Quiet(console);
  o.box_hold_ms = 120;
  o.answers = {BoxAnswer::kNo, BoxAnswer::kYes};
  PosixPlatform p(o);

  double cpu0 = CpuSeconds();
  uint32_t start = p.Now();
  int wakes = 0;
  EXPECT_EQ(RunBox(p, "Restore the settings?\nSecond line", "Corvane Product Launcher",
                   kQuestionBox, &wakes),
            BoxAnswer::kNo);
  uint32_t held = p.Now() - start;
  EXPECT_GE(held, 120u);
  EXPECT_LT(held, 400u);
  EXPECT_LE(wakes, 2);  // it slept, it did not spin
  EXPECT_LT(CpuSeconds() - cpu0, 0.05);

  // A one-button box takes no answer from the list.
  EXPECT_EQ(RunBox(p, "Cannot Start Timer", "Corvane Product Launcher", kOkBox), BoxAnswer::kOk);
  EXPECT_EQ(RunBox(p, "Again?", "Q", kYesNo), BoxAnswer::kYes);
  EXPECT_EQ(RunBox(p, "And again?", "Q", kYesNoCancel), BoxAnswer::kCancel);  // none left

  std::string out = console.Text();
  EXPECT_NE(out.find("Corvane Product Launcher"), std::string::npos);
  EXPECT_NE(out.find("| Restore the settings?"), std::string::npos) << out;
  EXPECT_NE(out.find("| Second line"), std::string::npos) << out;
  EXPECT_NE(out.find("-> No"), std::string::npos);
  EXPECT_NE(out.find("-> OK"), std::string::npos);
  EXPECT_NE(out.find("-> Yes"), std::string::npos);
  EXPECT_NE(out.find("-> Cancel"), std::string::npos);
  EXPECT_EQ(out.find("Answer y(es)"), std::string::npos);  // nobody to ask
}

TEST(PosixBoxes, InnermostBoxAnswersFirst) {
  Console console;
  Options o = Quiet(console);
  o.answers = {BoxAnswer::kYes, BoxAnswer::kNo};
  PosixPlatform p(o);
  p.OpenBox("outer", "A", kYesNoCancel);
  p.OpenBox("inner", "B", kYesNoCancel);
  EXPECT_EQ(p.PollBox(), BoxAnswer::kYes);
  EXPECT_EQ(p.PollBox(), BoxAnswer::kNo);
  // Control bytes of a text are not passed to the terminal.
  p.OpenBox("esc\x1b[2Jhere", "C", kOkBox);
  EXPECT_EQ(p.PollBox(), BoxAnswer::kOk);
  std::string out = console.Text();
  EXPECT_LT(out.find("inner"), out.find("-> Yes"));
  EXPECT_EQ(out.find('\x1b'), std::string::npos);
  EXPECT_NE(out.find("esc?[2Jhere"), std::string::npos);
}

TEST(PosixBoxes, LongTextIsWrappedInsideTheFrame) {
  Console console;
  PosixPlatform p(Quiet(console));
  std::string word = "word ";
  std::string text;
  for (int i = 0; i < 40; ++i) text += word;
  p.OpenBox(text.c_str(), "Wide", kOkBox);
  EXPECT_EQ(p.PollBox(), BoxAnswer::kOk);
  std::istringstream lines(console.Text());
  std::string line;
  size_t width = 0;
  int rows = 0;
  while (std::getline(lines, line)) {
    if (line.rfind("  |", 0) != 0) continue;
    if (width == 0) width = line.size();
    EXPECT_EQ(line.size(), width) << line;  // every row closes the frame at one column
    EXPECT_LE(line.size(), 80u);
    ++rows;
  }
  EXPECT_GE(rows, 5);  // blank, at least three text rows, blank, buttons
}

// --- box text ---------------------------------------------------------------

TEST(PosixBoxText, FrameHoldsIconCaptionTextAndButtons) {
  struct Case {
    BoxStyle style;
    const char* top;      // the top border's start
    const char* buttons;  // the buttons row's end
  };
  const Case cases[] = {
      {kOkBox, "  +- Title -", "[ OK ] |"},
      {kYesNo, "  +- Title -", "[ Yes ]  [ No ] |"},
      {kQuestionBox, "  +- (?) Title -", "[ Yes ]  [ No ]  [ Cancel ] |"},
      {kExclamationBox, "  +- (!) Title -", "[ OK ] |"},
      {{BoxButtons::kOkCancel, BoxIcon::kHand}, "  +- (X) Title -", "[ OK ]  [ Cancel ] |"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.top);
    const std::string box = host::posix::FrameBox("Line one\nLine two", "Title", c.style);
    std::vector<std::string> rows;
    std::istringstream in(box);
    for (std::string row; std::getline(in, row);) rows.push_back(row);
    // A blank line, the top border, a blank row, two text rows, a blank row,
    // the buttons and the bottom border; every row of one width, 40 inside.
    ASSERT_EQ(rows.size(), 8u) << box;
    EXPECT_EQ(rows[0], "");
    EXPECT_EQ(rows[1].rfind(c.top, 0), 0u) << rows[1];
    EXPECT_EQ(rows[3], "  | Line one" + std::string(32, ' ') + " |");
    EXPECT_EQ(rows[4], "  | Line two" + std::string(32, ' ') + " |");
    const std::string buttons = c.buttons;
    EXPECT_EQ(rows[6].substr(rows[6].size() - buttons.size()), buttons);
    EXPECT_EQ(rows[7], "  +" + std::string(42, '-') + "+");
    for (size_t i = 1; i < rows.size(); ++i) EXPECT_EQ(rows[i].size(), 46u) << rows[i];
  }
}

TEST(PosixBoxText, LinesBreakAtLineEndsAndWrapAtBlanks) {
  using host::posix::BoxLines;
  using host::posix::kBoxTextWidth;
  const std::string long_word(kBoxTextWidth + 5, 'x');
  const std::string fits(kBoxTextWidth, 'a');
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"empty", "", {""}},
      {"CR LF and LF", "one\r\ntwo\nthree", {"one", "two", "three"}},
      {"final line end", "one\n", {"one", ""}},
      {"exactly the width", fits, {fits}},
      // The last blank within the width is where the line breaks.
      {"wrapped at the last blank",
       fits.substr(0, 60) + " tail of the line",
       {fits.substr(0, 60) + " tail of", "the line"}},
      {"one long word cut", long_word, {long_word.substr(0, kBoxTextWidth), "xxxxx"}},
      {"control bytes shown", "a\tb\x1b[c\x7f", {"a?b?[c?"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(BoxLines(c.text.c_str()), c.lines);
  }
  EXPECT_EQ(BoxLines(nullptr), std::vector<std::string>{""});
}

TEST(PosixBoxText, PrintableKeepsEveryByteButControlOnes) {
  EXPECT_EQ(host::posix::Printable(std::string("\x01\x1f\x20~\x7f\x80\xff", 7)),
            std::string("?? ~?\x80\xff", 7));
}

TEST(PosixBoxText, AnswerWords) {
  using host::posix::ParseAnswer;
  struct Case {
    const char* word;
    BoxAnswer answer;
  };
  const Case cases[] = {
      {"y", BoxAnswer::kYes},     {"YES", BoxAnswer::kYes},   {"  No \r", BoxAnswer::kNo},
      {"n", BoxAnswer::kNo},      {"C", BoxAnswer::kCancel},  {"cancel", BoxAnswer::kCancel},
      {"", BoxAnswer::kOpen},     {"yess", BoxAnswer::kOpen}, {"ok", BoxAnswer::kOpen},
      {"y es", BoxAnswer::kOpen},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ParseAnswer(c.word), c.answer) << '"' << c.word << '"';
  }
  EXPECT_STREQ(host::posix::AnswerName(BoxAnswer::kOk), "OK");
  EXPECT_STREQ(host::posix::AnswerName(BoxAnswer::kYes), "Yes");
  EXPECT_STREQ(host::posix::AnswerName(BoxAnswer::kNo), "No");
  EXPECT_STREQ(host::posix::AnswerName(BoxAnswer::kCancel), "Cancel");
}

// --- boxes on a terminal (a pipe stands in) ---------------------------------

class Pipe {
 public:
  Pipe() { EXPECT_EQ(::pipe2(fds_, O_CLOEXEC), 0); }
  ~Pipe() {
    ::close(fds_[0]);
    CloseWrite();
  }
  int read_fd() const { return fds_[0]; }
  void Write(const std::string& s) const {
    EXPECT_EQ(::write(fds_[1], s.data(), s.size()), static_cast<ssize_t>(s.size()));
  }
  void CloseWrite() {
    if (fds_[1] >= 0) ::close(fds_[1]);
    fds_[1] = -1;
  }

 private:
  int fds_[2] = {-1, -1};
};

Options Interactive(Console& console, const Pipe& pipe) {
  Options o = Quiet(console);
  o.interactive = true;
  o.input_fd = pipe.read_fd();
  o.answers = {BoxAnswer::kNo};  // never used on a terminal
  o.box_hold_ms = 100000;
  return o;
}

struct TypedCase {
  const char* typed;
  bool then_end;
  BoxStyle style;
  BoxAnswer expected;
  int asks;  // prompts shown in all
};

TEST(PosixTerminalBoxes, TypedAnswers) {
  const TypedCase cases[] = {
      {"y\n", false, kYesNoCancel, BoxAnswer::kYes, 1},
      {"YES\n", false, kYesNoCancel, BoxAnswer::kYes, 1},
      {"  No \r\n", false, kYesNoCancel, BoxAnswer::kNo, 1},
      {"c\n", false, kYesNoCancel, BoxAnswer::kCancel, 1},
      {"Cancel\n", false, kYesNo, BoxAnswer::kCancel, 1},
      {"maybe\n\nyep\nn\n", false, kYesNoCancel, BoxAnswer::kNo, 4},
      {"", true, kYesNoCancel, BoxAnswer::kCancel, 1},
      {"maybe\n", true, kYesNoCancel, BoxAnswer::kCancel, 2},
      {"n", true, kYesNoCancel, BoxAnswer::kNo, 1},
      {"\n", false, kOkBox, BoxAnswer::kOk, 1},
      {"whatever\n", false, kExclamationBox, BoxAnswer::kOk, 1},
      {"", true, kOkBox, BoxAnswer::kOk, 1},
  };
  for (const TypedCase& c : cases) {
    SCOPED_TRACE(testing::Message() << '"' << c.typed << '"' << (c.then_end ? " + end" : ""));
    Console console;
    Pipe pipe;
    PosixPlatform p(Interactive(console, pipe));
    p.OpenBox("Question", "Caption", c.style);
    EXPECT_EQ(p.PollBox(), BoxAnswer::kOpen);  // nothing typed yet
    pipe.Write(c.typed);
    if (c.then_end) pipe.CloseWrite();
    BoxAnswer answer = BoxAnswer::kOpen;
    for (int i = 0; i < 5 && answer == BoxAnswer::kOpen; ++i) answer = p.PollBox();
    EXPECT_EQ(answer, c.expected);
    std::string out = console.Text();
    EXPECT_EQ(Count(out, "Answer y(es)") + Count(out, "Press Enter"), c.asks) << out;
  }
}

TEST(PosixTerminalBoxes, PartialLineWaitsAndExtraLinesAreKept) {
  Console console;
  Pipe pipe;
  PosixPlatform p(Interactive(console, pipe));
  p.OpenBox("First?", "Q", kYesNoCancel);
  pipe.Write("ye");
  EXPECT_EQ(p.PollBox(), BoxAnswer::kOpen);
  EXPECT_EQ(p.PollBox(), BoxAnswer::kOpen);
  pipe.Write("s\nn\n");
  EXPECT_EQ(p.PollBox(), BoxAnswer::kYes);
  // The second line answers the next box.
  p.OpenBox("Second?", "Q", kYesNoCancel);
  EXPECT_EQ(p.PollBox(), BoxAnswer::kNo);
}

TEST(PosixTerminalBoxes, NestedBoxesTakeLinesInnermostFirst) {
  Console console;
  Pipe pipe;
  PosixPlatform p(Interactive(console, pipe));
  p.OpenBox("Outer?", "Outer caption", kYesNoCancel);
  p.OpenBox("Inner", "Inner caption", kOkBox);
  pipe.Write("\nno\n");
  EXPECT_EQ(p.PollBox(), BoxAnswer::kOk);
  std::string out = console.Text();
  // The outer box is asked again once the inner one has gone.
  EXPECT_NE(out.find("Back to \"Outer caption\""), std::string::npos) << out;
  EXPECT_EQ(Count(out, "Answer y(es)"), 2) << out;
  EXPECT_EQ(p.PollBox(), BoxAnswer::kNo);
}

TEST(PosixTerminalBoxes, WaitWakesOnInputNotBefore) {
  Console console;
  Pipe pipe;
  PosixPlatform p(Interactive(console, pipe));
  p.OpenBox("Go on?", "Q", kYesNoCancel);
  EXPECT_EQ(p.PollBox(), BoxAnswer::kOpen);

  // A deadline still ends the wait while nothing is typed.
  uint32_t start = p.Now();
  EXPECT_TRUE(p.WaitUntil(start + 40));
  EXPECT_GE(p.Now() - start, 40u);

  std::thread typist([&pipe] {
    std::this_thread::sleep_for(std::chrono::milliseconds(80));
    pipe.Write("y\n");
  });
  start = p.Now();
  EXPECT_TRUE(p.WaitUntil(std::nullopt));
  uint32_t waited = p.Now() - start;
  typist.join();
  EXPECT_GE(waited, 60u);
  EXPECT_LT(waited, 1000u);
  EXPECT_EQ(p.PollBox(), BoxAnswer::kYes);
}

// --- the Windows session on the real machine -------------------------------

int g_ticks = 0;

LRESULT CountTicks(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_TIMER) {
    ++g_ticks;
    return 0;
  }
  return DefWindowProc(hwnd, msg, wp, lp);
}

TEST(PosixSession, TerminalBoxKeepsTheTimerFiringUntilItIsAnswered) {
  Console console;
  Pipe pipe;
  PosixPlatform p(Interactive(console, pipe));
  host::StartWindows(p, "C:\\WINDOWS");
  WNDCLASS wc{};
  wc.lpfnWndProc = CountTicks;
  wc.lpszClassName = "Ticker";
  ASSERT_NE(RegisterClass(&wc), 0);
  HWND hwnd = CreateWindow("Ticker", "t", WS_SYSMENU, 0, 0, 10, 10, 0, 0, 1, nullptr);
  ASSERT_NE(hwnd, 0);
  ASSERT_NE(SetTimer(hwnd, 1, 20, nullptr), 0u);
  g_ticks = 0;

  // Measured from before the typist starts: under load the thread may be
  // well into its sleep before this one reads the clock.
  double cpu0 = CpuSeconds();
  uint32_t start = p.Now();
  std::thread typist([&pipe] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    pipe.Write("y\n");
  });
  const int answer = MessageBox(hwnd, "Go on?", "Q", MB_YESNOCANCEL | MB_ICONQUESTION);
  uint32_t open_ms = p.Now() - start;
  typist.join();
  EXPECT_EQ(answer, IDYES);
  EXPECT_GE(open_ms, 190u);
  // About one tick per 20 ms while the box waited for its line; the wait slept between them.
  EXPECT_GE(g_ticks, 5);
  EXPECT_LE(g_ticks, static_cast<int>(open_ms / 20) + 1);
  EXPECT_LT(CpuSeconds() - cpu0, 0.1);
  EXPECT_NE(console.Text().find("Go on?"), std::string::npos);
  DestroyWindow(hwnd);
}

// ---------------------------------------------------------------------------
// The DOS layer's services on the real machine

TEST(PosixDosServices, SyncsFilesAndDirectoriesAndTellsLiveProcesses) {
  TempDir dir;
  dir.Write("C/LNCHTMP/WIN.INI", "old");
  EXPECT_TRUE(host::posix::SyncPath(dir.Host("C/LNCHTMP/WIN.INI")));
  EXPECT_TRUE(host::posix::SyncPath(dir.Host("C/LNCHTMP")));
  EXPECT_FALSE(host::posix::SyncPath(dir.Host("C/NONE")));

  EXPECT_TRUE(host::posix::ProcessAlive(static_cast<unsigned long>(getpid())));
  EXPECT_TRUE(host::posix::ProcessAlive(1)) << "init: alive, whoever owns it";
  const pid_t child = fork();
  if (child == 0) _exit(0);
  ASSERT_GT(child, 0);
  ASSERT_EQ(waitpid(child, nullptr, 0), child);
  EXPECT_FALSE(host::posix::ProcessAlive(static_cast<unsigned long>(child)));
  EXPECT_FALSE(host::posix::ProcessAlive(0));

  // A durable commit through them ends with the new file in place.
  dos::FileSystem fs({{'C', dir.Host("C")}});
  fs.SetServices(host::posix::DosServices());
  dos::Use(&fs);
  const int h = dos::OpenReplacement("C:\\LNCHTMP\\WIN.INI");
  ASSERT_GT(h, 4);
  ASSERT_EQ(dos::Write(h, "new", 3), 3);
  EXPECT_EQ(dos::CommitReplacementDurably(h, "C:\\LNCHTMP\\WIN.INI"), 0);
  dos::Use(nullptr);
  EXPECT_EQ(dir.Read("C/LNCHTMP/WIN.INI"), "new");
}

// A second process holds a directory's lock until it is killed, and every
// path to the directory meets it.
TEST(PosixDriveLock, ASecondProcessIsRefusedUntilTheHolderIsGone) {
  using Outcome = host::posix::DriveLock::Outcome;
  TempDir dir;
  dir.MakeDir("C/WINDOWS");
  dir.MakeDir("locks");
  ASSERT_EQ(symlink(dir.Host("C/WINDOWS").c_str(), dir.Host("F").c_str()), 0);
  const std::string locks = dir.Host("locks");
  // A lock file a killed run left behind blocks nothing.
  struct stat windows {};
  ASSERT_EQ(stat(dir.Host("C/WINDOWS").c_str(), &windows), 0);
  const std::string lock_name =
      "locks/" + host::posix::LockFileName(dir.Host("C/WINDOWS"), windows);
  dir.Write(lock_name, "");

  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t holder = fork();
  if (holder == 0) {
    close(ready[0]);
    const bool held =
        host::posix::LockDrive(dir.Host("C/WINDOWS"), locks).outcome == Outcome::kHeld;
    const char c = held ? 'y' : 'n';
    if (write(ready[1], &c, 1) != 1) _exit(2);
    pause();
    _exit(0);
  }
  ASSERT_GT(holder, 0);
  close(ready[1]);
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  close(ready[0]);
  ASSERT_EQ(c, 'y');

  for (const std::string& path : {dir.Host("C/WINDOWS/."), dir.Host("F"), dir.Host("C/../F/")}) {
    const host::posix::DriveLock refused = host::posix::LockDrive(path, locks);
    EXPECT_EQ(refused.outcome, Outcome::kRefused) << path;
    EXPECT_EQ(refused.holder, holder) << path;
  }
  EXPECT_EQ(host::posix::LockDrive(dir.Host("C"), locks).outcome, Outcome::kHeld)
      << "the drive's root is another directory";

  kill(holder, SIGKILL);
  ASSERT_EQ(waitpid(holder, nullptr, 0), holder);
  const host::posix::DriveLock after = host::posix::LockDrive(dir.Host("F"), locks);
  EXPECT_EQ(after.outcome, Outcome::kHeld);
  EXPECT_EQ(host::posix::LockDrive(dir.Host("C/WINDOWS"), locks).outcome, Outcome::kHeld)
      << "this process holds it already";
  host::posix::ReleaseDriveLocks();
  EXPECT_TRUE(dir.Exists(lock_name)) << "lock files are never removed";

  const host::posix::DriveLock nowhere = host::posix::LockDrive(dir.Host("C"), dir.Host("none"));
  EXPECT_EQ(nowhere.outcome, Outcome::kUnavailable);
  EXPECT_NE(nowhere.problem.find(dir.Host("none")), std::string::npos) << nowhere.problem;
}

// The locks lie where only this user can open them: $XDG_RUNTIME_DIR when it
// is this user's alone, else a directory of its own made for it.
TEST(PosixDriveLock, LocksLieInADirectoryOfThisUsersAlone) {
  TempDir dir;
  dir.MakeDir("runtime");
  dir.MakeDir("open");
  ASSERT_EQ(chmod(dir.Host("runtime").c_str(), 0700), 0);
  ASSERT_EQ(chmod(dir.Host("open").c_str(), 0755), 0);
  const std::string own = "/tmp/runway-" + std::to_string(geteuid());
  std::string problem;
  {
    ScopedEnv env("XDG_RUNTIME_DIR", dir.Host("runtime").c_str());
    EXPECT_EQ(host::posix::LockDirectory(&problem), dir.Host("runtime")) << problem;
  }
  for (const char* runtime : {"open", "missing", ""}) {
    ScopedEnv env("XDG_RUNTIME_DIR", *runtime ? dir.Host(runtime).c_str() : nullptr);
    EXPECT_EQ(host::posix::LockDirectory(&problem), own) << runtime << ": " << problem;
  }
  struct stat st {};
  ASSERT_EQ(lstat(own.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_uid, geteuid());
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  if (geteuid() != 0) GTEST_SKIP() << "another user's attempt needs root to be tried";
  // Another user can neither take this user's claim nor block it.
  ASSERT_EQ(chmod(dir.path().c_str(), 0711), 0);
  dir.MakeDir("C");
  const host::posix::DriveLock held = host::posix::LockDrive(dir.Host("C"), own);
  ASSERT_EQ(held.outcome, host::posix::DriveLock::Outcome::kHeld) << held.problem;
  const pid_t other = fork();
  if (other == 0) {
    // What the fork copied is not the other user's: it holds no lock.
    host::posix::ReleaseDriveLocks();
    if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
    const host::posix::DriveLock tried = host::posix::LockDrive(dir.Host("C"), own);
    _exit(tried.outcome == host::posix::DriveLock::Outcome::kUnavailable ? 0 : 1);
  }
  ASSERT_GT(other, 0);
  int status = 0;
  ASSERT_EQ(waitpid(other, &status, 0), other);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  host::posix::ReleaseDriveLocks();
  EXPECT_EQ(host::posix::LockDrive(dir.Host("C"), own).outcome,
            host::posix::DriveLock::Outcome::kHeld);
  host::posix::ReleaseDriveLocks();
}

// ---------------------------------------------------------------------------
// Signals that ask the run to end

// Before the run has changed anything, a signal ends its products and the
// process at once, by that signal.
TEST(PosixSignalsDeathTest, BeforeAnyChangeTheProcessEndsAtOnce) {
  TempDir dir;
  const std::string prog = Script(dir, "long.sh", "echo $$ > long.pid\nexec sleep 30\n");
  EXPECT_EXIT(
      {
        Console console;
        PosixPlatform p(Quiet(console));
        host::posix::SetEndGrace(p, 100);
        p.SetUnchangedProbe([] { return true; });
        p.StartProduct(prog, {}, dir.path(), "LONG", "LONG");
        ReadPid(dir, "long.pid");
        raise(SIGTERM);
        p.WaitUntil(p.Now() + 10000);
        std::fputs("the wait went on\n", stderr);
        _exit(5);
      },
      testing::KilledBySignal(SIGTERM), "");
  const pid_t product = ReadPid(dir, "long.pid");
  ASSERT_GT(product, 0);
  EXPECT_TRUE(GoneWithin(product, 2000));
}

TEST(PosixSignals, AfterAChangeTheRunEndsTheOrdinaryWay) {
  TempDir dir;
  Console console;
  Options options = Quiet(console);
  options.box_hold_ms = 60000;
  options.answers = {BoxAnswer::kYes};
  PosixPlatform p(options);
  host::posix::KeepProcessAtEnd(p);
  host::posix::SetEndGrace(p, 100);
  p.SetUnchangedProbe([] { return false; });
  const int running =
      p.StartProduct(Script(dir, "long.sh", "exec sleep 30\n"), {}, dir.path(), "L", "L");
  ASSERT_GE(running, 1);
  p.OpenBox("Restore?", "Q", kQuestionBox);
  EXPECT_EQ(p.PollBox(), BoxAnswer::kOpen);

  // From another thread, as a signal may come on any.
  std::thread sender([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    kill(getpid(), SIGINT);
  });
  const uint32_t since = p.Now();
  BoxAnswer answer;
  while ((answer = p.PollBox()) == BoxAnswer::kOpen && p.Now() - since < 5000) {
    p.WaitUntil(std::nullopt);
  }
  sender.join();
  EXPECT_EQ(answer, BoxAnswer::kCancel) << "not the Yes still in the list";
  EXPECT_LT(p.Now() - since, 1500u) << "the wait woke on the signal";
  EXPECT_FALSE(p.ProductAlive(running));
  EXPECT_NE(console.Text().find(
                "runway: SIGINT received; ending the products and putting the settings back\n"),
            std::string::npos)
      << console.Text();
  EXPECT_NE(console.Text().find("  -> Cancel (SIGINT)\n"), std::string::npos);

  // A later box is answered at once; a later product is started dead.
  p.OpenBox("Error", "E", kExclamationBox);
  EXPECT_EQ(p.PollBox(), BoxAnswer::kOk);
  const int later = p.StartProduct(Script(dir, "late.sh", "echo ran > late.txt\n"), {}, dir.path(),
                                   "LATE", "LATE");
  EXPECT_GT(later, running);
  EXPECT_FALSE(p.ProductAlive(later));
  kill(getpid(), SIGTERM);
  p.Rest(50);
  EXPECT_EQ(Count(console.Text(), "runway: SIG"), 1) << "a second signal changes nothing";
  EXPECT_TRUE(p.EndSession(0));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(dir.Exists("late.txt"));
}

TEST(PosixSignalsDeathTest, TheSessionEndsByTheSignalOnceTheRunHasUnwound) {
  EXPECT_EXIT(
      {
        Console console;
        PosixPlatform p(Quiet(console));
        p.SetUnchangedProbe([] { return false; });
        raise(SIGHUP);
        p.Rest(1);
        p.EndSession(0);
        _exit(5);
      },
      testing::KilledBySignal(SIGHUP), "");
}

// --- desktop dialogs ------------------------------------------------------------

// What each dialog program is given for a box, and how its end maps to the
// box's answer; zenity's side is also run for real under Xvfb
// (tests/desktop/dialogs.py).
TEST(DesktopDialogs, ShowTheBoxButtonsAndMapTheirEndToItsAnswer) {
  using host::posix::DialogAnswer;
  using host::posix::DialogArguments;
  using host::posix::DialogTool;
  const BoxStyle question{BoxButtons::kYesNoCancel, BoxIcon::kQuestion};
  const BoxStyle yes_no{BoxButtons::kYesNo, BoxIcon::kQuestion};
  const BoxStyle ok{BoxButtons::kOk, BoxIcon::kExclamation};
  EXPECT_EQ(DialogArguments(DialogTool::kZenity, "a <b> & c", "Cap", question),
            (std::vector<std::string>{"--question", "--switch", "--no-markup", "--title=Cap",
                                      "--text=a <b> & c", "--icon-name=dialog-question",
                                      "--extra-button=Yes", "--extra-button=No",
                                      "--extra-button=Cancel"}));
  EXPECT_EQ(DialogArguments(DialogTool::kKdialog, "t", "Cap", question),
            (std::vector<std::string>{"--title", "Cap", "--yesnocancel", "t", "--yes-label", "Yes",
                                      "--no-label", "No"}));
  EXPECT_EQ(DialogArguments(DialogTool::kKdialog, "t", "Cap", ok),
            (std::vector<std::string>{"--title", "Cap", "--sorry", "t"}));

  struct Case {
    DialogTool tool;
    BoxStyle style;
    int status;
    const char* out;
    BoxAnswer answer;
  };
  const Case cases[] = {
      {DialogTool::kZenity, question, 1, "Yes\n", BoxAnswer::kYes},
      {DialogTool::kZenity, question, 1, "No\n", BoxAnswer::kNo},
      {DialogTool::kZenity, question, 1, "Cancel\n", BoxAnswer::kCancel},
      // Escape or the window closed: Cancel, as Windows takes them.
      {DialogTool::kZenity, question, 1, "", BoxAnswer::kCancel},
      {DialogTool::kZenity, question, -1, "", BoxAnswer::kCancel},
      // A question without Cancel is asked again.
      {DialogTool::kZenity, yes_no, 1, "", BoxAnswer::kOpen},
      {DialogTool::kZenity, ok, 1, "", BoxAnswer::kOk},
      {DialogTool::kKdialog, question, 0, "", BoxAnswer::kYes},
      {DialogTool::kKdialog, question, 1, "", BoxAnswer::kNo},
      {DialogTool::kKdialog, question, 2, "", BoxAnswer::kCancel},
      {DialogTool::kKdialog, yes_no, 2, "", BoxAnswer::kOpen},
      {DialogTool::kKdialog, ok, 0, "", BoxAnswer::kOk},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(host::posix::DialogToolName(c.tool)) + " status " +
                 std::to_string(c.status) + " out \"" + c.out + "\"");
    EXPECT_EQ(DialogAnswer(c.tool, c.style, c.status, c.out), c.answer);
  }
}

// A dialog program is used only without a terminal, on a display, and when
// one is installed; otherwise the boxes are answered as before.
TEST(DesktopDialogs, AreChosenOnlyWithADisplayAndADialogProgram) {
  TempDir dir;
  dir.Write("bin/zenity", "#!/bin/sh\n");
  chmod(dir.Host("bin/zenity").c_str(), 0755);
  struct Case {
    const char* name;
    const char* display;
    const char* path;
    bool chosen;
  };
  const std::string bin = dir.Host("bin");
  const Case cases[] = {
      {"display and zenity", ":9", bin.c_str(), true},
      {"no display", nullptr, bin.c_str(), false},
      {"no dialog program", ":9", "/nonexistent", false},
  };
  const std::string saved_path = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
  const char* saved_display = std::getenv("DISPLAY");
  const std::string kept_display = saved_display != nullptr ? saved_display : "";
  const char* saved_wayland = std::getenv("WAYLAND_DISPLAY");
  const std::string kept_wayland = saved_wayland != nullptr ? saved_wayland : "";
  ::unsetenv("WAYLAND_DISPLAY");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.display != nullptr) {
      ::setenv("DISPLAY", c.display, 1);
    } else {
      ::unsetenv("DISPLAY");
    }
    ::setenv("PATH", c.path, 1);
    const Options o = Options::FromContract(host::HostContract{});
    // The test's standard input may be a terminal: then no dialog at all.
    const bool expected = c.chosen && !o.interactive;
    EXPECT_EQ(o.dialog_program, expected ? bin + "/zenity" : "");
  }
  ::setenv("PATH", saved_path.c_str(), 1);
  if (saved_display != nullptr) {
    ::setenv("DISPLAY", kept_display.c_str(), 1);
  } else {
    ::unsetenv("DISPLAY");
  }
  if (saved_wayland != nullptr) ::setenv("WAYLAND_DISPLAY", kept_wayland.c_str(), 1);
}

}  // namespace
