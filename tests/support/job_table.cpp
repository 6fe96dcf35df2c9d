/*
 * Turns the table's text into JobCase rows. ReadJobTable splits the file into lines and columns
 * and hands each row to ParseRow, which passes byte fields to ParseJobBytes. That function and
 * Token call each other, because a token's argument is itself a byte field. Errors travel as
 * std::runtime_error from Fail, and ReadJobTable puts the file and line in front of those that
 * come from a row. Paths stay open as places in the Text, since a row is read before its scratch
 * folder exists.
 */
#include "support/job_table.h"

#include <cctype>
#include <set>
#include <sstream>

#include "support/files.h"

namespace support {

namespace {

// The last two columns may be left off.
constexpr std::size_t kColumns = 14, kLeastColumns = 12;

// Being noreturn, it lets a function such as Token end in a call to it without returning a value.
[[noreturn]] void Fail(const std::string& what) { throw std::runtime_error(what); }

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The digits wrap after 9, so a count of 12 gives "012345678901".
std::string DigitRun(std::size_t n) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s += static_cast<char>('0' + i % 10);
    return s;
}

std::string HighBytes() {
    std::string s;
    // The counter is an int because an unsigned char could not pass 0xFF and the loop would not
    // end.
    for (int b = 0x80; b <= 0xFF; ++b) s += static_cast<char>(b);
    return s;
}

std::size_t Count(const std::string& arg) {
    // The digits are checked first because std::stoul by itself accepts leading blanks, a sign and
    // trailing text.
    if (arg.empty() || arg.find_first_not_of("0123456789") != std::string::npos)
        Fail("not a count: " + arg);
    return std::stoul(arg);
}

// Where the argument that opens at f[open] ('(') ends: its ")@". An
// argument may hold tokens with arguments of their own.
std::size_t CloseOf(const std::string& f, std::size_t open) {
    // Counts the arguments still open. In "@UTF16LE(@INI(3)@)@" the search starts behind the first
    // '(', the '(' of INI raises depth to 2, the ")@" after 3 lowers it to 1, and the last ")@"
    // brings it to 0, so its index 17 is returned.
    int depth = 1;
    for (std::size_t i = open + 1; i + 1 < f.size(); ++i) {
        if (f[i] == ')' && f[i + 1] == '@') {
            if (--depth == 0) return i;
            // Steps over the '@' of this ")@", which would otherwise be read as the start of a
            // token.
            ++i;
        } else if (f[i] == '@') {
            const std::size_t end = f.find_first_of("@(", i + 1);
            if (end != std::string::npos && f[end] == '(') {
                ++depth;
                i = end;
            }
        }
    }
    return std::string::npos;
}

// A token after its '@': NAME@ or NAME(arg)@. Returns what it stands for and
// moves `i` past it.
Text Token(const std::string& f, std::size_t& i) {
    // `i` must stand just behind the '@'; the error text relies on that when it goes back one byte
    // to show it.
    const std::size_t nameEnd = f.find_first_of("@(", i);
    if (nameEnd == std::string::npos) Fail("'@' without a token (write \\x40): " + f.substr(i - 1));
    const std::string name = f.substr(i, nameEnd - i);
    std::string arg;
    bool hasArg = false;
    if (f[nameEnd] == '(') {
        const std::size_t close = CloseOf(f, nameEnd);
        if (close == std::string::npos) Fail("@" + name + "( without )@");
        arg = f.substr(nameEnd + 1, close - nameEnd - 1);
        hasArg = true;
        // Moves past both bytes of the closing ")@".
        i = close + 2;
    } else {
        i = nameEnd + 1;
    }
    // Whether there was an argument is kept apart from its text, so "@IN()@" is not taken for
    // "@IN@", and "@UTF16LE()@" is a token with an empty argument.
    if (!hasArg) {
        if (name == "IN") return Text::At(Text::Place::In);
        if (name == "DATA") return Text::At(Text::Place::Data);
        if (name == "APP") return Text::At(Text::Place::App);
        if (name == "HIGHBYTES") return Text::Bytes(HighBytes());
    } else {
        if (name == "DIGITS") return Text::Bytes(DigitRun(Count(arg)));
        if (name == "UTF16LE" || name == "UTF16BE") return Text::Utf16(ParseJobBytes(arg), name == "UTF16BE");
        if (name == "INI") {
            Text t = Text::Bytes("[FileLocation]\nFilePath=");
            t += Text::At(Text::Place::In);
            t += Text::Bytes("\n[FileLimits]\nMaxFileSize=");
            // The limit is parsed as a byte field, not as a number, so a row can also put text
            // there that is no valid limit.
            t += ParseJobBytes(arg);
            t += Text::Bytes("\n");
            return t;
        }
    }
    // Reached by unknown names and also by known ones used with an argument they don't take or
    // without one they need.
    Fail("unknown token @" + name + (hasArg ? "(...)" : "") + "@ (a lone '@' is written \\x40)");
}

// Empty parts are kept, so n separators give n + 1 parts and later columns hold their positions:
// "a||b" gives "a", "" and "b".
std::vector<std::string> Split(const std::string& s, char sep) {
    std::vector<std::string> parts;
    std::size_t from = 0;
    for (std::size_t at = s.find(sep); at != std::string::npos; at = s.find(sep, from)) {
        parts.push_back(s.substr(from, at - from));
        from = at + 1;
    }
    parts.push_back(s.substr(from));
    return parts;
}

std::optional<Text> BytesOrNone(const std::string& f) {
    // Compared before escapes are resolved, which is what lets \x6Eone stand for the bytes. An
    // empty field is not none: it gives a Text that expands to no bytes.
    if (f == "none") return std::nullopt;
    return ParseJobBytes(f);
}

std::string NameOrDefault(const std::string& f, const std::string& dflt) {
    if (f == "-") return dflt;
    // No paths are known yet, so names are expanded with empty ones: escapes work, while a place
    // such as @IN@ adds nothing.
    return ParseJobBytes(f).Expand({});
}

// The caller must have checked that there are at least kLeastColumns columns; the first twelve are
// read without a test.
JobCase ParseRow(const std::vector<std::string>& col) {
    JobCase c;
    c.name = col[0];
    const std::size_t slash = c.name.find('/');
    auto isWord = [](const std::string& w) {
        if (w.empty()) return false;
        for (char ch : w)
            if (!std::isalnum(static_cast<unsigned char>(ch)) && ch != '_') return false;
        return true;
    };
    // Splitting at the first '/' is enough to refuse a second one: for "A/B/C" the rest is "B/C",
    // and '/' is no word character.
    if (slash == std::string::npos || !isWord(c.name.substr(0, slash)) ||
        !isWord(c.name.substr(slash + 1)))
        Fail("name must be Group/Row of letters, digits and '_': " + c.name);

    c.ini = BytesOrNone(col[1]);
    c.input = BytesOrNone(col[2]);
    try {
        std::size_t used = 0;
        c.exitCode = std::stoi(col[3], &used);
        // std::stoi stops at the first byte that is no digit, so "2x" would pass as 2 with `used`
        // at 1. The empty message is not seen, because the handler below catches it and throws its
        // own.
        if (used != col[3].size()) Fail("");
    } catch (const std::exception&) {
        Fail("exit code is not a number: " + col[3]);
    }
    if (col[4] == "same") {
        c.iniUnchanged = true;
    } else {
        // With "none" iniAfter stays nullopt, and together with the cleared flag that means the
        // settings file must be gone after the run.
        c.iniUnchanged = false;
        c.iniAfter = BytesOrNone(col[4]);
    }
    if (col[5] == "folder") c.outputIsFolder = true;
    else c.output = BytesOrNone(col[5]);
    if (col[6] != "-")
        for (const std::string& part : Split(col[6], '|')) c.errHas.push_back(ParseJobBytes(part));
    c.inputName = NameOrDefault(col[7], c.inputName);
    c.outputName = NameOrDefault(col[8], c.outputName);
    c.oldOutput = BytesOrNone(col[9]);
    if (col[10] == "data") c.startInData = true;
    else if (col[10] != "-") Fail("start_in must be - or data: " + col[10]);
    c.startIni = BytesOrNone(col[11]);
    if (col.size() > 12) c.appFolder = NameOrDefault(col[12], "");
    if (col.size() > 13 && col[13] != "-") {
        if (col[13] != "windows" && col[13] != "posix") Fail("systems must be -, windows or posix: " + col[13]);
        c.systems = col[13];
    }
    return c;
}

}  // namespace

