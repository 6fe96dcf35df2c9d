// Text in the system's code page on POSIX: the locale's character set, as
// LC_ALL, LC_CTYPE or LANG name it when the program starts, converted by
// iconv. The C and POSIX locales count as UTF-8, as Qt takes them, so a
// program started with no locale at all (a scheduler, a service) reads
// UTF-8 names. Never double-byte: no byte of a UTF-8 sequence hides an
// ASCII byte.
#include "backend/Text.h"

#include <iconv.h>
#include <langinfo.h>
#include <locale.h>

#include <bit>
#include <cerrno>
#include <cstring>

namespace {

// The locale's character set as iconv names it.
std::string LocaleCharset() {
    locale_t loc = ::newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(nullptr));
    if (!loc) return "UTF-8";  // a locale that is not installed leaves the C locale
    std::string set = ::nl_langinfo_l(CODESET, loc);
    ::freelocale(loc);
    // What the C locale reports: glibc, the BSDs, macOS.
    for (const char* plain : {"", "ANSI_X3.4-1968", "US-ASCII", "ASCII", "646"})
        if (set == plain) return "UTF-8";
    return set;
}

constexpr const char* kUtf16 = std::endian::native == std::endian::little ? "UTF-16LE" : "UTF-16BE";

// One converter each way, made at first use. A character set iconv does not
// know converts nothing (the core's fallback then shows every byte).
struct Converters {
    iconv_t decode, encode;
    Converters() {
        const std::string set = LocaleCharset();
        decode = ::iconv_open(kUtf16, set.c_str());
        encode = ::iconv_open(set.c_str(), kUtf16);
    }
};

const Converters& TheConverters() {
    static const Converters c;
    return c;
}

bool Usable(iconv_t cd) { return cd != reinterpret_cast<iconv_t>(-1); }

// Converts `in` from its start until it ends or a sequence does not
// convert; appends what came out and returns how many input bytes went in.
// iconv stops before an invalid or cut-off sequence and substitutes
// nothing, which is the contract's rule.
std::size_t Convert(iconv_t cd, const char* in, std::size_t n, std::string* out) {
    if (!Usable(cd) || n == 0) return 0;
    ::iconv(cd, nullptr, nullptr, nullptr, nullptr);  // the initial shift state
    char* from = const_cast<char*>(in);
    std::size_t left = n;
    char buf[4096];
    for (;;) {
        char* to = buf;
        std::size_t room = sizeof buf;
        const std::size_t r = ::iconv(cd, &from, &left, &to, &room);
        const int e = errno;
        out->append(buf, static_cast<std::size_t>(to - buf));
        if (r != static_cast<std::size_t>(-1) || e != E2BIG) break;
    }
    // A stateful set closes its shift sequence after the last whole character.
    char* to = buf;
    std::size_t room = sizeof buf;
    if (::iconv(cd, nullptr, nullptr, &to, &room) != static_cast<std::size_t>(-1))
        out->append(buf, static_cast<std::size_t>(to - buf));
    return n - left;
}

}  // namespace

std::bitset<256> sys::SystemLeadBytes() { return {}; }

std::size_t sys::DecodeSystemText(std::string_view bytes, std::u16string* text) {
    std::string units;
    const std::size_t used = Convert(TheConverters().decode, bytes.data(), bytes.size(), &units);
    const std::size_t at = text->size();
    text->resize(at + units.size() / 2);
    std::memcpy(text->data() + at, units.data(), units.size() / 2 * 2);
    return used;
}

std::size_t sys::EncodeSystemText(std::u16string_view text, std::string* bytes) {
    return Convert(TheConverters().encode, reinterpret_cast<const char*>(text.data()),
                   text.size() * 2, bytes) / 2;
}

bool sys::LowerSystemText(std::string*) { return false; }
