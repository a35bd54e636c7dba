// The few file services every part of Wine mode uses: whole reads, durable
// writes and removals (synced, so that a killed run leaves the old file or
// the new one), resolved paths, and runway's own message lines.
#pragma once

#include <filesystem>
#include <string>

namespace host::wine {

namespace fsys = std::filesystem;

bool ReadFile(const fsys::path& p, std::string* out);
// `bytes` at `p` by way of a new file, synced before and after the rename.
bool WriteDurably(const fsys::path& p, const std::string& bytes);
void RemoveDurably(const fsys::path& p);
// `p` resolved; empty when it cannot be.
fsys::path Canonical(const fsys::path& p);

// "runway: `text`" on standard error.
void Say(const std::string& text);

}  // namespace host::wine
