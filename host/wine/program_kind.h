// What a product file is, read from its header before Wine is asked to
// start it, and whether the installed Wine can run a program of that kind:
// 16-bit and 32-bit programs need Wine's 32-bit part, which distributions
// ship as a package of its own, and without which Wine ends at once, saying
// nothing under WINEDEBUG=-all.
#pragma once

#include <string>
#include <vector>

namespace host::wine {

enum class ProgramKind {
  kMissing,     // no file to read
  kNotProgram,  // no executable signature, or a new header of no known kind
  kDos,         // an MZ header and nothing after it: a DOS program
  kWin16,       // NE: Windows 3.x
  kPe32,        // PE, 32-bit
  kPe64,        // PE32+, 64-bit
};

ProgramKind ClassifyProgram(const std::string& host_path);

// Whether the Wine that `runner` starts has its 32-bit part.
enum class Wine32 { kPresent, kAbsent, kUnknown };
Wine32 FindWine32(const std::vector<std::string>& runner);

// Why that Wine cannot run a program of `kind`, with the fix, as the end of
// a sentence; "" when it can, or when that cannot be told.
std::string WhyWineCannotRun(ProgramKind kind, Wine32 wine32);

}  // namespace host::wine
