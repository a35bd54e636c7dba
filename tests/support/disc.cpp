#include "tests/support/disc.h"

#include <filesystem>

namespace testing_support {
namespace {

constexpr char kScriptDir[] = "D/LNCHTMP/SCRIPTS/";

}  // namespace

void CopySampleDrives(const TempDir& dir, const std::string& under) {
  namespace fs = std::filesystem;
  const fs::path examples = fs::path(RUNWAY_SOURCE_DIR) / "examples";
  fs::create_directories(dir.Host(under));
  fs::copy(examples / "disc", dir.Host(under + "D"), fs::copy_options::recursive);
  fs::copy(examples / "hd", dir.Host(under + "C"), fs::copy_options::recursive);
}

std::string MakeRunTimeConfig(const std::string& work_dir_name, const std::string& script_subdir) {
  std::string record(65, '\0');
  for (int i = 0; i < 42; ++i) record[i] = static_cast<char>('a' + i % 26);
  record.replace(42, work_dir_name.size() < 12 ? work_dir_name.size() : 12,
                 work_dir_name.substr(0, 12));
  record.replace(55, script_subdir.size() < 9 ? script_subdir.size() : 9,
                 script_subdir.substr(0, 9));
  return record;
}

void Disc::Product(const std::string& product_dir, const std::string& name,
                   const std::string& command) const {
  dir_.Write("D/CVN/CVRT.CFG", MakeRunTimeConfig("\\LNCHTMP", "SCRIPTS"));
  dir_.Write("D/" + product_dir + "/DEMOCNTL.CVN",
             "[Demo Control File]\r\nProdName=" + name + "\r\nWin_Command=" + command + "\r\n");
}

void Disc::Script(const std::string& product_dir, const std::string& text) const {
  dir_.Write("D/" + product_dir + "/CVNWIN.INI", text);
  ScriptFile("CVNWIN.INI", text);
}

void Disc::ScriptFile(const std::string& name, const std::string& text) const {
  dir_.Write(kScriptDir + name, text);
}

}  // namespace testing_support
