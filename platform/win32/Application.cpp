// The toolkit, the screen and the top-level windows on the Win32 API.
// The application has a hidden top-level window of its own: it bears the
// title, owns the task bar button and every form (so a form's title
// bar and the task bar can read differently) and receives the timers.
#include <windows.h>
#include <commctrl.h>

#include <algorithm>
#include <cwchar>
#include <map>
#include <utility>
#include <vector>

#include "Backend.h"
#include "backend/Application.h"
#include "backend/Files.h"

using winbackend::Wide;

namespace {

#ifndef WM_DPICHANGED
#define WM_DPICHANGED 0x02E0
#endif

const wchar_t kAppClass[] = L"QuillobApplication";
const wchar_t kFormClass[] = L"QuillobForm";
// Raised where a debugger takes an error that nothing caught.
const DWORD kUnhandledError = 0xE0517B01;

uisvc::ToolkitEvents gEvents;
HINSTANCE gInstance = nullptr;
HWND gAppWnd = nullptr;
HWND gParking = nullptr;
HWND gMainForm = nullptr;                  // SetMainWindow's: the task bar's Close closes it
HWND gLastActive = nullptr;                // the form that was active last
std::vector<uisvc::Window*> gRestoreForms;  // shown when the minimised application is restored
int gLoopDepth = 0;  // RunMessageLoop calls running
bool gKeepingAlive = false;  // inside KeepAlive: the session may not end yet
ATOM gFormAtom = 0;

bool ProcessStationVisible() {
    USEROBJECTFLAGS flags{};
    DWORD needed = 0;
    HWINSTA station = GetProcessWindowStation();
    // Cannot tell: behave as on an ordinary desktop.
    if (!station || !GetUserObjectInformationW(station, UOI_FLAGS, &flags, sizeof flags, &needed))
        return true;
    return winbackend::StationVisible(flags.dwFlags);
}

bool DebuggerPresent() { return IsDebuggerPresent() != 0; }

}  // namespace

namespace winbackend {
bool (*ScreenVisibleProbe)() = ProcessStationVisible;
bool (*DebuggerAttachedProbe)() = DebuggerPresent;
bool StationVisible(DWORD flags) { return (flags & WSF_VISIBLE) != 0; }
HWND ApplicationWindow() { return gAppWnd; }
bool LoopRunning() { return gLoopDepth > 0; }
int BoxDepth = 0;
HWND ParkingWindow() { return gParking; }
void ReportEscapedError() noexcept {
    if (gEvents.ErrorEscaped) gEvents.ErrorEscaped();
}
}  // namespace winbackend

// --- top-level windows: the struct ------------------------------------------------

struct uisvc::Window {
    HWND hwnd = nullptr;
    WindowEvents events;
    HFONT font = nullptr;
    SIZE minimum{};                   // below this client size the window scrolls
    POINT scroll{};                   // how far the client area is scrolled
    HWND lastFocus = nullptr;         // gets the focus back when the window is activated
    bool adjustingScroll = false;
};

POINT winbackend::ScrollOffset(const uisvc::Window* window) { return window ? window->scroll : POINT{}; }
HWND winbackend::WindowHandle(const uisvc::Window* window) { return window ? window->hwnd : gParking; }
HFONT winbackend::WindowFont(const uisvc::Window* window) { return window ? window->font : nullptr; }
void winbackend::RememberFocus(uisvc::Window* window, HWND control) { window->lastFocus = control; }
HWND winbackend::RememberedFocus(const uisvc::Window* window) { return window->lastFocus; }

