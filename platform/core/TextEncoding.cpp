/*
 * Recognises how a text file is encoded and converts it to the bytes the program works on and
 * back. TextFormOf picks the encoding and notes a byte order mark, DecodeTextFile strips the mark
 * and turns UTF-16 into UTF-8, and EncodeTextFile reverses this with the same form. ANSI and UTF-8
 * bytes keep their encoding. Both directions build on one strict UTF-8 reader, which accepts
 * neither overlong forms nor surrogates.
 */
#include "TextEncoding.h"

namespace {

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";
constexpr std::string_view kUtf16LeBom = "\xFF\xFE";
constexpr std::string_view kUtf16BeBom = "\xFE\xFF";

bool IsSurrogate(char32_t c) { return c >= 0xD800 && c <= 0xDFFF; }

// The code point that starts at s[i] and its length in bytes; 0 when the
// bytes there are no valid UTF-8.
std::size_t Utf8Char(std::string_view s, std::size_t i, char32_t* cp) {
    const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
    const unsigned char lead = b(0);
    std::size_t len;
    // `least` is the smallest code point that needs this length. It rejects overlong forms: C0 80
    // decodes to 0, below 0x80, so it is invalid.
    char32_t c, least;
    if (lead < 0x80) {
        *cp = lead;
        return 1;
    } else if (lead >= 0xC0 && lead < 0xE0) {
        len = 2, c = lead & 0x1F, least = 0x80;
    } else if (lead >= 0xE0 && lead < 0xF0) {
        len = 3, c = lead & 0x0F, least = 0x800;
    } else if (lead >= 0xF0 && lead < 0xF5) {
        len = 4, c = lead & 0x07, least = 0x10000;
    } else {
        return 0;  // a continuation byte, or a lead byte of forms past U+10FFFF
    }
    // A sequence cut off by the end of the text is invalid, and this check keeps b() inside the
    // view.
    if (i + len > s.size()) return 0;
    for (std::size_t k = 1; k < len; ++k) {
        if ((b(k) & 0xC0) != 0x80) return 0;
        // Each continuation byte adds six bits: E2 82 AC starts with 2, goes to 0x82 and ends at
        // 0x20AC, the euro sign.
        c = (c << 6) | (b(k) & 0x3F);
    }
    if (c < least || c > 0x10FFFF || IsSurrogate(c)) return 0;
    *cp = c;
    return len;
}

// Expects a code point up to U+10FFFF that is no surrogate; it checks neither, so callers must.
void AppendUtf8(char32_t c, std::string* out) {
    if (c < 0x80) {
        *out += static_cast<char>(c);
    } else if (c < 0x800) {
        *out += static_cast<char>(0xC0 | (c >> 6));
        *out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        *out += static_cast<char>(0xE0 | (c >> 12));
        *out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        *out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        *out += static_cast<char>(0xF0 | (c >> 18));
        *out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        *out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        *out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

bool IsUtf8(std::string_view s, bool* nonAscii) {
    *nonAscii = false;
    for (std::size_t i = 0; i < s.size();) {
        char32_t c;
        const std::size_t n = Utf8Char(s, i, &c);
        if (n == 0) return false;
        *nonAscii = *nonAscii || n > 1;
        i += n;
    }
    return true;
}

// ANSI has no mark and gives an empty view, so stripping or writing its mark does nothing.
std::string_view MarkOf(TTextEncoding e) {
    switch (e) {
    case TTextEncoding::Utf8: return kUtf8Bom;
    case TTextEncoding::Utf16LE: return kUtf16LeBom;
    case TTextEncoding::Utf16BE: return kUtf16BeBom;
    case TTextEncoding::Ansi: break;
    }
    return {};
}

bool IsUtf16(TTextEncoding e) { return e == TTextEncoding::Utf16LE || e == TTextEncoding::Utf16BE; }

}  // namespace

bool Utf8ToUtf16(std::string_view utf8, std::u16string* out) {
    out->clear();
    // Enough for any input, since no UTF-8 sequence gives more UTF-16 units than it has bytes.
    out->reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size();) {
        char32_t c;
        const std::size_t n = Utf8Char(utf8, i, &c);
        // On failure `out` keeps what was converted so far, so use it only after true.
        if (n == 0) return false;
        // Code points past 0xFFFF become a surrogate pair: for U+1F600 the rest is 0xF600, whose
        // upper ten bits give D83D and lower ten DE00.
        if (c < 0x10000) {
            *out += static_cast<char16_t>(c);
        } else {
            *out += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
            *out += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
        }
        i += n;
    }
    return true;
}

bool Utf16ToUtf8(std::u16string_view text, std::string* out) {
    out->clear();
    out->reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        // A high unit is joined only with a low unit right after it, and the extra ++i skips that
        // one. A surrogate left without its partner has no UTF-8 form, so the conversion fails.
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] < 0xE000) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (IsSurrogate(c)) {
            return false;
        }
        AppendUtf8(c, out);
    }
    return true;
}

