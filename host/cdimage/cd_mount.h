// A CD image served read-only to the products and to runway's own reads
// through FUSE, for the run, at a mount point in a private directory of the
// user. The mount ends when the run ends; a mount left by a killed run is
// removed at the next start before anything else.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "host/cdimage/cd_image.h"

struct fuse_session;

namespace host::cdimage {

// What the disc's root shows besides the image's files: Wine reads a
// drive's label and serial number from these two files.
struct LabelFiles {
  bool shown = false;
  std::string label;
  std::string serial;  // eight hex digits
};

class CdMount {
 public:
  // Serves `image` at `mount_point` (an empty directory) on threads of
  // this process (one waits for requests, more start while reads queue);
  // null and `error` when FUSE refuses.
  static std::unique_ptr<CdMount> Start(std::unique_ptr<CdImage> image,
                                        const std::string& mount_point, LabelFiles labels,
                                        std::string* error);
  ~CdMount();
  CdMount(const CdMount&) = delete;
  CdMount& operator=(const CdMount&) = delete;

  const std::string& mount_point() const { return mount_point_; }
  // Unmounts, ends the thread and removes the mount point. Runs once.
  void Stop();

  struct State;

 private:
  CdMount() = default;
  std::unique_ptr<State> state_;
  struct fuse_session* session_ = nullptr;
  std::thread thread_;
  std::string mount_point_;
};

// Why FUSE cannot serve an image here ("" when it can): no /dev/fuse to
// open, or no fusermount3 on PATH.
std::string FuseProblem();

// The directory for this user's mounts, made 0700 when missing:
// $XDG_RUNTIME_DIR/runway-cd when that is the user's own private directory,
// else /tmp/runway-cd-UID. "" and `error` when it exists but is not private.
std::string MountBase(std::string* error);

// Mounts of runs whose process is gone are unmounted (lazily) and their
// mount points removed.
void RemoveStaleMounts();

// The drives of `drives` whose value is a file, taken as CD images: each is
// opened and checked, mounted, and its value replaced by the mount point.
// False and `error` when an image is damaged or FUSE is missing; nothing is
// mounted then. `label_files`: the mounts show .windows-label and
// .windows-serial.
bool MountImages(std::map<char, std::string>* drives, bool label_files,
                 std::map<char, std::unique_ptr<CdMount>>* mounts, std::string* error);

// The CD directory of drive `letter` served through the same file system,
// so that Wine sees `label` and `serial` (hex) without a write into the
// user's directory; either one, when not given, comes from the directory's
// own .windows-label or .windows-serial. False and `error` for a serial that
// is no number or without FUSE; nothing is mounted then. A letter that is
// not mapped, or already an image, is left alone.
bool MountCdDirectory(std::map<char, std::string>* drives, char letter,
                      const std::optional<std::string>& label,
                      const std::optional<std::string>& serial,
                      std::map<char, std::unique_ptr<CdMount>>* mounts, std::string* error);

}  // namespace host::cdimage
