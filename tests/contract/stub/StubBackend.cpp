// A backend that does nothing: every primitive of platform/contract/backend
// succeeds and changes nothing, outputs left as the caller set them. Not a
// product backend: the conformance suite linked with it must fail every row
// that it does not skip for a capability the backend declares it lacks
// (stub_proof.py). It also reports through the test seams as a real backend
// would, so a row must see the work itself, not the report of it.
//
// It makes no system call, so sys::OnSystemCall sees none.
//
// QUILLOB_STUB_CAPABILITIES=all makes it claim every capability that a
// backend may lack (a log of failures included), so the rows that need one
// run and fail too. What the core cannot do without, a settings folder and
// a lower case of its own, it claims in both runs: no row skips for those.
#include <cstdlib>
#include <string>
#include <string_view>

#include "backend/Application.h"
#include "backend/Boxes.h"
#include "backend/Controls.h"
#include "backend/Files.h"
#include "backend/Process.h"
#include "backend/RegistryStore.h"
#include "backend/Text.h"
#include "backend/Timer.h"

namespace {

bool ClaimsAll() {
    const char* v = std::getenv("QUILLOB_STUB_CAPABILITIES");
    return v && std::string_view(v) == "all";
}

std::string FolderOf(const std::string& name) {
    const std::size_t cut = name.find_last_of("/\\");
    return cut == std::string::npos ? "." : name.substr(0, cut + 1);
}

}  // namespace

// --- files -----------------------------------------------------------------------

namespace sys {

std::function<void(const std::string&)> BeforeReplacing;

ErrorKind KindOf(OsError) noexcept { return ErrorKind::Other; }
FileCapabilities Capabilities() {
    const bool all = ClaimsAll();
    return {.ShareModes = all, .SymbolicLinks = all, .PermissionBits = all};
}
OsError ProbeFile(const std::string&, bool*) { return 0; }
OsError NameFromText(std::u16string_view, std::string*) { return 0; }
OsError AbsolutePath(const std::string&, std::string*) { return 0; }
std::string ErrorText(OsError) { return {}; }
OsError OpenForRead(const std::string&, FileHandle*, std::uint64_t*) { return 0; }
OsError ReadSome(FileHandle, char*, std::size_t, std::size_t*) { return 0; }
void CloseFile(FileHandle) noexcept {}

ReplaceResult ReplaceWholeFile(const std::string& name, std::string_view, const std::string&) {
    const std::string temporary = name + ".~stub";
    if (OnFlush) OnFlush(Flushed::File, temporary, 0);
    if (BeforeReplacing) BeforeReplacing(temporary);
    if (OnFlush) OnFlush(Flushed::Folder, FolderOf(name), 0);
    return {};
}

// --- process and text -------------------------------------------------------------

void PrepareProcess() {}
OsError ExecutablePath(std::string*) { return 0; }
bool LocateCode(std::uintptr_t, std::uintptr_t*, std::string*) { return true; }
void* MapPages(std::size_t) noexcept { return nullptr; }  // nothing to give
void UnmapPages(void*, std::size_t) noexcept {}
bool HasFailureLog() noexcept { return ClaimsAll(); }
void ReportFailure(std::string_view, std::string_view) noexcept {}
std::string UserSettingsFolder() { return "/stub/.config/Quillob"; }
std::string PassedOverHome() { return ""; }
OsError MakeUserSettingsFolder() { return 0; }
bool MayCreateFilesIn(const std::string&) { return true; }

std::bitset<256> SystemLeadBytes() { return {}; }
std::size_t DecodeSystemText(std::string_view, std::u16string*) { return 0; }
std::size_t EncodeSystemText(std::u16string_view, std::string*) { return 0; }
bool LowerSystemText(std::string*) { return true; }

}  // namespace sys

// --- the registry store ----------------------------------------------------------

