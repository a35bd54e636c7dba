// The Windows subset on the simulated platform: the queue's priorities,
// timers, painting, modal boxes, the clock, WinExec and the end of the session.
#include "host/win.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "host/dos.h"
#include "host/platform.h"
#include "host/session.h"
#include "host/sim/sim_platform.h"
#include "host/test_hooks.h"
#include "tests/support/temp_dir.h"

namespace {

using Strings = std::vector<std::string>;

// One session with one test window class whose procedure logs every message
// as "name@time" and then hands it to `handler` (when set) or DefWindowProc.
class WinTest : public ::testing::Test {
 protected:
  WinTest() {
    current_ = this;
    host::StartWindows(sim, "C:\\WINDOWS");
    WNDCLASS wc{};
    wc.lpfnWndProc = Proc;
    wc.lpszClassName = "Probe";
    EXPECT_NE(RegisterClass(&wc), 0);
  }
  ~WinTest() override { current_ = nullptr; }

  HWND MakeWindow(bool show = true) {
    HWND hwnd =
        CreateWindow("Probe", "probe", WS_OVERLAPPEDWINDOW, 0, 0, 100, 50, 0, 0, 1, nullptr);
    EXPECT_NE(hwnd, 0);
    if (show) ShowWindow(hwnd, SW_SHOWNORMAL);
    log.clear();
    return hwnd;
  }

  // The application's loop; the quit code, or -1000 when the run stalled.
  int RunLoop() {
    MSG msg;
    while (GetMessage(&msg, 0, 0, 0)) DispatchMessage(&msg);
    return sim.stalled() ? -1000 : static_cast<int>(msg.wParam);
  }

  static std::string Name(UINT msg, WPARAM wp) {
    switch (msg) {
      case WM_CREATE:
        return "create";
      case WM_DESTROY:
        return "destroy";
      case WM_PAINT:
        return "paint";
      case WM_CLOSE:
        return "close";
      case WM_QUERYENDSESSION:
        return "query";
      case WM_ENDSESSION:
        return "end " + std::to_string(wp);
      case WM_TIMER:
        return "timer " + std::to_string(wp);
      default:
        if (msg >= WM_USER) return "user " + std::to_string(msg - WM_USER);
        return "msg " + std::to_string(msg);
    }
  }

  static LRESULT Proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    WinTest& self = *current_;
    self.log.push_back(Name(msg, wp) + "@" + std::to_string(self.sim.Now()));
    LRESULT result = 0;
    if (self.handler && self.handler(hwnd, msg, wp, &result)) return result;
    return DefWindowProc(hwnd, msg, wp, lp);
  }

  host::sim::SimPlatform sim;
  Strings log;
  // Returns true when it handled the message (then *result is the answer).
  std::function<bool(HWND, UINT, WPARAM, LRESULT*)> handler;

 private:
  static WinTest* current_;
};

WinTest* WinTest::current_ = nullptr;

TEST(TraceTest, JsonLineKeepsOrderTypesAndExactBytes) {
  host::TraceEvent event;
  event.t = 4294967295u;
  event.call = "DrawText";
  event.Text("text", std::string("a\"b\\c\x01\xe9\n\0z", 10))
      .Rect("rect", 0, -2, 500, 60)
      .Num("flags", 37)
      .TextOrNull("none", nullptr)
      .TextOrNull("some", "x y");
  EXPECT_EQ(host::ToJsonLine(event),
            "{\"t\":4294967295,\"call\":\"DrawText\",\"text\":\"a\\\"b\\\\c\\u0001\\u00e9\\u000a"
            "\\u0000z\",\"rect\":[0,-2,500,60],\"flags\":37,\"none\":null,\"some\":\"x y\"}");
  EXPECT_EQ(event.GetText("text").size(), 10u);
  EXPECT_EQ(event.GetNum("flags"), 37);
  EXPECT_EQ(event.GetNum("text"), 0);  // wrong kind reads as missing
  EXPECT_EQ(event.GetText("missing"), "");
  EXPECT_EQ(event.Find("none")->kind, host::TraceField::Kind::kNull);
}

