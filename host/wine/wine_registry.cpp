#include "host/wine/wine_registry.h"

#include <cstdint>
#include <vector>

#include "host/dos/dos_path.h"
#include "host/hex.h"

namespace host::wine {

namespace {

constexpr std::string_view kMappingKey =
    "SOFTWARE\\MICROSOFT\\WINDOWS NT\\CURRENTVERSION\\INIFILEMAPPING\\WIN.INI";

void AppendUtf8(uint32_t cp, std::string* out) {
  if (cp < 0x80) {
    *out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    *out += static_cast<char>(0xC0 | (cp >> 6));
    *out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    *out += static_cast<char>(0xE0 | (cp >> 12));
    *out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    *out += static_cast<char>(0xF0 | (cp >> 18));
    *out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    *out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// One escape sequence at text[i] (just after the backslash) onto `out`;
// returns the position after it.
size_t Unescape(std::string_view text, size_t i, std::string* out) {
  if (i >= text.size()) return i;
  const char c = text[i];
  switch (c) {
    case 'n':
      *out += '\n';
      return i + 1;
    case 'r':
      *out += '\r';
      return i + 1;
    case 't':
      *out += '\t';
      return i + 1;
    case '0':
      *out += '\0';
      return i + 1;
    case 'x': {
      uint32_t cp = 0;
      size_t j = i + 1;
      for (; j < text.size() && j < i + 5 && host::HexDigit(text[j]) >= 0; ++j) {
        cp = cp * 16 + static_cast<uint32_t>(host::HexDigit(text[j]));
      }
      if (j == i + 1) {
        *out += 'x';
        return j;
      }
      AppendUtf8(cp, out);
      return j;
    }
    default:
      *out += c;
      return i + 1;
  }
}

// A key name as Wine writes it in its own registry files (escaped like a
// string, without the quotes).
std::string UnescapeKey(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size();) {
    if (text[i] == '\\') {
      i = Unescape(text, i + 1, &out);
    } else {
      out += text[i++];
    }
  }
  return out;
}

std::vector<std::string_view> Lines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    std::string_view line =
        text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return lines;
}

// A value line "NAME"=DATA or @=DATA: its name and where DATA begins.
bool ValueName(std::string_view line, std::string* name, size_t* data) {
  size_t end = 0;
  if (!line.empty() && line[0] == '@') {
    name->clear();
    end = 1;
  } else if (!line.empty() && line[0] == '"') {
    if (!UnquoteRegString(line, 1, name, &end)) return false;
  } else {
    return false;
  }
  if (end >= line.size() || line[end] != '=') return false;
  *data = end + 1;
  return true;
}

// A string value's text: "..." or str(N):"...".
bool StringData(std::string_view line, size_t data, std::string* out) {
  if (line.substr(data, 4) == "str(") {
    const size_t colon = line.find("):", data);
    if (colon == std::string_view::npos) return false;
    data = colon + 2;
  }
  if (data >= line.size() || line[data] != '"') return false;
  size_t end = 0;
  return UnquoteRegString(line, data + 1, out, &end);
}

// A mapping target ("USR:Control Panel\Desktop", modifiers "!#@" first) as
// a full key, the way Wine's profile functions open it.
bool TargetKey(std::string_view target, std::string* key) {
  while (!target.empty() && (target[0] == '!' || target[0] == '#' || target[0] == '@')) {
    target.remove_prefix(1);
  }
  if (target.substr(0, 4) == "USR:") {
    *key = "HKEY_CURRENT_USER\\" + std::string(target.substr(4));
    return true;
  }
  if (target.substr(0, 4) == "SYS:") {
    *key = "HKEY_LOCAL_MACHINE\\Software\\" + std::string(target.substr(4));
    return true;
  }
  return false;
}

}  // namespace

IniMapping IniMapping::FromSystemReg(std::string_view text) {
  IniMapping mapping;
  std::map<std::string, std::string>* current = nullptr;
  for (std::string_view line : Lines(text)) {
    if (!line.empty() && line[0] == '[') {
      current = nullptr;
      const size_t close = line.rfind(']');
      if (close == std::string_view::npos) continue;
      const std::string key = dos::UpperCopy(UnescapeKey(line.substr(1, close - 1)));
      if (key == kMappingKey) {
        current = &mapping.values_;
      } else if (key.size() > kMappingKey.size() + 1 &&
                 key.compare(0, kMappingKey.size(), kMappingKey) == 0 &&
                 key[kMappingKey.size()] == '\\' &&
                 key.find('\\', kMappingKey.size() + 1) == std::string::npos) {
        current = &mapping.subkeys_[key.substr(kMappingKey.size() + 1)].values;
      }
      continue;
    }
    if (current == nullptr) continue;
    std::string name;
    std::string value;
    size_t data = 0;
    if (ValueName(line, &name, &data) && StringData(line, data, &value)) {
      (*current)[dos::UpperCopy(name)] = value;
    }
  }
  return mapping;
}

bool IniMapping::Resolve(std::string_view section, std::string_view key,
                         std::string* reg_key) const {
  const std::string s = dos::UpperCopy(section);
  std::string target;
  auto sub = subkeys_.find(s);
  if (sub != subkeys_.end()) {
    auto it = sub->second.values.find(dos::UpperCopy(key));
    if (it == sub->second.values.end()) it = sub->second.values.find("");
    if (it == sub->second.values.end()) return false;
    target = it->second;
  } else {
    auto it = values_.find(s);
    if (it != values_.end()) {
      target = it->second;
    } else {
      it = values_.find("");
      if (it == values_.end()) return false;
      target = it->second + "\\" + std::string(section);
    }
  }
  return TargetKey(target, reg_key);
}

bool UnquoteRegString(std::string_view text, size_t start, std::string* out, size_t* end) {
  out->clear();
  for (size_t i = start; i < text.size();) {
    const char c = text[i];
    if (c == '"') {
      *end = i + 1;
      return true;
    }
    if (c == '\\') {
      i = Unescape(text, i + 1, out);
    } else {
      *out += c;
      ++i;
    }
  }
  return false;
}

std::string QuoteRegString(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out;
}

std::string Utf16LeToUtf8(std::string_view bytes) {
  std::string out;
  size_t i = 0;
  if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
      static_cast<unsigned char>(bytes[1]) == 0xFE) {
    i = 2;
  }
  auto unit = [&](size_t at) {
    return static_cast<uint32_t>(static_cast<unsigned char>(bytes[at])) |
           static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + 1])) << 8;
  };
  for (; i + 1 < bytes.size(); i += 2) {
    uint32_t cp = unit(i);
    if (cp >= 0xD800 && cp < 0xDC00 && i + 3 < bytes.size()) {
      const uint32_t low = unit(i + 2);
      if (low >= 0xDC00 && low < 0xE000) {
        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        i += 2;
      }
    }
    AppendUtf8(cp, &out);
  }
  return out;
}

