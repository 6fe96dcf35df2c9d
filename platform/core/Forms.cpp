#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "CodePage.h"
#include "Files.h"
#include "Forms.h"
#include "System.h"
#include "backend/Application.h"
#include "backend/Boxes.h"
#include "backend/Controls.h"
#include "backend/Process.h"
#include "backend/Timer.h"

// --- layout rules ------------------------------------------------------------------

double LayoutScale(int layoutPpi, int dpi, int textHeight, int scaledLineHeight) {
    if (dpi == layoutPpi || textHeight <= 0 || scaledLineHeight == textHeight) return 1.0;
    return static_cast<double>(scaledLineHeight) / textHeight;
}

TShowState StartupShowState(uisvc::ShowCommand command) {
    switch (command) {
        case uisvc::ShowCommand::Maximized: return TShowState::Maximized;
        case uisvc::ShowCommand::MinimizedNoActivate: return TShowState::Minimized;
        default: return TShowState::Normal;
    }
}

std::pair<int, int> CenteredPosition(int deskWidth, int deskHeight, int width, int height) {
    return {std::max(0, (deskWidth - width) / 2), std::max(0, (deskHeight - height) / 2)};
}

static const TPublished* FindPublished(std::span<const TPublished> published, const char* name) {
    for (const TPublished& p : published)
        if (name && SameText(p.Name, name)) return &p;
    return nullptr;
}

TComponent* CreateLayoutControl(const TLayoutControl& c, TForm* form,
                                std::span<const TPublished> published) {
    const std::string_view cls = c.ClassName;
    TComponent* comp = nullptr;
    if (cls == "TLabel") {
        auto* l = new TLabel(form);
        l->SetAlignment(c.Alignment);
        l->SetCaption(c.Text);
        comp = l;
    } else if (cls == "TEdit") {
        auto* e = new TEdit(form);
        e->SetText(c.Text);
        comp = e;
    } else if (cls == "TButton") {
        auto* b = new TButton(form);
        b->SetCaption(c.Text);
        comp = b;
    } else if (cls == "TListBox") {
        auto* lb = new TListBox(form);
        lb->SetItemHeight(c.ItemHeight);
        comp = lb;
    } else if (cls != "TTimer") {
        throw EClassNotFound(Format("Class %s not found", {cls}));
    }
    if (auto* ctl = dynamic_cast<TControl*>(comp)) {
        ctl->SetTabOrder(c.TabOrder);
        if (c.AccessibleName) ctl->SetAccessibleName(c.AccessibleName);
    }

    TTimer* timer = comp ? nullptr : new TTimer(form);
    if (timer) comp = timer;
    comp->Name = c.Name;
    const TPublished* field = FindPublished(published, c.Name);
    if (!field || !field->Field || !field->Field(comp))
        throw EClassNotFound(Format("Field %s not found", {c.Name}));
    if (timer) {
        timer->SetInterval(c.Interval);
        if (c.OnTimer) {
            const TPublished* h = FindPublished(published, c.OnTimer);
            if (!h || !h->Handler) throw EClassNotFound(Format("Method %s not found", {c.OnTimer}));
            timer->SetOnTimer(h->Handler);  // starts the count
        }
    }
    return comp;
}

// --- the form ----------------------------------------------------------------------

namespace {
int gLongJobs = 0;
std::vector<TForm*> gCloseWaiting;  // asked to close during a long job
}  // namespace

TForm::TForm(TComponent* owner, const TFormLayout& layout,
             std::initializer_list<TPublished> published)
    : TComponent(owner), FLayout(layout), FPublished(published) {
    uisvc::WindowEvents events;
    events.CloseRequested = [this] { CloseRequested(); };
    // The frame came late and moved the window: centre it again.
    events.FrameSettled = [this] {
        if (FCentred) Centre();
    };
    // On another screen's resolution: the same layout rule, then the frame
    // the system proposes there.
    events.DpiChanged = [this](int dpi, const uisvc::Bounds& suggested) {
        ScaleForDpi(dpi);
        uisvc::SetWindowOuterSize(FWindow, suggested.Width, suggested.Height);
        uisvc::PlaceWindow(FWindow, suggested.Left, suggested.Top);
    };
    // Ticks held for the frame run from the loop, as a tick of their own.
    events.FirstFrameShown = [this] {
        FFrameShown = true;
        if (FAwaitingFrame && !uisvc::StartTimer(FFrameWait, 1)) EndFrameWait();
    };
    FWindow = uisvc::NewWindow(events);
    if (!FWindow) throw EOutOfResources("Error creating window");
}

