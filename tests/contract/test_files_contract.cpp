// The file primitives of backend/Files.h, as a backend must keep them.
// Written against the contract alone: every backend runs these rows, and a
// row that needs what only some systems have asks sys::Capabilities().
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#ifndef _WIN32
#include <cerrno>
#endif

#include "backend/Files.h"
#include "backend/Process.h"
#include "backend/Text.h"
#include "contract_util.h"
#include "support/files.h"
#include "support/ordinary_user.h"
#include "support/scratch.h"

namespace {

namespace fs = std::filesystem;
using support::Listing;
using support::ReadBytes;
using support::SameBytes;
using support::WriteBytes;

class FilesContract : public support::ScratchTest {
protected:
    FilesContract() : ScratchTest("quillob-contract") {}
    void TearDown() override {
        sys::BeforeReplacing = nullptr;
        sys::BeforeOpening = nullptr;
        sys::OnFlush = nullptr;
        sys::OnSystemCall = nullptr;
        ScratchTest::TearDown();
    }
};

// --- a writer killed before its rename --------------------------------------------

// This program, run again with this variable naming a target, writes that
// target and dies as a kill would (no clean-up of any kind) once its
// temporary is filled: what a run killed mid-write leaves behind.
constexpr const char* kDieWritingVar = "QUILLOB_CONTRACT_DIE_WRITING";

class DyingWriter : public ::testing::Environment {
public:
    void SetUp() override {
        const char* target = std::getenv(kDieWritingVar);
        if (!target) return;
        sys::BeforeReplacing = [](const std::string&) { std::_Exit(0); };
        sys::ReplaceWholeFile(target, std::string(100000, 'k'));
        std::_Exit(1);  // never got as far as the rename
    }
};
::testing::Environment* const kDyingWriter = ::testing::AddGlobalTestEnvironment(new DyingWriter);

// Runs a writer of `target` that dies before its rename; true when it died there.
bool KillAWriterOf(const std::string& target) { return contract::RunThisProgramWith(kDieWritingVar, target); }

bool HaveLinks() { return sys::Capabilities().SymbolicLinks; }
bool HaveModes() { return sys::Capabilities().PermissionBits; }
using contract::kLacks;

std::string AllByteValues() {
    std::string all;
    for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
    return all;
}

// The failure a name gives when opened for reading, as a kind.
sys::ErrorKind OpenKind(const std::string& name) {
    sys::FileHandle f = sys::kNoFile;
    std::uint64_t size = 0;
    const sys::OsError e = sys::OpenForRead(name, &f, &size);
    if (e == 0) sys::CloseFile(f);
    return e == 0 ? sys::ErrorKind::Other : sys::KindOf(e);
}

// Everything ReadSome gives, in pieces of `piece` bytes.
std::string ReadAll(const std::string& name, std::size_t piece, std::uint64_t* size) {
    sys::FileHandle f = sys::kNoFile;
    EXPECT_EQ(sys::OpenForRead(name, &f, size), 0);
    std::string all;
    std::string buf(piece, '\0');
    for (;;) {
        std::size_t got = 0;
        EXPECT_EQ(sys::ReadSome(f, buf.data(), buf.size(), &got), 0);
        if (got == 0 || got > piece) break;
        all.append(buf.data(), got);
    }
    sys::CloseFile(f);
    return all;
}

TEST_F(FilesContract, ReadsEveryByteInAnyPieceSize) {
    std::string bytes;
    for (int i = 0; i < 70000; ++i) bytes += static_cast<char>(i * 7);
    WriteBytes(Path("in.bin"), bytes);
    for (std::size_t piece : {1, 7, 4096, 65536, 1 << 20}) {
        SCOPED_TRACE(piece);
        std::uint64_t size = 0;
        EXPECT_TRUE(SameBytes(ReadAll(Path("in.bin"), piece, &size), bytes));
        EXPECT_EQ(size, bytes.size());
    }
}

// An empty file ends at its first read: but only once the file is shown
// to be opened and read at all, beside one of a byte and one missing.
TEST_F(FilesContract, EmptyFileEndsAtTheFirstRead) {
    WriteBytes(Path("one.txt"), "1");
    WriteBytes(Path("empty.txt"), "");
    std::uint64_t size = 99;
    ASSERT_EQ(ReadAll(Path("one.txt"), 16, &size), "1") << "a file of one byte was not read";
    ASSERT_EQ(size, 1u);
    ASSERT_EQ(OpenKind(Path("none.txt")), sys::ErrorKind::NotFound) << "a missing file opened";
    size = 99;
    EXPECT_EQ(ReadAll(Path("empty.txt"), 16, &size), "");
    EXPECT_EQ(size, 0u);
}

TEST_F(FilesContract, IsFileMeansAnythingButAFolder) {
    WriteBytes(Path("file"), "x");
    WriteBytes(Path("empty"), "");
    fs::create_directory(Path("folder"));
    if (HaveLinks()) {
        fs::create_symlink("file", Path("to file"));
        fs::create_directory_symlink("folder", Path("to folder"));
        fs::create_symlink("none", Path("dangling"));
    }
    struct Row {
        const char* name;
        std::string path;
        bool file;
        bool link = false;
    } rows[] = {
        {"a file", Path("file"), true},
        {"an empty file", Path("empty"), true},
        {"a folder", Path("folder"), false},
        {"a folder with a delimiter at the end", Path("folder/"), false},
        {"missing", Path("none"), false},
        {"below a file", Path("file/x"), false},
        {"empty name", "", false},
        {"a link to a file", Path("to file"), true, true},
        {"a link to a folder", Path("to folder"), false, true},
        {"a dangling link", Path("dangling"), false, true},
    };
    for (const Row& r : rows) {
        if (r.link && !HaveLinks()) continue;
        SCOPED_TRACE(r.name);
        bool folder = true;
        const sys::OsError e = sys::ProbeFile(r.path, &folder);
        EXPECT_EQ(e == 0 && !folder, r.file) << sys::ErrorText(e);
        // Nothing here is one the system cannot tell about.
        if (e != 0) {
            EXPECT_EQ(sys::KindOf(e), sys::ErrorKind::NotFound) << sys::ErrorText(e);
        }
    }
}

TEST_F(FilesContract, OpeningForReadFailsByKind) {
    fs::create_directory(Path("folder"));
    struct Row {
        const char* name;
        std::string path;
        sys::ErrorKind kind;
    } rows[] = {
        {"missing file", Path("none.txt"), sys::ErrorKind::NotFound},
        {"missing folder on the way", Path("none/x.txt"), sys::ErrorKind::NotFound},
        {"empty name", "", sys::ErrorKind::NotFound},
        {"a folder", Path("folder"), sys::ErrorKind::IsDirectory},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(OpenKind(r.path), r.kind);
    }
}

// A device or a FIFO is never opened or replaced, and stays what it was:
// NotRegularFile both ways, reached by its name or through a link.
TEST_F(FilesContract, DeviceOrFifoIsRefusedByKind) {
    if (!HaveModes()) GTEST_SKIP() << kLacks << "POSIX file model (FIFOs in folders)";
    ASSERT_TRUE(support::MakeFifo(Path("pipe")));
    std::vector<std::string> names = {Path("pipe")};
    if (HaveLinks()) {
        fs::create_symlink("pipe", Path("to pipe"));
        names.push_back(Path("to pipe"));
    }
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        EXPECT_EQ(OpenKind(name), sys::ErrorKind::NotRegularFile);
        const sys::ReplaceResult result = sys::ReplaceWholeFile(name, "new");
        EXPECT_EQ(result.stage, sys::ReplaceStage::Create);
        EXPECT_EQ(sys::KindOf(result.code), sys::ErrorKind::NotRegularFile) << sys::ErrorText(result.code);
        EXPECT_TRUE(fs::is_fifo(fs::symlink_status(Path("pipe"))));
    }
    EXPECT_EQ(Listing(dir_).size(), names.size()) << support::Joined(Listing(dir_));
}

