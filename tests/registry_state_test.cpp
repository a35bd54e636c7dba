// The registry state that follows the WIN.INI backup, for Wine mode and the
// Win32 build: the state file, the regedit lines of one value, the
// IniFileMapping targets, and the rules of when values are saved, put back
// and discarded, on an in-memory host.
#include "host/registry/registry_state.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "host/registry/registry_sync.h"

namespace {

using host::registry::MappingTarget;
using host::registry::Note;
using host::registry::SavedValue;
using host::registry::SaveResult;
using host::registry::ValueName;

std::string Utf16(const std::string& ascii) {
  std::string out;
  for (char c : ascii) {
    out += c;
    out += '\0';
  }
  return out + std::string(2, '\0');
}

struct LinesCase {
  const char* what;
  std::string name;
  unsigned long type;
  std::string data;
  std::string lines;
};

TEST(RegistryState, ValueLinesAreRegeditLinesThatReadBackToTheSameValue) {
  const std::vector<LinesCase> cases = {
      {"string", "Wallpaper", 1, Utf16("(None)"), "\"Wallpaper\"=\"(None)\"\r\n"},
      {"quote and backslash", "Path", 1, Utf16("C:\\a \"b\""),
       "\"Path\"=\"C:\\\\a \\\"b\\\"\"\r\n"},
      {"empty string", "Beep", 1, Utf16(""), "\"Beep\"=\"\"\r\n"},
      {"default value", "", 1, Utf16("x"), "@=\"x\"\r\n"},
      {"dword", "Blink", 4, std::string("\x10\x02\x00\x80", 4), "\"Blink\"=dword:80000210\r\n"},
      {"binary", "Mask", 3, std::string("\x00\xff", 2), "\"Mask\"=hex:00,ff\r\n"},
      {"expandable string", "Dir", 2, Utf16("%W%"), "\"Dir\"=hex(2):25,00,57,00,25,00,00,00\r\n"},
      {"string with a control character", "T", 1, Utf16("a\tb"),
       "\"T\"=hex(1):61,00,09,00,62,00,00,00\r\n"},
      {"string without its terminator", "U", 1, std::string("a\0", 2), "\"U\"=hex(1):61,00\r\n"},
      {"empty binary", "E", 3, "", "\"E\"=hex:\r\n"},
  };
  for (const LinesCase& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(host::registry::ValueLines(c.name, c.type, c.data), c.lines);
    std::string name;
    unsigned long type = 0;
    std::string data;
    ASSERT_TRUE(host::registry::ParseValueLines(c.lines, &name, &type, &data));
    EXPECT_EQ(name, c.name);
    EXPECT_EQ(type, c.type);
    EXPECT_EQ(data, c.data);
  }
}

TEST(RegistryState, ValueLinesReadWrappedHexAndRefuseWhatHoldsNoValue) {
  std::string name;
  unsigned long type = 0;
  std::string data;
  ASSERT_TRUE(
      host::registry::ParseValueLines("\"B\"=hex:01,02,\\\r\n  03\r\n", &name, &type, &data));
  EXPECT_EQ(data, std::string("\x01\x02\x03"));
  for (const char* bad : {"", "\"B\"", "\"B\"=", "\"B\"=dword:1", "\"B\"=hex:0", "\"B\"=hex:01,",
                          "\"B\"=\"open", "B=\"x\"", "\"B\"=hex():00", "\"B\"=str:x"}) {
    EXPECT_FALSE(host::registry::ParseValueLines(bad, &name, &type, &data)) << bad;
  }
}

TEST(RegistryState, StateTextReadsBackValueForValueAndADamagedFileIsRefused) {
  const std::vector<SavedValue> values = {
      {"HKEY_CURRENT_USER\\Control Panel\\Desktop", "Wallpaper", true,
       "\"Wallpaper\"=\"orig.bmp\"\r\n"},
      {"HKEY_CURRENT_USER\\Software\\Microsoft\\Windows NT\\CurrentVersion\\Windows", "Beep", false,
       ""},
  };
  const std::string text = host::registry::StateText(values);
  // The format of the Linux host's Wine prefix: a header, then one hex line each.
  EXPECT_EQ(text.substr(0, text.find('\n')), "runway registry state 1");
  EXPECT_NE(text.find("\nA\t"), std::string::npos);
  std::vector<SavedValue> read;
  ASSERT_TRUE(host::registry::ParseState(text, &read));
  ASSERT_EQ(read.size(), values.size());
  for (size_t i = 0; i < values.size(); ++i) {
    EXPECT_EQ(read[i].key, values[i].key);
    EXPECT_EQ(read[i].name, values[i].name);
    EXPECT_EQ(read[i].present, values[i].present);
    EXPECT_EQ(read[i].lines, values[i].lines);
  }
  EXPECT_TRUE(host::registry::ParseState(host::registry::StateText({}), &read));
  EXPECT_TRUE(read.empty());

  for (const std::string& bad : {std::string(), std::string("runway registry state 2\n"),
                                 std::string("runway registry state 1\nR\t41\t42\n"),
                                 std::string("runway registry state 1\nX\t41\t42\n"),
                                 std::string("runway registry state 1\nA\t4g\t42\n"),
                                 std::string("runway registry state 1\n\nA\t41\t42\n"),
                                 std::string("runway registry state 1\r\n")}) {
    EXPECT_FALSE(host::registry::ParseState(bad, &read)) << bad;
  }
}

// A state file is whole or refused: each line, the last one too, ends with its
// newline and holds exactly the fields of its kind, an empty last field
// included; what the list held before is gone.
TEST(RegistryState, AStateIsReadWholeOrRefused) {
  const std::string header = "runway registry state 1\n";
  const std::string key = "HKEY_CURRENT_USER\\Control Panel\\Desktop";
  const std::string absent_default = host::registry::StateText({{key, "", false, ""}});
  const std::string present = host::registry::StateText({{key, "Wallpaper", true, "ab"}});
  struct Case {
    const char* what;
    std::string text;
    bool ok;
    std::vector<SavedValue> values;
  };
  const std::vector<Case> cases = {
      {"cut before its last newline", present.substr(0, present.size() - 1), false, {}},
      {"cut inside a value", header + "R\t41\t42\t4344", false, {}},
      {"the header alone, without its newline", "runway registry state 1", false, {}},
      {"an absent value with the lines of a present one", header + "A\t41\t42\t43\n", false, {}},
      {"an absent default value: its name is the empty last field",
       absent_default,
       true,
       {{key, "", false, ""}}},
      {"a present value whose lines are empty",
       header + "R\t41\t42\t\n",
       true,
       {{"A", "B", true, ""}}},
      {"a present value", present, true, {{key, "Wallpaper", true, "ab"}}},
      {"no values", header, true, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<SavedValue> read = {{"stale", "stale", false, ""}};
    const bool ok = host::registry::ParseState(c.text, &read);
    EXPECT_EQ(ok, c.ok);
    if (!ok || !c.ok) continue;
    EXPECT_EQ(read.size(), c.values.size());
    if (read.size() != c.values.size()) continue;
    for (size_t i = 0; i < read.size(); ++i) {
      EXPECT_EQ(read[i].key, c.values[i].key);
      EXPECT_EQ(read[i].name, c.values[i].name);
      EXPECT_EQ(read[i].present, c.values[i].present);
      EXPECT_EQ(read[i].lines, c.values[i].lines);
    }
  }
}

TEST(RegistryState, MappingTargetsNameTheHiveAndTheKey) {
  struct Case {
    const char* text;
    bool ok;
    bool user;
    const char* path;
    const char* full;
  };
  const Case cases[] = {
      {"USR:Control Panel\\Desktop", true, true, "Control Panel\\Desktop",
       "HKEY_CURRENT_USER\\Control Panel\\Desktop"},
      {"#usr:Control Panel\\Desktop", true, true, "Control Panel\\Desktop",
       "HKEY_CURRENT_USER\\Control Panel\\Desktop"},
      // SYS: is the machine's SOFTWARE key, not the root of its hive.
      {"!SYS:Microsoft\\Windows NT\\CurrentVersion\\Windows", true, false,
       "Software\\Microsoft\\Windows NT\\CurrentVersion\\Windows",
       "HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows NT\\CurrentVersion\\Windows"},
      {"SYS:", false, false, "", ""},
      {"Control Panel\\Desktop", false, true, "", ""},
      {"USR:", false, true, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    MappingTarget target;
    ASSERT_EQ(host::registry::ParseMappingTarget(c.text, &target), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(target.user, c.user);
    EXPECT_EQ(target.path, c.path);
    EXPECT_EQ(host::registry::FullKeyName(target), c.full);
    MappingTarget back;
    ASSERT_TRUE(host::registry::SplitFullKeyName(c.full, &back));
    EXPECT_EQ(back.user, c.user);
    EXPECT_EQ(back.path, c.path);
  }
}

// The rules over a host that keeps its files and its registry in memory.
// Paths are "/"-separated; the live WIN.INI is in /WINDOWS, backups in /WORK.
constexpr char kLive[] = "/WINDOWS/WIN.INI";
constexpr char kWork[] = "/WORK";
constexpr char kBackup[] = "/WORK/WIN.INI";
constexpr char kState[] = "/WORK/.runway-registry";
constexpr char kKey[] = "HKEY_CURRENT_USER\\Control Panel\\Desktop";

class MemoryHost : public host::registry::SyncHost {
 public:
  std::map<std::string, std::string> files;
  std::set<std::string> unreadable;
  std::map<std::string, std::string> registry;  // value name -> lines, all under kKey
  bool read_fails = false;
  bool state_write_fails = false;
  bool put_back_fails = false;
  int values_read = 0;
  std::vector<Note> notes;

  // The value's text, "orig" for "orig.bmp".
  std::string Wallpaper() const {
    const auto it = registry.find("Wallpaper");
    if (it == registry.end()) return "absent";
    const std::string& lines = it->second;
    const size_t from = lines.find("=\"") + 2;
    return lines.substr(from, lines.find(".bmp") - from);
  }

  bool ReadValues(const std::vector<ValueName>& names, std::vector<SavedValue>* values) override {
    if (read_fails) return false;
    for (const ValueName& n : names) {
      ++values_read;
      auto it = registry.find(n.name);
      values->push_back(
          {n.key, n.name, it != registry.end(), it != registry.end() ? it->second : ""});
    }
    return true;
  }
  bool WriteValues(const std::vector<SavedValue>& values) override {
    if (put_back_fails) return false;
    for (const SavedValue& v : values) {
      if (v.present) {
        registry[v.name] = v.lines;
      } else {
        registry.erase(v.name);
      }
    }
    return true;
  }
  bool IsWinIni(const std::string& path) override { return path == kLive; }
  std::string DirectoryOf(const std::string& path) override {
    return path.substr(0, path.rfind('/'));
  }
  std::string StatePath(const std::string& dir) override { return dir + "/.runway-registry"; }
  bool Exists(const std::string& path) override { return files.count(path) != 0; }
  bool ReadText(const std::string& path, std::string* text) override {
    if (unreadable.count(path) != 0 || files.count(path) == 0) return false;
    *text = files[path];
    return true;
  }
  bool WriteDurably(const std::string& path, const std::string& text) override {
    if (state_write_fails) return false;
    files[path] = text;
    return true;
  }
  void Remove(const std::string& path) override { files.erase(path); }
  bool WinIniExists() override { return files.count(kLive) != 0; }
  bool EmptyWinIniBackup(const std::string& dir) override {
    auto it = files.find(dir + "/WIN.INI");
    return it != files.end() && it->second.empty();
  }
  void Report(Note note, const std::string& state_path) override {
    EXPECT_EQ(state_path, kState);
    notes.push_back(note);
  }
};

enum class Op {
  kBackUp,          // WIN.INI copied to its backup
  kBackUpEmpty,     // no WIN.INI: the backup made empty
  kLeftovers,       // a killed run's backup and its state holding the value as "orig"
  kChange,          // the value changed, after its save (the name as spelled in `arg`)
  kCopyBack,        // the backup copied back onto WIN.INI
  kCopyBackFails,   // that copy failed: WIN.INI cannot be written
  kDeleteBackup,    // the backup deleted
  kDeleteWinIni,    // WIN.INI deleted
  kBreakState,      // the state can no longer be read
  kDamageState,     // the state holds what is no state
  kPutBackFails,    // the registry refuses the values going back
  kReadFails,       // the registry cannot tell its values
  kStateWriteFails  // the state cannot be written
};

struct Step {
  Op op;
  const char* expect = "ok";  // for kChange: "saved", "no backup" or "failed"
  const char* arg = "Wallpaper";
  const char* wallpaper_after = nullptr;  // checked when set
};

struct PolicyCase {
  const char* what;
  std::vector<Step> steps;
  const char* wallpaper;  // at the end
  bool state_left;
  std::vector<Note> notes;
  int values_read = -1;  // -1: not checked
};

const char* ResultName(SaveResult r) {
  switch (r) {
    case SaveResult::kSaved:
      return "saved";
    case SaveResult::kNoBackup:
      return "no backup";
    case SaveResult::kFailed:
      return "failed";
  }
  return "?";
}

TEST(RegistrySync, SavesOncePutsBackWithTheBackupAndDiscardsWithoutIt) {
  const std::string orig = "\"Wallpaper\"=\"orig.bmp\"\r\n";
  const std::vector<PolicyCase> cases = {
      {"saved before the first change of each value only, put back by the copy back",
       {{Op::kBackUp},
        {Op::kChange, "saved"},
        {Op::kChange, "saved", "WALLPAPER"},
        {Op::kChange, "saved", "Beep"},
        {Op::kCopyBack}},
       "orig",
       false,
       {},
       2},
      {"without a backup nothing is saved and the change goes ahead",
       {{Op::kChange, "no backup"}},
       "run",
       false,
       {},
       0},
      {"an empty backup deleted first: WIN.INI's deletion puts the values back",
       {{Op::kBackUpEmpty},
        {Op::kChange, "saved"},
        {Op::kDeleteBackup, "ok", "", "run"},
        {Op::kDeleteWinIni, "ok", "", "orig"}},
       "orig",
       false,
       {}},
      {"an empty backup deleted last: WIN.INI's deletion before it puts the values back",
       {{Op::kBackUpEmpty},
        {Op::kChange, "saved"},
        {Op::kDeleteWinIni, "ok", "", "orig"},
        {Op::kDeleteBackup}},
       "orig",
       false,
       {}},
      {"a killed run's empty backup deleted with WIN.INI already gone",
       {{Op::kLeftovers, "ok", ""}, {Op::kDeleteWinIni}, {Op::kDeleteBackup}},
       "orig",
       false,
       {}},
      {"the recovery's Yes puts a killed run's values back",
       {{Op::kLeftovers}, {Op::kCopyBack}},
       "orig",
       false,
       {}},
      {"the recovery's No discards them",
       {{Op::kLeftovers}, {Op::kDeleteBackup}},
       "leftover",
       false,
       {}},
      {"a backup deleted without the copy back discards the run's values",
       {{Op::kBackUp}, {Op::kChange, "saved"}, {Op::kDeleteBackup}},
       "run",
       false,
       {}},
      {"a new backup discards a state this run did not write",
       {{Op::kLeftovers}, {Op::kBackUp}, {Op::kCopyBack}},
       "leftover",
       false,
       {}},
      {"and the run's first change is saved afresh",
       {{Op::kLeftovers}, {Op::kBackUp}, {Op::kChange, "saved"}, {Op::kCopyBack}},
       "leftover",
       false,
       {},
       1},
      {"an unreadable state of the run refuses the next change and stays as it is",
       {{Op::kBackUp},
        {Op::kChange, "saved"},
        {Op::kBreakState},
        {Op::kChange, "failed", "Beep"},
        {Op::kCopyBack, "refused"}},
       "run",
       true,
       {Note::kUnreadableBeforeSave, Note::kUnreadableAtPutBack}},
      {"an unreadable state of a killed run is kept by the recovery's Yes",
       {{Op::kLeftovers}, {Op::kBreakState}, {Op::kCopyBack, "refused"}},
       "leftover",
       true,
       {Note::kUnreadableAtPutBack}},
      {"a damaged state is reported and counts as empty",
       {{Op::kLeftovers}, {Op::kDamageState}, {Op::kCopyBack}},
       "leftover",
       false,
       {Note::kDamaged}},
      {"values the registry will not take back keep their state",
       {{Op::kBackUp}, {Op::kChange, "saved"}, {Op::kPutBackFails}, {Op::kCopyBack, "refused"}},
       "run",
       true,
       {Note::kNotPutBack}},
      // Mend: the values waited for a copy of WIN.INI that could never be
      // made, and stayed changed for good.
      {"a copy back that fails puts the values back all the same",
       {{Op::kBackUp},
        {Op::kChange, "saved"},
        {Op::kCopyBackFails, "ok", "", "orig"},
        {Op::kDeleteBackup}},
       "orig",
       false,
       {}},
      {"and so does the recovery's Yes",
       {{Op::kLeftovers}, {Op::kCopyBackFails}},
       "orig",
       false,
       {}},
      {"values that then do not go back keep the backup",
       {{Op::kBackUp},
        {Op::kChange, "saved"},
        {Op::kPutBackFails},
        {Op::kCopyBackFails, "refused"},
        {Op::kDeleteBackup, "refused"}},
       "run",
       true,
       {Note::kNotPutBack}},
      {"values the registry cannot tell are not saved, and must not change",
       {{Op::kBackUp}, {Op::kReadFails}, {Op::kChange, "failed"}},
       "orig",
       false,
       {Note::kValuesUnread}},
      {"a state that cannot be written refuses the change",
       {{Op::kBackUp}, {Op::kStateWriteFails}, {Op::kChange, "failed"}},
       "orig",
       false,
       {Note::kNotSaved}},
  };
  for (const PolicyCase& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryHost host;
    host.files[kLive] = "[Desktop]\r\n";
    host.registry["Wallpaper"] = orig;
    host::registry::RegistrySync sync(&host);
    std::string broken;  // the unreadable state as it was made so
    for (const Step& s : c.steps) {
      SCOPED_TRACE(static_cast<int>(&s - c.steps.data()));
      bool ok = true;
      switch (s.op) {
        case Op::kBackUp:
        case Op::kBackUpEmpty:
          host.files[kBackup] = s.op == Op::kBackUp ? host.files[kLive] : "";
          ok = sync.Replaced(kBackup, kLive);
          break;
        case Op::kLeftovers:
          host.files[kBackup] = s.arg;
          host.files[kState] = host::registry::StateText({{kKey, "Wallpaper", true, orig}});
          host.registry["Wallpaper"] = "\"Wallpaper\"=\"leftover.bmp\"\r\n";
          break;
        case Op::kChange: {
          const SaveResult r = sync.Save({{kKey, s.arg}});
          EXPECT_STREQ(ResultName(r), s.expect);
          const std::string name = std::string(s.arg) == "Beep" ? "Beep" : "Wallpaper";
          if (r != SaveResult::kFailed) host.registry[name] = "\"" + name + "\"=\"run.bmp\"\r\n";
          continue;
        }
        case Op::kCopyBack:
          host.files[kLive] = host.files[kBackup];
          ok = sync.Replaced(kLive, kBackup);
          break;
        case Op::kCopyBackFails:
          ok = sync.NotReplaced(kLive, kBackup);
          break;
        case Op::kDeleteBackup:
          ok = sync.Removing(kBackup, host.files[kBackup].size());
          if (ok) host.files.erase(kBackup);
          break;
        case Op::kDeleteWinIni:
          ok = sync.Removing(kLive, host.files[kLive].size());
          if (ok) host.files.erase(kLive);
          break;
        case Op::kBreakState:
          host.unreadable.insert(kState);
          broken = host.files[kState];
          break;
        case Op::kDamageState:
          host.files[kState] = "runway registry state 1\nR\t41";
          break;
        case Op::kPutBackFails:
          host.put_back_fails = true;
          break;
        case Op::kReadFails:
          host.read_fails = true;
          break;
        case Op::kStateWriteFails:
          host.state_write_fails = true;
          break;
      }
      EXPECT_STREQ(ok ? "ok" : "refused", s.expect);
      if (s.wallpaper_after != nullptr) {
        EXPECT_EQ(host.Wallpaper(), s.wallpaper_after);
      }
    }
    EXPECT_EQ(host.Wallpaper(), c.wallpaper);
    EXPECT_EQ(host.registry.count("Beep"), 0u);
    EXPECT_EQ(host.files.count(kState) != 0, c.state_left);
    if (!broken.empty() && host.files.count(kState) != 0) {
      EXPECT_EQ(host.files[kState], broken) << "an unreadable state was rewritten";
    }
    EXPECT_EQ(host.notes, c.notes);
    if (c.values_read >= 0) {
      EXPECT_EQ(host.values_read, c.values_read);
    }
  }
}

}  // namespace
