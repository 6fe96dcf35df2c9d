// The `reg` program, and the store as separate processes see it: where it
// lives, what a damaged one does, and many processes at once.
#include <pwd.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <random>
#include <set>

#include "reg_test_util.h"
#include "support/files.h"
#include "support/posix.h"
#include "support/scratch.h"

using namespace regtest::store;

using regtest::RunResult;
using regtest::Stored;
using regtest::Levels;
using regtest::StoredValue;

namespace {

// The build passes the paths of both programs in as macros, so the tests start those very files
// and not whatever `reg` the search path holds.
const std::string kReg = REG_EXE;
const std::string kProbe = REG_PROBE_EXE;
// The key below HKCU\Software where the probe looks for its StringsOps key. The tests store a
// value there with `reg` and see the probe print it, or its own default when the value or the
// store cannot be had.
const std::string kGuid = "{4056D9DB-B121-4468-9493-85BC6330B4A7}";

// String data is stored with its closing NUL, so Sz("") is one byte, not none.
std::string Sz(const std::string& text) { return text + '\0'; }

// <key> stands for the case's key as typed, <path> for its path below HKCU.
std::vector<std::string> Substitute(std::vector<std::string> args, const std::string& path) {
    // Each token is replaced once per argument, at its first place: for path
    // Software\QuillobToolTest\3 the argument <key>\Sub becomes
    // HKCU\Software\QuillobToolTest\3\Sub. <path> lets a case spell the root its own way, as in
    // hkey_current_user\<path>.
    for (std::string& a : args) {
        for (const auto& [token, text] : {std::pair<std::string, std::string>{"<key>", "HKCU\\" + path},
                                          {"<path>", path}})
            if (auto at = a.find(token); at != std::string::npos) a.replace(at, token.size(), text);
    }
    // The program goes in front last, so the result can be handed straight to regtest::Run, while
    // Reg adds the program itself and must not be given such a line.
    args.insert(args.begin(), kReg);
    return args;
}

// Runs `reg` with these arguments. An `env` entry changes that variable for the child alone, which
// is how the later tests point each run at a store of its own.
RunResult Reg(std::vector<std::string> args, const std::string& input = {},
              const regtest::EnvChanges& env = {}) {
    args.insert(args.begin(), kReg);
    return regtest::Run(args, input, env);
}

void ExpectOneErrorLine(const RunResult& r) {
    // rfind with position 0 can match nowhere but at the start, so this asks whether the text
    // begins with the prefix.
    EXPECT_EQ(r.err.rfind("ERROR: ", 0), 0u) << r.err;
    // Exactly one newline: a second message, or a usage text printed after the error, would fail
    // here.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
}

// ---------------------------------------------------------------------------

enum class After { NoKey, KeyWithoutValue, Value };

// One run of the tool and the state it must leave. The fields after `after` have defaults, so a
// row that ends in NoKey stops there. KeyWithoutValue uses `value` as the name that must be
// absent, and Value compares type and data as well. An empty `outHas` matches whatever was
// printed.
struct ToolCase {
    const char* name;
    std::vector<std::vector<std::string>> setup;  // run first, each must succeed
    std::vector<std::string> args;
    std::string input;                            // stdin; empty means EOF at once
    int exitCode;
    std::string outHas;
    After after;
    std::string value = "s";  // the value looked at afterwards
    std::uint32_t type = kRegSz;
    std::string data = {};
    const char* subKeyKeeps = nullptr;  // a value that <key>\Sub must still hold
};

// Seeds the value "s" that the overwrite, delete and query rows start from. /f keeps the set-up
// from asking, since it gets no answer on stdin.
const std::vector<std::string> kOld = {"add", "<key>", "/v", "s", "/d", "old", "/f"};

// The stored bytes follow from the arguments. 258 is 0x0102, so 02 01 00 00 in little endian and
// 00 00 01 02 in big endian. Eleven hex digits DeAdBeEf0DD get a 0 in front and make six bytes, 0D
// EA DB EE F0 DD. In a C++ literal "\\0" is a backslash and a zero, the default separator: a\0bc
// becomes a, NUL, bc, NUL and the closing NUL, 6 bytes. One separator at the end adds no empty
// string, two are refused.
const ToolCase kToolCases[] = {
    // add: the bytes each type is stored as
    {"sz", {}, {"add", "<key>", "/v", "s", "/d", "hello"}, "", 0, "completed successfully",
     After::Value, "s", kRegSz, Sz("hello")},
    {"sz without data", {}, {"add", "<key>", "/v", "s"}, "", 0, "", After::Value, "s", kRegSz, Sz("")},
    {"default value by /ve", {}, {"add", "<key>", "/ve", "/d", "x"}, "", 0, "", After::Value, "",
     kRegSz, Sz("x")},
    {"default value by /d alone", {}, {"add", "<key>", "/d", "y"}, "", 0, "", After::Value, "",
     kRegSz, Sz("y")},
    {"names ignore case", {}, {"ADD", "hkey_current_user\\<path>", "/V", "s", "/T",
     "reg_expand_sz", "/D", "%PATH%"}, "", 0, "", After::Value, "S", kRegExpandSz, Sz("%PATH%")},
    {"expand sz", {}, {"add", "<key>", "/v", "s", "/t", "REG_EXPAND_SZ", "/d", "%PATH%"}, "", 0, "",
     After::Value, "s", kRegExpandSz, Sz("%PATH%")},
    {"dword decimal", {}, {"add", "<key>", "/v", "s", "/t", "REG_DWORD", "/d", "258"}, "", 0, "",
     After::Value, "s", kRegDword, std::string("\x02\x01\0\0", 4)},
    {"dword hex max", {}, {"add", "<key>", "/v", "s", "/t", "REG_DWORD", "/d", "0xFFFFFFFF"}, "", 0,
     "", After::Value, "s", kRegDword, "\xff\xff\xff\xff"},
    {"dword little endian", {},
     {"add", "<key>", "/v", "s", "/t", "REG_DWORD_LITTLE_ENDIAN", "/d", "258"}, "", 0, "",
     After::Value, "s", kRegDword, std::string("\x02\x01\0\0", 4)},
    {"dword big endian", {}, {"add", "<key>", "/v", "s", "/t", "reg_dword_big_endian", "/d", "258"},
     "", 0, "", After::Value, "s", 5, std::string("\0\0\x01\x02", 4)},
    {"qword", {}, {"add", "<key>", "/v", "s", "/t", "REG_QWORD", "/d", "0x0102030405060708"}, "", 0,
     "", After::Value, "s", kRegQword, "\x08\x07\x06\x05\x04\x03\x02\x01"},
    {"qword minus one is all ones", {}, {"add", "<key>", "/v", "s", "/t", "REG_QWORD", "/d", "-1"}, "", 0,
     "", After::Value, "s", kRegQword, std::string(8, '\xff')},
    {"qword minus two", {}, {"add", "<key>", "/v", "s", "/t", "REG_QWORD", "/d", "-2"}, "", 0, "",
     After::Value, "s", kRegQword, "\xfe" + std::string(7, '\xff')},
    // Without /d a REG_QWORD is 0, as Windows' reg stores it (a REG_DWORD is refused below).
    {"qword without data", {}, {"add", "<key>", "/v", "qword1", "/t", "REG_QWORD", "/f"}, "", 0,
     "completed successfully", After::Value, "qword1", kRegQword, std::string(8, '\0')},
    {"default qword without data", {}, {"add", "<key>", "/ve", "/t", "REG_QWORD", "/f"}, "", 0,
     "completed successfully", After::Value, "", kRegQword, std::string(8, '\0')},
    {"binary", {}, {"add", "<key>", "/v", "s", "/t", "REG_BINARY", "/d", "00FF7f"}, "", 0, "",
     After::Value, "s", kRegBinary, std::string("\0\xff\x7f", 3)},
    {"binary odd length: a 0 in front", {}, {"add", "<key>", "/v", "s", "/t", "REG_BINARY", "/d", "DeAdBeEf0DD"},
     "", 0, "", After::Value, "s", kRegBinary, "\x0d\xea\xdb\xee\xf0\xdd"},
    {"binary one digit", {}, {"add", "<key>", "/v", "s", "/t", "REG_BINARY", "/d", "7"}, "", 0, "",
     After::Value, "s", kRegBinary, "\x07"},
    {"binary without data", {}, {"add", "<key>", "/v", "s", "/t", "REG_BINARY"}, "", 0, "",
     After::Value, "s", kRegBinary, ""},
    {"multi sz", {}, {"add", "<key>", "/v", "s", "/t", "REG_MULTI_SZ", "/d", "a\\0bc"}, "", 0, "",
     After::Value, "s", kRegMultiSz, std::string("a\0bc\0\0", 6)},
    {"multi sz with separator", {},
     {"add", "<key>", "/v", "s", "/t", "REG_MULTI_SZ", "/s", ",", "/d", "a,b"}, "", 0, "",
     After::Value, "s", kRegMultiSz, std::string("a\0b\0\0", 5)},
    {"multi sz ending in the separator", {},
     {"add", "<key>", "/v", "s", "/t", "REG_MULTI_SZ", "/d", "fax\\0mail\\0"}, "", 0, "",
     After::Value, "s", kRegMultiSz, std::string("fax\0mail\0\0", 10)},
    {"multi sz ending in its own separator", {},
     {"add", "<key>", "/v", "s", "/t", "REG_MULTI_SZ", "/s", "#", "/d", "a#"}, "", 0, "",
     After::Value, "s", kRegMultiSz, std::string("a\0\0", 3)},
    {"multi sz lone separator", {}, {"add", "<key>", "/v", "s", "/t", "REG_MULTI_SZ", "/d", "\\0"},
     "", 0, "", After::Value, "s", kRegMultiSz, std::string(1, '\0')},
    {"none", {}, {"add", "<key>", "/v", "s", "/t", "REG_NONE", "/d", "x"}, "", 0, "", After::Value,
     "s", kRegNone, Sz("x")},
    {"key only", {}, {"add", "<key>"}, "", 0, "completed successfully", After::Value, "", kRegSz,
     Sz("")},
    {"key only keeps other values", {kOld}, {"add", "<key>"}, "", 0, "", After::Value, "s", kRegSz,
     Sz("old")},
    {"key only over a default, no answer", {{"add", "<key>", "/ve", "/d", "x", "/f"}},
     {"add", "<key>"}, "", 0, "cancelled", After::Value, "", kRegSz, Sz("x")},
    {"key only over a default, forced", {{"add", "<key>", "/ve", "/d", "x", "/f"}},
     {"add", "<key>", "/f"}, "", 0, "", After::Value, "", kRegSz, Sz("")},

    // add: bad arguments change nothing
    {"dword too big", {}, {"add", "<key>", "/v", "s", "/t", "REG_DWORD", "/d", "4294967296"}, "", 1,
     "", After::NoKey},
    {"dword not a number", {}, {"add", "<key>", "/v", "s", "/t", "REG_DWORD", "/d", "twelve"}, "", 1,
     "", After::NoKey},
    {"dword negative", {}, {"add", "<key>", "/v", "s", "/t", "REG_DWORD", "/d", "-1"}, "", 1, "",
     After::NoKey},
    {"dword bare 0x", {}, {"add", "<key>", "/v", "s", "/t", "REG_DWORD", "/d", "0x"}, "", 1, "",
     After::NoKey},
    {"dword without data", {}, {"add", "<key>", "/v", "s", "/t", "REG_DWORD"}, "", 1, "",
     After::NoKey},
    {"big endian dword without data", {}, {"add", "<key>", "/v", "s", "/t", "REG_DWORD_BIG_ENDIAN"},
     "", 1, "", After::NoKey},
    {"big endian dword too big", {},
     {"add", "<key>", "/v", "s", "/t", "REG_DWORD_BIG_ENDIAN", "/d", "0x100000000"}, "", 1, "",
     After::NoKey},
    {"qword too big", {},
     {"add", "<key>", "/v", "s", "/t", "REG_QWORD", "/d", "18446744073709551616"}, "", 1, "",
     After::NoKey},
    {"qword minus beyond 64 bits", {},
     {"add", "<key>", "/v", "s", "/t", "REG_QWORD", "/d", "-18446744073709551616"}, "", 1, "",
     After::NoKey},
    {"qword minus hex", {}, {"add", "<key>", "/v", "s", "/t", "REG_QWORD", "/d", "-0x1"}, "", 1, "",
     After::NoKey},
    {"qword lone minus", {}, {"add", "<key>", "/v", "s", "/t", "REG_QWORD", "/d", "-"}, "", 1, "",
     After::NoKey},
    {"binary odd length, not hex", {}, {"add", "<key>", "/v", "s", "/t", "REG_BINARY", "/d", "abz"}, "",
     1, "", After::NoKey},
    {"binary not hex", {}, {"add", "<key>", "/v", "s", "/t", "REG_BINARY", "/d", "zz"}, "", 1, "",
     After::NoKey},
    {"unknown type", {}, {"add", "<key>", "/v", "s", "/t", "REG_FOO", "/d", "x"}, "", 1, "",
     After::NoKey},
    {"separator without multi sz", {}, {"add", "<key>", "/v", "s", "/s", ",", "/d", "a,b"}, "", 1,
     "", After::NoKey},
    {"multi sz empty element", {},
     {"add", "<key>", "/v", "s", "/t", "REG_MULTI_SZ", "/s", ",", "/d", "a,,b"}, "", 1, "",
     After::NoKey},
    {"multi sz two separators at the end", {},
     {"add", "<key>", "/v", "s", "/t", "REG_MULTI_SZ", "/d", "a\\0\\0"}, "", 1, "", After::NoKey},
    {"multi sz leading separator", {},
     {"add", "<key>", "/v", "s", "/t", "REG_MULTI_SZ", "/s", ",", "/d", ",a"}, "", 1, "",
     After::NoKey},
    {"v with ve", {}, {"add", "<key>", "/v", "s", "/ve", "/d", "x"}, "", 1, "", After::NoKey},
    {"v twice", {}, {"add", "<key>", "/v", "s", "/v", "t"}, "", 1, "", After::NoKey},
    {"v without name", {}, {"add", "<key>", "/v"}, "", 1, "", After::NoKey},
    {"stray word", {}, {"add", "<key>", "/v", "s", "extra"}, "", 1, "", After::NoKey},
    {"option of another command", {}, {"add", "<key>", "/va"}, "", 1, "", After::NoKey},
    {"other root", {}, {"add", "HKLM\\Software\\QuillobToolTest", "/f"}, "", 1, "", After::NoKey},
    {"unknown root", {}, {"add", "HKXX\\Software", "/f"}, "", 1, "", After::NoKey},
    {"empty key component", {}, {"add", "HKCU\\Software\\\\QuillobToolTest", "/f"}, "", 1, "",
     After::NoKey},
    {"doubled trailing backslash", {}, {"add", "<key>\\\\", "/f"}, "", 1, "", After::NoKey},
    {"root with doubled backslash", {}, {"add", "HKCU\\\\", "/f"}, "", 1, "", After::NoKey},
    {"root with a trailing backslash", {}, {"add", "HKCU\\", "/v", "s", "/d", "x", "/f"}, "", 1, "",
     After::NoKey},
    {"long root name with a trailing backslash", {}, {"query", "HKEY_CURRENT_USER\\"}, "", 1, "",
     After::NoKey},
    {"deepest key", {}, {"add", "<key>" + Levels(512 - 3), "/f"}, "", 0, "", After::KeyWithoutValue},
    {"key too deep", {}, {"add", "<key>" + Levels(513 - 3), "/f"}, "", 1, "", After::NoKey},
    {"unknown command", {}, {"frob", "<key>"}, "", 1, "", After::NoKey},

    // add over an existing value asks first
    {"overwrite, no answer", {kOld}, {"add", "<key>", "/v", "s", "/d", "new"}, "", 0, "cancelled",
     After::Value, "s", kRegSz, Sz("old")},
    {"overwrite, answer no", {kOld}, {"add", "<key>", "/v", "S", "/d", "new"}, "no\n", 0,
     "cancelled", After::Value, "s", kRegSz, Sz("old")},
    {"overwrite, answer yes", {kOld}, {"add", "<key>", "/v", "s", "/d", "new"}, "maybe\nYes\n", 0,
     "completed successfully", After::Value, "s", kRegSz, Sz("new")},
    {"overwrite, forced", {kOld}, {"add", "<key>", "/v", "s", "/t", "REG_DWORD", "/d", "1", "/f"}, "",
     0, "", After::Value, "s", kRegDword, std::string("\x01\0\0\0", 4)},

    // delete
    {"delete value", {kOld}, {"delete", "<key>", "/v", "S", "/f"}, "", 0, "completed successfully",
     After::KeyWithoutValue},
    {"delete value, no answer", {kOld}, {"delete", "<key>", "/v", "s"}, "", 0, "cancelled",
     After::Value, "s", kRegSz, Sz("old")},
    {"delete value, answer y", {kOld}, {"delete", "<key>", "/v", "s"}, "y\n", 0, "", After::KeyWithoutValue},
    {"delete missing value", {kOld}, {"delete", "<key>", "/v", "t", "/f"}, "", 1, "", After::Value,
     "s", kRegSz, Sz("old")},
    {"delete all values", {kOld, {"add", "<key>\\Sub", "/v", "s", "/d", "x", "/f"}},
     {"delete", "<key>", "/va", "/f"}, "", 0, "", After::KeyWithoutValue, "s", kRegSz, "", "s"},
    {"delete key", {kOld}, {"delete", "<key>", "/f"}, "", 0, "", After::NoKey},
    {"delete key, no answer", {kOld}, {"delete", "<key>"}, "", 0, "cancelled", After::Value, "s",
     kRegSz, Sz("old")},
    {"delete missing key", {}, {"delete", "<key>", "/f"}, "", 1, "", After::NoKey},
    {"delete the root", {}, {"delete", "HKCU", "/f"}, "", 1, "", After::NoKey},
    {"delete with data", {kOld}, {"delete", "<key>", "/v", "s", "/d", "x", "/f"}, "", 1, "",
     After::Value, "s", kRegSz, Sz("old")},

    // query only reads
    {"query missing key", {}, {"query", "<key>"}, "", 1, "", After::NoKey},
    {"query missing value", {kOld}, {"query", "<key>", "/v", "t"}, "", 1, "", After::Value, "s",
     kRegSz, Sz("old")},
    {"query with force", {kOld}, {"query", "<key>", "/f"}, "", 1, "", After::Value, "s", kRegSz,
     Sz("old")},
    {"query default value not set", {kOld}, {"query", "<key>", "/ve"}, "", 0,
     "    (Default)    REG_SZ    (value not set)\n", After::Value, "s", kRegSz, Sz("old")},
    {"query default value of a missing key", {}, {"query", "<key>", "/ve"}, "", 1, "", After::NoKey},

    // help, whatever else the line says
    {"help by /?", {}, {"add", "<key>", "/v", "s", "/?"}, "", 0, "reg add    KEY", After::NoKey},
    {"help by /h", {}, {"add", "<key>", "/v", "s", "/h"}, "", 0, "reg add    KEY", After::NoKey},
    {"help by -H", {}, {"delete", "<key>", "-H"}, "", 0, "reg delete KEY", After::NoKey},
    {"help by --help", {}, {"add", "<key>", "/v", "s", "--help"}, "", 0, "reg query  KEY",
     After::NoKey},
    {"help alone", {}, {"/H"}, "", 0, "reg query  KEY", After::NoKey},
    // --help only in full, as one word
    {"help cut short", {}, {"add", "<key>", "/v", "s", "--hel"}, "", 1, "", After::NoKey},
};

TEST(RegTool, ArgumentLines) {
    int index = 0;
    for (const ToolCase& c : kToolCases) {
        SCOPED_TRACE(c.name);
        // Each row has a numbered key of its own, so rows do not see each other's values. The path
        // is three levels deep, which the depth rows count on: 3 + 509 is 512 and accepted, 3 +
        // 510 is 513 and refused. A change of depth here has to go into those rows too.
        const std::string keyPath = "Software\\QuillobToolTest\\" + std::to_string(index++);
        // Keys of an earlier run may still be there; without this a NoKey row could fail, or an
        // add could stop to ask about overwriting.
        regtest::RemoveKey(keyPath);
        for (const auto& line : c.setup) {
            RunResult s = regtest::Run(Substitute(line, keyPath));
            // A failed set-up line ends the whole test, as the row's result would mean nothing
            // without its starting state.
            ASSERT_EQ(s.exitCode, 0) << s.err;
        }
        RunResult r = regtest::Run(Substitute(c.args, keyPath), c.input);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.out << r.err;
        // A cancelled prompt also exits with 0, so those rows must leave stderr empty too; the
        // word "cancelled" is looked for on stdout.
        if (c.exitCode == 0) {
            EXPECT_EQ(r.err, "");
        } else {
            ExpectOneErrorLine(r);
            // A failing run may not print half a result first. This also means that a row with
            // exit code 1 has to leave `outHas` empty.
            EXPECT_EQ(r.out, "");
        }
        EXPECT_NE(r.out.find(c.outHas), std::string::npos) << r.out;
        // The store is read directly here and not through `reg query`, so a fault shared by
        // writing and printing cannot hide. For refused adds NoKey is the strict check: not even
        // the key may have been made before the arguments were found wrong. For help rows it shows
        // that the command did not run.
        switch (c.after) {
        case After::NoKey:
            EXPECT_FALSE(regtest::KeyExists(keyPath));
            break;
        case After::KeyWithoutValue:
            EXPECT_TRUE(regtest::KeyExists(keyPath));
            EXPECT_FALSE(StoredValue(keyPath, c.value).has_value());
            break;
        case After::Value:
            // A missing value compares unequal as well, so this one check covers presence, type
            // and exact bytes.
            EXPECT_EQ(StoredValue(keyPath, c.value), (Stored{c.type, c.data}));
            break;
        }
        // For /va: the values of the key go, while a value of the same name in its sub-key has to
        // stay.
        if (c.subKeyKeeps) {
            EXPECT_TRUE(StoredValue(keyPath + "\\Sub", c.subKeyKeeps).has_value());
        }
    }
}

// The usage: on stdout when asked for, on stderr with status 1 when there
// are no arguments at all. Either way it names the store this user's runs
// use, where the settings file is looked for, and the exit codes.
TEST(RegTool, UsageNamesTheStoreAndTheExitCodes) {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    // A std::string must not be built from a null pointer, so the test stops here if the variable
    // is not set.
    ASSERT_NE(xdg, nullptr);
    const std::string store = std::string(xdg) + "/Quillob/registry.db";
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int exitCode;
        bool onStderr;
    } cases[] = {
        {"--help", {"--help"}, 0, false},
        {"-h", {"-h"}, 0, false},
        {"/?", {"/?"}, 0, false},
        {"--HELP ignores case", {"--HELP"}, 0, false},
        {"no arguments", {}, 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // No change of environment is passed, so the child sees the same XDG_CONFIG_HOME from
        // which `store` was worked out above.
        const RunResult r = Reg(c.args);
        EXPECT_EQ(r.exitCode, c.exitCode);
        // The usage is expected on one stream and the other has to be empty, so a text printed to
        // both would fail.
        const std::string& usage = c.onStderr ? r.err : r.out;
        EXPECT_EQ(c.onStderr ? r.out : r.err, "");
        EXPECT_EQ(usage.rfind("Usage: reg add    KEY", 0), 0u) << usage;
        // The loop runs over a braced list, whose elements must all have one type; that is why the
        // literals are wrapped in std::string to match the first, concatenated one.
        for (const std::string& part :
             {"The store: " + store + "\n", std::string("${XDG_CONFIG_HOME:-$HOME/.config}/Quillob/registry.db"),
              std::string("Quillob.ini: the one beside the program"), std::string("\nExit codes: 0 done")})
            EXPECT_NE(usage.find(part), std::string::npos) << part << "\n" << usage;
    }
    // A mistake points at the help by the name the program was started by.
    const RunResult bad = Reg({"frob"});
    EXPECT_EQ(bad.err, "ERROR: Invalid syntax. Type \"reg --help\" for usage.\n");
}

TEST(RegTool, QueryLayout) {
    const std::string key = "HKCU\\Software\\QuillobQuery";
    // Output spells the root in full even when it was typed as HKCU, so expected texts are built
    // from `shown` and arguments from `key`.
    const std::string shown = "HKEY_CURRENT_USER\\Software\\QuillobQuery";
    regtest::RemoveKey("Software\\QuillobQuery");
    // The order matters: a query lists values in the order they were first added, and the expected
    // text below repeats it. The last line makes Deeper on the way to Leaf, which leaves Deeper a
    // key without values.
    const std::vector<std::vector<std::string>> setup = {
        {"add", key, "/v", "s", "/d", "hello world", "/f"},
        {"add", key, "/ve", "/d", "def", "/f"},
        {"add", key, "/v", "dw", "/t", "REG_DWORD", "/d", "255", "/f"},
        {"add", key, "/v", "bin", "/t", "REG_BINARY", "/d", "0aff", "/f"},
        {"add", key, "/v", "ms", "/t", "REG_MULTI_SZ", "/d", "a\\0b", "/f"},
        {"add", key, "/v", "q", "/t", "REG_QWORD", "/d", "0x100000000", "/f"},
        {"add", key, "/v", "e", "/t", "REG_BINARY", "/f"},
        {"add", key + "\\Sub", "/v", "x", "/t", "REG_EXPAND_SZ", "/d", "%HOME%", "/f"},
        {"add", key + "\\Sub\\Deeper\\Leaf", "/v", "y", "/d", "z", "/f"},
    };
    for (const auto& line : setup) ASSERT_EQ(Reg(line).exitCode, 0);
    // Keys without values: one with a sub-key (Deeper), one without.
    Key empty = 0;
    // Made through the library because `reg add` with a key alone also stores an empty default
    // value, so it would not leave a key without values.
    ASSERT_EQ(CreateKey(HKCU, "Software\\QuillobQuery\\Sub\\Empty", kKeyRead, &empty), Status::Ok);
    CloseKey(empty);

    // Shows how each type is printed: 255 as lower-case hex 0xff, the bytes 0a ff as upper-case
    // 0AFF, strings of a REG_MULTI_SZ joined by a typed \0. A value without data still gets its
    // four separating spaces, so the last line ends in blanks that an editor must not strip.
    const std::string values =
        "    s    REG_SZ    hello world\n"
        "    (Default)    REG_SZ    def\n"
        "    dw    REG_DWORD    0xff\n"
        "    bin    REG_BINARY    0AFF\n"
        "    ms    REG_MULTI_SZ    a\\0b\n"
        "    q    REG_QWORD    0x100000000\n"
        "    e    REG_BINARY    \n";
    // `out` is the complete output, blank lines included. In the recursive row Deeper has no
    // block, since it has a sub-key but no values, while Empty, with neither, is shown by its
    // heading alone.
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string out;
    } cases[] = {
        {"key", {"query", key}, "\n" + shown + "\n" + values + "\n" + shown + "\\Sub\n"},
        {"key with trailing backslash", {"query", key + "\\"},
         "\n" + shown + "\n" + values + "\n" + shown + "\\Sub\n"},
        // As on Windows: no block of its own, only its sub-keys.
        {"key without values, with a sub-key", {"query", key + "\\Sub\\Deeper"},
         "\n" + shown + "\\Sub\\Deeper\\Leaf\n"},
        {"key without values or sub-keys", {"query", key + "\\Sub\\Empty"},
         "\n" + shown + "\\Sub\\Empty\n\n"},
        {"one value, stored spelling", {"query", key, "/v", "DW"},
         "\n" + shown + "\n    dw    REG_DWORD    0xff\n\n"},
        {"default value", {"query", key, "/ve"}, "\n" + shown + "\n    (Default)    REG_SZ    def\n\n"},
        {"default value not set", {"query", key + "\\Sub", "/ve"},
         "\n" + shown + "\\Sub\n    (Default)    REG_SZ    (value not set)\n\n"},
        {"recursive", {"query", key, "/s"},
         "\n" + shown + "\n" + values + "\n" + shown + "\\Sub\n    x    REG_EXPAND_SZ    %HOME%\n\n" +
             shown + "\\Sub\\Deeper\\Leaf\n    y    REG_SZ    z\n\n" + shown + "\\Sub\\Empty\n\n"},
        {"recursive search for a value", {"query", key, "/v", "x", "/s"},
         "\n" + shown + "\\Sub\n    x    REG_EXPAND_SZ    %HOME%\n\nEnd of search: 1 match(es) found.\n"},
        {"recursive search for default values", {"query", key, "/ve", "/s"},
         "\n" + shown + "\n    (Default)    REG_SZ    def\n\nEnd of search: 1 match(es) found.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunResult r = Reg(c.args);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        // Compared whole and not searched for a part, so an extra blank line or a changed order is
        // a failure.
        EXPECT_EQ(r.out, c.out);
    }

    RunResult missing = Reg({"query", key + "\\Nope"});
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_EQ(missing.err,
              "ERROR: The system was unable to find the specified registry key or value.\n");
    // A search that matches nothing is an error by exit code, although the key it started from
    // exists.
    EXPECT_EQ(Reg({"query", key, "/v", "nope", "/s"}).exitCode, 1);
}

// The root is a key like any other, except that it cannot be deleted.
TEST(RegTool, TheRootKeyIsUsable) {
    const std::string v = "QuillobRootValue";
    // Gives the root a sub-key Software and a value deep in the tree, which the whole-tree query
    // must show and the later deletes in the root must spare.
    regtest::Put("Software\\QuillobRoot", "kept", kRegSz, Sz("k"));
    const std::string shownValue = "    " + v + "    REG_SZ    1\n";
    // The steps share one store and build on each other: the first adds the value that the next
    // ones find, and later ones remove it and check that it is gone. They cannot be reordered or
    // run singly. The step that queries the root expects its value and the sub-key heading in one
    // piece, so another value left in the root would break it.
    struct Step {
        const char* name;
        std::vector<std::string> args;
        int exitCode;
        std::string outHas;
    } steps[] = {
        {"add a value", {"add", "HKCU", "/v", v, "/d", "1", "/f"}, 0, "completed successfully"},
        {"query the value", {"query", "HKCU", "/v", v}, 0, "\nHKEY_CURRENT_USER\n" + shownValue + "\n"},
        {"query the root", {"query", "hkey_current_user"}, 0,
         "\nHKEY_CURRENT_USER\n" + shownValue + "\nHKEY_CURRENT_USER\\Software\n"},
        {"the root with a trailing backslash is refused", {"query", "HKCU\\"}, 1, ""},
        {"query the whole tree", {"query", "HKCU", "/s"}, 0,
         "HKEY_CURRENT_USER\\Software\\QuillobRoot\n    kept    REG_SZ    k\n\n"},
        {"search the whole tree", {"query", "HKCU", "/v", v, "/s"}, 0,
         "\nHKEY_CURRENT_USER\n" + shownValue + "\nEnd of search: 1 match(es) found.\n"},
        {"delete the value", {"delete", "HKCU", "/v", v, "/f"}, 0, "completed successfully"},
        {"the value is gone", {"query", "HKCU", "/v", v}, 1, ""},
        {"set the default value", {"add", "HKCU", "/f"}, 0, ""},
        {"delete every root value", {"delete", "HKCU", "/va", "/f"}, 0, "completed successfully"},
        {"the default is gone", {"query", "HKCU", "/ve"}, 0, "(value not set)"},
        {"the root cannot be deleted", {"delete", "HKCU", "/f"}, 1, ""},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        RunResult r = Reg(step.args);
        EXPECT_EQ(r.exitCode, step.exitCode) << r.err;
        // Steps that are meant to fail have an empty `outHas`, which matches at once, so for them
        // the exit code is the check.
        EXPECT_NE(r.out.find(step.outHas), std::string::npos) << r.out;
    }
    EXPECT_TRUE(StoredValue("Software\\QuillobRoot", "kept").has_value()) << "/va takes values only";
}

// A tree far deeper than `reg add` makes (as another program could write
// it) is walked without running out of stack, and deleted whole. The runs
// get a small stack, so a walk that takes stack per level fails at a depth
// that is quick to walk.
TEST(RegTool, QueryWalksAVeryDeepTree) {
    // Far beyond the 512 levels that `reg add` accepts, which is why the rows are written with
    // SQLite directly. With 512 KiB of stack this leaves about 87 bytes for each level, too little
    // for a recursive call per level.
    constexpr int kDepth = 6000;
    auto RegWithSmallStack = [](std::vector<std::string> args, const regtest::EnvChanges& env) {
        // The shell sets the limit, given in KiB, and then replaces itself with the tool, so the
        // limit holds for that run and not for the test program. The word after the script becomes
        // $0, here the tool's path, and the rest becomes "$@"; the quotes keep arguments with
        // blanks or backslashes intact.
        args.insert(args.begin(), {"/bin/sh", "-c", "ulimit -s 512 && exec \"$0\" \"$@\"", kReg});
        return regtest::Run(args, "", env);
    };
    const support::ScratchDir scratch("quillob-reg");
    const std::string dir = scratch.path().string();
    const regtest::EnvChanges env = {{"XDG_CONFIG_HOME", dir + "/cfg"}};
    // The tool makes the store itself, so the tables and whatever marks the file as a registry
    // store are genuine. The statements below just add rows to it.
    ASSERT_EQ(Reg({"add", "HKCU\\Software\\Deep", "/v", "top", "/d", "1", "/f"}, "", env).exitCode, 0);

    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((dir + "/cfg/Quillob/registry.db").c_str(), &db), SQLITE_OK);
    // A failure is recorded with SQLite's own message, but the lambda returns normally and the
    // test goes on.
    auto exec = [db](const char* sql) {
        EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    };
    // Names and data are stored as blobs: "k", "leaf", "x\0".
    exec("BEGIN");
    sqlite3_stmt* add = nullptr;
    // Name and folded name are the same blob, since "k" is lower case already. Just the parent is
    // left open, so one prepared statement serves all the levels.
    ASSERT_EQ(sqlite3_prepare_v2(db, "INSERT INTO keys(parent, name, fold) VALUES(?, X'6B', X'6B')", -1,
                                 &add, nullptr),
              SQLITE_OK);
    sqlite3_int64 parent = 0;
    {
        sqlite3_stmt* top = nullptr;
        // The folded name is lower case. It is compared as a blob because SQLite does not treat a
        // text and a blob as equal even when their bytes agree; without the cast no row would be
        // found.
        sqlite3_prepare_v2(db, "SELECT id FROM keys WHERE fold = CAST('deep' AS BLOB)", -1, &top, nullptr);
        ASSERT_EQ(sqlite3_step(top), SQLITE_ROW);
        parent = sqlite3_column_int64(top, 0);
        sqlite3_finalize(top);
    }
    for (int i = 0; i < kDepth; ++i) {
        sqlite3_bind_int64(add, 1, parent);
        ASSERT_EQ(sqlite3_step(add), SQLITE_DONE);
        // A statement that has run must be reset before it can be bound again; without this the
        // next bind would be refused.
        sqlite3_reset(add);
        // The row just inserted becomes the parent of the next, which turns the loop into one
        // chain: after it `parent` is the id of the deepest key. Each key has a different parent,
        // so the equal names do not clash.
        parent = sqlite3_last_insert_rowid(db);
    }
    // An unfinalized statement would keep sqlite3_close from closing the connection, and the runs
    // below need the file released.
    sqlite3_finalize(add);
    // Gives the deepest key a value named "leaf" of type 1, printed below as REG_SZ, with the data
    // "x" and its NUL. The keys between hold no values.
    exec(("INSERT INTO vals(key, name, fold, type, data) VALUES(" + std::to_string(parent) +
          ", X'6C656166', X'6C656166', 1, X'7800')")
             .c_str());
    exec("COMMIT");
    sqlite3_close(db);

