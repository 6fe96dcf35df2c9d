// Where the program's settings file is, run by run: beside the program, or,
// for a program in a folder the user may not write (an installed one), in
// the user's settings folder ${XDG_CONFIG_HOME:-$HOME/.config}/Quillob. Each
// row runs a copy of the program as a user whom file modes bind (nobody,
// when we are root) without a display, and checks the exit code, the whole
// of standard error, the bytes of both settings files and of the output,
// and that nothing else was written anywhere.
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "support/files.h"
#include "support/posix.h"
#include "support/process.h"
#include "support/scratch.h"

namespace fs = std::filesystem;

namespace {

using support::ReadBytes;
using support::WriteBytes;

// The user's home and settings folder before the run.
enum class Home {
    Plain,           // HOME=root/home holding .config; XDG_CONFIG_HOME unset
    Xdg,             // XDG_CONFIG_HOME=root/home/xdg, not there yet
    ConfigReadOnly,  // root/home/.config exists, but the user may not write in it
    PlantedLink,     // XDG_CONFIG_HOME is a shared sticky folder where another
                     // user planted Quillob as a link to root/victim
    Missing,         // HOME names no folder; the user database's home is none either
};

struct LocationCase {
    const char* name;
    std::optional<std::string> beside{};   // the settings file beside the program; @IN@ the input
    unsigned besideMode = 0644;
    bool appWritable = false;              // may the user make files in the program's folder
    std::optional<std::string> userIni{};  // the one in the user's settings folder
    Home home = Home::Plain;
    int exitCode = 0;
    std::string err{};                       // all of stderr; @APP@ @USER@ @CWD@ @ROOT@ expanded
    std::optional<std::string> besideAfter{};  // nullopt: none there afterwards
    std::optional<std::string> userAfter{};    // nullopt: none there afterwards
    bool output = false;                       // Modin.txt written, right
};

void PrintTo(const LocationCase& c, std::ostream* os) { *os << c.name; }

const std::string kIni = "[FileLocation]\nFilePath=@IN@\n[FileLimits]\nMaxFileSize=100000\n";
// What a run writes into a file that lacks the limit.
const std::string kDefault = "[FileLimits]\r\nMaxFileSize=100000\r\n\r\n";
const std::string kOtherIni = "[FileLocation]\nFilePath=@ROOT@/elsewhere.txt\n";
const std::string kEmptyFilePath =
    "Cannot open file \"@CWD@/\". No such file or directory. FilePath in \"@USER@/Quillob.ini\" "
    "is empty: name the file to clean in its [FileLocation] section, as in "
    "FilePath=/path/to/notes.txt\n";

const LocationCase kCases[] = {
    // 1. A file beside the program is the settings file, whatever else there is.
    {.name = "BesideInAWritableFolder", .beside = kIni, .appWritable = true, .userIni = kOtherIni,
     .besideAfter = kIni, .userAfter = kOtherIni, .output = true},
    {.name = "BesideInAnInstalledFolder", .beside = kIni, .userIni = kOtherIni,
     .besideAfter = kIni, .userAfter = kOtherIni, .output = true},
    {.name = "BesideWithoutTheLimitCannotBeRewritten",
     .beside = "[FileLocation]\nFilePath=@IN@\n", .userIni = kIni, .exitCode = 2,
     .err = "Cannot create file \"@APP@/Quillob.ini\". Permission denied\n",
     .besideAfter = "[FileLocation]\nFilePath=@IN@\n", .userAfter = kIni},
    // One that cannot be read is reported as ever, never passed over.
    {.name = "UnreadableBesideIsNotPassedOver", .beside = kIni, .besideMode = 0000,
     .userIni = kIni, .exitCode = 2,
     .err = "Quillob\nCannot open file \"@APP@/Quillob.ini\". Permission denied.\n",
     .besideAfter = kIni, .userAfter = kIni},
    // 2. None beside an installed program: the user's own folder.
    {.name = "InstalledFirstRun", .exitCode = 2, .err = kEmptyFilePath, .userAfter = kDefault},
    {.name = "InstalledWithSettings", .userIni = kIni, .userAfter = kIni, .output = true},
    {.name = "InstalledWithoutTheLimit", .userIni = "[FileLocation]\nFilePath=@IN@\n",
     .userAfter = "[FileLocation]\r\nFilePath=@IN@\r\n\r\n" + kDefault, .output = true},
    {.name = "InstalledFirstRunUnderXdgConfigHome", .home = Home::Xdg, .exitCode = 2,
     .err = kEmptyFilePath, .userAfter = kDefault},
    // 3. None beside a program the user may write to: beside it, as ever.
    {.name = "WritableFolderFirstRun", .appWritable = true, .exitCode = 2,
     .err = "Cannot open file \"@CWD@/\". No such file or directory. FilePath in "
            "\"@APP@/Quillob.ini\" is empty: name the file to clean in its [FileLocation] "
            "section, as in FilePath=/path/to/notes.txt\n",
     .besideAfter = kDefault},
    // Rows that must fail, writing nothing anywhere.
    {.name = "UserFolderCannotBeMade", .home = Home::ConfigReadOnly, .exitCode = 2,
     .err = "Cannot create file \"@USER@/Quillob.ini\". Permission denied\n"},
    // The read of the settings file meets the link first: refused, as a
    // settings file that cannot be read is (the box, here on standard error).
    {.name = "UserFolderThroughAPlantedLink", .home = Home::PlantedLink, .exitCode = 2,
     .err = "Quillob\nCannot open file \"@USER@/Quillob.ini\". Permission denied.\n"},
    // No home at all: no folder of the user's, so beside the program, which
    // refuses the file; the missing home is not made.
    {.name = "MissingHomeIsNotMade", .home = Home::Missing, .exitCode = 2,
     .err = "Cannot create file \"@APP@/Quillob.ini\". Permission denied\n"},
};

// Every file and folder below `dir`, relative, folders with a trailing '/'.
std::set<std::string> Tree(const fs::path& dir) {
    std::set<std::string> names;
    for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator();
         ++it) {
        const bool folder = it->is_directory() && !it->is_symlink();
        names.insert(fs::relative(it->path(), dir).string() + (folder ? "/" : ""));
    }
    return names;
}

