// Whole-file reads and writes under attack and under faults: links planted
// by another user, over-long chains of links, runs killed mid-write, a full
// disk, a write as root over another user's file, ACLs and other extended
// attributes, hard links and folders that refuse a temporary, files that
// are not regular files. Each case checks the bytes left behind and that no
// temporary file stays.
#include <gtest/gtest.h>

#include <grp.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Classes.h"
#include "Files.h"
#include "IniOps.h"
#include "support/caught.h"
#include "support/files.h"
#include "support/scratch.h"
#include "fault_util.h"

namespace fs = std::filesystem;
using namespace std::string_literals;

namespace {

using namespace support;
using namespace faulttest;

constexpr uid_t kNobody = 65534;
constexpr gid_t kNogroup = 65534;

struct Owner {
    uid_t uid;
    gid_t gid;
    unsigned mode;
};

Owner OwnerOf(const std::string& path) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return {~0u, ~0u, ~0u};
    return {st.st_uid, st.st_gid, st.st_mode & 07777};
}

bool IsLink(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

class FileFaultTest : public ScratchTest {
protected:
    FileFaultTest() : ScratchTest("quillob-faults") {}
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(ScratchTest::SetUp());
        ASSERT_EQ(::chmod(dir_.c_str(), 0755), 0);  // other users may walk in
    }
};

// ---------------------------------------------------------------------------
// Links in a shared sticky folder follow the kernel's protected_symlinks
// rule: only a link of the runner or of the folder's owner is followed.

struct PlantedLinkCase {
    const char* name;
    unsigned folderMode;
    uid_t folderOwner, linkOwner;  // kRunner: whoever runs the test
    bool followed;
};
constexpr uid_t kRunner = ~0u - 1;

const PlantedLinkCase kPlantedLinkCases[] = {
    {"another user's link in a sticky shared folder", 01777, 0, kNobody, false},
    {"the runner's own link there", 01777, 0, kRunner, true},
    {"the folder owner's link there", 01777, kNobody, kNobody, true},
    {"another user's link in a shared folder without the sticky bit", 0777, 0, kNobody, true},
    {"another user's link in a sticky folder only its owner writes", 01755, 0, kNobody, true},
};

// The link stands in place of the file itself, or of a folder on the way
// to it (shared/d -> a private folder, the file named shared/d/ModX.txt).
enum class LinkAt { File, Folder };

TEST_F(FileFaultTest, LinksPlantedInASharedFolderAreNotFollowed) {
    if (::geteuid() != 0) GTEST_SKIP() << "planting another user's link needs root";
    for (const PlantedLinkCase& c : kPlantedLinkCases)
        for (const LinkAt at : {LinkAt::File, LinkAt::Folder}) {
            SCOPED_TRACE(std::string(c.name) + (at == LinkAt::File ? ", as the file" : ", as a folder on the way"));
            const std::string shared = Path("shared"), secret = Path("private/ModX.txt");
            fs::remove_all(shared);
            fs::remove_all(Path("private"));
            ASSERT_EQ(::mkdir(shared.c_str(), 0755), 0);
            ASSERT_EQ(::chown(shared.c_str(), c.folderOwner == kRunner ? 0 : c.folderOwner, 0), 0);
            ASSERT_EQ(::chmod(shared.c_str(), c.folderMode), 0);
            ASSERT_EQ(::mkdir(Path("private").c_str(), 0700), 0);
            WriteBytes(secret, "private");
            ASSERT_EQ(::chmod(secret.c_str(), 0600), 0);
            const std::string link = at == LinkAt::File ? shared + "/ModX.txt" : shared + "/d";
            const std::string target = at == LinkAt::File ? secret : Path("private");
            ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
            const uid_t owner = c.linkOwner == kRunner ? ::geteuid() : c.linkOwner;
            ASSERT_EQ(::lchown(link.c_str(), owner, owner), 0);
            const std::string file = at == LinkAt::File ? link : link + "/ModX.txt";

            // Reached directly, and through a harmless link elsewhere.
            for (const std::string& via : {file, Path("hop")}) {
                fs::remove(Path("hop"));
                ASSERT_EQ(::symlink(file.c_str(), Path("hop").c_str()), 0);
                WriteBytes(secret, "private");
                Caught err = CatchError([&] { WriteWholeFile(via, "new"); });
                if (c.followed) {
                    EXPECT_EQ(err.klass, "") << err.message;
                    EXPECT_EQ(ReadBytes(secret), "new");
                } else {
                    EXPECT_EQ(err.klass, "EFCreateError");
                    EXPECT_EQ(err.message, "Cannot create file \"" + via + "\". Permission denied");
                    EXPECT_EQ(ReadBytes(secret), "private");
                }
                // Read through, by the same rule and with the same reason.
                Caught read = CatchError([&] { ReadWholeFile(via); });
                if (c.followed) {
                    EXPECT_EQ(read.klass, "") << read.message;
                } else {
                    EXPECT_EQ(read.klass, "EFOpenError");
                    EXPECT_EQ(read.message, "Cannot open file \"" + via + "\". Permission denied");
                }
                EXPECT_TRUE(IsLink(link));
                EXPECT_EQ(OwnerOf(secret).mode, 0600u);
                EXPECT_EQ(Listing(shared), std::set<std::string>{at == LinkAt::File ? "ModX.txt" : "d"});
                EXPECT_EQ(Listing(Path("private")), std::set<std::string>{"ModX.txt"});
                EXPECT_EQ(Listing(dir_), (std::set<std::string>{"hop", "private", "shared"}));
            }
        }
}