namespace {

uisvc::Window* FormOf(HWND hwnd) {
    return reinterpret_cast<uisvc::Window*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
}

// Moves the client area's content to scroll position `to`.
void ScrollTo(uisvc::Window* w, POINT to) {
    if (to.x == w->scroll.x && to.y == w->scroll.y) return;
    ScrollWindowEx(w->hwnd, w->scroll.x - to.x, w->scroll.y - to.y, nullptr, nullptr, nullptr,
                   nullptr, SW_SCROLLCHILDREN | SW_INVALIDATE | SW_ERASE);
    w->scroll = to;
    SetScrollPos(w->hwnd, SB_HORZ, to.x, TRUE);
    SetScrollPos(w->hwnd, SB_VERT, to.y, TRUE);
}

// Shows a scroll bar where the client area is smaller than its minimum.
// Showing one shrinks the other dimension, so settle in a few passes.
void UpdateScrollBars(uisvc::Window* w) {
    if (w->adjustingScroll) return;
    w->adjustingScroll = true;
    RECT rc{};
    for (int pass = 0; pass < 3; ++pass) {
        GetClientRect(w->hwnd, &rc);
        SCROLLINFO si{sizeof si, SIF_RANGE | SIF_PAGE, 0, 0, 0, 0, 0};
        si.nMax = w->minimum.cx - 1;
        si.nPage = static_cast<UINT>(rc.right);
        SetScrollInfo(w->hwnd, SB_HORZ, &si, TRUE);
        si.nMax = w->minimum.cy - 1;
        si.nPage = static_cast<UINT>(rc.bottom);
        SetScrollInfo(w->hwnd, SB_VERT, &si, TRUE);
        RECT after{};
        GetClientRect(w->hwnd, &after);
        if (after.right == rc.right && after.bottom == rc.bottom) break;
    }
    GetClientRect(w->hwnd, &rc);
    ScrollTo(w, {std::clamp(w->scroll.x, 0L, std::max(0L, w->minimum.cx - rc.right)),
                 std::clamp(w->scroll.y, 0L, std::max(0L, w->minimum.cy - rc.bottom))});
    w->adjustingScroll = false;
}

void OnScroll(uisvc::Window* w, int bar, int code) {
    SCROLLINFO si{sizeof si, SIF_ALL, 0, 0, 0, 0, 0};
    GetScrollInfo(w->hwnd, bar, &si);
    const int last = std::max(0, si.nMax - static_cast<int>(si.nPage) + 1);
    int pos = si.nPos;
    switch (code) {
        case SB_LINEUP: pos -= 8; break;
        case SB_LINEDOWN: pos += 8; break;
        case SB_PAGEUP: pos -= static_cast<int>(si.nPage); break;
        case SB_PAGEDOWN: pos += static_cast<int>(si.nPage); break;
        case SB_THUMBTRACK:
        case SB_THUMBPOSITION: pos = si.nTrackPos; break;
        case SB_TOP: pos = 0; break;
        case SB_BOTTOM: pos = last; break;
        default: return;
    }
    pos = std::clamp(pos, 0, last);
    ScrollTo(w, bar == SB_HORZ ? POINT{pos, w->scroll.y} : POINT{w->scroll.x, pos});
}

// The application comes back from its task bar button: so do its forms.
void RestoreForms() {
    std::vector<uisvc::Window*> forms;
    forms.swap(gRestoreForms);
    for (uisvc::Window* w : forms) uisvc::ShowWindowActive(w);
}

// Where the application window hands activation on: the form that was
// active last (else the main form), or the box it waits on.
HWND ActivationTarget() {
    HWND form = gLastActive && IsWindow(gLastActive) ? gLastActive : gMainForm;
    if (!form || !IsWindowVisible(form)) return nullptr;
    HWND popup = GetLastActivePopup(form);
    if (popup && popup != form && IsWindowVisible(popup) && IsWindowEnabled(popup)) return popup;
    return IsWindowEnabled(form) ? form : nullptr;
}

LRESULT CALLBACK AppProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    LRESULT result = 0;
    if (msg == WM_QUERYENDSESSION && gKeepingAlive) return FALSE;  // the job ends first
    if (hwnd == gAppWnd) {
        switch (msg) {
            case WM_TIMER: winbackend::TimerExpired(wp); return 0;
            // Activated itself (the task bar button, Alt+Tab): the user
            // meant the form, which gets its focused control back.
            case WM_SETFOCUS:
                if (HWND to = ActivationTarget()) {
                    SetActiveWindow(to);
                    return 0;
                }
                break;
            case WM_CLOSE:  // Close on the task bar button
                if (gMainForm) PostMessageW(gMainForm, WM_CLOSE, 0, 0);
                return 0;
            case WM_SYSCOMMAND:
                if ((wp & 0xFFF0) == SC_RESTORE && !gRestoreForms.empty()) {
                    result = DefWindowProcW(hwnd, msg, wp, lp);
                    RestoreForms();
                    return result;
                }
                break;
            default: break;
        }
    }
    if (winbackend::ControlNotification(msg, wp, lp, &result)) return result;
    return DefWindowProcW(hwnd, msg, wp, lp);
}

