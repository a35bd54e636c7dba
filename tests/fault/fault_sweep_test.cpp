// Whole launches on the simulated machine with exactly one failing file
// operation each, swept over every operation of a clean launch: whatever
// fails, the user's INI files stay original or keep an intact backup, a
// change left behind is reported, and the next start with Yes puts every
// original byte back. Also single operations (a profile write, a copy)
// under each of their own faults: all or nothing, and a truthful result.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "host/dos.h"
#include "host/profile/profile.h"
#include "host/session.h"
#include "host/win.h"
#include "settings/copy_file.h"
#include "tests/fault/file_faults.h"
#include "tests/support/sim_world.h"

namespace {

using host::BoxAnswer;
using testing_support::SimWorld;

const std::string kWinIni =
    "; the user's own settings\r\n[windows]\r\nload=clock.exe\r\n\r\n[Desktop]\r\n"
    "Wallpaper = user.bmp\r\n";
const std::string kSystemIni = "[boot]\r\nshell=progman.exe\r\n";
const std::string kEditedWinIni = "[windows]\r\nload=EDITED\r\n";

std::string Entry(char required, char action, std::string ini, const std::string& backup) {
  ini.resize(13, ' ');
  return std::string("[W] ") + required + "  " + action + " " + ini + " " + backup + "\r\n";
}

// The live INI files a launch may touch, with what the user had in them.
using Originals = std::map<std::string, std::string>;
// The original of a file that was not there: the script creates it.
const std::string kNoFile("\0no file", 8);

// `rel` holds `original`, or is absent when that is what it was.
bool Holds(const SimWorld& w, const std::string& rel, const std::string& original) {
  return original == kNoFile ? !w.Exists(rel) : w.Exists(rel) && w.Read(rel) == original;
}

struct Scenario {
  const char* name;
  const char* cmd_line;
  std::function<void(SimWorld&)> setup;
  std::vector<BoxAnswer> answers;
  Originals originals;
};

void DemoDisc(SimWorld& w, const std::string& product_dir, const std::string& program) {
  w.disc.Product(product_dir, "Demo " + product_dir, "c:\\" + product_dir + "\\" + program);
  w.Write("D/" + product_dir + "/" + program, "MZ");
}

const std::string kScript = "; settings\r\n" + Entry('M', 'I', "WIN.INI", "WIN.INI") +
                            Entry(' ', 'I', "SYSTEM.INI", "SYSTEM.INI") +
                            Entry(' ', 'I', "NEW.INI", "NEW.INI");

void ModFiles(SimWorld& w) {
  w.disc.ScriptFile(
      "WIN.INI", "[Desktop]\r\nWallpaper=STARS.BMP\r\n[Courier {cvn_CD}]\r\nDrive{cvn_HD}=1\r\n");
  w.disc.ScriptFile("SYSTEM.INI", "[386Enh]\r\nMinTimeSlice=40\r\n");
  w.disc.ScriptFile("NEW.INI", "[Courier]\r\nInstalled=1\r\n");
}

// The demo product with the settings script and its modification files.
void ScriptedDemoDisc(SimWorld& w) {
  DemoDisc(w, "DEMO", "RUN.EXE");
  w.disc.Script("DEMO", kScript);
  ModFiles(w);
}

const Originals kAsTheUserHadThem = {
    {"WIN.INI", kWinIni}, {"SYSTEM.INI", kSystemIni}, {"NEW.INI", kNoFile}};

const Scenario kScenarios[] = {
    {"Launch",
     "D:\\DEMO C VGA SB",
     [](SimWorld& w) {
       ScriptedDemoDisc(w);
       w.Write("C/WINDOWS/WIN.INI", kWinIni);
       w.Write("C/WINDOWS/SYSTEM.INI", kSystemIni);
     },
     {},
     kAsTheUserHadThem},
    // An earlier run left its backup: the start restores it, then launches.
    {"RecoveryThenLaunch",
     "D:\\DEMO C VGA SB",
     [](SimWorld& w) {
       ScriptedDemoDisc(w);
       w.Write("C/WINDOWS/WIN.INI", kEditedWinIni);
       w.Write("C/LNCHTMP/WIN.INI", kWinIni);
       w.Write("C/WINDOWS/SYSTEM.INI", kSystemIni);
     },
     {BoxAnswer::kYes},
     kAsTheUserHadThem},
    // WIN.INI cannot be written: its edits fail, and its backup, equal to it,
    // counts as put back though it cannot be copied.
    {"ReadOnlyWinIni",
     "D:\\DEMO C VGA SB",
     [](SimWorld& w) {
       ScriptedDemoDisc(w);
       w.Write("C/WINDOWS/WIN.INI", kWinIni);
       w.dir.SetReadOnly("C/WINDOWS/WIN.INI");
       w.Write("C/WINDOWS/SYSTEM.INI", kSystemIni);
     },
     {},
     kAsTheUserHadThem},
    // Both products of the chain back up WIN.INI under the same name: the
    // second backup must never take the first one's place.
    {"VideoChain",
     "D:\\VIDEO C VGA SB",
     [](SimWorld& w) {
       DemoDisc(w, "VIDEO", "V1.EXE");
       DemoDisc(w, "VIDPLAY", "V2.EXE");
       w.disc.Script("VIDEO", Entry('M', 'I', "WIN.INI", "WIN.INI"));
       w.Write("D/VIDPLAY/CVNWIN.INI", Entry('M', 'I', "WIN.INI", "WIN.INI"));
       ModFiles(w);
       w.Write("C/WINDOWS/WIN.INI", kWinIni);
     },
     {},
     {{"WIN.INI", kWinIni}}},
};

// One launch of a scenario on a fresh machine, with the `fail_at`th file
// operation failing (0: none).
class Launch {
 public:
  Launch(const Scenario& scenario, long fail_at) : s_(scenario) {
    s_.setup(w_);
    // What the product sees while it runs, taken outside the count.
    for (const char* program : {"RUN.EXE", "V1.EXE", "V2.EXE"}) {
      w_.sim.ProductLives(program, 1000, [this] {
        fault::Pause(true);
        if (std::string problem = Lost(); !problem.empty()) lost_while_running_ = problem;
        fault::Pause(false);
      });
    }
    w_.sim.QueueAnswers(s_.answers);
    fault::Arm(w_.dir.path(), fail_at, EIO);
    w_.Run(s_.cmd_line);
    ops_ = fault::Disarm();
    // The question about an earlier run's backups reports nothing of this run.
    for (const auto& box : w_.sim.Calls("MessageBox")) {
      if (box.GetText("text").rfind("Product was previously exited abnormally", 0) != 0) ++reports_;
    }
  }

