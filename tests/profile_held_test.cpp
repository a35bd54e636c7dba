// Profile writes held in memory between the points where anything else sees
// their files: whatever copies, lists, tests or reads a file, a product's
// start and a box see exactly the bytes that writing each key as it came
// would have left, and a held write that fails when it is put in place fails
// as that key's own write would have.
#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "host/dos.h"
#include "host/dos/file_events.h"
#include "host/profile/profile.h"
#include "host/session.h"
#include "host/test_hooks.h"
#include "host/win.h"
#include "settings/copy_file.h"
#include "tests/support/sim_world.h"

namespace {

namespace fs = std::filesystem;
using testing_support::SimWorld;

const std::string kWinIni =
    "; the user's\r\n[windows]\r\nload=clock.exe\r\n\r\n[Desktop]\r\nWallpaper = user.bmp\r\n";
const std::string kSystemIni = "[boot]\r\nshell=progman.exe\r\n[386Enh]\r\nA=1\r\n";

// Replacements per host file name, as the DOS layer reports them.
class Replacements final : public host::FileEvents {
 public:
  bool Replaced(const std::string& host_path, const std::string&) override {
    ++count[fs::path(host_path).filename().string()];
    return true;
  }
  bool Removing(const std::string&, uintmax_t) override { return true; }
  void ProfileWritten(const std::string&, const char*, const char*, std::string_view) override {}
  std::map<std::string, int> count;
};

// One step of a script: a key write (a null key deletes the section, a null
// value the key), or a look at the files by something else.
enum class Look { kNone, kCopy, kFind, kAccess, kRead, kBox, kProduct, kRestore };

struct Step {
  Look look = Look::kNone;
  const char* file = nullptr;  // as the program names it; the host name below
  const char* host = nullptr;  // "WIN.INI" in C/WINDOWS
  const char* section = nullptr;
  const char* key = nullptr;
  const char* value = nullptr;
};

Step W(const char* file, const char* host, const char* section, const char* key,
       const char* value) {
  return {Look::kNone, file, host, section, key, value};
}
Step L(Look look, const char* host = "WIN.INI") { return {look, nullptr, host}; }

std::vector<Step> ManyKeys(const char* file, const char* host, const char* section, int n) {
  static std::deque<std::string> names;  // outlive the steps, and stay where they are
  std::vector<Step> steps;
  for (int i = 0; i < n; ++i) {
    names.push_back("K" + std::to_string(i % 7));
    names.push_back("v" + std::to_string(i));
  }
  for (int i = 0; i < n; ++i) {
    const size_t at = names.size() - 2 * static_cast<size_t>(n - i);
    steps.push_back(W(file, host, section, names[at].c_str(), names[at + 1].c_str()));
  }
  return steps;
}

struct Case {
  const char* name;
  std::vector<Step> steps;
};

std::vector<Step> Join(std::vector<std::vector<Step>> parts) {
  std::vector<Step> all;
  for (auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// What every file holds when each write goes to the file as it comes: the
// engine applied to the file's bytes, one key after another.
using Model = std::map<std::string, std::optional<std::string>>;

void Apply(Model& model, const Step& s) {
  std::optional<std::string>& bytes = model[s.host];
  std::string updated;
  if (host::profile::Update(bytes.value_or(""), s.section, s.key, s.value, &updated)) {
    bytes = updated;
  }
}

void ExpectFilesAre(const SimWorld& w, const Model& model, const std::string& where) {
  for (const auto& [name, bytes] : model) {
    // The raw host file, not SimWorld::Read, which puts held writes in place.
    const std::string rel = "C/WINDOWS/" + name;
    ASSERT_EQ(w.dir.Exists(rel), bytes.has_value()) << name << " " << where;
    if (bytes) {
      EXPECT_EQ(w.dir.Read(rel), *bytes) << name << " " << where;
    }
  }
}

void RunCase(const Case& c) {
  SCOPED_TRACE(c.name);
  SimWorld w;
  w.Write("C/WINDOWS/WIN.INI", kWinIni);
  w.Write("C/WINDOWS/SYSTEM.INI", kSystemIni);
  w.Write("C/WINDOWS/RUN.EXE", "MZ");
  Replacements events;
  host::SetFileEvents(&events);
  Model model{{"WIN.INI", kWinIni}, {"SYSTEM.INI", kSystemIni}, {"NEW.INI", std::nullopt}};
  int n = 0;
  for (const Step& s : c.steps) {
    const std::string where = "at step " + std::to_string(++n);
    const std::string dos_name = std::string("C:\\WINDOWS\\") + s.host;
    switch (s.look) {
      case Look::kNone:
        EXPECT_TRUE(WritePrivateProfileString(s.section, s.key, s.value, s.file)) << where;
        Apply(model, s);
        break;
      case Look::kCopy: {
        const int copied = CopyFile(dos_name.c_str(), "C:\\LNCHTMP\\BACKUP.INI");
        EXPECT_EQ(copied, model[s.host] ? kCopyDone : kCopyNoSource) << where;
        if (model[s.host]) {
          EXPECT_EQ(w.dir.Read("C/LNCHTMP/BACKUP.INI"), *model[s.host]) << where;
        }
        break;
      }
      case Look::kFind: {
        dos::FindData found;
        std::map<std::string, uint32_t> sizes;
        for (int rc = dos::FindFirst("C:\\WINDOWS\\*.INI", &found, 0); rc == 0;
             rc = dos::FindNext(&found)) {
          sizes[found.name] = found.size;
        }
        for (const auto& [name, bytes] : model) {
          EXPECT_EQ(sizes.count(name), bytes ? 1u : 0u) << name << " " << where;
          if (bytes && sizes.count(name)) {
            EXPECT_EQ(sizes[name], bytes->size()) << where;
          }
        }
        break;
      }
      case Look::kAccess:
        EXPECT_EQ(dos::Access(dos_name.c_str(), 0), model[s.host] ? 0 : -1) << where;
        break;
      case Look::kRead: {
        // The sections and a value, as the file written key by key gives them.
        char buffer[4096];
        const std::string listed = host::profile::List(model[s.host].value_or(""), nullptr);
        GetPrivateProfileString(nullptr, nullptr, "", buffer, sizeof buffer, dos_name.c_str());
        EXPECT_EQ(std::string(buffer, listed.size()), listed) << where;
        std::string value;
        if (!host::profile::Lookup(model[s.host].value_or(""), "Fonts", "Y", &value)) value = "-";
        GetPrivateProfileString("Fonts", "Y", "-", buffer, sizeof buffer, dos_name.c_str());
        EXPECT_EQ(std::string(buffer), value) << where;
        break;
      }
      case Look::kBox:
        MessageBox(0, "look", "Test", MB_OK);
        ExpectFilesAre(w, model, where);
        break;
      case Look::kProduct:
        EXPECT_GT(WinExec("C:\\WINDOWS\\RUN.EXE", SW_SHOWNORMAL), 32u) << where;
        ExpectFilesAre(w, model, where);
        break;
      case Look::kRestore: {
        // The restore's copy of the backup over the live file: the writes
        // before it are under it, as they were.
        ASSERT_TRUE(model[s.host].has_value()) << where;
        ASSERT_EQ(CopyFile(dos_name.c_str(), "C:\\LNCHTMP\\BACKUP.INI"), kCopyDone) << where;
        const std::string backup = w.dir.Read("C/LNCHTMP/BACKUP.INI");
        EXPECT_EQ(backup, *model[s.host]) << where;
        w.dir.Write("C/LNCHTMP/BACKUP.INI", kWinIni);
        ASSERT_EQ(CopyFile("C:\\LNCHTMP\\BACKUP.INI", dos_name.c_str()), kCopyDone) << where;
        model[s.host] = kWinIni;
        break;
      }
    }
  }
  EXPECT_GT(WinExec("C:\\WINDOWS\\RUN.EXE", SW_SHOWNORMAL), 32u);
  ExpectFilesAre(w, model, "at the end");
  host::SetFileEvents(nullptr);
}

TEST(HeldProfileWrites, EveryLookSeesWhatWritesKeyByKeyLeft) {
  const Case cases[] = {
      {"keys of one file, then a product",
       {W("WIN.INI", "WIN.INI", "Desktop", "Wallpaper", "stars.bmp"),
        W("WIN.INI", "WIN.INI", "windows", "load", "x.exe"),
        W("WIN.INI", "WIN.INI", "New", "a", "1"), L(Look::kProduct)}},
      {"two files of one directory, spelt otherwise, with deletions",
       {W("WIN.INI", "WIN.INI", "Desktop", "Wallpaper", "a.bmp"),
        W("system.ini", "SYSTEM.INI", "386Enh", "B", "2"),
        W("c:\\windows\\win.ini", "WIN.INI", "Desktop", "Tile", "1"),
        W("C:\\WINDOWS\\SYSTEM.INI", "SYSTEM.INI", "386Enh", "A", nullptr),
        W("C:/WINDOWS/WIN.INI", "WIN.INI", "windows", nullptr, nullptr),
        W("SYSTEM.INI", "SYSTEM.INI", "boot", "shell", "  progman.exe"), L(Look::kBox)}},
      {"a copy, a search and a read between the writes",
       {W("WIN.INI", "WIN.INI", "Desktop", "Wallpaper", "a.bmp"),
        W("WIN.INI", "WIN.INI", "Desktop", "Wallpaper", "b.bmp"), L(Look::kCopy),
        W("WIN.INI", "WIN.INI", "Fonts", "X", "x.fon"),
        W("WIN.INI", "WIN.INI", "Fonts", "Y", "y.fon"), L(Look::kFind),
        W("WIN.INI", "WIN.INI", "Fonts", "X", nullptr), L(Look::kRead, "WIN.INI"),
        W("WIN.INI", "WIN.INI", "Ports", "LPT1:", ""), L(Look::kCopy)}},
      {"a new file: missing until written, then there for every look",
       {L(Look::kAccess, "NEW.INI"), W("NEW.INI", "NEW.INI", "s", "k", nullptr),
        L(Look::kAccess, "NEW.INI"), W("NEW.INI", "NEW.INI", "s", "k", "1"),
        W("NEW.INI", "NEW.INI", "s", "j", "2"), L(Look::kAccess, "NEW.INI"),
        W("NEW.INI", "NEW.INI", "t", "k", "3"), L(Look::kFind), L(Look::kCopy, "NEW.INI")}},
      {"a restore over held writes, then more writes",
       {W("WIN.INI", "WIN.INI", "Desktop", "Wallpaper", "a.bmp"),
        W("WIN.INI", "WIN.INI", "Desktop", "Tile", "1"), L(Look::kRestore),
        W("WIN.INI", "WIN.INI", "Desktop", "Tile", "2"),
        W("WIN.INI", "WIN.INI", "Desktop", "Tile", "3"), L(Look::kBox)}},
      {"many keys of two files in turn", Join({ManyKeys("WIN.INI", "WIN.INI", "Desktop", 40),
                                               ManyKeys("SYSTEM.INI", "SYSTEM.INI", "386Enh", 40),
                                               {L(Look::kCopy)},
                                               ManyKeys("WIN.INI", "WIN.INI", "windows", 40),
                                               {L(Look::kProduct)}})},
  };
  for (const Case& c : cases) RunCase(c);
}

// The point of holding: a file is replaced once for the first write and once
// when it is next looked at, however many keys went between.
TEST(HeldProfileWrites, ManyKeysReplaceTheFileTwice) {
  SimWorld w;
  w.Write("C/WINDOWS/WIN.INI", kWinIni);
  Replacements events;
  host::SetFileEvents(&events);
  Model model{{"WIN.INI", kWinIni}};
  for (const Step& s : ManyKeys("WIN.INI", "WIN.INI", "Desktop", 500)) {
    ASSERT_TRUE(WritePrivateProfileString(s.section, s.key, s.value, s.file));
    Apply(model, s);
  }
  EXPECT_EQ(events.count["WIN.INI"], 1);
  EXPECT_NE(w.dir.Read("C/WINDOWS/WIN.INI"), *model["WIN.INI"]) << "written before the box";
  MessageBox(0, "look", "Test", MB_OK);
  EXPECT_EQ(events.count["WIN.INI"], 2);
  ExpectFilesAre(w, model, "after the box");
  host::SetFileEvents(nullptr);
}

// What a run of writes leaves when its file cannot be written by the time
// they are put in place: the same file, the same report of it and the same
// note at the next box as writing each key as it came, where every write
// after the fault fails. The reference run asks for Windows' flush after
// every write, which is the write-as-it-comes path.
struct Outcome {
  std::string file;
  std::vector<std::string> progress;
  std::vector<std::string> box_faults;
};

enum class Fault { kDiskFull, kReadOnly };

// Each run names its own file: a cause is told once per file and process.
Outcome RunFaulted(Fault fault, bool flush_each) {
  SimWorld w;
  const std::string name =
      std::string(flush_each ? "EACH" : "HELD") + (fault == Fault::kDiskFull ? "1" : "2") + ".INI";
  w.Write("C/WINDOWS/" + name, "[a]\r\nk=1\r\n");
  auto write = [&](const char* key, const char* value) {
    WritePrivateProfileString("a", key, value, name.c_str());
    if (flush_each) WritePrivateProfileString(nullptr, nullptr, nullptr, nullptr);
  };
  write("k", "2");
  if (fault == Fault::kDiskFull) dos::FailWritesAfter(*w.fs, 0);
  if (fault == Fault::kReadOnly) {
    fs::permissions(w.dir.Host("C/WINDOWS/" + name), fs::perms(0444));
  }
  write("j", "3");
  write("k", "4");
  MessageBox(0, "Error:  Cannot Modify INI File", "Test", MB_OK);
  dos::FailWritesAfter(*w.fs, -1);
  // The texts without the file's name, so that the two runs compare.
  auto unnamed = [&](std::vector<std::string> texts) {
    for (std::string& t : texts) {
      for (size_t at; (at = t.find(w.dir.path())) != std::string::npos;) {
        t.replace(at, w.dir.path().size(), "DIR");
      }
      for (size_t at; (at = t.find(name.substr(0, 5))) != std::string::npos;) {
        t.replace(at, 5, "FILE");
      }
    }
    return texts;
  };
  return {w.dir.Read("C/WINDOWS/" + name), unnamed(w.sim.progress()), unnamed(w.sim.box_faults())};
}

TEST(HeldProfileWrites, AWriteThatFailsWhenPutInPlaceFailsAsItsOwnWriteWould) {
  for (Fault fault : {Fault::kDiskFull, Fault::kReadOnly}) {
    SCOPED_TRACE(fault == Fault::kDiskFull ? "disk full" : "read-only");
    const Outcome held = RunFaulted(fault, false);
    const Outcome each = RunFaulted(fault, true);
    EXPECT_EQ(held.file, "[a]\r\nk=2\r\n");
    EXPECT_EQ(held.file, each.file);
    EXPECT_EQ(held.progress, each.progress);
    EXPECT_EQ(held.box_faults, each.box_faults);
    if (fault == Fault::kReadOnly) {
      ASSERT_EQ(held.progress.size(), 1u);
      EXPECT_NE(held.progress[0].find("WritePrivateProfileString left C:\\WINDOWS\\FILE.INI "
                                      "unchanged: file C:\\WINDOWS\\FILE.INI is read-only"),
                std::string::npos)
          << held.progress[0];
      // A read-only refusal is told as it happens, and leaves no note for the box.
      EXPECT_EQ(held.box_faults, std::vector<std::string>{""});
    }
  }
}

// A file changed by someone else between two writes is read again, as a
// write of each key as it came would read it.
TEST(HeldProfileWrites, AFileChangedBehindTheWritesIsReadAgain) {
  SimWorld w;
  w.Write("C/WINDOWS/APP.INI", "[a]\r\nk=1\r\n");
  ASSERT_TRUE(WritePrivateProfileString("a", "k", "2", "APP.INI"));
  ASSERT_TRUE(WritePrivateProfileString("a", "j", "held", "APP.INI"));
  w.dir.Write("C/WINDOWS/APP.INI", "[b]\r\nanother=writer\r\n");
  ASSERT_TRUE(WritePrivateProfileString("a", "m", "3", "APP.INI"));
  EXPECT_EQ(w.Read("C/WINDOWS/APP.INI"), "[b]\r\nanother=writer\r\n[a]\r\nm=3\r\n");
}

}  // namespace
