// One Windows session in one process: classes, windows, the message queue,
// timers, painting, modal message boxes, programs and the end of the session.
//
// Internal helpers are CamelCase free functions in an anonymous namespace;
// the session's state is one struct replaced by StartWindows. Window
// procedures may create, destroy and re-enter anything, so no reference into
// the session's containers is held across a call into a procedure.
#include "host/win.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "host/dos.h"
#include "host/platform.h"

namespace {

// Where CW_USEDEFAULT leaves a window: the top left corner of a VGA screen,
// filling it.
constexpr int kDefaultX = 0;
constexpr int kDefaultY = 0;
constexpr int kDefaultWidth = 640;
constexpr int kDefaultHeight = 480;
// Height of one line of the system font, what DrawText reports.
constexpr int kLineHeight = 16;
// A busy wait on GetCurrentTime rests this long between two readings.
constexpr uint32_t kBusyWaitRestMs = 5;
// Instance handles above 32 are started programs; below are error codes.
constexpr unsigned kFirstInstance = 33;
constexpr unsigned kLastHandle = 0xFFFF;
constexpr ATOM kFirstClassAtom = 0xC000;
constexpr HCURSOR kArrowCursor = 1;

struct WindowClass {
  std::string name;
  std::string menu_name;
  bool has_menu = false;
  WNDCLASS wc{};
  ATOM atom = 0;
};

struct Window {
  WNDPROC proc = nullptr;
  DWORD style = 0;
  DWORD ex_style = 0;
  int x = 0, y = 0, w = 0, h = 0;
  bool invalid = false;
  RECT update{};     // bounding box of the invalid region
  int painting = 0;  // BeginPaint without EndPaint yet (a paint can nest in a box)
  int bk_mode = OPAQUE;
  bool destroying = false;
};

struct Timer {
  HWND hwnd = 0;
  UINT id = 0;
  UINT period = 0;
  uint32_t due = 0;
  TIMERPROC proc = nullptr;
};

struct Session {
  host::Platform* platform = nullptr;
  std::string windows_dir;
  std::map<std::string, WindowClass> classes;  // key: upper-case name
  ATOM next_atom = kFirstClassAtom;
  std::map<HWND, Window> windows;  // handles count up, so this is creation order
  unsigned next_hwnd = 1;
  std::deque<MSG> posted;
  bool quit_pending = false;
  int quit_code = 0;
  std::vector<Timer> timers;  // creation order breaks ties between due timers
  int set_timer_calls = 0;
  int fail_timers_from = 0;
  bool clock_read = false;            // GetCurrentTime read since the last message retrieval
  std::map<HINSTANCE, int> products;  // instance handle -> platform product id
  unsigned next_instance = kFirstInstance;
  bool ended = false;
};

Session g_session;

host::Platform& Machine() { return host::CurrentPlatform(); }

std::string UpperCase(const char* text) {
  std::string out = text;
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

Window* FindWindow(HWND hwnd) {
  auto it = g_session.windows.find(hwnd);
  return it == g_session.windows.end() ? nullptr : &it->second;
}

// A device context exists only between BeginPaint and EndPaint; it is the
// window's handle.
Window* FindDc(HDC dc) {
  Window* window = FindWindow(dc);
  return window != nullptr && window->painting > 0 ? window : nullptr;
}

bool Visible(const Window& window) { return (window.style & WS_VISIBLE) != 0; }

bool EmptyRect(const RECT& r) { return r.left >= r.right || r.top >= r.bottom; }

std::vector<HWND> AllWindows() {
  std::vector<HWND> handles;
  for (const auto& entry : g_session.windows) handles.push_back(entry.first);
  return handles;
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
  const uint32_t now = Machine().Now();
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
  const uint32_t now = Machine().Now();
  const int timer = EarliestTimer(filter, now);
  return Machine().WaitUntil(timer >= 0, timer >= 0 ? g_session.timers[timer].due : 0);
}

void Retrieved() { g_session.clock_read = false; }

// The message loop of an open box: everything but the quit message is
// dispatched, which stays queued for the application's own loop. Once the
// session has ended nothing is dispatched and the box answers IDCANCEL.
int RunBoxLoop() {
  const Filter all;
  for (;;) {
    const int answer = Machine().PollBox();
    if (answer != 0) return g_session.ended ? IDCANCEL : answer;
    MSG msg;
    if (!g_session.ended && NextMessage(&msg, all, false, true)) {
      Retrieved();
      DispatchMessage(&msg);
      continue;
    }
    if (g_session.ended ? !Machine().WaitUntil(false, 0) : !WaitForMessage(all)) {
      return IDCANCEL;
    }
  }
}

// Asks every window whether the session may end; those that agreed are told
// when one refuses.
bool QueryEndSession(const std::vector<HWND>& handles) {
  std::vector<HWND> agreed;
  for (HWND hwnd : handles) {
    if (!IsWindow(hwnd)) continue;
    if (!SendMessage(hwnd, WM_QUERYENDSESSION, 0, 0)) {
      for (HWND other : agreed) {
        if (IsWindow(other)) SendMessage(other, WM_ENDSESSION, FALSE, 0);
      }
      return false;
    }
    agreed.push_back(hwnd);
  }
  return true;
}

// The posix platform does not return when the session ends; the simulated
// one does, and from then on the program only unwinds.
void EndSessionNow(unsigned code) {
  if (Machine().EndSession(code)) g_session.ended = true;
}

bool DriveExists(const std::string& program) {
  dos::FileSystem& fs = dos::Current();
  if (program.size() >= 2 && program[1] == ':') {
    return fs.drive_mapped(dos::DriveFromLetter(program[0]));
  }
  return fs.drive_mapped(fs.current_drive());
}

UINT StartProgram(const std::string& program, const std::vector<std::string>& args) {
  const dos::Resolved resolved = dos::Current().Resolve(program.c_str());
  switch (resolved.status) {
    case dos::Resolved::Status::kFile:
      break;
    case dos::Resolved::Status::kNoPath:
      return 3;
    case dos::Resolved::Status::kBadName:
      return DriveExists(program) ? 2 : 3;
    case dos::Resolved::Status::kNoFile:
    case dos::Resolved::Status::kDirectory:
      return 2;
  }
  // Handles are never reused within a session; once the 16 bits are spent the
  // host cannot start anything more.
  if (g_session.next_instance > kLastHandle) return 0;
  const int id =
      Machine().StartProduct(resolved.host_path, args, dos::Current().current_host_dir(), program);
  if (id >= 1) {
    const HINSTANCE instance = static_cast<HINSTANCE>(g_session.next_instance++);
    g_session.products[instance] = id;
    return instance;
  }
  return id == -11 ? 11 : 0;
}

}  // namespace

namespace host {

void StartWindows(Platform& platform, const char* windows_dir) {
  g_session = Session{};
  g_session.platform = &platform;
  g_session.windows_dir = windows_dir != nullptr ? windows_dir : "";
}

Platform& CurrentPlatform() {
  if (g_session.platform == nullptr) {
    std::fputs("host: a Windows function was called before host::StartWindows\n", stderr);
    std::abort();
  }
  return *g_session.platform;
}

bool SessionEnded() { return g_session.ended; }

void EndSessionFromOutside() {
  if (g_session.ended) return;
  const std::vector<HWND> handles = AllWindows();
  if (!QueryEndSession(handles)) return;
  for (HWND hwnd : handles) {
    if (IsWindow(hwnd)) SendMessage(hwnd, WM_ENDSESSION, TRUE, 0);
  }
  EndSessionNow(0);
}

const char* WindowsDirectory() { return g_session.windows_dir.c_str(); }

void Trace(TraceEvent event) {
  Platform& p = CurrentPlatform();
  event.t = p.Now();
  p.Trace(event);
}

bool AsksQuestion(UINT style) {
  const UINT type = style & MB_TYPEMASK;
  return type == MB_YESNOCANCEL || type == MB_YESNO;
}

void FailTimersFrom(int nth_call) { g_session.fail_timers_from = nth_call; }

}  // namespace host

// --- Windows and classes ---

ATOM RegisterClass(const WNDCLASS* wc) {
  host::TraceEvent event;
  event.call = "RegisterClass";
  event.TextOrNull("class", wc != nullptr ? wc->lpszClassName : nullptr);
  host::Trace(event);
  if (wc == nullptr || wc->lpszClassName == nullptr || wc->lpszClassName[0] == '\0' ||
      wc->lpfnWndProc == nullptr) {
    return 0;
  }
  const std::string key = UpperCase(wc->lpszClassName);
  if (g_session.classes.count(key) != 0) return 0;
  WindowClass& entry = g_session.classes[key];
  entry.name = wc->lpszClassName;
  entry.has_menu = wc->lpszMenuName != nullptr;
  if (entry.has_menu) entry.menu_name = wc->lpszMenuName;
  entry.wc = *wc;
  entry.atom = g_session.next_atom++;
  return entry.atom;
}

BOOL GetClassInfo(HINSTANCE /*instance*/, LPCSTR class_name, WNDCLASS* wc) {
  // Classes are shared by every instance of the program, so the instance
  // does not take part in the lookup.
  if (class_name == nullptr) return FALSE;
  auto it = g_session.classes.find(UpperCase(class_name));
  if (it == g_session.classes.end()) return FALSE;
  if (wc != nullptr) {
    *wc = it->second.wc;
    wc->lpszClassName = it->second.name.c_str();
    wc->lpszMenuName = it->second.has_menu ? it->second.menu_name.c_str() : nullptr;
  }
  return TRUE;
}

HWND CreateWindow(LPCSTR class_name, LPCSTR title, DWORD style, int x, int y, int w, int h,
                  HWND /*parent*/, HMENU /*menu*/, HINSTANCE /*instance*/, void* /*param*/) {
  host::TraceEvent event;
  event.call = "CreateWindow";
  event.TextOrNull("class", class_name)
      .TextOrNull("title", title)
      .Num("style", style)
      .Num("x", x)
      .Num("y", y)
      .Num("w", w)
      .Num("h", h);
  host::Trace(event);

  WNDCLASS wc;
  if (!GetClassInfo(0, class_name, &wc)) return 0;
  if (g_session.next_hwnd > kLastHandle) return 0;
  const HWND hwnd = static_cast<HWND>(g_session.next_hwnd++);
  Window window;
  window.proc = wc.lpfnWndProc;
  window.style = style;
  if (x == CW_USEDEFAULT) {
    x = kDefaultX;
    y = kDefaultY;
  }
  if (w == CW_USEDEFAULT) {
    w = kDefaultWidth;
    h = kDefaultHeight;
  }
  window.x = x;
  window.y = y;
  window.w = w < 0 ? 0 : w;
  window.h = h < 0 ? 0 : h;
  g_session.windows[hwnd] = window;
  if (style & WS_VISIBLE) InvalidateRect(hwnd, nullptr, TRUE);

  if (SendMessage(hwnd, WM_CREATE, 0, 0) == -1) {
    DestroyWindow(hwnd);
    return 0;
  }
  return IsWindow(hwnd) ? hwnd : 0;
}

BOOL DestroyWindow(HWND hwnd) {
  Window* window = FindWindow(hwnd);
  if (window == nullptr || window->destroying) return FALSE;
  window->destroying = true;
  SendMessage(hwnd, WM_DESTROY, 0, 0);
  std::erase_if(g_session.timers, [hwnd](const Timer& timer) { return timer.hwnd == hwnd; });
  g_session.windows.erase(hwnd);
  return TRUE;
}

BOOL IsWindow(HWND hwnd) { return FindWindow(hwnd) != nullptr; }

BOOL ShowWindow(HWND hwnd, int cmd) {
  Window* window = FindWindow(hwnd);
  if (window == nullptr) return FALSE;
  const bool was_visible = Visible(*window);
  if (cmd == SW_HIDE) {
    window->style &= ~static_cast<DWORD>(WS_VISIBLE);
  } else {
    window->style |= WS_VISIBLE;
    if (!was_visible) InvalidateRect(hwnd, nullptr, TRUE);
  }
  return was_visible ? TRUE : FALSE;
}

BOOL UpdateWindow(HWND hwnd) {
  Window* window = FindWindow(hwnd);
  if (window == nullptr) return FALSE;
  if (Visible(*window) && window->invalid) SendMessage(hwnd, WM_PAINT, 0, 0);
  return TRUE;
}

LONG GetWindowLong(HWND hwnd, int index) {
  Window* window = FindWindow(hwnd);
  if (window == nullptr) return 0;
  if (index == GWL_STYLE) return static_cast<LONG>(window->style);
  if (index == GWL_EXSTYLE) return static_cast<LONG>(window->ex_style);
  return 0;
}

LONG SetWindowLong(HWND hwnd, int index, LONG value) {
  host::TraceEvent event;
  event.call = "SetWindowLong";
  event.Num("index", index).Num("value", value);
  host::Trace(event);
  Window* window = FindWindow(hwnd);
  if (window == nullptr) return 0;
  DWORD* slot = index == GWL_STYLE     ? &window->style
                : index == GWL_EXSTYLE ? &window->ex_style
                                       : nullptr;
  if (slot == nullptr) return 0;
  const LONG previous = static_cast<LONG>(*slot);
  *slot = static_cast<DWORD>(value);
  return previous;
}

BOOL GetClientRect(HWND hwnd, RECT* rect) {
  Window* window = FindWindow(hwnd);
  if (window == nullptr || rect == nullptr) return FALSE;
  *rect = RECT{0, 0, window->w, window->h};
  return TRUE;
}

HICON LoadIcon(HINSTANCE /*instance*/, LPCSTR /*name*/) {
  // The program's one icon is the program file's own; its resources hold no
  // icon that can be loaded by name.
  return 0;
}

HCURSOR LoadCursor(HINSTANCE /*instance*/, LPCSTR name) {
  return name == IDC_ARROW ? kArrowCursor : 0;
}

LRESULT DefWindowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM /*lp*/) {
  switch (msg) {
    case WM_CLOSE:
      DestroyWindow(hwnd);
      return 0;
    case WM_QUERYENDSESSION:
      return TRUE;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      BeginPaint(hwnd, &ps);
      EndPaint(hwnd, &ps);
      return 0;
    }
    case WM_SYSCOMMAND:
      if ((wp & 0xFFF0) == SC_CLOSE) SendMessage(hwnd, WM_CLOSE, 0, 0);
      return 0;
    default:
      return 0;
  }
}

