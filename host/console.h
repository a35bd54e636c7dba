// The console of a DOS program: one key read without echo (raw mode on a
// terminal, else one byte of standard input; the end of input counts as a
// key). Implemented per machine (host/posix/console.cpp).
#pragma once

namespace dos {

int GetKeyNoEcho();

}  // namespace dos
