#include "host/posix/signals.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace host::posix {

namespace {

// SIGQUIT too: its default action would leave the INI files edited.
constexpr int kEndSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

volatile sig_atomic_t g_received = 0;
int g_wake[2] = {-1, -1};
struct sigaction g_previous[sizeof kEndSignals / sizeof kEndSignals[0]];
bool g_caught = false;

void Note(int sig) {
  const int saved = errno;
  if (g_received == 0) g_received = sig;
  const char byte = 1;
  // A full pipe already wakes every wait.
  const ssize_t n = ::write(g_wake[1], &byte, 1);
  static_cast<void>(n);
  errno = saved;
}

}  // namespace

void CatchEndSignals() {
  if (g_wake[0] < 0 && ::pipe2(g_wake, O_NONBLOCK | O_CLOEXEC) != 0) {
    g_wake[0] = g_wake[1] = -1;
  }
  DrainSignalWake();
  g_received = 0;
  if (g_caught) return;
  struct sigaction action {};
  action.sa_handler = Note;
  sigemptyset(&action.sa_mask);
  for (int sig : kEndSignals) sigaddset(&action.sa_mask, sig);
  action.sa_flags = SA_RESTART;
  for (size_t i = 0; i < sizeof kEndSignals / sizeof kEndSignals[0]; ++i) {
    ::sigaction(kEndSignals[i], &action, &g_previous[i]);
  }
  g_caught = true;
}

void RestoreEndSignals() {
  if (!g_caught) return;
  for (size_t i = 0; i < sizeof kEndSignals / sizeof kEndSignals[0]; ++i) {
    ::sigaction(kEndSignals[i], &g_previous[i], nullptr);
  }
  g_caught = false;
}

int ReceivedSignal() { return g_received; }

int SignalWakeFd() { return g_wake[0]; }

void DrainSignalWake() {
  if (g_wake[0] < 0) return;
  char buffer[64];
  while (::read(g_wake[0], buffer, sizeof buffer) > 0) {
  }
}

const char* SignalName(int sig) {
  switch (sig) {
    case SIGINT:
      return "SIGINT";
    case SIGTERM:
      return "SIGTERM";
    case SIGHUP:
      return "SIGHUP";
    case SIGQUIT:
      return "SIGQUIT";
    default:
      break;
  }
  return "a signal";
}

void DieBy(int sig) {
  // SIGQUIT's default action dumps core: a run that ended as asked has
  // nothing to show in one.
  const struct rlimit no_core {};
  ::setrlimit(RLIMIT_CORE, &no_core);
  ::signal(sig, SIG_DFL);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, sig);
  ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
  ::raise(sig);
  // Only reached for a signal whose default action is not to end.
  std::_Exit(128 + sig);
}

}  // namespace host::posix
