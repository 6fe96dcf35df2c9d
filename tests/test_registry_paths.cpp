// The registry's one key-path grammar: how a path splits into names, which
// paths are refused, and how names fold for matching. The store backends
// only ever see its result.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Registry.h"
#include "dbcs_test_util.h"

namespace {

using Names = std::vector<std::string>;

// One path and what SplitKeyPath must make of it. The names are compared only when ok is true, so
// refused rows leave them at their default.
struct PathRow {
    const char* name;
    std::string path;
    bool ok;
    Names names = {};
};

// The rows sit on both sides of each limit: 255 characters pass and 256 fail. One trailing
// backslash is dropped, so "b\" gives just b, but a second one would leave an empty name and is
// refused.
const PathRow kPaths[] = {
    {"empty names the parent", "", true, {}},
    {"one name", "a", true, {"a"}},
    {"nested", "Software\\A\\b", true, {"Software", "A", "b"}},
    {"one trailing backslash", "b\\", true, {"b"}},
    {"longest name", std::string(255, 'n'), true, {std::string(255, 'n')}},
    {"spaces and dots are names", " \\.\\..", true, {" ", ".", ".."}},
    {"name too long", std::string(256, 'n'), false},
    {"two trailing backslashes", "f\\\\", false},
    {"empty name inside", "g\\\\h", false},
    {"leading backslash", "\\i", false},
    {"lone backslash", "\\", false},
    {"a long name after good ones", "a\\" + std::string(256, 'n'), false},
};

Names Texts(const std::vector<regsvc::Name>& names) {
    Names out;
    for (const regsvc::Name& n : names) out.push_back(n.text);
    return out;
}

TEST(RegistryPaths, SplitIntoNamesOrRefuse) {
    for (const PathRow& r : kPaths) {
        SCOPED_TRACE(r.name);
        // The list starts with an entry so that a split which appended would show: "a" would then
        // give stale and a. The empty path must leave the list empty.
        std::vector<regsvc::Name> names{{"stale", "stale"}};
        EXPECT_EQ(SplitKeyPath(r.path, &names), r.ok);
        if (r.ok) {
            EXPECT_EQ(Texts(names), r.names);
        }
    }
}

TEST(RegistryPaths, NamesFoldAsciiLettersOnly) {
    struct Row {
        const char* name;
        std::string text, folded;
    } rows[] = {
        {"mixed case", "StringsOps", "stringsops"},
        {"braces and digits stay", "{4056D9DB-B121}", "{4056d9db-b121}"},
        {"letters beyond ASCII stay", "\xC4\xE4", "\xC4\xE4"},
        {"empty, the unnamed value", "", ""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const regsvc::Name n = RegName(r.text);
        EXPECT_EQ(n.text, r.text);
        EXPECT_EQ(n.folded, r.folded);
    }
}

// A backslash can be the second byte of a double-byte character: it then
// separates nothing, and a name's length counts characters.
TEST(RegistryPaths, DoubleByteCharactersAreWhole) {
    // The guard must stand before any split. Under this code page 0x95 is a lead byte, so the 0x5c
    // after it belongs to the same character.
    dbcstest::LeadBytesGuard cp932(dbcstest::Cp932());
    // This is 510 bytes but 255 characters, so a limit counted in bytes would refuse it. The last
    // row adds one x to reach 256.
    std::string longest;
    for (int i = 0; i < 255; ++i) longest += "\x95\x5c";
    const PathRow rows[] = {
        {"second byte is no separator", "\x95\x5c", true, {"\x95\x5c"}},
        {"and no trailing backslash", "\x95\x5c\\", true, {"\x95\x5c"}},
        {"two names", "a\\\x95\x5c\\b", true, {"a", "\x95\x5c", "b"}},
        {"255 double-byte characters", longest, true, {longest}},
        {"256 are too many", longest + "x", false},
    };
    for (const PathRow& r : rows) {
        SCOPED_TRACE(r.name);
        std::vector<regsvc::Name> names;
        EXPECT_EQ(SplitKeyPath(r.path, &names), r.ok);
        if (r.ok) {
            EXPECT_EQ(Texts(names), r.names);
        }
    }
}

// A refused path never reaches the store.
TEST(RegistryPaths, BadPathIsBadKeyBeforeAnyStore) {
    // A nonzero start shows that the refused open itself sets the key to 0.
    regsvc::Key k = 12345;
    EXPECT_EQ(registry::OpenKey(regsvc::HKCU, "a\\\\b", regsvc::kKeyRead, &k),
              regsvc::Status::BadKey);
    EXPECT_EQ(k, 0u);
    EXPECT_EQ(registry::CreateKey(regsvc::HKCU, "\\", regsvc::kKeyRead, &k), regsvc::Status::BadKey);
    // SplitKeyPath accepts the empty path as the parent, which here is the whole of HKCU, so
    // deletion has to refuse it separately.
    EXPECT_EQ(registry::DeleteKeyTree(regsvc::HKCU, ""), regsvc::Status::BadKey);
}

}  // namespace
