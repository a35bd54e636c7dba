// Whole runs of the built runway as a process: real files, real child
// products, the trace and non-interactive answers.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "host/exit_status.h"
#include "tests/support/disc.h"
#include "tests/support/messages.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/trace_reader.h"

namespace {

using testing_support::CallsNamed;
using testing_support::ChildProcess;
using testing_support::Disc;
using testing_support::ProcessOptions;
using testing_support::ProcessResult;
using testing_support::TempDir;
using testing_support::TraceLine;

const std::string kWinIni =
    "[windows]\r\nload=\r\nBeep=yes\r\n\r\n[Desktop]\r\nWallpaper=LEAVES.BMP\r\n";
const std::string kSystemIni = "[boot]\r\nshell=progman.exe\r\n";
// Backs up WIN.INI (required) and SYSTEM.INI and edits both.
const std::string kScript =
    "; sample\r\n"
    "[W] M  I WIN.INI       WIN.INI\r\n"
    "[W]    I SYSTEM.INI    SYSTEM.INI\r\n";

// A product that notes its arguments and the live INI files, then lives a while.
std::string ProductScript(const std::string& tag, double seconds) {
  return "#!/bin/sh\n"
         "echo \"" +
         tag +
         " $*\" >> \"$RUNWAY_DRIVE_C/RAN.TXT\"\n"
         "cp \"$RUNWAY_DRIVE_C/WINDOWS/WIN.INI\" \"$RUNWAY_DRIVE_C/" +
         tag +
         "-WIN.TXT\"\n"
         "echo $$ > \"$RUNWAY_DRIVE_C/" +
         tag +
         ".PID\"\n"
         "exec sleep " +
         std::to_string(seconds) + "\n";
}

// Collects the child's output until `done` holds; false when the child ended
// or `timeout_ms` passed first.
bool WaitFor(ChildProcess& child, const std::function<bool()>& done, int timeout_ms = 30000) {
  for (int waited = 0; waited < timeout_ms; waited += 20) {
    if (done()) return true;
    if (!child.Pump(20)) return done();
  }
  return done();
}

// The exit code once the child has ended, collecting its output meanwhile
// (products it started may hold its output open); nullopt after `timeout_ms`.
std::optional<int> Finish(ChildProcess& child, int timeout_ms = 30000) {
  for (int waited = 0; waited < timeout_ms; waited += 20) {
    if (const std::optional<int> code = child.Wait(0)) return code;
    // Output that has ended no longer paces the wait.
    if (!child.Pump(20)) usleep(20000);
  }
  return child.Wait(0);
}

// Gone, or a zombie no one has reaped yet.
bool ProcessGone(pid_t pid) {
  if (kill(pid, 0) != 0) return errno == ESRCH;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  const size_t paren = line.rfind(')');
  return paren != std::string::npos && paren + 2 < line.size() && line[paren + 2] == 'Z';
}

bool GoneWithin(pid_t pid, int ms) {
  for (int waited = 0; waited < ms; waited += 20) {
    if (ProcessGone(pid)) return true;
    usleep(20000);
  }
  return ProcessGone(pid);
}

class RunwayRun : public ::testing::Test {
 protected:
  void SetUp() override {
    dir.MakeDir("C/WINDOWS");
    dir.MakeDir("C/LNCHTMP");
    dir.Write("C/WINDOWS/WIN.INI", kWinIni);
    dir.Write("C/WINDOWS/SYSTEM.INI", kSystemIni);
  }

  // A product directory on the CD with its control file, settings script and
  // modification files.
  void Product(const std::string& product_dir, const std::string& program, double seconds,
               bool with_script = true) {
    disc.Product(product_dir, "Test " + product_dir,
                 "c:\\" + product_dir + "\\" + program + " h g s");
    if (!program.empty() && program != "MISSING.SH") {
      std::string host = "D/" + product_dir + "/" + program;
      dir.Write(host, ProductScript(product_dir, seconds));
      chmod(dir.Host(host).c_str(), 0755);
    }
    if (with_script) {
      disc.Script(product_dir, kScript);
      disc.ScriptFile(
          "WIN.INI",
          "[Desktop]\r\nWallpaper=STARS.BMP\r\n[Courier {cvn_CD}]\r\nDrive{cvn_HD}=1\r\n");
      disc.ScriptFile("SYSTEM.INI", "[386Enh]\r\nMinTimeSlice=40\r\n");
    }
  }