Text ParseJobBytes(const std::string& f) {
    Text t;
    std::string run;
    auto flush = [&] {
        // Text::Bytes takes the run as it is, so an escaped "\x40IN\x40" stays the four bytes
        // "@IN@" and does not turn into a place.
        t += Text::Bytes(run);
        run.clear();
    };
    for (std::size_t i = 0; i < f.size();) {
        const char ch = f[i++];
        if (ch == '@') {
            // The literal bytes so far must be stored before the token's pieces to keep the order
            // of the field.
            flush();
            t += Token(f, i);
            continue;
        }
        // Without the cast, bytes from 0x80 up would be negative where char is signed, and UTF-8
        // text would be refused here.
        if (static_cast<unsigned char>(ch) < 0x20) Fail("raw control byte in a field; use an escape");
        if (ch != '\\') {
            run += ch;
            continue;
        }
        if (i >= f.size()) Fail("a lone backslash ends the field");
        switch (const char e = f[i++]) {
        case 'r': run += '\r'; break;
        case 'n': run += '\n'; break;
        case 't': run += '\t'; break;
        // Takes a single digit: "\012" is a zero byte followed by "12".
        case '0': run += '\0'; break;
        case '\\': run += '\\'; break;
        case 'x': {
            // A position beyond the field counts as a bad digit, so a field ending in "\x4" fails
            // without reading past its end. For \x41 the value is 4 * 16 + 1 = 65, an 'A'.
            const int hi = i < f.size() ? HexDigit(f[i]) : -1;
            const int lo = i + 1 < f.size() ? HexDigit(f[i + 1]) : -1;
            if (hi < 0 || lo < 0) Fail("\\x takes exactly two hex digits");
            run += static_cast<char>(hi * 16 + lo);
            i += 2;
            break;
        }
        default: Fail(std::string("unknown escape \\") + e);
        }
    }
    flush();
    return t;
}

std::vector<JobRow> ReadJobTable(const std::filesystem::path& file) {
    if (!std::filesystem::is_regular_file(file)) Fail("no table at " + file.string());
    std::istringstream in(ReadBytes(file));
    std::vector<JobRow> rows;
    std::set<std::string> names;
    int lineNo = 0;
    for (std::string line; std::getline(in, line);) {
        // Counted before comments and empty lines are skipped, so the number matches the line in
        // the file.
        ++lineNo;
        if (line.empty() || line[0] == '#') continue;
        const std::string where = file.string() + ":" + std::to_string(lineNo) + ": ";
        const std::vector<std::string> cols = Split(line, '\t');
        if (cols.size() < kLeastColumns || cols.size() > kColumns)
            Fail(where + "expected " + std::to_string(kLeastColumns) + " to " +
                 std::to_string(kColumns) + " tab-separated columns, found " +
                 std::to_string(cols.size()));
        try {
            rows.push_back({ParseRow(cols), lineNo});
        } catch (const std::runtime_error& e) {
            Fail(where + e.what());
        }
        // Stands outside the try block and so adds the position itself.
        if (!names.insert(rows.back().c.name).second) Fail(where + "repeated name " + rows.back().c.name);
    }
    return rows;
}

}  // namespace support
