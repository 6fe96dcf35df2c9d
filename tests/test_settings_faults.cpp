// Settings files the rules cannot fully read: a flush must never destroy
// what the parser skipped. One UTF-8 mark is read past and written back; a
// file with a NUL, a UTF-16 mark, more than one UTF-8 mark or lines before
// its first section is read as far as the rules go but never replaced.
#include <gtest/gtest.h>

#include <string>

#include "IniOps.h"
#include "support/caught.h"
#include "support/files.h"
#include "support/scratch.h"

using namespace std::string_literals;

namespace {

using namespace support;

// "ab" as UTF-16 with its mark, in either byte order.
std::string Utf16(const std::string& ascii, bool bigEndian) {
    std::string s = bigEndian ? "\xFE\xFF"s : "\xFF\xFE"s;
    for (char c : ascii) s += bigEndian ? "\0"s + c : std::string(1, c) + '\0';
    return s;
}

constexpr const char* kRefused = "The settings file is not plain ANSI text";
constexpr const char* kLinesOutside = "The settings file has lines before its first section";

struct OddFileCase {
    const char* name;
    std::string bytes;
    std::string filePath;     // what FilePath reads as
    bool limitFound;          // whether the job would skip its write
    std::string afterFlush;   // the file after the job's write; "" when refused
    const char* refusal = kRefused;  // why, when refused
};

const std::string kBom = "\xEF\xBB\xBF";
const std::string kFlushedLimit = "[FileLimits]\r\nMaxFileSize=100000\r\n\r\n";

const OddFileCase kOddFileCases[] = {
    {"plain text, for comparison", "[FileLocation]\nFilePath=in.txt\n", "in.txt", false,
     "[FileLocation]\r\nFilePath=in.txt\r\n\r\n" + kFlushedLimit},
    {"UTF-8 mark before the first header", kBom + "[FileLocation]\r\nFilePath=in.txt\r\n", "in.txt",
     false, kBom + "[FileLocation]\r\nFilePath=in.txt\r\n\r\n" + kFlushedLimit},
    {"UTF-8 mark before a comment", kBom + "; notes\n[FileLocation]\nFilePath=in.txt\n", "in.txt",
     false, kBom + "[FileLocation]\r\nFilePath=in.txt\r\n\r\n" + kFlushedLimit},
    {"UTF-8 mark alone", kBom, "", false, kBom + kFlushedLimit},
    {"UTF-8 mark and the limit present", kBom + "[FileLimits]\nMaxFileSize=7\n", "", true, ""},
    {"a mark cut short is text, before the first section", "\xEF\xBB[FileLocation]\nFilePath=in.txt\n",
     "", false, "", kLinesOutside},
    {"two UTF-8 marks", kBom + kBom + "[FileLocation]\r\nFilePath=in.txt\r\n", "", false, ""},
    {"three UTF-8 marks", kBom + kBom + kBom + "[FileLocation]\nFilePath=in.txt\n", "", false, ""},
    {"two UTF-8 marks alone", kBom + kBom, "", false, ""},
    {"two UTF-8 marks hide the limit", kBom + kBom + "[FileLimits]\nMaxFileSize=7\n", "", false, ""},
    {"an entry before the first section", "FilePath=in.txt\n[FileLimits]\n", "", false, "", kLinesOutside},
    {"a header spoiled by a comment, first", "[FileLocation] ; input\nFilePath=in.txt\n", "", false, "",
     kLinesOutside},
    {"a mark then comments and blank lines, then a section",
     kBom + "; notes\r\n\r\n\t\r\n[FileLocation]\r\nFilePath=in.txt\r\n", "in.txt", false,
     kBom + "[FileLocation]\r\nFilePath=in.txt\r\n\r\n" + kFlushedLimit},
    {"NUL before the user's limit",
     "[FileLocation]\nFilePath=in.txt\n\0[FileLimits]\nMaxFileSize=5\n"s, "in.txt", false, ""},
    {"NUL as the last byte", "[FileLocation]\nFilePath=in.txt\n\0"s, "in.txt", false, ""},
    {"NUL after a complete file", "[FileLimits]\nMaxFileSize=5\n\0junk"s, "", true, ""},
    {"UTF-8 mark and a NUL", kBom + "[FileLocation]\nFilePath=in.txt\n\0"s, "in.txt", false, ""},
    {"UTF-16 little-endian", Utf16("[FileLocation]\r\nFilePath=in.txt\r\n", false), "", false, ""},
    {"UTF-16 big-endian", Utf16("[FileLocation]\r\nFilePath=in.txt\r\n", true), "", false, ""},
    {"UTF-16 mark on ANSI text", "\xFF\xFE[FileLocation]\nFilePath=in.txt\n", "", false, ""},
};

class OddSettingsFile : public ScratchTest {
protected:
    OddSettingsFile() : ScratchTest("quillob-oddini") {}
};

// The job's own calls, in its order: read FilePath, test the limit, and
// write the default and flush only when it is missing.
TEST_F(OddSettingsFile, DefaultWriteKeepsOrRefusesButNeverDestroys) {
    for (const OddFileCase& c : kOddFileCases) {
        SCOPED_TRACE(c.name);
        const std::string path = Path("Quillob.ini");
        WriteBytes(path, c.bytes);
        TIniFileOps ini(path);
        EXPECT_EQ(ini.GetIniData("FileLocation", "FilePath", ""), c.filePath);
        ASSERT_EQ(ini.ValueExists("FileLimits", "MaxFileSize"), c.limitFound);
        if (c.limitFound) {
            // No write is needed: reading goes on as before.
            EXPECT_NE(ini.GetIniData("FileLimits", "MaxFileSize", ""), "");
            EXPECT_TRUE(SameBytes(ReadBytes(path), c.bytes));
            continue;
        }
        ini.SetIniData("FileLimits", "MaxFileSize", 100000);
        const Caught err = CatchError([&] { ini.FlushIniFile(); });
        if (c.afterFlush.empty()) {
            EXPECT_EQ(err.klass, "EFCreateError");
            EXPECT_EQ(err.message, "Cannot create file \"" + path + "\". " + c.refusal);
            EXPECT_TRUE(SameBytes(ReadBytes(path), c.bytes)) << "the file was changed";
        } else {
            EXPECT_EQ(err.klass, "") << err.message;
            EXPECT_TRUE(SameBytes(ReadBytes(path), c.afterFlush));
            // What was written reads back the same and flushes to the same bytes.
            TIniFileOps again(path);
            EXPECT_EQ(again.GetIniData("FileLimits", "MaxFileSize", ""), "100000");
            EXPECT_EQ(again.FlushText(), c.afterFlush);
        }
        EXPECT_EQ(Listing(dir_), std::set<std::string>{"Quillob.ini"});
    }
}

}  // namespace