  static std::vector<std::string> Args(const std::string& cmd_line) {
    std::vector<std::string> args;
    std::string word;
    for (char c : cmd_line + " ") {
      if (c == ' ') {
        if (!word.empty()) args.push_back(word);
        word.clear();
      } else {
        word += c;
      }
    }
    return args;
  }

  std::map<std::string, std::string> Env(const std::string& answers,
                                         const std::string& trace = "trace.jsonl",
                                         unsigned box_hold_ms = 0) const {
    std::map<std::string, std::string> env = {{"RUNWAY_DRIVE_C", dir.Host("C")},
                                              {"RUNWAY_DRIVE_D", dir.Host("D")},
                                              {"RUNWAY_TRACE", dir.Host(trace)},
                                              {"RUNWAY_ANSWERS", answers},
                                              {"PATH", "/usr/bin:/bin"}};
    if (box_hold_ms != 0) env["RUNWAY_BOX_HOLD_MS"] = std::to_string(box_hold_ms);
    env.insert(extra_env.begin(), extra_env.end());
    return env;
  }
  std::map<std::string, std::string> extra_env;  // for the runs started after it is set

  ProcessResult Run(const std::string& cmd_line, const std::string& answers = "",
                    const std::string& kill_when = "", const std::string& trace = "trace.jsonl") {
    ProcessOptions options;
    options.stderr_reader_gone = stderr_reader_gone;
    options.args = Args(cmd_line);
    options.env = Env(answers, trace);
    if (!kill_when.empty()) options.kill_when_exists = dir.Host(kill_when);
    return testing_support::RunProcess(RUNWAY_BIN, options);
  }

  // A run that goes on while the test looks on; its input is closed.
  std::unique_ptr<ChildProcess> Start(const std::string& cmd_line, const std::string& answers,
                                      unsigned box_hold_ms = 0,
                                      const std::string& trace = "trace.jsonl") {
    auto child = std::make_unique<ChildProcess>(RUNWAY_BIN, Args(cmd_line),
                                                Env(answers, trace, box_hold_ms));
    child->CloseInput();
    return child;
  }

  // Every file and directory below `rel`, hidden ones included, with its bytes.
  std::map<std::string, std::string> Tree(const std::string& rel) const {
    return testing_support::SnapshotTree(dir.Host(rel));
  }

  std::vector<TraceLine> Trace() const {
    return testing_support::ReadTrace(dir.Host("trace.jsonl"));
  }
  std::vector<std::string> Boxes() const { return testing_support::BoxTexts(Trace()); }
  bool BackupsLeft() const {
    return dir.Exists("C/LNCHTMP/WIN.INI") || dir.Exists("C/LNCHTMP/SYSTEM.INI") ||
           dir.Exists("C/LNCHTMP/CVNWIN.INI");
  }

