// An OWL-style application framework on host/win.h alone: the application
// with its run sequence and main-window hook, window objects with creation
// attributes, class registration hooks, the paint hook, a message response
// table and the close request.
#pragma once

#include <cstdint>
#include <type_traits>

#include "host/win.h"

// Windows passes some numbers where a handle goes (a class brush given as a
// colour index, the WinExec result that is the instance). Handles are numbers
// here and pointers on Win32; these conversions suit both.
template <typename Handle>
Handle HandleFromNumber(uintptr_t number) {
  if constexpr (std::is_pointer_v<Handle>) {
    return reinterpret_cast<Handle>(number);
  } else {
    return static_cast<Handle>(number);
  }
}
template <typename Handle>
uintptr_t NumberOfHandle(Handle handle) {
  if constexpr (std::is_pointer_v<Handle>) {
    return reinterpret_cast<uintptr_t>(handle);
  } else {
    return static_cast<uintptr_t>(handle);
  }
}

class TApplication;
class TWindowsObject;
typedef TWindowsObject* PTWindowsObject;

// Status values of a module.
#define EM_INVALIDMAINWINDOW (-3)

struct TMessage {
  HWND Receiver;
  UINT Message;
  WPARAM WParam;
  LPARAM LParam;
  LRESULT Result;
};
typedef TMessage& RTMessage;

class TModule {
 public:
  TModule(LPCSTR name, HINSTANCE instance, LPCSTR cmd_line);
  virtual ~TModule();
  TModule(const TModule&) = delete;
  TModule& operator=(const TModule&) = delete;

  // The platform's error report for a status other than 0, captioned with
  // the module's name.
  virtual void Error(int error_code);

  LPSTR Name;  // owned copy
  HINSTANCE hInstance;
  LPSTR lpCmdLine;  // owned copy of the command line
  int Status;       // 0 = good
};

class TApplication : public TModule {
 public:
  TApplication(LPCSTR name, HINSTANCE instance, HINSTANCE prev_instance, LPCSTR cmd_line,
               int cmd_show);
  ~TApplication() override;

  // Run sequence: InitApplication for the first instance; if the status is 0,
  // InitInstance; then, if the status is 0, the message loop until the quit
  // message (whose parameter becomes the status); otherwise Error(Status).
  virtual void Run();

  virtual void InitApplication();
  // Calls the main-window hook, creates the main window and shows it with the
  // show state; status EM_INVALIDMAINWINDOW when no window results. A main
  // window that closed itself while it was constructed ends the run quietly:
  // it is deleted, no window is created and the message loop does not run.
  virtual void InitInstance();
  // The main-window hook: sets MainWindow.
  virtual void CreateMainWindow();
  // Offers each message to the accelerator and dialog handling; TRUE when one
  // of them took it.
  virtual BOOL ProcessAppMsg(MSG* msg);
  virtual BOOL ProcessDlgMsg(MSG* msg);
  virtual BOOL ProcessAccels(MSG* msg);
  // The close request for the main window: asks the main window.
  virtual BOOL CanClose();

  void MessageLoop();
  // Creates the window of `object` (registering its class as needed).
  BOOL MakeWindow(PTWindowsObject object);

  HINSTANCE hPrevInstance;
  int nCmdShow;
  PTWindowsObject MainWindow;
  // True when the run ended before the message loop because the main window
  // released itself during its construction.
  BOOL EndedDuringConstruction;
};

typedef void (TWindowsObject::*TResponse)(RTMessage);
struct TResponseEntry {
  UINT Message;  // 0 ends a table
  TResponse Handler;
};

class TWindowsObject {
 public:
  // Without `application` the object belongs to the application that is running.
  TWindowsObject(TWindowsObject* parent, LPCSTR title, TApplication* application = nullptr);
  virtual ~TWindowsObject();
  TWindowsObject(const TWindowsObject&) = delete;
  TWindowsObject& operator=(const TWindowsObject&) = delete;

  TApplication* GetApplication() const { return Application; }

  // Agrees when every child window object agrees.
  virtual BOOL CanClose();
  // The close request: the main window asks the application, any other
  // object answers for itself. On agreement the window, if created, is
  // destroyed (the main window's destruction posts the quit message with the
  // application's status) and the object is released. An object released
  // while it is still being constructed is only marked; the framework
  // deletes it afterwards.
  virtual void CloseWindow();
  virtual void ShutDownWindow();

  virtual BOOL Create() = 0;

  // Dispatch of one message to the response table, then the inherited
  // responses. The object may be gone when this returns.
  static LRESULT CALLBACK StdWndProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);

  BOOL IsReleased() const { return Released; }

  HWND HWindow;
  LPSTR Title;  // owned copy
  TWindowsObject* Parent;
  // The child objects, owned by this one: the first child, and each child's
  // next sibling, in the order they were built.
  TWindowsObject* ChildList;
  TWindowsObject* SiblingList;

 protected:
  // The class's own entries, searched before the inherited responses.
  virtual const TResponseEntry* ResponseTable() const { return nullptr; }
  virtual void DefWndProc(RTMessage msg);
  virtual void WMPaint(RTMessage msg);
  virtual void WMClose(RTMessage msg);
  virtual void WMDestroy(RTMessage msg);
  virtual void WMQueryEndSession(RTMessage msg);

  // True when this object is its application's main window.
  BOOL IsMainWindow() const;
  // The close request's question: the application for the main window, else
  // this object.
  BOOL AgreesToClose();

  TApplication* Application;
  BOOL Constructing;  // TRUE from construction until the framework makes the window
  BOOL Released;

  friend class TApplication;
};

struct TWindowAttr {
  DWORD Style;
  DWORD ExStyle;
  int X, Y, W, H;
  HMENU Menu;
  int Id;
};

class TWindow : public TWindowsObject {
 public:
  TWindow(TWindowsObject* parent, LPCSTR title, TApplication* application = nullptr);
  ~TWindow() override;

  BOOL Create() override;

  // Hooks for the window class and its name.
  virtual void FillWindowClass(WNDCLASS& wc);
  virtual LPCSTR WindowClassName();
  // The paint hook, called between BeginPaint and EndPaint.
  virtual void PaintStatus(HDC dc, PAINTSTRUCT& ps);

  TWindowAttr Attr;

 protected:
  // Calls the paint hook between BeginPaint and EndPaint.
  void WMPaint(RTMessage msg) override;
};
