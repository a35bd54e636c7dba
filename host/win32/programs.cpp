// Starting and watching products, and the end of the session, on Win32:
// WinExec over CreateProcess with a table of the processes it started, the
// liveness test over that table, and ExitWindows as the end of the
// launcher's own process.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host/win32/compat.h"
#include "host/win32/win32_host.h"

namespace host::win32 {

namespace {

// WinExec results up to this value are error codes, so the table's first
// process answers as 33.
constexpr UINT kFirstInstance = 33;
constexpr UINT kFileNotFound = 2;
constexpr UINT kPathNotFound = 3;
constexpr UINT kNotExecutable = 11;

std::vector<HANDLE>& Processes() {
  static std::vector<HANDLE> processes;
  return processes;
}

bool IsDirectory(const std::string& path) {
  const DWORD attributes = GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// Where `program` is, as WinExec looks for it: a name with a directory or
// drive where it says; a bare name in the current directory, the Windows and
// system directories and then PATH; ".EXE" when it has no extension.
UINT Locate(const std::string& program, std::string* found) {
  char full[MAX_PATH];
  const bool bare = program.find_first_of("\\/:") == std::string::npos;
  if (bare) {
    char windows[MAX_PATH] = "";
    char system[MAX_PATH] = "";
    GetWindowsDirectoryA(windows, sizeof windows);
    GetSystemDirectoryA(system, sizeof system);
    const char* path = std::getenv("PATH");
    const std::string search =
        std::string(".;") + windows + ";" + system + ";" + (path != nullptr ? path : "");
    const DWORD n =
        SearchPathA(search.c_str(), program.c_str(), ".EXE", sizeof full, full, nullptr);
    if (n == 0 || n >= sizeof full) return kFileNotFound;
    *found = full;
    return 0;
  }
  char* name = nullptr;
  const DWORD n = GetFullPathNameA(program.c_str(), sizeof full, full, &name);
  if (n == 0 || n >= sizeof full || name == nullptr) return kPathNotFound;
  std::string path = full;
  if (std::strchr(name, '.') == nullptr) path += ".EXE";
  const std::string dir(full, static_cast<size_t>(name - full));
  if (!IsDirectory(dir)) return kPathNotFound;
  const DWORD attributes = GetFileAttributesA(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return kFileNotFound;
  }
  *found = path;
  return 0;
}

// A Windows or DOS program begins with the executable signature, in either
// of the spellings DOS accepts.
bool HasExecutableHeader(const std::string& path) {
  const HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  char header[2] = {};
  DWORD got = 0;
  const BOOL read = ReadFile(file, header, sizeof header, &got, nullptr);
  CloseHandle(file);
  return read && got == 2 &&
         ((header[0] == 'M' && header[1] == 'Z') || (header[0] == 'Z' && header[1] == 'M'));
}

UINT ErrorOfCreateProcess(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
      return kFileNotFound;
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
      return kPathNotFound;
    case ERROR_BAD_EXE_FORMAT:
    case ERROR_EXE_MACHINE_TYPE_MISMATCH:
      return kNotExecutable;
    default:
      return 0;
  }
}

}  // namespace

}  // namespace host::win32

// The name is routed by host/win32/compat.h: this defines host::win32::WinExec.
UINT WinExec(LPCSTR command_line, UINT show) {
  using namespace host::win32;
  std::string line = command_line != nullptr ? command_line : "";
  const std::string program = line.substr(0, line.find(' '));
  std::string path;
  if (program.empty()) return kFileNotFound;
  if (const UINT error = Locate(program, &path); error != 0) return error;
  if (!HasExecutableHeader(path)) return kNotExecutable;

  // The product starts in the directory that the launcher made current on
  // the current drive, as a DOS program would.
  char cwd[MAX_PATH];
  const DWORD cwd_length = GetCurrentDirectoryA(sizeof cwd, cwd);
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESHOWWINDOW;
  startup.wShowWindow = static_cast<WORD>(show);
  PROCESS_INFORMATION process{};
  if (!CreateProcessA(path.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                      cwd_length > 0 && cwd_length < sizeof cwd ? cwd : nullptr, &startup,
                      &process)) {
    return ErrorOfCreateProcess(GetLastError());
  }
  CloseHandle(process.hThread);
  Processes().push_back(process.hProcess);
  return static_cast<UINT>(kFirstInstance + Processes().size() - 1);
}

int GetInstanceData(HINSTANCE instance, WORD /*offset*/, int count) {
  const uintptr_t number = reinterpret_cast<uintptr_t>(instance);
  std::vector<HANDLE>& processes = host::win32::Processes();
  if (number < host::win32::kFirstInstance ||
      number - host::win32::kFirstInstance >= processes.size()) {
    return 0;
  }
  const HANDLE process = processes[number - host::win32::kFirstInstance];
  const DWORD waited = WaitForSingleObject(process, 0);
  if (waited == WAIT_TIMEOUT) return count;
  if (waited == WAIT_OBJECT_0) return 0;
  DWORD code = 0;
  return GetExitCodeProcess(process, &code) && code == STILL_ACTIVE ? count : 0;
}

BOOL ExitWindows(DWORD return_code, UINT /*reserved*/) {
  if (host::win32::EndWindowsRequested()) {
    // The user's whole session ends, as Windows ended under DOS; when that is
    // refused the launcher goes on as after a refusal.
    if (!ExitWindowsEx(EWX_LOGOFF, SHTDN_REASON_MAJOR_APPLICATION | SHTDN_REASON_FLAG_PLANNED)) {
      return FALSE;
    }
  }
  std::fflush(nullptr);
  ExitProcess(return_code);
}
