#define FUSE_USE_VERSION 31
#include "host/cdimage/cd_mount.h"

#include <fcntl.h>
#include <fuse.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

extern char** environ;

namespace host::cdimage {

namespace {

constexpr char kFsName[] = "runway-cd";

struct Synthetic {
  std::string name;
  std::string content;
};

}  // namespace

struct CdMount::State {
  std::unique_ptr<CdImage> image;
  std::vector<Synthetic> extra;  // in the root
  struct timespec time {};
  std::atomic<bool> done{false};
};

namespace {

CdMount::State* Current() { return static_cast<CdMount::State*>(fuse_get_context()->private_data); }

// -1 when `path` is none of the root's extra files.
int ExtraIndex(const CdMount::State& s, const char* path) {
  if (path[0] != '/') return -1;
  for (size_t i = 0; i < s.extra.size(); ++i) {
    if (s.extra[i].name == path + 1) return static_cast<int>(i);
  }
  return -1;
}

void FillNode(const CdMount::State& s, uint32_t index, struct stat* st) {
  const Node& node = s.image->nodes()[index];
  *st = {};
  st->st_ino = index + 1;
  // As Linux shows a disc without Rock Ridge: everything readable and
  // executable, nothing writable.
  st->st_mode = node.directory ? (S_IFDIR | 0555) : (S_IFREG | 0555);
  st->st_nlink = node.directory ? 2 : 1;
  st->st_size = static_cast<off_t>(node.size);
  st->st_blksize = 2048;
  st->st_blocks = static_cast<blkcnt_t>((node.size + 511) / 512);
  st->st_uid = ::getuid();
  st->st_gid = ::getgid();
  st->st_mtim = st->st_atim = st->st_ctim = s.time;
}

void FillExtra(const CdMount::State& s, size_t i, struct stat* st) {
  *st = {};
  st->st_ino = s.image->nodes().size() + 1 + i;
  st->st_mode = S_IFREG | 0444;
  st->st_nlink = 1;
  st->st_size = static_cast<off_t>(s.extra[i].content.size());
  st->st_uid = ::getuid();
  st->st_gid = ::getgid();
  st->st_mtim = st->st_atim = st->st_ctim = s.time;
}

void* OnInit(struct fuse_conn_info* conn, struct fuse_config* cfg) {
  // A listing brings every entry's attributes along, so that a stat of each
  // (as `ls -l` and Wine's directory reads do) asks nothing more.
  conn->want &= ~FUSE_CAP_READDIRPLUS_AUTO;
  // Large reads: a file is read in the biggest pieces the kernel allows.
  conn->max_readahead = std::max(conn->max_readahead, 1u << 20);
  // The disc never changes: the kernel may keep what it learned.
  cfg->kernel_cache = 1;
  cfg->use_ino = 1;
  cfg->entry_timeout = cfg->attr_timeout = cfg->negative_timeout = 86400;
  return fuse_get_context()->private_data;
}

int OnGetattr(const char* path, struct stat* st, struct fuse_file_info*) {
  const CdMount::State& s = *Current();
  const int extra = ExtraIndex(s, path);
  if (extra >= 0) {
    FillExtra(s, static_cast<size_t>(extra), st);
    return 0;
  }
  const int node = s.image->Find(path);
  if (node < 0) return -ENOENT;
  FillNode(s, static_cast<uint32_t>(node), st);
  return 0;
}

int OnReaddir(const char* path, void* buf, fuse_fill_dir_t filler, off_t, struct fuse_file_info*,
              enum fuse_readdir_flags) {
  const CdMount::State& s = *Current();
  const int dir = s.image->Find(path);
  if (dir < 0) return -ENOENT;
  const Node& node = s.image->nodes()[static_cast<size_t>(dir)];
  if (!node.directory) return -ENOTDIR;
  struct stat st;
  FillNode(s, static_cast<uint32_t>(dir), &st);
  filler(buf, ".", &st, 0, FUSE_FILL_DIR_PLUS);
  FillNode(s, node.parent, &st);
  filler(buf, "..", &st, 0, FUSE_FILL_DIR_PLUS);
  if (dir == 0) {
    for (size_t i = 0; i < s.extra.size(); ++i) {
      FillExtra(s, i, &st);
      filler(buf, s.extra[i].name.c_str(), &st, 0, FUSE_FILL_DIR_PLUS);
    }
  }
  for (uint32_t child : node.children) {
    FillNode(s, child, &st);
    if (filler(buf, s.image->nodes()[child].name.c_str(), &st, 0, FUSE_FILL_DIR_PLUS) != 0) break;
  }
  return 0;
}

// A file handle: the node's index, or an extra file's index after the nodes.
int OnOpen(const char* path, struct fuse_file_info* fi) {
  if ((fi->flags & O_ACCMODE) != O_RDONLY) return -EROFS;
  const CdMount::State& s = *Current();
  const int extra = ExtraIndex(s, path);
  if (extra >= 0) {
    fi->fh = s.image->nodes().size() + static_cast<size_t>(extra);
  } else {
    const int node = s.image->Find(path);
    if (node < 0) return -ENOENT;
    if (s.image->nodes()[static_cast<size_t>(node)].directory) return -EISDIR;
    fi->fh = static_cast<uint64_t>(node);
  }
  fi->keep_cache = 1;
  return 0;
}

int OnRead(const char*, char* buf, size_t size, off_t offset, struct fuse_file_info* fi) {
  CdMount::State& s = *Current();
  const size_t count = s.image->nodes().size();
  if (fi->fh >= count) {
    const std::string& content = s.extra[fi->fh - count].content;
    if (static_cast<size_t>(offset) >= content.size()) return 0;
    const size_t n = std::min(size, content.size() - static_cast<size_t>(offset));
    std::memcpy(buf, content.data() + offset, n);
    return static_cast<int>(n);
  }
  const long n =
      s.image->Read(static_cast<uint32_t>(fi->fh), static_cast<uint64_t>(offset), size, buf);
  return n < 0 ? -EIO : static_cast<int>(n);
}

int OnStatfs(const char*, struct statvfs* st) {
  *st = {};
  st->f_bsize = st->f_frsize = 2048;
  st->f_namemax = 255;
  st->f_flag = ST_RDONLY;
  return 0;
}

const struct fuse_operations kOperations = [] {
  struct fuse_operations ops {};
  ops.init = OnInit;
  ops.getattr = OnGetattr;
  ops.readdir = OnReaddir;
  ops.open = OnOpen;
  ops.read = OnRead;
  ops.statfs = OnStatfs;
  return ops;
}();

bool Executable(const std::string& path) { return ::access(path.c_str(), X_OK) == 0; }

std::string OnPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    const std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + program;
    if (Executable(candidate)) return candidate;
  }
  return "";
}