// ---------------------------------------------------------------------------
// An attacker swaps a real folder of his own and his link to a private
// folder (renameat2 RENAME_EXCHANGE) while the files below are read and
// written over and over: every read and write goes to his own folder or is
// refused, never through the link, whenever the swap falls.

// A folder in memory when the machine has one, so a write costs no disk
// flush and thousands of rounds take seconds; the code paths are the same.
std::string FastFolder(const std::string& fallback);

TEST_F(FileFaultTest, SwappedFolderLinkNeverRedirectsAReadOrAWrite) {
    if (::geteuid() != 0) GTEST_SKIP() << "planting another user's link needs root";
    constexpr int kRounds = 10000;
    constexpr auto kLimit = std::chrono::seconds(15);
    const std::string base = FastFolder(Path("race"));
    struct Remover {
        std::string dir;
        ~Remover() {
            std::error_code ec;
            fs::remove_all(dir, ec);
        }
    } remover{base};
    ASSERT_EQ(::chmod(base.c_str(), 0755), 0);
    const std::string shared = base + "/shared", priv = base + "/private", own = shared + "/x";
    ASSERT_EQ(::mkdir(shared.c_str(), 01777), 0);
    ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
    ASSERT_EQ(::mkdir(priv.c_str(), 0700), 0);
    WriteBytes(priv + "/in.txt", "private text");
    WriteBytes(priv + "/ModX.txt", "private output");
    const ino_t privateOutput = [&] {
        struct stat st;
        return ::stat((priv + "/ModX.txt").c_str(), &st) == 0 ? st.st_ino : 0;
    }();
    // The attacker's own folder, and his link to the private one.
    ASSERT_EQ(::mkdir(own.c_str(), 0777), 0);
    WriteBytes(own + "/in.txt", "his text");
    for (const std::string& p : {own, own + "/in.txt"}) ASSERT_EQ(::chown(p.c_str(), kNobody, kNogroup), 0);
    ASSERT_EQ(::chmod(own.c_str(), 0777), 0);
    ASSERT_EQ(::symlink(priv.c_str(), (shared + "/d").c_str()), 0);
    ASSERT_EQ(::lchown((shared + "/d").c_str(), kNobody, kNogroup), 0);

    Swapper swapper(shared + "/d", own, 100'000'000, kLimit + std::chrono::seconds(10));
    ASSERT_TRUE(swapper.started());
    int rounds = 0, readHis = 0, readRefused = 0, written = 0, writeRefused = 0;
    std::string wrong;
    const auto end = std::chrono::steady_clock::now() + kLimit;
    for (; rounds < kRounds && std::chrono::steady_clock::now() < end && wrong.empty(); ++rounds) {
        const std::string in = shared + "/d/in.txt", out = shared + "/d/ModX.txt";
        std::string text;
        const Caught read = CatchError([&] { text = ReadWholeFile(in).View(); });
        if (read.klass.empty() && text == "his text") ++readHis;
        else if (read.message == "Cannot open file \"" + in + "\". Permission denied") ++readRefused;
        else wrong = "read " + read.klass + " " + read.message + ": " + text;
        const Caught write = CatchError([&] { WriteWholeFile(out, "his text, cleaned"); });
        if (write.klass.empty()) ++written;
        else if (write.message == "Cannot create file \"" + out + "\". Permission denied") ++writeRefused;
        else wrong = "write " + write.klass + " " + write.message;
    }
    ASSERT_TRUE(swapper.Stop()) << "the swapper failed";
    EXPECT_EQ(wrong, "");
    EXPECT_EQ(ReadBytes(priv + "/in.txt"), "private text");
    EXPECT_EQ(ReadBytes(priv + "/ModX.txt"), "private output");
    struct stat now;
    ASSERT_EQ(::stat((priv + "/ModX.txt").c_str(), &now), 0);
    EXPECT_EQ(now.st_ino, privateOutput) << "the private output was replaced";
    EXPECT_EQ(Listing(priv), (std::set<std::string>{"in.txt", "ModX.txt"}));
    // Whichever name his folder has now, it holds his files and no temporary.
    const std::string his = IsLink(own) ? shared + "/d" : own;
    for (const std::string& n : Listing(his)) EXPECT_TRUE(n == "in.txt" || n == "ModX.txt") << n;
    if (fs::exists(his + "/ModX.txt")) {
        EXPECT_EQ(ReadBytes(his + "/ModX.txt"), "his text, cleaned");
    }
    EXPECT_GT(readHis + written, 0) << "the swaps left his folder no moment";
    EXPECT_GT(readRefused + writeRefused, 0) << "the swaps never showed the link";
    std::printf("[ figures  ] %d rounds against the swapper: reads %d of his file, %d refused; writes %d "
                "done, %d refused\n",
                rounds, readHis, readRefused, written, writeRefused);
}

// ---------------------------------------------------------------------------
// Chains of links: the kernel follows at most 40; a longer chain must not
// end in a rename over the link where the count ran out.

