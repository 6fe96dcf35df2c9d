/*
 * Holds the rules beneath a form: owners free their components, a timer runs only while its
 * settings allow it, and layout data becomes live controls. CreateLayoutControl joins these, since
 * it makes a component owned by the form, hands it to its published field and, for a timer, calls
 * the setters that can start the count. The text and size functions only compute from their
 * arguments and keep no state.
 */
#include <algorithm>
#include <cstdio>

#include "Forms.h"

TComponent::TComponent(TComponent* owner) : FOwner(owner) {
    if (owner) owner->FComponents.push_back(this);
}

TComponent::~TComponent() {
    // The newest goes first. Each is unlinked and loses its owner before the delete, so its
    // destructor does not touch this list during the loop.
    while (!FComponents.empty()) {
        TComponent* c = FComponents.back();
        FComponents.pop_back();
        c->FOwner = nullptr;
        delete c;
    }
    // A component deleted on its own must leave its owner's list, or the owner would delete it
    // again.
    if (FOwner) std::erase(FOwner->FComponents, this);
}

// --- timer rules -------------------------------------------------------------

TTimer::TTimer(TComponent* owner) : TComponent(owner), FImpl(SysTimerCreate(*this)) {}

TTimer::~TTimer() {
    if (FRunning) SysTimerStop(*FImpl);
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

// Compares nothing, unlike the other setters: even the same handler restarts a running count, and
// an empty one stops it.
void TTimer::SetOnTimer(TNotifyEvent handler) {
    FOnTimer = std::move(handler);
    UpdateTimer();
}

void TTimer::UpdateTimer() {
    // Stopping first gives a new interval a full period. FRunning is set again only after a
    // successful start, so a failure throws with the timer marked as stopped.
    if (FRunning) {
        SysTimerStop(*FImpl);
        FRunning = false;
    }
    if (FEnabled && FInterval != 0 && FOnTimer) {
        if (!SysTimerStart(*FImpl, FInterval))
            throw EOutOfResources("Not enough timers available");
        FRunning = true;
    }
}

void TTimer::Tick() {
    // A tick that arrives after the stop is dropped.
    if (!FRunning) return;
    auto handler = FOnTimer;  // the handler may rebind or free itself
    try {
        handler(this);
    } catch (...) {
        Application->HandleException(this);
    }
}

// --- texts of the application's boxes -------------------------------------------

AnsiString TitleFromExeName(std::string_view exePath) {
    AnsiString name = ExtractFileName(exePath);
    // Cuts at the first dot, not the last: MY.TOOL.EXE gives MY, which the loop turns into My.
    name = name.substr(0, name.find('.'));
    // Per character: the second byte of a double-byte character is no letter.
    for (std::size_t i = name.empty() ? 0 : CharLength(name, 0); i < name.size();) {
        std::size_t n = CharLength(name, i);
        if (n == 1) name[i] = AsciiLower(name[i]);
        i += n;
    }
    return name;
}

AnsiString ErrorBoxText(const AnsiString& message) {
    if (message.empty()) return message;
    // A double-byte last character is judged by its first byte.
    std::size_t last = message.size() - 1;
    if (IsTrailByte(message, last)) --last;
    // The cast ranks bytes from 80 hex up above '.', so they get a full stop too. An ending such
    // as '!' or ')' ranks below it and stays bare.
    return static_cast<unsigned char>(message[last]) > '.' ? message + "." : message;
}

AnsiString ExceptionBoxText(const Exception& e, const AnsiString& moduleName,
                            std::uintptr_t offset) {
    char addr[16];
    std::snprintf(addr, sizeof addr, "%08X", static_cast<unsigned>(offset & 0xFFFFFFFFu));
    const AnsiString& msg = e.Message();
    const char* dot = (!msg.empty() && msg.back() != '.') ? "." : "";
    AnsiString text = Format("Exception %s in module %s at %s.\r\n%s%s\r\n",
                             {e.ClassName(), moduleName, addr, msg, dot});
    if (text.size() > 1023) text.resize(1023);
    return text;
}

// --- layout --------------------------------------------------------------------------

double LayoutScale(int layoutPpi, int dpi, int textHeight, int scaledLineHeight) {
    // A text height of zero or less must not reach the division. Otherwise 13 in the layout and 16
    // on screen give 16/13, about 1.23.
    if (dpi == layoutPpi || textHeight <= 0 || scaledLineHeight == textHeight) return 1.0;
    return static_cast<double>(scaledLineHeight) / textHeight;
}

std::pair<int, int> CenteredPosition(int deskWidth, int deskHeight, int width, int height) {
    // 1920 by 1080 with a 400 by 300 window gives 760, 390; a window larger than the desktop
    // starts at 0.
    return {std::max(0, (deskWidth - width) / 2), std::max(0, (deskHeight - height) / 2)};
}

static const TPublished* FindPublished(std::span<const TPublished> published, const char* name) {
    for (const TPublished& p : published)
        if (name && SameText(p.Name, name)) return &p;
    return nullptr;
}

TComponent* CreateLayoutControl(const TLayoutControl& c, TForm* form,
                                std::span<const TPublished> published) {
    const std::string_view cls = c.ClassName;
    TComponent* comp = nullptr;
    if (cls == "TLabel") {
        auto* l = new TLabel(form);
        l->SetAlignment(c.Alignment);
        l->SetCaption(c.Text);
        comp = l;
    } else if (cls == "TEdit") {
        auto* e = new TEdit(form);
        e->SetText(c.Text);
        comp = e;
    } else if (cls == "TButton") {
        auto* b = new TButton(form);
        b->SetCaption(c.Text);
        comp = b;
    } else if (cls == "TListBox") {
        auto* lb = new TListBox(form);
        lb->SetItemHeight(c.ItemHeight);
        comp = lb;
    } else if (cls != "TTimer") {
        throw EClassNotFound(Format("Class %s not found", {cls}));
    }
    // For a timer comp is still null here, so the cast gives null and no tab order is set.
    if (auto* ctl = dynamic_cast<TControl*>(comp)) ctl->SetTabOrder(c.TabOrder);

    TTimer* timer = comp ? nullptr : new TTimer(form);
    if (timer) comp = timer;
    comp->Name = c.Name;
    const TPublished* field = FindPublished(published, c.Name);
    if (!field || !field->Field || !field->Field(comp))
        throw EClassNotFound(Format("Field %s not found", {c.Name}));
    if (timer) {
        // The interval comes before the handler, so that attaching the handler starts the count
        // with the layout's interval.
        timer->SetInterval(c.Interval);
        if (c.OnTimer) {
            const TPublished* h = FindPublished(published, c.OnTimer);
            if (!h || !h->Handler) throw EClassNotFound(Format("Method %s not found", {c.OnTimer}));
            timer->SetOnTimer(h->Handler);  // starts the count
        }
    }
    return comp;
}
