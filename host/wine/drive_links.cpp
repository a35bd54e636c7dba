#include "host/wine/drive_links.h"

#include <cerrno>
#include <cstring>
#include <fstream>

#include "host/dos/dos_path.h"
#include "host/posix/dos_services.h"
#include "host/wine/wine_files.h"

namespace host::wine {

using host::posix::SyncPath;

namespace {

// In the prefix: the drive links this run made, so that a later start can
// remove them after a killed run.
constexpr char kLinkState[] = ".runway-links";

// The directory a dosdevices entry leads to, resolved; empty when none.
fsys::path LinkDirectory(const fsys::path& link) {
  std::error_code ec;
  if (!fsys::is_symlink(fsys::symlink_status(link, ec))) return {};
  if (!fsys::is_directory(link, ec)) return {};
  return Canonical(link);
}

}  // namespace

bool PlanDrives(const fsys::path& prefix, const HostContract& contract,
                std::map<char, std::string>* drives, std::map<char, fsys::path>* links,
                std::string* error) {
  std::error_code ec;
  std::map<char, fsys::path> prefix_drives;
  for (fsys::directory_iterator it(prefix / "dosdevices", ec), end; !ec && it != end;
       it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // "d:" is a drive; "d::" its raw device, "com1" and the like are ports.
    if (name.size() != 2 || name[1] != ':' || name[0] < 'a' || name[0] > 'z') continue;
    const fsys::path dir = LinkDirectory(it->path());
    if (dir.empty()) continue;
    prefix_drives[name[0]] = dir;
    (*drives)[static_cast<char>(name[0] - 'a' + 'A')] = dir.string();
  }

  for (const auto& [letter, value] : contract.drives) {
    const std::string var = std::string("RUNWAY_DRIVE_") + letter;
    const fsys::path dir = Canonical(value);
    if (dir.empty() || !fsys::is_directory(dir, ec)) {
      *error = var + ": " + value + " is not a directory";
      return false;
    }
    const char lower = static_cast<char>(letter - 'A' + 'a');
    const fsys::path link = prefix / "dosdevices" / std::string{lower, ':'};
    auto known = prefix_drives.find(lower);
    if (known != prefix_drives.end()) {
      if (known->second != dir) {
        *error = var + " is " + dir.string() + ", but the Wine prefix has drive " + letter +
                 ": as " + known->second.string() + " (" + link.string() +
                 "); runway never changes a drive of the prefix";
        return false;
      }
    } else if (fsys::exists(fsys::symlink_status(link, ec))) {
      *error = var + " is " + dir.string() + ", but " + link.string() +
               " exists and is no drive link to it; runway never replaces it";
      return false;
    } else {
      (*links)[lower] = dir;
    }
    (*drives)[letter] = dir.string();
  }

  return true;
}

fsys::path DriveLinks::StatePath() const { return prefix_ / kLinkState; }

void DriveLinks::Recover() {
  std::ifstream in(StatePath());
  if (!in) return;
  std::string line;
  while (std::getline(in, line)) {
    const size_t tab = line.find('\t');
    if (line.rfind("+dir\t", 0) == 0) {
      // Still holding a killed run's backups: it stays runway's to remove.
      std::error_code ec;
      const fsys::path dir = line.substr(tab + 1);
      if (fsys::is_directory(dir, ec) && !fsys::remove(dir, ec)) work_made_ = dir;
      continue;
    }
    if (tab != 2 || line[1] != ':') continue;
    const fsys::path link = prefix_ / "dosdevices" / line.substr(0, 2);
    std::error_code ec;
    if (fsys::is_symlink(fsys::symlink_status(link, ec)) &&
        fsys::read_symlink(link, ec).string() == line.substr(tab + 1)) {
      fsys::remove(link, ec);
    }
  }
  in.close();
  // A start refused after this must still leave the record of a work
  // directory that stays runway's, or the next start would take it for the
  // prefix's own.
  if (work_made_.empty() || !WriteDurably(StatePath(), "+dir\t" + work_made_.string() + "\n"))
    RemoveDurably(StatePath());
}

// The work directory \LNCHTMP belongs to a disc's installation on the
// hard drive, as the Windows directory does; a prefix that has none gets
// it for the run.
void DriveLinks::PlanWorkDirectory() {
  if (!work_made_.empty()) return;
  const fsys::path drive_c = prefix_ / "drive_c";
  std::error_code ec;
  for (fsys::directory_iterator it(drive_c, ec), end; !ec && it != end; it.increment(ec)) {
    if (dos::UpperCopy(it->path().filename().string()) == "LNCHTMP") return;
  }
  if (fsys::is_directory(drive_c, ec)) work_made_ = drive_c / "LNCHTMP";
}

bool DriveLinks::Make(const std::map<char, fsys::path>& links, std::string* error) {
  made_ = links;
  PlanWorkDirectory();
  if (made_.empty() && work_made_.empty()) {
    RemoveDurably(StatePath());
    return true;
  }
  std::string state;
  for (const auto& [letter, target] : made_) {
    state += std::string{letter, ':'} + "\t" + target.string() + "\n";
  }
  if (!work_made_.empty()) state += "+dir\t" + work_made_.string() + "\n";
  // Recorded first: a kill between the record and the link leaves a record
  // of a link that was never made, which the recovery skips.
  if (!WriteDurably(StatePath(), state)) {
    *error = "cannot write " + StatePath().string() + ": " + std::strerror(errno);
    made_.clear();
    return false;
  }
  for (auto it = made_.begin(); it != made_.end(); ++it) {
    const fsys::path link = prefix_ / "dosdevices" / std::string{it->first, ':'};
    std::error_code ec;
    fsys::create_directory_symlink(it->second, link, ec);
    if (ec) {
      *error = "cannot link " + link.string() + " to " + it->second.string() + ": " + ec.message();
      made_.erase(it, made_.end());
      Remove();
      return false;
    }
  }
  SyncPath((prefix_ / "dosdevices").string());
  std::error_code ec;
  if (!work_made_.empty()) fsys::create_directory(work_made_, ec);
  return true;
}

void DriveLinks::Remove() {
  for (const auto& [letter, target] : made_) {
    const fsys::path link = prefix_ / "dosdevices" / std::string{letter, ':'};
    std::error_code ec;
    if (fsys::read_symlink(link, ec) == target) fsys::remove(link, ec);
  }
  made_.clear();
  SyncPath((prefix_ / "dosdevices").string());
  // Only when empty: backups left in it wait for the next start.
  std::error_code ec;
  if (!work_made_.empty() && fsys::is_directory(work_made_, ec) && !fsys::remove(work_made_, ec)) {
    return;
  }
  RemoveDurably(StatePath());
}

}  // namespace host::wine
