// The program entry on the real machine: the command line as Windows would
// hand it to the program, a Windows session on the posix platform, WinMain.
#include <cstdlib>
#include <string>

#include "host/posix/posix_platform.h"
#include "host/win.h"

// The program's own entry, declared here as Windows declares it, so that
// host/ stays free of launcher code.
int PASCAL WinMain(HINSTANCE instance, HINSTANCE prev_instance, LPSTR cmd_line, int cmd_show);

int main(int argc, char** argv) {
  std::string cmd_line;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) cmd_line += ' ';
    cmd_line += argv[i];
  }

  host::posix::PosixPlatform platform(host::posix::Options::FromEnvironment());
  const char* windows_dir = std::getenv("RUNWAY_WINDIR");
  host::StartWindows(platform, windows_dir && *windows_dir ? windows_dir : "C:\\WINDOWS");
  return WinMain(1, 0, cmd_line.data(), SW_SHOWNORMAL);
}
