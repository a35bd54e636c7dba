#include "host/profile/profile.h"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "host/dos.h"
#include "host/dos/resolved_files.h"
#include "host/profile/profile_blanks.h"
#include "host/profile/profile_encoding.h"

namespace host::profile {
namespace {

// Every call scans the content afresh (a kept file read again goes straight
// to its section through the index of its headers) and keeps no record of
// its lines: a header is found by its "[" alone, and of the section asked
// for only the lines that could hold the key are taken apart.

// A zero byte ends a name or value: the real functions keep them as C strings.
std::string_view CutAtZero(std::string_view s) {
  const void* zero = s.empty() ? nullptr : std::memchr(s.data(), '\0', s.size());
  return zero == nullptr ? s : s.substr(0, static_cast<const char*>(zero) - s.data());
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

// Bytes of `word` equal to zero have their top bit set in the result, and
// the lowest set bit is that of the first such byte.
uint64_t ZeroBytes(uint64_t word) {
  return (word - 0x0101010101010101ULL) & ~word & 0x8080808080808080ULL;
}

// Offset of the first CR or LF at or after `pos`, or the size: eight bytes at
// a time, since most of a file is lines to step over.
size_t LineEnd(std::string_view s, size_t pos) {
  const char* data = s.data();
  const size_t size = s.size();
  if constexpr (std::endian::native == std::endian::little) {
    while (pos + 8 <= size) {
      uint64_t word;
      std::memcpy(&word, data + pos, 8);
      uint64_t hits =
          ZeroBytes(word ^ 0x0A0A0A0A0A0A0A0AULL) | ZeroBytes(word ^ 0x0D0D0D0D0D0D0D0DULL);
      if (hits != 0) return pos + static_cast<size_t>(std::countr_zero(hits) / 8);
      pos += 8;
    }
  }
  while (pos < size && !IsLineEnd(data[pos])) ++pos;
  return pos;
}

// The offset after the line end at `text_end`: CR LF is one line end.
size_t AfterLineEnd(std::string_view s, size_t text_end) {
  if (text_end >= s.size()) return text_end;
  return text_end +
         (s[text_end] == '\r' && text_end + 1 < s.size() && s[text_end + 1] == '\n' ? 2 : 1);
}

struct Header {
  size_t begin = 0;  // offset of the line
  size_t end = 0;    // offset after its line end
  bool has_line_end = false;
  std::string_view name;
};

// Whether a header at the "[" at `open` could be named `name` (not empty): a
// name that matches starts with the first non-blank character after the "["
// and runs on in the line, so the first characters tell most names apart
// without taking the line apart.
bool CouldBeNamed(std::string_view s, size_t open, std::string_view name) {
  size_t at = open + 1;
  while (at < s.size() && IsInLineBlank(s[at])) ++at;
  if (s.size() - at < name.size()) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    if (Lower(s[at + i]) != Lower(name[i])) return false;
  }
  return true;
}

// The first header line at or after `pos` (a line start): a line whose first
// non-blank character is "[" and that has a "]" later. False when none is left.
// With `wanted` (not empty), headers that cannot be named so are passed over.
bool NextHeader(std::string_view s, size_t text_start, size_t pos, Header* header,
                std::string_view wanted = {}) {
  const char* data = s.data();
  while (pos < s.size()) {
    const void* found = std::memchr(data + pos, '[', s.size() - pos);
    if (found == nullptr) return false;
    const size_t open = static_cast<const char*>(found) - data;
    // Any later "[" of the same line follows a character that is no blank,
    // so it starts no header: the search may go on from the next byte.
    if (!wanted.empty() && !CouldBeNamed(s, open, wanted)) {
      pos = open + 1;
      continue;
    }
    size_t begin = open;
    while (begin > text_start && IsInLineBlank(data[begin - 1])) --begin;
    const size_t text_end = LineEnd(s, open + 1);
    if (begin == text_start || IsLineEnd(data[begin - 1])) {
      size_t last = text_end;
      // The name runs to the last "]" so that names may hold brackets.
      while (last > open + 1 && data[last - 1] != ']') --last;
      if (last > open + 1) {
        header->begin = begin;
        header->end = AfterLineEnd(s, text_end);
        header->has_line_end = header->end != text_end;
        header->name = CutAtZero(Trim(s.substr(open + 1, last - 1 - (open + 1))));
        return true;
      }
    }
    // Not a header: no other "[" of this line can start one.
    pos = AfterLineEnd(s, text_end);
  }
  return false;
}

// The first section named `name`: its header and where its lines end (the
// next header, or the end of the content). Lines before the first header
// belong to no section, so they are never searched.
struct Section {
  bool found = false;
  Header header;
  size_t end = 0;
};

// `start` is where the lines begin: after the file's byte-order mark, which
// stays as it is.
Section FindSection(std::string_view s, size_t start, std::string_view name) {
  Section section;
  size_t pos = start;
  while (NextHeader(s, start, pos, &section.header, name)) {
    pos = section.header.end;
    if (!SameName(section.header.name, name)) continue;
    section.found = true;
    Header next;
    section.end = NextHeader(s, start, pos, &next) ? next.begin : s.size();
    return section;
  }
  return section;
}

struct Line {
  enum class Kind { kBlank, kComment, kKey };
  Kind kind = Kind::kBlank;
  size_t begin = 0;
  size_t end = 0;  // offset after the line end
  bool has_line_end = false;
  std::string_view name;   // key name, trimmed
  std::string_view value;  // key value, trimmed, quotes still on
  bool bare = false;       // a key line without "=": the key without a value
};

// Whether the line text from `begin` to `text_end` could be a key line named
// `name` (not empty): its name starts with its first non-blank character, so
// most lines are told apart by their first characters alone.
bool CouldBeKey(std::string_view s, size_t begin, size_t text_end, std::string_view name) {
  size_t at = begin;
  while (at < text_end && IsInLineBlank(s[at])) ++at;
  if (text_end - at < name.size()) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    if (Lower(s[at + i]) != Lower(name[i])) return false;
  }
  return true;
}

// The lines of a section's body, one at a time; no header stands among them.
class Lines {
 public:
  Lines(std::string_view s, size_t begin, size_t end) : s_(s), pos_(begin), end_(end) {}

