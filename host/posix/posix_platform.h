// The platform on the real machine: monotonic clock, blocking waits, message
// boxes on the terminal (without one, as desktop dialogs or answered from
// RUNWAY_ANSWERS), products as child processes, the end of the session and
// the JSON-lines trace.
//
// posix_options.cpp reads the options from the host contract, box_text.cpp
// lays out the boxes, posix_products.cpp starts, watches and ends the
// products, and posix_platform.cpp holds the rest.
#pragma once

#include <sys/types.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/contract.h"
#include "host/platform.h"
#include "host/posix/box_text.h"

namespace host::posix {

// A question box of the program, known by its exact text: what each answer
// does, shown with the terminal prompt, and what a Cancel given for want of
// an answer means, shown when there is neither a terminal nor an answer left.
struct QuestionHelp {
  std::string text;
  std::vector<std::string> answers;  // one line per answer
  std::string cancelled;
};

// A run that only shows what it would do (runway --preview): the platform
// starts no product and asks no question, and hands both to these.
class PreviewHooks {
 public:
  virtual ~PreviewHooks() = default;
  // A question box would be asked: `help` is its QuestionHelp, if known.
  // The platform then answers Cancel.
  virtual void WouldAsk(const char* text, const QuestionHelp* help) = 0;
  // The product would be started now; the platform ends the process after.
  virtual void WouldStart(const std::string& dos_command, const std::vector<std::string>& argv,
                          const std::string& cwd) = 0;
  // The session ends without a product started.
  virtual void Ended() = 0;
  // A line for standard error with the scratch copy's host paths put back
  // to the real ones they stand for.
  virtual std::string RealPaths(const std::string& line) const = 0;
};

// Starts the products another way than as host executables (through Wine),
// and hears of the end of the session.
class ProductStarter {
 public:
  virtual ~ProductStarter() = default;
  // 0 and the product's number in `*pid`; -N for WinExec's code N when it
  // could not be started (-1: the host could not start it), with why in
  // `*note`.
  virtual int Start(const std::string& host_program, const std::vector<std::string>& args,
                    const std::string& cwd, const std::string& dos_program,
                    const std::string& dos_command, pid_t* pid, std::string* note) = 0;
  // While anything that the product `pid` started runs; once not, `*how`
  // says how it ended ("pid 7, exit status 0").
  virtual bool Alive(pid_t pid, std::string* how) = 0;
  // Ends everything that the product started, and returns once it has.
  virtual void Stop(pid_t pid) = 0;
  // The products have been ended and the session ends.
  virtual void End() = 0;
};

struct Options {
  int input_fd = 0;                 // where a terminal box reads its answer
  bool interactive = false;         // input_fd is a terminal: boxes ask there
  std::FILE* console = stderr;      // boxes and status lines are written here
  std::vector<BoxAnswer> answers;   // RUNWAY_ANSWERS
  unsigned box_hold_ms = 0;         // RUNWAY_BOX_HOLD_MS
  std::vector<std::string> runner;  // RUNWAY_RUNNER split at blanks
  std::string trace_path;           // RUNWAY_TRACE; "-" is standard error
  std::vector<QuestionHelp> questions;
  // A preview: waits take no time, and products and questions go to these.
  PreviewHooks* preview = nullptr;
  // With RUNWAY_WINEPREFIX: what starts the products through Wine.
  ProductStarter* starter = nullptr;
  // Without a terminal but on a graphical display: the dialog program that
  // shows each box on the desktop (empty: none), and which one it is.
  std::string dialog_program;
  DialogTool dialog_tool = DialogTool::kZenity;

  // From the host contract; standard input decides `interactive`. A
  // malformed value is reported on standard error and ignored.
  static Options FromContract(const HostContract& contract);
};

struct PlatformState;

class PosixPlatform : public Platform {
 public:
  explicit PosixPlatform(Options options);
  ~PosixPlatform() override;
  PosixPlatform(const PosixPlatform&) = delete;
  PosixPlatform& operator=(const PosixPlatform&) = delete;

  uint32_t Now() override;
  bool WaitUntil(std::optional<uint32_t> deadline) override;
  void Rest(uint32_t ms) override;
  void OpenBox(const char* text, const char* caption, BoxStyle style) override;
  BoxAnswer PollBox() override;
  void NoteForNextBox(const std::string& note) override;
  void ShowStatus(const char* text) override;
  void Progress(const char* text) override;
  int StartProduct(const std::string& host_program, const std::vector<std::string>& args,
                   const std::string& cwd, const std::string& dos_program,
                   const std::string& dos_command) override;
  bool ProductAlive(int id) override;
  bool EndSession(unsigned code) override;
  void Trace(const TraceEvent& event) override;
  bool Tracing() override;

  // Ends the products still running: SIGTERM, then SIGKILL after 2 s.
  void EndProducts();

  // SIGINT, SIGTERM, SIGHUP and SIGQUIT are caught while the platform exists. While
  // `unchanged` says the run has changed nothing on the drives, one ends the
  // products and the process at once, by that signal. Afterwards it ends the
  // products, answers every box (Cancel for a question, OK otherwise) and
  // starts no product more, so that the run restores and ends its session as
  // when a product ends; the session's end then ends the process by that
  // signal. Later signals change nothing. Without a probe, the run is taken
  // to have changed something.
  void SetUnchangedProbe(std::function<bool()> unchanged);

 private:
  // Acts on a signal received since the last look.
  void NoticeSignal();

  friend PlatformState& StateOf(PosixPlatform& platform);
  std::unique_ptr<PlatformState> state_;
};

}  // namespace host::posix