namespace regsvc {

Status CreateKey(Key, KeyPath, std::uint32_t, Key*, bool*) { return Status::Ok; }
Status OpenKey(Key, KeyPath, std::uint32_t, Key*) { return Status::Ok; }
Status CloseKey(Key) { return Status::Ok; }
std::string StoreName() { return {}; }
std::string FailureText() { return {}; }
Status QueryValue(Key, const Name&, std::uint32_t*, std::uint32_t*, std::string*) { return Status::Ok; }
Status SetValue(Key, const Name&, std::uint32_t, const std::string&) { return Status::Ok; }
Status DeleteValue(Key, const Name&) { return Status::Ok; }
Status DeleteKeyTree(Key, KeyPath) { return Status::Ok; }
Status EnumSubKeys(Key, std::vector<std::string>*) { return Status::Ok; }
Status EnumValues(Key, std::vector<ValueInfo>*) { return Status::Ok; }

}  // namespace regsvc

// --- the toolkit -----------------------------------------------------------------

struct uisvc::Window {};
struct uisvc::Control {};
struct uisvc::Timer {};

namespace uisvc {

bool StartToolkit(int&, char**, const ToolkitEvents&, std::string*) { return true; }
UiCapabilities Capabilities() {
    const bool all = ClaimsAll();
    return {.OwnedBoxes = all, .ApplicationMinimize = all, .StartupShowCommand = all,
            .ActivationByStarter = all, .FirstFrameSignalled = all};
}
void SetApplicationTitle(std::u16string_view) {}
void RunMessageLoop() {}
void QuitMessageLoop() {}
void KeepAlive() {}
bool ScreenVisible() { return ClaimsAll(); }
bool ScreenMissed(std::string*, std::string*) { return false; }
int ScreenDpi() { return 0; }
bool DesktopArea(Bounds*) { return true; }
int FontLineHeight(const FontStyle&) { return 0; }

Window* NewWindow(const WindowEvents&) { return new Window; }
void FreeWindow(Window* window) { delete window; }
void SetWindowCaption(Window*, std::u16string_view) {}
void SetWindowFont(Window*, const FontStyle&) {}
void SetWindowOuterSize(Window*, int, int) {}
void SetWindowClientMinimum(Window*, int, int) {}
void PlaceWindow(Window*, int, int) {}
Bounds WindowFrame(const Window*) { return {}; }
void ShowWindowActive(Window*) {}
void ShowWindowMaximized(Window*) {}
void ShowWindowInactive(Window*, bool) {}
bool StarterHandedActivation() { return false; }
void MinimizeApplication(Window*) {}
void ShowWindowMinimized(Window*) {}
void SetMainWindow(Window*) {}
ShowCommand StartupShowCommand() { return ShowCommand::Default; }
void HideWindow(Window*) {}
bool WindowShown(const Window*) { return false; }
void* NativeWindow(const Window*) { return nullptr; }
void OfferUnhandledError() {}

Control* NewLabel(Window*) { return new Control; }
Control* NewEdit(Window*) { return new Control; }
Control* NewButton(Window*, std::function<void()>) { return new Control; }
Control* NewListBox(Window*, RowSource) { return new Control; }
void FreeControl(Control* control) { delete control; }
void SetControlBounds(Control*, const Bounds&) {}
Bounds ControlBounds(const Control*) { return {}; }
void SetControlFont(Control*, const FontStyle&) {}
void SetControlText(Control*, std::u16string_view) {}
std::u16string ControlText(const Control*) { return {}; }
void RepaintControl(Control*) {}
void SetLabelAlignment(Control*, TextAlign) {}
void SetTabChain(std::span<Control* const>) {}
void SetLabelFor(Control*, Control*) {}
void SetAccessibleName(Control*, std::u16string_view) {}
void FocusControl(Control*) {}
void PressTab(Window*, bool) {}
bool HasFocus(const Control*) { return false; }
void SetListRowHeight(Control*, int) {}
void ListRowsChanging(Control*) {}
void ListRowsChanged(Control*) {}
void* NativeControl(const Control*) { return nullptr; }

Timer* NewTimer(std::function<void()>) { return new Timer; }
void FreeTimer(Timer* timer) { delete timer; }
bool StartTimer(Timer*, unsigned) { return true; }
void StopTimer(Timer*) {}

void ShowBox(std::u16string_view, std::u16string_view, BoxIcon, BoxOwner) {}

}  // namespace uisvc