TEST_F(WinTest, ClassesAreRegisteredOnceWithoutRegardToCase) {
  WNDCLASS wc{};
  wc.lpfnWndProc = Proc;
  wc.lpszClassName = "PROBE";
  EXPECT_EQ(RegisterClass(&wc), 0);
  WNDCLASS found{};
  ASSERT_TRUE(GetClassInfo(2, "probe", &found));
  EXPECT_STREQ(found.lpszClassName, "Probe");
  EXPECT_EQ(found.lpfnWndProc, &Proc);
  EXPECT_FALSE(GetClassInfo(1, "Other", &found));
  EXPECT_EQ(CreateWindow("Other", "x", 0, 0, 0, 10, 10, 0, 0, 1, nullptr), 0);
  // Every call is traced, the refused one too.
  EXPECT_EQ(sim.Calls("RegisterClass").size(), 2u);
  EXPECT_EQ(sim.Calls("CreateWindow").size(), 1u);
}

TEST_F(WinTest, WindowKeepsItsAttributes) {
  HWND hwnd = CreateWindow("Probe", "Title", 0x20080000, 70, 200, 500, 60, 0, 0, 1, nullptr);
  ASSERT_NE(hwnd, 0);
  EXPECT_EQ(log, Strings({"create@0"}));
  const host::TraceEvent created = sim.Calls("CreateWindow").at(0);
  EXPECT_EQ(host::ToJsonLine(created),
            "{\"t\":0,\"call\":\"CreateWindow\",\"class\":\"Probe\",\"title\":\"Title\","
            "\"style\":537395200,\"x\":70,\"y\":200,\"w\":500,\"h\":60}");
  RECT client;
  ASSERT_TRUE(GetClientRect(hwnd, &client));
  EXPECT_EQ(client.right, 500);
  EXPECT_EQ(client.bottom, 60);
  EXPECT_EQ(GetWindowLong(hwnd, GWL_STYLE), 0x20080000);
  ShowWindow(hwnd, SW_SHOWNORMAL);
  EXPECT_EQ(GetWindowLong(hwnd, GWL_STYLE), 0x20080000 | WS_VISIBLE);
  EXPECT_EQ(SetWindowLong(hwnd, GWL_STYLE, 0x20080000), 0x20080000 | WS_VISIBLE);
  EXPECT_EQ(GetWindowLong(hwnd, GWL_STYLE), 0x20080000);
  const host::TraceEvent set = sim.Calls("SetWindowLong").at(0);
  EXPECT_EQ(set.GetNum("index"), GWL_STYLE);
  EXPECT_EQ(set.GetNum("value"), 0x20080000);
  EXPECT_EQ(LoadIcon(1, "Runway"), 0);
  EXPECT_NE(LoadCursor(0, IDC_ARROW), 0);
}

TEST_F(WinTest, TimerAndEndOfSessionCallsAreTracedWithTheirKeys) {
  HWND hwnd = MakeWindow(false);
  SetTimer(hwnd, 1, 2500, nullptr);
  sim.Rest(10);
  KillTimer(hwnd, 1);
  sim.RefuseEndSession(true);
  ExitWindows(0, 0);
  Strings lines;
  for (const host::TraceEvent& event : sim.events()) lines.push_back(host::ToJsonLine(event));
  EXPECT_EQ(lines, Strings({
                       "{\"t\":0,\"call\":\"RegisterClass\",\"class\":\"Probe\"}",
                       "{\"t\":0,\"call\":\"CreateWindow\",\"class\":\"Probe\",\"title\":\"probe\","
                       "\"style\":13565952,\"x\":0,\"y\":0,\"w\":100,\"h\":50}",
                       "{\"t\":0,\"call\":\"SetTimer\",\"id\":1,\"ms\":2500,\"result\":1}",
                       "{\"t\":10,\"call\":\"KillTimer\",\"id\":1}",
                       "{\"t\":10,\"call\":\"ExitWindows\",\"code\":0}",
                   }));
}

