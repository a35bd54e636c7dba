// The posix platform's clock, waits, message boxes, status line and trace.
#include "host/posix/posix_platform.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/timerfd.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "host/posix/box_text.h"
#include "host/posix/posix_internal.h"
#include "host/posix/signals.h"
#include "host/posix/spawn.h"

extern char** environ;

namespace host::posix {

namespace {

// With nothing to wait for, the wait still sleeps, in slices this long, the
// way a Windows program idles in GetMessage: it is never reported as a stall.
constexpr int64_t kIdleSliceMs = 60000;
constexpr int64_t kNsPerMs = 1000000;

int64_t Nanoseconds(const timespec& t) {
  return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

timespec Timespec(int64_t ns) {
  return timespec{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
}

int64_t MonotonicNs() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return Nanoseconds(now);
}

// The clock's reading at `ns` and the instant that reading began: a wait for
// a reading sleeps until the very start of its millisecond, so that it wakes
// neither early (and spins) nor up to a millisecond late.
struct Reading {
  uint32_t ms;
  int64_t began_ns;
};

Reading ReadingAt(int64_t start_ns, int64_t ns) {
  const int64_t ms = (ns - start_ns) / kNsPerMs;
  return Reading{static_cast<uint32_t>(static_cast<uint64_t>(ms)), start_ns + ms * kNsPerMs};
}

// Sleeps until `wake_ns` on the monotonic clock or until one of `fds` is
// readable (`fds` has room for one more). The deadline is a timer file armed
// at that absolute instant rather than the poll's own timeout, to which the
// kernel adds a thousandth as slack: 2 ms on the 2000 ms pause. EINTR is a
// wake-up like any other.
void PollUntil(pollfd* fds, nfds_t count, int64_t wake_ns) {
  static const int timer = ::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
  itimerspec at{};
  at.it_value = Timespec(wake_ns);
  if (timer >= 0 && ::timerfd_settime(timer, TFD_TIMER_ABSTIME, &at, nullptr) == 0) {
    fds[count] = pollfd{timer, POLLIN, 0};
    ::ppoll(fds, count + 1, nullptr, nullptr);
    return;
  }
  const timespec left = Timespec(std::max<int64_t>(0, wake_ns - MonotonicNs()));
  ::ppoll(fds, count, &left, nullptr);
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

}  // namespace

PlatformState& StateOf(PosixPlatform& platform) { return *platform.state_; }

void PlatformState::Say(const std::string& s) {
  std::fputs(s.c_str(), opt.console);
  std::fflush(opt.console);
}

void PlatformState::Report(const std::string& s) {
  Say("runway: " + Printable(opt.preview != nullptr ? opt.preview->RealPaths(s) : s) + "\n");
}

void PlatformState::Prompt(const Box& box) {
  Say(box.question ? "  Answer y(es), n(o) or c(ancel): " : "  Press Enter to continue: ");
}

void PlatformState::ReadAvailable() {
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

BoxAnswer PlatformState::TakeTypedAnswer(const Box& box) {
  ReadAvailable();
  while (true) {
    size_t nl = input.find('\n');
    if (nl == std::string::npos && (!input_ended || input.empty())) break;
    std::string line = input.substr(0, nl);
    input.erase(0, nl == std::string::npos ? input.size() : nl + 1);
    if (!box.question) return BoxAnswer::kOk;
    const BoxAnswer answer = ParseAnswer(line);
    if (answer != BoxAnswer::kOpen) return answer;
    Say("  \"" + Printable(Trim(line)) + "\" is not an answer.\n");
    Prompt(box);
  }
  if (!input_ended) return BoxAnswer::kOpen;
  const BoxAnswer answer = box.question ? BoxAnswer::kCancel : BoxAnswer::kOk;
  Say(std::string("\n  -> ") + AnswerName(answer) + " (end of input)\n");
  return answer;
}

bool PlatformState::OpenDialog(Box& box) {
  std::vector<std::string> words = {opt.dialog_program};
  for (std::string& arg :
       DialogArguments(opt.dialog_tool, box.text.c_str(), box.caption, box.style)) {
    words.push_back(std::move(arg));
  }
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  InitChildAttributes(&attr);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  // The toolkit's own warnings are not the run's.
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> argv = SpawnList(words);
  pid_t pid = -1;
  const int err = posix_spawn(&pid, argv[0], &actions, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (err != 0) {
    ::close(out[0]);
    Report("the desktop dialog " + opt.dialog_program +
           " could not be started: " + std::strerror(err));
    return false;
  }
  ::fcntl(out[0], F_SETFL, O_NONBLOCK);
  box.dialog = pid;
  box.dialog_out = out[0];
  box.dialog_said.clear();
  return true;
}

BoxAnswer PlatformState::PollDialog(Box& box) {
  bool ended = false;
  for (;;) {
    char buf[256];
    const ssize_t n = ::read(box.dialog_out, buf, sizeof buf);
    if (n > 0) {
      box.dialog_said.append(buf, static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    ended = n == 0;
    break;
  }
  int status = 0;
  // Its output has ended with it: the wait is over at once.
  const pid_t r = ::waitpid(box.dialog, &status, ended ? 0 : WNOHANG);
  if (r == 0 || (r < 0 && errno == EINTR)) return BoxAnswer::kOpen;
  ::close(box.dialog_out);
  box.dialog = -1;
  box.dialog_out = -1;
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  const BoxAnswer answer = DialogAnswer(opt.dialog_tool, box.style, code, box.dialog_said);
  if (answer == BoxAnswer::kOpen && !OpenDialog(box)) return BoxAnswer::kCancel;
  return answer;
}

void PlatformState::CloseDialog(Box& box) {
  if (box.dialog <= 0) return;
  ::kill(-box.dialog, SIGTERM);
  while (::waitpid(box.dialog, nullptr, 0) < 0 && errno == EINTR) {
  }
  ::close(box.dialog_out);
  box.dialog = -1;
  box.dialog_out = -1;
}

PosixPlatform::PosixPlatform(Options options) : state_(std::make_unique<PlatformState>()) {
  state_->opt = std::move(options);
  // An inherited SIG_IGN for SIGCHLD would have the kernel reap the products
  // at once, and their liveness could not be told.
  ::signal(SIGCHLD, SIG_DFL);
  // Status lines, boxes and the trace are for whoever watches; a watcher that
  // has gone away must not end a run whose INI files are still to be put
  // back. Products get the default action again when they start.
  ::signal(SIGPIPE, SIG_IGN);
  CatchEndSignals();
  if (!state_->opt.console) state_->opt.console = stderr;
  ::clock_gettime(CLOCK_MONOTONIC, &state_->start);
  const std::string& path = state_->opt.trace_path;
  if (path == "-") {
    state_->trace_fd = 2;
  } else if (!path.empty()) {
    state_->trace_fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (state_->trace_fd < 0) {
      std::fprintf(stderr, "runway: RUNWAY_TRACE: cannot open %s: %s; no trace\n", path.c_str(),
                   std::strerror(errno));
    } else {
      state_->trace_owned = true;
    }
  }
}

PosixPlatform::~PosixPlatform() {
  if (state_->subreaper) ::prctl(PR_SET_CHILD_SUBREAPER, 0);
  RestoreEndSignals();
  if (state_->trace_owned) ::close(state_->trace_fd);
}

void PosixPlatform::SetUnchangedProbe(std::function<bool()> unchanged) {
  state_->unchanged = std::move(unchanged);
}

void PosixPlatform::NoticeSignal() {
  if (state_->ending_signal != 0) return;
  const int sig = ReceivedSignal();
  if (sig == 0) return;
  state_->ending_signal = sig;
  if (state_->unchanged && state_->unchanged()) {
    state_->Say(std::string("runway: ") + SignalName(sig) + " received; nothing was changed\n");
    for (PlatformState::Box& box : state_->boxes) state_->CloseDialog(box);
    EndProducts();
    if (state_->opt.starter != nullptr) state_->opt.starter->End();
    DieBy(sig);
  }
  state_->Say(std::string("runway: ") + SignalName(sig) +
              " received; ending the products and putting the settings back\n");
  EndProducts();
}

uint32_t PosixPlatform::Now() {
  return ReadingAt(Nanoseconds(state_->start), MonotonicNs()).ms + state_->skipped_ms;
}

bool PosixPlatform::WaitUntil(std::optional<uint32_t> deadline) {
  NoticeSignal();
  // An ending run answers its boxes at once.
  if (state_->ending_signal != 0 && !state_->boxes.empty()) return true;
  const Reading real = ReadingAt(Nanoseconds(state_->start), MonotonicNs());
  const uint32_t now = real.ms + state_->skipped_ms;
  int64_t wake_ns = real.began_ns + kIdleSliceMs * kNsPerMs;
  // Each deadline is the instant its reading begins: absolute, so that
  // neither the rounding of readings nor the time spent here moves it.
  auto until = [&](uint32_t reading) {
    const int32_t left = static_cast<int32_t>(reading - now);
    if (left <= 0) return false;
    wake_ns = std::min(wake_ns, real.began_ns + left * kNsPerMs);
    return true;
  };
  if (deadline) {
    const int32_t left = static_cast<int32_t>(*deadline - now);
    if (left <= 0) return true;
    // A preview has nobody to wait for: its clock jumps to the deadline.
    if (state_->opt.preview != nullptr && state_->boxes.empty()) {
      state_->skipped_ms += static_cast<uint32_t>(left);
      return true;
    }
    until(*deadline);
  }
  bool watch_input = false;
  int watched = state_->opt.input_fd;
  if (!state_->boxes.empty()) {
    const PlatformState::Box& box = state_->boxes.back();
    if (box.dialog > 0) {
      // The dialog's output ends when it does.
      watched = box.dialog_out;
      watch_input = true;
    } else if (state_->opt.interactive) {
      if (state_->input_ended || state_->HasLine()) return true;
      watch_input = true;
    } else if (!until(box.opened_at + state_->opt.box_hold_ms)) {
      return true;
    }
  }
  // The signal pipe comes first, so that the input is watched or not by the
  // count alone; the caller looks again after any wake-up.
  pollfd p[3] = {{SignalWakeFd(), POLLIN, 0}, {watched, POLLIN, 0}, {}};
  PollUntil(p, watch_input ? 2 : 1, wake_ns);
  if ((p[0].revents & POLLIN) != 0) DrainSignalWake();
  NoticeSignal();
  return true;
}

void PosixPlatform::Rest(uint32_t ms) {
  NoticeSignal();
  if (state_->opt.preview != nullptr) {
    state_->skipped_ms += ms;
    return;
  }
  // Until the clock reads `ms` more than now. A signal is noticed at once,
  // and the rest goes on: its caller has more to do before it can end.
  const Reading now = ReadingAt(Nanoseconds(state_->start), MonotonicNs());
  const int64_t wake_ns = now.began_ns + static_cast<int64_t>(ms) * kNsPerMs;
  while (MonotonicNs() < wake_ns) {
    pollfd p[2] = {{SignalWakeFd(), POLLIN, 0}, {}};
    PollUntil(p, 1, wake_ns);
    if ((p[0].revents & POLLIN) != 0) DrainSignalWake();
    NoticeSignal();
  }
}

void PosixPlatform::OpenBox(const char* text, const char* caption, BoxStyle style) {
  NoticeSignal();
  PlatformState::Box box;
  box.caption = Printable(caption ? caption : "Error");
  box.question = style.AsksQuestion();
  box.opened_at = Now();
  box.text = text != nullptr ? text : "";
  box.style = style;
  if (box.question) {
    for (const QuestionHelp& q : state_->opt.questions) {
      if (text != nullptr && q.text == text) box.help = &q;
    }
  }
  if (state_->opt.preview != nullptr && box.question) {
    state_->opt.preview->WouldAsk(text, box.help);
    box.preview_cancel = true;
  }
  state_->boxes.push_back(box);
  state_->Say(FrameBox(text, box.caption, style));
  if (!state_->note.empty()) state_->Report(std::exchange(state_->note, std::string()));
  if (!state_->opt.interactive && !state_->opt.dialog_program.empty() &&
      state_->opt.preview == nullptr && state_->OpenDialog(state_->boxes.back())) {
    state_->Say(std::string("  (asked in a desktop dialog, through ") +
                DialogToolName(state_->opt.dialog_tool) + ")\n");
  }
  if (!state_->opt.interactive) return;
  if (box.help != nullptr) {
    for (const std::string& line : box.help->answers) state_->Say("  " + line + "\n");
  }
  state_->Prompt(box);
}

BoxAnswer PosixPlatform::PollBox() {
  // No box is open: there is nothing to wait for.
  if (state_->boxes.empty()) return BoxAnswer::kCancel;
  PlatformState::Box& open = state_->boxes.back();
  const PlatformState::Box box = open;
  BoxAnswer answer = BoxAnswer::kOpen;
  NoticeSignal();
  if (state_->ending_signal != 0) {
    state_->CloseDialog(open);
    answer = box.question ? BoxAnswer::kCancel : BoxAnswer::kOk;
    state_->Say(std::string("  -> ") + AnswerName(answer) + " (" +
                SignalName(state_->ending_signal) + ")\n");
  } else if (box.preview_cancel) {
    answer = BoxAnswer::kCancel;
    state_->Say("  -> Cancel (a preview asks nothing)\n");
  } else if (box.dialog > 0) {
    answer = state_->PollDialog(open);
    if (answer != BoxAnswer::kOpen) {
      state_->Say(std::string("  -> ") + AnswerName(answer) + " (desktop dialog)\n");
    }
  } else if (state_->opt.interactive) {
    answer = state_->TakeTypedAnswer(box);
  } else if (Now() - box.opened_at >= state_->opt.box_hold_ms) {
    if (!box.question) {
      answer = BoxAnswer::kOk;
      state_->Say("  -> OK\n");
    } else if (state_->next_answer < state_->opt.answers.size()) {
      answer = state_->opt.answers[state_->next_answer++];
      state_->Say(std::string("  -> ") + AnswerName(answer) + " (RUNWAY_ANSWERS)\n");
    } else {
      answer = BoxAnswer::kCancel;
      state_->Say("  -> Cancel (no answer left in RUNWAY_ANSWERS)\n");
      state_->Report(box.help != nullptr
                         ? box.help->cancelled
                         : "no terminal to ask and no answer left in RUNWAY_ANSWERS: the question "
                           "was answered Cancel; set RUNWAY_ANSWERS (yes, no or cancel, "
                           "comma-separated) to answer it");
    }
  }
  if (answer != BoxAnswer::kOpen) {
    state_->boxes.pop_back();
    // The box below is still waiting: tell the person which one.
    if (state_->opt.interactive && !state_->boxes.empty()) {
      state_->Say("  Back to \"" + state_->boxes.back().caption + "\".\n");
      state_->Prompt(state_->boxes.back());
    }
  }
  return answer;
}

void PosixPlatform::ShowStatus(const char* text) {
  NoticeSignal();
  state_->Say("runway: " + Printable(text ? text : "") + "\n");
}

void PosixPlatform::NoteForNextBox(const std::string& note) { state_->note = note; }

void PosixPlatform::Progress(const char* text) { state_->Report(text ? text : ""); }

void PosixPlatform::Trace(const TraceEvent& event) {
  // Traced calls come all through the run, also where it never waits.
  NoticeSignal();
  if (state_->trace_fd < 0) return;
  // One write per line, unbuffered: a killed process leaves only whole lines.
  WriteAll(state_->trace_fd, ToJsonLine(event) + "\n");
}

bool PosixPlatform::Tracing() {
  NoticeSignal();
  return state_->trace_fd >= 0;
}

}  // namespace host::posix
