// The posix platform's options from the host contract: answers, box hold,
// runner and trace.
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "host/posix/box_text.h"
#include "host/posix/posix_platform.h"

namespace host::posix {

namespace {

std::vector<std::string> SplitBlanks(const std::string& s) {
  std::vector<std::string> words;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    size_t j = i;
    while (j < s.size() && s[j] != ' ' && s[j] != '\t') ++j;
    if (j > i) words.push_back(s.substr(i, j - i));
    i = j;
  }
  return words;
}

std::vector<BoxAnswer> ParseAnswers(const std::string& all) {
  std::vector<BoxAnswer> answers;
  size_t start = 0;
  while (start <= all.size()) {
    size_t comma = all.find(',', start);
    std::string word =
        all.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    if (!Trim(word).empty()) {
      const BoxAnswer answer = ParseAnswer(word);
      if (answer != BoxAnswer::kOpen) {
        answers.push_back(answer);
      } else {
        std::fprintf(stderr, "runway: RUNWAY_ANSWERS: \"%s\" is not yes, no or cancel; skipped\n",
                     Printable(word).c_str());
      }
    }
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return answers;
}

bool NotEmpty(const char* value) { return value != nullptr && *value != '\0'; }

// The executable file `name` in a directory of PATH, or empty.
std::string FindInPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return "";
  const std::string dirs = path;
  size_t start = 0;
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    const std::string dir = end > start ? dirs.substr(start, end - start) : ".";
    const std::string candidate = dir + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return "";
}

}  // namespace

Options Options::FromContract(const HostContract& contract) {
  Options o;
  o.interactive = ::isatty(o.input_fd) == 1;
  if (contract.answers) o.answers = ParseAnswers(*contract.answers);

  if (contract.box_hold_ms) {
    const char* hold = contract.box_hold_ms->c_str();
    char* end = nullptr;
    errno = 0;
    unsigned long ms = std::strtoul(hold, &end, 10);
    // Holds are compared as signed 32-bit differences, so they stay below 2^31.
    if (*hold < '0' || *hold > '9' || *end != '\0' || errno != 0 || ms > 0x7fffffffUL) {
      std::fprintf(stderr, "runway: RUNWAY_BOX_HOLD_MS: \"%s\" is not a number of ms; ignored\n",
                   Printable(hold).c_str());
    } else {
      o.box_hold_ms = static_cast<unsigned>(ms);
    }
  }

  // Started from a desktop (a menu entry, a file manager) there is no terminal
  // to ask on, but the user sees a dialog.
  if (!o.interactive &&
      (NotEmpty(std::getenv("DISPLAY")) || NotEmpty(std::getenv("WAYLAND_DISPLAY")))) {
    for (const DialogTool tool : {DialogTool::kZenity, DialogTool::kKdialog}) {
      o.dialog_program = FindInPath(DialogToolName(tool));
      o.dialog_tool = tool;
      if (!o.dialog_program.empty()) break;
    }
  }

  if (contract.runner) o.runner = SplitBlanks(*contract.runner);
  if (contract.trace) o.trace_path = *contract.trace;
  return o;
}

}  // namespace host::posix
