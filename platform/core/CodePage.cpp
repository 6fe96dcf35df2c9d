#include "CodePage.h"

#include <algorithm>

#include "backend/Text.h"

namespace {

// Bytes 80..9F as the fallback code page shows them.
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

// The fallback code page's capital letters and their small ones.
struct CaseRange {
    char16_t first, last;  // capitals
    char16_t small;        // the small letter of `first`; the rest follow in order
    char16_t except;       // a character inside the range that is no letter, or 0
};
constexpr CaseRange kCapitals[] = {
    {u'A', u'Z', u'a', 0},
    {0x00C0, 0x00DE, 0x00E0, 0x00D7},  // À..Þ, not the multiplication sign
    {0x0160, 0x0160, 0x0161, 0},       // Š š
    {0x0152, 0x0152, 0x0153, 0},       // Œ œ
    {0x017D, 0x017D, 0x017E, 0},       // Ž ž
    {0x0178, 0x0178, 0x00FF, 0},       // Ÿ ÿ
};

char16_t FallbackLower(char16_t u) {
    for (const CaseRange& r : kCapitals)
        if (u >= r.first && u <= r.last && u != r.except)
            return static_cast<char16_t>(r.small + (u - r.first));
    return u;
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

std::u16string ScreenText(std::string_view bytes) {
    std::u16string text;
    text.reserve(bytes.size());
    for (;;) {
        bytes.remove_prefix(std::min(sys::DecodeSystemText(bytes, &text), bytes.size()));
        if (bytes.empty()) return text;
        text += FromByte(static_cast<unsigned char>(bytes.front()));
        bytes.remove_prefix(1);
    }
}

AnsiString BytesFromScreen(std::u16string_view text) {
    AnsiString bytes;
    bytes.reserve(text.size());
    for (;;) {
        text.remove_prefix(std::min(sys::EncodeSystemText(text, &bytes), text.size()));
        if (text.empty()) return bytes;
        bytes += ToByte(text.front());
        text.remove_prefix(1);
    }
}

std::size_t FirstCharLength(std::string_view bytes) {
    if (bytes.empty()) return 0;
    if (LeadBytes().any()) return CharLength(bytes, 0);
    // The shortest start the system reads whole; no character is longer
    // than four bytes in any code page or in UTF-8.
    for (std::size_t n = 1; n <= std::min<std::size_t>(bytes.size(), 4); ++n) {
        std::u16string text;
        if (sys::DecodeSystemText(bytes.substr(0, n), &text) == n) return n;
    }
    return 1;
}

namespace {

// Lowers a run without lead bytes: what the system reads, as text, when the
// lowered text comes back whole; each byte it cannot read by the fallback.
void LowerRun(std::string_view run, AnsiString& out) {
    while (!run.empty()) {
        std::u16string text;
        const std::size_t n = std::min(sys::DecodeSystemText(run, &text), run.size());
        if (n == 0) {
            out += ToByte(FallbackLower(FromByte(static_cast<unsigned char>(run.front()))));
            run.remove_prefix(1);
            continue;
        }
        std::transform(text.begin(), text.end(), text.begin(), FallbackLower);
        std::string lowered;
        if (sys::EncodeSystemText(text, &lowered) == text.size())
            out += lowered;
        else
            out.append(run.substr(0, n));
        run.remove_prefix(n);
    }
}

}  // namespace

AnsiString LowerCaseText(std::string_view bytes) {
    AnsiString out(bytes);
    if (sys::LowerSystemText(&out)) return out;
    out.clear();
    // A double-byte character stays as it is: its second byte is no letter.
    std::size_t from = 0;
    for (std::size_t i = 0; i < bytes.size();) {
        const std::size_t n = CharLength(bytes, i);
        if (n == 2) {
            LowerRun(bytes.substr(from, i - from), out);
            out.append(bytes.substr(i, 2));
            from = i + 2;
        }
        i += n;
    }
    LowerRun(bytes.substr(from), out);
    return out;
}
