// Text conversion in the ANSI code page, its lead bytes and lower-casing.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <algorithm>

#include "Wide.h"
#include "backend/Text.h"

namespace {

// Appends `bytes` decoded, when the code page maps every one of them.
bool AppendDecoded(std::string_view bytes, std::u16string* text) {
    const int size = static_cast<int>(bytes.size());
    const int n = ::MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, bytes.data(), size, nullptr, 0);
    if (n <= 0) return false;
    std::wstring wide(static_cast<std::size_t>(n), L'\0');
    ::MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, bytes.data(), size, wide.data(), n);
    text->append(wide.begin(), wide.end());
    return true;
}

// Appends `text` encoded, when the code page holds every character exactly:
// no best-fit stand-in, no default character.
bool AppendEncoded(std::u16string_view text, std::string* bytes) {
    const std::wstring wide = win32::Wide(text);
    const int size = static_cast<int>(wide.size());
    // UTF-8 as the ANSI code page takes neither the best-fit flag nor a default.
    const bool utf8 = ::GetACP() == CP_UTF8;
    const DWORD flags = utf8 ? WC_ERR_INVALID_CHARS : WC_NO_BEST_FIT_CHARS;
    BOOL usedDefault = FALSE;
    BOOL* used = utf8 ? nullptr : &usedDefault;
    const int n = ::WideCharToMultiByte(CP_ACP, flags, wide.data(), size, nullptr, 0, nullptr, used);
    if (n <= 0 || usedDefault) return false;
    std::string out(static_cast<std::size_t>(n), '\0');
    ::WideCharToMultiByte(CP_ACP, flags, wide.data(), size, out.data(), n, nullptr, used);
    if (usedDefault) return false;
    *bytes += out;
    return true;
}

std::size_t MaxCharBytes() {
    CPINFO info;
    return ::GetCPInfo(CP_ACP, &info) ? std::max<std::size_t>(info.MaxCharSize, 1) : 2;
}

}  // namespace

std::bitset<256> sys::SystemLeadBytes() {
    std::bitset<256> lead;
    for (int b = 0x80; b <= 0xFF; ++b)
        if (::IsDBCSLeadByte(static_cast<BYTE>(b))) lead.set(static_cast<std::size_t>(b));
    return lead;
}

std::size_t sys::DecodeSystemText(std::string_view bytes, std::u16string* text) {
    if (bytes.empty()) return 0;
    if (AppendDecoded(bytes, text)) return bytes.size();
    // Character by character, up to the first that does not decode: a lead
    // byte alone never does, so a character is the shortest run that does.
    const std::size_t longest = MaxCharBytes();
    std::size_t at = 0;
    while (at < bytes.size()) {
        std::size_t len = 0;
        for (std::size_t n = 1; n <= longest && at + n <= bytes.size() && len == 0; ++n)
            if (AppendDecoded(bytes.substr(at, n), text)) len = n;
        if (len == 0) break;
        at += len;
    }
    return at;
}

std::size_t sys::EncodeSystemText(std::u16string_view text, std::string* bytes) {
    if (text.empty()) return 0;
    if (AppendEncoded(text, bytes)) return text.size();
    std::size_t at = 0;
    while (at < text.size()) {
        const bool pair = at + 1 < text.size() && text[at] >= 0xD800 && text[at] < 0xDC00 &&
                          text[at + 1] >= 0xDC00 && text[at + 1] < 0xE000;
        const std::size_t len = pair ? 2 : 1;
        if (!AppendEncoded(text.substr(at, len), bytes)) break;
        at += len;
    }
    return at;
}

bool sys::LowerSystemText(std::string* bytes) {
    if (!bytes->empty()) ::CharLowerBuffA(bytes->data(), static_cast<DWORD>(bytes->size()));
    return true;
}
