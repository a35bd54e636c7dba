// The check and the run agree: on each disc with one fault, the boxes that
// runway --check says the run would show are the boxes a whole run on the
// simulated platform shows, no more and no fewer; on a sound disc the check
// finds nothing and the run shows no box.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "host/entry/check.h"
#include "tests/support/sim_world.h"

namespace {

namespace fs = std::filesystem;
using testing_support::MakeRunTimeConfig;
using testing_support::SimWorld;

constexpr char kArgs[] = "D:\\DEMO C VGA SB";
constexpr char kScript[] =
    "[W] M  I WIN.INI       WIN.INI\r\n"
    "[W]    I SYSTEM.INI    SYSTEM.INI\r\n";

// A sound disc: a product, a script that edits two INI files that exist.
void SoundDisc(SimWorld& w) {
  w.disc.Product("DEMO", "Demo", "c:\\DEMO\\RUN.EXE h g s");
  w.Write("D/DEMO/RUN.EXE", "MZ");
  w.disc.Script("DEMO", kScript);
  w.disc.ScriptFile("WIN.INI", "[Demo]\r\nDrive{cvn_CD}=1\r\n");
  w.disc.ScriptFile("SYSTEM.INI", "[386Enh]\r\nMinTimeSlice=40\r\n");
  w.Write("C/WINDOWS/WIN.INI", "[windows]\r\nload=\r\n");
  w.Write("C/WINDOWS/SYSTEM.INI", "[386Enh]\r\nMinTimeSlice=20\r\n");
}

// The box texts a check's problems quote after "the run shows".
std::set<std::string> PredictedBoxes(const std::vector<host::entry::Problem>& problems) {
  std::set<std::string> boxes;
  const std::string marker = "the run shows \"";
  for (const host::entry::Problem& p : problems) {
    const size_t at = p.text.find(marker);
    if (at == std::string::npos) continue;
    const size_t start = at + marker.size();
    boxes.insert(p.text.substr(start, p.text.find('"', start) - start));
  }
  return boxes;
}

struct Outcome {
  std::vector<host::entry::Problem> problems;
  std::vector<std::string> boxes;  // the texts of the boxes the run showed
};

Outcome CheckAndRun(const std::function<void(SimWorld&)>& fault) {
  SimWorld w;
  SoundDisc(w);
  fault(w);
  host::entry::CheckSetting setting;
  setting.drives = {{'C', w.dir.Host("C")}, {'D', w.dir.Host("D")}};
  // The simulated platform starts any file: no execute bit to look at.
  setting.runner = true;
  Outcome outcome;
  outcome.problems = host::entry::CheckDisc(setting, kArgs);
  dos::Use(w.fs.get());
  w.Run(kArgs);
  for (const auto& event : w.sim.Calls("MessageBox"))
    outcome.boxes.push_back(event.GetText("text"));
  return outcome;
}

TEST(CheckAgreement, ASoundDiscHasNoProblemAndTheRunNoBox) {
  const Outcome o = CheckAndRun([](SimWorld&) {});
  for (const auto& p : o.problems) ADD_FAILURE() << host::entry::FormatProblem(p);
  EXPECT_TRUE(o.boxes.empty()) << o.boxes.front();
}

TEST(CheckAgreement, TheBoxesTheCheckPredictsAreTheBoxesTheRunShows) {
  const struct {
    const char* name;
    std::function<void(SimWorld&)> fault;
  } cases[] = {
      {"a record of 64 bytes",
       [](SimWorld& w) {
         w.Write("D/CVN/CVRT.CFG", MakeRunTimeConfig("\\LNCHTMP", "SCRIPTS").substr(0, 64));
       }},
      {"a presence file without the script",
       [](SimWorld& w) { fs::remove(w.dir.Host("D/DEMO/CVNWIN.INI")); }},
      {"no work directory", [](SimWorld& w) { fs::remove_all(w.dir.Host("C/LNCHTMP")); }},
      {"a command too long once expanded",
       [](SimWorld& w) {
         w.disc.Product("DEMO", "Demo", "c:\\DEMO\\RUN.EXE " + std::string(100, 'g'));
       }},
      {"a template letter in the program's path",
       [](SimWorld& w) { w.disc.Product("DEMO", "Demo", "c:\\DEMO\\RUNs.EXE h g s"); }},
      {"a missing product", [](SimWorld& w) { fs::remove(w.dir.Host("D/DEMO/RUN.EXE")); }},
      {"a required backup of an INI file that does not exist",
       [](SimWorld& w) { fs::remove(w.dir.Host("C/WINDOWS/WIN.INI")); }},
      {"a required backup under a name the restore never finds",
       [](SimWorld& w) { w.disc.Script("DEMO", "[W] M  I WIN.INI       WIN.BAK\r\n"); }},
      {"a script line that ends before its backup name",
       [](SimWorld& w) { w.disc.Script("DEMO", "[W] M  I WIN.INI\r\n"); }},
      {"a required modification file that is missing",
       [](SimWorld& w) { fs::remove(w.dir.Host("D/LNCHTMP/SCRIPTS/WIN.INI")); }},
      {"a modification line that begins with a zero byte",
       [](SimWorld& w) { w.disc.ScriptFile("WIN.INI", std::string("[Demo]\r\n\0x=1\r\n", 14)); }},
      {"a file to transfer that is missing",
       [](SimWorld& w) {
         w.disc.Script("DEMO", std::string(kScript) + "[W]    C CONTROL.INI   CONTROL.INI\r\n");
         w.Write("C/WINDOWS/CONTROL.INI", "[x]\r\n");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome o = CheckAndRun(c.fault);
    const std::set<std::string> predicted = PredictedBoxes(o.problems);
    std::string listed;
    for (const auto& p : o.problems) listed += host::entry::FormatProblem(p) + "\n";
    EXPECT_FALSE(predicted.empty()) << listed;
    for (const std::string& box : o.boxes) {
      bool told = false;
      for (const std::string& text : predicted) told = told || box.find(text) != std::string::npos;
      EXPECT_TRUE(told) << "the run showed \"" << box << "\", which the check did not tell:\n"
                        << listed;
    }
    for (const std::string& text : predicted) {
      bool shown = false;
      for (const std::string& box : o.boxes) shown = shown || box.find(text) != std::string::npos;
      EXPECT_TRUE(shown) << "the check told of \"" << text << "\", which the run did not show:\n"
                         << listed;
    }
  }
}

}  // namespace