  TempDir dir;
  Disc disc{dir};
  bool stderr_reader_gone = false;
};

// Status lines and boxes go to standard error; a reader that has gone away
// (runway piped into a pager that quit) must not end the run half-way.
TEST_F(RunwayRun, AGoneStandardErrorReaderDoesNotEndTheRun) {
  Product("DEMO", "PLAY.SH", 0.5);
  stderr_reader_gone = true;
  ProcessResult r = Run("D:\\DEMO C VGA SB");
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(dir.Read("C/RAN.TXT"), "DEMO C gVGA sSB\n");
  EXPECT_EQ(dir.Read("C/WINDOWS/WIN.INI"), kWinIni);
  EXPECT_FALSE(BackupsLeft());
}

TEST_F(RunwayRun, EditsTheIniFilesWhileTheProductRunsAndPutsThemBack) {
  Product("DEMO", "PLAY.SH", 0.5);
  ProcessResult r = Run("D:\\DEMO C VGA SB");
  EXPECT_EQ(r.exit_code, 0) << r.err;

  EXPECT_EQ(dir.Read("C/RAN.TXT"), "DEMO C gVGA sSB\n");
  const std::string during = dir.Read("C/DEMO-WIN.TXT");
  EXPECT_NE(during.find("Wallpaper=STARS.BMP\r\n"), std::string::npos) << during;
  EXPECT_NE(during.find("[Courier D]\r\nDriveC=1\r\n"), std::string::npos) << during;

  EXPECT_EQ(dir.Read("C/WINDOWS/WIN.INI"), kWinIni);
  EXPECT_EQ(dir.Read("C/WINDOWS/SYSTEM.INI"), kSystemIni);
  // The copy of the settings script is restored into the Windows directory too.
  EXPECT_EQ(dir.Read("C/WINDOWS/CVNWIN.INI"), kScript);
  EXPECT_FALSE(BackupsLeft());
  EXPECT_TRUE(Boxes().empty());

  auto trace = Trace();
  auto exec = CallsNamed(trace, "WinExec");
  ASSERT_EQ(exec.size(), 1u);
  EXPECT_EQ(exec[0]["cmd"], "D:\\DEMO\\PLAY.SH C gVGA sSB");
  EXPECT_GT(std::stoi(exec[0]["result"]), 32);
  auto end = CallsNamed(trace, "ExitWindows");
  ASSERT_EQ(end.size(), 1u);
  EXPECT_EQ(end[0]["code"], "0");
}

TEST_F(RunwayRun, FollowsTheVideoProductWithTheVidplayOneOnce) {
  Product("VIDEO", "FIRST.SH", 0.2, false);
  Product("VIDPLAY", "SECOND.SH", 0.2, false);
  ProcessResult r = Run("D:\\VIDEO C VGA SB");
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(dir.Read("C/RAN.TXT"), "VIDEO C gVGA sSB\nVIDPLAY C gVGA sSB\n");
  auto exec = CallsNamed(Trace(), "WinExec");
  ASSERT_EQ(exec.size(), 2u);
  EXPECT_EQ(exec[1]["cmd"], "D:\\VIDPLAY\\SECOND.SH C gVGA sSB");
}

// Mend: the edits used to stay after a failed start, and the backups to wait
// for the next start's question.
TEST_F(RunwayRun, AProductThatCannotStartIsReportedAndItsSettingsPutBack) {
  Product("DEMO", "MISSING.SH", 0);
  ProcessResult r = Run("D:\\DEMO C VGA SB");
  EXPECT_EQ(r.exit_code, kExitStartFailed) << r.err;
  EXPECT_EQ(Boxes(),
            std::vector<std::string>{
                "D:\\DEMO\\MISSING.SH C gVGA sSB - Cannot Start Product - Error Code [2]"});
  EXPECT_EQ(dir.Read("C/WINDOWS/WIN.INI"), kWinIni);
  EXPECT_FALSE(dir.Exists("C/LNCHTMP/WIN.INI"));
  EXPECT_NE(r.err.find("runway: put back: C:\\WINDOWS/WIN.INI"), std::string::npos) << r.err;
  auto end = CallsNamed(Trace(), "ExitWindows");
  ASSERT_EQ(end.size(), 1u);
  EXPECT_EQ(end[0]["code"], std::to_string(kExitStartFailed));
}

TEST_F(RunwayRun, ARequiredBackupThatFailsStopsTheLaunch) {
  Product("DEMO", "PLAY.SH", 0.2);
  std::remove(dir.Host("C/WINDOWS/WIN.INI").c_str());
  ProcessResult r = Run("D:\\DEMO C VGA SB");
  EXPECT_EQ(r.exit_code, kExitSettingsScript) << r.err;
  auto boxes = CallsNamed(Trace(), "MessageBox");
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0]["text"], "Cannot Backup INI Files");
  EXPECT_EQ(boxes[0]["caption"], "Error");
  EXPECT_FALSE(dir.Exists("C/RAN.TXT"));
  EXPECT_TRUE(CallsNamed(Trace(), "WinExec").empty());
}

struct LeftoverCase {
  const char* answer;
  bool restored;   // the Windows directory holds the backup afterwards
  bool discarded;  // the backup is gone afterwards
  bool launched;
};

void PrintTo(const LeftoverCase& c, std::ostream* os) { *os << c.answer; }

class Leftovers : public RunwayRun, public ::testing::WithParamInterface<LeftoverCase> {};

