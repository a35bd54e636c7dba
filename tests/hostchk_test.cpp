// End-to-end tests of hostchk: the built program runs as a child process with
// its drives mapped into a scratch directory and a DOS PATH of each case; its
// output, exit code and the whole file tree afterwards are compared exactly.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using testing_support::TempDir;

constexpr char kPrompt[] = "Press any key to continue . . .";

const std::string kUsage =
    "\n\n"
    "USAGE: hostchk d\n"
    "          Where d is hard drive letter for\n"
    "                  System temporary space.\n";

const std::string kFound = "\n\n";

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
const std::string kNotFoundPathSet = NotFound(true);
const std::string kNotFoundNoPath = NotFound(false);

// ---------------------------------------------------------------------------
// The child process, with pipes on all three standard streams. Unlike
// RunProcess, which hands over its whole input at the start, this keeps the
// input open, so a test can tell whether the program waits for a key and
// whether its prompt arrived before the wait.

class Child {
 public:
  Child(const std::vector<std::string>& args, const std::vector<std::string>& env) {
    int in[2], out[2], err[2];
    if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) {
      posix_spawn_file_actions_addclose(&actions, fd);
    }

    std::vector<std::string> argv_text = {HOSTCHK_BIN};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv_ptrs, env_ptrs;
    for (auto& a : argv_text) argv_ptrs.push_back(const_cast<char*>(a.c_str()));
    argv_ptrs.push_back(nullptr);
    for (auto& e : env) env_ptrs.push_back(const_cast<char*>(e.c_str()));
    env_ptrs.push_back(nullptr);

    if (posix_spawn(&pid_, HOSTCHK_BIN, &actions, nullptr, argv_ptrs.data(), env_ptrs.data()) !=
        0) {
      pid_ = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    close(err[1]);
    in_ = in[1];
    out_ = out[0];
    err_ = err[0];
    // A child that ends without reading its input must not kill us with SIGPIPE.
    signal(SIGPIPE, SIG_IGN);
  }

  ~Child() {
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    for (int fd : {in_, out_, err_}) {
      if (fd >= 0) close(fd);
    }
  }

  bool started() const { return pid_ > 0; }
  const std::string& out() const { return out_text_; }
  const std::string& err() const { return err_text_; }

  // Collects output until stdout ends with `suffix` or both streams are at
  // their end; false after `timeout_ms` without either.
  bool ReadUntil(const std::string& suffix, int timeout_ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
      if (!suffix.empty() && out_text_.size() >= suffix.size() &&
          out_text_.compare(out_text_.size() - suffix.size(), suffix.size(), suffix) == 0) {
        return true;
      }
      if (out_ < 0 && err_ < 0) return suffix.empty();
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                            deadline - std::chrono::steady_clock::now())
                            .count();
      if (left <= 0) return false;
      pollfd fds[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
      if (poll(fds, 2, static_cast<int>(left)) < 0) return false;
      Drain(fds[0], &out_, &out_text_);
      Drain(fds[1], &err_, &err_text_);
    }
  }

  void SendKey() {
    if (write(in_, "k", 1) != 1) ADD_FAILURE() << "could not send the key";
    CloseInput();
  }
  void CloseInput() {
    if (in_ >= 0) close(in_);
    in_ = -1;
  }

  // The exit code once the child has ended within `timeout_ms`, else nullopt.
  std::optional<int> Wait(int timeout_ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!exited_) {
      int status = 0;
      pid_t r = waitpid(pid_, &status, WNOHANG);
      if (r == pid_) {
        exited_ = true;
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        break;
      }
      if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return status_;
  }

 private:
  static void Drain(const pollfd& p, int* fd, std::string* text) {
    if (*fd < 0 || (p.revents & (POLLIN | POLLHUP | POLLERR)) == 0) return;
    char buffer[4096];
    ssize_t n = read(*fd, buffer, sizeof(buffer));
    if (n > 0) {
      text->append(buffer, static_cast<size_t>(n));
    } else {
      close(*fd);
      *fd = -1;
    }
  }

  pid_t pid_ = -1;
  int in_ = -1, out_ = -1, err_ = -1;
  bool exited_ = false;
  int status_ = -1;
  std::string out_text_, err_text_;
};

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

// Regular files by relative path with their bytes, directories as "rel/".
using Tree = std::map<std::string, std::string>;

