// The registry store of backend/RegistryStore.h, as a backend must keep it:
// keys and values below a test key of the current user, by names the core
// has already split and folded.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "backend/Files.h"
#include "backend/RegistryStore.h"
#include "contract_util.h"
#include "support/scratch.h"

using namespace std::string_literals;
using regsvc::Status;

namespace {

// The core's folding, done here by hand: ASCII letters in lower case.
regsvc::Name N(const std::string& text) {
    std::string folded = text;
    for (char& c : folded)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    return {text, folded};
}
std::vector<regsvc::Name> P(std::initializer_list<std::string> names) {
    std::vector<regsvc::Name> path;
    for (const std::string& n : names) path.push_back(N(n));
    return path;
}

const std::vector<regsvc::Name> kTop = P({"Software", "Quillob Contract Tests"});

// This program, run again with this variable naming a value, sets that
// value in the test key's "Store" and ends: another process of the user.
constexpr const char* kSetValueVar = "QUILLOB_CONTRACT_SET_VALUE";

void SetValueAndEnd(const std::string& value) {
    std::vector<regsvc::Name> path = kTop;
    path.push_back(N("Store"));
    regsvc::Key k = 0;
    const bool done = regsvc::OpenKey(regsvc::HKCU, path, regsvc::kKeySetValue, &k) == Status::Ok &&
                      regsvc::SetValue(k, N(value), regsvc::kRegSz, "kept\0"s) == Status::Ok &&
                      regsvc::CloseKey(k) == Status::Ok;
    std::_Exit(done ? 0 : 1);
}

// A store of its own where the store is a file of the user's (POSIX): no
// test sees the real user's keys there. Windows keeps its one registry. A
// child run for another process takes its parent's.
class PrivateStore : public ::testing::Environment {
public:
    void SetUp() override {
        if (const char* value = std::getenv(kSetValueVar)) SetValueAndEnd(value);
        dir_.emplace("quillob-contract-store");
        contract::SetVariable("HOME", (dir_->path() / "home").string());
        contract::SetVariable("XDG_CONFIG_HOME", (dir_->path() / "config").string());
    }
    void TearDown() override { dir_.reset(); }

private:
    std::optional<support::ScratchDir> dir_;
};
::testing::Environment* const kStore = ::testing::AddGlobalTestEnvironment(new PrivateStore);

class StoreContract : public ::testing::Test {
protected:
    void SetUp() override {
        regsvc::DeleteKeyTree(regsvc::HKCU, kTop);
        std::vector<regsvc::Name> path = kTop;
        path.push_back(N("Store"));
        ASSERT_EQ(regsvc::CreateKey(regsvc::HKCU, path, regsvc::kKeyAllAccess, &root_), Status::Ok);
    }
    void TearDown() override {
        sys::OnFlush = nullptr;
        for (regsvc::Key k : keys_) regsvc::CloseKey(k);
        regsvc::CloseKey(root_);
        EXPECT_EQ(regsvc::DeleteKeyTree(regsvc::HKCU, kTop), Status::Ok);
    }
    // A handle to `path` below the test key, closed with the test.
    regsvc::Key Open(std::initializer_list<std::string> path, std::uint32_t access) {
        regsvc::Key k = 0;
        EXPECT_EQ(regsvc::OpenKey(root_, P(path), access, &k), Status::Ok);
        keys_.push_back(k);
        return k;
    }

