// Runs of the real program: a copy of it in a scratch folder, a settings file
// beside it, an input file, no display. Each case checks the bytes the run
// leaves behind, its exit code and its standard error, and that nothing else
// appeared (a leftover temporary file would show up here).
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "blackbox_util.h"

namespace fs = std::filesystem;
using namespace std::string_literals;

namespace {

using namespace bbtest;

constexpr const char* kDefaultIni = "[FileLimits]\r\nMaxFileSize=100000\r\n\r\n";

// --- bytes and files ----------------------------------------------------------------

std::string ReplaceAll(std::string s, std::string_view from, std::string_view to) {
    for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
        s.replace(at, from.size(), to);
    return s;
}

// Readable form of a byte excerpt for failure messages.
std::string Shown(std::string_view s, std::size_t from, std::size_t len = 40) {
    std::string out;
    for (std::size_t i = from; i < s.size() && i < from + len; ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c == '\r') out += "\\r";
        else if (c == '\n') out += "\\n";
        else if (c == '\t') out += "\\t";
        else if (c == '\\') out += "\\\\";
        else if (c < 32 || c > 126) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02X", c);
            out += buf;
        } else out += static_cast<char>(c);
    }
    return '"' + out + (from + len < s.size() ? "\"..." : "\"");
}

// Inputs run to 100 KB: on a mismatch show where, not everything.
testing::AssertionResult SameBytes(const std::string& actual, const std::string& expected) {
    if (actual == expected) return testing::AssertionSuccess();
    std::size_t at = 0;
    while (at < actual.size() && at < expected.size() && actual[at] == expected[at]) ++at;
    const std::size_t from = at > 16 ? at - 16 : 0;
    return testing::AssertionFailure()
           << "sizes " << actual.size() << " (actual) vs " << expected.size()
           << " (expected); first difference at byte " << at << "\n  actual:   "
           << Shown(actual, from) << "\n  expected: " << Shown(expected, from);
}

// Every entry under dir, relative, folders marked with a trailing "/".
std::set<std::string> Listing(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
        std::string rel = fs::relative(e.path(), dir).string();
        if (e.is_directory() && !e.is_symlink()) rel += '/';
        names.insert(rel);
    }
    return names;
}

void AddWithParents(std::set<std::string>& names, const std::string& rel) {
    for (std::size_t slash = rel.find('/'); slash != std::string::npos;
         slash = rel.find('/', slash + 1))
        names.insert(rel.substr(0, slash + 1));
    names.insert(rel);
}

std::string Join(const std::set<std::string>& names) {
    std::string s;
    for (const auto& n : names) s += (s.empty() ? "" : ", ") + n;
    return "{" + s + "}";
}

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

// --- running the program ------------------------------------------------------------

// Drops from root to nobody in the child; true when that works here.
bool CanBecomeNobody() {
    static const bool ok = [] {
        if (::geteuid() != 0) return false;
        const pid_t pid = ::fork();
        if (pid == 0) {
            const bool dropped = ::setgroups(0, nullptr) == 0 && ::setgid(kNobody) == 0 &&
                                 ::setuid(kNobody) == 0 && ::geteuid() == kNobody;
            ::_exit(dropped ? 0 : 1);
        }
        int st = 0;
        return pid > 0 && ::waitpid(pid, &st, 0) == pid && WIFEXITED(st) && WEXITSTATUS(st) == 0;
    }();
    return ok;
}

// A user for whom a mode-000 file really is unreadable: nobody when we are
// root (root reads anything), ourselves otherwise.
bool UnprivilegedRunPossible() { return ::geteuid() != 0 || CanBecomeNobody(); }

// --- the scratch folder -------------------------------------------------------------

// root/app holds the program and its settings, root/data the input and the
// output, root/cwd is where the program starts; root/home and root/io are ours.
struct Scratch {
    fs::path root, app, data, cwd, home, io;

