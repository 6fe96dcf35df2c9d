// In-process tests of the window, its timer and the application object, on
// Qt's offscreen platform.
#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "CodePage.h"
#include "Forms.h"
#include "Quillob.h"
#include "ScrubOps.h"
#include "System.h"
#include "../platform/qt/Backend.h"
#include "backend/Application.h"
#include "backend/Controls.h"

namespace {

QWidget* Q(const TControl* c) { return static_cast<QWidget*>(c->Handle()); }

// Answers the next box with OK once it is up, noting its caption and text.
void AnswerNextBox(QString* caption, QString* text) {
    auto* poll = new QTimer;
    QObject::connect(poll, &QTimer::timeout, [=] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box) return;
        *caption = box->windowTitle();
        *text = box->text();
        box->button(QMessageBox::Ok)->click();
        poll->deleteLater();
    });
    poll->start(5);
}

// Boxes on the screen, though the offscreen platform has none to see.
struct ScreenShown {
    decltype(qtbackend::ScreenVisibleProbe) saved = qtbackend::ScreenVisibleProbe;
    ScreenShown() { qtbackend::ScreenVisibleProbe = [] { return true; }; }
    ~ScreenShown() { qtbackend::ScreenVisibleProbe = saved; }
};

// Builds the main window with its timer stopped at once, so no tick can
// start the job (which would end the test process).
class WindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        Application->CreateForm(QuillobberForm);
        QuillobberForm->Timer1->SetEnabled(false);
    }
    void TearDown() override {
        delete QuillobberForm;
        QuillobberForm = nullptr;
    }
};

TEST_F(WindowTest, WindowPropertiesFromTheStoredLayout) {
    TForm& f = *QuillobberForm;
    EXPECT_EQ(f.Caption(), "Form1");
    EXPECT_EQ(f.Width(), 524);
    EXPECT_EQ(f.Height(), 355);
    QFont font = static_cast<QWidget*>(f.Handle())->font();
    EXPECT_EQ(font.pixelSize(), 11);
    EXPECT_EQ(QuillobberForm->Timer1->Interval(), 200u);
}

TEST_F(WindowTest, ControlsAtTheirPositions) {
    struct Row {
        const char* name;
        TControl* control;
        int left, top, width, height, tabOrder;
    };
    TQuillobberForm& f = *QuillobberForm;
    const Row rows[] = {
        {"Label1", f.Label1, 6, 42, 483, 13, -1},
        {"lbResults", f.lbResults, 8, 89, 487, 207, 0},
        {"edtFilePath", f.edtFilePath, 6, 16, 483, 21, 1},
        {"btnTest", f.btnTest, 439, 54, 51, 25, 2},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        ASSERT_NE(r.control, nullptr);
        EXPECT_EQ(r.control->Name, r.name);
        EXPECT_EQ(r.control->Left(), r.left);
        EXPECT_EQ(r.control->Top(), r.top);
        EXPECT_EQ(r.control->Width(), r.width);
        EXPECT_EQ(r.control->Height(), r.height);
        EXPECT_EQ(r.control->TabOrder(), r.tabOrder);
        EXPECT_EQ(Q(r.control)->font().pixelSize(), 11);
    }
    EXPECT_EQ(f.Label1->Caption(), "Output File Path");
    EXPECT_TRUE(static_cast<QLabel*>(Q(f.Label1))->alignment() & Qt::AlignHCenter);
    EXPECT_EQ(Q(f.Label1)->focusPolicy(), Qt::NoFocus);
    EXPECT_EQ(f.btnTest->Caption(), "Test");
    EXPECT_EQ(f.edtFilePath->Text(), "");
    EXPECT_EQ(f.lbResults->Items().Count(), 0u);
}

