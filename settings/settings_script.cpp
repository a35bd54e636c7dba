// TLauncherWindow: the settings script, applied before each launch: backups
// of the live INI files, their edits and the transfers.
#include <cstdio>
#include <cstring>

#include "host/dos.h"
#include "host/win.h"
#include "launcher/backup_names.h"
#include "launcher/launcher.h"
#include "settings/copy_file.h"
#include "settings/paths.h"
#include "settings/script_lines.h"
#include "settings/target_path.h"

namespace {

// Room for every path formed here: a script directory of 90 characters or
// a backup name of up to 141 with its prefix.
constexpr size_t kPathSize = kLineSize + 16;

// The current section outlives the modification file that set it: the next
// file of the same call may go on writing into it.
struct CurrentSection {
  bool set = false;
  char name[kSectionSize] = {};
};

int BackupFailed(TLauncherWindow& window) {
  MessageBox(window.HWindow, "Cannot Backup INI Files", "Error", MB_ICONEXCLAMATION);
  return 0;
}

int ModifyFailed(TLauncherWindow& window) {
  MessageBox(window.HWindow, "Error:  Cannot Modify INI File", LAUNCHER_TITLE, MB_ICONEXCLAMATION);
  return 0;
}

enum class Backup {
  kTaken,     // copied now
  kHeld,      // the name holds a backup taken earlier in this run
  kAbsent,    // the INI file does not exist: an empty backup says so
  kNoTarget,  // the INI file does not exist, and nothing records it
  kFailed,    // the INI file may exist and no backup of it was taken
};

// Two DOS names of one file: case and trailing blanks do not count.
bool SameName(const char* a, const char* b) {
  size_t la = std::strlen(a);
  size_t lb = std::strlen(b);
  while (la > 0 && a[la - 1] == ' ') --la;
  while (lb > 0 && b[lb - 1] == ' ') --lb;
  if (la != lb) return false;
  for (size_t i = 0; i < la; ++i) {
    const auto upper = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; };
    if (upper(a[i]) != upper(b[i])) return false;
  }
  return true;
}

Backup TakeBackup(const char* target, const char* backup, const ScriptEntry& entry,
                  BackupNames* names) {
  const char* name = entry.backup_name;
  if (names->Holds(name)) return Backup::kHeld;
  if (RestorableName(name) && names->Add(name)) {
    if (CopyFile(target, backup) == kCopyDone) return Backup::kTaken;
    // A file the line is about to create is recorded by an empty backup,
    // which the restore and the recovery take for "remove it". It must bear
    // the file's own name: under another it would remove that other file. A
    // required backup of a missing file stays a failure.
    if (entry.backup_required != 'M' && SameName(name, entry.ini_name) && FileAbsent(target) &&
        WriteEmptyFile(backup) == kCopyDone) {
      return Backup::kAbsent;
    }
    names->Remove(name);
  }
  return FileAbsent(target) ? Backup::kNoTarget : Backup::kFailed;
}

// Edits the INI file at `target` from the modification file at `source`;
// 1 = go on, 0 = abort after a message.
int ApplyModificationFile(TLauncherWindow& window, const char* source, const char* target,
                          bool required, CurrentSection* section) {
  dos::Stream* file = dos::FOpen(source, "r");
  // The edit the product needs cannot be made: a required line stops the
  // launch, any other goes without its edit, as without its backup.
  if (file == nullptr) return required ? ModifyFailed(window) : 1;

  auto expand = [&window](char* text) { window.ExpandPlaceholders(text); };
  char line[kLineSize];
  int length;
  while ((length = dos::FGetLine(line, sizeof line, file)) >= 0) {
    switch (ClassifyModLine(line, length)) {
      case ModLineKind::kInvalid:
        dos::FClose(file);
        return ModifyFailed(window);
      case ModLineKind::kSection:
        // A section that cannot be named exactly takes no keys until the
        // next usable section line.
        section->set = ReadSectionLine(line, section->name, expand);
        break;
      case ModLineKind::kKey: {
        char key[kLineSize];
        char value[kLineSize];
        SplitKeyLine(line, key, value);
        expand(key);
        // Keys before the first section of a call have nowhere to go.
        if (key[0] != '\0' && section->set) {
          WritePrivateProfileString(section->name, key, value, target);
        }
        break;
      }
    }
  }
  dos::FClose(file);
  return 1;
}

int ApplyScriptLine(TLauncherWindow& window, const char* line, CurrentSection* section,
                    BackupNames* names) {
  ScriptEntry entry;
  EntryKind kind = ParseScriptLine(line, &entry);
  if (kind == EntryKind::kIgnored) return 1;
  bool required = entry.backup_required == 'M';

  // The target path is formed in Scratch, the window's field for it, where
  // the last one stays after the call.
  char source[kPathSize];
  char backup[kPathSize];
  if (kind == EntryKind::kEntry &&
      !(FormatTargetPath(window.Scratch, entry.ini_name) &&
        FormatPath(source, sizeof source, "%s/%s", window.ScriptDir, entry.ini_name) &&
        FormatPath(backup, sizeof backup, "%c:/LNCHTMP/%s", window.HdDrive[0],
                   entry.backup_name))) {
    kind = EntryKind::kRefused;
  }
  if (kind == EntryKind::kRefused) return required ? BackupFailed(window) : 1;

  switch (TakeBackup(window.Scratch, backup, entry, names)) {
    // A file that is not there has nothing to lose: a line without "M" acts
    // on it all the same, and may create it, since its empty backup has it
    // removed afterwards.
    case Backup::kTaken:
    case Backup::kHeld:
    case Backup::kAbsent:
      break;
    // A transfer leaves the live file alone: it goes on.
    case Backup::kNoTarget:
      if (required) return BackupFailed(window);
      if (entry.action == 'C') break;
      // Nothing would remove the file the edit creates: the line changes
      // nothing.
      return 1;
    // Nothing could undo the action: the line changes nothing.
    case Backup::kFailed:
      return required ? BackupFailed(window) : 1;
  }

  switch (entry.action) {
    case 'C':
      if (CopyFile(source, backup) != kCopyDone) {
        // The copy left the backup as it was.
        MessageBox(window.HWindow, "Warning: Tempory file transfer ignored", "Error",
                   MB_ICONEXCLAMATION);
      } else {
        names->Remove(entry.backup_name);
      }
      return 1;
    case 'I':
      return ApplyModificationFile(window, source, window.Scratch, required, section);
    default:
      return 1;
  }
}

}  // namespace

int TLauncherWindow::ApplySettingsScript() {
  char path[kPathSize];
  if (!FormatPath(path, sizeof path, "%s/%s", ScriptDir, kScriptName) ||
      dos::Access(path, 0) != 0) {
    return 1;
  }
  if (!FormatPath(path, sizeof path, "%c:%s/%s", HdDrive[0], WorkDir, kScriptName) ||
      CopyFile(kScriptName, path) != kCopyDone) {
    MessageBox(HWindow, "Cannot Backup SCRIPT File", "Error", MB_ICONEXCLAMATION);
    return 0;
  }
  dos::Stream* script = dos::FOpen(kScriptName, "r");
  if (script == nullptr) return 1;

  CurrentSection section;
  char line[kLineSize];
  int result = 1;
  while (result != 0 && dos::FGetLine(line, sizeof line, script) >= 0) {
    result = ApplyScriptLine(*this, line, &section, &RunBackups);
  }
  dos::FClose(script);
  return result;
}
