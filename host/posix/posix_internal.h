// The state of the posix platform, shared by its files (posix_platform.cpp,
// posix_products.cpp) and its test hooks.
#pragma once

#include <sys/types.h>
#include <time.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "host/posix/posix_platform.h"

namespace host::posix {

struct PlatformState {
  struct Box {
    std::string caption;
    bool question = false;
    uint32_t opened_at = 0;
    const QuestionHelp* help = nullptr;
    bool preview_cancel = false;  // a preview answers it at once
    // What the box shows, to ask again in a new dialog.
    std::string text;
    BoxStyle style;
    // Its desktop dialog while one is open: the process and the pipe of its
    // standard output, and what that has printed so far.
    pid_t dialog = -1;
    int dialog_out = -1;
    std::string dialog_said;
  };
  struct Product {
    pid_t pid = -1;
    bool alive = true;  // it, or a process it started, still runs
    // Its own process has been reaped, with `status`; what it started may
    // still run.
    bool own_ended = false;
    int status = 0;
    bool own_ended_reported = false;
  };

  Options opt;
  bool exit_on_end = true;       // EndSession ends the process
  unsigned end_grace_ms = 2000;  // EndProducts: SIGTERM to SIGKILL
  timespec start{};
  int trace_fd = -1;
  bool trace_owned = false;
  size_t next_answer = 0;
  std::vector<Box> boxes;  // innermost last
  std::string input;       // typed bytes not yet taken as a line
  bool input_ended = false;
  std::vector<Product> products;  // id - 1
  // This process is the subreaper of what it starts (products started as
  // host programs, never through Wine mode's starter): every process a
  // product started ends up its child when its own parent ends, and the
  // product counts as alive while any of them runs.
  bool subreaper = false;
  int last_host_product = 0;  // the id that the adopted processes count for
  // Children of this process that no product started (a FUSE mount's
  // watchdog, say): neither counted as a product's nor ended with them.
  std::set<pid_t> not_products;
  std::function<bool()> unchanged;
  int ending_signal = 0;    // the signal the run is ending on, once noticed
  std::string note;         // shown after the next box
  uint32_t skipped_ms = 0;  // time a preview's waits did not wait

  void Say(const std::string& s);
  // A line in the style of the status line.
  void Report(const std::string& s);
  void Prompt(const Box& box);
  // Takes whatever the input has ready without ever blocking.
  void ReadAvailable();
  bool HasLine() const { return input.find('\n') != std::string::npos; }
  // The answer of the innermost interactive box from the lines typed so far;
  // at the end of the input a last unterminated line still counts.
  BoxAnswer TakeTypedAnswer(const Box& box);
  // Opens `box` as a desktop dialog; false when the dialog program could not
  // be started (the box is then answered as without a display).
  bool OpenDialog(Box& box);
  // The dialog's answer once it has ended, else kOpen; a dialog closed
  // without an answer is opened again.
  BoxAnswer PollDialog(Box& box);
  // Ends a dialog that is still open (the run is ending).
  void CloseDialog(Box& box);
};

PlatformState& StateOf(PosixPlatform& platform);

}  // namespace host::posix
