// Wide text for the W functions, and names of any length.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include "Wide.h"

namespace win32 {

// Turns file names in program bytes into wide names that the W functions take at any length.
// WideName decodes the bytes through WideFromAnsi and passes them to LongName, which gets the
// absolute path from FullPathW and adds a prefix only when the length or the caller asks for it.
// Failures come back as system codes, with 0 for success.
std::wstring WideFromAnsi(std::string_view text) {
    if (text.empty()) return {};
    const int size = static_cast<int>(text.size());
    const int n = ::MultiByteToWideChar(CP_ACP, 0, text.data(), size, nullptr, 0);
    if (n <= 0) return {};
    std::wstring wide(static_cast<std::size_t>(n), L'\0');
    ::MultiByteToWideChar(CP_ACP, 0, text.data(), size, wide.data(), n);
    return wide;
}

unsigned long FullPathW(const std::wstring& name, std::wstring* full) {
    std::wstring buf(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = ::GetFullPathNameW(name.c_str(), static_cast<DWORD>(buf.size()), buf.data(),
                                           nullptr);
        if (n == 0) return ::GetLastError();
        if (n < buf.size()) {
            buf.resize(n);
            *full = std::move(buf);
            return 0;
        }
        // For a 300-character path the first call returns 301; the next pass then returns 300,
        // which is below 301, and ends the loop.
        buf.resize(n);  // n counts the terminating NUL here
    }
}

namespace {

bool StartsWith(std::wstring_view s, std::wstring_view prefix) {
    return s.substr(0, prefix.size()) == prefix;
}

}  // namespace

unsigned long LongName(std::wstring name, std::wstring* wide, bool longForm) {
    *wide = std::move(name);
    if (StartsWith(*wide, L"\\\\?\\") || StartsWith(*wide, L"\\\\.\\")) return 0;
    std::wstring full;
    if (const unsigned long e = FullPathW(*wide, &full)) return e;
    // The size leaves out the NUL, so 259 characters still fit MAX_PATH (260) and 260 do not.
    if (!longForm && full.size() < MAX_PATH) return 0;  // the system's own rules, as ever
    // A device ("NUL", "COM1") stays as it was named.
    if (StartsWith(full, L"\\\\?\\") || StartsWith(full, L"\\\\.\\")) return 0;
    *wide = StartsWith(full, L"\\\\") ? L"\\\\?\\UNC\\" + full.substr(2) : L"\\\\?\\" + full;
    return 0;
}

unsigned long WideName(const std::string& name, std::wstring* wide, bool longForm) {
    std::wstring w = WideFromAnsi(name);
    // An empty name made no system call, so GetLastError() would give an unrelated code.
    if (w.empty()) return name.empty() ? ERROR_PATH_NOT_FOUND : ::GetLastError();
    return LongName(std::move(w), wide, longForm);
}

}  // namespace win32
