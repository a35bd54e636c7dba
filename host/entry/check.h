// runway --check CD HD GRAPHICS SOUND: reads what a run with these arguments
// would read (the arguments, the configuration record, the control files,
// the settings scripts and the files they name, the products' files) by the
// rules the run applies, changes nothing, and lists each problem with its
// file and line.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "host/contract.h"

namespace host::entry {

struct Problem {
  std::string file;  // a DOS path, or "the command line"
  int line = 0;      // 1 and up; 0 when the problem has no line
  std::string text;
};

// What the check needs of the host: the drives the run would see, its
// Windows directory, and how its products would be started.
struct CheckSetting {
  std::map<char, std::string> drives;
  std::string windows_dir = "C:\\WINDOWS";
  // Products run through Wine: a product's file must be a program of a kind
  // that `wine_runner` (the Wine command) can run.
  bool wine = false;
  std::vector<std::string> wine_runner = {"wine"};
  // A runner is put before the product: the runner, not the file's
  // permission, decides whether it starts.
  bool runner = false;
};

std::vector<Problem> CheckDisc(const CheckSetting& setting, const std::string& cmd_line);

// "FILE:LINE: text", or "FILE: text" without a line.
std::string FormatProblem(const Problem& problem);

// The check on the contract's drives (a Wine prefix's, when it names one),
// printed on standard output. Exit status: 0 without a problem, 1 when it
// found one, 2 when the check itself could not be made.
int CheckCommand(const HostContract& contract, const std::string& cmd_line);

}  // namespace host::entry
