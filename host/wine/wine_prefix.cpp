// The run on a Wine prefix: its set-up from the contract, the products'
// start through Wine, the end of the run, and the file events that the
// registry state follows. The parts are drive_links.h, wine_tools.h, relay.h
// and wine_registry_sync.h.
#include "host/wine/wine_prefix.h"

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <utility>

#include "host/dos.h"
#include "host/posix/dos_services.h"
#include "host/wine/cd_drive.h"
#include "host/wine/drive_links.h"
#include "host/wine/relay.h"
#include "host/wine/wine_files.h"
#include "host/wine/wine_registry.h"
#include "host/wine/wine_registry_sync.h"
#include "host/wine/wine_tools.h"

namespace host::wine {

struct WinePrefix::Impl {
  fsys::path prefix;
  std::unique_ptr<WineTools> tools;
  std::unique_ptr<DriveLinks> links;
  std::unique_ptr<CdDrives> cd;
  std::unique_ptr<WineRegistrySync> registry;
  std::unique_ptr<dos::FileSystem> files;
  Relay relay;
  bool ended = false;

  void Finish() {
    if (ended) return;
    ended = true;
    tools->Cool();
    relay.Stop();
    cd->Restore();
    links->Remove();
  }
};

namespace {

// Why the directory `setting` (canonical: `prefix`) is no Wine prefix; ""
// when it is one.
std::string PrefixProblem(const std::string& setting, const fsys::path& prefix) {
  std::error_code ec;
  if (!prefix.empty() && fsys::is_directory(prefix / "dosdevices", ec)) return "";
  return "RUNWAY_WINEPREFIX: " + setting +
         " is not a Wine prefix (it has no dosdevices/ directory); make one with "
         "\"WINEPREFIX=" +
         setting + " wineboot -i\"";
}

}  // namespace

WinePrefix::WinePrefix(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

WinePrefix::~WinePrefix() { impl_->Finish(); }

std::unique_ptr<WinePrefix> WinePrefix::FromContract(const HostContract& contract,
                                                     std::string* error,
                                                     const std::string& cd_letters) {
  error->clear();
  if (contract.wine_prefix.empty()) return nullptr;
  const std::string setting = contract.wine_prefix;

  auto impl = std::make_unique<Impl>();
  std::error_code ec;
  impl->prefix = Canonical(setting);
  *error = PrefixProblem(setting, impl->prefix);
  if (!error->empty()) return nullptr;
  // The runner split as a run without the prefix splits it.
  std::vector<std::string> runner = host::posix::Options::FromContract(contract).runner;
  if (runner.empty()) runner = {"wine"};
  if (!OnPath(runner[0])) {
    *error = "RUNWAY_WINEPREFIX needs Wine, and \"" + runner[0] +
             "\" is not a program on PATH (install Wine, or name it in RUNWAY_RUNNER)";
    return nullptr;
  }

  const fsys::path windows_dir = Canonical(impl->prefix / "drive_c" / "windows");
  // WIN.INI and the files of Wine's tools are there: without it, neither
  // would be where Wine looks.
  if (windows_dir.empty()) {
    *error = "RUNWAY_WINEPREFIX: " + setting +
             " has no drive_c/windows/ directory; let Wine make it with \"WINEPREFIX=" + setting +
             " wineboot -i\"";
    return nullptr;
  }
  fsys::path tool_dir = windows_dir / "temp";
  if (!fsys::is_directory(tool_dir, ec)) tool_dir = impl->prefix / "drive_c";
  impl->tools = std::make_unique<WineTools>(std::move(runner), impl->prefix, tool_dir);
  impl->links = std::make_unique<DriveLinks>(impl->prefix);
  impl->cd = std::make_unique<CdDrives>(impl->prefix, impl->tools.get());

  // One launch per prefix: a second one would take the first one's links and
  // Wine tool files for a killed run's leftovers and remove them under it.
  const host::posix::DriveLock lock =
      host::posix::LockDrive(impl->prefix.string(), host::posix::kLockDirectory);
  if (lock.outcome == host::posix::DriveLock::Outcome::kRefused) {
    *error = "another launch is running on the Wine prefix " + impl->prefix.string() +
             " (process " + std::to_string(lock.holder) + "); nothing was changed";
    return nullptr;
  }
  if (lock.outcome == host::posix::DriveLock::Outcome::kUnavailable) {
    Say("warning: cannot guard the Wine prefix against a second launch: " + lock.problem);
  }

  // A killed run's links go first: they are not the prefix's own drives.
  impl->links->Recover();
  impl->tools->RemoveLeftovers();
  impl->cd->Recover();

  std::map<char, std::string> drives;
  std::map<char, fsys::path> links;
  if (!PlanDrives(impl->prefix, contract, &drives, &links, error)) return nullptr;

  std::string system_reg;
  IniMapping mapping;
  if (ReadFile(impl->prefix / "system.reg", &system_reg)) {
    mapping = IniMapping::FromSystemReg(system_reg);
  }
  impl->registry =
      std::make_unique<WineRegistrySync>(impl->tools.get(), windows_dir, std::move(mapping));
  if (!impl->links->Make(links, error)) return nullptr;
  std::string cds;
  for (char letter : cd_letters) {
    if (drives.count(letter) != 0 && cds.find(letter) == std::string::npos) cds += letter;
  }
  // Before the run's Wine starts: Wine settles a drive's type at its start.
  if (!cds.empty() && !impl->cd->Make(cds, error)) {
    impl->links->Remove();
    return nullptr;
  }
  impl->files = std::make_unique<dos::FileSystem>(std::move(drives));
  impl->tools->Warm();
  return std::unique_ptr<WinePrefix>(new WinePrefix(std::move(impl)));
}

bool WinePrefix::Drives(const HostContract& contract, std::map<char, std::string>* drives,
                        std::string* error) {
  const fsys::path prefix = Canonical(contract.wine_prefix);
  *error = PrefixProblem(contract.wine_prefix, prefix);
  if (!error->empty()) return false;
  std::map<char, fsys::path> links;
  drives->clear();
  return PlanDrives(prefix, contract, drives, &links, error);
}

dos::FileSystem& WinePrefix::files() { return *impl_->files; }

int WinePrefix::Start(const std::string& host_program, const std::vector<std::string>& args,
                      const std::string& cwd, const std::string& dos_program, pid_t* pid,
                      std::string* note) {
  char header[2] = {};
  {
    std::ifstream in(host_program, std::ios::binary);
    in.read(header, 2);
  }
  // DOS accepts both spellings of the executable signature.
  if (!((header[0] == 'M' && header[1] == 'Z') || (header[0] == 'Z' && header[1] == 'M'))) {
    *note = "WinExec code 11 (not executable) for " + dos_program + ": the host file " +
            host_program + " has no executable header (MZ), so Wine cannot run it";
    return -11;
  }
  impl_->registry->Flush();

  const std::string canonical = impl_->files->Canonical(dos_program.c_str());
  std::vector<std::string> words = {canonical.empty() ? dos_program : canonical};
  words.insert(words.end(), args.begin(), args.end());
  // Standard output and error both go where runway's own messages go:
  // Wine reports a product it cannot start on standard output.
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return -1;
  const pid_t child = impl_->tools->StartProgram(words, cwd, out[1]);
  ::close(out[1]);
  if (child < 0) {
    ::close(out[0]);
    *note = "WinExec code 0 (the host could not start it) for " + dos_program + ": \"" +
            impl_->tools->runner()[0] + "\" could not be started";
    return -1;
  }
  impl_->relay.Add(out[0], 2);
  *pid = child;
  return 0;
}

void WinePrefix::End() { impl_->Finish(); }

bool WinePrefix::Replaced(const std::string& host_path, const std::string& copied_from) {
  return impl_->registry->Replaced(host_path, copied_from);
}

bool WinePrefix::Removing(const std::string& host_path, uintmax_t size) {
  return impl_->registry->Removing(host_path, size);
}

void WinePrefix::ProfileWritten(const std::string& host_path, const char* section, const char* key,
                                std::string_view content) {
  impl_->registry->Written(host_path, section, key, content);
}

}  // namespace host::wine
