#include "host/profile.h"

#include <cstddef>
#include <vector>

namespace host::profile {
namespace {

// The blanks of the real profile functions: C's white space, and 0x1A, the
// old end-of-file mark that DOS editors leave in files.
bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f' || c == '\x1A';
}

// A zero byte ends a name or value: the real functions keep them as C strings.
std::string_view CutAtZero(std::string_view s) {
  size_t zero = s.find('\0');
  return zero == std::string_view::npos ? s : s.substr(0, zero);
}

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// Where the lines begin: after a UTF-8 byte-order mark, which stays in the
// file as it is.
size_t TextStart(std::string_view content) {
  return content.starts_with(kByteOrderMark) ? kByteOrderMark.size() : 0;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != Lower(b[i])) return false;
  }
  return true;
}

// A value keeps its text except for one pair of matching outer quotes.
std::string_view Unquote(std::string_view value) {
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
      value.back() == value.front()) {
    return value.substr(1, value.size() - 2);
  }
  return value;
}

struct Line {
  enum class Kind { kBlank, kComment, kHeader, kKey };
  Kind kind = Kind::kBlank;
  size_t begin = 0;        // offset of the first byte
  size_t text_end = 0;     // offset of the line end (or of the end of the content)
  size_t end = 0;          // offset after the line end
  std::string_view name;   // header or key name, trimmed
  std::string_view value;  // key value, trimmed, quotes still on
  bool bare = false;       // a key line without "=": the key without a value
  bool has_line_end() const { return end != text_end; }
};

Line Classify(std::string_view content, size_t begin, size_t text_end, size_t end) {
  Line line;
  line.begin = begin;
  line.text_end = text_end;
  line.end = end;
  std::string_view text = Trim(content.substr(begin, text_end - begin));
  if (text.empty()) return line;
  if (text.front() == ';') {
    line.kind = Line::Kind::kComment;
    return line;
  }
  if (text.front() == '[') {
    // The name runs to the last "]" so that names may hold brackets.
    size_t close = text.rfind(']');
    if (close != std::string_view::npos) {
      line.kind = Line::Kind::kHeader;
      line.name = CutAtZero(Trim(text.substr(1, close - 1)));
      return line;
    }
  }
  line.kind = Line::Kind::kKey;
  size_t equals = text.find('=');
  if (equals == std::string_view::npos) {
    line.bare = true;
    line.name = CutAtZero(text);
    return line;
  }
  line.name = CutAtZero(Trim(text.substr(0, equals)));
  line.value = CutAtZero(Trim(text.substr(equals + 1)));
  return line;
}

std::vector<Line> Parse(std::string_view content) {
  std::vector<Line> lines;
  size_t pos = TextStart(content);
  while (pos < content.size()) {
    size_t stop = content.find_first_of("\r\n", pos);
    size_t text_end = stop == std::string_view::npos ? content.size() : stop;
    size_t end = text_end;
    if (end < content.size()) {
      end += (content[end] == '\r' && end + 1 < content.size() && content[end + 1] == '\n') ? 2 : 1;
    }
    lines.push_back(Classify(content, pos, text_end, end));
    pos = end;
  }
  return lines;
}

// The lines [header, end) of the first section named `name`; header is
// lines.size() when there is none. Keys before the first header belong to no
// section, so they are never searched.
struct Section {
  size_t header;
  size_t end;
};

Section FindSection(const std::vector<Line>& lines, std::string_view name) {
  size_t n = lines.size();
  for (size_t i = 0; i < n; ++i) {
    if (lines[i].kind != Line::Kind::kHeader || !SameName(lines[i].name, name)) continue;
    size_t end = i + 1;
    while (end < n && lines[end].kind != Line::Kind::kHeader) ++end;
    return {i, end};
  }
  return {n, n};
}

// Index of the first key line named `key` in the section, or section.end.
size_t FindKey(const std::vector<Line>& lines, Section section, std::string_view key) {
  for (size_t i = section.header + 1; i < section.end; ++i) {
    if (lines[i].kind == Line::Kind::kKey && SameName(lines[i].name, key)) return i;
  }
  return section.end;
}

std::string_view CutAtLineBreak(std::string_view value) {
  size_t stop = value.find_first_of("\r\n");
  return stop == std::string_view::npos ? value : value.substr(0, stop);
}

