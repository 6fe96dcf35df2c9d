// File services where only a POSIX system can set the scene: pipes, file
// modes and the umask, the file-size limit, a user whom modes bind.
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>

#include "Classes.h"
#include "Files.h"
#include "IniOps.h"
#include "support/caught.h"
#include "support/files.h"
#include "support/os_codes.h"
#include "support/posix.h"
#include "support/scratch.h"

namespace fs = std::filesystem;

namespace {

using namespace support;

// The outcome of a call made without root's right to ignore permissions.
struct Unprivileged {
    bool ran = false;  // false: no unprivileged user could be had here
    Caught err;
};

// Runs `fn` as an ordinary user (see RunAsOrdinaryUser) and reports the
// error it raised. `fn` must not assert; the caller checks the outcome.
Unprivileged RunUnprivileged(const std::string& reachableDir, const std::function<void()>& fn) {
    const std::optional<std::string> out = RunAsOrdinaryUser(reachableDir, [&] {
        const Caught c = CatchError(fn);
        return c.klass + '\n' + c.message;
    });
    if (!out) return {};
    const std::size_t nl = out->find('\n');
    return {true, {out->substr(0, nl), nl == std::string::npos ? "" : out->substr(nl + 1)}};
}

class FileSysTest : public ScratchTest {
protected:
    FileSysTest() : ScratchTest("quillob-fs") {}
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(ScratchTest::SetUp());
        // An unprivileged child must be able to reach the files below.
        ASSERT_EQ(::chmod(dir_.c_str(), 0755), 0);
    }
};

class LineFileTest : public ScratchTest {
protected:
    LineFileTest() : ScratchTest("quillob-lines") {}
};

class IniFileTest : public ScratchTest {
protected:
    IniFileTest() : ScratchTest("quillob-ini") {}
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(ScratchTest::SetUp());
        ini_ = dir_ + "/Quillob.ini";
    }

    std::string ini_;
};

// ---------------------------------------------------------------------------
// WriteWholeFile: names

// A name at the folder's length limit is legal, so the temporary beside it
// must not be refused for being longer still.
TEST_F(FileSysTest, NameAtTheLengthLimitCanBeWritten) {
    long max = ::pathconf(dir_.c_str(), _PC_NAME_MAX);
    if (max <= 0 || max > 4096) GTEST_SKIP() << "no name length limit here";
    const std::string name(static_cast<std::size_t>(max), 'n');
    WriteBytes(Path(name), "old");
    Caught err = CatchError([&] { WriteWholeFile(Path(name), "new"); });
    EXPECT_EQ(err.klass, "") << err.message;
    EXPECT_EQ(ReadBytes(Path(name)), "new");
    EXPECT_EQ(Listing(dir_), std::set<std::string>{name});
}

// ---------------------------------------------------------------------------
// WriteWholeFile: permission bits

TEST_F(FileSysTest, ExistingPermissionBitsAreKept) {
    for (mode_t mode : {0640, 0600, 0755, 0604}) {
        SCOPED_TRACE("mode " + std::to_string(mode));
        const std::string f = Path("m.txt");
        fs::remove(f);
        WriteBytes(f, "old");
        ASSERT_EQ(::chmod(f.c_str(), mode), 0);
        UmaskGuard mask(077);  // must not matter for an existing file
        WriteWholeFile(f, "new");
        EXPECT_EQ(ModeOf(f), mode);
        EXPECT_EQ(ReadBytes(f), "new");
    }
}

TEST_F(FileSysTest, NewFileFollowsTheUmask) {
    struct Case {
        mode_t umask, expected;
    } cases[] = {{022, 0644}, {027, 0640}, {077, 0600}, {0, 0666}};
    for (const Case& c : cases) {
        SCOPED_TRACE("umask " + std::to_string(c.umask));
        const std::string f = Path("n.txt");
        fs::remove(f);
        UmaskGuard mask(c.umask);
        WriteWholeFile(f, "x");
        EXPECT_EQ(ModeOf(f), c.expected);
    }
}

// ---------------------------------------------------------------------------
// WriteWholeFile: failures keep the old file and leave no temporary behind