LRESULT CALLBACK FormProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    LRESULT result = 0;
    if (winbackend::ControlNotification(msg, wp, lp, &result)) return result;
    uisvc::Window* w = FormOf(hwnd);
    if (!w) return DefWindowProcW(hwnd, msg, wp, lp);  // still being made
    switch (msg) {
        case WM_QUERYENDSESSION:
            if (gKeepingAlive) return FALSE;
            break;
        case WM_CLOSE:
            winbackend::Guarded([w] {
                if (w->events.CloseRequested) w->events.CloseRequested();
            });
            return 0;
        case WM_SIZE: UpdateScrollBars(w); break;
        case WM_DPICHANGED: {  // per-monitor aware: the window is ours to scale
            const RECT* r = reinterpret_cast<const RECT*>(lp);
            const uisvc::Bounds suggested{r->left, r->top, r->right - r->left, r->bottom - r->top};
            if (w->events.DpiChanged) {
                winbackend::Guarded([w, wp, suggested] { w->events.DpiChanged(HIWORD(wp), suggested); });
            } else {
                SetWindowPos(hwnd, nullptr, r->left, r->top, suggested.Width, suggested.Height,
                             SWP_NOZORDER | SWP_NOACTIVATE);
            }
            return 0;
        }
        case WM_HSCROLL: OnScroll(w, SB_HORZ, LOWORD(wp)); return 0;
        case WM_VSCROLL: OnScroll(w, SB_VERT, LOWORD(wp)); return 0;
        case WM_ACTIVATE:
            if (LOWORD(wp) != WA_INACTIVE) gLastActive = hwnd;
            if (LOWORD(wp) == WA_INACTIVE) {
                HWND focus = GetFocus();
                if (focus && IsChild(hwnd, focus)) w->lastFocus = focus;
            } else if (!HIWORD(wp) && w->lastFocus && IsWindow(w->lastFocus)) {
                SetFocus(w->lastFocus);
                return 0;
            }
            break;
        case WM_SETFOCUS:  // the window itself never keeps the focus
            if (w->lastFocus && IsWindow(w->lastFocus)) SetFocus(w->lastFocus);
            return 0;
        case WM_SYSCOMMAND:
            if ((wp & 0xFFF0) == SC_MINIMIZE) {  // the application goes to its button
                uisvc::MinimizeApplication(w);
                return 0;
            }
            break;
        default: break;
    }
    return DefWindowProcW(hwnd, msg, wp, lp);
}

void RegisterClasses() {
    HICON big = LoadIconW(gInstance, L"MAINICON");
    HICON small = static_cast<HICON>(LoadImageW(gInstance, L"MAINICON", IMAGE_ICON,
                                                GetSystemMetrics(SM_CXSMICON),
                                                GetSystemMetrics(SM_CYSMICON), LR_DEFAULTCOLOR));
    if (!big) big = LoadIconW(nullptr, reinterpret_cast<LPCWSTR>(IDI_APPLICATION));  // a test program
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.hInstance = gInstance;
    wc.hIcon = big;
    wc.hIconSm = small;
    wc.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    wc.lpfnWndProc = AppProc;
    wc.lpszClassName = kAppClass;
    RegisterClassExW(&wc);
    wc.lpfnWndProc = FormProc;
    wc.lpszClassName = kFormClass;
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    gFormAtom = RegisterClassExW(&wc);
}

