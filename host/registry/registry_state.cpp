// The saved registry state as text; see registry_state.h.
#include "host/registry/registry_state.h"

#include <cstdio>
#include <cstring>

#include "host/hex.h"

namespace host::registry {

namespace {

constexpr char kHeader[] = "runway registry state 1";
constexpr char kUserHive[] = "HKEY_CURRENT_USER\\";
constexpr char kMachineHive[] = "HKEY_LOCAL_MACHINE\\";
constexpr unsigned long kString = 1;
constexpr unsigned long kBinary = 3;
constexpr unsigned long kDword = 4;

std::string Quoted(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out + "\"";
}

// A quoted text at `*at` (on its opening quote), unescaped; `*at` then
// stands after the closing quote.
bool Unquote(std::string_view s, size_t* at, std::string* out) {
  if (*at >= s.size() || s[*at] != '"') return false;
  out->clear();
  for (size_t i = *at + 1; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 1 < s.size()) {
      *out += s[++i];
    } else if (s[i] == '"') {
      *at = i + 1;
      return true;
    } else {
      *out += s[i];
    }
  }
  return false;
}

bool StartsWith(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && s.compare(0, prefix.size(), prefix) == 0;
}

bool StartsWithNoCase(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    const auto upper = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; };
    if (upper(s[i]) != upper(prefix[i])) return false;
  }
  return true;
}

// A string value's UTF-16 bytes as ASCII, when every unit is printable ASCII
// and the value ends with its one terminator.
bool AsciiOfUtf16(std::string_view data, std::string* text) {
  if (data.size() < 2 || data.size() % 2 != 0) return false;
  text->clear();
  for (size_t i = 0; i + 2 < data.size(); i += 2) {
    const unsigned char low = static_cast<unsigned char>(data[i]);
    if (data[i + 1] != '\0' || low < 0x20 || low > 0x7E) return false;
    *text += static_cast<char>(low);
  }
  return data[data.size() - 2] == '\0' && data[data.size() - 1] == '\0';
}

}  // namespace

std::string StateText(const std::vector<SavedValue>& values) {
  std::string out = std::string(kHeader) + "\n";
  for (const SavedValue& v : values) {
    out += v.present ? "R\t" : "A\t";
    out.append(Hex(v.key)).append("\t").append(Hex(v.name));
    if (v.present) out.append("\t").append(Hex(v.lines));
    out.append("\n");
  }
  return out;
}

bool ParseState(std::string_view text, std::vector<SavedValue>* values) {
  values->clear();
  size_t at = 0;
  bool first = true;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string_view::npos) return false;  // a cut file
    const std::string_view line = text.substr(at, end - at);
    at = end + 1;
    if (first) {
      if (line != kHeader) return false;
      first = false;
      continue;
    }
    std::vector<std::string_view> fields;
    for (size_t from = 0;;) {
      const size_t tab = line.find('\t', from);
      fields.push_back(line.substr(from, tab == std::string_view::npos ? tab : tab - from));
      if (tab == std::string_view::npos) break;
      from = tab + 1;
    }
    SavedValue v;
    if (fields.size() < 3 || (fields[0] != "R" && fields[0] != "A")) return false;
    v.present = fields[0] == "R";
    if (!Unhex(fields[1], &v.key) || !Unhex(fields[2], &v.name)) return false;
    if (v.present != (fields.size() == 4)) return false;
    if (v.present && !Unhex(fields[3], &v.lines)) return false;
    values->push_back(std::move(v));
  }
  return !first;
}

std::string ValueLines(std::string_view name, unsigned long type, std::string_view data) {
  std::string out = name.empty() ? "@=" : Quoted(name) + "=";
  std::string text;
  if (type == kString && AsciiOfUtf16(data, &text)) return out + Quoted(text) + "\r\n";
  if (type == kDword && data.size() == 4) {
    unsigned long value = 0;
    for (int i = 3; i >= 0; --i) value = value * 256 + static_cast<unsigned char>(data[i]);
    char digits[16];
    std::snprintf(digits, sizeof digits, "%08lx", value);
    return out + "dword:" + digits + "\r\n";
  }
  if (type == kBinary) {
    out += "hex:";
  } else {
    char prefix[24];
    std::snprintf(prefix, sizeof prefix, "hex(%lx):", type);
    out += prefix;
  }
  for (size_t i = 0; i < data.size(); ++i) {
    if (i > 0) out += ",";
    out += Hex(data.substr(i, 1));
  }
  return out + "\r\n";
}