TEST_F(WindowTest, ShownCentredWithFocusOnTheListAndTabOrder) {
    TQuillobberForm& f = *QuillobberForm;
    f.Show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(static_cast<QWidget*>(f.Handle())));
    QRect desk = QGuiApplication::primaryScreen()->virtualGeometry();
    auto [left, top] = CenteredPosition(desk.width(), desk.height(), 524, 355);
    EXPECT_EQ(f.Left(), left);
    EXPECT_EQ(f.Top(), top);
    EXPECT_EQ(QApplication::focusWidget(), Q(f.lbResults));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), Q(f.edtFilePath));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), Q(f.btnTest));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), Q(f.lbResults));
}

TEST_F(WindowTest, ShrunkWindowGetsScrollBars) {
    auto* window = static_cast<QWidget*>(QuillobberForm->Handle());
    QuillobberForm->Show();
    window->resize(200, 150);
    auto* area = qobject_cast<QAbstractScrollArea*>(window);
    ASSERT_NE(area, nullptr);
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return area->horizontalScrollBar()->isVisible() &&
                   area->verticalScrollBar()->isVisible();
        },
        5000));
}

TEST_F(WindowTest, TestButtonDoesNothing) {
    TQuillobberForm& f = *QuillobberForm;
    f.Show();
    f.lbResults->Items().SetText("one\r\ntwo\r\n");
    f.edtFilePath->SetText("x");
    auto* button = static_cast<QPushButton*>(Q(f.btnTest));
    QTest::mouseClick(button, Qt::LeftButton);
    button->setFocus();
    QTest::keyClick(button, Qt::Key_Space);
    QTest::keyClick(button, Qt::Key_Return);
    QTest::keyClick(button, Qt::Key_Enter);
    EXPECT_EQ(f.lbResults->Items().Text(), "one\r\ntwo\r\n");
    EXPECT_EQ(f.edtFilePath->Text(), "x");
    EXPECT_FALSE(f.Timer1->Running());
    EXPECT_TRUE(f.Visible());
}

// What a screen reader reads through Qt's accessibility (AT-SPI on Linux):
// the edit box named by Label1 and related to it both ways, the list box by
// the name it carries, the button by its text, the window by its caption.
// Nothing on screen moves for it (ControlsAtTheirPositions, the Tab order).
TEST_F(WindowTest, ScreenReaderNames) {
    TQuillobberForm& f = *QuillobberForm;
    auto name = [](QWidget* w) { return QAccessible::queryAccessibleInterface(w)->text(QAccessible::Name); };
    EXPECT_EQ(name(Q(f.edtFilePath)), "Output File Path");
    EXPECT_EQ(name(Q(f.lbResults)), "File Contents");
    EXPECT_EQ(name(Q(f.btnTest)), "Test");
    EXPECT_EQ(name(Q(f.Label1)), "Output File Path");
    EXPECT_EQ(name(static_cast<QWidget*>(f.Handle())), "Form1");
    QAccessibleInterface* edit = QAccessible::queryAccessibleInterface(Q(f.edtFilePath));
    const auto labels = edit->relations(QAccessible::Label);
    ASSERT_EQ(labels.size(), 1);
    EXPECT_EQ(labels.front().first->object(), Q(f.Label1));
    // The path the job shows is the edit box's value, not its name.
    f.edtFilePath->SetText("/data/in.txt");
    EXPECT_EQ(edit->text(QAccessible::Value), "/data/in.txt");
    EXPECT_EQ(name(Q(f.edtFilePath)), "Output File Path");
    // Label1 shows its text as ever: no mnemonic taken from the buddy.
    EXPECT_EQ(static_cast<QLabel*>(Q(f.Label1))->text(), "Output File Path");
}

// Shown without activation (a scheduled start on a desktop), the form keeps
// its focus order for when the user turns to it.
TEST_F(WindowTest, ShownInactiveTheFocusWaitsForTheUser) {
    TQuillobberForm& f = *QuillobberForm;
    auto* window = static_cast<QWidget*>(f.Handle());
    uisvc::ShowWindowInactive(f.BackendWindow(), false);
    uisvc::FocusControl(f.lbResults->BackendControl());
    EXPECT_TRUE(window->testAttribute(Qt::WA_ShowWithoutActivating));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    EXPECT_EQ(QApplication::focusWidget(), Q(f.lbResults));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), Q(f.edtFilePath));
}

