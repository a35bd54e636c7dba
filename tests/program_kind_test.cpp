// What Wine mode reads from a product's header, and what it makes of the
// Wine installed: fixture files written here, never real programs.
#include "host/wine/program_kind.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "tests/support/temp_dir.h"

namespace {

using host::wine::ClassifyProgram;
using host::wine::FindWine32;
using host::wine::ProgramKind;
using host::wine::WhyWineCannotRun;
using host::wine::Wine32;
using testing_support::TempDir;

void PutWord(std::string* bytes, size_t at, unsigned value) {
  if (bytes->size() < at + 2) bytes->resize(at + 2, '\0');
  (*bytes)[at] = static_cast<char>(value & 0xFF);
  (*bytes)[at + 1] = static_cast<char>(value >> 8);
}

// A DOS header whose e_lfanew points at 0x80, and `next` there.
std::string WithNewHeader(const std::string& next, const char* magic = "MZ") {
  std::string bytes(0x80, '\0');
  bytes[0] = magic[0];
  bytes[1] = magic[1];
  PutWord(&bytes, 0x3C, 0x80);
  return bytes + next;
}

std::string Pe(unsigned optional_magic) {
  std::string pe("PE\0\0", 4);
  pe.resize(24, '\0');
  PutWord(&pe, 24, optional_magic);
  return WithNewHeader(pe + std::string(200, '\0'));
}

TEST(ProgramKind, TheHeaderSaysWhatAProductIs) {
  std::string dos_only(0x40, '\0');
  dos_only[0] = 'M';
  dos_only[1] = 'Z';
  std::string short_lfanew = dos_only;
  PutWord(&short_lfanew, 0x3C, 0x20);  // inside the DOS header: no new header
  std::string beyond = dos_only;
  PutWord(&beyond, 0x3C, 0x4000);  // past the end of the file
  const struct {
    const char* name;
    std::string bytes;
    ProgramKind kind;
  } cases[] = {
      {"NE", WithNewHeader("NE" + std::string(62, '\0')), ProgramKind::kWin16},
      {"NE behind the other spelling", WithNewHeader("NE" + std::string(62, '\0'), "ZM"),
       ProgramKind::kWin16},
      {"PE32", Pe(0x10B), ProgramKind::kPe32},
      {"PE32+", Pe(0x20B), ProgramKind::kPe64},
      {"PE of no known optional header", Pe(0x107), ProgramKind::kNotProgram},
      {"PE cut short", WithNewHeader(std::string("PE\0\0", 4) + "xx"), ProgramKind::kNotProgram},
      {"DOS header only", dos_only, ProgramKind::kDos},
      {"e_lfanew inside the DOS header", short_lfanew, ProgramKind::kDos},
      {"e_lfanew past the end", beyond, ProgramKind::kDos},
      {"LE (a DOS extender's)", WithNewHeader("LE" + std::string(62, '\0')), ProgramKind::kDos},
      {"a short MZ file", "MZ\x90", ProgramKind::kDos},
      {"text", "This is a text, not a program.\r\n", ProgramKind::kNotProgram},
      {"empty", "", ProgramKind::kNotProgram},
  };
  TempDir dir;
  for (const auto& c : cases) {
    dir.Write("P.EXE", c.bytes);
    EXPECT_EQ(ClassifyProgram(dir.Host("P.EXE")), c.kind) << c.name;
  }
  EXPECT_EQ(ClassifyProgram(dir.Host("NOPE.EXE")), ProgramKind::kMissing);
  dir.MakeDir("DIR.EXE");
  EXPECT_EQ(ClassifyProgram(dir.Host("DIR.EXE")), ProgramKind::kMissing);
}

// Wine's loaders as far as the check reads them: the ELF class byte.
void Loader(const TempDir& dir, const std::string& rel, int elf_class) {
  dir.Write(rel, std::string("\x7f"
                             "ELF") +
                     static_cast<char>(elf_class) + std::string(59, '\0'));
  ::chmod(dir.Host(rel).c_str(), 0755);
}

void Script(const TempDir& dir, const std::string& rel) {
  dir.Write(rel, "#!/bin/sh\nexec \"$0\"\n");
  ::chmod(dir.Host(rel).c_str(), 0755);
}

TEST(ProgramKind, TheThirtyTwoBitPartIsFoundBesideTheLoaders) {
  TempDir dir;
  // Debian's layout: bin/wine a script, its loaders in lib/wine/.
  Script(dir, "deb/bin/wine");
  Loader(dir, "deb/lib/wine/wine64", 2);
  EXPECT_EQ(FindWine32({dir.Host("deb/bin/wine")}), Wine32::kAbsent);
  Loader(dir, "deb/lib/wine/wine", 1);
  EXPECT_EQ(FindWine32({dir.Host("deb/bin/wine")}), Wine32::kPresent);
  ::chmod(dir.Host("deb/lib/wine/wine").c_str(), 0644);  // there, but cannot run
  EXPECT_EQ(FindWine32({dir.Host("deb/bin/wine")}), Wine32::kAbsent);

  // A 64-bit loader named wine64 runs 32-bit code with "wine" beside it.
  Loader(dir, "up/wine64", 2);
  EXPECT_EQ(FindWine32({dir.Host("up/wine64"), "--some-option"}), Wine32::kAbsent);
  Loader(dir, "up/wine", 2);  // a 64-bit file of that name is no 32-bit loader
  EXPECT_EQ(FindWine32({dir.Host("up/wine64")}), Wine32::kAbsent);
  Loader(dir, "up/wine", 1);
  EXPECT_EQ(FindWine32({dir.Host("up/wine64")}), Wine32::kPresent);
  EXPECT_EQ(FindWine32({dir.Host("up/wine")}), Wine32::kPresent);

  // What cannot be told is not taken for absent.
  Loader(dir, "wow/wine", 2);
  EXPECT_EQ(FindWine32({dir.Host("wow/wine")}), Wine32::kUnknown);
  Script(dir, "other/wine");
  EXPECT_EQ(FindWine32({dir.Host("other/wine")}), Wine32::kUnknown);
  EXPECT_EQ(FindWine32({dir.Host("none/wine")}), Wine32::kUnknown);
  EXPECT_EQ(FindWine32({}), Wine32::kUnknown);
}

TEST(ProgramKind, OnlyWhatTheInstalledWineCannotRunIsRefused) {
  const struct {
    ProgramKind kind;
    Wine32 wine32;
    const char* refused;  // a part of the reason, or "" for none
  } cases[] = {
      {ProgramKind::kWin16, Wine32::kAbsent, "16-bit Windows program (NE)"},
      {ProgramKind::kPe32, Wine32::kAbsent, "32-bit Windows program (PE32)"},
      {ProgramKind::kDos, Wine32::kAbsent, "a DOS program"},
      {ProgramKind::kNotProgram, Wine32::kPresent, "no executable header (MZ)"},
      {ProgramKind::kNotProgram, Wine32::kUnknown, "no executable header (MZ)"},
      {ProgramKind::kWin16, Wine32::kPresent, ""},
      {ProgramKind::kWin16, Wine32::kUnknown, ""},
      {ProgramKind::kPe32, Wine32::kPresent, ""},
      {ProgramKind::kDos, Wine32::kPresent, ""},
      {ProgramKind::kPe64, Wine32::kAbsent, ""},
  };
  for (const auto& c : cases) {
    const std::string why = WhyWineCannotRun(c.kind, c.wine32);
    SCOPED_TRACE(std::string(c.refused) + " -> " + why);
    if (*c.refused == '\0') {
      EXPECT_EQ(why, "");
      continue;
    }
    EXPECT_NE(why.find(c.refused), std::string::npos);
    if (c.wine32 == Wine32::kAbsent) {
      EXPECT_NE(why.find("sudo dpkg --add-architecture i386 && sudo apt-get update && "
                         "sudo apt-get install wine32:i386"),
                std::string::npos);
    }
    EXPECT_EQ(why.find('\n'), std::string::npos);
  }
}

}  // namespace
