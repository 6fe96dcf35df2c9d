// The application object, the form and the boxes on Qt Widgets.
#include <QApplication>
#include <QCloseEvent>
#include <QFontMetrics>
#include <QMessageBox>
#include <QPointer>
#include <QScreen>
#include <QScrollArea>
#include <QWindow>

#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "FileSys.h"
#include "Forms.h"
#include "Icon.h"
#include "QtBackend.h"
#include "System.h"

TApplication* Application = nullptr;

namespace {

QString ToQt(std::string_view s) { return QString::fromLatin1(s.data(), static_cast<qsizetype>(s.size())); }

// The top-level window: a scroll area, so shrinking it below the controls'
// area brings scroll bars.
class FormWindow : public QScrollArea {
public:
    using QScrollArea::QScrollArea;
    QSize outer;            // the layout's outer size, frame included
    bool centred = false;   // placed by desktop centring at the first showing
    bool framed = false;    // the window manager's frame has been allowed for

    // Centres the outer frame on the desktop that all monitors cover.
    void Centre() {
        QScreen* screen = QGuiApplication::primaryScreen();
        if (!screen) return;
        QRect desk = screen->virtualGeometry();
        QSize size = frameGeometry().size();
        auto [left, top] = CenteredPosition(desk.width(), desk.height(), size.width(), size.height());
        move(screen->geometry().topLeft() + QPoint(left, top));
    }

protected:
    void closeEvent(QCloseEvent* e) override {
        e->accept();
        if (Application) Application->Terminate();
    }
    // A window manager tells its frame's size only once the window is up:
    // then the client area shrinks so that the outer size stays the layout's.
    bool event(QEvent* e) override {
        bool done = QScrollArea::event(e);
        if (!framed && windowHandle() &&
            (e->type() == QEvent::Move || e->type() == QEvent::Resize || e->type() == QEvent::Show)) {
            QMargins m = windowHandle()->frameMargins();
            if (!m.isNull()) {
                framed = true;
                resize(outer.width() - m.left() - m.right(), outer.height() - m.top() - m.bottom());
                if (centred) Centre();
            }
        }
        return done;
    }
};

int gArgc = 0;

// Errors must not unwind through the toolkit's event dispatch: one that
// leaves the handling of a message is shown in the error box, and the loop
// goes on.
class GuardedApplication : public QApplication {
public:
    using QApplication::QApplication;
    bool notify(QObject* receiver, QEvent* event) override {
        try {
            return QApplication::notify(receiver, event);
        } catch (...) {
            if (Application) Application->HandleException(nullptr);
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

}  // namespace

static bool NoScreen() {
    const QString p = QGuiApplication::platformName();
    return p == QLatin1String("offscreen") || p == QLatin1String("minimal");
}

namespace qtbackend {
bool (*BoxesOnStderr)() = NoScreen;
}

bool Headless() { return qtbackend::BoxesOnStderr(); }

// --- boxes -----------------------------------------------------------------------

void TApplication::ShowMessageBox(const AnsiString& caption, const AnsiString& text, TBoxIcon icon) {
    if (Headless()) {
        // Nobody can see or answer a box here: say it on stderr, count it as OK.
        std::fprintf(stderr, "%s\n%s\n", caption.c_str(), text.c_str());
        std::fflush(stderr);
        return;
    }
    QPointer<QWidget> active = QApplication::activeWindow();
    QPointer<QWidget> focus = QApplication::focusWidget();
    QMessageBox box(icon == TBoxIcon::Stop ? QMessageBox::Critical : QMessageBox::NoIcon,
                    ToQt(caption), ToQt(text), QMessageBox::Ok);
    box.setWindowModality(Qt::ApplicationModal);  // the other windows wait
    box.exec();
    if (active) active->activateWindow();
    if (focus) focus->setFocus(Qt::OtherFocusReason);
}

static void ShowRunErrorBox(int code, std::uintptr_t address) {
    TApplication::ShowMessageBox("Error", RunErrorText(code, address), TApplication::TBoxIcon::None);
}

static void PlatformShutdown() {
    delete Application;
    Application = nullptr;
}

void PlatformStartup(int& argc, char** argv) {
    bool platformChosen = std::getenv("QT_QPA_PLATFORM") != nullptr;
    for (int i = 1; i < argc; ++i)
        if (std::string_view(argv[i]) == "-platform") platformChosen = true;
    // An unattended run must not abort for want of a screen: none named, or
    // one named that cannot be reached (a stale DISPLAY), means offscreen.
    if (!platformChosen) {
        const bool x11 = std::getenv("DISPLAY"), wayland = std::getenv("WAYLAND_DISPLAY");
        const char* onlyX = std::getenv("XDG_SESSION_TYPE");
        if (wayland && !(x11 && onlyX && std::string_view(onlyX) == "x11"))
            qputenv("QT_QPA_PLATFORM", "wayland;xcb;offscreen");
        else if (x11)
            qputenv("QT_QPA_PLATFORM", "xcb;offscreen");
        else
            qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    std::signal(SIGXFSZ, SIG_IGN);  // a file-size limit becomes a write error
    qInstallMessageHandler(QuietToolkit);
    gArgc = argc;
    auto* app = new GuardedApplication(gArgc, argv);
    app->setQuitOnLastWindowClosed(false);
    sysinit::ShowRunErrorBox = ShowRunErrorBox;
    sysinit::PlatformShutdown = PlatformShutdown;
    Application = new TApplication();
}

void HandleStartupFailure(std::uintptr_t address) {
    ErrorPending = true;
    ErrorAddr = ModuleOffset(address);
    Halt(217);
}

void HandleMainBlockFailure(const Exception* e) {
    Exception unknown("Unknown error");
    const Exception& err = e ? *e : unknown;
    TApplication::ShowMessageBox(
        "Application Error",
        ExceptionBoxText(err, ModuleFileName(err.RaiseAddress()), ModuleOffset(err.RaiseAddress())),
        TApplication::TBoxIcon::Stop);
    Halt(1);
}

// --- TApplication ------------------------------------------------------------------

TApplication::TApplication() : TComponent(nullptr), FTitle(TitleFromExeName(ParamStr0())) {
    QCoreApplication::setApplicationName(ToQt(FTitle));
    QApplication::setWindowIcon(QIcon(QPixmap(kQuillobIcon)));
}

TApplication::~TApplication() {
    FMainForm = nullptr;
    // Owned forms go first (TComponent), then the toolkit.
}

void TApplication::Run() {
    AddExitProc([this] {
        // Destroys every window the application owns, timers with them.
        FMainForm = nullptr;
        while (TComponent* c = FindLastOwned()) delete c;
    });
    if (FMainForm) FMainForm->Show();
    while (!FTerminated) QApplication::exec();
}

void TApplication::Terminate() {
    FTerminated = true;
    QCoreApplication::exit(0);
}

void TApplication::HandleException(TObject*) {
    try {
        throw;
    } catch (const Exception& e) {
        ShowException(e);
    } catch (...) {
        ShowException(Exception(CurrentErrorMessage()));
    }
}

void TApplication::ShowException(const Exception& e) {
    ShowMessageBox(FTitle.substr(0, 255), ErrorBoxText(e.Message()), TBoxIcon::Stop);
}

// --- TForm -------------------------------------------------------------------------

struct TForm::Impl {
    FormWindow window;
    QWidget client;
    Impl() {
        window.setWidgetResizable(true);
        window.setFrameShape(QFrame::NoFrame);
        window.setFocusPolicy(Qt::NoFocus);  // Tab cycles through the controls only
        window.setWidget(&client);
    }
    ~Impl() { window.takeWidget(); }
};

TForm::TForm(TComponent* owner, const TFormLayout& layout,
             std::initializer_list<TPublished> published)
    : TComponent(owner), FLayout(layout), FPublished(published), FImpl(new Impl) {}

TForm::~TForm() {
    // Controls are children of the client widget: free them while it exists.
    while (TComponent* c = FindLastOwned()) delete c;
}

void* TForm::Handle() const { return &FImpl->window; }
void* TForm::ClientHandle() const { return &FImpl->client; }
AnsiString TForm::Caption() const { return FImpl->window.windowTitle().toLatin1().toStdString(); }
int TForm::Left() const { return FImpl->window.frameGeometry().x(); }
int TForm::Top() const { return FImpl->window.frameGeometry().y(); }
int TForm::Width() const { return FImpl->window.frameGeometry().width(); }
int TForm::Height() const { return FImpl->window.frameGeometry().height(); }
bool TForm::Visible() const { return FImpl->window.isVisible(); }
void TForm::Close() { FImpl->window.close(); }

static int Scaled(int v, double scale) { return static_cast<int>(std::lround(v * scale)); }

void TForm::ReadLayout() {
    const TFormLayout& L = FLayout;
    QWidget& w = FImpl->window;
    w.setWindowTitle(ToQt(L.Caption));

    QFont font(QString::fromLatin1(L.FontName));
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(std::abs(L.FontHeight));
    QScreen* screen = QGuiApplication::primaryScreen();
    int dpi = screen ? static_cast<int>(std::lround(screen->logicalDotsPerInch())) : L.PixelsPerInch;
    font.setPixelSize(std::abs(L.FontHeight) * dpi / L.PixelsPerInch);
    FScale = ::LayoutScale(L.PixelsPerInch, dpi, L.TextHeight, QFontMetrics(font).height());
    w.setFont(font);

    std::vector<TControl*> tabbed;
    for (const TLayoutControl& c : L.Controls) {
        TComponent* comp = CreateLayoutControl(c, this, FPublished);
        if (auto* ctl = dynamic_cast<TControl*>(comp)) {
            ctl->SetBounds(Scaled(c.Left, FScale), Scaled(c.Top, FScale), Scaled(c.Width, FScale),
                           Scaled(c.Height, FScale));
            static_cast<QWidget*>(ctl->Handle())->setFont(font);
            if (ctl->TabOrder() >= 0) tabbed.push_back(ctl);
        }
    }
    std::stable_sort(tabbed.begin(), tabbed.end(),
                     [](TControl* a, TControl* b) { return a->TabOrder() < b->TabOrder(); });
    QRect covered;
    for (QObject* o : FImpl->client.children())
        if (auto* cw = qobject_cast<QWidget*>(o)) covered |= cw->geometry();
    FImpl->client.setMinimumSize(covered.right() + 1, covered.bottom() + 1);
    for (std::size_t i = 1; i < tabbed.size(); ++i)
        QWidget::setTabOrder(static_cast<QWidget*>(tabbed[i - 1]->Handle()),
                             static_cast<QWidget*>(tabbed[i]->Handle()));
    FFirstTab = tabbed.empty() ? nullptr : tabbed.front();
    FImpl->window.outer = QSize(Scaled(L.Width, FScale), Scaled(L.Height, FScale));
    w.resize(FImpl->window.outer);
}

void TForm::Show() {
    FormWindow& w = FImpl->window;
    if (!w.centred && FLayout.Position == TPosition::poDesktopCenter) {
        w.centred = true;
        w.Centre();
    }
    w.show();
    w.activateWindow();
    w.raise();
    if (FFirstTab) static_cast<QWidget*>(FFirstTab->Handle())->setFocus(Qt::ActiveWindowFocusReason);
}
