#include "CodePage.h"

namespace {

// Bytes 80..9F as the code page shows them.
constexpr char16_t k80[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

char16_t FromByte(unsigned char c) { return c >= 0x80 && c < 0xA0 ? k80[c - 0x80] : c; }

char ToByte(char16_t u) {
    if (u < 0x80 || (u >= 0xA0 && u <= 0xFF)) return static_cast<char>(u);
    for (int i = 0; i < 32; ++i)
        if (k80[i] == u) return static_cast<char>(0x80 + i);
    return '?';
}

}  // namespace

std::u16string Cp1252ToUtf16(std::string_view bytes) {
    std::u16string out(bytes.size(), u'\0');
    for (std::size_t i = 0; i < bytes.size(); ++i)
        out[i] = FromByte(static_cast<unsigned char>(bytes[i]));
    return out;
}

AnsiString Utf16ToCp1252(std::u16string_view text) {
    AnsiString out(text.size(), '\0');
    for (std::size_t i = 0; i < text.size(); ++i) out[i] = ToByte(text[i]);
    return out;
}
