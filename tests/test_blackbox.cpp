// Runs of the real program that only make sense on Linux: as a user whom file
// modes bind, and under a real X server. The rows every system runs are in
// cases/job.tsv (job_runner.cpp); these use the same checks (support/job.h).
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "support/files.h"
#include "support/job.h"
#include "support/job_posix.h"
#include "support/posix.h"
#include "support/scratch.h"

namespace fs = std::filesystem;
using namespace std::string_literals;

namespace {

using support::JobCase;
using support::Text;

std::optional<fs::path> FindOnPath(std::string_view name) {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "");
    for (std::string d; std::getline(dirs, d, ':');) {
        if (d.empty()) continue;
        fs::path p = fs::path(d) / name;
        if (::access(p.c_str(), X_OK) == 0) return p;
    }
    return std::nullopt;
}

struct Case {
    JobCase job;
    bool unprivileged = false;  // as nobody when we are root, else as ourselves
    unsigned iniMode = 0644, inputMode = 0644, appDirMode = 0755, dataDirMode = 0755;
    bool xvfb = false;
    std::optional<std::string> display = {};  // DISPLAY for the run; unset when none
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.job.name; }

std::string CaseName(const testing::TestParamInfo<Case>& info) {
    return info.param.job.name.substr(info.param.job.name.find('/') + 1);
}

// Modes, the user and the X server around the plain run.
class LinuxTarget : public support::PosixJobTarget {
public:
    explicit LinuxTarget(const Case& c) : c_(c) {}

    support::ProcessResult Run(const fs::path& exe, const support::JobFolders& f,
                               const fs::path& startIn) override {
        const fs::path ini = f.app / "Quillob.ini", input = f.data / c_.job.inputName;
        if (c_.unprivileged && ::geteuid() == 0) {
            // The user who runs the program owns the home folders.
            support::GiveToNobody(f.home.string());
            for (const auto& e : fs::recursive_directory_iterator(f.home))
                support::GiveToNobody(e.path().string());
        }
        if (c_.job.ini) fs::permissions(ini, fs::perms(c_.iniMode));
        if (c_.job.input) fs::permissions(input, fs::perms(c_.inputMode));
        fs::permissions(f.app, fs::perms(c_.appDirMode));
        fs::permissions(f.data, fs::perms(c_.dataDirMode));

        support::ProcessRequest request{.args = {exe.string()},
                                  .env = support::CleanEnvironment(f.home),
                                  .cwd = startIn,
                                  .asNobody = c_.unprivileged};
        if (c_.xvfb) request.args = {FindOnPath("xvfb-run")->string(), "-a", exe.string()};
        if (c_.display) request.env->push_back("DISPLAY=" + *c_.display);
        const support::ProcessResult r = support::Run(request);

        // Back to modes the checks can read as any user.
        fs::permissions(f.app, fs::perms(0755));
        fs::permissions(f.data, fs::perms(0755));
        if (c_.job.ini && fs::exists(ini)) fs::permissions(ini, fs::perms(0644));
        if (c_.job.input) fs::permissions(input, fs::perms(0644));
        return r;
    }

private:
    const Case& c_;
};

class Blackbox : public testing::TestWithParam<Case> {};

TEST_P(Blackbox, Run) {
    const Case& c = GetParam();
    if (c.unprivileged && !support::UnprivilegedRunPossible())
        GTEST_SKIP() << "cannot run as an unprivileged user here";
    if (c.xvfb && !FindOnPath("xvfb-run")) GTEST_SKIP() << "xvfb-run is not installed";
    LinuxTarget target(c);
    support::RunJob(c.job, target, QUILLOB_EXE);
}

// Settings in a hand-written style (LF ends, no blank lines), so that any
// rewrite changes the bytes.
Text Ini(std::string_view limit) {
    return "[FileLocation]\nFilePath=@IN@\n[FileLimits]\nMaxFileSize="s + std::string(limit) + "\n";
}

// --- denied access, as a user whom permissions bind ---------------------------------