int CALLBACK FaceFound(const LOGFONTW*, const TEXTMETRICW*, DWORD, LPARAM found) {
    *reinterpret_cast<bool*>(found) = true;
    return 0;
}

bool FaceExists(const std::wstring& face) {
    if (face.empty() || face.size() >= LF_FACESIZE) return false;
    LOGFONTW lf{};
    lf.lfCharSet = DEFAULT_CHARSET;
    std::wcsncpy(lf.lfFaceName, face.c_str(), LF_FACESIZE - 1);
    bool found = false;
    HDC dc = GetDC(nullptr);
    EnumFontFamiliesExW(dc, &lf, FaceFound, reinterpret_cast<LPARAM>(&found), 0);
    ReleaseDC(nullptr, dc);
    return found;
}

}  // namespace

// --- fonts ---------------------------------------------------------------------------

HFONT winbackend::FontFor(const uisvc::FontStyle& style) {
    static std::map<std::pair<std::u16string, int>, HFONT> fonts;
    HFONT& font = fonts[{style.Name, style.PixelHeight}];
    if (font) return font;
    LOGFONTW lf{};
    lf.lfHeight = -style.PixelHeight;  // character height, without internal leading
    lf.lfWeight = FW_NORMAL;
    lf.lfCharSet = DEFAULT_CHARSET;
    lf.lfPitchAndFamily = DEFAULT_PITCH | FF_SWISS;
    // A missing face: the family picks a sans-serif one of this height.
    const std::wstring face = Wide(style.Name);
    if (FaceExists(face)) std::wcsncpy(lf.lfFaceName, face.c_str(), LF_FACESIZE - 1);
    font = CreateFontIndirectW(&lf);
    if (!font) font = static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
    return font;
}

int winbackend::FontHeight(HFONT font) {
    HDC dc = GetDC(nullptr);
    HGDIOBJ old = SelectObject(dc, font);
    TEXTMETRICW tm{};
    GetTextMetricsW(dc, &tm);
    SelectObject(dc, old);
    ReleaseDC(nullptr, dc);
    return tm.tmHeight;
}

int uisvc::FontLineHeight(const FontStyle& font) { return winbackend::FontHeight(winbackend::FontFor(font)); }

// --- the toolkit and its loop ------------------------------------------------------

bool uisvc::StartToolkit(int&, char**, const ToolkitEvents& events, std::string* reason) {
    gEvents = events;
    gInstance = GetModuleHandleW(nullptr);
    // The standard controls of Common Controls 6 (the manifest asks for
    // them): the themed look where the system has one.
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_STANDARD_CLASSES};
    InitCommonControlsEx(&controls);
    RegisterClasses();
    // Of no size, so it is never seen; shown, so the task bar has a button.
    const int x = GetSystemMetrics(SM_CXSCREEN) / 2, y = GetSystemMetrics(SM_CYSCREEN) / 2;
    gAppWnd = CreateWindowExW(0, kAppClass, L"",
                              WS_POPUP | WS_CAPTION | WS_CLIPSIBLINGS | WS_SYSMENU | WS_MINIMIZEBOX,
                              x, y, 0, 0, nullptr, nullptr, gInstance, nullptr);
    if (gAppWnd)
        gParking = CreateWindowExW(0, kAppClass, L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                                   gInstance, nullptr);
    if (!gAppWnd || !gParking) {
        if (reason) *reason = sys::ErrorText(static_cast<sys::OsError>(GetLastError()));
        return false;
    }
    return true;
}

// No FirstFrameSignalled: GetMessage hands out WM_PAINT before WM_TIMER, so
// a shown window is painted before any tick.
uisvc::UiCapabilities uisvc::Capabilities() {
    return {.OwnedBoxes = true, .ApplicationMinimize = true, .StartupShowCommand = true};
}

void uisvc::SetApplicationTitle(std::u16string_view title) {
    SetWindowTextW(gAppWnd, Wide(title).c_str());
}

