// TLauncherWindow: the product control file, and the expansion of its
// command template.
#include <cstdio>
#include <cstring>

#include "host/dos.h"
#include "launcher/launcher.h"

namespace {

constexpr DWORD kControlPauseMs = 2000;
constexpr char kCommandTooLong[] = "Error:  Product Command Line Too Long";

// A pause that handles no messages: it sleeps what is left of it until the
// clock says it is over. The difference is taken modulo 2^32 so that the
// millisecond count may wrap during it.
void Pause(DWORD ms) {
  const DWORD start = GetCurrentTime();
  for (DWORD elapsed = 0; elapsed < ms; elapsed = static_cast<DWORD>(GetCurrentTime() - start)) {
    Sleep(ms - elapsed);
  }
}

}  // namespace

bool ExpandCommandTemplate(char (&command)[kCommandSize], char cd_drive, char hd_drive,
                           const char* graphics, const char* sound) {
  char temp[kTemplateTempSize];
  for (size_t i = 0; command[i] != '\0'; ++i) {
    const char letter = command[i];
    if (letter == 'c') {
      command[i] = cd_drive;
    } else if (letter == 'h') {
      command[i] = hd_drive;
    } else if (letter == 'g' || letter == 's') {
      const char* argument = letter == 'g' ? graphics : sound;
      const size_t argument_length = strlen(argument);
      const size_t rest_length = strlen(command + i + 1);
      const size_t inserted_length = argument_length + rest_length;
      // Refused rather than cut: a cut command could start the product with
      // the wrong options or another program altogether.
      if (inserted_length >= sizeof temp || i + 1 + inserted_length >= kCommandSize) {
        command[0] = '\0';
        return false;
      }
      memcpy(temp, argument, argument_length);
      memcpy(temp + argument_length, command + i + 1, rest_length + 1);
      memcpy(command + i + 1, temp, inserted_length + 1);
      i += argument_length;
    }
  }
  return true;
}

void TLauncherWindow::ReadControlFile() {
  // ScriptDir has no drive: this acts on whichever drive is current now.
  dos::ChDir(ScriptDir);
  dos::SetDisk(DriveNumber(CdPath[0]));
  dos::ChDir(CdPath + 2);
  snprintf(Scratch, sizeof Scratch, "%s/%s", CdPath, kControlFile);
  GetPrivateProfileString(kControlSection, kProductNameKey, "", ProductName, kProductNameSize,
                          Scratch);
  GetPrivateProfileString(kControlSection, kCommandKey, "", Command, kTemplateReadSize, Scratch);
  Pause(kControlPauseMs);
  CommandRefused = !ExpandCommandTemplate(Command, CdPath[0], HdDrive[0], GraphicsArg, SoundArg);
  if (CommandRefused) {
    // The owner is none while the window does not exist yet.
    MessageBox(HWindow, kCommandTooLong, LAUNCHER_TITLE, MB_ICONEXCLAMATION);
  }
}
