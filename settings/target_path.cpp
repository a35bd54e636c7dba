#include "settings/target_path.h"

#include "host/dos.h"
#include "host/win.h"
#include "settings/paths.h"

namespace {

// The errors of DOS's attribute query that say a name is not there.
constexpr int kFileNotFound = 2;
constexpr int kPathNotFound = 3;

}  // namespace

bool FormatTargetPath(char (&target)[kScratchSize], const char* name) {
  const UINT length = GetWindowsDirectory(target, kWindowsDirBufferSize);
  if (length == 0 || length >= kWindowsDirBufferSize) return false;
  return FormatPath(target + length, sizeof target - length, "/%s", name);
}

bool FileAbsent(const char* path) {
  unsigned attributes;
  const int error = dos::GetFileAttr(path, &attributes);
  return error == kFileNotFound || error == kPathNotFound;
}
