// Text and path functions of the run-time library.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <string_view>

#include "SysUtils.h"
#include "support/caught.h"

using namespace std::string_literals;
using namespace std::string_view_literals;

namespace {

using namespace support;

// ---------------------------------------------------------------------------
// StrToInt

struct IntCase {
    // Goes to SCOPED_TRACE, so a failing check in the shared loop says which row it came from. The
    // checks are EXPECTs, so the rows after a failing one still run.
    const char* name;
    std::string text;
    int value;
};

// Decimal text must fit a 32-bit int, while hex text may fill all 32 bits and then wraps:
// "$FFFFFFFF" is 4294967295 and reads as -1. A minus sign applies after the wrap, so "-$FFFFFFFF"
// gives 1, and "-$80000000" stays INT_MIN, which has no positive counterpart. Leading zeros do not
// count towards the eight hex digits allowed.
const IntCase kValidInts[] = {
    {"leading space", " 250", 250},
    {"several leading spaces", "   7", 7},
    {"plus sign", "+250", 250},
    {"minus sign", "-5", -5},
    {"lone zero", "0", 0},
    {"minus zero", "-0", 0},
    {"decimal leading zeros", "0000000000002147483647", INT_MAX},
    {"dollar hex", "$FA", 250},
    {"lower hex digits", "$fa", 250},
    {"0x hex", "0xFA", 250},
    {"x hex", "xFA", 250},
    {"X hex", "XFA", 250},
    {"0X hex", "0XFA", 250},
    {"space then sign then hex", "  +$10", 16},
    {"negated hex", "-$1", -1},
    {"all ones wraps", "$FFFFFFFF", -1},
    {"hex leading zeros do not count", "$00000000FA", 250},
    {"hex leading zeros before eight digits", "0x000FFFFFFFF", -1},
    {"int max", "2147483647", INT_MAX},
    {"int min", "-2147483648", INT_MIN},
    {"top bit wraps to int min", "$80000000", INT_MIN},
    {"negated int min stays", "-$80000000", INT_MIN},
    {"negated all ones", "-$FFFFFFFF", 1},
};

TEST(StrToInt, AcceptsWholeNumbers) {
    for (const IntCase& c : kValidInts) {
        SCOPED_TRACE(c.name);
        // No row expects 12345, so a TryStrToInt that returned true without storing a result would
        // fail here, even in the rows whose value is 0.
        int v = 12345;
        EXPECT_TRUE(TryStrToInt(c.text, v));
        EXPECT_EQ(v, c.value);
        // v still holds the result of TryStrToInt. If StrToInt raised, the assignment would be
        // skipped and the value check below would pass on the old number, so the empty klass is
        // what shows that it returned.
        Caught err = CatchError([&] { v = StrToInt(c.text); });
        EXPECT_EQ(err.klass, "");
        EXPECT_EQ(v, c.value);
    }
}

struct BadIntCase {
    const char* name;
    // Serves twice: as the input and as the quoted part of the expected message, which is why a
    // row needs no message of its own.
    std::string text;
};

// Counterparts of the accepted rows: "2147483648" fails where "$80000000" passes, since only hex
// wraps, and "$100000000" has nine digits that count. Only spaces may lead, so a tab or byte A0 is
// refused. The spelling of the literals matters: without the s suffix "5\0" would end at the NUL
// and become the valid "5", and "\0" "5" is split because "\05" would be a single octal escape.
const BadIntCase kInvalidInts[] = {
    {"empty", ""},
    {"only spaces", "   "},
    {"lone minus", "-"},
    {"lone plus", "+"},
    {"lone dollar", "$"},
    {"lone 0x", "0x"},
    {"lone x", "x"},
    {"sign then prefix only", "-$"},
    {"trailing space", "250 "},
    {"unit", "250 KB"},
    {"inner blank", "2 50"},
    {"exponent", "2.5e2"},
    {"decimal point", "250.0"},
    {"one above int max", "2147483648"},
    {"one below int min", "-2147483649"},
    {"far out of range", "99999999999999999999"},
    {"nine hex digits", "$100000000"},
    {"blank after sign", "- 1"},
    {"leading tab", "\t5"},
    {"leading non-breaking space", "\xa0" "5"},
    {"two signs", "++1"},
    {"sign after spaces and sign", " -+1"},
    {"blank after prefix", "0x 1"},
    {"bad hex digit", "$FG"},
    {"hex digits without prefix", "FA"},
    {"double prefix", "$0x1"},
    {"trailing newline", "5\n"},
    {"embedded NUL", "5\0"s},
    {"NUL then digits", "\0" "5"s},
    {"full-stop thousands", "1.000"},
    {"comma", "1,5"},
};

TEST(StrToInt, RejectsEverythingElseWithTheText) {
    for (const BadIntCase& c : kInvalidInts) {
        SCOPED_TRACE(c.name);
        int v = 0;
        // Only the return value is checked; what v holds after a refusal is left open, so callers
        // cannot take a default from it on the strength of this test.
        EXPECT_FALSE(TryStrToInt(c.text, v));
        Caught err = CatchError([&] { StrToInt(c.text); });
        EXPECT_EQ(err.klass, "EConvertError");
        // The "unit" row expects "'250 KB' is not a valid integer value". In the NUL rows the
        // expected text carries the NUL inside the quotes, so a message cut off at that byte does
        // not match.
        EXPECT_EQ(err.message, "'" + c.text + "' is not a valid integer value");
    }
}

// The text goes into the message verbatim: directives in it are not expanded.
TEST(StrToInt, MessageKeepsPercentSignsOfTheText) {
    // The doubled percent is the telling part. By the rules in the Format table, directives
    // without an argument stay as they are, but "%%" shrinks to "%", so text used as a format
    // string would show up here.
    Caught err = CatchError([] { StrToInt("%s%d%%"); });
    EXPECT_EQ(err.message, "'%s%d%%' is not a valid integer value");
}

TEST(IntToStr, PlainDecimal) {
    EXPECT_EQ(IntToStr(100000), "100000");
    EXPECT_EQ(IntToStr(0), "0");
    EXPECT_EQ(IntToStr(-5), "-5");
    // INT_MIN is the edge case: its magnitude, 2147483648, does not fit an int, so a conversion
    // that negated the number first and then wrote the digits would overflow.
    EXPECT_EQ(IntToStr(INT_MIN), "-2147483648");
}

// ---------------------------------------------------------------------------
// Format

struct FormatCase {
    const char* name;
    std::string_view fmt;
    // An initializer_list does not own its elements. The array behind it lives as long as the
    // `cases` array it is written in, so rows are read in place by reference; a copied row kept
    // beyond the test would refer to dead storage.
    std::initializer_list<std::string_view> args;
    std::string expected;
};

// Arguments are used up from left to right by %s and %d alike. Neither "%%" nor an unknown
// directive takes one: "%x and %s" with "y" gives "%x and y". When the arguments run out, the
// remaining directives stay in the text, and nothing is raised.
TEST(Format, FillsPercentSAndPercentDInOrder) {
    const FormatCase cases[] = {
        {"one string", "Cannot open file \"%s\". %s", {"/a b", "No such file or directory"},
         "Cannot open file \"/a b\". No such file or directory"},
        {"d takes text too", "%d lines", {"12"}, "12 lines"},
        {"escaped percent", "100%% of %s", {"it"}, "100% of it"},
        {"unknown directive stays", "%x and %s", {"y"}, "%x and y"},
        {"missing argument stays", "%s and %s", {"one"}, "one and %s"},
        {"trailing lone percent", "50%", {}, "50%"},
        {"argument not rescanned", "<%s>", {"%s%d"}, "<%s%d>"},
        {"argument bytes kept", "[%s]", {"\0\xff"sv}, "[\0\xff]"s},
        {"empty argument", "'%s'", {""}, "''"},
    };
    for (const FormatCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Format(c.fmt, c.args), c.expected);
    }
}