void uisvc::RunMessageLoop() {
    ++gLoopDepth;
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        // Tab and Shift+Tab through a form's controls.
        HWND top = msg.hwnd ? GetAncestor(msg.hwnd, GA_ROOT) : nullptr;
        if (top && GetClassLongPtrW(top, GCW_ATOM) == gFormAtom && IsDialogMessageW(top, &msg))
            continue;
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    --gLoopDepth;
}

// Sent messages are handled inside PeekMessage itself; the filter lets
// through paint messages, which come back to be dispatched, and nothing
// posted or typed. A window that never validates its paint would come back
// for ever: a bound stops that.
void uisvc::KeepAlive() {
    const bool outer = !gKeepingAlive;
    gKeepingAlive = true;
    MSG msg;
    for (int served = 0;
         served < 64 && PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE | PM_QS_PAINT | PM_QS_SENDMESSAGE);
         ++served)
        DispatchMessageW(&msg);
    if (outer) gKeepingAlive = false;
}

// WM_QUIT also ends a box's own loop, which passes it on to ours.
void uisvc::QuitMessageLoop() {
    if (gLoopDepth > 0 || winbackend::BoxDepth > 0) PostQuitMessage(0);
}

// --- the screen ------------------------------------------------------------------------

bool uisvc::ScreenVisible() { return winbackend::ScreenVisibleProbe(); }

// Every session has its desktop: there is no other window system to miss.
bool uisvc::ScreenMissed(std::string*, std::string*) { return false; }

int uisvc::ScreenDpi() {
    HDC dc = GetDC(nullptr);
    if (!dc) return 0;
    const int dpi = GetDeviceCaps(dc, LOGPIXELSY);
    ReleaseDC(nullptr, dc);
    return dpi;
}

// The area all monitors cover; placement counts from the primary
// monitor's top-left, which is 0, 0 on Windows.
bool uisvc::DesktopArea(Bounds* area) {
    const int width = GetSystemMetrics(SM_CXVIRTUALSCREEN), height = GetSystemMetrics(SM_CYVIRTUALSCREEN);
    if (width <= 0 || height <= 0) return false;
    *area = {0, 0, width, height};
    return true;
}

uisvc::ShowCommand uisvc::StartupShowCommand() {
    STARTUPINFOW si{};
    si.cb = sizeof si;
    GetStartupInfoW(&si);
    if (!(si.dwFlags & STARTF_USESHOWWINDOW)) return ShowCommand::Default;
    switch (si.wShowWindow) {
        case SW_HIDE: return ShowCommand::Hide;
        case SW_SHOWNORMAL:
        case SW_RESTORE: return ShowCommand::Normal;
        case SW_SHOWMINIMIZED:
        case SW_MINIMIZE:
        case SW_FORCEMINIMIZE: return ShowCommand::Minimized;
        case SW_SHOWMAXIMIZED: return ShowCommand::Maximized;
        case SW_SHOWNOACTIVATE:
        case SW_SHOWNA: return ShowCommand::NoActivate;
        case SW_SHOW: return ShowCommand::Show;
        case SW_SHOWMINNOACTIVE: return ShowCommand::MinimizedNoActivate;
        default: return ShowCommand::Default;
    }
}

// --- top-level windows -------------------------------------------------------------

uisvc::Window* uisvc::NewWindow(const WindowEvents& events) {
    auto* w = new Window;
    w->events = events;
    // Owned by the application window: no task bar button of its own.
    w->hwnd = CreateWindowExW(0, kFormClass, L"", WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, 0, 0, 0, 0,
                              gAppWnd, nullptr, gInstance, nullptr);
    if (!w->hwnd) {
        delete w;
        return nullptr;
    }
    SetWindowLongPtrW(w->hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(w));
    return w;
}

void uisvc::SetMainWindow(Window* window) { gMainForm = window ? window->hwnd : nullptr; }

