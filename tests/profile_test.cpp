// The INI engine as tables of cases, then the profile functions and
// GetWindowsDirectory on real files under a simulated Windows session.
#include "host/profile/profile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host/dos.h"
#include "host/platform.h"
#include "host/posix/dos_services.h"
#include "host/test_hooks.h"
#include "host/win.h"
#include "tests/support/sim_world.h"

namespace {

using host::profile::List;
using host::profile::Lookup;
using host::profile::Update;

// Shows control bytes so that a failing case tells CR from LF.
std::string Visible(const std::string& bytes) {
  std::string out;
  for (unsigned char c : bytes) {
    if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\0') {
      out += "\\0";
    } else if (c < 0x20 || c >= 0x7F) {
      const char* hex = "0123456789ABCDEF";
      out += "\\x";
      out += hex[c >> 4];
      out += hex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// --- reading ---

struct ReadCase {
  const char* name;
  std::string content;
  const char* section;
  const char* key;
  std::optional<std::string> value;  // nullopt: the key is not found
};

// Each case also through an index of the content's sections, as a repeated
// read of an unchanged file goes: it must answer alike.
void ExpectRead(const ReadCase& c) {
  host::profile::SectionIndex index;
  index.Build(c.content);
  for (const host::profile::SectionIndex* with : {static_cast<decltype(&index)>(nullptr), &index}) {
    std::string value = "untouched";
    bool found = Lookup(c.content, c.section, c.key, &value, with);
    const char* how = with != nullptr ? " (indexed)" : "";
    EXPECT_EQ(found, c.value.has_value()) << "case " << c.name << how;
    if (found && c.value) {
      EXPECT_EQ(Visible(value), Visible(*c.value)) << "case " << c.name << how;
    }
  }
}

TEST(ProfileEngineRead, Rules) {
  const std::string long_value(100000, 'x');
  const std::vector<ReadCase> cases = {
      // Names match without regard to case.
      {"name case", "[Sec]\r\nKey=v\r\n", "sEC", "kEY", "v"},
      {"value case kept", "[s]\r\nk=MiXeD\r\n", "s", "k", "MiXeD"},
      // Blanks around names and values, and around the arguments.
      {"blanks trimmed", "[  Sec  ]\r\n  key1  =  value1  \r\n", "Sec", "key1", "value1"},
      {"tabs trimmed", "[\tSec\t]\r\n\tkey1\t=\tvalue1\t\r\n", "Sec", "key1", "value1"},
      {"arguments trimmed", "[Sec]\r\nkey1=v\r\n", "  Sec\t", "\tkey1  ", "v"},
      {"VT FF and 0x1A trimmed", "[\v\fSec\x1A]\r\n\vkey\f=\f\x1Av\v\r\n", "Sec", "key", "v"},
      {"arguments trimmed of every blank", "[Sec]\r\nkey=v\r\n", "\r\n\vSec\f\x1A", "\f\rkey\n\v",
       "v"},
      {"header after FF", "\f[windows]\r\ndevice=x\r\n", "windows", "device", "x"},
      {"header after VT", "[a]\r\n\v\f [b]\r\nk=1\r\n", "b", "k", "1"},
      {"inner blanks kept", "[my sec]\r\nmy key=a  b\r\n", "my sec", "my key", "a  b"},
      // Header lines.
      {"header to last bracket", "[b]x]\r\nk=1\r\n", "b]x", "k", "1"},
      {"header not to first bracket", "[b]x]\r\nk=1\r\n", "b", "k", std::nullopt},
      {"text after header ignored", "[a] trailing\r\nk=1\r\n", "a", "k", "1"},
      {"indented header", "  [a]\r\nk=1\r\n", "a", "k", "1"},
      {"unclosed bracket stays in section", "[a]\r\n[c\r\nk=1\r\n", "a", "k", "1"},
      {"unclosed bracket is no section", "[a]\r\n[c\r\nk=1\r\n", "c", "k", std::nullopt},
      {"header ends section", "[a]\r\n[b]\r\nk=1\r\n", "a", "k", std::nullopt},
      // Key lines.
      {"split at first equals", "[s]\r\nk=a=b\r\n", "s", "k", "a=b"},
      {"empty key name", "[s]\r\n=v\r\n", "s", "", "v"},
      {"line without equals", "[s]\r\nk\r\n", "s", "k", std::nullopt},
      {"line without equals hides later value", "[windows]\r\ndevice\r\ndevice=PSCRIPT\r\n",
       "windows", "device", std::nullopt},
      {"blanks around line without equals", "[s]\r\n \tDEVICE\x1A \r\ndevice=x\r\n", "s", "device",
       std::nullopt},
      {"line without equals of another name", "[s]\r\nother\r\nk=v\r\n", "s", "k", "v"},
      {"value before line without equals", "[s]\r\nk=v\r\nk\r\n", "s", "k", "v"},
      {"blanks before equals", "[s]\r\nk \t= v\r\n", "s", "k", "v"},
      // Comments.
      {"comment line", "[s]\r\n;k=v\r\n", "s", "k", std::nullopt},
      {"indented comment", "[s]\r\n  ;k=v\r\n", "s", "k", std::nullopt},
      {"key named like a comment", "[s]\r\n;k=v\r\n", "s", ";k", std::nullopt},
      {"hash is ordinary", "[s]\r\n#k=v\r\n", "s", "#k", "v"},
      {"no inline comment", "[s]\r\nk=val ; x\r\n", "s", "k", "val ; x"},
      {"commented header", "[s]\r\n;[t]\r\nk=1\r\n", "s", "k", "1"},
      {"bracket in a value is no header", "[s]\r\nk=[t]\r\nj=1\r\n", "s", "j", "1"},
      {"bracket in a value starts no section", "[s]\r\nk=[t]\r\nj=1\r\n", "t", "j", std::nullopt},
      {"bracket after a zero byte is no header", std::string("[s]\r\n\0[t]\r\nj=1\r\n", 17), "s",
       "j", "1"},
      // Quotes: one matching pair after trimming, nothing unescaped.
      {"double quotes", "[s]\r\nk=\"x\"\r\n", "s", "k", "x"},
      {"single quotes", "[s]\r\nk='x'\r\n", "s", "k", "x"},
      {"one pair only", "[s]\r\nk=\"\"x\"\"\r\n", "s", "k", "\"x\""},
      {"blanks inside quotes kept", "[s]\r\nk=\"  sp  \"\r\n", "s", "k", "  sp  "},
      {"quotes after trimming", "[s]\r\nk=  \"x\"  \r\n", "s", "k", "x"},
      {"empty quotes", "[s]\r\nk=\"\"\r\n", "s", "k", ""},
      {"unclosed quote", "[s]\r\nk=\"open\r\n", "s", "k", "\"open"},
      {"inner quotes", "[s]\r\nk=a\"b\"\r\n", "s", "k", "a\"b\""},
      {"mismatched quotes", "[s]\r\nk=\"x'\r\n", "s", "k", "\"x'"},
      {"lone quote", "[s]\r\nk=\"\r\n", "s", "k", "\""},
      // Duplicates: the first section and the first key win.
      {"first section wins", "[a]\r\nk=1\r\n[b]\r\n[A]\r\nk=2\r\n", "a", "k", "1"},
      {"later section never read", "[a]\r\nj=1\r\n[A]\r\nk=2\r\n", "a", "k", std::nullopt},
      {"first key wins", "[a]\r\nk=1\r\nK=2\r\n", "a", "k", "1"},
      // An empty value is a value.
      {"empty value", "[s]\r\nk=\r\n", "s", "k", ""},
      {"blank value", "[s]\r\nk=   \r\n", "s", "k", ""},
      // Line ends.
      {"CR only", "[a]\rk=1\rj=2", "a", "j", "2"},
      {"LF only", "[a]\nk=1\nj=2\n", "a", "j", "2"},
      {"mixed line ends", "[a]\n\r\nk=1\r\rj=2\n\n", "a", "j", "2"},
      {"no final line end", "[a]\r\nk=1", "a", "k", "1"},
      {"CR does not join value", "[a]\rk=1\rj=2", "a", "k", "1"},
      // 0x1A is a blank, not the end of the file.
      {"0x1A trimmed", "\x1A[a]\x1A\r\n\x1Ak=v\x1A\r\n", "a", "k", "v"},
      {"0x1A not end of file", "[a]\r\n\x1A\r\nj=0\r\n\x1A\x1A\r\nk=v\r\n", "a", "k", "v"},
      {"0x1A inside value kept", "[a]\r\nk=x\x1Ay\r\n", "a", "k", "x\x1Ay"},
      // A UTF-8 byte-order mark is not part of the first line.
      {"byte-order mark before header", "\xEF\xBB\xBF[a]\r\nk=v\r\n", "a", "k", "v"},
      {"byte-order mark only at the start", "[a]\r\n\xEF\xBB\xBFk=v\r\n", "a", "k", std::nullopt},
      {"byte-order mark before key", "\xEF\xBB\xBFk=v\r\n[a]\r\n", "", "k", std::nullopt},
      // A zero byte ends the name or value it stands in.
      {"zero byte ends section name", std::string("[t\0]\r\nk=v\r\n", 11), "t", "k", "v"},
      {"zero byte ends section name before text", std::string("[t\0x]\r\nk=v\r\n", 12), "t", "k",
       "v"},
      {"zero byte ends value", std::string("[a]\r\nk=a\0b\r\n", 12), "a", "k", "a"},
      {"zero byte ends key name", std::string("[a]\r\nk\0x=v\r\n", 12), "a", "k", "v"},
      {"zero byte keeps the blanks before it", std::string("[a]\r\nk \0=v\r\n", 12), "a", "k",
       std::nullopt},
      {"zero byte after quotes", std::string("[a]\r\nk=\"x\"\0y\r\n", 14), "a", "k", "x"},
      {"zero byte inside quotes", std::string("[a]\r\nk=\"x\0\"\r\n", 13), "a", "k", "\"x"},
      // Keys before the first header belong to no section.
      {"key before any header", "k=v\r\n[a]\r\n", "", "k", std::nullopt},
      {"empty section name", "k=0\r\n[]\r\nk=v\r\n", "", "k", "v"},
      {"blank section name", "[  ]\r\nk=v\r\n", " ", "k", "v"},
      // Missing pieces.
      {"empty content", "", "a", "k", std::nullopt},
      {"missing section", "[a]\r\nk=1\r\n", "b", "k", std::nullopt},
      {"missing key", "[a]\r\nk=1\r\n", "a", "j", std::nullopt},
      // No line length limit.
      {"long line", "[a]\r\nk=" + long_value + "\r\nj=1\r\n", "a", "k", long_value},
  };
  for (const ReadCase& c : cases) ExpectRead(c);
}

// Lines of every length up to a few words, with each line end: no line end
// is missed or found early, wherever it falls.
TEST(ProfileEngineRead, LineEndsAtEveryOffset) {
  for (const char* end : {"\r", "\n", "\r\n"}) {
    for (size_t n = 0; n < 40; ++n) {
      const std::string key = "k" + std::string(n, 'x');
      const std::string content =
          std::string("[a") + std::string(n, ']') + "]" + end + key + "=v" + end + "j=w" + end;
      const std::string section = "a" + std::string(n, ']');
      std::string value;
      EXPECT_TRUE(Lookup(content, section, key, &value)) << Visible(content);
      EXPECT_EQ(value, "v") << Visible(content);
      EXPECT_TRUE(Lookup(content, section, "j", &value)) << Visible(content);
      EXPECT_EQ(value, "w") << Visible(content);
    }
  }
}

struct ListCase {
  const char* name;
  std::string content;
  const char* section;  // null lists the sections
  std::string names;
};

TEST(ProfileEngineList, SectionsAndKeys) {
  using namespace std::string_literals;
  const std::vector<ListCase> cases = {
      {"sections in the file's spelling", "k=0\r\n[Alpha]\r\n[ b c ]\r\n;[x]\r\n[c\r\n", nullptr,
       "Alpha\0b c\0"s},
      // Duplicates are listed as the file has them; an empty name is left out
      // because it would end the list early.
      {"duplicate and empty sections", "[a]\r\n[]\r\n[A]\r\n", nullptr, "a\0A\0"s},
      {"no sections", "k=v\r\n", nullptr, ""},
      {"keys of the first section",
       "[S]\r\nK1=1\r\n;c=2\r\nno equals\r\n=v\r\n k2 = 2\r\n[s]\r\nk3=3", "s", "K1\0k2\0"s},
      {"keys of a missing section", "[a]\r\nk=1\r\n", "b", ""},
      {"section without keys", "[a]\r\n[b]\r\nk=1\r\n", "a", ""},
      {"sections behind a byte-order mark and FF", "\xEF\xBB\xBF[a]\r\n\f[b]\r\n", nullptr,
       "a\0b\0"s},
      {"names end at a zero byte", std::string("[t\0x]\r\nk\0y=1\r\n", 15), nullptr, "t\0"s},
      {"key names end at a zero byte", std::string("[t]\r\nk\0y=1\r\n", 12), "t", "k\0"s},
  };
  for (const ListCase& c : cases) {
    EXPECT_EQ(Visible(List(c.content, c.section)), Visible(c.names)) << "case " << c.name;
  }
}

struct DefaultCase {
  const char* given;
  std::string result;
};

TEST(ProfileEngineDefault, TrailingSpacesThenQuotes) {
  const std::vector<DefaultCase> cases = {
      {nullptr, ""},          {"", ""},           {"x  ", "x"},           {"  x", "  x"},
      {"x\t", "x\t"},         {"x \t ", "x \t"},  {"'q'", "q"},           {"\"q\"   ", "q"},
      {"\" q \"", " q "},     {"''", ""},         {"\"", "\""},           {"\"x'", "\"x'"},
      {"\"\"x\"\"", "\"x\""}, {"'q' x", "'q' x"}, {"\"q\"\t", "\"q\"\t"},
  };
  for (const DefaultCase& c : cases) {
    EXPECT_EQ(Visible(std::string(host::profile::Default(c.given))), Visible(c.result))
        << "default " << (c.given != nullptr ? Visible(c.given) : "null");
  }
}

// --- writing ---

struct WriteCase {
  const char* name;
  std::string before;
  const char* section;
  const char* key;                   // null deletes the section
  const char* value;                 // null deletes the key
  std::optional<std::string> after;  // nullopt: no change
};

// Each case also in place, the content being the string it changes, as the
// writes do.
void ExpectWrite(const WriteCase& c) {
  std::string updated = "untouched";
  bool changed = Update(c.before, c.section, c.key, c.value, &updated);
  EXPECT_EQ(changed, c.after.has_value()) << "case " << c.name;
  if (changed && c.after) {
    EXPECT_EQ(Visible(updated), Visible(*c.after)) << "case " << c.name;
  }
  std::string in_place = c.before;
  EXPECT_EQ(Update(in_place, c.section, c.key, c.value, &in_place), changed)
      << "case " << c.name << " (in place)";
  EXPECT_EQ(Visible(in_place), Visible(c.after.value_or(c.before)))
      << "case " << c.name << " (in place)";
}

TEST(ProfileEngineWrite, SetsValues) {
  const std::string long_value(70000, 'y');
  const std::vector<WriteCase> cases = {
      // A new file.
      {"new file", "", "Sec", "Key", "Value", "[Sec]\r\nKey=Value\r\n"},
      {"new names trimmed", "", "  Sec\t", "\tKey ", "v", "[Sec]\r\nKey=v\r\n"},
      // A new key goes after the section's last non-blank line.
      {"new key before blank separator", "[a]\r\nx=1\r\n\r\n[b]\r\ny=2\r\n", "a", "k", "v",
       "[a]\r\nx=1\r\nk=v\r\n\r\n[b]\r\ny=2\r\n"},
      {"new key under bare header", "[a]\r\n\r\n[b]\r\n", "a", "k", "v",
       "[a]\r\nk=v\r\n\r\n[b]\r\n"},
      {"new key after comment", "[a]\r\nx=1\r\n; note\r\n\r\n[b]\r\n", "a", "k", "v",
       "[a]\r\nx=1\r\n; note\r\nk=v\r\n\r\n[b]\r\n"},
      {"new key before trailing blanks", "[a]\r\nx=1\r\n\r\n  \r\n", "a", "k", "v",
       "[a]\r\nx=1\r\nk=v\r\n\r\n  \r\n"},
      {"new key without final line end", "[a]\r\nx=1", "a", "k", "v", "[a]\r\nx=1\r\nk=v\r\n"},
      {"new key after header without line end", "[a]", "a", "k", "v", "[a]\r\nk=v\r\n"},
      {"new key in first duplicate section", "[a]\r\nx=1\r\n[b]\r\n[A]\r\n", "A", "k", "v",
       "[a]\r\nx=1\r\nk=v\r\n[b]\r\n[A]\r\n"},
      {"new key in CR-only file", "[a]\rx=1\r\r[b]\r", "a", "k", "v", "[a]\rx=1\rk=v\r\n\r[b]\r"},
      {"key before headers not reused", "k=0\r\n[a]\r\n", "a", "k", "v", "k=0\r\n[a]\r\nk=v\r\n"},
      {"key under unclosed bracket line", "[a]\r\n[c\r\n", "a", "k", "v", "[a]\r\n[c\r\nk=v\r\n"},
      {"new key under header after FF", "\f[windows]\r\nx=1\r\n", "windows", "k", "v",
       "\f[windows]\r\nx=1\r\nk=v\r\n"},
      {"new key under header after byte-order mark", "\xEF\xBB\xBF[a]\r\nx=1\r\n", "a", "k", "v",
       "\xEF\xBB\xBF[a]\r\nx=1\r\nk=v\r\n"},
      {"new key under header with zero byte", std::string("[t\0]\r\nx=1\r\n", 11), "t", "k", "v",
       std::string("[t\0]\r\nx=1\r\nk=v\r\n", 16)},
      {"new section after byte-order mark only", "\xEF\xBB\xBF", "a", "k", "v",
       "\xEF\xBB\xBF[a]\r\nk=v\r\n"},
      {"new names trimmed of every blank", "", "\f\r\nSec\v", "\x1AKey\n", "v",
       "[Sec]\r\nKey=v\r\n"},
      // A new section is appended.
      {"new section", "[a]\r\nx=1\r\n", "b", "k", "v", "[a]\r\nx=1\r\n[b]\r\nk=v\r\n"},
      {"new section without final line end", "[a]\r\nx=1", "b", "k", "v",
       "[a]\r\nx=1\r\n[b]\r\nk=v\r\n"},
      {"new section after CR", "[a]\rx=1\r", "b", "k", "v", "[a]\rx=1\r[b]\r\nk=v\r\n"},
      {"new section after LF", "[a]\nx=1\n", "b", "k", "v", "[a]\nx=1\n[b]\r\nk=v\r\n"},
      {"new section after keys without header", "k=0", "a", "k", "v", "k=0\r\n[a]\r\nk=v\r\n"},
      {"new empty section name", "[a]\r\n", "", "k", "v", "[a]\r\n[]\r\nk=v\r\n"},
      // An existing key: only its line changes.
      {"existing key, every other byte kept",
       "; top\r\nk=0\r\n[a]\r\n  KEY = old  \r\n;c\r\n\r\nz = 1\n[b]\r\nkey=b\r\n", "A", "key",
       "new", "; top\r\nk=0\r\n[a]\r\nKEY=new\r\n;c\r\n\r\nz = 1\n[b]\r\nkey=b\r\n"},
      {"existing key in CR-only file", "[a]\rk=1\rj=2\r", "a", "k", "2", "[a]\rk=2\r\nj=2\r"},
      {"existing key in LF-only file", "[a]\nk=1\nj=2\n", "a", "k", "2", "[a]\nk=2\r\nj=2\n"},
      {"existing key without final line end", "[a]\r\nk=1", "a", "k", "2", "[a]\r\nk=2\r\n"},
      {"first of duplicate keys", "[a]\r\nk=1\r\nk=2\r\n", "a", "k", "3", "[a]\r\nk=3\r\nk=2\r\n"},
      {"key of first duplicate section", "[a]\r\nk=1\r\n[a]\r\nk=2\r\n", "a", "k", "3",
       "[a]\r\nk=3\r\n[a]\r\nk=2\r\n"},
      {"arguments trimmed on existing key", "[a]\r\nk=1\r\n", " A ", " K ", "2", "[a]\r\nk=2\r\n"},
      {"quoted value replaced", "[a]\r\nk=\"1\"\r\n", "a", "k", "2", "[a]\r\nk=2\r\n"},
      // A line without "=" is the key: it is replaced, in the file's spelling.
      {"line without equals replaced", "[windows]\r\ndevice\r\n[x]\r\n", "windows", "device",
       "PSCRIPT", "[windows]\r\ndevice=PSCRIPT\r\n[x]\r\n"},
      {"line without equals with blanks replaced", "[s]\r\n Device \t\r\ndevice=old\r\n", "s",
       "DEVICE", "x", "[s]\r\nDevice=x\r\ndevice=old\r\n"},
      {"line without equals given an empty value", "[s]\r\nk\r\n", "s", "k", "", "[s]\r\nk=\r\n"},
      {"key with zero byte replaced", std::string("[a]\r\nk\0x=1\r\n", 12), "a", "k", "2",
       "[a]\r\nk=2\r\n"},
      // The value is cut at its first line break.
      {"value with CR LF and key", "[a]\r\nk=1\r\n", "a", "k", "x\r\nb=c", "[a]\r\nk=x\r\n"},
      {"value with LF", "[a]\r\nk=1\r\n", "a", "k", "x\nb", "[a]\r\nk=x\r\n"},
      {"value with CR", "", "a", "k", "x\rb", "[a]\r\nk=x\r\n"},
      // Leading blanks go first, line breaks among them too.
      {"value starting with a break", "", "a", "k", "\r\nrest", "[a]\r\nk=rest\r\n"},
      {"value with leading blanks", "", "a", "k", " \t\v\f\x1Av", "[a]\r\nk=v\r\n"},
      {"leading blanks then a break", "", "a", "k", " \r\n x\r\ny", "[a]\r\nk=x\r\n"},
      // Empty and long values.
      {"empty value on existing key", "[a]\r\nk=1\r\n", "a", "k", "", "[a]\r\nk=\r\n"},
      {"empty value on new key", "[a]\r\n", "a", "k", "", "[a]\r\nk=\r\n"},
      {"value written as given after its leading blanks", "[a]\r\n", "a", "k", " \"v\" ",
       "[a]\r\nk=\"v\" \r\n"},
      {"long value", "[a]\r\nk=1\r\n", "a", "k", long_value.c_str(),
       "[a]\r\nk=" + long_value + "\r\n"},
      {"value case matters", "[a]\r\nk=v\r\n", "a", "k", "V", "[a]\r\nk=V\r\n"},
      // What a read could not tell apart is not written.
      {"same value", "[a]\r\nk=v\r\n", "a", "k", "v", std::nullopt},
      {"same value, other key case", "[a]\r\nKEY=v\r\n", "a", "key", "v", std::nullopt},
      {"same value, other spacing", "[a]\r\n  k = v  \r\n", "a", "k", "v", std::nullopt},
      {"same value, blanks in argument", "[a]\r\nk=v\r\n", "a", "k", " v\t", std::nullopt},
      {"same value, quoted in file", "[a]\r\nk=\"v\"\r\n", "a", "k", "v", std::nullopt},
      {"same value after cut", "[a]\r\nk=x\r\n", "a", "k", "x\r\nb=c", std::nullopt},
      {"same empty value", "[a]\r\nk=\r\n", "a", "k", "", std::nullopt},
      {"null section", "[a]\r\nk=1\r\n", nullptr, "k", "2", std::nullopt},
  };
  for (const WriteCase& c : cases) ExpectWrite(c);
}

TEST(ProfileEngineWrite, Deletes) {
  const std::vector<WriteCase> cases = {
      {"key line only", "[a]\r\nx=1\r\nK=2\r\n;c\r\n", "a", "k", nullptr, "[a]\r\nx=1\r\n;c\r\n"},
      {"last key keeps header", "[a]\r\nk=1\r\n[b]\r\n", "a", "k", nullptr, "[a]\r\n[b]\r\n"},
      {"key without final line end", "[a]\r\nx=1\r\nk=2", "a", "k", nullptr, "[a]\r\nx=1\r\n"},
      {"first of duplicate keys", "[a]\r\nk=1\r\nk=2\r\n", "a", "k", nullptr, "[a]\r\nk=2\r\n"},
      {"key in CR-only file", "[a]\rk=1\rj=2\r", "a", "k", nullptr, "[a]\rj=2\r"},
      {"line without equals", "[windows]\r\ndevice\r\ndevice=x\r\n", "windows", "device", nullptr,
       "[windows]\r\ndevice=x\r\n"},
      {"section after byte-order mark", "\xEF\xBB\xBF[a]\r\nk=1\r\n[b]\r\n", "a", nullptr, nullptr,
       "\xEF\xBB\xBF[b]\r\n"},
      {"section after FF", "[a]\r\n\f[b]\r\nk=1\r\n[c]\r\n", "b", nullptr, nullptr,
       "[a]\r\n[c]\r\n"},
      {"missing key", "[a]\r\nx=1\r\n", "a", "k", nullptr, std::nullopt},
      {"key in missing section", "[a]\r\nk=1\r\n", "b", "k", nullptr, std::nullopt},
      {"key before any header", "k=1\r\n[a]\r\n", "", "k", nullptr, std::nullopt},
      {"key in empty content", "", "a", "k", nullptr, std::nullopt},
      {"section with comments and blanks", "; top\r\n[a]\r\nx=1\r\n; about a\r\n\r\n[b]\r\ny=2\r\n",
       "A", nullptr, nullptr, "; top\r\n[b]\r\ny=2\r\n"},
      {"last section", "[a]\r\n[b]\r\ny=1\r\n\r\n", "b", nullptr, nullptr, "[a]\r\n"},
      {"section with unclosed bracket line", "[a]\r\n[c\r\nk=1\r\n[b]\r\n", "a", nullptr, nullptr,
       "[b]\r\n"},
      {"first of duplicate sections", "[a]\r\n1=1\r\n[A]\r\n2=2\r\n", "a", nullptr, nullptr,
       "[A]\r\n2=2\r\n"},
      {"section whatever the value", "[a]\r\nk=1\r\n[b]\r\n", "a", nullptr, "ignored", "[b]\r\n"},
      {"section keeps text before headers", "k=0\r\n[a]\r\nk=1\r\n", "a", nullptr, nullptr,
       "k=0\r\n"},
      {"missing section", "[a]\r\nk=1\r\n", "b", nullptr, nullptr, std::nullopt},
      {"section in empty content", "", "a", nullptr, nullptr, std::nullopt},
  };
  for (const WriteCase& c : cases) ExpectWrite(c);
}

// --- encodings ---

// A file in UTF-16 with its mark, from UTF-8 text: the tables below read
// better in UTF-8.
std::string Utf16(const std::string& utf8, bool big_endian = false) {
  std::string out = big_endian ? "\xFE\xFF" : "\xFF\xFE";
  auto unit = [&](uint32_t u) {
    const char high = static_cast<char>(u >> 8), low = static_cast<char>(u & 0xFF);
    out += big_endian ? std::string{high, low} : std::string{low, high};
  };
  for (size_t i = 0; i < utf8.size();) {
    const auto lead = static_cast<unsigned char>(utf8[i]);
    const size_t n = lead < 0x80 ? 0 : lead < 0xE0 ? 1 : lead < 0xF0 ? 2 : 3;
    uint32_t cp = n == 0 ? lead : lead & (0x3F >> n);
    for (size_t k = 1; k <= n; ++k) cp = (cp << 6) | (utf8[i + k] & 0x3F);
    i += n + 1;
    if (cp >= 0x10000) {
      unit(0xD800 + ((cp - 0x10000) >> 10));
      unit(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      unit(cp);
    }
  }
  return out;
}

// What the profile functions take and return stays ANSI (code page 1252);
// a file with a byte-order mark is read as UTF-8 or UTF-16 and converted,
// as Wine's ANSI functions do.
TEST(ProfileEngineEncodings, Reads) {
  const std::string bom = "\xEF\xBB\xBF";
  const std::vector<ReadCase> cases = {
      {"UTF-8 to ANSI", bom + "[a]\r\nk=C:\\PRODUKT\\\xC3\x89TUDE\r\n", "a", "k",
       "C:\\PRODUKT\\\xC9TUDE"},
      {"UTF-8 names from ANSI arguments", bom + "[\xC3\x89t]\r\ncl\xC3\xA9=1\r\n", "\xC9T",
       "CL\xE9", "1"},
      {"no case folding beyond ASCII", bom + "[\xC3\x89t]\r\nk=1\r\n", "\xE9t", "k", std::nullopt},
      {"1252 beyond Latin-1", bom + "[a]\r\nk=\xE2\x82\xAC\xC5\x92\xC2\x81\r\n", "a", "k",
       "\x80\x8C\x81"},
      {"best fit", bom + "[a]\r\nk=\xC4\x80\xE3\x80\x80x\r\n", "a", "k", "A x"},
      {"neither in 1252 nor fitted", bom + "[a]\r\nk=\xE4\xB8\xAD\xF0\x9F\x98\x80\r\n", "a", "k",
       "???"},
      {"ANSI bytes in a UTF-8 file", bom + "[a]\r\nk=\xC9TUDE\r\n", "a", "k", "?TUDE"},
      {"malformed sequences",
       bom + "[a]\r\nk=<\xE0\x80\x80|\xED\xA0\x80|\xF4\x90\x80\x80|\xE2\x82>\r\n", "a", "k",
       "<??|??|???|?>"},
      {"an ANSI name does not match its bytes in UTF-8", bom + "[a]\r\n\xC9=1\r\n", "a", "\xC9",
       std::nullopt},
      // A sequence cut by the end of the file takes the rest with it.
      {"cut at the end takes the rest", bom + "[a]\r\nk=x\xF0yz", "a", "k", "x?"},
      {"cut before the end stops", bom + "[a]\r\nk=x\xF0yzw", "a", "k", "x?yzw"},
      {"UTF-16 LE", Utf16("[\xC3\x89t]\r\nk=\xE2\x82\xAC \xF0\x9F\x98\x80\r\n"), "\xC9t", "K",
       "\x80 ??"},
      {"UTF-16 BE", Utf16("[a]\r\nk = \"\xC3\xA9\" \r\n", true), "a", "k", "\xE9"},
      {"UTF-16 mark again is no blank", Utf16("\xEF\xBB\xBF[a]\r\nk=1\r\n[b]\r\nk=2\r\n"), "a", "k",
       std::nullopt},
      {"UTF-16 zero unit ends a value", Utf16("[a]\r\nk=x") + std::string("\0\0y\0", 4), "a", "k",
       "x"},
  };
  for (const ReadCase& c : cases) ExpectRead(c);
  using namespace std::string_literals;
  EXPECT_EQ(Visible(List(Utf16("[\xC3\x89t]\r\n[\xC4\x80]\r\n"), nullptr)), Visible("\xC9t\0A\0"s));
  EXPECT_EQ(Visible(List(bom + "[a]\r\n\xC3\xA9=1\r\n\xC9=2\r\n", "a")), Visible("\xE9\0?\0"s));
  // The cut sequence takes the "]": no header.
  EXPECT_EQ(Visible(List(bom + "[a]\r\nk=1\r\n[b\xF0]", nullptr)), Visible("a\0"s));
}

// A write stores the characters in the file's encoding, so that a read
// through Wine gives back what was written; every other byte stays.
TEST(ProfileEngineEncodings, Writes) {
  const std::string bom = "\xEF\xBB\xBF";
  const std::vector<WriteCase> cases = {
      {"UTF-8 new key", bom + "[a]\r\nx=1\r\n", "a", "k", "C:\\PRODUKT\\\xC9TUDE",
       bom + "[a]\r\nx=1\r\nk=C:\\PRODUKT\\\xC3\x89TUDE\r\n"},
      {"UTF-8 new section and names", bom + "[a]\r\n", "\xC9t", "cl\xE9", "\x80\x81",
       bom + "[a]\r\n[\xC3\x89t]\r\ncl\xC3\xA9=\xE2\x82\xAC\xC2\x81\r\n"},
      {"UTF-8 ANSI bytes replaced", bom + "[a]\r\nk=\xC9TUDE\r\n", "a", "k", "\xC9TUDE",
       bom + "[a]\r\nk=\xC3\x89TUDE\r\n"},
      {"UTF-8 same value", bom + "[a]\r\nk=\xC3\x89\r\n", "a", "k", "\xC9", std::nullopt},
      {"UTF-8 swallowed bytes go with what follows", bom + "[a]\r\nk=x\xF0yz", "a", "j", "1",
       bom + "[a]\r\nk=x\xF0\r\nj=1\r\n"},
      {"UTF-8 swallowed bytes stay before an edit", bom + "[a]\r\nk=1\r\nz=x\xF0yz", "a", "k", "2",
       bom + "[a]\r\nk=2\r\nz=x\xF0yz"},
      {"UTF-16 LE replaces", Utf16("[a]\r\n;c\r\nk=old\r\n"), "a", "k", "\xC9",
       Utf16("[a]\r\n;c\r\nk=\xC3\x89\r\n")},
      {"UTF-16 LE new section", Utf16("[a]\r\nk=\xF0\x9F\x98\x80"), "b", "k", "\x80",
       Utf16("[a]\r\nk=\xF0\x9F\x98\x80\r\n[b]\r\nk=\xE2\x82\xAC\r\n")},
      {"UTF-16 BE", Utf16("[a]\r\nk=1\r\n", true), "A", "K", "\xE9",
       Utf16("[a]\r\nk=\xC3\xA9\r\n", true)},
      {"UTF-16 lone surrogate and odd byte stay", Utf16("[a]\r\nk=1\r\n") + "\x00\xD8\r\x00x", "a",
       "k", "2", Utf16("[a]\r\nk=2\r\n") + "\x00\xD8\r\x00x"},
      {"UTF-16 mark only", "\xFF\xFE", "a", "k", "v", Utf16("[a]\r\nk=v\r\n")},
      {"UTF-16 delete", Utf16("[a]\r\nk=1\r\n[b]\r\n"), "a", nullptr, nullptr, Utf16("[b]\r\n")},
  };
  for (const WriteCase& c : cases) ExpectWrite(c);
}

// A key named with a leading ";" is a comment line to a read, but the real
// functions read such a line as a key: a write replaces it, so that a read
// through them meets the new value first, and a delete removes it.
TEST(ProfileEngineWrite, KeysNamedLikeComments) {
  const std::vector<WriteCase> cases = {
      {"new", "[a]\r\nk=1\r\n", "a", ";c", "x", "[a]\r\nk=1\r\n;c=x\r\n"},
      {"second write replaces", "[a]\r\n;c=x\r\nk=1\r\n", "a", ";c", "y", "[a]\r\n;c=y\r\nk=1\r\n"},
      {"spacing and case", "[a]\r\n  ;C = x\r\n", "a", " ;c", "y", "[a]\r\n;C=y\r\n"},
      {"comment without =", "[a]\r\n; note\r\n", "a", "; note", "y", "[a]\r\n; note=y\r\n"},
      {"same value", "[a]\r\n;c=x\r\n", "a", ";c", "x", std::nullopt},
      {"delete", "[a]\r\n;c=x\r\nk=1\r\n", "a", ";c", nullptr, "[a]\r\nk=1\r\n"},
      {"other comments stay", "[a]\r\n;d=x\r\n", "a", ";c", "y", "[a]\r\n;d=x\r\n;c=y\r\n"},
      {"plain key passes comments", "[a]\r\n;k=x\r\n", "a", "k", "y", "[a]\r\n;k=x\r\nk=y\r\n"},
  };
  for (const WriteCase& c : cases) ExpectWrite(c);
  // A read still takes a comment for nothing.
  std::string value;
  EXPECT_FALSE(Lookup("[a]\r\n;c=x\r\n", "a", ";c", &value));
}

// --- the functions on files ---

namespace fs = std::filesystem;

constexpr char kSentinel = '\x7E';
constexpr int kGuard = 4;

// Calls GetPrivateProfileString with a buffer of `size` bytes that has
// sentinel bytes on both sides, and gives back the whole area, guards
// included, so that an overrun or a missing terminator shows in the bytes.
struct Read {
  int result;
  std::string area;
};

Read ReadProfile(const char* section, const char* key, const char* default_value, int size,
                 const char* file) {
  std::string area(static_cast<size_t>(size + 2 * kGuard), kSentinel);
  int result =
      GetPrivateProfileString(section, key, default_value, area.data() + kGuard, size, file);
  return {result, area};
}

// The area expected when the call stores `stored` (its terminators included)
// at the start of a `size`-byte buffer.
std::string Area(const std::string& stored, int size) {
  std::string area(static_cast<size_t>(size + 2 * kGuard), kSentinel);
  area.replace(kGuard, stored.size(), stored);
  return area;
}

class ProfileFiles : public ::testing::Test {
 protected:
  std::string ReadValue(const char* section, const char* key, const char* file,
                        const char* default_value = "") {
    char buffer[256];
    GetPrivateProfileString(section, key, default_value, buffer, sizeof buffer, file);
    return buffer;
  }

  testing_support::SimWorld world;
};

struct SizeCase {
  int size;
  std::string stored;
  int result;
};

void ExpectSizes(const char* what, const char* section, const char* key, const char* default_value,
                 const char* file, const std::vector<SizeCase>& cases) {
  for (const SizeCase& c : cases) {
    Read r = ReadProfile(section, key, default_value, c.size, file);
    EXPECT_EQ(r.result, c.result) << what << ", size " << c.size;
    EXPECT_EQ(Visible(r.area), Visible(Area(c.stored, c.size))) << what << ", size " << c.size;
  }
}

TEST_F(ProfileFiles, ValueIsCutToTheBuffer) {
  using namespace std::string_literals;
  world.Write("C/WINDOWS/APP.INI", "[s]\r\nk=abcdef\r\nempty=\r\n");
  ExpectSizes("value", "s", "k", "dflt", "APP.INI",
              {{0, "", 0},
               {1, "\0"s, 0},
               {2, "a\0"s, 1},
               {6, "abcde\0"s, 5},
               {7, "abcdef\0"s, 6},
               {9, "abcdef\0"s, 6}});
  ExpectSizes("default", "s", "missing", "default  ", "APP.INI",
              {{0, "", 0}, {4, "def\0"s, 3}, {8, "default\0"s, 7}, {12, "default\0"s, 7}});
  ExpectSizes("quoted default", "s", "missing", "\"abc\"  ", "APP.INI",
              {{3, "ab\0"s, 2}, {4, "abc\0"s, 3}, {8, "abc\0"s, 3}});
  ExpectSizes("empty value beats default", "s", "empty", "dflt", "APP.INI", {{8, "\0"s, 0}});
  ExpectSizes("null default", "s", "missing", nullptr, "APP.INI", {{8, "\0"s, 0}});
  ExpectSizes("missing file", "s", "k", "dflt ", "NONE.INI", {{8, "dflt\0"s, 4}});
  ExpectSizes("missing directory", "s", "k", "dflt", "C:\\NODIR\\APP.INI", {{8, "dflt\0"s, 4}});
}

TEST_F(ProfileFiles, ListsAreCutWithTwoZeros) {
  using namespace std::string_literals;
  world.Write("C/WINDOWS/APP.INI", "[one]\r\nab=1\r\ncd=2\r\n[two]\r\n");
  // "one\0two\0" is 8 bytes; with the final zero it needs 9.
  ExpectSizes("sections", nullptr, "ignored", "dflt", "APP.INI",
              {{0, "", 0},
               {1, "\0"s, 0},
               {2, "\0\0"s, 0},
               {5, "one\0\0"s, 3},
               {8, "one\0tw\0\0"s, 6},
               {9, "one\0two\0\0"s, 8},
               {12, "one\0two\0\0"s, 8}});
  ExpectSizes("keys", "ONE", nullptr, "dflt", "APP.INI",
              {{4, "ab\0\0"s, 2}, {7, "ab\0cd\0\0"s, 6}});
  ExpectSizes("keys of a missing section", "three", nullptr, "dflt", "APP.INI",
              {{1, "\0"s, 0}, {4, "\0\0"s, 0}});
  ExpectSizes("sections of a missing file", nullptr, nullptr, "dflt", "NONE.INI",
              {{4, "\0\0"s, 0}});
}

TEST_F(ProfileFiles, PlainNamesLiveInTheWindowsDirectory) {
  world.Write("C/WINDOWS/APP.INI", "[s]\r\nk=windows\r\n");
  world.Write("C/APP.INI", "[s]\r\nk=root\r\n");
  // The current directory of C: is its root, so only a plain name reaches
  // the Windows directory.
  EXPECT_EQ(ReadValue("s", "k", "APP.INI"), "windows");
  EXPECT_EQ(ReadValue("s", "k", "app.ini"), "windows");
  EXPECT_EQ(ReadValue("s", "k", "C:\\APP.INI"), "root");
  EXPECT_EQ(ReadValue("s", "k", "C:APP.INI"), "root");
  EXPECT_EQ(ReadValue("s", "k", "\\APP.INI"), "root");
  EXPECT_EQ(ReadValue("s", "k", "WINDOWS/APP.INI"), "windows");

  ASSERT_TRUE(WritePrivateProfileString("Sec", "Key", "Value", "NEW.INI"));
  EXPECT_EQ(Visible(world.Read("C/WINDOWS/NEW.INI")), Visible("[Sec]\r\nKey=Value\r\n"));
  EXPECT_FALSE(world.Exists("C/NEW.INI"));

  // A root Windows directory adds no second separator.
  host::StartWindows(world.sim, "C:\\");
  EXPECT_EQ(ReadValue("s", "k", "APP.INI"), "root");
}

TEST_F(ProfileFiles, WriteChangesOnlyTheLineItMust) {
  const std::string before = "; settings\r\n[a]\r\n  k = 1  \r\n\r\n[b]\n x=2\n";
  world.Write("C/WINDOWS/APP.INI", before);
  fs::permissions(world.dir.Host("C/WINDOWS/APP.INI"), fs::perms(0640));

  ASSERT_TRUE(WritePrivateProfileString("A", "K", "new", "APP.INI"));
  EXPECT_EQ(Visible(world.Read("C/WINDOWS/APP.INI")),
            Visible("; settings\r\n[a]\r\nk=new\r\n\r\n[b]\n x=2\n"));
  EXPECT_EQ(fs::status(world.dir.Host("C/WINDOWS/APP.INI")).permissions(), fs::perms(0640));
  EXPECT_EQ(ReadValue("a", "k", "APP.INI"), "new");

  // What the launcher's settings script passes: a value still holding its
  // line end.
  ASSERT_TRUE(WritePrivateProfileString("b", "y", "3\r\n", "APP.INI"));
  ASSERT_TRUE(WritePrivateProfileString("c", "z", "4\n", "APP.INI"));
  EXPECT_EQ(Visible(world.Read("C/WINDOWS/APP.INI")),
            Visible("; settings\r\n[a]\r\nk=new\r\n\r\n[b]\n x=2\ny=3\r\n[c]\r\nz=4\r\n"));
}

TEST_F(ProfileFiles, SameValueAgainLeavesTheFileAlone) {
  world.Write("C/WINDOWS/APP.INI", "[a]\r\nk = v\r\n");
  const std::string host_path = world.dir.Host("C/WINDOWS/APP.INI");
  const auto old_time = fs::file_time_type::clock::now() - std::chrono::hours(24 * 365);
  fs::last_write_time(host_path, old_time);

  EXPECT_TRUE(WritePrivateProfileString("a", "k", "v", "APP.INI"));
  EXPECT_TRUE(WritePrivateProfileString("a", "missing", nullptr, "APP.INI"));
  EXPECT_TRUE(WritePrivateProfileString("missing", nullptr, nullptr, "APP.INI"));
  EXPECT_EQ(fs::last_write_time(host_path), old_time);
  EXPECT_EQ(Visible(world.Read("C/WINDOWS/APP.INI")), Visible("[a]\r\nk = v\r\n"));
}

TEST_F(ProfileFiles, DeletingWhatIsNotThereCreatesNothing) {
  EXPECT_TRUE(WritePrivateProfileString("a", "k", nullptr, "NONE.INI"));
  EXPECT_TRUE(WritePrivateProfileString("a", nullptr, nullptr, "NONE.INI"));
  EXPECT_TRUE(WritePrivateProfileString("a", "k", nullptr, "C:\\NODIR\\NONE.INI"));
  EXPECT_FALSE(world.Exists("C/WINDOWS/NONE.INI"));
  EXPECT_FALSE(world.Exists("C/NODIR"));
}

TEST_F(ProfileFiles, DeletesKeysAndSections) {
  world.Write("C/WINDOWS/APP.INI", "[a]\r\nk=1\r\nj=2\r\n; about b\r\n[b]\r\nx=1\r\n\r\n[c]\r\n");
  ASSERT_TRUE(WritePrivateProfileString("a", "k", nullptr, "APP.INI"));
  ASSERT_TRUE(WritePrivateProfileString("b", nullptr, nullptr, "APP.INI"));
  EXPECT_EQ(Visible(world.Read("C/WINDOWS/APP.INI")),
            Visible("[a]\r\nj=2\r\n; about b\r\n[c]\r\n"));
}

TEST_F(ProfileFiles, FailedWritesLeaveTheOldFile) {
  const std::string before = "[a]\r\nk=1\r\n";
  world.Write("C/WINDOWS/RO.INI", before);
  world.dir.SetReadOnly("C/WINDOWS/RO.INI");
  // Read-only holds for root too.
  EXPECT_FALSE(WritePrivateProfileString("a", "k", "2", "RO.INI"));
  EXPECT_FALSE(WritePrivateProfileString("a", "k", nullptr, "RO.INI"));
  // Also a write that would change nothing, and a deletion of what is not there.
  EXPECT_FALSE(WritePrivateProfileString("a", "k", "1", "RO.INI"));
  EXPECT_FALSE(WritePrivateProfileString("a", "gone", nullptr, "RO.INI"));
  EXPECT_EQ(world.Read("C/WINDOWS/RO.INI"), before);
  EXPECT_EQ(ReadValue("a", "k", "RO.INI"), "1");

  EXPECT_FALSE(WritePrivateProfileString("a", "k", "2", "C:\\NODIR\\NEW.INI"));
  EXPECT_FALSE(world.Exists("C/NODIR"));

  // A disk that fills up during the write.
  world.Write("C/WINDOWS/FULL.INI", before);
  dos::FailWritesAfter(*world.fs, 4);
  EXPECT_FALSE(WritePrivateProfileString("a", "k", "a much longer value", "FULL.INI"));
  dos::FailWritesAfter(*world.fs, -1);
  EXPECT_EQ(Visible(world.Read("C/WINDOWS/FULL.INI")), Visible(before));
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(world.dir.Host("C/WINDOWS"))) {
    left.push_back(entry.path().filename().string());
  }
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"FULL.INI", "RO.INI"}));
  // With room again the same write goes through.
  EXPECT_TRUE(WritePrivateProfileString("a", "k", "a much longer value", "FULL.INI"));
  EXPECT_EQ(ReadValue("a", "k", "FULL.INI"), "a much longer value");
}

