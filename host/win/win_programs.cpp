// Programs and the end of the session: WinExec and the liveness test of
// the products it starts, ExitWindows, and Windows ended from outside.
#include <string>
#include <vector>

#include "host/dos.h"
#include "host/dos/diagnosis.h"
#include "host/dos/dos_path.h"
#include "host/win/win_internal.h"

using namespace host::win;

namespace {

// Asks every window whether the session may end; those that agreed are told
// when one refuses.
bool QueryEndSession(const std::vector<HWND>& handles) {
  std::vector<HWND> agreed;
  for (HWND hwnd : handles) {
    if (!IsWindow(hwnd)) continue;
    if (!SendMessage(hwnd, WM_QUERYENDSESSION, 0, 0)) {
      for (HWND other : agreed) {
        if (IsWindow(other)) SendMessage(other, WM_ENDSESSION, FALSE, 0);
      }
      return false;
    }
    agreed.push_back(hwnd);
  }
  return true;
}

// The posix platform does not return when the session ends; the simulated
// one does, and from then on the program only unwinds.
void EndSessionNow(unsigned code) {
  PutHeldProfileWrites();
  if (host::CurrentPlatform().EndSession(code)) g_session.ended = true;
}

bool DriveExists(const std::string& program) {
  dos::FileSystem& fs = dos::Current();
  if (program.size() >= 2 && program[1] == ':') {
    return fs.drive_mapped(dos::DriveFromLetter(program[0]));
  }
  return fs.drive_mapped(fs.current_drive());
}

// A failed start, with its code's meaning and what the host saw.
UINT Refused(UINT code, const std::string& program, const std::string& cause) {
  const char* meaning = code == 2   ? "file not found"
                        : code == 3 ? "path not found"
                                    : "the host could not look the program up";
  host::NoteFault("WinExec code " + std::to_string(code) + " (" + meaning + ") for " + program +
                  (cause.empty() ? "" : ": " + cause));
  return code;
}

std::string& DosPath() {
  static std::string path;
  return path;
}

bool HasDirectory(const std::string& name) {
  return name.find_first_of("\\/:") != std::string::npos;
}

// The program's name with ".EXE" when its last part has no extension.
std::string WithExtension(const std::string& program) {
  const size_t last = program.find_last_of("\\/:");
  const size_t name = last == std::string::npos ? 0 : last + 1;
  if (name == program.size() || program.find('.', name) != std::string::npos) return program;
  return program + ".EXE";
}

// Where Windows looks for a program named without a directory, in order:
// the current directory, the Windows directory, the system directory, the
// directories of the DOS PATH.
std::vector<std::string> SearchDirectories() {
  std::vector<std::string> dirs = {""};
  std::string windows = host::WindowsDirectory();
  while (windows.size() > 3 && dos::IsSeparator(windows.back())) windows.pop_back();
  if (!windows.empty()) {
    dirs.push_back(windows);
    dirs.push_back(windows + (dos::IsSeparator(windows.back()) ? "" : "\\") + "SYSTEM");
  }
  const std::string& path = DosPath();
  for (size_t at = 0; at <= path.size();) {
    size_t end = path.find(';', at);
    if (end == std::string::npos) end = path.size();
    std::string dir = path.substr(at, end - at);
    dir.erase(dir.find_last_not_of(' ') + 1);
    if (!dir.empty()) dirs.push_back(dir);
    at = end + 1;
  }
  return dirs;
}

// The program found as WinExec finds it: `*found` is the DOS path it was
// found at, or the one that failed.
dos::Resolved Locate(const std::string& program, std::string* found) {
  const std::string name = WithExtension(program);
  *found = name;
  if (name.empty() || HasDirectory(name)) return dos::Current().Resolve(name.c_str());
  for (const std::string& dir : SearchDirectories()) {
    const std::string candidate =
        dir.empty() ? name : dir + (dos::IsSeparator(dir.back()) ? "" : "\\") + name;
    const dos::Resolved resolved = dos::Current().Resolve(candidate.c_str());
    if (resolved.status == dos::Resolved::Status::kFile) {
      *found = candidate;
      return resolved;
    }
    if (resolved.status == dos::Resolved::Status::kError) return resolved;
  }
  dos::Resolved none;
  none.status = dos::Resolved::Status::kNoFile;
  return none;
}

UINT StartProgram(const std::string& given, const std::vector<std::string>& args,
                  const std::string& line) {
  // An empty name resolves to the current directory: what the host saw there
  // would only mislead.
  if (given.empty()) {
    return Refused(2, "an empty command line",
                   "it names no program (the product's control file DEMOCNTL.CVN gives no "
                   "Win_Command, or was not found in the product directory)");
  }
  std::string program;
  const dos::Resolved resolved = Locate(given, &program);
  std::string cause;
  if (resolved.status != dos::Resolved::Status::kFile) {
    cause = HasDirectory(program) || program.empty()
                ? host::ExplainPath(program.c_str(), host::Need::kFileToRead)
                : program +
                      " is in none of the current directory, the Windows directory, the "
                      "system directory and the DOS PATH";
  }
  switch (resolved.status) {
    case dos::Resolved::Status::kFile:
      break;
    case dos::Resolved::Status::kNoPath:
      return Refused(3, program, cause);
    case dos::Resolved::Status::kBadName:
      return Refused(DriveExists(program) ? 2 : 3, program, cause);
    case dos::Resolved::Status::kNoFile:
    case dos::Resolved::Status::kDirectory:
      return Refused(2, program, cause);
    case dos::Resolved::Status::kError:
      return Refused(0, program, cause);
  }
  // Whatever the DOS services noted before is not why this start goes as it does.
  host::TakeFault();
  // Handles are never reused within a session; once the 16 bits are spent the
  // host cannot start anything more.
  if (g_session.next_instance > kLastHandle) return 0;
  const int id = host::CurrentPlatform().StartProduct(
      resolved.host_path, args, dos::Current().current_host_dir(), program, line);
  if (id >= 1) {
    const HINSTANCE instance = static_cast<HINSTANCE>(g_session.next_instance++);
    g_session.products[instance] = id;
    return instance;
  }
  // The platform has noted why it could not start the program; -N is
  // WinExec's code N, -1 a host that could not start it at all.
  return id < -1 && id > -32 ? static_cast<UINT>(-id) : 0;
}

}  // namespace

