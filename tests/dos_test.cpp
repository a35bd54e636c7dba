// DOS drives and files over host directories: path resolution, current
// directories, 8.3 matching, directory search, streams, handles, read-only
// files, file replacement and the fault seam.
#include "host/dos.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/console.h"
#include "host/dos/dos_path.h"
#include "host/dos/file_events.h"
#include "host/dos/replacement_names.h"
#include "host/dos/resolved_files.h"
#include "host/posix/dos_services.h"
#include "host/test_hooks.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fsys = std::filesystem;
using Status = dos::Resolved::Status;

const char* StatusName(Status s) {
  switch (s) {
    case Status::kFile:
      return "kFile";
    case Status::kDirectory:
      return "kDirectory";
    case Status::kNoFile:
      return "kNoFile";
    case Status::kNoPath:
      return "kNoPath";
    case Status::kBadName:
      return "kBadName";
    case Status::kError:
      return "kError";
  }
  return "?";
}

std::string Normal(const std::string& p) { return fsys::path(p).lexically_normal().string(); }

class DosTest : public ::testing::Test {
 protected:
  DosTest() {
    dir.MakeDir("C");
    dir.MakeDir("D");
    // A lower-case letter in the table names the same drive.
    fs = std::make_unique<dos::FileSystem>(
        std::map<char, std::string>{{'c', dir.Host("C")}, {'D', dir.Host("D")}});
    dos::Use(fs.get());
  }
  ~DosTest() override { dos::Use(nullptr); }

  fsys::perms Perms(const std::string& rel) const {
    return fsys::status(dir.Host(rel)).permissions() & fsys::perms::mask;
  }

