// The message queue with its priorities, timers, the busy-wait guard of
// GetCurrentTime, Sleep, and the modal loop of message boxes.
#include <cstdint>
#include <string>

#include "host/dos/diagnosis.h"
#include "host/test_hooks.h"
#include "host/win/win_internal.h"

using namespace host::win;

namespace {

// A busy wait on GetCurrentTime rests this long between two readings.
constexpr uint32_t kBusyWaitRestMs = 5;

// The platform's form of a box style: buttons from the type, one icon.
host::BoxStyle PlatformStyle(UINT style) {
  host::BoxStyle out;
  switch (style & MB_TYPEMASK) {
    case MB_OKCANCEL:
      out.buttons = host::BoxButtons::kOkCancel;
      break;
    case MB_YESNOCANCEL:
      out.buttons = host::BoxButtons::kYesNoCancel;
      break;
    case MB_YESNO:
      out.buttons = host::BoxButtons::kYesNo;
      break;
    default:
      out.buttons = host::BoxButtons::kOk;
      break;
  }
  switch (style & 0x00F0) {
    case MB_ICONHAND:
      out.icon = host::BoxIcon::kHand;
      break;
    case MB_ICONQUESTION:
      out.icon = host::BoxIcon::kQuestion;
      break;
    case MB_ICONEXCLAMATION:
      out.icon = host::BoxIcon::kExclamation;
      break;
    default:
      out.icon = host::BoxIcon::kNone;
      break;
  }
  return out;
}

// The ID value of a platform's answer; 0 while the box is open.
int AnswerId(host::BoxAnswer answer) {
  switch (answer) {
    case host::BoxAnswer::kOpen:
      return 0;
    case host::BoxAnswer::kOk:
      return IDOK;
    case host::BoxAnswer::kCancel:
      return IDCANCEL;
    case host::BoxAnswer::kYes:
      return IDYES;
    case host::BoxAnswer::kNo:
      return IDNO;
  }
  return IDCANCEL;
}

bool TimeReached(uint32_t when, uint32_t now) { return static_cast<int32_t>(when - now) <= 0; }

struct Filter {
  HWND hwnd = 0;
  UINT first = 0;
  UINT last = 0;

