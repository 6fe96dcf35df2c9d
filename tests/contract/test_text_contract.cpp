// The text primitives of backend/Text.h, as a backend must keep them: they
// convert as far as the system's code page reaches, stop where it ends,
// substitute nothing, and give back exactly what they took. Written
// against the contract alone, so the rows hold in every code page; which
// characters a code page holds is the system's business.
#include <gtest/gtest.h>

#include <string>

#include "backend/Text.h"
#include "contract_util.h"
#include "support/files.h"

namespace {

using support::Shown;

// Texts that some code pages hold and others lack.
struct TextRow {
    const char* name;
    std::u16string text;
};
const TextRow kTexts[] = {
    {"ASCII", u"C:\\Data\\in.txt ?*"},
    {"Western European", u"Donn\u00e9es \u20ac \u0152uvre"},
    {"Polish", u"\u0141\u00f3d\u017a"},
    {"Cyrillic", u"\u041e\u0442\u0447\u0451\u0442"},
    {"Japanese", u"\u6574\u7406 \u8868\u30c7\u30fc\u30bf \uff71"},
    {"outside the BMP", u"x\U0001F600y"},
    {"lone high surrogate", std::u16string(u"a") + char16_t(0xD800) + u"b"},
    {"lone low surrogate", std::u16string(u"a") + char16_t(0xDC00) + u"b"},
    {"empty", u""},
};

TEST(TextContract, EncodesAsFarAsTheCodePageHoldsAndBack) {
    for (const TextRow& r : kTexts) {
        SCOPED_TRACE(r.name);
        std::string bytes = "pre";
        const std::size_t n = sys::EncodeSystemText(r.text, &bytes);
        ASSERT_LE(n, r.text.size());
        // Every code page holds ASCII: it goes at least as far as that.
        std::size_t ascii = 0;
        while (ascii < r.text.size() && r.text[ascii] > 0 && r.text[ascii] < 0x80) ++ascii;
        EXPECT_GE(n, ascii);
        ASSERT_EQ(bytes.substr(0, 3), "pre") << "appends";
        bytes.erase(0, 3);
        // Whole characters only: never half a surrogate pair.
        if (n > 0 && n < r.text.size()) {
            EXPECT_FALSE(r.text[n - 1] >= 0xD800 && r.text[n - 1] < 0xDC00) << n;
        }
        // What it encoded decodes back to exactly that text.
        std::u16string back;
        EXPECT_EQ(sys::DecodeSystemText(bytes, &back), bytes.size()) << Shown(bytes);
        EXPECT_EQ(back, r.text.substr(0, n));
    }
}

// ASCII is every code page's: each byte one character, none of them the
// lead byte of a double-byte one.
TEST(TextContract, EveryCodePageHoldsASCII) {
    std::u16string ascii;
    for (char16_t c = 1; c < 0x80; ++c) ascii += c;
    std::string bytes;
    EXPECT_EQ(sys::EncodeSystemText(ascii, &bytes), ascii.size());
    EXPECT_EQ(bytes, std::string(ascii.begin(), ascii.end()));
    std::u16string text;
    EXPECT_EQ(sys::DecodeSystemText(bytes, &text), bytes.size());
    EXPECT_EQ(text, ascii);
    const std::bitset<256> lead = sys::SystemLeadBytes();
    for (int b = 0; b < 0x80; ++b) EXPECT_FALSE(lead.test(static_cast<std::size_t>(b))) << b;
}

// A lone surrogate is no character in any code page: never encoded, and
// never passed over to encode what follows.
TEST(TextContract, StopsAtALoneSurrogate) {
    for (char16_t half : {char16_t(0xD800), char16_t(0xDBFF), char16_t(0xDC00), char16_t(0xDFFF)}) {
        SCOPED_TRACE(static_cast<int>(half));
        std::string bytes;
        EXPECT_EQ(sys::EncodeSystemText(std::u16string(u"ab") + half + u"cd", &bytes), 2u);
        EXPECT_EQ(bytes, "ab");
    }
}

// Byte strings every code page reads in part at least; where it stops, the
// rest starts with a byte that begins no character it maps.
TEST(TextContract, DecodesAsFarAsTheCodePageReadsAndBack) {
    std::vector<std::pair<std::string, std::string>> rows = {
        {"UTF-8", "Donn\xC3\xA9""es \xD0\x9E\xD1\x82\xD1\x87\xD1\x91\xD1\x82"},
        {"code page 1252", "Donn\xE9""es \x80 \x8C"},
        {"code page 1251", "\xCE\xF2\xF7\xB8\xF2"},
        {"code page 932, a second byte 5C", "\x95\\\x83""f\x81[\x83^"},
        {"a lead byte cut off", "ab\x95"},
        {"UTF-8 cut off", "ab\xE6\x95"},
        {"overlong UTF-8 slash", "a\xC0\xAF"},
        {"UTF-8 of a surrogate", "a\xED\xA0\x80"},
        {"empty", ""},
    };
    for (int b = 0; b < 256; ++b)
        rows.push_back({"byte " + std::to_string(b), std::string(1, static_cast<char>(b))});
    for (const auto& [name, bytes] : rows) {
        SCOPED_TRACE(name);
        std::u16string text = u"pre";
        const std::size_t n = sys::DecodeSystemText(bytes, &text);
        ASSERT_LE(n, bytes.size());
        // Every code page reads ASCII: it goes at least as far as that.
        std::size_t ascii = 0;
        while (ascii < bytes.size() && static_cast<unsigned char>(bytes[ascii]) - 1u < 0x7Fu) ++ascii;
        EXPECT_GE(n, ascii);
        ASSERT_EQ(text.substr(0, 3), u"pre") << "appends";
        text.erase(0, 3);
        // It stopped where a character ends: what it took decodes whole.
        std::u16string whole;
        EXPECT_EQ(sys::DecodeSystemText(bytes.substr(0, n), &whole), n);
        std::string back;
        EXPECT_EQ(sys::EncodeSystemText(text, &back), text.size());
        // The text is all that those n bytes said: it takes as many bytes back.
        EXPECT_EQ(back.size(), n) << Shown(back);
        if (back != bytes.substr(0, n)) {
            // A character the code page spells two ways: the same text still.
            std::u16string again;
            EXPECT_EQ(sys::DecodeSystemText(back, &again), back.size()) << Shown(back);
            EXPECT_EQ(again, text) << Shown(back);
        }
        if (n < bytes.size()) {
            std::u16string none;
            EXPECT_EQ(sys::DecodeSystemText(bytes.substr(n), &none), 0u) << "stopped at " << n;
            EXPECT_EQ(none, u"");
        }
    }
}

// The core cannot do without a lower case: the system's own, or, where it
// has none (false), the core's fallback on bytes left as they were.
TEST(TextContract, LowerCaseKeepsTheLengthAndLowersASCII) {
    std::string bytes = "ABC xyz 09 [@]";
    if (!sys::LowerSystemText(&bytes)) {
        EXPECT_EQ(bytes, "ABC xyz 09 [@]") << "untouched where the system has no rule";
        return;
    }
    EXPECT_EQ(bytes, "abc xyz 09 [@]");
    std::string empty;
    EXPECT_TRUE(sys::LowerSystemText(&empty));
    EXPECT_EQ(empty, "");
}

}  // namespace
