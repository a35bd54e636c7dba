// Windows: classes, windows and their long values, the default window
// procedure, and the paint cycle with its device context.
#include <algorithm>
#include <string>

#include "host/dos/dos_path.h"
#include "host/win/win_internal.h"

namespace host::win {

Window* FindWindow(HWND hwnd) {
  auto it = g_session.windows.find(hwnd);
  return it == g_session.windows.end() ? nullptr : &it->second;
}

std::vector<HWND> AllWindows() {
  std::vector<HWND> handles;
  for (const auto& entry : g_session.windows) handles.push_back(entry.first);
  return handles;
}

}  // namespace host::win

using namespace host::win;

namespace {

// Where CW_USEDEFAULT leaves a window: the top left corner of a VGA screen,
// filling it.
constexpr int kDefaultX = 0;
constexpr int kDefaultY = 0;
constexpr int kDefaultWidth = 640;
constexpr int kDefaultHeight = 480;
// Height of one line of the system font, what DrawText reports.
constexpr int kLineHeight = 16;
constexpr HCURSOR kArrowCursor = 1;

// A device context exists only between BeginPaint and EndPaint; it is the
// window's handle.
Window* FindDc(HDC dc) {
  Window* window = FindWindow(dc);
  return window != nullptr && window->painting > 0 ? window : nullptr;
}

bool EmptyRect(const RECT& r) { return r.left >= r.right || r.top >= r.bottom; }

}  // namespace

// --- Windows and classes ---

ATOM RegisterClass(const WNDCLASS* wc) {
  host::Trace(
      TraceCall("RegisterClass").TextOrNull("class", wc != nullptr ? wc->lpszClassName : nullptr));
  if (wc == nullptr || wc->lpszClassName == nullptr || wc->lpszClassName[0] == '\0' ||
      wc->lpfnWndProc == nullptr) {
    return 0;
  }
  const std::string key = dos::UpperCopy(wc->lpszClassName);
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
  auto it = g_session.classes.find(dos::UpperCopy(class_name));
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
  host::Trace(TraceCall("CreateWindow")
                  .TextOrNull("class", class_name)
                  .TextOrNull("title", title)
                  .Num("style", style)
                  .Num("x", x)
                  .Num("y", y)
                  .Num("w", w)
                  .Num("h", h));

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

BOOL IsIconic(HWND hwnd) {
  const Window* window = FindWindow(hwnd);
  return window != nullptr && (window->style & WS_MINIMIZE) != 0;
}

BOOL GetUpdateRect(HWND hwnd, RECT* rect, BOOL /*erase*/) {
  const Window* window = FindWindow(hwnd);
  const bool pending = window != nullptr && window->invalid;
  if (rect != nullptr) *rect = pending ? window->update : RECT{0, 0, 0, 0};
  return pending ? TRUE : FALSE;
}

LONG GetWindowLong(HWND hwnd, int index) {
  Window* window = FindWindow(hwnd);
  if (window == nullptr) return 0;
  if (index == GWL_STYLE) return static_cast<LONG>(window->style);
  if (index == GWL_EXSTYLE) return static_cast<LONG>(window->ex_style);
  return 0;
}

LONG SetWindowLong(HWND hwnd, int index, LONG value) {
  host::Trace(TraceCall("SetWindowLong").Num("index", index).Num("value", value));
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
  host::Trace(TraceCall("DrawText")
                  .Text("text", line)
                  .Rect("rect", rect->left, rect->top, rect->right, rect->bottom)
                  .Num("flags", format));
  host::CurrentPlatform().ShowStatus(line.c_str());
  return kLineHeight;
}
