// The session's start on a platform, the platform it runs on, and the trace.
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "host/dos/diagnosis.h"
#include "host/win/win_internal.h"

namespace host::win {

Session g_session;

TraceEvent TraceCall(const char* name) {
  TraceEvent event;
  event.call = name;
  return event;
}

}  // namespace host::win

namespace host {

void StartWindows(Platform& platform, const char* windows_dir) {
  win::ForgetHeldProfileWrites();
  win::g_session = win::Session{};
  win::g_session.platform = &platform;
  win::g_session.windows_dir = windows_dir != nullptr ? windows_dir : "";
  // Nothing noted in an earlier session explains a box of this one.
  ForgetFaults();
}

Platform& CurrentPlatform() {
  if (win::g_session.platform == nullptr) {
    std::fputs("host: a Windows function was called before host::StartWindows\n", stderr);
    std::abort();
  }
  return *win::g_session.platform;
}

bool SessionEnded() { return win::g_session.ended; }

const char* WindowsDirectory() { return win::g_session.windows_dir.c_str(); }

void Trace(TraceEvent event) {
  Platform& p = host::CurrentPlatform();
  event.t = p.Now();
  p.Trace(event);
}

bool Tracing() { return host::CurrentPlatform().Tracing(); }

}  // namespace host