// --- Messages and the queue ---

BOOL PostMessage(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  // A null window posts a message to the program itself.
  if (hwnd != 0 && !IsWindow(hwnd)) return FALSE;
  g_session.posted.push_back(MakeMessage(hwnd, msg, wp, lp, Machine().Now()));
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
  const Filter filter{hwnd, first, last};
  for (;;) {
    if (g_session.ended) break;
    if (NextMessage(msg, filter, true, true)) {
      Retrieved();
      return msg->message != WM_QUIT;
    }
    if (!WaitForMessage(filter)) break;
  }
  // Nothing can ever arrive any more: the loop ends as if told to quit.
  *msg = MakeMessage(0, WM_QUIT, 0, 0, Machine().Now());
  return FALSE;
}

BOOL PeekMessage(MSG* msg, HWND hwnd, UINT first, UINT last, UINT remove) {
  if (g_session.ended) return FALSE;
  const bool take = (remove & PM_REMOVE) != 0;
  if (!NextMessage(msg, Filter{hwnd, first, last}, true, take)) return FALSE;
  if (take) Retrieved();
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
    const uint32_t due = Machine().Now() + ms;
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
  host::TraceEvent event;
  event.call = "SetTimer";
  event.Num("id", id).Num("ms", ms).Num("result", result);
  host::Trace(event);
  return result;
}