  // Names in a host directory, sorted.
  std::vector<std::string> Entries(const std::string& rel) const {
    std::vector<std::string> names;
    for (const auto& e : fsys::directory_iterator(dir.Host(rel))) {
      names.push_back(e.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  // Every match of `pattern`, in search order, as "NAME:SIZE".
  static std::vector<std::string> FindAll(const char* pattern) {
    std::vector<std::string> found;
    dos::FindData data;
    for (int rc = dos::FindFirst(pattern, &data, 0); rc == 0; rc = dos::FindNext(&data)) {
      found.push_back(std::string(data.name) + ":" + std::to_string(data.size));
    }
    return found;
  }

  testing_support::TempDir dir;
  std::unique_ptr<dos::FileSystem> fs;
};

// ---------------------------------------------------------------------------
// Paths

struct PathCase {
  const char* label;
  const char* path;
  Status status;
  const char* host;  // expected host path below the scratch directory, or null
};

class DosPathTest : public DosTest {
 protected:
  DosPathTest() {
    dir.Write("C/WINDOWS/WIN.INI", "[windows]\n");
    dir.Write("C/WINDOWS/system.ini", "");
    dir.Write("C/Mixed/Sub/file.txt", "x");
    dir.Write("C/DUP/Data.Txt", "mixed");
    dir.Write("C/DUP/DATA.TXT", "upper");
    dir.Write("C/DUP/data.txt", "lower");
    dir.Write("C/LONG/longfilename.txt", "");
    dir.Write("C/LONG/readme.text", "");
    dir.Write("D/DEMO/DEMOCNTL.CVN", "");
    dir.Write("OUTSIDE/SECRET.TXT", "secret");
    fsys::create_directory_symlink(dir.Host("OUTSIDE"), dir.Host("C/ESCAPE"));
    fsys::create_symlink(dir.Host("OUTSIDE/SECRET.TXT"), dir.Host("C/LINK.TXT"));
    fsys::create_symlink(dir.Host("OUTSIDE/NONE.TXT"), dir.Host("C/DANGLE.TXT"));
    fsys::create_directory_symlink(dir.Host("C/WINDOWS"), dir.Host("C/INLINK"));
  }

  // Each case also with the host's own look at each entry (what runway
  // installs), which must lead to the very same place, spelt alike.
  void ExpectResolves(const PathCase& c) const {
    SCOPED_TRACE(std::string("case \"") + c.label + "\": " + c.path);
    const dos::Resolved r = fs->Resolve(c.path);
    EXPECT_STREQ(StatusName(r.status), StatusName(c.status));
    if (c.host != nullptr) {
      EXPECT_EQ(Normal(r.host_path), Normal(dir.Host(c.host)));
    }
    dos::HostServices services;
    services.look = host::posix::LookEntry;
    fs->SetServices(services);
    const dos::Resolved looked = fs->Resolve(c.path);
    fs->SetServices({});
    EXPECT_STREQ(StatusName(looked.status), StatusName(r.status)) << "with the host's look";
    EXPECT_EQ(looked.host_path, r.host_path) << "with the host's look";
    EXPECT_EQ(looked.read_only, r.read_only) << "with the host's look";
  }
};

TEST_F(DosPathTest, ResolvesAbsolutePaths) {
  const PathCase cases[] = {
      {"backslashes", "C:\\WINDOWS\\WIN.INI", Status::kFile, "C/WINDOWS/WIN.INI"},
      {"slashes", "C:/WINDOWS/WIN.INI", Status::kFile, "C/WINDOWS/WIN.INI"},
      {"mixed separators", "C:\\WINDOWS/WIN.INI", Status::kFile, "C/WINDOWS/WIN.INI"},
      {"lower-case drive and names", "c:\\windows\\win.ini", Status::kFile, "C/WINDOWS/WIN.INI"},
      {"lower-case host name", "C:\\WINDOWS\\SYSTEM.INI", Status::kFile, "C/WINDOWS/system.ini"},
      {"mixed-case host dirs", "C:\\MIXED\\SUB\\FILE.TXT", Status::kFile, "C/Mixed/Sub/file.txt"},
      {"root", "C:\\", Status::kDirectory, "C"},
      {"directory", "C:\\WINDOWS", Status::kDirectory, "C/WINDOWS"},
      {"directory with separator", "C:\\WINDOWS\\", Status::kDirectory, "C/WINDOWS"},
      {"directory with dot", "C:\\WINDOWS\\.", Status::kDirectory, "C/WINDOWS"},
      {"dot-dot", "C:\\WINDOWS\\..\\MIXED", Status::kDirectory, "C/Mixed"},
      {"dot-dot at root", "C:\\..\\..\\WINDOWS\\WIN.INI", Status::kFile, "C/WINDOWS/WIN.INI"},
      {"dot-dot never reaches host parent", "C:\\..\\OUTSIDE\\SECRET.TXT", Status::kNoPath,
       nullptr},
      {"trailing blanks of file", "C:\\WINDOWS\\WIN.INI      ", Status::kFile, "C/WINDOWS/WIN.INI"},
      {"trailing blanks of dir", "C:\\WINDOWS   \\WIN.INI", Status::kFile, "C/WINDOWS/WIN.INI"},
      {"exact match wins (mixed)", "C:\\DUP\\Data.Txt", Status::kFile, "C/DUP/Data.Txt"},
      {"exact match wins (upper)", "C:\\DUP\\DATA.TXT", Status::kFile, "C/DUP/DATA.TXT"},
      {"exact match wins (lower)", "C:\\DUP\\data.txt", Status::kFile, "C/DUP/data.txt"},
      {"new name as written", "C:\\windows\\New.Ini", Status::kNoFile, "C/WINDOWS/New.Ini"},
      {"new name, blanks trimmed", "C:\\WINDOWS\\NEW.INI   ", Status::kNoFile, "C/WINDOWS/NEW.INI"},
      {"ext not 8.3 on host is invisible", "C:\\LONG\\README.TEX", Status::kNoFile,
       "C/LONG/README.TEX"},
      {"long name", "C:\\LONG\\longfilename.txt", Status::kBadName, nullptr},
      {"extension of four", "C:\\A.INIX", Status::kBadName, nullptr},
      {"nine-character base", "C:\\ABCDEFGHI.TXT", Status::kBadName, nullptr},
      {"empty extension", "C:\\NAME.", Status::kBadName, nullptr},
      {"two dots", "C:\\A.B.C", Status::kBadName, nullptr},
      {"wildcard", "C:\\WINDOWS\\*.INI", Status::kBadName, nullptr},
      {"leading blank", "C:\\WINDOWS\\ WIN.INI", Status::kBadName, nullptr},
      {"blank name", "C:\\WINDOWS\\   \\WIN.INI", Status::kBadName, nullptr},
      {"empty path", "", Status::kBadName, nullptr},
      {"drive alone", "C:", Status::kBadName, nullptr},
      {"unmapped drive", "E:\\WIN.INI", Status::kBadName, nullptr},
      {"not a drive letter", "1:\\WIN.INI", Status::kBadName, nullptr},
      {"missing directory", "C:\\NOPE\\WIN.INI", Status::kNoPath, nullptr},
      {"file used as directory", "C:\\WINDOWS\\WIN.INI\\X", Status::kNoPath, nullptr},
      {"file with final separator", "C:\\WINDOWS\\WIN.INI\\", Status::kNoPath, nullptr},
      {"link inside the drive", "C:\\INLINK\\WIN.INI", Status::kFile, "C/INLINK/WIN.INI"},
      {"dir link out of the drive", "C:\\ESCAPE\\SECRET.TXT", Status::kNoPath, nullptr},
      {"dir link itself", "C:\\ESCAPE", Status::kNoPath, nullptr},
      {"new file through dir link", "C:\\ESCAPE\\NEW.TXT", Status::kNoPath, nullptr},
      {"file link out of the drive", "C:\\LINK.TXT", Status::kNoPath, nullptr},
      {"dangling link", "C:\\DANGLE.TXT", Status::kNoPath, nullptr},
      {"other drive", "D:\\DEMO\\DEMOCNTL.CVN", Status::kFile, "D/DEMO/DEMOCNTL.CVN"},
  };
  for (const PathCase& c : cases) ExpectResolves(c);
}

TEST_F(DosPathTest, ResolvesRelativeToEachDrivesCurrentDirectory) {
  ASSERT_EQ(dos::ChDir("D:\\DEMO"), 0);
  ASSERT_EQ(dos::ChDir("c:\\mixed"), 0);
  const PathCase cases[] = {
      {"name in current dir", "SUB\\FILE.TXT", Status::kFile, "C/Mixed/Sub/file.txt"},
      {"dot", ".", Status::kDirectory, "C/Mixed"},
      {"dot-dot", "..\\WINDOWS\\WIN.INI", Status::kFile, "C/WINDOWS/WIN.INI"},
      {"dot-dot past root", "..\\..\\..\\WINDOWS", Status::kDirectory, "C/WINDOWS"},
      {"absolute ignores current dir", "\\WINDOWS\\WIN.INI", Status::kFile, "C/WINDOWS/WIN.INI"},
      {"absolute with slash", "/WINDOWS/WIN.INI", Status::kFile, "C/WINDOWS/WIN.INI"},
      {"drive-relative, same drive", "C:SUB", Status::kDirectory, "C/Mixed/Sub"},
      {"drive-relative, other drive", "d:DEMOCNTL.CVN", Status::kFile, "D/DEMO/DEMOCNTL.CVN"},
      {"new name in current dir", "Sub\\New.Txt", Status::kNoFile, "C/Mixed/Sub/New.Txt"},
  };
  for (const PathCase& c : cases) ExpectResolves(c);
}

TEST_F(DosPathTest, KeepsACurrentDirectoryPerDrive) {
  EXPECT_EQ(dos::GetDisk(), 2);
  EXPECT_EQ(fs->current_dir(2), "\\");
  EXPECT_EQ(fs->current_dir(3), "\\");

  // Changing another drive's directory leaves the current drive alone.
  EXPECT_EQ(dos::ChDir("D:DEMO"), 0);
  EXPECT_EQ(dos::GetDisk(), 2);
  EXPECT_EQ(fs->current_dir(3), "\\DEMO");
  EXPECT_EQ(fs->current_dir(2), "\\");

  EXPECT_EQ(dos::ChDir("mixed/sub"), 0);
  EXPECT_EQ(fs->current_dir(2), "\\MIXED\\SUB");
  EXPECT_EQ(Normal(fs->current_host_dir()), Normal(dir.Host("C/Mixed/Sub")));

  dos::SetDisk(3);
  EXPECT_EQ(dos::GetDisk(), 3);
  EXPECT_EQ(fs->current_dir(2), "\\MIXED\\SUB") << "kept while D is current";
  EXPECT_EQ(Normal(fs->current_host_dir()), Normal(dir.Host("D/DEMO")));
  EXPECT_EQ(fs->Resolve("DEMOCNTL.CVN").status, Status::kFile);
  EXPECT_EQ(fs->Resolve("C:FILE.TXT").status, Status::kFile);

  // Failed changes and unmapped drives change nothing.
  EXPECT_EQ(dos::ChDir("C:\\NOPE"), -1);
  EXPECT_EQ(dos::ChDir("C:\\WINDOWS\\WIN.INI"), -1);
  EXPECT_EQ(dos::ChDir("E:\\"), -1);
  EXPECT_EQ(fs->current_dir(2), "\\MIXED\\SUB");
  for (int drive : {4, -1, 26}) dos::SetDisk(drive);
  EXPECT_EQ(dos::GetDisk(), 3);
  EXPECT_FALSE(fs->drive_mapped(4));

  EXPECT_EQ(dos::ChDir("C:..\\.."), 0);
  EXPECT_EQ(fs->current_dir(2), "\\");
  EXPECT_EQ(dos::ChDir("\\"), 0);
  EXPECT_EQ(fs->current_dir(3), "\\");
}

// A directory on the way swapped for a link out of the drive after an earlier
// resolution: every later call looks again and refuses it, for reading,
// writing and replacing alike.
TEST_F(DosPathTest, ADirectorySwappedForALinkOutOfTheDriveIsRefusedAtOnce) {
  dir.Write("OUTSIDE/WIN.INI", "[a]\r\nk=outside\r\n");
  std::string bytes;
  ASSERT_EQ(fs->Resolve("C:\\WINDOWS\\WIN.INI").status, Status::kFile);
  ASSERT_TRUE(dos::ReadWholeFile("C:\\WINDOWS\\WIN.INI", &bytes));
  fsys::rename(dir.Host("C/WINDOWS"), dir.Host("C/OLDWIN"));
  fsys::create_directory_symlink(dir.Host("OUTSIDE"), dir.Host("C/WINDOWS"));

  EXPECT_STREQ(StatusName(fs->Resolve("C:\\WINDOWS\\WIN.INI").status), "kNoPath");
  EXPECT_FALSE(dos::ReadWholeFile("C:\\WINDOWS\\WIN.INI", &bytes));
  EXPECT_FALSE(dos::ReplaceFile("C:\\WINDOWS\\WIN.INI", "[a]\r\nk=inside\r\n"));
  EXPECT_EQ(dos::FOpen("C:\\WINDOWS\\WIN.INI", "w"), nullptr);
  EXPECT_EQ(dos::OpenReplacement("C:\\WINDOWS\\NEW.INI"), -1);
  EXPECT_EQ(dos::ChDir("C:\\WINDOWS"), -1);
  EXPECT_EQ(dir.Read("OUTSIDE/WIN.INI"), "[a]\r\nk=outside\r\n");
  EXPECT_EQ(Entries("OUTSIDE"), (std::vector<std::string>{"SECRET.TXT", "WIN.INI"}));

  // The same swap deeper down, under a link that stays inside the drive.
  ASSERT_EQ(fs->Resolve("C:\\MIXED\\SUB\\FILE.TXT").status, Status::kFile);
  fsys::create_directory_symlink(dir.Host("C/Mixed"), dir.Host("C/VIA"));
  ASSERT_EQ(fs->Resolve("C:\\VIA\\SUB\\FILE.TXT").status, Status::kFile);
  fsys::rename(dir.Host("C/Mixed/Sub"), dir.Host("C/Mixed/OldSub"));
  fsys::create_directory_symlink(dir.Host("OUTSIDE"), dir.Host("C/Mixed/Sub"));
  dir.Write("OUTSIDE/FILE.TXT", "outside");
  EXPECT_STREQ(StatusName(fs->Resolve("C:\\VIA\\SUB\\FILE.TXT").status), "kNoPath");
  EXPECT_STREQ(StatusName(fs->Resolve("C:\\MIXED\\SUB\\FILE.TXT").status), "kNoPath");
}

// A host lookup failing with an I/O error is no missing name: the path
// resolves to kError, whichever lookup of the walk it was.
TEST_F(DosPathTest, AFailedHostLookupIsAnErrorNeverAMissingName) {
  const char* paths[] = {
      "C:\\",                      // the root itself
      "C:\\WINDOWS\\WIN.INI",      // exact names
      "C:\\MIXED\\SUB\\FILE.TXT",  // names found by folding case
      "C:\\INLINK\\WIN.INI",       // a link inside the drive
      "C:\\WINDOWS\\NEW.INI",      // a name that is not there
      "C:\\WINDOWS",               // a directory
  };
  for (const char* path : paths) {
    SCOPED_TRACE(path);
    const Status clean = fs->Resolve(path).status;
    int lookups = 0;
    for (int nth = 1; nth < 100; ++nth) {
      dos::FailLookupAt(*fs, nth);
      const dos::Resolved r = fs->Resolve(path);
      const bool reached = !dos::LookupFaultPending(*fs);
      dos::FailLookupAt(*fs, 0);
      if (!reached) {
        lookups = nth - 1;
        EXPECT_STREQ(StatusName(r.status), StatusName(clean));
        break;
      }
      EXPECT_STREQ(StatusName(r.status), "kError") << "lookup " << nth << " failed";
    }
    EXPECT_GE(lookups, 1);
  }
}

TEST_F(DosPathTest, CanonicalFormUsesTheDrivesCurrentDirectory) {
  ASSERT_EQ(dos::ChDir("C:\\MIXED"), 0);
  dos::SetDisk(3);
  EXPECT_EQ(fs->Canonical("C:sub\\file.txt"), "C:\\MIXED\\SUB\\FILE.TXT");
  EXPECT_EQ(fs->Canonical("C:"), "C:\\MIXED");
  EXPECT_EQ(fs->Canonical("..\\x.y"), "D:\\X.Y");
  EXPECT_EQ(fs->Canonical("c:/nowhere/NEW.INI  "), "C:\\NOWHERE\\NEW.INI");
  EXPECT_EQ(fs->Canonical("E:\\X"), "");
}

// The parse on a drive table alone: no directory exists anywhere, so every
// result comes from the text and the table.
TEST(DosParseTest, ParsesTextAgainstTheDriveTable) {
  dos::DriveTable table;
  table.current = 2;
  table.drives[2].mapped = true;
  table.drives[2].cwd = {"Games", "SUB"};  // host spellings are kept
  table.drives[3].mapped = true;
  table.drives[3].cwd = {"CD"};
  struct Case {
    const char* text;
    bool allow_empty;
    bool ok;
    int drive;
    std::vector<std::string> names;
    bool dir_only;
  };
  const Case cases[] = {
      {"C:\\WIN.INI", false, true, 2, {"WIN.INI"}, false},
      {"c:\\win.ini", false, true, 2, {"win.ini"}, false},
      {"d:x.y", false, true, 3, {"CD", "x.y"}, false},
      {"D:\\X.Y", false, true, 3, {"X.Y"}, false},
      {"WIN.INI", false, true, 2, {"Games", "SUB", "WIN.INI"}, false},
      {"\\WIN.INI", false, true, 2, {"WIN.INI"}, false},
      {"/DIR/A.B", false, true, 2, {"DIR", "A.B"}, false},
      {".", false, true, 2, {"Games", "SUB"}, true},
      {"..", false, true, 2, {"Games"}, true},
      {"..\\..\\..\\..\\X", false, true, 2, {"X"}, false},
      {"C:\\..\\A", false, true, 2, {"A"}, false},
      {"A\\.\\B", false, true, 2, {"Games", "SUB", "A", "B"}, false},
      {"C:\\DIR\\", false, true, 2, {"DIR"}, true},
      {"C:\\", false, true, 2, {}, true},
      {"DIR\\\\NAME", false, true, 2, {"Games", "SUB", "DIR", "NAME"}, false},
      {"NEW.INI  ", false, true, 2, {"Games", "SUB", "NEW.INI"}, false},
      {"DIR  \\A", false, true, 2, {"Games", "SUB", "DIR", "A"}, false},
      {"", false, false, -1, {}, false},
      {"", true, true, 2, {"Games", "SUB"}, true},
      {"D:", false, false, -1, {}, false},
      {"D:", true, true, 3, {"CD"}, true},
      {"E:\\X", false, false, -1, {}, false},
      {"e:", true, false, -1, {}, false},
      {"1:\\X", false, false, -1, {}, false},
      {"TOOLONGNAME.INI", false, false, -1, {}, false},
      {"NAME.TOOL", false, false, -1, {}, false},
      {"NAME.", false, false, -1, {}, false},
      {".INI", false, false, -1, {}, false},
      {"A B.INI", false, false, -1, {}, false},
      {"BAD*.INI", false, false, -1, {}, false},
      {"C:\\BAD?\\X", false, false, -1, {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << '"' << c.text << "\" allow_empty=" << c.allow_empty);
    const std::optional<dos::DosPath> parsed = dos::ParseDosPath(c.text, table, c.allow_empty);
    ASSERT_EQ(parsed.has_value(), c.ok);
    if (!parsed) continue;
    EXPECT_EQ(parsed->drive, c.drive);
    EXPECT_EQ(parsed->names, c.names);
    EXPECT_EQ(parsed->dir_only, c.dir_only);
  }
}

TEST(DosParseTest, DriveLettersInEitherCaseAndNothingElse) {
  EXPECT_EQ(dos::DriveFromLetter('A'), 0);
  EXPECT_EQ(dos::DriveFromLetter('a'), 0);
  EXPECT_EQ(dos::DriveFromLetter('Z'), 25);
  EXPECT_EQ(dos::DriveFromLetter('z'), 25);
  EXPECT_EQ(dos::DriveFromLetter('c'), 2);
  for (char c : {'@', '[', '`', '{', '1', ' ', '\0', '\xC3'}) {
    EXPECT_EQ(dos::DriveFromLetter(c), -1) << static_cast<int>(c);
  }
}

TEST(DosFileSystemTest, BuildsTheDriveTableFromTheEnvironment) {
  testing_support::TempDir dir;
  dir.MakeDir("B");
  dir.MakeDir("D");
  std::map<std::string, std::string> saved;
  for (char l = 'A'; l <= 'Z'; ++l) {
    const std::string name = std::string("RUNWAY_DRIVE_") + l;
    if (const char* v = std::getenv(name.c_str())) saved[name] = v;
    unsetenv(name.c_str());
  }
  setenv("RUNWAY_DRIVE_D", dir.Host("D").c_str(), 1);
  setenv("RUNWAY_DRIVE_B", dir.Host("B").c_str(), 1);
  const std::unique_ptr<dos::FileSystem> fs = dos::FileSystem::FromEnvironment();
  unsetenv("RUNWAY_DRIVE_D");
  unsetenv("RUNWAY_DRIVE_B");
  for (const auto& [name, value] : saved) setenv(name.c_str(), value.c_str(), 1);

  EXPECT_EQ(fs->current_drive(), 1) << "no C: the first mapped letter";
  EXPECT_TRUE(fs->drive_mapped(3));
  EXPECT_FALSE(fs->drive_mapped(2));
  EXPECT_EQ(fs->current_dir(1), "\\");

  dos::Use(fs.get());
  EXPECT_EQ(&dos::Current(), fs.get());
  dos::Use(nullptr);
  dos::FileSystem& fallback = dos::Current();
  EXPECT_NE(&fallback, fs.get());
  EXPECT_EQ(&dos::Current(), &fallback) << "the default is built once";
}

// ---------------------------------------------------------------------------
// Directory search

struct WildcardCase {
  const char* pattern;
  const char* name;
  bool match;
};

void ExpectWildcard(const WildcardCase& c) {
  EXPECT_EQ(dos::WildcardMatch(c.pattern, c.name), c.match)
      << "pattern \"" << c.pattern << "\" against \"" << c.name << "\"";
}

TEST(DosWildcardTest, MatchesNameAndExtensionSeparately) {
  const WildcardCase cases[] = {
      {"*.INI", "WIN.INI", true},
      {"*.INI", "win.ini", true},
      {"*.ini", "SYSTEM.INI", true},
      {"*.INI", "A.INIX", false},
      {"*.INI", "INI", false},
      {"*.INI", "WIN.IN", false},
      {"*.INI", "WIN.TXT", false},
      {"*.*", "WIN.INI", true},
      {"*.*", "README", true},
      {"*", "README", true},
      {"*", "WIN.INI", false},
      {"*.", "README", true},
      {"W*.INI", "WIN.INI", true},
      {"W*X.INI", "WIN.INI", true},  // "*" fills the rest of its part
      {"X*.INI", "WIN.INI", false},
      {"?.TXT", "A.TXT", true},
      {"?.TXT", "AB.TXT", false},
      {"A?.TXT", "A.TXT", true},  // "?" may stand for nothing at the end
      {"A?C.TXT", "AC.TXT", false},
      {"*.I?I", "WIN.INI", true},
      {"*.I??", "WIN.I", true},
      {"????????.???", "ABCDEFGH.XYZ", true},
      {"WIN.INI", "WIN.INI", true},
      {"WIN.INI", "WINX.INI", false},
      {"*.INI   ", "WIN.INI", true},
      {"*.INI", "LONGFILENAME.INI", false},
      {"*.*", ".HIDDEN", false},
  };
  for (const WildcardCase& c : cases) ExpectWildcard(c);
}

class DosFindTest : public DosTest {
 protected:
  DosFindTest() {
    dir.Write("C/LNCHTMP/WIN.INI", std::string(100, 'w'));
    dir.Write("C/LNCHTMP/system.ini", "");
    dir.Write("C/LNCHTMP/CVNWIN.INI", "script");
    dir.Write("C/LNCHTMP/NOTES.TXT", "n");
    dir.Write("C/LNCHTMP/INI", "");
    dir.Write("C/LNCHTMP/longername.ini", "");
    dir.Write("C/LNCHTMP/.keep.ini", "");
    dir.MakeDir("C/LNCHTMP/SUB.INI");
    dir.Write("OUT.INI", "outside");
    fsys::create_symlink(dir.Host("OUT.INI"), dir.Host("C/LNCHTMP/LINK.INI"));
  }
};

TEST_F(DosFindTest, ListsNormalFilesWithValidNamesInNameOrder) {
  dir.SetReadOnly("C/LNCHTMP/CVNWIN.INI");
  const std::vector<std::string> ini = {"CVNWIN.INI:6", "system.ini:0", "WIN.INI:100"};
  EXPECT_EQ(FindAll("C:\\LNCHTMP\\*.INI"), ini);
  EXPECT_EQ(FindAll("c:/lnchtmp/*.ini"), ini);
  EXPECT_EQ(FindAll("C:\\LNCHTMP/*.*"),
            (std::vector<std::string>{"CVNWIN.INI:6", "INI:0", "NOTES.TXT:1", "system.ini:0",
                                      "WIN.INI:100"}));

  ASSERT_EQ(dos::ChDir("C:\\LNCHTMP"), 0);
  dos::SetDisk(3);
  EXPECT_EQ(FindAll("C:*.INI"), ini) << "drive-relative pattern";
  dos::SetDisk(2);
  EXPECT_EQ(FindAll("*.INI"), ini) << "pattern in the current directory";
  EXPECT_EQ(FindAll("SYSTEM.INI"), std::vector<std::string>{"system.ini:0"});
}

TEST_F(DosFindTest, ReportsNoMatchAndEndOfSearch) {
  dos::FindData data;
  EXPECT_EQ(dos::FindFirst("C:\\LNCHTMP\\*.DAT", &data, 0), -1);
  EXPECT_EQ(dos::FindFirst("C:\\NOPE\\*.INI", &data, 0), -1);
  EXPECT_EQ(dos::FindFirst("C:\\LNCHTMP\\WIN.INI\\*.*", &data, 0), -1);
  EXPECT_EQ(dos::FindFirst("E:\\*.*", &data, 0), -1);
  EXPECT_EQ(dos::FindFirst("C:\\LNCHTMP\\", &data, 0), -1);

  ASSERT_EQ(dos::FindFirst("C:\\LNCHTMP\\NOTES.TXT", &data, 0), 0);
  EXPECT_STREQ(data.name, "NOTES.TXT");
  EXPECT_EQ(dos::FindNext(&data), -1);
  EXPECT_EQ(dos::FindNext(&data), -1);
}

// A search that met an error says so, and still delivers what it could
// read; one that found nothing, or an entry gone or linked to nowhere, has not
// failed.
TEST_F(DosFindTest, TellsAFailedSearchFromOneWithoutMatches) {
  fsys::create_symlink("nowhere", dir.Host("C/LNCHTMP/DANGLING.INI"));
  dos::FindData data;
  ASSERT_EQ(dos::FindFirst("C:\\LNCHTMP\\*.INI", &data, 0), 0);
  EXPECT_FALSE(data.failed);
  EXPECT_EQ(dos::FindFirst("C:\\LNCHTMP\\*.DAT", &data, 0), -1);
  EXPECT_FALSE(data.failed);

  // A link to itself hides what it is.
  fsys::create_symlink("LOOP.INI", dir.Host("C/LNCHTMP/LOOP.INI"));
  std::vector<std::string> delivered;
  for (int rc = dos::FindFirst("C:\\LNCHTMP\\*.INI", &data, 0); rc == 0;
       rc = dos::FindNext(&data)) {
    delivered.push_back(data.name);
  }
  EXPECT_EQ(delivered, (std::vector<std::string>{"CVNWIN.INI", "system.ini", "WIN.INI"}));
  EXPECT_TRUE(data.failed);
  fsys::remove(dir.Host("C/LNCHTMP/LOOP.INI"));

  // A directory this process may not read; as root, only a process of
  // another user finds it so.
  fsys::permissions(dir.path(), fsys::perms(0755));
  fsys::permissions(dir.Host("C"), fsys::perms(0755));
  fsys::permissions(dir.Host("C/LNCHTMP"), fsys::perms(0311));
  const pid_t child = fork();
  if (child == 0) {
    if (getuid() == 0 && setuid(65534) != 0) _exit(3);
    dos::FindData seen;
    seen.failed = false;
    const int rc = dos::FindFirst("C:\\LNCHTMP\\*.INI", &seen, 0);
    _exit(rc == -1 && seen.failed ? 0 : 1);
  }
  ASSERT_GT(child, 0);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  fsys::permissions(dir.Host("C/LNCHTMP"), fsys::perms(0755));
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the failure read as no match; 3: no other user";

  data.failed = true;
  ASSERT_EQ(dos::FindFirst("C:\\LNCHTMP\\*.INI", &data, 0), 0);
  EXPECT_FALSE(data.failed) << "each search starts afresh";
}

TEST_F(DosFindTest, DeletingTheEntryJustFoundDoesNotDisturbTheSearch) {
  ASSERT_EQ(dos::ChDir("C:\\LNCHTMP"), 0);
  std::vector<std::string> handled;
  dos::FindData data;
  for (int rc = dos::FindFirst("*.INI", &data, 0); rc == 0; rc = dos::FindNext(&data)) {
    handled.push_back(data.name);
    EXPECT_EQ(dos::Unlink(data.name), 0) << data.name;
  }
  EXPECT_EQ(handled, (std::vector<std::string>{"CVNWIN.INI", "system.ini", "WIN.INI"}));
  EXPECT_EQ(Entries("C/LNCHTMP"),
            (std::vector<std::string>{".keep.ini", "INI", "LINK.INI", "NOTES.TXT", "SUB.INI",
                                      "longername.ini"}));
}

// ---------------------------------------------------------------------------
// Existence, deletion, read-only files

TEST_F(DosTest, AccessAndUnlink) {
  dir.Write("C/WORK/A.TXT", "a");
  dir.MakeDir("C/WORK/SUB");
  dir.Write("D/X.TXT", "x");

  EXPECT_EQ(dos::Access("C:\\WORK\\a.txt", 0), 0);
  EXPECT_EQ(dos::Access("C:\\WORK\\SUB", 0), 0);
  EXPECT_EQ(dos::Access("C:\\WORK\\C.TXT", 0), -1);
  EXPECT_EQ(dos::Access("C:\\WORK\\A.TXT", 2), 0);

  EXPECT_EQ(dos::Unlink("C:\\WORK\\SUB"), -1);
  EXPECT_TRUE(dir.Exists("C/WORK/SUB"));
  EXPECT_EQ(dos::Unlink("C:\\WORK\\NONE.TXT"), -1);

  EXPECT_EQ(dos::Unlink("C:\\WORK\\a.txt"), 0);
  EXPECT_FALSE(dir.Exists("C/WORK/A.TXT"));
  EXPECT_EQ(dir.Read("D/X.TXT"), "x");
}

// The attribute query is how a program tells a file that is not there from
// one it could not look up.
TEST_F(DosTest, GetFileAttrTellsAMissingNameFromAPathNoFileCanHave) {
  dir.Write("C/WORK/A.TXT", "a");
  dir.Write("C/WORK/RO.TXT", "r");
  dir.SetReadOnly("C/WORK/RO.TXT");
  dir.MakeDir("C/WORK/SUB");
  struct Case {
    const char* path;
    int result;
    unsigned attributes;  // when the result is 0
  };
  const Case cases[] = {
      {"C:\\WORK\\a.txt", 0, 0x00},
      {"C:\\WORK\\RO.TXT", 0, 0x01},
      {"C:\\WORK\\SUB", 0, 0x10},
      {"C:\\WORK\\NONE.TXT", 2, 0},
      {"C:\\NOPE\\A.TXT", 3, 0},
      {"C:\\WORK\\A.TXT\\B.TXT", 3, 0},
      {"C:\\WORK\\LONGERNAME.TXT", 5, 0},
      {"C:\\WORK\\*.TXT", 5, 0},
      {"Q:\\A.TXT", 5, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    unsigned attributes = 0xFFFF;
    EXPECT_EQ(dos::GetFileAttr(c.path, &attributes), c.result);
    if (c.result == 0) {
      EXPECT_EQ(attributes, c.attributes);
    }
  }
  dos::FailLookupAt(*fs, 1);
  unsigned attributes = 0;
  EXPECT_EQ(dos::GetFileAttr("C:\\WORK\\NONE.TXT", &attributes), 31);
  dos::FailLookupAt(*fs, 0);
}

// Each DOS service, with each host lookup it makes failing in turn: it
// reports a failure and changes no file, no name and no current directory.
// Existing names are written in another case than the host's, so that the
// lookups include the search of a directory.
TEST_F(DosTest, AFailedHostLookupFailsEveryServiceAndChangesNothing) {
  struct Case {
    const char* label;
    std::function<bool()> run;  // true: the service succeeded
  };
  auto write_stream = [](const char* path, const char* mode) {
    dos::Stream* s = dos::FOpen(path, mode);
    if (s == nullptr) return false;
    const bool ok = dos::FPuts("new\n", s) == 0;
    return dos::FClose(s) == 0 && ok;
  };
  auto replace = [](const char* path) {
    const int h = dos::OpenReplacement(path);
    if (h < 0) return false;
    return dos::Write(h, "new", 3) == 3 && dos::CommitReplacementDurably(h, path) == 0;
  };
  const Case cases[] = {
      {"FOpen for writing", [&] { return write_stream("C:\\T1\\DATA.TXT", "w"); }},
      {"FOpen a new file", [&] { return write_stream("C:\\T2\\NEW.TXT", "wb"); }},
      {"FOpen for reading",
       [] {
         dos::Stream* s = dos::FOpen("C:\\T3\\DATA.TXT", "r");
         return s != nullptr && dos::FClose(s) == 0;
       }},
      {"Open to create",
       [] {
         const int h = dos::Open("C:\\T4\\DATA.TXT", dos::kOpenCreate);
         return h >= 0 && dos::Close(h) == 0;
       }},
      {"replacement", [&] { return replace("C:\\T5\\DATA.TXT"); }},
      {"ReplaceFile", [] { return dos::ReplaceFile("C:\\T6\\DATA.TXT", "new"); }},
      {"ReadWholeFile",
       [] {
         std::string bytes;
         return dos::ReadWholeFile("C:\\T7\\DATA.TXT", &bytes) && bytes == "old";
       }},
      {"Unlink", [] { return dos::Unlink("C:\\T9\\DATA.TXT") == 0; }},
      {"Access", [] { return dos::Access("C:\\T10\\DATA.TXT", 2) == 0; }},
      {"ChDir",
       [this] { return dos::ChDir("C:\\T11\\SUB") == 0 && fs->current_dir(2) == "\\T11\\SUB"; }},
      {"FindFirst",
       [] {
         dos::FindData data;
         return dos::FindFirst("C:\\T12\\*.TXT", &data, 0) == 0;
       }},
  };
  for (int i = 1; i <= 12; ++i) {
    const std::string d = "C/T" + std::to_string(i) + "/";
    dir.Write(d + "Data.Txt", "old");
    dir.Write(d + "a.txt", "a");
    dir.MakeDir(d + "Sub");
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    int lookups = 0;
    for (int nth = 1; nth < 100; ++nth) {
      const auto tree = testing_support::SnapshotTree(dir.path());
      dos::FailLookupAt(*fs, nth);
      const bool ok = c.run();
      const bool reached = !dos::LookupFaultPending(*fs);
      dos::FailLookupAt(*fs, 0);
      if (!reached) {
        lookups = nth - 1;
        EXPECT_TRUE(ok);
        break;
      }
      EXPECT_FALSE(ok) << "lookup " << nth << " failed";
      EXPECT_EQ(testing_support::SnapshotTree(dir.path()), tree) << "lookup " << nth << " failed";
      EXPECT_EQ(fs->current_dir(2), "\\");
    }
    EXPECT_GE(lookups, 1);
    ASSERT_EQ(dos::ChDir("C:\\"), 0);
  }
}

// Tests and CI run as root, for whom the kernel ignores missing write bits.
TEST_F(DosTest, ReadOnlyFileIsRefusedForWritingEvenAsRoot) {
  dir.Write("C/WINDOWS/WIN.INI", "keep");
  dir.Write("C/WINDOWS/OTHER.INI", "other");
  dir.SetReadOnly("C/WINDOWS/WIN.INI");
  const char* ro = "C:\\WINDOWS\\WIN.INI";

  EXPECT_EQ(dos::FOpen(ro, "w"), nullptr);
  EXPECT_EQ(dos::FOpen(ro, "wb"), nullptr);
  EXPECT_EQ(dos::Open(ro, dos::kOpenCreate), -1);
  EXPECT_EQ(dos::Access(ro, 2), -1);
  EXPECT_EQ(dos::Unlink(ro), -1);
  EXPECT_FALSE(dos::ReplaceFile(ro, "new"));
  EXPECT_EQ(dos::OpenReplacement(ro), -1);
  EXPECT_EQ(dir.Read("C/WINDOWS/WIN.INI"), "keep");
  EXPECT_EQ(dir.Read("C/WINDOWS/OTHER.INI"), "other");
  EXPECT_EQ(Entries("C/WINDOWS"), (std::vector<std::string>{"OTHER.INI", "WIN.INI"}));

  // Reading it is unaffected.
  EXPECT_EQ(dos::Access(ro, 0), 0);
  dos::Stream* s = dos::FOpen(ro, "r");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(dos::FClose(s), 0);
  const int h = dos::Open(ro, dos::kOpenRead);
  ASSERT_GT(h, 4);
  EXPECT_EQ(dos::Close(h), 0);
}

// ---------------------------------------------------------------------------
// Streams

std::string ReadAllLines(dos::Stream* s, int n, std::vector<int>* counts) {
  std::string all;
  std::vector<char> buf(static_cast<std::size_t>(n));
  for (int got; (got = dos::FGetLine(buf.data(), n, s)) >= 0;) {
    EXPECT_LT(got, n);
    EXPECT_EQ(buf[static_cast<std::size_t>(got)], '\0') << "terminator after the bytes";
    counts->push_back(got);
    all.append(buf.data(), static_cast<std::size_t>(got));
  }
  return all;
}

TEST_F(DosTest, TextReadingDropsCarriageReturnsAndStopsAtCtrlZ) {
  const std::string bytes = std::string("A\r\nB\r\r\n\rC\x1A") + "AFTER\r\n";
  dir.Write("C/T.TXT", bytes);

  dos::Stream* s = dos::FOpen("C:\\T.TXT", "r");
  ASSERT_NE(s, nullptr);
  std::vector<int> counts;
  EXPECT_EQ(ReadAllLines(s, 165, &counts), "A\nB\nC");
  EXPECT_EQ(counts, (std::vector<int>{2, 2, 1}));
  char buf[8];
  EXPECT_EQ(dos::FGetLine(buf, sizeof buf, s), -1) << "stays at the end";
  EXPECT_EQ(dos::FClose(s), 0);

  s = dos::FOpen("C:\\T.TXT", "rt");
  ASSERT_NE(s, nullptr);
  char text[64] = {};
  EXPECT_EQ(dos::FRead(text, 1, sizeof text, s), 5u);
  EXPECT_EQ(std::string(text, 5), "A\nB\nC");
  dos::FClose(s);

  s = dos::FOpen("C:\\T.TXT", "rb");
  ASSERT_NE(s, nullptr);
  char raw[64] = {};
  EXPECT_EQ(dos::FRead(raw, 1, sizeof raw, s), bytes.size());
  EXPECT_EQ(std::string(raw, bytes.size()), bytes);
  dos::FClose(s);
}

TEST_F(DosTest, LineReadKeepsZeroBytesAndSplitsLongLines) {
  dir.Write("C/ZERO.TXT", std::string("\0KEY=V\r\nA\0B\n", 12));
  dos::Stream* s = dos::FOpen("C:\\ZERO.TXT", "r");
  ASSERT_NE(s, nullptr);
  std::vector<int> counts;
  EXPECT_EQ(ReadAllLines(s, 165, &counts), std::string("\0KEY=V\nA\0B\n", 11));
  EXPECT_EQ(counts, (std::vector<int>{7, 4}));
  dos::FClose(s);

  // A 200-character line arrives as 164 characters, then the other 36 with
  // the line feed; nothing is written past the 165 bytes.
  dir.Write("C/LONG.TXT", std::string(200, 'x') + "\r\nEND");
  s = dos::FOpen("C:\\LONG.TXT", "r");
  ASSERT_NE(s, nullptr);
  char buf[175];
  std::memset(buf, '#', sizeof buf);
  EXPECT_EQ(dos::FGetLine(buf, 165, s), 164);
  EXPECT_EQ(std::string(buf, 164), std::string(164, 'x'));
  EXPECT_EQ(buf[164], '\0');
  EXPECT_EQ(std::string(buf + 165, 10), std::string(10, '#'));
  EXPECT_EQ(dos::FGetLine(buf, 165, s), 37);
  EXPECT_EQ(std::string(buf, 37), std::string(36, 'x') + "\n");
  EXPECT_EQ(dos::FGetLine(buf, 165, s), 3);
  EXPECT_STREQ(buf, "END");
  EXPECT_EQ(dos::FGetLine(buf, 165, s), -1);
  dos::FClose(s);

  dir.Write("C/EMPTY.TXT", "");
  s = dos::FOpen("C:\\EMPTY.TXT", "r");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(dos::FGetLine(buf, 165, s), -1);
  dos::FClose(s);
}

TEST_F(DosTest, StreamModesRecordsAndTextWriting) {
  EXPECT_EQ(dos::FOpen("C:\\MISSING.TXT", "r"), nullptr);
  for (const char* mode : {"a", "r+", "rw", ""}) {
    EXPECT_EQ(dos::FOpen("C:\\ANY.TXT", mode), nullptr) << "mode \"" << mode << "\"";
  }
  EXPECT_FALSE(dir.Exists("C/ANY.TXT"));

  // Text writing stores CR LF; "w+t" truncates an existing longer file.
  dir.Write("C/OUT.TXT", std::string(50, 'z'));
  dos::Stream* s = dos::FOpen("C:\\out.txt", "w+t");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(dos::FPuts("C:\\WINDOWS\nNONE\n", s), 0);
  EXPECT_EQ(dos::FClose(s), 0);
  EXPECT_EQ(dir.Read("C/OUT.TXT"), "C:\\WINDOWS\r\nNONE\r\n");
  EXPECT_EQ(Entries("C"), std::vector<std::string>{"OUT.TXT"}) << "no second spelling created";

  s = dos::FOpen("C:\\Bin.Dat", "wb");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(dos::FWrite("a\nb\r\n", 1, 5, s), 5u);
  dos::FClose(s);
  EXPECT_EQ(dir.Read("C/Bin.Dat"), "a\nb\r\n");

  // Records: only whole ones count.
  dir.Write("C/REC.DAT", std::string(25, 'r'));
  s = dos::FOpen("C:\\REC.DAT", "rb");
  ASSERT_NE(s, nullptr);
  char rec[30];
  EXPECT_EQ(dos::FRead(rec, 10, 3, s), 2u);
  dos::FClose(s);
  dir.Write("C/CFG.DAT", std::string(64, 'c'));
  s = dos::FOpen("C:\\CFG.DAT", "rb");
  ASSERT_NE(s, nullptr);
  char record[65];
  EXPECT_EQ(dos::FRead(record, sizeof record, 1, s), 0u) << "a record one byte short";
  dos::FClose(s);
}

// ---------------------------------------------------------------------------
// Handles

TEST_F(DosTest, HandleResultConventions) {
  dir.Write("C/SRC.DAT", std::string(300, 's'));
  dir.MakeDir("C/DIR");

  EXPECT_EQ(dos::Open("C:\\NONE.DAT", dos::kOpenRead), -1);
  EXPECT_EQ(dos::Open("C:\\DIR", dos::kOpenRead), -1);
  EXPECT_EQ(dos::Open("C:\\DIR", dos::kOpenCreate), -1);
  EXPECT_EQ(dos::Open("C:\\NOPE\\NEW.DAT", dos::kOpenCreate), -1);
  EXPECT_FALSE(dir.Exists("C/NOPE"));
  EXPECT_EQ(dos::Open("C:\\SRC.DAT", 7), -1);

  const int in = dos::Open("c:\\src.dat", dos::kOpenRead);
  ASSERT_GT(in, 4);
  char buf[256];
  EXPECT_EQ(dos::Read(in, buf, sizeof buf), 256);
  EXPECT_EQ(dos::Read(in, buf, sizeof buf), 44);
  EXPECT_EQ(dos::Read(in, buf, sizeof buf), 0);
  EXPECT_EQ(dos::Write(in, buf, 1), -1) << "read-only handle";

  // Created as written, read+write, a normal rw-r--r-- file whatever the umask.
  const mode_t old_mask = umask(077);
  const int out = dos::Open("C:\\New.Dat  ", dos::kOpenCreate);
  umask(old_mask);
  ASSERT_GT(out, 4);
  EXPECT_NE(out, in);
  EXPECT_EQ(dos::Write(out, "hello", 5), 5);
  EXPECT_EQ(dos::Write(out, "", 0), 0);
  EXPECT_EQ(dos::Close(out), 0);
  EXPECT_EQ(dir.Read("C/New.Dat"), "hello");
  EXPECT_EQ(Perms("C/New.Dat"), fsys::perms(0644));

  // Create truncates an existing file, found without regard to case.
  const int again = dos::Open("C:\\NEW.DAT", dos::kOpenCreate);
  ASSERT_GT(again, 4);
  EXPECT_EQ(dos::Write(again, "hi", 2), 2);
  EXPECT_EQ(dos::Close(again), 0);
  EXPECT_EQ(dir.Read("C/New.Dat"), "hi");
  EXPECT_FALSE(dir.Exists("C/NEW.DAT"));

  EXPECT_EQ(dos::Close(in), 0);
  EXPECT_EQ(dos::Close(in), -1);
  EXPECT_EQ(dos::Read(in, buf, 1), -1);
  EXPECT_EQ(dos::Write(in, buf, 1), -1);
}

// ---------------------------------------------------------------------------
// Whole files and replacements

TEST_F(DosTest, ReplaceFileKeepsPermissionBitsAndLeavesNoTemporaryFile) {
  dir.Write("C/WINDOWS/WIN.INI", "old contents, longer than the new");
  fsys::permissions(dir.Host("C/WINDOWS/WIN.INI"), fsys::perms(0640));

  EXPECT_TRUE(dos::ReplaceFile("c:\\windows\\win.ini", "new"));
  EXPECT_EQ(dir.Read("C/WINDOWS/WIN.INI"), "new");
  EXPECT_EQ(Perms("C/WINDOWS/WIN.INI"), fsys::perms(0640));

  std::string bytes;
  EXPECT_TRUE(dos::ReadWholeFile("C:\\WINDOWS\\WIN.INI", &bytes));
  EXPECT_EQ(bytes, "new");
  EXPECT_FALSE(dos::ReadWholeFile("C:\\WINDOWS\\NONE.INI", &bytes));

  const mode_t old_mask = umask(077);
  EXPECT_TRUE(dos::ReplaceFile("C:\\WINDOWS\\New.Ini", "n"));
  umask(old_mask);
  EXPECT_EQ(Perms("C/WINDOWS/New.Ini"), fsys::perms(0644));
  EXPECT_FALSE(dos::ReplaceFile("C:\\NOPE\\X.INI", "x"));
  EXPECT_FALSE(dir.Exists("C/NOPE")) << "no directory is created";
  EXPECT_EQ(Entries("C/WINDOWS"), (std::vector<std::string>{"New.Ini", "WIN.INI"}));
}

TEST_F(DosTest, ReplacementIsInvisibleUntilCommitted) {
  dir.Write("C/WINDOWS/WIN.INI", "old");
  const int h = dos::OpenReplacement("C:\\WINDOWS\\WIN.INI");
  ASSERT_GT(h, 4);
  ASSERT_EQ(dos::Write(h, "new", 3), 3);

  // The file being built is beside the target, under a name DOS never lists.
  const std::vector<std::string> during = Entries("C/WINDOWS");
  ASSERT_EQ(during.size(), 2u);
  for (const std::string& name : during) {
    if (name != "WIN.INI") {
      EXPECT_FALSE(dos::WildcardMatch("*.*", name.c_str())) << name;
    }
  }
  EXPECT_EQ(FindAll("C:\\WINDOWS\\*.*"), std::vector<std::string>{"WIN.INI:3"});
  EXPECT_EQ(dir.Read("C/WINDOWS/WIN.INI"), "old");

  EXPECT_EQ(dos::CommitReplacementDurably(h, "C:\\WINDOWS\\WIN.INI"), 0);
  EXPECT_EQ(dir.Read("C/WINDOWS/WIN.INI"), "new");
  EXPECT_EQ(Entries("C/WINDOWS"), std::vector<std::string>{"WIN.INI"});
  EXPECT_EQ(dos::Close(h), -1) << "commit ends the handle";

  const int abandoned = dos::OpenReplacement("C:\\WINDOWS\\WIN.INI");
  ASSERT_GT(abandoned, 4);
  dos::Write(abandoned, "lost", 4);
  dos::AbandonReplacement(abandoned);
  EXPECT_EQ(dir.Read("C/WINDOWS/WIN.INI"), "new");
  EXPECT_EQ(Entries("C/WINDOWS"), std::vector<std::string>{"WIN.INI"});

  // A target that became read-only meanwhile is refused at the commit.
  const int late = dos::OpenReplacement("C:\\WINDOWS\\WIN.INI");
  ASSERT_GT(late, 4);
  dos::Write(late, "late", 4);
  dir.SetReadOnly("C/WINDOWS/WIN.INI");
  EXPECT_EQ(dos::CommitReplacementDurably(late, "C:\\WINDOWS\\WIN.INI"), -1);
  EXPECT_EQ(dir.Read("C/WINDOWS/WIN.INI"), "new");
  EXPECT_EQ(Entries("C/WINDOWS"), std::vector<std::string>{"WIN.INI"});

  EXPECT_EQ(dos::OpenReplacement("C:\\NOPE\\WIN.INI"), -1);
  EXPECT_EQ(dos::OpenReplacement("C:\\WINDOWS"), -1);
}

// Replacement files left by killed runs: 1 to 100 are the names an earlier
// build gave them (it gave up after 100 taken names), the others name their
// process.
TEST_F(DosTest, LeftoverReplacementsNeverCollideAndThoseOfGoneRunsAreRemoved) {
  constexpr unsigned long kSelf = 1000, kLive = 2000;
  dir.Write("C/LNCHTMP/CVNWIN.INI", "old");
  for (int i = 1; i <= 100; ++i) dir.Write("C/LNCHTMP/.~rw" + std::to_string(i) + ".tmp", "x");
  for (const char* name : {".~rw3000-1-00000000000000aa.tmp", ".~rw3000-7-0123456789abcdef.tmp",
                           ".~rw1000-1-00000000000000bb.tmp", ".~rw2000-1-00000000000000cc.tmp",
                           ".~rwx.tmp", ".~rw.tmp", "KEEP.TMP"}) {
    dir.Write(std::string("C/LNCHTMP/") + name, "x");
  }
  std::vector<int> claims;
  dos::HostServices services;
  services.claim_directory = [&claims](int drive, const std::string&) {
    claims.push_back(drive);
    return true;
  };
  services.process_id = kSelf;
  services.process_alive = [](unsigned long pid) { return pid == kSelf || pid == kLive; };
  fs->SetServices(services);

  const int h = dos::OpenReplacement("C:\\LNCHTMP\\CVNWIN.INI");
  ASSERT_GT(h, 4);
  ASSERT_EQ(dos::Write(h, "new", 3), 3);
  // A second replacement in the same directory, this process's own and open,
  // is no leftover.
  const int other = dos::OpenReplacement("C:\\LNCHTMP\\OTHER.INI");
  ASSERT_GT(other, 4);
  EXPECT_EQ(dos::CommitReplacementDurably(h, "C:\\LNCHTMP\\CVNWIN.INI"), 0);
  EXPECT_EQ(dos::CommitReplacementDurably(other, "C:\\LNCHTMP\\OTHER.INI"), 0);
  EXPECT_EQ(dir.Read("C/LNCHTMP/CVNWIN.INI"), "new");
  EXPECT_EQ(Entries("C/LNCHTMP"),
            (std::vector<std::string>{".~rw.tmp", ".~rw2000-1-00000000000000cc.tmp", ".~rwx.tmp",
                                      "CVNWIN.INI", "KEEP.TMP", "OTHER.INI"}))
      << "a live process's file and names of other forms stay";
  EXPECT_EQ(claims, std::vector<int>{2});
}

TEST_F(DosTest, LeftoversWithoutAnOwnerStayUnlessTheDriveIsHeld) {
  dir.Write("C/LNCHTMP/CVNWIN.INI", "old");
  for (int i = 1; i <= 100; ++i) dir.Write("C/LNCHTMP/.~rw" + std::to_string(i) + ".tmp", "x");
  dir.Write("C/LNCHTMP/.~rw77-1-00000000000000aa.tmp", "x");
  // No services: no claim, no way to tell whether a process still runs.
  EXPECT_TRUE(dos::ReplaceFile("C:\\LNCHTMP\\CVNWIN.INI", "new"));
  EXPECT_EQ(dir.Read("C/LNCHTMP/CVNWIN.INI"), "new");
  EXPECT_EQ(Entries("C/LNCHTMP").size(), 102u);
}

// The one rule both DOS layers sweep by, so that either removes what the
// other left: the names each host has made, and names of no such form.
TEST(ReplacementNames, ALeftoverIsAReplacementThatNoRunningProcessWillCommit) {
  constexpr unsigned long kSelf = 10, kLive = 20, kGone = 30;
  struct Case {
    const char* name;
    bool drive_held;
    bool can_ask;  // whether the host can tell a running process
    bool leftover;
  };
  const std::string gone = dos::ReplacementName(kGone, 1, 0xab);
  const std::string own_open = dos::ReplacementName(kSelf, 2, 0xcd);
  const Case cases[] = {
      {gone.c_str(), false, true, true},
      {gone.c_str(), false, false, false},
      {".~rw20-1-00000000000000cc.tmp", true, true, false},
      {".~rw30-4.tmp", false, true, true},  // an earlier Win32 name
      {".~rw10-1-00000000000000aa.tmp", false, true, true},
      {own_open.c_str(), true, true, false},
      {".~rw17.tmp", true, true, true},  // earlier, without an owner
      {".~rw17.tmp", false, true, false},
      {".~rw99999999999999999999999-1.tmp", true, true, false},
      {".~rw-1-00000000000000aa.tmp", true, true, false},
      {".~rwx.tmp", true, true, false},
      {".~rw.tmp", true, true, false},
      {".~rw30-1-00000000000000aa.TMP", true, true, false},
      {"KEEP.TMP", true, true, false},
  };
  for (const Case& c : cases) {
    dos::LeftoverFacts facts;
    facts.self = kSelf;
    facts.drive_held = c.drive_held;
    if (c.can_ask) facts.alive = [](unsigned long pid) { return pid == kSelf || pid == kLive; };
    facts.open_here = [&own_open](std::string_view name) { return name == own_open; };
    EXPECT_EQ(dos::IsLeftover(c.name, facts), c.leftover)
        << c.name << (c.drive_held ? ", drive held" : "") << (c.can_ask ? "" : ", cannot ask");
  }
  EXPECT_EQ(gone, ".~rw30-1-00000000000000ab.tmp");
}

// A kept read trusts the identity that the walk's own look gave: through a
// link, that of the file the link leads to, never the link's. A file behind
// a link rewritten in place, a link swapped for one to another file of the
// same size, and a linked directory swapped so, are each read anew.
TEST_F(DosTest, AKeptReadThroughALinkIsTheIdentityOfWhatItLeadsTo) {
  dos::HostServices services;
  // The host's look with the times set back a minute, so that files made
  // here are old enough to keep. No other identity service: the walk's look
  // must give it.
  services.look = [](const std::string& host_path) {
    dos::HostEntry e = host::posix::LookEntry(host_path);
    e.identity.modified_ns -= 60'000'000'000LL;
    e.identity.changed_ns -= 60'000'000'000LL;
    return e;
  };
  fs->SetServices(services);
  // Content of the same size as the last, with a change time of its own
  // (a coarse clock could give two quick changes one stamp).
  auto rewrite = [this](const std::string& rel, const std::string& content) {
    struct stat before {};
    ASSERT_EQ(stat(dir.Host(rel).c_str(), &before), 0);
    for (int i = 0; i < 1000; ++i) {
      std::ofstream(dir.Host(rel), std::ios::binary | std::ios::in) << content;
      struct stat after {};
      ASSERT_EQ(stat(dir.Host(rel).c_str(), &after), 0);
      if (after.st_ctim.tv_sec != before.st_ctim.tv_sec ||
          after.st_ctim.tv_nsec != before.st_ctim.tv_nsec) {
        return;
      }
      usleep(1000);
    }
    FAIL() << "the change time of " << rel << " never moved";
  };
  auto relink = [this](const std::string& target, const std::string& link) {
    fsys::create_symlink(dir.Host(target), dir.Host(link + ".new"));
    fsys::rename(dir.Host(link + ".new"), dir.Host(link));
  };
  // Two reads: the second answered from memory. Returns the bytes.
  auto read_twice = [](const char* path) {
    std::string_view bytes;
    unsigned long long first = 0, second = 0;
    EXPECT_TRUE(dos::ReadKeptFile(path, &bytes, &first)) << path;
    const std::string seen(bytes);
    EXPECT_TRUE(dos::ReadKeptFile(path, &bytes, &second)) << path;
    EXPECT_NE(first, 0u) << path << ": kept";
    EXPECT_EQ(second, first) << path << ": answered from memory";
    EXPECT_EQ(bytes, seen) << path;
    return seen;
  };
  dir.Write("C/A.INI", "[s]\r\nk=a\r\n");
  dir.Write("C/B.INI", "[s]\r\nk=b\r\n");
  dir.Write("C/DIRA/F.INI", "[s]\r\nk=1\r\n");
  dir.Write("C/DIRB/F.INI", "[s]\r\nk=2\r\n");
  relink("C/A.INI", "C/LINK.INI");
  relink("C/DIRA", "C/LINKED");

  EXPECT_EQ(read_twice("C:\\A.INI"), "[s]\r\nk=a\r\n");
  EXPECT_EQ(read_twice("C:\\LINK.INI"), "[s]\r\nk=a\r\n");
  rewrite("C/A.INI", "[s]\r\nk=A\r\n");
  EXPECT_EQ(read_twice("C:\\LINK.INI"), "[s]\r\nk=A\r\n") << "the target rewritten in place";
  relink("C/B.INI", "C/LINK.INI");
  EXPECT_EQ(read_twice("C:\\LINK.INI"), "[s]\r\nk=b\r\n") << "the link swapped";

  EXPECT_EQ(read_twice("C:\\LINKED\\F.INI"), "[s]\r\nk=1\r\n");
  relink("C/DIRB", "C/LINKED");
  EXPECT_EQ(read_twice("C:\\LINKED\\F.INI"), "[s]\r\nk=2\r\n") << "the directory's link swapped";
}

TEST_F(DosTest, ReplacementNamesAreNewForEveryAttempt) {
  dos::HostServices services;
  services.process_id = 4321;
  fs->SetServices(services);
  dir.MakeDir("C/WINDOWS");
  std::vector<int> handles;
  for (int i = 0; i < 5; ++i) handles.push_back(dos::OpenReplacement("C:\\WINDOWS\\WIN.INI"));
  const std::vector<std::string> names = Entries("C/WINDOWS");
  ASSERT_EQ(names.size(), 5u);
  for (const std::string& name : names) {
    EXPECT_EQ(name.rfind(".~rw4321-", 0), 0u) << name;
    EXPECT_FALSE(dos::WildcardMatch("*.*", name.c_str())) << name;
  }
  for (int h : handles) dos::AbandonReplacement(h);
  EXPECT_TRUE(Entries("C/WINDOWS").empty());
}

// What a sync of the services saw: the path, and the target's bytes then.
struct SyncSeen {
  std::string path;
  std::string target;
  bool operator==(const SyncSeen&) const = default;
};

void PrintTo(const SyncSeen& s, std::ostream* os) { *os << s.path << " [" << s.target << "]"; }

struct DurableCase {
  const char* name;
  int fail_sync;  // which sync fails: 1 the file's, 2 the directory's, 0 none
  int result;
  const char* after;  // the target's bytes afterwards
  bool heard;         // an observer was told of the replacement
};

void PrintTo(const DurableCase& c, std::ostream* os) { *os << c.name; }

// Notes the replacements it is told of.
class ReplacementsHeard : public host::FileEvents {
 public:
  ReplacementsHeard() { host::SetFileEvents(this); }
  ~ReplacementsHeard() override { host::SetFileEvents(nullptr); }
  bool Replaced(const std::string& path, const std::string&) override {
    paths.push_back(path);
    return true;
  }
  bool Removing(const std::string&, uintmax_t) override { return true; }
  void ProfileWritten(const std::string&, const char*, const char*, std::string_view) override {}
  std::vector<std::string> paths;
};

class DurableCommit : public DosTest, public ::testing::WithParamInterface<DurableCase> {};

TEST_P(DurableCommit, PutsTheFileOnTheDiskBeforeTheRenameAndTheEntryAfterIt) {
  const DurableCase& c = GetParam();
  dir.Write("C/LNCHTMP/WIN.INI", "old");
  std::vector<SyncSeen> seen;
  std::string temp;
  dos::HostServices services;
  services.sync = [&](const std::string& path) {
    seen.push_back({Normal(path), dir.Read("C/LNCHTMP/WIN.INI")});
    if (seen.size() == 1) temp = path;
    return static_cast<int>(seen.size()) != c.fail_sync;
  };
  fs->SetServices(services);

  const int h = dos::OpenReplacement("C:\\LNCHTMP\\WIN.INI");
  ASSERT_GT(h, 4);
  ASSERT_EQ(dos::Write(h, "new", 3), 3);
  {
    // Once the file is in place, whatever follows, what keeps in step with
    // it must hear of it.
    ReplacementsHeard observer;
    EXPECT_EQ(dos::CommitReplacementDurably(h, "C:\\LNCHTMP\\WIN.INI"), c.result);
    EXPECT_EQ(observer.paths.size(), c.heard ? 1u : 0u);
  }
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(fsys::path(temp).parent_path(), fsys::path(dir.Host("C/LNCHTMP")));
  std::vector<SyncSeen> expected = {{Normal(temp), "old"}};
  if (c.fail_sync != 1) expected.push_back({Normal(dir.Host("C/LNCHTMP")), "new"});
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(dir.Read("C/LNCHTMP/WIN.INI"), c.after);
  EXPECT_EQ(Entries("C/LNCHTMP"), std::vector<std::string>{"WIN.INI"});
  EXPECT_EQ(dos::Close(h), -1) << "the commit ends the handle";

  // Profile writes are not synced one by one.
  seen.clear();
  EXPECT_TRUE(dos::ReplaceFile("C:\\LNCHTMP\\WIN.INI", "edit"));
  EXPECT_EQ(dir.Read("C/LNCHTMP/WIN.INI"), "edit");
  EXPECT_TRUE(seen.empty());
}

INSTANTIATE_TEST_SUITE_P(Syncs, DurableCommit,
                         ::testing::Values(DurableCase{"BothSynced", 0, 0, "new", true},
                                           DurableCase{"FileSyncFails", 1, -1, "old", false},
                                           DurableCase{"DirectorySyncFails", 2, -1, "new", true}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// The claim comes before the first search or write in each directory, once,
// by the directory's host path whatever letter reaches it, and the shared
// directory's comes before any other; a refused claim refuses the operation,
// which then changes nothing.
TEST_F(DosTest, DirectoryIsClaimedBeforeItsFirstSearchOrWrite) {
  dir.Write("C/LNCHTMP/WIN.INI", "keep");
  dir.Write("C/WINDOWS/WIN.INI", "win");
  dir.Write("D/CVN/CVRT.CFG", "cfg");
  std::vector<std::pair<int, std::string>> claims;
  bool grant = false;
  dos::HostServices services;
  services.claim_directory = [&](int drive, const std::string& host_dir) {
    claims.emplace_back(drive, Normal(host_dir));
    return grant;
  };
  services.shared_directory = "C:\\WINDOWS";
  fs->SetServices(services);

  // Reads and lookups claim nothing.
  std::string bytes;
  EXPECT_TRUE(dos::ReadWholeFile("D:\\CVN\\CVRT.CFG", &bytes));
  EXPECT_EQ(dos::Access("C:\\LNCHTMP\\WIN.INI", 0), 0);
  EXPECT_EQ(dos::ChDir("C:\\LNCHTMP"), 0);
  EXPECT_TRUE(claims.empty());

  dos::FindData data;
  EXPECT_EQ(dos::FindFirst("C:\\LNCHTMP\\*.INI", &data, 0), -1);
  EXPECT_EQ(dos::Unlink("C:\\LNCHTMP\\WIN.INI"), -1);
  EXPECT_EQ(dos::FOpen("C:\\LNCHTMP\\WIN.INI", "w"), nullptr);
  EXPECT_EQ(dos::Open("C:\\LNCHTMP\\NEW.INI", dos::kOpenCreate), -1);
  EXPECT_EQ(dos::OpenReplacement("C:\\LNCHTMP\\WIN.INI"), -1);
  EXPECT_FALSE(dos::ReplaceFile("C:\\LNCHTMP\\WIN.INI", "lost"));
  EXPECT_EQ(Entries("C/LNCHTMP"), std::vector<std::string>{"WIN.INI"});
  EXPECT_EQ(dir.Read("C/LNCHTMP/WIN.INI"), "keep");
  EXPECT_EQ(fs->changes(), 0u);
  // The shared directory is asked first each time, and its refusal ends it.
  EXPECT_EQ(claims,
            (std::vector<std::pair<int, std::string>>(6, {2, Normal(dir.Host("C/WINDOWS"))})));

  grant = true;
  claims.clear();
  EXPECT_EQ(dos::FindFirst("C:\\LNCHTMP\\*.INI", &data, 0), 0);
  EXPECT_TRUE(dos::ReplaceFile("C:\\LNCHTMP\\WIN.INI", "new"));
  EXPECT_EQ(dos::Unlink("C:\\LNCHTMP\\WIN.INI"), 0);
  EXPECT_TRUE(dos::ReplaceFile("C:\\LNCHTMP\\..\\WINDOWS\\WIN.INI", "edit"));
  dos::Stream* marker = dos::FOpen("D:\\MARK.TXT", "w");
  ASSERT_NE(marker, nullptr);
  dos::FClose(marker);
  EXPECT_EQ(claims, (std::vector<std::pair<int, std::string>>{{2, Normal(dir.Host("C/WINDOWS"))},
                                                              {2, Normal(dir.Host("C/LNCHTMP"))},
                                                              {3, Normal(dir.Host("D"))}}));
}

TEST_F(DosTest, CountsEveryChangeOnTheDrivesAndNothingElse) {
  dir.Write("C/A.TXT", "a");
  std::string bytes;
  dos::FindData data;
  dos::ReadWholeFile("C:\\A.TXT", &bytes);
  dos::FindFirst("C:\\*.*", &data, 0);
  dos::Access("C:\\A.TXT", 2);
  EXPECT_EQ(dos::Unlink("C:\\NONE.TXT"), -1);
  EXPECT_EQ(fs->changes(), 0u);

  unsigned long long before = fs->changes();
  const auto changed = [&]() {
    const bool yes = fs->changes() > before;
    before = fs->changes();
    return yes;
  };
  EXPECT_TRUE(dos::ReplaceFile("C:\\B.TXT", "b"));
  EXPECT_TRUE(changed()) << "replacement";
  dos::Stream* s = dos::FOpen("C:\\C.TXT", "w");
  EXPECT_TRUE(changed()) << "creation";
  dos::FClose(s);
  EXPECT_EQ(dos::Unlink("C:\\C.TXT"), 0);
  EXPECT_TRUE(changed()) << "removal";
}

// ---------------------------------------------------------------------------
// Fault seam

TEST_F(DosTest, FullDiskCutsTheWriteThatCrossesTheLimit) {
  const std::string block(256, 'b');
  dos::FailWritesAfter(*fs, 300);
  const int h = dos::Open("C:\\FULL.DAT", dos::kOpenCreate);
  ASSERT_GT(h, 4);
  EXPECT_EQ(dos::Write(h, block.data(), 256), 256);
  EXPECT_EQ(dos::Write(h, block.data(), 256), 44);
  EXPECT_EQ(dos::Write(h, block.data(), 256), 0);
  dos::FailWritesAfter(*fs, -1);
  EXPECT_EQ(dos::Write(h, "z", 1), 1);
  dos::Close(h);
  EXPECT_EQ(dir.Read("C/FULL.DAT"), std::string(300, 'b') + "z");

  // A text stream stores "\n" as two bytes; the limit may fall between them.
  dos::FailWritesAfter(*fs, 3);
  dos::Stream* s = dos::FOpen("C:\\FULL.TXT", "w");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(dos::FWrite("AB\nCD", 1, 5, s), 2u);
  EXPECT_EQ(dos::FPuts("more", s), -1);
  dos::FClose(s);
  EXPECT_EQ(dir.Read("C/FULL.TXT"), "AB\r");

  // A replacement cut short leaves the old file and no leftover.
  dir.Write("C/WIN.INI", "old");
  dos::FailWritesAfter(*fs, 5);
  EXPECT_FALSE(dos::ReplaceFile("C:\\WIN.INI", "0123456789"));
  dos::FailWritesAfter(*fs, -1);
  EXPECT_EQ(dir.Read("C/WIN.INI"), "old");
  EXPECT_EQ(Entries("C"), (std::vector<std::string>{"FULL.DAT", "FULL.TXT", "WIN.INI"}));
}

TEST_F(DosTest, ReadFaultFailsTheReadAfterTheLimit) {
  dir.Write("C/SRC.DAT", std::string(600, 's'));
  dos::FailReadsAfter(*fs, 300);
  const int h = dos::Open("C:\\SRC.DAT", dos::kOpenRead);
  ASSERT_GT(h, 4);
  char buf[256];
  EXPECT_EQ(dos::Read(h, buf, sizeof buf), 256);
  EXPECT_EQ(dos::Read(h, buf, sizeof buf), 44);
  EXPECT_EQ(dos::Read(h, buf, sizeof buf), -1);
  dos::FailReadsAfter(*fs, -1);
  EXPECT_EQ(dos::Read(h, buf, sizeof buf), 256);
  dos::Close(h);

  dir.Write("C/LINES.TXT", "ABC\nDEF\n");
  dos::FailReadsAfter(*fs, 5);
  dos::Stream* s = dos::FOpen("C:\\LINES.TXT", "r");
  ASSERT_NE(s, nullptr);
  char line[16];
  EXPECT_EQ(dos::FGetLine(line, sizeof line, s), 4);
  EXPECT_EQ(dos::FGetLine(line, sizeof line, s), -1) << "fails within the second line";
  dos::FClose(s);

  dos::FailReadsAfter(*fs, 10);
  std::string bytes = "untouched";
  EXPECT_FALSE(dos::ReadWholeFile("C:\\SRC.DAT", &bytes));
  EXPECT_EQ(bytes, "untouched");
}

// ---------------------------------------------------------------------------
// Console

TEST(DosConsoleTest, KeyFromNonTerminalInputIsOneByteAndEndCountsAsKey) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const int saved = dup(STDIN_FILENO);
  ASSERT_GE(saved, 0);
  ASSERT_EQ(dup2(fds[0], STDIN_FILENO), STDIN_FILENO);
  close(fds[0]);
  ASSERT_EQ(write(fds[1], "xy", 2), 2);
  close(fds[1]);

  const int first = dos::GetKeyNoEcho();
  const int second = dos::GetKeyNoEcho();
  const int at_end = dos::GetKeyNoEcho();
  dup2(saved, STDIN_FILENO);
  close(saved);

  EXPECT_EQ(first, 'x');
  EXPECT_EQ(second, 'y');
  EXPECT_EQ(at_end, 0);
}

}  // namespace
