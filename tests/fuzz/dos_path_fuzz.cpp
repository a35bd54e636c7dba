// DOS path parsing on any text and drive table: a result is on a mapped
// drive, never above its root, every name in it a valid 8.3 name, and
// parsing its canonical form gives it again.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/dos.h"
#include "host/dos/dos_path.h"
#include "tests/fuzz/fuzz_input.h"

namespace {

// The names from the root that a path leads to, by a stack of its
// components: ".." drops one if there is one, "." none.
std::optional<std::vector<std::string>> Reference(std::string text, const dos::DriveTable& table,
                                                  int* drive) {
  *drive = table.current;
  if (text.size() >= 2 && text[1] == ':') {
    *drive = dos::DriveFromLetter(text[0]);
    text.erase(0, 2);
  }
  if (!table.Mapped(*drive)) return std::nullopt;
  std::vector<std::string> names;
  if (text.empty() || (text[0] != '\\' && text[0] != '/')) {
    names = table.drives[static_cast<size_t>(*drive)].cwd;
  }
  std::string part;
  text += '/';
  for (char c : text) {
    if (c != '\\' && c != '/') {
      part += c;
      continue;
    }
    const bool written = !part.empty();
    while (!part.empty() && part.back() == ' ') part.pop_back();
    if (part == "..") {
      if (!names.empty()) names.pop_back();
    } else if (written && part != ".") {
      // Blanks alone are an empty name, not none.
      if (!dos::IsValid83(part)) return std::nullopt;
      names.push_back(part);
    }
    part.clear();
  }
  return names;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  dos::DriveTable table;
  const uint8_t flags = in.Byte();
  for (int byte = 0; byte < 4; ++byte) {
    const uint8_t mask = in.Byte();
    for (int bit = 0; bit < 8 && byte * 8 + bit < dos::kDriveCount; ++bit) {
      table.drives[static_cast<size_t>(byte * 8 + bit)].mapped = ((mask >> bit) & 1) != 0;
    }
  }
  table.current = in.Byte() % dos::kDriveCount;
  // The current directory, as a change of directory leaves it: valid names.
  const uint8_t depth = in.Byte() % 4;
  for (uint8_t i = 0; i < depth; ++i) {
    const std::string name = in.Field(12);
    if (dos::IsValid83(name)) table.drives[static_cast<size_t>(table.current)].cwd.push_back(name);
  }
  const std::string text = in.Rest(300);
  const bool allow_empty = (flags & 1) != 0;

  const std::optional<dos::DosPath> p = dos::ParseDosPath(text, table, allow_empty);
  int drive = -1;
  const auto expected = Reference(text, table, &drive);
  // An empty path (after the drive) stands for the current directory only
  // when the caller allows it.
  const bool empty = text.empty() || (text.size() == 2 && text[1] == ':');
  FUZZ_CHECK(p.has_value() == (expected.has_value() && (allow_empty || !empty)));
  if (!p) return 0;
  FUZZ_CHECK(p->drive == drive);
  FUZZ_CHECK(p->names == *expected);
  FUZZ_CHECK(table.Mapped(p->drive));
  for (const std::string& name : p->names) {
    FUZZ_CHECK(dos::IsValid83(name));
    FUZZ_CHECK(name != "." && name != "..");
    FUZZ_CHECK(dos::TrimTrailingBlanks(name).size() == name.size());
  }

  const std::string canonical =
      std::string{static_cast<char>('A' + p->drive), ':'} + dos::DosDirectory(p->names);
  const std::optional<dos::DosPath> again = dos::ParseDosPath(canonical, table, true);
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(again->drive == p->drive);
  FUZZ_CHECK(again->names.size() == p->names.size());
  for (size_t i = 0; i < p->names.size(); ++i) {
    FUZZ_CHECK(again->names[i] == dos::UpperCopy(p->names[i]));
  }
  FUZZ_CHECK(dos::DosDirectory(again->names) == dos::DosDirectory(p->names));
  return 0;
}
