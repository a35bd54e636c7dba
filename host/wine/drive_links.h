// The drives of a run on a Wine prefix: the prefix's own dosdevices/ links,
// links for the RUNWAY_DRIVE_<L> drives it lacks, made for the run and
// removed afterwards (or at the next start, after a killed run), and the
// hard drive's work directory \LNCHTMP when the prefix has none.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <utility>

#include "host/contract.h"

namespace host::wine {

namespace fsys = std::filesystem;

// The drive table of a run on `prefix`: its dosdevices/ drives and the
// contract's, with the links the contract's need; false and `error` when a
// contract drive cannot be had without changing a drive of the prefix.
bool PlanDrives(const fsys::path& prefix, const HostContract& contract,
                std::map<char, std::string>* drives, std::map<char, fsys::path>* links,
                std::string* error);

class DriveLinks {
 public:
  explicit DriveLinks(fsys::path prefix) : prefix_(std::move(prefix)) {}

  // A killed run's links go, and its work directory while it is empty; one
  // that still holds backups stays on record as runway's.
  void Recover();
  // Makes `links` (lower-case letter -> target) and the work directory,
  // recorded first; false and `error` when that fails, with nothing left.
  bool Make(const std::map<char, fsys::path>& links, std::string* error);
  // Removes what Make made; the work directory only when empty.
  void Remove();

 private:
  fsys::path StatePath() const;
  void PlanWorkDirectory();

  fsys::path prefix_;
  std::map<char, fsys::path> made_;  // lower-case letter -> target
  fsys::path work_made_;             // the hard drive's \LNCHTMP, made for the run
};

}  // namespace host::wine
