// The file primitives of backend/Files.h, as a backend must keep them.
// Written against the contract alone: every backend runs these rows, and a
// row that needs what only some systems have asks sys::Capabilities().
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <thread>

#include "backend/Files.h"
#include "backend/Process.h"
#include "backend/Text.h"
#include "support/files.h"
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

void SetVariable(const char* name, const std::string& value) {
#ifdef _WIN32
    _putenv_s(name, value.c_str());
#else
    if (value.empty())
        unsetenv(name);
    else
        setenv(name, value.c_str(), 1);
#endif
}

// Runs a writer of `target` that dies before its rename; true when it died there.
bool KillAWriterOf(const std::string& target) {
    // Any one test, so that the environments (and so the writer) run.
    std::string self;
    if (sys::ExecutablePath(&self) != 0) return false;
    std::string command = "\"" + self + "\" --gtest_filter=FilesContract.ErrorTextHasTheSystemsWords";
#ifdef _WIN32
    command = "\"" + command + " >NUL 2>&1\"";  // cmd drops the outer quotes
#else
    command += " >/dev/null 2>&1";
#endif
    SetVariable(kDieWritingVar, target);
    const int status = std::system(command.c_str());
    SetVariable(kDieWritingVar, "");
    return status == 0;
}

bool HaveLinks() { return sys::Capabilities().SymbolicLinks; }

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
        if (got == 0) break;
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

TEST_F(FilesContract, EmptyFileEndsAtTheFirstRead) {
    WriteBytes(Path("empty.txt"), "");
    std::uint64_t size = 99;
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
    for (std::size_t got = 1; got > 0;) {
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
    if (!sys::Capabilities().PermissionBits) GTEST_SKIP() << "no permission bits here";
    for (fs::perms mode : {fs::perms(0640), fs::perms(0604), fs::perms(0755), fs::perms(0600)}) {
        SCOPED_TRACE(static_cast<int>(mode));
        WriteBytes(Path("m.txt"), "old");
        fs::permissions(Path("m.txt"), mode);
        EXPECT_EQ(sys::ReplaceWholeFile(Path("m.txt"), "new").stage, sys::ReplaceStage::Done);
        EXPECT_EQ(fs::status(Path("m.txt")).permissions() & fs::perms::mask, mode);
        EXPECT_EQ(ReadBytes(Path("m.txt")), "new");
    }
}

// A read-only file (Windows: its attribute; POSIX: no write bit for this
// process) is refused, not replaced behind its back.
TEST_F(FilesContract, ReadOnlyFileIsNotReplaced) {
    WriteBytes(Path("ro.txt"), "old");
    fs::permissions(Path("ro.txt"), fs::perms::owner_write | fs::perms::group_write |
                                        fs::perms::others_write,
                    fs::perm_options::remove);
    // Modes do not bind root; an attribute binds everyone.
    if (std::FILE* probe = std::fopen(Path("ro.txt").c_str(), "r+");
        probe && sys::Capabilities().PermissionBits) {
        std::fclose(probe);
        GTEST_SKIP() << "modes do not bind this process (root)";
    } else if (probe) {
        std::fclose(probe);
    }
    const sys::ReplaceResult result = sys::ReplaceWholeFile(Path("ro.txt"), "new");
    EXPECT_EQ(result.stage, sys::ReplaceStage::Create);
    EXPECT_EQ(sys::KindOf(result.code), sys::ErrorKind::AccessDenied) << sys::ErrorText(result.code);
    EXPECT_EQ(ReadBytes(Path("ro.txt")), "old");
    EXPECT_EQ(Listing(dir_), (std::set<std::string>{"ro.txt"}));
}

TEST_F(FilesContract, ReplaceWritesThroughALinkAndKeepsIt) {
    if (!HaveLinks()) GTEST_SKIP() << "no symbolic links here";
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
    if (!HaveLinks()) GTEST_SKIP() << "no symbolic links here";
    fs::create_symlink("b", Path("a"));
    fs::create_symlink("a", Path("b"));
    const sys::ReplaceResult result = sys::ReplaceWholeFile(Path("a"), "x");
    EXPECT_EQ(result.stage, sys::ReplaceStage::Create);
    EXPECT_EQ(sys::KindOf(result.code), sys::ErrorKind::TooManyLinks) << sys::ErrorText(result.code);
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(Path("a"))));
    EXPECT_EQ(Listing(dir_), (std::set<std::string>{"a", "b"}));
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

// Reporting a failure to the system's log never fails the caller, whatever
// the text: the log is a second copy of what standard error already has.
TEST(ProcessContract, ReportingAFailureNeverFailsTheCaller) {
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
}

}  // namespace
