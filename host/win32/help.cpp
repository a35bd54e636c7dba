// runway.exe --help and --version, answered before the program starts: a
// program of the Windows subsystem has no console of its own, so the text
// goes to the standard output it was given, or else to the console of the
// program that started it.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/exit_status.h"

namespace {

constexpr char kHelp[] =
    "Usage: runway CD HD [GRAPHICS [SOUND]]\n"
    "       runway --help | --version\n"
    "\n"
    "Starts the product in the CD directory CD (drive letter, colon, directory,\n"
    "for example D:\\DEMO) with the Windows INI files that its settings script\n"
    "names backed up and edited, watches it until it has ended and puts the INI\n"
    "files back. HD is the letter of the hard drive whose directory \\LNCHTMP\n"
    "(which must exist) holds the backups; GRAPHICS and SOUND, each empty when\n"
    "absent, are put into the product's command line. The machine's own drives,\n"
    "Windows directory and profile functions are used; the WIN.INI sections that\n"
    "Windows keeps in the registry are saved in \\LNCHTMP\\.runway-registry and\n"
    "put back with the INI files. If a run is killed while the product runs, the\n"
    "next start offers to put the saved INI files back.\n"
    "\n"
    "Setting, from the environment:\n"
    "  RUNWAY_END_WINDOWS  1: the end of a run ends the Windows session (logs the\n"
    "                      user off); otherwise runway.exe ends only itself\n"
    "\n"
    "Exit status:\n";

void Print(const char* text) { std::fputs(text, stdout); }

bool Answer(int argc, char** argv) {
  if (argc != 2) return false;
  const bool help = std::strcmp(argv[1], "--help") == 0;
  if (!help && std::strcmp(argv[1], "--version") != 0) return false;
  const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  if ((out == nullptr || out == INVALID_HANDLE_VALUE) && AttachConsole(ATTACH_PARENT_PROCESS)) {
    if (std::freopen("CONOUT$", "w", stdout) == nullptr) return true;
  }
  if (!help) {
    std::printf("runway %s\n", RUNWAY_VERSION);
  } else {
    Print(kHelp);
    const struct {
      int status;
      const char* meaning;
    } kStatuses[] = {
        {kExitDone, "the product was started and the INI files are back"},
        {kExitAnotherLaunch, "another launch holds the drive; nothing was changed"},
        {kExitUsage, "the command line was refused"},
        {kExitConfiguration, "CVRT.CFG or the product's command could not be used"},
        {kExitSettingsScript, "the settings script failed"},
        {kExitStartFailed, "the product could not be started (INI files put back)"},
        {kExitRestoreFailed, "INI files could not all be put back"},
        {kExitRecoveryCancelled, "the question about an earlier run was cancelled"},
    };
    for (const auto& s : kStatuses) std::printf("  %d  %s\n", s.status, s.meaning);
  }
  std::fflush(stdout);
  return true;
}

// Runs before WinMain, which never sees these two command lines.
const bool kAnswered = [] {
  if (Answer(__argc, __argv)) ExitProcess(0);
  return false;
}();

}  // namespace
