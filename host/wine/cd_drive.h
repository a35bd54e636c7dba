// The CD drives of a run on a Wine prefix: their letters are CD-ROM drives
// (HKLM\Software\Wine\Drives "d:"="cdrom") for the run, so that products
// that look for their disc by drive type find it. What the prefix had is
// recorded before the change and put back after the run, or at the next
// start after a killed run. Wine settles a drive's type when its wineserver
// starts; runway's helper inside Wine then has the mount manager make the
// drives CD-ROM drives at once (see WinePrefix::Start).
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace host::wine {

namespace fsys = std::filesystem;

class WineTools;

// The registry access of this file, in one place: each lower-case letter's
// value under HKLM\Software\Wine\Drives set (a value) or deleted (nullopt),
// in the prefix's 64-bit view, which Wine's mount manager reads. False when
// Wine could not.
bool SetDriveTypes(WineTools* tools, const fsys::path& prefix,
                   const std::map<char, std::optional<std::string>>& values);
// What the letters have there now (nullopt: no value); false when unknown.
bool ReadDriveTypes(WineTools* tools, const fsys::path& prefix, const std::string& letters,
                    std::map<char, std::optional<std::string>>* values);

class CdDrives {
 public:
  CdDrives(fsys::path prefix, WineTools* tools) : prefix_(std::move(prefix)), tools_(tools) {}

  // A killed run's change is put back.
  void Recover();
  // The letters (upper case) become CD-ROM drives; false and `error` when
  // that fails, with nothing left changed.
  bool Make(const std::string& letters, std::string* error);
  // What Make changed is put back.
  void Restore();
  // The letters (lower case) that Make made CD-ROM drives.
  const std::string& made() const { return made_; }

 private:
  fsys::path StatePath() const { return prefix_ / ".runway-cdrom"; }

  fsys::path prefix_;
  WineTools* tools_;
  std::map<char, std::optional<std::string>> before_;  // what Make replaced
  std::string made_;
};

}  // namespace host::wine
