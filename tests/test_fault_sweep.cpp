// Runs of the real program against an attacker who races it and against a
// fault in each of its file calls in turn: a swapper process exchanging a
// link to a private folder with a folder of its own, and a seccomp filter
// failing one file call per run. Both load the machine on purpose, so they
// run by themselves (RUN_SERIAL).
#include <sqlite3.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/files.h"
#include "support/job_posix.h"
#include "support/posix.h"
#include "support/process.h"
#include "fault_place.h"
#include "fault_util.h"
#include "syscall_faults.h"

namespace fs = std::filesystem;

namespace {

using faulttest::FlushedIni;
using faulttest::IniWith;
using faulttest::InodeOf;
using faulttest::Names;
using faulttest::Place;
using support::ReadBytes;
using support::WriteBytes;
using RunResult = support::ProcessResult;

// Another user swaps his link to a private folder and a real folder of his
// own (renameat2 RENAME_EXCHANGE) while the program runs again and again on
// a path through that name. Each run reads and writes his folder or ends
// refused; none reads or writes the private folder, and the private text
// never reaches a file of his.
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
// disk where the settings are rewritten; a refusal, a full disk, a quota
// and a read-only mount where the store is made.
const SweepRow kSweepRows[] = {
    {"Interrupted", EINTR, {&kSweepScenarios[0], &kSweepScenarios[1], &kSweepScenarios[2]}},
    {"InputOutputError", EIO, {&kSweepScenarios[0], &kSweepScenarios[1], &kSweepScenarios[2]}},
    {"NoSpace", ENOSPC, {&kSweepScenarios[0]}},
    {"AccessDenied", EACCES, {&kSweepScenarios[2]}},
    // The store made on a full disk, over quota, on a read-only mount: its
    // line gives the system's reason, not SQLite's.
    {"NoSpaceMakingTheStore", ENOSPC, {&kSweepScenarios[2]}},
    {"QuotaExceeded", EDQUOT, {&kSweepScenarios[2]}},
    {"ReadOnlyFileSystem", EROFS, {&kSweepScenarios[2]}},
};

// Names the row in test lists, rather than its bytes.
void PrintTo(const SweepRow& row, std::ostream* os) { *os << row.name; }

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

// close() by the system's rule: on Linux the descriptor is gone whatever
// close returns, so EINTR and EINPROGRESS are a close like any other and a
// flush that succeeded stands. Each close of the run's files (the settings
// file, the input, the output's temporary and its lock) is failed in turn.
// A delayed write error (EIO) is still a failure where it can lose data.
struct CloseRow {
    const char* name;
    int error;
    bool clean;  // every run must be the clean run
};

const CloseRow kCloseRows[] = {
    {"Interrupted", EINTR, true},
    {"InProgress", EINPROGRESS, true},
    {"InputOutputError", EIO, false},
};

void PrintTo(const CloseRow& row, std::ostream* os) { *os << row.name; }

class CloseFaults : public testing::TestWithParam<CloseRow> {};

TEST_P(CloseFaults, EachCloseFailedInTurn) {
    const CloseRow& row = GetParam();
    int failedRuns = 0;
    for (const SweepScenario* shared : {&kSweepScenarios[0], &kSweepScenarios[1]}) {
        SCOPED_TRACE(shared->name);
        SweepScenario made = *shared;
        made.store = false;  // the run makes its store; its closes are SQLite's own
        const SweepScenario* c = &made;
        Place clean;
        SetUpSweep(clean, *c, fs::path());
        faulttest::SyscallPlan plan = SweepPlan(clean, 0, 0);
        plan.closes = true;
        plan.record = true;
        const faulttest::SyscallRun first = faulttest::RunWithSyscallFault(clean.Request(), plan);
        if (!first.supervised) GTEST_SKIP() << "no seccomp user notification here";
        ASSERT_EQ(JudgeSweepRun(clean, *c, first, EINTR), "");
        // The settings file, the input and the output's temporary at least.
        ASSERT_GE(first.counted, 3);
        std::vector<std::string> verdicts(static_cast<std::size_t>(first.counted) + 1);
        std::atomic<int> next{1}, failedHere{0};
        auto work = [&] {
            for (int k; (k = next++) <= first.counted;) {
                Place p;
                SetUpSweep(p, *c, fs::path());
                faulttest::SyscallPlan at = SweepPlan(p, k, row.error);
                at.closes = true;
                const faulttest::SyscallRun r = faulttest::RunWithSyscallFault(p.Request(), at);
                if (const std::string wrong = JudgeSweepRun(p, *c, r, row.clean ? EINTR : row.error); !wrong.empty())
                    verdicts[static_cast<std::size_t>(k)] = r.failed + ": " + wrong;
                if (r.result.exitCode != 0) ++failedHere;
            }
        };
        std::vector<std::thread> workers;
        for (unsigned i = 0; i < 4; ++i) workers.emplace_back(work);
        for (std::thread& w : workers) w.join();
        for (int k = 1; k <= first.counted; ++k)
            if (!verdicts[static_cast<std::size_t>(k)].empty())
                ADD_FAILURE() << "close " << k << ", " << verdicts[static_cast<std::size_t>(k)];
        failedRuns += failedHere;
        std::printf("[ figures  ] %s, %s: %d closes failed in turn, %d runs ended with exit 2\n", c->name, row.name,
                    first.counted, failedHere.load());
    }
    // EIO on the temporary's close is a write that may not have reached the disk.
    if (!row.clean) {
        EXPECT_GT(failedRuns, 0) << "no delayed write error was reported";
    }
}

INSTANTIATE_TEST_SUITE_P(FaultRuns, CloseFaults, testing::ValuesIn(kCloseRows),
                         [](const testing::TestParamInfo<CloseRow>& i) { return i.param.name; });

}  // namespace
