#include "host/entry/preview.h"

#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "host/dos.h"
#include "host/dos/dos_path.h"
#include "host/posix/spawn.h"

extern char** environ;

namespace host::entry {

namespace {

namespace fs = std::filesystem;

// The command line's words, split at blanks as the launcher splits them.
std::vector<std::string> Words(const std::string& line) {
  std::vector<std::string> words;
  std::istringstream in(line);
  std::string word;
  while (std::getline(in, word, ' ')) {
    if (!word.empty()) words.push_back(word);
  }
  return words;
}

std::string ReadBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The regular files directly in `dir`, by host name.
std::vector<std::string> FilesIn(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code entry_ec;
    if (it->is_regular_file(entry_ec)) names.push_back(it->path().filename().string());
  }
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    return dos::UpperCopy(a) < dos::UpperCopy(b);
  });
  return names;
}

bool SameBytes(const fs::path& a, const fs::path& b) {
  std::error_code ec;
  return fs::is_regular_file(a, ec) && fs::is_regular_file(b, ec) && ReadBytes(a) == ReadBytes(b);
}

// diff -u of two host files under DOS labels, with the carriage returns of
// DOS line ends left out; empty when they are the same.
std::string UnifiedDiff(const std::string& from, const std::string& to,
                        const std::string& from_label, const std::string& to_label) {
  int out[2];
  if (::pipe(out) != 0) return "(no diff: " + std::string(std::strerror(errno)) + ")\n";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  posix_spawn_file_actions_addclose(&actions, out[1]);
  std::vector<std::string> words = {"diff",    "-u",     "--label", from_label,
                                    "--label", to_label, from,      to};
  std::vector<char*> argv = posix::SpawnList(words);
  pid_t pid = -1;
  const int err = posix_spawnp(&pid, "diff", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  std::string text;
  char buffer[4096];
  ssize_t n;
  while ((n = ::read(out[0], buffer, sizeof buffer)) != 0) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  ::close(out[0]);
  if (err != 0) return "(no diff: the diff program could not be started)\n";
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  std::string clean;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    clean += text[i];
  }
  return clean;
}

void Print(const std::string& text) { std::fputs(text.c_str(), stdout); }

}  // namespace

std::unique_ptr<Preview> Preview::Prepare(const HostContract& contract, const std::string& cmd_line,
                                          std::string* error) {
  std::unique_ptr<Preview> preview(new Preview);
  preview->cmd_line_ = cmd_line;
  preview->drives_ = contract.drives;

  std::string pattern = (fs::temp_directory_path() / "runway-preview.XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    *error = "cannot make a scratch directory in " + fs::temp_directory_path().string() + ": " +
             std::strerror(errno);
    return nullptr;
  }
  preview->scratch_ = pattern;

  // Where the run writes: the work directory on the hard drive (the second
  // argument) and the Windows directory.
  const dos::FileSystem real(contract.drives);
  const std::vector<std::string> words = Words(cmd_line);
  std::string work_dir;
  if (words.size() >= 2 && dos::DriveFromLetter(words[1][0]) >= 0) {
    work_dir = std::string(1, words[1][0]) + ":\\LNCHTMP";
  }
  const std::pair<Copied*, std::string> wanted[] = {{&preview->work_, work_dir},
                                                    {&preview->windows_, contract.windows_dir}};
  for (const auto& [copied, dos_dir] : wanted) {
    if (dos_dir.empty()) continue;
    const dos::Resolved r = real.Resolve(dos_dir.c_str());
    if (r.status != dos::Resolved::Status::kDirectory) continue;
    const char letter = static_cast<char>('A' + r.drive);
    const fs::path real_root = real.host_root(r.drive);
    const fs::path scratch_root = fs::path(preview->scratch_) / std::string(1, letter);
    copied->dos = real.Canonical(dos_dir.c_str());
    copied->real = r.host_path;
    copied->scratch = (scratch_root / fs::relative(r.host_path, real_root)).lexically_normal();
    std::error_code ec;
    fs::create_directories(copied->scratch, ec);
    for (const std::string& name : FilesIn(copied->real)) {
      fs::copy_file(fs::path(copied->real) / name, fs::path(copied->scratch) / name, ec);
      if (ec) {
        *error = "cannot copy " + (fs::path(copied->real) / name).string() + " to " +
                 copied->scratch + ": " + ec.message();
        return nullptr;
      }
    }
    preview->drives_[letter] = scratch_root.string();
    preview->real_roots_[scratch_root.string()] = real_root.string();
  }
  return preview;
}

Preview::~Preview() {
  std::error_code ec;
  if (!scratch_.empty()) fs::remove_all(scratch_, ec);
}

std::string Preview::RealPaths(const std::string& line) const {
  std::string out = line;
  for (const auto& [scratch, real] : real_roots_) {
    for (size_t at = out.find(scratch); at != std::string::npos;
         at = out.find(scratch, at + real.size())) {
      out.replace(at, scratch.size(), real);
    }
  }
  return out;
}

