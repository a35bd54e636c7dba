// The Windows settings transaction: file copy, placeholder expansion, the
// lines of the settings script and its modification files, and, in whole
// runs on the simulated machine, backup, edit, restore and recovery.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "host/dos.h"
#include "host/dos/file_events.h"
#include "host/platform.h"
#include "host/test_hooks.h"
#include "host/win.h"
#include "launcher/launcher.h"
#include "settings/copy_file.h"
#include "settings/placeholders.h"
#include "settings/script_lines.h"
#include "settings/target_path.h"
#include "tests/support/messages.h"
#include "tests/support/sim_world.h"
#include "tests/support/temp_dir.h"

namespace {

using testing_support::kRecoveryQuestion;
using testing_support::SimWorld;
using testing_support::TempDir;

// ---------------------------------------------------------------------------
// Placeholder expansion

constexpr PlaceholderValues kMachine{'C', 'D', "C:\\WINDOWS"};

// Runs the expansion in a heap buffer of exactly kLineSize bytes, so that the
// sanitizer reports any byte written past it.
std::string Expand(const std::string& line, const PlaceholderValues& values, bool* fits) {
  std::unique_ptr<char[]> buffer(new char[kLineSize]);
  std::memset(buffer.get(), 0x5A, kLineSize);
  std::memcpy(buffer.get(), line.c_str(), line.size() + 1);
  *fits = ExpandPlaceholderText(buffer.get(), values);
  return buffer.get();
}

TEST(Placeholders, ExpandAsWrittenAndNeverRescanInsertedText) {
  const std::string long_dir = "C:\\" + std::string(150, 'W');
  struct Case {
    const char* name;
    std::string line;
    PlaceholderValues values;
    bool fits;
    std::string expected;
  };
  const Case cases[] = {
      {"hd alone", "{cvn_HD}", kMachine, true, "C"},
      {"cd inside text", "A{cvn_CD}B", kMachine, true, "ADB"},
      {"adjacent", "{cvn_HD}{cvn_CD}", kMachine, true, "CD"},
      {"win at start", "{cvn_WIN}\\SYSTEM.INI", kMachine, true, "C:\\WINDOWS\\SYSTEM.INI"},
      {"win after bracket", "[{cvn_WIN}", kMachine, true, "[C:\\WINDOWS"},
      {"brace before placeholder", "{{cvn_HD}", kMachine, true, "{C"},
      {"lower-case suffix", "{cvn_hd}", kMachine, true, "{cvn_hd}"},
      {"upper-case name", "{CVN_HD}", kMachine, true, "{CVN_HD}"},
      {"cut short by the end", "x{cvn_HD", kMachine, true, "x{cvn_HD"},
      {"empty line", "", kMachine, true, ""},
      {"lower-case drive letters", "{cvn_HD}{cvn_CD}", {'c', 'd', "c:\\windows"}, true, "cd"},
      {"placeholder formed by an insertion", "{cvn_{cvn_HD}D}", kMachine, true, "{cvn_CD}"},
      {"placeholder inside the directory",
       "{cvn_WIN}",
       {'C', 'D', "C:\\{cvn_HD}"},
       true,
       "C:\\{cvn_HD}"},
      {"no windows directory", "a{cvn_WIN}b", {'C', 'D', ""}, true, "ab"},
      {"164 characters exactly", std::string(154, 'a') + "{cvn_WIN}", kMachine, true,
       std::string(154, 'a') + "C:\\WINDOWS"},
      {"one character too many", std::string(155, 'a') + "{cvn_WIN}", kMachine, false, ""},
      {"long directory mid-line",
       std::string(20, 'a') + "{cvn_WIN}",
       {'C', 'D', long_dir.c_str()},
       false,
       ""},
      {"directory too long for any line", "{cvn_WIN}", {'C', 'D', nullptr}, false, ""},
      {"unknown directory not needed", "{cvn_HD}", {'C', 'D', nullptr}, true, "C"},
  };
  for (const Case& c : cases) {
    bool fits = false;
    std::string got = Expand(c.line, c.values, &fits);
    EXPECT_EQ(fits, c.fits) << c.name;
    EXPECT_EQ(got, c.expected) << c.name;
  }
}

// ---------------------------------------------------------------------------
// Settings script lines

std::string Entry(char required, char action, const std::string& ini, const std::string& backup) {
  std::string name = ini;
  name.resize(kIniNameLength, ' ');
  return std::string("[W] ") + required + "  " + action + " " + name + " " + backup;
}

TEST(ScriptLines, FixedColumnsAndRefusedNames) {
  struct Case {
    const char* name;
    std::string line;
    EntryKind kind;
    char required;
    std::string ini;     // for kEntry
    std::string backup;  // for kEntry
  };
  const Case cases[] = {
      {"full entry", Entry('M', 'I', "WIN.INI", "WIN.INI") + "\n", EntryKind::kEntry, 'M',
       "WIN.INI      ", "WIN.INI"},
      {"last line, no newline", Entry(' ', 'C', "SYSTEM.INI", "SYS.INI"), EntryKind::kEntry, ' ',
       "SYSTEM.INI   ", "SYS.INI"},
      {"one-character backup name", Entry('M', ' ', "A.INI", "B"), EntryKind::kEntry, 'M',
       "A.INI        ", "B"},
      {"backup name with trailing blanks", Entry('M', ' ', "A.INI", "B.INI  "), EntryKind::kEntry,
       'M', "A.INI        ", "B.INI  "},
      {"lower-case tag", "[w]" + Entry('M', 'I', "WIN.INI", "WIN.INI").substr(3),
       EntryKind::kIgnored, ' ', "", ""},
      {"blank before the tag", " " + Entry('M', 'I', "WIN.INI", "WIN.INI"), EntryKind::kIgnored,
       ' ', "", ""},
      {"comment", "; [W] M  I WIN.INI\n", EntryKind::kIgnored, ' ', "", ""},
      {"empty line", "\n", EntryKind::kIgnored, ' ', "", ""},
      {"tag alone", "[W]\n", EntryKind::kRefused, ' ', "", ""},
      {"ends in the ini name", "[W] M  I WIN.INI\n", EntryKind::kRefused, 'M', "", ""},
      {"ends before the backup name", "[W] M  I WIN.INI       \n", EntryKind::kRefused, 'M', "",
       ""},
      {"backup climbs out", Entry('M', 'I', "WIN.INI", "..\\WIN.INI"), EntryKind::kRefused, 'M', "",
       ""},
      {"backup names a drive", Entry('M', 'I', "WIN.INI", "C:EVIL.INI"), EntryKind::kRefused, 'M',
       "", ""},
      {"backup from the root", Entry(' ', 'I', "WIN.INI", "\\EVIL.INI"), EntryKind::kRefused, ' ',
       "", ""},
      {"backup in a subdirectory", Entry(' ', 'I', "WIN.INI", "SUB/EVIL.INI"), EntryKind::kRefused,
       ' ', "", ""},
      {"backup is dot", Entry(' ', 'I', "WIN.INI", "."), EntryKind::kRefused, ' ', "", ""},
      {"backup is dot dot", Entry(' ', 'I', "WIN.INI", ".. "), EntryKind::kRefused, ' ', "", ""},
      {"backup blanks only", Entry(' ', 'I', "WIN.INI", "   "), EntryKind::kRefused, ' ', "", ""},
      {"ini climbs out", Entry('M', 'I', "..\\WIN.INI", "WIN.INI"), EntryKind::kRefused, 'M', "",
       ""},
      {"ini names a drive", Entry('M', 'I', "C:EVIL.INI", "WIN.INI"), EntryKind::kRefused, 'M', "",
       ""},
      {"ini blanks only", Entry('M', 'I', "", "WIN.INI"), EntryKind::kRefused, 'M', "", ""},
      {"ini is dot dot", Entry('M', 'I', "..", "WIN.INI"), EntryKind::kRefused, 'M', "", ""},
  };
  for (const Case& c : cases) {
    ScriptEntry entry;
    EntryKind kind = ParseScriptLine(c.line.c_str(), &entry);
    EXPECT_EQ(kind, c.kind) << c.name;
    if (kind == EntryKind::kIgnored) continue;
    EXPECT_EQ(entry.backup_required, c.required) << c.name;
    if (kind != EntryKind::kEntry) continue;
    EXPECT_EQ(std::string(entry.ini_name), c.ini) << c.name;
    EXPECT_EQ(std::string(entry.backup_name), c.backup) << c.name;
  }
}

// A refused line must not pick up columns left in the buffer by a longer
// line read before it.
TEST(ScriptLines, ShortLineTakesNothingFromAnEarlierLine) {
  char buffer[kLineSize];
  std::string longer = Entry('M', 'I', "WIN.INI", "WIN.INI");
  std::memcpy(buffer, longer.c_str(), longer.size() + 1);
  std::memcpy(buffer, "[W]    I\n", 10);
  ScriptEntry entry;
  EXPECT_EQ(ParseScriptLine(buffer, &entry), EntryKind::kRefused);
  EXPECT_EQ(entry.ini_name[0], '\0');
  EXPECT_EQ(entry.backup_name[0], '\0');
}

// ---------------------------------------------------------------------------
// Modification file lines

TEST(ModificationLines, KindIsTheFirstByte) {
  EXPECT_EQ(ClassifyModLine("\0abc\n", 5), ModLineKind::kInvalid);
  EXPECT_EQ(ClassifyModLine("[S]\n", 4), ModLineKind::kSection);
  EXPECT_EQ(ClassifyModLine(" [S]\n", 5), ModLineKind::kKey);
  EXPECT_EQ(ClassifyModLine("\n", 1), ModLineKind::kKey);
}

TEST(ModificationLines, SectionLines) {
  const std::string long_dir = "C:\\" + std::string(100, 'W');
  struct Case {
    const char* name;
    std::string line;
    const char* windows_dir;
    bool usable;
    std::string section;  // for usable ones
  };
  const Case cases[] = {
      {"plain", "[S1]\n", "C:\\WINDOWS", true, "S1"},
      {"last bracket wins", "[S1]x]\n", "C:\\WINDOWS", true, "S1]x"},
      {"empty name", "[]\n", "C:\\WINDOWS", true, ""},
      {"text after the bracket", "[a] trailing\n", "C:\\WINDOWS", true, "a"},
      {"no closing bracket", "[S1\n", "C:\\WINDOWS", true, "S1\n"},
      {"no closing bracket stays unexpanded", "[{cvn_HD}\n", "C:\\WINDOWS", true, "{cvn_HD}\n"},
      {"bracket alone", "[", "C:\\WINDOWS", true, ""},
      {"expanded", "[{cvn_HD}-{cvn_CD}]\n", "C:\\WINDOWS", true, "C-D"},
      {"windows directory", "[{cvn_WIN}]\n", "C:\\WINDOWS", true, "C:\\WINDOWS"},
      {"127 characters", "[" + std::string(127, 's') + "]\n", "C:\\WINDOWS", true,
       std::string(127, 's')},
      {"128 characters", "[" + std::string(128, 's') + "]\n", "C:\\WINDOWS", false, ""},
      {"128 without bracket, newline included", "[" + std::string(127, 's') + "\n", "C:\\WINDOWS",
       false, ""},
      {"longer than 127 once expanded", "[" + std::string(120, 's') + "{cvn_WIN}]\n", "C:\\WINDOWS",
       false, ""},
      {"expansion does not fit the line", "[" + std::string(60, 's') + "{cvn_WIN}]\n",
       long_dir.c_str(), false, ""},
  };
  for (const Case& c : cases) {
    char line[kLineSize];
    std::memcpy(line, c.line.c_str(), c.line.size() + 1);
    char section[kSectionSize];
    std::strcpy(section, "previous");
    PlaceholderValues values{'C', 'D', c.windows_dir};
    bool usable =
        ReadSectionLine(line, section, [&](char* text) { ExpandPlaceholderText(text, values); });
    EXPECT_EQ(usable, c.usable) << c.name;
    if (c.usable) {
      EXPECT_EQ(std::string(section), c.section) << c.name;
    }
  }
}

TEST(ModificationLines, KeyLines) {
  struct Case {
    std::string line;
    std::string key;  // after expansion
    std::string value;
  };
  const Case cases[] = {
      {"KEY=VALUE\n", "KEY", "VALUE\n"},
      {"A=B=C\n", "A", "B=C\n"},
      {"KEY=\n", "KEY", "\n"},
      {"KEY\n", "KEY", ""},
      {"KEY", "KE", ""},
      {"K=", "K", ""},
      {"=VALUE\n", "", "VALUE\n"},
      {"=", "", ""},
      {"\n", "", ""},
      {"; note\n", "; note", ""},
      {"{cvn_HD}KEY={cvn_CD}:\\X\n", "CKEY", "{cvn_CD}:\\X\n"},
      {std::string(10 * 9, ' ') + "=1\n", std::string(90, ' '), "1\n"},
  };
  for (const Case& c : cases) {
    char key[kLineSize];
    char value[kLineSize];
    SplitKeyLine(c.line.c_str(), key, value);
    ExpandPlaceholderText(key, kMachine);
    EXPECT_EQ(std::string(key), c.key) << "line: " << c.line;
    EXPECT_EQ(std::string(value), c.value) << "line: " << c.line;
  }
}

// ---------------------------------------------------------------------------
// The target path: where the backup, the edit and the restore find a live
// INI file. A path that does not fit is refused whole, never cut.

TEST(TargetPath, TheWindowsDirectoryAndTheNameOrNothing) {
  const auto dir_of = [](size_t length) { return "C:\\" + std::string(length - 3, 'W'); };
  struct Case {
    const char* name;
    std::string windows_dir;
    std::string file;
    bool fits;
  };
  const Case cases[] = {
      {"plain", "C:\\WINDOWS", "WIN.INI", true},
      {"the 13 columns with their blanks", "C:\\WINDOWS", "WIN.INI      ", true},
      {"no Windows directory", "", "WIN.INI", false},
      {"113 and 13 columns: 127 characters", dir_of(113), "WIN.INI      ", true},
      {"114 and 13 columns: one too many", dir_of(114), "WIN.INI      ", false},
      {"125, a short name: 127 characters", dir_of(125), "A", true},
      {"126, a short name: one too many", dir_of(126), "A", false},
      {"127: more than GetWindowsDirectory is given", dir_of(127), "A", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SimWorld world;
    host::StartWindows(world.sim, c.windows_dir.c_str());
    char target[kScratchSize];
    std::memset(target, 0x5A, sizeof target);
    EXPECT_EQ(FormatTargetPath(target, c.file.c_str()), c.fits);
    if (c.fits) {
      EXPECT_EQ(std::string(target), c.windows_dir + "/" + c.file);
    }
  }
}

// Only a lookup that found the name, or a directory on its way, missing may
// let the backup pass over a file or the restore skip its removal.
TEST(TargetPath, AFileIsAbsentOnlyWhenItsNameOrItsDirectoryIsMissing) {
  struct Case {
    const char* path;
    bool absent;
  };
  const Case cases[] = {
      {"C:\\WINDOWS\\WIN.INI", false},
      {"c:/windows/win.ini", false},
      {"C:\\WINDOWS\\WIN.INI   ", false},
      {"C:\\WINDOWS\\RDONLY.INI", false},
      {"C:\\WINDOWS", false},
      {"C:\\WINDOWS\\NEW.INI", true},
      {"C:\\NOWHERE\\WIN.INI", true},
      {"C:\\NOWHERE\\DEEPER\\WIN.INI", true},
      {"C:\\WINDOWS\\WIN.INI\\WIN.INI", true},
      // Names no DOS file can have, and a drive that is not there: nothing
      // says a file of that name is missing.
      {"C:\\WINDOWS\\WINDOWS12.INI", false},
      {"C:\\WINDOWS\\*.INI", false},
      {"C:\\WINDOWS\\", false},
      {"Q:\\WIN.INI", false},
  };
  SimWorld world;
  world.Write("C/WINDOWS/WIN.INI", "[windows]\r\n");
  world.Write("C/WINDOWS/RDONLY.INI", "");
  world.dir.SetReadOnly("C/WINDOWS/RDONLY.INI");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(FileAbsent(c.path), c.absent);
    // A lookup the machine could not answer may hide a live file, whichever
    // lookup of the walk it was.
    bool walked = false;  // each lookup of the walk has failed once
    for (int nth = 1; nth < 100 && !walked; ++nth) {
      dos::FailLookupAt(*world.fs, nth);
      const bool absent = FileAbsent(c.path);
      walked = dos::LookupFaultPending(*world.fs);
      dos::FailLookupAt(*world.fs, 0);
      if (!walked) {
        EXPECT_FALSE(absent) << "lookup " << nth << " failed";
      }
    }
    EXPECT_TRUE(walked);
  }
}

// ---------------------------------------------------------------------------
// CopyFile

// Every byte value, line ends and 0x1A included: the copy is binary.
std::string Bytes(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + 3) % 256);
  return s;
}