  // What is lost now: a live file that is neither original nor backed up by
  // an exact copy of its original. Empty when nothing is.
  std::string Lost() const {
    std::string lost;
    for (const auto& [name, original] : s_.originals) {
      const std::string live = "C/WINDOWS/" + name;
      const std::string backup = "C/LNCHTMP/" + name;
      const bool intact = Holds(w_, live, original);
      // An empty backup stands for a file that was not there.
      const bool backed_up =
          w_.Exists(backup) && w_.Read(backup) == (original == kNoFile ? "" : original);
      if (!intact && !backed_up) lost += name + " ";
    }
    return lost;
  }
  bool Changed() const {
    for (const auto& [name, original] : s_.originals) {
      if (!Holds(w_, "C/WINDOWS/" + name, original)) return true;
    }
    return false;
  }

  // The next start, with Yes to the question, of a product that has no
  // settings script: what it leaves is only what the recovery put back.
  // Empty when every original byte is back and nothing stale is left.
  std::string NextStartLeaves() {
    std::filesystem::remove(w_.dir.Host("D/LNCHTMP/SCRIPTS/CVNWIN.INI"));
    host::StartWindows(w_.sim, "C:\\WINDOWS");
    w_.sim.QueueAnswers({BoxAnswer::kYes});
    w_.Run(s_.cmd_line);
    std::string left;
    for (const auto& [name, original] : s_.originals) {
      if (!Holds(w_, "C/WINDOWS/" + name, original)) left += name + " not original; ";
    }
    for (const char* dir : {"C/WINDOWS", "C/LNCHTMP"}) {
      for (const auto& e : std::filesystem::directory_iterator(w_.dir.Host(dir))) {
        const std::string name = e.path().filename().string();
        const bool backup = std::string(dir) == "C/LNCHTMP" && name.size() > 4 &&
                            name.compare(name.size() - 4, 4, ".INI") == 0;
        if (backup || name[0] == '.') left += std::string(dir) + "/" + name + " left; ";
      }
    }
    return left;
  }

  const std::vector<fault::Operation>& ops() const { return ops_; }
  // Boxes that report a failure.
  size_t reports() const { return reports_; }
  const std::string& lost_while_running() const { return lost_while_running_; }
  const SimWorld& world() const { return w_; }

