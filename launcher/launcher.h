// The launcher: the application object and the one window object that holds
// the whole state of a launch.
#pragma once

#include <cstdint>

#include "host/dos.h"
#include "host/exit_status.h"
#include "host/owl.h"
#include "launcher/backup_names.h"
#include "launcher/disc_rules.h"

#define LAUNCHER_TITLE "Corvane Product Launcher"
#define LAUNCHER_APP_NAME "Corvane Window Product Launcher"
#define LAUNCHER_CLASS "Runway"

class TLauncherApp : public TApplication {
 public:
  TLauncherApp(LPCSTR name, HINSTANCE instance, HINSTANCE prev_instance, LPCSTR cmd_line,
               int cmd_show)
      : TApplication(name, instance, prev_instance, cmd_line, cmd_show) {}
  ~TLauncherApp() override;
  void InitInstance() override;
  void CreateMainWindow() override;
  BOOL ProcessAppMsg(MSG* msg) override;
};

// The one timer of the launcher window, used first for the delay and then for
// the poll, and the window's style: minimized with a system menu.
constexpr UINT kLauncherTimerId = 1;
constexpr DWORD kLauncherStyle = WS_MINIMIZE | WS_SYSMENU;

class TLauncherWindow : public TWindow {
 public:
  TLauncherWindow(TWindowsObject* parent, LPCSTR title);
  ~TLauncherWindow() override;

  void FillWindowClass(WNDCLASS& wc) override;
  LPCSTR WindowClassName() override;
  void PaintStatus(HDC dc, PAINTSTRUCT& ps) override;

  // Backs up and edits the Windows INI files as the product's settings
  // script says; 1 = go on, 0 = abort (a message has been shown).
  virtual int ApplySettingsScript();
  // Replaces {cvn_HD}, {cvn_CD} and {cvn_WIN} in a line of a 165-byte buffer.
  virtual void ExpandPlaceholders(char* line);
  // Stops the poll timer, closes the window (releasing this object) and ends
  // Windows with `status` (host/exit_status.h), or with kExitRestoreFailed
  // once a restore of this run has failed. When it returns, this object no
  // longer exists: every caller writes `return ExitToDos(...);`.
  virtual void ExitToDos(int status);
  virtual void LaunchProduct();
  virtual void ReadControlFile();
  virtual void StartLaunchDelay();

  // Start-up: leftover backups from an earlier run; 1 = go on, 0 = cancelled.
  int RecoverAbnormalExit();
  // End of a run: puts the backups back into the Windows directory.
  void RestoreSettings();

  void OnTimer(RTMessage msg);

  char WorkDir[kWorkDirSize];
  char CdPath[kCdPathSize];
  char ScriptDir[kScriptDirSize];
  char ProductName[kProductNameSize];
  char Command[kCommandSize];
  int16_t ProductTimer;
  int16_t FirstPaint;
  char GraphicsArg[kArgSize];
  char HdDrive[kHdDriveSize];
  int16_t DelayTimer;
  char Scratch[kScratchSize];
  HINSTANCE ProductInstance;
  int16_t VideoChain;
  char SoundArg[kArgSize];

 protected:
  const TResponseEntry* ResponseTable() const override;

 private:
  // The command template could not be expanded and the user has been told:
  // the launch then ends the run before the settings script changes anything.
  bool CommandRefused = false;
  // A launch is under way (from its start to its success), or the run is
  // ending: timer messages then start nothing. ProductTimer keeps its value
  // meanwhile, so that ExitToDos still stops timer 1.
  bool LaunchUnderWay = false;
  bool Ending = false;
  // A restore or recovery of this run showed "Cannot Restore INI Files": the
  // run's status says so, whatever else ended it.
  bool RestoreFailed = false;
  // Backups taken by this run and those a failed recovery kept: the settings
  // script never replaces them with a later backup.
  BackupNames RunBackups;

  // The start-up sequence run by the constructor. After a fatal condition it
  // has called ExitToDos and the object is released: the constructor returns.
  void StartUp(LPCSTR cmd_line);
  // A fatal condition of the start-up: a box with `text`, and a blank and
  // `argument` after it when there is one, as much as Scratch holds; then
  // ExitToDos with `status`. When it returns, this object no longer exists.
  void RefuseStart(int status, LPCSTR text, LPCSTR argument = nullptr);
};

// The program entry: what Windows would call with the four standard values.
int PASCAL WinMain(HINSTANCE instance, HINSTANCE prev_instance, LPSTR cmd_line, int cmd_show);
