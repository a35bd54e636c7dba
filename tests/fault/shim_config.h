// How the LD_PRELOAD shim arms the interposed calls in a process of its own.
#pragma once

#include <string>

namespace fault {

struct ShimConfig {
  std::string prefix;
  long fail_at = 0;
  long kill_at = 0;
  int log_fd = -1;
};

void ArmFromShimConfig(const ShimConfig& config);

}  // namespace fault
