#include "host/wine/wine_registry_sync.h"

#include <utility>

#include "host/dos/dos_path.h"
#include "host/profile/profile.h"
#include "host/profile/profile_blanks.h"
#include "host/registry/registry_state.h"
#include "host/wine/agent_values.h"
#include "host/wine/wine_agent.h"
#include "host/wine/wine_files.h"
#include "host/wine/wine_tools.h"

namespace host::wine {

using host::registry::Note;
using host::registry::SavedValue;
using host::registry::ValueName;

void WineRegistrySync::Written(const std::string& host_path, const char* section, const char* key,
                               std::string_view content) {
  if (section == nullptr || key == nullptr || !IsWinIni(host_path)) return;
  // The file holds the key under its name without the blanks around it
  // (a script's "Wallpaper = x"), and so must the registry.
  const std::string_view name = host::profile::Trim(key);
  Write w;
  if (!mapping_.Resolve(host::profile::Trim(section), name, &w.key)) return;
  w.name = std::string(name);
  w.remove = !host::profile::Lookup(content, section, key, &w.value);
  for (Write& earlier : pending_) {
    if (host::registry::SameValue(earlier.key, earlier.name, w.key, w.name)) {
      earlier = w;
      return;
    }
  }
  pending_.push_back(std::move(w));
}

bool WineRegistrySync::ReadValues(const std::vector<ValueName>& names,
                                  std::vector<SavedValue>* values) {
  return ReadAgentValues(tools_.agent(), names, values);
}

bool WineRegistrySync::WriteValues(const std::vector<SavedValue>& values) {
  return WriteAgentValues(tools_.agent(), values);
}

bool WineRegistrySync::IsWinIni(const std::string& path) {
  const fsys::path p = path;
  if (p.empty() || dos::UpperCopy(p.filename().string()) != "WIN.INI") return false;
  return Canonical(p.parent_path()) == windows_dir_;
}

std::string WineRegistrySync::DirectoryOf(const std::string& path) {
  return Canonical(fsys::path(path).parent_path()).string();
}
std::string WineRegistrySync::StatePath(const std::string& dir) {
  return (fsys::path(dir) / host::registry::kRegistryStateName).string();
}
bool WineRegistrySync::Exists(const std::string& path) {
  std::error_code ec;
  return fsys::exists(path, ec);
}
bool WineRegistrySync::ReadText(const std::string& path, std::string* text) {
  return ReadFile(path, text);
}

bool WineRegistrySync::WriteDurably(const std::string& path, const std::string& text) {
  return wine::WriteDurably(path, text);
}

void WineRegistrySync::Remove(const std::string& path) { RemoveDurably(path); }

bool WineRegistrySync::WinIniExists() { return FindIn(windows_dir_).has_value(); }

bool WineRegistrySync::EmptyWinIniBackup(const std::string& dir) {
  const std::optional<fsys::path> backup = FindIn(dir);
  std::error_code ec;
  return backup && fsys::is_regular_file(*backup, ec) && fsys::file_size(*backup, ec) == 0;
}
// The writes not made yet would undo what goes back.
void WineRegistrySync::PuttingBack() { pending_.clear(); }

void WineRegistrySync::Report(Note note, const std::string& state) {
  switch (note) {
    case Note::kDamaged:
      Say("the saved registry state " + state + " is damaged; not used");
      break;
    case Note::kUnreadableBeforeSave:
      Say("the saved registry state " + state +
          " could not be read; the registry is left as it is");
      break;
    case Note::kValuesUnread:
      Say("the registry calls inside Wine could not read the registry values to save; the "
          "settings the product reads from the registry are left as they are");
      break;
    case Note::kNotSaved:
      Say("cannot save the registry state in " + state + "; the registry is left as it is");
      break;
    case Note::kUnreadableAtPutBack:
      Say("the saved registry state " + state +
          " could not be read; it stays, with the WIN.INI backup");
      break;
    case Note::kNotPutBack:
      Say("the registry calls inside Wine could not put back the registry values saved in " +
          state + "; they stay there, with the WIN.INI backup");
      break;
  }
}

void WineRegistrySync::Flush() {
  if (pending_.empty()) return;
  std::vector<Write> writes;
  writes.swap(pending_);
  std::vector<ValueName> names;
  for (const Write& w : writes) names.push_back({w.key, w.name});
  switch (sync_.Save(names)) {
    case host::registry::SaveResult::kSaved:
      break;
    case host::registry::SaveResult::kNoBackup:
      if (!warned_no_backup_) {
        Say("WIN.INI was not backed up under its own name, so the settings Wine reads from "
            "its registry are left as they are (" +
            writes.front().key + " " + writes.front().name + " and others)");
        warned_no_backup_ = true;
      }
      return;
    case host::registry::SaveResult::kFailed:
      return;
  }
  // As Wine's profile functions write a mapped key: the ANSI text as a
  // string value, or the value removed.
  std::vector<std::string> requests;
  for (const Write& w : writes) {
    std::vector<std::string> words = {WineAgent::Field(w.key), WineAgent::Field(w.name)};
    if (!w.remove) words.push_back(WineAgent::Field(w.value));
    requests.push_back(WineAgent::Request(w.remove ? 'D' : 'A', words));
  }
  std::vector<std::string> answers;
  bool ok = tools_.agent().Ask(requests, &answers);
  for (const std::string& answer : answers) {
    const std::vector<std::string> words = WineAgent::Words(answer);
    ok = ok && words.size() == 2 && words[1] == "0";
  }
  if (!ok) Say("the registry calls inside Wine could not write the settings the product reads");
}

std::optional<fsys::path> WineRegistrySync::FindIn(const fsys::path& dir) {
  std::error_code ec;
  if (dir.empty()) return std::nullopt;
  for (fsys::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (dos::UpperCopy(it->path().filename().string()) == "WIN.INI") return it->path();
  }
  return std::nullopt;
}

}  // namespace host::wine
