#include "host/posix/dos_services.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

namespace host::posix {

bool SyncPath(const std::string& host_path) {
  const int fd = ::open(host_path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return false;
  int rc;
  while ((rc = ::fsync(fd)) != 0 && errno == EINTR) {
  }
  ::close(fd);
  return rc == 0;
}

bool ProcessAlive(unsigned long pid) {
  if (pid == 0 || pid > static_cast<unsigned long>(INT32_MAX)) return false;
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

dos::HostServices DosServices() {
  dos::HostServices services;
  services.sync = SyncPath;
  services.process_id = static_cast<unsigned long>(::getpid());
  services.process_alive = ProcessAlive;
  return services;
}

}  // namespace host::posix
