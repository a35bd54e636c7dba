// The entry of a DOS program on the real machine: the host answers --help and
// --version itself and hands every other command line to DosMain.
#include "host/dos.h"
#include "host/entry/help.h"

int main(int argc, char** argv) {
  const int answered = host::entry::AnswerHelpOrVersion(host::entry::Program::kHostchk, argc, argv);
  if (answered >= 0) return answered;
  return DosMain(argc, argv);
}