// Is `path` a mount point of this file system, by /proc/self/mountinfo?
bool Mounted(const std::string& path) {
  std::ifstream in("/proc/self/mountinfo");
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string id, parent, dev, root, point;
    fields >> id >> parent >> dev >> root >> point;
    // Mount points escape space, tab, newline and backslash in octal.
    std::string unescaped;
    for (size_t i = 0; i < point.size(); ++i) {
      if (point[i] == '\\' && i + 3 < point.size()) {
        unescaped += static_cast<char>(std::stoi(point.substr(i + 1, 3), nullptr, 8));
        i += 3;
      } else {
        unescaped += point[i];
      }
    }
    if (unescaped == path &&
        line.find(std::string(" - fuse.") + kFsName + " ") != std::string::npos)
      return true;
  }
  return false;
}

void LazyUnmount(const std::string& path) {
  if (::geteuid() == 0) {
    ::umount2(path.c_str(), MNT_DETACH);
    return;
  }
  const std::string program = OnPath("fusermount3");
  if (program.empty()) return;
  std::vector<std::string> words = {program, "-u", "-q", "-z", "--", path};
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

// Ends the kernel's connection to a mount whose server is gone or ending,
// so that whatever waits on it returns at once.
void AbortConnection(dev_t dev) {
  const std::string abort = "/sys/fs/fuse/connections/" + std::to_string(minor(dev)) + "/abort";
  const int fd = ::open(abort.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return;
  const ssize_t n = ::write(fd, "1", 1);
  static_cast<void>(n);
  ::close(fd);
}

// A label file's text, without the line end; false when there is none.
bool ReadSmallFile(const std::string& path, std::string* text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::getline(in, *text);
  while (!text->empty() && (text->back() == '\r' || text->back() == ' ')) text->pop_back();
  return true;
}

std::string Hex8(uint32_t value) {
  char text[9];
  std::snprintf(text, sizeof text, "%08x", value);
  return text;
}

}  // namespace

std::string FuseProblem() {
  const int fd = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    return std::string("/dev/fuse cannot be opened (") + std::strerror(errno) + ")";
  }
  ::close(fd);
  if (OnPath("fusermount3").empty()) return "fusermount3 is not on PATH (Debian's fuse3 package)";
  return "";
}