TEST_P(Leftovers, AreOfferedAtStartUp) {
  const LeftoverCase& c = GetParam();
  Product("DEMO", "PLAY.SH", 0.2, false);
  const std::string edited = "[windows]\r\nload=EDITED\r\n";
  dir.Write("C/WINDOWS/WIN.INI", edited);
  dir.Write("C/LNCHTMP/WIN.INI", kWinIni);
  ProcessResult r = Run("D:\\DEMO C VGA SB", c.answer);
  EXPECT_EQ(r.exit_code, c.launched ? kExitDone : kExitRecoveryCancelled) << r.err;

  auto boxes = CallsNamed(Trace(), "MessageBox");
  ASSERT_FALSE(boxes.empty());
  EXPECT_EQ(boxes[0]["text"], testing_support::kRecoveryQuestion);
  EXPECT_EQ(boxes[0]["owner"], "none");
  EXPECT_EQ(dir.Read("C/WINDOWS/WIN.INI"), c.restored ? kWinIni : edited);
  EXPECT_EQ(dir.Exists("C/LNCHTMP/WIN.INI"), !c.discarded);
  EXPECT_EQ(dir.Exists("C/RAN.TXT"), c.launched);
}

INSTANTIATE_TEST_SUITE_P(Answers, Leftovers,
                         ::testing::Values(LeftoverCase{"yes", true, true, true},
                                           LeftoverCase{"no", false, true, true},
                                           LeftoverCase{"cancel", false, false, false}),
                         [](const ::testing::TestParamInfo<LeftoverCase>& param_info) {
                           return std::string(param_info.param.answer);
                         });

TEST_F(RunwayRun, AfterAKilledRunTheNextStartPutsEveryOriginalBack) {
  Product("DEMO", "PLAY.SH", 3);
  ProcessResult killed = Run("D:\\DEMO C VGA SB", "", "C/DEMO.PID");
  EXPECT_EQ(killed.signal, SIGKILL);
  // The product outlives the launcher; end it so that it cannot touch the next run.
  std::string pid = dir.Read("C/DEMO.PID");
  if (!pid.empty()) kill(std::atoi(pid.c_str()), SIGKILL);
  ASSERT_NE(dir.Read("C/WINDOWS/WIN.INI"), kWinIni);
  ASSERT_TRUE(dir.Exists("C/LNCHTMP/WIN.INI"));

  // The second run has no settings script of its own, so what it leaves is
  // only what the recovery put back.
  std::remove(dir.Host("D/LNCHTMP/SCRIPTS/CVNWIN.INI").c_str());
  dir.Write("D/DEMO/PLAY.SH", "#!/bin/sh\nexit 0\n");
  ProcessResult again = Run("D:\\DEMO C VGA SB", "yes");
  EXPECT_EQ(again.exit_code, 0) << again.err;
  EXPECT_EQ(dir.Read("C/WINDOWS/WIN.INI"), kWinIni);
  EXPECT_EQ(dir.Read("C/WINDOWS/SYSTEM.INI"), kSystemIni);
  EXPECT_FALSE(BackupsLeft());
}

// ---------------------------------------------------------------------------
// The product's whole process tree

// Mend: a hand-off stub (it starts the real program and exits at once) was
// taken for the product's end, and the settings were put back while the real
// program ran.
TEST_F(RunwayRun, AProductThatHandsOffEndsWhenTheRealProgramDoes) {
  Product("DEMO", "STUB.SH", 0);
  dir.Write("D/DEMO/STUB.SH",
            "#!/bin/sh\n"
            "setsid sh -c 'sleep 1; cp \"$RUNWAY_DRIVE_C/WINDOWS/WIN.INI\" "
            "\"$RUNWAY_DRIVE_C/REAL-WIN.TXT\"' &\n"
            "exit 0\n");
  ProcessResult r = Run("D:\\DEMO C VGA SB");
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(dir.Read("C/REAL-WIN.TXT").find("Wallpaper=STARS.BMP"), std::string::npos)
      << "the real program saw the settings put back already: " << r.err;
  EXPECT_EQ(dir.Read("C/WINDOWS/WIN.INI"), kWinIni);
  EXPECT_FALSE(BackupsLeft());
  EXPECT_LT(r.output_ended_ms - r.exited_ms, 500) << r.output_ended_ms << " " << r.exited_ms;
}