// "Not there" and "cannot tell" are different answers: only the first may
// make the core take a file for missing (and write a new one over it).
TEST_F(FilesContract, ProbeTellsMissingFromCannotTell) {
    WriteBytes(Path("file.txt"), "x");
    fs::create_directory(Path("folder"));
    enum Answer { File, Folder, Missing, CannotTell };
    struct Row {
        const char* name;
        std::string path;
        Answer answer;
    } rows[] = {
        {"a file", Path("file.txt"), File},
        {"a folder", Path("folder"), Folder},
        {"missing file", Path("none.txt"), Missing},
        {"missing folder on the way", Path("none/x.txt"), Missing},
        {"a file where a folder should be", Path("file.txt/x.txt"), Missing},
        {"empty name", "", Missing},
        {"one name longer than any system keeps", Path(std::string(300, 'a')), CannotTell},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        bool isDirectory = r.answer != Folder;
        const sys::OsError e = sys::ProbeFile(r.path, &isDirectory);
        switch (r.answer) {
        case File:
        case Folder:
            EXPECT_EQ(e, 0) << sys::ErrorText(e);
            EXPECT_EQ(isDirectory, r.answer == Folder);
            break;
        case Missing: EXPECT_EQ(sys::KindOf(e), sys::ErrorKind::NotFound) << sys::ErrorText(e); break;
        case CannotTell:
            EXPECT_NE(e, 0);
            EXPECT_NE(sys::KindOf(e), sys::ErrorKind::NotFound) << sys::ErrorText(e);
            break;
        }
    }
}

// A folder chain far past 260 characters, each name well below the limit
// of one name: every file primitive takes the whole path.
TEST_F(FilesContract, NamesOfAnyLength) {
    std::string deep = dir_;
    for (int i = 0; i < 4; ++i) {
        deep += "/" + std::string(90, static_cast<char>('a' + i));
        support::MakeFolder(deep);
    }
    const std::string file = deep + "/in.txt";
    ASSERT_GT(file.size(), 300u);

    ASSERT_EQ(sys::ReplaceWholeFile(file, "long\r\n").stage, sys::ReplaceStage::Done);
    bool isDirectory = true;
    EXPECT_EQ(sys::ProbeFile(file, &isDirectory), 0);
    EXPECT_FALSE(isDirectory);
    std::uint64_t size = 0;
    EXPECT_EQ(ReadAll(file, 4096, &size), "long\r\n");
    EXPECT_EQ(size, 6u);
    std::string full;
    ASSERT_EQ(sys::AbsolutePath(file, &full), 0);
    EXPECT_TRUE(fs::path(full).is_absolute()) << full;
    EXPECT_EQ(fs::path(full).filename(), "in.txt");
    ASSERT_EQ(sys::ReplaceWholeFile(file, "again").stage, sys::ReplaceStage::Done);
    EXPECT_EQ(ReadAll(file, 4096, &size), "again");
    EXPECT_EQ(sys::KindOf(sys::ProbeFile(deep + "/none.txt", &isDirectory)), sys::ErrorKind::NotFound);
}

