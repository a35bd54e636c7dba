// Fault and timing hooks for tests. Production code never calls these; they
// live apart so that the headers the programs include carry none of them.
#pragma once

namespace dos {

class FileSystem;

// After `bytes` more bytes have been written, every write comes up short (a
// full disk); after `bytes` more bytes have been read, a read fails (-1). A
// negative value turns the fault off.
void FailWritesAfter(FileSystem& fs, long long bytes);
void FailReadsAfter(FileSystem& fs, long long bytes);
// Every open for reading of the file at the DOS path `path` fails, as under
// EIO or EMFILE, until called again with nullptr.
void FailReadOpensOf(FileSystem& fs, const char* path);
// The nth host lookup from now (a status, a link's resolution, a directory
// listing's step) fails with EIO; 0 turns the fault off. Pending until then.
void FailLookupAt(FileSystem& fs, long long nth);
bool LookupFaultPending(const FileSystem& fs);

}  // namespace dos

namespace host {

// The nth SetTimer call of the session and every later one fail (return 0);
// 0 turns it off.
void FailTimersFrom(int nth_call);

}  // namespace host

namespace host::posix {

class PosixPlatform;

// EndSession returns instead of ending the process, so a test can look on.
void KeepProcessAtEnd(PosixPlatform& platform);
// EndProducts waits this long between SIGTERM and SIGKILL.
void SetEndGrace(PosixPlatform& platform, unsigned ms);

}  // namespace host::posix
