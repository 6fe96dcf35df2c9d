// Error boxes, the application title and the last-chance exit paths.
#include <QAbstractButton>
#include <QApplication>
#include <QCloseEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>

#include "Forms.h"
#include "Quillob.h"
#include "ScrubOps.h"
#include "System.h"
#include "../platform/qt/Backend.h"

namespace {

// The defaults stand for no box at all. In a row whose text is empty, only the icon and the button
// count prove that a box came up.
struct BoxSeen {
    QString caption, text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    int buttons = 0;
};

// Answers the next box with OK once it is up, noting what it showed.
void AnswerNextBox(BoxSeen* seen) {
    // Must be called before the code that opens the box, since that code waits for the answer and
    // only a timer can still act then. The timer lives on the heap to outlast this function, and
    // seen has to stay valid until the box is answered.
    auto* poll = new QTimer;
    QObject::connect(poll, &QTimer::timeout, [=] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        // No box yet: the next tick looks again.
        if (!box) return;
        seen->caption = box->windowTitle();
        seen->text = box->text();
        seen->icon = box->icon();
        seen->buttons = static_cast<int>(box->buttons().size());
        box->button(QMessageBox::Ok)->click();
        // Deleted later because this runs inside the timer's own signal.
        poll->deleteLater();
    });
    poll->start(5);
}

// Boxes on the screen, though the offscreen platform has none to see.
struct RealBoxes : ::testing::Test {
    void SetUp() override { qtbackend::ScreenVisibleProbe = [] { return true; }; }
    // The probe is shared by the whole process, so later tests must find the old one.
    void TearDown() override { qtbackend::ScreenVisibleProbe = saved; }
    // Initialized when the fixture is built, before SetUp replaces the probe, so it holds the
    // original.
    decltype(qtbackend::ScreenVisibleProbe) saved = qtbackend::ScreenVisibleProbe;
};

// The rows fit a comparison of the last byte with the dot, 0x2E. Space (0x20), quote (0x22),
// parenthesis (0x29) and the dot itself add nothing, while the slash (0x2F), digits, colon and
// letters get a full stop, even where it reads oddly, as in "reason:.". An empty message stays
// empty.
TEST_F(RealBoxes, ApplicationErrorBoxAppendsAFullStopByTheLastByte) {
    struct Row {
        const char* name;
        std::string message, shown;
    };
    const Row rows[] = {
        {"closing parenthesis", "failed (x)", "failed (x)"},
        {"full stop", "failed.", "failed."},
        {"letter", "failed", "failed."},
        {"digit", "code 5", "code 5."},
        {"colon", "reason:", "reason:."},
        {"slash", "/tmp/", "/tmp/."},
        {"space", "trailing ", "trailing "},
        {"double quote", "file \"x\"", "file \"x\""},
        {"empty", "", ""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        BoxSeen seen;
        AnswerNextBox(&seen);
        // Returns only after the timer has pressed OK, so seen is filled in by the checks below.
        Application->ShowException(Exception(r.message));
        EXPECT_EQ(seen.text.toStdString(), r.shown);
        EXPECT_EQ(seen.caption.toStdString(), Application->Title());
        EXPECT_EQ(seen.icon, QMessageBox::Critical);
        EXPECT_EQ(seen.buttons, 1);
    }
}

// Uses its own poll instead of AnswerNextBox because the modality has to be read while the box is
// still up.
TEST_F(RealBoxes, OtherWindowsWaitAndGetActivationAndFocusBack) {
    QWidget window;
    auto* edit = new QLineEdit(&window);
    window.show();
    window.activateWindow();
    // Without an active window at the start, getting activation back would prove nothing.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    edit->setFocus();
    bool blocked = false;
    auto* poll = new QTimer;
    QObject::connect(poll, &QTimer::timeout, [&, poll] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box) return;
        // Input to the window is refused while the box is up.
        blocked = QApplication::activeModalWidget() == box && box->isModal() &&
                  box->windowModality() == Qt::ApplicationModal;
        box->button(QMessageBox::Ok)->click();
        poll->deleteLater();
    });
    poll->start(5);
    Application->ShowException(EFOpenError("Cannot open file"));
    EXPECT_TRUE(blocked);
    // The window system hands activation back through events, so this waits for it instead of
    // checking at once.
    EXPECT_TRUE(QTest::qWaitFor([&] { return QApplication::activeWindow() == &window; }, 5000));
    EXPECT_EQ(QApplication::focusWidget(), edit);
}

