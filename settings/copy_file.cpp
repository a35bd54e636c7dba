#include "settings/copy_file.h"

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
