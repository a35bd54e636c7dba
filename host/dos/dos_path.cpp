#include "host/dos/dos_path.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "host/dos.h"

namespace dos {

namespace {

bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool IsNameChar(char ch) {
  const auto c = static_cast<unsigned char>(ch);
  if (c >= 0x80) return true;  // code-page characters
  if (IsAsciiLetter(ch) || (c >= '0' && c <= '9')) return true;
  return c != 0 && std::strchr("!#$%&'()-@^_`{}~", c) != nullptr;
}

}  // namespace

int DriveFromLetter(char letter) {
  if (letter >= 'A' && letter <= 'Z') return letter - 'A';
  if (letter >= 'a' && letter <= 'z') return letter - 'a';
  return -1;
}

char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

bool IsValid83(std::string_view name) {
  const std::size_t dot = name.find('.');
  const std::string_view base = name.substr(0, dot);
  const std::string_view ext = dot == std::string_view::npos ? "" : name.substr(dot + 1);
  if (base.empty() || base.size() > 8) return false;
  if (dot != std::string_view::npos && (ext.empty() || ext.size() > 3)) return false;
  return std::all_of(base.begin(), base.end(), IsNameChar) &&
         std::all_of(ext.begin(), ext.end(), IsNameChar);
}

std::string_view TrimTrailingBlanks(std::string_view s) {
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (Upper(a[i]) != Upper(b[i])) return false;
  }
  return true;
}

std::string UpperCopy(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = Upper(c);
  return out;
}

std::string DosDirectory(const std::vector<std::string>& names) {
  if (names.empty()) return "\\";
  std::string out;
  for (const std::string& name : names) {
    out += '\\';
    out += UpperCopy(name);
  }
  return out;
}

std::optional<DosPath> ParseDosPath(std::string_view path, const DriveTable& table,
                                    bool allow_empty) {
  int drive = table.current;
  if (path.size() >= 2 && path[1] == ':') {
    drive = DriveFromLetter(path[0]);
    path.remove_prefix(2);
  }
  if (!table.Mapped(drive)) return std::nullopt;
  DosPath out;
  out.drive = drive;
  const std::vector<std::string>& cwd = table.drives[drive].cwd;
  if (path.empty()) {
    if (!allow_empty) return std::nullopt;
    out.names = cwd;
    out.dir_only = true;
    return out;
  }
  if (!IsSeparator(path.front())) out.names = cwd;
  std::size_t start = 0;
  for (;;) {
    std::size_t end = start;
    while (end < path.size() && !IsSeparator(path[end])) ++end;
    const std::string_view raw = path.substr(start, end - start);
    const bool last = end == path.size();
    if (!raw.empty()) {
      const std::string_view name = TrimTrailingBlanks(raw);
      if (name == "..") {
        if (!out.names.empty()) out.names.pop_back();
      } else if (name != ".") {
        if (!IsValid83(name)) return std::nullopt;
        out.names.emplace_back(name);
      }
      if (last) out.dir_only = name == "." || name == "..";
    } else if (last) {
      out.dir_only = true;
    }
    if (last) return out;
    start = end + 1;
  }
}

namespace {

// One part of a name in its fixed-width directory form: blank-padded, and a
// "*" turns the rest of the part into "?".
void FillPart(std::string_view part, std::size_t width, char* out) {
  std::size_t j = 0;
  for (std::size_t i = 0; i < part.size() && j < width; ++i) {
    if (part[i] == '*') {
      while (j < width) out[j++] = '?';
      break;
    }
    out[j++] = Upper(part[i]);
  }
}

std::array<char, 11> FixedForm(std::string_view name) {
  std::array<char, 11> out;
  out.fill(' ');
  const std::size_t dot = name.find('.');
  FillPart(name.substr(0, dot), 8, out.data());
  if (dot != std::string_view::npos) FillPart(name.substr(dot + 1), 3, out.data() + 8);
  return out;
}

}  // namespace

bool WildcardMatch(const char* pattern, const char* name) {
  if (pattern == nullptr || name == nullptr || !IsValid83(name)) return false;
  // Compared in the fixed-width form, a "?" facing a pad blank is what lets
  // it stand for no character at the end of a part.
  const std::array<char, 11> p = FixedForm(TrimTrailingBlanks(pattern));
  const std::array<char, 11> n = FixedForm(name);
  for (std::size_t i = 0; i < p.size(); ++i) {
    if (p[i] != '?' && p[i] != n[i]) return false;
  }
  return true;
}

std::size_t SearchDirectoryEnd(std::string_view pattern) {
  const std::size_t cut = pattern.find_last_of("\\/");
  if (cut != std::string_view::npos) return cut + 1;
  return (pattern.size() >= 2 && pattern[1] == ':' && DriveFromLetter(pattern[0]) >= 0) ? 2 : 0;
}

int FirstMatch(FindData* data, std::vector<std::pair<std::string, uint32_t>> found) {
  if (found.empty()) return -1;
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
    const std::string ua = UpperCopy(a.first), ub = UpperCopy(b.first);
    return ua != ub ? ua < ub : a.first < b.first;
  });
  data->pending.assign(found.rbegin(), found.rend());
  return FindNext(data);
}

int FindNext(FindData* data) {
  if (data == nullptr || data->pending.empty()) return -1;
  const auto [name, size] = std::move(data->pending.back());
  data->pending.pop_back();
  const std::size_t n = std::min(name.size(), sizeof data->name - 1);
  std::memcpy(data->name, name.data(), n);
  data->name[n] = '\0';
  data->size = size;
  return 0;
}

int FileAttributes(const Resolved& r, unsigned* attributes) {
  switch (r.status) {
    case Resolved::Status::kFile:
    case Resolved::Status::kDirectory:
      *attributes =
          (r.status == Resolved::Status::kDirectory ? 0x10u : 0u) | (r.read_only ? 0x01u : 0u);
      return 0;
    case Resolved::Status::kNoFile:
      return 2;
    case Resolved::Status::kNoPath:
      return 3;
    case Resolved::Status::kBadName:
      return 5;
    case Resolved::Status::kError:
      break;
  }
  return 31;
}

}  // namespace dos
