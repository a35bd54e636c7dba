// The console key read of DOS programs on Win32: one key without echo from
// the console, otherwise one byte of standard input.
#include "host/console.h"

#include <conio.h>
#include <io.h>

#include <cstdio>

namespace dos {

int GetKeyNoEcho() {
  if (_isatty(_fileno(stdin))) return _getch();
  // The end of input counts as a key, so that a program waiting for one
  // never hangs on a closed input.
  const int c = std::getchar();
  return c == EOF ? 0 : c;
}

}  // namespace dos
