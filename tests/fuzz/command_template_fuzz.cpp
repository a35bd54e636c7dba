// The command template of a control file as a read delivers it (up to 127
// characters), with any drive letters and option texts the start-up lets
// through: the expansion either fits its field and equals a plain
// reference, or is refused and emptied.
#include <cstdint>
#include <cstring>
#include <string>

#include "launcher/launcher.h"
#include "tests/fuzz/fuzz_input.h"

namespace {

constexpr size_t kTemplateMax = 127;  // read with 128 bytes
constexpr size_t kOptionMax = kArgSize - 1;

// The expansion without capacities; `refused` tells whether an insertion
// meets the limits the expansion keeps (its temporary and the field).
std::string Reference(const std::string& t, char cd, char hd, const std::string& graphics,
                      const std::string& sound, bool* refused) {
  std::string out;
  *refused = false;
  for (size_t i = 0; i < t.size(); ++i) {
    const char letter = t[i];
    if (letter == 'c') {
      out += cd;
    } else if (letter == 'h') {
      out += hd;
    } else if (letter == 'g' || letter == 's') {
      const std::string& option = letter == 'g' ? graphics : sound;
      const size_t rest = t.size() - i - 1;
      out += letter;
      if (option.size() + rest >= static_cast<size_t>(kTemplateTempSize) ||
          out.size() + option.size() + rest >= static_cast<size_t>(kCommandSize)) {
        *refused = true;
      }
      out += option;
    } else {
      out += letter;
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  const char cd = static_cast<char>(in.Byte());
  const char hd = static_cast<char>(in.Byte());
  const std::string graphics = in.Field(kOptionMax);
  const std::string sound = in.Field(kOptionMax);
  const std::string text = in.Field(kTemplateMax);
  if (cd == '\0' || hd == '\0') return 0;  // a drive letter is never a zero byte

  char command[kCommandSize];
  std::memset(command, 0x5A, sizeof command);
  std::memcpy(command, text.c_str(), text.size() + 1);
  const bool fits = ExpandCommandTemplate(command, cd, hd, graphics.c_str(), sound.c_str());

  bool refused = false;
  const std::string expected = Reference(text, cd, hd, graphics, sound, &refused);
  FUZZ_CHECK(std::memchr(command, '\0', sizeof command) != nullptr);
  if (fits) {
    FUZZ_CHECK(!refused);
    FUZZ_CHECK(std::string(command) == expected);
    FUZZ_CHECK(expected.size() < static_cast<size_t>(kCommandSize));
  } else {
    FUZZ_CHECK(refused);
    FUZZ_CHECK(command[0] == '\0');
  }
  return 0;
}
