// reg: looks at and edits the current user's registry store from the
// command line. Syntax, output layout and exit codes follow the Windows
// command of the same name, for HKCU keys only:
//
//   reg add    KEY [/v name | /ve] [/t type] [/s sep] [/d data] [/f]
//   reg query  KEY [/v name | /ve] [/s]
//   reg delete KEY [/v name | /ve | /va] [/f]
//
// Exit status 0 on success, 1 on failure with one "ERROR: ..." line on
// stderr. Arguments are checked in full before the store is touched. With
// --help, -h or /? (last on the line) the usage goes to stdout, status 0;
// with no arguments at all to stderr, status 1.
//
// Without /f, overwriting a value and deleting ask "(Yes/No)?" on stdin.
// "No", or the end of the input (no one to answer), cancels: nothing is
// changed, "The operation was cancelled by the user." is printed and the
// exit status is 0, as on Windows.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "RegTool.h"
#include "Registry.h"
#include "SysUtils.h"

namespace {

using namespace regsvc;
using namespace registry;  // paths and names as text, through the core's grammar

constexpr const char* kNotFoundText =
    "The system was unable to find the specified registry key or value.";

// Thrown for anything that ends the run with status 1.
struct Fatal {
    std::string message;
};

std::string StoreErrorText(Status rc) {
    switch (rc) {
    case Status::Ok:
        break;
    case Status::NotFound:
        return kNotFoundText;
    case Status::AccessDenied:
        return "Access is denied.";
    case Status::BadKey:
        return "Invalid key name.";
    case Status::Locked:
        return "The registry store \"" + StoreName() + "\" is locked by another program.";
    case Status::Corrupt:
        return "The registry store is damaged or not a registry store; it was left unchanged.";
    case Status::IoFailed:
        if (const std::string why = FailureText(); !why.empty())
            return "The registry store could not be read or written (" + why + ").";
        break;
    }
    return "The registry store could not be read or written.";
}

void Need(Status rc) {
    if (rc != Status::Ok) throw Fatal{StoreErrorText(rc)};
}

// The name this program was started by, for its messages: quillob-reg
// when installed, reg in the build tree.
std::string gProgram = "quillob-reg";

[[noreturn]] void Syntax(const std::string& detail = {}) {
    throw Fatal{"Invalid syntax." + (detail.empty() ? "" : " " + detail) + " Type \"" + gProgram +
                " --help\" for usage."};
}

void PrintUsage(std::FILE* to) {
    const std::string& p = gProgram;
    const std::string pad(p.size(), ' ');
    const std::string store = StoreName();
    const std::string text =
        "Usage: " + p + " add    KEY [/v name | /ve] [/t type] [/s separator] [/d data] [/f]\n"
        "       " + p + " query  KEY [/v name | /ve] [/s]\n"
        "       " + p + " delete KEY [/v name | /ve | /va] [/f]\n"
        "       " + p + " --help (or -h, or /?)\n"
        "\n"
        "Shows and sets the values of the current user's registry that Quillob\n"
        "reads, with the syntax of the Windows command reg.\n"
        "\n"
        "  KEY     HKCU\\path or HKEY_CURRENT_USER\\path\n"
        "  /v      the value to work on; /ve the unnamed (Default) value\n"
        "  /t      REG_SZ (default), REG_EXPAND_SZ, REG_MULTI_SZ, REG_DWORD,\n"
        "          REG_DWORD_LITTLE_ENDIAN, REG_DWORD_BIG_ENDIAN, REG_QWORD,\n"
        "          REG_BINARY or REG_NONE\n"
        "  /s      add: separator of REG_MULTI_SZ data (default \\0);\n"
        "          query: also every sub-key\n"
        "  /d      the data: text, a number (decimal or 0x hex) or hex bytes;\n"
        "          without /v, /ve, /t and /d, add sets the key's (Default)\n"
        "          value to an empty REG_SZ\n"
        "  /va     delete all values of the key\n"
        "  /f      no question before overwriting or deleting\n"
        "\n"
        "The store: " + (store.empty() ? "none (HOME names no folder and XDG_CONFIG_HOME is unset)" : store) + "\n"
        "  ${XDG_CONFIG_HOME:-$HOME/.config}/Quillob/registry.db, one file per user.\n"
        "Quillob's settings file, Quillob.ini: the one beside the program when there\n"
        "  is one; else, when you may not write in the program's folder (an installed\n"
        "  program), the one in the store's folder; else beside the program.\n"
        "\n"
        "Exit codes: 0 done (a question answered No included), 1 failed, with one\n"
        "\"ERROR: ...\" line on standard error.\n";
    std::fputs(text.c_str(), to);
}

// ---------------------------------------------------------------------------
// Arguments

struct Options {
    std::string op;
    std::string keyPath;  // below HKCU, without trailing backslash
    std::string keyName;  // as shown: HKEY_CURRENT_USER\...
    std::optional<std::string> value;  // /v name, or "" for /ve
    bool allValues = false;            // /va
    std::optional<std::string> type, separator, data;
    bool force = false, recurse = false;
};

void ParseKey(const std::string& arg, Options& o) {
    std::string_view s(arg);
    std::size_t cut = s.find('\\');
    std::string root = LowerCase(s.substr(0, cut));
    std::string_view rest = cut == std::string_view::npos ? "" : s.substr(cut + 1);
    if (root != "hkcu" && root != "hkey_current_user") {
        static const char* const kOtherRoots[] = {
            "hklm", "hkey_local_machine", "hkcr", "hkey_classes_root", "hku",
            "hkey_users", "hkcc", "hkey_current_config"};
        for (const char* r : kOtherRoots)
            if (root == r) throw Fatal{"Only HKCU (HKEY_CURRENT_USER) keys are supported."};
        throw Fatal{"Invalid key name."};
    }
    // The key grammar's; besides, as on Windows, the root takes no trailing
    // backslash ("HKCU\\").
    std::vector<Name> names;
    if (!SplitKeyPath(rest, &names) || (cut != std::string_view::npos && rest.empty()))
        throw Fatal{"Invalid key name."};
    if (!rest.empty() && rest.back() == '\\') rest.remove_suffix(1);
    o.keyPath = std::string(rest);
    o.keyName = FullKeyName(o.keyPath);
}

Options Parse(const std::vector<std::string>& args) {
    Options o;
    o.op = LowerCase(args[0]);
    if (o.op != "add" && o.op != "query" && o.op != "delete") Syntax();
    if (args.size() < 2) Syntax();
    ParseKey(args[1], o);

    bool ve = false, seenV = false, seenT = false, seenS = false, seenD = false, seenF = false;
    for (std::size_t i = 2; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a.size() < 2 || (a[0] != '/' && a[0] != '-')) Syntax("Unexpected '" + a + "'.");
        std::string name = LowerCase(a.substr(1));
        auto take = [&](bool& seen) -> std::string {
            if (seen) Syntax("'" + a + "' is given twice.");
            seen = true;
            if (i + 1 >= args.size()) Syntax("'" + a + "' needs an argument.");
            return args[++i];
        };
        auto flag = [&](bool& seen) {
            if (seen) Syntax("'" + a + "' is given twice.");
            seen = true;
        };
        if (name == "v") {
            o.value = take(seenV);
        } else if (name == "ve") {
            flag(ve);
        } else if (name == "va" && o.op == "delete") {
            flag(o.allValues);
        } else if (name == "t" && o.op == "add") {
            o.type = take(seenT);
        } else if (name == "s" && o.op == "add") {
            o.separator = take(seenS);
        } else if (name == "s" && o.op == "query") {
            flag(o.recurse);
        } else if (name == "d" && o.op == "add") {
            o.data = take(seenD);
        } else if (name == "f" && o.op != "query") {
            flag(seenF);
        } else {
            Syntax("Unknown option '" + a + "'.");
        }
    }
    if (int(seenV) + int(ve) + int(o.allValues) > 1)
        Syntax("Use only one of /v, /ve and /va.");
    if (ve) o.value = "";
    o.force = seenF;
    return o;
}

