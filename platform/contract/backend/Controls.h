// The standard controls on a window's client area: static text, a one-line
// edit box, a push button and a single-selection list box. Declared here,
// defined by the UI backend. The ground rules are in backend/Application.h
// (UTF-16 text, pixels, opaque handles, callbacks that may raise).
//
// Worked example, a list box over a million lines kept by the core:
//   std::size_t Count(const void* c) noexcept { return Lines(c).size(); }
//   std::u16string Row(const void* c, std::size_t i) noexcept { ... "" if it cannot ... }
//   uisvc::Control* list = uisvc::NewListBox(window, {&lines, Count, Row});
//   uisvc::SetControlBounds(list, {8, 89, 487, 207});
//   uisvc::ListRowsChanging(list);
//   lines.load(...);             // the view asks nothing in between
//   uisvc::ListRowsChanged(list);  // count read again, redrawn at once
// Only the rows in sight are ever asked for.
#pragma once

#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "backend/Application.h"

namespace uisvc {

struct Control;

// `parent` may be null: the control then belongs to no window and is never
// seen. A control shows itself with its window. Each New* gives null when
// the system has no control to give.
Control* NewLabel(Window* parent);  // takes no focus; text from the top
Control* NewEdit(Window* parent);
// `clicked` runs on a mouse click and on Space while the button has the
// focus. Return and Enter do nothing: the button is never the default one.
Control* NewButton(Window* parent, std::function<void()> clicked);

// The rows a list box shows, asked for on demand: the list box keeps no
// copy. Count may be any size; a backend whose view counts in int shows at
// most INT_MAX rows. Text is only asked for i < Count(). Both are called
// from inside the toolkit's painting, so neither may raise (the types say
// so): a row that cannot be made reads "".
struct RowSource {
    const void* Context = nullptr;
    std::size_t (*Count)(const void* context) noexcept = nullptr;
    std::u16string (*Text)(const void* context, std::size_t i) noexcept = nullptr;
};
// Single selection, no in-place editing, every row of one height.
Control* NewListBox(Window* parent, RowSource rows);

void FreeControl(Control* control);

void SetControlBounds(Control* control, const Bounds& bounds);
Bounds ControlBounds(const Control* control);
void SetControlFont(Control* control, const FontStyle& font);

// Caption of a label or button, text of an edit box. Not for list boxes.
void SetControlText(Control* control, std::u16string_view text);
std::u16string ControlText(const Control* control);
// Draws the control now, not when the loop next gets to it: the caller may
// hold the thread for long after.
void RepaintControl(Control* control);

enum class TextAlign { Left, Right, Center };
void SetLabelAlignment(Control* control, TextAlign align);

// Tab and Shift+Tab move the focus through `order` (all on one window),
// round from the last to the first.
void SetTabChain(std::span<Control* const> order);

// --- names for assistive technology (screen readers) -----------------------------
// Neither changes anything on screen: bounds, texts and the Tab chain stay.

// `label` (a label) names `target` (another control of its window): a
// screen reader reads the label's text as the target's name and relates
// the two, as for the system's own dialogs. Qt: the label's buddy (AT-SPI
// `labelled-by` on the target, `label-for` on the label). Win32: the label
// goes just before the target in z-order, the static text that MSAA takes
// an unnamed control's name from; the Tab chain skips labels, so call it
// after SetTabChain, which orders the rest.
void SetLabelFor(Control* label, Control* target);
// The name a screen reader gives a control that shows no text of its own
// (a list box). Qt: the accessible name. Win32: list boxes only, by their
// window text, which a list box never draws and MSAA reads as its name.
void SetAccessibleName(Control* control, std::u16string_view name);
void FocusControl(Control* control);

// Test seams: Tab (Shift+Tab when `back`) pressed on `window`, the focus
// moving as the system's own handling of the key moves it; and whether
// `control` has the focus of its window (or gets it once the window is
// active), as FocusControl or a Tab gave it.
//   SetTabChain({a, b, c});  FocusControl(a);  PressTab(w, false);  HasFocus(b) == true
void PressTab(Window* window, bool back);
bool HasFocus(const Control* control);

// Row height in pixels, as the core's layout gives it (scaled with every
// other size); 0 keeps the font's own line height, which is also what a
// list box has until this is called.
void SetListRowHeight(Control* control, int height);
// Bracket every change of the rows: after Changing the list box asks
// nothing until Changed, which reads the count again, drops the selection
// and redraws at once.
void ListRowsChanging(Control* control);
void ListRowsChanged(Control* control);

// The toolkit's own object (a QWidget* on Qt, an HWND on Win32), for tests
// and toolkit-specific code only.
void* NativeControl(const Control* control);

}  // namespace uisvc
