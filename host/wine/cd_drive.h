// The CD drives of a run on a Wine prefix: their letters are CD-ROM drives
// (HKLM\Software\Wine\Drives "d:"="cdrom") for the run, so that products
// that look for their disc by drive type find it. What the prefix had is
// recorded before the change and put back after the run, or at the next
// start after a killed run. Every registry call is made by runway's helper
// inside Wine (wine_agent.h), a 64-bit program that sees the 64-bit view
// which Wine's mount manager reads; no Wine tool is started for it. The
// mount manager settles a drive's type when the prefix's wineserver starts,
// which the helper's own start does, so the helper then has it make the
// drives CD-ROM drives at once.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "host/registry/registry_state.h"

namespace host::wine {

namespace fsys = std::filesystem;

class WineAgent;

class CdDrives {
 public:
  CdDrives(fsys::path prefix, WineAgent* agent) : prefix_(std::move(prefix)), agent_(agent) {}

  // Whether a killed run left a change to put back.
  bool Left() const;
  // A killed run's change is put back; the helper must have been started.
  // The record stays when the helper could not.
  void Recover();
  // The letters (upper case) that are to be CD-ROM drives; nothing changes
  // yet.
  void Choose(const std::string& letters);
  // They become CD-ROM drives now, through the running helper, before the
  // product starts; what fails is said, and the drive stays as it is. Once
  // a run.
  void Make();
  // What Make changed is put back.
  void Restore();

 private:
  fsys::path StatePath() const { return prefix_ / ".runway-cdrom"; }

  fsys::path prefix_;
  WineAgent* agent_;
  std::string letters_;  // lower case
  bool made_ = false;
  std::vector<host::registry::SavedValue> before_;  // what Make replaced
};

}  // namespace host::wine
