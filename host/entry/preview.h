// runway --preview CD HD GRAPHICS SOUND: the start-up and the settings script
// run against a scratch copy of the directories a run writes (the work
// directory \LNCHTMP on the hard drive and the Windows directory), the other
// drives as they are; no product starts and no question is asked. Standard
// output receives what a run would change: the files it would back up, a
// unified diff of each INI file it would edit, the command it would start,
// and, with leftovers of an earlier run, what Yes and No would do.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "host/contract.h"
#include "host/posix/posix_platform.h"

namespace host::entry {

class Preview : public posix::PreviewHooks {
 public:
  // The scratch copy for a run with `cmd_line` on the contract's drives.
  // Null, with `error` set, when it cannot be made.
  static std::unique_ptr<Preview> Prepare(const HostContract& contract, const std::string& cmd_line,
                                          std::string* error);
  ~Preview() override;  // removes the scratch copy
  Preview(const Preview&) = delete;
  Preview& operator=(const Preview&) = delete;

  // The drives the previewed run sees: scratch copies in place of the
  // directories it writes.
  const std::map<char, std::string>& drives() const { return drives_; }

  void WouldAsk(const char* text, const posix::QuestionHelp* help) override;
  void WouldStart(const std::string& dos_command, const std::vector<std::string>& argv,
                  const std::string& cwd) override;
  void Ended() override;
  std::string RealPaths(const std::string& line) const override;

 private:
  // A directory the run writes: its DOS name, the real host directory and
  // its scratch copy.
  struct Copied {
    std::string dos;
    std::string real;
    std::string scratch;
  };

  Preview() = default;
  // The files put in the work directory and the diffs of the Windows
  // directory's changed files, so far.
  void PrintChanges();

  std::string scratch_;
  std::string cmd_line_;
  std::map<char, std::string> drives_;
  std::map<std::string, std::string> real_roots_;  // scratch root, real root
  Copied work_;
  Copied windows_;
  bool told_ = false;
};

}  // namespace host::entry
