// A settings script's key writes, measured in this process.
//
//   script_keys WIN.INI MODFILE ROUNDS
//     The INI engine's share: the same key writes applied one after another
//     to the file's contents in memory, with no file access at all. Prints
//     the engine's cost per key in microseconds.
//   script_keys --calls WIN.INI MODFILE ROUNDS DIR
//     The whole script through WritePrivateProfileString on a copy of WIN.INI
//     in DIR (the file system to measure: tmpfs, ext4), ended by the flush
//     that the product's start makes, beside its floor: one replacement of
//     the final file. Prints one line of figures (medians over ROUNDS).
//
// MODFILE is the modification file's text ("[Section]" and "key=value"
// lines).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "host/dos.h"
#include "host/platform.h"
#include "host/profile/profile.h"
#include "host/session.h"
#include "host/win.h"

namespace {

struct KeyWrite {
  std::string section, key, value;
};

std::string ReadAll(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<KeyWrite> ParseMods(const char* path) {
  std::vector<KeyWrite> writes;
  std::istringstream lines(ReadAll(path));
  std::string line, section;
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.size() > 2 && line.front() == '[' && line.back() == ']') {
      section = line.substr(1, line.size() - 2);
    } else if (const std::size_t eq = line.find('='); eq != std::string::npos) {
      writes.push_back({section, line.substr(0, eq), line.substr(eq + 1)});
    }
  }
  return writes;
}

// Just enough of a platform for profile calls: no boxes, no products, no
// trace.
class QuietPlatform final : public host::Platform {
 public:
  uint32_t Now() override { return 0; }
  bool WaitUntil(std::optional<uint32_t>) override { return false; }
  void Rest(uint32_t) override {}
  void OpenBox(const char*, const char*, host::BoxStyle) override {}
  host::BoxAnswer PollBox() override { return host::BoxAnswer::kOk; }
  void NoteForNextBox(const std::string&) override {}
  void ShowStatus(const char*) override {}
  void Progress(const char*) override {}
  int StartProduct(const std::string&, const std::vector<std::string>&, const std::string&,
                   const std::string&, const std::string&) override {
    return -1;
  }
  bool ProductAlive(int) override { return false; }
  bool EndSession(unsigned) override { return true; }
  void Trace(const host::TraceEvent&) override {}
};

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

using Clock = std::chrono::steady_clock;

double MicrosSince(Clock::time_point start) {
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

int Calls(const char* ini, const char* mods, int rounds, const char* dir) {
  const std::string original = ReadAll(ini);
  const std::vector<KeyWrite> writes = ParseMods(mods);
  if (writes.empty() || rounds <= 0) return 2;
  namespace fs = std::filesystem;
  const fs::path root = fs::path(dir) / "script-keys";
  fs::remove_all(root);
  fs::create_directories(root);
  const fs::path host_file = root / "WIN.INI";
  dos::FileSystem files({{'C', root.string()}});
  dos::Use(&files);
  QuietPlatform platform;
  host::StartWindows(platform, "C:\\");
  std::vector<double> script, floor;
  std::string final_content;
  for (int r = 0; r < rounds; ++r) {
    std::ofstream(host_file, std::ios::binary) << original;
    const Clock::time_point start = Clock::now();
    for (const KeyWrite& w : writes) {
      WritePrivateProfileString(w.section.c_str(), w.key.c_str(), w.value.c_str(), "WIN.INI");
    }
    // What a product's start does first: the file is whole before it runs.
    WinExec("C:\\NONE.EXE", 1);
    script.push_back(MicrosSince(start));
    final_content = ReadAll(host_file.c_str());
    const Clock::time_point floor_start = Clock::now();
    if (!dos::ReplaceFile("C:\\WIN.INI", final_content)) return 1;
    floor.push_back(MicrosSince(floor_start));
  }
  dos::Use(nullptr);
  fs::remove_all(root);
  const double total = Median(script), one = Median(floor);
  const double keys = static_cast<double>(writes.size());
  const double bound = 3 * one + 10 * keys;
  std::printf(
      "%zu keys, final file %zu bytes: script %.0f us (%.2f us per key, %.0f keys/s); "
      "one write of the final file %.0f us; bound 3 x write + 10 us x keys = %.0f us: %s\n",
      writes.size(), final_content.size(), total, total / keys, keys * 1e6 / total, one, bound,
      total <= bound ? "within" : "OVER");
  // The row of the benches' shared table: the script beside its floor.
  std::printf(
      "| settings script of %zu keys, %zu KB file at the end (%.0f keys/s) | %.2f ms | %.2f ms "
      "| %.1fx | | at most 3x floor + 10 us a key (%.1f ms)%s |\n",
      writes.size(), final_content.size() / 1024, keys * 1e6 / total, total / 1000, one / 1000,
      total / one, bound / 1000, total <= bound ? "" : ": OVER");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 6 && std::strcmp(argv[1], "--calls") == 0) {
    return Calls(argv[2], argv[3], std::atoi(argv[4]), argv[5]);
  }
  if (argc != 4) {
    std::fprintf(stderr,
                 "usage: script_keys WIN.INI MODFILE ROUNDS\n"
                 "       script_keys --calls WIN.INI MODFILE ROUNDS DIR\n");
    return 2;
  }
  const std::string original = ReadAll(argv[1]);
  const std::vector<KeyWrite> writes = ParseMods(argv[2]);
  const int rounds = std::atoi(argv[3]);
  if (writes.empty() || rounds <= 0) return 2;

  std::size_t sink = 0;
  const auto start = std::chrono::steady_clock::now();
  for (int r = 0; r < rounds; ++r) {
    std::string content = original;
    // In place, as the profile calls update a file whose writes they hold.
    for (const KeyWrite& w : writes) {
      host::profile::Update(content, w.section.c_str(), w.key.c_str(), w.value.c_str(), &content);
    }
    sink += content.size();
  }
  const std::chrono::duration<double, std::micro> took = std::chrono::steady_clock::now() - start;
  std::printf("%.1f\n", took.count() / (static_cast<double>(rounds) * writes.size()));
  return sink == 0 ? 1 : 0;
}
