// The settings file: loading, lookup, in-memory writes and the flush.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "Files.h"
#include "IniOps.h"
#include "support/caught.h"
#include "support/files.h"
#include "support/os_codes.h"
#include "support/scratch.h"

using namespace std::string_literals;
namespace fs = std::filesystem;

namespace {

using namespace support;

// Runs TIniFileOps against a real file in a scratch folder, checking both what lookups answer and
// which bytes a flush leaves on disk. The constructor loads the file once; lookups and writes then
// work on that model, and the disk stays as it was until FlushIniFile. Both tables follow this
// cycle row by row: put the file in place, build the object, query or write, flush, compare the
// whole file. Rows share the path in ini_, so each row must set up the file before it builds its
// object.
class IniFileTest : public ScratchTest {
protected:
    IniFileTest() : ScratchTest("quillob-ini") {}
    void SetUp() override {
        // A fatal failure inside the base SetUp returns from that function alone; the macro makes
        // this one return as well, so ini_ is not set after a failed start.
        ASSERT_NO_FATAL_FAILURE(ScratchTest::SetUp());
        ini_ = Path("Quillob.ini");
    }
    // The qualifier is needed: inside the class the bare name finds this member, which takes no
    // argument. Tests compare the whole set of names, so a stray file left beside the settings
    // file by a flush shows up too.
    std::set<std::string> Listing() const { return support::Listing(dir_); }

