// The launcher's one file copy.
#pragma once

// Results of CopyFile.
constexpr int kCopyDone = 0;      // the destination holds an exact copy
constexpr int kCopyNoSource = 1;  // the source cannot be opened; nothing changed
constexpr int kCopyNoDest = 2;    // the destination cannot be created; it is unchanged
// A read or write failed, or the copy could not be put on the disk: the
// destination is unchanged, or holds the copy whose directory entry may not
// be on the disk yet.
constexpr int kCopyBroken = 3;

// Copies `source` to `dest` byte for byte, in 256-byte blocks, through a new
// file beside the destination that replaces it only once the copy is whole
// and on the disk; the directory entry follows it there.
int CopyFile(const char* source, const char* dest);

// Makes `dest` an empty file the same way, on the disk when it returns: the
// record that the file it stands for did not exist. kCopyDone, kCopyNoDest
// or kCopyBroken.
int WriteEmptyFile(const char* dest);

// True when `a` and `b` can both be read whole and hold the same bytes.
bool SameContent(const char* a, const char* b);
