// Runs of the real program under faults: a full disk, settings files it
// cannot fully read, links planted where the input, the output or the store
// is (and a swapper racing them), inputs that are no regular files, hard
// links and folders that refuse a temporary, append-only folders and inode
// flags, a locked registry store, a standard error nobody reads, failure
// lines that must say enough to act on, many runs at once on one settings
// file, and each file call of a run failed in turn. Each case checks the
// exit code, the one stderr line and the bytes left behind, and that no
// temporary file stays.
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/files.h"
#include "support/job_posix.h"
#include "support/posix.h"
#include "support/process.h"
#include "support/scratch.h"
#include "fault_util.h"
#include "syscall_faults.h"

namespace fs = std::filesystem;
using namespace std::string_literals;

namespace {

using support::ReadBytes;
using support::WriteBytes;
using RunResult = support::ProcessResult;

std::set<std::string> Names(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
    return names;
}

ino_t InodeOf(const fs::path& p) {
    struct stat st;
    return ::stat(p.c_str(), &st) == 0 ? st.st_ino : 0;
}

// root/app holds the program and its settings, root/data the input and the
// output; `disk` (when given) is where app and data live instead.
struct Place {
    support::ScratchDir scratch{"quillob-faultrun"};
    fs::path root, app, data, cwd, home, io;

    explicit Place(const std::optional<fs::path>& disk = std::nullopt) {
        root = scratch.path();
        const fs::path base = disk ? *disk : root;
        app = base / "app";
        data = base / "data";
        cwd = root / "cwd";
        home = root / "home";
        io = root / "io";
        for (const auto& d : {app, data, cwd, home, io}) fs::create_directories(d);
        fs::create_directories(home / ".config");
        fs::create_directories(home / "run");
        fs::permissions(home / "run", fs::perms(0700));
        // A second name where it can be (many runs make many places), else a copy.
        std::error_code linked;
        fs::create_hard_link(QUILLOB_EXE, app / "Quillob", linked);
        if (linked) fs::copy_file(QUILLOB_EXE, app / "Quillob");
        fs::permissions(app / "Quillob", fs::perms(0755));
    }
    Place(const Place&) = delete;
    Place& operator=(const Place&) = delete;

    fs::path Ini() const { return app / "Quillob.ini"; }
    fs::path Input() const { return data / "in.txt"; }
    fs::path Output() const { return data / "Modin.txt"; }