TEST_F(WinTest, QueueGivesPostedThenQuitThenPaintThenTimer) {
  HWND hwnd = MakeWindow();
  ASSERT_EQ(SetTimer(hwnd, 1, 100, nullptr), 1u);
  PostMessage(hwnd, WM_USER + 1, 0, 0);
  PostMessage(hwnd, WM_USER + 2, 0, 0);
  int ticks = 0;
  handler = [&](HWND h, UINT msg, WPARAM, LRESULT*) {
    if (msg != WM_TIMER) return false;
    if (++ticks == 1) {
      // Both wait for the queue: the posted message goes first.
      InvalidateRect(h, nullptr, TRUE);
      PostMessage(h, WM_USER + 3, 0, 0);
    } else {
      // The quit message comes after everything posted, also later posts,
      // and before the paint that is pending.
      InvalidateRect(h, nullptr, TRUE);
      PostQuitMessage(7);
      PostMessage(h, WM_USER + 4, 0, 0);
    }
    return true;
  };
  EXPECT_EQ(RunLoop(), 7);
  EXPECT_EQ(log, Strings({"user 1@0", "user 2@0", "paint@0", "timer 1@100", "user 3@100",
                          "paint@100", "timer 1@200", "user 4@200"}));
}

TEST_F(WinTest, PaintCoversTheUnionOfInvalidatedRectsWithinTheClient) {
  HWND hwnd = MakeWindow(false);
  RECT a{10, 10, 20, 20};
  RECT b{15, 5, 300, 30};  // sticks out of the 100 x 50 client
  InvalidateRect(hwnd, &a, TRUE);
  InvalidateRect(hwnd, &b, TRUE);
  MSG msg;
  EXPECT_FALSE(PeekMessage(&msg, 0, 0, 0, PM_REMOVE));  // hidden windows are not painted
  ShowWindow(hwnd, SW_SHOWNORMAL);                      // becoming visible invalidates everything
  ASSERT_TRUE(PeekMessage(&msg, 0, 0, 0, PM_REMOVE));
  PAINTSTRUCT ps;
  BeginPaint(hwnd, &ps);
  EXPECT_EQ(ps.rcPaint.right, 100);
  EXPECT_EQ(ps.rcPaint.bottom, 50);
  EndPaint(hwnd, &ps);
  EXPECT_FALSE(PeekMessage(&msg, 0, 0, 0, PM_REMOVE));

  InvalidateRect(hwnd, &a, TRUE);
  InvalidateRect(hwnd, &b, TRUE);
  ASSERT_TRUE(PeekMessage(&msg, 0, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.message, static_cast<UINT>(WM_PAINT));
  HDC dc = BeginPaint(hwnd, &ps);
  EXPECT_EQ(ps.rcPaint.left, 10);
  EXPECT_EQ(ps.rcPaint.top, 5);
  EXPECT_EQ(ps.rcPaint.right, 100);
  EXPECT_EQ(ps.rcPaint.bottom, 30);
  EXPECT_EQ(SetBkMode(dc, TRANSPARENT), OPAQUE);
  EXPECT_EQ(SetBkMode(dc, TRANSPARENT), TRANSPARENT);
  const char text[] = "Loading Demo";
  EXPECT_NE(DrawText(dc, text, -1, &ps.rcPaint, 0x25), 0);
  EXPECT_NE(DrawText(dc, text, 7, &ps.rcPaint, 0x25), 0);
  EndPaint(hwnd, &ps);
  EXPECT_EQ(DrawText(dc, text, -1, &ps.rcPaint, 0x25), 0);  // no device context after EndPaint

  EXPECT_EQ(sim.statuses(), Strings({"Loading Demo", "Loading"}));
  const host::TraceEvent drawn = sim.Calls("DrawText").at(0);
  EXPECT_EQ(host::ToJsonLine(drawn),
            "{\"t\":0,\"call\":\"DrawText\",\"text\":\"Loading Demo\",\"rect\":[10,5,100,30],"
            "\"flags\":37}");
  EXPECT_EQ(sim.Calls("DrawText").size(), 2u);
}

TEST_F(WinTest, SetTimerWithTheSameIdReplacesTheRunningTimer) {
  HWND hwnd = MakeWindow(false);
  ASSERT_EQ(SetTimer(hwnd, 1, 1000, nullptr), 1u);
  sim.At(300, [hwnd] { SetTimer(hwnd, 1, 200, nullptr); });
  std::vector<uint32_t> ticks;
  handler = [&](HWND h, UINT msg, WPARAM, LRESULT*) {
    if (msg != WM_TIMER) return false;
    ticks.push_back(sim.Now());
    if (ticks.size() == 3) KillTimer(h, 1);
    return true;
  };
  // With the only timer stopped nothing can wake the loop any more.
  EXPECT_EQ(RunLoop(), -1000);
  EXPECT_EQ(ticks, (std::vector<uint32_t>{500, 700, 900}));
  const auto set = sim.Calls("SetTimer");
  ASSERT_EQ(set.size(), 2u);
  EXPECT_EQ(set[1].GetNum("ms"), 200);
  EXPECT_EQ(set[1].GetNum("result"), 1);
  EXPECT_EQ(set[1].t, 300u);
}

TEST_F(WinTest, OverdueTicksDoNotPileUp) {
  HWND hwnd = MakeWindow(false);
  SetTimer(hwnd, 1, 100, nullptr);
  SetTimer(hwnd, 2, 300, nullptr);
  sim.Rest(1050);  // ten periods of timer 1 pass without a message being taken
  int taken = 0;
  handler = [&](HWND, UINT msg, WPARAM, LRESULT*) {
    if (msg == WM_TIMER && ++taken == 5) PostQuitMessage(0);
    return msg == WM_TIMER;
  };
  EXPECT_EQ(RunLoop(), 0);
  // One message per overdue timer; each is re-armed a period after it was taken.
  EXPECT_EQ(log, Strings({"timer 1@1050", "timer 2@1050", "timer 1@1150", "timer 1@1250",
                          "timer 1@1350"}));
}

TEST_F(WinTest, SetTimerFailsForNoWindowAndFromTheFailingCall) {
  HWND hwnd = MakeWindow(false);
  EXPECT_EQ(SetTimer(0, 1, 100, nullptr), 0u);
  host::FailTimersFrom(3);
  EXPECT_EQ(SetTimer(hwnd, 1, 100, nullptr), 1u);
  EXPECT_EQ(SetTimer(hwnd, 1, 100, nullptr), 0u);
  EXPECT_EQ(SetTimer(hwnd, 2, 100, nullptr), 0u);
  std::vector<long long> results;
  for (const auto& event : sim.Calls("SetTimer")) results.push_back(event.GetNum("result"));
  EXPECT_EQ(results, (std::vector<long long>{0, 1, 0, 0}));
}

TEST_F(WinTest, DestroyedWindowLosesItsTimersAndPaint) {
  HWND hwnd = MakeWindow();
  SetTimer(hwnd, 1, 100, nullptr);
  EXPECT_TRUE(DestroyWindow(hwnd));
  EXPECT_FALSE(IsWindow(hwnd));
  EXPECT_FALSE(DestroyWindow(hwnd));
  EXPECT_EQ(RunLoop(), -1000);
  EXPECT_EQ(log, Strings({"destroy@0"}));
  EXPECT_FALSE(KillTimer(hwnd, 1));
}

TEST_F(WinTest, CloseFromTheSystemMenuDestroysTheWindow) {
  HWND hwnd = MakeWindow(false);
  SendMessage(hwnd, WM_SYSCOMMAND, SC_CLOSE, 0);
  EXPECT_FALSE(IsWindow(hwnd));
  EXPECT_EQ(log, Strings({"msg " + std::to_string(WM_SYSCOMMAND) + "@0", "close@0", "destroy@0"}));
}

TEST_F(WinTest, OpenBoxKeepsPaintingAndTickingButLeavesTheQuitMessage) {
  HWND hwnd = MakeWindow();
  sim.SetBoxHold(1000);
  SetTimer(hwnd, 1, 200, nullptr);
  PostQuitMessage(3);
  PostMessage(hwnd, WM_USER, 0, 0);
  EXPECT_EQ(MessageBox(hwnd, "Wait", "Caption", MB_OK), IDOK);
  EXPECT_EQ(log, Strings({"user 0@0", "paint@0", "timer 1@200", "timer 1@400", "timer 1@600",
                          "timer 1@800"}));
  const host::TraceEvent box = sim.Calls("MessageBox").at(0);
  EXPECT_EQ(host::ToJsonLine(box),
            "{\"t\":1000,\"call\":\"MessageBox\",\"owner\":\"window\",\"text\":\"Wait\","
            "\"caption\":\"Caption\",\"style\":0,\"answer\":1}");
  MSG msg;
  EXPECT_FALSE(GetMessage(&msg, 0, 0, 0));
  EXPECT_EQ(msg.wParam, 3u);
}

// The platform is told the buttons and the icon of a style; a question takes
// its answer from the script, every other box is acknowledged.
TEST_F(WinTest, BoxStyleReachesThePlatformAsButtonsAndIcon) {
  using host::BoxButtons;
  using host::BoxIcon;
  struct Case {
    UINT style;
    BoxButtons buttons;
    BoxIcon icon;
    int answer;  // with kNo queued
  };
  const Case cases[] = {
      {MB_OK, BoxButtons::kOk, BoxIcon::kNone, IDOK},
      {MB_OKCANCEL | MB_ICONHAND, BoxButtons::kOkCancel, BoxIcon::kHand, IDOK},
      {MB_YESNO, BoxButtons::kYesNo, BoxIcon::kNone, IDNO},
      {MB_YESNOCANCEL | MB_ICONQUESTION, BoxButtons::kYesNoCancel, BoxIcon::kQuestion, IDNO},
      {MB_OK | MB_ICONEXCLAMATION, BoxButtons::kOk, BoxIcon::kExclamation, IDOK},
      {0x0002 | 0x0040, BoxButtons::kOk, BoxIcon::kNone, IDOK},  // no such buttons, no such icon
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "style 0x" << std::hex << c.style);
    sim.QueueAnswers({host::BoxAnswer::kNo});
    EXPECT_EQ(MessageBox(0, "Text", "Caption", c.style), c.answer);
    ASSERT_FALSE(sim.box_styles().empty());
    EXPECT_EQ(sim.box_styles().back().buttons, c.buttons);
    EXPECT_EQ(sim.box_styles().back().icon, c.icon);
  }
}