    regsvc::Key root_ = 0;
    std::vector<regsvc::Key> keys_;
};

TEST_F(StoreContract, EveryTypeRoundTrips) {
    struct Row {
        const char* name;
        std::uint32_t type;
        std::string data;
    } rows[] = {
        {"string", regsvc::kRegSz, "C:\\Data\\in.txt\0"s},
        {"code page bytes", regsvc::kRegSz, "\xe9t\xe9\0"s},
        {"empty string", regsvc::kRegSz, "\0"s},
        {"expandable", regsvc::kRegExpandSz, "%TEMP%\\x\0"s},
        {"multi string", regsvc::kRegMultiSz, "a\0b\0\0"s},
        {"dword", regsvc::kRegDword, "\xa0\x86\x01\x00"s},
        {"qword", regsvc::kRegQword, "\x01\x02\x03\x04\x05\x06\x07\x08"s},
        {"binary with NULs", regsvc::kRegBinary, "\0\xff\0\x01"s},
        {"empty binary", regsvc::kRegBinary, ""},
        {"none", regsvc::kRegNone, ""},
        {"large binary", regsvc::kRegBinary, std::string(100000, '\x5a')},
        {"every byte value", regsvc::kRegBinary, [] {
             std::string all;
             for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
             return all;
         }()},
        {"string type without data", regsvc::kRegSz, ""},
        {"multi string of empty strings", regsvc::kRegMultiSz, "a\0\0b\0\0"s},
        {"dword with the top bit", regsvc::kRegDword, "\xff\0\0\x80"s},
        {"a type code of no name", 0x12345, "x"},
        {"", regsvc::kRegSz, "the unnamed value\0"s},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        ASSERT_EQ(regsvc::SetValue(root_, N(r.name), r.type, r.data), Status::Ok);
        // Whatever the outputs held before is replaced.
        std::uint32_t type = 99, size = 99;
        std::string data = "junk";
        ASSERT_EQ(regsvc::QueryValue(root_, N(r.name), &type, &size, &data), Status::Ok);
        EXPECT_EQ(type, r.type);
        EXPECT_EQ(size, r.data.size());
        EXPECT_TRUE(data == r.data);
        size = 0;
        EXPECT_EQ(regsvc::QueryValue(root_, N(r.name), &type, &size), Status::Ok);
        EXPECT_EQ(size, r.data.size());
    }
    std::vector<regsvc::ValueInfo> values;
    ASSERT_EQ(regsvc::EnumValues(root_, &values), Status::Ok);
    ASSERT_EQ(values.size(), std::size(rows));
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        auto it = std::find_if(values.begin(), values.end(),
                               [&](const regsvc::ValueInfo& v) { return v.name == r.name; });
        ASSERT_NE(it, values.end());
        EXPECT_EQ(it->type, r.type);
        EXPECT_TRUE(it->data == r.data);
    }
}

// QueryValue writes only the outputs asked for: any of type, size and data
// may be null, and a value's existence is a call with none.
TEST_F(StoreContract, QueryValueWritesTheOutputsAskedForOnly) {
    ASSERT_EQ(regsvc::SetValue(root_, N("v"), regsvc::kRegBinary, "\1\2\3"s), Status::Ok);
    for (int asked = 0; asked < 8; ++asked) {
        SCOPED_TRACE(asked);
        const bool wantType = asked & 1, wantSize = asked & 2, wantData = asked & 4;
        std::uint32_t type = 99, size = 99;
        std::string data = "junk";
        EXPECT_EQ(regsvc::QueryValue(root_, N("v"), wantType ? &type : nullptr, wantSize ? &size : nullptr,
                                     wantData ? &data : nullptr),
                  Status::Ok);
        EXPECT_EQ(type, wantType ? regsvc::kRegBinary : 99u);
        EXPECT_EQ(size, wantSize ? 3u : 99u);
        EXPECT_EQ(data, wantData ? "\1\2\3"s : "junk"s);
        EXPECT_EQ(regsvc::QueryValue(root_, N("none"), wantType ? &type : nullptr,
                                     wantSize ? &size : nullptr, wantData ? &data : nullptr),
                  Status::NotFound);
    }
}

// What one process sets is there for the next, once it has ended.
TEST_F(StoreContract, ValuesOutliveTheProcessThatSetThem) {
    ASSERT_TRUE(contract::RunThisProgramWith(kSetValueVar, "Set Elsewhere")) << "the other process failed";
    std::uint32_t type = 0;
    std::string data;
    EXPECT_EQ(regsvc::QueryValue(root_, N("set elsewhere"), &type, nullptr, &data), Status::Ok);
    EXPECT_EQ(type, regsvc::kRegSz);
    EXPECT_EQ(data, "kept\0"s);
    std::vector<regsvc::ValueInfo> values;
    ASSERT_EQ(regsvc::EnumValues(root_, &values), Status::Ok);
    ASSERT_EQ(values.size(), 1u);
    EXPECT_EQ(values[0].name, "Set Elsewhere");
}