void uisvc::FreeWindow(Window* window) {
    if (!window) return;
    std::erase(gRestoreForms, window);
    if (gMainForm == window->hwnd) gMainForm = nullptr;
    if (gLastActive == window->hwnd) gLastActive = nullptr;
    SetWindowLongPtrW(window->hwnd, GWLP_USERDATA, 0);
    DestroyWindow(window->hwnd);
    delete window;
}

void uisvc::SetWindowCaption(Window* window, std::u16string_view caption) {
    SetWindowTextW(window->hwnd, Wide(caption).c_str());
}

void uisvc::SetWindowFont(Window* window, const FontStyle& font) {
    window->font = winbackend::FontFor(font);
    SendMessageW(window->hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(window->font), FALSE);
}

void uisvc::SetWindowOuterSize(Window* window, int width, int height) {
    SetWindowPos(window->hwnd, nullptr, 0, 0, width, height,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void uisvc::SetWindowClientMinimum(Window* window, int width, int height) {
    window->minimum = {width, height};
    UpdateScrollBars(window);
}

void uisvc::PlaceWindow(Window* window, int left, int top) {
    SetWindowPos(window->hwnd, nullptr, left, top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

uisvc::Bounds uisvc::WindowFrame(const Window* window) {
    RECT r{};
    GetWindowRect(window->hwnd, &r);
    return {r.left, r.top, r.right - r.left, r.bottom - r.top};
}

namespace {
void ShowAs(uisvc::Window* window, int command) {
    if (!IsWindowVisible(gAppWnd)) ShowWindow(gAppWnd, SW_SHOWNOACTIVATE);
    std::erase(gRestoreForms, window);
    ShowWindow(window->hwnd, command);
    SetForegroundWindow(window->hwnd);
}
}  // namespace

void uisvc::ShowWindowActive(Window* window) {
    ShowAs(window, IsWindowVisible(window->hwnd) ? SW_SHOW : SW_SHOWNORMAL);
}

void uisvc::ShowWindowMaximized(Window* window) { ShowAs(window, SW_SHOWMAXIMIZED); }

// Not a capability of Windows' (the core never asks for it): the foreground
// lock decides there. The nearest thing for the one who calls it anyway.
void uisvc::ShowWindowInactive(Window* window, bool maximized) {
    if (!IsWindowVisible(gAppWnd)) ShowWindow(gAppWnd, SW_SHOWNOACTIVATE);
    std::erase(gRestoreForms, window);
    ShowWindow(window->hwnd, maximized ? SW_SHOWMAXIMIZED : SW_SHOWNOACTIVATE);
}

bool uisvc::StarterHandedActivation() { return true; }

void uisvc::MinimizeApplication(Window* window) {
    if (std::find(gRestoreForms.begin(), gRestoreForms.end(), window) == gRestoreForms.end())
        gRestoreForms.push_back(window);
    ShowWindow(window->hwnd, SW_HIDE);
    ShowWindow(gAppWnd, SW_SHOWMINNOACTIVE);
}

void uisvc::ShowWindowMinimized(Window* window) {
    if (!IsWindowVisible(gAppWnd)) ShowWindow(gAppWnd, SW_SHOWNOACTIVATE);
    std::erase(gRestoreForms, window);
    ShowWindow(window->hwnd, SW_SHOWMINNOACTIVE);
}

void uisvc::HideWindow(Window* window) {
    std::erase(gRestoreForms, window);
    ShowWindow(window->hwnd, SW_HIDE);
}

bool uisvc::WindowShown(const Window* window) { return IsWindowVisible(window->hwnd) != 0; }

void* uisvc::NativeWindow(const Window* window) { return window->hwnd; }

// --- errors that nothing caught ----------------------------------------------------

// The system's filter lets the search go on while a debugger is attached:
// then the debugger gets the error, as one that nothing handled.
void uisvc::OfferUnhandledError() {
    if (winbackend::DebuggerAttachedProbe()) RaiseException(kUnhandledError, EXCEPTION_NONCONTINUABLE, 0, nullptr);
}
