// hostchk: run by the disc menu before it starts a Windows product. It looks
// for win.ini in the directories of PATH and leaves its answer in
// \lnchtmp\cvnwin.yes (the Windows directory) or \lnchtmp\cvnwin.no ("NONE")
// on the hard drive named by its argument; when Windows is not found it also
// tells the user what to do and waits for a key.
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/console.h"
#include "host/dos.h"

namespace {

// Fixed fields, terminator included: the remembered PATH entry and the path
// tested for win.ini.
constexpr std::size_t kEntrySize = 46;
constexpr std::size_t kCandidateSize = 128;
constexpr char kIniName[] = "win.ini";

// Any entry the remembered field can hold also fits the candidate with its
// separator and file name, so the entry's length is the only check needed.
static_assert(kEntrySize - 1 + 1 + sizeof(kIniName) <= kCandidateSize);

constexpr char kUsage[] =
    "USAGE: hostchk d\n"
    "          Where d is hard drive letter for\n"
    "                  System temporary space.\n";

// Scans PATH in order and stores the first entry whose directory holds
// win.ini in `found`, as PATH writes it.
bool FindWindowsDirectory(const char* path, char (&found)[kEntrySize]) {
  const char* start = path;
  for (;;) {
    const char* end = start;
    while (*end != '\0' && *end != ';') ++end;
    const std::size_t length = static_cast<std::size_t>(end - start);

    // An entry too long for the remembered field is passed over: cut short,
    // the marker would send the disc menu to a directory that is not Windows.
    if (length > 0 && length < kEntrySize) {
      char candidate[kCandidateSize];
      std::memcpy(candidate, start, length);
      std::size_t used = length;
      if (candidate[used - 1] != '\\') candidate[used++] = '\\';
      std::memcpy(candidate + used, kIniName, sizeof(kIniName));

      if (dos::Access(candidate, 0) == 0) {
        std::memcpy(found, start, length);
        found[length] = '\0';
        return true;
      }
    }

    if (*end == '\0') return false;
    start = end + 1;
  }
}

// A marker that cannot be created (no \lnchtmp, no such drive) is left
// unwritten without a word: the disc menu then simply finds no answer.
void WriteMarker(const char* marker, const char* text) {
  dos::Stream* stream = dos::FOpen(marker, "w+t");
  if (stream == nullptr) return;
  dos::FPuts(text, stream);
  dos::FClose(stream);
}

void PrintHelp(bool path_set) {
  std::fputs("  The windows directory was not found, the PATH environment\n", stdout);
  std::fputs(path_set ? "  is not set.\n" : "  does not exist and is not set.\n", stdout);
  std::fputs("\n", stdout);
  std::fputs("  If you have windows installed and wish The Verrano Disc\n", stdout);
  std::fputs("  to run windows games:\n", stdout);
  std::fputs("     1) del \\lnchtmp\\cvnwin.no\n", stdout);
  std::fputs("     2) set PATH to include windows directory\n", stdout);
  std::fputs("     3) WIN.INI must be in the windows directory\n\n", stdout);
  std::fputs("  If you have windows installed and are not sure why you are getting\n", stdout);
  std::fputs("  this message please call for technical support.\n", stdout);
  std::fputs("  Verrano Disc Technical Support: 555-0142, Monday to Friday, 9 am to 5 pm\n\n",
             stdout);
  std::fputs("Press any key to continue . . .", stdout);
}

}  // namespace

int DosMain(int argc, char** argv) {
  std::fputs("\n\n", stdout);
  if (argc != 2) {
    std::fputs(kUsage, stdout);
    return 1;
  }

  // Taken as given: the marker's path carries the letter in the case typed.
  const char drive = argv[1][0];

  const char* path = std::getenv("PATH");
  const bool path_set = path != nullptr;
  char entry[kEntrySize] = {};

  if (path_set && FindWindowsDirectory(path, entry)) {
    char marker[] = "x:\\lnchtmp\\cvnwin.yes";
    marker[0] = drive;
    char line[kEntrySize + 1];
    std::snprintf(line, sizeof(line), "%s\n", entry);
    WriteMarker(marker, line);
    return 0;
  }

  char marker[] = "x:\\lnchtmp\\cvnwin.no";
  marker[0] = drive;
  WriteMarker(marker, "NONE\n");

  PrintHelp(path_set);
  // The prompt has no line end, so it must be pushed out before the wait.
  std::fflush(stdout);
  dos::GetKeyNoEcho();
  return 0;
}