std::string Expand(std::string s, const std::vector<std::pair<std::string, std::string>>& places) {
    for (const auto& [from, to] : places)
        for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
            s.replace(at, from.size(), to);
    return s;
}

class SettingsLocation : public testing::TestWithParam<LocationCase> {};

TEST_P(SettingsLocation, Run) {
    const LocationCase& c = GetParam();
    if (!support::UnprivilegedRunPossible()) GTEST_SKIP() << "no user whom file modes bind";
    const bool root = ::geteuid() == 0;
    if ((c.home == Home::PlantedLink || c.home == Home::Missing) && !root)
        GTEST_SKIP() << "another user's link, and a user without a home, need root";
    if (c.home == Home::Missing) {
        const passwd* pw = ::getpwuid(support::kNobody);
        if (pw && pw->pw_dir && fs::exists(pw->pw_dir)) GTEST_SKIP() << "nobody has a home here";
    }

    support::ScratchDir scratch("quillob-where");
    const fs::path top = scratch.path(), app = top / "app", data = top / "data", cwd = top / "cwd",
                   home = top / "home", victim = top / "victim";
    fs::path config = home / ".config";
    for (const auto& d : {app, data, cwd, home, config, victim, home / "run"}) fs::create_directories(d);
    fs::permissions(top, fs::perms(0755));
    const fs::path exe = app / "Quillob", input = data / "in.txt", output = data / "Modin.txt";
    fs::copy_file(QUILLOB_EXE, exe);
    fs::permissions(exe, fs::perms(0755));
    WriteBytes(input, "a;b (c)\n");

    support::Environment env{"XDG_RUNTIME_DIR=" + (home / "run").string()};
    if (const char* path = std::getenv("PATH")) env.push_back(std::string("PATH=") + path);
    env.push_back("HOME=" + (c.home == Home::Missing ? (top / "gone").string() : home.string()));
    if (c.home == Home::Xdg) config = home / "xdg";
    if (c.home == Home::PlantedLink) config = top / "shared";
    if (c.home == Home::Xdg || c.home == Home::PlantedLink)
        env.push_back("XDG_CONFIG_HOME=" + config.string());
    const fs::path user = config / "Quillob", userIni = user / "Quillob.ini", besideIni = app / "Quillob.ini";

    const std::vector<std::pair<std::string, std::string>> places = {
        {"@IN@", input.string()}, {"@APP@", app.string()}, {"@USER@", user.string()},
        {"@CWD@", cwd.string()},  {"@ROOT@", top.string()}};
    auto expand = [&](const std::string& s) { return Expand(s, places); };
    if (c.beside) WriteBytes(besideIni, expand(*c.beside));
    if (c.userIni) {
        fs::create_directories(user);
        WriteBytes(userIni, expand(*c.userIni));
    }
    // The runner owns its home and data; the program's folder stays root's
    // unless the row lets the user write there.
    if (root) {
        for (const auto& d : {home, data, cwd})
            for (const auto& e : fs::recursive_directory_iterator(d)) support::GiveToNobody(e.path().string());
        for (const auto& d : {home, data, cwd}) support::GiveToNobody(d.string());
        if (c.appWritable) support::GiveToNobody(app.string());
    } else {
        fs::permissions(app, fs::perms(c.appWritable ? 0755 : 0555));
    }
    fs::permissions(home / "run", fs::perms(0700));
    if (c.beside) fs::permissions(besideIni, fs::perms(c.besideMode));
    if (c.home == Home::ConfigReadOnly) fs::permissions(config, fs::perms(0555));
    if (c.home == Home::PlantedLink) {
        fs::create_directory(config);
        fs::permissions(config, fs::perms(01777));
        fs::create_directory_symlink(victim, user);
        fs::permissions(victim, fs::perms(0777));  // only the link rule stands in the way
        ASSERT_EQ(::lchown(user.c_str(), 12345, 12345), 0);  // neither the runner nor the folder's owner
    }
    const std::set<std::string> before = Tree(top);

    const support::ProcessResult r =
        support::Run({.args = {exe.string()}, .env = env, .cwd = cwd, .asNobody = root});

    fs::permissions(app, fs::perms(0755));
    if (c.beside) fs::permissions(besideIni, fs::perms(0644));
    if (c.home == Home::ConfigReadOnly) fs::permissions(config, fs::perms(0755));
    ASSERT_FALSE(r.timedOut) << r.err;
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    EXPECT_EQ(r.err, expand(c.err));
    EXPECT_EQ(r.out, "");

    auto bytesOf = [](const fs::path& p) -> std::optional<std::string> {
        if (!fs::is_regular_file(p)) return std::nullopt;
        return ReadBytes(p);
    };
    auto expandOpt = [&](const std::optional<std::string>& s) {
        return s ? std::optional(expand(*s)) : std::nullopt;
    };
    EXPECT_EQ(bytesOf(besideIni), expandOpt(c.besideAfter)) << "beside the program";
    EXPECT_EQ(bytesOf(userIni), expandOpt(c.userAfter)) << "in the user's folder";
    EXPECT_EQ(bytesOf(output), c.output ? std::optional<std::string>("a b c\r\n") : std::nullopt);

    // Nothing else anywhere: the rows' files, and the store and the folders
    // the store makes, are all that may be new.
    std::set<std::string> want = before;
    const std::string userRel = fs::relative(user, top).string();
    const std::string configRel = fs::relative(config, top).string();
    if (c.besideAfter) want.insert("app/Quillob.ini");
    if (c.output) want.insert("data/Modin.txt");
    if (c.userAfter || c.home == Home::Plain || c.home == Home::Xdg) {
        want.insert(configRel + "/");
        want.insert(userRel + "/");
        want.insert(userRel + "/registry.db");
    }
    if (c.userAfter) want.insert(userRel + "/Quillob.ini");
    EXPECT_EQ(support::Joined(Tree(top)), support::Joined(want));
    EXPECT_TRUE(fs::is_empty(victim)) << "written through the planted link";
    if (c.home == Home::Missing) {
        EXPECT_FALSE(fs::exists(top / "gone")) << "the missing home was made";
    }
    // A folder the run made for the user is the user's alone.
    if (c.userAfter && !c.userIni) {
        EXPECT_EQ(support::ModeOf(user.string()), 0700u);
    }
}