    std::string leaf = "HKEY_CURRENT_USER\\Software\\Deep";
    for (int i = 0; i < kDepth; ++i) leaf += "\\k";
    RunResult all = RegWithSmallStack({"query", "HKCU\\Software\\Deep", "/s"}, env);
    EXPECT_EQ(all.exitCode, 0) << all.err;
    // The 5999 keys between Deep and the leaf have one sub-key each and no values, so they get no
    // block and the output stays two blocks long.
    EXPECT_EQ(all.out, "\nHKEY_CURRENT_USER\\Software\\Deep\n    top    REG_SZ    1\n\n" + leaf +
                           "\n    leaf    REG_SZ    x\n\n");
    // The search starts one level higher and spells the name in capitals; the result shows the
    // stored spelling.
    RunResult search = RegWithSmallStack({"query", "HKCU\\Software", "/v", "LEAF", "/s"}, env);
    EXPECT_EQ(search.exitCode, 0) << search.err;
    EXPECT_EQ(search.out, "\n" + leaf + "\n    leaf    REG_SZ    x\n\nEnd of search: 1 match(es) found.\n");

    // Deleting runs under the same small stack, so it may not take stack for each level either.
    EXPECT_EQ(RegWithSmallStack({"delete", "HKCU\\Software\\Deep", "/f"}, env).exitCode, 0);
    // With Deep gone, Software has neither values nor sub-keys and is shown as a bare heading. A
    // level left attached below it would add to this text.
    EXPECT_EQ(Reg({"query", "HKCU\\Software", "/s"}, "", env).out, "\nHKEY_CURRENT_USER\\Software\n\n");
}