// ---------------------------------------------------------------------------
// Data

constexpr std::uint32_t kRegDwordBigEndian = 5;

// How `reg add` turns /d text into the bytes of each type it writes.
enum class Form { Text, TextList, LittleEndian, BigEndian, HexBytes };
struct Writable {
    const char* name;
    std::uint32_t code;
    Form form;
    int bytes;       // of a number
    bool needsData;  // refused without /d; as on Windows, a REG_QWORD is 0 then
    bool negative;   // "-n" stands for 2^bits - n, as Windows reads it
};
constexpr Writable kWritable[] = {
    {"REG_SZ", kRegSz, Form::Text, 0, false, false},
    {"REG_EXPAND_SZ", kRegExpandSz, Form::Text, 0, false, false},
    {"REG_NONE", kRegNone, Form::Text, 0, false, false},
    {"REG_MULTI_SZ", kRegMultiSz, Form::TextList, 0, false, false},
    {"REG_DWORD", kRegDword, Form::LittleEndian, 4, true, false},
    {"REG_DWORD_LITTLE_ENDIAN", kRegDword, Form::LittleEndian, 4, true, false},
    {"REG_DWORD_BIG_ENDIAN", kRegDwordBigEndian, Form::BigEndian, 4, true, false},
    {"REG_QWORD", kRegQword, Form::LittleEndian, 8, false, true},
    {"REG_BINARY", kRegBinary, Form::HexBytes, 0, false, false},
};

