#include "host/posix/posix_platform.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "host/win.h"

extern char** environ;

namespace host::posix {

namespace {

// With nothing to wait for, the wait still sleeps, in slices this long, the
// way a Windows program idles in GetMessage: it is never reported as a stall.
constexpr int kIdleSliceMs = 60000;
// Width of the text inside a box frame before lines are wrapped.
constexpr size_t kBoxTextWidth = 68;

std::string Lower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

std::string Trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of(" \t\r");
  return s.substr(b, e - b + 1);
}

// IDYES, IDNO, IDCANCEL for a typed or configured answer; 0 when it is none.
int ParseAnswer(const std::string& word) {
  std::string w = Lower(Trim(word));
  if (w == "y" || w == "yes") return IDYES;
  if (w == "n" || w == "no") return IDNO;
  if (w == "c" || w == "cancel") return IDCANCEL;
  return 0;
}

const char* AnswerName(int answer) {
  switch (answer) {
    case IDOK:
      return "OK";
    case IDYES:
      return "Yes";
    case IDNO:
      return "No";
    default:
      return "Cancel";
  }
}

// Texts come from data files on the disc: control bytes are shown, not sent
// to the terminal, so that a stray escape sequence cannot drive it.
std::string Printable(const std::string& s) {
  std::string out = s;
  for (char& c : out) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) c = '?';
  }
  return out;
}

// The box text as display lines: "\n" breaks, long lines wrapped at blanks.
std::vector<std::string> BoxLines(const char* text) {
  std::vector<std::string> lines;
  std::string all = text ? text : "";
  size_t start = 0;
  while (true) {
    size_t nl = all.find('\n', start);
    std::string line = all.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    line = Printable(line);
    while (line.size() > kBoxTextWidth) {
      size_t cut = line.rfind(' ', kBoxTextWidth);
      if (cut == std::string::npos || cut == 0) cut = kBoxTextWidth;
      lines.push_back(line.substr(0, cut));
      line = line.substr(cut);
      if (!line.empty() && line[0] == ' ') line.erase(0, 1);
    }
    lines.push_back(line);
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  return lines;
}

const char* IconMark(unsigned style) {
  switch (style & 0x00F0) {
    case MB_ICONHAND:
      return "(X) ";
    case MB_ICONQUESTION:
      return "(?) ";
    case MB_ICONEXCLAMATION:
      return "(!) ";
    default:
      return "";
  }
}

std::string Buttons(unsigned style) {
  switch (style & MB_TYPEMASK) {
    case MB_YESNOCANCEL:
      return "[ Yes ]  [ No ]  [ Cancel ]";
    case MB_YESNO:
      return "[ Yes ]  [ No ]";
    case MB_OKCANCEL:
      return "[ OK ]  [ Cancel ]";
    default:
      return "[ OK ]";
  }
}

// The box as a framed block with the caption in the top border.
std::string FrameBox(const char* text, const std::string& caption, unsigned style) {
  std::vector<std::string> lines = BoxLines(text);
  std::string title = IconMark(style) + caption;
  std::string buttons = Buttons(style);
  size_t width = std::max<size_t>(buttons.size(), title.size() + 2);
  for (const std::string& l : lines) width = std::max(width, l.size());
  width = std::max<size_t>(width, 40);

  auto row = [&](const std::string& inner) {
    return "  | " + inner + std::string(width - inner.size(), ' ') + " |\n";
  };
  std::string out = "\n  +- " + title + " " + std::string(width - title.size() - 1, '-') + "+\n";
  out += row("");
  for (const std::string& l : lines) out += row(l);
  out += row("");
  out += row(std::string(width - buttons.size(), ' ') + buttons);
  out += "  +" + std::string(width + 2, '-') + "+\n";
  return out;
}

std::vector<std::string> SplitBlanks(const std::string& s) {
  std::vector<std::string> words;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    size_t j = i;
    while (j < s.size() && s[j] != ' ' && s[j] != '\t') ++j;
    if (j > i) words.push_back(s.substr(i, j - i));
    i = j;
  }
  return words;
}