    Scratch() {
        root = MakeScratchRoot("quillob-bb");
        app = root / "app";
        data = root / "data";
        cwd = root / "cwd";
        home = root / "home";
        io = root / "io";
        for (const auto& d : {app, data, cwd, home, io}) fs::create_directory(d);
        fs::create_directories(home / ".config");
        fs::create_directories(home / "run");
        // Another user must be able to walk in.
        fs::permissions(root, fs::perms(0755));
        fs::permissions(home / "run", fs::perms(0700));
    }

    ~Scratch() {
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(root, ec);
             !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
            if (!it->is_symlink()) fs::permissions(it->path(), fs::perms(0700), fs::perm_options::add, ec);
        fs::remove_all(root, ec);
    }

    // The user who runs the program owns the home folders.
    void GiveHomeTo(uid_t uid) {
        for (const auto& e : fs::recursive_directory_iterator(home))
            ::lchown(e.path().c_str(), uid, uid);
        ::chown(home.c_str(), uid, uid);
    }

    std::vector<std::string> Environment() const { return CleanEnvironment(home); }
};

// --- cases --------------------------------------------------------------------------

// In ini, iniAfter, cwdIni and stderr texts: @IN@ is the input's absolute path,
// @DATA@ the data folder, @APP@ the program's folder.
struct Case {
    const char* name = "";
    std::optional<std::string> ini = {};       // beside the program; none: no settings file
    std::optional<std::string> input = {};     // none: no input file
    std::optional<std::string> output = {};    // bytes of the output afterwards; none: no output
    std::optional<std::string> iniAfter = {};  // none: the settings file as before the run
    int exitCode = 0;
    std::vector<std::string> errHas = {};
    std::string inputName = "in.txt";    // under the data folder
    std::string outputName = "Modin.txt";
    std::optional<std::string> oldOutput = {};  // an output file left by an earlier run
    bool outputIsFolder = false;                // a folder stands where the output goes
    bool startInData = false;                   // current directory: data instead of cwd
    std::optional<std::string> cwdIni = {};     // a settings file in the start folder
    std::string exe = "Quillob";
    bool unprivileged = false;
    unsigned iniMode = 0644, inputMode = 0644, appDirMode = 0755, dataDirMode = 0755;
    bool xvfb = false;
    std::optional<std::string> display = {};  // DISPLAY for the run; unset when empty
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

std::string CaseName(const testing::TestParamInfo<Case>& info) { return info.param.name; }

// Settings in a hand-written style (LF ends, no blank lines), so that any
// rewrite changes the bytes.
std::string Ini(std::string_view limit) {
    return "[FileLocation]\nFilePath=@IN@\n[FileLimits]\nMaxFileSize="s + std::string(limit) + "\n";
}

// The file as the program writes it back.
std::string FlushedIni(std::string_view filePath, std::string_view limitLines) {
    return "[FileLocation]\r\nFilePath="s + std::string(filePath) + "\r\n\r\n[FileLimits]\r\n" +
           std::string(limitLines) + "\r\n";
}

Case Job(const char* name, std::string in, std::string out, std::string_view limit = "100000") {
    return {.name = name, .ini = Ini(limit), .input = std::move(in), .output = std::move(out)};
}

// A line of digits without a line end, easy to read where it was cut.
std::string Digits(std::size_t n) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s += static_cast<char>('0' + i % 10);
    return s;
}

