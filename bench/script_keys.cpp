// The INI engine's share of a settings script: the same key writes that the
// script makes, applied one after another to the file's contents in memory,
// with no file access at all.
//
//   script_keys WIN.INI MODFILE ROUNDS
//
// MODFILE is the modification file's text ("[Section]" and "key=value"
// lines). Prints the engine's cost per key in microseconds.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "host/profile/profile.h"

namespace {

struct KeyWrite {
  std::string section, key, value;
};

std::string ReadAll(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: script_keys WIN.INI MODFILE ROUNDS\n");
    return 2;
  }
  const std::string original = ReadAll(argv[1]);
  std::vector<KeyWrite> writes;
  std::istringstream lines(ReadAll(argv[2]));
  std::string line, section;
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.size() > 2 && line.front() == '[' && line.back() == ']') {
      section = line.substr(1, line.size() - 2);
    } else if (const std::size_t eq = line.find('='); eq != std::string::npos) {
      writes.push_back({section, line.substr(0, eq), line.substr(eq + 1)});
    }
  }
  const int rounds = std::atoi(argv[3]);
  if (writes.empty() || rounds <= 0) return 2;

  std::size_t sink = 0;
  const auto start = std::chrono::steady_clock::now();
  for (int r = 0; r < rounds; ++r) {
    std::string content = original;
    for (const KeyWrite& w : writes) {
      std::string updated;
      if (host::profile::Update(content, w.section.c_str(), w.key.c_str(), w.value.c_str(),
                                &updated)) {
        content.swap(updated);
      }
    }
    sink += content.size();
  }
  const std::chrono::duration<double, std::micro> took = std::chrono::steady_clock::now() - start;
  std::printf("%.1f\n", took.count() / (static_cast<double>(rounds) * writes.size()));
  return sink == 0 ? 1 : 0;
}
