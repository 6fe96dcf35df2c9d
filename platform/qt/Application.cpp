// The toolkit, the screen and the top-level windows on Qt Widgets.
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

// What the toolkit said while it started: the reason, should it fail.
bool gStarting = false;
std::string gStartWords;
bool gPlatformSpoke = false;  // gStartWords are the platform's

// The Wayland session's platform, tried first by ChooseDisplay: what it
// said before the loader gave it up, and whether its plugin was missing.
bool gWaylandTried = false;
bool gWaylandOver = false;
bool gWaylandMissing = false;
std::string gWaylandWords;
// Debian's package of Qt's Wayland platform plugin.
constexpr const char* kWaylandPackage = "qt6-wayland";

// One line of the toolkit's words: its first line, trimmed.
std::string FirstLine(const QString& msg) {
    std::string line = msg.toLocal8Bit().toStdString();
    line = line.substr(0, line.find('\n'));
    while (!line.empty() && (line.back() == ' ' || line.back() == '.')) line.pop_back();
    // "Could not find the Qt platform plugin "foo" in """: an empty folder says nothing.
    if (const std::string none = " in \"\""; line.size() > none.size() && line.ends_with(none))
        line.resize(line.size() - none.size());
    return line;
}

// The window system asked for: QT_QPA_PLATFORM as ChooseDisplay left it.
std::string PlatformName() {
    const QByteArray p = qgetenv("QT_QPA_PLATFORM");
    return p.isEmpty() ? std::string("the default platform") : p.toStdString();
}

// Qt aborts the process after a fatal message; this handler never lets it
// get that far. What Qt said first while starting is the cause (no display,
// no such plugin, no descriptors); its fatal text only adds "Reinstalling
// the application may fix this problem".
[[noreturn]] void ToolkitFailed(const QString& fatal) {
    const std::string reason = PlatformName() + ": " + (gStartWords.empty() ? FirstLine(fatal) : gStartWords);
    if (gEvents.Failed) gEvents.Failed(reason);
    std::fprintf(stderr, "%s\n", reason.c_str());
    std::fflush(stderr);
    std::_Exit(1);
}

// Only the program's own texts reach the user; the toolkit's chatter
// (missing runtime folder, unsupported window calls) would bury them.
void QuietToolkit(QtMsgType type, const QMessageLogContext& context, const QString& msg) {
    if (type == QtFatalMsg) ToolkitFailed(msg);
    if (gStarting) {
        // The platform's own words (qt.qpa.xcb, ...) before anything else;
        // else the first thing said (a plugin that could not be opened),
        // never the loader's summary that follows it.
        const std::string_view category = context.category ? context.category : "";
        const bool platform = category.starts_with("qt.qpa.") && category != "qt.qpa.plugin";
        // The loader's word on "wayland" ends that platform's attempt.
        if (gWaylandTried && !gWaylandOver && type != QtDebugMsg && type != QtInfoMsg) {
            const bool verdict = category == "qt.qpa.plugin" && msg.contains(QLatin1String("\"wayland\""));
            const bool missing = verdict && msg.startsWith(QLatin1String("Could not find"));
            if (gWaylandWords.empty() || missing) gWaylandWords = FirstLine(msg);
            gWaylandOver = verdict;
            gWaylandMissing = missing;
        }
        if (type != QtDebugMsg && type != QtInfoMsg && (gStartWords.empty() || (platform && !gPlatformSpoke))) {
            gStartWords = FirstLine(msg);
            gPlatformSpoke = platform;
        }
        return;
    }
    if (type == QtCriticalMsg) std::fprintf(stderr, "%s\n", msg.toLocal8Bit().constData());
}

// An unattended run must not abort for want of a screen: none named, or
// one named that cannot be reached (a stale DISPLAY), means offscreen. An
// empty QT_QPA_PLATFORM names none.
void ChooseDisplay(int argc, char** argv) {
    if (const char* named = std::getenv("QT_QPA_PLATFORM"); named && *named) return;
    for (int i = 1; i < argc; ++i)
        if (std::string_view(argv[i]) == "-platform") return;
    const bool x11 = std::getenv("DISPLAY"), wayland = std::getenv("WAYLAND_DISPLAY");
    const char* onlyX = std::getenv("XDG_SESSION_TYPE");
    if (wayland && !(x11 && onlyX && std::string_view(onlyX) == "x11")) {
        gWaylandTried = true;
        qputenv("QT_QPA_PLATFORM", "wayland;xcb;offscreen");
    } else if (x11) {
        qputenv("QT_QPA_PLATFORM", "xcb;offscreen");
    } else {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
}

}  // namespace

