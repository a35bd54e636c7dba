// The program entry on the real machine: the host contract read once and
// handed to the layers it configures (the DOS drives, the posix platform, the
// Windows directory), the command line as Windows would hand it to the
// program, a Windows session on the posix platform, WinMain.
#include <cctype>
#include <cstdio>
#include <memory>
#include <string>

#include "host/contract.h"
#include "host/dos.h"
#include "host/dos/diagnosis.h"
#include "host/dos/file_events.h"
#include "host/entry/cd_images.h"
#include "host/entry/check.h"
#include "host/entry/help.h"
#include "host/entry/preview.h"
#include "host/exit_status.h"
#include "host/posix/dos_services.h"
#include "host/posix/posix_platform.h"
#include "host/session.h"
#include "host/win.h"
#include "host/wine/wine_prefix.h"

// The program's own entry, declared here as Windows declares it, so that
// host/ stays free of launcher code.
int PASCAL WinMain(HINSTANCE instance, HINSTANCE prev_instance, LPSTR cmd_line, int cmd_show);

namespace {

// runway's one question, asked at start-up when a run never reached its
// restore and left its saved copies behind.
host::posix::QuestionHelp RecoveryQuestion() {
  host::posix::QuestionHelp q;
  q.text =
      "Product was previously exited abnormally!!\n\n"
      "Would you like to restore the Windows INI files?";
  q.answers = {
      "y(es):    puts the saved copies back into the Windows directory",
      "n(o):     deletes the saved copies and keeps the INI files as they are now",
      "c(ancel): changes nothing and ends the run; the next start asks again",
  };
  q.cancelled =
      "run cancelled: the saved copies of an earlier run are waiting, and there is no "
      "terminal to ask and no answer left in RUNWAY_ANSWERS; nothing was changed and no "
      "product started. Answer with RUNWAY_ANSWERS=yes (put the saved copies back) or "
      "RUNWAY_ANSWERS=no (delete them)";
  return q;
}

}  // namespace

int main(int argc, char** argv) {
  const int answered = host::entry::AnswerHelpOrVersion(host::entry::Program::kRunway, argc, argv);
  if (answered >= 0) return answered;

  // runway --preview CD HD GRAPHICS SOUND: the same run, shown, not made;
  // runway --check CD HD GRAPHICS SOUND: what the run would read, checked.
  const bool preview_only = argc >= 2 && std::string(argv[1]) == "--preview";
  const bool check_only = argc >= 2 && std::string(argv[1]) == "--check";
  std::string cmd_line;
  for (int i = preview_only || check_only ? 2 : 1; i < argc; ++i) {
    if (!cmd_line.empty()) cmd_line += ' ';
    cmd_line += argv[i];
  }

  // A killed run's CD mounts go before anything else.
  host::entry::RemoveStaleCdMounts();
  host::HostContract contract = host::ReadHostContract();
  // CD images are mounted before the drive table is made, so that runway's
  // own reads of the disc go where the products' go. Static and made first,
  // so that the mounts end after everything that reads them.
  static host::entry::CdImages cd_images;
  {
    std::string error;
    // A CD directory whose label and serial come from the environment is
    // served too, in Wine mode, where they are shown.
    const char cd = cmd_line.empty()
                        ? '\0'
                        : static_cast<char>(std::toupper(static_cast<unsigned char>(cmd_line[0])));
    if (!cd_images.Mount(&contract, cd, &error)) {
      std::fprintf(stderr, "runway%s: %s\n",
                   check_only     ? " --check"
                   : preview_only ? " --preview"
                                  : "",
                   error.c_str());
      return kExitHostSetup;
    }
  }
  if (check_only) return host::entry::CheckCommand(contract, cmd_line);
  // Static, like the file system below: the scratch copy goes when the
  // process ends, which the end of the session does from inside WinMain.
  static std::unique_ptr<host::entry::Preview> preview;
  // Likewise the Wine prefix, whose links for the run go when it ends.
  static std::unique_ptr<host::wine::WinePrefix> wine;
  if (preview_only) {
    std::string error;
    // A preview sees the drives the run would see and changes no prefix.
    host::HostContract seen = contract;
    if (!contract.wine_prefix.empty() &&
        !host::wine::WinePrefix::Drives(contract, &seen.drives, &error)) {
      std::fprintf(stderr, "runway --preview: %s\n", error.c_str());
      return kExitHostSetup;
    }
    preview = host::entry::Preview::Prepare(seen, cmd_line, &error);
    if (!preview) {
      std::fprintf(stderr, "runway --preview: %s\n", error.c_str());
      return kExitHostSetup;
    }
  } else {
    // Refused before anything is written: the prefix stays as it is.
    std::string error;
    // In Wine mode the CD drive (the first argument's letter) and every
    // image are CD-ROM drives.
    std::string cd_letters = cd_images.letters();
    if (!cmd_line.empty()) {
      const char c = cmd_line[0];
      if (c >= 'a' && c <= 'z') cd_letters += static_cast<char>(c - 'a' + 'A');
      if (c >= 'A' && c <= 'Z') cd_letters += c;
    }
    wine = host::wine::WinePrefix::FromContract(contract, &error, cd_letters);
    if (!error.empty()) {
      std::fprintf(stderr, "runway: %s\n", error.c_str());
      return kExitHostSetup;
    }
  }
  // Static, so that the end of the session, which exits from inside WinMain,
  // still closes and removes the files it has open.
  static const std::unique_ptr<dos::FileSystem> file_system =
      wine ? nullptr
           : std::make_unique<dos::FileSystem>(preview ? preview->drives() : contract.drives);
  dos::FileSystem* files = wine ? &wine->files() : file_system.get();
  dos::HostServices services = host::posix::DosServices();
  // Runs on two hard drives still share the Windows directory's files.
  services.shared_directory = contract.windows_dir;
  // A preview writes only into its scratch copy, which it removes before it
  // ends: a claim there would outlive the directory and could meet another
  // directory that the system gives the same number.
  if (preview) services.claim_directory = nullptr;
  files->SetServices(services);
  dos::Use(files);
  host::posix::Options options = host::posix::Options::FromContract(contract);
  options.questions.push_back(RecoveryQuestion());
  if (preview) {
    // A run would start its products through Wine, as `wine` from PATH
    // unless RUNWAY_RUNNER names another.
    if (!contract.wine_prefix.empty() && options.runner.empty()) options.runner = {"wine"};
    options.preview = preview.get();
    options.interactive = false;
  }
  if (wine) {
    options.starter = wine.get();
    host::SetFileEvents(wine.get());
  }
  host::posix::PosixPlatform platform(options);
  platform.SetUnchangedProbe([files] { return files->changes() == 0; });
  host::StartWindows(platform, contract.windows_dir.c_str());
  host::SetDosPath(contract.dos_path.c_str());
  host::NameDirectory(contract.windows_dir.c_str(),
                      "the Windows directory, set by RUNWAY_WINDIR (default C:\\WINDOWS)");
  const int status = WinMain(1, 0, cmd_line.data(), SW_SHOWNORMAL);
  host::PutHeldProfileWrites();
  return status;
}
