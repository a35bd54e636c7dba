// End-to-end tests of hostchk: the built program runs as a child process with
// its drives mapped into a scratch directory and a DOS PATH of each case; its
// output, exit code and the whole file tree afterwards are compared exactly.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using testing_support::ChildProcess;
using testing_support::TempDir;

constexpr char kPrompt[] = "Press any key to continue . . .";

std::string NotFound(bool path_set) {
  return std::string("\n\n") + "  The windows directory was not found, the PATH environment\n" +
         (path_set ? "  is not set.\n" : "  does not exist and is not set.\n") +
         "\n"
         "  If you have windows installed and wish The Verrano Disc\n"
         "  to run windows games:\n"
         "     1) del \\lnchtmp\\cvnwin.no\n"
         "     2) set PATH to include windows directory\n"
         "     3) WIN.INI must be in the windows directory\n\n"
         "  If you have windows installed and are not sure why you are getting\n"
         "  this message please call for technical support.\n"
         "  Verrano Disc Technical Support: 555-0142, Monday to Friday, 9 am to 5 pm\n\n" +
         kPrompt;
}

// What a run prints on its standard output, and its exit code.
struct Outcome {
  std::string out;
  int exit_code;
};
const Outcome kUsage = {
    "\n\n"
    "USAGE: hostchk d\n"
    "          Where d is hard drive letter for\n"
    "                  System temporary space.\n",
    1};
const Outcome kFound = {"\n\n", 0};
const Outcome kNotFound = {NotFound(true), 0};         // a PATH is set
const Outcome kNotFoundNoPath = {NotFound(false), 0};  // no PATH at all

constexpr int kTimeoutMs = 10000;

// ---------------------------------------------------------------------------
// Drives and files of one case.

struct Node {
  std::string rel;    // host path under the scratch directory; a trailing "/" is a directory
  std::string bytes;  // file contents
  bool read_only = false;
};

Node Dir(std::string rel) { return {std::move(rel) + "/", "", false}; }
Node File(std::string rel, std::string bytes = "[windows]\r\n") {
  return {std::move(rel), std::move(bytes), false};
}
Node ReadOnlyFile(std::string rel, std::string bytes) {
  return {std::move(rel), std::move(bytes), true};
}

template <class... Nodes>
std::vector<Node> Layout(Nodes... nodes) {
  return {nodes...};
}
// The common machine: Windows in C:\WINDOWS and the work directory on C.
template <class... Nodes>
std::vector<Node> Standard(Nodes... extra) {
  return {Dir("C/LNCHTMP"), File("C/WINDOWS/WIN.INI"), extra...};
}

template <class... Texts>
std::vector<std::string> Args(Texts... args) {
  return {args...};
}

// A tree as testing_support::SnapshotTree gives it, or the files a run adds to one.
using Tree = std::map<std::string, std::string>;

const std::string kYes = "C/LNCHTMP/cvnwin.yes";
const std::string kNo = "C/LNCHTMP/cvnwin.no";
const std::string kNone = "NONE\r\n";

// The files a run creates or rewrites.
Tree Wrote(const std::string& rel, const std::string& bytes) { return {{rel, bytes}}; }
// The yes marker on C naming the Windows directory `dir`.
Tree Yes(const std::string& dir) { return Wrote(kYes, dir + "\r\n"); }
const Tree kNoMarker = Wrote(kNo, kNone);
const Tree kUnchanged;

struct Case {
  const char* name;
  std::vector<std::string> args;
  std::optional<std::string> path;  // the DOS PATH; nullopt: not in the environment
  std::string drives;               // mapped letters, each onto the directory of that name
  std::vector<Node> layout;
  Outcome outcome;
  Tree changes;
  // RUNWAY_DOS_PATH, which stands for PATH when set; nullopt: not set.
  std::optional<std::string> dos_path = std::nullopt;
};

// Environment entries that the sanitizers of the child may need.
std::map<std::string, std::string> SanitizerEnvironment() {
  std::map<std::string, std::string> env;
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
    if (const char* value = std::getenv(name)) env[name] = value;
  }
  return env;
}

