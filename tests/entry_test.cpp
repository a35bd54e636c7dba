// The host entries' own command line: --help and --version alone are answered
// on standard output with status 0; every other command line, however close,
// reaches the program as before.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "host/exit_status.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace {

using testing_support::ProcessOptions;
using testing_support::ProcessResult;
using testing_support::RunProcess;
using testing_support::TempDir;

const char* const kRunwaySettings[] = {"RUNWAY_DRIVE_<L>", "RUNWAY_WINDIR",  "RUNWAY_WINEPREFIX",
                                       "RUNWAY_RUNNER",    "RUNWAY_ANSWERS", "RUNWAY_BOX_HOLD_MS",
                                       "RUNWAY_TRACE"};

ProcessResult RunEntry(const std::string& program, const std::vector<std::string>& args,
                       const TempDir& dir) {
  ProcessOptions options;
  options.args = args;
  options.env = {{"RUNWAY_DRIVE_C", dir.Host("C")},
                 {"RUNWAY_TRACE", dir.Host("trace.jsonl")},
                 {"PATH", "C:\\WINDOWS"}};
  options.timeout_ms = 20000;
  return RunProcess(program, options);
}

struct Answered {
  const char* program;
  const char* arg;
  const char* first_line;
};

TEST(HostEntry, HelpAndVersionAloneAreAnsweredOnStandardOutput) {
  const Answered cases[] = {
      {RUNWAY_BIN, "--version", "runway "},
      {HOSTCHK_BIN, "--version", "hostchk "},
      {RUNWAY_BIN, "--help", "Usage: runway CD HD GRAPHICS SOUND\n"},
      {HOSTCHK_BIN, "--help", "Usage: hostchk d\n"},
  };
  for (const Answered& c : cases) {
    SCOPED_TRACE(std::string(c.program) + " " + c.arg);
    TempDir dir;
    dir.MakeDir("C/LNCHTMP");
    ProcessResult r = RunEntry(c.program, {c.arg}, dir);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out.rfind(c.first_line, 0), 0u) << r.out;
    EXPECT_EQ(r.out.back(), '\n');
    // Nothing of the program ran: no trace, no marker, no box.
    EXPECT_FALSE(dir.Exists("trace.jsonl"));
    EXPECT_FALSE(dir.Exists("C/LNCHTMP/cvnwin.no"));
    EXPECT_FALSE(dir.Exists("C/LNCHTMP/cvnwin.yes"));
  }
  TempDir dir;
  const std::string help = RunEntry(RUNWAY_BIN, {"--help"}, dir).out;
  for (const char* setting : kRunwaySettings)
    EXPECT_NE(help.find(setting), std::string::npos) << setting;
  EXPECT_NE(RunEntry(HOSTCHK_BIN, {"--help"}, dir).out.find("RUNWAY_DRIVE_<L>"), std::string::npos);
  const std::string runway_version = RunEntry(RUNWAY_BIN, {"--version"}, dir).out;
  EXPECT_EQ(RunEntry(HOSTCHK_BIN, {"--version"}, dir).out, "hostchk " + runway_version.substr(7));
}

TEST(HostEntry, EveryOtherCommandLineGoesToTheProgram) {
  TempDir dir;
  dir.MakeDir("C/LNCHTMP");
  // runway: one argument of 3 or more characters is the usage box with it.
  for (const char* arg : {"--HELP", "--versions", "-help"}) {
    SCOPED_TRACE(arg);
    ProcessResult r = RunEntry(RUNWAY_BIN, {arg}, dir);
    EXPECT_EQ(r.exit_code, kExitUsage);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find(std::string("Command Line: ") + arg), std::string::npos) << r.err;
  }
  // With a second argument, --help is the CD path, whose drive "-" does not exist.
  ProcessResult r = RunEntry(RUNWAY_BIN, {"--help", "C"}, dir);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("Cannot Access Configuration File"), std::string::npos) << r.err;

  // hostchk: two arguments are the usage text and status 1.
  r = RunEntry(HOSTCHK_BIN, {"--help", "C"}, dir);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out.rfind("\n\nUSAGE: hostchk d\n", 0), 0u) << r.out;
  // One argument that is not exactly --help or --version names the drive "-".
  r = RunEntry(HOSTCHK_BIN, {"--Help"}, dir);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_NE(r.out.find("The windows directory was not found"), std::string::npos) << r.out;
  EXPECT_FALSE(dir.Exists("C/LNCHTMP/cvnwin.no"));
}

// Wine keeps WIN.INI and the files of its tools in the prefix's Windows
// directory: a prefix without one is refused before anything is written.
TEST(HostEntry, AWinePrefixWithoutItsWindowsDirectoryIsRefused) {
  TempDir dir;
  dir.MakeDir("C/LNCHTMP");
  dir.MakeDir("prefix/dosdevices");
  ProcessOptions options;
  options.args = {"D:\\DEMO", "C", "VGA", "SB"};
  options.env = {{"RUNWAY_WINEPREFIX", dir.Host("prefix")},
                 {"RUNWAY_RUNNER", "/bin/true"},
                 {"PATH", "/usr/bin:/bin"}};
  const ProcessResult r = RunProcess(RUNWAY_BIN, options);
  EXPECT_EQ(r.exit_code, kExitHostSetup);
  EXPECT_NE(r.err.find("has no drive_c/windows/ directory"), std::string::npos) << r.err;
  EXPECT_EQ(testing_support::SnapshotTree(dir.Host("prefix")).size(), 1u);
}

// A killed run's work directory, still holding its backups, stays on record
// as runway's even when the next start is refused: a later start removes it
// once it is empty, as the killed run would have.
TEST(HostEntry, ARefusedStartKeepsTheRecordOfAKilledRunsWorkDirectory) {
  TempDir dir;
  dir.MakeDir("prefix/dosdevices");
  dir.MakeDir("prefix/drive_c/windows");
  dir.Write("prefix/drive_c/LNCHTMP/WIN.INI", "a killed run's backup");
  std::filesystem::create_directory_symlink("../drive_c", dir.Host("prefix/dosdevices/c:"));
  const std::string record =
      "+dir\t" + std::filesystem::canonical(dir.Host("prefix/drive_c")).string() + "/LNCHTMP\n";
  dir.Write("prefix/.runway-links", record);
  ProcessOptions options;
  options.args = {"D:\\DEMO", "C", "VGA", "SB"};
  options.env = {{"RUNWAY_WINEPREFIX", dir.Host("prefix")},
                 {"RUNWAY_RUNNER", "/bin/true"},
                 {"RUNWAY_DRIVE_D", dir.Host("no such directory")},
                 {"PATH", "/usr/bin:/bin"}};
  const ProcessResult r = RunProcess(RUNWAY_BIN, options);
  EXPECT_EQ(r.exit_code, kExitHostSetup) << r.err;
  EXPECT_EQ(dir.Read("prefix/.runway-links"), record);
  EXPECT_EQ(dir.Read("prefix/drive_c/LNCHTMP/WIN.INI"), "a killed run's backup");
}

}  // namespace
