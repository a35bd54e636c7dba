// The CD images as a module of their own (runway-cdimage.so), which runway
// loads only for a run that mounts an image, serves a CD directory or finds
// an earlier run's mount to remove: a run of directories maps neither libcdio
// nor libfuse. Its one symbol is a table of C functions, so that the module
// and runway each keep their own C++ runtime and nothing of either crosses.
#pragma once

#include <cstddef>

extern "C" {

// The mounts of one run, made by `mount` and ended by `stop`.
struct RunwayCdMounts;

struct RunwayCdDrive {
  char letter;
  const char* value;  // RUNWAY_DRIVE_<letter>: a directory or an image file
};

struct RunwayCdRequest {
  const RunwayCdDrive* drives;
  size_t drive_count;
  // The mounts show .windows-label and .windows-serial (Wine mode).
  bool label_files;
  // The CD directory to serve with its label and serial ('\0': none); a
  // null label or serial was not given.
  char cd_letter;
  const char* cd_label;
  const char* cd_serial;
};

struct RunwayCdModule {
  unsigned version;  // kRunwayCdModuleVersion of the build that made it
  // Mounts of runs whose process is gone are unmounted and removed.
  void (*remove_stale_mounts)();
  // Mounts the images among the drives, then the CD directory; null only
  // when memory runs out. On a refusal nothing is mounted and `error` says
  // why.
  RunwayCdMounts* (*mount)(const RunwayCdRequest* request);
  // "" once mounted, else the refusal.
  const char* (*error)(const RunwayCdMounts* mounts);
  // The drive's new value, its mount point; null for a drive not mounted.
  // Valid until `stop`.
  const char* (*mount_point)(const RunwayCdMounts* mounts, char letter);
  // Unmounts, removes the mount points and frees `mounts` (null: nothing).
  void (*stop)(RunwayCdMounts* mounts);
};

}  // extern "C"

inline constexpr unsigned kRunwayCdModuleVersion = 1;
inline constexpr char kRunwayCdModuleSymbol[] = "runway_cd_module";
inline constexpr char kRunwayCdModuleFile[] = "runway-cdimage.so";
