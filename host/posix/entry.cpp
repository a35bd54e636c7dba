// The program entry on the real machine: the host contract read once and
// handed to the layers it configures (the DOS drives, the posix platform, the
// Windows directory), the command line as Windows would hand it to the
// program, a Windows session on the posix platform, WinMain.
#include <memory>
#include <string>

#include "host/contract.h"
#include "host/dos.h"
#include "host/posix/dos_services.h"
#include "host/posix/help.h"
#include "host/posix/posix_platform.h"
#include "host/session.h"
#include "host/win.h"

// The program's own entry, declared here as Windows declares it, so that
// host/ stays free of launcher code.
int PASCAL WinMain(HINSTANCE instance, HINSTANCE prev_instance, LPSTR cmd_line, int cmd_show);

int main(int argc, char** argv) {
  const int answered = host::posix::AnswerHelpOrVersion(host::posix::Program::kRunway, argc, argv);
  if (answered >= 0) return answered;

  std::string cmd_line;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) cmd_line += ' ';
    cmd_line += argv[i];
  }

  const host::HostContract contract = host::ReadHostContract();
  // Static, so that the end of the session, which exits from inside WinMain,
  // still closes and removes the files it has open.
  static const std::unique_ptr<dos::FileSystem> file_system =
      std::make_unique<dos::FileSystem>(contract.drives);
  file_system->SetServices(host::posix::DosServices());
  dos::Use(file_system.get());
  host::posix::PosixPlatform platform(host::posix::Options::FromContract(contract));
  platform.SetUnchangedProbe([] { return file_system->changes() == 0; });
  host::StartWindows(platform, contract.windows_dir.c_str());
  return WinMain(1, 0, cmd_line.data(), SW_SHOWNORMAL);
}