// A name the system hands over as text (an executable's path, a settings
// value) comes back as bytes that name the same file, whatever characters
// it has: the code page's own, or a short name where it lacks one.
TEST_F(FilesContract, NameFromTextNamesTheSameFile) {
    struct Row {
        const char* name;
        std::u16string folder;
    } rows[] = {
        {"ASCII", u"plain"},
        {"Latin", u"Donn\u00e9es"},
        {"Polish and Cyrillic", u"\u0141ukasz \u0414\u043c\u0438\u0442\u0440\u0438\u0439"},
        {"Japanese, a second byte 5C in code page 932", u"\u8868\u30c7\u30fc\u30bf"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const fs::path folder = fs::path(dir_) / fs::path(r.folder);
        fs::create_directory(folder);
        WriteBytes(folder / "in.txt", "found");
        const std::u16string text = (folder / "in.txt").u16string();

        std::string bytes;
        ASSERT_EQ(sys::NameFromText(text, &bytes), 0) << bytes;
        bool isDirectory = true;
        EXPECT_EQ(sys::ProbeFile(bytes, &isDirectory), 0) << bytes;
        std::uint64_t size = 0;
        EXPECT_EQ(ReadAll(bytes, 4096, &size), "found") << bytes;
    }
    std::string bytes;
    EXPECT_EQ(sys::NameFromText(u"plain/x.txt", &bytes), 0);
    EXPECT_EQ(bytes, "plain/x.txt");
    EXPECT_EQ(sys::NameFromText(u"", &bytes), 0);
    EXPECT_EQ(bytes, "");
}

// Where the code page lacks a character of a name that does not exist,
// there is no short name to give: the answer says so, and the bytes show
// "?" for that character, for messages only.
TEST_F(FilesContract, NameFromTextOfAMissingNameOutsideTheCodePage) {
    const std::u16string missing = u"\u0141none";
    std::string bytes;
    if (sys::EncodeSystemText(missing, &bytes) == missing.size()) GTEST_SKIP() << "the code page has it";
    const std::u16string text = fs::path(dir_).u16string() + u"/" + missing + u"/x.txt";
    EXPECT_NE(sys::NameFromText(text, &bytes), 0);
    EXPECT_NE(bytes.find("/?none/x.txt"), std::string::npos) << bytes;
}

TEST_F(FilesContract, ErrorTextHasTheSystemsWords) {
    sys::FileHandle f = sys::kNoFile;
    std::uint64_t size = 0;
    const sys::OsError e = sys::OpenForRead(Path("none.txt"), &f, &size);
    ASSERT_NE(e, 0);
    EXPECT_FALSE(sys::ErrorText(e).empty());
    EXPECT_EQ(sys::KindOf(0), sys::ErrorKind::Other);
}

// As text: the current folder as the system names it, its delimiter, the
// name; an absolute name comes back as it was.
TEST_F(FilesContract, AbsolutePathPrefixesTheCurrentFolder) {
    support::CwdGuard cwd(dir_);
    const std::string here = fs::current_path().string() + support::kDelimiter;
    struct Row {
        const char* name;
        std::string in, out;
    } rows[] = {
        {"bare name", "x.txt", here + "x.txt"},
        {"relative path", support::Native("sub/x.txt"), here + support::Native("sub/x.txt")},
        {"missing parts are fine", support::Native("no/such/x"), here + support::Native("no/such/x")},
        {"absolute name", here + "y.txt", here + "y.txt"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        std::string full;
        ASSERT_EQ(sys::AbsolutePath(r.in, &full), 0);
        EXPECT_EQ(full, r.out);
    }
    // "" fails (Windows) or is the current folder with its delimiter (POSIX).
    std::string full = "untouched";
    if (sys::AbsolutePath("", &full) == 0) {
        EXPECT_EQ(full, here);
    }
}

// A name as long as the folder takes is written, new and again, though
// the temporary beside it must have a name of its own; one byte more is
// refused as the system refuses it, and nothing is left either way.
TEST_F(FilesContract, NameAtTheFoldersLimitIsWritten) {
    const std::size_t longest = support::LongestNameIn(dir_);
    ASSERT_GT(longest, 0u) << "no limit to a name's length found up to 4096 bytes";
    const std::string name = Path(std::string(longest, 'n'));
    for (const char* bytes : {"new", "again"}) {
        SCOPED_TRACE(bytes);
        const sys::ReplaceResult result = sys::ReplaceWholeFile(name, bytes);
        EXPECT_EQ(result.stage, sys::ReplaceStage::Done) << sys::ErrorText(result.code);
        std::uint64_t size = 0;
        EXPECT_EQ(ReadAll(name, 64, &size), bytes);
        EXPECT_EQ(Listing(dir_), (std::set<std::string>{std::string(longest, 'n')}));
    }
    const sys::ReplaceResult tooLong = sys::ReplaceWholeFile(Path(std::string(longest + 1, 'n')), "x");
    EXPECT_EQ(tooLong.stage, sys::ReplaceStage::Create);
    EXPECT_EQ(Listing(dir_), (std::set<std::string>{std::string(longest, 'n')}));
}

TEST_F(FilesContract, ReplaceWritesExactlyTheBytesAndLeavesNothingElse) {
    struct Row {
        const char* name;
        std::string old;  // "" with `fresh`: no file before
        bool fresh;
        std::string bytes;
    } rows[] = {
        {"new file", "", true, "a\r\nb\r\n"},
        {"replaces a longer file", std::string(10000, 'x'), false, "short"},
        {"empty", "old", false, ""},
        {"every byte value", "", true, AllByteValues()},
        {"several megabytes over a small file", "old", false, std::string((5 << 20) + 3, '\xff')},
        {"a small file over several megabytes", std::string(5 << 20, 'x'), false, AllByteValues()},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        fs::remove(Path("out.txt"));
        if (!r.fresh) WriteBytes(Path("out.txt"), r.old);
        const sys::ReplaceResult result = sys::ReplaceWholeFile(Path("out.txt"), r.bytes);
        EXPECT_EQ(result.stage, sys::ReplaceStage::Done);
        EXPECT_TRUE(SameBytes(ReadBytes(Path("out.txt")), r.bytes));
        EXPECT_EQ(Listing(dir_), (std::set<std::string>{"out.txt"}));
    }
}

TEST_F(FilesContract, ReplaceThatCannotStartKeepsEverything) {
    fs::create_directory(Path("folder"));
    WriteBytes(Path("folder/keep.txt"), "kept");
    struct Row {
        const char* name;
        std::string path;
        sys::ErrorKind kind;
    } rows[] = {
        {"missing folder", Path("none/out.txt"), sys::ErrorKind::NotFound},
        {"a folder of that name", Path("folder"), sys::ErrorKind::IsDirectory},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const sys::ReplaceResult result = sys::ReplaceWholeFile(r.path, "new");
        EXPECT_EQ(result.stage, sys::ReplaceStage::Create);
        const sys::ErrorKind kind = sys::KindOf(result.code);
        // Windows words a folder as a refusal.
        EXPECT_TRUE(kind == r.kind || (r.kind == sys::ErrorKind::IsDirectory &&
                                       kind == sys::ErrorKind::AccessDenied))
            << sys::ErrorText(result.code);
    }
    EXPECT_EQ(sys::ReplaceWholeFile("", "x").stage, sys::ReplaceStage::Create);
    EXPECT_EQ(Listing(dir_), (std::set<std::string>{"folder"}));
    EXPECT_EQ(Listing(Path("folder")), (std::set<std::string>{"keep.txt"}));
}

// A reader that opened the file before a replacement reads the old bytes
// whole. Where the system has share modes, the file it holds is not
// replaced at all; elsewhere the new bytes are there for the next reader.
TEST_F(FilesContract, ReaderBeforeAReplacementReadsTheOldBytes) {
    const bool shared = sys::Capabilities().ShareModes;
    const std::string old(100000, 'o');
    WriteBytes(Path("held.txt"), old);
    sys::FileHandle f = sys::kNoFile;
    std::uint64_t size = 0;
    ASSERT_EQ(sys::OpenForRead(Path("held.txt"), &f, &size), 0);
    // Readers share with readers.
    EXPECT_EQ(OpenKind(Path("held.txt")), sys::ErrorKind::Other);
    const sys::ReplaceResult result = sys::ReplaceWholeFile(Path("held.txt"), "new");
    std::string seen;
    char buf[4096];
    for (std::size_t got = 1; got > 0 && seen.size() <= old.size();) {
        got = 0;
        ASSERT_EQ(sys::ReadSome(f, buf, sizeof buf, &got), 0);
        seen.append(buf, got);
    }
    sys::CloseFile(f);
    EXPECT_TRUE(SameBytes(seen, old));
    EXPECT_EQ(result.stage, shared ? sys::ReplaceStage::Create : sys::ReplaceStage::Done);
    EXPECT_EQ(ReadBytes(Path("held.txt")), shared ? old : "new");
    EXPECT_EQ(Listing(dir_), (std::set<std::string>{"held.txt"}));
}

// The existing file's permission bits are the replacement's, whatever the
// process's umask would give a new file.
TEST_F(FilesContract, ReplaceKeepsThePermissionBits) {
    if (!HaveModes()) GTEST_SKIP() << kLacks << "permission bits";
    for (fs::perms mode : {fs::perms(0640), fs::perms(0604), fs::perms(0755), fs::perms(0600)}) {
        SCOPED_TRACE(static_cast<int>(mode));
        WriteBytes(Path("m.txt"), "old");
        fs::permissions(Path("m.txt"), mode);
        EXPECT_EQ(sys::ReplaceWholeFile(Path("m.txt"), "new").stage, sys::ReplaceStage::Done);
        EXPECT_EQ(fs::status(Path("m.txt")).permissions() & fs::perms::mask, mode);
        EXPECT_EQ(ReadBytes(Path("m.txt")), "new");
    }
}

// A read-only file (Windows: its attribute; POSIX: no write bit for the
// user) is refused, not replaced behind its back. Modes do not bind root,
// so the row runs as a user they bind: as nobody, in a child, when this
// process is root (as CI runs). What went wrong comes back as text.
std::string ReadOnlyFileIsRefused() {
    std::string wrong;
    try {
        support::ScratchDir scratch("quillob-contract-ro");
        const fs::path ro = scratch / "ro.txt";
        std::ofstream(ro, std::ios::binary) << "old";
        fs::permissions(ro, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                        fs::perm_options::remove);
        const sys::ReplaceResult result = sys::ReplaceWholeFile(ro.string(), "new");
        if (result.stage != sys::ReplaceStage::Create) wrong += "not refused at its creation; ";
        if (sys::KindOf(result.code) != sys::ErrorKind::AccessDenied)
            wrong += "refused as \"" + sys::ErrorText(result.code) + "\", not as access denied; ";
        if (ReadBytes(ro) != "old") wrong += "its bytes changed to " + support::Shown(ReadBytes(ro)) + "; ";
        if (Listing(scratch.path()) != std::set<std::string>{"ro.txt"})
            wrong += "the folder holds " + support::Joined(Listing(scratch.path())) + "; ";
        fs::permissions(ro, fs::perms::owner_write, fs::perm_options::add);
    } catch (const std::exception& e) {
        wrong += e.what();
    }
    return wrong;
}

TEST_F(FilesContract, ReadOnlyFileIsNotReplaced) {
    const std::optional<std::string> wrong = support::AsOrdinaryUser(ReadOnlyFileIsRefused);
    ASSERT_TRUE(wrong.has_value()) << "no user whom modes bind could be had";
    EXPECT_EQ(*wrong, "");
}

TEST_F(FilesContract, ReplaceWritesThroughALinkAndKeepsIt) {
    if (!HaveLinks()) GTEST_SKIP() << kLacks << "symbolic links";
    struct Row {
        const char* name;
        bool targetExists;
    } rows[] = {
        {"a link to a file", true},
        {"a dangling link makes its target", false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        fs::remove(Path("real.txt"));
        fs::remove(Path("link.txt"));
        if (r.targetExists) WriteBytes(Path("real.txt"), "old");
        fs::create_symlink("real.txt", Path("link.txt"));
        EXPECT_EQ(sys::ReplaceWholeFile(Path("link.txt"), "new").stage, sys::ReplaceStage::Done);
        EXPECT_TRUE(fs::is_symlink(fs::symlink_status(Path("link.txt"))));
        EXPECT_EQ(fs::read_symlink(Path("link.txt")), "real.txt");
        EXPECT_EQ(ReadBytes(Path("real.txt")), "new");
        EXPECT_EQ(Listing(dir_), (std::set<std::string>{"link.txt", "real.txt"}));
    }
}

// Links that never reach a file: nothing is made, the links stay.
TEST_F(FilesContract, LinkLoopIsTooManyLinks) {
    if (!HaveLinks()) GTEST_SKIP() << kLacks << "symbolic links";
    fs::create_symlink("b", Path("a"));
    fs::create_symlink("a", Path("b"));
    const sys::ReplaceResult result = sys::ReplaceWholeFile(Path("a"), "x");
    EXPECT_EQ(result.stage, sys::ReplaceStage::Create);
    EXPECT_EQ(sys::KindOf(result.code), sys::ErrorKind::TooManyLinks) << sys::ErrorText(result.code);
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(Path("a"))));
    EXPECT_EQ(Listing(dir_), (std::set<std::string>{"a", "b"}));
}

// A chain of 40 links is followed, as the kernel follows one; a chain of
// 41 is refused whole, reading and writing alike, and every link stays.
TEST_F(FilesContract, FortyLinksAreFollowedAndNoMore) {
    if (!HaveLinks()) GTEST_SKIP() << kLacks << "symbolic links";
    WriteBytes(Path("real.txt"), "old");
    // l0 -> l1 -> ... -> l40 -> real.txt
    std::set<std::string> names = {"real.txt"};
    for (int i = 40; i >= 0; --i) {
        const std::string name = "l" + std::to_string(i);
        fs::create_symlink(i == 40 ? "real.txt" : "l" + std::to_string(i + 1), Path(name));
        names.insert(name);
    }
    struct Row {
        const char* name;
        std::string first;
        bool followed;
    } rows[] = {
        {"41 links", "l0", false},
        {"40 links", "l1", true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const sys::ReplaceResult result = sys::ReplaceWholeFile(Path(r.first), r.name);
        if (r.followed) {
            EXPECT_EQ(result.stage, sys::ReplaceStage::Done) << sys::ErrorText(result.code);
            EXPECT_EQ(ReadBytes(Path("real.txt")), r.name);
            EXPECT_EQ(OpenKind(Path(r.first)), sys::ErrorKind::Other) << "opened";
        } else {
            EXPECT_EQ(result.stage, sys::ReplaceStage::Create);
            EXPECT_EQ(sys::KindOf(result.code), sys::ErrorKind::TooManyLinks) << sys::ErrorText(result.code);
            EXPECT_EQ(ReadBytes(Path("real.txt")), "old");
            EXPECT_EQ(OpenKind(Path(r.first)), sys::ErrorKind::TooManyLinks);
        }
        EXPECT_TRUE(fs::is_symlink(fs::symlink_status(Path(r.first))));
        EXPECT_EQ(Listing(dir_), names);
    }
}

// A link that takes the file's name between OpenForRead's look at the path
// and its open (sys::BeforeOpening marks the moment) is judged by the
// rule like any other: followed when it may be, refused past 40 links
// counted along the whole name (here one on the way and 40 swapped in,
// which the system alone, counting from the folder, would follow).
TEST_F(FilesContract, LinkSwappedInBeforeTheOpenIsJudgedByTheRule) {
    if (!HaveLinks()) GTEST_SKIP() << kLacks << "symbolic links";
    fs::create_directory(Path("real"));
    fs::create_directory_symlink("real", Path("via"));
    WriteBytes(Path("real/target.txt"), "target");
    // c1 -> c2 -> ... -> c39 -> target.txt
    for (int i = 39; i >= 1; --i)
        fs::create_symlink(i == 39 ? "target.txt" : "c" + std::to_string(i + 1), Path("real/c" + std::to_string(i)));
    struct Row {
        const char* name;
        std::string swappedIn;  // what the link put in the file's place points to
        bool followed;
    } rows[] = {
        {"a link to a file: 3 links, followed", "target.txt", true},
        {"a link into the chain: 41 links, refused", "c1", false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        WriteBytes(Path("real/in.txt"), "in");
        int calls = 0;
        sys::BeforeOpening = [&](const std::string&) {
            if (++calls > 1) return;
            fs::remove(Path("real/in.txt"));
            fs::create_symlink(r.swappedIn, Path("real/in.txt"));
        };
        sys::FileHandle f = sys::kNoFile;
        std::uint64_t size = 0;
        const sys::OsError e = sys::OpenForRead(Path("via/in.txt"), &f, &size);
        sys::BeforeOpening = nullptr;
        EXPECT_GT(calls, 0) << "OpenForRead never called sys::BeforeOpening";
        if (e == 0) sys::CloseFile(f);
        if (r.followed) {
            EXPECT_EQ(e, 0) << sys::ErrorText(e);
            EXPECT_EQ(size, 6u);
        } else {
            EXPECT_EQ(sys::KindOf(e), sys::ErrorKind::TooManyLinks) << sys::ErrorText(e);
        }
        fs::remove(Path("real/in.txt"));
    }
}

// In a folder that everyone may write and whose sticky bit keeps each
// user's names his own (as /tmp), a link is followed when it is the
// follower's or the folder owner's (the kernel's fs.protected_symlinks
// rule), never when another user planted it there: reading and writing
// through it are refused, and nothing changes.
TEST_F(FilesContract, LinksPlantedInASharedStickyFolderAreRefused) {
    if (!HaveLinks()) GTEST_SKIP() << kLacks << "symbolic links";
    if (!HaveModes()) GTEST_SKIP() << kLacks << "permission bits";
    fs::permissions(dir_, fs::perms::others_exec, fs::perm_options::add);  // the other user gets in
    const std::string shared = Path("shared");
    fs::create_directory(shared);
    fs::permissions(shared, fs::perms::all | fs::perms::sticky_bit);
    WriteBytes(Path("shared/real.txt"), "old");
    fs::create_symlink("real.txt", Path("shared/mine"));
    // A link of one's own there is followed.
    const sys::ReplaceResult mine = sys::ReplaceWholeFile(Path("shared/mine"), "mine");
    ASSERT_EQ(mine.stage, sys::ReplaceStage::Done) << sys::ErrorText(mine.code);
    ASSERT_EQ(ReadBytes(Path("shared/real.txt")), "mine");
    ASSERT_EQ(OpenKind(Path("shared/mine")), sys::ErrorKind::Other) << "opened";

    if (!support::AnotherUserActs()) GTEST_SKIP() << "planting a link as another user takes root here";
    const std::string planted = Path("shared/planted");
    const std::optional<std::string> made = support::AsOrdinaryUser([&] {
        std::error_code ec;
        fs::create_symlink("real.txt", planted, ec);
        return ec ? ec.message() : std::string();
    });
    ASSERT_EQ(made, std::string()) << "the other user could not plant the link";
    const sys::ReplaceResult result = sys::ReplaceWholeFile(planted, "planted");
    EXPECT_EQ(result.stage, sys::ReplaceStage::Create);
    EXPECT_EQ(sys::KindOf(result.code), sys::ErrorKind::AccessDenied) << sys::ErrorText(result.code);
    EXPECT_EQ(OpenKind(planted), sys::ErrorKind::AccessDenied);
    EXPECT_EQ(ReadBytes(Path("shared/real.txt")), "mine");
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(planted)));
    EXPECT_EQ(Listing(shared), (std::set<std::string>{"mine", "planted", "real.txt"}));

    // The rest of the kernel's rule: the other user's link is followed in a
    // sticky shared folder of his own (the folder owner's link), and in a
    // folder of ours that is shared but not sticky, or sticky but not shared.
    const fs::perms everyone = fs::perms::all, sticky = fs::perms::sticky_bit;
    struct Row {
        const char* name;
        bool his;          // the other user makes the folder, else we do
        fs::perms mode;    // the folder's, once the link is in it
    } rows[] = {
        {"his sticky shared folder", true, everyone | sticky},
        {"our shared folder without the sticky bit", false, everyone},
        {"our sticky folder that only we write", false, fs::perms(0755) | sticky},
    };
    const std::string open = Path("open");
    fs::create_directory(open);
    fs::permissions(open, fs::perms::all);  // he may make a folder here
    int n = 0;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const std::string folder = open + "/f" + std::to_string(++n);
        if (!r.his) {
            fs::create_directory(folder);
            fs::permissions(folder, fs::perms::all);  // he may plant the link
        }
        const std::optional<std::string> planting = support::AsOrdinaryUser([&] {
            std::error_code ec;
            if (r.his) fs::create_directory(folder, ec);
            if (!ec) fs::create_symlink("real.txt", folder + "/link", ec);
            if (!ec && r.his) fs::permissions(folder, r.mode, ec);
            return ec ? ec.message() : std::string();
        });
        ASSERT_EQ(planting, std::string()) << "the other user could not plant the link";
        if (!r.his) fs::permissions(folder, r.mode);
        WriteBytes(folder + "/real.txt", "old");
        const sys::ReplaceResult followed = sys::ReplaceWholeFile(folder + "/link", "followed");
        EXPECT_EQ(followed.stage, sys::ReplaceStage::Done) << sys::ErrorText(followed.code);
        EXPECT_EQ(ReadBytes(folder + "/real.txt"), "followed");
        EXPECT_EQ(OpenKind(folder + "/link"), sys::ErrorKind::Other) << "opened";
        EXPECT_TRUE(fs::is_symlink(fs::symlink_status(folder + "/link")));
        EXPECT_EQ(Listing(folder), (std::set<std::string>{"link", "real.txt"}));
    }
}

