// The form, the application object and the message boxes. Portable core:
// every rule is kept in core/Forms.cpp; the
// toolkit backend only supplies the primitives of backend/*.h.
#pragma once

#include <functional>
#include <initializer_list>
#include <memory>
#include <span>
#include <utility>

#include "StdCtrls.h"
#include "backend/Application.h"

// One control of a stored window layout. Properties are applied in field
// order; a timer's Interval is set before its OnTimer is bound.
struct TLayoutControl {
    const char* Name;
    const char* ClassName;  // "TLabel", "TListBox", "TEdit", "TButton", "TTimer"
    int Left = 0, Top = 0, Width = 0, Height = 0;
    int TabOrder = -1;      // -1: no tab stop
    const char* Text = "";  // caption or text
    TAlignment Alignment = TAlignment::taLeftJustify;
    int ItemHeight = 0;
    unsigned Interval = 0;
    const char* OnTimer = nullptr;  // handler name, bound by name
    // A label's: the control of this layout it names for screen readers
    // (TLabel::SetFocusControl), bound once every control exists.
    const char* FocusControl = nullptr;
    // What a screen reader calls a control that shows no text of its own.
    const char* AccessibleName = nullptr;
};

enum class TPosition { poDesigned, poDesktopCenter };

struct TFormLayout {
    const char* Caption;
    int Left, Top, Width, Height;  // outer size, at PixelsPerInch
    TPosition Position;
    const char* FontName;
    int FontHeight;                // negative: character height in pixels
    int PixelsPerInch;
    int TextHeight;                // line height of the font at PixelsPerInch
    std::span<const TLayoutControl> Controls;
};

// A name the layout may bind: a field (set to the created control) or a
// handler.
struct TPublished {
    const char* Name;
    std::function<bool(TComponent*)> Field;  // false when the class differs
    TNotifyEvent Handler;
};

// Publishes a field: the layout's control of that name is stored in it.
template <class T>
TPublished PublishField(const char* name, T*& field) {
    return {name,
            [&field](TComponent* c) {
                auto* typed = dynamic_cast<T*>(c);
                if (typed) field = typed;
                return typed != nullptr;
            },
            nullptr};
}
inline TPublished PublishHandler(const char* name, TNotifyEvent handler) {
    return {name, nullptr, std::move(handler)};
}

// How the main form comes up at its first showing.
enum class TShowState { Normal, Maximized, Minimized };

// The start-up show command's meaning: show maximised (3) Maximized, show
// minimised without activating (7) Minimized, anything else (Default when
// the starter asked for nothing) Normal.
TShowState StartupShowState(uisvc::ShowCommand command);

class TApplication;

class TForm : public TComponent {
public:
    TForm(TComponent* owner, const TFormLayout& layout, std::initializer_list<TPublished> published);
    ~TForm() override;

    // Builds the controls from the stored layout, scaled to the screen:
    // fonts by the screen's dpi over the layout's, positions and sizes by
    // LayoutScale, Tab through the controls by TabOrder (ties keep layout
    // order), the client area never smaller than the controls cover, the
    // outer size the layout's, scaled. Then each label names its
    // FocusControl for screen readers; a FocusControl that names no control
    // of the layout, or a label's that is not a label, raises
    // EClassNotFound "Field %s not found", as an unbound field does.
    void ReadLayout();

    AnsiString Caption() const { return FCaption; }
    int Left() const;
    int Top() const;
    int Width() const;   // outer size
    int Height() const;
    bool Visible() const;
    // Where the window system shows a window some time after it is asked
    // to (UiCapabilities::FirstFrameSignalled: Wayland, X11), a tick of a
    // timer the form owns waits from Show (Normal or Maximized) until the
    // form's first frame is on the screen, so the window is seen before
    // the job its timer starts; at most FirstFrameWaitMs, so a compositor
    // that never shows it cannot hold an unattended run. Each timer's
    // waiting ticks make one, run from the message loop once the frame is
    // there (after every message already waiting) or the wait is over. A
    // form shown minimised, or on a system without the capability (Win32
    // paints before any tick; offscreen has no frame), waits for nothing.
    //   Show() at 0 ms; Timer1 due at 200 ms, held; frame at 350 ms ->
    //   Timer1's tick at ~351 ms; its next at 400 ms as before.
    static inline unsigned FirstFrameWaitMs = 5000;
    // True when `timer`'s tick must wait for the first frame: it is kept
    // (once) and runs when the wait ends.
    bool HoldTick(TTimer* timer);
    // A timer stopped, restarted or freed: its kept tick is dropped.
    void DropHeldTick(TTimer* timer) noexcept;
    bool AwaitingFirstFrame() const noexcept { return FAwaitingFrame; }