TEST_F(StoreContract, NamesMatchByTheirFoldAndKeepTheirOwn) {
    regsvc::Key k = 0;
    bool created = false;
    ASSERT_EQ(regsvc::CreateKey(root_, P({"Mixed"}), regsvc::kKeyAllAccess, &k, &created),
              Status::Ok);
    EXPECT_TRUE(created);
    regsvc::CloseKey(k);
    ASSERT_EQ(regsvc::CreateKey(root_, P({"mIXED"}), regsvc::kKeyAllAccess, &k, &created),
              Status::Ok);
    EXPECT_FALSE(created);
    ASSERT_EQ(regsvc::SetValue(k, N("FilePath"), regsvc::kRegSz, "x\0"s), Status::Ok);
    ASSERT_EQ(regsvc::SetValue(k, N("FILEPATH"), regsvc::kRegSz, "y\0"s), Status::Ok);
    std::string data;
    EXPECT_EQ(regsvc::QueryValue(k, N("filepath"), nullptr, nullptr, &data), Status::Ok);
    EXPECT_EQ(data, "y\0"s);
    std::vector<regsvc::ValueInfo> values;
    ASSERT_EQ(regsvc::EnumValues(k, &values), Status::Ok);
    ASSERT_EQ(values.size(), 1u);
    EXPECT_EQ(values[0].name, "FilePath");
    regsvc::CloseKey(k);

    std::vector<std::string> names;
    ASSERT_EQ(regsvc::EnumSubKeys(root_, &names), Status::Ok);
    EXPECT_EQ(names, std::vector<std::string>{"Mixed"});

    // A whole path from the hive root in other letter cases.
    ASSERT_EQ(regsvc::OpenKey(regsvc::HKCU, P({"SOFTWARE", "quillob CONTRACT tests", "store", "MIXED"}),
                              regsvc::kKeyRead, &k),
              Status::Ok);
    regsvc::CloseKey(k);
}

// A value set again under another spelling keeps its first spelling and its
// place, and takes the new type and data; it is deleted by any spelling.
TEST_F(StoreContract, ValuesSetAgainKeepTheirFirstName) {
    ASSERT_EQ(regsvc::SetValue(root_, N("First"), regsvc::kRegSz, "1\0"s), Status::Ok);
    ASSERT_EQ(regsvc::SetValue(root_, N("Second"), regsvc::kRegSz, "2\0"s), Status::Ok);
    ASSERT_EQ(regsvc::SetValue(root_, N("FIRST"), regsvc::kRegDword, "\x07\0\0\0"s), Status::Ok);

    std::vector<regsvc::ValueInfo> values;
    ASSERT_EQ(regsvc::EnumValues(root_, &values), Status::Ok);
    ASSERT_EQ(values.size(), 2u);
    EXPECT_EQ(values[0].name, "First");
    EXPECT_EQ(values[0].type, regsvc::kRegDword);
    EXPECT_EQ(values[0].data, "\x07\0\0\0"s);
    EXPECT_EQ(values[1].name, "Second");

    std::uint32_t type = 0, size = 0;
    EXPECT_EQ(regsvc::QueryValue(root_, N("fIrSt"), &type, &size), Status::Ok);
    EXPECT_EQ(type, regsvc::kRegDword);
    EXPECT_EQ(size, 4u);
    EXPECT_EQ(regsvc::DeleteValue(root_, N("SECOND")), Status::Ok);
    EXPECT_EQ(regsvc::QueryValue(root_, N("second"), &type, &size), Status::NotFound);
    EXPECT_EQ(regsvc::DeleteValue(root_, N("second")), Status::NotFound);
}

