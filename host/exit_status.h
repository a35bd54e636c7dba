// runway's exit statuses: how a run ended, for the script or disc menu that
// started it. The launcher ends the session with one of them (ExitWindows'
// return code), the hosts use the same numbers for the endings they decide
// themselves, so runway on Linux and runway.exe agree. doc/runway.1 lists
// them; a run ended by signal n ends by that signal (status 128 + n).
#pragma once

// The product was started and the run ended with the settings put back.
constexpr int kExitDone = 0;
// Another launch is running on the drive: nothing was changed.
constexpr int kExitAnotherLaunch = 1;
// The command line was refused (the usage box).
constexpr int kExitUsage = 2;
// The configuration record CVRT.CFG or the product's control file could not
// be used: nothing was changed.
constexpr int kExitConfiguration = 3;
// The settings script failed; what it had changed waits for the next start's
// recovery question.
constexpr int kExitSettingsScript = 4;
// The product could not be started (or watched); the settings were put back.
constexpr int kExitStartFailed = 5;
// The settings could not all be put back; the rest waits for the next start.
constexpr int kExitRestoreFailed = 6;
// The question about an earlier run's saved copies was answered Cancel.
constexpr int kExitRecoveryCancelled = 7;
// The host's set-up refused the run before anything was changed (a Wine
// prefix that cannot be used as asked, a preview that cannot be prepared).
constexpr int kExitHostSetup = 8;
