// The real runway killed with SIGKILL at every point of a launch and of a
// recovery where a kill can leave the disk in a new state: just before each
// file operation that changes something on the hard drive (the fault shim,
// loaded with LD_PRELOAD, counts the operations and kills the process
// itself). Each kill is followed by a start with Yes, after which every
// original byte is back and nothing stale is left: no backup, no
// replacement file.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/disc.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace {

using testing_support::Disc;
using testing_support::ProcessOptions;
using testing_support::ProcessResult;
using testing_support::TempDir;

const std::string kWinIni =
    "[windows]\r\nload=\r\nBeep=yes\r\n\r\n[Desktop]\r\nWallpaper=LEAVES.BMP\r\n";
const std::string kSystemIni = "[boot]\r\nshell=progman.exe\r\n";
// The last line creates a file that did not exist: the restore removes it.
const std::string kScript =
    "[W] M  I WIN.INI       WIN.INI\r\n"
    "[W]    I SYSTEM.INI    SYSTEM.INI\r\n"
    "[W]    I NEW.INI       NEW.INI\r\n";
constexpr char kCommandLine[] = "D:\\DEMO C VGA SB";

// Calls that change what the hard drive holds. Closing, setting the mode of
// or syncing a replacement before its rename leaves the same files as a
// kill before the rename, so those add no point of their own.
const std::set<std::string> kChanging = {"rename", "unlink",   "remove",   "rmdir",
                                         "mkdir",  "truncate", "ftruncate"};

struct LoggedOp {
  long n;
  std::string call;
  std::string path;
};

std::vector<LoggedOp> ReadLog(const std::string& file) {
  std::vector<LoggedOp> ops;
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    // "N CALL PATH", where the call may be the two words "rename to".
    std::istringstream words(line);
    LoggedOp op;
    words >> op.n >> op.call;
    if (line.find(" rename to ") != std::string::npos) {
      words >> op.call;
      op.call = "rename to";
    }
    words >> op.path;
    ops.push_back(op);
  }
  return ops;
}

// The real runway on drives of its own, C: with Windows and D: with the demo
// disc, run as a process that the fault shim can kill.
class KillableRunway {
 public:
  KillableRunway() {
    dir_.MakeDir("C/WINDOWS");
    dir_.MakeDir("C/LNCHTMP");
    dir_.Write("C/WINDOWS/WIN.INI", kWinIni);
    dir_.Write("C/WINDOWS/SYSTEM.INI", kSystemIni);
    disc_.Product("DEMO", "Test DEMO", "c:\\DEMO\\PLAY.SH h g s");
    dir_.Write("D/DEMO/PLAY.SH", "#!/bin/sh\nsleep 0.1\n");
    chmod(dir_.Host("D/DEMO/PLAY.SH").c_str(), 0755);
    disc_.Script("DEMO", kScript);
    // WIN.INI's first key is written as it comes and the next two are held
    // in memory until the product starts: a kill between leaves fewer keys
    // on the disk than a write of each key as it came would, and the next
    // start puts the whole original back all the same.
    disc_.ScriptFile("WIN.INI",
                     "[Desktop]\r\nWallpaper=STARS.BMP\r\n[Courier {cvn_CD}]\r\n"
                     "Drive{cvn_HD}=1\r\n[windows]\r\nBeep=no\r\n");
    disc_.ScriptFile("SYSTEM.INI", "[386Enh]\r\nMinTimeSlice=40\r\n");
    disc_.ScriptFile("NEW.INI", "[Courier]\r\nInstalled=1\r\n");
  }

