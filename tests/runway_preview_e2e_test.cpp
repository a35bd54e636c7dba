// runway --preview: the run shown on standard output, made on scratch copies
// only. Every case compares the whole tree of the drives before and after.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/support/disc.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/trace_reader.h"

namespace {

namespace fs = std::filesystem;
using testing_support::CallsNamed;
using testing_support::ProcessOptions;
using testing_support::ProcessResult;
using testing_support::TempDir;

class Preview : public ::testing::Test {
 protected:
  void SetUp() override {
    testing_support::CopySampleDrives(dir, "drives/");
    // A product that would leave a mark if it ran.
    dir.Write("drives/D/DEMO/DEMO.SH", "#!/bin/sh\ntouch \"$RUNWAY_DRIVE_C/RAN\"\n");
    chmod(dir.Host("drives/D/DEMO/DEMO.SH").c_str(), 0755);
    dir.MakeDir("tmp");
  }

  ProcessResult RunPreview(const std::map<std::string, std::string>& extra_env = {}) {
    before = testing_support::SnapshotTree(dir.Host("drives"), true);
    ProcessOptions options;
    options.args = {"--preview", "D:\\DEMO", "C", "VGA", "SB"};
    options.env = {{"RUNWAY_DRIVE_C", dir.Host("drives/C")},
                   {"RUNWAY_DRIVE_D", dir.Host("drives/D")},
                   {"RUNWAY_TRACE", dir.Host("trace.jsonl")},
                   {"TMPDIR", dir.Host("tmp")},
                   {"PATH", "/usr/bin:/bin"}};
    options.env.insert(extra_env.begin(), extra_env.end());
    ProcessResult r = testing_support::RunProcess(RUNWAY_BIN, options);
    EXPECT_EQ(testing_support::SnapshotTree(dir.Host("drives"), true), before)
        << "the preview changed the drives";
    EXPECT_TRUE(fs::is_empty(dir.Host("tmp"))) << "the scratch copy was left behind";
    const auto trace = testing_support::ReadTrace(dir.Host("trace.jsonl"));
    // WinExec is traced when it returns, and in a preview it never does.
    EXPECT_TRUE(CallsNamed(trace, "WinExec").empty()) << "a product was started";
    EXPECT_EQ(r.err.find("product started"), std::string::npos) << r.err;
    return r;
  }

  void ExpectInOrder(const std::string& text, const std::vector<std::string>& parts) {
    size_t at = 0;
    for (const std::string& part : parts) {
      const size_t found = text.find(part, at);
      ASSERT_NE(found, std::string::npos) << "missing, or out of order: " << part << "\n" << text;
      at = found + part.size();
    }
  }

