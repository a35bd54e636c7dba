// Passes the products' output on to runway's standard error. The products
// write into pipes of their own, so that whatever Wine leaves running after
// them holds those pipes and never runway's descriptors: a reader of
// runway's output sees its end when runway exits.
#pragma once

#include <atomic>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace host::wine {

class Relay {
 public:
  Relay() = default;
  ~Relay() { Stop(); }
  Relay(const Relay&) = delete;
  Relay& operator=(const Relay&) = delete;

  // From now on what `from` holds goes to `to`; the relay closes `from`.
  void Add(int from, int to);
  // Passes on what the pipes hold now and stops.
  void Stop();

 private:
  void Wake();
  // False at the end of `from`.
  static bool Pass(int from, int to);
  void Loop();

  std::mutex mutex_;
  std::vector<std::pair<int, int>> routes_;
  std::thread thread_;
  int wake_[2] = {-1, -1};
  std::atomic<bool> stopping_{false};
};

}  // namespace host::wine
