// Text conversion and the code page's lead bytes.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include "WinText.h"
#include "backend/Text.h"

namespace win32 {

// Decodes ANSI bytes by measuring first and then filling a string of that size, and separately
// collects the code page's lead bytes as a bit set indexed by byte value.
std::wstring WideFromAnsi(const std::string& text) {
    if (text.empty()) return {};
    int n = ::MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    if (n <= 0) return {};
    std::wstring wide(static_cast<std::size_t>(n), L'\0');
    ::MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), wide.data(), n);
    return wide;
}

}  // namespace win32

std::bitset<256> sys::SystemLeadBytes() {
    std::bitset<256> lead;
    // Bytes below 0x80 are not asked about and stay unset.
    for (int b = 0x80; b <= 0xFF; ++b)
        if (::IsDBCSLeadByte(static_cast<BYTE>(b))) lead.set(static_cast<std::size_t>(b));
    return lead;
}
