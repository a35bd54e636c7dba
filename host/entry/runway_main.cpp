// The program entry on the real machine: the host contract read once and
// handed to the layers it configures (the DOS drives, the posix platform, the
// Windows directory), the command line as Windows would hand it to the
// program, a Windows session on the posix platform, WinMain.
#include <cstdio>
#include <memory>
#include <string>

#include "host/contract.h"
#include "host/dos.h"
#include "host/dos/diagnosis.h"
#include "host/dos/file_events.h"
#include "host/entry/help.h"
#include "host/entry/preview.h"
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

  // runway --preview CD HD GRAPHICS SOUND: the same run, shown, not made.
  const bool preview_only = argc >= 2 && std::string(argv[1]) == "--preview";
  std::string cmd_line;
  for (int i = preview_only ? 2 : 1; i < argc; ++i) {
    if (!cmd_line.empty()) cmd_line += ' ';
    cmd_line += argv[i];
  }

  const host::HostContract contract = host::ReadHostContract();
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
      return 1;
    }
    preview = host::entry::Preview::Prepare(seen, cmd_line, &error);
    if (!preview) {
      std::fprintf(stderr, "runway --preview: %s\n", error.c_str());
      return 1;
    }
  } else {
    // Refused before anything is written: the prefix stays as it is.
    std::string error;
    wine = host::wine::WinePrefix::FromContract(contract, &error);
    if (!error.empty()) {
      std::fprintf(stderr, "runway: %s\n", error.c_str());
      return 1;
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
  if (contract.windows_dir.size() >= 2 && contract.windows_dir[1] == ':')
    services.shared_drive = dos::DriveFromLetter(contract.windows_dir[0]);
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
  host::NameDirectory(contract.windows_dir.c_str(),
                      "the Windows directory, set by RUNWAY_WINDIR (default C:\\WINDOWS)");
  const int status = WinMain(1, 0, cmd_line.data(), SW_SHOWNORMAL);
  host::PutHeldProfileWrites();
  return status;
}