TEST_F(WinTest, BoxesNestInsideTimerHandlers) {
  HWND hwnd = MakeWindow(false);
  sim.SetBoxHold(500);
  sim.QueueAnswers({host::BoxAnswer::kYes, host::BoxAnswer::kNo});
  SetTimer(hwnd, 1, 200, nullptr);
  int depth = 0;
  Strings seen;
  handler = [&](HWND h, UINT msg, WPARAM, LRESULT*) {
    if (msg != WM_TIMER) return false;
    seen.push_back("tick@" + std::to_string(sim.Now()) + " depth " + std::to_string(depth));
    if (depth == 2) return true;
    if (depth == 0 && seen.size() > 1) {
      PostQuitMessage(0);
      return true;
    }
    ++depth;
    const int answer =
        MessageBox(depth == 1 ? 0 : h, "Again?", "Q", MB_YESNOCANCEL | MB_ICONQUESTION);
    --depth;
    seen.push_back("answer " + std::to_string(answer) + "@" + std::to_string(sim.Now()));
    return true;
  };
  EXPECT_EQ(RunLoop(), 0);
  // The outer box's time is up while the inner one is open: it answers as
  // soon as the inner one has closed.
  EXPECT_EQ(seen,
            Strings({"tick@200 depth 0", "tick@400 depth 1", "tick@600 depth 2", "tick@800 depth 2",
                     "answer 6@900", "answer 7@900", "tick@1000 depth 0"}));
  EXPECT_EQ(sim.boxes_opened(), 2);
  const auto boxes = sim.Calls("MessageBox");
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[0].GetText("owner"), "window");
  EXPECT_EQ(boxes[0].GetNum("answer"), IDYES);
  EXPECT_EQ(boxes[1].GetText("owner"), "none");
  EXPECT_EQ(boxes[1].GetNum("answer"), IDNO);
}

