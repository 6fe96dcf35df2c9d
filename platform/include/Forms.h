// The form, the application object and the message boxes. Portable
// declarations; the toolkit backend defines them.
#pragma once

#include <functional>
#include <initializer_list>
#include <memory>
#include <span>
#include <utility>

#include "Controls.h"

// One control of a stored window layout. Properties are applied in field
// order; a timer's Interval is set before its OnTimer is bound.
struct TLayoutControl {
    const char* Name;
    const char* ClassName;  // "TLabel", "TListBox", "TEdit", "TButton", "TTimer"
    int Left = 0, Top = 0, Width = 0, Height = 0;
    int TabOrder = -1;      // -1: no tab stop
    const char* Text = "";  // caption or text
    TAlignment Alignment = TAlignment::taLeftJustify;
    int ItemHeight = 0;
    unsigned Interval = 0;
    const char* OnTimer = nullptr;  // handler name, bound by name
};

enum class TPosition { poDesigned, poDesktopCenter };

struct TFormLayout {
    const char* Caption;
    int Left, Top, Width, Height;  // outer size, at PixelsPerInch
    TPosition Position;
    const char* FontName;
    int FontHeight;                // negative: character height in pixels
    int PixelsPerInch;
    int TextHeight;                // line height of the font at PixelsPerInch
    std::span<const TLayoutControl> Controls;
};

// A name the layout may bind: a field (set to the created control) or a
// handler.
struct TPublished {
    const char* Name;
    std::function<bool(TComponent*)> Field;  // false when the class differs
    TNotifyEvent Handler;
};

// Publishes a field: the layout's control of that name is stored in it.
template <class T>
TPublished PublishField(const char* name, T*& field) {
    return {name,
            [&field](TComponent* c) {
                auto* typed = dynamic_cast<T*>(c);
                if (typed) field = typed;
                return typed != nullptr;
            },
            nullptr};
}
inline TPublished PublishHandler(const char* name, TNotifyEvent handler) {
    return {name, nullptr, std::move(handler)};
}

class TApplication;

class TForm : public TComponent {
public:
    TForm(TComponent* owner, const TFormLayout& layout, std::initializer_list<TPublished> published);
    ~TForm() override;

    // Builds the controls from the stored layout, scaled to the screen.
    void ReadLayout();

    AnsiString Caption() const;
    int Left() const;
    int Top() const;
    int Width() const;   // outer size
    int Height() const;
    bool Visible() const;
    void Show();
    void Close();
    // Scale factor applied when the layout was read (1.0 at 96 dpi).
    double LayoutScale() const noexcept { return FScale; }

    void* Handle() const;        // the toolkit's top-level window
    void* ClientHandle() const;  // the parent of the controls
    struct Impl;

private:
    const TFormLayout& FLayout;
    std::vector<TPublished> FPublished;
    std::unique_ptr<Impl> FImpl;
    double FScale = 1.0;
    TControl* FFirstTab = nullptr;
};

// Creates one control of a layout on `form`: its class by name, its name,
// its properties in order, and binds the published field and handler of
// that name. Raises EClassNotFound for a class or field it cannot bind.
TComponent* CreateLayoutControl(const TLayoutControl& c, TForm* form,
                                std::span<const TPublished> published);

// Layout scale on a screen of `dpi`: 1 at the layout's own resolution;
// otherwise the scaled font's line height over the stored one, when they
// differ.
double LayoutScale(int layoutPpi, int dpi, int textHeight, int scaledLineHeight);

// Desktop centring: (desk - size) div 2 on each axis, negative becomes 0.
std::pair<int, int> CenteredPosition(int deskWidth, int deskHeight, int width, int height);

class TApplication : public TComponent {
public:
    TApplication();
    ~TApplication() override;

    const AnsiString& Title() const noexcept { return FTitle; }
    TForm* MainForm() const noexcept { return FMainForm; }

    void Initialize() {}
    template <class T>
    void CreateForm(T*& reference) {
        T* form = new T(this);
        reference = form;
        try {
            form->ReadLayout();
        } catch (...) {
            reference = nullptr;
            delete form;
            throw;
        }
        if (!FMainForm) FMainForm = form;
    }
    // Shows MainForm and runs the message loop until Terminate.
    void Run();
    void Terminate();
    bool Terminated() const noexcept { return FTerminated; }

    // The application error box for the error being handled / for `e`.
    void HandleException(TObject* sender);
    void ShowException(const Exception& e);
    // Message box on the application's behalf, application-modal: every
    // other window waits until it is answered.
    enum class TBoxIcon { None, Stop };
    static void ShowMessageBox(const AnsiString& caption, const AnsiString& text, TBoxIcon icon);

private:
    AnsiString FTitle;
    TForm* FMainForm = nullptr;
    bool FTerminated = false;
};

extern TApplication* Application;

// The title rule: the executable's file name up to its first ".", every
// character after the first in lower case. "TOOL.V2.EXE" -> "Tool".
AnsiString TitleFromExeName(std::string_view exePath);

// The application error box text: the message, with "." appended when it
// is not empty and its last byte is above "." (46).
AnsiString ErrorBoxText(const AnsiString& message);

// "Exception %s in module %s at %p." CR LF "%s%s" CR LF, at most 1023 bytes.
AnsiString ExceptionBoxText(const Exception& e, const AnsiString& moduleName,
                            std::uintptr_t offset);

// The platform's start: creates Application; platform-specific arguments
// go to the toolkit. Call first in main.
void PlatformStartup(int& argc, char** argv);

// Last-chance handling of an error that escaped a module's start-up step
// (run-time error 217) or the main block (exception box, exit code 1).
// Never return.
[[noreturn]] void HandleStartupFailure(std::uintptr_t address);
[[noreturn]] void HandleMainBlockFailure(const Exception* e);

// Offset of a code address within its executable module, for the boxes.
std::uintptr_t ModuleOffset(std::uintptr_t address);
AnsiString ModuleFileName(std::uintptr_t address);

// True when boxes cannot be seen (no screen): each box is then written to
// standard error and counts as answered with OK.
bool Headless();
