// One launch per drive on Win32. A second launch would take the first one's
// live backups for leftovers of an abnormal exit and put them back under it,
// so each drive is claimed before this process first searches or writes it:
// a lock file in the user's temporary directory, named after the volume and
// held open without write sharing. The system closes it with the process, so
// a launch that was killed blocks nothing.
#include <windows.h>

#include <array>
#include <cstdio>
#include <set>
#include <string>

#include "host/dos.h"
#include "host/dos/dos_path.h"
#include "host/exit_status.h"
#include "host/win32/win32_host.h"

namespace host::win32 {

namespace {

bool guarding = true;

std::string LockPath(int drive) {
  char temp[MAX_PATH];
  const DWORD n = GetTempPathA(sizeof temp, temp);
  if (n == 0 || n >= sizeof temp) return "";
  const char root[] = {static_cast<char>('A' + drive), ':', '\\', '\0'};
  DWORD serial = 0;
  char name[64];
  // The volume, not the letter: two letters for one volume are one drive.
  if (GetVolumeInformationA(root, nullptr, 0, &serial, nullptr, nullptr, nullptr, 0)) {
    std::snprintf(name, sizeof name, "runway-drive-%08lx.lock", static_cast<unsigned long>(serial));
  } else {
    std::snprintf(name, sizeof name, "runway-drive-%c.lock", root[0]);
  }
  return std::string(temp, n) + name;
}

// The process that holds the lock, as it wrote itself there; 0 if unknown.
unsigned long Holder(const std::string& path) {
  for (int attempt = 0; attempt < 20; ++attempt) {
    const HANDLE f = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                 nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    char text[32] = "";
    DWORD got = 0;
    if (f != INVALID_HANDLE_VALUE) {
      ReadFile(f, text, sizeof text - 1, &got, nullptr);
      CloseHandle(f);
    }
    text[got] = '\0';
    unsigned long pid = 0;
    if (std::sscanf(text, "%lu", &pid) == 1 && pid != 0) return pid;
    // The holder may not have written itself there yet.
    Sleep(10);
  }
  return 0;
}

[[noreturn]] void Refuse(int drive, unsigned long holder) {
  char text[160];
  if (holder != 0) {
    std::snprintf(text, sizeof text,
                  "Another launch is running on drive %c: (process %lu).\n\nNothing was changed.",
                  'A' + drive, holder);
  } else {
    std::snprintf(text, sizeof text,
                  "Another launch is running on drive %c:.\n\nNothing was changed.", 'A' + drive);
  }
  MessageBoxA(nullptr, text, "runway", MB_OK | MB_ICONEXCLAMATION | MB_SETFOREGROUND);
  ExitProcess(kExitAnotherLaunch);
}

void Claim(int drive) {
  const std::string path = LockPath(drive);
  // Two letters of one volume share one lock, which this process may hold.
  static std::set<std::string> held;
  if (path.empty() || !held.insert(path).second) return;
  const HANDLE f = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                               OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f == INVALID_HANDLE_VALUE) {
    if (GetLastError() == ERROR_SHARING_VIOLATION) Refuse(drive, Holder(path));
    // A drive that cannot be guarded is still used, as on Linux.
    OutputDebugStringA(
        ("runway: the drive cannot be guarded against a second launch: " + path).c_str());
    return;
  }
  char pid[32];
  const int n = std::snprintf(pid, sizeof pid, "%lu\r\n", GetCurrentProcessId());
  DWORD written = 0;
  SetEndOfFile(f);
  WriteFile(f, pid, static_cast<DWORD>(n), &written, nullptr);
  // The handle stays open for the life of the process: it is the claim.
}

}  // namespace

void LeaveDrivesUnguarded() { guarding = false; }

void ClaimDrive(int drive) {
  static std::array<bool, dos::kDriveCount> claimed{};
  if (!guarding || drive < 0 || drive >= dos::kDriveCount || claimed[drive]) return;
  // The Windows directory's drive first: every launch writes there, so a
  // launch refused there has written nothing on any drive.
  static bool windows_claimed = false;
  if (!windows_claimed) {
    windows_claimed = true;
    char windows[MAX_PATH];
    const UINT n = GetWindowsDirectoryA(windows, sizeof windows);
    const int windows_drive =
        n >= 2 && n < sizeof windows && windows[1] == ':' ? dos::DriveFromLetter(windows[0]) : -1;
    if (windows_drive >= 0 && windows_drive < dos::kDriveCount && windows_drive != drive) {
      claimed[windows_drive] = true;
      Claim(windows_drive);
    }
  }
  claimed[drive] = true;
  Claim(drive);
}

}  // namespace host::win32
