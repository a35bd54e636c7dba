// The save, put-back and discard rules of the registry state; see
// registry_sync.h.
#include "host/registry/registry_sync.h"

#include <utility>

#include "host/dos/dos_path.h"

namespace host::registry {

bool IsWinIniName(const std::string& path) {
  const size_t cut = path.find_last_of("\\/");
  return dos::UpperCopy(cut == std::string::npos ? path : path.substr(cut + 1)) == "WIN.INI";
}

bool SameValue(const std::string& key_a, const std::string& name_a, const std::string& key_b,
               const std::string& name_b) {
  return dos::UpperCopy(key_a) == dos::UpperCopy(key_b) &&
         dos::UpperCopy(name_a) == dos::UpperCopy(name_b);
}

SaveResult RegistrySync::Save(const std::vector<ValueName>& changing) {
  if (work_dir_.empty()) return SaveResult::kNoBackup;
  const std::string dir = work_dir_;
  const std::string path = host_.StatePath(dir);
  std::vector<SavedValue> saved;
  // Rewritten without what it held, the state would lose values saved
  // earlier in this run.
  if (own_states_.count(dir) != 0 && !LoadState(dir, &saved)) {
    host_.Report(Note::kUnreadableBeforeSave, path);
    return SaveResult::kFailed;
  }
  std::vector<ValueName> unsaved;
  for (const ValueName& v : changing) {
    bool known = false;
    for (const SavedValue& s : saved) known = known || SameValue(s.key, s.name, v.key, v.name);
    // A second change of the same value is saved once.
    for (const ValueName& u : unsaved) known = known || SameValue(u.key, u.name, v.key, v.name);
    if (!known) unsaved.push_back(v);
  }
  if (unsaved.empty()) return SaveResult::kSaved;
  std::vector<SavedValue> now;
  if (!host_.ReadValues(unsaved, &now) || now.size() != unsaved.size()) {
    host_.Report(Note::kValuesUnread, path);
    return SaveResult::kFailed;
  }
  for (SavedValue& v : now) saved.push_back(std::move(v));
  if (!host_.WriteDurably(path, StateText(saved))) {
    host_.Report(Note::kNotSaved, path);
    return SaveResult::kFailed;
  }
  own_states_.insert(dir);
  return SaveResult::kSaved;
}

bool RegistrySync::Replaced(const std::string& target, const std::string& source) {
  if (host_.IsWinIni(target)) {
    // The WIN.INI backup copied back: the restore, or the recovery's Yes.
    if (IsWinIniName(source) && !host_.IsWinIni(source)) {
      const std::string dir = host_.DirectoryOf(source);
      if (HasState(dir)) return Restore(dir);
    }
    return true;
  }
  if (IsWinIniName(target) && host_.IsWinIni(source)) {
    const std::string dir = host_.DirectoryOf(target);
    // A state this run did not write outlived the recovery that had its say.
    if (HasState(dir) && own_states_.count(dir) == 0) Discard(dir);
    work_dir_ = dir;
  }
  return true;
}

bool RegistrySync::NotReplaced(const std::string& target, const std::string& source) {
  if (!host_.IsWinIni(target) || !IsWinIniName(source) || host_.IsWinIni(source)) return true;
  const std::string dir = host_.DirectoryOf(source);
  if (!HasState(dir)) return true;
  if (Restore(dir)) return true;
  not_put_back_.insert(dir);
  return false;
}

bool RegistrySync::Removing(const std::string& path, unsigned long long size) {
  if (host_.IsWinIni(path)) {
    // An empty backup restores by deleting WIN.INI, after the backup itself
    // was deleted or before.
    std::string dir = std::exchange(empty_backup_dir_, std::string());
    if (dir.empty() && !work_dir_.empty() && host_.EmptyWinIniBackup(work_dir_)) dir = work_dir_;
    return dir.empty() || !HasState(dir) || Restore(dir);
  }
  if (!IsWinIniName(path)) return true;
  const std::string dir = host_.DirectoryOf(path);
  if (!HasState(dir)) return true;
  // The values are still out: the backup stays with them.
  if (not_put_back_.count(dir) != 0) return false;
  if (size != 0) {
    // Deleted without being copied back: the recovery's No.
    Discard(dir);
  } else if (!host_.WinIniExists()) {
    // WIN.INI is gone already: the values go back with the last record of it.
    return Restore(dir);
  } else {
    empty_backup_dir_ = dir;
  }
  return true;
}

bool RegistrySync::HasState(const std::string& dir) { return host_.Exists(host_.StatePath(dir)); }

// False when a state is there but could not be read.
bool RegistrySync::LoadState(const std::string& dir, std::vector<SavedValue>* values) {
  values->clear();
  const std::string path = host_.StatePath(dir);
  if (!host_.Exists(path)) return true;
  std::string text;
  if (!host_.ReadText(path, &text)) return false;
  if (!ParseState(text, values)) {
    host_.Report(Note::kDamaged, path);
    values->clear();
  }
  return true;
}

void RegistrySync::Discard(const std::string& dir) {
  host_.Remove(host_.StatePath(dir));
  own_states_.erase(dir);
}

// Puts back every value saved in `dir`, then forgets them; false, with the
// state kept, when they could not all be put back.
bool RegistrySync::Restore(const std::string& dir) {
  host_.PuttingBack();
  std::vector<SavedValue> values;
  if (!LoadState(dir, &values)) {
    host_.Report(Note::kUnreadableAtPutBack, host_.StatePath(dir));
    return false;
  }
  if (!values.empty() && !host_.WriteValues(values)) {
    host_.Report(Note::kNotPutBack, host_.StatePath(dir));
    return false;
  }
  Discard(dir);
  not_put_back_.erase(dir);
  return true;
}

}  // namespace host::registry
