// One failing file operation, or a kill, at a chosen point of a run. The C
// library's file calls are interposed (in the test program, or in runway by
// LD_PRELOAD of the fault_shim library): every call on a host path below a
// chosen prefix, or on a descriptor, stream or directory opened there, is one
// operation, counted from 1. The code under test is not changed: the DOS
// layer, the C++ library's file system calls underneath it and whatever
// other helpers add later all meet the fault the same way.
//
// In runway, the shim reads RUNWAY_FAULT_PREFIX (where operations are
// counted), RUNWAY_FAULT_FAIL_AT or RUNWAY_FAULT_KILL_AT (the operation that
// fails with EIO, or before which the process sends itself SIGKILL) and
// RUNWAY_FAULT_LOG (a file that receives one line per operation, written as
// they happen, so the log of a killed run is whole up to the kill).
#pragma once

#include <string>
#include <vector>

namespace fault {

struct Operation {
  std::string call;  // "open", "stat", "readdir", ...
  std::string path;  // the host path, or the one its descriptor was opened on
  bool failed = false;
};

// Counts operations below `prefix` from now on; the `fail_at`th one (0:
// none) fails with `error`.
void Arm(const std::string& prefix, long fail_at, int error);
// Stops counting and returns the operations seen since Arm.
std::vector<Operation> Disarm();
// Operations in progress are not counted while paused (for a test's own look
// at the files in the middle of a run).
void Pause(bool paused);

std::string Describe(const Operation& op);

}  // namespace fault