// A file of several names (hard links) is rewritten where it is: a rename
// would cut it from its other names. Its mode stays its own.
TEST_F(FilesContract, FileOfSeveralHardLinksIsWrittenInPlace) {
    if (!HaveModes()) GTEST_SKIP() << kLacks << "permission bits";
    WriteBytes(Path("a.txt"), std::string(10000, 'o'));
    fs::create_hard_link(Path("a.txt"), Path("b.txt"));
    fs::permissions(Path("a.txt"), fs::perms(0640));
    struct Row {
        const char* name;
        std::string through;
        std::string bytes;
    } rows[] = {
        {"by its first name", "a.txt", "new"},
        {"by its second name", "b.txt", AllByteValues()},
        {"empty", "a.txt", ""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const sys::ReplaceResult result = sys::ReplaceWholeFile(Path(r.through), r.bytes);
        EXPECT_EQ(result.stage, sys::ReplaceStage::Done) << sys::ErrorText(result.code);
        EXPECT_TRUE(SameBytes(ReadBytes(Path("a.txt")), r.bytes));
        EXPECT_TRUE(fs::equivalent(Path("a.txt"), Path("b.txt")));
        EXPECT_EQ(fs::hard_link_count(Path("a.txt")), 2u);
        EXPECT_EQ(fs::status(Path("b.txt")).permissions() & fs::perms::mask, fs::perms(0640));
        EXPECT_EQ(Listing(dir_), (std::set<std::string>{"a.txt", "b.txt"}));
    }
}

// A new file made from an input (the output beside it) is no more open
// than the input: the umask's mode, within the input's read and write
// bits; private when the input cannot be seen. An existing file keeps its
// own mode whatever the input's.
TEST_F(FilesContract, NewFileIsNoMoreOpenThanItsInput) {
    if (!HaveModes()) GTEST_SKIP() << kLacks << "permission bits";
    std::ofstream(Path("probe"), std::ios::binary) << "x";
    const fs::perms fresh = fs::status(Path("probe")).permissions() & fs::perms::mask;
    fs::remove(Path("probe"));
    const fs::perms rw = fs::perms(0666);
    struct Row {
        const char* name;
        std::optional<fs::perms> input;  // nullopt: no input of that name
        bool existing = false;           // the output is there already, mode 0644
    } rows[] = {
        {"input private", fs::perms(0600)},
        {"input readable by the group", fs::perms(0640)},
        {"input readable by others, not the group", fs::perms(0604)},
        {"input read-only for all", fs::perms(0444)},
        {"input executable", fs::perms(0755)},
        {"no input there", std::nullopt},
        {"an existing output keeps its mode", fs::perms(0600), true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        fs::remove(Path("in.txt"));
        fs::remove(Path("out.txt"));
        if (r.input) {
            WriteBytes(Path("in.txt"), "in");
            fs::permissions(Path("in.txt"), *r.input);
        }
        if (r.existing) {
            WriteBytes(Path("out.txt"), "old");
            fs::permissions(Path("out.txt"), fs::perms(0644));
        }
        const sys::ReplaceResult result = sys::ReplaceWholeFile(Path("out.txt"), "new", Path("in.txt"));
        ASSERT_EQ(result.stage, sys::ReplaceStage::Done) << sys::ErrorText(result.code);
        EXPECT_EQ(ReadBytes(Path("out.txt")), "new");
        const fs::perms want = r.existing ? fs::perms(0644)
                               : r.input  ? fresh & *r.input & rw
                                          : fresh & fs::perms(0600);
        EXPECT_EQ(fs::status(Path("out.txt")).permissions() & fs::perms::mask, want);
    }
    // Without an input to go by, the umask's mode.
    fs::remove(Path("out.txt"));
    ASSERT_EQ(sys::ReplaceWholeFile(Path("out.txt"), "new").stage, sys::ReplaceStage::Done);
    EXPECT_EQ(fs::status(Path("out.txt")).permissions() & fs::perms::mask, fresh);
}

// The temporary is a file of its own beside the target while the new bytes
// wait, and gone once they are in place.
TEST_F(FilesContract, TemporarySitsBesideTheTargetUntilItReplacesIt) {
    WriteBytes(Path("out.txt"), "old");
    std::string seen;
    bool existed = false;
    sys::BeforeReplacing = [&](const std::string& temporary) {
        seen = temporary;
        existed = fs::is_regular_file(temporary);
        EXPECT_EQ(ReadBytes(Path("out.txt")), "old");
    };
    ASSERT_EQ(sys::ReplaceWholeFile(Path("out.txt"), "new").stage, sys::ReplaceStage::Done);
    EXPECT_TRUE(existed) << seen;
    EXPECT_TRUE(fs::equivalent(fs::path(seen).parent_path(), dir_)) << seen;
    EXPECT_NE(fs::path(seen).filename(), "out.txt");
    EXPECT_FALSE(fs::exists(seen));
    EXPECT_EQ(ReadBytes(Path("out.txt")), "new");
    EXPECT_EQ(Listing(dir_), (std::set<std::string>{"out.txt"}));
}

// However a replacement fails once its temporary exists, the old file (or
// what now has its name) stays as it was and no temporary is left.
TEST_F(FilesContract, FailedReplacementLeavesNoTemporary) {
    // The rename is refused: a folder took the target's name meanwhile.
    WriteBytes(Path("out.txt"), "old");
    bool reached = false;
    sys::BeforeReplacing = [&](const std::string&) {
        reached = true;
        fs::remove(Path("out.txt"));
        fs::create_directory(Path("out.txt"));
        WriteBytes(Path("out.txt/keep.txt"), "kept");
    };
    const sys::ReplaceResult refused = sys::ReplaceWholeFile(Path("out.txt"), "new");
    sys::BeforeReplacing = nullptr;
    EXPECT_TRUE(reached) << "the replacement never got as far as its rename";
    EXPECT_NE(refused.stage, sys::ReplaceStage::Done);
    EXPECT_EQ(Listing(dir_), (std::set<std::string>{"out.txt"}));
    EXPECT_EQ(Listing(Path("out.txt")), (std::set<std::string>{"keep.txt"}));
    fs::remove_all(Path("out.txt"));

    // Storing the bytes fails: the temporary's flush is made to fail.
    WriteBytes(Path("out.txt"), "old");
    int flushes = 0;
    constexpr sys::OsError kInjected = 5;
    sys::OnFlush = [&](sys::Flushed what, const std::string&, sys::OsError e) {
        ++flushes;
        return what == sys::Flushed::File ? kInjected : e;
    };
    const sys::ReplaceResult failed = sys::ReplaceWholeFile(Path("out.txt"), "new");
    sys::OnFlush = nullptr;
    ASSERT_GT(flushes, 0) << "the backend reports no flush through sys::OnFlush";
    EXPECT_EQ(failed.stage, sys::ReplaceStage::Write);
    EXPECT_EQ(failed.code, kInjected);
    EXPECT_EQ(ReadBytes(Path("out.txt")), "old");
    EXPECT_EQ(Listing(dir_), (std::set<std::string>{"out.txt"}));
}

// Durable before done: the new bytes reach the disk before they replace the
// old ones, and the rename reaches it before the write says Done. Seen
// through the backend's report of each flush (sys::OnFlush), in order.
TEST_F(FilesContract, FlushesComeBeforeAndAfterTheRename) {
    struct Event {
        std::string what;  // "file", "folder", "rename"
        std::string name;
        std::string target;  // the target's bytes at the time
    };
    std::vector<Event> events;
    sys::OnFlush = [&](sys::Flushed what, const std::string& name, sys::OsError e) {
        events.push_back({what == sys::Flushed::File ? "file" : "folder", name, ReadBytes(Path("out.txt"))});
        return e;
    };
    sys::BeforeReplacing = [&](const std::string& temporary) {
        events.push_back({"rename", temporary, ReadBytes(Path("out.txt"))});
    };
    WriteBytes(Path("out.txt"), "old");
    const sys::ReplaceResult result = sys::ReplaceWholeFile(Path("out.txt"), "new");
    ASSERT_EQ(result.stage, sys::ReplaceStage::Done) << sys::ErrorText(result.code);
    std::string order;
    for (const Event& e : events) order += e.what + " ";
    std::size_t rename = 0;
    while (rename < events.size() && events[rename].what != "rename") ++rename;
    ASSERT_LT(rename, events.size()) << order;
    ASSERT_GT(rename, 0u) << "nothing was flushed before the rename: " << order;
    const Event& file = events[rename - 1];
    EXPECT_EQ(file.what, "file") << order;
    EXPECT_TRUE(file.name.empty() || file.name == events[rename].name) << file.name;
    ASSERT_EQ(events.size(), rename + 2) << "one flush after the rename: " << order;
    const Event& folder = events.back();
    EXPECT_EQ(folder.what, "folder") << order;
    std::string folderName = folder.name;  // Windows' stat takes no delimiter at the end
    while (folderName.size() > 1 && (folderName.back() == '/' || folderName.back() == '\\'))
        folderName.pop_back();
    EXPECT_TRUE(fs::equivalent(folderName, dir_)) << folder.name;
    EXPECT_EQ(folder.target, "new") << "the folder was flushed before the rename";

    // A file written in place is flushed itself, once its bytes are there.
    if (!HaveModes()) return;
    fs::create_hard_link(Path("out.txt"), Path("other.txt"));
    events.clear();
    ASSERT_EQ(sys::ReplaceWholeFile(Path("out.txt"), "in place").stage, sys::ReplaceStage::Done);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].what, "file");
    EXPECT_TRUE(fs::equivalent(events[0].name, Path("out.txt"))) << events[0].name;
    EXPECT_EQ(events[0].target, "in place");
}