  // A run, killed before its `kill_at`th file operation on the drives (0:
  // not killed); its operations up to the kill are in Log().
  ProcessResult Run(const std::string& answers, long kill_at) {
    std::filesystem::remove(log_.Host("ops.log"));
    ProcessOptions options;
    options.args = {"D:\\DEMO", "C", "VGA", "SB"};
    options.env = {{"RUNWAY_DRIVE_C", dir_.Host("C")},
                   {"RUNWAY_DRIVE_D", dir_.Host("D")},
                   {"RUNWAY_ANSWERS", answers},
                   {"PATH", "/usr/bin:/bin"}};
    if (kill_at >= 0) {
      options.env["LD_PRELOAD"] = FAULT_SHIM;
      // The shim comes before the sanitizer's runtime, so that its calls are
      // the ones the program and the C++ library reach.
      options.env["ASAN_OPTIONS"] = "verify_asan_link_order=0";
      options.env["RUNWAY_FAULT_PREFIX"] = dir_.path();
      options.env["RUNWAY_FAULT_KILL_AT"] = std::to_string(kill_at);
      options.env["RUNWAY_FAULT_LOG"] = log_.Host("ops.log");
    }
    return testing_support::RunProcess(RUNWAY_BIN, options);
  }
  std::vector<LoggedOp> Log() const { return ReadLog(log_.Host("ops.log")); }

  // A product without a settings script: a start of it leaves only what its
  // recovery put back.
  void DropScript() const { std::filesystem::remove(dir_.Host("D/LNCHTMP/SCRIPTS/CVNWIN.INI")); }

  // Empty when every original byte is back and nothing stale is left.
  std::string Leftovers() const {
    std::string left;
    if (dir_.Read("C/WINDOWS/WIN.INI") != kWinIni) left += "WIN.INI not original; ";
    if (dir_.Read("C/WINDOWS/SYSTEM.INI") != kSystemIni) left += "SYSTEM.INI not original; ";
    for (const char* d : {"C/WINDOWS", "C/LNCHTMP"}) {
      for (const auto& e : std::filesystem::directory_iterator(dir_.Host(d))) {
        const std::string name = e.path().filename().string();
        const bool backup = std::string(d) == "C/LNCHTMP" && name.size() > 4 &&
                            name.compare(name.size() - 4, 4, ".INI") == 0;
        const bool created = std::string(d) == "C/WINDOWS" && name == "NEW.INI";
        if (backup || created || name[0] == '.') left += std::string(d) + "/" + name + " left; ";
      }
    }
    return left;
  }

  const TempDir& dir() const { return dir_; }

 private:
  TempDir dir_;
  TempDir log_;
  Disc disc_{dir_};
};

// The kill points of a run whose operations are `ops`: before each one that
// changes the hard drive: a change of a name, the creation of a new file, and
// the first write into it. A later open of the same new file (to sync it)
// changes nothing.
std::vector<long> KillPoints(const std::vector<LoggedOp>& ops, const std::string& hard_drive) {
  std::vector<long> points;
  std::set<std::string> written, created;
  for (const LoggedOp& op : ops) {
    if (op.path.rfind(hard_drive, 0) != 0) continue;
    const std::string name = std::filesystem::path(op.path).filename().string();
    const bool hidden = !name.empty() && name[0] == '.';
    const bool first_write =
        (op.call == "fwrite" || op.call == "write") && written.insert(op.path).second;
    const bool creation =
        (op.call == "fopen" || op.call == "open") && hidden && created.insert(op.path).second;
    if (kChanging.count(op.call) != 0 || first_write || creation) {
      points.push_back(op.n);
    }
  }
  return points;
}

// A run takes seconds of real time (the launch waits), so the points are
// shared out among parallel cases.
constexpr int kLaunchShards = 16;
constexpr int kRecoveryShards = 6;

class KillSweep : public ::testing::TestWithParam<int> {
 protected:
  // Every kill point of this shard's share, each on fresh drives made
  // ready by `prepare`, killed there in a run with `answers`, then started
  // again with Yes.
  template <class Prepare>
  void Sweep(int shards, const char* answers, Prepare prepare, bool next_without_script = false) {
    std::vector<long> points;
    {
      KillableRunway m;
      prepare(m);
      ProcessResult clean = m.Run(answers, 0);
      ASSERT_EQ(clean.exit_code, 0) << clean.err;
      points = KillPoints(m.Log(), m.dir().Host("C"));
      ASSERT_FALSE(points.empty()) << "no operation on the hard drive was counted";
    }
    std::string report;
    int tried = 0;
    for (size_t i = static_cast<size_t>(GetParam()); i < points.size();
         i += static_cast<size_t>(shards)) {
      KillableRunway m;
      prepare(m);
      ProcessResult killed = m.Run(answers, points[i]);
      ++tried;
      const std::vector<LoggedOp> log = m.Log();
      const std::string where = log.empty() ? "?" : log.back().call + " " + log.back().path;
      if (killed.signal != SIGKILL) {
        report += "op " + std::to_string(points[i]) + " (" + where + "): not killed\n";
        continue;
      }
      if (next_without_script) m.DropScript();
      ProcessResult next = m.Run("yes", -1);
      if (next.exit_code != 0) {
        report += "op " + std::to_string(points[i]) + ": the next start failed: " + next.err;
      }
      if (const std::string left = m.Leftovers(); !left.empty()) {
        report += "killed before op " + std::to_string(points[i]) + " (" + where +
                  "): after the next start, " + left + "\n";
      }
    }
    if (tried == 0) GTEST_SKIP() << "no kill point falls to this shard of " << points.size();
    EXPECT_EQ(report, "") << "of " << points.size() << " kill points (this shard: " << tried << ")";
  }
};