  // With `wanted` (not empty), lines that cannot be key lines of that name
  // are passed over.
  bool Next(Line* line, std::string_view wanted = {}) {
    size_t text_end;
    for (;;) {
      if (pos_ >= end_) return false;
      text_end = LineEnd(s_, pos_);
      if (wanted.empty() || CouldBeKey(s_, pos_, text_end, wanted)) break;
      pos_ = AfterLineEnd(s_, text_end);
    }
    line->begin = pos_;
    line->end = AfterLineEnd(s_, text_end);
    line->has_line_end = line->end != text_end;
    pos_ = line->end;
    std::string_view text = Trim(s_.substr(line->begin, text_end - line->begin));
    line->bare = false;
    if (text.empty()) {
      line->kind = Line::Kind::kBlank;
      return true;
    }
    // A comment is read as nothing, but it is split like a key line: the
    // real functions read it as a key, and a write to a key named like it
    // must replace it.
    line->kind = text.front() == ';' ? Line::Kind::kComment : Line::Kind::kKey;
    const void* equals = std::memchr(text.data(), '=', text.size());
    if (equals == nullptr) {
      line->bare = true;
      line->name = CutAtZero(text);
      line->value = {};
      return true;
    }
    const size_t at = static_cast<const char*>(equals) - text.data();
    line->name = CutAtZero(Trim(text.substr(0, at)));
    line->value = CutAtZero(Trim(text.substr(at + 1)));
    return true;
  }

 private:
  std::string_view s_;
  size_t pos_;
  size_t end_;
};

std::string_view CutAtLineBreak(std::string_view value) {
  size_t stop = LineEnd(value, 0);
  return value.substr(0, stop);
}

void AppendKeyLine(std::string* out, std::string_view key, std::string_view value) {
  out->append(key).append("=").append(value).append("\r\n");
}

void Splice(std::string_view content, size_t from, size_t to, std::string_view insert1,
            std::string_view insert2, std::string* out) {
  // In place: only the rest of the file after the change moves.
  if (content.data() == out->data() && content.size() == out->size()) {
    out->replace(from, to - from, insert1);
    out->insert(from + insert1.size(), insert2);
    return;
  }
  out->clear();
  out->reserve(content.size() - (to - from) + insert1.size() + insert2.size());
  out->append(content.substr(0, from)).append(insert1).append(insert2).append(content.substr(to));
}

}  // namespace

namespace {

// The index of the kept bytes last read, built at their second read.
struct KeptIndex {
  unsigned long long generation = 0;
  bool built = false;
  SectionIndex index;
};
KeptIndex kept_index;

std::string Lowered(std::string_view name) {
  std::string out(name);
  for (char& c : out) c = Lower(c);
  return out;
}

}  // namespace