TEST_F(StoreContract, PathsOfSeveralNamesAndThePathOfNone) {
    regsvc::Key k = 0;
    ASSERT_EQ(regsvc::CreateKey(root_, P({"a", "b", "c"}), regsvc::kKeyAllAccess, &k), Status::Ok);
    regsvc::CloseKey(k);
    EXPECT_EQ(regsvc::OpenKey(root_, P({"A", "B", "C"}), regsvc::kKeyRead, &k), Status::Ok);
    regsvc::CloseKey(k);
    k = 12345;
    EXPECT_EQ(regsvc::OpenKey(root_, P({"a", "x"}), regsvc::kKeyRead, &k), Status::NotFound);
    EXPECT_EQ(k, 0u) << "a failure sets the result to no key";
    // No names: the parent itself, as a handle of its own.
    ASSERT_EQ(regsvc::OpenKey(root_, {}, regsvc::kKeyRead, &k), Status::Ok);
    EXPECT_NE(k, 0u);
    EXPECT_NE(k, root_);
    std::vector<std::string> names;
    EXPECT_EQ(regsvc::EnumSubKeys(k, &names), Status::Ok);
    EXPECT_EQ(names, std::vector<std::string>{"a"});
    EXPECT_EQ(regsvc::CloseKey(k), Status::Ok);
    EXPECT_EQ(regsvc::DeleteKeyTree(root_, {}), Status::BadKey);

    // The longest name the core lets through is a key like any other.
    const std::string longest(255, 'n');
    ASSERT_EQ(regsvc::CreateKey(root_, P({longest}), regsvc::kKeyAllAccess, &k), Status::Ok);
    regsvc::CloseKey(k);
    EXPECT_EQ(regsvc::OpenKey(root_, P({longest}), regsvc::kKeyRead, &k), Status::Ok);
    regsvc::CloseKey(k);
}

// The hive root opened or made with no names is a handle like any other,
// with the access asked for; it is never deleted.
TEST_F(StoreContract, TheRootOpensLikeAnyKey) {
    ASSERT_EQ(regsvc::SetValue(root_, N("v"), regsvc::kRegSz, "x\0"s), Status::Ok);
    struct Row {
        const char* name;
        bool create;
        std::uint32_t access;
        Status set;
    } rows[] = {
        {"opened", false, regsvc::kKeyAllAccess, Status::Ok},
        {"made", true, regsvc::kKeyAllAccess, Status::Ok},
        {"opened to read", false, regsvc::kKeyRead, Status::AccessDenied},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        regsvc::Key root = 0;
        ASSERT_EQ(r.create ? regsvc::CreateKey(regsvc::HKCU, {}, r.access, &root)
                           : regsvc::OpenKey(regsvc::HKCU, {}, r.access, &root),
                  Status::Ok);
        EXPECT_NE(root, 0u);
        EXPECT_NE(root, regsvc::HKCU);
        std::vector<std::string> names;
        ASSERT_EQ(regsvc::EnumSubKeys(root, &names), Status::Ok);
        EXPECT_NE(std::find(names.begin(), names.end(), "Software"), names.end());
        regsvc::Key sub = 0;
        EXPECT_EQ(regsvc::OpenKey(root, kTop, regsvc::kKeyRead, &sub), Status::Ok);
        regsvc::CloseKey(sub);

        EXPECT_EQ(regsvc::SetValue(root, N("Quillob Contract Value"), regsvc::kRegSz, "r\0"s), r.set);
        if (r.set == Status::Ok) {
            EXPECT_EQ(regsvc::QueryValue(regsvc::HKCU, N("quillob contract value"), nullptr, nullptr),
                      Status::Ok);
            EXPECT_EQ(regsvc::DeleteValue(root, N("Quillob Contract Value")), Status::Ok);
        }
        EXPECT_EQ(regsvc::DeleteKeyTree(root, {}), Status::BadKey);
        EXPECT_EQ(regsvc::CloseKey(root), Status::Ok);
    }
    EXPECT_EQ(regsvc::QueryValue(root_, N("v"), nullptr, nullptr), Status::Ok);
}

