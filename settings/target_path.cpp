#include "settings/target_path.h"

#include "host/dos.h"
#include "host/win.h"
#include "settings/paths.h"

bool FormatTargetPath(char (&target)[kScratchSize], const char* name) {
  const UINT length = GetWindowsDirectory(target, kWindowsDirBufferSize);
  if (length == 0 || length >= kWindowsDirBufferSize) return false;
  return FormatPath(target + length, sizeof target - length, "/%s", name);
}

bool FileAbsent(const char* path) {
  const dos::Resolved::Status status = dos::Current().Resolve(path).status;
  return status == dos::Resolved::Status::kNoFile || status == dos::Resolved::Status::kNoPath;
}
