#include "host/wine/relay.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace host::wine {

void Relay::Add(int from, int to) {
  std::lock_guard<std::mutex> lock(mutex_);
  ::fcntl(from, F_SETFL, ::fcntl(from, F_GETFL) | O_NONBLOCK);
  routes_.emplace_back(from, to);
  if (!thread_.joinable()) {
    if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) wake_[0] = wake_[1] = -1;
    thread_ = std::thread([this] { Loop(); });
  } else {
    Wake();
  }
}

void Relay::Stop() {
  if (!thread_.joinable()) return;
  stopping_ = true;
  Wake();
  thread_.join();
  for (int fd : wake_) {
    if (fd >= 0) ::close(fd);
  }
  for (auto& [from, to] : routes_) ::close(from);
  routes_.clear();
}

void Relay::Wake() {
  if (wake_[1] >= 0) {
    const char b = 0;
    ssize_t ignored = ::write(wake_[1], &b, 1);
    (void)ignored;
  }
}

bool Relay::Pass(int from, int to) {
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(from, buf, sizeof buf);
    if (n > 0) {
      ssize_t done = 0;
      while (done < n) {
        const ssize_t w = ::write(to, buf + done, static_cast<size_t>(n - done));
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) break;  // a reader that has gone loses the output, never the run
        done += w;
      }
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
  }
}

void Relay::Loop() {
  for (;;) {
    std::vector<pollfd> fds;
    std::vector<std::pair<int, int>> routes;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      routes = routes_;
    }
    fds.push_back({wake_[0], POLLIN, 0});
    for (auto& [from, to] : routes) fds.push_back({from, POLLIN, 0});
    // Read once a pass: a stop that comes during it gets a whole pass more,
    // so output written before the stop is never left in a pipe.
    const bool last = stopping_;
    ::poll(fds.data(), fds.size(), last ? 0 : 1000);
    if (wake_[0] >= 0) {
      char drain[64];
      while (::read(wake_[0], drain, sizeof drain) > 0) {
      }
    }
    std::vector<int> ended;
    for (size_t i = 0; i < routes.size(); ++i) {
      if ((fds[i + 1].revents & (POLLIN | POLLHUP | POLLERR)) != 0 || last) {
        if (!Pass(routes[i].first, routes[i].second)) ended.push_back(routes[i].first);
      }
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      for (int fd : ended) {
        for (auto it = routes_.begin(); it != routes_.end(); ++it) {
          if (it->first == fd) {
            ::close(fd);
            routes_.erase(it);
            break;
          }
        }
      }
    }
    if (last) return;
  }
}

}  // namespace host::wine