// Each handle allows what it was opened for and nothing more; opening a
// sub-key needs no right on the parent.
TEST_F(StoreContract, HandlesKeepTheirAccess) {
    ASSERT_EQ(regsvc::SetValue(root_, N("v"), regsvc::kRegSz, "x\0"s), Status::Ok);
    regsvc::Key made = 0;
    ASSERT_EQ(regsvc::CreateKey(root_, P({"Existing"}), regsvc::kKeyRead, &made), Status::Ok);
    regsvc::CloseKey(made);
    const Status ok = Status::Ok, no = Status::AccessDenied;
    struct Row {
        const char* name;
        std::uint32_t access;
        Status query, set, enumKeys, createNew, openExisting;
    } rows[] = {
        {"all", regsvc::kKeyAllAccess, ok, ok, ok, ok, ok},
        {"read", regsvc::kKeyRead, ok, no, ok, no, ok},
        {"query only", regsvc::kKeyQueryValue, ok, no, no, no, ok},
        {"set only", regsvc::kKeySetValue, no, ok, no, no, ok},
        {"create only", regsvc::kKeyCreateSubKey, no, no, no, ok, ok},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        regsvc::Key k = Open({}, r.access);
        std::vector<regsvc::ValueInfo> values;
        std::vector<std::string> names;
        EXPECT_EQ(regsvc::QueryValue(k, N("v"), nullptr, nullptr), r.query);
        EXPECT_EQ(regsvc::EnumValues(k, &values), r.query);
        EXPECT_EQ(regsvc::SetValue(k, N("v"), regsvc::kRegSz, "y\0"s), r.set);
        EXPECT_EQ(regsvc::DeleteValue(k, N("not there")), r.set == ok ? Status::NotFound : r.set);
        EXPECT_EQ(regsvc::EnumSubKeys(k, &names), r.enumKeys);
        regsvc::Key child = 0;
        EXPECT_EQ(regsvc::CreateKey(k, P({std::string("New ") + r.name}), regsvc::kKeyRead, &child),
                  r.createNew);
        if (child) regsvc::CloseKey(child);
        child = 0;
        EXPECT_EQ(regsvc::CreateKey(k, P({"existing"}), regsvc::kKeyRead, &child), r.openExisting);
        if (child) regsvc::CloseKey(child);
        EXPECT_EQ(regsvc::OpenKey(k, P({"EXISTING"}), regsvc::kKeyRead, &child), Status::Ok);
        if (child) regsvc::CloseKey(child);
    }
}

TEST_F(StoreContract, MissingAndDeleted) {
    regsvc::Key k = 12345;
    EXPECT_EQ(regsvc::OpenKey(root_, P({"none"}), regsvc::kKeyRead, &k), Status::NotFound);
    EXPECT_EQ(k, 0u);
    EXPECT_EQ(regsvc::QueryValue(root_, N("none"), nullptr, nullptr), Status::NotFound);
    EXPECT_EQ(regsvc::DeleteValue(root_, N("none")), Status::NotFound);
    EXPECT_EQ(regsvc::DeleteKeyTree(root_, P({"none"})), Status::NotFound);
    EXPECT_EQ(regsvc::CloseKey(regsvc::HKCU), Status::Ok);  // the root stays open

    regsvc::Key deeper = 0;
    ASSERT_EQ(regsvc::CreateKey(root_, P({"gone", "deeper"}), regsvc::kKeyAllAccess, &deeper),
              Status::Ok);
    keys_.push_back(deeper);
    ASSERT_EQ(regsvc::SetValue(deeper, N("v"), regsvc::kRegDword, "\1\0\0\0"s), Status::Ok);
    regsvc::Key gone = Open({"gone"}, regsvc::kKeyAllAccess);
    EXPECT_EQ(regsvc::DeleteKeyTree(root_, P({"gone"})), Status::Ok);
    EXPECT_EQ(regsvc::QueryValue(deeper, N("v"), nullptr, nullptr), Status::BadKey);
    EXPECT_EQ(regsvc::SetValue(gone, N("w"), regsvc::kRegSz, "\0"s), Status::BadKey);
    EXPECT_EQ(regsvc::OpenKey(root_, P({"gone"}), regsvc::kKeyRead, &k), Status::NotFound);

    // Making the key again does not revive the old handle.
    regsvc::Key again = Open({}, regsvc::kKeyAllAccess);
    regsvc::Key remade = 0;
    ASSERT_EQ(regsvc::CreateKey(again, P({"gone"}), regsvc::kKeyAllAccess, &remade), Status::Ok);
    keys_.push_back(remade);
    EXPECT_EQ(regsvc::SetValue(gone, N("w"), regsvc::kRegSz, "\0"s), Status::BadKey);
    EXPECT_EQ(regsvc::SetValue(remade, N("w"), regsvc::kRegSz, "\0"s), Status::Ok);
}

