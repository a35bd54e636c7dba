// The entry of a DOS program on the real machine: the host answers --help and
// --version itself and hands every other command line to DosMain.
#include <cstdlib>

#include "host/dos.h"
#include "host/entry/help.h"

int main(int argc, char** argv) {
  const int answered = host::entry::AnswerHelpOrVersion(host::entry::Program::kHostchk, argc, argv);
  if (answered >= 0) return answered;
  // The DOS environment's PATH has a setting of its own, so that a shell
  // never searches DOS directories for the program itself; unset, the
  // program sees PATH as it is (absent stays absent, which the program tells
  // from empty), as runway's WinExec search reads it.
  if (const char* dos_path = std::getenv("RUNWAY_DOS_PATH")) setenv("PATH", dos_path, 1);
  return DosMain(argc, argv);
}
