// A deterministic platform for tests: a virtual clock that jumps to the next
// due timer, scripted message-box answers and hold times, scripted products,
// an end of session that can be refused, and every traced call recorded.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "host/platform.h"

namespace host::sim {

class SimPlatform : public Platform {
 public:
  SimPlatform();
  ~SimPlatform() override;

  // --- set-up by tests ---
  void SetNow(uint32_t ms);
  // Answers for question boxes, taken in order; when none is left a question
  // box answers kCancel. One-button boxes always answer kOk.
  void QueueAnswers(std::vector<BoxAnswer> answers);
  // Each box stays open this long (virtual ms), running its modal loop.
  void SetBoxHold(uint32_t ms);
  // Products are known by their program's file name, without regard to case
  // ("RUN.EXE"). A product lives `ms` after its start; `on_start` runs when
  // it starts (for looking at the files while it runs).
  void ProductLives(const std::string& name, uint32_t ms, std::function<void()> on_start = nullptr);
  // The start fails: code 11 (not executable) or 0 (the host could not start it).
  void ProductFails(const std::string& name, int code);
  // Lifetime of products not named above (default 1000 ms).
  void SetDefaultLifetime(uint32_t ms);
  void RefuseEndSession(bool refuse);
  // Runs `action` once the virtual clock reaches `t` (while the program waits).
  void At(uint32_t t, std::function<void()> action);
  // A run that waits longer than this without end counts as stalled (default
  // one virtual hour).
  void SetTimeLimit(uint32_t ms);

  // --- what happened ---
  const std::vector<TraceEvent>& events() const { return events_; }
  std::vector<TraceEvent> Calls(const std::string& call) const;
  const std::vector<std::string>& statuses() const { return statuses_; }
  // OutputDebugString lines, in order.
  const std::vector<std::string>& progress() const { return progress_; }
  // The host's note shown after each box, in the order the boxes opened
  // (empty for a box without one).
  const std::vector<std::string>& box_faults() const { return box_faults_; }
  struct Started {
    std::string host_program;
    std::vector<std::string> args;
    std::string cwd;
    std::string dos_program;
    uint32_t at = 0;
  };
  const std::vector<Started>& started() const { return started_; }
  bool stalled() const { return stalled_; }
  bool session_ended() const { return session_ended_; }
  int boxes_opened() const { return boxes_opened_; }
  // Rests the program took: each of a busy wait and each Sleep.
  int rests() const { return rests_; }
  // The style of every box opened, in order.
  const std::vector<BoxStyle>& box_styles() const { return box_styles_; }

  // --- Platform ---
  uint32_t Now() override;
  bool WaitUntil(std::optional<uint32_t> deadline) override;
  void Rest(uint32_t ms) override;
  void OpenBox(const char* text, const char* caption, BoxStyle style) override;
  BoxAnswer PollBox() override;
  void NoteForNextBox(const std::string& note) override;
  void ShowStatus(const char* text) override;
  void Progress(const char* text) override;
  int StartProduct(const std::string& host_program, const std::vector<std::string>& args,
                   const std::string& cwd, const std::string& dos_program,
                   const std::string& dos_command) override;
  bool ProductAlive(int id) override;
  bool EndSession(unsigned code) override;
  void Trace(const TraceEvent& event) override;

 private:
  struct Script {
    bool fails = false;
    int code = 0;
    uint32_t lifetime = 0;
    std::function<void()> on_start;
  };
  struct Box {
    BoxStyle style;
    uint32_t closes_at = 0;
  };
  void AdvanceTo(uint32_t t);  // runs the At() actions on the way

  uint32_t now_ = 0;
  uint32_t start_ = 0;
  int rests_ = 0;
  uint32_t time_limit_ = 3600u * 1000u;
  uint32_t box_hold_ = 0;
  uint32_t default_lifetime_ = 1000;
  bool refuse_end_ = false;
  bool stalled_ = false;
  bool session_ended_ = false;
  int boxes_opened_ = 0;
  std::vector<BoxAnswer> answers_;
  size_t next_answer_ = 0;
  std::map<std::string, Script> scripts_;  // key: upper-case file name
  std::vector<std::pair<uint32_t, std::function<void()>>> actions_;
  std::vector<Box> boxes_;  // nested boxes, innermost last
  std::vector<BoxStyle> box_styles_;
  std::vector<TraceEvent> events_;
  std::vector<std::string> statuses_;
  std::vector<std::string> progress_;
  std::vector<std::string> box_faults_;
  std::string note_;  // for the next box
  std::vector<Started> started_;
  std::vector<uint32_t> ends_at_;  // per product id - 1
};

}  // namespace host::sim
