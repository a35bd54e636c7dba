#include "host/contract.h"

#include <cstdlib>

namespace host {

namespace {

std::optional<std::string> Variable(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

}  // namespace

HostContract ReadHostContract() {
  HostContract contract;
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    const std::optional<std::string> dir =
        Variable((std::string("RUNWAY_DRIVE_") + letter).c_str());
    if (dir && !dir->empty()) contract.drives[letter] = *dir;
  }
  const std::optional<std::string> windows_dir = Variable("RUNWAY_WINDIR");
  if (windows_dir && !windows_dir->empty()) contract.windows_dir = *windows_dir;
  contract.answers = Variable("RUNWAY_ANSWERS");
  contract.box_hold_ms = Variable("RUNWAY_BOX_HOLD_MS");
  contract.runner = Variable("RUNWAY_RUNNER");
  contract.trace = Variable("RUNWAY_TRACE");
  contract.wine_prefix = Variable("RUNWAY_WINEPREFIX").value_or("");
  contract.dos_path = Variable("RUNWAY_DOS_PATH").value_or(Variable("PATH").value_or(""));
  contract.cd_label = Variable("RUNWAY_CD_LABEL");
  contract.cd_serial = Variable("RUNWAY_CD_SERIAL");
  return contract;
}

}  // namespace host
