// runway --check: the sample disc passes; each broken disc of the table, the
// sample with one fault, is named with its file and line and a non-zero exit
// status; no case changes the drives.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tests/support/disc.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using testing_support::MakeRunTimeConfig;
using testing_support::ProcessOptions;
using testing_support::ProcessResult;
using testing_support::TempDir;

constexpr char kScript[] =
    "; the sample's script\r\n"
    "[W] M  I WIN.INI       WIN.INI\r\n"
    "[W]    I SYSTEM.INI    SYSTEM.INI\r\n";

class Check : public ::testing::Test {
 public:
  void SetUp() override { testing_support::CopySampleDrives(dir); }

  ProcessResult RunCheck(const std::vector<std::string>& args = {"D:\\DEMO", "C", "VGA", "SB"},
                         const std::map<std::string, std::string>& extra_env = {}) {
    const auto before = testing_support::SnapshotTree(dir.path(), true);
    ProcessOptions options;
    options.args = {"--check"};
    options.args.insert(options.args.end(), args.begin(), args.end());
    options.env = {{"RUNWAY_DRIVE_C", dir.Host("C")},
                   {"RUNWAY_DRIVE_D", dir.Host("D")},
                   {"PATH", "/usr/bin:/bin"}};
    // An empty value leaves the variable out.
    for (const auto& [name, value] : extra_env) {
      if (value.empty()) {
        options.env.erase(name);
      } else {
        options.env[name] = value;
      }
    }
    ProcessResult r = testing_support::RunProcess(RUNWAY_BIN, options);
    EXPECT_EQ(testing_support::SnapshotTree(dir.path(), true), before) << "the check changed files";
    return r;
  }

  // Both copies of the settings script: the product directory's, which is
  // read, and the presence file.
  void WriteScript(const std::string& text) const {
    dir.Write("D/DEMO/CVNWIN.INI", text);
    dir.Write("D/LNCHTMP/SCRIPTS/CVNWIN.INI", text);
  }
  void WriteCommand(const std::string& command) const {
    dir.Write(
        "D/DEMO/DEMOCNTL.CVN",
        "[Demo Control File]\r\nProdName=Star Courier Demo\r\nWin_Command=" + command + "\r\n");
  }

  TempDir dir;
};

TEST_F(Check, FindsNoProblemOnTheSampleDisc) {
  const ProcessResult r = RunCheck();
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(r.out, "runway --check D:\\DEMO C VGA SB\nNo problem found: nothing was changed.\n");
}

struct BrokenDisc {
  const char* name;
  std::function<void(Check&, const TempDir&)> fault;
  // The start of the problem's line ("FILE:LINE: "), and a part of its text.
  std::string where;
  std::string what;
  int problems = 1;
};

