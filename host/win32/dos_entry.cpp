// The entry of a DOS program on Win32: the command line as the C runtime
// splits it, handed to DosMain.
#include "host/dos.h"
#include "host/win32/win32_host.h"

int main(int argc, char** argv) {
  // Only a launch holds its drives against a second one.
  host::win32::LeaveDrivesUnguarded();
  return DosMain(argc, argv);
}