TEST_F(FileFaultTest, ChainOfMoreThanFortyLinksIsRefusedAndLeftAlone) {
    struct Case {
        const char* name;
        int links;
        bool written;
    } cases[] = {
        {"forty links", 40, true},
        {"forty-one links", 41, false},
        {"a hundred links", 100, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string root = Path("chain");
        fs::remove_all(root);
        ASSERT_EQ(::mkdir(root.c_str(), 0755), 0);
        WriteBytes(root + "/real.txt", "old");
        // l0 -> l1 -> ... -> l(n-1) -> real.txt
        for (int i = 0; i < c.links; ++i) {
            const std::string to = i + 1 == c.links ? "real.txt" : "l" + std::to_string(i + 1);
            ASSERT_EQ(::symlink(to.c_str(), (root + "/l" + std::to_string(i)).c_str()), 0);
        }
        const std::set<std::string> before = Listing(root);

        Caught err = CatchError([&] { WriteWholeFile(root + "/l0", "new"); });

        Caught read = CatchError([&] { ReadWholeFile(root + "/l0"); });
        if (c.written) {
            EXPECT_EQ(err.klass, "") << err.message;
            EXPECT_EQ(ReadBytes(root + "/real.txt"), "new");
            EXPECT_EQ(read.klass, "") << read.message;
        } else {
            EXPECT_EQ(err.klass, "EFCreateError");
            EXPECT_EQ(err.message,
                      "Cannot create file \"" + root + "/l0\". Too many levels of symbolic links");
            EXPECT_EQ(ReadBytes(root + "/real.txt"), "old");
            EXPECT_EQ(read.message, "Cannot open file \"" + root + "/l0\". Too many levels of symbolic links");
        }
        for (int i = 0; i < c.links; ++i) EXPECT_TRUE(IsLink(root + "/l" + std::to_string(i))) << i;
        EXPECT_EQ(Listing(root), before);
    }
}

// ---------------------------------------------------------------------------
// Temporary files: none outlives a write, and stale ones of killed runs go.

// Beside the target sit the leftovers of killed runs, one live writer's
// temporary, and files that merely look alike. A write removes exactly the
// stale temporaries of its own target.
TEST_F(FileFaultTest, WriteRemovesStaleTemporariesOfItsTargetOnly) {
    struct Leftover {
        const char* name;
        enum Kind { File, LockedFile, Folder, Link } kind;
        bool removed;
    } leftovers[] = {
        {".t.txt.~AbC123", Leftover::File, true},
        {".t.txt.~000000", Leftover::File, true},
        {".t.txt.~Live01", Leftover::LockedFile, false},  // a writer still at work
        {".t.txt.~abc12", Leftover::File, false},         // five letters: not ours
        {".t.txt.~abc12!", Leftover::File, false},
        {".t.txt.bak", Leftover::File, false},
        {".u.txt.~AbC123", Leftover::File, false},  // another target's
        {".t.txt.~Dir123", Leftover::Folder, false},
        {".t.txt.~Lnk123", Leftover::Link, false},
    };
    for (bool unnamed : {true, false}) {
        SCOPED_TRACE(unnamed ? "unnamed temporaries" : "named temporaries");
        fs::remove_all(Path("w"));
        ASSERT_EQ(::mkdir(Path("w").c_str(), 0755), 0);
        const std::string target = Path("w/t.txt");
        WriteBytes(target, "old");
        std::vector<int> locks;
        std::set<std::string> expected{"t.txt"};
        for (const Leftover& l : leftovers) {
            const std::string p = Path("w/") + l.name;
            if (l.kind == Leftover::Folder) ASSERT_EQ(::mkdir(p.c_str(), 0755), 0);
            else if (l.kind == Leftover::Link) ASSERT_EQ(::symlink("t.txt", p.c_str()), 0);
            else WriteBytes(p, "half a write");
            if (l.kind == Leftover::LockedFile) {
                locks.push_back(::open(p.c_str(), O_RDONLY | O_CLOEXEC));
                ASSERT_EQ(::flock(locks.back(), LOCK_EX), 0);
            }
            if (!l.removed) expected.insert(l.name);
        }

        const ChildCall r = CallInChild(unnamed ? NoSetUp : ForbidUnnamedFiles,
                                        [&] { WriteWholeFile(target, "new"); });
        for (int fd : locks) ::close(fd);
        if (!r.ran) GTEST_SKIP() << "cannot forbid unnamed files here";
        EXPECT_EQ(r.err.klass, "") << r.err.message;
        EXPECT_EQ(ReadBytes(target), "new");
        EXPECT_EQ(Listing(Path("w")), expected);
    }
}

// kill -9 at random moments while a child rewrites a file over and over.
// After every kill the file holds one whole version and at most one
// temporary (a named one, left by the kill) lies beside it; the next write
// takes it away, so none piles up.

struct KillCase {
    const char* name;
    bool unnamed;
    // Writes `text` to `path` the way the program does.
    void (*write)(const std::string& path, const std::string& text);
    std::string (*version)(int which);  // two distinct whole texts
};

std::string SettingsVersion(int which) {
    std::string s = "[FileLocation]\r\nFilePath=/data/in.txt\r\n\r\n[FileLimits]\r\n";
    for (int i = 0; i < 2000; ++i) s += "Key" + std::to_string(i) + "=" + std::to_string(which) + "\r\n";
    return s + "MaxFileSize=100000\r\n\r\n";
}

std::string OutputVersion(int which) {
    std::string s;
    for (int i = 0; i < 4000; ++i) s += "line " + std::to_string(i * (which + 1)) + " of the output\r\n";
    return s;
}

void WriteSettings(const std::string& path, const std::string& text) {
    TIniFileOps ini(path);
    ini.LoadFromText(text);
    ini.FlushIniFile();
}

void WriteOutput(const std::string& path, const std::string& text) {
    TStrings lines;
    lines.SetText(text);
    lines.SaveToFile(path);
}

const KillCase kKillCases[] = {
    {"settings write", true, WriteSettings, SettingsVersion},
    {"settings write, named temporaries", false, WriteSettings, SettingsVersion},
    {"output write", true, WriteOutput, OutputVersion},
    {"output write, named temporaries", false, WriteOutput, OutputVersion},
};

// A folder in memory when the machine has one, so a write costs no disk
// flush and hundreds of kills take seconds; the code paths are the same.
std::string FastFolder(const std::string& fallback) {
    struct stat st;
    if (::stat("/dev/shm", &st) != 0 || !S_ISDIR(st.st_mode) || ::access("/dev/shm", W_OK) != 0)
        return fallback;
    std::string dir = "/dev/shm/quillob-kill-XXXXXX";
    return ::mkdtemp(dir.data()) ? dir : fallback;
}

TEST_F(FileFaultTest, KilledWritesLeaveAWholeFileAndNoTemporaries) {
    constexpr int kKills = 150;
    const std::string dir = FastFolder(Path("kill"));
    fs::create_directories(dir);
    // Gone however the test ends (a failed ASSERT returns early).
    struct Remover {
        std::string dir;
        ~Remover() {
            std::error_code ec;
            fs::remove_all(dir, ec);
        }
    } remover{dir};
    std::mt19937 random(20240611);
    for (const KillCase& c : kKillCases) {
        SCOPED_TRACE(c.name);
        const std::string target = dir + "/target.txt";
        const std::string versions[2] = {c.version(0), c.version(1)};
        WriteBytes(target, versions[0]);
        int leftBehind = 0;
        const auto start = std::chrono::steady_clock::now();
        for (int k = 0; k < kKills; ++k) {
            int done[2];
            ASSERT_EQ(::pipe(done), 0);
            const auto forked = std::chrono::steady_clock::now();
            const pid_t pid = ::fork();
            ASSERT_GE(pid, 0);
            if (pid == 0) {
                if (!c.unnamed && !ForbidUnnamedFiles()) ::_exit(77);
                for (int i = 1;; ++i) {
                    try {
                        c.write(target, versions[i % 2]);
                    } catch (...) {
                        ::_exit(3);
                    }
                    if (::write(done[1], "w", 1) != 1) ::_exit(4);
                }
            }
            ::close(done[1]);
            // Once the first write is in, the kill falls at a random moment
            // of about one more write's length.
            struct pollfd first = {done[0], POLLIN, 0};
            const bool wrote = ::poll(&first, 1, 30000) == 1 && (first.revents & POLLIN);
            const auto oneWrite = std::chrono::steady_clock::now() - forked;
            if (wrote) {
                std::uniform_int_distribution<long long> at(0, oneWrite.count());
                std::this_thread::sleep_for(std::chrono::steady_clock::duration(at(random)));
            }
            ::kill(pid, SIGKILL);
            ::close(done[0]);
            int st = 0;
            ASSERT_EQ(::waitpid(pid, &st, 0), pid);
            if (WIFEXITED(st) && WEXITSTATUS(st) == 77) GTEST_SKIP() << "cannot forbid unnamed files here";
            ASSERT_TRUE(wrote && WIFSIGNALED(st)) << "the writer failed: status " << st;

            const std::string now = ReadBytes(target);
            ASSERT_TRUE(now == versions[0] || now == versions[1])
                << "kill " << k << " left " << now.size() << " bytes";
            const std::vector<std::string> temps = Temporaries(dir);
            ASSERT_LE(temps.size(), 1u) << "temporaries pile up after kill " << k;
            leftBehind += !temps.empty();
            ASSERT_EQ(Listing(dir).size(), 1 + temps.size());
        }
        const auto took = std::chrono::steady_clock::now() - start;
        // Whatever the last kill left, the next write takes away.
        const ChildCall last = CallInChild(c.unnamed ? NoSetUp : ForbidUnnamedFiles,
                                           [&] { c.write(target, versions[0]); });
        EXPECT_EQ(last.err.klass, "") << last.err.message;
        EXPECT_EQ(Listing(dir), std::set<std::string>{"target.txt"});
        fs::remove(target);
        std::printf("[ figures  ] %s in %s: %d kills in %lld ms, %d left a temporary that the "
                    "next write removed\n",
                    c.name, dir.c_str(), kKills,
                    static_cast<long long>(
                        std::chrono::duration_cast<std::chrono::milliseconds>(took).count()),
                    leftBehind);
        // Named temporaries show that the kills met the writer at work; how
        // often depends on the machine's speed, so it is told, not asserted.
        if (!c.unnamed && leftBehind == 0)
            std::printf("[ note     ] %s: no kill fell inside a write on this machine\n", c.name);
    }
}

// ---------------------------------------------------------------------------
// A full disk, or a file-size cap, ends the write with its reason; the old
// file stays and no temporary is left.

TEST_F(FileFaultTest, FullDiskKeepsTheOldFileAndNamesTheReason) {
    const std::string data(64 * 1024, 'd');
    struct Case {
        const char* name;
        bool unnamed;
    } cases[] = {{"unnamed temporary", true}, {"named temporary", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string mnt = Path("small");
        fs::create_directory(mnt);
        SmallFileSystem small(mnt, 256 * 1024);
        std::string reason = "No space left on device";
        const std::string target = mnt + "/w.txt";
        std::function<bool()> setup;
        if (small.mounted()) {
            WriteBytes(target, "old content");
            ASSERT_TRUE(FillUp(mnt));
            setup = c.unnamed ? NoSetUp : ForbidUnnamedFiles;
        } else {
            // No mounting here: a file-size cap stores fewer bytes instead.
            std::printf("[ note     ] no tmpfs here: the disk was filled by a file-size cap\n");
            reason = "File too large";
            WriteBytes(target, "old content");
            setup = [&] { return CapFileSize(16) && (c.unnamed || ForbidUnnamedFiles()); };
        }
        const ChildCall r = CallInChild(setup, [&] {
            try {
                WriteWholeFile(target, data);
            } catch (const EWriteError& e) {
                // The detail rides beside the fixed message.
                throw EWriteError(e.Message() + "|" + e.FileName() + "|" + e.Reason());
            }
        });
        if (!r.ran) GTEST_SKIP() << "cannot set up the child here";
        EXPECT_EQ(r.err.klass, "EWriteError");
        EXPECT_EQ(r.err.message, "Stream write error|" + target + "|" + reason);
        EXPECT_EQ(ReadBytes(target), "old content");
        std::set<std::string> want{"w.txt"};
        if (small.mounted()) want.insert("filler");
        EXPECT_EQ(Listing(mnt), want);
    }
}

// ---------------------------------------------------------------------------
// Root replacing another user's file keeps its owner and group, and so its
// set-id bits; a writer who cannot give the file away clears them instead.

TEST_F(FileFaultTest, ReplacedFileKeepsItsOwnerOrLosesItsSetIdBits) {
    if (::geteuid() != 0) GTEST_SKIP() << "other users' files need root here";
    enum Writer { Root, RootWhoMayNotGiveAway, Nobody };
    struct Case {
        const char* name;
        Owner before;
        Writer writer;
        Owner after;
    } cases[] = {
        {"root over nobody's set-id file", {kNobody, kNogroup, 06755}, Root, {kNobody, kNogroup, 06755}},
        {"root over its own set-id file", {0, 0, 04755}, Root, {0, 0, 04755}},
        {"root over a file of nobody and root's group", {kNobody, 0, 02775}, Root, {kNobody, 0, 02775}},
        // Root still may set set-id bits, so only the write itself clears them.
        {"root without the right to give files away", {kNobody, kNogroup, 06755},
         RootWhoMayNotGiveAway, {0, 0, 0755}},
        {"nobody over root's writable set-id file", {0, 0, 06777}, Nobody, {kNobody, kNogroup, 0777}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string f = Path("open/f");
        fs::remove_all(Path("open"));
        ASSERT_EQ(::mkdir(Path("open").c_str(), 0777), 0);
        ASSERT_EQ(::chmod(Path("open").c_str(), 0777), 0);
        WriteBytes(f, "old");
        ASSERT_EQ(::chown(f.c_str(), c.before.uid, c.before.gid), 0);
        ASSERT_EQ(::chmod(f.c_str(), c.before.mode), 0);

        const ChildCall r = CallInChild(
            [&] {
                switch (c.writer) {
                case Root: return true;
                case RootWhoMayNotGiveAway: return DropCapability(CAP_CHOWN);
                case Nobody: return BecomeNobody();
                }
                return false;
            },
            [&] { WriteWholeFile(f, "new"); });
        if (!r.ran) GTEST_SKIP() << "no unprivileged user here";
        EXPECT_EQ(r.err.klass, "") << r.err.message;
        EXPECT_EQ(ReadBytes(f), "new");
        const Owner o = OwnerOf(f);
        EXPECT_EQ(o.uid, c.after.uid);
        EXPECT_EQ(o.gid, c.after.gid);
        EXPECT_EQ(o.mode, c.after.mode) << std::oct << o.mode;
        EXPECT_EQ(Listing(Path("open")), std::set<std::string>{"f"});
    }
}

// ---------------------------------------------------------------------------
// Extended attributes: a replaced file keeps its access ACL, its security
// labels and user attributes, and is never wider than it was, not even
// when copying them fails. ACLs are written as raw attributes, in the
// kernel's form.

constexpr std::uint16_t kUserObj = 0x01, kUser = 0x02, kGroupObj = 0x04, kMask = 0x10, kOther = 0x20;
struct AclEntry {
    std::uint16_t tag, perm;
    std::uint32_t id = ~0u;
};

std::string Acl(std::initializer_list<AclEntry> entries) {
    std::string s("\x02\0\0\0", 4);
    auto put = [&s](std::uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) s.push_back(static_cast<char>(v >> (8 * i) & 0xFF));
    };
    for (const AclEntry& e : entries) {
        put(e.tag, 2);
        put(e.perm, 2);
        put(e.id, 4);
    }
    return s;
}

// user::rw- user:nobody:r-- group::--- mask::r-- other::---: mode 0640, yet
// the owning group may read nothing.
const std::string kNamedReaderAcl = Acl({{kUserObj, 6}, {kUser, 4, kNobody}, {kGroupObj, 0}, {kMask, 4}, {kOther, 0}});

std::optional<std::string> Attribute(const std::string& path, const char* name) {
    char buf[4096];
    const ssize_t n = ::getxattr(path.c_str(), name, buf, sizeof buf);
    if (n < 0) return std::nullopt;
    return std::string(buf, static_cast<std::size_t>(n));
}

bool SetAttribute(const std::string& path, const char* name, const std::string& value) {
    return ::setxattr(path.c_str(), name, value.data(), value.size(), 0) == 0;
}

// A file capability (revision 2): permitted cap_net_raw.
const std::string kCapability = [] {
    std::string s;
    for (std::uint32_t v : {0x02000000u, 1u << 13, 0u, 0u, 0u})
        for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>(v >> (8 * i) & 0xFF));
    return s;
}();

TEST_F(FileFaultTest, ReplacedFileKeepsItsAttributesAndIsNeverWider) {
    struct Case {
        const char* name;
        unsigned mode;
        std::vector<std::pair<const char*, std::string>> before;  // attributes of the old file
        std::string folderDefaultAcl;                              // "" for none
        bool failCopy;  // setting attributes fails as on a file system without them
        std::vector<std::pair<const char*, std::optional<std::string>>> after;
        unsigned modeAfter;
        bool root = false;  // the attribute needs root to be set
    } cases[] = {
        {"a named reader's ACL, group none, mask read", 0600, {{"system.posix_acl_access", kNamedReaderAcl}}, "",
         false, {{"system.posix_acl_access", kNamedReaderAcl}}, 0640},
        {"a user attribute", 0644, {{"user.origin", "https://example.org/x"}}, "", false,
         {{"user.origin", "https://example.org/x"}}, 0644},
        {"no ACL in a folder whose default ACL names a user", 0600, {},
         Acl({{kUserObj, 7}, {kUser, 6, kNobody}, {kGroupObj, 5}, {kMask, 7}, {kOther, 5}}), false,
         {{"system.posix_acl_access", std::nullopt}}, 0600},
        {"a file capability is not carried", 0755, {{"security.capability", kCapability}}, "", false,
         {{"security.capability", std::nullopt}}, 0755, true},
        {"copying the ACL fails: the old file stays", 0600, {{"system.posix_acl_access", kNamedReaderAcl}}, "",
         true, {{"system.posix_acl_access", kNamedReaderAcl}}, 0640},
        {"copying a user attribute fails: the old file stays", 0644, {{"user.origin", "x"}}, "", true,
         {{"user.origin", "x"}}, 0644},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.root && ::geteuid() != 0) GTEST_SKIP() << "setting it needs root";
        const std::string folder = Path("attrs"), f = folder + "/f.txt";
        fs::remove_all(folder);
        ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
        WriteBytes(f, "old");
        ASSERT_EQ(::chmod(f.c_str(), c.mode), 0);
        for (const auto& [name, value] : c.before)
            if (!SetAttribute(f, name, value)) GTEST_SKIP() << name << " cannot be set here: " << std::strerror(errno);
        // Set after the file is made, so only the new file inherits it.
        if (!c.folderDefaultAcl.empty() && !SetAttribute(folder, "system.posix_acl_default", c.folderDefaultAcl))
            GTEST_SKIP() << "no ACLs here: " << std::strerror(errno);
        struct stat old;
        ASSERT_EQ(::stat(f.c_str(), &old), 0);

        const ChildCall r = CallInChild(c.failCopy ? ForbidAttributeWrites : NoSetUp,
                                        [&] { WriteWholeFile(f, "new"); });
        if (!r.ran) GTEST_SKIP() << "cannot forbid attribute writes here";
        if (c.failCopy) {
            EXPECT_EQ(r.err.klass, "EFCreateError");
            EXPECT_EQ(r.err.message, "Cannot create file \"" + f + "\". Operation not supported");
            EXPECT_EQ(ReadBytes(f), "old");
        } else {
            EXPECT_EQ(r.err.klass, "") << r.err.message;
            EXPECT_EQ(ReadBytes(f), "new");
        }
        for (const auto& [name, value] : c.after) EXPECT_EQ(Attribute(f, name), value) << name;
        EXPECT_EQ(OwnerOf(f).mode, c.modeAfter) << std::oct << OwnerOf(f).mode;
        EXPECT_EQ(Listing(folder), std::set<std::string>{"f.txt"});
    }
}