class LaunchKill : public KillSweep {};
class LaunchKillThenAnotherProduct : public KillSweep {};
class RecoveryKill : public KillSweep {};

// The next start is the same product again, as a user would start it: its
// recovery, then its own launch, which writes into \LNCHTMP and the Windows
// directory like the killed one.
TEST_P(LaunchKill, IsPutBackByTheNextStart) {
  Sweep(kLaunchShards, "", [](KillableRunway&) {});
}

// The next start is a product without a settings script: its recovery puts
// the backups back and removes them, and it writes no file into \LNCHTMP, so
// what the kill left there (a half-made backup copy) goes only because every
// start clears the directories it uses of the files of runs since gone.
TEST_P(LaunchKillThenAnotherProduct, LeavesNothingAfterTheNextStart) {
  Sweep(
      kLaunchShards, "", [](KillableRunway&) {}, /*next_without_script=*/true);
}

// The recovery of a launch killed while its product ran, itself killed at
// each of its own points, and then started once more.
TEST_P(RecoveryKill, IsPutBackByTheNextStart) {
  Sweep(kRecoveryShards, "yes", [](KillableRunway& m) {
    // The state a kill while the product runs leaves: the backups taken,
    // the INI files edited.
    m.dir().Write("C/LNCHTMP/WIN.INI", kWinIni);
    m.dir().Write("C/LNCHTMP/SYSTEM.INI", kSystemIni);
    m.dir().Write("C/LNCHTMP/CVNWIN.INI", kScript);
    m.dir().Write("C/LNCHTMP/NEW.INI", "");
    m.dir().Write("C/WINDOWS/NEW.INI", "[Courier]\r\nInstalled=1\r\n");
    m.dir().Write("C/WINDOWS/WIN.INI", "[windows]\r\nload=EDITED\r\n");
    m.dir().Write("C/WINDOWS/SYSTEM.INI", "[boot]\r\nshell=EDITED\r\n");
    m.DropScript();
  });
}