// Mend: a product's child that left the product's group and ignored SIGTERM
// outlived the run, and a caller reading runway's output waited for it.
TEST_F(RunwayRun, AtTheEndNothingTheProductStartedIsLeftRunning) {
  Product("DEMO", "PLAY.SH", 30);
  dir.Write("D/DEMO/PLAY.SH",
            "#!/bin/sh\n"
            "setsid sh -c 'trap \"\" TERM; echo $$ > \"$RUNWAY_DRIVE_C/DEAF.PID\"; "
            "exec sleep 60' &\n"
            "exec sleep 30\n");
  auto run = Start("D:\\DEMO C VGA SB", "");
  ASSERT_TRUE(WaitFor(*run, [&] { return !dir.Read("C/DEAF.PID").empty(); })) << run->err();
  const pid_t deaf = std::atoi(dir.Read("C/DEAF.PID").c_str());
  ASSERT_GT(deaf, 0);
  run->Signal(SIGTERM);
  ASSERT_TRUE(Finish(*run).has_value()) << run->err();
  EXPECT_EQ(run->signal(), SIGTERM) << run->err();
  const bool gone = ProcessGone(deaf);
  timespec from{};
  clock_gettime(CLOCK_MONOTONIC, &from);
  long waited_ms = 0;
  while (run->Pump(20) && waited_ms < 5000) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    waited_ms = (now.tv_sec - from.tv_sec) * 1000 + (now.tv_nsec - from.tv_nsec) / 1000000;
  }
  if (!gone) kill(deaf, SIGKILL);
  EXPECT_TRUE(gone) << "the product's child outlived the run";
  EXPECT_LT(waited_ms, 500) << "the output stayed open after the run";
  EXPECT_EQ(dir.Read("C/WINDOWS/WIN.INI"), kWinIni);
  EXPECT_FALSE(BackupsLeft());
}

// ---------------------------------------------------------------------------
// One launch per hard drive

struct HolderCase {
  const char* name;
  bool at_recovery;  // the first run holds the recovery question open, else runs its product
};

void PrintTo(const HolderCase& c, std::ostream* os) { *os << c.name; }

class SecondLaunch : public RunwayRun, public ::testing::WithParamInterface<HolderCase> {};

TEST_P(SecondLaunch, ChangesNothingAndNamesTheRunningOne) {
  const HolderCase& c = GetParam();
  Product("DEMO", "PLAY.SH", c.at_recovery ? 0.2 : 30);
  if (c.at_recovery) {
    dir.Write("C/WINDOWS/WIN.INI", "[windows]\r\nload=EDITED\r\n");
    dir.Write("C/LNCHTMP/WIN.INI", kWinIni);
  }
  auto first = Start("D:\\DEMO C VGA SB", "yes", c.at_recovery ? 3000 : 0);
  ASSERT_TRUE(WaitFor(*first, [&] {
    return c.at_recovery ? first->err().find("previously exited abnormally") != std::string::npos
                         : !dir.Read("C/DEMO.PID").empty();
  })) << first->err();

  const std::map<std::string, std::string> before = Tree("C");
  ProcessResult second = Run("D:\\DEMO C VGA SB", "yes", "", "second.jsonl");
  EXPECT_EQ(second.exit_code, 1) << second.err;
  EXPECT_EQ(second.err, "runway: another launch is running on drive C: (process " +
                            std::to_string(first->pid()) + "); nothing was changed\n");
  EXPECT_EQ(Tree("C"), before);
  EXPECT_TRUE(
      CallsNamed(testing_support::ReadTrace(dir.Host("second.jsonl")), "MessageBox").empty());

  // The first run goes on as if alone.
  if (!c.at_recovery) {
    const pid_t product = std::atoi(dir.Read("C/DEMO.PID").c_str());
    ASSERT_GT(product, 0);
    kill(-product, SIGTERM);
  }
  EXPECT_EQ(Finish(*first), 0) << first->err();
  EXPECT_EQ(dir.Read("C/RAN.TXT"), "DEMO C gVGA sSB\n");
  EXPECT_EQ(dir.Read("C/WINDOWS/WIN.INI"), kWinIni);
  EXPECT_EQ(dir.Read("C/WINDOWS/SYSTEM.INI"), kSystemIni);
  EXPECT_FALSE(BackupsLeft());
}

