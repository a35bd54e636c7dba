// Whole-file services on a path that the caller resolved once, for the
// profile functions: the read, the replacement and the observer's note of the
// write all go where that one resolution leads. They act on the installed
// file system (dos::Current()).
#pragma once

#include <string>

#include "host/dos.h"

namespace dos {

// An existing file's bytes; false when it cannot be read whole.
bool ReadWholeFile(const Resolved& file, std::string* bytes);
// `bytes` in a replacement file renamed over `target` (an existing writable
// file or a new name in an existing directory).
bool ReplaceFile(const Resolved& target, const std::string& bytes);
// The size and modification time of an existing file, as one value that two
// looks at an unchanged file give alike; empty when they cannot be told (the
// file is missing, a look-up failed, or a test's fault is armed on its reads).
std::string Stamp(const Resolved& file);

}  // namespace dos
