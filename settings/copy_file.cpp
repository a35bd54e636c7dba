#include "settings/copy_file.h"

#include <cstring>

#include "host/dos.h"

int CopyFile(const char* source, const char* dest) {
  int in = dos::Open(source, dos::kOpenRead);
  if (in < 0) return kCopyNoSource;

  // The copy grows in a file of its own beside the destination, so a full
  // disk or a failed read never leaves the user's file emptied or half
  // written, and a file copied onto itself is read whole before it is
  // replaced.
  int out = dos::OpenReplacement(dest);
  if (out < 0) {
    dos::Close(in);
    return kCopyNoDest;
  }

  char buffer[256];
  int result = kCopyDone;
  for (;;) {
    int got = dos::Read(in, buffer, sizeof buffer);
    if (got == 0) break;
    if (got < 0 || dos::Write(out, buffer, static_cast<unsigned>(got)) != got) {
      result = kCopyBroken;
      break;
    }
  }
  dos::Close(in);

  // A backup must be on the disk before the file it saves is edited, and a
  // restored file before its backup goes: a power cut then leaves one of them.
  if (result == kCopyDone) {
    if (dos::CommitReplacementDurably(out, dest) != 0) result = kCopyBroken;
  } else {
    dos::AbandonReplacement(out);
  }
  return result;
}

int WriteEmptyFile(const char* dest) {
  int out = dos::OpenReplacement(dest);
  if (out < 0) return kCopyNoDest;
  return dos::CommitReplacementDurably(out, dest) == 0 ? kCopyDone : kCopyBroken;
}

bool SameContent(const char* a, const char* b) {
  const int first = dos::Open(a, dos::kOpenRead);
  if (first < 0) return false;
  const int second = dos::Open(b, dos::kOpenRead);
  if (second < 0) {
    dos::Close(first);
    return false;
  }
  char block_a[256];
  char block_b[256];
  bool same = true;
  for (;;) {
    const int got_a = dos::Read(first, block_a, sizeof block_a);
    // The second file is read in as many bytes as the first gave, so that a
    // short read of one never passes for a difference.
    int got_b = 0;
    while (got_a > 0 && got_b < got_a) {
      const int n = dos::Read(second, block_b + got_b, static_cast<unsigned>(got_a - got_b));
      if (n <= 0) break;
      got_b += n;
    }
    if (got_a < 0 || got_b != got_a ||
        std::memcmp(block_a, block_b, static_cast<size_t>(got_a)) != 0) {
      same = false;
      break;
    }
    if (got_a == 0) {
      // The first has ended: so must the second.
      same = dos::Read(second, block_b, 1) == 0;
      break;
    }
  }
  dos::Close(first);
  dos::Close(second);
  return same;
}