// A form of a label and an edit box whose layout says what the label names.
struct TLabelledForm : TForm {
    TLabel* Label1 = nullptr;
    TEdit* Edit1 = nullptr;
    TLabelledForm(const TFormLayout& layout)
        : TForm(nullptr, layout, {PublishField("Label1", Label1), PublishField("Edit1", Edit1)}) {}
};

// FocusControl names another control of the same layout, from a label;
// every other layout is refused as an unbound field is.
TEST(LayoutFocusControl, NamesAnotherControlOfTheLayoutFromALabel) {
    struct Row {
        const char* name;
        const char* fromLabel;
        const char* fromEdit;
        const char* error;  // null: the layout is read
    };
    const Row rows[] = {
        {"LabelNamesTheEdit", "Edit1", nullptr, nullptr},
        {"NameInAnotherCase", "EDIT1", nullptr, nullptr},
        {"NoSuchControl", "Edit2", nullptr, "Field Edit2 not found"},
        {"LabelNamesItself", "Label1", nullptr, "Field Label1 not found"},
        {"AnEditIsNoLabel", nullptr, "Label1", "Field Label1 not found"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const TLayoutControl controls[] = {
            {.Name = "Label1", .ClassName = "TLabel", .Width = 80, .Height = 13, .Text = "Path",
             .FocusControl = r.fromLabel},
            {.Name = "Edit1", .ClassName = "TEdit", .Top = 20, .Width = 80, .Height = 21, .TabOrder = 0,
             .FocusControl = r.fromEdit},
        };
        const TFormLayout layout{.Caption = "F", .Left = 0, .Top = 0, .Width = 200, .Height = 100,
                                 .Position = TPosition::poDesigned, .FontName = "MS Sans Serif",
                                 .FontHeight = -11, .PixelsPerInch = 96, .TextHeight = 13,
                                 .Controls = controls};
        TLabelledForm form(layout);
        if (!r.error) {
            ASSERT_NO_THROW(form.ReadLayout());
            EXPECT_EQ(static_cast<QLabel*>(Q(form.Label1))->buddy(), Q(form.Edit1));
            EXPECT_EQ(QAccessible::queryAccessibleInterface(Q(form.Edit1))->text(QAccessible::Name), "Path");
            continue;
        }
        try {
            form.ReadLayout();
            ADD_FAILURE() << "the layout was read";
        } catch (const EClassNotFound& e) {
            EXPECT_EQ(e.Message(), r.error);
        }
    }
}

// While a long job holds the thread, KeepAlive answers the window system
// but runs no tick (ticks wait for the loop; typed input is held back by
// Qt's own ExcludeUserInputEvents), and a close asked for meanwhile waits
// until the job ends.
TEST_F(WindowTest, DuringALongJobTicksWaitAndACloseWaitsForTheEnd) {
    TQuillobberForm& f = *QuillobberForm;
    f.Show();
    auto* window = static_cast<QWidget*>(f.Handle());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    TApplication* const app = Application;
    int ticks = 0;
    TTimer timer(nullptr);
    timer.SetInterval(1);
    timer.SetOnTimer([&](TObject*) { ++ticks; });
    {
        TLongJob job;
        window->close();  // the window system's close request
        QTest::qSleep(20);  // the tick falls due
        for (int i = 0; i < 5; ++i) uisvc::KeepAlive();
        EXPECT_EQ(ticks, 0);
        EXPECT_TRUE(f.Visible());
        EXPECT_FALSE(Application->Terminated());
        // The close as the job ends would also end the application's loop,
        // and with it every later box of this test program.
        Application = nullptr;
    }
    Application = app;
    EXPECT_FALSE(f.Visible());  // closed as the job ended
    EXPECT_TRUE(QTest::qWaitFor([&] { return ticks > 0; }, 5000));
    timer.SetEnabled(false);
}

TEST_F(WindowTest, ListShowsHighBytesAsWindows1252) {
    TQuillobberForm& f = *QuillobberForm;
    f.lbResults->Items().SetText(std::string("\x80 \xE9 \x9F") + "\r\nb");
    auto* view = static_cast<QListView*>(Q(f.lbResults));
    ASSERT_EQ(view->model()->rowCount(), 2);
    EXPECT_EQ(view->model()->index(0, 0).data().toString(), QString::fromUtf8("€ é Ÿ"));
    EXPECT_EQ(view->model()->index(1, 0).data().toString(), "b");
    const std::string path = "/data/\x80\xE9\x9F x";
    f.edtFilePath->SetText(path);
    EXPECT_EQ(static_cast<QLineEdit*>(Q(f.edtFilePath))->text(), QString::fromUtf8("/data/€éŸ x"));
    EXPECT_EQ(f.edtFilePath->Text(), path);
}

TEST_F(WindowTest, FirstShowingMaximised) {
    TQuillobberForm& f = *QuillobberForm;
    f.Show(TShowState::Maximized);
    auto* window = static_cast<QWidget*>(f.Handle());
    EXPECT_TRUE(QTest::qWaitFor([&] { return window->isMaximized(); }, 5000));
    EXPECT_TRUE(f.Visible());
}

// The first tick of the form's timer waits for its first frame where the
// window system shows it late (the offscreen platform made to tell it: the
// probe), for at most the bound; minimised, or where the system paints
// before any tick (no capability), nothing waits. The backend's news of
// the frame is held back (HoldFirstFrames) and told when the row says.
TEST_F(WindowTest, FirstTickWaitsForTheFirstFrame) {
    enum Frame { Told, Exposed, NeverTold };
    struct Row {
        const char* name;
        bool signalled;
        TShowState state;
        Frame frame;
        // No tick yet 100 ms after Show, with ticks due every 1 ms. A row
        // that does not wait gets its tick with the bound at a minute and
        // no frame told: only a form that waits for nothing ticks then.
        bool waits;
    };
    const Row rows[] = {
        {"FrameToldLate", true, TShowState::Normal, Told, true},
        {"MaximisedToo", true, TShowState::Maximized, Told, true},
        {"TheExposeTellsIt", true, TShowState::Normal, Exposed, false},
        {"FrameNeverComesBoundEndsTheWait", true, TShowState::Normal, NeverTold, true},
        {"MinimisedWaitsForNothing", true, TShowState::Minimized, NeverTold, false},
        {"NoCapabilityWaitsForNothing", false, TShowState::Normal, NeverTold, false},
    };
    const auto savedProbe = qtbackend::FrameSignalledProbe;
    const unsigned savedBound = TForm::FirstFrameWaitMs;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        delete QuillobberForm;
        Application->CreateForm(QuillobberForm);
        TQuillobberForm& f = *QuillobberForm;
        qtbackend::FrameSignalledProbe = r.signalled ? +[] { return true; } : +[] { return false; };
        qtbackend::HoldFirstFrames = r.frame != Exposed;
        TForm::FirstFrameWaitMs = r.frame == NeverTold && r.waits ? 1000 : 60000;
        int ticks = 0;
        f.Timer1->SetOnTimer([&](TObject*) { ++ticks; });
        f.Timer1->SetInterval(1);
        f.Show(r.state);
        if (r.waits) {
            QTest::qWait(100);
            EXPECT_EQ(ticks, 0);
        }
        if (r.frame == Told) qtbackend::TellFirstFrame(f.BackendWindow());
        EXPECT_TRUE(QTest::qWaitFor([&] { return ticks > 0; }, 10000));
        EXPECT_FALSE(f.AwaitingFirstFrame());
        f.Timer1->SetEnabled(false);
    }
    qtbackend::FrameSignalledProbe = savedProbe;
    qtbackend::HoldFirstFrames = false;
    TForm::FirstFrameWaitMs = savedBound;
}