const Writable& ParseType(const std::string& s) {
    for (const Writable& t : kWritable)
        if (SameText(t.name, s)) return t;
    throw Fatal{"Unsupported type '" + s + "'."};
}

// Decimal, or hexadecimal after "0x"; nothing else, and no more than `max`.
std::optional<std::uint64_t> ParseNumber(const std::string& s, std::uint64_t max) {
    std::string_view d(s);
    unsigned base = 10;
    if (d.size() > 2 && d[0] == '0' && (d[1] == 'x' || d[1] == 'X')) {
        base = 16;
        d.remove_prefix(2);
    }
    if (d.empty()) return std::nullopt;
    std::uint64_t v = 0;
    for (char c : d) {
        int digit = HexDigitValue(c);
        if (digit < 0 || unsigned(digit) >= base) return std::nullopt;
        if (v > (max - unsigned(digit)) / base) return std::nullopt;
        v = v * base + unsigned(digit);
    }
    return v;
}

// The low `bytes` bytes of `v`, least significant first.
std::string LittleEndian(std::uint64_t v, int bytes) {
    std::string r;
    for (int i = 0; i < bytes; ++i) r.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    return r;
}

// The bytes Windows stores for `text` given as `type`.
std::string EncodeData(const Writable& type, const Options& o) {
    const std::string text = o.data.value_or("");
    if (o.separator && type.code != kRegMultiSz) Syntax("/s is only for REG_MULTI_SZ.");
    if (type.needsData && !o.data) Syntax(std::string(type.name) + " needs /d data.");
    switch (type.form) {
    case Form::LittleEndian:
    case Form::BigEndian: {
        if (!o.data) return LittleEndian(0, type.bytes);
        // A minus only before decimal digits: "-1" is all ones.
        const bool minus = type.negative && text.size() > 1 && text[0] == '-' &&
                           text.find_first_not_of("0123456789", 1) == std::string::npos;
        auto v = ParseNumber(minus ? text.substr(1) : text, type.bytes == 4 ? 0xFFFFFFFFull : ~0ull);
        if (v && minus) *v = 0 - *v;
        if (!v) throw Fatal{"Invalid " + std::string(type.name) + " data '" + text + "'."};
        std::string r = LittleEndian(*v, type.bytes);
        if (type.form == Form::BigEndian) std::reverse(r.begin(), r.end());
        return r;
    }
    case Form::HexBytes: {
        // An odd count of digits reads as if a 0 stood in front, as on
        // Windows: "ABC" is 0A BC.
        const std::string digits = (text.size() % 2 != 0 ? "0" : "") + text;
        std::string r;
        bool bad = false;
        for (std::size_t i = 0; !bad && i < digits.size(); i += 2) {
            int hi = HexDigitValue(digits[i]), lo = HexDigitValue(digits[i + 1]);
            bad = hi < 0 || lo < 0;
            r.push_back(static_cast<char>(hi * 16 + lo));
        }
        if (bad) throw Fatal{"Invalid REG_BINARY data '" + text + "': give hex digits."};
        return r;
    }
    case Form::TextList: {
        std::string sep = o.separator.value_or("\\0");
        if (o.separator && sep.size() != 1) Syntax("The separator must be one character.");
        // A separator at the end closes the last string rather than opening
        // an empty one, so "a\0" is one string and a lone separator none.
        std::string_view list(text);
        if (list.size() >= sep.size() && list.substr(list.size() - sep.size()) == sep)
            list.remove_suffix(sep.size());
        std::string r;
        if (!list.empty()) {
            for (std::size_t start = 0;;) {
                std::size_t cut = list.find(sep, start);
                std::string_view part = list.substr(start, cut - start);
                if (part.empty()) throw Fatal{"REG_MULTI_SZ data cannot hold empty strings."};
                r += part;
                r.push_back('\0');
                if (cut == std::string_view::npos) break;
                start = cut + sep.size();
            }
        }
        r.push_back('\0');
        return r;
    }
    case Form::Text:
        break;
    }
    return text + '\0';  // REG_SZ, REG_EXPAND_SZ and REG_NONE take the text as given
}