void SendKey(ChildProcess& child) {
  if (!child.Write("k")) ADD_FAILURE() << "could not send the key";
  child.CloseInput();
}

// Runs one case: after the prompt the key is given, so a case that waits
// without showing its prompt first, or waits when it should not, hangs and
// fails.
void RunCase(const Case& c) {
  SCOPED_TRACE(c.name);
  TempDir dir;
  for (const Node& n : c.layout) {
    if (n.rel.back() == '/') {
      dir.MakeDir(n.rel);
    } else {
      dir.Write(n.rel, n.bytes);
      if (n.read_only) dir.SetReadOnly(n.rel);
    }
  }
  std::map<std::string, std::string> env = SanitizerEnvironment();
  for (char letter : c.drives) {
    dir.MakeDir(std::string(1, letter));
    env[std::string("RUNWAY_DRIVE_") + letter] = dir.Host(std::string(1, letter));
  }
  if (c.path) env["PATH"] = *c.path;
  if (c.dos_path) env["RUNWAY_DOS_PATH"] = *c.dos_path;

  Tree expected = testing_support::SnapshotTree(dir.path());
  for (const auto& [rel, bytes] : c.changes) expected[rel] = bytes;

  ChildProcess child(HOSTCHK_BIN, c.args, env);
  ASSERT_TRUE(child.started());
  const bool prompted = child.ReadUntil(kPrompt, kTimeoutMs);
  const bool expects_prompt = c.outcome.out.ends_with(kPrompt);
  ASSERT_TRUE(prompted || !expects_prompt) << "no prompt before the wait; output: " << child.out();
  if (prompted) SendKey(child);
  ASSERT_TRUE(child.ReadUntil("", kTimeoutMs)) << "output so far: " << child.out();
  const std::optional<int> code = child.Wait(kTimeoutMs);
  ASSERT_TRUE(code.has_value()) << "did not end; output: " << child.out();

  EXPECT_EQ(child.out(), c.outcome.out);
  EXPECT_EQ(*code, c.outcome.exit_code);
  EXPECT_EQ(child.err(), "");
  EXPECT_EQ(testing_support::SnapshotTree(dir.path()), expected);
}

// PATH entries of a given length, all made of 8.3 directory names.
const std::string kLong4 = "C:\\LONGPATH\\LONGPATH\\LONGPATH\\LONGPATH";
const std::string kLong4Host = "C/LONGPATH/LONGPATH/LONGPATH/LONGPATH";
const std::string kEntry45 = kLong4 + "\\WINDOW";   // 45 characters
const std::string kEntry46 = kLong4 + "\\WINDOWS";  // 46 characters

std::string Repeat(const std::string& s, int times) {
  std::string r;
  for (int i = 0; i < times; ++i) r += s;
  return r;
}
// 127 characters: with "\win.ini" the candidate would be 135.
const std::string kEntry127 = "C:" + Repeat("\\LONGPATH", 13) + "\\WINDOWS";
const std::string kEntry127Host = "C" + Repeat("/LONGPATH", 13) + "/WINDOWS";

