#define FUSE_USE_VERSION 312
#include "host/cdimage/cd_mount.h"

#include <fcntl.h>
#include <fuse_lowlevel.h>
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
#include <mutex>
#include <sstream>
#include <vector>

#include "host/cdimage/cd_runs.h"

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
  struct fuse_session* session = nullptr;
  // Each file's run of reads in order: where it began, and how far its
  // bytes are answered or in the kernel's cache (or being put there).
  struct Run {
    uint64_t start = 0;
    uint64_t front = 0;
  };
  std::mutex runs_lock;
  std::map<uint32_t, Run> runs;
  std::atomic<unsigned> storing{0};  // threads putting pieces into the cache
};

namespace {

// Inode numbers: node N is N + 1 (the root, node 0, is FUSE's root inode
// 1), the root's extra files from kExtraIno on, as nodes are added while
// directories are read. The disc never changes, so the kernel keeps names,
// attributes and data for as long as it likes.
constexpr double kForever = 86400 * 365;
constexpr fuse_ino_t kExtraIno = 0xffffff00;

// The largest read the kernel asks for. A reply is spliced from the image
// file through a pipe, which an unprivileged process may grow to 1 MiB:
// a reply of 1 MiB and its header would not fit, and would be copied.
constexpr unsigned kMaxRead = 512 << 10;

// A file read in order is put into the kernel's cache ahead of its reader,
// as far ahead as it has read in order (at least kFirstAhead, at most
// kMostAhead), by the threads that answer its reads: the reader then copies
// from the cache while the next pieces go in, where each read that finds
// nothing cached would wait for a round trip through this process.
constexpr uint64_t kFirstAhead = 1 << 20;
constexpr uint64_t kMostAhead = 64 << 20;

// Putting a piece into the cache waits for pages that the kernel's own
// read-ahead holds until a read request of its is answered, and only a
// thread that is not putting pieces in answers it: were all the loop's
// threads putting pieces in, the mount would stop. So at most kStorers
// threads put pieces in at once, of the loop's kThreads. Eight are as fast
// as no bound; two were much slower for 2352-byte sectors, whose pieces the
// storing threads copy.
constexpr unsigned kStorers = 8;
constexpr unsigned kThreads = 12;
static_assert(kStorers < kThreads);

CdMount::State& StateOf(fuse_req_t req) {
  return *static_cast<CdMount::State*>(fuse_req_userdata(req));
}

size_t NodeCount(const CdMount::State& s) {
  return std::min<size_t>(s.image->nodes().size(), kExtraIno - 1);
}

// -1 when `name` is none of the root's extra files.
int ExtraIndex(const CdMount::State& s, const char* name) {
  for (size_t i = 0; i < s.extra.size(); ++i) {
    if (s.extra[i].name == name) return static_cast<int>(i);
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
  st->st_ino = kExtraIno + i;
  st->st_mode = S_IFREG | 0444;
  st->st_nlink = 1;
  st->st_size = static_cast<off_t>(s.extra[i].content.size());
  st->st_uid = ::getuid();
  st->st_gid = ::getgid();
  st->st_mtim = st->st_atim = st->st_ctim = s.time;
}

// The attributes of inode `ino`; false when there is none.
bool FillInode(const CdMount::State& s, fuse_ino_t ino, struct stat* st) {
  if (ino == 0) return false;
  if (ino - 1 < NodeCount(s)) {
    FillNode(s, static_cast<uint32_t>(ino - 1), st);
  } else if (ino >= kExtraIno && ino - kExtraIno < s.extra.size()) {
    FillExtra(s, ino - kExtraIno, st);
  } else {
    return false;
  }
  return true;
}

// The directory node of inode `ino`, its children read, or -errno.
long DirectoryOf(const CdMount::State& s, fuse_ino_t ino) {
  struct stat st;
  if (!FillInode(s, ino, &st)) return -ENOENT;
  if (ino - 1 >= NodeCount(s) || !s.image->nodes()[ino - 1].directory) return -ENOTDIR;
  const uint32_t dir = static_cast<uint32_t>(ino - 1);
  s.image->Children(dir);
  if (s.image->nodes()[dir].unreadable) return -EIO;
  return static_cast<long>(dir);
}

struct fuse_entry_param Entry(const CdMount::State& s, fuse_ino_t ino) {
  struct fuse_entry_param e {};
  e.ino = ino;
  e.attr_timeout = e.entry_timeout = kForever;
  if (ino != 0) FillInode(s, ino, &e.attr);
  return e;
}

void OnInit(void*, struct fuse_conn_info* conn) {
  // Listings bring the entries' attributes along (readdirplus) while the
  // lister looks at them (as `ls -l` and Wine's directory reads do), and
  // only their names when it does not: the kernel's choice, which is
  // libfuse's default.
  //
  // Files' bytes go from the image file into the kernel's reply without a
  // copy through this process.
  if ((conn->capable & FUSE_CAP_SPLICE_WRITE) != 0) conn->want |= FUSE_CAP_SPLICE_WRITE;
  conn->max_read = kMaxRead;
}

void OnLookup(fuse_req_t req, fuse_ino_t parent, const char* name) {
  const CdMount::State& s = StateOf(req);
  const long dir = DirectoryOf(s, parent);
  if (dir < 0) {
    fuse_reply_err(req, static_cast<int>(-dir));
    return;
  }
  fuse_ino_t ino = 0;  // a name that is not there, remembered as such
  const int extra = dir == 0 ? ExtraIndex(s, name) : -1;
  if (extra >= 0) {
    ino = kExtraIno + static_cast<size_t>(extra);
  } else if (const int child = s.image->Child(static_cast<uint32_t>(dir), name); child >= 0) {
    ino = static_cast<fuse_ino_t>(child) + 1;
  }
  const struct fuse_entry_param e = Entry(s, ino);
  fuse_reply_entry(req, &e);
}

void OnGetattr(fuse_req_t req, fuse_ino_t ino, struct fuse_file_info*) {
  struct stat st;
  if (!FillInode(StateOf(req), ino, &st)) {
    fuse_reply_err(req, ENOENT);
    return;
  }
  fuse_reply_attr(req, &st, kForever);
}

void OnOpendir(fuse_req_t req, fuse_ino_t ino, struct fuse_file_info* fi) {
  const long dir = DirectoryOf(StateOf(req), ino);
  if (dir < 0) {
    fuse_reply_err(req, static_cast<int>(-dir));
    return;
  }
  fi->cache_readdir = 1;
  fi->keep_cache = 1;
  fuse_reply_open(req, fi);
}

// Entries by position: ".", "..", the root's extra files, the children.
void Readdir(fuse_req_t req, fuse_ino_t ino, size_t size, off_t offset, bool plus) {
  const CdMount::State& s = StateOf(req);
  const long dir = DirectoryOf(s, ino);
  if (dir < 0) {
    fuse_reply_err(req, static_cast<int>(-dir));
    return;
  }
  const Node& node = s.image->nodes()[static_cast<size_t>(dir)];
  const std::vector<uint32_t>& children = s.image->Children(static_cast<uint32_t>(dir));
  const size_t extras = dir == 0 ? s.extra.size() : 0;
  const size_t total = 2 + extras + children.size();
  std::vector<char> buf(size);
  size_t used = 0;
  for (size_t i = static_cast<size_t>(std::max<off_t>(offset, 0)); i < total; ++i) {
    fuse_ino_t entry_ino;
    const char* name;
    if (i < 2) {
      entry_ino = i == 0 ? ino : node.parent + 1;
      name = i == 0 ? "." : "..";
    } else if (i < 2 + extras) {
      entry_ino = kExtraIno + (i - 2);
      name = s.extra[i - 2].name.c_str();
    } else {
      const uint32_t child = children[i - 2 - extras];
      entry_ino = child + 1;
      name = s.image->nodes()[child].name.c_str();
    }
    const off_t next = static_cast<off_t>(i + 1);
    size_t n;
    if (plus) {
      const struct fuse_entry_param e = Entry(s, entry_ino);
      n = fuse_add_direntry_plus(req, buf.data() + used, size - used, name, &e, next);
    } else {
      struct stat st;
      FillInode(s, entry_ino, &st);
      n = fuse_add_direntry(req, buf.data() + used, size - used, name, &st, next);
    }
    if (n > size - used) break;
    used += n;
  }
  fuse_reply_buf(req, buf.data(), used);
}

void OnReaddir(fuse_req_t req, fuse_ino_t ino, size_t size, off_t offset, struct fuse_file_info*) {
  Readdir(req, ino, size, offset, false);
}

void OnReaddirplus(fuse_req_t req, fuse_ino_t ino, size_t size, off_t offset,
                   struct fuse_file_info*) {
  Readdir(req, ino, size, offset, true);
}

void OnOpen(fuse_req_t req, fuse_ino_t ino, struct fuse_file_info* fi) {
  const CdMount::State& s = StateOf(req);
  struct stat st;
  if (!FillInode(s, ino, &st)) {
    fuse_reply_err(req, ENOENT);
  } else if ((fi->flags & O_ACCMODE) != O_RDONLY) {
    fuse_reply_err(req, EROFS);
  } else if (S_ISDIR(st.st_mode)) {
    fuse_reply_err(req, EISDIR);
  } else if (ino - 1 < NodeCount(s) && s.image->nodes()[ino - 1].unreadable) {
    fuse_reply_err(req, EIO);  // its bytes are not in the image
  } else {
    fi->keep_cache = 1;
    fuse_reply_open(req, fi);
  }
}

// Bytes [from, from + n) of file `node` into `data`: the image's own
// descriptor when the bytes lie in it as they are, else read into `buf`.
bool FileBytes(const CdMount::State& s, uint32_t node, uint64_t from, size_t n,
               std::vector<char>* buf, struct fuse_bufvec* data) {
  *data = FUSE_BUFVEC_INIT(n);
  int fd = -1;
  uint64_t start = 0;
  if (s.image->Extent(node, &fd, &start)) {
    data->buf[0].flags = static_cast<fuse_buf_flags>(FUSE_BUF_IS_FD | FUSE_BUF_FD_SEEK);
    data->buf[0].fd = fd;
    data->buf[0].pos = static_cast<off_t>(start + from);
    return true;
  }
  buf->resize(n);
  const long got = s.image->Read(node, from, n, buf->data());
  if (got < 0) return false;
  data->buf[0].size = static_cast<size_t>(got);
  data->buf[0].mem = buf->data();
  return true;
}

// After a read of [offset, end) of file `node`: when it continues the
// file's run, the next pieces go into the kernel's cache.
void StoreAhead(CdMount::State& s, fuse_ino_t ino, uint32_t node, uint64_t offset, uint64_t end) {
  const uint64_t file_size = s.image->nodes()[node].size;
  thread_local std::vector<char> buf;
  struct Storer {
    std::atomic<unsigned>& count;
    const bool admitted = count.fetch_add(1) < kStorers;
    ~Storer() { --count; }
  } storer{s.storing};
  for (;;) {
    uint64_t from, n;
    {
      const std::lock_guard<std::mutex> hold(s.runs_lock);
      CdMount::State::Run& run = s.runs[node];
      // The kernel asks for a large read in several requests at once, which
      // may come here in any order: within two of them of the run counts.
      const uint64_t slack = 2 * kMaxRead;
      if (offset + slack < run.start || offset > run.front + slack) {
        run = {offset, end};  // a new run: the next read in order goes ahead
        return;
      }
      run.start = std::min(run.start, offset);
      run.front = std::max(run.front, end);
      // Left to the next read when enough threads are at it.
      if (!storer.admitted) return;
      const uint64_t ahead = std::clamp(end - run.start, kFirstAhead, kMostAhead);
      const uint64_t target = std::min(file_size, end + ahead);
      if (run.front >= target) return;
      from = run.front;
      n = std::min<uint64_t>(target - from, kMaxRead);
      run.front = from + n;
    }
    struct fuse_bufvec data;
    if (!FileBytes(s, node, from, static_cast<size_t>(n), &buf, &data) ||
        fuse_lowlevel_notify_store(s.session, ino, static_cast<off_t>(from), &data,
                                   FUSE_BUF_SPLICE_MOVE) != 0) {
      // Left to the reader's own requests.
      const std::lock_guard<std::mutex> hold(s.runs_lock);
      s.runs[node].front = std::min(s.runs[node].front, from);
      return;
    }
  }
}

void OnRead(fuse_req_t req, fuse_ino_t ino, size_t size, off_t offset, struct fuse_file_info*) {
  CdMount::State& s = StateOf(req);
  const size_t index = ino - 1;
  const uint64_t at = static_cast<uint64_t>(offset);
  if (index >= NodeCount(s)) {
    const std::string& content = s.extra[ino - kExtraIno].content;
    const size_t from = std::min<size_t>(at, content.size());
    fuse_reply_buf(req, content.data() + from, std::min(size, content.size() - from));
    return;
  }
  const uint32_t node = static_cast<uint32_t>(index);
  const uint64_t file_size = s.image->nodes()[node].size;
  size = static_cast<size_t>(std::min<uint64_t>(size, at < file_size ? file_size - at : 0));
  thread_local std::vector<char> buf;
  struct fuse_bufvec data;
  if (!FileBytes(s, node, at, size, &buf, &data)) {
    fuse_reply_err(req, EIO);
    return;
  }
  fuse_reply_data(req, &data, FUSE_BUF_SPLICE_MOVE);
  if (size > 0) StoreAhead(s, ino, node, at, at + size);
}

void OnStatfs(fuse_req_t req, fuse_ino_t) {
  struct statvfs st {};
  st.f_bsize = st.f_frsize = 2048;
  st.f_namemax = 255;
  st.f_flag = ST_RDONLY;
  fuse_reply_statfs(req, &st);
}

const struct fuse_lowlevel_ops kOperations = [] {
  struct fuse_lowlevel_ops ops {};
  ops.init = OnInit;
  ops.lookup = OnLookup;
  ops.getattr = OnGetattr;
  ops.opendir = OnOpendir;
  ops.readdir = OnReaddir;
  ops.readdirplus = OnReaddirplus;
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
  const uid_t uid = ::getuid();
  for (const std::string& base : MountBases()) {
    struct stat st;
    if (::lstat(base.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != uid) continue;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(base, ec), end; !ec && it != end;
         it.increment(ec)) {
      bool cue = false;
      const long pid = EntryRun(it->path().filename().string(), &cue);
      if (pid <= 0 || !RunIsGone(pid)) continue;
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
  const std::string options = std::string("ro,default_permissions,auto_unmount,max_read=") +
                              std::to_string(kMaxRead) + ",fsname=" + kFsName +
                              ",subtype=" + kFsName;
  std::vector<std::string> words = {"runway", "-o", options};
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  struct fuse_args args = FUSE_ARGS_INIT(static_cast<int>(argv.size()), argv.data());
  mount->session_ = fuse_session_new(&args, &kOperations, sizeof kOperations, &s);
  fuse_opt_free_args(&args);
  if (mount->session_ == nullptr) {
    *error = "FUSE refused the file system for " + mount_point;
    return nullptr;
  }
  const std::vector<int> before = OpenDescriptors();
  const int mounted = fuse_session_mount(mount->session_, mount_point.c_str());
  CloseOnExecSince(before);
  if (mounted != 0) {
    fuse_session_destroy(mount->session_);
    mount->session_ = nullptr;
    *error = "FUSE could not mount the image at " + mount_point;
    return nullptr;
  }
  mount->mount_point_ = mount_point;
  struct fuse_session* se = mount->session_;
  s.session = se;
  State* state = mount->state_.get();
  mount->thread_ = std::thread([se, state] {
    // The run's signals are the main thread's to note; the loop's own
    // threads, started from this one, inherit the mask.
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, nullptr);
    struct fuse_loop_config* config = fuse_loop_cfg_create();
    fuse_loop_cfg_set_max_threads(config, kThreads);
    fuse_session_loop_mt(se, config);
    fuse_loop_cfg_destroy(config);
    state->done = true;
  });
  return mount;
}

CdMount::~CdMount() { Stop(); }

void CdMount::Stop() {
  if (session_ == nullptr) return;
  fuse_session_exit(session_);
  // Unmounted while the thread still serves, lazily, as a product may still
  // hold a file of the disc: with no user left the kernel ends the
  // connection, and the thread's wait for the next request returns.
  LazyUnmount(mount_point_);
  for (int i = 0; i < 200 && !state_->done; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (state_->done) {
    thread_.join();
    fuse_session_unmount(session_);
    fuse_session_destroy(session_);
  } else {
    // A process still holds a file of the disc: the thread serves it until
    // this process ends.
    thread_.detach();
    static_cast<void>(state_.release());
  }
  session_ = nullptr;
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
