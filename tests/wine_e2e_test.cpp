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
#include <sstream>
#include <string>
#include <vector>

#include "host/cdimage/cd_mount.h"
#include "host/posix/dos_services.h"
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

// Empty when Wine and the Windows test products are there, else what is missing.
std::string MissingForWine() {
  if (Which("wine").empty() || Which("wineserver").empty() || Which("wineboot").empty())
    return "Wine (wine, wineserver, wineboot) is not on PATH";
  if (std::string(WINE_PRODUCTS_DIR).empty() || !fs::exists(Profread()))
    return "the Windows test products were not built (x86_64-w64-mingw32-gcc not found)";
  return "";
}

std::map<std::string, std::string> WineEnv(const std::string& prefix) {
  const char* home = std::getenv("HOME");
  return {{"PATH", std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin"},
          {"HOME", home ? home : "/tmp"},
          {"WINEPREFIX", prefix},
          {"WINEDEBUG", "-all"}};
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
    return env;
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
  EXPECT_EQ(seen["[Star Courier] InstalledFromD"], "1");
  EXPECT_EQ(seen["[Star Courier] Detail"], "High");
  EXPECT_EQ(seen["[Desktop] Wallpaper"], "(None)");
  EXPECT_EQ(seen["[windows] device"], "Runway Printer,winspool,LPT1:");
  EXPECT_EQ(seen["[windows] CursorBlinkRate"], "250");
  EXPECT_EQ(seen["[intl] sCountry"], "Runway Land");
  EXPECT_EQ(seen["[386Enh] MinTimeSlice"], "40");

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
  testing_support::ChildProcess runway(RUNWAY_BIN, {"D:\\DEMO", "C", "VGA", "SB"},
                                       RunwayEnv("", true));
  ASSERT_TRUE(runway.started());
  runway.CloseInput();
  for (int waited = 0; waited < 60000 && !dir.Exists("cd/DEMO/SEEN.TXT"); waited += 20) {
    runway.Pump(20);
  }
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
  const char* answer;
  bool restored;
};

void PrintTo(const KilledCase& c, std::ostream* os) { *os << c.answer; }

class WineKilledRun : public WineRun, public ::testing::WithParamInterface<KilledCase> {};

TEST_P(WineKilledRun, TheNextStartsAnswerDecidesForFilesAndRegistryAlike) {
  const KilledCase& c = GetParam();
  Product("DEMO", std::string(kQueries) + "sleep|60000\n");
  Script("DEMO");
  const std::vector<std::string> registry_before = RegValues();

  ProcessResult killed = Run({"D:\\DEMO", "C", "VGA", "SB"}, "", "cd/DEMO/SEEN.TXT");
  SCOPED_TRACE("runway's standard error:\n" + killed.err);
  EXPECT_EQ(killed.signal, SIGKILL);
  // The product outlives the launcher; Wine ends it with its prefix's processes.
  RunWine(prefix, "wineserver", {"-k"});
  ASSERT_EQ(Seen("DEMO")["[Desktop] Wallpaper"], "(None)");
  const std::vector<std::string> registry_edited = RegValues();
  ASSERT_NE(registry_edited, registry_before);
  ASSERT_TRUE(fs::exists(prefix + "/drive_c/LNCHTMP/.runway-registry"));
  const std::string edited_win_ini = ReadHostFile(prefix + "/drive_c/windows/win.ini");

  // The next start has no settings script, so what it leaves is what the
  // recovery did.
  fs::remove(dir.Host("cd/LNCHTMP/SCRIPTS/CVNWIN.INI"));
  Product("DEMO", "Desktop|Wallpaper\n");
  ProcessResult again = Run({"D:\\DEMO", "C", "VGA", "SB"}, c.answer);
  SCOPED_TRACE("runway's standard error:\n" + again.err);
  EXPECT_EQ(again.exit_code, 0) << again.err;
  ASSERT_FALSE(Boxes().empty());
  EXPECT_EQ(Boxes()[0], testing_support::kRecoveryQuestion);
  EXPECT_EQ(Seen("DEMO")["[Desktop] Wallpaper"], c.restored ? "" : "(None)");

  EXPECT_FALSE(fs::exists(fs::symlink_status(prefix + "/dosdevices/d:")));
  EXPECT_FALSE(fs::exists(prefix + "/.runway-links"));
  EXPECT_FALSE(fs::exists(prefix + "/drive_c/LNCHTMP"));
  EXPECT_EQ(ReadHostFile(prefix + "/drive_c/windows/win.ini"),
            c.restored ? win_ini : edited_win_ini);
  EXPECT_EQ(RegValues(), c.restored ? registry_before : registry_edited);
}

INSTANTIATE_TEST_SUITE_P(Answers, WineKilledRun,
                         ::testing::Values(KilledCase{"yes", true}, KilledCase{"no", false}),
                         [](const ::testing::TestParamInfo<KilledCase>& param_info) {
                           return std::string(param_info.param.answer);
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
    // Each attempt leaves its backups for the next start: answer No to that.
    ProcessResult r = Run({"D:\\DEMO", "C", "VGA", "SB"}, "no");
    SCOPED_TRACE("runway's standard error:\n" + r.err);
    EXPECT_EQ(r.exit_code, 0) << c.name << r.err;
    const std::vector<std::string> boxes = Boxes();
    ASSERT_FALSE(boxes.empty()) << c.name;
    std::string expected = std::string("D") + (c.command + 1) +
                           " C gVGA sSB - Cannot Start Product - Error Code [" +
                           std::to_string(c.code) + "]";
    EXPECT_EQ(boxes.back(), expected) << c.name;
    EXPECT_EQ(r.err.find("wine:"), std::string::npos) << c.name << r.err;
    EXPECT_FALSE(fs::exists(dir.Host("cd/DEMO/SEEN.TXT"))) << c.name;
    EXPECT_FALSE(fs::exists(fs::symlink_status(prefix + "/dosdevices/d:"))) << c.name;
  }
}

TEST_F(WineRun, WinesOwnReasonForNotRunningAProductReachesStandardError) {
  Product("DEMO", "", "BROKEN.EXE");
  dir.Write("cd/DEMO/BROKEN.EXE", std::string("MZ") + std::string(200, '\x01'));
  ProcessResult r = Run({"D:\\DEMO", "C", "VGA", "SB"});
  SCOPED_TRACE("runway's standard error:\n" + r.err);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.err.find("Application could not be started"), std::string::npos) << r.err;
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
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("RUNWAY_DRIVE_D"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("never"), std::string::npos) << r.err;
  EXPECT_EQ(fs::read_symlink(prefix + "/dosdevices/d:"), fs::path(dir.Host("elsewhere")));
  EXPECT_FALSE(fs::exists(prefix + "/drive_c/LNCHTMP"));
  EXPECT_FALSE(fs::exists(prefix + "/.runway-links"));
  EXPECT_FALSE(fs::exists(dir.Host("trace.jsonl")));
  EXPECT_EQ(ReadHostFile(prefix + "/drive_c/windows/win.ini"), win_ini);
}

