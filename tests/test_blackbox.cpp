// Runs of the real program that only make sense on Linux: as a user whom file
// modes bind, and under a real X server. The rows every system runs are in
// cases/job.tsv (job_runner.cpp); these use the same checks (support/job.h).
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "support/job.h"
#include "support/job_posix.h"
#include "support/posix.h"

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

}  // namespace
