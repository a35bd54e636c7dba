// The module's table over the mount functions of cd_mount.h. No exception
// leaves it: the other side is C.
#include "host/cdimage/cd_module.h"

#include <exception>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <string>

#include "host/cdimage/cd_mount.h"

struct RunwayCdMounts {
  std::map<char, std::string> drives;
  std::map<char, std::unique_ptr<host::cdimage::CdMount>> mounts;
  std::string error;
};

namespace {

void RemoveStale() {
  try {
    host::cdimage::RemoveStaleMounts();
  } catch (const std::exception&) {
    // What is left is tried again at the next start.
  }
}

RunwayCdMounts* Mount(const RunwayCdRequest* request) {
  RunwayCdMounts* run = new (std::nothrow) RunwayCdMounts;
  if (run == nullptr) return nullptr;
  try {
    for (size_t i = 0; i < request->drive_count; ++i) {
      run->drives[request->drives[i].letter] = request->drives[i].value;
    }
    bool mounted =
        host::cdimage::MountImages(&run->drives, request->label_files, &run->mounts, &run->error);
    if (mounted && request->cd_letter != '\0') {
      std::optional<std::string> label, serial;
      if (request->cd_label != nullptr) label = request->cd_label;
      if (request->cd_serial != nullptr) serial = request->cd_serial;
      mounted = host::cdimage::MountCdDirectory(&run->drives, request->cd_letter, label, serial,
                                                &run->mounts, &run->error);
    }
    if (!mounted) run->mounts.clear();
  } catch (const std::exception& e) {
    run->mounts.clear();
    run->error = std::string("CD images: ") + e.what() + "; nothing was changed";
  }
  return run;
}

const char* Error(const RunwayCdMounts* run) { return run->error.c_str(); }

const char* MountPoint(const RunwayCdMounts* run, char letter) {
  if (run->mounts.count(letter) == 0) return nullptr;
  const auto found = run->drives.find(letter);
  return found == run->drives.end() ? nullptr : found->second.c_str();
}

void Stop(RunwayCdMounts* run) { delete run; }

}  // namespace

extern "C" __attribute__((visibility("default"))) const RunwayCdModule runway_cd_module = {
    kRunwayCdModuleVersion, RemoveStale, Mount, Error, MountPoint, Stop,
};
