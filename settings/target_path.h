// The path of a live INI file: the Windows directory, "/" and the file's name.
#pragma once

#include "launcher/launcher.h"

// What GetWindowsDirectory may fill: one byte less than Scratch holds.
constexpr UINT kWindowsDirBufferSize = 127;

// Forms the target path in `target`, the window's Scratch, which keeps it for
// the copy or edit that follows. False when there is no Windows directory, or
// no room for the name after it: the file must then not be touched, since
// "/NAME" alone would land in a root instead.
bool FormatTargetPath(char (&target)[kScratchSize], const char* name);

// True only when `path` names no file because it, or a directory on its way,
// does not exist. Any other failure of the lookup may hide a live file, and
// must not be taken for its absence.
bool FileAbsent(const char* path);
