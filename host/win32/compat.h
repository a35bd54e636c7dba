// What the launcher calls from the Windows 3.0 API that Win32 no longer has.
#pragma once

#include <windows.h>

// Copies `count` bytes at `offset` of another instance's data segment; the
// launcher uses it to ask whether a product it started is still running.
int GetInstanceData(HINSTANCE instance, WORD offset, int count);
