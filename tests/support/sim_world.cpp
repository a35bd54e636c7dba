#include "tests/support/sim_world.h"

#include <cstring>

#include "launcher/launcher.h"

namespace testing_support {

SimWorld::SimWorld() {
  dir.MakeDir("C/WINDOWS");
  dir.MakeDir("C/LNCHTMP");
  dir.MakeDir("D");
  fs = std::make_unique<dos::FileSystem>(
      std::map<char, std::string>{{'C', dir.Host("C")}, {'D', dir.Host("D")}});
  dos::Use(fs.get());
  host::StartWindows(sim, "C:\\WINDOWS");
}

SimWorld::~SimWorld() { dos::Use(nullptr); }

int SimWorld::Run(const char* cmd_line, HINSTANCE prev_instance) {
  std::string copy = cmd_line;
  return WinMain(1, prev_instance, copy.data(), SW_SHOWNORMAL);
}

}  // namespace testing_support
