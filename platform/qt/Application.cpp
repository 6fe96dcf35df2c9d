// The toolkit, the screen, the top-level windows and the boxes on Qt
// Widgets.
#include <QApplication>
#include <QCloseEvent>
#include <QEventLoop>
#include <QFontMetrics>
#include <QMessageBox>
#include <QPointer>
#include <QScreen>
#include <QScrollArea>
#include <QWindow>

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "Quillob.xpm"
#include "Backend.h"
#include "backend/Application.h"
#include "backend/Boxes.h"

namespace {

uisvc::ToolkitEvents gEvents;
int gArgc = 0;

// Errors must not unwind through the toolkit's event dispatch: one that
// leaves the handling of a message goes to the core, and the loop goes on.
class GuardedApplication : public QApplication {
public:
    using QApplication::QApplication;
    bool notify(QObject* receiver, QEvent* event) override {
        try {
            return QApplication::notify(receiver, event);
        } catch (...) {
            if (gEvents.ErrorEscaped) gEvents.ErrorEscaped();
            return false;
        }
    }
};

// Only the program's own texts reach the user; the toolkit's chatter
// (missing runtime folder, unsupported window calls) would bury them.
void QuietToolkit(QtMsgType type, const QMessageLogContext&, const QString& msg) {
    if (type == QtCriticalMsg || type == QtFatalMsg)
        std::fprintf(stderr, "%s\n", msg.toLocal8Bit().constData());
}

// An unattended run must not abort for want of a screen: none named, or
// one named that cannot be reached (a stale DISPLAY), means offscreen.
void ChooseDisplay(int argc, char** argv) {
    if (std::getenv("QT_QPA_PLATFORM")) return;
    for (int i = 1; i < argc; ++i)
        if (std::string_view(argv[i]) == "-platform") return;
    const bool x11 = std::getenv("DISPLAY"), wayland = std::getenv("WAYLAND_DISPLAY");
    const char* onlyX = std::getenv("XDG_SESSION_TYPE");
    if (wayland && !(x11 && onlyX && std::string_view(onlyX) == "x11"))
        qputenv("QT_QPA_PLATFORM", "wayland;xcb;offscreen");
    else if (x11)
        qputenv("QT_QPA_PLATFORM", "xcb;offscreen");
    else
        qputenv("QT_QPA_PLATFORM", "offscreen");
}

bool DisplayHasOutput() {
    const QString p = QGuiApplication::platformName();
    return p != QLatin1String("offscreen") && p != QLatin1String("minimal");
}

}  // namespace

QFont qtbackend::ToQFont(const uisvc::FontStyle& style) {
    QFont font(ToQString(style.Name));
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(style.PixelHeight);
    return font;
}

namespace qtbackend {
bool (*ScreenVisibleProbe)() = DisplayHasOutput;
}

// --- the toolkit and its loop ------------------------------------------------------

// Qt ends the process itself when no platform at all can be loaded; the
// offscreen one is always there, so this does not fail.
bool uisvc::StartToolkit(int& argc, char** argv, const ToolkitEvents& events, std::string*) {
    ChooseDisplay(argc, argv);
    qInstallMessageHandler(QuietToolkit);
    gEvents = events;
    gArgc = argc;
    auto* app = new GuardedApplication(gArgc, argv);
    app->setQuitOnLastWindowClosed(false);
    QApplication::setWindowIcon(QIcon(QPixmap(kQuillobIcon)));
    argc = gArgc;
    return true;
}

// Qt knows no box owners, no application minimised without a window and
// no start-up show command. X11 and Wayland leave activation to the
// program's word; the offscreen platform has no one's keyboard to take.
uisvc::UiCapabilities uisvc::Capabilities() { return {.ActivationByStarter = DisplayHasOutput()}; }

void uisvc::SetApplicationTitle(std::u16string_view title) {
    QCoreApplication::setApplicationName(qtbackend::ToQString(title));
}

void uisvc::RunMessageLoop() { QApplication::exec(); }

