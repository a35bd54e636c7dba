#include "host/dos/file_events.h"

namespace host {

namespace {
FileEvents* g_events = nullptr;
PendingWrites* g_pending = nullptr;
}  // namespace

void SetFileEvents(FileEvents* events) { g_events = events; }

FileEvents* CurrentFileEvents() { return g_events; }

void SetPendingWrites(PendingWrites* pending) { g_pending = pending; }

PendingWrites* CurrentPendingWrites() { return g_pending; }

}  // namespace host
