// What runway tells the person running it beside its message boxes: the
// host's note of a set-up fault right after the box it caused, the progress
// of a run, and the recovery question explained. Each case runs the built
// runway on a scratch copy of the sample disc in examples/, broken one way.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "host/exit_status.h"
#include "tests/support/disc.h"
#include "tests/support/messages.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/terminal.h"
#include "tests/support/trace_reader.h"

namespace {

namespace fs = std::filesystem;
using testing_support::ProcessOptions;
using testing_support::ProcessResult;
using testing_support::TempDir;

// The sample disc as drive D and its hard drive as drive C, with a product
// that notes its process id and ends soon.
class SampleDisc {
 public:
  SampleDisc() {
    testing_support::CopySampleDrives(dir);
    Product("#!/bin/sh\necho $$ > \"$RUNWAY_DRIVE_C/PID\"\nsleep 0.2\n");
    env = {{"RUNWAY_DRIVE_C", dir.Host("C")},
           {"RUNWAY_DRIVE_D", dir.Host("D")},
           {"RUNWAY_TRACE", dir.Host("trace.jsonl")},
           {"PATH", "/usr/bin:/bin"}};
  }

  void Product(const std::string& script) const {
    dir.Write("D/DEMO/DEMO.SH", script);
    chmod(dir.Host("D/DEMO/DEMO.SH").c_str(), 0755);
  }
  void Command(const std::string& command) const {
    dir.Write(
        "D/DEMO/DEMOCNTL.CVN",
        "[Demo Control File]\r\nProdName=Star Courier Demo\r\nWin_Command=" + command + "\r\n");
  }
  // Leftovers of a run that never reached its restore.
  void Leftovers() const {
    dir.Write("C/LNCHTMP/WIN.INI", dir.Read("C/WINDOWS/WIN.INI"));
    dir.Write("C/WINDOWS/WIN.INI", "[windows]\r\nload=EDITED\r\n");
  }

  ProcessResult Run(const std::vector<std::string>& args) const {
    ProcessOptions options;
    options.args = args;
    options.env = env;
    return testing_support::RunProcess(RUNWAY_BIN, options);
  }

  std::vector<std::string> TraceBoxes() const {
    return testing_support::BoxTexts(testing_support::ReadTrace(dir.Host("trace.jsonl")));
  }

  TempDir dir;
  std::map<std::string, std::string> env;
};

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    if (nl == std::string::npos) nl = text.size();
    lines.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
  return lines;
}

// The line right after the frame of the first box whose text holds `box`.
std::string LineAfterBox(const std::string& err, const std::string& box) {
  const std::vector<std::string> lines = Lines(err);
  bool inside = false;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].find(box) != std::string::npos) inside = true;
    if (inside && lines[i].rfind("  +-", 0) == 0) return i + 1 < lines.size() ? lines[i + 1] : "";
  }
  return "<no box holding \"" + box + "\">";
}

// --- set-up faults -------------------------------------------------------------

struct FaultCase {
  const char* name;
  std::function<void(SampleDisc&)> setup;
  std::vector<std::string> args;
  std::string box;  // the exact text of the box the fault leads to
  int status;       // the run's exit status
  // Fragments of the note after the box, "{C}" and "{D}" standing for the
  // drives' host directories; none: the box has no note.
  std::vector<std::string> note;
};

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

const std::vector<std::string> kDemo = {"D:\\DEMO", "C", "VGA", "SB"};

