// When the registry values behind the mapped WIN.INI keys are saved, put
// back and discarded, for Wine mode and the Win32 build alike. Both keep those
// sections in the registry, so the restore's copy of WIN.INI alone would leave
// the product's settings in place. The state (registry_state.h) lies beside
// the WIN.INI backup and follows it:
//
// - Saved before the first change of each value in a run, and not again once
//   saved: the state holds the value as it was before the run.
// - Put back when the backup is copied back onto the live WIN.INI (the
//   restore, the recovery's Yes), or when WIN.INI is deleted because its
//   backup is empty (an empty backup stands for "no WIN.INI"), whether the
//   backup goes before WIN.INI or after it. Also when that copy fails
//   because WIN.INI cannot be written: the values do not depend on the
//   file, and the backup that stays is for the file alone. Values that then
//   cannot go back keep the backup: its deletion must not discard them.
// - Discarded when the backup is deleted without being copied back (the
//   recovery's No), and when a new backup finds a state this run did not
//   write (the recovery that could have used it has had its say).
// - A state that cannot be read is kept and never rewritten, and nothing
//   takes it for empty: it may hold values. A damaged one is reported and
//   counts as empty, since no later try could read more of it.
//
// What stays each host's own: Wine mode gathers the writes of the settings
// script and hands them to the registry at the product's start, after one
// Save of them all, and reports what went wrong; the Win32 build saves before
// each real WritePrivateProfileString, refuses that write when the save
// failed, and stays silent.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "host/registry/registry_state.h"

namespace host::registry {

// A value about to change: its full key and its name as the profile write
// named it.
struct ValueName {
  std::string key;
  std::string name;
};

// What went wrong, for a host that tells the user; each comes with the
// state file's path.
enum class Note {
  kDamaged,               // counted empty
  kUnreadableBeforeSave,  // the registry is left as it is
  kValuesUnread,          // the registry could not tell the values to save
  kNotSaved,              // the state could not be written
  kUnreadableAtPutBack,   // it stays, with the WIN.INI backup
  kNotPutBack,            // the values could not all be put back; it stays
};

// The machine underneath: the registry and the few file services the rules
// need. Paths are the host's own.
class SyncHost {
 public:
  virtual ~SyncHost() = default;

  // One value for each of `names`, in order, as the registry holds it now
  // (`key` and `name` as given); false when the registry could not tell.
  virtual bool ReadValues(const std::vector<ValueName>& names, std::vector<SavedValue>* values) = 0;
  // Puts `values` back as saved (an absent one is removed); false when not
  // all of them could be.
  virtual bool WriteValues(const std::vector<SavedValue>& values) = 0;

  // `path` is the live WIN.INI, the Windows directory's.
  virtual bool IsWinIni(const std::string& path) = 0;
  // The directory that holds `path`, spelled the same way each time for the
  // same directory.
  virtual std::string DirectoryOf(const std::string& path) = 0;
  virtual std::string StatePath(const std::string& dir) = 0;
  virtual bool Exists(const std::string& path) = 0;
  virtual bool ReadText(const std::string& path, std::string* text) = 0;
  // The new text or the old, whenever the process is killed.
  virtual bool WriteDurably(const std::string& path, const std::string& text) = 0;
  virtual void Remove(const std::string& path) = 0;
  virtual bool WinIniExists() = 0;
  // `dir` holds a WIN.INI backup of no bytes.
  virtual bool EmptyWinIniBackup(const std::string& dir) = 0;

  // Saved values are about to be put back (also when their state then
  // proves unreadable).
  virtual void PuttingBack() {}
  virtual void Report(Note /*note*/, const std::string& /*state_path*/) {}
};

enum class SaveResult {
  kSaved,     // each value is in the state, saved now or earlier in the run
  kNoBackup,  // WIN.INI has no backup under its own name: nothing would put them back
  kFailed,    // not saved, reported: the values must not change
};

// The tracking of one run over a host. The file events are the DOS layer's:
// full host paths, after a replacement and before a deletion.
class RegistrySync {
 public:
  explicit RegistrySync(SyncHost* host) : host_(*host) {}

  // Before `changing` values are changed.
  SaveResult Save(const std::vector<ValueName>& changing);

  // `target` has just been replaced by a copy of `source`; false when the
  // values saved for it could not be put back, so that the backup stays.
  bool Replaced(const std::string& target, const std::string& source);
  // A copy of `source` onto `target` failed with `target` unchanged; false
  // when the values saved for it could not be put back.
  bool NotReplaced(const std::string& target, const std::string& source);
  // `path`, `size` bytes long, is about to be deleted; false (the file stays)
  // when the values that its deletion puts back could not be.
  bool Removing(const std::string& path, unsigned long long size);

  // Where WIN.INI was last backed up; "" before that.
  const std::string& work_dir() const { return work_dir_; }

 private:
  bool HasState(const std::string& dir);
  bool LoadState(const std::string& dir, std::vector<SavedValue>* values);
  void Discard(const std::string& dir);
  bool Restore(const std::string& dir);

  SyncHost& host_;
  std::string work_dir_;
  std::set<std::string> own_states_;    // directories whose state this run wrote
  std::string empty_backup_dir_;        // an empty WIN.INI backup was deleted there
  std::set<std::string> not_put_back_;  // a failed copy back could not restore their values
};

// The WIN.INI of any directory, under any spelling of its name.
bool IsWinIniName(const std::string& path);
// Key and name the same but for the case of their letters, as the registry
// compares them.
bool SameValue(const std::string& key_a, const std::string& name_a, const std::string& key_b,
               const std::string& name_b);

}  // namespace host::registry