std::string MountBase(std::string* error) {
  const uid_t uid = ::getuid();
  std::string base;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  struct stat st;
  if (runtime != nullptr && runtime[0] == '/' && ::lstat(runtime, &st) == 0 &&
      S_ISDIR(st.st_mode) && st.st_uid == uid && (st.st_mode & 077) == 0) {
    base = std::string(runtime) + "/runway-cd";
  } else {
    base = "/tmp/runway-cd-" + std::to_string(uid);
  }
  if (::mkdir(base.c_str(), 0700) != 0 && errno != EEXIST) {
    *error = "cannot make " + base + ": " + std::strerror(errno);
    return "";
  }
  if (::lstat(base.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != uid ||
      (st.st_mode & 077) != 0) {
    *error = base + " is not a private directory of this user (a directory of yours, mode 0700)";
    return "";
  }
  return base;
}

void RemoveStaleMounts() {
  std::string error;
  // The base is looked for, not made: a start without images makes nothing.
  const uid_t uid = ::getuid();
  std::vector<std::string> bases = {"/tmp/runway-cd-" + std::to_string(uid)};
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && runtime[0] == '/')
    bases.push_back(std::string(runtime) + "/runway-cd");
  for (const std::string& base : bases) {
    struct stat st;
    if (::lstat(base.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != uid) continue;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(base, ec), end; !ec && it != end;
         it.increment(ec)) {
      const std::string name = it->path().filename().string();
      // PID-LETTER, as MountImages names them, and PID-LETTER.cue.
      const size_t dash = name.find('-');
      const bool cue = name.size() == dash + 6 && name.compare(dash + 2, 4, ".cue") == 0;
      if (dash == std::string::npos || dash == 0 || (name.size() != dash + 2 && !cue)) continue;
      char* stop = nullptr;
      const long pid = std::strtol(name.c_str(), &stop, 10);
      if (stop != name.c_str() + dash || pid <= 0) continue;
      if (pid != ::getpid() && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM))
        continue;
      const std::string point = it->path().string();
      if (cue) {
        std::filesystem::remove_all(it->path(), ec);
        ec.clear();
        continue;
      }
      if (Mounted(point)) {
        struct stat mst;
        if (::stat(point.c_str(), &mst) == 0) AbortConnection(mst.st_dev);
        LazyUnmount(point);
      }
      ::rmdir(point.c_str());
    }
  }
}

std::unique_ptr<CdMount> CdMount::Start(std::unique_ptr<CdImage> image,
                                        const std::string& mount_point, LabelFiles labels,
                                        std::string* error) {
  std::unique_ptr<CdMount> mount(new CdMount);
  mount->state_ = std::make_unique<State>();
  State& s = *mount->state_;
  s.image = std::move(image);
  if (labels.shown) {
    s.extra.push_back({".windows-label", labels.label});
    if (!labels.serial.empty()) s.extra.push_back({".windows-serial", labels.serial});
  }
  ::clock_gettime(CLOCK_REALTIME, &s.time);
  // auto_unmount: fusermount3 stays to unmount should this process die
  // without its chance to (a signal's default action, kill -9).
  const std::string options =
      std::string("ro,default_permissions,auto_unmount,fsname=") + kFsName + ",subtype=" + kFsName;
  std::vector<std::string> words = {"runway", "-o", options};
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  struct fuse_args args = FUSE_ARGS_INIT(static_cast<int>(argv.size()), argv.data());
  mount->fuse_ = fuse_new(&args, &kOperations, sizeof kOperations, &s);
  fuse_opt_free_args(&args);
  if (mount->fuse_ == nullptr) {
    *error = "FUSE refused the file system for " + mount_point;
    return nullptr;
  }
  if (fuse_mount(mount->fuse_, mount_point.c_str()) != 0) {
    fuse_destroy(mount->fuse_);
    mount->fuse_ = nullptr;
    *error = "FUSE could not mount the image at " + mount_point;
    return nullptr;
  }
  mount->mount_point_ = mount_point;
  struct fuse* f = mount->fuse_;
  State* state = mount->state_.get();
  mount->thread_ = std::thread([f, state] {
    // The run's signals are the main thread's to note.
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, nullptr);
    fuse_loop(f);
    state->done = true;
  });
  return mount;
}

CdMount::~CdMount() { Stop(); }

