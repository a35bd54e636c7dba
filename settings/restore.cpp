// TLauncherWindow: the restore at the end of a run and the recovery at
// start-up of backups that an earlier run left behind.
#include "host/dos.h"
#include "host/win.h"
#include "launcher/launcher.h"
#include "settings/copy_file.h"
#include "settings/paths.h"
#include "settings/target_path.h"

namespace {

constexpr char kRestoreFailed[] = "Error:  Cannot Restore INI Files";

// The work directory is a path from the root of the hard drive. Addressing
// its files by full path means a drive or directory that could not be made
// current never turns the restore onto the files of another directory.
bool FormatWorkPath(char* buffer, size_t size, const TLauncherWindow& window, const char* name) {
  bool rooted = window.WorkDir[0] == '\\' || window.WorkDir[0] == '/';
  return FormatPath(buffer, size, "%c:%s%s/%s", window.HdDrive[0], rooted ? "" : "\\",
                    window.WorkDir, name);
}

}  // namespace

void TLauncherWindow::RestoreSettings() {
  dos::SetDisk(DriveNumber(HdDrive[0]));
  dos::ChDir(WorkDir);

  char pattern[kScratchSize];
  dos::FindData found;
  if (!FormatWorkPath(pattern, sizeof pattern, *this, "*.INI") ||
      dos::FindFirst(pattern, &found, 0) != 0) {
    return;
  }
  do {
    char backup[kScratchSize];
    if (!FormatWorkPath(backup, sizeof backup, *this, found.name) ||
        !FormatTargetPath(Scratch, found.name)) {
      MessageBox(HWindow, kRestoreFailed, LAUNCHER_TITLE, MB_ICONEXCLAMATION);
      return;
    }
    if (found.size == 0) {
      dos::Unlink(backup);
      dos::Unlink(Scratch);
      continue;
    }
    if (CopyFile(backup, Scratch) != kCopyDone) {
      MessageBox(HWindow, kRestoreFailed, LAUNCHER_TITLE, MB_ICONEXCLAMATION);
      return;
    }
    dos::Unlink(backup);
  } while (dos::FindNext(&found) == 0);
}

int TLauncherWindow::RecoverAbnormalExit() {
  char pattern[kScratchSize];
  dos::FindData found;
  if (!FormatWorkPath(pattern, sizeof pattern, *this, "*.INI") ||
      dos::FindFirst(pattern, &found, 0) != 0) {
    return 1;
  }
  int answer = MessageBox(0,
                          "Product was previously exited abnormally!!\n\n"
                          "Would you like to restore the Windows INI files?",
                          LAUNCHER_TITLE, MB_YESNOCANCEL | MB_ICONQUESTION);
  if (answer == IDCANCEL) return 0;

  bool failed = false;
  // A kept backup that this run cannot keep track of could be replaced by
  // the settings script: the run must not go on to it.
  bool untracked = false;
  do {
    char backup[kScratchSize];
    if (!FormatWorkPath(backup, sizeof backup, *this, found.name)) continue;
    // A backup that could not be put back is still the only copy of the
    // user's settings: it stays, and the next start asks again. Until then
    // the settings script must not replace it with a backup of the file it
    // was to restore.
    if (answer == IDYES &&
        !(FormatTargetPath(Scratch, found.name) && CopyFile(backup, Scratch) == kCopyDone)) {
      failed = true;
      if (!RunBackups.Add(found.name)) untracked = true;
      continue;
    }
    dos::Unlink(backup);
  } while (dos::FindNext(&found) == 0);

  if (failed) MessageBox(0, kRestoreFailed, LAUNCHER_TITLE, MB_ICONEXCLAMATION);
  return untracked ? 0 : 1;
}
