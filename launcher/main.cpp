// The program entry and the application object.
#include <new>

#include "launcher/launcher.h"

int PASCAL WinMain(HINSTANCE instance, HINSTANCE prev_instance, LPSTR cmd_line, int cmd_show) {
  TLauncherApp app(LAUNCHER_APP_NAME, instance, prev_instance, cmd_line, cmd_show);
  app.Run();
  return app.Status;
}

TLauncherApp::~TLauncherApp() = default;

void TLauncherApp::InitInstance() { TApplication::InitInstance(); }

void TLauncherApp::CreateMainWindow() {
  // Without memory MainWindow stays null: the framework then sets its
  // invalid-main-window status and shows its own error report.
  MainWindow = new (std::nothrow) TLauncherWindow(nullptr, LAUNCHER_TITLE);
}

BOOL TLauncherApp::ProcessAppMsg(MSG* msg) {
  // There is no accelerator table and no dialog window, so both decline and
  // every message goes on to ordinary dispatch.
  return ProcessAccels(msg) || ProcessDlgMsg(msg);
}