// ---------------------------------------------------------------------------
// Trim

TEST(Trim, RemovesControlBytesAndSpaceOnlyAtTheEnds) {
    // The cut-off lies between byte 32, which is removed, and byte 33, which stays. Bytes from 80
    // hex up must be compared as unsigned: where char is signed, A0 is -96 and would pass for a
    // control byte, so accented letters at the ends of a text would be lost.
    struct Case {
        const char* name;
        std::string in, out;
    } cases[] = {
        {"empty", "", ""},
        {"only blanks", " \t\r\n ", ""},
        {"control byte one", " \x01 ", ""},
        {"both ends", "\t a b \r\n", "a b"},
        {"inner blanks kept", "a \t b", "a \t b"},
        {"NUL at both ends", "\0abc\0"s, "abc"},
        {"inner NUL kept", " a\0b "s, "a\0b"s},
        {"byte 31 removed", "\x1f" "x\x1f", "x"},
        {"byte 33 kept", "!x!", "!x!"},
        {"DEL kept", "\x7f" "x\x7f", "\x7f" "x\x7f"},
        {"high bytes kept", "\x80" "x\xff", "\x80" "x\xff"},
        {"non-breaking space kept", " \xa0 ", "\xa0"},
        {"already trimmed", "abc", "abc"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Trim(c.in), c.out);
    }
}

