// Reads the JSON-lines trace that RUNWAY_TRACE asks for: one flat object a
// line, with numbers, strings and number arrays as values.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace testing_support {

struct TraceLine {
  std::string call;
  // Each value as text: strings decoded, numbers and arrays as written.
  std::map<std::string, std::string> values;
  std::string operator[](const std::string& key) const {
    auto it = values.find(key);
    return it == values.end() ? std::string() : it->second;
  }
};

// Lines that do not parse are returned with call "?".
std::vector<TraceLine> ReadTrace(const std::string& host_file);
std::vector<TraceLine> ParseTrace(const std::string& text);
std::vector<TraceLine> CallsNamed(const std::vector<TraceLine>& lines, const std::string& call);
// The texts of the message boxes among `lines`, in order.
std::vector<std::string> BoxTexts(const std::vector<TraceLine>& lines);

}  // namespace testing_support
