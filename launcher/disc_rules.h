// The rules by which the start-up and the control file read the disc: the
// arguments, the run-time configuration record, the control file's names and
// the command template. Pure, so that runway --check applies the very rules a
// run applies.
#pragma once

#include <cstddef>
#include <cstring>

#include "host/dos.h"

// Capacities of the text fields, terminator included.
constexpr int kWorkDirSize = 50;
constexpr int kCdPathSize = 40;
constexpr int kScriptDirSize = 91;
constexpr int kProductNameSize = 40;
constexpr int kCommandSize = 307;
constexpr int kArgSize = 10;
constexpr int kHdDriveSize = 2;
constexpr int kScratchSize = 128;

// The working copy of the command line, terminator included.
constexpr size_t kCommandLineSize = 128;
constexpr size_t kMinCdPathLength = 3;

// The number by which a drive is selected (A: is 0). Drive letters are kept
// as given and put in front of paths unchanged; only the number is read, in
// either case, so that a lower-case letter still selects its drive.
inline int DriveNumber(char letter) { return dos::DriveFromLetter(letter); }

// Letters name one drive in either case; a byte that names no drive is only
// itself.
inline bool SameDrive(char a, char b) {
  const int drive = DriveNumber(a);
  return drive >= 0 ? drive == DriveNumber(b) : a == b;
}

// Splits off the next argument of `*rest` and terminates it in place. Only the
// blank separates; a tab belongs to the argument.
inline char* NextArgument(char** rest) {
  char* p = *rest;
  while (*p == ' ') ++p;
  if (*p == '\0') {
    *rest = p;
    return nullptr;
  }
  char* start = p;
  while (*p != '\0' && *p != ' ') ++p;
  if (*p == ' ') *p++ = '\0';
  *rest = p;
  return start;
}

// The configuration record: the first 65 bytes of CVRT.CFG in the directory
// CVN of the CD.
constexpr char kConfigPathFormat[] = "%c:/CVN/CVRT.CFG";
struct RunTimeConfig {
  char Reserved[42];
  char WorkDirName[13];
  char ScriptSubdir[10];
};
static_assert(sizeof(RunTimeConfig) == 65, "the record has no padding");

// A text field of the record must end within the field; otherwise the record
// is damaged and reading on would take bytes of the next field.
template <size_t N>
bool EndsInField(const char (&field)[N]) {
  return std::memchr(field, '\0', N) != nullptr;
}
// \LNCHTMP, with either separator and in any case, as DOS names it: the
// settings script writes its backups there whatever the record says.
inline bool NamesTheWorkDirectory(const char* name) {
  if (name[0] != '\\' && name[0] != '/') return false;
  constexpr char kName[] = "LNCHTMP";
  for (size_t i = 0; i < sizeof kName; ++i) {
    const char c = name[1 + i];
    if ((c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c) != kName[i]) return false;
  }
  return true;
}

// Room for what CheckRunTimeConfig says, terminator included.
constexpr int kConfigFaultSize = 160;

// Whether `record` can serve a run; when it cannot, `fault` says which field
// is wrong and what it must hold. The start-up refuses such a record before
// anything is changed.
bool CheckRunTimeConfig(const RunTimeConfig& record, char (&fault)[kConfigFaultSize]);

// The control file in the product directory, and what is read of it.
constexpr char kControlFile[] = "DEMOCNTL.CVN";
constexpr char kControlSection[] = "Demo Control File";
constexpr char kProductNameKey[] = "ProdName";
constexpr char kCommandKey[] = "Win_Command";
// The template is read with this size; its expansion may then grow in place.
constexpr int kTemplateReadSize = 128;
// Size of the temporary in which a template insertion is built.
constexpr int kTemplateTempSize = 128;

// Expands the command template in place: c and h become the CD and hard-drive
// letters, g and s keep their place and get the graphics or sound argument
// inserted right after them; inserted text is not scanned again. Returns
// false, with `command` emptied so that nothing is launched, when the result
// would not fit in `command` or an insertion would not fit its temporary.
bool ExpandCommandTemplate(char (&command)[kCommandSize], char cd_drive, char hd_drive,
                           const char* graphics, const char* sound);
