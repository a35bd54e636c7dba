// The launcher on the simulated machine, in virtual time: the start-up
// sequence, the control file and its command template, the window's paints,
// and the launch, watch and end of a run, read back from the traced calls.
#include "launcher/launcher.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "host/test_hooks.h"
#include "tests/support/messages.h"
#include "tests/support/sim_world.h"

namespace {

using host::TraceEvent;
using host::TraceField;
using testing_support::kRecoveryQuestion;
using testing_support::MakeRunTimeConfig;
using testing_support::SimWorld;

constexpr char kCaption[] = "Corvane Product Launcher";
constexpr char kUsage[] = "Error:    Usage: CD HD GRAPHICS SOUND\nCommand Line:";
constexpr char kNoConfig[] = "Cannot Access Configuration File";
constexpr char kTemplate[] = "c:\\DEMO\\RUN.EXE h g s";
constexpr char kArgs[] = "D:\\DEMO C VGA SB";
// A settings script line that backs up WIN.INI as required and does nothing
// else: [W], M in column 4, action B in column 7, the 13-column INI name.
constexpr char kBackupWinIni[] = "[W] M  B WIN.INI       WIN.INI\r\n";
constexpr char kWinIni[] = "[windows]\r\nBeep=yes\r\n";

// The window's fields hold exactly their capacities; the integers and the
// instance handle are 16 bits wide.
static_assert(sizeof(TLauncherWindow::WorkDir) == 50 && sizeof(TLauncherWindow::CdPath) == 40 &&
              sizeof(TLauncherWindow::ScriptDir) == 91 &&
              sizeof(TLauncherWindow::ProductName) == 40 &&
              sizeof(TLauncherWindow::Command) == 307 &&
              sizeof(TLauncherWindow::GraphicsArg) == 10 && sizeof(TLauncherWindow::HdDrive) == 2 &&
              sizeof(TLauncherWindow::Scratch) == 128 && sizeof(TLauncherWindow::SoundArg) == 10);
static_assert(sizeof(TLauncherWindow::ProductTimer) == 2 &&
              sizeof(TLauncherWindow::FirstPaint) == 2 &&
              sizeof(TLauncherWindow::DelayTimer) == 2 &&
              sizeof(TLauncherWindow::ProductInstance) == 2 &&
              sizeof(TLauncherWindow::VideoChain) == 2);

// Shows control bytes, so that a failing case tells a tab from a blank.
std::string Visible(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c >= 0x7F) {
      out += "\\x" + std::string(1, "0123456789ABCDEF"[c >> 4]) + "0123456789ABCDEF"[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// One traced call as "call key=value ...", optionally with its time first.
std::string Render(const TraceEvent& event, bool with_time) {
  std::string out = with_time ? std::to_string(event.t) + " " + event.call : event.call;
  for (const TraceField& field : event.fields) {
    out += " " + field.key + "=";
    switch (field.kind) {
      case TraceField::Kind::kNumber:
        out += std::to_string(field.number);
        break;
      case TraceField::Kind::kText:
        out += "\"" + Visible(field.text) + "\"";
        break;
      case TraceField::Kind::kRect:
        out += "[" + std::to_string(field.rect[0]) + "," + std::to_string(field.rect[1]) + "," +
               std::to_string(field.rect[2]) + "," + std::to_string(field.rect[3]) + "]";
        break;
      case TraceField::Kind::kNull:
        out += "null";
        break;
    }
  }
  return out;
}

std::string Box(const std::string& owner, const std::string& text, int style, int answer) {
  return "MessageBox owner=\"" + owner + "\" text=\"" + Visible(text) + "\" caption=\"" + kCaption +
         "\" style=" + std::to_string(style) + " answer=" + std::to_string(answer);
}

class LauncherTest : public ::testing::Test {
 protected:
  // A product directory on the CD with its control file and program file.
  void Product(const std::string& dir, const std::string& name, const std::string& command,
               const std::string& program = "RUN.EXE") {
    world.disc.Product(dir, name, command);
    if (!program.empty()) world.Write("D/" + dir + "/" + program, "MZ");
  }

  // A settings script for `dir` that backs up WIN.INI into the work
  // directory: a backup left there afterwards shows that nothing restored it.
  void BackupScript(const std::string& dir) {
    world.Write("C/WINDOWS/WIN.INI", kWinIni);
    world.disc.Script(dir, kBackupWinIni);
  }

  // The trace, or the calls named, one rendered line each.
  std::vector<std::string> Trace(std::vector<std::string> calls = {}, bool with_time = false) {
    std::vector<std::string> lines;
    for (const TraceEvent& event : world.sim.events()) {
      bool wanted = calls.empty();
      for (const std::string& call : calls) wanted = wanted || event.call == call;
      if (wanted) lines.push_back(Render(event, with_time));
    }
    return lines;
  }

  std::vector<TraceEvent> Calls(const char* call) { return world.sim.Calls(call); }

  // The program entry's own steps, with the application at hand so that
  // `schedule` can plan actions on its window.
  int RunApp(const char* cmd_line, const std::function<void(TLauncherApp&)>& schedule,
             HINSTANCE prev_instance = 0) {
    TLauncherApp app(LAUNCHER_APP_NAME, 1, prev_instance, cmd_line, SW_SHOWNORMAL);
    schedule(app);
    app.Run();
    return app.Status;
  }

  static TLauncherWindow* Window(TLauncherApp& app) {
    return static_cast<TLauncherWindow*>(app.MainWindow);
  }

  SimWorld world;
};

// --- start-up ---

// Every fatal start-up condition: one ownerless box, then the end of Windows,
// and nothing else: no window, no control file read.
TEST(LauncherStartup, FailuresShowOneBoxAndEndWindows) {
  const std::string long_cd = "D:\\" + std::string(37, 'A');                       // 40 characters
  const std::string long_line = std::string(kArgs) + " " + std::string(111, 'X');  // 128
  std::string no_nul_workdir = MakeRunTimeConfig("\\LNCHTMP", "SCRIPTS");
  no_nul_workdir.replace(42, 13, "\\LNCHTMP\\ABCD");
  std::string no_nul_subdir = MakeRunTimeConfig("\\LNCHTMP", "SCRIPTS");
  no_nul_subdir.replace(55, 10, "SCRIPTSABC");
  const std::string good = MakeRunTimeConfig("\\LNCHTMP", "SCRIPTS");

  struct Case {
    const char* name;
    std::string cmd_line;
    std::optional<std::string> config;  // CVRT.CFG, or none
    std::string message;
    int status = kExitUsage;
  };
  const Case cases[] = {
      {"empty", "", good, kUsage},
      {"blanks only", "     ", good, kUsage},
      {"a tab is an argument", "\t", good, std::string(kUsage) + " \t"},
      {"two-character first argument", "D: C VGA SB", good, std::string(kUsage) + " D:"},
      {"one argument", "D:\\DEMO", good, std::string(kUsage) + " D:\\DEMO"},
      {"one argument among blanks", "   D:\\DEMO   ", good, std::string(kUsage) + " D:\\DEMO"},
      {"a tab does not separate", "D:\\DEMO\tC", good, std::string(kUsage) + " D:\\DEMO\tC"},
      {"first argument over 39", long_cd + " C", good, std::string(kUsage) + " " + long_cd},
      {"graphics over 9", "D:\\DEMO C VGA4567890 SB", good, std::string(kUsage) + " VGA4567890"},
      {"sound over 9", "D:\\DEMO C VGA SB34567890", good, std::string(kUsage) + " SB34567890"},
      {"hard drive on the CD's letter", "D:\\DEMO D VGA SB", good, std::string(kUsage) + " D"},
      {"the CD's letter in lower case", "d:\\DEMO D VGA SB", good, std::string(kUsage) + " D"},
      {"the hard drive's in lower case", "D:\\DEMO dXY", good, std::string(kUsage) + " dXY"},
      {"command line over 127", long_line, good,
       (std::string(kUsage) + " " + long_line).substr(0, 127)},
      {"no configuration file", kArgs, std::nullopt, kNoConfig, kExitConfiguration},
      {"configuration of 64 bytes", kArgs, good.substr(0, 64), kNoConfig, kExitConfiguration},
      {"work directory without its NUL", kArgs, no_nul_workdir, kNoConfig, kExitConfiguration},
      {"script directory without its NUL", kArgs, no_nul_subdir, kNoConfig, kExitConfiguration},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SimWorld world;
    world.disc.Product("DEMO", "Demo", kTemplate);
    world.Write("D/DEMO/RUN.EXE", "MZ");
    if (c.config) {
      world.Write("D/CVN/CVRT.CFG", *c.config);
    } else {
      std::remove(world.dir.Host("D/CVN/CVRT.CFG").c_str());
    }
    world.Run(c.cmd_line.c_str());
    std::vector<std::string> trace;
    for (const TraceEvent& event : world.sim.events()) trace.push_back(Render(event, false));
    EXPECT_EQ(trace, (std::vector<std::string>{Box("none", c.message, MB_ICONEXCLAMATION, IDOK),
                                               "ExitWindows code=" + std::to_string(c.status)}));
  }
}

// Mend: a record naming another work directory sent the backups to \LNCHTMP
// while the restore and the recovery looked in the other one, so the edits
// stayed for good. Such a record is refused before anything changes, and
// the line after the box names the field.
TEST(LauncherStartup, AWorkDirectoryOtherThanLnchtmpIsRefusedBeforeAnythingChanges) {
  struct Case {
    const char* work_dir_name;
    bool accepted;
  };
  const Case cases[] = {
      {"\\LNCHTMP", true},       {"/lnchtmp", true},    {"\\WORK", false},      {"LNCHTMP", false},
      {"\\LNCHTMP\\SUB", false}, {"\\LNCHTMPX", false}, {"C:\\LNCHTMP", false}, {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.work_dir_name);
    SimWorld world;
    world.disc.Product("DEMO", "Demo", kTemplate);
    world.Write("D/DEMO/RUN.EXE", "MZ");
    world.disc.Script("DEMO", "[W] M  I WIN.INI       WIN.INI\r\n");
    world.disc.ScriptFile("WIN.INI", "[Desktop]\r\nWallpaper=demo.bmp\r\n");
    world.Write("C/WINDOWS/WIN.INI", kWinIni);
    world.dir.MakeDir("C/WORK");
    world.Write("C/WORK/A.INI", "left by a run");
    world.Write("D/CVN/CVRT.CFG", MakeRunTimeConfig(c.work_dir_name, "SCRIPTS"));
    world.Run(kArgs);

    if (c.accepted) {
      EXPECT_EQ(world.sim.started().size(), 1u);
      EXPECT_EQ(world.sim.Calls("MessageBox").size(), 0u);
      continue;
    }
    std::vector<std::string> trace;
    for (const TraceEvent& event : world.sim.events()) trace.push_back(Render(event, false));
    EXPECT_EQ(trace,
              (std::vector<std::string>{Box("none", kNoConfig, MB_ICONEXCLAMATION, IDOK),
                                        "ExitWindows code=" + std::to_string(kExitConfiguration)}));
    ASSERT_EQ(world.sim.box_faults().size(), 1u);
    EXPECT_EQ(world.sim.box_faults()[0], std::string("WorkDirName of CVRT.CFG is \"") +
                                             c.work_dir_name +
                                             "\"; it must be \"\\LNCHTMP\", the directory that "
                                             "holds the INI backups");
    EXPECT_EQ(world.fs->changes(), 0u);
    EXPECT_EQ(world.Read("C/WINDOWS/WIN.INI"), kWinIni);
    EXPECT_EQ(world.Read("C/WORK/A.INI"), "left by a run");
  }
}

// Cancel at the abnormal-exit question ends the run before the control file.
TEST_F(LauncherTest, CancelAtRecoveryEndsBeforeControlFile) {
  Product("DEMO", "Demo", kTemplate);
  world.Write("C/LNCHTMP/WIN.INI", kWinIni);
  world.sim.QueueAnswers({host::BoxAnswer::kCancel});
  world.Run(kArgs);
  EXPECT_EQ(Trace(), (std::vector<std::string>{
                         Box("none", kRecoveryQuestion, MB_YESNOCANCEL | MB_ICONQUESTION, IDCANCEL),
                         "ExitWindows code=" + std::to_string(kExitRecoveryCancelled)}));
  EXPECT_TRUE(world.Exists("C/LNCHTMP/WIN.INI"));
}

// Accepted command lines, read back from the command the product was
// started with: the template names every argument.
TEST(LauncherStartup, AcceptedCommandLines) {
  const std::string line_127 = std::string(kArgs) + " " + std::string(110, 'X');
  const std::string deep_dir = "DEMO\\ABCDEFGH\\ABCDEFGH\\ABCDEFGH\\ABCD";  // D:\ + 36 = 39
  const std::string deep_host_dir = "DEMO/ABCDEFGH/ABCDEFGH/ABCDEFGH/ABCD";
  struct Case {
    const char* name;
    std::string cmd_line;
    std::string product_dir;  // host path of the directory that holds the control file
    std::string command;      // what WinExec gets
  };
  const Case cases[] = {
      {"the worked case", kArgs, "DEMO", "D:\\DEMO\\RUN.EXE C gVGA sSB"},
      {"two arguments", "D:\\DEMO C", "DEMO", "D:\\DEMO\\RUN.EXE C g s"},
      {"three arguments", "D:\\DEMO C VGA", "DEMO", "D:\\DEMO\\RUN.EXE C gVGA s"},
      {"five arguments", "D:\\DEMO C VGA SB EXTRA", "DEMO", "D:\\DEMO\\RUN.EXE C gVGA sSB"},
      {"runs of blanks", "   D:\\DEMO   C  VGA    SB  ", "DEMO", "D:\\DEMO\\RUN.EXE C gVGA sSB"},
      {"a tab inside an argument", "D:\\DEMO C VGA\tX SB", "DEMO",
       "D:\\DEMO\\RUN.EXE C gVGA\tX sSB"},
      {"hard drive cut to its letter", "D:\\DEMO CXY VGA SB", "DEMO",
       "D:\\DEMO\\RUN.EXE C gVGA sSB"},
      {"nine-character options", "D:\\DEMO C VGA456789 SB3456789", "DEMO",
       "D:\\DEMO\\RUN.EXE C gVGA456789 sSB3456789"},
      {"command line of 127", line_127, "DEMO", "D:\\DEMO\\RUN.EXE C gVGA sSB"},
      {"first argument of 39", "D:\\" + deep_dir + " C", deep_host_dir, "D:\\DEMO\\RUN.EXE C g s"},
      {"three letters without a colon", "DEM C", "DEM", "D:\\DEMO\\RUN.EXE C g s"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SimWorld world;
    world.disc.Product(c.product_dir, "Demo", kTemplate);
    world.Write("D/DEMO/RUN.EXE", "MZ");
    world.Run(c.cmd_line.c_str());
    const std::vector<TraceEvent> execs = world.sim.Calls("WinExec");
    ASSERT_EQ(execs.size(), 1u);
    EXPECT_EQ(Visible(execs[0].GetText("cmd")), Visible(c.command));
    EXPECT_GT(execs[0].GetNum("result"), 32);
    EXPECT_EQ(world.sim.Calls("MessageBox").size(), 0u);
  }
}

// The fields that the configuration record gives, and the work directory
// made current for the recovery.
TEST_F(LauncherTest, RecordGivesWorkAndScriptDirectories) {
  struct Case {
    const char* name;
    std::string record;
    std::string work_dir;
    std::string script_dir;
  };
  std::string longer = MakeRunTimeConfig("\\LNCHTMP", "SCRIPTS") + "trailing bytes";
  std::string longest = MakeRunTimeConfig("/lnchtmp", "ABCDEFGHI");
  // Bytes that a text-mode read would drop or stop at.
  std::string raw_reserved = MakeRunTimeConfig("\\LNCHTMP", "SCRIPTS");
  raw_reserved.replace(0, 6, std::string("\x1A\r\n\0\xFF\r", 6));
  const Case cases[] = {
      {"plain", MakeRunTimeConfig("\\LNCHTMP", "SCRIPTS"), "\\LNCHTMP", "\\LNCHTMP/SCRIPTS"},
      {"empty script subdirectory", MakeRunTimeConfig("\\LNCHTMP", ""), "\\LNCHTMP", "\\LNCHTMP/"},
      {"longer file, first 65 bytes", longer, "\\LNCHTMP", "\\LNCHTMP/SCRIPTS"},
      {"script subdirectory full to its NUL", longest, "/lnchtmp", "/lnchtmp/ABCDEFGHI"},
      {"reserved bytes read raw", raw_reserved, "\\LNCHTMP", "\\LNCHTMP/SCRIPTS"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SimWorld w;
    w.disc.Product("DEMO", "Demo", kTemplate);
    w.Write("D/DEMO/RUN.EXE", "MZ");
    w.Write("D/CVN/CVRT.CFG", c.record);
    std::string work, script, cd, hd, graphics, sound;
    TLauncherApp app(LAUNCHER_APP_NAME, 1, 0, "D:\\DEMO c VGA", SW_SHOWNORMAL);
    w.sim.At(3000, [&] {
      TLauncherWindow* window = Window(app);
      work = window->WorkDir;
      script = window->ScriptDir;
      cd = window->CdPath;
      hd = window->HdDrive;
      graphics = window->GraphicsArg;
      sound = window->SoundArg;
    });
    app.Run();
    EXPECT_EQ(work, c.work_dir);
    EXPECT_EQ(script, c.script_dir);
    EXPECT_EQ(cd, "D:\\DEMO");
    EXPECT_EQ(hd, "c");  // a lower-case letter is kept as given
    EXPECT_EQ(graphics, "VGA");
    EXPECT_EQ(sound, "");
  }
}

// Where the start-up leaves the drives: the hard drive's directory is the
// script directory (or the work directory when that does not exist), the CD
// drive is current in the product directory, and the product starts there.
// A lower-case drive letter is kept as given and still selects its drive.
TEST(LauncherStartup, DrivesAndDirectoriesAfterControlFile) {
  struct Case {
    const char* name;
    const char* cmd_line;
    bool script_dir_on_hd;
    std::string hd_dir;
    std::string command;
  };
  const Case cases[] = {
      {"script directory present", "D:\\DEMO C", true, "\\LNCHTMP\\SCRIPTS",
       "D:\\DEMO\\RUN.EXE C g s"},
      {"script directory absent", "D:\\DEMO C", false, "\\LNCHTMP", "D:\\DEMO\\RUN.EXE C g s"},
      {"lower-case letters", "d:\\DEMO c", true, "\\LNCHTMP\\SCRIPTS", "d:\\DEMO\\RUN.EXE c g s"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SimWorld w;
    w.disc.Product("DEMO", "Demo", kTemplate);
    w.Write("D/DEMO/RUN.EXE", "MZ");
    if (c.script_dir_on_hd) w.dir.MakeDir("C/LNCHTMP/SCRIPTS");
    int drive = -1;
    std::string hd_dir, cd_dir;
    w.sim.At(3000, [&] {
      drive = w.fs->current_drive();
      hd_dir = w.fs->current_dir(2);
      cd_dir = w.fs->current_dir(3);
    });
    w.Run(c.cmd_line);
    EXPECT_EQ(drive, 3);
    EXPECT_EQ(hd_dir, c.hd_dir);
    EXPECT_EQ(cd_dir, "\\DEMO");
    ASSERT_EQ(w.sim.started().size(), 1u);
    EXPECT_EQ(w.sim.started()[0].cwd, w.dir.Host("D/DEMO"));
    EXPECT_EQ(w.sim.Calls("WinExec")[0].GetText("cmd"), c.command);
  }
}

// --- the command template ---

struct TemplateCase {
  const char* name;
  std::string command;
  char cd, hd;
  std::string graphics, sound;
  bool fits;
  std::string expected;
};

void ExpectExpansion(const TemplateCase& c) {
  SCOPED_TRACE(c.name);
  // Guard bytes after the field catch a write past it.
  struct {
    char command[kCommandSize];
    char guard[16];
  } buffer;
  std::memset(&buffer, '#', sizeof buffer);
  ASSERT_LT(c.command.size(), sizeof buffer.command);
  std::memcpy(buffer.command, c.command.c_str(), c.command.size() + 1);
  const bool fits =
      ExpandCommandTemplate(buffer.command, c.cd, c.hd, c.graphics.c_str(), c.sound.c_str());
  EXPECT_EQ(fits, c.fits);
  EXPECT_EQ(Visible(buffer.command), Visible(c.expected));
  EXPECT_EQ(std::string(buffer.guard, sizeof buffer.guard), std::string(16, '#'));
}

TEST(CommandTemplate, Expansion) {
  const std::string nine = "ABCDEFGHI";
  std::string nine_after_each_g;
  for (int i = 0; i < 20; ++i) nine_after_each_g += "g" + nine;
  const TemplateCase cases[] = {
      {"worked case", kTemplate, 'D', 'C', "VGA", "SB", true, "D:\\DEMO\\RUN.EXE C gVGA sSB"},
      {"no letters", "A:\\X\\RUN.EXE /Q 12", 'D', 'C', "VGA", "SB", true, "A:\\X\\RUN.EXE /Q 12"},
      {"upper case untouched", "C G H S", 'D', 'C', "VGA", "SB", true, "C G H S"},
      {"empty arguments", "g s", 'D', 'C', "", "", true, "g s"},
      {"adjacent letters", "gs", 'D', 'C', "VGA", "SB", true, "gVGAsSB"},
      {"drive letters not rescanned", "ch", 'g', 'c', "VGA", "SB", true, "gc"},
      {"inserted text not rescanned", "g s", 'D', 'C', "chgs", "sgch", true, "gchgs ssgch"},
      {"last character g", "RUN g", 'D', 'C', "VGA", "SB", true, "RUN gVGA"},
      {"last character s", "RUN s", 'D', 'C', "VGA", "SB", true, "RUN sSB"},
      {"empty template", "", 'D', 'C', "VGA", "SB", true, ""},
      {"127 characters", "c" + std::string(126, 'X'), 'D', 'C', "VGA", "SB", true,
       "D" + std::string(126, 'X')},
      {"127 characters ending in g", std::string(126, 'X') + "g", 'D', 'C', nine, "", true,
       std::string(126, 'X') + "g" + nine},
      {"grows to 306", std::string(106, 'X') + std::string(20, 'g'), 'D', 'C', nine, "", true,
       std::string(106, 'X') + nine_after_each_g},
      {"would grow to 307", std::string(107, 'X') + std::string(20, 'g'), 'D', 'C', nine, "", false,
       ""},
      {"insertion of 127 fits its temporary", "g" + std::string(118, 'X'), 'D', 'C', nine, "", true,
       "g" + nine + std::string(118, 'X')},
      {"insertion of 128 does not", "g" + std::string(119, 'X'), 'D', 'C', nine, "", false, ""},
  };
  for (const TemplateCase& c : cases) ExpectExpansion(c);
}

// A template that cannot be expanded is refused with a message; the run then
// ends at the launch without starting anything or touching the INI files.
TEST_F(LauncherTest, OverlongExpansionIsRefused) {
  // The g at index 7 would need 9 + 119 characters in the 128-byte temporary.
  const std::string command = "c:\\DEMOg\\RUN.EXE " + std::string(110, 'X');
  ASSERT_EQ(command.size(), 127u);
  Product("DEMO", "Demo", command);
  BackupScript("DEMO");
  world.Run("D:\\DEMO C VGA456789 SB");
  const std::vector<TraceEvent> boxes = Calls("MessageBox");
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].GetText("text"), "Error:  Product Command Line Too Long");
  EXPECT_EQ(boxes[0].GetText("owner"), "none");
  EXPECT_EQ(boxes[0].GetNum("style"), MB_ICONEXCLAMATION);
  EXPECT_EQ(Calls("WinExec").size(), 0u);
  EXPECT_FALSE(world.Exists("C/LNCHTMP/WIN.INI"));
  EXPECT_FALSE(world.Exists("C/LNCHTMP/CVNWIN.INI"));
  EXPECT_EQ(Calls("ExitWindows").size(), 1u);
}

// --- the control file and its pause ---

TEST_F(LauncherTest, ControlFileReadsAndNameLimits) {
  struct Case {
    const char* name;
    std::string prod_name;
    std::string painted;
  };
  const std::string long_name = "A Product Name Of Forty-Five Characters Long.";
  ASSERT_GT(long_name.size(), 39u);
  const Case cases[] = {
      {"plain", "Demo", "Loading Demo"},
      {"name cut to 39", long_name, "Loading " + long_name.substr(0, 39)},
      {"empty name", "", "Loading "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SimWorld w;
    w.disc.Product("DEMO", c.prod_name, kTemplate);
    w.Write("D/DEMO/RUN.EXE", "MZ");
    w.Run(kArgs);
    const std::vector<TraceEvent> reads = w.sim.Calls("GetPrivateProfileString");
    ASSERT_EQ(reads.size(), 2u);
    EXPECT_EQ(Render(reads[0], false),
              "GetPrivateProfileString section=\"Demo Control File\" key=\"ProdName\" "
              "file=\"D:\\DEMO/DEMOCNTL.CVN\" result=" +
                  std::to_string(c.painted.size() - 8));
    EXPECT_EQ(reads[1].GetText("key"), "Win_Command");
    EXPECT_EQ(reads[1].GetText("file"), "D:\\DEMO/DEMOCNTL.CVN");
    const std::vector<TraceEvent> paints = w.sim.Calls("DrawText");
    ASSERT_EQ(paints.size(), 1u);
    EXPECT_EQ(paints[0].GetText("text"), c.painted);
  }
}

// The 2000 ms pause after the control file, also when the millisecond count
// wraps during it; the window appears only after it.
TEST(LauncherPause, LastsTwoSecondsAcrossTheWrap) {
  for (uint32_t start : {0u, 0xFFFFF000u, 0xFFFFFC18u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(start);
    SimWorld w;
    w.sim.SetTimeLimit(60 * 1000);
    w.sim.SetNow(start);
    w.disc.Product("DEMO", "Demo", kTemplate);
    w.Write("D/DEMO/RUN.EXE", "MZ");
    w.Run(kArgs);
    const std::vector<TraceEvent> reads = w.sim.Calls("GetPrivateProfileString");
    const std::vector<TraceEvent> windows = w.sim.Calls("CreateWindow");
    ASSERT_EQ(reads.size(), 2u);
    ASSERT_EQ(windows.size(), 1u);
    const uint32_t pause = windows[0].t - reads[1].t;
    EXPECT_EQ(pause, 2000u);
    // It sleeps through, rather than reading the clock every few milliseconds.
    EXPECT_EQ(w.sim.rests(), 1);
    const std::vector<TraceEvent> set = w.sim.Calls("SetTimer");
    const std::vector<TraceEvent> killed = w.sim.Calls("KillTimer");
    ASSERT_FALSE(set.empty());
    ASSERT_FALSE(killed.empty());
    EXPECT_EQ(killed[0].t - set[0].t, 2500u);
    EXPECT_EQ(w.sim.Calls("ExitWindows").size(), 1u);
    EXPECT_FALSE(w.sim.stalled());
  }
}

// --- the window ---

// The first paint starts the delay once; later paints, whole or partial,
// only redraw, centred in the rectangle to be painted.
TEST_F(LauncherTest, LaterPaintsOnlyRedraw) {
  Product("DEMO", "Demo", kTemplate);
  world.sim.ProductLives("RUN.EXE", 1000);
  RunApp(kArgs, [&](TLauncherApp& app) {
    world.sim.At(3000, [&] { InvalidateRect(app.MainWindow->HWindow, nullptr, TRUE); });
    const RECT part{10, 5, 110, 25};
    world.sim.At(3500, [&, part] { InvalidateRect(app.MainWindow->HWindow, &part, TRUE); });
  });
  EXPECT_EQ(Trace({"DrawText", "SetTimer", "WinExec"}, true),
            (std::vector<std::string>{
                "2000 DrawText text=\"Loading Demo\" rect=[0,0,500,60] flags=37",
                "2000 SetTimer id=1 ms=2500 result=1",
                "3000 DrawText text=\"Loading Demo\" rect=[0,0,500,60] flags=37",
                "3500 DrawText text=\"Loading Demo\" rect=[10,5,110,25] flags=37",
                "4500 WinExec cmd=\"D:\\DEMO\\RUN.EXE C gVGA sSB\" show=1 result=33",
                "4500 SetTimer id=1 ms=200 result=1",
            }));
}

// Without a delay timer the product starts inside the first paint; a later
// paint still only redraws. The launch's style change leaves the window
// without WS_VISIBLE, so that paint is sent rather than invalidated.
TEST_F(LauncherTest, NoDelayTimerLaunchesInFirstPaint) {
  Product("DEMO", "Demo", kTemplate);
  host::FailTimersFrom(1);
  // Timers work again once the product has started, so the poll runs.
  world.sim.ProductLives("RUN.EXE", 900, [] { host::FailTimersFrom(0); });
  RunApp(kArgs, [&](TLauncherApp& app) {
    world.sim.At(2500, [&] {
      InvalidateRect(app.MainWindow->HWindow, nullptr, TRUE);
      SendMessage(app.MainWindow->HWindow, WM_PAINT, 0, 0);
    });
  });
  EXPECT_EQ(Trace({"DrawText", "SetTimer", "KillTimer", "WinExec", "ExitWindows"}, true),
            (std::vector<std::string>{
                "2000 DrawText text=\"Loading Demo\" rect=[0,0,500,60] flags=37",
                "2000 SetTimer id=1 ms=2500 result=0",
                "2000 WinExec cmd=\"D:\\DEMO\\RUN.EXE C gVGA sSB\" show=1 result=33",
                "2000 SetTimer id=1 ms=200 result=1",
                "2500 DrawText text=\"Loading Demo\" rect=[0,0,500,60] flags=37",
                "3000 KillTimer id=1",
                "3000 ExitWindows code=0",
            }));
}

// A second instance finds the class registered and otherwise runs the same.
// The class has the base's attributes and no icon.
TEST_F(LauncherTest, SecondInstanceSkipsRegistration) {
  Product("DEMO", "Demo", kTemplate);
  world.sim.RefuseEndSession(true);  // the session outlives the first run
  EXPECT_EQ(world.Run(kArgs, 0), 0);
  EXPECT_EQ(world.Run(kArgs, 1), 0);
  EXPECT_EQ(Calls("RegisterClass").size(), 1u);
  EXPECT_EQ(Calls("CreateWindow").size(), 2u);
  EXPECT_EQ(Calls("WinExec").size(), 2u);
  EXPECT_EQ(Calls("ExitWindows").size(), 2u);

  WNDCLASS wc{};
  ASSERT_TRUE(GetClassInfo(1, LAUNCHER_CLASS, &wc));
  EXPECT_EQ(wc.style, static_cast<UINT>(CS_HREDRAW | CS_VREDRAW));
  EXPECT_EQ(wc.hIcon, 0);
  EXPECT_EQ(wc.hCursor, LoadCursor(0, IDC_ARROW));
  EXPECT_EQ(wc.hbrBackground, COLOR_WINDOW + 1);
  EXPECT_EQ(wc.hInstance, 1);
  EXPECT_EQ(wc.cbClsExtra, 0);
  EXPECT_EQ(wc.cbWndExtra, 0);
  EXPECT_EQ(wc.lpszMenuName, nullptr);
}

// Closing the window from its system menu while the product runs ends the
// launcher at once: nothing restored, Windows not ended, no further poll.
TEST_F(LauncherTest, CloseWhileProductRuns) {
  Product("DEMO", "Demo", kTemplate);
  BackupScript("DEMO");
  world.sim.ProductLives("RUN.EXE", 5000);
  const int status = RunApp(kArgs, [&](TLauncherApp& app) {
    world.sim.At(5000, [&] { PostMessage(app.MainWindow->HWindow, WM_SYSCOMMAND, SC_CLOSE, 0); });
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(Calls("ExitWindows").size(), 0u);
  EXPECT_FALSE(world.sim.session_ended());
  for (const TraceEvent& poll : Calls("GetInstanceData")) EXPECT_LE(poll.t, 5000u);
  EXPECT_EQ(world.Read("C/LNCHTMP/WIN.INI"), kWinIni);
  EXPECT_TRUE(world.Exists("C/LNCHTMP/CVNWIN.INI"));
}

// ExitToDos during the delay stops no timer itself: the delay timer ends with
// the window, and nothing is launched.
TEST_F(LauncherTest, ExitDuringDelayStopsNoTimer) {
  Product("DEMO", "Demo", kTemplate);
  world.sim.RefuseEndSession(true);  // the message loop must then end by itself
  RunApp(kArgs, [&](TLauncherApp& app) {
    world.sim.At(3000, [&] { Window(app)->ExitToDos(kExitDone); });
  });
  EXPECT_EQ(
      Trace({"SetTimer", "KillTimer", "WinExec", "ExitWindows"}, true),
      (std::vector<std::string>{"2000 SetTimer id=1 ms=2500 result=1", "3000 ExitWindows code=0"}));
  EXPECT_FALSE(world.sim.stalled());
}

// A refused end of Windows during construction: the released object is never
// given a window and nothing touches it (the sanitizer watches).
TEST(LauncherRelease, ExitDuringConstructionWhenWindowsRefuses) {
  struct Case {
    const char* name;
    const char* cmd_line;
    bool leftover_backup;
  };
  const Case cases[] = {
      {"usage message", "", false},
      {"cancel at the recovery question", kArgs, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SimWorld w;
    w.disc.Product("DEMO", "Demo", kTemplate);
    if (c.leftover_backup) w.Write("C/LNCHTMP/WIN.INI", kWinIni);
    w.sim.RefuseEndSession(true);
    EXPECT_EQ(w.Run(c.cmd_line), 0);
    EXPECT_EQ(w.sim.Calls("ExitWindows").size(), 1u);
    EXPECT_EQ(w.sim.Calls("RegisterClass").size(), 0u);
    EXPECT_EQ(w.sim.Calls("CreateWindow").size(), 0u);
    EXPECT_FALSE(w.sim.session_ended());
  }
}

// --- launch and watch ---

// A whole run: pause, window, delay, launch, polls, end.
TEST_F(LauncherTest, LaunchSequence) {
  Product("DEMO", "Demo", kTemplate);
  world.sim.ProductLives("RUN.EXE", 900);
  world.Run(kArgs);
  EXPECT_EQ(Trace({}, true),
            (std::vector<std::string>{
                "0 GetPrivateProfileString section=\"Demo Control File\" key=\"ProdName\" "
                "file=\"D:\\DEMO/DEMOCNTL.CVN\" result=4",
                "0 GetPrivateProfileString section=\"Demo Control File\" key=\"Win_Command\" "
                "file=\"D:\\DEMO/DEMOCNTL.CVN\" result=21",
                "2000 RegisterClass class=\"Runway\"",
                "2000 CreateWindow class=\"Runway\" title=\"Corvane Product Launcher\" "
                "style=537395200 x=70 y=200 w=500 h=60",
                "2000 DrawText text=\"Loading Demo\" rect=[0,0,500,60] flags=37",
                "2000 SetTimer id=1 ms=2500 result=1",
                "4500 KillTimer id=1",
                "4500 WinExec cmd=\"D:\\DEMO\\RUN.EXE C gVGA sSB\" show=1 result=33",
                "4500 SetTimer id=1 ms=200 result=1",
                "4500 SetWindowLong index=-16 value=537395200",
                "4700 GetInstanceData instance=33 offset=84 count=1 result=1",
                "4900 GetInstanceData instance=33 offset=84 count=1 result=1",
                "5100 GetInstanceData instance=33 offset=84 count=1 result=1",
                "5300 GetInstanceData instance=33 offset=84 count=1 result=1",
                "5500 GetInstanceData instance=33 offset=84 count=1 result=0",
                "5500 KillTimer id=1",
                "5500 ExitWindows code=0",
            }));
  EXPECT_TRUE(world.sim.session_ended());
  ASSERT_EQ(world.sim.started().size(), 1u);
  EXPECT_EQ(world.sim.started()[0].args, (std::vector<std::string>{"C", "gVGA", "sSB"}));
}

// A product gone before the first poll is found gone by it, 200 ms on.
TEST_F(LauncherTest, ProductEndsBeforeFirstPoll) {
  Product("DEMO", "Demo", kTemplate);
  world.sim.ProductLives("RUN.EXE", 50);
  world.Run(kArgs);
  EXPECT_EQ(Trace({"WinExec", "GetInstanceData", "ExitWindows"}, true),
            (std::vector<std::string>{
                "4500 WinExec cmd=\"D:\\DEMO\\RUN.EXE C gVGA sSB\" show=1 result=33",
                "4700 GetInstanceData instance=33 offset=84 count=1 result=0",
                "4700 ExitWindows code=0",
            }));
}

// The end of a run restores the backups the settings script took.
TEST_F(LauncherTest, EndOfRunRestoresSettings) {
  Product("DEMO", "Demo", kTemplate);
  BackupScript("DEMO");
  world.sim.ProductLives("RUN.EXE", 900, [&] {
    EXPECT_EQ(world.Read("C/LNCHTMP/WIN.INI"), kWinIni);
    world.Write("C/WINDOWS/WIN.INI", "[windows]\r\nBeep=no\r\n");
  });
  world.Run(kArgs);
  EXPECT_EQ(world.Read("C/WINDOWS/WIN.INI"), kWinIni);
  EXPECT_FALSE(world.Exists("C/LNCHTMP/WIN.INI"));
  EXPECT_EQ(Calls("ExitWindows").size(), 1u);
}

// The restore's failure box stays open over many poll periods: its ticks,
// and a timer message posted meanwhile, must not launch, restore or end a
// second time.
TEST_F(LauncherTest, RestoreRunsOnceWhileItsBoxIsOpen) {
  Product("DEMO", "Demo", kTemplate);
  BackupScript("DEMO");
  // The product changes WIN.INI and leaves it read-only: it cannot be put back.
  world.sim.ProductLives("RUN.EXE", 900, [&] {
    world.Write("C/WINDOWS/WIN.INI", "[windows]\r\nBeep=no\r\n");
    world.dir.SetReadOnly("C/WINDOWS/WIN.INI");
  });
  world.sim.SetBoxHold(1000);
  RunApp(kArgs, [&](TLauncherApp& app) {
    world.sim.At(5800, [&] { PostMessage(app.MainWindow->HWindow, WM_TIMER, 7, 0); });
  });
  EXPECT_EQ(Calls("WinExec").size(), 1u);
  std::vector<std::string> boxes;
  for (const TraceEvent& box : Calls("MessageBox")) boxes.push_back(box.GetText("text"));
  EXPECT_EQ(boxes, (std::vector<std::string>{"Error:  Cannot Restore INI Files"}));
  EXPECT_EQ(Calls("ExitWindows").size(), 1u);
  const std::vector<TraceEvent> polls = Calls("GetInstanceData");
  ASSERT_FALSE(polls.empty());
  EXPECT_EQ(polls.back().GetNum("result"), 0);
  EXPECT_EQ(Calls("GetInstanceData").size(), 5u);
}

// A box of the settings script runs a modal loop while no timer of the
// launcher runs: a timer message posted then must not launch a second time.
TEST_F(LauncherTest, TimerMessageDuringTheLaunchStartsNothingMore) {
  Product("DEMO", "Demo", kTemplate);
  BackupScript("DEMO");
  // A transfer whose file is not on the CD: its warning box stays open.
  const std::string script = "[W]    C NOPE.INI      NOPE.INI\n";
  world.disc.Script("DEMO", script);
  world.sim.ProductLives("RUN.EXE", 1000);
  world.sim.SetBoxHold(1000);
  RunApp(kArgs, [&](TLauncherApp& app) {
    world.sim.At(4800, [&] { PostMessage(app.MainWindow->HWindow, WM_TIMER, 1, 0); });
  });
  const std::vector<TraceEvent> boxes = Calls("MessageBox");
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].GetText("text"), "Warning: Tempory file transfer ignored");
  // The box (traced as it closes, held 1000 ms) was open when the message came.
  EXPECT_GT(boxes[0].t, 4800u);
  EXPECT_LT(boxes[0].t, 4800u + 1000u);
  EXPECT_EQ(Calls("WinExec").size(), 1u);
  EXPECT_EQ(Calls("ExitWindows").size(), 1u);
}

// A start that fails shows the command and the code, puts the settings back
// at once, as at a product's end, and ends Windows with its own status.
TEST(LauncherLaunch, StartFailures) {
  struct Case {
    const char* name;
    std::string program_file;  // written on the CD, or none
    int fail_code;             // scripted failure, or -1
    int code;
  };
  const Case cases[] = {
      {"missing program", "", -1, 2},
      {"not executable", "RUN.EXE", 11, 11},
      {"host could not start it", "RUN.EXE", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SimWorld w;
    w.disc.Product("DEMO", "Demo", kTemplate);
    w.Write("C/WINDOWS/WIN.INI", kWinIni);
    w.disc.Script("DEMO", "[W] M  I WIN.INI       WIN.INI\r\n");
    w.disc.ScriptFile("WIN.INI", "[windows]\r\nBeep=no\r\n");
    if (!c.program_file.empty()) w.Write("D/DEMO/" + c.program_file, "MZ");
    if (c.fail_code >= 0) w.sim.ProductFails("RUN.EXE", c.fail_code);
    w.Run(kArgs);
    std::vector<std::string> trace;
    for (const TraceEvent& event : w.sim.events()) {
      if (event.call == "MessageBox" || event.call == "ExitWindows" || event.call == "SetTimer" ||
          event.call == "KillTimer") {
        trace.push_back(Render(event, false));
      }
    }
    EXPECT_EQ(trace, (std::vector<std::string>{
                         "SetTimer id=1 ms=2500 result=1", "KillTimer id=1",
                         Box("window",
                             "D:\\DEMO\\RUN.EXE C gVGA sSB - Cannot Start Product - Error Code [" +
                                 std::to_string(c.code) + "]",
                             MB_OK, IDOK),
                         "ExitWindows code=" + std::to_string(kExitStartFailed)}));
    // The edit is undone and no saved copy waits for the next start.
    EXPECT_EQ(w.Read("C/WINDOWS/WIN.INI"), kWinIni);
    EXPECT_FALSE(w.Exists("C/LNCHTMP/WIN.INI"));
    EXPECT_FALSE(w.Exists("C/LNCHTMP/CVNWIN.INI"));
  }
}

// The failure message is shown whole even when it is longer than Scratch.
TEST_F(LauncherTest, LongStartFailureShownWhole) {
  const std::string tail = std::string(100, 'X');
  Product("DEMO", "Demo", "c:\\DEMO\\NOPE.EXE " + tail + " g s", "");
  world.Run(kArgs);
  const std::string command = "D:\\DEMO\\NOPE.EXE " + tail + " gVGA sSB";
  const std::vector<TraceEvent> boxes = Calls("MessageBox");
  ASSERT_EQ(boxes.size(), 1u);
  const std::string text = boxes[0].GetText("text");
  EXPECT_GT(text.size(), 127u);
  EXPECT_EQ(text, command + " - Cannot Start Product - Error Code [2]");
}

// No poll timer: the product has started, but the run ends unrestored.
TEST_F(LauncherTest, PollTimerFails) {
  Product("DEMO", "Demo", kTemplate);
  BackupScript("DEMO");
  host::FailTimersFrom(2);
  world.Run(kArgs);
  EXPECT_EQ(Trace({"SetTimer", "KillTimer", "WinExec", "MessageBox", "GetInstanceData",
                   "SetWindowLong", "ExitWindows"}),
            (std::vector<std::string>{
                "SetTimer id=1 ms=2500 result=1", "KillTimer id=1",
                "WinExec cmd=\"D:\\DEMO\\RUN.EXE C gVGA sSB\" show=1 result=33",
                "SetTimer id=1 ms=200 result=0", Box("window", "Cannot Start Timer", MB_OK, IDOK),
                "ExitWindows code=" + std::to_string(kExitStartFailed)}));
  EXPECT_EQ(world.Read("C/LNCHTMP/WIN.INI"), kWinIni);
}

// The \VIDEO product is followed once by the \VIDPLAY one.
TEST_F(LauncherTest, VideoChainRunsOnce) {
  Product("VIDEO", "Video", "c:\\VIDEO\\PLAY.EXE g s", "PLAY.EXE");
  Product("VIDPLAY", "Player", "c:\\VIDPLAY\\PLAYER.EXE h", "PLAYER.EXE");
  world.sim.ProductLives("PLAY.EXE", 900);
  world.sim.ProductLives("PLAYER.EXE", 900);
  world.Run("D:\\VIDEO C VGA SB");
  EXPECT_EQ(Trace({"GetPrivateProfileString", "DrawText", "SetTimer", "KillTimer", "WinExec",
                   "ExitWindows"},
                  true),
            (std::vector<std::string>{
                "0 GetPrivateProfileString section=\"Demo Control File\" key=\"ProdName\" "
                "file=\"D:\\VIDEO/DEMOCNTL.CVN\" result=5",
                "0 GetPrivateProfileString section=\"Demo Control File\" key=\"Win_Command\" "
                "file=\"D:\\VIDEO/DEMOCNTL.CVN\" result=21",
                "2000 DrawText text=\"Loading Video\" rect=[0,0,500,60] flags=37",
                "2000 SetTimer id=1 ms=2500 result=1",
                "4500 KillTimer id=1",
                "4500 WinExec cmd=\"D:\\VIDEO\\PLAY.EXE gVGA sSB\" show=1 result=33",
                "4500 SetTimer id=1 ms=200 result=1",
                "5500 KillTimer id=1",
                "5500 GetPrivateProfileString section=\"Demo Control File\" key=\"ProdName\" "
                "file=\"D:\\VIDPLAY/DEMOCNTL.CVN\" result=6",
                "5500 GetPrivateProfileString section=\"Demo Control File\" key=\"Win_Command\" "
                "file=\"D:\\VIDPLAY/DEMOCNTL.CVN\" result=23",
                "7500 WinExec cmd=\"D:\\VIDPLAY\\PLAYER.EXE C\" show=1 result=34",
                "7500 SetTimer id=1 ms=200 result=1",
                "8500 KillTimer id=1",
                "8500 ExitWindows code=0",
            }));
}

// A relaunch in the chain that fails ends the run as a failed first launch
// does: ExitToDos stops timer 1, and a timer message posted while the
// failure's box is open starts nothing.
TEST(LauncherLaunch, FailedRelaunchInTheChain) {
  struct Case {
    const char* name;
    std::function<void(SimWorld&)> setup;
    std::string box;
    std::vector<std::string> timers;  // SetTimer and KillTimer from the end of \VIDEO on
    bool companion_started;
  };
  const Case cases[] = {
      {"companion program missing",
       [](SimWorld&) {},
       "D:\\VIDPLAY\\PLAYER.EXE - Cannot Start Product - Error Code [2]",
       {"5500 KillTimer id=1", "8500 KillTimer id=1"},
       false},
      {"companion script missing",
       [](SimWorld& w) {
         w.Write("D/VIDPLAY/PLAYER.EXE", "MZ");
         w.Write("C/WINDOWS/WIN.INI", kWinIni);
         w.disc.Script("VIDEO", kBackupWinIni);
       },
       "Cannot Backup SCRIPT File",
       {"5500 KillTimer id=1", "8500 KillTimer id=1"},
       false},
      // The failed SetTimer gave ProductTimer 0: no timer runs to be stopped.
      {"companion poll timer fails",
       [](SimWorld& w) {
         w.Write("D/VIDPLAY/PLAYER.EXE", "MZ");
         host::FailTimersFrom(3);
       },
       "Cannot Start Timer",
       {"5500 KillTimer id=1", "7500 SetTimer id=1 ms=200 result=0"},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SimWorld w;
    w.disc.Product("VIDEO", "Video", "c:\\VIDEO\\PLAY.EXE");
    w.Write("D/VIDEO/PLAY.EXE", "MZ");
    w.disc.Product("VIDPLAY", "Player", "c:\\VIDPLAY\\PLAYER.EXE");
    w.sim.ProductLives("PLAY.EXE", 900);
    w.sim.ProductLives("PLAYER.EXE", 900);
    w.sim.SetBoxHold(1000);
    c.setup(w);
    TLauncherApp app(LAUNCHER_APP_NAME, 1, 0, "D:\\VIDEO C", SW_SHOWNORMAL);
    w.sim.At(7800, [&] { PostMessage(app.MainWindow->HWindow, WM_TIMER, 1, 0); });
    app.Run();
    host::FailTimersFrom(0);

    std::vector<std::string> timers;
    for (const TraceEvent& event : w.sim.events()) {
      if ((event.call == "SetTimer" || event.call == "KillTimer") && event.t >= 5500) {
        timers.push_back(Render(event, true));
      }
    }
    EXPECT_EQ(timers, c.timers);
    const std::vector<TraceEvent> boxes = w.sim.Calls("MessageBox");
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].GetText("text"), c.box);
    EXPECT_EQ(boxes[0].t, 8500u);
    // Only the polls of the \VIDEO product: the posted message polled nothing.
    EXPECT_EQ(w.sim.Calls("GetInstanceData").size(), 5u);
    EXPECT_EQ(w.sim.started().size(), c.companion_started ? 2u : 1u);
    EXPECT_EQ(w.sim.Calls("ExitWindows").size(), 1u);
  }
}

// A timer message posted while the companion's control file shows its box
// must not poll the ended \VIDEO product: that would restore and end the
// session under the relaunch that is still to come.
TEST(LauncherLaunch, TimerMessageDuringTheCompanionsControlFileBox) {
  SimWorld w;
  w.disc.Product("VIDEO", "Video", "c:\\VIDEO\\PLAY.EXE");
  w.Write("D/VIDEO/PLAY.EXE", "MZ");
  // With the graphics argument in place of "g", the command no longer fits.
  w.disc.Product("VIDPLAY", "Player", "c:\\VIDPg\\RUN.EXE " + std::string(110, 'X'));
  w.sim.ProductLives("PLAY.EXE", 900);
  w.sim.SetBoxHold(1000);
  TLauncherApp app(LAUNCHER_APP_NAME, 1, 0, "D:\\VIDEO C VGA456789 SB", SW_SHOWNORMAL);
  w.sim.At(7800, [&] { PostMessage(app.MainWindow->HWindow, WM_TIMER, 1, 0); });
  app.Run();

  std::vector<std::string> boxes;
  for (const TraceEvent& box : w.sim.Calls("MessageBox")) boxes.push_back(box.GetText("text"));
  EXPECT_EQ(boxes, std::vector<std::string>{"Error:  Product Command Line Too Long"});
  EXPECT_EQ(w.sim.Calls("GetInstanceData").size(), 5u);
  EXPECT_EQ(w.sim.started().size(), 1u);
  EXPECT_EQ(w.sim.Calls("ExitWindows").size(), 1u);
}

// The pause of the chain handles no messages: a close posted during it is
// handled only once the companion has been started.
TEST_F(LauncherTest, ChainPauseHandlesNoMessages) {
  Product("VIDEO", "Video", "c:\\VIDEO\\PLAY.EXE", "PLAY.EXE");
  Product("VIDPLAY", "Player", "c:\\VIDPLAY\\PLAYER.EXE", "PLAYER.EXE");
  world.sim.ProductLives("PLAY.EXE", 900);
  world.sim.ProductLives("PLAYER.EXE", 900);
  RunApp("D:\\VIDEO C", [&](TLauncherApp& app) {
    world.sim.At(6500, [&] { PostMessage(app.MainWindow->HWindow, WM_CLOSE, 0, 0); });
  });
  EXPECT_EQ(Trace({"WinExec", "ExitWindows"}, true),
            (std::vector<std::string>{
                "4500 WinExec cmd=\"D:\\VIDEO\\PLAY.EXE\" show=1 result=33",
                "7500 WinExec cmd=\"D:\\VIDPLAY\\PLAYER.EXE\" show=1 result=34",
            }));
}

// Only "\VIDEO" exactly starts the chain.
TEST(LauncherLaunch, NoChainUnlessExactlyVideo) {
  for (const char* dir : {"video", "VIDEO\\", "VIDEO\\X"}) {
    SCOPED_TRACE(dir);
    SimWorld w;
    const std::string host_dir = std::string(dir) == "VIDEO\\X" ? "VIDEO/X" : "VIDEO";
    w.disc.Product(host_dir, "Video", "c:\\VIDEO\\PLAY.EXE");
    w.disc.Product("VIDPLAY", "Player", "c:\\VIDPLAY\\PLAYER.EXE");
    w.Write("D/VIDEO/PLAY.EXE", "MZ");
    w.Write("D/VIDPLAY/PLAYER.EXE", "MZ");
    w.Run(("D:\\" + std::string(dir) + " C").c_str());
    const std::vector<TraceEvent> execs = w.sim.Calls("WinExec");
    ASSERT_EQ(execs.size(), 1u);
    EXPECT_EQ(execs[0].GetText("cmd"), "D:\\VIDEO\\PLAY.EXE");
    EXPECT_GT(execs[0].GetNum("result"), 32);
    EXPECT_EQ(w.sim.Calls("GetPrivateProfileString").size(), 2u);
    EXPECT_EQ(w.sim.Calls("ExitWindows").size(), 1u);
  }
}

}  // namespace
