#include "host/sim/sim_platform.h"

#include <cctype>
#include <cstdint>
#include <utility>

namespace host::sim {

namespace {

// Times are compared on the wrapping 32-bit clock: `a` is at or before `b`
// when the distance from b back to a is less than half the clock's range.
bool AtOrBefore(uint32_t a, uint32_t b) { return static_cast<int32_t>(a - b) <= 0; }

std::string UpperFileName(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return name;
}

}  // namespace

SimPlatform::SimPlatform() = default;
SimPlatform::~SimPlatform() = default;

void SimPlatform::SetNow(uint32_t ms) {
  now_ = ms;
  start_ = ms;
}

void SimPlatform::QueueAnswers(std::vector<BoxAnswer> answers) {
  answers_ = std::move(answers);
  next_answer_ = 0;
}

void SimPlatform::SetBoxHold(uint32_t ms) { box_hold_ = ms; }

void SimPlatform::ProductLives(const std::string& name, uint32_t ms,
                               std::function<void()> on_start) {
  Script script;
  script.lifetime = ms;
  script.on_start = std::move(on_start);
  scripts_[UpperFileName(name)] = std::move(script);
}

void SimPlatform::ProductFails(const std::string& name, int code) {
  Script script;
  script.fails = true;
  script.code = code;
  scripts_[UpperFileName(name)] = std::move(script);
}

void SimPlatform::SetDefaultLifetime(uint32_t ms) { default_lifetime_ = ms; }

void SimPlatform::RefuseEndSession(bool refuse) { refuse_end_ = refuse; }

void SimPlatform::At(uint32_t t, std::function<void()> action) {
  actions_.emplace_back(t, std::move(action));
}

void SimPlatform::SetTimeLimit(uint32_t ms) { time_limit_ = ms; }

std::vector<TraceEvent> SimPlatform::Calls(const std::string& call) const {
  std::vector<TraceEvent> calls;
  for (const TraceEvent& event : events_) {
    if (event.call == call) calls.push_back(event);
  }
  return calls;
}

uint32_t SimPlatform::Now() { return now_; }

void SimPlatform::AdvanceTo(uint32_t t) {
  // An action may wait itself (a box it opens runs a modal loop) and so move
  // the clock or add actions: each is taken out before it runs, and the
  // earliest due one is looked for afresh every time.
  for (;;) {
    size_t next = actions_.size();
    for (size_t i = 0; i < actions_.size(); ++i) {
      if (!AtOrBefore(actions_[i].first, t)) continue;
      if (next == actions_.size() || !AtOrBefore(actions_[next].first, actions_[i].first)) {
        next = i;
      }
    }
    if (next == actions_.size()) break;
    const uint32_t at = actions_[next].first;
    std::function<void()> action = std::move(actions_[next].second);
    actions_.erase(actions_.begin() + static_cast<long>(next));
    if (!AtOrBefore(at, now_)) now_ = at;
    if (action) action();
  }
  if (!AtOrBefore(t, now_)) now_ = t;
}

bool SimPlatform::WaitUntil(std::optional<uint32_t> deadline) {
  if (stalled_) return false;
  bool any = false;
  uint32_t target = 0;
  auto consider = [&](uint32_t t) {
    if (!any || !AtOrBefore(target, t)) target = t;
    any = true;
  };
  if (deadline) consider(*deadline);
  if (!boxes_.empty()) consider(boxes_.back().closes_at);
  // A scripted action is something from outside that wakes the program.
  for (const auto& action : actions_) consider(action.first);
  if (!any) {
    stalled_ = true;
    return false;
  }
  if (AtOrBefore(target, now_)) target = now_;
  if (target - start_ > time_limit_) {
    stalled_ = true;
    return false;
  }
  AdvanceTo(target);
  return true;
}

void SimPlatform::Rest(uint32_t ms) {
  // A busy wait cannot be told to stop, so the clock moves on past the limit
  // too; the run is marked stalled for the test to see.
  ++rests_;
  AdvanceTo(now_ + ms);
  if (now_ - start_ > time_limit_) stalled_ = true;
}

void SimPlatform::OpenBox(const char* /*text*/, const char* /*caption*/, BoxStyle style) {
  Box box;
  box.style = style;
  box.closes_at = now_ + box_hold_;
  boxes_.push_back(box);
  box_styles_.push_back(style);
  ++boxes_opened_;
  box_faults_.push_back(std::exchange(note_, std::string()));
}

void SimPlatform::NoteForNextBox(const std::string& note) { note_ = note; }

BoxAnswer SimPlatform::PollBox() {
  // Only the innermost box can be answered: the ones under it are disabled.
  if (boxes_.empty()) return BoxAnswer::kOk;
  const Box box = boxes_.back();
  if (!AtOrBefore(box.closes_at, now_)) return BoxAnswer::kOpen;
  boxes_.pop_back();
  if (!box.style.AsksQuestion()) return BoxAnswer::kOk;
  return next_answer_ < answers_.size() ? answers_[next_answer_++] : BoxAnswer::kCancel;
}

void SimPlatform::ShowStatus(const char* text) { statuses_.emplace_back(text); }

void SimPlatform::Progress(const char* text) { progress_.emplace_back(text); }

int SimPlatform::StartProduct(const std::string& host_program, const std::vector<std::string>& args,
                              const std::string& cwd, const std::string& dos_program,
                              const std::string& /*dos_command*/) {
  started_.push_back(Started{host_program, args, cwd, dos_program, now_});
  auto it = scripts_.find(UpperFileName(host_program));
  if (it != scripts_.end() && it->second.fails) return it->second.code == 11 ? -11 : -1;
  const uint32_t lifetime = it != scripts_.end() ? it->second.lifetime : default_lifetime_;
  ends_at_.push_back(now_ + lifetime);
  const int id = static_cast<int>(ends_at_.size());
  if (it != scripts_.end() && it->second.on_start) {
    // A copy: the action may script products itself.
    std::function<void()> on_start = it->second.on_start;
    on_start();
  }
  return id;
}

bool SimPlatform::ProductAlive(int id) {
  if (id < 1 || static_cast<size_t>(id) > ends_at_.size()) return false;
  return !AtOrBefore(ends_at_[id - 1], now_);
}

bool SimPlatform::EndSession(unsigned /*code*/) {
  if (refuse_end_) return false;
  session_ended_ = true;
  return true;
}

void SimPlatform::Trace(const TraceEvent& event) { events_.push_back(event); }

}  // namespace host::sim
