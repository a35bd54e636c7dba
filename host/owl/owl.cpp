// The framework keeps two pieces of global state, as its model does: the
// running application, which window objects built without one belong to, and
// the table from window handles to their objects. Handlers may delete the
// object they run on (the close request does), so the dispatch code touches
// only locals after a handler returns.
#include "host/owl.h"

#include <cstdio>
#include <cstring>
#include <map>

namespace {

TApplication* g_running_application = nullptr;

// A window that TWindow::Create is making, innermost first. Its first messages
// (WM_CREATE) arrive before CreateWindow has returned the handle, and their
// response may delete the object (a close request): the record learns both.
struct Creation {
  TWindowsObject* object;  // null once the object has been deleted
  bool bound;              // the object has met its window handle
  Creation* outer;
};
Creation* g_creations = nullptr;

std::map<HWND, TWindowsObject*>& Objects() {
  static std::map<HWND, TWindowsObject*> objects;
  return objects;
}

TWindowsObject* ObjectOf(HWND hwnd) {
  auto it = Objects().find(hwnd);
  return it == Objects().end() ? nullptr : it->second;
}

void ForgetObject(const TWindowsObject* object) {
  std::erase_if(Objects(), [object](const auto& entry) { return entry.second == object; });
}

LPSTR CopyText(LPCSTR text) {
  if (text == nullptr) text = "";
  const size_t size = std::strlen(text) + 1;
  LPSTR copy = new char[size];
  std::memcpy(copy, text, size);
  return copy;
}

}  // namespace

// --- TModule ---

TModule::TModule(LPCSTR name, HINSTANCE instance, LPCSTR cmd_line)
    : Name(CopyText(name)), hInstance(instance), lpCmdLine(CopyText(cmd_line)), Status(0) {}

TModule::~TModule() {
  delete[] Name;
  delete[] lpCmdLine;
}

void TModule::Error(int error_code) {
  char text[80];
  if (error_code == EM_INVALIDMAINWINDOW) {
    std::snprintf(text, sizeof text, "Invalid main window (error %d)", error_code);
  } else {
    std::snprintf(text, sizeof text, "Application error %d", error_code);
  }
  MessageBox(0, text, Name, MB_ICONEXCLAMATION);
}

// --- TApplication ---

TApplication::TApplication(LPCSTR name, HINSTANCE instance, HINSTANCE prev_instance,
                           LPCSTR cmd_line, int cmd_show)
    : TModule(name, instance, cmd_line),
      hPrevInstance(prev_instance),
      nCmdShow(cmd_show),
      MainWindow(nullptr),
      EndedDuringConstruction(FALSE) {
  g_running_application = this;
}

TApplication::~TApplication() {
  TWindowsObject* window = MainWindow;
  MainWindow = nullptr;
  delete window;
  if (g_running_application == this) g_running_application = nullptr;
}

void TApplication::Run() {
  if (hPrevInstance == 0) InitApplication();
  if (Status == 0) InitInstance();
  if (Status == 0) {
    if (!EndedDuringConstruction) MessageLoop();
  } else {
    Error(Status);
  }
}

void TApplication::InitApplication() {}

void TApplication::InitInstance() {
  CreateMainWindow();
  if (MainWindow == nullptr) {
    Status = EM_INVALIDMAINWINDOW;
    return;
  }
  if (MainWindow->Released) {
    // The close request ran inside the constructor, which could not delete
    // the object it was building; nothing of it may be created or shown.
    TWindowsObject* released = MainWindow;
    MainWindow = nullptr;
    delete released;
    EndedDuringConstruction = TRUE;
    return;
  }
  if (!MakeWindow(MainWindow)) {
    Status = EM_INVALIDMAINWINDOW;
    return;
  }
  const HWND hwnd = MainWindow->HWindow;
  // A window created minimized stays so, whatever show state the program was
  // given: Windows of the NT line restore it for SW_SHOWNORMAL or for the
  // SW_SHOWDEFAULT that their start-up passes.
  const bool minimized = (GetWindowLong(hwnd, GWL_STYLE) & WS_MINIMIZE) != 0;
  ShowWindow(hwnd, minimized ? SW_SHOWMINNOACTIVE : nCmdShow);
  // Those Windows never paint a minimized window either, and the paint hook
  // must still run after the window is first shown: once, here.
  if (IsIconic(hwnd) && !GetUpdateRect(hwnd, nullptr, FALSE)) {
    SendMessage(hwnd, WM_PAINT, 0, 0);
  }
}

