// The entry of a DOS program on the real machine: the host answers --help and
// --version itself and hands every other command line to DosMain.
#include <cstdlib>

#include "host/contract.h"
#include "host/dos.h"
#include "host/entry/help.h"

int main(int argc, char** argv) {
  const int answered = host::entry::AnswerHelpOrVersion(host::entry::Program::kHostchk, argc, argv);
  if (answered >= 0) return answered;
  // The DOS environment's PATH has a setting of its own, so that a shell
  // never searches DOS directories for the program itself; unset, the
  // program sees PATH as it is. The same reading as runway's WinExec search.
  setenv("PATH", host::ReadHostContract().dos_path.c_str(), 1);
  return DosMain(argc, argv);
}
