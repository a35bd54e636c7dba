// runway's helper inside the prefix (host/wine/agent/runway_agent.c): one
// Windows process for the whole run, started early, that starts the
// products as WinExec does, tells whether what each one started still runs,
// and makes the run's registry calls. It talks with runway over its standard
// input and output, two pipes that only the two of them hold; it ends, and
// the products with it, when runway closes its end, however runway ends.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace host::wine {

class WineAgent {
 public:
  WineAgent() = default;
  ~WineAgent() { Stop(); }
  WineAgent(const WineAgent&) = delete;
  WineAgent& operator=(const WineAgent&) = delete;

  // Started by `words` (Wine and the helper's file) with `env`, in `cwd`,
  // its error output (and the products' output) on `err_fd`; false when it
  // could not be started. Does not wait for it.
  bool Launch(const std::vector<std::string>& words, const std::vector<std::string>& env,
              const std::string& cwd, int err_fd);
  // Closes the pipes and waits, a while, for the helper to end.
  void Stop();
  bool running() const { return pid_ > 0; }

  // The answers to `requests`, sent together, one answer a request; false
  // when the helper is gone or an answer did not come.
  bool Ask(const std::vector<std::string>& requests, std::vector<std::string>* answers);

  // A request field: any bytes.
  static std::string Field(const std::string& bytes);
  // The request `op` with its words (fields and numbers).
  static std::string Request(char op, const std::vector<std::string>& words);
  // The bytes of a field of an answer; false when it is none.
  static bool Bytes(const std::string& field, std::string* bytes);
  // An answer's fields, split at its blanks.
  static std::vector<std::string> Words(const std::string& answer);
  // A decimal field of an answer; false when it is none.
  static bool Number(const std::string& field, unsigned long* value);

 private:
  bool ReadLine(std::string* line);

  pid_t pid_ = -1;
  int to_ = -1;    // its standard input
  int from_ = -1;  // its standard output
  bool ready_ = false;
  std::string buffered_;
};

}  // namespace host::wine