Tree ListTree(const std::string& root) {
  Tree tree;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    std::string rel = fs::relative(e.path(), root).string();
    if (e.is_directory()) {
      tree[rel + "/"] = "";
    } else {
      std::string bytes;
      FILE* f = std::fopen(e.path().c_str(), "rb");
      if (f != nullptr) {
        char buffer[4096];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof(buffer), f)) > 0) bytes.append(buffer, n);
        std::fclose(f);
      }
      tree[rel] = bytes;
    }
  }
  return tree;
}

struct Case {
  const char* name;
  std::vector<std::string> args;
  std::optional<std::string> path;  // the DOS PATH; nullopt: not in the environment
  std::string drives;               // mapped letters, each onto the directory of that name
  std::vector<Node> layout;
  std::string out;
  int exit_code;
  Tree changes;  // files created or rewritten by the run
};

// The common machine: Windows in C:\WINDOWS and the work directory on C.
std::vector<Node> Standard(std::vector<Node> extra = {}) {
  std::vector<Node> nodes = {Dir("C/LNCHTMP"), File("C/WINDOWS/WIN.INI")};
  nodes.insert(nodes.end(), extra.begin(), extra.end());
  return nodes;
}

// Environment entries that the sanitizers of the child may need.
std::vector<std::string> SanitizerEnvironment() {
  std::vector<std::string> env;
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
    if (const char* value = std::getenv(name)) env.push_back(std::string(name) + "=" + value);
  }
  return env;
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
  std::vector<std::string> env = SanitizerEnvironment();
  for (char letter : c.drives) {
    dir.MakeDir(std::string(1, letter));
    env.push_back(std::string("RUNWAY_DRIVE_") + letter + "=" + dir.Host(std::string(1, letter)));
  }
  if (c.path) env.push_back("PATH=" + *c.path);

  Tree expected = ListTree(dir.path());
  for (const auto& [rel, bytes] : c.changes) expected[rel] = bytes;

  Child child(c.args, env);
  ASSERT_TRUE(child.started());
  const bool prompted = child.ReadUntil(kPrompt, kTimeoutMs);
  const bool expects_prompt = c.out.ends_with(kPrompt);
  ASSERT_TRUE(prompted || !expects_prompt) << "no prompt before the wait; output: " << child.out();
  if (prompted) child.SendKey();
  ASSERT_TRUE(child.ReadUntil("", kTimeoutMs)) << "output so far: " << child.out();
  const std::optional<int> code = child.Wait(kTimeoutMs);
  ASSERT_TRUE(code.has_value()) << "did not end; output: " << child.out();

  EXPECT_EQ(child.out(), c.out);
  EXPECT_EQ(*code, c.exit_code);
  EXPECT_EQ(child.err(), "");
  EXPECT_EQ(ListTree(dir.path()), expected);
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

const std::string kYes = "C/LNCHTMP/cvnwin.yes";
const std::string kNo = "C/LNCHTMP/cvnwin.no";
const std::string kNone = "NONE\r\n";

