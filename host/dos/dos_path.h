// DOS names and paths as text: 8.3 names, case folding, and the parse of a
// DOS path against a drive table. Pure code: nothing here touches the disk,
// so the rules can be tested on a table of cases.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace dos {

struct FindData;
struct Resolved;

constexpr int kDriveCount = 26;

// What the parse needs to know of the drives.
struct DriveTable {
  struct Drive {
    bool mapped = false;
    // The current directory's components, as the host spells them.
    std::vector<std::string> cwd;
  };
  std::array<Drive, kDriveCount> drives;
  int current = 2;

  bool Mapped(int drive) const { return drive >= 0 && drive < kDriveCount && drives[drive].mapped; }
};

// A DOS path made canonical: its drive and the names from the root down.
struct DosPath {
  int drive = -1;
  std::vector<std::string> names;
  bool dir_only = false;  // written with a final separator, "." or ".."
};

// Optional drive, "\" or "/" separators, "." and "..", never above the root,
// trailing blanks of a name dropped. No result for an unmapped drive, an
// invalid 8.3 name, or an empty path unless `allow_empty` (which then stands
// for the drive's current directory).
std::optional<DosPath> ParseDosPath(std::string_view text, const DriveTable& table,
                                    bool allow_empty);

char Upper(char c);
bool IsSeparator(char c);
bool IsValid83(std::string_view name);
std::string_view TrimTrailingBlanks(std::string_view s);
bool EqualNoCase(std::string_view a, std::string_view b);
std::string UpperCopy(std::string_view s);
// The DOS form "\DIR\SUB" of the names below a root ("\" for the root itself).
std::string DosDirectory(const std::vector<std::string>& names);

// Where the directory part of a search pattern ends: after its last
// separator, else after its drive prefix. The rest is the name pattern.
std::size_t SearchDirectoryEnd(std::string_view pattern);
// Takes the matches of a search, by name and size, in DOS's order (by name,
// which carries no case, whatever the host's order), and delivers the first
// as FindNext does; -1 when there are none.
int FirstMatch(FindData* data, std::vector<std::pair<std::string, uint32_t>> found);
// GetFileAttr's answer for a resolved path, on either host.
int FileAttributes(const Resolved& r, unsigned* attributes);

}  // namespace dos
