// A Wine prefix as the products' Windows (RUNWAY_WINEPREFIX): the drive
// table from its dosdevices/ links, links for the drives it lacks made for
// the run and removed afterwards, products started inside Wine in their DOS
// directory by runway's helper there, and the WIN.INI keys that Wine reads from its registry kept
// in step there, with their earlier state saved beside the INI backups and put back with them.
#pragma once

#include <sys/types.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "host/contract.h"
#include "host/dos/file_events.h"
#include "host/posix/posix_platform.h"

namespace dos {
class FileSystem;
}

namespace host::wine {

class WinePrefix : public host::FileEvents, public host::posix::ProductStarter {
 public:
  // Null with `error` empty when the contract names no prefix. Null with
  // `error` set when the prefix cannot be used; nothing has been written
  // then. Otherwise links left by a killed run are gone, the drives the prefix
  // lacks are linked, and the prefix's wineserver is being started.
  // `cd_letters` (upper case): the drives that are CD-ROM drives for the run.
  static std::unique_ptr<WinePrefix> FromContract(const HostContract& contract, std::string* error,
                                                  const std::string& cd_letters = "");
  ~WinePrefix() override;
  WinePrefix(const WinePrefix&) = delete;
  WinePrefix& operator=(const WinePrefix&) = delete;

  // The drive table a run would have, the prefix left as it is (a preview).
  static bool Drives(const HostContract& contract, std::map<char, std::string>* drives,
                     std::string* error);

  // The drive table: the prefix's drives and the RUNWAY_DRIVE_<L> ones.
  dos::FileSystem& files();

  // Starts a product inside Wine as WinExec does, after the registry has
  // been given what the settings script wrote. Result: 0 and its Windows
  // process number in `*pid`; -11 when the file is no program that the
  // installed Wine can run; -N for WinExec's code N; -1 when runway's helper
  // in Wine did not answer.
  int Start(const std::string& host_program, const std::vector<std::string>& args,
            const std::string& cwd, const std::string& dos_program, const std::string& dos_command,
            pid_t* pid, std::string* note) override;
  // The product runs while a Windows process that it started, or one of
  // theirs, does.
  bool Alive(pid_t pid, std::string* how) override;
  void Stop(pid_t pid) override;

  // The run is over: the products' output is passed on, the wineserver may
  // go, the links made for the run are removed. Runs once.
  void End() override;

  // A copy of the WIN.INI backup onto WIN.INI, or the deletion of WIN.INI
  // that an empty backup stands for, puts the saved registry values back;
  // false when the registry calls inside Wine could not, so that the backup
  // stays.
  bool Replaced(const std::string& host_path, const std::string& copied_from) override;
  bool Removing(const std::string& host_path, uintmax_t size) override;
  void ProfileWritten(const std::string& host_path, const char* section, const char* key,
                      std::string_view content) override;

  struct Impl;

 private:
  explicit WinePrefix(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace host::wine