void RunCase(const Case& c) {
    if (c.unprivileged && !UnprivilegedRunPossible())
        GTEST_SKIP() << "cannot run as an unprivileged user here";
    std::optional<fs::path> xvfbRun;
    if (c.xvfb) {
        xvfbRun = FindOnPath("xvfb-run");
        if (!xvfbRun) GTEST_SKIP() << "xvfb-run is not installed";
    }

    Scratch s;
    const fs::path exe = s.app / c.exe;
    CopyProgram(exe);
    const fs::path iniPath = s.app / "Quillob.ini";
    const fs::path inputPath = s.data / c.inputName;
    const fs::path outputPath = inputPath.parent_path() / c.outputName;
    auto expand = [&](std::string t) {
        t = ReplaceAll(std::move(t), "@IN@", inputPath.string());
        t = ReplaceAll(std::move(t), "@DATA@", s.data.string());
        return ReplaceAll(std::move(t), "@APP@", s.app.string());
    };

    std::optional<std::string> iniBefore;
    if (c.ini) {
        iniBefore = expand(*c.ini);
        WriteBytes(iniPath, *iniBefore);
    }
    fs::create_directories(inputPath.parent_path());
    if (c.input) WriteBytes(inputPath, *c.input);
    if (c.oldOutput) WriteBytes(outputPath, *c.oldOutput);
    if (c.outputIsFolder) fs::create_directory(outputPath);
    const fs::path startIn = c.startInData ? s.data : s.cwd;
    if (c.cwdIni) WriteBytes(startIn / "Quillob.ini", expand(*c.cwdIni));
    if (testing::Test::HasFatalFailure()) return;

    if (c.unprivileged && ::geteuid() == 0) s.GiveHomeTo(kNobody);
    if (c.ini) fs::permissions(iniPath, fs::perms(c.iniMode));
    if (c.input) fs::permissions(inputPath, fs::perms(c.inputMode));
    fs::permissions(s.app, fs::perms(c.appDirMode));
    fs::permissions(s.data, fs::perms(c.dataDirMode));

    std::vector<std::string> args{exe.string()};
    if (xvfbRun) args = {xvfbRun->string(), "-a", exe.string()};
    std::vector<std::string> env = s.Environment();
    if (c.display) env.push_back("DISPLAY=" + *c.display);
    const RunResult r = Run(args, env, startIn, s.io, c.unprivileged);

    // Back to modes the checks can read as any user.
    fs::permissions(s.app, fs::perms(0755));
    fs::permissions(s.data, fs::perms(0755));
    if (c.ini && fs::exists(iniPath)) fs::permissions(iniPath, fs::perms(0644));
    if (c.input) fs::permissions(inputPath, fs::perms(0644));

    ASSERT_FALSE(r.timedOut) << "killed after " << kKillAfter.count() << " s; stderr:\n" << r.err;
    EXPECT_EQ(r.exitCode, c.exitCode) << "stderr:\n" << r.err;
    if (c.exitCode == 2) {
        EXPECT_NE(r.err, "") << "a failed job must say why";
    }
    for (const auto& part : c.errHas) {
        const std::string want = expand(part);
        EXPECT_NE(r.err.find(want), std::string::npos)
            << "stderr lacks " << Shown(want, 0, 200) << "\nstderr:\n" << r.err;
    }
    EXPECT_EQ(r.out, "");

    if (c.output) {
        ASSERT_TRUE(fs::is_regular_file(outputPath)) << outputPath;
        EXPECT_TRUE(SameBytes(ReadBytes(outputPath), *c.output)) << "output " << outputPath;
    } else if (c.outputIsFolder) {
        EXPECT_TRUE(fs::is_directory(outputPath)) << outputPath;
    } else {
        EXPECT_FALSE(fs::exists(outputPath)) << outputPath;
    }

    const std::optional<std::string> iniWant = c.iniAfter ? expand(*c.iniAfter) : iniBefore;
    if (iniWant) {
        ASSERT_TRUE(fs::is_regular_file(iniPath)) << iniPath;
        EXPECT_TRUE(SameBytes(ReadBytes(iniPath), *iniWant)) << "settings file";
    } else {
        EXPECT_FALSE(fs::exists(iniPath)) << iniPath;
    }
    if (c.input) {
        EXPECT_TRUE(SameBytes(ReadBytes(inputPath), *c.input)) << "the input was changed";
    }
    if (c.cwdIni) {
        EXPECT_TRUE(SameBytes(ReadBytes(startIn / "Quillob.ini"), expand(*c.cwdIni)))
            << "settings file in the start folder";
    }

    // Nothing else anywhere: no temporary files, no output in the wrong folder.
    std::set<std::string> appWant{c.exe}, dataWant, cwdWant;
    if (iniWant) appWant.insert("Quillob.ini");
    if (c.input) AddWithParents(dataWant, c.inputName);
    if (c.output || c.oldOutput)
        AddWithParents(dataWant, fs::relative(outputPath, s.data).string());
    if (c.outputIsFolder) AddWithParents(dataWant, fs::relative(outputPath, s.data).string() + "/");
    if (c.startInData && c.cwdIni) dataWant.insert("Quillob.ini");
    if (!c.startInData && c.cwdIni) cwdWant.insert("Quillob.ini");
    const std::set<std::string> rootWant{"app/", "data/", "cwd/", "home/", "io/"};
    std::set<std::string> rootHas;
    for (const auto& e : fs::directory_iterator(s.root))
        rootHas.insert(e.path().filename().string() + (e.is_directory() ? "/" : ""));
    EXPECT_EQ(Join(rootHas), Join(rootWant)) << "scratch folder";
    EXPECT_EQ(Join(Listing(s.app)), Join(appWant)) << "program folder";
    EXPECT_EQ(Join(Listing(s.data)), Join(dataWant)) << "data folder";
    EXPECT_EQ(Join(Listing(s.cwd)), Join(cwdWant)) << "start folder";
}