TForm::~TForm() {
    if (Application && Application->FMainForm == this) Application->SetMainForm(nullptr);
    std::erase(gCloseWaiting, this);
    // The controls sit on the window: free them while it exists.
    while (TComponent* c = FindLastOwned()) delete c;
    if (FFrameWait) uisvc::FreeTimer(FFrameWait);
    uisvc::FreeWindow(FWindow);
}

// --- the first frame before the first tick ---------------------------------------

bool TForm::HoldTick(TTimer* timer) {
    if (!FAwaitingFrame) return false;
    if (std::find(FHeldTicks.begin(), FHeldTicks.end(), timer) == FHeldTicks.end())
        FHeldTicks.push_back(timer);
    return true;
}

void TForm::DropHeldTick(TTimer* timer) noexcept { std::erase(FHeldTicks, timer); }

void TForm::EndFrameWait() {
    FAwaitingFrame = false;
    uisvc::StopTimer(FFrameWait);
    // A tick may stop or free another held timer: take them one by one.
    while (!FHeldTicks.empty()) {
        TTimer* timer = FHeldTicks.front();
        FHeldTicks.erase(FHeldTicks.begin());
        timer->Tick();
    }
}

void* TForm::Handle() const { return uisvc::NativeWindow(FWindow); }
int TForm::Left() const { return uisvc::WindowFrame(FWindow).Left; }
int TForm::Top() const { return uisvc::WindowFrame(FWindow).Top; }
int TForm::Width() const { return uisvc::WindowFrame(FWindow).Width; }
int TForm::Height() const { return uisvc::WindowFrame(FWindow).Height; }
bool TForm::Visible() const { return uisvc::WindowShown(FWindow); }

void TForm::Close() {
    uisvc::HideWindow(FWindow);
    if (Application) Application->Terminate();
}

// --- long jobs ---------------------------------------------------------------------

void TForm::CloseRequested() {
    if (!TLongJob::Running()) {
        Close();
    } else if (std::find(gCloseWaiting.begin(), gCloseWaiting.end(), this) == gCloseWaiting.end()) {
        gCloseWaiting.push_back(this);
    }
}

TLongJob::TLongJob() : FOuterHook(WhileReading) {
    ++gLongJobs;
    WhileReading = [] { uisvc::KeepAlive(); };
}

TLongJob::~TLongJob() {
    WhileReading = FOuterHook;
    if (--gLongJobs > 0) return;
    std::vector<TForm*> waiting;
    waiting.swap(gCloseWaiting);
    for (TForm* form : waiting) form->Close();
}

bool TLongJob::Running() noexcept { return gLongJobs > 0; }

static int Scaled(int v, double scale) { return static_cast<int>(std::lround(v * scale)); }

void TForm::ReadLayout() {
    const TFormLayout& L = FLayout;
    FCaption = L.Caption;
    uisvc::SetWindowCaption(FWindow, ScreenText(FCaption));

    std::vector<TControl*> tabbed;
    for (const TLayoutControl& c : L.Controls) {
        TComponent* comp = CreateLayoutControl(c, this, FPublished);
        auto* ctl = dynamic_cast<TControl*>(comp);
        if (!ctl) continue;
        FPlaced.push_back({ctl, &c});
        if (ctl->TabOrder() >= 0) tabbed.push_back(ctl);
    }
    ScaleForDpi(uisvc::ScreenDpi());

    std::stable_sort(tabbed.begin(), tabbed.end(),
                     [](TControl* a, TControl* b) { return a->TabOrder() < b->TabOrder(); });
    std::vector<uisvc::Control*> chain;
    for (TControl* ctl : tabbed) chain.push_back(ctl->BackendControl());
    uisvc::SetTabChain(chain);
    FFirstTab = tabbed.empty() ? nullptr : tabbed.front();

    // Labels name their controls once all exist and the Tab chain is set
    // (Win32 orders labels among the chain).
    for (const TPlaced& p : FPlaced) {
        const char* target = p.Layout->FocusControl;
        if (!target) continue;
        auto* label = dynamic_cast<TLabel*>(p.Control);
        auto named = std::find_if(FPlaced.begin(), FPlaced.end(),
                                  [target](const TPlaced& q) { return SameText(q.Layout->Name, target); });
        if (!label || named == FPlaced.end() || named->Control == label)
            throw EClassNotFound(Format("Field %s not found", {target}));
        label->SetFocusControl(named->Control);
    }
}