// ---------------------------------------------------------------------------
// StringReplace

TEST(StringReplace, ScansLeftToRightWithoutOverlapOrRescan) {
    // After a match the scan goes on behind it in the input, never in the output. In "a   b" the
    // first two of three blanks are removed, and the one left has no partner, giving "a b".
    // Removing "ab" from "aabb" leaves a new "ab" that stays. One call therefore does not
    // guarantee that the pattern is gone from the result.
    struct Case {
        const char* name;
        std::string s, pattern, replacement, out;
    } cases[] = {
        {"odd run", "aaa", "aa", "b", "ba"},
        {"even run", "aaaa", "aa", "b", "bb"},
        {"collapse three blanks once", "a   b", "  ", "", "a b"},
        {"inserted text not rescanned", "a;b", ";", ";;", "a;;b"},
        {"replacement contains pattern", "ab", "a", "aa", "aab"},
        {"removal forms no new match", "aabb", "ab", "", "ab"},
        {"empty pattern matches nothing", "abc", "", "x", "abc"},
        {"empty input", "", "a", "b", ""},
        {"pattern longer than input", "ab", "abc", "x", "ab"},
        {"match at both ends", "xax", "x", "", "a"},
        {"whole input", "abc", "abc", "", ""},
        {"letter case matters", "ABab", "a", "x", "ABxb"},
        {"high bytes exact", "\xe9t\xc9", "\xe9", "e", "et\xc9"},
        {"NUL bytes", "a\0b\0"s, "\0"s, "-", "a-b-"},
        {"replacement with NUL", "a;b", ";", "\0"s, "a\0b"s},
        {"quote removed", "say \"hi\"", "\"", "", "say hi"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(StringReplace(c.s, c.pattern, c.replacement), c.out);
    }
}

// ---------------------------------------------------------------------------
// Letter case: ASCII letters only, so the neighbours of the letter ranges
// and the code page's accented letters stay distinct.

TEST(SameText, FoldsAsciiLettersOnly) {
    // Each pair of punctuation marks, and the accented pair, differs only by 20 hex, as "A" and
    // "a" do: "@" is 40 and "`" is 60. Folding by that bit without a check for the range A to Z
    // would make them equal.
    struct Case {
        const char* name;
        std::string a, b;
        bool same;
    } cases[] = {
        {"mixed case", "FileLimits", "fILELIMITS", true},
        {"empty", "", "", true},
        {"length differs", "a", "ab", false},
        {"at and backquote", "@", "`", false},
        {"brackets and braces", "[", "{", false},
        {"backslash and bar", "\\", "|", false},
        {"caret and tilde", "^", "~", false},
        {"underscore and DEL", "_", "\x7f", false},
        {"accented letters", "\xc9", "\xe9", false},
        {"digits", "1", "1", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SameText(c.a, c.b), c.same);
        // The swapped call catches a comparison that folds only one side or stops at the end of
        // its first argument, as "a" against "ab" would show.
        EXPECT_EQ(SameText(c.b, c.a), c.same);
    }
    EXPECT_EQ(LowerCase("AZ@[`{\xc9"), "az@[`{\xc9");
}

// The neighbours of each digit range are no digits.
TEST(HexDigitValue, DigitsAndLettersOfBothCasesOnly) {
    // A non-digit gives -1 because 0 is the value of '0'. The characters directly outside the
    // three ranges are here: '/' and ':' around 0 to 9, '@' and 'G' around A to F, '`' and 'g'
    // around a to f.
    struct Case {
        char c;
        int value;
    } cases[] = {
        {'0', 0},  {'9', 9},  {'a', 10}, {'f', 15}, {'A', 10}, {'F', 15},
        {'/', -1}, {':', -1}, {'`', -1}, {'g', -1}, {'@', -1}, {'G', -1},
        {' ', -1}, {'\0', -1}, {'x', -1}, {'\xb2', -1},  // superscript two
    };
    // The code is printed as a number because NUL and B2 would not be readable as characters;
    // where char is signed, B2 appears as -78.
    for (const Case& c : cases) EXPECT_EQ(HexDigitValue(c.c), c.value) << int(c.c);
}

// ---------------------------------------------------------------------------
// Paths, in both styles on every build: Posix splits at the forward slash
// only; Windows at the backslash and the drive colon, while the forward
// slash is an ordinary byte of a name except where the output name is made
// (the file system splits at it).

constexpr PathStyle kPosix = PathStyle::Posix;
constexpr PathStyle kWindows = PathStyle::Windows;

TEST(Paths, SplitAtTheLastDelimiterOfTheStyle) {
    struct Case {
        const char* name;
        PathStyle style;
        std::string path, dir, file;
        // Needed only where the name is split differently for the output. "C:\a/b" has the file
        // part "a/b", so the plain rule would give "C:\Moda/b", in another folder; the row expects
        // "C:\a/Modb". An empty field cannot be mistaken for a real expectation, as an output name
        // contains at least "Mod".
        std::string output = {};  // beside the input; "" when dir + "Mod" + file
    } cases[] = {
        {"posix absolute", kPosix, "/home/a/notes.txt", "/home/a/", "notes.txt"},
        {"posix bare name", kPosix, "notes.txt", "", "notes.txt"},
        {"posix folder only", kPosix, "/home/a/", "/home/a/", ""},
        {"posix root", kPosix, "/", "/", ""},
        {"posix empty", kPosix, "", "", ""},
        {"posix relative", kPosix, "sub/x", "sub/", "x"},
        {"posix doubled slash", kPosix, "a//b", "a//", "b"},
        {"posix drive colon is no delimiter", kPosix, "C:notes.txt", "", "C:notes.txt"},
        {"posix backslash is no delimiter", kPosix, "C:\\Data\\notes.txt", "", "C:\\Data\\notes.txt"},
        {"posix backslash inside a component", kPosix, "/a\\b/c\\d", "/a\\b/", "c\\d"},
        {"posix hidden file", kPosix, "/a/.rc", "/a/", ".rc"},
        {"posix high bytes", kPosix, "/\xe9t\xe9/\xff.txt", "/\xe9t\xe9/", "\xff.txt"},
        {"windows absolute", kWindows, "C:\\Data\\notes.txt", "C:\\Data\\", "notes.txt"},
        {"windows bare name", kWindows, "notes.txt", "", "notes.txt"},
        {"windows drive relative", kWindows, "C:notes.txt", "C:", "notes.txt"},
        {"windows folder only", kWindows, "C:\\Data\\", "C:\\Data\\", ""},
        {"windows root", kWindows, "\\", "\\", ""},
        {"windows empty", kWindows, "", "", ""},
        {"windows network share", kWindows, "\\\\srv\\share\\x", "\\\\srv\\share\\", "x"},
        {"windows forward slash is no delimiter", kWindows, "C:/Data/x", "C:", "/Data/x",
         "C:/Data/Modx"},
        {"windows forward slash after a backslash", kWindows, "C:\\a/b", "C:\\", "a/b",
         "C:\\a/Modb"},
        {"windows colon after the drive", kWindows, "C:\\a:b", "C:\\a:", "b"},
        {"windows high bytes", kWindows, "\\\xe9t\xe9\\\xff.txt", "\\\xe9t\xe9\\", "\xff.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ExtractFilePath(c.path, c.style), c.dir);
        EXPECT_EQ(ExtractFileName(c.path, c.style), c.file);
        // The two parts must join up to the input again, so the delimiter belongs to the folder
        // part and is neither dropped nor doubled: "a//b" splits into "a//" and "b".
        EXPECT_EQ(ExtractFilePath(c.path, c.style) + ExtractFileName(c.path, c.style), c.path);
        EXPECT_EQ(PrefixFileName(c.path, "Mod", c.style),
                  c.output.empty() ? c.dir + "Mod" + c.file : c.output);
    }
}

// Empty input is not left empty: it becomes the bare delimiter, which names the root and not the
// current folder, so a caller with an optional folder has to test for that first. In Windows style
// "C:" likewise turns from the drive's current folder into its root.
TEST(Paths, IncludeTrailingBackslashAddsOneDelimiterOfTheStyle) {
    struct Case {
        const char* name;
        PathStyle style;
        std::string in, out;
    } cases[] = {
        {"posix empty", kPosix, "", "/"},
        {"posix root", kPosix, "/", "/"},
        {"posix name", kPosix, "a", "a/"},
        {"posix already ends", kPosix, "/a/", "/a/"},
        {"posix backslash end is not enough", kPosix, "a\\", "a\\/"},
        {"posix drive", kPosix, "C:", "C:/"},
        {"posix doubled stays", kPosix, "a//", "a//"},
        {"windows empty", kWindows, "", "\\"},
        {"windows root", kWindows, "\\", "\\"},
        {"windows name", kWindows, "a", "a\\"},
        {"windows already ends", kWindows, "C:\\a\\", "C:\\a\\"},
        {"windows forward slash is not enough", kWindows, "a/", "a/\\"},
        {"windows drive colon is not enough", kWindows, "C:", "C:\\"},
        {"windows doubled stays", kWindows, "a\\\\", "a\\\\"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(IncludeTrailingBackslash(c.in, c.style), c.out);
    }
}

// The style decides where the prefix lands: "C:notes.txt" becomes "ModC:notes.txt" in Posix style
// and "C:Modnotes.txt" in Windows style. A path without a file name is not refused: "/a/" gives
// "/a/Mod", and an empty one gives "Mod".
TEST(Paths, PrefixFileNameKeepsTheFolderPartByteForByte) {
    struct Case {
        const char* name;
        PathStyle style;
        std::string in, out;
    } cases[] = {
        {"posix bare name", kPosix, "notes.txt", "Modnotes.txt"},
        {"posix relative", kPosix, "sub/b.txt", "sub/Modb.txt"},
        {"posix folder only", kPosix, "/a/", "/a/Mod"},
        {"posix empty", kPosix, "", "Mod"},
        {"posix drive colon is part of the name", kPosix, "C:notes.txt", "ModC:notes.txt"},
        {"posix backslash is part of the name", kPosix, "a\\b.txt", "Moda\\b.txt"},
        {"windows bare name stays beside", kWindows, "notes.txt", "Modnotes.txt"},
        {"windows relative", kWindows, "Data\\notes.txt", "Data\\Modnotes.txt"},
        {"windows drive relative", kWindows, "C:notes.txt", "C:Modnotes.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(PrefixFileName(c.in, "Mod", c.style), c.out);
    }
}

TEST(Paths, NativeStyleIsTheDefault) {
    // Built with PathDelim so that the same checks hold on either build. "b" comes out only if the
    // default style splits at the delimiter of the platform built for.
    const std::string path = std::string("a") + PathDelim + "b";
    EXPECT_EQ(ExtractFileName(path), "b");
    EXPECT_EQ(ExtractFileName(path), ExtractFileName(path, kNativePathStyle));
    EXPECT_EQ(IncludeTrailingBackslash("a"), std::string("a") + PathDelim);
}

}  // namespace
