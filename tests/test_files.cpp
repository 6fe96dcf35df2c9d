// File-system services: whole reads, atomic whole writes, paths.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "ByteBuffer.h"
#include "Files.h"
#include "OsErrors.h"
#include "backend/Files.h"
#include "support/caught.h"
#include "support/files.h"
#include "support/os_codes.h"
#include "support/scratch.h"

using namespace std::string_literals;
namespace fs = std::filesystem;

namespace {

using namespace support;

bool IsLink(const std::string& path) { return fs::is_symlink(fs::symlink_status(path)); }

// Rows and tests that make symbolic links run where the system has them.
bool HaveLinks() { return sys::Capabilities().SymbolicLinks; }

// The root of the current directory's file system: "/", or "C:\\".
std::string RootFolder() { return fs::current_path().root_path().string(); }

std::string AllByteValues() {
    std::string s;
    for (int b = 0; b < 256; ++b) s += static_cast<char>(b);
    return s;
}

class FileSysTest : public ScratchTest {
protected:
    FileSysTest() : ScratchTest("quillob-fs") {}
};

// ---------------------------------------------------------------------------
// WriteWholeFile: content

TEST_F(FileSysTest, WriteStoresExactlyTheBytes) {
    struct Case {
        const char* name;
        std::string old;  // "" with oldExists false: no file before
        bool oldExists;
        std::string data;
    } cases[] = {
        {"new file, every byte value", "", false, AllByteValues()},
        {"new empty file", "", false, ""},
        {"longer old file leaves no tail", std::string(5000, 'z'), true, "short"},
        {"emptied", "old", true, ""},
        {"larger than one write chunk", "old", true, std::string(3 * 1024 * 1024 + 7, '\xff')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string f = Path("t.txt");
        fs::remove(f);
        if (c.oldExists) WriteBytes(f, c.old);
        WriteWholeFile(f, c.data);
        EXPECT_TRUE(fs::is_regular_file(f));
        EXPECT_TRUE(SameBytes(ReadBytes(f), c.data));
        EXPECT_EQ(Listing(dir_), std::set<std::string>{"t.txt"});
    }
}

TEST_F(FileSysTest, RelativeNameWritesIntoTheCurrentDirectory) {
    CwdGuard cwd(dir_);
    WriteWholeFile("rel.txt", "a");
    EXPECT_EQ(ReadBytes(Path("rel.txt")), "a");
    EXPECT_EQ(Listing(dir_), (std::set<std::string>{"rel.txt"}));
}

TEST_F(FileSysTest, RelativeLinkNameWritesThroughInTheCurrentDirectory) {
    if (!HaveLinks()) GTEST_SKIP() << "no symbolic links here";
    CwdGuard cwd(dir_);
    WriteWholeFile("rel.txt", "a");
    fs::create_symlink("rel.txt", "ln");
    WriteWholeFile("ln", "b");
    EXPECT_EQ(ReadBytes(Path("rel.txt")), "b");
    EXPECT_TRUE(IsLink(Path("ln")));
    EXPECT_EQ(Listing(dir_), (std::set<std::string>{"rel.txt", "ln"}));
}

// ---------------------------------------------------------------------------
// WriteWholeFile: symbolic links are written through and stay links

struct LinkCase {
    const char* name;
    std::vector<std::pair<std::string, std::string>> links;  // path, target ("@/" = case root)
    std::string writeVia;
    std::string real;
    bool realExists;
};

const LinkCase kLinkCases[] = {
    {"absolute link", {{"link", "@/real.txt"}}, "link", "real.txt", true},
    {"relative link, same folder", {{"link", "real.txt"}}, "link", "real.txt", true},
    {"relative link from a subfolder", {{"sub/link", "../real.txt"}}, "sub/link", "real.txt", true},
    {"relative link into a subfolder", {{"link", "sub/real.txt"}}, "link", "sub/real.txt", true},
    {"chain of links", {{"l1", "real.txt"}, {"sub/l2", "../l1"}}, "sub/l2", "real.txt", true},
    {"dangling link creates its target", {{"link", "new.txt"}}, "link", "new.txt", false},
};

TEST_F(FileSysTest, SymbolicLinkTargetIsWrittenAndTheLinkStays) {
    if (!HaveLinks()) GTEST_SKIP() << "no symbolic links here";
    const bool modes = sys::Capabilities().PermissionBits;
    const std::string root = Path("case");
    for (const LinkCase& c : kLinkCases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(root);
        fs::create_directories(root + "/sub");
        const std::string real = root + "/" + c.real;
        if (c.realExists) {
            WriteBytes(real, "old");
            if (modes) fs::permissions(real, fs::perms(0640));
        }
        std::vector<std::pair<std::string, std::string>> links;
        for (const auto& [path, target] : c.links) {
            std::string t = target.rfind("@/", 0) == 0 ? root + target.substr(1) : target;
            fs::create_symlink(t, root + "/" + path);
            links.emplace_back(root + "/" + path, t);
        }
        const std::set<std::string> top = Listing(root), sub = Listing(root + "/sub");

        WriteWholeFile(root + "/" + c.writeVia, "new");

        EXPECT_EQ(ReadBytes(real), "new");
        EXPECT_FALSE(IsLink(real));
        if (c.realExists && modes) {
            EXPECT_EQ(fs::status(real).permissions() & fs::perms::mask, fs::perms(0640));
        }
        for (const auto& [path, target] : links) {
            EXPECT_TRUE(IsLink(path)) << path;
            EXPECT_EQ(fs::read_symlink(path).string(), target) << path;
        }
        std::set<std::string> expectTop = top, expectSub = sub;
        (ExtractFilePath(c.real).empty() ? expectTop : expectSub).insert(ExtractFileName(c.real));
        EXPECT_EQ(Listing(root), expectTop);
        EXPECT_EQ(Listing(root + "/sub"), expectSub);
    }
}

// A loop of links has no real file to write; the links must survive.
TEST_F(FileSysTest, LinkLoopIsRefusedAndLeftAlone) {
    if (!HaveLinks()) GTEST_SKIP() << "no symbolic links here";
    fs::create_symlink("b", Path("a"));
    fs::create_symlink("a", Path("b"));
    Caught err = CatchError([&] { WriteWholeFile(Path("a"), "x"); });
    EXPECT_EQ(err.klass, "EFCreateError");
    const std::string prefix = "Cannot create file \"" + Path("a") + "\". ";
    EXPECT_EQ(err.message.substr(0, prefix.size()), prefix);
    EXPECT_TRUE(IsLink(Path("a")));
    EXPECT_TRUE(IsLink(Path("b")));
    EXPECT_EQ(Listing(dir_), (std::set<std::string>{"a", "b"}));
}

// ---------------------------------------------------------------------------
// The words of a failure: the OS's text for its code, and none at all where
// there is no code (the OS's text for 0 reads "Success", or "The operation
// completed successfully", on a line that reports a failure).

TEST(FailureWords, NoCodeGivesNoReason) {
    const std::string name = ExpandFileName("in.txt");
    const struct {
        const char* name;
        void (*raise)(const AnsiString&, int);
        const char* klass;
        std::string head;  // the message up to its reason
    } rows[] = {
        {"open", RaiseOpenError, "EFOpenError", "Cannot open file \"" + name + "\""},
        {"read", RaiseReadError, "EReadError", "Cannot read file \"" + name + "\""},
        {"create", RaiseCreateError, "EFCreateError", "Cannot create file \"" + name + "\""},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        const Caught none = CatchError([&] { r.raise("in.txt", 0); });
        EXPECT_EQ(none.klass, r.klass);
        EXPECT_EQ(none.message, r.head);
        const Caught some = CatchError([&] { r.raise("in.txt", oscode::kNoFolder); });
        EXPECT_EQ(some.message, r.head + ". " + SysErrorMessage(oscode::kNoFolder));
    }
    try {
        RaiseWriteError("in.txt", 0);
    } catch (const EWriteError& e) {
        EXPECT_EQ(e.FileName(), name);
        EXPECT_EQ(e.Reason(), "");
    }
    try {
        RaiseWriteError("in.txt", oscode::kNoFolder);
    } catch (const EWriteError& e) {
        EXPECT_EQ(e.Reason(), SysErrorMessage(oscode::kNoFolder));
    }
}

// ---------------------------------------------------------------------------
// WriteWholeFile: failures keep the old file and leave no temporary behind

TEST_F(FileSysTest, UncreatableTargetsRaiseCreateError) {
    ASSERT_TRUE(fs::create_directory(Path("d")));
    std::set<std::string> all = {"d", "plain"};
    if (HaveLinks()) {
        fs::create_directory_symlink("d", Path("dl"));
        all.insert("dl");
    }
    WriteBytes(Path("plain"), "old");
    struct Case {
        const char* name;
        std::string target;
        int code;  // the OS's, whose words end the message
        bool link = false;
    } cases[] = {
        {"a directory", Path("d"), oscode::kFolderReplaced},
        {"a link to a directory", Path("dl"), oscode::kFolderReplaced, true},
        {"missing folder", Path("nofolder/f"), oscode::kNoFolder},
        {"a file used as folder", Path("plain/f"), oscode::kNotAFolder},
        {"empty name", "", 0},
    };
    for (const Case& c : cases) {
        if (c.link && !HaveLinks()) continue;
        SCOPED_TRACE(c.name);
        Caught err = CatchError([&] { WriteWholeFile(c.target, "new"); });
        EXPECT_EQ(err.klass, "EFCreateError");
        if (!c.target.empty()) {
            EXPECT_EQ(err.message,
                      "Cannot create file \"" + c.target + "\". " + SysErrorMessage(c.code));
        }
        EXPECT_TRUE(fs::is_directory(Path("d")));
        EXPECT_TRUE(fs::is_empty(Path("d")));
        EXPECT_TRUE(!HaveLinks() || IsLink(Path("dl")));
        EXPECT_EQ(ReadBytes(Path("plain")), "old");
        EXPECT_EQ(Listing(dir_), all);
    }
}

// The reasons the messages quote are the system's own words, trimmed.
TEST(SysErrorMessage, IsTheSystemsTextTrimmed) {
    for (int code : {oscode::kNoFile, oscode::kNoFolder, oscode::kNotAFolder,
                     oscode::kFolderOpened, oscode::kFolderReplaced}) {
        SCOPED_TRACE(code);
        const std::string text = SysErrorMessage(code);
        ASSERT_FALSE(text.empty());
        EXPECT_EQ(text, TrimOsText(sys::ErrorText(code)));
        EXPECT_NE(text.back(), '.');
        EXPECT_GT(static_cast<unsigned char>(text.back()), 32);
    }
}

// ---------------------------------------------------------------------------
// ReadWholeFile

TEST_F(FileSysTest, ReadReturnsExactlyTheBytes) {
    struct Case {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"empty file", ""},
        {"every byte value", AllByteValues()},
        {"several megabytes", std::string(3 * 1024 * 1024 + 1, '\0') + "end"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteBytes(Path("r.bin"), c.bytes);
        ByteBuffer buf = ReadWholeFile(Path("r.bin"));
        EXPECT_EQ(buf.Size(), c.bytes.size());
        EXPECT_TRUE(SameBytes(std::string(buf.View()), c.bytes));
    }
}

// Growing keeps the bytes whichever storage each size takes: the heap below
// 4 MiB, pages of its own from the backend above.
TEST(ByteBufferTest, GrowingKeepsTheBytesAcrossTheLargeBlockSize) {
    constexpr std::size_t kLarge = std::size_t(4) << 20;
    ByteBuffer b(3);
    std::memcpy(b.Data(), "abc", 3);
    for (std::size_t size : {kLarge - 1, kLarge, kLarge + 1, 3 * kLarge, std::size_t(2)}) {
        SCOPED_TRACE(size);
        const std::size_t kept = std::min(b.Size(), size);
        b.Resize(size);
        ASSERT_EQ(b.Size(), size);
        EXPECT_EQ(std::string(b.View().substr(0, std::min<std::size_t>(kept, 3))),
                  std::string("abc").substr(0, std::min<std::size_t>(kept, 3)));
        b.Data()[size - 1] = 'z';  // every byte is the buffer's own
        EXPECT_EQ(b.Data()[size - 1], 'z');
    }
    ByteBuffer moved(std::move(b));
    EXPECT_EQ(std::string(moved.View()), "az");
}

// Files are read straight into these blocks, and some processors copy into
// a block a few bytes past a page three times slower (ByteBuffer.h): every
// block starts on a page, whichever storage its size takes and however it
// got there. A heap block that fails this row set is that very regression.
TEST(ByteBufferTest, EveryBlockStartsOnAPage) {
    constexpr std::size_t kLarge = std::size_t(4) << 20;
    auto offPage = [](const ByteBuffer& b) { return reinterpret_cast<std::uintptr_t>(b.Data()) % kIoAlignment; };
    struct Case {
        const char* name;
        std::size_t first, then;  // sizes in turn; then 0: no second size
    } cases[] = {
        {"one byte", 1, 0},
        {"an odd small size", 15, 0},
        {"just under a page", kIoAlignment - 1, 0},
        {"the job's read piece (256 KiB)", std::size_t(256) << 10, 0},
        {"the largest heap block", kLarge - 1, 0},
        {"the smallest mapped block", kLarge, 0},
        {"grown on the heap", 3, 100001},
        {"grown from the heap into pages", 100, kLarge + 5},
        {"shrunk: the storage kept", kLarge + 5, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ByteBuffer b(c.first);
        EXPECT_EQ(offPage(b), 0u);
        if (c.then) {
            b.Resize(c.then);
            EXPECT_EQ(offPage(b), 0u);
        }
        ByteBuffer moved(std::move(b));
        EXPECT_EQ(offPage(moved), 0u);
    }
}

// ---------------------------------------------------------------------------
// FileExists and ExpandFileName

// What counts as a file is sys::ProbeFile's, row by row in the conformance
// suite (tests/contract); FileExists is that test.
TEST_F(FileSysTest, FileExistsMeansAnythingButADirectory) {
    WriteBytes(Path("file"), "");
    ASSERT_TRUE(fs::create_directory(Path("dir")));
    struct Case {
        const char* name;
        std::string path;
        bool exists;
    } cases[] = {
        {"empty file", Path("file"), true},
        {"directory", Path("dir"), false},
        {"missing", Path("missing"), false},
        {"empty name", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FileExists(c.path), c.exists);
    }
}

// Names are spelled with "/" as a user may type them on either system; the
// result is spelled as the system spells it.
TEST_F(FileSysTest, ExpandFileNamePrefixesTheCurrentDirectory) {
    ASSERT_TRUE(fs::create_directory(Path("real")));
    if (HaveLinks()) fs::create_directory_symlink("real", Path("ln"));
    CwdGuard cwd(dir_);
    const std::string here = fs::current_path().string() + kDelimiter;
    const std::string root = RootFolder();
    struct Case {
        const char* name;
        std::string in, out;
        bool link = false;
    } cases[] = {
        {"absolute stays", root + Native("a/b.txt"), root + Native("a/b.txt")},
        {"root stays", root, root},
        {"bare name", "x.txt", here + "x.txt"},
        {"relative path", "sub/x.txt", here + Native("sub/x.txt")},
        {"links are not resolved", "ln/x", here + Native("ln/x"), true},
        {"missing parts are fine", "no/such/x", here + Native("no/such/x")},
        // POSIX: part of the name; Windows: the delimiter itself.
        {"backslash stays as written", "a\\b", here + "a\\b"},
    };
    for (const Case& c : cases) {
        if (c.link && !HaveLinks()) continue;
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ExpandFileName(c.in), c.out);
    }
}

TEST(ExpandFileName, AtTheRootNoDelimiterIsDoubled) {
    const std::string root = RootFolder();
    CwdGuard cwd(root);
    EXPECT_EQ(ExpandFileName("x.txt"), root + "x.txt");
}

}  // namespace