    std::string ini_;
};

// What the scrub job does with its settings object, call for call.
struct JobOutcome {
    std::string filePath;
    // Taken before the write, so it tells what the file held and not what the run added.
    bool hadLimit = false;
    std::string limit;
};

// Asks for the path, then writes and flushes the limit only if no entry for it exists. An entry
// with an empty value counts as existing, so "MaxFileSize=" would be left alone and limit would
// come back empty. After a write the limit is read from the same object, without loading the file
// again.
JobOutcome RunJobCalls(const std::string& iniPath) {
    JobOutcome r;
    TIniFileOps ini(iniPath);
    r.filePath = Trim(ini.GetIniData("FileLocation", "FilePath", ""));
    r.hadLimit = ini.ValueExists("FileLimits", "MaxFileSize");
    if (!r.hadLimit) {
        ini.SetIniData("FileLimits", "MaxFileSize", 100000);
        ini.FlushIniFile();
    }
    r.limit = Trim(ini.GetIniData("FileLimits", "MaxFileSize", ""));
    return r;
}

// ---------------------------------------------------------------------------
// The job's two typical runs, byte for byte.

TEST_F(IniFileTest, FirstRunInAnEmptyFolderWritesThe36ByteFile) {
    const unsigned char golden[] = {
        0x5B, 0x46, 0x69, 0x6C, 0x65, 0x4C, 0x69, 0x6D, 0x69, 0x74, 0x73, 0x5D,
        0x0D, 0x0A, 0x4D, 0x61, 0x78, 0x46, 0x69, 0x6C, 0x65, 0x53, 0x69, 0x7A,
        0x65, 0x3D, 0x31, 0x30, 0x30, 0x30, 0x30, 0x30, 0x0D, 0x0A, 0x0D, 0x0A,
    };
    JobOutcome r = RunJobCalls(ini_);
    EXPECT_EQ(r.filePath, "");
    EXPECT_FALSE(r.hadLimit);
    EXPECT_EQ(r.limit, "100000");
    // The array has no terminating NUL, so sizeof is the exact length; passing it to the string
    // makes a missing or extra byte at the end fail the comparison.
    EXPECT_EQ(ReadBytes(ini_), std::string(reinterpret_cast<const char*>(golden), sizeof golden));
    EXPECT_EQ(Listing(), std::set<std::string>{"Quillob.ini"});

    // The next run finds the entry and leaves the file alone.
    const std::string before = ReadBytes(ini_);
    r = RunJobCalls(ini_);
    EXPECT_TRUE(r.hadLimit);
    EXPECT_EQ(r.limit, "100000");
    EXPECT_EQ(ReadBytes(ini_), before);
}

// The flush writes the model, not the old text: the comment line is gone, the blanks around the
// key and the value are gone, and a blank line closes each section. The section that was missing
// is added after the one that was there.
TEST_F(IniFileTest, EditedLfFileIsRewrittenWithCrLfLines) {
    WriteBytes(ini_,
               "; where the input lives\n"
               "[FileLocation]\n"
               "  FilePath = C:\\Data\\notes.txt  \n");
    JobOutcome r = RunJobCalls(ini_);
    EXPECT_EQ(r.filePath, "C:\\Data\\notes.txt");
    EXPECT_FALSE(r.hadLimit);
    EXPECT_EQ(r.limit, "100000");
    EXPECT_EQ(ReadBytes(ini_),
              "[FileLocation]\r\n"
              "FilePath=C:\\Data\\notes.txt\r\n"
              "\r\n"
              "[FileLimits]\r\n"
              "MaxFileSize=100000\r\n"
              "\r\n");
}

TEST_F(IniFileTest, MissingFileReadsEmptyAndIsNotCreatedBeforeTheFlush) {
    {
        TIniFileOps ini(ini_);
        // The third argument does not come back for a missing entry; the answer is an empty
        // string.
        EXPECT_EQ(ini.GetIniData("FileLocation", "FilePath", "x"), "");
        EXPECT_FALSE(ini.ValueExists("FileLimits", "MaxFileSize"));
        ini.SetIniData("FileLimits", "MaxFileSize", 5);
        EXPECT_EQ(ini.GetIniData("FileLimits", "MaxFileSize", ""), "5");
        EXPECT_TRUE(Listing().empty());
    }
    // The object has been destroyed by now with an unflushed write in it, so this shows that its
    // destructor writes nothing.
    EXPECT_TRUE(Listing().empty());
}

// ---------------------------------------------------------------------------
// Reading a file: each row loads the bytes, asks some questions and then
// flushes, so both the parsed model and what a flush makes of it are shown.

struct Query {
    const char* section;
    const char* key;
    bool exists;
    // Compared even where exists is false; those rows expect an empty string, not the "default"
    // passed to the lookup.
    std::string value;
};

struct ReadCase {
    const char* name;
    // A std::string, so that a row can hold a NUL and the bytes after it.
    std::string file;
    std::vector<Query> queries;
    // The file's bytes after the flush was tried. Rows whose file must not be flushed repeat their
    // input here.
    std::string flushed;
};

// A line is trimmed first and is a header if it then starts with [ and ends with ], so "[a]b]"
// names the section "a]b" while "[Other] ; limits" is no header. Other lines split at the first
// equals sign, with both halves trimmed: "k = a=b" gives key "k" and value "a=b". A line without
// an equals sign is kept in its section but answers no lookup. Lines starting with a semicolon and
// blank lines are dropped.
const ReadCase kReadCases[] = {
    {"letter case and blanks in names",
     "[ fileLimits ]\n  maxfilesize =  5000  \n",
     {{"FileLimits", "MaxFileSize", true, "5000"}, {"FILELIMITS", "MAXFILESIZE", true, "5000"}},
     "[fileLimits]\r\nmaxfilesize=5000\r\n\r\n"},
    {"duplicate sections read the last",
     "[A]\nx=1\n[a]\nx=2\n",
     {{"A", "x", true, "2"}, {"a", "X", true, "2"}},
     "[A]\r\nx=1\r\n\r\n[a]\r\nx=2\r\n\r\n"},
    {"last duplicate section decides even without the key",
     "[A]\nx=1\n[a]\ny=2\n",
     {{"A", "x", false, ""}, {"A", "y", true, "2"}},
     "[A]\r\nx=1\r\n\r\n[a]\r\ny=2\r\n\r\n"},
    {"duplicate keys read the last",
     "[S]\nx=1\nX=2\n",
     {{"S", "x", true, "2"}},
     "[S]\r\nx=1\r\nX=2\r\n\r\n"},
    {"comment after a header makes a plain line",
     "[FileLimits]\n[Other] ; limits\nMaxFileSize=7\n",
     {{"FileLimits", "MaxFileSize", true, "7"}, {"Other", "MaxFileSize", false, ""}},
     "[FileLimits]\r\n[Other] ; limits\r\nMaxFileSize=7\r\n\r\n"},
    {"comment after the first header ignores its entries, and the file is not flushed",
     "[FileLimits] ; limits\nMaxFileSize=7\n",
     {{"FileLimits", "MaxFileSize", false, ""}},
     "[FileLimits] ; limits\nMaxFileSize=7\n"},
    {"plain line is no entry",
     "[FileLimits]\nMaxFileSize\n",
     {{"FileLimits", "MaxFileSize", false, ""}},
     "[FileLimits]\r\nMaxFileSize\r\n\r\n"},
    {"value keeps inner equals, semicolon and quotes",
     "[S]\nk = a=b ; \"c\" 'd' =\n",
     {{"S", "k", true, "a=b ; \"c\" 'd' ="}},
     "[S]\r\nk=a=b ; \"c\" 'd' =\r\n\r\n"},
    {"empty value",
     "[FileLimits]\nMaxFileSize=\n",
     {{"FileLimits", "MaxFileSize", true, ""}},
     "[FileLimits]\r\nMaxFileSize=\r\n\r\n"},
    {"key only blanks before equals",
     "[S]\n = v\n",
     {{"S", "", true, "v"}},
     "[S]\r\n=v\r\n\r\n"},
    {"NUL ends the file, which a flush then leaves alone",
     "[S]\na=1\0\nb=2\n"s,
     {{"S", "a", true, "1"}, {"S", "b", false, ""}},
     "[S]\na=1\0\nb=2\n"s},
    {"CR-only line ends",
     "[S]\ra=1\rb=2\r",
     {{"S", "a", true, "1"}, {"S", "b", true, "2"}},
     "[S]\r\na=1\r\nb=2\r\n\r\n"},
    {"LF-only line ends without a last one",
     "[S]\na=1\nb=2",
     {{"S", "b", true, "2"}},
     "[S]\r\na=1\r\nb=2\r\n\r\n"},
    {"comments and blank lines only",
     "; one\r\n\r\n   ;two\n\t\n",
     {{"", "", false, ""}},
     ""},
    {"lines before the first header are ignored, and the file not flushed",
     "a=1\nplain\n[S]\nb=2\n",
     {{"S", "a", false, ""}, {"S", "b", true, "2"}},
     "a=1\nplain\n[S]\nb=2\n"},
    {"hash starts no comment",
     "[S]\n#k=1\n",
     {{"S", "#k", true, "1"}},
     "[S]\r\n#k=1\r\n\r\n"},
    {"control bytes and tabs are trimmed",
     "\t[S]\x01\n\x1f k\t=\tv \x7f\x02\n",
     {{"S", "k", true, "v \x7f"}},
     "[S]\r\nk=v \x7f\r\n\r\n"},
    {"high bytes are kept",
     "[S]\nk=\xe9t\xe9 \xa0\n",
     {{"S", "k", true, "\xe9t\xe9 \xa0"}},
     "[S]\r\nk=\xe9t\xe9 \xa0\r\n\r\n"},
    {"empty section name and inner brackets",
     "[]\na=1\n[ [x] ]\nb=2\n[a]b]\nc=3\n",
     {{"", "a", true, "1"}, {"[x]", "b", true, "2"}, {"a]b", "c", true, "3"}},
     "[]\r\na=1\r\n\r\n[[x]]\r\nb=2\r\n\r\n[a]b]\r\nc=3\r\n\r\n"},
    {"inner blanks of names are kept",
     "[File Limits]\nMax Size = 1\n",
     {{"File Limits", "Max Size", true, "1"}, {"FileLimits", "MaxSize", false, ""}},
     "[File Limits]\r\nMax Size=1\r\n\r\n"},
    {"lone bracket is no header, so the file is not flushed",
     "[\n]\n[S]\n",
     {{"S", "x", false, ""}},
     "[\n]\n[S]\n"},
    {"empty sections are kept",
     "[A]\n[B]\n[A]\n",
     {{"A", "x", false, ""}},
     "[A]\r\n\r\n[B]\r\n\r\n[A]\r\n\r\n"},
};

TEST_F(IniFileTest, LoadsLikeTheFileRulesSayAndFlushesTheModel) {
    for (const ReadCase& c : kReadCases) {
        SCOPED_TRACE(c.name);
        // Must come before the constructor, which loads the file; it also replaces what the
        // previous row's flush left.
        WriteBytes(ini_, c.file);
        TIniFileOps ini(ini_);
        for (const Query& q : c.queries) {
            SCOPED_TRACE(std::string("[") + q.section + "] " + q.key);
            EXPECT_EQ(ini.ValueExists(q.section, q.key), q.exists);
            EXPECT_EQ(ini.GetIniData(q.section, q.key, "default"), q.value);
        }
        // An error from the flush is caught so that the bytes are still compared; its message is
        // printed if they differ.
        const Caught err = CatchError([&] { ini.FlushIniFile(); });
        EXPECT_EQ(ReadBytes(ini_), c.flushed) << err.message;
    }
}

// ---------------------------------------------------------------------------
// Writing entries in memory, then flushing.

struct Write {
    const char* section;
    const char* key;
    // The lowest int is spelled -2147483647 - 1 in the rows, because 2147483648 does not fit an
    // int and the minus sign is applied only after the literal has its type.
    int value;
};

struct WriteCase {
    const char* name;
    // Empty means that there is no file at all before the load, not a file of zero bytes.
    std::string file;
    std::vector<Write> writes;
    std::string flushed;
};

// A write looks for its place by the same rule as a lookup: the last section of that name, then
// the last such key in it, ignoring case. That is why a read straight after a write finds the new
// value. With "x=1", "X=2", "y=3" in the section, writing x as 7 replaces the second line whole
// and leaves "x=1", "x=7", "y=3". If nothing matches, the entry goes to the end of the section, or
// a new section to the end of the file.
const WriteCase kWriteCases[] = {
    {"duplicate sections: the last one takes the write",
     "[A]\nx=1\n[a]\nx=2\n",
     {{"A", "X", 5}},
     "[A]\r\nx=1\r\n\r\n[a]\r\nX=5\r\n\r\n"},
    {"duplicate keys: the last line is replaced in the writer's case",
     "[S]\nx=1\nX=2\ny=3\n",
     {{"S", "x", 7}},
     "[S]\r\nx=1\r\nx=7\r\ny=3\r\n\r\n"},
    {"replaced in place, section name kept",
     "[FileLimits]\na=1\nmaxfilesize=9\nb=2\n",
     {{"filelimits", "MaxFileSize", 100000}},
     "[FileLimits]\r\na=1\r\nMaxFileSize=100000\r\nb=2\r\n\r\n"},
    {"plain line stays, the entry is appended",
     "[FileLimits]\nMaxFileSize\n",
     {{"FileLimits", "MaxFileSize", 100000}},
     "[FileLimits]\r\nMaxFileSize\r\nMaxFileSize=100000\r\n\r\n"},
    {"new key goes to the end of its section, not of the file",
     "[A]\nx=1\n[B]\ny=2\n",
     {{"a", "z", 3}},
     "[A]\r\nx=1\r\nz=3\r\n\r\n[B]\r\ny=2\r\n\r\n"},
    {"new section is appended in the caller's case",
     "[A]\nx=1\n",
     {{"fileLIMITS", "MaxFileSize", 1}},
     "[A]\r\nx=1\r\n\r\n[fileLIMITS]\r\nMaxFileSize=1\r\n\r\n"},
    {"negative numbers and the extremes",
     "",
     {{"S", "a", -5}, {"S", "b", -2147483647 - 1}, {"S", "c", 2147483647}, {"S", "d", 0}},
     "[S]\r\na=-5\r\nb=-2147483648\r\nc=2147483647\r\nd=0\r\n\r\n"},
    {"a second write replaces the first",
     "",
     {{"S", "k", 1}, {"s", "K", 2}},
     "[S]\r\nK=2\r\n\r\n"},
    {"names are stored untrimmed",
     "",
     {{" S ", " k ", 1}},
     "[ S ]\r\n k =1\r\n\r\n"},
    {"header with a comment: write goes to the earlier section",
     "[FileLimits]\n[Other] ; limits\nMaxFileSize=7\n",
     {{"Other", "MaxFileSize", 8}},
     "[FileLimits]\r\n[Other] ; limits\r\nMaxFileSize=7\r\n\r\n[Other]\r\nMaxFileSize=8\r\n\r\n"},
};

TEST_F(IniFileTest, WritesChangeMemoryAndTheFlushWritesThem) {
    for (const WriteCase& c : kWriteCases) {
        SCOPED_TRACE(c.name);
        // The previous row's file would otherwise be loaded by rows that start without one.
        // Removing a file that does not exist is no error, so the first row passes here too.
        fs::remove(ini_);
        if (!c.file.empty()) WriteBytes(ini_, c.file);
        TIniFileOps ini(ini_);
        for (const Write& w : c.writes) {
            ini.SetIniData(w.section, w.key, w.value);
            // A read after a write sees it before any flush.
            EXPECT_TRUE(ini.ValueExists(w.section, w.key));
            EXPECT_EQ(ini.GetIniData(w.section, w.key, ""), IntToStr(w.value));
        }
        const Caught err = CatchError([&] { ini.FlushIniFile(); });
        EXPECT_EQ(ReadBytes(ini_), c.flushed) << err.message;
    }
}

// A missing section, a missing key and a plain line give the same answer as an entry with an empty
// value. A caller that must tell them apart has to ask ValueExists, as RunJobCalls does.
TEST_F(IniFileTest, GetIniDataNeverReturnsItsDefault) {
    WriteBytes(ini_, "[S]\nk=v\nplain\n");
    TIniFileOps ini(ini_);
    EXPECT_EQ(ini.GetIniData("S", "k", "dflt"), "v");
    EXPECT_EQ(ini.GetIniData("S", "missing", "dflt"), "");
    EXPECT_EQ(ini.GetIniData("S", "plain", "dflt"), "");
    EXPECT_EQ(ini.GetIniData("Missing", "k", "dflt"), "");
}

// ---------------------------------------------------------------------------
// The file on disk changes only at a flush.

TEST_F(IniFileTest, FreeingWithoutFlushLeavesTheFileByteIdentical) {
    // The s suffix keeps the NUL and the bytes behind it; a plain literal turned into a string
    // would stop at the NUL.
    const std::string original = "; note\n[A]\r\n  x = 1 \rplain\n\n[a]\nx=2\0tail"s;
    WriteBytes(ini_, original);
    {
        TIniFileOps ini(ini_);
        ini.SetIniData("A", "x", 9);
        ini.SetIniData("New", "y", 1);
        // The write named "A" but went to the last matching section, [a], where it replaced the 2.
        // This lookup in other letter case reaches the same line.
        EXPECT_EQ(ini.GetIniData("a", "X", ""), "9");
    }
    EXPECT_EQ(ReadBytes(ini_), original);
    EXPECT_EQ(Listing(), std::set<std::string>{"Quillob.ini"});
}

TEST_F(IniFileTest, FlushKeepsTheModelAndMayBeRepeated) {
    TIniFileOps ini(ini_);
    ini.SetIniData("S", "a", 1);
    ini.FlushIniFile();
    EXPECT_EQ(ReadBytes(ini_), "[S]\r\na=1\r\n\r\n");
    EXPECT_EQ(ini.GetIniData("S", "a", ""), "1");

    ini.SetIniData("S", "b", 2);
    ini.FlushIniFile();
    // A flush writes the whole model over the file instead of appending, so a second one with
    // nothing changed must give the same bytes, with no doubled entries or blank lines.
    ini.FlushIniFile();
    EXPECT_EQ(ReadBytes(ini_), "[S]\r\na=1\r\nb=2\r\n\r\n");
    EXPECT_EQ(Listing(), std::set<std::string>{"Quillob.ini"});
}

// The file is read once; a flush writes the model over whatever another
// program put there meanwhile.
TEST_F(IniFileTest, LaterChangesByOthersAreNotSeenAndGetOverwritten) {
    WriteBytes(ini_, "[A]\nx=1\n");
    TIniFileOps ini(ini_);
    // The order matters: written before the constructor ran, these bytes would have been loaded as
    // the settings.
    WriteBytes(ini_, "[B]\ny=2\n");
    EXPECT_EQ(ini.GetIniData("B", "y", ""), "");
    EXPECT_EQ(ini.GetIniData("A", "x", ""), "1");
    ini.FlushIniFile();
    EXPECT_EQ(ReadBytes(ini_), "[A]\r\nx=1\r\n\r\n");
}

// ---------------------------------------------------------------------------
// Files that cannot be read or written.

TEST_F(IniFileTest, DirectoryCountsAsNoFileButCannotBeFlushed) {
    ASSERT_TRUE(fs::create_directory(ini_));
    // A pointer, because the object is built inside the lambda and has to live on after it.
    std::unique_ptr<TIniFileOps> ini;
    // An empty class name means that nothing was thrown. This is an ASSERT because the lines below
    // dereference the pointer.
    ASSERT_EQ(CatchError([&] { ini = std::make_unique<TIniFileOps>(ini_); }).klass, "");
    EXPECT_FALSE(ini->ValueExists("FileLimits", "MaxFileSize"));
    ini->SetIniData("FileLimits", "MaxFileSize", 100000);
    Caught err = CatchError([&] { ini->FlushIniFile(); });
    EXPECT_EQ(err.klass, "EFCreateError");
    EXPECT_EQ(err.message,
              "Cannot create file \"" + ini_ + "\". " + SysErrorMessage(oscode::kFolderReplaced));
    EXPECT_TRUE(fs::is_directory(ini_));
    // The failed flush has not cost the object its model: the value written before it can still be
    // read.
    EXPECT_EQ(ini->GetIniData("FileLimits", "MaxFileSize", ""), "100000");
}

TEST_F(IniFileTest, FlushIntoMissingFolderNamesTheFullPath) {
    // The current directory belongs to the whole process, so it is saved here and put back before
    // the results are checked; tests that run later would otherwise start in the scratch folder.
    const fs::path old = fs::current_path();
    fs::current_path(dir_);
    // Read back from the system instead of using dir_, since the system may spell the same folder
    // differently, and the message is expected to carry its spelling.
    const std::string here = fs::current_path().string();
    Caught err = CatchError([] {
        TIniFileOps ini("nofolder/Quillob.ini");
        ini.SetIniData("S", "k", 1);
        ini.FlushIniFile();
    });
    fs::current_path(old);
    EXPECT_EQ(err.klass, "EFCreateError");
    EXPECT_EQ(err.message, "Cannot create file \"" + here + kDelimiter + Native("nofolder/Quillob.ini") +
                               "\". " + SysErrorMessage(oscode::kNoFolder));
}

// ---------------------------------------------------------------------------
// Large files load whole; no timing is asserted.

TEST_F(IniFileTest, FiveMegabyteLineLoads) {
    const std::string big(5 * 1024 * 1024, 'v');
    WriteBytes(ini_, "[S]\nk = " + big + " \nafter=1\n");
    TIniFileOps ini(ini_);
    // A failed EXPECT_EQ would print both strings of five megabytes; comparing to a bool keeps the
    // report short.
    EXPECT_TRUE(SameBytes(ini.GetIniData("S", "k", ""), big));
    // Shows that reading went on correctly past the end of the long line.
    EXPECT_EQ(ini.GetIniData("S", "after", ""), "1");
    ini.FlushIniFile();
    EXPECT_TRUE(SameBytes(ReadBytes(ini_), "[S]\r\nk=" + big + "\r\nafter=1\r\n\r\n"));
}

TEST_F(IniFileTest, TwoHundredThousandSectionsLoad) {
    const int kSections = 200000;
    std::string file, flushed;
    // Builds the input and the expected output side by side; for i = 7 they gain "[S7]" and "k=7",
    // with LF ends in the one and CR LF ends plus a closing blank line in the other.
    for (int i = 0; i < kSections; ++i) {
        const std::string n = std::to_string(i);
        file += "[S" + n + "]\nk=" + n + "\n";
        flushed += "[S" + n + "]\r\nk=" + n + "\r\n\r\n";
    }
    WriteBytes(ini_, file);
    TIniFileOps ini(ini_);
    EXPECT_EQ(ini.GetIniData("S0", "k", ""), "0");
    // The last section, number kSections - 1, asked for in the other letter case.
    EXPECT_EQ(ini.GetIniData("s199999", "K", ""), "199999");
    EXPECT_FALSE(ini.ValueExists("FileLimits", "MaxFileSize"));
    ini.FlushIniFile();
    EXPECT_TRUE(SameBytes(ReadBytes(ini_), flushed));
}

}  // namespace
