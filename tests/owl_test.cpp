// The OWL-style framework on the simulated platform: the run sequence, class
// registration, the close request, and a window object released while its
// constructor runs.
#include "host/owl.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/platform.h"
#include "host/session.h"
#include "host/sim/sim_platform.h"
#include "host/win.h"

namespace {

using Strings = std::vector<std::string>;

// What the test windows and applications did, shared by every object of a test.
struct Record {
  int destroyed = 0;
  int paints = 0;
  int ticks = 0;
  int app_can_close = 0;
  int window_can_close = 0;
  int init_application = 0;
  bool create_reached_object = false;
};
Record* g_record = nullptr;

struct Behaviour {
  bool close_in_constructor = false;
  bool exit_windows_in_constructor = false;
  bool close_on_first_paint = false;
  bool close_on_create = false;
  int refuse_close = 0;  // number of close requests to refuse first
  UINT tick_ms = 0;      // a timer started by the first paint
  int close_on_tick = 0;
  int status_at_close = 0;  // set as the application's status just before closing
  LPCSTR class_name = "TestWin";
};

class TTestWindow : public TWindow {
 public:
  TTestWindow(LPCSTR title, const Behaviour& behaviour)
      : TWindow(nullptr, title), behaviour_(behaviour) {
    Attr.Style = WS_MINIMIZE | WS_SYSMENU;
    Attr.X = 70;
    Attr.Y = 200;
    Attr.W = 500;
    Attr.H = 60;
    if (behaviour_.close_in_constructor) {
      CloseWindow();
      // A fatal condition at start-up goes on to end Windows; this object
      // is released and must not be touched any more.
      if (behaviour.exit_windows_in_constructor) ExitWindows(0, 0);
      return;
    }
  }
  ~TTestWindow() override { ++g_record->destroyed; }

  LPCSTR WindowClassName() override { return behaviour_.class_name; }
  BOOL CanClose() override {
    ++g_record->window_can_close;
    if (behaviour_.refuse_close > 0) {
      --behaviour_.refuse_close;
      return FALSE;
    }
    return TRUE;
  }
  void PaintStatus(HDC dc, PAINTSTRUCT& ps) override {
    ++g_record->paints;
    DrawText(dc, "status", -1, &ps.rcPaint, DT_SINGLELINE);
    if (g_record->paints != 1) return;
    if (behaviour_.tick_ms != 0) SetTimer(HWindow, 1, behaviour_.tick_ms, nullptr);
    // Deletes this object inside the paint: the framework must end the
    // paint without it.
    if (behaviour_.close_on_first_paint) CloseWindow();
  }

  void OnTimer(RTMessage) {
    if (++g_record->ticks != behaviour_.close_on_tick) return;
    GetApplication()->Status = behaviour_.status_at_close;
    CloseWindow();
  }
  void OnCreate(RTMessage msg) {
    g_record->create_reached_object = HWindow == msg.Receiver && HWindow != 0;
    DefWndProc(msg);
    // Deletes this object before CreateWindow has returned its handle.
    if (behaviour_.close_on_create) CloseWindow();
  }

 protected:
  const TResponseEntry* ResponseTable() const override {
    static const TResponseEntry table[] = {
        {WM_TIMER, static_cast<TResponse>(&TTestWindow::OnTimer)},
        {WM_CREATE, static_cast<TResponse>(&TTestWindow::OnCreate)},
        {0, nullptr},
    };
    return table;
  }

 private:
  Behaviour behaviour_;
};

class TTestApp : public TApplication {
 public:
  TTestApp(HINSTANCE prev_instance, const Behaviour& behaviour, bool makes_window = true)
      : TApplication("Test Application", 1, prev_instance, "D:\\DEMO C", SW_SHOWNORMAL),
        behaviour_(behaviour),
        makes_window_(makes_window) {}