  bool Message(UINT message) const {
    return (first == 0 && last == 0) || (message >= first && message <= last);
  }
  bool Matches(HWND target, UINT message) const {
    return (hwnd == 0 || hwnd == target) && Message(message);
  }
};

// The timer whose WM_TIMER comes next among those `filter` lets through, or -1.
int EarliestTimer(const Filter& filter, uint32_t now) {
  int best = -1;
  for (size_t i = 0; i < g_session.timers.size(); ++i) {
    const Timer& timer = g_session.timers[i];
    if (!filter.Matches(timer.hwnd, WM_TIMER)) continue;
    if (best < 0 || static_cast<int32_t>(timer.due - now) <
                        static_cast<int32_t>(g_session.timers[best].due - now)) {
      best = static_cast<int>(i);
    }
  }
  return best;
}

MSG MakeMessage(HWND hwnd, UINT message, WPARAM wp, LPARAM lp, uint32_t now) {
  MSG msg{};
  msg.hwnd = hwnd;
  msg.message = message;
  msg.wParam = wp;
  msg.lParam = lp;
  msg.time = now;
  return msg;
}

// Windows' order: posted messages, then the quit message, then WM_PAINT, then a
// due WM_TIMER. Paint and timer messages are made up on the spot from the
// windows' and timers' state, never queued, so ticks cannot pile up: a timer
// has at most one message pending, and taking it re-arms it a period later.
bool NextMessage(MSG* out, const Filter& filter, bool with_quit, bool remove) {
  const uint32_t now = host::CurrentPlatform().Now();
  for (auto it = g_session.posted.begin(); it != g_session.posted.end(); ++it) {
    if (filter.Matches(it->hwnd, it->message)) {
      *out = *it;
      if (remove) g_session.posted.erase(it);
      return true;
    }
  }
  if (with_quit && g_session.quit_pending && filter.Message(WM_QUIT)) {
    *out = MakeMessage(0, WM_QUIT, static_cast<WPARAM>(g_session.quit_code), 0, now);
    if (remove) g_session.quit_pending = false;
    return true;
  }
  for (const auto& [hwnd, window] : g_session.windows) {
    if (Visible(window) && window.invalid && filter.Matches(hwnd, WM_PAINT)) {
      *out = MakeMessage(hwnd, WM_PAINT, 0, 0, now);
      return true;
    }
  }
  const int timer = EarliestTimer(filter, now);
  if (timer >= 0 && TimeReached(g_session.timers[timer].due, now)) {
    Timer& t = g_session.timers[timer];
    *out = MakeMessage(t.hwnd, WM_TIMER, t.id, 0, now);
    if (remove) t.due = now + t.period;
    return true;
  }
  return false;
}

// Sleeps until the next timer `filter` lets through is due (or, with none,
// until the platform has something else: a box's answer). False: stalled.
bool WaitForMessage(const Filter& filter) {
  const uint32_t now = host::CurrentPlatform().Now();
  const int timer = EarliestTimer(filter, now);
  return host::CurrentPlatform().WaitUntil(
      timer >= 0 ? std::optional<uint32_t>(g_session.timers[timer].due) : std::nullopt);
}

// A message taken off the queue: the next clock reading is no busy wait.
void MessageTaken() { g_session.clock_read = false; }

// The message loop of an open box: everything but the quit message is
// dispatched, which stays queued for the application's own loop. Once the
// session has ended nothing is dispatched and the box answers IDCANCEL.
int RunBoxLoop() {
  const Filter all;
  for (;;) {
    const int answer = AnswerId(host::CurrentPlatform().PollBox());
    if (answer != 0) return g_session.ended ? IDCANCEL : answer;
    MSG msg;
    if (!g_session.ended && NextMessage(&msg, all, false, true)) {
      MessageTaken();
      DispatchMessage(&msg);
      continue;
    }
    if (g_session.ended ? !host::CurrentPlatform().WaitUntil(std::nullopt) : !WaitForMessage(all)) {
      return IDCANCEL;
    }
  }
}

}  // namespace

namespace host {

void FailTimersFrom(int nth_call) { g_session.fail_timers_from = nth_call; }

}  // namespace host

// --- Messages and the queue ---

BOOL PostMessage(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  // A null window posts a message to the program itself.
  if (hwnd != 0 && !IsWindow(hwnd)) return FALSE;
  g_session.posted.push_back(MakeMessage(hwnd, msg, wp, lp, host::CurrentPlatform().Now()));
  return TRUE;
}

LRESULT SendMessage(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  Window* window = FindWindow(hwnd);
  if (window == nullptr) return 0;
  const WNDPROC proc = window->proc;
  return proc(hwnd, msg, wp, lp);
}

void PostQuitMessage(int exit_code) {
  g_session.quit_pending = true;
  g_session.quit_code = exit_code;
}

BOOL GetMessage(MSG* msg, HWND hwnd, UINT first, UINT last) {
  // What the last message's handling wrote is in place before the next.
  PutHeldProfileWrites();
  const Filter filter{hwnd, first, last};
  for (;;) {
    if (g_session.ended) break;
    if (NextMessage(msg, filter, true, true)) {
      MessageTaken();
      return msg->message != WM_QUIT;
    }
    if (!WaitForMessage(filter)) break;
  }
  // Nothing can ever arrive any more: the loop ends as if told to quit.
  *msg = MakeMessage(0, WM_QUIT, 0, 0, host::CurrentPlatform().Now());
  return FALSE;
}

BOOL PeekMessage(MSG* msg, HWND hwnd, UINT first, UINT last, UINT remove) {
  PutHeldProfileWrites();
  if (g_session.ended) return FALSE;
  const bool take = (remove & PM_REMOVE) != 0;
  if (!NextMessage(msg, Filter{hwnd, first, last}, true, take)) return FALSE;
  if (take) MessageTaken();
  return TRUE;
}