// Under a compositor that leaves the frame to the program (Qt draws it
// inside the window on Wayland), the rule the window manager tests hold
// on X11: the outer size is the layout's, frame included, and the client
// area what the frame leaves. Run by wayland_test.sh under weston; skips
// on a platform with no frame.
TEST_F(WindowTest, LayoutRuleUnderACompositor) {
    if (QGuiApplication::platformName() != QLatin1String("wayland")) GTEST_SKIP() << "not under a compositor";
    TQuillobberForm& f = *QuillobberForm;
    f.Show();
    auto* window = static_cast<QWidget*>(f.Handle());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window->windowHandle()->frameMargins().isNull(); }, 5000))
        << "no frame drawn";
    const QMargins m = window->windowHandle()->frameMargins();
    EXPECT_EQ(f.Width(), 524);
    EXPECT_EQ(f.Height(), 355);
    EXPECT_EQ(window->size(), QSize(524 - m.left() - m.right(), 355 - m.top() - m.bottom()));
    EXPECT_EQ(qtbackend::ClientArea(f.BackendWindow())->size(), window->size());  // no scroll bars
}

// The same rule wherever bytes reach the screen.
TEST_F(WindowTest, EveryTextOnScreenUsesTheCodePage) {
    TQuillobberForm& f = *QuillobberForm;
    const std::string bytes = "/data/\x80\xE9\x9F x";
    const QString shown = QString::fromUtf8("/data/€éŸ x");
    f.Label1->SetCaption(bytes);
    f.btnTest->SetCaption(bytes);
    EXPECT_EQ(static_cast<QLabel*>(Q(f.Label1))->text(), shown);
    EXPECT_EQ(static_cast<QPushButton*>(Q(f.btnTest))->text(), shown);
    EXPECT_EQ(f.Label1->Caption(), bytes);
    EXPECT_EQ(f.btnTest->Caption(), bytes);

    ScreenShown screen;
    QString caption, text;
    AnswerNextBox(&caption, &text);
    TApplication::ShowMessageBox(bytes, bytes, TApplication::TBoxIcon::None);
    EXPECT_EQ(caption, shown);
    EXPECT_EQ(text, shown);
}

