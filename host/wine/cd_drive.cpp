#include "host/wine/cd_drive.h"

#include <cerrno>
#include <cstring>

#include "host/wine/agent_values.h"
#include "host/wine/wine_agent.h"
#include "host/wine/wine_files.h"

namespace host::wine {

namespace {

using host::registry::SavedValue;
using host::registry::ValueName;

constexpr char kDrivesKey[] = "HKEY_LOCAL_MACHINE\\Software\\Wine\\Drives";
constexpr char kDriveCdRom[] = "5";  // DRIVE_CDROM, for the mount manager

std::string Letter(char lower) { return std::string{lower, ':'}; }

// The value's lines when it makes the drive a CD-ROM drive.
std::string CdRomLines(const std::string& name) { return "\"" + name + "\"=\"cdrom\"\r\n"; }

}  // namespace

bool CdDrives::Left() const {
  std::error_code ec;
  return fsys::exists(StatePath(), ec);
}

void CdDrives::Recover() {
  std::string state;
  if (!ReadFile(StatePath(), &state)) return;
  std::vector<SavedValue> values;
  if (!host::registry::ParseState(state, &values)) {
    Say("the saved drive types " + StatePath().string() + " are damaged; not used");
    RemoveDurably(StatePath());
    return;
  }
  if (WriteAgentValues(*agent_, values)) {
    RemoveDurably(StatePath());
  } else {
    Say("the registry calls inside Wine could not put back the drive types saved in " +
        StatePath().string() + "; they stay there for the next start");
  }
}

void CdDrives::Choose(const std::string& letters) {
  letters_.clear();
  for (char c : letters) letters_ += static_cast<char>(c - 'A' + 'a');
}

void CdDrives::Make() {
  if (made_ || letters_.empty()) return;
  made_ = true;
  // A new record would take the place of one that has not gone back yet.
  if (Left()) {
    Say("warning: the drive types saved in " + StatePath().string() +
        " are not put back yet; the CD drives stay as they are");
    return;
  }
  std::vector<ValueName> names;
  for (char letter : letters_) names.push_back({kDrivesKey, Letter(letter)});
  std::vector<SavedValue> now;
  if (!ReadAgentValues(*agent_, names, &now)) {
    Say("warning: cannot read the drive types of the Wine prefix " + prefix_.string() +
        " (runway's helper inside Wine did not answer); the CD drives stay as they are");
    return;
  }
  std::vector<SavedValue> before;
  std::vector<SavedValue> wanted;
  for (const SavedValue& v : now) {
    if (v.present && v.lines == CdRomLines(v.name)) continue;
    before.push_back(v);
    wanted.push_back({v.key, v.name, true, CdRomLines(v.name)});
  }
  if (!wanted.empty()) {
    // Recorded first, so that a kill during the change still finds it.
    if (!WriteDurably(StatePath(), host::registry::StateText(before))) {
      Say("warning: cannot write " + StatePath().string() + ": " + std::strerror(errno) +
          "; the CD drives stay as they are");
      return;
    }
    before_ = std::move(before);
    if (!WriteAgentValues(*agent_, wanted)) {
      Restore();
      Say("warning: cannot make the CD drive a CD-ROM drive of the Wine prefix " +
          prefix_.string() + " (the registry calls inside Wine failed)");
      return;
    }
  }
  // The running mount manager has settled the drives' types already: it
  // makes them CD-ROM drives now. It writes the drive's value itself, so
  // what was there has been recorded above, before this.
  for (char letter : letters_) {
    std::error_code ec;
    const fsys::path root = fsys::canonical(prefix_ / "dosdevices" / Letter(letter), ec);
    std::vector<std::string> answers;
    if (ec ||
        !agent_->Ask({WineAgent::Request('M', {std::string(1, letter), kDriveCdRom,
                                               WineAgent::Field(root.string())})},
                     &answers) ||
        answers[0] != "M 0") {
      Say(std::string("warning: the drive ") + static_cast<char>(letter - 'a' + 'A') +
          ": is a CD-ROM drive only from the prefix's next start (Wine's mount manager "
          "refused: " +
          (answers.empty() ? std::string("no answer") : answers[0]) + ")");
    }
  }
}

void CdDrives::Restore() {
  if (before_.empty()) return;
  if (WriteAgentValues(*agent_, before_)) RemoveDurably(StatePath());
  before_.clear();
}

}  // namespace host::wine