// A file read whole whatever its size, also one that fills the first read
// exactly, and one the disk fails to give.
TEST_F(ProfileFiles, LargeFilesAreReadWhole) {
  for (size_t size : {size_t{65536}, size_t{65537}, size_t{300000}}) {
    std::string content = "[first]\r\nk=1\r\n;";
    const std::string tail = "\r\n[last]\r\nk=end\r\n";
    content += std::string(size - content.size() - tail.size(), 'c') + tail;
    ASSERT_EQ(content.size(), size);
    world.Write("C/WINDOWS/BIG.INI", content);
    EXPECT_EQ(ReadValue("last", "k", "BIG.INI"), "end") << size;
    ASSERT_TRUE(WritePrivateProfileString("last", "k", "new", "BIG.INI")) << size;
    EXPECT_EQ(world.Read("C/WINDOWS/BIG.INI"), content.substr(0, size - 5) + "new\r\n") << size;
  }
  // The next read takes the large file's buffer, and sees its own bytes alone.
  world.Write("C/WINDOWS/SMALL.INI", "[first]\r\nk=s\r\n");
  EXPECT_EQ(ReadValue("first", "k", "SMALL.INI"), "s");
  EXPECT_EQ(ReadValue("last", "k", "SMALL.INI", "dflt"), "dflt");
  const std::string before = world.Read("C/WINDOWS/BIG.INI");
  dos::FailReadsAfter(*world.fs, 100000);
  EXPECT_EQ(ReadValue("last", "k", "BIG.INI", "dflt"), "dflt");
  EXPECT_FALSE(WritePrivateProfileString("first", "k", "2", "BIG.INI"));
  dos::FailReadsAfter(*world.fs, -1);
  EXPECT_EQ(world.Read("C/WINDOWS/BIG.INI"), before);
}

