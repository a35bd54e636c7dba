// Pure text work on Wine's registry files: which registry value a WIN.INI
// key is read from (the prefix's IniFileMapping), and the .reg text that
// regedit exports and imports.
#pragma once

#include <map>
#include <string>
#include <string_view>

namespace host::wine {

// The prefix's mapping of WIN.INI sections onto registry keys, as Wine's
// profile functions apply it: a subkey named after the section decides per
// key (its default value for keys it does not list); otherwise a value named
// after the section, or the default value with the section appended.
class IniMapping {
 public:
  // From the text of the prefix's system.reg.
  static IniMapping FromSystemReg(std::string_view text);

  // The full registry key ("HKEY_CURRENT_USER\Control Panel\Desktop") that
  // `key` of `section` is read from; false when the file holds it.
  bool Resolve(std::string_view section, std::string_view key, std::string* reg_key) const;
  bool empty() const { return values_.empty() && subkeys_.empty(); }

 private:
  struct Subkey {
    std::map<std::string, std::string> values;  // upper-case key name -> target
  };
  std::map<std::string, std::string> values_;  // upper-case section ("" default) -> target
  std::map<std::string, Subkey> subkeys_;      // upper-case section
};

// A .reg quoted string's content (after the opening quote) up to its closing
// quote, unescaped (\\, \", \n, \r, \t, \0 and Wine's \xHHHH, as UTF-8).
// `*end` is the position after the closing quote; false when it is missing.
bool UnquoteRegString(std::string_view text, size_t start, std::string* out, size_t* end);
// `s` as the inside of a .reg quoted string.
std::string QuoteRegString(std::string_view s);

std::string Utf16LeToUtf8(std::string_view bytes);  // a leading byte-order mark is dropped
std::string Utf8ToUtf16Le(std::string_view text);

// In a regedit export (as UTF-8), the lines that hold value `name` ("" for
// the default value) of `key`, continuation lines included, each ended by
// "\r\n". False when the key or the value is not there.
bool FindExportedValue(std::string_view exported, std::string_view key, std::string_view name,
                       std::string* lines);

}  // namespace host::wine
