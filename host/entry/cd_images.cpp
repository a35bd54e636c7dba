#include "host/entry/cd_images.h"

#include <dirent.h>
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <string>
#include <vector>

#include "host/cdimage/cd_runs.h"

#ifndef RUNWAY_CD_MODULE_DIR
#define RUNWAY_CD_MODULE_DIR "../lib/runway"
#endif

namespace host::entry {

namespace {

// The module, loaded once and never unloaded; null and `why` when it cannot
// be loaded or is of another build.
const RunwayCdModule* LoadModule(std::string* why) {
  static const RunwayCdModule* module = nullptr;
  static std::string failure;
  static bool tried = false;
  if (!tried) {
    tried = true;
    const std::string path = CdModulePath();
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
      const char* text = ::dlerror();
      failure = text != nullptr ? text : path + ": cannot be loaded";
    } else if (const auto* table =
                   static_cast<const RunwayCdModule*>(::dlsym(handle, kRunwayCdModuleSymbol));
               table == nullptr || table->version != kRunwayCdModuleVersion) {
      failure = path + " is of another build of runway";
    } else {
      module = table;
    }
  }
  if (module == nullptr && why != nullptr) *why = failure;
  return module;
}

// Whether `dir` holds an entry of a run whose process is gone. Only the
// names are read (a dead mount point could hang a stat); the module checks
// the rest. Live runs' entries (another run with an image, now) load nothing.
bool HasStaleEntry(const std::string& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return false;
  bool found = false;
  while (const dirent* entry = ::readdir(d)) {
    bool cue = false;
    const long pid = cdimage::EntryRun(entry->d_name, &cue);
    if (pid > 0 && cdimage::RunIsGone(pid)) {
      found = true;
      break;
    }
  }
  ::closedir(d);
  return found;
}

}  // namespace

std::string CdModulePath() {
  std::string exe(PATH_MAX, '\0');
  const ssize_t n = ::readlink("/proc/self/exe", exe.data(), exe.size());
  std::string dir = ".";
  if (n > 0 && static_cast<size_t>(n) < exe.size()) {
    exe.resize(static_cast<size_t>(n));
    const size_t slash = exe.rfind('/');
    if (slash != std::string::npos) dir = exe.substr(0, slash);
  }
  return dir + "/" + RUNWAY_CD_MODULE_DIR + "/" + kRunwayCdModuleFile;
}

void RemoveStaleCdMounts() {
  for (const std::string& base : cdimage::MountBases()) {
    if (!HasStaleEntry(base)) continue;
    // Without the module no mount can have been made by this install.
    if (const RunwayCdModule* module = LoadModule(nullptr)) module->remove_stale_mounts();
    return;
  }
}

CdImages::~CdImages() { Stop(); }

void CdImages::Stop() {
  if (mounts_ != nullptr) module_->stop(mounts_);
  mounts_ = nullptr;
  letters_.clear();
}

bool CdImages::Mount(HostContract* contract, char cd, std::string* error) {
  std::string image;  // the first drive that is an image, for the refusal
  for (const auto& [letter, value] : contract->drives) {
    struct stat st;
    if (::stat(value.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) {
      image = letter;
      break;
    }
  }
  // A CD directory is served in Wine mode, where its label and serial show.
  const bool serve_cd = !contract->wine_prefix.empty() &&
                        (contract->cd_label || contract->cd_serial) &&
                        contract->drives.count(cd) != 0;
  if (image.empty() && !serve_cd) return true;

  std::string why;
  module_ = LoadModule(&why);
  if (module_ == nullptr) {
    const std::string cause =
        "runway's module, which cannot be loaded (" + why + "); nothing was changed. ";
    if (!image.empty()) {
      const std::string var = "RUNWAY_DRIVE_" + image;
      *error = var + ": " + contract->drives[image[0]] +
               " is a CD image, and runway reads images through " + cause +
               "Reinstall runway, or mount the image yourself and set " + var +
               " to that directory";
    } else {
      *error = "RUNWAY_CD_LABEL and RUNWAY_CD_SERIAL are shown to Wine through " + cause +
               "Reinstall runway, or put the label in the CD directory's own .windows-label "
               "(and the serial in .windows-serial) instead";
    }
    return false;
  }

  std::vector<RunwayCdDrive> drives;
  for (const auto& [letter, value] : contract->drives) drives.push_back({letter, value.c_str()});
  RunwayCdRequest request{};
  request.drives = drives.data();
  request.drive_count = drives.size();
  request.label_files = !contract->wine_prefix.empty();
  request.cd_letter = serve_cd ? cd : '\0';
  request.cd_label = contract->cd_label ? contract->cd_label->c_str() : nullptr;
  request.cd_serial = contract->cd_serial ? contract->cd_serial->c_str() : nullptr;
  mounts_ = module_->mount(&request);
  if (mounts_ == nullptr) {
    *error = "CD images: out of memory; nothing was changed";
    return false;
  }
  if (const char* refused = module_->error(mounts_); refused[0] != '\0') {
    *error = refused;
    Stop();
    return false;
  }
  for (auto& [letter, value] : contract->drives) {
    if (const char* point = module_->mount_point(mounts_, letter)) {
      value = point;
      letters_ += letter;
    }
  }
  return true;
}

}  // namespace host::entry
