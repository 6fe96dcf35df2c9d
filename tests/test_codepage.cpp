// What the program's bytes show as, the title's lower case and quoted
// paths: the core's rules over the system's code page. The rows name the
// text; which bytes spell it is the system's, so each row runs where the
// system holds its text and says so where it does not (the Windows build
// runs these under Wine in code pages 1252, 1251 and 932, the Linux build
// in UTF-8).
#include <gtest/gtest.h>

#include <string>

#include "CodePage.h"
#include "Files.h"
#include "Forms.h"
#include "backend/Text.h"
#include "dbcs_test_util.h"
#include "support/caught.h"
#include "support/files.h"
#include "support/scratch.h"

namespace {

using support::Shown;

// The system's own bytes for `text`, when it holds every character.
bool SystemBytes(std::u16string_view text, std::string* bytes) {
    bytes->clear();
    return sys::EncodeSystemText(text, bytes) == text.size();
}

// Whether the system cannot read the byte on its own.
bool Unreadable(char b) {
    std::u16string text;
    return sys::DecodeSystemText(std::string(1, b), &text) == 0;
}

TEST(ScreenText, TheSystemsCharactersBothWays) {
    const std::u16string rows[] = {
        u"C:\\Data\\in.txt",
        u"Donn\u00e9es \u20ac",
        u"\u041e\u0442\u0447\u0451\u0442.txt",
        u"\u6574\u7406 \u8868\u30c7\u30fc\u30bf",
        u"x\U0001F600y",
    };
    int ran = 0;
    for (const std::u16string& text : rows) {
        std::string bytes;
        if (!SystemBytes(text, &bytes)) continue;  // not in this code page
        SCOPED_TRACE(Shown(bytes));
        ++ran;
        EXPECT_EQ(ScreenText(bytes), text);
        EXPECT_EQ(BytesFromScreen(text), bytes);
    }
    EXPECT_GE(ran, 1) << "not even ASCII";
}

// Each byte the system cannot read shows as the fallback code page shows
// it, and the rest of the text still reads in the system's code page.
TEST(ScreenText, BytesTheSystemCannotReadShowByTheFallback) {
    int unreadable = 0;
    for (int b = 0; b < 256; ++b) {
        const char c = static_cast<char>(b);
        if (!Unreadable(c)) continue;
        SCOPED_TRACE(b);
        ++unreadable;
        // \x01 follows: a byte no code page takes as the second of a character.
        const std::u16string shown = ScreenText(std::string("a") + c + "\x01");
        EXPECT_EQ(shown, u"a" + Cp1252ToUtf16(std::string(1, c)) + u"\x01");
    }
    std::string cyrillic;
    if (SystemBytes(u"\u041e\u0442", &cyrillic) && Unreadable('\x80')) {
        EXPECT_EQ(ScreenText(cyrillic + "\x80" + cyrillic), u"\u041e\u0442\u20ac\u041e\u0442");
    }
    RecordProperty("unreadable bytes", unreadable);
}

TEST(ScreenText, TextTheSystemLacksBecomesTheFallbacksByteOrAQuestionMark) {
    struct Row {
        const char* name;
        std::u16string text;
    } rows[] = {
        {"lone surrogate", std::u16string(1, char16_t(0xD800))},
        {"private use", u"\uE000"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        std::string bytes;
        if (SystemBytes(r.text, &bytes)) continue;
        EXPECT_EQ(BytesFromScreen(u"a" + r.text + u"b"), "a" + Utf16ToCp1252(r.text) + "b");
    }
}

// A byte string read back from the screen is the one put there, whatever
// the system makes of it: the edit box's path is compared byte for byte.
TEST(ScreenText, UTF8SystemsShowValidUTF8AndFallBackPerByte) {
    std::string utf8;
    if (!SystemBytes(u"\u00e9", &utf8) || utf8 != "\xC3\xA9") GTEST_SKIP() << "not a UTF-8 system";
    struct Row {
        const char* name;
        std::string bytes;
        std::u16string shown;
    } rows[] = {
        {"valid", "\xD0\x9E\xD1\x82\xD1\x87\xD1\x91\xD1\x82", u"\u041e\u0442\u0447\u0451\u0442"},
        {"Windows-1252 bytes", "/data/\x80\xE9\x9F x", u"/data/\u20ac\u00e9\u0178 x"},
        {"both in one", "\xC3\xA9\xE9", u"\u00e9\u00e9"},
        {"a sequence cut off", "ab\xE6\x95", u"ab\u00e6\u2022"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(ScreenText(r.bytes), r.shown);
    }
}

TEST(FirstCharLength, OneCharacterAsTheSystemReadsIt) {
    EXPECT_EQ(FirstCharLength(""), 0u);
    EXPECT_EQ(FirstCharLength("ab"), 1u);
    for (const std::u16string first : {u"\u00c9", u"\u041e", u"\u6574", u"\U0001F600"}) {
        std::string bytes;
        if (!SystemBytes(first, &bytes)) continue;
        SCOPED_TRACE(Shown(bytes));
        EXPECT_EQ(FirstCharLength(bytes + "xy"), bytes.size());
    }
    dbcstest::LeadBytesGuard guard(dbcstest::Cp932());
    EXPECT_EQ(FirstCharLength("\x83" "A"), 2u);
    EXPECT_EQ(FirstCharLength("\x83"), 1u);
}

// The title lowers every character after the first as the system does;
// the Latin rows hold for Windows' own rule and for the fallback's letters.
TEST(Title, LowerCaseByTheSystemOrTheFallbackLetters) {
    struct Row {
        std::u16string exe, title;
    } rows[] = {
        {u"\u00c9T\u00c9.EXE", u"\u00c9t\u00e9"},                 // ÉTÉ -> Été
        {u"\u0160KODA.EXE", u"\u0160koda"},                       // ŠKODA -> Škoda
        {u"\u0152UVRE \u0178.EXE", u"\u0152uvre \u00ff"},         // ŒUVRE Ÿ -> Œuvre ÿ
        {u"A\u00c0\u00de\u00d7\u017d.exe", u"A\u00e0\u00fe\u00d7\u017e"},  // the × stays
        {u"TOOL.V2.EXE", u"Tool"},
    };
    int ran = 0;
    for (const Row& r : rows) {
        std::string bytes;
        if (!SystemBytes(r.exe, &bytes)) continue;
        SCOPED_TRACE(Shown(bytes));
        ++ran;
        EXPECT_EQ(ScreenText(TitleFromExeName(bytes)), r.title);
    }
    EXPECT_GE(ran, 1);
}

// Bytes the system cannot read are lowered as the fallback reads them and
// stay single bytes: never half a UTF-8 sequence made into another.
TEST(Title, BytesTheSystemCannotReadLowerByTheFallback) {
    if (!Unreadable('\xC9') || !Unreadable('\x8A')) GTEST_SKIP() << "the system reads these bytes";
    EXPECT_EQ(LowerCaseText("\xC9T\x8A"), "\xE9t\x9A");
    std::string e;
    if (SystemBytes(u"\u00c9", &e)) {
        std::string small;
        ASSERT_TRUE(SystemBytes(u"\u00e9", &small));
        EXPECT_EQ(LowerCaseText(e + "\xC9" + e), small + "\xE9" + small);
    }
}

TEST(UnquotedPath, OnePairOfQuotesOnWindowsOnly) {
    struct Row {
        const char* name;
        std::string path, windows, posix;
    } rows[] = {
        {"quoted", "\"C:\\Data\\in.txt\"", "C:\\Data\\in.txt", "\"C:\\Data\\in.txt\""},
        {"blanks inside stay", "\" a.txt \"", " a.txt ", "\" a.txt \""},
        {"only one pair goes", "\"\"a\"\"", "\"a\"", "\"\"a\"\""},
        {"quotes inside", "\"a\"b\"", "a\"b", "\"a\"b\""},
        {"empty quotes", "\"\"", "", "\"\""},
        {"a lone quote", "\"", "\"", "\""},
        {"opening quote only", "\"C:\\in.txt", "\"C:\\in.txt", "\"C:\\in.txt"},
        {"closing quote only", "C:\\in.txt\"", "C:\\in.txt\"", "C:\\in.txt\""},
        {"not quoted", "C:\\in.txt", "C:\\in.txt", "C:\\in.txt"},
        {"empty", "", "", ""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(UnquotedPath(r.path, PathStyle::Windows), r.windows);
        EXPECT_EQ(UnquotedPath(r.path, PathStyle::Posix), r.posix);
    }
}

// ---------------------------------------------------------------------------
// "Missing" is only "not found"

class ProbeTest : public support::ScratchTest {
protected:
    ProbeTest() : ScratchTest("quillob-probe") {}
};

TEST_F(ProbeTest, FileExistsRaisesWhereTheSystemCannotTell) {
    support::WriteBytes(Path("file.txt"), "x");
    support::MakeFolder(Path("folder"));
    EXPECT_TRUE(FileExists(Path("file.txt")));
    EXPECT_FALSE(FileExists(Path("folder")));
    EXPECT_FALSE(FileExists(Path("none.txt")));
    EXPECT_FALSE(FileExists(Path("none/x.txt")));
    EXPECT_FALSE(FileExists(""));

    const std::string tooLong = Path(std::string(300, 'a'));
    const support::Caught e = support::CatchError([&] { FileExists(tooLong); });
    EXPECT_EQ(e.klass, "EFOpenError");
    EXPECT_EQ(e.message.rfind("Cannot open file \"" + ExpandFileName(tooLong) + "\". ", 0), 0u)
        << e.message;
    EXPECT_GT(e.message.size(), ExpandFileName(tooLong).size() + 21) << "the system's reason";
}

TEST(FileBesideExecutable, IsInTheProgramsFolder) {
    const AnsiString exe = ParamStr0();
    ASSERT_FALSE(exe.empty());
    EXPECT_EQ(FileBesideExecutable("Quillob.ini"),
              IncludeTrailingBackslash(ExtractFilePath(exe)) + "Quillob.ini");
}

}  // namespace
