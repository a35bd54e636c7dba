#include "tests/support/sim_world.h"

#include <cstring>

#include "launcher/launcher.h"

namespace testing_support {

std::string MakeRunTimeConfig(const std::string& work_dir_name, const std::string& script_subdir) {
  std::string record(65, '\0');
  for (int i = 0; i < 42; ++i) record[i] = static_cast<char>('a' + i % 26);
  record.replace(42, work_dir_name.size() < 12 ? work_dir_name.size() : 12,
                 work_dir_name.substr(0, 12));
  record.replace(55, script_subdir.size() < 9 ? script_subdir.size() : 9,
                 script_subdir.substr(0, 9));
  return record;
}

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

void SimWorld::MakeDisc(const std::string& product_dir, const std::string& name,
                        const std::string& command, const std::string& script_subdir) {
  Write("D/CVN/CVRT.CFG", MakeRunTimeConfig("\\LNCHTMP", script_subdir));
  Write("D/" + product_dir + "/DEMOCNTL.CVN",
        "[Demo Control File]\r\nProdName=" + name + "\r\nWin_Command=" + command + "\r\n");
}

int SimWorld::Run(const char* cmd_line, HINSTANCE prev_instance) {
  std::string copy = cmd_line;
  return WinMain(1, prev_instance, copy.data(), SW_SHOWNORMAL);
}

}  // namespace testing_support
