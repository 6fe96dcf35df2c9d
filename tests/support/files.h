// Whole-file bytes, folder listings and byte comparisons for tests. Portable:
// nothing here needs an OS header.
//
//   WriteBytes(dir / "in.txt", "a\r\nb");
//   EXPECT_TRUE(SameBytes(ReadBytes(dir / "in.txt"), "a\r\nb"));
//   // on a mismatch: sizes 4 (actual) vs 5 (expected); first difference at byte 3
//   //   actual:   "a\r\nc"   expected: "a\r\nb\n"
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>

namespace support {

// The whole file; empty when it cannot be read (the caller checks existence).
std::string ReadBytes(const std::filesystem::path& p);

// Replaces the file with exactly `bytes`; a failure is a fatal failure of
// the current test (check HasFatalFailure() where it matters).
void WriteBytes(const std::filesystem::path& p, std::string_view bytes);

// Makes the folder `path` (its parent exists; an existing one is fine),
// however long the whole path: Windows' own calls refuse one past 260
// characters unless it is spelled "\\?\...". A failure is a fatal failure
// of the current test.
void MakeFolder(const std::filesystem::path& path);

// Makes a FIFO named `path`; false where the system has none in its
// folders (Windows) or it cannot be made.
bool MakeFifo(const std::filesystem::path& path);

// The length of the longest name that the folder `dir` takes, in bytes of
// the letter n, found by making (and removing) files there; 0 when even
// 4096 fit.
std::size_t LongestNameIn(const std::filesystem::path& dir);

// The names directly in `dir`.
std::set<std::string> Listing(const std::filesystem::path& dir);

// Every entry below `dir`, relative with '/' between parts, folders marked
// with a trailing '/': {"a/", "a/b.txt", "c.txt"}.
std::set<std::string> ListingTree(const std::filesystem::path& dir);

// "{a, b/, c}": a listing in one line, for comparisons with readable failures.
std::string Joined(const std::set<std::string>& names);

// Up to `len` bytes from `from`, quoted, with \r \n \t \\ and \xNN for
// anything not printable; "..." when more follows.
std::string Shown(std::string_view s, std::size_t from = 0, std::size_t len = 40);

// Equal bytes, or a failure naming both sizes and the first differing byte
// with a little context around it. gtest's own line diff is far too slow for
// the megabyte texts some tests compare.
::testing::AssertionResult SameBytes(std::string_view actual, std::string_view expected);

// Makes `dir` the current directory for one scope.
class CwdGuard {
public:
    explicit CwdGuard(const std::filesystem::path& dir);
    ~CwdGuard();
    CwdGuard(const CwdGuard&) = delete;
    CwdGuard& operator=(const CwdGuard&) = delete;

private:
    std::filesystem::path old_;
};

}  // namespace support
