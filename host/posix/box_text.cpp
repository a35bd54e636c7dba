#include "host/posix/box_text.h"

#include <algorithm>
#include <utility>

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

namespace {

// The buttons of a box in the order Windows shows them.
std::vector<std::pair<const char*, BoxAnswer>> ButtonList(BoxButtons buttons) {
  switch (buttons) {
    case BoxButtons::kOk:
      return {{"OK", BoxAnswer::kOk}};
    case BoxButtons::kOkCancel:
      return {{"OK", BoxAnswer::kOk}, {"Cancel", BoxAnswer::kCancel}};
    case BoxButtons::kYesNo:
      return {{"Yes", BoxAnswer::kYes}, {"No", BoxAnswer::kNo}};
    case BoxButtons::kYesNoCancel:
      return {{"Yes", BoxAnswer::kYes}, {"No", BoxAnswer::kNo}, {"Cancel", BoxAnswer::kCancel}};
  }
  return {{"OK", BoxAnswer::kOk}};
}

bool HasCancel(BoxButtons buttons) {
  return buttons == BoxButtons::kOkCancel || buttons == BoxButtons::kYesNoCancel;
}

}  // namespace

const char* DialogToolName(DialogTool tool) {
  return tool == DialogTool::kZenity ? "zenity" : "kdialog";
}

std::vector<std::string> DialogArguments(DialogTool tool, const char* text,
                                         const std::string& caption, BoxStyle style) {
  const std::string body = text != nullptr ? text : "";
  if (tool == DialogTool::kZenity) {
    // A question dialog without its own buttons takes the box's buttons, in
    // order, and prints the label of the one clicked; the text is shown as
    // it is, never as markup.
    const char* icon = style.icon == BoxIcon::kQuestion      ? "dialog-question"
                       : style.icon == BoxIcon::kExclamation ? "dialog-warning"
                       : style.icon == BoxIcon::kHand        ? "dialog-error"
                                                             : "dialog-information";
    std::vector<std::string> args = {"--question",     "--switch",
                                     "--no-markup",    "--title=" + caption,
                                     "--text=" + body, std::string("--icon-name=") + icon};
    for (const auto& [label, answer] : ButtonList(style.buttons)) {
      args.push_back(std::string("--extra-button=") + label);
    }
    return args;
  }
  std::vector<std::string> args = {"--title", caption};
  switch (style.buttons) {
    case BoxButtons::kOk:
      args.push_back(style.icon == BoxIcon::kHand          ? "--error"
                     : style.icon == BoxIcon::kExclamation ? "--sorry"
                                                           : "--msgbox");
      args.push_back(body);
      break;
    case BoxButtons::kOkCancel:
      args.insert(args.end(), {"--warningcontinuecancel", body, "--continue-label", "OK"});
      break;
    case BoxButtons::kYesNo:
      args.insert(args.end(), {"--yesno", body, "--yes-label", "Yes", "--no-label", "No"});
      break;
    case BoxButtons::kYesNoCancel:
      args.insert(args.end(), {"--yesnocancel", body, "--yes-label", "Yes", "--no-label", "No"});
      break;
  }
  return args;
}

BoxAnswer DialogAnswer(DialogTool tool, BoxStyle style, int status, const std::string& out) {
  // A box with one button has one answer, however its dialog was closed.
  if (style.buttons == BoxButtons::kOk) return BoxAnswer::kOk;
  if (tool == DialogTool::kZenity) {
    const std::string label = Trim(out.substr(0, out.find('\n')));
    for (const auto& [name, answer] : ButtonList(style.buttons)) {
      if (label == name) return answer;
    }
  } else {
    switch (style.buttons) {
      case BoxButtons::kOkCancel:
        if (status == 0) return BoxAnswer::kOk;
        break;
      case BoxButtons::kYesNo:
      case BoxButtons::kYesNoCancel:
        if (status == 0) return BoxAnswer::kYes;
        if (status == 1) return BoxAnswer::kNo;
        break;
      case BoxButtons::kOk:
        break;
    }
  }
  // Closed without a button: Cancel where the box has one, as Windows takes
  // Escape and the close button; a Yes/No question is asked again.
  return HasCancel(style.buttons) ? BoxAnswer::kCancel : BoxAnswer::kOpen;
}

}  // namespace host::posix