// A new output is no more open than the input it is made from: the input's
// read and write bits, the group's from its ACL's group entry (not the
// mask), within the umask. An existing file keeps its own mode.
TEST_F(FileFaultTest, NewFileIsNoMoreOpenThanTheFileItComesFrom) {
    struct Case {
        const char* name;
        unsigned inputMode;
        std::string inputAcl;
        mode_t umask;
        unsigned outputMode;
    } cases[] = {
        {"private input", 0600, "", 022, 0600},
        {"readable input", 0644, "", 022, 0644},
        {"the umask narrower", 0666, "", 027, 0640},
        {"no execute bits", 0775, "", 002, 0664},
        {"no set-id bits", 06644, "", 022, 0644},
        {"ACL: the group entry, not the mask", 0600, kNamedReaderAcl, 022, 0600},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string in = Path("in.txt"), out = Path("Modin.txt");
        fs::remove(out);
        WriteBytes(in, "abc");
        ASSERT_EQ(::chmod(in.c_str(), c.inputMode), 0);
        if (!c.inputAcl.empty() && !SetAttribute(in, "system.posix_acl_access", c.inputAcl))
            GTEST_SKIP() << "no ACLs here";
        {
            const mode_t old = ::umask(c.umask);
            WriteWholeFile(out, "abc\r\n", in);
            ::umask(old);
        }
        EXPECT_EQ(OwnerOf(out).mode, c.outputMode) << std::oct << OwnerOf(out).mode;
        EXPECT_FALSE(Attribute(out, "system.posix_acl_access").has_value());
        // Written again: it now keeps its own mode, whatever the input says.
        ASSERT_EQ(::chmod(out.c_str(), 0604), 0);
        WriteWholeFile(out, "abc\r\n", in);
        EXPECT_EQ(OwnerOf(out).mode, 0604u);
        fs::remove(in);
    }
}

