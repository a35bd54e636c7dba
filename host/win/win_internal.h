// The one Windows session of this process, shared by the files of the
// Windows layer: win_window.cpp (classes, windows, painting), win_queue.cpp
// (the message queue, timers, modal message boxes), win_programs.cpp
// (programs and the end of the session), win_session.cpp (start-up and the
// trace) and win_profile.cpp.
//
// Window procedures may create, destroy and re-enter anything, so no
// reference into the session's containers is held across a call into a
// procedure.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "host/platform.h"
#include "host/session.h"
#include "host/win.h"

namespace host::win {

// Instance handles above 32 are started programs; below are error codes.
constexpr unsigned kFirstInstance = 33;
constexpr unsigned kLastHandle = 0xFFFF;
constexpr ATOM kFirstClassAtom = 0xC000;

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

// Replaced by host::StartWindows.
extern Session g_session;

// A traced call named `name`; its fields are added in the order of the trace.
TraceEvent TraceCall(const char* name);

// The profile writes held in memory (win_profile.cpp), put in their files
// before a product starts, a box opens, the message loop takes its next turn
// or the session ends.
void PutHeldProfileWrites();
// Dropped unwritten: a new session starts from the files as they are.
void ForgetHeldProfileWrites();

Window* FindWindow(HWND hwnd);
std::vector<HWND> AllWindows();
inline bool Visible(const Window& window) { return (window.style & WS_VISIBLE) != 0; }

}  // namespace host::win
