// The INI engine behind the profile functions: pure code on file contents
// held in memory. Reading and writing follow the rules of Windows' profile
// functions; a write changes only the line it must.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace host::profile {

// A file's bytes, read whole through the DOS services in as few reads as its
// size allows, without filling or copying them on the way. The buffer of a
// read goes to the next one of the same thread, so that the pages of a large
// file stay mapped from one read to the next.
class FileBytes {
 public:
  FileBytes() = default;
  ~FileBytes();
  FileBytes(const FileBytes&) = delete;
  FileBytes& operator=(const FileBytes&) = delete;

  // False when the file cannot be opened or read; the bytes are then empty.
  bool Read(const char* dos_path);
  std::string_view view() const { return {data_, size_}; }
  operator std::string_view() const { return view(); }

 private:
  void Release();

  char* data_ = nullptr;
  size_t capacity_ = 0;
  size_t size_ = 0;
};

// The value of `key` in the first section named `section`, both matched
// without regard to case and trimmed; false when the section or key is
// missing, or when the key's first line has no "=".
bool Lookup(std::string_view content, std::string_view section, std::string_view key,
            std::string* value);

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
