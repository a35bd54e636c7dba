// A product disc as the launcher finds it in the CD drive: the run-time
// configuration record, product directories with their control files, and
// the settings scripts with the files they name.
#pragma once

#include <string>

#include "tests/support/temp_dir.h"

namespace testing_support {

// The sample disc of examples/ as the directory `under` + "D" of `dir`, and
// its hard drive as `under` + "C".
void CopySampleDrives(const TempDir& dir, const std::string& under = "");

// The 65-byte run-time configuration record.
std::string MakeRunTimeConfig(const std::string& work_dir_name, const std::string& script_subdir);

// The disc lies in the directory "D" of a scratch directory. Its record names
// the work directory \LNCHTMP and the script subdirectory SCRIPTS, so the
// scripts and their files lie in \LNCHTMP\SCRIPTS on the disc.
class Disc {
 public:
  explicit Disc(const TempDir& dir) : dir_(dir) {}

  // CVN/CVRT.CFG, and a product directory (such as "DEMO") with a control
  // file for `name` and `command`.
  void Product(const std::string& product_dir, const std::string& name,
               const std::string& command) const;
  // The settings script in the product directory, and the same text as the
  // presence file in the script directory.
  void Script(const std::string& product_dir, const std::string& text) const;
  // A file of the script directory: a modification file or one to transfer.
  void ScriptFile(const std::string& name, const std::string& text) const;

 private:
  const TempDir& dir_;
};

}  // namespace testing_support