std::vector<Case> Cases() {
  const std::string win = "C:\\WINDOWS";
  return {
      // Name, arguments, PATH, drives, files before, outcome, files written.

      // Arguments.
      {"no argument", Args(), win, "C", Standard(), kUsage, kUnchanged},
      {"two arguments", Args("C", "D"), win, "C", Standard(), kUsage, kUnchanged},
      {"three arguments, Windows absent", Args("C", "D", "E"), "", "C", Standard(), kUsage,
       kUnchanged},

      // The PATH search.
      {"second entry holds win.ini", Args("C"), "C:\\DOS;C:\\WINDOWS", "C", Standard(Dir("C/DOS")),
       kFound, Yes(win)},
      {"trailing backslash kept", Args("C"), "C:\\WINDOWS\\", "C", Standard(), kFound,
       Yes("C:\\WINDOWS\\")},
      {"first of two matches wins", Args("C"), "C:\\WINDOWS;C:\\WIN31", "C",
       Standard(File("C/WIN31/WIN.INI")), kFound, Yes(win)},
      // The root's win.ini would answer an empty entry tested as "\win.ini".
      {"empty entries skipped", Args("C"), ";;C:\\WINDOWS;", "C", Standard(File("C/WIN.INI")),
       kFound, Yes(win)},
      {"entry as written: lower case", Args("C"), "c:\\windows", "C", Standard(), kFound,
       Yes("c:\\windows")},
      {"entry as written: forward slash", Args("C"), "C:/WINDOWS", "C", Standard(), kFound,
       Yes("C:/WINDOWS")},
      {"entry without a drive: the current drive's root", Args("C"), "\\WINDOWS", "C", Standard(),
       kFound, Yes("\\WINDOWS")},
      {"entry on an unmapped drive passed over", Args("C"), "E:\\WINDOWS;C:\\WINDOWS", "C",
       Standard(), kFound, Yes(win)},
      {"host win.ini in lower case", Args("C"), win, "C",
       Layout(Dir("C/LNCHTMP"), File("C/WINDOWS/win.ini")), kFound, Yes(win)},
      {"host names in mixed case", Args("C"), win, "C",
       Layout(Dir("C/LNCHTMP"), File("C/Windows/Win.Ini")), kFound, Yes(win)},
      {"a directory without win.ini is no match", Args("C"), "C:\\DOS;C:\\UTIL", "C",
       Standard(Dir("C/DOS"), Dir("C/UTIL"), File("C/DOS/SYSTEM.INI")), kNotFound, kNoMarker},
      {"PATH set but empty", Args("C"), "", "C", Standard(), kNotFound, kNoMarker},
      {"PATH of separators only", Args("C"), ";;;", "C", Standard(), kNotFound, kNoMarker},
      {"PATH absent", Args("C"), std::nullopt, "C", Standard(), kNotFoundNoPath, kNoMarker},
      {"RUNWAY_DOS_PATH stands for PATH", Args("C"), "/usr/bin:/bin", "C", Standard(Dir("C/DOS")),
       kFound, Yes(win), "C:\\DOS;C:\\WINDOWS"},
      {"RUNWAY_DOS_PATH without PATH", Args("C"), std::nullopt, "C", Standard(), kFound, Yes(win),
       win},
      {"RUNWAY_DOS_PATH set but empty", Args("C"), win, "C", Standard(), kNotFound, kNoMarker, ""},

      // The marker's drive and directory.
      {"argument c: gives drive c", Args("c:"), win, "C", Standard(), kFound, Yes(win)},
      {"argument c: when not found", Args("c:"), "C:\\DOS", "C", Standard(), kNotFound, kNoMarker},
      {"marker on the drive of the argument", Args("D"), win, "CD", Standard(Dir("D/LNCHTMP")),
       kFound, Wrote("D/LNCHTMP/cvnwin.yes", "C:\\WINDOWS\r\n")},
      {"host lnchtmp in lower case", Args("C"), win, "C",
       Layout(Dir("C/lnchtmp"), File("C/WINDOWS/WIN.INI")), kFound,
       Wrote("C/lnchtmp/cvnwin.yes", "C:\\WINDOWS\r\n")},
      {"no lnchtmp, found: silent", Args("C"), win, "C", Layout(File("C/WINDOWS/WIN.INI")), kFound,
       kUnchanged},
      {"no lnchtmp, not found: help only", Args("C"), "C:\\DOS", "C",
       Layout(File("C/WINDOWS/WIN.INI")), kNotFound, kUnchanged},
      {"argument names no drive, found", Args("E"), win, "C", Standard(), kFound, kUnchanged},
      {"argument names no drive, not found", Args("E"), std::nullopt, "C", Standard(),
       kNotFoundNoPath, kUnchanged},
      {"empty argument", Args(""), win, "C", Standard(), kFound, kUnchanged},
      {"read-only no marker left as it is", Args("C"), "C:\\DOS", "C",
       Standard(ReadOnlyFile(kNo, "OLD\r\n")), kNotFound, kUnchanged},

      // Markers of earlier runs.
      {"earlier no marker stays beside the yes marker", Args("C"), win, "C",
       Standard(File(kNo, kNone)), kFound, Yes(win)},
      {"earlier yes marker stays beside the no marker", Args("C"), "C:\\DOS", "C",
       Standard(File(kYes, "C:\\WINDOWS\r\n")), kNotFound, kNoMarker},
      {"earlier yes marker truncated", Args("C"), win, "C",
       Standard(File(kYes, "C:\\A\\MUCH\\LONGER\\OLD\\WINDOWS\r\n")), kFound, Yes(win)},
      {"earlier marker in upper case rewritten under its own name", Args("C"), "", "C",
       Standard(File("C/LNCHTMP/CVNWIN.NO", "OLD TEXT\r\n")), kNotFound,
       Wrote("C/LNCHTMP/CVNWIN.NO", kNone)},

      // Entries beyond the fixed fields: never cut, passed over.
      {"45-character entry remembered whole", Args("C"), kEntry45, "C",
       Standard(File(kLong4Host + "/WINDOW/WIN.INI")), kFound, Yes(kEntry45)},
      {"46-character entry passed over for the next", Args("C"), kEntry46 + ";C:\\WINDOWS", "C",
       Standard(File(kLong4Host + "/WINDOWS/WIN.INI")), kFound, Yes(win)},
      {"46 characters with its trailing backslash: not found", Args("C"), kEntry45 + "\\", "C",
       Layout(Dir("C/LNCHTMP"), File(kLong4Host + "/WINDOW/WIN.INI")), kNotFound, kNoMarker},
      {"entry beyond the candidate field passed over", Args("C"), kEntry127 + ";c:\\windows", "C",
       Standard(File(kEntry127Host + "/WIN.INI")), kFound, Yes("c:\\windows")},
      {"one 1000-character entry", Args("C"), std::string(1000, 'A'), "C", Standard(), kNotFound,
       kNoMarker},
  };
}