std::vector<Case> AccessCases() {
    const std::string noLimit = "[FileLocation]\nFilePath=@IN@\n";
    auto unreadableSettings = [&](const char* name, const char* exe, const char* caption) {
        return Case{
            .job = {.name = name,
                    .ini = noLimit,
                    .input = "abc",
                    .exitCode = 2,
                    .errHas = {caption + "\nCannot open file \"@APP@/Quillob.ini\". Permission denied.\n"s},
                    .exe = exe},
            .unprivileged = true,
            .iniMode = 0000,
            .appDirMode = 0777,  // so a rewrite could replace the file
            .dataDirMode = 0777};
    };
    return {
        // The same user with nothing denied does the job: the rows below fail
        // for the reason they name.
        {.job = {.name = "Access/NothingDenied", .ini = Ini("3"), .input = "abcdef", .output = "abc\r\n"},
         .unprivileged = true,
         .dataDirMode = 0777},
        {.job = {.name = "Access/InputUnreadable",
                 .ini = Ini("3"),
                 .input = "abcdef",
                 .exitCode = 2,
                 .errHas = {"Cannot open file", "@IN@"}},
         .unprivileged = true,
         .inputMode = 0000,
         .dataDirMode = 0777},
        {.job = {.name = "Access/OutputFolderNotWritable",
                 .ini = Ini("3"),
                 .input = "abcdef",
                 .exitCode = 2,
                 .output = "earlier output\r\n",  // kept as it was
                 .oldOutput = "earlier output\r\n"},
         .unprivileged = true,
         .dataDirMode = 0555},
        {.job = {.name = "Access/SettingsNotWritable", .ini = noLimit, .input = "abcdef", .exitCode = 2},
         .unprivileged = true,
         .appDirMode = 0555,
         .dataDirMode = 0777},
        unreadableSettings("Access/SettingsUnreadable", "Quillob", "Quillob"),
        unreadableSettings("Access/SettingsUnreadableTitleFromName", "TOOL.V2", "Tool"),
    };
}
INSTANTIATE_TEST_SUITE_P(Access, Blackbox, testing::ValuesIn(AccessCases()), CaseName);

// --- with a real X server -----------------------------------------------------------

std::vector<Case> XvfbCases() {
    const JobCase small{.name = "Xvfb/SmallJob", .ini = Ini("100000"), .input = "a;b\n(c)",
                        .output = "a b\r\nc\r\n"};
    Case stale{.job = small};
    stale.job.name = "Xvfb/UnreachableDisplayRunsHeadless";
    // A stale DISPLAY, as a scheduler may inherit: the job still runs.
    stale.display = ":77";
    return {{.job = small, .xvfb = true}, stale};
}
INSTANTIATE_TEST_SUITE_P(Xvfb, Blackbox, testing::ValuesIn(XvfbCases()), CaseName);

// --- a window system that cannot be had ----------------------------------------------
// Whatever the environment, the run never ends by a signal: an empty
// QT_QPA_PLATFORM names no platform (the headless rule applies), and a
// platform named that cannot start, or a toolkit left without descriptors,
// ends with exit code 1 and one line that names the platform and the
// reason, before anything is read or written.

struct WindowSystemCase {
    const char* name;
    std::vector<std::string> env{};  // added to the clean environment
    int fileLimit = 0;             // ulimit -n for the run; 0: as it is
    int exitCode = 1;
    std::string err{};               // its start; for exit code 0 its one line's start, or empty
    std::string errEnd = "\n";     // ...and its end
};

void PrintTo(const WindowSystemCase& c, std::ostream* os) { *os << c.name; }

const std::string kNotStarted = "The window system could not be started: ";