void TApplication::CreateMainWindow() { MainWindow = new TWindow(nullptr, Name, this); }

BOOL TApplication::ProcessAppMsg(MSG* msg) { return ProcessAccels(msg) || ProcessDlgMsg(msg); }

BOOL TApplication::ProcessDlgMsg(MSG* /*msg*/) { return FALSE; }

BOOL TApplication::ProcessAccels(MSG* /*msg*/) { return FALSE; }

BOOL TApplication::CanClose() { return MainWindow != nullptr ? MainWindow->CanClose() : TRUE; }

void TApplication::MessageLoop() {
  MSG msg;
  while (GetMessage(&msg, 0, 0, 0)) {
    if (!ProcessAppMsg(&msg)) {
      TranslateMessage(&msg);
      DispatchMessage(&msg);
    }
  }
  Status = static_cast<int>(msg.wParam);
}

BOOL TApplication::MakeWindow(PTWindowsObject object) {
  if (object == nullptr) return FALSE;
  object->Constructing = FALSE;
  if (object->Released) return FALSE;
  return object->Create();
}

// --- TWindowsObject ---

TWindowsObject::TWindowsObject(TWindowsObject* parent, LPCSTR title, TApplication* application)
    : HWindow(0),
      Title(CopyText(title)),
      Parent(parent),
      ChildList(nullptr),
      SiblingList(nullptr),
      Application(application != nullptr ? application : g_running_application),
      Constructing(TRUE),
      Released(FALSE) {
  if (parent != nullptr) {
    TWindowsObject** last = &parent->ChildList;
    while (*last != nullptr) last = &(*last)->SiblingList;
    *last = this;
  }
}

TWindowsObject::~TWindowsObject() {
  // Unbound first: the window's last messages must not reach a half-destroyed
  // object.
  ForgetObject(this);
  // Each child unlinks itself as it goes.
  while (ChildList != nullptr) delete ChildList;
  if (Parent != nullptr) {
    TWindowsObject** link = &Parent->ChildList;
    while (*link != nullptr && *link != this) link = &(*link)->SiblingList;
    if (*link == this) *link = SiblingList;
  }
  for (Creation* c = g_creations; c != nullptr; c = c->outer) {
    if (c->object == this) c->object = nullptr;
  }
  if (HWindow != 0 && IsWindow(HWindow)) DestroyWindow(HWindow);
  if (IsMainWindow()) Application->MainWindow = nullptr;
  delete[] Title;
}

BOOL TWindowsObject::CanClose() {
  for (TWindowsObject* child = ChildList; child != nullptr; child = child->SiblingList) {
    if (!child->CanClose()) return FALSE;
  }
  return TRUE;
}

BOOL TWindowsObject::IsMainWindow() const {
  return Application != nullptr && Application->MainWindow == this;
}

BOOL TWindowsObject::AgreesToClose() {
  return IsMainWindow() ? Application->CanClose() : CanClose();
}

void TWindowsObject::CloseWindow() {
  if (AgreesToClose()) ShutDownWindow();
}

void TWindowsObject::ShutDownWindow() {
  const HWND hwnd = HWindow;
  if (hwnd != 0) {
    DestroyWindow(hwnd);
    HWindow = 0;
  }
  if (Constructing) {
    Released = TRUE;
  } else {
    delete this;
  }
}