 private:
  const Scenario& s_;
  SimWorld w_;
  std::vector<fault::Operation> ops_;
  size_t reports_ = 0;
  std::string lost_while_running_;
};

// The failed operation of a run, for the report.
std::string FailedOp(const std::vector<fault::Operation>& ops) {
  for (const fault::Operation& op : ops) {
    if (op.failed) return fault::Describe(op);
  }
  return "(none reached)";
}

constexpr int kShards = 6;

struct SweepCase {
  const Scenario* scenario;
  int shard;
};

void PrintTo(const SweepCase& c, std::ostream* os) {
  *os << c.scenario->name << ", shard " << c.shard << " of " << kShards;
}

class FaultSweep : public ::testing::TestWithParam<SweepCase> {};

// Calls that look a host path up (in the resolution of a DOS path, or a
// directory search's own).
bool IsLookup(const std::string& call) {
  return call == "stat" || call == "lstat" || call == "realpath" || call == "readlink" ||
         call == "access";
}

// Sweeps this case's share of the launch's operations: its lookups, or all
// others.
void SweepLaunch(const SweepCase& c, bool lookups) {
  const Scenario& scenario = *c.scenario;
  std::vector<fault::Operation> clean_ops;
  {
    Launch clean(scenario, 0);
    clean_ops = clean.ops();
    ASSERT_FALSE(clean_ops.empty()) << "the count reaches no file operation";
    ASSERT_EQ(clean.Lost(), "");
    ASSERT_FALSE(clean.Changed());
    ASSERT_EQ(clean.reports(), 0u);
  }
  const long total = static_cast<long>(clean_ops.size());
  std::vector<std::string> faults;
  long swept = 0;
  for (long n = 1 + c.shard; n <= total; n += kShards) {
    // A run is the clean one up to its failing operation.
    if (IsLookup(clean_ops[static_cast<size_t>(n - 1)].call) != lookups) continue;
    ++swept;
    Launch run(scenario, n);
    std::string problems;
    if (!run.lost_while_running().empty()) {
      problems += "while the product ran, no original of " + run.lost_while_running() + "; ";
    }
    if (const std::string lost = run.Lost(); !lost.empty()) {
      problems += "at the end, no original of " + lost + "; ";
    }
    if (run.Changed() && run.reports() == 0) problems += "INI files left changed, nothing said; ";
    if (const std::string left = run.NextStartLeaves(); !left.empty()) {
      problems += "after the next start: " + left;
    }
    if (!problems.empty()) {
      faults.push_back("op " + std::to_string(n) + " (" + FailedOp(run.ops()) + "): " + problems);
    }
  }
  EXPECT_GT(swept, 0);
  std::string report;
  for (const std::string& f : faults) report += f + "\n";
  EXPECT_TRUE(faults.empty()) << faults.size() << " of the " << swept << " operations swept (of "
                              << total << " in the launch) lose or hide something when they fail:\n"
                              << report;
}

TEST_P(FaultSweep, OneFailingOperationLosesNothing) { SweepLaunch(GetParam(), false); }

// A failing stat or realpath while the work directory is resolved must not
// make the restore's search, or the recovery's, look empty: the edits would
// stay without a word, and at start-up the script would back the edited file
// up over the user's original.
TEST_P(FaultSweep, OneFailingLookupLosesNothing) { SweepLaunch(GetParam(), true); }

std::vector<SweepCase> AllCases() {
  std::vector<SweepCase> cases;
  for (const Scenario& s : kScenarios) {
    for (int shard = 0; shard < kShards; ++shard) cases.push_back({&s, shard});
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(EveryOperation, FaultSweep, ::testing::ValuesIn(AllCases()),
                         [](const ::testing::TestParamInfo<SweepCase>& param_info) {
                           return std::string(param_info.param.scenario->name) + "_" +
                                  std::to_string(param_info.param.shard);
                         });

// ---------------------------------------------------------------------------
// Single operations under each of their faults

// Every file below `root`, with its content.
std::map<std::string, std::string> Files(const std::string& root) {
  std::map<std::string, std::string> files;
  for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
    if (!e.is_regular_file()) continue;
    const std::string rel = std::filesystem::relative(e.path(), root).string();
    std::ifstream in(e.path(), std::ios::binary);
    files[rel].assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return files;
}

// Sweeps `op` over each of its own file operations on a fresh machine made
// by `setup`; `check` gets the machine, the operation's result and the
// failed operation's description, and returns what is wrong ("" if nothing).
template <class Setup, class Op, class Check>
void SweepOperation(Setup setup, Op op, Check check) {
  long total;
  {
    SimWorld w;
    setup(w);
    fault::Arm(w.dir.path(), 0, EIO);
    op();
    total = static_cast<long>(fault::Disarm().size());
  }
  ASSERT_GT(total, 0);
  for (long n = 1; n <= total; ++n) {
    SimWorld w;
    setup(w);
    const auto before = Files(w.dir.path());
    fault::Arm(w.dir.path(), n, EIO);
    const auto result = op();
    const std::string failed = FailedOp(fault::Disarm());
    const std::string problem = check(before, Files(w.dir.path()), result);
    EXPECT_EQ(problem, "") << "op " << n << " of " << total << " fails: " << failed;
  }
}

struct ProfileCase {
  const char* name;
  const char* file;  // as the program names it
  bool exists;
};

// A profile write under any single fault either is done and the file holds
// exactly the update, or fails and leaves every file as it was: one failing
// stat or realpath must never make it a new file holding only its key.
TEST(FaultSweepOperations, AProfileWriteIsAllOrNothing) {
  const ProfileCase cases[] = {
      {"existing file, full path", "C:\\WINDOWS\\WIN.INI", true},
      {"existing file, in the Windows directory", "WIN.INI", true},
      {"new file", "C:\\WINDOWS\\NEW.INI", false},
  };
  for (const ProfileCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string host_name =
        std::string("C/WINDOWS/") +
        (std::string(c.file).find("NEW") != std::string::npos ? "NEW.INI" : "WIN.INI");
    std::string expected;
    ASSERT_TRUE(
        host::profile::Update(c.exists ? kWinIni : "", "Desktop", "Wallpaper", "X.BMP", &expected));
    SweepOperation(
        [&](SimWorld& w) {
          if (c.exists) w.Write("C/WINDOWS/WIN.INI", kWinIni);
        },
        [&] { return WritePrivateProfileString("Desktop", "Wallpaper", "X.BMP", c.file); },
        [&](const std::map<std::string, std::string>& before,
            std::map<std::string, std::string> after, BOOL done) -> std::string {
          if (!done) return after == before ? "" : "failed, yet the files changed";
          auto it = after.find(host_name);
          if (it == after.end()) return "done, yet there is no file";
          if (it->second != expected) return "done, yet the file holds:\n" + it->second;
          after.erase(it);
          auto rest = before;
          rest.erase(host_name);
          return after == rest ? "" : "done, and other files changed";
        });
  }
}

// A copy under any single fault either reports done with an exact copy in
// place, or leaves the destination as it was.
TEST(FaultSweepOperations, ACopyIsAllOrNothing) {
  std::string source(1000, '\0');
  for (size_t i = 0; i < source.size(); ++i) source[i] = static_cast<char>(i * 7 + 3);
  for (bool dest_exists : {true, false}) {
    SCOPED_TRACE(dest_exists ? "destination exists" : "new destination");
    SweepOperation(
        [&](SimWorld& w) {
          w.Write("C/LNCHTMP/WIN.INI", source);
          if (dest_exists) w.Write("C/WINDOWS/WIN.INI", kEditedWinIni);
        },
        [] { return CopyFile("C:\\LNCHTMP\\WIN.INI", "C:\\WINDOWS\\WIN.INI"); },
        [&](const std::map<std::string, std::string>& before,
            std::map<std::string, std::string> after, int result) -> std::string {
          if (result != kCopyDone) return after == before ? "" : "failed, yet the files changed";
          auto expected = before;
          expected["C/WINDOWS/WIN.INI"] = source;
          return after == expected ? "" : "done, yet the destination is not the copy";
        });
  }
}

// A search under any single fault finds every match, or says that it failed:
// a restore that took a failed search for an empty one would end like a
// success with the INI files still edited. A failed lookup of the searched
// directory is such a failure too.
TEST(FaultSweepOperations, ASearchFindsEverythingOrSaysItFailed) {
  using Found = std::vector<std::string>;
  SweepOperation(
      [](SimWorld& w) {
        w.Write("C/LNCHTMP/SYSTEM.INI", kSystemIni);
        w.Write("C/LNCHTMP/WIN.INI", kWinIni);
        w.Write("C/LNCHTMP/NOTES.TXT", "not a backup");
      },
      [] {
        std::pair<Found, bool> result;
        dos::FindData data;
        for (int rc = dos::FindFirst("C:\\LNCHTMP\\*.INI", &data, 0); rc == 0;
             rc = dos::FindNext(&data)) {
          result.first.push_back(data.name);
        }
        result.second = data.failed;
        return result;
      },
      [](const std::map<std::string, std::string>&, const std::map<std::string, std::string>&,
         const std::pair<Found, bool>& result) -> std::string {
        if (result.second || result.first == Found{"SYSTEM.INI", "WIN.INI"}) return "";
        std::string names;
        for (const std::string& n : result.first) names += n + " ";
        return "the search ended without failing, having found: " + names;
      });
}

}  // namespace
