// DOS directory search: find first/next over a snapshot of the matches.
#include <algorithm>
#include <limits>
#include <string_view>

#include "host/dos/diagnosis.h"
#include "host/dos/dos_internal.h"

namespace dos {

namespace {

// An entry that is gone by the time it is looked at (or a link to nothing)
// is simply no match; any other error hides what the entry is.
bool Failed(const std::error_code& ec) { return ec && ec != std::errc::no_such_file_or_directory; }

// Only normal files are ever reported: the programs search with attribute 0.
int Search(const char* pattern, FindData* data) {
  if (pattern == nullptr || data == nullptr) return -1;
  data->pending.clear();
  data->name[0] = '\0';
  data->size = 0;
  data->failed = false;

  // The directory part keeps the drive prefix, which the path parse reads.
  const std::string_view s = pattern;
  const std::size_t cut = SearchDirectoryEnd(s);
  const std::string dir_part(s.substr(0, cut));
  const std::string_view name_pattern = TrimTrailingBlanks(s.substr(cut));
  if (name_pattern.empty()) return -1;
  FileSystemState& st = InstalledState();
  FlushHeldWrites(st, dir_part.c_str(), true);
  const Resolved dir = MapPath(st, dir_part.c_str(), true).resolved;
  if (dir.status != Resolved::Status::kDirectory) {
    // A directory that could not be looked up may hold every match.
    data->failed = dir.status == Resolved::Status::kError;
    return -1;
  }
  // What a search finds may be another run's live files: the directory must
  // be this process's before it is looked at.
  if (!ClaimDirectory(st, dir.drive, dir.host_path)) return -1;

  const std::string name_pattern_text(name_pattern);
  const fsys::path& root = st.roots[dir.drive];
  std::vector<std::pair<std::string, uint32_t>> found;
  std::error_code ec;
  for (fsys::directory_iterator it(dir.host_path, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    // Matching also keeps out host names that are not valid 8.3 names.
    if (!WildcardMatch(name_pattern_text.c_str(), name.c_str())) continue;
    std::error_code entry_ec;
    const bool regular = it->is_regular_file(entry_ec);
    if (Failed(entry_ec)) data->failed = true;
    if (!regular || entry_ec) continue;
    if (it->is_symlink(entry_ec) && !Inside(root, it->path())) continue;
    const std::uintmax_t size = it->file_size(entry_ec);
    if (Failed(entry_ec)) data->failed = true;
    if (entry_ec) continue;
    found.emplace_back(std::move(name), static_cast<uint32_t>(std::min<std::uintmax_t>(
                                            size, std::numeric_limits<uint32_t>::max())));
  }
  if (ec) data->failed = true;
  return FirstMatch(data, std::move(found));
}

}  // namespace

int FindFirst(const char* pattern, FindData* data, int /*attrib*/) {
  const int rc = Search(pattern, data);
  host::SearchResult(pattern, rc == 0);
  return rc;
}

}  // namespace dos
