// CD images through the mount: a large file read through the FUSE mount
// beside the same bytes read from the image file directly, a directory of
// many entries listed (readdir alone, and readdir with a stat of each entry
// as `ls -l` does), and what mounting adds to start-up (opening and checking
// the image, then mounting it). Usage: cdimage_bench IMAGE BIGFILE DIR
// [HOSTDIR] (BIGFILE and DIR as paths inside the image, in upper case;
// HOSTDIR the same directory as a host directory, listed the same ways
// beside it). Prints one line of name=value figures, in ms and bytes.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "host/cdimage/cd_mount.h"

namespace {

double Ms(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - since)
      .count();
}

// Bytes read from `fd` at `offset` in 1 MiB reads, and the time taken.
double ReadAll(int fd, off_t offset, uint64_t size, uint64_t* got) {
  std::vector<char> buffer(1 << 20);
  const auto start = std::chrono::steady_clock::now();
  *got = 0;
  while (*got < size) {
    const ssize_t n = ::pread(fd, buffer.data(), buffer.size(), offset + static_cast<off_t>(*got));
    if (n <= 0) break;
    *got += static_cast<uint64_t>(n);
  }
  return Ms(start);
}

// Lists `dir` (with a stat of each entry when `stat_each`, as `ls -l`
// does); the entries seen and the time taken.
double List(const std::string& dir, bool stat_each, size_t* entries) {
  const auto start = std::chrono::steady_clock::now();
  *entries = 0;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (const dirent* e = ::readdir(d)) {
      struct stat st;
      if (!stat_each || ::stat((dir + "/" + e->d_name).c_str(), &st) == 0) ++*entries;
    }
    ::closedir(d);
  }
  return Ms(start);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 && argc != 5) {
    std::fprintf(stderr, "usage: cdimage_bench IMAGE BIGFILE DIR [HOSTDIR]\n");
    return 2;
  }
  const std::string image = argv[1], big = argv[2], dir = argv[3];
  host::cdimage::RemoveStaleMounts();

  // Start-up: what MountImages adds before the drive table is made.
  std::map<char, std::string> drives = {{'D', image}};
  std::map<char, std::unique_ptr<host::cdimage::CdMount>> mounts;
  std::string error;
  auto start = std::chrono::steady_clock::now();
  if (!host::cdimage::MountImages(&drives, false, &mounts, &error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  const double mount_ms = Ms(start);
  const std::string point = drives['D'];

  // Where the file's bytes lie in the image, for the direct read.
  std::unique_ptr<host::cdimage::CdImage> tree = host::cdimage::CdImage::Open(image, "", &error);
  const int node = tree ? tree->Find(big) : -1;
  if (node < 0) {
    std::fprintf(stderr, "no %s in %s\n", big.c_str(), image.c_str());
    return 1;
  }
  const uint64_t size = tree->nodes()[static_cast<size_t>(node)].size;
  // A CUE sheet's BIN file (named as the sheet) holds 2352-byte sectors: the
  // direct read takes the same sectors whole.
  const bool cue = image.size() > 4 && image.compare(image.size() - 4, 4, ".cue") == 0;
  const uint64_t sector = cue ? 2352 : 2048;
  const off_t at = static_cast<off_t>(tree->nodes()[static_cast<size_t>(node)].lsn * sector);
  const uint64_t raw = (size + 2047) / 2048 * sector;
  const std::string file = cue ? image.substr(0, image.size() - 4) + ".bin" : image;

  const int direct = ::open(file.c_str(), O_RDONLY);
  uint64_t got = 0;
  ReadAll(direct, at, raw, &got);  // the image in the page cache for both
  const double direct_ms = ReadAll(direct, at, raw, &got);
  ::close(direct);
  const int mounted = ::open((point + big).c_str(), O_RDONLY);
  uint64_t got_mount = 0;
  const double mount_read_ms = ReadAll(mounted, 0, size, &got_mount);
  ::close(mounted);

  size_t entries = 0;
  const double list_ms = List(point + dir, false, &entries);
  // A second directory listing with a stat of every entry, on a fresh mount
  // so that nothing is cached yet.
  mounts.clear();
  drives = {{'D', image}};
  if (!host::cdimage::MountImages(&drives, false, &mounts, &error)) return 1;
  size_t stated = 0;
  const double list_stat_ms = List(drives['D'] + dir, true, &stated);
  size_t host_entries = 0, host_stated = 0;
  const double host_list_ms = argc == 5 ? List(argv[4], false, &host_entries) : 0;
  const double host_list_stat_ms = argc == 5 ? List(argv[4], true, &host_stated) : 0;

  std::printf(
      "mount_ms=%.3f size=%llu direct_ms=%.3f mount_read_ms=%.3f short=%d entries=%zu "
      "list_ms=%.3f stated=%zu list_stat_ms=%.3f host_entries=%zu host_list_ms=%.3f "
      "host_list_stat_ms=%.3f\n",
      mount_ms, static_cast<unsigned long long>(size), direct_ms, mount_read_ms,
      got_mount == size ? 0 : 1, entries, list_ms, stated, list_stat_ms, host_entries, host_list_ms,
      host_list_stat_ms);
  return 0;
}
