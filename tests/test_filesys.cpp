// File-system services: whole reads, atomic whole writes, paths.
#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <grp.h>
#include <set>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "FileSys.h"
#include "core_test_util.h"

using namespace std::string_literals;
namespace fs = std::filesystem;

namespace {

using namespace coretest;

// Follows links, so it reports the bits of the file behind one. On failure it returns ~0u, which
// no value masked with 07777 can equal, so a missing file fails the mode comparison instead of
// passing by accident.
unsigned ModeOf(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : ~0u;
}

// Uses lstat to look at the link itself, so a dangling link still counts as one; a missing path
// gives false.
bool IsLink(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// Builds a 256-byte string holding 0 to 255 in order, so NUL, newline and bytes above 127 all
// occur. The counter is an int because an 8-bit char could not reach the end value 256.
std::string AllByteValues() {
    std::string s;
    for (int b = 0; b < 256; ++b) s += static_cast<char>(b);
    return s;
}

// Serves as both user id and group id, here and in GiveToNobody.
constexpr uid_t kNobody = 65534;

// The outcome of a call made without root's right to ignore permissions.
struct Unprivileged {
    bool ran = false;  // false: no unprivileged user could be had here
    // Meaningful only when ran is true; an empty klass then means the call raised nothing.
    Caught err;
};

// Runs `fn` as an ordinary user: in-process when we are one already, else
// in a child that drops to "nobody" and reports the error it caught. `fn`
// must not assert; the caller checks the outcome.
Unprivileged RunUnprivileged(const std::string& reachableDir, const std::function<void()>& fn) {
    // Without root the permission checks already apply, so no child is needed and the error is
    // caught directly.
    if (::geteuid() != 0) return {true, CatchError(fn)};
    int fds[2];
    // Failing to get a pipe or a child yields ran == false, which callers turn into a skipped test
    // rather than a failed one.
    if (::pipe(fds) != 0) return {};
    pid_t pid = ::fork();
    if (pid < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        return {};
    }
    if (pid == 0) {
        ::close(fds[0]);
        // The order matters: groups and group id must change while still root, because after
        // setuid the process may no longer change them. The access check then proves the new user
        // can reach the test folder. Status 77 tells the parent that the setup was impossible.
        // _exit is used so the child does not run the exit handlers or flush the buffered output
        // it inherited from the parent.
        if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0 ||
            ::geteuid() == 0 || ::access(reachableDir.c_str(), X_OK) != 0)
            ::_exit(77);
        Caught c = CatchError(fn);
        // The class name goes on the first line and the message takes the rest, so the parent can
        // split at the first newline even if the message holds more of them.
        std::string out = c.klass + '\n' + c.message;
        std::size_t done = 0;
        // A pipe write may take only part of the data, so the loop continues from what was stored.
        // An error ends the child with status 3, which the parent reports as a failure.
        while (done < out.size()) {
            ssize_t n = ::write(fds[1], out.data() + done, out.size() - done);
            if (n <= 0) ::_exit(3);
            done += static_cast<std::size_t>(n);
        }
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string out;
    char buf[4096];
    // Reads until end of file, which arrives only once every write end is closed; that is why the
    // parent closed its own copy first. Draining the pipe before waitpid also matters, since a
    // child blocked on a full pipe would not exit.
    for (;;) {
        ssize_t n = ::read(fds[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fds[0]);
    int status = 0;
    // A signal can interrupt the wait; retrying keeps status valid and leaves no zombie behind.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 77) return {};
    // Death by signal or any status other than 0 and 77 is a real failure. The placeholder class
    // name matches no expected one, so the caller's own check fails too.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        ADD_FAILURE() << "unprivileged child ended abnormally, status " << status;
        return {true, {"<child failed>", ""}};
    }
    // For example "EFOpenError\nCannot open file" splits into class "EFOpenError" and message
    // "Cannot open file". When the call raised nothing the child sends just "\n", and both parts
    // come out empty.
    std::size_t nl = out.find('\n');
    return {true, {out.substr(0, nl), nl == std::string::npos ? "" : out.substr(nl + 1)}};
}

// Hands a file to "nobody" when we are root, so it is that user's own file.
void GiveToNobody(const std::string& path) {
    // When not root, the files a test creates belong to the current user already, and chown to
    // another user would be refused.
    if (::geteuid() == 0) {
        // A failed ASSERT returns from this helper only; the calling test is marked failed but
        // carries on.
        ASSERT_EQ(::chown(path.c_str(), kNobody, kNobody), 0) << path;
    }
}

// Caps the size any file may grow to, so a write stores fewer bytes than
// asked; the signal that would end the process is ignored meanwhile.
class FileSizeCap {
public:
    explicit FileSizeCap(rlim_t bytes) {
        ok_ = ::getrlimit(RLIMIT_FSIZE, &old_) == 0;
        struct rlimit capped = old_;
        // Only the soft limit is lowered. The hard limit stays as it was, so the destructor can
        // raise the soft one again without privileges.
        capped.rlim_cur = bytes;
        // With SIGXFSZ ignored, a write past the limit returns a short count or an error to the
        // caller instead of killing the process.
        oldHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        ok_ = ok_ && ::setrlimit(RLIMIT_FSIZE, &capped) == 0;
    }
    // Restores the limit before the signal handler, so there is no moment when the cap still holds
    // and SIGXFSZ could end the process.
    ~FileSizeCap() {
        ::setrlimit(RLIMIT_FSIZE, &old_);
        std::signal(SIGXFSZ, oldHandler_);
    }
    // A copy would restore the process-wide settings a second time, possibly after they had been
    // changed again.
    FileSizeCap(const FileSizeCap&) = delete;
    FileSizeCap& operator=(const FileSizeCap&) = delete;
    // False when the limit could not be read or set; the test must check it before relying on the
    // cap.
    bool ok() const { return ok_; }

private:
    struct rlimit old_ {};
    void (*oldHandler_)(int) = SIG_DFL;
    bool ok_ = false;
};

// Sets the process-wide umask for one scope. umask() returns the previous mask as it installs the
// new one, and the destructor puts that back, so later tests are not affected.
class UmaskGuard {
public:
    explicit UmaskGuard(mode_t m) : old_(::umask(m)) {}
    ~UmaskGuard() { ::umask(old_); }
    UmaskGuard(const UmaskGuard&) = delete;
    UmaskGuard& operator=(const UmaskGuard&) = delete;

private:
    mode_t old_;
};

// Fixture giving the tests a temporary folder that other users can enter, and making sure that
// locked subfolders can still be removed at the end.
class FileSysTest : public TempDirTest {
protected:
    FileSysTest() : TempDirTest("quillob-fs") {}
    void SetUp() override {
        // A fatal failure in the base SetUp returns only from that function; the wrapper ends this
        // one as well, so the chmod below does not run on a folder that was not set up.
        ASSERT_NO_FATAL_FAILURE(TempDirTest::SetUp());
        // An unprivileged child must be able to reach the files below.
        ASSERT_EQ(::chmod(dir_.c_str(), 0755), 0);
    }
    void TearDown() override {
        // Tests lock folders; open them again so they can be removed.
        std::error_code ec;
        // Each folder is opened up when the iterator yields it, before the next step descends into
        // it, so nested locked folders are reached as well. symlink_status keeps links from being
        // followed, so a folder behind a link is not changed through it.
        for (const auto& e : fs::recursive_directory_iterator(dir_, ec))
            if (e.symlink_status(ec).type() == fs::file_type::directory)
                ::chmod(e.path().c_str(), 0755);
        TempDirTest::TearDown();
    }
};

// ---------------------------------------------------------------------------
// WriteWholeFile: content

TEST_F(FileSysTest, WriteStoresExactlyTheBytes) {
    // The sizes are chosen to expose different faults: 5000 old bytes replaced by 5 would show a
    // missing truncation, and 3145735 bytes would show a lost or repeated part when data goes out
    // in several writes.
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
        // All cases share one name, so the previous result must go first, or the "new file" cases
        // would overwrite an old one.
        fs::remove(f);
        if (c.oldExists) WriteBytes(f, c.old);
        WriteWholeFile(f, c.data);
        EXPECT_TRUE(fs::is_regular_file(f));
        EXPECT_TRUE(SameBytes(ReadBytes(f), c.data));
        // A leftover temporary would show up here as a second name.
        EXPECT_EQ(Listing(dir_), std::set<std::string>{"t.txt"});
    }
}

TEST_F(FileSysTest, RelativeNameWritesIntoTheCurrentDirectory) {
    CwdGuard cwd(dir_);
    WriteWholeFile("rel.txt", "a");
    // The target is relative and is resolved from the link's own folder, here the current
    // directory. The second write therefore has to land in rel.txt while ln stays a link.
    ASSERT_EQ(::symlink("rel.txt", "ln"), 0);
    WriteWholeFile("ln", "b");
    EXPECT_EQ(ReadBytes(Path("rel.txt")), "b");
    EXPECT_TRUE(IsLink(Path("ln")));
    EXPECT_EQ(Listing(dir_), (std::set<std::string>{"rel.txt", "ln"}));
}

// A name at the folder's length limit is legal, so the temporary beside it
// must not be refused for being longer still.
TEST_F(FileSysTest, NameAtTheLengthLimitCanBeWritten) {
    long max = ::pathconf(dir_.c_str(), _PC_NAME_MAX);
    // pathconf gives -1 when there is no limit or on error. The upper bound keeps the test from
    // building a name too long for a path.
    if (max <= 0 || max > 4096) GTEST_SKIP() << "no name length limit here";
    // With a limit of 255 this is 255 letters, so a temporary named by adding even one character
    // to it would be refused.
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
    // Under the 077 mask set below, a newly created file could have at most 0600. Results such as
    // 0640 or 0755 therefore show that the old file's bits were carried over.
    for (mode_t mode : {0640, 0600, 0755, 0604}) {
        // The trace prints the mode in decimal: 0640 appears as 416.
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
    // The expected mode is 0666 with the mask bits cleared: 0666 under mask 027 gives 0640.
    struct Case {
        mode_t umask, expected;
    } cases[] = {{022, 0644}, {027, 0640}, {077, 0600}, {0, 0666}};
    for (const Case& c : cases) {
        SCOPED_TRACE("umask " + std::to_string(c.umask));
        const std::string f = Path("n.txt");
        // Without this the second case would find an existing file, whose bits are kept, and would
        // see 0644 instead of 0640.
        fs::remove(f);
        UmaskGuard mask(c.umask);
        WriteWholeFile(f, "x");
        EXPECT_EQ(ModeOf(f), c.expected);
    }
}

// ---------------------------------------------------------------------------
// WriteWholeFile: symbolic links are written through and stay links

struct LinkCase {
    const char* name;
    // Links are created in this order, with paths relative to the case root. A target is stored in
    // the link as written unless it starts with "@/".
    std::vector<std::pair<std::string, std::string>> links;  // path, target ("@/" = case root)
    std::string writeVia;
    // Relative to the case root, and lies either directly in it or in "sub"; the test lists only
    // those two folders.
    std::string real;
    // False means the write itself must create the file.
    bool realExists;
};

// Relative targets count from the folder holding the link. In the chain, sub/l2 points to ../l1,
// which is l1 in the root, and that points to real.txt beside it.
const LinkCase kLinkCases[] = {
    {"absolute link", {{"link", "@/real.txt"}}, "link", "real.txt", true},
    {"relative link, same folder", {{"link", "real.txt"}}, "link", "real.txt", true},
    {"relative link from a subfolder", {{"sub/link", "../real.txt"}}, "sub/link", "real.txt", true},
    {"relative link into a subfolder", {{"link", "sub/real.txt"}}, "link", "sub/real.txt", true},
    {"chain of links", {{"l1", "real.txt"}, {"sub/l2", "../l1"}}, "sub/l2", "real.txt", true},
    {"dangling link creates its target", {{"link", "new.txt"}}, "link", "new.txt", false},
};

TEST_F(FileSysTest, SymbolicLinkTargetIsWrittenAndTheLinkStays) {
    const std::string root = Path("case");
    for (const LinkCase& c : kLinkCases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(root);
        fs::create_directories(root + "/sub");
        const std::string real = root + "/" + c.real;
        if (c.realExists) {
            WriteBytes(real, "old");
            ASSERT_EQ(::chmod(real.c_str(), 0640), 0);
        }
        // Keeps the full link path with the exact target text stored in it, so that text can be
        // compared after the write.
        std::vector<std::pair<std::string, std::string>> links;
        for (const auto& [path, target] : c.links) {
            // "@/real.txt" loses only its "@", giving root + "/real.txt". The root is known only
            // at run time, hence the marker in the table.
            std::string t = target.rfind("@/", 0) == 0 ? root + target.substr(1) : target;
            ASSERT_EQ(::symlink(t.c_str(), (root + "/" + path).c_str()), 0) << path;
            links.emplace_back(root + "/" + path, t);
        }
        // Taken after the setup and before the write, so any difference later was made by
        // WriteWholeFile.
        const std::set<std::string> top = Listing(root), sub = Listing(root + "/sub");

        WriteWholeFile(root + "/" + c.writeVia, "new");

        EXPECT_EQ(ReadBytes(real), "new");
        EXPECT_FALSE(IsLink(real));
        if (c.realExists) {
            EXPECT_EQ(ModeOf(real), 0640u);
        }
        for (const auto& [path, target] : links) {
            EXPECT_TRUE(IsLink(path)) << path;
            // Comparing the stored text also catches a link that was recreated with another path
            // to the same file.
            EXPECT_EQ(fs::read_symlink(path).string(), target) << path;
        }
        // The real file is added to the listing of the folder it belongs in. That changes nothing
        // when it existed before and accounts for the new file in the dangling case; any other
        // extra name fails the comparison.
        std::set<std::string> expectTop = top, expectSub = sub;
        (ExtractFilePath(c.real).empty() ? expectTop : expectSub).insert(ExtractFileName(c.real));
        EXPECT_EQ(Listing(root), expectTop);
        EXPECT_EQ(Listing(root + "/sub"), expectSub);
    }
}

// A loop of links has no real file to write; the links must survive.
TEST_F(FileSysTest, LinkLoopIsRefusedAndLeftAlone) {
    ASSERT_EQ(::symlink("b", Path("a").c_str()), 0);
    ASSERT_EQ(::symlink("a", Path("b").c_str()), 0);
    Caught err = CatchError([&] { WriteWholeFile(Path("a"), "x"); });
    EXPECT_EQ(err.klass, "EFCreateError");
    // Only the start of the message is fixed; the system's text for the loop is left open.
    const std::string prefix = "Cannot create file \"" + Path("a") + "\". ";
    EXPECT_EQ(err.message.substr(0, prefix.size()), prefix);
    EXPECT_TRUE(IsLink(Path("a")));
    EXPECT_TRUE(IsLink(Path("b")));
    EXPECT_EQ(Listing(dir_), (std::set<std::string>{"a", "b"}));
}

// ---------------------------------------------------------------------------
// WriteWholeFile: failures keep the old file and leave no temporary behind

TEST_F(FileSysTest, UncreatableTargetsRaiseCreateError) {
    // These entries must come through every case unchanged, so they are made once and checked
    // after each failed write.
    ASSERT_EQ(::mkdir(Path("d").c_str(), 0755), 0);
    ASSERT_EQ(::symlink("d", Path("dl").c_str()), 0);
    WriteBytes(Path("plain"), "old");
    struct Case {
        const char* name;
        // osText is the system's own error text, expected after the quoted name exactly as the
        // caller gave it: for "dl" the message names the link, not the folder behind it.
        std::string target, osText;
    } cases[] = {
        {"a directory", Path("d"), "Is a directory"},
        {"a link to a directory", Path("dl"), "Is a directory"},
        {"missing folder", Path("nofolder/f"), "No such file or directory"},
        {"a file used as folder", Path("plain/f"), "Not a directory"},
        {"empty name", "", "No such file or directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Caught err = CatchError([&] { WriteWholeFile(c.target, "new"); });
        EXPECT_EQ(err.klass, "EFCreateError");
        // For an empty name only the error class is checked, not the wording.
        if (!c.target.empty()) {
            EXPECT_EQ(err.message, "Cannot create file \"" + c.target + "\". " + c.osText);
        }
        EXPECT_TRUE(fs::is_directory(Path("d")));
        EXPECT_TRUE(fs::is_empty(Path("d")));
        EXPECT_TRUE(IsLink(Path("dl")));
        EXPECT_EQ(ReadBytes(Path("plain")), "old");
        EXPECT_EQ(Listing(dir_), (std::set<std::string>{"d", "dl", "plain"}));
    }
}

TEST_F(FileSysTest, ShortWriteRaisesWriteErrorAndKeepsTheOldFile) {
    // Both sizes are measured against a cap of 16 bytes: 16 fits exactly and proves the cap alone
    // does no harm, while 4096 must fail part way.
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
        // The old content has to be written before the cap is set, so that the setup is not
        // limited by it.
        WriteBytes(f, "old content");
        ASSERT_EQ(::chmod(f.c_str(), 0640), 0);
        const std::string data(c.size, 'd');
        Caught err;
        bool capped;
        {
            // Nothing may print while the cap holds: output could be cut too.
            FileSizeCap cap(16);
            // The result is copied out because cap is gone by the time it is checked; leaving the
            // block lifts the limit before any assertion can print.
            capped = cap.ok();
            if (capped) err = CatchError([&] { WriteWholeFile(f, data); });
        }
        if (!capped) GTEST_SKIP() << "cannot cap the file size here";
        if (c.fits) {
            EXPECT_EQ(err.klass, "") << err.message;
            EXPECT_EQ(ReadBytes(f), data);
        } else {
            // The class differs from the EFCreateError of the other failures: here creating the
            // file worked and storing the data did not.
            EXPECT_EQ(err.klass, "EWriteError");
            EXPECT_EQ(err.message, "Stream write error");
            EXPECT_EQ(ReadBytes(f), "old content");
        }
        EXPECT_EQ(ModeOf(f), 0640u);
        EXPECT_EQ(Listing(dir_), std::set<std::string>{"w.txt"});
    }
}

// Root passes every permission check, so these run as an ordinary user.
TEST_F(FileSysTest, ReadOnlyFolderRefusesTheWrite) {
    const std::string ro = Path("ro");
    ASSERT_EQ(::mkdir(ro.c_str(), 0755), 0);
    const std::string owned = ro + "/f";
    WriteBytes(owned, "old");
    GiveToNobody(owned);  // the file itself is writable by its user
    // Locked only after the file is in place, since an ordinary user could not create it in a 0555
    // folder. The execute bits stay, so the folder can still be entered.
    ASSERT_EQ(::chmod(ro.c_str(), 0555), 0);

    // Covers replacing an existing file and creating a new one; both need write permission on the
    // folder.
    for (const std::string& target : {owned, ro + "/new.txt"}) {
        SCOPED_TRACE(target);
        Unprivileged r = RunUnprivileged(ro, [&] { WriteWholeFile(target, "new"); });
        if (!r.ran) GTEST_SKIP() << "no unprivileged user available";
        EXPECT_EQ(r.err.klass, "EFCreateError");
        EXPECT_EQ(r.err.message, "Cannot create file \"" + target + "\". Permission denied");
        EXPECT_EQ(ReadBytes(owned), "old");
        EXPECT_EQ(Listing(ro), std::set<std::string>{"f"});
    }
}

// The folder would allow replacing the file, but the file says read-only.
TEST_F(FileSysTest, ReadOnlyFileIsNotReplaced) {
    const std::string rw = Path("rw");
    ASSERT_EQ(::mkdir(rw.c_str(), 0755), 0);
    // Owning the folder gives the child the right to create and rename entries in it, so only the
    // mode of the file itself can cause the refusal.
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
    // The mode check would catch a write that got through by making the file writable first.
    EXPECT_EQ(ModeOf(f), 0444u);
    EXPECT_EQ(Listing(rw), std::set<std::string>{"f"});
}

// ---------------------------------------------------------------------------
// ReadWholeFile

TEST_F(FileSysTest, ReadReturnsExactlyTheBytes) {
    // The large case is 3145729 zero bytes followed by "end", 3145732 in all. Treating the data as
    // a C string would lose everything, and a read that stops early would lose the ending.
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

TEST_F(FileSysTest, UnreadableFileRaisesOpenError) {
    const std::string f = Path("secret");
    WriteBytes(f, "x");
    // Mode 0 denies even the owner, so the read fails whether the child is "nobody" or the test
    // runs as an ordinary user throughout.
    ASSERT_EQ(::chmod(f.c_str(), 0), 0);
    Unprivileged r = RunUnprivileged(dir_, [&] { ReadWholeFile(f); });
    if (!r.ran) GTEST_SKIP() << "no unprivileged user available";
    EXPECT_EQ(r.err.klass, "EFOpenError");
    EXPECT_EQ(r.err.message, "Cannot open file \"" + f + "\". Permission denied");
}

// ---------------------------------------------------------------------------
// FileExists and ExpandFileName

TEST_F(FileSysTest, FileExistsMeansAnythingButADirectory) {
    WriteBytes(Path("file"), "");
    ASSERT_EQ(::mkdir(Path("dir").c_str(), 0755), 0);
    ASSERT_EQ(::symlink("file", Path("tofile").c_str()), 0);
    ASSERT_EQ(::symlink("dir", Path("todir").c_str()), 0);
    ASSERT_EQ(::symlink("nothing", Path("dangling").c_str()), 0);
    // Nothing has the pipe open for writing, so an existence check that opened it for reading in
    // the usual blocking way would hang here.
    ASSERT_EQ(::mkfifo(Path("fifo").c_str(), 0644), 0);
    struct Case {
        const char* name;
        std::string path;
        bool exists;
    } cases[] = {
        {"empty file", Path("file"), true},
        {"directory", Path("dir"), false},
        {"directory with slash", Path("dir/"), false},
        {"link to a file", Path("tofile"), true},
        {"link to a directory", Path("todir"), false},
        {"dangling link", Path("dangling"), false},
        {"pipe", Path("fifo"), true},
        {"missing", Path("missing"), false},
        {"below a file", Path("file/x"), false},
        {"empty name", "", false},
    };
    // The table shows that links are followed: one to a file exists, one to a folder counts as a
    // folder, and a dangling one counts as missing.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FileExists(c.path), c.exists);
    }
}

TEST_F(FileSysTest, ExpandFileNamePrefixesTheCurrentDirectory) {
    ASSERT_EQ(::mkdir(Path("real").c_str(), 0755), 0);
    ASSERT_EQ(::symlink("real", Path("ln").c_str()), 0);
    CwdGuard cwd(dir_);
    // Asked from the system rather than taken from dir_, because the two can differ in spelling
    // when the temporary folder is itself reached through a link.
    const std::string here = fs::current_path().string();
    // Expansion is purely textual: "ln/x" keeps "ln" although it links to "real", and "no/such/x"
    // is accepted although nothing there exists.
    struct Case {
        const char* name;
        std::string in, out;
    } cases[] = {
        {"absolute stays", "/a/b.txt", "/a/b.txt"},
        {"root stays", "/", "/"},
        {"bare name", "x.txt", here + "/x.txt"},
        {"relative path", "sub/x.txt", here + "/sub/x.txt"},
        {"links are not resolved", "ln/x", here + "/ln/x"},
        {"missing parts are fine", "no/such/x", here + "/no/such/x"},
        {"backslash is part of the name", "a\\b", here + "/a\\b"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ExpandFileName(c.in), c.out);
    }
}

// The root is the one current directory that already ends in a slash; always adding another would
// give "//x.txt". No temporary folder is needed, so this does not use the fixture.
TEST(ExpandFileName, AtTheRootNoSlashIsDoubled) {
    CwdGuard cwd("/");
    EXPECT_EQ(ExpandFileName("x.txt"), "/x.txt");
}

}  // namespace
