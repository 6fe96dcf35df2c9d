// The per-user registry store: names, bytes, rights and handles.
#include <gtest/gtest.h>

#include <algorithm>

#include "Registry.h"
#include "reg_test_util.h"

using namespace regsvc;
using registry::CreateKey;
using registry::OpenKey;
using registry::DeleteKeyTree;
using registry::QueryValue;
using registry::SetValue;
using registry::DeleteValue;

using regtest::KeyExists;
using regtest::StoredValue;

namespace {

::testing::Environment* const kFreshStore =
    ::testing::AddGlobalTestEnvironment(new regtest::FreshStoreEnvironment);

// Two levels below HKCU. The depth test adds 510 levels to this path to reach 512, so another
// number of components here breaks its arithmetic. Apart from one value that
// TheRootOpensLikeAnyKey sets in the root and removes again, the tests write below this key.
const std::string kBase = "Software\\QuillobStoreTest";

// Opens `path` below HKCU or fails the test.
Key Open(const std::string& path, std::uint32_t access = kKeyAllAccess) {
    Key k = 0;
    // A fatal ASSERT needs a function that returns void, so a failure is recorded here and the
    // caller goes on with whatever handle came back. The caller closes the handle.
    EXPECT_EQ(CreateKey(HKCU, path, access, &k), Status::Ok) << path;
    return k;
}

class RegStore : public ::testing::Test {
protected:
    // Clearing before each test, not after, gives a fresh start even when an earlier test stopped
    // halfway. The test on key names depends on it: its first CreateKey must report a new key.
    void SetUp() override { regtest::RemoveKey(kBase); }
};

TEST_F(RegStore, KeyNamesIgnoreAsciiCaseAndKeepTheirOwn) {
    bool created = false;
    Key k = 0;
    ASSERT_EQ(CreateKey(HKCU, kBase + "\\MixedCase", kKeyAllAccess, &k, &created), Status::Ok);
    EXPECT_TRUE(created);
    CloseKey(k);

    // `created` still holds true from the first call, so the false expected below shows that this
    // call wrote it. All three components differ in case from the stored ones, not just the last.
    ASSERT_EQ(CreateKey(HKCU, "SOFTWARE\\quillobstoretest\\MIXEDCASE", kKeyAllAccess, &k,
                        &created),
              Status::Ok);
    EXPECT_FALSE(created);
    CloseKey(k);
    ASSERT_EQ(OpenKey(HKCU, "software\\QUILLOBSTORETEST\\mixedcase", kKeyRead, &k), Status::Ok);
    CloseKey(k);

    // Letters beyond ASCII are not folded: these are two keys.
    Key a = Open(kBase + "\\\xC4"), b = Open(kBase + "\\\xE4");
    CloseKey(a);
    CloseKey(b);

    Key base = Open(kBase, kKeyRead);
    std::vector<std::string> names;
    ASSERT_EQ(EnumSubKeys(base, &names), Status::Ok);
    CloseKey(base);
    // The whole list is compared, so spelling, order and count all matter. The order is that of
    // creation and also that of the first bytes (0x4D, 0xC4, 0xE4), so this check does not tell
    // those two rules apart.
    EXPECT_EQ(names, (std::vector<std::string>{"MixedCase", "\xC4", "\xE4"}));
}

TEST_F(RegStore, ValueNamesIgnoreAsciiCaseAndKeepTheirOwn) {
    Key k = Open(kBase);
    // The length is passed because the text holds a NUL: without it the string would stop there
    // and be one byte, not two.
    ASSERT_EQ(SetValue(k, "First", kRegSz, std::string("1\0", 2)), Status::Ok);
    ASSERT_EQ(SetValue(k, "Second", kRegSz, std::string("2\0", 2)), Status::Ok);
    // Rewriting under another spelling keeps the first spelling and place.
    ASSERT_EQ(SetValue(k, "FIRST", kRegDword, std::string("\x07\0\0\0", 4)), Status::Ok);

    std::vector<ValueInfo> values;
    ASSERT_EQ(EnumValues(k, &values), Status::Ok);
    ASSERT_EQ(values.size(), 2u);
    EXPECT_EQ(values[0].name, "First");
    EXPECT_EQ(values[0].type, kRegDword);
    EXPECT_EQ(values[0].data, std::string("\x07\0\0\0", 4));
    EXPECT_EQ(values[1].name, "Second");

    std::uint32_t type = 0, size = 0;
    // Without a data pointer the call still reports type and size; the size is that of the
    // rewritten dword, not of the two-byte string before it.
    EXPECT_EQ(QueryValue(k, "fIrSt", &type, &size), Status::Ok);
    EXPECT_EQ(size, 4u);
    EXPECT_EQ(DeleteValue(k, "SECOND"), Status::Ok);
    EXPECT_EQ(QueryValue(k, "second", &type, &size), Status::NotFound);
    // A value that is already gone gives NotFound here as it does for the query, so deleting twice
    // is not Ok twice.
    EXPECT_EQ(DeleteValue(k, "second"), Status::NotFound);
    CloseKey(k);
}

TEST_F(RegStore, ValueBytesComeBackExactly) {
    std::string all;
    for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
    // Each row's label is also its value name, so all rows sit side by side in one key, and the
    // empty label is the default value. The row with 0x12345 shows that a type code without a
    // constant of its own is stored as given.
    struct Case {
        const char* name;
        std::uint32_t type;
        std::string data;
    } cases[] = {
        {"string with its NUL", kRegSz, std::string("abc\0", 4)},
        {"no data", kRegBinary, ""},
        {"no data, string type", kRegSz, ""},
        {"every byte", kRegBinary, all},
        {"embedded NULs", kRegMultiSz, std::string("a\0\0b\0\0", 6)},
        {"dword", kRegDword, std::string("\xff\0\0\x80", 4)},
        {"unknown type code", 0x12345, "x"},
        {"", kRegSz, std::string("default\0", 8)},
    };
    Key k = Open(kBase);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(SetValue(k, c.name, c.type, c.data), Status::Ok);
        // The outputs start with wrong contents so that the rows without data prove something:
        // size has to change from 99 to 0 and data from "junk" to empty.
        std::uint32_t type = 0, size = 99;
        std::string data = "junk";
        ASSERT_EQ(QueryValue(k, c.name, &type, &size, &data), Status::Ok);
        EXPECT_EQ(type, c.type);
        EXPECT_EQ(size, c.data.size());
        EXPECT_EQ(data, c.data);
    }
    CloseKey(k);
}