// On a UTF-8 system (the C locale counts as one) a name in UTF-8 shows as
// itself wherever it reaches the screen, and reads back byte for byte.
TEST_F(WindowTest, Utf8NamesShowAsThemselves) {
    if (BytesFromScreen(u"\u00e9") != "\xC3\xA9") GTEST_SKIP() << "not a UTF-8 system";
    TQuillobberForm& f = *QuillobberForm;
    const std::string path = "/data/\xD0\x9E\xD1\x82\xD1\x87\xD1\x91\xD1\x82 \xE6\x95\xB4.txt";
    const QString shown = QString::fromUtf8("/data/Отчёт 整.txt");
    f.edtFilePath->SetText(path);
    EXPECT_EQ(static_cast<QLineEdit*>(Q(f.edtFilePath))->text(), shown);
    EXPECT_EQ(f.edtFilePath->Text(), path);
    f.lbResults->Items().SetText(path + "\r\n");
    EXPECT_EQ(static_cast<QListView*>(Q(f.lbResults))->model()->index(0, 0).data().toString(), shown);

    ScreenShown screen;
    QString caption, text;
    AnswerNextBox(&caption, &text);
    TApplication::ShowMessageBox(path, path, TApplication::TBoxIcon::None);
    EXPECT_EQ(caption, shown);
    EXPECT_EQ(text, shown);
}

// --- timer rules -----------------------------------------------------------------

int gStarts = 0;
int gFailStarts = 0;
QObject* gTimerObject = nullptr;  // where the last system timer was started
int gTimerId = 0;
int CountingStart(QObject* obj, int ms) {
    ++gStarts;
    if (gFailStarts) return 0;
    gTimerObject = obj;
    return gTimerId = obj->startTimer(ms, Qt::PreciseTimer);
}