bool FileBytes::Read(const char* dos_path) {
  if (!dos::ReadKeptFile(dos_path, &bytes_, &generation_)) {
    bytes_ = {};
    generation_ = 0;
    return false;
  }
  return true;
}

const SectionIndex* FileBytes::Index() const {
  if (generation_ == 0) return nullptr;
  if (kept_index.generation != generation_) {
    kept_index.generation = generation_;
    kept_index.built = false;
    return nullptr;
  }
  if (!kept_index.built) {
    kept_index.index.Build(bytes_);
    kept_index.built = true;
  }
  return &kept_index.index;
}

namespace {

// The rules on 8-bit text whose lines begin at `start`: the names and values
// in the text's own encoding.

bool FindValue(std::string_view s, size_t start, std::string_view section, std::string_view key,
               std::string_view* value, const SectionIndex* index) {
  size_t begin = 0;
  size_t end = 0;
  if (index != nullptr) {
    if (!index->Find(section, &begin, &end)) return false;
    if (const SectionIndex::Keys* keys = index->SectionKeys(s, begin, end)) {
      const auto it = keys->find(Lowered(key));
      // A key without a value hides any later line of that name.
      if (it == keys->end() || it->second.first == std::string_view::npos) return false;
      *value = s.substr(it->second.first, it->second.second);
      return true;
    }
  } else {
    Section found = FindSection(s, start, section);
    if (!found.found) return false;
    begin = found.header.end;
    end = found.end;
  }
  Lines lines(s, begin, end);
  Line line;
  while (lines.Next(&line, key)) {
    if (line.kind != Line::Kind::kKey || !SameName(line.name, key)) continue;
    // A key without a value hides any later line of that name.
    if (line.bare) return false;
    *value = Unquote(line.value);
    return true;
  }
  return false;
}

template <typename Convert>
std::string ListText(std::string_view s, size_t start, const std::string* section,
                     Convert convert) {
  std::string names;
  // An empty name would read as the end of the zero-separated list, so it is
  // left out of it.
  auto add = [&](std::string_view name) {
    if (name.empty()) return;
    convert(name, &names);
    names.push_back('\0');
  };
  if (section == nullptr) {
    Header header;
    for (size_t pos = start; NextHeader(s, start, pos, &header); pos = header.end) {
      add(header.name);
    }
    return names;
  }
  Section found = FindSection(s, start, *section);
  if (!found.found) return names;
  Lines lines(s, found.header.end, found.end);
  Line line;
  while (lines.Next(&line)) {
    if (line.kind == Line::Kind::kKey && !line.bare) add(line.name);
  }
  return names;
}

// `section_name` and `key_name` trimmed; a null key deletes the section, a
// null value the key.
bool UpdateText(std::string_view content, size_t start, std::string_view section_name,
                const std::string_view* key_name, const std::string_view* value,
                std::string* updated) {
  Section found = FindSection(content, start, section_name);

  if (key_name == nullptr) {
    if (!found.found) return false;
    // The section goes with everything up to the next header: its comments
    // and blank lines describe it and would otherwise drift into the section
    // before.
    Splice(content, found.header.begin, found.end, "", "", updated);
    return true;
  }

  Line at;
  bool have_key = false;
  // After the section's last non-blank line, so that the blank lines that
  // separate it from the next section stay between them.
  size_t insert_at = found.header.end;
  bool insert_needs_line_end = !found.header.has_line_end;
  if (found.found) {
    Lines lines(content, found.header.end, found.end);
    Line line;
    while (lines.Next(&line)) {
      if (line.kind == Line::Kind::kBlank) continue;
      // A comment line matches only a key named with its ";": the real
      // functions read it as that key, so a write replaces it rather than
      // adding a line that they would never reach.
      if (SameName(line.name, *key_name)) {
        at = line;
        have_key = true;
        break;
      }
      insert_at = line.end;
      insert_needs_line_end = !line.has_line_end;
    }
  }

  if (value == nullptr) {
    if (!have_key) return false;
    Splice(content, at.begin, at.end, "", "", updated);
    return true;
  }

  // Leading blanks go as the real functions drop them. They write a value
  // with a line break raw, which breaks the file into stray lines; the text
  // before the break is all a read could return anyway.
  std::string_view new_value = *value;
  while (!new_value.empty() && IsBlank(new_value.front())) new_value.remove_prefix(1);
  new_value = CutAtLineBreak(new_value);

  std::string line;
  if (have_key) {
    // A write that a read could not tell from the present line is left out,
    // so the file keeps its spacing and quoting and its time stamp.
    if (!at.bare && Unquote(at.value) == Unquote(Trim(new_value))) return false;
    AppendKeyLine(&line, at.name, new_value);
    Splice(content, at.begin, at.end, line, "", updated);
    return true;
  }

  if (found.found) {
    AppendKeyLine(&line, *key_name, new_value);
    Splice(content, insert_at, insert_at, insert_needs_line_end ? "\r\n" : "", line, updated);
    return true;
  }

  // In place when `content` is `*updated` itself.
  if (content.data() != updated->data() || content.size() != updated->size()) {
    updated->clear();
    updated->reserve(content.size() + section_name.size() + key_name->size() + new_value.size() +
                     9);
    updated->assign(content);
  }
  if (content.size() > start && !IsLineEnd(content.back())) updated->append("\r\n");
  updated->append("[").append(section_name).append("]\r\n");
  AppendKeyLine(updated, *key_name, new_value);
  return true;
}

bool BigEndian(Encoding encoding) { return encoding == Encoding::kUtf16Be; }

// How many bytes of `content` follow `part`, a view into it.
size_t BytesAfter(std::string_view content, std::string_view part) {
  return static_cast<size_t>(content.data() + content.size() - (part.data() + part.size()));
}

}  // namespace