TEST_F(RegStore, HandlesAllowOnlyTheirRights) {
    regtest::Put(kBase, "v", kRegSz, std::string("x\0", 2));
    Key sub = Open(kBase + "\\Existing");
    CloseKey(sub);
    // What each operation returns on a handle opened with `access`. The last column is Ok in every
    // row, even for "set only": CreateKey on a sub-key that exists just opens it and needs no
    // right to create.
    struct Case {
        const char* name;
        std::uint32_t access;
        Status query, set, enumKeys, createNew, openExisting;
    } cases[] = {
        {"all", kKeyAllAccess, Status::Ok, Status::Ok, Status::Ok, Status::Ok, Status::Ok},
        {"read", kKeyRead, Status::Ok, Status::AccessDenied, Status::Ok, Status::AccessDenied, Status::Ok},
        {"query only", kKeyQueryValue, Status::Ok, Status::AccessDenied, Status::AccessDenied, Status::AccessDenied, Status::Ok},
        {"set only", kKeySetValue, Status::AccessDenied, Status::Ok, Status::AccessDenied, Status::AccessDenied, Status::Ok},
        {"create only", kKeyCreateSubKey, Status::AccessDenied, Status::AccessDenied, Status::AccessDenied, Status::Ok, Status::Ok},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Key k = 0;
        ASSERT_EQ(OpenKey(HKCU, kBase, c.access, &k), Status::Ok);
        std::uint32_t type = 0, size = 0;
        std::vector<ValueInfo> values;
        std::vector<std::string> names;
        EXPECT_EQ(QueryValue(k, "v", &type, &size), c.query);
        EXPECT_EQ(EnumValues(k, &values), c.query);
        EXPECT_EQ(SetValue(k, "v", kRegSz, std::string("y\0", 2)), c.set);
        // Deleting a name that does not exist tells the two answers apart without losing "v",
        // which the later rows query: with the right to set it is NotFound, without it the refusal
        // comes first.
        EXPECT_EQ(DeleteValue(k, "not there"), c.set == Status::Ok ? Status::NotFound : c.set);
        EXPECT_EQ(EnumSubKeys(k, &names), c.enumKeys);
        Key child = 0;
        // The row's label is part of the key name (Newall, Newcreate only), so a key made by one
        // row cannot turn a later row's creation into a mere opening.
        EXPECT_EQ(CreateKey(k, std::string("New") + c.name, kKeyRead, &child), c.createNew);
        if (child) CloseKey(child);
        EXPECT_EQ(CreateKey(k, "Existing", kKeyRead, &child), c.openExisting);
        if (child) CloseKey(child);
        CloseKey(k);
    }
}

