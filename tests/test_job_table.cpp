// The job table's byte fields: a mistake here would quietly change what every
// row of cases/job.tsv tests, so malformed fields must be refused.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "support/job_table.h"

using namespace std::string_literals;

namespace {

// Feeds table fields to ParseJobBytes and compares the expanded bytes, then checks that malformed
// fields throw. The parse sees only the field; the paths come in at Expand, so tokens such as @IN@
// stay open until then.
TEST(JobTable, BytesFollowTheEscapesAndTokens) {
    const support::Text::Paths paths{"/d/in.txt", "/d", "/a"};
    struct Case {
        const char* name;
        std::string field, bytes;
    } cases[] = {
        {"plain", "a b;c", "a b;c"},
        {"empty", "", ""},
        {"escapes", R"(\r\n\t\\\0)", "\r\n\t\\\0"s},
        {"hex is two digits", R"(\xFF\xfeh\x00)", "\xFF\xFEh\0"s},
        {"places", "@IN@|@DATA@|@APP@", "/d/in.txt|/d|/a"},
        {"digits", "@DIGITS(12)@", "012345678901"},
        {"no digits", "@DIGITS(0)@", ""},
        {"high bytes", "@HIGHBYTES@", [] {
             std::string s;
             // An int, because no char value exceeds 0xFF and the loop would never end.
             for (int b = 0x80; b <= 0xFF; ++b) s += static_cast<char>(b);
             return s;
         }()},
        {"ini with escapes in the limit", R"(@INI(\x20250 )@)",
         "[FileLocation]\nFilePath=/d/in.txt\n[FileLimits]\nMaxFileSize= 250 \n"},
        {"escaped at sign", R"(a\x40b)", "a@b"},
        {"UTF-16 little-endian with its mark", R"(@UTF16LE(\xEF\xBB\xBFa\xC3\xA9)@)",
         "\xFF\xFE" "a\0\xE9\0"s},
        {"UTF-16 big-endian, a pair of surrogates", R"(@UTF16BE(\xF0\x9F\x98\x80)@)",
         "\xD8\x3D\xDE\x00"s},
        {"UTF-16 around tokens with arguments", R"(@UTF16LE(@DIGITS(2)@@IN@)@!)",
         "0\0" "1\0/\0d\0/\0i\0n\0.\0t\0x\0t\0!"s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(support::ParseJobBytes(c.field).Expand(paths), c.bytes);
    }
}

// The parse itself must refuse, before any paths are supplied. Near misses matter most:
// "@UTF16LE(@DIGITS(2)@)" closes its bracket but lacks the final at sign, and a raw tab is refused
// where the escape is accepted.
TEST(JobTable, MalformedBytesAreRefused) {
    for (const std::string field : {"a@b", "@IN", "@OUT@", "@DIGITS(x)@", "@DIGITS(3", R"(\q)",
                                    "@UTF16LE(@DIGITS(2)@", "@UTF16LE(@DIGITS(2)@)",
                                    R"(\x4)", R"(\xG0)", "a\\", "a\rb", "tab\there"}) {
        SCOPED_TRACE(field);
        EXPECT_THROW(support::ParseJobBytes(field), std::runtime_error);
    }
}

}  // namespace