// A mark decides at once. Without one, only valid UTF-8 with at least one non-ASCII character is
// taken as UTF-8; plain ASCII fits either way and gets the default form, as do bytes that are not
// valid UTF-8. UTF-16 without a mark is not detected.
TTextForm TextFormOf(std::string_view bytes) {
    for (TTextEncoding e : {TTextEncoding::Utf8, TTextEncoding::Utf16LE, TTextEncoding::Utf16BE})
        if (bytes.starts_with(MarkOf(e))) return {e, true};
    bool nonAscii = false;
    if (IsUtf8(bytes, &nonAscii) && nonAscii) return {TTextEncoding::Utf8, false};
    return {};
}

// For ANSI and UTF-8, `text` points into `bytes` and `storage` stays unused, which spares a copy;
// for UTF-16 it points into `storage`. Whichever is used must outlive `text`. On false, `text` is
// not set.
bool DecodeTextFile(std::string_view bytes, TTextForm form, std::string* storage,
                    std::string_view* text) {
    if (form.Bom && bytes.starts_with(MarkOf(form.Encoding)))
        bytes.remove_prefix(MarkOf(form.Encoding).size());
    if (!IsUtf16(form.Encoding)) {
        bool nonAscii = false;
        if (form.Encoding == TTextEncoding::Utf8 && !IsUtf8(bytes, &nonAscii)) return false;
        *text = bytes;
        return true;
    }
    // UTF-16 units are two bytes each, so an odd length means a damaged or cut file.
    if (bytes.size() % 2 != 0) return false;
    const bool big = form.Encoding == TTextEncoding::Utf16BE;
    std::u16string units(bytes.size() / 2, u'\0');
    for (std::size_t i = 0; i < units.size(); ++i) {
        // The bytes 41 00 in little-endian order give hi 0 and lo 0x41, the unit 0x0041. The
        // unsigned casts keep bytes from 0x80 up from spreading their sign into the other half.
        const auto hi = static_cast<unsigned char>(bytes[2 * i + (big ? 0 : 1)]);
        const auto lo = static_cast<unsigned char>(bytes[2 * i + (big ? 1 : 0)]);
        units[i] = static_cast<char16_t>(hi << 8 | lo);
    }
    if (!Utf16ToUtf8(units, storage)) return false;
    *text = *storage;
    return true;
}

std::string EncodeTextFile(std::string_view text, TTextForm form) {
    std::string out(form.Bom ? MarkOf(form.Encoding) : std::string_view());
    // These bytes already are in the file's encoding and follow the mark, if there is one,
    // unchanged.
    if (!IsUtf16(form.Encoding)) return out.append(text);
    std::u16string units;
    Utf8ToUtf16(text, &units);  // valid: it came from DecodeTextFile or from the screen's text
    const bool big = form.Encoding == TTextEncoding::Utf16BE;
    out.reserve(out.size() + 2 * units.size());
    for (char16_t u : units) {
        const char hi = static_cast<char>(u >> 8), lo = static_cast<char>(u & 0xFF);
        // The unit 0x20AC is written as 20 AC in big-endian order and as AC 20 in little-endian
        // order.
        out += big ? hi : lo;
        out += big ? lo : hi;
    }
    return out;
}

// Both UTF-16 byte orders share one name, so the result cannot be used to tell them apart.
const char* EncodingName(TTextEncoding encoding) {
    switch (encoding) {
    case TTextEncoding::Utf8: return "UTF-8";
    case TTextEncoding::Utf16LE:
    case TTextEncoding::Utf16BE: return "UTF-16";
    case TTextEncoding::Ansi: break;
    }
    return "ANSI";
}