bool qtbackend::DisplayHasOutput() {
    const QString p = QGuiApplication::platformName();
    return p != QLatin1String("offscreen") && p != QLatin1String("minimal");
}

QFont qtbackend::ToQFont(const uisvc::FontStyle& style) {
    QFont font(ToQString(style.Name));
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(style.PixelHeight);
    return font;
}

namespace qtbackend {
bool (*ScreenVisibleProbe)() = qtbackend::DisplayHasOutput;
bool (*FrameSignalledProbe)() = qtbackend::DisplayHasOutput;
bool HoldFirstFrames = false;
}

// --- the toolkit and its loop ------------------------------------------------------

// Qt cannot report a platform that does not start other than by a fatal
// message (ToolkitFailed above), so this never returns false.
bool uisvc::StartToolkit(int& argc, char** argv, const ToolkitEvents& events, std::string*) {
    ChooseDisplay(argc, argv);
    gEvents = events;
    gStarting = true;
    qInstallMessageHandler(QuietToolkit);
    gArgc = argc;
    auto* app = new GuardedApplication(gArgc, argv);
    gStarting = false;
    gStartWords.clear();
    app->setQuitOnLastWindowClosed(false);
    // The desktop entry's id (share/applications/Quillob.desktop): the
    // Wayland app_id and what a shell finds the window's name and icon by.
    QGuiApplication::setDesktopFileName(QStringLiteral("Quillob"));
    QApplication::setWindowIcon(QIcon(QPixmap(kQuillobIcon)));
    argc = gArgc;
    return true;
}

// Qt knows no box owners, no application minimised without a window and
// no start-up show command. X11 and Wayland leave activation to the
// program's word; the offscreen platform has no one's keyboard to take.
uisvc::UiCapabilities uisvc::Capabilities() {
    return {.ActivationByStarter = qtbackend::DisplayHasOutput(), .FirstFrameSignalled = qtbackend::FrameSignalledProbe()};
}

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

// Only the Wayland session ChooseDisplay tried counts: a stale X display
// alone is the headless rule's business.
bool uisvc::ScreenMissed(std::string* reason, std::string* package) {
    if (!gWaylandTried || qtbackend::DisplayHasOutput()) return false;
    *reason = "wayland: " + gWaylandWords;
    *package = gWaylandMissing ? kWaylandPackage : "";
    return true;
}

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
    bool watched = false;       // the platform window's exposes are watched
    bool frameNoted = false;    // first exposed: its first frame is drawn
    bool frameTold = false;     // ...and the core was told
    static inline const QEvent::Type kFrameShown = static_cast<QEvent::Type>(QEvent::registerEventType());

    void TellFrame() {
        if (frameTold) return;
        frameTold = true;
        if (events.FirstFrameShown && qtbackend::FrameSignalledProbe()) events.FirstFrameShown();
    }

protected:
    void closeEvent(QCloseEvent* e) override {
        e->ignore();  // the core decides
        if (events.CloseRequested) events.CloseRequested();
    }
    // Qt paints and flushes a window's backing store while it handles the
    // first expose (xcb: mapped and exposed; Wayland: configured, and the
    // buffer committed as the flush ends): an event posted from the expose
    // comes once the frame is on the screen.
    bool eventFilter(QObject* target, QEvent* e) override {
        if (target == windowHandle() && e->type() == QEvent::Expose && !frameNoted &&
            windowHandle()->isExposed()) {
            frameNoted = true;
            QCoreApplication::postEvent(this, new QEvent(kFrameShown));
        }
        return QScrollArea::eventFilter(target, e);
    }
    // A window manager tells its frame's size only once the window is up:
    // then the client area shrinks so that the outer size stays as asked.
    bool event(QEvent* e) override {
        if (e->type() == kFrameShown) {
            if (!qtbackend::HoldFirstFrames) TellFrame();
            return true;
        }
        if (e->type() == QEvent::Show && !watched && windowHandle()) {
            watched = true;
            windowHandle()->installEventFilter(this);
        }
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
void qtbackend::TellFirstFrame(uisvc::Window* window) { window->TellFrame(); }

void uisvc::OfferUnhandledError() {}  // no system filter to offer it to