namespace host {

void SetDosPath(const char* path) { DosPath() = path != nullptr ? path : ""; }

void EndSessionFromOutside() {
  PutHeldProfileWrites();
  if (g_session.ended) return;
  const std::vector<HWND> handles = AllWindows();
  if (!QueryEndSession(handles)) return;
  for (HWND hwnd : handles) {
    if (IsWindow(hwnd)) SendMessage(hwnd, WM_ENDSESSION, TRUE, 0);
  }
  EndSessionNow(0);
}

}  // namespace host

// --- Programs ---

UINT WinExec(LPCSTR command_line, UINT show) {
  // The product reads its INI files as the writes before it left them.
  PutHeldProfileWrites();
  const std::string line = command_line != nullptr ? command_line : "";
  const size_t blank = line.find(' ');
  const std::string program = line.substr(0, blank);
  std::vector<std::string> args;
  if (blank != std::string::npos) {
    size_t pos = blank + 1;
    while (pos <= line.size()) {
      size_t end = line.find(' ', pos);
      if (end == std::string::npos) end = line.size();
      if (end > pos) args.push_back(line.substr(pos, end - pos));
      pos = end + 1;
    }
  }
  const UINT result = StartProgram(program, args, line);
  host::Trace(
      TraceCall("WinExec").TextOrNull("cmd", command_line).Num("show", show).Num("result", result));
  return result;
}

void OutputDebugString(LPCSTR text) {
  if (text != nullptr) host::CurrentPlatform().Progress(text);
}

int GetInstanceData(HINSTANCE instance, WORD offset, int count) {
  // Nothing of a product's data segment exists here: what counts is that the
  // bytes could be copied, which they can while the product runs.
  auto it = g_session.products.find(instance);
  const bool alive =
      it != g_session.products.end() && host::CurrentPlatform().ProductAlive(it->second);
  const int result = alive ? count : 0;
  host::Trace(TraceCall("GetInstanceData")
                  .Num("instance", instance)
                  .Num("offset", offset)
                  .Num("count", count)
                  .Num("result", result));
  return result;
}

BOOL ExitWindows(DWORD return_code, UINT /*reserved*/) {
  host::Trace(TraceCall("ExitWindows").Num("code", return_code));
  PutHeldProfileWrites();
  if (g_session.ended) return FALSE;
  if (!QueryEndSession(AllWindows())) return FALSE;
  EndSessionNow(return_code);
  // Only reached when the session goes on, or on a platform that lets the
  // program unwind after the end: either way the caller sees a refusal.
  return FALSE;
}
