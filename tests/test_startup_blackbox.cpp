// Whole runs of the program against the current user's registry store: a
// copy of the program in a scratch folder with its own HOME, no display, and
// `reg` run with the same environment to set up and look at the store.
#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "support/files.h"
#include "support/job_posix.h"
#include "support/process.h"
#include "support/scratch.h"

namespace fs = std::filesystem;

namespace {

using support::ProcessResult;
using support::ReadBytes;
using support::WriteBytes;
using RunResult = ProcessResult;

const std::string kKey = "HKCU\\Software\\{4056D9DB-B121-4468-9493-85BC6330B4A7}";
const std::string kShownKey = "HKEY_CURRENT_USER\\Software\\{4056D9DB-B121-4468-9493-85BC6330B4A7}";
const std::string kSubKey = kKey + "\\StringsOps";

// The input holds every character the scrub job touches, so the output
// shows that the job ran as usual.
const std::string kInput = "a;b \"c\"\t(d)\r\n";
const std::string kOutput = "a b c d\r\n";

// root/app: the program and its settings; root/data: input and output;
// root/home: HOME, with XDG_CONFIG_HOME inside.
struct Scratch {
    support::ScratchDir dir{"quillob-start"};
    fs::path root, app, data, home, config, exe, ini, input, output;

    Scratch() {
        root = dir.path();
        app = root / "app";
        data = root / "data";
        home = root / "home";
        config = home / ".config";
        for (const auto& d : {app, data, home}) fs::create_directory(d);
        fs::create_directory(home / "run");
        fs::permissions(home / "run", fs::perms(0700));
        exe = app / "Quillob";
        ini = app / "Quillob.ini";
        input = data / "in.txt";
        output = data / "Modin.txt";
        fs::copy_file(QUILLOB_EXE, exe);
        fs::permissions(exe, fs::perms(0755));
        WriteBytes(ini, "[FileLocation]\nFilePath=" + input.string() +
                            "\n[FileLimits]\nMaxFileSize=100000\n");
        WriteBytes(input, kInput);
    }

    // Every run, `reg` too, starts in the data folder with the clean
    // environment, which points XDG_CONFIG_HOME at `config`.
    RunResult Run(std::vector<std::string> args) const {
        return support::Run({.args = std::move(args), .env = support::CleanEnvironment(home), .cwd = data});
    }

    RunResult RunProgram() const { return Run({exe.string()}); }

