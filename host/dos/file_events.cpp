#include "host/dos/file_events.h"

namespace host {

namespace {
FileEvents* g_events = nullptr;
}  // namespace

void SetFileEvents(FileEvents* events) { g_events = events; }

FileEvents* CurrentFileEvents() { return g_events; }

}  // namespace host