struct TimerFixture : ::testing::Test {
    void SetUp() override {
        gStarts = 0;
        gFailStarts = 0;
        qtbackend::StartSystemTimer = CountingStart;
    }
    void TearDown() override { qtbackend::StartSystemTimer = saved; }
    decltype(qtbackend::StartSystemTimer) saved = qtbackend::StartSystemTimer;
};

TEST_F(TimerFixture, RunsExactlyWhileEnabledWithIntervalAndHandler) {
    enum Op { Enable, Disable, Interval0, Interval200, Interval300, Bind, Unbind };
    struct Row {
        const char* name;
        std::vector<Op> ops;
        bool running;
        int starts;  // system timer (re)starts caused by the ops
    };
    const Row rows[] = {
        {"new timer, no handler", {}, false, 0},
        {"binding a handler starts it", {Bind}, true, 1},
        {"interval then handler, as the layout does", {Interval200, Bind}, true, 1},
        {"rebinding restarts", {Bind, Bind}, true, 2},
        {"unbinding stops", {Bind, Unbind}, false, 1},
        {"disabling stops", {Bind, Disable}, false, 1},
        {"re-enabling restarts with the full interval", {Bind, Disable, Enable}, true, 2},
        {"same Enabled does nothing", {Bind, Enable, Enable}, true, 1},
        {"same Interval does nothing", {Interval200, Bind, Interval200}, true, 1},
        {"new Interval restarts", {Bind, Interval300}, true, 2},
        {"interval 0 stops", {Bind, Interval0}, false, 1},
        {"disabled timer stays off when bound", {Disable, Bind, Interval300}, false, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        gStarts = 0;
        TTimer t(nullptr);
        for (Op op : r.ops) switch (op) {
                case Enable: t.SetEnabled(true); break;
                case Disable: t.SetEnabled(false); break;
                case Interval0: t.SetInterval(0); break;
                case Interval200: t.SetInterval(200); break;
                case Interval300: t.SetInterval(300); break;
                case Bind: t.SetOnTimer([](TObject*) {}); break;
                case Unbind: t.SetOnTimer(nullptr); break;
            }
        EXPECT_EQ(t.Running(), r.running);
        EXPECT_EQ(gStarts, r.starts);
    }
}

TEST_F(TimerFixture, NoSystemTimerRaisesOutOfResources) {
    gFailStarts = 1;
    TTimer t(nullptr);
    try {
        t.SetOnTimer([](TObject*) {});
        FAIL() << "no error";
    } catch (const EOutOfResources& e) {
        EXPECT_EQ(e.Message(), "Not enough timers available");
    }
    EXPECT_FALSE(t.Running());
}

// A widget that notes when it was painted, when it got a message, and when
// it got the marker posted last at the lowest priority.
struct PaintProbe : QWidget {
    static constexpr QEvent::Type kMessage = QEvent::User;
    static constexpr QEvent::Type kMarker = static_cast<QEvent::Type>(QEvent::User + 1);
    std::vector<std::string>* log;
    explicit PaintProbe(std::vector<std::string>* l) : log(l) { resize(50, 50); }
    void paintEvent(QPaintEvent*) override { log->push_back("paint"); }
    bool event(QEvent* e) override {
        if (e->type() == kMessage) log->push_back("message");
        if (e->type() == kMarker) log->push_back("marker");
        return QWidget::event(e);
    }
};

// The system timer's expiries are made by hand (the real one is started with
// an hour's interval), so each row fixes exactly what waits when.
TEST_F(TimerFixture, TickWaitsBehindEveryOtherMessageAndDueTicksCoalesce) {
    enum Step { Expire, Message, Paint, Restart };
    struct Row {
        const char* name;
        std::vector<Step> steps;
        std::vector<std::string> log;  // what was handled, in order
    };
    const Row rows[] = {
        {"paint waiting at the expiry goes first", {Paint, Expire}, {"paint", "tick", "marker"}},
        {"message waiting at the expiry goes first", {Message, Expire},
         {"message", "tick", "marker"}},
        {"message posted after the expiry still goes first", {Expire, Message},
         {"message", "tick", "marker"}},
        {"expiries while a tick waits make one tick", {Expire, Expire, Expire},
         {"tick", "marker"}},
        {"a restart drops the tick due before it", {Expire, Restart},
         {"marker"}},
        {"a restart then a new expiry ticks once", {Expire, Restart, Expire},
         {"tick", "marker"}},
    };
    std::vector<std::string> aside;
    PaintProbe probe(&aside);
    probe.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&probe));
    auto settle = [&](std::vector<std::string>& log) {
        // Every message posted before, a tick too, is handled before this.
        if (!log.empty() && log.back() == "marker") log.push_back("settling");
        QCoreApplication::postEvent(&probe, new QEvent(PaintProbe::kMarker), Qt::LowEventPriority);
        return QTest::qWaitFor([&] { return !log.empty() && log.back() == "marker"; }, 5000);
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        probe.log = &aside;
        ASSERT_TRUE(settle(aside));  // nothing left over from before
        std::vector<std::string> log;
        probe.log = &log;
        TTimer t(nullptr);
        t.SetInterval(3600 * 1000);
        t.SetOnTimer([&](TObject*) { log.push_back("tick"); });
        for (Step step : r.steps) switch (step) {
                case Expire: {
                    QTimerEvent expiry(gTimerId);
                    QCoreApplication::sendEvent(gTimerObject, &expiry);
                    break;
                }
                case Message:
                    QCoreApplication::postEvent(&probe, new QEvent(PaintProbe::kMessage));
                    break;
                case Paint: probe.update(); break;
                case Restart: t.SetInterval(t.Interval() + 1); break;
            }
        EXPECT_TRUE(settle(log));
        EXPECT_EQ(log, r.log);
        probe.log = &aside;
    }
}

