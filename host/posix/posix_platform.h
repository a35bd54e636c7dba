// The platform on the real machine: monotonic clock, blocking waits, message
// boxes on the terminal (or answered from RUNWAY_ANSWERS), products as child
// processes, the end of the session and the JSON-lines trace.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "host/platform.h"

namespace host::posix {

struct Options {
  int input_fd = 0;                 // where a terminal box reads its answer
  bool interactive = false;         // input_fd is a terminal: boxes ask there
  std::FILE* console = stderr;      // boxes and status lines are written here
  std::vector<int> answers;         // RUNWAY_ANSWERS as IDYES/IDNO/IDCANCEL
  unsigned box_hold_ms = 0;         // RUNWAY_BOX_HOLD_MS
  std::vector<std::string> runner;  // RUNWAY_RUNNER split at blanks
  std::string trace_path;           // RUNWAY_TRACE; "-" is standard error
  bool exit_on_end = true;          // EndSession ends the process (tests turn it off)
  unsigned end_grace_ms = 2000;     // EndProducts: SIGTERM to SIGKILL (tests shorten it)

  // From the environment; standard input decides `interactive`. A malformed
  // value is reported on standard error and ignored.
  static Options FromEnvironment();
};

class PosixPlatform : public Platform {
 public:
  explicit PosixPlatform(Options options);
  ~PosixPlatform() override;
  PosixPlatform(const PosixPlatform&) = delete;
  PosixPlatform& operator=(const PosixPlatform&) = delete;

  uint32_t Now() override;
  bool WaitUntil(bool has_deadline, uint32_t deadline) override;
  void Rest(uint32_t ms) override;
  void OpenBox(const char* text, const char* caption, unsigned style) override;
  int PollBox() override;
  void ShowStatus(const char* text) override;
  int StartProduct(const std::string& host_program, const std::vector<std::string>& args,
                   const std::string& cwd, const std::string& dos_program) override;
  bool ProductAlive(int id) override;
  bool EndSession(unsigned code) override;
  void Trace(const TraceEvent& event) override;

  // Ends the products still running: SIGTERM, then SIGKILL after 2 s.
  void EndProducts();

 private:
  struct Impl;
  Impl* impl_;
};

}  // namespace host::posix
