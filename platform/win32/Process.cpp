// The process on Windows: start-up set-up, the executable, code addresses,
// pages for large buffers, and where a user's settings live.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include <string>

#include "Calls.h"
#include "EventLog.h"
#include "Wide.h"
#include "backend/Files.h"
#include "backend/Process.h"
#include "backend/Text.h"

namespace sys {
namespace {

// The module's file as the program's bytes (see ExecutablePath).
OsError ModulePath(HMODULE module, std::string* path) {
    path->clear();
    std::wstring buf(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = ::GetModuleFileNameW(module, buf.data(), static_cast<DWORD>(buf.size()));
        if (n == 0) return static_cast<OsError>(::GetLastError());
        if (n < buf.size()) {
            buf.resize(n);
            break;
        }
        buf.resize(buf.size() * 2);  // cut short: try a larger buffer
    }
    return NameFromText(win32::U16(buf), path);
}

// Any user may write to the Application log under a source that was never
// registered: the viewer then shows the string as "the following
// information was included with the event".
bool WriteApplicationEvent(const std::wstring& source, const std::wstring& text) {
    HANDLE log = ::RegisterEventSourceW(nullptr, source.c_str());
    if (!log) return false;
    std::string bytes;  // as the program gave it, for the test seam
    EncodeSystemText(win32::U16(text), &bytes);
    const DWORD e = win32::ReportEventCall(log, EVENTLOG_ERROR_TYPE, win32::kFailureEventId, text.c_str(), bytes);
    ::DeregisterEventSource(log);
    return e == 0;
}

}  // namespace

void PrepareProcess() {
    // No system dialog for a missing disk or a failed open: the program
    // reports its own errors.
    ::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
}

OsError ExecutablePath(std::string* path) { return ModulePath(nullptr, path); }

bool LocateCode(std::uintptr_t address, std::uintptr_t* base, std::string* modulePath) {
    HMODULE module = nullptr;
    if (!address ||
        !::GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                  GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                              reinterpret_cast<LPCSTR>(address), &module))
        return false;
    *base = reinterpret_cast<std::uintptr_t>(module);
    ModulePath(module, modulePath);  // only ever shown
    return true;
}

void* MapPages(std::size_t bytes) noexcept {
    return ::VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
}

void UnmapPages(void* pages, std::size_t) noexcept {
    if (pages) ::VirtualFree(pages, 0, MEM_RELEASE);
}

bool HasFailureLog() noexcept { return true; }

void ReportFailure(std::string_view source, std::string_view text) noexcept {
    try {
        std::string lines;  // the viewer breaks lines at CR LF
        for (char c : text) {
            if (c == '\n') lines += '\r';
            lines += c;
        }
        win32::WriteEvent(win32::WideFromAnsi(std::string(source)), win32::WideFromAnsi(lines));
    } catch (...) {
        // Out of memory on the way to the log: the line is on standard error.
    }
}

// Windows knows no home held by another user: nothing is passed over.
std::string PassedOverHome() { return {}; }

namespace {

// The roaming application-data folder (%APPDATA%) + "\\Quillob": a
// user's settings follow a roaming profile, as an administrator expects.
std::wstring RoamingSettingsFolder(DWORD flags) {
    PWSTR folder = nullptr;
    std::wstring result;
    if (SUCCEEDED(::SHGetKnownFolderPath(FOLDERID_RoamingAppData, flags, nullptr, &folder)) && folder &&
        *folder)
        result = std::wstring(folder) + L"\\Quillob";
    ::CoTaskMemFree(folder);  // taken even when the call failed
    return result;
}

}  // namespace

std::string UserSettingsFolder() {
    const std::wstring folder = RoamingSettingsFolder(KF_FLAG_DONT_VERIFY);
    std::string bytes;
    if (folder.empty() || NameFromText(win32::U16(folder), &bytes) != 0) return {};
    return bytes;
}

OsError MakeUserSettingsFolder() {
    // KF_FLAG_CREATE makes a missing %APPDATA% as the shell makes it.
    const std::wstring folder = RoamingSettingsFolder(KF_FLAG_CREATE);
    if (folder.empty()) return ERROR_PATH_NOT_FOUND;
    std::wstring wide;
    if (const DWORD e = win32::LongName(folder, &wide)) return e;
    if (::CreateDirectoryW(wide.c_str(), nullptr)) return 0;
    const DWORD e = ::GetLastError();
    if (e != ERROR_ALREADY_EXISTS) return e;
    const DWORD attributes = ::GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return ::GetLastError();
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) ? 0 : ERROR_DIRECTORY;
}

// Asked of the system itself: a new file of a name nobody uses, made and
// removed at once (FILE_FLAG_DELETE_ON_CLOSE). A folder's ACL, a share's
// rights, a read-only volume, and Wine's own reading of the Unix modes all
// answer as they will when the settings file is written.
bool MayCreateFilesIn(const std::string& folder) {
    std::wstring dir;
    if (win32::WideName(folder, &dir, true) != 0 || dir.empty()) return false;
    if (dir.back() != L'\\' && dir.back() != L'/') dir += L'\\';
    static LONG counter = 0;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::wstring probe = dir + L"~Quillob." + std::to_wstring(::GetCurrentProcessId()) + L"." +
                                   std::to_wstring(::InterlockedIncrement(&counter)) + L".tmp";
        HANDLE h = ::CreateFileW(probe.c_str(), GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,
                                 FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE,
                                 nullptr);
        if (h != INVALID_HANDLE_VALUE) {
            ::CloseHandle(h);
            return true;
        }
        const DWORD e = ::GetLastError();
        if (e != ERROR_FILE_EXISTS && e != ERROR_ALREADY_EXISTS) return false;
    }
    return false;
}

}  // namespace sys

namespace win32 {
bool (*WriteEvent)(const std::wstring& source, const std::wstring& text) = sys::WriteApplicationEvent;
}
