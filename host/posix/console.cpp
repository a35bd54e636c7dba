// The console key read of DOS programs: on a terminal one key in raw mode
// without echo, otherwise one byte of standard input.
#include "host/console.h"

#include <termios.h>
#include <unistd.h>

#include <cerrno>

namespace dos {

namespace {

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

}  // namespace

int GetKeyNoEcho() {
  termios saved;
  if (!isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &saved) != 0) return ReadOneByte();
  termios raw = saved;
  raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  if (tcsetattr(STDIN_FILENO, TCSANOW, &raw) != 0) return ReadOneByte();
  const int key = ReadOneByte();
  tcsetattr(STDIN_FILENO, TCSANOW, &saved);
  return key;
}

}  // namespace dos