// A flush reported is a flush made: each report through sys::OnFlush
// follows the system's own call (sys::OnSystemCall), which the backend
// makes through its table of calls; and a flush that the system fails
// fails the write, the old file kept and no temporary left.
TEST_F(FilesContract, EachFlushReportedIsTheSystemsOwnCall) {
    std::vector<std::string> events;
    sys::OnSystemCall = [&](sys::SystemCall call, std::string_view detail, sys::OsError e) {
        if (call == sys::SystemCall::Flush) events.push_back("call " + std::string(detail));
        return e;
    };
    sys::OnFlush = [&](sys::Flushed what, const std::string&, sys::OsError e) {
        events.push_back(what == sys::Flushed::File ? "file" : "folder");
        return e;
    };
    auto check = [&](const char* how, std::size_t reportsWanted) {
        SCOPED_TRACE(how);
        std::string order;
        for (const std::string& e : events) order += e + "; ";
        bool called = false;
        std::size_t reports = 0;
        for (const std::string& e : events) {
            if (e.rfind("call ", 0) == 0) {
                called = true;
                continue;
            }
            ++reports;
            EXPECT_TRUE(called) << e << "'s flush reported, but no flush made since the last: " << order;
            called = false;
        }
        EXPECT_EQ(reports, reportsWanted) << order;
        events.clear();
    };
    WriteBytes(Path("out.txt"), "old");
    ASSERT_EQ(sys::ReplaceWholeFile(Path("out.txt"), "new").stage, sys::ReplaceStage::Done);
    check("replaced: the temporary and the folder", 2);
    if (HaveModes()) {
        fs::create_hard_link(Path("out.txt"), Path("other.txt"));
        ASSERT_EQ(sys::ReplaceWholeFile(Path("out.txt"), "in place").stage, sys::ReplaceStage::Done);
        check("written in place: the file", 1);
        fs::remove(Path("other.txt"));
    }
    const std::string before = ReadBytes(Path("out.txt"));

    // The system fails the first flush: the temporary's.
    constexpr sys::OsError kInjected = 5;
    int flushes = 0;
    sys::OnFlush = nullptr;
    sys::OnSystemCall = [&](sys::SystemCall call, std::string_view, sys::OsError e) {
        return call == sys::SystemCall::Flush && ++flushes == 1 ? kInjected : e;
    };
    const sys::ReplaceResult failed = sys::ReplaceWholeFile(Path("out.txt"), "newer");
    sys::OnSystemCall = nullptr;
    ASSERT_GT(flushes, 0) << "the backend makes no flush through its table of calls";
    EXPECT_EQ(failed.stage, sys::ReplaceStage::Write);
    EXPECT_EQ(failed.code, kInjected);
    EXPECT_EQ(ReadBytes(Path("out.txt")), before);
    EXPECT_EQ(Listing(dir_), (std::set<std::string>{"out.txt"}));
}

