// The standard controls as the system's own: STATIC, EDIT, BUTTON and a
// no-data LISTBOX that draws each row from the row source when it comes
// into sight, so a million lines cost the list box nothing.
#include <windows.h>

#include <algorithm>
#include <climits>

#include "Backend.h"
#include "backend/Controls.h"

using winbackend::Wide;

struct uisvc::Control {
    HWND hwnd = nullptr;
    Window* window = nullptr;  // null: parked, never seen
    std::function<void()> clicked;
    RowSource rows;  // list boxes only
    bool isList = false;
    int rowHeight = 0;      // 0: the font's own
    bool changing = false;  // between ListRowsChanging and ListRowsChanged
};

namespace {

// Control ids start above IDOK and IDCANCEL: Return and Escape, which the
// dialog keys send as those, must reach no control.
int gNextId = 100;
// The font of the list box being made, for its first WM_MEASUREITEM.
HFONT gMeasuringFont = nullptr;

uisvc::Control* ControlOf(HWND hwnd) {
    return hwnd ? reinterpret_cast<uisvc::Control*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA)) : nullptr;
}

uisvc::Control* Make(uisvc::Window* parent, const wchar_t* cls, DWORD style, DWORD exStyle) {
    auto* c = new uisvc::Control;
    c->window = parent;
    gMeasuringFont = winbackend::WindowFont(parent);
    if (!gMeasuringFont) gMeasuringFont = static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
    c->hwnd = CreateWindowExW(exStyle, cls, L"", style | WS_CHILD | WS_VISIBLE, 0, 0, 0, 0,
                              winbackend::WindowHandle(parent),
                              reinterpret_cast<HMENU>(static_cast<INT_PTR>(gNextId++)),
                              GetModuleHandleW(nullptr), nullptr);
    if (!c->hwnd) {
        delete c;
        return nullptr;
    }
    SetWindowLongPtrW(c->hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(c));
    if (HFONT font = winbackend::WindowFont(parent))
        SendMessageW(c->hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    return c;
}

bool IsClass(HWND hwnd, const wchar_t* cls) {
    wchar_t name[16] = {};
    GetClassNameW(hwnd, name, 16);
    return lstrcmpiW(name, cls) == 0;
}

void DrawRow(uisvc::Control* c, const DRAWITEMSTRUCT& d) {
    if (d.itemAction == ODA_FOCUS) {
        DrawFocusRect(d.hDC, &d.rcItem);
        return;
    }
    const bool selected = d.itemState & ODS_SELECTED;
    FillRect(d.hDC, &d.rcItem, GetSysColorBrush(selected ? COLOR_HIGHLIGHT : COLOR_WINDOW));
    if (d.itemID != static_cast<UINT>(-1) && d.itemID < c->rows.Count(c->rows.Context)) {
        const std::wstring text = Wide(c->rows.Text(c->rows.Context, d.itemID));
        SetTextColor(d.hDC, GetSysColor(selected ? COLOR_HIGHLIGHTTEXT : COLOR_WINDOWTEXT));
        SetBkMode(d.hDC, TRANSPARENT);
        RECT r = d.rcItem;
        r.left += 2;
        DrawTextW(d.hDC, text.c_str(), static_cast<int>(text.size()), &r,
                  DT_SINGLELINE | DT_NOPREFIX | DT_VCENTER | DT_EXPANDTABS);
    }
    if (d.itemState & ODS_FOCUS) DrawFocusRect(d.hDC, &d.rcItem);
}

}  // namespace

