#include <cstdio>

#include "CodePage.h"
#include "Files.h"
#include "Forms.h"
#include "System.h"
#include "backend/Application.h"
#include "backend/Boxes.h"
#include "backend/Process.h"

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
                                  TBoxKind kind) {
    if (Headless()) {
        // Nobody can see or answer a box here: say it on stderr and in the
        // system's log, count it as OK.
        ReportFailure(caption + "\n" + text);
        return;
    }
    // A box that ends the run may meet nobody either (a scheduled task on
    // a desktop that nobody watches): the system's log keeps it too.
    if (kind != TBoxKind::Application) ReportFailure(caption + "\n" + text, false);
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
}

TApplication::~TApplication() {
    SetMainForm(nullptr);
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

static void ShowRunErrorBox(int code, std::uintptr_t address) {
    TApplication::ShowMessageBox("Error", RunErrorText(code, address), TApplication::TBoxIcon::None,
                                 TApplication::TBoxKind::RunError);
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

void PlatformStartup(int& argc, char** argv) {
    PrepareRunTime();
    std::string reason;
    if (!uisvc::StartToolkit(argc, argv, {.ErrorEscaped = ErrorEscaped}, &reason)) {
        // No window system, so no box: the one line goes where a scheduler looks.
        ReportFailure("The window system could not be started: " + TrimOsText(reason));
        Halt(1);
    }
    sysinit::ShowRunErrorBox = ShowRunErrorBox;
    sysinit::PlatformShutdown = PlatformShutdown;
    Application = new TApplication();
}

void HandleStartupFailure(std::uintptr_t address) {
    uisvc::OfferUnhandledError();
    ErrorPending = true;
    ErrorAddr = ModuleOffset(address);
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
