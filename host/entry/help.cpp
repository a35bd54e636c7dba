#include "host/entry/help.h"

#include <cstdio>
#include <cstring>

namespace host::entry {

namespace {

constexpr char kDriveSetting[] =
    "  RUNWAY_DRIVE_<L>    host directory that stands for drive L (A to Z); a drive\n"
    "                      without one does not exist\n";

constexpr char kRunwayHelp[] =
    "Usage: runway CD HD [GRAPHICS [SOUND]]\n"
    "       runway --preview CD HD [GRAPHICS [SOUND]]\n"
    "       runway --check CD HD [GRAPHICS [SOUND]]\n"
    "       runway --help | --version\n"
    "\n"
    "Starts the product in the CD directory CD (drive letter, colon, directory,\n"
    "for example D:\\DEMO) with the Windows INI files that its settings script\n"
    "names backed up and edited, watches it until it has ended and puts the INI\n"
    "files back. HD is the letter of the hard drive that holds \\LNCHTMP;\n"
    "GRAPHICS and SOUND, each empty when absent, are put into the product's\n"
    "command line (SOUND is taken only after GRAPHICS). Message boxes\n"
    "are asked on the terminal; without one, on a graphical display, as desktop\n"
    "dialogs through zenity or kdialog; otherwise they are answered from\n"
    "RUNWAY_ANSWERS. If a run is killed while the product runs, the next start\n"
    "offers to put the saved INI files back.\n"
    "\n"
    "--preview runs the start-up and the settings script on a scratch copy of\n"
    "the work directory and the Windows directory, starts no product, asks no\n"
    "question, and prints what a run would change: the files it would back up,\n"
    "a unified diff of each INI file it would edit, the command it would start,\n"
    "or, with the leftovers of an earlier run, what Yes and No would do.\n"
    "\n"
    "--check reads what the run would read (the configuration record, the\n"
    "control file, the product's file, the settings script and its presence\n"
    "file, the files the script names), changes nothing, and prints each\n"
    "problem as FILE:LINE: text; exit status 1 when it found one. The disc's\n"
    "files are described in runway-disc(5).\n"
    "\n"
    "Settings of the host, from the environment:\n";

constexpr char kRunwaySettings[] =
    "  RUNWAY_WINDIR       DOS path of the Windows directory (default C:\\WINDOWS)\n"
    "  RUNWAY_WINEPREFIX   a Wine prefix that is the products' Windows: drives from\n"
    "                      its dosdevices/, its Windows directory, products started\n"
    "                      through Wine (default: off)\n"
    "  RUNWAY_RUNNER       command put before a product's host path, split at\n"
    "                      blanks, for example wine (default: none, products run\n"
    "                      as host executables; with RUNWAY_WINEPREFIX: wine)\n"
    "  RUNWAY_ANSWERS      answers yes, no or cancel, comma-separated, taken in\n"
    "                      order by question boxes when standard input is not a\n"
    "                      terminal (none left: cancel)\n"
    "  RUNWAY_BOX_HOLD_MS  how long each box stays open without a terminal, in ms\n"
    "                      (default 0)\n"
    "  RUNWAY_TRACE        file, or - for standard error, that receives one JSON\n"
    "                      line per traced call (default: no trace)\n"
    "  RUNWAY_DOS_PATH     the DOS PATH, DOS directories separated by ;, where\n"
    "                      WinExec looks last for a program named without a\n"
    "                      directory (default: PATH)\n"
    "\n"
    "CD images: a RUNWAY_DRIVE_<L> that names a file maps that CD image read-only\n"
    "as the drive: an ISO 9660 image (.iso), or a CUE sheet (.cue) with its one\n"
    "BIN file (data track MODE1/2048, MODE1/2352 or MODE2/2352; audio tracks are\n"
    "left out). runway serves it through FUSE (needs /dev/fuse and fusermount3)\n"
    "for the run. In Wine mode the CD drive is a CD-ROM drive with the disc's\n"
    "label and serial number; for a CD directory, RUNWAY_CD_LABEL and\n"
    "RUNWAY_CD_SERIAL (hex) set them, else its own .windows-label/-serial.\n"
    "  RUNWAY_DRIVE_D=~/discs/demo.iso runway 'D:\\DEMO' C VGA SB\n"
    "  RUNWAY_DRIVE_D=~/discs/demo.cue runway 'D:\\DEMO' C VGA SB\n"
    "\n"
    "Example, a disc's Windows products through a Wine prefix:\n"
    "  RUNWAY_WINEPREFIX=~/.wine RUNWAY_DRIVE_D=/media/cdrom \\\n"
    "    runway 'D:\\DEMO' C VGA SB\n"
    "\n"
    "The exit status says how the run ended: 0 when the product was started and\n"
    "the INI files are back, another number for each other ending, listed in\n"
    "runway(1).\n"
    "\n"
    "See runway(1).\n";

constexpr char kHostchkHelp[] =
    "Usage: hostchk d\n"
    "       hostchk --help | --version\n"
    "\n"
    "Looks for win.ini in the directories of the DOS PATH and leaves the answer\n"
    "on hard drive d: d:\\lnchtmp\\cvnwin.yes holding the PATH entry where it was\n"
    "found, or d:\\lnchtmp\\cvnwin.no holding NONE, after a help text and a key.\n"
    "\n"
    "Settings of the host, from the environment:\n";

constexpr char kHostchkSettings[] =
    "  RUNWAY_DOS_PATH     the DOS search path, for example C:\\DOS;C:\\WINDOWS\n"
    "                      (default: PATH)\n"
    "\n"
    "Example:\n"
    "  RUNWAY_DRIVE_C=~/dos/c RUNWAY_DOS_PATH='C:\\DOS;C:\\WINDOWS' hostchk C\n"
    "\n"
    "See hostchk(1).\n";

}  // namespace

int AnswerHelpOrVersion(Program program, int argc, char** argv) {
  if (argc != 2) return -1;
  const char* name = program == Program::kRunway ? "runway" : "hostchk";
  if (std::strcmp(argv[1], "--version") == 0) {
    std::printf("%s %s\n", name, RUNWAY_VERSION);
  } else if (std::strcmp(argv[1], "--help") == 0) {
    const bool runway = program == Program::kRunway;
    std::fputs(runway ? kRunwayHelp : kHostchkHelp, stdout);
    std::fputs(kDriveSetting, stdout);
    std::fputs(runway ? kRunwaySettings : kHostchkSettings, stdout);
  } else {
    return -1;
  }
  return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
}

}  // namespace host::entry