bool winbackend::ControlNotification(UINT msg, WPARAM wp, LPARAM lp, LRESULT* result) {
    switch (msg) {
        case WM_COMMAND: {
            uisvc::Control* c = ControlOf(reinterpret_cast<HWND>(lp));
            if (!c || HIWORD(wp) != BN_CLICKED || !c->clicked) return false;
            Guarded([c] { c->clicked(); });
            *result = 0;
            return true;
        }
        case WM_DRAWITEM: {
            const auto* d = reinterpret_cast<const DRAWITEMSTRUCT*>(lp);
            uisvc::Control* c = d->CtlType == ODT_LISTBOX ? ControlOf(d->hwndItem) : nullptr;
            if (!c || !c->isList) return false;
            if (!c->changing) DrawRow(c, *d);
            *result = TRUE;
            return true;
        }
        case WM_MEASUREITEM: {  // comes while the list box is made, before it is ours
            auto* m = reinterpret_cast<MEASUREITEMSTRUCT*>(lp);
            if (m->CtlType != ODT_LISTBOX) return false;
            // The font's line height until SetListRowHeight gives the layout's.
            m->itemHeight = static_cast<UINT>(winbackend::FontHeight(gMeasuringFont));
            *result = TRUE;
            return true;
        }
        default: return false;
    }
}

uisvc::Control* uisvc::NewLabel(Window* parent) {
    return Make(parent, L"STATIC", SS_LEFTNOWORDWRAP | SS_NOPREFIX, 0);
}

uisvc::Control* uisvc::NewEdit(Window* parent) {
    return Make(parent, L"EDIT", ES_AUTOHSCROLL | ES_LEFT | WS_TABSTOP, WS_EX_CLIENTEDGE);
}

// A plain push button: never the default one, so Return does nothing.
uisvc::Control* uisvc::NewButton(Window* parent, std::function<void()> clicked) {
    Control* c = Make(parent, L"BUTTON", BS_PUSHBUTTON | WS_TABSTOP, 0);
    if (c) c->clicked = std::move(clicked);
    return c;
}

uisvc::Control* uisvc::NewListBox(Window* parent, RowSource rows) {
    Control* c = Make(parent, L"LISTBOX",
                      LBS_NODATA | LBS_OWNERDRAWFIXED | LBS_NOINTEGRALHEIGHT | LBS_NOTIFY |
                          WS_VSCROLL | WS_TABSTOP,
                      WS_EX_CLIENTEDGE);
    if (!c) return nullptr;
    c->rows = rows;
    c->isList = true;
    return c;
}

void uisvc::FreeControl(Control* control) {
    if (!control) return;
    SetWindowLongPtrW(control->hwnd, GWLP_USERDATA, 0);
    DestroyWindow(control->hwnd);
    delete control;
}

void uisvc::SetControlBounds(Control* control, const Bounds& b) {
    const POINT off = winbackend::ScrollOffset(control->window);
    MoveWindow(control->hwnd, b.Left - off.x, b.Top - off.y, b.Width, b.Height, TRUE);
}

uisvc::Bounds uisvc::ControlBounds(const Control* control) {
    RECT r{};
    GetWindowRect(control->hwnd, &r);
    MapWindowPoints(nullptr, GetParent(control->hwnd), reinterpret_cast<POINT*>(&r), 2);
    const POINT off = winbackend::ScrollOffset(control->window);
    return {r.left + off.x, r.top + off.y, r.right - r.left, r.bottom - r.top};
}

void uisvc::SetControlFont(Control* control, const FontStyle& font) {
    HFONT f = winbackend::FontFor(font);
    SendMessageW(control->hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(f), TRUE);
    if (control->isList && control->rowHeight == 0)
        SendMessageW(control->hwnd, LB_SETITEMHEIGHT, 0, winbackend::FontHeight(f));
}

void uisvc::SetControlText(Control* control, std::u16string_view text) {
    if (control->isList) return;
    SetWindowTextW(control->hwnd, Wide(text).c_str());
}

std::u16string uisvc::ControlText(const Control* control) {
    if (control->isList) return {};
    std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(control->hwnd)) + 1, L'\0');
    text.resize(static_cast<std::size_t>(GetWindowTextW(control->hwnd, text.data(), static_cast<int>(text.size()))));
    return winbackend::FromWide(text);
}

void uisvc::RepaintControl(Control* control) {
    RedrawWindow(control->hwnd, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_UPDATENOW);
}