std::string KeyLine(std::string_view key, std::string_view value) {
  std::string line;
  line.reserve(key.size() + value.size() + 3);
  line.append(key).append("=").append(value).append("\r\n");
  return line;
}

std::string Splice(std::string_view content, size_t from, size_t to, std::string_view insert) {
  std::string out;
  out.reserve(content.size() - (to - from) + insert.size());
  out.append(content.substr(0, from)).append(insert).append(content.substr(to));
  return out;
}

}  // namespace

bool Lookup(std::string_view content, std::string_view section, std::string_view key,
            std::string* value) {
  std::vector<Line> lines = Parse(content);
  Section found = FindSection(lines, Trim(section));
  if (found.header == lines.size()) return false;
  size_t at = FindKey(lines, found, Trim(key));
  // A key without a value hides any later line of that name.
  if (at == found.end || lines[at].bare) return false;
  if (value != nullptr) value->assign(Unquote(lines[at].value));
  return true;
}

std::string_view Default(const char* default_value) {
  std::string_view text = default_value != nullptr ? default_value : "";
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return Unquote(text);
}

std::string List(std::string_view content, const char* section) {
  std::vector<Line> lines = Parse(content);
  std::string names;
  // An empty name would read as the end of the zero-separated list, so it is
  // left out of it.
  auto add = [&names](std::string_view name) {
    if (name.empty()) return;
    names.append(name);
    names.push_back('\0');
  };
  if (section == nullptr) {
    for (const Line& line : lines) {
      if (line.kind == Line::Kind::kHeader) add(line.name);
    }
    return names;
  }
  Section found = FindSection(lines, Trim(section));
  if (found.header == lines.size()) return names;
  for (size_t i = found.header + 1; i < found.end; ++i) {
    if (lines[i].kind == Line::Kind::kKey && !lines[i].bare) add(lines[i].name);
  }
  return names;
}

bool Update(std::string_view content, const char* section, const char* key, const char* value,
            std::string* updated) {
  if (section == nullptr) return false;
  std::string_view section_name = Trim(section);
  std::vector<Line> lines = Parse(content);
  Section found = FindSection(lines, section_name);
  bool have_section = found.header != lines.size();

  if (key == nullptr) {
    if (!have_section) return false;
    // The section goes with everything up to the next header: its comments
    // and blank lines describe it and would otherwise drift into the section
    // before.
    size_t to = found.end < lines.size() ? lines[found.end].begin : content.size();
    *updated = Splice(content, lines[found.header].begin, to, "");
    return true;
  }

  std::string_view key_name = Trim(key);
  size_t at = have_section ? FindKey(lines, found, key_name) : lines.size();
  bool have_key = have_section && at != found.end;

  if (value == nullptr) {
    if (!have_key) return false;
    *updated = Splice(content, lines[at].begin, lines[at].end, "");
    return true;
  }

  // Leading blanks go as the real functions drop them. They write a value
  // with a line break raw, which breaks the file into stray lines; the text
  // before the break is all a read could return anyway.
  std::string_view new_value = value;
  while (!new_value.empty() && IsBlank(new_value.front())) new_value.remove_prefix(1);
  new_value = CutAtLineBreak(new_value);

  if (have_key) {
    // A write that a read could not tell from the present line is left out,
    // so the file keeps its spacing and quoting and its time stamp.
    if (!lines[at].bare && Unquote(lines[at].value) == Unquote(Trim(new_value))) return false;
    *updated = Splice(content, lines[at].begin, lines[at].end, KeyLine(lines[at].name, new_value));
    return true;
  }

  if (have_section) {
    // After the section's last non-blank line, so that the blank lines that
    // separate it from the next section stay between them.
    size_t last = found.header;
    for (size_t i = found.header + 1; i < found.end; ++i) {
      if (lines[i].kind != Line::Kind::kBlank) last = i;
    }
    std::string insert = lines[last].has_line_end() ? "" : "\r\n";
    insert += KeyLine(key_name, new_value);
    *updated = Splice(content, lines[last].end, lines[last].end, insert);
    return true;
  }

  updated->assign(content);
  if (content.size() > TextStart(content) && content.back() != '\r' && content.back() != '\n') {
    updated->append("\r\n");
  }
  updated->append("[").append(section_name).append("]\r\n");
  updated->append(KeyLine(key_name, new_value));
  return true;
}

}  // namespace host::profile
