// The launcher: the application object and the one window object that holds
// the whole state of a launch.
#pragma once

#include <cstdint>

#include "host/dos.h"
#include "host/owl.h"
#include "launcher/backup_names.h"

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

// Capacities of the text fields, terminator included.
constexpr int kWorkDirSize = 50;
constexpr int kCdPathSize = 40;
constexpr int kScriptDirSize = 91;
constexpr int kProductNameSize = 40;
constexpr int kCommandSize = 307;
constexpr int kArgSize = 10;
constexpr int kHdDriveSize = 2;
constexpr int kScratchSize = 128;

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
  // Windows. When it returns, this object no longer exists: every caller
  // writes `return ExitToDos();`.
  virtual void ExitToDos();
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
  // Backups taken by this run and those a failed recovery kept: the settings
  // script never replaces them with a later backup.
  BackupNames RunBackups;

  // The start-up sequence run by the constructor. After a fatal condition it
  // has called ExitToDos and the object is released: the constructor returns.
  void StartUp(LPCSTR cmd_line);
  // A fatal condition of the start-up: a box with `text`, and a blank and
  // `argument` after it when there is one, as much as Scratch holds; then
  // ExitToDos. When it returns, this object no longer exists.
  void RefuseStart(LPCSTR text, LPCSTR argument = nullptr);
};

// The first 65 bytes of CVRT.CFG, the run-time configuration record.
struct RunTimeConfig {
  char Reserved[42];
  char WorkDirName[13];
  char ScriptSubdir[10];
};
static_assert(sizeof(RunTimeConfig) == 65, "the record has no padding");

// Room for what CheckRunTimeConfig says, terminator included.
constexpr int kConfigFaultSize = 160;

// Whether `record` can serve a run; when it cannot, `fault` says which field
// is wrong and what it must hold. The start-up refuses such a record before
// anything is changed; a check of a disc can ask the same.
bool CheckRunTimeConfig(const RunTimeConfig& record, char (&fault)[kConfigFaultSize]);

// The number by which a drive is selected (A: is 0). Drive letters are kept
// as given and put in front of paths unchanged; only the number is read, in
// either case, so that a lower-case letter still selects its drive.
inline int DriveNumber(char letter) { return dos::DriveFromLetter(letter); }

// Size of the temporary in which a template insertion is built.
constexpr int kTemplateTempSize = 128;

// Expands the command template in place: c and h become the CD and hard-drive
// letters, g and s keep their place and get the graphics or sound argument
// inserted right after them; inserted text is not scanned again. Returns
// false, with `command` emptied so that nothing is launched, when the result
// would not fit in `command` or an insertion would not fit its temporary.
bool ExpandCommandTemplate(char (&command)[kCommandSize], char cd_drive, char hd_drive,
                           const char* graphics, const char* sound);

// The program entry: what Windows would call with the four standard values.
int PASCAL WinMain(HINSTANCE instance, HINSTANCE prev_instance, LPSTR cmd_line, int cmd_show);