BOOL TranslateMessage(const MSG* /*msg*/) {
  // No keyboard reaches these windows, so there is nothing to translate.
  return FALSE;
}

LRESULT DispatchMessage(const MSG* msg) {
  if (msg == nullptr || g_session.ended) return 0;
  if (msg->message == WM_TIMER) {
    for (const Timer& timer : g_session.timers) {
      if (timer.hwnd == msg->hwnd && timer.id == msg->wParam && timer.proc != nullptr) {
        const TIMERPROC proc = timer.proc;
        proc(msg->hwnd, WM_TIMER, timer.id, msg->time);
        return 0;
      }
    }
  }
  Window* window = FindWindow(msg->hwnd);
  if (window == nullptr) return 0;
  const WNDPROC proc = window->proc;
  return proc(msg->hwnd, msg->message, msg->wParam, msg->lParam);
}

// --- Timers ---

UINT SetTimer(HWND hwnd, UINT id, UINT ms, TIMERPROC proc) {
  const int call = ++g_session.set_timer_calls;
  UINT result = 0;
  const bool failing = g_session.fail_timers_from > 0 && call >= g_session.fail_timers_from;
  if (!failing && IsWindow(hwnd)) {
    const uint32_t due = host::CurrentPlatform().Now() + ms;
    Timer* existing = nullptr;
    for (Timer& timer : g_session.timers) {
      if (timer.hwnd == hwnd && timer.id == id) existing = &timer;
    }
    // The same window and identifier replace the running timer: new period,
    // counted from now.
    if (existing == nullptr) {
      g_session.timers.push_back(Timer{hwnd, id, ms, due, proc});
    } else {
      *existing = Timer{hwnd, id, ms, due, proc};
    }
    result = id;
  }
  host::Trace(TraceCall("SetTimer").Num("id", id).Num("ms", ms).Num("result", result));
  return result;
}

BOOL KillTimer(HWND hwnd, UINT id) {
  host::Trace(TraceCall("KillTimer").Num("id", id));
  auto& timers = g_session.timers;
  for (auto it = timers.begin(); it != timers.end(); ++it) {
    if (it->hwnd == hwnd && it->id == id) {
      timers.erase(it);
      return TRUE;
    }
  }
  return FALSE;
}

DWORD GetCurrentTime() {
  // Two readings with no message handled in between are a busy wait: rest a
  // little, so that it costs no CPU and the simulated clock moves on.
  if (g_session.clock_read) host::CurrentPlatform().Rest(kBusyWaitRestMs);
  g_session.clock_read = true;
  return host::CurrentPlatform().Now();
}

void Sleep(DWORD ms) {
  host::CurrentPlatform().Rest(ms);
  // The program waited on purpose: a reading after it is no busy wait.
  g_session.clock_read = false;
}

// --- Message boxes ---

int MessageBox(HWND owner, LPCSTR text, LPCSTR caption, UINT style) {
  // The user, and whatever the user opens, sees the files as written so far.
  PutHeldProfileWrites();
  int answer = IDCANCEL;
  if (!g_session.ended) {
    // The host's note of why the operation before the box failed.
    const std::string note = host::TakeFault();
    if (!note.empty()) host::CurrentPlatform().NoteForNextBox(note);
    // Windows shows "Error" as the caption of a box that names none.
    host::CurrentPlatform().OpenBox(text != nullptr ? text : "",
                                    caption != nullptr ? caption : "Error", PlatformStyle(style));
    answer = RunBoxLoop();
  }
  host::Trace(TraceCall("MessageBox")
                  .Text("owner", owner != 0 ? "window" : "none")
                  .TextOrNull("text", text)
                  .TextOrNull("caption", caption)
                  .Num("style", style)
                  .Num("answer", answer));
  return answer;
}
