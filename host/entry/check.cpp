#include "host/entry/check.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string_view>

#include "host/dos.h"
#include "host/dos/dos_path.h"
#include "host/posix/posix_platform.h"
#include "host/profile/profile.h"
#include "host/wine/program_kind.h"
#include "host/wine/wine_prefix.h"
#include "launcher/backup_names.h"
#include "launcher/disc_rules.h"
#include "settings/placeholders.h"
#include "settings/script_lines.h"

namespace host::entry {

namespace {

constexpr char kCommandLine[] = "the command line";
constexpr char kWorkDirName[] = "\\LNCHTMP";

std::string Quoted(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\0') {
      out += "\\0";
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::string Trimmed(std::string_view text) { return std::string(dos::TrimTrailingBlanks(text)); }

// The line of `key` in the first section `section` of a profile text, as the
// profile reader finds it (names without regard to case, trimmed); 0 if none.
int LineOfKey(std::string_view content, std::string_view section, std::string_view key) {
  bool in_section = false;
  int number = 0;
  size_t at = 0;
  while (at < content.size()) {
    const size_t end = content.find('\n', at);
    std::string_view line = content.substr(at, end == std::string_view::npos ? end : end - at);
    at = end == std::string_view::npos ? content.size() : end + 1;
    ++number;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const size_t first = line.find_first_not_of(" \t");
    if (first == std::string_view::npos) continue;
    line.remove_prefix(first);
    if (line[0] == '[') {
      const size_t close = line.find(']');
      std::string_view name = line.substr(1, close == std::string_view::npos ? close : close - 1);
      if (in_section) return 0;
      in_section = dos::EqualNoCase(name, section);
      continue;
    }
    const size_t equals = line.find('=');
    if (!in_section || equals == std::string_view::npos) continue;
    std::string_view name = line.substr(0, equals);
    while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.remove_suffix(1);
    if (dos::EqualNoCase(name, key)) return number;
  }
  return 0;
}

class Checker {
 public:
  Checker(const CheckSetting& setting, std::vector<Problem>* problems)
      : setting_(setting), problems_(*problems) {}

  void Run(const std::string& cmd_line);

 private:
  void Add(const std::string& file, int line, std::string text) {
    problems_.push_back({file, line, std::move(text)});
  }
  std::string Dos(const std::string& path) const {
    const std::string canonical = dos::Current().Canonical(path.c_str());
    return canonical.empty() ? path : canonical;
  }
  dos::Resolved::Status StatusOf(const std::string& path) const {
    return dos::Current().Resolve(path.c_str()).status;
  }

  bool Arguments(const std::string& cmd_line);
  bool Record();
  void Product(const std::string& product_dir);
  void ControlFile();
  void ProductFile(const std::string& command, const std::string& control, int line);
  void Script();
  void ScriptLine(const std::string& script, int number, const char* line, bool* section_set);
  void ModificationFile(const std::string& source, bool* section_set);

  const CheckSetting& setting_;
  std::vector<Problem>& problems_;
  char cd_path_[kCdPathSize] = {};
  char hd_ = 0;
  char graphics_[kArgSize] = {};
  char sound_[kArgSize] = {};
  std::string script_dir_;
  std::string work_dir_;
  // Backups a run would take, over all of its settings scripts, and the
  // script line that took each.
  struct Taken {
    std::string script;
    int line = 0;
    std::string ini;
  };
  BackupNames backups_;
  std::map<std::string, Taken> backup_lines_;
};

bool Checker::Arguments(const std::string& cmd_line) {
  if (cmd_line.size() >= kCommandLineSize) {
    Add(kCommandLine, 0,
        "longer than " + std::to_string(kCommandLineSize - 1) +
            " characters: the run refuses it with the usage message");
    return false;
  }
  char line[kCommandLineSize];
  std::snprintf(line, sizeof line, "%s", cmd_line.c_str());
  char* rest = line;
  const char* cd = NextArgument(&rest);
  const char* hd = cd != nullptr ? NextArgument(&rest) : nullptr;
  if (cd == nullptr || hd == nullptr) {
    Add(kCommandLine, 0, "the run needs CD and HD: usage CD HD GRAPHICS SOUND");
    return false;
  }
  if (std::strlen(cd) < kMinCdPathLength || std::strlen(cd) >= sizeof cd_path_) {
    Add(kCommandLine, 0,
        "CD " + Quoted(cd) + " must be a drive letter, a colon and a directory, at most " +
            std::to_string(kCdPathSize - 1) + " characters");
    return false;
  }
  if (SameDrive(hd[0], cd[0])) {
    Add(kCommandLine, 0, "HD " + Quoted(hd) + " names the CD's own drive");
    return false;
  }
  const char* graphics = NextArgument(&rest);
  const char* sound = graphics != nullptr ? NextArgument(&rest) : nullptr;
  for (const char* option : {graphics, sound}) {
    if (option != nullptr && std::strlen(option) >= static_cast<size_t>(kArgSize)) {
      Add(kCommandLine, 0,
          "the option " + Quoted(option) + " is longer than " + std::to_string(kArgSize - 1) +
              " characters: the run refuses it with the usage message");
      return false;
    }
  }
  std::snprintf(cd_path_, sizeof cd_path_, "%s", cd);
  hd_ = hd[0];
  std::snprintf(graphics_, sizeof graphics_, "%s", graphics != nullptr ? graphics : "");
  std::snprintf(sound_, sizeof sound_, "%s", sound != nullptr ? sound : "");
  bool drives = true;
  for (char letter : {cd_path_[0], hd_}) {
    const int drive = DriveNumber(letter);
    if (drive < 0) {
      Add(kCommandLine, 0, Quoted(std::string(1, letter)) + " is no drive letter");
      drives = false;
    } else if (!dos::Current().drive_mapped(drive)) {
      Add(kCommandLine, 0,
          std::string("drive ") + letter + ": does not exist here: map it with RUNWAY_DRIVE_" +
              static_cast<char>('A' + drive));
      drives = false;
    }
  }
  return drives;
}

bool Checker::Record() {
  char path[kScratchSize];
  std::snprintf(path, sizeof path, kConfigPathFormat, cd_path_[0]);
  const std::string file = Dos(path);
  RunTimeConfig record;
  dos::Stream* stream = dos::FOpen(path, "rb");
  if (stream == nullptr) {
    Add(file, 0, "missing: the run shows \"Cannot Access Configuration File\"");
    return false;
  }
  const size_t got = dos::FRead(&record, 1, sizeof record, stream);
  dos::FClose(stream);
  if (got != sizeof record) {
    Add(file, 0,
        "holds " + std::to_string(got) + " bytes; the record is " + std::to_string(sizeof record) +
            " (a NUL-ended WorkDirName at offset 42, a NUL-ended ScriptSubdir at offset 55): the "
            "run shows \"Cannot Access Configuration File\"");
    return false;
  }
  const std::string_view bytes(reinterpret_cast<const char*>(&record), sizeof record);
  // Where the work directory's name stands, when it is not at its place.
  const size_t found = dos::UpperCopy(bytes).find("LNCHTMP");
  const std::string elsewhere = found != std::string::npos && (found < 42 || found > 43)
                                    ? "; \"LNCHTMP\" stands at offset " + std::to_string(found) +
                                          ", so the fields are misplaced"
                                    : "";
  if (!EndsInField(record.WorkDirName) || !EndsInField(record.ScriptSubdir)) {
    Add(file, 0,
        std::string(EndsInField(record.WorkDirName) ? "ScriptSubdir (offset 55, 10 bytes)"
                                                    : "WorkDirName (offset 42, 13 bytes)") +
            " has no NUL byte within its field" + elsewhere +
            ": the run shows \"Cannot Access Configuration File\"");
    return false;
  }
  work_dir_ = record.WorkDirName;
  script_dir_ = work_dir_ + "/" + record.ScriptSubdir;
  if (!NamesTheWorkDirectory(record.WorkDirName)) {
    Add(file, 0,
        "offset 42: WorkDirName is " + Quoted(work_dir_) + ", not " + kWorkDirName + elsewhere +
            " (the backups go to " + hd_ + ":" + kWorkDirName +
            "): the run shows \"Cannot Access Configuration File\"");
    return false;
  }
  if (record.ScriptSubdir[0] == '\0') {
    Add(file, 0, "offset 55: ScriptSubdir is empty" + elsewhere);
  }
  return true;
}

void Checker::Run(const std::string& cmd_line) {
  if (!Arguments(cmd_line) || !Record()) return;
  const std::string product_dir = cd_path_ + 2;
  Product(product_dir);
  // The \VIDEO product is followed by the one in \VIDPLAY.
  if (product_dir == "\\VIDEO") Product("\\VIDPLAY");
}

void Checker::Product(const std::string& product_dir) {
  dos::SetDisk(DriveNumber(cd_path_[0]));
  std::snprintf(cd_path_ + 2, sizeof cd_path_ - 2, "%s", product_dir.c_str());
  if (dos::ChDir(cd_path_ + 2) != 0) {
    Add(Dos(cd_path_), 0, "the product directory does not exist");
    return;
  }
  ControlFile();
  Script();
}

void Checker::ControlFile() {
  char path[kScratchSize];
  std::snprintf(path, sizeof path, "%s/%s", cd_path_, kControlFile);
  const std::string file = Dos(path);
  profile::FileBytes bytes;
  if (!bytes.Read(path)) {
    Add(file, 0,
        "missing: the run shows \"Loading \" and starts an empty command, which fails with "
        "\"Cannot Start Product\"");
    return;
  }
  const std::string_view content = bytes.view();
  std::string name;
  if (!profile::Lookup(content, kControlSection, kProductNameKey, &name)) {
    Add(file, 0,
        std::string("no ") + kProductNameKey + " in the section [" + kControlSection +
            "]: the window shows \"Loading \" with no name");
  } else if (name.size() >= static_cast<size_t>(kProductNameSize)) {
    Add(file, LineOfKey(content, kControlSection, kProductNameKey),
        std::string(kProductNameKey) + " is cut to " + std::to_string(kProductNameSize - 1) +
            " characters");
  }
  std::string value;
  if (!profile::Lookup(content, kControlSection, kCommandKey, &value)) {
    Add(file, 0,
        std::string("no ") + kCommandKey + " in the section [" + kControlSection +
            "]: the run starts an empty command, which fails with \"Cannot Start Product\"");
    return;
  }
  const int line = LineOfKey(content, kControlSection, kCommandKey);
  if (value.size() >= static_cast<size_t>(kTemplateReadSize)) {
    Add(file, line,
        std::string(kCommandKey) + " is cut to " + std::to_string(kTemplateReadSize - 1) +
            " characters");
    value.resize(kTemplateReadSize - 1);
  }
  char command[kCommandSize];
  std::snprintf(command, sizeof command, "%s", value.c_str());
  if (!ExpandCommandTemplate(command, cd_path_[0], hd_, graphics_, sound_)) {
    Add(file, line,
        std::string(kCommandKey) +
            ": the expanded command would be too long: the run shows \"Error:  Product Command "
            "Line Too Long\"");
    return;
  }
  // Every lower-case c, g, h and s of the template is replaced or followed
  // by an option; in the program's path only a leading c: or h: is meant so.
  const std::string program = value.substr(0, value.find(' '));
  for (size_t i = 0; i < program.size(); ++i) {
    const char letter = program[i];
    if (letter != 'c' && letter != 'g' && letter != 'h' && letter != 's') continue;
    if (i == 0 && (letter == 'c' || letter == 'h') && program.size() > 1 && program[1] == ':') {
      continue;
    }
    const std::string started(command, std::strcspn(command, " "));
    Add(file, line,
        std::string(kCommandKey) + ": the lower-case " + letter + " at column " +
            std::to_string(i + 1) + " of the program's path " + Quoted(program) +
            " is a template letter, so the run would start " + Quoted(started) +
            ": write the path in upper case");
  }
  ProductFile(command, file, line);
}

void Checker::ProductFile(const std::string& command, const std::string& control, int line) {
  const std::string program = command.substr(0, command.find(' '));
  const dos::Resolved r = dos::Current().Resolve(program.c_str());
  const std::string where = std::string(kCommandKey) + ": the product " + Quoted(program);
  if (r.status != dos::Resolved::Status::kFile) {
    Add(control, line,
        where + " is not a file" +
            (r.status == dos::Resolved::Status::kDirectory ? " (a directory)" : "") +
            ": the run shows \"Cannot Start Product\"");
    return;
  }
  if (setting_.wine) {
    namespace wine = host::wine;
    const std::string why = wine::WhyWineCannotRun(wine::ClassifyProgram(r.host_path),
                                                   wine::FindWine32(setting_.wine_runner));
    if (!why.empty()) {
      Add(control, line,
          where + " (" + r.host_path + ") " + why +
              ": the run shows \"Cannot Start Product\" with error code 11");
    }
    return;
  }
  struct stat st {};
  if (!setting_.runner && (::stat(r.host_path.c_str(), &st) != 0 ||
                           (st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) == 0)) {
    Add(control, line,
        where + " (" + r.host_path +
            ") is not executable and RUNWAY_RUNNER is empty: the run shows \"Cannot Start "
            "Product\" with error code 11");
  }
}

void Checker::Script() {
  const std::string presence = script_dir_ + "/" + kScriptName;
  const bool present = dos::Access(presence.c_str(), 0) == 0;
  const bool here = dos::Access(kScriptName, 0) == 0;
  const std::string script = Dos(std::string(cd_path_) + "\\" + kScriptName);
  if (!present) {
    if (here) {
      Add(Dos(presence), 0,
          std::string("missing: the run skips the settings script ") + script +
              " without a word; put a copy of it here");
    }
    return;
  }
  if (!here) {
    Add(script, 0,
        std::string("missing, while ") + Dos(presence) +
            " says there is one: the run shows \"Cannot Backup SCRIPT File\"");
    return;
  }
  // Wine mode makes the work directory for the run; elsewhere the copy of
  // the script needs it.
  char work[kScratchSize];
  std::snprintf(work, sizeof work, "%c:%s", hd_, kWorkDirName);
  if (StatusOf(work) != dos::Resolved::Status::kDirectory && !setting_.wine) {
    Add(Dos(work), 0,
        "the work directory does not exist, and the copy of the settings script needs it: the "
        "run shows \"Cannot Backup SCRIPT File\"");
    return;
  }
  dos::Stream* stream = dos::FOpen(kScriptName, "r");
  if (stream == nullptr) {
    Add(script, 0, "cannot be read");
    return;
  }
  bool section_set = false;
  char line[kLineSize];
  int number = 1;
  int length;
  while ((length = dos::FGetLine(line, sizeof line, stream)) >= 0) {
    ScriptLine(script, number, line, &section_set);
    // A longer line arrives in pieces, each one handled as a line.
    if (length > 0 && line[length - 1] == '\n') ++number;
  }
  dos::FClose(stream);
}

void Checker::ScriptLine(const std::string& script, int number, const char* line,
                         bool* section_set) {
  ScriptEntry entry;
  const EntryKind kind = ParseScriptLine(line, &entry);
  std::string text(line);
  if (!text.empty() && text.back() == '\n') text.pop_back();
  if (kind == EntryKind::kIgnored) {
    const size_t first = text.find_first_not_of(' ');
    if (first != std::string::npos && dos::UpperCopy(text.substr(first, 3)) == "[W]") {
      Add(script, number,
          "the run ignores this line: an entry begins with \"[W]\", in upper case, in column 0");
    }
    return;
  }
  if (kind == EntryKind::kRefused) {
    Add(script, number,
        (text.size() <= 23
             ? "the line has " + std::to_string(text.size()) +
                   " characters and the backup name begins at column 23: the columns are off"
             : std::string("a name in columns 9-21 or from column 23 on names another "
                           "directory")) +
            (entry.backup_required == 'M' ? ": the run shows \"Cannot Backup INI Files\""
                                          : ": the run skips the line"));
    return;
  }
  // Columns that a run never reads hold blanks in a well-made line: anything
  // else there means the columns have shifted.
  for (size_t column : {3, 5, 6, 8, 22}) {
    if (text[column] != ' ') {
      Add(script, number,
          "column " + std::to_string(column) + " holds " + Quoted(text.substr(column, 1)) +
              " where a blank belongs: the columns are off (\"[W]\" 0-2, M 4, action 7, INI "
              "name 9-21, backup name from 23)");
      return;
    }
  }
  const bool required = entry.backup_required == 'M';
  if (!required && entry.backup_required != ' ') {
    Add(script, number,
        "column 4 holds " + Quoted(std::string(1, entry.backup_required)) +
            ": only an upper-case M makes the backup required");
  }
  if (entry.action != 'C' && entry.action != 'I' && entry.action != ' ') {
    Add(script, number,
        "column 7 holds " + Quoted(std::string(1, entry.action)) +
            ": only an upper-case C (transfer) or I (modify) acts; this line only backs up");
  }
  const std::string ini = Trimmed(entry.ini_name);
  const std::string backup = Trimmed(entry.backup_name);
  if (ini.find(' ') != std::string::npos || entry.ini_name[0] == ' ' || !dos::IsValid83(ini)) {
    Add(script, number,
        "columns 9-21 hold " + Quoted(entry.ini_name) +
            ", no 8.3 file name standing at column 9: the columns are off");
    return;
  }
  if (backup.find(' ') != std::string::npos || !dos::IsValid83(backup)) {
    Add(script, number,
        "the backup name " + Quoted(entry.backup_name) +
            " from column 23 is no 8.3 file name: the columns are off");
    return;
  }

  const std::string target = setting_.windows_dir + "\\" + ini;
  const std::string source = script_dir_ + "/" + ini;
  if (!RestorableName(backup.c_str())) {
    Add(script, number,
        "the backup name " + Quoted(backup) +
            " does not end in .INI: the restore would never find it, so no backup is taken "
            "under it, and " +
            (required ? "the run shows \"Cannot Backup INI Files\"" : "the run skips the line"));
    return;
  }
  if (dos::EqualNoCase(backup, kScriptName)) {
    Add(script, number,
        std::string("the backup name ") + kScriptName +
            " is the settings script's own copy in the work directory");
  }
  const dos::Resolved::Status live = StatusOf(target);
  if (live == dos::Resolved::Status::kFile) {
    // Whether the run takes the backup, by its own rules.
    const std::string key = dos::UpperCopy(backup);
    if (backups_.Holds(backup.c_str())) {
      const Taken& earlier = backup_lines_[key];
      if (!dos::EqualNoCase(earlier.ini, ini)) {
        Add(script, number,
            "the backup name " + Quoted(backup) + " holds the backup of " + earlier.ini +
                " taken by line " + std::to_string(earlier.line) + " of " + earlier.script +
                ": no backup of " + ini + " is taken, and it would stay edited");
      }
    } else if (!backups_.Add(backup.c_str())) {
      Add(script, number,
          "too many backup names in one run, or no memory for them: the run takes no backup "
          "under " +
              Quoted(backup));
    } else {
      backup_lines_[key] = {script, number, ini};
      if (entry.action != 'C' && !dos::EqualNoCase(backup, ini)) {
        Add(script, number,
            "the backup of " + ini + " is named " + backup + ": the restore puts it back as " +
                Dos(setting_.windows_dir) + "\\" + backup + ", and " + ini + " would stay edited");
      }
    }
  } else if (required) {
    Add(script, number,
        Dos(target) +
            " does not exist and column 4 requires its backup: the run shows "
            "\"Cannot Backup INI Files\"");
    return;
  } else if (entry.action == 'C') {
    Add(script, number,
        Dos(target) + " does not exist: the restore would create it and nothing would remove it");
  } else if (entry.action == 'I' && dos::EqualNoCase(backup, ini)) {
    // An empty backup records the absence, so the restore removes the file.
    Add(script, number,
        Dos(target) +
            " does not exist: the script would create it for the run, and the restore "
            "removes it");
  } else if (entry.action == 'I') {
    Add(script, number,
        Dos(target) + " does not exist and its backup name " + Quoted(backup) +
            " is not its own, so its absence cannot be recorded: the line changes nothing");
    return;
  }
  if (entry.action != 'C' && entry.action != 'I') return;
  if (StatusOf(source) != dos::Resolved::Status::kFile) {
    Add(script, number,
        std::string(entry.action == 'I' ? "the modification file " : "the file to transfer ") +
            Dos(source) + " is missing: " +
            (entry.action == 'C' ? "the run shows \"Warning: Tempory file transfer ignored\""
             : required          ? "the run shows \"Error:  Cannot Modify INI File\""
                                 : "the run leaves the edit out"));
    return;
  }
  if (entry.action == 'I') ModificationFile(source, section_set);
  // A transfer puts a file of the CD where the backup was: that name holds
  // no backup any more.
  if (entry.action == 'C') backups_.Remove(backup.c_str());
}

void Checker::ModificationFile(const std::string& source, bool* section_set) {
  const std::string file = Dos(source);
  dos::Stream* stream = dos::FOpen(source.c_str(), "r");
  if (stream == nullptr) {
    Add(file, 0, "cannot be read");
    return;
  }
  const std::string windows = setting_.windows_dir;
  const PlaceholderValues values{hd_, cd_path_[0], windows.c_str()};
  char section[kSectionSize] = {};
  char line[kLineSize];
  int number = 1;
  int length;
  while ((length = dos::FGetLine(line, sizeof line, stream)) >= 0) {
    const bool whole = length > 0 && line[length - 1] == '\n';
    switch (ClassifyModLine(line, length)) {
      case ModLineKind::kInvalid:
        Add(file, number,
            "the line begins with a zero byte: the run shows \"Error:  Cannot "
            "Modify INI File\" and stops");
        dos::FClose(stream);
        return;
      case ModLineKind::kSection: {
        const bool closed = std::strchr(line + 1, ']') != nullptr;
        bool fits = true;
        *section_set = ReadSectionLine(
            line, section, [&](char* text) { fits = ExpandPlaceholderText(text, values) && fits; });
        if (!closed) {
          Add(file, number,
              "the section line has no \"]\": its name would be the rest of the line, newline "
              "included");
        } else if (!*section_set) {
          Add(file, number,
              fits ? "the section name is longer than " + std::to_string(kSectionSize - 1) +
                         " characters: the keys after it are not written"
                   : "the section name does not fit a line once its placeholders are replaced: "
                     "the keys after it are not written");
        }
        break;
      }
      case ModLineKind::kKey: {
        char key[kLineSize];
        char value[kLineSize];
        SplitKeyLine(line, key, value);
        const bool fits = ExpandPlaceholderText(key, values);
        if (key[0] == '\0') {
          if (!fits) Add(file, number, "the key does not fit a line once expanded: not written");
          break;
        }
        if (!*section_set) {
          Add(file, number,
              "the key " + Quoted(Trimmed(key)) +
                  " has no section line before it that the run can use: it is not written");
        }
        if (std::strstr(value, "{cvn_") != nullptr) {
          Add(file, number,
              "the value holds a placeholder, which is written as it stands: only section "
              "names and keys are expanded");
        }
        break;
      }
    }
    if (whole) ++number;
  }
  dos::FClose(stream);
}

}  // namespace

std::vector<Problem> CheckDisc(const CheckSetting& setting, const std::string& cmd_line) {
  std::vector<Problem> problems;
  dos::FileSystem files(setting.drives);
  dos::Use(&files);
  Checker(setting, &problems).Run(cmd_line);
  dos::Use(nullptr);
  return problems;
}

std::string FormatProblem(const Problem& problem) {
  return problem.file + (problem.line > 0 ? ":" + std::to_string(problem.line) : "") + ": " +
         problem.text;
}

int CheckCommand(const HostContract& contract, const std::string& cmd_line) {
  CheckSetting setting;
  setting.drives = contract.drives;
  setting.windows_dir = contract.windows_dir;
  setting.wine = !contract.wine_prefix.empty();
  setting.runner = contract.runner.has_value() && !contract.runner->empty();
  if (setting.wine) {
    // The Wine command split as the run splits it.
    std::vector<std::string> runner = host::posix::Options::FromContract(contract).runner;
    if (!runner.empty()) setting.wine_runner = std::move(runner);
    std::string error;
    if (!host::wine::WinePrefix::Drives(contract, &setting.drives, &error)) {
      std::fprintf(stderr, "runway --check: %s\n", error.c_str());
      return 2;
    }
  }
  const std::vector<Problem> problems = CheckDisc(setting, cmd_line);
  std::printf("runway --check %s\n", cmd_line.c_str());
  for (const Problem& problem : problems) std::printf("%s\n", FormatProblem(problem).c_str());
  if (problems.empty()) {
    std::printf("No problem found: nothing was changed.\n");
  } else {
    std::printf("%zu problem%s found: nothing was changed.\n", problems.size(),
                problems.size() == 1 ? "" : "s");
  }
  return std::fflush(stdout) == 0 && problems.empty() ? 0 : 1;
}

}  // namespace host::entry