// Killed runs leave their temporaries; the next write of the same target
// removes them and only them, the old file staying whole meanwhile. One
// other name begins with the target's, the other ends with it.
TEST_F(FilesContract, StaleTemporariesGoWithTheNextWriteOfTheirTargetOnly) {
    const std::set<std::string> targets = {"out.txt", "out.txt.bak", "t.txt"};
    for (const std::string& n : targets) WriteBytes(Path(n), "old " + n);
    auto leftovers = [&] {
        std::set<std::string> rest;
        for (const std::string& n : Listing(dir_))
            if (!targets.count(n)) rest.insert(n);
        return rest;
    };
    // The second killed writer's write removed what the first one left.
    ASSERT_TRUE(KillAWriterOf(Path("out.txt")));
    ASSERT_TRUE(KillAWriterOf(Path("out.txt")));
    const std::set<std::string> ours = leftovers();
    EXPECT_LE(ours.size(), 1u) << support::Joined(ours);
    ASSERT_TRUE(KillAWriterOf(Path("out.txt.bak")));
    ASSERT_TRUE(KillAWriterOf(Path("t.txt")));
    std::set<std::string> others;
    for (const std::string& n : leftovers())
        if (!ours.count(n)) others.insert(n);
    for (const std::string& n : targets) EXPECT_EQ(ReadBytes(Path(n)), "old " + n);

    ASSERT_EQ(sys::ReplaceWholeFile(Path("out.txt"), "new").stage, sys::ReplaceStage::Done);
    EXPECT_EQ(ReadBytes(Path("out.txt")), "new");
    EXPECT_EQ(leftovers(), others);
    for (const char* n : {"out.txt.bak", "t.txt"})
        ASSERT_EQ(sys::ReplaceWholeFile(Path(n), "new").stage, sys::ReplaceStage::Done);
    EXPECT_EQ(Listing(dir_), targets);
}

