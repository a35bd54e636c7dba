// The text of a message box on the terminal: the framed block, the typed and
// configured answers, and the guard that keeps control bytes from reaching
// the terminal. Pure code, testable without a terminal.
#pragma once

#include <string>
#include <vector>

#include "host/platform.h"

namespace host::posix {

// Width of the text inside a box frame before lines are wrapped.
constexpr size_t kBoxTextWidth = 68;

// Control bytes (below 0x20, and 0x7F) shown as "?".
std::string Printable(const std::string& s);
// Blanks and tabs cut from the start; blanks, tabs and carriage returns from
// the end.
std::string Trim(const std::string& s);
// The box text as display lines: "\n" breaks, long lines wrapped at blanks.
std::vector<std::string> BoxLines(const char* text);
// The box as a framed block with the icon mark and caption in the top border
// and the buttons at the bottom right.
std::string FrameBox(const char* text, const std::string& caption, BoxStyle style);
// The answer a typed or configured word stands for ("y", "No", " cancel "),
// or kOpen when it is none.
BoxAnswer ParseAnswer(const std::string& word);
const char* AnswerName(BoxAnswer answer);

// The desktop's dialog programs a box can be shown with, without a terminal.
enum class DialogTool { kZenity, kKdialog };
const char* DialogToolName(DialogTool tool);
// The dialog program's arguments (after its name) for a box with `text`,
// `caption` and the buttons and icon of `style`, the button labels as the
// box has them.
std::vector<std::string> DialogArguments(DialogTool tool, const char* text,
                                         const std::string& caption, BoxStyle style);
// The answer of a dialog that ended with exit `status` after printing `out`;
// kOpen when it was closed without one that the box can take (a question
// without Cancel), and is to be asked again.
BoxAnswer DialogAnswer(DialogTool tool, BoxStyle style, int status, const std::string& out);

}  // namespace host::posix
