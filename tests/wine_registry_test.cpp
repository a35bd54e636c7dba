// The text work on Wine's registry files: the prefix's WIN.INI mapping as
// Wine applies it, and the values of a regedit export.
#include "host/wine/wine_registry.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using host::wine::FindExportedValue;
using host::wine::IniMapping;

// Shaped like a Wine 8 system.reg, with entries a user may have added.
const char kSystemReg[] =
    "WINE REGISTRY Version 2\n"
    ";; All keys relative to \\\\Machine\n"
    "\n"
    "[Software\\\\Microsoft\\\\Windows NT\\\\CurrentVersion\\\\IniFileMapping\\\\win.ini] "
    "1797918659\n"
    "#time=1dd91d86bae7a68\n"
    "\"desktop\"=\"USR:Control Panel\\\\Desktop\"\n"
    "\"intl\"=\"!USR:Control Panel\\\\International\"\n"
    "\"machine\"=\"SYS:Runway\\\\Machine\"\n"
    "\"odd\"=\"NONE:Nowhere\"\n"
    "\n"
    "[Software\\\\Microsoft\\\\Windows "
    "NT\\\\CurrentVersion\\\\IniFileMapping\\\\win.ini\\\\windows] "
    "1797918659\n"
    "@=\"USR:Software\\\\Microsoft\\\\Windows NT\\\\CurrentVersion\\\\Windows\"\n"
    "\"CursorBlinkRate\"=\"USR:Control Panel\\\\Desktop\"\n"
    "\n"
    "[Software\\\\Microsoft\\\\Windows "
    "NT\\\\CurrentVersion\\\\IniFileMapping\\\\win.ini\\\\listed] "
    "1797918659\n"
    "\"OnlyThis\"=str(2):\"USR:Listed\"\n"
    "\n"
    "[Software\\\\Microsoft\\\\Windows NT\\\\CurrentVersion\\\\IniFileMapping\\\\system.ini] "
    "1797918659\n"
    "\"boot\"=\"SYS:Boot\"\n";

struct MappingCase {
  const char* section;
  const char* key;
  const char* reg_key;  // nullptr: read from the file
};

TEST(WineIniMapping, FollowsThePrefixsSectionAndKeyEntries) {
  const IniMapping mapping = IniMapping::FromSystemReg(kSystemReg);
  const MappingCase cases[] = {
      {"Desktop", "Wallpaper", "HKEY_CURRENT_USER\\Control Panel\\Desktop"},
      {"DESKTOP", "anything", "HKEY_CURRENT_USER\\Control Panel\\Desktop"},
      // Modifiers before the root are not part of the key.
      {"intl", "sCountry", "HKEY_CURRENT_USER\\Control Panel\\International"},
      {"machine", "x", "HKEY_LOCAL_MACHINE\\Software\\Runway\\Machine"},
      // A subkey for the section decides per key, its default for the rest.
      {"windows", "device",
       "HKEY_CURRENT_USER\\Software\\Microsoft\\Windows NT\\CurrentVersion\\Windows"},
      {"Windows", "cursorblinkrate", "HKEY_CURRENT_USER\\Control Panel\\Desktop"},
      {"listed", "OnlyThis", "HKEY_CURRENT_USER\\Listed"},
      {"listed", "Other", nullptr},
      // Unmapped sections, an unknown root, and another file's mapping.
      {"Star Courier", "Detail", nullptr},
      {"odd", "x", nullptr},
      {"boot", "shell", nullptr},
  };
  for (const MappingCase& c : cases) {
    std::string reg_key;
    const bool mapped = mapping.Resolve(c.section, c.key, &reg_key);
    EXPECT_EQ(mapped, c.reg_key != nullptr) << c.section << " " << c.key;
    if (mapped && c.reg_key) {
      EXPECT_EQ(reg_key, c.reg_key) << c.section << " " << c.key;
    }
  }
}

TEST(WineIniMapping, ADefaultValueMapsEverySectionBelowIt) {
  const IniMapping mapping = IniMapping::FromSystemReg(
      "[Software\\\\Microsoft\\\\Windows NT\\\\CurrentVersion\\\\IniFileMapping\\\\WIN.INI]\n"
      "@=\"USR:Ini\"\n");
  std::string reg_key;
  ASSERT_TRUE(mapping.Resolve("Fonts", "Arial", &reg_key));
  EXPECT_EQ(reg_key, "HKEY_CURRENT_USER\\Ini\\Fonts");
  EXPECT_TRUE(IniMapping::FromSystemReg("").empty());
}

const char kExport[] =
    "Windows Registry Editor Version 5.00\r\n"
    "\r\n"
    "[HKEY_CURRENT_USER\\Control Panel\\Desktop]\r\n"
    "\"Pattern\"=\"a\\\\\"\r\n"
    "\"Quoted \\\"name\\\"\"=\"x\"\r\n"
    "\"UserPreferencesMask\"=hex:30,00,02,80,12,00,00,00,\\\r\n"
    "  01,02\r\n"
    "\"Next\"=dword:00000001\r\n"
    "@=\"default\"\r\n"
    "\r\n"
    "[HKEY_CURRENT_USER\\Control Panel\\Desktop\\WindowMetrics]\r\n"
    "\"Wallpaper\"=\"not this key\"\r\n";

struct ExportCase {
  const char* key;
  const char* name;
  const char* lines;  // nullptr: not there
};

TEST(WineExport, GivesAValuesWholeLinesInItsOwnKeyOnly) {
  const ExportCase cases[] = {
      // A string ending in a backslash is not continued.
      {"HKEY_CURRENT_USER\\Control Panel\\Desktop", "pattern", "\"Pattern\"=\"a\\\\\"\r\n"},
      {"HKEY_CURRENT_USER\\Control Panel\\Desktop", "Quoted \"name\"",
       "\"Quoted \\\"name\\\"\"=\"x\"\r\n"},
      {"hkey_current_user\\control panel\\desktop", "UserPreferencesMask",
       "\"UserPreferencesMask\"=hex:30,00,02,80,12,00,00,00,\\\r\n  01,02\r\n"},
      {"HKEY_CURRENT_USER\\Control Panel\\Desktop", "", "@=\"default\"\r\n"},
      {"HKEY_CURRENT_USER\\Control Panel\\Desktop", "Wallpaper", nullptr},
      {"HKEY_CURRENT_USER\\Control Panel", "Pattern", nullptr},
  };
  for (const ExportCase& c : cases) {
    std::string lines;
    const bool found = FindExportedValue(kExport, c.key, c.name, &lines);
    EXPECT_EQ(found, c.lines != nullptr) << c.key << " " << c.name;
    if (found && c.lines) {
      EXPECT_EQ(lines, c.lines) << c.name;
    }
  }
}

TEST(WineExport, Utf16TextRoundTripsThroughUtf8) {
  const std::string text = "[HKEY_CURRENT_USER\\x]\r\n\"W\"=\"caf\xC3\xA9 \xF0\x9F\x98\x80\"\r\n";
  const std::string utf16 = host::wine::Utf8ToUtf16Le(text);
  EXPECT_EQ(utf16.substr(0, 4), std::string("[\0H\0", 4));
  EXPECT_EQ(host::wine::Utf16LeToUtf8("\xFF\xFE" + utf16), text);
}

}  // namespace
