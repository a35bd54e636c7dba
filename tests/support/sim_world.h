// One simulated machine for scenario tests: drives C (hard drive) and D (CD)
// in a scratch directory, C:\WINDOWS and C:\LNCHTMP present, a Windows session
// on the simulated platform, and the launcher's program entry to run.
#pragma once

#include <memory>
#include <string>

#include "host/dos.h"
#include "host/session.h"
#include "host/sim/sim_platform.h"
#include "host/win.h"
#include "tests/support/disc.h"
#include "tests/support/temp_dir.h"

namespace testing_support {

class SimWorld {
 public:
  SimWorld();
  ~SimWorld();

  // Host paths below the drives: "C/WINDOWS/WIN.INI", "D/DEMO/DEMOCNTL.CVN".
  void Write(const std::string& rel, const std::string& bytes) const { dir.Write(rel, bytes); }
  // What a reader outside the program sees: the profile writes held in
  // memory are put in place first.
  std::string Read(const std::string& rel) const {
    host::PutHeldProfileWrites();
    return dir.Read(rel);
  }
  bool Exists(const std::string& rel) const { return dir.Exists(rel); }

  // Runs the program entry with `cmd_line` as a new instance.
  int Run(const char* cmd_line, HINSTANCE prev_instance = 0);

  TempDir dir;
  Disc disc{dir};  // in drive D
  host::sim::SimPlatform sim;
  std::unique_ptr<dos::FileSystem> fs;
};

}  // namespace testing_support