void TForm::ScaleForDpi(int dpi) {
    const TFormLayout& L = FLayout;
    if (dpi <= 0) dpi = L.PixelsPerInch;
    const uisvc::FontStyle font{ScreenText(L.FontName),
                               std::abs(L.FontHeight) * dpi / L.PixelsPerInch};
    FScale = ::LayoutScale(L.PixelsPerInch, dpi, L.TextHeight, uisvc::FontLineHeight(font));
    uisvc::SetWindowFont(FWindow, font);

    int coveredWidth = 0, coveredHeight = 0;
    for (const TPlaced& p : FPlaced) {
        const TLayoutControl& c = *p.Layout;
        p.Control->SetBounds(Scaled(c.Left, FScale), Scaled(c.Top, FScale), Scaled(c.Width, FScale),
                             Scaled(c.Height, FScale));
        // A row height is a size like any other: unscaled rows clip the text.
        if (auto* list = dynamic_cast<TListBox*>(p.Control))
            list->SetItemHeight(Scaled(c.ItemHeight, FScale));
        uisvc::SetControlFont(p.Control->BackendControl(), font);
        // The client area must reach every control's far edge; a control
        // of no size at all covers nothing.
        const uisvc::Bounds b = uisvc::ControlBounds(p.Control->BackendControl());
        if (b.Width != 0 || b.Height != 0) {
            coveredWidth = std::max(coveredWidth, b.Left + b.Width);
            coveredHeight = std::max(coveredHeight, b.Top + b.Height);
        }
    }
    uisvc::SetWindowClientMinimum(FWindow, coveredWidth, coveredHeight);
    uisvc::SetWindowOuterSize(FWindow, Scaled(L.Width, FScale), Scaled(L.Height, FScale));
}

// Centres the outer frame on the desktop that all monitors cover.
void TForm::Centre() {
    uisvc::Bounds desk;
    if (!uisvc::DesktopArea(&desk)) return;
    const uisvc::Bounds frame = uisvc::WindowFrame(FWindow);
    auto [left, top] = CenteredPosition(desk.Width, desk.Height, frame.Width, frame.Height);
    uisvc::PlaceWindow(FWindow, desk.Left + left, desk.Top + top);
}

void TForm::Show(TShowState state) {
    if (!FCentred && FLayout.Position == TPosition::poDesktopCenter) {
        FCentred = true;
        Centre();
    }
    // Where the desktop would let any program take the keyboard, only one
    // that the user started does: a scheduled run leaves it where it is.
    const bool activate =
        !uisvc::Capabilities().ActivationByStarter || uisvc::StarterHandedActivation();
    switch (state) {
        case TShowState::Normal:
            activate ? uisvc::ShowWindowActive(FWindow) : uisvc::ShowWindowInactive(FWindow, false);
            break;
        case TShowState::Maximized:
            activate ? uisvc::ShowWindowMaximized(FWindow) : uisvc::ShowWindowInactive(FWindow, true);
            break;
        case TShowState::Minimized:
            // Where the program cannot wait as a bare task bar button, the
            // form itself waits minimised.
            if (uisvc::Capabilities().ApplicationMinimize)
                uisvc::MinimizeApplication(FWindow);
            else
                uisvc::ShowWindowMinimized(FWindow);
            break;
    }
    // A minimised form has no frame to wait for.
    if (state != TShowState::Minimized && !FFrameShown && !FAwaitingFrame &&
        uisvc::Capabilities().FirstFrameSignalled) {
        if (!FFrameWait) FFrameWait = uisvc::NewTimer([this] { EndFrameWait(); });
        FAwaitingFrame = uisvc::StartTimer(FFrameWait, FirstFrameWaitMs);  // no timer: no wait
    }
    // Minimised, the control gets the focus when the form is restored.
    if (FFirstTab) uisvc::FocusControl(FFirstTab->BackendControl());
}