// Window-system input waits in Qt's queue; ticks are held by the timers
// (Timer.cpp) and posted again afterwards. What is left is painting and
// the window system's own requests: a close among them reaches the core.
void uisvc::KeepAlive() {
    if (qtbackend::KeepingAlive) return;
    qtbackend::KeepingAlive = true;
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    qtbackend::KeepingAlive = false;
    qtbackend::ReleaseHeldTicks();
}
void uisvc::QuitMessageLoop() { QCoreApplication::exit(0); }

// --- the screen ------------------------------------------------------------------------

bool uisvc::ScreenVisible() { return qtbackend::ScreenVisibleProbe(); }

int uisvc::ScreenDpi() {
    QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? static_cast<int>(std::lround(screen->logicalDotsPerInch())) : 0;
}

bool uisvc::DesktopArea(Bounds* area) {
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) return false;
    const QPoint origin = screen->geometry().topLeft();
    const QSize size = screen->virtualGeometry().size();
    *area = {origin.x(), origin.y(), size.width(), size.height()};
    return true;
}

int uisvc::FontLineHeight(const FontStyle& font) { return QFontMetrics(qtbackend::ToQFont(font)).height(); }

// --- top-level windows -------------------------------------------------------------

// A scroll area, so shrinking it below the client's minimum brings scroll
// bars.
struct uisvc::Window : QScrollArea {
    explicit Window(const WindowEvents& e) : events(e) {
        setWidgetResizable(true);
        setFrameShape(QFrame::NoFrame);
        setFocusPolicy(Qt::NoFocus);  // Tab cycles through the controls only
        setWidget(&client);
    }
    ~Window() override { takeWidget(); }

    WindowEvents events;
    QWidget client;
    QSize outer;          // the outer size asked for, frame included
    bool framed = false;  // the window manager's frame has been allowed for

protected:
    void closeEvent(QCloseEvent* e) override {
        e->ignore();  // the core decides
        if (events.CloseRequested) events.CloseRequested();
    }
    // A window manager tells its frame's size only once the window is up:
    // then the client area shrinks so that the outer size stays as asked.
    bool event(QEvent* e) override {
        bool done = QScrollArea::event(e);
        if (!framed && windowHandle() &&
            (e->type() == QEvent::Move || e->type() == QEvent::Resize || e->type() == QEvent::Show)) {
            QMargins m = windowHandle()->frameMargins();
            if (!m.isNull()) {
                framed = true;
                resize(outer.width() - m.left() - m.right(), outer.height() - m.top() - m.bottom());
                if (events.FrameSettled) events.FrameSettled();
            }
        }
        return done;
    }
};

uisvc::Window* uisvc::NewWindow(const WindowEvents& events) { return new Window(events); }
void uisvc::FreeWindow(Window* window) { delete window; }

void uisvc::SetWindowCaption(Window* window, std::u16string_view caption) {
    window->setWindowTitle(qtbackend::ToQString(caption));
}

void uisvc::SetWindowFont(Window* window, const FontStyle& font) { window->setFont(qtbackend::ToQFont(font)); }

void uisvc::SetWindowOuterSize(Window* window, int width, int height) {
    window->outer = QSize(width, height);
    QMargins m = window->framed ? window->windowHandle()->frameMargins() : QMargins();
    window->resize(width - m.left() - m.right(), height - m.top() - m.bottom());
}

void uisvc::SetWindowClientMinimum(Window* window, int width, int height) {
    window->client.setMinimumSize(width, height);
}

void uisvc::PlaceWindow(Window* window, int left, int top) { window->move(left, top); }

uisvc::Bounds uisvc::WindowFrame(const Window* window) {
    const QRect r = window->frameGeometry();
    return {r.x(), r.y(), r.width(), r.height()};
}

void uisvc::ShowWindowActive(Window* window) {
    window->setAttribute(Qt::WA_ShowWithoutActivating, false);
    window->show();
    window->activateWindow();
    window->raise();
}

void uisvc::ShowWindowMaximized(Window* window) {
    window->setAttribute(Qt::WA_ShowWithoutActivating, false);
    window->showMaximized();
    window->activateWindow();
    window->raise();
}

// X11: a user time of 0 on the new window, which tells the window manager
// not to focus it; no request to activate or raise follows.
void uisvc::ShowWindowInactive(Window* window, bool maximized) {
    window->setAttribute(Qt::WA_ShowWithoutActivating, true);
    maximized ? window->showMaximized() : window->show();
}