void CdMount::Stop() {
  if (fuse_ == nullptr) return;
  fuse_exit(fuse_);
  // Unmounted while the thread still serves, lazily, as a product may still
  // hold a file of the disc: with no user left the kernel ends the
  // connection, and the thread's wait for the next request returns.
  LazyUnmount(mount_point_);
  for (int i = 0; i < 200 && !state_->done; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (state_->done) {
    thread_.join();
    fuse_unmount(fuse_);
    fuse_destroy(fuse_);
  } else {
    // A process still holds a file of the disc: the thread serves it until
    // this process ends.
    thread_.detach();
    static_cast<void>(state_.release());
  }
  fuse_ = nullptr;
  ::rmdir(mount_point_.c_str());
  std::error_code ec;
  std::filesystem::remove_all(mount_point_ + ".cue", ec);
}

namespace {

// Where a CUE sheet's links go: PID-LETTER.cue in the mount directory.
std::string CueScratch(char letter, std::string* error) {
  const std::string base = MountBase(error);
  if (base.empty()) return "";
  return base + "/" + std::to_string(::getpid()) + "-" + letter + ".cue";
}

}  // namespace

bool MountCdDirectory(std::map<char, std::string>* drives, char letter,
                      const std::optional<std::string>& label,
                      const std::optional<std::string>& serial,
                      std::map<char, std::unique_ptr<CdMount>>* mounts, std::string* error) {
  auto found = drives->find(letter);
  if (found == drives->end() || mounts->count(letter) != 0) return true;
  const std::string dir = found->second;
  LabelFiles labels;
  labels.shown = true;
  std::string own;
  labels.label = label ? *label : "";
  if (!label && ReadSmallFile(dir + "/.windows-label", &own)) labels.label = own;
  uint32_t number = 0;
  if (serial) {
    char* end = nullptr;
    const unsigned long value = std::strtoul(serial->c_str(), &end, 16);
    if (serial->empty() || serial->size() > 8 || *end != '\0' || value > 0xffffffffUL) {
      *error = "RUNWAY_CD_SERIAL: " + *serial +
               " is not a volume serial number (one to eight hex digits, for example "
               "1A2B3C4D); nothing was changed";
      return false;
    }
    number = static_cast<uint32_t>(value);
    labels.serial = Hex8(number);
  } else if (ReadSmallFile(dir + "/.windows-serial", &own)) {
    labels.serial = own;
  }
  const std::string problem = FuseProblem();
  if (!problem.empty()) {
    *error = std::string("RUNWAY_CD_LABEL and RUNWAY_CD_SERIAL are shown to Wine through FUSE, ") +
             "which is not available here: " + problem +
             "; nothing was changed. Put the label in the CD directory's own .windows-label "
             "(and the serial in .windows-serial) instead";
    return false;
  }
  std::unique_ptr<CdImage> tree = CdImage::FromDirectory(dir, labels.label, number, error);
  if (!tree) return false;
  const std::string base = MountBase(error);
  if (base.empty()) return false;
  const std::string point = base + "/" + std::to_string(::getpid()) + "-" + letter;
  if (::mkdir(point.c_str(), 0700) != 0 && errno != EEXIST) {
    *error = "cannot make " + point + ": " + std::strerror(errno);
    return false;
  }
  std::unique_ptr<CdMount> mount = CdMount::Start(std::move(tree), point, labels, error);
  if (!mount) {
    ::rmdir(point.c_str());
    return false;
  }
  (*mounts)[letter] = std::move(mount);
  (*drives)[letter] = point;
  return true;
}

bool MountImages(std::map<char, std::string>* drives, bool label_files,
                 std::map<char, std::unique_ptr<CdMount>>* mounts, std::string* error) {
  std::map<char, std::unique_ptr<CdImage>> images;
  for (const auto& [letter, value] : *drives) {
    struct stat st;
    if (::stat(value.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) continue;
    const std::string var = std::string("RUNWAY_DRIVE_") + letter;
    std::string why;
    std::unique_ptr<CdImage> image = CdImage::Open(value, CueScratch(letter, &why), &why);
    if (!image) {
      std::error_code ec;
      for (const auto& [made, unused] : *drives) {
        std::string ignored;
        std::filesystem::remove_all(CueScratch(made, &ignored), ec);
      }
      *error = var + ": " + why + "; nothing was changed";
      return false;
    }
    images[letter] = std::move(image);
  }
  if (images.empty()) return true;
  const char first = images.begin()->first;
  const std::string problem = FuseProblem();
  if (!problem.empty()) {
    const std::string image_path = (*drives)[first];
    *error = std::string("RUNWAY_DRIVE_") + first + ": " + image_path +
             " is a CD image, and runway serves images through FUSE, which is not available "
             "here: " +
             problem +
             "; nothing was changed. Mount the image yourself (for example \"sudo mount -o "
             "loop,ro " +
             image_path + " /mnt/cd\") and set RUNWAY_DRIVE_" + first + " to that directory";
    return false;
  }
  const std::string base = MountBase(error);
  if (base.empty()) return false;
  for (auto& [letter, image] : images) {
    const std::string point = base + "/" + std::to_string(::getpid()) + "-" + letter;
    if (::mkdir(point.c_str(), 0700) != 0 && errno != EEXIST) {
      *error = "cannot make " + point + ": " + std::strerror(errno);
      mounts->clear();
      return false;
    }
    LabelFiles labels;
    labels.shown = label_files;
    labels.label = image->label();
    labels.serial = Hex8(image->serial());
    std::unique_ptr<CdMount> mount = CdMount::Start(std::move(image), point, labels, error);
    if (!mount) {
      ::rmdir(point.c_str());
      mounts->clear();
      return false;
    }
    (*mounts)[letter] = std::move(mount);
    (*drives)[letter] = point;
  }
  return true;
}

}  // namespace host::cdimage