BOOL KillTimer(HWND hwnd, UINT id) {
  host::TraceEvent event;
  event.call = "KillTimer";
  event.Num("id", id);
  host::Trace(event);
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
  if (g_session.clock_read) Machine().Rest(kBusyWaitRestMs);
  g_session.clock_read = true;
  return Machine().Now();
}

// --- Painting ---

HDC BeginPaint(HWND hwnd, PAINTSTRUCT* ps) {
  Window* window = FindWindow(hwnd);
  if (window == nullptr || ps == nullptr) return 0;
  ps->hdc = hwnd;
  ps->fErase = FALSE;  // the class brush has already erased the background
  ps->rcPaint = window->invalid ? window->update : RECT{0, 0, 0, 0};
  window->invalid = false;
  window->painting++;
  window->bk_mode = OPAQUE;  // every paint gets a fresh device context
  return hwnd;
}

BOOL EndPaint(HWND hwnd, const PAINTSTRUCT* /*ps*/) {
  // The window may have been destroyed by the paint it ends.
  Window* window = FindWindow(hwnd);
  if (window != nullptr && window->painting > 0) window->painting--;
  return TRUE;
}

BOOL InvalidateRect(HWND hwnd, const RECT* rect, BOOL /*erase*/) {
  Window* window = FindWindow(hwnd);
  if (window == nullptr) return FALSE;
  const RECT client{0, 0, window->w, window->h};
  RECT r = rect != nullptr ? *rect : client;
  r.left = std::max(r.left, client.left);
  r.top = std::max(r.top, client.top);
  r.right = std::min(r.right, client.right);
  r.bottom = std::min(r.bottom, client.bottom);
  if (EmptyRect(r)) return TRUE;
  if (window->invalid) {
    RECT& u = window->update;
    u = RECT{std::min(u.left, r.left), std::min(u.top, r.top), std::max(u.right, r.right),
             std::max(u.bottom, r.bottom)};
  } else {
    window->update = r;
    window->invalid = true;
  }
  return TRUE;
}