class CopyFileTest : public ::testing::Test {
 protected:
  CopyFileTest() {
    dir_.MakeDir("C/WINDOWS");
    fs_ = std::make_unique<dos::FileSystem>(std::map<char, std::string>{{'C', dir_.Host("C")}});
    dos::Use(fs_.get());
  }
  ~CopyFileTest() override { dos::Use(nullptr); }

  // The names in C:\WINDOWS, as the host holds them: a copy that failed
  // must not leave its half-made file behind either.
  std::vector<std::string> Listing() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir_.Host("C/WINDOWS"))) {
      names.push_back(e.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  TempDir dir_;
  std::unique_ptr<dos::FileSystem> fs_;
};

TEST_F(CopyFileTest, CopiesExactlyWhateverTheDestinationHeld) {
  for (size_t size : {0, 1, 255, 256, 257, 512, 513, 3000}) {
    for (bool dest_exists : {false, true}) {
      SCOPED_TRACE(testing::Message() << size << " bytes, destination exists: " << dest_exists);
      dir_.Write("C/WINDOWS/SRC.INI", Bytes(size));
      if (dest_exists) dir_.Write("C/WINDOWS/DST.INI", std::string(5000, 'x'));
      EXPECT_EQ(CopyFile("C:\\WINDOWS\\SRC.INI", "C:/WINDOWS/DST.INI"), kCopyDone);
      EXPECT_EQ(dir_.Read("C/WINDOWS/DST.INI"), Bytes(size));
      EXPECT_EQ(Listing(), (std::vector<std::string>{"DST.INI", "SRC.INI"}));
      std::filesystem::remove(dir_.Host("C/WINDOWS/DST.INI"));
    }
  }
}

TEST_F(CopyFileTest, MissingSourceChangesNothing) {
  dir_.Write("C/WINDOWS/DST.INI", "kept");
  EXPECT_EQ(CopyFile("C:\\WINDOWS\\NONE.INI", "C:\\WINDOWS\\DST.INI"), kCopyNoSource);
  EXPECT_EQ(CopyFile("C:\\WINDOWS\\NONE.INI", "C:\\WINDOWS\\NEW.INI"), kCopyNoSource);
  EXPECT_EQ(dir_.Read("C/WINDOWS/DST.INI"), "kept");
  EXPECT_EQ(Listing(), (std::vector<std::string>{"DST.INI"}));
}

TEST_F(CopyFileTest, DestinationThatCannotBeCreated) {
  dir_.Write("C/WINDOWS/SRC.INI", Bytes(600));
  dir_.Write("C/WINDOWS/RO.INI", "read-only");
  dir_.SetReadOnly("C/WINDOWS/RO.INI");
  EXPECT_EQ(CopyFile("C:\\WINDOWS\\SRC.INI", "C:\\WINDOWS\\RO.INI"), kCopyNoDest);
  EXPECT_EQ(dir_.Read("C/WINDOWS/RO.INI"), "read-only");
  EXPECT_EQ(CopyFile("C:\\WINDOWS\\SRC.INI", "C:\\NODIR\\X.INI"), kCopyNoDest);
  EXPECT_FALSE(dir_.Exists("C/NODIR"));
  EXPECT_EQ(Listing(), (std::vector<std::string>{"RO.INI", "SRC.INI"}));
}

// A full disk or a failing read half-way used to leave the destination
// emptied or cut; it must stay exactly as it was, or stay absent.
TEST_F(CopyFileTest, BrokenCopyLeavesTheDestinationAsItWas) {
  struct Case {
    const char* name;
    void (*fault)(dos::FileSystem&, long long);
    long long after;
  };
  const Case cases[] = {
      {"disk full in the second block", &dos::FailWritesAfter, 300},
      {"disk full at once", &dos::FailWritesAfter, 0},
      {"read fails in the third block", &dos::FailReadsAfter, 600},
  };
  for (const Case& c : cases) {
    for (bool dest_exists : {true, false}) {
      SCOPED_TRACE(testing::Message() << c.name << ", destination exists: " << dest_exists);
      dir_.Write("C/WINDOWS/SRC.INI", Bytes(1000));
      if (dest_exists) dir_.Write("C/WINDOWS/DST.INI", "[user]\r\nkeep=this\r\n");
      c.fault(*fs_, c.after);
      EXPECT_EQ(CopyFile("C:\\WINDOWS\\SRC.INI", "C:\\WINDOWS\\DST.INI"), kCopyBroken);
      dos::FailWritesAfter(*fs_, -1);
      dos::FailReadsAfter(*fs_, -1);
      EXPECT_EQ(dir_.Exists("C/WINDOWS/DST.INI"), dest_exists);
      if (dest_exists) {
        EXPECT_EQ(dir_.Read("C/WINDOWS/DST.INI"), "[user]\r\nkeep=this\r\n");
      }
      EXPECT_EQ(Listing().size(), dest_exists ? 2u : 1u);
      std::filesystem::remove(dir_.Host("C/WINDOWS/DST.INI"));
    }
  }
}

// The copy counts only once it is on the disk: the new file before it takes
// the destination's name, the directory entry after.
TEST_F(CopyFileTest, TheCopyIsOnTheDiskBeforeItCounts) {
  struct Case {
    const char* name;
    int fail_sync;  // 1: the file's sync fails, 2: the directory's, 0: none
    int result;
    std::string after;
  };
  const Case cases[] = {
      {"both synced", 0, kCopyDone, Bytes(300)},
      {"the file's sync fails", 1, kCopyBroken, "old"},
      {"the directory's sync fails", 2, kCopyBroken, Bytes(300)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dir_.Write("C/WINDOWS/SRC.INI", Bytes(300));
    dir_.Write("C/WINDOWS/DST.INI", "old");
    std::vector<std::string> seen;  // what was synced, and the destination then
    dos::HostServices services;
    services.sync = [&](const std::string& path) {
      const std::filesystem::path p(path);
      std::string what = path;
      if (p == std::filesystem::path(dir_.Host("C/WINDOWS"))) {
        what = "directory";
      } else if (p.parent_path() == dir_.Host("C/WINDOWS") &&
                 dir_.Read("C/WINDOWS/" + p.filename().string()) == Bytes(300)) {
        what = "the whole copy";
      }
      seen.push_back(what + ", destination " +
                     (dir_.Read("C/WINDOWS/DST.INI") == "old" ? "old" : "new"));
      return static_cast<int>(seen.size()) != c.fail_sync;
    };
    fs_->SetServices(services);
    EXPECT_EQ(CopyFile("C:\\WINDOWS\\SRC.INI", "C:\\WINDOWS\\DST.INI"), c.result);
    fs_->SetServices({});
    std::vector<std::string> expected{"the whole copy, destination old"};
    if (c.fail_sync != 1) expected.push_back("directory, destination new");
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(dir_.Read("C/WINDOWS/DST.INI"), c.after);
    EXPECT_EQ(Listing(), (std::vector<std::string>{"DST.INI", "SRC.INI"}));
  }
}

// Truncating the destination first would empty a file copied onto itself.
TEST_F(CopyFileTest, OntoItselfLeavesTheFileIntact) {
  dir_.Write("C/WINDOWS/WIN.INI", Bytes(700));
  EXPECT_EQ(CopyFile("C:\\WINDOWS\\WIN.INI", "c:/windows/win.ini"), kCopyDone);
  EXPECT_EQ(dir_.Read("C/WINDOWS/WIN.INI"), Bytes(700));
  EXPECT_EQ(Listing(), (std::vector<std::string>{"WIN.INI"}));
}

// ---------------------------------------------------------------------------
// Whole runs

constexpr char kCommandLine[] = "D:\\DEMO C VGA SB";
constexpr char kRestoreFailed[] = "Error:  Cannot Restore INI Files";

constexpr char kWinIni[] =
    "; the user's own settings\r\n"
    "[windows]\r\n"
    "load=clock.exe\r\n"
    "\r\n"
    "[Desktop]\r\n"
    "Wallpaper = user.bmp\r\n";
constexpr char kSystemIni[] = "[boot]\r\nshell=progman.exe\r\n";

struct Box {
  std::string owner, text, caption;
  long long style;
  bool operator==(const Box&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Box& b) {
  return out << "{" << b.owner << ", \"" << b.text << "\", \"" << b.caption << "\", " << b.style
             << "}";
}

struct Write {
  std::string section, key, value;
  bool operator==(const Write&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Write& w) {
  return out << "{[" << w.section << "] \"" << w.key << "\" = \"" << w.value << "\"}";
}

// The simulated world with the demo disc: the product D:\DEMO\RUN.EXE, the
// script directory \LNCHTMP\SCRIPTS on the CD, WIN.INI and SYSTEM.INI in
// C:\WINDOWS; and what its runs showed, wrote and left on the drives.
class DemoDiscWorld {
 public:
  DemoDiscWorld() {
    world_.disc.Product("DEMO", "Demo", "c:\\DEMO\\RUN.EXE h g s");
    world_.Write("D/DEMO/RUN.EXE", "MZ");
    world_.Write("C/WINDOWS/WIN.INI", kWinIni);
    world_.Write("C/WINDOWS/SYSTEM.INI", kSystemIni);
  }

  // The product's script and its presence file under the script directory.
  void Script(const std::string& text, const std::string& product_dir = "DEMO") {
    world_.disc.Script(product_dir, text);
  }
  void ModFile(const std::string& name, const std::string& text) {
    world_.disc.ScriptFile(name, text);
  }
  // `action` runs while the product runs, after the script has been applied.
  void WhileRunning(std::function<void()> action, const std::string& program = "RUN.EXE") {
    world_.sim.ProductLives(program, 1000, std::move(action));
  }

  void Run(const char* cmd_line = kCommandLine) { world_.Run(cmd_line); }
  // A later start on the same disks: a fresh Windows session.
  void RunAgain(const char* cmd_line = kCommandLine) {
    host::StartWindows(world_.sim, "C:\\WINDOWS");
    world_.Run(cmd_line);
  }

  std::vector<Box> Boxes() const {
    std::vector<Box> boxes;
    for (const auto& e : world_.sim.Calls("MessageBox")) {
      boxes.push_back(
          {e.GetText("owner"), e.GetText("text"), e.GetText("caption"), e.GetNum("style")});
    }
    return boxes;
  }
  std::vector<Write> Writes() const {
    std::vector<Write> writes;
    for (const auto& e : world_.sim.Calls("WritePrivateProfileString")) {
      writes.push_back({e.GetText("section"), e.GetText("key"), e.GetText("value")});
    }
    return writes;
  }
  size_t Started() const { return world_.sim.started().size(); }
  size_t ExitWindowsCalls() const { return world_.sim.Calls("ExitWindows").size(); }
  // The return code of each ExitWindows call: the run's exit status.
  std::vector<long long> ExitCodes() const {
    std::vector<long long> codes;
    for (const auto& e : world_.sim.Calls("ExitWindows")) codes.push_back(e.GetNum("code"));
    return codes;
  }

  // Every file below the drives with its content.
  std::map<std::string, std::string> Files() const {
    std::map<std::string, std::string> files;
    const std::filesystem::path root = world_.dir.path();
    for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
      std::error_code ec;
      if (!e.is_regular_file(ec)) continue;
      std::string rel = std::filesystem::relative(e.path(), root).string();
      files[rel] = world_.Read(rel);
    }
    return files;
  }
  // The backups left in the work directory.
  std::vector<std::string> Backups() const {
    std::vector<std::string> names;
    for (const auto& [rel, content] : Files()) {
      if (rel.rfind("C/LNCHTMP/", 0) == 0 && rel.size() > 4 && rel.substr(rel.size() - 4) == ".INI")
        names.push_back(rel.substr(10));
    }
    return names;
  }

  SimWorld& world() { return world_; }
  const SimWorld& world() const { return world_; }

 private:
  SimWorld world_;
};

Box ErrorBox(const char* text, const char* caption = "Error", const char* owner = "window") {
  return Box{owner, text, caption, MB_ICONEXCLAMATION};
}

TEST(ScriptRun, BacksUpEditsAndPutsBackByteForByte) {
  DemoDiscWorld m;
  const std::string script = "; demo settings\r\n" + Entry('M', 'I', "WIN.INI", "WIN.INI") +
                             "\r\n" + Entry(' ', 'I', "SYSTEM.INI", "SYSTEM.INI") + "\r\n";
  m.Script(script);
  m.ModFile("WIN.INI",
            "[Desktop]\r\n"
            "Wallpaper={cvn_CD}:\\DEMO\\{cvn_HD}.BMP\r\n"
            "[{cvn_WIN}]\r\n"
            "Path{cvn_HD}=x\r\n");
  // The first key goes into the section the previous file named last.
  m.ModFile("SYSTEM.INI", "Carried=yes\r\n[boot]\r\nshell=demo.exe\r\n");
  bool ran = false;
  m.WhileRunning([&] {
    ran = true;
    EXPECT_EQ(m.world().Read("C/LNCHTMP/WIN.INI"), kWinIni);
    EXPECT_EQ(m.world().Read("C/LNCHTMP/SYSTEM.INI"), kSystemIni);
    EXPECT_EQ(m.world().Read("C/LNCHTMP/CVNWIN.INI"), script);
    // The value went in as written, placeholders and all.
    EXPECT_NE(
        m.world().Read("C/WINDOWS/WIN.INI").find("Wallpaper={cvn_CD}:\\DEMO\\{cvn_HD}.BMP\r\n"),
        std::string::npos);
    EXPECT_NE(m.world().Read("C/WINDOWS/SYSTEM.INI").find("shell=demo.exe\r\n"), std::string::npos);
  });
  m.Run();

  EXPECT_TRUE(ran);
  EXPECT_EQ(m.Writes(), (std::vector<Write>{
                            {"Desktop", "Wallpaper", "{cvn_CD}:\\DEMO\\{cvn_HD}.BMP\n"},
                            {"C:\\WINDOWS", "PathC", "x\n"},
                            {"C:\\WINDOWS", "Carried", "yes\n"},
                            {"boot", "shell", "demo.exe\n"},
                        }));
  for (const auto& e : m.world().sim.Calls("WritePrivateProfileString")) {
    EXPECT_EQ(e.GetText("file").substr(0, 11), "C:\\WINDOWS/");
  }
  EXPECT_EQ(m.Boxes(), std::vector<Box>{});
  EXPECT_EQ(m.world().Read("C/WINDOWS/WIN.INI"), kWinIni);
  EXPECT_EQ(m.world().Read("C/WINDOWS/SYSTEM.INI"), kSystemIni);
  EXPECT_EQ(m.Backups(), std::vector<std::string>{});
  // The script's copy in the work directory is restored like any backup.
  EXPECT_EQ(m.world().Read("C/WINDOWS/CVNWIN.INI"), script);
  EXPECT_EQ(m.ExitCodes(), std::vector<long long>{kExitDone});
}

// Mend: nothing was put on the disk. Each backup, and its directory entry,
// is there before the file it saves is edited, and a restored file is there
// before its backup goes, so a power cut leaves the original or a backup of
// it. The edits themselves are not synced: the restore undoes their loss.
TEST(ScriptRun, BackupsAndRestoredFilesReachTheDiskFirst) {
  DemoDiscWorld m;
  m.Script(Entry('M', 'I', "WIN.INI", "WIN.INI") + "\n");
  m.ModFile("WIN.INI", "[Desktop]\nWallpaper=demo.bmp\n");
  const auto state = [&m](const std::string& path) {
    const std::filesystem::path p(path);
    std::string what = std::filesystem::relative(p, m.world().dir.path()).string();
    if (p.filename().string()[0] == '.') what = p.parent_path().filename().string() + " new file";
    const auto content = [&m](const std::string& rel) {
      if (!m.world().Exists(rel)) return "none";
      return m.world().Read(rel) == kWinIni ? "original" : "edited";
    };
    return what + ": edits " + std::to_string(m.Writes().size()) + ", WIN.INI " +
           content("C/WINDOWS/WIN.INI") + ", backup " + content("C/LNCHTMP/WIN.INI");
  };
  std::vector<std::string> seen;
  dos::HostServices services;
  services.sync = [&](const std::string& path) {
    seen.push_back(state(path));
    return true;
  };
  m.world().fs->SetServices(services);
  m.Run();

  EXPECT_EQ(seen, (std::vector<std::string>{
                      // The copy of the script.
                      "LNCHTMP new file: edits 0, WIN.INI original, backup none",
                      "C/LNCHTMP: edits 0, WIN.INI original, backup none",
                      // The backup of WIN.INI, before its edit.
                      "LNCHTMP new file: edits 0, WIN.INI original, backup none",
                      "C/LNCHTMP: edits 0, WIN.INI original, backup original",
                      // The restore of CVNWIN.INI, then of WIN.INI, each
                      // backup's removal after its file is back.
                      "WINDOWS new file: edits 1, WIN.INI edited, backup original",
                      "C/WINDOWS: edits 1, WIN.INI edited, backup original",
                      "C/LNCHTMP: edits 1, WIN.INI edited, backup original",
                      "WINDOWS new file: edits 1, WIN.INI edited, backup original",
                      "C/WINDOWS: edits 1, WIN.INI original, backup original",
                      "C/LNCHTMP: edits 1, WIN.INI original, backup none",
                  }));
  EXPECT_EQ(m.world().Read("C/WINDOWS/WIN.INI"), kWinIni);
  EXPECT_EQ(m.Backups(), std::vector<std::string>{});
}

TEST(ScriptRun, LineForms) {
  DemoDiscWorld m;
  m.world().Write("C/WINDOWS/A.INI", "a");
  m.world().Write("C/WINDOWS/B.INI", "b");
  m.world().Write("C/WINDOWS/C.INI", "c");
  m.Script("[w]" + Entry('M', 'I', "WIN.INI", "LOWER.INI").substr(3) + "\n" +  // ignored
           " " + Entry('M', 'I', "WIN.INI", "BLANK.INI") + "\n" +              // ignored
           Entry('m', 'I', "NONE.INI", "NONE.INI") + "\n" +  // optional: no backup, no box
           Entry('M', 'c', "A.INI", "A.INI") + "\n" +        // backup only
           Entry('M', 'i', "B.INI", "B.INI") + "\n" +        // backup only
           Entry('M', 'X', "C.INI", "C.INI") + "\n" +        // backup only
           // 200 characters: the last 36 are a line of their own.
           "[W]" + std::string(161, 'x') + Entry(' ', 'I', "SYSTEM.INI", "SYSTEM.INI   ") + "\n");
  m.ModFile("NONE.INI", "[new]\nk=v\n");
  m.ModFile("A.INI", "[a]\nnot=written\n");
  m.ModFile("B.INI", "[b]\nnot=written\n");
  m.ModFile("C.INI", "[c]\nnot=written\n");
  m.ModFile("SYSTEM.INI", "[boot]\nshell=demo.exe\n");
  std::vector<std::string> backups;
  std::string created;
  m.WhileRunning([&] {
    backups = m.Backups();
    created = m.world().Read("C/WINDOWS/NONE.INI");
  });
  m.Run();

  EXPECT_EQ(m.Boxes(), std::vector<Box>{});
  // The file the optional line creates is recorded by an empty backup.
  EXPECT_EQ(backups, (std::vector<std::string>{"A.INI", "B.INI", "C.INI", "CVNWIN.INI", "NONE.INI",
                                               "SYSTEM.INI"}));
  EXPECT_EQ(created, "[new]\r\nk=v\r\n");
  EXPECT_FALSE(m.world().Exists("C/WINDOWS/NONE.INI"));
  EXPECT_EQ(m.Writes(), (std::vector<Write>{{"new", "k", "v\n"}, {"boot", "shell", "demo.exe\n"}}));
  EXPECT_EQ(m.Started(), 1u);
  EXPECT_EQ(m.world().Read("C/WINDOWS/SYSTEM.INI"), kSystemIni);
}

// DOS text rules for both kinds of file: carriage returns go wherever they
// stand, 0x1A ends the file, and a long line arrives in 164-character pieces
// that are lines of their own.
TEST(ScriptRun, TextReading) {
  DemoDiscWorld m;
  m.Script(Entry(' ', 'I', "WIN.INI", "WIN.INI") + "\r\n\x1A" +
           Entry('M', 'I', "SYSTEM.INI", "SYSTEM.INI") + "\r\n");
  m.ModFile("SYSTEM.INI", "[boot]\nnot=written\n");
  const std::string tail(36, 't');
  m.ModFile("WIN.INI",
            "[s\r]\r\n"
            "a=1\r\r\n"
            "b\r=2\n"
            "LONG=" +
                std::string(159, 'x') + tail +
                "\n"
                "c=3\n\x1A"
                "d=4\n");
  std::vector<std::string> backups;
  m.WhileRunning([&] { backups = m.Backups(); });
  m.Run();
  EXPECT_EQ(m.Boxes(), std::vector<Box>{});
  EXPECT_EQ(backups, (std::vector<std::string>{"CVNWIN.INI", "WIN.INI"}));
  EXPECT_EQ(m.Writes(), (std::vector<Write>{{"s", "a", "1\n"},
                                            {"s", "b", "2\n"},
                                            {"s", "LONG", std::string(159, 'x')},
                                            {"s", tail, ""},
                                            {"s", "c", "3\n"}}));
}

// Each failure: its message, whether the product still starts, and what the
// INI files were given.
TEST(ScriptRun, Failures) {
  struct Case {
    const char* name;
    std::function<void(DemoDiscWorld&)> setup;
    std::vector<Box> boxes;
    bool started;
    std::vector<Write> writes;
  };
  const std::string win = Entry('M', 'I', "WIN.INI", "WIN.INI") + "\n";
  const Case cases[] = {
      {"no script under the script directory",
       [](DemoDiscWorld& m) { m.world().Write("D/DEMO/CVNWIN.INI", "[W] M  I WIN.INI"); },
       {},
       true,
       {}},
      {"script missing from the product directory",
       [&](DemoDiscWorld& m) { m.world().Write("D/LNCHTMP/SCRIPTS/CVNWIN.INI", win); },
       {ErrorBox("Cannot Backup SCRIPT File")},
       false,
       {}},
      {"required backup of a missing INI file",
       [](DemoDiscWorld& m) {
         m.Script(Entry('M', 'I', "NONE.INI", "NONE.INI") + "\n");
         m.ModFile("NONE.INI", "[s]\nk=v\n");
       },
       {ErrorBox("Cannot Backup INI Files")},
       false,
       {}},
      {"backup name taken by a directory",
       [&](DemoDiscWorld& m) {
         m.world().dir.MakeDir("C/LNCHTMP/WIN.INI");
         m.Script(win);
         m.ModFile("WIN.INI", "[s]\nk=v\n");
       },
       {ErrorBox("Cannot Backup INI Files")},
       false,
       {}},
      {"required line cut short",
       [](DemoDiscWorld& m) { m.Script("[W] M  I WIN.INI\n"); },
       {ErrorBox("Cannot Backup INI Files")},
       false,
       {}},
      {"optional line cut short",
       [](DemoDiscWorld& m) { m.Script("[W]    I WIN.INI\n"); },
       {},
       true,
       {}},
      {"transfer of a missing file",
       [](DemoDiscWorld& m) {
         m.Script(Entry(' ', 'C', "NONE.INI", "T.INI") + "\n" +
                  Entry(' ', 'I', "SYSTEM.INI", "SYSTEM.INI") + "\n");
         m.ModFile("SYSTEM.INI", "[boot]\nshell=x\n");
       },
       {ErrorBox("Warning: Tempory file transfer ignored")},
       true,
       {{"boot", "shell", "x\n"}}},
      {"line beginning with a zero byte",
       [&](DemoDiscWorld& m) {
         m.Script(win + Entry(' ', 'I', "SYSTEM.INI", "SYSTEM.INI") + "\n");
         m.ModFile("WIN.INI", std::string("[s]\na=1\n\0b=2\nc=3\n", 17));
         m.ModFile("SYSTEM.INI", "[boot]\nshell=x\n");
       },
       {ErrorBox("Error:  Cannot Modify INI File", LAUNCHER_TITLE)},
       false,
       {{"s", "a", "1\n"}}},
      {"required modification file missing",
       [&](DemoDiscWorld& m) { m.Script(win); },
       {ErrorBox("Error:  Cannot Modify INI File", LAUNCHER_TITLE)},
       false,
       {}},
      {"optional modification file missing",
       [](DemoDiscWorld& m) {
         m.Script(Entry(' ', 'I', "WIN.INI", "WIN.INI") + "\n" +
                  Entry(' ', 'I', "SYSTEM.INI", "SYSTEM.INI") + "\n");
         m.ModFile("SYSTEM.INI", "[boot]\nshell=x\n");
       },
       {},
       true,
       {{"boot", "shell", "x\n"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DemoDiscWorld m;
    c.setup(m);
    m.Run();
    EXPECT_EQ(m.Boxes(), c.boxes);
    EXPECT_EQ(m.Started(), c.started ? 1u : 0u);
    EXPECT_EQ(m.Writes(), c.writes);
    EXPECT_EQ(m.ExitCodes(), std::vector<long long>{c.started ? kExitDone : kExitSettingsScript});
  }
}

// Keys go only into a section named exactly: not before the first section
// of a call, not under a name too long for its field, and not with a key or
// section that an expansion would have had to cut.
TEST(ScriptRun, EntriesThatCannotBeNamedExactlyAreNotWritten) {
  DemoDiscWorld m;
  m.Script(Entry(' ', 'I', "WIN.INI", "WIN.INI") + "\n");
  const std::string ten_wins = [] {
    std::string s;
    for (int i = 0; i < 10; ++i) s += "{cvn_WIN}";
    return s;
  }();
  m.ModFile("WIN.INI",
            "before=section\n"
            "[Good]\n"
            "a=1\n"
            "[" +
                std::string(128, 's') +
                "]\n"
                "b=2\n"
                "[" +
                std::string(120, 's') +
                "{cvn_WIN}]\n"
                "c=3\n"
                "[Good2]\n" +
                ten_wins + std::string(70, 'k') +
                "=4\n"
                "e=5\n");
  m.Run();
  EXPECT_EQ(m.Writes(), (std::vector<Write>{{"Good", "a", "1\n"}, {"Good2", "e", "5\n"}}));
  EXPECT_EQ(m.Boxes(), std::vector<Box>{});
}

// Mend: the first backup of a name in a run is the one put back, and only
// this run's memory says which names hold one. A second backup under the
// same name, within one call or in the video chain, used to overwrite the
// original with the edited file when the existing backup could not be
// opened; and a file that a transfer had put there blocked a later backup,
// so that the restore installed the CD's file instead of the user's.
TEST(ScriptRun, TheFirstBackupOfARunWins) {
  const std::string edit = Entry('M', 'I', "WIN.INI", "WIN.INI") + "\n";
  const auto video_chain = [edit](DemoDiscWorld& m) {
    m.world().disc.Product("VIDEO", "Video", "c:\\VIDEO\\V1.EXE");
    m.world().Write("D/VIDEO/V1.EXE", "MZ");
    m.world().disc.Product("VIDPLAY", "Player", "c:\\VIDPLAY\\V2.EXE");
    m.world().Write("D/VIDPLAY/V2.EXE", "MZ");
    m.Script(edit, "VIDEO");
    m.world().Write("D/VIDPLAY/CVNWIN.INI", edit);
    m.ModFile("WIN.INI", "[Desktop]\nWallpaper=video.bmp\n");
  };
  struct Case {
    const char* name;
    std::function<void(DemoDiscWorld&)> setup;
    const char* cmd_line;
    const char* last_program;  // the backup is read while it runs
    std::vector<Box> boxes;
    size_t started;
  };
  const Case cases[] = {
      {"the same backup name twice",
       [edit](DemoDiscWorld& m) {
         m.Script(edit + edit);
         m.ModFile("WIN.INI", "[Desktop]\nWallpaper=demo.bmp\n");
       },
       kCommandLine,
       "RUN.EXE",
       {},
       1},
      {"the video chain", video_chain, "D:\\VIDEO C VGA SB", "V2.EXE", {}, 2},
      {"the video chain, the backup failing to open",
       [video_chain](DemoDiscWorld& m) {
         video_chain(m);
         m.WhileRunning([&m] { dos::FailReadOpensOf(*m.world().fs, "C:\\LNCHTMP\\WIN.INI"); },
                        "V1.EXE");
       },
       "D:\\VIDEO C VGA SB",
       "V2.EXE",
       {},
       2},
      {"a transfer, then a backup of the same name",
       [edit](DemoDiscWorld& m) {
         m.Script(Entry(' ', 'C', "WIN.INI", "WIN.INI") + "\n" + edit);
         m.ModFile("WIN.INI", "[Desktop]\nWallpaper=demo.bmp\n");
       },
       kCommandLine,
       "RUN.EXE",
       {},
       1},
      // The failed transfer left the backup as it was: it still holds one.
      {"a failed transfer, then a backup of the same name",
       [edit](DemoDiscWorld& m) {
         m.Script(edit + Entry(' ', 'C', "NONE.INI", "WIN.INI") + "\n" + edit);
         m.ModFile("WIN.INI", "[Desktop]\nWallpaper=demo.bmp\n");
       },
       kCommandLine,
       "RUN.EXE",
       {ErrorBox("Warning: Tempory file transfer ignored")},
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DemoDiscWorld m;
    c.setup(m);
    std::string backup;
    bool edited = false;
    m.WhileRunning(
        [&] {
          dos::FailReadOpensOf(*m.world().fs, nullptr);
          backup = m.world().Read("C/LNCHTMP/WIN.INI");
          edited = m.world().Read("C/WINDOWS/WIN.INI") != kWinIni;
        },
        c.last_program);
    m.Run(c.cmd_line);
    EXPECT_EQ(m.Started(), c.started);
    EXPECT_EQ(m.Boxes(), c.boxes);
    EXPECT_TRUE(edited);
    EXPECT_EQ(backup, kWinIni);
    EXPECT_EQ(m.world().Read("C/WINDOWS/WIN.INI"), kWinIni);
    EXPECT_EQ(m.Backups(), std::vector<std::string>{});
  }
}

// Mend: a line without "M" whose backup failed still edited the live file,
// and nothing ever undid the edit. Such a line now changes nothing; with
// "M" the launch stops. Only a missing INI file is no failure: the line acts
// on it all the same, and may create it, when an empty backup under the
// file's own name records that the restore is to remove it. Mend: nothing
// removed a file such a line created.
TEST(ScriptRun, NoEditWithoutABackup) {
  struct Case {
    const char* name;
    std::string line;
    std::function<void(DemoDiscWorld&)> fault;
    std::vector<Box> boxes;
    std::vector<Write> writes;
  };
  const auto none = [](DemoDiscWorld&) {};
  const auto directory = [](DemoDiscWorld& m) { m.world().dir.MakeDir("C/LNCHTMP/WIN.INI"); };
  const auto unreadable = [](DemoDiscWorld& m) {
    dos::FailReadOpensOf(*m.world().fs, "C:\\WINDOWS\\WIN.INI");
  };
  const std::vector<Box> refused{ErrorBox("Cannot Backup INI Files")};
  const Case cases[] = {
      {"backup name taken by a directory",
       Entry(' ', 'I', "WIN.INI", "WIN.INI"),
       directory,
       {},
       {}},
      {"the INI file cannot be opened", Entry(' ', 'I', "WIN.INI", "WIN.INI"), unreadable, {}, {}},
      {"backup name without .INI", Entry(' ', 'I', "WIN.INI", "WIN.BAK"), none, {}, {}},
      {"backup name not 8.3", Entry(' ', 'I', "WIN.INI", "WINDOWS12.INI"), none, {}, {}},
      {"transfer to a name without .INI", Entry(' ', 'C', "WIN.INI", "WIN.BAK"), none, {}, {}},
      {"required, taken by a directory",
       Entry('M', 'I', "WIN.INI", "WIN.INI"),
       directory,
       refused,
       {}},
      {"required, without .INI", Entry('M', 'I', "WIN.INI", "WIN.BAK"), none, refused, {}},
      {"required, not 8.3", Entry('M', 'I', "WIN.INI", "WINDOWS12.INI"), none, refused, {}},
      {"missing INI file", Entry(' ', 'I', "NEW.INI", "NEW.INI"), none, {}, {{"new", "k", "v\n"}}},
      // Nothing could record the file's absence: no file is created.
      {"missing INI file, name without .INI", Entry(' ', 'I', "NEW.INI", "NEW.BAK"), none, {}, {}},
      // An empty backup under another name would remove that other file.
      {"missing INI file, backup under another name",
       Entry(' ', 'I', "NEW.INI", "OTHER.INI"),
       none,
       {},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DemoDiscWorld m;
    m.Script(c.line + "\n");
    m.ModFile("WIN.INI", "[Desktop]\nWallpaper=demo.bmp\n");
    m.ModFile("NEW.INI", "[new]\nk=v\n");
    c.fault(m);
    std::string during;
    m.WhileRunning([&] { during = m.world().Read("C/WINDOWS/WIN.INI"); });
    m.Run();
    dos::FailReadOpensOf(*m.world().fs, nullptr);

    const bool launched = c.boxes.empty();
    EXPECT_EQ(m.Boxes(), c.boxes);
    EXPECT_EQ(m.Started(), launched ? 1u : 0u);
    EXPECT_EQ(m.Writes(), c.writes);
    if (launched) {
      EXPECT_EQ(during, kWinIni);
    }
    EXPECT_EQ(m.world().Read("C/WINDOWS/WIN.INI"), kWinIni);
    EXPECT_FALSE(m.world().Exists("C/WINDOWS/NEW.INI"));
    // No file is left that the restore would never find.
    std::vector<std::string> left;
    for (const auto& [rel, content] : m.Files()) {
      if (rel.rfind("C/LNCHTMP/", 0) == 0) left.push_back(rel.substr(10));
    }
    EXPECT_EQ(left, launched ? std::vector<std::string>{} : std::vector<std::string>{"CVNWIN.INI"});
  }
}

TEST(ScriptRun, ATransferStillReplacesTheBackup) {
  DemoDiscWorld m;
  m.Script(Entry('M', ' ', "WIN.INI", "WIN.INI") + "\n" + Entry(' ', 'C', "WIN.INI", "WIN.INI") +
           "\n" + Entry(' ', 'C', "EMPTY.INI", "EMPTY.INI") + "\n");
  m.ModFile("WIN.INI", "[from]\r\nthe=disc\r\n");
  m.ModFile("EMPTY.INI", "");
  m.world().Write("C/WINDOWS/EMPTY.INI", "[x]\r\ny=1\r\n");
  std::string backup;
  bool empty_backup = false;
  m.WhileRunning([&] {
    backup = m.world().Read("C/LNCHTMP/WIN.INI");
    empty_backup =
        m.world().Exists("C/LNCHTMP/EMPTY.INI") && m.world().Read("C/LNCHTMP/EMPTY.INI").empty();
  });
  m.Run();
  EXPECT_EQ(backup, "[from]\r\nthe=disc\r\n");
  EXPECT_TRUE(empty_backup);
  EXPECT_EQ(m.world().Read("C/WINDOWS/WIN.INI"), "[from]\r\nthe=disc\r\n");
  // A zero-length backup removes the file it stands for.
  EXPECT_FALSE(m.world().Exists("C/WINDOWS/EMPTY.INI"));
}

// Mend: a run kept at most 64 backups. The 65th line with "M" stopped the
// launch with 64 files left edited, and later lines without "M" were
// skipped without a word.
TEST(ScriptRun, AnyNumberOfFilesIsBackedUpAndPutBack) {
  DemoDiscWorld m;
  constexpr int kFiles = 150;
  std::string script;
  std::vector<std::string> names;
  for (int i = 0; i < kFiles; ++i) {
    const std::string name = "F" + std::to_string(i) + ".INI";
    names.push_back(name);
    m.world().Write("C/WINDOWS/" + name, "[s]\r\nk=original " + name + "\r\n");
    // Required backups first, then edits whose backups are optional.
    script += Entry(i < kFiles / 2 ? 'M' : ' ', i < kFiles / 2 ? ' ' : 'I', name, name) + "\n";
    m.ModFile(name, "[s]\nk=edited\n");
  }
  m.Script(script);
  size_t backups = 0;
  int edited = 0;
  m.WhileRunning([&] {
    backups = m.Backups().size();
    for (const std::string& name : names) {
      if (m.world().Read("C/WINDOWS/" + name).find("edited") != std::string::npos) ++edited;
    }
  });
  m.Run();

  EXPECT_EQ(m.Boxes(), std::vector<Box>{});
  EXPECT_EQ(m.Started(), 1u);
  EXPECT_EQ(backups, kFiles + 1u);  // and the copy of the script
  EXPECT_EQ(edited, kFiles / 2);
  for (const std::string& name : names) {
    EXPECT_EQ(m.world().Read("C/WINDOWS/" + name), "[s]\r\nk=original " + name + "\r\n") << name;
  }
  EXPECT_EQ(m.Backups(), std::vector<std::string>{});
}

// Mend: names from the disc end up in paths; none may lead a backup, a
// transfer or an edit out of the Windows directory or \LNCHTMP.
TEST(ScriptRun, NamesThatLeaveTheirDirectoryAreRefused) {
  struct Case {
    std::string ini, backup;
  };
  const Case cases[] = {
      {"WIN.INI", "..\\WIN.INI"},  {"WIN.INI", "C:EVIL.INI"},  {"WIN.INI", "\\EVIL.INI"},
      {"WIN.INI", "SUB/EVIL.INI"}, {"..\\WIN.INI", "WIN.INI"}, {"..\\DEMO.INI", "X.INI"},
      {"C:EVIL.INI", "WIN.INI"},   {"/EVIL.INI", "E.INI"},
  };
  for (const Case& c : cases) {
    for (char required : {'M', ' '}) {
      for (char action : {'I', 'C'}) {
        SCOPED_TRACE(testing::Message() << "ini \"" << c.ini << "\", backup \"" << c.backup
                                        << "\", required '" << required << "', action " << action);
        DemoDiscWorld m;
        m.world().dir.MakeDir("C/LNCHTMP/SUB");
        m.world().Write("C/DEMO.INI", "[outside]\r\nx=1\r\n");
        // What the escaping names would read as modification or transfer files.
        m.world().Write("D/LNCHTMP/WIN.INI", "[Evil]\r\nk=v\r\n");
        m.world().Write("D/LNCHTMP/DEMO.INI", "[Evil]\r\nk=v\r\n");
        m.ModFile("EVIL.INI", "[Evil]\r\nk=v\r\n");
        m.Script(Entry(required, action, c.ini, c.backup) + "\n");
        const auto before = m.Files();
        m.Run();

        auto after = m.Files();
        EXPECT_EQ(m.Writes(), std::vector<Write>{});
        if (required == 'M') {
          EXPECT_EQ(m.Boxes(), std::vector<Box>{ErrorBox("Cannot Backup INI Files")});
          // The run ends unrestored: the copy of the script waits for the next start.
          EXPECT_EQ(after.erase("C/LNCHTMP/CVNWIN.INI"), 1u);
        } else {
          EXPECT_EQ(m.Boxes(), std::vector<Box>{});
          // The product ran and the restore put the copy of the script back.
          EXPECT_EQ(after.erase("C/WINDOWS/CVNWIN.INI"), 1u);
        }
        EXPECT_EQ(after, before);
      }
    }
  }
}

// ---------------------------------------------------------------------------
// Restore at the end of a run

TEST(RestoreRun, PutsBackupsBackAndRemovesWhatEmptyOnesStandFor) {
  DemoDiscWorld m;
  const std::string hundred = Bytes(100);
  m.world().Write("C/WINDOWS/A.INI", "changed by the product");
  m.world().Write("C/WINDOWS/Z.INI", "created by the product");
  m.world().Write("C/LNCHTMP/NOTES.TXT", "not a backup");
  m.world().dir.MakeDir("C/LNCHTMP/SUB.INI");
  m.WhileRunning([&] {
    m.world().Write("C/LNCHTMP/A.INI", hundred);
    m.world().Write("C/LNCHTMP/Z.INI", "");
  });
  m.Run();
  EXPECT_EQ(m.world().Read("C/WINDOWS/A.INI"), hundred);
  EXPECT_FALSE(m.world().Exists("C/WINDOWS/Z.INI"));
  EXPECT_EQ(m.Backups(), std::vector<std::string>{});
  EXPECT_EQ(m.world().Read("C/LNCHTMP/NOTES.TXT"), "not a backup");
  EXPECT_TRUE(m.world().Exists("C/LNCHTMP/SUB.INI"));
  EXPECT_EQ(m.Boxes(), std::vector<Box>{});
  // Each file put back or removed is told, in the order handled.
  EXPECT_EQ(
      m.world().sim.progress(),
      (std::vector<std::string>{"put back: C:\\WINDOWS/A.INI",
                                "removed (it did not exist before the run): C:\\WINDOWS/Z.INI"}));
}

// The restore stops at the first failed copy, once, even with its box held
// open over many poll periods; what it did not restore waits for the next
// start, which asks.
TEST(RestoreRun, StopsOnceAtTheFirstFailedCopy) {
  struct Case {
    const char* name;
    std::function<void(DemoDiscWorld&)> fault;  // applied while the product runs
  };
  const Case cases[] = {
      {"read-only target", [](DemoDiscWorld& m) { m.world().dir.SetReadOnly("C/WINDOWS/B.INI"); }},
      {"disk full", [](DemoDiscWorld& m) { dos::FailWritesAfter(*m.world().fs, 150); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DemoDiscWorld m;
    for (const char* name : {"A.INI", "B.INI", "C.INI"}) {
      m.world().Write(std::string("C/WINDOWS/") + name, std::string("edited ") + name);
    }
    m.world().sim.SetBoxHold(1000);
    m.WhileRunning([&] {
      for (const char* name : {"A.INI", "B.INI", "C.INI"}) {
        m.world().Write(std::string("C/LNCHTMP/") + name, std::string(100, name[0]));
      }
      c.fault(m);
    });
    m.Run();
    dos::FailWritesAfter(*m.world().fs, -1);

    EXPECT_EQ(m.Boxes(), std::vector<Box>{ErrorBox(kRestoreFailed, LAUNCHER_TITLE)});
    EXPECT_EQ(m.ExitCodes(), std::vector<long long>{kExitRestoreFailed});
    EXPECT_EQ(m.world().Read("C/WINDOWS/A.INI"), std::string(100, 'A'));
    EXPECT_EQ(m.world().Read("C/WINDOWS/B.INI"), "edited B.INI");
    EXPECT_EQ(m.world().Read("C/WINDOWS/C.INI"), "edited C.INI");
    EXPECT_EQ(m.Backups(), (std::vector<std::string>{"B.INI", "C.INI"}));
    // The box closes (and is traced) a second after the poll that found
    // the product gone: five poll periods in which a tick could restore again.
    const auto polls = m.world().sim.Calls("GetInstanceData");
    ASSERT_FALSE(polls.empty());
    EXPECT_GE(m.world().sim.Calls("MessageBox").at(0).t - polls.back().t, 1000u);

    m.world().sim.QueueAnswers({host::BoxAnswer::kCancel});
    m.RunAgain();
    ASSERT_EQ(m.Boxes().size(), 2u);
    EXPECT_EQ(m.Boxes()[1],
              (Box{"none", kRecoveryQuestion, LAUNCHER_TITLE, MB_YESNOCANCEL | MB_ICONQUESTION}));
  }
}

// Mend: a file that could never be written kept its backup, and every later
// start asked about it, although its bytes had never changed. A backup equal
// byte for byte to its file is now deleted as restored; one that differs
// stays, and the line after the box names the file and what to do.
TEST(RestoreRun, AFileThatCannotBeWrittenIsRestoredWhenItHoldsItsBackup) {
  struct Case {
    const char* name;
    std::function<void(DemoDiscWorld&)> before;  // before the run
    std::function<void(DemoDiscWorld&)> during;  // while the product runs
    bool differs;
  };
  const auto read_only = [](DemoDiscWorld& m) { m.world().dir.SetReadOnly("C/WINDOWS/WIN.INI"); };
  const auto nothing = [](DemoDiscWorld&) {};
  const Case cases[] = {
      {"read-only all along", read_only, nothing, false},
      {"edited, then read-only", nothing,
       [](DemoDiscWorld& m) { m.world().dir.SetReadOnly("C/WINDOWS/WIN.INI"); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DemoDiscWorld m;
    m.Script(Entry(' ', 'I', "WIN.INI", "WIN.INI") + "\n");
    m.ModFile("WIN.INI", "[Desktop]\nWallpaper=demo.bmp\n");
    c.before(m);
    std::vector<std::string> backups;
    m.WhileRunning([&] {
      backups = m.Backups();
      c.during(m);
    });
    m.Run();

    // The backup was taken whether or not the edit could be made.
    EXPECT_EQ(backups, (std::vector<std::string>{"CVNWIN.INI", "WIN.INI"}));
    EXPECT_EQ(m.Started(), 1u);
    if (!c.differs) {
      EXPECT_EQ(m.Boxes(), std::vector<Box>{});
      EXPECT_EQ(m.Backups(), std::vector<std::string>{});
      EXPECT_EQ(m.world().Read("C/WINDOWS/WIN.INI"), kWinIni);
      m.RunAgain();
      EXPECT_EQ(m.Boxes(), std::vector<Box>{});  // no question at the next start
      continue;
    }
    EXPECT_EQ(m.Boxes(), std::vector<Box>{ErrorBox(kRestoreFailed, LAUNCHER_TITLE)});
    EXPECT_EQ(m.Backups(), std::vector<std::string>{"WIN.INI"});
    EXPECT_EQ(m.world().Read("C/LNCHTMP/WIN.INI"), kWinIni);
    ASSERT_EQ(m.world().sim.box_faults().size(), 1u);
    EXPECT_EQ(m.world().sim.box_faults()[0].rfind(
                  "C:\\WINDOWS/WIN.INI was not put back; its saved copy C:\\LNCHTMP/WIN.INI "
                  "stays, and the next start offers it again once the file can be written: file "
                  "C:\\WINDOWS\\WIN.INI is read-only (host path " +
                      m.world().dir.Host("C/WINDOWS/WIN.INI") +
                      " has no write permission for its owner): make it writable with chmod u+w",
                  0),
              0u)
        << m.world().sim.box_faults()[0];
  }
}

// The recovery's Yes likewise: a saved copy equal to a file that cannot be
// written is done with; one that differs stays, and is named.
TEST(RecoveryRun, ASavedCopyEqualToAFileThatCannotBeWrittenIsDoneWith) {
  for (const bool differs : {false, true}) {
    SCOPED_TRACE(differs ? "differs" : "equal");
    DemoDiscWorld m;
    m.world().Write("C/LNCHTMP/WIN.INI", differs ? "[windows]\r\nload=old\r\n" : kWinIni);
    m.world().dir.SetReadOnly("C/WINDOWS/WIN.INI");
    m.world().sim.QueueAnswers({host::BoxAnswer::kYes});
    m.Run();
    const Box question{"none", kRecoveryQuestion, LAUNCHER_TITLE, MB_YESNOCANCEL | MB_ICONQUESTION};
    if (!differs) {
      EXPECT_EQ(m.Boxes(), std::vector<Box>{question});
      EXPECT_EQ(m.Backups(), std::vector<std::string>{});
      continue;
    }
    // The end of the run tries once more and fails the same way.
    EXPECT_EQ(m.Boxes(),
              (std::vector<Box>{question, ErrorBox(kRestoreFailed, LAUNCHER_TITLE, "none"),
                                ErrorBox(kRestoreFailed, LAUNCHER_TITLE)}));
    EXPECT_EQ(m.Backups(), std::vector<std::string>{"WIN.INI"});
    ASSERT_EQ(m.world().sim.box_faults().size(), 3u);
    EXPECT_EQ(
        m.world().sim.box_faults()[1].rfind(
            "C:\\WINDOWS/WIN.INI was not put back; its saved copy C:\\LNCHTMP/WIN.INI stays", 0),
        0u)
        << m.world().sim.box_faults()[1];
  }
}

// An entry of the work directory whose status cannot be read: the search
// meets an I/O error there.
void UnreadableEntry(DemoDiscWorld& m, const std::string& name) {
  std::filesystem::create_symlink(name, m.world().dir.Host("C/LNCHTMP/" + name));
}

bool EntryThere(const DemoDiscWorld& m, const std::string& name) {
  return std::filesystem::is_symlink(m.world().dir.Host("C/LNCHTMP/" + name));
}

// Mend: a restore that could not finish used to end the run like a success.
// It now says so, and keeps every backup whose file it did not put back: an
// empty backup goes only once its file is gone, and a search that met an
// I/O error leaves what it did not deliver.
TEST(RestoreRun, AnUnfinishedRestoreSaysSoAndKeepsTheBackups) {
  const std::string hundred = Bytes(100);
  struct Case {
    const char* name;
    std::function<void(DemoDiscWorld&)> during;  // while the product runs
    std::vector<std::string> kept;
    std::string z_ini;  // C:\WINDOWS\Z.INI afterwards
    std::string note;   // how the line after the box begins
  };
  const Case cases[] = {
      {"an I/O error in the search",
       [](DemoDiscWorld& m) {
         m.world().Write("C/LNCHTMP/Z.INI", "");
         UnreadableEntry(m, "LOOP.INI");
       },
       {},
       "",
       ""},
      {"an empty backup whose file cannot be removed",
       [](DemoDiscWorld& m) {
         m.world().Write("C/LNCHTMP/Z.INI", "");
         m.world().dir.SetReadOnly("C/WINDOWS/Z.INI");
       },
       {"Z.INI"},
       "made by the product",
       "C:\\WINDOWS/Z.INI could not be removed as its empty saved copy C:\\LNCHTMP/Z.INI asks; "
       "that copy stays"},
      {"a backup that cannot be deleted once its file is back",
       [](DemoDiscWorld& m) { m.world().dir.SetReadOnly("C/LNCHTMP/A.INI"); },
       {"A.INI"},
       "made by the product",
       // Mend: nothing said which backup was left.
       "C:\\WINDOWS/A.INI is back, but its saved copy C:\\LNCHTMP/A.INI could not be deleted: "
       "delete it, or the next start offers to put it back again over the file as it is then"},
      {"an empty backup whose file's removal did not reach the disk",
       [](DemoDiscWorld& m) {
         m.world().Write("C/LNCHTMP/Z.INI", "");
         dos::HostServices services;
         services.sync = [&m](const std::string& path) {
           return path != m.world().dir.Host("C/WINDOWS") || m.world().Exists("C/WINDOWS/Z.INI");
         };
         m.world().fs->SetServices(services);
       },
       {"Z.INI"},
       "",
       "C:\\WINDOWS/Z.INI could not be removed as its empty saved copy"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DemoDiscWorld m;
    m.world().Write("C/WINDOWS/A.INI", "edited");
    m.world().Write("C/WINDOWS/Z.INI", "made by the product");
    m.WhileRunning([&] {
      m.world().Write("C/LNCHTMP/A.INI", hundred);
      c.during(m);
    });
    m.Run();

    EXPECT_EQ(m.Boxes(), std::vector<Box>{ErrorBox(kRestoreFailed, LAUNCHER_TITLE)});
    EXPECT_EQ(m.ExitCodes(), std::vector<long long>{kExitRestoreFailed});
    EXPECT_EQ(m.world().Read("C/WINDOWS/A.INI"), hundred);
    EXPECT_EQ(m.Backups(), c.kept);
    ASSERT_EQ(m.world().sim.box_faults().size(), 1u);
    EXPECT_EQ(m.world().sim.box_faults()[0].substr(0, c.note.size()), c.note);
    EXPECT_EQ(m.world().Exists("C/WINDOWS/Z.INI"), !c.z_ini.empty());
    if (!c.z_ini.empty()) {
      EXPECT_EQ(m.world().Read("C/WINDOWS/Z.INI"), c.z_ini);
    }
  }
}

// An observer of the files (the Wine prefix's registry, which follows
// WIN.INI) that cannot follow the copy back of one file, or the deletion of
// one that an empty backup stands for.
class RefusingObserver : public host::FileEvents {
 public:
  explicit RefusingObserver(std::string suffix) : suffix_(std::move(suffix)) {
    host::SetFileEvents(this);
  }
  ~RefusingObserver() override { host::SetFileEvents(nullptr); }
  bool refuse = true;

  bool Replaced(const std::string& path, const std::string&) override { return Follows(path); }
  bool Removing(const std::string& path, uintmax_t) override { return Follows(path); }
  void ProfileWritten(const std::string&, const char*, const char*, std::string_view) override {}

 private:
  bool Follows(const std::string& path) const {
    return !(refuse && path.size() >= suffix_.size() &&
             path.compare(path.size() - suffix_.size(), suffix_.size(), suffix_) == 0);
  }
  std::string suffix_;
};

// Mend: what kept something in step with a restored file (the registry
// values behind WIN.INI under Wine) was lost when it could not be put back,
// because the restore then deleted the backup. The restore now fails there
// and keeps the backup, and the next start's Yes tries again.
TEST(RestoreRun, WhatAnObserverCannotFollowKeepsTheBackup) {
  struct Case {
    const char* name;
    const char* file;    // below C:\WINDOWS and C:\LNCHTMP
    const char* backup;  // its content
  };
  const Case cases[] = {
      {"a copy back", "A.INI", "original A"},
      {"the deletion an empty backup stands for", "Z.INI", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DemoDiscWorld m;
    const std::string live = std::string("C/WINDOWS/") + c.file;
    const std::string backup = std::string("C/LNCHTMP/") + c.file;
    m.world().Write(live, "edited");
    RefusingObserver observer(std::string("/WINDOWS/") + c.file);
    m.WhileRunning([&] { m.world().Write(backup, c.backup); });
    m.Run();

    EXPECT_EQ(m.Boxes(), std::vector<Box>{ErrorBox(kRestoreFailed, LAUNCHER_TITLE)});
    EXPECT_EQ(m.Backups(), std::vector<std::string>{c.file});
    EXPECT_EQ(m.world().Read(backup), c.backup);

    observer.refuse = false;
    m.world().sim.QueueAnswers({host::BoxAnswer::kYes});
    m.RunAgain();
    ASSERT_GE(m.Boxes().size(), 2u);
    EXPECT_EQ(m.Boxes()[1].text, kRecoveryQuestion);
    EXPECT_EQ(m.Backups(), std::vector<std::string>{});
    // An empty backup removes its file, here as in the restore.
    EXPECT_EQ(m.world().Exists(live), c.backup[0] != '\0');
    if (c.backup[0] != '\0') {
      EXPECT_EQ(m.world().Read(live), c.backup);
    }
  }
}

// The work directory is addressed by its full path: when it cannot be made
// current, the INI files of whatever directory is current stay untouched.
TEST(RestoreRun, MissingWorkDirectoryTouchesNoOtherDirectory) {
  DemoDiscWorld m;
  std::filesystem::remove_all(m.world().dir.Host("C/LNCHTMP"));
  m.world().Write("C/ROOT.INI", "in the root");
  m.Run();
  EXPECT_EQ(m.Boxes(), std::vector<Box>{});
  EXPECT_EQ(m.world().Read("C/ROOT.INI"), "in the root");
  EXPECT_FALSE(m.world().Exists("C/WINDOWS/ROOT.INI"));
  EXPECT_EQ(m.Started(), 1u);
}

// ---------------------------------------------------------------------------
// Recovery at start-up

TEST(RecoveryRun, TheOneAnswerHoldsForEveryBackup) {
  const std::string hundred = Bytes(100);
  struct Case {
    const char* name;
    std::vector<host::BoxAnswer> answers;
    bool goes_on;
    bool restored;
  };
  const Case cases[] = {
      {"yes", {host::BoxAnswer::kYes}, true, true},
      {"no", {host::BoxAnswer::kNo}, true, false},
      {"cancel", {host::BoxAnswer::kCancel}, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DemoDiscWorld m;
    m.world().Write("C/WINDOWS/A.INI", "edited");
    m.world().Write("C/WINDOWS/Z.INI", "edited");
    m.world().Write("C/LNCHTMP/A.INI", hundred);
    m.world().Write("C/LNCHTMP/Z.INI", "");
    m.world().Write("C/LNCHTMP/KEEP.TXT", "not a backup");
    m.world().sim.QueueAnswers(c.answers);
    m.Run();

    ASSERT_FALSE(m.Boxes().empty());
    EXPECT_EQ(m.Boxes()[0],
              (Box{"none", kRecoveryQuestion, LAUNCHER_TITLE, MB_YESNOCANCEL | MB_ICONQUESTION}));
    EXPECT_EQ(m.Boxes().size(), 1u);
    EXPECT_EQ(m.Started(), c.goes_on ? 1u : 0u);
    // Cancel ends the run before the control file is read.
    EXPECT_EQ(m.world().sim.Calls("GetPrivateProfileString").empty(), !c.goes_on);
    EXPECT_EQ(m.ExitCodes(),
              std::vector<long long>{c.goes_on ? kExitDone : kExitRecoveryCancelled});
    EXPECT_EQ(m.world().Read("C/WINDOWS/A.INI"), c.restored ? hundred : "edited");
    // Mend: the recovery's Yes left an empty Z.INI where the earlier run
    // had created one; an empty backup says the file was not there.
    EXPECT_EQ(m.world().Exists("C/WINDOWS/Z.INI"), !c.restored);
    const std::vector<std::string> left =
        c.goes_on ? std::vector<std::string>{} : std::vector<std::string>{"A.INI", "Z.INI"};
    EXPECT_EQ(m.Backups(), left);
    // What the answer did to each backup is told (the run's own restore has
    // nothing to put back: the disc has no settings script).
    const std::vector<std::string> told =
        c.answers[0] == host::BoxAnswer::kYes
            ? std::vector<std::string>{"put back from the earlier run: C:\\WINDOWS/A.INI",
                                       "removed (it did not exist before the earlier run): "
                                       "C:\\WINDOWS/Z.INI"}
        : c.answers[0] == host::BoxAnswer::kNo
            ? std::vector<std::string>{"deleted the earlier run's saved copy: C:\\LNCHTMP/A.INI",
                                       "deleted the earlier run's saved copy: C:\\LNCHTMP/Z.INI"}
            : std::vector<std::string>{};
    EXPECT_EQ(m.world().sim.progress(), told);
    EXPECT_EQ(m.world().Read("C/LNCHTMP/KEEP.TXT"), "not a backup");
  }
}

// Mend: an I/O error while the recovery searched used to go unnoticed, and
// the settings script could then replace a backup the search had not
// delivered. The start says so and ends before anything else changes.
TEST(RecoveryRun, ASearchErrorEndsTheStart) {
  const Box question{"none", kRecoveryQuestion, LAUNCHER_TITLE, MB_YESNOCANCEL | MB_ICONQUESTION};
  const Box failed = ErrorBox(kRestoreFailed, LAUNCHER_TITLE, "none");
  struct Case {
    const char* name;
    bool backup;  // a readable backup beside the unreadable entry
    std::vector<Box> boxes;
  };
  const Case cases[] = {
      {"with a backup it can put back", true, {question, failed}},
      {"with nothing else found", false, {failed}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DemoDiscWorld m;
    m.world().Write("C/WINDOWS/A.INI", "edited A");
    if (c.backup) m.world().Write("C/LNCHTMP/A.INI", "original A");
    UnreadableEntry(m, "LOOP.INI");
    m.Script(Entry('M', ' ', "A.INI", "A.INI") + "\n");
    m.world().sim.QueueAnswers({host::BoxAnswer::kYes});
    m.Run();

    EXPECT_EQ(m.Boxes(), c.boxes);
    EXPECT_EQ(m.Started(), 0u);
    // Not a Cancel: the run says that settings were left unrestored.
    EXPECT_EQ(m.ExitCodes(), std::vector<long long>{kExitRestoreFailed});
    EXPECT_EQ(m.world().sim.Calls("GetPrivateProfileString").size(), 0u);
    EXPECT_EQ(m.world().Read("C/WINDOWS/A.INI"), c.backup ? "original A" : "edited A");
    EXPECT_EQ(m.Backups(), std::vector<std::string>{});
    EXPECT_TRUE(EntryThere(m, "LOOP.INI"));
  }
}

// Mend: a backup that could not be copied back used to be deleted with the
// user's only copy of those settings in it.
// After No, a saved copy that cannot be deleted would be put back by this
// run's own restore, over the file the user chose to keep: the start ends
// there, and the next one asks again.
TEST(RecoveryRun, NoWithASavedCopyThatCannotBeDeletedEndsTheStart) {
  DemoDiscWorld m;
  m.world().Write("C/WINDOWS/A.INI", "kept by the user");
  m.world().Write("C/LNCHTMP/A.INI", "old");
  m.world().dir.SetReadOnly("C/LNCHTMP/A.INI");
  m.world().sim.QueueAnswers({host::BoxAnswer::kNo});
  m.Run();

  const std::vector<Box> boxes = m.Boxes();
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[1], ErrorBox(kRestoreFailed, LAUNCHER_TITLE, "none"));
  EXPECT_EQ(m.Started(), 0u);
  EXPECT_EQ(m.world().Read("C/WINDOWS/A.INI"), "kept by the user");
  EXPECT_EQ(m.world().Read("C/LNCHTMP/A.INI"), "old");
}

TEST(RecoveryRun, ABackupThatCannotBePutBackIsKept) {
  DemoDiscWorld m;
  m.world().Write("C/WINDOWS/A.INI", "edited A");
  m.world().Write("C/WINDOWS/B.INI", "edited B");
  m.world().dir.SetReadOnly("C/WINDOWS/A.INI");
  m.world().Write("C/LNCHTMP/A.INI", "original A");
  m.world().Write("C/LNCHTMP/B.INI", "original B");
  // The script backs up the file the kept backup was to restore: the kept
  // one is the state to put back.
  m.Script(Entry('M', ' ', "A.INI", "A.INI") + "\n");
  m.world().sim.QueueAnswers({host::BoxAnswer::kYes, host::BoxAnswer::kCancel});
  m.Run();

  const std::vector<Box> boxes = m.Boxes();
  ASSERT_GE(boxes.size(), 2u);
  EXPECT_EQ(boxes[1], ErrorBox(kRestoreFailed, LAUNCHER_TITLE, "none"));
  // The line after the box names the file and its saved copy, and the host
  // adds why the file could not be written.
  const std::vector<std::string>& faults = m.world().sim.box_faults();
  ASSERT_GE(faults.size(), 2u);
  EXPECT_EQ(faults[0], "");
  EXPECT_EQ(faults[1].rfind("C:\\WINDOWS/A.INI was not put back; its saved copy C:\\LNCHTMP/A.INI "
                            "stays, and the next start offers it again once the file can be "
                            "written: file C:\\WINDOWS\\A.INI is read-only (host path " +
                                m.world().dir.Host("C/WINDOWS/A.INI"),
                            0),
            0u)
      << faults[1];
  EXPECT_EQ(m.Started(), 1u);
  EXPECT_EQ(m.world().Read("C/WINDOWS/B.INI"), "original B");
  EXPECT_EQ(m.world().Read("C/WINDOWS/A.INI"), "edited A");
  EXPECT_EQ(m.world().Read("C/LNCHTMP/A.INI"), "original A");
  // The end of the run tries once more, fails the same way and stops there,
  // before the copy of the script.
  EXPECT_EQ(boxes.size(), 3u);
  EXPECT_EQ(m.Backups(), (std::vector<std::string>{"A.INI", "CVNWIN.INI"}));
  EXPECT_EQ(m.ExitCodes(), std::vector<long long>{kExitRestoreFailed});

  m.RunAgain();
  ASSERT_EQ(m.Boxes().size(), 4u);
  EXPECT_EQ(m.Boxes()[3].text, kRecoveryQuestion);
  EXPECT_EQ(m.world().Read("C/LNCHTMP/A.INI"), "original A");
}

}  // namespace