void SectionIndex::Build(std::string_view content) {
  first_.clear();
  keys_.clear();
  keyed_bytes_ = 0;
  data_ = content.data();
  size_ = content.size();
  const Encoding encoding = DetectEncoding(content);
  usable_ = encoding == Encoding::kAnsi || encoding == Encoding::kUtf8;
  if (!usable_) return;
  // The text and line start that a read without the index searches.
  const std::string_view s =
      encoding == Encoding::kAnsi ? content : content.substr(0, Utf8ReadEnd(content));
  const size_t start = encoding == Encoding::kAnsi ? 0 : MarkSize(encoding);
  std::pair<size_t, size_t>* open = nullptr;  // the section whose end is still to find
  Header header;
  for (size_t pos = start; NextHeader(s, start, pos, &header); pos = header.end) {
    if (open != nullptr) open->second = header.begin;
    // Only the first section of a name is ever read.
    auto [it, added] = first_.try_emplace(Lowered(header.name), header.end, s.size());
    open = added ? &it->second : nullptr;
  }
}

bool SectionIndex::Serves(std::string_view content) const {
  return usable_ && content.data() == data_ && content.size() == size_;
}

bool SectionIndex::Find(std::string_view name, size_t* begin, size_t* end) const {
  const auto it = first_.find(Lowered(name));
  if (it == first_.end()) return false;
  *begin = it->second.first;
  *end = it->second.second;
  return true;
}

namespace {

// The bytes of sections whose keys one index maps: a few times as much
// memory, for files whose sections are read again and again.
constexpr size_t kKeyedBytes = 1 << 20;

}  // namespace

const SectionIndex::Keys* SectionIndex::SectionKeys(std::string_view text, size_t begin,
                                                    size_t end) const {
  const auto found = keys_.find(begin);
  if (found != keys_.end()) return &found->second;
  if (end - begin > kKeyedBytes - keyed_bytes_) return nullptr;
  keyed_bytes_ += end - begin;
  Keys& keys = keys_[begin];
  // What FindValue's search of the lines would find first for each name.
  Lines lines(text, begin, end);
  Line line;
  while (lines.Next(&line)) {
    if (line.kind != Line::Kind::kKey) continue;
    if (line.bare) {
      keys.try_emplace(Lowered(line.name), std::string_view::npos, 0);
      continue;
    }
    const std::string_view value = Unquote(line.value);
    keys.try_emplace(Lowered(line.name), static_cast<size_t>(value.data() - text.data()),
                     value.size());
  }
  return &keys;
}