std::vector<Case> Cases() {
  return {
      // Arguments.
      {"no argument", {}, "C:\\WINDOWS", "C", Standard(), kUsage, 1, {}},
      {"two arguments", {"C", "D"}, "C:\\WINDOWS", "C", Standard(), kUsage, 1, {}},
      {"three arguments, Windows absent", {"C", "D", "E"}, "", "C", Standard(), kUsage, 1, {}},

      // The PATH search.
      {"second entry holds win.ini",
       {"C"},
       "C:\\DOS;C:\\WINDOWS",
       "C",
       Standard({Dir("C/DOS")}),
       kFound,
       0,
       {{kYes, "C:\\WINDOWS\r\n"}}},
      {"trailing backslash kept",
       {"C"},
       "C:\\WINDOWS\\",
       "C",
       Standard(),
       kFound,
       0,
       {{kYes, "C:\\WINDOWS\\\r\n"}}},
      {"first of two matches wins",
       {"C"},
       "C:\\WINDOWS;C:\\WIN31",
       "C",
       Standard({File("C/WIN31/WIN.INI")}),
       kFound,
       0,
       {{kYes, "C:\\WINDOWS\r\n"}}},
      // The root's win.ini would answer an empty entry tested as "\win.ini".
      {"empty entries skipped",
       {"C"},
       ";;C:\\WINDOWS;",
       "C",
       Standard({File("C/WIN.INI")}),
       kFound,
       0,
       {{kYes, "C:\\WINDOWS\r\n"}}},
      {"entry as written: lower case",
       {"C"},
       "c:\\windows",
       "C",
       Standard(),
       kFound,
       0,
       {{kYes, "c:\\windows\r\n"}}},
      {"entry as written: forward slash",
       {"C"},
       "C:/WINDOWS",
       "C",
       Standard(),
       kFound,
       0,
       {{kYes, "C:/WINDOWS\r\n"}}},
      {"entry without a drive: the current drive's root",
       {"C"},
       "\\WINDOWS",
       "C",
       Standard(),
       kFound,
       0,
       {{kYes, "\\WINDOWS\r\n"}}},
      {"entry on an unmapped drive passed over",
       {"C"},
       "E:\\WINDOWS;C:\\WINDOWS",
       "C",
       Standard(),
       kFound,
       0,
       {{kYes, "C:\\WINDOWS\r\n"}}},
      {"host win.ini in lower case",
       {"C"},
       "C:\\WINDOWS",
       "C",
       {Dir("C/LNCHTMP"), File("C/WINDOWS/win.ini")},
       kFound,
       0,
       {{kYes, "C:\\WINDOWS\r\n"}}},
      {"host names in mixed case",
       {"C"},
       "C:\\WINDOWS",
       "C",
       {Dir("C/LNCHTMP"), File("C/Windows/Win.Ini")},
       kFound,
       0,
       {{kYes, "C:\\WINDOWS\r\n"}}},
      {"a directory without win.ini is no match",
       {"C"},
       "C:\\DOS;C:\\UTIL",
       "C",
       Standard({Dir("C/DOS"), Dir("C/UTIL"), File("C/DOS/SYSTEM.INI")}),
       kNotFoundPathSet,
       0,
       {{kNo, kNone}}},
      {"PATH set but empty", {"C"}, "", "C", Standard(), kNotFoundPathSet, 0, {{kNo, kNone}}},
      {"PATH of separators only",
       {"C"},
       ";;;",
       "C",
       Standard(),
       kNotFoundPathSet,
       0,
       {{kNo, kNone}}},
      {"PATH absent", {"C"}, std::nullopt, "C", Standard(), kNotFoundNoPath, 0, {{kNo, kNone}}},

      // The marker's drive and directory.
      {"argument c: gives drive c",
       {"c:"},
       "C:\\WINDOWS",
       "C",
       Standard(),
       kFound,
       0,
       {{kYes, "C:\\WINDOWS\r\n"}}},
      {"argument c: when not found",
       {"c:"},
       "C:\\DOS",
       "C",
       Standard(),
       kNotFoundPathSet,
       0,
       {{kNo, kNone}}},
      {"marker on the drive of the argument",
       {"D"},
       "C:\\WINDOWS",
       "CD",
       Standard({Dir("D/LNCHTMP")}),
       kFound,
       0,
       {{"D/LNCHTMP/cvnwin.yes", "C:\\WINDOWS\r\n"}}},
      {"host lnchtmp in lower case",
       {"C"},
       "C:\\WINDOWS",
       "C",
       {Dir("C/lnchtmp"), File("C/WINDOWS/WIN.INI")},
       kFound,
       0,
       {{"C/lnchtmp/cvnwin.yes", "C:\\WINDOWS\r\n"}}},
      {"no lnchtmp, found: silent",
       {"C"},
       "C:\\WINDOWS",
       "C",
       {File("C/WINDOWS/WIN.INI")},
       kFound,
       0,
       {}},
      {"no lnchtmp, not found: help only",
       {"C"},
       "C:\\DOS",
       "C",
       {File("C/WINDOWS/WIN.INI")},
       kNotFoundPathSet,
       0,
       {}},
      {"argument names no drive, found", {"E"}, "C:\\WINDOWS", "C", Standard(), kFound, 0, {}},
      {"argument names no drive, not found",
       {"E"},
       std::nullopt,
       "C",
       Standard(),
       kNotFoundNoPath,
       0,
       {}},
      {"empty argument", {""}, "C:\\WINDOWS", "C", Standard(), kFound, 0, {}},
      {"read-only no marker left as it is",
       {"C"},
       "C:\\DOS",
       "C",
       Standard({ReadOnlyFile(kNo, "OLD\r\n")}),
       kNotFoundPathSet,
       0,
       {}},

      // Markers of earlier runs.
      {"earlier no marker stays beside the yes marker",
       {"C"},
       "C:\\WINDOWS",
       "C",
       Standard({File(kNo, kNone)}),
       kFound,
       0,
       {{kYes, "C:\\WINDOWS\r\n"}}},
      {"earlier yes marker stays beside the no marker",
       {"C"},
       "C:\\DOS",
       "C",
       Standard({File(kYes, "C:\\WINDOWS\r\n")}),
       kNotFoundPathSet,
       0,
       {{kNo, kNone}}},
      {"earlier yes marker truncated",
       {"C"},
       "C:\\WINDOWS",
       "C",
       Standard({File(kYes, "C:\\A\\MUCH\\LONGER\\OLD\\WINDOWS\r\n")}),
       kFound,
       0,
       {{kYes, "C:\\WINDOWS\r\n"}}},
      {"earlier marker in upper case rewritten under its own name",
       {"C"},
       "",
       "C",
       Standard({File("C/LNCHTMP/CVNWIN.NO", "OLD TEXT\r\n")}),
       kNotFoundPathSet,
       0,
       {{"C/LNCHTMP/CVNWIN.NO", kNone}}},

      // Entries beyond the fixed fields: never cut, passed over.
      {"45-character entry remembered whole",
       {"C"},
       kEntry45,
       "C",
       Standard({File(kLong4Host + "/WINDOW/WIN.INI")}),
       kFound,
       0,
       {{kYes, kEntry45 + "\r\n"}}},
      {"46-character entry passed over for the next",
       {"C"},
       kEntry46 + ";C:\\WINDOWS",
       "C",
       Standard({File(kLong4Host + "/WINDOWS/WIN.INI")}),
       kFound,
       0,
       {{kYes, "C:\\WINDOWS\r\n"}}},
      {"46 characters with its trailing backslash: not found",
       {"C"},
       kEntry45 + "\\",
       "C",
       {Dir("C/LNCHTMP"), File(kLong4Host + "/WINDOW/WIN.INI")},
       kNotFoundPathSet,
       0,
       {{kNo, kNone}}},
      {"entry beyond the candidate field passed over",
       {"C"},
       kEntry127 + ";c:\\windows",
       "C",
       Standard({File(kEntry127Host + "/WIN.INI")}),
       kFound,
       0,
       {{kYes, "c:\\windows\r\n"}}},
      {"one 1000-character entry",
       {"C"},
       std::string(1000, 'A'),
       "C",
       Standard(),
       kNotFoundPathSet,
       0,
       {{kNo, kNone}}},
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
  std::vector<std::string> env = SanitizerEnvironment();
  env.push_back("RUNWAY_DRIVE_C=" + dir.Host("C"));

  Child child({"C"}, env);
  ASSERT_TRUE(child.started());
  ASSERT_TRUE(child.ReadUntil(kPrompt, kTimeoutMs)) << child.out();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(child.Wait(0).has_value()) << "ended without a key";
  EXPECT_EQ(dir.Read("C/LNCHTMP/cvnwin.no"), kNone) << "marker written before the wait";

  child.SendKey();
  ASSERT_TRUE(child.ReadUntil("", kTimeoutMs));
  EXPECT_EQ(child.Wait(kTimeoutMs), std::optional<int>(0));
  EXPECT_EQ(child.out(), kNotFoundNoPath);
}

// The end of standard input counts as the key.
TEST(HostchkTest, EndOfInputEndsTheWait) {
  TempDir dir;
  dir.MakeDir("C/LNCHTMP");
  std::vector<std::string> env = SanitizerEnvironment();
  env.push_back("RUNWAY_DRIVE_C=" + dir.Host("C"));
  env.push_back("PATH=C:\\DOS");

  Child child({"C"}, env);
  ASSERT_TRUE(child.started());
  child.CloseInput();
  ASSERT_TRUE(child.ReadUntil("", kTimeoutMs));
  EXPECT_EQ(child.Wait(kTimeoutMs), std::optional<int>(0));
  EXPECT_EQ(child.out(), kNotFoundPathSet);
}

}  // namespace