  void InitApplication() override { ++g_record->init_application; }
  void CreateMainWindow() override {
    if (makes_window_) MainWindow = new TTestWindow("Test Window", behaviour_);
  }
  BOOL CanClose() override {
    ++g_record->app_can_close;
    return TApplication::CanClose();
  }

 private:
  Behaviour behaviour_;
  bool makes_window_;
};

class OwlTest : public ::testing::Test {
 protected:
  OwlTest() {
    g_record = &record;
    host::StartWindows(sim, "C:\\WINDOWS");
  }
  ~OwlTest() override { g_record = nullptr; }

  Strings CallNames() const {
    Strings names;
    for (const host::TraceEvent& event : sim.events()) names.push_back(event.call);
    return names;
  }

  host::sim::SimPlatform sim;
  Record record;
};

TEST_F(OwlTest, RunCreatesShowsAndPaintsUntilTheMainWindowCloses) {
  Behaviour behaviour;
  behaviour.close_on_first_paint = true;
  {
    TTestApp app(0, behaviour);
    EXPECT_STREQ(app.lpCmdLine, "D:\\DEMO C");
    app.Run();
    EXPECT_EQ(app.Status, 0);
    EXPECT_EQ(app.MainWindow, nullptr);
    EXPECT_FALSE(app.EndedDuringConstruction);
    // The close request deleted the object; the application did not.
    EXPECT_EQ(record.destroyed, 1);
  }
  EXPECT_EQ(record.destroyed, 1);
  EXPECT_EQ(record.init_application, 1);
  EXPECT_TRUE(record.create_reached_object);
  EXPECT_EQ(record.app_can_close, 1);
  EXPECT_FALSE(sim.stalled());
  EXPECT_EQ(CallNames(), Strings({"RegisterClass", "CreateWindow", "DrawText"}));
  EXPECT_EQ(host::ToJsonLine(sim.Calls("CreateWindow").at(0)),
            "{\"t\":0,\"call\":\"CreateWindow\",\"class\":\"TestWin\",\"title\":\"Test "
            "Window\",\"style\":537395200,\"x\":70,\"y\":200,\"w\":500,\"h\":60}");
  // Shown: the first paint covers the whole client area.
  EXPECT_EQ(host::ToJsonLine(sim.Calls("DrawText").at(0)),
            "{\"t\":0,\"call\":\"DrawText\",\"text\":\"status\",\"rect\":[0,0,500,60],"
            "\"flags\":32}");
}

TEST_F(OwlTest, ClassComesFromTheHooksWithTheBaseAttributes) {
  Behaviour behaviour;
  behaviour.close_on_first_paint = true;
  TTestApp app(0, behaviour);
  app.Run();
  WNDCLASS wc{};
  ASSERT_TRUE(GetClassInfo(1, "TESTWIN", &wc));
  EXPECT_EQ(wc.style, static_cast<UINT>(CS_HREDRAW | CS_VREDRAW));
  EXPECT_EQ(wc.lpfnWndProc, &TWindowsObject::StdWndProc);
  EXPECT_EQ(wc.cbClsExtra, 0);
  EXPECT_EQ(wc.cbWndExtra, 0);
  EXPECT_EQ(wc.hInstance, 1);
  EXPECT_EQ(wc.hIcon, 0);
  EXPECT_EQ(wc.hCursor, LoadCursor(0, IDC_ARROW));
  EXPECT_EQ(wc.hbrBackground, COLOR_WINDOW + 1);
  EXPECT_EQ(wc.lpszMenuName, nullptr);
}

TEST_F(OwlTest, SecondInstanceSkipsFirstInstanceInitAndFindsTheClass) {
  Behaviour behaviour;
  behaviour.close_on_first_paint = true;
  {
    TTestApp first(0, behaviour);
    first.Run();
  }
  {
    TTestApp second(1, behaviour);
    second.Run();
    EXPECT_EQ(second.Status, 0);
  }
  EXPECT_EQ(record.init_application, 1);
  EXPECT_EQ(record.destroyed, 2);
  EXPECT_EQ(sim.Calls("RegisterClass").size(), 1u);
  EXPECT_EQ(sim.Calls("CreateWindow").size(), 2u);
}

TEST_F(OwlTest, NoMainWindowIsStatusMinusThreeWithAnErrorBox) {
  struct Case {
    const char* name;
    bool makes_window;
    LPCSTR class_name;  // "" cannot be registered
    int destroyed;
  };
  for (const Case& c :
       {Case{"no object", false, "TestWin", 0}, Case{"creation fails", true, "", 1}}) {
    SCOPED_TRACE(c.name);
    host::sim::SimPlatform fresh;
    host::StartWindows(fresh, "C:\\WINDOWS");
    record = Record{};
    Behaviour behaviour;
    behaviour.class_name = c.class_name;
    {
      TTestApp app(0, behaviour, c.makes_window);
      app.Run();
      EXPECT_EQ(app.Status, EM_INVALIDMAINWINDOW);
    }
    EXPECT_EQ(record.destroyed, c.destroyed);
    EXPECT_EQ(record.paints, 0);
    EXPECT_FALSE(fresh.stalled());  // no message loop ran
    const auto boxes = fresh.Calls("MessageBox");
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].GetText("owner"), "none");
    EXPECT_EQ(boxes[0].GetText("caption"), "Test Application");
    EXPECT_EQ(boxes[0].GetNum("style"), MB_ICONEXCLAMATION);
    EXPECT_NE(boxes[0].GetText("text").find("-3"), std::string::npos);
    host::StartWindows(sim, "C:\\WINDOWS");
  }
}

