// The names of replacement files and the test of which ones a killed run
// left behind: one rule for the Linux and the Win32 DOS layers, so that
// either sweeps what the other left. Pure code; each host supplies the facts
// it knows of its processes.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace dos {

// ".~rw<pid>-<attempt>-<random>.tmp": the leading dot keeps it out of every
// DOS listing, the process number tells whose it is, and the attempt and the
// random part keep the names of two attempts, or of two hosts writing in one
// directory, apart. The process number means something only among the
// processes of the machine that made the file, and each host's drive guard
// keeps a second run of its own kind away.
std::string ReplacementName(unsigned long pid, unsigned long attempt, unsigned long long random);

// What the host knows when it looks at a directory's replacement files.
struct LeftoverFacts {
  unsigned long self = 0;
  // This process holds the drive, so no other run of the launcher is working
  // there: a file of the earlier form without an owner (".~rw<n>.tmp") is a
  // leftover.
  bool drive_held = false;
  // Whether process `pid` still runs; without it no owner is taken for gone.
  std::function<bool(unsigned long pid)> alive;
  // Whether this process has the file of that name open as a replacement.
  std::function<bool(std::string_view name)> open_here;
};

// True when `name` is a replacement file that no running process will
// commit. Names of other forms are never leftovers, whatever they hold.
bool IsLeftover(std::string_view name, const LeftoverFacts& facts);

}  // namespace dos
