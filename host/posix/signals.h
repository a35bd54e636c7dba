// The signals that ask a run to end (SIGINT, SIGTERM, SIGHUP, SIGQUIT) are only noted
// when they arrive: the handler stores the first one and writes a byte to a
// pipe, so that a wait wakes up. What they mean for the run is decided where
// it is safe, by the platform (posix_platform.cpp).
#pragma once

namespace host::posix {

// Installs the handlers and forgets any signal noted before; the dispositions
// in place before are kept for RestoreEndSignals.
void CatchEndSignals();
void RestoreEndSignals();
// The first of the signals received since CatchEndSignals, or 0.
int ReceivedSignal();
// Readable once a signal has arrived; DrainSignalWake empties it again.
int SignalWakeFd();
void DrainSignalWake();
// "SIGINT", "SIGTERM", "SIGHUP" or "SIGQUIT".
const char* SignalName(int sig);
// Ends the process by `sig` with its default action, as if it had not been
// caught, so that whoever started the run sees what ended it.
[[noreturn]] void DieBy(int sig);

}  // namespace host::posix