TEST_F(OwlTest, WindowReleasedInItsConstructorIsNeverCreated) {
  Behaviour behaviour;
  behaviour.close_in_constructor = true;
  behaviour.exit_windows_in_constructor = true;
  {
    TTestApp app(0, behaviour);
    app.Run();
    EXPECT_EQ(record.destroyed, 1);  // deleted by the framework, before the loop
    EXPECT_TRUE(app.EndedDuringConstruction);
    EXPECT_EQ(app.MainWindow, nullptr);
    EXPECT_EQ(app.Status, 0);
  }
  EXPECT_EQ(record.destroyed, 1);
  // The object answered for itself: it was not the main window yet.
  EXPECT_EQ(record.app_can_close, 0);
  EXPECT_EQ(record.window_can_close, 1);
  EXPECT_EQ(CallNames(), Strings({"ExitWindows"}));
  EXPECT_TRUE(sim.session_ended());
  EXPECT_FALSE(sim.stalled());
}

TEST_F(OwlTest, WindowClosedByItsCreateResponseIsNoMainWindow) {
  Behaviour behaviour;
  behaviour.close_on_create = true;
  {
    TTestApp app(0, behaviour);
    app.Run();
    EXPECT_EQ(app.Status, EM_INVALIDMAINWINDOW);
    EXPECT_EQ(app.MainWindow, nullptr);
    EXPECT_EQ(record.destroyed, 1);
  }
  EXPECT_EQ(record.destroyed, 1);
  EXPECT_EQ(record.paints, 0);
  EXPECT_EQ(sim.Calls("MessageBox").size(), 1u);
  EXPECT_FALSE(sim.stalled());
}

