// The toolkit primitives of backend/Application.h, Controls.h, Timer.h and
// Boxes.h, as a backend must keep them: one toolkit started for the whole
// program, windows and controls that hold what they are given, timers that
// tick from the loop, and a box that the loop's end ends.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "backend/Application.h"
#include "backend/Boxes.h"
#include "backend/Controls.h"
#include "backend/Timer.h"

namespace {

int gEscaped = 0;
void Escaped() { ++gEscaped; }

class Toolkit : public ::testing::Environment {
public:
    void SetUp() override {
        static char name[] = "contract_tests";
        static char* argv[] = {name, nullptr};
        int argc = 1;
        std::string why;
        ASSERT_TRUE(uisvc::StartToolkit(argc, argv, {.ErrorEscaped = Escaped}, &why)) << why;
    }
};
::testing::Environment* const kToolkit = ::testing::AddGlobalTestEnvironment(new Toolkit);

using Clock = std::chrono::steady_clock;
long long MsSince(Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

// Runs the loop until `done` says so or a 10 s guard timer ends it; then
// `done` must hold.
void RunUntil(const std::function<bool()>& done) {
    uisvc::Timer* poll = uisvc::NewTimer([&] {
        if (done()) uisvc::QuitMessageLoop();
    });
    bool timedOut = false;
    uisvc::Timer* guard = uisvc::NewTimer([&] {
        timedOut = true;
        uisvc::QuitMessageLoop();
    });
    ASSERT_TRUE(uisvc::StartTimer(poll, 10));
    ASSERT_TRUE(uisvc::StartTimer(guard, 10000));
    uisvc::RunMessageLoop();
    uisvc::FreeTimer(poll);
    uisvc::FreeTimer(guard);
    EXPECT_TRUE(done()) << (timedOut ? "the loop never got there in 10 s" : "the loop ended before");
}

// Frees a window and its controls at the end of a scope.
struct Scene {
    uisvc::Window* window = uisvc::NewWindow({});
    std::vector<uisvc::Control*> controls;
    uisvc::Control* Add(uisvc::Control* c) {
        EXPECT_NE(c, nullptr);
        controls.push_back(c);
        return c;
    }
    ~Scene() {
        for (uisvc::Control* c : controls) uisvc::FreeControl(c);
        uisvc::FreeWindow(window);
    }
};

TEST(UiContract, TimerTicksFromTheLoopUntilStopped) {
    int ticks = 0;
    uisvc::Timer* t = nullptr;
    t = uisvc::NewTimer([&] {
        if (++ticks == 3) uisvc::StopTimer(t);
    });
    ASSERT_TRUE(uisvc::StartTimer(t, 20));
    EXPECT_EQ(ticks, 0);  // never from StartTimer itself
    RunUntil([&] { return ticks >= 3; });
    // Stopped from its own tick: no tick after, none still waiting.
    int late = ticks;
    uisvc::Timer* wait = uisvc::NewTimer([&] { uisvc::QuitMessageLoop(); });
    ASSERT_TRUE(uisvc::StartTimer(wait, 100));
    uisvc::RunMessageLoop();
    EXPECT_EQ(ticks, late);
    uisvc::FreeTimer(wait);
    uisvc::FreeTimer(t);
}

// A restart counts the new interval from the restart: the tick that the
// old count had made due never comes.
TEST(UiContract, RestartDropsTheTickThatWasDue) {
    int ticks = 0;
    long long firstAfter = -1;
    Clock::time_point restarted;
    uisvc::Timer* t = uisvc::NewTimer([&] {
        if (++ticks == 1) firstAfter = MsSince(restarted);
    });
    ASSERT_TRUE(uisvc::StartTimer(t, 20));
    std::this_thread::sleep_for(std::chrono::milliseconds(60));  // its tick is due
    restarted = Clock::now();
    ASSERT_TRUE(uisvc::StartTimer(t, 300));
    RunUntil([&] { return ticks >= 1; });
    uisvc::FreeTimer(t);
    EXPECT_GE(firstAfter, 200) << "a tick came before the new interval";
}

// A tick stopped or restarted while it waits to be handled never comes: of
// two timers due at once, the first to tick stops the other, or restarts
// it with a long interval.
TEST(UiContract, StopOrRestartDropsATickThatWaits) {
    struct Row {
        const char* name;
        bool restart;
    } rows[] = {
        {"stopped", false},
        {"restarted", true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        int ticks = 0;
        long long againAfter = -1;
        Clock::time_point restarted;
        uisvc::Timer* timers[2] = {};
        for (int i = 0; i < 2; ++i)
            timers[i] = uisvc::NewTimer([&, i] {
                if (++ticks > 1) {
                    againAfter = MsSince(restarted);
                    uisvc::StopTimer(timers[i]);
                    return;
                }
                uisvc::StopTimer(timers[i]);
                restarted = Clock::now();
                if (r.restart)
                    uisvc::StartTimer(timers[1 - i], 300);
                else
                    uisvc::StopTimer(timers[1 - i]);
            });
        ASSERT_TRUE(uisvc::StartTimer(timers[0], 1));
        ASSERT_TRUE(uisvc::StartTimer(timers[1], 1));
        std::this_thread::sleep_for(std::chrono::milliseconds(30));  // both due before the loop runs
        bool waited = false;
        uisvc::Timer* wait = uisvc::NewTimer([&] { waited = true; });
        ASSERT_TRUE(uisvc::StartTimer(wait, r.restart ? 500 : 200));
        RunUntil([&] { return waited && ticks >= (r.restart ? 2 : 1); });
        EXPECT_EQ(ticks, r.restart ? 2 : 1);
        if (r.restart) {
            EXPECT_GE(againAfter, 200) << "the restarted timer's waiting tick came";
        }
        uisvc::FreeTimer(wait);
        uisvc::FreeTimer(timers[0]);
        uisvc::FreeTimer(timers[1]);
    }
}

// One tick per expiry, and one tick for all the expiries that came while
// the program was busy (a tick that held the thread, a long job calling
// KeepAlive): never a burst of the ticks it missed. Counted over a span
// of the loop, ticks are at most the expiries in it and the one that
// waited; a slow machine only makes them fewer.
TEST(UiContract, OneTickPerExpiryAndOneForSeveral) {
    constexpr unsigned kInterval = 50;
    struct Row {
        const char* name;
        int busyMs;  // the first tick holds the thread this long
        bool keepAlive;
    } rows[] = {
        {"the loop free", 0, false},
        {"a tick holding the thread for 10 intervals", 500, false},
        {"a tick calling KeepAlive for 10 intervals", 500, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        int ticks = 0, inSpan = 0;
        bool over = false;
        Clock::time_point spanStart;
        long long spanMs = 0;
        uisvc::Timer* end = nullptr;
        end = uisvc::NewTimer([&] {
            uisvc::StopTimer(end);
            spanMs = MsSince(spanStart);
            over = true;
        });
        uisvc::Timer* t = uisvc::NewTimer([&] {
            if (++ticks > 1) {
                if (!over) ++inSpan;
                return;
            }
            const Clock::time_point busy = Clock::now();
            while (MsSince(busy) < r.busyMs) {
                if (r.keepAlive) uisvc::KeepAlive();
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            spanStart = Clock::now();
            uisvc::StartTimer(end, 400);
        });
        ASSERT_TRUE(uisvc::StartTimer(t, kInterval));
        RunUntil([&] { return over; });
        uisvc::FreeTimer(t);
        uisvc::FreeTimer(end);
        EXPECT_GE(inSpan, 1) << "no tick after the first";
        EXPECT_LE(inSpan, spanMs / kInterval + 2) << "ticks in " << spanMs << " ms";
    }
}

// KeepAlive serves what keeps a busy program answering and nothing that
// would run the program's own code: a tick that fell due waits for the loop.
TEST(UiContract, KeepAliveRunsNoTickThatTheLoopWouldRun) {
    int ticks = 0;
    uisvc::Timer* t = uisvc::NewTimer([&] { ++ticks; });
    ASSERT_TRUE(uisvc::StartTimer(t, 1));
    Scene s;
    uisvc::ShowWindowActive(s.window);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));  // the tick falls due
    for (int i = 0; i < 5; ++i) uisvc::KeepAlive();
    EXPECT_EQ(ticks, 0);
    RunUntil([&] { return ticks > 0; });  // the loop runs it
    uisvc::FreeTimer(t);
    uisvc::HideWindow(s.window);
}

TEST(UiContract, ErrorLeavingACallbackIsReportedAndTheLoopGoesOn) {
    const int before = gEscaped;
    bool raised = false;
    uisvc::Timer* t = nullptr;
    t = uisvc::NewTimer([&] {
        uisvc::StopTimer(t);
        raised = true;
        throw std::runtime_error("from a tick");
    });
    ASSERT_TRUE(uisvc::StartTimer(t, 10));
    RunUntil([&] { return raised; });
    EXPECT_EQ(gEscaped, before + 1);
    uisvc::FreeTimer(t);
}

TEST(UiContract, QuitBeforeTheLoopDoesNotEndALaterLoop) {
    uisvc::QuitMessageLoop();
    int ticks = 0;
    uisvc::Timer* t = uisvc::NewTimer([&] {
        if (++ticks == 2) uisvc::QuitMessageLoop();
    });
    ASSERT_TRUE(uisvc::StartTimer(t, 10));
    uisvc::RunMessageLoop();
    EXPECT_EQ(ticks, 2);
    uisvc::FreeTimer(t);
}

TEST(UiContract, ControlsHoldTheirTextAndBounds) {
    Scene s;
    ASSERT_NE(s.window, nullptr);
    uisvc::FontStyle font{u"MS Sans Serif", 11};
    uisvc::SetWindowFont(s.window, font);
    struct Row {
        const char* name;
        uisvc::Control* control;
        std::u16string text;
    } rows[] = {
        {"label", s.Add(uisvc::NewLabel(s.window)), u"Output File Path"},
        {"edit box", s.Add(uisvc::NewEdit(s.window)), u"C:\\Donn\u00e9es\\\u041e\u0442\u0447\u0451\u0442.txt"},
        {"button", s.Add(uisvc::NewButton(s.window, [] {})), u"Test"},
        {"control on no window", s.Add(uisvc::NewEdit(nullptr)), u"\u6574\u7406"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        uisvc::SetControlText(r.control, r.text);
        EXPECT_EQ(uisvc::ControlText(r.control), r.text);
        uisvc::SetControlBounds(r.control, {6, 16, 483, 21});
        const uisvc::Bounds b = uisvc::ControlBounds(r.control);
        EXPECT_EQ(b.Left, 6);
        EXPECT_EQ(b.Top, 16);
        EXPECT_EQ(b.Width, 483);
        EXPECT_EQ(b.Height, 21);
    }
    EXPECT_GT(uisvc::FontLineHeight(font), 0);
}

// The list box keeps no copy: it asks the row source, and only for rows
// that exist.
struct Rows {
    std::size_t count = 0;
    mutable std::size_t asked = 0;
    mutable bool outOfRange = false;
    static std::size_t Count(const void* c) noexcept { return static_cast<const Rows*>(c)->count; }
    static std::u16string Text(const void* c, std::size_t i) noexcept {
        const auto* r = static_cast<const Rows*>(c);
        ++r->asked;
        if (i >= r->count) r->outOfRange = true;
        return u"row";
    }
};

TEST(UiContract, ListBoxAsksTheRowSourceOnly) {
    Scene s;
    Rows rows;
    rows.count = 1000000;
    uisvc::Control* list = s.Add(uisvc::NewListBox(s.window, {&rows, Rows::Count, Rows::Text}));
    uisvc::SetControlBounds(list, {8, 89, 487, 207});
    uisvc::SetListRowHeight(list, 13);
    uisvc::ListRowsChanging(list);
    rows.count = 3;
    uisvc::ListRowsChanged(list);
    uisvc::SetWindowOuterSize(s.window, 524, 355);
    uisvc::ShowWindowActive(s.window);
    bool shown = false;
    uisvc::Timer* t = uisvc::NewTimer([&] { shown = true; });
    ASSERT_TRUE(uisvc::StartTimer(t, 100));
    RunUntil([&] { return shown && rows.asked > 0; });
    uisvc::FreeTimer(t);
    EXPECT_GT(rows.asked, 0u) << "the rows in sight were never asked for";
    EXPECT_FALSE(rows.outOfRange);
    uisvc::HideWindow(s.window);
}

// A box waits for its answer (here: the loop told to end meanwhile) and
// the program's messages go on meanwhile: ticks keep coming. With a screen
// or without one (the core shows no box then, but the box must wait the
// same way, so this row runs everywhere).
TEST(UiContract, BoxWaitsUntilTheLoopIsToldToEnd) {
    bool quitAsked = false, returned = false, returnedAfterQuit = false, open = false;
    int ticksWhileOpen = 0;
    uisvc::Timer* quit = uisvc::NewTimer([&] {
        quitAsked = true;
        uisvc::QuitMessageLoop();
    });
    uisvc::Timer* ticker = uisvc::NewTimer([&] { ticksWhileOpen += open ? 1 : 0; });
    uisvc::Timer* show = nullptr;
    show = uisvc::NewTimer([&] {
        uisvc::StopTimer(show);
        ASSERT_TRUE(uisvc::StartTimer(quit, 300));
        ASSERT_TRUE(uisvc::StartTimer(ticker, 20));
        open = true;
        uisvc::ShowBox(u"Caption", u"Text", uisvc::BoxIcon::Stop, uisvc::BoxOwner::Task);
        open = false;
        returned = true;
        returnedAfterQuit = quitAsked;
    });
    ASSERT_TRUE(uisvc::StartTimer(show, 10));
    uisvc::RunMessageLoop();
    EXPECT_TRUE(returned);
    EXPECT_TRUE(returnedAfterQuit) << "the box returned before it was answered";
    EXPECT_GT(ticksWhileOpen, 0) << "no tick came while the box was open";
    uisvc::FreeTimer(show);
    uisvc::FreeTimer(ticker);
    uisvc::FreeTimer(quit);
}

// Tab visits every control of the chain in its order, whatever order they
// were made in, passes over labels, and goes round from the last to the
// first; Shift+Tab goes back the same way.
TEST(UiContract, TabVisitsTheChainInOrderAndGoesRound) {
    Rows rows;
    rows.count = 3;
    Scene s;
    ASSERT_NE(s.window, nullptr);
    uisvc::Control* button = s.Add(uisvc::NewButton(s.window, [] {}));
    uisvc::Control* list = s.Add(uisvc::NewListBox(s.window, {&rows, Rows::Count, Rows::Text}));
    uisvc::Control* second = s.Add(uisvc::NewEdit(s.window));
    uisvc::Control* label = s.Add(uisvc::NewLabel(s.window));
    uisvc::Control* first = s.Add(uisvc::NewEdit(s.window));
    int top = 8;
    for (uisvc::Control* c : s.controls) {
        uisvc::SetControlBounds(c, {8, top, 120, 24});
        top += 32;
    }
    uisvc::SetControlText(label, u"Input File Path");
    uisvc::Control* const chain[] = {first, second, list, button};
    uisvc::SetTabChain(chain);
    uisvc::SetLabelFor(label, second);
    uisvc::ShowWindowActive(s.window);
    uisvc::KeepAlive();
    const char* names[] = {"the first edit box", "the second edit box", "the list box", "the button"};
    auto focused = [&] {
        std::string which;
        for (std::size_t i = 0; i < std::size(chain); ++i)
            if (uisvc::HasFocus(chain[i])) which += std::string(which.empty() ? "" : " and ") + names[i];
        return which.empty() ? std::string("none of the chain") : which;
    };
    uisvc::FocusControl(first);
    ASSERT_EQ(focused(), names[0]);
    struct Row {
        const char* name;
        bool back;
        std::size_t then;  // index into chain
    } presses[] = {
        {"Tab to the second", false, 1},
        {"Tab over the label to the list box", false, 2},
        {"Tab to the last", false, 3},
        {"Tab from the last goes round to the first", false, 0},
        {"Shift+Tab from the first goes round to the last", true, 3},
        {"Shift+Tab back to the list box", true, 2},
    };
    for (const Row& r : presses) {
        SCOPED_TRACE(r.name);
        uisvc::PressTab(s.window, r.back);
        uisvc::KeepAlive();
        EXPECT_EQ(focused(), names[r.then]);
    }
    EXPECT_FALSE(uisvc::HasFocus(label));
    uisvc::HideWindow(s.window);
}

TEST(UiContract, CapabilitiesAreWhatTheBackendDoes) {
    const uisvc::UiCapabilities caps = uisvc::Capabilities();
    if (!caps.StartupShowCommand) {
        EXPECT_EQ(uisvc::StartupShowCommand(), uisvc::ShowCommand::Default);
    }
    Scene s;
    uisvc::ShowWindowMinimized(s.window);
    EXPECT_TRUE(uisvc::WindowShown(s.window));
    uisvc::HideWindow(s.window);
    EXPECT_FALSE(uisvc::WindowShown(s.window));
}

}  // namespace
