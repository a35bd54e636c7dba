// Runs a built program as a child process with a chosen environment and pipes
// on its three standard streams.
#pragma once

#include <sys/types.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace testing_support {

// A running child. Its standard input stays open until closed, so a test can
// tell whether the program waits for input and what it wrote before the wait.
class ChildProcess {
 public:
  // `env` is the whole environment. The child starts with the default action
  // for every signal, whatever this process ignores.
  ChildProcess(const std::string& program, const std::vector<std::string>& args,
               const std::map<std::string, std::string>& env);
  // A child still running is killed and reaped.
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  const std::string& out() const { return out_text_; }
  const std::string& err() const { return err_text_; }

  // False when the child did not take all of `bytes` (it may have ended).
  bool Write(const std::string& bytes);
  void CloseInput();
  // Closes the reading end of its standard error, as a pager that has quit
  // would: every later write there fails.
  void CloseErrorReader();

  // Waits up to `timeout_ms` for output and collects what has arrived; false
  // once both output streams are at their end.
  bool Pump(int timeout_ms);
  // Collects output until standard output ends with `suffix` or both streams
  // are at their end; false after `timeout_ms` without either. An empty
  // `suffix` waits for the end.
  bool ReadUntil(const std::string& suffix, int timeout_ms);

  void Kill();
  // Sends `sig` to the child while it runs.
  void Signal(int sig);
  // The exit code once the child has ended within `timeout_ms` (-1: no limit),
  // or -1 when a signal ended it; nullopt while it still runs.
  std::optional<int> Wait(int timeout_ms);
  // The signal that ended it, if any; read after Wait.
  int signal() const { return signal_; }

 private:
  void Drain(short revents, int* fd, std::string* text);

  pid_t pid_ = -1;
  int in_ = -1, out_ = -1, err_ = -1;
  bool exited_ = false;
  int exit_code_ = -1;
  int signal_ = 0;
  std::string out_text_, err_text_;
};

struct ProcessResult {
  int exit_code = -1;  // -1 when it did not exit normally
  int signal = 0;      // the signal that ended it, if any
  std::string out;
  std::string err;
  // Since the start: when the process ended, and when its standard output and
  // error had both reached their end (a descendant may hold them longer).
  long long exited_ms = -1;
  long long output_ended_ms = -1;
};

struct ProcessOptions {
  std::vector<std::string> args;           // without the program
  std::map<std::string, std::string> env;  // the whole environment
  std::string stdin_text;                  // written to its standard input, then closed
  int kill_after_ms = 0;                   // SIGKILL after this long (0: never)
  // When set, SIGKILL as soon as this file exists (checked every 20 ms).
  std::string kill_when_exists;
  int timeout_ms = 60000;  // SIGKILL and a failed result after this long
  // Closes the reading end of its standard error at once (see CloseErrorReader).
  bool stderr_reader_gone = false;
};

// Runs the program to its end with all of its input given at the start.
ProcessResult RunProcess(const std::string& program, const ProcessOptions& options);

}  // namespace testing_support
