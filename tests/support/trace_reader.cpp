#include "tests/support/trace_reader.h"

#include <sstream>

#include "tests/support/temp_dir.h"

namespace testing_support {
namespace {

bool ParseString(const std::string& s, size_t& i, std::string* out) {
  if (s[i] != '"') return false;
  ++i;
  while (i < s.size() && s[i] != '"') {
    char c = s[i++];
    if (c != '\\') {
      out->push_back(c);
      continue;
    }
    if (i >= s.size()) return false;
    char e = s[i++];
    switch (e) {
      case 'n':
        out->push_back('\n');
        break;
      case 'r':
        out->push_back('\r');
        break;
      case 't':
        out->push_back('\t');
        break;
      case 'u':
        if (i + 4 > s.size()) return false;
        out->push_back(static_cast<char>(std::stoi(s.substr(i, 4), nullptr, 16)));
        i += 4;
        break;
      default:
        out->push_back(e);
    }
  }
  if (i >= s.size()) return false;
  ++i;
  return true;
}

TraceLine ParseLine(const std::string& s) {
  TraceLine line;
  size_t i = 0;
  auto fail = [] {
    TraceLine bad;
    bad.call = "?";
    return bad;
  };
  if (s.empty() || s[i++] != '{') return fail();
  while (i < s.size() && s[i] != '}') {
    std::string key, value;
    if (!ParseString(s, i, &key) || i >= s.size() || s[i++] != ':') return fail();
    if (s[i] == '"') {
      if (!ParseString(s, i, &value)) return fail();
    } else {
      size_t end = s.find_first_of(s[i] == '[' ? "]" : ",}", i);
      if (end == std::string::npos) return fail();
      if (s[i] == '[') ++end;
      value = s.substr(i, end - i);
      i = end;
    }
    line.values[key] = value;
    if (i < s.size() && s[i] == ',') ++i;
  }
  line.call = line["call"];
  return line;
}

}  // namespace

std::vector<TraceLine> ParseTrace(const std::string& text) {
  std::vector<TraceLine> lines;
  std::istringstream in(text);
  std::string s;
  while (std::getline(in, s)) {
    if (!s.empty()) lines.push_back(ParseLine(s));
  }
  return lines;
}

std::vector<TraceLine> ReadTrace(const std::string& host_file) {
  return ParseTrace(ReadHostFile(host_file));
}

std::vector<TraceLine> CallsNamed(const std::vector<TraceLine>& lines, const std::string& call) {
  std::vector<TraceLine> out;
  for (const auto& l : lines)
    if (l.call == call) out.push_back(l);
  return out;
}

std::vector<std::string> BoxTexts(const std::vector<TraceLine>& lines) {
  std::vector<std::string> texts;
  for (const TraceLine& box : CallsNamed(lines, "MessageBox")) texts.push_back(box["text"]);
  return texts;
}

}  // namespace testing_support