void uisvc::SetLabelAlignment(Control* control, TextAlign align) {
    if (!IsClass(control->hwnd, L"STATIC")) return;
    LONG_PTR style = GetWindowLongPtrW(control->hwnd, GWL_STYLE) & ~static_cast<LONG_PTR>(SS_TYPEMASK);
    style |= align == TextAlign::Center ? SS_CENTER : align == TextAlign::Right ? SS_RIGHT : SS_LEFTNOWORDWRAP;
    SetWindowLongPtrW(control->hwnd, GWL_STYLE, style);
    InvalidateRect(control->hwnd, nullptr, TRUE);
}

// The dialog keys move the focus in z-order: put the chain in that order.
void uisvc::SetTabChain(std::span<Control* const> order) {
    HWND after = HWND_TOP;
    for (Control* c : order) {
        SetWindowPos(c->hwnd, after, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
        after = c->hwnd;
    }
}

// MSAA names an edit box (and the other controls without a text of their
// own) after the static text just before it in z-order. Labels take no
// focus, so the dialog keys' Tab chain stays as it was.
void uisvc::SetLabelFor(Control* label, Control* target) {
    HWND before = GetWindow(target->hwnd, GW_HWNDPREV);
    if (before == label->hwnd) return;
    SetWindowPos(label->hwnd, before ? before : HWND_TOP, 0, 0, 0, 0,
                 SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
}

// A list box draws its rows only, never its window text: that text is its
// name for MSAA.
void uisvc::SetAccessibleName(Control* control, std::u16string_view name) {
    if (!control->isList) return;  // the others' window text is on screen
    SetWindowTextW(control->hwnd, Wide(name).c_str());
}

void uisvc::FocusControl(Control* control) {
    if (!control->window) return;
    // SetFocus would show and activate a hidden window: it gets the focus
    // when it is activated.
    winbackend::RememberFocus(control->window, control->hwnd);
    HWND top = winbackend::WindowHandle(control->window);
    if (IsWindowVisible(top) && !IsIconic(top)) SetFocus(control->hwnd);
}

// As the dialog keys move it (IsDialogMessage in the loop): the next tab
// stop in z-order, round from the last to the first.
void uisvc::PressTab(Window* window, bool back) {
    HWND top = winbackend::WindowHandle(window);
    HWND focus = GetFocus();
    HWND from = focus && IsChild(top, focus) ? focus : winbackend::RememberedFocus(window);
    HWND next = GetNextDlgTabItem(top, from, back ? TRUE : FALSE);
    if (!next) return;
    winbackend::RememberFocus(window, next);
    if (IsWindowVisible(top) && !IsIconic(top)) SetFocus(next);
}

bool uisvc::HasFocus(const Control* control) {
    if (!control->window) return false;
    HWND top = winbackend::WindowHandle(control->window);
    HWND focus = GetFocus();
    return (focus && IsChild(top, focus) ? focus : winbackend::RememberedFocus(control->window)) == control->hwnd;
}

void uisvc::SetListRowHeight(Control* control, int height) {
    if (!control->isList) return;
    control->rowHeight = height;
    if (height > 0) SendMessageW(control->hwnd, LB_SETITEMHEIGHT, 0, std::min(height, 255));
}

void uisvc::ListRowsChanging(Control* control) {
    if (!control->isList || control->changing) return;
    control->changing = true;
    SendMessageW(control->hwnd, WM_SETREDRAW, FALSE, 0);
}

void uisvc::ListRowsChanged(Control* control) {
    if (!control->isList) return;
    control->changing = false;
    const std::size_t count = std::min<std::size_t>(control->rows.Count(control->rows.Context), INT_MAX);
    SendMessageW(control->hwnd, LB_SETCOUNT, count, 0);
    SendMessageW(control->hwnd, LB_SETCURSEL, static_cast<WPARAM>(-1), 0);
    SendMessageW(control->hwnd, WM_SETREDRAW, TRUE, 0);
    RedrawWindow(control->hwnd, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_UPDATENOW);
}

void* uisvc::NativeControl(const Control* control) { return control->hwnd; }