TEST(HostchkTest, Cases) {
  for (const Case& c : Cases()) RunCase(c);
}

// A not-found run really waits for its key, with the prompt already shown,
// and does not echo the key.
TEST(HostchkTest, WaitsForKeyAfterPrompt) {
  TempDir dir;
  dir.MakeDir("C/LNCHTMP");
  std::map<std::string, std::string> env = SanitizerEnvironment();
  env["RUNWAY_DRIVE_C"] = dir.Host("C");

  ChildProcess child(HOSTCHK_BIN, {"C"}, env);
  ASSERT_TRUE(child.started());
  ASSERT_TRUE(child.ReadUntil(kPrompt, kTimeoutMs)) << child.out();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(child.Wait(0).has_value()) << "ended without a key";
  EXPECT_EQ(dir.Read("C/LNCHTMP/cvnwin.no"), kNone) << "marker written before the wait";

  SendKey(child);
  ASSERT_TRUE(child.ReadUntil("", kTimeoutMs));
  EXPECT_EQ(child.Wait(kTimeoutMs), std::optional<int>(0));
  EXPECT_EQ(child.out(), kNotFoundNoPath.out);
}

// The end of standard input counts as the key.
TEST(HostchkTest, EndOfInputEndsTheWait) {
  TempDir dir;
  dir.MakeDir("C/LNCHTMP");
  std::map<std::string, std::string> env = SanitizerEnvironment();
  env["RUNWAY_DRIVE_C"] = dir.Host("C");
  env["PATH"] = "C:\\DOS";

  ChildProcess child(HOSTCHK_BIN, {"C"}, env);
  ASSERT_TRUE(child.started());
  child.CloseInput();
  ASSERT_TRUE(child.ReadUntil("", kTimeoutMs));
  EXPECT_EQ(child.Wait(kTimeoutMs), std::optional<int>(0));
  EXPECT_EQ(child.out(), kNotFound.out);
}

}  // namespace