LRESULT CALLBACK TWindowsObject::StdWndProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  TWindowsObject* object = ObjectOf(hwnd);
  Creation* const creation = g_creations;
  if (object == nullptr && creation != nullptr && !creation->bound && creation->object != nullptr) {
    object = creation->object;
    creation->bound = true;
    Objects()[hwnd] = object;
    object->HWindow = hwnd;
  }
  if (object == nullptr) return DefWindowProc(hwnd, msg, wp, lp);

  TMessage message{hwnd, msg, wp, lp, 0};
  bool handled = false;
  for (const TResponseEntry* entry = object->ResponseTable(); entry != nullptr && entry->Message;
       ++entry) {
    if (entry->Message == msg) {
      (object->*(entry->Handler))(message);
      handled = true;
      break;
    }
  }
  if (!handled) {
    switch (msg) {
      case WM_PAINT:
        object->WMPaint(message);
        break;
      case WM_CLOSE:
        object->WMClose(message);
        break;
      case WM_DESTROY:
        object->WMDestroy(message);
        break;
      case WM_QUERYENDSESSION:
        object->WMQueryEndSession(message);
        break;
      default:
        object->DefWndProc(message);
        break;
    }
  }
  // `object` may be gone by now.
  if (msg == WM_DESTROY) Objects().erase(hwnd);
  return message.Result;
}

void TWindowsObject::DefWndProc(RTMessage msg) {
  msg.Result = DefWindowProc(msg.Receiver, msg.Message, msg.WParam, msg.LParam);
}

void TWindowsObject::WMPaint(RTMessage msg) { DefWndProc(msg); }

void TWindowsObject::WMClose(RTMessage msg) {
  msg.Result = 0;
  CloseWindow();
}

void TWindowsObject::WMDestroy(RTMessage msg) {
  // The quit message carries the status, so that a status set before the
  // close survives the message loop.
  if (IsMainWindow()) PostQuitMessage(Application->Status);
  DefWndProc(msg);
}

void TWindowsObject::WMQueryEndSession(RTMessage msg) { msg.Result = AgreesToClose(); }

// --- TWindow ---

TWindow::TWindow(TWindowsObject* parent, LPCSTR title, TApplication* application)
    : TWindowsObject(parent, title, application) {
  Attr.Style = WS_OVERLAPPEDWINDOW;
  Attr.ExStyle = 0;
  Attr.X = CW_USEDEFAULT;
  Attr.Y = CW_USEDEFAULT;
  Attr.W = CW_USEDEFAULT;
  Attr.H = CW_USEDEFAULT;
  Attr.Menu = 0;
  Attr.Id = 0;
}

TWindow::~TWindow() = default;

BOOL TWindow::Create() {
  const LPCSTR class_name = WindowClassName();
  const HINSTANCE instance = Application != nullptr ? Application->hInstance : 0;
  WNDCLASS wc{};
  if (!GetClassInfo(instance, class_name, &wc)) {
    FillWindowClass(wc);
    if (!RegisterClass(&wc)) return FALSE;
  }
  Creation creation{this, false, g_creations};
  g_creations = &creation;
  const HWND hwnd =
      CreateWindow(class_name, Title, Attr.Style, Attr.X, Attr.Y, Attr.W, Attr.H,
                   Parent != nullptr ? Parent->HWindow : 0, Attr.Menu, instance, nullptr);
  g_creations = creation.outer;
  if (creation.object == nullptr) return FALSE;  // closed by its own first messages
  HWindow = hwnd;
  return hwnd != 0;
}

void TWindow::FillWindowClass(WNDCLASS& wc) {
  wc.style = CS_HREDRAW | CS_VREDRAW;
  wc.lpfnWndProc = StdWndProc;
  wc.cbClsExtra = 0;
  wc.cbWndExtra = 0;
  wc.hInstance = Application != nullptr ? Application->hInstance : 0;
  wc.hIcon = 0;
  wc.hCursor = LoadCursor(0, IDC_ARROW);
  wc.hbrBackground = HandleFromNumber<HBRUSH>(COLOR_WINDOW + 1);
  wc.lpszMenuName = nullptr;
  wc.lpszClassName = WindowClassName();
}

LPCSTR TWindow::WindowClassName() { return "TWindow"; }

void TWindow::PaintStatus(HDC /*dc*/, PAINTSTRUCT& /*ps*/) {}

void TWindow::WMPaint(RTMessage msg) {
  // The paint hook may close the window and delete this object: EndPaint
  // gets the handle from a local.
  const HWND hwnd = HWindow;
  PAINTSTRUCT ps;
  const HDC dc = BeginPaint(hwnd, &ps);
  msg.Result = 0;
  PaintStatus(dc, ps);
  EndPaint(hwnd, &ps);
}