std::string Utf8ToUtf16Le(std::string_view text) {
  std::string out;
  auto put = [&](uint32_t u) {
    out += static_cast<char>(u & 0xFF);
    out += static_cast<char>((u >> 8) & 0xFF);
  };
  for (size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    uint32_t cp = b;
    size_t len = 1;
    if (b >= 0xF0 && i + 3 < text.size()) {
      cp = ((b & 0x07u) << 18) | ((static_cast<unsigned char>(text[i + 1]) & 0x3Fu) << 12) |
           ((static_cast<unsigned char>(text[i + 2]) & 0x3Fu) << 6) |
           (static_cast<unsigned char>(text[i + 3]) & 0x3Fu);
      len = 4;
    } else if (b >= 0xE0 && i + 2 < text.size()) {
      cp = ((b & 0x0Fu) << 12) | ((static_cast<unsigned char>(text[i + 1]) & 0x3Fu) << 6) |
           (static_cast<unsigned char>(text[i + 2]) & 0x3Fu);
      len = 3;
    } else if (b >= 0xC0 && i + 1 < text.size()) {
      cp = ((b & 0x1Fu) << 6) | (static_cast<unsigned char>(text[i + 1]) & 0x3Fu);
      len = 2;
    }
    i += len;
    if (cp >= 0x10000) {
      cp -= 0x10000;
      put(0xD800 + (cp >> 10));
      put(0xDC00 + (cp & 0x3FF));
    } else {
      put(cp);
    }
  }
  return out;
}

bool FindExportedValue(std::string_view exported, std::string_view key, std::string_view name,
                       std::string* lines) {
  const std::string wanted_key = dos::UpperCopy(key);
  const std::string wanted_name = dos::UpperCopy(name);
  const std::vector<std::string_view> all = Lines(exported);
  bool in_key = false;
  for (size_t i = 0; i < all.size(); ++i) {
    const std::string_view line = all[i];
    if (!line.empty() && line[0] == '[') {
      const size_t close = line.rfind(']');
      in_key = close != std::string_view::npos &&
               dos::UpperCopy(line.substr(1, close - 1)) == wanted_key;
      continue;
    }
    if (!in_key) continue;
    std::string value_name;
    size_t data = 0;
    if (!ValueName(line, &value_name, &data) || dos::UpperCopy(value_name) != wanted_name) continue;
    lines->clear();
    // Only data that is not a quoted string is continued on the next line.
    const bool quoted = data < line.size() && (line[data] == '"' || line.substr(data, 4) == "str(");
    for (size_t j = i; j < all.size(); ++j) {
      lines->append(all[j]);
      lines->append("\r\n");
      if (quoted || all[j].empty() || all[j].back() != '\\') break;
    }
    return true;
  }
  return false;
}

}  // namespace host::wine
