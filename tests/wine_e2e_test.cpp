// Whole runs of runway with a real Wine prefix as the products' Windows
// (RUNWAY_WINEPREFIX): Windows products built from tests/wine/products read
// their settings through Wine's own profile functions. Each test works on its
// own copy of one template prefix, so the tests run side by side.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "host/cdimage/cd_mount.h"
#include "host/exit_status.h"
#include "host/posix/dos_services.h"
#include "host/registry/registry_state.h"
#include "host/wine/wine_agent.h"
#include "tests/support/messages.h"
#include "tests/support/process.h"
#include "tests/support/sim_world.h"
#include "tests/support/temp_dir.h"
#include "tests/support/trace_reader.h"

namespace {

namespace fs = std::filesystem;
using testing_support::ProcessOptions;
using testing_support::ProcessResult;
using testing_support::ReadHostFile;
using testing_support::TempDir;

const char kDesktopKey[] = "HKEY_CURRENT_USER\\Control Panel\\Desktop";
const char kIntlKey[] = "HKEY_CURRENT_USER\\Control Panel\\International";
const char kWindowsKey[] =
    "HKEY_CURRENT_USER\\Software\\Microsoft\\Windows NT\\CurrentVersion\\Windows";

// What the settings script writes, and where Wine 8 keeps each key.
const char kWinIniEdits[] =
    "[Star Courier]\r\n"
    "InstalledFrom{cvn_CD}=1\r\n"
    "Detail=High\r\n"
    "[Desktop]\r\n"
    "Wallpaper=(None)\r\n"
    "[windows]\r\n"
    "device=Runway Printer,winspool,LPT1:\r\n"
    "CursorBlinkRate=250\r\n"
    "[intl]\r\n"
    "sCountry = Runway Land\r\n";  // blanks around "=", as hand-written scripts have
const char kSystemIniEdits[] = "[386Enh]\r\nMinTimeSlice=40\r\n";
const char kScript[] =
    "[W] M  I WIN.INI       WIN.INI\r\n"
    "[W]    I SYSTEM.INI    SYSTEM.INI\r\n";
const char kQueries[] =
    "Star Courier|InstalledFromD\n"
    "Star Courier|Detail\n"
    "Desktop|Wallpaper\n"
    "windows|device\n"
    "windows|CursorBlinkRate\n"
    "intl|sCountry\n"
    "386Enh|MinTimeSlice|system.ini\n";

struct RegValue {
  const char* key;
  const char* name;
};
const RegValue kEditedValues[] = {{kDesktopKey, "Wallpaper"},
                                  {kWindowsKey, "device"},
                                  {kDesktopKey, "CursorBlinkRate"},
                                  {kIntlKey, "sCountry"}};

std::string Which(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::istringstream dirs(path ? path : "");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    const std::string candidate = dir + "/" + program;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
}

std::string Profread() { return std::string(WINE_PRODUCTS_DIR) + "/profread.exe"; }
std::string Agent() { return (fs::path(RUNWAY_BIN).parent_path() / "runway-agent.exe").string(); }

// Empty when Wine and the Windows test products are there, else what is missing.
std::string MissingForWine() {
  if (Which("wine").empty() || Which("wineserver").empty() || Which("wineboot").empty())
    return "Wine (wine, wineserver, wineboot) is not on PATH";
  if (std::string(WINE_PRODUCTS_DIR).empty() || !fs::exists(Profread()))
    return "the Windows test products were not built (x86_64-w64-mingw32-gcc not found)";
  if (!fs::exists(Agent()))
    return "runway-agent.exe was not built (x86_64-w64-mingw32-gcc not found)";
  return "";
}

std::map<std::string, std::string> WineEnv(const std::string& prefix) {
  const char* home = std::getenv("HOME");
  return {{"PATH", std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin"},
          {"HOME", home ? home : "/tmp"},
          {"WINEPREFIX", prefix},
          {"WINEDEBUG", "-all"}};
}

// The processes of `prefix` whose command line names `program` (a Wine
// process's command line is its Windows one).
std::vector<pid_t> WineProcesses(const std::string& prefix, const std::string& program) {
  std::vector<pid_t> found;
  const std::string wanted = "WINEPREFIX=" + prefix;
  std::error_code ec;
  for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string cmdline = ReadHostFile(it->path() / "cmdline");
    const std::string environ = ReadHostFile(it->path() / "environ");
    for (char& c : cmdline) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (cmdline.find(program) == std::string::npos) continue;
    if (environ.find(std::string(1, '\0') + wanted + '\0') == std::string::npos &&
        environ.rfind(wanted + '\0', 0) != 0) {
      continue;
    }
    // A zombie has ended: its parent has only not collected it yet.
    const std::string stat = ReadHostFile(it->path() / "stat");
    const size_t close = stat.rfind(')');
    if (close != std::string::npos && stat.compare(close + 1, 3, " Z ") == 0) continue;
    found.push_back(std::stoi(name));
  }
  return found;
}

ProcessResult RunWine(const std::string& prefix, const std::string& tool,
                      const std::vector<std::string>& args) {
  ProcessOptions options;
  options.args = args;
  options.env = WineEnv(prefix);
  options.timeout_ms = 120000;
  return testing_support::RunProcess(Which(tool), options);
}

// The template prefix: RUNWAY_TEST_WINEPREFIX (made by .ci/run), or one made
// here once per build directory, under a lock so that parallel tests wait
// for the first.
std::string TemplatePrefix(std::string* error) {
  if (const char* given = std::getenv("RUNWAY_TEST_WINEPREFIX"); given && *given) return given;
  const std::string dir = std::string(TEST_BINARY_DIR) + "/wine-template";
  const int lock = ::open((dir + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (lock < 0 || ::flock(lock, LOCK_EX) != 0) {
    *error = "cannot lock " + dir + ".lock";
    return "";
  }
  if (!fs::exists(dir + "/system.reg")) {
    const std::string fresh = dir + ".new";
    std::error_code ec;
    fs::remove_all(fresh, ec);
    ProcessResult boot = RunWine(fresh, "wineboot", {"-i"});
    RunWine(fresh, "wineserver", {"-w"});
    if (fs::exists(fresh + "/system.reg")) fs::rename(fresh, dir, ec);
    if (!fs::exists(dir + "/system.reg")) *error = "wineboot -i failed: " + boot.err;
  }
  ::close(lock);
  return error->empty() ? dir : "";
}

// A copy of the template that shares its large read-only files (the DLLs)
// and has its own of everything Wine or runway may write.
void CopyPrefix(const fs::path& from, const fs::path& to) {
  fs::create_directories(to);
  for (auto it = fs::recursive_directory_iterator(from); it != fs::recursive_directory_iterator();
       ++it) {
    const fs::path rel = it->path().lexically_relative(from);
    const fs::path dest = to / rel;
    if (it->is_symlink()) {
      fs::copy_symlink(it->path(), dest);
    } else if (it->is_directory()) {
      fs::create_directories(dest);
    } else if (it->is_regular_file()) {
      const bool shared = rel.begin()->string() == "drive_c" && it->file_size() > 64 * 1024 &&
                          rel.extension() != ".ini";
      std::error_code ec;
      // A template on another file system is copied whole.
      if (shared) fs::create_hard_link(it->path(), dest, ec);
      if (!shared || ec) fs::copy_file(it->path(), dest);
    }
  }
}

class WineRun : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why = MissingForWine();
    if (!why.empty()) {
      if (std::getenv("CI") != nullptr) GTEST_FAIL() << why << " (CI must run the Wine tests)";
      GTEST_SKIP() << "Wine tests skipped: " << why;
    }
    const std::string tpl = TemplatePrefix(&why);
    ASSERT_FALSE(tpl.empty()) << why;
    prefix = dir.Host("pfx");
    CopyPrefix(tpl, prefix);
    dir.Write("cd/CVN/CVRT.CFG", testing_support::MakeRunTimeConfig("\\LNCHTMP", "SCRIPTS"));
    win_ini = ReadHostFile(prefix + "/drive_c/windows/win.ini");
    system_ini = ReadHostFile(prefix + "/drive_c/windows/system.ini");
    ASSERT_FALSE(win_ini.empty());
  }

  void TearDown() override {
    if (prefix.empty()) return;
    RunWine(prefix, "wineserver", {"-k"});
    std::error_code ec;
    fs::remove_all(prefix, ec);  // its links lead out of the test directory: never followed
  }

  // A product directory on the CD: the test product under `program`, its
  // control file and its queries.
  void Product(const std::string& product_dir, const std::string& queries,
               const std::string& program = "PROFREAD.EXE") {
    dir.Write("cd/" + product_dir + "/DEMOCNTL.CVN",
              "[Demo Control File]\r\nProdName=Wine " + product_dir + "\r\nWin_Command=c:\\" +
                  product_dir + "\\" + program + " h g s\r\n");
    dir.Write("cd/" + product_dir + "/QUERIES.TXT", queries);
    if (program == "PROFREAD.EXE") {
      fs::copy_file(Profread(), dir.Host("cd/" + product_dir + "/" + program),
                    fs::copy_options::overwrite_existing);
    }
  }

  // The settings script of `product_dir` and the modification files.
  void Script(const std::string& product_dir) {
    dir.Write("cd/" + product_dir + "/CVNWIN.INI", kScript);
    dir.Write("cd/LNCHTMP/SCRIPTS/CVNWIN.INI", kScript);
    dir.Write("cd/LNCHTMP/SCRIPTS/WIN.INI", kWinIniEdits);
    dir.Write("cd/LNCHTMP/SCRIPTS/SYSTEM.INI", kSystemIniEdits);
  }

  std::map<std::string, std::string> RunwayEnv(const std::string& answers, bool map_cd) const {
    std::map<std::string, std::string> env = {
        {"RUNWAY_WINEPREFIX", prefix},
        {"RUNWAY_TRACE", dir.Host("trace.jsonl")},
        {"RUNWAY_ANSWERS", answers},
        {"PATH", std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin"},
        {"HOME", std::getenv("HOME") ? std::getenv("HOME") : "/tmp"}};
    if (map_cd) env["RUNWAY_DRIVE_D"] = dir.Host("cd");
    for (const auto& [name, value] : extra_env) env[name] = value;
    return env;
  }

  // runway started on D:\DEMO and left running until the product it starts
  // has written `seen` (a path under the CD).
  std::unique_ptr<testing_support::ChildProcess> StartUntilSeen(const std::string& seen) {
    auto runway = std::make_unique<testing_support::ChildProcess>(
        RUNWAY_BIN, std::vector<std::string>{"D:\\DEMO", "C", "VGA", "SB"}, RunwayEnv("", true));
    if (!runway->started()) return runway;
    runway->CloseInput();
    for (int waited = 0; waited < 60000 && !dir.Exists(seen); waited += 20) runway->Pump(20);
    return runway;
  }

  ProcessResult Run(const std::vector<std::string>& args, const std::string& answers = "",
                    const std::string& kill_when = "", bool map_cd = true) {
    ProcessOptions options;
    options.args = args;
    options.env = RunwayEnv(answers, map_cd);
    if (!kill_when.empty()) options.kill_when_exists = dir.Host(kill_when);
    return testing_support::RunProcess(RUNWAY_BIN, options);
  }

  // What the product saw: "started", "argv0", "args", "cwd" and "[S] K".
  std::map<std::string, std::string> Seen(const std::string& product_dir) const {
    std::map<std::string, std::string> seen;
    std::istringstream in(dir.Read("cd/" + product_dir + "/SEEN.TXT"));
    std::string line;
    while (std::getline(in, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      const size_t eq = line.find('=');
      if (eq != std::string::npos) seen[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return seen;
  }

  // "TYPE data" of a registry value as Wine's reg reports it, or "absent".
  std::string Reg(const std::string& key, const std::string& name) const {
    ProcessResult r = RunWine(prefix, "wine", {"reg", "query", key, "/v", name});
    std::istringstream in(r.out);
    std::string line;
    while (std::getline(in, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.rfind("    " + name + "    ", 0) == 0) return line.substr(name.size() + 8);
    }
    return "absent";
  }

  std::vector<std::string> RegValues() const {
    std::vector<std::string> values;
    for (const RegValue& v : kEditedValues) values.push_back(Reg(v.key, v.name));
    return values;
  }

  std::vector<std::string> Boxes() const {
    return testing_support::BoxTexts(testing_support::ReadTrace(dir.Host("trace.jsonl")));
  }

  // Nothing of the run is left in the prefix: no drive link, no record of
  // one, no work directory, and the INI files byte for byte as before.
  void ExpectPrefixAsFound() const {
    EXPECT_FALSE(fs::exists(fs::symlink_status(prefix + "/dosdevices/d:")));
    EXPECT_FALSE(fs::exists(prefix + "/.runway-links"));
    EXPECT_FALSE(fs::exists(prefix + "/drive_c/LNCHTMP"));
    EXPECT_EQ(ReadHostFile(prefix + "/drive_c/windows/win.ini"), win_ini);
    EXPECT_EQ(ReadHostFile(prefix + "/drive_c/windows/system.ini"), system_ini);
  }

  TempDir dir;
  std::map<std::string, std::string> extra_env;  // for runway, over RunwayEnv's
  std::string prefix;
  std::string win_ini;
  std::string system_ini;
};

TEST_F(WineRun, TheProductSeesEveryEditAndEverythingComesBackAfterwards) {
  Product("DEMO", kQueries);
  Script("DEMO");
  const std::vector<std::string> registry_before = RegValues();
  ASSERT_EQ(registry_before[1], "absent");  // a value that did not exist

  ProcessResult r = Run({"D:\\DEMO", "C", "VGA", "SB"});
  SCOPED_TRACE("runway's standard error:\n" + r.err);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(Boxes().empty()) << r.err;

  auto seen = Seen("DEMO");
  EXPECT_EQ(seen["argv0"], "D:\\DEMO\\PROFREAD.EXE");
  EXPECT_EQ(seen["args"], "C gVGA sSB");
  EXPECT_EQ(seen["cwd"], "D:\\DEMO");
  // As WinExec starts it: the command line unquoted, shown normally.
  EXPECT_EQ(seen["cmdline"], "D:\\DEMO\\PROFREAD.EXE C gVGA sSB");
  EXPECT_EQ(seen["show"], "1");
  EXPECT_EQ(seen["[Star Courier] InstalledFromD"], "1");
  EXPECT_EQ(seen["[Star Courier] Detail"], "High");
  EXPECT_EQ(seen["[Desktop] Wallpaper"], "(None)");
  EXPECT_EQ(seen["[windows] device"], "Runway Printer,winspool,LPT1:");
  EXPECT_EQ(seen["[windows] CursorBlinkRate"], "250");
  EXPECT_EQ(seen["[intl] sCountry"], "Runway Land");
  EXPECT_EQ(seen["[386Enh] MinTimeSlice"], "40");

  ExpectPrefixAsFound();
  EXPECT_EQ(RegValues(), registry_before);
  EXPECT_TRUE(WineProcesses(prefix, "RUNWAY-AGENT.EXE").empty());
}

// runway's helper inside Wine killed while the product runs: the product
// ends with it, the restore says it cannot put everything back, and what the
// helper can no longer put back waits, with the WIN.INI backup, for the next
// start, which puts everything back.
TEST_F(WineRun, AKilledHelperInsideWineLeavesTheRestToTheNextStart) {
  Product("DEMO", std::string(kQueries) + "sleep|60000\n");
  Script("DEMO");
  const std::vector<std::string> registry_before = RegValues();
  const auto started = StartUntilSeen("cd/DEMO/SEEN.TXT");
  testing_support::ChildProcess& runway = *started;
  ASSERT_TRUE(runway.started());
  ASSERT_TRUE(dir.Exists("cd/DEMO/SEEN.TXT")) << runway.err();
  const std::vector<pid_t> agents = WineProcesses(prefix, "RUNWAY-AGENT.EXE");
  ASSERT_EQ(agents.size(), 1u);
  ::kill(agents[0], SIGKILL);
  runway.ReadUntil("", 60000);
  const std::optional<int> status = runway.Wait(10000);
  SCOPED_TRACE("runway's standard error:\n" + runway.err());
  EXPECT_EQ(status, std::optional<int>(kExitRestoreFailed));
  EXPECT_TRUE(WineProcesses(prefix, "PROFREAD.EXE").empty());
  EXPECT_NE(runway.err().find("Cannot Restore INI Files"), std::string::npos);
  EXPECT_NE(runway.err().find("could not put back the registry values"), std::string::npos);
  EXPECT_TRUE(fs::exists(prefix + "/drive_c/LNCHTMP/.runway-registry"));

  fs::remove(dir.Host("cd/LNCHTMP/SCRIPTS/CVNWIN.INI"));
  Product("DEMO", "Desktop|Wallpaper\n");
  ProcessResult again = Run({"D:\\DEMO", "C", "VGA", "SB"}, "yes");
  SCOPED_TRACE("runway's standard error:\n" + again.err);
  EXPECT_EQ(again.exit_code, 0) << again.err;
  ASSERT_FALSE(Boxes().empty());
  EXPECT_EQ(Boxes()[0], testing_support::kRecoveryQuestion);
  ExpectPrefixAsFound();
  EXPECT_EQ(RegValues(), registry_before);
}

TEST_F(WineRun, AnEmptyWinIniIsGoneAgainAndTheRegistryBackAfterwards) {
  // Its backup is empty, and an empty backup is put back by deleting the file.
  dir.Write("pfx/drive_c/windows/win.ini", "");
  Product("DEMO", kQueries);
  Script("DEMO");
  const std::vector<std::string> registry_before = RegValues();
  ProcessResult r = Run({"D:\\DEMO", "C", "VGA", "SB"});
  SCOPED_TRACE("runway's standard error:\n" + r.err);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(Seen("DEMO")["[Desktop] Wallpaper"], "(None)");
  EXPECT_EQ(Seen("DEMO")["[Star Courier] Detail"], "High");
  EXPECT_FALSE(fs::exists(prefix + "/drive_c/windows/win.ini"));
  EXPECT_FALSE(fs::exists(prefix + "/drive_c/LNCHTMP"));
  EXPECT_EQ(RegValues(), registry_before);
}

TEST_F(WineRun, ASignalWhileTheProductRunsEndsTheRunWithEverythingBack) {
  Product("DEMO", std::string(kQueries) + "sleep|60000\n");
  Script("DEMO");
  const std::vector<std::string> registry_before = RegValues();
  const auto started = StartUntilSeen("cd/DEMO/SEEN.TXT");
  testing_support::ChildProcess& runway = *started;
  ASSERT_TRUE(runway.started());
  ASSERT_TRUE(dir.Exists("cd/DEMO/SEEN.TXT")) << runway.err();
  runway.Signal(SIGTERM);
  runway.ReadUntil("", 60000);
  runway.Wait(10000);
  SCOPED_TRACE("runway's standard error:\n" + runway.err());
  EXPECT_EQ(runway.signal(), SIGTERM);
  EXPECT_EQ(Seen("DEMO")["[Desktop] Wallpaper"], "(None)");
  ExpectPrefixAsFound();
  EXPECT_EQ(RegValues(), registry_before);
}

struct KilledCase {
  const char* name;
  const char* answer;
  bool restored;
  const char* kill_when;  // runway is killed once this file exists
};

void PrintTo(const KilledCase& c, std::ostream* os) { *os << c.name; }

class WineKilledRun : public WineRun, public ::testing::WithParamInterface<KilledCase> {};

TEST_P(WineKilledRun, TheNextStartsAnswerDecidesForFilesAndRegistryAlike) {
  const KilledCase& c = GetParam();
  Product("DEMO", std::string(kQueries) + "sleep|60000\n");
  Script("DEMO");
  const std::vector<std::string> registry_before = RegValues();

  ProcessResult killed = Run({"D:\\DEMO", "C", "VGA", "SB"}, "", c.kill_when);
  SCOPED_TRACE("runway's standard error:\n" + killed.err);
  EXPECT_EQ(killed.signal, SIGKILL);
  // The product ends with runway's helper in Wine, which ends when runway
  // has gone: it cannot write after the next start's recovery.
  for (int waited = 0; waited < 10000 && !WineProcesses(prefix, "PROFREAD.EXE").empty();
       waited += 50) {
    ::usleep(50000);
  }
  EXPECT_TRUE(WineProcesses(prefix, "PROFREAD.EXE").empty());
  EXPECT_TRUE(WineProcesses(prefix, "RUNWAY-AGENT.EXE").empty());
  if (dir.Exists("cd/DEMO/SEEN.TXT")) {
    ASSERT_EQ(Seen("DEMO")["[Desktop] Wallpaper"], "(None)");
    fs::remove(dir.Host("cd/DEMO/SEEN.TXT"));
  }
  // Killed once the values to change were saved, the registry may or may not
  // have had its writes: the recovery's Yes puts back what was saved either way.
  const std::vector<std::string> registry_at_kill = RegValues();
  ASSERT_TRUE(fs::exists(prefix + "/drive_c/LNCHTMP/.runway-registry"));
  const std::string edited_win_ini = ReadHostFile(prefix + "/drive_c/windows/win.ini");
  ASSERT_NE(edited_win_ini, win_ini);

  // The next start has no settings script, so what it leaves is what the
  // recovery did.
  fs::remove(dir.Host("cd/LNCHTMP/SCRIPTS/CVNWIN.INI"));
  Product("DEMO", "Desktop|Wallpaper\n");
  ProcessResult again = Run({"D:\\DEMO", "C", "VGA", "SB"}, c.answer);
  SCOPED_TRACE("runway's standard error:\n" + again.err);
  EXPECT_EQ(again.exit_code, 0) << again.err;
  ASSERT_FALSE(Boxes().empty());
  EXPECT_EQ(Boxes()[0], testing_support::kRecoveryQuestion);
  if (c.restored) {
    EXPECT_EQ(Seen("DEMO")["[Desktop] Wallpaper"], "");
  }

  EXPECT_FALSE(fs::exists(fs::symlink_status(prefix + "/dosdevices/d:")));
  EXPECT_FALSE(fs::exists(prefix + "/.runway-links"));
  EXPECT_FALSE(fs::exists(prefix + "/drive_c/LNCHTMP"));
  EXPECT_EQ(ReadHostFile(prefix + "/drive_c/windows/win.ini"),
            c.restored ? win_ini : edited_win_ini);
  EXPECT_EQ(RegValues(), c.restored ? registry_before : registry_at_kill);
}

INSTANTIATE_TEST_SUITE_P(Answers, WineKilledRun,
                         ::testing::Values(KilledCase{"yes", "yes", true, "cd/DEMO/SEEN.TXT"},
                                           KilledCase{"no", "no", false, "cd/DEMO/SEEN.TXT"},
                                           KilledCase{"yes_once_the_registry_is_saved", "yes", true,
                                                      "pfx/drive_c/LNCHTMP/.runway-registry"}),
                         [](const ::testing::TestParamInfo<KilledCase>& param_info) {
                           return std::string(param_info.param.name);
                         });

TEST_F(WineRun, TheVideoChainRunsBothProductsAndPutsTheFirstStateBack) {
  Product("VIDEO", "Desktop|Wallpaper\nintl|sCountry\n");
  Product("VIDPLAY", "Desktop|Wallpaper\nintl|sCountry\n");
  Script("VIDEO");
  Script("VIDPLAY");
  const std::vector<std::string> registry_before = RegValues();

  ProcessResult r = Run({"D:\\VIDEO", "C", "VGA", "SB"});
  SCOPED_TRACE("runway's standard error:\n" + r.err);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  auto first = Seen("VIDEO");
  auto second = Seen("VIDPLAY");
  EXPECT_EQ(first["cwd"], "D:\\VIDEO");
  EXPECT_EQ(second["cwd"], "D:\\VIDPLAY");
  EXPECT_EQ(second["argv0"], "D:\\VIDPLAY\\PROFREAD.EXE");
  EXPECT_EQ(first["[Desktop] Wallpaper"], "(None)");
  EXPECT_EQ(second["[intl] sCountry"], "Runway Land");
  // The second script's backup holds the first one's edits; the registry
  // still goes back to what it was before the first.
  EXPECT_EQ(RegValues(), registry_before);
  EXPECT_FALSE(fs::exists(fs::symlink_status(prefix + "/dosdevices/d:")));
}

struct FailureCase {
  const char* name;
  const char* command;  // what DEMOCNTL.CVN starts
  int code;
};

TEST_F(WineRun, AProductThatCannotStartShowsItsErrorCodeBeforeWineRuns) {
  Product("DEMO", kQueries);
  Script("DEMO");
  dir.Write("cd/DEMO/README.EXE", "This is a text, not a program.\r\n");
  const FailureCase cases[] = {
      {"missing file", "c:\\DEMO\\NOPE.EXE", 2},
      {"missing directory", "c:\\NODIR\\PROFREAD.EXE", 3},
      {"no executable header", "c:\\DEMO\\README.EXE", 11},
  };
  for (const FailureCase& c : cases) {
    dir.Write("cd/DEMO/DEMOCNTL.CVN",
              std::string("[Demo Control File]\r\nProdName=Fail\r\nWin_Command=") + c.command +
                  " h g s\r\n");
    ProcessResult r = Run({"D:\\DEMO", "C", "VGA", "SB"}, "no");
    SCOPED_TRACE("runway's standard error:\n" + r.err);
    EXPECT_EQ(r.exit_code, kExitStartFailed) << c.name << r.err;
    const std::vector<std::string> boxes = Boxes();
    ASSERT_FALSE(boxes.empty()) << c.name;
    std::string expected = std::string("D") + (c.command + 1) +
                           " C gVGA sSB - Cannot Start Product - Error Code [" +
                           std::to_string(c.code) + "]";
    EXPECT_EQ(boxes.back(), expected) << c.name;
    EXPECT_EQ(r.err.find("wine:"), std::string::npos) << c.name << r.err;
    EXPECT_FALSE(fs::exists(dir.Host("cd/DEMO/SEEN.TXT"))) << c.name;
    EXPECT_FALSE(fs::exists(fs::symlink_status(prefix + "/dosdevices/d:"))) << c.name;
    // The settings are back at once: no saved copy waits for the next start.
    EXPECT_EQ(r.err.find("Would you like to restore"), std::string::npos) << c.name << r.err;
    EXPECT_FALSE(fs::exists(prefix + "/drive_c/LNCHTMP/WIN.INI")) << c.name;
  }
}

TEST_F(WineRun, WinesOwnReasonForNotRunningAProductReachesStandardError) {
  Product("DEMO", "", "BROKEN.EXE");
  // An MZ header and no new one: a DOS program, which Wine 8 runs only
  // through DOSBox, and says so.
  dir.Write("cd/DEMO/BROKEN.EXE", std::string("MZ") + std::string(200, '\x01'));
  ProcessResult r = Run({"D:\\DEMO", "C", "VGA", "SB"});
  SCOPED_TRACE("runway's standard error:\n" + r.err);
  // Wine started, so runway's start succeeded: the product's own failure is
  // not runway's.
  EXPECT_EQ(r.exit_code, kExitDone) << r.err;
  EXPECT_NE(r.err.find("is a DOS application"), std::string::npos) << r.err;
  ExpectPrefixAsFound();
}

TEST_F(WineRun, DrivesComeFromThePrefixWithNoDriveSetting) {
  fs::create_directory_symlink(dir.Host("cd"), prefix + "/dosdevices/e:");
  Product("DEMO", "Desktop|Wallpaper\n");
  Script("DEMO");
  ProcessResult r = Run({"E:\\DEMO", "C", "VGA", "SB"}, "", "", false);
  SCOPED_TRACE("runway's standard error:\n" + r.err);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  auto seen = Seen("DEMO");
  EXPECT_EQ(seen["cwd"], "E:\\DEMO");
  EXPECT_EQ(seen["argv0"], "E:\\DEMO\\PROFREAD.EXE");
  EXPECT_EQ(seen["[Desktop] Wallpaper"], "(None)");
  // The prefix's own drive stays.
  EXPECT_EQ(fs::read_symlink(prefix + "/dosdevices/e:"), fs::path(dir.Host("cd")));
  EXPECT_EQ(ReadHostFile(prefix + "/drive_c/windows/win.ini"), win_ini);
}

TEST_F(WineRun, APrefixDriveElsewhereIsNeverReplaced) {
  dir.MakeDir("elsewhere");
  fs::create_directory_symlink(dir.Host("elsewhere"), prefix + "/dosdevices/d:");
  Product("DEMO", "Desktop|Wallpaper\n");
  Script("DEMO");
  ProcessResult r = Run({"D:\\DEMO", "C", "VGA", "SB"});
  SCOPED_TRACE("runway's standard error:\n" + r.err);
  EXPECT_EQ(r.exit_code, kExitHostSetup);
  EXPECT_NE(r.err.find("RUNWAY_DRIVE_D"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("never"), std::string::npos) << r.err;
  EXPECT_EQ(fs::read_symlink(prefix + "/dosdevices/d:"), fs::path(dir.Host("elsewhere")));
  EXPECT_FALSE(fs::exists(prefix + "/drive_c/LNCHTMP"));
  EXPECT_FALSE(fs::exists(prefix + "/.runway-links"));
  EXPECT_FALSE(fs::exists(dir.Host("trace.jsonl")));
  EXPECT_EQ(ReadHostFile(prefix + "/drive_c/windows/win.ini"), win_ini);
}

// The products of the three kinds, each on the disc as D:\DEMO\PRODUCT.EXE
// with the settings script of tests/win32/e2e.py: tests/win32/product.c
// built for 64-bit and 32-bit Windows, and tests/wine/ne_product.py's 16-bit
// one. Each appends to C:\report.txt what it saw.
class WineProductKind : public WineRun, public ::testing::WithParamInterface<const char*> {
 protected:
  std::string ProductFile() const {
    return std::string(WINE_PRODUCTS_DIR) + "/product" + GetParam() + ".exe";
  }

  void Disc() {
    const std::string script =
        "[W] M  I WIN.INI       WIN.INI\r\n[W]    I SYSTEM.INI    SYSTEM.INI\r\n";
    // Without ".EXE", which WinExec adds as Windows does.
    dir.Write("cd/DEMO/DEMOCNTL.CVN",
              "[Demo Control File]\r\nProdName=Kinds\r\nWin_Command=c:\\DEMO\\PRODUCT h g s\r\n");
    dir.Write("cd/DEMO/CVNWIN.INI", script);
    dir.Write("cd/LNCHTMP/SCRIPTS/CVNWIN.INI", script);
    dir.Write("cd/LNCHTMP/SCRIPTS/WIN.INI",
              "[Star Courier]\r\nDetail=High\r\n[Desktop]\r\nWallpaper=(None)\r\n[windows]\r\n"
              "Beep = no\r\n");
    dir.Write("cd/LNCHTMP/SCRIPTS/SYSTEM.INI", "[386Enh]\r\nMinTimeSlice=40\r\n");
    fs::copy_file(ProductFile(), dir.Host("cd/DEMO/PRODUCT.EXE"));
    extra_env = {{"PRODUCT_REPORT", "C:\\report.txt"}, {"PRODUCT_MS", "300"}};
  }

  // Each line of the report: "product X", "module X" (not from the 16-bit
  // one), "cwd X", "arg X" or "cmdline X", "FILE [S] K=V".
  std::vector<std::string> Report() const {
    std::vector<std::string> lines;
    std::istringstream in(ReadHostFile(prefix + "/drive_c/report.txt"));
    std::string line;
    while (std::getline(in, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      lines.push_back(line);
    }
    return lines;
  }
};

TEST_P(WineProductKind, SeesEveryEditItsCommandLineAndItsDirectoryAndLeavesThePrefixAsItWas) {
  if (!fs::exists(ProductFile())) {
    const std::string why = ProductFile() + " was not built (i686-w64-mingw32-gcc not found)";
    if (std::getenv("CI") != nullptr) GTEST_FAIL() << why;
    GTEST_SKIP() << why;
  }
  Disc();
  const std::string wallpaper = Reg(kDesktopKey, "Wallpaper");
  const std::string beep = Reg(kWindowsKey, "Beep");
  ProcessResult r = Run({"D:\\DEMO", "C", "VGA", "SB"});
  SCOPED_TRACE("runway's standard error:\n" + r.err);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_TRUE(Boxes().empty());
  // The 16-bit product names its module; the others their first argument,
  // which is the program as the command line named it.
  std::vector<std::string> expected = {"product D:\\DEMO\\PRODUCT.EXE", "cwd D:\\DEMO"};
  if (std::string(GetParam()) == "16") {
    expected.push_back("cmdline C gVGA sSB");
  } else {
    expected[0] = "product D:\\DEMO\\PRODUCT";
    expected.insert(expected.begin() + 1, "module D:\\DEMO\\PRODUCT.EXE");
    for (const char* arg : {"arg C", "arg gVGA", "arg sSB"}) expected.push_back(arg);
  }
  for (const char* value :
       {"win.ini [Desktop] Wallpaper=(None)", "win.ini [windows] Beep=no",
        "win.ini [Star Courier] Detail=High", "system.ini [386Enh] MinTimeSlice=40"}) {
    expected.push_back(value);
  }
  EXPECT_EQ(Report(), expected);
  ExpectPrefixAsFound();
  EXPECT_EQ(Reg(kDesktopKey, "Wallpaper"), wallpaper);
  EXPECT_EQ(Reg(kWindowsKey, "Beep"), beep);
}

INSTANTIATE_TEST_SUITE_P(Bits, WineProductKind, ::testing::Values("16", "32", "64"),
                         [](const ::testing::TestParamInfo<const char*>& param_info) {
                           return std::string("Windows") + param_info.param;
                         });

// A Wine without its 32-bit part, as its loaders show it: the 16-bit and
// 32-bit products are refused as Windows refuses them, with the fix, before
// anything reaches the registry.
class WineProductRefused : public WineProductKind {};

TEST_P(WineProductRefused, WithoutWinesThirtyTwoBitPartTheStartFailsAndSaysWhy) {
  if (!fs::exists(ProductFile())) {
    const std::string why = ProductFile() + " was not built (i686-w64-mingw32-gcc not found)";
    if (std::getenv("CI") != nullptr) GTEST_FAIL() << why;
    GTEST_SKIP() << why;
  }
  Disc();
  // A Wine command laid out as Debian's, a script beside lib/wine/, whose
  // lib/wine/ has the 64-bit loader and not the 32-bit one; it runs the
  // real Wine, so the run's own Wine tools and helper work.
  dir.Write("wine/bin/wine", "#!/bin/sh\nexec wine \"$@\"\n");
  ::chmod(dir.Host("wine/bin/wine").c_str(), 0755);
  dir.MakeDir("wine/lib/wine");
  dir.Write("wine/lib/wine/wine64", std::string("\x7f"
                                                "ELF\x02") +
                                        std::string(59, '\0'));
  extra_env["RUNWAY_RUNNER"] = dir.Host("wine/bin/wine");
  const std::string wallpaper = Reg(kDesktopKey, "Wallpaper");
  ProcessResult r = Run({"D:\\DEMO", "C", "VGA", "SB"});
  SCOPED_TRACE("runway's standard error:\n" + r.err);
  EXPECT_EQ(r.exit_code, kExitStartFailed);
  const std::vector<std::string> boxes = Boxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0], "D:\\DEMO\\PRODUCT C gVGA sSB - Cannot Start Product - Error Code [11]");
  const std::string kind = std::string(GetParam()) == "16" ? "a 16-bit Windows program (NE)"
                                                           : "a 32-bit Windows program (PE32)";
  EXPECT_NE(
      r.err.find("WinExec code 11 (not executable) for D:\\DEMO\\PRODUCT.EXE: the host file " +
                 dir.Host("cd/DEMO/PRODUCT.EXE") + " is " + kind +
                 ", which needs Wine's 32-bit part, and that is not installed: install it "
                 "with \"sudo dpkg --add-architecture i386 && sudo apt-get update && sudo "
                 "apt-get install wine32:i386\"\n"),
      std::string::npos);
  EXPECT_TRUE(Report().empty());
  // The failed start is undone at once: the link and the registry as found.
  EXPECT_FALSE(fs::exists(fs::symlink_status(prefix + "/dosdevices/d:")));
  EXPECT_EQ(Reg(kDesktopKey, "Wallpaper"), wallpaper);
}

INSTANTIATE_TEST_SUITE_P(Bits, WineProductRefused, ::testing::Values("16", "32"),
                         [](const ::testing::TestParamInfo<const char*>& param_info) {
                           return std::string("Windows") + param_info.param;
                         });

// WinExec hands the product its command line as it was given: the program
// as named (found with ".EXE" added) and every blank between the arguments.
TEST_F(WineRun, TheProductGetsItsCommandLineAsGiven) {
  Product("DEMO", "");
  dir.Write("cd/DEMO/DEMOCNTL.CVN",
            "[Demo Control File]\r\nProdName=Wine DEMO\r\nWin_Command=c:\\DEMO\\PROFREAD  h  g "
            "s\r\n");
  ProcessResult r = Run({"D:\\DEMO", "C", "VGA", "SB"});
  SCOPED_TRACE("runway's standard error:\n" + r.err);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  auto seen = Seen("DEMO");
  EXPECT_EQ(seen["cmdline"], "D:\\DEMO\\PROFREAD  C  gVGA sSB");
  EXPECT_EQ(seen["args"], "C gVGA sSB");
  ExpectPrefixAsFound();
}

TEST_F(WineRun, AReaderOfTheOutputSeesItsEndWhenRunwayExits) {
  // No wineserver runs for the fresh copy: this run starts Wine's helpers.
  Product("DEMO", "Desktop|Wallpaper\n");
  ProcessResult r = Run({"D:\\DEMO", "C", "VGA", "SB"});
  SCOPED_TRACE("runway's standard error:\n" + r.err);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // The product's output is passed on, to standard error with runway's own,
  // after runway's line that it started.
  const size_t started = r.err.find("runway: product started: D:\\DEMO\\PROFREAD.EXE");
  EXPECT_NE(started, std::string::npos) << r.err;
  EXPECT_NE(r.err.find("(Windows process ", started), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("profread: started"), std::string::npos) << r.err;
  ASSERT_GE(r.exited_ms, 0);
  // Wine's helpers linger seconds after the last product; none holds the pipes.
  EXPECT_LT(r.output_ended_ms - r.exited_ms, 500) << r.output_ended_ms << " " << r.exited_ms;
}

}  // namespace

// A product that starts its real program and ends at once: the settings stay
// while the real program runs, and the session's end ends it.
TEST_F(WineRun, AProgramTheProductHandsOffToRunsWithTheSettingsAndEndsWithTheSession) {
  Product("DEMO", "start|D:\\DEMO\\REAL\\PROFREAD.EXE handed\n");
  dir.Write("cd/DEMO/REAL/QUERIES.TXT", "wait|2500\nDesktop|Wallpaper\nsleep|60000\n");
  fs::copy_file(Profread(), dir.Host("cd/DEMO/REAL/PROFREAD.EXE"));
  Script("DEMO");
  const std::vector<std::string> registry_before = RegValues();
  const auto started = StartUntilSeen("cd/DEMO/REAL/SEEN.TXT");
  testing_support::ChildProcess& runway = *started;
  ASSERT_TRUE(runway.started());
  ASSERT_TRUE(dir.Exists("cd/DEMO/REAL/SEEN.TXT")) << runway.err();
  EXPECT_EQ(Seen("DEMO")["start D:\\DEMO\\REAL\\PROFREAD.EXE handed"], "ok");
  // Read 2.5 s after the product itself had ended.
  EXPECT_EQ(Seen("DEMO/REAL")["[Desktop] Wallpaper"], "(None)");
  EXPECT_FALSE(runway.Wait(0).has_value()) << "runway ended with the product it started";
  runway.Signal(SIGTERM);
  runway.ReadUntil("", 60000);
  runway.Wait(10000);
  SCOPED_TRACE("runway's standard error:\n" + runway.err());
  EXPECT_EQ(runway.signal(), SIGTERM);
  EXPECT_TRUE(WineProcesses(prefix, "PROFREAD.EXE").empty());
  EXPECT_TRUE(WineProcesses(prefix, "RUNWAY-AGENT.EXE").empty());
  ExpectPrefixAsFound();
  EXPECT_EQ(RegValues(), registry_before);
}

// runway's helper inside Wine, asked directly: what Wine gives for what it
// uses (WinExec's codes, the job that counts a product's processes, the
// registry calls), measured on the real thing.
class WineAgentCalls : public WineRun {
 protected:
  void SetUp() override {
    WineRun::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    dir.Write("c/TEXT.EXE", "This is a text, not a program.\r\n");
    dir.MakeDir("c/DIR.EXE");
    fs::create_directory_symlink(dir.Host("c"), prefix + "/dosdevices/q:");
    fs::copy_file(Profread(), dir.Host("c/PROFREAD.EXE"));
    const std::vector<std::string> env = {"WINEPREFIX=" + prefix, "WINEDEBUG=-all",
                                          std::string("PATH=") + std::getenv("PATH"),
                                          "HOME=" + dir.Host("")};
    ASSERT_TRUE(agent.Launch({Which("wine"), Agent()}, env, prefix, 2));
  }
  void TearDown() override {
    agent.Stop();
    WineRun::TearDown();
  }

  std::vector<std::string> Ask(char op, const std::vector<std::string>& words) {
    std::vector<std::string> answers;
    EXPECT_TRUE(agent.Ask({host::wine::WineAgent::Request(op, words)}, &answers));
    return answers.empty() ? std::vector<std::string>{} : host::wine::WineAgent::Words(answers[0]);
  }
  static std::string F(const std::string& bytes) { return host::wine::WineAgent::Field(bytes); }

  host::wine::WineAgent agent;
};

TEST_F(WineAgentCalls, AFailedStartGivesWinExecsCode) {
  const struct {
    const char* command;
    const char* code;
  } cases[] = {
      {"Q:\\NOPE.EXE", "2"},  {"NOPE.EXE h g s", "2"}, {"Q:\\NODIR\\X.EXE", "2"},
      {"Q:\\TEXT.EXE", "11"}, {"Q:\\DIR.EXE", "2"},    {"R:\\NODRIVE.EXE", "2"},
  };
  for (const auto& c : cases) {
    const std::vector<std::string> words = Ask('X', {F("Q:\\"), F(c.command)});
    ASSERT_EQ(words.size(), 3u) << c.command;
    EXPECT_EQ(words[1], c.code) << c.command;
    EXPECT_EQ(words[2], "0") << c.command;
  }
  // A directory that is not there is not entered.
  EXPECT_EQ(Ask('X', {F("Q:\\NODIR"), F("Q:\\PROFREAD.EXE")})[1], "2");
}

TEST_F(WineAgentCalls, AProductLivesWhileWhatItStartedRunsAndEndsWhenAsked) {
  // The product hands off to itself in another directory, which waits.
  dir.Write("c/QUERIES.TXT", "start|Q:\\REAL\\PROFREAD.EXE\n");
  dir.Write("c/REAL/QUERIES.TXT", "sleep|60000\n");
  fs::copy_file(Profread(), dir.Host("c/REAL/PROFREAD.EXE"));
  const std::vector<std::string> started = Ask('X', {F("Q:\\"), F("PROFREAD.EXE two  blanks")});
  ASSERT_EQ(started.size(), 3u);
  EXPECT_EQ(started[1], "33");
  const std::string id = started[2];
  for (int waited = 0; waited < 30000 && !dir.Exists("c/REAL/SEEN.TXT"); waited += 20) {
    ::usleep(20000);
  }
  ASSERT_TRUE(dir.Exists("c/REAL/SEEN.TXT"));
  std::map<std::string, std::string> seen;
  {
    std::istringstream in(dir.Read("c/SEEN.TXT"));
    std::string line;
    while (std::getline(in, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      const size_t eq = line.find('=');
      if (eq != std::string::npos) seen[line.substr(0, eq)] = line.substr(eq + 1);
    }
  }
  EXPECT_EQ(seen["cmdline"], "PROFREAD.EXE two  blanks");
  EXPECT_EQ(seen["show"], "1");
  EXPECT_EQ(seen["cwd"], "Q:\\");
  // The product itself has ended; what it started has not.
  for (int waited = 0; waited < 10000 && !WineProcesses(prefix, "Q:\\PROFREAD.EXE").empty();
       waited += 20) {
    ::usleep(20000);
  }
  EXPECT_TRUE(WineProcesses(prefix, "Q:\\PROFREAD.EXE").empty());
  std::vector<std::string> alive = Ask('L', {id});
  ASSERT_EQ(alive.size(), 3u);
  EXPECT_EQ(alive[1], "1");
  EXPECT_EQ(alive[2], "0");  // the product's own exit code
  EXPECT_EQ(Ask('T', {id}), (std::vector<std::string>{"T", "0"}));
  EXPECT_EQ(Ask('L', {id})[1], "0");
  EXPECT_TRUE(WineProcesses(prefix, "PROFREAD.EXE").empty());
}

TEST_F(WineAgentCalls, RegistryValuesComeBackAsTheyWereSet) {
  const std::string key = "HKEY_CURRENT_USER\\Software\\Runway Test";
  const struct {
    const char* name;
    unsigned long type;
    std::string data;
  } cases[] = {
      {"text", 1, std::string("a\0b\0\0\0", 6)},
      {"with \"quotes\" and blanks", 1, std::string("x\0\0\0", 4)},
      {"W\xC3\xA4lle", 2, std::string("%\0P\0%\0\0\0", 8)},
      {"", 4, std::string("\x2A\0\0\0", 4)},
      {"lines", 7, std::string("a\0\0\0b\0\0\0\0\0", 10)},
      {"bytes", 3, std::string("\0\x01\xFF\n ", 5)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Ask('S', {F(key), F(c.name), std::to_string(c.type), F(c.data)}),
              (std::vector<std::string>{"S", "0"}))
        << c.name;
  }
  for (const auto& c : cases) {
    // The ANSI name of the query: ASCII names are the same either way.
    if (std::string(c.name).find('\xC3') != std::string::npos) continue;
    const std::vector<std::string> words = Ask('Q', {F(key), F(c.name)});
    ASSERT_EQ(words.size(), 5u) << c.name;
    std::string data, name;
    EXPECT_EQ(words[2], std::to_string(c.type)) << c.name;
    EXPECT_TRUE(host::wine::WineAgent::Bytes(words[3], &data));
    EXPECT_EQ(data, c.data) << c.name;
    EXPECT_TRUE(host::wine::WineAgent::Bytes(words[4], &name));
    EXPECT_EQ(name, c.name);
  }
  // A string written as the profile functions write it, then removed twice:
  // a value or key that is not there is nothing to remove.
  EXPECT_EQ(Ask('A', {F(key), F("Wallpaper"), F("C:\\A B.BMP")})[1], "0");
  const std::vector<std::string> text = Ask('Q', {F(key), F("Wallpaper")});
  ASSERT_EQ(text.size(), 5u);
  std::string bytes;
  EXPECT_TRUE(host::wine::WineAgent::Bytes(text[3], &bytes));
  EXPECT_EQ(bytes, std::string("C\0:\0\\\0A\0 \0B\0.\0B\0M\0P\0\0\0", 22));
  EXPECT_EQ(Ask('D', {F(key), F("Wallpaper")})[1], "0");
  EXPECT_EQ(Ask('Q', {F(key), F("Wallpaper")}), (std::vector<std::string>{"Q", "0"}));
  EXPECT_EQ(Ask('D', {F(key), F("Wallpaper")})[1], "0");
  EXPECT_EQ(Ask('D', {F(key + "\\None"), F("x")})[1], "0");
  EXPECT_EQ(Ask('Q', {F(key + "\\None"), F("x")}), (std::vector<std::string>{"Q", "0"}));
  // Hives it does not serve are an error, not an absent value.
  EXPECT_EQ(Ask('Q', {F("HKEY_NOWHERE\\x"), F("x")})[1], "E");
}

TEST_F(WineRun, ASecondLaunchOnAPrefixInUseChangesNothing) {
  // What a launch running now has put there: a link and its record.
  dir.MakeDir("cd");
  fs::create_directory_symlink(dir.Host("cd"), prefix + "/dosdevices/d:");
  const std::string record = "d:\t" + dir.Host("cd") + "\n";
  std::ofstream(prefix + "/.runway-links", std::ios::binary) << record;
  const host::posix::DriveLock held = host::posix::LockDrive(fs::canonical(prefix).string());
  ASSERT_EQ(held.outcome, host::posix::DriveLock::Outcome::kHeld) << held.problem;

  Product("DEMO", "Desktop|Wallpaper\n");
  Script("DEMO");
  ProcessResult r = Run({"D:\\DEMO", "C", "VGA", "SB"});
  host::posix::ReleaseDriveLocks();
  SCOPED_TRACE("runway's standard error:\n" + r.err);
  EXPECT_EQ(r.exit_code, kExitAnotherLaunch);
  EXPECT_NE(r.err.find("another launch is running on the Wine prefix"), std::string::npos);
  EXPECT_NE(r.err.find("(process " + std::to_string(::getpid()) + ")"), std::string::npos);
  EXPECT_EQ(fs::read_symlink(prefix + "/dosdevices/d:"), fs::path(dir.Host("cd")));
  EXPECT_EQ(ReadHostFile(prefix + "/.runway-links"), record);
  EXPECT_FALSE(fs::exists(prefix + "/drive_c/LNCHTMP"));
  EXPECT_EQ(ReadHostFile(prefix + "/drive_c/windows/win.ini"), win_ini);
}

// CD images in Wine mode: the image is a CD-ROM drive with the label and
// serial number of its volume descriptor, and the prefix's drive types are
// as before once the run is over, or once the next start has recovered
// from a killed run.
class WineCdImage : public WineRun {
 protected:
  void SetUp() override {
    WineRun::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    const bool tools = !Which("genisoimage").empty() && host::cdimage::FuseProblem().empty();
    if (!tools) {
      if (std::getenv("CI") != nullptr) GTEST_FAIL() << "genisoimage or FUSE missing";
      GTEST_SKIP() << "CD image tests skipped: genisoimage or FUSE missing";
    }
  }
  // The disc: GAME\CDCHECK.EXE started with `args`, GAME\DATA.BIN beside it.
  std::string MakeDisc(const std::string& args) {
    dir.Write("cd/GAME/DEMOCNTL.CVN",
              "[Demo Control File]\r\nProdName=Wine CD\r\nWin_Command=c:\\GAME\\CDCHECK.EXE " +
                  args + "\r\n");
    fs::copy_file(std::string(WINE_PRODUCTS_DIR) + "/cdcheck.exe", dir.Host("cd/GAME/CDCHECK.EXE"));
    dir.Write("cd/GAME/DATA.BIN", std::string("\x01\x02"
                                              "disc\xff",
                                              7));
    const std::string iso = dir.Host("game.iso");
    EXPECT_EQ(
        std::system(("genisoimage -quiet -V GAMEDISC -o " + iso + " " + dir.Host("cd")).c_str()),
        0);
    const std::string bytes = ReadHostFile(iso);
    serial = host::cdimage::VolumeSerial(reinterpret_cast<const unsigned char*>(bytes.data()) +
                                         16 * 2048);
    return iso;
  }
  // The drive type of d: in the 64-bit view, which Wine's mount manager reads.
  std::string DriveType() const {
    ProcessResult r = RunWine(
        prefix, "wine", {"reg", "query", "HKLM\\Software\\Wine\\Drives", "/v", "d:", "/reg:64"});
    const size_t at = r.out.find("REG_SZ");
    if (at == std::string::npos) return "absent";
    std::string value = r.out.substr(at + 6);
    value.erase(0, value.find_first_not_of(' '));
    return value.substr(0, value.find_first_of("\r\n"));
  }
  ProcessResult RunImage(const std::string& iso, const std::string& kill_when = "",
                         const std::map<std::string, std::string>& extra = {}) {
    ProcessOptions options;
    options.args = {"D:\\GAME", "C", "VGA", "SB"};
    options.env = RunwayEnv("yes", false);
    options.env.insert(extra.begin(), extra.end());
    options.env["RUNWAY_DRIVE_D"] = iso;
    if (!kill_when.empty()) options.kill_when_exists = kill_when;
    options.timeout_ms = 180000;
    return testing_support::RunProcess(RUNWAY_BIN, options);
  }
  // A runner that runs Wine and notes each program runway starts through
  // it, one line each, in `log`: the environment setting that makes runway
  // use it.
  std::map<std::string, std::string> Counted(const std::string& log) {
    dir.Write("wine/bin/wine", "#!/bin/sh\necho \"$*\" >>'" + log + "'\nexec wine \"$@\"\n");
    ::chmod(dir.Host("wine/bin/wine").c_str(), 0755);
    return {{"RUNWAY_RUNNER", dir.Host("wine/bin/wine")}};
  }
  // The programs of `log`: one line each, with the Wine tools' and the
  // helper's arguments.
  std::vector<std::string> Started(const std::string& log) const {
    std::vector<std::string> lines;
    std::istringstream in(ReadHostFile(log));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  void SetDriveType(const std::string& value) const {
    ASSERT_EQ(RunWine(prefix, "wine",
                      {"reg", "add", "HKLM\\Software\\Wine\\Drives", "/v", "d:", "/t", "REG_SZ",
                       "/d", value, "/f", "/reg:64"})
                  .exit_code,
              0);
    RunWine(prefix, "wineserver", {"-w"});
  }
  uint32_t serial = 0;
};

// The drive types are read, set and put back by runway's helper inside
// Wine: the run starts no Wine tool, the helper being its one Wine program.
TEST_F(WineCdImage, TheImageIsACdRomDriveWithItsLabelAndSerial) {
  const std::string iso = MakeDisc("GAME\\DATA.BIN");
  const std::string before = DriveType();
  const std::string log = dir.Host("started.txt");
  const ProcessResult r = RunImage(iso, "", Counted(log));
  EXPECT_EQ(r.exit_code, 0) << r.err;
  const std::vector<std::string> started = Started(log);
  ASSERT_EQ(started.size(), 1u) << ReadHostFile(log);
  EXPECT_NE(started[0].find("runway-agent.exe"), std::string::npos) << started[0];
  char expected[160];
  std::snprintf(expected, sizeof expected,
                "cdcheck: root=D:\\ type=5 fs=CDFS label=GAMEDISC serial=%08x bytes=010264697363ff",
                serial);
  EXPECT_NE(r.err.find(expected), std::string::npos) << expected << "\n" << r.err;
  EXPECT_EQ(DriveType(), before) << "the drive type is put back";
  EXPECT_FALSE(fs::exists(fs::symlink_status(prefix + "/dosdevices/d:")));
  EXPECT_FALSE(fs::exists(prefix + "/.runway-cdrom"));
}

// The prefix had a type of its own for the drive: the same value goes back,
// through the helper of the next run, which is again the one Wine program
// that the run starts.
TEST_F(WineCdImage, AKilledRunsDriveTypeIsPutBackAtTheNextStart) {
  const std::string mark = prefix + "/drive_c/MARK.TXT";
  const std::string iso = MakeDisc("GAME\\DATA.BIN C:\\MARK.TXT");
  SetDriveType("hd");
  const std::string before = DriveType();
  ASSERT_EQ(before, "hd");
  const ProcessResult killed = RunImage(iso, mark);
  EXPECT_EQ(killed.signal, SIGKILL) << killed.err;
  RunWine(prefix, "wineserver", {"-k"});
  EXPECT_EQ(DriveType(), "cdrom") << "the killed run left its change";
  fs::remove(mark);
  // The next start puts it back first; this run's own change goes at its end.
  fs::remove(dir.Host("game.iso"));
  fs::remove(dir.Host("cd/GAME/CDCHECK.EXE"));
  const std::string log = dir.Host("started.txt");
  const ProcessResult next = RunImage(MakeDisc("GAME\\DATA.BIN"), "", Counted(log));
  EXPECT_EQ(next.exit_code, 0) << next.err;
  EXPECT_EQ(Started(log).size(), 1u) << ReadHostFile(log);
  EXPECT_NE(next.err.find("type=5 fs=CDFS label=GAMEDISC"), std::string::npos) << next.err;
  EXPECT_EQ(DriveType(), before);
  EXPECT_FALSE(fs::exists(prefix + "/.runway-cdrom"));
}

// The prefix's own CD drive, while another program keeps the prefix's Wine
// running, which settled the drive's type before the run: the mount manager
// makes it a CD-ROM drive for the run all the same.
TEST_F(WineCdImage, ADriveThatARunningWineHasSettledIsACdRomDriveAtOnce) {
  MakeDisc("GAME\\DATA.BIN");
  fs::create_directory_symlink(dir.Host("cd"), prefix + "/dosdevices/d:");
  const std::string before = DriveType();
  ASSERT_EQ(std::system(("WINEPREFIX='" + prefix +
                         "' WINEDEBUG=-all wine cmd /c \"dir d:\\ >nul & ping -n 60 127.0.0.1 "
                         ">nul\" </dev/null >/dev/null 2>&1 &")
                            .c_str()),
            0);
  for (int waited = 0; waited < 60000 && WineProcesses(prefix, "SYSTEM32\\CMD.EXE").empty();
       waited += 100) {
    ::usleep(100000);
  }
  ASSERT_FALSE(WineProcesses(prefix, "SYSTEM32\\CMD.EXE").empty())
      << "the other program did not start";
  const ProcessResult r = RunImage(dir.Host("cd"));
  RunWine(prefix, "wineserver", {"-k"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.err.find("cdcheck: root=D:\\ type=5 fs=CDFS"), std::string::npos) << r.err;
  EXPECT_EQ(DriveType(), before) << "the drive type is put back";
  EXPECT_FALSE(fs::exists(prefix + "/.runway-cdrom"));
}

// A wineserver kept running on its own (wineserver -p), whose session's
// services start with the run's first Wine program and outlive it: the run
// reads and sets the drive types all the same, and ends.
TEST_F(WineCdImage, APersistentWineserverSettlesTheDriveAndTheRunEnds) {
  const std::string iso = MakeDisc("GAME\\DATA.BIN");
  // Its output to nothing: it keeps what it is given for good.
  ASSERT_EQ(
      std::system(("WINEPREFIX='" + prefix + "' wineserver -p </dev/null >/dev/null 2>&1").c_str()),
      0);
  const ProcessResult r = RunImage(iso);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.err.find("cdcheck: root=D:\\ type=5 fs=CDFS label=GAMEDISC"), std::string::npos)
      << r.err;
  RunWine(prefix, "wineserver", {"-k"});
  EXPECT_EQ(DriveType(), "absent");
  EXPECT_FALSE(fs::exists(prefix + "/.runway-cdrom"));
}

// A killed run's record that cannot go back (a key the helper does not
// serve) stays as it is, and the run leaves the drives alone rather than
// write its own record over it.
TEST_F(WineCdImage, ARecordThatCannotGoBackStaysAndTheDriveIsLeftAlone) {
  const std::string iso = MakeDisc("GAME\\DATA.BIN");
  const std::string record = host::registry::StateText({{"HKEY_NOWHERE\\Drives", "d:", false, ""}});
  std::ofstream(prefix + "/.runway-cdrom", std::ios::binary) << record;
  const ProcessResult r = RunImage(iso);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.err.find("could not put back the drive types saved in " + prefix + "/.runway-cdrom"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("are not put back yet; the CD drives stay as they are"), std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("cdcheck: root=D:\\ type=3 "), std::string::npos) << r.err;
  EXPECT_EQ(ReadHostFile(prefix + "/.runway-cdrom"), record);
  EXPECT_EQ(DriveType(), "absent");
}

// A CD that is a directory: the label and serial from the environment,
// shown through the mount, the directory itself left as it is.
TEST_F(WineCdImage, ADirectoryCdShowsTheLabelAndSerialOfTheEnvironment) {
  MakeDisc("GAME\\DATA.BIN");
  const auto tree = testing_support::SnapshotTree(dir.Host("cd"));
  const ProcessResult r = RunImage(
      dir.Host("cd"), "", {{"RUNWAY_CD_LABEL", "ENVDISC"}, {"RUNWAY_CD_SERIAL", "1A2B3C4D"}});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(
      r.err.find(
          "cdcheck: root=D:\\ type=5 fs=CDFS label=ENVDISC serial=1a2b3c4d bytes=010264697363ff"),
      std::string::npos)
      << r.err;
  EXPECT_EQ(testing_support::SnapshotTree(dir.Host("cd")), tree);
  EXPECT_EQ(DriveType(), "absent");
}