TEST_F(Check, NamesTheFileAndLineOfEachFault) {
  const std::vector<BrokenDisc> cases = {
      {"a record of 64 bytes",
       [](Check&, const TempDir& d) {
         d.Write("D/CVN/CVRT.CFG", MakeRunTimeConfig("\\LNCHTMP", "SCRIPTS").substr(0, 64));
       },
       "D:\\CVN\\CVRT.CFG: ", "holds 64 bytes; the record is 65"},
      {"the record's fields two bytes late",
       [](Check&, const TempDir& d) {
         d.Write("D/CVN/CVRT.CFG", MakeRunTimeConfig("", "").substr(0, 44) + "\\LNCHTMP" +
                                       std::string(5, '\0') + "SCRIPTS" + std::string(1, '\0'));
       },
       "D:\\CVN\\CVRT.CFG: ", "\"LNCHTMP\" stands at offset 45, so the fields are misplaced", 1},
      {"a work directory other than \\LNCHTMP",
       [](Check&, const TempDir& d) {
         d.Write("D/CVN/CVRT.CFG", MakeRunTimeConfig("\\TEMP", "SCRIPTS"));
       },
       "D:\\CVN\\CVRT.CFG: ", "WorkDirName is \"\\TEMP\", not \\LNCHTMP", 1},
      {"no presence file",
       [](Check&, const TempDir& d) { fs::remove(d.Host("D/LNCHTMP/SCRIPTS/CVNWIN.INI")); },
       "D:\\LNCHTMP\\SCRIPTS\\CVNWIN.INI: ", "the run skips the settings script"},
      {"a presence file without the script",
       [](Check&, const TempDir& d) { fs::remove(d.Host("D/DEMO/CVNWIN.INI")); },
       "D:\\DEMO\\CVNWIN.INI: ", "\"Cannot Backup SCRIPT File\""},
      {"no work directory on the hard drive",
       [](Check&, const TempDir& d) { fs::remove_all(d.Host("C/LNCHTMP")); },
       "C:\\LNCHTMP: ", "the work directory does not exist"},
      {"no control file",
       [](Check&, const TempDir& d) { fs::remove(d.Host("D/DEMO/DEMOCNTL.CVN")); },
       "D:\\DEMO\\DEMOCNTL.CVN: ", "missing"},
      {"a template letter in the program's path",
       [](Check& c, const TempDir&) { c.WriteCommand("c:\\DEMO\\DEMO.Sh h g s"); },
       "D:\\DEMO\\DEMOCNTL.CVN:3: ", "so the run would start \"D:\\DEMO\\DEMO.SC\"", 2},
      {"a command too long once expanded",
       [](Check& c, const TempDir&) {
         c.WriteCommand("c:\\DEMO\\DEMO.SH " + std::string(100, 'g'));
       },
       "D:\\DEMO\\DEMOCNTL.CVN:3: ", "\"Error:  Product Command Line Too Long\""},
      {"a product that is missing",
       [](Check& c, const TempDir&) { c.WriteCommand("c:\\DEMO\\GONE.SH h g s"); },
       "D:\\DEMO\\DEMOCNTL.CVN:3: ", "the product \"D:\\DEMO\\GONE.SH\" is not a file"},
      {"a product that is not executable",
       [](Check&, const TempDir& d) { chmod(d.Host("D/DEMO/DEMO.SH").c_str(), 0644); },
       "D:\\DEMO\\DEMOCNTL.CVN:3: ", "is not executable and RUNWAY_RUNNER is empty"},
      {"a script line one column off",
       [](Check& c, const TempDir&) {
         c.WriteScript(
             "; x\r\n[W] M I  WIN.INI       WIN.INI\r\n[W]    I SYSTEM.INI    SYSTEM.INI\r\n");
       },
       "D:\\DEMO\\CVNWIN.INI:2: ", "column 6 holds \"I\" where a blank belongs"},
      {"a script line that ends before its backup name",
       [](Check& c, const TempDir&) {
         c.WriteScript(std::string(kScript) + "[W]    I WIN.INI\r\n");
       },
       "D:\\DEMO\\CVNWIN.INI:4: ", "characters and the backup name begins at column 23"},
      {"an entry with a lower-case tag",
       [](Check& c, const TempDir&) {
         c.WriteScript(std::string(kScript) + "[w]    I WIN.INI       WIN.INI\r\n");
       },
       "D:\\DEMO\\CVNWIN.INI:4: ", "the run ignores this line"},
      {"a backup name that the restore never finds",
       [](Check& c, const TempDir&) {
         c.WriteScript("[W] M  I WIN.INI       WIN.BAK\r\n[W]    I SYSTEM.INI    SYSTEM.INI\r\n");
       },
       "D:\\DEMO\\CVNWIN.INI:1: ", "does not end in .INI: the restore would never find it"},
      {"a backup restored under another name",
       [](Check& c, const TempDir&) {
         c.WriteScript(
             "[W] M  I WIN.INI       WINOLD.INI\r\n[W]    I SYSTEM.INI    SYSTEM.INI\r\n");
       },
       "D:\\DEMO\\CVNWIN.INI:1: ", "puts it back as C:\\WINDOWS\\WINOLD.INI"},
      {"one backup name for two files",
       [](Check& c, const TempDir&) {
         c.WriteScript("[W] M  I WIN.INI       WIN.INI\r\n[W]    I SYSTEM.INI    WIN.INI\r\n");
       },
       "D:\\DEMO\\CVNWIN.INI:2: ", "no backup of SYSTEM.INI is taken"},
      {"a missing modification file",
       [](Check&, const TempDir& d) { fs::remove(d.Host("D/LNCHTMP/SCRIPTS/SYSTEM.INI")); },
       "D:\\DEMO\\CVNWIN.INI:4: ",
       "the modification file D:\\LNCHTMP\\SCRIPTS\\SYSTEM.INI is missing"},
      {"an INI file that the script would create",
       [](Check& c, const TempDir& d) {
         c.WriteScript(std::string(kScript) + "[W]    I NEW.INI       NEW.INI\r\n");
         d.Write("D/LNCHTMP/SCRIPTS/NEW.INI", "[New]\r\nKey=1\r\n");
       },
       "D:\\DEMO\\CVNWIN.INI:4: ",
       "C:\\WINDOWS\\NEW.INI does not exist: the script would create it"},
      {"a required backup of an INI file that does not exist",
       [](Check& c, const TempDir& d) {
         c.WriteScript(std::string(kScript) + "[W] M  I NEW.INI       NEW.INI\r\n");
         d.Write("D/LNCHTMP/SCRIPTS/NEW.INI", "[New]\r\nKey=1\r\n");
       },
       "D:\\DEMO\\CVNWIN.INI:4: ", "\"Cannot Backup INI Files\""},
      {"a key before any section",
       [](Check&, const TempDir& d) {
         d.Write("D/LNCHTMP/SCRIPTS/WIN.INI", "Early=1\r\n[Star Courier]\r\nDetail=High\r\n");
       },
       "D:\\LNCHTMP\\SCRIPTS\\WIN.INI:1: ", "the key \"Early\" has no section line before it"},
      {"a placeholder in a value",
       [](Check&, const TempDir& d) {
         d.Write("D/LNCHTMP/SCRIPTS/WIN.INI", "[Star Courier]\r\nFrom={cvn_CD}:\\DEMO\r\n");
       },
       "D:\\LNCHTMP\\SCRIPTS\\WIN.INI:2: ", "the value holds a placeholder"},
      {"a modification line that begins with a zero byte",
       [](Check&, const TempDir& d) {
         d.Write("D/LNCHTMP/SCRIPTS/WIN.INI", std::string("[Star Courier]\r\n\0x=1\r\n", 22));
       },
       "D:\\LNCHTMP\\SCRIPTS\\WIN.INI:2: ", "\"Error:  Cannot Modify INI File\""},
  };
  for (const BrokenDisc& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir.path() + "/C");
    fs::remove_all(dir.path() + "/D");
    testing_support::CopySampleDrives(dir);
    c.fault(*this, dir);
    const ProcessResult r = RunCheck();
    EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
    bool found = false;
    for (size_t at = r.out.find("\n" + c.where); at != std::string::npos;
         at = r.out.find("\n" + c.where, at + 1)) {
      const size_t stop = r.out.find('\n', at + 1);
      if (r.out.substr(at, stop - at).find(c.what) != std::string::npos) found = true;
    }
    EXPECT_TRUE(found) << "no line " << c.where << "... " << c.what << " in\n" << r.out;
    const std::string count =
        std::to_string(c.problems) + (c.problems == 1 ? " problem found" : " problems found");
    EXPECT_NE(r.out.find("\n" + count + ": nothing was changed.\n"), std::string::npos) << r.out;
  }
}

