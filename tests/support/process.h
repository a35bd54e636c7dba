// Runs a built program as a child process with a chosen environment, an
// empty standard input and its output captured.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace testing_support {

struct ProcessResult {
  int exit_code = -1;  // -1 when it did not exit normally
  int signal = 0;      // the signal that ended it, if any
  std::string out;
  std::string err;
};

struct ProcessOptions {
  std::vector<std::string> args;           // without the program
  std::map<std::string, std::string> env;  // the whole environment
  std::string stdin_text;                  // written to its standard input, then closed
  int kill_after_ms = 0;                   // SIGKILL after this long (0: never)
  // When set, SIGKILL as soon as this file exists (checked every 20 ms).
  std::string kill_when_exists;
  int timeout_ms = 60000;  // SIGKILL and a failed result after this long
  // Closes the reading end of its standard error at once, as a pager that
  // has quit would: every later write there fails.
  bool stderr_reader_gone = false;
};

ProcessResult RunProcess(const std::string& program, const ProcessOptions& options);

}  // namespace testing_support