TEST_F(WinTest, BusyWaitOnTheClockEndsAcrossTheWrap) {
  sim.SetNow(0xFFFFFFFFu - 1000);
  const DWORD start = GetCurrentTime();
  EXPECT_EQ(start, sim.Now());  // the first reading does not rest
  // Bounded, so that a clock that never moves fails the test instead of hanging it.
  int readings = 0;
  while (GetCurrentTime() - start < 2000 && readings < 100000) ++readings;
  EXPECT_EQ(readings, 399);  // 5 ms rest per reading; the 400th ends the wait
  EXPECT_EQ(sim.Now(), 999u);
  EXPECT_EQ(static_cast<DWORD>(sim.Now() - start), 2000u);
  EXPECT_FALSE(sim.stalled());

  // Handling a message ends the busy wait: the next reading is immediate.
  PostMessage(0, WM_USER, 0, 0);
  MSG msg;
  ASSERT_TRUE(GetMessage(&msg, 0, 0, 0));
  EXPECT_EQ(GetCurrentTime(), 999u);
}

// Sleep moves the clock on by its time, handles nothing meanwhile (a posted
// message and a timer that fell due wait for the loop), and is no busy wait:
// the reading after it is taken at once.
TEST_F(WinTest, SleepHandlesNoMessagesAndIsNoBusyWait) {
  HWND hwnd = MakeWindow(false);
  sim.SetNow(0xFFFFFFFFu - 100);
  SetTimer(hwnd, 1, 50, nullptr);
  PostMessage(hwnd, WM_USER, 0, 0);
  const DWORD start = GetCurrentTime();
  Sleep(300);
  EXPECT_EQ(static_cast<DWORD>(GetCurrentTime() - start), 300u);
  EXPECT_EQ(sim.rests(), 1);
  EXPECT_TRUE(log.empty());
  Sleep(0);
  EXPECT_EQ(static_cast<DWORD>(GetCurrentTime() - start), 300u);

  MSG msg;
  ASSERT_TRUE(GetMessage(&msg, 0, 0, 0));
  EXPECT_EQ(msg.message, static_cast<UINT>(WM_USER));
  ASSERT_TRUE(GetMessage(&msg, 0, 0, 0));
  EXPECT_EQ(msg.message, static_cast<UINT>(WM_TIMER));
  EXPECT_EQ(msg.time, start + 300);
}

