// A fresh folder per test, removed afterwards whatever the test did to the
// modes inside it. Portable: nothing here needs an OS header.
//
//   support::ScratchDir s("quillob-bb");     // e.g. /tmp/quillob-bb.k3X9qa, canonical
//   WriteBytes(s.path() / "in.txt", "x");
//
//   class IniTest : public support::ScratchTest {
//     protected: IniTest() : ScratchTest("quillob-ini") {}
//   };                                       // dir_ and Path("a.ini") inside each test
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

namespace support {

class ScratchDir {
public:
    // A new folder, private to the user, under the system's temporary folder,
    // by its canonical name (the programs under test report paths as the
    // kernel sees them). `prefix` tells whose it is when one is left behind.
    // Throws std::runtime_error when none can be made.
    explicit ScratchDir(const std::string& prefix = "quillob-test");
    // Removes everything below, first giving the owner back the rights a
    // test took away so that nothing stays behind.
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::filesystem::path& rel) const { return path_ / rel; }

private:
    std::filesystem::path path_;
};

// The system's own path delimiter: '\\' on Windows, '/' elsewhere.
inline constexpr char kDelimiter = static_cast<char>(std::filesystem::path::preferred_separator);

// `rel` with each '/' spelled as the system's delimiter, so one row names
// the same file everywhere as the system itself would spell it:
//   Native("sub/x.txt") == "sub\\x.txt" on Windows, "sub/x.txt" elsewhere
std::string Native(std::string rel);

// A fixture with a ScratchDir per test: `dir_` is its name, Path(name) a file
// in it, spelled as the system spells it (Path("sub/x") is "dir\\sub\\x" on
// Windows), so the names that errors report compare equal.
class ScratchTest : public ::testing::Test {
protected:
    explicit ScratchTest(std::string prefix) : prefix_(std::move(prefix)) {}

    void SetUp() override;
    void TearDown() override;
    std::string Path(const std::string& name) const { return dir_ + kDelimiter + Native(name); }

    std::string dir_;

private:
    std::string prefix_;
    std::optional<ScratchDir> scratch_;
};

}  // namespace support