// ---------------------------------------------------------------------------
// Where the store lives

TEST(RegStoreLocation, FollowsXdgRules) {
    // Each case gives one setting of XDG_CONFIG_HOME and the place where the store must turn up.
    // Unset, empty and relative all lead to .config below HOME; an absolute path is used as it is.
    struct Case {
        const char* name;
        std::optional<std::string> xdg;  // "@" stands for the case's folder
        // Sets up a .config folder with open rights beforehand. Its mode must survive, while the
        // Quillob folder made inside it is still private.
        bool configExistsAs0755;
        std::string store;                  // below the case's folder
        std::vector<std::string> made0700;  // folders that must be new and private
    } cases[] = {
        {"unset", std::nullopt, false, "home/.config/Quillob/registry.db",
         {"home/.config", "home/.config/Quillob"}},
        {"empty", "", false, "home/.config/Quillob/registry.db",
         {"home/.config", "home/.config/Quillob"}},
        {"relative", "rel/cfg", false, "home/.config/Quillob/registry.db",
         {"home/.config", "home/.config/Quillob"}},
        {"absolute", "@/xdg/deeper", false, "xdg/deeper/Quillob/registry.db",
         {"xdg", "xdg/deeper", "xdg/deeper/Quillob"}},
        {"existing folder keeps its mode", std::nullopt, true, "home/.config/Quillob/registry.db",
         {"home/.config/Quillob"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const support::ScratchDir scratch("quillob-reg");
        const std::string dir = scratch.path().string();
        std::filesystem::create_directory(dir + "/cwd");
        std::filesystem::create_directory(dir + "/home");
        if (c.configExistsAs0755) {
            std::filesystem::create_directories(dir + "/home/.config");
            // The mode is set explicitly because the one create_directories gives depends on the
            // process's umask.
            chmod((dir + "/home/.config").c_str(), 0755);
        }
        std::optional<std::string> xdg = c.xdg;
        // "@/xdg/deeper" becomes the scratch folder followed by /xdg/deeper. "rel/cfg" has no "@"
        // and stays relative on purpose.
        if (xdg && xdg->rfind("@", 0) == 0) xdg = dir + xdg->substr(1);
        const regtest::EnvChanges env = {{"HOME", dir + "/home"}, {"XDG_CONFIG_HOME", xdg}};

        // The run gets a working directory of its own, so that a folder made from the relative
        // setting would appear there and nowhere else.
        RunResult add = regtest::Run({kReg, "add", "HKCU\\Software\\Where", "/v", "v", "/d", "1"},
                                     "", env, dir + "/cwd");
        ASSERT_EQ(add.exitCode, 0) << add.err;
        RunResult query =
            regtest::Run({kReg, "query", "HKCU\\Software\\Where", "/v", "v"}, "", env, dir + "/cwd");
        // Both runs work out the place for themselves from the same environment, so they have to
        // agree on it.
        EXPECT_EQ(query.exitCode, 0) << "the second run finds the first one's store";

        EXPECT_TRUE(std::filesystem::is_regular_file(dir + "/" + c.store));
        EXPECT_EQ(support::ModeOf(dir + "/" + c.store), 0600u);
        // Each folder on the way is checked, not just the last: for the absolute case xdg,
        // xdg/deeper and xdg/deeper/Quillob must all be private.
        for (const std::string& f : c.made0700) EXPECT_EQ(support::ModeOf(dir + "/" + f), 0700u) << f;
        if (c.configExistsAs0755) {
            EXPECT_EQ(support::ModeOf(dir + "/home/.config"), 0755u);
        }
        EXPECT_TRUE(std::filesystem::is_empty(dir + "/cwd")) << "nothing made relative to cwd";
    }
}

// A HOME that names no folder (a system account's /nonexistent under cron)
// is never made: the store falls back as for an unset HOME, to the user
// database's home, and where that is missing too there is no store.
TEST(RegStoreLocation, MissingHomeIsNeverMade) {
    // The child runs as another user, which takes root, and that user must be one whose home in
    // the user database does not exist.
    if (::geteuid() != 0 || !support::CanBecomeNobody())
        GTEST_SKIP() << "needs a user whose own home is missing: nobody, run by root";
    // An account without an entry gives a null pointer and the test goes on. If the home does
    // exist, the fallback would find it and could make a store there, so the test is skipped.
    if (const passwd* pw = ::getpwuid(support::kNobody); pw && std::filesystem::exists(pw->pw_dir))
        GTEST_SKIP() << "nobody has a home here";
    const support::ScratchDir scratch("quillob-reg");
    const std::string dir = scratch.path().string();
    // The child starts in this folder as nobody, so others need the right to enter it.
    std::filesystem::permissions(scratch.path(), std::filesystem::perms(0755));
    const support::ProcessResult r = support::Run(
        {.args = {kReg, "add", "HKCU\\Software\\Where", "/f"},
         .env = support::InheritedEnvironment({{"HOME", dir + "/gone"}, {"XDG_CONFIG_HOME", std::nullopt}}),
         .cwd = dir,
         .asNobody = true});
    // Without any home there is no place for a store, and the tool has to say so in one line and
    // fail; it may not fall back to the working directory.
    EXPECT_EQ(r.exitCode, 1);
    ExpectOneErrorLine(r);
    EXPECT_FALSE(std::filesystem::exists(dir + "/gone"));
    EXPECT_TRUE(std::filesystem::is_empty(dir));
}

// ---------------------------------------------------------------------------
// A store that is not ours or damaged

std::string RandomBytes(std::size_t n, unsigned seed) {
    // A fixed seed, and a generator whose sequence the C++ standard lays down, give the same bytes
    // in every run, so a failure can be repeated.
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>(gen() & 0xFF);
    return s;
}

std::string ForeignDatabase(const std::string& dir) {
    const std::string path = dir + "/foreign.db";
    sqlite3* db = nullptr;
    // These helpers return a string, so they cannot use the fatal ASSERT forms; a problem is
    // recorded and the building goes on.
    EXPECT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, "CREATE TABLE notes(text); INSERT INTO notes VALUES('mine');",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    // Closed before the file is read back, so that the bytes are those of a finished database. The
    // caller writes them to the store's place; foreign.db itself stays outside the store's folder.
    sqlite3_close(db);
    return support::ReadBytes(path);
}

// A real store with the page holding one old value overwritten. Later
// writes need not touch that page, so only a check at open finds it.
std::string DamagedStore(const std::string& dir) {
    // The store is built in a folder apart from the one under test. Nothing but its bytes is
    // carried over, and no side file comes along.
    const regtest::EnvChanges env = {{"XDG_CONFIG_HOME", dir + "/scratch"}};
    for (int i = 0; i < 20; ++i) {
        // The third value alone carries the marker. Twenty values of about 1000 bytes fill several
        // pages, so the marked one lies well before the end of the file.
        const std::string data = (i == 2 ? "MARKER" : "") + std::string(1000, 'x');
        EXPECT_EQ(regtest::Run({kReg, "add", "HKCU\\Software\\K" + std::to_string(i), "/v", "v",
                                "/d", data, "/f"},
                               "", env)
                      .exitCode,
                  0);
    }
    std::string bytes = support::ReadBytes(dir + "/scratch/Quillob/registry.db");
    const std::size_t at = bytes.find("MARKER");
    EXPECT_NE(at, std::string::npos);
    // Rounds down to the start of a page of 4096 bytes: a marker at 10000 gives 10000 / 4096 = 2
    // and so page start 8192.
    const std::size_t page = at / 4096 * 4096;
    // The comparison is strict: there have to be bytes after the damaged page, so the file's
    // length and its last page stay as they were.
    EXPECT_LT(page + 4096, bytes.size()) << "the damaged page must not be the last";
    std::fill(bytes.begin() + page, bytes.begin() + page + 4096, '\xAA');
    return bytes;
}

TEST(RegStoreDamage, UnusableStoreCountsAsNoKeyAndIsLeftAlone) {
    struct Case {
        const char* name;
        // A plain function pointer, which takes the two named helpers as well as the lambdas,
        // since those capture nothing. The third row joins a 16-byte header, its NUL included,
        // with 4080 random bytes to one page of 4096.
        std::string (*make)(const std::string& dir);
    } cases[] = {
        {"text", [](const std::string&) { return std::string("not a database\n"); }},
        {"random bytes", [](const std::string&) { return RandomBytes(8192, 7); }},
        {"database header then garbage",
         [](const std::string&) { return std::string("SQLite format 3\0", 16) + RandomBytes(4080, 9); }},
        {"another program's database", ForeignDatabase},
        {"damaged value page", DamagedStore},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const support::ScratchDir scratch("quillob-reg");
        const std::string dir = scratch.path().string();
        const std::string folder = dir + "/cfg/Quillob";
        std::filesystem::create_directories(folder);
        const std::string before = c.make(dir);
        // `before` is kept as the yardstick: after the probe and three commands the file must
        // still hold exactly these bytes.
        support::WriteBytes(folder + "/registry.db", before);
        const regtest::EnvChanges env = {{"XDG_CONFIG_HOME", dir + "/cfg"}};

        // The last argument is the default, and the probe prints it after "nokey". A broken store
        // is no failure for start-up: the exit code is 0 and the default is used.
        RunResult probe = regtest::Run({kProbe, "", "StringsOps", "", "StringSeparater", "|"}, "", env);
        EXPECT_EQ(probe.exitCode, 0);
        EXPECT_EQ(probe.out, "nokey |\n");
        const std::vector<std::vector<std::string>> commands = {
            {"add", "HKCU\\Software\\" + kGuid, "/v", "v", "/d", "x", "/f"},
            {"query", "HKCU\\Software"},
            {"delete", "HKCU\\Software", "/f"},
        };
        // The commands run one after the other on the same file, without restoring it. Reading and
        // writing ones alike have to refuse it, so none may repair or replace it for the next.
        for (const auto& args : commands) {
            RunResult r = Reg(args, "", env);
            EXPECT_EQ(r.exitCode, 1) << args[0];
            ExpectOneErrorLine(r);
        }
        // Compared inside EXPECT_TRUE, so a failure prints the message and not thousands of
        // unreadable bytes.
        EXPECT_TRUE(support::ReadBytes(folder + "/registry.db") == before) << "store was changed";
        std::vector<std::string> left;
        for (const auto& e : std::filesystem::directory_iterator(folder))
            left.push_back(e.path().filename().string());
        // The store file has to be alone in the folder: no journal, lock or copy may stay behind.
        EXPECT_EQ(left, std::vector<std::string>{"registry.db"});
    }
}

TEST(RegStoreDamage, UnreadableStoreCountsAsNoKey) {
    if (!support::UnprivilegedRunPossible()) GTEST_SKIP() << "no user here whom file modes bind";
    const support::ScratchDir scratch("quillob-reg");
    const std::string dir = scratch.path().string();
    const regtest::EnvChanges env = {{"XDG_CONFIG_HOME", dir + "/cfg"}};
    // Stores "," where the probe's default is "|". If the file could be read after all, the probe
    // would print "key ,", so the two outcomes cannot be mixed up.
    ASSERT_EQ(Reg({"add", "HKCU\\Software\\" + kGuid + "\\StringsOps", "/v", "StringSeparater",
                   "/d", ",", "/f"},
                  "", env)
                  .exitCode,
              0);
    // Root reads any file: the readers run as nobody, who owns the store.
    support::GiveToNobody(dir);
    // `dir` itself was handed over above; the iterator yields just what lies below it.
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir))
        support::GiveToNobody(e.path().string());
    // Mode 0 shuts out the owner too, which is what makes the store unreadable for nobody.
    chmod((dir + "/cfg/Quillob/registry.db").c_str(), 0);
    // The callback returns the three results joined by "/" as one string, and the checks are made
    // on it after the call.
    const std::optional<std::string> seen = support::RunAsOrdinaryUser(dir, [&] {
        RunResult probe = regtest::Run({kProbe, "", "StringsOps", "", "StringSeparater", "|"}, "", env);
        RunResult r = Reg({"query", "HKCU\\Software"}, "", env);
        return probe.out + "/" + std::to_string(r.exitCode) + "/" + r.err;
    });
    // The file gets its usual mode back before the checks, so an early end of the test does not
    // leave it at mode 0.
    chmod((dir + "/cfg/Quillob/registry.db").c_str(), 0600);
    // No value means the callback gave no result, and it must not be dereferenced below.
    ASSERT_TRUE(seen.has_value());
    EXPECT_EQ(*seen, "nokey |\n/1/ERROR: Access is denied.\n");
}