std::string DataText(std::uint32_t type, const std::string& d) {
    auto hex = [&d] {
        static const char kDigits[] = "0123456789ABCDEF";
        std::string r;
        for (unsigned char c : d) {
            r.push_back(kDigits[c >> 4]);
            r.push_back(kDigits[c & 15]);
        }
        return r;
    };
    // Least significant byte first.
    auto number = [](const std::string& bytes) {
        std::uint64_t v = 0;
        for (std::size_t i = bytes.size(); i-- > 0;)
            v = (v << 8) | static_cast<unsigned char>(bytes[i]);
        char buf[32];
        std::snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(v));
        return std::string(buf);
    };
    switch (type) {
    case kRegSz:
    case kRegExpandSz:
        return d.substr(0, d.find('\0'));
    case kRegMultiSz: {
        std::string r;
        for (std::size_t start = 0; start < d.size();) {
            std::size_t cut = d.find('\0', start);
            std::string part = d.substr(start, cut - start);
            if (part.empty()) break;  // the empty string that ends the list
            if (!r.empty()) r += "\\0";
            r += part;
            if (cut == std::string::npos) break;
            start = cut + 1;
        }
        return r;
    }
    case kRegDword:
        return d.size() == 4 ? number(d) : hex();
    case kRegDwordBigEndian:
        return d.size() == 4 ? number(std::string(d.rbegin(), d.rend())) : hex();
    case kRegQword:
        return d.size() == 8 ? number(d) : hex();
    default:
        return hex();
    }
}

void Write(std::string_view s) { std::fwrite(s.data(), 1, s.size(), stdout); }

void PrintValue(const ValueInfo& v) {
    Write("    ");
    Write(v.name.empty() ? "(Default)" : v.name);
    Write("    " + RegTypeName(v.type) + "    " + DataText(v.type, v.data) + "\n");
}

// ---------------------------------------------------------------------------
// Operations