void Preview::PrintChanges() {
  Print("Files it would back up, into " + (work_.dos.empty() ? "\\LNCHTMP" : work_.dos) + ":\n");
  bool any = false;
  for (const std::string& name :
       work_.scratch.empty() ? std::vector<std::string>{} : FilesIn(work_.scratch)) {
    const fs::path copy = fs::path(work_.scratch) / name;
    if (SameBytes(copy, fs::path(work_.real) / name)) continue;
    std::string from = "a file from the CD";
    if (dos::UpperCopy(name) == "CVNWIN.INI") {
      from = "the settings script's copy";
    } else if (!windows_.real.empty()) {
      for (const std::string& original : FilesIn(windows_.real)) {
        if (SameBytes(copy, fs::path(windows_.real) / original)) {
          from = "a copy of " + windows_.dos + "\\" + original;
          break;
        }
      }
    }
    std::error_code ec;
    Print("  " + work_.dos + "\\" + name + "  (" + std::to_string(fs::file_size(copy, ec)) +
          " bytes, " + from + ")\n");
    any = true;
  }
  if (!any) Print("  none\n");

  Print("\nINI files it would edit, as they would be while the product runs:\n");
  any = false;
  for (const std::string& name :
       windows_.scratch.empty() ? std::vector<std::string>{} : FilesIn(windows_.scratch)) {
    const fs::path now = fs::path(windows_.real) / name;
    const fs::path then = fs::path(windows_.scratch) / name;
    std::error_code ec;
    const bool exists = fs::exists(now, ec);
    if (exists && SameBytes(now, then)) continue;
    const std::string dos = windows_.dos + "\\" + name;
    Print(UnifiedDiff(exists ? now.string() : "/dev/null", then.string(),
                      exists ? dos + " now" : "(no " + dos + " now)", dos + " during the run"));
    any = true;
  }
  if (!any) Print("  none\n");
}

void Preview::WouldAsk(const char* text, const posix::QuestionHelp* help) {
  Print("runway --preview " + cmd_line_ + "\n\n");
  if (help == nullptr || work_.scratch.empty()) {
    Print("The run would ask:\n  " + std::string(text != nullptr ? text : "") +
          "\nand a preview answers Cancel, so it ends here.\n");
    told_ = true;
    return;
  }
  std::vector<std::string> saved;
  for (const std::string& name : FilesIn(work_.scratch)) {
    const std::string upper = dos::UpperCopy(name);
    if (upper.size() > 4 && upper.substr(upper.size() - 4) == ".INI") saved.push_back(name);
  }
  Print(work_.dos + " holds the saved copies of an earlier run that never reached its restore:");
  for (const std::string& name : saved) Print(" " + name);
  Print(
      ".\nThe run would ask whether to restore them. Instead of asking, the preview says\n"
      "what each answer would do:\n\n");
  Print("Yes would put the saved copies back into " + windows_.dos + " and delete them:\n");
  for (const std::string& name : saved) {
    const fs::path now = fs::path(windows_.real) / name;
    const std::string dos = windows_.dos + "\\" + name;
    std::error_code ec;
    const bool exists = !windows_.real.empty() && fs::exists(now, ec);
    const std::string diff =
        UnifiedDiff(exists ? now.string() : "/dev/null", (fs::path(work_.scratch) / name).string(),
                    exists ? dos + " now" : "(no " + dos + " now)", dos + " after Yes");
    Print(diff.empty() ? "  " + dos + " is already the same as its saved copy\n" : diff);
  }
  Print("\nNo would delete the saved copies and keep the INI files as they are now.\n");
  Print("\nCancel would change nothing and end the run; the next start would ask again.\n");
  Print("The preview answers Cancel, so it ends here.\n");
  told_ = true;
}

void Preview::WouldStart(const std::string& dos_command, const std::vector<std::string>& argv,
                         const std::string& cwd) {
  if (!told_) Print("runway --preview " + cmd_line_ + "\n\n");
  PrintChanges();
  Print("\nThe command it would start:\n  " + dos_command + "\n  on this machine:");
  for (const std::string& word : argv) {
    Print(" ");
    Print(RealPaths(word));
  }
  Print("\n  in: " + RealPaths(cwd) + "\n");
  Print("\nWhen the product has ended, the run would put every file of " + work_.dos +
        " back into " + windows_.dos + " and delete it. Nothing was changed.\n");
  told_ = true;
  std::fflush(stdout);
}

void Preview::Ended() {
  if (told_) return;
  Print("runway --preview " + cmd_line_ + "\n\n");
  Print(
      "The run would end before it starts a product (the boxes on standard error say why).\n"
      "Until then it would have made these changes:\n\n");
  PrintChanges();
  Print("\nNothing was changed.\n");
  told_ = true;
  std::fflush(stdout);
}

}  // namespace host::entry