    // Places the form at its first showing (desktop centring when the
    // layout asks for it), shows and activates it in `state`, and focuses
    // the first control in Tab order. Where the desktop leaves activation
    // to the program (UiCapabilities::ActivationByStarter), it activates
    // only when its starter handed it the activation; else it shows without
    // taking the keyboard from the window that has it, and the first
    // control gets the focus once the user activates the form. Minimized
    // shows nothing: the application waits on its task bar button, and the
    // form comes up, placed, when the user restores it.
    void Show(TShowState state = TShowState::Normal);
    // Hides the form and ends the application's message loop.
    void Close();
    // The user or the system asked the form to close: closes it, or while
    // a TLongJob runs, once that job has ended.
    void CloseRequested();
    // Scale factor applied when the layout was read (1.0 at 96 dpi), or at
    // the last ScaleForDpi.
    double LayoutScale() const noexcept { return FScale; }
    // Lays the window out again for a screen of `dpi` by the same rule as
    // ReadLayout: the fonts, every control's position and size, the list
    // rows' height, the client minimum and the outer size, all from the
    // stored layout (so scaling there and back lands where it began).
    void ScaleForDpi(int dpi);

    void* Handle() const;  // the toolkit's top-level window
    uisvc::Window* BackendWindow() const noexcept { return FWindow; }
    uisvc::Window* ControlParent() const noexcept override { return FWindow; }

private:
    void Centre();
    struct TPlaced {
        TControl* Control;
        const TLayoutControl* Layout;
    };
    const TFormLayout& FLayout;
    std::vector<TPlaced> FPlaced;  // the layout's controls, in layout order
    std::vector<TPublished> FPublished;
    uisvc::Window* FWindow;
    AnsiString FCaption;
    double FScale = 1.0;
    TControl* FFirstTab = nullptr;
    bool FCentred = false;  // placed by desktop centring at the first showing
    void EndFrameWait();
    uisvc::Timer* FFrameWait = nullptr;  // the bound of the wait, then its end
    bool FAwaitingFrame = false;
    bool FFrameShown = false;
    std::vector<TTimer*> FHeldTicks;
};

// A job that holds the window's thread for long, as the scrub job does
// while it loads its input. While one lives, its reads keep the window
// answering (ReadFileInPieces calls uisvc::KeepAlive every 100 ms of
// reading: painting and the system's messages are served, input and ticks
// wait, so the job is never entered again), and a form asked to close
// meanwhile closes only when the job ends. Nests.
//   { TLongJob job; list.LoadFromFileBounded(...); ... }  // may take minutes
class TLongJob {
public:
    TLongJob();
    ~TLongJob();
    TLongJob(const TLongJob&) = delete;
    TLongJob& operator=(const TLongJob&) = delete;
    static bool Running() noexcept;

private:
    std::function<void()> FOuterHook;
};

// Creates one control of a layout on `form`: its class by name, its name,
// its properties in order, and binds the published field and handler of
// that name. Raises EClassNotFound for a class or field it cannot bind.
TComponent* CreateLayoutControl(const TLayoutControl& c, TForm* form,
                                std::span<const TPublished> published);

// Layout scale on a screen of `dpi`: 1 at the layout's own resolution;
// otherwise the scaled font's line height over the stored one, when they
// differ.
double LayoutScale(int layoutPpi, int dpi, int textHeight, int scaledLineHeight);

// Desktop centring: (desk - size) div 2 on each axis, negative becomes 0.
std::pair<int, int> CenteredPosition(int deskWidth, int deskHeight, int width, int height);

class TApplication : public TComponent {
public:
    // Named after the executable (TitleFromExeName).
    TApplication();
    ~TApplication() override;

    const AnsiString& Title() const noexcept { return FTitle; }
    TForm* MainForm() const noexcept { return FMainForm; }