bool WriteAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

// To the product's whole group; to the product alone should the group be gone,
// so that the wait for its end that follows cannot hang.
void Signal(pid_t product, int sig) {
  if (::kill(-product, sig) != 0) ::kill(product, sig);
}

}  // namespace

Options Options::FromEnvironment() {
  Options o;
  o.interactive = ::isatty(o.input_fd) == 1;

  if (const char* answers = std::getenv("RUNWAY_ANSWERS")) {
    std::string all = answers;
    size_t start = 0;
    while (start <= all.size()) {
      size_t comma = all.find(',', start);
      std::string word =
          all.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
      if (!Trim(word).empty()) {
        int answer = ParseAnswer(word);
        if (answer != 0) {
          o.answers.push_back(answer);
        } else {
          std::fprintf(stderr, "runway: RUNWAY_ANSWERS: \"%s\" is not yes, no or cancel; skipped\n",
                       Printable(word).c_str());
        }
      }
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
  }

  if (const char* hold = std::getenv("RUNWAY_BOX_HOLD_MS")) {
    char* end = nullptr;
    errno = 0;
    unsigned long ms = std::strtoul(hold, &end, 10);
    // Holds are compared as signed 32-bit differences, so they stay below 2^31.
    if (*hold < '0' || *hold > '9' || *end != '\0' || errno != 0 || ms > 0x7fffffffUL) {
      std::fprintf(stderr, "runway: RUNWAY_BOX_HOLD_MS: \"%s\" is not a number of ms; ignored\n",
                   Printable(hold).c_str());
    } else {
      o.box_hold_ms = static_cast<unsigned>(ms);
    }
  }

  if (const char* runner = std::getenv("RUNWAY_RUNNER")) o.runner = SplitBlanks(runner);
  if (const char* trace = std::getenv("RUNWAY_TRACE")) o.trace_path = trace;
  return o;
}

struct PosixPlatform::Impl {
  struct Box {
    std::string caption;
    bool question = false;
    uint32_t opened_at = 0;
  };
  struct Product {
    pid_t pid = -1;
    bool alive = true;
  };

  Options opt;
  timespec start{};
  int trace_fd = -1;
  bool trace_owned = false;
  size_t next_answer = 0;
  std::vector<Box> boxes;  // innermost last
  std::string input;       // typed bytes not yet taken as a line
  bool input_ended = false;
  std::vector<Product> products;  // id - 1

  void Say(const std::string& s) {
    std::fputs(s.c_str(), opt.console);
    std::fflush(opt.console);
  }

  void Prompt(const Box& box) {
    Say(box.question ? "  Answer y(es), n(o) or c(ancel): " : "  Press Enter to continue: ");
  }

  // Takes whatever the input has ready without ever blocking.
  void ReadAvailable() {
    while (!input_ended) {
      pollfd p{opt.input_fd, POLLIN, 0};
      int r = ::poll(&p, 1, 0);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) return;
      if (p.revents & POLLNVAL) {
        input_ended = true;
        return;
      }
      char buf[256];
      ssize_t n = ::read(opt.input_fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
      if (n <= 0) {
        input_ended = true;
        return;
      }
      input.append(buf, static_cast<size_t>(n));
    }
  }

  bool HasLine() const { return input.find('\n') != std::string::npos; }

  // The answer of the innermost interactive box from the lines typed so far;
  // at the end of the input a last unterminated line still counts.
  int TakeTypedAnswer(const Box& box) {
    ReadAvailable();
    while (true) {
      size_t nl = input.find('\n');
      if (nl == std::string::npos && (!input_ended || input.empty())) break;
      std::string line = input.substr(0, nl);
      input.erase(0, nl == std::string::npos ? input.size() : nl + 1);
      if (!box.question) return IDOK;
      int answer = ParseAnswer(line);
      if (answer != 0) return answer;
      Say("  \"" + Printable(Trim(line)) + "\" is not an answer.\n");
      Prompt(box);
    }
    if (!input_ended) return 0;
    int answer = box.question ? IDCANCEL : IDOK;
    Say(std::string("\n  -> ") + AnswerName(answer) + " (end of input)\n");
    return answer;
  }
};

PosixPlatform::PosixPlatform(Options options) : impl_(new Impl) {
  impl_->opt = std::move(options);
  // An inherited SIG_IGN for SIGCHLD would have the kernel reap the products
  // at once, and their liveness could not be told.
  ::signal(SIGCHLD, SIG_DFL);
  // Status lines, boxes and the trace are for whoever watches; a watcher that
  // has gone away must not end a run whose INI files are still to be put
  // back. Products get the default action again when they start.
  ::signal(SIGPIPE, SIG_IGN);
  if (!impl_->opt.console) impl_->opt.console = stderr;
  ::clock_gettime(CLOCK_MONOTONIC, &impl_->start);
  const std::string& path = impl_->opt.trace_path;
  if (path == "-") {
    impl_->trace_fd = 2;
  } else if (!path.empty()) {
    impl_->trace_fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (impl_->trace_fd < 0) {
      std::fprintf(stderr, "runway: RUNWAY_TRACE: cannot open %s: %s; no trace\n", path.c_str(),
                   std::strerror(errno));
    } else {
      impl_->trace_owned = true;
    }
  }
}

PosixPlatform::~PosixPlatform() {
  if (impl_->trace_owned) ::close(impl_->trace_fd);
  delete impl_;
}

uint32_t PosixPlatform::Now() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  int64_t ns = (static_cast<int64_t>(now.tv_sec) - impl_->start.tv_sec) * 1000000000 +
               (now.tv_nsec - impl_->start.tv_nsec);
  int64_t ms = ns / 1000000;
  return static_cast<uint32_t>(static_cast<uint64_t>(ms));
}

