// The names under \LNCHTMP that hold a backup taken by this run. The first
// backup of a name is the state to put back, so a later backup of the same
// name must not replace it; only memory can tell which files are such
// backups: a file found there may be a transfer, and an open that fails says
// nothing about whether the file is there.
#pragma once

#include <cstddef>
#include <cstring>
#include <new>

class BackupNames {
 public:
  // An 8.3 name and its terminator.
  static constexpr int kNameSize = 13;

  BackupNames() = default;
  ~BackupNames() { ::operator delete(names_); }
  BackupNames(const BackupNames&) = delete;
  BackupNames& operator=(const BackupNames&) = delete;

  // Names are DOS names: trailing blanks do not count, nor does case.
  bool Holds(const char* name) const { return Find(name) >= 0; }

  // False when `name` cannot be kept: no 8.3 name, or no memory left. A
  // script may name any number of files, so the room grows with them.
  bool Add(const char* name) {
    if (Holds(name)) return true;
    char key[kNameSize];
    if (!Key(name, key) || (count_ == capacity_ && !Grow())) return false;
    std::memcpy(names_[count_++], key, sizeof key);
    return true;
  }

  void Remove(const char* name) {
    const int at = Find(name);
    if (at < 0) return;
    std::memcpy(names_[at], names_[--count_], kNameSize);
  }

 private:
  using Name = char[kNameSize];
  static constexpr int kFirstCapacity = 16;
  static constexpr int kMostNames = 1 << 20;

  bool Grow() {
    if (capacity_ >= kMostNames) return false;
    const int next = capacity_ == 0 ? kFirstCapacity : capacity_ * 2;
    // Raw memory from the allocator that returns null rather than throw.
    Name* grown =
        static_cast<Name*>(::operator new(sizeof(Name) * static_cast<size_t>(next), std::nothrow));
    if (grown == nullptr) return false;
    if (count_ > 0) std::memcpy(grown, names_, sizeof(Name) * static_cast<size_t>(count_));
    ::operator delete(names_);
    names_ = grown;
    capacity_ = next;
    return true;
  }

  // The name upper-cased, without trailing blanks.
  static bool Key(const char* name, char (&key)[kNameSize]) {
    size_t length = std::strlen(name);
    while (length > 0 && name[length - 1] == ' ') --length;
    if (length == 0 || length >= static_cast<size_t>(kNameSize)) return false;
    for (size_t i = 0; i < length; ++i) {
      const char c = name[i];
      key[i] = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    }
    key[length] = '\0';
    return true;
  }

  int Find(const char* name) const {
    char key[kNameSize];
    if (!Key(name, key)) return -1;
    for (int i = 0; i < count_; ++i) {
      if (std::strcmp(names_[i], key) == 0) return i;
    }
    return -1;
  }

  Name* names_ = nullptr;
  int count_ = 0;
  int capacity_ = 0;
};
