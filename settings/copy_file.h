// The launcher's one file copy.
#pragma once

// Results of CopyFile.
constexpr int kCopyDone = 0;      // the destination holds an exact copy
constexpr int kCopyNoSource = 1;  // the source cannot be opened; nothing changed
constexpr int kCopyNoDest = 2;    // the destination cannot be created; it is unchanged
constexpr int kCopyBroken = 3;    // a read or write failed; the destination is unchanged

// Copies `source` to `dest` byte for byte, in 256-byte blocks, through a new
// file beside the destination that replaces it only once the copy is whole.
int CopyFile(const char* source, const char* dest);