// --- the application object ------------------------------------------------------

TApplication* Application = nullptr;

// --- texts of the application's boxes -------------------------------------------

AnsiString TitleFromExeName(std::string_view exePath, PathStyle style) {
    AnsiString name = ExtractFileName(exePath, style);
    name = name.substr(0, name.find('.'));
    // The first character keeps its case, however many bytes it has.
    const std::size_t first = FirstCharLength(name);
    return name.substr(0, first) + LowerCaseText(std::string_view(name).substr(first));
}

AnsiString ErrorBoxText(const AnsiString& message) {
    if (message.empty()) return message;
    // A double-byte last character is judged by its first byte.
    std::size_t last = message.size() - 1;
    if (IsTrailByte(message, last)) --last;
    return static_cast<unsigned char>(message[last]) > '.' ? message + "." : message;
}

AnsiString ExceptionBoxText(const Exception& e, const AnsiString& moduleName,
                            std::uintptr_t offset) {
    char addr[16];
    std::snprintf(addr, sizeof addr, "%08X", static_cast<unsigned>(offset & 0xFFFFFFFFu));
    const AnsiString& msg = e.Message();
    const char* dot = (!msg.empty() && msg.back() != '.') ? "." : "";
    AnsiString text = Format("Exception %s in module %s at %s.\r\n%s%s\r\n",
                             {e.ClassName(), moduleName, addr, msg, dot});
    if (text.size() > 1023) text.resize(1023);
    return text;
}

// --- boxes -----------------------------------------------------------------------

bool Headless() { return !uisvc::ScreenVisible(); }

void TApplication::ShowMessageBox(const AnsiString& caption, const AnsiString& text, TBoxIcon icon,
                                  TBoxKind kind, std::string_view logDetail) {
    if (Headless()) {
        // Nobody can see or answer a box here: say it on stderr and in the
        // system's log, count it as OK.
        ReportFailure(caption + "\n" + text, true, logDetail);
        return;
    }
    // A box that ends the run may meet nobody either (a scheduled task on
    // a desktop that nobody watches): the system's log keeps it too.
    if (kind != TBoxKind::Application) ReportFailure(caption + "\n" + text, false, logDetail);
    // Without owned boxes every box keeps every window waiting: say so.
    const uisvc::BoxOwner owner = !uisvc::Capabilities().OwnedBoxes ? uisvc::BoxOwner::Task
                                  : kind == TBoxKind::RunError      ? uisvc::BoxOwner::None
                                  : kind == TBoxKind::Exception     ? uisvc::BoxOwner::Task
                                                                    : uisvc::BoxOwner::ActiveWindow;
    uisvc::ShowBox(ScreenText(caption), ScreenText(text),
                   icon == TBoxIcon::Stop ? uisvc::BoxIcon::Stop : uisvc::BoxIcon::None, owner);
}

// --- TApplication ------------------------------------------------------------------

TApplication::TApplication() : TComponent(nullptr), FTitle(TitleFromExeName(ParamStr0())) {
    uisvc::SetApplicationTitle(ScreenText(FTitle));
    ApplicationHandleException = [](TObject* sender) { Application->HandleException(sender); };
}

TApplication::~TApplication() {
    SetMainForm(nullptr);
    ApplicationHandleException = nullptr;
    // Owned forms go first (TComponent), then the toolkit.
}

void TApplication::SetMainForm(TForm* form) {
    FMainForm = form;
    uisvc::SetMainWindow(form ? form->BackendWindow() : nullptr);
}