// True for yes; the end of the input counts as no.
bool Confirm(const std::string& question) {
    for (;;) {
        Write(question + " (Yes/No)? ");
        std::fflush(stdout);
        std::string answer;
        bool got = static_cast<bool>(std::getline(std::cin, answer));
        // A typed answer ends the line on screen; a piped one does not.
        if (!got || !isatty(STDIN_FILENO)) Write("\n");
        if (!got) return false;
        std::string a = LowerCase(answer);
        while (!a.empty() && (a.back() == ' ' || a.back() == '\r' || a.back() == '\t')) a.pop_back();
        if (a == "y" || a == "yes") return true;
        if (a == "n" || a == "no") return false;
    }
}

int Cancelled() {
    Write("The operation was cancelled by the user.\n");
    return 0;
}

int Done() {
    Write("The operation completed successfully.\n");
    return 0;
}

// Closes a key handle when the operation ends.
struct OpenedKey {
    Key key = 0;
    ~OpenedKey() {
        if (key) CloseKey(key);
    }
};

int Add(const Options& o) {
    // The value named by /v or /ve; without either, the (Default) value,
    // which a bare "add KEY" sets to an empty REG_SZ as Windows does.
    const Writable& type = ParseType(o.type.value_or("REG_SZ"));
    std::string bytes = EncodeData(type, o);
    std::string name = o.value.value_or("");

    OpenedKey k;
    Need(CreateKey(HKCU, o.keyPath, kKeyAllAccess, &k.key));
    if (!o.force) {
        Status rc = QueryValue(k.key, name, nullptr, nullptr);
        if (rc == Status::Ok) {
            if (!Confirm("Value " + (name.empty() ? std::string("(Default)") : name) +
                         " exists, overwrite"))
                return Cancelled();
        } else if (rc != Status::NotFound) {
            Need(rc);
        }
    }
    Need(SetValue(k.key, name, type.code, bytes));
    return Done();
}

// Every key from o.keyPath down, sub-keys in name order. The walk keeps
// its own stack, so a deep tree cannot exhaust the call stack. A key is
// shown with its values (the matching ones with /v or /ve), each block
// followed by a blank line; a key with sub-keys but no values is not
// shown by itself, its sub-keys are.
int QueryTree(const Options& o) {
    struct Level {
        Key key;
        std::vector<std::string> subs;
        std::size_t next;
        std::size_t nameLength;  // of this key's shown name
    };
    struct Walk {
        std::vector<Level> levels;
        ~Walk() {
            for (const Level& l : levels) CloseKey(l.key);
        }
    } walk;
    std::string name = o.keyName;
    int matches = 0;
    bool shownAny = false;
    auto enter = [&](Key key) {
        walk.levels.push_back({key, {}, 0, name.size()});
        std::vector<ValueInfo> values;
        Need(EnumValues(key, &values));
        Need(EnumSubKeys(key, &walk.levels.back().subs));
        std::vector<const ValueInfo*> shown;
        for (const ValueInfo& v : values)
            if (!o.value || SameText(v.name, *o.value)) shown.push_back(&v);
        matches += static_cast<int>(shown.size());
        bool showKey = o.value ? !shown.empty() : !values.empty() || walk.levels.back().subs.empty();
        if (!showKey) return;
        Write(shownAny ? name + "\n" : "\n" + name + "\n");
        shownAny = true;
        for (const ValueInfo* v : shown) PrintValue(*v);
        Write("\n");
    };

    Key key = 0;
    Need(OpenKey(HKCU, o.keyPath, kKeyRead, &key));
    enter(key);
    while (!walk.levels.empty()) {
        Level& level = walk.levels.back();
        if (level.next == level.subs.size()) {
            CloseKey(level.key);
            walk.levels.pop_back();
            continue;
        }
        const std::string& sub = level.subs[level.next++];
        name.resize(level.nameLength);
        name += "\\" + sub;
        Need(OpenKey(level.key, sub, kKeyRead, &key));
        enter(key);  // `level` is not used again: entering may move it
    }
    if (o.value) {
        if (matches == 0) throw Fatal{kNotFoundText};
        Write("End of search: " + std::to_string(matches) + " match(es) found.\n");
    }
    return 0;
}

