/*
 * Supplies the string, number and path helpers that the rest of the program builds on, together
 * with its exception base. Text is bytes in a code page where some characters take two bytes, and
 * the second may look like an ASCII letter or a backslash. A single process-wide set of lead
 * bytes, filled through SetLeadBytes, tells CharLength where characters begin, and the replace and
 * path functions rely on it. While that set is empty they take shorter routes that treat each byte
 * as a character.
 */
#include "SysUtils.h"

#include <cstring>
#include <exception>
#include <limits>
#include <new>

#include "backend/Files.h"

Exception::Exception(AnsiString message) : FMessage(std::move(message)) {
    // Out of line, so the return address is the raise site (or the thin
    // constructor of a derived class right beside it).
    FAddress = reinterpret_cast<std::uintptr_t>(__builtin_return_address(0));
}

// Must be called while an exception is being handled: the bare `throw` raises it again to find its
// type, and without one the program terminates. The bad_alloc clause has to stand before
// std::exception, its base, or it would never be reached.
AnsiString CurrentErrorMessage() {
    try {
        throw;
    } catch (const Exception& e) {
        return e.Message();
    } catch (const std::bad_alloc&) {
        return "Out of memory";
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "Unknown error";
    }
}

// Each %s or %d takes the next argument as ready text, so there is no difference between the two.
// Format("%d%% of %s", {"5", "x"}) gives "5% of x". Inserted text is not scanned again, so a "%"
// inside an argument is harmless. A placeholder with no argument left, an unknown letter or a
// final "%" is copied as it stands, and surplus arguments are ignored.
AnsiString Format(std::string_view fmt, std::initializer_list<std::string_view> args) {
    AnsiString out;
    out.reserve(fmt.size() + 64);
    auto arg = args.begin();
    for (std::size_t i = 0; i < fmt.size(); ++i) {
        char c = fmt[i];
        if (c == '%' && i + 1 < fmt.size()) {
            char d = fmt[i + 1];
            if (d == '%') {
                out += '%';
                ++i;
                continue;
            }
            if ((d == 's' || d == 'd') && arg != args.end()) {
                out.append(*arg++);
                ++i;
                continue;
            }
        }
        out += c;
    }
    return out;
}

// Control characters count as blank too. The parameter is unsigned because bytes from 0x80 up
// would be negative, and so blank, where char is signed.
static bool IsBlank(unsigned char c) { return c <= 32; }

AnsiString Trim(std::string_view s) {
    std::size_t b = 0, e = s.size();
    while (b < e && IsBlank(static_cast<unsigned char>(s[b]))) ++b;
    while (e > b && IsBlank(static_cast<unsigned char>(s[e - 1]))) --e;
    return AnsiString(s.substr(b, e - b));
}