// What a power cut can leave of a new store, and what an older version's
// cut between its two transactions left: each reads as a store with no key,
// and the next `add` fills it in place. A foreign database with no rows is
// still refused.
TEST(RegStoreDamage, NewStoreLeftEmptyByACutReadsAsNoKey) {
    // The rows differ in what the file holds. The second has the two tables and sets
    // application_id and user_version but has no rows; the third is a valid, equally empty
    // database with a table of another name and neither number set.
    struct Case {
        const char* name;
        const char* sql;  // run on the store file; nullptr: an empty file
        bool ours;
    } cases[] = {
        {"empty file, as made", nullptr, true},
        {"tables without rows",
         "CREATE TABLE keys(id INTEGER PRIMARY KEY AUTOINCREMENT, parent INTEGER NOT NULL,"
         " name BLOB NOT NULL, fold BLOB NOT NULL, UNIQUE(parent, fold));"
         "CREATE TABLE vals(key INTEGER NOT NULL, name BLOB NOT NULL, fold BLOB NOT NULL,"
         " type INTEGER NOT NULL, data BLOB NOT NULL, UNIQUE(key, fold));"
         "PRAGMA application_id = 1364346183; PRAGMA user_version = 1;",
         true},
        {"a foreign empty table", "CREATE TABLE notes(text);", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const support::ScratchDir scratch("quillob-reg");
        const std::string dir = scratch.path().string();
        const std::string file = dir + "/cfg/Quillob/registry.db";
        const regtest::EnvChanges env = {{"XDG_CONFIG_HOME", dir + "/cfg"}};
        std::filesystem::create_directories(dir + "/cfg/Quillob");
        // Makes an empty file in all three cases. SQLite takes a file of length zero as a new
        // database, so the SQL below can build on it.
        support::WriteBytes(file, "");
        if (c.sql) {
            sqlite3* db = nullptr;
            ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
            EXPECT_EQ(sqlite3_exec(db, c.sql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
            sqlite3_close(db);
        }
        // Taken after the connection is closed, so it is the finished file that the later
        // comparisons use.
        const std::string before = support::ReadBytes(file);
        const RunResult query = Reg({"query", "HKCU\\Software"}, "", env);
        // The query fails in all three cases, though for different reasons; the message is checked
        // further down, for our own stores.
        EXPECT_EQ(query.exitCode, 1);
        EXPECT_EQ(support::ReadBytes(file), before) << "a read changed the store";
        const RunResult add = Reg({"add", "HKCU\\Software\\Cut", "/v", "v", "/d", "1", "/f"}, "", env);
        // For a foreign file the test ends here: the add must fail and leave the bytes as they
        // were. What follows expects the add to have worked.
        if (!c.ours) {
            EXPECT_EQ(add.exitCode, 1);
            EXPECT_EQ(support::ReadBytes(file), before) << "a foreign database was written to";
            continue;
        }
        EXPECT_EQ(query.err, "ERROR: The system was unable to find the specified registry key or value.\n");
        ASSERT_EQ(add.exitCode, 0) << add.err;
        // Read back by a new process, so the value must have reached the file and not just the run
        // that added it.
        const RunResult again = Reg({"query", "HKCU\\Software\\Cut", "/v", "v"}, "", env);
        EXPECT_EQ(again.exitCode, 0) << again.err;
        std::vector<std::string> left;
        for (const auto& e : std::filesystem::directory_iterator(dir + "/cfg/Quillob"))
            left.push_back(e.path().filename().string());
        EXPECT_EQ(left, std::vector<std::string>{"registry.db"});
    }
}

// A store that cannot be written (a full disk; here a file size limit) is
// reported; a file this run made for it is not left behind, anything older
// is kept as it was.
TEST(RegStoreDamage, FullStoreLeavesNothingBehind) {
    struct Case {
        const char* name;
        // "<real>" is replaced below by the bytes of a store that the tool has made. No value
        // means that there is no file, which is different from an empty one.
        std::optional<std::string> before;  // the store file, if any
        bool existsAfter;
    } cases[] = {
        {"no store yet", std::nullopt, false},
        {"empty store file", "", true},
        {"store with data", "<real>", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const support::ScratchDir scratch("quillob-reg");
        const std::string dir = scratch.path().string();
        const std::string folder = dir + "/cfg/Quillob";
        const regtest::EnvChanges env = {{"XDG_CONFIG_HOME", dir + "/cfg"}};
        // The folder is made beforehand so that it can be listed at the end even when no store
        // file remains.
        std::filesystem::create_directories(folder);
        std::optional<std::string> before = c.before;
        // An optional without a value compares unequal to the text, so the "no store yet" case
        // passes both branches by.
        if (before == "<real>") {
            ASSERT_EQ(Reg({"add", "HKCU\\Software\\Full", "/v", "v", "/d", "1", "/f"}, "", env).exitCode, 0);
            before = support::ReadBytes(folder + "/registry.db");
        } else if (before) {
            support::WriteBytes(folder + "/registry.db", *before);
        }
        // No file may grow past 1 KiB; a write beyond fails instead of
        // ending the process. The new key alone needs more than a page.
        std::string bigKey;
        // Twenty components of 200 characters, each within the 255 allowed for a name, add up to
        // 20 * 201 = 4020 characters of path.
        for (int i = 0; i < 20; ++i) bigKey += "\\" + std::string(200, 'n');
        // The limit counts blocks of 512 bytes, so 2 means 1 KiB. Going past it normally ends a
        // process by the signal XFSZ; a signal ignored in the shell stays ignored after exec, so
        // the tool gets an error from its write and can report it.
        RunResult r = regtest::Run({"/bin/sh", "-c", "ulimit -f 2 && trap '' XFSZ && exec \"$0\" \"$@\"",
                                    kReg, "add", "HKCU\\Software\\Full" + bigKey,
                                    "/v", std::string(3000, 'v'), "/d", std::string(3000, 'd'), "/f"},
                                   "", env);
        EXPECT_EQ(r.exitCode, 1);
        // The text in brackets is the system's for a file over the size limit, so the cause has to
        // travel from the failed write up to the message.
        EXPECT_EQ(r.err, "ERROR: The registry store could not be read or written (File too large).\n");
        std::vector<std::string> left;
        for (const auto& e : std::filesystem::directory_iterator(folder))
            left.push_back(e.path().filename().string());
        // The whole folder is compared, so a journal left behind fails the case just as a store
        // file does.
        EXPECT_EQ(left, c.existsAfter ? std::vector<std::string>{"registry.db"}
                                      : std::vector<std::string>{});
        // An older store must be byte for byte what it was, so the failed add has to be rolled
        // back completely, including any keys already made on the way.
        if (before) {
            EXPECT_TRUE(support::ReadBytes(folder + "/registry.db") == *before) << "store was changed";
        }
    }
}

// ---------------------------------------------------------------------------
// Many processes on one fresh store

TEST(RegStoreConcurrency, TwoHundredProcessesTwoAtATime) {
    const support::ScratchDir scratch("quillob-reg");
    const std::string dir = scratch.path().string();
    const regtest::EnvChanges env = {{"XDG_CONFIG_HOME", dir + "/cfg"}};
    const std::string dataKey = "HKCU\\Software\\" + kGuid + "\\StringsOps";
    constexpr int kRuns = 200;

    // Writers and start-up-like readers take turns, so both race to make
    // the same keys on the empty store.
    auto command = [&](int i) -> std::vector<std::string> {
        // Even numbers write, each a value of its own (v0, v2 up to v198); odd numbers run the
        // probe. That makes 100 of each, in turns.
        if (i % 2 == 0)
            return {kReg, "add", dataKey, "/v", "v" + std::to_string(i), "/d", std::to_string(i), "/f"};
        return {kProbe, "", "StringsOps", "", "StringSeparater", "|"};
    };
    // The two vectors run in parallel: runIndex[n] is the number of the run in running[n]. They
    // must be added to and erased from together, or a result would be judged by the wrong rule.
    std::vector<support::Process> running;
    std::vector<int> runIndex;
    int started = 0, failures = 0;
    // Starts runs until two are going, waits for one to end, and tops up again. The second
    // condition keeps the loop alive for the runs still going after the last start.
    while (started < kRuns || !running.empty()) {
        while (started < kRuns && running.size() < 2) {
            running.emplace_back(support::ProcessRequest{.args = command(started),
                                                      .env = support::InheritedEnvironment(env)});
            ASSERT_TRUE(running.back().Started());
            // Stores the number first and counts up afterwards, so it is the one that command()
            // was called with just above.
            runIndex.push_back(started++);
        }
        const std::size_t done = support::WaitForAny(running);
        RunResult r = running[done].Finish();
        const int i = runIndex[done];
        running.erase(running.begin() + static_cast<std::ptrdiff_t>(done));
        runIndex.erase(runIndex.begin() + static_cast<std::ptrdiff_t>(done));
        // The probe has to print "key |" even though no run stores StringSeparater: the key is
        // there, the value is not, so the default comes back. "nokey" would mean that it lost the
        // race for making the key.
        bool ok = r.exitCode == 0 &&
                  (i % 2 == 0 ? r.out == "The operation completed successfully.\n" : r.out == "key |\n");
        // Each failure is counted, but just the first five are printed, so that a general
        // breakdown does not flood the log.
        if (!ok && ++failures <= 5) ADD_FAILURE() << "run " << i << ": " << r.exitCode << " " << r.out << r.err;
    }
    EXPECT_EQ(failures, 0);

    sqlite3* db = nullptr;
    // Opened for reading, so the inspection cannot create the file if it is missing or alter what
    // the runs left.
    ASSERT_EQ(sqlite3_open_v2((dir + "/cfg/Quillob/registry.db").c_str(), &db, SQLITE_OPEN_READONLY,
                              nullptr),
              SQLITE_OK);
    auto text = [db](const std::string& sql) {
        sqlite3_stmt* s = nullptr;
        // Stays like this if the statement cannot be prepared or gives no row, so the comparison
        // fails with a readable text.
        std::string result = "<error>";
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr) == SQLITE_OK &&
            sqlite3_step(s) == SQLITE_ROW)
            result = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
        sqlite3_finalize(s);
        return result;
    };
    EXPECT_EQ(text("PRAGMA integrity_check"), "ok");
    // Software, the key named by kGuid and StringsOps. More would mean that two racing processes
    // had both inserted the same key; the count also shows that the root has no row.
    EXPECT_EQ(text("SELECT count(*) FROM keys"), "3");
    for (const std::string name : {"software", "{4056d9db-b121-4468-9493-85bc6330b4a7}", "stringsops"})
        EXPECT_EQ(text("SELECT count(*) FROM keys WHERE CAST(fold AS TEXT) = '" + name + "'"), "1")
            << name;
    // One distinct name for each of the 100 writers, so no write was lost to another.
    EXPECT_EQ(text("SELECT count(DISTINCT CAST(fold AS TEXT)) FROM vals"), std::to_string(kRuns / 2));
    sqlite3_close(db);
}

// ---------------------------------------------------------------------------
// A store that another process holds. A writer mid-transaction leaves the
// store readable, and an existing key opens without a write lock; a store
// held exclusively costs each process one wait of at most 2 s, after which
// start-up goes on with the defaults and says so once, and `reg` says
// "locked".

TEST(RegStoreLock, HeldStoreIsWaitedForOnceThenReportedAsLocked) {
    const support::ScratchDir scratch("quillob-reg");
    const std::string dir = scratch.path().string();
    const regtest::EnvChanges env = {{"XDG_CONFIG_HOME", dir + "/cfg"}};
    const std::string store = dir + "/cfg/Quillob/registry.db";
    const std::string key = "HKCU\\Software\\" + kGuid + "\\StringsOps";
    ASSERT_EQ(Reg({"add", key, "/v", "StringSeparater", "/d", ",", "/f"}, "", env).exitCode, 0);
    // The two programs word it differently: the probe adds that the defaults are used and goes on,
    // while `reg` prints it as an error and fails.
    const std::string startupLine =
        "The registry store \"" + store + "\" is locked by another program; the defaults are used\n";
    const std::string regLine = "ERROR: The registry store \"" + store + "\" is locked by another program.\n";
    const std::vector<std::string> probe = {kProbe, "", "StringsOps", "", "StringSeparater", "|"};

    struct Case {
        const char* name;
        // The SQL that takes the lock. BEGIN IMMEDIATE bars other writers but lets readers in;
        // BEGIN EXCLUSIVE bars the readers too, which is why the same query works in one row and
        // is locked in another.
        const char* hold;
        std::vector<std::string> args;  // a `reg` command line, or the start-up probe
        int exitCode;
        std::string out, err;
    } cases[] = {
        {"writer at work: start-up reads", "BEGIN IMMEDIATE", probe, 0, "key ,\n", ""},
        {"writer at work: query reads", "BEGIN IMMEDIATE", {kReg, "query", key, "/v", "StringSeparater"}, 0,
         "\nHKEY_CURRENT_USER\\Software\\" + kGuid + "\\StringsOps\n    StringSeparater    REG_SZ    ,\n\n", ""},
        {"writer at work: add is locked", "BEGIN IMMEDIATE", {kReg, "add", key, "/v", "x", "/d", "1", "/f"}, 1,
         "", regLine},
        {"held exclusively: start-up takes the defaults", "BEGIN EXCLUSIVE", probe, 0, "nokey |\n", startupLine},
        {"held exclusively: query is locked", "BEGIN EXCLUSIVE", {kReg, "query", key}, 1, "", regLine},
        {"held exclusively: add is locked", "BEGIN EXCLUSIVE", {kReg, "add", key, "/v", "x", "/d", "1", "/f"}, 1,
         "", regLine},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(store.c_str(), &db), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(db, c.hold, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
        // WHERE 0 matches no row, so the data stays as it is, but the holder has now run a write
        // statement inside its transaction like a real writer.
        ASSERT_EQ(sqlite3_exec(db, "UPDATE keys SET name = name WHERE 0", nullptr, nullptr, nullptr), SQLITE_OK);
        const auto start = std::chrono::steady_clock::now();
        // The holder keeps its lock for the whole run, since the rollback comes after it. The run
        // therefore cannot succeed by waiting long enough; it has to give up on its own.
        const RunResult r = regtest::Run(c.args, "", env);
        const auto took = std::chrono::steady_clock::now() - start;
        // Releases the lock before the next case opens the store anew.
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        sqlite3_close(db);
        EXPECT_EQ(r.exitCode, c.exitCode);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
        // The time is printed for the reader of the log and not checked, so a slow machine does
        // not fail the test.
        std::printf("[ figures  ] %s: %lld ms\n", c.name,
                    static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
    }
    EXPECT_FALSE(StoredValue("Software\\" + kGuid + "\\StringsOps", "x").has_value());
}

// 600 `reg add` at once on one fresh store, each its own value: every one
// either succeeds and its value is there, or says "locked" and its value is
// not; none is lost silently, and the store stays sound.
TEST(RegStoreConcurrency, SixHundredAddsAtOnceSucceedOrSayLocked) {
    constexpr int kRuns = 600;
    const support::ScratchDir scratch("quillob-reg");
    const std::string dir = scratch.path().string();
    const regtest::EnvChanges env = {{"XDG_CONFIG_HOME", dir + "/cfg"}};
    const std::string store = dir + "/cfg/Quillob/registry.db";
    const std::string regLine = "ERROR: The registry store \"" + store + "\" is locked by another program.\n";
    std::vector<support::Process> running;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kRuns; ++i) {
        // All the processes are started before the first is waited for, so they compete for the
        // store. The long deadline leaves room for 600 of them on a busy machine.
        running.emplace_back(support::ProcessRequest{
            .args = {kReg, "add", "HKCU\\Software\\Many", "/v", "v" + std::to_string(i), "/d", std::to_string(i), "/f"},
            .env = support::InheritedEnvironment(env),
            .deadline = std::chrono::seconds(120)});
        ASSERT_TRUE(running.back().Started()) << "run " << i;
    }
    std::vector<RunResult> results;
    // Finished in the order of starting, so results[i] belongs to run i and to the value "v"
    // followed by i, whichever ended first.
    for (auto& run : running) results.push_back(run.Finish());
    const auto took = std::chrono::steady_clock::now() - start;

    int added = 0, locked = 0, other = 0;
    std::set<std::string> expected;
    for (int i = 0; i < kRuns; ++i) {
        const RunResult& r = results[static_cast<std::size_t>(i)];
        // Code, output and error text must all fit for a run to count as added; a success that
        // also prints a warning falls through to `other`.
        if (r.exitCode == 0 && r.out == "The operation completed successfully.\n" && r.err.empty()) {
            ++added;
            // What the run claimed, to be held against what the store contains.
            expected.insert("v" + std::to_string(i));
        } else if (r.exitCode == 1 && r.out.empty() && r.err == regLine) {
            ++locked;
        } else if (++other <= 5) {
            ADD_FAILURE() << "run " << i << ": " << r.exitCode << (r.timedOut ? " (timed out) " : " ") << r.out << r.err;
        }
    }
    EXPECT_EQ(other, 0);

    sqlite3* db = nullptr;
    // Opened after every run has finished, and for reading, so the figures are final and the check
    // does not disturb them.
    ASSERT_EQ(sqlite3_open_v2(store.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* s = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &s, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(s), SQLITE_ROW);
    EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)), "ok");
    sqlite3_finalize(s);
    std::set<std::string> stored;
    ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT CAST(name AS TEXT) FROM vals", -1, &s, nullptr), SQLITE_OK);
    while (sqlite3_step(s) == SQLITE_ROW) stored.insert(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)));
    sqlite3_finalize(s);
    sqlite3_close(db);
    // Equal sets rule out both faults at once: a run that reported success without its value being
    // stored, and one that said "locked" though its value went in.
    EXPECT_EQ(stored, expected) << "a value is there exactly when its run said it was added";
    // How many of the 600 are added and how many are locked depends on the machine, so the split
    // is printed and not checked.
    std::printf("[ figures  ] %d simultaneous reg add: %d added, %d said locked, %lld ms in all\n", kRuns, added,
                locked, static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
}

}  // namespace