void TApplication::Run() {
    AddExitProc([this] {
        // Destroys every window the application owns, timers with them.
        SetMainForm(nullptr);
        while (TComponent* c = FindLastOwned()) delete c;
    });
    const uisvc::ShowCommand command = uisvc::Capabilities().StartupShowCommand
                                           ? uisvc::StartupShowCommand()
                                           : uisvc::ShowCommand::Default;
    if (FMainForm) FMainForm->Show(StartupShowState(command));
    while (!FTerminated) uisvc::RunMessageLoop();
}

void TApplication::Terminate() {
    FTerminated = true;
    uisvc::QuitMessageLoop();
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

// --- start, shut-down and the last-chance paths ---------------------------------

static void ShowRunErrorBox(int code, std::uintptr_t address, std::string_view logDetail) {
    TApplication::ShowMessageBox("Error", RunErrorText(code, address), TApplication::TBoxIcon::None,
                                 TApplication::TBoxKind::RunError, logDetail);
}

static void PlatformShutdown() {
    delete Application;
    Application = nullptr;
}

// An error left the handling of a message: it is shown, and the loop goes on.
static void ErrorEscaped() {
    try {
        if (Application) Application->HandleException(nullptr);
    } catch (...) {
        // The box itself failed; the toolkit's dispatch must not unwind.
    }
}

// "<what>: <reason>", or `what` alone where the system gave no reason.
static AnsiString WithReason(const AnsiString& what, const std::string& reason) {
    const AnsiString why = TrimOsText(reason);
    return why.empty() ? what : what + ": " + why;
}

// The toolkit cannot go on (a window system that does not start, no
// descriptor left for its loop): one line and exit code 1, never a signal.
// Its windows are not torn down: the toolkit is in no state for that, and
// every file is written whole or not at all, as after a kill.
static void ToolkitFailed(const std::string& reason) {
    const char* what = Application ? "The window system failed" : "The window system could not be started";
    ReportFailure(WithReason(what, reason));
    std::fflush(nullptr);
    std::_Exit(1);
}

AnsiString NoWindowText(const std::string& reason, const std::string& package) {
    const AnsiString text = WithReason("No window can be shown", reason);
    return package.empty() ? text : text + " (install the package " + package + ")";
}

void PlatformStartup(int& argc, char** argv) {
    PrepareRunTime();
    std::string reason;
    if (!uisvc::StartToolkit(argc, argv, {.ErrorEscaped = ErrorEscaped, .Failed = ToolkitFailed}, &reason)) {
        // No window system, so no box: the one line goes where a scheduler looks.
        ReportFailure(WithReason("The window system could not be started", reason));
        Halt(1);
    }
    // The run goes on without a window, but a user in that session looks
    // for one: say why there is none.
    std::string missed, package;
    if (uisvc::ScreenMissed(&missed, &package)) {
        const AnsiString line = NoWindowText(missed, package) + "\n";
        std::fputs(line.c_str(), stderr);
        std::fflush(stderr);
    }
    sysinit::ShowRunErrorBox = ShowRunErrorBox;
    sysinit::PlatformShutdown = PlatformShutdown;
    Application = new TApplication();
}

AnsiString StartupFailureDetail(const Exception& e) {
    const auto* reg = dynamic_cast<const ERegistryException*>(&e);
    if (!reg || reg->KeyName().empty()) return {};
    return e.Message() + ": the value " + reg->ValueName() + " in " + reg->KeyName() +
           " has the type " + reg->TypeName();
}

void HandleStartupFailure(const Exception* e) {
    uisvc::OfferUnhandledError();
    ErrorPending = true;
    ErrorAddr = ModuleOffset(e ? e->RaiseAddress() : 0);
    if (e) ErrorLogDetail = StartupFailureDetail(*e);
    Halt(217);
}

void HandleMainBlockFailure(const Exception* e) {
    uisvc::OfferUnhandledError();
    Exception unknown("Unknown error");
    const Exception& err = e ? *e : unknown;
    TApplication::ShowMessageBox(
        "Application Error",
        ExceptionBoxText(err, ModuleFileName(err.RaiseAddress()), ModuleOffset(err.RaiseAddress())),
        TApplication::TBoxIcon::Stop, TApplication::TBoxKind::Exception);
    Halt(1);
}
