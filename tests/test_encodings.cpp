// Settings files in the encoding they were saved in: how the encoding is
// told, decoding and encoding byte for byte, and the settings file's round
// trip in each encoding, with the values meaning what the user wrote.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "CodePage.h"
#include "Files.h"
#include "IniFiles.h"
#include "TextEncoding.h"
#include "backend/Text.h"
#include "support/caught.h"
#include "support/files.h"
#include "support/scratch.h"

namespace {

using namespace std::string_literals;
using support::Caught;
using support::CatchError;
using support::ReadBytes;
using support::SameBytes;
using support::WriteBytes;

constexpr TTextForm kAnsi{};
constexpr TTextForm kUtf8{TTextEncoding::Utf8, false};
constexpr TTextForm kUtf8Bom{TTextEncoding::Utf8, true};
constexpr TTextForm kUtf16Le{TTextEncoding::Utf16LE, true};
constexpr TTextForm kUtf16Be{TTextEncoding::Utf16BE, true};

std::string FormName(TTextForm f) {
    return std::string(EncodingName(f.Encoding)) +
           (f.Encoding == TTextEncoding::Utf16BE ? " BE" : f.Encoding == TTextEncoding::Utf16LE ? " LE" : "") +
           (f.Bom ? " with mark" : "");
}

TEST(TextForm, ToldByTheMarkElseByValidUtf8) {
    struct Row {
        const char* name;
        std::string bytes;
        TTextForm form;
        bool valid;        // decodes in that form
        std::string text;  // UTF-8 (Ansi: the bytes), when valid
    } rows[] = {
        {"ASCII", "[A]\r\nx=1\r\n", kAnsi, true, "[A]\r\nx=1\r\n"},
        {"empty", "", kAnsi, true, ""},
        {"Windows-1252", "x=Donn\xE9" "es", kAnsi, true, "x=Donn\xE9" "es"},
        {"UTF-8 without a mark", "x=Donn\xC3\xA9" "es", kUtf8, true, "x=Donn\xC3\xA9" "es"},
        {"UTF-8 with a mark", "\xEF\xBB\xBFx=\xC3\xA9", kUtf8Bom, true, "x=\xC3\xA9"},
        {"UTF-8 mark alone", "\xEF\xBB\xBF", kUtf8Bom, true, ""},
        {"UTF-8 mark on ASCII", "\xEF\xBB\xBFx=1", kUtf8Bom, true, "x=1"},
        {"two UTF-8 marks: the second is text", "\xEF\xBB\xBF\xEF\xBB\xBFx", kUtf8Bom, true,
         "\xEF\xBB\xBFx"},
        {"UTF-8 four-byte character", "\xF0\x9F\x98\x80", kUtf8, true, "\xF0\x9F\x98\x80"},
        {"UTF-16 LE", "\xFF\xFEx\0=\0\xE9\0"s, kUtf16Le, true, "x=\xC3\xA9"},
        {"UTF-16 BE", "\xFE\xFF\0x\0=\0\xE9"s, kUtf16Be, true, "x=\xC3\xA9"},
        {"UTF-16 surrogate pair", "\xFF\xFE\x3D\xD8\x00\xDE"s, kUtf16Le, true, "\xF0\x9F\x98\x80"},
        {"UTF-16 mark alone", "\xFF\xFE", kUtf16Le, true, ""},
        {"UTF-16 NUL character", "\xFF\xFEx\0\0\0y\0"s, kUtf16Le, true, "x\0y"s},
        // Must fail: the mark promises what the bytes do not keep.
        {"UTF-8 mark, then Windows-1252", "\xEF\xBB\xBFx=\xE9", kUtf8Bom, false, ""},
        {"UTF-16 of an odd length", "\xFF\xFEx\0y"s, kUtf16Le, false, ""},
        {"UTF-16 lone high surrogate", "\xFF\xFE\x3D\xD8x\0"s, kUtf16Le, false, ""},
        {"UTF-16 lone low surrogate", "\xFE\xFF\xDE\x00"s, kUtf16Be, false, ""},
        // No UTF-8 at all, so ANSI.
        {"overlong slash", "a\xC0\xAF", kAnsi, true, "a\xC0\xAF"},
        {"UTF-8 of a surrogate", "a\xED\xA0\x80", kAnsi, true, "a\xED\xA0\x80"},
        {"past U+10FFFF", "a\xF4\x90\x80\x80", kAnsi, true, "a\xF4\x90\x80\x80"},
        {"a sequence cut off", "a\xC3", kAnsi, true, "a\xC3"},
        {"a UTF-8 mark cut short", "\xEF\xBB[A]", kAnsi, true, "\xEF\xBB[A]"},
        {"ASCII after a NUL", "a\0b"s, kAnsi, true, "a\0b"s},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(FormName(TextFormOf(r.bytes)), FormName(r.form));
        std::string storage;
        std::string_view text;
        ASSERT_EQ(DecodeTextFile(r.bytes, r.form, &storage, &text), r.valid);
        if (!r.valid) continue;
        EXPECT_TRUE(SameBytes(text, r.text));
        // Written again, the very bytes come back.
        EXPECT_TRUE(SameBytes(EncodeTextFile(text, r.form), r.bytes));
    }
}

TEST(TextForm, Utf8AndUtf16BothWays) {
    struct Row {
        const char* name;
        std::string utf8;
        std::u16string utf16;
    } rows[] = {
        {"ASCII", "a=1", u"a=1"},
        {"two bytes", "\xC3\xA9\xC5\x81", u"\u00e9\u0141"},
        {"three bytes", "\xE6\x95\xB4\xEF\xBB\xBF", u"\u6574\uFEFF"},
        {"four bytes", "\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF", u"\U0001F600\U0010FFFF"},
        {"the edges", "\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80\xED\x9F\xBF\xEE\x80\x80",
         u"\u007f\u0080\u07ff\u0800\ud7ff\ue000"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        std::u16string units;
        ASSERT_TRUE(Utf8ToUtf16(r.utf8, &units));
        EXPECT_EQ(units, r.utf16);
        std::string back;
        ASSERT_TRUE(Utf16ToUtf8(r.utf16, &back));
        EXPECT_EQ(back, r.utf8);
    }
    std::u16string units;
    for (const std::string bad : {"\x80", "\xC3", "\xC1\xBF", "\xE0\x9F\xBF", "\xF0\x8F\xBF\xBF",
                                  "\xF8\x88\x80\x80\x80", "\xFE", "\xC3\x28"}) {
        SCOPED_TRACE(support::Shown(bad));
        EXPECT_FALSE(Utf8ToUtf16(bad, &units));
    }
    std::string utf8;
    EXPECT_FALSE(Utf16ToUtf8(std::u16string(1, char16_t(0xDBFF)), &utf8));
    EXPECT_FALSE(Utf16ToUtf8(std::u16string(u"a") + char16_t(0xDC00), &utf8));
}

// ---------------------------------------------------------------------------
// The settings file

// A letter outside ASCII that the system's code page holds, in UTF-8.
std::string HeldLetter() {
    for (const char* utf8 : {"\xC3\xA9", "\xD0\xB9", "\xE8\xA1\xA8"}) {  // é й 表
        std::u16string text;
        Utf8ToUtf16(utf8, &text);
        std::string bytes;
        if (sys::EncodeSystemText(text, &bytes) == text.size()) return utf8;
    }
    ADD_FAILURE() << "the code page holds none of the letters";
    return "e";
}

std::u16string Units(const std::string& utf8) {
    std::u16string text;
    EXPECT_TRUE(Utf8ToUtf16(utf8, &text));
    return text;
}

class EncodedSettings : public support::ScratchTest {
protected:
    EncodedSettings() : ScratchTest("quillob-encini") {}
};

// What the job does: read FilePath, find no limit, write the default and
// flush. Each encoding: the value means what the user wrote, and the file
// comes back in its own encoding, its other lines with their characters
// (also those the system's code page lacks), byte for byte.
TEST_F(EncodedSettings, DefaultWriteKeepsTheEncodingAndEveryCharacter) {
    const std::string note = "Note=\xC5\x81\xC3\xB3\x64\xC5\xBA \xD0\x9E\xD1\x82 \xE6\x95\xB4";  // Łódź От 整
    const std::string input = "C:\\Donn" + HeldLetter() + "es\\in.txt";
    const std::string before = "; mine\n[FileLocation]\n  FilePath = " + input + " \n" + note + "\n";
    const std::string after = "[FileLocation]\r\nFilePath=" + input + "\r\n" + note +
                              "\r\n\r\n[FileLimits]\r\nMaxFileSize=100000\r\n\r\n";
    for (const TTextForm form : {kUtf8, kUtf8Bom, kUtf16Le, kUtf16Be}) {
        SCOPED_TRACE(FormName(form));
        const std::string path = Path("Quillob.ini");
        WriteBytes(path, EncodeTextFile(before, form));
        TMemIniFile ini(path);
        EXPECT_EQ(FormName(ini.Form()), FormName(form));
        EXPECT_EQ(ScreenText(ini.ReadString("FileLocation", "FilePath", "")), Units(input));
        ASSERT_FALSE(ini.ValueExists("FileLimits", "MaxFileSize"));
        ini.WriteInteger("FileLimits", "MaxFileSize", 100000);
        ini.UpdateFile();
        EXPECT_TRUE(SameBytes(ReadBytes(path), EncodeTextFile(after, form)));
        EXPECT_EQ(support::Listing(dir_), std::set<std::string>{"Quillob.ini"});

        TMemIniFile again(path);
        EXPECT_EQ(again.ReadString("FileLimits", "MaxFileSize", ""), "100000");
        EXPECT_TRUE(SameBytes(again.FlushText(), EncodeTextFile(after, form)));
    }
}

// ANSI files stay as they were: the program's bytes, read and written as
// they are, whatever the system would make of them.
TEST_F(EncodedSettings, AnsiFilesKeepTheirBytes) {
    const std::string path = Path("Quillob.ini");
    WriteBytes(path, "[FileLocation]\nFilePath=C:\\Donn\xE9" "es\\in.txt\n");
    TMemIniFile ini(path);
    EXPECT_EQ(FormName(ini.Form()), FormName(kAnsi));
    EXPECT_EQ(ini.ReadString("FileLocation", "FilePath", ""), "C:\\Donn\xE9" "es\\in.txt");
    ini.WriteInteger("FileLimits", "MaxFileSize", 100000);
    ini.UpdateFile();
    EXPECT_TRUE(SameBytes(ReadBytes(path), "[FileLocation]\r\nFilePath=C:\\Donn\xE9" "es\\in.txt\r\n\r\n"
                                           "[FileLimits]\r\nMaxFileSize=100000\r\n\r\n"));
}

// Names are found whatever the letter case, in a Unicode file as in an
// ANSI one, and the keys come out as the program's bytes.
TEST_F(EncodedSettings, LookupInUnicodeFiles) {
    const std::string path = Path("Quillob.ini");
    const std::string key = "k" + HeldLetter();
    WriteBytes(path, EncodeTextFile("[ filelimits ]\nmaxfilesize = 5\n[A]\n" + key + "=1\n", kUtf16Le));
    TMemIniFile ini(path);
    EXPECT_TRUE(ini.ValueExists("FileLimits", "MaxFileSize"));
    EXPECT_EQ(ini.ReadString("FILELIMITS", "MAXFILESIZE", ""), "5");
    TStrings keys;
    ini.ReadSection("A", keys);
    ASSERT_EQ(keys.Count(), 1u);
    EXPECT_EQ(ScreenText(keys[0]), Units(key));
    ini.WriteString("A", BytesFromScreen(Units(key)), "2");
    EXPECT_EQ(ini.ReadString("A", BytesFromScreen(Units(key)), ""), "2");
    EXPECT_TRUE(SameBytes(ini.FlushText(), EncodeTextFile("[filelimits]\r\nmaxfilesize=5\r\n\r\n"
                                                          "[A]\r\n" + key + "=2\r\n\r\n",
                                                          kUtf16Le)));
}

// A file the encoding it claims cannot read is refused at once, never
// rewritten, and the error names it.
TEST_F(EncodedSettings, UndecodableFilesAreRefused) {
    struct Row {
        const char* name;
        std::string bytes;
        const char* encoding;
    } rows[] = {
        {"UTF-8 mark on Windows-1252", "\xEF\xBB\xBF[FileLocation]\nFilePath=C:\\Donn\xE9" "es\n", "UTF-8"},
        {"UTF-16 mark on ANSI text", "\xFF\xFE[FileLocation]\nFilePath=in.txt\n", "UTF-16"},
        {"UTF-16 with half a surrogate pair", "\xFF\xFE[\0\x3D\xD8]\0"s, "UTF-16"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const std::string path = Path("Quillob.ini");
        WriteBytes(path, r.bytes);
        const Caught e = CatchError([&] { TMemIniFile ini(path); });
        EXPECT_EQ(e.klass, "EFOpenError");
        EXPECT_EQ(e.message, "Cannot open file \"" + ExpandFileName(path) +
                                 "\". The settings file is not valid " + r.encoding + " text");
        EXPECT_TRUE(SameBytes(ReadBytes(path), r.bytes));
    }
}

// A value with characters the system's code page lacks still names the
// file the user meant: in the code page's bytes where it has them, else by
// short names (Windows); where neither can be done, reading it fails.
TEST_F(EncodedSettings, ValuesOutsideTheCodePageNameTheSameFile) {
    const std::u16string folder = u"\u0141ukasz \u0414\u043c\u0438\u0442\u0440\u0438\u0439";
    const std::filesystem::path dir = std::filesystem::path(dir_) / std::filesystem::path(folder);
    std::filesystem::create_directory(dir);
    WriteBytes(dir / "in.txt", "found");
    std::string utf8;
    ASSERT_TRUE(Utf16ToUtf8((dir / "in.txt").u16string(), &utf8));
    std::string missing;
    const std::u16string lacking = u"\u0141none";  // Ł: not in 1252, 1251 or 932
    const std::filesystem::path gone = dir / std::filesystem::path(lacking) / "x.txt";
    ASSERT_TRUE(Utf16ToUtf8(gone.u16string(), &missing));

    const std::string path = Path("Quillob.ini");
    WriteBytes(path, EncodeTextFile("[FileLocation]\nFilePath=" + utf8 + "\nMissing=" + missing + "\n",
                                    kUtf8Bom));
    TMemIniFile ini(path);
    const AnsiString name = ini.ReadString("FileLocation", "FilePath", "");
    EXPECT_TRUE(FileExists(name)) << support::Shown(name, 0, 400);
    EXPECT_EQ(ReadWholeFile(name).View(), "found");

    std::string bytes;
    if (sys::EncodeSystemText(lacking, &bytes) == lacking.size()) {
        EXPECT_EQ(ScreenText(ini.ReadString("FileLocation", "Missing", "")), gone.u16string());
    } else {
        const Caught e = CatchError([&] { ini.ReadString("FileLocation", "Missing", ""); });
        EXPECT_EQ(e.klass, "EFOpenError");
        EXPECT_EQ(e.message.rfind("Cannot open file \"", 0), 0u) << e.message;
    }
}

// Where the system cannot tell whether the settings file exists, the file
// is never taken for a missing one.
TEST_F(EncodedSettings, CannotTellIsNoMissingFile) {
    const std::string path = Path(std::string(300, 'q'));
    const Caught e = CatchError([&] { TMemIniFile ini(path); });
    EXPECT_EQ(e.klass, "EFOpenError");
    EXPECT_EQ(e.message.rfind("Cannot open file \"" + ExpandFileName(path) + "\". ", 0), 0u)
        << e.message;
}

}  // namespace
