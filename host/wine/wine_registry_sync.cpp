#include "host/wine/wine_registry_sync.h"

#include <map>
#include <utility>

#include "host/dos/dos_path.h"
#include "host/profile/profile.h"
#include "host/profile/profile_blanks.h"
#include "host/registry/registry_state.h"
#include "host/wine/wine_files.h"
#include "host/wine/wine_tools.h"

namespace host::wine {

using host::registry::Note;
using host::registry::SavedValue;
using host::registry::ValueName;

namespace {

bool IsAscii(const std::string& s) {
  for (unsigned char c : s) {
    if (c >= 0x80) return false;
  }
  return true;
}

// An ANSI name as the export spells it, for names of the Latin-1 range.
std::string Latin1ToUtf8(const std::string& s) {
  std::string out;
  for (unsigned char c : s) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// Text in a .reg file's quotes, quotes included. Appended piece by piece:
// GCC 12 warns, wrongly, of an overlapping copy in "\"" + std::string.
std::string Quoted(const std::string& s) {
  std::string out(1, '"');
  out.append(QuoteRegString(s)).push_back('"');
  return out;
}

// A value's name as a .reg file spells it; "@" is the default value.
std::string RegName(const std::string& name) { return name.empty() ? "@" : Quoted(name); }

}  // namespace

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
  std::vector<std::string> keys;
  for (const ValueName& n : names) {
    bool listed = false;
    for (const std::string& k : keys) listed = listed || dos::UpperCopy(k) == dos::UpperCopy(n.key);
    if (!listed) keys.push_back(n.key);
  }
  std::map<std::string, std::string> exports;
  if (!tools_.Export(keys, &exports)) return false;
  for (const ValueName& n : names) {
    std::string exported;
    for (const auto& [k, text] : exports) {
      if (dos::UpperCopy(k) == dos::UpperCopy(n.key)) exported = text;
    }
    SavedValue v;
    v.key = n.key;
    v.name = n.name;
    v.present = FindExportedValue(exported, n.key, Latin1ToUtf8(n.name), &v.lines);
    values->push_back(std::move(v));
  }
  return true;
}

// The saved lines are UTF-8 and go back in a Unicode file; the removal of
// a value whose ANSI name is not ASCII goes in an ANSI one, where regedit
// reads the name as the profile write spelled it.
bool WineRegistrySync::WriteValues(const std::vector<SavedValue>& values) {
  std::map<std::string, std::string> by_key;  // upper-case key -> text
  std::map<std::string, std::string> key_names;
  std::string ansi_removals;
  for (const SavedValue& v : values) {
    const std::string k = dos::UpperCopy(v.key);
    key_names.emplace(k, v.key);
    if (v.present) {
      by_key[k] += v.lines;
    } else if (IsAscii(v.name)) {
      by_key[k].append(RegName(v.name)).append("=-\r\n");
    } else {
      ansi_removals.append("[").append(v.key).append("]\r\n");
      ansi_removals.append(Quoted(v.name)).append("=-\r\n\r\n");
    }
  }
  bool ok = true;
  if (!by_key.empty()) {
    std::string text = "Windows Registry Editor Version 5.00\r\n\r\n";
    for (const auto& [k, lines] : by_key) text += "[" + key_names[k] + "]\r\n" + lines + "\r\n";
    ok = tools_.Import("\xFF\xFE" + Utf8ToUtf16Le(text));
  }
  if (ok && !ansi_removals.empty()) ok = tools_.Import("REGEDIT4\r\n\r\n" + ansi_removals);
  return ok;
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
      Say("Wine's regedit could not read the registry values to save; the settings the "
          "product reads from the registry are left as they are");
      break;
    case Note::kNotSaved:
      Say("cannot save the registry state in " + state + "; the registry is left as it is");
      break;
    case Note::kUnreadableAtPutBack:
      Say("the saved registry state " + state +
          " could not be read; it stays, with the WIN.INI backup");
      break;
    case Note::kNotPutBack:
      Say("Wine's regedit could not put back the registry values saved in " + state +
          "; they stay there, with the WIN.INI backup");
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
  std::string text = "REGEDIT4\r\n\r\n";
  for (const Write& w : writes) {
    text.append("[").append(w.key).append("]\r\n").append(RegName(w.name));
    text.append("=").append(w.remove ? "-" : Quoted(w.value)).append("\r\n\r\n");
  }
  if (!tools_.Import(text)) Say("Wine's regedit could not write the settings the product reads");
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