// A temporary that a live writer is still filling is no stale one: a second
// write of the same target meanwhile leaves it, and both writes land, the
// later rename last.
TEST_F(FilesContract, ALiveWritersTemporaryIsNotTakenForStale) {
    WriteBytes(Path("out.txt"), "old");
    bool nested = false;
    sys::ReplaceResult inner;
    sys::BeforeReplacing = [&](const std::string& temporary) {
        if (nested) return;
        nested = true;
        inner = sys::ReplaceWholeFile(Path("out.txt"), "inner");
        EXPECT_TRUE(fs::is_regular_file(temporary)) << temporary;
    };
    const sys::ReplaceResult outer = sys::ReplaceWholeFile(Path("out.txt"), "outer");
    EXPECT_EQ(inner.stage, sys::ReplaceStage::Done);
    EXPECT_EQ(outer.stage, sys::ReplaceStage::Done);
    EXPECT_EQ(ReadBytes(Path("out.txt")), "outer");
    EXPECT_EQ(Listing(dir_), (std::set<std::string>{"out.txt"}));
}

// Another program holds the target for a moment as the new bytes are about
// to replace it (a virus scanner, an indexer): the write waits it out. Held
// past the retries, where holding blocks a replacement, the old file stays
// whole and no temporary is left.
TEST_F(FilesContract, TargetHeldForAMomentIsReplacedOnceLetGo) {
    using namespace std::chrono_literals;
    const bool blocks = sys::Capabilities().ShareModes;
    struct Row {
        const char* name;
        std::chrono::milliseconds hold;  // 0: until the write has given up
        bool replaced;
    } rows[] = {
        {"50 ms", 50ms, true},
        {"120 ms", 120ms, true},
        {"200 ms", 200ms, true},
        {"past the retries", 0ms, !blocks},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        WriteBytes(Path("out.txt"), "old");
        sys::FileHandle held = sys::kNoFile;
        std::thread letGo;
        sys::BeforeReplacing = [&](const std::string&) {
            std::uint64_t size = 0;
            ASSERT_EQ(sys::OpenForRead(Path("out.txt"), &held, &size), 0);
            if (r.hold > 0ms) letGo = std::thread([&] {
                std::this_thread::sleep_for(r.hold);
                sys::CloseFile(held);
            });
        };
        const sys::ReplaceResult result = sys::ReplaceWholeFile(Path("out.txt"), "new");
        sys::BeforeReplacing = nullptr;
        if (letGo.joinable())
            letGo.join();
        else
            sys::CloseFile(held);
        EXPECT_EQ(result.stage, r.replaced ? sys::ReplaceStage::Done : sys::ReplaceStage::Create)
            << sys::ErrorText(result.code);
        EXPECT_EQ(ReadBytes(Path("out.txt")), r.replaced ? "new" : "old");
        EXPECT_EQ(Listing(dir_), (std::set<std::string>{"out.txt"}));
    }
}

}  // namespace

