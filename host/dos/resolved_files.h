// Whole-file services on a path that the caller resolved once, for the
// profile functions: the read, the replacement and the observer's note of the
// write all go where that one resolution leads. They act on the installed
// file system (dos::Current()).
#pragma once

#include <string>
#include <string_view>

#include "host/dos.h"

namespace dos {

// An existing file's bytes; false when it cannot be read whole (`bytes` then
// holds nothing of use). The string's room is used again, so that a caller
// that keeps one string for its reads meets no fresh memory.
bool ReadWholeFile(const Resolved& file, std::string* bytes);
// `bytes` in a replacement file renamed over `target` (an existing writable
// file or a new name in an existing directory).
bool ReplaceFile(const Resolved& target, const std::string& bytes);
// The size and modification time of an existing file, as one value that two
// looks at an unchanged file give alike; empty when they cannot be told (the
// file is missing, a look-up failed, or a test's fault is armed on its reads).
std::string Stamp(const Resolved& file);

// The bytes of the existing file at DOS path `path` for a read, as dos::Open
// and dos::Read give them; false when it cannot be opened or read. The last
// file read so stays in memory, and a read of it while the host's identity of
// it stays the same (dos::FileIdentity) and this process has changed nothing
// on the drives since is answered from there. A file changed less than a few
// seconds before it was read is never kept: a file system stamps a change
// with its clock cut to its granularity (2 s on FAT), so a second change
// within that time could leave the same identity. `bytes` lasts until the
// next call; `generation` is nonzero when they are kept, and the same number
// for as long as the same bytes are.
bool ReadKeptFile(const char* path, std::string_view* bytes, unsigned long long* generation);

}  // namespace dos