TEST_F(FileSysTest, ShortWriteRaisesWriteErrorAndKeepsTheOldFile) {
    struct Case {
        const char* name;
        std::size_t size;
        bool fits;
    } cases[] = {
        {"within the cap", 16, true},
        {"beyond the cap", 4096, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string f = Path("w.txt");
        WriteBytes(f, "old content");
        ASSERT_EQ(::chmod(f.c_str(), 0640), 0);
        const std::string data(c.size, 'd');
        Caught err;
        bool capped;
        {
            // Nothing may print while the cap holds: output could be cut too.
            FileSizeCap cap(16);
            capped = cap.ok();
            if (capped) err = CatchError([&] { WriteWholeFile(f, data); });
        }
        if (!capped) GTEST_SKIP() << "cannot cap the file size here";
        if (c.fits) {
            EXPECT_EQ(err.klass, "") << err.message;
            EXPECT_EQ(ReadBytes(f), data);
        } else {
            EXPECT_EQ(err.klass, "EWriteError");
            EXPECT_EQ(err.message, "Stream write error");
            EXPECT_EQ(ReadBytes(f), "old content");
        }
        EXPECT_EQ(ModeOf(f), 0640u);
        EXPECT_EQ(Listing(dir_), std::set<std::string>{"w.txt"});
    }
}

// Root passes every permission check, so these run as an ordinary user. A
// read-only folder refuses a new file; a file there that its user may write
// is written in place.
TEST_F(FileSysTest, ReadOnlyFolderRefusesANewFileButNotAWritableOne) {
    const std::string ro = Path("ro");
    ASSERT_TRUE(fs::create_directory(ro));
    const std::string owned = ro + "/f";
    WriteBytes(owned, "old");
    GiveToNobody(owned);  // the file itself is writable by its user
    ASSERT_EQ(::chmod(ro.c_str(), 0555), 0);

    struct Case {
        std::string target;
        std::string error;  // "" when written
    } cases[] = {{owned, ""}, {ro + "/new.txt", "Permission denied"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        Unprivileged r = RunUnprivileged(ro, [&] { WriteWholeFile(c.target, "new"); });
        if (!r.ran) GTEST_SKIP() << "no unprivileged user available";
        if (c.error.empty()) {
            EXPECT_EQ(r.err.klass, "") << r.err.message;
            EXPECT_EQ(ReadBytes(owned), "new");
        } else {
            EXPECT_EQ(r.err.klass, "EFCreateError");
            EXPECT_EQ(r.err.message, "Cannot create file \"" + c.target + "\". " + c.error);
        }
        EXPECT_EQ(Listing(ro), std::set<std::string>{"f"});
    }
}

// The folder would allow replacing the file, but the file says read-only.
TEST_F(FileSysTest, ReadOnlyFileIsNotReplaced) {
    const std::string rw = Path("rw");
    ASSERT_TRUE(fs::create_directory(rw));
    GiveToNobody(rw);
    const std::string f = rw + "/f";
    WriteBytes(f, "old");
    GiveToNobody(f);
    ASSERT_EQ(::chmod(f.c_str(), 0444), 0);

    Unprivileged r = RunUnprivileged(rw, [&] { WriteWholeFile(f, "new"); });
    if (!r.ran) GTEST_SKIP() << "no unprivileged user available";
    EXPECT_EQ(r.err.klass, "EFCreateError");
    EXPECT_EQ(r.err.message, "Cannot create file \"" + f + "\". Permission denied");
    EXPECT_EQ(ReadBytes(f), "old");
    EXPECT_EQ(ModeOf(f), 0444u);
    EXPECT_EQ(Listing(rw), std::set<std::string>{"f"});
}

// ---------------------------------------------------------------------------
// The OS's words

// The portable tests compare messages with SysErrorMessage of the code a
// failure gives; here, what those words are on this system.
TEST(PosixErrorText, IsTheCLibrarysWords) {
    struct Row {
        int code;
        const char* text;
    } rows[] = {
        {oscode::kNoFile, "No such file or directory"},
        {oscode::kNoFolder, "No such file or directory"},
        {oscode::kNotAFolder, "Not a directory"},
        {oscode::kFolderOpened, "Is a directory"},
        {oscode::kFolderReplaced, "Is a directory"},
        {EACCES, "Permission denied"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.text);
        EXPECT_EQ(SysErrorMessage(r.code), r.text);
    }
}

// ---------------------------------------------------------------------------
// ReadWholeFile and FileExists

TEST_F(FileSysTest, UnreadableFileRaisesOpenError) {
    const std::string f = Path("secret");
    WriteBytes(f, "x");
    ASSERT_EQ(::chmod(f.c_str(), 0), 0);
    Unprivileged r = RunUnprivileged(dir_, [&] { ReadWholeFile(f); });
    if (!r.ran) GTEST_SKIP() << "no unprivileged user available";
    EXPECT_EQ(r.err.klass, "EFOpenError");
    EXPECT_EQ(r.err.message, "Cannot open file \"" + f + "\". Permission denied");
}

TEST_F(FileSysTest, FileExistsIsTrueForAPipe) {
    ASSERT_EQ(::mkfifo(Path("fifo").c_str(), 0644), 0) << std::strerror(errno);
    EXPECT_TRUE(FileExists(Path("fifo")));
}

// ---------------------------------------------------------------------------
// Pipes where whole files are read

// Opening a pipe for reading waits for a writer unless done carefully; the
// alarm turns such a hang into a failed run instead of a stuck one.
TEST_F(LineFileTest, FifoIsRefusedWithoutWaiting) {
    const std::string fifo = Path("pipe");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0) << std::strerror(errno);
    TStrings list;
    ::alarm(10);
    Caught err = CatchError([&] { list.LoadFromFile(fifo); });
    ::alarm(0);
    EXPECT_EQ(err.klass, "EFOpenError");
    EXPECT_EQ(err.message, "Cannot open file \"" + fifo + "\". Is not a regular file");
    EXPECT_EQ(list.Count(), 0u);
}

// A pipe exists but is no file that can be read whole: the object is not
// made, and the open must not wait for a writer.
TEST_F(IniFileTest, UnreadableExistingFileRefusesCreate) {
    ASSERT_EQ(::mkfifo(ini_.c_str(), 0644), 0) << std::strerror(errno);
    ::alarm(10);
    Caught err = CatchError([&] { TIniFileOps ini(ini_); });
    ::alarm(0);
    EXPECT_EQ(err.klass, "EFOpenError");
    const std::string prefix = "Cannot open file \"" + ini_ + "\". ";
    EXPECT_EQ(err.message.substr(0, prefix.size()), prefix);
    EXPECT_GT(err.message.size(), prefix.size());
}

}  // namespace
