// Runs of the real program under faults: a full disk, settings files it
// cannot fully read, a link planted where the output goes, failure lines
// that must say enough to act on, and many runs at once on one settings
// file. Each case checks the exit code, the one stderr line and the bytes
// left behind, and that no temporary file stays.
#include <sys/stat.h>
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
#include "fault_util.h"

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
        fs::copy_file(QUILLOB_EXE, app / "Quillob");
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
};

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
};

TEST(FaultRuns, FailureLinesAndOddSettingsFiles) {
    for (const LineCase& c : kLineCases) {
        SCOPED_TRACE(c.name);
        Place p;
        const std::string iniBefore = Expand(c.ini, p);
        WriteBytes(p.Ini(), iniBefore);
        WriteBytes(p.Input(), "abcdef");
        const RunResult r = p.Run();
        ASSERT_FALSE(r.timedOut);
        EXPECT_EQ(r.exitCode, c.exitCode);
        EXPECT_EQ(r.err, Expand(c.err, p));
        EXPECT_EQ(ReadBytes(p.Ini()), c.iniAfter ? Expand(*c.iniAfter, p) : iniBefore);
        EXPECT_EQ(fs::exists(p.Output()), c.output);
        EXPECT_EQ(Names(p.app), (std::set<std::string>{"Quillob", "Quillob.ini"}));
    }
}

// Another user plants the output's name as a link in a shared sticky
// folder: the run refuses to write through it.
TEST(FaultRuns, OutputLinkPlantedInASharedFolderIsRefused) {
    if (::geteuid() != 0) GTEST_SKIP() << "planting another user's link needs root";
    Place p;
    const fs::path secret = p.root / "secret.txt";
    WriteBytes(secret, "private");
    fs::permissions(secret, fs::perms(0600));
    fs::permissions(p.data, fs::perms(01777));
    WriteBytes(p.Ini(), IniWith(p.Input(), "[FileLimits]\nMaxFileSize=3\n"));
    WriteBytes(p.Input(), "abcdef");
    fs::create_symlink(secret, p.Output());
    ASSERT_EQ(::lchown(p.Output().c_str(), support::kNobody, support::kNobody), 0);

    const RunResult r = p.Run();
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.err, "Cannot create file \"" + p.Output().string() + "\". Permission denied\n");
    EXPECT_EQ(ReadBytes(secret), "private");
    EXPECT_TRUE(fs::is_symlink(p.Output()));
    EXPECT_EQ(Names(p.data), (std::set<std::string>{"in.txt", "Modin.txt"}));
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

}  // namespace