INSTANTIATE_TEST_SUITE_P(Where, SettingsLocation, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<LocationCase>& i) { return i.param.name; });

// ---------------------------------------------------------------------------
// Root run with another user's HOME or XDG_CONFIG_HOME (`sudo -E`, or a
// sudo policy that keeps HOME): that folder is not root's to act in. The
// run keeps to root's own home (from the user database), makes nothing in
// hers and follows none of her links, and the job runs. Each row runs in a
// mount namespace of its own: a scratch folder stands in for root's home,
// and the program's folder is read-only, as an installed program's is to a
// user, so that the settings live in the user's settings folder.

enum class Planted {
    ConfigLink,        // her HOME/.config is a link to a root-only folder
    QuillobLink,       // her HOME/.config/Quillob is that link
    XdgOfHers,         // XDG_CONFIG_HOME is her folder, its Quillob that link
    XdgLinkInShared,   // XDG_CONFIG_HOME is her link, in a shared sticky folder, to that folder
    OwnHome,           // HOME is root's own home: nothing to pass over
};

struct ForeignHomeCase {
    const char* name;
    Planted planted;
    bool settings = false;  // root's settings file is already there, naming the input
    int exitCode = 0;
    std::string err{};      // @PASSED@ the folder passed over, @ROOTCFG@ root's settings folder, @CWD@
};

