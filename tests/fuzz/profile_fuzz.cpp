// The INI engine on any content: no crash, and for a write of plain names
// and values, the engine's own read afterwards returns the key as written
// and every other key of the file as before, in a file of any encoding
// (ANSI bytes, UTF-8 or UTF-16 after their byte-order marks).
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "host/profile/profile.h"
#include "tests/fuzz/fuzz_input.h"

namespace {

using host::profile::List;
using host::profile::Lookup;
using host::profile::Update;

// Names whose reading no rule changes: printable, without the characters
// that make a header, a comment, a key split or quotes, and without outer
// blanks. Every ANSI byte from 0x80 up is printable too: each stands for a
// character that a UTF-8 or UTF-16 file holds and gives back.
bool Printable(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return (byte >= 0x20 && byte <= 0x7E) || byte >= 0x80;
}

bool PlainName(const std::string& s) {
  if (s.empty() || s.front() == ' ' || s.back() == ' ') return false;
  for (char c : s) {
    if (!Printable(c) || c == '[' || c == ']' || c == '=' || c == ';' || c == '"' || c == '\'') {
      return false;
    }
  }
  return true;
}

bool PlainValue(const std::string& s) {
  if (!s.empty() && (s.front() == ' ' || s.back() == ' ')) return false;
  for (char c : s) {
    if (!Printable(c) || c == '"' || c == '\'') return false;
  }
  return true;
}

bool SameName(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

std::vector<std::string> Names(const std::string& list) {
  std::vector<std::string> names;
  size_t start = 0;
  for (size_t i = 0; i < list.size(); ++i) {
    if (list[i] != '\0') continue;
    names.push_back(list.substr(start, i - start));
    start = i + 1;
  }
  return names;
}

// Every (section, key) with plain names that the content lists, with what a
// read gives for it. A listing separates names by zero bytes, so names that
// hold one, or that trimming would change, cannot be named back exactly.
std::vector<std::pair<std::pair<std::string, std::string>, std::pair<bool, std::string>>> Reads(
    const std::string& content) {
  std::vector<std::pair<std::pair<std::string, std::string>, std::pair<bool, std::string>>> reads;
  for (const std::string& section : Names(List(content, nullptr))) {
    if (!PlainName(section)) continue;
    for (const std::string& key : Names(List(content, section.c_str()))) {
      if (!PlainName(key)) continue;
      std::string value;
      const bool found = Lookup(content, section, key, &value);
      reads.push_back({{section, key}, {found, value}});
    }
  }
  return reads;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  const uint8_t mode = in.Byte();
  const std::string section = in.Field(64);
  const std::string key = in.Field(64);
  const std::string value = in.Field(128);
  const std::string content = in.Rest(4096);

  // Any write, delete or listing on any content must stay inside its data.
  std::string updated;
  const char* key_arg = (mode & 1) != 0 ? nullptr : key.c_str();
  const char* value_arg = (mode & 2) != 0 ? nullptr : value.c_str();
  const bool changed = Update(content, section.c_str(), key_arg, value_arg, &updated);
  (void)List(content, nullptr);
  (void)List(content, section.c_str());

  // A file read again is read through an index of its sections and of their
  // keys: it answers as the search of the lines, for the names given and
  // for every name listed, also from the keys mapped by an earlier read.
  host::profile::SectionIndex index;
  index.Build(content);
  auto same_through_index = [&](std::string_view s, std::string_view k) {
    for (int pass = 0; pass < 2; ++pass) {
      std::string plain, indexed;
      const bool found = Lookup(content, s, k, &plain);
      FUZZ_CHECK(Lookup(content, s, k, &indexed, &index) == found);
      FUZZ_CHECK(indexed == plain);
    }
  };
  same_through_index(section, key);
  for (const std::string& listed : Names(List(content, nullptr))) {
    for (const std::string& listed_key : Names(List(content, listed.c_str()))) {
      same_through_index(listed, listed_key);
    }
  }

  // A delete may bring a later duplicate to light, so only writes are
  // compared with a reference.
  if (key_arg == nullptr || value_arg == nullptr) return 0;
  if (!PlainName(section) || !PlainName(key) || !PlainValue(value)) return 0;

  const std::string& after = changed ? updated : content;
  std::string read;
  FUZZ_CHECK(Lookup(after, section, key, &read));
  FUZZ_CHECK(read == value);
  for (const auto& [where, before] : Reads(content)) {
    if (SameName(where.first, section) && SameName(where.second, key)) continue;
    std::string now;
    const bool found = Lookup(after, where.first, where.second, &now);
    FUZZ_CHECK(found == before.first);
    FUZZ_CHECK(now == before.second);
  }
  return 0;
}
