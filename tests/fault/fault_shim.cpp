// The LD_PRELOAD form of the interposed file calls (file_faults.h): armed from
// the environment when runway starts. Only the runway process itself counts:
// the variables are taken out of the environment at once, so the products it
// starts run without the shim.
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "tests/fault/shim_config.h"

namespace {

long NumberFrom(const char* name) {
  const char* text = getenv(name);
  return text != nullptr ? strtol(text, nullptr, 10) : 0;
}

__attribute__((constructor)) void ArmFromEnvironment() {
  const char* prefix = getenv("RUNWAY_FAULT_PREFIX");
  if (prefix == nullptr || prefix[0] == '\0') return;
  fault::ShimConfig config;
  config.prefix = prefix;
  config.fail_at = NumberFrom("RUNWAY_FAULT_FAIL_AT");
  config.kill_at = NumberFrom("RUNWAY_FAULT_KILL_AT");
  if (const char* log = getenv("RUNWAY_FAULT_LOG"); log != nullptr && log[0] != '\0') {
    config.log_fd = open(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  }
  for (const char* name : {"LD_PRELOAD", "RUNWAY_FAULT_PREFIX", "RUNWAY_FAULT_FAIL_AT",
                           "RUNWAY_FAULT_KILL_AT", "RUNWAY_FAULT_LOG"}) {
    unsetenv(name);
  }
  fault::ArmFromShimConfig(config);
}

}  // namespace
