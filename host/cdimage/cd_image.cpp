#include "host/cdimage/cd_image.h"

#include <cdio/cdio.h>
#include <cdio/iso9660.h>
#include <cdio/logging.h>
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

namespace host::cdimage {

namespace {

constexpr uint32_t kSector = ISO_BLOCKSIZE;

// libcdio reports what it dislikes through its log; the last warning or
// error of an open is kept to say why an image was refused.
std::string g_last_log;

void KeepLog(cdio_log_level_t level, const char message[]) {
  if (level >= CDIO_LOG_WARN && g_last_log.empty()) g_last_log = message;
}

struct LogCapture {
  cdio_log_handler_t previous;
  LogCapture() : previous(cdio_log_set_handler(KeepLog)) { g_last_log.clear(); }
  ~LogCapture() { cdio_log_set_handler(previous); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;
  std::string Why() const {
    std::string why = g_last_log;
    while (!why.empty() && (why.back() == '\n' || why.back() == ' ')) why.pop_back();
    return why.empty() ? "" : " (libcdio: " + why + ")";
  }
};

bool EndsWithNoCase(const std::string& text, const char* tail) {
  const size_t n = std::strlen(tail);
  if (text.size() < n) return false;
  for (size_t i = 0; i < n; ++i) {
    const char c = text[text.size() - n + i];
    if ((c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c) != tail[i]) return false;
  }
  return true;
}

template <typename Stat>
void Collect(CdioList_t* list, std::vector<CdImage::Entry>* entries) {
  for (CdioListNode_t* node = _cdio_list_begin(list); node != nullptr;
       node = _cdio_list_node_next(node)) {
    const auto* st = static_cast<const Stat*>(_cdio_list_node_data(node));
    const std::string name = st->filename;
    if (name == "." || name == ".." || name.empty()) continue;
    entries->push_back(
        {name, st->type == Stat::_STAT_DIR, st->size, static_cast<uint32_t>(st->lsn), st->secsize});
  }
}

// All `size` bytes at `offset` of `fd`; false on an error or the end.
bool PreadAll(int fd, char* out, size_t size, uint64_t offset) {
  while (size > 0) {
    const ssize_t n = ::pread(fd, out, size, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    out += n;
    size -= static_cast<size_t>(n);
    offset += static_cast<uint64_t>(n);
  }
  return true;
}

// An image file of 2048-byte sectors: an ISO image, or a MODE1/2048 track.
// libcdio reads its directories while it is opened; its files' bytes come
// from the image file as they are.
class IsoImage : public CdImage {
 public:
  IsoImage(iso9660_t* iso, int fd) : iso_(iso), fd_(fd) {}
  ~IsoImage() override {
    DropReader();
    if (fd_ >= 0) ::close(fd_);
  }
  IsoImage(const IsoImage&) = delete;
  IsoImage& operator=(const IsoImage&) = delete;

  // Once the whole tree is read, libcdio's handle (and its descriptor) goes.
  void DropReader() {
    if (iso_ != nullptr) iso9660_close(iso_);
    iso_ = nullptr;
  }

  bool Extent(uint32_t node, int* fd, uint64_t* at) const override {
    if (nodes()[node].unreadable) return false;
    *fd = fd_;
    *at = static_cast<uint64_t>(nodes()[node].lsn) * kSector;
    return true;
  }

  bool ReadSectors(uint32_t lsn, uint32_t count, char* out) override {
    return PreadAll(fd_, out, static_cast<size_t>(count) * kSector,
                    static_cast<uint64_t>(lsn) * kSector);
  }

  bool ReadDirectory(const std::string& path, std::vector<Entry>* entries) override {
    if (iso_ == nullptr) return false;
    CdioList_t* list = iso9660_ifs_readdir(iso_, path.c_str());
    if (list == nullptr) return false;
    Collect<iso9660_stat_t>(list, entries);
    iso9660_filelist_free(list);
    return true;
  }

 private:
  iso9660_t* iso_;
  int fd_;
};

// The data track of a CUE sheet. When its sectors lie in the BIN file one
// after another from its start, as libcdio reads them (checked on sectors
// of the disc), many are read at once and their data taken out; else each
// is read through libcdio.
class CueImage : public CdImage {
 public:
  explicit CueImage(CdIo_t* cdio) : cdio_(cdio) {}
  ~CueImage() override {
    if (cdio_ != nullptr) cdio_destroy(cdio_);
    if (fd_ >= 0) ::close(fd_);
  }
  CueImage(const CueImage&) = delete;
  CueImage& operator=(const CueImage&) = delete;

  // Reads the BIN file at `bin` directly when the sectors `check` read the
  // same through it as through libcdio, which is then closed unless
  // `keep_reader` (directories still to be read through it).
  void MapRaw(const std::string& bin, const std::vector<uint32_t>& check, bool keep_reader) {
    const int fd = ::open(bin.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    // Sector sizes and where the data lies in each: Mode 1 and Mode 2
    // form 1 in 2352-byte sectors, Mode 2 in 2336.
    const std::pair<uint32_t, uint32_t> layouts[] = {{2352, 16}, {2352, 24}, {2336, 8}};
    std::vector<char> want(kSector), raw(2352);
    for (const auto& [size, data] : layouts) {
      bool same = true;
      for (const uint32_t lsn : check) {
        same = cdio_read_data_sectors(cdio_, want.data(), lsn, kSector, 1) == DRIVER_OP_SUCCESS &&
               PreadAll(fd, raw.data(), size, static_cast<uint64_t>(lsn) * size) &&
               std::memcmp(raw.data() + data, want.data(), kSector) == 0;
        if (!same) break;
      }
      if (same) {
        fd_ = fd;
        sector_size_ = size;
        data_at_ = data;
        if (!keep_reader) {
          cdio_destroy(cdio_);
          cdio_ = nullptr;
        }
        return;
      }
    }
    ::close(fd);
  }

  bool ReadSectors(uint32_t lsn, uint32_t count, char* out) override {
    if (fd_ < 0) {
      const std::lock_guard<std::mutex> hold(cdio_lock_);
      return cdio_read_data_sectors(cdio_, out, lsn, kSector, count) == DRIVER_OP_SUCCESS;
    }
    // Each sector's data read straight into place, the rest of it into
    // `skip`: one read for a run of sectors.
    constexpr uint32_t kRun = (IOV_MAX - 1) / 2;
    thread_local std::vector<char> skip(2352);
    struct iovec iov[2 * kRun + 1];
    while (count > 0) {
      const uint32_t n = std::min(count, kRun);
      size_t parts = 0;
      for (uint32_t i = 0; i < n; ++i) {
        const size_t before = i == 0 ? data_at_ : sector_size_ - kSector;
        iov[parts++] = {skip.data(), before};
        iov[parts++] = {out + static_cast<size_t>(i) * kSector, kSector};
      }
      const size_t want =
          static_cast<size_t>(n) * sector_size_ - (sector_size_ - kSector - data_at_);
      const ssize_t got = ::preadv(fd_, iov, static_cast<int>(parts),
                                   static_cast<off_t>(static_cast<uint64_t>(lsn) * sector_size_));
      if (got < 0 || static_cast<size_t>(got) != want) return false;
      out += static_cast<size_t>(n) * kSector;
      lsn += n;
      count -= n;
    }
    return true;
  }

  bool ReadDirectory(const std::string& path, std::vector<Entry>* entries) override {
    if (cdio_ == nullptr) return false;
    const std::lock_guard<std::mutex> hold(cdio_lock_);
    CdioList_t* list = iso9660_fs_readdir(cdio_, path.c_str());
    if (list == nullptr) return false;
    Collect<iso9660_stat_t>(list, entries);
    iso9660_filelist_free(list);
    return true;
  }

 private:
  CdIo_t* cdio_;
  std::mutex cdio_lock_;  // libcdio's stream is one position
  int fd_ = -1;
  uint32_t sector_size_ = 0;
  uint32_t data_at_ = 0;
};

// A host directory, walked once when opened.
class DirectoryDisc : public CdImage {
 public:
  bool Walk(const std::string& dir, std::string* error) {
    namespace fs = std::filesystem;
    NodeTable& nodes = mutable_nodes();
    Node root;
    root.directory = true;
    nodes.Append(std::move(root));
    paths_.assign(1, dir);
    for (size_t q = 0; q < nodes.size(); ++q) {
      if (!nodes[q].directory) continue;
      std::error_code ec;
      std::vector<uint32_t> kids;
      for (fs::directory_iterator it(paths_[q], ec), end; !ec && it != end; it.increment(ec)) {
        const bool is_dir = it->is_directory(ec);
        if (!is_dir && !it->is_regular_file(ec)) continue;
        // The root's label files are the mount's own.
        const std::string name = it->path().filename().string();
        if (q == 0 && (name == ".windows-label" || name == ".windows-serial")) continue;
        Node node;
        node.name = it->path().filename().string();
        node.directory = is_dir;
        node.size = is_dir ? 0 : it->file_size(ec);
        node.parent = static_cast<uint32_t>(q);
        kids.push_back(static_cast<uint32_t>(nodes.size()));
        if (!nodes.Append(std::move(node))) {
          *error = "the directory " + dir + " holds too many entries";
          return false;
        }
        paths_.push_back(it->path().string());
      }
      if (ec) {
        *error = "cannot read the directory " + paths_[q] + ": " + ec.message();
        return false;
      }
      std::sort(kids.begin(), kids.end(),
                [&nodes](uint32_t a, uint32_t b) { return nodes[a].name < nodes[b].name; });
      nodes[q].children = std::move(kids);
      nodes.set_read(q);
    }
    return true;
  }

  long Read(uint32_t node, uint64_t offset, size_t size, char* out) override {
    const int fd = ::open(paths_[node].c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    const ssize_t n = ::pread(fd, out, size, static_cast<off_t>(offset));
    ::close(fd);
    return n;
  }
  using CdImage::SetVolume;

 protected:
  bool ReadSectors(uint32_t, uint32_t, char*) override { return false; }
  bool ReadDirectory(const std::string&, std::vector<Entry>*) override { return false; }

 private:
  std::vector<std::string> paths_;  // each node's host path
};

std::string Trimmed(const char* text, size_t n) {
  std::string s(text, strnlen(text, n));
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

}  // namespace

std::unique_ptr<CdImage> CdImage::FromDirectory(const std::string& dir, const std::string& label,
                                                uint32_t serial, std::string* error) {
  auto disc = std::make_unique<DirectoryDisc>();
  if (!disc->Walk(dir, error)) return nullptr;
  disc->SetVolume(label, serial);
  return disc;
}

std::string DosName(std::string_view raw) {
  std::string name(raw.substr(0, raw.find(';')));
  if (!name.empty() && name.back() == '.') name.pop_back();
  for (char& c : name) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return name;
}

// The descriptors open in this process, sorted.
std::vector<int> OpenDescriptors() {
  std::vector<int> fds;
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) return fds;
  const int own = ::dirfd(dir);
  while (const dirent* e = ::readdir(dir)) {
    if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
    const int fd = std::atoi(e->d_name);
    if (fd != own) fds.push_back(fd);
  }
  ::closedir(dir);
  std::sort(fds.begin(), fds.end());
  return fds;
}

void CloseOnExecSince(const std::vector<int>& before) {
  for (const int fd : OpenDescriptors()) {
    if (std::binary_search(before.begin(), before.end(), fd)) continue;
    const int flags = ::fcntl(fd, F_GETFD);
    if (flags >= 0 && (flags & FD_CLOEXEC) == 0) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
  }
}

uint32_t VolumeSerial(const unsigned char* pvd) {
  // Each byte of the serial sums the bytes at its position modulo 4, each
  // with its own carry-free wrap.
  uint8_t sum[4] = {};
  for (size_t i = 0; i < kSector; i += 4) {
    for (size_t j = 0; j < 4; ++j) sum[j] = static_cast<uint8_t>(sum[j] + pvd[i + j]);
  }
  return static_cast<uint32_t>(sum[0]) | static_cast<uint32_t>(sum[1]) << 8 |
         static_cast<uint32_t>(sum[2]) << 16 | static_cast<uint32_t>(sum[3]) << 24;
}

NodeTable::NodeTable() : chunks_(new std::atomic<Entry*>[kChunks]) {}

bool NodeTable::Append(Node node) {
  const size_t i = count_.load(std::memory_order_relaxed);
  if (i >= kChunks << kChunkBits) return false;
  if ((i & ((1 << kChunkBits) - 1)) == 0) {
    owned_.push_back(std::make_unique<Entry[]>(size_t{1} << kChunkBits));
    chunks_[i >> kChunkBits].store(owned_.back().get(), std::memory_order_release);
  }
  Slot(i).node = std::move(node);
  count_.store(i + 1, std::memory_order_release);
  return true;
}

const std::vector<uint32_t>& CdImage::Children(uint32_t dir) {
  if (!nodes_.read(dir)) {
    std::string ignored;
    ReadChildren(dir, &ignored);
  }
  return nodes_[dir].children;
}

int CdImage::Child(uint32_t dir, std::string_view name) {
  const std::vector<uint32_t>& kids = Children(dir);
  auto it = std::lower_bound(kids.begin(), kids.end(), name,
                             [this](uint32_t n, std::string_view v) { return nodes_[n].name < v; });
  if (it == kids.end() || nodes_[*it].name != name) return -1;
  return static_cast<int>(*it);
}

int CdImage::Find(std::string_view path) {
  uint32_t at = 0;
  size_t pos = 0;
  while (pos < path.size()) {
    if (path[pos] == '/') {
      ++pos;
      continue;
    }
    size_t end = path.find('/', pos);
    if (end == std::string_view::npos) end = path.size();
    if (!nodes_[at].directory) return -1;
    const int next = Child(at, path.substr(pos, end - pos));
    if (next < 0) return -1;
    at = static_cast<uint32_t>(next);
    pos = end;
  }
  return static_cast<int>(at);
}

long CdImage::Read(uint32_t node, uint64_t offset, size_t size, char* out) {
  const Node& file = nodes_[node];
  if (file.unreadable) return -1;
  if (offset >= file.size) return 0;
  size = static_cast<size_t>(std::min<uint64_t>(size, file.size - offset));
  size_t done = 0;
  std::vector<char> edge;
  while (done < size) {
    const uint64_t at = offset + done;
    const uint32_t lsn = file.lsn + static_cast<uint32_t>(at / kSector);
    const size_t in_sector = static_cast<size_t>(at % kSector);
    const size_t left = size - done;
    if (in_sector == 0 && left >= kSector) {
      // Whole sectors straight into the caller's buffer.
      const uint32_t count = static_cast<uint32_t>(left / kSector);
      if (!ReadSectors(lsn, count, out + done)) return -1;
      done += static_cast<size_t>(count) * kSector;
      continue;
    }
    edge.resize(kSector);
    if (!ReadSectors(lsn, 1, edge.data())) return -1;
    const size_t n = std::min(left, kSector - in_sector);
    std::memcpy(out + done, edge.data() + in_sector, n);
    done += n;
  }
  return static_cast<long>(done);
}

bool CdImage::Extent(uint32_t, int*, uint64_t*) const { return false; }

bool CdImage::ReadChildren(uint32_t dir, std::string* problem) {
  const std::lock_guard<std::mutex> hold(read_lock_);
  if (nodes_.read(dir)) return !nodes_[dir].unreadable;
  Node& node = nodes_[dir];
  const auto found = dir_paths_.find(dir);
  if (!node.directory || found == dir_paths_.end()) {
    nodes_.set_read(dir);
    return !node.unreadable;
  }
  const std::string dir_path = found->second;
  dir_paths_.erase(found);
  std::vector<Entry> entries;
  if (!ReadDirectory(dir_path, &entries)) {
    *problem =
        image_path_ + " is cut short or damaged: its directory " + dir_path + " cannot be read";
    node.unreadable = true;
    nodes_.set_read(dir);
    return false;
  }
  bool whole = true;
  std::vector<uint32_t> kids;
  for (const Entry& e : entries) {
    Node child;
    child.name = DosName(e.raw_name);
    child.directory = e.directory;
    child.size = e.directory ? 0 : e.size;
    child.lsn = e.lsn;
    child.parent = dir;
    const uint64_t used = (e.size + kSector - 1) / kSector;
    if (e.size > 0) end_ = std::max<uint64_t>(end_, e.lsn + used);
    if (e.lsn + used > sectors_) {
      // Its bytes are not in the image: reading it is an error.
      child.unreadable = true;
      if (whole)
        *problem = image_path_ + " is cut short: " + (dir_path + child.name) +
                   " lies past its end (" + std::to_string(sectors_) + " sectors)";
      whole = false;
    }
    const uint32_t index = static_cast<uint32_t>(nodes_.size());
    const bool subdirectory = child.directory && !child.unreadable;
    if (!nodes_.Append(std::move(child))) {
      *problem = image_path_ + "'s directory " + dir_path + " holds more entries than are served";
      node.unreadable = true;
      whole = false;
      break;
    }
    if (subdirectory) dir_paths_[index] = dir_path + e.raw_name + "/";
    kids.push_back(index);
  }
  // A directory's records are in name order, which DOS's names mostly
  // keep: sorted only when not.
  const auto by_name = [this](uint32_t a, uint32_t b) { return nodes_[a].name < nodes_[b].name; };
  if (!std::is_sorted(kids.begin(), kids.end(), by_name))
    std::sort(kids.begin(), kids.end(), by_name);
  // Two ISO names that DOS spells alike: the first one is kept.
  kids.erase(
      std::unique(kids.begin(), kids.end(),
                  [this](uint32_t a, uint32_t b) { return nodes_[a].name == nodes_[b].name; }),
      kids.end());
  node.children = std::move(kids);
  nodes_.set_read(dir);
  return whole;
}

bool CdImage::Load(const std::string& path, const unsigned char* pvd, uint64_t sectors, bool* lazy,
                   std::string* error) {
  const auto* descriptor = reinterpret_cast<const iso9660_pvd_t*>(pvd);
  label_ = Trimmed(descriptor->volume_id, sizeof descriptor->volume_id);
  serial_ = VolumeSerial(pvd);
  image_path_ = path;
  sectors_ = sectors;
  Node root;
  root.directory = true;
  nodes_.Append(std::move(root));
  dir_paths_[0] = "/";
  // A cut-short image holds fewer sectors than its volume descriptor says.
  // One that holds them all has every sound extent in it, so its
  // directories can wait until they are used; one that does not may still
  // hold every file (a disc copied without its last sectors of padding),
  // which only the whole tree tells.
  const int volume = iso9660_get_pvd_space_size(descriptor);
  *lazy = volume > 0 && static_cast<uint64_t>(volume) <= sectors;
  if (*lazy) return ReadChildren(0, error);
  for (size_t dir = 0; dir < nodes_.size(); ++dir) {
    if (nodes_[dir].directory && !ReadChildren(static_cast<uint32_t>(dir), error)) return false;
  }
  // The last sector any file uses must be there: a file cut short is found
  // now, not by a product halfway through a read.
  if (end_ > 0) {
    std::vector<char> last(kSector);
    if (!ReadSectors(static_cast<uint32_t>(end_ - 1), 1, last.data())) {
      *error = path + " is cut short: its files need " + std::to_string(end_) +
               " sectors, and sector " + std::to_string(end_ - 1) + " cannot be read";
      return false;
    }
  }
  return true;
}

namespace {

// The BIN file a CUE sheet's one FILE line names ("" and `error` when the
// sheet has none or several).
std::string CueBinFile(const std::string& cue, std::string* first_mode, std::string* error) {
  std::ifstream in(cue);
  std::string line, bin;
  int files = 0;
  while (std::getline(in, line)) {
    const size_t start = line.find_first_not_of(" \t");
    if (start != std::string::npos && first_mode->empty() &&
        line.compare(start, 6, "TRACK ") == 0) {
      std::istringstream words(line.substr(start));
      std::string track, number, mode;
      words >> track >> number >> mode;
      *first_mode = mode.empty() ? "?" : mode;
    }
    if (start == std::string::npos || line.compare(start, 5, "FILE ") != 0) continue;
    ++files;
    const size_t open = line.find('"', start);
    const size_t close = open == std::string::npos ? open : line.find('"', open + 1);
    if (close == std::string::npos) {
      *error = cue + " has a FILE line without a quoted file name: " + line;
      return "";
    }
    bin = line.substr(open + 1, close - open - 1);
  }
  if (files != 1) {
    *error = cue + (files == 0 ? " has no FILE line"
                               : " names more than one BIN file; libcdio reads one BIN file "
                                 "per CUE sheet, with every track in it");
    return "";
  }
  return bin;
}

}  // namespace

std::unique_ptr<CdImage> CdImage::Open(const std::string& path, const std::string& scratch,
                                       std::string* error) {
  // Whatever libcdio leaves open, on every way out.
  struct MarkOnReturn {
    std::vector<int> before = OpenDescriptors();
    ~MarkOnReturn() { CloseOnExecSince(before); }
  } mark;
  std::ifstream probe(path, std::ios::binary | std::ios::ate);
  if (!probe) {
    *error = "cannot read " + path + ": " + std::strerror(errno);
    return nullptr;
  }
  const uint64_t bytes = static_cast<uint64_t>(probe.tellg());
  probe.close();
  LogCapture log;
  unsigned char pvd[kSector];
  if (EndsWithNoCase(path, ".bin")) {
    *error = path + " is a BIN track file: name its CUE sheet (the .cue file) instead";
    return nullptr;
  }
  if (EndsWithNoCase(path, ".cue")) {
    std::string first_mode;
    const std::string bin = CueBinFile(path, &first_mode, error);
    if (bin.empty()) return nullptr;
    namespace fs = std::filesystem;
    const fs::path sheet(path);
    fs::path bin_path = bin[0] == '/' ? fs::path(bin) : sheet.parent_path() / bin;
    std::string open_as = path;
    std::error_code ec;
    if (first_mode == "MODE1/2048") {
      // Its BIN file is an ISO image, which libcdio's CUE reader takes for
      // 2352-byte sectors: the ISO reader reads it as it is.
      iso9660_t* iso = iso9660_open_ext(bin_path.c_str(), ISO_EXTENSION_NONE);
      if (iso == nullptr) {
        *error = path + "'s data track " + bin_path.string() + " holds no ISO 9660 file system" +
                 log.Why();
        return nullptr;
      }
      const int fd = ::open(bin_path.c_str(), O_RDONLY | O_CLOEXEC);
      auto image = std::make_unique<IsoImage>(iso, fd);
      if (fd < 0) {
        *error = "cannot read " + bin_path.string() + ": " + std::strerror(errno);
        return nullptr;
      }
      const uint64_t bin_bytes = fs::file_size(bin_path, ec);
      if (!iso9660_ifs_read_pvd(iso, reinterpret_cast<iso9660_pvd_t*>(pvd))) {
        *error = path + "'s data track holds no ISO 9660 file system" + log.Why();
        return nullptr;
      }
      bool lazy = false;
      if (!image->Load(path, pvd, ec ? 0 : bin_bytes / kSector, &lazy, error)) return nullptr;
      if (!lazy) image->DropReader();
      return image;
    }
    if (bin_path != fs::path(path).replace_extension(".bin")) {
      if (!fs::is_regular_file(bin_path, ec)) {
        *error =
            path + " names the BIN file " + bin + ", and " + bin_path.string() + " is not there";
        return nullptr;
      }
      fs::create_directory(scratch, ec);
      const fs::path link_cue = fs::path(scratch) / "disc.cue";
      const fs::path link_bin = fs::path(scratch) / "disc.bin";
      fs::remove(link_cue, ec);
      fs::remove(link_bin, ec);
      fs::create_symlink(fs::absolute(sheet, ec), link_cue, ec);
      if (!ec) fs::create_symlink(fs::absolute(bin_path, ec), link_bin, ec);
      if (ec) {
        *error = "cannot link " + path + " in " + scratch + ": " + ec.message();
        return nullptr;
      }
      open_as = link_cue.string();
    }
    CdIo_t* cdio = cdio_open_cue(open_as.c_str());
    if (cdio == nullptr) {
      *error = path + " is no CUE sheet that can be read" + log.Why() +
               ": each FILE line must name a BIN file beside it, each TRACK line a MODE1/2048, "
               "MODE1/2352, MODE2/2336, MODE2/2352 or AUDIO track";
      return nullptr;
    }
    auto image = std::make_unique<CueImage>(cdio);
    const track_t first = cdio_get_first_track_num(cdio);
    if (first == CDIO_INVALID_TRACK || cdio_get_track_format(cdio, first) == TRACK_FORMAT_AUDIO) {
      *error = path + " has no data track first (an audio CD holds no files)";
      return nullptr;
    }
    const uint64_t sectors = static_cast<uint64_t>(cdio_get_track_lsn(cdio, first)) +
                             cdio_get_track_sec_count(cdio, first);
    if (!iso9660_fs_read_pvd(cdio, reinterpret_cast<iso9660_pvd_t*>(pvd))) {
      *error = path + "'s data track holds no ISO 9660 file system" + log.Why();
      return nullptr;
    }
    bool lazy = false;
    if (!image->Load(path, pvd, sectors, &lazy, error)) return nullptr;
    // The volume descriptor and the last sector of the volume (or, when the
    // tree is read whole, the last one a file uses).
    uint32_t last = 16;
    if (lazy) {
      last = std::max<uint32_t>(
          last, static_cast<uint32_t>(
                    iso9660_get_pvd_space_size(reinterpret_cast<const iso9660_pvd_t*>(pvd)) - 1));
    } else {
      const NodeTable& nodes = image->nodes();
      for (size_t i = 0; i < nodes.size(); ++i) {
        if (nodes[i].size > 0)
          last =
              std::max(last, nodes[i].lsn + static_cast<uint32_t>((nodes[i].size - 1) / kSector));
      }
    }
    image->MapRaw(bin_path.string(), {16, last}, lazy);
    return image;
  }
  iso9660_t* iso = iso9660_open_ext(path.c_str(), ISO_EXTENSION_NONE);
  if (iso == nullptr) {
    *error = path + " is neither an ISO 9660 image nor a CUE sheet (.cue)" + log.Why();
    return nullptr;
  }
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  auto image = std::make_unique<IsoImage>(iso, fd);
  if (fd < 0) {
    *error = "cannot read " + path + ": " + std::strerror(errno);
    return nullptr;
  }
  if (!iso9660_ifs_read_pvd(iso, reinterpret_cast<iso9660_pvd_t*>(pvd))) {
    *error = path + " is neither an ISO 9660 image nor a CUE sheet (.cue)" + log.Why();
    return nullptr;
  }
  bool lazy = false;
  if (!image->Load(path, pvd, bytes / kSector, &lazy, error)) return nullptr;
  if (!lazy) image->DropReader();
  return image;
}

}  // namespace host::cdimage
