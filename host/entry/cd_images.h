// runway's CD images, through the module of host/cdimage/cd_module.h: loaded
// from its place beside the program only by a run that needs it, so that a
// run of directories maps neither libcdio nor libfuse.
#pragma once

#include <string>

#include "host/cdimage/cd_module.h"
#include "host/contract.h"

namespace host::entry {

// The module's file: RUNWAY_CD_MODULE_DIR (the install's library directory
// for runway, relative to its programs' directory) from the directory of the
// running program, the same in the build tree and once installed.
std::string CdModulePath();

// Mounts of runs whose process is gone are removed; the module is loaded
// only when the user's mount directories name such a run.
void RemoveStaleCdMounts();

class CdImages {
 public:
  CdImages() = default;
  CdImages(const CdImages&) = delete;
  CdImages& operator=(const CdImages&) = delete;
  // Unmounts what is mounted.
  ~CdImages();

  // The drives of `contract` whose value is a file are mounted as CD
  // images, and in Wine mode with RUNWAY_CD_LABEL or RUNWAY_CD_SERIAL set
  // the CD directory of drive `cd` is served; each value becomes its mount
  // point. False and `error` when an image, FUSE or the module refuses:
  // nothing is mounted then.
  bool Mount(HostContract* contract, char cd, std::string* error);
  // The letters of the drives mounted, in order.
  const std::string& letters() const { return letters_; }
  void Stop();

 private:
  const RunwayCdModule* module_ = nullptr;
  RunwayCdMounts* mounts_ = nullptr;
  std::string letters_;
};

}  // namespace host::entry
