// The run on a Wine prefix: its set-up from the contract, the products'
// start through Wine, the end of the run, and the file events that the
// registry state follows. The parts are drive_links.h, wine_tools.h, relay.h
// and wine_registry_sync.h.
#include "host/wine/wine_prefix.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <utility>

#include "host/dos.h"
#include "host/exit_status.h"
#include "host/posix/dos_services.h"
#include "host/wine/cd_drive.h"
#include "host/wine/drive_links.h"
#include "host/wine/program_kind.h"
#include "host/wine/relay.h"
#include "host/wine/wine_agent.h"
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
    // Through the helper, which ends with Cool.
    cd->Restore();
    tools->Cool();
    relay.Stop();
    links->Remove();
  }
};

namespace {

constexpr char kAgentName[] = "runway-agent.exe";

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

// runway's helper in the prefix lies beside runway.
fsys::path AgentFile() {
  std::error_code ec;
  const fsys::path self = fsys::read_symlink("/proc/self/exe", ec);
  return ec ? fsys::path(kAgentName) : self.parent_path() / kAgentName;
}

std::string WinExecMeaning(unsigned code) {
  switch (code) {
    case 0:
      return "the host could not start it";
    case 2:
      return "file not found";
    case 3:
      return "path not found";
    case 11:
      return "not executable";
    default:
      return "Windows error " + std::to_string(code);
  }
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
  const fsys::path agent_file = AgentFile();
  if (!fsys::is_regular_file(agent_file, ec)) {
    *error = std::string("RUNWAY_WINEPREFIX needs ") + kAgentName +
             ", runway's helper inside Wine, beside runway, and " + agent_file.string() +
             " is not there: build runway with MinGW-w64 (x86_64-w64-mingw32-gcc) installed, "
             "which builds it, or install the runway package that has it";
    return nullptr;
  }
  fsys::path tool_dir = windows_dir / "temp";
  if (!fsys::is_directory(tool_dir, ec)) tool_dir = impl->prefix / "drive_c";
  impl->tools = std::make_unique<WineTools>(std::move(runner), impl->prefix, tool_dir);
  impl->links = std::make_unique<DriveLinks>(impl->prefix);
  impl->cd = std::make_unique<CdDrives>(impl->prefix, &impl->tools->agent());

  // One launch per prefix: a second one would take the first one's links and
  // Wine tool files for a killed run's leftovers and remove them under it.
  const host::posix::DriveLock lock = host::posix::LockDrive(impl->prefix.string());
  if (lock.outcome == host::posix::DriveLock::Outcome::kRefused) {
    // Ends here, as the drive claim does, with the status that says so.
    std::fprintf(stderr,
                 "runway: another launch is running on the Wine prefix %s (process %ld); nothing "
                 "was changed\n",
                 impl->prefix.string().c_str(), lock.holder);
    std::fflush(stderr);
    std::exit(kExitAnotherLaunch);
  }
  if (lock.outcome == host::posix::DriveLock::Outcome::kUnavailable) {
    Say("warning: cannot guard the Wine prefix against a second launch: " + lock.problem);
  }

  // A killed run's links go first: they are not the prefix's own drives.
  impl->links->Recover();
  impl->tools->RemoveLeftovers();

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
  impl->cd->Choose(cds);
  impl->files = std::make_unique<dos::FileSystem>(std::move(drives));
  // The helper's error output, and the products' output, go where
  // runway's own messages go, through a pipe that nothing else holds.
  int err[2];
  if (::pipe2(err, O_CLOEXEC) == 0) {
    impl->tools->Warm(agent_file, err[1]);
    ::close(err[1]);
    impl->relay.Add(err[0], 2);
  } else {
    impl->tools->Warm(agent_file, 2);
  }
  // A killed run's drive types go back through the helper, which this
  // start then waits for. They hold from the prefix's next wineserver on:
  // the mount manager of this one, started with the helper, has read them
  // already, as it would have with any Wine program started to put them
  // back.
  if (impl->cd->Left()) impl->cd->Recover();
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
                      const std::string& /*cwd*/, const std::string& dos_program,
                      const std::string& dos_command, pid_t* pid, std::string* note) {
  // What Wine cannot run is refused as Windows refuses it, before anything
  // reaches the registry: Wine would end at once and the run look clean.
  const std::string why =
      WhyWineCannotRun(ClassifyProgram(host_program), FindWine32(impl_->tools->runner()));
  if (!why.empty()) {
    *note = "WinExec code 11 (not executable) for " + dos_program + ": the host file " +
            host_program + " " + why;
    return -11;
  }
  // The CD drives become CD-ROM drives now, not at the next start of the
  // prefix's wineserver.
  impl_->cd->Make();
  impl_->registry->Flush();

  // WinExec's command line as it was given, for the program where WinExec
  // found it, in the DOS current directory, which is the prefix's drive and
  // directory of the same name.
  std::string command = dos_command;
  if (command.empty()) {
    command = dos_program;
    for (const std::string& arg : args) command += " " + arg;
  }
  const int drive = impl_->files->current_drive();
  const std::string dir =
      std::string(1, static_cast<char>('A' + drive)) + ":" + impl_->files->current_dir(drive);
  std::vector<std::string> answers;
  std::vector<std::string> words;
  if (impl_->tools->agent().Ask(
          {WineAgent::Request('X', {WineAgent::Field(dir), WineAgent::Field(command),
                                    WineAgent::Field(dos_program)})},
          &answers)) {
    words = WineAgent::Words(answers[0]);
  }
  unsigned long code = 0;
  unsigned long id = 0;
  if (words.size() != 3 || words[0] != "X" || !WineAgent::Number(words[1], &code) ||
      !WineAgent::Number(words[2], &id)) {
    *note = "WinExec code 0 (the host could not start it) for " + dos_program + ": " + kAgentName +
            ", runway's helper inside Wine, did not answer";
    return -1;
  }
  if (code < 32) {
    *note = "WinExec code " + std::to_string(code) + " (" +
            WinExecMeaning(static_cast<unsigned>(code)) + ") for " + dos_program +
            ": Wine could not start " + command + " in " + dir;
    return code == 0 ? -1 : -static_cast<int>(code);
  }
  *pid = static_cast<pid_t>(id);
  Say("product started: " + command + " (Windows process " + words[2] + ", inside Wine, in " + dir +
      ")");
  return 0;
}

bool WinePrefix::Alive(pid_t pid, std::string* how) {
  std::vector<std::string> answers;
  std::vector<std::string> words;
  if (impl_->tools->agent().Ask({WineAgent::Request('L', {std::to_string(pid)})}, &answers)) {
    words = WineAgent::Words(answers[0]);
  }
  if (words.size() != 3 || words[0] != "L") {
    // The products end with the helper.
    *how = "Windows process " + std::to_string(pid) + ", with " + kAgentName +
           ", runway's helper inside Wine, which ended";
    return false;
  }
  if (words[1] != "0") return true;
  *how = "Windows process " + std::to_string(pid) + ", exit status " + words[2];
  return false;
}

void WinePrefix::Stop(pid_t pid) {
  std::vector<std::string> answers;
  impl_->tools->agent().Ask({WineAgent::Request('T', {std::to_string(pid)})}, &answers);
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