TEST_F(StoreContract, ClosedAndUnknownHandlesAreBadKeys) {
    EXPECT_EQ(regsvc::QueryValue(0, N("v"), nullptr, nullptr), Status::BadKey);
    EXPECT_EQ(regsvc::QueryValue(987654, N("v"), nullptr, nullptr), Status::BadKey);
    regsvc::Key k = 0;
    ASSERT_EQ(regsvc::OpenKey(root_, {}, regsvc::kKeyAllAccess, &k), Status::Ok);
    EXPECT_EQ(regsvc::CloseKey(k), Status::Ok);
    EXPECT_EQ(regsvc::CloseKey(k), Status::BadKey);
    EXPECT_EQ(regsvc::QueryValue(k, N("v"), nullptr, nullptr), Status::BadKey);
}

// A tree goes with every key and value below it, and nothing beside it,
// not even a sibling whose name it begins.
TEST_F(StoreContract, DeleteKeyTreeTakesTheWholeBranchOnly) {
    auto put = [&](std::initializer_list<std::string> path, const std::string& value) {
        regsvc::Key k = 0;
        ASSERT_EQ(regsvc::CreateKey(root_, P(path), regsvc::kKeyAllAccess, &k), Status::Ok);
        EXPECT_EQ(regsvc::SetValue(k, N(value), regsvc::kRegSz, "1\0"s), Status::Ok);
        regsvc::CloseKey(k);
    };
    put({"Branch"}, "top");
    put({"Branch", "Deep", "Deeper"}, "low");
    put({"Sibling"}, "keep");
    put({"BranchTwo"}, "keep");

    EXPECT_EQ(regsvc::DeleteKeyTree(root_, P({"Nothing"})), Status::NotFound);
    EXPECT_EQ(regsvc::DeleteKeyTree(root_, P({"BRANCH"})), Status::Ok);

    regsvc::Key k = 0;
    EXPECT_EQ(regsvc::OpenKey(root_, P({"Branch"}), regsvc::kKeyRead, &k), Status::NotFound);
    for (const char* kept : {"Sibling", "BranchTwo"}) {
        SCOPED_TRACE(kept);
        ASSERT_EQ(regsvc::OpenKey(root_, P({kept}), regsvc::kKeyRead, &k), Status::Ok);
        EXPECT_EQ(regsvc::QueryValue(k, N("keep"), nullptr, nullptr), Status::Ok);
        regsvc::CloseKey(k);
    }
    // Made again, the key starts empty.
    regsvc::Key branch = 0;
    ASSERT_EQ(regsvc::CreateKey(root_, P({"Branch"}), regsvc::kKeyAllAccess, &branch), Status::Ok);
    keys_.push_back(branch);
    EXPECT_EQ(regsvc::QueryValue(branch, N("top"), nullptr, nullptr), Status::NotFound);
    EXPECT_EQ(regsvc::OpenKey(branch, P({"Deep"}), regsvc::kKeyRead, &k), Status::NotFound);
}