TEST_F(RegStore, PathRules) {
    Key made = Open(kBase + "\\A\\B");
    CloseKey(made);
    struct Case {
        const char* name;
        std::string path;
        Status rc;
    } cases[] = {
        {"plain", "A\\B", Status::Ok},
        {"trailing backslash", "A\\B\\", Status::Ok},
        {"empty means the key itself", "", Status::Ok},
        {"missing", "A\\C", Status::NotFound},
        {"empty component", "A\\\\B", Status::BadKey},
        {"leading backslash", "\\A", Status::BadKey},
        {"two trailing backslashes", "A\\\\", Status::BadKey},
        {"name too long", std::string(256, 'n'), Status::BadKey},
    };
    Key base = Open(kBase);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A non-zero start shows that a failed OpenKey clears the handle to 0, which callers can
        // then test before closing.
        Key k = 12345;
        EXPECT_EQ(OpenKey(base, c.path, kKeyRead, &k), c.rc);
        if (c.rc == Status::Ok) {
            // Even the empty path yields a new handle of its own, above the fixed HKCU value, and
            // not the parent's number back.
            EXPECT_GT(k, HKCU);
            EXPECT_EQ(CloseKey(k), Status::Ok);
        } else {
            EXPECT_EQ(k, 0u);
        }
    }
    // A name of the longest allowed length is fine.
    Key longest = 0;
    EXPECT_EQ(CreateKey(base, std::string(255, 'n'), kKeyRead, &longest), Status::Ok);
    CloseKey(longest);
    CloseKey(base);
}

TEST_F(RegStore, TheRootOpensLikeAnyKey) {
    regtest::Put(kBase, "v", kRegSz, std::string("x\0", 2));
    struct Case {
        const char* name;
        bool create;
        std::uint32_t access;
        Status set;
    } cases[] = {
        {"opened", false, kKeyAllAccess, Status::Ok},
        {"created", true, kKeyAllAccess, Status::Ok},
        {"opened to read", false, kKeyRead, Status::AccessDenied},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Key root = 0;
        // With an empty path both calls open the root itself, and CreateKey has nothing to make.
        ASSERT_EQ(c.create ? CreateKey(HKCU, "", c.access, &root) : OpenKey(HKCU, "", c.access, &root),
                  Status::Ok);
        EXPECT_GT(root, HKCU);
        std::vector<std::string> names;
        ASSERT_EQ(EnumSubKeys(root, &names), Status::Ok);
        EXPECT_NE(std::find(names.begin(), names.end(), "Software"), names.end());
        Key sub = 0;
        EXPECT_EQ(OpenKey(root, kBase, kKeyRead, &sub), Status::Ok);
        CloseKey(sub);

        EXPECT_EQ(SetValue(root, "QuillobRootValue", kRegSz, std::string("r\0", 2)), c.set);
        if (c.set == Status::Ok) {
            std::uint32_t type = 0, size = 0;
            // Written through `root` but read through HKCU: both name the same key. The value is
            // deleted at once so that the next row and later tests find the root without it.
            EXPECT_EQ(QueryValue(HKCU, "QuillobRootValue", &type, &size), Status::Ok);
            EXPECT_EQ(DeleteValue(root, "QuillobRootValue"), Status::Ok);
        }
        // An empty path would mean the root itself. It is refused in all three rows, so for the
        // handle opened to read the answer is BadKey, not AccessDenied.
        EXPECT_EQ(DeleteKeyTree(root, ""), Status::BadKey);
        EXPECT_EQ(CloseKey(root), Status::Ok);
    }
    EXPECT_TRUE(StoredValue(kBase, "v").has_value());
}