// ---------------------------------------------------------------------------
// Where a rename would do harm or is refused, a file is written in place:
// a hard link keeps its other names, and a writable file in a folder that
// refuses the temporary (or the rename) is still written. Everywhere else
// the rename stays: the file gets a new inode.

ino_t InodeOf(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

TEST_F(FileFaultTest, InPlaceOnlyForHardLinksAndFoldersThatRefuse) {
    enum Writer { Runner, Nobody };
    struct Case {
        const char* name;
        unsigned folderMode;
        uid_t fileOwner;  // kRunner: whoever runs the test
        unsigned fileMode;
        bool hardLink;
        Writer writer;
        bool inPlace;
        std::string error;  // "" when written
    } cases[] = {
        {"one link in a writable folder: renamed", 0755, kRunner, 0644, false, Runner, false, ""},
        {"two hard links: in place", 0755, kRunner, 0644, true, Runner, true, ""},
        {"nobody's file in root's folder: in place", 0755, kNobody, 0644, false, Nobody, true, ""},
        {"root's writable file in a sticky shared folder: in place", 01777, 0, 0666, false, Nobody, true, ""},
        {"nobody's file in a shared folder without the sticky bit: renamed", 0777, kNobody, 0644, false,
         Nobody, false, ""},
        {"a read-only file in root's folder: refused", 0755, kNobody, 0444, false, Nobody, false,
         "Permission denied"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if ((c.writer == Nobody || c.fileOwner != kRunner) && ::geteuid() != 0)
            GTEST_SKIP() << "other users' files need root here";
        const std::string folder = Path("w"), f = folder + "/f.txt", other = Path("other-name");
        fs::remove_all(folder);
        fs::remove(other);
        ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
        WriteBytes(f, "old");
        if (c.fileOwner != kRunner) {
            ASSERT_EQ(::chown(f.c_str(), c.fileOwner, c.fileOwner), 0);
        }
        ASSERT_EQ(::chmod(f.c_str(), c.fileMode), 0);
        if (c.hardLink) {
            ASSERT_EQ(::link(f.c_str(), other.c_str()), 0);
        }
        ASSERT_EQ(::chmod(folder.c_str(), c.folderMode), 0);
        const ino_t before = InodeOf(f);

        const ChildCall r = CallInChild(c.writer == Nobody ? BecomeNobody : NoSetUp,
                                        [&] { WriteWholeFile(f, "new"); });
        if (!r.ran) GTEST_SKIP() << "no unprivileged user here";
        if (c.error.empty()) {
            EXPECT_EQ(r.err.klass, "") << r.err.message;
            EXPECT_EQ(ReadBytes(f), "new");
            EXPECT_EQ(InodeOf(f) == before, c.inPlace);
        } else {
            EXPECT_EQ(r.err.klass, "EFCreateError");
            EXPECT_EQ(r.err.message, "Cannot create file \"" + f + "\". " + c.error);
            EXPECT_EQ(ReadBytes(f), "old");
        }
        if (c.hardLink) {
            EXPECT_EQ(ReadBytes(other), "new");
        }
        EXPECT_EQ(Listing(folder), std::set<std::string>{"f.txt"});
    }
}

// ---------------------------------------------------------------------------
// Files that are not regular files are refused at once, read or written,
// and stay what they were: a device or a pipe is never swapped for a file.

TEST_F(FileFaultTest, NonRegularFilesAreRefusedAtOnce) {
    struct Case {
        const char* name;
        bool (*make)(const std::string& path);
        const char* reason;
        bool root = false;
    } cases[] = {
        {"a FIFO", [](const std::string& p) { return ::mkfifo(p.c_str(), 0666) == 0; }, "Is not a regular file"},
        {"a character device", [](const std::string& p) { return ::mknod(p.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0; },
         "Is not a regular file", true},
        {"a socket",
         [](const std::string& p) {
             const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
             struct sockaddr_un a = {};
             a.sun_family = AF_UNIX;
             if (p.size() >= sizeof a.sun_path) return false;
             std::memcpy(a.sun_path, p.c_str(), p.size() + 1);
             const bool ok = ::bind(s, reinterpret_cast<struct sockaddr*>(&a), sizeof a) == 0;
             ::close(s);
             return ok;
         },
         "Is not a regular file"},
        {"a directory", [](const std::string& p) { return ::mkdir(p.c_str(), 0777) == 0; }, "Is a directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.root && ::geteuid() != 0) GTEST_SKIP() << "making a device needs root";
        const std::string folder = Path("odd");
        fs::remove_all(folder);
        ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
        const std::string node = folder + "/node";
        if (!c.make(node)) GTEST_SKIP() << "cannot make it here";
        ASSERT_EQ(::symlink("node", (folder + "/link").c_str()), 0);
        struct stat before;
        ASSERT_EQ(::lstat(node.c_str(), &before), 0);
        for (const std::string& via : {node, folder + "/link"}) {
            ::alarm(10);  // a hang fails the run instead of blocking it
            const Caught read = CatchError([&] { ReadWholeFile(via); });
            const Caught write = CatchError([&] { WriteWholeFile(via, "new"); });
            ::alarm(0);
            EXPECT_EQ(read.message, "Cannot open file \"" + via + "\". " + c.reason);
            EXPECT_EQ(write.message, "Cannot create file \"" + via + "\". " + c.reason);
        }
        struct stat after;
        ASSERT_EQ(::lstat(node.c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_mode, before.st_mode);
        EXPECT_EQ(Listing(folder), (std::set<std::string>{"link", "node"}));
    }
}

// ---------------------------------------------------------------------------
// Inode flags. An append-only folder ("chattr +a") keeps every name it is
// given, so no temporary may get one there: an existing file is written in
// place, a new one appears whole under its own name. A replaced file keeps
// the flags its owner may set (d, A, S), and where setting them is refused
// the write still goes through.

// `root` on a file system that keeps inode flags, or the test skips.
class FlagFaultTest : public FileFaultTest {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(FileFaultTest::SetUp());
        root = Path("flags");
        ASSERT_EQ(::mkdir(root.c_str(), 0755), 0);
        flagged_.emplace(root);
        if (!flagged_->ok()) GTEST_SKIP() << flagged_->why();
    }
    void TearDown() override { flagged_.reset(); }
    std::string root;

private:
    std::optional<FlagFolder> flagged_;
};

TEST_F(FlagFaultTest, AppendOnlyFolderNeverGetsATemporary) {
    if (::geteuid() != 0) GTEST_SKIP() << "chattr +a needs root (CAP_LINUX_IMMUTABLE)";
    struct Case {
        const char* name;
        bool exists, unnamed;
    } cases[] = {
        {"an existing file, unnamed temporaries", true, true},
        {"an existing file, named temporaries", true, false},
        {"a new file, unnamed temporaries", false, true},
        {"a new file, named temporaries", false, false},
    };
    int i = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string folder = root + "/ao" + std::to_string(i++), f = folder + "/Modin.txt";
        ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
        if (c.exists) WriteBytes(f, "old");
        const ino_t before = c.exists ? InodeOf(f) : 0;
        FlagsFor appendOnly(folder, FS_APPEND_FL);
        ASSERT_TRUE(appendOnly.set());
        for (const char* text : {"new", "newer"}) {
            const ChildCall r = CallInChild(c.unnamed ? NoSetUp : ForbidUnnamedFiles,
                                            [&] { WriteWholeFile(f, text); });
            if (!r.ran) GTEST_SKIP() << "cannot forbid unnamed files here";
            EXPECT_EQ(r.err.klass, "") << r.err.message;
            EXPECT_EQ(ReadBytes(f), text);
            EXPECT_EQ(Listing(folder), std::set<std::string>{"Modin.txt"});
        }
        if (c.exists) {
            EXPECT_EQ(InodeOf(f), before) << "in place";
        }
    }
}

TEST_F(FlagFaultTest, ReplacedFileKeepsTheFlagsItsOwnerMaySet) {
    struct Case {
        const char* name;
        int flags;
        bool refused;  // setting flags fails (a seccomp filter), as where the file system takes none
        bool hardLink = false;
    } cases[] = {
        {"no dump (d)", FS_NODUMP_FL, false},
        {"no access times (A)", FS_NOATIME_FL, false},
        {"synchronous (S)", FS_SYNC_FL, false},
        {"all three", FS_NODUMP_FL | FS_NOATIME_FL | FS_SYNC_FL, false},
        {"setting them refused: written all the same", FS_NODUMP_FL | FS_SYNC_FL, true},
        {"in place (a hard link): the file keeps its own", FS_NODUMP_FL | FS_SYNC_FL, true, true},
    };
    constexpr int kUserFlags = FS_NODUMP_FL | FS_NOATIME_FL | FS_SYNC_FL;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string f = root + "/f.txt";
        fs::remove(f);
        fs::remove(root + "/other");
        WriteBytes(f, "old");
        if (c.hardLink) {
            ASSERT_EQ(::link(f.c_str(), (root + "/other").c_str()), 0);
        }
        ASSERT_TRUE(ChangeInodeFlags(f, c.flags));
        const ChildCall r = CallInChild(c.refused ? [] { return ForbidIoctl(FS_IOC_SETFLAGS); } : std::function<bool()>(NoSetUp),
                                        [&] { WriteWholeFile(f, "new"); });
        if (!r.ran) GTEST_SKIP() << "cannot forbid setting flags here";
        EXPECT_EQ(r.err.klass, "") << r.err.message;
        EXPECT_EQ(ReadBytes(f), "new");
        const int kept = c.refused && !c.hardLink ? 0 : c.flags;
        EXPECT_EQ(InodeFlags(f) & kUserFlags, kept) << std::hex << InodeFlags(f);
        EXPECT_TRUE(Temporaries(root).empty());
    }
}

}  // namespace
