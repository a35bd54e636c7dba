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

// Puts the bytes of `backup` back at `target`. A file that cannot be written
// (read-only, or outside what may be written) but already holds them needs
// nothing: it would otherwise keep its backup, and every later start would
// ask about it, for good. A copy that failed later on may have changed the
// file, or what follows it, and counts as failed.
bool CopyBack(const char* backup, const char* target) {
  const int copied = CopyFile(backup, target);
  return copied == kCopyDone || (copied == kCopyNoDest && SameContent(backup, target));
}

// The line after the restore's box: what stays and what to do. The first
// thing that went wrong is the one named.
class RestoreNote {
 public:
  void NotPutBack(const char* target, const char* backup) {
    Set("%s was not put back; its saved copy %s stays, and the next start offers it again once "
        "the file can be written",
        target, backup);
  }
  void NotRemoved(const char* target, const char* backup) {
    Set("%s could not be removed as its empty saved copy %s asks; that copy stays, and the next "
        "start offers it again",
        target, backup);
  }
  void BackupLeft(const char* target, const char* backup) {
    Set("%s is back, but its saved copy %s could not be deleted: delete it, or the next start "
        "offers to put it back again over the file as it is then",
        target, backup);
  }
  // Right before the box: an operation in between would withdraw the cause
  // that the DOS services noted.
  void Show() const {
    if (text_[0] != '\0') dos::NoteForNextBox(text_);
  }

 private:
  void Set(const char* format, const char* target, const char* backup) {
    if (text_[0] == '\0') snprintf(text_, sizeof text_, format, target, backup);
  }
  char text_[2 * kScratchSize + 160] = {};
};

}  // namespace

void TLauncherWindow::RestoreSettings() {
  dos::SetDisk(DriveNumber(HdDrive[0]));
  dos::ChDir(WorkDir);

  // A backup is deleted only once what it stands for is back: whatever the
  // restore could not finish stays for the next start to offer.
  RestoreNote note;
  const auto failed = [this, &note] {
    RestoreFailed = true;
    note.Show();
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
      if (!FileAbsent(Scratch) && dos::Unlink(Scratch) != 0) {
        note.NotRemoved(Scratch, backup);
        return failed();
      }
      if (!RemoveBackup(backup)) {
        left_behind = true;
        note.BackupLeft(Scratch, backup);
      }
      Tell("removed (it did not exist before the run):", Scratch);
      continue;
    }
    if (!CopyBack(backup, Scratch)) {
      note.NotPutBack(Scratch, backup);
      return failed();
    }
    if (!RemoveBackup(backup)) {
      left_behind = true;
      note.BackupLeft(Scratch, backup);
    }
    Tell("put back:", Scratch);
  } while (dos::FindNext(&found) == 0);
  // The search ended on an error: backups it did not deliver are not back.
  if (found.failed || left_behind) failed();
}

namespace {

// Puts what `backup` stands for back at the target path in Scratch: its
// bytes, or for an empty backup the file's absence.
bool PutBack(const char* backup, const dos::FindData& found, const char* target) {
  if (found.size == 0) return FileAbsent(target) || dos::Unlink(target) == 0;
  return CopyBack(backup, target);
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
      RestoreFailed = true;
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
  RestoreNote note;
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
      if (found.size == 0) {
        note.NotRemoved(Scratch, backup);
      } else {
        note.NotPutBack(Scratch, backup);
      }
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
      if (answer == IDYES) note.BackupLeft(Scratch, backup);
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

  if (failed) {
    RestoreFailed = true;
    note.Show();
    MessageBox(0, kRestoreFailed, LAUNCHER_TITLE, MB_ICONEXCLAMATION);
  }
  return untracked ? 0 : 1;
}