TEST_F(WinTest, TimerDueAfterTheWrapWaitsForIt) {
  HWND hwnd = MakeWindow(false);
  sim.SetNow(0xFFFFFF00u);
  SetTimer(hwnd, 1, 0x200, nullptr);  // due at 0x100, after the wrap
  MSG msg;
  ASSERT_TRUE(GetMessage(&msg, 0, 0, 0));
  EXPECT_EQ(msg.message, static_cast<UINT>(WM_TIMER));
  EXPECT_EQ(sim.Now(), 0x100u);
  EXPECT_EQ(msg.time, 0x100u);
}

struct ExitCase {
  const char* name;
  bool platform_refuses;
  bool window_refuses;
  bool ends;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const ExitCase& c, std::ostream* os) { *os << c.name; }

class ExitWindowsTest : public WinTest, public ::testing::WithParamInterface<ExitCase> {};

TEST_P(ExitWindowsTest, EndsOrIsRefused) {
  const ExitCase& c = GetParam();
  HWND hwnd = MakeWindow(false);
  sim.RefuseEndSession(c.platform_refuses);
  handler = [&](HWND, UINT msg, WPARAM, LRESULT* result) {
    if (msg != WM_QUERYENDSESSION || !c.window_refuses) return false;
    *result = FALSE;
    return true;
  };
  // Returning at all reads as a refusal to the caller.
  EXPECT_FALSE(ExitWindows(0, 0));
  EXPECT_EQ(log, Strings({"query@0"}));
  EXPECT_EQ(host::SessionEnded(), c.ends);
  EXPECT_EQ(sim.session_ended(), c.ends);
  EXPECT_EQ(sim.Calls("ExitWindows").size(), 1u);

  PostMessage(hwnd, WM_USER, 0, 0);
  MSG msg;
  EXPECT_EQ(GetMessage(&msg, 0, 0, 0), c.ends ? FALSE : TRUE);
  EXPECT_EQ(MessageBox(0, "After", "C", MB_OK), c.ends ? IDCANCEL : IDOK);
  EXPECT_EQ(sim.boxes_opened(), c.ends ? 0 : 1);
  EXPECT_EQ(sim.Calls("MessageBox").size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Cases, ExitWindowsTest,
                         ::testing::Values(ExitCase{"Ends", false, false, true},
                                           ExitCase{"AnotherProgramRefuses", true, false, false},
                                           ExitCase{"TheWindowRefuses", false, true, false}),
                         [](const auto& test_case) { return std::string(test_case.param.name); });

TEST_F(WinTest, SessionEndedFromOutsideStopsTheLoop) {
  HWND hwnd = MakeWindow(false);
  SetTimer(hwnd, 1, 200, nullptr);
  sim.At(500, [] { host::EndSessionFromOutside(); });
  handler = [](HWND, UINT msg, WPARAM, LRESULT*) { return msg == WM_TIMER; };
  EXPECT_EQ(RunLoop(), 0);
  EXPECT_EQ(log, Strings({"timer 1@200", "timer 1@400", "query@500", "end 1@500"}));
  EXPECT_TRUE(host::SessionEnded());
  EXPECT_TRUE(sim.session_ended());
}

TEST_F(WinTest, EndOfSessionInsideABoxStopsDispatching) {
  HWND hwnd = MakeWindow(false);
  sim.SetBoxHold(1000);
  SetTimer(hwnd, 1, 200, nullptr);
  sim.QueueAnswers({host::BoxAnswer::kYes});
  handler = [&](HWND, UINT msg, WPARAM, LRESULT*) {
    if (msg == WM_TIMER && sim.Now() == 400) ExitWindows(0, 0);
    return msg == WM_TIMER;
  };
  // The box still closes on the platform, but its answer no longer counts.
  EXPECT_EQ(MessageBox(hwnd, "Question", "C", MB_YESNOCANCEL), IDCANCEL);
  EXPECT_EQ(log, Strings({"timer 1@200", "timer 1@400", "query@400"}));
  EXPECT_EQ(sim.Now(), 1000u);
}

// WinExec on a file system with drive C only.
class WinExecTest : public WinTest {
 protected:
  WinExecTest() {
    dir.Write("C/GAME/RUN.EXE", "program");
    dir.Write("C/GAME/BAD.EXE", "program");
    dir.Write("C/GAME/BROKEN.EXE", "program");
    dir.MakeDir("C/GAME/SUB");
    fs = std::make_unique<dos::FileSystem>(std::map<char, std::string>{{'C', dir.Host("C")}});
    dos::Use(fs.get());
  }
  ~WinExecTest() override { dos::Use(nullptr); }

  testing_support::TempDir dir;
  std::unique_ptr<dos::FileSystem> fs;
};

TEST_F(WinExecTest, ResolutionErrorsAndStartFailuresGiveTheirCodes) {
  sim.ProductFails("bad.exe", 11);
  sim.ProductFails("BROKEN.EXE", 0);
  struct Case {
    const char* cmd;
    UINT result;
  };
  for (const Case& c :
       {Case{"C:\\GAME\\NONE.EXE", 2}, Case{"C:\\NODIR\\RUN.EXE x", 3}, Case{"C:\\GAME\\SUB", 2},
        Case{"C:\\GAME\\TOOLONGNAME.EXE", 2}, Case{"Q:\\RUN.EXE", 3}, Case{"", 2},
        Case{"C:\\GAME\\BAD.EXE", 11}, Case{"C:\\GAME\\BROKEN.EXE", 0}}) {
    SCOPED_TRACE(c.cmd);
    EXPECT_EQ(WinExec(c.cmd, SW_SHOWNORMAL), c.result);
  }
  // Only the two that resolved to a file reached the host.
  ASSERT_EQ(sim.started().size(), 2u);
  const host::TraceEvent last = sim.Calls("WinExec").back();
  EXPECT_EQ(host::ToJsonLine(last),
            "{\"t\":0,\"call\":\"WinExec\",\"cmd\":\"C:\\\\GAME\\\\BROKEN.EXE\",\"show\":1,"
            "\"result\":0}");
}

// The table of tests/winexec_search.txt, which the Win32 build runs too.
TEST_F(WinExecTest, FindsTheProgramAsWindowsDoes) {
  const std::map<std::string, std::string> places = {{"current", "C:\\GAME"},
                                                     {"windows", "C:\\WINDOWS"},
                                                     {"system", "C:\\WINDOWS\\SYSTEM"},
                                                     {"path1", "C:\\TOOLS"},
                                                     {"path2", "C:\\MORE"}};
  // "role\NAME" as the host path of the file there.
  auto host_path = [&](const std::string& at) {
    const size_t cut = at.find('\\');
    std::string path = places.at(at.substr(0, cut)).substr(3) + at.substr(cut);
    for (char& c : path) c = c == '\\' ? '/' : c;
    return dir.Host("C/" + path);
  };
  std::ifstream table(std::string(RUNWAY_SOURCE_DIR) + "/tests/winexec_search.txt");
  ASSERT_TRUE(table) << "tests/winexec_search.txt";
  host::SetDosPath("C:\\TOOLS;C:\\MORE");
  dos::ChDir("C:\\GAME");
  int cases = 0;
  for (std::string line; std::getline(table, line);) {
    if (line.rfind("file ", 0) == 0) {
      const std::string file = host_path(line.substr(5));
      std::filesystem::create_directories(std::filesystem::path(file).parent_path());
      std::ofstream(file) << "program";
      continue;
    }
    if (line.rfind("case ", 0) != 0) continue;
    const size_t arrow = line.find(" -> ");
    std::string command = line.substr(5, arrow - 5);
    const std::string expected = line.substr(arrow + 4);
    for (const auto& [role, place] : places) {
      const std::string mark = "{" + role + "}";
      if (const size_t at = command.find(mark); at != std::string::npos) {
        command.replace(at, mark.size(), place);
      }
    }
    SCOPED_TRACE(command + " -> " + expected);
    ++cases;
    const size_t started = sim.started().size();
    const UINT result = WinExec(command.c_str(), SW_SHOWNORMAL);
    if (std::isdigit(static_cast<unsigned char>(expected[0]))) {
      EXPECT_EQ(result, static_cast<UINT>(std::stoi(expected)));
      EXPECT_EQ(sim.started().size(), started);
      continue;
    }
    EXPECT_GE(result, 33u);
    ASSERT_EQ(sim.started().size(), started + 1);
    EXPECT_EQ(sim.started().back().host_program, host_path(expected));
  }
  host::SetDosPath("");
  EXPECT_GT(cases, 0);
}

TEST_F(WinExecTest, StartedProgramsGetFreshHandlesAndAreWatched) {
  sim.ProductLives("RUN.EXE", 1000);
  dos::ChDir("C:\\GAME");
  const UINT first = WinExec("c:\\game\\run.exe  -g VGA  -s ", SW_SHOWNORMAL);
  EXPECT_EQ(first, 33u);
  ASSERT_EQ(sim.started().size(), 1u);
  const auto& started = sim.started()[0];
  EXPECT_EQ(started.dos_program, "c:\\game\\run.exe");
  EXPECT_EQ(started.args, Strings({"-g", "VGA", "-s"}));
  EXPECT_EQ(started.host_program, dir.Host("C/GAME/RUN.EXE"));
  EXPECT_EQ(started.cwd, dir.Host("C/GAME"));

  sim.Rest(500);
  EXPECT_EQ(WinExec("RUN.EXE", SW_SHOWNORMAL), 34u);  // relative to the current directory
  EXPECT_EQ(WinExec("C:\\GAME\\NONE.EXE", SW_SHOWNORMAL), 2u);
  EXPECT_EQ(WinExec("RUN.EXE", SW_SHOWNORMAL), 35u);  // a failure uses up no handle

  EXPECT_EQ(GetInstanceData(33, 84, 1), 1);
  sim.Rest(500);  // the first has lived its 1000 ms
  EXPECT_EQ(GetInstanceData(33, 84, 1), 0);
  EXPECT_EQ(GetInstanceData(34, 84, 1), 1);
  EXPECT_EQ(GetInstanceData(36, 84, 1), 0);  // never handed out
  const host::TraceEvent probe = sim.Calls("GetInstanceData").at(0);
  EXPECT_EQ(host::ToJsonLine(probe),
            "{\"t\":500,\"call\":\"GetInstanceData\",\"instance\":33,\"offset\":84,\"count\":1,"
            "\"result\":1}");
}

}  // namespace
