#include "host/posix/box_text.h"

#include <algorithm>

namespace host::posix {

namespace {

std::string Lower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

const char* IconMark(BoxIcon icon) {
  switch (icon) {
    case BoxIcon::kHand:
      return "(X) ";
    case BoxIcon::kQuestion:
      return "(?) ";
    case BoxIcon::kExclamation:
      return "(!) ";
    case BoxIcon::kNone:
      break;
  }
  return "";
}

const char* Buttons(BoxButtons buttons) {
  switch (buttons) {
    case BoxButtons::kYesNoCancel:
      return "[ Yes ]  [ No ]  [ Cancel ]";
    case BoxButtons::kYesNo:
      return "[ Yes ]  [ No ]";
    case BoxButtons::kOkCancel:
      return "[ OK ]  [ Cancel ]";
    case BoxButtons::kOk:
      break;
  }
  return "[ OK ]";
}

}  // namespace

std::string Printable(const std::string& s) {
  // Texts come from data files on the disc: control bytes are shown, not
  // sent to the terminal, so that a stray escape sequence cannot drive it.
  std::string out = s;
  for (char& c : out) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) c = '?';
  }
  return out;
}

std::string Trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of(" \t\r");
  return s.substr(b, e - b + 1);
}

std::vector<std::string> BoxLines(const char* text) {
  std::vector<std::string> lines;
  std::string all = text ? text : "";
  size_t start = 0;
  while (true) {
    size_t nl = all.find('\n', start);
    std::string line = all.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    line = Printable(line);
    while (line.size() > kBoxTextWidth) {
      size_t cut = line.rfind(' ', kBoxTextWidth);
      if (cut == std::string::npos || cut == 0) cut = kBoxTextWidth;
      lines.push_back(line.substr(0, cut));
      line = line.substr(cut);
      if (!line.empty() && line[0] == ' ') line.erase(0, 1);
    }
    lines.push_back(line);
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  return lines;
}

std::string FrameBox(const char* text, const std::string& caption, BoxStyle style) {
  std::vector<std::string> lines = BoxLines(text);
  std::string title = IconMark(style.icon) + caption;
  std::string buttons = Buttons(style.buttons);
  size_t width = std::max<size_t>(buttons.size(), title.size() + 2);
  for (const std::string& l : lines) width = std::max(width, l.size());
  width = std::max<size_t>(width, 40);

  auto row = [&](const std::string& inner) {
    return "  | " + inner + std::string(width - inner.size(), ' ') + " |\n";
  };
  std::string out = "\n  +- " + title + " " + std::string(width - title.size() - 1, '-') + "+\n";
  out += row("");
  for (const std::string& l : lines) out += row(l);
  out += row("");
  out += row(std::string(width - buttons.size(), ' ') + buttons);
  out += "  +" + std::string(width + 2, '-') + "+\n";
  return out;
}

BoxAnswer ParseAnswer(const std::string& word) {
  std::string w = Lower(Trim(word));
  if (w == "y" || w == "yes") return BoxAnswer::kYes;
  if (w == "n" || w == "no") return BoxAnswer::kNo;
  if (w == "c" || w == "cancel") return BoxAnswer::kCancel;
  return BoxAnswer::kOpen;
}

const char* AnswerName(BoxAnswer answer) {
  switch (answer) {
    case BoxAnswer::kOk:
      return "OK";
    case BoxAnswer::kYes:
      return "Yes";
    case BoxAnswer::kNo:
      return "No";
    case BoxAnswer::kOpen:
    case BoxAnswer::kCancel:
      break;
  }
  return "Cancel";
}

}  // namespace host::posix
