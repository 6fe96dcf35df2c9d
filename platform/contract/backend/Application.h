// The toolkit, its message loop, the screen and the top-level windows.
// Declared here, defined by the UI backend chosen at build time (qt/ on
// Linux, win32/ on Windows). Together with backend/Controls.h,
// backend/Timer.h and backend/Boxes.h this is all a UI backend supplies.
//
// Ground rules for every UI primitive:
// - Text crosses this seam as UTF-16. The core turns its bytes into UTF-16
//   by the system's code page (backend/Text.h, with its own fallback for
//   bytes the code page does not map) before calling, and back after
//   reading; a UI backend never converts bytes itself.
// - Positions and sizes are pixels; a window's are in screen coordinates,
//   a control's from its window's client area top-left.
// - Handles are opaque pointers to backend-defined structs; New* makes one,
//   Free* ends it. The core frees every control before its window.
// - Events go to the core only through the callbacks it hands in. A
//   callback may raise: the backend catches whatever leaves the handling of
//   a message and reports it through ToolkitEvents::ErrorEscaped, then goes
//   on with the next message. Primitives never raise the core's errors and
//   never word a message for the user.
// - Everything runs on the one thread that called StartToolkit.
//
// - Failures: StartToolkit and the New* functions return false or null when
//   the system refuses (its reason, where it gives one, in the result);
//   the core turns that into its own error. Running out of memory throws
//   std::bad_alloc. Every other primitive works on what New* made and
//   cannot fail.
// - What a backend cannot do, it declares in Capabilities(); the core asks
//   and chooses, so no primitive degrades silently.
//
// Worked example, what the core does to show a form:
//   std::string why;
//   if (!uisvc::StartToolkit(argc, argv, {.ErrorEscaped = OnEscaped}, &why)) ...exit 1...
//   uisvc::Window* w = uisvc::NewWindow({.CloseRequested = OnClose});  // null: refused
//   uisvc::SetWindowCaption(w, u"Form1");
//   uisvc::SetWindowOuterSize(w, 524, 355);
//   uisvc::Bounds desk;
//   if (uisvc::DesktopArea(&desk)) uisvc::PlaceWindow(w, ...centred...);
//   uisvc::ShowWindowActive(w);  // or as StartupShowCommand() asks; or
//   uisvc::ShowWindowInactive(w, false);  // when the starter handed no activation
//   uisvc::RunMessageLoop();  // until OnClose calls QuitMessageLoop()
//   uisvc::FreeWindow(w);
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace uisvc {

struct Bounds {
    int Left = 0, Top = 0, Width = 0, Height = 0;
};

// --- the toolkit and its loop ------------------------------------------------------

struct ToolkitEvents {
    // An error left the handling of a message (a callback raised). Called
    // inside the backend's catch block, so the error is the one being
    // handled (a bare `throw;` re-raises it); nothing may leave the call.
    void (*ErrorEscaped)() = nullptr;
    // The toolkit met a failure it cannot go on from, at its start or later
    // (Qt: a fatal message, such as a named platform that does not start, or
    // no descriptor left for its event loop). `reason` is one line: the
    // platform's name and the toolkit's words ("xcb: could not connect to
    // display :9"). Must not return: the core reports it and ends the
    // process, so that no such failure ends it by a signal. Without it the
    // backend ends the process with exit code 1.
    void (*Failed)(const std::string& reason) = nullptr;
};

// Starts the toolkit; call once, before any other UI primitive. Takes the
// toolkit's own arguments out of argc/argv. Never fails for want of a
// screen: with none reachable it runs without one (ScreenVisible() false),
// unless the user named a window system (Qt: QT_QPA_PLATFORM, where an
// empty value counts as none); one named that cannot start goes to
// ToolkitEvents::Failed.
// False, with the system's words in `reason`, when the toolkit cannot start
// at all (Win32: the application's own window could not be made). Also
// sets the program's icon for every window.
bool StartToolkit(int& argc, char** argv, const ToolkitEvents& events, std::string* reason);

// What this backend can do. The core asks before it relies on any of it.
struct UiCapabilities {
    // ShowBox honours BoxOwner. Without it every box keeps every window of
    // the program waiting, and the core asks for BoxOwner::Task.
    bool OwnedBoxes = false;
    // MinimizeApplication: the program waits as its task bar button with no
    // window shown. Without it the core minimises the window itself.
    bool ApplicationMinimize = false;
    // The system hands the program the show command its starter asked for
    // (StartupShowCommand); without it the answer is always Default.
    bool StartupShowCommand = false;
    // The desktop lets a program activate its window whenever it asks, so
    // the program itself must ask only when its starter handed it the
    // activation (StarterHandedActivation), and else show its window with
    // ShowWindowInactive. Without it the system decides whether a window
    // may take the foreground (Windows' foreground lock), and the core asks
    // as it always did.
    bool ActivationByStarter = false;
    // The window system puts a shown window's first frame on the screen
    // some time after ShowWindow*, possibly after a tick already due
    // (Wayland: once the compositor has configured the surface and the
    // program has committed its first buffer; X11: once the window is
    // mapped and exposed), and the backend tells it through
    // WindowEvents::FirstFrameShown. Without it nothing is told: either
    // the system's own order already paints a shown window before any
    // tick (Win32: WM_PAINT is taken from the queue before WM_TIMER), or
    // there is no screen to show it on (Qt's offscreen platform).
    bool FirstFrameSignalled = false;
};
UiCapabilities Capabilities();

// The name the window system shows for the program (task bar, alt-tab).
void SetApplicationTitle(std::u16string_view title);

// Handles messages until QuitMessageLoop is called, then returns. A
// QuitMessageLoop before the loop runs does not end a later loop.
void RunMessageLoop();
// Makes the running loop return once the current message is handled; a
// modal box open at the time is ended as well.
void QuitMessageLoop();

// For a long job that holds the thread (a load of gigabytes): handles,
// without waiting, what keeps the program answering, namely pending
// repaints and the messages that the system and other programs send it
// (Windows' "not responding" probes among them), and nothing else. Input
// is not taken, timers do not tick and posted messages are not handled:
// they all wait for the loop, so no callback of the core runs meanwhile
// except CloseRequested. The system's end-of-session query that comes
// meanwhile is answered "not yet". Cheap when nothing waits; call it at
// most every 100 ms or so.
//   while (reading) { ...read a piece...; if (100 ms passed) uisvc::KeepAlive(); }
void KeepAlive();

// --- the screen ------------------------------------------------------------------------

// False when no one can see the screen (no display, or a display without
// output): boxes are then never shown (the core writes them elsewhere).
bool ScreenVisible();

// Why the window system that the session names could not be had, when
// the toolkit went on without a screen instead: `reason` is one line, the
// platform's name and the toolkit's words ("wayland: Could not find the
// Qt platform plugin \"wayland\""); `package` the system's package that
// supplies the missing part, or empty when nothing is missing (the
// compositor is not there). False, both untouched, when a screen was had,
// or when the session named none (a scheduler's run with no display), or
// only a stale X display (the headless rule: no word). Win32: always false.
// Asked once, after StartToolkit.
//   WAYLAND_DISPLAY=wayland-0, no Wayland plugin, no X display ->
//   true, "wayland: Could not find the Qt platform plugin \"wayland\"", "qt6-wayland"
bool ScreenMissed(std::string* reason, std::string* package);

// Logical dots per inch of the primary screen, rounded; 0 when no screen.
int ScreenDpi();

// The desktop that all monitors cover: the position that placement counts
// from (the primary screen's top-left) and the size of the whole area.
// False, `area` untouched, when there is no screen.
bool DesktopArea(Bounds* area);

// A font by face name and character height in pixels. A missing face falls
// back to the system's sans-serif face.
struct FontStyle {
    std::u16string Name;
    int PixelHeight = 0;
};
// Line height of the font in pixels, as the controls will draw it.
int FontLineHeight(const FontStyle& font);

// --- top-level windows -------------------------------------------------------------

// A window holds a client area that carries the controls. When the window
// is smaller than the client's minimum size, scroll bars let the user reach
// the rest. The window itself never takes the keyboard focus; Tab cycles
// through its controls only.
struct Window;

struct WindowEvents {
    // The user asked to close the window. The window stays as it is: the
    // core decides (HideWindow, QuitMessageLoop).
    std::function<void()> CloseRequested;
    // The window system has just told the frame's size (some tell it only
    // once the window is up) and the outer size set earlier was restored;
    // the window may have moved meanwhile. Never called when the frame is
    // known from the start.
    std::function<void()> FrameSettled;
    // The window now sits on a screen of another resolution (dragged to
    // another monitor, or the user changed the scale): `dpi` is the new
    // logical dots per inch, `suggested` the frame the system proposes
    // there (screen coordinates, outer size). The core lays the window out
    // again by its rule and then gives the window that frame. A backend
    // whose toolkit scales by itself never calls it (Qt).
    std::function<void(int dpi, const Bounds& suggested)> DpiChanged;
    // The window's first frame since NewWindow is on the screen: drawn and
    // handed to the window system, which shows it. Called once per window,
    // from the message loop (never from within ShowWindow*), and only with
    // UiCapabilities::FirstFrameSignalled. A window shown minimised may
    // never be told; one hidden before its frame came may be told later
    // or never.
    //   t = 0 ms    ShowWindowActive(w)
    //   t = 200 ms  a tick falls due (the core holds it back)
    //   t = 350 ms  the compositor configures; the buffer is committed
    //               -> FirstFrameShown()  (the core lets the tick run)
    std::function<void()> FirstFrameShown;
};

// A hidden window with an empty client area and no caption; null when the
// system has no window to give.
Window* NewWindow(const WindowEvents& events);
void FreeWindow(Window* window);

void SetWindowCaption(Window* window, std::u16string_view caption);
// Default font of the window and of controls made on it later.
void SetWindowFont(Window* window, const FontStyle& font);

// The outer size, frame included. Until the frame is known the client area
// takes the whole size; then it shrinks so the outer size stays this.
void SetWindowOuterSize(Window* window, int width, int height);
// Below this client size the window scrolls instead of shrinking the area.
void SetWindowClientMinimum(Window* window, int width, int height);
// Moves the outer frame's top-left to (left, top).
void PlaceWindow(Window* window, int left, int top);
// The outer frame's position and size.
Bounds WindowFrame(const Window* window);

// Shows the window, brings it to the front and makes it the active one.
void ShowWindowActive(Window* window);
// The same, maximised.
void ShowWindowMaximized(Window* window);
// Shows the window (maximised or not) where the window manager puts new
// windows, without activating it: the window that has the keyboard keeps
// it, and keys typed meanwhile go on reaching it. Focusing a control of
// this window (FocusControl) only marks the control that gets the focus
// once the user activates the window. Only with
// UiCapabilities::ActivationByStarter.
void ShowWindowInactive(Window* window, bool maximized);
// Whether whoever started the process handed it the activation, as a
// desktop's launcher does for a program the user started: on X11 a
// startup-notification id (DESKTOP_STARTUP_ID, completed when the first
// window shows), on Wayland an activation token (XDG_ACTIVATION_TOKEN).
// A scheduler (cron, a systemd timer) or a shell passes neither: false.
// Read as the process starts, before the toolkit takes them out of the
// environment. Only with UiCapabilities::ActivationByStarter.
bool StarterHandedActivation();
// Minimises the whole application to its task bar button without showing
// `window` and without activating anything. When the user restores the
// application, `window` is shown and activated. Only with
// UiCapabilities::ApplicationMinimize.
void MinimizeApplication(Window* window);
// Shows `window` minimised, without activating it.
void ShowWindowMinimized(Window* window);

// The window whose closing ends the program (null: none yet, or no longer):
// the task bar button's Close asks it to close. The core's one rule for it
// is TApplication::MainForm.
void SetMainWindow(Window* window);

// What the starter of the process asked the first window to do: Windows'
// show commands, which other systems do not pass (Default there).
enum class ShowCommand {
    Default,          // nothing asked (SW_SHOWDEFAULT, or no such thing)
    Hide,             // SW_HIDE
    Normal,           // SW_SHOWNORMAL, SW_RESTORE
    Minimized,        // SW_SHOWMINIMIZED, SW_MINIMIZE, SW_FORCEMINIMIZE
    Maximized,        // SW_SHOWMAXIMIZED
    NoActivate,       // SW_SHOWNOACTIVATE, SW_SHOWNA
    Show,             // SW_SHOW
    MinimizedNoActivate,  // SW_SHOWMINNOACTIVE
};
// The core decides what each command means for the first window.
ShowCommand StartupShowCommand();
void HideWindow(Window* window);
bool WindowShown(const Window* window);

// The toolkit's own top-level object (a QWidget* on Qt, an HWND on
// Win32), for tests and toolkit-specific code only.
void* NativeWindow(const Window* window);

// --- errors that nothing caught ---------------------------------------------------

// Offers an error that nothing in the program caught to the system's own
// handling of unhandled errors, before the core's last-chance boxes.
// Returns when the system leaves the error to the program, the usual
// case. Where the system wants it (Windows, with a debugger attached) the
// error goes to the system and the call never returns. Qt: always returns.
void OfferUnhandledError();

}  // namespace uisvc
