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