TEST_F(RegStore, KeysGoNoDeeperThan512Levels) {
    // kBase is two levels down.
    Key deepest = Open(kBase + regtest::Levels(510));
    // The first row counts 2 levels for kBase, 1 for "b" and 510 more, which makes 513. The last
    // row names the existing key at level 512, so the limit does not stop it from being opened
    // again.
    struct Case {
        const char* name;
        Key parent;
        std::string path;
        Status rc;
        std::string untouched;  // below HKCU: must not exist afterwards
    } cases[] = {
        {"513 levels in one call", HKCU, kBase + "\\b" + regtest::Levels(510), Status::BadKey, kBase + "\\b"},
        {"one more below the deepest", deepest, "x", Status::BadKey, ""},
        {"the deepest, made again", HKCU, kBase + regtest::Levels(510), Status::Ok, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Key k = 0;
        EXPECT_EQ(CreateKey(c.parent, c.path, kKeyRead, &k), c.rc);
        if (k) CloseKey(k);
        // The path has to be measured before anything is made: a call that created level by level
        // until it hit the limit would leave "b" and the keys below it behind.
        if (!c.untouched.empty()) {
            EXPECT_FALSE(KeyExists(c.untouched));
        }
    }
    // Keys at the limit still work as any other.
    EXPECT_EQ(SetValue(deepest, "v", kRegSz, std::string("x\0", 2)), Status::Ok);
    EXPECT_TRUE(StoredValue(kBase + regtest::Levels(510), "v").has_value());
    CloseKey(deepest);
}

TEST_F(RegStore, StaleAndUnknownHandlesAreRefused) {
    Key k = Open(kBase + "\\Gone");
    Key parent = Open(kBase);
    std::uint32_t type = 0, size = 0;
    EXPECT_EQ(CloseKey(HKCU), Status::Ok);  // the root is always open
    EXPECT_EQ(QueryValue(987654, "v", &type, &size), Status::BadKey);
    EXPECT_EQ(QueryValue(0, "v", &type, &size), Status::BadKey);

    // The key is deleted under another spelling while `k` is still open on it. From here on `k` is
    // stale: it does not keep the key alive.
    ASSERT_EQ(DeleteKeyTree(parent, "gone"), Status::Ok);
    EXPECT_EQ(SetValue(k, "v", kRegSz, std::string("x\0", 2)), Status::BadKey);
    // Making the key again does not revive the old handle.
    Key again = Open(kBase + "\\Gone");
    // The handle is tied to the key that was deleted, not to its path, so a new key of the same
    // name is reached through `again` but not through `k`.
    EXPECT_EQ(SetValue(k, "v", kRegSz, std::string("x\0", 2)), Status::BadKey);
    EXPECT_EQ(SetValue(again, "v", kRegSz, std::string("x\0", 2)), Status::Ok);

    // A stale handle still has to be closed, and that succeeds once. The second close finds no
    // such handle.
    EXPECT_EQ(CloseKey(k), Status::Ok);
    EXPECT_EQ(CloseKey(k), Status::BadKey);
    EXPECT_EQ(QueryValue(k, "v", &type, &size), Status::BadKey);
    CloseKey(again);
    CloseKey(parent);
}

TEST_F(RegStore, DeleteKeyTreeTakesTheWholeBranchOnly) {
    regtest::Put(kBase + "\\Branch", "top", kRegSz, std::string("1\0", 2));
    regtest::Put(kBase + "\\Branch\\Deep\\Deeper", "low", kRegSz, std::string("2\0", 2));
    regtest::Put(kBase + "\\Sibling", "keep", kRegSz, std::string("3\0", 2));
    // The name begins with "Branch", so a delete that matched paths by prefix, without regard to
    // the component's end, would take this key too.
    regtest::Put(kBase + "\\BranchTwo", "keep", kRegSz, std::string("4\0", 2));

    Key base = Open(kBase);
    EXPECT_EQ(DeleteKeyTree(base, ""), Status::BadKey);
    EXPECT_EQ(DeleteKeyTree(base, "Nothing"), Status::NotFound);
    EXPECT_EQ(DeleteKeyTree(base, "BRANCH"), Status::Ok);
    CloseKey(base);

    EXPECT_FALSE(KeyExists(kBase + "\\Branch"));
    EXPECT_TRUE(StoredValue(kBase + "\\Sibling", "keep").has_value());
    EXPECT_TRUE(StoredValue(kBase + "\\BranchTwo", "keep").has_value());
    // Made again, the key starts empty: no value or sub-key survived.
    regtest::Put(kBase + "\\Branch", "other", kRegSz, std::string("5\0", 2));
    EXPECT_FALSE(StoredValue(kBase + "\\Branch", "top").has_value());
    // Rows of the old branch left behind could show up again under the new key; neither the old
    // value nor the old sub-key may.
    EXPECT_FALSE(KeyExists(kBase + "\\Branch\\Deep"));
}

}  // namespace