bool Lookup(std::string_view content, std::string_view section, std::string_view key,
            std::string* value, const SectionIndex* index) {
  if (index != nullptr && !index->Serves(content)) index = nullptr;
  const Encoding encoding = DetectEncoding(content);
  std::string_view found;
  if (encoding == Encoding::kAnsi) {
    if (!FindValue(content, 0, Trim(section), Trim(key), &found, index)) return false;
    if (value != nullptr) value->assign(found);
    return true;
  }
  const std::string section_text = AnsiToUtf8(Trim(section));
  const std::string key_text = AnsiToUtf8(Trim(key));
  if (encoding == Encoding::kUtf8) {
    const std::string_view lines = content.substr(0, Utf8ReadEnd(content));
    if (!FindValue(lines, MarkSize(encoding), section_text, key_text, &found, index)) {
      return false;
    }
    if (value != nullptr) {
      *value = Utf8ToAnsi(found, BytesAfter(content, found));
    }
    return true;
  }
  const std::string text = Utf16ToText(content.substr(MarkSize(encoding)), BigEndian(encoding));
  if (!FindValue(text, 0, section_text, key_text, &found, nullptr)) return false;
  if (value != nullptr) *value = Utf16TextToAnsi(found);
  return true;
}

std::string_view Default(const char* default_value) {
  std::string_view text = default_value != nullptr ? default_value : "";
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return Unquote(text);
}

std::string List(std::string_view content, const char* section) {
  const Encoding encoding = DetectEncoding(content);
  std::string section_text;
  if (section != nullptr) {
    section_text =
        encoding == Encoding::kAnsi ? std::string(Trim(section)) : AnsiToUtf8(Trim(section));
  }
  const std::string* wanted = section != nullptr ? &section_text : nullptr;
  switch (encoding) {
    case Encoding::kAnsi:
      return ListText(content, 0, wanted,
                      [](std::string_view name, std::string* out) { out->append(name); });
    case Encoding::kUtf8:
      return ListText(content.substr(0, Utf8ReadEnd(content)), MarkSize(encoding), wanted,
                      [content](std::string_view name, std::string* out) {
                        out->append(Utf8ToAnsi(name, BytesAfter(content, name)));
                      });
    case Encoding::kUtf16Le:
    case Encoding::kUtf16Be:
      break;
  }
  const std::string text = Utf16ToText(content.substr(MarkSize(encoding)), BigEndian(encoding));
  return ListText(text, 0, wanted, [](std::string_view name, std::string* out) {
    out->append(Utf16TextToAnsi(name));
  });
}

bool Update(std::string_view content, const char* section, const char* key, const char* value,
            std::string* updated) {
  if (section == nullptr) return false;
  const Encoding encoding = DetectEncoding(content);
  std::string_view section_name = Trim(section);
  std::string_view key_name = key != nullptr ? Trim(key) : std::string_view();
  std::string_view new_value = value != nullptr ? std::string_view(value) : std::string_view();
  const std::string_view* key_arg = key != nullptr ? &key_name : nullptr;
  const std::string_view* value_arg = value != nullptr ? &new_value : nullptr;
  if (encoding == Encoding::kAnsi) {
    return UpdateText(content, 0, section_name, key_arg, value_arg, updated);
  }
  // The text below is built from `content` piece by piece, so it must not be
  // the string being rebuilt.
  std::string own;
  if (content.data() == updated->data()) {
    own.assign(content);
    content = own;
  }
  // The file holds the same characters in its own encoding, never ANSI bytes
  // that its readers would take for something else.
  const std::string section_text = AnsiToUtf8(section_name);
  const std::string key_text = AnsiToUtf8(key_name);
  const std::string value_text = AnsiToUtf8(new_value);
  section_name = section_text;
  key_name = key_text;
  new_value = value_text;
  if (encoding == Encoding::kUtf8) {
    // The bytes that a sequence cut by the end of the file swallows are no
    // character; text added after them would make them some. They go with
    // what is added after them, and stay otherwise.
    const size_t read_end = Utf8ReadEnd(content);
    if (!UpdateText(content.substr(0, read_end), MarkSize(encoding), section_name, key_arg,
                    value_arg, updated)) {
      return false;
    }
    // Added text ends with a line end, never with the lead byte.
    if (read_end < content.size() && !updated->empty() &&
        updated->back() == content[read_end - 1]) {
      updated->append(content.substr(read_end));
    }
    return true;
  }
  const size_t mark = MarkSize(encoding);
  const std::string text = Utf16ToText(content.substr(mark), BigEndian(encoding));
  std::string changed;
  if (!UpdateText(text, 0, section_name, key_arg, value_arg, &changed)) return false;
  updated->assign(content.substr(0, mark));
  updated->append(TextToUtf16(changed, BigEndian(encoding)));
  // An odd last byte is no character: it stays where it was, at the end.
  if ((content.size() - mark) % 2 != 0) updated->push_back(content.back());
  return true;
}

}  // namespace host::profile