const FaultCase kFaults[] = {
    {"hard_drive_not_mapped",
     [](SampleDisc& d) { d.env.erase("RUNWAY_DRIVE_C"); },
     kDemo,
     "Cannot Backup SCRIPT File",
     kExitSettingsScript,
     {"drive C:, which is not mapped", "set RUNWAY_DRIVE_C to the host directory"}},
    {"hard_drive_directory_missing",
     [](SampleDisc& d) { d.env["RUNWAY_DRIVE_C"] = d.dir.Host("GONE"); },
     kDemo,
     "Cannot Backup SCRIPT File",
     kExitSettingsScript,
     {"drive C: stands for {T}/GONE (RUNWAY_DRIVE_C)", "not an existing directory"}},
    {"no_work_directory",
     [](SampleDisc& d) { fs::remove_all(d.dir.Host("C/LNCHTMP")); },
     kDemo,
     "Cannot Backup SCRIPT File",
     kExitSettingsScript,
     {"directory C:\\LNCHTMP does not exist (host path {C}/LNCHTMP)", "C:\\LNCHTMP must exist",
      "mkdir {C}/LNCHTMP"}},
    {"wrong_hard_drive_letter",
     [](SampleDisc&) {},
     {"D:\\DEMO", "E", "VGA", "SB"},
     "Cannot Backup SCRIPT File",
     kExitSettingsScript,
     {"E:\\LNCHTMP/CVNWIN.INI is on drive E:, which is not mapped", "RUNWAY_DRIVE_E"}},
    {"mistyped_product_directory",
     [](SampleDisc&) {},
     {"D:\\DEMOS", "C", "VGA", "SB"},
     "Cannot Backup SCRIPT File",
     kExitSettingsScript,
     {"could not be made current", "directory D:\\DEMOS does not exist (host path {D}/DEMOS)"}},
    {"cd_not_mapped",
     [](SampleDisc& d) { d.env.erase("RUNWAY_DRIVE_D"); },
     kDemo,
     "Cannot Access Configuration File",
     kExitConfiguration,
     {"D:/CVN/CVRT.CFG is on drive D:", "RUNWAY_DRIVE_D"}},
    {"no_configuration_file",
     [](SampleDisc& d) { fs::remove(d.dir.Host("D/CVN/CVRT.CFG")); },
     kDemo,
     "Cannot Access Configuration File",
     kExitConfiguration,
     {"file D:\\CVN\\CVRT.CFG does not exist (host path {D}/CVN/CVRT.CFG)"}},
    {"wrong_windows_directory",
     [](SampleDisc& d) { d.env["RUNWAY_WINDIR"] = "C:\\WIN"; },
     kDemo,
     "Cannot Backup INI Files",
     kExitSettingsScript,
     {"directory C:\\WIN does not exist (host path {C}/WIN)", "set by RUNWAY_WINDIR"}},
    {"product_file_not_found",
     [](SampleDisc& d) { d.Command("c:\\DEMO\\NONE.SH h g s"); },
     kDemo,
     "D:\\DEMO\\NONE.SH C gVGA sSB - Cannot Start Product - Error Code [2]",
     kExitStartFailed,
     {"WinExec code 2 (file not found) for D:\\DEMO\\NONE.SH",
      "file D:\\DEMO\\NONE.SH does not exist (host path {D}/DEMO/NONE.SH)"}},
    {"product_path_not_found",
     [](SampleDisc& d) { d.Command("c:\\GAMES\\DEMO.SH h g s"); },
     kDemo,
     "D:\\GAMES\\DEMO.SH C gVGA sSB - Cannot Start Product - Error Code [3]",
     kExitStartFailed,
     {"WinExec code 3 (path not found)",
      "directory D:\\GAMES does not exist (host path {D}/GAMES)"}},
    {"product_not_executable",
     [](SampleDisc& d) { chmod(d.dir.Host("D/DEMO/DEMO.SH").c_str(), 0644); },
     kDemo,
     "D:\\DEMO\\DEMO.SH C gVGA sSB - Cannot Start Product - Error Code [11]",
     kExitStartFailed,
     {"WinExec code 11 (not executable)", "host file {D}/DEMO/DEMO.SH has no execute permission",
      "RUNWAY_RUNNER"}},
    // The shell took the backslash of an unquoted D:\DEMO: the product
    // directory is relative, and no control file gives a command.
    {"unquoted_product_directory",
     [](SampleDisc&) {},
     {"D:DEMO", "C", "VGA", "SB"},
     " - Cannot Start Product - Error Code [2]",
     kExitStartFailed,
     {"WinExec code 2 (file not found) for an empty command line: it names no program",
      "DEMOCNTL.CVN"}},
    {"runner_not_found",
     [](SampleDisc& d) { d.env["RUNWAY_RUNNER"] = "no-such-runner --x"; },
     kDemo,
     "D:\\DEMO\\DEMO.SH C gVGA sSB - Cannot Start Product - Error Code [0]",
     kExitStartFailed,
     {"WinExec code 0", "the runner \"no-such-runner\" of RUNWAY_RUNNER was not found in PATH"}},
    // The product leaves its edited WIN.INI read-only: it cannot be put back.
    {"read_only_win_ini",
     [](SampleDisc& d) { d.Product("#!/bin/sh\nchmod 444 \"$RUNWAY_DRIVE_C/WINDOWS/WIN.INI\"\n"); },
     kDemo,
     "Error:  Cannot Restore INI Files",
     kExitRestoreFailed,
     {"C:\\WINDOWS/WIN.INI was not put back; its saved copy C:\\LNCHTMP/WIN.INI stays",
      "file C:\\WINDOWS\\WIN.INI is read-only (host path {C}/WINDOWS/WIN.INI",
      "chmod u+w {C}/WINDOWS/WIN.INI"}},
    // The record may name no work directory but \LNCHTMP: the backups go there.
    {"work_directory_elsewhere",
     [](SampleDisc& d) {
       d.dir.Write("D/CVN/CVRT.CFG", testing_support::MakeRunTimeConfig("\\WORK", "SCRIPTS"));
     },
     kDemo,
     "Cannot Access Configuration File",
     kExitConfiguration,
     {"WorkDirName of CVRT.CFG is \"\\WORK\"; it must be \"\\LNCHTMP\""}},
    // Faults that are not the host's set-up get no note, also when an
    // operation failed earlier in the run.
    {"short_configuration_file",
     [](SampleDisc& d) {
       d.dir.Write("D/CVN/CVRT.CFG", d.dir.Read("D/CVN/CVRT.CFG").substr(0, 64));
     },
     kDemo,
     "Cannot Access Configuration File",
     kExitConfiguration,
     {}},
    // The control file is read after the script directory could not be made
    // current on the hard drive, which is of no consequence.
    {"command_too_long",
     [](SampleDisc& d) { d.Command("c:\\DEMO\\DEMO.SH " + std::string(110, 'g')); },
     kDemo,
     "Error:  Product Command Line Too Long",
     kExitConfiguration,
     {}},
    {"usage",
     [](SampleDisc&) {},
     {"D:"},
     "Error:    Usage: CD HD GRAPHICS SOUND\nCommand Line: D:",
     kExitUsage,
     {}},
};

