// The per-user SQLite store beyond the contract's rules (those are the
// conformance suite's, tests/contract): what only this store does.
#include <gtest/gtest.h>

#include "Registry.h"
#include "reg_test_util.h"

using namespace regsvc;

namespace {

::testing::Environment* const kFreshStore =
    ::testing::AddGlobalTestEnvironment(new regtest::FreshStoreEnvironment);

const std::string kBase = "Software\\QuillobStoreTest";

// The store matches the core's folded names exactly, so letters beyond
// ASCII, which the core does not fold, make keys of their own. (Windows'
// registry folds them itself: there they are one key.)
TEST(RegStore, LettersBeyondAsciiAreKeysOfTheirOwn) {
    regtest::RemoveKey(kBase);
    for (const char* name : {"\xC4", "\xE4", "\xC4"}) {
        Key k = 0;
        ASSERT_EQ(registry::CreateKey(HKCU, kBase + "\\" + name, kKeyAllAccess, &k), Status::Ok);
        CloseKey(k);
    }
    Key base = 0;
    ASSERT_EQ(registry::OpenKey(HKCU, kBase, kKeyRead, &base), Status::Ok);
    std::vector<std::string> names;
    ASSERT_EQ(EnumSubKeys(base, &names), Status::Ok);
    CloseKey(base);
    EXPECT_EQ(names, (std::vector<std::string>{"\xC4", "\xE4"}));
    regtest::RemoveKey(kBase);
}

}  // namespace
