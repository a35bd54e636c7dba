// host/win.h of the Win32 build: the real API in place of the stand-in, so
// that launcher/, settings/ and the framework compile unchanged. This include
// directory comes first on that build's path.
#pragma once

#include <windows.h>

// The A/W selection macros of <windows.h> would rename the program's own
// CopyFile and the DOS layer's ReplaceFile, and their callers would then link
// against the Windows functions of those names.
#undef CopyFile
#undef ReplaceFile

#include "host/win32/compat.h"
