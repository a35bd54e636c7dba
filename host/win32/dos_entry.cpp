// The entry of a DOS program on Win32: the command line as the C runtime
// splits it, handed to DosMain.
#include "host/dos.h"

int main(int argc, char** argv) { return DosMain(argc, argv); }
