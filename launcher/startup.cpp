// TLauncherWindow: the start-up sequence: the four arguments, the run-time
// configuration record on the CD, the work directory, the abnormal-exit check
// and the control file.
#include <cstdio>
#include <cstring>

#include "host/dos.h"
#include "launcher/launcher.h"

namespace {

constexpr char kUsage[] = "Error:    Usage: CD HD GRAPHICS SOUND\nCommand Line:";
constexpr char kNoConfiguration[] = "Cannot Access Configuration File";

// Boxes of the start-up sequence have no owner: the window does not exist yet.
void ShowStartupError(LPCSTR text) { MessageBox(0, text, LAUNCHER_TITLE, MB_ICONEXCLAMATION); }

}  // namespace

bool CheckRunTimeConfig(const RunTimeConfig& record, char (&fault)[kConfigFaultSize]) {
  fault[0] = '\0';
  if (!EndsInField(record.WorkDirName)) {
    snprintf(fault, sizeof fault, "WorkDirName of CVRT.CFG (bytes 42 to 54) has no NUL byte");
    return false;
  }
  if (!EndsInField(record.ScriptSubdir)) {
    snprintf(fault, sizeof fault, "ScriptSubdir of CVRT.CFG (bytes 55 to 64) has no NUL byte");
    return false;
  }
  // The settings script writes its backups into \LNCHTMP whatever the record
  // says, and the restore and the recovery look for them in WorkDir: any
  // other work directory would leave the edits in place for good.
  if (!NamesTheWorkDirectory(record.WorkDirName)) {
    snprintf(fault, sizeof fault,
             "WorkDirName of CVRT.CFG is \"%s\"; it must be \"\\LNCHTMP\", the directory "
             "that holds the INI backups",
             record.WorkDirName);
    return false;
  }
  return true;
}

// Every fatal branch ends with `return RefuseStart(...);` or `return
// ExitToDos(status);`: the object is released by then.
void TLauncherWindow::StartUp(LPCSTR cmd_line) {
  // A longer line would lose an argument, and a cut argument could launch
  // something else: refuse it with the usage message, which shows as much of
  // the line as Scratch holds.
  if (strlen(cmd_line) >= kCommandLineSize) return RefuseStart(kExitUsage, kUsage, cmd_line);
  char line[kCommandLineSize];
  snprintf(line, sizeof line, "%s", cmd_line);
  char* rest = line;

  char* cd = NextArgument(&rest);
  if (cd == nullptr) return RefuseStart(kExitUsage, kUsage);
  // A CD path that does not fit is refused, never cut: a cut directory could
  // name another product.
  const size_t cd_length = strlen(cd);
  if (cd_length < kMinCdPathLength || cd_length >= sizeof CdPath)
    return RefuseStart(kExitUsage, kUsage, cd);
  snprintf(CdPath, sizeof CdPath, "%s", cd);

  char* hd = NextArgument(&rest);
  if (hd == nullptr) return RefuseStart(kExitUsage, kUsage, CdPath);
  // The backups would be written onto the CD's directories and the restore
  // would read them from there: one drive cannot be both.
  if (SameDrive(hd[0], CdPath[0])) return RefuseStart(kExitUsage, kUsage, hd);
  // Only the drive letter is ever used, so a longer argument is cut to it.
  HdDrive[0] = hd[0];
  HdDrive[1] = '\0';

  char* graphics = NextArgument(&rest);
  char* sound = graphics != nullptr ? NextArgument(&rest) : nullptr;
  // Option texts are inserted into the product's command: refused rather
  // than cut, as a cut option could change what the product does.
  for (const char* option : {graphics, sound}) {
    if (option != nullptr && strlen(option) >= static_cast<size_t>(kArgSize)) {
      return RefuseStart(kExitUsage, kUsage, option);
    }
  }
  snprintf(GraphicsArg, sizeof GraphicsArg, "%s", graphics != nullptr ? graphics : "");
  snprintf(SoundArg, sizeof SoundArg, "%s", sound != nullptr ? sound : "");

  snprintf(Scratch, sizeof Scratch, kConfigPathFormat, CdPath[0]);
  RunTimeConfig record;
  dos::Stream* file = dos::FOpen(Scratch, "rb");
  if (file == nullptr) return RefuseStart(kExitConfiguration, kNoConfiguration);
  if (dos::FRead(&record, sizeof record, 1, file) != 1) {
    ShowStartupError(kNoConfiguration);
    dos::FClose(file);  // before ExitToDos, which may end the process
    return ExitToDos(kExitConfiguration);
  }
  dos::FClose(file);
  char fault[kConfigFaultSize];
  if (!CheckRunTimeConfig(record, fault)) {
    dos::NoteForNextBox(fault);
    return RefuseStart(kExitConfiguration, kNoConfiguration);
  }

  snprintf(ScriptDir, sizeof ScriptDir, "%s/%s", record.WorkDirName, record.ScriptSubdir);
  snprintf(WorkDir, sizeof WorkDir, "%s", record.WorkDirName);

  // Failures here are not fatal: the recovery and the control file then work
  // from wherever the drive and directory stayed.
  dos::SetDisk(DriveNumber(HdDrive[0]));
  dos::ChDir(WorkDir);

  // A recovery that could not keep track of the saved copies has said so
  // (and noted the failed restore); any other 0 is the user's Cancel.
  if (RecoverAbnormalExit() == 0) return ExitToDos(kExitRecoveryCancelled);
  ReadControlFile();
}

void TLauncherWindow::RefuseStart(int status, LPCSTR text, LPCSTR argument) {
  if (argument != nullptr) {
    // As much of the argument as Scratch holds after the text.
    const int room = kScratchSize - 2 - static_cast<int>(strlen(text));
    snprintf(Scratch, sizeof Scratch, "%s %.*s", text, room > 0 ? room : 0, argument);
    text = Scratch;
  }
  ShowStartupError(text);
  return ExitToDos(status);
}
