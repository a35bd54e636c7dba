// TLauncherWindow: the restore at the end of a run and the recovery at
// start-up of backups that an earlier run left behind.
#include <cstdio>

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

// Deletes a backup; false when it is still there.
bool RemoveBackup(const char* backup) { return dos::Unlink(backup) == 0 || FileAbsent(backup); }

// A line for whoever watches the run: `what` and a path.
void Tell(const char* what, const char* path) {
  char line[kScratchSize + 64];
  snprintf(line, sizeof line, "%s %s", what, path);
  OutputDebugString(line);
}

}  // namespace

void TLauncherWindow::RestoreSettings() {
  dos::SetDisk(DriveNumber(HdDrive[0]));
  dos::ChDir(WorkDir);

  // A backup is deleted only once what it stands for is back: whatever the
  // restore could not finish stays for the next start to offer.
  const auto failed = [this] {
    MessageBox(HWindow, kRestoreFailed, LAUNCHER_TITLE, MB_ICONEXCLAMATION);
  };
  char pattern[kScratchSize];
  dos::FindData found;
  if (!FormatWorkPath(pattern, sizeof pattern, *this, "*.INI")) return;
  if (dos::FindFirst(pattern, &found, 0) != 0) {
    if (found.failed) failed();
    return;
  }
  // A backup left behind after its file is back would be offered again at
  // the next start, where Yes would undo what the user changed since.
  bool left_behind = false;
  do {
    char backup[kScratchSize];
    if (!FormatWorkPath(backup, sizeof backup, *this, found.name) ||
        !FormatTargetPath(Scratch, found.name)) {
      return failed();
    }
    if (found.size == 0) {
      // The empty backup is the only record that its file is to go: it stays
      // unless the file is gone, or its removal is on the disk.
      if (!FileAbsent(Scratch) && dos::Unlink(Scratch) != 0) return failed();
      if (!RemoveBackup(backup)) left_behind = true;
      Tell("removed (it did not exist before the run):", Scratch);
      continue;
    }
    if (CopyFile(backup, Scratch) != kCopyDone) return failed();
    if (!RemoveBackup(backup)) left_behind = true;
    Tell("put back:", Scratch);
  } while (dos::FindNext(&found) == 0);
  // The search ended on an error: backups it did not deliver are not back.
  if (found.failed || left_behind) failed();
}

namespace {

// Puts what `backup` stands for back at the target path in Scratch: its
// bytes, or for an empty backup the file's absence (the run created it).
bool PutBack(const char* backup, const dos::FindData& found, const char* target) {
  if (found.size == 0) return FileAbsent(target) || dos::Unlink(target) == 0;
  return CopyFile(backup, target) == kCopyDone;
}

}  // namespace

int TLauncherWindow::RecoverAbnormalExit() {
  char pattern[kScratchSize];
  dos::FindData found;
  if (!FormatWorkPath(pattern, sizeof pattern, *this, "*.INI")) return 1;
  if (dos::FindFirst(pattern, &found, 0) != 0) {
    // Backups may be there unseen, and the settings script would replace
    // them: the run goes no further.
    if (found.failed) {
      MessageBox(0, kRestoreFailed, LAUNCHER_TITLE, MB_ICONEXCLAMATION);
      return 0;
    }
    return 1;
  }
  int answer = MessageBox(0,
                          "Product was previously exited abnormally!!\n\n"
                          "Would you like to restore the Windows INI files?",
                          LAUNCHER_TITLE, MB_YESNOCANCEL | MB_ICONQUESTION);
  if (answer == IDCANCEL) return 0;

  bool failed = false;
  // A backup kept or left unseen that this run cannot keep track of could be
  // replaced by the settings script: the run must not go on to it.
  bool untracked = false;
  do {
    char backup[kScratchSize];
    if (!FormatWorkPath(backup, sizeof backup, *this, found.name)) continue;
    // A backup that could not be put back is still the only copy of the
    // user's settings: it stays, and the next start asks again. Until then
    // the settings script must not replace it with a backup of the file it
    // was to restore.
    if (answer == IDYES &&
        !(FormatTargetPath(Scratch, found.name) && PutBack(backup, found, Scratch))) {
      failed = true;
      if (!RunBackups.Add(found.name)) untracked = true;
      continue;
    }
    if (answer == IDYES) {
      Tell(found.size == 0 ? "removed (it did not exist before the earlier run):"
                           : "put back from the earlier run:",
           Scratch);
    }
    if (!RemoveBackup(backup)) {
      failed = true;
      // After No, this run's restore would copy it over the file the user
      // chose to keep: the run must not go on.
      if (answer == IDNO || !RunBackups.Add(found.name)) untracked = true;
      continue;
    }
    if (answer == IDNO) Tell("deleted the earlier run's saved copy:", backup);
  } while (dos::FindNext(&found) == 0);
  if (found.failed) {
    failed = true;
    untracked = true;
  }

  if (failed) MessageBox(0, kRestoreFailed, LAUNCHER_TITLE, MB_ICONEXCLAMATION);
  return untracked ? 0 : 1;
}
