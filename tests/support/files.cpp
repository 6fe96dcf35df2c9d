/*
 * Gives tests byte-exact file contents, folder listings and readable mismatch reports. Files are
 * opened in binary mode, so line ends come through unchanged. Listings are sorted sets, so the
 * order in which the system returns entries does not affect a comparison. A byte comparison finds
 * the first difference and then prints an escaped window of both sides around it.
 */
#include "support/files.h"

#include <cstdio>
#include <fstream>
#include <ios>
#include <iterator>

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace fs = std::filesystem;

namespace support {

std::string ReadBytes(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

void WriteBytes(const fs::path& p, std::string_view bytes) {
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    f.close();
    // Checked after the close because buffered bytes may fail only when flushed; a failed open
    // leaves the stream bad too.
    ASSERT_TRUE(f.good()) << "cannot write " << p;
}

void MakeFolder(const fs::path& path) {
    fs::path named = fs::absolute(path);
#ifdef _WIN32
    // Windows takes a path with this prefix literally, so it must already be absolute and use
    // backslashes.
    named = fs::path(LR"(\\?\)" + named.make_preferred().native());
#endif
    std::error_code ec;
    fs::create_directory(named, ec);
    ASSERT_FALSE(ec) << "cannot make " << path << ": " << ec.message();
}

bool MakeFifo(const fs::path& path) {
#ifdef _WIN32
    (void)path;
    return false;
#else
    return ::mkfifo(path.c_str(), 0666) == 0;
#endif
}

// Binary search, assuming that if a length fits, all shorter ones do. With a limit of 255 it ends
// at lo 255, hi 256. The probes truncate and remove what they open, so `dir` must not hold files
// named only with the letter n.
std::size_t LongestNameIn(const fs::path& dir) {
    auto fits = [&](std::size_t n) {
        fs::path p = fs::absolute(dir) / std::string(n, 'n');
#ifdef _WIN32
        p = fs::path(LR"(\\?\)" + p.make_preferred().native());  // past MAX_PATH
#endif
        std::ofstream f(p, std::ios::binary);
        const bool made = f.is_open();
        // Closed before the removal, since Windows may refuse to delete an open file.
        f.close();
        std::error_code ec;
        if (made) fs::remove(p, ec);
        return made;
    };
    constexpr std::size_t kNone = 4097;
    std::size_t lo = 0, hi = kNone;  // lo fits, hi does not
    while (hi - lo > 1) {
        const std::size_t mid = lo + (hi - lo) / 2;
        (fits(mid) ? lo : hi) = mid;
    }
    return hi == kNone ? 0 : lo;
}

std::set<std::string> Listing(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
    return names;
}

std::set<std::string> ListingTree(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
        std::string rel = fs::relative(e.path(), dir).generic_string();
        // is_directory follows links, so the second test keeps the slash off a link to a folder.
        if (e.is_directory() && !e.is_symlink()) rel += '/';
        names.insert(rel);
    }
    return names;
}

std::string Joined(const std::set<std::string>& names) {
    std::string s;
    for (const auto& n : names) s += (s.empty() ? "" : ", ") + n;
    return "{" + s + "}";
}

std::string Shown(std::string_view s, std::size_t from, std::size_t len) {
    std::string out;
    for (std::size_t i = from; i < s.size() && i < from + len; ++i) {
        // Unsigned, or bytes from 0x80 up could be negative and print sign-extended.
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

::testing::AssertionResult SameBytes(std::string_view actual, std::string_view expected) {
    if (actual == expected) return ::testing::AssertionSuccess();
    std::size_t at = 0;
    while (at < actual.size() && at < expected.size() && actual[at] == expected[at]) ++at;
    // A difference at byte 100 shows bytes 84 to 123; below 16 the subtraction would wrap.
    const std::size_t from = at > 16 ? at - 16 : 0;
    return ::testing::AssertionFailure()
           << "sizes " << actual.size() << " (actual) vs " << expected.size()
           << " (expected); first difference at byte " << at << "\n  actual:   "
           << Shown(actual, from) << "\n  expected: " << Shown(expected, from);
}

CwdGuard::CwdGuard(const fs::path& dir) : old_(fs::current_path()) { fs::current_path(dir); }
CwdGuard::~CwdGuard() {
    // The error code keeps a failed return from throwing out of the destructor, which would end
    // the program.
    std::error_code ec;
    fs::current_path(old_, ec);
}

}  // namespace support