class Blackbox : public testing::TestWithParam<Case> {};
TEST_P(Blackbox, Run) { RunCase(GetParam()); }

// --- where the limit cuts -----------------------------------------------------------

std::vector<Case> CutCases() {
    return {
        Job("InsideLine", "abcdef", "abc\r\n", "3"),
        Job("BetweenCrAndLf", "ab\r\ncd\r\n", "ab\r\n", "3"),
        Job("RightAfterLf", "ab\ncd\n", "ab\r\n", "4"),
        // x LF x 4 is 8 bytes of file but 12 of joined text.
        Job("CountsJoinedText", "x\nx\nx\nx\n", "x\r\nx\r\nx\r\n", "8"),
        // The cut comes before the scrub: the limit counts the blanks.
        Job("CutBeforeScrub", "a  b  c", "ab\r\n", "4"),
        Job("Zero", "abc\r\n", "", "0"),
        Job("NegativeDecimal", "abc\r\n", "", "-5"),
        Job("NegativeHex", "abc\r\n", "", "$FFFFFFFF"),
        Job("EmptyInput", "", ""),
        Job("EmptyInputZeroLimit", "", "", "0"),
    };
}
INSTANTIATE_TEST_SUITE_P(Cut, Blackbox, testing::ValuesIn(CutCases()), CaseName);

// --- line ends and NUL --------------------------------------------------------------

std::vector<Case> LineCases() {
    return {
        Job("LfAndLoneCr", "a\nb\rd", "a\r\nb\r\nd\r\n"),
        Job("LfCrIsTwoEnds", "a\n\rb", "a\r\n\r\nb\r\n"),
        Job("CrCrLfIsTwoEnds", "a\r\r\nb", "a\r\n\r\nb\r\n"),
        Job("NoFinalEnd", "abc", "abc\r\n"),
        Job("OnlyCrLf", "\r\n", "\r\n"),
        Job("EmptyLinesKept", "\n\na\n\n", "\r\n\r\na\r\n\r\n"),
        Job("NulEndsText", "ab\0cd\r\nef"s, "ab\r\n"),
        Job("NulAfterLineEnd", "ab\r\n\0cd"s, "ab\r\n"),
        Job("LeadingNul", "\0abc\r\n"s, ""),
        Job("Utf16KeepsBytesBeforeFirstZero", "\xFF\xFEh\0i\0\r\0\n\0"s, "\xFF\xFEh\r\n"),
    };
}
INSTANTIATE_TEST_SUITE_P(Lines, Blackbox, testing::ValuesIn(LineCases()), CaseName);

// --- the replacements ---------------------------------------------------------------

std::string HighBytes() {
    std::string s;
    for (int b = 128; b <= 255; ++b) s += static_cast<char>(b);
    return s;
}

