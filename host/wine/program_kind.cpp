#include "host/wine/program_kind.h"

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>

#include "host/posix/spawn.h"

namespace host::wine {

namespace {

uint16_t Word(const unsigned char* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t Dword(const unsigned char* p) {
  return static_cast<uint32_t>(Word(p)) | static_cast<uint32_t>(Word(p + 2)) << 16;
}

// Up to `n` bytes of the file from `offset`; fewer at its end.
size_t ReadAt(std::ifstream& in, uint32_t offset, unsigned char* buffer, size_t n) {
  in.clear();
  in.seekg(offset);
  if (!in) return 0;
  in.read(reinterpret_cast<char*>(buffer), static_cast<std::streamsize>(n));
  return static_cast<size_t>(in.gcount());
}

// The class of an ELF file: 1 for 32-bit, 2 for 64-bit, 0 for a file that
// is no ELF file (or is not there).
int ElfClass(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  unsigned char ident[5] = {};
  if (ReadAt(in, 0, ident, sizeof ident) != sizeof ident) return 0;
  if (std::memcmp(ident,
                  "\x7f"
                  "ELF",
                  4) != 0)
    return 0;
  return ident[4] == 1 || ident[4] == 2 ? ident[4] : 0;
}

bool StartsWithScriptLine(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  char magic[2] = {};
  in.read(magic, 2);
  return in.gcount() == 2 && magic[0] == '#' && magic[1] == '!';
}

std::string Resolved(const std::string& program) {
  const std::string found = host::posix::FindProgram(program);
  char real[PATH_MAX];
  return !found.empty() && ::realpath(found.c_str(), real) != nullptr ? std::string(real) : "";
}

// Whether `loader` is Wine's 32-bit loader, present and runnable.
Wine32 Loader32(const std::string& loader) {
  return ::access(loader.c_str(), X_OK) == 0 && ElfClass(loader) == 1 ? Wine32::kPresent
                                                                      : Wine32::kAbsent;
}

}  // namespace

ProgramKind ClassifyProgram(const std::string& host_path) {
  std::ifstream in(host_path, std::ios::binary);
  struct stat st {};
  if (!in || ::stat(host_path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    return ProgramKind::kMissing;
  }
  unsigned char dos[64] = {};
  const size_t got = ReadAt(in, 0, dos, sizeof dos);
  // DOS accepts both spellings of the executable signature.
  if (got < 2 || !((dos[0] == 'M' && dos[1] == 'Z') || (dos[0] == 'Z' && dos[1] == 'M'))) {
    return ProgramKind::kNotProgram;
  }
  // As Windows reads it: a new header where e_lfanew points, past the DOS
  // header; anything else there leaves a DOS program.
  if (got < sizeof dos) return ProgramKind::kDos;
  const uint32_t lfanew = Dword(dos + 0x3C);
  if (lfanew < sizeof dos) return ProgramKind::kDos;
  unsigned char next[26] = {};
  const size_t have = ReadAt(in, lfanew, next, sizeof next);
  if (have >= 2 && next[0] == 'N' && next[1] == 'E') return ProgramKind::kWin16;
  if (have >= 4 && std::memcmp(next, "PE\0\0", 4) == 0) {
    if (have < sizeof next) return ProgramKind::kNotProgram;
    // The optional header's magic, after the 20-byte file header.
    switch (Word(next + 24)) {
      case 0x10B:
        return ProgramKind::kPe32;
      case 0x20B:
        return ProgramKind::kPe64;
      default:
        return ProgramKind::kNotProgram;
    }
  }
  return ProgramKind::kDos;
}

// Wine's own rule for a 64-bit loader ("wine64") is to run 32-bit code with
// the loader of the same name without "64"; Debian's "wine" is a script
// that picks one of its loaders in lib/wine/. A 64-bit loader of any other
// name may run 32-bit code itself (a WoW64 build): that is not known here.
Wine32 FindWine32(const std::vector<std::string>& runner) {
  if (runner.empty()) return Wine32::kUnknown;
  const std::string program = Resolved(runner[0]);
  if (program.empty()) return Wine32::kUnknown;
  const size_t slash = program.rfind('/');
  const std::string dir = program.substr(0, slash);
  const std::string name = program.substr(slash + 1);
  const int elf = ElfClass(program);
  if (elf == 1) return Wine32::kPresent;
  if (elf == 2) {
    if (name.size() > 2 && name.compare(name.size() - 2, 2, "64") == 0) {
      return Loader32(dir + "/" + name.substr(0, name.size() - 2));
    }
    return Wine32::kUnknown;
  }
  if (StartsWithScriptLine(program)) {
    const std::string loaders = dir + "/../lib/wine/";
    if (ElfClass(loaders + "wine64") == 2) return Loader32(loaders + "wine");
  }
  return Wine32::kUnknown;
}

std::string WhyWineCannotRun(ProgramKind kind, Wine32 wine32) {
  const char* what = nullptr;
  switch (kind) {
    case ProgramKind::kMissing:
      return "is gone";
    case ProgramKind::kNotProgram:
      return "has no executable header (MZ), so Wine cannot run it";
    case ProgramKind::kDos:
      what = "a DOS program, which Wine runs with its 32-bit part (and DOSBox)";
      break;
    case ProgramKind::kWin16:
      what = "a 16-bit Windows program (NE), which needs Wine's 32-bit part";
      break;
    case ProgramKind::kPe32:
      what = "a 32-bit Windows program (PE32), which needs Wine's 32-bit part";
      break;
    case ProgramKind::kPe64:
      return "";
  }
  if (wine32 != Wine32::kAbsent) return "";
  return std::string("is ") + what +
         ", and that is not installed: install it with \"sudo dpkg --add-architecture i386 && "
         "sudo apt-get update && sudo apt-get install wine32:i386\"";
}

}  // namespace host::wine
