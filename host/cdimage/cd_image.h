// A CD image as a read-only tree: an ISO 9660 image, or the data track of a
// CUE sheet with its BIN file(s) (Mode 1/2048, Mode 1/2352, Mode 2; audio
// tracks after the data track are left out), read with libcdio. Names are
// the ISO 9660 names as DOS sees them on such a disc: upper case, without
// the ";1" version suffix. The whole directory tree is read and checked when
// the image is opened, so a damaged image is refused before a run begins.
// Files' bytes are read from the image file with descriptors of its own,
// close-on-exec, so that a product started later holds none of the image;
// reads may come from several threads at once.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace host::cdimage {

struct Node {
  std::string name;  // "" for the root
  bool directory = false;
  uint64_t size = 0;  // bytes; 0 for a directory
  uint32_t lsn = 0;   // first 2048-byte sector of the file's data
  uint32_t parent = 0;
  std::vector<uint32_t> children;  // sorted by name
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

  // Node 0 is the root.
  const std::vector<Node>& nodes() const { return nodes_; }
  // The node at `path` ("/", "/DIR/FILE.TXT"), matched exactly; -1 when none.
  int Find(std::string_view path) const;
  // The child of `dir` called `name`; -1 when none.
  int Child(uint32_t dir, std::string_view name) const;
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
  std::vector<Node>& mutable_nodes() { return nodes_; }
  void SetVolume(std::string label, uint32_t serial) {
    label_ = std::move(label);
    serial_ = serial;
  }
  // Reads `count` 2048-byte sectors from `lsn`; false on a read error.
  virtual bool ReadSectors(uint32_t lsn, uint32_t count, char* out) = 0;
  // The entries of the directory at `path` (libcdio's spelling of it).
  virtual bool ReadDirectory(const std::string& path, std::vector<Entry>* entries) = 0;
  // Builds the tree from the root and checks that every extent lies within
  // `sectors` sectors; false and `error` when not.
  bool Load(const std::string& path, const unsigned char* pvd, uint64_t sectors,
            std::string* error);

 private:
  std::vector<Node> nodes_;
  std::string label_;
  uint32_t serial_ = 0;
};

// The name DOS shows for an ISO 9660 name: "README.TXT;1" -> "README.TXT",
// "NOEXT.;1" -> "NOEXT", lower case raised.
std::string DosName(std::string_view raw);

// The serial number Windows computes for a disc from the 2048 bytes of its
// primary volume descriptor.
uint32_t VolumeSerial(const unsigned char* pvd);

}  // namespace host::cdimage