    RunResult Reg(std::vector<std::string> args) const {
        args.insert(args.begin(), REG_EXE);
        return Run(std::move(args));
    }
};

// --- a fresh HOME ---------------------------------------------------------------

TEST(StartupBlackbox, FreshHomeMakesTheKeyButNoSubKey) {
    Scratch s;
    const RunResult run = s.RunProgram();
    ASSERT_FALSE(run.timedOut) << run.err;
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(ReadBytes(s.output), kOutput);

    const RunResult key = s.Reg({"query", kKey});
    EXPECT_EQ(key.exitCode, 0) << key.err;
    EXPECT_NE(key.out.find("\n" + kShownKey + "\n"), std::string::npos) << key.out;
    EXPECT_EQ(key.out.find("StringsOps"), std::string::npos) << key.out;

    const RunResult sub = s.Reg({"query", kSubKey});
    EXPECT_EQ(sub.exitCode, 1) << sub.out;

    // The store's folders did not exist: they are made private to the user.
    EXPECT_TRUE(fs::is_regular_file(s.config / "Quillob" / "registry.db"));
    for (const fs::path& dir : {s.config, s.config / "Quillob"})
        EXPECT_EQ(fs::status(dir).permissions() & fs::perms::all, fs::perms::owner_all) << dir;
}

// --- values in the StringsOps sub-key ---------------------------------------------

struct ValueCase {
    const char* name;
    std::vector<std::vector<std::string>> adds;  // `reg add <sub-key> ...` lines, /f added
    int exitCode;
};

void PrintTo(const ValueCase& c, std::ostream* os) { *os << c.name; }

const ValueCase kValueCases[] = {
    {"OneCharacter", {{"/v", "StringSeparater", "/d", ","}, {"/v", "StringDelimiter", "/d", ";"}},
     0},
    {"SeveralCharacters",
     {{"/v", "StringSeparater", "/d", ",,,"}, {"/v", "StringDelimiter", "/d", "tab\tend"}}, 0},
    {"EmptyString", {{"/v", "StringSeparater", "/d", ""}}, 0},
    {"ExpandSz", {{"/v", "StringDelimiter", "/t", "REG_EXPAND_SZ", "/d", "%PATH%"}}, 0},
    {"EmptyBinary", {{"/v", "StringDelimiter", "/t", "REG_BINARY"}}, 0},
    {"OtherValuesIgnored", {{"/v", "Unrelated", "/t", "REG_DWORD", "/d", "5"}}, 0},
    {"DelimiterDword", {{"/v", "StringDelimiter", "/t", "REG_DWORD", "/d", "5"}}, 217},
    {"SeparaterDwordAfterGoodDelimiter",
     {{"/v", "StringDelimiter", "/d", ";"}, {"/v", "StringSeparater", "/t", "REG_DWORD", "/d", "0"}},
     217},
    {"SeparaterBinaryWithData", {{"/v", "StringSeparater", "/t", "REG_BINARY", "/d", "2C"}}, 217},
    {"DelimiterMultiSz", {{"/v", "StringDelimiter", "/t", "REG_MULTI_SZ", "/d", "a"}}, 217},
};

class StartupValues : public testing::TestWithParam<ValueCase> {};

TEST_P(StartupValues, Run) {
    const ValueCase& c = GetParam();
    Scratch s;
    for (std::vector<std::string> add : c.adds) {
        add.insert(add.begin(), {"add", kSubKey});
        add.push_back("/f");
        const RunResult r = s.Reg(add);
        ASSERT_EQ(r.exitCode, 0) << r.err;
    }
    // Without a settings file a run that got as far as the job would write
    // one, so a failed start shows that it never did.
    if (c.exitCode != 0) fs::remove(s.ini);
    const std::string iniBefore = c.exitCode == 0 ? ReadBytes(s.ini) : "";

    const RunResult r = s.RunProgram();
    ASSERT_FALSE(r.timedOut) << r.err;
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    EXPECT_EQ(r.out, "");
    if (c.exitCode == 0) {
        EXPECT_EQ(r.err, "");
        ASSERT_TRUE(fs::is_regular_file(s.output));
        EXPECT_EQ(ReadBytes(s.output), kOutput);
        EXPECT_EQ(ReadBytes(s.ini), iniBefore);
    } else {
        // The run-time error box, headless: caption, then text.
        EXPECT_TRUE(std::regex_match(r.err, std::regex("Error\nRuntime error 217 at [0-9A-F]{8}\n")))
            << r.err;
        EXPECT_EQ(r.err.find("Invalid data type"), std::string::npos);
        EXPECT_FALSE(fs::exists(s.ini)) << "a settings file was written";
        EXPECT_FALSE(fs::exists(s.output)) << "an output file was written";
    }
    EXPECT_EQ(ReadBytes(s.input), kInput);
}

INSTANTIATE_TEST_SUITE_P(Registry, StartupValues, testing::ValuesIn(kValueCases),
                         [](const testing::TestParamInfo<ValueCase>& i) { return i.param.name; });

// --- a damaged store ----------------------------------------------------------------

// A store that cannot be opened counts as no key: the start goes on with the
// defaults, and the file is left exactly as it was.
TEST(StartupBlackbox, CorruptStoreIsReadAsNoKeyAndLeftAlone) {
    Scratch s;
    const fs::path dir = s.config / "Quillob";
    fs::create_directories(dir);
    fs::permissions(s.config, fs::perms(0700));
    fs::permissions(dir, fs::perms(0700));
    std::string garbage;
    for (int i = 0; i < 4096; ++i) garbage += static_cast<char>((i * 37 + 11) & 0xFF);
    const fs::path db = dir / "registry.db";
    WriteBytes(db, garbage);

    const RunResult r = s.RunProgram();
    ASSERT_FALSE(r.timedOut) << r.err;
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(ReadBytes(s.output), kOutput);
    EXPECT_EQ(ReadBytes(db), garbage);
    // The run really looked at this file: `reg` finds it damaged too.
    const RunResult q = s.Reg({"query", kKey});
    EXPECT_EQ(q.exitCode, 1);
    EXPECT_NE(q.err.find("damaged"), std::string::npos) << q.err;
    EXPECT_EQ(ReadBytes(db), garbage);
    // No journal or replacement store was left beside it.
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"registry.db"});
}

}  // namespace
