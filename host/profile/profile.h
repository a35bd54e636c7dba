// The INI engine behind the profile functions: pure code on file contents
// held in memory. Reading and writing follow the rules of Windows' profile
// functions; a write changes only the line it must.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace host::profile {

// Where the first section of each name begins and ends in one content, so
// that a read of the same bytes again goes straight to its section.
class SectionIndex {
 public:
  void Build(std::string_view content);
  // Whether this index was built on `content` (the same bytes in the same
  // place) and can serve it: a file in UTF-16 is not indexed.
  bool Serves(std::string_view content) const;
  // The lines of the first section named `name` (in the content's own
  // encoding, trimmed): from after its header to the next header.
  bool Find(std::string_view name, size_t* begin, size_t* end) const;

  // The first key line of each name (lower case) in the section whose lines
  // run from `begin` to `end` of `text` (the text Find's offsets are in):
  // where its value lies, unquoted, or {npos, 0} for a key without a value.
  // Made at the section's first look, for sections up to a budget of bytes;
  // null past it (the lines are then searched).
  using Keys = std::unordered_map<std::string, std::pair<size_t, size_t>>;
  const Keys* SectionKeys(std::string_view text, size_t begin, size_t end) const;

 private:
  std::unordered_map<std::string, std::pair<size_t, size_t>> first_;
  mutable std::unordered_map<size_t, Keys> keys_;  // by the section's `begin`
  mutable size_t keyed_bytes_ = 0;
  const char* data_ = nullptr;
  size_t size_ = 0;
  bool usable_ = false;
};

// A file's bytes, read whole through the DOS services (dos::ReadKeptFile):
// the last file read stays in memory while it is unchanged, and a read of it
// again also finds its sections indexed. The bytes last until the next read.
class FileBytes {
 public:
  // False when the file cannot be opened or read; the bytes are then empty.
  bool Read(const char* dos_path);
  std::string_view view() const { return bytes_; }
  operator std::string_view() const { return view(); }
  // The index of these bytes when they are a kept file's that was read
  // before; null otherwise (a file read once pays nothing for an index).
  const SectionIndex* Index() const;

 private:
  std::string_view bytes_;
  unsigned long long generation_ = 0;
};

// The value of `key` in the first section named `section`, both matched
// without regard to case and trimmed; false when the section or key is
// missing, or when the key's first line has no "=".
// `index`, when given, must have been built on `content`.
bool Lookup(std::string_view content, std::string_view section, std::string_view key,
            std::string* value, const SectionIndex* index = nullptr);

// What a read returns for a missing key: the default without its trailing
// spaces and then without one pair of outer quotes; a null default is "".
std::string_view Default(const char* default_value);

// All key names of the first matching section, or all section names when
// `section` is null, in the file's spelling, each followed by a zero byte.
std::string List(std::string_view content, const char* section);

// The content after setting `key` to `value` in `section` (a null value
// deletes the key, a null key the whole section). `value` loses its leading
// blanks and is cut at its first line break. Returns false when nothing
// changes. `updated` may be the string that `content` views: it is then
// changed in place.
bool Update(std::string_view content, const char* section, const char* key, const char* value,
            std::string* updated);

}  // namespace host::profile