TEST_F(StoreContract, KeysGoNoDeeperThan512Levels) {
    // The test key is three levels down; 509 more reach the deepest.
    std::vector<regsvc::Name> path;
    for (int i = 0; i < 509; ++i) path.push_back(N("k"));
    regsvc::Key deepest = 0;
    ASSERT_EQ(regsvc::CreateKey(root_, path, regsvc::kKeyAllAccess, &deepest), Status::Ok);
    keys_.push_back(deepest);
    regsvc::Key k = 12345;
    EXPECT_EQ(regsvc::CreateKey(deepest, P({"x"}), regsvc::kKeyAllAccess, &k), Status::BadKey);
    EXPECT_EQ(k, 0u);
    EXPECT_EQ(regsvc::OpenKey(deepest, P({"x"}), regsvc::kKeyRead, &k), Status::NotFound);

    // 513 levels in one call: refused before anything of the path is made.
    std::vector<regsvc::Name> tooDeep = P({"b"});
    tooDeep.insert(tooDeep.end(), path.begin(), path.end());
    EXPECT_EQ(regsvc::CreateKey(root_, tooDeep, regsvc::kKeyAllAccess, &k), Status::BadKey);
    EXPECT_EQ(regsvc::OpenKey(root_, P({"b"}), regsvc::kKeyRead, &k), Status::NotFound);

    // The deepest key, made again and used as any other.
    regsvc::Key again = 0;
    ASSERT_EQ(regsvc::CreateKey(root_, path, regsvc::kKeyAllAccess, &again), Status::Ok);
    keys_.push_back(again);
    ASSERT_EQ(regsvc::SetValue(again, N("v"), regsvc::kRegSz, "x\0"s), Status::Ok);
    std::string data;
    EXPECT_EQ(regsvc::QueryValue(deepest, N("v"), nullptr, nullptr, &data), Status::Ok);
    EXPECT_EQ(data, "x\0"s);
}

}  // namespace

// Durable before Ok: every change that returns Ok has been flushed, the
// flush that makes it last (posix/: the store folder's, after the journal's
// removal; Windows: the hive's, RegFlushKey) reported through sys::OnFlush
// as a folder's, after any flush of the store's own bytes. A read flushes
// nothing. A failure to flush fails the change.
TEST_F(StoreContract, ChangesAreFlushedBeforeOkAndReadsFlushNothing) {
    std::vector<sys::Flushed> seen;
    sys::OnFlush = [&](sys::Flushed what, const std::string&, sys::OsError e) {
        seen.push_back(what);
        return e;
    };
    regsvc::Key made = 0;
    bool created = false;
    struct Row {
        const char* name;
        bool changes;
        std::function<Status()> call;
    } rows[] = {
        {"a key made", true,
         [&] { return regsvc::CreateKey(root_, P({"Made"}), regsvc::kKeyAllAccess, &made, &created); }},
        {"a value set", true, [&] { return regsvc::SetValue(made, N("v"), regsvc::kRegSz, "new\0"s); }},
        {"the value read", false, [&] { return regsvc::QueryValue(made, N("v"), nullptr, nullptr); }},
        {"the values listed", false, [&] {
             std::vector<regsvc::ValueInfo> values;
             return regsvc::EnumValues(made, &values);
         }},
        {"an existing key opened through CreateKey", false, [&] {
             regsvc::Key again = 0;
             const Status s = regsvc::CreateKey(root_, P({"Made"}), regsvc::kKeyRead, &again);
             regsvc::CloseKey(again);
             return s;
         }},
        {"the value deleted", true, [&] { return regsvc::DeleteValue(made, N("v")); }},
        {"the key tree deleted", true, [&] { return regsvc::DeleteKeyTree(root_, P({"Made"})); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        seen.clear();
        ASSERT_EQ(row.call(), Status::Ok);
        if (!row.changes) {
            EXPECT_TRUE(seen.empty()) << seen.size() << " flushes";
            continue;
        }
        ASSERT_FALSE(seen.empty()) << "the change was never flushed";
        EXPECT_EQ(seen.back(), sys::Flushed::Folder) << "the last flush is not the one that keeps the change";
    }
    regsvc::CloseKey(made);
    EXPECT_TRUE(created);

    // The flush that keeps a change fails: so does the change.
    sys::OnFlush = [&](sys::Flushed what, const std::string&, sys::OsError e) {
        return what == sys::Flushed::Folder ? 5 : e;
    };
    EXPECT_EQ(regsvc::SetValue(root_, N("failed"), regsvc::kRegSz, "x\0"s), Status::IoFailed);
    sys::OnFlush = nullptr;
}
