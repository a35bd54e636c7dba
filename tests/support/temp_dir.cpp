#include "tests/support/temp_dir.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace testing_support {

TempDir::TempDir() {
  std::string pattern = (fs::temp_directory_path() / "runway-test-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  // Read-only files and directories must be writable again to be removed.
  for (auto it = fs::recursive_directory_iterator(path_, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  }
  fs::remove_all(path_, ec);
}

std::string TempDir::Host(const std::string& rel) const { return path_ + "/" + rel; }

void TempDir::Write(const std::string& rel, const std::string& bytes) const {
  fs::path p = Host(rel);
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + p.string());
}

void TempDir::MakeDir(const std::string& rel) const { fs::create_directories(Host(rel)); }

std::string ReadHostFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::map<std::string, std::string> SnapshotTree(const std::string& root, bool with_permissions) {
  std::map<std::string, std::string> tree;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    std::string entry;
    if (with_permissions) {
      entry = std::to_string(static_cast<unsigned>(e.symlink_status().permissions())) + " ";
    }
    if (e.is_symlink()) {
      entry += "-> " + fs::read_symlink(e.path()).string();
    } else if (e.is_directory()) {
      entry += "<dir>";
    } else {
      entry += ReadHostFile(e.path().string());
    }
    tree[fs::relative(e.path(), root).string()] = std::move(entry);
  }
  return tree;
}

std::string TempDir::Read(const std::string& rel) const { return ReadHostFile(Host(rel)); }

bool TempDir::Exists(const std::string& rel) const { return fs::exists(Host(rel)); }

void TempDir::SetReadOnly(const std::string& rel) const {
  fs::permissions(Host(rel),
                  fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
}

}  // namespace testing_support