TEST_F(Check, RefusesArgumentsTheRunRefuses) {
  const std::vector<std::vector<std::string>> refused = {{"D:\\DEMO"},
                                                         {"D:", "C"},
                                                         {"D:\\DEMO", "D"},
                                                         {"D:\\DEMO", "C", "TOOLONGOPTION"},
                                                         {"D:\\DEMO", "1"}};
  for (const auto& args : refused) {
    const ProcessResult r = RunCheck(args);
    EXPECT_EQ(r.exit_code, 1) << r.out;
    EXPECT_NE(r.out.find("\nthe command line: "), std::string::npos) << r.out;
  }
  const ProcessResult unmapped = RunCheck({"E:\\DEMO", "C", "VGA", "SB"});
  EXPECT_EQ(unmapped.exit_code, 1);
  EXPECT_NE(unmapped.out.find("drive E: does not exist here: map it with RUNWAY_DRIVE_E"),
            std::string::npos)
      << unmapped.out;
}

// The check reads a Wine prefix's drives and needs no Wine: a prefix's
// layout is enough. A product then needs the executable header.
TEST_F(Check, InAWinePrefixAProductNeedsTheExecutableHeader) {
  dir.MakeDir("prefix/dosdevices");
  fs::create_directory_symlink("../drive_c", dir.Host("prefix/dosdevices/c:"));
  fs::copy(dir.Host("C"), dir.Host("prefix/drive_c"), fs::copy_options::recursive);
  fs::rename(dir.Host("prefix/drive_c/WINDOWS"), dir.Host("prefix/drive_c/windows"));
  // A 32-bit Wine loader: every kind of Windows program can run.
  dir.Write("w32/wine", std::string("\x7f"
                                    "ELF\x01") +
                            std::string(59, '\0'));
  ::chmod(dir.Host("w32/wine").c_str(), 0755);
  const std::map<std::string, std::string> wine = {{"RUNWAY_WINEPREFIX", dir.Host("prefix")},
                                                   {"RUNWAY_DRIVE_C", ""},
                                                   {"RUNWAY_RUNNER", dir.Host("w32/wine")}};
  ProcessResult r = RunCheck({"D:\\DEMO", "C", "VGA", "SB"}, wine);
  EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
  EXPECT_NE(
      r.out.find("\nD:\\DEMO\\DEMOCNTL.CVN:3: Win_Command: the product \"D:\\DEMO\\DEMO.SH\" (" +
                 dir.Host("D/DEMO/DEMO.SH") + ") has no executable header (MZ)"),
      std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("\n1 problem found"), std::string::npos) << r.out;

  dir.Write("D/DEMO/DEMO.SH", "MZ");
  r = RunCheck({"D:\\DEMO", "C", "VGA", "SB"}, wine);
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;

  // A 16-bit product and a Wine without its 32-bit part: a 64-bit loader
  // named wine64 with no 32-bit loader beside it.
  std::string ne = "MZ" + std::string(0x3A, '\0') + std::string("\x40\0\0\0", 4) + "NE";
  ne += std::string(32, '\0');
  dir.Write("D/DEMO/DEMO.SH", ne);
  dir.Write("w64/wine64", std::string("\x7f"
                                      "ELF\x02") +
                              std::string(59, '\0'));
  ::chmod(dir.Host("w64/wine64").c_str(), 0755);
  std::map<std::string, std::string> wine64 = wine;
  wine64["RUNWAY_RUNNER"] = dir.Host("w64/wine64");
  r = RunCheck({"D:\\DEMO", "C", "VGA", "SB"}, wine64);
  EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
  EXPECT_NE(r.out.find("is a 16-bit Windows program (NE), which needs Wine's 32-bit part, and "
                       "that is not installed"),
            std::string::npos)
      << r.out;
  // The same product with a 32-bit Wine is no problem.
  r = RunCheck({"D:\\DEMO", "C", "VGA", "SB"}, wine);
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;

  const ProcessResult no_prefix =
      RunCheck({"D:\\DEMO", "C", "VGA", "SB"}, {{"RUNWAY_WINEPREFIX", dir.Host("none")}});
  EXPECT_EQ(no_prefix.exit_code, 2) << no_prefix.err;
}