int HexDigitValue(char c) noexcept {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Accepts leading spaces, one sign, then decimal digits or hex after "$", "x" or "0x". Anything
// behind the digits, even a space, makes it fail. On failure `value` is left untouched.
bool TryStrToInt(std::string_view s, int& value) {
    std::size_t i = 0, n = s.size();
    while (i < n && s[i] == ' ') ++i;
    bool negative = false;
    if (i < n && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    if (i >= n) return false;

    std::size_t hexStart = std::string_view::npos;
    if (s[i] == '$' || s[i] == 'x' || s[i] == 'X')
        hexStart = i + 1;
    else if (s[i] == '0' && i + 1 < n && (s[i + 1] == 'x' || s[i + 1] == 'X'))
        hexStart = i + 2;

    if (hexStart != std::string_view::npos) {
        i = hexStart;
        if (i >= n) return false;
        std::uint32_t v = 0;
        int significant = 0;
        for (; i < n; ++i) {
            int d = HexDigitValue(s[i]);
            if (d < 0) return false;
            // Leading zeros do not count towards the eight digits that fit in 32 bits, so
            // "$0000000001" is accepted and "$100000000" is refused.
            if (significant > 0 || d != 0) ++significant;
            if (significant > 8) return false;
            v = (v << 4) | static_cast<std::uint32_t>(d);
        }
        // Unsigned negation wraps without overflow: "-$1" becomes 0xFFFFFFFF, which ends up as -1,
        // just like "$FFFFFFFF".
        if (negative) v = 0u - v;
        value = static_cast<int>(v);  // top bit set wraps to negative
        return true;
    }

    if (s[i] < '0' || s[i] > '9') return false;
    // The magnitude in 64 bits, stopped once past 2147483648 (the most a
    // sign can take: -2147483648); the range is checked after the sign.
    std::int64_t v = 0;
    for (; i < n; ++i) {
        if (s[i] < '0' || s[i] > '9') return false;
        v = v * 10 + (s[i] - '0');
        // 2147483648 itself must pass here, since the sign is applied only afterwards:
        // "-2147483648" is valid, while "2147483648" fails the range check below.
        if (v > static_cast<std::int64_t>(std::numeric_limits<int>::max()) + 1) return false;
    }
    if (negative) v = -v;
    if (v > std::numeric_limits<int>::max() || v < std::numeric_limits<int>::min()) return false;
    value = static_cast<int>(v);
    return true;
}

int StrToInt(std::string_view s) {
    int v = 0;
    if (!TryStrToInt(s, v))
        throw EConvertError(Format("'%s' is not a valid integer value", {s}));
    return v;
}

AnsiString IntToStr(std::int64_t value) { return std::to_string(value); }

AnsiString StringReplace(std::string_view s, std::string_view pattern,
                         std::string_view replacement) {
    // An empty pattern would be found at the same place forever.
    if (pattern.empty()) return AnsiString(s);
    const bool doubleByte = LeadBytes().any();
    AnsiString out;
    out.reserve(s.size());
    std::size_t pos = 0;   // where the unmatched rest begins
    std::size_t from = 0;  // where the next search begins; a character start
    for (;;) {
        std::size_t hit = s.find(pattern, from);
        if (hit == std::string_view::npos) break;
        // A hit counts only if it starts a character. `from` walks from one character start to the
        // next and either lands on the hit or steps one past it. With 0x81 a lead byte, the bytes
        // 81 5C 5C and the pattern 5C give a hit at 1, but the walk goes from 0 to 2; the search
        // resumes there and accepts the hit at 2.
        if (doubleByte) {
            while (from < hit) from += CharLength(s, from);
            if (from != hit) continue;  // `hit` is a second byte: search on behind it
        }
        out.append(s.substr(pos, hit - pos));
        out.append(replacement);
        // Continues behind the match in the source, so replacement text is never searched and may
        // contain the pattern.
        pos = from = hit + pattern.size();
    }
    out.append(s.substr(pos));
    return out;
}

char AsciiLower(char c) noexcept { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

bool SameText(std::string_view a, std::string_view b) noexcept {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
    return true;
}

AnsiString LowerCase(std::string_view s) {
    AnsiString out(s);
    for (char& c : out) c = AsciiLower(c);
    return out;
}

// --- double-byte characters ---------------------------------------------------

namespace {
LeadByteSet& TheLeadBytes() noexcept {
    // Created on first use, so it is ready even for calls made while other files' globals are
    // being constructed.
    static LeadByteSet set;  // none until the backend says otherwise
    return set;
}
}  // namespace

void SetLeadBytes(const LeadByteSet& leadBytes) noexcept { TheLeadBytes() = leadBytes; }

const LeadByteSet& LeadBytes() noexcept { return TheLeadBytes(); }

// The cast matters: a negative char would turn into a huge index, and test() would throw out of a
// noexcept function.
bool IsLeadByte(char c) noexcept { return TheLeadBytes().test(static_cast<unsigned char>(c)); }

// A lead byte with nothing after it counts as one byte, so a walk by CharLength ends exactly at
// s.size().
std::size_t CharLength(std::string_view s, std::size_t i) noexcept {
    return i + 1 < s.size() && IsLeadByte(s[i]) ? 2 : 1;
}

// Whether a byte is a second byte depends on those before it, so this walks from the start, in
// time proportional to i. The walk stops on i when a character begins there and at i + 1 when i is
// a second byte.
bool IsTrailByte(std::string_view s, std::size_t i) noexcept {
    if (i >= s.size() || !LeadBytes().any()) return false;
    std::size_t at = 0;
    while (at < i) at += CharLength(s, at);
    return at != i;
}

// --- paths ----------------------------------------------------------------------

bool IsPathDelimiter(char c, PathStyle style) noexcept {
    return style == PathStyle::Windows ? c == '\\' || c == ':' : c == '/';
}

// Where the last component starts: right after the last byte that `isDelim`
// takes, skipping second bytes of double-byte characters.
template <class IsDelim>
static std::size_t LastDelimiterEnd(std::string_view path, IsDelim isDelim) {
    if (!LeadBytes().any()) {
        for (std::size_t i = path.size(); i > 0; --i)
            if (isDelim(path[i - 1])) return i;
        return 0;
    }
    // Second bytes are only known counting from the start.
    std::size_t end = 0;
    for (std::size_t i = 0; i < path.size();) {
        std::size_t n = CharLength(path, i);
        if (n == 1 && isDelim(path[i])) end = i + 1;
        i += n;
    }
    return end;
}

// Returns 0 when there is no delimiter. For "C:\a\b.txt" in Windows style it returns 5, so
// ExtractFilePath gives "C:\a\" and ExtractFileName "b.txt"; the two always join back to the whole
// path.
static std::size_t LastDelimiterEnd(std::string_view path, PathStyle style) {
    return LastDelimiterEnd(path, [style](char c) { return IsPathDelimiter(c, style); });
}

AnsiString ExtractFilePath(std::string_view path, PathStyle style) {
    return AnsiString(path.substr(0, LastDelimiterEnd(path, style)));
}

AnsiString ExtractFileName(std::string_view path, PathStyle style) {
    return AnsiString(path.substr(LastDelimiterEnd(path, style)));
}

AnsiString IncludeTrailingBackslash(std::string_view path, PathStyle style) {
    const char delim = PathDelimiter(style);
    AnsiString out(path);
    // A final byte that equals the delimiter may be the second half of a character, and then a
    // real delimiter is still needed. An empty path becomes the delimiter alone.
    if (out.empty() || out.back() != delim || IsTrailByte(out, out.size() - 1)) out += delim;
    return out;
}

AnsiString PrefixFileName(std::string_view path, std::string_view prefix, PathStyle style) {
    // Windows' file system takes "/" as a separator too: the prefix goes in
    // front of the name it opens, or "C:/Data/x" would write into "C:Mod/Data/".
    const std::size_t cut = LastDelimiterEnd(
        path, [style](char c) { return IsPathDelimiter(c, style) || c == '/'; });
    // "C:/Data/x" with the prefix "Mod" is cut after the last "/", giving "C:/Data/Modx".
    AnsiString out(path.substr(0, cut));
    out.append(prefix);
    out.append(path.substr(cut));
    return out;
}

AnsiString UnquotedPath(std::string_view path, PathStyle style) {
    // The size check keeps a lone quote from serving as both the opening and the closing one.
    if (style == PathStyle::Windows && path.size() >= 2 && path.front() == '"' && path.back() == '"')
        path = path.substr(1, path.size() - 2);
    return AnsiString(path);
}

AnsiString ExpandFileName(const AnsiString& name) {
    AnsiString full;
    // Zero means success; on failure the name comes back unchanged, so callers get no error from
    // here.
    return sys::AbsolutePath(name, &full) == 0 ? full : name;
}
