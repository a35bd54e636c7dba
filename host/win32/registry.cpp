#include "host/win32/win32_host.h"
namespace host::win32 {
void FileReplaced(const std::string&, const std::string&) {}
void FileRemoving(const std::string&, unsigned long long) {}
void ProfileWriting(const std::string&, const char*, const char*) {}
}  // namespace host::win32
