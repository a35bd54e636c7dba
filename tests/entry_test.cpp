// The host entries' own command line: --help and --version alone are answered
// on standard output with status 0; every other command line, however close,
// reaches the program as before.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <utility>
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
      {RUNWAY_BIN, "--help", "Usage: runway CD HD [GRAPHICS [SOUND]]\n"},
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

// Wine mode starts its products through runway's helper inside Wine, which
// a build without MinGW-w64 lacks: it is refused before anything is written,
// with a line that names the missing part.
TEST(HostEntry, WineModeWithoutItsHelperInsideWineIsRefused) {
  TempDir dir;
  dir.MakeDir("C/LNCHTMP");
  dir.MakeDir("prefix/dosdevices");
  dir.MakeDir("prefix/drive_c/windows");
  dir.MakeDir("bin");
  // runway alone, as a build without the cross compiler leaves it.
  std::filesystem::copy_file(RUNWAY_BIN, dir.Host("bin/runway"));
  std::filesystem::permissions(dir.Host("bin/runway"), std::filesystem::perms::owner_all);
  const auto before = testing_support::SnapshotTree(dir.Host("prefix"));
  ProcessOptions options;
  options.args = {"D:\\DEMO", "C", "VGA", "SB"};
  options.env = {{"RUNWAY_WINEPREFIX", dir.Host("prefix")},
                 {"RUNWAY_DRIVE_D", dir.Host("C")},
                 {"RUNWAY_RUNNER", "/bin/true"},
                 {"PATH", "/usr/bin:/bin"}};
  const ProcessResult r = RunProcess(dir.Host("bin/runway"), options);
  EXPECT_EQ(r.exit_code, kExitHostSetup);
  EXPECT_NE(r.err.find("RUNWAY_WINEPREFIX needs runway-agent.exe"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("MinGW-w64"), std::string::npos) << r.err;
  EXPECT_EQ(testing_support::SnapshotTree(dir.Host("prefix")), before);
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

// --- the documented examples ---------------------------------------------------

namespace {

std::string ReadSource(const std::string& rel) {
  std::ifstream in(std::string(RUNWAY_SOURCE_DIR) + "/" + rel, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The lines of `text` that start with `indent` and run hostchk, without the
// indent.
std::vector<std::string> HostchkLines(const std::string& text, const std::string& indent) {
  std::vector<std::string> found;
  for (const std::string& line : SplitLines(text)) {
    if (line.rfind(indent, 0) == 0 && line.find("hostchk C") != std::string::npos) {
      found.push_back(line.substr(indent.size()));
    }
  }
  return found;
}

// The manual page's example block as a shell reads it.
std::string ManualExample(const std::string& page) {
  const size_t section = page.find(".SH EXAMPLES");
  const size_t start = page.find(".RS\n", section);
  const size_t end = page.find(".RE\n", start);
  if (section == std::string::npos || start == std::string::npos || end == std::string::npos) {
    return "";
  }
  std::string block = page.substr(start + 4, end - start - 4);
  for (const auto& [roff, plain] :
       {std::pair<std::string, std::string>{"\\e", "\\"}, {"\\-", "-"}}) {
    for (size_t at = block.find(roff); at != std::string::npos; at = block.find(roff, at + 1)) {
      block.replace(at, roff.size(), plain);
    }
  }
  return block;
}

}  // namespace

// Each hostchk example of the README, the manual page and --help, pasted into
// sh and bash as a user with hostchk installed on their PATH would.
TEST(HostEntry, HostchkExamplesWorkAsPastedInShAndBash) {
  TempDir scratch;
  scratch.MakeDir("bin");
  const std::string help = RunEntry(HOSTCHK_BIN, {"--help"}, scratch).out;
  struct Example {
    std::string where;
    std::string script;
  };
  std::vector<Example> examples;
  for (const std::string& line : HostchkLines(ReadSource("README.md"), "    ")) {
    examples.push_back({"README.md", line});
  }
  for (const std::string& line : HostchkLines(help, "  ")) examples.push_back({"--help", line});
  examples.push_back({"doc/hostchk.1", ManualExample(ReadSource("doc/hostchk.1"))});
  ASSERT_EQ(examples.size(), 3u) << "one example in each place";
  ASSERT_NE(examples.back().script.find("hostchk C"), std::string::npos) << examples.back().script;

  const std::string bin_dir = std::filesystem::path(HOSTCHK_BIN).parent_path().string();
  for (const Example& example : examples) {
    for (const char* shell : {"sh", "bash"}) {
      SCOPED_TRACE(example.where + " in " + shell + ":\n" + example.script);
      TempDir home;
      // What the README and the manual page take as given.
      home.MakeDir("dos/c/lnchtmp");
      home.Write("dos/c/windows/win.ini", "");
      ProcessOptions options;
      options.args = {"-c", example.script};
      options.env = {{"HOME", home.path()}, {"PATH", bin_dir + ":/usr/bin:/bin"}};
      for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
        if (const char* value = std::getenv(name)) options.env[name] = value;
      }
      options.timeout_ms = 20000;
      const ProcessResult r = RunProcess(std::string("/bin/") + shell, options);
      EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
      EXPECT_EQ(home.Read("dos/c/lnchtmp/cvnwin.yes"), "C:\\WINDOWS\r\n") << r.out << r.err;
    }
  }
}
