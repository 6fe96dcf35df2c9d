// Components, the standard controls and the timer. Portable core: the
// rules live here and in core/StdCtrls.cpp; the toolkit backend only
// supplies the primitives of backend/Controls.h and backend/Timer.h.
#pragma once

#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "Classes.h"

namespace uisvc {
struct Control;
struct Timer;
struct Window;
}  // namespace uisvc

class TComponent : public TObject {
public:
    explicit TComponent(TComponent* owner);
    // Destroys the owned components, the last created first.
    ~TComponent() override;
    TComponent(const TComponent&) = delete;
    TComponent& operator=(const TComponent&) = delete;

    TComponent* Owner() const noexcept { return FOwner; }
    // The window whose client area carries the controls this component
    // owns: a form's own; none for any other component.
    virtual uisvc::Window* ControlParent() const noexcept { return nullptr; }
    // The component created last among those owned; nullptr when none.
    TComponent* FindLastOwned() const noexcept {
        return FComponents.empty() ? nullptr : FComponents.back();
    }
    AnsiString Name;

private:
    TComponent* FOwner;
    std::vector<TComponent*> FComponents;
};

enum class TAlignment { taLeftJustify, taRightJustify, taCenter };

class TForm;

// A visible control on a form's client area. Its toolkit control is made
// with it, on the client area of the form that owns it (on none when the
// owner is not a form), and freed with it.
class TControl : public TComponent {
public:
    ~TControl() override;
    int Left() const;
    int Top() const;
    int Width() const;
    int Height() const;
    // Positions and sizes are in pixels from the client area's top-left.
    void SetBounds(int left, int top, int width, int height);
    int TabOrder() const noexcept { return FTabOrder; }

    void SetTabOrder(int order) noexcept { FTabOrder = order; }
    // What a screen reader calls the control; nothing on screen changes.
    // For a control that shows no text of its own (a list box): the others
    // are named by their text or by a label.
    void SetAccessibleName(const AnsiString& name);
    // The toolkit's own widget, for tests and toolkit-specific code.
    void* Handle() const;
    uisvc::Control* BackendControl() const noexcept { return FControl; }

protected:
    explicit TControl(TComponent* owner) : TComponent(owner) {}
    // Called once by each constructor with the control it made; raises
    // EOutOfResources "Error creating window" when the system gave none.
    void Attach(uisvc::Control* control);
    // The text as the program's bytes: the bytes last put there while the
    // control still shows them (so every byte string comes back, even one
    // the system cannot read), else what the user made of it
    // (BytesFromScreen).
    AnsiString GetText() const;
    // Shows `text` by the screen's rule (ScreenText); false when it already did.
    bool PutText(const AnsiString& text);

private:
    uisvc::Control* FControl = nullptr;
    AnsiString FPut;  // the bytes last put
    int FTabOrder = -1;  // -1: takes no focus
};

// Static text; it keeps the bounds it is given, whatever its caption.
class TLabel : public TControl {
public:
    explicit TLabel(TComponent* owner);
    AnsiString Caption() const { return GetText(); }
    void SetCaption(const AnsiString& text) { PutText(text); }
    void SetAlignment(TAlignment a);
    // The control this label names: a screen reader reads the caption as
    // that control's name and relates the two. Set once, after the Tab
    // order (the layout does it); nothing on screen changes.
    void SetFocusControl(TControl* control);
};

class TEdit : public TControl {
public:
    explicit TEdit(TComponent* owner);
    AnsiString Text() const { return GetText(); }
    // Changes the text (and redraws at once) only when it differs.
    void SetText(const AnsiString& text);
};

class TButton : public TControl {
public:
    explicit TButton(TComponent* owner);
    AnsiString Caption() const { return GetText(); }
    void SetCaption(const AnsiString& text) { PutText(text); }
    TNotifyEvent OnClick;  // none bound: a click does nothing
};

// Single-selection list box that shows its line list without copying it:
// the toolkit asks for the rows in sight only, and the list is redrawn
// once after each whole change of Items.
class TListBox : public TControl {
public:
    // More rows than the box can ever show at once: 4096 rows of 13 px are
    // 53248 px, above any screen, so a load that keeps the top kMostShownRows
    // rows of a text shows what a whole load shows.
    static constexpr std::size_t kMostShownRows = 4096;

    explicit TListBox(TComponent* owner);
    ~TListBox() override;
    TStrings& Items() noexcept { return FItems; }
    // Row height in pixels, as the layout gives it, scaled.
    int ItemHeight() const noexcept { return FItemHeight; }
    void SetItemHeight(int h);

private:
    TStrings FItems;
    int FItemHeight = 0;
};

// Ticks through the message loop, after every other waiting message.
// The system timer runs exactly while Enabled, Interval != 0 and a handler
// is bound; changing any of them restarts it with the full interval.
// Raises EOutOfResources "Not enough timers available" when it cannot start.
class TTimer : public TComponent {
public:
    explicit TTimer(TComponent* owner);
    ~TTimer() override;
    bool Enabled() const noexcept { return FEnabled; }
    unsigned Interval() const noexcept { return FInterval; }
    bool Running() const noexcept { return FRunning; }
    void SetEnabled(bool value);
    void SetInterval(unsigned value);
    void SetOnTimer(TNotifyEvent handler);
    // Calls the handler, unless the form that owns the timer keeps the
    // tick for its first frame (TForm::HoldTick); an error that leaves it
    // goes to Application.HandleException and the timer carries on.
    void Tick();

private:
    void UpdateTimer();
    bool FEnabled = true;
    unsigned FInterval = 1000;
    TNotifyEvent FOnTimer;
    bool FRunning = false;
    uisvc::Timer* FTimer;
};
