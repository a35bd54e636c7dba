// The console key read of DOS programs: on a terminal one key in raw mode
// without echo, otherwise one byte of standard input.
#include "host/console.h"

#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

namespace dos {

namespace {

// A terminal sends the bytes of one key together; a pause this long after a
// byte means the key is complete (a lone Escape, say).
constexpr int kKeyGapMs = 100;
// Longer sequences are not keys; the rest is taken as further keys.
constexpr int kMaxKeyBytes = 16;

constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// The terminal's state while a key is awaited in raw mode, for the signal
// handler: it must put the terminal back before the signal ends the program.
termios saved_terminal;
volatile sig_atomic_t terminal_raw = 0;
struct sigaction previous_actions[sizeof kEndingSignals / sizeof kEndingSignals[0]];

void RestoreAndReraise(int sig) {
  if (terminal_raw) {
    tcsetattr(STDIN_FILENO, TCSANOW, &saved_terminal);
    terminal_raw = 0;
  }
  for (size_t i = 0; i < sizeof kEndingSignals / sizeof kEndingSignals[0]; ++i) {
    if (kEndingSignals[i] == sig) sigaction(sig, &previous_actions[i], nullptr);
  }
  // Blocked while this handler runs: delivered, with the program's former
  // action, as soon as it returns.
  raise(sig);
}

void CatchEndingSignals() {
  for (size_t i = 0; i < sizeof kEndingSignals / sizeof kEndingSignals[0]; ++i) {
    struct sigaction action {};
    action.sa_handler = RestoreAndReraise;
    sigemptyset(&action.sa_mask);
    for (int sig : kEndingSignals) sigaddset(&action.sa_mask, sig);
    sigaction(kEndingSignals[i], nullptr, &previous_actions[i]);
    // A signal the program was started to ignore stays ignored.
    if (previous_actions[i].sa_handler == SIG_IGN) continue;
    sigaction(kEndingSignals[i], &action, nullptr);
  }
}

void ReleaseEndingSignals() {
  for (size_t i = 0; i < sizeof kEndingSignals / sizeof kEndingSignals[0]; ++i) {
    sigaction(kEndingSignals[i], &previous_actions[i], nullptr);
  }
}

// One byte of standard input; the end of input (or a failed read) counts as
// a key, so that a program waiting for one never hangs on a closed input.
int ReadOneByte() {
  unsigned char c = 0;
  for (;;) {
    const ssize_t n = read(STDIN_FILENO, &c, 1);
    if (n == 1) return c;
    if (n < 0 && errno == EINTR) continue;
    return 0;
  }
}

// The next byte of a key already begun, or -1 when none follows in time.
int ReadFollowingByte() {
  pollfd p{STDIN_FILENO, POLLIN, 0};
  int r;
  while ((r = poll(&p, 1, kKeyGapMs)) < 0 && errno == EINTR) {
  }
  if (r <= 0 || (p.revents & POLLIN) == 0) return -1;
  unsigned char c = 0;
  return read(STDIN_FILENO, &c, 1) == 1 ? c : -1;
}

// The rest of a key whose first byte is `first`: an escape sequence (ESC [
// parameters final, ESC O letter, ESC and one character) or the continuation
// bytes of a UTF-8 character.
void TakeRestOfKey(int first) {
  int taken = 1;
  if (first == 0x1b) {
    const int second = ReadFollowingByte();
    ++taken;
    if (second == '[') {
      // Parameter and intermediate bytes run until a final byte 0x40-0x7E.
      for (int c = ReadFollowingByte(); c >= 0 && taken < kMaxKeyBytes; c = ReadFollowingByte()) {
        ++taken;
        if (c >= 0x40 && c <= 0x7e) return;
      }
    } else if (second == 'O') {
      ReadFollowingByte();
    }
    return;
  }
  int continuation = first >= 0xf0 ? 3 : first >= 0xe0 ? 2 : first >= 0xc0 ? 1 : 0;
  while (continuation-- > 0 && ReadFollowingByte() >= 0) {
  }
}

}  // namespace

int GetKeyNoEcho() {
  termios saved;
  if (!isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &saved) != 0) return ReadOneByte();
  termios raw = saved;
  raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;

  saved_terminal = saved;
  CatchEndingSignals();
  terminal_raw = 1;
  if (tcsetattr(STDIN_FILENO, TCSANOW, &raw) != 0) {
    terminal_raw = 0;
    ReleaseEndingSignals();
    return ReadOneByte();
  }
  const int key = ReadOneByte();
  TakeRestOfKey(key);
  // Back to the saved state before the handler stops doing so: a signal in
  // between finds the terminal restored either way.
  tcsetattr(STDIN_FILENO, TCSANOW, &saved);
  terminal_raw = 0;
  ReleaseEndingSignals();
  return key;
}

}  // namespace dos
