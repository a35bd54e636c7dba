// TLauncherWindow: attributes, window class, the status line and the end of
// every run.
#include <cstdio>

#include "launcher/launcher.h"

TLauncherWindow::TLauncherWindow(TWindowsObject* parent, LPCSTR title) : TWindow(parent, title) {
  Attr.Style = kLauncherStyle;
  Attr.X = 70;
  Attr.Y = 200;
  Attr.W = 500;
  Attr.H = 60;
  ProductTimer = 0;
  FirstPaint = 1;
  VideoChain = 0;
  // Read only by OnTimer; zero keeps a timer message before the first paint
  // from being taken for the end of the delay.
  DelayTimer = 0;
  // A fatal condition inside ends the run through ExitToDos, which releases
  // this object: nothing may follow this call.
  StartUp(GetApplication()->lpCmdLine);
}

TLauncherWindow::~TLauncherWindow() = default;

LPCSTR TLauncherWindow::WindowClassName() { return LAUNCHER_CLASS; }

void TLauncherWindow::FillWindowClass(WNDCLASS& wc) {
  TWindow::FillWindowClass(wc);
  // The resources hold no icon of this name, so the class gets none and a
  // minimized launcher still receives the paint that starts the launch.
  wc.hIcon = LoadIcon(GetApplication()->hInstance, "Runway");
}

void TLauncherWindow::PaintStatus(HDC dc, PAINTSTRUCT& ps) {
  SetBkMode(dc, TRANSPARENT);
  snprintf(Scratch, sizeof Scratch, "Loading %s", ProductName);
  DrawText(dc, Scratch, -1, &ps.rcPaint, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
  if (FirstPaint != 0) {
    // Cleared first: the launch may end the run, and this object with it.
    FirstPaint = 0;
    StartLaunchDelay();
  }
}

void TLauncherWindow::ExitToDos(int status) {
  if (ProductTimer != 0) KillTimer(HWindow, kLauncherTimerId);
  // Settings not back outweigh whatever else ended the run.
  const int code = RestoreFailed ? kExitRestoreFailed : status;
  // Releases this object: no member may be used from here on.
  CloseWindow();
  ExitWindows(static_cast<DWORD>(code), 0);
}

const TResponseEntry* TLauncherWindow::ResponseTable() const {
  static const TResponseEntry kTable[] = {
      {WM_TIMER, static_cast<TResponse>(&TLauncherWindow::OnTimer)},
      {0, nullptr},
  };
  return kTable;
}