TEST_F(OwlTest, CloseRequestOfTheMainWindowEndsTheLoop) {
  struct Case {
    const char* name;
    UINT message;
    WPARAM wparam;
  };
  for (const Case& c :
       {Case{"WM_CLOSE", WM_CLOSE, 0}, Case{"system menu", WM_SYSCOMMAND, SC_CLOSE}}) {
    SCOPED_TRACE(c.name);
    host::sim::SimPlatform fresh;
    host::StartWindows(fresh, "C:\\WINDOWS");
    record = Record{};
    Behaviour behaviour;
    behaviour.refuse_close = 1;
    TTestApp app(0, behaviour);
    HWND hwnd = 0;
    // The first request is refused and the window stays; the second closes it.
    fresh.At(100, [&] {
      hwnd = app.MainWindow->HWindow;
      PostMessage(hwnd, c.message, c.wparam, 0);
    });
    fresh.At(200, [&] { PostMessage(hwnd, c.message, c.wparam, 0); });
    app.Run();
    EXPECT_EQ(app.Status, 0);
    EXPECT_EQ(record.app_can_close, 2);
    EXPECT_EQ(record.window_can_close, 2);
    EXPECT_EQ(record.destroyed, 1);
    EXPECT_EQ(app.MainWindow, nullptr);
    EXPECT_FALSE(IsWindow(hwnd));
    EXPECT_EQ(fresh.Now(), 200u);
    EXPECT_FALSE(fresh.stalled());
  }
  host::StartWindows(sim, "C:\\WINDOWS");
}

TEST_F(OwlTest, TimerResponseThatClosesTheWindowEndsTheRunWithTheStatus) {
  Behaviour behaviour;
  behaviour.tick_ms = 200;
  behaviour.close_on_tick = 3;
  behaviour.status_at_close = 5;
  TTestApp app(0, behaviour);
  app.Run();
  // The quit message carried the status through the message loop.
  EXPECT_EQ(app.Status, 5);
  EXPECT_EQ(record.ticks, 3);
  EXPECT_EQ(record.destroyed, 1);
  EXPECT_EQ(sim.Now(), 600u);
  EXPECT_FALSE(sim.stalled());
}

// A child object that answers the close request as it is told.
class TChildWindow : public TWindow {
 public:
  TChildWindow(TWindowsObject* parent, BOOL agrees) : TWindow(parent, "child"), agrees_(agrees) {}
  ~TChildWindow() override { ++g_record->destroyed; }
  BOOL CanClose() override {
    ++g_record->window_can_close;
    return agrees_;
  }

 private:
  BOOL agrees_;
};

TEST_F(OwlTest, WindowAgreesToCloseWhenEveryChildAgrees) {
  TTestApp app(0, Behaviour{});
  TWindow* parent = new TWindow(nullptr, "parent");
  new TChildWindow(parent, TRUE);
  TWindowsObject* refusing = new TChildWindow(parent, FALSE);
  EXPECT_FALSE(parent->CanClose());
  EXPECT_EQ(record.window_can_close, 2);
  delete refusing;
  EXPECT_TRUE(parent->CanClose());
  EXPECT_EQ(record.window_can_close, 3);
  // The parent owns the child that is left.
  delete parent;
  EXPECT_EQ(record.destroyed, 2);
}

TEST_F(OwlTest, EndOfSessionFromOutsideGetsTheCloseAnswerWithoutClosing) {
  Behaviour behaviour;
  sim.At(300, [] { host::EndSessionFromOutside(); });
  {
    TTestApp app(0, behaviour);
    app.Run();
    EXPECT_TRUE(host::SessionEnded());
    // Asked, agreed, but not closed: the application still holds it.
    EXPECT_EQ(record.app_can_close, 1);
    EXPECT_EQ(record.destroyed, 0);
    ASSERT_NE(app.MainWindow, nullptr);
  }
  EXPECT_EQ(record.destroyed, 1);
}

TEST_F(OwlTest, RefusedEndOfSessionKeepsTheRunGoing) {
  Behaviour behaviour;
  behaviour.refuse_close = 1;
  behaviour.tick_ms = 100;
  behaviour.close_on_tick = 5;
  sim.At(250, [] { EXPECT_FALSE(ExitWindows(0, 0)); });
  TTestApp app(0, behaviour);
  app.Run();
  EXPECT_FALSE(host::SessionEnded());
  EXPECT_FALSE(sim.session_ended());
  EXPECT_EQ(record.ticks, 5);
  EXPECT_EQ(record.destroyed, 1);
}

}  // namespace