  TempDir dir;
  std::map<std::string, std::string> before;
};

TEST_F(Preview, ShowsTheBackupsTheEditsAndTheCommandAndChangesNothing) {
  const ProcessResult r = RunPreview();
  EXPECT_EQ(r.exit_code, 0) << r.err;
  ExpectInOrder(r.out,
                {
                    "runway --preview D:\\DEMO C VGA SB\n",
                    "Files it would back up, into C:\\LNCHTMP:\n",
                    "  C:\\LNCHTMP\\CVNWIN.INI  (196 bytes, the settings script's copy)\n",
                    "  C:\\LNCHTMP\\SYSTEM.INI  (77 bytes, a copy of C:\\WINDOWS\\SYSTEM.INI)\n",
                    "  C:\\LNCHTMP\\WIN.INI  (167 bytes, a copy of C:\\WINDOWS\\WIN.INI)\n",
                    "--- C:\\WINDOWS\\SYSTEM.INI now\n+++ C:\\WINDOWS\\SYSTEM.INI during the run\n",
                    "-MinTimeSlice=20\n+MinTimeSlice=40\n",
                    "--- C:\\WINDOWS\\WIN.INI now\n+++ C:\\WINDOWS\\WIN.INI during the run\n",
                    "-Wallpaper=LEAVES.BMP\n+Wallpaper=(None)\n",
                    "+[Star Courier]\n+InstalledFromD=1\n+HardDriveC=1\n",
                    "The command it would start:\n  D:\\DEMO\\DEMO.SH C gVGA sSB\n",
                    "  on this machine: " + dir.Host("drives/D") + "/DEMO/DEMO.SH C gVGA sSB\n",
                });
  EXPECT_EQ(r.out.find('\r'), std::string::npos);
}

// Mend: under a Wine prefix the preview showed the product started as a host
// executable, and one without the execute bit (every Windows program) as
// failing with code 11 and a hint to set RUNWAY_RUNNER.
TEST_F(Preview, UnderAWinePrefixTheCommandGoesThroughWine) {
  chmod(dir.Host("drives/D/DEMO/DEMO.SH").c_str(), 0644);
  dir.MakeDir("prefix/dosdevices");
  fs::create_directory_symlink(dir.Host("drives/C"), dir.Host("prefix/dosdevices/c:"));
  const auto prefix_before = testing_support::SnapshotTree(dir.Host("prefix"));
  // An empty RUNWAY_RUNNER names no runner: a run would use wine all the same.
  for (const char* runner : {"unset", ""}) {
    SCOPED_TRACE(std::string("RUNWAY_RUNNER ") + runner);
    std::map<std::string, std::string> env = {{"RUNWAY_WINEPREFIX", dir.Host("prefix")}};
    if (std::string(runner) != "unset") env["RUNWAY_RUNNER"] = runner;
    const ProcessResult r = RunPreview(env);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    ExpectInOrder(
        r.out, {"The command it would start:\n  D:\\DEMO\\DEMO.SH C gVGA sSB\n",
                "  on this machine: wine " + dir.Host("drives/D") + "/DEMO/DEMO.SH C gVGA sSB\n"});
    EXPECT_EQ(testing_support::SnapshotTree(dir.Host("prefix")), prefix_before);
  }
}

TEST_F(Preview, WithLeftoversSaysWhatYesAndNoWouldDoInsteadOfAsking) {
  dir.Write("drives/C/LNCHTMP/WIN.INI", dir.Read("drives/C/WINDOWS/WIN.INI"));
  dir.Write("drives/C/WINDOWS/WIN.INI", "[windows]\r\nload=EDITED\r\n");
  const ProcessResult r = RunPreview();
  EXPECT_EQ(r.exit_code, 0) << r.err;
  ExpectInOrder(r.out,
                {
                    "C:\\LNCHTMP holds the saved copies of an earlier run",
                    ": WIN.INI.\n",
                    "Yes would put the saved copies back into C:\\WINDOWS and delete them:\n",
                    "--- C:\\WINDOWS\\WIN.INI now\n+++ C:\\WINDOWS\\WIN.INI after Yes\n",
                    "-load=EDITED\n",
                    "+Wallpaper=LEAVES.BMP\n",
                    "No would delete the saved copies and keep the INI files as they are now.\n",
                    "Cancel would change nothing",
                });
  // The question was not put to anyone: the preview answered it Cancel.
  const auto boxes = CallsNamed(testing_support::ReadTrace(dir.Host("trace.jsonl")), "MessageBox");
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0]["answer"], "2");
}

TEST_F(Preview, ARunThatWouldStopEarlySaysSoAndWhatItWouldHaveDone) {
  // SYSTEM.INI's modification file is missing: the run backs up and edits
  // WIN.INI, then stops at the box.
  std::filesystem::remove(dir.Host("drives/D/LNCHTMP/SCRIPTS/WIN.INI"));
  const ProcessResult r = RunPreview();
  EXPECT_EQ(r.exit_code, 0) << r.err;
  ExpectInOrder(r.out, {"The run would end before it starts a product",
                        "Files it would back up, into C:\\LNCHTMP:\n", "C:\\LNCHTMP\\CVNWIN.INI",
                        "C:\\LNCHTMP\\WIN.INI", "Nothing was changed.\n"});
  EXPECT_NE(r.err.find("Cannot Modify INI File"), std::string::npos) << r.err;
}

// The notes after a box name the real host paths, not the scratch copy's.
TEST_F(Preview, ASetUpFaultIsNamedWithTheRealHostPath) {
  std::filesystem::remove_all(dir.Host("drives/C/LNCHTMP"));
  const ProcessResult r = RunPreview();
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.err.find("runway: directory C:\\LNCHTMP does not exist (host path " +
                       dir.Host("drives/C") + "/LNCHTMP)"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(r.err.find(dir.Host("tmp")), std::string::npos) << r.err;
}

}  // namespace
