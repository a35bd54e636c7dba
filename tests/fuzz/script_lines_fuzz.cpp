// The lines of the settings script and of modification files, as a line
// read delivers them (up to 164 bytes, zero bytes included), in buffers of
// exactly their capacity: no overrun, every field within its capacity, and
// a placeholder expansion that either fits and equals a plain reference or
// empties the line.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "settings/placeholders.h"
#include "settings/script_lines.h"
#include "tests/fuzz/fuzz_input.h"

namespace {

// A heap buffer of exactly `size` bytes, so that the sanitizer sees any byte
// written or read past it.
std::unique_ptr<char[]> Buffer(const std::string& text, size_t size) {
  std::unique_ptr<char[]> b(new char[size]);
  std::memset(b.get(), 0x5A, size);
  std::memcpy(b.get(), text.data(), text.size());
  b[text.size()] = '\0';
  return b;
}

// The expansion the placeholders stand for, on text without capacity; false
// when "{cvn_WIN}" is met with no directory to put in.
bool Reference(const std::string& line, const PlaceholderValues& v, std::string* out) {
  out->clear();
  for (size_t at = 0; at < line.size();) {
    if (line.compare(at, 8, "{cvn_HD}") == 0) {
      *out += v.hd_letter;
      at += 8;
    } else if (line.compare(at, 8, "{cvn_CD}") == 0) {
      *out += v.cd_letter;
      at += 8;
    } else if (line.compare(at, 9, "{cvn_WIN}") == 0) {
      if (v.windows_dir == nullptr) return false;
      *out += v.windows_dir;
      at += 9;
    } else {
      *out += line[at++];
    }
  }
  return true;
}

void CheckExpansion(const std::string& text, const PlaceholderValues& values) {
  auto line = Buffer(text, kLineSize);
  const bool fits = ExpandPlaceholderText(line.get(), values);
  std::string expected;
  const bool possible = Reference(text, values, &expected);
  if (fits) {
    FUZZ_CHECK(possible && expected.size() < static_cast<size_t>(kLineSize));
    FUZZ_CHECK(std::string(line.get()) == expected);
  } else {
    FUZZ_CHECK(line[0] == '\0');
    FUZZ_CHECK(!possible || expected.size() >= static_cast<size_t>(kLineSize));
  }
}

void CheckScriptLine(const std::string& text) {
  auto line = Buffer(text, text.size() + 1);
  ScriptEntry entry;
  const EntryKind kind = ParseScriptLine(line.get(), &entry);
  FUZZ_CHECK((kind == EntryKind::kIgnored) == (text.compare(0, 3, "[W]") != 0));
  FUZZ_CHECK(std::memchr(entry.ini_name, '\0', sizeof entry.ini_name) != nullptr);
  FUZZ_CHECK(std::memchr(entry.backup_name, '\0', sizeof entry.backup_name) != nullptr);
  if (kind != EntryKind::kEntry) return;
  FUZZ_CHECK(IsPlainFileName(entry.ini_name) && IsPlainFileName(entry.backup_name));
  // The names are the columns as written: 9 to 21, and 23 to the line end.
  FUZZ_CHECK(text.compare(9, kIniNameLength, entry.ini_name) == 0);
  const std::string backup = entry.backup_name;
  FUZZ_CHECK(text.compare(23, backup.size(), backup) == 0);
  const std::string after = text.substr(23 + backup.size());
  FUZZ_CHECK(after.empty() || after == "\n");
}

void CheckModLine(const std::string& text, const PlaceholderValues& values) {
  const std::string c_text = text.substr(0, text.find('\0'));
  const ModLineKind kind = ClassifyModLine(text.c_str(), static_cast<int>(text.size()));
  if (!text.empty() && text[0] == '\0') {
    FUZZ_CHECK(kind == ModLineKind::kInvalid);
    return;
  }
  FUZZ_CHECK((kind == ModLineKind::kSection) == (!text.empty() && text[0] == '['));

  if (kind == ModLineKind::kSection) {
    auto line = Buffer(c_text, kLineSize);
    auto section = Buffer("previous", kSectionSize);
    const bool usable = ReadSectionLine(line.get(), section.get(),
                                        [&](char* t) { ExpandPlaceholderText(t, values); });
    FUZZ_CHECK(std::strlen(section.get()) < static_cast<size_t>(kSectionSize));
    if (!usable) FUZZ_CHECK(std::strcmp(section.get(), "previous") == 0);
    return;
  }

  auto line = Buffer(c_text, kLineSize);
  auto key = Buffer("", kLineSize);
  auto value = Buffer("", kLineSize);
  SplitKeyLine(line.get(), key.get(), value.get());
  // The key ends at the first "=" before the last character, or is the line
  // without its last character; the value is what follows the "=".
  const size_t n = c_text.size();
  const size_t equals = n > 0 ? c_text.find('=') : std::string::npos;
  if (equals != std::string::npos && equals < n - 1) {
    FUZZ_CHECK(std::string(key.get()) == c_text.substr(0, equals));
    FUZZ_CHECK(std::string(value.get()) == c_text.substr(equals + 1));
  } else {
    FUZZ_CHECK(std::string(key.get()) == c_text.substr(0, n > 0 ? n - 1 : 0));
    FUZZ_CHECK(value[0] == '\0');
  }
  CheckExpansion(key.get(), values);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  const uint8_t flags = in.Byte();
  const char hd = static_cast<char>(in.Byte());
  const char cd = static_cast<char>(in.Byte());
  const std::string windows_dir = in.Field(200);
  const std::string text = in.Rest(kLineSize - 1);
  const PlaceholderValues values{hd, cd, (flags & 1) != 0 ? nullptr : windows_dir.c_str()};
  // The letters come from the command line, which holds no zero byte.
  if (hd == '\0' || cd == '\0') return 0;

  CheckScriptLine(text.substr(0, text.find('\0')));
  CheckModLine(text, values);
  CheckExpansion(text.substr(0, text.find('\0')), values);
  return 0;
}
