// The message box on Windows.
#include <windows.h>

#include <string>
#include <vector>

#include "Backend.h"
#include "backend/Boxes.h"

using winbackend::Wide;

namespace {
BOOL CALLBACK CollectEnabled(HWND hwnd, LPARAM list) {
    if (IsWindowVisible(hwnd) && IsWindowEnabled(hwnd))
        reinterpret_cast<std::vector<HWND>*>(list)->push_back(hwnd);
    return TRUE;
}

// A box's own loop; the WM_QUIT that ended it and that it passed on ends
// no later loop when no loop of ours runs to take it.
void RunBox(HWND owner, const std::wstring& text, const std::wstring& caption, UINT type) {
    ++winbackend::BoxDepth;
    MessageBoxW(owner, text.c_str(), caption.c_str(), type);
    --winbackend::BoxDepth;
    MSG quit;
    if (!winbackend::LoopRunning()) PeekMessageW(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE);
}
}  // namespace

void uisvc::ShowBox(std::u16string_view caption, std::u16string_view text, BoxIcon icon, BoxOwner owner) {
    const std::wstring c = Wide(caption), t = Wide(text);
    const UINT type = MB_OK | (icon == BoxIcon::Stop ? MB_ICONSTOP : 0);
    if (owner == BoxOwner::None) {
        RunBox(nullptr, t, c, type);
        return;
    }
    if (owner == BoxOwner::Task) {
        RunBox(nullptr, t, c, type | MB_TASKMODAL);
        return;
    }
    // The box disables its owner only: the program's other windows wait too.
    HWND active = GetActiveWindow(), focus = GetFocus();
    HWND boxOwner = active ? active : winbackend::ApplicationWindow();
    std::vector<HWND> others;
    EnumThreadWindows(GetCurrentThreadId(), CollectEnabled, reinterpret_cast<LPARAM>(&others));
    std::erase(others, boxOwner);
    for (HWND h : others) EnableWindow(h, FALSE);
    RunBox(boxOwner, t, c, type);
    for (HWND h : others)
        if (IsWindow(h)) EnableWindow(h, TRUE);
    if (active && IsWindow(active)) SetActiveWindow(active);
    if (focus && IsWindow(focus)) SetFocus(focus);
}