int SetBkMode(HDC dc, int mode) {
  Window* window = FindDc(dc);
  if (window == nullptr) return 0;
  const int previous = window->bk_mode;
  window->bk_mode = mode;
  return previous;
}

int DrawText(HDC dc, LPCSTR text, int count, RECT* rect, UINT format) {
  if (FindDc(dc) == nullptr || text == nullptr || rect == nullptr) return 0;
  const std::string line = count < 0 ? std::string(text) : std::string(text, count);
  host::TraceEvent event;
  event.call = "DrawText";
  event.Text("text", line)
      .Rect("rect", rect->left, rect->top, rect->right, rect->bottom)
      .Num("flags", format);
  host::Trace(event);
  Machine().ShowStatus(line.c_str());
  return kLineHeight;
}

// --- Message boxes ---

int MessageBox(HWND owner, LPCSTR text, LPCSTR caption, UINT style) {
  int answer = IDCANCEL;
  if (!g_session.ended) {
    // Windows shows "Error" as the caption of a box that names none.
    Machine().OpenBox(text != nullptr ? text : "", caption != nullptr ? caption : "Error", style);
    answer = RunBoxLoop();
  }
  host::TraceEvent event;
  event.call = "MessageBox";
  event.Text("owner", owner != 0 ? "window" : "none")
      .TextOrNull("text", text)
      .TextOrNull("caption", caption)
      .Num("style", style)
      .Num("answer", answer);
  host::Trace(event);
  return answer;
}