INSTANTIATE_TEST_SUITE_P(FirstRun, SecondLaunch,
                         ::testing::Values(HolderCase{"HoldsTheRecoveryQuestion", true},
                                           HolderCase{"RunsItsProduct", false}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// Mends, for a second launch on another hard drive while the first runs:
// - it took its backups of the Windows directory's files, edited by the first
//   run, before it met the first run's guard there; a later Yes on that drive
//   would put the first run's edits back over the user's settings;
// - the claims were of drive roots, so one that reached the first run's
//   Windows directory through a drive letter of its own met none, backed up
//   the first run's edits and put them back after its restore.
TEST_F(RunwayRun, ASecondLaunchThatSharesTheWindowsDirectoryIsRefused) {
  const struct {
    const char* how;
    std::map<std::string, std::string> env;  // beside RUNWAY_DRIVE_E
    const char* drive;                       // named by the refusal
  } cases[] = {
      {"the same letter", {}, "C"},
      {"another letter",
       {{"RUNWAY_DRIVE_F", dir.Host("C/WINDOWS")}, {"RUNWAY_WINDIR", "F:\\"}},
       "F"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    ::unlink(dir.Host("C/DEMO.PID").c_str());  // the case before's product
    Product("DEMO", "PLAY.SH", 30);
    auto first = Start("D:\\DEMO C VGA SB", "");
    // The file exists before the product has written its number into it.
    ASSERT_TRUE(WaitFor(*first, [&] { return !dir.Read("C/DEMO.PID").empty(); })) << first->err();

    dir.MakeDir("E/LNCHTMP");
    extra_env = c.env;
    extra_env["RUNWAY_DRIVE_E"] = dir.Host("E");
    const std::map<std::string, std::string> c_before = Tree("C");
    const std::map<std::string, std::string> e_before = Tree("E");
    ProcessResult second = Run("D:\\DEMO E VGA SB", "yes", "", "second.jsonl");
    EXPECT_EQ(second.exit_code, 1) << second.err;
    EXPECT_EQ(second.err, std::string("runway: another launch is running on drive ") + c.drive +
                              ": (process " + std::to_string(first->pid()) +
                              "); nothing was changed\n");
    EXPECT_EQ(Tree("E"), e_before);
    EXPECT_EQ(Tree("C"), c_before);

    const pid_t product = std::atoi(dir.Read("C/DEMO.PID").c_str());
    ASSERT_GT(product, 0);
    kill(-product, SIGTERM);
    EXPECT_EQ(Finish(*first), 0) << first->err();
    EXPECT_EQ(dir.Read("C/WINDOWS/WIN.INI"), kWinIni);
    EXPECT_EQ(dir.Read("C/WINDOWS/SYSTEM.INI"), kSystemIni);
    EXPECT_FALSE(BackupsLeft());
    extra_env.clear();
  }
}

TEST_F(RunwayRun, ARunKilledOutrightDoesNotBlockTheNextStart) {
  Product("DEMO", "PLAY.SH", 30);
  auto first = Start("D:\\DEMO C VGA SB", "");
  ASSERT_TRUE(WaitFor(*first, [&] { return dir.Exists("C/DEMO.PID"); })) << first->err();
  first->Kill();
  first->Wait(-1);
  const pid_t product = std::atoi(dir.Read("C/DEMO.PID").c_str());
  ASSERT_GT(product, 0);
  kill(-product, SIGKILL);
  ASSERT_TRUE(GoneWithin(product, 5000));

  std::remove(dir.Host("D/LNCHTMP/SCRIPTS/CVNWIN.INI").c_str());
  dir.Write("D/DEMO/PLAY.SH", "#!/bin/sh\nexit 0\n");
  ProcessResult again = Run("D:\\DEMO C VGA SB", "yes");
  EXPECT_EQ(again.exit_code, 0) << again.err;
  EXPECT_EQ(again.err.find("another launch"), std::string::npos) << again.err;
  EXPECT_EQ(dir.Read("C/WINDOWS/WIN.INI"), kWinIni);
  EXPECT_EQ(dir.Read("C/WINDOWS/SYSTEM.INI"), kSystemIni);
  EXPECT_FALSE(BackupsLeft());
}

// ---------------------------------------------------------------------------
// Leftovers of killed runs

TEST_F(RunwayRun, ReplacementFilesLeftByKilledRunsDoNotTripTheNextStart) {
  Product("DEMO", "PLAY.SH", 0.2);
  // As an earlier build left them, and as a run of a process now gone does.
  for (int i = 1; i <= 100; ++i) dir.Write("C/LNCHTMP/.~rw" + std::to_string(i) + ".tmp", "x");
  for (int i = 1; i <= 3; ++i) {
    dir.Write("C/LNCHTMP/.~rw1073741823-" + std::to_string(i) + "-00000000000000aa.tmp", "x");
  }
  dir.Write("C/WINDOWS/.~rw1.tmp", "x");
  ProcessResult r = Run("D:\\DEMO C VGA SB");
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(Boxes().empty());
  EXPECT_EQ(dir.Read("C/RAN.TXT"), "DEMO C gVGA sSB\n");
  EXPECT_EQ(dir.Read("C/WINDOWS/WIN.INI"), kWinIni);
  EXPECT_EQ(dir.Read("C/WINDOWS/SYSTEM.INI"), kSystemIni);
  std::map<std::string, std::string> expected = {{"LNCHTMP", "<dir>"},
                                                 {"WINDOWS", "<dir>"},
                                                 {"WINDOWS/WIN.INI", kWinIni},
                                                 {"WINDOWS/SYSTEM.INI", kSystemIni},
                                                 {"WINDOWS/CVNWIN.INI", kScript},
                                                 {"RAN.TXT", "DEMO C gVGA sSB\n"}};
  std::map<std::string, std::string> tree = Tree("C");
  tree.erase("DEMO-WIN.TXT");
  tree.erase("DEMO.PID");
  EXPECT_EQ(tree, expected);
}

// ---------------------------------------------------------------------------
// Signals at each phase of a run

enum class Phase {
  kRecoveryQuestion,  // the question about an earlier run's backups, held open
  kControlPause,      // the pause after the control file is read
  kScriptBox,         // a box of the settings script, held open
  kProduct,           // while the product runs
  kVideoProduct,      // while the \VIDEO product runs: its follower must not start
  kRestore,           // signal after signal, until the run has ended
};

struct SignalCase {
  const char* name;
  Phase phase;
  int sig;
};

void PrintTo(const SignalCase& c, std::ostream* os) { *os << c.name; }

class SignalDuring : public RunwayRun, public ::testing::WithParamInterface<SignalCase> {
 protected:
  bool TraceHas(const std::string& text) const {
    return dir.Read("trace.jsonl").find(text) != std::string::npos;
  }
};

TEST_P(SignalDuring, LeavesTheFilesUntouchedOrRestoredAndNoProductRunning) {
  const SignalCase& c = GetParam();
  const bool before_script = c.phase == Phase::kRecoveryQuestion || c.phase == Phase::kControlPause;
  const std::string product_dir = c.phase == Phase::kVideoProduct ? "VIDEO" : "DEMO";
  Product(product_dir, "PLAY.SH", 30);
  if (c.phase == Phase::kVideoProduct) Product("VIDPLAY", "NEXT.SH", 0.2);
  std::string big;
  if (c.phase == Phase::kScriptBox) {
    // A transfer whose source is missing stops the script at its warning box.
    disc.Script(product_dir, kScript + "[W]    C XFER.INI      XFER.INI\r\n");
  }
  if (c.phase == Phase::kRestore) {
    // Large enough that putting it back takes many signals' time.
    for (int i = 0; big.size() < (24u << 20); ++i) big += "Key" + std::to_string(i) + "=value\r\n";
    big = "[big]\r\n" + big;
    dir.Write("C/WINDOWS/BIG.INI", big);
    disc.Script(product_dir, kScript + "[W]    X BIG.INI       BIG.INI\r\n");
  }
  const std::string edited = "[windows]\r\nload=EDITED\r\n";
  if (c.phase == Phase::kRecoveryQuestion) {
    dir.Write("C/WINDOWS/WIN.INI", edited);
    dir.Write("C/LNCHTMP/WIN.INI", kWinIni);
  }
  const bool held_box = c.phase == Phase::kRecoveryQuestion || c.phase == Phase::kScriptBox;
  const std::map<std::string, std::string> before = Tree("C");
  auto run = Start("D:\\" + product_dir + " C VGA SB", "yes", held_box ? 60000 : 0);

  const std::function<bool()> reached = [&]() -> bool {
    switch (c.phase) {
      case Phase::kRecoveryQuestion:
        return run->err().find("previously exited abnormally") != std::string::npos;
      case Phase::kControlPause:
        return TraceHas("\"key\":\"Win_Command\"");
      case Phase::kScriptBox:
        return run->err().find("Tempory file transfer ignored") != std::string::npos;
      case Phase::kProduct:
      case Phase::kVideoProduct:
      case Phase::kRestore:
        return dir.Exists("C/" + product_dir + ".PID");
    }
    return false;
  };
  ASSERT_TRUE(WaitFor(*run, reached)) << run->err();
  run->Signal(c.sig);
  int sent = 1;
  std::optional<int> code;
  for (int waited = 0; !(code = run->Wait(0)) && waited < 30000; waited += 20) {
    if (!run->Pump(20)) usleep(20000);
    if (c.phase == Phase::kRestore) {
      run->Signal(c.sig);
      ++sent;
    }
  }
  ASSERT_TRUE(code.has_value()) << "the run did not end: " << run->err();
  EXPECT_EQ(run->signal(), c.sig) << run->err();

  const pid_t product = std::atoi(dir.Read("C/" + product_dir + ".PID").c_str());
  if (product > 0) {
    EXPECT_TRUE(GoneWithin(product, 2000)) << "the product outlived the run";
  }
  auto trace = Trace();
  const std::string said = std::string("runway: SIG") + sigabbrev_np(c.sig);
  if (before_script) {
    EXPECT_NE(run->err().find(said + " received; nothing was changed\n"), std::string::npos)
        << run->err();
    EXPECT_EQ(Tree("C"), before);
    EXPECT_TRUE(CallsNamed(trace, "ExitWindows").empty());
    return;
  }
  EXPECT_NE(
      run->err().find(said + " received; ending the products and putting the settings back\n"),
      std::string::npos)
      << run->err();
  EXPECT_EQ(dir.Read("C/WINDOWS/WIN.INI"), kWinIni);
  EXPECT_EQ(dir.Read("C/WINDOWS/SYSTEM.INI"), kSystemIni);
  EXPECT_FALSE(BackupsLeft());
  EXPECT_EQ(CallsNamed(trace, "ExitWindows").size(), 1u);
  switch (c.phase) {
    case Phase::kScriptBox:
      EXPECT_FALSE(dir.Exists("C/RAN.TXT")) << "the product started after the signal";
      break;
    case Phase::kVideoProduct:
      EXPECT_EQ(dir.Read("C/RAN.TXT"), "VIDEO C gVGA sSB\n");
      break;
    case Phase::kRestore: {
      EXPECT_TRUE(dir.Read("C/WINDOWS/BIG.INI") == big) << "BIG.INI differs";
      EXPECT_FALSE(dir.Exists("C/LNCHTMP/BIG.INI"));
      // Signals kept coming while the settings were put back: from the poll
      // that found the product gone to the end of the session.
      const auto polls = CallsNamed(trace, "GetInstanceData");
      ASSERT_FALSE(polls.empty());
      EXPECT_EQ(polls.back()["result"], "0");
      const long restore_ms =
          std::stol(CallsNamed(trace, "ExitWindows")[0]["t"]) - std::stol(polls.back()["t"]);
      EXPECT_GT(restore_ms, 100) << "the restore was too quick to be signalled in";
      EXPECT_GT(sent, 10);
      break;
    }
    default:
      EXPECT_EQ(dir.Read("C/RAN.TXT"), "DEMO C gVGA sSB\n");
      break;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Phases, SignalDuring,
    ::testing::Values(SignalCase{"RecoveryQuestionInt", Phase::kRecoveryQuestion, SIGINT},
                      SignalCase{"ControlPauseTerm", Phase::kControlPause, SIGTERM},
                      SignalCase{"ScriptBoxHup", Phase::kScriptBox, SIGHUP},
                      SignalCase{"ProductInt", Phase::kProduct, SIGINT},
                      SignalCase{"ProductTerm", Phase::kProduct, SIGTERM},
                      SignalCase{"ProductHup", Phase::kProduct, SIGHUP},
                      SignalCase{"ControlPauseQuit", Phase::kControlPause, SIGQUIT},
                      SignalCase{"ProductQuit", Phase::kProduct, SIGQUIT},
                      SignalCase{"VideoProductTerm", Phase::kVideoProduct, SIGTERM},
                      SignalCase{"RestoreInt", Phase::kRestore, SIGINT}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
