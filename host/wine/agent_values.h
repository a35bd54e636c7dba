// Registry values read and written by runway's helper inside Wine
// (wine_agent.h), through the registry API, in the saved form of
// host/registry/registry_state.h: the values behind the mapped WIN.INI keys
// and the drive types of the CD drives go the same way.
#pragma once

#include <vector>

#include "host/registry/registry_sync.h"

namespace host::wine {

class WineAgent;

// What `names` hold now, one request each, all sent together; false when
// the helper did not answer them all.
bool ReadAgentValues(WineAgent& agent, const std::vector<host::registry::ValueName>& names,
                     std::vector<host::registry::SavedValue>* values);
// `values` set as their lines say, or removed when absent; false when one
// of them could not be.
bool WriteAgentValues(WineAgent& agent, const std::vector<host::registry::SavedValue>& values);

}  // namespace host::wine