TEST_F(WineRun, AReaderOfTheOutputSeesItsEndWhenRunwayExits) {
  // No wineserver runs for the fresh copy: this run starts Wine's helpers.
  Product("DEMO", "Desktop|Wallpaper\n");
  ProcessResult r = Run({"D:\\DEMO", "C", "VGA", "SB"});
  SCOPED_TRACE("runway's standard error:\n" + r.err);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // The product's output is passed on, to standard error with runway's own.
  EXPECT_NE(r.err.find("profread: started"), std::string::npos) << r.err;
  ASSERT_GE(r.exited_ms, 0);
  // Wine's helpers linger seconds after the last product; none holds the pipes.
  EXPECT_LT(r.output_ended_ms - r.exited_ms, 500) << r.output_ended_ms << " " << r.exited_ms;
}

}  // namespace

TEST_F(WineRun, ASecondLaunchOnAPrefixInUseChangesNothing) {
  // What a launch running now has put there: a link and its record.
  dir.MakeDir("cd");
  fs::create_directory_symlink(dir.Host("cd"), prefix + "/dosdevices/d:");
  const std::string record = "d:\t" + dir.Host("cd") + "\n";
  std::ofstream(prefix + "/.runway-links", std::ios::binary) << record;
  const host::posix::DriveLock held =
      host::posix::LockDrive(fs::canonical(prefix).string(), host::posix::kLockDirectory);
  ASSERT_EQ(held.outcome, host::posix::DriveLock::Outcome::kHeld) << held.problem;

  Product("DEMO", "Desktop|Wallpaper\n");
  Script("DEMO");
  ProcessResult r = Run({"D:\\DEMO", "C", "VGA", "SB"});
  host::posix::ReleaseDriveLocks();
  SCOPED_TRACE("runway's standard error:\n" + r.err);
  EXPECT_EQ(r.exit_code, 1);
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
  uint32_t serial = 0;
};

TEST_F(WineCdImage, TheImageIsACdRomDriveWithItsLabelAndSerial) {
  const std::string iso = MakeDisc("GAME\\DATA.BIN");
  const std::string before = DriveType();
  const ProcessResult r = RunImage(iso);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  char expected[160];
  std::snprintf(expected, sizeof expected,
                "cdcheck: root=D:\\ type=5 fs=CDFS label=GAMEDISC serial=%08x bytes=010264697363ff",
                serial);
  EXPECT_NE(r.err.find(expected), std::string::npos) << expected << "\n" << r.err;
  EXPECT_EQ(DriveType(), before) << "the drive type is put back";
  EXPECT_FALSE(fs::exists(fs::symlink_status(prefix + "/dosdevices/d:")));
  EXPECT_FALSE(fs::exists(prefix + "/.runway-cdrom"));
}

TEST_F(WineCdImage, AKilledRunsDriveTypeIsPutBackAtTheNextStart) {
  const std::string mark = prefix + "/drive_c/MARK.TXT";
  const std::string iso = MakeDisc("GAME\\DATA.BIN C:\\MARK.TXT");
  const std::string before = DriveType();
  const ProcessResult killed = RunImage(iso, mark);
  EXPECT_EQ(killed.signal, SIGKILL) << killed.err;
  RunWine(prefix, "wineserver", {"-k"});
  EXPECT_EQ(DriveType(), "cdrom") << "the killed run left its change";
  fs::remove(mark);
  // The next start puts it back first; this run's own change goes at its end.
  fs::remove(dir.Host("game.iso"));
  fs::remove(dir.Host("cd/GAME/CDCHECK.EXE"));
  const ProcessResult next = RunImage(MakeDisc("GAME\\DATA.BIN"));
  EXPECT_EQ(next.exit_code, 0) << next.err;
  EXPECT_NE(next.err.find("type=5 fs=CDFS label=GAMEDISC"), std::string::npos) << next.err;
  EXPECT_EQ(DriveType(), before);
  EXPECT_FALSE(fs::exists(prefix + "/.runway-cdrom"));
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
