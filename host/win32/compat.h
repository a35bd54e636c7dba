// What the launcher calls from the Windows 3.0 API that Win32 no longer has,
// or has with another meaning; each is routed to the Win32 host
// (host/win32/*.cpp), which gives it the meaning the launcher relies on.
#pragma once

#include <windows.h>

// Starts a product with CreateProcess. Above 32: an index into the host's
// table of started processes, which GetInstanceData asks; else the error
// code of WinExec (2 file not found, 3 path not found, 11 not a program, 0
// could not start). The real WinExec gives 33 for any success.
namespace host::win32 {
UINT WinExec(LPCSTR command_line, UINT show);
}
#define WinExec host::win32::WinExec

// `count` while the process behind `instance` runs, 0 once it has ended.
int GetInstanceData(HINSTANCE instance, WORD offset, int count);

// <windows.h> makes ExitWindows a logoff of the user's whole session. Here it
// ends the launcher's own process with `return_code`; Windows itself ends
// only when the user asks for it with RUNWAY_END_WINDOWS=1.
#undef ExitWindows
BOOL ExitWindows(DWORD return_code, UINT reserved);

// The value is cut at its first line end before the real call, which would
// write the line break into the file; the mapped WIN.INI keys that the real
// call keeps in the registry are saved first, to be put back with the INI
// backups.
#undef WritePrivateProfileString
BOOL WritePrivateProfileString(LPCSTR section, LPCSTR key, LPCSTR value, LPCSTR file);