namespace {

// Every code of Files.h's table comes out as its kind, and a code outside
// it as Other. The table's column for this system:
struct KindRow {
    const char* name;
    sys::OsError code;
    sys::ErrorKind kind;
};
using K = sys::ErrorKind;
#ifdef _WIN32
const KindRow kKinds[] = {  // Windows' codes by number: no <windows.h> here
    {"ERROR_FILE_NOT_FOUND", 2, K::NotFound},       {"ERROR_PATH_NOT_FOUND", 3, K::NotFound},
    {"ERROR_INVALID_DRIVE", 15, K::NotFound},       {"ERROR_BAD_NETPATH", 53, K::NotFound},
    {"ERROR_ACCESS_DENIED", 5, K::AccessDenied},    {"ERROR_WRITE_PROTECT", 19, K::AccessDenied},
    {"ERROR_SHARING_VIOLATION", 32, K::SharingViolation},
    {"ERROR_LOCK_VIOLATION", 33, K::SharingViolation},
    {"ERROR_DIRECTORY", 267, K::IsDirectory},       {"ERROR_INVALID_FUNCTION", 1, K::NotRegularFile},
    {"ERROR_DISK_FULL", 112, K::NoSpace},           {"ERROR_HANDLE_DISK_FULL", 39, K::NoSpace},
    {"ERROR_CANT_RESOLVE_FILENAME", 1921, K::TooManyLinks},
    {"success", 0, K::Other},                       {"ERROR_INVALID_NAME", 123, K::Other},
    {"ERROR_FILENAME_EXCED_RANGE", 206, K::Other},  {"ERROR_GEN_FAILURE", 31, K::Other},
    {"ERROR_NO_UNICODE_TRANSLATION", 1113, K::Other},
};
#else
const KindRow kKinds[] = {
    {"ENOENT", ENOENT, K::NotFound},      {"ENOTDIR", ENOTDIR, K::NotFound},
    {"EACCES", EACCES, K::AccessDenied},  {"EPERM", EPERM, K::AccessDenied},
    {"EROFS", EROFS, K::AccessDenied},    {"EISDIR", EISDIR, K::IsDirectory},
    {"ENODEV", ENODEV, K::NotRegularFile}, {"ENXIO", ENXIO, K::NotRegularFile},
    {"ENOSPC", ENOSPC, K::NoSpace},       {"EDQUOT", EDQUOT, K::NoSpace},
    {"EFBIG", EFBIG, K::NoSpace},         {"ELOOP", ELOOP, K::TooManyLinks},
    {"success", 0, K::Other},             {"EIO", EIO, K::Other},
    {"ENAMETOOLONG", ENAMETOOLONG, K::Other}, {"EINVAL", EINVAL, K::Other},
    {"EILSEQ", EILSEQ, K::Other},         {"EEXIST", EEXIST, K::Other},
};
#endif

TEST(FilesKinds, EveryCodeOfTheTableIsItsKind) {
    for (const KindRow& r : kKinds) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(sys::KindOf(r.code), r.kind);
    }
}

// Pages for large buffers: every byte is the caller's until they are given
// back, at a page boundary.
TEST(ProcessContract, PagesAreTheCallersUntilUnmapped) {
    for (std::size_t bytes : {std::size_t(1), std::size_t(4096), std::size_t(4) << 20,
                              (std::size_t(64) << 20) + 1}) {
        SCOPED_TRACE(bytes);
        auto* p = static_cast<unsigned char*>(sys::MapPages(bytes));
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % 4096, 0u);
        for (std::size_t at = 0; at < bytes; at += 4096) p[at] = static_cast<unsigned char>(at >> 12);
        p[bytes - 1] = 0xA5;
        bool kept = true;
        for (std::size_t at = 0; at + 1 < bytes; at += 4096)
            kept = kept && p[at] == static_cast<unsigned char>(at >> 12);
        EXPECT_TRUE(kept);
        EXPECT_EQ(p[bytes - 1], 0xA5);
        sys::UnmapPages(p, bytes);
    }
    sys::UnmapPages(nullptr, 4096);
}

// Reporting a failure to the system's log never fails the caller, whatever
// the text: the log is a second copy of what standard error already has.
TEST(ProcessContract, ReportingAFailureNeverFailsTheCaller) {
    if (!sys::HasFailureLog()) GTEST_SKIP() << contract::kLacks << "log of failures";
    struct Row {
        const char* name;
        std::string text;
    } rows[] = {
        {"one line", "Cannot open file \"in.txt\". No such file or directory"},
        {"a box's two lines", "Error\nRuntime error 217 at 0045A2B0"},
        {"empty", ""},
        {"longer than a log takes", std::string(70000, 'x')},
        {"bytes of every value", [] {
             std::string all;
             for (int b = 1; b < 256; ++b) all += static_cast<char>(b);
             return all;
         }()},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        sys::ReportFailure("QuillobContractTest", r.text);
    }
    // The line reaches the system's log: handed over whole, and taken.
    std::vector<std::pair<std::string, sys::OsError>> logged;
    sys::OnSystemCall = [&](sys::SystemCall call, std::string_view detail, sys::OsError e) {
        if (call == sys::SystemCall::Log) logged.emplace_back(std::string(detail), e);
        return e;
    };
    const std::string line = "Cannot open file \"in.txt\". No such file or directory";
    sys::ReportFailure("QuillobContractTest", line);
    sys::OnSystemCall = nullptr;
    ASSERT_EQ(logged.size(), 1u) << "no line was handed to the log";
    EXPECT_EQ(logged[0].first, line);
    EXPECT_EQ(logged[0].second, 0) << sys::ErrorText(logged[0].second);
}

}  // namespace