bool PosixPlatform::WaitUntil(bool has_deadline, uint32_t deadline) {
  uint32_t now = Now();
  int timeout = kIdleSliceMs;
  if (has_deadline) {
    int32_t left = static_cast<int32_t>(deadline - now);
    if (left <= 0) return true;
    timeout = std::min(timeout, static_cast<int>(left));
  }
  bool watch_input = false;
  if (!impl_->boxes.empty()) {
    const Impl::Box& box = impl_->boxes.back();
    if (impl_->opt.interactive) {
      if (impl_->input_ended || impl_->HasLine()) return true;
      watch_input = true;
    } else {
      int32_t left = static_cast<int32_t>(box.opened_at + impl_->opt.box_hold_ms - now);
      if (left <= 0) return true;
      timeout = std::min(timeout, static_cast<int>(left));
    }
  }
  pollfd p{impl_->opt.input_fd, POLLIN, 0};
  // EINTR is a wake-up like any other: the caller looks again.
  ::poll(watch_input ? &p : nullptr, watch_input ? 1 : 0, timeout);
  return true;
}

void PosixPlatform::Rest(uint32_t ms) {
  timespec left{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
  while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

void PosixPlatform::OpenBox(const char* text, const char* caption, unsigned style) {
  Impl::Box box;
  box.caption = Printable(caption ? caption : "Error");
  box.question = AsksQuestion(style);
  box.opened_at = Now();
  impl_->boxes.push_back(box);
  impl_->Say(FrameBox(text, box.caption, style));
  if (impl_->opt.interactive) impl_->Prompt(box);
}

int PosixPlatform::PollBox() {
  // No box is open: there is nothing to wait for.
  if (impl_->boxes.empty()) return IDCANCEL;
  const Impl::Box box = impl_->boxes.back();
  int answer = 0;
  if (impl_->opt.interactive) {
    answer = impl_->TakeTypedAnswer(box);
  } else if (Now() - box.opened_at >= impl_->opt.box_hold_ms) {
    if (!box.question) {
      answer = IDOK;
      impl_->Say("  -> OK\n");
    } else if (impl_->next_answer < impl_->opt.answers.size()) {
      answer = impl_->opt.answers[impl_->next_answer++];
      impl_->Say(std::string("  -> ") + AnswerName(answer) + " (RUNWAY_ANSWERS)\n");
    } else {
      answer = IDCANCEL;
      impl_->Say("  -> Cancel (no answer left in RUNWAY_ANSWERS)\n");
    }
  }
  if (answer != 0) {
    impl_->boxes.pop_back();
    // The box below is still waiting: tell the person which one.
    if (impl_->opt.interactive && !impl_->boxes.empty()) {
      impl_->Say("  Back to \"" + impl_->boxes.back().caption + "\".\n");
      impl_->Prompt(impl_->boxes.back());
    }
  }
  return answer;
}

void PosixPlatform::ShowStatus(const char* text) {
  impl_->Say("runway: " + Printable(text ? text : "") + "\n");
}

int PosixPlatform::StartProduct(const std::string& host_program,
                                const std::vector<std::string>& args, const std::string& cwd,
                                const std::string& /*dos_program*/) {
  const bool use_runner = !impl_->opt.runner.empty();
  if (!use_runner) {
    struct stat st {};
    if (::stat(host_program.c_str(), &st) != 0) return -1;
    if (!S_ISREG(st.st_mode) || (st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) == 0) return -11;
  }

  std::vector<std::string> words;
  if (use_runner) words = impl_->opt.runner;
  words.push_back(host_program);
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  // Its own process group, so that ending the group ends whatever it started;
  // a clean signal state, whatever this process ignores or blocks.
  sigset_t none;
  sigset_t defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  for (int sig : {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGPIPE, SIGCHLD}) sigaddset(&defaults, sig);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr,
                           POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  pid_t pid = -1;
  int err = use_runner ? posix_spawnp(&pid, argv[0], &actions, &attr, argv.data(), environ)
                       : posix_spawn(&pid, argv[0], &actions, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (err != 0) return -1;

  Impl::Product product;
  product.pid = pid;
  impl_->products.push_back(product);
  return static_cast<int>(impl_->products.size());
}

bool PosixPlatform::ProductAlive(int id) {
  if (id < 1 || static_cast<size_t>(id) > impl_->products.size()) return false;
  Impl::Product& p = impl_->products[static_cast<size_t>(id) - 1];
  if (!p.alive) return false;
  int status = 0;
  pid_t r = ::waitpid(p.pid, &status, WNOHANG);
  if (r == 0) return true;
  if (r < 0 && errno == EINTR) return true;
  p.alive = false;  // reaped, or no longer our child: either way it has ended
  return false;
}

void PosixPlatform::EndProducts() {
  std::vector<int> ending;
  for (size_t i = 0; i < impl_->products.size(); ++i) {
    int id = static_cast<int>(i) + 1;
    if (ProductAlive(id)) {
      Signal(impl_->products[i].pid, SIGTERM);
      ending.push_back(id);
    }
  }
  if (ending.empty()) return;
  uint32_t since = Now();
  while (Now() - since < impl_->opt.end_grace_ms) {
    bool any = false;
    for (int id : ending) any = ProductAlive(id) || any;
    if (!any) return;
    Rest(10);
  }
  for (int id : ending) {
    Impl::Product& p = impl_->products[static_cast<size_t>(id) - 1];
    if (!ProductAlive(id)) continue;
    Signal(p.pid, SIGKILL);
    while (::waitpid(p.pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    p.alive = false;
  }
}

bool PosixPlatform::EndSession(unsigned /*code*/) {
  EndProducts();
  std::fflush(impl_->opt.console);
  // DOS gets status 0 at the end of every session, as ExitWindows promises.
  if (impl_->opt.exit_on_end) std::exit(0);
  return true;
}

void PosixPlatform::Trace(const TraceEvent& event) {
  if (impl_->trace_fd < 0) return;
  // One write per line, unbuffered: a killed process leaves only whole lines.
  WriteAll(impl_->trace_fd, ToJsonLine(event) + "\n");
}

}  // namespace host::posix
