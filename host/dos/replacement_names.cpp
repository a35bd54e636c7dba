#include "host/dos/replacement_names.h"

#include <algorithm>
#include <cstdio>

namespace dos {

namespace {

constexpr std::string_view kPrefix = ".~rw";
constexpr std::string_view kSuffix = ".tmp";

bool AllDigits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The digits of `s`, which AllDigits accepted; false when they overflow.
bool Number(std::string_view s, unsigned long* value) {
  unsigned long n = 0;
  for (char c : s) {
    const unsigned long digit = static_cast<unsigned long>(c - '0');
    if (n > (static_cast<unsigned long>(-1) - digit) / 10) return false;
    n = n * 10 + digit;
  }
  *value = n;
  return true;
}

}  // namespace

std::string ReplacementName(unsigned long pid, unsigned long attempt, unsigned long long random) {
  char name[80];
  std::snprintf(name, sizeof name, ".~rw%lu-%lu-%016llx.tmp", pid, attempt, random);
  return name;
}

bool IsLeftover(std::string_view name, const LeftoverFacts& facts) {
  if (name.size() <= kPrefix.size() + kSuffix.size() || name.substr(0, kPrefix.size()) != kPrefix ||
      name.substr(name.size() - kSuffix.size()) != kSuffix) {
    return false;
  }
  const std::string_view middle =
      name.substr(kPrefix.size(), name.size() - kPrefix.size() - kSuffix.size());
  if (AllDigits(middle)) return facts.drive_held;
  const std::size_t dash = middle.find('-');
  unsigned long pid = 0;
  if (dash == std::string_view::npos || !AllDigits(middle.substr(0, dash)) ||
      !Number(middle.substr(0, dash), &pid) || !facts.alive) {
    return false;
  }
  if (pid == facts.self) return !facts.open_here || !facts.open_here(name);
  return !facts.alive(pid);
}

}  // namespace dos
