// A CD image as a read-only tree: an ISO 9660 image, or the data track of a
// CUE sheet with its BIN file(s) (Mode 1/2048, Mode 1/2352, Mode 2; audio
// tracks after the data track are left out), read with libcdio. Names are
// the ISO 9660 names as DOS sees them on such a disc: upper case, without
// the ";1" version suffix. An image is checked when it is opened, so that a
// damaged one is refused before a run begins: when its volume descriptor's
// size fits in the image, its directories are read when first used (a file
// that lies past the image's end then reads as an error, never as other
// bytes); when it does not, the whole tree is read and checked at once.
// Files' bytes are read from the image file with descriptors of its own,
// close-on-exec, so that a product started later holds none of the image;
// reads may come from several threads at once.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace host::cdimage {

struct Node {
  std::string name;  // "" for the root
  bool directory = false;
  uint64_t size = 0;  // bytes; 0 for a directory
  uint32_t lsn = 0;   // first 2048-byte sector of the file's data
  uint32_t parent = 0;
  std::vector<uint32_t> children;  // sorted by name, once read (CdImage::Children)
  bool unreadable = false;         // past the image's end, or a directory that cannot be read
};

// The nodes of a tree, appended while other threads read the ones already
// there: a node never moves once added.
class NodeTable {
 public:
  NodeTable();
  size_t size() const { return count_.load(std::memory_order_acquire); }
  const Node& operator[](size_t i) const { return Slot(i).node; }
  Node& operator[](size_t i) { return Slot(i).node; }
  // Whether directory `i`'s children are read; set once they are.
  bool read(size_t i) const { return Slot(i).read.load(std::memory_order_acquire); }
  void set_read(size_t i) { Slot(i).read.store(true, std::memory_order_release); }
  // Adds `node` (one thread at a time); false when the table is full.
  bool Append(Node node);

 private:
  struct Entry {
    Node node;
    std::atomic<bool> read{false};
  };
  static constexpr size_t kChunkBits = 10;
  static constexpr size_t kChunks = size_t{1} << 14;
  Entry& Slot(size_t i) const {
    return chunks_[i >> kChunkBits].load(std::memory_order_acquire)[i & ((1 << kChunkBits) - 1)];
  }
  std::unique_ptr<std::atomic<Entry*>[]> chunks_;
  std::vector<std::unique_ptr<Entry[]>> owned_;
  std::atomic<size_t> count_{0};
};

class CdImage {
 public:
  // A directory record as libcdio reads it.
  struct Entry {
    std::string raw_name;
    bool directory;
    uint64_t size;
    uint32_t lsn;
    uint32_t sectors;
  };

  // Null and `error` (a sentence naming the file) when `path` is no image
  // that can be read whole. libcdio finds a CUE sheet's BIN file by the
  // sheet's own name: when its FILE line names another, links of the right
  // names are made in `scratch` (a private directory, made when needed).
  static std::unique_ptr<CdImage> Open(const std::string& path, const std::string& scratch,
                                       std::string* error);
  virtual ~CdImage() = default;

  // Node 0 is the root. Nodes are added as directories are read; a node's
  // fields do not change once it is there (its children once read).
  const NodeTable& nodes() const { return nodes_; }
  // The children of directory `dir`, read from the image on first use (any
  // thread); none for a file, or a directory that cannot be read, which is
  // then marked unreadable.
  const std::vector<uint32_t>& Children(uint32_t dir);
  // The node at `path` ("/", "/DIR/FILE.TXT"), matched exactly; -1 when none.
  int Find(std::string_view path);
  // The child of `dir` called `name`; -1 when none.
  int Child(uint32_t dir, std::string_view name);
  // Up to `size` bytes of file `node` from `offset` into `out`; the count
  // read, or -1 when the image could not be read.
  virtual long Read(uint32_t node, uint64_t offset, size_t size, char* out);
  // Where file `node`'s bytes lie as they are in a file: a descriptor of
  // the image and the offset of the file's first byte. False when the
  // image's sectors carry more than their data (2352-byte sectors), so that
  // only Read gives the bytes.
  virtual bool Extent(uint32_t node, int* fd, uint64_t* at) const;

  // A CD that is a host directory, as a tree of the same kind: its names as
  // they are, its files read from the host. `label` and `serial` stand in
  // for a volume descriptor's.
  static std::unique_ptr<CdImage> FromDirectory(const std::string& dir, const std::string& label,
                                                uint32_t serial, std::string* error);

  // From the primary volume descriptor: the volume identifier without its
  // padding, and the serial number Windows gives the disc.
  const std::string& label() const { return label_; }
  uint32_t serial() const { return serial_; }

 protected:
  CdImage() = default;
  NodeTable& mutable_nodes() { return nodes_; }
  void SetVolume(std::string label, uint32_t serial) {
    label_ = std::move(label);
    serial_ = serial;
  }
  // Reads `count` 2048-byte sectors from `lsn`; false on a read error.
  virtual bool ReadSectors(uint32_t lsn, uint32_t count, char* out) = 0;
  // The entries of the directory at `path` (libcdio's spelling of it).
  virtual bool ReadDirectory(const std::string& path, std::vector<Entry>* entries) = 0;
  // Reads the root, and the whole tree when the volume descriptor's size is
  // more than the image's `sectors` sectors (a cut-short image), checking
  // that every extent lies within them; false and `error` when not.
  // `*lazy`: whether the other directories are left to be read when used.
  bool Load(const std::string& path, const unsigned char* pvd, uint64_t sectors, bool* lazy,
            std::string* error);

 private:
  // Reads directory `dir`'s entries (once); false and `problem` when it
  // cannot be read or an entry lies past the end.
  bool ReadChildren(uint32_t dir, std::string* problem);

  NodeTable nodes_;
  std::mutex read_lock_;  // one directory read at a time
  std::string image_path_;
  uint64_t sectors_ = 0;
  uint64_t end_ = 0;                                     // past the last sector an extent uses
  std::unordered_map<uint32_t, std::string> dir_paths_;  // libcdio's path of each unread directory
  std::string label_;
  uint32_t serial_ = 0;
};

// The name DOS shows for an ISO 9660 name: "README.TXT;1" -> "README.TXT",
// "NOEXT.;1" -> "NOEXT", lower case raised.
std::string DosName(std::string_view raw);

// The serial number Windows computes for a disc from the 2048 bytes of its
// primary volume descriptor.
uint32_t VolumeSerial(const unsigned char* pvd);

// The descriptors open in this process, sorted.
std::vector<int> OpenDescriptors();
// Libraries open files without O_CLOEXEC (libcdio its image files, libfuse
// its socket to fusermount3): what was opened since `before` is marked, so
// that no product started later inherits it.
void CloseOnExecSince(const std::vector<int>& before);

}  // namespace host::cdimage