int Query(const Options& o) {
    if (o.recurse) return QueryTree(o);
    OpenedKey k;
    Need(OpenKey(HKCU, o.keyPath, kKeyRead, &k.key));
    if (o.value) {
        ValueInfo v;
        v.name = *o.value;
        Status rc = QueryValue(k.key, v.name, &v.type, nullptr, &v.data);
        if (rc == Status::NotFound && v.name.empty()) {
            // As on Windows: every key has a (Default) value, set or not.
            Write("\n" + o.keyName + "\n    (Default)    REG_SZ    (value not set)\n\n");
            return 0;
        }
        Need(rc);
        // Show the stored spelling of the name.
        std::vector<ValueInfo> all;
        Need(EnumValues(k.key, &all));
        for (const ValueInfo& a : all)
            if (SameText(a.name, v.name)) v.name = a.name;
        Write("\n" + o.keyName + "\n");
        PrintValue(v);
        Write("\n");
        return 0;
    }
    std::vector<ValueInfo> values;
    std::vector<std::string> subs;
    Need(EnumValues(k.key, &values));
    Need(EnumSubKeys(k.key, &subs));
    Write("\n");
    // As on Windows, a key with sub-keys but no values has no block of its own.
    if (!values.empty() || subs.empty()) {
        Write(o.keyName + "\n");
        for (const ValueInfo& v : values) PrintValue(v);
        Write("\n");
    }
    for (const std::string& s : subs) Write(o.keyName + "\\" + s + "\n");
    return 0;
}

int Delete(const Options& o) {
    if (!o.value && !o.allValues && o.keyPath.empty())
        throw Fatal{"The root key cannot be deleted."};
    OpenedKey k;
    Need(OpenKey(HKCU, o.keyPath, kKeyAllAccess, &k.key));
    if (o.value) {
        Need(QueryValue(k.key, *o.value, nullptr, nullptr));
        std::string shown = o.value->empty() ? "(Default)" : *o.value;
        if (!o.force && !Confirm("Delete the registry value " + shown)) return Cancelled();
        Need(DeleteValue(k.key, *o.value));
    } else if (o.allValues) {
        if (!o.force && !Confirm("Delete all values under the registry key " + o.keyName))
            return Cancelled();
        std::vector<ValueInfo> values;
        Need(EnumValues(k.key, &values));
        for (const ValueInfo& v : values) Need(DeleteValue(k.key, v.name));
    } else {
        if (!o.force && !Confirm("Permanently delete the registry key " + o.keyName))
            return Cancelled();
        CloseKey(k.key);
        k.key = 0;
        Need(DeleteKeyTree(HKCU, o.keyPath));
    }
    return Done();
}

}  // namespace

int RegToolMain(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (argc > 0 && argv[0] && *argv[0]) {
        const std::string_view name(argv[0]);
        gProgram = std::string(name.substr(name.find_last_of('/') + 1));
    }
    auto isHelp = [](const std::string& a) {
        for (const char* h : {"/?", "-?", "/h", "-h", "--help"})
            if (SameText(a, h)) return true;
        return false;
    };
    try {
        if (!args.empty() && isHelp(args.back())) {
            PrintUsage(stdout);
            return 0;
        }
        if (args.empty()) {
            PrintUsage(stderr);
            return 1;
        }
        Options o = Parse(args);
        if (o.op == "add") return Add(o);
        if (o.op == "query") return Query(o);
        return Delete(o);
    } catch (const Fatal& f) {
        std::fflush(stdout);
        std::fprintf(stderr, "ERROR: %s\n", f.message.c_str());
        return 1;
    }
}
