// The lines of the settings script and of its modification files, taken
// apart without touching any file.
#pragma once

#include "settings/placeholders.h"

constexpr int kSectionSize = 128;   // the current section: 127 characters
constexpr int kIniNameLength = 13;  // columns 9 to 21 of a "[W]" line

// The settings script: read in the product directory, and its presence in
// the script directory decides whether there is one at all.
constexpr char kScriptName[] = "CVNWIN.INI";

// One "[W]" line of the settings script, by its fixed columns.
struct ScriptEntry {
  char backup_required = ' ';              // column 4: "M" = the backup must succeed
  char action = ' ';                       // column 7: "C" transfer, "I" modify
  char ini_name[kIniNameLength + 1] = {};  // columns 9-21, trailing blanks kept
  char backup_name[kLineSize] = {};        // column 23 to the end of the line
};

enum class EntryKind {
  kIgnored,  // not a "[W]" line
  kEntry,    // an entry whose two names are plain file names
  // A "[W]" line that must not be carried out: it ends before column 24, or
  // a name would lead out of its directory. Only `backup_required` is set.
  kRefused,
};

// `line` as read, with its newline, if any.
EntryKind ParseScriptLine(const char* line, ScriptEntry* entry);

// A name that the restore's search for "*.INI" finds: a backup under any
// other name would never be put back.
bool RestorableName(const char* name);

// A name that stays in the directory it is put in: not empty, no drive, no
// "\", "/" or ":", not "." or ".."; trailing blanks do not count, as for DOS.
bool IsPlainFileName(const char* name);

enum class ModLineKind { kSection, kInvalid, kKey };
// `line` as read; `length` is what the line read delivered, so that a line
// beginning with a zero byte is told from an empty one.
ModLineKind ClassifyModLine(const char* line, int length);

// Cuts a section line at its last "]", searching back to the second
// character. False when there is none: the cut then falls on the "[" itself.
bool CutSectionLine(char* line);
// Copies `name` into `section` (kSectionSize bytes); false, with `section`
// untouched, when it does not fit.
bool TakeSectionName(const char* name, char* section);

// A section line: cut, expanded with `expand`, taken as the current section.
// False when the line gives no usable section: the name is too long, or its
// expansion did not fit (the expander empties the line then).
template <class Expand>
bool ReadSectionLine(char* line, char* section, Expand&& expand) {
  bool closed = CutSectionLine(line);
  expand(line);
  if (!closed) return TakeSectionName(line + 1, section);
  return line[0] == '[' && TakeSectionName(line + 1, section);
}

// A key line: the key is the text before the first "=" among all characters
// but the last, the value the rest with its newline; without such an "=" the
// key is the line without its last character and the value is empty. `key`
// and `value` are kLineSize buffers; the key is not expanded here.
void SplitKeyLine(const char* line, char* key, char* value);