// --- Programs ---

UINT WinExec(LPCSTR command_line, UINT show) {
  const std::string line = command_line != nullptr ? command_line : "";
  const size_t blank = line.find(' ');
  const std::string program = line.substr(0, blank);
  std::vector<std::string> args;
  if (blank != std::string::npos) {
    size_t pos = blank + 1;
    while (pos <= line.size()) {
      size_t end = line.find(' ', pos);
      if (end == std::string::npos) end = line.size();
      if (end > pos) args.push_back(line.substr(pos, end - pos));
      pos = end + 1;
    }
  }
  const UINT result = StartProgram(program, args);
  host::TraceEvent event;
  event.call = "WinExec";
  event.TextOrNull("cmd", command_line).Num("show", show).Num("result", result);
  host::Trace(event);
  return result;
}

int GetInstanceData(HINSTANCE instance, WORD offset, int count) {
  // Nothing of a product's data segment exists here: what counts is that the
  // bytes could be copied, which they can while the product runs.
  auto it = g_session.products.find(instance);
  const bool alive = it != g_session.products.end() && Machine().ProductAlive(it->second);
  const int result = alive ? count : 0;
  host::TraceEvent event;
  event.call = "GetInstanceData";
  event.Num("instance", instance).Num("offset", offset).Num("count", count).Num("result", result);
  host::Trace(event);
  return result;
}

BOOL ExitWindows(DWORD return_code, UINT /*reserved*/) {
  host::TraceEvent event;
  event.call = "ExitWindows";
  event.Num("code", return_code);
  host::Trace(event);
  if (g_session.ended) return FALSE;
  if (!QueryEndSession(AllWindows())) return FALSE;
  EndSessionNow(return_code);
  // Only reached when the session goes on, or on a platform that lets the
  // program unwind after the end: either way the caller sees a refusal.
  return FALSE;
}
