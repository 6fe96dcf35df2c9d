// Runs of the real program under faults: a full disk, settings files it
// cannot fully read, links planted where the input, the output or the store
// is, inputs that are no regular files, hard links and folders that refuse
// a temporary, append-only folders and inode flags, a locked registry
// store, a standard error nobody reads, failure lines that must say enough
// to act on, and many runs at once on one settings file. Each case checks
// the exit code, the one stderr line and the bytes left behind, and that no
// temporary file stays. The races and the sweep of every file call are in
// test_fault_sweep.cpp.
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/job_posix.h"
#include "support/posix.h"
#include "support/process.h"
#include "support/scratch.h"
#include "fault_place.h"
#include "fault_util.h"

namespace fs = std::filesystem;
using namespace std::string_literals;

namespace {

using support::ReadBytes;
using support::WriteBytes;
using RunResult = support::ProcessResult;

using faulttest::FlushedIni;
using faulttest::IniWith;
using faulttest::InodeOf;
using faulttest::Names;
using faulttest::Place;

// ---------------------------------------------------------------------------
// Failure lines and settings files the parser cannot fully read

struct LineCase {
    const char* name;
    std::string ini;                    // @IN@: the input's path
    std::optional<std::string> iniAfter;  // none: unchanged
    int exitCode;
    std::string err;  // the whole stderr; @APP@, @CWD@ and @IN@ expanded
    bool output;
    void (*prepare)(const fs::path& input) = nullptr;  // after the input is written
};

// The input's name taken by a FIFO that nobody writes.
void InputIsAFifo(const fs::path& input) {
    fs::remove(input);
    ASSERT_EQ(::mkfifo(input.c_str(), 0644), 0);
}

std::string Expand(std::string s, const Place& p) {
    for (auto [from, to] : {std::pair{"@APP@"s, p.app.string()}, std::pair{"@CWD@"s, p.cwd.string()},
                            std::pair{"@IN@"s, p.Input().string()}})
        for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
            s.replace(at, from.size(), to);
    return s;
}

const std::string kBom = "\xEF\xBB\xBF";

// How the line about an empty FilePath ends: what to write, and where.
const std::string kFilePathHint =
    ": name the file to clean in its [FileLocation] section, as in FilePath=/path/to/notes.txt\n";

// ASCII text as UTF-16 little-endian with its mark.
std::string Utf16Le(const std::string& ascii) {
    std::string s = "\xFF\xFE";
    for (char c : ascii) s += std::string(1, c) + '\0';
    return s;
}

const LineCase kLineCases[] = {
    {"EmptyFilePath", "[FileLocation]\nFilePath=\n[FileLimits]\nMaxFileSize=3\n", std::nullopt, 2,
     "Cannot open file \"@CWD@/\". No such file or directory. "
     "FilePath in \"@APP@/Quillob.ini\" is empty" + kFilePathHint,
     false},
    {"MissingFilePath", "[FileLimits]\nMaxFileSize=3\n", std::nullopt, 2,
     "Cannot open file \"@CWD@/\". No such file or directory. "
     "FilePath in \"@APP@/Quillob.ini\" is empty" + kFilePathHint,
     false},
    {"MissingInputNamesOnlyTheInput", IniWith("@IN@x", "[FileLimits]\nMaxFileSize=3\n"),
     std::nullopt, 2, "Cannot open file \"@IN@x\". No such file or directory\n", false},
    {"Utf16SettingsWrittenBackInUtf16", Utf16Le("[FileLocation]\r\n"),
     Utf16Le("[FileLocation]\r\n\r\n[FileLimits]\r\nMaxFileSize=100000\r\n\r\n"), 2,
     "Cannot open file \"@CWD@/\". No such file or directory. "
     "FilePath in \"@APP@/Quillob.ini\" is empty" + kFilePathHint,
     false},
    {"NulBeforeTheUsersLimit", IniWith("@IN@", "\0[FileLimits]\nMaxFileSize=3\n"s), std::nullopt, 2,
     "Cannot create file \"@APP@/Quillob.ini\". The settings file is not plain ANSI text\n", false},
    {"NulAfterACompleteFileNeedsNoWrite", IniWith("@IN@", "[FileLimits]\nMaxFileSize=3\n\0x"s),
     std::nullopt, 0, "", true},
    {"Utf8MarkKeptAndFilePathFound", kBom + IniWith("@IN@", ""),
     kBom + "[FileLocation]\r\nFilePath=@IN@\r\n\r\n[FileLimits]\r\nMaxFileSize=100000\r\n\r\n", 0,
     "", true},
    {"TwoUtf8MarksNeverRewritten", kBom + kBom + IniWith("@IN@", ""), std::nullopt, 2,
     "Cannot create file \"@APP@/Quillob.ini\". The settings file is not plain ANSI text\n", false},
    {"ThreeUtf8MarksNeverRewritten", kBom + kBom + kBom + IniWith("@IN@", ""), std::nullopt, 2,
     "Cannot create file \"@APP@/Quillob.ini\". The settings file is not plain ANSI text\n", false},
    {"LinesBeforeTheFirstSectionNeverRewritten", "FilePath=@IN@\n" + IniWith("@IN@", ""), std::nullopt, 2,
     "Cannot create file \"@APP@/Quillob.ini\". The settings file has lines before its first section\n",
     false},
    {"InputIsAFolder", "[FileLocation]\nFilePath=@APP@\n[FileLimits]\nMaxFileSize=3\n", std::nullopt, 2,
     "Cannot open file \"@APP@\". Is a directory\n", false},
    {"InputIsADevice", "[FileLocation]\nFilePath=/dev/zero\n[FileLimits]\nMaxFileSize=3\n", std::nullopt, 2,
     "Cannot open file \"/dev/zero\". Is not a regular file\n", false},
    {"InputIsAFifo", IniWith("@IN@", "[FileLimits]\nMaxFileSize=3\n"), std::nullopt, 2,
     "Cannot open file \"@IN@\". Is not a regular file\n", false, InputIsAFifo},
};

TEST(FaultRuns, FailureLinesAndOddSettingsFiles) {
    for (const LineCase& c : kLineCases) {
        SCOPED_TRACE(c.name);
        Place p;
        const std::string iniBefore = Expand(c.ini, p);
        WriteBytes(p.Ini(), iniBefore);
        WriteBytes(p.Input(), "abcdef");
        if (c.prepare) {
            ASSERT_NO_FATAL_FAILURE(c.prepare(p.Input()));
        }
        const RunResult r = p.Run();
        ASSERT_FALSE(r.timedOut);
        EXPECT_EQ(r.exitCode, c.exitCode);
        EXPECT_EQ(r.err, Expand(c.err, p));
        EXPECT_EQ(ReadBytes(p.Ini()), c.iniAfter ? Expand(*c.iniAfter, p) : iniBefore);
        EXPECT_EQ(fs::exists(p.Output()), c.output);
        EXPECT_EQ(Names(p.app), (std::set<std::string>{"Quillob", "Quillob.ini"}));
    }
}

// Another user plants the output's or the input's name, or a folder on the
// way to them, as a link in a shared sticky folder: the run refuses to
// follow it, by the same rule and with the same reason either way, and the
// private files are neither changed nor copied where the other user could
// read them.
TEST(FaultRuns, LinkPlantedInASharedFolderIsRefused) {
    if (::geteuid() != 0) GTEST_SKIP() << "planting another user's link needs root";
    enum class Link { Output, Input, Folder };
    struct Case {
        const char* name;
        Link link;
    } cases[] = {
        {"output link", Link::Output},
        {"input link", Link::Input},
        {"a folder on the way: data/d -> a private folder", Link::Folder},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Place p;
        const fs::path priv = p.root / "private", secret = priv / "in.txt";
        fs::create_directories(priv);
        fs::permissions(priv, fs::perms(0700));
        WriteBytes(secret, "private");
        WriteBytes(priv / "Modin.txt", "private output");
        fs::permissions(secret, fs::perms(0600));
        fs::permissions(p.data, fs::perms(01777));
        const fs::path input = c.link == Link::Folder ? p.data / "d/in.txt" : p.Input();
        WriteBytes(p.Ini(), IniWith(input, "[FileLimits]\nMaxFileSize=3\n"));
        const fs::path link = c.link == Link::Output ? p.Output() : c.link == Link::Input ? p.Input() : p.data / "d";
        if (c.link == Link::Output) WriteBytes(p.Input(), "abcdef");
        fs::create_symlink(c.link == Link::Folder ? priv : secret, link);
        ASSERT_EQ(::lchown(link.c_str(), support::kNobody, support::kNobody), 0);

        const RunResult r = p.Run();
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_EQ(r.err, (c.link == Link::Output ? "Cannot create file \"" + p.Output().string()
                                                 : "Cannot open file \"" + input.string()) +
                             "\". Permission denied\n");
        EXPECT_EQ(ReadBytes(secret), "private");
        EXPECT_EQ(ReadBytes(priv / "Modin.txt"), "private output");
        EXPECT_EQ(Names(priv), (std::set<std::string>{"in.txt", "Modin.txt"}));
        EXPECT_TRUE(fs::is_symlink(link));
        const std::set<std::string> left = c.link == Link::Output ? std::set<std::string>{"in.txt", "Modin.txt"}
                                           : c.link == Link::Input ? std::set<std::string>{"in.txt"}
                                                                   : std::set<std::string>{"d"};
        EXPECT_EQ(Names(p.data), left);
    }
}

// A store folder planted as a link: XDG_CONFIG_HOME in a shared sticky
// folder, where another user's link leads to a private folder. The store
// is not made or read there; the job runs with the defaults. The user's own
// link is followed, as any other.
TEST(FaultRuns, StoreFolderPlantedAsALinkIsNotFollowed) {
    if (::geteuid() != 0) GTEST_SKIP() << "planting another user's link needs root";
    struct Case {
        const char* name;
        uid_t linkOwner;
        bool followed;
    } cases[] = {{"another user's link", support::kNobody, false}, {"the user's own link", 0, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Place p;
        const fs::path shared = p.root / "shared", priv = p.root / "private", config = shared / "cfg";
        fs::create_directories(shared);
        fs::permissions(shared, fs::perms(01777));
        fs::create_directories(priv);
        fs::permissions(priv, fs::perms(0700));
        fs::create_symlink(priv, config);
        ASSERT_EQ(::lchown(config.c_str(), c.linkOwner, c.linkOwner), 0);
        WriteBytes(p.Ini(), IniWith(p.Input(), "[FileLimits]\nMaxFileSize=100\n"));
        WriteBytes(p.Input(), "a;b\n");
        support::ProcessRequest request = p.Request();
        for (std::string& e : *request.env)
            if (e.rfind("XDG_CONFIG_HOME=", 0) == 0) e = "XDG_CONFIG_HOME=" + config.string();

        const RunResult r = support::Run(request);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(ReadBytes(p.Output()), "a b\r\n");
        EXPECT_EQ(fs::exists(priv / "Quillob/registry.db"), c.followed);
        if (!c.followed) {
            EXPECT_TRUE(fs::is_empty(priv));
        }
        EXPECT_TRUE(fs::is_symlink(config));
    }
}

// ---------------------------------------------------------------------------
// The output carries the input's text: a new one is no more open than the
// input; an existing one keeps its own mode.

TEST(FaultRuns, OutputIsNoMoreOpenThanItsInput) {
    struct Case {
        const char* name;
        unsigned inputMode;
        std::optional<unsigned> oldOutputMode;
        mode_t umask;
        unsigned outputMode;
    } cases[] = {
        {"private input", 0600, std::nullopt, 022, 0600},
        {"group-readable input", 0640, std::nullopt, 022, 0640},
        {"open input, the umask narrower", 0644, std::nullopt, 077, 0600},
        {"executable input gives no executable output", 0755, std::nullopt, 022, 0644},
        {"existing output keeps its mode", 0600, 0644, 022, 0644},
        {"existing private output stays private", 0644, 0600, 022, 0600},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Place p;
        WriteBytes(p.Ini(), IniWith(p.Input(), "[FileLimits]\nMaxFileSize=3\n"));
        WriteBytes(p.Input(), "abcdef");
        fs::permissions(p.Input(), fs::perms(c.inputMode));
        if (c.oldOutputMode) {
            WriteBytes(p.Output(), "earlier output\r\n");
            fs::permissions(p.Output(), fs::perms(*c.oldOutputMode));
        }
        RunResult r;
        {
            support::UmaskGuard mask(c.umask);  // the run inherits it
            r = p.Run();
        }
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(ReadBytes(p.Output()), "abc\r\n");
        EXPECT_EQ(support::ModeOf(p.Output().string()), c.outputMode) << std::oct << support::ModeOf(p.Output().string());
    }
}

// ---------------------------------------------------------------------------
// A file that a rename cannot replace without harm is written in place: a
// hard link would be cut from its other names, and a folder that the user
// may not write still holds a file that the user may. Everywhere else the
// file is replaced by a rename, which the new inode shows.

TEST(FaultRuns, ReplacedByRenameOrInPlaceByRule) {
    enum class Target { Output, Settings };
    struct Case {
        const char* name;
        Target target;
        bool hardLink;      // a second name "copy" beside the target
        bool lockedFolder;  // the target's folder is root's 0755, the run is nobody's
        bool inPlace;
    } cases[] = {
        {"output, one link: renamed over", Target::Output, false, false, false},
        {"settings, one link: renamed over", Target::Settings, false, false, false},
        {"hard-linked output: in place", Target::Output, true, false, true},
        {"hard-linked settings: in place", Target::Settings, true, false, true},
        {"writable output in a folder the user may not write: in place", Target::Output, false, true, true},
        {"writable settings in a folder the user may not write: in place", Target::Settings, false, true,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.lockedFolder && !support::UnprivilegedRunPossible())
            GTEST_SKIP() << "no user here whom file modes bind";
        Place p;
        const bool settings = c.target == Target::Settings;
        const std::string ini = IniWith(p.Input(), settings ? "" : "[FileLimits]\nMaxFileSize=3\n");
        WriteBytes(p.Ini(), ini);
        WriteBytes(p.Input(), "abcdef");
        if (!settings) WriteBytes(p.Output(), "earlier output\r\n");
        const fs::path target = settings ? p.Ini() : p.Output();
        const fs::path copy = target.parent_path() / "copy";
        if (c.hardLink) fs::create_hard_link(target, copy);
        support::ProcessRequest request = p.Request();
        if (c.lockedFolder) {
            // Everything readable by nobody; only the target is nobody's.
            for (fs::path d = p.root; d != d.parent_path() && d != fs::temp_directory_path(); d = d.parent_path())
                fs::permissions(d, fs::perms(0755));
            for (const auto& e : fs::recursive_directory_iterator(p.root))
                if (e.is_directory()) fs::permissions(e.path(), fs::perms(0755));
            support::GiveToNobody(target.string());
            support::GiveToNobody(p.home.string());
            for (const auto& e : fs::recursive_directory_iterator(p.home))
                support::GiveToNobody(e.path().string());
            if (settings) fs::permissions(p.data, fs::perms(0777));  // the output is new there
            request.asNobody = true;
        }
        const ino_t before = InodeOf(target);
        const RunResult r = support::Run(request);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(ReadBytes(p.Output()), settings ? "abcdef\r\n" : "abc\r\n");
        if (settings) {
            EXPECT_EQ(ReadBytes(p.Ini()), FlushedIni(p.Input()));
        }
        EXPECT_EQ(InodeOf(target) == before, c.inPlace) << "in place means the same inode";
        if (c.hardLink) {
            EXPECT_EQ(InodeOf(copy), InodeOf(target));
            EXPECT_EQ(fs::hard_link_count(target), 2u);
        }
        EXPECT_TRUE(faulttest::Temporaries(target.parent_path().string()).empty());
    }
}

// ---------------------------------------------------------------------------
// A registry store that another program holds: a writer mid-transaction
// does not hold up the start at all; one that keeps the store to itself
// costs at most the store's wait, then the run goes on with the defaults
// and says so on one line.

TEST(FaultRuns, LockedRegistryStoreCostsOneShortWait) {
    struct Case {
        const char* name;
        const char* hold;
        bool reported;
    } cases[] = {
        {"a writer mid-transaction", "BEGIN IMMEDIATE", false},
        {"held exclusively", "BEGIN EXCLUSIVE", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Place p;
        WriteBytes(p.Ini(), IniWith(p.Input(), "[FileLimits]\nMaxFileSize=100\n"));
        WriteBytes(p.Input(), "a;b\n");
        // A first run makes the store and the program's key.
        const RunResult first = p.Run();
        ASSERT_EQ(first.exitCode, 0) << first.err;
        const fs::path store = p.home / ".config/Quillob/registry.db";
        ASSERT_TRUE(fs::exists(store));
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(store.c_str(), &db), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(db, c.hold, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
        // The lock is taken by the statement itself; a write makes it real.
        ASSERT_EQ(sqlite3_exec(db, "UPDATE keys SET name = name WHERE 0", nullptr, nullptr, nullptr), SQLITE_OK);
        fs::remove(p.Output());

        const auto start = std::chrono::steady_clock::now();
        const RunResult r = p.Run();
        const auto took = std::chrono::steady_clock::now() - start;
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        sqlite3_close(db);

        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(r.err, c.reported ? "The registry store \"" + store.string() +
                                          "\" is locked by another program; the defaults are used\n"
                                    : "");
        EXPECT_EQ(ReadBytes(p.Output()), "a b\r\n");
        std::printf("[ figures  ] store %s: the run took %lld ms\n", c.name,
                    static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
    }
}

// ---------------------------------------------------------------------------
// A standard error that nobody reads any more (`Quillob 2>&1 | true`): a
// line that cannot be written changes neither the job nor the exit code,
// not the failure's line, nor the locked store's line before the job.

// Runs `request` with standard error on a pipe whose reading end is closed;
// the exit code (128 + the signal when one ended it).
int RunWithClosedStandardError(const support::ProcessRequest& request) {
    int fds[2];
    if (::pipe(fds) != 0) return -1;
    std::vector<std::string> args = request.args, env = *request.env;
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    for (auto& e : env) envp.push_back(e.data());
    argv.push_back(nullptr);
    envp.push_back(nullptr);
    const std::string cwd = request.cwd.string();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 0);
        ::dup2(null, 1);
        ::dup2(fds[1], 2);
        if (::chdir(cwd.c_str()) != 0) ::_exit(126);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(fds[0]);
    ::close(fds[1]);
    int st = 0;
    while (pid > 0 && ::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(st) ? WEXITSTATUS(st) : WIFSIGNALED(st) ? 128 + WTERMSIG(st) : -1;
}

TEST(FaultRuns, UnreadStandardErrorChangesNothing) {
    struct Case {
        const char* name;
        bool inputThere;
        bool storeLocked;
        int exitCode;
    } cases[] = {
        {"a failure's line", false, false, 2},
        {"the locked store's line, before the job", true, true, 0},
        {"no line at all", true, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Place p;
        WriteBytes(p.Ini(), IniWith(p.Input(), "[FileLimits]\nMaxFileSize=100\n"));
        WriteBytes(p.Input(), "a;b\n");
        ASSERT_EQ(p.Run().exitCode, 0);  // makes the store
        fs::remove(p.Output());
        if (!c.inputThere) fs::remove(p.Input());
        sqlite3* db = nullptr;
        if (c.storeLocked) {
            const fs::path store = p.home / ".config/Quillob/registry.db";
            ASSERT_EQ(sqlite3_open(store.c_str(), &db), SQLITE_OK);
            ASSERT_EQ(sqlite3_exec(db, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
            ASSERT_EQ(sqlite3_exec(db, "UPDATE keys SET name = name WHERE 0", nullptr, nullptr, nullptr), SQLITE_OK);
        }
        const int exitCode = RunWithClosedStandardError(p.Request());
        if (db) {
            sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
            sqlite3_close(db);
        }
        EXPECT_EQ(exitCode, c.exitCode);
        EXPECT_EQ(fs::exists(p.Output()), c.exitCode == 0);
        if (c.exitCode == 0) {
            EXPECT_EQ(ReadBytes(p.Output()), "a b\r\n");
        }
    }
}

// ---------------------------------------------------------------------------
// Inode flags on the job's files: an append-only folder collects no
// temporary however often the job runs, and a replaced output or settings
// file keeps the flags its owner set.

TEST(FaultRuns, AppendOnlyFolderAndFlagsOfTheJobsFiles) {
    if (::geteuid() != 0) GTEST_SKIP() << "chattr +a needs root (CAP_LINUX_IMMUTABLE)";
    Place p;
    faulttest::FlagFolder flagged(p.data.string());
    if (!flagged.ok()) GTEST_SKIP() << flagged.why();
    constexpr int kUserFlags = FS_NODUMP_FL | FS_NOATIME_FL | FS_SYNC_FL;
    WriteBytes(p.Ini(), IniWith(p.Input(), ""));
    WriteBytes(p.Input(), "a;b\n");
    WriteBytes(p.Output(), "earlier output\r\n");
    ASSERT_TRUE(faulttest::ChangeInodeFlags(p.Output(), FS_NODUMP_FL | FS_NOATIME_FL));
    const bool iniFlags = faulttest::ChangeInodeFlags(p.Ini(), FS_SYNC_FL);  // app/ may lie elsewhere
    {
        faulttest::FlagsFor appendOnly(p.data.string(), FS_APPEND_FL);
        ASSERT_TRUE(appendOnly.set());
        for (int run = 0; run < 3; ++run) {
            SCOPED_TRACE("run " + std::to_string(run + 1));
            const RunResult r = p.Run();
            EXPECT_EQ(r.exitCode, 0) << r.err;
            EXPECT_EQ(r.err, "");
            EXPECT_EQ(ReadBytes(p.Output()), "a b\r\n");
            EXPECT_EQ(Names(p.data), (std::set<std::string>{"in.txt", "Modin.txt"}));
        }
    }
    EXPECT_EQ(faulttest::InodeFlags(p.Output().string()) & kUserFlags, FS_NODUMP_FL | FS_NOATIME_FL);
    EXPECT_EQ(ReadBytes(p.Ini()), FlushedIni(p.Input()));
    if (iniFlags) {
        EXPECT_EQ(faulttest::InodeFlags(p.Ini().string()) & kUserFlags, FS_SYNC_FL);
    }
}

// ---------------------------------------------------------------------------
// A full disk: a small tmpfs where one may be mounted, a file-size cap
// (the same short write, as "File too large") where not.

TEST(FaultRuns, FullDiskNamesTheFileAndTheReason) {
    struct Case {
        const char* name;
        bool limitKey;  // without it the settings write is the one that fails
    } cases[] = {{"settings write", false}, {"output write", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const support::ScratchDir diskScratch("quillob-disk");
        const fs::path diskDir = diskScratch.path();
        const std::size_t exeSize = fs::file_size(QUILLOB_EXE);
        std::optional<faulttest::SmallFileSystem> small;
        small.emplace(diskDir.string(), exeSize + 1024 * 1024);
        const bool full = small->mounted();
        if (!full) small.reset();
        {
            Place p(diskDir);
            // Big enough to exceed the cap of the fallback.
            std::string filler = "[Notes]\n";
            for (int i = 0; i < 400; ++i) filler += "Note" + std::to_string(i) + "=some text\n";
            const std::string ini =
                IniWith(p.Input(), c.limitKey ? "[FileLimits]\nMaxFileSize=100000\n" : "") + filler;
            WriteBytes(p.Ini(), ini);
            std::string input;
            while (input.size() < 20000) input += "a line of the input\n";
            WriteBytes(p.Input(), input);
            WriteBytes(p.Output(), "earlier output\r\n");

            RunResult r;
            std::string reason = "No space left on device";
            if (full) {
                ASSERT_TRUE(faulttest::FillUp(diskDir.string()));
                r = p.Run();
            } else {
                reason = "File too large";
                // The run inherits the cap; this process writes nothing meanwhile.
                ASSERT_TRUE(faulttest::CapFileSize(4096));
                r = p.Run();
                struct rlimit unlimited;
                ::getrlimit(RLIMIT_FSIZE, &unlimited);
                unlimited.rlim_cur = unlimited.rlim_max;
                ::setrlimit(RLIMIT_FSIZE, &unlimited);
            }
            const fs::path failed = c.limitKey ? p.Output() : p.Ini();
            EXPECT_EQ(r.exitCode, 2);
            EXPECT_EQ(r.err, "Stream write error: \"" + failed.string() + "\": " + reason + "\n");
            EXPECT_EQ(ReadBytes(p.Ini()), ini);
            EXPECT_EQ(ReadBytes(p.Output()), "earlier output\r\n");
            EXPECT_EQ(Names(p.app), (std::set<std::string>{"Quillob", "Quillob.ini"}));
            EXPECT_EQ(Names(p.data), (std::set<std::string>{"in.txt", "Modin.txt"}));
        }
        small.reset();
        if (!full) std::printf("[ note     ] no tmpfs here: the disk was filled by a file-size cap\n");
    }
}

// The store made for the first time on a full disk: the job runs with the
// defaults, the line gives the system's reason (before: "an input/output
// error", SQLite's SQLITE_FULL standing in for it), and the empty file the
// run made holds nothing: on a full disk SQLite cannot even take the write
// lock that removing it safely needs, so it may stay, as the empty store a
// read leaves, which reads as no key.
TEST(FaultRuns, StoreOnAFullDiskNamesTheReason) {
    const support::ScratchDir diskScratch("quillob-disk");
    const fs::path diskDir = diskScratch.path();
    std::optional<faulttest::SmallFileSystem> small;
    small.emplace(diskDir.string(), 256 * 1024);
    const bool full = small->mounted();
    if (!full) small.reset();
    Place p;
    WriteBytes(p.Ini(), IniWith(p.Input(), "[FileLimits]\nMaxFileSize=100000\n"));
    WriteBytes(p.Input(), "a;b\n");
    const fs::path folder = diskDir / "cfg/Quillob";
    fs::create_directories(folder);
    support::ProcessRequest request = p.Request();
    for (std::string& e : *request.env)
        if (e.rfind("XDG_CONFIG_HOME=", 0) == 0) e = "XDG_CONFIG_HOME=" + (diskDir / "cfg").string();
    std::string reason = "No space left on device";
    RunResult r;
    if (full) {
        ASSERT_TRUE(faulttest::FillUp(diskDir.string()));
        r = support::Run(request);
    } else {
        reason = "File too large";  // the store's first pages pass the cap
        ASSERT_TRUE(faulttest::CapFileSize(4096));
        r = support::Run(request);
        struct rlimit unlimited;
        ::getrlimit(RLIMIT_FSIZE, &unlimited);
        unlimited.rlim_cur = unlimited.rlim_max;
        ::setrlimit(RLIMIT_FSIZE, &unlimited);
    }
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.err, "The registry store \"" + (folder / "registry.db").string() + "\" cannot be read (" + reason +
                         "); the defaults are used\n");
    EXPECT_EQ(ReadBytes(p.Output()), "a b\r\n");
    const std::set<std::string> left = Names(folder);
    EXPECT_TRUE(left.empty() || left == std::set<std::string>{"registry.db"}) << "only the store may be left";
    if (!left.empty()) {
        EXPECT_EQ(fs::file_size(folder / "registry.db"), 0u) << "the store made and left empty";
    }
}

// ---------------------------------------------------------------------------
// Many runs at once on one settings file that lacks the limit key: every
// run finds the key missing or written, and the file ends as one flush.

TEST(FaultRuns, FiftySimultaneousRunsOnOneSettingsFile) {
    constexpr int kRuns = 50;
    Place p;
    WriteBytes(p.Ini(), IniWith(p.Input(), ""));
    WriteBytes(p.Input(), "a;b\n(c)\n");
    std::vector<RunResult> results;
    std::vector<support::Process> runs;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kRuns; ++i) runs.emplace_back(p.Request());
    for (auto& run : runs) results.push_back(run.Finish());
    const auto took = std::chrono::steady_clock::now() - start;

    int ok = 0;
    for (const RunResult& r : results) {
        EXPECT_FALSE(r.timedOut);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.err, "");
        ok += r.exitCode == 0 && r.err.empty();
    }
    EXPECT_EQ(ReadBytes(p.Ini()), FlushedIni(p.Input()));
    EXPECT_EQ(ReadBytes(p.Output()), "a b\r\nc\r\n");
    EXPECT_EQ(Names(p.app), (std::set<std::string>{"Quillob", "Quillob.ini"}));
    EXPECT_EQ(Names(p.data), (std::set<std::string>{"in.txt", "Modin.txt"}));
    std::printf("[ figures  ] %d simultaneous runs, %d clean, %lld ms in all\n", kRuns, ok,
                static_cast<long long>(
                    std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
}

}  // namespace
