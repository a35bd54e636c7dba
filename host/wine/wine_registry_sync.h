// Wine mode's side of the registry state (host/registry/registry_sync.h):
// the WIN.INI keys that Wine reads from its registry, gathered as the
// settings script writes them and handed to the registry at the product's
// start, after one save of the values they replace; the saved values put
// back too. Each registry call is made by runway's helper inside Wine
// (wine_agent.h), through the registry API. What goes wrong is said on standard
// error.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/registry/registry_sync.h"
#include "host/wine/wine_registry.h"

namespace host::wine {

namespace fsys = std::filesystem;

class WineTools;

class WineRegistrySync : public host::registry::SyncHost {
 public:
  // `windows_dir` is the prefix's drive_c/windows, resolved; `mapping` its
  // IniFileMapping.
  WineRegistrySync(WineTools* tools, fsys::path windows_dir, IniMapping mapping)
      : tools_(*tools), windows_dir_(std::move(windows_dir)), mapping_(std::move(mapping)) {}

  // The file events of the DOS and profile layers.
  bool Replaced(const std::string& target, const std::string& source) {
    return sync_.Replaced(target, source);
  }
  bool Removing(const std::string& path, uintmax_t size) { return sync_.Removing(path, size); }
  // `key` of `section` in `host_path` now reads as `content` holds it.
  void Written(const std::string& host_path, const char* section, const char* key,
               std::string_view content);
  // The registry gets what the settings script wrote into WIN.INI, after
  // the values it replaces have been saved beside the WIN.INI backup.
  void Flush();

  bool ReadValues(const std::vector<host::registry::ValueName>& names,
                  std::vector<host::registry::SavedValue>* values) override;
  bool WriteValues(const std::vector<host::registry::SavedValue>& values) override;
  bool IsWinIni(const std::string& path) override;
  std::string DirectoryOf(const std::string& path) override;
  std::string StatePath(const std::string& dir) override;
  bool Exists(const std::string& path) override;
  bool ReadText(const std::string& path, std::string* text) override;
  bool WriteDurably(const std::string& path, const std::string& text) override;
  void Remove(const std::string& path) override;
  bool WinIniExists() override;
  bool EmptyWinIniBackup(const std::string& dir) override;
  void PuttingBack() override;
  void Report(host::registry::Note note, const std::string& state_path) override;

 private:
  struct Write {
    std::string key;
    std::string name;
    bool remove = false;
    std::string value;
  };

  // The WIN.INI of `dir`, under any spelling.
  static std::optional<fsys::path> FindIn(const fsys::path& dir);

  WineTools& tools_;
  fsys::path windows_dir_;
  IniMapping mapping_;
  host::registry::RegistrySync sync_{this};
  std::vector<Write> pending_;  // written to WIN.INI, not yet to the registry
  bool warned_no_backup_ = false;
};

}  // namespace host::wine
