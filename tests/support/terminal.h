// A program on the slave side of a pseudo-terminal, as on a real terminal.
// The test keeps the slave open as well, so that it can look at the
// terminal's modes and at the input left unread once the program has ended.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <string>
#include <vector>

namespace testing_support {

class TerminalRun {
 public:
  // `env` is the whole environment, as NAME=value texts.
  TerminalRun(const std::string& program, const std::vector<std::string>& args,
              const std::vector<std::string>& env);
  ~TerminalRun();
  TerminalRun(const TerminalRun&) = delete;
  TerminalRun& operator=(const TerminalRun&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }

  // Reads what the program writes until `text` has arrived; false after the
  // timeout or at the end of its output.
  bool WaitFor(const std::string& text, int timeout_ms = 10000);
  // True once echo and line editing are off (a key read has begun).
  bool WaitForKeyMode(int timeout_ms = 10000) const;
  void Type(const std::string& bytes);

  termios Modes() const;
  const termios& original() const { return original_; }
  const std::string& output() const { return output_; }

  // The wait status once the program has ended, or -1 after the timeout.
  // Output written until then is collected.
  int Wait(int timeout_ms = 10000);
  // The typed bytes nobody read: what a shell would find at its prompt.
  std::string Unread();

 private:
  void Drain(int wait_ms);

  int master_ = -1;
  int slave_ = -1;
  pid_t pid_ = -1;
  bool ended_ = false;
  termios original_{};
  std::string output_;
};

}  // namespace testing_support