class SetupFault : public ::testing::TestWithParam<FaultCase> {};

TEST_P(SetupFault, IsNamedRightAfterItsBoxWhichStaysAsItIs) {
  const FaultCase& c = GetParam();
  SampleDisc disc;
  c.setup(disc);
  const ProcessResult r = disc.Run(c.args);
  EXPECT_EQ(r.exit_code, c.status) << r.err;

  const std::vector<std::string> boxes = disc.TraceBoxes();
  ASSERT_FALSE(boxes.empty()) << r.err;
  EXPECT_EQ(boxes.back(), c.box);

  const std::string box_line = c.box.substr(c.box.rfind('\n') + 1);
  const std::string after = LineAfterBox(r.err, box_line.substr(0, 60));
  if (c.note.empty()) {
    EXPECT_EQ(after, "  -> OK") << r.err;
    return;
  }
  EXPECT_EQ(after.rfind("runway: ", 0), 0u) << r.err;
  for (std::string fragment : c.note) {
    for (const auto& [mark, dir] :
         {std::pair<std::string, std::string>{"{C}", "C"}, {"{D}", "D"}, {"{T}", ""}}) {
      const size_t at = fragment.find(mark);
      if (at == std::string::npos) continue;
      const std::string host = dir.empty() ? disc.dir.path() : disc.dir.Host(dir);
      fragment.replace(at, mark.size(), fs::path(host).lexically_normal().string());
    }
    EXPECT_NE(after.find(fragment), std::string::npos) << "missing: " << fragment << "\n" << after;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, SetupFault, ::testing::ValuesIn(kFaults),
                         [](const ::testing::TestParamInfo<FaultCase>& param_info) {
                           return std::string(param_info.param.name);
                         });

// --- progress ------------------------------------------------------------------

TEST(RunProgress, EachStepIsALineOfItsOwnInOrder) {
  SampleDisc disc;
  const ProcessResult r = disc.Run(kDemo);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const std::string pid = disc.dir.Read("C/PID").substr(0, disc.dir.Read("C/PID").find('\n'));
  ASSERT_FALSE(pid.empty());

  std::vector<std::string> progress;
  for (const std::string& line : Lines(r.err)) {
    if (line.rfind("runway: ", 0) == 0) progress.push_back(line);
  }
  const std::vector<std::string> expected = {
      "runway: Loading Star Courier Demo",
      "runway: product started: D:\\DEMO\\DEMO.SH C gVGA sSB (pid " + pid + ")",
      "runway: product ended: pid " + pid + ", exit status 0",
      "runway: put back: C:\\WINDOWS/CVNWIN.INI",
      "runway: put back: C:\\WINDOWS/SYSTEM.INI",
      "runway: put back: C:\\WINDOWS/WIN.INI",
      "runway: session ended (ExitWindows); exit status 0",
  };
  // The status line is painted again while the product runs.
  std::vector<std::string> steps;
  for (const std::string& line : progress) {
    if (steps.empty() || line != steps.back()) steps.push_back(line);
  }
  EXPECT_EQ(steps, expected) << r.err;
}

TEST(RunProgress, AProductEndedByASignalSaysWhich) {
  SampleDisc disc;
  disc.Product("#!/bin/sh\nkill -TERM $$\n");
  const ProcessResult r = disc.Run(kDemo);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.err.find(", ended by signal 15 (Terminated)\n"), std::string::npos) << r.err;
}