    void Initialize() {}
    template <class T>
    void CreateForm(T*& reference) {
        T* form = new T(this);
        reference = form;
        try {
            form->ReadLayout();
        } catch (...) {
            reference = nullptr;
            delete form;
            throw;
        }
        if (!FMainForm) SetMainForm(form);
    }
    // Shows MainForm as the start-up show command asks (StartupShowState)
    // and runs the message loop until Terminate. Registers
    // the exit step that frees every form the application owns (their
    // controls and timers with them) before the modules shut down.
    void Run();
    // Ends the message loop; Run returns once the current message is done.
    void Terminate();
    bool Terminated() const noexcept { return FTerminated; }

    // The application error box for the error being handled (call inside
    // a catch block) / for `e`: caption the title (at most 255 bytes), text
    // ErrorBoxText of the message, Stop icon.
    void HandleException(TObject* sender);
    void ShowException(const Exception& e);
    // Message box on the application's behalf. Application: owned by the
    // active window, every other window waits until it is answered.
    // RunError: no owner. Exception: no owner, task-modal. When Headless(),
    // written to standard error instead as two lines, caption then text,
    // and counted as answered with OK. A box that ends the run (RunError,
    // Exception) also goes to the system's log, with `logDetail` as one
    // more line there.
    enum class TBoxIcon { None, Stop };
    enum class TBoxKind { Application, RunError, Exception };
    static void ShowMessageBox(const AnsiString& caption, const AnsiString& text, TBoxIcon icon,
                               TBoxKind kind = TBoxKind::Application,
                               std::string_view logDetail = {});

private:
    friend class TForm;  // a freed form stops being MainForm
    // The one main-form rule: the first form made, until it is freed; the
    // backend learns it too (the task bar's Close goes to it).
    void SetMainForm(TForm* form);
    AnsiString FTitle;
    TForm* FMainForm = nullptr;
    bool FTerminated = false;
};

extern TApplication* Application;

// The title rule: the executable's file name up to its first ".", every
// character after the first in lower case. "TOOL.V2.EXE" -> "Tool".
AnsiString TitleFromExeName(std::string_view exePath, PathStyle style = kNativePathStyle);

// The application error box text: the message, with "." appended when it
// is not empty and its last byte is above "." (46).
AnsiString ErrorBoxText(const AnsiString& message);

// "Exception %s in module %s at %p." CR LF "%s%s" CR LF, at most 1023 bytes.
AnsiString ExceptionBoxText(const Exception& e, const AnsiString& moduleName,
                            std::uintptr_t offset);

// The platform's start: starts the toolkit (its own arguments are taken
// out of argc/argv), hands Halt the run-time error box and the platform's
// shut-down (which frees Application), then creates Application. Call
// first in main.
void PlatformStartup(int& argc, char** argv);

// The line a run without a screen writes to standard error when the
// session named a window system that could not be had
// (uisvc::ScreenMissed): "No window can be shown: <reason>", and
// " (install the package <package>)" when a package would supply it.
//   ("wayland: Could not find the Qt platform plugin \"wayland\"", "qt6-wayland") ->
//   No window can be shown: wayland: Could not find the Qt platform plugin
//   "wayland" (install the package qt6-wayland)
AnsiString NoWindowText(const std::string& reason, const std::string& package);

// Last-chance handling of an error that escaped a module's start-up step
// (Halt(217) with the error's offset pending, so the "Error" box shows
// "Runtime error 217 at ..." before the modules shut down, and the system's
// log adds StartupFailureDetail) or the main block (the "Application
// Error" box with ExceptionBoxText, then Halt(1)). An unknown error (null)
// counts as "Unknown error" raised at an unknown place. Both first offer
// the error to the system (uisvc::OfferUnhandledError), which keeps it
// where a debugger is attached. Never return.
[[noreturn]] void HandleStartupFailure(const Exception* e);
[[noreturn]] void HandleMainBlockFailure(const Exception* e);

// What the system's log adds to the run-time error box of a failed start,
// whose own text names no cause: for a registry value, the error's message
// with the value, its key and the type it has; "" for any other error.
//   "Invalid data type for 'StringDelimiter': the value StringDelimiter in
//    HKEY_CURRENT_USER\Software\{...}\StringsOps has the type REG_DWORD"
AnsiString StartupFailureDetail(const Exception& e);

// Offset of a code address within its executable module, for the boxes.
std::uintptr_t ModuleOffset(std::uintptr_t address);
AnsiString ModuleFileName(std::uintptr_t address);

// True when boxes cannot be seen (no screen): each box is then written to
// standard error and counts as answered with OK.
bool Headless();
