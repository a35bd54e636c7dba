#include "host/wine/wine_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>

#include "host/posix/dos_services.h"

namespace host::wine {

bool ReadFile(const fsys::path& p, std::string* out) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return false;
  std::ostringstream ss;
  ss << in.rdbuf();
  *out = ss.str();
  return true;
}

bool WriteDurably(const fsys::path& p, const std::string& bytes) {
  const fsys::path temp = p.string() + ".new";
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  const bool ok = done == bytes.size() && ::fsync(fd) == 0;
  ::close(fd);
  if (!ok || ::rename(temp.c_str(), p.c_str()) != 0) {
    ::unlink(temp.c_str());
    return false;
  }
  host::posix::SyncPath(p.parent_path().string());
  return true;
}

void RemoveDurably(const fsys::path& p) {
  if (::unlink(p.c_str()) == 0) host::posix::SyncPath(p.parent_path().string());
}

fsys::path Canonical(const fsys::path& p) {
  std::error_code ec;
  fsys::path c = fsys::canonical(p, ec);
  return ec ? fsys::path() : c;
}

void Say(const std::string& text) {
  const std::string line = "runway: " + text + "\n";
  ssize_t ignored = ::write(2, line.data(), line.size());
  (void)ignored;
}

}  // namespace host::wine