TEST_F(TimerFixture, ErrorInHandlerGoesToTheErrorBoxAndTimerGoesOn) {
    ScreenShown screen;
    QString caption, text;
    AnswerNextBox(&caption, &text);  // the box opens inside the tick
    int ticks = 0;
    TTimer t(nullptr);
    t.SetInterval(1);
    t.SetOnTimer([&](TObject*) {
        if (++ticks == 1) throw EConvertError("bad value");
    });
    (void)QTest::qWaitFor([&] { return ticks >= 2; }, 2000);
    t.SetEnabled(false);
    EXPECT_GE(ticks, 2);
    EXPECT_EQ(caption.toStdString(), Application->Title());
    EXPECT_EQ(text, "bad value.");
}

// --- start-up and shut-down order -----------------------------------------------

std::vector<std::string>* gOrder;
void Note(const char* s) { gOrder->push_back(s); }

TEST(Units, ShutDownRunsInReverseAndAFailingModuleCountsAsStarted) {
    std::vector<std::string> order;
    gOrder = &order;
    static const TUnitInfo units[] = {
        {"A", [] { Note("init A"); }, [] { Note("done A"); }},
        {"B", [] { Note("init B"); throw ERegistryException("boom"); }, [] { Note("done B"); }},
        {"C", [] { Note("init C"); }, [] { Note("done C"); }},
    };
    EXPECT_THROW(InitUnits(units), ERegistryException);
    EXPECT_EQ(order, (std::vector<std::string>{"init A", "init B", "done B", "done A"}));
    FinalizeUnits();  // nothing left to shut down
    EXPECT_EQ(order.size(), 4u);
}

void HaltWithSteps() {
    static const TUnitInfo units[] = {
        {"A", nullptr, [] { std::fputs("done A\n", stderr); }},
        {"B", nullptr, [] { std::fputs("done B\n", stderr); }},
    };
    InitUnits(units);
    AddExitProc([] { std::fputs("exit 1\n", stderr); });
    AddExitProc([] { std::fputs("exit 2\n", stderr); });
    ExitCode = 7;
    Halt();
}

TEST(Units, HaltRunsExitStepsThenShutDownInReverse) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(HaltWithSteps(), ::testing::ExitedWithCode(7),
                "exit 2\nexit 1\ndone B\ndone A\n");
}

}  // namespace