std::vector<Case> ScrubCases() {
    const std::string other = "!#$%&'*+,-.:<=>@[]^_`|~ AZaz09";
    return {
        Job("TwoBlanks", "a  b", "ab\r\n"),
        Job("ThreeBlanks", "a   b", "a b\r\n"),
        Job("FourBlanks", "a    b", "ab\r\n"),
        Job("FiveBlanks", "a     b", "a b\r\n"),
        Job("Semicolon", "a;b", "a b\r\n"),
        Job("TwoSemicolons", "a;;b", "ab\r\n"),
        Job("SemicolonBetweenBlanks", "a ; b", "a b\r\n"),
        Job("Tab", "a\tb", "a b\r\n"),
        Job("TwoTabs", "a\t\tb", "ab\r\n"),
        Job("TabThenSemicolon", "a\t;b", "ab\r\n"),
        Job("ParenBetweenBlanks", "a ( b", "ab\r\n"),
        Job("QuoteBetweenBlanks", "a \" b", "ab\r\n"),
        Job("BlankInParens", "( )", " \r\n"),
        Job("EmptyParens", "()", "\r\n"),
        Job("Braces", "{x}", "x\r\n"),
        Job("QuotesRemoved", "say \"hi\"", "say hi\r\n"),
        Job("SlashesAndQuestionMark", "C:\\dir/file?", "C: dir file \r\n"),
        Job("OnlyBlanks", "  ", "\r\n"),
        Job("LineOfRemovedCharsStays", "{}\r\nx", "\r\nx\r\n"),
        Job("BlanksAcrossLineEndStay", "a \r\n b", "a \r\n b\r\n"),
        Job("OtherPunctuationUnchanged", other, other + "\r\n"),
        Job("HighBytesUnchanged", HighBytes(), HighBytes() + "\r\n"),
    };
}
INSTANTIATE_TEST_SUITE_P(Scrub, Blackbox, testing::ValuesIn(ScrubCases()), CaseName);

// --- the forms of the limit ---------------------------------------------------------

std::vector<Case> LimitCases() {
    const std::string in = Digits(300), cut250 = Digits(250) + "\r\n";
    const std::string big = Digits(100010), cutMax = Digits(100000) + "\r\n";
    auto bad = [](const char* name, std::string value) {
        return Case{.name = name,
                    .ini = Ini(value),
                    .input = "abc\r\n",
                    .output = std::nullopt,
                    .iniAfter = std::nullopt,
                    .exitCode = 2,
                    .errHas = {"'" + value + "' is not a valid integer value"}};
    };
    return {
        Job("Blanks", in, cut250, " 250 "),
        Job("PlusSign", in, cut250, "+250"),
        Job("Dollar", in, cut250, "$FA"),
        Job("DollarLowerCase", in, cut250, "$fa"),
        Job("ZeroX", in, cut250, "0xFA"),
        Job("X", in, cut250, "xFA"),
        Job("UpperX", in, cut250, "XFA"),
        Job("ZeroUpperX", in, cut250, "0XFA"),
        Job("HexLeadingZeros", in, cut250, "$0000000000FA"),
        Job("DecimalLeadingZero", in, cut250, "0250"),
        Job("MinusHex", in, "", "-$FA"),
        Job("HexTopBitNegative", in, "", "$80000000"),
        Job("Int32Min", in, "", "-2147483648"),
        Job("AboveMaxClamped", big, cutMax, "500000"),
        Job("Int32MaxClamped", big, cutMax, "2147483647"),
        Job("EmptyValueMeansDefault", big, cutMax, ""),
        bad("Unit", "250 KB"),
        bad("InnerBlank", "2 50"),
        bad("Exponent", "2.5e2"),
        bad("DecimalPoint", "250.0"),
        bad("AboveInt32", "2147483648"),
        bad("BelowInt32", "-2147483649"),
        bad("LoneMinus", "-"),
        bad("TwoSigns", "+-5"),
        bad("BlankAfterSign", "+ 250"),
        bad("LoneDollar", "$"),
        bad("LoneZeroX", "0x"),
        bad("HexOver32Bits", "$1FFFFFFFF"),
        bad("NotHexDigit", "$FG"),
    };
}
INSTANTIATE_TEST_SUITE_P(Limit, Blackbox, testing::ValuesIn(LimitCases()), CaseName);

// --- the settings file --------------------------------------------------------------