// The settings script's edits of a read-only file fail one by one, without a
// box: the first is told as it happens, the rest are not repeated.
TEST(RunProgress, AnEditTheHostRefusesIsToldOnceBeforeTheProductStarts) {
  SampleDisc disc;
  chmod(disc.dir.Host("C/WINDOWS/WIN.INI").c_str(), 0444);
  const ProcessResult r = disc.Run(kDemo);
  // The file never changed, so its settings are back: a run like any other.
  ASSERT_EQ(r.exit_code, kExitDone) << r.err;
  const std::string told =
      "runway: WritePrivateProfileString left C:\\WINDOWS/WIN.INI unchanged: file "
      "C:\\WINDOWS\\WIN.INI is read-only (host path " +
      disc.dir.Host("C/WINDOWS/WIN.INI");
  const size_t at = r.err.find(told);
  ASSERT_NE(at, std::string::npos) << r.err;
  EXPECT_EQ(r.err.find(told, at + 1), std::string::npos) << r.err;
  EXPECT_LT(at, r.err.find("runway: product started:")) << r.err;
  // SYSTEM.INI was edited all the same.
  EXPECT_EQ(r.err.find("left C:\\WINDOWS/SYSTEM.INI"), std::string::npos) << r.err;
  // WIN.INI still holds its backup's bytes: it counts as put back, and no
  // saved copy is left for the next start to ask about.
  EXPECT_EQ(disc.TraceBoxes(), std::vector<std::string>{}) << r.err;
  EXPECT_FALSE(disc.dir.Exists("C/LNCHTMP/WIN.INI")) << r.err;
}

// --- the recovery question -----------------------------------------------------