// Any message handler that lets an error out: the box shows it and the
// loop goes on with the next message.
struct ThrowingReceiver : QObject {
    // Counted before the throw, so the event that fails counts too and two posted events make 2.
    int handled = 0;
    bool event(QEvent* e) override {
        if (e->type() != QEvent::User) return QObject::event(e);
        if (++handled == 1) throw EConvertError("'x' is not a valid integer value");
        return true;
    }
};

// Both events are queued before the loop runs. The first throws and brings up the box, and the
// second must still reach the receiver. The text shown gains a full stop because the message ends
// in a letter.
TEST_F(RealBoxes, ErrorLeavingAnyMessageIsShownAndTheLoopGoesOn) {
    ThrowingReceiver receiver;
    BoxSeen seen;
    AnswerNextBox(&seen);
    QCoreApplication::postEvent(&receiver, new QEvent(QEvent::User));
    QCoreApplication::postEvent(&receiver, new QEvent(QEvent::User));
    EXPECT_TRUE(QTest::qWaitFor([&] { return receiver.handled == 2; }, 2000));
    EXPECT_EQ(seen.text.toStdString(), "'x' is not a valid integer value.");
    EXPECT_EQ(seen.caption.toStdString(), Application->Title());
}

// --- last-chance paths, each in a child process ----------------------------------

void StartupFails() {
    // The middle unit fails to start. Its own shutdown still runs, then that of the unit before
    // it, in reverse order, and the third unit is never started.
    static const TUnitInfo units[] = {
        {"RegOps", nullptr, [] { std::fputs("shut RegOps\n", stderr); }},
        {"StringsOps", [] { throw ERegistryException("Invalid data type for 'StringDelimiter'"); },
         [] { std::fputs("shut StringsOps\n", stderr); }},
        {"IniOps", [] { std::fputs("IniOps started\n", stderr); }, nullptr},
    };
    try {
        InitUnits(units);
    } catch (const Exception& e) {
        HandleStartupFailure(&e);
    }
    // Reached only if the failure handler returns, which the expected output and exit code both
    // rule out.
    std::fputs("main block ran\n", stderr);
    std::exit(0);
}

// The pattern is anchored at both ends, so a line from IniOps or from the main block fails the
// test. The threadsafe style starts the test program afresh for the child instead of going on in a
// fork of a process that may have threads.
TEST(LastChance, StartupFailureShowsRuntimeError217) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(StartupFails(), ::testing::ExitedWithCode(217),
                "^shut StringsOps\nshut RegOps\nError\nRuntime error 217 at [0-9A-F]{8}\n$");
}

// Zero is how Qt's startTimer reports that no timer could be started.
int NoTimer(QObject*, int) { return 0; }

void WindowCannotBeBuilt() {
    // Not put back, since this function runs only in the child process.
    qtbackend::StartSystemTimer = NoTimer;
    try {
        Application->CreateForm(QuillobberForm);
    } catch (const Exception& e) {
        // The global must be null after a failed CreateForm. This line would break the anchored
        // pattern of the test below.
        if (QuillobberForm) std::fputs("reference kept\n", stderr);
        HandleMainBlockFailure(&e);
    }
    std::exit(0);
}

TEST(LastChance, WindowThatCannotBeBuiltShowsTheExceptionBox) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(WindowCannotBeBuilt(), ::testing::ExitedWithCode(1),
                "^Application Error\nException EOutOfResources in module [^ ]+ at [0-9A-F]{8}\\.\r\n"
                "Not enough timers available\\.\r\n\n$");
}