bool ParseValueLines(std::string_view lines, std::string* name, unsigned long* type,
                     std::string* data) {
  // Continuation lines end with a backslash; the next one's leading blanks
  // do not count.
  std::string s;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i] == '\\' &&
        (StartsWith(lines.substr(i + 1), "\r\n") || StartsWith(lines.substr(i + 1), "\n")) &&
        !s.empty() && (s.back() == ',' || s.back() == ':')) {
      i += lines[i + 1] == '\r' ? 2 : 1;
      while (i + 1 < lines.size() && lines[i + 1] == ' ') ++i;
      continue;
    }
    s += lines[i];
  }
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();

  size_t at = 0;
  if (StartsWith(s, "@=")) {
    name->clear();
    at = 2;
  } else {
    if (!Unquote(s, &at, name) || at >= s.size() || s[at] != '=') return false;
    ++at;
  }
  const std::string_view rest = std::string_view(s).substr(at);
  data->clear();
  if (StartsWith(rest, "\"")) {
    size_t q = 0;
    std::string text;
    if (!Unquote(rest, &q, &text) || q != rest.size()) return false;
    *type = kString;
    for (char c : text) {
      *data += c;
      *data += '\0';
    }
    *data += std::string(2, '\0');
    return true;
  }
  if (StartsWith(rest, "dword:")) {
    const std::string_view digits = rest.substr(6);
    if (digits.size() != 8) return false;
    unsigned long value = 0;
    for (char c : digits) {
      if (HexDigit(c) < 0) return false;
      value = value * 16 + static_cast<unsigned long>(HexDigit(c));
    }
    *type = kDword;
    for (int i = 0; i < 4; ++i) *data += static_cast<char>((value >> (8 * i)) & 0xFF);
    return true;
  }
  std::string_view bytes;
  if (StartsWith(rest, "hex:")) {
    *type = kBinary;
    bytes = rest.substr(4);
  } else if (StartsWith(rest, "hex(")) {
    const size_t close = rest.find("):");
    if (close == std::string_view::npos || close == 4) return false;
    unsigned long t = 0;
    for (char c : rest.substr(4, close - 4)) {
      if (HexDigit(c) < 0) return false;
      t = t * 16 + static_cast<unsigned long>(HexDigit(c));
    }
    *type = t;
    bytes = rest.substr(close + 2);
  } else {
    return false;
  }
  for (size_t from = 0; !bytes.empty();) {
    const size_t comma = bytes.find(',', from);
    const std::string_view part =
        bytes.substr(from, comma == std::string_view::npos ? comma : comma - from);
    std::string byte;
    if (part.size() != 2 || !Unhex(part, &byte)) return false;
    *data += byte;
    if (comma == std::string_view::npos) break;
    from = comma + 1;
  }
  return true;
}

bool ParseMappingTarget(std::string_view text, MappingTarget* target) {
  while (!text.empty() && (text[0] == '!' || text[0] == '#' || text[0] == '@')) {
    text.remove_prefix(1);
  }
  if (text.size() <= 4) return false;
  if (StartsWithNoCase(text, "USR:")) {
    target->user = true;
    target->path = std::string(text.substr(4));
  } else if (StartsWithNoCase(text, "SYS:")) {
    target->user = false;
    target->path = "Software\\" + std::string(text.substr(4));
  } else {
    return false;
  }
  return true;
}

std::string FullKeyName(const MappingTarget& target) {
  std::string full = target.user ? kUserHive : kMachineHive;
  full.append(target.path);
  return full;
}

bool SplitFullKeyName(std::string_view full, MappingTarget* target) {
  for (const bool user : {true, false}) {
    const std::string_view hive = user ? kUserHive : kMachineHive;
    if (StartsWithNoCase(full, hive) && full.size() > hive.size()) {
      target->user = user;
      target->path = std::string(full.substr(hive.size()));
      return true;
    }
  }
  return false;
}

}  // namespace host::registry
