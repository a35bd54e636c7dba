// The Windows session of the stand-in, beyond what the Windows API offers:
// its start on a platform, its end from outside, the Windows directory it was
// started with, and the trace of its calls. Only host/ and the platforms'
// entries use this; a Win32 build has no such header.
#pragma once

namespace host {

class Platform;
struct TraceEvent;

// Starts a fresh Windows session on `platform`: no windows, classes, timers or
// messages. `windows_dir` is the DOS path GetWindowsDirectory returns.
void StartWindows(Platform& platform, const char* windows_dir);
Platform& CurrentPlatform();
// True once ExitWindows has ended the session (only the simulated platform
// returns from that); from then on GetMessage returns FALSE and message boxes
// answer IDCANCEL at once.
bool SessionEnded();
// Another program ends Windows: every window is asked with
// WM_QUERYENDSESSION, then told with WM_ENDSESSION, and the session ends.
void EndSessionFromOutside();
// The Windows directory as the session was started with.
const char* WindowsDirectory();
// The DOS PATH, directories separated by ";": the last places WinExec looks
// for a program named without a directory. Empty until set.
void SetDosPath(const char* path);
// Puts the profile writes that the session holds in memory in their files.
// The session does so itself before a product starts, at a box, at the
// message loop's next turn and at its end; a program that returns from its
// entry without another Windows call, or a test that looks at the files on
// its own, calls this.
void PutHeldProfileWrites();
// Stamps `event` with the current time and hands it to the platform's trace.
void Trace(TraceEvent event);
// False while the platform's trace keeps nothing: a frequent call may then
// skip building its event (and asks this in place of calling Trace).
bool Tracing();

}  // namespace host
