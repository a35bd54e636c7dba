#include "host/wine/wine_agent.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>

#include "host/hex.h"
#include "host/posix/spawn.h"

namespace host::wine {

namespace {

// A cold prefix takes seconds before the helper answers; one that never
// answers is taken for gone.
constexpr int kAnswerTimeoutMs = 120000;
constexpr int kEndWaitMs = 3000;

long long NowMs() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

bool WriteAll(int fd, const std::string& text) {
  size_t at = 0;
  while (at < text.size()) {
    const ssize_t n = ::write(fd, text.data() + at, text.size() - at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    at += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

bool WineAgent::Launch(const std::vector<std::string>& words, const std::vector<std::string>& env,
                       const std::string& cwd, int err_fd) {
  int in[2];
  int out[2];
  if (::pipe2(in, O_CLOEXEC) != 0) return false;
  if (::pipe2(out, O_CLOEXEC) != 0) {
    ::close(in[0]);
    ::close(in[1]);
    return false;
  }
  const pid_t pid = host::posix::SpawnWith(words, env, cwd, in[0], out[1], err_fd);
  ::close(in[0]);
  ::close(out[1]);
  if (pid < 0) {
    ::close(in[1]);
    ::close(out[0]);
    return false;
  }
  pid_ = pid;
  to_ = in[1];
  from_ = out[0];
  return true;
}

void WineAgent::Stop() {
  if (to_ >= 0) ::close(to_);
  if (from_ >= 0) ::close(from_);
  to_ = from_ = -1;
  if (pid_ <= 0) return;
  // The end of its input ends the helper; one that does not end is killed,
  // so that nothing of the run stays behind it.
  const long long until = NowMs() + kEndWaitMs;
  for (;;) {
    const pid_t r = ::waitpid(pid_, nullptr, WNOHANG);
    if (r == pid_ || (r < 0 && errno != EINTR)) break;
    if (NowMs() >= until) {
      ::kill(pid_, SIGKILL);
      while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
      }
      break;
    }
    ::usleep(1000);
  }
  pid_ = -1;
}

bool WineAgent::ReadLine(std::string* line) {
  const long long until = NowMs() + kAnswerTimeoutMs;
  for (;;) {
    const size_t nl = buffered_.find('\n');
    if (nl != std::string::npos) {
      line->assign(buffered_, 0, nl);
      buffered_.erase(0, nl + 1);
      return true;
    }
    const long long left = until - NowMs();
    if (left <= 0) return false;
    pollfd p{from_, POLLIN, 0};
    const int rc = ::poll(&p, 1, static_cast<int>(left));
    if (rc < 0 && errno == EINTR) continue;
    if (rc <= 0) return false;
    char chunk[4096];
    const ssize_t n = ::read(from_, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    buffered_.append(chunk, static_cast<size_t>(n));
  }
}

bool WineAgent::Ask(const std::vector<std::string>& requests, std::vector<std::string>* answers) {
  answers->clear();
  if (to_ < 0 || from_ < 0) return false;
  bool ok = true;
  // The first answer of all says it is up.
  if (!ready_) {
    std::string hello;
    ok = ReadLine(&hello) && hello.rfind("R ", 0) == 0;
    ready_ = ok;
  }
  std::string text;
  for (const std::string& r : requests) text.append(r).push_back('\n');
  ok = ok && WriteAll(to_, text);
  for (size_t i = 0; ok && i < requests.size(); ++i) {
    std::string answer;
    ok = ReadLine(&answer);
    if (ok) answers->push_back(std::move(answer));
  }
  if (!ok) {
    // Answers out of step are worse than none: the helper is done with.
    ::close(to_);
    ::close(from_);
    to_ = from_ = -1;
  }
  return ok;
}

// Built by appending: GCC 12 warns, wrongly, of an overlapping copy in
// "x" + std::string.
std::string WineAgent::Field(const std::string& bytes) {
  std::string out(1, 'x');
  out.append(host::Hex(bytes));
  return out;
}

std::string WineAgent::Request(char op, const std::vector<std::string>& words) {
  std::string out(1, op);
  for (const std::string& w : words) out.append(1, ' ').append(w);
  return out;
}

bool WineAgent::Bytes(const std::string& field, std::string* bytes) {
  return !field.empty() && field[0] == 'x' && host::Unhex(std::string_view(field).substr(1), bytes);
}

bool WineAgent::Number(const std::string& field, unsigned long* value) {
  const char* end = field.data() + field.size();
  const auto [ptr, ec] = std::from_chars(field.data(), end, *value);
  return ec == std::errc() && ptr == end && !field.empty();
}

std::vector<std::string> WineAgent::Words(const std::string& answer) {
  std::vector<std::string> words;
  size_t start = 0;
  while (start <= answer.size()) {
    size_t blank = answer.find(' ', start);
    if (blank == std::string::npos) blank = answer.size();
    if (blank > start) words.push_back(answer.substr(start, blank - start));
    start = blank + 1;
  }
  return words;
}

}  // namespace host::wine
