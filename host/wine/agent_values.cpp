#include "host/wine/agent_values.h"

#include "host/registry/registry_state.h"
#include "host/wine/wine_agent.h"

namespace host::wine {

using host::registry::SavedValue;
using host::registry::ValueName;

// The helper answers with the value's type and bytes, which become its
// regedit lines.
bool ReadAgentValues(WineAgent& agent, const std::vector<ValueName>& names,
                     std::vector<SavedValue>* values) {
  std::vector<std::string> requests;
  for (const ValueName& n : names) {
    requests.push_back(
        WineAgent::Request('Q', {WineAgent::Field(n.key), WineAgent::Field(n.name)}));
  }
  std::vector<std::string> answers;
  if (!agent.Ask(requests, &answers)) return false;
  for (size_t i = 0; i < names.size(); ++i) {
    const std::vector<std::string> words = WineAgent::Words(answers[i]);
    SavedValue v;
    v.key = names[i].key;
    v.name = names[i].name;
    if (words.size() == 2 && words[0] == "Q" && words[1] == "0") {
      v.present = false;
    } else {
      std::string data;
      std::string utf8_name;
      unsigned long type = 0;
      if (words.size() != 5 || words[0] != "Q" || words[1] != "1" ||
          !WineAgent::Number(words[2], &type) || !WineAgent::Bytes(words[3], &data) ||
          !WineAgent::Bytes(words[4], &utf8_name)) {
        return false;
      }
      v.present = true;
      v.lines = host::registry::ValueLines(utf8_name, type, data);
    }
    values->push_back(std::move(v));
  }
  return true;
}

// A value goes as its lines say, its name as they spell it (UTF-8); the
// removal of one that is absent names it as the profile write did (ANSI).
bool WriteAgentValues(WineAgent& agent, const std::vector<SavedValue>& values) {
  std::vector<std::string> requests;
  for (const SavedValue& v : values) {
    if (!v.present) {
      requests.push_back(
          WineAgent::Request('D', {WineAgent::Field(v.key), WineAgent::Field(v.name)}));
      continue;
    }
    std::string name;
    unsigned long type = 0;
    std::string data;
    if (!host::registry::ParseValueLines(v.lines, &name, &type, &data)) return false;
    requests.push_back(WineAgent::Request('S', {WineAgent::Field(v.key), WineAgent::Field(name),
                                                std::to_string(type), WineAgent::Field(data)}));
  }
  std::vector<std::string> answers;
  if (!agent.Ask(requests, &answers)) return false;
  for (const std::string& answer : answers) {
    const std::vector<std::string> words = WineAgent::Words(answer);
    if (words.size() != 2 || words[1] != "0") return false;
  }
  return true;
}

}  // namespace host::wine