struct RecoveryCase {
  const char* answers;
  std::vector<std::string> lines;  // expected on standard error
  bool product_started;
};

TEST(RecoveryWithoutTerminal, SaysWhatTheAnswerDidOrWhyTheRunWasCancelled) {
  const RecoveryCase cases[] = {
      {"",
       {"  -> Cancel (no answer left in RUNWAY_ANSWERS)",
        "runway: run cancelled: the saved copies of an earlier run are waiting, and there is no "
        "terminal to ask and no answer left in RUNWAY_ANSWERS; nothing was changed and no product "
        "started. Answer with RUNWAY_ANSWERS=yes (put the saved copies back) or RUNWAY_ANSWERS=no "
        "(delete them)"},
       false},
      {"yes", {"runway: put back from the earlier run: C:\\WINDOWS/WIN.INI"}, true},
      {"no", {"runway: deleted the earlier run's saved copy: C:\\LNCHTMP/WIN.INI"}, true},
  };
  for (const RecoveryCase& c : cases) {
    SCOPED_TRACE(std::string("RUNWAY_ANSWERS=") + c.answers);
    SampleDisc disc;
    disc.Leftovers();
    disc.env["RUNWAY_ANSWERS"] = c.answers;
    const ProcessResult r = disc.Run(kDemo);
    ASSERT_EQ(r.exit_code, c.product_started ? kExitDone : kExitRecoveryCancelled) << r.err;
    const std::string after = LineAfterBox(r.err, "Would you like to restore");
    EXPECT_EQ(after,
              std::string("  -> ") +
                  (c.answers[0] == 'y'   ? "Yes"
                   : c.answers[0] == 'n' ? "No"
                                         : "Cancel") +
                  (c.answers[0] ? " (RUNWAY_ANSWERS)" : " (no answer left in RUNWAY_ANSWERS)"));
    for (const std::string& line : c.lines) {
      EXPECT_NE(r.err.find(line + "\n"), std::string::npos) << line << "\n" << r.err;
    }
    EXPECT_EQ(r.err.find("runway: product started:") != std::string::npos, c.product_started);
  }
}

TEST(RecoveryOnTerminal, ThePromptSaysWhatEachAnswerDoes) {
  SampleDisc disc;
  disc.Leftovers();
  const std::string edited = disc.dir.Read("C/WINDOWS/WIN.INI");
  std::vector<std::string> env;
  for (const auto& [name, value] : disc.env) env.push_back(name + "=" + value);
  testing_support::TerminalRun run(RUNWAY_BIN, kDemo, env);
  ASSERT_TRUE(run.started());
  ASSERT_TRUE(run.WaitFor("Answer y(es), n(o) or c(ancel): ")) << run.output();
  const std::string& out = run.output();
  const size_t box = out.find("Would you like to restore the Windows INI files?");
  ASSERT_NE(box, std::string::npos) << out;
  // The answers are explained between the box and the prompt.
  const std::string between = out.substr(box, out.find("Answer y(es)") - box);
  for (const char* explained :
       {"y(es):    puts the saved copies back into the Windows directory",
        "n(o):     deletes the saved copies and keeps the INI files as they are now",
        "c(ancel): changes nothing and ends the run; the next start asks again"}) {
    EXPECT_NE(between.find(explained), std::string::npos) << explained << "\n" << out;
  }
  run.Type("c\r");
  const int status = run.Wait();
  ASSERT_TRUE(WIFEXITED(status)) << run.output();
  EXPECT_EQ(WEXITSTATUS(status), kExitRecoveryCancelled);
  // Cancel changed nothing.
  EXPECT_EQ(disc.dir.Read("C/WINDOWS/WIN.INI"), edited);
  EXPECT_TRUE(disc.dir.Exists("C/LNCHTMP/WIN.INI"));
  EXPECT_EQ(run.output().find("product started"), std::string::npos);
  EXPECT_EQ(disc.TraceBoxes(), std::vector<std::string>{testing_support::kRecoveryQuestion});
}

}  // namespace
