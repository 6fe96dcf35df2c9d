// Internals of the Win32 UI backend, shared by its files and by tests that
// inject faults. app/, lib/ and the core never include this. Include it
// after <windows.h>.
#pragma once

#include <string>
#include <string_view>

#include "Wide.h"

namespace uisvc {
struct FontStyle;
struct Window;
}  // namespace uisvc

namespace winbackend {

// Starts a system timer; 0 when none can be had. Tests replace it to make
// the timer fail to start.
extern UINT_PTR (*StartSystemTimer)(HWND owner, UINT_PTR id, UINT intervalMs);

// Whether anyone can see the screen (answers uisvc::ScreenVisible): false
// when the process's window station is not visible, as for a scheduled
// task or a service. Tests replace it to run as if unattended.
extern bool (*ScreenVisibleProbe)();
// The answer for a window station's UOI_FLAGS.
bool StationVisible(DWORD flags);

// Whether a debugger wants the errors that nothing caught. Tests replace it.
extern bool (*DebuggerAttachedProbe)();

// The hidden application window: it bears the title, owns the task bar
// button and every form, and receives the timers' ticks.
HWND ApplicationWindow();
// Whether a RunMessageLoop call is running, and how many boxes are open:
// a WM_QUIT posted for either must not outlive them.
bool LoopRunning();
extern int BoxDepth;
// The window that carries controls made with no parent (never shown).
HWND ParkingWindow();

// The form window's scroll offset: controls sit at their position minus it.
POINT ScrollOffset(const uisvc::Window* window);
HWND WindowHandle(const uisvc::Window* window);
HFONT WindowFont(const uisvc::Window* window);
// The control that gets the focus when `window` is next activated.
void RememberFocus(uisvc::Window* window, HWND control);
// The control that gets the focus when the window is next activated.
HWND RememberedFocus(const uisvc::Window* window);

// One font object per face and height, kept for the process's life.
HFONT FontFor(const uisvc::FontStyle& style);
int FontHeight(HFONT font);  // tmHeight, the line height

// Messages a control sends its parent (WM_COMMAND, WM_DRAWITEM); true when
// the message was one of ours and `*result` holds the answer.
bool ControlNotification(UINT msg, WPARAM wp, LPARAM lp, LRESULT* result);
// A WM_TIMER of the application window.
void TimerExpired(UINT_PTR id);

// Runs `f` from a window procedure: whatever it raises goes to the core
// (ToolkitEvents::ErrorEscaped) and never unwinds into the system's code.
void ReportEscapedError() noexcept;
template <class F>
void Guarded(F&& f) noexcept {
    try {
        f();
    } catch (...) {
        ReportEscapedError();
    }
}

using win32::Wide;
inline std::u16string FromWide(std::wstring_view s) { return win32::U16(s); }

}  // namespace winbackend