void PrintTo(const ForeignHomeCase& c, std::ostream* os) { *os << c.name; }

const std::string kPassedOver =
    "The folder \"@PASSED@\" is another user's; the settings are kept in \"@ROOTCFG@/Quillob.ini\"\n";
const std::string kRootFirstRun =
    "Cannot open file \"@CWD@/\". No such file or directory. FilePath in \"@ROOTCFG@/Quillob.ini\" "
    "is empty: name the file to clean in its [FileLocation] section, as in "
    "FilePath=/path/to/notes.txt\n";

const ForeignHomeCase kForeignHomes[] = {
    {.name = "HerConfigIsALinkToARootOnlyFolder", .planted = Planted::ConfigLink, .exitCode = 2,
     .err = kPassedOver + kRootFirstRun},
    {.name = "HerQuillobFolderIsSuchALink", .planted = Planted::QuillobLink, .exitCode = 2,
     .err = kPassedOver + kRootFirstRun},
    {.name = "HerXdgConfigHome", .planted = Planted::XdgOfHers, .exitCode = 2, .err = kPassedOver + kRootFirstRun},
    {.name = "HerLinkAsXdgConfigHome", .planted = Planted::XdgLinkInShared, .exitCode = 2,
     .err = kPassedOver + kRootFirstRun},
    // Nothing to write into the settings folder: nothing to say; the job runs.
    {.name = "HerHomeWithRootsSettingsInPlace", .planted = Planted::ConfigLink, .settings = true},
    {.name = "OwnHomeFirstRun", .planted = Planted::OwnHome, .exitCode = 2, .err = kRootFirstRun},
};

class ForeignHome : public testing::TestWithParam<ForeignHomeCase> {};

