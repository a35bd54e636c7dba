// The saved registry state of the Win32 build as text: the state file, the
// regedit lines of one value and the IniFileMapping targets.
#include "host/registry/registry_state.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using host::win32::MappingTarget;
using host::win32::SavedValue;

std::string Utf16(const std::string& ascii) {
  std::string out;
  for (char c : ascii) {
    out += c;
    out += '\0';
  }
  return out + std::string(2, '\0');
}

struct LinesCase {
  const char* what;
  std::string name;
  unsigned long type;
  std::string data;
  std::string lines;
};

TEST(RegistryState, ValueLinesAreRegeditLinesThatReadBackToTheSameValue) {
  const std::vector<LinesCase> cases = {
      {"string", "Wallpaper", 1, Utf16("(None)"), "\"Wallpaper\"=\"(None)\"\r\n"},
      {"quote and backslash", "Path", 1, Utf16("C:\\a \"b\""),
       "\"Path\"=\"C:\\\\a \\\"b\\\"\"\r\n"},
      {"empty string", "Beep", 1, Utf16(""), "\"Beep\"=\"\"\r\n"},
      {"default value", "", 1, Utf16("x"), "@=\"x\"\r\n"},
      {"dword", "Blink", 4, std::string("\x10\x02\x00\x80", 4), "\"Blink\"=dword:80000210\r\n"},
      {"binary", "Mask", 3, std::string("\x00\xff", 2), "\"Mask\"=hex:00,ff\r\n"},
      {"expandable string", "Dir", 2, Utf16("%W%"), "\"Dir\"=hex(2):25,00,57,00,25,00,00,00\r\n"},
      {"string with a control character", "T", 1, Utf16("a\tb"),
       "\"T\"=hex(1):61,00,09,00,62,00,00,00\r\n"},
      {"string without its terminator", "U", 1, std::string("a\0", 2), "\"U\"=hex(1):61,00\r\n"},
      {"empty binary", "E", 3, "", "\"E\"=hex:\r\n"},
  };
  for (const LinesCase& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(host::win32::ValueLines(c.name, c.type, c.data), c.lines);
    std::string name;
    unsigned long type = 0;
    std::string data;
    ASSERT_TRUE(host::win32::ParseValueLines(c.lines, &name, &type, &data));
    EXPECT_EQ(name, c.name);
    EXPECT_EQ(type, c.type);
    EXPECT_EQ(data, c.data);
  }
}

TEST(RegistryState, ValueLinesReadWrappedHexAndRefuseWhatHoldsNoValue) {
  std::string name;
  unsigned long type = 0;
  std::string data;
  ASSERT_TRUE(host::win32::ParseValueLines("\"B\"=hex:01,02,\\\r\n  03\r\n", &name, &type, &data));
  EXPECT_EQ(data, std::string("\x01\x02\x03"));
  for (const char* bad : {"", "\"B\"", "\"B\"=", "\"B\"=dword:1", "\"B\"=hex:0", "\"B\"=hex:01,",
                          "\"B\"=\"open", "B=\"x\"", "\"B\"=hex():00", "\"B\"=str:x"}) {
    EXPECT_FALSE(host::win32::ParseValueLines(bad, &name, &type, &data)) << bad;
  }
}

TEST(RegistryState, StateTextReadsBackValueForValueAndADamagedFileIsRefused) {
  const std::vector<SavedValue> values = {
      {"HKEY_CURRENT_USER\\Control Panel\\Desktop", "Wallpaper", true,
       "\"Wallpaper\"=\"orig.bmp\"\r\n"},
      {"HKEY_CURRENT_USER\\Software\\Microsoft\\Windows NT\\CurrentVersion\\Windows", "Beep", false,
       ""},
  };
  const std::string text = host::win32::StateText(values);
  // The format of the Linux host's Wine prefix: a header, then one hex line each.
  EXPECT_EQ(text.substr(0, text.find('\n')), "runway registry state 1");
  EXPECT_NE(text.find("\nA\t"), std::string::npos);
  std::vector<SavedValue> read;
  ASSERT_TRUE(host::win32::ParseState(text, &read));
  ASSERT_EQ(read.size(), values.size());
  for (size_t i = 0; i < values.size(); ++i) {
    EXPECT_EQ(read[i].key, values[i].key);
    EXPECT_EQ(read[i].name, values[i].name);
    EXPECT_EQ(read[i].present, values[i].present);
    EXPECT_EQ(read[i].lines, values[i].lines);
  }
  EXPECT_TRUE(host::win32::ParseState(host::win32::StateText({}), &read));
  EXPECT_TRUE(read.empty());

  const std::string cut = text.substr(0, text.size() - 1);
  for (const std::string& bad : {std::string(), std::string("runway registry state 2\n"), cut,
                                 std::string("runway registry state 1\nR\t41\t42\n"),
                                 std::string("runway registry state 1\nA\t41\t42\t43\n"),
                                 std::string("runway registry state 1\nX\t41\t42\n"),
                                 std::string("runway registry state 1\nA\t4g\t42\n")}) {
    EXPECT_FALSE(host::win32::ParseState(bad, &read)) << bad;
  }
}

TEST(RegistryState, MappingTargetsNameTheHiveAndTheKey) {
  struct Case {
    const char* text;
    bool ok;
    bool user;
    const char* path;
    const char* full;
  };
  const Case cases[] = {
      {"USR:Control Panel\\Desktop", true, true, "Control Panel\\Desktop",
       "HKEY_CURRENT_USER\\Control Panel\\Desktop"},
      {"#usr:Control Panel\\Desktop", true, true, "Control Panel\\Desktop",
       "HKEY_CURRENT_USER\\Control Panel\\Desktop"},
      // SYS: is the machine's SOFTWARE key, not the root of its hive.
      {"!SYS:Microsoft\\Windows NT\\CurrentVersion\\Windows", true, false,
       "Software\\Microsoft\\Windows NT\\CurrentVersion\\Windows",
       "HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows NT\\CurrentVersion\\Windows"},
      {"SYS:", false, false, "", ""},
      {"Control Panel\\Desktop", false, true, "", ""},
      {"USR:", false, true, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    MappingTarget target;
    ASSERT_EQ(host::win32::ParseMappingTarget(c.text, &target), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(target.user, c.user);
    EXPECT_EQ(target.path, c.path);
    EXPECT_EQ(host::win32::FullKeyName(target), c.full);
    MappingTarget back;
    ASSERT_TRUE(host::win32::SplitFullKeyName(c.full, &back));
    EXPECT_EQ(back.user, c.user);
    EXPECT_EQ(back.path, c.path);
  }
}

}  // namespace