namespace {
bool Handed(const char* name) {
    const char* v = std::getenv(name);
    return v && *v;
}
// Taken as the process starts: the xcb platform removes the startup id
// from the environment when it connects.
const bool gStarterHandedActivation = Handed("DESKTOP_STARTUP_ID") || Handed("XDG_ACTIVATION_TOKEN");
}  // namespace

bool uisvc::StarterHandedActivation() { return gStarterHandedActivation; }

void uisvc::ShowWindowMinimized(Window* window) { window->showMinimized(); }

// Not a capability of Qt's (the core does not ask for it): the nearest thing.
void uisvc::MinimizeApplication(Window* window) { ShowWindowMinimized(window); }

// Closing the window is the only way to close the program here.
void uisvc::SetMainWindow(Window*) {}

uisvc::ShowCommand uisvc::StartupShowCommand() { return ShowCommand::Default; }

void uisvc::HideWindow(Window* window) { window->hide(); }
bool uisvc::WindowShown(const Window* window) { return window->isVisible(); }
void* uisvc::NativeWindow(const Window* window) {
    return const_cast<QWidget*>(static_cast<const QWidget*>(window));
}
QWidget* qtbackend::ClientArea(uisvc::Window* window) { return window ? &window->client : nullptr; }

void uisvc::OfferUnhandledError() {}  // no system filter to offer it to

// --- boxes -----------------------------------------------------------------------

namespace {

// While a box waits, the program's other windows take no input and cannot
// be closed: what an application-modal box does. Used for a box shown
// without activation, because on X11 Qt asks to activate every modal
// window it shows.
class OtherWindowsWait : public QObject {
public:
    explicit OtherWindowsWait(QWidget* box) : box_(box) { qApp->installEventFilter(this); }
    ~OtherWindowsWait() override { qApp->removeEventFilter(this); }
    OtherWindowsWait(const OtherWindowsWait&) = delete;
    OtherWindowsWait& operator=(const OtherWindowsWait&) = delete;

protected:
    bool eventFilter(QObject* target, QEvent* event) override {
        switch (event->type()) {
            case QEvent::MouseButtonPress:
            case QEvent::MouseButtonRelease:
            case QEvent::MouseButtonDblClick:
            case QEvent::Wheel:
            case QEvent::KeyPress:
            case QEvent::KeyRelease:
            case QEvent::ShortcutOverride:
            case QEvent::Shortcut:
            case QEvent::Close:
            case QEvent::TouchBegin:
                if (auto* w = qobject_cast<QWidget*>(target)) return w->window() != box_;
                if (auto* win = qobject_cast<QWindow*>(target)) return win != box_->windowHandle();
                return false;
            default: return false;
        }
    }

private:
    QWidget* box_;
};

}  // namespace

// Whoever types in another program keeps the keyboard: a box shown while
// none of the program's windows is active comes up without activation and
// asks for attention (the urgency hint) until the user turns to it.
void uisvc::ShowBox(std::u16string_view caption, std::u16string_view text, BoxIcon icon, BoxOwner) {
    QPointer<QWidget> active = QApplication::activeWindow();
    QPointer<QWidget> focus = QApplication::focusWidget();
    QMessageBox box(icon == BoxIcon::Stop ? QMessageBox::Critical : QMessageBox::NoIcon,
                    qtbackend::ToQString(caption), qtbackend::ToQString(text), QMessageBox::Ok);
    if (active || !DisplayHasOutput()) {
        box.setWindowModality(Qt::ApplicationModal);  // the other windows wait
        box.exec();
    } else {
        OtherWindowsWait wait(&box);
        box.setWindowModality(Qt::NonModal);  // a message box starts modal
        box.setAttribute(Qt::WA_ShowWithoutActivating);
        box.show();
        QApplication::alert(&box);
        QEventLoop loop;  // QuitMessageLoop ends it too
        QObject::connect(&box, &QDialog::finished, &loop, &QEventLoop::quit);
        loop.exec();
    }
    if (active) active->activateWindow();
    if (focus) focus->setFocus(Qt::OtherFocusReason);
}