std::vector<Case> SettingsCases() {
    return {
        {.name = "NoSettingsFile",
         .ini = std::nullopt,
         .input = std::nullopt,
         .output = std::nullopt,
         .iniAfter = kDefaultIni,
         .exitCode = 2},
        {.name = "DefaultWrittenThoughInputMissing",
         .ini = "[FileLocation]\nFilePath=@IN@\n",
         .input = std::nullopt,
         .output = std::nullopt,
         .iniAfter = FlushedIni("@IN@", "MaxFileSize=100000\r\n"),
         .exitCode = 2,
         .errHas = {"Cannot open file", "@IN@"}},
        {.name = "DefaultWrittenAndUsed",
         .ini = "; where the input lives\n[FileLocation]\n  FilePath = @IN@  \n",
         .input = Digits(100010),
         .output = Digits(100000) + "\r\n",
         .iniAfter = FlushedIni("@IN@", "MaxFileSize=100000\r\n")},
        // A plain line is no entry: the default goes in after it.
        {.name = "KeyWithoutEquals",
         .ini = "[FileLocation]\nFilePath=@IN@\n[FileLimits]\nMaxFileSize\n",
         .input = "abc",
         .output = "abc\r\n",
         .iniAfter = FlushedIni("@IN@", "MaxFileSize\r\nMaxFileSize=100000\r\n")},
        {.name = "NamesIgnoreCase",
         .ini = "[filelocation]\nfilepath=@IN@\n[ FILELIMITS ]\n  maxfilesize =  3 \n",
         .input = "abcdef",
         .output = "abc\r\n"},
        {.name = "LastDuplicateKeyWins",
         .ini = "[FileLocation]\nFilePath=@IN@\n[FileLimits]\nMaxFileSize=3\nMaxFileSize=4\n",
         .input = "abcdef",
         .output = "abcd\r\n"},
        {.name = "NoFilePath",
         .ini = "[FileLimits]\nMaxFileSize=3\n",
         .input = "abc",
         .output = std::nullopt,
         .iniAfter = std::nullopt,
         .exitCode = 2},
        // Settings are looked for beside the program, never in the start folder.
        {.name = "SettingsInStartFolderIgnored",
         .ini = std::nullopt,
         .input = "abc",
         .output = std::nullopt,
         .iniAfter = kDefaultIni,
         .exitCode = 2,
         .cwdIni = Ini("100000")},
    };
}
INSTANTIATE_TEST_SUITE_P(Settings, Blackbox, testing::ValuesIn(SettingsCases()), CaseName);

// --- input and output paths ---------------------------------------------------------

std::vector<Case> PathCases() {
    const std::string ini3 = Ini("3");
    return {
        {.name = "ExistingOutputReplaced",
         .ini = ini3,
         .input = "abcdef",
         .output = "abc\r\n",
         .oldOutput = "a much longer earlier output\r\nwith two lines\r\n"},
        {.name = "InputNamedModGetsModMod",
         .ini = ini3,
         .input = "abcdef",
         .output = "abc\r\n",
         .inputName = "Modx.txt",
         .outputName = "ModModx.txt"},
        {.name = "BlanksInsideNameKept",
         .ini = ini3,
         .input = "abcdef",
         .output = "abc\r\n",
         .inputName = "my notes.txt",
         .outputName = "Modmy notes.txt"},
        {.name = "BlanksAndTabsAroundPathDropped",
         .ini = "[FileLocation]\nFilePath=\t  @IN@ \t\n[FileLimits]\nMaxFileSize=3\n",
         .input = "abcdef",
         .output = "abc\r\n"},
        {.name = "RelativeNameBesideInput",
         .ini = "[FileLocation]\nFilePath=notes.txt\n[FileLimits]\nMaxFileSize=3\n",
         .input = "abcdef",
         .output = "abc\r\n",
         .inputName = "notes.txt",
         .outputName = "Modnotes.txt",
         .startInData = true},
        {.name = "RelativeSubfolder",
         .ini = "[FileLocation]\nFilePath=sub/notes.txt\n[FileLimits]\nMaxFileSize=3\n",
         .input = "abcdef",
         .output = "abc\r\n",
         .inputName = "sub/notes.txt",
         .outputName = "Modnotes.txt",
         .startInData = true},
        {.name = "InputMissing",
         .ini = ini3,
         .input = std::nullopt,
         .output = std::nullopt,
         .iniAfter = std::nullopt,
         .exitCode = 2,
         .errHas = {"Cannot open file", "@IN@"}},
        {.name = "InputIsFolder",
         .ini = "[FileLocation]\nFilePath=@DATA@\n[FileLimits]\nMaxFileSize=3\n",
         .input = std::nullopt,
         .output = std::nullopt,
         .iniAfter = std::nullopt,
         .exitCode = 2},
        // The write fails at its last step: the temporary file must go.
        {.name = "FolderWhereOutputGoes",
         .ini = ini3,
         .input = "abcdef",
         .output = std::nullopt,
         .iniAfter = std::nullopt,
         .exitCode = 2,
         .outputIsFolder = true},
    };
}
INSTANTIATE_TEST_SUITE_P(Paths, Blackbox, testing::ValuesIn(PathCases()), CaseName);

