// TLauncherWindow: the launch state machine: the delay after the first paint,
// the launch, the liveness poll, the video chain and the end of the run. The
// object is gone once ExitToDos returns, so every call is `return ExitToDos(status);`.
#include <cstdio>
#include <cstring>

#include "host/dos.h"
#include "launcher/launcher.h"

namespace {

constexpr UINT kDelayMs = 2500;
constexpr UINT kPollMs = 200;
// The liveness test copies this one byte of the product's data segment.
constexpr WORD kLivenessOffset = 84;
constexpr int kLivenessCount = 1;
// WinExec results up to this value are error codes.
constexpr UINT kLastExecError = 32;
constexpr char kChainFirst[] = "\\VIDEO";
constexpr char kChainSecond[] = "\\VIDPLAY";

}  // namespace

void TLauncherWindow::StartLaunchDelay() {
  ProductTimer = 0;
  DelayTimer = static_cast<int16_t>(SetTimer(HWindow, kLauncherTimerId, kDelayMs, nullptr));
  if (DelayTimer == 0) {
    LaunchProduct();
    return;
  }
}

void TLauncherWindow::LaunchProduct() {
  // Boxes of the launch run modal loops: a timer message they deliver, posted
  // or left over, must not start a second launch.
  LaunchUnderWay = true;
  // Nothing can be started: leave the user's INI files untouched.
  if (CommandRefused) {
    return ExitToDos(kExitConfiguration);
  }
  dos::SetDisk(DriveNumber(CdPath[0]));
  if (ApplySettingsScript() == 0) {
    return ExitToDos(kExitSettingsScript);
  }

  // WinExec answers with a number, which is the instance when it is above the
  // error codes; only the number is compared.
  ProductInstance = HandleFromNumber<HINSTANCE>(WinExec(Command, SW_SHOWNORMAL));
  if (NumberOfHandle(ProductInstance) <= kLastExecError) {
    // Composed beside Scratch: with a long command the text is longer than
    // Scratch holds, and the user should see all of it.
    char text[kCommandSize + sizeof " - Cannot Start Product - Error Code [-2147483648]"];
    snprintf(text, sizeof text, "%s - Cannot Start Product - Error Code [%d]", Command,
             static_cast<int>(NumberOfHandle(ProductInstance)));
    MessageBox(HWindow, text, LAUNCHER_TITLE, MB_OK);
    // Nothing runs that needs the edited settings: they go back at once, as
    // at a product's end, rather than waiting for the next start's question.
    Ending = true;
    RestoreSettings();
    return ExitToDos(kExitStartFailed);
  }

  ProductTimer = static_cast<int16_t>(SetTimer(HWindow, kLauncherTimerId, kPollMs, nullptr));
  if (ProductTimer == 0) {
    // The product runs on unwatched: its settings stay for the next start.
    MessageBox(HWindow, "Cannot Start Timer", LAUNCHER_TITLE, MB_OK);
    return ExitToDos(kExitStartFailed);
  }

  if (strcmp(CdPath + 2, kChainFirst) == 0) VideoChain = 1;
  SetWindowLong(HWindow, GWL_STYLE, static_cast<LONG>(kLauncherStyle));
  LaunchUnderWay = false;
}

void TLauncherWindow::OnTimer(RTMessage) {
  // Before the delay no timer has run: such a message can only have been
  // posted. During a launch or the end of the run it must not launch or
  // restore a second time.
  if ((ProductTimer == 0 && DelayTimer == 0) || LaunchUnderWay || Ending) return;

  // The end of the delay.
  if (ProductTimer == 0) {
    KillTimer(HWindow, kLauncherTimerId);
    DelayTimer = 0;
    LaunchProduct();
    return;
  }

  if (GetInstanceData(ProductInstance, kLivenessOffset, kLivenessCount) == kLivenessCount) return;

  // The \VIDEO product has ended: its companion in \VIDPLAY follows, once.
  if (VideoChain != 0) {
    // From here the relaunch is under way: the companion's control file may
    // show a box, whose loop delivers timer messages.
    LaunchUnderWay = true;
    KillTimer(HWindow, kLauncherTimerId);
    VideoChain = 0;
    snprintf(CdPath + 2, sizeof CdPath - 2, "%s", kChainSecond);
    ReadControlFile();
    LaunchProduct();
    return;
  }

  // The poll timer runs on until ExitToDos stops it; the ticks that the
  // restore's failure box delivers meanwhile are ignored.
  Ending = true;
  RestoreSettings();
  return ExitToDos(kExitDone);
}
