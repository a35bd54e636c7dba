// Placeholder expansion of one text line of a modification file.
#pragma once

// A line read from a DOS text file: 164 characters and the terminator.
constexpr int kLineSize = 165;

// What the placeholders stand for. `windows_dir` is null when the Windows
// directory is too long for any line; an empty text removes "{cvn_WIN}".
struct PlaceholderValues {
  char hd_letter;
  char cd_letter;
  const char* windows_dir;
};

// Replaces "{cvn_HD}", "{cvn_CD}" and "{cvn_WIN}" in `line`, a kLineSize
// buffer, in place; inserted text is never scanned again. When the result
// would not fit in the buffer the line is emptied instead and the result is
// false: a cut key or section name would edit the wrong entry.
bool ExpandPlaceholderText(char* line, const PlaceholderValues& values);