// A power cut at any moment must leave the original of each INI file, or a
// backup of it, on the disk. Read from the order of the calls of a whole
// launch: a backup's data is synced before it takes its name and its
// directory after, both before the first edit of its file; a restored file
// likewise before its backup is removed. Edits themselves need no sync.
TEST(Durability, BackupsAndRestoresReachTheDiskBeforeTheyAreReliedOn) {
  KillableRunway m;
  ProcessResult r = m.Run("", 0);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const std::vector<LoggedOp> log = m.Log();
  const std::string windows = m.dir().Host("C/WINDOWS");
  const std::string work = m.dir().Host("C/LNCHTMP");

  // Where each rename put which file.
  struct Move {
    size_t at;
    std::string from, to;
  };
  std::vector<Move> moves;
  for (size_t i = 0; i + 1 < log.size(); ++i) {
    if (log[i].call == "rename" && log[i + 1].call == "rename to") {
      moves.push_back({i, log[i].path, log[i + 1].path});
    }
  }
  auto synced = [&](const std::string& path, size_t from, size_t to) {
    for (size_t i = from; i < to && i < log.size(); ++i) {
      if (log[i].call == "fsync" && log[i].path == path) return true;
    }
    return false;
  };
  // A replacement is synced through the descriptor it was written through:
  // opened once, when it is made.
  auto opens = [&](const std::string& path, size_t to) {
    size_t n = 0;
    for (size_t i = 0; i < to && i < log.size(); ++i) {
      if ((log[i].call == "open" || log[i].call == "fopen") && log[i].path == path) ++n;
    }
    return n;
  };
  auto first_move_to = [&](const std::string& to, size_t after) -> const Move* {
    for (const Move& mv : moves) {
      if (mv.at > after && mv.to == to) return &mv;
    }
    return nullptr;
  };

  for (const char* name : {"WIN.INI", "SYSTEM.INI"}) {
    SCOPED_TRACE(name);
    const Move* backup = first_move_to(work + "/" + name, 0);
    ASSERT_NE(backup, nullptr) << "no backup was taken";
    const Move* edit = first_move_to(windows + "/" + name, backup->at);
    ASSERT_NE(edit, nullptr) << "the file was not edited";
    EXPECT_TRUE(synced(backup->from, 0, backup->at)) << "backup data not synced before its rename";
    EXPECT_EQ(opens(backup->from, backup->at), 1u) << "the backup reopened to be synced";
    EXPECT_TRUE(synced(work, backup->at, edit->at))
        << "the work directory not synced between the backup's rename and the edit";

    // The restore: the last copy back before the backup is removed.
    size_t removed = log.size();
    for (size_t i = edit->at; i < log.size(); ++i) {
      if ((log[i].call == "remove" || log[i].call == "unlink") &&
          log[i].path == work + "/" + name) {
        removed = i;
      }
    }
    ASSERT_LT(removed, log.size()) << "the backup was not removed";
    const Move* restore = nullptr;
    for (const Move& mv : moves) {
      if (mv.at < removed && mv.to == windows + "/" + name) restore = &mv;
    }
    ASSERT_NE(restore, nullptr);
    EXPECT_TRUE(synced(restore->from, edit->at, restore->at))
        << "restored data not synced before its rename";
    EXPECT_EQ(opens(restore->from, restore->at), 1u) << "the restored file reopened to be synced";
    EXPECT_TRUE(synced(windows, restore->at, removed))
        << "the Windows directory not synced between the restore's rename and the backup's removal";
  }
}

// An empty backup makes the restore remove its file, and is the only record
// that it must: the removal must be on the disk before that record goes,
// even where the two directories are on different file systems.
TEST(Durability, AFileRemovedByTheRestoreIsGoneFromTheDiskBeforeItsEmptyBackup) {
  KillableRunway m;
  m.dir().Write("C/WINDOWS/SYSTEM.INI", "");
  ProcessResult r = m.Run("", 0);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_FALSE(std::filesystem::exists(m.dir().Host("C/WINDOWS/SYSTEM.INI")));
  const std::vector<LoggedOp> log = m.Log();
  const std::string windows = m.dir().Host("C/WINDOWS");
  const std::string target = windows + "/SYSTEM.INI";
  const std::string backup = m.dir().Host("C/LNCHTMP/SYSTEM.INI");
  auto removal = [](const LoggedOp& op) { return op.call == "remove" || op.call == "unlink"; };

  size_t gone = log.size(), backup_gone = log.size();
  for (size_t i = 0; i < log.size(); ++i) {
    if (removal(log[i]) && log[i].path == target) gone = i;
    if (removal(log[i]) && log[i].path == backup) backup_gone = i;
  }
  ASSERT_LT(gone, log.size()) << "the restore did not remove the file";
  ASSERT_LT(backup_gone, log.size()) << "the empty backup was not removed";
  ASSERT_LT(gone, backup_gone);
  bool synced = false;
  for (size_t i = gone; i < backup_gone; ++i) {
    synced = synced || (log[i].call == "fsync" && log[i].path == windows);
  }
  EXPECT_TRUE(synced) << "the Windows directory not synced between the file's removal and its "
                         "empty backup's";
}

INSTANTIATE_TEST_SUITE_P(Shards, LaunchKill, ::testing::Range(0, kLaunchShards));
INSTANTIATE_TEST_SUITE_P(Shards, LaunchKillThenAnotherProduct, ::testing::Range(0, kLaunchShards));
INSTANTIATE_TEST_SUITE_P(Shards, RecoveryKill, ::testing::Range(0, kRecoveryShards));

}  // namespace