TEST_F(Check, FollowsTheVideoChainToTheVidplayProduct) {
  fs::rename(dir.Host("D/DEMO"), dir.Host("D/VIDEO"));
  fs::copy(dir.Host("D/VIDEO"), dir.Host("D/VIDPLAY"));
  fs::permissions(dir.Host("D/VIDPLAY/DEMO.SH"), fs::perms::owner_exec, fs::perm_options::remove);
  fs::permissions(dir.Host("D/VIDPLAY/DEMO.SH"), fs::perms::group_exec | fs::perms::others_exec,
                  fs::perm_options::remove);
  dir.Write("D/VIDEO/DEMOCNTL.CVN",
            "[Demo Control File]\r\nProdName=V\r\nWin_Command=c:\\VIDEO\\DEMO.SH\r\n");
  dir.Write("D/VIDPLAY/DEMOCNTL.CVN",
            "[Demo Control File]\r\nProdName=P\r\nWin_Command=c:\\VIDPLAY\\DEMO.SH\r\n");
  const ProcessResult r = RunCheck({"D:\\VIDEO", "C", "VGA", "SB"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.out.find("\nD:\\VIDPLAY\\DEMOCNTL.CVN:3: Win_Command: the product "
                       "\"D:\\VIDPLAY\\DEMO.SH\""),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("\n1 problem found"), std::string::npos) << r.out;
}

}  // namespace