// A read of a file that nothing has changed since the last read is answered
// from memory; a file whose identity moves in any part, any write of this
// process, a file changed too lately to trust, a host that cannot tell, and a
// fault armed on reads all make the next read read the file.
TEST_F(ProfileFiles, AnUnchangedFileIsReadFromMemoryOnlyWhileItIsUnchanged) {
  const long long old_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count() -
                           60'000'000'000LL;
  dos::FileIdentity shown{8, 9, 12, old_ns, old_ns};  // what the host tells of the file
  bool tells = true;
  dos::HostServices services;
  services.identify = [&](const std::string&, dos::FileIdentity* identity) {
    *identity = shown;
    return tells;
  };
  world.fs->SetServices(services);
  int n = 0;
  // A new value of the same size on the disk, behind the identity shown.
  auto next = [&] {
    const std::string value = "v" + std::to_string(++n % 10);
    world.Write("C/WINDOWS/KEPT.INI", "[s]\r\nk=" + value + "\r\n");
    return value;
  };
  std::string value = next();
  EXPECT_EQ(ReadValue("s", "k", "KEPT.INI"), value);
  using Field = std::function<void()>;
  const std::vector<std::pair<const char*, Field>> moves = {
      {"device", [&] { ++shown.device; }},
      {"inode", [&] { ++shown.inode; }},
      {"size", [&] { ++shown.size; }},
      {"modification time", [&] { ++shown.modified_ns; }},
      {"change time", [&] { ++shown.changed_ns; }},
      {"a write of this process",
       [&] { ASSERT_TRUE(WritePrivateProfileString("s", "k", "1", "OTHER.INI")); }},
  };
  for (const auto& [what, move] : moves) {
    const std::string now = next();
    EXPECT_EQ(ReadValue("s", "k", "KEPT.INI"), value) << what << ": kept";
    EXPECT_EQ(ReadValue("s", "k", "KEPT.INI"), value) << what << ": kept, indexed";
    move();
    EXPECT_EQ(ReadValue("s", "k", "KEPT.INI"), now) << what;
    value = now;
  }
  // Not kept at all: every read reads.
  const std::vector<std::pair<const char*, Field>> untrusted = {
      {"changed a moment ago", [&] { shown.changed_ns = old_ns + 59'000'000'000LL; }},
      {"modified a moment ago", [&] { shown.modified_ns = old_ns + 59'000'000'000LL; }},
      {"the host cannot tell", [&] { tells = false; }},
  };
  for (const auto& [what, arm] : untrusted) {
    shown = {8, 9, 12, old_ns, old_ns};
    tells = true;
    arm();
    ++shown.inode;
    EXPECT_EQ(ReadValue("s", "k", "KEPT.INI"), value) << what;
    value = next();
    EXPECT_EQ(ReadValue("s", "k", "KEPT.INI"), value) << what;
  }
  // A fault armed on reads meets a real read, also of a file kept.
  shown = {8, 9, 12, old_ns, old_ns + 1};
  tells = true;
  EXPECT_EQ(ReadValue("s", "k", "KEPT.INI"), value);
  dos::FailReadsAfter(*world.fs, 0);
  EXPECT_EQ(ReadValue("s", "k", "KEPT.INI", "dflt"), "dflt");
  dos::FailReadsAfter(*world.fs, -1);
  EXPECT_EQ(ReadValue("s", "k", "KEPT.INI"), value);
}

// On the real host: a file rewritten in place with the same size, within
// the same tick of the file system's clock and with its modification time
// set back, is read anew; its change time is too new to trust.
TEST_F(ProfileFiles, AFileRewrittenInPlaceIsReadAnew) {
  dos::HostServices services;
  services.identify = host::posix::IdentifyFile;
  world.fs->SetServices(services);
  const std::string host = world.dir.path() + "/C/WINDOWS/SAME.INI";
  for (const char* value : {"aa", "bb", "cc"}) {
    {
      std::fstream f(host, std::ios::in | std::ios::out | std::ios::binary);
      if (!f) std::ofstream(host, std::ios::binary) << "[s]\r\nk=" << value << "\r\n";
      f << "[s]\r\nk=" << value << "\r\n";
    }
    fs::last_write_time(host, fs::file_time_type::clock::now() - std::chrono::hours(1));
    EXPECT_EQ(ReadValue("s", "k", "SAME.INI"), value);
    EXPECT_EQ(ReadValue("s", "k", "SAME.INI"), value);
  }
}

// A host lookup that fails with an I/O error while a write finds its file
// fails the write and leaves every file as it was: the file is never taken
// for a missing one and replaced by a file holding only the new key. Each
// lookup of the write is made to fail in turn, until the write makes fewer.
TEST_F(ProfileFiles, AFailedHostLookupFailsTheWriteAndChangesNothing) {
  const std::string before = "[windows]\r\nload=\r\n[Desktop]\r\nWallpaper=(None)\r\n";
  world.Write("C/EXACT/WIN.INI", before);
  world.Write("C/FOLDED/win.ini", before);
  world.Write("C/REAL/WIN.INI", before);
  fs::create_directory_symlink(world.dir.Host("C/REAL"), world.dir.Host("C/LINKED"));
  world.dir.MakeDir("C/FRESH");
  struct Case {
    const char* label;
    const char* file;
    const char* host;  // where the write lands
    int lookups;       // host lookups of the write: one resolution, one per name here
  };
  const Case cases[] = {
      {"exact name", "C:\\EXACT\\WIN.INI", "C/EXACT/WIN.INI", 2},
      {"name found by folding case", "C:\\FOLDED\\WIN.INI", "C/FOLDED/win.ini", -1},
      {"through a link inside the drive", "C:\\LINKED\\WIN.INI", "C/REAL/WIN.INI", -1},
      {"new file", "C:\\FRESH\\NEW.INI", "C/FRESH/NEW.INI", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    int lookups = 0;
    for (int nth = 1; nth < 100; ++nth) {
      const auto tree = testing_support::SnapshotTree(world.dir.path());
      dos::FailLookupAt(*world.fs, nth);
      const BOOL written = WritePrivateProfileString("Desktop", "Wallpaper", "STARS.BMP", c.file);
      const bool reached = !dos::LookupFaultPending(*world.fs);
      dos::FailLookupAt(*world.fs, 0);
      if (!reached) {
        lookups = nth - 1;
        EXPECT_TRUE(written);
        EXPECT_EQ(ReadValue("Desktop", "Wallpaper", c.file), "STARS.BMP");
        break;
      }
      EXPECT_FALSE(written) << "lookup " << nth << " failed";
      EXPECT_EQ(testing_support::SnapshotTree(world.dir.path()), tree)
          << "lookup " << nth << " failed";
    }
    EXPECT_GE(lookups, 2);
    if (c.lookups >= 0) {
      EXPECT_EQ(lookups, c.lookups);
    }
    EXPECT_TRUE(world.Exists(c.host));
  }
  // A read that cannot look its file up finds nothing, like Windows.
  dos::FailLookupAt(*world.fs, 1);
  EXPECT_EQ(ReadValue("Desktop", "Wallpaper", "C:\\EXACT\\WIN.INI", "none"), "none");
  dos::FailLookupAt(*world.fs, 0);
}

TEST_F(ProfileFiles, NullArguments) {
  world.Write("C/WINDOWS/APP.INI", "[a]\r\nk=1\r\n");
  // Everything null asks for a flush, which has nothing to do.
  EXPECT_TRUE(WritePrivateProfileString(nullptr, nullptr, nullptr, "APP.INI"));
  EXPECT_FALSE(WritePrivateProfileString(nullptr, "k", "2", "APP.INI"));
  EXPECT_FALSE(WritePrivateProfileString("a", "k", "2", nullptr));
  EXPECT_EQ(ReadValue("a", "k", nullptr, "dflt"), "dflt");
  EXPECT_EQ(world.Read("C/WINDOWS/APP.INI"), "[a]\r\nk=1\r\n");
}

TEST_F(ProfileFiles, CallsAreTraced) {
  world.Write("C/WINDOWS/APP.INI", "[a]\r\nk=value\r\n");
  char buffer[16];
  GetPrivateProfileString("a", "k", "", buffer, 4, "APP.INI");
  GetPrivateProfileString("a", nullptr, "", buffer, sizeof buffer, "APP.INI");
  WritePrivateProfileString("a", "k", nullptr, "C:\\WINDOWS\\APP.INI");

  std::vector<host::TraceEvent> reads = world.sim.Calls("GetPrivateProfileString");
  ASSERT_EQ(reads.size(), 2u);
  EXPECT_EQ(reads[0].GetText("section"), "a");
  EXPECT_EQ(reads[0].GetText("key"), "k");
  EXPECT_EQ(reads[0].GetText("file"), "APP.INI");
  EXPECT_EQ(reads[0].GetNum("result"), 3);
  ASSERT_NE(reads[1].Find("key"), nullptr);
  EXPECT_EQ(reads[1].Find("key")->kind, host::TraceField::Kind::kNull);
  EXPECT_EQ(reads[1].GetNum("result"), 2);

  std::vector<host::TraceEvent> writes = world.sim.Calls("WritePrivateProfileString");
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0].GetText("section"), "a");
  EXPECT_EQ(writes[0].GetText("key"), "k");
  ASSERT_NE(writes[0].Find("value"), nullptr);
  EXPECT_EQ(writes[0].Find("value")->kind, host::TraceField::Kind::kNull);
  EXPECT_EQ(writes[0].GetText("file"), "C:\\WINDOWS\\APP.INI");
}

struct DirCase {
  const char* setting;
  UINT size;
  std::string stored;  // "" when nothing may be written
  UINT result;
};

TEST_F(ProfileFiles, WindowsDirectory) {
  using namespace std::string_literals;
  const std::vector<DirCase> cases = {
      {"C:\\WINDOWS", 11, "C:\\WINDOWS\0"s, 10},
      {"C:\\WINDOWS", 64, "C:\\WINDOWS\0"s, 10},
      {"C:\\WINDOWS", 10, "", 11},
      {"C:\\WINDOWS", 0, "", 11},
      {"C:\\WINDOWS\\", 64, "C:\\WINDOWS\0"s, 10},
      {"C:\\WIN/", 64, "C:\\WIN\0"s, 6},
      {"C:\\", 4, "C:\\\0"s, 3},
      {"C:\\", 3, "", 4},
      {"\\", 8, "\\\0"s, 1},
  };
  for (const DirCase& c : cases) {
    host::StartWindows(world.sim, c.setting);
    std::string area(c.size + 2 * kGuard, kSentinel);
    UINT result = GetWindowsDirectory(area.data() + kGuard, c.size);
    std::string expected(c.size + 2 * kGuard, kSentinel);
    expected.replace(kGuard, c.stored.size(), c.stored);
    EXPECT_EQ(result, c.result) << c.setting << ", size " << c.size;
    EXPECT_EQ(Visible(area), Visible(expected)) << c.setting << ", size " << c.size;
  }
}

}  // namespace