    support::ProcessRequest Request() const {
        return {.args = {(app / "Quillob").string()}, .env = support::CleanEnvironment(home), .cwd = cwd};
    }
    RunResult Run() const { return support::Run(Request()); }
};

std::string IniWith(const fs::path& input, const std::string& limitLines) {
    return "[FileLocation]\nFilePath=" + input.string() + "\n" + limitLines;
}

std::string FlushedIni(const fs::path& input) {
    return "[FileLocation]\r\nFilePath=" + input.string() +
           "\r\n\r\n[FileLimits]\r\nMaxFileSize=100000\r\n\r\n";
}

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

// ASCII text as UTF-16 little-endian with its mark.
std::string Utf16Le(const std::string& ascii) {
    std::string s = "\xFF\xFE";
    for (char c : ascii) s += std::string(1, c) + '\0';
    return s;
}

const LineCase kLineCases[] = {
    {"EmptyFilePath", "[FileLocation]\nFilePath=\n[FileLimits]\nMaxFileSize=3\n", std::nullopt, 2,
     "Cannot open file \"@CWD@/\". No such file or directory. "
     "FilePath in \"@APP@/Quillob.ini\" is empty\n",
     false},
    {"MissingFilePath", "[FileLimits]\nMaxFileSize=3\n", std::nullopt, 2,
     "Cannot open file \"@CWD@/\". No such file or directory. "
     "FilePath in \"@APP@/Quillob.ini\" is empty\n",
     false},
    {"MissingInputNamesOnlyTheInput", IniWith("@IN@x", "[FileLimits]\nMaxFileSize=3\n"),
     std::nullopt, 2, "Cannot open file \"@IN@x\". No such file or directory\n", false},
    {"Utf16SettingsWrittenBackInUtf16", Utf16Le("[FileLocation]\r\n"),
     Utf16Le("[FileLocation]\r\n\r\n[FileLimits]\r\nMaxFileSize=100000\r\n\r\n"), 2,
     "Cannot open file \"@CWD@/\". No such file or directory. "
     "FilePath in \"@APP@/Quillob.ini\" is empty\n",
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

// The same attack raced: the other user swaps his link to a private folder
// and a real folder of his own (renameat2 RENAME_EXCHANGE) while the
// program runs again and again on a path through that name. Each run reads
// and writes his folder or ends refused; none reads or writes the private
// folder, and the private text never reaches a file of his.
TEST(FaultRuns, SwappedFolderLinkNeverRedirectsTheJob) {
    if (::geteuid() != 0) GTEST_SKIP() << "planting another user's link needs root";
    constexpr int kRuns = 100;
    constexpr unsigned kAtOnce = 4;
    Place p;
    const fs::path priv = p.root / "private", own = p.data / "x", d = p.data / "d";
    fs::create_directories(priv);
    fs::permissions(priv, fs::perms(0700));
    WriteBytes(priv / "in.txt", "private;text\n");
    WriteBytes(priv / "Modin.txt", "private output\r\n");
    const ino_t privateOutput = InodeOf(priv / "Modin.txt");
    fs::permissions(p.data, fs::perms(01777));
    fs::create_directories(own);
    WriteBytes(own / "in.txt", "his;text\n");
    for (const fs::path& f : {own, own / "in.txt"}) support::GiveToNobody(f.string());
    fs::permissions(own, fs::perms(0777));
    fs::create_symlink(priv, d);
    ASSERT_EQ(::lchown(d.c_str(), support::kNobody, support::kNobody), 0);
    WriteBytes(p.Ini(), IniWith(d / "in.txt", "[FileLimits]\nMaxFileSize=100\n"));

    faulttest::Swapper swapper(d.string(), own.string(), 1'000'000'000, std::chrono::seconds(150));
    ASSERT_TRUE(swapper.started());
    std::atomic<int> next{0}, done{0}, refused{0};
    std::vector<std::string> wrong;
    std::mutex wrongLock;
    auto work = [&] {
        while (next++ < kRuns) {
            const RunResult r = p.Run();
            const std::string denied = "\". Permission denied\n";
            if (r.exitCode == 0 && r.err.empty()) {
                ++done;
            } else if (r.exitCode == 2 && r.err.size() > denied.size() &&
                       r.err.compare(r.err.size() - denied.size(), denied.size(), denied) == 0) {
                ++refused;
            } else {
                std::lock_guard<std::mutex> lock(wrongLock);
                wrong.push_back("exit " + std::to_string(r.exitCode) + ": " + r.err);
            }
        }
    };
    std::vector<std::thread> workers;
    for (unsigned i = 0; i < kAtOnce; ++i) workers.emplace_back(work);
    for (std::thread& w : workers) w.join();
    ASSERT_TRUE(swapper.Stop()) << "the swapper failed";

    for (const std::string& w : wrong) ADD_FAILURE() << w;
    EXPECT_EQ(ReadBytes(priv / "in.txt"), "private;text\n");
    EXPECT_EQ(ReadBytes(priv / "Modin.txt"), "private output\r\n");
    EXPECT_EQ(InodeOf(priv / "Modin.txt"), privateOutput) << "the private output was replaced";
    EXPECT_EQ(Names(priv), (std::set<std::string>{"in.txt", "Modin.txt"}));
    const fs::path his = fs::is_symlink(own) ? d : own;
    for (const std::string& n : Names(his)) EXPECT_TRUE(n == "in.txt" || n == "Modin.txt") << n;
    if (fs::exists(his / "Modin.txt")) {
        EXPECT_EQ(ReadBytes(his / "Modin.txt"), "his text\r\n") << "the private text reached his folder";
    }
    EXPECT_GT(done.load(), 0) << "the swaps left his folder no moment";
    EXPECT_GT(refused.load(), 0) << "the swaps never showed the link";
    std::printf("[ figures  ] %d runs against the swapper, %d at a time: %d did the job, %d were refused\n", kRuns,
                kAtOnce, done.load(), refused.load());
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

// ---------------------------------------------------------------------------
// One fault in one file call, each call in turn: every call that a run
// makes on its settings file, its input and output and its registry store
// (and the folders that hold them) fails once, in a run of its own, with
// the errno of the row. A signal's EINTR is retried, so such a run is the
// clean run. Any other failure ends with exit 0 and the job done (a store
// that cannot be read gives the defaults and one line), or with exit 2
// and the line that names the file and the system's reason; either way
// each file holds its old bytes or its complete new ones, no temporary is
// left and the store is still sound.

struct SweepScenario {
    const char* name;
    bool limitKey;   // without it the run rewrites the settings file
    bool oldOutput;  // an output for the run to replace
    bool store;      // a store that an earlier run made
};

const SweepScenario kSweepScenarios[] = {
    {"settings rewrite", false, false, true},
    {"output replace", true, true, true},
    {"first run, making the store", true, false, false},
};

const std::string kSweepInput = "a;b\n(c)\n";
const std::string kSweepOutput = "a b\r\nc\r\n";
const std::string kOldOutput = "earlier output\r\n";

// A place set up as the scenario wants it; `store`: a store file to start from.
void SetUpSweep(const Place& p, const SweepScenario& c, const fs::path& store) {
    WriteBytes(p.Ini(), IniWith(p.Input(), c.limitKey ? "[FileLimits]\nMaxFileSize=100000\n" : ""));
    WriteBytes(p.Input(), kSweepInput);
    if (c.oldOutput) WriteBytes(p.Output(), kOldOutput);
    if (c.store) {
        fs::create_directories(p.home / ".config/Quillob");
        fs::copy_file(store, p.home / ".config/Quillob/registry.db");
    }
}

faulttest::SyscallPlan SweepPlan(const Place& p, int failAt, int error) {
    return {.folders = {p.app, p.data, p.home / ".config"}, .failAt = failAt, .error = error};
}

// "" when the store at `file` is sound or missing, else what is wrong.
std::string StoreCheck(const fs::path& file) {
    if (!fs::exists(file)) return "";
    sqlite3* db = nullptr;
    std::string verdict = "cannot be opened";
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db, "PRAGMA quick_check", -1, &st, nullptr) == SQLITE_OK &&
            sqlite3_step(st) == SQLITE_ROW) {
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
            verdict = text && std::string(text) == "ok" ? "" : "damaged";
        }
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return verdict;
}

std::vector<std::string> LinesOf(const std::string& text) {
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = std::min(text.find('\n', at), text.size());
        lines.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return lines;
}

// What is wrong with one injected run; "" when nothing.
std::string JudgeSweepRun(const Place& p, const SweepScenario& c, const faulttest::SyscallRun& r, int error) {
    const RunResult& res = r.result;
    if (!r.supervised) return "not supervised";
    if (res.timedOut) return "timed out";
    const std::string iniBefore = IniWith(p.Input(), c.limitKey ? "[FileLimits]\nMaxFileSize=100000\n" : "");
    const std::string iniAfter = c.limitKey ? iniBefore : FlushedIni(p.Input());
    const std::string ini = ReadBytes(p.Ini());
    const std::string out = fs::exists(p.Output()) ? ReadBytes(p.Output()) : "<none>";
    const std::string oldOut = c.oldOutput ? kOldOutput : "<none>";
    std::string wrong;
    auto add = [&](const std::string& what) { wrong += (wrong.empty() ? "" : "; ") + what; };
    if (error == EINTR) {
        if (res.exitCode != 0 || !res.err.empty())
            add("exit " + std::to_string(res.exitCode) + ", stderr: " + res.err);
    } else {
        const std::string reason = std::strerror(error);
        const std::vector<std::string> lines = LinesOf(res.err);
        if (res.exitCode == 0) {
            // At most the store's line: any other failure is no success.
            const bool storeLine = lines.size() == 1 && lines[0].rfind("The registry store \"", 0) == 0 &&
                                   lines[0].find("(" + reason + ")") != std::string::npos;
            if (!lines.empty() && !storeLine) add("exit 0 with stderr: " + res.err);
            if (out != kSweepOutput) add("exit 0 without the output");
        } else if (res.exitCode == 2) {
            // The line (after a box's caption, where a box was due) names a
            // file of the run and the system's reason.
            const std::string last = lines.empty() ? "" : lines.back();
            if (lines.empty() || lines.size() > 2 || last.find('"' + p.root.string()) == std::string::npos ||
                last.find(reason) == std::string::npos)
                add("exit 2 with stderr: " + res.err);
        } else {
            add("exit " + std::to_string(res.exitCode) + ", stderr: " + res.err);
        }
    }
    if (ini != iniBefore && ini != iniAfter) add("settings file neither old nor new");
    if (out != oldOut && out != kSweepOutput) add("output neither old nor new: " + out);
    for (const fs::path& d : {p.app, p.data})
        if (!faulttest::Temporaries(d.string()).empty()) add("a temporary left in " + d.string());
    if (const std::string s = StoreCheck(p.home / ".config/Quillob/registry.db"); !s.empty()) add("store " + s);
    return wrong;
}

struct SweepRow {
    const char* name;
    int error;
    std::vector<const SweepScenario*> scenarios;
};

// Every call of every scenario for a signal and for an I/O error; a full
// disk where the settings are rewritten, a refusal where the store is made.
const SweepRow kSweepRows[] = {
    {"Interrupted", EINTR, {&kSweepScenarios[0], &kSweepScenarios[1], &kSweepScenarios[2]}},
    {"InputOutputError", EIO, {&kSweepScenarios[0], &kSweepScenarios[1], &kSweepScenarios[2]}},
    {"NoSpace", ENOSPC, {&kSweepScenarios[0]}},
    {"AccessDenied", EACCES, {&kSweepScenarios[2]}},
};

class FileCallSweep : public testing::TestWithParam<SweepRow> {};

// Under the sanitizers a run costs several times as much (its start, the
// leak check at its end): there every fourth call is failed.
#if defined(__SANITIZE_ADDRESS__)
constexpr int kSweepStride = 4;
#else
constexpr int kSweepStride = 1;
#endif

TEST_P(FileCallSweep, EachCallFailedInTurn) {
    const SweepRow& row = GetParam();
    constexpr unsigned kAtOnce = 6;  // most of a run is its 200 ms wait for the timer
    // A store made by a clean run, for the scenarios that start with one,
    // holding both start-up values, so that each is read to its data.
    Place maker;
    WriteBytes(maker.Ini(), IniWith(maker.Input(), "[FileLimits]\nMaxFileSize=100000\n"));
    WriteBytes(maker.Input(), kSweepInput);
    ASSERT_EQ(maker.Run().exitCode, 0);
    for (const char* value : {"StringSeparater", "StringDelimiter"}) {
        const RunResult added = support::Run(
            {.args = {REG_EXE, "add", "HKCU\\Software\\{4056D9DB-B121-4468-9493-85BC6330B4A7}\\StringsOps", "/v",
                      value, "/d", ",", "/f"},
             .env = support::CleanEnvironment(maker.home)});
        ASSERT_EQ(added.exitCode, 0) << added.err;
    }
    const fs::path store = maker.home / ".config/Quillob/registry.db";

    int runs = 0, bad = 0;
    const auto start = std::chrono::steady_clock::now();
    for (const SweepScenario* c : row.scenarios) {
        SCOPED_TRACE(c->name);
        // The clean run: how many calls there are, and that it does the job.
        Place clean;
        SetUpSweep(clean, *c, store);
        const faulttest::SyscallRun first = faulttest::RunWithSyscallFault(clean.Request(), SweepPlan(clean, 0, 0));
        if (!first.supervised) GTEST_SKIP() << "no seccomp user notification here";
        ASSERT_EQ(JudgeSweepRun(clean, *c, first, EINTR), "");
        ASSERT_GT(first.counted, 20);
        std::vector<std::string> verdicts(static_cast<std::size_t>(first.counted) + 1);
        std::atomic<int> next{1}, done{0}, withLine{0}, failed{0};
        auto work = [&] {
            for (int k; (k = next.fetch_add(kSweepStride)) <= first.counted;) {
                Place p;
                SetUpSweep(p, *c, store);
                const faulttest::SyscallRun r = faulttest::RunWithSyscallFault(p.Request(), SweepPlan(p, k, row.error));
                if (const std::string wrong = JudgeSweepRun(p, *c, r, row.error); !wrong.empty())
                    verdicts[static_cast<std::size_t>(k)] = r.failed + ": " + wrong;
                ++(r.result.exitCode != 0 ? failed : r.result.err.empty() ? done : withLine);
            }
        };
        std::vector<std::thread> workers;
        for (unsigned i = 0; i < kAtOnce; ++i) workers.emplace_back(work);
        for (std::thread& w : workers) w.join();
        int wrongHere = 0;
        for (int k = 1; k <= first.counted; ++k)
            if (!verdicts[static_cast<std::size_t>(k)].empty()) {
                ++wrongHere;
                ADD_FAILURE() << "call " << k << ", " << verdicts[static_cast<std::size_t>(k)];
            }
        const int injected = done + withLine + failed;
        runs += injected;
        bad += wrongHere;
        std::printf("[ figures  ] %s, %s: %d of %d calls failed in turn: %d runs did the job, %d did it with "
                    "the store's line, %d failed with their line; %d went wrong\n",
                    c->name, row.name, injected, first.counted, done.load(), withLine.load(), failed.load(),
                    wrongHere);
    }
    std::printf("[ figures  ] %s: %d single injections, %d went wrong, %lld s\n", row.name, runs, bad,
                static_cast<long long>(
                    std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start).count()));
}

INSTANTIATE_TEST_SUITE_P(FaultRuns, FileCallSweep, testing::ValuesIn(kSweepRows),
                         [](const testing::TestParamInfo<SweepRow>& i) { return i.param.name; });

}  // namespace
