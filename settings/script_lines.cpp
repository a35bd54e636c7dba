// The lines of the settings script and of its modification files, taken
// apart without touching any file.
#include "settings/script_lines.h"

#include <cstdio>
#include <cstring>

#include "host/dos.h"

bool RestorableName(const char* name) {
  char trimmed[kLineSize];
  std::snprintf(trimmed, sizeof trimmed, "%s", name);
  for (size_t length = std::strlen(trimmed); length > 0 && trimmed[length - 1] == ' ';) {
    trimmed[--length] = '\0';
  }
  return dos::WildcardMatch("*.INI", trimmed);
}

bool IsPlainFileName(const char* name) {
  size_t length = std::strlen(name);
  while (length > 0 && name[length - 1] == ' ') --length;
  if (length == 0) return false;
  if (length == 1 && name[0] == '.') return false;
  if (length == 2 && name[0] == '.' && name[1] == '.') return false;
  for (size_t i = 0; i < length; ++i) {
    if (name[i] == '\\' || name[i] == '/' || name[i] == ':') return false;
  }
  return true;
}

EntryKind ParseScriptLine(const char* line, ScriptEntry* entry) {
  *entry = ScriptEntry{};
  if (std::strncmp(line, "[W]", 3) != 0) return EntryKind::kIgnored;
  size_t length = std::strlen(line);
  if (line[length - 1] == '\n') --length;
  if (length > 4) entry->backup_required = line[4];
  if (length > 7) entry->action = line[7];
  // Column 23 is the first of the backup name: a shorter line has none, and
  // its columns must not be made up from whatever the buffer held before.
  constexpr size_t kBackupColumn = 23;
  if (length <= kBackupColumn) return EntryKind::kRefused;
  std::memcpy(entry->ini_name, line + 9, kIniNameLength);
  entry->ini_name[kIniNameLength] = '\0';
  std::memcpy(entry->backup_name, line + kBackupColumn, length - kBackupColumn);
  entry->backup_name[length - kBackupColumn] = '\0';
  if (!IsPlainFileName(entry->ini_name) || !IsPlainFileName(entry->backup_name)) {
    return EntryKind::kRefused;
  }
  return EntryKind::kEntry;
}

ModLineKind ClassifyModLine(const char* line, int length) {
  if (length > 0 && line[0] == '\0') return ModLineKind::kInvalid;
  if (line[0] == '[') return ModLineKind::kSection;
  return ModLineKind::kKey;
}

bool CutSectionLine(char* line) {
  for (size_t at = std::strlen(line); at-- > 1;) {
    if (line[at] == ']') {
      line[at] = '\0';
      return true;
    }
  }
  line[0] = '\0';
  return false;
}

bool TakeSectionName(const char* name, char* section) {
  size_t length = std::strlen(name);
  if (length >= static_cast<size_t>(kSectionSize)) return false;
  std::memcpy(section, name, length + 1);
  return true;
}

void SplitKeyLine(const char* line, char* key, char* value) {
  size_t length = std::strlen(line);
  size_t key_length = length > 0 ? length - 1 : 0;
  const char* rest = line + length;
  const char* equals = static_cast<const char*>(std::memchr(line, '=', key_length));
  if (equals != nullptr) {
    key_length = static_cast<size_t>(equals - line);
    rest = equals + 1;
  }
  std::memcpy(key, line, key_length);
  key[key_length] = '\0';
  std::strcpy(value, rest);
}