TEST_P(ForeignHome, RootKeepsToItsOwn) {
    const ForeignHomeCase& c = GetParam();
    if (::geteuid() != 0) GTEST_SKIP() << "another user's home needs root";
    const passwd* pw = ::getpwuid(0);
    if (!pw || !pw->pw_dir || pw->pw_dir[0] != '/' || !fs::is_directory(pw->pw_dir))
        GTEST_SKIP() << "root has no home here";
    const fs::path rootHome = pw->pw_dir;

    support::ScratchDir scratch("quillob-foreign");
    const fs::path top = scratch.path(), app = top / "app", data = top / "data", cwd = top / "cwd",
                   her = top / "ann", locked = top / "rootonly", shared = top / "shared", stand = top / "roothome";
    for (const auto& d : {app, data, cwd, her, locked, shared, stand}) fs::create_directories(d);
    fs::permissions(top, fs::perms(0755));
    fs::permissions(locked, fs::perms(0700));
    fs::permissions(stand, fs::perms(0700));
    fs::permissions(shared, fs::perms(01777));
    const fs::path exe = app / "Quillob", input = data / "in.txt", output = data / "Modin.txt";
    fs::copy_file(QUILLOB_EXE, exe);
    fs::permissions(exe, fs::perms(0755));
    WriteBytes(input, "a;b (c)\n");
    const fs::path rootCfg = rootHome / ".config/Quillob";
    if (c.settings) {
        fs::create_directories(stand / ".config/Quillob");
        WriteBytes(stand / ".config/Quillob/Quillob.ini", Expand(kIni, {{"@IN@", input.string()}}));
    }

    // Her folders and links, all hers (nobody's).
    fs::path home = her, xdg, passed = her;
    switch (c.planted) {
    case Planted::ConfigLink:
        fs::create_directory_symlink(locked, her / ".config");
        break;
    case Planted::QuillobLink:
        fs::create_directories(her / ".config");
        fs::create_directory_symlink(locked, her / ".config/Quillob");
        break;
    case Planted::XdgOfHers:
        home = rootHome;
        xdg = passed = her / "cfg";
        fs::create_directories(xdg);
        fs::create_directory_symlink(locked, xdg / "Quillob");
        break;
    case Planted::XdgLinkInShared:
        home = rootHome;
        xdg = passed = shared / "cfg";
        fs::create_directory_symlink(locked, xdg);
        break;
    case Planted::OwnHome:
        home = rootHome;
        break;
    }
    for (const auto& e : fs::recursive_directory_iterator(her)) support::GiveToNobody(e.path().string());
    support::GiveToNobody(her.string());
    if (fs::is_symlink(shared / "cfg")) {
        ASSERT_EQ(::lchown((shared / "cfg").c_str(), support::kNobody, support::kNobody), 0);
    }
    const std::set<std::string> herBefore = Tree(her);

    support::Environment env{"HOME=" + home.string()};
    if (const char* path = std::getenv("PATH")) env.push_back(std::string("PATH=") + path);
    if (!xdg.empty()) env.push_back("XDG_CONFIG_HOME=" + xdg.string());
    // Root's home is the stand-in; the program's folder is read-only.
    const std::string script =
        "mount --bind \"$1\" \"$2\" && mount --bind \"$3\" \"$3\" && mount -o remount,ro,bind \"$3\" \"$3\" "
        "|| exit 99; exec \"$4\"";
    const support::ProcessResult r = support::Run(
        {.args = {"/usr/bin/unshare", "--mount", "--propagation", "private", "--", "/bin/sh", "-c", script, "sh",
                  stand.string(), rootHome.string(), app.string(), exe.string()},
         .env = env,
         .cwd = cwd});
    if (r.exitCode == 99 || r.exitCode == -1) GTEST_SKIP() << "no mount namespace here: " << r.err;

    ASSERT_FALSE(r.timedOut) << r.err;
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    EXPECT_EQ(r.err, Expand(c.err, {{"@PASSED@", passed.string()},
                                    {"@ROOTCFG@", rootCfg.string()},
                                    {"@CWD@", cwd.string()}}));
    // Nothing made in her folders, nothing through her links.
    EXPECT_EQ(support::Joined(Tree(her)), support::Joined(herBefore));
    EXPECT_TRUE(fs::is_empty(locked)) << "made through her link";
    std::set<std::string> inShared;
    for (const auto& e : fs::directory_iterator(shared)) inShared.insert(e.path().filename().string());
    EXPECT_EQ(support::Joined(inShared),
              support::Joined(c.planted == Planted::XdgLinkInShared ? std::set<std::string>{"cfg"}
                                                                    : std::set<std::string>{}));
    // Root's own settings folder took the store and, on a first run, the file.
    EXPECT_TRUE(fs::exists(stand / ".config/Quillob/registry.db"));
    EXPECT_TRUE(fs::exists(stand / ".config/Quillob/Quillob.ini"));
    EXPECT_EQ(fs::exists(output), c.settings);
}

INSTANTIATE_TEST_SUITE_P(Root, ForeignHome, testing::ValuesIn(kForeignHomes),
                         [](const testing::TestParamInfo<ForeignHomeCase>& i) { return i.param.name; });

// ---------------------------------------------------------------------------
// Without /proc (a chroot, a bare container) the program still finds its own
// folder, by the name it was started by: the kernel's record of it, else
// argv[0] against the start folder or looked up in PATH. Where neither
// leads to it, the line names the settings file by an absolute name and
// says why. Each row runs in a mount namespace whose /proc is an empty
// tmpfs.

