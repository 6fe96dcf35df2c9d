// Components, the standard controls and the timer. The declarations are
// portable; each control's Impl lives in the toolkit backend (qt/ or
// win32/), chosen at build time.
#pragma once

#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "Classes.h"

class TComponent : public TObject {
public:
    explicit TComponent(TComponent* owner);
    // Destroys the owned components, the last created first.
    ~TComponent() override;
    TComponent(const TComponent&) = delete;
    TComponent& operator=(const TComponent&) = delete;

    TComponent* Owner() const noexcept { return FOwner; }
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

// A visible control on a form's client area.
class TControl : public TComponent {
public:
    explicit TControl(TComponent* owner) : TComponent(owner) {}
    int Left() const;
    int Top() const;
    int Width() const;
    int Height() const;
    // Positions and sizes are in pixels from the client area's top-left.
    void SetBounds(int left, int top, int width, int height);
    int TabOrder() const noexcept { return FTabOrder; }

    void SetTabOrder(int order) noexcept { FTabOrder = order; }
    // The toolkit's widget (backend-defined type).
    virtual void* Handle() const = 0;

private:
    int FTabOrder = -1;  // -1: takes no focus
};

// Static text; it keeps the bounds it is given, whatever its caption.
class TLabel : public TControl {
public:
    explicit TLabel(TComponent* owner);
    ~TLabel() override;
    AnsiString Caption() const;
    void SetCaption(const AnsiString& text);
    void SetAlignment(TAlignment a);
    void* Handle() const override;
    struct Impl;

private:
    std::unique_ptr<Impl> FImpl;
};

class TEdit : public TControl {
public:
    explicit TEdit(TComponent* owner);
    ~TEdit() override;
    AnsiString Text() const;
    // Changes the text (and redraws) only when it differs.
    void SetText(const AnsiString& text);
    void* Handle() const override;
    struct Impl;

private:
    std::unique_ptr<Impl> FImpl;
};

class TButton : public TControl {
public:
    explicit TButton(TComponent* owner);
    ~TButton() override;
    AnsiString Caption() const;
    void SetCaption(const AnsiString& text);
    TNotifyEvent OnClick;  // none bound: a click does nothing
    void* Handle() const override;
    struct Impl;

private:
    std::unique_ptr<Impl> FImpl;
};

// Single-selection list box that shows its line list without copying it.
class TListBox : public TControl {
public:
    // More rows than the box can ever show at once: 4096 rows of 13 px are
    // 53248 px, above any screen, so a load that keeps the top kMostShownRows
    // rows of a text shows what a whole load shows.
    static constexpr std::size_t kMostShownRows = 4096;

    explicit TListBox(TComponent* owner);
    ~TListBox() override;
    TStrings& Items() noexcept { return FItems; }
    void SetItemHeight(int h);
    void* Handle() const override;
    struct Impl;

private:
    TStrings FItems;
    std::unique_ptr<Impl> FImpl;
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
    // Calls the handler; an error that leaves it goes to
    // Application.HandleException and the timer carries on.
    void Tick();
    struct Impl;
    struct ImplDeleter {
        void operator()(Impl* impl) const;  // backend-defined
    };

private:
    void UpdateTimer();
    bool FEnabled = true;
    unsigned FInterval = 1000;
    TNotifyEvent FOnTimer;
    bool FRunning = false;
    std::unique_ptr<Impl, ImplDeleter> FImpl;
};

// Backend: starts or stops the system timer of `timer`; false when the
// system has no timer to give.
bool SysTimerStart(TTimer::Impl& impl, unsigned interval);
void SysTimerStop(TTimer::Impl& impl);
std::unique_ptr<TTimer::Impl, TTimer::ImplDeleter> SysTimerCreate(TTimer& timer);