// The job's settings file is found beside the executable, so this case runs
// a copy of the test program from a folder whose Quillob.ini cannot be read
// (a FIFO: unreadable even for root).
TEST(LastChance, UnreadableSettingsShowTheBoxThenIdleUntilClosedWithExitCode2) {
    // A writable array, because mkdtemp replaces the X characters in place.
    char dir[] = "/tmp/quillob-idle.XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string d = dir;
    // The process is named by number because /proc/self/exe, opened by cp, would be cp itself. The
    // copy's name, child, is also the caption expected on the box.
    ASSERT_EQ(std::system(("cp /proc/" + std::to_string(getpid()) + "/exe " + d + "/child").c_str()), 0);
    ASSERT_EQ(mkfifo((d + "/Quillob.ini").c_str(), 0644), 0);
    std::string cmd = "cd " + d + " && QUILLOB_IDLE_CHILD=1 QT_QPA_PLATFORM=offscreen ./child "
                      "--gtest_also_run_disabled_tests --gtest_filter='*DISABLED_IdleChild*' "
                      ">" + d + "/out 2>&1";
    int status = std::system(cmd.c_str());
    std::ifstream in(d + "/out");
    std::string out((std::istreambuf_iterator<char>(in)), {});
    // Removed before the checks, so a failed one leaves no folder behind; the output has been read
    // by then.
    std::system(("rm -rf " + d).c_str());
    // The exit code means something only if the child ended normally rather than by a signal.
    ASSERT_TRUE(WIFEXITED(status)) << out;
    EXPECT_EQ(WEXITSTATUS(status), 2) << out;
    const std::size_t box = out.find("box: child | Cannot open file \"" + d +
                                     "/Quillob.ini\". Is not a regular file.");
    EXPECT_NE(box, std::string::npos) << out;
    // The failure's one line on stderr too, as for every other failure,
    // before the box waits for its answer.
    EXPECT_LT(out.find("\nCannot open file \"" + d + "/Quillob.ini\". Is not a regular file\n"), box)
        << out;
    // Printed only when all four conditions held in the child, so one that failed shows up here as
    // a missing line.
    EXPECT_NE(out.find("idle: timer stopped, window shown, edit empty, list empty"),
              std::string::npos)
        << out;
}

// Runs a callback when it gets its event.
struct Callback : QObject {
    std::function<void()> run;
    bool event(QEvent* e) override {
        if (e->type() != QEvent::User) return QObject::event(e);
        run();
        return true;
    }
};

// Ends the whole process through Halt, so the variable guards it even in a run that includes
// disabled tests.
TEST(LastChance, DISABLED_IdleChild) {
    if (!std::getenv("QUILLOB_IDLE_CHILD")) GTEST_SKIP();
    qtbackend::ScreenVisibleProbe = [] { return true; };
    Callback idle;
    idle.run = [] {
        TQuillobberForm& f = *QuillobberForm;
        if (!f.Timer1->Running() && f.Visible() && f.edtFilePath->Text().empty() &&
            f.lbResults->Items().Count() == 0)
            std::fputs("idle: timer stopped, window shown, edit empty, list empty\n", stderr);
        // Closes the window whether or not the state was right, or the child would never end and
        // the parent would wait forever.
        f.Close();
    };
    auto* poll = new QTimer;
    QObject::connect(poll, &QTimer::timeout, [poll, &idle] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            std::fprintf(stderr, "box: %s | %s\n", qPrintable(box->windowTitle()),
                         qPrintable(box->text()));
            box->button(QMessageBox::Ok)->click();
            poll->stop();
            // Looked at once every message already waiting, a tick
            // included, has been handled.
            QCoreApplication::postEvent(&idle, new QEvent(QEvent::User), Qt::LowEventPriority);
        }
    });
    // Started before the form is created, so it is ready for a box at any point after that.
    poll->start(5);
    Application->CreateForm(QuillobberForm);
    Application->Run();
    // The 2 the parent expects is not passed here, so it has to come from state the program keeps.
    Halt();
}

void UserClosesTheWindow() {
    Application->CreateForm(QuillobberForm);
    // Keeps a tick from starting the job, whose output or box would disturb the test.
    QuillobberForm->Timer1->SetEnabled(false);
    // As the window manager's close button does.
    QCoreApplication::postEvent(static_cast<QWidget*>(QuillobberForm->Handle()), new QCloseEvent);
    Application->Run();
    // Reads the form after the loop has ended, so closing may hide the window but must not destroy
    // it.
    std::fprintf(stderr, "loop ended, window %s\n", QuillobberForm->Visible() ? "shown" : "hidden");
    std::exit(0);
}

TEST(LastChance, ClosingTheWindowHidesItAndEndsTheLoop) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(UserClosesTheWindow(), ::testing::ExitedWithCode(0),
                "^loop ended, window hidden\n$");
}

}  // namespace