struct NoProcCase {
    const char* name;
    std::vector<std::string> command;  // @EXE@ the program, @LINK@ a link to it elsewhere
    std::string start = "@CWD@";       // the start folder
    std::string path = "/usr/bin:/bin";  // PATH; @APP@ the program's folder
    int exitCode = 0;
    std::string err{};
};

void PrintTo(const NoProcCase& c, std::ostream* os) { *os << c.name; }

// Starts the program from its open file (fexecve): the kernel's record is
// then "/dev/fd/N", which without /proc leads nowhere, so argv[0] counts.
const std::vector<std::string> kByDescriptor = {
    "/usr/bin/python3", "-c",
    "import os, sys; fd = os.open(sys.argv[1], os.O_RDONLY); os.execve(fd, [sys.argv[2]], dict(os.environ))",
    "@EXE@", "Quillob"};

const NoProcCase kNoProc[] = {
    {.name = "StartedByItsFullName", .command = {"@EXE@"}},
    {.name = "StartedAsDotSlashInItsFolder", .command = {"./Quillob"}, .start = "@APP@"},
    {.name = "StartedThroughALinkElsewhere", .command = {"@LINK@"}},
    {.name = "StartedByArgv0FoundInPath", .command = kByDescriptor, .path = "/usr/bin:@APP@"},
    {.name = "Argv0LeadsNowhere", .command = kByDescriptor, .exitCode = 2,
     .err = "Quillob\nCannot open file \"@CWD@/Quillob.ini\". No such file or directory.\n"},
};

class NoProc : public testing::TestWithParam<NoProcCase> {};

TEST_P(NoProc, FindsItsOwnFolder) {
    const NoProcCase& c = GetParam();
    if (::geteuid() != 0) GTEST_SKIP() << "hiding /proc needs root";
#ifdef __SANITIZE_ADDRESS__
    // ASan takes the stack's bounds from /proc: without it, it reports
    // faults that are not there (and warns that it may).
    GTEST_SKIP() << "AddressSanitizer needs /proc";
#endif
    support::ScratchDir scratch("quillob-noproc");
    const fs::path top = scratch.path(), app = top / "app", data = top / "data", cwd = top / "cwd",
                   bin = top / "bin", home = top / "home";
    for (const auto& d : {app, data, cwd, bin, home}) fs::create_directories(d);
    const fs::path exe = app / "Quillob", input = data / "in.txt";
    fs::copy_file(QUILLOB_EXE, exe);
    fs::permissions(exe, fs::perms(0755));
    fs::create_symlink(exe, bin / "q");
    WriteBytes(input, "a;b (c)\n");
    WriteBytes(app / "Quillob.ini", Expand(kIni, {{"@IN@", input.string()}}));
    const std::vector<std::pair<std::string, std::string>> places = {
        {"@EXE@", exe.string()}, {"@LINK@", (bin / "q").string()}, {"@APP@", app.string()}, {"@CWD@", cwd.string()}};

    support::Environment env{"HOME=" + home.string(), "PATH=" + Expand(c.path, places)};
    std::vector<std::string> args = {"/usr/bin/unshare", "--mount", "--propagation", "private", "--", "/bin/sh", "-c",
                                     "mount -t tmpfs none /proc || exit 99; cd \"$1\" || exit 98; shift; exec \"$@\"",
                                     "sh", Expand(c.start, places)};
    for (const std::string& a : c.command) args.push_back(Expand(a, places));
    const support::ProcessResult r = support::Run({.args = args, .env = env, .cwd = cwd});
    if (r.exitCode == 99 || r.exitCode == -1) GTEST_SKIP() << "no mount namespace here: " << r.err;

    ASSERT_FALSE(r.timedOut) << r.err;
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    EXPECT_EQ(r.err, Expand(c.err, places));
    EXPECT_EQ(fs::exists(data / "Modin.txt"), c.exitCode == 0);
    if (c.exitCode == 0) {
        EXPECT_EQ(ReadBytes(data / "Modin.txt"), "a b c\r\n");
    }
    // Nothing made in the start folder, whatever was taken for the program's.
    EXPECT_TRUE(fs::is_empty(cwd));
}

INSTANTIATE_TEST_SUITE_P(Linux, NoProc, testing::ValuesIn(kNoProc),
                         [](const testing::TestParamInfo<NoProcCase>& i) { return i.param.name; });

}  // namespace
