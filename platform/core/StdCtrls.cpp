/*
 * Wraps the backend's native controls and timers in a tree of components. A component registers
 * with its owner on construction, and destroying the owner destroys whatever it still holds.
 * Control constructors create the native counterpart under the owner's window and pass it to
 * Attach; later calls go through that pointer. Text is the program's bytes on one side and UTF-16
 * on the other, with the last assigned bytes remembered. A timer is stopped and started again when
 * its settings change, and an owning form may hold back its ticks.
 */
#include <algorithm>

#include "CodePage.h"
#include "Forms.h"
#include "StdCtrls.h"
#include "backend/Controls.h"
#include "backend/Timer.h"

TComponent::TComponent(TComponent* owner) : FOwner(owner) {
    if (owner) owner->FComponents.push_back(this);
}

TComponent::~TComponent() {
    // Newest child first. Each one is unlinked and its FOwner cleared before the delete, so its
    // own destructor does not search this list again. Reading back() afresh each round also copes
    // with a child whose destructor removes siblings.
    while (!FComponents.empty()) {
        TComponent* c = FComponents.back();
        FComponents.pop_back();
        c->FOwner = nullptr;
        delete c;
    }
    // A component deleted on its own must leave the owner's list, or the owner would delete it a
    // second time.
    if (FOwner) std::erase(FOwner->FComponents, this);
}

// --- controls ----------------------------------------------------------------------

TControl::~TControl() { uisvc::FreeControl(FControl); }

void TControl::Attach(uisvc::Control* control) {
    if (!control) throw EOutOfResources("Error creating window");
    FControl = control;
}

int TControl::Left() const { return uisvc::ControlBounds(FControl).Left; }
int TControl::Top() const { return uisvc::ControlBounds(FControl).Top; }
int TControl::Width() const { return uisvc::ControlBounds(FControl).Width; }
int TControl::Height() const { return uisvc::ControlBounds(FControl).Height; }
void TControl::SetBounds(int left, int top, int width, int height) {
    uisvc::SetControlBounds(FControl, {left, top, width, height});
}
void* TControl::Handle() const { return uisvc::NativeControl(FControl); }

AnsiString TControl::GetText() const {
    const std::u16string shown = uisvc::ControlText(FControl);
    // While the screen still shows what FPut converts to, the exact bytes last put come back,
    // because converting to the screen and back need not return the same bytes. Otherwise the
    // shown text has changed and is converted.
    return shown == ScreenText(FPut) ? FPut : BytesFromScreen(shown);
}

bool TControl::PutText(const AnsiString& text) {
    std::u16string shown = ScreenText(text);
    // Stored even when the screen needs no change: different bytes can convert to the same
    // characters, and GetText must return the latest ones.
    FPut = text;
    if (shown == uisvc::ControlText(FControl)) return false;
    uisvc::SetControlText(FControl, shown);
    return true;
}

void TControl::SetAccessibleName(const AnsiString& name) {
    uisvc::SetAccessibleName(FControl, ScreenText(name));
}

static uisvc::Window* ParentWindow(TComponent* owner) {
    return owner ? owner->ControlParent() : nullptr;
}

TLabel::TLabel(TComponent* owner) : TControl(owner) {
    Attach(uisvc::NewLabel(ParentWindow(owner)));
}

void TLabel::SetAlignment(TAlignment a) {
    using enum uisvc::TextAlign;
    uisvc::SetLabelAlignment(BackendControl(), a == TAlignment::taCenter         ? Center
                                               : a == TAlignment::taRightJustify ? Right
                                                                                 : Left);
}

void TLabel::SetFocusControl(TControl* control) {
    // A null control or the label itself is ignored, which leaves an earlier link in place.
    if (control && control != this) uisvc::SetLabelFor(BackendControl(), control->BackendControl());
}

TEdit::TEdit(TComponent* owner) : TControl(owner) { Attach(uisvc::NewEdit(ParentWindow(owner))); }

void TEdit::SetText(const AnsiString& text) {
    // The job holds the thread: show the path now.
    if (PutText(text)) uisvc::RepaintControl(BackendControl());
}

TButton::TButton(TComponent* owner) : TControl(owner) {
    Attach(uisvc::NewButton(ParentWindow(owner), [this] {
        // Looked up at each click, so the handler can be set or replaced after construction.
        if (OnClick) OnClick(this);
    }));
}

namespace {

const TStrings& ItemsOf(const void* context) { return *static_cast<const TStrings*>(context); }

std::size_t RowCount(const void* context) noexcept { return ItemsOf(context).Count(); }

// Asked for while the toolkit paints: a row that cannot be made is empty.
std::u16string RowText(const void* context, std::size_t i) noexcept {
    try {
        const TStrings& items = ItemsOf(context);
        return i < items.Count() ? ScreenText(items[i]) : std::u16string();
    } catch (...) {
        return {};
    }
}

}  // namespace

TListBox::TListBox(TComponent* owner) : TControl(owner) {
    Attach(uisvc::NewListBox(ParentWindow(owner), {&FItems, RowCount, RowText}));
    FItems.OnChange = [this](bool before) {
        // One redraw when all lines are in.
        before ? uisvc::ListRowsChanging(BackendControl()) : uisvc::ListRowsChanged(BackendControl());
    };
}

// The callback captures `this` and uses the native control, so it is cut off before either goes
// away.
TListBox::~TListBox() { FItems.OnChange = nullptr; }

void TListBox::SetItemHeight(int h) {
    FItemHeight = h;
    uisvc::SetListRowHeight(BackendControl(), h);
}

// --- timer rules -------------------------------------------------------------

TTimer::TTimer(TComponent* owner) : TComponent(owner), FTimer(uisvc::NewTimer([this] { Tick(); })) {}

TTimer::~TTimer() {
    // Otherwise the form could still hold a tick for a timer that no longer exists.
    if (auto* form = dynamic_cast<TForm*>(Owner())) form->DropHeldTick(this);
    uisvc::FreeTimer(FTimer);
}

void TTimer::SetEnabled(bool value) {
    if (value == FEnabled) return;
    FEnabled = value;
    UpdateTimer();
}

void TTimer::SetInterval(unsigned value) {
    if (value == FInterval) return;
    FInterval = value;
    UpdateTimer();
}

void TTimer::SetOnTimer(TNotifyEvent handler) {
    FOnTimer = std::move(handler);
    UpdateTimer();
}

// Brings the backend timer in line with the settings. A running timer is stopped first, so
// changing FInterval from 1000 to 200 starts a new wait of 200; it starts again only when enabled,
// with a nonzero interval and a handler.
void TTimer::UpdateTimer() {
    if (FRunning) {
        uisvc::StopTimer(FTimer);
        FRunning = false;
        // A tick kept for the form's first frame was due before: dropped.
        if (auto* form = dynamic_cast<TForm*>(Owner())) form->DropHeldTick(this);
    }
    if (FEnabled && FInterval != 0 && FOnTimer) {
        if (!uisvc::StartTimer(FTimer, FInterval))
            throw EOutOfResources("Not enough timers available");
        // Set only after a successful start, so a failed one leaves nothing for the next
        // UpdateTimer to stop.
        FRunning = true;
    }
}

void TTimer::Tick() {
    if (!FRunning) return;
    // When HoldTick returns true the form has taken the tick, and the handler does not run now.
    if (auto* form = dynamic_cast<TForm*>(Owner()); form && form->HoldTick(this)) return;
    auto handler = FOnTimer;  // the handler may rebind or free itself
    try {
        handler(this);
    } catch (...) {
        if (!ApplicationHandleException) throw;
        ApplicationHandleException(this);
    }
}
