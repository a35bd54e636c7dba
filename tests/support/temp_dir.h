// A scratch directory for one test, removed with everything in it afterwards.
#pragma once

#include <map>
#include <string>

namespace testing_support {

// The whole content of a file of the host; "" when it is missing.
std::string ReadHostFile(const std::string& path);
// Every entry below `root` (hidden ones too) by its relative path: a file's
// bytes, "<dir>" for a directory, "-> target" for a link, which is not
// followed. With `with_permissions`, each entry's permission bits come first.
std::map<std::string, std::string> SnapshotTree(const std::string& root,
                                                bool with_permissions = false);

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // `rel` is relative to the directory, with "/" separators.
  std::string Host(const std::string& rel) const;
  // Creates the parent directories as needed.
  void Write(const std::string& rel, const std::string& bytes) const;
  void MakeDir(const std::string& rel) const;
  std::string Read(const std::string& rel) const;  // "" when missing
  bool Exists(const std::string& rel) const;
  void SetReadOnly(const std::string& rel) const;

 private:
  std::string path_;
};

}  // namespace testing_support
