// Text rules in a double-byte code page: the second byte of a double-byte
// character is never a path delimiter, never the trailing delimiter, never
// the start of a replaced match. Every row also gives its single-byte
// result, which must stay the plain byte rule.
#include <gtest/gtest.h>

#include <string>

#include "SysUtils.h"
#include "dbcs_test_util.h"

namespace {

using namespace dbcstest;

// A backslash can be the second byte of a double-byte character, a slash
// never: the rows are Windows paths, which every build tests.
constexpr PathStyle kWindows = PathStyle::Windows;

// The expected file name is not listed: the tests take it as what follows the directory, so each
// directory here must be a leading part of its path.
struct PathCase {
    const char* name;
    std::string path;
    std::string dbcsDir, sbcsDir;  // ExtractFilePath with and without lead bytes
};

// Bytes pair up from the left, so the run of lead values before a backslash decides what it is. In
// \x81\x81\\x the first two bytes are one character and the backslash stands alone, so the
// directory is three bytes long. With a third \x81 that byte takes the backslash as its second, no
// delimiter is left and the directory is empty.
const PathCase kPaths[] = {
    {"second byte is no delimiter", "a\\\x95\\x", "a\\", "a\\\x95\\"},
    {"lead then delimiter is one character", "\x95\\", "", "\x95\\"},
    {"two characters ending in the delimiter byte", "\x95\\\x95\\x", "", "\x95\\\x95\\"},
    {"delimiter after a double-byte character", "\x95\\\\x", "\x95\\\\", "\x95\\\\"},
    {"lead value as a second byte", "\x81\x81\\x", "\x81\x81\\", "\x81\x81\\"},
    {"odd run of lead values", "\x81\x81\x81\\x", "", "\x81\x81\x81\\"},
    {"lead byte at the very end", "a\\\x95", "a\\", "a\\"},
    {"high byte that is no lead", "\xa0\\x", "\xa0\\", "\xa0\\"},
    {"plain ASCII", "a\\b\\c", "a\\b\\", "a\\b\\"},
    {"empty", "", "", ""},
};

// Runs the rows once with the lead bytes of code page 932 and once with none, and checks that
// three functions cut the path at the same place.
TEST(DoubleByte, PathDelimitersSkipSecondBytes) {
    for (const bool dbcs : {true, false}) {
        LeadBytesGuard guard(dbcs ? Cp932() : LeadByteSet());
        for (const PathCase& c : kPaths) {
            SCOPED_TRACE(std::string(c.name) + (dbcs ? " (cp932)" : " (single-byte)"));
            const std::string& path = c.path;
            const std::string& dir = dbcs ? c.dbcsDir : c.sbcsDir;
            EXPECT_EQ(ExtractFilePath(path, kWindows), dir);
            EXPECT_EQ(ExtractFileName(path, kWindows), path.substr(dir.size()));
            EXPECT_EQ(PrefixFileName(path, "Mod", kWindows), dir + "Mod" + path.substr(dir.size()));
        }
    }
}

TEST(DoubleByte, TrailingDelimiterIsNeverASecondByte) {
    struct Case {
        const char* name;
        std::string in, dbcsOut, sbcsOut;
    } cases[] = {
        {"second byte is no trailing delimiter", "\x95\\", "\x95\\\\", "\x95\\"},
        {"delimiter after a double-byte character", "\x95\\\\", "\x95\\\\", "\x95\\\\"},
        {"even run of lead values", "\x81\x81\\", "\x81\x81\\", "\x81\x81\\"},
        {"odd run of lead values", "\x81\x81\x81\\", "\x81\x81\x81\\\\", "\x81\x81\x81\\"},
        {"lone lead byte", "\x95", "\x95\\", "\x95\\"},
        {"empty", "", "\\", "\\"},
    };
    for (const bool dbcs : {true, false}) {
        LeadBytesGuard guard(dbcs ? Cp932() : LeadByteSet());
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (dbcs ? " (cp932)" : " (single-byte)"));
            EXPECT_EQ(IncludeTrailingBackslash(c.in, kWindows), dbcs ? c.dbcsOut : c.sbcsOut);
        }
    }
}

TEST(DoubleByte, ReplacementNeverStartsOnASecondByte) {
    struct Case {
        const char* name;
        std::string s, pattern, replacement, dbcsOut, sbcsOut;
    } cases[] = {
        {"second byte not replaced", "\x95\\a\\", "\\", "/", "\x95\\a/", "\x95/a/"},
        {"whole double-byte character matches", "x\x95\\y", "\x95\\", "-", "x-y", "x-y"},
        {"search goes on behind a second byte", "\x95\\\\", "\\", "/", "\x95\\/", "\x95//"},
        {"pattern over a character boundary", "\x95" "ab", "ab", "-", "\x95" "ab", "\x95-"},
        {"even run of lead values", "\x81\x81?", "?", " ", "\x81\x81 ", "\x81\x81 "},
        {"odd run of lead values", "\x81\x81\x81?", "?", " ", "\x81\x81\x81?", "\x81\x81\x81 "},
        {"matches on both sides", "?\x95?", "?", "", "\x95?", "\x95"},
    };
    for (const bool dbcs : {true, false}) {
        LeadBytesGuard guard(dbcs ? Cp932() : LeadByteSet());
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (dbcs ? " (cp932)" : " (single-byte)"));
            EXPECT_EQ(StringReplace(c.s, c.pattern, c.replacement), dbcs ? c.dbcsOut : c.sbcsOut);
        }
    }
}

}  // namespace