const WindowSystemCase kWindowSystems[] = {
    {.name = "EmptyPlatformCountsAsUnset", .env = {"QT_QPA_PLATFORM="}, .exitCode = 0},
    {.name = "EmptyPlatformWithAStaleDisplay", .env = {"QT_QPA_PLATFORM=", "DISPLAY=:77"}, .exitCode = 0},
    // A Wayland session that cannot be reached: the job is done, and one
    // line says why no window shows.
    {.name = "StaleWaylandSession", .env = {"WAYLAND_DISPLAY=wayland-77"}, .exitCode = 0,
     .err = "No window can be shown: wayland: "},
    {.name = "XcbWithAnUnreachableDisplay", .env = {"QT_QPA_PLATFORM=xcb", "DISPLAY=:77"},
     .err = kNotStarted + "xcb: could not connect to display :77\n"},
    {.name = "WaylandWithoutACompositor", .env = {"QT_QPA_PLATFORM=wayland", "WAYLAND_DISPLAY=wayland-77"},
     .err = kNotStarted + "wayland: "},
    {.name = "UnknownPlatform", .env = {"QT_QPA_PLATFORM=nosuch"},
     .err = kNotStarted + "nosuch: Could not find the Qt platform plugin \"nosuch\"\n"},
    {.name = "NoDescriptorsLeft", .fileLimit = 4, .err = kNotStarted + "offscreen: ",
     .errEnd = "Too many open files\n"},
};

class WindowSystem : public testing::TestWithParam<WindowSystemCase> {};

TEST_P(WindowSystem, NeverEndsByASignal) {
    const WindowSystemCase& c = GetParam();
    support::ScratchDir scratch("quillob-wsys");
    const fs::path top = scratch.path(), home = top / "home", exe = top / "Quillob";
    fs::create_directories(home / "run");
    fs::permissions(home / "run", fs::perms(0700));
    fs::copy_file(QUILLOB_EXE, exe);
    const std::string ini = "[FileLocation]\nFilePath=" + (top / "in.txt").string() + "\n";
    support::WriteBytes(top / "Quillob.ini", ini);
    support::WriteBytes(top / "in.txt", "a;b\n");

    support::ProcessRequest request{.args = {exe.string()}, .env = support::CleanEnvironment(home), .cwd = top};
    for (const std::string& e : c.env) request.env->push_back(e);
    // Only standard input, output and error open, whatever the test runner
    // left open, so the limit leaves the run the descriptors it names.
    if (c.fileLimit)
        request.args = {"/bin/bash", "-c",
                        "for fd in /proc/$$/fd/*; do fd=${fd##*/}; [ \"$fd\" -gt 2 ] && eval \"exec $fd>&-\"; done; "
                        "ulimit -n " + std::to_string(c.fileLimit) + " && exec \"$0\"",
                        exe.string()};
    const support::ProcessResult r = support::Run(request);

    ASSERT_FALSE(r.timedOut) << r.err;
    EXPECT_LT(r.exitCode, 128) << "ended by a signal: " << r.err;
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(top)) names.insert(e.path().filename().string());
    if (c.exitCode == 0) {
        // The first run of this settings file adds the limit, then the job runs.
        if (c.err.empty()) {
            EXPECT_EQ(r.err, "");
        } else {
            EXPECT_EQ(r.err.rfind(c.err, 0), 0u) << r.err;
            EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << "one line: " << r.err;
        }
        EXPECT_EQ(support::ReadBytes(top / "Modin.txt"), "a b\r\n");
        return;
    }
    EXPECT_EQ(r.err.rfind(c.err, 0), 0u) << r.err;
    EXPECT_TRUE(r.err.size() >= c.errEnd.size() &&
                r.err.compare(r.err.size() - c.errEnd.size(), c.errEnd.size(), c.errEnd) == 0)
        << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << "one line: " << r.err;
    // Nothing read or written: the settings as they were, no output, no core.
    EXPECT_EQ(support::ReadBytes(top / "Quillob.ini"), ini);
    EXPECT_EQ(support::Joined(names), support::Joined({"Quillob", "Quillob.ini", "home", "in.txt"}));
}

INSTANTIATE_TEST_SUITE_P(Environment, WindowSystem, testing::ValuesIn(kWindowSystems),
                         [](const testing::TestParamInfo<WindowSystemCase>& i) { return i.param.name; });

}  // namespace
