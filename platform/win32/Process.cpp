// The process on Windows: start-up set-up, the executable, code addresses
// and pages for large buffers.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <string>

#include "EventLog.h"
#include "Wide.h"
#include "backend/Process.h"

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
    const wchar_t* strings[] = {text.c_str()};
    const BOOL written =
        ::ReportEventW(log, EVENTLOG_ERROR_TYPE, 0, win32::kFailureEventId, nullptr, 1, 0, strings, nullptr);
    ::DeregisterEventSource(log);
    return written != 0;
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

// The Windows program keeps its settings file beside itself, wherever it
// is: no folder of the user's is offered, and no folder's rights asked.
std::string UserSettingsFolder() { return {}; }
std::string PassedOverHome() { return {}; }

OsError MakeUserSettingsFolder() { return ERROR_PATH_NOT_FOUND; }

bool MayCreateFilesIn(const std::string&) { return true; }

}  // namespace sys

namespace win32 {
bool (*WriteEvent)(const std::wstring& source, const std::wstring& text) = sys::WriteApplicationEvent;
}