// --- denied access, as a user whom permissions bind ---------------------------------

std::vector<Case> AccessCases() {
    const std::string noLimit = "[FileLocation]\nFilePath=@IN@\n";
    auto unreadableSettings = [&](const char* name, const char* exe, const char* caption) {
        return Case{.name = name,
                    .ini = noLimit,
                    .input = "abc",
                    .output = std::nullopt,
                    .iniAfter = std::nullopt,
                    .exitCode = 2,
                    .errHas = {caption + "\nCannot open file \"@APP@/Quillob.ini\". Permission denied.\n"s},
                    .exe = exe,
                    .unprivileged = true,
                    .iniMode = 0000,
                    .appDirMode = 0777,  // so a rewrite could replace the file
                    .dataDirMode = 0777};
    };
    return {
        // The same user with nothing denied does the job: the rows below fail
        // for the reason they name.
        {.name = "NothingDenied",
         .ini = Ini("3"),
         .input = "abcdef",
         .output = "abc\r\n",
         .unprivileged = true,
         .dataDirMode = 0777},
        {.name = "InputUnreadable",
         .ini = Ini("3"),
         .input = "abcdef",
         .output = std::nullopt,
         .iniAfter = std::nullopt,
         .exitCode = 2,
         .errHas = {"Cannot open file", "@IN@"},
         .unprivileged = true,
         .inputMode = 0000,
         .dataDirMode = 0777},
        {.name = "OutputFolderNotWritable",
         .ini = Ini("3"),
         .input = "abcdef",
         .output = "earlier output\r\n",  // kept as it was
         .iniAfter = std::nullopt,
         .exitCode = 2,
         .oldOutput = "earlier output\r\n",
         .unprivileged = true,
         .dataDirMode = 0555},
        {.name = "SettingsNotWritable",
         .ini = noLimit,
         .input = "abcdef",
         .output = std::nullopt,
         .iniAfter = std::nullopt,
         .exitCode = 2,
         .unprivileged = true,
         .appDirMode = 0555,
         .dataDirMode = 0777},
        unreadableSettings("SettingsUnreadable", "Quillob", "Quillob"),
        unreadableSettings("SettingsUnreadableTitleFromName", "TOOL.V2", "Tool"),
    };
}
INSTANTIATE_TEST_SUITE_P(Access, Blackbox, testing::ValuesIn(AccessCases()), CaseName);

// --- with a real X server -----------------------------------------------------------

std::vector<Case> XvfbCases() {
    Case c = Job("SmallJob", "a;b\n(c)", "a b\r\nc\r\n");
    c.xvfb = true;
    // A stale DISPLAY, as a scheduler may inherit: the job still runs.
    Case stale = Job("UnreachableDisplayRunsHeadless", "a;b\n(c)", "a b\r\nc\r\n");
    stale.display = ":77";
    return {c, stale};
}
INSTANTIATE_TEST_SUITE_P(Xvfb, Blackbox, testing::ValuesIn(XvfbCases()), CaseName);

}  // namespace
